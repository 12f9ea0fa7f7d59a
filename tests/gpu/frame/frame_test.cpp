// The per-frame side of the GPU: the VBlank tick, deferred presents during netplay, the display
// read-out and the screen colour tables. The services whose answers these tests steer (netplay,
// exceptions, interrupt-check PCs, the card hold, movie decoding) are wrapped at link time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

namespace {
// The wrappers below return these values in place of the real services, so a test can enter
// netplay, an exception or a card transfer by assignment. Most tests then drive the GPU through
// its ports or a VBlank tick and look at the host frame count, the pending flag or the pixels read
// out. SetUp clears them all, since they persist from test to test.
int s_netplay;
int s_in_exception;
u32 s_resume_pc, s_check_pc, s_sticky_pc;
int s_card_hold;
int s_mdec_recent;
} // namespace

extern "C" {
int __wrap_psx_netplay_active(void) { return s_netplay; }
int __wrap_psx_get_in_exception(void) { return s_in_exception; }
u32 __wrap_psx_compiled_irq_resume_pc(void) { return s_resume_pc; }
u32 __wrap_psx_last_irq_check_pc(void) { return s_check_pc; }
u32 __wrap_psx_netplay_rb_sticky_bb_pc(void) { return s_sticky_pc; }
int __wrap_sio_hold_present_for_card(void) { return s_card_hold; }
int __wrap_mdec_recently_active(u32) { return s_mdec_recent; }
}

namespace {

// Host frames run since SetUp; a deferred present shows up here only once it is flushed.
int s_frames;
// How many of the coming host frames arm another present from inside the callback.
int s_rearm_left;

void host_frame(void)
{
    s_frames++;
    // The count drops before arming, so the re-arming ends: starting from 1, the first frame arms
    // a second one and the second arms none.
    if (s_rearm_left > 0) {
        s_rearm_left--;
        gpu_vblank_arm_deferred_present();
    }
}

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_netplay = s_in_exception = s_card_hold = s_mdec_recent = 0;
        s_resume_pc = s_check_pc = s_sticky_pc = 0;
        s_frames = s_rearm_left = 0;
        gr_set_backend(GR_SOFTWARE);
        gpu_init();
        // A present still owed from an earlier test would otherwise run at this test's first flush
        // and be counted.
        gpu_vblank_clear_deferred_present();
        gpu_set_vblank_callback(host_frame);
    }
    void TearDown() override { gpu_set_vblank_callback(nullptr); }

    // VRAM as 16-bit cells, 1024 to a row, so index 1024 is the first cell of row 1.
    static u16 *vram() { return gpu_get_vram(); }
};

// ---- VBlank tick ----

TEST_F(Frame, TickTogglesTheLineFlagAndRaisesTheInterrupt)
{
    i_stat = 0;
    // Bit 31 of the status is the line flag. Its value before the tick is kept because the test
    // relies on a change, not on a particular starting level.
    const u32 before = gpu_read_gpustat() >> 31;
    gpu_vblank_tick();
    EXPECT_NE(gpu_read_gpustat() >> 31, before);
    EXPECT_EQ(i_stat & 1, 1u);
}

TEST_F(Frame, InterlacedFieldIsTheInverseOfTheLineFlag)
{
    // Bit 5 of the display mode command turns vertical interlace on.
    gpu_write_gp1(0x08000020u);
    gpu_vblank_tick();
    EXPECT_EQ(interlace_field, lcf ^ 1);
}

TEST_F(Frame, OutsideNetplayTheHostFrameRunsAtOnce)
{
    gpu_vblank_tick();
    EXPECT_EQ(s_frames, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

// The debt is a flag and not a count: the second tick finds a present already owed, and one flush
// settles both.
TEST_F(Frame, TwoVblanksDuringNetplayOweOnePresent)
{
    s_netplay = 1;
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_EQ(s_frames, 0);
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    gpu_vblank_flush_present();
    EXPECT_EQ(s_frames, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

// A refused flush keeps the debt, so the same present still runs once the exception is over.
TEST_F(Frame, FlushInsideAnExceptionDoesNothing)
{
    s_netplay = 1;
    gpu_vblank_tick();
    s_in_exception = 1;
    gpu_vblank_flush_present();
    EXPECT_EQ(s_frames, 0);
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    s_in_exception = 0;
    gpu_vblank_flush_present();
    EXPECT_EQ(s_frames, 1);
}

TEST_F(Frame, HostFrameThatRearmsRunsAgainInTheSameFlush)
{
    s_netplay = 1;
    // The tick only arms the present. The flush then runs the host frame, finds it armed again and
    // runs it a second time before returning, with nothing left owed.
    s_rearm_left = 1;
    gpu_vblank_tick();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_frames, 2);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(Frame, PresentGatePcsBlockTheFlush)
{
    s_netplay = 1;
    struct {
        u32 *source;
        u32 pc;
    } cases[] = {{&s_resume_pc, 0x8006CD54u}, {&s_check_pc, 0x800768C8u}, {&s_sticky_pc, 0x8006CD54u}};
    // Each turn sets just one of the three PCs and zeroes it afterwards, so that each source is
    // seen to block by itself.
    for (const auto &c : cases) {
        gpu_vblank_arm_deferred_present();
        *c.source = c.pc;
        gpu_vblank_flush_present();
        EXPECT_EQ(s_frames, 0) << std::hex << c.pc;
        *c.source = 0;
    }
    // The first non-zero PC decides: a harmless resume PC hides a blocking check PC.
    s_resume_pc = 0x80010000u;
    s_check_pc = 0x800768C8u;
    // The loop armed three times without a frame getting through, yet a single host frame runs
    // here.
    gpu_vblank_flush_present();
    EXPECT_EQ(s_frames, 1);
}

TEST_F(Frame, CardTransferHoldsPresentsOnlyDuringNetplay)
{
    s_card_hold = 1;
    // The present is armed by hand, so it is owed whatever the netplay state. The hold stays set
    // throughout; ending netplay alone lets the present through.
    gpu_vblank_arm_deferred_present();
    s_netplay = 1;
    gpu_vblank_flush_present();
    EXPECT_EQ(s_frames, 0);
    s_netplay = 0;
    gpu_vblank_flush_present();
    EXPECT_EQ(s_frames, 1);
}

// With no callback to run, the flush still clears the flag, so a callback installed later does not
// inherit an old present.
TEST_F(Frame, NoHostFrameDropsOwedPresents)
{
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(Frame, ClearAndGuardRelease)
{
    gpu_vblank_arm_deferred_present();
    gpu_vblank_clear_deferred_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    // Releasing the guard while no flush is running must leave the next arm and flush working as
    // usual.
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_frames, 1);
}

TEST_F(Frame, HoldOfThreeSkipsExactlyThreePresents)
{
    gpu_write_gp1(0x08000010u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_write_gp1(0x07000000u | 250u << 10 | 16u);
    std::vector<int> skipped;
    // Five frames are sampled so that the end of the hold is seen as well as its length.
    for (int i = 0; i < 5; i++) {
        gpu_vblank_tick();
        skipped.push_back(gpu_depth24_present_hold_tick());
    }
    EXPECT_EQ(skipped, (std::vector<int>{1, 1, 1, 0, 0}));
}

TEST_F(Frame, DrawOffsetTraceKeepsTheLastFrameThatSetOne)
{
    // The y offset starts at bit 11 of the command, so the two writes set 5 and then 9, giving the
    // frame a count of 2 and a range of 5 to 9.
    gpu_write_gp0(0xE5000000u | (5u << 11));
    gpu_write_gp0(0xE5000000u | (9u << 11));
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 2);
    EXPECT_EQ(g_doff_min_last, 5);
    EXPECT_EQ(g_doff_max_last, 9);
    // No offset is set in this frame. The running count starts again at 0, but the last recorded
    // frame is not overwritten by the empty one.
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 2);
    EXPECT_EQ(g_doff_cnt_this, 0);
}

TEST_F(Frame, SplitScreenAgesSaturateAndRestartOnNewDimensions)
{
    // The record holds the left and right drawn flags, then the display width and height. A half
    // drawn in the frame gets age 0, and one not yet drawn at this size reads 255.
    split_trace_this = SplitTrace{1, 0, 320, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_right_age, 255);
    // The tick clears the frame's record, so these frames draw nothing and only age the halves. An
    // age that wrapped at a byte would read 44 after 300 ticks instead of staying at 255.
    for (int i = 0; i < 300; i++) gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 255);
    split_trace_this = SplitTrace{0, 1, 320, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_right_age, 0);
    EXPECT_EQ(split_recent_left_age, 255);
    // Neither half is drawn here; the width going from 320 to 512 is enough to take the right age
    // from 0 to 255.
    split_trace_this = SplitTrace{0, 0, 512, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(split_recent_display_w, 512);
}

// A new size resets both ages first; the frame's flags then apply, the right one as the left.
TEST_F(Frame, ASplitScreenSizeChangeResetsTheAgesBeforeTheFramesHalvesCount)
{
    split_trace_this = SplitTrace{1, 1, 320, 240};
    gpu_vblank_tick();
    // The left half was drawn one frame ago, so without the reset its age would be 1 and not 255.
    split_trace_this = SplitTrace{0, 1, 256, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 0);
    split_trace_this = SplitTrace{1, 0, 256, 200};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0) << "a height change counts too";
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(split_recent_display_h, 200);
    EXPECT_EQ(split_trace_last.left_drawn, 1);
    EXPECT_EQ(split_trace_last.display_h, 200);
    EXPECT_EQ(split_trace_this.left_drawn, 0) << "the frame's record is cleared";
    EXPECT_EQ(split_trace_this.display_w, 0);
    gpu_vblank_tick(); // nothing drawn: no size, no reset
    EXPECT_EQ(split_recent_left_age, 1);
    EXPECT_EQ(split_recent_display_w, 256);
}

// ---- colour tables ----

struct LutCase {
    s32 kind;
    // Expected 8-bit levels for 15-bit black and white, the same on all three channels.
    u8 black, white;
};

TEST(ColorLut, ScreenModelsLiftBlackAndDimWhite)
{
    const LutCase cases[] = {{SCREEN_KIND_CRT, 13, 246},
                             {SCREEN_KIND_COMPOSITE, 29, 244},
                             {SCREEN_KIND_TRINITRON, 7, 249}};
    for (const LutCase &c : cases) {
        const ColorLutParams params{c.kind, -1.0, COLOR_LUT_TARGET_SRGB};
        ColorLut *table = color_lut_create(&params);
        ASSERT_NE(table, nullptr);
        EXPECT_FALSE(color_lut_is_passthrough(table));
        u8 r, g, b;
        color_lut_map555(table, 0, &r, &g, &b);
        EXPECT_EQ(r, c.black) << c.kind;
        EXPECT_EQ(g, c.black) << c.kind;
        EXPECT_EQ(b, c.black) << c.kind;
        // 0xFFFF also sets bit 15, which lies outside the three 5-bit channels and must not change
        // the result.
        color_lut_map555(table, 0xFFFF, &r, &g, &b);
        EXPECT_EQ(r, c.white) << c.kind;
        EXPECT_EQ(g, c.white) << c.kind;
        EXPECT_EQ(b, c.white) << c.kind;
        color_lut_destroy(table);
    }
}

TEST(ColorLut, RawIsAPassThroughExpansion)
{
    const ColorLutParams raw{SCREEN_KIND_RAW, -1.0, COLOR_LUT_TARGET_SRGB};
    // No parameters at all must give the same table as the raw kind.
    for (const ColorLutParams *params : {(const ColorLutParams *)nullptr, &raw}) {
        ColorLut *table = color_lut_create(params);
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(color_lut_is_passthrough(table));
        u8 r, g, b;
        // Red is the low five bits and blue bits 10 to 14, so this is full red and blue without
        // green.
        color_lut_map555(table, 0x7C1F, &r, &g, &b);
        EXPECT_EQ(r, 255);
        EXPECT_EQ(g, 0);
        EXPECT_EQ(b, 255);
        color_lut_map555(table, 0x0010, &r, &g, &b);
        // The top bits are repeated at the bottom: 16 becomes 128 | 4 = 132. A plain shift would
        // give 128, and would take 31 only to 248 instead of 255.
        EXPECT_EQ(r, (16 << 3) | (16 >> 2));
        color_lut_destroy(table);
    }
    EXPECT_FALSE(color_lut_is_passthrough(nullptr));
}

TEST(ColorLut, DisplayP3TargetDiffersFromSrgb)
{
    const ColorLutParams srgb{SCREEN_KIND_CRT, -1.0, COLOR_LUT_TARGET_SRGB};
    const ColorLutParams p3{SCREEN_KIND_CRT, -1.0, COLOR_LUT_TARGET_DISPLAY_P3};
    ColorLut *a = color_lut_create(&srgb), *b = color_lut_create(&p3);
    u8 ra, ga, ba, rb, gb, bb;
    // Full red with both tables on the same screen model, so only the target colour space can make
    // the results differ.
    color_lut_map555(a, 0x001F, &ra, &ga, &ba);
    color_lut_map555(b, 0x001F, &rb, &gb, &bb);
    EXPECT_GT(ra, rb); // the same red is less saturated in the wider space
    color_lut_destroy(a);
    color_lut_destroy(b);
}

// A failed lookup leaves the output alone, which is why kind still holds 3 after the wrongly cased
// name and the null one.
TEST(ScreenKind, NamesAreExact)
{
    s32 kind = -1;
    EXPECT_TRUE(screen_kind_from_name("trinitron", &kind));
    EXPECT_EQ(kind, 3);
    EXPECT_FALSE(screen_kind_from_name("Raw", &kind));
    EXPECT_FALSE(screen_kind_from_name(nullptr, &kind));
    EXPECT_EQ(kind, 3);
}

TEST_F(Frame, ScreenEnvironmentOverridesTheConfiguredKind)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A white pixel tells the tables apart: raw gives 255 and the crt model 246.
    vram()[0] = 0x7FFF;
    u8 r, g, b;
    setenv("PSX_SCREEN", "raw", 1);
    gpu_set_screen_kind(1);
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 255);
    // Another case of the name is no kind: the configured crt table stays, read at the rebuild.
    setenv("PSX_SCREEN", "Raw", 1);
    // Going through 0 changes the configured kind and back, so the table is built again under the
    // new environment value.
    gpu_set_screen_kind(0);
    gpu_set_screen_kind(1);
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 246);
    // The environment belongs to the whole process and is inherited by the tool started further
    // down, so the variable must not outlive this test.
    unsetenv("PSX_SCREEN");
    gpu_set_screen_kind(0);
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 255);
}

// ---- display read-out ----

GpuDisplayInfo depth24_info(int display_x, int width, int height)
{
    // Fields not set here, such as the screen origin and skip_y, start at zero; tests that need
    // them set them afterwards.
    GpuDisplayInfo info{};
    info.display_x = display_x;
    info.width = width;
    info.height = height;
    // The screen is as tall as the picture unless a test enlarges it to leave black rows around
    // it.
    info.screen_height = height;
    info.depth24 = 1;
    return info;
}

TEST_F(Frame, Pixel24ReadsPackedBytes)
{
    // Row bytes 0-5: 11 22 33 44 55 66.
    vram()[0] = 0x2211;
    // Cells are stored low byte first and a pixel takes three bytes, so this cell is split: 33
    // ends pixel 0 and 44 begins pixel 1.
    vram()[1] = 0x4433;
    vram()[2] = 0x6655;
    const GpuDisplayInfo info = depth24_info(0, 2, 1);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF112233u);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF445566u);
    u32 row[3];
    gpu_depth24_present_row(&info, 0, row, 3);
    EXPECT_EQ(row[0], 0xFF112233u);
    EXPECT_EQ(row[1], 0xFF445566u);
}

TEST_F(Frame, Pixel24PastTheRowEndIsBlack)
{
    // Column 1023 starts at byte 2046 of a 2048-byte row. Two bytes remain and a pixel needs
    // three, so it is black instead of borrowing from the next row.
    const GpuDisplayInfo info = depth24_info(1023, 4, 1);
    vram()[1023] = 0xFFFF;
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF000000u);
    // The filler values prove that the black is written and not merely left over.
    u32 row[4] = {1, 2, 3, 4};
    gpu_depth24_present_row(&info, 0, row, 4);
    for (u32 p : row) EXPECT_EQ(p, 0xFF000000u);
    // From x 1022 exactly one whole pixel fits (bytes 2044-2046).
    const GpuDisplayInfo near_end = depth24_info(1022, 2, 1);
    gpu_depth24_present_row(&near_end, 0, row, 2);
    EXPECT_NE(row[0], 0xFF000000u);
    EXPECT_EQ(row[1], 0xFF000000u);
}

TEST_F(Frame, StagingWithOriginAtTheFrameHeightIsEmpty)
{
    GpuDisplayInfo info = depth24_info(0, 4, 2);
    // The first picture row would fall on row 2 of a screen with rows 0 and 1, so no row is
    // placed, but the buffer must still be blacked out.
    info.screen_origin_y = 2;
    std::vector<u32> out(8, 7);
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, out.data(), 4, 0), 0u);
    for (u32 p : out) EXPECT_EQ(p, 0xFF000000u);
    EXPECT_EQ(gpu_depth24_stage_scanout(nullptr, out.data(), 4, 0), 0u);
}

TEST_F(Frame, StagingPlacesRowsAndBlanksTheRightMargin)
{
    // Only VRAM row 1 is white. skip_y makes it the first row read and the origin puts it on
    // output row 1, so output row 0 stays black.
    for (int i = 0; i < 1024; i++) vram()[1024 + i] = 0xFFFF;
    GpuDisplayInfo info = depth24_info(0, 16, 1);
    info.screen_height = 3;
    info.screen_origin_y = 1;
    info.skip_y = 1;
    std::vector<u32> out(16 * 3);
    // One row is reported as placed. With 8 as the last argument, columns 0 to 7 keep the picture
    // and column 8 onwards is black.
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, out.data(), 16, 8), 1u);
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[16], 0xFFFFFFFFu);
    EXPECT_EQ(out[16 + 7], 0xFFFFFFFFu);
    EXPECT_EQ(out[16 + 8], 0xFF000000u);
}

TEST_F(Frame, StreamingMovieKeepsRowsNotYetUploadedBlack)
{
    gpu_write_gp1(0x08000010u);
    for (int i = 0; i < 2048; i++) vram()[i] = 0xFFFF;
    // While a movie is decoding, a row shows only after an upload has marked it, so white VRAM
    // alone still reads as black.
    s_mdec_recent = 1;
    const GpuDisplayInfo info = depth24_info(0, 2, 2);
    u32 row[2];
    gpu_depth24_present_row(&info, 0, row, 2);
    EXPECT_EQ(row[0], 0xFF000000u);
    // An upload of row 1 marks it; row 0 stays black.
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(1u << 16);
    // Two cells wide and one row high, so a single data word completes the upload and covers pixel
    // 0's three bytes.
    gpu_write_gp0((1u << 16) | 2u);
    gpu_write_gp0(0xFFFFFFFFu);
    gpu_depth24_present_row(&info, 1, row, 2);
    EXPECT_EQ(row[0], 0xFFFFFFFFu);
    gpu_depth24_present_row(&info, 0, row, 2);
    EXPECT_EQ(row[0], 0xFF000000u);
    // Once decoding is no longer recent the marks stop mattering, and row 0 shows what VRAM held
    // all along.
    s_mdec_recent = 0;
    gpu_depth24_present_row(&info, 0, row, 2);
    EXPECT_EQ(row[0], 0xFFFFFFFFu);
}

TEST_F(Frame, UploadSpanLimit)
{
    // Outside 24-bit mode the limit is simply the width asked for; after the switch it is 0 until
    // something is uploaded.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);
    gpu_write_gp1(0x08000010u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);
    // A 24-bit upload up to column 300: 600 bytes, 200 whole pixels.
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0u);
    gpu_write_gp0((1u << 16) | 300u);
    // 300 cells arrive two to a word, hence 150 words.
    for (int i = 0; i < 150; i++) gpu_write_gp0(0u);
    EXPECT_EQ(s_d24_upload_x1, 300u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 200u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 100u);
    // From column 299 only bytes 598 and 599 are left of the span, too few for one pixel.
    EXPECT_EQ(gpu_depth24_rgb_limit(299, 100), 0u);
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);
}

TEST_F(Frame, StateLoadEndsTheHoldAndForgetsRows)
{
    // The internal state is set directly, so the test needs no real movie to have a hold, a marked
    // row and streaming in progress.
    s_d24_present_hold = 2;
    s_d24_rows[3] = 1;
    s_d24_streaming = 1;
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(s_d24_present_hold, 0u);
    EXPECT_EQ(s_d24_rows[3], 0);
    EXPECT_EQ(s_d24_streaming, 0u);
    // Any non-zero value reads back as 1. The setting is put back to 0 below because it would
    // carry over into later tests.
    gpu_set_depth24_crop_to_picture(5);
    EXPECT_EQ(gpu_depth24_crop_to_picture(), 1);
    gpu_set_depth24_crop_to_picture(0);
}

// ---- gpu_script --display-png ----

int run_tool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    // The pointers refer to the strings in args, which must stay alive and unchanged until execv
    // has run; the null added below ends the list.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, and 127 makes the run count as failed.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    // A tool killed by a signal has no exit status and gives -1, so the caller's test for 0
    // catches it too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Png {
    int w = 0, h = 0;
    std::vector<u8> rgb;
    u32 at(int x, int y) const
    {
        // Rows follow each other without padding, three bytes to a pixel. Nothing checks the
        // range, so x and y must lie inside the image.
        const u8 *p = &rgb[((size_t)y * (size_t)w + (size_t)x) * 3];
        return 0xFF000000u | (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
    }
};

// Writes the script to name.gpu, has the tool render it to name.png and loads that image. Both go
// to the working directory, so each test needs a name of its own. If the tool or the loading
// fails, rgb stays empty.
Png run_display_script(const std::string &name, const std::string &script)
{
    std::FILE *f = std::fopen((name + ".gpu").c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
    Png png;
    if (run_tool({GPU_SCRIPT_EXE, name + ".gpu", "--display-png", name + ".png"}) != 0) return png;
    int n = 0;
    // Asking for 3 channels fixes the buffer at w * h * 3 bytes whatever the PNG itself stores.
    u8 *data = stbi_load((name + ".png").c_str(), &png.w, &png.h, &n, 3);
    if (data) png.rgb.assign(data, data + (size_t)png.w * (size_t)png.h * 3);
    stbi_image_free(data);
    return png;
}

TEST(GpuScriptDisplay, FifteenBitDisplayExpandsEachChannel)
{
    unsetenv("PSX_SCREEN");
    // A 320x240 display at (0,0) with the top-left pixel red 16, green 1, blue 31.
    const Png png = run_display_script("d15", "GP1 08000001\n"
                                              "GP1 06C60260\n"
                                              "GP0 A0000000\nGP0 00000000\nGP0 00010001\n"
                                              "GP0 00007C30\n");
    // The horizontal range runs from 608 to 3168, 2560 clocks at 8 to a pixel, which gives 320.
    // The size must be asserted first, because at() would read outside an empty image.
    ASSERT_EQ(png.w, 320);
    ASSERT_EQ(png.h, 240);
    // The uploaded 7C30 splits into red 16, green 1 and blue 31, which expand to 132, 8 and 255.
    const u32 r = (16 << 3) | (16 >> 2), g = (1 << 3) | (1 >> 2), b = 255;
    EXPECT_EQ(png.at(0, 0), 0xFF000000u | r << 16 | g << 8 | b);
    EXPECT_EQ(png.at(1, 0), 0xFF000000u);
}

TEST(GpuScriptDisplay, TwentyFourBitDisplayIsStagedFromPackedBytes)
{
    // 24-bit display; VRAM row 16 starts with bytes 11 22 33 44 55 66. The range 16..256 puts
    // picture row 0 at VRAM row 0, so the display starts at y 16 to show row 16 first.
    const Png png = run_display_script("d24", "GP1 08000010\n"
                                              "GP1 05004000\n"
                                              "GP0 A0000000\nGP0 00100000\nGP0 00010003\n"
                                              "GP0 44332211\nGP0 00006655\n");
    // The mode command leaves the width bits at zero, which selects 256. The upload is three cells
    // wide, so the upper half of its second word is padding.
    ASSERT_EQ(png.w, 256);
    ASSERT_EQ(png.h, 240);
    EXPECT_EQ(png.at(0, 0), 0xFF112233u);
    EXPECT_EQ(png.at(1, 0), 0xFF445566u);
    // Nothing was uploaded to VRAM row 17, so the second picture row is black.
    EXPECT_EQ(png.at(0, 1), 0xFF000000u);
}

} // namespace
