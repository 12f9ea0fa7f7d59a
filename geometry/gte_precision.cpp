// The GTE's precision bookkeeping: speculative scopes, the replay sandbox, nested checkpoints, the
// precision timeline and the geometry-correction cache. Precise values must stay consistent with
// guest time even when code runs twice or is rolled back, so every precise record carries the
// geometry generation it was taken in, and invalidating all of them is one increment.
#include "geometry/gte_precision.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry/gte_extensions.h"
#include "geometry/gte_precision_internal.h"
#include "geometry/gte_projection.h"
#include "geometry/pgxp.h"

namespace Quillfern::GTE {
namespace {

// One entry per screen position of the GTE's 11-bit range, addressed directly.
constexpr u32 kScreenSide = 2048;
// Moves -1024..1023 to 0..2047, so the index stays within the table without a further bounds
// check.
constexpr s32 kScreenBias = 1024;
constexpr u32 kCacheEntries = kScreenSide * kScreenSide;
// One bit per cache entry, 512 KiB in all.
constexpr size_t kBitmapBytes = kCacheEntries / 8;
constexpr u32 kUndoLogFirst = 16384;
// Starts above 0 so that the zeroed entries of a fresh or cleared cache, whose generation is 0, do
// not pass as current.
constexpr u32 kFirstGeneration = 1;
constexpr u32 kLastGeneration = 0xFFFFFFFFu;

struct CacheEntry {
    s32 x, y;  // the precise screen position that produced the entry's screen position, 16.16
    u32 generation;
    u32 ambiguous;  // 1: two different precise positions gave this screen position
};
static_assert(sizeof(CacheEntry) == 16, "an entry is four words");

// Holds a raw pointer into the cache. The cache is freed only in gte_precision_test_reset, which
// frees the log with it.
struct UndoRecord {
    CacheEntry *entry;
    CacheEntry old;
};

// What the outermost checkpoint recorded, and the undo log of the entries changed since.
struct Checkpoint {
    u32 depth = 0;
    // The cache as it was at the outermost begin. If correction allocates one later, the pointers
    // differ and the first change makes the checkpoint lossy.
    const CacheEntry *cache = nullptr;
    u32 generation = 0;
    u32 speculative_depth = 0;
    bool speculative_invalidated = false;
    bool lossy = false;  // a change went unlogged: the rollback cannot restore the old generation
    u8 *bitmap = nullptr;  // entries already logged in this checkpoint
    UndoRecord *log = nullptr;
    u32 log_count = 0;
    u32 log_capacity = 0;
};

// Each counted lookup ends in exactly one of the other three counters. Lookups refused for a
// scope, a disabled cache or an out-of-range position are not counted at all.
struct CorrectionCounters {
    u32 lookups = 0;
    u32 hits = 0;
    u32 unrecorded = 0;
    u32 ambiguous = 0;
};

struct PrecisionState {
    u32 speculative_depth = 0;
    bool speculative_invalidated = false;  // the timeline was invalidated inside the scope
    bool sandbox = false;
    u32 saved_caller_ra = 0;
    u32 generation = kFirstGeneration;
    bool correction = false;
    CacheEntry *cache = nullptr;
    CorrectionCounters counters;
    Checkpoint checkpoint;
    u32 failing_allocations = 0;
};

PrecisionState g_precision;

s32 screen_x(u32 sxy) { return static_cast<s16>(sxy); }
s32 screen_y(u32 sxy) { return static_cast<s16>(sxy >> 16); }
// Wider than the recording range by the two edge values, so a lookup there is accepted but counts
// as unrecorded.
bool in_lookup_range(s32 v) { return v >= -1024 && v <= 1023; }
// Saturated positions (-1024, 1023) stand for many precise ones, so they are never recorded.
bool in_record_range(s32 v) { return v >= -1023 && v <= 1022; }
// Row by row: (-1024, -1024) is entry 0, (0, 0) is 1024 * 2048 + 1024 = 2098176 and (1023, 1023)
// is the last, 4194303.
u32 cache_index(s32 sx, s32 sy) {
    return static_cast<u32>(sy + kScreenBias) * kScreenSide + static_cast<u32>(sx + kScreenBias);
}

// Older entries keep their generation, so only the 32-bit wrap has to clear the cache: an entry
// of an old generation would otherwise become current again.
void start_generation() {
    PrecisionState &p = g_precision;
    // Done before the branch so that the NCLIP records are dropped on the wrap path as well.
    gte_nclip_precise_invalidate();
    if (p.generation != kLastGeneration) {
        ++p.generation;
        return;
    }
    if (p.cache) std::memset(p.cache, 0, size_t{kCacheEntries} * sizeof(CacheEntry));
    p.generation = kFirstGeneration;
}

// Grows from nothing to 16384 records and then doubles. When realloc fails the old block stays
// valid, so the records already logged can still be undone.
bool grow_undo_log() {
    Checkpoint &cp = g_precision.checkpoint;
    const u32 capacity = cp.log_capacity == 0 ? kUndoLogFirst : cp.log_capacity * 2;
    if (g_precision.failing_allocations & GTE_PRECISION_TEST_ALLOC_UNDO_LOG) return false;
    void *grown = std::realloc(cp.log, size_t{capacity} * sizeof(UndoRecord));
    if (!grown) return false;
    cp.log = static_cast<UndoRecord *>(grown);
    cp.log_capacity = capacity;
    return true;
}

// Before an entry changes inside a checkpoint: its first change is logged. Once the checkpoint is
// lossy its rollback starts a new generation, which makes every entry stale, so logging stops.
void checkpoint_note(CacheEntry &entry) {
    PrecisionState &p = g_precision;
    Checkpoint &cp = p.checkpoint;
    if (cp.lossy) return;
    if (cp.cache != p.cache || !cp.bitmap) {
        cp.lossy = true;
        return;
    }
    const u32 index = static_cast<u32>(&entry - p.cache);
    // Entry 10 is bit 2 of byte 1, mask 4.
    u8 &byte = cp.bitmap[index >> 3];
    const u8 mask = static_cast<u8>(1u << (index & 7));
    if (byte & mask) return;
    // Room is secured before the bit is set, so a set bit always has a record in the log behind
    // it.
    if (cp.log_count == cp.log_capacity && !grow_undo_log()) {
        cp.lossy = true;
        return;
    }
    byte |= mask;
    // Copies the entry by value, so the caller must not have changed it yet.
    cp.log[cp.log_count++] = UndoRecord{&entry, entry};
}

void undo_checkpoint_log() {
    Checkpoint &cp = g_precision.checkpoint;
    for (u32 i = cp.log_count; i-- > 0;) {
        const UndoRecord &record = cp.log[i];
        *record.entry = record.old;
        const u32 index = static_cast<u32>(record.entry - g_precision.cache);
        // Clearing just the logged bits leaves the bitmap all zero for the next checkpoint without
        // wiping the whole 512 KiB.
        cp.bitmap[index >> 3] &= static_cast<u8>(~(1u << (index & 7)));
    }
    cp.log_count = 0;
}

void roll_back_outermost() {
    PrecisionState &p = g_precision;
    Checkpoint &cp = p.checkpoint;
    // Must come before the generation is put back. If generation 5 moved on to 6 inside the
    // checkpoint, entries rewritten under 6 first get their old contents back; returning to 5 then
    // makes the earlier entries current again.
    undo_checkpoint_log();
    p.speculative_depth = cp.speculative_depth;
    p.speculative_invalidated = cp.speculative_invalidated;
    // A current generation below the saved one means the counter wrapped and the cache was
    // cleared, so the old number can no longer be restored.
    if (!cp.lossy && cp.cache == p.cache && p.generation >= cp.generation) {
        p.generation = cp.generation;
        return;
    }
    // gte_precision_checkpoint_begin does not reset this flag, so it has to be cleared here or the
    // next checkpoint would log nothing.
    cp.lossy = false;
    start_generation();
}

// Answers only from an entry of the current generation that a single precise position produced. On
// a miss the outputs stay unwritten.
int correction_lookup(u32 sxy, s32 *x16, s32 *y16, bool count) {
    PrecisionState &p = g_precision;
    if (p.speculative_depth != 0 || !p.correction || !p.cache) return 0;
    const s32 sx = screen_x(sxy), sy = screen_y(sxy);
    if (!in_lookup_range(sx) || !in_lookup_range(sy)) return 0;
    CorrectionCounters &c = p.counters;
    if (count) ++c.lookups;
    const CacheEntry &entry = p.cache[cache_index(sx, sy)];
    if (entry.generation != p.generation) {
        if (count) ++c.unrecorded;
        return 0;
    }
    if (entry.ambiguous) {
        if (count) ++c.ambiguous;
        return 0;
    }
    if (x16) *x16 = entry.x;
    if (y16) *y16 = entry.y;
    if (count) ++c.hits;
    return 1;
}

int empty_dump(char *text, size_t size) {
    if (text && size != 0) text[0] = '\0';
    return 0;
}

}  // namespace

void *gte_precision_calloc(u32 kind, size_t count, size_t size) {
    if (g_precision.failing_allocations & kind) return nullptr;
    return std::calloc(count, size);
}

u32 gte_geometry_generation() { return g_precision.generation; }

bool gte_precision_speculative_active() { return g_precision.speculative_depth != 0; }

void gte_geometry_correction_record(s64 x, s64 y, u32 sxy) {
    PrecisionState &p = g_precision;
    // Replayed or speculative work may run again or be discarded, so it must not leave positions
    // behind.
    if (!p.correction || !p.cache || p.sandbox || p.speculative_depth != 0) return;
    const s32 sx = screen_x(sxy), sy = screen_y(sxy);
    if (!in_record_range(sx) || !in_record_range(sy) || !pgxp_position_fallback()) return;
    CacheEntry &entry = p.cache[cache_index(sx, sy)];
    // Has to precede both writes below, because the undo log needs the entry's old contents.
    if (p.checkpoint.depth != 0) checkpoint_note(entry);
    // Inside the recordable range the 16.16 position fits 32 bits.
    const s32 px = static_cast<s32>(x), py = static_cast<s32>(y);
    // The first position of this generation replaces whatever an older one left, its ambiguous
    // mark included.
    if (entry.generation != p.generation) {
        entry = CacheEntry{px, py, p.generation, 0};
        return;
    }
    // The mark holds for the rest of the generation. With x 1.0 (0x10000) and then 1.5 (0x18000),
    // both on screen x 1, the entry keeps 1.0 but lookups refuse it from then on, even if 1.0
    // comes again.
    if (entry.x != px || entry.y != py) entry.ambiguous = 1;
}

}  // namespace Quillfern::GTE

using namespace Quillfern::GTE;

extern "C" {

int gte_precision_speculative_begin(void) {
    PrecisionState &p = g_precision;
    // Only the outermost begin clears the flag; a nested one must keep an invalidation that is
    // already waiting.
    if (p.speculative_depth++ == 0) p.speculative_invalidated = false;
    return pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
    PrecisionState &p = g_precision;
    // Checked before PGXP is told, so that its suppression is ended once for each begin and not
    // more often.
    if (p.speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--p.speculative_depth != 0 || !p.speculative_invalidated) return;
    // The depth is already 0 here. Waiting until now is enough, because lookups and recording are
    // refused for as long as the scope is open.
    start_generation();
    p.speculative_invalidated = false;
}

void gte_precision_timeline_invalidate(void) {
    // PGXP is invalidated at once even inside a scope; only the new generation is put off.
    pgxp_invalidate_all();
    if (g_precision.speculative_depth != 0) {
        g_precision.speculative_invalidated = true;
        return;
    }
    start_generation();
}

void gte_precision_checkpoint_begin(void) {
    pgxp_checkpoint_begin();
    PrecisionState &p = g_precision;
    Checkpoint &cp = p.checkpoint;
    // Nested begins only raise the depth. The state saved below belongs to the outermost one,
    // which is the one that rolls back.
    if (cp.depth++ != 0) return;
    // The bitmap is allocated once and kept for later checkpoints. If that fails it stays null,
    // and the first cache change makes the checkpoint lossy.
    if (p.cache && !cp.bitmap)
        cp.bitmap = static_cast<u8 *>(gte_precision_calloc(GTE_PRECISION_TEST_ALLOC_BITMAP, kBitmapBytes, 1));
    cp.cache = p.cache;
    cp.generation = p.generation;
    cp.speculative_depth = p.speculative_depth;
    cp.speculative_invalidated = p.speculative_invalidated;
    cp.log_count = 0;
}

void gte_precision_checkpoint_rollback(void) {
    Checkpoint &cp = g_precision.checkpoint;
    // An inner rollback only lowers the depth; the cache changes made inside it stay until the
    // outermost rollback.
    if (cp.depth != 0 && --cp.depth == 0) roll_back_outermost();
    pgxp_checkpoint_rollback();
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(u32 address, u32 reg) {
    // Registers 12 to 15 are SXY0, SXY1, SXY2 and SXYP; stores of other registers are not passed
    // on to PGXP.
    if (reg < 12 || reg > 15 || g_precision.sandbox) return;
    pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(u32 address, u32 word, s32 *x16, s32 *y16, u16 *z) {
    if (g_precision.speculative_depth != 0) return 0;
    return pgxp_load_precise_word(address, word, x16, y16, z);
}

void gte_precision_invalidate_word(u32) {}

// The sandbox does not nest. A caller that gets 0 must not call the end function, which would
// close the sandbox of the outer caller.
int gte_replay_side_effects_begin(void) {
    PrecisionState &p = g_precision;
    if (p.sandbox) return 0;
    p.sandbox = true;
    p.saved_caller_ra = gte_get_caller_return_address();
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end(void) {
    PrecisionState &p = g_precision;
    if (!p.sandbox) return;
    pgxp_suppress_end();
    p.sandbox = false;
    gte_set_caller_return_address(p.saved_caller_ra);
}

int gte_replay_sandbox_active(void) { return g_precision.sandbox ? 1 : 0; }

void gte_geometry_correction_set(int on) {
    PrecisionState &p = g_precision;
    p.correction = on != 0;
    p.counters = CorrectionCounters{};
    // Turning correction off keeps the cache, so turning it on again needs no new allocation.
    if (p.correction && !p.cache) {
        p.cache = static_cast<CacheEntry *>(
            gte_precision_calloc(GTE_PRECISION_TEST_ALLOC_CACHE, kCacheEntries, sizeof(CacheEntry)));
        if (!p.cache) {
            p.correction = false;
            std::fputs("quillfern: geometry correction stays off: its 64 MiB cache could not be allocated\n", stderr);
        }
    }
    // Positions recorded before the switch become stale here, so a kept cache cannot answer with
    // them after correction was off for a while.
    start_generation();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return g_precision.correction ? 1 : 0; }

u32 gte_geometry_correction_hits(void) { return g_precision.counters.hits; }

void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *unrecorded_misses, u32 *ambiguous_misses) {
    const CorrectionCounters &c = g_precision.counters;
    if (lookups) *lookups = c.lookups;
    if (hits) *hits = c.hits;
    if (unrecorded_misses) *unrecorded_misses = c.unrecorded;
    if (ambiguous_misses) *ambiguous_misses = c.ambiguous;
}

int gte_geometry_correction_lookup(u32 sxy, s32 *x16, s32 *y16) { return correction_lookup(sxy, x16, y16, true); }

int gte_geometry_correction_lookup_probe(u32 sxy, s32 *x16, s32 *y16) {
    return correction_lookup(sxy, x16, y16, false);
}

u64 gte_rtp_ring_total(void) { return 0; }
u64 gte_latch_total(void) { return 0; }
u64 gte_intpl_ring_total(void) { return 0; }
int gte_rtp_ring_dump_json(char *text, size_t size, int) { return empty_dump(text, size); }
int gte_latch_dump_json(char *text, size_t size, int) { return empty_dump(text, size); }
int gte_intpl_ring_dump_json(char *text, size_t size, int) { return empty_dump(text, size); }
int gte_fstat_dump_json(char *text, size_t size, int) { return empty_dump(text, size); }

// The blocks are freed before the state is overwritten, since the assignment drops the only
// pointers to them. An open checkpoint or sandbox is simply forgotten, without a rollback or a
// matching call to PGXP.
void gte_precision_test_reset(void) {
    PrecisionState &p = g_precision;
    std::free(p.cache);
    std::free(p.checkpoint.bitmap);
    std::free(p.checkpoint.log);
    p = PrecisionState{};
    gte_fg_source_reset();
}

void gte_precision_test_fail_allocations(u32 mask) { g_precision.failing_allocations = mask; }
u32 gte_precision_test_generation(void) { return g_precision.generation; }
// Lets a test reach the wrap directly: after 0xFFFFFFFF is set, the next new generation clears the
// cache and restarts at 1. Setting the number alone does not invalidate the NCLIP records.
void gte_precision_test_set_generation(u32 generation) { g_precision.generation = generation; }
// 0 until the first entry is logged, then 16384, 32768 and so on; the log keeps its size between
// checkpoints.
u32 gte_precision_test_undo_log_capacity(void) { return g_precision.checkpoint.log_capacity; }
int gte_precision_test_checkpoint_lossy(void) { return g_precision.checkpoint.lossy ? 1 : 0; }

}  // extern "C"
