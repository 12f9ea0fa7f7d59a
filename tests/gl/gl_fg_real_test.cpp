// The kept real frame shown by frame generation on Mesa's llvmpipe under Xvfb: the picture kept at
// the real present goes 1:1 to the window (black around it when the window's size changed since),
// in one timed swap without a second overlay pass. The link wraps the window swap, which reads the
// window just before it.
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_present.h"
#include "gl/gl_presentation.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"
#include "host/sdl_facade_gl.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"

namespace {

struct Swapped {
    int swaps = 0;
    int w = 0, h = 0;
    std::vector<u32> window; // rows bottom first, as GL reads them
};
Swapped s_swapped;

} // namespace

extern "C" {
void __wrap_psx_sdl_gl_swap_window(SDL_Window *)
{
    ++s_swapped.swaps;
    present_window_size(&s_swapped.w, &s_swapped.h);
    s_swapped.window = gl_test::read_rgba(0, 0, 0, s_swapped.w, s_swapped.h);
}
}

namespace {

constexpr u32 kOpaqueBlack = 0xFF000000u, kOpaqueBlue = 0xFFFF0000u; // as RGBA bytes read

class GlFgReal : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (IsSkipped()) return;
        s_swapped = Swapped{};
        vram_.assign(1024 * 512, 0);
    }
    void TearDown() override
    {
        s_fg_capture_real = 0;
        s_fg_real_kept = 0;
        GlTest::TearDown();
    }
    void start(int w, int h)
    {
        SDL_SetWindowSize(gl_test::window(), w, h);
        ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
        int pw = 0, ph = 0;
        present_window_size(&pw, &ph);
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
    }
    // A real present of a picture with a blue block in it, kept instead of swapped.
    void keep_real_picture()
    {
        GL_BACKEND.fill_rect(0, 0, 64, 48, 0x7C00);
        GL_BACKEND.fill_rect(8, 8, 16, 8, 0x001F);
        s_fg_capture_real = 1;
        gl_renderer_present_vram(0, 0, 64, 48, 0, 0);
        s_fg_capture_real = 0;
        ASSERT_EQ(s_fg_real_kept, 1);
        ASSERT_EQ(s_swapped.swaps, 0);
    }
    // The window painted over, so that only the kept picture can put it back.
    static void paint_window(float r, float g, float b)
    {
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.ClearColor(r, g, b, 1.0f);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    std::vector<u16> vram_;
};

TEST_F(GlFgReal, TheKeptPictureIsShownOneToOneInOneSwapAndCounted)
{
    start(64, 48);
    keep_real_picture();
    const std::vector<u32> kept = gl_test::read_rgba(s_fg_real_fbo, 0, 0, 64, 48);
    paint_window(0.0f, 1.0f, 0.0f);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(0, 0, 4, 4);
    const u64 swaps = s_swaps_total;
    const u64 real = s_fg.real_presented.load();
    fg_present_real();
    EXPECT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(s_swaps_total, swaps + 1);
    EXPECT_EQ(s_fg.real_presented.load(), real + 1);
    EXPECT_EQ(s_fg_real_kept, 0);
    EXPECT_EQ(s_swapped.window, kept);
}

TEST_F(GlFgReal, AWindowOfAnotherSizeIsBlackAroundTheKeptPicture)
{
    start(64, 48);
    // A picture kept while the window was 48 x 32.
    GLuint tex = 0, fbo = 0;
    g_gl.GenTextures(1, &tex);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 48, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.GenFramebuffers(1, &fbo);
    gl_bind_fb(GL_FRAMEBUFFER, fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    s_fg_real_tex = tex, s_fg_real_fbo = fbo, s_fg_real_w = 48, s_fg_real_h = 32;
    s_fg_real_kept = 1;
    paint_window(0.0f, 1.0f, 0.0f);
    fg_present_real();
    ASSERT_EQ(s_swapped.window.size(), 64u * 48u);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const u32 got = s_swapped.window[static_cast<size_t>(y) * 64 + x];
            ASSERT_EQ(got, x < 48 && y < 32 ? kOpaqueBlue : kOpaqueBlack) << x << "," << y;
        }
    g_gl.DeleteFramebuffers(1, &fbo);
    g_gl.DeleteTextures(1, &tex);
    s_fg_real_tex = s_fg_real_fbo = 0;
    s_fg_real_w = s_fg_real_h = 0;
}

} // namespace
