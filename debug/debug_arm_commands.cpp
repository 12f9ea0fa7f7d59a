// Arming commands: each stores what a recorder or a dump command reads later, and changes nothing
// when it refuses.
#include "debug/debug_arm_commands.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "debug/debug_runtime.h"
#include "debug/debug_startup.h"
#include "debug/fntrace_ring.h"
#include "debug/trace_reply.h"
#include "debug/watchpoints.h"
#include "exec/interp_diag.h"

using namespace trace_reply;

namespace {

// Keeps the low 29 bits, so the mirrors of one location compare equal: 0x80044580 and 0xA0044580
// both become 0x00044580.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
constexpr int kProbeSampleMax = PSX_PC_PROBE_SAMPLES;
constexpr int kCycWatchHitsDefault = 16;
// Buffer bytes allowed for one callret record; send_callret_ring multiplies this by the number of
// records plus one.
constexpr u32 kCallretRecordBytes = 512;
// Free space that must remain before another record is written. It is larger than
// kCallretRecordBytes so that a record with every number at full width, plus the closing brackets,
// still fits.
constexpr u32 kCallretRecordReserve = 600;

// The intro-sequence probe lists; 1 also stands for any value other than 0, 2, 3, 4 and 5.
constexpr u32 kProbeList1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                               0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
constexpr u32 kProbeList2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                               0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
constexpr u32 kProbeList3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                               0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
constexpr u32 kProbeList4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                               0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
constexpr u32 kProbeList5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                               0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

struct ProbeList {
    const u32 *pcs;
    int count;
};

// Takes the array by reference so that N comes from its type: the count follows the list when
// addresses are added or removed, for example 9 for kProbeList1.
template <size_t N> constexpr ProbeList list_of(const u32 (&pcs)[N]) { return {pcs, static_cast<int>(N)}; }

// Called only with a nonzero kw_intro; the default branch takes in negative values and those above
// 5 too.
ProbeList preset_probe_list(int kw_intro)
{
    switch (kw_intro) {
    case 2: return list_of(kProbeList2);
    case 3: return list_of(kProbeList3);
    case 4: return list_of(kProbeList4);
    case 5: return list_of(kProbeList5);
    default: return list_of(kProbeList1);
    }
}

// Stores a probe address in physical form. An address with its low 29 bits clear, a duplicate, or
// one that finds the table full is dropped silently, so the n_pcs in the arming reply can be lower
// than the number of addresses asked for.
void add_probe_pc(u32 pc)
{
    const u32 physical = pc & kPhysicalMask;
    if (physical == 0) return;
    // Compares physical forms, so 0x80044DA4 and 0x00044DA4 share one slot.
    for (int i = 0; i < g_pc_probe.count; ++i)
        if (g_pc_probe.slots[i].physical == physical) return;
    if (g_pc_probe.count >= PSX_PC_PROBE_SLOTS) return;
    g_pc_probe.slots[g_pc_probe.count++].physical = physical;
}

// Both bounds of a range request, or the error naming the first one missing.
bool request_range(int id, const char *request, u32 *lo, u32 *hi)
{
    // The && stops at a bad lo, so a request with neither bound gets one error reply, not two.
    // Callers just return on false, because the reply has already gone out.
    return require_address(id, request, "lo", lo) && require_address(id, request, "hi", hi);
}

const char *word_bool(bool value) { return value ? "true" : "false"; }

// Clears the window and the record count. The ring's bytes stay, but with the count at 0 a later
// dump lists no entries.
void callret_disarm(void)
{
    g_callret_lo = 0;
    g_callret_hi = 0;
    g_callret_seq = 0;
}

// Appends one record as a JSON object, with a comma before it unless it is the first. The caller
// checks for room beforehand. The arguments must stay in the order of the keys in the format,
// since they are matched by position alone.
void put_callret_record(PsxDebugText *text, const CallRetRecord &c, bool first)
{
    psx_debug_text_put(text,
                       "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                       "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                       "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
                       "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                       first ? "" : ",", ull(c.cyc), c.f, c.pc, c.tgt, c.path, c.sp_b, c.ra_b, c.s0_b, c.s3_b, c.pc_a,
                       c.ra_a, c.sp_a, c.s0_a, c.s3_a, c.v0_a, c.bail, c.rfe, c.esc, c.in_exc, c.dstatic, c.dblocks,
                       c.dexc, c.last_func);
}

// Replies with the recorded calls, oldest first. The count is read once, so the buffer size, the
// starting record and the reported total all agree.
void send_callret_ring(int id)
{
    const u64 total = g_callret_seq;
    const u64 n = min_u64(total, PSX_CALLRET_RING);
    Reply r;
    // The extra record's worth of space holds the opening fields and the closing brackets, and
    // keeps the buffer from being empty when nothing was recorded.
    if (!r.open(static_cast<size_t>((n + 1) * kCallretRecordBytes))) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
                       id, word_bool(callret_armed() != 0), g_callret_lo, g_callret_hi, ull(total));
    // Sequence numbers keep growing and the modulo finds the slot. With a ring of 4 and a total of
    // 10, n is 4 and records 6 to 9 come from slots 2, 3, 0 and 1.
    for (u64 seq = total - n; seq < total; ++seq) {
        // Ends the list early when space runs short, which leaves out the newest records; "total"
        // still gives the full count.
        if (r.text.length >= r.text.size - kCallretRecordReserve) break;
        put_callret_record(&r.text, g_callret_ring[seq % PSX_CALLRET_RING], seq == total - n);
    }
    psx_debug_text_put(&r.text, "]}");
    r.send();
}

} // namespace

void handle_watch(int id, const char *request)
{
    u32 address = 0;
    if (!require_address(id, request, "addr", &address)) return;
    // The byte in memory now is the slot's starting value. It is read before it is known whether a
    // slot is free.
    const int slot = debug_watchpoint_add(address, static_cast<u8>(psx_read_byte(address)));
    if (slot < 0) {
        send_error(id, "all watchpoint slots full (max 8)");
        return;
    }
    // The slot keeps the byte, but no change is ever reported: a connection carries one reply.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\",\"events\":false}", id, slot, address);
}

void handle_dirty_break_range(int id, const char *request)
{
    u32 lo = 0, hi = 0;
    if (!request_range(id, request, &lo, &hi)) return;
    // Equal bounds are refused here, unlike in handle_wtrace_range, where they disarm. The bounds
    // are passed on as given, without the physical mask.
    if (lo >= hi) {
        send_error(id, "invalid range");
        return;
    }
    debug_dirty_break_arm(lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// The read and write traces, the PC probe and the function-entry ring have no recorder in this
// build: their arming replies say "fed":false.
void handle_rtrace_arm(int id, const char *request)
{
    PsxDebugRings &r = g_debug_rings;
    // Tested before the bounds are parsed, so a full table is reported even when the bounds are
    // missing too.
    if (r.mmio_read_range_count >= PSX_RTRACE_ARM_MAX) {
        send_error(id, "max ranges reached");
        return;
    }
    u32 lo = 0, hi = 0;
    if (!request_range(id, request, &lo, &hi)) return;
    // The slot is taken only after both bounds have parsed, so a refused request uses none up.
    const int slot = r.mmio_read_range_count++;
    r.mmio_read_ranges[slot] = {lo & kPhysicalMask, hi & kPhysicalMask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"fed\":false}", id,
                          slot, r.mmio_read_ranges[slot].lo, r.mmio_read_ranges[slot].hi);
}

// Equal bounds leave no range, which disarms the write trace.
void handle_wtrace_range(int id, const char *request)
{
    u32 lo = 0, hi = 0;
    if (!request_range(id, request, &lo, &hi)) return;
    lo &= kPhysicalMask;
    hi &= kPhysicalMask;
    // Replaces the whole set: the count becomes 1 or 0, so ranges appended by handle_wtrace_add
    // are dropped as well. The comparison uses masked bounds, so 0x80010000 and 0x00010000 count
    // as equal and disarm.
    g_debug_rings.wtrace_ranges[0] = {lo, hi};
    g_debug_rings.wtrace_range_count = lo != hi ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"fed\":false}", id, lo, hi);
}

// Appends to the ranges already set, where handle_wtrace_range starts over. After a disarm the
// next range added takes slot 0.
void handle_wtrace_add(int id, const char *request)
{
    PsxDebugRings &r = g_debug_rings;
    if (r.wtrace_range_count >= PSX_WTRACE_RANGE_SLOTS) {
        send_error(id, "max ranges reached");
        return;
    }
    u32 lo = 0, hi = 0;
    if (!request_range(id, request, &lo, &hi)) return;
    const int slot = r.wtrace_range_count++;
    r.wtrace_ranges[slot] = {lo & kPhysicalMask, hi & kPhysicalMask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"fed\":false}", id,
                          slot, r.wtrace_ranges[slot].lo, r.wtrace_ranges[slot].hi);
}

void handle_pc_probe_arm(int id, const char *request)
{
    pc_probe_clear();
    // The clamp turns n = 0 or a negative n into 1 and holds large values to the sample capacity.
    g_pc_probe.sample_limit = static_cast<u32>(clamp_int(json_get_int(request, "n", PSX_PC_PROBE_SAMPLE_DEFAULT), 1, kProbeSampleMax));
    const int kw_intro = json_get_int(request, "kw_intro", 0);
    // The preset and the explicit list can be combined in one request; the preset's addresses go
    // in first.
    if (kw_intro != 0) {
        const ProbeList list = preset_probe_list(kw_intro);
        for (int i = 0; i < list.count; ++i) add_probe_pc(list.pcs[i]);
    }
    char pcs[512];
    if (json_get_str(request, "pcs", pcs, sizeof pcs) && pcs[0]) pc_probe_parse_list(pcs);
    // Tests what reached the table, not which arguments were sent, so a list that yields no usable
    // address is refused too.
    if (g_pc_probe.count == 0) {
        send_error(id, "pc_probe_arm needs pcs=... and/or kw_intro=1..5");
        return;
    }
    g_pc_probe.armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"kw_intro\":%d,\"fed\":false}",
                          id, g_pc_probe.count, g_pc_probe.sample_limit, kw_intro);
}

void handle_cyc_watch(int id, const char *request)
{
    u32 anchor = 0;
    // Rejects malformed addresses first, so that below a failed lookup can only mean the address
    // was not given.
    if (!addresses_valid(id, request, {"pc", "end"})) return;
    if (!request_address(request, "pc", &anchor)) {
        send_error(id, "cyc_watch requires pc");
        return;
    }
    u32 end = 0;
    // The result is ignored because end is optional; an end_phys of 0 is reported as "region":0.
    request_address(request, "end", &end);
    // The upper bound is the ring's size, so the hit limit cannot exceed the entries available.
    const int max_hits = clamp_int(json_get_int(request, "n", kCycWatchHitsDefault), 1, static_cast<int>(PSX_CYC_WATCH_RING));
    PsxCycWatch &w = g_cyc_watch;
    // Cleared before the fields are rewritten and set again after the last one, so the watch is
    // marked armed only when its whole state belongs to this request.
    w.armed = 0;
    w.anchor_raw = anchor;
    w.anchor_phys = anchor & kPhysicalMask;
    w.end_raw = end;
    w.end_phys = end & kPhysicalMask;
    w.in_region = 0;
    w.region_start = 0;
    w.limit = static_cast<u32>(max_hits);
    w.hits = 0;
    w.last_pc = 0xFFFFFFFFu;
    w.last_cycle = ~0ull;
    std::memset(w.ring, 0, sizeof w.ring);
    w.armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys != 0 ? 1 : 0, w.limit);
}

void handle_fntrace_arm(int id, const char *request)
{
    u32 target = 0;
    if (!require_address(id, request, "target", &target)) return;
    // A target of 0 is the request to clear, while a missing target is an error and leaves the
    // armed targets alone.
    if (target == 0) {
        fntrace_arm_clear();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
        return;
    }
    fntrace_arm(static_cast<s32>(target));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%d}", id, target, fntrace_arm_count());
}

// Four uses share this command. A nonzero disarm wins over everything else; without lo the ring is
// dumped, even if hi was given; lo alone disarms when it is 0 and is refused otherwise; both
// bounds set a new window.
void handle_callret_watch(int id, const char *request)
{
    if (json_get_int(request, "disarm", 0) != 0) {
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}", id);
        return;
    }
    u32 lo = 0, hi = 0;
    // A malformed lo must be refused here, or it would pass for a missing one and be answered with
    // a dump.
    if (!addresses_valid(id, request, {"lo", "hi"})) return;
    if (!request_address(request, "lo", &lo)) {
        send_callret_ring(id);
        return;
    }
    if (!request_address(request, "hi", &hi)) {
        if (lo != 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                                  "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
                                  id, word_bool(callret_armed() != 0), g_callret_lo, g_callret_hi);
            return;
        }
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                              "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}",
                              id);
        return;
    }
    g_callret_lo = lo;
    // Restarts the count so that a dump does not mix in records from the previous window.
    g_callret_seq = 0;
    g_callret_hi = hi;
    // An empty window is still stored and replaces the old one: lo = hi = 0x80010000 answers ok
    // with "armed":false and the note.
    const bool armed = hi > lo;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id, lo, hi, word_bool(armed),
                          armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
}
