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

/* Wide surfaces: up to four private images, each standing for one frame buffer (its base, the
 * buffer's VRAM x) but wider, (scale * width) x (scale * 512). The buffer's column 0 lies at
 * surface column `margin`. While one is current every triangle, rectangle and line is drawn into
 * it as well. Bases, x, y, w and h are VRAM columns and rows. */
/* width <= 0 (or above 16,384) frees every surface and leaves none; a new width frees them too,
 * a new margin alone keeps them. */
void sw_wide_configure(int width, int margin);
/* Backdrop stretch of the wide paths (OpenGL and software): on/off (initially 1) and the factor
 * in percent, below 1 automatic (surface width over the 4:3 picture's width; initially 0). The
 * debug server's backdrop-stretch command sets them. */
extern s32 g_ws_bd_stretch_on;
extern s32 g_ws_bd_stretch_pct;
/* Shift and pads are kept only while enabled (0 otherwise). */
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
/* Makes the surface of `base` current, creating it when a slot is free; answers it, or null when
 * there is none (no width, four other bases, or no memory). */
u16 *sw_wide_set_target(int base);
void sw_wide_disable_target(void);
/* Fill whole rows (clear) or the margins (flags bit 0 left, bit 1 right) with a colour word,
 * ignoring clip and mask bits; both create the surface when a slot is free. */
void sw_wide_clear(int base, int y, int h, u16 colour);
void sw_wide_clear_margins(int base, int y, int h, u16 colour, int flags);
/* Rows y .. y + h of a surface as host pixels (the full surface width), out + i * pitch bytes per
 * row; answers the pixels written, 0 when there is no such surface. */
int sw_render_wide_display(u32 *out, int pitch, int base, int y, int h);
/* The whole surface as host pixels when `capacity` pixels hold it; stores its size through the
 * non-null pointers and answers the pixels written, else 0 with nothing written. */
int sw_wide_dump_full(void *out, int capacity, int *w, int *h, int base);
/* Copies a rectangle of another base's surface into the current one: source pixels 0x0000 are
 * transparent, the others are modulated (r, g, b 8-bit, 128 neutral) unless raw, blended with
 * semi_mode (negative: not blended) and written with bit 15 set. */
void sw_wide_feedback_rect(int source_base, int sx, int sy, int dx, int dy, int w, int h, int r,
                           int g, int b, int raw, int semi_mode);
int sw_wide_width(void);
/* One 16 x 16 textured sprite into the current surface only, clipped to the 240-row band from
 * band_top; the colour (24-bit), raw and semi-transparency state it sets stays set. */
void sw_wide_emit_tile(int band_top, int x, int y, int u, int v, int clut_x, int clut_y,
                       u32 texpage, u32 colour, int semi, int mode, int raw);

PSX_EXTERN_C_END

#endif
