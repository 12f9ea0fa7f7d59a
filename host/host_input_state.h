/* What host input reads of the host shell's state: the game window, the pad-mode rules of the game
 * configuration and the command line, and the game's direct pad button. Emulation thread. Plain C. */
#ifndef PSX_HOST_INPUT_STATE_H
#define PSX_HOST_INPUT_STATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

struct SDL_Window;

/* The game window; null before it exists and in headless runs. */
extern struct SDL_Window *sdl_window;

/* The game's configuration locks the pad mode. */
extern int g_controller_mode_locked;
/* An input route or replay drives the pads. */
extern int g_controller_route_input;
/* The SDL gamepad button (SDL3 number) of the game's direct pad shortcut. */
extern int g_title_direct_button;

PSX_EXTERN_C_END

#endif
