/* Frame traces and the GPU timeline. Plain C. */
#ifndef PSX_FRAME_TRACE_H
#define PSX_FRAME_TRACE_H

#include "core/psx_types.h"
#include "gpu/gpu_hooks.h"

PSX_EXTERN_C_BEGIN

/* The kinds of timeline entries (GPU_TIMELINE_*) are the GPU's (gpu/gpu_hooks.h). */
void gpu_timeline_note(int kind, u32 a, u32 b);

PSX_EXTERN_C_END

#endif
