/* The software renderer: the backend table SW_BACKEND and the CPU-side drawing engine that the
 * OpenGL and Vulkan backends call to keep VRAM exact. Plain C. */
#ifndef PSX_GPU_SW_RENDERER_H
#define PSX_GPU_SW_RENDERER_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Set-up and state. */
void sw_renderer_init(u16 *vram);
/* Replaces the bound image pointer and nothing else (a constant-time store). */
void sw_renderer_rebind_vram(u16 *image);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
/* The hi-res shadow (1024*s by 512*s) or null at scale 1. */
const u16 *sw_renderer_shadow(int *width, int *height);
void sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
void sw_set_texture_filter(int on);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(u32 word);
/* The GP0 E2h fields as stored: mask x, mask y, offset x, offset y. */
void sw_get_texture_window(int *mask_x, int *mask_y, int *off_x, int *off_y);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int flag, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void sw_set_perspective_triangle(int flag, float q0, float q1, float q2);
int sw_perspective_triangle_count(void);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void sw_set_draw_offset(int x, int y);

/* Drawing; coordinates are VRAM pixels with the draw offset applied. */
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                              u16 c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 texpage);
/* c0..c2 are 24-bit colours, red in bits 0-7. */
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                      int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                      u32 c2, u16 clut_x, u16 clut_y, u16 texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                           u16 texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);

/* VRAM operations and read-out. */
void sw_fill_rect(int x, int y, int w, int h, u16 colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, u16 pixel);
u16 sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *pixels);
/* VRAM rectangle as 0xFF000000 | R8 << 16 | G8 << 8 | B8; returns the pixels written. */
int sw_render_display(u32 *out, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h);

PSX_EXTERN_C_END

#endif
