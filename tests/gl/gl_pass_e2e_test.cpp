// A render pass end to end on Mesa's llvmpipe under Xvfb: a booted machine whose GPU draws with the
// OpenGL backend runs a guest draw function through the mod interface; its GP0 triangle inside the
// pass rectangle and fill outside it reach the GL side, the picture becomes one more image of the
// open generation, and all three VRAM copies read back as before. A stereo pair drawn by guest eye
// functions is published and shown side by side by the VRAM present.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_interp.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_pass_txn.h"
#include "gl/gl_present.h"
#include "gl/gl_presentation.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "passes/present_passes.h"
#include "passes/render_pass.h"
#include "tests/gl/gl_test_window.h"
#include "tests/passes/render_pass_machine.h"

namespace {

constexpr u32 kGp0 = 0x1F801810u;
constexpr int kW = 1024;
constexpr int kH = 512;

struct GuestLog {
    int calls = 0;
};

// GP0: draw area and offset over all of VRAM, a flat triangle inside the pass rectangle and a fill
// outside it.
int draw_pass(CPUState *, void *user, u32)
{
    ++static_cast<GuestLog *>(user)->calls;
    psx_write_word(kGp0, 0xE3000000u);
    psx_write_word(kGp0, 0xE4000000u | (511u << 10) | 1023u);
    psx_write_word(kGp0, 0xE5000000u);
    psx_write_word(kGp0, 0x200000FFu); // red triangle
    psx_write_word(kGp0, (110u << 16) | 110u);
    psx_write_word(kGp0, (120u << 16) | 280u);
    psx_write_word(kGp0, (240u << 16) | 150u);
    psx_write_word(kGp0, 0x0200FF00u); // green fill
    psx_write_word(kGp0, (400u << 16) | 512u);
    psx_write_word(kGp0, (32u << 16) | 48u);
    return 1;
}

// GP0: each eye fills the pass rectangle with its own colour (left red, right blue).
int draw_eye(CPUState *, void *, u32 eye)
{
    psx_write_word(kGp0, 0xE3000000u);
    psx_write_word(kGp0, 0xE4000000u | (511u << 10) | 1023u);
    psx_write_word(kGp0, 0xE5000000u);
    psx_write_word(kGp0, eye ? 0x02FF0000u : 0x020000FFu);
    psx_write_word(kGp0, (100u << 16) | 96u);
    psx_write_word(kGp0, (48u << 16) | 64u);
    return 1;
}

GLuint s_window_fbo = 0;
void redirect(GLenum target, GLuint framebuffer) { g_gl.BindFramebufferRaw(target, framebuffer ? framebuffer : s_window_fbo); }

// A pixel of a texture, through a framebuffer made for the read.
u32 texel(GLuint texture, int x, int y)
{
    GLuint fbo = 0;
    g_gl.GenFramebuffers(1, &fbo);
    gl_bind_fb(GL_FRAMEBUFFER, fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    const u32 pixel = gl_test::read_rgba(fbo, x, y, 1, 1)[0];
    g_gl.DeleteFramebuffers(1, &fbo);
    return pixel;
}

class GlPassEndToEnd : public GlTest {
protected:
    void TearDown() override
    {
        if (s_pass_active) transaction_restore_ex(0);
        gl_set_fb_bind(nullptr);
        if (s_ctx && s_window_fbo) g_gl.DeleteFramebuffers(1, &s_window_fbo);
        s_window_fbo = 0;
        gl_renderer_stereo_reset();
        // A present leaves its crop, which sizes the next generation's capture.
        s_present_crop_dx = s_present_crop_dy = s_present_crop_w = s_present_crop_h = 0;
        s_interp_on = s_interp_suspended = s_interp_source = s_interp_valid = 0;
        s_interp_source_hz = 0.0;
        s_interp_source_path = -1;
        s_interp_w = s_interp_h = 0;
        for (GlPassGeneration &g : s_pgen) g = GlPassGeneration{};
        s_pgen_current = s_pgen_write = -1;
        gr_set_backend(GR_SOFTWARE);
        GlTest::TearDown();
        s_pass_verify = 0;
        s_vram = nullptr;
        unsetenv("PSX_RENDER_PASS_VERIFY");
    }
};

TEST_F(GlPassEndToEnd, AGuestPassAddsOneImageAndLeavesVramAsItWas)
{
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    s_pass_verify = -1;
    s_req_scale = 2;
    ASSERT_EQ(gl_test::init().result, 1);
    gr_set_backend(GR_OPENGL);
    CPUState cpu;
    render_pass_test_boot(cpu);
    u16 *vram = gpu_get_vram();
    for (int i = 0; i < kW * kH; ++i) vram[i] = static_cast<u16>((i * 2654435761u) >> 17);
    up_add(0, 0, kW - 1, kH - 1);
    flush_cpu_upload();
    const int s = s_hr_scale;
    const std::vector<u32> colour = gl_test::read_rgba(s_hr_fbo, 0, 0, kW * s, kH * s);
    const std::vector<u16> raw = gl_test::read_raw(0, 0, kW, kH);
    const std::vector<u16> cpu_copy(vram, vram + kW * kH);

    s_interp_on = 1;
    s_interp_source = 1;
    s_interp_source_hz = 60.0;
    s_interp_valid = 1;
    s_interp_source_path = 0;
    s_interp_w = 200 * s;
    s_interp_h = 150 * s;
    const int opened = gl_renderer_pass_begin(100, 100, 200, 150, 1, 1, 0);
    GlPassBeginDiag begin{};
    gl_renderer_pass_begin_diag(&begin);
    ASSERT_EQ(opened, 1) << "the generation opens: " << (begin.reason ? begin.reason : "");
    gl_renderer_pass_end(0, 0);
    const GlPassGeneration &g = s_pgen[s_pgen_write];
    ASSERT_EQ(g.count, 1u);

    GuestLog log;
    const RenderPassRequest request = {sizeof(RenderPassRequest), 0x8000, 100, 100, 200, 150};
    const u64 journaled = gl_renderer_pass_journaled();
    EXPECT_EQ(psx_mod_render_pass(&cpu, &request, draw_pass, &log), 1);
    RenderPassStats stats;
    render_pass_get_stats(&stats);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(stats.passes, 1u) << (stats.last_failure.reason ? stats.last_failure.reason : "");
    EXPECT_EQ(g.count, 2u) << "one image added";
    EXPECT_EQ(g.anchors[1], 0x8000u);
    // The image holds the pass rectangle: the triangle's inside (150, 140) is at (50, 40) there.
    EXPECT_EQ(texel(s_pgen_tex[s_pgen_write][1], 50 * s, 40 * s) & 0xFFFFFFu, 0x0000F8u);
    EXPECT_NE(texel(s_pgen_tex[s_pgen_write][0], 50 * s, 40 * s) & 0xFFFFFFu, 0x0000F8u);
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 1) << "the fill outside was journaled";
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    flush_pending_batches();
    EXPECT_TRUE(gl_test::read_rgba(s_hr_fbo, 0, 0, kW * s, kH * s) == colour);
    EXPECT_TRUE(gl_test::read_raw(0, 0, kW, kH) == raw);
    EXPECT_TRUE(std::vector<u16>(vram, vram + kW * kH) == cpu_copy);
}

TEST_F(GlPassEndToEnd, AGuestStereoPairIsPublishedAndShownSideBySide)
{
    s_req_scale = 2;
    SDL_SetWindowSize(gl_test::window(), 800, 300);
    ASSERT_EQ(gl_test::init().result, 1);
    gr_set_backend(GR_OPENGL);
    CPUState cpu;
    render_pass_test_boot(cpu);
    const int s = s_hr_scale;
    GLuint window_tex = 0;
    g_gl.GenTextures(1, &window_tex);
    g_gl.BindTexture(GL_TEXTURE_2D, window_tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 800, 300, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(make_fbo(&s_window_fbo, window_tex, 0), 1);
    gl_set_fb_bind(redirect);

    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    const RenderPassRequest request = {sizeof(RenderPassRequest), 1, 96, 100, 64, 48};
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &request, draw_eye, nullptr), 1);
    GlStereoDiag diag{};
    gl_renderer_stereo_diag(&diag);
    ASSERT_EQ(diag.valid, 1u);
    EXPECT_EQ(diag.width, static_cast<u32>(64 * s));
    EXPECT_EQ(diag.height, static_cast<u32>(48 * s));

    gl_renderer_present_vram(96, 100, 64, 48, 0, 0);
    gl_renderer_stereo_diag(&diag);
    EXPECT_EQ(diag.presents, 1u);
    const std::vector<u32> window = gl_test::read_rgba(s_window_fbo, 0, 0, 800, 300);
    EXPECT_EQ(window[150u * 800u + 200u] & 0xFFFFFFu, 0x0000F8u) << "left eye in the left half";
    EXPECT_EQ(window[150u * 800u + 600u] & 0xFFFFFFu, 0xF80000u) << "right eye in the right half";
    g_gl.DeleteTextures(1, &window_tex);
}

} // namespace
