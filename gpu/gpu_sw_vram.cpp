// The software renderer's whole-pixel operations: fill, VRAM-to-VRAM copy, single pixels, block
// transfers, and the read-out of VRAM (or the hi-res shadow) as host pixels. Every VRAM write is
// mirrored into the shadow's s x s block and marks its row dirty.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"

namespace {

// Works on the 1024 x 512 array of 16-bit pixels through accessors that wrap coordinates, so a
// rectangle may run off an edge and carry on at the opposite one. Writers store into g_vram,
// report the rows to the dirty tracker and bring the enlarged copy in g_hr into line when there is
// one. The display functions run the other way and widen pixels from either array to 32 bits. The
// code for the enlarged copy relies on g_hr_w and g_hr_h matching 1024 and 512 times g_scale.
inline u16 &vram_at(int x, int y)
{
    return g_vram[(size_t)(y & 511) * 1024 + (size_t)(x & 1023)];
}

// Wraps by remainder, as the enlarged size need not be a power of two: with 3072 columns, column
// 3073 lands on 1.
inline u16 &shadow_at(int x, int y)
{
    return g_hr[(size_t)(((unsigned)y) % (unsigned)g_hr_h) * (size_t)g_hr_w +
                ((unsigned)x) % (unsigned)g_hr_w];
}

// The caller must have checked g_hr. At scale 2, pixel (3, 5) owns columns 6 to 7 and rows 10 to
// 11.
void fill_shadow_block(int x, int y, u16 pixel)
{
    const int s = g_scale;
    for (int r = 0; r < s; r++)
        for (int c = 0; c < s; c++) shadow_at(x * s + c, y * s + r) = pixel;
}

inline u32 host_pixel(u16 p)
{
    // Copying a channel's top bits into its low ones makes 31 reach 255 and 16 become 132. Red
    // moves from the lowest bits to bits 16 to 23, and bit 15 is dropped.
    const u32 r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 |
           ((b << 3) | (b >> 2));
}

// The pitch counts bytes, hence the step through a byte pointer.
inline u32 *out_row(u32 *out, int pitch, int row)
{
    return reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(out) + (size_t)row * (size_t)pitch);
}

void rebuild_shadow_from_vram(void)
{
    const int s = g_scale;
    std::vector<u16> line;
    try {
        line.resize((size_t)g_hr_w);
    } catch (const std::bad_alloc &) {
        // Without memory for a line, the slower block-by-block route gives the same result.
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++) fill_shadow_block(x, y, vram_at(x, y));
        return;
    }
    for (int y = 0; y < 512; y++) {
        const u16 *src = g_vram + (size_t)y * 1024;
        for (int x = 0; x < 1024; x++)
            for (int c = 0; c < s; c++) line[(size_t)(x * s + c)] = src[x];
        for (int r = 0; r < s; r++)
            std::memcpy(g_hr + (size_t)(y * s + r) * (size_t)g_hr_w, line.data(),
                        (size_t)g_hr_w * sizeof(u16));
    }
}

} // namespace

void sw_fill_rect(int x, int y, int w, int h, u16 colour)
{
    // Only the start is reduced; the loops wrap each pixel, so x 1020 with w 8 fills 1020 to 1023
    // and then 0 to 3. The mask bits are not consulted.
    const int x0 = x & 1023, y0 = y & 511;
    if (w <= 0 || h <= 0) return;
    for (int i = 0; i < h; i++) {
        u16 *row = g_vram + (size_t)((y0 + i) & 511) * 1024;
        for (int j = 0; j < w; j++) row[(x0 + j) & 1023] = colour;
    }
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    if (!g_hr) return;
    const int s = g_scale;
    for (int i = 0; i < h * s; i++)
        for (int j = 0; j < w * s; j++) shadow_at(x0 * s + j, y0 * s + i) = colour;
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    const int s = g_scale;
    // Holds one native row, so w must not exceed 1024.
    u16 row_buf[1024];
    u16 *block_buf = nullptr;
    if (g_hr) block_buf = static_cast<u16 *>(std::malloc(sizeof(u16) * (size_t)(s * s * w)));
    const u16 set_or = g_mask_set_bit ? 0x8000 : 0;
    for (int i = 0; i < h; i++) {
        const int sr = (sy + i) & 511, dr = (dy + i) & 511;
        // The row is read in full before it is written, so overlap within a row cannot smear. Rows
        // go top to bottom, so a later source row does see what earlier rows wrote.
        for (int k = 0; k < w; k++) row_buf[k] = vram_at(sx + k, sr);
        if (block_buf)
            for (int r = 0; r < s; r++)
                for (int k = 0; k < w; k++)
                    for (int m = 0; m < s; m++)
                        block_buf[(size_t)(r * w * s + k * s + m)] =
                            shadow_at(((sx + k) & 1023) * s + m, sr * s + r);
        for (int k = 0; k < w; k++) {
            u16 &dst = vram_at(dx + k, dr);
            // The native pixel's bit 15 decides for its whole shadow block, which keeps both
            // images in step.
            if (g_mask_check_bit && (dst & 0x8000)) continue;
            dst = (u16)(row_buf[k] | set_or);
            if (!block_buf) continue;
            for (int r = 0; r < s; r++)
                for (int m = 0; m < s; m++)
                    shadow_at(((dx + k) & 1023) * s + m, dr * s + r) =
                        (u16)(block_buf[(size_t)(r * w * s + k * s + m)] | set_or);
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(dr);
    }
    std::free(block_buf);
}

void sw_vram_write(int x, int y, u16 pixel)
{
    vram_at(x, y) = pixel;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y & 511);
    if (g_hr) fill_shadow_block(x & 1023, y & 511, pixel);
}

u16 sw_vram_read(int x, int y)
{
    return vram_at(x, y);
}

void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels)
{
    if (!pixels || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_vram, pixels, 1024 * 512 * sizeof(u16));
        gpu_vram_dirty_mark_all();
        if (g_hr && g_scale > 1) rebuild_shadow_from_vram();
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    // Whole rows can be copied only when nothing wraps and no shadow needs its blocks written.
    if (!g_hr && x0 + w <= 1024 && y0 + h <= 512) {
        for (int i = 0; i < h; i++)
            std::memcpy(g_vram + (size_t)(y0 + i) * 1024 + x0, pixels + (size_t)i * (size_t)w,
                        (size_t)w * sizeof(u16));
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    for (int i = 0; i < h; i++) {
        const int row = (y + i) & 511;
        for (int j = 0; j < w; j++) {
            const u16 p = pixels[(size_t)i * (size_t)w + (size_t)j];
            vram_at(x + j, row) = p;
            if (g_hr) fill_shadow_block((x + j) & 1023, row, p);
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, u16 *pixels)
{
    if (!pixels || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(pixels, g_vram, 1024 * 512 * sizeof(u16));
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    if (x0 + w <= 1024 && y0 + h <= 512) {
        for (int i = 0; i < h; i++)
            std::memcpy(pixels + (size_t)i * (size_t)w, g_vram + (size_t)(y0 + i) * 1024 + x0,
                        (size_t)w * sizeof(u16));
        return;
    }
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) pixels[(size_t)i * (size_t)w + (size_t)j] = vram_at(x + j, y + i);
}

int sw_render_display(u32 *out, int pitch, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0) return 0;
    for (int row = 0; row < h; row++) {
        u32 *dst = out_row(out, pitch, row);
        for (int col = 0; col < w; col++) dst[col] = host_pixel(vram_at(x + col, y + row));
    }
    return w * h;
}

int sw_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h)
{
    if (!g_hr || g_scale <= 1) return sw_render_display(out, pitch, x, y, w, h);
    if (w <= 0 || h <= 0) return 0;
    const int s = g_scale;
    // At scale 2 a 320 x 240 area fills 640 x 480 pixels, so out needs h * s rows and a pitch wide
    // enough for w * s pixels.
    for (int row = 0; row < h * s; row++) {
        u32 *dst = out_row(out, pitch, row);
        for (int col = 0; col < w * s; col++)
            dst[col] = host_pixel(shadow_at(x * s + col, y * s + row));
    }
    return w * s * h * s;
}
