/* The precise-slice gate of guest execution. Plain C. */
#ifndef PSX_PRECISE_SLICE_H
#define PSX_PRECISE_SLICE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Reads PSX_PRECISE_SLICE (on when it begins with "1"); called once by start-up. */
void psx_precise_slice_init_from_env(void);

PSX_EXTERN_C_END

#endif
