/* The debug server's host-input injection: each call queues SDL events that the next event pump
 * handles like real ones. Names are SDL's (scancode names, gamepad button names). Access control
 * is the debug server's peer policy: whoever may run these may press any key the player could.
 * Emulation thread. Plain C. */
#ifndef PSX_DEBUG_HOST_INPUT_H
#define PSX_DEBUG_HOST_INPUT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A key down (down != 0) or up for the game window, keycode from the scancode without modifiers,
 * the given modifier state, not a repeat. 0 for an unknown name or a refused event. */
int psx_debug_push_host_key(const char *name, int down, int modifiers);
/* A button down or up of player 1's gamepad. 0 for an unknown name or a refused event. */
int psx_debug_push_host_button(const char *name, int down);
/* Motion to (x, y) in the window, then a left click there for wheel 0, else wheel steps
 * vertically. 0 as soon as one event is refused. */
int psx_debug_push_host_mouse(int wheel, int x, int y);

PSX_EXTERN_C_END

#endif
