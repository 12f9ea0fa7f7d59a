/* Save states: the polls guest execution offers at safe points. Plain C. */
#ifndef PSX_SAVESTATE_H
#define PSX_SAVESTATE_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while a save or load waits for a safe point. */
int savestate_pending(void);
void savestate_poll(CPUState *cpu, u32 pc);
void psx_rewind_poll(CPUState *cpu, u32 pc);
/* The disc number in state file names: "_discN" for N above 0, none for 0 (negative counts as 0). */
void savestate_set_disc_scope(int disc);

PSX_EXTERN_C_END

#endif
