// Automatic UI transforms and the native-wide HUD shift over a real GPU showing a 320 x 240 picture:
// squeezing about anchors and its rounding, proportional size, the scenery filter, the order in
// which commands are left to other transforms, explicit and projected HUD anchors, shared UI copies,
// fixed-size sprites, screen quads, every step of the native-wide shift and the switches. Tags are
// written by the real tag writers over packets in guest RAM; prepass items are placed beside the
// GPU as the prepass leaves them. Frame counter and wide surface are wrapped (ws_view_support.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_hud_transform.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_tags.h"
#include "geometry/ws_ui_group.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "tests/geometry/ws_view_support.h"

namespace {

constexpr u32 kPacket = 0x80010000u;
constexpr u32 kSource = kPacket + 4;
constexpr u32 kAnchorWord = 0x800F0000u;
// With 16:9 native wide and a 320-pixel display the side offset is ((48 - 36) * 320 + 36) / 72.
constexpr s32 kOffset = 53;

u32 xy(int x, int y) { return static_cast<u32>(y & 0xFFFF) << 16 | static_cast<u32>(x & 0xFFFF); }

std::vector<u32> flat_rect(int x, int y, int w, int h) { return {0x60202020u, xy(x, y), xy(w, h)}; }
std::vector<u32> sprite16(int x, int y) { return {0x7C808080u, xy(x, y), 0x7FC00000u}; }
std::vector<u32> flat_triangle() { return {0x20202020u, xy(0, 0), xy(10, 0), xy(0, 10)}; }
std::vector<u32> flat_quad(int x, int y, int w, int h)
{
    return {0x28202020u, xy(x, y), xy(x + w, y), xy(x, y + h), xy(x + w, y + h)};
}

template <class Table> void clear_table(Table &table) { std::memset(table, 0, sizeof table); }

void clear_tags()
{
    clear_table(ws_tags);
    clear_table(ws_hud_anchor_tags);
    clear_table(ws_primitive_roles);
}

class HudTransform : public wsview::Fixture {
protected:
    void SetUp() override
    {
        wsview::Fixture::SetUp();
        // A 2D layout keeps every frame wide, so that the native-wide decision stays out of the way.
        gpu_ws_set_full_2d(1);
        clear_tags();
        ws_shared_ui_copy = -1;
        gp0_cmd_source_addr = -1;
        gp0_words_needed = 0;
    }
    void TearDown() override
    {
        clear_tags();
        ws_shared_ui_copy = -1;
        gp0_cmd_source_addr = -1;
        gp0_words_needed = 0;
        wsview::Fixture::TearDown();
    }

    // Squeeze at 16:9 gives r = 3/4.
    static void squeeze_16_9(int hud_sprt = 0) { gpu_ws_configure(16, 9, 0, hud_sprt, 1); }
    // 4·27 / (3·64) = 9/16.
    static void squeeze_9_16() { gpu_ws_configure(64, 27, 0, 0, 1); }
    // 4 / 12 = 1/3.
    static void squeeze_1_3() { gpu_ws_configure(4, 1, 0, 0, 1); }
    static void native_wide_16_9(u32 anchor_addr = 0) { gpu_ws_configure(16, 9, anchor_addr, 0, 2); }

    // The packet's words in guest RAM, and the GPU executing its command.
    static void executing(const std::vector<u32> &command)
    {
        wsview::poke_word(kPacket, static_cast<u32>(command.size()) << 24 | 0xFFFFFFu);
        for (std::size_t i = 0; i < command.size(); i++)
            wsview::poke_word(kSource + 4 * static_cast<u32>(i), command[i]);
        gp0_cmd_source_addr = static_cast<s32>(kSource);
        gp0_words_needed = static_cast<s32>(command.size());
        std::copy(command.begin(), command.end(), gp0_cmd_buf);
    }

    // The prepass's item for the executing command, anchored at (anchor, v_anchor).
    static void prepass_item(s32 anchor, s32 v_anchor = 0)
    {
        gpu_ws_set_auto_ui_squash(1);
        WsUiItem &item = ws_ui_prepass[0];
        item = WsUiItem{};
        item.src = psx_gpu_packet_key(kSource);
        item.words = static_cast<u32>(gp0_words_needed);
        item.hash = gpu_ws_command_hash(gp0_cmd_buf, gp0_words_needed);
        item.anchor = anchor;
        item.v_anchor = v_anchor;
        ws_ui_prepass_count = 1;
    }

    // An unguarded packet tag on the executing packet, as the sprite tag leaves one.
    static void unguarded_packet_tag(s32 anchor)
    {
        const u32 key = psx_gpu_packet_key(kPacket);
        WsPacketTag &tag = ws_tags[(key >> 2) & (WS_PACKET_TAG_SLOTS - 1)];
        tag = WsPacketTag{};
        tag.key = key;
        tag.frame = wsview::g_frame;
        tag.value = anchor;
    }
};

struct Box {
    s32 x, y, w, h;
};

bool operator==(const Box &a, const Box &b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
void PrintTo(const Box &b, std::ostream *os) { *os << "(" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << ")"; }

// The rectangle transform on the executing command; the box as it came out.
Box rect_transform(Box in, int expect_applied)
{
    EXPECT_EQ(ws_auto_ui_transform_rect(&in.x, &in.y, &in.w, &in.h), expect_applied);
    return in;
}

// ---- Squeezing about an anchor ----

struct ScaleCase {
    s32 x, w;
    s32 expect_x, expect_w;
};

TEST_F(HudTransform, SqueezingAboutAnAnchorRoundsHalvesAwayFromZero)
{
    squeeze_16_9();
    // r = 3/4 about 0: 7.5 -> 8, -7.5 -> -8, 4.5 -> 5, 3 exactly; widths (3w + 2) / 4.
    const ScaleCase cases[] = {{10, 4, 8, 3}, {-10, 4, -8, 3}, {6, 10, 5, 8}, {4, 2, 3, 2}, {0, 1, 0, 1}};
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.x);
        executing(flat_rect(c.x, 20, c.w, 8));
        prepass_item(0);
        EXPECT_EQ(rect_transform({c.x, 20, c.w, 8}, 1), (Box{c.expect_x, 20, c.expect_w, 8}));
    }
    // The same rule for the vertices of a triangle, about an anchor of 100.
    executing(flat_triangle());
    prepass_item(100);
    std::array<s32, 3> xs = {110, 90, 106}, ys = {1, 2, 3};
    EXPECT_EQ(ws_auto_ui_transform_part(xs.data(), ys.data()), 1);
    EXPECT_EQ(xs, (std::array<s32, 3>{108, 92, 105}));
    EXPECT_EQ(ys, (std::array<s32, 3>{1, 2, 3}));
}

TEST_F(HudTransform, AHudRectangleOfWidthOneKeepsWidthOneAtAThird)
{
    squeeze_1_3();
    ASSERT_EQ(ws_xnum, 1);
    ASSERT_EQ(ws_xden, 3);
    executing(flat_rect(30, 20, 1, 8));
    prepass_item(0);
    EXPECT_EQ(rect_transform({30, 20, 1, 8}, 1), (Box{10, 20, 1, 8}));
}

// ---- Proportional size ----

TEST_F(HudTransform, ProportionalSizeAtThreeQuartersIsThePlainTransform)
{
    squeeze_16_9();
    gpu_ws_set_auto_ui_proportional(1);
    executing(flat_rect(100, 180, 40, 20));
    prepass_item(0, 200);
    EXPECT_EQ(rect_transform({100, 180, 40, 20}, 1), (Box{75, 180, 30, 20}));
}

TEST_F(HudTransform, ProportionalSizeAtNineSixteenthsScalesBothWaysAboutTheGroupAnchors)
{
    squeeze_9_16();
    gpu_ws_set_auto_ui_proportional(1);
    executing(flat_rect(100, 180, 40, 20));
    prepass_item(0, 200);
    // s = sqrt(0.75): edges 100·9/16·s = 48.71 and 140·9/16·s = 68.20; rows 200 - 20·s = 182.68 and 200.
    EXPECT_EQ(rect_transform({100, 180, 40, 20}, 1), (Box{49, 183, 19, 17}));

    // A triangle's vertices likewise, about anchors (160, 0).
    executing(flat_triangle());
    prepass_item(160, 0);
    std::array<s32, 3> xs = {260, 60, 160}, ys = {100, 40, 0};
    EXPECT_EQ(ws_auto_ui_transform_part(xs.data(), ys.data()), 1);
    // ±100·9/16·s = ±48.71; 100·s = 86.60 and 40·s = 34.64.
    EXPECT_EQ(xs, (std::array<s32, 3>{209, 111, 160}));
    EXPECT_EQ(ys, (std::array<s32, 3>{87, 35, 0}));
}

TEST_F(HudTransform, ProportionalSizeNeedsItsSwitchAndNotNativeWideMode)
{
    // Off: the plain transform, (9·100 + 8) / 16.
    squeeze_9_16();
    executing(flat_rect(100, 180, 40, 20));
    prepass_item(0, 200);
    EXPECT_EQ(rect_transform({100, 180, 40, 20}, 1), (Box{56, 180, 23, 20}));

    // Native-wide mode with a squeeze ratio set by hand: still the plain transform.
    native_wide_16_9();
    ws_xnum = 9;
    ws_xden = 16;
    gpu_ws_set_auto_ui_proportional(1);
    executing(flat_rect(100, 180, 40, 20));
    prepass_item(0, 200);
    EXPECT_EQ(rect_transform({100, 180, 40, 20}, 1), (Box{56, 180, 23, 20}));
}

// ---- The scenery filter ----

TEST_F(HudTransform, BoxesSpanningTheViewOrLargeAreNeverTransformedAutomatically)
{
    squeeze_16_9();
    const Box scenery[] = {{0, 0, 320, 240}, {-4, -2, 330, 250}, {10, 10, 161, 61}};
    for (const Box &b : scenery) {
        SCOPED_TRACE(b.w);
        executing(flat_rect(b.x, b.y, b.w, b.h));
        prepass_item(160);
        EXPECT_EQ(rect_transform(b, 0), b);
        std::array<s32, 4> xs = {b.x, b.x + b.w, b.x, b.x + b.w}, ys = {b.y, b.y, b.y + b.h, b.y + b.h};
        executing(flat_quad(b.x, b.y, b.w, b.h));
        prepass_item(160);
        EXPECT_EQ(ws_auto_ui_transform_quad(xs.data(), ys.data()), 0);
    }
    // Exactly half as wide or a quarter as tall is still a HUD element.
    const Box hud[] = {{10, 10, 160, 70}, {10, 10, 200, 60}};
    for (const Box &b : hud) {
        executing(flat_rect(b.x, b.y, b.w, b.h));
        prepass_item(160);
        rect_transform(b, 1);
    }
}

TEST_F(HudTransform, TrianglesAndSlantedQuadsSkipTheSceneryFilter)
{
    squeeze_16_9();
    executing(flat_triangle());
    prepass_item(160);
    std::array<s32, 3> txs = {-10, 340, 160}, tys = {-10, -10, 260};
    EXPECT_EQ(ws_auto_ui_transform_part(txs.data(), tys.data()), 1);
    EXPECT_EQ(txs, (std::array<s32, 3>{32, 295, 160}));

    executing(flat_quad(0, 0, 320, 240));
    prepass_item(160);
    std::array<s32, 4> qxs = {0, 330, -10, 320}, qys = {0, 0, 240, 250};
    EXPECT_EQ(ws_auto_ui_transform_quad(qxs.data(), qys.data()), 1);
    EXPECT_EQ(qxs, (std::array<s32, 4>{40, 288, 32, 280}));
}

// ---- Refusals and their order ----

TEST_F(HudTransform, ACommandWhoseWordsChangedIsDrawnUntransformedAndEmptiesThePrepass)
{
    squeeze_16_9();
    executing(flat_rect(100, 20, 10, 8));
    prepass_item(0);
    gp0_cmd_buf[0] ^= 0x10u; // the colour changed since the prepass
    EXPECT_EQ(rect_transform({100, 20, 10, 8}, 0), (Box{100, 20, 10, 8}));
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_stale_addr, psx_gpu_packet_key(kSource));
    EXPECT_EQ(ws_auto_ui_transform_count, 0u);
}

TEST_F(HudTransform, PacketTaggedCommandsAndCommandsWithoutAnItemAreLeftAlone)
{
    squeeze_16_9();
    executing(flat_rect(100, 20, 10, 8));
    gpu_ws_tag_screen_prim(kPacket, 40);
    prepass_item(0);
    // The tag's own transform handles it: the prepass is not even asked.
    EXPECT_EQ(rect_transform({100, 20, 10, 8}, 0), (Box{100, 20, 10, 8}));
    EXPECT_EQ(ws_auto_ui_candidate_count, 0u);

    clear_tags();
    ws_ui_prepass_count = 0;
    EXPECT_EQ(rect_transform({100, 20, 10, 8}, 0), (Box{100, 20, 10, 8}));
    std::array<s32, 3> xs = {100, 110, 100}, ys = {0, 0, 10};
    EXPECT_EQ(ws_auto_ui_transform_part(xs.data(), ys.data()), 0);
    EXPECT_EQ(xs, (std::array<s32, 3>{100, 110, 100}));
}

TEST_F(HudTransform, AnExplicitAnchorInNativeWideModeIsLeftToTheHudShift)
{
    native_wide_16_9();
    executing(flat_rect(300, 20, 10, 8));
    gpu_ws_tag_hud_prim(kPacket, 1);
    prepass_item(0);
    EXPECT_EQ(rect_transform({300, 20, 10, 8}, 0), (Box{300, 20, 10, 8}));
    std::array<s32, 4> xs = {300, 310, 300, 310}, ys = {20, 20, 28, 28};
    EXPECT_EQ(ws_auto_ui_transform_quad(xs.data(), ys.data()), 0);
}

// ---- Explicit HUD anchors in squeeze mode ----

struct SideCase {
    u32 side;
    s32 x;
    s32 expect_x;
};

TEST_F(HudTransform, AnExplicitAnchorSqueezesAboutTheLeftEdgeCentreOrRightEdge)
{
    squeeze_16_9();
    // Anchors 0, 160 and 320.
    const SideCase cases[] = {{0xFFFFFFFFu, 20, 15}, {0, 150, 152}, {1, 300, 305}};
    for (const SideCase &c : cases) {
        SCOPED_TRACE(c.x);
        clear_tags();
        executing(flat_rect(c.x, 20, 10, 8));
        gpu_ws_tag_hud_prim(kPacket, c.side);
        EXPECT_EQ(rect_transform({c.x, 20, 10, 8}, 1), (Box{c.expect_x, 20, 8, 8}));

        std::array<s32, 4> xs = {c.x, c.x, c.x, c.x}, ys = {0, 0, 8, 8};
        executing(flat_quad(c.x, 20, 0, 8));
        gpu_ws_tag_hud_prim(kPacket, c.side);
        EXPECT_EQ(ws_auto_ui_transform_quad(xs.data(), ys.data()), 1);
        EXPECT_EQ(xs[3], c.expect_x);
    }
    // No prepass was needed and none counted.
    EXPECT_EQ(ws_auto_ui_transform_count, 0u);
}

TEST_F(HudTransform, AProjectedAnchorShiftsEveryXAndKeepsSizes)
{
    squeeze_16_9();
    // Shift (a - 3a/4) - (160 - 120): -40 at the left edge, 0 at the centre, +40 at the right.
    const SideCase cases[] = {{0xFFFFFFFFu, 20, -20}, {0, 150, 150}, {1, 300, 340}};
    for (const SideCase &c : cases) {
        SCOPED_TRACE(c.x);
        clear_tags();
        executing(flat_rect(c.x, 20, 10, 8));
        gpu_ws_tag_hud_prim_projected(kPacket, c.side);
        EXPECT_EQ(rect_transform({c.x, 20, 10, 8}, 1), (Box{c.expect_x, 20, 10, 8}));
    }
    clear_tags();
    executing(flat_triangle());
    gpu_ws_tag_hud_prim_projected(kPacket, 1);
    std::array<s32, 3> xs = {0, 10, 0}, ys = {0, 0, 10};
    EXPECT_EQ(ws_auto_ui_transform_part(xs.data(), ys.data()), 1);
    EXPECT_EQ(xs, (std::array<s32, 3>{40, 50, 40}));
    EXPECT_EQ(ys, (std::array<s32, 3>{0, 0, 10}));
}

TEST_F(HudTransform, TheProjectedShiftMeasuresFromTheCentreOfTheLocalHalfInASplitView)
{
    EXPECT_EQ(ws_projected_hud_shift(0), 0); // no squeeze, no shift
    native_wide_16_9();
    ws_xnum = 3;
    ws_xden = 4;
    EXPECT_EQ(ws_projected_hud_shift(0), -40); // the display's centre, 160
    split_recent_display_w = 320;
    split_recent_display_h = 240;
    split_recent_left_age = split_recent_right_age = 0;
    gpu_ws_set_netplay_local_viewport(1, 0);
    ASSERT_EQ(ws_local_layout_valid(), 1);
    EXPECT_EQ(ws_projected_hud_shift(0), -20); // centre 0 + 80
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(ws_projected_hud_shift(0), -60); // centre 160 + 80
    EXPECT_EQ(ws_projected_hud_shift(240), 0);
    split_recent_left_age = split_recent_right_age = 255;
}

// ---- Shared UI copies ----

TEST_F(HudTransform, SharedUiCopiesMoveToTheCentreOfEachHalfAndCountEachTransform)
{
    squeeze_16_9();
    // About 160: 150 -> 152; then (80 or 240) - 160.
    const s32 expect[] = {72, 232};
    for (int copy = 0; copy < 2; copy++) {
        ws_shared_ui_copy = copy;
        executing(flat_rect(150, 20, 20, 8));
        prepass_item(160);
        EXPECT_EQ(rect_transform({150, 20, 20, 8}, 1), (Box{expect[copy], 20, 15, 8}));
        EXPECT_EQ(ws_auto_ui_transform_count, 1u);

        executing(flat_triangle());
        prepass_item(160);
        std::array<s32, 3> xs = {150, 170, 160}, ys = {0, 0, 10};
        EXPECT_EQ(ws_auto_ui_transform_part(xs.data(), ys.data()), 1);
        EXPECT_EQ(xs[0], expect[copy]);
    }
}

// ---- Fixed-size sprites ----

TEST_F(HudTransform, AFixedSpriteTakesItsTaggedAnchorFirstThenThePrepass)
{
    squeeze_16_9();
    executing(sprite16(200, 20));
    gpu_ws_tag_screen_prim(kPacket, 100);
    prepass_item(0);
    s32 x = 200, y = 20, h = 16;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 16, &h), 12);
    EXPECT_EQ(x, 175);

    clear_tags();
    x = 200;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 16, &h), 12);
    EXPECT_EQ(x, 150);
    EXPECT_EQ(ws_auto_ui_transform_count, 1u);
}

TEST_F(HudTransform, AHudSpriteSqueezesAboutTheNearestThirdAndAnUnmovedOneAnswersZero)
{
    squeeze_16_9();
    executing(sprite16(10, 20));
    s32 y = 20, h = 16;
    s32 x = 10;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 16, &h), 0);
    EXPECT_EQ(x, 10);

    squeeze_16_9(1);
    // c = 6x + 48 against 640 and 1280: anchors 0, 160 and 320.
    const ScaleCase cases[] = {{10, 16, 8, 12}, {100, 16, 115, 12}, {150, 16, 152, 12}, {205, 16, 194, 12},
                               {206, 16, 234, 12},
                               {300, 16, 305, 12}};
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.x);
        x = c.x;
        EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, c.w, &h), c.expect_w);
        EXPECT_EQ(x, c.expect_x);
    }

    gpu_ws_configure(4, 3, 0, 1, 1); // r = 1
    x = 10;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 16, &h), 0);
    EXPECT_EQ(x, 10);
}

// ---- Screen quads ----

TEST_F(HudTransform, AStretchedScreenQuadMapsBetweenItsSqueezedEdges)
{
    squeeze_16_9();
    executing(flat_quad(0, 0, 100, 20));
    gpu_ws_tag_stretched_prim(kPacket, 0, 100, 0, 320);
    // L' = 0, R' = 320 + (-660 - 2) / 4 = 155; x -> 155·x / 100, halves away from zero.
    std::array<s32, 4> xs = {0, 100, 50, -10}, ys = {};
    EXPECT_EQ(ws_screen_transform_quad(xs.data(), ys.data()), 1);
    EXPECT_EQ(xs, (std::array<s32, 4>{0, 155, 78, -16}));
}

TEST_F(HudTransform, AScreenQuadWithoutAStretchSqueezesAboutItsAnchor)
{
    squeeze_16_9();
    executing(flat_quad(0, 0, 100, 20));
    std::array<s32, 4> xs = {200, 300, 200, 300}, ys = {};
    EXPECT_EQ(ws_screen_transform_quad(xs.data(), ys.data()), 0);
    gpu_ws_tag_screen_prim(kPacket, 100);
    EXPECT_EQ(ws_screen_transform_quad(xs.data(), ys.data()), 1);
    EXPECT_EQ(xs, (std::array<s32, 4>{175, 250, 175, 250}));
}

// ---- Native-wide HUD shift ----

TEST_F(HudTransform, NativeWideShiftRolesComeFirst)
{
    native_wide_16_9();
    gpu_ws_set_nw_hud_corners(1);
    ASSERT_EQ(ws_nw_configured_offset(), kOffset);
    executing(flat_rect(150, 20, 10, 8));
    // A role's side d gives O·d less the view's shift, wherever the element lies.
    gpu_ws_tag_hud_primitive(kPacket, 0xFFFFFFFFu);
    EXPECT_EQ(ws_nw_hud_shift(300, 10), -kOffset);
    gpu_ws_set_manual_view_anchor(1, 10);
    EXPECT_EQ(ws_nw_hud_shift(300, 10), -kOffset - 10);
    gpu_ws_tag_hud_primitive(kPacket, 1);
    EXPECT_EQ(ws_nw_hud_shift(0, 10), kOffset - 10);
    // With a host arena, a role with wide coordinates is not moved at all.
    gpu_ws_tag_world_primitive(kPacket, 1);
    EXPECT_EQ(ws_nw_hud_shift(0, 10), kOffset - 10);
    g_bg2d_host_size = 0x1000;
    EXPECT_EQ(ws_nw_hud_shift(0, 10), 0);
}

TEST_F(HudTransform, NativeWideShiftNeedsAPositiveOffsetAndNativeWideMode)
{
    gpu_ws_set_nw_hud_corners(1);
    executing(flat_rect(10, 20, 10, 8));
    gpu_ws_configure(4, 3, 0, 0, 2); // no wider than 4:3: offset 0
    EXPECT_EQ(ws_nw_hud_shift(10, 10), 0);
    squeeze_16_9();
    EXPECT_EQ(ws_nw_hud_shift(10, 10), 0);
    native_wide_16_9();
    EXPECT_EQ(ws_nw_hud_shift(10, 10), -kOffset);
}

TEST_F(HudTransform, NativeWideShiftOfAnExplicitAnchorFollowsItsSide)
{
    native_wide_16_9();
    executing(flat_rect(150, 20, 10, 8));
    const std::pair<u32, s32> cases[] = {{0xFFFFFFFFu, -kOffset}, {0, 0}, {1, kOffset}};
    for (const auto &[side, shift] : cases) {
        clear_tags();
        gpu_ws_tag_hud_prim(kPacket, side);
        EXPECT_EQ(ws_nw_hud_shift(150, 10), shift);
    }
}

TEST_F(HudTransform, TheLeftHudRangeTakesTheCornerRuleEvenWithCornersOff)
{
    native_wide_16_9();
    executing(flat_rect(300, 20, 10, 8));
    EXPECT_EQ(ws_nw_hud_shift(300, 10), 0);
    gpu_ws_set_nw_left_hud_packet_range(0xA0000000u | kSource, (kSource & 0x1FFFFFFFu) + 4);
    EXPECT_EQ(ws_nw_left_hud_packet_lo, kSource & 0x1FFFFFFFu);
    EXPECT_EQ(ws_nw_hud_shift(300, 10), kOffset);
    // The range ends before its upper bound.
    gpu_ws_set_nw_left_hud_packet_range(kSource - 0x100, kSource);
    EXPECT_EQ(ws_nw_hud_shift(300, 10), 0);
}

TEST_F(HudTransform, PacketTagsKeepTheirPlaceUnlessTagRectsIsOn)
{
    native_wide_16_9(kAnchorWord);
    gpu_ws_set_nw_hud_corners(1);
    executing(flat_rect(300, 20, 10, 8));
    EXPECT_EQ(ws_nw_hud_shift(300, 10), kOffset);
    unguarded_packet_tag(0);
    EXPECT_EQ(ws_nw_hud_shift(300, 10), 0);
    gpu_ws_set_nw_hud_tag_rects(1);
    EXPECT_EQ(ws_nw_hud_shift(300, 10), kOffset);
    // Without the anchor word the tag does not hold the element either.
    gpu_ws_set_nw_hud_tag_rects(0);
    native_wide_16_9();
    EXPECT_EQ(ws_nw_hud_shift(300, 10), kOffset);
}

TEST_F(HudTransform, TheCornerRuleMovesOuterThirdsAndKeepsTheMiddle)
{
    // A 384-pixel display: O = ((48 - 36)·384 + 36) / 72 = 64, and c = 6x + 3w meets 2W = 768.
    wsview::display_width(384);
    native_wide_16_9();
    ASSERT_EQ(ws_disp_w(), 384);
    const s32 o = ws_nw_configured_offset();
    ASSERT_EQ(o, 64);
    executing(flat_rect(0, 20, 10, 8));
    EXPECT_EQ(ws_nw_hud_shift(100, 56), 0); // corners off
    gpu_ws_set_nw_hud_corners(1);
    const struct {
        s32 x, w, shift;
    } cases[] = {{100, 55, -o}, {100, 56, 0}, {200, 56, 0}, {228, 56, 0}, {228, 57, o}, {-50, 10, -o}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.shift);
    }
}

TEST_F(HudTransform, HudShiftOfVerticesMovesExplicitAnchorsOrTheBoundingSpan)
{
    native_wide_16_9();
    executing(flat_triangle());
    gpu_ws_tag_hud_prim(kPacket, 1);
    std::array<s32, 3> xs = {10, 20, 15}, ys = {};
    EXPECT_EQ(ws_nw_hud_shift_vertices(xs.data(), ys.data(), 3), 1);
    EXPECT_EQ(xs, (std::array<s32, 3>{10 + kOffset, 20 + kOffset, 15 + kOffset}));

    clear_tags();
    gpu_ws_tag_hud_prim(kPacket, 0);
    xs = {10, 20, 15};
    EXPECT_EQ(ws_nw_hud_shift_vertices(xs.data(), ys.data(), 3), 0);
    EXPECT_EQ(xs, (std::array<s32, 3>{10, 20, 15}));

    // Untagged, with corners: the span 10-20 lies in the left third; the line's span 150-330 in the right.
    clear_tags();
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift_vertices(xs.data(), ys.data(), 3), 1);
    EXPECT_EQ(xs, (std::array<s32, 3>{10 - kOffset, 20 - kOffset, 15 - kOffset}));
    std::array<s32, 2> line = {330, 150}, line_ys = {};
    EXPECT_EQ(ws_nw_hud_shift_vertices(line.data(), line_ys.data(), 2), 1);
    EXPECT_EQ(line, (std::array<s32, 2>{330 + kOffset, 150 + kOffset}));

    // With an anchor word the span is not shifted.
    native_wide_16_9(kAnchorWord);
    std::array<s32, 4> quad = {10, 20, 10, 20}, quad_ys = {};
    EXPECT_EQ(ws_nw_hud_shift_vertices(quad.data(), quad_ys.data(), 4), 0);
    EXPECT_EQ(quad, (std::array<s32, 4>{10, 20, 10, 20}));
}

TEST_F(HudTransform, TheExplicitHudDeltaIsWrittenAsZeroFirst)
{
    native_wide_16_9();
    executing(flat_rect(10, 20, 10, 8));
    s32 delta = 99;
    EXPECT_EQ(ws_nw_explicit_hud_delta(&delta), 0);
    EXPECT_EQ(delta, 0);
    gpu_ws_tag_hud_prim(kPacket, 0xFFFFFFFFu);
    delta = 99;
    EXPECT_EQ(ws_nw_explicit_hud_delta(&delta), 1);
    EXPECT_EQ(delta, -kOffset);
    EXPECT_EQ(ws_nw_explicit_hud_delta(nullptr), 1);
    // Squeeze mode: no native-wide delta.
    squeeze_16_9();
    delta = 99;
    EXPECT_EQ(ws_nw_explicit_hud_delta(&delta), 0);
    EXPECT_EQ(delta, 0);
}

// ---- Switches ----

TEST_F(HudTransform, SwitchesStoreZeroOrOneAndResetClearsThem)
{
    using Setter = void (*)(int);
    const std::pair<Setter, int *> switches[] = {
        {gpu_ws_set_auto_ui_in_place, &ws_auto_ui_in_place},     {gpu_ws_set_auto_ui_proportional, &ws_auto_ui_proportional},
        {gpu_ws_set_nw_hud_corners, &ws_nw_hud_corners},         {gpu_ws_set_nw_hud_tag_rects, &ws_nw_hud_tag_rects},
        {gpu_ws_set_clear_reveal, &ws_clear_reveal}};
    for (const auto &[set, value] : switches) {
        set(7);
        EXPECT_EQ(*value, 1);
        set(0);
        EXPECT_EQ(*value, 0);
        set(-1);
        EXPECT_EQ(*value, 1);
    }
    gpu_ws_set_nw_left_hud_packet_range(0xFFFFFFFFu, 0x80100100u);
    EXPECT_EQ(ws_nw_left_hud_packet_lo, 0x1FFFFFFFu);
    EXPECT_EQ(ws_nw_left_hud_packet_hi, 0x00100100u);
    gpu_ws_config_reset();
    for (const auto &[set, value] : switches) EXPECT_EQ(*value, 0);
    EXPECT_EQ(ws_nw_left_hud_packet_lo, 0u);
    EXPECT_EQ(ws_nw_left_hud_packet_hi, 0u);
}

} // namespace
