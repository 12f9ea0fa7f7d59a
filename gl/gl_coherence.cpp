// VRAM coherence: the upload queue from the CPU copy to the GL surfaces, packing the hi-res surface
// into the raw one, and reading the raw surface back into the CPU copy.
#include "gl/gl_coherence.h"

#include <SDL2/SDL.h>
#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "netplay/psx_netplay.h"

// The first s_up_nrects entries are live. They may overlap one another: their words are read from
// the CPU copy at flush time, so the order of the entries does not affect the result.
GlUpRect s_up_rects[GL_UP_QUEUE_MAX];
s32 s_up_nrects = 0;
GlRect s_pack_dirty, s_cpu_dirty, s_stencil_stale, s_d24_skip_fb;
s32 s_gpu_dirty = 0;
s32 s_cpu_auth_dual = 0;
s32 s_hd_native_authority = 0;
s32 s_hd_authority_pending = 0;
s32 s_rth_a0_open = 0;
s32 s_depth24_skip_up = 0;
GLuint s_raw_pbo = 0;
u16 *s_vram = nullptr;
u16 *s_rth_vram_pub = nullptr;
u16 *s_rth_vram_priv = nullptr;
u64 s_rt_up_diag[GL_UP_DIAG_COUNT];
s32 s_fg_drawing = 0;
s32 s_fg_broken = 0;
s32 s_pass_active = 0;
s32 s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;

namespace {

// An environment switch read once: on when set and its first character is neither '0' nor the
// end.
bool switch_on(const char *name, int *cached)
{
    if (*cached < 0) {
        const char *value = std::getenv(name);
        *cached = value && value[0] != '\0' && value[0] != '0' ? 1 : 0;
    }
    return *cached == 1;
}

// -1 means the environment has not been asked yet; switch_on then stores 0 or 1.
int s_perf_diag = -1;
int s_pbo_upload = -1;

bool perf_diag(void) { return switch_on("PSX_RUNTIME_PERF_DIAG", &s_perf_diag); }

u64 ticks(void) { return SDL_GetPerformanceCounter(); }

// Red lands in the lowest byte and alpha in the highest. For example 0x801F, full red with the
// mask bit, becomes 0xFF0000F8, and 0x7FFF becomes 0x00F8F8F8.
u32 convert_word(u32 v)
{
    const u32 alpha = v & 0x8000 ? 0xFF000000u : 0;
    return (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19 | alpha;
}

// Eight words at once: the low halves of the texels are red | green << 8, the high halves
// blue | alpha << 8 (alpha from the sign of the word), interleaved into eight RGBA8 texels.
void convert_eight(const u16 *words, u32 *texels)
{
    // The unaligned load lets a rectangle start at any x.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words));
    const __m128i red = _mm_and_si128(_mm_slli_epi16(v, 3), _mm_set1_epi16(0x00F8));
    const __m128i green = _mm_and_si128(_mm_slli_epi16(v, 6), _mm_set1_epi16(static_cast<short>(0xF800)));
    const __m128i blue = _mm_and_si128(_mm_srli_epi16(v, 7), _mm_set1_epi16(0x00F8));
    // The arithmetic shift copies the sign bit, which is the mask bit, across the whole word, so
    // the high byte becomes 0xFF or 0.
    const __m128i alpha = _mm_and_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(static_cast<short>(0xFF00)));
    const __m128i low = _mm_or_si128(red, green);
    const __m128i high = _mm_or_si128(blue, alpha);
    // Unpacking pairs each low half with its high half: the first store holds texels 0 to 3, the
    // second 4 to 7.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(texels), _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(texels + 4), _mm_unpackhi_epi16(low, high));
}

bool contains(const GlUpRect &outer, int x0, int y0, int x1, int y1)
{
    return outer.x0 <= x0 && outer.y0 <= y0 && outer.x1 >= x1 && outer.y1 >= y1;
}

// The four merge tests on one record, in order; true when the record took the rectangle.
bool merge_into(GlUpRect &r, int x0, int y0, int x1, int y1)
{
    if (contains(r, x0, y0, x1, y1)) return true;
    if (x0 <= r.x0 && y0 <= r.y0 && x1 >= r.x1 && y1 >= r.y1) {
        r.x0 = x0;
        r.y0 = y0;
        r.x1 = x1;
        r.y1 = y1;
        return true;
    }
    // With equal columns the two may overlap or just touch, so the union is exact and adds no
    // foreign pixels. Rows 0..9 take in rows 10..19 and become 0..19, but rows 11..19 leave a gap
    // and are refused.
    if (r.x0 == x0 && r.x1 == x1 && r.y1 + 1 >= y0 && r.y0 - 1 <= y1) {
        r.y0 = std::min(r.y0, y0);
        r.y1 = std::max(r.y1, y1);
        return true;
    }
    if (r.y0 == y0 && r.y1 == y1 && r.x1 + 1 >= x0 && r.x0 - 1 <= x1) {
        r.x0 = std::min(r.x0, x0);
        r.x1 = std::max(r.x1, x1);
        return true;
    }
    return false;
}

// Folds the whole queue and the new rectangle into entry 0, which must already be live. The box
// can cover words nobody queued; up_add uses this when there is no live pipeline to upload to.
void collapse_queue(int x0, int y0, int x1, int y1)
{
    GlUpRect &first = s_up_rects[0];
    for (int i = 1; i < s_up_nrects; ++i) {
        first.x0 = std::min(first.x0, s_up_rects[i].x0);
        first.y0 = std::min(first.y0, s_up_rects[i].y0);
        first.x1 = std::max(first.x1, s_up_rects[i].x1);
        first.y1 = std::max(first.y1, s_up_rects[i].y1);
    }
    first.x0 = std::min(first.x0, x0);
    first.y0 = std::min(first.y0, y0);
    first.x1 = std::max(first.x1, x1);
    first.y1 = std::max(first.y1, y1);
    s_up_nrects = 1;
}

// Converts one queued rectangle and hands it to the upload texture, its words to the raw surface.
void upload_rect(const GlUpRect &r, bool diag)
{
    const int w = r.x1 - r.x0 + 1;
    const int h = r.y1 - r.y0 + 1;
    coh_record(GL_COH_UPLOAD_RECT, r.x0, r.y0, r.x1, r.y1);
    // coh_record marks the present map just for GPU writes, so an upload has to mark its rectangle
    // here.
    present_dirty_mark_rect(r.x0, r.y0, r.x1, r.y1);
    ++s_probe_dirty_marks;
    const u16 *words = s_vram + r.y0 * GL_VRAM_W + r.x0;
    const u64 t0 = diag ? ticks() : 0;
    // s_conv is filled without gaps between rows, which is why the first TexSubImage2D works with
    // the default row length of 0.
    up_convert_words(words, GL_VRAM_W, w, h, reinterpret_cast<u32 *>(s_conv));
    const u64 t1 = diag ? ticks() : 0;
    g_gl.BindTexture(GL_TEXTURE_2D, s_up_tex);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
    g_gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
    // The raw words are taken straight from the CPU copy, whose rows lie GL_VRAM_W words apart.
    // The defaults are put back afterwards because the tightly packed upload of the next rectangle
    // relies on them.
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GL_VRAM_W);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    if (!diag) return;
    s_rt_up_diag[GL_UP_DIAG_PIXELS] += static_cast<u64>(w) * static_cast<u64>(h);
    s_rt_up_diag[GL_UP_DIAG_CONV_TICKS] += t1 - t0;
    // This is the CPU time spent in the GL calls, not the time the GPU takes to carry them out.
    s_rt_up_diag[GL_UP_DIAG_UPLOAD_TICKS] += ticks() - t1;
}

// Sets the state shared by all rectangles of a flush; blit_rect then changes just the scissor, the
// vertices, the pass and the stencil reference. The stencil test has to be enabled for stencil
// writes to happen, and the mask of 1 confines them to bit 0.
void blit_begin(int scale)
{
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Viewport(0, 0, GL_VRAM_W * scale, GL_VRAM_H * scale);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.UseProgram(s_blit_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_up_tex);
    g_gl.Uniform1i(s_blit_u.src, 0);
    g_gl.Uniform1i(s_blit_u.maskset, 0);
    g_gl.Uniform1i(s_blit_u.src_div, scale);
    g_gl.Uniform2i(s_blit_u.src_off, 0, 0);
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    g_gl.BindVertexArray(s_blit_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

// Each native pixel becomes an S x S block of its colour, alpha and stencil bit 0 the mask bit:
// the pixels without the bit are drawn with stencil reference 0, those with it with 1.
void blit_rect(const GlUpRect &r, int scale)
{
    const int w = r.x1 - r.x0 + 1;
    const int h = r.y1 - r.y0 + 1;
    // The scissor is in hi-res pixels while the quad stays in native ones: columns 10..19 at scale
    // 4 give x 40 and width 40.
    g_gl.Scissor(r.x0 * scale, r.y0 * scale, w * scale, h * scale);
    const float x0 = static_cast<float>(r.x0);
    const float y0 = static_cast<float>(r.y0);
    // Inclusive edges become exclusive ones, otherwise the last column and row would be left out.
    const float x1 = static_cast<float>(r.x1 + 1);
    const float y1 = static_cast<float>(r.y1 + 1);
    const float quad[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    // The stencil reference is fixed for a whole draw, so the two mask values need a draw each.
    g_gl.Uniform1i(s_blit_u.stp_pass, 1);
    g_gl.StencilFunc(GL_ALWAYS, 0, 0xFF);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    g_gl.Uniform1i(s_blit_u.stp_pass, 2);
    g_gl.StencilFunc(GL_ALWAYS, 1, 0xFF);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
}

void blit_end(void)
{
    g_gl.Disable(GL_BLEND);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    g_gl.UseProgram(0);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// Both rectangles are inclusive, so sharing a single edge pixel counts as overlap; an invalid one
// overlaps nothing.
bool overlaps(const GlRect &r, int x0, int y0, int x1, int y1)
{
    return r.valid && r.x0 <= x1 && x0 <= r.x1 && r.y0 <= y1 && y0 <= r.y1;
}

// HD-native authority: the raw surface takes the CPU words of the rectangle, through a
// pixel-unpack buffer when PSX_GL_PBO_UPLOAD asks for one.
void refresh_raw_from_cpu(int x0, int y0, int x1, int y1)
{
    const int w = x1 - x0 + 1;
    const int h = y1 - y0 + 1;
    const u16 *words = s_vram + y0 * GL_VRAM_W + x0;
    const bool pbo = switch_on("PSX_GL_PBO_UPLOAD", &s_pbo_upload);
    if (pbo) {
        if (!s_raw_pbo) g_gl.GenBuffers(1, &s_raw_pbo);
        g_gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
        // Whole rows are counted up to the last, which contributes just w words, so the copy ends
        // at the rectangle's last word and does not run past the end of VRAM. With rows of 1024
        // words, 2 rows of 16 words span 1040.
        const size_t span_words = static_cast<size_t>(y1 - y0) * GL_VRAM_W + static_cast<size_t>(w);
        g_gl.BufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(span_words * sizeof(u16)), words,
                        GL_STREAM_DRAW);
    }
    g_gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GL_VRAM_W);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // While an unpack buffer is bound the pointer is an offset into it, so nullptr means its
    // start.
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pbo ? nullptr : words);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    // Left bound, the buffer would make later uploads read their client pointers as offsets.
    if (pbo) g_gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

// Each raw word from the top-left sample of its S x S block.
void pack_from_hires(int x0, int y0, int x1, int y1)
{
    gl_bind_fb(GL_FRAMEBUFFER, s_raw_fbo);
    g_gl.Viewport(0, 0, GL_VRAM_W, GL_VRAM_H);
    g_gl.Enable(GL_SCISSOR_TEST);
    // The three vertices form one large draw, and the scissor confines it to the dirty rectangle
    // so that other raw words stay as they are.
    g_gl.Scissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.UseProgram(s_pack_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_hr_tex);
    g_gl.Uniform1i(s_pack_u.hr, 0);
    g_gl.Uniform1i(s_pack_u.scale, s_hr_scale);
    g_gl.BindVertexArray(s_empty_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindVertexArray(0);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.UseProgram(0);
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// Writes in place into the CPU copy, using its row length, so words outside the rectangle are
// untouched. ReadPixels into client memory waits for the GPU to finish the drawing it depends on.
void read_back(const GlRect &r)
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_raw_fbo);
    g_gl.PixelStorei(GL_PACK_ROW_LENGTH, GL_VRAM_W);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g_gl.ReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    s_vram + r.y0 * GL_VRAM_W + r.x0);
    g_gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
}

// The flag and the rectangle are cleared together, because a set flag with an empty rectangle
// means that all of VRAM is stale.
void forget_gpu_dirty(void)
{
    s_gpu_dirty = 0;
    s_cpu_dirty = GlRect{};
}

} // namespace

extern "C" {

void gl_rect_grow(GlRect *r, int x0, int y0, int x1, int y1)
{
    // The coordinates of an invalid rectangle are ignored, so clearing valid is enough to empty
    // it, as pack_flush does.
    if (!r->valid) {
        *r = GlRect{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

void coherence_reset_for_pipeline(void)
{
    s_pack_dirty = s_stencil_stale = s_cpu_dirty = GlRect{};
    // Emptied first, so that the full-VRAM rectangle is simply appended as the one record and no
    // old entry is uploaded.
    s_up_nrects = 0;
    up_add(0, 0, GL_VRAM_W - 1, GL_VRAM_H - 1);
    s_gpu_dirty = 0;
}

void up_add(int x0, int y0, int x1, int y1)
{
    // Just the far edges are clamped; x0 and y0 must not be negative, since they later index the
    // CPU copy.
    x1 = std::min(x1, GL_VRAM_W - 1);
    y1 = std::min(y1, GL_VRAM_H - 1);
    if (x0 > x1 || y0 > y1) return;
    // The first record that can absorb the rectangle takes it. A record that has grown is not
    // compared with the others again.
    for (int i = 0; i < s_up_nrects; ++i)
        if (merge_into(s_up_rects[i], x0, y0, x1, y1)) return;
    if (s_up_nrects == GL_UP_QUEUE_MAX) {
        if (!s_raster_ok) {
            collapse_queue(x0, y0, x1, y1);
            return;
        }
        // The flush leaves the queue empty, so the append below has room.
        flush_cpu_upload();
    }
    s_up_rects[s_up_nrects++] = GlUpRect{x0, y0, x1, y1, 1};
}

void up_add_transfer(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0) return;
    x &= GL_VRAM_W - 1;
    y &= GL_VRAM_H - 1;
    // Capping the size at that of VRAM means each axis wraps at most once. In 1024 x 512 VRAM, x
    // 1000 with w 48 gives xe 1048: columns 1000..1023 and then 0..23.
    const int xe = x + std::min(w, GL_VRAM_W);
    const int ye = y + std::min(h, GL_VRAM_H);
    const int right = std::min(xe, GL_VRAM_W) - 1;
    const int bottom = std::min(ye, GL_VRAM_H) - 1;
    up_add(x, y, right, bottom);
    if (xe > GL_VRAM_W) up_add(0, y, xe - GL_VRAM_W - 1, bottom);
    if (ye > GL_VRAM_H) up_add(x, 0, right, ye - GL_VRAM_H - 1);
    if (xe > GL_VRAM_W && ye > GL_VRAM_H) up_add(0, 0, xe - GL_VRAM_W - 1, ye - GL_VRAM_H - 1);
}

void up_convert_words(const u16 *src, int src_stride, int w, int h, u32 *dst)
{
    for (int y = 0; y < h; ++y) {
        const u16 *row = src + static_cast<size_t>(y) * src_stride;
        // Rounds down to a multiple of eight: a width of 20 converts 16 pixels with SSE2 and the
        // last 4 singly, so no word beyond the row's width is read.
        const int vector_end = w & ~7;
        for (int x = 0; x < vector_end; x += 8, dst += 8) convert_eight(row + x, dst);
        for (int x = vector_end; x < w; ++x) *dst++ = convert_word(row[x]);
    }
}

// Runs in two stages, since the blit samples the upload texture: first all rectangles go into the
// textures, then they are drawn into the hi-res surface. The callers here check that the queue is
// not empty.
void flush_cpu_upload(void)
{
    if (!s_vram) {
        s_up_nrects = 0; // no CPU copy to upload from
        return;
    }
    const bool diag = perf_diag();
    if (diag) {
        ++s_rt_up_diag[GL_UP_DIAG_FLUSHES];
        s_rt_up_diag[GL_UP_DIAG_RECTS] += static_cast<u64>(s_up_nrects);
    }
    // Drawing issued before the upload has to land first, or it would cover the new pixels or
    // sample the new texels.
    flush_pending_batches();
    hiw_flush_queue();
    // The stages below walk the same records, so they work on a local copy. The shared queue is
    // emptied before any of them and can take new entries meanwhile.
    GlUpRect queue[GL_UP_QUEUE_MAX];
    const int count = s_up_nrects;
    std::copy(s_up_rects, s_up_rects + count, queue);
    s_up_nrects = 0;
    for (int i = 0; i < count; ++i) upload_rect(queue[i], diag);
    const u64 t0 = diag ? ticks() : 0;
    const int scale = s_hr_scale;
    blit_begin(scale);
    for (int i = 0; i < count; ++i) blit_rect(queue[i], scale);
    blit_end();
    hiw_upload_rects(queue, count);
    if (diag) s_rt_up_diag[GL_UP_DIAG_BLIT_TICKS] += ticks() - t0;
}

// The caller has to flush the pending batches first, as both callers here do; otherwise their
// pixels would be missing from the packed words. The wide queue is drained even when nothing is
// dirty.
void pack_flush(void)
{
    hiw_flush_queue();
    if (!s_pack_dirty.valid) return;
    const GlRect r = s_pack_dirty;
    s_pack_dirty.valid = 0;
    coh_record(GL_COH_PACK, r.x0, r.y0, r.x1, r.y1);
    if (s_hd_native_authority)
        refresh_raw_from_cpu(r.x0, r.y0, r.x1, r.y1);
    else
        pack_from_hires(r.x0, r.y0, r.x1, r.y1);
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y)
{
    // Widths are in VRAM words: a page is 256 texels wide, so 4-bit texels take 64 words, 8-bit
    // ones 128 and 15-bit ones 256. The CLUT is a single row of 16 or 256 words, and 15-bit pages
    // have none.
    const int page_w = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    const int clut_w = depth == 0 ? 16 : depth == 1 ? 256 : 0;
    const bool page = page_x != -1 && overlaps(s_pack_dirty, page_x, page_y, page_x + page_w - 1, page_y + 255);
    const bool clut = clut_w > 0 && overlaps(s_pack_dirty, clut_x, clut_y, clut_x + clut_w - 1, clut_y);
    if (!page && !clut) return;
    flush_pending_batches();
    // The batches above are drawn first, so their pixels are in the hi-res surface when it is
    // packed. While frame generation draws, the rectangle stays dirty for a later call.
    if (s_raster_ok && s_pack_dirty.valid && !s_fg_drawing) pack_flush();
}

void ensure_cpu(void)
{
    if (!s_raster_ok || !s_gpu_dirty || rt_on_render_thread()) return;
    // In these modes the CPU copy is the truth and a read-back would overwrite it with GL pixels,
    // so just the stale marks are dropped.
    if (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up || psx_netplay_active()) {
        forget_gpu_dirty();
        return;
    }
    flush_pending_batches();
    // Queued CPU words must reach the raw surface before it is read, or the read-back would
    // replace them with older ones. Packing follows, because the upload also writes the hi-res
    // surface that the pack samples.
    if (s_up_nrects > 0) flush_cpu_upload();
    if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
    // A set flag without a rectangle gives no bounds, so the whole of VRAM is read.
    const GlRect r = s_cpu_dirty.valid ? s_cpu_dirty : GlRect{0, 0, GL_VRAM_W - 1, GL_VRAM_H - 1, 1};
    read_back(r);
    forget_gpu_dirty();
    coh_record(GL_COH_READBACK, r.x0, r.y0, r.x1, r.y1);
}

void gl_renderer_sync_cpu(void)
{
    gl_rt_take("sync_cpu");
    ensure_cpu();
}

// Works in the CPU-to-GL direction alone: nothing is packed or read back, and the stale marks
// stay.
void gl_renderer_flush_cpu_uploads(void)
{
    gl_rt_take("flush_cpu_uploads");
    if (!s_raster_ok) return;
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
}

int gl_renderer_set_cpu_auth_dual(int on)
{
    gl_rt_take("set_cpu_auth_dual");
    s_cpu_auth_dual = on ? 1 : 0;
    // A read-back still owed would overwrite the copy that is now the truth. Switching the mode
    // off marks nothing as stale.
    if (s_cpu_auth_dual) forget_gpu_dirty();
    return s_cpu_auth_dual;
}

int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

// Copies the running totals without resetting them; they stay at zero here unless
// PSX_RUNTIME_PERF_DIAG is on. A null out is ignored, otherwise it needs room for
// GL_UP_DIAG_COUNT, that is 6, values.
void gl_renderer_runtime_diag(u64 out[6])
{
    if (out) std::copy(s_rt_up_diag, s_rt_up_diag + GL_UP_DIAG_COUNT, out);
}

} // extern "C"
