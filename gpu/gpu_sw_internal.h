// The software renderer's state and its rasteriser, shared by the renderer's own files only.
#ifndef PSX_GPU_SW_INTERNAL_H
#define PSX_GPU_SW_INTERNAL_H

#include "core/psx_types.h"

// A drawing target: VRAM, the hi-res shadow or a wide surface.
struct RasterTarget {
    u16 *pixels;
    s32 width;
    s32 height;
    s32 scale;
    s32 skip_parity; // rows whose native parity equals this are not drawn; -1 draws all
    s32 clip_x1, clip_y1, clip_x2, clip_y2;
};

// One vertex of a textured triangle; r, g, b are 5-bit (shaded-textured only).
struct TexVertex {
    int x, y, u, v, r, g, b;
};

extern u16 *g_vram;
extern s32 g_scale;
extern u16 *g_hr;
extern s32 g_hr_w, g_hr_h;
extern s32 g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern s32 g_semi_trans_enabled, g_semi_trans_mode;
extern s32 g_mask_set_bit, g_mask_check_bit;
extern u8 g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern u8 g_mod_r, g_mod_g, g_mod_b;
extern s32 g_raw_texture;
extern s32 g_texture_filter;
extern s32 g_uv_lim[4];
// Precise or perspective vertex data set for the next triangle; the precise vertices in 16.16.
extern s32 g_precise_valid, g_perspective_valid;
extern s32 g_precise_x16[3], g_precise_y16[3];
// The wide surface drawing currently goes to; null while it goes to VRAM.
extern u16 *g_wide_cur;

// round(v16 * scale / 65536), half away from zero, of a 16.16 coordinate.
int sw_precise_scaled(s32 v16, int scale);

// The wide pass of the drawing operations, run last and only while a wide surface is current.
RasterTarget sw_wide_target(void);
// Surface column of the left edge of VRAM column x (the surface's scale times the shifted x).
int sw_wide_column(int x);
// The three vertices on the surface: precise when given, else stretched when a backdrop.
void sw_wide_triangle_vertices(const int xs[3], const int ys[3], int wx[3], int wy[3]);
void sw_wide_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_wide_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int page);
void sw_wide_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int page);
// Frees every surface (scale changes).
void sw_wide_free_all(void);

void raster_flat_rect(const RasterTarget &t, int x, int y, int w, int h, u16 colour);
void raster_textured_rect(const RasterTarget &t, int x, int y, int w, int h, int u, int v,
                          int clut_x, int clut_y, int page);
void raster_textured_rect_scaled(const RasterTarget &t, int x, int y, int w, int h, int u0,
                                 int v0, int u1, int v1, int clut_x, int clut_y, int page);
void raster_flat_triangle(const RasterTarget &t, int x0, int y0, int x1, int y1, int x2, int y2,
                          u16 colour);
void raster_gouraud_triangle(const RasterTarget &t, int x0, int y0, u16 c0, int x1, int y1,
                             u16 c1, int x2, int y2, u16 c2);
void raster_textured_triangle(const RasterTarget &t, const TexVertex v[3], const float q[3],
                              int clut_x, int clut_y, int page, int perspective);
void raster_shaded_textured_triangle(const RasterTarget &t, const TexVertex v[3],
                                     const float q[3], int clut_x, int clut_y, int page, int raw,
                                     int perspective);
u16 texel_fetch(int u, int v, int page, int clut_x, int clut_y);
u16 texel_fetch_bilinear(int page, int clut_x, int clut_y, float u, float v);
void sw_tri_uv_limits(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                      int perspective);
void sw_rect_uv_limits(int u0, int v0, int u1, int v1);

// The untextured pixel rule, for the line plots: mask test, blend, bit 15, mask set, dirty row.
// `flat` keeps the colour's bit 15 when not blending (flat primitives); shaded pixels clear it.
void raster_put_untextured(const RasterTarget &t, int x, int y, u16 colour, bool flat);
// The semi-transparency blend of mode 0..3 of front over back (15-bit colours).
u16 raster_blend(int mode, u16 back, u16 front);
// Whether a row of a target may be drawn (bounds, clip and the skipped interlaced rows).
bool raster_row_visible(const RasterTarget &t, int y);

#endif
