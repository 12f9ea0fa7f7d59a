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

/* What the route released: a digital word; a DualShock word with its stored stick bytes and
 * Analog button, after the source frame it belongs to. */
void input_route_observer_input(u16 word);
void input_route_observer_source_frame(u32 source_frame);
void input_route_observer_dualshock_input(u16 word, const u8 stored_sticks[4], u8 analog_button);
/* What port 1 holds for the previous word. */
void input_route_observer_applied(u16 buttons, int connected, int analog_mode);
void input_route_observer_dualshock_applied(u16 buttons, const u8 port_sticks[4], int port_layout, int config_capable,
                                            int analog_mode);
/* The n-th boundary (n words released so far) at the host's frame. */
void input_route_observer_boundary(u32 released, u64 runtime_frame);
/* The boundary at which observation ended with deferral, else 0. */
u32 input_route_observer_terminal_frame(void);

PSX_EXTERN_C_END

#endif
