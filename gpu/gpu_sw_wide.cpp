// Wide surfaces of the software renderer: up to four private images, one per frame buffer, wider
// than the buffer so that geometry beyond the 4:3 picture has somewhere to land. The drawing
// operations run a last pass into the current one (the wide pass); backdrop primitives can be
// stretched across the wider picture. Surfaces are made only by a target or a clear and freed only
// by a configuration or scale change, so that reading them out never allocates.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"

// Keeps each wide image in a slot keyed by its base column and maps VRAM coordinates onto it.
// Configuration fixes width and margin, a target call then picks the current surface, and the
// drawing functions convert a primitive's coordinates for the raster routines. A column has the
// base taken off and the margin and view shift added before it is multiplied by g_scale; a row is
// only scaled. Clears and read-outs name their surface by base and leave the current target alone.
s32 g_ws_bd_stretch_on = 1;
// A percentage; below 1 the factor comes from the ratio of the surface width to the inner width.
s32 g_ws_bd_stretch_pct = 0;

namespace {

constexpr int kSlots = 4;
constexpr int kVramRows = 512;
constexpr int kTileSize = 16;
constexpr int kTileBandRows = 240;
// Widest surface taken, in native columns: at scale 4 it is 65,536 x 2,048 pixels, whose count
// still fits the int that the dump answers.
constexpr int kMaxWidth = 16384;

s32 g_wide_w;
s32 g_wide_off;
u16 *g_wide_surf[kSlots];
// A base counts only while its slot holds a surface, which is why lookups test both.
s32 g_wide_base[kSlots] = {-1, -1, -1, -1};
s32 g_wide_cur_base;
s32 view_enabled;
s32 view_shift;
s32 view_pad_left, view_pad_right;

int surface_width(void)
{
    return g_scale * g_wide_w;
}

int surface_height(void)
{
    return g_scale * kVramRows;
}

// The shift from VRAM columns to unscaled surface columns of the current target.
int shift_b(void)
{
    // With base 320, margin 53 and no view shift this is -267, so VRAM column 320 lands on surface
    // column 53.
    return view_shift + g_wide_off - g_wide_cur_base;
}

u16 *find_surface(int base)
{
    for (int i = 0; i < kSlots; i++)
        if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
    return nullptr;
}

// A new surface starts zeroed. Slots are not recycled here: once all are taken, another base gets
// nullptr until the surfaces are freed. The base is stored only after the allocation succeeds, so
// a failure leaves the slot free.
u16 *find_or_allocate(int base)
{
    if (u16 *found = find_surface(base)) return found;
    for (int i = 0; i < kSlots; i++) {
        if (g_wide_surf[i]) continue;
        const size_t pixels = (size_t)surface_width() * (size_t)surface_height();
        g_wide_surf[i] = static_cast<u16 *>(std::calloc(pixels, sizeof(u16)));
        if (!g_wide_surf[i]) return nullptr;
        g_wide_base[i] = base;
        return g_wide_surf[i];
    }
    return nullptr;
}

// Rows y .. y + h - 1 of VRAM as surface rows, cut to the surface.
struct RowRange {
    // The end is exclusive, and a range whose first is not below its end is empty.
    int first, end;
};

RowRange surface_rows(int y, int h)
{
    const int s = g_scale;
    // At scale 2, y -8 with h 16 becomes rows 0 to 15.
    return RowRange{std::max(0, y * s), std::min((y + h) * s, kVramRows * s)};
}

// Columns are scaled ones and are not clipped here, so callers must keep them within the surface
// width.
void fill_columns(u16 *surface, RowRange rows, int first, int end, u16 colour)
{
    const int width = surface_width();
    for (int row = rows.first; row < rows.end; row++)
        std::fill(surface + (size_t)row * width + first, surface + (size_t)row * width + end, colour);
}

// The same widening as the normal display read-out uses, so both pictures show equal colours.
u32 host_pixel(u16 p)
{
    const u32 r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

void convert_row(const u16 *src, u32 *dst, int n)
{
    for (int i = 0; i < n; i++) dst[i] = host_pixel(src[i]);
}

// ---- backdrop stretch ----

struct Stretch {
    bool on;
    float centre, factor;
    // Scales the distance from the centre: with centre 160 and factor 1.25, column 0 goes to -40
    // and column 320 to 360.
    int apply(int x) const { return (int)std::round(centre + ((float)x - centre) * factor); }
};

// The native columns between the two margins: width 426 with margin 53 leaves 320.
int inner_width(void)
{
    return g_wide_w - 2 * g_wide_off;
}

// Asked once per primitive, during its wide pass only.
Stretch backdrop_stretch(void)
{
    const int inner = inner_width();
    if (!g_ws_bd_stretch_on || g_wide_w <= 0 || !g_wide_cur || inner <= 0 || !psx_ws_prim_in_backdrop())
        return Stretch{false, 0.0f, 1.0f};
    // Width 426 over an inner 320 gives 1.33125, which makes the inner picture span the whole
    // surface.
    const float factor = g_ws_bd_stretch_pct < 1 ? (float)g_wide_w / (float)inner
                                                  : (float)g_ws_bd_stretch_pct / 100.0f;
    // The centre is a VRAM column, because the stretch is applied before the shift to surface
    // columns.
    return Stretch{true, (float)g_wide_cur_base + (float)inner * 0.5f, factor};
}

// A rectangle's left edge and width after the stretch: both edges move, the width is what lies
// between them.
void stretch_span(const Stretch &st, int *x, int *w)
{
    // Rounding the edges instead of the width keeps neighbours joined. With centre 160 and factor
    // 1.25, x 10 and w 3 give -28 and 4, and a rectangle starting at 13 begins at -24, where this
    // one ends.
    const int left = st.apply(*x), right = st.apply(*x + *w);
    *x = left;
    *w = right - left;
}

void free_surfaces(void)
{
    for (int i = 0; i < kSlots; i++) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    // The current target points into one of the freed slots, so it must go as well.
    g_wide_cur = nullptr;
}

bool inside_surface(int col, int row)
{
    return col >= 0 && col < surface_width() && row >= 0 && row < surface_height();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Configuration and targets

void sw_wide_free_all(void)
{
    // Width and margin stay configured, so the next target or clear allocates again. Surfaces must
    // be dropped when g_scale changes, since row length and height are computed from the present
    // scale and no longer match an older allocation.
    free_surfaces();
}

void sw_wide_configure(int width, int margin)
{
    if (width <= 0 || width > kMaxWidth) {
        // A width out of range switches the wide surfaces off: targets then yield nullptr and
        // clears do nothing.
        free_surfaces();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    // Only the width affects the allocation; a new margin merely moves where things are drawn.
    // After a width change a target has to be set again before drawing.
    if (width != g_wide_w) free_surfaces();
    g_wide_w = width;
    g_wide_off = margin;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    view_enabled = enabled;
    // Zeros stand in while the view is off, so the users of these values need not test the switch.
    view_shift = enabled ? shift : 0;
    view_pad_left = enabled ? pad_left : 0;
    view_pad_right = enabled ? pad_right : 0;
}

u16 *sw_wide_set_target(int base)
{
    // The base is recorded even when no surface can be had; callers learn that from the nullptr.
    g_wide_cur_base = base;
    g_wide_cur = g_wide_w > 0 ? find_or_allocate(base) : nullptr;
    return g_wide_cur;
}

void sw_wide_disable_target(void)
{
    // Only the selection ends; the surface and its picture stay for read-out.
    g_wide_cur = nullptr;
}

int sw_wide_width(void)
{
    return g_wide_w;
}

// ---------------------------------------------------------------------------------------------
// Clears

void sw_wide_clear(int base, int y, int h, u16 colour)
{
    if (g_wide_w <= 0) return;
    u16 *surface = find_or_allocate(base);
    if (!surface) return;
    fill_columns(surface, surface_rows(y, h), 0, surface_width(), colour);
}

void sw_wide_clear_margins(int base, int y, int h, u16 colour, int flags)
{
    const int margin = g_scale * g_wide_off, width = surface_width();
    // Margins that meet or overlap would leave no picture between them, so nothing is cleared.
    if (g_wide_w <= 0 || margin < 1 || 2 * margin >= width) return;
    u16 *surface = find_or_allocate(base);
    if (!surface) return;
    const RowRange rows = surface_rows(y, h);
    // Bit 0 selects the left margin and bit 1 the right, so 3 clears both.
    if (flags & 1) fill_columns(surface, rows, 0, margin, colour);
    if (flags & 2) fill_columns(surface, rows, width - margin, width, colour);
}

// ---------------------------------------------------------------------------------------------
// Read-out

int sw_render_wide_display(u32 *out, int pitch, int base, int y, int h)
{
    const int s = g_scale;
    const u16 *surface = find_surface(base);
    if (!surface || g_wide_w <= 0 || h * s <= 0) return 0;
    const int width = surface_width(), rows = h * s;
    for (int i = 0; i < rows; i++) {
        // Rows beyond the surface repeat its nearest edge row, so the output always has h * s
        // rows.
        const int src_row = std::clamp(y * s + i, 0, surface_height() - 1);
        // The signed offset lets a negative pitch walk upwards through the output.
        u32 *dst = reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(out) + (std::ptrdiff_t)i * pitch);
        convert_row(surface + (size_t)src_row * width, dst, width);
    }
    return rows * width;
}

int sw_wide_dump_full(void *out, int capacity, int *w, int *h, int base)
{
    const u16 *surface = find_surface(base);
    if (!surface || g_wide_w <= 0) return 0;
    const int width = surface_width(), height = surface_height();
    // Capacity counts pixels, not bytes. The product is formed in 64 bits, and on refusal neither
    // the buffer nor w and h are touched.
    if ((long long)capacity < (long long)width * height) return 0;
    u32 *dst = static_cast<u32 *>(out);
    for (int row = 0; row < height; row++)
        convert_row(surface + (size_t)row * width, dst + (size_t)row * width, width);
    if (w) *w = width;
    if (h) *h = height;
    return width * height;
}

// ---------------------------------------------------------------------------------------------
// The wide pass

RasterTarget sw_wide_target(void)
{
    const int s = g_scale;
    // The last four values are inclusive clip limits: at scale 2 a g_clip_y2 of 239 gives row 479.
    // The columns are limited by the view pads instead of the drawing area, as that would keep
    // primitives out of the margins.
    return RasterTarget{g_wide_cur,
                        surface_width(),
                        surface_height(),
                        s,
                        gpu_raster_skipped_row(),
                        s * view_pad_left,
                        s * g_clip_y1,
                        s * (g_wide_w - view_pad_right) - 1,
                        s * (g_clip_y2 + 1) - 1};
}

// With base 320, margin 53, no view shift and scale 2, x 330 gives (330 - 267) * 2 = 126.
int sw_wide_column(int x)
{
    return (x + shift_b()) * g_scale;
}

void sw_wide_triangle_vertices(const int xs[3], const int ys[3], int wx[3], int wy[3])
{
    const int s = g_scale;
    if (g_precise_valid) {
        for (int i = 0; i < 3; i++) {
            // The precise position is already scaled, so only the shift is multiplied. This path
            // leaves out the backdrop stretch.
            wx[i] = sw_precise_scaled(g_precise_x16[i], s) + s * shift_b();
            wy[i] = sw_precise_scaled(g_precise_y16[i], s);
        }
        return;
    }
    const Stretch st = backdrop_stretch();
    for (int i = 0; i < 3; i++) {
        wx[i] = sw_wide_column(st.on ? st.apply(xs[i]) : xs[i]);
        wy[i] = ys[i] * s;
    }
}

void sw_wide_flat_rect(int x, int y, int w, int h, u16 colour)
{
    const int s = g_scale, inner = inner_width();
    const RasterTarget t = sw_wide_target();
    // A rectangle that spans the whole inner width is widened to the full surface, margins
    // included, and needs no stretch.
    if (inner > 0 && x - g_wide_cur_base <= 0 && x + w - g_wide_cur_base >= inner) {
        raster_flat_rect(t, 0, y * s, surface_width(), h * s, colour);
        return;
    }
    const Stretch st = backdrop_stretch();
    if (st.on) stretch_span(st, &x, &w);
    raster_flat_rect(t, sw_wide_column(x), y * s, w * s, h * s, colour);
}

void sw_wide_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int page)
{
    const int s = g_scale;
    const RasterTarget t = sw_wide_target();
    const Stretch st = backdrop_stretch();
    if (!st.on) {
        raster_textured_rect(t, sw_wide_column(x), y * s, w * s, h * s, u, v, clut_x, clut_y, page);
        return;
    }
    int sx = x, sw = w;
    stretch_span(st, &sx, &sw);
    if (sw <= 0 || h <= 0) return;
    // The texture end uses the original w and h, so the same texels are spread over the new width.
    raster_textured_rect_scaled(t, sw_wide_column(sx), y * s, sw * s, h * s, u, v, u + w, v + h,
                                clut_x, clut_y, page);
}

void sw_wide_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int page)
{
    const int s = g_scale;
    const Stretch st = backdrop_stretch();
    if (st.on) stretch_span(st, &x, &w);
    // The stretch can round a narrow rectangle to zero width, so this test has to follow it.
    if (s * w <= 0 || s * h <= 0) return;
    raster_textured_rect_scaled(sw_wide_target(), sw_wide_column(x), y * s, w * s, h * s, u0, v0,
                                u1, v1, clut_x, clut_y, page);
}

// ---------------------------------------------------------------------------------------------
// Feedback and tiles

namespace {

u16 feedback_colour(u16 pixel, int r, int g, int b, bool raw)
{
    if (raw) return (u16)(pixel & 0x7FFF);
    const int args[3] = {r >> 3, g >> 3, b >> 3};
    int out = 0;
    // A factor of 128 becomes 16 and leaves a channel as it is; 255 becomes 31, so a channel of 20
    // gives 38 and is held at 31.
    for (int c = 0; c < 3; c++) out |= std::min(31, (((pixel >> (5 * c)) & 31) * args[c]) >> 4) << (5 * c);
    return (u16)out;
}

} // namespace

void sw_wide_feedback_rect(int source_base, int sx, int sy, int dx, int dy, int w, int h, int r,
                           int g, int b, int raw, int semi_mode)
{
    const u16 *source = find_surface(source_base);
    // Source and target must differ, or pixels just written would be read back as source.
    if (g_wide_w <= 0 || !source || !g_wide_cur || source == g_wide_cur || w <= 0 || h <= 0) return;
    const s32 saved_enabled = g_semi_trans_enabled, saved_mode = g_semi_trans_mode;
    // A negative mode means opaque. The globals are put back at the end, so the loop must not be
    // left by a return.
    g_semi_trans_enabled = semi_mode >= 0;
    g_semi_trans_mode = semi_mode;
    const bool blending = g_semi_trans_enabled && semi_mode <= 3;
    const int s = g_scale, width = surface_width();
    // Each side subtracts its own base, so the left edge of either frame buffer falls at the
    // margin.
    const int sc0 = (sx - source_base + g_wide_off + view_shift) * s, sr0 = sy * s;
    const int dc0 = (dx - g_wide_cur_base + g_wide_off + view_shift) * s, dr0 = dy * s;
    const RasterTarget t = sw_wide_target();
    for (int j = 0; j < h * s; j++) {
        const int src_row = sr0 + j, dst_row = dr0 + j;
        if (!raster_row_visible(t, dst_row)) continue;
        for (int l = 0; l < w * s; l++) {
            const int src_col = sc0 + l, dst_col = dc0 + l;
            if (!inside_surface(src_col, src_row) || !inside_surface(dst_col, dst_row)) continue;
            if (dst_col < t.clip_x1 || dst_col > t.clip_x2) continue;
            const u16 pixel = source[(size_t)src_row * width + src_col];
            // A pixel of zero is transparent.
            if (pixel == 0) continue;
            u16 &dst = g_wide_cur[(size_t)dst_row * width + dst_col];
            if (g_mask_check_bit && (dst & 0x8000)) continue;
            u16 colour = feedback_colour(pixel, r, g, b, raw != 0);
            if (blending) colour = raster_blend(semi_mode, dst, colour);
            // Bit 15 is set on each pixel written, whatever g_mask_set_bit says; with the mask
            // check on, later writes then leave it alone.
            dst = (u16)(colour | 0x8000);
        }
    }
    g_semi_trans_enabled = saved_enabled;
    g_semi_trans_mode = saved_mode;
}

void sw_wide_emit_tile(int band_top, int x, int y, int u, int v, int clut_x, int clut_y,
                       u32 texpage, u32 colour, int semi, int mode, int raw)
{
    if (!g_wide_cur) return;
    // Each colour byte is cut to five bits, so 0x80 becomes 16. These globals keep the tile's
    // values after the call.
    g_mod_r = (u8)((colour & 0xFF) >> 3);
    g_mod_g = (u8)((colour >> 11) & 31);
    g_mod_b = (u8)((colour >> 19) & 31);
    g_raw_texture = raw != 0;
    g_semi_trans_enabled = semi != 0;
    g_semi_trans_mode = mode & 3;
    const int s = g_scale;
    // The clip is the full surface width and a band of 240 rows from band_top, independent of the
    // drawing area and the view pads.
    const RasterTarget t{g_wide_cur,
                         surface_width(),
                         surface_height(),
                         s,
                         gpu_raster_skipped_row(),
                         0,
                         s * band_top,
                         surface_width() - 1,
                         s * (band_top + kTileBandRows) - 1};
    raster_textured_rect(t, sw_wide_column(x), y * s, kTileSize * s, kTileSize * s, u, v,
                         clut_x & 0xFFFF, clut_y & 0xFFFF, (int)(texpage & 0xFFFF));
}
