// The renderer interface layer: selection and its lines, interlaced fills, optional slots.
#include <vector>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu_test_util.h"

// The Vulkan table is the renderer's own; the link wraps its getter so that a test can make it
// missing.
static bool s_vk_missing = false;
extern "C" const GpuBackendOps *__real_vk_backend_get(void);
// Calls to vk_backend_get are linked to this function, while the __real_ name still reaches the
// renderer's own getter.
extern "C" const GpuBackendOps *__wrap_vk_backend_get(void)
{
    return s_vk_missing ? nullptr : __real_vk_backend_get();
}

namespace {

TEST(RendererSelection, OpenGlTableIsAnnounced)
{
    g_test_gl_table = &g_recording_backend;
    // The capture must start before the selection, because the line is printed while the renderer
    // is being chosen.
    testing::internal::CaptureStdout();
    gr_set_backend(GR_OPENGL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: renderer = opengl (opengl)\n");
    EXPECT_EQ(gr_backend(), GR_OPENGL);
}

TEST(RendererSelection, MissingOpenGlFallsBackToSoftware)
{
    g_test_gl_table = nullptr;
    testing::internal::CaptureStdout();
    gr_set_backend(GR_OPENGL);
    // The three escaped bytes are the UTF-8 form of a long dash, and the text is compared byte for
    // byte.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to "
              "software\n");
    EXPECT_EQ(gr_backend(), GR_SOFTWARE);
    // The pointer is shared by the whole process, so it is put back for the tests that follow.
    g_test_gl_table = &g_recording_backend;
}

TEST(RendererSelection, VulkanTableIsAnnounced)
{
    testing::internal::CaptureStdout();
    gr_set_backend(GR_VULKAN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillfern: renderer = vulkan (vulkan)\n");
    EXPECT_EQ(gr_backend(), GR_VULKAN);
    gr_set_backend(GR_SOFTWARE);
}

TEST(RendererSelection, MissingVulkanFallsBackToSoftware)
{
    // Makes the wrapped getter return null for this selection; the flag is reset at the end
    // because it outlives the test.
    s_vk_missing = true;
    testing::internal::CaptureStdout();
    gr_set_backend(GR_VULKAN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to "
              "software\n");
    EXPECT_EQ(gr_backend(), GR_SOFTWARE);
    s_vk_missing = false;
}

TEST(RendererSelection, SoftwareIsSilent)
{
    testing::internal::CaptureStdout();
    gr_set_backend(GR_SOFTWARE);
    // 7 matches no renderer, and choosing it must quietly end in software.
    gr_set_backend(7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gr_backend(), GR_SOFTWARE);
}

TEST_F(GpuTest, InterlacedFillSkipsRowsOfTheSkippedParity)
{
    gpu_write_gp1(0x08000024u); // 480 lines, interlaced: rows of parity 0 are skipped
    ASSERT_EQ(gpu_raster_skipped_row(), 0);
    // The three words are the fill command with colour 0, then the position (0, 10), then the size
    // 16 x 4, each with the vertical value in the upper half.
    gpu_write_gp0(0x02000000u);
    gpu_write_gp0(10u << 16);
    gpu_write_gp0((4u << 16) | 16u);
    const auto fills = recorded("fill_rect");
    ASSERT_EQ(fills.size(), 2u);
    // Of rows 10 to 13 the even ones are skipped, so the layer splits the fill into one-row calls
    // for 11 and 13.
    EXPECT_EQ(fills[0].args, (std::vector<long long>{0, 11, 16, 1, 0}));
    EXPECT_EQ(fills[1].args, (std::vector<long long>{0, 13, 16, 1, 0}));
}

TEST_F(GpuTest, EmptyOptionalSlotsAreSkipped)
{
    // The recording table fills this slot, so the call is passed on and logged once.
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_wide_feedback_rect(0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, -1);
    EXPECT_EQ(recorded("set_precise_triangle").size(), 1u);
    EXPECT_EQ(gr_wide_supported(), 1);
}

TEST(SoftwareTable, OptionalSlotsItLeavesEmpty)
{
    EXPECT_STREQ(SW_BACKEND.name, "software");
    EXPECT_EQ(SW_BACKEND.set_dither, nullptr);
    EXPECT_EQ(SW_BACKEND.set_depth_triangle, nullptr);
    EXPECT_EQ(SW_BACKEND.hd_texture_note, nullptr);
    EXPECT_EQ(SW_BACKEND.vram_upload_open, nullptr);
    EXPECT_EQ(SW_BACKEND.display_mode_changed, nullptr);
    // The count includes the name pointer. Adding a field breaks the build here, a reminder that
    // positional tables need the same change.
    static_assert(sizeof(GpuBackendOps) == 46 * sizeof(void *), "46 slots");
    gr_set_backend(GR_SOFTWARE);
    // These slots are null in the software table, so the test passes if both calls simply return.
    gr_set_dither(1);
    gr_display_mode_changed(nullptr);
}

TEST(SoftwareTable, FillsTheWideSurfaceSlots)
{
    EXPECT_EQ(SW_BACKEND.wide_configure, &sw_wide_configure);
    EXPECT_EQ(SW_BACKEND.wide_set_view, &sw_wide_set_view);
    EXPECT_NE(SW_BACKEND.wide_set_target, nullptr);
    EXPECT_EQ(SW_BACKEND.wide_disable_target, &sw_wide_disable_target);
    EXPECT_EQ(SW_BACKEND.wide_clear, &sw_wide_clear);
    EXPECT_EQ(SW_BACKEND.wide_clear_margins, &sw_wide_clear_margins);
    EXPECT_EQ(SW_BACKEND.render_wide_display, &sw_render_wide_display);
    EXPECT_EQ(SW_BACKEND.wide_dump_full, &sw_wide_dump_full);
    EXPECT_EQ(SW_BACKEND.wide_feedback_rect, &sw_wide_feedback_rect);
    gr_set_backend(GR_SOFTWARE);
    EXPECT_EQ(gr_wide_supported(), 1);
}

// The layer reaches the software surfaces: a target set through it is the one drawing goes to.
TEST(SoftwareTable, WideTargetThroughTheLayer)
{
    gr_set_backend(GR_SOFTWARE);
    gpu_init();
    // At scale 1 the dump below holds exactly 400 x 512 pixels.
    sw_renderer_set_scale(1);
    // The surface is 400 wide with an offset of 40, so VRAM column 320 appears at surface column
    // 40, leaving 40-column margins on either side of a 320-column picture.
    gr_wide_configure(400, 40);
    gr_wide_set_target(320);
    ASSERT_NE(g_wide_cur, nullptr);
    gr_wide_disable_target();
    EXPECT_EQ(g_wide_cur, nullptr);
    gr_wide_set_target(320);
    // Columns 320 and 321 become surface columns 40 and 41, and column 42 stays black.
    gr_draw_flat_rect(320, 0, 2, 1, 0x7FFF);
    // Clears row 1 in both margins: columns 39 and 360 turn red, while column 40, the first of the
    // picture, is untouched.
    gr_wide_clear_margins(320, 1, 1, 0x001F, 3);
    int w = 0, h = 0;
    std::vector<u32> out((size_t)400 * 512);
    ASSERT_EQ(gr_wide_dump_full(out.data(), (int)out.size(), &w, &h, 320), 400 * 512);
    EXPECT_EQ(out[40], 0xFFFFFFFFu);
    EXPECT_EQ(out[41], 0xFFFFFFFFu);
    EXPECT_EQ(out[42], 0xFF000000u);
    EXPECT_EQ(out[400 + 39], 0xFFFF0000u);
    EXPECT_EQ(out[400 + 40], 0xFF000000u);
    EXPECT_EQ(out[400 + 360], 0xFFFF0000u);
    std::vector<u32> row(400);
    EXPECT_EQ(gr_render_wide_display(row.data(), 400 * 4, 320, 1, 1), 400);
    EXPECT_EQ(row[0], 0xFFFF0000u);
    // Takes the wide set-up down again, since it is global state.
    gr_wide_configure(0, 0);
}

// ---- dirty rows ----

TEST(VramDirty, OffReportsEverythingDirty)
{
    gpu_vram_dirty_set_tracking(0);
    // With tracking off, clearing has no visible effect: all 512 rows still count as dirty.
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
}

TEST(VramDirty, CountsMarkedRows)
{
    gpu_vram_dirty_set_tracking(1);
    // Switching tracking on starts with every row dirty, so a clear is needed before marks can be
    // counted.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    gpu_vram_dirty_mark_row_impl(5);
    // Marking a row twice sets the same bit, so the count stays 1.
    gpu_vram_dirty_mark_row_impl(5);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1);
    // Row numbers wrap at 512, so 513 marks row 1.
    gpu_vram_dirty_mark_row_impl(513);
    EXPECT_EQ(gpu_vram_dirty_mask()[0], (1ull << 5) | (1ull << 1));
    gpu_vram_dirty_set_tracking(0);
}

TEST(VramDirty, RectangleWrapsAtTheBottom)
{
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // The four rows are 510, 511, 0 and 1. Each mask word holds 64 rows, so 510 is bit 62 of word
    // 7 (7 x 64 + 62).
    gpu_vram_dirty_mark_rect(0, 510, 4, 4);
    const u64 *mask = gpu_vram_dirty_mask();
    EXPECT_EQ(mask[0], 3ull);
    EXPECT_EQ(mask[7], 3ull << 62);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    gpu_vram_dirty_set_tracking(0);
}

TEST(VramDirty, LargeCountsMarkEverything)
{
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(0, 600);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    // A rectangle of zero width marks nothing, even though it is five rows high.
    gpu_vram_dirty_mark_rect(0, 0, 0, 5);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(GpuTest, UploadedPixelsMarkTheirRows)
{
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // Uploads two pixels to (0, 300) in a 2 x 1 rectangle, so a single data word carries both.
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(300u << 16);
    gpu_write_gp0((1u << 16) | 2u);
    gpu_write_gp0(0x00010001u);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1);
    // Row 300 is bit 44 of mask word 4, as 4 x 64 + 44 = 300.
    EXPECT_EQ((gpu_vram_dirty_mask()[300 >> 6] >> (300 & 63)) & 1, 1u);
    gpu_vram_dirty_set_tracking(0);
}

TEST(VramDirtyVerify, ReadOnceFromTheEnvironment)
{
    setenv("PSX_NET_VRAM_DIRTY_VERIFY", "yes", 1);
    gpu_vram_dirty_reset_switches();
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), 1);
    // The first query stored its answer, so this change goes unnoticed until the switches are
    // reset.
    setenv("PSX_NET_VRAM_DIRTY_VERIFY", "0", 1);
    EXPECT_EQ(gpu_vram_dirty_verify_enabled(), 1);
    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
    // Drops the stored answer after the variable is gone, so later tests don't inherit it.
    gpu_vram_dirty_reset_switches();
}

} // namespace
