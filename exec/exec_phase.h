/* What the emulation thread is executing, for the phase sampler: g_exec_phase, which the machine
 * keeps with the other execution words. Plain C. */
#ifndef PSX_EXEC_PHASE_H
#define PSX_EXEC_PHASE_H

#include "core/exec_words.h"

PSX_EXTERN_C_BEGIN

/* The phase the emulation thread is in; safe from any thread. */
static inline u32 psx_exec_phase(void) { return __atomic_load_n(&g_exec_phase, __ATOMIC_RELAXED); }

PSX_EXTERN_C_END

#endif
