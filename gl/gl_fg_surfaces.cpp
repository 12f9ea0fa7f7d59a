// Frame generation's own hi-res and widescreen surfaces: a generated frame is redrawn into these so
// that the real emulation's surfaces are never touched. They follow the renderer's internal scale
// and wide width, are made anew (old ones deleted first) only when those change, and start cleared.
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_wide.h"

// Two records hold the GL names and the sizes they were made for; a non-zero fbo with matching
// sizes counts as ready. gl_fg_surfaces_ready compares them with the current scale and, on a
// mismatch, drops, allocates and warms the surface in one go. gl_fg_drop_surfaces empties both
// records, so the next request builds them again.
GlFgSurface s_fg_gen_hires = {0, 0, 0, 0, 0}, s_fg_gen_wide = {0, 0, 0, 0, 0};

namespace {

constexpr s32 kVramWidth = 1024, kVramRows = 512;
constexpr int kColdSamplesAfterNewSurface = 2;

void drop(GlFgSurface &s)
{
    // Each name is tested by itself, so a partly filled record is released too, and the reset
    // makes a second drop do nothing.
    if (s.fbo) g_gl.DeleteFramebuffers(1, &s.fbo);
    if (s.tex) g_gl.DeleteTextures(1, &s.tex);
    if (s.rb) g_gl.DeleteRenderbuffers(1, &s.rb);
    s = GlFgSurface{0, 0, 0, 0, 0};
}

bool ensure_hires(s32 scale)
{
    GlFgSurface &s = s_fg_gen_hires;
    if (s.fbo && s.scale == scale) return true;
    drop(s);
    if (!make_color_depth_target(kVramWidth * scale, kVramRows * scale, &s.tex, &s.rb, &s.fbo)) return false;
    // Recorded only after success: a failed allocation leaves the 0 set by drop, which no scale of
    // 1 or more matches, so the next call tries again.
    s.scale = scale;
    fg_surface_warm(s.fbo);
    return true;
}

bool ensure_wide(s32 scale)
{
    GlFgSurface &s = s_fg_gen_wide;
    if (s.fbo && s.scale == scale && s.wide_width == g_gl_wide_w) return true;
    drop(s);
    if (g_gl_wide_w <= 0 || !wide_alloc_surface(scale, &s.tex, &s.rb, &s.fbo)) return false;
    s.scale = scale;
    s.wide_width = g_gl_wide_w;
    fg_surface_warm(s.fbo);
    return true;
}

} // namespace

int gl_fg_surfaces_ready(int wide)
{
    const s32 scale = s_hr_scale;
    if (!s_ctx || scale < 1 || !ensure_hires(scale)) return 0;
    return !wide || ensure_wide(scale) ? 1 : 0;
}

void fg_surfaces_ensure(int wide) { gl_fg_surfaces_ready(wide); }

void fg_surface_warm(GLuint fbo)
{
    gl_bind_fb(GL_FRAMEBUFFER, fbo);
    // A clear obeys the scissor and the stencil write mask, so both are opened first to reach the
    // whole surface.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.ClearStencil(0);
    g_gl.StencilMask(0xFF);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    g_gl.Flush();
    gl_fg_setup_policies();
    fg_cost_cold(&s_fg.cost, kColdSamplesAfterNewSurface);
}

void fg_blit2(GLuint src_fb, GLuint dst_fb, int sx, int sy, int dx, int dy, int w, int h)
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, src_fb);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, dst_fb);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
}

void gl_fg_drop_surfaces(void)
{
    drop(s_fg_gen_hires);
    drop(s_fg_gen_wide);
    if (s_fg.queries[0]) g_gl.DeleteQueries(GL_FG_QUERIES, s_fg.queries);
    std::memset(s_fg.queries, 0, sizeof s_fg.queries);
    // With the tail moved up to the head, no deleted query is left waiting to be read.
    s_fg.query_tail = s_fg.query_head;
}
