// The shared widescreen settings and the figures derived from them. Golden values are worked out
// by hand from the formulas (side offset, squeeze ratio, half width, margins).
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "platform/standin_calls.h"

namespace {

// GP1(08h) resolution: bits 0-1 select 256/320/512/640, bit 6 the 368-pixel mode.
constexpr u32 kMode256 = 0x08000000u, kMode320 = 0x08000001u, kMode368 = 0x08000040u;

// GP1(06h) takes the start in bits 0-11 and the end in bits 12-23, so the masks stop a too-large
// value from running into the other field. 0x260 and 0xC60 give 0x06C60260.
void display_range(u32 x1, u32 x2) { gpu_write_gp1(0x06000000u | (x1 & 0xFFFu) | ((x2 & 0xFFFu) << 12)); }

// The answer of native_scene(). Tests register the function once and then flip this number, so a
// change takes effect without registering again.
int g_native_scene = 0;
int native_scene() { return g_native_scene; }

// The settings are globals shared by the whole test program, so they are reset both before and
// after a test. Tests that need native-wide or squeeze figures must call gpu_ws_configure
// themselves.
class WsConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_init();
        gpu_ws_config_reset();
        gpu_ws_set_full_2d(1); // frames of a wide game layout: the figures, not the decision, are tested
        g_native_scene = 0;
        show(kMode320, 0x260, 0xC60); // 320 pixels wide, H = 160
        standin_calls_reset();        // the display commands' own syncs are not the tests' business
    }
    void TearDown() override
    {
        gpu_ws_config_reset();
        // The count of recorded display starts is cleared by hand. A start left over from one test
        // could otherwise widen the draw area of the next.
        ws_fb_n = 0;
        standin_calls_reset();
    }

    // The two commands belong together: the mode gives the dots per pixel by which the range is
    // divided, so the same range means another width in another mode.
    static void show(u32 mode, u32 x1, u32 x2)
    {
        gpu_write_gp1(mode);
        display_range(x1, x2);
    }
};

TEST_F(WsConfig, ConfigureDerivesTheSqueezeRatioPerModeAndKeepsTheRest)
{
    // In squeeze mode the ratio is 4*den over 3*num, reduced: 16:9 gives 36/48 = 3/4. The other
    // modes keep 1/1, and an aspect of zero or negative numbers is stored as 4:3.
    struct Case {
        int num, den, mode, xnum, xden, cfg_num, cfg_den;
    };
    const Case cases[] = {
        {16, 9, 1, 3, 4, 16, 9}, // 36/48 reduced
        {21, 9, 1, 4, 7, 21, 9}, // 36/63 reduced
        {4, 3, 1, 1, 1, 4, 3},
        {16, 9, 2, 1, 1, 16, 9},
        {0, 0, 2, 1, 1, 4, 3},
        {-3, -1, 1, 1, 1, 4, 3},
        {16, 9, 0, 1, 1, 16, 9},
    };
    // Nothing is reset between the rows, so the 1/1 rows also show that an earlier ratio is
    // replaced: 4:3 follows the 4/7 of 21:9.
    for (const Case &c : cases) {
        gpu_ws_configure(c.num, c.den, 0x80012340u, 7, c.mode);
        EXPECT_EQ(ws_mode, c.mode);
        EXPECT_EQ(ws_xnum, c.xnum) << c.num << ":" << c.den << " mode " << c.mode;
        EXPECT_EQ(ws_xden, c.xden) << c.num << ":" << c.den << " mode " << c.mode;
        EXPECT_EQ(ws_cfg_num, c.cfg_num);
        EXPECT_EQ(ws_cfg_den, c.cfg_den);
        EXPECT_EQ(ws_anchor_addr, 0x80012340u);
        EXPECT_EQ(ws_hud_sprt, 7) << "the HUD sprite switch is stored unchanged";
    }
    gpu_ws_configure(4, 3, 0, 0, 1);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "4:3 squeezes nothing";
}

TEST_F(WsConfig, ConfigureEndsByTellingTheRendererAndKeepsGuardsGatesOverrideAndPredicates)
{
    // Distinct values, so that a setting stored in the wrong place would show.
    const u32 values[2] = {3, 4};
    gpu_ws_set_cull_guard_pixels(9);
    gpu_ws_set_activation_guard_pixels(5);
    gpu_ws_set_margin_override(12);
    gpu_ws_set_gameplay_state_gate(0x80001000u, values, 2);
    gpu_ws_set_native_scene_predicate(native_scene);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // The log is not cleared between the two calls, so the count must grow by one per configure,
    // in squeeze mode as in native-wide mode.
    EXPECT_EQ(standin_calls_named("ws_nw_sync_target").size(), 1u);
    gpu_ws_configure(21, 9, 0, 0, 2);
    EXPECT_EQ(standin_calls_named("ws_nw_sync_target").size(), 2u);
    EXPECT_EQ(ws_cull_guard_pixels, 9);
    EXPECT_EQ(ws_activation_guard_pixels, 5);
    EXPECT_EQ(ws_margin_override, 12);
    EXPECT_EQ(ws_gameplay_state_addr, 0x80001000u);
    EXPECT_EQ(ws_gameplay_state_value_count, 2);
    // Raised after both configure calls, so the answer 1 can come only from a predicate that is
    // still registered.
    g_native_scene = 1;
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the predicate survives";
}

TEST_F(WsConfig, SideOffsetAndPresentWidthFollowTheDisplayWidth)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    // (12*320 + 36) / 72 = 3876/72 = 53
    EXPECT_EQ(ws_disp_w(), 320);
    // The 12 is 3*16 - 4*9 and the 72 is twice 4*9; adding 36, half the divisor, rounds to
    // nearest. The offset applies to both sides, hence 106 extra pixels and 320 + 106 = 426 to
    // present.
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_nw_offset(), 53);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(ws_nw_present_width(), 426);
    // (12*256 + 36) / 72 = 3108/72 = 43
    show(kMode256, 0x260, 0xC60);
    // The mode alone changes the display width here, as the range is the same 2560 dots. The
    // offset follows at once, without another configure: 256 + 2*43 = 342.
    EXPECT_EQ(gpu_ws_display_width(), 256);
    EXPECT_EQ(ws_nw_configured_offset(), 43);
    EXPECT_EQ(ws_nw_present_width(), 342);

    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(ws_nw_configured_offset(), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_nw_configured_offset(), 0) << "squeeze mode has no side offset";
}

TEST_F(WsConfig, NativeFourThreeFrameDropsTheOffsetOfThisFrameOnly)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_native_scene_predicate(native_scene);
    g_native_scene = 1;
    // The configured offset depends on the settings and the display width, while ws_nw_offset also
    // asks the scene predicate. The present width is built on the latter, so it falls back to 320.
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(ws_nw_present_width(), 320);
    EXPECT_EQ(psx_ws_x_margin(), 53) << "mode 2 applies no scene test";
}

TEST_F(WsConfig, CullHalfWidthFromTheDisplayRange)
{
    // The width is the range in dots divided by the mode's dots per pixel, plus 2, rounded down to
    // a multiple of 4; the result is half of it. An empty range or a width under 64 falls back to
    // the selected mode's width. The widths 644 and 648 count as 640.
    struct Case {
        u32 mode, x1, x2;
        int half;
    };
    const Case cases[] = {
        {kMode320, 0x260, 0xC60, 160}, // 2560/8 + 2 = 322 -> 320
        {kMode320, 0x260, 0xC50, 160}, // 2544/8 + 2 = 320: the + 2 comes before the rounding
        {kMode368, 0x300, 0x300, 184}, // x2 <= x1 in the 368 mode
        {kMode368, 0x260, 0xC60, 182}, // 2560/7 + 2 = 367 -> 364
        {kMode256, 0x300, 0x200, 128}, // x2 <= x1: the selected width
        {kMode320, 0x260, 0x262, 160}, // 2/8 + 2 = 2 -> 0: 160
        {kMode320, 0x260, 0x2A0, 160}, // 64/8 + 2 = 10 -> 8, under 64: 160
        {0x08000003u, 0x000, 0xA20, 320}, // 2592/4 + 2 = 650 -> 648, counts as 640
        {0x08000003u, 0x000, 0xA10, 320}, // 2576/4 + 2 = 646 -> 644, counts as 640
    };
    for (const Case &c : cases) {
        show(c.mode, c.x1, c.x2);
        EXPECT_EQ(ws_cull_half_width(), c.half) << std::hex << c.mode << " " << c.x1 << ".." << c.x2;
    }
    // Here the rounding alone reaches 640. One step lower, 636 is kept as it is and gives 318, so
    // widths just under 640 are not pulled up to it.
    show(0x08000003u, 0x000, 0xA00); // 2560/4 + 2 = 642 -> 640
    EXPECT_EQ(ws_cull_half_width(), 320);
    show(0x08000003u, 0x000, 0x9F0); // 2544/4 + 2 = 638 -> 636
    EXPECT_EQ(ws_cull_half_width(), 318);
}

TEST_F(WsConfig, MarginFollowsGateOverrideModeAndRatioInOrder)
{
    // A nonzero guard stays set through the whole test, so every 0 below also shows that the guard
    // is not added when there is no margin.
    gpu_ws_set_cull_guard_pixels(4);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(psx_ws_x_margin(), 57) << "S + guard";
    gpu_ws_configure(16, 9, 0, 0, 1);
    // At 3/4 the squeeze margin is (4 - 3)*160/3 with half the divisor added first: 161/3 = 53,
    // plus the guard of 4.
    EXPECT_EQ(psx_ws_x_margin(), 57) << "(1*160 + 1)/3 + guard";
    gpu_ws_set_native_scene_predicate(native_scene);
    g_native_scene = 1;
    EXPECT_EQ(psx_ws_x_margin(), 0) << "squeeze mode: a native-4:3 frame has no margin";
    g_native_scene = 0;

    // An override of 0 is a real value that switches the margin off, unlike -1 below, which
    // removes the override.
    gpu_ws_set_margin_override(0);
    for (int mode = 0; mode <= 2; mode++) {
        gpu_ws_configure(16, 9, 0, 0, mode);
        EXPECT_EQ(psx_ws_x_margin(), 0) << "override 0, mode " << mode;
    }
    // The override replaces the whole figure: the guard of 4 is not added to the 30.
    gpu_ws_set_margin_override(30);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(psx_ws_x_margin(), 30) << "the override holds even with widescreen off";

    gpu_ws_set_local_view_only(1);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "local-view gate comes first";
    // With the scope entered the gate lets the margin through again, and the override of 30 is
    // back unchanged.
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_x_margin(), 30);

    // The local-view scope is still open, so the zeros that follow come from the mode and the
    // aspect and not from the gate.
    gpu_ws_set_margin_override(-1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "mode 2 at 4:3 is not native wide";
}

TEST_F(WsConfig, SqueezeMarginOnA368PixelDisplayAndItsThreeTwentyBasis)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    show(kMode368, 0x300, 0x300);
    EXPECT_EQ(psx_ws_x_margin(), 61) << "(184 + 1)/3";
    // The margin is rescaled from a half width of 184 to one of 160, with 92 added to round to
    // nearest. In the next case 9920/184 is 53.9, which plain truncation would turn into 53
    // instead of 54.
    EXPECT_EQ(psx_ws_x_margin_320(), 53) << "(61*160 + 92)/184 = 9852/184";
    gpu_ws_set_cull_guard_pixels(1);
    EXPECT_EQ(psx_ws_x_margin(), 62);
    EXPECT_EQ(psx_ws_x_margin_320(), 54) << "(62*160 + 92)/184 = 10012/184, rounded to nearest";
    show(kMode320, 0x260, 0xC60);
    gpu_ws_set_cull_guard_pixels(2);
    EXPECT_EQ(psx_ws_x_margin_320(), psx_ws_x_margin()) << "H = 160 leaves M unchanged";
    EXPECT_EQ(psx_ws_x_margin_320(), 55);
}

TEST_F(WsConfig, SqueezeNarrowerThanFourThreeGivesANegativeMargin)
{
    // 4*4 over 3*5 is 16/15, a ratio above 1, so the picture is stretched and the margin drops
    // below zero. The division truncates toward zero: -9.5 becomes -9, where rounding down would
    // give -10.
    gpu_ws_configure(5, 4, 0, 0, 1);
    EXPECT_EQ(ws_xnum, 16);
    EXPECT_EQ(ws_xden, 15);
    // (-1*160 + 8) / 16 = -152/16, truncated: -9
    EXPECT_EQ(psx_ws_x_margin(), -9);
    EXPECT_EQ(psx_ws_activation_margin(), 0) << "a margin of 0 or less activates nothing";
}

TEST_F(WsConfig, ActivationMargin)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_activation_guard_pixels(5);
    EXPECT_EQ(psx_ws_activation_margin(), 58) << "M + activation guard";
    gpu_ws_set_margin_override(10);
    EXPECT_EQ(psx_ws_activation_margin(), 15);
    // The activation guard of 5 is still set but is not added to a margin of 0, so the result is 0
    // and not 5.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_activation_margin(), 0);
    // Back to a positive override, so that the 0 below can come only from the gate.
    gpu_ws_set_margin_override(10);
    gpu_ws_set_local_view_only(1);
    EXPECT_EQ(psx_ws_activation_margin(), 0) << "under the local-view gate";
}

TEST_F(WsConfig, GuardsClampAndSwitchesStoreZeroOrOne)
{
    struct Case {
        int in, stored;
    };
    // Guards are held within 0 to 256; the rows take both limits, a value beyond each and one
    // between.
    for (const Case c : {Case{300, 256}, Case{-5, 0}, Case{256, 256}, Case{0, 0}, Case{17, 17}}) {
        gpu_ws_set_cull_guard_pixels(c.in);
        gpu_ws_set_activation_guard_pixels(c.in);
        EXPECT_EQ(ws_cull_guard_pixels, c.stored) << c.in;
        EXPECT_EQ(ws_activation_guard_pixels, c.stored) << c.in;
    }
    // Any nonzero argument counts as on, a negative one included.
    gpu_ws_set_auto_hooks(7, -2);
    EXPECT_EQ(psx_ws_auto_cull_on(), 1);
    EXPECT_EQ(ws_auto_backdrop_on_cfg, 1);
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(psx_ws_auto_cull_on(), 0);
}

TEST_F(WsConfig, GameplayGateKeepsSixteenValuesAndPassesOnlyOnAMatch)
{
    u32 values[20];
    for (u32 i = 0; i < 20; i++) values[i] = 100 + i;
    // Twenty values are offered and the first sixteen kept, 100 to 115. So 116, the first one
    // dropped, must fail below although the caller listed it.
    gpu_ws_set_gameplay_state_gate(0x80001000u, values, 20);
    EXPECT_EQ(ws_gameplay_state_value_count, 16);
    EXPECT_EQ(ws_gameplay_state_values[15], 115u);

    u8 *ram = memory_get_ram_ptr();
    // Guest RAM is shared with the other tests, so the word is put back after use.
    u32 saved = 0;
    std::memcpy(&saved, ram + 0x1000, 4);
    for (const u32 word : {100u, 115u, 116u, 0u}) {
        std::memcpy(ram + 0x1000, &word, 4);
        EXPECT_EQ(ws_gameplay_gate_passes(), word >= 100 && word <= 115 ? 1 : 0) << word;
    }
    std::memcpy(ram + 0x1000, &saved, 4);

    // A negative count is stored as no values, which leaves the gate unconfigured just as a zero
    // address does.
    gpu_ws_set_gameplay_state_gate(0x80001000u, values, -3);
    EXPECT_EQ(ws_gameplay_gate_configured(), 0) << "no values: not configured";
    gpu_ws_set_gameplay_state_gate(0, values, 2);
    EXPECT_EQ(ws_gameplay_gate_configured(), 0) << "no address: not configured";
}

TEST_F(WsConfig, HostPeekReadsMemoryButNeverADevicePort)
{
    u8 *ram = memory_get_ram_ptr();
    u32 saved = 0, word = 0x11223344u;
    std::memcpy(&saved, ram + 0x2000, 4);
    std::memcpy(ram + 0x2000, &word, 4);
    // The cached address, the uncached address and the copy 2 MB higher all reach the same RAM
    // word.
    EXPECT_EQ(ws_peek_word(0x80002000u), word);
    EXPECT_EQ(ws_peek_word(0xA0002000u), word);
    EXPECT_EQ(ws_peek_word(0x80202000u), word) << "RAM mirror";
    std::memcpy(ram + 0x2000, &saved, 4);
    EXPECT_EQ(ws_peek_word(0x1F801810u), 0u) << "the GPU read port is not popped";
    EXPECT_EQ(ws_peek_word(0x1F801800u), 0u);

    // With 0 as the accepted value, the gate passes exactly when the peek of the GPU status port
    // gives 0.
    const u32 values[1] = {0};
    gpu_ws_set_gameplay_state_gate(0x1F801814u, values, 1);
    EXPECT_EQ(ws_gameplay_gate_passes(), 1) << "an I/O address reads 0";
}

TEST_F(WsConfig, PreciseNclipStoresASwitchAndAsksPgxpOnce)
{
    gpu_ws_set_precise_nclip(7);
    EXPECT_EQ(ws_precise_nclip_cfg, 1);
    // Each setter call asks PGXP once, whether it turns the switch on or off, so the log holds two
    // calls by the end.
    EXPECT_EQ(standin_calls_named("gpu_pgxp_rederive_enable").size(), 1u);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "no margin yet";
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The feature counts as enabled while both the switch is on and the margin is above zero; an
    // override of 0 disables it with the switch still set.
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);
    gpu_ws_set_precise_nclip(0);
    EXPECT_EQ(ws_precise_nclip_cfg, 0);
    EXPECT_EQ(standin_calls_named("gpu_pgxp_rederive_enable").size(), 2u);
}

TEST_F(WsConfig, RetainedScenePredicateResetsTheSceneHoldAndTheFullLoadStamps)
{
    // Stale values that differ from the expected ones, so that each field must really be
    // rewritten: element 1 has to become 1 and the others 0.
    s_ws_scene_hold[0] = 5;
    s_ws_scene_hold[1] = 0;
    s_ws_scene_hold[2] = s_ws_scene_hold[3] = 9;
    ws_world_scale[0] = ws_world_scale[1] = 77;
    psx_mod_set_retained_scene_predicate(native_scene);
    EXPECT_EQ(s_ws_scene_hold[0], 0);
    EXPECT_EQ(s_ws_scene_hold[1], 1);
    EXPECT_EQ(s_ws_scene_hold[2], 0);
    EXPECT_EQ(s_ws_scene_hold[3], 0);
    // The stamps land 1000 frames before the current one. The arithmetic is signed because early
    // in a run the result is negative: frame 0 gives -1000.
    const s32 long_ago = static_cast<s32>(gpu_frame_number()) - 1000;
    EXPECT_EQ(ws_world_scale[0], long_ago);
    EXPECT_EQ(ws_world_scale[1], long_ago);
}

// GP0(E3h)/(E4h): the draw area's corners.
void draw_area(u32 left, u32 top, u32 right, u32 bottom)
{
    // X sits in the low ten bits and y starts at bit 10; both corners are inclusive. The corner
    // (319, 495) is sent as 0xE407BD3F.
    gpu_write_gp0(0xE3000000u | left | (top << 10));
    gpu_write_gp0(0xE4000000u | right | (bottom << 10));
}

struct Bounds {
    int left, right;
};
Bounds host_bounds()
{
    Bounds b{0, 0};
    draw_area_host_x_bounds(&b.left, &b.right);
    return b;
}

class WsDrawArea : public WsConfig {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it initialises the GPU and resets the settings,
        // which would undo the steps below.
        WsConfig::SetUp();
        gpu_write_gp1(0x03000000u); // display on
        gpu_write_gp1(0x05000000u); // the display starts at x 0: recorded
        gpu_ws_configure(16, 9, 0, 0, 2);
        // The lower buffer: below the displayed rectangle, its left edge a recorded start x.
        draw_area(0, 256, 319, 495);
    }
};

TEST_F(WsDrawArea, RecordedDisplayStartWidensBySideOffsetBothWays)
{
    s32 x = -1;
    EXPECT_EQ(ws_display_viewport_draw_target(&x), 0) << "no overlap with the displayed rectangle";
    const Bounds b = host_bounds();
    EXPECT_EQ(b.left, -53) << "min(0, 0 - 53)";
    EXPECT_EQ(b.right, 372) << "max(319, 0 + 320 + 53 - 1)";
    // A box is out when it lies wholly past one side: its rightmost x of -54 is just left of -53,
    // while -53 touches the edge and stays in. The right side works the same way at 372 and 373.
    // The top and bottom are not widened.
    EXPECT_EQ(draw_area_out_bbox(-60, -54, -70, 300, 310, 320), 1);
    EXPECT_EQ(draw_area_out_bbox(-60, -53, -70, 300, 310, 320), 0);
    EXPECT_EQ(draw_area_out_bbox(373, 380, 400, 300, 310, 320), 1);
    EXPECT_EQ(draw_area_out_bbox(372, 380, 400, 300, 310, 320), 0);
    EXPECT_EQ(draw_area_out_bbox(0, 10, 20, 200, 210, 255), 1) << "above the draw area";
    EXPECT_EQ(draw_area_out_bbox(0, 10, 20, 496, 500, 510), 1) << "below the draw area";
}

TEST_F(WsDrawArea, DisplayedAreaIsATargetToo)
{
    draw_area(0, 0, 319, 239);
    s32 x = -1;
    EXPECT_EQ(ws_display_viewport_draw_target(&x), 1);
    EXPECT_EQ(x, 0);
    // With the recorded starts gone, the overlap with the displayed rectangle is the one reason
    // left to widen.
    ws_fb_n = 0;
    EXPECT_EQ(host_bounds().left, -53);
    EXPECT_EQ(host_bounds().right, 372);
}

TEST_F(WsDrawArea, ExtentStaysPlainOutsideNativeWideFrames)
{
    draw_area(640, 256, 959, 495);
    EXPECT_EQ(host_bounds().left, 640) << "a draw area that targets nothing";
    EXPECT_EQ(host_bounds().right, 959);
    EXPECT_EQ(draw_area_out_bbox(600, 620, 639, 300, 310, 320), 1);

    // Back to the area that is widened in a native-wide frame, so the plain bounds below come from
    // the scene predicate and then from the mode.
    draw_area(0, 256, 319, 495);
    gpu_ws_set_native_scene_predicate(native_scene);
    g_native_scene = 1;
    EXPECT_EQ(host_bounds().left, 0) << "a native-4:3 frame";
    EXPECT_EQ(host_bounds().right, 319);
    g_native_scene = 0;

    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(host_bounds().left, 0) << "squeeze mode";
    EXPECT_EQ(host_bounds().right, 319);
    // In squeeze mode a box ending at x -1 is already out, although native-wide mode would keep
    // it.
    EXPECT_EQ(draw_area_out_bbox(-60, -1, -70, 300, 310, 320), 1);
}

} // namespace
