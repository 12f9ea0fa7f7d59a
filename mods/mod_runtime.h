/* The mod runtime's hooks into the guest machine. Plain C. */
#ifndef PSX_MOD_RUNTIME_H
#define PSX_MOD_RUNTIME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Non-zero while the mod runtime is inside a host output scope. */
int psx_mod_host_output_scope(void);

PSX_EXTERN_C_END

#endif
