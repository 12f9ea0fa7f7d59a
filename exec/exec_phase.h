/* What the emulation thread is executing, for the phase sampler. Plain C. */
#ifndef PSX_EXEC_PHASE_H
#define PSX_EXEC_PHASE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 1 interpreter, 2 native overlay code, 3 compiled code, 4 GPU command. Whoever changes it
 * restores the old value on return. */
extern u32 g_exec_phase;

PSX_EXTERN_C_END

#endif
