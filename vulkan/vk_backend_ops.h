// The operations of the Vulkan backend table, slot by slot in the order of GpuBackendOps (slots 12
// and 40 to 45 stay empty). Plain C.
#ifndef PSX_VK_BACKEND_OPS_H
#define PSX_VK_BACKEND_OPS_H

#include "core/psx_types.h"

// Each prototype has to match the type of its slot in VK_BACKEND, which is filled by position. A
// changed signature stops the table from compiling, but two functions of the same signature put in
// each other's slot do not.
PSX_EXTERN_C_BEGIN

void vkb_init(u16 *vram);
/* The internal scale S, 1 to 4; other values are ignored. The render targets are sized by the
 * scale in force when they are made, so while they exist the scale stays as it is. */
void vkb_set_scale(int scale);
// Returns s_scale, which starts at 1. Reading it back after vkb_set_scale tells a caller whether
// the request was taken, since a refused one returns nothing.
int vkb_scale(void);
void vkb_set_texture_filter(int on);
int vkb_texture_filter(void);
void vkb_set_semi_transparency(int enabled, int mode);
void vkb_set_mask_bits(int set_mask, int check_mask);
void vkb_set_texture_window(u32 window);
void vkb_set_color_modulation(int r, int g, int b, int raw);
void vkb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2);
// This is slot 13: the empty dither slot 12 lies between it and the declaration above.
void vkb_fill_rect(int x, int y, int w, int h, u16 colour);
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void vkb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
// The vertex colours are 32-bit here, while the untextured gouraud triangle and the shaded line
// take 16-bit ones.
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage);
void vkb_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void vkb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
int vkb_render_display(u32 *out, int pitch, int x, int y, int w, int h);
// Has the same signature as vkb_render_display, so the compiler would not notice the two being
// exchanged in the table.
int vkb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h);
void vkb_vram_write(int x, int y, u16 pixel);
u16 vkb_vram_read(int x, int y);
void vkb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
// The callee writes through pixels here and takes it as const in vkb_vram_transfer_in. That
// difference in type keeps the two from being swapped in the table unnoticed.
void vkb_vram_transfer_out(int x, int y, int w, int h, u16 *pixels);
void vkb_set_draw_area(int left, int top, int right, int bottom);
void vkb_get_draw_area(int *left, int *top, int *right, int *bottom);
void vkb_set_draw_offset(int x, int y);
void vkb_wide_configure(int wide_width, int wide_offset);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void vkb_wide_set_target(int buffer_x);
void vkb_wide_disable_target(void);
void vkb_wide_clear(int buffer_x, int y, int h, u16 colour);
void vkb_wide_clear_margins(int buffer_x, int y, int h, u16 colour, int flags);
int vkb_render_wide_display(u32 *out, int pitch, int buffer_x, int y, int h);

PSX_EXTERN_C_END

#endif
