/* The input-route observer: watches an admitted route being played and writes what it saw into
 * the capture directory (PSX_INPUT_ROUTE_CAPTURE_DIR). Emulation thread only. Plain C. */
#ifndef PSX_INPUT_ROUTE_OBSERVER_H
#define PSX_INPUT_ROUTE_OBSERVER_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Starts observing a digital or a DualShock route of `input_frames` frames: 1 started (or nothing
 * to do without a capture directory), 0 refused. */
int input_route_observer_init(u32 input_frames);
int input_route_observer_dualshock_init(u32 input_frames);

PSX_EXTERN_C_END

#endif
