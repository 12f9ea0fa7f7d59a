/* The count of host frames run since start-up (records keep its low 32 bits). The host frame
 * advances it once per guest VBlank; the devices stamp their records with it. Plain C. */
#ifndef PSX_FRAME_COUNT_H
#define PSX_FRAME_COUNT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern u64 s_frame_count;

PSX_EXTERN_C_END

#endif
