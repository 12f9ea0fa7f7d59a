// The overlay loader's read-outs: counter getters and the JSON dumps the debug server, the crash
// report and the host's performance report read. Each dump writes its head, then records while
// the room left is at least the dump's margin (and the record fits whole), then its closing text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "exec/overlay_cache_index.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_loader_state.h"
#include "exec/overlay_loading.h"
#include "exec/overlay_shadow.h"

using namespace overlay;

namespace {

// Only reported to callers here, as the take_out_limit output of overlay_loader_get_modified_text.
constexpr u32 kTakeOutLimit = 32;
// The margins are the room, in bytes, that must be left before a record is tried. They decide when
// a dump stops early, not whether a record fits, because record() measures that itself. With a
// margin of 320 and a buffer of 1000, no record is started once 681 characters are used, as only
// 319 bytes remain.
constexpr int kMarginCandidates = 160;
constexpr int kMarginCandidatesAt = 180;
constexpr int kMarginLazy = 320;
constexpr int kMarginNativeRing = 140;
constexpr int kMarginShadow = 200;

// Indexed by register number, so the order must match the register order of the arrays in
// OverlayShadowDetail.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The formats use %llu, which needs exactly unsigned long long, while a 64-bit type may be
// unsigned long on some platforms. The cast keeps the format checks on put() and record()
// satisfied everywhere.
unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

// A bounded text. The head and the closing text are cut at the end of the buffer when they do not
// fit; a record is written whole or not at all, and only while the closing text still fits after
// it, so that a dump stays valid JSON whatever its margin.
struct Json {
    // The buffer belongs to the caller, and close must outlive the object since only the pointer
    // is kept. The order of the first three fields matters because the dumps fill them by
    // aggregate initialisation. len counts characters without the terminating NUL, so it never
    // passes size - 1.
    char *out;
    int size;
    const char *close;
    int len = 0;
    bool full = false;

    // The attribute numbers count the implicit this as argument 1, which makes fmt argument 2 and
    // the first value argument 3.
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, fmt);
        append(fmt, args);
        va_end(args);
    }
    // One record while the room left is at least margin; false once the dump is full.
    bool record(int margin, const char *fmt, ...) __attribute__((format(printf, 3, 4)))
    {
        // full stays set, so once one record is refused no shorter one can slip in after it and
        // leave a gap in the list.
        if (full || size - len < margin) {
            full = true;
            return false;
        }
        const int before = len;
        va_list args;
        va_start(args, fmt);
        // Strictly greater leaves a byte for the NUL. With size 100 and the closing text "]}", a
        // record ending at len 97 is kept because 3 > 2, and the closing text then takes the last
        // two characters. One ending at 98 is taken back.
        const bool whole = append(fmt, args) && size - len > int(std::strlen(close));
        va_end(args);
        if (!whole) {
            // Part of the record, or all of it, may already be in the buffer. Restoring len and
            // the NUL removes it together with its leading comma, so the closing text follows the
            // last whole record.
            len = before;
            out[len] = '\0';
            full = true;
        }
        return whole;
    }
    int finish()
    {
        // After whole records this always fits, since record() kept the room for it. The result is
        // the text length without the NUL.
        put("%s", close);
        return len;
    }

private:
    bool append(const char *fmt, va_list args)
    {
        // Only the NUL's byte is left, so nothing more can be added. This also makes every later
        // put() do nothing after a cut.
        if (len >= size - 1)
            return false;
        const int n = std::vsnprintf(out + len, size_t(size - len), fmt, args);
        if (n < 0)
            return false;
        // vsnprintf returns the length the full text would have had, not what it wrote. With size
        // 10 and len 4, a text of 5 fits and gives len 9, while a text of 6 is cut to 5
        // characters, and len becomes 9 with false returned.
        const bool whole = n < size - len;
        len = whole ? len + n : size - 1;
        return whole;
    }
};

// Lets callers pass null for values they do not want. T is deduced from both arguments and must
// agree, which is why call sites write 0u, u64(0) or u32(...) instead of plain constants and ints.
template <typename T> void set(T *out, T value)
{
    if (out != nullptr)
        *out = value;
}

// Each call takes a new snapshot. A getter with several outputs calls it once, so that its numbers
// come from the same reading.
OverlayDispatchStats stats()
{
    OverlayDispatchStats s;
    overlay_loader_dispatch_stats(&s);
    return s;
}

// Adds the misses inside the kernel window to those outside it, over all reasons.
u64 all_misses(const OverlayDispatchStats &s)
{
    u64 total = 0;
    for (int r = 0; r < OVERLAY_MISS_REASONS; ++r)
        total += s.misses[r] + s.misses_kernel[r];
    return total;
}

// The live CRC of a set of ranges and whether it equals crc; 0 and false when a range is outside RAM.
u32 live_crc(const u32 *starts, const u32 *lengths, u32 count, u32 crc, int *match)
{
    u32 live = 0;
    // match needs ok as well as equal values. Otherwise a range outside RAM, which reports 0,
    // would seem to match a recorded CRC of 0.
    const bool ok = ranges_live_crc(starts, lengths, count, &live);
    *match = ok && live == crc;
    return ok ? live : 0;
}

// The parts of a candidate's dump that are worked out from the current state at dump time, as
// opposed to those stored in the candidate.
struct CandidateView {
    u32 live;
    int match;
    u32 gen;
};

CandidateView view(const Candidate &k)
{
    CandidateView v{};
    v.live = live_crc(k.range_start, k.range_len, k.range_count, k.crc, &v.match);
    // Printed as "gen" beside the stored val_gen, so that a reader can compare the two.
    v.gen = ranges_pagegen_sum(k.range_start, k.range_len, k.range_count);
    return v;
}

// physical must already be masked with kPhysMask, as only the range starts are masked here.
bool func_contains(const ManFunc &f, u32 physical)
{
    for (u32 r = 0; r < f.range_count; ++r) {
        const u32 start = f.range_start[r] & kPhysMask;
        // Subtracting avoids forming start + length, which could wrap. The first test keeps the
        // subtraction from going below zero. For a start of 0x100000 and length 0x20, 0x10001C
        // gives 0x1C and is inside, while 0x100020 gives 0x20 and is outside. An empty range
        // contains nothing.
        if (physical >= start && physical - start < f.range_len[r])
            return true;
    }
    return false;
}

// The result points into path, so it lives only as long as path does. A path without a slash comes
// back whole.
const char *base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// li must be a valid entry index, as the entry is used without a null check. The library may be
// absent from the cache index, in which case its region, counts and loaded flag print as 0 and its
// file name as empty.
bool put_lazy(Json &j, int li, u32 physical, bool first)
{
    const LazyManifestEntry *e = overlay_lazy_manifest_entry(li);
    const CacheIndexEntry *lib = overlay_cache_index_entry(e->cache_index);
    u32 starts[MAN_MAX_RANGES];
    // Manifest starts carry segment bits, so the CRC is taken over a masked copy and the entry
    // itself stays unchanged.
    for (u32 r = 0; r < e->func.range_count && r < MAN_MAX_RANGES; ++r)
        starts[r] = e->func.range_start[r] & kPhysMask;
    int match = 0;
    const u32 live = live_crc(starts, e->func.range_len, e->func.range_count, e->func.crc, &match);
    return j.record(kMarginLazy, "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
          "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
          first ? "" : ",", li, e->cache_index, lib != nullptr ? lib->region : 0u, e->func.entry,
          lib != nullptr ? base_name(lib->path) : "", lib != nullptr ? lib->function_count : 0,
          lib != nullptr ? lib->indexed_count : 0, lib != nullptr ? overlay_loader_is_loaded_path(lib->path) : 0,
          e->func.crc, live, match, func_contains(e->func, physical));
}

bool put_record(Json &j, const OverlayShadowRecord &r, bool first)
{
    return j.record(kMarginShadow, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
          "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
          "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
          "\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
          "\"trace_actual\":\"0x%08X\"}",
          first ? "" : ",", ull(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi, r.lo,
          static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp, ull(r.cycle_native), ull(r.cycle_interp),
          r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual);
}

// The dumps return 0 and write nothing when this fails. Past it, size is at least 1, which Json
// relies on to place the NUL.
bool usable(const char *out, int size) { return out != nullptr && size > 0; }

} // namespace

extern "C" {

long g_overlay_image_warm_loaded = 0;
long g_overlay_image_warm_pending = 0;

// misses covers both the kernel window and the rest. libraries and libraries_admitted carry the
// same count, and reserved is always 0.
void overlay_loader_get_counters(u32 *libraries, u32 *invalidations, u32 *reserved, u64 *native_dispatches,
                                 u64 *misses, u64 *stale_blocks, u32 *self_mod_pc, u32 *self_mod_address,
                                 u32 *self_mod_size, u32 *libraries_admitted, u32 *revalidations)
{
    const OverlayDispatchStats s = stats();
    set(libraries, u32(g_library_count));
    set(invalidations, s.invalidations);
    set(reserved, 0u);
    set(native_dispatches, s.native_dispatches);
    set(misses, all_misses(s));
    set(stale_blocks, s.stale_blocks);
    set(self_mod_pc, s.self_mod_pc);
    set(self_mod_address, s.self_mod_address);
    set(self_mod_size, s.self_mod_size);
    set(libraries_admitted, u32(g_library_count));
    set(revalidations, s.revalidations);
}

void overlay_loader_get_reload_debug(u32 *valid, u32 *self_mod_blacklisted, u32 *candidates, u32 *libraries,
                                     u32 *last_crc, u32 *rehashes, u32 *rehash_misses, u32 *last_crc_again)
{
    const OverlayDispatchStats s = stats();
    set(valid, g_valid_count);
    set(self_mod_blacklisted, s.self_mod_blacklisted);
    set(candidates, u32(g_cand_count));
    set(libraries, u32(g_library_count));
    set(last_crc, g_last_crc);
    set(rehashes, s.rehashes);
    set(rehash_misses, s.rehash_misses);
    set(last_crc_again, g_last_crc);
}

// The outputs are constant zeros, not measured times.
void overlay_loader_get_load_timing(u64 *a, u64 *b, u64 *c)
{
    set(a, u64(0));
    set(b, u64(0));
    set(c, u64(0));
}

void overlay_loader_get_kernel_window_dispatch(u64 *native_dispatches, u64 *misses)
{
    const OverlayDispatchStats s = stats();
    // These misses are also part of the total from overlay_loader_get_counters, so the two must
    // not be added. With 5 misses outside the window and 2 inside, that getter reports 7 and this
    // one 2.
    u64 total = 0;
    for (u64 n : s.misses_kernel)
        total += n;
    set(native_dispatches, s.native_dispatches_kernel);
    set(misses, total);
}

// No length is passed, so each non-null buffer must have room for the complete per-reason array.
void overlay_loader_get_miss_reasons(u64 *outside, u64 *inside)
{
    const OverlayDispatchStats s = stats();
    if (outside != nullptr)
        std::memcpy(outside, s.misses, sizeof s.misses);
    if (inside != nullptr)
        std::memcpy(inside, s.misses_kernel, sizeof s.misses_kernel);
}

void overlay_loader_get_modified_text(u64 *loads, u64 *taken_out, u32 *pages_backed_off, u32 *take_out_limit)
{
    const OverlayDispatchStats s = stats();
    set(loads, s.modtext_loads);
    set(taken_out, s.modtext_taken_out);
    set(pages_backed_off, s.modtext_pages_backed_off);
    set(take_out_limit, kTakeOutLimit);
}

void overlay_loader_get_modified_text_loads(u64 *load_time, u32 *limit_hits, u32 *load_limit)
{
    const OverlayDispatchStats s = stats();
    set(load_time, u64(0));
    set(limit_hits, s.modtext_limit_hits);
    set(load_limit, overlay_loader_modtext_load_limit());
}

void overlay_loader_get_rehash_counts(u32 *rehashes, u32 *rehash_misses)
{
    const OverlayDispatchStats s = stats();
    set(rehashes, s.rehashes);
    set(rehash_misses, s.rehash_misses);
}

u64 overlay_loader_gen_fastpath(void) { return stats().pagegen_fast; }
u32 overlay_loader_range_link_count(void) { return range_link_count(); }
int overlay_loader_range_index_overflow(void) { return range_index_overflowed(); }
int overlay_loader_lazy_manifest_count(void) { return overlay_lazy_manifest_count(); }
int overlay_loader_lazy_manifest_overflow(void) { return overlay_lazy_manifest_overflow(); }
u64 overlay_loader_segment_alias_interp(void) { return stats().segment_alias_interp; }
u64 overlay_loader_segment_native(void) { return stats().segment_alias_native; }

// captured_entry is 0 when no divergence detail has been captured.
void overlay_loader_get_shadow_summary(u64 *comparisons, u64 *divergences, u32 *captured_entry)
{
    OverlayShadowCounters c;
    overlay_shadow_counters(&c);
    OverlayShadowDetail d;
    overlay_shadow_detail(&d);
    set(comparisons, c.comparisons);
    set(divergences, c.divergences);
    set(captured_entry, d.captured ? d.addr : 0u);
}

void overlay_loader_get_status(int *active, u32 *valid, int *checked_count, char *cache_dir, int cache_dir_size,
                               char *game_id, int game_id_size, u32 *regions, int n, int *region_count,
                               u32 *last_crc, int *last_file_found)
{
    const int checked = overlay_loader_checked_region_count();
    set(active, overlay_loader_active());
    set(valid, g_valid_count);
    set(checked_count, checked);
    if (cache_dir != nullptr && cache_dir_size > 0)
        std::snprintf(cache_dir, size_t(cache_dir_size), "%s", overlay_loader_cache_dir());
    if (game_id != nullptr && game_id_size > 0)
        std::snprintf(game_id, size_t(game_id_size), "%s", overlay_loader_game_id());
    // Writes at most n regions, but region_count receives the full number. With n 4 and 6 checked
    // regions, 4 are written and 6 is reported, so a caller must limit its own loop to n.
    for (int i = 0; regions != nullptr && i < n && i < checked; ++i)
        regions[i] = overlay_loader_checked_region(i);
    set(region_count, checked);
    set(last_crc, g_last_crc);
    set(last_file_found, overlay_loader_last_file_found());
}

int overlay_loader_dump_candidates(char *out, int size)
{
    if (!usable(out, size))
        return 0;
    Json j{out, size, "]"};
    j.put("[");
    for (int c = 0; c < g_cand_count; ++c) {
        const Candidate &k = g_cand[c];
        const CandidateView v = view(k);
        // The comma can depend on c == 0 because no candidate is skipped and the loop ends at the
        // first refused record.
        if (!j.record(kMarginCandidates,
                      "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                      "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                      c == 0 ? "" : ",", k.entry, k.state, int(k.range_count), k.crc, v.live, v.match, k.val_gen,
                      v.gen, int(k.library), k.diff_passes))
            break;
    }
    return j.finish();
}

int overlay_loader_dump_candidates_at(u32 address, char *out, int size)
{
    if (!usable(out, size))
        return 0;
    Json j{out, size, "]"};
    j.put("[");
    bool first = true;
    // The lookup uses the physical address, so one query serves every segment alias, and each
    // record prints its own segment to tell them apart. A negative index ends the chain.
    for (int c = entry_chain_head(address & kPhysMask); c >= 0; c = g_cand[c].next) {
        const Candidate &k = g_cand[c];
        const CandidateView v = view(k);
        if (!j.record(kMarginCandidatesAt,
                      "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,"
                      "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,"
                      "\"diff_passes\":%u,\"device_touch\":%d}",
                      first ? "" : ",", c, k.entry, k.segment, k.state, int(k.range_count), k.crc, v.live, v.match,
                      k.val_gen, v.gen, int(k.library), k.diff_passes, k.device_touch))
            break;
        first = false;
    }
    return j.finish();
}

int overlay_loader_dump_lazy_at(u32 address, char *out, int size)
{
    if (!usable(out, size))
        return 0;
    const u32 physical = address & kPhysMask;
    Json j{out, size, "]}"};
    j.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", recovered_region_start(physical));
    bool first = true;
    for (int li = overlay_lazy_first_for_entry(address); li >= 0; li = overlay_lazy_manifest_entry(li)->next_same_hash) {
        // The chain links entries with the same hash, which may have different addresses, so each
        // one is compared. Because entries can be skipped, the comma follows first and not the
        // position in the chain.
        if ((overlay_lazy_manifest_entry(li)->func.entry & kPhysMask) != physical)
            continue;
        if (!put_lazy(j, li, physical, first))
            break;
        first = false;
    }
    return j.finish();
}

int overlay_loader_dump_native_ring(char *out, int size)
{
    if (!usable(out, size))
        return 0;
    const OverlayDispatchStats s = stats();
    Json j{out, size, "]}"};
    j.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          overlay_loader_get_native_exec(), ull(s.native_calls_total), ull(s.would_run),
          overlay_loader_native_inprogress());
    const u64 seq = native_ring_sequence();
    // Before the ring has filled, only seq slots hold calls. With seq 0 the loop does not run, so
    // seq - 1 below never wraps.
    const u64 kept = seq < OVERLAY_NATIVE_RING ? seq : OVERLAY_NATIVE_RING;
    for (u64 i = 0; i < kept; ++i) {
        OverlayNativeCall r;
        // Walks from the newest call to the oldest. If the ring had 8 slots and seq were 10, the
        // slots read would be 1, 0, 7, 6 and so on down to 2.
        overlay_loader_native_ring_at(u32((seq - 1 - i) % OVERLAY_NATIVE_RING), &r);
        if (!j.record(kMarginNativeRing, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                      i == 0 ? "" : ",", r.address, r.crc, r.frame, ull(r.sequence), int(r.returned)))
            break;
    }
    return j.finish();
}

int overlay_loader_dump_shadow(char *out, int size)
{
    if (!usable(out, size))
        return 0;
    OverlayShadowCounters c;
    overlay_shadow_counters(&c);
    const OverlayDispatchStats s = stats();
    Json j{out, size, "]}"};
    j.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          int(shadow_diff_mode()), ull(c.comparisons), ull(c.divergences), ull(c.skipped), ull(s.interior_gated),
          psx_overlay_shadow_diff_active(), overlay_loader_get_native_exec(), c.escapes, c.escapes_native);
    OverlayShadowRecord r;
    // The list ends when overlay_shadow_record_at returns 0, or earlier when the buffer is full.
    for (int i = 0; overlay_shadow_record_at(i, &r); ++i)
        if (!put_record(j, r, i == 0))
            break;
    return j.finish();
}

int overlay_loader_dump_shadow_detail(char *out, int size)
{
    if (!usable(out, size))
        return 0;
    OverlayShadowDetail d;
    overlay_shadow_detail(&d);
    // The closing text is empty because the last put() below closes the object itself. This dump
    // uses put() throughout, so a short buffer cuts it anywhere. With all 32 registers differing
    // it needs a little over 2200 bytes.
    Json j{out, size, ""};
    j.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", d.captured, d.addr);
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        // Only registers on which the two runs disagree are listed, so an empty list means the
        // general registers agreed.
        if (d.native[r] == d.interp[r])
            continue;
        j.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kRegNames[r], d.native[r], d.interp[r]);
        first = false;
    }
    // Slots 32 and 33 follow the general registers and hold hi and lo, which are printed even when
    // equal.
    j.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          d.native[32], d.interp[32], d.native[33], d.interp[33]);
    return j.finish();
}

} // extern "C"
