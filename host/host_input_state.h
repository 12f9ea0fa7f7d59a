/* What host input reads of the host shell's session state beyond its settings (host/host_settings.h)
 * and the game window (host/game_window.h): whether an input route or replay drives the pads.
 * Emulation thread. Plain C. */
#ifndef PSX_HOST_INPUT_STATE_H
#define PSX_HOST_INPUT_STATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* An input route or replay drives the pads. */
extern int g_controller_route_input;

PSX_EXTERN_C_END

#endif
