// Interrupt delivery into compiled code. psx_check_interrupts is the one polling point of all
// guest code: it commits batched time, services device events, runs the periodic polls and, when
// an enabled interrupt is pending and the CPU accepts it, performs the exception entry and runs
// the guest handler as a nested dispatch below a setjmp.
//
// No object with a destructor and no held lock may live in any frame here: handlers leave by
// longjmp (exception return, state restore) and thread switches escape into the scheduler.
#include "core/interrupt_delivery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/core_hooks.h"
#include "core/debug_words.h"
#include "core/dma.h"
#include "core/event_ring.h"
#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/interrupts_reference.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "core/psx_scheduler.h"
#include "core/reference_gpu_port.h"
#include "core/state_check.h"
#include "core/traps.h"
#include "gpu/gpu.h"

// ---- Public state ----

u32 g_rfe_escape_pending = 0;
// How the current exception may leave, or is leaving, its handler. enter_exception chooses it by
// whether the EPC is usable, the exception-return paths change it, and exit_exception zeroes it
// after same_thread_flag has judged it. A non-zero value also blocks nested delivery in the gate.
u32 g_exc_escape_reason = 0;
// The EPC of the latest entry, kept apart from COP0 because the handler may overwrite that
// register. The exit compares the PC the handler left with against it.
u32 g_exception_real_epc = 0;
// The fiber whose stack holds the frame that s_exception_jmpbuf points into. A longjmp is valid on
// that stack alone, so the escapes compare the running fiber with it first.
PsxFiber *g_exception_owner_fiber = nullptr;
// The longjmp status left for the owner fiber when another fiber asks for the unwind; 0 means
// none.
int g_pending_exception_longjmp = 0;
// Goes up once for each jump buffer armed. The escapes hand it to the overlay loader's fixup
// before they jump.
u64 g_exc_setjmp_epoch = 0;
u32 g_psx_irq_delivering = 0;
u32 g_async_rfe_resume_pc = 0;
u64 g_irq_deliver_count = 0;
u64 g_vblank_deliver_count = 0;
u64 g_cdrom_deliver_count = 0;
u64 g_psx_bail_anomaly = 0;
// Buckets 0 to 10 are the I_STAT lines and bucket 11 takes exceptions with no enabled line. An
// exception with two lines pending charges its full cycle count to both, so the buckets can add up
// to more than the totals.
u64 g_exc_src_deliveries[12];
u64 g_exc_src_cycles[12];
u64 g_exc_exits_total;
u64 g_exc_cycles_total;
int g_psx_savestate_pending = 0;
PsxIrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING_ENTRIES];
u64 g_irqctx_seq = 0;

// ---- Delivery state ----

static jmp_buf s_exception_jmpbuf;
// The phase sampler reads it from its own thread, so its writers store it atomically.
static u32 s_in_exception = 0;
// Raised at each entry and lowered at each exit. The gate refuses at 2, so a handler can be
// interrupted once but the nested handler cannot.
static s32 s_nest_depth = 0;
// Guest cycle before which the gate delivers nothing; 0 means no cooldown is set.
static u64 s_cooldown_until = 0;
// Where compiled code would resume if interrupted at this check. It counts only while
// g_dirty_safe_resume_pc is 0, see check_pc. The paths that escape into the scheduler zero it,
// since their longjmp skips the code that would put the old value back.
static u32 s_compiled_resume_pc = 0;
static u32 s_last_check_pc = 0;
// All ones means that no check has been made, which no real cycle count is expected to equal.
static u64 s_last_check_cycle = ~0ull;
static int s_host_call_depth = 0;
static int s_thread_switch_in_handler = 0;
static u32 s_last_slow_istat = 0;
// 0 is nothing pending, 0x100 a delivery and 0x201 to 0x204 the refusals by nesting, cooldown,
// disabled interrupts and masked hardware line. The start value matches none of these, so the
// first refusal is logged.
static u16 s_last_gate = 0xFFFF;

// A delivery that falls on a branch delay slot: the slot's own PC, the branch target and the Cause
// bits that describe them. A non-zero pc marks it live. psx_check_interrupts_delay_slot fills it
// and enter_exception consumes it.
struct SourceIrqSlot {
    u32 pc, target, cause_bits;
};
static SourceIrqSlot s_slot;

// A thread switch requested by a handler while native frames were still on the stack.
// switch_after_handler files it and execute_deferred_switch carries it out at a later check, or
// drops it when the thread in from no longer runs.
struct DeferredSwitch {
    u32 from, target;
    int pending;
};
static DeferredSwitch s_defer;

PsxQuickCheckCounts g_psx_quick_checks;

struct DeliveryCounters {
    u64 total_checks, evaluations;
    u64 need_switch, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested;
    u64 exception_entries, reentry_blocks;
    u64 gate_depth, gate_rfe_pending, gate_reason, gate_disabled;
};
static DeliveryCounters s_n;

constexpr u32 kSr = PSX_COP0_SR, kCause = PSX_COP0_CAUSE, kEpc = PSX_COP0_EPC, kJumpDest = 6;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kPollPeriod = PSX_IRQ_POLL_PERIOD;
// The long wait applies when the handler left I_STAT exactly as it found it with a line still
// pending, so that the same interrupt does not take every check. The short one gives the
// interrupted code some cycles to run.
constexpr u64 kCooldownUnacked = 8192, kCooldownAcked = 128;
constexpr u32 kReg_v0 = 2, kReg_v1 = 3, kReg_k0 = 26, kReg_k1 = 27, kReg_sp = 29, kReg_ra = 31;
constexpr u32 kExecPhaseCompiled = 3;

// ---- Switches ----

static int s_clear_resume_latch = -1;
// -2 means the environment has not been read, -1 that the mode is picked at each call, and 0 to 3
// a forced mode.
static int s_restore_mode = -2;
static int s_defer_switch = -1;

void psx_irq_delivery_reset_switches(void)
{
    s_clear_resume_latch = -1;
    s_restore_mode = -2;
    s_defer_switch = -1;
}

// On by default. A set value is read as a number, so 0 or plain text turns it off and 1 turns it
// on. The answer is kept until psx_irq_delivery_reset_switches.
static int clear_resume_latch(void)
{
    if (s_clear_resume_latch < 0) {
        const char *v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
        s_clear_resume_latch = (v && v[0]) ? (std::strtol(v, nullptr, 10) != 0) : 1;
    }
    return s_clear_resume_latch;
}

// A value outside -1 to 3, such as 7, falls back to automatic. The automatic choice is not cached,
// because netplay or the self check may start or end between two exceptions: either one selects
// mode 3, otherwise mode 1 holds.
static int restore_mode(void)
{
    if (s_restore_mode == -2) {
        const char *v = std::getenv("PSX_SAME_THREAD_RESTORE");
        long m = (v && v[0]) ? std::strtol(v, nullptr, 10) : -1;
        s_restore_mode = (m >= -1 && m <= 3) ? static_cast<int>(m) : -1;
    }
    if (s_restore_mode >= 0)
        return s_restore_mode;
    return (hook_psx_netplay_active() || hook_psx_selfcheck_enabled()) ? 3 : 1;
}

// On unless the value begins with the digit 0.
static int defer_switch_enabled(void)
{
    if (s_defer_switch < 0) {
        const char *v = std::getenv("PSX_DEFER_SWITCH");
        s_defer_switch = (v && v[0] == '0') ? 0 : 1;
    }
    return s_defer_switch;
}

// ---- Small helpers ----

static u32 pending_lines(void) { return i_stat & i_mask & 0x7FFu; }
// Cause bits 8 and 9 are the two software interrupts. They count only where SR has the same mask
// bit set, so the gate need not test their mask again.
static u32 software_pending(const CPUState *cpu) { return cpu->cop0[kSr] & cpu->cop0[kCause] & 0x300u; }
static u32 check_pc(void) { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_resume_pc; }
static int is_cop2_word(u32 word) { return (word >> 26) == 0x12; }

// A word that cannot be read counts as not being a COP2 instruction.
static int cop2_at(u32 pc)
{
    u32 word = 0;
    return memory_peek_instruction_word(pc, &word) && is_cop2_word(word);
}

// Undoes the raise in latch_check. The clamp is needed because psx_check_interrupts calls this
// after its fast returns as well, where latch_check never ran.
static void suppression_down(void)
{
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}

// Marks the start of a full check: records where and when it happens and suppresses lockstep
// recording until suppression_down. The count taken here also paces the periodic polls.
static void latch_check(void)
{
    s_last_check_pc = check_pc();
    s_last_check_cycle = psx_get_cycle_count();
    ++g_ls_suppress_record;
    ++s_n.total_checks;
}

static void run_polls(CPUState *cpu, u32 pc, int with_debug_server)
{
    hook_savestate_poll(cpu, pc);
    hook_psx_netplay_poll_snap(cpu, pc);
    hook_psx_selfcheck_poll(cpu, pc);
    hook_psx_rewind_poll(cpu, pc);
    if (with_debug_server)
        hook_debug_server_poll();
}

static void set_gate(u16 code)
{
    // Only a change of refusal is logged, so a loop blocked for one reason writes one event
    // instead of flooding the ring. The low byte is the detail: 0x203 appears as 3. Deliveries
    // write their own event.
    if (code != 0 && code != s_last_gate && code != 0x100)
        event_ring_record_aux(EVR_IRQ_GATE, code & 0xFF, 0);
    s_last_gate = code;
}

// Tells whether the runtime can restart guest code at this PC: word aligned, in RAM or the 512 KB
// BIOS ROM, and known to the dispatcher. 0xBFC00180 becomes physical 0x1FC00180 and passes the
// range test; 0x80010002 fails on alignment.
static int epc_acceptable(u32 pc)
{
    if (pc == 0 || (pc & 3))
        return 0;
    const u32 phys = pc & 0x1FFFFFFFu;
    const int in_ram = phys < g_psx_ram_size;
    const int in_rom = phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu;
    return (in_ram || in_rom) && psx_is_dispatchable(pc);
}

// ---- The gate (D) ----

static int gate_allows_delivery(CPUState *cpu)
{
    ++s_n.evaluations;
    const u32 pending = pending_lines();
    const u32 sw = software_pending(cpu);
    if (!pending && !sw) {
        s_last_gate = 0;
        return 0;
    }
    // Inside a handler delivery needs all four conditions clear. They are tested one by one
    // without stopping, so that each counter shows how often its own reason applied even when
    // several hold at once.
    if (s_in_exception) {
        int blocked = 0;
        if (s_nest_depth >= 2)
            blocked = 1, ++s_n.gate_depth;
        if (g_rfe_escape_pending)
            blocked = 1, ++s_n.gate_rfe_pending;
        if (g_exc_escape_reason)
            blocked = 1, ++s_n.gate_reason;
        if (!(cpu->cop0[kSr] & 1u))
            blocked = 1, ++s_n.gate_disabled;
        if (blocked) {
            ++s_n.reentry_blocks;
            set_gate(0x201);
            return 0;
        }
    }
    // The cooldown ends lazily: the first evaluation at or after its cycle clears it and goes on
    // to the remaining tests.
    if (s_cooldown_until) {
        if (psx_get_cycle_count() < s_cooldown_until) {
            set_gate(0x202);
            return 0;
        }
        s_cooldown_until = 0;
    }
    if (!(cpu->cop0[kSr] & 1u)) {
        set_gate(0x203);
        return 0;
    }
    // All hardware lines share one Cause bit, so they also need SR bit 10. A software interrupt
    // has already passed its own mask and may go through with that bit clear.
    if (!sw && !(pending && (cpu->cop0[kSr] & 0x400u))) {
        set_gate(0x204);
        return 0;
    }
    return 1;
}

// ---- Thread switches (H) ----

static __attribute__((noreturn)) void escape_to_thread(u32 target)
{
    // Fills in the request before the jump, because the scheduler finds it there when its setjmp
    // returns. The interpreter flag and the resume PC are cleared by hand: the longjmp skips the
    // frames that would have restored them.
    g_sched_escape = {PSX_ESCAPE_SWITCH_TCB, target, 0};
    g_dirty_interp_active = 0;
    s_compiled_resume_pc = 0;
    longjmp(g_scheduler_jmpbuf, 1);
}

// Ends in one of three ways. The request is dropped if the thread it was filed for is no longer
// current, kept for a later check if this PC cannot serve as a resume point or the overlay loader
// objects, and otherwise carried out, in which case control does not come back.
static void execute_deferred_switch(CPUState *cpu)
{
    if (!s_defer.pending || !psx_hle_scheduler_enabled())
        return;
    if (!s_defer.from || !s_defer.target || psx_sched_current_tcb(cpu) != s_defer.from) {
        hook_debug_server_log_thread_event(0x21, cpu, s_defer.from, s_defer.target, s_last_check_pc);
        s_defer = {};
        return;
    }
    const u32 pc = s_last_check_pc;
    if (pc == 0 || (pc & 3) || g_cosim_dirty_pump_site != 0 || !psx_is_dispatchable(pc))
        return;
    if (hook_overlay_loader_shadow_native_thread_switch_bail())
        return;
    // Copied and cleared before the escape, as nothing after it runs and a leftover request would
    // switch again at the next check.
    const DeferredSwitch sw = s_defer;
    s_defer = {};
    psx_sched_save_context(cpu, sw.from, pc);
    psx_sched_set_current_tcb(cpu, sw.target);
    hook_debug_server_log_thread_event(0x20, cpu, sw.from, sw.target, pc);
    escape_to_thread(sw.target);
}

// ---- Exception entry, handler run and exit (E, F, G) ----

struct EntrySnapshot {
    // Registers as the interrupted code had them, with any delayed load already applied.
    u32 gpr[32];
    u32 hi, lo;
    u32 sr_before;
    u32 epc;
    // The thread current at entry. Comparing it with the one current at exit shows whether the
    // handler changed threads.
    u32 tcb0;
    u32 istat_at_entry;
    // Non-zero when the interrupted code had published its own resume PC. same_thread_flag then
    // does not send a changed exit PC through the scheduler.
    u32 safe_resume_at_entry;
    int nested;
    u32 prev_in_exception;
    u64 entry_cycle;
    u32 ring_slot;
    u32 source_bucket;
};

struct SavedEntryContext {
    // The outer exception's jump buffer. Each delivery keeps one of these contexts in its own
    // stack frame, so a nested exception can reuse the single static buffer and put the outer one
    // back on exit.
    jmp_buf jmpbuf;
    PsxFiber *owner_fiber;
    int pending_longjmp;
    u32 interp_active;
    u32 safe_resume_pc;
    u32 exec_phase;
    int dispatch_depth;
    PsxModFunctionEntryContext mod_context;
    int host_call_depth;
};

// With SR's BEV bit set the ROM vector is used. Otherwise the first two words at 0x80000080 are
// read as a lui and addiu pair and the address they build is the answer, so the stub itself is not
// run. The low half is signed: halves 0x8001 and 0x8000 give 0x80010000 - 0x8000 = 0x80008000.
static u32 handler_address(CPUState *cpu)
{
    if (cpu->cop0[kSr] & kSrBev)
        return 0xBFC00180u;
    const u32 w0 = cpu->read_word(0x80000080u);
    const u32 w1 = cpu->read_word(0x80000084u);
    const u32 handler = (w0 << 16) + static_cast<u32>(static_cast<s32>(static_cast<s16>(w1 & 0xFFFFu)));
    // The stub would have left the handler's address in this register, so it is loaded here in its
    // place. Register 0 must stay zero.
    const u32 reg = (w1 >> 16) & 31;
    if (reg)
        cpu->gpr[reg] = handler;
    return handler;
}

static u32 source_bucket(u32 istat)
{
    for (u32 line = 0; line <= 10; ++line) {
        if (istat & (1u << line))
            return line;
    }
    return 11;
}

static void fill_ring_entry(CPUState *cpu, EntrySnapshot &snap, u32 resume_candidate)
{
    snap.ring_slot = static_cast<u32>(g_irqctx_seq & (PSX_IRQCTX_RING_ENTRIES - 1));
    PsxIrqContextRecord &r = g_irqctx_ring[snap.ring_slot];
    // Clears the previous lap's record, so that an exception still in progress does not show old
    // exit fields.
    std::memset(&r, 0, sizeof r);
    r.seq = g_irqctx_seq++;
    r.entry_cycle = psx_get_cycle_count();
    r.frame = static_cast<u32>(s_frame_count);
    r.istat = i_stat;
    r.imask = i_mask;
    r.sr = cpu->cop0[kSr];
    r.game_word = cpu->read_word(0x80079D44u);
    r.cdrom_dma_active = static_cast<u32>(dma_cdrom_transfer_active() != 0);
    r.vblank_pending = i_stat & i_mask & 1u;
    r.dma_exec_depth = g_dma_exec_depth;
    r.resume_candidate = resume_candidate;
    r.v0_entry = cpu->gpr[kReg_v0];
    r.v1_entry = cpu->gpr[kReg_v1];
    r.ra_entry = cpu->gpr[kReg_ra];
    r.sp_entry = cpu->gpr[kReg_sp];
    r.pump_site = g_cosim_dirty_pump_site;
}

// Performs the CPU's side of an interrupt. The trace and counters come first, while PC, SR and the
// delay-slot record still describe the interrupted code. COP0 is then rewritten, the EPC chosen
// and the delayed load settled, and the register snapshot is taken last.
static void enter_exception(CPUState *cpu, EntrySnapshot &snap, u32 delivery_pc, u32 ref_cop_bits)
{
    set_gate(0x100);
    event_ring_record_aux(EVR_IRQ_DELIVER, 0, check_pc());
    ++g_irq_deliver_count;
    if (pending_lines() & 1u)
        ++g_vblank_deliver_count;
    if (pending_lines() & 4u)
        ++g_cdrom_deliver_count;
    fill_ring_entry(cpu, snap, delivery_pc);
    hook_ls_note_exception_entry();

    snap.prev_in_exception = s_in_exception;
    snap.nested = s_in_exception != 0;
    __atomic_store_n(&s_in_exception, 1u, __ATOMIC_RELAXED);
    ++s_nest_depth;
    ++s_n.exception_entries;
    snap.istat_at_entry = i_stat;
    snap.source_bucket = source_bucket(pending_lines());
    snap.entry_cycle = psx_get_cycle_count();
    snap.sr_before = cpu->cop0[kSr];
    snap.safe_resume_at_entry = g_dirty_safe_resume_pc;

    // Keeps only the interrupt-pending byte, which leaves exception code 0, an interrupt, and
    // drops the branch and coprocessor bits of an earlier exception.
    cpu->cop0[kCause] &= 0xFF00u;
    // The slot record is cleared on use, so an interrupt nested in the handler cannot pick up the
    // outer delay slot's bits.
    if (s_slot.pc) {
        cpu->cop0[kCause] |= s_slot.cause_bits;
        cpu->cop0[kJumpDest] = s_slot.target;
        s_slot = {};
    } else if (source_gpu_runtime_active()) {
        cpu->cop0[kCause] |= ref_cop_bits;
    }
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    cpu->cop0[kSr] = psx_sr_push(cpu->cop0[kSr]);

    u32 epc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_resume_pc;
    if (!epc && psx_scheduler_top_level_resume_active())
        epc = cpu->pc;
    // Without a PC to restart at, the EPC becomes a sentinel address holding a zero word, which is
    // a no-op. Returning there tells the runtime that the handler is done, and the reason makes
    // exit_exception restore the saved registers.
    if (epc_acceptable(epc)) {
        g_exc_escape_reason = PSX_EXC_REASON_RESUMABLE;
    } else {
        psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0);
        epc = PSX_EXCEPTION_SENTINEL;
        g_exc_escape_reason = PSX_EXC_REASON_SENTINEL;
    }
    cpu->cop0[kEpc] = epc;
    g_exception_real_epc = epc;
    snap.epc = epc;
    g_irqctx_ring[snap.ring_slot].epc_written = epc;

    // A load still in its delay is written now, because the handler would otherwise see the old
    // value. It must come before the copy below, or the exit would put that old value back.
    if (cpu->pending_load_reg != 0 && cpu->pending_load_reg < 32)
        cpu->gpr[cpu->pending_load_reg] = cpu->pending_load_value;
    cpu->gpr[0] = 0;
    cpu->pending_load_reg = 0;
    cpu->pending_load_age = 0;

    std::memcpy(snap.gpr, cpu->gpr, sizeof snap.gpr);
    snap.hi = cpu->hi;
    snap.lo = cpu->lo;
    snap.tcb0 = psx_sched_current_tcb(cpu);
}

// Sets the interrupted code's runtime state aside and gives the handler a fresh one: its own owner
// fiber, dispatch depth 0, compiled phase and no interpreter flag. restore_entry_context puts most
// of it back; the function-entry context and host-call depth are put back by run_handler after a
// longjmp.
static void save_entry_context(SavedEntryContext &saved)
{
    std::memcpy(saved.jmpbuf, s_exception_jmpbuf, sizeof(jmp_buf));
    saved.owner_fiber = g_exception_owner_fiber;
    saved.pending_longjmp = g_pending_exception_longjmp;
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    // A bail flag left over from the interrupted code would make the handler's first calls look
    // broken, so it is counted and cleared.
    if (g_psx_call_bail) {
        ++g_psx_bail_anomaly;
        g_psx_call_bail = 0;
    }
    saved.interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    saved.safe_resume_pc = g_dirty_safe_resume_pc;
    // check_pc prefers this latch. Left set, a check inside the handler would take the interrupted
    // code's PC for its own EPC.
    if (clear_resume_latch())
        g_dirty_safe_resume_pc = 0;
    saved.exec_phase = g_exec_phase;
    psx_exec_phase_store(kExecPhaseCompiled);
    saved.dispatch_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    hook_mod_runtime_function_entry_context_save(&saved.mod_context);
    saved.host_call_depth = s_host_call_depth;
    ++g_exc_setjmp_epoch;
}

static void restore_entry_context(const SavedEntryContext &saved)
{
    std::memcpy(s_exception_jmpbuf, saved.jmpbuf, sizeof(jmp_buf));
    g_pending_exception_longjmp = saved.pending_longjmp;
    g_exception_owner_fiber = saved.owner_fiber;
    psx_exec_phase_store(saved.exec_phase);
    g_dirty_interp_active = saved.interp_active;
    g_psx_dispatch_depth = saved.dispatch_depth;
    if (clear_resume_latch())
        g_dirty_safe_resume_pc = saved.safe_resume_pc;
}

// Runs the handler until it returns or an exception-return escape comes back (F).
static void run_handler(CPUState *cpu, u32 handler, const SavedEntryContext &saved, u32 ring_slot)
{
    // Status 0 is the first pass, 1 an exception return and 2 a machine state restored while the
    // handler ran.
    const int status = setjmp(s_exception_jmpbuf);
    if (status == 0) {
        psx_dispatch(cpu, handler);
        return;
    }
    // The longjmp skipped the frames below, which could not undo their own changes, so the depths
    // and the function-entry context are set back by hand.
    hook_mod_runtime_function_entry_context_restore(&saved.mod_context);
    s_host_call_depth = saved.host_call_depth;
    g_psx_dispatch_depth = 0;
    // The restored state is itself inside a handler, so it runs on from its PC under this same
    // frame. The jump buffer is still armed, and a later escape lands here again.
    if (status == 2) {
        ++g_irqctx_ring[ring_slot].handler_restarts;
        hook_debug_server_log_restore_event(3, cpu->pc, 2);
        psx_dispatch(cpu, cpu->pc);
        return;
    }
    hook_debug_server_log_restore_event(4, cpu->pc, 1);
}

static int same_thread_flag(CPUState *cpu, const EntrySnapshot &snap, int mode, u32 tcb1, u32 exit_pc,
                            int *resume_through_scheduler)
{
    // Decides whether the handler returned to the code it interrupted, in which case the saved
    // registers may go back. Mode 0 starts from no, 1 compares PCs, 2 also wants the same thread,
    // and 3 goes by the kind of return and the thread. The two special cases below can overrule
    // the mode.
    const u32 reason = g_exc_escape_reason;
    const u32 real_epc = g_exception_real_epc;
    const int same_tcb = snap.tcb0 != 0 && snap.tcb0 == tcb1;
    int s = 0;
    // The PCs are compared without their segment bits, so 0xA0010000 matches an EPC of 0x80010000.
    if (mode == 1 || mode == 2)
        s = reason != PSX_EXC_REASON_SENTINEL && real_epc != 0 && ((exit_pc ^ real_epc) & 0x1FFFFFFFu) == 0;
    if (mode == 2)
        s = s && same_tcb;
    if (mode == 3)
        s = (reason == PSX_EXC_REASON_RFE || reason == PSX_EXC_REASON_CONTEXT_RESTORED) && same_tcb;
    const int rfe_or_restored = reason == PSX_EXC_REASON_RFE || reason == PSX_EXC_REASON_CONTEXT_RESTORED;
    // With the sentinel as EPC the handler cannot name the real return address. The top-level
    // resume path takes it from the latched PCs; elsewhere PC 0 says that there is no guest
    // address to continue at.
    if (real_epc == PSX_EXCEPTION_SENTINEL && same_tcb && rfe_or_restored) {
        s = 1;
        if (psx_scheduler_top_level_resume_active()) {
            if (s_compiled_resume_pc)
                cpu->pc = s_compiled_resume_pc;
            else if (s_last_check_pc)
                cpu->pc = s_last_check_pc;
        } else {
            cpu->pc = 0;
        }
    }
    // The same thread comes back, but at another address: the handler redirected it. If the
    // thread's saved PC at offset 0x88 agrees, the registers now loaded are the right ones, so the
    // snapshot is not restored and the scheduler resumes the thread there.
    if (!snap.nested && snap.safe_resume_at_entry == 0 && rfe_or_restored && snap.epc != PSX_EXCEPTION_SENTINEL &&
        same_tcb && exit_pc != 0 && exit_pc != snap.epc) {
        if (psx_scheduler_can_resume_at(exit_pc) && cpu->read_word(tcb1 + 0x88) == exit_pc) {
            u32 word = 0;
            const int readable = memory_peek_instruction_word(snap.epc, &word);
            // A GTE command at the EPC is the exception: handlers step over it, so leaving at EPC
            // + 4 is an ordinary return. For 0x4A180001 the masked top bits are 0x4A000000 and the
            // test holds.
            const int gte_return = readable && exit_pc == snap.epc + 4 && (word & 0xFE000000u) == 0x4A000000u;
            if (!gte_return) {
                s = 0;
                *resume_through_scheduler = 1;
            }
        }
    }
    return s;
}

static void finish_ring_entry(CPUState *cpu, const EntrySnapshot &snap, u32 exit_pc, int s, int r)
{
    PsxIrqContextRecord &rec = g_irqctx_ring[snap.ring_slot];
    rec.exit_pc = exit_pc;
    rec.escape_reason = g_exc_escape_reason;
    rec.same_thread = static_cast<u32>(s);
    rec.restored = static_cast<u32>(r);
    rec.v0_exit = cpu->gpr[kReg_v0];
    rec.v1_exit = cpu->gpr[kReg_v1];
    rec.ra_exit = cpu->gpr[kReg_ra];
    rec.exit_cycle = psx_get_cycle_count();
    const u64 cycles = rec.exit_cycle - snap.entry_cycle;
    ++g_exc_exits_total;
    g_exc_cycles_total += cycles;
    int any = 0;
    for (u32 line = 0; line <= 10; ++line) {
        // Uses the lines pending at entry but the mask as it stands at exit, so a source that the
        // handler masked goes uncounted here and may land in bucket 11.
        if (snap.istat_at_entry & i_mask & (1u << line)) {
            ++g_exc_src_deliveries[line];
            g_exc_src_cycles[line] += cycles;
            any = 1;
        }
    }
    if (!any) {
        ++g_exc_src_deliveries[11];
        g_exc_src_cycles[11] += cycles;
    }
}

// Puts the interrupted registers back except where the handler's k0, or k0 and k1 during a raster
// comparison, must stay visible. These two belong to the kernel by MIPS convention, so ordinary
// guest code does not expect them to survive an interrupt.
static void restore_registers(CPUState *cpu, const EntrySnapshot &snap, int keep_k0)
{
    const int raster = interrupts_raster_comparison_active();
    for (u32 i = 0; i < 32; ++i) {
        if ((i == kReg_k0 && (keep_k0 || raster)) || (i == kReg_k1 && raster))
            continue;
        cpu->gpr[i] = snap.gpr[i];
    }
    cpu->hi = snap.hi;
    cpu->lo = snap.lo;
}

static void set_cooldown(const EntrySnapshot &snap)
{
    const u64 now = psx_get_cycle_count();
    const u32 pending = pending_lines();
    const int line7_acked = (snap.istat_at_entry & 0x80u) && !(i_stat & 0x80u);
    if (pending && i_stat == snap.istat_at_entry)
        s_cooldown_until = now + kCooldownUnacked;
    else if (line7_acked || (pending & 0x80u))
        s_cooldown_until = 0;
    else
        s_cooldown_until = now + kCooldownAcked;
}

static void switch_after_handler(CPUState *cpu, const EntrySnapshot &snap, u32 tcb1, int switched_in_handler)
{
    // Only the outermost exit may switch, as a nested one would abandon the outer handler, and
    // only when the current thread really changed.
    if (snap.nested || !psx_hle_scheduler_enabled() || !snap.tcb0 || !tcb1 || snap.tcb0 == tcb1)
        return;
    // The new thread must be marked in use, unless the handler switched through the change-thread
    // call, which is taken at its word.
    if (cpu->read_word(tcb1) != PSX_TCB_STATUS_IN_USE && !switched_in_handler)
        return;
    if (hook_overlay_loader_shadow_native_thread_switch_bail())
        return;
    const u32 epc = g_exception_real_epc;
    // An immediate escape would throw away the native frames still running, so the switch waits if
    // the EPC can serve as a resume point. The 0x1FFF0000 test keeps out the lowest 64 KB:
    // 0x80005000 masks to 0 and is not deferred, while 0x80010000 is.
    const int can_defer = defer_switch_enabled() && !switched_in_handler &&
                          (g_psx_dispatch_depth != 0 || g_call_unit_depth != 0) && epc != 0 && !(epc & 3) &&
                          epc != PSX_EXCEPTION_SENTINEL && (epc & 0x1FFF0000u) != 0 && psx_is_dispatchable(epc);
    if (can_defer) {
        // Deferring undoes the switch for now: registers, SR and current thread go back to the
        // interrupted thread, which runs on until a check can save it properly.
        std::memcpy(cpu->gpr, snap.gpr, sizeof snap.gpr);
        cpu->hi = snap.hi;
        cpu->lo = snap.lo;
        cpu->cop0[kSr] = snap.sr_before;
        cpu->pc = epc;
        psx_sched_set_current_tcb(cpu, snap.tcb0);
        s_defer = {snap.tcb0, tcb1, 1};
        s_compiled_resume_pc = 0;
        hook_debug_server_log_thread_event(0x1F, cpu, snap.tcb0, tcb1, cpu->pc);
        return;
    }
    hook_debug_server_log_thread_event(0x1E, cpu, snap.tcb0, tcb1, cpu->pc);
    escape_to_thread(tcb1);
}

// Exit (G) and the thread switch after it (H1).
static void exit_exception(CPUState *cpu, const EntrySnapshot &snap, const SavedEntryContext &saved)
{
    // Comes first because switch_after_handler must judge the interrupted code's dispatch depth,
    // not the one the handler ran with.
    restore_entry_context(saved);
    const int mode = restore_mode();
    const u32 tcb1 = psx_sched_current_tcb(cpu);
    const u32 exit_pc = cpu->pc;
    int through_scheduler = 0;
    const int s = same_thread_flag(cpu, snap, mode, tcb1, exit_pc, &through_scheduler);
    // A sentinel entry restores the registers whatever the mode says, since no real return address
    // exists to compare.
    const int r = g_exc_escape_reason == PSX_EXC_REASON_SENTINEL || s;
    finish_ring_entry(cpu, snap, exit_pc, s, r);
    const int keep_k0 = mode == 1 && s && g_exc_escape_reason == PSX_EXC_REASON_RFE && !snap.nested &&
                        snap.tcb0 != 0 && snap.tcb0 == tcb1 && snap.epc != PSX_EXCEPTION_SENTINEL &&
                        exit_pc == snap.epc && snap.epc == g_exception_real_epc;
    if (r)
        restore_registers(cpu, snap, keep_k0);
    // Read before the latches are cleared, because the switch at the end still needs it.
    const int switched_in_handler = s_thread_switch_in_handler;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    s_thread_switch_in_handler = 0;
    // Interrupts still off is taken to mean that the handler left without its exception return, so
    // the SR stack is popped here. Popping with interrupts on would undo the return twice.
    if (!(cpu->cop0[kSr] & 1u))
        cpu->cop0[kSr] = psx_sr_pop(cpu->cop0[kSr]);
    __atomic_store_n(&s_in_exception, snap.prev_in_exception, __ATOMIC_RELAXED);
    if (s_nest_depth > 0)
        --s_nest_depth;
    set_cooldown(snap);
    suppression_down();
    if (through_scheduler) {
        if (hook_overlay_loader_shadow_native_thread_switch_bail())
            return;
        psx_cycles_flush_pending();
        s_compiled_resume_pc = 0;
        g_dirty_interp_active = 0;
        psx_scheduler_rfe_resume(cpu, exit_pc, snap.epc);
    }
    switch_after_handler(cpu, snap, tcb1, switched_in_handler);
}

static void deliver(CPUState *cpu)
{
    // A live delay-slot record names the slot itself, so the instruction examined below is the one
    // about to run and not its branch.
    u32 delivery_pc = s_slot.pc ? s_slot.pc : check_pc();
    if (!delivery_pc && psx_scheduler_top_level_resume_active())
        delivery_pc = cpu->pc;
    u32 ref_cop_bits = 0;
    if (source_gpu_runtime_active()) {
        u32 word = 0;
        if (memory_peek_instruction_word(delivery_pc, &word)) {
            // An interrupt on a COP2 instruction is put off: nothing has been changed yet, so the
            // lines stay pending and a later check tries again.
            if (is_cop2_word(word))
                return;
            // Moves the low two opcode bits into Cause's coprocessor field: 0x8C000000, a load
            // with opcode 0x23, gives 0x30000000.
            ref_cop_bits = (word << 2) & 0x30000000u;
        }
    }
    EntrySnapshot snap = {};
    enter_exception(cpu, snap, delivery_pc, ref_cop_bits);
    const u32 handler = handler_address(cpu);
    SavedEntryContext saved;
    save_entry_context(saved);
    run_handler(cpu, handler, saved, snap.ring_slot);
    exit_exception(cpu, snap, saved);
}

// ---- The check ----

// Runs the check's body; answers nothing: every path returns to the caller's epilogue.
static void check_body(CPUState *cpu)
{
    const u32 cpc = check_pc();
    // Under netplay a VBlank that is pending alone is held back at these two addresses. The caller
    // has just refreshed s_last_check_pc, so this tests the current place.
    if (hook_psx_netplay_active() && s_in_exception == 0) {
        const u32 pending = pending_lines();
        if ((s_last_check_pc == 0x8006CD54u || s_last_check_pc == 0x800768C8u) && pending == 1u)
            return;
    }
    int slow = 0;
    // A handler running with interrupts off can take no delivery, so it leaves before any poll or
    // device service. One that enabled them again goes through the full path.
    if (s_in_exception) {
        ++g_psx_quick_checks.entries;
        if (!(cpu->cop0[kSr] & 1u))
            return;
        slow = 1;
    } else {
        // The poll may change the exception state, so that state is tested again before a path is
        // chosen.
        if (hook_savestate_pending()) {
            hook_savestate_poll(cpu, cpc);
            if (s_in_exception) {
                if (!(cpu->cop0[kSr] & 1u))
                    return;
                slow = 1;
            }
        }
        if (!slow)
            ++g_psx_quick_checks.entries;
    }

    if (!slow && !s_defer.pending) {
        const u32 pending = pending_lines();
        // 0x401 is the global enable plus the hardware line mask. With either one off nothing can
        // be delivered; this return only keeps the periodic polls going, one for every kPollPeriod
        // fast returns.
        if (pending && (cpu->cop0[kSr] & 0x401u) != 0x401u) {
            ++g_psx_quick_checks.fast_sr;
            if (++g_psx_quick_checks.fast_maintenance % kPollPeriod == 0 || hook_savestate_pending())
                run_polls(cpu, s_compiled_resume_pc, 1);
            return;
        }
        if (!pending && !software_pending(cpu)) {
            if (!psx_idle_skip_is_enabled()) {
                ++g_psx_quick_checks.fast_none;
                if (++g_psx_quick_checks.fast_maintenance % kPollPeriod == 0 || hook_savestate_pending())
                    run_polls(cpu, s_compiled_resume_pc, 1);
                return;
            }
            s_last_check_pc = cpc;
            s_last_check_cycle = psx_get_cycle_count();
            // Skipping an idle loop can move guest time to the next device event and raise a line,
            // so both pending tests are repeated afterwards.
            psx_idle_note_check(cpu, cpc);
            if (!pending_lines() && !software_pending(cpu))
                return;
            if (s_in_exception) {
                if (!(cpu->cop0[kSr] & 1u))
                    return;
                slow = 1;
            }
        }
        // A line is pending and enabled, so delivery is tried at once without the device service
        // and idle detection of the full path.
        if (!slow && pending_lines()) {
            latch_check();
            if (s_n.total_checks % kPollPeriod == 0 || hook_savestate_pending())
                run_polls(cpu, cpc, 1);
            if (gate_allows_delivery(cpu))
                deliver(cpu);
            return;
        }
    }

    // The full path, for a handler with interrupts enabled, a deferred switch or a software
    // interrupt. Devices are served first because they may raise lines; only if none is pending is
    // the loop offered to the idle detector.
    latch_check();
    if (s_n.total_checks % kPollPeriod == 0)
        hook_debug_server_poll();
    interrupts_service_scheduled_events();
    if (!pending_lines())
        psx_idle_note_check(cpu, cpc);
    // State polls and thread switches wait until no handler is running. The deferred switch may
    // leave through the scheduler, and then nothing below it runs.
    if (!s_in_exception) {
        run_polls(cpu, s_last_check_pc, 1);
        execute_deferred_switch(cpu);
        interrupts_note_dispatch();
    }
    if (i_stat != s_last_slow_istat) {
        s_last_slow_istat = i_stat;
        event_ring_record_aux(EVR_ISTAT_CHANGE, 0, i_stat);
    }
    if (gate_allows_delivery(cpu))
        deliver(cpu);
}

void psx_check_interrupts(CPUState *cpu)
{
    if (g_psx_guest_time_frozen)
        return;
    // Batched cycles are committed first, so that the check judges the lines as of the present
    // guest time.
    psx_cycles_flush_pending();
    int flush_again = 0;
    if (hook_psx_netplay_active()) {
        const u32 cpc = check_pc();
        if (cpc || s_last_check_pc)
            s_last_check_pc = cpc ? cpc : s_last_check_pc;
        if (!s_in_exception && !s_defer.pending) {
            gpu_vblank_flush_present();
            // Asked before the check, as the delivery changes the answer. If one was due, its
            // handler may have produced something new to present, so the flush is repeated
            // afterwards, unless a thread switch is still waiting.
            flush_again = psx_interrupt_delivery_needed(cpu);
        }
    }
    check_body(cpu);
    suppression_down();
    if (flush_again && !s_defer.pending)
        gpu_vblank_flush_present();
}

// The check's two fast returns (nothing pending, or pending with interrupts disabled), for the
// interpreter's pumps that run at every taken branch. It skips the check's cycle flush: a
// pending batch never reaches the next device service (its limit is the distance to it), so
// committing it early or late moves no device and no cycle count. Answers the counter of the fast
// return it took (null for none: nothing counted) through *counted.
static int quick_check(CPUState *cpu, u32 pc, u64 **counted)
{
    *counted = nullptr;
    // A waiting thread switch needs the full check, even where this address was already checked in
    // this cycle.
    if (s_defer.pending)
        return 0;
    // The PC first: it rarely matches, and the cycle count costs a call.
    const bool checked_here = ((s_last_check_pc ^ pc) & 0x1FFFFFFFu) == 0 && s_last_check_cycle == psx_get_cycle_count();
    if (checked_here || g_psx_guest_time_frozen)
        return 1;
    // The save-state and idle-skip words are read before their functions are called: a clear word
    // already answers "nothing pending" and "off", and this runs at every taken branch.
    if (s_in_exception || (g_psx_quick_checks.fast_maintenance + 1) % kPollPeriod == 0 ||
        (g_psx_savestate_pending && hook_savestate_pending()) || hook_psx_netplay_active())
        return 0;
    const u32 pending = pending_lines();
    if (pending && (cpu->cop0[kSr] & 0x401u) != 0x401u) {
        *counted = &g_psx_quick_checks.fast_sr;
    } else if (!pending && !software_pending(cpu) && (g_idle_skip_enabled == 0 || !psx_idle_skip_is_enabled())) {
        *counted = &g_psx_quick_checks.fast_none;
    } else {
        return 0;
    }
    // Counts as check_body's own fast return does, so the poll period comes out the same whichever
    // path a check takes. The turn on which polls fall due was refused above and goes to the full
    // check.
    ++**counted;
    ++g_psx_quick_checks.entries;
    ++g_psx_quick_checks.fast_maintenance;
    suppression_down();
    return 1;
}

// Answers 1 when the check is settled and 0 when the caller must still run psx_check_interrupts.
int psx_check_interrupts_quick(CPUState *cpu, u32 pc)
{
    u64 *counted;
    return quick_check(cpu, pc, &counted);
}

// Everything the counted fast return tested but the maintenance count is state that only the
// check, the delivery, a catch-up, an exception, a COP0 write or outside code changes. What the
// repeats cannot see is kept out: a check of this cycle (the cycle count only grows in between, so
// a check behind it stays behind it) and a suppressed lockstep record (each fast return would take
// one away).
int psx_check_interrupts_quick_leased(CPUState *cpu, u32 pc, u64 **repeat)
{
    u64 *counted;
    const int answer = quick_check(cpu, pc, &counted);
    *repeat = nullptr;
    // Hands out the counter only after a counted fast return, so the caller can repeat that return
    // by counting alone while nothing it tested has changed.
    if (counted && g_ls_suppress_record == 0 &&
        (s_last_check_cycle == ~0ull || s_last_check_cycle < psx_get_cycle_count()))
        *repeat = counted;
    return answer;
}

void psx_check_interrupts_at(CPUState *cpu, u32 pc)
{
    // The old value is kept in this frame, so calls may nest. If the check escapes to the
    // scheduler these lines never finish, which is why the escape clears the latch itself.
    const u32 saved = s_compiled_resume_pc;
    s_compiled_resume_pc = pc;
    psx_check_interrupts(cpu);
    s_compiled_resume_pc = saved;
}

int psx_interrupts_checked_at_current_cycle(u32 pc)
{
    return s_last_check_cycle == psx_get_cycle_count() && ((s_last_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}

void psx_check_interrupts_dispatch_entry(CPUState *cpu, u32 pc)
{
    // The code that jumped here may have checked this address at this same cycle; a second check
    // would count and poll twice.
    if (psx_interrupts_checked_at_current_cycle(pc))
        return;
    psx_check_interrupts_at(cpu, pc);
}

int psx_check_interrupts_delay_slot(CPUState *cpu, u32 delay_slot_pc, u32 branch_target, int taken, u32 word)
{
    if (source_gpu_runtime_active() && is_cop2_word(word))
        return 0;
    // An interrupt in a delay slot must restart at the branch, or the branch would be lost. For a
    // slot at 0x80010004 both resume latches become 0x80010000. A taken branch with a no-op in its
    // slot gives cause bits 0xC0000000.
    const u32 branch_pc = delay_slot_pc - 4;
    s_slot = {delay_slot_pc, branch_target,
              ((word << 2) & 0x30000000u) | 0x80000000u | (taken ? 0x40000000u : 0u)};
    const u32 saved_safe = g_dirty_safe_resume_pc;
    const u32 saved_compiled = s_compiled_resume_pc;
    cpu->pc = branch_pc;
    g_dirty_safe_resume_pc = branch_pc;
    s_compiled_resume_pc = branch_pc;
    hook_psx_publish_note(3, branch_pc, delay_slot_pc);
    // The check returns nothing, so a changed delivery count is the sign that a handler ran.
    const u64 before = g_irq_deliver_count;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_safe;
    s_compiled_resume_pc = saved_compiled;
    // Clears the record when no delivery consumed it, so that a later interrupt is not taken for
    // one in this slot.
    s_slot = {};
    const int delivered = g_irq_deliver_count != before;
    // PC 0 comes from a sentinel return and names no address, so execution goes back to the
    // branch.
    if (delivered && cpu->pc == 0)
        cpu->pc = branch_pc;
    return delivered;
}

// Predicts whether a full check would have work, without clearing an expired cooldown or logging a
// gate code. It counts the reason for its answer. Software interrupts are not considered, only
// hardware lines and a waiting thread switch.
int psx_interrupt_delivery_needed(CPUState *cpu)
{
    if (g_psx_guest_time_frozen)
        return 0;
    if (s_defer.pending) {
        ++s_n.need_switch;
        return 1;
    }
    if (pending_lines() == 0) {
        ++s_n.skip_none;
        return 0;
    }
    if ((cpu->cop0[kSr] & 0x401u) != 0x401u) {
        ++s_n.skip_sr;
        return 0;
    }
    if (s_cooldown_until && psx_get_cycle_count() < s_cooldown_until) {
        ++s_n.skip_cooldown;
        return 0;
    }
    if (s_in_exception && (s_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        ++s_n.skip_nested;
        return 0;
    }
    ++s_n.need_irq;
    return 1;
}

int psx_irq_opcode_eligible(u32 pc) { return !(source_gpu_runtime_active() && cop2_at(pc)); }

int psx_interrupt_cooldown_active(void) { return s_cooldown_until && psx_get_cycle_count() < s_cooldown_until; }

// ---- Latches and escapes ----

void psx_irq_arm_compiled_resume_pc(u32 pc)
{
    // Zero or a misaligned address is ignored and leaves the earlier latches in place.
    if (pc && !(pc & 3)) {
        s_compiled_resume_pc = pc;
        s_last_check_pc = pc;
    }
}

void psx_irq_clear_resume_latches(void)
{
    s_compiled_resume_pc = 0;
    s_last_check_pc = 0;
    s_last_check_cycle = ~0ull;
}

u32 psx_rfe_mark_escape(void)
{
    g_rfe_escape_pending = 1;
    // A sentinel entry keeps its reason here, since the exit still needs to know that no real EPC
    // existed. psx_rfe_escape_check changes it once the handler jumps away to some other address.
    if (s_in_exception && g_exc_escape_reason != PSX_EXC_REASON_SENTINEL)
        g_exc_escape_reason = PSX_EXC_REASON_RFE;
    return s_in_exception;
}

void psx_rfe_escape_check(CPUState *cpu)
{
    if (!g_rfe_escape_pending)
        return;
    if (s_in_exception) {
        // At the sentinel the handler ends by returning normally, and from another fiber the jump
        // would cross stacks. The pending flag stays set in both cases.
        if (cpu->pc == PSX_EXCEPTION_SENTINEL || psx_fiber_current() != g_exception_owner_fiber)
            return;
        g_rfe_escape_pending = 0;
        if (g_exc_escape_reason == PSX_EXC_REASON_SENTINEL)
            g_exc_escape_reason = PSX_EXC_REASON_RFE;
        hook_overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
        longjmp(s_exception_jmpbuf, 1);
    }
    g_rfe_escape_pending = 0;
    // An exception return outside a handler resumes a thread. With at most one dispatch and no
    // native call unit on the stack, the caller can simply continue at the new PC.
    if (g_psx_dispatch_depth <= 1 && g_call_unit_depth == 0)
        return;
    if (!psx_scheduler_can_resume_at(cpu->pc))
        return;
    // Goes on only if the current thread's saved PC is the address being resumed, segment bits
    // aside; otherwise this is no thread resume and the native frames stay.
    const u32 tcb = psx_sched_current_tcb(cpu);
    if (!tcb || ((cpu->read_word(tcb + 0x88) ^ cpu->pc) & 0x1FFFFFFFu) != 0)
        return;
    if (hook_overlay_loader_shadow_native_thread_switch_bail())
        return;
    psx_cycles_flush_pending();
    s_compiled_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_rfe_resume(cpu, cpu->pc, 0);
}

// Deferred unwind: a longjmp never crosses fiber stacks, so from another fiber the owner is
// asked to perform it when it resumes.
static __attribute__((noreturn)) void deferred_unwind(int status)
{
    hook_overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    if (g_exception_owner_fiber && psx_fiber_current() != g_exception_owner_fiber) {
        g_pending_exception_longjmp = status;
        psx_fiber_switch(g_exception_owner_fiber);
        // After handing over, this fiber must not be resumed: its frames belong to the handler
        // that is being abandoned.
        std::abort();
    }
    longjmp(s_exception_jmpbuf, status);
}

void psx_exception_resume_pending_longjmp(int status) { longjmp(s_exception_jmpbuf, status); }

void psx_exception_longjmp(void)
{
    hook_debug_server_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    deferred_unwind(1);
}

void psx_restore_state_escape(void)
{
    // Outside an exception there is no handler frame to unwind, so the caller simply goes on.
    if (!s_in_exception)
        return;
    hook_debug_server_log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    deferred_unwind(2);
}

int psx_defer_switch_pending(void) { return s_defer.pending; }
int interrupts_source_irq_slot_live(void) { return s_slot.pc != 0; }
int psx_get_in_exception(void) { return static_cast<int>(__atomic_load_n(&s_in_exception, __ATOMIC_RELAXED)); }
int psx_exception_nest_depth(void) { return s_nest_depth; }
u64 psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
u32 psx_last_irq_check_pc(void) { return s_last_check_pc; }
u64 psx_last_irq_check_cycle(void) { return s_last_check_cycle; }
u32 psx_compiled_irq_resume_pc(void) { return s_compiled_resume_pc; }
u64 psx_interrupt_total_checks(void) { return s_n.total_checks; }
u64 psx_interrupt_fast_maintenance(void) { return g_psx_quick_checks.fast_maintenance; }
void psx_note_changethread_in_handler_switch(void) { s_thread_switch_in_handler = 1; }
u32 psx_interrupt_last_gate_code(void) { return s_last_gate; }

// ---- Snapshot safety ----

void psx_snapshot_host_call_begin(void) { ++s_host_call_depth; }
void psx_snapshot_host_call_end(void)
{
    if (s_host_call_depth > 0)
        --s_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { s_host_call_depth = 0; }
int psx_snapshot_host_call_depth(void) { return s_host_call_depth; }
void psx_snapshot_host_call_restore(int depth) { s_host_call_depth = depth < 0 ? 0 : depth; }

int psx_irq_resume_context_snapshot_safe_at(u32 pc)
{
    if (hook_psx_mod_function_entry_active() || s_host_call_depth != 0)
        return 0;
    // Outside the interrupt pumps nothing more is required. At a pump the given PC must be the
    // published resume PC, with no handler, native call unit or nested dispatch in progress,
    // because a snapshot cannot record those native frames. Sites 1 to 4 and 6 qualify.
    const u32 site = g_cosim_dirty_pump_site;
    if (site == 0)
        return 1;
    return g_psx_dispatch_depth <= 1 && pc != 0 && !(pc & 3) && !s_in_exception && g_call_unit_depth == 0 &&
           g_dirty_safe_resume_pc != 0 && ((g_dirty_safe_resume_pc ^ pc) & 0x1FFFFFFFu) == 0 &&
           ((site >= 1 && site <= 4) || site == 6);
}

int psx_irq_resume_context_snapshot_safe(void) { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }
u32 psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
u32 psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

// ---- Diagnostics ----

template <typename T> static void put(T *out, T value)
{
    // Callers pass null for values they do not want.
    if (out)
        *out = value;
}

void psx_get_freeze_diag(u64 *total_checks, u64 *checks_since_vblank, u32 *in_exception, u64 *cooldown_left,
                         u64 *exception_entries, u64 *reentry_blocks)
{
    const u64 now = psx_get_cycle_count();
    put(total_checks, s_n.total_checks);
    put(checks_since_vblank, static_cast<u64>(interrupts_dispatch_count()));
    put(in_exception, s_in_exception);
    put(cooldown_left, s_cooldown_until > now ? s_cooldown_until - now : 0);
    put(exception_entries, s_n.exception_entries);
    put(reentry_blocks, s_n.reentry_blocks);
}

void psx_get_nest_gate_diag(u64 *depth, u64 *rfe_pending, u64 *escape_reason, u64 *interrupts_off)
{
    put(depth, s_n.gate_depth);
    put(rfe_pending, s_n.gate_rfe_pending);
    put(escape_reason, s_n.gate_reason);
    put(interrupts_off, s_n.gate_disabled);
}

void psx_interrupt_delivery_diag(u64 *switch_needed, u64 *irq_needed, u64 *skipped_none, u64 *skipped_sr,
                                 u64 *skipped_cooldown, u64 *skipped_nested)
{
    put(switch_needed, s_n.need_switch);
    put(irq_needed, s_n.need_irq);
    put(skipped_none, s_n.skip_none);
    put(skipped_sr, s_n.skip_sr);
    put(skipped_cooldown, s_n.skip_cooldown);
    put(skipped_nested, s_n.skip_nested);
}

void psx_interrupt_check_path_diag(u64 *entries, u64 *fast_sr, u64 *fast_none, u64 *total_checks, u64 *evaluations,
                                   u64 *deliveries)
{
    put(entries, g_psx_quick_checks.entries);
    put(fast_sr, g_psx_quick_checks.fast_sr);
    put(fast_none, g_psx_quick_checks.fast_none);
    put(total_checks, s_n.total_checks);
    put(evaluations, s_n.evaluations);
    put(deliveries, g_irq_deliver_count);
}

void interrupts_log_last_vblank_irqctx(const char *label)
{
    // Before the ring has filled once, only the records written so far are searched, newest first.
    const u64 n = g_irqctx_seq < PSX_IRQCTX_RING_ENTRIES ? g_irqctx_seq : PSX_IRQCTX_RING_ENTRIES;
    for (u64 i = 1; i <= n; ++i) {
        const PsxIrqContextRecord &r = g_irqctx_ring[(g_irqctx_seq - i) & (PSX_IRQCTX_RING_ENTRIES - 1)];
        if (!r.vblank_pending)
            continue;
        std::fprintf(stderr,
                     "quillfern: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.entry_cycle), r.restored, r.same_thread, r.escape_reason,
                     r.exit_pc, r.epc_written, r.v0_exit, r.v0_entry, r.v1_exit, r.v1_entry);
        std::fflush(stderr);
        return;
    }
}

int interrupts_timing_perturb(const char *name)
{
    if (!name || std::strcmp(name, "irq_cooldown") != 0)
        return 0;
    // Holds deliveries back for a million cycles, a deliberate timing change that a comparison of
    // two runs should notice.
    s_cooldown_until = psx_get_cycle_count() + 1000000;
    return 1;
}

// ---- Section 31: interrupt timing ----


u32 interrupts_timing_wire_bytes(void) { return 64; }

void interrupts_timing_wire_write(u8 *b)
{
    // Layout: five field-clock words at 0, serial progress at 20 and 24, the cooldown at 32, the
    // delay-slot record at 40 and the deferred switch at 52, 64 bytes in all. Writer, validator
    // and reader share these offsets and must change together.
    u32 field_clock[5];
    interrupts_field_wire_get(field_clock);
    for (u32 i = 0; i < 5; ++i)
        psx_le32_put(b + 4 * i, field_clock[i]);
    u32 serial_seq = 0;
    u64 serial_cycle = 0;
    interrupts_sio_progress_get(&serial_seq, &serial_cycle);
    psx_le32_put(b + 20, serial_seq);
    psx_le64_put(b + 24, serial_cycle);
    psx_le64_put(b + 32, s_cooldown_until);
    psx_le32_put(b + 40, s_slot.pc);
    psx_le32_put(b + 44, s_slot.target);
    psx_le32_put(b + 48, s_slot.cause_bits);
    psx_le32_put(b + 52, s_defer.from);
    psx_le32_put(b + 56, s_defer.target);
    psx_le32_put(b + 60, static_cast<u32>(s_defer.pending != 0));
}

int interrupts_timing_wire_validate(const u8 *b, u32 size)
{
    if (!b || size != 64)
        return 0;
    u32 field_clock[5];
    for (u32 i = 0; i < 5; ++i)
        field_clock[i] = psx_le32_get(b + 4 * i);
    if (!interrupts_field_wire_validate(field_clock))
        return 0;
    // A delay-slot delivery in progress: an aligned slot, and only the cause bits it sets.
    psx_state::FieldCheck c("interrupt timing");
    const u32 slot_pc = psx_le32_get(b + 40), slot_cause = psx_le32_get(b + 48);
    c.address("delay-slot pc", slot_pc, 0x100000000ull, 4);
    c.bits("delay-slot cause", slot_cause, 0xF0000000u);
    // A zero slot PC means no record, so a target or cause beside it would be contradictory.
    c.rule(slot_pc != 0 || (psx_le32_get(b + 44) == 0 && slot_cause == 0), "delay-slot target",
           "is set without a delay slot");
    c.flag("thread switch pending", psx_le32_get(b + 60));
    return c.ok();
}

int interrupts_timing_wire_read(const u8 *b, u32 size)
{
    // Validates the whole record before the first store, so a refused one leaves the running state
    // untouched.
    if (!interrupts_timing_wire_validate(b, size))
        return 0;
    u32 field_clock[5];
    for (u32 i = 0; i < 5; ++i)
        field_clock[i] = psx_le32_get(b + 4 * i);
    interrupts_field_wire_set(field_clock);
    interrupts_sio_progress_set(psx_le32_get(b + 20), psx_le64_get(b + 24));
    s_cooldown_until = psx_le64_get(b + 32);
    s_slot = {psx_le32_get(b + 40), psx_le32_get(b + 44), psx_le32_get(b + 48)};
    s_defer = {psx_le32_get(b + 52), psx_le32_get(b + 56), psx_le32_get(b + 60) != 0};
    return 1;
}

// ---- Lifecycle ----

void psx_irq_delivery_clear(int full)
{
    __atomic_store_n(&s_in_exception, 0u, __ATOMIC_RELAXED);
    s_nest_depth = 0;
    s_thread_switch_in_handler = 0;
    // A full clear also resets the dispatch depth and the exception statistics. The partial one
    // leaves those alone and drops the lockstep suppression instead.
    if (full) {
        g_psx_dispatch_depth = 0;
        s_n.exception_entries = 0;
        s_n.reentry_blocks = 0;
    } else {
        g_ls_suppress_record = 0;
    }
    s_n.total_checks = 0;
    g_psx_quick_checks.fast_maintenance = 0;
    s_cooldown_until = 0;
    s_defer = {};
    s_compiled_resume_pc = 0;
    s_last_check_pc = 0;
    // Set to the no-check value, so that the first check after the clear is not mistaken for a
    // repeat.
    s_last_check_cycle = ~0ull;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
}
