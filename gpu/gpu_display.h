/* Display read-out for presenters that work on CPU pixels: per-pixel readers through the screen
 * colour table, and the staging of 24-bit (movie) pictures with their streaming bookkeeping.
 * Plain C. */
#ifndef PSX_GPU_DISPLAY_H
#define PSX_GPU_DISPLAY_H

#include "core/psx_types.h"
#include "gpu/gpu.h"

PSX_EXTERN_C_BEGIN

void gpu_display_pixel_rgb(const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b);
/* 0xFFRRGGBB. */
u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, u32 x, u32 y);
/* The same from a caller's 1024 x 512 image. */
void gpu_display_pixel_rgb_in(const u16 *image, const GpuDisplayInfo *info, u32 x, u32 y, u8 *r,
                              u8 *g, u8 *b);
/* One 24-bit picture row as count ARGB pixels. */
void gpu_depth24_present_row(const GpuDisplayInfo *info, u32 row, u32 *out, u32 count);
/* A whole 24-bit picture into a frame of row_width x screen_height pixels; returns the picture
 * rows converted. */
u32 gpu_depth24_stage_scanout(const GpuDisplayInfo *info, u32 *out, u32 row_width,
                              u32 right_blank);
/* 24-bit pixels of a row starting at VRAM column x that the streaming upload has delivered. */
u32 gpu_depth24_rgb_limit(u32 x, u32 width);
void gpu_depth24_upload_span_reset(void);
/* Whether the host skips presenting this frame's 24-bit picture. */
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
int gpu_display_is_depth24(void);
void gpu_set_depth24_crop_to_picture(int on);
int gpu_depth24_crop_to_picture(void);

PSX_EXTERN_C_END

#endif
