// Dumps of the function-call and dispatch rings. Each reply is composed whole in a buffer sized
// from the request and sent as one line; a dump that nears its buffer's end stops on a whole entry
// and its "emitted" count says how far it got.
#include "debug/debug_call_trace_commands.h"

#include <cstdlib>
#include <cstring>

#include "core/event_ring.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_trace_text.h"
#include "debug/fntrace_ring.h"
#include "debug/trace_reply.h"
#include "debug/segment_miss.h"

namespace {

using namespace trace_reply;

// The handlers turn recorded calls, returns, dispatches, stack-pointer changes and dispatch misses
// into JSON lists. Most follow one path: clamp the requested window to what the ring still holds,
// open a Reply buffer, walk the sequence numbers, filter, append entries and close the list. A
// sequence number counts up without wrapping, and its remainder by the ring size picks the slot.
// The summaries for misses and unknown dispatches use static scratch tables, so their handlers
// must not run concurrently.
constexpr u64 kFnTraceBuffer = 4u << 20;
// This is 256 bytes short of the 4 MiB buffer. The length is tested before an entry is written, so
// the gap must hold one whole entry plus the closing text.
constexpr size_t kFnTraceStop = 0x3FFF00;
constexpr int kSummaryMax = 200;
constexpr size_t kSegmentBuffer = 512u << 10;
constexpr size_t kSegmentSummaryStop = 0x7FF90;
// Leaves 161 bytes of the 524288 for the last entry and the closing brackets; a field added to the
// tail entries needs a wider gap.
constexpr size_t kSegmentTailStop = 524127;
constexpr size_t kUnknownBuffer = 2u << 20;
constexpr size_t kUnknownSummaryStop = 0x1FFF80;
// Tail entries are longer than summary rows, hence a gap of 256 bytes here against 128 for the
// summary.
constexpr size_t kUnknownTailStop = 0x1FFF00;

// Shared by the short tail list and the full dump, which differ only in the closing fields. The
// object is opened by the first call and closed by whichever branch runs, so both branches must
// write the brace.
void put_fn_entry(Reply *r, int emitted, const PsxFnEntryRecord &e, bool with_depth)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                       "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                       "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\"",
                       r->separator(emitted), ull(e.seq), e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2,
                       e.s3);
    if (with_depth)
        psx_debug_text_put(&r->text, ",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}", e.depth, e.frame, ull(e.exit_seq));
    else
        psx_debug_text_put(&r->text, ",\"frame\":%u}", e.frame);
}

// Prints entry_seq beside the record's own seq, the counterpart of the exit_seq that the full
// entry dump prints.
void put_fn_exit(Reply *r, int emitted, const PsxFnExitRecord &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                       "\"depth\":%u,\"frame\":%u}",
                       r->separator(emitted), ull(e.seq), ull(e.entry_seq), e.func, e.v0, e.v1, e.depth, e.frame);
}

// The window both function dumps share, after clamping into what the ring holds.
struct FnWindow {
    // Both ranges are half-open: the low end is included and the high end is not. count limits the
    // entries written, not the slots looked at.
    u64 seq_lo, seq_hi;
    u32 addr_lo, addr_hi;
    int count;
};

FnWindow fn_window(const char *request, u64 total)
{
    FnWindow w{};
    fn_dump_parse(request, total, &w.seq_lo, &w.seq_hi, &w.addr_lo, &w.addr_hi, &w.count);
    const u64 oldest = oldest_held(total, PSX_FN_RING_ENTRIES);
    // Sequence numbers below the oldest held have had their slots reused, so the start moves up:
    // with 100 as the oldest, a request from 20 starts at 100. If this leaves the start at or past
    // the end, the dump is an empty list.
    if (w.seq_lo < oldest) w.seq_lo = oldest;
    if (w.seq_hi > total) w.seq_hi = total;
    return w;
}

// One loop serves both the entry and the exit ring. The record type needs a func field for the
// address filter, and bytes_per_entry must be an upper bound on what put writes for one record,
// since both the buffer size and the stop test rely on it.
template <typename Record, typename Put>
void send_fn_dump(int id, const char *request, const Record *ring, u64 total, size_t bytes_per_entry, Put put)
{
    if (!ring) {
        send_error(id, "not initialized");
        return;
    }
    if (!addresses_valid(id, request, {"addr_lo", "addr_hi"})) return;
    const FnWindow w = fn_window(request, total);
    const size_t size = static_cast<size_t>(w.count) * bytes_per_entry + 256;
    Reply r;
    if (!r.open(size)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text,
                       "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                       id, ull(total), ull(oldest_held(total, PSX_FN_RING_ENTRIES)), ull(w.seq_lo), ull(w.seq_hi));
    int emitted = 0;
    for (u64 seq = w.seq_lo; seq < w.seq_hi && emitted < w.count; ++seq) {
        // Stops while a full entry still fits. With a count of 2 at 640 bytes the buffer is 1536,
        // so no new entry starts once the text has reached 896.
        if (r.text.length + bytes_per_entry >= size) break;
        const Record &e = ring[seq % PSX_FN_RING_ENTRIES];
        // A filtered record uses up no count, so a narrow address range can walk the whole window
        // to find its matches.
        if (e.func < w.addr_lo || e.func >= w.addr_hi) continue;
        put(&r, emitted, e);
        ++emitted;
    }
    // The number is known only after the loop, so it follows the list. A value below the requested
    // count means the window ran out or the buffer did.
    psx_debug_text_put(&r.text, "],\"emitted\":%d}", emitted);
    r.send();
}

// The sequence number comes from the caller's walk, not from the record.
void put_fntrace(Reply *r, int emitted, u64 seq, const PsxFntraceEntry &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                       "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                       r->separator(emitted), ull(seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
}

// The 50 words of a call-focus record: name and whether it prints as an address.
struct FocusField {
    const char *name;
    bool hex;
};

// The order is the layout of the record's words, so entry i names word i, and kFocusFunc and
// kFocusFrame rely on func at 0 and frame at 3. The array size is fixed at 50; a missing row would
// leave a null name at the end for the formatter to print.
constexpr FocusField kFocusFields[50] = {
    {"func", true},     {"ra", true},       {"pc", true},     {"frame", false}, {"sp", true},     {"v0", true},
    {"v1", true},       {"a0", true},       {"a1", true},     {"a2", true},     {"a3", true},     {"t0", true},
    {"t1", true},       {"s0", true},       {"s1", true},     {"s2", true},     {"s3", true},     {"stk10", true},
    {"stk14", true},    {"stk18", true},    {"stk20", true},  {"stk40", true},  {"obj", true},    {"obj10", true},
    {"obj14", true},    {"obj18", true},    {"obj30", true},  {"obj30_0", false}, {"obj30_1", false}, {"obj34", false},
    {"obj35", false},   {"obj36", false},   {"obj37", false}, {"obj38", false}, {"obj3c", true},  {"obj40", true},
    {"obj44", false},   {"obj45", false},   {"obj46", false}, {"obj49", false}, {"obj4a", false}, {"obj50", false},
    {"obje0", false},   {"obje3", false},   {"obje4", false}, {"obje5", false}, {"obje6", false}, {"obje8", false},
    {"obje9", false},   {"objea", false},
};

void put_call_focus(Reply *r, int emitted, const PsxCallFocusRecord &e)
{
    psx_debug_text_put(&r->text, "%s{\"seq\":%llu", r->separator(emitted), ull(e.seq));
    // Both formats take a name and one number, so the flag can switch between hex and decimal
    // without changing the arguments.
    for (size_t i = 0; i < 50; ++i)
        psx_debug_text_put(&r->text, kFocusFields[i].hex ? ",\"%s\":\"0x%08X\"" : ",\"%s\":%u", kFocusFields[i].name,
                           e.words[i]);
    psx_debug_text_put(&r->text, "}");
}

constexpr u32 kFocusFunc = 0;
constexpr u32 kFocusFrame = 3;

void send_segment_summary(Reply *r)
{
    // Four parallel arrays, where one index describes one address. Being static, they stay off the
    // stack but are shared between calls.
    static u32 addresses[kSummaryMax], homes[kSummaryMax], kinds[kSummaryMax];
    static u64 counts[kSummaryMax];
    const int n = psx_segment_miss_summary(addresses, homes, counts, kinds, kSummaryMax);
    // The list is left open here and in the tail version; the handler closes whichever one ran.
    psx_debug_text_put(&r->text, "\"summary\":[");
    for (int i = 0; i < n && r->text.length <= kSegmentSummaryStop; ++i)
        psx_debug_text_put(&r->text, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                           r->separator(i), addresses[i], homes[i], ull(counts[i]), psx_segment_miss_kind_name(kinds[i]));
}

void send_segment_tail(Reply *r, int tail)
{
    const u64 total = psx_segment_miss_total();
    // Clamping to the total keeps total - n from wrapping: a tail of 100 with 40 recorded gives n
    // = 40 and starts at 0. The reply's "tail" is this clamped number, not the requested one.
    const u64 n = min_u64(min_u64(static_cast<u64>(tail), total), PSX_SEGMENT_MISS_RING_ENTRIES);
    psx_debug_text_put(&r->text, "\"tail\":%d,\"entries\":[", static_cast<int>(n));
    int emitted = 0;
    for (u64 seq = total - n; seq < total && r->text.length <= kSegmentTailStop; ++seq, ++emitted) {
        const PsxSegmentMiss m = psx_segment_miss_get(static_cast<u32>(seq));
        // The miss record has generic fields, and this is where they get their meaning: context1
        // prints as ra, context2 as sp and value as the frame.
        psx_debug_text_put(&r->text,
                           "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                           "\"frame\":%u,\"kind\":\"%s\"}",
                           r->separator(emitted), ull(m.seq), m.address, m.home, m.context1, m.context2, m.value,
                           psx_segment_miss_kind_name(m.kind));
    }
}

// Hands out the unique table by count (highest first, lowest slot on ties) from a copy, then
// counts the table again from the ring window.
void send_unknown_summary(Reply *r)
{
    static PsxUnknownUniqueSlot slots[PSX_UNKNOWN_UNIQUE_SLOTS];
    // Picking clears counts as it goes, so it works on a copy and leaves the live table alone. The
    // source must hold at least as many slots as the static array.
    std::memcpy(slots, psx_unknown_unique_slots(), sizeof slots);
    for (int emitted = 0; emitted < kSummaryMax && r->text.length <= kUnknownSummaryStop; ++emitted) {
        PsxUnknownUniqueSlot *pick = nullptr;
        // The strict comparison keeps the earlier slot on a tie: counts 5, 9, 9 are handed out as
        // slot 1, slot 2, slot 0. A zero address or a zero count takes a slot out of the choice.
        for (PsxUnknownUniqueSlot &slot : slots)
            if (slot.physical != 0 && slot.count != 0 && (!pick || slot.count > pick->count)) pick = &slot;
        if (!pick) break;
        psx_debug_text_put(&r->text, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", r->separator(emitted), pick->physical,
                           ull(pick->count));
        // Marks the slot as taken; without this the same highest slot would be picked in each
        // round.
        pick->count = 0;
    }
    // Runs after the rows are written, so this reply still shows the counts from before the
    // recount.
    psx_unknown_unique_rebuild();
}

void send_unknown_tail(Reply *r, int tail)
{
    const u64 total = crash_trace_unknown_seq_get();
    const u64 n = min_u64(min_u64(static_cast<u64>(tail), PSX_UNKNOWN_RING_ENTRIES), total);
    // Starts with a comma because the handler's head ends without one, unlike the head of the
    // segment-miss reply.
    psx_debug_text_put(&r->text, ",\"tail\":%d,\"entries\":[", static_cast<int>(n));
    int emitted = 0;
    for (u64 seq = total - n; seq < total && r->text.length <= kUnknownTailStop; ++seq, ++emitted) {
        PsxUnknownDispatchEntry e{};
        crash_trace_unknown_get(&e, seq);
        psx_debug_text_put(&r->text,
                           "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                           "\"a1\":\"0x%08X\",\"frame\":%u}",
                           r->separator(emitted), ull(e.seq), e.target, e.physical, e.ra, e.a0, e.a1, e.frame);
    }
}

} // namespace

void handle_event_ring_tail(int id, const char *request)
{
    const int n = clamp_int(json_get_int(request, "n", 64), 1, 4000);
    Reply r;
    // Two shares beyond the n entries cover the wrapper and the ring's own framing: 64 entries get
    // 66 * 256 = 16896 bytes.
    if (!r.open(static_cast<size_t>(n + 2) * 256)) {
        send_error(id, "alloc failed");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    // The ring writes its JSON straight behind the head, and its return value moves the length
    // forward so that the closing brace lands after it. The 2 bytes held back are for that brace
    // and the terminator.
    r.text.length += event_ring_dump_json(r.text.data + r.text.length, r.text.size - r.text.length - 2, n);
    psx_debug_text_put(&r.text, "}");
    r.send();
}

void handle_overlay_static_entries(int id, const char *)
{
    // Answers with the same error whatever the request contains, so a client gets a reply instead
    // of waiting for one.
    send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_fn_entry_tail(int id, const char *request)
{
    const PsxFnEntryRecord *ring = g_debug_rings.fn_entry;
    if (!ring) {
        send_error(id, "not initialized");
        return;
    }
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 256);
    const size_t size = static_cast<size_t>(count) * 512 + 256;
    // The stop lies 512 bytes before the end of the buffer. With a count of 1 the buffer is 768
    // bytes and the stop 256, which the short head stays below, so even the smallest request can
    // write its entry.
    const size_t stop = static_cast<size_t>(count) * 512 - 256;
    Reply r;
    if (!r.open(size)) {
        send_error(id, "oom");
        return;
    }
    const u64 total = g_debug_rings.fn_entry_seq;
    const u64 oldest = oldest_held(total, PSX_FN_RING_ENTRIES);
    // The test avoids an unsigned wrap when fewer records exist than were asked for: 10 recorded
    // and 64 wanted gives 0.
    const u64 back = total > static_cast<u64>(count) ? total - static_cast<u64>(count) : 0;
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (u64 seq = back > oldest ? back : oldest; seq < total && r.text.length < stop; ++seq) {
        const PsxFnEntryRecord &e = ring[seq % PSX_FN_RING_ENTRIES];
        // A slot whose stored number differs does not hold the record being looked for. It is
        // skipped, so "emitted" can be lower than the count.
        if (e.seq != seq) continue;
        put_fn_entry(&r, emitted++, e, false);
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%d}", emitted);
    r.send();
}

void handle_fn_entry_dump(int id, const char *request)
{
    // The depth and exit_seq fields make these entries longer than those of the tail list, so 640
    // bytes are allowed for each; exits manage with 512.
    send_fn_dump(id, request, g_debug_rings.fn_entry, g_debug_rings.fn_entry_seq, 640,
                 [](Reply *r, int emitted, const PsxFnEntryRecord &e) { put_fn_entry(r, emitted, e, true); });
}

void handle_fn_exit_dump(int id, const char *request)
{
    send_fn_dump(id, request, g_debug_rings.fn_exit, g_debug_rings.fn_exit_seq, 512, put_fn_exit);
}

void handle_fntrace_dump(int id, const char *request)
{
    if (!addresses_valid(id, request, {"target_lo", "target_hi"})) return;
    const u32 target_lo = request_address_or(request, "target_lo", 0);
    const u32 target_hi = request_address_or(request, "target_hi", 0xFFFFFFFFu);
    const int count = clamp_int(json_get_int(request, "count", 256), 1, static_cast<int>(PSX_FNTRACE_RING_ENTRIES));
    const u64 total = g_fntrace_seq;
    const u64 available = min_u64(total, PSX_FNTRACE_RING_ENTRIES);
    const u64 oldest = total - available;
    u64 given_lo = 0, given_hi = 0;
    const bool has_lo = request_number(request, "seq_lo", &given_lo);
    const bool has_hi = request_number(request, "seq_hi", &given_hi);
    // Giving either bound switches the walk to oldest first within that window. With neither, it
    // goes back from the newest record and the reply shows both bounds as 0.
    const bool oldest_first = has_lo || has_hi;
    u64 seq_lo = 0, seq_hi = 0;
    if (oldest_first) {
        // A missing upper bound, a 0 or one past the end all mean up to the newest record.
        seq_hi = (!has_hi || given_hi == 0 || given_hi > total) ? total : given_hi;
        seq_lo = given_lo < oldest ? oldest : given_lo;
        // Keeps the subtraction below from wrapping. If the oldest held is 100 and the request
        // ends at 50, the start is first raised to 100, then pulled down to 50, giving zero steps.
        if (seq_lo > seq_hi) seq_lo = seq_hi;
    }
    Reply r;
    if (!r.open(kFnTraceBuffer)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text,
                       "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                       "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                       id, ull(total), ull(available), ull(seq_lo), ull(seq_hi), target_lo, target_hi,
                       static_cast<unsigned>(fntrace_arm_count()));
    int emitted = 0;
    const u64 steps = oldest_first ? seq_hi - seq_lo : available;
    for (u64 i = 0; i < steps && emitted < count && r.text.length <= kFnTraceStop; ++i) {
        // Going backwards, step 0 is the last record written, total - 1.
        const u64 seq = oldest_first ? seq_lo + i : total - 1 - i;
        const PsxFntraceEntry &e = *fntrace_ring_entry(seq);
        if (e.target < target_lo || e.target >= target_hi) continue;
        put_fntrace(&r, emitted++, seq, e);
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%d}\n", emitted);
    r.send();
}

void handle_fntrace_armed(int id, const char *)
{
    // A target takes at most 13 characters with its comma, so this buffer has room for about 150
    // of them.
    char text[2048];
    PsxDebugText t{text, sizeof text, 0};
    const int n = fntrace_arm_count();
    psx_debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) psx_debug_text_put(&t, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    psx_debug_text_put(&t, "]}");
    debug_server_send_line(text);
}

void handle_disp_ring(int id, const char *request)
{
    const u64 total = g_disp_tail_seq;
    // The cap of 128 is the only limit besides the total, so it has to stay within
    // PSX_DISP_TAIL_ENTRIES for the walk to read distinct slots.
    const u64 n = min_u64(static_cast<u64>(clamp_int(json_get_int(request, "count", 64), 1, 128)), total);
    const size_t size = static_cast<size_t>(n) * 130 + 256;
    Reply r;
    if (!r.open(size)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    // Needs 200 free bytes before starting an entry, more than the 130 budgeted for each, which
    // also covers the closing brackets.
    for (u64 seq = total - n; seq < total && r.text.length + 200 < size; ++seq) {
        const PsxDispTailEntry &e = g_disp_tail[seq % PSX_DISP_TAIL_ENTRIES];
        psx_debug_text_put(&r.text, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                           r.separator(emitted++), ull(seq), ull(e.cycle), e.target, e.ra, e.sp);
    }
    psx_debug_text_put(&r.text, "]}");
    r.send();
}

void handle_sp_ring(int id, const char *request)
{
    const u64 total = g_spdom_seq;
    // The smallest of the request, the total and the ring size, so the walk begins at a record
    // still held and never below zero.
    const u64 n = min_u64(min_u64(static_cast<u64>(clamp_int(json_get_int(request, "count", 64), 1, 512)), total),
                          PSX_SPDOM_RING_ENTRIES);
    const size_t size = static_cast<size_t>(n) * 200 + 256;
    // Entries stop at their own share of the buffer, leaving the last 256 bytes for an entry begun
    // just below the stop and for the closing text.
    const size_t stop = static_cast<size_t>(n) * 200;
    Reply r;
    if (!r.open(size)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (u64 seq = total - n; seq < total && r.text.length < stop; ++seq) {
        const PsxSpdomEntry &e = g_spdom_ring[seq % PSX_SPDOM_RING_ENTRIES];
        psx_debug_text_put(&r.text,
                           "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                           "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                           r.separator(emitted++), ull(e.seq), ull(e.cycle), e.frame, e.previous_sp, e.new_sp, e.target,
                           e.ra, e.current_thread);
    }
    psx_debug_text_put(&r.text, "]}");
    r.send();
}

void handle_call_focus_dump(int id, const char *request)
{
    const PsxCallFocusRecord *ring = g_debug_rings.call_focus;
    if (!ring) {
        send_error(id, "call_focus not initialized");
        return;
    }
    if (!addresses_valid(id, request, {"func", "func_lo", "func_hi"})) return;
    const u64 total = g_debug_rings.call_focus_seq;
    const u64 available = min_u64(total, PSX_CALL_FOCUS_ENTRIES);
    const u64 oldest = total - available;
    u64 seq_lo = request_number_or(request, "seq_lo", oldest);
    u64 seq_hi = request_number_or(request, "seq_hi", total);
    // Both bounds are pulled into the range from oldest to total, but not ordered against each
    // other; the step count below handles a reversed pair.
    seq_lo = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    seq_hi = seq_hi < oldest ? oldest : seq_hi > total ? total : seq_hi;
    u32 func_lo = 0, func_hi = 0;
    if (request_address(request, "func", &func_lo)) {
        // An exact address becomes a range of one: 0x80010000 matches from there up to, but not
        // including, 0x80010001. It takes precedence over func_lo and func_hi.
        func_hi = func_lo + 1;
    } else {
        func_lo = request_address_or(request, "func_lo", 0);
        func_hi = request_address_or(request, "func_hi", 0xFFFFFFFFu);
    }
    const u64 frame_lo = request_number_or(request, "frame_lo", 0);
    const u64 frame_hi = request_number_or(request, "frame_hi", 0xFFFFFFFFu);
    const int count = clamp_int(json_get_int(request, "count", 128), 1, 512);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    // Leaves 1280 bytes, one full share, between the stop and the buffer's end. For a count of 1
    // the stop is 256, which still lets the head pass.
    const size_t stop = static_cast<size_t>(count) * 1280 - 1024;
    Reply r;
    if (!r.open(static_cast<size_t>(count) * 1280 + 256)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text,
                       "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
                       "\"seq_hi\":%llu,\"entries\":[",
                       id, ull(total), ull(available), ull(oldest), ull(seq_lo), ull(seq_hi));
    int emitted = 0;
    // A reversed window gives zero steps where the bare subtraction would wrap to a huge number.
    const u64 steps = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
    for (u64 i = 0; i < steps && emitted < count && r.text.length < stop; ++i) {
        // The direction matters when the count cuts the list short: newest keeps the latest
        // matches, otherwise the earliest ones in the window are kept.
        const u64 seq = newest ? seq_hi - 1 - i : seq_lo + i;
        const PsxCallFocusRecord &e = ring[seq % PSX_CALL_FOCUS_ENTRIES];
        const u32 func = e.words[kFocusFunc], frame = e.words[kFocusFrame];
        // The stored number is compared first to drop slots holding some other record. The
        // function and frame ranges exclude their upper ends.
        if (e.seq != seq || func < func_lo || func >= func_hi || frame < frame_lo || frame >= frame_hi) continue;
        put_call_focus(&r, emitted++, e);
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%d}", emitted);
    r.send();
}

void handle_segment_misses(int id, const char *request)
{
    const int tail = json_get_int(request, "tail", 0);
    Reply r;
    if (!r.open(kSegmentBuffer)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id,
                       ull(psx_segment_miss_total()), psx_segment_miss_unique());
    // A missing, zero or negative tail selects the summary, so the tail function receives a
    // positive number and its cast to u64 keeps the value.
    if (tail <= 0)
        send_segment_summary(&r);
    else
        send_segment_tail(&r, tail);
    psx_debug_text_put(&r.text, "]}\n");
    r.send();
}

void handle_unknown_dispatch_log(int id, const char *request)
{
    const int tail = json_get_int(request, "tail", 0);
    Reply r;
    if (!r.open(kUnknownBuffer)) {
        send_error(id, "oom");
        return;
    }
    // The unique count is written before the summary recounts the table, so it belongs to the same
    // state as the rows that follow.
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d", id,
                       ull(crash_trace_unknown_seq_get()), static_cast<int>(psx_unknown_unique_count()));
    if (tail <= 0) {
        psx_debug_text_put(&r.text, ",\"summary\":[");
        send_unknown_summary(&r);
    } else {
        send_unknown_tail(&r, tail);
    }
    psx_debug_text_put(&r.text, "]}\n");
    r.send();
}
