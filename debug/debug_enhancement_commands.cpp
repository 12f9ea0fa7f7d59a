// What the enhancements and the mod runtime keep, as the debug server shows it. Most commands wrap
// a JSON writer or a snapshot of the owning subsystem in a reply line built in a buffer of their
// own; the store-ring dump filters and orders the ring itself. Emulation thread, no locks.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/frame_count.h"
#include "debug/debug_enhancement_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_vr_commands.h"
#include "debug/trace_reply.h"
#include "geometry/pgxp.h"
#include "geometry/precision_lookup.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_ui_group.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_resident.h"
#include "mods/mod_runtime.h"
#include "passes/psx_openxr.h"

namespace {

using ull = unsigned long long;

constexpr size_t kHandsBytes = 4'096;
constexpr size_t kUiGroupsBytes = 512 * 1'024;
constexpr size_t kBackdropRingBytes = 64 * 1'024;
// Bytes kept back from the room a writer is told about: the closing brace and the terminator take
// two of them, so the strcat after the writer stays inside the allocation.
constexpr int kWriterReserve = 4;
// Tried in ascending order by grow_until_fits. The last entry is the real limit: a status that
// does not fit in 4 MiB ends in the "too large" error.
constexpr int kResidentStatusSizes[] = {4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20};
constexpr int kResidentEventsSizes[] = {64 << 10, 256 << 10, 1 << 20, 4 << 20, 16 << 20};
// Only reported in the reply as "capacity"; it equals the upper clamp on "count" in the launch
// timing command, so change both together.
constexpr u32 kLaunchTimingCapacity = 256;
constexpr int kModCounterRows = 128;
// The longest name kept, without the terminator, so a destination buffer needs 95 bytes.
constexpr size_t kCounterNameChars = 94;
constexpr int kStoreCountDefault = 1'024;
constexpr int kStoreCountMost = 65'536;
constexpr int kTriCountDefault = 4'096;
constexpr int kTriCountMost = 16'384;

// The screen box of "pgxp_tri_ring", applied only when the request names "x0".
struct TriBox {
    // False lets every triangle through, whatever the four coordinates hold.
    bool on;
    int x0, y0, x1, y1;
};

// The text goes between the JSON quotes as it is, with no escaping, so pass only literals free of
// quotes and backslashes.
void send_error(int id, const char *text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }

using trace_reply::addresses_valid;
using trace_reply::request_address;

int clamp_int(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }

// The format string is parameter 4 and its arguments begin at 5, which lets the compiler check
// each call's arguments against the format.
size_t append(char *buffer, size_t size, size_t used, const char *format, ...) __attribute__((format(printf, 4, 5)));
// Adds formatted text at `used` and returns the new length, so calls can be chained without
// checking each one. Text that does not fit is cut and the result is size - 1. With size 10, used
// 7 and five new characters, two are written plus the terminator, 12 is not below 10, and 9 comes
// back; the next call then has one byte of room and writes only a terminator. The buffer therefore
// stays terminated and is never overrun.
size_t append(char *buffer, size_t size, size_t used, const char *format, ...)
{
    if (used >= size) return used;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    // A formatting error leaves the length as it was, so the next append overwrites whatever was
    // begun here.
    if (n < 0) return used;
    return used + static_cast<size_t>(n) < size ? used + static_cast<size_t>(n) : size - 1;
}

void append_pose(char *buffer, size_t size, size_t *used, const PsxOpenxrPose &p)
{
    *used = append(buffer, size, *used,
                   "{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                   p.active, p.flags, p.position_m[0], p.position_m[1], p.position_m[2], p.orientation_xyzw[0],
                   p.orientation_xyzw[1], p.orientation_xyzw[2], p.orientation_xyzw[3]);
}

// The head, then the writer's members into the rest less a reserve, then the closing brace.
void send_wrapped_writer(int id, size_t capacity, int (*writer)(char *, int))
{
    // On the heap because the callers ask for 64 KiB and 512 KiB, too much to put on the stack
    // lightly.
    char *buffer = static_cast<char *>(std::malloc(capacity));
    if (!buffer) {
        send_error(id, "alloc failed");
        return;
    }
    const int head = std::snprintf(buffer, capacity, "{\"id\":%d,\"ok\":true,", id);
    // For id 7 the head is 18 characters, so a 65,536-byte buffer leaves the writer 65,536 - 18 -
    // 4 = 65,514 bytes.
    const int room = static_cast<int>(capacity) - head - kWriterReserve;
    buffer[head] = '\0';
    // The returned length is ignored: strcat finds the end by the terminator, so a writer must
    // leave terminated text within `room`. It writes bare members, since the head has already
    // opened the object.
    writer(buffer + head, room);
    std::strcat(buffer, "}");
    debug_server_send_line(buffer);
    std::free(buffer);
}

// The resident writers write only when all fits: the first size that fits, or null.
template <typename Writer>
char *grow_until_fits(const int *sizes, size_t count, Writer writer, bool *oom)
{
    *oom = false;
    // Each round starts over in a fresh buffer of the next size, because a writer that did not fit
    // left nothing worth keeping. The caller owns the buffer that comes back and must free it.
    for (size_t i = 0; i < count; ++i) {
        char *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(sizes[i])));
        // A failed allocation ends the search at once, as the later sizes are larger still. The
        // flag lets the caller tell this null from the one that means no size was enough.
        if (!buffer) {
            *oom = true;
            return nullptr;
        }
        // Only a positive result counts as a fit; zero or less frees the buffer and moves on to
        // the next size.
        if (writer(buffer, sizes[i]) > 0) return buffer;
        std::free(buffer);
    }
    return nullptr;
}

// A counter name as a JSON string body: no control characters, quotes or backslashes.
void clean_counter_name(char *out, const char *name)
{
    size_t n = 0;
    // A null name becomes an empty string. The limit counts the characters kept, not those read,
    // so skipped characters do not use up space.
    for (const char *p = name ? name : ""; *p && n < kCounterNameChars; ++p) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed,
        // pass the c < 32 test and drop out of UTF-8 names.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == '"' || c == '\\') continue;
        out[n++] = static_cast<char>(c);
    }
    out[n] = '\0';
}

// A negative frame matches every frame. The address range is half open: addr_lo 0x80010000 with
// addr_hi 0x80010004 takes the store at ...0000 but not the one at ...0004.
bool store_matches(const PgxpStoreRecord &r, int frame, u32 addr_lo, u32 addr_hi, bool by_pc, u32 pc)
{
    if (frame >= 0 && r.frame != frame) return false;
    if (r.address < addr_lo || r.address >= addr_hi) return false;
    return !by_pc || r.pc == pc;
}

// Negative frame and pass mean no filter. With the box on, one vertex inside it is enough, edges
// included; a triangle that covers the box but has all three corners outside does not match.
bool tri_matches(const PgxpTriangleDetail &t, int frame, int pass, const TriBox &box)
{
    if (frame >= 0 && t.frame != static_cast<u32>(frame)) return false;
    if (pass >= 0 && t.pass != pass) return false;
    if (!box.on) return true;
    for (const PgxpTriangleVertex &v : t.v)
        if (v.x >= box.x0 && v.x <= box.x1 && v.y >= box.y0 && v.y <= box.y1) return true;
    return false;
}

} // namespace

void handle_openxr_hands(int id, const char *)
{
    // The struct starts zeroed and its size is filled in before the call. When the call returns
    // false only an error goes out, and none of the fields are formatted.
    PsxOpenxrHands h{};
    h.size = PSX_OPENXR_HANDS_SIZE;
    if (!psx_openxr_hands(&h)) {
        send_error(id, "hand snapshot unavailable");
        return;
    }
    char text[kHandsBytes];
    size_t used = append(
        text, sizeof text, 0,
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
        "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
        "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
        id, static_cast<ull>(h.sequence), h.synthetic, h.focused, h.origin_valid, static_cast<ull>(h.predicted_time),
        static_cast<u32>(h.age_ms), h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2],
        h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2],
        h.origin_orientation_xyzw[3]);
    // Builds "pose" as two arrays, one for each hand index, with two poses in each. Readers tell
    // them apart by position alone, so the order must stay.
    for (int hand = 0; hand < 2; ++hand) {
        used = append(text, sizeof text, used, "%s[", hand ? "," : "");
        append_pose(text, sizeof text, &used, h.pose[hand][0]);
        used = append(text, sizeof text, used, ",");
        append_pose(text, sizeof text, &used, h.pose[hand][1]);
        used = append(text, sizeof text, used, "]");
    }
    append(text, sizeof text, used, "]}");
    debug_server_send_line(text);
}

void handle_openxr_control(int id, const char *request)
{
    // Recentering comes first and does not depend on "enable": a request with both still recenters
    // when the enable is then refused.
    if (json_get_int(request, "recenter", 0) != 0) psx_openxr_recenter();
    const int enable = json_get_int(request, "enable", -1);
    // A missing or negative "enable" leaves the switch alone, which makes the request a plain
    // report. Each path sends one reply, either this error or the statistics reply of
    // handle_openxr_stats.
    if (enable >= 0 && !psx_openxr_enable(enable != 0)) {
        send_error(id, "OpenXR enable refused (not compiled or rendering)");
        return;
    }
    handle_openxr_stats(id, request);
}

void handle_ws_ui_groups(int id, const char *) { send_wrapped_writer(id, kUiGroupsBytes, psx_ws_ui_groups_json); }

void handle_ws_backdrop_ring(int id, const char *)
{
    send_wrapped_writer(id, kBackdropRingBytes, psx_ws_backdrop_ring_json);
}

void handle_resident_status(int id, const char *)
{
    bool oom = false;
    char *packs = grow_until_fits(kResidentStatusSizes, std::size(kResidentStatusSizes), psx_resident_status_json, &oom);
    if (!packs) {
        send_error(id, oom ? "alloc failed" : "resident status too large");
        return;
    }
    // The writer's text is used as the value of "packs", so it has to be a complete JSON value. It
    // is freed only after the send has formatted it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"packs\":%s}", id, packs);
    std::free(packs);
}

void handle_resident_events(int id, const char *request)
{
    int frame_lo = json_get_int(request, "frame_lo", 0);
    if (frame_lo < 0) frame_lo = 0;
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const int count = json_get_int(request, "count", 4'096);
    // Checked before the cast to u32 below, where -1 would turn into 4,294,967,295 events.
    if (count <= 0) {
        send_error(id, "count must be positive");
        return;
    }
    // A negative "frame_hi", which is also the default, becomes the largest u64 and so sets no
    // upper bound.
    const u64 hi = frame_hi < 0 ? ~0ull : static_cast<u64>(frame_hi);
    // Adapts the events writer to the two-argument form grow_until_fits calls. It captures by
    // reference, which is fine because it is used only within this call.
    auto writer = [&](char *buffer, int capacity) {
        return psx_resident_events_json(buffer, capacity, static_cast<u64>(frame_lo), hi, static_cast<u32>(count));
    };
    bool oom = false;
    char *events = grow_until_fits(kResidentEventsSizes, std::size(kResidentEventsSizes), writer, &oom);
    if (!events) {
        send_error(id, oom ? "alloc failed" : "resident events too large");
        return;
    }
    // The writer returns a whole object, but the head has already opened one, so its first brace
    // is skipped and its last one closes the reply: {"events":[]} becomes
    // {"id":5,"ok":true,"events":[]}.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s", id, events[0] == '{' ? events + 1 : events);
    std::free(events);
}

void handle_host_launch_timings(int id, const char *request)
{
    const u32 count = static_cast<u32>(clamp_int(json_get_int(request, "count", 256), 1, 256));
    // The budget is 1,536 bytes a record, of which the two escaped labels take at most 399 each,
    // plus 512 for the head and tail. The full 256 records need 393,728 bytes.
    const size_t size = count * 1'536u + 512u;
    auto *records = static_cast<HostLaunchTimingRecord *>(std::calloc(count, sizeof(HostLaunchTimingRecord)));
    char *text = static_cast<char *>(std::malloc(size));
    // Either allocation may have failed; free accepts null, so both are released without asking
    // which.
    if (!records || !text) {
        std::free(records);
        std::free(text);
        send_error(id, "alloc failed");
        return;
    }
    u64 total = 0, overwritten = 0;
    // Only the first n records were filled, and the loop below stops there. The reply also says
    // that nested durations overlap: a child's time lies within its parent's, so adding up all
    // entries counts it twice.
    const u32 n = host_launch_timing_snapshot(records, count, &total, &overwritten);
    size_t used = append(text, size, 0,
                         "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                         "\"capacity\":%u,\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                         id, kLaunchTimingCapacity, static_cast<ull>(total), static_cast<ull>(overwritten));
    for (u32 i = 0; i < n; ++i) {
        const HostLaunchTimingRecord &r = records[i];
        // The labels are escaped before they enter the reply, since a quote or backslash in one
        // would break the JSON.
        char package[400], feature[400];
        json_escape_string(package, sizeof package, r.package);
        json_escape_string(feature, sizeof feature, r.feature);
        used = append(text, size, used,
                      "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                      "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                      i ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.scope_id),
                      static_cast<ull>(r.parent_id), host_launch_timing_stage_name(r.stage),
                      static_cast<ull>(r.start_us), static_cast<ull>(r.duration_us), r.ok, package, feature,
                      r.labels_truncated ? 1u : 0u);
    }
    append(text, size, used, "]}");
    debug_server_send_line(text);
    std::free(records);
    std::free(text);
}

void handle_mod_counters(int id, const char *)
{
    // Three parallel arrays: index i of each describes the same counter.
    const char *names[kModCounterRows] = {};
    u64 values[kModCounterRows] = {}, stamps[kModCounterRows] = {};
    u64 overflow = 0;
    u32 rows = psx_mod_counters_snapshot(names, values, stamps, kModCounterRows, &overflow);
    // The returned row count is held to the array length, so the loop cannot index past the arrays
    // even if more counters are reported.
    if (rows > static_cast<u32>(kModCounterRows)) rows = kModCounterRows;
    // Sized from the rows actually returned: 10 rows give 10 * 160 + 256 = 1,856 bytes.
    const size_t size = rows * 160u + 256u;
    char *text = static_cast<char *>(std::malloc(size));
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    size_t used = append(text, size, 0, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id,
                         static_cast<ull>(s_frame_count));
    for (u32 i = 0; i < rows; ++i) {
        char name[kCounterNameChars + 1];
        clean_counter_name(name, names[i]);
        used = append(text, size, used, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name,
                      static_cast<ull>(values[i]), static_cast<ull>(stamps[i]));
    }
    append(text, size, used, "],\"overflow\":%llu}", static_cast<ull>(overflow));
    debug_server_send_line(text);
    std::free(text);
}

void handle_pgxp_store_ring(int id, const char *request)
{
    void *ring_memory = nullptr;
    u32 capacity = 0;
    // `total` counts every store recorded so far, not those still held. Record number seq sits in
    // slot seq % capacity, which is why a zero capacity must be turned away before the scan.
    const u64 total = pgxp_store_ring(&ring_memory, &capacity);
    if (capacity == 0 || !ring_memory) {
        send_error(id, "pgxp store ring not allocated (engine never armed)");
        return;
    }
    const auto *ring = static_cast<const PgxpStoreRecord *>(ring_memory);
    // The id is passed along and nothing more is sent here when the check fails, so adding a reply
    // at this point would risk answering twice.
    if (!addresses_valid(id, request, {"addr_lo", "addr_hi", "pc"})) return;
    u32 addr_lo = 0, addr_hi = 0xFFFFFFFFu, pc = 0;
    request_address(request, "addr_lo", &addr_lo);
    request_address(request, "addr_hi", &addr_hi);
    // The result decides whether the PC filter applies at all, so that a PC of 0 can be asked for
    // and still differs from no PC.
    const bool by_pc = request_address(request, "pc", &pc);
    const int frame = json_get_int(request, "frame", -1);
    const int count = clamp_int(json_get_int(request, "count", kStoreCountDefault), 1, kStoreCountMost);

    u64 *picked = static_cast<u64 *>(std::malloc(static_cast<size_t>(count) * sizeof(u64)));
    // Allocated before the scan, so it is sized for `count` records rather than for the matches:
    // the default 1,024 takes 205,056 bytes.
    const size_t size = static_cast<size_t>(count) * 200u + 256u;
    char *text = static_cast<char *>(std::malloc(size));
    if (!picked || !text) {
        std::free(picked);
        std::free(text);
        send_error(id, "oom");
        return;
    }
    const u64 held = total < capacity ? total : capacity;
    int n = 0;
    // Walks from the newest record back, so that when more match than `count` allows, the newest
    // are kept. With total 10 and capacity 4 it visits 9, 8, 7 and 6 in slots 1, 0, 3 and 2. With
    // total 0 the loop does not run, so total - 1 never wraps.
    for (u64 k = 0; k < held && n < count; ++k) {
        const u64 seq = total - 1 - k;
        if (store_matches(ring[seq % capacity], frame, addr_lo, addr_hi, by_pc, pc)) picked[n++] = seq;
    }
    size_t used = append(text, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id,
                         static_cast<ull>(total), n);
    // The picks are newest first, so reading them backwards lists the stores oldest first. The
    // records are fetched from the ring again here, which relies on nothing being recorded since
    // the scan.
    for (int i = n - 1; i >= 0; --i) {
        const PgxpStoreRecord &r = ring[picked[i] % capacity];
        used = append(text, size, used,
                      "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                      "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                      i == n - 1 ? "" : ",", static_cast<ull>(r.sequence), static_cast<u32>(r.frame), r.pc,
                      r.address, r.value, r.opcode, r.reg, r.source_live, r.source_flags, r.dest_flags, r.dest_x,
                      r.dest_y);
    }
    append(text, size, used, "]}");
    debug_server_send_line(text);
    std::free(picked);
    std::free(text);
}

void handle_pgxp_tri_ring(int id, const char *request)
{
    void *ring_memory = nullptr;
    u32 capacity = 0;
    const u64 total = pgxp_tri_ring(&ring_memory, &capacity);
    const auto *ring = static_cast<const PgxpTriangleDetail *>(ring_memory);
    const int frame = json_get_int(request, "frame", -1);
    const int pass = json_get_int(request, "pass", -1);
    // The box switches on only when the key "x0" appears in the request; the other sides then fall
    // back to their defaults. {"x0":0,"x1":319} limits x to 0..319 and leaves y at -2,048..2,047,
    // while "x1" alone filters nothing.
    TriBox box{std::strstr(request, "\"x0\"") != nullptr, json_get_int(request, "x0", -2'048),
               json_get_int(request, "y0", -2'048), json_get_int(request, "x1", 2'047), json_get_int(request, "y1", 2'047)};
    const int count = clamp_int(json_get_int(request, "count", kTriCountDefault), 1, kTriCountMost);

    u64 *picked = static_cast<u64 *>(std::malloc(static_cast<size_t>(count) * sizeof(u64)));
    if (!picked) {
        send_error(id, "oom");
        return;
    }
    // A missing ring counts as empty, so unlike the store ring this command answers with an empty
    // list instead of an error. A zero capacity also gives 0 here, which keeps the modulo below
    // from dividing by zero.
    const u64 held = ring ? (total < capacity ? total : capacity) : 0;
    int n = 0;
    // The same newest-first walk as in the store ring, so `count` drops the oldest matches.
    for (u64 k = 0; k < held && n < count; ++k) {
        const u64 seq = total - 1 - k;
        if (tri_matches(ring[seq % capacity], frame, pass, box)) picked[n++] = seq;
    }
    // Allocated after the scan, so it follows the number of matches: 10 triangles take 4,256 bytes
    // and none take 256.
    const size_t size = static_cast<size_t>(n) * 400u + 256u;
    char *text = static_cast<char *>(std::malloc(size));
    if (!text) {
        std::free(picked);
        send_error(id, "oom");
        return;
    }
    size_t used = append(text, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id,
                         static_cast<ull>(total), n);
    for (int i = n - 1; i >= 0; --i) {
        const PgxpTriangleDetail &t = ring[picked[i] % capacity];
        used = append(text, size, used, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                      i == n - 1 ? "" : ",", static_cast<ull>(t.sequence), t.frame, t.source, t.opcode, t.pass);
        for (int v = 0; v < 3; ++v) {
            const PgxpTriangleVertex &p = t.v[v];
            // Vertices are bare arrays without keys to keep the reply short, so a reader depends
            // on this order: precise, word, x, y, x16, y16, depth, index.
            used = append(text, size, used, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", p.precise, p.word, p.x,
                          p.y, p.x16, p.y16, p.depth, p.index);
        }
        used = append(text, size, used, "]}");
    }
    append(text, size, used, "]}");
    debug_server_send_line(text);
    std::free(picked);
    std::free(text);
}
