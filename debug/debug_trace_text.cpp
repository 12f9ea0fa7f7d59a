// Text helpers of the trace commands: request windows, probe lists and thread-trace records.
#include "debug/debug_trace_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"

// Turns request text into probe slots and trace windows, and trace records into JSON text. The
// parsing half looks up keys with the debug server's JSON getters and supplies a fallback for
// each; a probe list goes token by token into g_pc_probe, a global that these functions change
// without a lock. The output half treats a full buffer in two ways: append_thread_entry drops a
// whole record that doesn't fit, while psx_debug_text_put keeps the part that does.
PsxPcProbeState g_pc_probe = {{}, 0, 0, PSX_PC_PROBE_SAMPLE_DEFAULT, 0, {}};

namespace {

// Drops the top three address bits so that the mirrors of one location compare equal: 0x80012340
// and 0xA0012340 both become 0x00012340.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
constexpr u64 kFnWindow = 1048576;
constexpr int kFnCountDefault = 256;
constexpr int kFnCountMax = 2048;

// Takes one physical address into the probe: 1 when taken (new or already held), 0 when full.
int pc_probe_take(u32 physical)
{
    for (int i = 0; i < g_pc_probe.count; ++i)
        if (g_pc_probe.slots[i].physical == physical) return 1;
    // Tested after the search, so a full table still accepts an address it already holds.
    if (g_pc_probe.count >= PSX_PC_PROBE_SLOTS) return 0;
    g_pc_probe.slots[g_pc_probe.count++] = PsxPcProbe{physical, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return 1;
}

// Base 0 accepts decimal, octal and 0x forms. The fallback covers a failed lookup; text that is
// found but isn't a number gives 0 instead.
u64 request_number(const char *request, const char *key, u64 fallback)
{
    char text[32];
    if (!json_get_str(request, key, text, sizeof text)) return fallback;
    return std::strtoull(text, nullptr, 0);
}

u32 request_hex(const char *request, const char *key, u32 fallback)
{
    // Preset to the fallback because the result of the lookup isn't tested.
    u32 value = fallback;
    json_get_u32(request, key, &value);
    return value;
}

} // namespace

int pc_probe_parse_list(const char *text)
{
    if (!text) return 0;
    // strtok_r writes terminators into the text it splits, so it works on a copy and the caller's
    // text stays intact.
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", text);
    int taken = 0;
    char *state = nullptr;
    for (char *token = strtok_r(copy, ", \t\n", &state); token; token = strtok_r(nullptr, ", \t\n", &state)) {
        const u32 physical = static_cast<u32>(std::strtoul(token, nullptr, 0)) & kPhysicalMask;
        // A token that isn't a number parses to 0 and is dropped here, as is 0x80000000, which the
        // mask turns into 0.
        if (physical) taken += pc_probe_take(physical);
    }
    return taken;
}

void pc_probe_clear(void)
{
    std::memset(&g_pc_probe, 0, sizeof g_pc_probe);
    // The memset has just zeroed the limit too, so it has to be set again afterwards.
    g_pc_probe.sample_limit = PSX_PC_PROBE_SAMPLE_DEFAULT;
}

void fn_dump_parse(const char *request, u64 total, u64 *seq_lo, u64 *seq_hi, u32 *addr_lo, u32 *addr_hi, int *count)
{
    // The comparison keeps the unsigned subtraction from wrapping: a total of 2,000,000 starts the
    // window at 951,424, a total of 500 at 0.
    const u64 lo = request_number(request, "seq_lo", total > kFnWindow ? total - kFnWindow : 0);
    const u64 hi = request_number(request, "seq_hi", total);
    int n = json_get_int(request, "count", kFnCountDefault);
    // A count of 0 or less becomes 1 and 5,000 becomes 2,048. Each result below is stored only if
    // its pointer isn't null.
    n = n < 1 ? 1 : n > kFnCountMax ? kFnCountMax : n;
    if (seq_lo) *seq_lo = lo;
    if (seq_hi) *seq_hi = hi;
    if (addr_lo) *addr_lo = request_hex(request, "addr_lo", 0);
    if (addr_hi) *addr_hi = request_hex(request, "addr_hi", 0xFFFFFFFFu);
    if (count) *count = n;
}

const char *thread_trace_kind_name(u32 kind)
{
    switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    case 34: return "syscall3_in_exc_switch";
    default: return "unknown";
    }
}

size_t append_thread_entry(char *text, size_t position, size_t size, const PsxThreadTraceEntry *entry, int first)
{
    // Keys and values are paired by index. The static_assert catches a different count but not a
    // different order, so a new field must go to the same place in both lists.
    static const char *const kWordKeys[] = {
        "current_tcb", "target_tcb", "current_state", "target_state", "current_ptr", "target_pc", "func",
        "store_pc",    "ra",         "sp",            "a0",           "a1",          "a2",        "a3",
        "s0",          "s1",         "s2",            "s3",           "sr",          "epc",       "saved_a0",
        "saved_a1",    "saved_a2",   "saved_a3",      "saved_s0",     "saved_s1",    "saved_s2",  "saved_s3",
        "saved_sp",    "saved_ra",   "saved_pc",      "saved_sr",     "task_ptr",    "task_state", "task_mode",
        "task_submode", "istat",     "imask"};
    const u32 words[] = {entry->current_tcb, entry->target_tcb, entry->current_state, entry->target_state,
                         entry->current_ptr, entry->target_pc,  entry->func,          entry->store_pc,
                         entry->ra,          entry->sp,         entry->a0,            entry->a1,
                         entry->a2,          entry->a3,         entry->s0,            entry->s1,
                         entry->s2,          entry->s3,         entry->sr,            entry->epc,
                         entry->saved_a0,    entry->saved_a1,   entry->saved_a2,      entry->saved_a3,
                         entry->saved_s0,    entry->saved_s1,   entry->saved_s2,      entry->saved_s3,
                         entry->saved_sp,    entry->saved_ra,   entry->saved_pc,      entry->saved_sr,
                         entry->task_ptr,    entry->task_state, entry->task_mode,     entry->task_submode,
                         entry->istat,       entry->imask};
    static_assert(sizeof kWordKeys / sizeof *kWordKeys == sizeof words / sizeof *words, "one key per word");
    if (!text || position >= size) return position;
    size_t at = position;
    auto put = [&](const char *format, auto... args) {
        if (at >= size) return;
        const int n = std::snprintf(text + at, size - at, format, args...);
        // snprintf returns the length the piece needed, not what it wrote, so a cut piece moves at
        // to size or beyond and turns the later puts into no-ops.
        at = n < 0 ? size : at + static_cast<size_t>(n);
    };
    put("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\"", first ? "" : ",", static_cast<unsigned long long>(entry->seq),
        entry->kind, thread_trace_kind_name(entry->kind));
    for (size_t i = 0; i < sizeof words / sizeof *words; ++i) put(",\"%s\":\"0x%08X\"", kWordKeys[i], words[i]);
    put(",\"frame\":%u,\"in_exc\":%u}", entry->frame, static_cast<unsigned>(entry->in_exc));
    // Equality counts as a failure because the terminator took the last byte: with 10 bytes left,
    // a 10-character piece loses one character. Ending the text at the old position removes the
    // partial record, so the JSON stays well formed.
    if (at >= size) {
        text[position] = '\0';
        return position;
    }
    return at;
}

void psx_debug_text_put(PsxDebugText *text, const char *format, ...)
{
    // Written as an addition so that a size of 0 can't wrap; it also returns once only the
    // terminator's byte is left.
    if (text->length + 1 >= text->size) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text->data + text->length, text->size - text->length, format, args);
    va_end(args);
    if (n < 0) return;
    // Advances by what was really stored. With size 16 and length 10 there is room for 5, so an
    // 8-character piece leaves length at 15 and later calls return at once.
    const size_t room = text->size - text->length - 1;
    text->length += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
}
