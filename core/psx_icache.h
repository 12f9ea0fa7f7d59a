/* The instruction-cache model: 256 lines of four words, the cost of fetch misses, isolated-cache
 * invalidation, and the instruction words held for lines filled from RAM. Plain C. */
#ifndef PSX_ICACHE_H
#define PSX_ICACHE_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_ICACHE_WORDS 1024u
/* Size of the save-state section: tags, data words, held flags. */
#define PSX_ICACHE_SNAPSHOT_BYTES 9216u
/* The older section form with tags only. */
#define PSX_ICACHE_SNAPSHOT_TAGS_BYTES 4096u

/* Tag of each cached word, indexed by (virtual address >> 2) & 0x3FF. A tag equal to the fetch
 * address is a hit; a tag with bit 0 or 1 set marks a word that is not valid. */
extern u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
extern u32 g_psx_icache_data[PSX_ICACHE_WORDS];
/* 1 when the data word was fetched from RAM and is valid. */
extern u8 g_psx_icache_held[PSX_ICACHE_WORDS];
/* Model on (1), off (0), not decided yet (-1). */
extern s32 g_psx_icache_active;

typedef void (*PsxCpuStepBoundaryFn)(CPUState *cpu, u32 pc, u64 cycle);
typedef void (*PsxInstructionHistogramFn)(u32 pc);
extern PsxCpuStepBoundaryFn g_psx_cpu_step_boundary_callback;
extern PsxInstructionHistogramFn g_input_instruction_histogram_callback;
extern s32 g_input_instruction_histogram_active;

int psx_icache_reset(void);
int psx_icache_enabled(void);
void psx_icache_attach_ram(const u8 *ram, u32 size);

void psx_icache_fetch(CPUState *cpu, u32 pc);
void psx_icache_fetch_fn(CPUState *cpu, u32 pc);
void psx_icache_fetch_miss(CPUState *cpu, u32 pc);

/* A store made while SR's isolate-cache bit is set. */
void psx_icache_isc_store(u32 cache_control, u32 address, u32 value);
/* The invalidation form that compiled code uses. */
void psx_icache_isolated_store(u32 address, u32 cache_control);
void psx_icache_rederive_data(void);

u32 psx_icache_snapshot_bytes(void);
void psx_icache_snapshot_write(u8 *out);
int psx_icache_snapshot_validate(const u8 *buffer, u32 size);
int psx_icache_snapshot_read(const u8 *buffer, u32 size);

int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

int psx_cpu_step_boundary_enabled(int forced);
void psx_cpu_step_boundary_fn(CPUState *cpu, u32 pc);
void input_instruction_histogram_sample(u32 pc);

PSX_EXTERN_C_END

#endif
