// Stencil bit 0 of the hi-res surface mirrors the mask bit (alpha), so that draws and copies can
// leave masked pixels alone in one stencil test. Where something wrote alpha without the stencil,
// bit 0 is rebuilt from alpha before mask checking needs it.
#include <algorithm>

#include "gl/gl_api.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"

namespace {

constexpr int kTileSide = 2048;

void copy_tile_to_scratch(GLuint fbo, int x, int y, int w, int h)
{
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    g_gl.BlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
}

// On the bound target: bit 0 cleared inside the scissor, then set where the copy's alpha (the
// copy's texel at the fragment minus the tile origin) is at least one half.
void rebuild_bit0(int tile_x, int tile_y)
{
    g_gl.Disable(GL_BLEND);
    g_gl.StencilMask(1);
    g_gl.ClearStencil(0);
    g_gl.Clear(GL_STENCIL_BUFFER_BIT);
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilFunc(GL_ALWAYS, 1, 1);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    g_gl.UseProgram(s_stencil_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_scratch_tex);
    g_gl.Uniform1i(s_stencil_u.src, 0);
    g_gl.Uniform2i(s_stencil_u.off, tile_x, tile_y);
    g_gl.BindVertexArray(s_empty_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindVertexArray(0);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void end_rebuild(void)
{
    g_gl.UseProgram(s_stencil_prog);
    g_gl.Uniform2i(s_stencil_u.off, 0, 0);
    g_gl.UseProgram(0);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// The whole target at once (the scratch grows to its size).
void rebuild_target_stencil(GLuint fbo, int w, int h)
{
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    copy_tile_to_scratch(fbo, 0, 0, w, h);
    gl_bind_fb(GL_FRAMEBUFFER, fbo);
    g_gl.Viewport(0, 0, w, h);
    g_gl.Disable(GL_SCISSOR_TEST);
    rebuild_bit0(0, 0);
    end_rebuild();
}

// The stale rectangle's share of each window tile, at the output scale.
void rebuild_tile_stencils(const GlRect &r)
{
    const int s = std::max(s_out_scale, 1);
    for (int i = 0; i < s_hiw_n; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        const int a = std::max(r.x0, t.x0);
        const int b = std::min(r.x1 + 1, t.x1);
        if (a >= b) continue;
        rebuild_target_stencil_tiled(t.framebuffer, (t.x1 - t.x0) * s, GL_VRAM_H * s, (a - t.x0) * s, r.y0 * s,
                                     (b - t.x0) * s, (r.y1 + 1) * s);
    }
}

} // namespace

// A rectangle of the target (in its texels) in tiles of at most 2048 x 2048.
extern "C" void rebuild_target_stencil_tiled(GLuint fbo, int target_w, int target_h, int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, target_w);
    y1 = std::min(y1, target_h);
    for (int ty = y0; ty < y1; ty += kTileSide)
        for (int tx = x0; tx < x1; tx += kTileSide) {
            const int w = std::min(kTileSide, x1 - tx);
            const int h = std::min(kTileSide, y1 - ty);
            if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch",
                                &s_scratch_refused_logged))
                continue;
            copy_tile_to_scratch(fbo, tx, ty, w, h);
            gl_bind_fb(GL_FRAMEBUFFER, fbo);
            g_gl.Viewport(0, 0, target_w, target_h);
            g_gl.Enable(GL_SCISSOR_TEST);
            g_gl.Scissor(tx, ty, w, h);
            rebuild_bit0(tx, ty);
        }
    end_rebuild();
}

extern "C" {

void mask_stencil_apply(int mask_set)
{
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    if (s_mask_check) {
        g_gl.StencilFunc(GL_EQUAL, 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        g_gl.StencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void rebuild_mask_stencils(void)
{
    hiw_flush_queue();
    const int s = s_hr_scale;
    if (s_out_scale < 2) {
        rebuild_target_stencil(s_hr_fbo, GL_VRAM_W * s, GL_VRAM_H * s);
        wide_rebuild_stencils(1, 0, 0);
    } else {
        if (s_stencil_stale.valid) {
            const GlRect &r = s_stencil_stale;
            rebuild_target_stencil_tiled(s_hr_fbo, GL_VRAM_W * s, GL_VRAM_H * s, r.x0 * s, r.y0 * s,
                                         (r.x1 + 1) * s, (r.y1 + 1) * s);
            rebuild_tile_stencils(r);
        }
        wide_rebuild_stencils(0, wide_stencil_full_wanted(), wide_fast_applies());
    }
    s_stencil_stale = GlRect{};
    s_stencil_valid = 1;
}

} // extern "C"
