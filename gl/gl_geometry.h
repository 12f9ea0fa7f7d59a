/* The untextured primitives of the OpenGL table and the workers every primitive shares. Plain C. */
#ifndef PSX_GL_GEOMETRY_H
#define PSX_GL_GEOMETRY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);

/* Before a drawing slot (live pipeline): the 24-bit display policy, then queued CPU words go up. */
void prim_before_draw(void);
/* 1 when the software renderer draws a primitive into the CPU copy too: GL does not rasterise,
 * the 24-bit skip is on, or the CPU copy is the truth and no render pass or frame generation
 * draws. */
int prim_software_draws(void);
/* Appends one triangle (15-bit colours) to the flat batch; precise: take the armed sub-pixel
 * positions instead of xs, ys. */
void gpu_geometry_triangle(const int *xs, const int *ys, const u16 *colours, int precise);
/* The depth clear quad over x0..x1, y0..y1 (native), alone in the flat batch and drawn at once. */
void gpu_geometry_depth_clear_quad(float x0, float y0, float x1, float y1);
/* Marks where a primitive of n points draws: pack, stale stencil, CPU-dirty (GL authority) and the
 * coherence ring; counts it. precise widens the maxima by 1. */
void mark_prim_dirty(const int *xs, const int *ys, int n, int precise);
/* The quad of a line: half a pixel longer at both ends along the major axis, one pixel wide
 * across it; six vertices (start, end, start; end, start, end). */
void line_to_quad(float x0, float y0, float x1, float y1, float quad[6][2]);

PSX_EXTERN_C_END

#endif
