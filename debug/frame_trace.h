/* Frame traces and the GPU timeline. Plain C. */
#ifndef PSX_FRAME_TRACE_H
#define PSX_FRAME_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum {
    GPU_TIMELINE_VBLANK = 1,
    GPU_TIMELINE_DISPLAY_START = 2,
    GPU_TIMELINE_DRAW_AREA = 3,
    GPU_TIMELINE_PRESENT = 6,
    GPU_TIMELINE_PRESENT_SKIP = 7,
    GPU_TIMELINE_FILL = 9
};
void gpu_timeline_note(int kind, u32 a, u32 b);

PSX_EXTERN_C_END

#endif
