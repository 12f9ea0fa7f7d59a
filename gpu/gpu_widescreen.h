/* The widescreen machinery's state beside the GPU and the points of the GP0 command path at which
 * its steps run. With widescreen off (ws_mode 0) every step leaves the command unchanged. Plain C. */
#ifndef PSX_GPU_WIDESCREEN_H
#define PSX_GPU_WIDESCREEN_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 0 off, 1 squeeze, 2 native wide; set by the widescreen configuration. */
extern int ws_mode;
/* Clear the wide margins of held buffers when the display is turned off. */
extern int ws_clear_reveal;

/* VRAM x of the recently displayed buffers, oldest first (GP1 05h keeps the list). */
extern u32 ws_fb_base[4];
extern int ws_fb_n;

/* Vertical split-screen trace of one frame. */
typedef struct SplitTrace {
    u8 left_drawn;
    u8 right_drawn;
    u16 display_w;
    u16 display_h;
} SplitTrace;
extern SplitTrace split_trace_this, split_trace_last;
extern u16 split_recent_display_w, split_recent_display_h;
/* Frames since each half was last drawn; 255 = not since the dimensions changed. */
extern u8 split_recent_left_age, split_recent_right_age;

/* Services of the widescreen machinery that the command path calls. */
void split_trace_note_draw_area(void);
void ws_nw_sync_target(void);
/* 1 when the four vertices are the corners of an axis-aligned rectangle. */
int ws_axis_aligned_quad(const s32 xs[4], const s32 ys[4]);

/* Step points inside the GPU. */
void gpu_ws_reset_frame_state(void);
void gpu_ws_command_steps(u8 opcode);
void gpu_ws_after_fill(int x, int y, int w, int h, u16 colour);
/* Vertex and rectangle transforms of the widescreen modes, before the draw offset. */
void gpu_ws_transform_vertices(s32 *xs, s32 *ys, int count);
void gpu_ws_transform_rect(s32 *x, s32 *y, int *w, int *h);

PSX_EXTERN_C_END

#endif
