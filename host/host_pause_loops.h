/* The modal loops that hold the guest inside the VBlank callback while the host pause stack is not
 * empty (the in-game menu's pause, a debug pause) or while the fallback game menu is open: they
 * keep the window alive, feed the menus and the debug server, and on leaving reset what would judge
 * the next frame against the time spent paused. Emulation thread only. Plain C. */
#ifndef PSX_HOST_PAUSE_LOOPS_H
#define PSX_HOST_PAUSE_LOOPS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Runs until the pause depth is 0 again. */
void host_pause_loop(void);
/* Runs until the fallback game menu is closed. */
void runtime_menu_host_loop(void);

PSX_EXTERN_C_END

#endif
