// 24-bit displays (movies): the picture is presented from the CPU copy, so while one is shown the
// GL side keeps away from its band. Entering reads back and drops queued uploads; movie frames
// uploaded into the band stay in the CPU copy; leaving blackens the band on the GL side (what it
// holds there is stale) and redraws the picture.
#include <algorithm>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_batches.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"

namespace {

// A 24-bit row of w pixels takes 3w bytes, (3w + 1) / 2 VRAM words; at least 8.
int band_words(int width) { return 3 * width + 1 > 15 ? (3 * width + 1) / 2 : 8; }

bool showing_depth24(void) { return !rt_on_render_thread() && gpu_display_is_depth24(); }

// The band's words on the raw surface become 0 (an integer surface is written, not cleared).
void zero_raw_band(const GlRect &b)
{
    const int w = b.x1 - b.x0 + 1;
    const int h = b.y1 - b.y0 + 1;
    std::memset(s_conv, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(u16));
    g_gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, b.x0, b.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s_conv);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

void clear_hires_band(const GlRect &b)
{
    const int s = s_hr_scale;
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Viewport(0, 0, GL_VRAM_W * s, GL_VRAM_H * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(b.x0 * s, b.y0 * s, (b.x1 - b.x0 + 1) * s, (b.y1 - b.y0 + 1) * s);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.ClearStencil(0);
    g_gl.StencilMask(0xFF);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    mark_box_note_clear();
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

void blacken_band(void)
{
    flush_pending_batches();
    hiw_flush_queue();
    const GlRect b{std::max(s_d24_skip_fb.x0, 0), std::max(s_d24_skip_fb.y0, 0),
                   std::min(s_d24_skip_fb.x1, GL_VRAM_W - 1), std::min(s_d24_skip_fb.y1, GL_VRAM_H - 1), 1};
    clear_hires_band(b);
    hiw_clear_rect(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, 0.0f, 0.0f, 0.0f);
    zero_raw_band(b);
    gl_rect_grow(&s_pack_dirty, b.x0, b.y0, b.x1, b.y1);
    if (!s_cpu_auth_dual && !s_hd_native_authority) {
        gl_rect_grow(&s_cpu_dirty, b.x0, b.y0, b.x1, b.y1);
        s_gpu_dirty = 1;
    }
    present_dirty_mark_rect(b.x0, b.y0, b.x1, b.y1);
    ++s_probe_dirty_marks;
    s_d24_skip_fb = GlRect{};
}

void leave_depth24(void)
{
    s_depth24_skip_up = 0;
    if (s_raster_ok && s_d24_skip_fb.valid) blacken_band();
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
    gpu_depth24_upload_span_reset();
    gl_renderer_invalidate_present();
}

// A block that looks like a picture of the band (a movie frame): about the band's height and
// most of its width, or half its area, and overlapping it.
bool movie_frame_into_band(int x, int y, int w, int h)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int bw = band_words(info.width);
    const int bh = std::max(info.height, 1);
    const int dx = info.display_x & (GL_VRAM_W - 1);
    const int dy = info.display_y & (GL_VRAM_H - 1);
    const int bx = x & (GL_VRAM_W - 1);
    const int by = y & (GL_VRAM_H - 1);
    const bool overlap = dx < bx + w && bx < dx + bw && dy < by + h && by < dy + bh;
    const bool picture = (h >= bh - 8 && h <= bh + 16 && w >= (3 * bw) / 4) || w * h >= (bw * bh) / 2;
    return overlap && picture;
}

} // namespace

extern "C" {

void depth24_mark_scanout_band(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int x0 = info.display_x & (GL_VRAM_W - 1);
    const int x1 = std::min(x0 + band_words(info.width) - 1, GL_VRAM_W - 1);
    const int y0 = info.display_y & (GL_VRAM_H - 1);
    const int y1 = std::min(y0 + std::max(info.height, 1) - 1, GL_VRAM_H - 1);
    if (x1 < x0 || y1 < y0) return;
    gl_rect_grow(&s_d24_skip_fb, x0, y0, x1, y1);
}

void depth24_upload_policy(void)
{
    if (showing_depth24()) {
        if (s_depth24_skip_up) return;
        ensure_cpu();
        s_up_nrects = 0;
        s_d24_skip_fb = GlRect{};
        s_depth24_skip_up = 1;
        return;
    }
    if (s_depth24_skip_up) leave_depth24();
}

void up_queue_vram_transfer(int x, int y, int w, int h)
{
    const bool large = w > 256 || h > 256;
    if (s_depth24_skip_up && large && showing_depth24() && movie_frame_into_band(x, y, w, h)) {
        if (w >= GL_VRAM_W && h >= GL_VRAM_H) {
            s_d24_skip_fb = GlRect{};
            up_add_transfer(x, y, w, h);
        }
        if (showing_depth24()) depth24_mark_scanout_band();
        coh_record(GL_COH_CPU_UPLOAD, x, y, x + w - 1, y + h - 1);
        return;
    }
    up_add_transfer(x, y, w, h);
    coh_record(GL_COH_CPU_UPLOAD, x, y, x + w - 1, y + h - 1);
}

} // extern "C"
