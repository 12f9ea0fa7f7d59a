// The GPU state the geometry layer (geometry/: widescreen and PGXP) works on while the GPU draws:
// the GP0 command being gathered, the drawing environment, the horizontal resolution bits and the
// frame count. The GPU's own files declare the rest of their shared state in gpu/gpu_internal.h.
#ifndef PSX_GPU_DRAW_STATE_H
#define PSX_GPU_DRAW_STATE_H

#include "core/psx_types.h"

// The GP0 command being gathered: its words, how many it needs, the guest address of its first
// word (-1 when not from a DMA list) and the ordering-table rank the widescreen grouping keeps.
extern s32 gp0_words_needed;
extern u32 gp0_cmd_buf[16];
extern s32 gp0_cmd_source_addr;
extern u16 gp0_ot_rank;

// Drawing environment. The texture-page fields are written as a textured polygon sets them.
extern u32 texpage_x, texpage_y, semi_transparency, texpage_colors;
extern u32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern s32 draw_offset_x, draw_offset_y;

// GP1 08h's horizontal resolution bits.
extern u32 hres1, hres2;

// Frames counted by the VBlank tick.
u32 gpu_frame_number(void);

#endif
