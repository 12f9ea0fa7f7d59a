// Native dispatch of compiled overlay functions: the decision for one target, the native call with
// its cycle-flush hand-over, the lazy miss cache, the range lookup, the modified-text back-off, the
// self-modification check and the switches that keep native execution off.
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/text_source_guard.h"
#include "core/zero_fill.h"
#include "debug/debug_server.h"
#include "debug/host_span_ring.h"
#include "exec/exec_phase.h"
#include "exec/overlay_cache_index.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "exec/overlay_shadow.h"
#include "exec/overlay_slot_owners.h"
#include "exec/overlay_tier_witness.h"
#include "host/host_frame.h"

using namespace overlay;

namespace {

// The miss cache, the range cache and the hot table are indexed by masking with size minus one, so
// these three sizes must stay powers of two.
constexpr u32 kMissCacheSize = 16384;
constexpr u32 kRangeCacheSize = 16384;
constexpr u32 kHotSlots = 256;
// Take-out counts stop at this value. backed_off and lazy_load_window_contains compare with a
// literal 31, so changing it means changing those tests too.
constexpr u8 kTakeOutBackedOff = 32;
constexpr u32 kDefaultLoadLimit = 8;
constexpr int kSpanRegionLoad = 6;

// count_outcome uses these values as indexes into the miss tables, so renumbering one moves its
// counter. The value 7 is not used.
enum Reason {
    kMissCached = 0,
    kNoCandidate = 1,
    kAllStale = 2,
    kOutsideWindow = 3,
    kDeviceTouch = 4,
    kNativeOff = 5,
    kDiffGate = 6,
    kBadEntry = 8,
    kBackedOff = 9,
    kLoadLimit = 10,
};

// An entry holds while all three generations are unchanged. The watch generation starts at 1 and
// returns to 1 after a wrap, so an all-zero entry matches no target, not even address 0.
struct MissEntry {
    u32 target, dirty_gen, watch_gen, loader_gen;
};
// The candidate is kept one above its index: an entry never written (all zero) holds none, so the
// cache needs no fill before first use and a clear hands its pages back.
struct RangeCacheEntry {
    u32 key, gen;
    int cand_above;
};
// One slot serves every entry that hashes to it. A newcomer takes the slot over with a count of 1,
// so the counts are approximate.
struct HotSlot {
    u32 entry;
    u64 count;
};

bool s_native_exec = true;
u32 s_block[OVERLAY_NATIVE_BLOCK_MAX];
int s_block_count;
u64 s_block_hits;

MissEntry s_miss[kMissCacheSize];
u32 s_watch_gen = 1;
RangeCacheEntry s_range_cache[kRangeCacheSize];

// Candidate indexes of the native functions now running, innermost last. The self-modification
// check and overlay_loader_inprogress_covers read it.
int s_stack[OVERLAY_NATIVE_STACK_MAX];
u32 s_depth;
// The phase sampler reads it from its own thread, so its writers store it atomically.
u32 s_inprogress;

OverlayNativeCall s_ring[OVERLAY_NATIVE_RING];
u64 s_ring_seq;

HotSlot s_hot[kHotSlots];
bool s_hot_kept;

// Per page, how often a valid candidate over modified text went stale. It only grows until
// reset_dispatch, so a page that reaches 32 stays backed off while it is clean.
u8 s_take_out[kPages];
u8 s_load_count[kPages];
// A value of -1 in this and the next variable means the environment has not been read yet; the
// first query fills it in.
int s_load_limit = -1;
int s_unit_defer = -1;

OverlayDispatchStats s_stats;
int s_last_reason = -1;
OverlayCpsProbe s_probe;

void clear_probe(u32 address)
{
    s_probe = OverlayCpsProbe{};
    s_probe.address = address & kPhysMask;
    s_probe.candidate = -2;
    s_probe.range_count = -1;
    s_probe.matched = -1;
    s_probe.outcome = -1;
}

void clear_range_cache() { psx_zero_fill(s_range_cache, sizeof s_range_cache); }

// Saturates at the type's highest value instead of wrapping, so a counter that has run for very
// long cannot fall back to 0.
template <typename T> void count(T &counter)
{
    if (counter != T(~T(0)))
        ++counter;
}

// Accepts targets with bits 29 and 30 clear, plus the 0xA0000000 segment, which has bit 29 set and
// needs its own test. For example 0x80012340 passes, while 0xC0000000 leaves 0x40000000 under the
// mask and is refused.
bool dispatchable(u32 target) { return (target & kSegMask) == 0xA0000000u || (target & 0x60000000u) == 0; }
// True for the first 64 KB: 0xFFFF is inside, 0x10000 is not.
bool in_kernel_window(u32 physical) { return (physical & 0x1FFF0000u) == 0; }
u32 page_of(u32 physical) { return physical >> kPageShift; }
bool modified_text(u32 page) { return (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1; }
bool clean(u32 physical) { return !dirty_ram_is_dirty(physical); }

// Whether a lazy manifest function has exactly this (full) target as its entry.
bool lazy_names_exact(u32 target)
{
    // Entries with different addresses can share a hash chain, so each one is compared by its full
    // address, segment bits included.
    for (int i = overlay_lazy_first_for_entry(target); i >= 0; i = overlay_lazy_manifest_entry(i)->next_same_hash)
        if (overlay_lazy_manifest_entry(i)->func.entry == target)
            return true;
    return false;
}

bool blocked(u32 physical)
{
    for (int i = 0; i < s_block_count; ++i)
        if (s_block[i] == physical)
            return true;
    return false;
}

u32 candidate_pagegen(const Candidate &k) { return ranges_pagegen_sum(k.range_start, k.range_len, k.range_count); }

// Validation of one candidate against live RAM; true when it may run.
bool validate(int c, bool count_revalidation)
{
    Candidate &k = g_cand[c];
    // The generation sum stands in for the contents of the ranges. While it equals the stored sum,
    // the earlier verdict still holds and no bytes are hashed.
    const u32 sum = candidate_pagegen(k);
    if (sum == k.val_gen && k.state == kValid) {
        count(s_stats.pagegen_fast);
        return true;
    }
    if (sum == k.val_gen && k.state == kStale)
        return false;
    count(s_stats.rehashes);
    u32 crc = 0;
    const bool ok = ranges_live_crc(k.range_start, k.range_len, k.range_count, &crc);
    g_last_crc = ok ? crc : 0;
    // Stored for a failure as well as a success, so a stale candidate is not hashed again until
    // one of its pages changes.
    k.val_gen = sum;
    // A matching CRC is not enough: the delay slots must also lie in the hashed ranges, or the
    // candidate could pass with unchecked instructions.
    if (ok && crc == k.crc && ranges_delay_slots_hashed(k.range_start, k.range_len, k.range_count)) {
        if (k.state != kValid) {
            if (count_revalidation)
                count(s_stats.revalidations);
            ++g_valid_count;
            k.state = kValid;
        }
        return true;
    }
    count(s_stats.rehash_misses);
    // Only the step from valid to stale counts as a take-out. A candidate that has never been
    // valid adds nothing to the back-off of its pages.
    if (k.state == kValid) {
        k.state = kStale;
        count(s_stats.invalidations);
        note_taken_out(k);
        if (g_valid_count > 0)
            --g_valid_count;
    }
    count(s_stats.stale_blocks);
    return false;
}

// The exact lookup: the first valid candidate of the target's chain with its segment bits, or -1.
int exact_candidate(u32 physical, u32 segment, bool &stale_met)
{
    for (int c = entry_chain_head(physical); c >= 0; c = g_cand[c].next) {
        if (g_cand[c].segment != segment || g_cand[c].state == kBlacklisted)
            continue;
        if (validate(c, true))
            return c;
        // Tells miss_reason that code for this address exists but no longer matches RAM, which is
        // reported as kAllStale rather than kNoCandidate.
        stale_met = true;
    }
    return -1;
}

// Applies to clean pages between the kernel window and the overlay region floor. A dirty page is
// not held back, whatever its count.
bool backed_off(u32 physical)
{
    return physical > 0xFFFFu && physical < g_overlay_region_floor && physical < kRamLimit &&
           s_take_out[page_of(physical)] > 31 && clean(physical);
}

bool range_candidate_matches(int c, u32 segment, u32 physical)
{
    const Candidate &k = g_cand[c];
    if (k.state == kBlacklisted || k.segment != segment)
        return false;
    bool inside = false;
    u32 lowest = 0xFFFFFFFFu;
    // Subtracting before comparing avoids overflow in start plus length. With start 0x10000 and
    // length 0x40, 0x1003C gives 0x3C and is inside, while 0x10040 gives 0x40 and is outside.
    for (u32 r = 0; r < k.range_count; ++r) {
        inside = inside || (physical >= k.range_start[r] && physical - k.range_start[r] < k.range_len[r]);
        lowest = k.range_start[r] < lowest ? k.range_start[r] : lowest;
    }
    // The entry must be the lowest range start, so a candidate with code below its entry is not
    // found by range. Validation comes last because it may hash RAM and change the candidate's
    // state.
    return inside && lowest == k.entry && !backed_off(physical) && validate(c, false);
}

void consider_range(int c, u32 segment, u32 physical, int &best)
{
    if (!range_candidate_matches(c, segment, physical))
        return;
    // The higher flavour wins and a tie goes to the higher index. The choice does not depend on
    // visiting order, so the index walk and the full scan in overlay_find_by_range agree.
    if (best < 0 || g_cand[c].flavour > g_cand[best].flavour ||
        (g_cand[c].flavour == g_cand[best].flavour && c > best))
        best = c;
}

void note_modtext_load(u32 page)
{
    // The count stops at 255 to stay within its byte. The limit counter rises once, on the load
    // that brings the page exactly to the limit. The caller must have checked that the page lies
    // in RAM.
    if (s_load_count[page] < 255) {
        ++s_load_count[page];
        if (s_load_count[page] == overlay_loader_modtext_load_limit())
            count(s_stats.modtext_limit_hits);
    }
    count(s_stats.modtext_loads);
}

// Direct-mapped by word address. The full target is stored, so a colliding address reads as not
// cached and merely costs a new lookup.
bool miss_cached(u32 target)
{
    const MissEntry &e = s_miss[(target >> 2) & (kMissCacheSize - 1)];
    return e.target == target && e.dirty_gen == g_dirty_ram_code_gen && e.watch_gen == s_watch_gen &&
           e.loader_gen == g_loader_gen;
}

void cache_miss(u32 target)
{
    s_miss[(target >> 2) & (kMissCacheSize - 1)] = {target, g_dirty_ram_code_gen, s_watch_gen, g_loader_gen};
}

// Raising a generation drops all cached misses at once. On wrap-around the cache is wiped, since
// old entries could otherwise match a reused number, and counting restarts at 1 because 0 marks an
// empty entry.
void bump_generation(u32 &gen)
{
    if (gen == 0xFFFFFFFFu) {
        std::memset(s_miss, 0, sizeof s_miss);
        gen = 1;
    } else {
        ++gen;
    }
}

void count_hot(u32 entry)
{
    if (!s_hot_kept)
        return;
    HotSlot &slot = s_hot[((entry >> 2) * 0x9E3779B1u) & (kHotSlots - 1)];
    if (slot.entry != entry || slot.count == 0)
        slot = {entry, 1};
    else
        ++slot.count;
}

int native_call(CPUState *cpu, int c, u32 ring_address, int *reason)
{
    const Candidate &k = g_cand[c];
    const u64 seq = ++s_ring_seq;
    // The first call has sequence 1 and goes to slot 0. Its returned field stays 0 until the
    // function comes back, which marks calls that are still running or were left another way.
    OverlayNativeCall &record = s_ring[(seq - 1) % OVERLAY_NATIVE_RING];
    record = {ring_address, k.crc, u32(s_frame_count), seq, 0};
    // Kept in a local so that a nested call puts its caller's entry back when it finishes.
    const u32 saved_inprogress = s_inprogress;
    if (s_stats.native_calls_total == ~0ull)
        overlay_tier_note_overflow();
    else
        ++s_stats.native_calls_total;
    __atomic_store_n(&s_inprogress, k.entry, __ATOMIC_RELAXED);
    count_hot(k.entry);
    if (s_depth < OVERLAY_NATIVE_STACK_MAX)
        s_stack[s_depth++] = c;
    const bool kernel = in_kernel_window(k.entry);
    count(s_stats.native_dispatches);
    if (kernel)
        count(s_stats.native_dispatches_kernel);

    // The caller's pending cycles must be flushed before its hook is replaced, or the callee would
    // run with the clock behind. Afterwards the callee's own hook is flushed and the caller's put
    // back. The global is tested again after the call because it may have changed meanwhile.
    void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
    const u32 saved_phase = g_exec_phase;
    if (saved_flush != nullptr)
        saved_flush();
    g_overlay_flush_pending_cycles = k.library < kMaxLibraries ? g_library_flush[k.library] : nullptr;
    psx_exec_phase_store(2);
    k.fn(cpu);
    if (g_overlay_flush_pending_cycles != nullptr)
        g_overlay_flush_pending_cycles();
    psx_exec_phase_store(saved_phase);
    g_overlay_flush_pending_cycles = saved_flush;
    // Runs once the caller's hook and phase are back, so interrupt work is not charged to the
    // library that has just returned.
    overlay_post_dispatch_irq_pump(cpu);

    if (s_depth > 0)
        --s_depth;
    record.returned = 1;
    __atomic_store_n(&s_inprogress, saved_inprogress, __ATOMIC_RELAXED);
    // The function reported that it could not start at this address, so the call counts as not run
    // and the caller gets 0. The dispatch counts are taken back; native_calls_total and the ring
    // record stay.
    if (g_native_bad_entry) {
        --s_stats.native_dispatches;
        if (kernel)
            --s_stats.native_dispatches_kernel;
        g_native_bad_entry = 0;
        *reason = kBadEntry;
        return 0;
    }
    return 1;
}

// The shadow gate before a native call: 1 handled by a comparison, 0 refused (reason set), -1 go
// on. A range candidate is never compared itself: inside a comparison or not, the gate refuses it.
int shadow_gate(CPUState *cpu, int c, u32 target, bool exact, int *reason)
{
    // Kernel-window targets are not compared. An exact call made while a comparison is active also
    // goes straight on, so comparisons do not nest.
    if (!shadow_wants(c) || in_kernel_window(target & kPhysMask) || (exact && psx_overlay_shadow_diff_active()))
        return -1;
    // Refusal leaves the target to the caller with kDiffGate as the reason. Exact calls during an
    // exception are refused as well.
    if (!exact || psx_get_in_exception()) {
        count(s_stats.interior_gated);
        *reason = kDiffGate;
        return 0;
    }
    run_shadow_diff(cpu, c, target);
    return 1;
}

// Once a candidate was found: the gates, then the native call.
int run_candidate(CPUState *cpu, int c, u32 target, bool exact, int *reason)
{
    const Candidate &k = g_cand[c];
    if (k.device_touch) {
        *reason = kDeviceTouch;
        return 0;
    }
    // The candidate being replayed for a comparison skips the gates below, including the native
    // switch and the block list. A range entry starts inside the function, so pc is set to the
    // target first.
    if (!exact && c == shadow_replay_candidate()) {
        cpu->pc = target;
        return native_call(cpu, c, target, reason);
    }
    const int gate = shadow_gate(cpu, c, target, exact, reason);
    if (gate >= 0)
        return gate;
    const u32 physical = target & kPhysMask;
    if (!s_native_exec) {
        count(s_stats.would_run);
        *reason = kNativeOff;
        return 0;
    }
    // For an exact call the physical target is the entry itself. A range call may start elsewhere,
    // so blocking either the function's entry or the address inside it keeps it from running.
    if (blocked(k.entry) || (!exact && blocked(physical))) {
        count(s_block_hits);
        count(s_stats.would_run);
        *reason = kNativeOff;
        return 0;
    }
    if (overlay_tier_held()) {
        overlay_tier_note_blocked_dispatch(physical);
        *reason = kNativeOff;
        return 0;
    }
    if (exact)
        return native_call(cpu, c, k.entry, reason);
    cpu->pc = target;
    return native_call(cpu, c, target, reason);
}

bool load_count_below_limit(u32 page) { return s_load_count[page] < overlay_loader_modtext_load_limit(); }

// No candidate: the reason of the miss, caching it when the target is in the lazy window.
int miss_reason(u32 target, bool window, bool stale_met)
{
    // Only misses inside the lazy window are cached, which is why decide consults the cache only
    // for such targets.
    if (window) {
        cache_miss(target);
        return stale_met ? kAllStale : kNoCandidate;
    }
    const u32 physical = target & kPhysMask;
    const u32 page = page_of(physical);
    // Repeats the conditions of the lazy window with the load limit reversed, so kLoadLimit is
    // reported only when the limit alone kept the target out. The page bound comes first because
    // the later terms index per-page arrays.
    const bool limit_reached = page < kPages && !in_kernel_window(physical) && physical < g_overlay_region_floor &&
                               clean(physical) && modified_text(page) && s_take_out[page] < kTakeOutBackedOff &&
                               !load_count_below_limit(page) && g_active && lazy_names_exact(target);
    return limit_reached ? kLoadLimit : kOutsideWindow;
}

int decide(CPUState *cpu, u32 target, int *reason)
{
    const u32 physical = target & kPhysMask;
    const u32 segment = target & kSegMask;
    const bool kernel = in_kernel_window(physical);
    // Tested before any lookup, so a backed-off page costs no hashing. Equality is enough because
    // the count stops at 32.
    if (physical < kRamLimit && !kernel && physical < g_overlay_region_floor &&
        s_take_out[page_of(physical)] == kTakeOutBackedOff && clean(target)) {
        *reason = kBackedOff;
        return 0;
    }
    if (overlay_tier_held()) {
        overlay_tier_note_blocked_dispatch(physical);
        *reason = kNativeOff;
        return 0;
    }
    if (!dispatchable(target)) {
        *reason = kOutsideWindow;
        return 0;
    }
    if (lazy_load_window_contains(target) && miss_cached(target)) {
        *reason = kMissCached;
        return 0;
    }
    bool loaded = false;
    // Runs at most twice: loaded is set before the load is tried, so the second pass can look up
    // what was loaded but cannot load again.
    for (;;) {
        bool stale_met = false;
        const int c = exact_candidate(physical, segment, stale_met);
        if (c >= 0)
            return run_candidate(cpu, c, target, true, reason);
        const bool window = lazy_load_window_contains(target);
        int range = -1;
        if (window && g_psx_cps_mode) {
            range = overlay_find_by_range(segment, physical);
            // A range candidate normally wins over loading. If the manifest names this exact
            // target and the candidate touches a device, it would be refused, so the load gets its
            // chance first.
            if (range >= 0 && !(lazy_names_exact(target) && g_cand[range].device_touch))
                return run_candidate(cpu, range, target, false, reason);
        }
        if (window && !loaded) {
            loaded = true;
            const u64 start = host_span_begin();
            const int ok = try_load_region_impl(segment, physical);
            host_span_end(kSpanRegionLoad, start, physical);
            if (ok) {
                // Only loads for clean, modified text below the region floor count towards the
                // page limit. Kernel and overlay-region loads are not limited here.
                if (!kernel && physical < g_overlay_region_floor && clean(target) && physical < kRamLimit)
                    note_modtext_load(page_of(physical));
                continue;
            }
        }
        if (g_psx_cps_mode) {
            // A range found before the failed load is reused here, so the search is not repeated.
            if (range < 0)
                range = overlay_find_by_range(segment, physical);
            if (range >= 0)
                return run_candidate(cpu, range, target, false, reason);
        }
        *reason = miss_reason(target, window, stale_met);
        return 0;
    }
}

void count_outcome(u32 target, int ran, int reason)
{
    // Anything outside 0x80000000 to 0x9FFFFFFF counts as an alias: 0x80010000 shifted right by 29
    // gives 4, 0xA0010000 gives 5 and 0x00010000 gives 0.
    const bool alias = (target >> 29) != 4;
    if (ran) {
        if (alias)
            count(s_stats.segment_alias_native);
        s_last_reason = -1;
        return;
    }
    u64 *table = in_kernel_window(target & kPhysMask) ? s_stats.misses_kernel : s_stats.misses;
    count(table[reason]);
    if (alias)
        count(s_stats.segment_alias_interp);
    s_last_reason = reason;
}

// The quick entry test ignores the segment, so the chain is walked to confirm it. Candidate state
// is not considered: stale and blacklisted ones count too.
bool exact_entry_of_segment(u32 target)
{
    const u32 physical = target & kPhysMask;
    if (!overlay_exact_entry_test(physical))
        return false;
    for (int c = entry_chain_head(physical); c >= 0; c = g_cand[c].next)
        if (g_cand[c].segment == (target & kSegMask))
            return true;
    return false;
}

// Any non-empty value that does not begin with 0 counts as on, even the word off.
bool env_set_on(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

void seed_native_block()
{
    const char *list = std::getenv("PSX_NATIVE_BLOCK");
    if (list == nullptr || list[0] == '\0')
        return;
    const char *p = list;
    while (*p != '\0') {
        p += std::strspn(p, " \t,");
        if (*p == '\0')
            break;
        char *end = nullptr;
        // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. A token that is not a
        // number leaves end at p and is skipped whole, so "0x80012340, junk 4096" adds two entries
        // and the loop always advances.
        const unsigned long value = std::strtoul(p, &end, 0);
        if (value != 0)
            overlay_loader_native_block_add(u32(value));
        p = end != p ? end : p + std::strcspn(p, " \t,");
    }
    overlay_loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", s_block_count,
                       s_block_count == 1 ? "y" : "ies", list);
}

} // namespace

namespace overlay {

void bump_loader_generation() { bump_generation(g_loader_gen); }

void note_taken_out(const Candidate &k)
{
    // Marks pages already handled, so ranges that share a page raise its count once per take-out.
    u8 seen[kPages / 8] = {};
    bool met = false;
    for (u32 r = 0; r < k.range_count; ++r) {
        const u32 first = k.range_start[r] >> kPageShift;
        // The last page is that of the final byte, not the one after it, and an empty range still
        // covers the page of its start. The 64-bit sum cannot wrap; pages past the end are folded
        // into the last one.
        const u64 last = (u64(k.range_start[r]) + (k.range_len[r] != 0 ? k.range_len[r] - 1 : 0)) >> kPageShift;
        for (u64 p = first; p <= last; ++p) {
            const u32 page = p > kPages - 1 ? kPages - 1 : u32(p);
            if (seen[page / 8] & (1u << (page % 8)))
                continue;
            seen[page / 8] |= u8(1u << (page % 8));
            const u32 address = page << kPageShift;
            if (address < 0x10000u || address >= g_overlay_region_floor || !clean(address) || !modified_text(page))
                continue;
            met = true;
            // The increment is skipped at 32, so the count cannot overflow and each page is
            // reported as backed off once, on the step from 31.
            if (s_take_out[page] < kTakeOutBackedOff && ++s_take_out[page] == kTakeOutBackedOff)
                count(s_stats.modtext_pages_backed_off);
        }
    }
    if (met)
        count(s_stats.modtext_taken_out);
}

void set_perf_diag_from_env() { s_hot_kept = env_set_on("PSX_RUNTIME_PERF_DIAG"); }

void read_dispatch_env()
{
    seed_native_block();
    if (env_set_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = false;
        overlay_loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
}

// Returns the dispatch state to its start values without applying the native switch or block list
// from the environment; read_dispatch_env does that. The load limit and unit deferral are read
// again on next use.
void reset_dispatch()
{
    s_native_exec = true;
    overlay_loader_native_block_clear();
    psx_zero_fill(s_miss, sizeof s_miss);
    s_watch_gen = 1;
    clear_range_cache();
    s_depth = 0;
    __atomic_store_n(&s_inprogress, 0u, __ATOMIC_RELAXED);
    psx_zero_fill(s_ring, sizeof s_ring);
    s_ring_seq = 0;
    std::memset(s_hot, 0, sizeof s_hot);
    std::memset(s_take_out, 0, sizeof s_take_out);
    std::memset(s_load_count, 0, sizeof s_load_count);
    s_load_limit = -1;
    s_unit_defer = -1;
    s_stats = OverlayDispatchStats{};
    s_last_reason = -1;
    clear_probe(0);
    g_call_unit_depth = 0;
    g_overlay_flush_pending_cycles = nullptr;
    g_native_bad_entry = 0;
}

bool native_exec_switch() { return s_native_exec; }
void set_native_exec_switch(bool on) { s_native_exec = on; }
u64 native_calls_total() { return s_stats.native_calls_total; }
u64 native_ring_sequence() { return s_ring_seq; }

// Its initialiser runs clear_probe at start-up, so the probe holds its "nothing yet" values even
// before the first reset.
[[maybe_unused]] const bool s_dispatch_cleared = (clear_probe(0), true);

} // namespace overlay

extern "C" {

int overlay_loader_dispatch(CPUState *cpu, u32 target)
{
    if (!g_active)
        return 0;
    int reason = kNoCandidate;
    const int ran = decide(cpu, target, &reason);
    count_outcome(target, ran, reason);
    return ran;
}

int overlay_loader_call_native(CPUState *cpu, u32 target)
{
    // Targets without a known exact entry are turned away here, before decide, so they do not
    // enter the miss counts.
    if (!g_active || !s_native_exec || !dispatchable(target) ||
        !(exact_entry_of_segment(target) || lazy_names_exact(target)))
        return 0;
    const bool fingerprint = overlay_fp_enabled() != 0;
    OverlayRegsSnapshot before;
    if (fingerprint)
        overlay_regs_snap(&before, cpu);
    // Kept in a local so that the decrement always matches the increment, even if a reset during
    // the call makes the setting be read again.
    const bool defer = overlay_unit_defer_enabled() != 0;
    if (defer)
        ++g_call_unit_depth;
    int reason = kNoCandidate;
    const int ran = decide(cpu, target, &reason);
    if (defer)
        --g_call_unit_depth;
    count_outcome(target, ran, reason);
    if (ran && fingerprint)
        overlay_fp_log(target, &before, cpu, 1);
    return ran;
}

int overlay_unit_defer_enabled(void)
{
    if (s_unit_defer < 0) {
        const char *v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        // Deferral is on unless the value begins with 0, n or N.
        s_unit_defer = !(v != nullptr && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    return s_unit_defer;
}

int overlay_loader_is_candidate(u32 address)
{
    // The mask rejects unaligned addresses and those past 8 MB but ignores the segment bits:
    // 0x80010004 passes, 0x80010002 and 0x80800000 do not.
    if (!g_active || (address & 0x1F800003u) != 0)
        return 0;
    return overlay_exact_entry_test(address);
}

// The address is ignored and out_ok is always 0: the result is simply the CRC computed last, for
// whichever candidate that was.
u32 psx_overlay_resident_crc_at(u32, u8 *out_ok)
{
    if (out_ok != nullptr)
        *out_ok = 0;
    return g_last_crc;
}

void overlay_loader_active_write_check(u32 physical, u32 size)
{
    const u64 lo = physical;
    const u64 hi = u64(physical) + size;
    for (u32 i = 0; i < s_depth; ++i) {
        Candidate &k = g_cand[s_stack[i]];
        if (k.state == kBlacklisted)
            continue;
        bool overlaps = false;
        // Half-open overlap in 64 bits. With a range at 0x20000 of length 0x100, a 4-byte write at
        // 0x200FE overlaps, while one at 0x20100 does not.
        for (u32 r = 0; r < k.range_count && !overlaps; ++r)
            overlaps = lo < u64(k.range_start[r]) + k.range_len[r] && k.range_start[r] < hi;
        if (!overlaps)
            continue;
        if (k.state == kValid && g_valid_count > 0)
            --g_valid_count;
        // The lookups skip blacklisted candidates before validating them, so matching bytes later
        // on do not bring one back. A function on the stack twice is handled once, thanks to the
        // state test above.
        k.state = kBlacklisted;
        count(s_stats.self_mod_blacklisted);
        s_stats.self_mod_address = physical;
        s_stats.self_mod_size = size;
        s_stats.self_mod_pc = g_debug_last_store_pc;
        overlay_loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", k.entry, physical);
    }
}

void overlay_loader_note_code_write(void) { bump_generation(s_watch_gen); }

void overlay_loader_clear_lazy_miss(void)
{
    bump_loader_generation();
    overlay_loader_forget_checked_regions();
}

// Shifts each stored sum by half the 32-bit range, so a sum that matched no longer does and the
// next validation hashes RAM. The state is kept, so an unchanged valid candidate is not counted as
// revalidated.
void overlay_loader_resync_validation_after_restore(void)
{
    for (int c = 0; c < g_cand_count; ++c)
        g_cand[c].val_gen += 0x80000000u;
}

// While the tier is held the switch does not move. A request to turn it on is noted; one to turn
// it off is ignored.
void overlay_loader_set_native_exec(int on)
{
    if (overlay_tier_held()) {
        if (on)
            overlay_tier_note_blocked_flag_change();
        return;
    }
    s_native_exec = on != 0;
}

int overlay_loader_get_native_exec(void) { return s_native_exec; }

// Returns the number of entries, unchanged for a duplicate, or -1 when the list is full. Addresses
// are stored in physical form, so one entry covers every segment alias.
int overlay_loader_native_block_add(u32 address)
{
    const u32 physical = address & kPhysMask;
    if (blocked(physical))
        return s_block_count;
    if (s_block_count >= OVERLAY_NATIVE_BLOCK_MAX)
        return -1;
    s_block[s_block_count++] = physical;
    return s_block_count;
}

void overlay_loader_native_block_clear(void)
{
    s_block_count = 0;
    s_block_hits = 0;
}

// Returns the full count even when out is null or n is smaller, so a caller can ask for the size
// first.
int overlay_loader_native_block_list(u32 *out, int n)
{
    for (int i = 0; out != nullptr && i < n && i < s_block_count; ++i)
        out[i] = s_block[i];
    return s_block_count;
}

u64 overlay_loader_native_block_hits(void) { return s_block_hits; }

u32 overlay_loader_native_inprogress(void) { return __atomic_load_n(&s_inprogress, __ATOMIC_RELAXED); }
u32 overlay_loader_get_inprogress(void) { return s_inprogress; }

void overlay_loader_native_nesting(u32 *depth, u32 *entry)
{
    if (depth != nullptr)
        *depth = s_depth;
    if (entry != nullptr)
        *entry = s_inprogress;
}

// Sets the depth but not the stack contents, so it should be given values read earlier through
// overlay_loader_native_nesting. A depth above the maximum is ignored, though the entry is still
// stored.
void overlay_loader_set_native_nesting(u32 depth, u32 entry)
{
    if (depth <= OVERLAY_NATIVE_STACK_MAX)
        s_depth = depth;
    __atomic_store_n(&s_inprogress, entry, __ATOMIC_RELAXED);
}

u32 overlay_loader_call_unit_depth(void) { return u32(g_call_unit_depth); }

int overlay_loader_inprogress_covers(u32 pc)
{
    if (s_depth == 0)
        return 0;
    // Only the innermost running function is considered, and the address must be in the same
    // segment.
    const Candidate &k = g_cand[s_stack[s_depth - 1]];
    const u32 physical = pc & kPhysMask;
    if ((pc & kSegMask) != k.segment)
        return 0;
    for (u32 r = 0; r < k.range_count; ++r)
        if (physical >= k.range_start[r] && physical - k.range_start[r] < k.range_len[r])
            return 1;
    return 0;
}

u32 overlay_loader_modtext_load_limit(void)
{
    if (s_load_limit < 0) {
        const char *v = std::getenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
        const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
        // Values outside 1 to 255 fall back to 8, as does text that is not a number; 255 is the
        // highest value the per-page byte can count to.
        s_load_limit = n >= 1 && n <= 255 ? int(n) : int(kDefaultLoadLimit);
    }
    return u32(s_load_limit);
}

int lazy_load_window_contains(u32 target)
{
    const u32 physical = target & kPhysMask;
    // Kernel, overlay-region and dirty addresses are always in the window. Clean text below the
    // floor must pass the stricter tests that follow.
    if (in_kernel_window(physical) || physical >= g_overlay_region_floor || !clean(target))
        return 1;
    // Must precede the page lookups, which index arrays sized for RAM.
    if (physical >= kRamLimit)
        return 0;
    const u32 page = page_of(physical);
    return modified_text(page) && s_take_out[page] <= 31 && load_count_below_limit(page) && g_active &&
           lazy_names_exact(target);
}

int overlay_find_by_range(u32 segment, u32 physical)
{
    physical &= kPhysMask;
    if (!g_active || physical > 0x7FFFFFu)
        return -1;
    segment &= kSegMask;
    const u32 key = segment | physical;
    RangeCacheEntry &cached = s_range_cache[(key * 0x9E3779B1u) & (kRangeCacheSize - 1)];
    const int cached_cand = cached.cand_above - 1;
    // A cached candidate is checked again because RAM can change without the range generation
    // moving. A stored result of none is not reused: the search is repeated, since a stale
    // candidate may have become valid.
    if (cached.gen == g_range_gen && cached.key == key && cached_cand >= 0 &&
        range_candidate_matches(cached_cand, segment, physical))
        return cached_cand;
    int best = -1;
    // An overflowed index may lack some ranges, so every candidate is scanned instead.
    if (range_index_overflowed()) {
        for (int c = 0; c < g_cand_count; ++c)
            consider_range(c, segment, physical, best);
    } else {
        int next = -1;
        for (int link = first_range_link(physical); link >= 0; link = next)
            consider_range(range_link(link, &next), segment, physical, best);
    }
    cached = {key, g_range_gen, best + 1};
    return best;
}

// Reading clears the counts, so each call reports the hottest entry since the one before. Both
// results are 0 when hot counting is off.
void overlay_loader_take_hot_native(u32 *entry, u64 *count_out)
{
    u32 best_entry = 0;
    u64 best = 0;
    for (HotSlot &slot : s_hot) {
        if (slot.count > best) {
            best = slot.count;
            best_entry = slot.entry;
        }
        slot.count = 0;
    }
    if (entry != nullptr)
        *entry = s_hot_kept ? best_entry : 0;
    if (count_out != nullptr)
        *count_out = s_hot_kept ? best : 0;
}

void overlay_loader_cps_probe_set(u32 address) { clear_probe(address); }
void overlay_loader_cps_probe_get(OverlayCpsProbe *out)
{
    if (out != nullptr)
        *out = s_probe;
}

void overlay_loader_shadow_escape_fixup(u64 epoch)
{
    // Flushes the cycles still pending before dropping the hook, so they are not lost when
    // native_call does not get to its own flush.
    if (g_overlay_flush_pending_cycles != nullptr)
        g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    shadow_escape_cleanup(false, epoch);
}

void overlay_loader_shadow_scheduler_escape_fixup(void)
{
    if (g_overlay_flush_pending_cycles != nullptr)
        g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    shadow_escape_cleanup(true, 0);
}

void overlay_loader_dispatch_stats(OverlayDispatchStats *out)
{
    if (out == nullptr)
        return;
    *out = s_stats;
    // These two live outside s_stats and are filled in at the moment of the copy.
    out->valid_candidates = g_valid_count;
    out->last_crc = g_last_crc;
}

int overlay_loader_last_miss_reason(void) { return s_last_reason; }

void overlay_loader_native_ring_at(u32 index, OverlayNativeCall *out)
{
    // The index wraps around the ring. The newest record is at native_ring_sequence() minus 1,
    // once a call has been made.
    if (out != nullptr)
        *out = s_ring[index % OVERLAY_NATIVE_RING];
}

// Gives the number of candidates currently valid, so it falls when one goes stale or is
// blacklisted.
u32 overlay_loader_registered_count(void) { return g_valid_count; }

int overlay_loader_candidate_state(int index)
{
    return index >= 0 && index < g_cand_count ? g_cand[index].state : -1;
}

} // extern "C"
