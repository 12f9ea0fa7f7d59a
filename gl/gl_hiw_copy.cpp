// Uploads and VRAM copies mirrored into the high-resolution window's tiles, so that what the 1x
// surface receives the displayed columns show at the output scale too. A copy whose source lies in
// one tile keeps its high-scale detail, moved in blocks through the 64 x 64 scratch.
#include <algorithm>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_hiw.h"
#include "gl/gl_vram_ops.h"

namespace {

int out_scale() { return std::max(s_out_scale, 1); }

// A quad over VRAM columns x0 .. x1 and rows y0 .. y1 (half-open) in the bound blit buffer.
void draw_quad(int x0, int y0, int x1, int y1)
{
    const float a = static_cast<float>(x0);
    const float b = static_cast<float>(y0);
    const float c = static_cast<float>(x1);
    const float d = static_cast<float>(y1);
    const float quad[12] = {a, b, c, b, a, d, c, b, a, d, c, d};
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
}

// The part of columns x0 .. x1 and rows y0 .. y1 on the tile as its scissor; false when there is
// none.
bool scissor_on_tile(const GlHiwTile &t, int x0, int y0, int x1, int y1)
{
    const int s = out_scale();
    const int a = std::max(x0, t.x0);
    const int b = std::min(x1, t.x1);
    if (a >= b || y0 >= y1) return false;
    g_gl.Scissor((a - t.x0) * s, y0 * s, (b - a) * s, (y1 - y0) * s);
    return true;
}

void upload_passes()
{
    g_gl.Uniform1i(s_blit_hi_u.stp_pass, 1);
    g_gl.StencilFunc(GL_ALWAYS, 0, 0xFF);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    g_gl.Uniform1i(s_blit_hi_u.stp_pass, 2);
    g_gl.StencilFunc(GL_ALWAYS, 1, 0xFF);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
}

void copy_passes()
{
    for (const int pass : {1, 2}) {
        g_gl.Uniform1i(s_blit_hi_u.stp_pass, pass);
        copy_mask_stencil(pass);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    }
}

void stencil_on(GLenum pass_op)
{
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, pass_op);
}

// The block's source texels copied from its tile to the scratch origin.
void block_to_scratch(const GlHiwTile &src, int sx, int sy, int w, int h)
{
    const int s = out_scale();
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_READ_FRAMEBUFFER, src.framebuffer);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
    g_gl.BlitFramebuffer((sx - src.x0) * s, sy * s, (sx - src.x0 + w) * s, (sy + h) * s, 0, 0, w * s, h * s,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
}

// Blocks in an order that reads every source block before any block writes over it, as a copy of
// the whole rectangle at once would.
void copy_in_blocks(const GlHiwTile &src, int sx, int sy, int dx, int dy, int w, int h)
{
    const int s = out_scale();
    const int side = std::max(s_hiw_scratch_w / s, 1);
    const int cols = (w + side - 1) / side;
    const int rows = (h + side - 1) / side;
    for (int r = 0; r < rows; ++r) {
        const int oy = (dy > sy ? rows - 1 - r : r) * side;
        const int bh = std::min(side, h - oy);
        for (int c = 0; c < cols; ++c) {
            const int ox = (dx > sx ? cols - 1 - c : c) * side;
            const int bw = std::min(side, w - ox);
            block_to_scratch(src, sx + ox, sy + oy, bw, bh);
            for (int i = 0; i < s_hiw_n; ++i) {
                const GlHiwTile &t = s_hiw_t[i];
                if (t.x0 >= dx + ox + bw || dx + ox >= t.x1) continue;
                hiw_blit_begin(&t, s_hiw_scratch_tex, 1, -(dx + ox - t.x0) * s, -(dy + oy) * s, s_mask_set);
                stencil_on(GL_REPLACE);
                scissor_on_tile(t, dx + ox, dy + oy, dx + ox + bw, dy + oy + bh);
                draw_quad(dx + ox, dy + oy, dx + ox + bw, dy + oy + bh);
                copy_passes();
            }
        }
    }
}

// The source from the 1x copy in the scratch (origin: the source's corner), stretched.
void copy_from_native(int dx, int dy, int w, int h)
{
    const int s = out_scale();
    for (int i = 0; i < s_hiw_n; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        if (t.x0 >= dx + w || dx >= t.x1) continue;
        hiw_blit_begin(&t, s_scratch_tex, s, t.x0 - dx, -dy, s_mask_set);
        stencil_on(GL_REPLACE);
        scissor_on_tile(t, dx, dy, dx + w, dy + h);
        draw_quad(dx, dy, dx + w, dy + h);
        copy_passes();
    }
}

} // namespace

extern "C" {

void hiw_upload_rects(const GlUpRect *rects, int count)
{
    if (s_hiw_n == 0 || count <= 0) return;
    for (int i = 0; i < s_hiw_n; ++i) {
        const GlHiwTile &t = s_hiw_t[i];
        hiw_blit_begin(&t, s_up_tex, out_scale(), t.x0, 0, 0);
        stencil_on(GL_REPLACE);
        for (int k = 0; k < count; ++k) {
            const GlUpRect &r = rects[k];
            if (!scissor_on_tile(t, r.x0, r.y0, r.x1 + 1, r.y1 + 1)) continue;
            draw_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
            upload_passes();
        }
    }
    end_primitive_draw();
}

void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (s_hiw_n == 0 || w <= 0 || h <= 0) return;
    hiw_flush_queue();
    const GlHiwTile *src = hiw_tile_containing(sx, sx + w);
    if (src && s_hiw_scratch_fbo)
        copy_in_blocks(*src, sx, sy, dx, dy, w, h);
    else
        copy_from_native(dx, dy, w, h);
    end_primitive_draw();
}

} // extern "C"
