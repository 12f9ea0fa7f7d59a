/* The GTE coprocessor: register transfers and commands on the GTE registers of the CPU state.
 * Plain C: compiled guest code calls these. */
#ifndef PSX_GTE_H
#define PSX_GTE_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* One COP2 command (instruction word & 0x1FFFFFF). */
void gte_execute(CPUState *cpu, u32 command);
/* MFC2 / CFC2 semantics. */
u32 gte_read_data(CPUState *cpu, u32 reg);
u32 gte_read_ctrl(CPUState *cpu, u32 reg);
/* MTC2 / CTC2 semantics, with their side effects. */
void gte_write_data(CPUState *cpu, u32 reg, u32 value);
void gte_write_ctrl(CPUState *cpu, u32 reg, u32 value);
/* After an SWC2: copies the stored data register's precise shadow to the memory word. */
void gte_precision_store_word(u32 address, u32 reg);

PSX_EXTERN_C_END

#endif
