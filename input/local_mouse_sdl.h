/* The host glue of the local mouse policy, as the device refresh, the event pump and the pad chain
 * use it. Plain C. */
#ifndef PSX_LOCAL_MOUSE_SDL_H
#define PSX_LOCAL_MOUSE_SDL_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Ends any mouse capture of the policy and resets its state. */
void psx_local_mouse_reset(void);
/* Once per host frame before the event pump: binds the window and whether the mouse may drive
 * the guest this frame. */
void psx_local_mouse_begin(SDL_Window *window, int live);
/* Offered every event first; non-zero when the policy consumed it. */
int psx_local_mouse_event(const SDL_Event *event);
/* Player 1's pad as the chain resolved it; the policy may overwrite the right stick. */
void psx_local_mouse_pad(int valid, int analog, u16 buttons, u8 *right_x, u8 *right_y);

PSX_EXTERN_C_END

#endif
