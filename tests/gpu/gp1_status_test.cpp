// GP1 display control, GPUSTAT and the displayed picture's description.
#include <cstdlib>

#include "core/interrupts.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu_test_util.h"

namespace {

// Takes a fresh snapshot on each call, so it has to come after the GP1 writes under test; a copy
// taken earlier does not follow them.
GpuDisplayInfo display_info(void)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info;
}

TEST_F(GpuTest, StatusAfterPowerOn)
{
    // 0x14800000 is bits 28, 26 and 23: ready for a DMA block, ready for a command word, and
    // display disabled.
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST_F(GpuTest, Gp1IgnoresTheTopTwoBits)
{
    // These two writes move the status away from its power-on value; without them the final
    // comparison would hold even if the last write did nothing.
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    ASSERT_NE(gpu_read_gpustat(), 0x14800000u);
    // The command byte is 0x40; dropping its top two bits leaves 0x00, the reset command, which
    // brings the power-on status back.
    gpu_write_gp1(0x40000000u);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST_F(GpuTest, StatusBitsFollowTheDisplayMode)
{
    gpu_write_gp1(0x03000000u);             // display on
    gpu_write_gp1(0x04000002u);             // DMA direction 2
    gpu_write_gp1(0x08000000u | 0x7Fu);     // every mode bit but reverse
    const u32 s = gpu_read_gpustat();
    EXPECT_EQ(s & (1u << 23), 0u);
    EXPECT_EQ((s >> 29) & 3, 2u);
    // In DMA direction 2 the request bit mirrors the ready-for-DMA bit 28, which is set while the
    // GPU is idle.
    EXPECT_EQ(s & (1u << 25), 1u << 25);
    // Mode bits 0-5 appear at status bits 17-22 and mode bit 6 at bit 16, so setting all seven
    // fills the field whatever their order.
    EXPECT_EQ((s >> 16) & 0x7F, 0x7Fu);
}

TEST(GpuInfo, Indexes)
{
    gr_set_backend(GR_SOFTWARE);
    gpu_init();
    gpu_write_gp0(0xE2000000u | 0xABCDEu);
    gpu_write_gp0(0xE3000000u | (7u << 10) | 9u);
    gpu_write_gp0(0xE5000000u | 0x003FFFFFu);
    gpu_write_gp1(0x10000007u);
    // Index 7 comes first to leave a nonzero answer in the latch: indexes 0 and 1 must keep that
    // 2, which a cleared latch could not show.
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    gpu_write_gp1(0x10000000u);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    gpu_write_gp1(0x10000001u);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    gpu_write_gp1(0x10000002u);
    EXPECT_EQ(gpu_read_gpuread(), 0xABCDEu);
    gpu_write_gp1(0x10000005u);
    // The draw offset answers as its raw 22 bits, both 11-bit halves all ones, without sign
    // extension.
    EXPECT_EQ(gpu_read_gpuread(), 0x3FFFFFu);
    gpu_write_gp1(0x10000008u);
    // Index 8 replaces the latch with 0, unlike indexes 0 and 1, which leave it alone.
    EXPECT_EQ(gpu_read_gpuread(), 0u);
}

TEST(GpuInfo, Index3KeepsTheUpperTwelveBitsOfThePreviousAnswer)
{
    gr_set_backend(GR_SOFTWARE);
    gpu_init();
    u16 *v = gpu_get_vram();
    v[0] = 0x0000;
    v[1] = 0xFFF0;
    gpu_write_gp0(0xC0000000u);
    gpu_write_gp0(0u);
    gpu_write_gp0((1u << 16) | 2u);
    // The 2x1 read packs the left pixel into the low half, giving 0xFFF00000. This one read takes
    // the whole transfer and leaves ones in the top twelve bits of the latch.
    EXPECT_EQ(gpu_read_gpuread(), 0xFFF00000u);
    gpu_write_gp0(0xE3000000u | (3u << 10) | 4u);
    gpu_write_gp1(0x10000003u);
    // Only bits 0-19 are replaced: 0xFFF00000 with 0xC04 gives 0xFFF00C04.
    EXPECT_EQ(gpu_read_gpuread(), 0xFFF00000u | (3u << 10) | 4u);
}

// ---- display width and height ----

struct WidthCase {
    u32 mode;
    u32 x1, x2;
    int width;
};

TEST_F(GpuTest, DisplayWidth)
{
    // Width is the horizontal range divided by the mode's clock divider. In the first row 0xC60 -
    // 0x260 = 2560, and 2560 / 8 = 320; in the capped row 4000 / 4 = 1000 is cut to 640; mode 0x40
    // divides by 7.
    const WidthCase cases[] = {
        {1, 0x260, 0xC60, 320}, // divider 8
        {0, 1, 3, 4},           // rounds to 0, shown as 4
        {0, 5, 5, 256},         // empty range: the nominal width
        {3, 0, 4000, 640},      // capped
        {0x40, 0x260, 0x260 + 7 * 368, 368},
    };
    for (const WidthCase &c : cases) {
        // Both registers are written for each case, so no row depends on what the row before it
        // left behind.
        gpu_write_gp1(0x08000000u | c.mode);
        gpu_write_gp1(0x06000000u | c.x2 << 12 | c.x1);
        EXPECT_EQ(display_info().width, c.width) << c.x1 << ".." << c.x2;
    }
}

struct HeightCase {
    u32 mode; // GP1 08h bits
    u32 y1, y2;
    // In each row below, height plus skip equals screen_height: skip counts the rows cut off at
    // the top, while screen_height still includes them.
    int height, screen_height, origin, skip, offset;
};

TEST_F(GpuTest, DisplayHeight)
{
    const HeightCase cases[] = {
        {0x00, 16, 256, 240, 240, 0, 0, 0},          // NTSC full range
        {0x08, 20, 308, 288, 288, 0, 0, 1},          // PAL full range
        {0x2C, 20, 308, 512, 512, 0, 0, 2},          // PAL 480-line, 15-bit: capped at 512
        {0x10, 10, 250, 234, 240, 0, 6, -3},         // NTSC 24-bit above the first line
        {0x00, 100, 100, 240, 240, 0, 0, 0},         // empty range
        {0x00, 300, 400, 0, 0, 0, 0, 0},             // below the last line
    };
    for (const HeightCase &c : cases) {
        gpu_write_gp1(0x08000000u | c.mode);
        gpu_write_gp1(0x07000000u | c.y2 << 10 | c.y1);
        const GpuDisplayInfo info = display_info();
        EXPECT_EQ(info.height, c.height) << c.y1 << ".." << c.y2;
        EXPECT_EQ(info.screen_height, c.screen_height) << c.y1 << ".." << c.y2;
        EXPECT_EQ(info.screen_origin_y, c.origin) << c.y1 << ".." << c.y2;
        EXPECT_EQ(info.skip_y, c.skip) << c.y1 << ".." << c.y2;
        EXPECT_EQ(info.screen_offset_y, c.offset) << c.y1 << ".." << c.y2;
    }
}

TEST_F(GpuTest, DisplayInfoCopiesOriginAndFlags)
{
    // X sits in the low ten bits and Y starts at bit 10.
    gpu_write_gp1(0x05000000u | (100u << 10) | 320u);
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000010u);
    const GpuDisplayInfo info = display_info();
    EXPECT_EQ(info.display_x, 320);
    EXPECT_EQ(info.display_y, 100);
    EXPECT_EQ(info.depth24, 1);
    EXPECT_EQ(info.disabled, 0);
}

TEST_F(GpuTest, FifthDistinctDisplayStartDropsTheOldest)
{
    ws_fb_n = 0; // the list outlives resets
    // The repeated 0 is neither added again nor moved to the back, so 0 is still the oldest entry
    // when 200 arrives as the fifth distinct start. Ordering by last use would have dropped 320
    // instead.
    const u32 xs[] = {0, 320, 0, 640, 100, 200};
    for (u32 x : xs) gpu_write_gp1(0x05000000u | x);
    ASSERT_EQ(ws_fb_n, 4);
    EXPECT_EQ(ws_fb_base[0], 320u);
    EXPECT_EQ(ws_fb_base[1], 640u);
    EXPECT_EQ(ws_fb_base[2], 100u);
    EXPECT_EQ(ws_fb_base[3], 200u);
}

// ---- 24-bit bookkeeping ----

TEST_F(GpuTest, VerticalRangeChangeOnA24BitDisplayHoldsPresents)
{
    gpu_write_gp1(0x08000010u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    EXPECT_EQ(s_d24_present_hold, 0u);
    // A planted value makes the later clearing visible; rewriting the same range must leave it and
    // the hold alone.
    s_d24_upload_x1 = 500;
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    EXPECT_EQ(s_d24_present_hold, 0u);
    // The height falls from 240 to 250 - 16 = 234, which starts a hold of 3 and discards the
    // recorded upload extent.
    gpu_write_gp1(0x07000000u | 250u << 10 | 16u);
    EXPECT_EQ(s_d24_present_hold, 3u);
    EXPECT_EQ(s_d24_upload_x1, 0u);
    EXPECT_EQ(s_d24_prev_disp_h, 234u);
}

TEST_F(GpuTest, EmptyVerticalRangeHoldsWithoutForgettingTheHeight)
{
    gpu_write_gp1(0x08000010u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    // Start equals end, so there is no height to remember: the hold still starts and the register
    // still takes the value, but 240 stays as the previous height.
    gpu_write_gp1(0x07000000u | 16u << 10 | 16u);
    EXPECT_EQ(s_d24_present_hold, 3u);
    EXPECT_EQ(s_d24_prev_disp_h, 240u);
    EXPECT_EQ(v_display_y2, 16u);
}

TEST_F(GpuTest, DisplayModeClearsStreamingStateOnlyWhenDepthChanges)
{
    gpu_write_gp1(0x08000010u);
    s_d24_upload_x1 = 77;
    s_d24_rows[5] = 1;
    // Only the width bits change here and bit 4 stays set, so the streaming state survives; the
    // next mode write clears bit 4 and with it the state.
    gpu_write_gp1(0x08000011u);
    EXPECT_EQ(s_d24_upload_x1, 77u);
    EXPECT_EQ(s_d24_rows[5], 1);
    gpu_write_gp1(0x08000001u);
    EXPECT_EQ(s_d24_upload_x1, 0u);
    EXPECT_EQ(s_d24_rows[5], 0);
}

TEST_F(GpuTest, DisplayModeCallsTheRendererHook)
{
    gpu_write_gp1(0x08000001u);
    EXPECT_EQ(recorded("display_mode_changed").size(), 1u);
}

// ---- odd-line bit ----

TEST_F(GpuTest, OddLineBitIn480LineModeWaitsForTheVisibleLines)
{
    // With this at 1, bit 31 can read 1 once the scan is in the visible lines, so a 0 before that
    // comes from the blank lines alone.
    lcf = 1;
    gpu_write_gp1(0x08000024u); // NTSC, 480 lines, interlaced
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    // 263 lines, 240 visible: 23 blank lines; 564480 cycles per frame.
    const u64 threshold = (564480ull * 23 + 262) / 263;
    // 564480 x 23 / 263 is about 49365.2, and adding 262 before dividing rounds it up to 49366.
    // Cycle 49365 is thus the last one in the blank and 49366 the first past it.
    interrupts_set_cycles_since_vblank((u32)threshold - 1);
    EXPECT_EQ(gpu_read_gpustat() >> 31, 0u);
    interrupts_set_cycles_since_vblank((u32)threshold);
    EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);
    // The cycle count belongs to the interrupt module, so it is put back to 0 for the tests that
    // follow.
    interrupts_set_cycles_since_vblank(0);
}

TEST_F(GpuTest, OddLineBitUses64BitProducts)
{
    lcf = 1;
    gpu_write_gp1(0x08000024u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    // 0xFFFFFFFF * 263 overflows 32 bits; with 64-bit products the scan is far past the blank.
    interrupts_set_cycles_since_vblank(0xFFFFFFFFu);
    EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);
    interrupts_set_cycles_since_vblank(0);
}

// 16,330,920 cycles x 263 lines = 4,295,031,960, just past 2^32: a 32-bit product would wrap to
// 64,664 and read the scan as still in the blank lines (threshold 564,480 x 23 = 12,983,040).
TEST_F(GpuTest, OddLineBitProductsDoNotWrapAt32Bits)
{
    lcf = 1;
    gpu_write_gp1(0x08000024u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    interrupts_set_cycles_since_vblank(16330920u);
    EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);
    interrupts_set_cycles_since_vblank(0);
}

TEST_F(GpuTest, PollingFallbackSimulatesAVblank)
{
    setenv("PSX_POLLHACK_VBLANK", "1", 1);
    // The switches have to be reset after the variable changes, both here and after the unsetenv
    // below, so that the fallback does not stay on for later tests.
    gpu_reset_switches();
    i_stat = 0;
    const u64 fallback_vblanks = g_pollhack_vblank_count;
    const u32 before = gpu_read_gpustat() >> 31;
    // The read above was the first and the loop adds 998, making 999 without an interrupt. The
    // next read is the 1000th: it flips bit 31, raises interrupt bit 0 and counts one fallback
    // vblank.
    for (int i = 1; i < 999; i++) gpu_read_gpustat();
    EXPECT_EQ(i_stat & 1, 0u);
    const u32 after = gpu_read_gpustat() >> 31;
    EXPECT_NE(after, before);
    EXPECT_EQ(i_stat & 1, 1u);
    EXPECT_EQ(g_pollhack_vblank_count, fallback_vblanks + 1);
    unsetenv("PSX_POLLHACK_VBLANK");
    gpu_reset_switches();
}

// ---- views ----

TEST_F(GpuTest, SkippedRowParityOnlyForInterlacedFramesNotDrawnToTheDisplay)
{
    EXPECT_EQ(gpu_raster_skipped_row(), -1);
    gpu_write_gp1(0x08000024u);
    EXPECT_EQ(gpu_raster_skipped_row(), 0);
    // Display start Y becomes 1, and the skipped parity follows its lowest bit.
    gpu_write_gp1(0x05000000u | (1u << 10));
    EXPECT_EQ(gpu_raster_skipped_row(), 1);
    // Bit 10 of the E1 command allows drawing to the displayed area, so no row is skipped and the
    // answer returns to -1.
    gpu_write_gp0(0xE1000400u);
    EXPECT_EQ(gpu_raster_skipped_row(), -1);
}

TEST_F(GpuTest, ObserverStateAndCrtcDebug)
{
    // 0x6B has bits 0, 1, 3, 5 and 6 set: bit 3 selects PAL, bit 5 interlace, and the low two bits
    // give the 3 expected below.
    gpu_write_gp1(0x0800006Bu);
    gpu_write_gp1(0x07000000u | 250u << 10 | 20u);
    GpuObserverVideoState st;
    gpu_observer_video_state(&st);
    EXPECT_EQ(st.mode_bits, 0x6Bu & 0x7Fu);
    EXPECT_EQ(st.v_display_y1, 20u);
    EXPECT_EQ(st.v_display_y2, 250u);
    s32 y1 = 0, h1 = 0;
    // Null is passed for each output the caller does not want.
    gpu_get_crtc_debug(nullptr, nullptr, &y1, nullptr, &h1, nullptr);
    EXPECT_EQ(y1, 20);
    EXPECT_EQ(h1, 3);
    EXPECT_EQ(gpu_video_standard_is_pal(), 1);
    EXPECT_EQ(gpu_display_is_interlaced(), 1);
}

TEST_F(GpuTest, PowerOnVideoStandardSurvivesInitButNotReset)
{
    gpu_set_power_on_video_mode(1);
    gpu_init();
    EXPECT_EQ(gpu_video_standard_is_pal(), 1);
    // The reset command selects NTSC whatever the power-on setting says; only gpu_init applies
    // that setting.
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_video_standard_is_pal(), 0);
    // The setting outlives gpu_init, so it is cleared here to keep later tests on NTSC.
    gpu_set_power_on_video_mode(0);
}

} // namespace
