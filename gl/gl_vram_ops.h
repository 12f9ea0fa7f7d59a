/* The OpenGL backend's VRAM operations: the slots that move VRAM rather than draw primitives
 * (fill, copy, single pixels, transfers, display read-out, draw area and offset, mask bits), their
 * GL halves at the internal scale, and the mask stencil that copies and draws test against.
 * Plain C. */
#ifndef PSX_GL_VRAM_OPS_H
#define PSX_GL_VRAM_OPS_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Draw area (inclusive, as the GPU device gives it), draw offset, mask settings. */
extern s32 s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern s32 s_off_x, s_off_y;
extern s32 s_mask_set, s_mask_check;

/* ---- Backend slots ---- */
void glb_set_mask_bits(int set_bit, int check_bit);
void glb_fill_rect(int x, int y, int w, int h, u16 colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
int glb_render_display(u32 *out, int pitch, int x, int y, int w, int h);
int glb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h);
void glb_vram_write(int x, int y, u16 pixel);
u16 glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void glb_vram_transfer_out(int x, int y, int w, int h, u16 *pixels);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_set_draw_offset(int x, int y);

/* ---- The GL halves ---- */
/* Clears the rectangle (wrapping at the edges, up to four segments) to the 15-bit colour with the
 * mask bit clear, at the internal scale. */
void gpu_fill(int x, int y, int w, int h, u16 colour);
/* Clears one native segment of the bound hi-res target and marks it. */
void fill_segment(int x, int y, int w, int h);
/* Copies a VRAM block on the hi-res surface (clipped at the edges, not wrapped) under the mask
 * settings, through the scratch texture. */
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h);

/* ---- The mask stencil (stencil bit 0 mirrors the mask bit) ---- */
/* The stencil of a copy's pass: 1 draws the source pixels without the mask bit, 2 those with it;
 * with checking on only destinations whose bit is clear take them. */
void copy_mask_stencil(int pass);
/* The stencil state of one draw under the mask settings. */
void mask_stencil_apply(int mask_set);
/* Rebuilds bit 0 from the hi-res surface's alpha where it may be stale, and marks it valid. */
void rebuild_mask_stencils(void);
/* Stencil bit 0 rebuilt from alpha over x0 .. x1, y0 .. y1 (texels, half-open) of a target of
 * target_w x target_h texels, in tiles through the scratch. */
void rebuild_target_stencil_tiled(GLuint fbo, int target_w, int target_h, int x0, int y0, int x1, int y1);

/* The displayed area at the output scale as 0xAARRGGBB pixels (alpha always 0xFF), rows top
 * first; pitch in bytes, capacity in pixels. Pixels written; 0 when refused. */
int gl_read_display_argb(int x, int y, int w, int h, u32 *out, int pitch, long capacity, int *out_w, int *out_h);

PSX_EXTERN_C_END

#endif
