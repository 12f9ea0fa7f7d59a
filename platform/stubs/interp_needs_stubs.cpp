// Stand-ins for what the interpreter calls in modules that are not built yet: cycle accounting and
// timed loads (charge nothing, read through the bus), the instruction cache (off), interrupt
// delivery (nothing pending), traps, the GTE and PGXP (do nothing), mod hooks and immediates
// (none armed), DMA read waits (none), widescreen branch rules (no margin), precise slicing (no
// interrupt deliverable) and the interpreter's diagnostics (disarmed). Each goes when its module
// lands.
#include <cstdio>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "debug/crash_trace.h"
#include "exec/dirty_ram_interp.h"
#include "exec/mod_immediate.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "mods/mod_runtime.h"

void psx_cyc_charge(u32) {}
u32 psx_mult_latency_s(s32) { return 0; }
u32 psx_mult_latency_u(u32) { return 0; }
void psx_muldiv_set(CPUState *, u32) {}
void psx_muldiv_stall(CPUState *) {}
void psx_gte_stall(CPUState *) {}
void psx_gte_read(CPUState *, u32) {}

u32 psx_cyc_load_word_slow(CPUState *, u32 address, u32, u32) { return psx_read_word(address); }
u32 psx_cyc_load_half_slow(CPUState *, u32 address, u32, u32) { return psx_read_half(address) & 0xFFFF; }
u32 psx_cyc_load_byte(CPUState *, u32 address, u32, u32) { return psx_read_byte(address) & 0xFF; }
u32 psx_cyc_lwc2_read(CPUState *, u32 address) { return psx_read_word(address); }
int psx_load_delay_enabled(void) { return 1; }

u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
u32 g_psx_icache_data[PSX_ICACHE_WORDS];
u8 g_psx_icache_held[PSX_ICACHE_WORDS];
s32 g_psx_icache_active = -1;
void (*g_psx_cpu_step_boundary_callback)(CPUState *, u32, u64) = nullptr;
s32 g_input_instruction_histogram_active = 0;
int psx_icache_enabled(void) { return 0; }
void psx_icache_fetch_miss(CPUState *, u32) {}
void psx_cpu_step_boundary_fn(CPUState *, u32) {}
void input_instruction_histogram_sample(u32) {}

u64 g_irq_deliver_count = 0;
void psx_check_interrupts(CPUState *) {}
int psx_check_interrupts_delay_slot(CPUState *, u32, u32, int, u32) { return 0; }
int psx_rfe_mark_escape(void) { return 0; }
int psx_irq_opcode_eligible(u32) { return 1; }

u32 g_dma_cpu_read_wait = 0;

// A system call completes without effect.
int psx_syscall(CPUState *cpu)
{
    cpu->pc = 0;
    return 0;
}

// No guest BREAK handler is ever entered; every BREAK stops the guest.
int psx_break_enter_guest_vector(CPUState *, u32) { return 0; }

void psx_break(CPUState *cpu, u32 code, u32 pc)
{
    if (cpu->pending_load_reg)
        cpu->gpr[cpu->pending_load_reg & 31] = cpu->pending_load_value;
    cpu->pending_load_reg = 0;
    cpu->pending_load_age = 0;
    cpu->gpr[0] = 0;
    char message[64];
    std::snprintf(message, sizeof message, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    psx_fatal_halt(message);
}

int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != 0x80000048u; }

void gte_execute(CPUState *, u32) {}
u32 gte_read_data(CPUState *, u32) { return 0; }
u32 gte_read_ctrl(CPUState *, u32) { return 0; }
void gte_write_data(CPUState *, u32, u32) {}
void gte_write_ctrl(CPUState *, u32, u32) {}
void gte_precision_store_word(u32, u32) {}

void psx_pgxp_load(CPUState *, u32, u32, u32) {}
void psx_pgxp_store(CPUState *, u32, u32, u32) {}
void psx_pgxp_alu(CPUState *, u32, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState *, u32, u32, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState *, u32, u32, u32) {}

int g_psx_mod_instruction_hooks = 0;
void psx_mod_instruction(CPUState *, u32, u32) {}
u32 psx_mod_memory_address(CPUState *, u32, u32, u32 address) { return address; }

int g_psx_mod_immediate_live = 0;
u32 psx_mod_immediate_patch(u32, u32 word) { return word; }

int dirty_ram_bltz_taken(u32, u32, u32 value) { return static_cast<s32>(value) < 0; }
int precise_irq_deliverable(CPUState *) { return 0; }
void psx_run_precise(CPUState *) {}
void sd_watch(const char *, const u32 *, u32, int) {}
