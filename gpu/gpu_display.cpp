// Display read-out: one display pixel at a time through the screen colour table, and 24-bit
// pictures staged so that rows and columns a streaming movie has not delivered yet stay black.
#include "gpu/gpu_display.h"

#include <cstdlib>
#include <cstring>

#include "gpu/color_lut.h"
#include "gpu/gpu_internal.h"
#include "media/mdec.h"

namespace {

// Converts VRAM words into display colours, either one pixel at a time or as whole 24-bit frames.
// The single-pixel readers take the 15-bit or the 24-bit path by info->depth24, and only the
// 15-bit path uses the colour table, which is built on first use. A 24-bit frame is staged row by
// row over a black background, after which its right edge is blanked. The s_d24_ state is shared
// with the GP1 code, which clears it on depth changes and resets.
constexpr u32 kBlack = 0xFF000000u;
constexpr u32 kMovieRecentFrames = 10;

u32 s_screen_kind_cfg;
int s_screen_lut_init;
ColorLut *s_screen_lut;

void rebuild_screen_lut(void)
{
    // The flag is set before anything can return early, so a raw kind or a failed creation is also
    // remembered and not retried for every pixel. A null table then means plain bit expansion.
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    s32 kind = (s32)s_screen_kind_cfg;
    s32 from_env;
    if (screen_kind_from_name(std::getenv("PSX_SCREEN"), &from_env)) kind = from_env;
    if (kind == SCREEN_KIND_RAW) return;
    const ColorLutParams params{kind, -1.0, COLOR_LUT_TARGET_SRGB};
    s_screen_lut = color_lut_create(&params);
    if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

u8 expand5(int c)
{
    // Repeats the top bits at the bottom so that full scale is reached: 31 gives 248 | 7 = 255, 16
    // gives 128 | 4 = 132. Expects c in 0..31.
    return (u8)((c << 3) | (c >> 2));
}

void pixel15(const u16 *image, const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b)
{
    if (!s_screen_lut_init) rebuild_screen_lut();
    // Both coordinates wrap at the VRAM edges: display_x 1000 with x 30 reads column 6.
    const u16 p = image[(((u32)info->display_y + y) & 511) * 1024 + (((u32)info->display_x + x) & 1023)];
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p, r, g, b);
        return;
    }
    *r = expand5(p & 31);
    *g = expand5((p >> 5) & 31);
    *b = expand5((p >> 10) & 31);
}

// Byte k of a 2048-byte VRAM row.
u8 row_byte(const u16 *row, u32 k)
{
    const u16 word = row[k / 2];
    return (u8)((k & 1) ? word >> 8 : word & 0xFF);
}

void pixel24(const u16 *image, const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b)
{
    const u16 *row = image + (((u32)info->display_y + y) & 511) * 1024;
    // Byte offset in the row: three bytes per pixel, two per VRAM column, so display_x 10 and x 5
    // give 35. Unlike the 15-bit path it does not wrap; a pixel that would cross byte 2047 is
    // black.
    const u32 o = 3 * x + 2 * ((u32)info->display_x & 1023);
    if (o + 2 > 2047) {
        *r = *g = *b = 0;
        return;
    }
    *r = row_byte(row, o);
    *g = row_byte(row, o + 1);
    *b = row_byte(row, o + 2);
}

void pixel_any(const u16 *image, const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b)
{
    if (info->depth24) pixel24(image, info, x, y, r, g, b);
    else pixel15(image, info, x, y, r, g, b);
}

void fill_black(u32 *out, u32 count)
{
    for (u32 i = 0; i < count; i++) out[i] = kBlack;
}

// Column from which the staged rows are blanked, or row_width when none is.
u32 right_blank_start(const GpuDisplayInfo *info, u32 row_width, u32 right_blank)
{
    // Rows no wider than this margin are never blanked, which also keeps row_width - right_blank
    // below from wrapping.
    const u32 margin = right_blank > 7 ? right_blank : 7;
    if (margin >= row_width || (right_blank == 0 && !s_d24_crop)) return row_width;
    u32 start = row_width - right_blank;
    const u32 c = (u32)info->display_x & 1023;
    if (info->depth24 && s_d24_upload_x1 != 0 && s_d24_upload_x1 > c) {
        // Bytes uploaded to the right of the display start. With an upload edge of 480 and a start
        // of 0 that is 960 bytes, or 320 pixels, so a 368-pixel row is blanked from 320.
        const u32 d = 2 * (s_d24_upload_x1 - c);
        if (d > 2) {
            const u32 limit = d / 3 < row_width ? d / 3 : row_width;
            if (limit != 0 && limit < row_width && limit < start) start = limit;
        }
    }
    return start;
}

} // namespace

void gpu_set_screen_kind(u32 kind)
{
    const u32 k = kind > 3 ? 0 : kind;
    if (k == s_screen_kind_cfg) return;
    s_screen_kind_cfg = k;
    // Only marks the table stale; the next 15-bit pixel read rebuilds it.
    s_screen_lut_init = 0;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b)
{
    pixel_any(gpu_get_vram(), info, x, y, r, g, b);
}

u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, u32 x, u32 y)
{
    u8 r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return kBlack | (u32)r << 16 | (u32)g << 8 | b;
}

void gpu_display_pixel_rgb_in(const u16 *image, const GpuDisplayInfo *info, u32 x, u32 y, u8 *r,
                              u8 *g, u8 *b)
{
    pixel_any(image, info, x, y, r, g, b);
}

void gpu_depth24_present_row(const GpuDisplayInfo *info, u32 row, u32 *out, u32 count)
{
    const u32 vram_row = ((u32)info->display_y + row) & 511;
    if (mdec_recently_active(kMovieRecentFrames)) {
        // The marks are cleared once, as streaming begins, so rows marked earlier do not count as
        // delivered for this movie.
        if (!s_d24_streaming) std::memset(s_d24_rows, 0, sizeof s_d24_rows);
        s_d24_streaming = 1;
        if (!s_d24_rows[vram_row]) {
            fill_black(out, count);
            return;
        }
    } else {
        s_d24_streaming = 0;
    }
    const u16 *line = gpu_get_vram() + vram_row * 1024;
    const u32 dx = (u32)info->display_x & 1023;
    const u32 b = 2 * dx;
    u32 n = 0;
    // Counts the whole pixels left in the VRAM row: 682 from column 0, 1 from column 1022. Column
    // 1023 has only two bytes left, and 2045 - b would wrap there.
    if (dx != 1023) {
        n = (2045 - b) / 3 + 1;
        if (n > count) n = count;
    }
    for (u32 k = 0; k < n; k++) {
        const u32 o = b + 3 * k;
        out[k] = kBlack | (u32)row_byte(line, o) << 16 | (u32)row_byte(line, o + 1) << 8 |
                 row_byte(line, o + 2);
    }
    fill_black(out + n, count - n);
}

u32 gpu_depth24_stage_scanout(const GpuDisplayInfo *info, u32 *out, u32 row_width,
                              u32 right_blank)
{
    if (!out || !info || row_width == 0 || info->screen_height <= 0) return 0;
    const u32 frame_h = (u32)info->screen_height;
    fill_black(out, row_width * frame_h);
    const u32 origin = (u32)info->screen_origin_y;
    // Guards the subtraction below; a negative origin, turned unsigned, also ends here with an
    // all-black frame.
    if (origin >= frame_h) return 0;
    const u32 height = info->height > 0 ? (u32)info->height : 0;
    const u32 rows = height < frame_h - origin ? height : frame_h - origin;
    for (u32 i = 0; i < rows; i++)
        gpu_depth24_present_row(info, (u32)info->skip_y + i, out + (origin + i) * row_width,
                                row_width);
    const u32 start = right_blank_start(info, row_width, right_blank);
    for (u32 i = 0; i < rows; i++) fill_black(out + (origin + i) * row_width + start, row_width - start);
    return rows;
}

u32 gpu_depth24_rgb_limit(u32 x, u32 width)
{
    // A 15-bit display has no limit. In 24-bit mode a start at column 320 and an upload edge of
    // 560 give 480 bytes, hence 160 pixels.
    if (!(display_depth & 1) || width == 0) return width;
    const u32 c = x & 1023;
    if (s_d24_upload_x1 == 0 || s_d24_upload_x1 <= c) return 0;
    const u32 d = 2 * (s_d24_upload_x1 - c);
    if (d <= 2) return 0;
    return d / 3 < width ? d / 3 : width;
}

void gpu_depth24_upload_span_reset(void)
{
    s_d24_upload_x1 = 0;
}

int gpu_depth24_present_hold_tick(void)
{
    return (int)s_d24_present_skip;
}

void gpu_depth24_on_savestate_loaded(void)
{
    s_d24_present_hold = 0;
    s_d24_present_skip = 0;
    std::memset(s_d24_rows, 0, sizeof s_d24_rows);
    s_d24_streaming = 0;
}

int gpu_display_is_depth24(void)
{
    return (int)(display_depth & 1);
}

void gpu_set_depth24_crop_to_picture(int on)
{
    // Acts in two places: the display description drops the bands above and below the picture, and
    // staging may blank the right edge even when right_blank is 0.
    s_d24_crop = on != 0;
}

int gpu_depth24_crop_to_picture(void)
{
    return (int)s_d24_crop;
}
