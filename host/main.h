/* What the guest machine reads of the host shell. Plain C. */
#ifndef PSX_HOST_MAIN_H
#define PSX_HOST_MAIN_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Host frame counter, incremented once per VBlank by the host frame. */
extern u64 s_frame_count;

PSX_EXTERN_C_END

#endif
