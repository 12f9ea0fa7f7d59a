// What the GTE keeps around every NCLIP so that culling code can later ask for the precise winding
// of the triangle: the geometry-correction override of MAC0, the record of the last and the
// previous NCLIP (precise sign, whether a vertex was saturated horizontally, whether a zero result
// may be taken as a front face), the render-pose check, the queries on those records, and their
// statistics per guest function and per call site.
#include <cstring>

#include "core/debug_words.h"
#include "core/frame_count.h"
#include "geometry/gte.h"
#include "geometry/gte_extensions.h"
#include "geometry/gte_hooks.h"
#include "geometry/gte_precision.h"
#include "geometry/pgxp.h"
#include "geometry/ws_config.h"

namespace {

using Quillfern::GTE::GTEState;

// The sign and generation mean something only while precise_valid is set: start_record clears the
// flags but leaves both fields at their old values.
struct NclipRecord {
    // MAC0 after the geometry-correction override and before the render-pose check. The queries
    // compare their own value with it to tell whether they ask about this NCLIP.
    s32 native;
    s8 sign;
    bool precise_valid;
    bool saturated; // horizontally saturated
    bool zero_safe;
    u32 generation;
};

constexpr u32 kTableSlots = GTE_NCLIP_STATS_SLOTS;

// Open addressing with key 0 as the empty mark, so writers pass 1 in place of a key of 0. Entries
// are not removed one by one, which keeps probe chains unbroken.
struct StatsTable {
    GteNclipStat slots[kTableSlots];
    u64 dropped;
};

struct NclipState {
    bool exact_enabled = true;
    NclipRecord last{}, previous{};
    u64 hits = 0, fallbacks = 0, disagreements = 0;
    StatsTable functions{}, sites{};
};

NclipState g_nclip;

constexpr s32 kSxMax = 0x3FF, kSxMin = -0x400;

s8 sign_of(s64 v) { return static_cast<s8>(v > 0 ? 1 : v < 0 ? -1 : 0); }
// A NaN fails both comparisons and gives 0, which render_pose_check treats as no verdict.
s8 sign_of(double v) { return static_cast<s8>(v > 0 ? 1 : v < 0 ? -1 : 0); }

// A speculative scope or the replay sandbox: nothing is decided from or recorded for precise
// values there.
bool scoped() { return Quillfern::GTE::gte_precision_speculative_active() || gte_replay_sandbox_active(); }

bool generation_current(const NclipRecord &r) { return r.generation == Quillfern::GTE::gte_geometry_generation(); }

s32 sx_of(u32 word) { return static_cast<s16>(word & 0xFFFFu); }
s32 sy_of(u32 word) { return static_cast<s16>(word >> 16); }

// ---- statistics tables ----

GteNclipStat *table_slot(StatsTable &t, u32 key)
{
    // The top byte of the multiplicative hash is the first slot: key 1 gives 0x9E, slot 158. This
    // first index is used without the modulo, so the table must have at least 256 slots.
    u32 index = (key * 0x9E3779B1u) >> 24;
    for (u32 probe = 0; probe < kTableSlots; ++probe, index = (index + 1) % kTableSlots) {
        GteNclipStat &s = t.slots[index];
        if (s.key == key || s.key == 0) {
            s.key = key;
            return &s;
        }
    }
    // All slots hold other keys: the event is counted as dropped and existing entries keep their
    // places.
    ++t.dropped;
    return nullptr;
}

// One event of a table: count + 1, the second and third counters as the writer says, the frame.
void table_note(StatsTable &t, u32 key, bool second, bool third)
{
    GteNclipStat *s = table_slot(t, key);
    if (!s) return;
    ++s->count;
    if (second) ++s->second;
    if (third) ++s->third;
    s->frame = static_cast<u32>(s_frame_count);
}

// Copies the used slots in table order, which is hash order and not sorted by count, and answers
// how many were written, at most n.
int table_copy(const StatsTable &t, GteNclipStat *out, int n)
{
    if (!out || n <= 0) return 0;
    int copied = 0;
    for (u32 i = 0; i < kTableSlots && copied < n; ++i)
        if (t.slots[i].key != 0) out[copied++] = t.slots[i];
    return copied;
}

// ---- the steps of NCLIP ----

// Geometry correction: a precise winding of the other sign replaces MAC0 when culling is on.
s32 override_with_precise(const GTEState &s, s32 mac0)
{
    if (!gte_geometry_correction_enabled() || scoped() || hook_psx_overlay_shadow_diff_active()) return mac0;
    const u32 sxy[3] = {s.SXY[0], s.SXY[1], s.SXY[2]};
    s64 v = 0;
    // A precise zero has no winding to offer, so the integer result stays. An integer zero with a
    // non-zero precise value counts as a different sign and goes on.
    if (!pgxp_gte_nclip_precise(sxy, &v) || v == 0 || sign_of(v) == sign_of(static_cast<s64>(mac0))) return mac0;
    const int culling = pgxp_culling() ? 1 : 0;
    pgxp_note_nclip(1, culling);
    if (!culling) return mac0;
    // Negating in unsigned arithmetic keeps the most negative s64 defined; its magnitude is 2^63.
    const u64 magnitude = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
    // Drops 32 fraction bits, rounding half up: a magnitude of 0x180000000 (1.5) becomes 2. A tiny
    // value would round to 0 and lose its sign, hence the minimum of 1, and 2^63 would become
    // 0x80000000, hence the upper clamp.
    u64 m = (magnitude + 0x80000000u) >> 32;
    if (m < 1) m = 1;
    if (m > 0x7FFFFFFFu) m = 0x7FFFFFFFu;
    return v < 0 ? -static_cast<s32>(m) : static_cast<s32>(m);
}

// Shifts the last record into the previous one and opens a new one without a precise verdict. It
// must run before precise_step, which may return early and then leaves the record in just this
// state.
void start_record(s32 mac0)
{
    NclipRecord &last = g_nclip.last;
    g_nclip.previous = last;
    g_nclip.previous.zero_safe = false;
    // An NCLIP inside a scope also takes the verdict from the record it pushes back, so the
    // previous-sign query cannot answer from it afterwards.
    if (scoped()) g_nclip.previous.precise_valid = false;
    last.native = mac0;
    last.precise_valid = last.saturated = last.zero_safe = false;
}

// Clamping instead of truncating keeps the sign, the one thing record_precise takes from the area.
s64 saturate64(__int128 v)
{
    constexpr __int128 kHigh = 0x7FFFFFFFFFFFFFFF, kLow = -kHigh - 1;
    return static_cast<s64>(v > kHigh ? kHigh : v < kLow ? kLow : v);
}

struct VertexVerdict {
    bool consistent, exact, saturated, inside;
};

// One vertex of the FIFO against its precise position: consistent when the precise values agree
// with the integers, or SX was saturated in the precise direction (horizontally saturated).
VertexVerdict judge_vertex(u32 word, u32 depth, s32 x, s32 y, u32 h)
{
    const s32 sx = sx_of(word), sy = sy_of(word);
    // The arithmetic shift rounds towards minus infinity: -0.5 (-0x8000) becomes -1, not 0.
    const s32 px = x >> 16;
    const bool depth_ok = depth != 0 && (Quillfern::GTE::gte_fov_scale_active() && h == 0 ? true : depth >= h / 2);
    const bool exact = sx == px;
    // The limits are 1024.0 and -1024.0 in 16.16. SX 1023 with a precise x of 1280.0 is saturated,
    // while 1023.5 still has the integer part 1023 and is exact.
    const bool saturated = !exact && ((sx == kSxMax && x > 0x3FFFFFF) || (sx == kSxMin && x < -0x4000000));
    VertexVerdict v{};
    // SY gets no such allowance: a vertex clamped vertically to another integer is inconsistent
    // and keeps the whole triangle from being marked saturated.
    v.consistent = sy == (y >> 16) && px >= -4095 && px <= 4095 && depth_ok && (exact || saturated);
    v.exact = exact;
    v.saturated = saturated;
    // Stricter than the depth test above: with h 5 and depth 2, 2 >= 5 / 2 holds but 5 < 4 does
    // not. The screen limits leave out -1024 and 1023, where a clamped coordinate looks like a
    // real one.
    v.inside = sx >= -1023 && sx <= 1022 && sy >= -1023 && sy <= 1022 && static_cast<u64>(h) < 2ull * depth;
    return v;
}

bool any_edge_coordinate(const GTEState &s)
{
    for (int i = 0; i < 3; ++i) {
        const s32 sx = sx_of(s.SXY[i]), sy = sy_of(s.SXY[i]);
        if (sx == kSxMin || sx == kSxMax || sy == kSxMin || sy == kSxMax) return true;
    }
    return false;
}

void record_precise(const GTEState &s, s32 mac0, const s32 x[3], const s32 y[3])
{
    NclipRecord &last = g_nclip.last;
    ++g_nclip.hits;
    // Differences of two s32 need 33 bits, so a product can pass 64 bits. In whole pixels, (0,0),
    // (1,0), (0,1) give 1 * 1 - 0 * 0 = 1, the same positive sign as the integer NCLIP.
    const __int128 d = static_cast<__int128>(static_cast<s64>(y[2]) - y[0]) * (static_cast<s64>(x[1]) - x[0]) -
                       static_cast<__int128>(static_cast<s64>(y[1]) - y[0]) * (static_cast<s64>(x[2]) - x[0]);
    const s64 area = saturate64(d);
    last.sign = sign_of(area);
    last.precise_valid = true;
    last.generation = Quillfern::GTE::gte_geometry_generation();

    const u32 h = Quillfern::GTE::gte_scaled_h(s.H);
    bool all_consistent = true, all_exact = true, all_inside = true, any_saturated = false;
    for (int i = 0; i < 3; ++i) {
        // The depth FIFO has four entries and the screen FIFO three, so vertex i pairs with SZ[i +
        // 1].
        const VertexVerdict v = judge_vertex(s.SXY[i], s.SZ[i + 1], x[i], y[i], h);
        all_consistent = all_consistent && v.consistent;
        all_exact = all_exact && v.consistent && v.exact;
        all_inside = all_inside && v.inside;
        any_saturated = any_saturated || v.saturated;
    }
    last.saturated = all_consistent && any_saturated;
    last.zero_safe = all_exact && all_inside && !any_saturated && mac0 == 0;
    // A zero MAC0 against a non-zero precise area counts as a disagreement; a precise area of zero
    // does not.
    const bool disagree = (area > 0 && mac0 <= 0) || (area < 0 && mac0 >= 0);
    if (disagree) ++g_nclip.disagreements;
    const u32 function = g_debug_last_store_pc != 0 ? g_debug_last_store_pc : 1;
    table_note(g_nclip.functions, function, disagree, any_edge_coordinate(s));
}

// All three vertices need a precise position before anything is recorded. One miss counts a single
// fallback and leaves precise_valid cleared by start_record.
void precise_step(const GTEState &s, s32 mac0)
{
    if (!gpu_ws_precise_nclip_enabled() || scoped()) return;
    s32 x[3], y[3];
    for (u32 i = 0; i < 3; ++i) {
        if (!pgxp_get_gte_sxy_checked(i, s.SXY[i], 1, &x[i], &y[i])) {
            ++g_nclip.fallbacks;
            return;
        }
    }
    record_precise(s, mac0, x, y);
}

// A render pass that draws projectively decides the winding from the projection records.
s32 render_pose_check(const GTEState &s, s32 mac0)
{
    if (!Quillfern::GTE::gte_projection_view().pose.projection_enabled || !gpu_render_projective_enabled())
        return mac0;
    double m[3][3];
    for (u32 i = 0; i < 3; ++i) {
        float rec[4];
        if (!pgxp_get_gte_projection(i, s.SXY[i], rec)) return mac0;
        m[i][0] = rec[0];
        m[i][1] = rec[1];
        m[i][2] = rec[2];
    }
    // The determinant of the three records gives the winding by its sign. Only that sign, 1 or -1,
    // is returned when it contradicts MAC0; the magnitude is not carried over.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    const s8 sign = sign_of(det);
    if (sign == 0 || sign == sign_of(static_cast<s64>(mac0))) return mac0;
    return sign;
}

} // namespace

namespace Quillfern::GTE {

void gte_nclip_zero_safe_clear() { g_nclip.last.zero_safe = false; }

// Called whenever a new geometry generation starts. The previous record's zero_safe needs no
// clearing, since start_record already drops it on the way there.
void gte_nclip_precise_invalidate()
{
    g_nclip.last.precise_valid = false;
    g_nclip.last.zero_safe = false;
    g_nclip.previous.precise_valid = false;
}

// The order matters: the record must hold the corrected MAC0, and the precise step fills in the
// record just opened. The render-pose result is returned to the caller but not stored in the
// record.
s32 gte_nclip_precise_mac0(const GTEState *state, s32 mac0)
{
    const GTEState &s = *state;
    mac0 = override_with_precise(s, mac0);
    start_record(mac0);
    precise_step(s, mac0);
    return render_pose_check(s, mac0);
}

} // namespace Quillfern::GTE

// ---- queries ----

void gte_nclip_exact_set_enabled(int on) { g_nclip.exact_enabled = on != 0; }
int gte_nclip_exact_enabled(void) { return g_nclip.exact_enabled ? 1 : 0; }

// Falls back to the sign of the native value when the last record does not match. With native 0
// and a recorded sign of 1 it answers 1, and the site's second counter goes up; its third counts
// the fallbacks.
s32 gte_nclip_exact_sign(s32 native, u32 site)
{
    const NclipRecord &last = g_nclip.last;
    s32 answer = sign_of(static_cast<s64>(native));
    const bool available = g_nclip.exact_enabled && last.precise_valid && native == last.native;
    if (available) answer = last.sign;
    if (!scoped())
        table_note(g_nclip.sites, site != 0 ? site : 1, available && answer != sign_of(static_cast<s64>(native)),
                   !available);
    return answer;
}

static int wide_sign(const NclipRecord &r, s32 native, s32 *sign)
{
    // On refusal the output is left untouched, so callers must look at the return value before
    // reading it.
    if (!r.precise_valid || !r.saturated || native != r.native || !generation_current(r) || scoped()) return 0;
    if (sign) *sign = r.sign;
    return 1;
}

int gte_nclip_native_wide_sign(s32 native, s32 *sign) { return wide_sign(g_nclip.last, native, sign); }
int gte_nclip_native_wide_previous_sign(s32 native, s32 *sign) { return wide_sign(g_nclip.previous, native, sign); }

int gte_nclip_zero_positive(s32 native, u32 site)
{
    const NclipRecord &last = g_nclip.last;
    // These cases return before the statistics, so a site's count covers only zero results asked
    // about while exact mode is on.
    if (native != 0 || last.native != 0 || !g_nclip.exact_enabled) return 0;
    bool zero_safe =
        gpu_ws_precise_nclip_enabled() && last.precise_valid && last.zero_safe && generation_current(last);
    if (zero_safe && scoped()) return 0;
    // Unlike the scoped return above, this refusal is still counted, in the site's third counter.
    if (zero_safe && hook_psx_overlay_shadow_diff_active()) zero_safe = false;
    const int answer = zero_safe && last.sign > 0 ? 1 : 0;
    if (!scoped()) table_note(g_nclip.sites, site != 0 ? site : 1, zero_safe && answer == 1, !zero_safe);
    return answer;
}

void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements)
{
    if (hits) *hits = g_nclip.hits;
    if (fallbacks) *fallbacks = g_nclip.fallbacks;
    if (disagreements) *disagreements = g_nclip.disagreements;
}

int gte_nclip_func_stats(GteNclipStat *out, int n) { return table_copy(g_nclip.functions, out, n); }
int gte_nclip_site_stats(GteNclipStat *out, int n) { return table_copy(g_nclip.sites, out, n); }

// Clears both tables with their dropped counts. The hit, fallback and disagreement totals keep
// running until gte_nclip_test_reset.
void gte_nclip_stats_reset(void)
{
    g_nclip.functions = StatsTable{};
    g_nclip.sites = StatsTable{};
}

void gte_nclip_stats_dropped(u64 *functions, u64 *sites)
{
    if (functions) *functions = g_nclip.functions.dropped;
    if (sites) *sites = g_nclip.sites.dropped;
}

// Also turns exact mode back on, its default.
void gte_nclip_test_reset(void) { g_nclip = NclipState{}; }
