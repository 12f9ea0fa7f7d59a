/* Mod controller sources, as host input asks them. Plain C. */
#ifndef PSX_MOD_CONTROLLER_SOURCE_H
#define PSX_MOD_CONTROLLER_SOURCE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Non-zero while a mod controller source is installed for the player (index 0 or 1). */
int mod_controller_source_present(int index);

PSX_EXTERN_C_END

#endif
