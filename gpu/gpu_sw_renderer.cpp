// The software renderer backend: its state and setters, the internal scale with the hi-res
// shadow, native-exact ("faithful") mode, and the drawing operations, each drawn natively into
// VRAM, again into the shadow when the scale is above 1, and last into the current wide surface.
#include "gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_internal.h"

// Setters store drawing state in these globals; a draw call then builds a raster target from them
// for VRAM, next for the shadow if there is one, and last for the current wide surface if there is
// one. The VRAM pass works from plain integer coordinates, so the scale and the precise vertices
// change only the later passes. An image must be bound with sw_renderer_init or
// sw_renderer_rebind_vram before anything is drawn. Precise and perspective data serve a single
// triangle: the triangle entry points clear both flags as they finish, while rectangles and lines
// leave them alone.
u16 *g_vram;
// Shadow pixels per VRAM pixel along each axis. sw_renderer_set_scale keeps it within 1 to 4 and
// falls back to 1 when the shadow cannot be allocated.
s32 g_scale = 1;
// Allocated and freed in sw_renderer_set_scale. Null turns off the hi-res pass of the drawing
// operations, so they test this pointer and not the scale.
u16 *g_hr;
s32 g_hr_w = 1024, g_hr_h = 512;
// Clip edges in VRAM pixels, all four inclusive: the full area is 0, 0, 1023, 511.
s32 g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
s32 g_semi_trans_enabled, g_semi_trans_mode;
s32 g_mask_set_bit, g_mask_check_bit;
u8 g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
// Modulation factors cut to 5 bits, so 16 stands for an 8-bit channel value of 128.
u8 g_mod_r, g_mod_g, g_mod_b;
s32 g_raw_texture;
s32 g_texture_filter;
s32 g_uv_lim[4] = {0, 0, 255, 255};
s32 g_precise_valid;
s32 g_perspective_valid;
// Vertex positions in VRAM pixels with 16 fraction bits, read only while g_precise_valid is set.
s32 g_precise_x16[3], g_precise_y16[3];
u16 *g_wide_cur;

namespace {

// The filter setting as last requested, kept apart from g_texture_filter so that leaving faithful
// mode can restore it.
s32 g_texture_filter_req;
s32 g_faithful_authority;
float g_perspective_q[3];
s32 g_perspective_triangles;

// Equal weights for the rasterisers when a triangle carries no perspective data.
const float kFlatQ[3] = {1.0f, 1.0f, 1.0f};

RasterTarget native_target(void)
{
    return RasterTarget{g_vram,    1024,      512,       1,        gpu_raster_skipped_row(),
                        g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

// Scales the clip rectangle along with the image. The far edges are inclusive, so they must reach
// the last shadow pixel of their VRAM pixel: at scale 2 a right edge of 319 becomes 2 * 319 + 1 =
// 639, and without the + s - 1 column 639 would stay undrawn.
RasterTarget hires_target(void)
{
    const int s = g_scale;
    return RasterTarget{g_hr,          g_hr_w,
                        g_hr_h,        s,
                        gpu_raster_skipped_row(),
                        s * g_clip_x1, s * g_clip_y1,
                        s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1};
}

void clear_one_shot(void)
{
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

// The three vertices for the hi-res pass.
void hires_vertices(const int xs[3], const int ys[3], int hx[3], int hy[3])
{
    for (int i = 0; i < 3; i++) {
        // Precise positions keep the fraction that the integer vertices have lost. At scale 2 an x
        // of 10.5 lands on shadow column 21, where the integer vertex 10 gives 20.
        if (g_precise_valid) {
            hx[i] = sw_precise_scaled(g_precise_x16[i], g_scale);
            hy[i] = sw_precise_scaled(g_precise_y16[i], g_scale);
        } else {
            hx[i] = xs[i] * g_scale;
            hy[i] = ys[i] * g_scale;
        }
    }
}

// True when the cross product of two edges is zero, which also covers repeated vertices. The
// products are 64-bit so that long edges cannot overflow them.
bool collinear(const int xs[3], const int ys[3])
{
    return (s64)(xs[1] - xs[0]) * (ys[2] - ys[0]) == (s64)(ys[1] - ys[0]) * (xs[2] - xs[0]);
}

void draw_textured_passes(TexVertex v[3], int clut_x, int clut_y, int page, int raw,
                          bool shaded)
{
    // These copies must be taken before any pass runs, because the scaled passes overwrite the
    // positions in v. Both scaled passes derive their vertices from the copies, so the wide pass
    // does not start from shadow coordinates.
    const int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
    // Returning here still leaves the one-shot flags to the caller, which clears them after this
    // call.
    if (collinear(xs, ys)) return;
    // The limits are worked out once from the native positions and then hold for all the passes.
    if (g_texture_filter) {
        const int us[3] = {v[0].u, v[1].u, v[2].u}, vs[3] = {v[0].v, v[1].v, v[2].v};
        sw_tri_uv_limits(xs, ys, us, vs, g_perspective_valid);
    }
    const float *q = g_perspective_valid ? g_perspective_q : kFlatQ;
    const int persp = g_perspective_valid;
    // Without px and py the vertices are used as they stand, which is right only for the native
    // pass, and only while it runs first.
    auto draw = [&](const RasterTarget &t, const int *px = nullptr, const int *py = nullptr) {
        if (px) {
            for (int i = 0; i < 3; i++) {
                v[i].x = px[i];
                v[i].y = py[i];
            }
        }
        if (shaded) raster_shaded_textured_triangle(t, v, q, clut_x, clut_y, page, raw, persp);
        else raster_textured_triangle(t, v, q, clut_x, clut_y, page, persp);
    };
    draw(native_target());
    int px[3], py[3];
    if (g_hr) {
        hires_vertices(xs, ys, px, py);
        draw(hires_target(), px, py);
    }
    if (g_wide_cur) {
        sw_wide_triangle_vertices(xs, ys, px, py);
        draw(sw_wide_target(), px, py);
    }
}

// Cuts a 24-bit colour with red in the low byte to 5 bits per channel. A green byte of 0xFF sits
// in bits 8-15, and shifting by 11 leaves its top five bits, 31.
TexVertex tex_vertex(int x, int y, int u, int v, u32 c24)
{
    return TexVertex{x, y, u, v, (int)((c24 >> 3) & 31), (int)((c24 >> 11) & 31),
                     (int)((c24 >> 19) & 31)};
}

// ---- lines ----

// The s x s block of a line point on a scaled target, its top-left at (col0, row0).
void plot_block(const RasterTarget &t, int col0, int row0, u16 colour, bool flat)
{
    const int s = t.scale;
    for (int row = row0; row < row0 + s; row++) {
        if (!raster_row_visible(t, row)) continue;
        for (int col = col0; col < col0 + s; col++) {
            // Tested for each pixel, since a block can straddle the target's edge or the clip edge
            // and must then be drawn in part.
            if (col < 0 || col >= t.width || col < t.clip_x1 || col > t.clip_x2) continue;
            raster_put_untextured(t, col, row, colour, flat);
        }
    }
}

// The column bound 1023 is fixed, so this suits the 1024-wide native target only; scaled targets
// go through plot_block.
void plot_native(const RasterTarget &t, int x, int y, u16 colour, bool flat)
{
    if (x < t.clip_x1 || x > t.clip_x2 || x < 0 || x > 1023) return;
    if (!raster_row_visible(t, y)) return;
    raster_put_untextured(t, x, y, colour, flat);
}

// The all-octant integer Bresenham walk; colour_at(k, n) gives the k-th point's colour.
template <class ColourAt>
void walk_line(int x0, int y0, int x1, int y1, bool flat, ColourAt &&colour_at)
{
    const RasterTarget native = native_target();
    const bool hires = g_hr != nullptr;
    // An absent pass gets a copy of the native target merely to initialise the constant; the hires
    // and wide flags keep it from being drawn to.
    const RasterTarget shadow = hires ? hires_target() : native;
    const bool wide = g_wide_cur != nullptr;
    const RasterTarget surface = wide ? sw_wide_target() : native;
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // The number of steps along the longer axis, so k runs from 0 to n. It is at least 1, so that
    // a colour function can divide by it even for a one-point line.
    const int n = std::max(std::max(dx, dy), 1);
    // For (0,0) to (3,1) err starts at 2 and the walk visits (0,0), (1,0), (2,1) and (3,1).
    int err = dx - dy, x = x0, y = y0;
    for (int k = 0;; k++) {
        // Decided before plotting and acted on after it, so both end points are drawn and a line
        // of equal ends gives one pixel.
        const bool last = x == x1 && y == y1;
        const u16 colour = colour_at(k, n, last);
        plot_native(native, x, y, colour, flat);
        if (hires) plot_block(shadow, x * shadow.scale, y * shadow.scale, colour, flat);
        if (wide) plot_block(surface, sw_wide_column(x), y * surface.scale, colour, flat);
        if (last) break;
        // Both tests must see the same value, taken before err changes; when both pass, the step
        // is diagonal.
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// The wide pass of a triangle drawn by an untextured rasteriser.
template <class Draw>
void wide_triangle_pass(const int xs[3], const int ys[3], Draw &&draw)
{
    if (!g_wide_cur) return;
    int wx[3], wy[3];
    sw_wide_triangle_vertices(xs, ys, wx, wy);
    draw(sw_wide_target(), wx, wy);
}

// Drops the surface pointer that sw_wide_set_target answers, to fit the backend table.
void table_wide_set_target(int base)
{
    sw_wide_set_target(base);
}

} // namespace

// Scales a 16.16 position and rounds it to the nearest integer, halves away from zero: 1.5 gives 2
// and -1.5 gives -2. Negative values are rounded by magnitude because a plain shift would round
// their halves the other way. The product is 64-bit, as a scale of 4 can exceed 32 bits.
int sw_precise_scaled(s32 v16, int scale)
{
    const s64 v = (s64)v16 * scale;
    return v >= 0 ? (int)((v + 0x8000) >> 16) : -(int)((0x8000 - v) >> 16);
}

// ---------------------------------------------------------------------------------------------
// Set-up and state

void sw_renderer_init(u16 *vram)
{
    // Binds the image and resets the drawing state. The scale, the shadow and the faithful flag
    // are not touched here.
    g_vram = vram;
    g_clip_x1 = 0;
    g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = 0;
    g_semi_trans_mode = 0;
    g_mask_set_bit = 0;
    g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter = 0;
    g_texture_filter_req = 0;
}

void sw_renderer_rebind_vram(u16 *image)
{
    g_vram = image;
}

// Frees the shadow and all wide surfaces before the scale changes, since their sizes depend on it.
// Pointers obtained earlier from sw_renderer_shadow are dead after this call, even when the scale
// stays the same. The new shadow starts zeroed and is not filled from VRAM.
void sw_renderer_set_scale(int scale)
{
    std::free(g_hr);
    g_hr = nullptr;
    sw_wide_free_all();
    g_scale = scale <= 0 ? 1 : (scale > 4 ? 4 : scale);
    g_hr_w = 1024;
    g_hr_h = 512;
    if (scale <= 1) return;
    // Computed in size_t; at scale 4 this is 4096 * 2048 = 8,388,608 pixels, or 16 MiB.
    const size_t pixels = (size_t)1024 * g_scale * 512 * g_scale;
    g_hr = static_cast<u16 *>(std::calloc(pixels, sizeof(u16)));
    // Without memory the renderer goes on at native scale; g_hr_w and g_hr_h already hold 1024 and
    // 512.
    if (!g_hr) {
        g_scale = 1;
        return;
    }
    g_hr_w = 1024 * g_scale;
    g_hr_h = 512 * g_scale;
}

int sw_renderer_scale(void)
{
    return g_scale;
}

// The sizes are stored even when the answer is null, and are then 1024 by 512. Either pointer may
// be null.
const u16 *sw_renderer_shadow(int *width, int *height)
{
    if (width) *width = g_hr_w;
    if (height) *height = g_hr_h;
    return g_hr;
}

// Turning the mode on drops pending precise and perspective data and suspends the filter; turning
// it off brings back the last requested filter. While it is on, the setters refuse to raise those
// flags again.
void sw_set_faithful_authority(int on)
{
    g_faithful_authority = on != 0;
    if (g_faithful_authority) {
        clear_one_shot();
        g_texture_filter = 0;
    } else {
        g_texture_filter = g_texture_filter_req;
    }
}

int sw_faithful_authority(void)
{
    return g_faithful_authority;
}

// Records the request even in faithful mode, where it takes effect only once the mode ends.
void sw_set_texture_filter(int on)
{
    g_texture_filter_req = on != 0;
    g_texture_filter = g_texture_filter_req && !g_faithful_authority;
}

int sw_texture_filter(void)
{
    return g_texture_filter;
}

void sw_set_semi_transparency(int enabled, int mode)
{
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit)
{
    g_mask_set_bit = set_bit;
    g_mask_check_bit = check_bit;
}

// Unpacks four 5-bit fields from bit 0 upwards and ignores bits 20 and above. The word 0x421 gives
// mask x 1, mask y 1, offset x 1 and offset y 0.
void sw_set_texture_window(u32 word)
{
    g_tw_mask_x = (u8)(word & 31);
    g_tw_mask_y = (u8)((word >> 5) & 31);
    g_tw_off_x = (u8)((word >> 10) & 31);
    g_tw_off_y = (u8)((word >> 15) & 31);
}

void sw_get_texture_window(int *mask_x, int *mask_y, int *off_x, int *off_y)
{
    *mask_x = g_tw_mask_x;
    *mask_y = g_tw_mask_y;
    *off_x = g_tw_off_x;
    *off_y = g_tw_off_y;
}

void sw_set_color_modulation(int r, int g, int b, int raw)
{
    g_mod_r = (u8)((r >> 3) & 31);
    g_mod_g = (u8)((g >> 3) & 31);
    g_mod_b = (u8)((b >> 3) & 31);
    g_raw_texture = raw;
}

// The positions are stored in any case; only the flag decides whether hires_vertices uses them.
// Call it just before the triangle it belongs to.
void sw_set_precise_triangle(int flag, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2)
{
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
    g_precise_valid = flag != 0 && !g_faithful_authority;
}

void sw_set_perspective_triangle(int flag, float q0, float q1, float q2)
{
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    // One weight that is zero, negative or not a number turns perspective off for the whole
    // triangle. The counter also counts triangles whose data faithful mode then ignores.
    if (flag != 0 && q0 > 0 && q1 > 0 && q2 > 0) {
        g_perspective_valid = !g_faithful_authority;
        g_perspective_triangles++;
    } else {
        g_perspective_valid = 0;
    }
}

int sw_perspective_triangle_count(void)
{
    return g_perspective_triangles;
}

// Clamps each edge to VRAM by itself and does not swap edges given in reverse order.
void sw_set_draw_area(int x1, int y1, int x2, int y2)
{
    g_clip_x1 = std::clamp(x1, 0, 1023);
    g_clip_y1 = std::clamp(y1, 0, 511);
    g_clip_x2 = std::clamp(x2, 0, 1023);
    g_clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2)
{
    *x1 = g_clip_x1;
    *y1 = g_clip_y1;
    *x2 = g_clip_x2;
    *y2 = g_clip_y2;
}

// The GPU core adds the draw offset to every vertex before calling the backend.
void sw_set_draw_offset(int, int) {}

// ---------------------------------------------------------------------------------------------
// Triangles

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour)
{
    // Uses the integer vertices even when precise ones are set, so VRAM does not depend on the
    // enhancement.
    raster_flat_triangle(native_target(), x0, y0, x1, y1, x2, y2, colour);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    auto draw = [&](const RasterTarget &t, const int px[3], const int py[3]) {
        raster_flat_triangle(t, px[0], py[0], px[1], py[1], px[2], py[2], colour);
    };
    if (g_hr) {
        int hx[3], hy[3];
        hires_vertices(xs, ys, hx, hy);
        draw(hires_target(), hx, hy);
    }
    wide_triangle_pass(xs, ys, draw);
    // Otherwise the next triangle would inherit this one's precise vertices.
    clear_one_shot();
}

void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                              u16 c2)
{
    raster_gouraud_triangle(native_target(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    auto draw = [&](const RasterTarget &t, const int px[3], const int py[3]) {
        raster_gouraud_triangle(t, px[0], py[0], c0, px[1], py[1], c1, px[2], py[2], c2);
    };
    if (g_hr) {
        int hx[3], hy[3];
        hires_vertices(xs, ys, hx, hy);
        draw(hires_target(), hx, hy);
    }
    wide_triangle_pass(xs, ys, draw);
    clear_one_shot();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 texpage)
{
    // Vertex colours are zero because the unshaded path supplies none.
    TexVertex v[3] = {{x0, y0, u0, v0, 0, 0, 0}, {x1, y1, u1, v1, 0, 0, 0},
                      {x2, y2, u2, v2, 0, 0, 0}};
    draw_textured_passes(v, clut_x, clut_y, texpage, g_raw_texture, false);
    clear_one_shot();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                      int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                      u32 c2, u16 clut_x, u16 clut_y, u16 texpage, int raw)
{
    TexVertex v[3] = {tex_vertex(x0, y0, u0, v0, c0), tex_vertex(x1, y1, u1, v1, c1),
                      tex_vertex(x2, y2, u2, v2, c2)};
    draw_textured_passes(v, clut_x, clut_y, texpage, raw, true);
    clear_one_shot();
}

// ---------------------------------------------------------------------------------------------
// Rectangles

void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    raster_flat_rect(native_target(), x, y, w, h, colour);
    const int s = g_scale;
    // Position and size grow by the same factor, so neighbouring rectangles still meet without gap
    // or overlap. The wide call below takes plain VRAM coordinates instead.
    if (g_hr) raster_flat_rect(hires_target(), x * s, y * s, w * s, h * s, colour);
    if (g_wide_cur) sw_wide_flat_rect(x, y, w, h, colour);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                           u16 texpage)
{
    // The far texture corner is the start plus the size, as this variant has no end coordinates of
    // its own.
    if (g_texture_filter) sw_rect_uv_limits(u, v, u + w, v + h);
    raster_textured_rect(native_target(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr)
        raster_textured_rect(hires_target(), x * s, y * s, w * s, h * s, u, v, clut_x, clut_y,
                             texpage);
    if (g_wide_cur) sw_wide_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage)
{
    // Rejects empty and negative sizes before the limits or any pass sees them.
    if (w <= 0 || h <= 0) return;
    if (g_texture_filter) sw_rect_uv_limits(u0, v0, u1, v1);
    raster_textured_rect_scaled(native_target(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y,
                                texpage);
    const int s = g_scale;
    if (g_hr)
        raster_textured_rect_scaled(hires_target(), x * s, y * s, w * s, h * s, u0, v0, u1, v1,
                                    clut_x, clut_y, texpage);
    if (g_wide_cur)
        sw_wide_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

// ---------------------------------------------------------------------------------------------
// Lines

void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour)
{
    walk_line(x0, y0, x1, y1, true, [&](int, int, bool) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    walk_line(x0, y0, x1, y1, false, [&](int k, int n, bool last) -> u16 {
        // The last point takes the end colour itself, without bit 15, and skips the division.
        if (last) return (u16)(c1 & 0x7FFF);
        int out = 0;
        for (int c = 0; c < 3; c++) {
            const int a = (c0 >> (5 * c)) & 31, b = (c1 >> (5 * c)) & 31;
            // Interpolates each 5-bit channel separately, truncating towards zero. From 0 to 31
            // over n = 4 the points are 0, 7, 15, 23 and then 31. Results stay between a and b, so
            // no channel spills into its neighbour.
            out |= (a + (k * (b - a)) / n) << (5 * c);
        }
        return (u16)out;
    });
}

// ---------------------------------------------------------------------------------------------

const GpuBackendOps SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr, // set_dither: the software renderer never dithers
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    table_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr, // set_depth_triangle
    nullptr, // hd_texture_note
    nullptr, // vram_upload_open
    sw_wide_feedback_rect,
    nullptr, // display_mode_changed
};
