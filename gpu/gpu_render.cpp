// The gr_ layer in front of the active renderer table: selection, forwarding, and the hooks that
// keep the HD-texture session told of overwritten, uploaded, copied and sampled VRAM.
#include "gpu/gpu_render.h"

#include <algorithm>
#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_source.h"

namespace {

// Routes gr_ calls to slots of the table that g_b points at, and mirrors enough state to describe
// draws to the HD-texture hooks. gr_set_backend picks the table, then gr_init hands it the VRAM
// and clears the mirrored state. A textured draw is observed first, then drawn, then its box is
// invalidated within the draw area. Uploads and copies are bracketed by begin and done notes, sent
// to the table's own note slot when it has one and to the hooks otherwise. The source-drawing
// entries at the end bypass the table and call the sw_ functions directly.
const GpuBackendOps *g_b = &SW_BACKEND;
// Kind of the table in g_b, so a failed request for another renderer leaves GR_SOFTWARE here.
// gr_set_backend changes both together and g_b is never null.
int g_effective = GR_SOFTWARE;
int g_hd_semi;
// Mirrored because the table has no slot to read the window back when a draw is observed.
u32 g_hd_texture_window;
// Nonzero when the next triangle has usable q values. Each triangle call clears it after drawing,
// so it has to be set again for every perspective triangle.
int g_hd_perspective;

bool hd_active(void)
{
    return hook_gpu_hd_textures_active() != 0;
}

// Calls a slot of the active table; the device skips a slot the table leaves empty (answering
// the fallback where it wants an answer).
template <typename Slot, typename... Args> void call(Slot slot, Args... args)
{
    if (slot) slot(args...);
}

// R is deduced from the fallback, so the fallback's type decides the type of the answer.
template <typename R, typename Slot, typename... Args> R answer(R fallback, Slot slot, Args... args)
{
    return slot ? slot(args...) : fallback;
}

void hd_note_or_invalidate(int x, int y, int w, int h)
{
    // A table with its own note slot gets the rectangle instead of the hook, not as well as it.
    // The trailing zeros stand in for source coordinates, which matter to the copy note alone.
    if (g_b->hd_texture_note) g_b->hd_texture_note(GR_NOTE_INVALIDATE, x, y, w, h, 0, 0);
    else hook_gpu_hd_textures_invalidate(x, y, w, h);
}

// HD invalidation of an inclusive box, clamped to the renderer's draw area.
void hd_invalidate_box(int x0, int y0, int x1, int y1)
{
    if (!hd_active()) return;
    int l, t, r, b;
    // With an empty get_draw_area slot all four edges are 0, so at most pixel (0, 0) survives the
    // clamping.
    gr_get_draw_area(&l, &t, &r, &b);
    x0 = std::max(x0, l);
    y0 = std::max(y0, t);
    x1 = std::min(x1, r);
    y1 = std::min(y1, b);
    if (x0 > x1 || y0 > y1) return;
    // Both ends are inclusive, hence the + 1: x 300 to 340 against a right edge of 319 becomes 300
    // to 319, width 20.
    hd_note_or_invalidate(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Reports the bounding box, so pixels beside a slanted edge are invalidated although the triangle
// does not cover them.
void hd_invalidate_triangle(int x0, int y0, int x1, int y1, int x2, int y2)
{
    hd_invalidate_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                      std::max({y0, y1, y2}));
}

void hd_invalidate_rect(int x, int y, int w, int h)
{
    // Empty and negative sizes stop here. Otherwise the size becomes an inclusive end: x 10 with w
    // 4 covers 10 to 13.
    if (w >= 1 && h >= 1) hd_invalidate_box(x, y, x + w - 1, y + h - 1);
}

bool hd_observing(void)
{
    // Depends on dumping rather than on hd_active, so draws can be observed while invalidation is
    // off.
    return g_effective != GR_OPENGL && hook_gpu_hd_textures_dump_enabled();
}

// One axis of the texels a rectangle samples; the end texel is exclusive.
void rect_axis(int start, int end, int *lo_out, int *hi_out)
{
    int lo = std::min(start, end), hi = std::max(start, end);
    // The exclusive end is the upper or the lower one depending on direction: 0 to 16 and the
    // mirrored 15 to -1 both give 0..15. Equal ends stay a single texel.
    if (end > start) hi--;
    else if (end < start) lo++;
    // Texel coordinates wrap at 256, so a span crossing a block boundary is widened to the whole
    // axis. For 250 to 260 the last texel is 259; 250 >> 8 is 0 and 259 >> 8 is 1, giving 0..255.
    if ((lo >> 8) != (hi >> 8)) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 0xFF;
        hi &= 0xFF;
    }
    *lo_out = lo;
    *hi_out = hi;
}

void observe(u32 texpage, u32 clut_x, u32 clut_y, const GpuHdTexelRect &rect)
{
    // The value is discarded; the read is made so that the CPU image is current before the hook
    // hears of the draw.
    if (g_effective == GR_VULKAN) gr_vram_read(0, 0);
    hook_gpu_hd_textures_observe_draw((u16)texpage, (u16)clut_x, (u16)clut_y, &rect, g_hd_texture_window,
                                      g_hd_semi);
}

void observe_rect(int u0, int v0, int u1, int v1, u32 texpage, u32 clut_x, u32 clut_y)
{
    if (!hd_observing()) return;
    GpuHdTexelRect rect;
    rect_axis(u0, u1, &rect.u_min, &rect.u_max);
    rect_axis(v0, v1, &rect.v_min, &rect.v_max);
    observe(texpage, clut_x, clut_y, rect);
}

// Which way a texel coordinate grows across the screen: +1, -1 or 0 (both directions).
int axis_gradient_sign(int t0, int t1, int t2, int x0, int y0, int x1, int y1, int x2, int y2,
                       long long area)
{
    // nx and ny are the texel gradients along x and y, each multiplied by area. Only signs are
    // needed, so no division is made, and the 64-bit products cannot overflow int.
    const long long nx = (long long)t0 * (y1 - y2) + (long long)t1 * (y2 - y0) +
                         (long long)t2 * (y0 - y1);
    const long long ny = (long long)t0 * (x2 - x1) + (long long)t1 * (x0 - x2) +
                         (long long)t2 * (x1 - x0);
    long long s = 0;
    // A sign is taken only when the texel changes along a single screen axis. With both sums
    // nonzero s stays 0, and the caller then trims neither end.
    if (nx == 0) s = ny;
    else if (ny == 0) s = nx;
    // Reversed vertex order negates the sums along with the area, so this restores the true
    // direction.
    if (area < 0) s = -s;
    return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

void clamp_block(int *lo, int *hi)
{
    if ((*lo >> 8) != (*hi >> 8)) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo &= 0xFF;
        *hi &= 0xFF;
    }
}

void observe_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                      u32 texpage, u32 clut_x, u32 clut_y)
{
    if (!hd_observing()) return;
    GpuHdTexelRect r{std::min({us[0], us[1], us[2]}), std::min({vs[0], vs[1], vs[2]}),
                     std::max({us[0], us[1], us[2]}), std::max({vs[0], vs[1], vs[2]})};
    // The gradients below assume texels change linearly over the screen. That fails under
    // perspective, so such a triangle keeps the full range of its vertices.
    if (!g_hd_perspective) {
        const long long area = (long long)(xs[1] - xs[0]) * (ys[2] - ys[0]) -
                               (long long)(ys[1] - ys[0]) * (xs[2] - xs[0]);
        // A triangle without area has no gradient direction, so its range is left untrimmed.
        if (area != 0) {
            const int su = axis_gradient_sign(us[0], us[1], us[2], xs[0], ys[0], xs[1], ys[1],
                                              xs[2], ys[2], area);
            const int sv = axis_gradient_sign(vs[0], vs[1], vs[2], xs[0], ys[0], xs[1], ys[1],
                                              xs[2], ys[2], area);
            // PlayStation triangles leave out their right and bottom edges, so the texel reached
            // there is dropped. For (0,0), (16,0), (0,16) with u 0, 16, 0 the area is 256, nx is
            // 256 and ny is 0; su is 1 and u_max goes from 16 to 15. The outer test keeps a
            // constant coordinate from turning into an inverted range.
            if (r.u_min < r.u_max) {
                if (su > 0) r.u_max--;
                else if (su < 0) r.u_min++;
            }
            if (r.v_min < r.v_max) {
                if (sv > 0) r.v_max--;
                else if (sv < 0) r.v_min++;
            }
        }
    }
    // Wrapping must follow trimming: 240..256 trimmed to 240..255 stays in one block, whereas
    // untrimmed it would widen to 0..255.
    clamp_block(&r.u_min, &r.u_max);
    clamp_block(&r.v_min, &r.v_max);
    observe(texpage, clut_x, clut_y, r);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Selection

void gr_set_backend(int kind)
{
    // Stays null for GR_SOFTWARE and for unknown kinds, which select SW_BACKEND without printing
    // anything.
    const GpuBackendOps *table = nullptr;
    if (kind == GR_OPENGL || kind == GR_VULKAN) {
        const char *label = kind == GR_OPENGL ? "opengl" : "vulkan";
        table = kind == GR_OPENGL ? hook_gl_backend_get() : hook_vk_backend_get();
        if (table) {
            std::printf("quillfern: renderer = %s (%s)\n", label, table->name);
        } else {
            std::printf("quillfern: renderer = %s requested but unavailable \xE2\x80\x94 falling "
                        "back to software\n",
                        label);
        }
        std::fflush(stdout);
    }
    // The new table is not initialised here, and settings given to the former one are not
    // replayed.
    g_b = table ? table : &SW_BACKEND;
    g_effective = table ? kind : GR_SOFTWARE;
}

int gr_backend(void)
{
    return g_effective;
}

// Asks for the OpenGL table again in case the getter now answers another one. A null answer keeps
// the current table, and the kind stays as it is.
void gr_refresh_backend(void)
{
    if (g_effective != GR_OPENGL) return;
    if (const GpuBackendOps *table = hook_gl_backend_get()) g_b = table;
}

// Works on the table selected at the time of the call, so gr_set_backend belongs before it. The
// hook and the renderer receive the same VRAM pointer, the hook first.
void gr_init(u16 *vram)
{
    hook_gpu_hd_textures_set_vram(vram);
    call(g_b->init, vram);
    g_hd_texture_window = 0;
    g_hd_perspective = 0;
    g_hd_semi = 0;
}

// ---------------------------------------------------------------------------------------------
// State

void gr_set_scale(int scale) { call(g_b->set_scale, scale); }
int gr_scale(void) { return answer(1, g_b->scale); }
void gr_set_texture_filter(int filter) { call(g_b->set_texture_filter, filter); }
int gr_texture_filter(void) { return answer(0, g_b->texture_filter); }

void gr_set_semi_transparency(int enabled, int mode)
{
    call(g_b->set_semi_transparency, enabled, mode);
    // The blend mode is not mirrored, since an observed draw reports just this flag.
    g_hd_semi = enabled;
}

void gr_set_mask_bits(int set_mask, int check_mask)
{
    call(g_b->set_mask_bits, set_mask, check_mask);
}

void gr_set_texture_window(u32 window)
{
    call(g_b->set_texture_window, window);
    g_hd_texture_window = window;
}

void gr_set_color_modulation(int r, int g, int b, int raw)
{
    call(g_b->set_color_modulation, r, g, b, raw);
}

void gr_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2)
{
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    // A q that is zero, negative or NaN makes the triangle count as affine for observation, while
    // the table still receives valid unchanged.
    g_hd_perspective = valid && q0 > 0 && q1 > 0 && q2 > 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}

void gr_set_dither(int enabled)
{
    if (g_b->set_dither) g_b->set_dither(enabled);
}

void gr_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, z0, z1, z2);
}

// ---------------------------------------------------------------------------------------------
// Fill and copy

void gr_fill_rect(int x, int y, int w, int h, u32 colour)
{
    // A negative answer means a plain fill; 0 or 1 is the row parity to leave out. With 0, y 10
    // and h 4, rows 11 and 13 are filled.
    const int skipped = gpu_raster_skipped_row();
    if (skipped >= 0) {
        for (int row = y; row < y + h; row++)
            if ((row & 1) != skipped) call(g_b->fill_rect, x, row & 0x1FF, w, 1, (u16)colour);
    } else {
        call(g_b->fill_rect, x, y, w, h, (u16)colour);
    }
    // VRAM fills are not limited by the draw area, so the rectangle is reported unclamped, skipped
    // rows included.
    if (hd_active()) hd_note_or_invalidate(x, y, w, h);
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!hd_active()) {
        call(g_b->copy_rect, sx, sy, dx, dy, w, h);
        return;
    }
    if (g_b->hd_texture_note) {
        // The note puts the destination before the source, the reverse of the hook's order below.
        // It has to precede the copy, while the destination still holds its old pixels.
        g_b->hd_texture_note(GR_NOTE_COPY_BEGIN, dx, dy, w, h, sx, sy);
        call(g_b->copy_rect, sx, sy, dx, dy, w, h);
        g_b->hd_texture_note(GR_NOTE_COPY_DONE, 0, 0, 0, 0, 0, 0);
        return;
    }
    // A Vulkan renderer brings its CPU image up to date on any read.
    if (g_effective == GR_VULKAN) gr_vram_read(0, 0);
    hook_gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
    call(g_b->copy_rect, sx, sy, dx, dy, w, h);
    // Brings the copied pixels into the CPU image before the hook is told that the copy has ended.
    if (g_effective == GR_VULKAN) gr_vram_read(0, 0);
    hook_gpu_hd_textures_end_copy();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 colour)
{
    call(g_b->draw_flat_triangle, x0, y0, x1, y1, x2, y2, (u16)colour);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2,
                              u32 c2)
{
    call(g_b->draw_gouraud_triangle, x0, y0, (u16)c0, x1, y1, (u16)c1, x2, y2, (u16)c2);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u32 clut_x, u32 clut_y,
                               u32 texpage)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2},
              vs[3] = {v0, v1, v2};
    // Observed before drawing, because the triangle may overwrite the texels it samples and the
    // perspective flag is cleared at the end.
    observe_triangle(xs, ys, us, vs, texpage, clut_x, clut_y);
    call(g_b->draw_textured_triangle, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2,
         (u16)clut_x, (u16)clut_y, (u16)texpage);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                      int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                      u32 c2, u32 clut_x, u32 clut_y, u32 texpage, int raw)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2},
              vs[3] = {v0, v1, v2};
    observe_triangle(xs, ys, us, vs, texpage, clut_x, clut_y);
    // The vertex colours pass through at full width here, unlike the 16-bit colours of the other
    // triangles.
    call(g_b->draw_shaded_textured_triangle, x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2,
         v2, c2, (u16)clut_x, (u16)clut_y, (u16)texpage, raw);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, u32 colour)
{
    call(g_b->draw_flat_rect, x, y, w, h, (u16)colour);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u32 clut_x, u32 clut_y,
                           u32 texpage)
{
    // The ends passed are exclusive: u 248 with w 16 gives 264, whose last texel 263 lies in the
    // next block, so the whole axis is reported.
    observe_rect(u, v, u + w, v + h, texpage, clut_x, clut_y);
    call(g_b->draw_textured_rect, x, y, w, h, u, v, (u16)clut_x, (u16)clut_y, (u16)texpage);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u32 clut_x, u32 clut_y, u32 texpage)
{
    observe_rect(u0, v0, u1, v1, texpage, clut_x, clut_y);
    call(g_b->draw_textured_rect_scaled, x, y, w, h, u0, v0, u1, v1, (u16)clut_x, (u16)clut_y,
         (u16)texpage);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour)
{
    call(g_b->draw_line, x0, y0, x1, y1, (u16)colour);
    // Both endpoints belong to the box, so no size is converted as it is for rectangles.
    hd_invalidate_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1)
{
    call(g_b->draw_shaded_line, x0, y0, (u16)c0, x1, y1, (u16)c1);
    hd_invalidate_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// ---------------------------------------------------------------------------------------------
// Read-out and VRAM access

int gr_render_display(u32 *out, int pitch, int x, int y, int w, int h)
{
    return answer(0, g_b->render_display, out, pitch, x, y, w, h);
}

int gr_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h)
{
    return answer(0, g_b->render_display_hires, out, pitch, x, y, w, h);
}

void gr_vram_write(int x, int y, u32 pixel)
{
    call(g_b->vram_write, x, y, (u16)pixel);
    // Reported without clamping, since direct VRAM writes are not limited by the draw area.
    if (hd_active()) hd_note_or_invalidate(x, y, 1, 1);
}

u16 gr_vram_read(int x, int y) { return answer(static_cast<u16>(0), g_b->vram_read, x, y); }

// Called once the table has the pixels. Direct transfers and committed uploads both end here.
static void note_upload_done(int x, int y, int w, int h)
{
    if (!hd_active()) return;
    if (g_b->hd_texture_note) g_b->hd_texture_note(GR_NOTE_UPLOAD_DONE, x, y, w, h, 0, 0);
    else hook_gpu_hd_textures_track_upload(x, y, w, h);
}

void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels)
{
    call(g_b->vram_transfer_in, x, y, w, h, pixels);
    note_upload_done(x, y, w, h);
}

void gr_vram_transfer_out(int x, int y, int w, int h, u16 *pixels)
{
    call(g_b->vram_transfer_out, x, y, w, h, pixels);
}

void gr_set_draw_area(int left, int top, int right, int bottom)
{
    call(g_b->set_draw_area, left, top, right, bottom);
}

// Writes zeros first so that an empty slot gives a defined answer. All four pointers must be
// valid.
void gr_get_draw_area(int *left, int *top, int *right, int *bottom)
{
    *left = *top = *right = *bottom = 0;
    call(g_b->get_draw_area, left, top, right, bottom);
}

void gr_set_draw_offset(int x, int y) { call(g_b->set_draw_offset, x, y); }

void gr_vram_upload_begin(int x, int y, int w, int h)
{
    // Signalled even without an HD session. It stays open until gr_vram_upload_commit delivers the
    // pixels, or until gr_vram_upload_set_open closes it.
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    if (!hd_active()) return;
    if (g_b->hd_texture_note) g_b->hd_texture_note(GR_NOTE_UPLOAD_BEGIN, x, y, w, h, 0, 0);
    else hook_gpu_hd_textures_begin_upload(x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const u16 *pixels)
{
    // Going through gr_vram_transfer_in sends the done note before the upload is closed below.
    gr_vram_transfer_in(x, y, w, h, pixels);
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

void gr_vram_upload_set_open(int open)
{
    if (g_b->vram_upload_open) g_b->vram_upload_open(open != 0);
}

// ---------------------------------------------------------------------------------------------
// Wide surfaces and optional hooks

int gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }

void gr_wide_configure(int wide_width, int wide_offset)
{
    if (g_b->wide_configure) g_b->wide_configure(wide_width, wide_offset);
}

void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}

void gr_wide_set_target(int buffer_x)
{
    if (g_b->wide_set_target) g_b->wide_set_target(buffer_x);
}

void gr_wide_disable_target(void)
{
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}

void gr_wide_clear(int buffer_x, int y, int h, u32 colour)
{
    if (g_b->wide_clear) g_b->wide_clear(buffer_x, y, h, (u16)colour);
}

void gr_wide_clear_margins(int buffer_x, int y, int h, u32 colour, int flags)
{
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(buffer_x, y, h, (u16)colour, flags);
}

void gr_wide_feedback_rect(int source_base, int sx, int sy, int dx, int dy, int w, int h, int r,
                           int g, int b, int raw, int semi_mode)
{
    if (g_b->wide_feedback_rect)
        g_b->wide_feedback_rect(source_base, sx, sy, dx, dy, w, h, r, g, b, raw, semi_mode);
}

int gr_render_wide_display(u32 *out, int pitch, int buffer_x, int y, int h)
{
    return g_b->render_wide_display ? g_b->render_wide_display(out, pitch, buffer_x, y, h) : 0;
}

int gr_wide_dump_full(void *out, int capacity, int *w, int *h, int buffer_x)
{
    // Without the slot, w and h are left unwritten, so a caller must test for 0 before using them.
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, w, h, buffer_x) : 0;
}

void gr_display_mode_changed(const void *info)
{
    if (g_b->display_mode_changed) g_b->display_mode_changed(info);
}

// ---------------------------------------------------------------------------------------------
// Reference-timing drawing: console-exact only on the software renderer at native resolution.

namespace {

bool reference_drawing_possible(void)
{
    // Asks the table for its scale instead of keeping a copy, so a scale change takes effect at
    // the next draw.
    return g_effective == GR_SOFTWARE && gr_scale() == 1;
}

} // namespace

int gr_draw_source_triangle(const s32 xs[3], const s32 ys[3], const u32 colours[3], int gouraud,
                            int dither, int interlace, int field, const SourceTexture *texture,
                            u32 *cost)
{
    *cost = 0;
    // The cost is already 0 here, so a refusal returns 0 with no cost and nothing drawn.
    if (!reference_drawing_possible()) return 0;
    return sw_draw_source_triangle(xs, ys, colours, gouraud, dither, interlace, field, texture,
                                   cost);
}

int gr_draw_source_block(const SourceBlock *block, u32 *cost)
{
    *cost = 0;
    if (!reference_drawing_possible()) return 0;
    return sw_draw_source_block(block, cost);
}

// Forwarded whichever renderer is active and at any scale, unlike the two draws above.
void gr_source_texture_control(u32 kind, u32 value)
{
    sw_source_texture_control(kind, value);
}
