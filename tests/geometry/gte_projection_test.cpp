// The projection extensions of RTPS/RTPT: the widescreen squeeze with its far and dome exemptions,
// the screen-depth statistics, the field-of-view scale of H, the render pose, the dome probe, the
// post-processing capture, the replay sandbox and the hand-off to PGXP. Expected values are worked
// out from the fixed-point formulas in the comments; the scenes use RT = identity and TR = (0, 0,
// depth), so IR1 = VX, IR2 = VY and SZ3 = depth, and H = SZ3 makes the quotient exactly 0x10000.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/gte.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"
#include "geometry/widescreen.h"
#include "gte_test_support.h"
#include "platform/standin_calls.h"
#include "projection_seams.h"

using namespace gte_test;
using namespace Quillfern::GTE;

namespace {

// The number of return addresses the dome probe can hold; the arrays in the probe test are one
// longer, so that a 49th entry would show.
constexpr int kProbeSlots = 48;

// The projection settings, the call record and the seams outlive a single test, so all three are
// reset on both sides of each one. A test therefore starts with no squeeze, field-of-view scale,
// pose or capture of its own.
class ProjectionExtensions : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        gte_projection_reset();
        standin_calls_reset();
        reset_seams();
    }
};

// VZ0 = 0 makes SZ3 equal to depth. DQA = 1 with DQB = 0 makes MAC0 equal to the projection
// quotient, so a test can read the quotient directly.
CPUState scene(s32 vx, s32 vy, u32 depth, u32 h, s32 ofx = 0, s32 ofy = 0) {
    CPUState cpu{};
    identity_rotation(cpu);
    ctrl(cpu, {{C_TRZ, depth}, {C_H, h}, {C_OFX, static_cast<u32>(ofx)}, {C_OFY, static_cast<u32>(ofy)},
               {C_DQA, 1}, {C_DQB, 0}});
    data(cpu, {{D_VXY0, xy(vx, vy)}, {D_VZ0, 0}});
    return cpu;
}

// The return address goes into register 31, where the dome site matching and the dome probe find
// the caller of the command.
void rtps(CPUState &cpu, u32 ra = 0, bool sf = true) {
    cpu.gpr[31] = ra;
    gte_execute(&cpu, command(GTE_OP_RTPS, sf));
}

// gte_read_data() takes a non-const pointer, hence the cast. The cast to s16 keeps the low half of
// the word and restores the sign of SX.
s32 sx(const CPUState &cpu) { return static_cast<s16>(gte_read_data(const_cast<CPUState *>(&cpu), D_SXY2)); }
s32 sy(const CPUState &cpu) { return static_cast<s16>(gte_read_data(const_cast<CPUState *>(&cpu), D_SXY2) >> 16); }

// One RTPS of (vx, 0) at depth with H = depth: the 16.16 x that PGXP was handed (x0 + OFX).
struct Push {
    long long x = 0, y = 0, z = 0;
};

// Parses the text of the latest recorded push. Without one it reports a failure and returns zeros,
// so the calling test goes on instead of reading from an empty list.
Push last_push() {
    const std::vector<StandinCall> calls = standin_calls_named("pgxp_gte_push_sxy");
    Push p;
    if (calls.empty()) {
        ADD_FAILURE() << "no screen position was handed to PGXP";
        return p;
    }
    unsigned word = 0;
    EXPECT_EQ(std::sscanf(calls.back().args.c_str(), "%lld, %lld, %lld, 0x%x", &p.x, &p.y, &p.z, &word), 4);
    return p;
}

// With H = depth the quotient is 0x10000 and OFX is 0, so the result is vx << 16 times the
// horizontal scale alone: 8 gives 524288 unscaled and 393216 at 3/4.
long long pushed_x(s32 vx, u32 depth, u32 ra = 0) {
    CPUState cpu = scene(vx, 0, depth, depth);
    rtps(cpu, ra);
    return last_push().x;
}

// The scale the precise projection was given (numerator, denominator): its last two arguments.
std::pair<long long, long long> handed_scale() {
    const std::vector<StandinCall> calls = standin_calls_named("pgxp_project_precise");
    if (calls.empty()) {
        ADD_FAILURE() << "no precise projection was asked";
        return {0, 0};
    }
    const std::string &args = calls.back().args;
    // Finds the last two separators from the end, so the number of arguments before them does not
    // matter: a text ending in ", 3, 4" gives {3, 4}.
    const size_t last = args.rfind(", ");
    const size_t before = args.rfind(", ", last - 1);
    return {std::stoll(args.substr(before + 2, last - before - 2)), std::stoll(args.substr(last + 2))};
}

// ---- horizontal scale ----

TEST_F(ProjectionExtensions, DisplayAspectGivesTheReducedSqueeze) {
    // Both seams are on in the tests that read the arguments of pgxp_project_precise;
    // handed_scale() reports a failure if that call is not made.
    seams().pgxp_active = seams().preserve_projection = 1;
    struct Case {
        int num, den;
        long long xnum, xden;
    };
    // (4 den) / (3 num): 36/48 = 3/4; 12/12 = 1/1; 36/63 = 4/7; a non-positive side gives 1/1.
    for (const Case c : {Case{16, 9, 3, 4}, Case{4, 3, 1, 1}, Case{21, 9, 4, 7}, Case{0, 9, 1, 1}, Case{16, -9, 1, 1}}) {
        gte_set_display_aspect(c.num, c.den);
        CPUState cpu = scene(100, 0, 200, 200);
        rtps(cpu);
        EXPECT_EQ(handed_scale(), std::make_pair(c.xnum, c.xden)) << c.num << ":" << c.den;
    }
}

TEST_F(ProjectionExtensions, SqueezeTruncatesTowardZero) {
    // 16:9 gives 3/4, and -7 * 3 / 4 is -5.25. Dividing toward zero gives -5, whereas a flooring
    // shift would give -6; the positive case alone could not tell them apart.
    gte_set_display_aspect(16, 9);
    // H = 1 over SZ3 = 0xFFFF: the quotient is 1 (MAC0 = q with DQA = 1, DQB = 0), so x0 = IR1.
    for (const auto &[vx, expected] : {std::pair{-7, -5}, std::pair{7, 5}}) {
        CPUState cpu = scene(vx, 0, 0xFFFF, 1);
        rtps(cpu);
        // Checked first, so that a wrong quotient is reported as such and not mistaken for a
        // rounding error of the squeeze.
        ASSERT_EQ(mac(cpu, 0), 1);
        EXPECT_EQ(last_push().x, expected) << "x0 = " << vx << ": " << vx << " * 3 / 4 toward zero";
    }
}

TEST_F(ProjectionExtensions, SuppressedFarVerticesKeepTheirWidthAndAreCounted) {
    gte_set_display_aspect(16, 9);
    // Any non-zero argument switches suppress on and is reported back as 1.
    EXPECT_EQ(gte_ws_set_suppress(5), 1);
    gte_ws_set_far_threshold(900);
    EXPECT_EQ(gte_ws_get_far_threshold(), 900);
    // x0 = 8 << 16 = 524288; squeezed 524288 * 3 / 4 = 393216.
    EXPECT_EQ(pushed_x(8, 900), 524288) << "SZ3 = 900 is far: not scaled";
    // The threshold itself counts as far: 900 kept its width above, 899 does not.
    EXPECT_EQ(pushed_x(8, 899), 393216) << "SZ3 = 899 is scaled";

    // The outputs start at 1, so a figure the call failed to write would show.
    u32 min_sz = 1, max_sz = 1, count = 1, far_count = 1;
    gte_ws_get_sz_stats(&min_sz, &max_sz, &count, &far_count);
    EXPECT_EQ(min_sz, 899u);
    EXPECT_EQ(max_sz, 900u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(far_count, 1u);

    // Read and reset: nothing counted reports a minimum of 0.
    gte_ws_get_sz_stats(&min_sz, &max_sz, &count, &far_count);
    EXPECT_EQ(min_sz, 0u);
    EXPECT_EQ(max_sz, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(far_count, 0u);
    // The reset minimum is 0x7FFFFFFF: a single deep vertex becomes the minimum.
    pushed_x(8, 950);
    // Discards the vertex pushed just before. The count of 1 read afterwards shows that the reset
    // happens even when no output is wanted.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    pushed_x(8, 950);
    gte_ws_get_sz_stats(&min_sz, &max_sz, &count, &far_count);
    EXPECT_EQ(min_sz, 950u);
    EXPECT_EQ(count, 1u) << "null outputs still reset";
    EXPECT_EQ(far_count, 1u);

    EXPECT_EQ(gte_ws_set_suppress(0), 0);
    // Two settings act together here: the threshold is still 900, but with suppress off the
    // distance no longer matters and 524288 becomes 393216.
    EXPECT_EQ(pushed_x(8, 900), 393216) << "without suppress far vertices are squeezed too";
    gte_ws_get_sz_stats(nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 0u) << "statistics are taken only while suppress is on";
}

TEST_F(ProjectionExtensions, DomeSitesAreMatchedAgainstTheCallerAndWidenedWhenFar) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);  // 48 / 36
    // A site is the address of the call instruction. The caller's return address lies 8 bytes
    // further on, past the call and its delay slot, which is why the tests pass site + 8.
    const u32 site = 0x80012340;
    gte_ws_configure_dome_sites(&site, 1);
    // x0 = 30 << 16 = 1966080: squeezed 1474560; widened 1966080 * 48 / 36 = 2621440.
    EXPECT_EQ(pushed_x(30, 1000, 0x80099000), 1474560) << "an unlisted caller is squeezed";
    EXPECT_EQ(pushed_x(30, 1000, site + 8), 2621440) << "a far dome vertex takes the dome ratio";
    // No threshold is set in this test: the default separates 800 from 1000. A near vertex of a
    // listed site is exempt from the squeeze but is not widened either.
    EXPECT_EQ(pushed_x(30, 800, site + 8), 1966080) << "a near dome vertex keeps its width";
    // 0x00012348 is the return address of the listed site without its segment bits and still
    // matches.
    EXPECT_EQ(pushed_x(30, 1000, 0x00012348), 2621440) << "addresses compare masked";

    gte_ws_set_dome_expand(0, 16, 9);
    EXPECT_EQ(pushed_x(30, 1000, site + 8), 1966080) << "without expansion a dome vertex is left alone";
}

TEST_F(ProjectionExtensions, DomeSiteListKeepsAtMost32) {
    gte_set_display_aspect(16, 9);
    u32 sites[33];
    // The sites lie 0x10 apart, so the return address of one, at + 8, can never be taken for
    // another.
    for (u32 i = 0; i < 33; ++i) sites[i] = 0x80020000 + 0x10 * i;
    gte_ws_configure_dome_sites(sites, 33);
    // Expansion is off in this test, so a listed site shows up as the untouched width 30 << 16 =
    // 1966080, and an unlisted one as the 3/4 squeeze, 1474560.
    EXPECT_EQ(pushed_x(30, 1000, sites[31] + 8), 1966080) << "the 32nd site is kept";
    EXPECT_EQ(pushed_x(30, 1000, sites[32] + 8), 1474560) << "the 33rd is not";
    gte_ws_configure_dome_sites(sites, -1);
    EXPECT_EQ(pushed_x(30, 1000, sites[0] + 8), 1474560) << "a negative count keeps none";
}

TEST_F(ProjectionExtensions, DomeRatioIsThreeNumOverFourDenUnreduced) {
    seams().pgxp_active = seams().preserve_projection = 1;
    // The display squeeze would be 3/4, a ratio that no case below expects, so a 1/1 result shows
    // that the dome path was taken and not the ordinary one.
    gte_set_display_aspect(16, 9);
    const u32 site = 0x80012340;
    gte_ws_configure_dome_sites(&site, 1);
    struct Case {
        int on, num, den;
        long long applied_num, applied_den;
    };
    // (3 * 16) / (4 * 9) = 48 / 36; (3 * 4) / (4 * 3): 12 is not below 12, so 1 / 1.
    for (const Case c : {Case{1, 16, 9, 48, 36}, Case{1, 4, 3, 1, 1}, Case{1, 16, 0, 1, 1}, Case{0, 16, 9, 1, 1}}) {
        // The dome ratio stays unreduced, 48/36 and not 4/3, unlike the display squeeze. A zero
        // denominator, a ratio that would not widen, or expansion switched off all give 1/1.
        gte_ws_set_dome_expand(c.on, c.num, c.den);
        CPUState cpu = scene(30, 0, 1000, 1000);
        rtps(cpu, site + 8);
        EXPECT_EQ(handed_scale(), std::make_pair(c.applied_num, c.applied_den)) << c.on << ", " << c.num << ", " << c.den;
    }
}

TEST_F(ProjectionExtensions, SuppressedFarVertexWithExpansionTakesTheDomeRatio) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_ws_set_dome_expand(1, 16, 9);
    // No dome site is listed: with suppress and expansion both on, being far is enough. 1966080 *
    // 48 / 36 = 2621440.
    EXPECT_EQ(pushed_x(30, 1000, 0x80099000), 2621440);
    // One step nearer than the default threshold the ordinary squeeze applies: 1966080 * 3 / 4 =
    // 1474560.
    EXPECT_EQ(pushed_x(30, 899, 0x80099000), 1474560);
}

// ---- field of view ----

TEST_F(ProjectionExtensions, FovScaleScalesHForTheDivision) {
    // The depth of each case is the H that the scale should produce, so any error in the scaled H
    // moves SX away from 100.
    struct Case {
        int num, den;
        u32 h, depth;
        s32 sx;
    };
    // SX = VX exactly when the scaled H equals SZ3 (quotient 0x10000); VX = 100 throughout.
    const Case cases[] = {
        {1000, 1250, 0x100, 204, 100},  // 256 * 1000 / 1250 = 204.8 -> 204
        {1000, 1250, 0, 1, 0},          // H = 0 stays 0: quotient 0
        {1000, 1000000, 1, 1, 100},     // 1 * 1000 / 1000000 = 0 -> clamped to 1
        {0, 5, 0x100, 0x100, 100},      // unusable scale: 1 / 1
        {3, -1, 0x100, 0x100, 100},
    };
    for (const Case &c : cases) {
        // There is no reset between cases. The two unusable scales must therefore fall back to 1/1
        // and not keep the 1000/1000000 set before them, which would turn H into 1.
        gte_set_fov_scale(c.num, c.den);
        CPUState cpu = scene(100, 0, c.depth, c.h);
        rtps(cpu);
        EXPECT_EQ(sx(cpu), c.sx) << c.num << "/" << c.den << " H " << c.h;
    }
}

TEST_F(ProjectionExtensions, FovScaledHIsClampedAbove) {
    seams().pgxp_active = seams().preserve_projection = 1;
    gte_set_fov_scale(8, 1);
    CPUState cpu = scene(100, 0, 0x100, 0x4000);
    rtps(cpu);
    // 0x4000 * 8 = 0x20000, clamped to 0xFFFF: the H the precise projection is given (8th argument).
    const std::vector<StandinCall> calls = standin_calls_named("pgxp_project_precise");
    ASSERT_EQ(calls.size(), 1u);
    long long args[8] = {};
    ASSERT_EQ(std::sscanf(calls[0].args.c_str(), "%lld, %lld, %lld, %lld, %lld, %lld, %lld, %lld", &args[0], &args[1],
                          &args[2], &args[3], &args[4], &args[5], &args[6], &args[7]),
              8);
    EXPECT_EQ(args[7], 0xFFFF);
    EXPECT_EQ(args[6], 0x100) << "SZ3";
}

// Two projections must print the message once. The scale is only set aside, not forgotten: when
// netplay ends it applies again without being set a second time.
TEST_F(ProjectionExtensions, FovScaleIsIgnoredDuringNetplayWithOneMessage) {
    seams().netplay = 1;
    gte_set_fov_scale(1000, 1250);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        CPUState cpu = scene(100, 0, 0x100, 0x100);
        rtps(cpu);
        EXPECT_EQ(sx(cpu), 100) << "H unscaled";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillfern: fov_scale ignored while netplay is active\n");

    seams().netplay = 0;
    CPUState cpu = scene(100, 0, 204, 0x100);
    rtps(cpu);
    EXPECT_EQ(sx(cpu), 100) << "scaled again: 204";
}

// ---- render pose ----

GteRenderPose identity_pose() {
    GteRenderPose pose{};
    for (int i = 0; i < 3; ++i) pose.rotation[i][i] = 0x1000;
    return pose;
}

// An identity pose and a plain view offset must behave alike, so one check runs over both. The
// numbers are chosen so that only adding the offset before the sum is formed avoids an overflow.
TEST_F(ProjectionExtensions, IdentityPoseAndViewOffsetAddTheOffsetToTr) {
    // TRX = 0x7FFFFFFF with VX = 0x7FFF: formed with TRX alone the sum would leave the 44-bit range
    // (0x7FFFFFFF000 + 0x7FFF000), with the offset -0x7FFFFFFF added to TRX first it is 0x7FFF000.
    const auto check = [](const char *how) {
        CPUState cpu = scene(0x7FFF, 0, 0x100, 0x100);
        ctrl(cpu, {{C_TRX, 0x7FFFFFFF}});
        rtps(cpu);
        // Bit 30 of FLAG reports a positive overflow of MAC1, which is what an offset added too
        // late would leave behind.
        EXPECT_EQ(flag(cpu) & bit(30), 0u) << how;
        EXPECT_EQ(mac(cpu, 1), 0x7FFF) << how;
        EXPECT_EQ(mac(cpu, 2), 2) << how;
        EXPECT_EQ(mac(cpu, 3), 0x103) << how;
        EXPECT_EQ(gte_read_data(&cpu, D_SZ3), 0x103u) << how;
    };
    GteRenderPose pose = identity_pose();
    pose.enabled = 1;
    pose.view_offset[0] = -0x7FFFFFFF;
    pose.view_offset[1] = 2;
    pose.view_offset[2] = 3;
    gte_render_pose_set(&pose);
    check("identity pose");

    // Drops the pose, so the second check sees the effect of the view offset alone.
    gte_projection_reset();
    gte_render_view_set(-0x7FFFFFFF, 2, 3);
    int x = 0, y = 0, z = 0;
    gte_render_view_get(&x, &y, &z);
    EXPECT_EQ(x, -0x7FFFFFFF);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(z, 3);
    check("view offset");
}

TEST_F(ProjectionExtensions, RotatedPoseReplacesTheRowSums) {
    GteRenderPose pose{};
    pose.enabled = 1;
    pose.rotation[0][1] = -0x1000;  // x' = -y, y' = x, z' = z
    pose.rotation[1][0] = 0x1000;
    pose.rotation[2][2] = 0x1000;
    pose.view_offset[0] = 1;
    pose.view_offset[1] = 2;
    pose.view_offset[2] = 3;
    gte_render_pose_set(&pose);
    // Sums (10, 20, 0x100) << 12: x' = ((-20 << 12) * 0x1000 >> 12) + 0x1000 * 1 = -19 << 12.
    CPUState cpu = scene(10, 20, 0x100, 0x100);
    // The other rows by the same rule: y' = 10 + 2 = 12, and z' = 0x100 + 3 = 0x103.
    rtps(cpu);
    EXPECT_EQ(mac(cpu, 1), -19);
    EXPECT_EQ(mac(cpu, 2), 12);
    EXPECT_EQ(mac(cpu, 3), 0x103);

    // The shift floors: RT22 = 0x1001 and VY = 1 give y = 0x1001; -0xC00 * 0x1001 = -0xC00C00,
    // >> 12 = -3073 (not -3072), + 0x1000 * 1 = 1023. Without sf the MACs are the sums.
    pose = GteRenderPose{};
    pose.enabled = 1;
    pose.rotation[0][1] = -0xC00;
    pose.rotation[1][0] = 0x1000;
    pose.rotation[2][2] = 0x1000;
    pose.view_offset[0] = 1;
    gte_render_pose_set(&pose);
    cpu = scene(0, 1, 0x100, 0x100);
    // Set after scene(), which has just rebuilt the register file with an identity rotation. The
    // low half is RT22, so RT23 becomes 0.
    ctrl(cpu, {{C_RT22RT23, 0x1001}});
    rtps(cpu, 0, false);
    EXPECT_EQ(mac(cpu, 1), 1023);
    EXPECT_EQ(mac(cpu, 2), 0);
    // Without the 12-bit shift MAC3 keeps the raw sum: 0x100 << 12 = 0x100000.
    EXPECT_EQ(mac(cpu, 3), 0x100000);
}

TEST_F(ProjectionExtensions, PoseGetReturnsWhatWasSet) {
    GteRenderPose pose{};
    pose.enabled = 1;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Rows and columns get different values, so a swapped index or a mixed-up field would
            // show in the comparison.
            pose.rotation[r][c] = 0x100 * r + c;
            pose.matrix[r][c] = 0.5 * r - c;
        }
        pose.view_offset[r] = -r - 1;
        pose.translation[r] = 1.25 * r;
    }
    pose.projection_enabled = 1;
    pose.reference_h = 0x155;
    pose.focal_x = 300;
    pose.focal_y = -200;
    pose.centre_x = 5 << 16;
    pose.centre_y = -(7 << 16);
    pose.projective = 1;
    gte_render_pose_set(&pose);
    GteRenderPose back;
    // Filled with a pattern first, so a field the getter left out would keep 0xA5 bytes and fail
    // the comparison.
    std::memset(&back, 0xA5, sizeof(back));
    gte_render_pose_get(&back);
    EXPECT_EQ(std::memcmp(&back, &pose, sizeof(pose)), 0);

    // The view offset is part of the stored pose: setting it alone replaces those three values and
    // keeps the rest.
    gte_render_view_set(7, 8, 9);
    gte_render_pose_get(&back);
    EXPECT_EQ(back.view_offset[0], 7);
    EXPECT_EQ(back.view_offset[2], 9);
    EXPECT_EQ(back.focal_y, -200) << "the rest of the pose stays";
}

TEST_F(ProjectionExtensions, FocalProjectionUsesTheReferenceH) {
    // The enabled flag stays 0 here: the focal projection works through projection_enabled alone,
    // without the pose transform.
    GteRenderPose pose = identity_pose();
    pose.projection_enabled = 1;
    pose.focal_x = 300;
    pose.focal_y = 200;
    pose.centre_x = 5 << 16;
    pose.centre_y = 7 << 16;
    // The screen offset and the pose's centre add up in 16.16. The focal terms are added in the
    // same units, so they amount to a few 65536ths of a pixel.
    const s64 base_x = (160 + 5) << 16, base_y = (120 + 7) << 16;
    struct Case {
        u32 reference_h;
        int fov_num, fov_den;
        u32 h;
        s64 dx, dy;
    };
    // IR1 = 10, IR2 = 20, SZ3 = 0x100: 300 * 10 / 256 = 11, 200 * 20 / 256 = 15.
    const Case cases[] = {
        {0, 1, 1, 0x100, 11, 15},           // focal lengths unscaled
        {0x100, 1, 1, 0x100, 11, 15},       // 11 * 256 / 256
        {0x100, 1000, 1250, 0x100, 8, 11},  // scaled H 204: 11 * 204 / 256 = 8, 15 * 204 / 256 = 11
        {0x200, 1, 1, 0x100, 5, 7},         // 11 * 256 / 512 = 5, 15 * 256 / 512 = 7
        {0x100, 1000, 1250, 0, 0, 0},       // field of view active and H = 0: focal terms left out
    };
    // Each step truncates before the next. For the scaled case 300 * 10 / 256 is cut to 11 first,
    // and 11 * 204 / 256 gives 8; one combined division would give 9. Likewise y gives 11 where a
    // combined division would give 12.
    for (const Case &c : cases) {
        gte_set_fov_scale(c.fov_num, c.fov_den);
        pose.reference_h = c.reference_h;
        gte_render_pose_set(&pose);
        standin_calls_reset();
        CPUState cpu = scene(10, 20, 0x100, c.h, 160 << 16, 120 << 16);
        rtps(cpu);
        const Push p = last_push();
        EXPECT_EQ(p.x, base_x + c.dx) << "reference H " << c.reference_h << " fov " << c.fov_num;
        EXPECT_EQ(p.y, base_y + c.dy) << "reference H " << c.reference_h << " fov " << c.fov_num;
        // 160 + 5: a focal term of at most 15 / 65536 of a pixel cannot move the whole-pixel
        // position, so SX is the same in every case.
        EXPECT_EQ(sx(cpu), 165);
        EXPECT_EQ(sy(cpu), 127);
    }
}

// ---- dome probe ----

TEST_F(ProjectionExtensions, DomeProbeCountsPerReturnAddressAndDropsThe49th) {
    int addresses[kProbeSlots + 1], counts[kProbeSlots + 1], largest[kProbeSlots + 1];
    // The threshold is 100, so depths from 100 on are counted and the 99 below is not.
    gte_dome_probe(1, 100);
    for (u32 i = 0; i < kProbeSlots; ++i) pushed_x(1, 200, 0x80010000 + 8 * i);
    pushed_x(1, 200, 0x80020000);  // the 49th address: no slot left
    // The table is full by now, but an address that already has a slot goes on counting: depths
    // 200, 300 and 250 give a count of 3 and a largest of 300.
    pushed_x(1, 300, 0x80010000);
    pushed_x(1, 250, 0x80010000);
    pushed_x(1, 99, 0x80010008);   // below the threshold
    ASSERT_EQ(gte_dome_probe_dump(addresses, counts, largest, kProbeSlots + 1), kProbeSlots);
    EXPECT_EQ(static_cast<u32>(addresses[0]), 0x80010000u);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(largest[0], 300);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(static_cast<u32>(addresses[kProbeSlots - 1]), 0x80010000u + 8 * (kProbeSlots - 1));
    for (int i = 0; i < kProbeSlots; ++i) EXPECT_NE(static_cast<u32>(addresses[i]), 0x80020000u);

    EXPECT_EQ(gte_dome_probe_dump(addresses, counts, largest, 0), 0);
    // Null arrays are skipped and the capacity limits the answer: 2 entries, although 48 slots are
    // filled.
    EXPECT_EQ(gte_dome_probe_dump(nullptr, counts, nullptr, 2), 2);
    EXPECT_EQ(counts[1], 1);

    gte_dome_probe(0, 0);
    pushed_x(1, 200, 0x80030000);
    EXPECT_EQ(gte_dome_probe_dump(addresses, counts, largest, kProbeSlots), kProbeSlots) << "off keeps the slots";
    gte_dome_probe(1, 0);
    EXPECT_EQ(gte_dome_probe_dump(addresses, counts, largest, kProbeSlots), 0) << "switching on clears them";
    // A depth equal to the threshold counts, so one slot is filled.
    pushed_x(1, 100, 0x80040000);
    ASSERT_EQ(gte_dome_probe_dump(addresses, counts, largest, kProbeSlots), 1) << "the threshold 100 stays";
    EXPECT_EQ(static_cast<u32>(addresses[0]), 0x80040000u);
}

// ---- post-processing capture ----

TEST_F(ProjectionExtensions, CaptureIsReadOnlyWhileOnAndAfterAProjection) {
    // The outputs start at -1, so a refused read that wrote to them would show.
    int h = -1, ofx = -1, ofy = -1;
    CPUState cpu = scene(10, 20, 0x100, 0x100, 160 << 16, 120 << 16);
    rtps(cpu);
    EXPECT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 0);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(ofx, -1);
    EXPECT_EQ(ofy, -1);

    gte_postfx_projection_enable(1);
    // The RTPS above ran before capture was switched on, and it is not handed out afterwards.
    EXPECT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 0) << "nothing published since capture began";
    // This scale turns H into 204 for the division. The capture must still give 0x100, the value
    // of the register.
    gte_set_fov_scale(1000, 1250);
    rtps(cpu);
    ASSERT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 1);
    EXPECT_EQ(h, 0x100) << "the unscaled H";
    EXPECT_EQ(ofx, 160 << 16);
    EXPECT_EQ(ofy, 120 << 16);
    // A published projection is available here, yet a null output makes the read answer 0.
    EXPECT_EQ(gte_postfx_projection_read(nullptr, &ofx, &ofy), 0);

    gte_postfx_projection_enable(0);
    EXPECT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 0);
    gte_postfx_projection_enable(1);
    EXPECT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 0) << "a new capture period waits for a projection";
    rtps(cpu);
    EXPECT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 1);
}

// This thread projects while the other one polls. Each projection publishes a tuple with OFX = 3 *
// H and OFY = 5 * H, so a read that combined parts of two projections would break one of the
// relations.
TEST_F(ProjectionExtensions, CaptureReaderOnAnotherThreadSeesWholeTuples) {
    gte_postfx_projection_enable(1);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, seen{0};
    std::thread reader([&] {
        while (!done.load()) {
            int h = 0, ofx = 0, ofy = 0;
            // Before the first projection there is nothing to read, so the reader simply tries
            // again.
            if (!gte_postfx_projection_read(&h, &ofx, &ofy)) continue;
            seen.fetch_add(1);
            if (ofx != h * 3 || ofy != h * 5) mixed.fetch_add(1);
        }
    });
    CPUState cpu = scene(10, 20, 0x100, 0x100);
    for (int i = 1; i <= 20000; ++i) {
        const int h = i & 0xFFFF;
        ctrl(cpu, {{C_H, static_cast<u32>(h)}, {C_OFX, static_cast<u32>(h * 3)}, {C_OFY, static_cast<u32>(h * 5)}});
        rtps(cpu);
    }
    // The reader stops only on this flag, so it has to be set before the join.
    done.store(true);
    reader.join();
    EXPECT_EQ(mixed.load(), 0) << "of " << seen.load() << " reads";
    // With both threads finished the last tuple must be the one left: 20000, then 20000 * 3 and
    // 20000 * 5.
    int h = 0, ofx = 0, ofy = 0;
    ASSERT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 1);
    EXPECT_EQ(h, 20000);
    EXPECT_EQ(ofx, 60000);
    EXPECT_EQ(ofy, 100000);
}

// ---- replay sandbox ----

TEST_F(ProjectionExtensions, SandboxKeepsTheScaleButLeavesTheSideChannelsAlone) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_dome_probe(1, 100);
    gte_postfx_projection_enable(1);
    // Enters the sandbox through the seam, after every channel has been switched on, so whatever
    // stays empty is held back by the sandbox alone.
    seams().sandbox = 1;
    CPUState cpu = scene(100, 0, 200, 200);
    rtps(cpu, 0x80010000);
    // The squeeze is part of the result and not a side effect: a replay without it would project
    // to 100 instead of 75.
    EXPECT_EQ(sx(cpu), 75) << "100 * 3 / 4";
    u32 count = 1;
    gte_ws_get_sz_stats(nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 0u);
    int addresses[kProbeSlots], counts[kProbeSlots], largest[kProbeSlots];
    EXPECT_EQ(gte_dome_probe_dump(addresses, counts, largest, kProbeSlots), 0);
    int h = 0, ofx = 0, ofy = 0;
    EXPECT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 0);
    EXPECT_TRUE(standin_calls_named("pgxp_gte_push_sxy").empty());

    seams().sandbox = 0;
    // The same registers once more, now as the control: each channel that stayed empty above
    // receives exactly one vertex.
    rtps(cpu, 0x80010000);
    EXPECT_EQ(sx(cpu), 75);
    gte_ws_get_sz_stats(nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(gte_dome_probe_dump(addresses, counts, largest, kProbeSlots), 1);
    EXPECT_EQ(gte_postfx_projection_read(&h, &ofx, &ofy), 1);
    EXPECT_EQ(standin_calls_named("pgxp_gte_push_sxy").size(), 1u);
}

// ---- PGXP hand-off ----

TEST_F(ProjectionExtensions, PgxpIsHandedTheClampedPositionAndTheProjectionRecord) {
    struct Case {
        s32 ofx;
        long long x;
    };
    // The position is clamped to a signed range of 4096 pixels, -0x10000000 to 0xFFFFFFF. The
    // first two offsets exceed it on either side; the third passes unchanged as 170 << 16.
    for (const Case c : {Case{0x20000000, 0xFFFFFFF}, Case{-0x20000000, -0x10000000}, Case{160 << 16, (160 + 10) << 16}}) {
        standin_calls_reset();
        CPUState cpu = scene(10, 20, 0x100, 0x100, c.ofx, 120 << 16);
        rtps(cpu);
        EXPECT_EQ(last_push().x, c.x) << c.ofx;
        EXPECT_EQ(last_push().z, 0x100);
    }

    // With the squeeze 3/4 applied: OFX * 2^-16 * z + MAC1 * h * 3/4 = 160 * 256 + 10 * 256 * 0.75
    // = 42880; OFY * 2^-16 * z + MAC2 * h = 120 * 256 + 20 * 256 = 35840; z = 256; h / 2 = 128.
    seams().projection_tracking = 1;
    gte_set_display_aspect(16, 9);
    standin_calls_reset();
    CPUState cpu = scene(10, 20, 0x100, 0x100, 160 << 16, 120 << 16);
    rtps(cpu);
    const std::vector<StandinCall> records = standin_calls_named("pgxp_gte_set_projection");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, "42880.000000, 35840.000000, 256.000000, 128.000000");
    rtps(cpu, 0, false);
    // The count is still the one from the first RTPS: the run without sf has added nothing.
    EXPECT_EQ(standin_calls_named("pgxp_gte_set_projection").size(), 1u) << "only with sf";
}

TEST_F(ProjectionExtensions, RtptProjectsEachVertexThroughTheExtensions) {
    gte_set_display_aspect(16, 9);
    CPUState cpu = scene(100, 0, 200, 200);
    // V1 and V2 join the V0 of the scene. Their VZ is 0 too, so all three have a depth of 200 and
    // the quotient is 0x10000 for each.
    data(cpu, {{D_VXY1, xy(-40, 0)}, {D_VZ1, 0}, {D_VXY2, xy(8, 0)}, {D_VZ2, 0}});
    gte_execute(&cpu, command(GTE_OP_RTPT, true));
    // 100, -40, 8 squeezed by 3/4: 75, -30, 6.
    EXPECT_EQ(static_cast<s16>(gte_read_data(&cpu, D_SXY0)), 75);
    EXPECT_EQ(static_cast<s16>(gte_read_data(&cpu, D_SXY1)), -30);
    EXPECT_EQ(static_cast<s16>(gte_read_data(&cpu, D_SXY2)), 6);
    // One push for each vertex, not just for the last one left in SXY2.
    EXPECT_EQ(standin_calls_named("pgxp_gte_push_sxy").size(), 3u);
}

}  // namespace
