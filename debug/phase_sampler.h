/* The phase sampler: a statistical profiler of the emulation thread. A background thread wakes
 * every millisecond, reads the execution phase the emulation thread announces (and, in the two
 * native phases, the guest function running) and counts samples per wall-clock second in a ring of
 * 64 seconds and in two hot-function tables, from the first query on. "phase_profile" and "phase_hot" read the results.
 * Rows of the command table (debug_commands.cpp). Plain C. */
#ifndef PSX_DEBUG_PHASE_SAMPLER_H
#define PSX_DEBUG_PHASE_SAMPLER_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The sampler thread's body: a pass every millisecond, for the life of the process. */
#ifdef __cplusplus
[[noreturn]]
#endif
void phase_sampler_main(void);
/* Starts phase_sampler_main on a detached thread the first time only: the first "phase_profile" or
 * "phase_hot" does, so a server nobody profiles with costs no sampling. */
void phase_sampler_start(void);

void handle_phase_profile(int id, const char *request);
void handle_phase_hot(int id, const char *request);

/* The rows of these commands in the debug server's command table. */
#define DEBUG_PHASE_COMMAND_ROWS {"phase_profile", handle_phase_profile}, {"phase_hot", handle_phase_hot}

/* Tests: one pass at the given monotonic millisecond, the clock the passes and queries read (null:
 * the monotonic clock), a hold under which the thread's passes count nothing, and zeroed counters. */
void phase_sampler_pass(u64 now_ms);
void phase_sampler_set_clock(u64 (*now_ms)(void));
void phase_sampler_hold(int held);
void phase_sampler_reset(void);

PSX_EXTERN_C_END

#endif
