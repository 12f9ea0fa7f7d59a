/* Mod controller sources, as host input asks them. Plain C. */
#ifndef PSX_MOD_CONTROLLER_SOURCE_H
#define PSX_MOD_CONTROLLER_SOURCE_H

#include "core/psx_types.h"
#include "input/pad_external_input.h"

PSX_EXTERN_C_BEGIN

/* Non-zero while a mod controller source is installed for the player (index 0 or 1). */
int mod_controller_source_present(int index);
/* Installed and connected. */
int mod_controller_source_connected(int index);
/* Invalidates the per-frame sample caches (start of each host frame). */
void mod_controller_source_begin_frame(void);
/* The player's sample for this frame into state; *released says the source went away. 0 when
 * there is nothing to deliver. */
int mod_controller_source_sample(int index, ZIDOviControllerState *state, int *released);

PSX_EXTERN_C_END

#endif
