/* What the pad sampling delivers on behalf of the debug server: the override words of the input
 * commands (debug/debug_startup.h keeps them), a route the commands play on one port, and a route
 * preloaded from a route file before the first frame, whose every delivered frame is reported to
 * the input-route observer. Emulation thread only. Plain C. */
#ifndef PSX_DEBUG_INPUT_ROUTE_H
#define PSX_DEBUG_INPUT_ROUTE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_DEBUG_ROUTE_STEPS 131072u

/* Port 1's word for the frame about to be sampled, or -1 for none. Called exactly once per guest
 * frame, before port 1 is sampled: it also reports the previous frame's delivery of a preloaded
 * route, runs the update-clock watchdog and the histogram and observer boundaries. */
int debug_server_get_input_override(void);
/* Port 2's word or -1; likewise once per frame. */
int debug_server_get_input_override_port2(void);
/* In DualShock route mode: puts the frame's buttons, sticks and Analog button on port 1 (1);
 * otherwise 0 and nothing changes. */
int debug_server_apply_dualshock_input(u16 buttons);
/* In two-pad route mode: 1 and port 2's current word in *out; else 0. */
int debug_server_route_port2(u16 *out);
/* 1 while the host layer is on, with its buttons, sticks and triggers (each out may be null). */
int debug_server_get_host_pad(u16 *buttons, u8 axes[4], u8 *left_trigger, u8 *right_trigger);
/* 1 and the trigger values while the trigger override is on (each out may be null); else 0. */
int debug_server_get_trigger_override(s32 *left_trigger, s32 *right_trigger);
/* The forced connection state of port 0 or 1: 0, 1, or -1 for none (and for any other port). */
int debug_server_get_pad_connected_override(int port);
int debug_server_turbo_enabled(void);
void debug_server_set_turbo_enabled(int enabled);

/* Loads and arms a route file (digital "QFRNTI1", DualShock "QFRNTI2", or a version-3 route that
 * admission read before): 1. 0 when refused: after the first frame, with a route loaded or
 * active, or for a file that cannot be read ("input route rejected: <why>" on standard error). */
int debug_server_preload_input_route(const char *path);
/* Moves an active single-pad route to `delivered` frames: 1; 0 without an active route or for a
 * two-pad route. Past the route's end it becomes inactive with the index at the step count. */
int debug_server_seek_input_route(u32 delivered);
/* (debug_server_input_route_consumed: debug/debug_server.h) */

/* ---- The route the input commands play (emulation thread) ---- */
typedef struct PsxDebugRouteStep {
    u32 count; /* frames the step's word is held; 0 holds it for good */
    u16 buttons;
} PsxDebugRouteStep;

typedef struct PsxDebugCommandRoute {
    PsxDebugRouteStep *steps; /* PSX_DEBUG_ROUTE_STEPS of them */
    u32 count, index, remaining;
    int active;
    int port;      /* 1 or 2 */
    int wait_load; /* starts only after a save state was loaded */
    u64 start_frame;
} PsxDebugCommandRoute;

/* The command route for the commands to fill and arm. */
PsxDebugCommandRoute *debug_command_route_edit(void);
/* After a save state was loaded: a route waiting for it restarts at step 0 from frame 0. */
void debug_input_route_note_savestate_loaded(void);

/* Back to the state of a fresh process: no route, no turbo (the overrides are the startup's). */
void debug_input_route_reset(void);

PSX_EXTERN_C_END

#endif
