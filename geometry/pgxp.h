/* Precision geometry shadows of guest memory and of the GTE registers. Plain C. */
#ifndef PSX_PGXP_H
#define PSX_PGXP_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

void pgxp_invalidate_word(u32 address);

/* One executed MVMVA, as the GTE hands it over: selectors, the operands as the command used them
 * and its results. */
typedef struct PgxpMvmvaRecord {
    s32 mx, v, cv;
    s32 shift;          /* 0 or 12 */
    s16 matrix[9];      /* row-major */
    s16 vector[3];
    s64 translation[3]; /* already multiplied by 0x1000; 0 for cv 3 */
    s32 mac[3];         /* MAC1-MAC3 after the command */
    s32 ir[3];          /* IR1-IR3 after the command */
    u32 flag;
} PgxpMvmvaRecord;

/* A GTE data register (12-15, the screen FIFO) was written by a move or load. */
void pgxp_gte_reg_written(u32 reg, u32 value);
/* A GTE command ended: the scalar shadows it overwrote are no longer precise. */
void pgxp_gte_op_end(u32 opcode);
void pgxp_gte_mvmva(const PgxpMvmvaRecord *record);

/* Non-zero while the CPU-side shadows are kept. The interpreter calls the hooks below only then,
 * so a run without precision geometry pays one test per instruction instead of a call. */
extern int g_psx_pgxp_active;

/* Precise shadows through CPU instructions: loads, stores, ALU results, multiply/divide and the
 * COP2 moves (address 0 for register moves). */
void psx_pgxp_load(CPUState *cpu, u32 instruction, u32 address, u32 value);
void psx_pgxp_store(CPUState *cpu, u32 instruction, u32 address, u32 value);
void psx_pgxp_alu(CPUState *cpu, u32 instruction, u32 result, u32 a, u32 b);
void psx_pgxp_muldiv(CPUState *cpu, u32 instruction, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
void psx_pgxp_cop2(CPUState *cpu, u32 instruction, u32 value, u32 address);

PSX_EXTERN_C_END

#endif
