// View anchors: the manual anchor, sampling the view from the guest's camera and level bounds, the
// frame's view, the view of the packet being drawn (host packets and view layers), and what the
// views change in the cull margin and the draw-area extension. Native wide at 16:9 on a 320-pixel
// display gives the side offset O = 53; the frames count as game frames through the full-2D switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_view_anchor.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "tests/geometry/ws_view_support.h"

namespace {

using wsview::g_wide;

// Four fields packed into two consecutive words: camera and lower bound share the word at
// 0x80004000, upper bound and active byte the one at 0x80004004. guest_camera relies on this
// layout when it writes both words at once.
constexpr u32 kCamera = 0x80004000u, kMin = 0x80004002u, kMax = 0x80004004u, kActive = 0x80004006u;
constexpr u32 kHostBlock = 0x80100000u;

// A comparable, printable copy of a WsView, in the order left, right, shift, left spare, right
// spare. For the sampled views the four widths add up to 2·O = 106 and shift = left + left spare -
// O, for example 10 + 38 - 53 = -5 for the narrow level.
struct View {
    s32 left, right, shift, spare_left, spare_right;
    bool operator==(const View &) const = default;
};

void PrintTo(const View &v, std::ostream *os)
{
    *os << "{" << v.left << ", " << v.right << ", " << v.shift << ", " << v.spare_left << ", " << v.spare_right << "}";
}

View as_view(const WsView &w) { return View{w.left, w.right, w.shift, w.pad_left, w.pad_right}; }

View current()
{
    WsView w{};
    ws_view_current(&w);
    return as_view(w);
}

// Asks for the view as if the GP0 command at this address were being drawn. The source address is
// global state, so it goes back to -1 afterwards and cannot affect a later query.
View packet_view(u32 command_address)
{
    gp0_cmd_source_addr = static_cast<s32>(command_address);
    WsView w{};
    ws_view_packet(&w);
    gp0_cmd_source_addr = -1;
    return as_view(w);
}

class ViewAnchor : public wsview::Fixture {
protected:
    void SetUp() override
    {
        wsview::Fixture::SetUp();
        // Must follow the base SetUp, which resets the widescreen configuration. The last
        // argument, 2, selects native wide; the tests that pass 1 get no side offset.
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        ASSERT_EQ(ws_nw_configured_offset(), 53);
        ASSERT_EQ(ws_native_wide_active(), 1);
        g_wide.clear();
    }

    // The guest's camera x, level bounds and active byte (i16, i16, i16, byte).
    static void guest_camera(s16 camera, s16 min, s16 max, u8 active = 1)
    {
        // Guest RAM is little-endian, so the lower half is the camera and the upper half the
        // minimum. The casts to u16 come first because a negative s16 would otherwise sign-extend
        // over the other half: camera and minimum of -100 must give 0xFF9CFF9C.
        wsview::poke_word(kCamera, static_cast<u16>(camera) | static_cast<u32>(static_cast<u16>(min)) << 16);
        wsview::poke_word(kMax, static_cast<u16>(max) | static_cast<u32>(active) << 16);
        // Setting the addresses also drops a manual anchor and a bounds override, so a test that
        // wants either must set it after calling guest_camera.
        gpu_ws_set_view_anchor(kCamera, kMin, kMax, kActive);
    }
    // Samples in the current frame and reads the view back at once, so the age of the record plays
    // no part in the result.
    static View sampled()
    {
        ws_view_sample();
        return current();
    }
};

// ---- Manual anchor ----

TEST_F(ViewAnchor, AManualAnchorIsClampedToTheSideOffsetAndSetsTheWideView)
{
    // 100 is clamped to O = 53, which leaves 53 + 53 = 106 columns on the left and none on the
    // right. An anchor of 20 is within range and gives 53 + 20 = 73 and 53 - 20 = 33.
    gpu_ws_set_manual_view_anchor(1, 100);
    EXPECT_EQ(current(), (View{106, 0, 53, 0, 0}));
    EXPECT_EQ(g_wide.back(), "view 1 53 0 0");
    gpu_ws_set_manual_view_anchor(1, -100);
    EXPECT_EQ(current(), (View{0, 106, -53, 0, 0}));
    gpu_ws_set_manual_view_anchor(1, 20);
    EXPECT_EQ(current(), (View{73, 33, 20, 0, 0}));
}

TEST_F(ViewAnchor, AManualAnchorOutsideNativeWideHasNothingToShare)
{
    // Mode 1 leaves native wide, so the anchor set below is passed to the renderer as a disabled
    // view with zero shift.
    gpu_ws_configure(16, 9, 0, 0, 1);
    g_wide.clear();
    gpu_ws_set_manual_view_anchor(1, 100);
    EXPECT_EQ(g_wide, (std::vector<std::string>{"view 0 0 0 0"}));
    EXPECT_EQ(ws_view_enabled(), 0);
}

TEST_F(ViewAnchor, SwitchingTheAnchorOffWithoutACameraDropsTheView)
{
    gpu_ws_set_manual_view_anchor(1, 100);
    // Drops the call made by switching on, so that only what switching off sends is compared.
    g_wide.clear();
    gpu_ws_set_manual_view_anchor(0, 0);
    EXPECT_EQ(g_wide, (std::vector<std::string>{"view 0 0 0 0"}));
    EXPECT_EQ(ws_view_configured(), 0);
    EXPECT_EQ(current(), (View{53, 53, 0, 0, 0}));
    g_wide.clear();
    gpu_ws_set_manual_view_anchor(0, 0);
    EXPECT_TRUE(g_wide.empty()) << "it was not on";
}

TEST_F(ViewAnchor, SwitchingTheAnchorOffWithACameraKeepsTheSampledView)
{
    // A camera at its lower bound would sample to a shift of -53, the opposite of the manual +53.
    // The view read at the end therefore shows which of the two is in force.
    guest_camera(0, 0, 1000);
    gpu_ws_set_manual_view_anchor(1, 100);
    g_wide.clear();
    gpu_ws_set_manual_view_anchor(0, 0);
    EXPECT_TRUE(g_wide.empty());
    EXPECT_EQ(current(), (View{106, 0, 53, 0, 0})) << "the view stays until the camera is sampled";
}

// ---- Sampling ----

struct SampleCase {
    // Describes the row and also supplies the test's name, so it must stay unique after its spaces
    // have become underscores.
    const char *what;
    s16 camera, min, max;
    u8 active;
    View view;
};

class ViewSample : public ViewAnchor, public ::testing::WithParamInterface<SampleCase> {};

// The room on each side is camera - min and max - camera. A side with less than O gives its unused
// columns to the other: camera 20 in 0..1000 has 20 on the left, so the right gets 106 - 20 = 86
// and the shift is 20 - 53 = -33. If both rooms together are under 106, the rest becomes spare
// columns.
TEST_P(ViewSample, TheCameraAndBoundsShareTheExtraColumns)
{
    const SampleCase &c = GetParam();
    guest_camera(c.camera, c.min, c.max, c.active);
    EXPECT_EQ(sampled(), c.view);
}

// O = 53, so 106 extra columns to share.
INSTANTIATE_TEST_SUITE_P(
    Cameras, ViewSample,
    ::testing::Values(SampleCase{"at the lower bound", 0, 0, 1000, 1, {0, 106, -53, 0, 0}},
                      SampleCase{"at the upper bound", 1000, 0, 1000, 1, {106, 0, 53, 0, 0}},
                      SampleCase{"mid level", 500, 0, 1000, 1, {53, 53, 0, 0, 0}},
                      SampleCase{"near the lower bound", 20, 0, 1000, 1, {20, 86, -33, 0, 0}},
                      SampleCase{"negative bounds", -100, -100, 100, 1, {0, 106, -53, 0, 0}},
                      // room 10, right 20: 76 spare, split evenly.
                      SampleCase{"a narrow level", 10, 0, 30, 1, {10, 20, -5, 38, 38}},
                      // 75 spare: the left takes 37, the right the remainder.
                      SampleCase{"an odd spare", 10, 0, 31, 1, {10, 21, -6, 37, 38}},
                      SampleCase{"camera below the bounds", -5, 0, 1000, 1, {53, 53, 0, 0, 0}},
                      SampleCase{"camera above the bounds", 1001, 0, 1000, 1, {53, 53, 0, 0, 0}},
                      SampleCase{"bounds reversed", 10, 20, 0, 1, {53, 53, 0, 0, 0}},
                      SampleCase{"inactive", 0, 0, 1000, 0, {53, 53, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<SampleCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "mid
        // level" becomes "mid_level".
        std::string name = info.param.what;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(ViewAnchor, TheBoundsOverrideReplacesTheGuestBoundsOnlyWhileMaxIsAtLeastMin)
{
    // The guest's own bounds are reversed and would give a centred view, so the shift of -53 below
    // can only come from the override.
    guest_camera(0, 500, 400);
    gpu_ws_set_view_bounds_override(1, 0, 1000);
    EXPECT_EQ(sampled(), (View{0, 106, -53, 0, 0}));
    gpu_ws_set_view_bounds_override(1, 1000, 0);
    EXPECT_EQ(sampled(), (View{53, 53, 0, 0, 0})) << "the guest's reversed bounds again";
    gpu_ws_set_view_bounds_override(0, 0, 1000);
    EXPECT_EQ(sampled(), (View{53, 53, 0, 0, 0}));
}

TEST_F(ViewAnchor, AFrameThatIsNotNativeWideSamplesZeros)
{
    // This camera would give {0, 106, -53, 0, 0} in a native wide frame, so the zeros come from
    // the frame's kind alone.
    guest_camera(0, 0, 1000);
    gpu_ws_set_full_2d(0); // a front-end frame: shown at native 4:3
    ASSERT_EQ(ws_native_wide_active(), 0);
    ws_view_sample();
    EXPECT_EQ(current(), (View{0, 0, 0, 0, 0}));
    // Native wide is back, but nothing is sampled again: the record keeps what held when it was
    // taken and is not worked out anew.
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(current(), (View{0, 0, 0, 0, 0})) << "the record sampled in this frame";
}

TEST_F(ViewAnchor, WithoutASideOffsetTheViewIsCentredOnNothing)
{
    // At 4:3 the picture needs no extra columns, so O is 0 and even a camera at its bound has
    // nothing to share out.
    gpu_ws_configure(4, 3, 0, 0, 2);
    guest_camera(0, 0, 1000);
    EXPECT_EQ(sampled(), (View{0, 0, 0, 0, 0}));
}

TEST_F(ViewAnchor, ASampledViewCountsInItsFrameAndTheNext)
{
    guest_camera(0, 0, 1000);
    ws_view_sample();
    // A record of age 0 or 1 counts. At age 2 it is stale and the centred view takes its place,
    // though the camera in guest RAM has not moved.
    wsview::g_frame++;
    EXPECT_EQ(current(), (View{0, 106, -53, 0, 0}));
    wsview::g_frame++;
    EXPECT_EQ(current(), (View{53, 53, 0, 0, 0}));
}

TEST_F(ViewAnchor, ViewsApplyOnlyToNativeWideFramesOfDisplaysUpTo384)
{
    guest_camera(0, 0, 1000);
    EXPECT_EQ(ws_view_enabled(), 1);
    ws_view_sample();
    // 384 is the widest display here that still takes views; at 512 the sampled record is ignored
    // even though it is from this frame.
    wsview::display_width(384);
    EXPECT_EQ(ws_view_enabled(), 1);
    wsview::display_width(512);
    EXPECT_EQ(ws_view_enabled(), 0);
    EXPECT_EQ(current().shift, 0) << "centred";
    wsview::display_width(320);
    gpu_ws_set_view_anchor(kCamera, kMin, kMax, 0);
    EXPECT_EQ(ws_view_enabled(), 0) << "all four addresses are needed";
}

TEST_F(ViewAnchor, SettingTheAnchorAddressesClearsManualOverrideAndView)
{
    gpu_ws_set_manual_view_anchor(1, 100);
    gpu_ws_set_view_bounds_override(1, 0, 1000);
    // Cleared so that the single disabling call below is known to come from setting the addresses.
    g_wide.clear();
    guest_camera(500, 500, 400);
    EXPECT_EQ(g_wide, (std::vector<std::string>{"view 0 0 0 0"}));
    EXPECT_EQ(current(), (View{53, 53, 0, 0, 0})) << "nothing sampled since";
    EXPECT_EQ(sampled(), (View{53, 53, 0, 0, 0})) << "the guest's reversed bounds: no override";
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    EXPECT_EQ(ws_view_configured(), 0) << "no manual anchor left";
}

// ---- Packet views ----

class PacketView : public ViewAnchor {
protected:
    void SetUp() override
    {
        ViewAnchor::SetUp();
        // 0x100 bytes hold eight records of 32 bytes, numbers 0 to 7. Fixture::TearDown sets base
        // and size back to zero.
        g_bg2d_host_base = kHostBlock;
        g_bg2d_host_size = 0x100;
    }
    // The host record at kHostBlock + 32·k: x, d and e at the command address + 12, + 16, + 20, and
    // the marker in its last word.
    static u32 host_record(u32 k, u32 x, u32 d, u32 e, u32 marker)
    {
        const u32 record = kHostBlock + 32 * k;
        wsview::poke_word(record + 16, x);
        wsview::poke_word(record + 20, d);
        wsview::poke_word(record + 24, e);
        wsview::poke_word(record + 28, marker);
        // The command sits one word into its record, and that address is what identifies a host
        // packet; the offsets given above count from here.
        return record + 4;
    }
};

// With x = 10, d = 3 and e = 4, left is 10 + 53 - 3 = 60 and right is 106 - 60 - 3 - 4 = 39; d and
// e come back as the spare columns. In the second form 0xFFF6 is -10, which gives 40 and 59.
TEST_F(PacketView, AHostPacketCarriesItsOwnView)
{
    // left = x + O - d, right = 2·O - left - d - e.
    EXPECT_EQ(packet_view(host_record(1, 10, 3, 4, 0x514B3454u)), (View{60, 39, 10, 3, 4}));
    EXPECT_EQ(packet_view(host_record(2, 10, 3, 4, 0x514B3454u | 0x80000000u)), (View{60, 39, 10, 3, 4}))
        << "bit 31 of the marker is the mirror flag";
    // The second marker's x is the low half, signed; the high half is a texture bank.
    EXPECT_EQ(packet_view(host_record(3, 0x0005FFF6u, 3, 4, 0x514B3455u)), (View{40, 59, -10, 3, 4}));
    // Record 7 covers bytes 0xE0 to 0xFF and so ends exactly at the block's end, which still
    // counts as inside.
    EXPECT_EQ(packet_view(host_record(7, 10, 3, 4, 0x514B3454u)), (View{60, 39, 10, 3, 4})) << "the last record";
}

TEST_F(PacketView, OutsideNativeWideAHostPacketHasNoExtraColumns)
{
    // With O = 0 the same formula gives 10 - 3 = 7 and 0 - 7 - 3 - 4 = -14. The result is not
    // clamped, so a right width can be negative.
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(packet_view(host_record(1, 10, 3, 4, 0x514B3454u)), (View{7, -14, 10, 3, 4}));
}

TEST_F(PacketView, SomethingThatIsNotAHostPacketTakesTheFramesView)
{
    const u32 command = host_record(1, 10, 3, 4, 0x514B3454u);
    EXPECT_EQ(packet_view(command + 4), (View{53, 53, 0, 0, 0})) << "not at a record's command slot";
    host_record(1, 10, 3, 4, 0x514B3456u);
    EXPECT_EQ(packet_view(command), (View{53, 53, 0, 0, 0})) << "no marker";
    // A size of 0x20 leaves room for record 0 only. The marker is then written again, so that the
    // size is the one reason left for refusing record 1.
    g_bg2d_host_size = 0x20;
    host_record(1, 10, 3, 4, 0x514B3454u);
    EXPECT_EQ(packet_view(command), (View{53, 53, 0, 0, 0})) << "the record lies past the block";
}

TEST_F(PacketView, APacketInsideALayerTakesTheLowestSuchLayersView)
{
    // A camera in mid level makes the frame's view the centred one, which none of the layer views
    // below equals.
    guest_camera(500, 0, 1000);
    ws_view_sample();
    // A layer holds its start, its end (exclusive), the frame it was recorded in and its view. The
    // addresses lack the 0x80000000 segment bit that the packet addresses carry, so the lookup
    // must drop that bit before comparing.
    ws_view_layers[0] = WsViewLayer{0x00110000, 0x00110100, static_cast<s32>(wsview::g_frame), {1, 2, 3, 4, 5}};
    ws_view_layers[1] = WsViewLayer{0x00110080, 0x00110200, static_cast<s32>(wsview::g_frame) - 1, {6, 7, 8, 9, 10}};
    ws_view_layers[2] = WsViewLayer{0x00120000, 0x00120100, static_cast<s32>(wsview::g_frame) - 2, {11, 12, 13, 0, 0}};
    EXPECT_EQ(packet_view(0x80110090u), (View{1, 2, 3, 4, 5})) << "inside layers 0 and 1";
    EXPECT_EQ(packet_view(0x80110100u), (View{6, 7, 8, 9, 10})) << "layer 0 ends before this";
    EXPECT_EQ(packet_view(0x80120010u), (View{53, 53, 0, 0, 0})) << "layer 2 is from two frames ago";
    EXPECT_EQ(packet_view(0x80130000u), (View{53, 53, 0, 0, 0})) << "outside every layer: the frame's view";
    // Layers 0 and 1 are still recent enough and still contain the packet; clearing the camera
    // addresses alone turns them off.
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    EXPECT_EQ(packet_view(0x80110090u), (View{53, 53, 0, 0, 0})) << "views are not enabled";
}

// ---- Margin and draw-area extension ----

TEST_F(ViewAnchor, ACameraOrManualAnchorDoublesTheNativeWideMargin)
{
    // Without an anchor the margin is O plus the guard, 53 + 5 = 58.
    gpu_ws_set_cull_guard_pixels(5);
    EXPECT_EQ(psx_ws_x_margin(), 58);
    // The camera address alone is enough to widen the margin, although ws_view_enabled needs all
    // four addresses. A view shifted fully to one side puts all 106 columns there, hence 2·O.
    gpu_ws_set_view_anchor(kCamera, 0, 0, 0);
    EXPECT_EQ(psx_ws_x_margin(), 111) << "106 + guard";
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    // Being switched on is what counts: an anchor of 0 shifts nothing and still doubles the
    // margin.
    gpu_ws_set_manual_view_anchor(1, 0);
    EXPECT_EQ(psx_ws_x_margin(), 111);
}

// Each side extends by at least O, and by O plus the shift on the side that gains columns.
// Unshifted, the edges are 0 - 53 and 319 + 53 = 372; a shift of 20 moves only the left edge to
// -73, and -20 only the right edge to 319 + 73 = 392.
TEST_F(ViewAnchor, TheDrawAreaExtendsFurtherOnTheSideTheViewShiftsFrom)
{
    wsview::draw_area(0, 0, 319, 239);
    int left = 0, right = 0;
    draw_area_host_x_bounds(&left, &right);
    EXPECT_EQ(left, -53);
    EXPECT_EQ(right, 372);
    gpu_ws_set_manual_view_anchor(1, 20);
    draw_area_host_x_bounds(&left, &right);
    EXPECT_EQ(left, -73);
    EXPECT_EQ(right, 372);
    gpu_ws_set_manual_view_anchor(1, -20);
    draw_area_host_x_bounds(&left, &right);
    EXPECT_EQ(left, -53);
    EXPECT_EQ(right, 392);
}

} // namespace
