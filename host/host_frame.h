/* The host shell's per-VBlank frame. Plain C. */
#ifndef PSX_HOST_FRAME_H
#define PSX_HOST_FRAME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Frames run since start-up; records keep its low 32 bits. */
extern u64 s_frame_count;

PSX_EXTERN_C_END

#endif
