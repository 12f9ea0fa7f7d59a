/* The accepted-update replay check of a preloaded digital route (PSX_INPUT_UPDATE_CLOCK): instead
 * of one word per frame, each pad poll of port 1 is answered from the route by whether the game's
 * update gate is open, every decision is logged to "update-clock.jsonl", and the first
 * inconsistency ends the process with status 4. Emulation thread only. Plain C. */
#ifndef PSX_DEBUG_UPDATE_CLOCK_H
#define PSX_DEBUG_UPDATE_CLOCK_H

#include "core/psx_types.h"
#include "states/input_route_file.h"

PSX_EXTERN_C_BEGIN

/* Reads the configuration and its companion variables against the route: 1 and the model on; 0
 * for any rule broken (nothing said, nothing on). */
int debug_update_clock_configure(const InputRouteDigitalStep *steps, u32 step_count);
int debug_update_clock_enabled(void);
/* The configured frame limit (the eighth value). */
u32 debug_update_clock_frame_limit(void);
/* Opens the log through the input-route observer: 1, or 0 when it cannot be created. */
int debug_update_clock_open_log(void);
/* Once per frame: words still unaccepted past the frame limits end the replay. */
void debug_update_clock_watchdog(void);
/* (debug_server_update_poll: debug/debug_server.h) */
/* The game took over the word the last poll of port 1 handed out: acceptance has begun, the words
 * the pending decision opened count as accepted, and a protected raw word moves on towards its
 * completion. Nothing while the model is off. */
void debug_server_update_accept(void);
/* Logs the failure and the watched writes of the four configured addresses, says
 * "accepted-update replay failed: <reason>" and ends the process with status 4. */
__attribute__((noreturn)) void update_fail(const char *reason);

void debug_update_clock_reset(void);

PSX_EXTERN_C_END

#endif
