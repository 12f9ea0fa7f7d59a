/* Save states: the polls guest execution offers at safe points. Plain C. */
#ifndef PSX_SAVESTATE_H
#define PSX_SAVESTATE_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while a save or load waits for a safe point. */
int savestate_pending(void);
void savestate_poll(CPUState *cpu, u32 pc);
void psx_rewind_poll(CPUState *cpu, u32 pc);

PSX_EXTERN_C_END

#endif
