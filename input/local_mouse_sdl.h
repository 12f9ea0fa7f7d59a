/* The host glue of the local mouse policy, as the device refresh uses it. Plain C. */
#ifndef PSX_LOCAL_MOUSE_SDL_H
#define PSX_LOCAL_MOUSE_SDL_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Ends any mouse capture of the policy and resets its state. */
void psx_local_mouse_reset(void);

PSX_EXTERN_C_END

#endif
