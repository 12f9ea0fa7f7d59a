/* Precision geometry shadows of guest memory. Plain C. */
#ifndef PSX_PGXP_H
#define PSX_PGXP_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void pgxp_invalidate_word(u32 address);

/* Shadow propagation through the guest CPU's instructions, called after each instruction has
 * executed; they never change guest state. */
void psx_pgxp_load(CPUState *cpu, u32 instruction, u32 address, u32 value);
void psx_pgxp_store(CPUState *cpu, u32 instruction, u32 address, u32 value);
void psx_pgxp_alu(CPUState *cpu, u32 instruction, u32 result, u32 a, u32 b);
void psx_pgxp_muldiv(CPUState *cpu, u32 instruction, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
void psx_pgxp_cop2(CPUState *cpu, u32 instruction, u32 value, u32 address);

PSX_EXTERN_C_END

#endif
