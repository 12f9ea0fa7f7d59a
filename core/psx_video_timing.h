/* Video timing of the guest machine (NTSC or PAL frame and line lengths). Plain C. */
#ifndef PSX_VIDEO_TIMING_H
#define PSX_VIDEO_TIMING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Guest cycles per video frame: 564480 NTSC, 677376 PAL. */
extern u32 g_psx_vblank_cycles;
/* Switches to PAL (non-zero) or NTSC; returns 1 when the standard changed. */
int psx_video_timing_set_pal(int pal);

PSX_EXTERN_C_END

#endif
