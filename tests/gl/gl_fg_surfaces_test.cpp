// Frame generation's own surfaces on Mesa's llvmpipe under Xvfb: made at the renderer's internal
// scale (and wide width), made anew only when those change, cleared when new, with the cost model
// told to discard the next two samples; and the colour copy between framebuffers.
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "tests/gl/gl_test_window.h"

namespace {

using gl_test::read_rgba;
using gl_test::read_stencil;

// The colour dirty() paints. Finding it later proves a surface was not cleared, and finding zeros
// proves that it was.
constexpr u32 kOpaqueRed = 0xFF0000FFu; // as RGBA bytes read

class GlFgSurfaces : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base class returns only from its own SetUp, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        vram_.assign(1024 * 512, 0);
        // The cost model is global and outlives a test. Clearing cost_set makes the next surface
        // creation set it up again.
        s_fg.cost = FgCostModel{};
        s_fg.cost_set = 0;
    }
    void TearDown() override
    {
        // The wide width and the surfaces go while the context still exists, before the base class
        // takes it down. s_ctx is null after a skipped set-up or the shutdown test, and then
        // nothing may be called.
        if (s_ctx) GL_BACKEND.wide_configure(0, 0);
        if (s_ctx) gl_fg_drop_surfaces();
        GlTest::TearDown();
    }
    // A framebuffer painted red with stencil 7 everywhere.
    static void dirty(GLuint fbo)
    {
        gl_bind_fb(GL_FRAMEBUFFER, fbo);
        // A clear obeys the scissor and the stencil mask, so both are opened first. Otherwise
        // parts of the surface would keep their old content.
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.ClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        g_gl.ClearStencil(7);
        g_gl.StencilMask(0xFF);
        g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
    }
    static bool all_zero(const std::vector<u32> &pixels)
    {
        for (u32 p : pixels)
            if (p != 0) return false;
        return true;
    }
    std::vector<u16> vram_;
};

TEST_F(GlFgSurfaces, TheHiresSurfaceFollowsTheInternalScaleAndIsMadeOnlyWhenItChanges)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 2));
    ASSERT_EQ(gl_fg_surfaces_ready(0), 1);
    const GlFgSurface first = s_fg_gen_hires;
    ASSERT_NE(first.fbo, 0u);
    ASSERT_NE(first.rb, 0u);
    EXPECT_EQ(first.scale, 2);
    EXPECT_EQ(s_fg_gen_wide.fbo, 0u) << "no widescreen surface unless asked for";
    EXPECT_EQ(s_fg.cost_set, 1) << "the cost model is made when missing";
    EXPECT_EQ(s_fg.cost.cold_left, 2);
    // The far corner of a 2048 x 1024 surface is there and cleared.
    EXPECT_EQ(read_rgba(first.fbo, 2047, 1023, 1, 1), std::vector<u32>{0u});

    // Set to 0 by hand, so that a later 2 can only come from a surface made anew.
    s_fg.cost.cold_left = 0;
    dirty(first.fbo);
    fg_surfaces_ensure(0);
    EXPECT_EQ(s_fg_gen_hires.fbo, first.fbo);
    EXPECT_EQ(s_fg_gen_hires.tex, first.tex);
    EXPECT_EQ(s_fg.cost.cold_left, 0) << "an unchanged surface is not new";
    EXPECT_EQ(read_rgba(first.fbo, 0, 0, 1, 1), std::vector<u32>{kOpaqueRed}) << "nor cleared again";

    // The renderer was started at scale 2. The global is changed for this one call and put back at
    // once, so that the rest of the renderer never works with a scale it was not started with.
    s_hr_scale = 1;
    EXPECT_EQ(gl_fg_surfaces_ready(0), 1);
    s_hr_scale = 2;
    EXPECT_EQ(s_fg_gen_hires.scale, 1);
    EXPECT_EQ(s_fg.cost.cold_left, 2);
    EXPECT_TRUE(all_zero(read_rgba(s_fg_gen_hires.fbo, 0, 0, 4, 4)));
}

TEST_F(GlFgSurfaces, TheWideSurfaceFollowsTheWideWidthAndNeedsOne)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
    ASSERT_EQ(g_gl_wide_w, 0);
    // The result covers what was asked for: with a wide width of 0 the wide surface cannot be made
    // and the answer is 0, even though the other surface now exists.
    EXPECT_EQ(gl_fg_surfaces_ready(1), 0) << "no widescreen: no wide surface can be made";
    EXPECT_NE(s_fg_gen_hires.fbo, 0u) << "the hi-res surface is made all the same";

    GL_BACKEND.wide_configure(432, 56);
    ASSERT_EQ(g_gl_wide_w, 432);
    ASSERT_EQ(gl_fg_surfaces_ready(1), 1);
    const GlFgSurface first = s_fg_gen_wide;
    EXPECT_EQ(first.wide_width, 432);
    EXPECT_EQ(first.scale, 1);
    EXPECT_EQ(read_rgba(first.fbo, 431, 511, 1, 1), std::vector<u32>{0u});
    // Asking again with the same width must return the same framebuffer and leave the count at 0;
    // only the later change from 432 to 480 makes a new one.
    s_fg.cost.cold_left = 0;
    ASSERT_EQ(gl_fg_surfaces_ready(1), 1);
    EXPECT_EQ(s_fg_gen_wide.fbo, first.fbo);
    EXPECT_EQ(s_fg.cost.cold_left, 0);

    GL_BACKEND.wide_configure(480, 80);
    ASSERT_EQ(gl_fg_surfaces_ready(1), 1);
    EXPECT_EQ(s_fg_gen_wide.wide_width, 480);
    EXPECT_EQ(s_fg.cost.cold_left, 2);
    EXPECT_EQ(read_rgba(s_fg_gen_wide.fbo, 479, 0, 1, 1), std::vector<u32>{0u});
}

TEST_F(GlFgSurfaces, WarmingClearsColourAndStencilAndDiscardsTwoSamples)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
    ASSERT_EQ(gl_fg_surfaces_ready(0), 1);
    const GLuint fbo = s_fg_gen_hires.fbo;
    dirty(fbo);
    // With this mask and a 1 x 1 scissor left in force, a clear would turn stencil 7 into 6 and
    // reach a single pixel. Warming therefore has to set both itself.
    g_gl.StencilMask(0x01);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(0, 0, 1, 1);
    s_fg.cost.cold_left = 0;
    fg_surface_warm(fbo);
    EXPECT_TRUE(all_zero(read_rgba(fbo, 0, 0, 64, 64)));
    EXPECT_EQ(read_rgba(fbo, 1000, 500, 1, 1), std::vector<u32>{0u});
    EXPECT_EQ(read_stencil(fbo, 0, 0, 64, 1), std::vector<u8>(64, 0)) << "every stencil bit";
    EXPECT_EQ(s_fg.cost.cold_left, 2);
}

TEST_F(GlFgSurfaces, TheCopyMovesOnlyItsRectangleWhateverTheScissor)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 2));
    ASSERT_EQ(gl_fg_surfaces_ready(0), 1);
    // At scale 2 the 16 x 8 fill at (16, 8) covers 32 x 16 pixels at (32, 16). The batch must be
    // flushed before reading, and the assertion below makes sure there is something to copy.
    GL_BACKEND.fill_rect(16, 8, 16, 8, 0x001F);
    flush_pending_batches();
    const std::vector<u32> source = read_rgba(s_hr_fbo, 32, 16, 32, 16);
    ASSERT_FALSE(all_zero(source));
    // A framebuffer blit is cut by the scissor, so this 1 x 1 box would stop the copy unless it
    // turns the test off.
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(0, 0, 1, 1);
    fg_blit2(s_hr_fbo, s_fg_gen_hires.fbo, 32, 16, 100, 50, 32, 16);
    EXPECT_EQ(read_rgba(s_fg_gen_hires.fbo, 100, 50, 32, 16), source);
    EXPECT_TRUE(all_zero(read_rgba(s_fg_gen_hires.fbo, 32, 16, 32, 16))) << "nothing at the source's place";
    EXPECT_TRUE(all_zero(read_rgba(s_fg_gen_hires.fbo, 132, 50, 4, 16))) << "nothing beyond the width";
    EXPECT_TRUE(all_zero(read_rgba(s_fg_gen_hires.fbo, 100, 66, 32, 4))) << "nothing beyond the height";
}

TEST_F(GlFgSurfaces, DroppingForgetsBothAndTheNextEnsureMakesThemAgain)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
    GL_BACKEND.wide_configure(432, 56);
    ASSERT_EQ(gl_fg_surfaces_ready(1), 1);
    gl_fg_drop_surfaces();
    EXPECT_EQ(s_fg_gen_hires.fbo, 0u);
    EXPECT_EQ(s_fg_gen_wide.fbo, 0u);
    // The scale is forgotten along with the names, so the next ensure cannot take the old surface
    // for an unchanged one.
    EXPECT_EQ(s_fg_gen_hires.scale, 0);
    ASSERT_EQ(gl_fg_surfaces_ready(1), 1);
    EXPECT_NE(s_fg_gen_hires.fbo, 0u);
    EXPECT_NE(s_fg_gen_wide.fbo, 0u);
}

TEST_F(GlFgSurfaces, ReleasingTheContextForgetsTheSurfaces)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
    ASSERT_EQ(gl_fg_surfaces_ready(0), 1);
    gl_renderer_shutdown();
    EXPECT_EQ(s_fg_gen_hires.fbo, 0u) << "names of a gone context must not be reused";
}

} // namespace
