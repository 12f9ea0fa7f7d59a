/* The CPU step boundary of the reference-timing GPU service: frame returns taken between guest
 * instructions, the per-return captures, the end of an input route's terminal frame, the CPU held
 * while the DMA controller's reference model halts it, and interrupts handed to compiled code
 * before an instruction (also in a branch delay slot). Emulation thread only. Plain C. */
#ifndef PSX_SOURCE_CPU_BOUNDARY_H
#define PSX_SOURCE_CPU_BOUNDARY_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The step-boundary callback the service's cold start installs. */
void cpu_boundary(CPUState *cpu, u32 pc, u64 cycle);
/* Frame returns, captures, terminal exit and the DMA hold, without the interrupt handoff. */
void cpu_boundary_inner(CPUState *cpu, u32 pc, u64 cycle);
/* Delivers due interrupts to compiled code before the instruction at pc. */
void compiled_irq_handoff(CPUState *cpu, u32 pc);
/* Compiled code's outcome of the BLTZ at pc; answers taken != 0. */
int source_gpu_runtime_latch_bltz(u32 bltz_pc, int taken);
/* Forgets the branch latch, the handoff in progress and the e-survey (the service's cold start). */
void cpu_boundary_reset(void);
/* The e-survey lines on standard error (run at exit while PSX_E_SURVEY is "1"). */
void e_survey_report(void);

/* Handoffs that delivered an interrupt at an ordinary boundary, and the pc of the first. */
extern u64 g_sd_handoff_taken;
extern u32 g_sd_handoff_first_pc;
/* Delay-slot handoffs that delivered an interrupt, and those left undecided. */
extern u64 g_sd_handoff_slot_taken;
extern u64 g_sd_handoff_slot_skipped;

/* Where the branch b at pc - 4 goes and whether it is taken, read from the CPU registers; 0 when
 * the handoff cannot decide it (a coprocessor branch, a JALR linking into its own target). A BLTZ
 * consumes a branch latch valid for pc - 4. */
int cpu_boundary_branch_outcome(const CPUState *cpu, u32 pc, u32 b, u32 *target, int *taken);
/* The register-role bits of an instruction (bit 0 rs, 1 rt, 2 rd, 3 register 31). */
u32 cpu_boundary_branch_roles(u32 word);

PSX_EXTERN_C_END

#endif
