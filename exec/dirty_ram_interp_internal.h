// State of the interpreter module shared by its files (instruction execution, checkpoints) and by
// the dispatcher that drives it.
#ifndef PSX_DIRTY_RAM_INTERP_INTERNAL_H
#define PSX_DIRTY_RAM_INTERP_INTERNAL_H

#include "core/interrupt_delivery.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "mods/mod_runtime.h"

// A dispatcher's block polls the debug server every this many instructions.
inline constexpr u32 kDirtyDebugPollInsns = 4096;

// The interpreter checkpoint: held, PC, in_slot, slot target, slot taken.
enum : u32 {
    kCheckpointHeld,
    kCheckpointPc,
    kCheckpointInSlot,
    kCheckpointTarget,
    kCheckpointTaken,
    kCheckpointWords,
};
extern u32 s_checkpoint[kCheckpointWords];
// 1 when a loaded state left a checkpoint to resume.
extern u32 s_checkpoint_resume;

// The module-level pending load, armed only by restores.
extern u32 s_ld_pend_rt;
extern u32 s_ld_pend_val;
extern u32 s_ld_pend_age;
extern u32 s_ld_pend_armed;

// The dispatcher's interrupt-poll counter and the instruction count at the last interrupt pump.
extern u32 s_interp_entry_poll;
extern u64 s_last_dirty_irq_pump_insns;
// The physical range of the span the span runner is running (both 0 when none).
extern u32 s_span_lo;
extern u32 s_span_hi;

// The dispatcher's block as the straight runs inside it see it.
struct DirtyRamBlock {
    u32 ret;          // the dispatch's return address (0 for none)
    int may_continue; // the dispatch's permission to go on across transfers of control
    u64 start;        // g_dirty_ram_insns_run when the block began
    u32 dirty_gen;    // g_dirty_ram_code_gen when the dispatcher found the run's page dirty
};

enum class BlockFollow { Stop, Continue, HandedOff };

// What the dispatcher does after a transfer of control to `to`, a PC on a dirty page of the block
// above 64 KiB, when it can tell without side effects: Stop (nothing done; the dispatcher's own
// loop takes over), Continue (its interrupt pump was quiet and nothing else applies: interpret on
// at `to`, the CPU's PC cleared) or HandedOff (a mod's function replacement took the target).
// Every test that can stop the block, hand off or poll comes before the pump, so that Stop leaves
// nothing done; a mod's function replacement is the one hand-off that can only be asked after it.
// Inline: straight runs ask it at every taken branch. *repeat: as psx_check_interrupts_quick_leased
// says for the pump (null when the pump did not run).
inline __attribute__((always_inline)) BlockFollow dirty_ram_block_follow(CPUState *cpu, const DirtyRamBlock &block, u32 to,
                                                                         u64 **repeat)
{
    *repeat = nullptr;
    if (g_psx_call_bail || g_rfe_escape_pending || to == block.ret || !block.may_continue)
        return BlockFollow::Stop;
    const u64 n = g_dirty_ram_insns_run - block.start;
    if (n % kDirtyDebugPollInsns == 0 || n >= PSX_DIRTY_INSTRUCTION_GUARD)
        return BlockFollow::Stop;
    // The loader's and the mods' own first tests, read here: they fail at almost every branch.
    if ((overlay::g_active.load(std::memory_order_relaxed) && overlay_loader_is_candidate(to & 0x1FFFFFFFu)) ||
        g_psx_mod_function_entry_hooks)
        return BlockFollow::Stop;
    // The pump of site 1: a quick check, which refuses whenever its thread switch is pending.
    if (!psx_check_interrupts_quick_leased(cpu, to, repeat))
        return BlockFollow::Stop;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    if (g_psx_mod_function_replacement_count != 0 && psx_mod_try_function_replacement(cpu, to))
        return BlockFollow::HandedOff;
    cpu->pc = 0;
    return BlockFollow::Continue;
}

// A straight run of a dispatcher's block over [lo, hi): as exec_run_straight with the block's
// return address and instruction guard, going on past the transfers the block follows.
// *handed_off is set when the run ended because a mod took a transfer's target.
void exec_run_block_straight(CPUState *cpu, ExecStraightRun *run, u32 lo, u32 hi, const DirtyRamBlock &block,
                             int *handed_off);

#endif
