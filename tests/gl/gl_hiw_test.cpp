// The high-resolution window's tiles on Mesa's llvmpipe under Xvfb: making, merging and refusing
// tiles with their lines, the high-scale content a merge keeps, fills split where tiles meet, and
// the hi-res surface allocator.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_presentation.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_swap.h"
#include "gl/gl_test_hooks.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "tests/gl/gl_test_window.h"

namespace {

// Checks the tiles of the high-resolution window by driving the renderer on a real GL context and
// reading single texels back. A draw first collects in a batch, flush_pending_batches or a state
// change moves it to the wide queue (s_hq), and hiw_flush_queue draws it into the tiles (s_hiw_t),
// so tests choose where to stop along that path. Positions in VRAM are native pixels, while tile
// positions are texels: subtract the tile's x0, then multiply by the scale. Colours read back hold
// red in the lowest byte. The renderer's state is global, so the fixture sets it up in start() and
// restores it in TearDown().
constexpr u32 kRed = 0x000000FFu;
constexpr u32 kGreen = 0x0000FF00u;

class GlHiw : public GlTest {
protected:
    // These globals would otherwise leak into the next test: the growth failure would still be
    // armed and the refusal line, printed once per process, would stay silent. s_vram is cleared
    // because the words it was given belong to this fixture and die with it.
    void TearDown() override
    {
        GlTest::TearDown();
        gl_test_fail_queue_growth(0);
        s_hiw_refused_logged = 0;
        s_vram = nullptr;
        g_ws_bd_phase_thresh = saved_phase_thresh_;
    }

    // The window forced at the scale, with the GPU limit and budget given (empty: none set).
    void start(int scale, const char *max_dim, const char *budget_mb)
    {
        // The variables have to be in place before gl_test::init, whose choice of window and scale
        // is asserted below. A null argument leaves its variable alone.
        setenv("PSX_GL_HIRES_WINDOW", "1", 1);
        if (max_dim) setenv("PSX_GL_MAX_DIM", max_dim, 1);
        if (budget_mb) setenv("PSX_GL_VRAM_BUDGET_MB", budget_mb, 1);
        s_req_scale = scale;
        ASSERT_EQ(gl_test::init().result, 1);
        ASSERT_EQ(s_hiw, 1);
        ASSERT_EQ(s_out_scale, scale);
        // With the window on, the full surface stays at 1x and just the tiles carry the output
        // scale. That is why tests read s_hr_fbo in native pixels.
        ASSERT_EQ(s_hr_scale, 1);
        GL_BACKEND.init(cpu_.data());
        // Opaque, unmasked, undithered drawing whatever an earlier test's script left behind.
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.set_draw_offset(0, 0);
        // This entry of the backend table may be null, so it is tested before the call.
        if (GL_BACKEND.set_dither) GL_BACKEND.set_dither(0);
        gl_renderer_flush_cpu_uploads();
    }

    // The CPU side of VRAM, 1024 x 512 words. GL_BACKEND.init receives its address, so it must not
    // be resized during a test.
    std::vector<u16> cpu_ = std::vector<u16>(1024 * 512, 0);
    // Taken when the fixture is constructed, before a test body can change the threshold.
    const s32 saved_phase_thresh_ = g_ws_bd_phase_thresh;

    // Takes texels of the given framebuffer, not native pixels. It clears through a scissor, so
    // texels outside the rectangle keep their colour. Alpha becomes 1 whatever the top byte of
    // rgba says, and stencil is left as it was, which the stale-stencil test relies on.
    static void paint(GLuint fbo, int x, int y, int w, int h, u32 rgba)
    {
        gl_bind_fb(GL_FRAMEBUFFER, fbo);
        g_gl.Enable(GL_SCISSOR_TEST);
        g_gl.Scissor(x, y, w, h);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_gl.ClearColor(static_cast<float>(rgba & 0xFFu) / 255.0f, static_cast<float>((rgba >> 8) & 0xFFu) / 255.0f,
                        static_cast<float>((rgba >> 16) & 0xFFu) / 255.0f, 1.0f);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        g_gl.Disable(GL_SCISSOR_TEST);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
    }

    // Drops alpha, which carries the mask bit, so that colours compare equal with or without it.
    static u32 rgb_at(GLuint fbo, int x, int y) { return gl_test::read_rgba(fbo, x, y, 1, 1)[0] & 0xFFFFFFu; }

    // Two tiles side by side, [0, 64) and [64, 128), made directly (a display would merge them).
    static void two_tiles()
    {
        // The capture keeps the lines that making a tile prints out of the test's output.
        testing::internal::CaptureStdout();
        ASSERT_NE(hiw_alloc_tile(0, 64, 0), nullptr);
        ASSERT_NE(hiw_alloc_tile(64, 128, 0), nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(s_hiw_n, 2);
    }

    // Untextured vertices (6 floats) of n triangles, all at the origin.
    static std::vector<float> triangles(int n) { return std::vector<float>(static_cast<size_t>(n) * 3 * 6, 0.0f); }

    // Returns what hiw_ensure printed, so an empty string means that no tile was made, merged or
    // newly refused aloud; the tile itself comes back through out.
    static std::string ensure(int x0, int x1, GlHiwTile **out)
    {
        testing::internal::CaptureStdout();
        *out = hiw_ensure(x0, x1);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(GlHiw, ADisplayedRangeMakesOneTileAndTheNextRangeMergesKeepingItsHighScaleContent)
{
    start(4, nullptr, nullptr);
    GlHiwTile *t = nullptr;
    // 320 columns x 4 = 1280 and 512 rows x 4 = 2048 texels; at 8 bytes a texel that is 20 MiB.
    EXPECT_EQ(ensure(0, 320, &t), "quillfern: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)\n");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x0, 0);
    EXPECT_EQ(t->x1, 320);
    EXPECT_EQ(s_hiw_n, 1);
    EXPECT_EQ(hiw_tile_bytes(0, 320), 320ull * 16 * 4096);

    // A single 4x texel no 1x pixel can hold, and a 1x pixel the new columns take stretched.
    paint(t->framebuffer, 5, 7, 1, 1, kRed);
    paint(s_hr_fbo, 400, 10, 1, 1, kGreen);
    GlHiwTile *again = nullptr;
    // The range lies inside the existing tile, so that tile is returned with no new line.
    EXPECT_EQ(ensure(10, 300, &again), "");
    EXPECT_EQ(again, t);

    EXPECT_EQ(ensure(320, 640, &t), "quillfern: GL high-resolution window x=[0,640) at 4x: 2560x2048 (40 MiB; 1 tile)\n");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(s_hiw_n, 1);
    EXPECT_EQ(t->x0, 0);
    EXPECT_EQ(t->x1, 640);
    // The merged tile still starts at column 0, so the red texel keeps its position. Its
    // neighbours not being red shows it was copied at 4x rather than stretched from the 1x
    // surface.
    EXPECT_EQ(rgb_at(t->framebuffer, 5, 7), kRed);
    EXPECT_NE(rgb_at(t->framebuffer, 4, 7), kRed);
    EXPECT_NE(rgb_at(t->framebuffer, 6, 8), kRed);
    // Pixel (400, 10) of the 1x surface becomes the block of 4 x 4 texels from (1600, 40), since
    // no tile held that column before the merge.
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) EXPECT_EQ(rgb_at(t->framebuffer, 1600 + dx, 40 + dy), kGreen);
    EXPECT_NE(rgb_at(t->framebuffer, 1604, 40), kGreen);
    // Making the first tile counts as one growth and the merge as the second.
    EXPECT_EQ(s_hiw_grows, 2u);
}

TEST_F(GlHiw, AMergeBeyondTheGpuLimitGivesASeparateTile)
{
    // Merged, the two ranges would need 640 x 4 = 2560 texels, over the limit of 2048. A single
    // range needs 1280, and the height of 2048 just fits.
    start(4, "2048", nullptr);
    GlHiwTile *t = nullptr;
    ensure(0, 320, &t);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ensure(320, 640, &t), "quillfern: GL high-resolution window x=[320,640) at 4x: 1280x2048 (20 MiB; 2 tiles)\n");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(s_hiw_n, 2);
    EXPECT_EQ(s_hiw_t[0].x0, 0);
    EXPECT_EQ(s_hiw_t[0].x1, 320);
    EXPECT_EQ(t->x0, 320);
    EXPECT_EQ(t->x1, 640);
}

TEST_F(GlHiw, UnalignedRangesAreWidenedTo64Columns)
{
    start(2, nullptr, nullptr);
    GlHiwTile *t = nullptr;
    // The start is clamped from -5 to 0 and the end rounded up from 100 to 128.
    EXPECT_EQ(ensure(-5, 100, &t), "quillfern: GL high-resolution window x=[0,128) at 2x: 256x1024 (2 MiB; 1 tile)\n");
    ASSERT_NE(t, nullptr);
    // 900 rounds down to 896 and 2000 is clamped to 1024. The merge also takes in the gap from 128
    // to 896, as a tile is one unbroken range of columns.
    EXPECT_EQ(ensure(900, 2000, &t), "quillfern: GL high-resolution window x=[0,1024) at 2x: 2048x1024 (16 MiB; 1 tile)\n");
    // An empty range gives a null tile and prints nothing.
    EXPECT_EQ(ensure(70, 70, &t), "");
    EXPECT_EQ(t, nullptr);
}

TEST_F(GlHiw, AFifthRangeThatFitsNowhereIsRefusedWithOneLineForTheProcess)
{
    // 20 MiB holds 320 columns at 4x; 2048 texels hold 512 columns.
    start(4, "2048", "20");
    GlHiwTile *t = nullptr;
    // Each tile of 64 columns takes 256 x 2048 x 8 bytes = 4 MiB. Joining two neighbours would
    // span 384 columns, or 24 MiB, over the budget of 20, so the four stay separate.
    for (const int x0 : {0, 320, 640, 960}) {
        ensure(x0, x0 + 64, &t);
        ASSERT_NE(t, nullptr) << x0;
        EXPECT_EQ(t->x0, x0);
    }
    ASSERT_EQ(s_hiw_n, 4);
    EXPECT_EQ(ensure(64, 128, &t), "quillfern: GL high-resolution window [64,128) at 4x does not fit beside 4 tiles (GPU "
                                   "limit 2048, 20 MiB budget); that display presents at 1x\n");
    EXPECT_EQ(t, nullptr);
    // A second refusal is silent but still gives null, so callers have to test the pointer and not
    // wait for a message.
    EXPECT_EQ(ensure(384, 448, &t), "");
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(s_hiw_n, 4);
}

TEST_F(GlHiw, AFillWhereTwoTilesMeetClearsEachTilesShare)
{
    start(4, nullptr, nullptr);
    testing::internal::CaptureStdout();
    ASSERT_NE(hiw_alloc_tile(0, 64, 0), nullptr);
    ASSERT_NE(hiw_alloc_tile(64, 128, 0), nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(s_hiw_n, 2);
    paint(s_hiw_t[0].framebuffer, 0, 0, 256, 2048, kGreen);
    paint(s_hiw_t[1].framebuffer, 0, 0, 256, 2048, kGreen);

    // Columns 60 to 69 and rows 10 to 14 are cleared. The left tile gets columns 60 to 63, texels
    // 240 to 255; the right one gets 64 to 69, its own texels 0 to 23. The rows become 40 to 59 in
    // both.
    hiw_clear_rect(60, 10, 10, 5, 1.0f, 0.0f, 0.0f);
    const GLuint left = s_hiw_t[0].framebuffer;
    const GLuint right = s_hiw_t[1].framebuffer;
    EXPECT_EQ(rgb_at(left, 239, 40), kGreen);
    EXPECT_EQ(rgb_at(left, 240, 40), kRed);
    EXPECT_EQ(rgb_at(left, 255, 59), kRed);
    EXPECT_EQ(rgb_at(left, 255, 60), kGreen);
    EXPECT_EQ(rgb_at(left, 255, 39), kGreen);
    EXPECT_EQ(rgb_at(right, 0, 40), kRed);
    EXPECT_EQ(rgb_at(right, 23, 59), kRed);
    EXPECT_EQ(rgb_at(right, 24, 40), kGreen);
    // paint left alpha at 1, so 0 here shows that the fill wrote alpha too and cleared the mask
    // bit.
    EXPECT_EQ(gl_test::read_rgba(left, 240, 40, 1, 1)[0] >> 24, 0u);
}

TEST_F(GlHiw, AVramFillReachesTheTilesAndWrapsOntoThemAtTheLeftEdge)
{
    start(4, nullptr, nullptr);
    testing::internal::CaptureStdout();
    ASSERT_NE(hiw_alloc_tile(0, 128, 0), nullptr);
    testing::internal::GetCapturedStdout();
    const GLuint tile = s_hiw_t[0].framebuffer;
    paint(tile, 0, 0, 512, 2048, kGreen);

    // Columns 60 to 69 become texels 240 to 279. The colour is compared with a lower bound, not an
    // exact value, because 5 bits can be widened to 8 in more than one way.
    gpu_fill(60, 10, 10, 5, 0x001F);
    EXPECT_EQ(rgb_at(tile, 239, 40) & 0xFFu, 0u);
    EXPECT_GE(rgb_at(tile, 240, 40) & 0xFFu, 0xF0u);
    EXPECT_EQ(rgb_at(tile, 240, 40) >> 8, 0u);
    EXPECT_GE(rgb_at(tile, 279, 59) & 0xFFu, 0xF0u);
    EXPECT_EQ(rgb_at(tile, 280, 40), kGreen);

    // Columns 1020 .. 1027 wrap to 0 .. 3: only those reach a tile over 0 .. 128.
    gpu_fill(1020, 100, 8, 1, 0x7C00);
    // Texel 15 belongs to native column 3, the last one wrapped, so the tile and the 1x surface
    // must agree on its blue.
    EXPECT_EQ(rgb_at(tile, 15, 400) >> 16, rgb_at(s_hr_fbo, 3, 100) >> 16);
    EXPECT_GE(rgb_at(tile, 15, 400) >> 16, 0xF0u);
    EXPECT_EQ(rgb_at(tile, 16, 400), kGreen);
}

TEST(GlHiwCapture, TheWindowFittedToTheAspectReplacesTheSizeOnlyWithFewerPixels)
{
    struct Case {
        int win_w, win_h, num, den, w, h, want_w, want_h;
    };
    const Case cases[] = {
        {1920, 1080, 4, 3, 5120, 3840, 1440, 1080}, // too low: width from the height
        {800, 900, 4, 3, 5120, 3840, 800, 600},     // too narrow: height from the width
        {1920, 1080, 16, 9, 5120, 3840, 1920, 1080},
        {1920, 1080, 4, 3, 640, 480, 640, 480},     // more pixels than asked: kept
        {1440, 1080, 4, 3, 1440, 1080, 1440, 1080}, // as many: kept
        {1, 1, 4, 3, 640, 480, 640, 480},           // a side fitted to 0: kept
        {0, 1080, 4, 3, 640, 480, 640, 480},
    };
    for (const Case &c : cases) {
        // The size is both input and output, so the function works on copies and the row keeps its
        // values for the comparison.
        int w = c.w, h = c.h;
        hiw_fit_capture_size(c.win_w, c.win_h, c.num, c.den, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.win_w << "x" << c.win_h;
        EXPECT_EQ(h, c.want_h) << c.win_w << "x" << c.win_h;
    }
}

TEST_F(GlHiw, ACaptureIsTheWindowFittedTo43WhenThatIsSmaller)
{
    start(4, nullptr, nullptr);
    int win_w = 0, win_h = 0;
    SDL_GetWindowSizeInPixels(s_win, &win_w, &win_h);
    ASSERT_GT(win_w, 0);
    // The expected size starts from the same request and goes through the fitting function checked
    // above, because the real size of the test window is not fixed.
    int want_w = 4096, want_h = 2048;
    hiw_fit_capture_size(win_w, win_h, 4, 3, &want_w, &want_h);
    // Makes sure the fit really shrinks the picture; otherwise the comparison below would pass
    // without any fitting.
    ASSERT_LT(want_w * want_h, 4096 * 2048);
    int w = 0, h = 0;
    hiw_capture_size(4096, 2048, 1, &w, &h);
    EXPECT_EQ(w, want_w);
    EXPECT_EQ(h, want_h);
    // With the window off the same request must come back unfitted.
    s_hiw = 0;
    hiw_capture_size(4096, 2048, 1, &w, &h);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 2048);
}

TEST_F(GlHiw, TheHiResSurfaceAllocatorClearsStencilAndGivesNothingOnFailure)
{
    start(2, nullptr, nullptr);
    GLuint tex = 0, rb = 0, fbo = 0;
    ASSERT_EQ(hr_alloc_surface(2, &tex, &rb, &fbo), 1);
    EXPECT_NE(tex, 0u);
    EXPECT_NE(rb, 0u);
    EXPECT_NE(fbo, 0u);
    // A row of 2048 texels is the whole width at 2x. A new stencil buffer has undefined content,
    // so a zero here has to come from a clear.
    for (const u8 v : gl_test::read_stencil(fbo, 0, 0, 2048, 1)) ASSERT_EQ(v, 0u);
    // On success the three objects belong to the caller, who deletes them.
    g_gl.DeleteFramebuffers(1, &fbo);
    g_gl.DeleteTextures(1, &tex);
    g_gl.DeleteRenderbuffers(1, &rb);

    // The names start at 7 so that the zeros below must have been written by the failing call.
    // Scale 4096 asks for a surface 4,194,304 texels wide.
    tex = rb = fbo = 7;
    EXPECT_EQ(hr_alloc_surface(4096, &tex, &rb, &fbo), 0);
    EXPECT_EQ(tex, 0u);
    EXPECT_EQ(rb, 0u);
    EXPECT_EQ(fbo, 0u);
}

// ---- The wide queue ----

TEST_F(GlHiw, AnEntryKeepsTheDrawAreaItWasQueuedWithAndReachesOnlyTheTilesThatAreaTouches)
{
    start(2, nullptr, nullptr);
    two_tiles();
    paint(s_hiw_t[0].framebuffer, 0, 0, 128, 1024, kGreen);
    paint(s_hiw_t[1].framebuffer, 0, 0, 128, 1024, kGreen);
    // The right edge is inclusive: 63 is the last column of the left tile, so the 128 columns of
    // the rectangle below are cut in half.
    GL_BACKEND.set_draw_area(0, 0, 63, 511);
    GL_BACKEND.draw_flat_rect(0, 10, 128, 4, 0x001F);
    // The batch goes to the queue here, under the old area; the queue is drained later under
    // another.
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    EXPECT_EQ(s_hq_n, 1);
    EXPECT_EQ(s_hq[0].area[2], 63);
    const u64 drains = s_hq_flushes;
    hiw_flush_queue();
    EXPECT_EQ(s_hq_flushes, drains + 1);
    EXPECT_EQ(s_hq_n, 0);
    EXPECT_EQ(s_hq_vn, 0u);
    const GLuint left = s_hiw_t[0].framebuffer;
    const GLuint right = s_hiw_t[1].framebuffer;
    EXPECT_EQ(rgb_at(left, 0, 20), 0x0000F8u) << "tile-local x 0 at 2x";
    EXPECT_EQ(rgb_at(left, 127, 27), 0x0000F8u);
    EXPECT_EQ(rgb_at(left, 127, 28), kGreen);
    // The area in force at the drain covers this tile, so any change here would mean the entry was
    // drawn with the current area instead of its own.
    for (const int x : {0, 1, 64, 127}) EXPECT_EQ(rgb_at(right, x, 20), kGreen) << x;

    // Without the area limit the next tile takes its share, tile-local.
    GL_BACKEND.draw_flat_rect(0, 30, 128, 4, 0x03E0);
    flush_pending_batches();
    hiw_flush_queue();
    EXPECT_EQ(rgb_at(right, 0, 60), 0x00F800u);
    EXPECT_EQ(rgb_at(right, 127, 67), 0x00F800u);
}

TEST_F(GlHiw, ABatchOutsideEveryTileIsNotQueued)
{
    start(2, nullptr, nullptr);
    two_tiles();
    // The decision rests on the draw area and not on the vertices. 200 to 400 misses both tiles,
    // while 100 to 400 overlaps the right one and so queues a rectangle that will touch neither.
    GL_BACKEND.set_draw_area(200, 0, 400, 511);
    GL_BACKEND.draw_flat_rect(200, 10, 8, 4, 0x001F);
    flush_pending_batches();
    EXPECT_EQ(s_hq_n, 0);
    GL_BACKEND.set_draw_area(100, 0, 400, 511);
    GL_BACKEND.draw_flat_rect(200, 10, 8, 4, 0x001F);
    flush_pending_batches();
    EXPECT_EQ(s_hq_n, 1) << "the area reaches the tile [64, 128), though the rectangle does not";
}

TEST_F(GlHiw, AnUntexturedEntryTestsTheMaskBitAsItsOwnCheckFlagSays)
{
    start(2, nullptr, nullptr);
    two_tiles();
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    // A word with the mask bit at (5, 10), uploaded: the tile takes it with stencil bit 0 set.
    const u16 masked = 0x8000 | 0x7C00;
    GL_BACKEND.vram_transfer_in(5, 10, 1, 1, &masked);
    gl_renderer_flush_cpu_uploads();
    const GLuint left = s_hiw_t[0].framebuffer;
    // Native pixel (5, 10) is texel (10, 20) at 2x. Both the colour and the stencil bit must be
    // there first, or the mask test below would prove nothing.
    ASSERT_EQ(rgb_at(left, 10, 20), 0xF80000u);
    ASSERT_EQ(gl_test::read_stencil(left, 10, 20, 1, 1)[0] & 1u, 1u);

    GL_BACKEND.set_mask_bits(0, 1);
    GL_BACKEND.draw_flat_rect(0, 8, 16, 4, 0x001F);
    GL_BACKEND.set_mask_bits(0, 0); // queued under the check; drained after it is off
    ASSERT_EQ(s_hq_n, 1);
    EXPECT_EQ(s_hq[0].mask_check, 1);
    hiw_flush_queue();
    EXPECT_EQ(rgb_at(left, 10, 20), 0xF80000u) << "the masked pixel keeps its colour";
    // Texel 12 is native column 6, inside the rectangle but unmasked, so the draw itself did
    // happen.
    EXPECT_EQ(rgb_at(left, 12, 20), 0x0000F8u);
}

TEST_F(GlHiw, TheQueueGrowsFrom256EntriesAnd65536UnitsByDoublingAndDrainsWhenItCannot)
{
    start(2, nullptr, nullptr);
    two_tiles();
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    const std::vector<float> one = triangles(1);
    // A triangle is 3 vertices of 6 floats, 18 units, so 256 of them fill the entries but use just
    // 4,608 of the 65,536 units. The two arrays grow independently.
    for (int i = 0; i < 256; ++i) ASSERT_NE(hiw_enqueue(GL_HQ_UNTEXTURED, one.data(), 3, 6), nullptr);
    EXPECT_EQ(s_hq_cap, 256);
    EXPECT_EQ(s_hq_vcap, 65536u);
    ASSERT_NE(hiw_enqueue(GL_HQ_UNTEXTURED, one.data(), 3, 6), nullptr);
    EXPECT_EQ(s_hq_cap, 512);
    EXPECT_EQ(s_hq_cmds, 257u);
    // 257 x 18 units are used; 2 x 65536 more need 4 x 65536.
    const std::vector<float> many = triangles(2 * 65536 / 18 + 1);
    ASSERT_NE(hiw_enqueue(GL_HQ_UNTEXTURED, many.data(), static_cast<int>(many.size() / 6), 6), nullptr);
    EXPECT_EQ(s_hq_vcap, 4u * 65536u);
    hiw_flush_queue();
    EXPECT_EQ(s_hq_n, 0);
    EXPECT_EQ(s_hq_cap, 512) << "the memory stays for the next frames";

    // Full again, and the next entry cannot grow the array: it is dropped and the queue drained.
    for (int i = 0; i < 512; ++i) ASSERT_NE(hiw_enqueue(GL_HQ_UNTEXTURED, one.data(), 3, 6), nullptr);
    gl_test_fail_queue_growth(1);
    // hiw_enqueue merely reports the failure with null and leaves the 512 entries in place.
    // Draining is the work of hiw_enqueue_geo, called below.
    EXPECT_EQ(hiw_enqueue(GL_HQ_UNTEXTURED, one.data(), 3, 6), nullptr);
    EXPECT_EQ(s_hq_n, 512);
    const u64 drains = s_hq_flushes;
    hiw_enqueue_geo(one.data(), 3, -1, 0, 0, 0);
    EXPECT_EQ(s_hq_n, 0);
    EXPECT_EQ(s_hq_flushes, drains + 1);
}

TEST_F(GlHiw, WithoutAWindowTheWidePassOfATriangleBatchIsQueuedUntilTheNextDrain)
{
    ASSERT_TRUE(gl_test::start_drawing(cpu_.data(), 1024, 512, 2));
    ASSERT_EQ(s_hiw, 0);
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.wide_configure(400, 40);
    GL_BACKEND.wide_set_target(0);
    // No backdrop slack: the rectangle reaching into the left margin is a foreground piece, drawn
    // where it is rather than stretched with the backdrop.
    g_ws_bd_phase_thresh = 0;
    // Columns -10 to 9 shift by the margin of 40 to columns 30 to 49 of the wide surface. The
    // texel checked is column 35, native column -5, which exists nowhere but in the margin.
    GL_BACKEND.draw_flat_rect(-10, 10, 20, 4, 0x001F);
    flush_pending_batches();
    ASSERT_EQ(s_hq_n, 1);
    EXPECT_EQ(s_hq[0].target, g_gl_wide_cur);
    EXPECT_EQ(s_hq[0].xoff, 40);
    EXPECT_EQ(s_hq[0].scissor[2], 400);
    const GLuint wide = s_wide_fbo[wide_slot_of_base(0)];
    EXPECT_EQ(rgb_at(wide, 2 * 35, 2 * 11), 0u) << "not drawn yet";
    hiw_flush_queue();
    EXPECT_EQ(rgb_at(wide, 2 * 35, 2 * 11), 0x0000F8u) << "drawn in the left margin at the drain";
    EXPECT_EQ(s_hq_n, 0);
}

// ---- The window's users ----

TEST_F(GlHiw, AVramPresentShowsTheTileThatHoldsTheDisplayedColumns)
{
    start(4, nullptr, nullptr);
    testing::internal::CaptureStdout();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_test::count_of(out, "quillfern: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)"),
              1);
    EXPECT_EQ(s_hiw_n, 1);
    EXPECT_EQ(s_hiw_last_x0, 0);
    EXPECT_EQ(s_hiw_last_x1, 320);
    testing::internal::CaptureStdout();
    // Columns 330 to 586 widen to 320 to 640, which touches the first tile and merges with it. The
    // last displayed range keeps the exact columns asked for, not the widened ones.
    gl_renderer_present_vram(330, 0, 256, 240, 0, 1);
    EXPECT_EQ(gl_test::count_of(testing::internal::GetCapturedStdout(), "x=[0,640) at 4x"), 1) << "merged";
    EXPECT_EQ(s_hiw_last_x0, 330);
    EXPECT_EQ(s_hiw_last_x1, 586);
}

TEST_F(GlHiw, TheDisplayReadOutTakesTheTileThatHoldsTheColumns)
{
    start(2, nullptr, nullptr);
    two_tiles();
    paint(s_hiw_t[1].framebuffer, 4, 6, 1, 1, kRed);
    std::vector<u32> px(8 * 8);
    // Native (66, 3) lies in the right tile at ((66 - 64) x 2, 3 x 2) = (4, 6), so the painted
    // texel must come out first. The 4 x 4 native pixels give 8 x 8 = 64 output pixels, the value
    // returned.
    EXPECT_EQ(gl_read_display_argb(66, 3, 4, 4, px.data(), 8 * 4, 64, nullptr, nullptr), 64);
    EXPECT_EQ(px[0] & 0xFFFFFFu, 0xFF0000u) << "tile texel (4, 6) in BGRA";
    // Columns 60 to 67 cross the seam at 64. The read-out needs one tile that holds the whole
    // range and returns 0 otherwise.
    EXPECT_EQ(gl_read_display_argb(60, 3, 8, 4, px.data(), 16 * 4, 128, nullptr, nullptr), 0) << "no tile holds it";
}

TEST_F(GlHiw, AStaleMaskStencilIsRebuiltOnTheTilesItTouches)
{
    start(2, nullptr, nullptr);
    two_tiles();
    const GLuint right = s_hiw_t[1].framebuffer;
    paint(right, 0, 0, 128, 1024, kGreen); // alpha 1 everywhere, stencil still 0
    ASSERT_EQ(gl_test::read_stencil(right, 10, 10, 1, 1)[0], 0u);
    // The stale rectangle is inclusive, so columns 64 to 70 are the right tile's texels 0 to 13
    // and rows 0 to 20 are texels 0 to 41. The rebuild sets stencil bit 0 where alpha carries the
    // mask, and nothing outside the rectangle may change.
    gl_rect_grow(&s_stencil_stale, 60, 0, 70, 20);
    s_stencil_valid = 0;
    rebuild_mask_stencils();
    const std::vector<u8> row = gl_test::read_stencil(right, 0, 10, 16, 1);
    for (int x = 0; x < 14; ++x) EXPECT_EQ(row[x] & 1u, 1u) << x;
    EXPECT_EQ(row[14] & 1u, 0u) << "column 71 lies outside the stale rectangle";
    EXPECT_EQ(gl_test::read_stencil(right, 0, 42, 1, 1)[0] & 1u, 0u) << "row 21 too";
}

TEST_F(GlHiw, AHeldFrameOfTheWindowIsCapturedNoLargerThanTheWindowShows)
{
    start(4, nullptr, nullptr);
    testing::internal::CaptureStdout();
    GlHiwTile *t = hiw_ensure(0, 320);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(t, nullptr);
    int want_w = 0, want_h = 0;
    hiw_capture_size(1280, 960, 1, &want_w, &want_h);
    ASSERT_LT(want_w * want_h, 1280 * 960) << "the test window is smaller than the 4x picture";
    // 320 x 240 native pixels of a 4x tile are 1280 x 960 texels, but the held image takes the
    // smaller fitted size worked out above.
    hold_capture_native_fbo(t->framebuffer, 0, 0, 320, 240, 1, 0);
    EXPECT_EQ(s_hold_kind, GL_HOLD_NATIVE);
    EXPECT_EQ(s_hold_image.w, want_w);
    EXPECT_EQ(s_hold_image.h, want_h);
}

TEST_F(GlHiw, AVramCopyReachesTheTilesKeepingDetailFromATileSource)
{
    start(2, nullptr, nullptr);
    two_tiles();
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    const GLuint left = s_hiw_t[0].framebuffer;
    const GLuint right = s_hiw_t[1].framebuffer;
    paint(left, 0, 0, 128, 1024, kGreen);
    paint(right, 0, 0, 128, 1024, kGreen);
    paint(left, 21, 41, 1, 1, kRed); // one 2x texel of native pixel (10, 20)
    // From a tile: the single texel moves with the copy, across the seam.
    GL_BACKEND.copy_rect(8, 18, 60, 30, 8, 8);
    EXPECT_EQ(rgb_at(left, 2 * 62 + 1, 2 * 32 + 1), kRed);
    EXPECT_EQ(rgb_at(left, 2 * 62, 2 * 32), kGreen);
    EXPECT_EQ(rgb_at(right, 2 * 2, 2 * 32), kGreen) << "the right tile took its share";

    // From columns no tile holds: the 1x surface's pixels, stretched.
    paint(s_hr_fbo, 300, 5, 1, 1, kRed);
    // Pixel (300, 5) lands on native (66, 101), the right tile's column 2, and fills all four of
    // its texels. Column 65 receives the black beside it, and column 68 lies past the four copied.
    GL_BACKEND.copy_rect(298, 4, 64, 100, 4, 4);
    for (const int dx : {0, 1})
        for (const int dy : {0, 1}) EXPECT_EQ(rgb_at(right, 2 * 2 + dx, 2 * 101 + dy), kRed);
    EXPECT_EQ(rgb_at(right, 2 * 1, 2 * 101), 0u) << "the source's own black beside it";
    EXPECT_EQ(rgb_at(right, 2 * 4, 2 * 101), kGreen) << "beyond the copy";
}

TEST_F(GlHiw, TheFastWideModeMirrorsTheCanvasFromTheTileThatHoldsIt)
{
    start(2, nullptr, nullptr);
    GL_BACKEND.wide_configure(400, 40);
    GL_BACKEND.wide_set_target(0);
    gl_renderer_set_wide_fast(1);
    testing::internal::CaptureStdout();
    GlHiwTile *t = hiw_ensure(0, 320);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(t, nullptr);
    paint(t->framebuffer, 11, 13, 1, 1, kRed); // a 2x texel the 1x surface cannot hold
    // The canvas starts 40 native columns into the wide surface, 80 texels at 2x, so tile texel 11
    // must appear at 91. Its neighbours staying another colour shows that the copy came from the
    // tile and not from the 1x surface.
    wide_blit_center(g_gl_wide_cur, 0);
    const GLuint wide = s_wide_fbo[wide_slot_of_base(0)];
    EXPECT_EQ(rgb_at(wide, 2 * 40 + 11, 13), kRed);
    EXPECT_NE(rgb_at(wide, 2 * 40 + 10, 13), kRed);
    EXPECT_NE(rgb_at(wide, 2 * 40 + 11, 12), kRed);
    // The mode and the wide set-up are renderer state, so both are switched off again for whatever
    // test runs next.
    gl_renderer_set_wide_fast(0);
    GL_BACKEND.wide_configure(0, 0);
}

} // namespace
