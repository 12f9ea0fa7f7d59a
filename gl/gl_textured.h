/* The textured primitives of the OpenGL table and the worker that turns one textured triangle
 * into three vertices of the textured batch: the values the textured program needs per primitive
 * (UV limits, sampling mode, dither eligibility, texture page and CLUT), the packing of what it
 * samples, and the batch it joins. Plain C. */
#ifndef PSX_GL_TEXTURED_H
#define PSX_GL_TEXTURED_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 tpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 tpage, int raw);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 tpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 tpage);

/* One textured triangle: positions, texel coordinates, colours (r, g, b per vertex, 0..1), the
 * GP0 texture-page attribute, the CLUT origin, raw (no modulation), semi mode (-1 opaque, 0..3)
 * and the UV limits (u min, v min, u max, v max) when the caller brings them (rectangles), else
 * null: the triangle's own are worked out. */
void gpu_textured_triangle(const int *xs, const int *ys, const int *us, const int *vs, const float *colours,
                           u16 tpage, u16 clut_x, u16 clut_y, int raw, int semi, const int *limits);
/* One textured rectangle from texture start (us, vs) to end (ue, ve), as two triangles. */
void gpu_textured_rect(int x, int y, int w, int h, int us, int vs, int ue, int ve, u16 clut_x, u16 clut_y,
                       u16 tpage, int semi);

/* The inclusive texel rectangle a triangle may sample, and its texel coordinates as the vertices
 * carry them: without perspective data, the limits stop one texel short on the side the
 * coordinate grows toward, and an axis whose coordinate falls across the screen has its three
 * coordinates moved up by one (so that sampling at the floor lands on the texel the PS1 shows).
 * An axis that spans two 256-texel ranges is limited to 0..255. */
void tex_tri_uv_limits(const int *xs, const int *ys, int *us, int *vs, int perspective, int limits[4]);
/* The same for a rectangle: limits, and the corner coordinates (left u, right u, top v,
 * bottom v), one higher at both ends of a mirrored axis. */
void tex_rect_uv_limits(int us, int vs, int ue, int ve, int limits[4], int corners[4]);

PSX_EXTERN_C_END

#endif
