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

/* Non-zero while the save-state menu is open. */
int savestate_menu_open(void);
/* Non-zero while the rewind view is open. */
int psx_rewind_is_open(void);
/* Whether the input that closed the save-state menu is still held; clears both deadlines below
 * when nothing is. */
int savestate_input_guard_active(void);
/* The save-state input guard's deadlines in SDL millisecond ticks (0 = none): input stays guarded
 * until the inner one, and while the menu's input is held, until the outer one. */
extern u64 g_savestate_input_guard_min_until;
extern u64 g_savestate_input_guard_max_until;

PSX_EXTERN_C_END

#endif
