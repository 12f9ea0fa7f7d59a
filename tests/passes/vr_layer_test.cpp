// The VR layer as a build without a VR runtime answers: refusals, record sizes and sequences,
// surface validation; and the pose math with values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "passes/psx_openxr.h"
#include "passes/vr_pose_math.h"

namespace {

// Exercises the psx_openxr calls in a build that refuses to enable VR, then the two pose
// conversion functions. The layer keeps its state between calls, so the fixture switches it off
// before a test and shuts it down afterwards, and tests of growing sequences measure from a value
// they read first. Records are handed in filled with a marker byte or zeroed, which shows whether
// a refused call wrote to them and whether an accepted one filled them. The surface and rejection
// suites spoil one value of a good input per case. The gate and pose tests need no fixture, as
// their results depend on arguments alone.
class VrLayer : public ::testing::Test {
protected:
    void SetUp() override { psx_openxr_enable(0); }
    void TearDown() override { psx_openxr_shutdown(); }
};

TEST_F(VrLayer, EnablingIsRefusedAndTheStatisticsSayNotCompiled)
{
    // The refusal is asked for before and after a successful switch-off, so accepting 0 must not
    // open the way for a later 1.
    EXPECT_EQ(psx_openxr_enable(1), 0);
    EXPECT_EQ(psx_openxr_enable(0), 1);
    EXPECT_EQ(psx_openxr_enable(1), 0);
    PsxOpenxrStats stats;
    // The filler makes each zero checked below a value the call wrote, since an untouched u32
    // would read 0xA5A5A5A5.
    std::memset(&stats, 0xA5, sizeof stats);
    psx_openxr_stats(&stats);
    EXPECT_EQ(stats.compiled, 0u);
    EXPECT_EQ(stats.enabled, 0u);
    EXPECT_EQ(stats.initialized, 0u);
    EXPECT_EQ(stats.running, 0u);
    ASSERT_NE(stats.stage, nullptr);
    EXPECT_STREQ(stats.stage, "not_compiled");
    EXPECT_EQ(psx_openxr_session_active(), 0);
    // A null record must simply be tolerated; the test passes if this call returns.
    psx_openxr_stats(nullptr);
}

int copy_that_fails_the_test(void *, u32, int, int)
{
    // Reaching this function is itself the failure. It returns 1 so that a caller which did run it
    // would carry on as after a good copy, and the return values checked in the test would show
    // that too.
    ADD_FAILURE() << "the copy callback ran without a VR frame";
    return 1;
}

TEST_F(VrLayer, NoFrameBeginsAndTheCopyIsNeverAskedFor)
{
    // The calls come in the order of a real frame: begin, both views, quad, end. Since begin
    // refused, each later step has to refuse on its own, and end must do so for either value of
    // its first argument without running the callback.
    EXPECT_EQ(psx_openxr_begin(1024, 512, 4096.0), 0);
    EXPECT_EQ(psx_openxr_view(0), 0);
    EXPECT_EQ(psx_openxr_view(1), 0);
    EXPECT_EQ(psx_openxr_quad(1.5, 1.2, 0.9), 0);
    EXPECT_EQ(psx_openxr_end(1, copy_that_fails_the_test), 0);
    EXPECT_EQ(psx_openxr_end(0, copy_that_fails_the_test), 0);

    PsxOpenxrStats before, after;
    psx_openxr_stats(&before);
    const int pair = 7;
    // Metadata offered outside a frame has to be dropped. The statistics are compared as whole
    // records around both calls, so a change in a counter this test does not name is noticed as
    // well.
    psx_openxr_pair_metadata(&pair, 123456);
    psx_openxr_native_metadata(99);
    psx_openxr_stats(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(VrLayerGate, OpensOnlyWhenAllFourFlagsAreSet)
{
    for (int bits = 0; bits < 16; ++bits) {
        // The loop number is taken apart into four flags: 13 is binary 1101, giving a=1, b=0, c=1,
        // d=1, and the gate must stay shut because b is clear. Only 15 sets all four.
        const int a = bits & 1, b = (bits >> 1) & 1, c = (bits >> 2) & 1, d = (bits >> 3) & 1;
        EXPECT_EQ(psx_openxr_interp_gate(a, b, c, d), bits == 15 ? 1 : 0) << bits;
    }
    // Anything other than zero counts as set. Joining the raw values with a bitwise and would give
    // -1 & 2 & 0x100 & 7 = 0, and cutting 0x100 to a byte would lose it, so each flag must be
    // tested for itself.
    EXPECT_EQ(psx_openxr_interp_gate(-1, 2, 0x100, 7), 1);
}

// Builds a record that is all marker bytes except its size, the field a caller fills in to say
// which layout it expects. A refused call must leave the marker standing; an accepted one must
// overwrite it.
PsxOpenxrInput input_asking(u32 size)
{
    PsxOpenxrInput input;
    std::memset(&input, 0x5A, sizeof input);
    input.size = size;
    return input;
}

PsxOpenxrHands hands_asking(u32 size)
{
    PsxOpenxrHands hands;
    std::memset(&hands, 0x5A, sizeof hands);
    hands.size = size;
    return hands;
}

TEST_F(VrLayer, InputSnapshotsAreNeutralAndOnlyTheirSequenceGrows)
{
    // One byte short of the accepted 96. The refusal must also leave the caller's record as it
    // was, hence the copy taken before the call.
    PsxOpenxrInput wrong = input_asking(95);
    const PsxOpenxrInput untouched = wrong;
    EXPECT_EQ(psx_openxr_input(&wrong), 0);
    EXPECT_EQ(std::memcmp(&wrong, &untouched, sizeof wrong), 0);
    EXPECT_EQ(psx_openxr_input(nullptr), 0);

    PsxOpenxrInput snapshot;
    // A snapshot reads the current sequence without advancing it, which makes it a usable starting
    // point. Reading it through psx_openxr_input would itself add one.
    psx_openxr_input_snapshot(&snapshot);
    const u64 start = snapshot.sequence;

    PsxOpenxrHands hands = hands_asking(240);
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    const u64 hands_before = hands.sequence;

    for (u64 call = 1; call <= 3; ++call) {
        PsxOpenxrInput input = input_asking(96);
        ASSERT_EQ(psx_openxr_input(&input), 1);
        PsxOpenxrInput neutral;
        std::memset(&neutral, 0, sizeof neutral);
        neutral.size = 96;
        // The expected record is zero except for its size and sequence, and the sequence grows by
        // one per accepted call: the third call must return start + 3. The refused calls above
        // must not have counted.
        neutral.sequence = start + call;
        EXPECT_EQ(std::memcmp(&input, &neutral, sizeof input), 0) << call;
    }

    // Every snapshot resets the hands with a sequence of their own.
    hands = hands_asking(240);
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    // Three accepted input calls lie between the two reads of the hands, so the hands' sequence is
    // three higher. Reading the hands adds nothing, or the difference would be four.
    EXPECT_EQ(hands.sequence, hands_before + 3);

    PsxOpenxrInput again;
    psx_openxr_input_snapshot(&again);
    // Two snapshots in a row must be identical byte for byte, with the sequence still at start +
    // 3, which confirms that taking one changes nothing.
    psx_openxr_input_snapshot(&snapshot);
    EXPECT_EQ(again.sequence, start + 3);
    EXPECT_EQ(std::memcmp(&again, &snapshot, sizeof again), 0);
    psx_openxr_input_snapshot(nullptr);
}

TEST_F(VrLayer, HandsAreCopiedOnlyForTheirOwnSize)
{
    PsxOpenxrHands wrong = hands_asking(239);
    const PsxOpenxrHands untouched = wrong;
    EXPECT_EQ(psx_openxr_hands(&wrong), 0);
    EXPECT_EQ(std::memcmp(&wrong, &untouched, sizeof wrong), 0);
    EXPECT_EQ(psx_openxr_hands(nullptr), 0);

    PsxOpenxrHands hands = hands_asking(240);
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    EXPECT_EQ(hands.size, 240u);
    // With no tracking the age is -1 rather than 0, so a reader can tell "no sample" from a sample
    // taken just now.
    EXPECT_EQ(hands.age_ms, -1);
    EXPECT_EQ(hands.focused, 0u);
    EXPECT_EQ(hands.origin_valid, 0u);
    EXPECT_EQ(hands.pose[1][1].active, 0u);

    const u64 sequence = hands.sequence;
    // Recentring steps the hands' sequence even without a session. The record can be handed in
    // again as it is because the first call left its size at 240.
    psx_openxr_recenter();
    ASSERT_EQ(psx_openxr_hands(&hands), 1);
    EXPECT_EQ(hands.sequence, sequence + 1);
}

// One surface test: change spoils or varies a single field of a surface that is valid as it
// stands, so the expected answer can be put down to that field. The plain function pointer is
// enough because the lambdas capture nothing.
struct SurfaceCase {
    const char *name;
    void (*change)(PsxOpenxrSurface &);
    int valid;
};

// Adds the parameter to the VrLayer fixture, so these cases also run with the layer off, and
// provides the surface that they vary.
class VrSurface : public VrLayer, public ::testing::WithParamInterface<SurfaceCase> {
protected:
    static PsxOpenxrSurface largest_valid()
    {
        // The surface holds only a pointer to its pixels, so the buffer is static and outlives
        // this function. It is sized for the largest accepted image: 1024 * 1024 pixels of 4
        // bytes, 4,194,304 bytes.
        static std::vector<u8> pixels(1024u * 1024u * 4u, 0x80);
        PsxOpenxrSurface s{};
        s.size = 64;
        s.slot = 1;
        s.width = 1024;
        s.height = 1024;
        s.flags = 1;
        // Position, width and height sit at accepted extremes, with counterparts in the case list
        // just outside: 100 m passes and 100.5 is refused, 2 m against 2.5, 1 mm against 0.9 mm.
        s.position_m[0] = 100.0f;
        s.position_m[1] = -100.0f;
        s.orientation_xyzw[3] = 1.0f;
        s.width_m = 2.0f;
        s.height_m = 0.001f;
        s.pixels = pixels.data();
        return s;
    }
};

TEST_P(VrSurface, IsValidatedAndNeverStoredWithoutAFrame)
{
    PsxOpenxrSurface surface = largest_valid();
    GetParam().change(surface);
    // Validation and storing are judged apart. A surface can be valid and still be refused by the
    // next call, because no frame is open; reading its slot back must then fail and leave out
    // zeroed.
    EXPECT_EQ(psx_openxr_surface_valid(&surface), GetParam().valid);
    EXPECT_EQ(psx_openxr_surface(&surface), 0);
    PsxOpenxrSurface out{};
    EXPECT_EQ(psx_openxr_surface_get(static_cast<int>(surface.slot), &out), 0);
    EXPECT_EQ(out.size, 0u);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The quaternion cases bracket the tolerance on the squared length: w = sqrt(1.005) passes and w =
// sqrt(1.02) does not. Dots are written as underscores in the names because GoogleTest accepts
// only letters, digits and underscores there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, VrSurface,
    ::testing::Values(
        SurfaceCase{"largest", [](PsxOpenxrSurface &) {}, 1},
        SurfaceCase{"slot0_facing_kept", [](PsxOpenxrSurface &s) { s.slot = 0; s.flags = 0; }, 1},
        SurfaceCase{"width1025", [](PsxOpenxrSurface &s) { s.width = 1025; }, 0},
        SurfaceCase{"height0", [](PsxOpenxrSurface &s) { s.height = 0; }, 0},
        SurfaceCase{"norm2_1_02", [](PsxOpenxrSurface &s) { s.orientation_xyzw[3] = std::sqrt(1.02f); }, 0},
        SurfaceCase{"norm2_1_005", [](PsxOpenxrSurface &s) { s.orientation_xyzw[3] = std::sqrt(1.005f); }, 1},
        SurfaceCase{"quaternion_nan", [](PsxOpenxrSurface &s) { s.orientation_xyzw[0] = kNaN; }, 0},
        SurfaceCase{"position100_5", [](PsxOpenxrSurface &s) { s.position_m[2] = 100.5f; }, 0},
        SurfaceCase{"position_nan", [](PsxOpenxrSurface &s) { s.position_m[0] = kNaN; }, 0},
        SurfaceCase{"size2_5m", [](PsxOpenxrSurface &s) { s.width_m = 2.5f; }, 0},
        SurfaceCase{"height_under_1mm", [](PsxOpenxrSurface &s) { s.height_m = 0.0009f; }, 0},
        SurfaceCase{"slot2", [](PsxOpenxrSurface &s) { s.slot = 2; }, 0},
        SurfaceCase{"flags2", [](PsxOpenxrSurface &s) { s.flags = 2; }, 0},
        SurfaceCase{"null_pixels", [](PsxOpenxrSurface &s) { s.pixels = nullptr; }, 0},
        SurfaceCase{"size63", [](PsxOpenxrSurface &s) { s.size = 63; }, 0}),
    [](const ::testing::TestParamInfo<SurfaceCase> &info) { return std::string(info.param.name); });

TEST_F(VrLayer, NullSurfacesAreRefused)
{
    EXPECT_EQ(psx_openxr_surface_valid(nullptr), 0);
    EXPECT_EQ(psx_openxr_surface(nullptr), 0);
    EXPECT_EQ(psx_openxr_surface_get(0, nullptr), 0);
    PsxOpenxrSurface out{};
    // Slots 0 and 1 exist, as the valid cases above show, so -1 and 2 are the nearest numbers on
    // either side.
    EXPECT_EQ(psx_openxr_surface_get(-1, &out), 0);
    EXPECT_EQ(psx_openxr_surface_get(2, &out), 0);
}

TEST_F(VrLayer, ShutdownClearsTheRecordsAndOnlyTheEnabledFlag)
{
    PsxOpenxrInput input = input_asking(96);
    ASSERT_EQ(psx_openxr_input(&input), 1);
    PsxOpenxrHands hands = hands_asking(240);
    ASSERT_EQ(psx_openxr_hands(&hands), 1);

    // The input record is wiped together with its sequence, so a snapshot afterwards is all zeros.
    // The hands are reset differently: their sequence continues, one higher than before, and their
    // age returns to -1. A reader can therefore still see that the hands changed.
    psx_openxr_shutdown();

    PsxOpenxrInput cleared;
    std::memset(&cleared, 0x5A, sizeof cleared);
    psx_openxr_input_snapshot(&cleared);
    const PsxOpenxrInput zero{};
    EXPECT_EQ(std::memcmp(&cleared, &zero, sizeof zero), 0);
    PsxOpenxrHands after = hands_asking(240);
    ASSERT_EQ(psx_openxr_hands(&after), 1);
    EXPECT_EQ(after.sequence, hands.sequence + 1);
    EXPECT_EQ(after.age_ms, -1);
    PsxOpenxrStats stats;
    psx_openxr_stats(&stats);
    EXPECT_EQ(stats.enabled, 0u);
    ASSERT_NE(stats.stage, nullptr);
    EXPECT_STREQ(stats.stage, "not_compiled");
}

// ---- Pose math ----

const double kIdentity[4] = {0, 0, 0, 1};
const double kOrigin[3] = {0, 0, 0};
const double kQuarterPi = std::atan(1.0);
// Edges in the order left, right, up, down, in radians. Their tangents are -1, 1, 1, -1, which
// keeps the focal lengths easy to work out. kQuarterPi must stay defined above, since
// initialisation at start-up runs in order of definition.
const double kSquareFov[4] = {-kQuarterPi, kQuarterPi, kQuarterPi, -kQuarterPi};

// Returns a pose full of marker bytes, so a field the conversion forgets does not pass for a zero,
// and a refusal can be checked by comparing bytes.
GteRenderPose marked_pose()
{
    GteRenderPose pose;
    std::memset(&pose, 0x3C, sizeof pose);
    return pose;
}

TEST(VrPoseToView, EqualPosesGiveTheIdentityViewAndTheFovProjection)
{
    GteRenderPose pose = marked_pose();
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kSquareFov, 320, 4096.0, 240, &pose), 1);
    EXPECT_EQ(pose.enabled, 176);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(pose.rotation[i][j], i == j ? 4096 : 0) << i << j;
            EXPECT_NEAR(pose.matrix[i][j], i == j ? 1.0 : 0.0, 1e-12) << i << j;
        }
        EXPECT_EQ(pose.view_offset[i], 0);
        EXPECT_EQ(pose.translation[i], 0.0);
    }
    EXPECT_EQ(pose.projection_enabled, 1);
    EXPECT_EQ(pose.reference_h, 0u);
    // The tangents span 2 each way, so the focal lengths are 320 / 2 = 160 and 240 / 2 = 120
    // pixels. With 16 fraction bits these are 160 * 65536 = 10,485,760 and 120 * 65536 =
    // 7,864,320. The centre offset is 1 * 160 - 160 = 0.
    EXPECT_EQ(pose.focal_x, 10485760);
    EXPECT_EQ(pose.focal_y, 7864320);
    EXPECT_EQ(pose.centre_x, 0);
    EXPECT_EQ(pose.centre_y, 0);
    EXPECT_EQ(pose.projective, 1);
}

TEST(VrPoseToView, AViewAboveTheReferenceLooksFromAboveInGuestAxes)
{
    const double above[3] = {0, 1, 0};
    GteRenderPose pose = marked_pose();
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, above, kSquareFov, 320, 4096.0, 240, &pose), 1);
    EXPECT_EQ(pose.view_offset[0], 0);
    // One metre up at 4096 units per metre. OpenXR's y points up and the guest's points down, so
    // the offset comes out as -4096.
    EXPECT_EQ(pose.view_offset[1], -4096);
    EXPECT_EQ(pose.view_offset[2], 0);
    EXPECT_EQ(pose.translation[1], -4096.0);
}

TEST(VrPoseToView, ATurnedViewAndAnOffCentreFovComeOutAsWorkedByHand)
{
    // The view turned 90 degrees about y (OpenXR axes): E = [[0,0,1],[0,1,0],[-1,0,0]]; in guest
    // axes S * E * S = [[0,0,-1],[0,1,0],[1,0,0]]. The reference turned by the same angle gives the
    // identity again. Field of view: left -atan(0.5), right atan(1.5), up atan(1), down -atan(0.25):
    // fx = 200 / 2 = 100, ox = 0.5 * 100 - 100 = -50; fy = 100 / 1.25 = 80, oy = 1 * 80 - 50 = 30.
    const double s = std::sqrt(0.5);
    // A quaternion (0, sin 45°, 0, cos 45°): half the angle goes in, so this is the turn of 90
    // degrees.
    const double turned[4] = {0, s, 0, s};
    const double fov[4] = {-std::atan(0.5), std::atan(1.5), std::atan(1.0), -std::atan(0.25)};
    GteRenderPose pose = marked_pose();
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, turned, kOrigin, fov, 200, 1000.0, 100, &pose), 1);
    const int expected[3][3] = {{0, 0, -4096}, {0, 4096, 0}, {4096, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(pose.rotation[i][j], expected[i][j]) << i << j;
    EXPECT_EQ(pose.focal_x, 100 * 65536);
    EXPECT_EQ(pose.focal_y, 80 * 65536);
    EXPECT_EQ(pose.centre_x, -50 * 65536);
    EXPECT_EQ(pose.centre_y, 30 * 65536);

    // Position 0.5 m along x of a reference turned 90 degrees about y: in the reference frame that is
    // +0.5 along z (OpenXR), -500 along the guest's z at 1000 units per metre.
    const double right[3] = {0.5, 0, 0};
    ASSERT_EQ(vr_pose_to_view(turned, kOrigin, turned, right, fov, 200, 1000.0, 100, &pose), 1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(pose.rotation[i][j], i == j ? 4096 : 0) << i << j;
    EXPECT_EQ(pose.view_offset[0], 0);
    EXPECT_EQ(pose.view_offset[1], 0);
    EXPECT_EQ(pose.view_offset[2], -500);
}

TEST(VrPoseToView, AQuaternionIsNormalisedWithinItsBand)
{
    // The squared length is 1.44, inside the accepted band, while the rejection cases 1.69 and
    // 0.49 lie outside it. The rotation must still be a pure one, with 4096 for 1.0 on its
    // diagonal.
    const double long_w[4] = {0, 0, 0, 1.2};
    GteRenderPose pose = marked_pose();
    ASSERT_EQ(vr_pose_to_view(long_w, kOrigin, kIdentity, kOrigin, kSquareFov, 320, 4096.0, 240, &pose), 1);
    EXPECT_EQ(pose.rotation[0][0], 4096);
    EXPECT_EQ(pose.rotation[2][2], 4096);
}

// One call that must be refused: the fields from quaternion to height are the view's arguments, in
// the order the function takes them, while the reference pose stays the identity.
struct ViewRejection {
    const char *name;
    double quaternion[4];
    double position[3];
    double fov[4];
    int width;
    double units;
    int height;
};

const double kNaND = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class VrPoseToViewRejects : public ::testing::TestWithParam<ViewRejection> {};

TEST_P(VrPoseToViewRejects, AndLeavesTheOutputUntouched)
{
    const ViewRejection &c = GetParam();
    GteRenderPose pose = marked_pose();
    const GteRenderPose before = pose;
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, c.quaternion, c.position, c.fov, c.width, c.units, c.height, &pose),
              0);
    EXPECT_EQ(std::memcmp(&pose, &before, sizeof pose), 0);
}

// A macro because an array member cannot be initialised from an existing array such as kSquareFov;
// the braces have to appear in each row. The number is a quarter of pi.
#define FOV_SQUARE {-0.7853981633974483, 0.7853981633974483, 0.7853981633974483, -0.7853981633974483}
// Each row breaks one limit. For the translation it is the product that counts: 16.5 m * 4000
// units = 66,000, above 65,536, though both factors are allowed. The narrow fields span about
// 0.049 and 0.04 in tangent, whereas the next test has 0.06 accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, VrPoseToViewRejects,
    ::testing::Values(
        ViewRejection{"norm2_1_69", {0, 0, 0, 1.3}, {0, 0, 0}, FOV_SQUARE, 320, 4096, 240},
        ViewRejection{"norm2_0_49", {0, 0, 0, 0.7}, {0, 0, 0}, FOV_SQUARE, 320, 4096, 240},
        ViewRejection{"quaternion_nan", {kNaND, 0, 0, 1}, {0, 0, 0}, FOV_SQUARE, 320, 4096, 240},
        ViewRejection{"width1025", {0, 0, 0, 1}, {0, 0, 0}, FOV_SQUARE, 1025, 4096, 240},
        ViewRejection{"width0", {0, 0, 0, 1}, {0, 0, 0}, FOV_SQUARE, 0, 4096, 240},
        ViewRejection{"height513", {0, 0, 0, 1}, {0, 0, 0}, FOV_SQUARE, 320, 4096, 513},
        ViewRejection{"units0_5", {0, 0, 0, 1}, {0, 0, 0}, FOV_SQUARE, 320, 0.5, 240},
        ViewRejection{"units65537", {0, 0, 0, 1}, {0, 0, 0}, FOV_SQUARE, 320, 65537, 240},
        ViewRejection{"units_inf", {0, 0, 0, 1}, {0, 0, 0}, FOV_SQUARE, 320, kInf, 240},
        ViewRejection{"fov1_56", {0, 0, 0, 1}, {0, 0, 0}, {-1.56, 0.5, 0.5, -0.5}, 320, 4096, 240},
        ViewRejection{"fov_nan", {0, 0, 0, 1}, {0, 0, 0}, {-0.5, 0.5, kNaND, -0.5}, 320, 4096, 240},
        ViewRejection{"fov_narrow_x", {0, 0, 0, 1}, {0, 0, 0}, {0.0, 0.049, 0.5, -0.5}, 320, 4096, 240},
        ViewRejection{"fov_narrow_y", {0, 0, 0, 1}, {0, 0, 0}, {-0.5, 0.5, 0.02, -0.02}, 320, 4096, 240},
        ViewRejection{"fov_reversed", {0, 0, 0, 1}, {0, 0, 0}, {0.5, -0.5, 0.5, -0.5}, 320, 4096, 240},
        ViewRejection{"translation_above_65536", {0, 0, 0, 1}, {0, 0, -16.5}, FOV_SQUARE, 320, 4000, 240},
        ViewRejection{"position_inf", {0, 0, 0, 1}, {kInf, 0, 0}, FOV_SQUARE, 320, 4096, 240}),
    [](const ::testing::TestParamInfo<ViewRejection> &info) { return std::string(info.param.name); });
#undef FOV_SQUARE

TEST(VrPoseToView, RefusesAProjectionTermBeyondTheFixedPointRange)
{
    // Left and right edges 0.06 apart in tangent, far off to one side: fx = 1024 / 0.06 fits, the
    // centre offset -tan(1.5) * fx - 512 (about -241,000) does not.
    const double fov[4] = {1.5, std::atan(std::tan(1.5) + 0.06), 0.5, -0.5};
    // Makes sure the edge stays under the angle limit, so that the refusal below can only come
    // from the offset term.
    ASSERT_LT(std::fabs(fov[1]), 1.56);
    GteRenderPose pose = marked_pose();
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, fov, 1024, 4096.0, 240, &pose), 0);
    // The same span centred in front is accepted: only the offset term was out of range.
    const double centred[4] = {-0.03, 0.03, 0.5, -0.5};
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, centred, 1024, 4096.0, 240, &pose), 1);
    EXPECT_EQ(vr_pose_to_view(nullptr, kOrigin, kIdentity, kOrigin, centred, 1024, 4096.0, 240, &pose), 0);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, centred, 1024, 4096.0, 240, nullptr), 0);
}

TEST(VrPoseToTransform, GivesPoseAInTheFrameOfPoseB)
{
    // B turned 90 degrees about y (OpenXR), A at the origin unturned, B 2 m along -z: in B's frame A
    // lies (B^T * (0, 0, 2)) = (-2, 0, 0) OpenXR, i.e. x = -2 m, guest (-2000, 0, 0) at 1000 units.
    const double s = std::sqrt(0.5);
    const double b_turned[4] = {0, s, 0, s};
    const double b_position[3] = {0, 0, -2};
    double rotation[9], translation[3];
    ASSERT_EQ(vr_pose_to_transform(kIdentity, kOrigin, b_turned, b_position, rotation, translation, 1000.0), 1);
    // S * B^T * S with B^T = [[0,0,-1],[0,1,0],[1,0,0]] gives [[0,0,1],[0,1,0],[-1,0,0]].
    const double expected[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rotation[i], expected[i], 1e-12) << i;
    // B's axes are turned by a rounded sqrt(0.5), so the doubles are compared with a small
    // tolerance instead of exactly.
    EXPECT_NEAR(translation[0], -2000.0, 1e-9);
    EXPECT_NEAR(translation[1], 0.0, 1e-9);
    EXPECT_NEAR(translation[2], 0.0, 1e-9);
}

TEST(VrPoseToTransform, RefusesWhatTheViewRefusesAndLargeTranslations)
{
    // {7} sets the first element only and zeroes the rest, which is why rotation[0] is the one
    // checked after the refusals.
    double rotation[9] = {7}, translation[3] = {7, 7, 7};
    const double far[3] = {0, 0, 66.0};
    const double bad_quaternion[4] = {0, 0, 0, 1.3};
    EXPECT_EQ(vr_pose_to_transform(kIdentity, far, kIdentity, kOrigin, rotation, translation, 1000.0), 0);
    EXPECT_EQ(vr_pose_to_transform(bad_quaternion, kOrigin, kIdentity, kOrigin, rotation, translation, 1000.0), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kOrigin, kIdentity, kOrigin, rotation, translation, 0.5), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kOrigin, kIdentity, kOrigin, nullptr, translation, 1000.0), 0);
    EXPECT_EQ(rotation[0], 7.0);
    EXPECT_EQ(translation[2], 7.0);
    const double near[3] = {0, 0, 65.0};
    // 65 m * 1000 = 65,000 stays under the limit of 65,536 that 66 m exceeds. The sign turns
    // because the guest's z runs opposite to OpenXR's.
    EXPECT_EQ(vr_pose_to_transform(kIdentity, near, kIdentity, kOrigin, rotation, translation, 1000.0), 1);
    EXPECT_NEAR(translation[2], -65000.0, 1e-9);
}

} // namespace
