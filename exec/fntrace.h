/* The game-start mark: set once, the first time control reaches the game's entry (or its
 * compiled text, once that is registered). Plain C: BIOS modules receive these. */
#ifndef PSX_FNTRACE_H
#define PSX_FNTRACE_H

#include "core/cpu_state.h"
#include "core/game_started.h"

PSX_EXTERN_C_BEGIN

/* Run once at the mark (the BIOS phase report installs its game-entry line here). */
extern void (*g_fntrace_game_entry_hook)(void);

void fntrace_set_game_range(u32 entry_address);
void fntrace_mark_game_started(CPUState *cpu);
void fntrace_maybe_mark_game_started(CPUState *cpu, u32 target);
/* The per-dispatch trace entry compiled BIOS code calls (CPU state, jump target). */
void fntrace_record(CPUState *cpu, u32 target);

PSX_EXTERN_C_END

#endif
