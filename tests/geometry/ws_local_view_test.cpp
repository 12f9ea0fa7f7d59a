// Local viewports and split views: split detection from the GPU's draw areas and its ageing at
// VBlank, the local layout and the widths the widening steps derive from it, the state gate, the
// width sites, the divider, and the wide-surface sync of the local-viewport switch. The frame
// counter, the MDEC's answer and the renderer's wide surface are wrapped at link time (see the
// CMake file); the GPU, the widescreen state and guest memory are the real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/ws_interp_services.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_native_wide.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"
#include "tests/geometry/ws_view_support.h"

namespace {

using wsview::draw_area;
using wsview::g_wide;

// Guest RAM word that the state-gate tests poke through gate_word; every gate in these tests
// watches this one address.
constexpr u32 kGateAddress = 0x80003000u;

// The defaults are values that the tests do not expect of a real layout (-1, or a zero size), so
// an output left unwritten shows up in the comparison instead of passing as a result. Equality
// covers all five fields at once.
struct Layout {
    s32 x0 = -1, half = -1;
    u32 total = 0, side = 0;
    int valid = -1;
    bool operator==(const Layout &) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages,
// which would otherwise show the raw bytes of the struct.
void PrintTo(const Layout &l, std::ostream *os)
{
    *os << "{x0 " << l.x0 << ", half " << l.half << ", total " << l.total << ", side " << l.side << ", valid "
        << l.valid << "}";
}

// Puts the global widescreen state into a known local split without any drawing. Tests that need
// something else change one setting after local_split, so the cause of a different result is
// plain.
class LocalView : public wsview::Fixture {
protected:
    // Mode 2 at 16:9, local viewports on, both halves drawn in the last frame, and split frames
    // counted as wide game frames.
    static void local_split(int slot = 0)
    {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_local_viewport_native_wide(1);
        gpu_ws_set_netplay_local_viewport(1, slot);
        // Writes the ages directly instead of drawing both halves and ticking VBlank. Age 0 means
        // drawn in the last frame; a half still counts at 8 and no longer at 9, and both halves
        // must count for a split.
        split_recent_left_age = split_recent_right_age = 0;
    }
    static void gate_word(u32 word) { wsview::poke_word(kGateAddress, word); }

    static Layout layout()
    {
        Layout l;
        l.valid = ws_local_viewport_layout(&l.x0, &l.half, &l.total, &l.side);
        return l;
    }
};

// ---- Split detection ----

struct SlackCase {
    int width;
    s32 slack;
};

void PrintTo(const SlackCase &c, std::ostream *os) { *os << c.width << " wide, slack " << c.slack; }

class SplitSlack : public LocalView, public ::testing::WithParamInterface<SlackCase> {};

// Each half's draw area may miss the middle and the outer edge by the slack, and no more.
TEST_P(SplitSlack, EachHalfIsRecognisedWithinTheSlackOfTheMiddleAndTheEdge)
{
    const int w = GetParam().width;
    // m is the first column of the right half. For w = 320 the slack is 10 and m is 160.
    const s32 s = GetParam().slack, m = w / 2;
    wsview::display_width(w);
    struct Area {
        s32 left, right;
        u8 left_half, right_half;
    };
    // Columns are inclusive, and the areas come in pairs on either side of a limit. With w = 320:
    // 0..169 and 10..149 are left halves, while 11..159, 0..170 and 0..148 each miss by one
    // column. 150..309 and 170..319 are right halves; 171..319, 149..319 and 160..308 miss by one.
    // The full width 0..319 is neither.
    const std::vector<Area> areas = {
        {0, m + s - 1, 1, 0},     {s, m - s - 1, 1, 0},     {s + 1, m - 1, 0, 0},     {0, m + s, 0, 0},
        {0, m - s - 2, 0, 0},     {m - s, w - s - 1, 0, 1}, {m + s, w - 1, 0, 1},     {m + s + 1, w - 1, 0, 0},
        {m - s - 1, w - 1, 0, 0}, {m, w - s - 2, 0, 0},     {0, w - 1, 0, 0},
    };
    for (const Area &a : areas) {
        SCOPED_TRACE(testing::Message() << "draw area " << a.left << ".." << a.right);
        // Each of the two commands notes its draw area: only the finished one is looked at.
        gpu_write_gp0(0xE3000000u | static_cast<u32>(a.left));
        // The left edge has just been paired with the previous area's right edge, and a flag noted
        // for that mix would stay set. Going from 11..159 to 0..170, for example, the interim area
        // 0..159 is a proper left half, although the finished one is not.
        split_trace_this = SplitTrace{};
        gpu_write_gp0(0xE4000000u | static_cast<u32>(a.right) | 239u << 10);
        EXPECT_EQ(split_trace_this.left_drawn, a.left_half);
        EXPECT_EQ(split_trace_this.right_drawn, a.right_half);
        // The size is recorded for areas that are no half as well, which is what lets a later size
        // change be noticed.
        EXPECT_EQ(split_trace_this.display_w, w);
        EXPECT_EQ(split_trace_this.display_h, 240);
    }
}

// w >> 5 from 288 up, else 8.
INSTANTIATE_TEST_SUITE_P(Widths, SplitSlack,
                         ::testing::Values(SlackCase{256, 8}, SlackCase{284, 8}, SlackCase{288, 9},
                                           SlackCase{320, 10}, SlackCase{512, 16}));

struct SkipCase {
    const char *what;
    void (*set_up)();
    u32 left, top, right, bottom; // the draw area of a left half in that state
};

class SplitSkip : public LocalView, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SplitSkip, NothingIsNotedForADisplayOrDrawAreaThatCannotBeASplit)
{
    // The state has to be in place first, because the check runs when the draw-area commands
    // arrive and not at VBlank.
    GetParam().set_up();
    draw_area(GetParam().left, GetParam().top, GetParam().right, GetParam().bottom);
    EXPECT_EQ(split_trace_this.left_drawn, 0);
    // A zero width shows that the state was turned down before anything was recorded. A mere
    // mismatch of the area, as in SplitSlack, still records the size.
    EXPECT_EQ(split_trace_this.display_w, 0) << "the frame's record keeps no size either";
}

// Each area would be a left half if its state allowed a split. The vertical range 16..136 gives
// 120 lines; a 320-wide display at x 800 would end at 1120, past VRAM's 1024 columns; 240 lines
// from row 400 would end at 640, past its 512 rows. An area whose top equals its bottom counts as
// empty.
INSTANTIATE_TEST_SUITE_P(
    States, SplitSkip,
    ::testing::Values(SkipCase{"display off", [] { gpu_write_gp1(0x03000001u); }, 0, 0, 159, 239},
                      SkipCase{"24-bit display", [] { gpu_write_gp1(0x08000011u); }, 0, 0, 159, 239},
                      SkipCase{"252 wide", [] { wsview::display_width(252); }, 0, 0, 125, 239},
                      SkipCase{"120 lines", [] { gpu_write_gp1(0x07000000u | 16u | 136u << 10); }, 0, 0, 159, 119},
                      SkipCase{"past VRAM's right edge", [] { wsview::display_start(800, 0); }, 800, 0, 959, 239},
                      SkipCase{"past VRAM's bottom", [] { wsview::display_start(0, 400); }, 0, 400, 159, 511},
                      SkipCase{"empty draw area", [] {}, 0, 100, 159, 100}),
    [](const ::testing::TestParamInfo<SkipCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and the
        // names must stay distinct after the replacement. The cast matters because isalnum is
        // undefined for negative char values.
        std::string name = info.param.what;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Control for SplitSkip: the same left area is noted once nothing rules the display out, so the
// zeros there come from the states and not from the area.
TEST_F(LocalView, TheSameDrawAreasOnAPlainDisplayAreNoted)
{
    draw_area(0, 0, 159, 239);
    EXPECT_EQ(split_trace_this.left_drawn, 1);
    wsview::display_start(64, 0);
    // With the display starting at 64, its middle lies at 64 + 160 = 224 and its last column at
    // 383.
    draw_area(224, 0, 383, 239);
    EXPECT_EQ(split_trace_this.right_drawn, 1) << "the halves are measured from the display's origin";
}

TEST_F(LocalView, HalvesDrawnInAlternateFramesKeepTheSplitAliveForEightFrames)
{
    for (int frame = 0; frame < 20; frame++) {
        if (frame % 2 == 0) draw_area(0, 0, 159, 239);
        else draw_area(160, 0, 319, 239);
        gpu_vblank_tick();
        // After frame 0 only the left half has been drawn, so there can be no split before frame
        // 1.
        if (frame > 0) {
            EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << "frame " << frame;
        }
    }
    // The left half was last drawn two frames ago: seven more frames bring it to 8, the eighth past.
    for (int frame = 0; frame < 7; frame++) gpu_vblank_tick();
    // Frame 18 left this age at 0 and frame 19 made it 1, so seven more ticks give 8, the last age
    // that counts. The right half is one frame younger, so the left one alone ends the split on
    // the next tick.
    EXPECT_EQ(split_recent_left_age, 8);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
}

TEST_F(LocalView, ADisplaySizeChangeForgetsBothHalvesUntilTheyAreDrawnAgain)
{
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    gpu_vblank_tick();
    ASSERT_EQ(gpu_last_frame_vertical_split_screen(), 1);

    wsview::display_width(256);
    draw_area(0, 0, 255, 239); // the whole picture: no half, but the new size is recorded
    gpu_vblank_tick();
    // 255 is the age of a forgotten half. It is far beyond the limit of 8, so the half must be
    // drawn again before it can count.
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);

    draw_area(0, 0, 127, 239);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "one half is not a split";
    draw_area(128, 0, 255, 239);
    // The left half is now one frame old and the right one new, so halves drawn in separate frames
    // at the new size make a split again.
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
}

// The size is compared each time a draw area is noted, not only at VBlank. Otherwise a left half
// of a 320-wide picture and a right half of a 256-wide one could pass together as one split.
TEST_F(LocalView, ASizeChangeWithinAFrameDropsTheHalvesNotedAtTheOldSize)
{
    draw_area(0, 0, 159, 239);
    ASSERT_EQ(split_trace_this.left_drawn, 1);
    wsview::display_width(256);
    draw_area(128, 0, 255, 239);
    EXPECT_EQ(split_trace_this.left_drawn, 0);
    EXPECT_EQ(split_trace_this.right_drawn, 1);
    EXPECT_EQ(split_trace_this.display_w, 256);
}

TEST_F(LocalView, TheDebugQueryReportsTheFlagAndBothAges)
{
    split_recent_left_age = 3;
    split_recent_right_age = 9;
    int split = -1, left = -1, right = -1;
    gpu_vertical_split_debug(&split, &left, &right);
    // The right half's age of 9 is past the limit, so there is no split even though the left half
    // is recent.
    EXPECT_EQ(split, 0);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 9);
    split_recent_right_age = 8;
    // The two age outputs are optional: null pointers are accepted for them.
    gpu_vertical_split_debug(&split, nullptr, nullptr);
    EXPECT_EQ(split, 1);
}

// ---- Layout ----

struct LayoutCase {
    // The inputs are the display width, the local player's slot and the display's x in VRAM; the
    // remaining fields are the expected layout. Slot 0 is the left half and slot 1 the right, so
    // slot 1 at x 64 gives x0 = 64 + 160 = 224.
    int width, slot;
    u32 display_x;
    s32 x0, half;
    u32 total, side;
};

void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.width << " wide at x " << c.display_x << ", slot " << c.slot;
}

class LocalLayout : public LocalView, public ::testing::WithParamInterface<LayoutCase> {};

// At 16:9 the whole display widens to (3·16·w + 18) / 36; the half keeps half of the added width on
// each side.
TEST_P(LocalLayout, HalfFullExtraSideAndTotalAt16By9)
{
    const LayoutCase &c = GetParam();
    wsview::display_width(c.width);
    wsview::display_start(c.display_x, 0);
    local_split(c.slot);
    // The total is the half plus two equal sides, so an odd extra loses a pixel: 267 / 2 = 133,
    // and 160 + 2 * 133 = 426 rather than 427.
    EXPECT_EQ(layout(), (Layout{c.x0, c.half, c.total, c.side, 1}));
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), static_cast<int>(c.total));
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), c.x0);
    // The widening steps see the local half as their display.
    EXPECT_EQ(ws_disp_w(), c.half);
    EXPECT_EQ(ws_nw_configured_offset(), static_cast<int>(c.side));
    EXPECT_EQ(ws_nw_present_width(), static_cast<int>(c.total));
    EXPECT_EQ(ws_cull_half_width(), c.half / 2);
}

// 320: half 160, full 427, extra 267, side 133, total 426. 256: 128, 341, 213, 106, 340.
INSTANTIATE_TEST_SUITE_P(Displays, LocalLayout,
                         ::testing::Values(LayoutCase{320, 0, 0, 0, 160, 426, 133},
                                           LayoutCase{256, 0, 0, 0, 128, 340, 106},
                                           LayoutCase{320, 1, 0, 160, 160, 426, 133},
                                           LayoutCase{320, 1, 64, 224, 160, 426, 133}));

TEST_F(LocalView, WithoutAValidLayoutTheHostWidthsAreZero)
{
    // A display origin of 64 with slot 1 makes the valid base x 224, so the zero expected later
    // cannot be mistaken for a real position.
    wsview::display_start(64, 0);
    struct Case {
        const char *what;
        void (*set_up)();
    };
    // Each case breaks one condition of a valid layout. Switching local viewports off keeps slot
    // 1, so the zero base comes from the switch and not from a change of slot.
    for (const Case &c : {Case{"halves not seen lately", [] { split_recent_right_age = 9; }},
                          Case{"local viewports off", [] { gpu_ws_set_netplay_local_viewport(0, 1); }},
                          Case{"4:3", [] { gpu_ws_configure(4, 3, 0, 0, 2); }},
                          Case{"squeeze mode", [] { gpu_ws_configure(16, 9, 0, 0, 1); }},
                          Case{"24-bit display", [] { gpu_write_gp1(0x08000011u); }}}) {
        SCOPED_TRACE(c.what);
        // Restores mode, switches and ages before every case; the assertion after it proves that
        // the layout was valid until set_up changed it.
        local_split(1);
        ASSERT_EQ(gpu_ws_netplay_local_viewport_base_x(), 224);
        c.set_up();
        EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
        EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 0);
        EXPECT_EQ(ws_local_layout_valid(), 0);
        // local_split does not touch the display mode, so a 24-bit display has to be put back to
        // 320 wide at 15 bits separately.
        gpu_write_gp1(0x08000001u);
    }
}

// ---- State gate ----

TEST_F(LocalView, AGateWithNoValuesCountsAsAbsent)
{
    const u32 values[1] = {7};
    // 3 is not among the values, so a gate that was kept in spite of its zero count would block
    // the split and fail the test.
    gate_word(3);
    local_split();
    gpu_ws_set_local_viewport_state_gate(kGateAddress, values, 0);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    EXPECT_EQ(ws_local_layout_valid(), 1);
    gpu_ws_set_local_viewport_state_gate(kGateAddress, nullptr, 1);
    EXPECT_EQ(ws_local_layout_valid(), 1) << "no values given: cleared";
}

TEST_F(LocalView, AGateWordMatchingNoneOfItsValuesDisablesEveryLocalEffect)
{
    const u32 values[2] = {5, 7};
    gpu_ws_set_local_viewport_state_gate(kGateAddress, values, 2);
    // 7 is the second value of the list, so the match is not limited to the first.
    gate_word(7);
    local_split();
    ASSERT_EQ(ws_cull_half_width(), 80);
    ASSERT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    ASSERT_EQ(ws_local_viewport_divider(159, 0, 161, 240, 0, 0), 1);

    gate_word(6);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    EXPECT_EQ(ws_local_native_split(), 0);
    EXPECT_EQ(ws_cull_half_width(), 160) << "H comes from the display range again";
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    EXPECT_EQ(ws_disp_w(), 320);
    // The whole display is widened again: 320 becomes 427, and half of the extra 107 is 53.
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, 240, 0, 0), 0);

    // The width rewrite applies only in squeeze mode, so the mode has to change before the gate's
    // effect on it can be seen.
    gpu_ws_configure(16, 9, 0, 0, 1);
    const u32 site = 0x80012000u;
    gpu_ws_set_local_viewport_width_sites(&site, 1);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160u) << "no width-site rewrite either";
    // Changing the guest word is enough to open the gate again: the word is read at the time of
    // the query, and nothing has to be configured anew.
    gate_word(5);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214u);
}

TEST_F(LocalView, AGateKeepsItsFirstSixteenValues)
{
    u32 values[20];
    // The values run from 100 to 119. The sixteenth is 115, the last one kept; 116 is the first
    // one dropped.
    for (u32 i = 0; i < 20; i++) values[i] = 100 + i;
    gpu_ws_set_local_viewport_state_gate(kGateAddress, values, 20);
    split_recent_left_age = split_recent_right_age = 0;
    gate_word(115);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    gate_word(116);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
}

// ---- Width sites ----

TEST_F(LocalView, AWidthSiteLoadIsEnlargedByTheSqueezeOnlyForHalfTheDisplay)
{
    gpu_ws_configure(16, 9, 0, 0, 1); // squeeze 3/4
    gpu_ws_set_netplay_local_viewport(1, 0);
    // 8 is the oldest age that still counts, so this also checks the limit for the width sites.
    split_recent_left_age = 8;
    split_recent_right_age = 0;
    // Rounding up matters: 214 * 3 / 4 is 160.5 and still covers the half, while 213 would give
    // 159.75. This test lists no site, as the function judges only the value; whether an address
    // is listed is a separate query.
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214u) << "ceil(160 * 4 / 3)";
    // Only the exact half is enlarged. The neighbours 159 and 161, the full width and 0xFFFFFF60,
    // which is -160 as a signed word, pass through unchanged.
    for (u32 other : {0u, 159u, 161u, 320u, 0xFFFFFF60u}) EXPECT_EQ(psx_ws_local_viewport_width(other), other);

    struct Case {
        const char *what;
        void (*set_up)();
    };
    for (const Case &c : {Case{"a half not seen for nine frames", [] { split_recent_left_age = 9; }},
                          Case{"local viewports off", [] { gpu_ws_set_netplay_local_viewport(0, 0); }},
                          Case{"native wide", [] { gpu_ws_configure(16, 9, 0, 0, 2); }},
                          Case{"a 256-pixel display", [] { wsview::display_width(256); }}}) {
        SCOPED_TRACE(c.what);
        c.set_up();
        EXPECT_EQ(psx_ws_local_viewport_width(160), 160u);
        // Undoes whichever case just ran, so that the next one again differs from the working
        // state in a single point.
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_netplay_local_viewport(1, 0);
        split_recent_left_age = 0;
        wsview::display_width(320);
    }
    gpu_ws_configure(21, 9, 0, 0, 1); // squeeze 4/7
    // The squeeze of 4/7 divides evenly here: 160 * 7 / 4 = 280.
    EXPECT_EQ(psx_ws_local_viewport_width(160), 280u);
}

TEST_F(LocalView, WidthSitesAreMaskedAndSeventeenKeepSixteen)
{
    u32 pcs[17];
    for (u32 i = 0; i < 17; i++) pcs[i] = 0x80012000u + 4 * i;
    gpu_ws_set_local_viewport_width_sites(pcs, 17);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012000u), 1);
    // The sixteenth entry is 0x80012000 + 4 * 15 = 0x8001203C. The segment bits are ignored, so
    // its physical, cached and uncached addresses all match.
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x0001203Cu), 1) << "the sixteenth, as a physical address";
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0xA001203Cu), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012040u), 0) << "the seventeenth is dropped";
    // A negative count empties the list instead of being taken as a size.
    gpu_ws_set_local_viewport_width_sites(pcs, -1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012000u), 0);
}

// ---- Divider ----

struct DividerCase {
    // The right and bottom edges are exclusive: 160..161 is a single column, and a bar has to
    // reach y1 = 240 to cover a display of 240 lines.
    const char *what;
    s32 x0, y0, x1, y1;
    u16 colour;
    int semi;
    int divider;
};

class Divider : public LocalView, public ::testing::WithParamInterface<DividerCase> {};

// m = 160 on a 320-pixel display at x 0; the drawing offset is 0.
TEST_P(Divider, ABlackOpaqueFullHeightBarAtTheMiddleIsTheDivider)
{
    local_split();
    const DividerCase &c = GetParam();
    EXPECT_EQ(ws_local_viewport_divider(c.x0, c.y0, c.x1, c.y1, c.colour, c.semi), c.divider);
}

// To count, a bar must have some width, lie within m - 1 and m + 1 (159 to 161), start at or above
// row 0 and end at or below the display's height. Running past the top or bottom is fine, as
// -4..300 shows. The colour must be exactly 0 and the bar opaque.
INSTANTIATE_TEST_SUITE_P(Bars, Divider,
                         ::testing::Values(DividerCase{"bar", 159, 0, 161, 240, 0, 0, 1},
                                           DividerCase{"one column", 160, -4, 161, 300, 0, 0, 1},
                                           DividerCase{"colour 1", 159, 0, 161, 240, 1, 0, 0},
                                           DividerCase{"semi-transparent", 159, 0, 161, 240, 0, 1, 0},
                                           DividerCase{"ends at height minus 1", 159, 0, 161, 239, 0, 0, 0},
                                           DividerCase{"starts at row 1", 159, 1, 161, 240, 0, 0, 0},
                                           DividerCase{"reaches m minus 2", 158, 0, 161, 240, 0, 0, 0},
                                           DividerCase{"reaches m plus 2", 159, 0, 162, 240, 0, 0, 0},
                                           DividerCase{"no width", 160, 0, 160, 240, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<DividerCase> &info) {
                             std::string name = info.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(LocalView, TheDividerIsMeasuredAfterTheDrawingOffsetAndNeedsAValidLayout)
{
    local_split(1);
    gpu_write_gp0(0xE5000000u | 100u); // drawing offset x 100
    // 59 + 100 = 159 and 61 + 100 = 161, the two columns around the middle. The next bar, given at
    // 159, lands at 259 and is missed.
    EXPECT_EQ(ws_local_viewport_divider(59, 0, 61, 240, 0, 0), 1);
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, 240, 0, 0), 0);
    split_recent_left_age = 9;
    EXPECT_EQ(ws_local_viewport_divider(59, 0, 61, 240, 0, 0), 0);
}

// Drawn by the GPU: the divider leaves the wide surface for its native position, then the surface
// is set up again for the local half.
TEST_F(LocalView, TheGpuDrawsTheDividerNativelyAndThenSetsUpTheWideSurfaceAgain)
{
    local_split();
    draw_area(0, 0, 319, 239);
    const auto bar = [](u32 colour) {
        // Emptied before the rectangle is sent, so the record holds just the calls that this bar
        // causes.
        g_wide.clear();
        gpu_write_gp0(0x60000000u | colour);
        gpu_write_gp0(159u);            // x 159, y 0
        gpu_write_gp0(2u | 240u << 16); // 2 x 240
    };
    bar(0);
    // Guards the front() below, which is undefined on an empty vector.
    ASSERT_FALSE(g_wide.empty());
    EXPECT_EQ(g_wide.front(), "no target");
    EXPECT_EQ(g_wide.at(1), "configure 426 133");
    bar(0x000008u); // red 8: colour 1 in 15 bits
    EXPECT_TRUE(std::find(g_wide.begin(), g_wide.end(), "no target") == g_wide.end());
}

// ---- Draw target and the wide surface ----

TEST_F(LocalView, TheDrawTargetIsTheLocalHalfWhenTheDrawAreaReachesIt)
{
    local_split(1);
    // Starts at an impossible position, so the 160 checked below must have been written by the
    // call.
    s32 x = -1;
    draw_area(160, 0, 319, 239);
    EXPECT_EQ(ws_local_viewport_draw_target(&x), 1);
    EXPECT_EQ(x, 160);
    draw_area(0, 0, 159, 239);
    EXPECT_EQ(ws_local_viewport_draw_target(&x), 0) << "the other player's half";
    draw_area(0, 0, 160, 239);
    EXPECT_EQ(ws_local_viewport_draw_target(&x), 1) << "one column of the local half";
}

TEST_F(LocalView, SwitchingLocalViewportsOnSetsUpTheWideSurfaceForTheLocalHalf)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_local_viewport_native_wide(1);
    split_recent_left_age = split_recent_right_age = 0;
    // Drawn while local viewports are still off and before the record is cleared, so the calls
    // compared below come from the switch alone. The area must reach the local half, or there
    // would be no draw target to set.
    draw_area(160, 0, 319, 239);
    g_wide.clear();
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(g_wide, (std::vector<std::string>{"configure 426 133", "target 160"}));
}

TEST_F(LocalView, ALocalNativeSplitIsAWideGameFrame)
{
    local_split();
    EXPECT_EQ(ws_local_native_split(), 1);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // Local viewports stay on and the halves stay recent; dropping only the native-wide option is
    // enough to end the local native split and the game mode that came from it.
    gpu_ws_set_local_viewport_native_wide(0);
    EXPECT_EQ(ws_local_native_split(), 0);
    EXPECT_EQ(ws_game_mode(), 0) << "nothing else marks this frame as game";
}

} // namespace
