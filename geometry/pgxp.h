/* Precision geometry shadows of guest memory and of the GTE registers. Plain C. */
#ifndef PSX_PGXP_H
#define PSX_PGXP_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

void pgxp_invalidate_word(u32 address);

/* A setting that PGXP serves changed: decides anew whether PGXP runs. */
void gpu_pgxp_rederive_enable(void);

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

/* ---- Projected vertices from RTPS/RTPT ---- */
/* PGXP keeps precise shadows; precise projection; projection records; the renderer draws
 * projectively (a render pass asked for it). */
int pgxp_active(void);
int pgxp_preserve_projection(void);
int pgxp_projection_tracking(void);
int gpu_render_projective_enabled(void);
/* Pushes a screen position (16.16) with its depth and the guest's SXY word into the FIFO shadows. */
void pgxp_gte_push_sxy(s32 x16, s32 y16, u32 z, u32 word);
/* The newest shadow is unclamped; depth is the unclamped depth. */
void pgxp_gte_mark_unclamped(u32 depth);
/* Attaches a projection record of four floats to the newest shadow. */
void pgxp_gte_set_projection(const float rec[4]);
/* The precise projection of one vertex from the unshifted sums: 0 refused, 1 precise but to be
 * checked with pgxp_ppp_accept, 2 precise and unclamped. */
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, s32 ir1, s32 ir2, s32 sz3, u32 h, s32 ofx,
                         s32 ofy, s64 num, s64 den, s32 *x16, s32 *y16);
/* Whether a precise position agrees with the integer SXY word. */
int pgxp_ppp_accept(s32 x16, s32 y16, u32 word);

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
