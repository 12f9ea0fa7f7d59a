/* The internal resolution in force for the session. Plain C. */
#ifndef PSX_INTERNAL_RESOLUTION_H
#define PSX_INTERNAL_RESOLUTION_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The resolution code in force: the environment override when set, else the mods' request, else
 * the setting; automatic (-2) reads as -1. 0 when none is set. */
int effective_internal_resolution(void);

PSX_EXTERN_C_END

#endif
