// Dumps of the BIOS call, console, thread and context-restore rings. Each reply is composed whole
// in a buffer sized from the request and sent as one line.
#include "debug/debug_thread_trace_commands.h"

#include <cstdio>
#include <cstdlib>

#include "core/bios_hle.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/freeze_sections.h"
#include "debug/sreg_trace.h"
#include "debug/trace_reply.h"

namespace {

using namespace trace_reply;

constexpr size_t kHleBuffer = 8u << 20;
// 512 bytes short of the 8 MiB buffer. An entry may still begin at exactly this length, so the
// remainder has to hold one whole entry and the closing text.
constexpr size_t kHleStop = 0x7FFE00;
constexpr size_t kBioscallBuffer = 2u << 20;
// Leaves 256 bytes of the 2 MiB buffer, enough for one of the short count entries and the closing
// brackets.
constexpr size_t kBioscallCountsStop = 0x1FFF00;
// Leaves 512 bytes, twice the margin of the counts, because a call entry with its arguments is far
// longer than a table, index and count.
constexpr size_t kBioscallTailStop = 0x1FFE00;
constexpr u32 kTtyBytes = 65536;
constexpr size_t kWindowBuffer = 4u << 20;
// Leaves 512 bytes of the 4 MiB buffer for an entry begun at the limit and the closing text.
constexpr size_t kWindowStop = 0x3FFE00;
// Stands for "no upper limit" in the func_hi and frame_hi filters. A request that names this very
// value is treated like one that leaves the key out.
constexpr u32 kAll = 0xFFFFFFFFu;

// A u32 filter a request may carry as a text (automatic base).
struct Filter {
    // Kept apart from the value so that a filter on 0 can be told from no filter at all.
    bool given;
    u32 value;
};

Filter request_filter(const char *request, const char *key)
{
    u64 value = 0;
    const bool given = request_number(request, key, &value);
    // Only the low 32 bits are kept: a request for 0x100000010 filters on 0x10.
    return {given, static_cast<u32>(value)};
}

// emitted is the number of entries already in the list, because the separator is chosen from it.
// Callers pass emitted++ so that the count from before this entry arrives here.
void put_hle(Reply *r, int emitted, const PsxHleRingEntry &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                       "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                       "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                       r->separator(emitted), ull(e.seq), ull(e.first_cycle), ull(e.last_cycle), e.vector, e.function,
                       e.a[0], e.a[1], e.a[2], e.a[3], e.ra, e.result, e.repeat, e.current_tcb, e.in_exception,
                       e.outcome);
}

void put_bioscall(Reply *r, int emitted, const PsxBioscallEntry &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                       "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                       "\"in_exc\":%u,\"frame\":%u}",
                       r->separator(emitted), ull(e.seq), e.table, e.index, e.function, e.a0, e.a1, e.a2, e.a3, e.ra,
                       e.current_func, e.in_exception, e.frame);
}

void put_sreg(Reply *r, int emitted, const SregTraceEntry &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                       "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                       "\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\","
                       "\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                       "\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
                       "\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
                       "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,"
                       "\"reason\":%u}",
                       r->separator(emitted), ull(e.seq), e.tcb, e.func, e.ra, e.sp, e.s[0], e.s[1], e.s[2], e.s[3], e.s[4],
                       e.s[5], e.s[6], e.s[7], e.prev_s[0], e.prev_s[1], e.prev_s[2], e.prev_s[3], e.a[0], e.a[1], e.a[2],
                       e.a[3], e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk28, e.stk40, e.task_ptr, e.task_state,
                       e.task_mode, e.task_submode, e.frame, e.reason);
}

// Shared by the plain restore dump and the window around a byte sequence. Both keep their length
// checks outside, so a longer entry format means looking again at the margins of both.
void put_restore(Reply *r, int emitted, const PsxRestoreTraceEntry &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                       "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                       "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                       "\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                       "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                       r->separator(emitted), ull(e.seq), e.kind, restore_trace_kind_name(e.kind), e.jmp, e.target,
                       e.cpu_pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1,
                       e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
}

bool bioscall_passes(u32 table, u32 index, const Filter &table_filter, int index_filter)
{
    if (table_filter.given && table != table_filter.value) return false;
    // A negative index lets every index through. It is tested before the cast, which would
    // otherwise turn -1 into 4294967295 and match nothing useful.
    return index_filter < 0 || index == static_cast<u32>(index_filter);
}

void send_bioscall_counts(Reply *r, const Filter &table, int index)
{
    const PsxBioscallUniqueSlot *slots = psx_bioscall_unique_slots();
    int emitted = 0;
    // Goes through the whole table and skips the empty slots instead of stopping at the first one,
    // so used slots behind a gap are still listed.
    for (u32 i = 0; i < PSX_BIOSCALL_UNIQUE_SLOTS && r->text.length <= kBioscallCountsStop; ++i) {
        const PsxBioscallUniqueSlot &s = slots[i];
        if (s.count == 0 || !bioscall_passes(s.table, s.index, table, index)) continue;
        psx_debug_text_put(&r->text, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", r->separator(emitted++),
                           s.table, s.index, ull(s.count));
    }
}

void send_bioscall_tail(Reply *r, int id, int tail, const Filter &table, int index)
{
    const u64 total = psx_bioscall_seq();
    // The smallest of the request, the ring size and the number of calls recorded, so total - n
    // cannot fall below zero. The caller has already ruled out a tail of 0 or less.
    const u64 n = min_u64(min_u64(static_cast<u64>(tail), PSX_BIOSCALL_RING_ENTRIES), total);
    // The tail in the reply is the number of calls looked at. The filters run later, so the list
    // itself can be shorter.
    psx_debug_text_put(&r->text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, ull(total),
                       static_cast<int>(n));
    int emitted = 0;
    for (u64 seq = total - n; seq < total && r->text.length <= kBioscallTailStop; ++seq) {
        PsxBioscallEntry e{};
        psx_bioscall_get(&e, seq);
        if (!bioscall_passes(e.table, e.index, table, index)) continue;
        put_bioscall(r, emitted++, e);
    }
}

// The saved-register trace's request: filters apply only once any of them departs from "all".
struct SregQuery {
    Filter tcb;
    // The lower limit is included and the upper one is not: 0x80010000 to 0x80010100 keeps
    // 0x800100FC and drops 0x80010100.
    u32 func_lo, func_hi;
    // Both ends are included, unlike the function range, so equal limits select a single frame.
    u64 frame_lo, frame_hi;
    bool filtered;

    bool keeps(const SregTraceEntry &e) const
    {
        // More than a shortcut: with the default upper limit left out of the range, an entry whose
        // func is 0xFFFFFFFF would be dropped even when no filter was asked for.
        if (!filtered) return true;
        if (tcb.given && e.tcb != tcb.value) return false;
        return e.func >= func_lo && e.func < func_hi && e.frame >= frame_lo && e.frame <= frame_hi;
    }
};

SregQuery sreg_query(const char *request)
{
    SregQuery q{};
    q.tcb.given = request_address(request, "tcb", &q.tcb.value);
    q.func_lo = request_address_or(request, "func_lo", 0);
    q.func_hi = request_address_or(request, "func_hi", kAll);
    q.frame_lo = request_number_or(request, "frame_lo", 0);
    q.frame_hi = request_number_or(request, "frame_hi", kAll);
    // A value equal to its default does not count as a filter. The result also decides where
    // handle_sreg_trace_dump starts to scan.
    q.filtered = q.tcb.given || q.func_lo != 0 || q.frame_lo != 0 || q.func_hi != kAll || q.frame_hi != kAll;
    return q;
}

// The thread-switch trace's request filters.
struct ThreadQuery {
    Filter kind, current_tcb, target_tcb, tcb;
    u64 frame_lo, frame_hi;

    // Used only to choose the scan start in handle_thread_trace; keeps tests each entry whatever
    // this returns.
    bool filtered() const
    {
        return kind.given || current_tcb.given || target_tcb.given || tcb.given || frame_lo != 0 || frame_hi != kAll;
    }
    bool keeps(const PsxThreadTraceEntry &e) const
    {
        // tcb matches an entry from either side, while current_tcb and target_tcb each look at one
        // side. When several filters are given, an entry has to pass all of them.
        const bool either = e.current_tcb == tcb.value || e.target_tcb == tcb.value;
        if (target_tcb.given && e.target_tcb != target_tcb.value) return false;
        if (tcb.given && !either) return false;
        if (kind.given && e.kind != kind.value) return false;
        if (current_tcb.given && e.current_tcb != current_tcb.value) return false;
        return e.frame >= frame_lo && e.frame <= frame_hi;
    }
};

ThreadQuery thread_query(const char *request)
{
    ThreadQuery q{};
    q.kind = request_filter(request, "kind");
    q.current_tcb = request_filter(request, "current_tcb");
    q.target_tcb = request_filter(request, "target_tcb");
    q.tcb = request_filter(request, "tcb");
    q.frame_lo = request_number_or(request, "frame_lo", 0);
    q.frame_hi = request_number_or(request, "frame_hi", kAll);
    return q;
}

} // namespace

void handle_hle_dump(int id, const char *request)
{
    const int tail = json_get_int(request, "tail", 0);
    const int fn = json_get_int(request, "fn", -1);
    const int route = json_get_int(request, "route", -1);
    const u64 total = psx_hle_ring_seq();
    // Without a positive tail the reply is the backend's state and the total alone, with no
    // entries, even when since is given.
    if (tail <= 0) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}\n",
                      id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                      psx_bios_hle_boot_turbo_active(), ull(total));
        debug_server_send_line(text);
        return;
    }
    const int since = json_get_int(request, "since", -1);
    u64 start = total - min_u64(min_u64(static_cast<u64>(tail), PSX_HLE_RING_ENTRIES), total);
    // since replaces the start worked out from tail, and tail then no longer limits how many
    // entries are listed. A start the ring has already overwritten moves up to the oldest held:
    // with total 50 above the ring size, a since of 10 becomes 50. One at or past total gives an
    // empty list.
    if (since >= 0) {
        start = static_cast<u64>(since);
        if (start + PSX_HLE_RING_ENTRIES < total) start = total - PSX_HLE_RING_ENTRIES;
    }
    Reply r;
    if (!r.open(kHleBuffer)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, ull(total),
                       ull(start));
    int emitted = 0, truncated = 0;
    for (u64 seq = start; seq < total; ++seq) {
        const PsxHleRingEntry *e = psx_hle_ring_entry(seq);
        if (!e || (fn >= 0 && e->function != static_cast<u32>(fn)) || (route >= 0 && e->outcome != route)) continue;
        // Checked after the filters, so truncated is 1 only when an entry that matched was left
        // out.
        if (r.text.length > kHleStop) {
            truncated = 1;
            break;
        }
        put_hle(&r, emitted++, *e);
    }
    psx_debug_text_put(&r.text, "],\"truncated\":%d}\n", truncated);
    r.send();
}

void handle_bioscall_dump(int id, const char *request)
{
    const int tail = json_get_int(request, "tail", 0);
    const int index = json_get_int(request, "index", -1);
    const Filter table = request_filter(request, "table");
    Reply r;
    if (!r.open(kBioscallBuffer)) {
        send_error(id, "oom");
        return;
    }
    // Each branch opens an array and leaves it open; the shared text at the end closes it. The
    // total and unique figures describe all calls, not only those the filters keep.
    if (tail <= 0) {
        psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                           ull(psx_bioscall_seq()), static_cast<int>(psx_bioscall_unique_count()));
        send_bioscall_counts(&r, table, index);
    } else {
        send_bioscall_tail(&r, id, tail, table, index);
    }
    psx_debug_text_put(&r.text, "]}\n");
    r.send();
}

void handle_guest_tty_dump(int id, const char *request)
{
    const u32 tail = static_cast<u32>(clamp_int(json_get_int(request, "tail", 4096), 0, static_cast<int>(kTtyBytes)));
    // Static to keep 64 KiB off the stack. All calls share it, so two of them must not run at the
    // same time.
    static char bytes[kTtyBytes];
    u64 total = 0;
    const u32 n = psx_guest_tty_snapshot(bytes, tail, &total);
    Reply r;
    // Two hex digits per byte plus 160 for the text around them: 4,096 bytes of output need 8,352.
    if (!r.open(static_cast<size_t>(n) * 2 + 160)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, ull(total), ull(n));
    // Hex keeps quotes and control characters out of the JSON. Without the cast, a byte such as
    // 0x80 would be sign-extended where char is signed and print as ffffff80.
    for (u32 i = 0; i < n; ++i) psx_debug_text_put(&r.text, "%02x", static_cast<unsigned char>(bytes[i]));
    psx_debug_text_put(&r.text, "\"}\n");
    r.send();
}

void handle_sreg_trace_dump(int id, const char *request)
{
    if (!addresses_valid(id, request, {"tcb", "func_lo", "func_hi"})) return;
    const int count = clamp_int(json_get_int(request, "count", 256), 1, 4096);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const SregQuery q = sreg_query(request);
    const SregTraceEntry *ring = nullptr;
    const u64 total = sreg_trace_get(&ring);
    const u64 available = min_u64(total, SREG_TRACE_ENTRIES);
    const u64 oldest = total - available;
    // A filtered request scans from the oldest held entry, since the matches may lie further back
    // than the last count entries. Without filters the last count entries are enough.
    u64 start = q.filtered ? oldest : total - min_u64(static_cast<u64>(count), available);
    u64 given = 0;
    // An explicit seq_lo overrides either start and is held between oldest and total. At total
    // there are no steps and the list is empty.
    if (request_number(request, "seq_lo", &given)) start = given < oldest ? oldest : given > total ? total : given;
    // An entry may begin only below this length, which leaves 1,024 bytes to the end of the
    // buffer. The count is at least 1, so the subtraction cannot wrap: for 1 the stop is 256 and
    // the buffer 1,280.
    const size_t stop = static_cast<size_t>(count) * 1024 - 768;
    Reply r;
    if (!r.open(static_cast<size_t>(count) * 1024 + 256)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[",
                       id, ull(total), ull(available), ull(oldest));
    int emitted = 0;
    const u64 steps = total - start;
    for (u64 i = 0; ring && i < steps && emitted < count && r.text.length < stop; ++i) {
        // Both directions cover the same range from opposite ends. With start 490 and total 500,
        // newest reads 499 down to 490 and otherwise 490 up to 499. Because count may end the loop
        // early, the direction also decides which matches are kept.
        const u64 seq = newest ? total - 1 - i : start + i;
        const SregTraceEntry &e = ring[seq % SREG_TRACE_ENTRIES];
        // The slot's own number must be the one expected. A slot that holds another record is
        // skipped, so it does not appear under the wrong place in the order.
        if (e.seq != seq || !q.keeps(e)) continue;
        put_sreg(&r, emitted++, e);
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%d}", emitted);
    r.send();
}

void handle_thread_ctx_ring(int id, const char *request)
{
    const u64 count = static_cast<u64>(clamp_int(json_get_int(request, "count", 64), 0, PSX_SCHED_RING_ENTRIES));
    u32 seq_total = 0;
    const PsxThreadContextEntry *ring = psx_sched_thread_context_ring(&seq_total);
    // Widened to 64 bits so that it can be compared and subtracted with the other counts without
    // mixing widths.
    const u64 total = seq_total;
    const u64 available = min_u64(total, PSX_SCHED_RING_ENTRIES);
    const u64 n = min_u64(count, available);
    Reply r;
    // The loop below has no length check and relies on this: an entry takes about 170 bytes at its
    // longest and 240 are set aside. New fields have to stay within that.
    if (!r.open(static_cast<size_t>(n) * 240 + 256)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total),
                       ull(available));
    int emitted = 0;
    for (u64 seq = total - n; seq < total; ++seq) {
        const PsxThreadContextEntry &e = ring[seq % PSX_SCHED_RING_ENTRIES];
        psx_debug_text_put(&r.text,
                           "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                           "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                           r.separator(emitted++), e.seq, e.frame, e.direction ? "restore" : "save", e.tcb, e.pc, e.sp,
                           e.ra, e.sr, e.epc);
    }
    psx_debug_text_put(&r.text, "]}\n");
    r.send();
}

void handle_thread_trace(int id, const char *request)
{
    const u64 count = static_cast<u64>(clamp_int(json_get_int(request, "count", 200), 0, 2048));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const ThreadQuery q = thread_query(request);
    const u64 total = g_debug_thread_trace_seq;
    const u64 available = min_u64(total, PSX_THREAD_TRACE_ENTRIES);
    const u64 oldest = total - available;
    // n limits how many entries are listed, while start sets where the scan begins; the branches
    // below adjust them separately.
    u64 n = min_u64(count, available);
    u64 start = total - n;
    u64 given = 0;
    const bool has_seq_lo = request_number(request, "seq_lo", &given);
    // seq_lo wins over the start that filters would choose. n shrinks to what is left: with total
    // 1000, count 200 and seq_lo 950, start is 950 and n is 50.
    if (has_seq_lo) {
        start = given < oldest ? oldest : given > total ? total : given;
        n = min_u64(n, total - start);
    } else if (q.filtered()) {
        // Only the start moves back. n keeps the asked count, so up to that many matches are
        // collected from the whole held range.
        start = oldest;
    }
    const size_t size = static_cast<size_t>(n) * 1152 + 256;
    const size_t stop = static_cast<size_t>(n) * 1152;
    Reply r;
    if (!r.open(size)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total),
                       ull(available));
    u64 emitted = 0;
    const u64 steps = total - start;
    // An entry begins only if 896 bytes remain below stop, and the buffer has 256 more beyond it,
    // so each entry has at least 1,152 bytes to the end. When n is 0 the loop does not run at all.
    for (u64 i = 0; i < steps && emitted < n && r.text.length + 896 <= stop; ++i) {
        const u64 seq = newest ? total - 1 - i : start + i;
        const PsxThreadTraceEntry &e = g_debug_thread_trace[seq % PSX_THREAD_TRACE_ENTRIES];
        if (!q.keeps(e)) continue;
        // The entry is written straight into the buffer, so the new length has to be stored back
        // or the next text would overwrite it. The last argument marks the first entry, which is
        // why emitted goes up only afterwards.
        r.text.length = append_thread_entry(r.text.data, r.text.length, r.text.size, &e, emitted == 0);
        ++emitted;
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%d,\"oldest_seq\":%llu}", static_cast<int>(emitted), ull(oldest));
    r.send();
}

void handle_restore_trace(int id, const char *request)
{
    const u64 count = static_cast<u64>(clamp_int(json_get_int(request, "count", 200), 0, PSX_RESTORE_TRACE_ENTRIES));
    const u64 total = g_debug_restore_trace_seq;
    const u64 available = min_u64(total, PSX_RESTORE_TRACE_ENTRIES);
    const u64 n = min_u64(count, available);
    const size_t stop = static_cast<size_t>(n) * 512;
    Reply r;
    if (!r.open(stop + 256)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total),
                       ull(available));
    int emitted = 0;
    // Checks for 256 bytes below stop, with another 256 in the buffer behind it, so an entry has
    // at least 512 bytes to the end.
    for (u64 seq = total - n; seq < total && r.text.length + 256 <= stop; ++seq)
        put_restore(&r, emitted++, g_debug_restore_trace[seq % PSX_RESTORE_TRACE_ENTRIES]);
    psx_debug_text_put(&r.text, "]}");
    r.send();
}

void handle_restore_trace_window(int id, const char *request)
{
    const int byte_seq = json_get_int(request, "byte_seq", -1);
    // 0 is a usable byte sequence; a missing key and a negative number are both refused.
    if (byte_seq < 0) {
        send_error(id, "missing byte_seq");
        return;
    }
    const int before = json_get_int(request, "before", 8);
    const int after = json_get_int(request, "after", 16);
    const u64 centre = static_cast<u64>(byte_seq);
    const u64 back = before > 0 ? static_cast<u64>(before) : 0;
    // Held at 0 instead of wrapping below it. For byte_seq 5 with the defaults of 8 before and 16
    // after, the window is 0 to 21, both ends included.
    const u64 lower = back < centre ? centre - back : 0;
    const u64 upper = after < 0 ? centre : centre + static_cast<u64>(after);
    const u64 total = g_debug_restore_trace_seq;
    const u64 available = min_u64(total, PSX_RESTORE_TRACE_ENTRIES);
    Reply r;
    if (!r.open(kWindowBuffer)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[",
                       id, ull(total), ull(available), byte_seq);
    int emitted = 0;
    // byte_seq is a field of the entry and not its place in the ring, so the whole held range has
    // to be searched.
    for (u64 seq = total - available; seq < total && r.text.length <= kWindowStop; ++seq) {
        const PsxRestoreTraceEntry &e = g_debug_restore_trace[seq % PSX_RESTORE_TRACE_ENTRIES];
        if (e.byte_seq < lower || e.byte_seq > upper) continue;
        put_restore(&r, emitted++, e);
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%d}", emitted);
    r.send();
}
