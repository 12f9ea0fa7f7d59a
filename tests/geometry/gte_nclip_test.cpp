// The GTE's precise NCLIP: the record of the last and previous NCLIP (precise sign, horizontal
// saturation, zero-safe verdict), the exact-sign, native-wide and front-facing-zero queries, the
// geometry-correction override, the render-pose check and the statistics tables. Each NCLIP runs
// through gte_execute on a register file whose screen FIFO is written with gte_write_data and whose
// precise shadows are then seeded in PGXP. The overlay shadow comparison is answered by a link wrap
// (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "geometry/gte.h"
#include "geometry/gte_precision.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/ws_config.h"
#include "gte_test_support.h"
#include "host/host_frame.h"

namespace {
// What the wrapped query answers: 1 stands for a running shadow comparison. reset_everything()
// puts it back to 0.
int s_shadow_diff = 0;
}

// It needs C linkage and a place outside the unnamed namespace so that the linker can bind the
// wrapped symbol to it.
extern "C" int __wrap_psx_overlay_shadow_diff_active(void) { return s_shadow_diff; }

namespace {

using namespace gte_test;

// 1.0 in 16.16 fixed point, that is one pixel.
constexpr s32 kOne = 65536;
// The site address handed to the queries; it comes back as the key of the per-site statistics.
constexpr u32 kSite = 0x80045670u;

// The integers and the precise position are set apart so that a test can make them disagree, as
// with SX 0x3FF for a precise x of 1500.0.
struct Vertex {
    s32 sx, sy; // the FIFO's integers
    s32 x, y;   // precise 16.16
};

// A vertex whose precise position has no fraction and equals its integers.
Vertex exact(s32 sx, s32 sy) { return {sx, sy, sx * kOne, sy * kOne}; }

// The FIFO holds the three vertices (depth 100 each, H = 100) with their precise shadows; NCLIP
// then runs. Answers MAC0.
s32 nclip(CPUState &cpu, const Vertex (&v)[3], u32 depth = 100, u32 h = 100)
{
    // H counts here although NCLIP's own formula doesn't use it: the record compares a saturated
    // vertex's depth with H / 2.
    ctrl(cpu, {{C_H, h}});
    for (u32 i = 0; i < 3; ++i) {
        gte_write_data(&cpu, D_SXY0 + i, xy(v[i].sx, v[i].sy));
        // The depth FIFO has four entries, and the three vertices use the last three, SZ1 to SZ3.
        gte_write_data(&cpu, D_SZ0 + 1 + i, depth);
    }
    // The seed repeats the packed word and the depth that were written to the registers, so the
    // shadow describes the same vertex as the FIFO.
    for (u32 i = 0; i < 3; ++i)
        pgxp_test_seed_gte_sxy(i, static_cast<s32>(xy(v[i].sx, v[i].sy)), v[i].x, v[i].y, static_cast<s32>(depth), 1);
    gte_execute(&cpu, command(Quillfern::GTE::GTE_OP_NCLIP, false));
    return mac(cpu, 0);
}

GteNclipStat only_site_stat()
{
    // Fails the test unless the site table holds exactly one entry, so callers have to use a
    // single site key since the last statistics reset.
    GteNclipStat stats[4] = {};
    EXPECT_EQ(gte_nclip_site_stats(stats, 4), 1);
    return stats[0];
}

void reset_everything()
{
    // The state below is global to the process, so the fixture runs this both before and after
    // each test; a test may leave switches and scopes changed when an assertion ends it early.
    gpu_render_projective_end();
    psx_mod_set_render_projective(0);
    GteRenderPose none{};
    gte_render_pose_set(&none);
    g_psx_render_pass_active = 0;
    gte_precision_test_reset();
    gte_projection_reset();
    pgxp_test_reset();
    gte_nclip_test_reset();
    gpu_ws_config_reset();
    s_shadow_diff = 0;
    g_debug_last_store_pc = 0;
    s_frame_count = 0;
}

class PreciseNclip : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset has to come first, since it would undo the switches set after it. The
        // assertion then confirms that these settings are enough to enable precise NCLIP; without
        // it, the tests that expect a 0 could pass for the wrong reason.
        reset_everything();
        pgxp_set_enabled(1);
        ws_precise_nclip_cfg = 1;
        gpu_ws_set_margin_override(10);
        ASSERT_TRUE(gpu_ws_precise_nclip_enabled());
    }
    void TearDown() override { reset_everything(); }
    CPUState cpu_{};
};

// ---- record bits ----

TEST_F(PreciseNclip, ATriangleInRangeIsNotHorizontallySaturated)
{
    // The first vertex is precisely at x = 0.25 with SX 0, a plain loss of the fraction and not a
    // clamp.
    const Vertex v[3] = {{0, 0, kOne / 4, 0}, exact(10, 0), exact(0, 10)};
    const s32 native = nclip(cpu_, v);
    // 7 is a value no sign can have, so it shows whether the query wrote to its output.
    s32 sign = 7;
    EXPECT_EQ(gte_nclip_native_wide_sign(native, &sign), 0);
    EXPECT_EQ(sign, 7) << "nothing written";
    u64 hits = 0;
    gte_nclip_precise_stats(&hits, nullptr, nullptr);
    EXPECT_EQ(hits, 1u) << "the record is precise, only not saturated";
}

TEST_F(PreciseNclip, ASaturatedVertexInThePreciseDirectionMakesTheNativeWideSignAvailable)
{
    // SX0 = 0x3FF stands for a precise x of 1500.0; the other two are exact.
    const Vertex v[3] = {{0x3FF, 0, 1500 * kOne, 0}, exact(10, 0), exact(0, 10)};
    // The integer result is 10 * (10 - 1023) = -10130, which is the value the queries below must
    // be given to match the record.
    const s32 native = nclip(cpu_, v);
    // d = (y2 - y0)(x1 - x0) - (y1 - y0)(x2 - x0) = 10 * (10 - 1500) < 0.
    s32 sign = 0;
    ASSERT_EQ(gte_nclip_native_wide_sign(native, &sign), 1);
    EXPECT_EQ(sign, -1);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0) << "not zero-safe (and not zero)";
    EXPECT_EQ(gte_nclip_native_wide_sign(native + 1, &sign), 0) << "another native value";

    // A scope only hides the record: once both are closed, the same query answers 1 again with no
    // new NCLIP. Invalidating the timeline drops it for good. Note that the two begin calls report
    // success differently, 0 here and 1 for the sandbox.
    ASSERT_EQ(gte_precision_speculative_begin(), 0);
    EXPECT_EQ(gte_nclip_native_wide_sign(native, &sign), 0) << "inside a speculative scope";
    gte_precision_speculative_end();
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_nclip_native_wide_sign(native, &sign), 0) << "inside the replay sandbox";
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_nclip_native_wide_sign(native, &sign), 1);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_native_wide_sign(native, &sign), 0) << "a new geometry generation";
}

TEST_F(PreciseNclip, AVertexSaturatedAgainstItsPrecisePositionIsNotConsistent)
{
    // Each case changes the first vertex, the depth or H and keeps the other two vertices, so the
    // answer depends on that one vertex being accepted as a saturated one.
    struct Case {
        const char *name;
        Vertex v0;
        u32 depth, h;
        bool saturated;
    };
    // The limits come in pairs. 0x3FFFFFF is the largest 16.16 value whose integer part is 1023,
    // and 0x4000000 is 1024.0, the first that has to clamp. On the other side -0x4000000 is
    // exactly -1024.0 and still fits. With H = 100 the depth limit is 50, which is itself
    // accepted.
    const Case cases[] = {
        {"0x3FF with x above 0x3FFFFFF", {0x3FF, 0, 0x4000000, 0}, 100, 100, true},
        {"0x3FF with x at 0x3FFFFFF is exact", {0x3FF, 0, 0x3FFFFFF, 0}, 100, 100, false},
        {"-0x400 with x below -0x4000000", {-0x400, 0, -0x4000001, 0}, 100, 100, true},
        {"-0x400 with x at -0x4000000 is exact", {-0x400, 0, -0x4000000, 0}, 100, 100, false},
        {"x beyond 4095", {0x3FF, 0, 4096 * kOne, 0}, 100, 100, false},
        {"SY other than y >> 16", {0x3FF, 0, 1500 * kOne, kOne}, 100, 100, false},
        {"depth below H / 2", {0x3FF, 0, 1500 * kOne, 0}, 49, 100, false},
        {"depth H / 2", {0x3FF, 0, 1500 * kOne, 0}, 50, 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Vertex v[3] = {c.v0, exact(10, 0), exact(0, 10)};
        // The query gets the value this NCLIP returned, so a 0 can't come from a native mismatch.
        const s32 native = nclip(cpu_, v, c.depth, c.h);
        s32 sign = 0;
        EXPECT_EQ(gte_nclip_native_wide_sign(native, &sign), c.saturated ? 1 : 0);
    }
}

TEST_F(PreciseNclip, ThePreviousSignQueryAnswersFromTheNclipBefore)
{
    // The first triangle gives -10130 and the second -(10 * 10) = -100. They have to differ,
    // because the queries tell the two records apart by their native value.
    const Vertex first[3] = {{0x3FF, 0, 1500 * kOne, 0}, exact(10, 0), exact(0, 10)};
    const s32 native1 = nclip(cpu_, first);
    const Vertex second[3] = {exact(0, 0), exact(0, 10), exact(10, 0)};
    const s32 native2 = nclip(cpu_, second);
    ASSERT_NE(native1, native2);
    s32 sign = 0;
    EXPECT_EQ(gte_nclip_native_wide_sign(native1, &sign), 0) << "the last NCLIP is the second";
    ASSERT_EQ(gte_nclip_native_wide_previous_sign(native1, &sign), 1);
    EXPECT_EQ(sign, -1);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(native2, &sign), 0);

    // An NCLIP inside a speculative scope moves the record on without its precise-valid bit.
    nclip(cpu_, first);
    ASSERT_EQ(gte_precision_speculative_begin(), 0);
    nclip(cpu_, second);
    gte_precision_speculative_end();
    // The scope is already closed here, so this 0 comes from the state of the records and not from
    // the check for an open scope.
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(native1, &sign), 0);
}

// ---- zero-positive ----

// Integer positions on one line (NCLIP 0), the third precise vertex a quarter pixel below it:
// d = 0.25 * 10 > 0.
const Vertex kFlat[3] = {exact(0, 0), exact(10, 0), {20, 0, 20 * kOne, kOne / 4}};

TEST_F(PreciseNclip, ZeroWithAllVerticesInsideAndAPositiveWindingIsAFrontFace)
{
    ASSERT_EQ(nclip(cpu_, kFlat), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 1);
    EXPECT_EQ(gte_nclip_zero_positive(1, kSite), 0) << "native must be 0";
    (void)gte_read_data(&cpu_, D_MAC0); // reads keep it
    (void)gte_read_ctrl(&cpu_, C_FLAG);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 1);
    // This switch is separate from ws_precise_nclip_cfg. It goes back on below because the
    // following cases need an answer of 1 first.
    gte_nclip_exact_set_enabled(0);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0) << "exact-sign switch off";
    gte_nclip_exact_set_enabled(1);

    struct Clearer {
        const char *name;
        void (*clear)(CPUState &);
    };
    // None of these touches the screen FIFO: AVSZ3 averages depths, and IR1 and DQA are no inputs
    // of NCLIP. The verdict is therefore lost through the command or write itself, not through
    // changed vertices.
    const Clearer clearers[] = {
        {"another GTE command", [](CPUState &c) { gte_execute(&c, command(Quillfern::GTE::GTE_OP_AVSZ3, false)); }},
        {"a data register write", [](CPUState &c) { gte_write_data(&c, D_IR1, 5); }},
        {"a control register write", [](CPUState &c) { gte_write_ctrl(&c, C_DQA, 5); }},
    };
    for (const Clearer &c : clearers) {
        SCOPED_TRACE(c.name);
        // A new NCLIP per case, since the clearer before it has dropped the record. The second
        // assertion shows that the verdict was there to lose.
        ASSERT_EQ(nclip(cpu_, kFlat), 0);
        ASSERT_EQ(gte_nclip_zero_positive(0, kSite), 1);
        c.clear(cpu_);
        EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0);
    }
}

TEST_F(PreciseNclip, ZeroPositiveNeedsAnInsideRecordWithAPositiveWinding)
{
    struct Case {
        const char *name;
        Vertex v[3];
        int answer;
    };
    // Both cases have the same winding of 0.25 * 10. The second differs in its third vertex, whose
    // precise x is exactly 1023.0: nothing was clamped there, yet the edge value alone rules out
    // the verdict.
    const Case cases[] = {
        {"a positive winding, all inside", {exact(0, 0), exact(10, 0), {20, 0, 20 * kOne, kOne / 4}}, 1},
        {"a vertex at SX 1023 is not inside", {exact(0, 0), exact(10, 0), {1023, 0, 1023 * kOne, kOne / 4}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(nclip(cpu_, c.v), 0);
        EXPECT_EQ(gte_nclip_zero_positive(0, kSite), c.answer);
    }
    // The precise winding below the line: a back face.
    const Vertex below[3] = {exact(0, 0), {10, 0, 10 * kOne, kOne / 4}, exact(20, 0)};
    // With the quarter pixel on the middle vertex, d = 0 * 10 - 0.25 * 20 = -5, while the integers
    // still give 0.
    ASSERT_EQ(nclip(cpu_, below), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0);
    // Switched off before the NCLIP runs, so both the record and the query see it disabled.
    ws_precise_nclip_cfg = 0;
    ASSERT_EQ(nclip(cpu_, kFlat), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0) << "precise NCLIP not enabled";
}

TEST_F(PreciseNclip, ZeroPositiveAnswers0WhileAShadowComparisonRunsAndCountsNotZeroSafe)
{
    ASSERT_EQ(nclip(cpu_, kFlat), 0);
    // This empties the counters but keeps the NCLIP record: the query below answers 1 without
    // another NCLIP.
    gte_nclip_stats_reset();
    s_shadow_diff = 1;
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0);
    GteNclipStat s = only_site_stat();
    EXPECT_EQ(s.key, kSite);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.second, 0u);
    EXPECT_EQ(s.third, 1u) << "counted as not zero-safe";
    // The same record is asked again, so the count rises to 2 and the new answer lands in second,
    // while third keeps the one from the comparison.
    s_shadow_diff = 0;
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 1);
    s = only_site_stat();
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.second, 1u) << "a front face";
    EXPECT_EQ(s.third, 1u);

    // Unlike the shadow comparison, which still counts its query, a speculative scope must leave
    // the statistics as they were.
    ASSERT_EQ(gte_precision_speculative_begin(), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, kSite), 0) << "inside a speculative scope";
    gte_precision_speculative_end();
    EXPECT_EQ(only_site_stat().count, 2u) << "nothing recorded inside the scope";
}

// ---- exact sign ----

TEST_F(PreciseNclip, ExactSignUsesThePreciseSignOnlyForTheLastNativeResult)
{
    // (0, 0), (1, 0), (0, -7): MAC0 = 1 * (-7 - 0) = -7; the precise positions agree.
    const Vertex v[3] = {exact(0, 0), exact(1, 0), exact(0, -7)};
    ASSERT_EQ(nclip(cpu_, v), -7);
    gte_nclip_stats_reset();
    // -5 isn't the recorded -7, so the answer is the sign of the argument and third counts the
    // missing precise sign.
    EXPECT_EQ(gte_nclip_exact_sign(-5, kSite), -1);
    GteNclipStat s = only_site_stat();
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.third, 1u) << "precise unavailable for -5";
    EXPECT_EQ(s.second, 0u);

    // The answer is -1 either way; that third stays at 1 is what shows the precise sign was used
    // this time.
    EXPECT_EQ(gte_nclip_exact_sign(-7, kSite), -1);
    EXPECT_EQ(only_site_stat().third, 1u);

    // NCLIP 0 with a positive winding: the exact sign is 1, which differs from sign(0).
    ASSERT_EQ(nclip(cpu_, kFlat), 0);
    // second counts the answers that differ from the sign of the native value.
    EXPECT_EQ(gte_nclip_exact_sign(0, kSite), 1);
    EXPECT_EQ(only_site_stat().second, 1u);
    gte_nclip_exact_set_enabled(0);
    EXPECT_EQ(gte_nclip_exact_sign(0, kSite), 0) << "switch off";
    gte_nclip_exact_set_enabled(1);
    // From here on the record is unusable, and both queries fall back to the sign of the value
    // they are given: 0 for 0 and -1 for -3.
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_exact_sign(0, kSite), 0) << "after the timeline was invalidated";
    EXPECT_EQ(gte_nclip_exact_sign(-3, kSite), -1);
}

// ---- the override ----

// Integers (0, 0), (10, 0), (x2, -1): MAC0 = -10. Precise y0 = 0.9 and y2 = -0.1 turn the winding
// positive (tolerance off: y0 is 0.9 px from its integer).
s64 precise_area(const Vertex (&v)[3])
{
    // Each factor is 16.16, so the product is 32.32 and one square pixel is 1 << 32. The operands
    // are widened before the subtraction because a difference of two s32 values may not fit in 32
    // bits.
    return (static_cast<s64>(v[2].y) - v[0].y) * (static_cast<s64>(v[1].x) - v[0].x) -
           (static_cast<s64>(v[1].y) - v[0].y) * (static_cast<s64>(v[2].x) - v[0].x);
}

// Rounds a 32.32 area to whole square pixels, half away from zero, and clamps the magnitude to
// 1..0x7FFFFFFF. The lower bound keeps the winding's sign when the area rounds to 0: 0.08 gives 1
// and -0.08 gives -1. Negating in u64 avoids overflow for the smallest s64.
s32 expected_override(s64 v)
{
    const u64 magnitude = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
    u64 m = (magnitude + 0x80000000u) >> 32;
    m = m < 1 ? 1 : m > 0x7FFFFFFF ? 0x7FFFFFFF : m;
    return v < 0 ? -static_cast<s32>(m) : static_cast<s32>(m);
}

TEST_F(PreciseNclip, GeometryCorrectionWithCullingTakesThePreciseWinding)
{
    gte_geometry_correction_set(1);
    pgxp_set_tolerance(-1.0f);
    const s32 f = 58982; // 0.9
    // In pixels, the area is (y2 - y0) * 10 - (y1 - y0) * x2 with y2 - y0 = -1 and y1 - y0 = -0.9.
    // That makes -10 + 0.9 * 20 = 8 for wide and -10 + 0.9 * 11.2 = 0.08 for thin. On the integers
    // both give -10, so each is a disagreement in sign.
    const Vertex wide[3] = {{0, 0, 0, f}, exact(10, 0), {20, -1, 20 * kOne, -kOne + f}};
    const Vertex thin[3] = {{0, 0, 0, f}, exact(10, 0), {11, -1, 11 * kOne + 13107, -kOne + f}};
    ASSERT_GT(precise_area(wide), 0);
    ASSERT_GT(precise_area(thin), 0);
    ASSERT_LT(precise_area(thin), s64{1} << 31) << "rounds to 0, clamped to 1";
    struct Case {
        const char *name;
        const Vertex (&v)[3];
        bool culling;
        s32 mac0;
        u64 disagree, corrected;
    };
    // A disagreement is counted whether or not culling is on; a correction is counted only where
    // MAC0 was replaced.
    const Case cases[] = {
        {"culling on", wide, true, expected_override(precise_area(wide)), 1, 1},
        {"culling on, a sub-unit area", thin, true, 1, 1, 1},
        {"culling off: MAC0 stays, the difference is noted", wide, false, -10, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_culling(c.culling);
        // The counters run on across the cases, so each case checks the difference around its own
        // NCLIP.
        PgxpStats before{}, after{};
        pgxp_get_stats(&before);
        EXPECT_EQ(nclip(cpu_, c.v), c.mac0);
        pgxp_get_stats(&after);
        EXPECT_EQ(after.nclip_disagree - before.nclip_disagree, c.disagree);
        EXPECT_EQ(after.nclip_corrected - before.nclip_corrected, c.corrected);
    }
    // Checks the helper against the area worked out by hand, so the table above doesn't rest on
    // the helper alone.
    EXPECT_EQ(expected_override(precise_area(wide)), 8) << "8 square pixels";
}

TEST_F(PreciseNclip, NoOverrideInAScopeTheSandboxOrAShadowComparison)
{
    gte_geometry_correction_set(1);
    pgxp_set_tolerance(-1.0f);
    pgxp_set_culling(1);
    const s32 f = 58982;
    const Vertex wide[3] = {{0, 0, 0, f}, exact(10, 0), {20, -1, 20 * kOne, -kOne + f}};
    struct Case {
        const char *name;
        void (*enter)();
        void (*leave)();
    };
    // The lambdas capture nothing, which lets them convert to plain function pointers; the results
    // of the begin calls are dropped.
    const Case cases[] = {
        {"speculative scope", [] { gte_precision_speculative_begin(); }, [] { gte_precision_speculative_end(); }},
        {"replay sandbox", [] { gte_replay_side_effects_begin(); }, [] { gte_replay_side_effects_end(); }},
        {"shadow comparison", [] { s_shadow_diff = 1; }, [] { s_shadow_diff = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The NCLIP itself has to run between enter and leave, because the override is decided
        // while the command executes. The check doesn't end the test on failure, so leave runs in
        // any case.
        c.enter();
        EXPECT_EQ(nclip(cpu_, wide), -10);
        c.leave();
    }
    // With the same triangle and settings but no scope, the override applies, so the -10 above was
    // due to the scopes.
    EXPECT_EQ(nclip(cpu_, wide), 8);
}

// ---- render pose ----

TEST_F(PreciseNclip, ARenderPoseDrawnProjectivelyDecidesByItsDeterminant)
{
    // Four things are switched on here: the pose's projection flag, the projective switch, the
    // begun projective render and the active pass. The last two negative runs below each take one
    // of them away.
    GteRenderPose pose{};
    pose.projection_enabled = 1;
    gte_render_pose_set(&pose);
    psx_mod_set_render_projective(1);
    ASSERT_EQ(gpu_render_projective_begin(), 1);
    g_psx_render_pass_active = 1;
    // Integers (0, 0), (0, 10), (10, 0): MAC0 = 10 * (0 - 10) = -100. Records (x, y, w) with the
    // determinant of ((0, 0, 1), (10, 0, 1), (0, 10, 1)) = 100.
    const Vertex v[3] = {exact(0, 0), exact(0, 10), exact(10, 0)};
    // Records 1 and 2 are in the opposite order to the FIFO's vertices, so the determinant is
    // positive where the integer winding is negative. MAC0 thus shows which of the two decided.
    const float recs[3][4] = {{0, 0, 1, 1}, {10, 0, 1, 1}, {0, 10, 1, 1}};
    // It repeats the steps of nclip() because the projection records have to be put in after the
    // seeding and before the command runs.
    const auto run = [&](bool with_records) {
        ctrl(cpu_, {{C_H, 100}});
        for (u32 i = 0; i < 3; ++i) {
            gte_write_data(&cpu_, D_SXY0 + i, xy(v[i].sx, v[i].sy));
            gte_write_data(&cpu_, D_SZ0 + 1 + i, 100);
        }
        for (u32 i = 0; i < 3; ++i) {
            pgxp_test_seed_gte_sxy(i, static_cast<s32>(xy(v[i].sx, v[i].sy)), v[i].x, v[i].y, 100, 1);
            if (!with_records) continue;
            // The shadows are indexed by data register number, and the screen FIFO starts at
            // register 12. The flag is added with |= so that the bits set by the seeding remain.
            PGXPValue &e = pgxp_gte_shadows()[12 + i];
            e.flags |= PGXP_FLAG_PROJECTION;
            std::copy(recs[i], recs[i] + 4, e.proj);
        }
        gte_execute(&cpu_, command(Quillfern::GTE::GTE_OP_NCLIP, false));
        return mac(cpu_, 0);
    };
    // MAC0 takes just the sign of the determinant: 1, not 100.
    EXPECT_EQ(run(true), 1);
    EXPECT_EQ(run(false), -100) << "no projection records";
    g_psx_render_pass_active = 0;
    EXPECT_EQ(run(true), -100) << "not drawn projectively";
    // Put back so that the last run fails on the pose alone.
    g_psx_render_pass_active = 1;
    pose.projection_enabled = 0;
    gte_render_pose_set(&pose);
    EXPECT_EQ(run(true), -100) << "the pose does not project";
}

// ---- statistics ----

u32 start_slot(u32 key) { return (key * 0x9E3779B1u) >> 24; }

TEST_F(PreciseNclip, SiteTableIsPlacedByHashWithForwardProbingAndDropsThe257th)
{
    // Two keys that both start at slot 255: the second wraps around to slot 0 and comes first.
    std::vector<u32> at255;
    // start_slot() takes the top 8 bits of the hash, one of 256 slots, and has to follow the
    // table's own hash for this search to find colliding keys.
    for (u32 key = 1; at255.size() < 2; ++key)
        if (start_slot(key) == 255) at255.push_back(key);
    // No NCLIP has run, yet the query still makes an entry for its site. The first key takes slot
    // 255 and the second has to move on to slot 0.
    gte_nclip_exact_sign(3, at255[0]);
    gte_nclip_exact_sign(3, at255[1]);
    GteNclipStat stats[GTE_NCLIP_STATS_SLOTS + 1] = {};
    // Entries are listed in slot order and not by insertion, hence the second key first.
    ASSERT_EQ(gte_nclip_site_stats(stats, 8), 2);
    EXPECT_EQ(stats[0].key, at255[1]);
    EXPECT_EQ(stats[1].key, at255[0]);

    gte_nclip_stats_reset();
    s_frame_count = 42;
    // As many distinct keys as there are slots fill the table completely, whatever slots they hash
    // to, so the next new site finds no room. It is counted as dropped, but its sign is still
    // answered.
    for (u32 site = 1; site <= GTE_NCLIP_STATS_SLOTS; ++site) gte_nclip_exact_sign(3, site);
    EXPECT_EQ(gte_nclip_exact_sign(-3, 0x80099999u), -1) << "the 257th still answers";
    u64 dropped = 0;
    gte_nclip_stats_dropped(nullptr, &dropped);
    EXPECT_EQ(dropped, 1u);
    ASSERT_EQ(gte_nclip_site_stats(stats, GTE_NCLIP_STATS_SLOTS + 1), static_cast<int>(GTE_NCLIP_STATS_SLOTS));
    EXPECT_EQ(stats[0].frame, 42u);
    // A full table is the case where the limit matters; 0 and negative limits return no entries.
    EXPECT_EQ(gte_nclip_site_stats(stats, 3), 3) << "at most n";
    EXPECT_EQ(gte_nclip_site_stats(stats, 0), 0);
    EXPECT_EQ(gte_nclip_site_stats(stats, -1), 0);

    // The reset clears the entries and the dropped counter together.
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(stats, 8), 0);
    gte_nclip_stats_dropped(nullptr, &dropped);
    EXPECT_EQ(dropped, 0u);
}

TEST_F(PreciseNclip, FunctionTableKeysTheLastStorePcAndCountsEdgeCoordinates)
{
    // The function table takes its key from this variable while NCLIP executes, so it has to be
    // set before the call.
    g_debug_last_store_pc = 0x80012344u;
    // Saturated in x but without a disagreement: the integer and the precise winding are both
    // negative, so this one adds to third and not to second.
    const Vertex edge[3] = {{0x3FF, 0, 1500 * kOne, 0}, exact(10, 0), exact(0, 10)};
    nclip(cpu_, edge);
    g_debug_last_store_pc = 0;
    const Vertex plain[3] = {exact(0, 0), exact(10, 0), exact(0, 10)};
    nclip(cpu_, plain);
    // A disagreement: the integers say 0, the precise winding is positive.
    nclip(cpu_, kFlat);
    GteNclipStat stats[4] = {};
    ASSERT_EQ(gte_nclip_func_stats(stats, 4), 2);
    // The order of the two entries depends on their hashes, so they are told apart by key.
    const GteNclipStat *pc = stats[0].key == 1 ? &stats[1] : &stats[0];
    const GteNclipStat *one = stats[0].key == 1 ? &stats[0] : &stats[1];
    EXPECT_EQ(pc->key, 0x80012344u);
    EXPECT_EQ(pc->count, 1u);
    EXPECT_EQ(pc->third, 1u) << "SX 0x3FF";
    EXPECT_EQ(one->key, 1u) << "a last store PC of 0 counts as 1";
    EXPECT_EQ(one->count, 2u);
    EXPECT_EQ(one->second, 1u) << "one disagreement";
    EXPECT_EQ(one->third, 0u);
    u64 hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    // The edge, plain and flat triangles each had three usable precise vertices.
    EXPECT_EQ(hits, 3u);
    EXPECT_EQ(fallbacks, 0u);
    EXPECT_EQ(disagreements, 1u);

    // A vertex without a precise shadow: a fallback, nothing recorded.
    ctrl(cpu_, {{C_H, 100}});
    // The write replaces the first vertex without seeding a new shadow, so it has only integers,
    // while the other two still hold those of kFlat.
    gte_write_data(&cpu_, D_SXY0, xy(1, 1));
    gte_execute(&cpu_, command(Quillfern::GTE::GTE_OP_NCLIP, false));
    gte_nclip_precise_stats(&hits, &fallbacks, nullptr);
    EXPECT_EQ(hits, 3u);
    EXPECT_EQ(fallbacks, 1u);
    ws_precise_nclip_cfg = 0;
    // The same incomplete FIFO again: with the feature off, the missing shadow isn't counted, and
    // fallbacks stays at 1.
    gte_execute(&cpu_, command(Quillfern::GTE::GTE_OP_NCLIP, false));
    gte_nclip_precise_stats(nullptr, &fallbacks, nullptr);
    EXPECT_EQ(fallbacks, 1u) << "precise NCLIP off: not a fallback";
}

} // namespace
