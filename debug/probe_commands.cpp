// The call probe's and the function overrides' debug commands.
#include "debug/probe_commands.h"

#include <cstdio>
#include <cstring>

#include "debug/debug_server.h"
#include "exec/dispatch_probe.h"
#include "exec/func_override.h"

namespace {

// Answers debug commands by reading or changing the call probe and the function overrides, then
// sending one JSON reply with the request's id. Lists of unknown length are built in fixed
// buffers: a loop stops at a fill limit that leaves room for one more entry, and used advances
// only after an entry has fitted whole. A reply's count is therefore the full number, even where
// its list is shorter.
constexpr size_t kTargetsText = 512;
constexpr size_t kWatchingSize = 768;
// An entry takes at most 13 characters with its comma, so one started at 743 ends at 756, within
// the 768 bytes.
constexpr size_t kWatchingFull = 744;
constexpr int kXprobeSize = 56000;
constexpr size_t kOverrideSize = 16384;
// The longest entry, with a 127-character name, two 20-digit counters and a 10-digit credit, is
// 254 characters. One started at 16127 still leaves 3 bytes for the closing "]}" and its NUL.
constexpr size_t kOverrideFull = 16127;
// An escaped name is cut to this, so that the entry that passes the limit still fits the buffer.
constexpr size_t kEscapedNameSize = 128;

char s_xprobe_text[kXprobeSize];

} // namespace

extern "C" {

void handle_xprobe_watch(int id, const char *request)
{
    char targets[kTargetsText];
    // Without "targets" the watch list is left alone, so the same command also serves as a query.
    // The count is read afterwards and reflects the new list.
    if (json_get_str(request, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    char watching[kWatchingSize];
    size_t used = 0;
    watching[0] = '\0';
    for (int i = 0; i < count && used < kWatchingFull; ++i) {
        u32 address = 0;
        if (!dirty_ram_xprobe_watch_get(i, &address)) break;
        const int n = std::snprintf(watching + used, sizeof watching - used, "%s\"0x%08X\"", i == 0 ? "" : ",", address);
        if (n < 0 || static_cast<size_t>(n) >= sizeof watching - used) break;
        used += static_cast<size_t>(n);
    }
    // Cuts off whatever a truncated snprintf left behind, as used still marks the end of the last
    // whole entry.
    watching[used] = '\0';
    const char *note = count > 0 ? ""
                                 : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                   "of what the game calls; pass targets=0x... to watch\"";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, watching, note);
}

void handle_xprobe_arm(int id, const char *request)
{
    // Absent fields are passed on as 0, and the reply echoes the values handed to the probe.
    const int frame_trip = json_get_int(request, "frame_trip", 0);
    const int stk_kb = json_get_int(request, "stk_kb", 0);
    const int warmup = json_get_int(request, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void handle_xprobe(int id, const char *)
{
    s_xprobe_text[0] = '\0';
    // An empty object stands in when the probe yields no text, so that the reply stays valid JSON.
    if (dirty_ram_xprobe_json(s_xprobe_text, kXprobeSize) <= 0) std::snprintf(s_xprobe_text, kXprobeSize, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, s_xprobe_text);
}

void handle_func_override(int id, const char *)
{
    static char text[kOverrideSize];
    const int count = func_override_count();
    size_t used = static_cast<size_t>(
        std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, count));
    for (int i = 0; i < count && used <= kOverrideFull; ++i) {
        char name[FUNC_OVERRIDE_NAME_BYTES];
        u32 address = 0;
        u64 calls = 0, guard_misses = 0;
        int guards = 0, credit = 0;
        if (!func_override_get_ex(i, name, sizeof name, &address, &calls, &guard_misses, &guards, &credit)) break;
        char escaped[kEscapedNameSize];
        json_escape_string(escaped, sizeof escaped, name);
        char credit_text[16];
        // A negative credit is reported as the string "self", any other as a plain number.
        if (credit < 0)
            std::snprintf(credit_text, sizeof credit_text, "\"self\"");
        else
            std::snprintf(credit_text, sizeof credit_text, "%d", credit);
        const int n = std::snprintf(text + used, sizeof text - used,
                                    "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,"
                                    "\"guarded\":%d,\"credit\":%s}",
                                    i == 0 ? "" : ",", escaped, address, static_cast<unsigned long long>(calls),
                                    static_cast<unsigned long long>(guard_misses), guards > 0 ? 1 : 0, credit_text);
        // The 2 keeps room for "]}". A rejected entry may be partly written, but the closing text
        // overwrites it from used on.
        if (n < 0 || static_cast<size_t>(n) >= sizeof text - used - 2) break;
        used += static_cast<size_t>(n);
    }
    std::snprintf(text + used, sizeof text - used, "]}");
    debug_server_send_line(text);
}

// The empty body gives the command table's row a function to point to.
void handle_synth_recurse(int, const char *) {}

} // extern "C"
