/* Mod controller sources: a mod may replace a player's local device with pads of its own making.
 * The mod API installs and removes them; host input samples them once per host frame. Emulation
 * thread. Plain C. */
#ifndef PSX_MOD_CONTROLLER_SOURCE_H
#define PSX_MOD_CONTROLLER_SOURCE_H

#include "core/psx_types.h"
#include "input/pad_external_input.h"

PSX_EXTERN_C_BEGIN

/* Fills the state (handed over pre-filled with a neutral analog pad); non-zero when it did. */
typedef int (*ZIDOviControllerSourceFn)(ZIDOviControllerState *state);

/* ---- Mod API ---- */
/* Installs (source non-null) or removes the player's source (index 0 or 1); a removed source
 * delivers one released neutral pad. 0 for a bad index, else 1. */
int psx_mod_set_controller_source(u32 index, ZIDOviControllerSourceFn source);
/* With a source installed and connected 0 or 1: sets whether the port shows a pad; else 0. */
int psx_mod_set_controller_source_connected(u32 index, u32 connected);

/* ---- Runtime ---- */
/* Session start: both players' sources removed (a release pending for those present), caches and
 * counts cleared. */
void mod_controller_source_reset(void);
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
