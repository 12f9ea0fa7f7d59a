// Calls from interpreted code into native code. A JAL (or JALR with rd = 31) does not step into
// the callee: the callee runs natively where it exists, and when it comes back with the stack and
// return address it was given, interpretation continues at the return address in the same run.
// A callee that breaks that contract starts a call bail, which unwinds towards a caller whose
// return address and stack pointer match.
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_interp_internal.h"
#include "exec/interp_diag.h"
#include "exec/fntrace.h"
#include "exec/lockstep.h"
#include "exec/overlay_loader.h"
#include "exec/psx_bios_backend.h"

int g_nl_exit_code = 0;
u64 g_psx_bail_first = 0;
u64 g_psx_bail_resolved = 0;
u64 g_psx_bail_flattened = 0;

constexpr u32 kReg_sp = 29, kReg_ra = 31;
constexpr u32 kExecPhaseCompiled = 3;
constexpr int kSiteCallBoundary = 5;
constexpr int kSiteBlockBoundary = 1;

int psx_call_contract(CPUState *cpu, u32 ret, u32 sp)
{
    if (g_psx_call_bail) {
        if (ret == cpu->pc && sp == cpu->gpr[kReg_sp]) {
            cpu->pc = 0;
            ++g_psx_bail_resolved;
            g_psx_call_bail = 0;
            return 0;
        }
        return 1;
    }
    if (cpu->gpr[kReg_sp] == sp && cpu->gpr[kReg_ra] == ret)
        return 0;
    ++g_psx_bail_first;
    g_psx_call_bail = 1;
    psx_bail_record(ret, sp, cpu->gpr[kReg_ra], cpu->gpr[kReg_sp]);
    cpu->pc = cpu->gpr[kReg_ra];
    return 1;
}

// The pump's checks, cheapest first: 0 to continue at resume_pc (the PC is left there), 1 to leave.
// A check that can only take a fast return is counted without the full check.
static int pump_at(CPUState *cpu, u32 resume_pc, int site)
{
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    if (!psx_check_interrupts_quick(cpu, resume_pc) && !psx_interrupts_checked_at_current_cycle(resume_pc)) {
        const u32 saved_resume = g_dirty_safe_resume_pc;
        const u32 saved_site = g_cosim_dirty_pump_site;
        g_dirty_safe_resume_pc = resume_pc;
        g_cosim_dirty_pump_site = static_cast<u32>(site);
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = saved_resume;
        g_cosim_dirty_pump_site = saved_site;
    }
    if (g_psx_call_bail)
        return 1;
    if (cpu->pc == 0 && resume_pc != 0)
        ++g_async_rfe_fire_count;
    else if (((cpu->pc ^ resume_pc) & 0x1FFFFFFFu) != 0)
        return 1;
    cpu->pc = resume_pc;
    return 0;
}

int dirty_ram_pump_boundary(CPUState *cpu, u32 resume_pc, int site)
{
    if (pump_at(cpu, resume_pc, site))
        return 1;
    if (site == kSiteBlockBoundary && psx_defer_switch_pending())
        return psx_get_in_exception() ? 0 : 1;
    return 0;
}

int dispatch_nonlocal_call(CPUState *cpu, u32 target, u32 ret, u32 *next_pc)
{
    const u32 saved_phase = g_exec_phase;
    cpu->pc = 0;
    psx_exec_phase_store(kExecPhaseCompiled);
    psx_dispatch_call(cpu, target, ret);
    psx_exec_phase_store(saved_phase);
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    cpu->pc = ret;
    g_nl_exit_code = 13;
    if (pump_at(cpu, ret, kSiteCallBoundary))
        return 1;
    cpu->pc = 0;
    *next_pc = ret;
    return 0;
}

// The callee is itself code to interpret: dirty RAM above the kernel area (for JAL only when the
// word there could be an instruction at all).
static int interpret_callee(u32 target, int is_jal)
{
    const u32 phys = psx_ram_offset(target);
    if (phys <= 0xFFFFu || !dirty_ram_is_dirty(target))
        return 0;
    if (!is_jal)
        return 1;
    u32 word = 0;
    if (phys + 4 > g_psx_ram_size || !psx_peek_word(phys, &word))
        return 0;
    return word != 0xFFFFFFFFu && word != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(word);
}

// The callee runs in this same interpreted run, so no dispatch sees its entry: the function trace
// (and the text translation it feeds) is told here instead, before the callee reads its arguments.
static int enter_in_run(CPUState *cpu, u32 target)
{
    fntrace_record(cpu, target);
    cpu->pc = target;
    return 1;
}

// The call paths; *path says which one ended the call, for the call-return watch.
static int interp_call(CPUState *cpu, u32 call_pc, u32 target, u32 ret, u32 sp, int is_jal, u32 *next_pc,
                       u32 *path)
{
    const u32 site_phys = call_pc & 0x1FFFFFFFu;
    if (g_precise_mode || g_ls_replay_active || (site_phys >= s_span_lo && site_phys < s_span_hi)) {
        *path = CALLRET_INTERPRETED;
        return enter_in_run(cpu, target);
    }
    int ran = 0;
    if (g_psx_func_override_hook) {
        cpu->pc = 0;
        ran = g_psx_func_override_hook(cpu, target & 0x1FFFFFFFu);
        *path = CALLRET_REPLACEMENT;
    }
    if (!ran) {
        cpu->pc = 0;
        ran = overlay_loader_call_native(cpu, target);
        *path = g_psx_call_bail ? CALLRET_OVERLAY_BAIL : cpu->pc != 0 ? CALLRET_OVERLAY_REDIRECT
                                                                      : CALLRET_OVERLAY_RETURNED;
    }
    if (ran) {
        if (g_psx_call_bail || cpu->pc != 0)
            return 1;
        if (psx_call_contract(cpu, ret, sp)) {
            if (*path == CALLRET_OVERLAY_RETURNED)
                *path = CALLRET_OVERLAY_CONTRACT;
            return 1;
        }
        cpu->pc = ret;
        if (dirty_ram_pump_boundary(cpu, ret, kSiteCallBoundary)) {
            *path += CALLRET_PUMP_REDIRECT;
            return 1;
        }
        cpu->pc = 0;
        *next_pc = ret;
        return 0;
    }
    if (interpret_callee(target, is_jal)) {
        *path = CALLRET_PLAIN_JUMP;
        return enter_in_run(cpu, target);
    }
    const int result = dispatch_nonlocal_call(cpu, target, ret, next_pc);
    *path = static_cast<u32>(g_nl_exit_code);
    if (result && g_nl_exit_code == 13)
        *path += CALLRET_PUMP_REDIRECT;
    return result;
}

int dirty_ram_interp_call(CPUState *cpu, u32 call_pc, u32 target, u32 ret, u32 sp, int is_jal, u32 *next_pc)
{
    const u64 watch = is_jal || !callret_armed() ? 0 : callret_begin(cpu, call_pc, target);
    u32 path = CALLRET_OPEN;
    const int result = interp_call(cpu, call_pc, target, ret, sp, is_jal, next_pc, &path);
    callret_end(watch, cpu, path);
    return result;
}
