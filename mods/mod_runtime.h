/* The mod runtime's hooks into guest code execution. Plain C. */
#ifndef PSX_MOD_RUNTIME_H
#define PSX_MOD_RUNTIME_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while instruction or memory-address hooks are armed. */
extern int g_psx_mod_instruction_hooks;

/* Runs the armed instruction hooks whose PC and recorded word match. */
void psx_mod_instruction(CPUState *cpu, u32 pc, u32 word);
/* The effective address of a load or store after the armed memory-address hooks at pc. */
u32 psx_mod_memory_address(CPUState *cpu, u32 pc, u32 word, u32 address);

PSX_EXTERN_C_END

#endif
