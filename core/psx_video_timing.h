/* NTSC/PAL frame and line timing in CPU cycles, selected by the GPU. Plain C. */
#ifndef PSX_VIDEO_TIMING_H
#define PSX_VIDEO_TIMING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_NTSC_VBLANK_CYCLES 564480u
#define PSX_NTSC_HBLANK_CYCLES 2146u
#define PSX_NTSC_LINES_PER_FRAME 263u
#define PSX_PAL_VBLANK_CYCLES 677376u
#define PSX_PAL_HBLANK_CYCLES 2157u
#define PSX_PAL_LINES_PER_FRAME 314u

/* Frame period, cycles per scan line and lines per frame of the current standard. */
extern u32 g_psx_vblank_cycles;
extern u32 g_psx_hblank_cycles;
extern u32 g_psx_lines_per_frame;

/* Selects PAL (non-zero) or NTSC; answers 1 and bumps the generation when the standard changed,
 * 0 when it was already selected. */
s32 psx_video_timing_set_pal(int pal);
u32 psx_video_timing_is_pal(void);
/* Bumped at every change of standard; the host re-syncs its guest cadence when it moves. */
u32 psx_video_timing_generation(void);

PSX_EXTERN_C_END

#endif
