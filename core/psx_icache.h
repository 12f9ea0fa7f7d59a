/* The instruction-cache model. Plain C. */
#ifndef PSX_ICACHE_H
#define PSX_ICACHE_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A store made while SR's isolate-cache bit is set. */
void psx_icache_isc_store(u32 cache_control, u32 address, u32 value);
void psx_icache_attach_ram(const u8 *ram, u32 size);

#define PSX_ICACHE_WORDS 1024u

/* Tag, fetched word and held flag of each cached word, indexed by (address >> 2) & 0x3FF. */
extern u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
extern u32 g_psx_icache_data[PSX_ICACHE_WORDS];
extern u8 g_psx_icache_held[PSX_ICACHE_WORDS];
/* Model on (1), off (0), not yet decided (-1). */
extern s32 g_psx_icache_active;
/* Installed by the reference-timing GPU service; null when none. */
extern void (*g_psx_cpu_step_boundary_callback)(CPUState *cpu, u32 pc, u64 cycle);
extern s32 g_input_instruction_histogram_active;

/* The PSX_ICACHE switch. */
int psx_icache_enabled(void);
/* The cache check and miss for an instruction fetch at pc, without the per-instruction hooks. */
void psx_icache_fetch_miss(CPUState *cpu, u32 pc);
/* Runs the step-boundary hook unless a lockstep replay runs. */
void psx_cpu_step_boundary_fn(CPUState *cpu, u32 pc);
void input_instruction_histogram_sample(u32 pc);

PSX_EXTERN_C_END

#endif
