/* What host input reads of the host shell's session state: the game window and whether an input
 * route or replay drives the pads. The shell's settings (the game's mode lock, its direct pad
 * button, the anti-deadzone) are in host/host_settings.h. Emulation thread. Plain C. */
#ifndef PSX_HOST_INPUT_STATE_H
#define PSX_HOST_INPUT_STATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

struct SDL_Window;

/* The game window; null before it exists and in headless runs. */
extern struct SDL_Window *sdl_window;

/* An input route or replay drives the pads. */
extern int g_controller_route_input;

PSX_EXTERN_C_END

#endif
