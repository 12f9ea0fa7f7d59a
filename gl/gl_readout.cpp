// Read-outs of the GL side: the displayed area at the output scale (screenshots), a peek at native
// words, and a whole-VRAM comparison of the GL side with the CPU copy (the debug server's).
#include <algorithm>
#include <cstdlib>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/rt_records.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

// Must match the first dimension of the positions and values arrays of gl_renderer_vram_diff.
constexpr int kSamples = 8;
// Spreads the samples over the differences: the 1st, the 978th, the 1955th and so on, rather than
// eight neighbouring words.
constexpr u32 kSampleEvery = 977;

bool inside_vram(int x, int y, int w, int h)
{
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= GL_VRAM_W && y + h <= GL_VRAM_H;
}

// Room for one integer, so it only suits queries that return a single value.
GLint gl_integer(GLenum what)
{
    GLint value = 0;
    g_gl.GetIntegerv(what, &value);
    return value;
}

// Reads the raw words of a rectangle, w words per row.
void read_raw(int x, int y, int w, int h, u16 *out)
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // Rows are tightly packed 16-bit words. Under an alignment of 4 a row of three words would be
    // padded from 6 to 8 bytes, shifting later rows and running past the end of out.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g_gl.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
}

// The raw surface made to reflect the hi-res surface (or, under HD-native authority, the CPU
// copy) over the rectangle; what the batches hold is drawn first, as for every read of the hi-res
// surface.
void pack_for_reading(int x, int y, int w, int h)
{
    // The order matters: batched draws and waiting uploads must reach the hi-res surface before
    // the rectangle is packed from it. The rectangle is marked with inclusive corners, and it
    // stays marked when s_fg_drawing holds the pack back.
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
    gl_rect_grow(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    if (!s_fg_drawing) pack_flush();
}

bool live(void) { return s_raster_ok && s_ctx; }

} // namespace

extern "C" {

// Takes a rectangle in native pixels and writes it multiplied by the output scale, returning the
// number of pixels written or 0 when refused. The pitch is in bytes, the capacity in pixels. At
// scale 4, a width of 320 gives 1280 pixels and needs a pitch of at least 5120.
int gl_read_display_argb(int x, int y, int w, int h, u32 *out, int pitch, long capacity, int *out_w, int *out_h)
{
    const int o = s_out_scale;
    if (x < 0 || y < 0 || x + w > GL_VRAM_W || y + h > GL_VRAM_H || w <= 0 || h <= 0) return 0;
    const int wide = w * o;
    const int high = h * o;
    if (capacity < static_cast<long>(wide) * high || pitch < 4 * wide || pitch % 4 != 0) return 0;
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
    // The window's tiles hold the displayed area at the output scale; none is made here.
    GLuint source = s_hr_fbo;
    int src_x = x;
    // One tile has to hold the full width, otherwise the read is refused. Columns count from the
    // tile's left edge: x = 340 in a tile starting at 320 reads from column 20.
    if (s_hiw) {
        hiw_flush_queue();
        const GlHiwTile *t = hiw_tile_containing(x, x + w);
        if (!t) return 0;
        source = t->framebuffer;
        src_x = x - t->x0;
    }
    // The bindings and pack settings are saved and put back, so a caller in the middle of other GL
    // work is not disturbed.
    const GLint read_fbo = gl_integer(GL_READ_FRAMEBUFFER_BINDING);
    const GLint pack_buffer = gl_integer(GL_PIXEL_PACK_BUFFER_BINDING);
    const GLint row_length = gl_integer(GL_PACK_ROW_LENGTH);
    const GLint alignment = gl_integer(GL_PACK_ALIGNMENT);
    // With a pack buffer bound, ReadPixels would take out as an offset into that buffer instead of
    // a memory address.
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl_bind_fb(GL_READ_FRAMEBUFFER, source);
    // The row length is counted in pixels, which is why the pitch had to be a multiple of 4.
    g_gl.PixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(src_x * o, y * o, wide, high, GL_BGRA, GL_UNSIGNED_BYTE, out);
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    g_gl.PixelStorei(GL_PACK_ROW_LENGTH, row_length);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, alignment);
    for (int row = 0; row < high; ++row) {
        u32 *p = out + static_cast<size_t>(row) * static_cast<size_t>(pitch / 4);
        // Forces opaque alpha, as the surface's own alpha is not meant for display. Padding beyond
        // the width is left untouched.
        for (int i = 0; i < wide; ++i) p[i] |= 0xFF000000u;
    }
    if (out_w) *out_w = wide;
    if (out_h) *out_h = high;
    return wide * high;
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, u32 *out, long capacity, int *out_w, int *out_h)
{
    gl_rt_take("read_display_hires");
    if (!live() || !out || w <= 0 || h <= 0) return 0;
    return gl_read_display_argb(x, y, w, h, out, w * s_out_scale * 4, capacity, out_w, out_h);
}

int gl_renderer_capture_display_hires(u32 *out, int pitch, int x, int y, int w, int h)
{
    gl_rt_take("capture_display_hires");
    if (!out || w <= 0 || h <= 0 || pitch < s_out_scale * w * 4) return 0;
    // Comes before the test of s_depth24_skip_up, so that the test sees the state this call
    // leaves.
    if (s_raster_ok) depth24_upload_policy();
    if (s_raster_ok && pitch > 0 && pitch % 4 == 0 && !s_depth24_skip_up && s_ctx) {
        // The caller passes no capacity, so the largest value stands in and out must hold pitch
        // times the scaled height. A result of 0 falls through to the software renderer.
        const int n = gl_read_display_argb(x, y, w, h, out, pitch, 0x7FFFFFFFL, nullptr, nullptr);
        if (n > 0) return n;
    }
    // The software renderer draws from the CPU copy, which has to be brought up to date first.
    ensure_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *out)
{
    gl_rt_take("fbo_peek");
    if (!live() || !out || !inside_vram(x, y, w, h)) return 0;
    pack_for_reading(x, y, w, h);
    coh_record(GL_COH_DEBUG_READ, x, y, x + w - 1, y + h - 1);
    read_raw(x, y, w, h, out);
    return 1;
}

// The arguments are checked before recording, so a bad rectangle gives 0 at once. On the recorded
// path a 1 means the request was accepted; if it is not, the peek is done immediately.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, u16 *out)
{
    if (rth_recording_allowed() && rth_record_mode()) {
        if (!live() || !out || !inside_vram(x, y, w, h)) return 0;
        if (rth_record_fbo_peek(x, y, w, h, out)) return 1;
    }
    return gl_renderer_fbo_peek(x, y, w, h, out);
}

// Returns 0 on failure, otherwise the number of samples plus one, so 1 means success with no
// differences and 9 is the most possible.
int gl_renderer_vram_diff(u32 *count, s32 box[4], s32 positions[8][2], s16 values[8][2])
{
    gl_rt_take("vram_diff");
    if (!live() || !s_vram) return 0;
    u16 *gl_words = static_cast<u16 *>(std::malloc(static_cast<size_t>(GL_VRAM_W) * GL_VRAM_H * sizeof(u16)));
    if (!gl_words) return 0;
    pack_for_reading(0, 0, GL_VRAM_W, GL_VRAM_H);
    coh_record(GL_COH_VRAM_DIFF, 0, 0, GL_VRAM_W - 1, GL_VRAM_H - 1);
    read_raw(0, 0, GL_VRAM_W, GL_VRAM_H, gl_words);
    u32 differ = 0;
    int samples = 0;
    // Starts inverted so that the first difference sets all four sides. If nothing differs the
    // caller gets this inverted box back.
    s32 b[4] = {GL_VRAM_W, GL_VRAM_H, -1, -1};
    for (int y = 0; y < GL_VRAM_H; ++y)
        for (int x = 0; x < GL_VRAM_W; ++x) {
            const u16 g = gl_words[y * GL_VRAM_W + x];
            const u16 c = s_vram[y * GL_VRAM_W + x];
            if (g == c) continue;
            // Tested before differ is incremented, so the first difference is always sampled.
            if (samples < kSamples && differ % kSampleEvery == 0) {
                if (positions) {
                    positions[samples][0] = x;
                    positions[samples][1] = y;
                }
                if (values) {
                    values[samples][0] = static_cast<s16>(g);
                    values[samples][1] = static_cast<s16>(c);
                }
                ++samples;
            }
            ++differ;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
        }
    std::free(gl_words);
    if (count) *count = differ;
    if (box) std::copy(b, b + 4, box);
    return samples + 1;
}

} // extern "C"
