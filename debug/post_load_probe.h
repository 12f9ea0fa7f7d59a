/* The post-load stall probe (PSX_POST_LOAD_PROBE): for the 300 VBlanks after a state load, one line
 * per VBlank on standard error with the guest's PCs, interrupt and VBlank delivery, GPU command
 * flow, CD-ROM state, interpreter and overlay activity and host timing, differences taken against
 * the previous VBlank. A VBlank without GP0 writes is a stall: the PCs the guest sat at are counted
 * (up to 8 each) and printed when the stall ends. Emulation thread. Plain C. */
#ifndef PSX_DEBUG_POST_LOAD_PROBE_H
#define PSX_DEBUG_POST_LOAD_PROBE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_POST_LOAD_PROBE_VBLANKS 300

/* After a state load with the probe switched on: takes the baselines, switches the core's cycle
 * diagnostics on, restarts the 300 VBlanks and says so on standard error. */
void post_load_probe_arm(void);
/* After a state load with the probe switched off: nothing left to watch, diagnostics off. */
void post_load_probe_disarm(void);
/* The host frame, every VBlank: turbo, and whether the frame reached the screen. */
void post_load_probe_on_vblank(int turbo, int reached);
/* The VBlanks the probe still watches. */
int post_load_probe_remaining(void);

PSX_EXTERN_C_END

#endif
