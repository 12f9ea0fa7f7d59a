// The backend slots that move VRAM: each keeps the software renderer in step with the CPU copy,
// and in GL authority the GL side alone fills and copies (the CPU copy then learns of it through a
// read-back). Fills and copies on the GL side work at the internal scale and keep the mask
// stencil mirroring the mask bit.
#include "gl/gl_vram_ops.h"

#include <algorithm>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_present_dirty.h"
#include "gl/render_thread.h"
#include "gpu/gpu_sw_renderer.h"
#include "passes/render_pass.h"

s32 s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 0, s_area_y2 = 0;
s32 s_off_x = 0, s_off_y = 0;
s32 s_mask_set = 0, s_mask_check = 0;

namespace {

bool gl_authority(void) { return !s_cpu_auth_dual && !s_hd_native_authority; }

// CPU writes the GL side has not seen go up first, batches drawn before this operation too.
void flush_before_gl_write(void)
{
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
}

// After the 24-bit policy: GL alone does the work in GL authority, and in the dual modes while a
// render pass or frame generation draws (their drawing must not reach the CPU copy).
bool gl_only(void)
{
    if (s_raster_ok) depth24_upload_policy();
    if (!s_raster_ok || s_depth24_skip_up) return false;
    return gl_authority() || s_pass_active || s_fg_drawing;
}

// The software renderer draws PS1-exact under HD-native authority.
template <typename Fn> void software(Fn fn)
{
    const int faithful = sw_faithful_authority();
    if (s_hd_native_authority) sw_set_faithful_authority(1);
    fn();
    if (s_hd_native_authority) sw_set_faithful_authority(faithful);
}

float channel(int k) { return s_accurate_blend ? static_cast<float>(k * 8) / 255.0f : static_cast<float>(k) / 31.0f; }

bool stale_cpu_copy_follows(void) { return gl_authority() && !s_depth24_skip_up; }

// The read-back family: the CPU copy is brought up to date before the software renderer reads it.
void read_back_first(void)
{
    if (s_raster_ok) depth24_upload_policy();
    if (s_raster_ok && s_gpu_dirty && !rt_on_render_thread()) ensure_cpu();
}

void copy_to_scratch(int sx, int sy, int w, int h, int scale)
{
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    g_gl.BlitFramebuffer(sx * scale, sy * scale, (sx + w) * scale, (sy + h) * scale, 0, 0, w * scale, h * scale,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
}

void draw_copy(int dx, int dy, int w, int h, int scale)
{
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Viewport(0, 0, GL_VRAM_W * scale, GL_VRAM_H * scale);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(dx * scale, dy * scale, w * scale, h * scale);
    g_gl.Disable(GL_BLEND);
    g_gl.UseProgram(s_blit_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_scratch_tex);
    g_gl.Uniform1i(s_blit_u.src, 0);
    g_gl.Uniform1i(s_blit_u.maskset, s_mask_set);
    g_gl.Uniform1i(s_blit_u.src_div, 1);
    g_gl.Uniform2i(s_blit_u.src_off, -dx * scale, -dy * scale);
    const float x0 = static_cast<float>(dx);
    const float y0 = static_cast<float>(dy);
    const float x1 = static_cast<float>(dx + w);
    const float y1 = static_cast<float>(dy + h);
    const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    g_gl.BindVertexArray(s_blit_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    for (const int pass : {1, 2}) {
        g_gl.Uniform1i(s_blit_u.stp_pass, pass);
        copy_mask_stencil(pass);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    }
    g_gl.Disable(GL_BLEND);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.UseProgram(0);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// A fill reaches the high-resolution window's tiles segment by segment, wrapping as on VRAM.
void fill_window_tiles(int x, int y, int w, int h, u16 colour)
{
    if (!s_hiw_n) return;
    const float r = channel(colour & 31);
    const float g = channel((colour >> 5) & 31);
    const float b = channel((colour >> 10) & 31);
    const int w0 = std::min(w, GL_VRAM_W - x);
    const int h0 = std::min(h, GL_VRAM_H - y);
    hiw_clear_rect(x, y, w0, h0, r, g, b);
    hiw_clear_rect(0, y, w - w0, h0, r, g, b);
    hiw_clear_rect(x, 0, w0, h - h0, r, g, b);
    hiw_clear_rect(0, 0, w - w0, h - h0, r, g, b);
}

} // namespace

extern "C" {

// Pass 1 draws source texels without the mask bit, pass 2 those with it; with the check on only
// destination pixels whose bit is clear take them, and the stencil follows the written bit.
void copy_mask_stencil(int pass)
{
    if (s_mask_check) {
        g_gl.StencilFunc(GL_EQUAL, 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, pass == 2 || s_mask_set ? GL_INVERT : GL_KEEP);
    } else {
        g_gl.StencilFunc(GL_ALWAYS, pass == 2 ? 1 : s_mask_set, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}


void glb_set_mask_bits(int set_bit, int check_bit)
{
    const int set = set_bit ? 1 : 0;
    const int check = check_bit ? 1 : 0;
    if (check != s_mask_check) {
        flush_pending_batches();
        if (check && s_raster_ok) {
            if (s_up_nrects > 0) flush_cpu_upload();
            if (!s_stencil_valid) rebuild_mask_stencils();
        }
    }
    s_mask_check = check;
    s_mask_set = set;
    sw_set_mask_bits(set, check);
}

void glb_fill_rect(int x, int y, int w, int h, u16 colour)
{
    if (pass_refuse_write("fill", x, y, w, h)) return;
    if (s_depth_used) depth_request_clear(GL_DEPTH_CLEAR_FILL);
    if (gl_only()) {
        gpu_fill(x, y, w, h, colour);
        return;
    }
    software([&] { sw_fill_rect(x, y, w, h, colour); });
    if (s_raster_ok) gpu_fill(x, y, w, h, colour);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (pass_refuse_write("copy", dx, dy, w, h)) return;
    if (gl_only()) {
        gpu_copy_rect(sx, sy, dx, dy, w, h);
        return;
    }
    software([&] { sw_copy_rect(sx, sy, dx, dy, w, h); });
    if (s_raster_ok) gpu_copy_rect(sx, sy, dx, dy, w, h);
}

int glb_render_display(u32 *out, int pitch, int x, int y, int w, int h)
{
    read_back_first();
    return sw_render_display(out, pitch, x, y, w, h);
}

int glb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h)
{
    read_back_first();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

u16 glb_vram_read(int x, int y)
{
    read_back_first();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_out(int x, int y, int w, int h, u16 *pixels)
{
    read_back_first();
    sw_vram_transfer_out(x, y, w, h, pixels);
}

void glb_vram_write(int x, int y, u16 pixel)
{
    x &= GL_VRAM_W - 1;
    y &= GL_VRAM_H - 1;
    if (pass_refuse_write("poke", x, y, 1, 1)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_write(x, y, pixel);
    up_add(x, y, x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels)
{
    if (pass_refuse_write("upload", x, y, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, pixels);
    up_queue_vram_transfer(x, y, w, h);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2)
{
    const bool changed = x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2;
    if (s_depth_used && changed) depth_request_clear(GL_DEPTH_CLEAR_DRAW_AREA);
    flush_pending_batches();
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_set_draw_offset(int x, int y)
{
    flush_pending_batches();
    s_off_x = x;
    s_off_y = y;
    sw_set_draw_offset(x, y);
}

void gpu_fill(int x, int y, int w, int h, u16 colour)
{
    if (w < 1 || h < 1) return;
    flush_before_gl_write();
    x &= GL_VRAM_W - 1;
    y &= GL_VRAM_H - 1;
    w = std::min(w, GL_VRAM_W);
    h = std::min(h, GL_VRAM_H);
    const int scale = s_hr_scale;
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Viewport(0, 0, GL_VRAM_W * scale, GL_VRAM_H * scale);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.ClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31), 0.0f);
    const int w0 = std::min(w, GL_VRAM_W - x);
    const int h0 = std::min(h, GL_VRAM_H - y);
    fill_segment(x, y, w0, h0);
    if (w > w0) fill_segment(0, y, w - w0, h0);
    if (h > h0) fill_segment(x, 0, w0, h - h0);
    if (w > w0 && h > h0) fill_segment(0, 0, w - w0, h - h0);
    fill_window_tiles(x, y, w, h, colour);
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    if (stale_cpu_copy_follows()) s_gpu_dirty = 1;
    coh_record(GL_COH_FILL, x, y, x + w - 1, y + h - 1);
}

void fill_segment(int x, int y, int w, int h)
{
    const int scale = s_hr_scale;
    g_gl.Scissor(x * scale, y * scale, w * scale, h * scale);
    g_gl.ClearStencil(0);
    g_gl.StencilMask(0xFF);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    mark_box_note_clear();
    const int x1 = std::min(x + w - 1, GL_VRAM_W - 1);
    const int y1 = std::min(y + h - 1, GL_VRAM_H - 1);
    gl_rect_grow(&s_pack_dirty, x, y, x1, y1);
    if (stale_cpu_copy_follows()) gl_rect_grow(&s_cpu_dirty, x, y, x1, y1);
    // The fill's coherence record keeps its unwrapped rectangle, which misses the parts that wrapped
    // to the left and top edges: without their tiles a picture shown there would be skipped as unchanged.
    present_dirty_mark_rect(x, y, x1, y1);
}

void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (w <= 0 || h <= 0) return;
    flush_before_gl_write();
    sx = std::max(sx, 0);
    sy = std::max(sy, 0);
    dx = std::max(dx, 0);
    dy = std::max(dy, 0);
    h = std::min({h, GL_VRAM_H - sy, GL_VRAM_H - dy});
    w = std::min({w, GL_VRAM_W - sx, GL_VRAM_W - dx});
    if (w <= 0 || h <= 0) return;
    const int scale = s_hr_scale;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * scale, h * scale, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    copy_to_scratch(sx, sy, w, h, scale);
    draw_copy(dx, dy, w, h, scale);
    hiw_copy_rect(sx, sy, dx, dy, w, h);
    const int dx1 = std::min(dx + w - 1, GL_VRAM_W - 1);
    gl_rect_grow(&s_pack_dirty, dx, dy, dx1, dy + h - 1);
    if (stale_cpu_copy_follows()) {
        gl_rect_grow(&s_cpu_dirty, dx, dy, dx1, dy + h - 1);
        s_gpu_dirty = 1;
    }
    coh_record(GL_COH_COPY_SOURCE, sx, sy, sx + w - 1, sy + h - 1);
    coh_record(GL_COH_COPY_DEST, dx, dy, dx1, dy + h - 1);
}

} // extern "C"
