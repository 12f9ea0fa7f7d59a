/* The mod runtime's hooks into guest execution. Plain C. */
#ifndef PSX_MOD_RUNTIME_H
#define PSX_MOD_RUNTIME_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxModFunctionEntryContext {
    u32 entry_depth;
    u32 replacement_depth;
    void *active_entry;
    void *active_hook;
    u32 active;
} PsxModFunctionEntryContext;

void mod_runtime_function_entry_context_save(PsxModFunctionEntryContext *out);
void mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *in);
int psx_mod_function_entry_active(void);
/* Non-zero while the mod runtime is inside a host output scope. */
int psx_mod_host_output_scope(void);

/* Nonzero while instruction or memory-address hooks are armed. */
extern int g_psx_mod_instruction_hooks;
/* Runs the armed instruction hooks whose PC and recorded word match. */
void psx_mod_instruction(CPUState *cpu, u32 pc, u32 word);
/* The effective address of a load or store after the armed memory-address hooks at pc. */
u32 psx_mod_memory_address(CPUState *cpu, u32 pc, u32 word, u32 address);

PSX_EXTERN_C_END

#endif
