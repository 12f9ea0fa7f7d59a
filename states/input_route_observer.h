/* The input-route observer: watches an admitted route being played and proves, boundary by
 * boundary, that every word the route supplied was delivered unchanged by the pad port. What it
 * saw goes into the capture directory (PSX_INPUT_ROUTE_CAPTURE_DIR): checkpoints of main RAM with a
 * picture of the display, input digests, optional CPU, video, serial-trace and RAM-watch lines, and
 * at the end a completion record and the drive's histories. Any discrepancy prints
 * "input route observation failed: <reason>" and ends the process with status 3. Emulation thread
 * only. Plain C. */
#ifndef PSX_INPUT_ROUTE_OBSERVER_H
#define PSX_INPUT_ROUTE_OBSERVER_H

#include <stdio.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Starts observing a digital, a DualShock or a two-digital route of `input_frames` frames: 1 started
 * (or nothing to do without a capture directory), 0 refused (already observing, no frames, a mode
 * already on, an empty capture directory or a setting out of range). */
int input_route_observer_init(u32 input_frames);
int input_route_observer_dualshock_init(u32 input_frames);
int input_route_observer_two_digital_init(u32 input_frames);

/* What the route released: a digital word; a DualShock word with its stored stick bytes and
 * Analog button, after the source frame it belongs to; port 2's word of a two-digital route. */
void input_route_observer_input(u16 word);
void input_route_observer_source_frame(u32 source_frame);
void input_route_observer_dualshock_input(u16 word, const u8 stored_sticks[4], u8 analog_button);
void input_route_observer_port2_input(u16 word);
/* What the ports hold for the previous word. */
void input_route_observer_applied(u16 buttons, int connected, int analog_mode);
void input_route_observer_dualshock_applied(u16 buttons, const u8 port_sticks[4], int port_layout, int config_capable,
                                            int analog_mode);
void input_route_observer_port2_applied(u16 word, int connected, int analog_mode);
/* The n-th boundary (n words released so far) at the host's frame. */
void input_route_observer_boundary(u32 released, u64 runtime_frame);

/* Moves the end of the input to `input_frames`, which must equal the delivered count with nothing
 * pending: 0 (anything else ends the observation with status 3). */
int input_route_observer_set_end(u32 input_frames);
/* Goes on after a jump to another position: `sample_count` samples count as delivered. */
void input_route_observer_resume(u32 sample_count);
/* The boundary at which observation ended with deferral (PSX_SOURCE_TERMINAL_RETURN "1"), else 0;
 * the variable is what the CPU step boundary reads before every instruction. */
u32 input_route_observer_terminal_frame(void);
extern u32 g_input_route_terminal_frame;
/* A new file `name` in the capture directory, open for writing; NULL while no capture directory is
 * set. A file that exists already ends the observation with status 3. */
FILE *input_route_observer_output(const char *name);

/* This product keeps no observer checkpoints in saved states: each answers 0. */
int input_route_observer_checkpoint_active(void);
int input_route_observer_checkpoint_save(u8 *out, u32 capacity);
int input_route_observer_checkpoint_prepare(void);

PSX_EXTERN_C_END

#endif
