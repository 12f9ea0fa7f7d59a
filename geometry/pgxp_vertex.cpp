// PGXP's answers to the renderers: for a GP0 vertex word read from guest memory, the precise 16.16
// position and depth to draw it at, or the integer position when nothing precise can be trusted;
// and the depth and projection records of a word.
#include <cstring>

#include "geometry/gte_precision.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/precision_lookup.h"

namespace {

constexpr u32 kUnknownAddress = 0xFFFFFFFFu;

// What a lookup may draw a vertex at, before the checks against the integer position.
struct Candidate {
    s32 x, y;
    u16 z;
    bool rounded_x, rounded_y, unclamped;
    int result; // 2 from the word shadow, 1 from the geometry-correction table
};

bool both_halves(const PGXPValue &v) { return (v.flags & 3u) == 3u; }

// Counters move only for the lookup that draws; the probe decides without them.
struct Tally {
    PgxpStats *stats;
    void add(u64 PgxpStats::*counter) const
    {
        if (stats) ++(stats->*counter);
    }
};

const PGXPValue *shadow_with_precise_half(u32 address)
{
    if (!pgxp_enabled() || address == kUnknownAddress) return nullptr;
    const PGXPValue *entry = pgxp_word_entry(address);
    if (!entry || !pgxp_valid(*entry) || !(entry->flags & 3u)) return nullptr;
    return entry;
}

bool shadow_candidate(u32 address, u32 word, const Tally &tally, Candidate *c)
{
    const PGXPValue *entry = shadow_with_precise_half(address);
    if (!entry) return false;
    if (static_cast<u32>(entry->value) != word || !both_halves(*entry)) {
        tally.add(&PgxpStats::value_mismatch);
        return false;
    }
    *c = Candidate{entry->x,
                   entry->y,
                   static_cast<u16>((entry->flags & PGXP_FLAG_Z) ? entry->z : 0),
                   (entry->flags & PGXP_FLAG_X_ROUNDED) != 0,
                   (entry->flags & PGXP_FLAG_Y_ROUNDED) != 0,
                   (entry->flags & PGXP_FLAG_UNCLAMPED) != 0,
                   2};
    return true;
}

bool table_candidate(u32 word, bool counted, Candidate *c)
{
    if (!pgxp_position_fallback()) return false;
    s32 x = 0, y = 0;
    const int hit = counted ? gte_geometry_correction_lookup(word, &x, &y)
                            : gte_geometry_correction_lookup_probe(word, &x, &y);
    if (!hit) return false;
    *c = Candidate{x, y, 0, false, false, false, 1};
    return true;
}

s32 sign_extend_11(u32 half16) { return static_cast<s32>(half16 << 21) >> 21; }

// The GPU draws a half that left the 11-bit range at its wrapped value: the candidate belongs to
// the 16-bit value, so it moves by the wrap and keeps its sub-pixel offset.
s32 follow_wrap(s32 candidate, s32 drawn, u32 half16)
{
    const s32 whole = static_cast<s16>(half16);
    if (drawn != sign_extend_11(half16) || drawn == whole) return candidate;
    return static_cast<s32>(static_cast<u32>(candidate) + (static_cast<u32>(drawn - whole) << 16));
}

bool halves_match(const Candidate &c, u32 word, s32 x, s32 y)
{
    if (pgxp_preserve_projection() && c.unclamped) return true;
    const u32 lo = word & 0xFFFFu, hi = word >> 16;
    return pgxp_half_matches(c.x, x, c.rounded_x, pgxp_unsat11_word_half(x, lo)) &&
           pgxp_half_matches(c.y, y, c.rounded_y, pgxp_unsat11_word_half(y, hi));
}

bool within_tolerance(const Candidate &c, s32 x, s32 y)
{
    return pgxp_half_within_tolerance(c.x, x, c.rounded_x) && pgxp_half_within_tolerance(c.y, y, c.rounded_y);
}

struct Answer {
    s32 x16, y16;
    u16 z;
    int result;
};

Answer integers(s32 x, s32 y, u16 z) { return {x * 65536, y * 65536, z, 0}; }

// The steps of the precise-vertex decision in their order; a null tally decides without counting.
Answer decide(u32 address, u32 word, s32 x, s32 y, const Tally &tally)
{
    tally.add(&PgxpStats::lookups);
    Candidate c{};
    if (!shadow_candidate(address, word, tally, &c) && !table_candidate(word, tally.stats != nullptr, &c)) {
        tally.add(&PgxpStats::native);
        return integers(x, y, 0);
    }
    c.x = follow_wrap(c.x, x, word & 0xFFFFu);
    c.y = follow_wrap(c.y, y, word >> 16);
    if (!halves_match(c, word, x, y)) {
        tally.add(&PgxpStats::trunc_reject);
        tally.add(&PgxpStats::native);
        return integers(x, y, 0);
    }
    if (!within_tolerance(c, x, y)) {
        tally.add(&PgxpStats::tolerance_reject);
        tally.add(&PgxpStats::native);
        if (c.result == 2 && c.z != 0) {
            tally.add(&PgxpStats::depth_only);
            return integers(x, y, c.z);
        }
        return integers(x, y, 0);
    }
    tally.add(c.result == 2 ? &PgxpStats::dataflow_hit : &PgxpStats::fallback_hit);
    if (c.z != 0) tally.add(&PgxpStats::w_valid);
    return {c.x, c.y, c.z, c.result};
}

bool projection_record(const PGXPValue &e, u32 word)
{
    constexpr u16 kNeeded = PGXP_FLAG_X | PGXP_FLAG_Y | PGXP_FLAG_PROJECTION;
    return pgxp_valid(e) && static_cast<u32>(e.value) == word && (e.flags & kNeeded) == kNeeded;
}

} // namespace

int pgxp_get_precise_vertex(u32 address, u32 word, s32 x, s32 y, s32 *x16, s32 *y16, u16 *z)
{
    const Answer a = decide(address, word, x, y, Tally{pgxp_stats_counters()});
    if (x16) *x16 = a.x16;
    if (y16) *y16 = a.y16;
    if (z) *z = a.z;
    return a.result;
}

int pgxp_probe_precise_vertex(u32 address, u32 word, s32 x, s32 y)
{
    return decide(address, word, x, y, Tally{nullptr}).result;
}

int pgxp_load_precise_word(u32 address, u32 word, s32 *x16, s32 *y16, u16 *z)
{
    if (!pgxp_enabled()) return 0;
    PgxpStats *stats = pgxp_stats_counters();
    ++stats->word_lookups;
    const PGXPValue *entry = pgxp_word_entry(address);
    if (!entry || !pgxp_valid(*entry)) {
        ++stats->word_untracked;
        pgxp_word_miss_record(address, word, entry, 1);
        return 0;
    }
    if (static_cast<u32>(entry->value) != word) {
        ++stats->word_mismatch;
        pgxp_word_miss_record(address, word, entry, 2);
        return 0;
    }
    if (!both_halves(*entry)) {
        ++stats->word_partial;
        pgxp_word_miss_record(address, word, entry, 3);
        return 0;
    }
    const u16 depth = (entry->flags & PGXP_FLAG_Z) ? entry->z : 0;
    if (x16) *x16 = entry->x;
    if (y16) *y16 = entry->y;
    if (z) *z = depth;
    if (depth == 0) {
        ++stats->word_no_z;
        pgxp_word_miss_record(address, word, entry, 4);
        return 0;
    }
    ++stats->word_hit;
    return 1;
}

float pgxp_get_unclamped_depth(u32 address, u32 word)
{
    if (!pgxp_active() || !pgxp_preserve_projection()) return 0.0f;
    const PGXPValue *entry = pgxp_word_entry(address);
    constexpr u16 kUnclampedDepth = PGXP_FLAG_Z | PGXP_FLAG_UNCLAMPED;
    if (!entry || !pgxp_valid(*entry) || static_cast<u32>(entry->value) != word ||
        (entry->flags & kUnclampedDepth) != kUnclampedDepth)
        return 0.0f;
    return entry->proj[2];
}

int pgxp_load_projection(u32 address, u32 word, float rec[4])
{
    const PGXPValue *entry = pgxp_word_entry(address);
    if (!entry || !pgxp_enabled() || !pgxp_projection_tracking() || !projection_record(*entry, word)) return 0;
    if (rec) std::memcpy(rec, entry->proj, sizeof entry->proj);
    return 1;
}
