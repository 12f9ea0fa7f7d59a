// Guest exceptions, traps and system calls. Compiled code cannot raise a real CPU exception, so
// each trap arrives here as a call: SYSCALL's three kernel services run in the host, everything
// else goes to the guest's exception vector or down the crash path.
#include "core/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/core_hooks.h"
#include "core/data_shards.h"
#include "core/frame_count.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/reference_gpu_port.h"

// Handles the traps that compiled guest code reports by calling in: system calls, thread changes,
// breaks, overflows, unaligned accesses and jumps the dispatcher could not place. Depending on the
// trap, the work is done in the host, or EPC, Cause and SR are set up for the guest's exception
// vector, or a crash report is written and the run halts. When psx_syscall answers 0, cpu->pc is 0
// too. Thread changes keep the old thread in its TCB in guest RAM and go on by a return from
// exception, a long jump to the scheduler or a fiber switch. Environment switches are read once
// and cached, and first events and counts are kept for diagnosis.
u32 g_psx_pc0_reason = 0;

static PsxChangeThreadInHandlerStats s_ct_stats;
static PsxBreakVectorStats s_break_stats;

constexpr u32 kSr = PSX_COP0_SR;
constexpr u32 kCause = PSX_COP0_CAUSE;
constexpr u32 kEpc = PSX_COP0_EPC;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kRamVector = 0x80000080u;
constexpr u32 kRomVector = 0xBFC00180u;
constexpr u32 kCauseSyscall = 8u << 2;
constexpr u32 kCauseBreak = 9u << 2;
constexpr u32 kReg_v0 = 2, kReg_a0 = 4, kReg_a1 = 5, kReg_a2 = 6, kReg_a3 = 7, kReg_t9 = 25, kReg_sp = 29,
              kReg_ra = 31;

// ---- Switches, read once ----

static int s_syscall_model = -1;
static int s_critical_section_model = -1;
static int s_fail_fast = -1;
static u32 s_fiber_stack_kb = 0;

// A cache of -1 means not read yet. Afterwards the answer stays 0 or 1 until
// psx_traps_reset_switches, and only an exact match of the text gives 1.
static int env_equals(const char *name, const char *value, int *cache)
{
    if (*cache < 0) {
        const char *v = std::getenv(name);
        *cache = (v && std::strcmp(v, value) == 0) ? 1 : 0;
    }
    return *cache;
}

int psx_guest_syscalls_active(void) { return env_equals("PSX_SYSCALL_MODEL", "guest-exception", &s_syscall_model); }
static int critical_section_model(void)
{
    return env_equals("PSX_CRITICAL_SECTION_MODEL", "exception", &s_critical_section_model);
}

// On by default: only a value that starts with 0 turns it off.
static int fail_fast_unknown_dispatch(void)
{
    if (s_fail_fast < 0) {
        const char *v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        s_fail_fast = (v && v[0] == '0') ? 0 : 1;
    }
    return s_fail_fast;
}

void psx_traps_reset_switches(void)
{
    s_syscall_model = -1;
    s_critical_section_model = -1;
    s_fail_fast = -1;
    s_fiber_stack_kb = 0;
}

// Stack size in bytes of a guest-thread fiber: 1 MiB unless PSX_FIBER_STACK_KB says otherwise,
// never below 256 KiB.
u32 psx_fiber_stack_kb(void)
{
    // The result is in KiB, which prepare_target_record multiplies by 1024. Text without a number
    // parses as 0 and becomes 256; the cap of 0x100000 keeps the product at 0x40000000, inside 32
    // bits.
    if (s_fiber_stack_kb == 0) {
        s_fiber_stack_kb = 1024;
        const char *v = std::getenv("PSX_FIBER_STACK_KB");
        if (v && v[0]) {
            unsigned long kb = std::strtoul(v, nullptr, 10);
            s_fiber_stack_kb = kb < 256 ? 256 : static_cast<u32>(kb > 0x100000ul ? 0x100000ul : kb);
        }
    }
    return s_fiber_stack_kb;
}

// ---- Shared helpers ----

void psx_trap_crash(const char *message)
{
    FILE *f = std::fopen("psx_crash.txt", "w");
    if (f) {
        std::fprintf(f, "%s\n", message);
        std::fclose(f);
    }
    hook_psx_fatal_halt(message);
}

static __attribute__((noreturn, format(printf, 1, 2))) void crashf(const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    psx_trap_crash(message);
}

// Finishes a load still in its delay slot, so that the trap works with the loaded value. Register
// number 0 means nothing is pending, and register 0 itself is forced back to 0.
void psx_commit_load_delay(CPUState *cpu)
{
    if (cpu->pending_load_reg != 0 && cpu->pending_load_reg < 32)
        cpu->gpr[cpu->pending_load_reg] = cpu->pending_load_value;
    cpu->pending_load_reg = 0;
    cpu->pending_load_age = 0;
    cpu->gpr[0] = 0;
}

int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

// The bits of Cause that survive a new exception: while source_gpu_runtime_active() holds, only
// the interrupt-pending bits 8 to 15, otherwise all but the exception code in bits 2 to 6 and the
// branch-delay bit 31.
static u32 exception_cause_mask(void) { return source_gpu_runtime_active() ? 0x0000FF00u : 0x7FFFFF83u; }
static u32 exception_vector(const CPUState *cpu) { return (cpu->cop0[kSr] & kSrBev) ? kRomVector : kRamVector; }

// ---- SYSCALL ----

static int enter_guest_syscall_vector(CPUState *cpu)
{
    // A second exception would overwrite EPC and Cause of the one in progress, so the run ends
    // here instead.
    if (psx_get_in_exception()) {
        std::fprintf(stderr, "Guest syscall exception model: nested synchronous IRQ entry unsupported at %08X\n",
                     cpu->pc);
        std::exit(1);
    }
    // EPC takes the address before cpu->pc is pointed at the vector. Nothing is dispatched here;
    // the handler runs when execution goes on from cpu->pc.
    cpu->cop0[kEpc] = cpu->pc;
    cpu->cop0[kCause] = (cpu->cop0[kCause] & exception_cause_mask()) | kCauseSyscall;
    cpu->cop0[kSr] = psx_sr_push(cpu->cop0[kSr]);
    cpu->pc = exception_vector(cpu);
    return 1;
}

static int syscall_to_guest_handler(CPUState *cpu, u32 number)
{
    if (cpu->read_word(kRamVector) == 0)
        crashf("SYSCALL %u with no handler @ PC=0x%08X", number, cpu->pc);
    cpu->cop0[kEpc] = cpu->pc;
    cpu->cop0[kCause] = (cpu->cop0[kCause] & ~0x7Cu) | kCauseSyscall;
    cpu->cop0[kSr] = psx_sr_push(cpu->cop0[kSr]);
    // Runs the handler from inside this call, while enter_guest_syscall_vector only sets cpu->pc.
    psx_dispatch(cpu, exception_vector(cpu));
    return 1;
}

int psx_changethread(CPUState *cpu, u32 target);

int psx_syscall(CPUState *cpu)
{
    // The service number or its argument may be the value of a load still pending, so it is
    // committed before a0 is read.
    psx_commit_load_delay(cpu);
    const u32 number = cpu->gpr[kReg_a0];
    if (psx_guest_syscalls_active() || ((number == 1 || number == 2) && critical_section_model()))
        return enter_guest_syscall_vector(cpu);
    switch (number) {
    case 1:
        // EnterCriticalSection: v0 tells whether interrupts were enabled, so the bit is read
        // before it is cleared.
        cpu->gpr[kReg_v0] = cpu->cop0[kSr] & 1u;
        cpu->cop0[kSr] &= ~1u;
        cpu->pc = 0;
        g_psx_pc0_reason = PSX_PC0_CRITICAL_SECTION;
        return 0;
    case 2:
        // ExitCriticalSection: 0x401 is the global enable in bit 0 and mask bit 10, the line of
        // the interrupt controller.
        cpu->cop0[kSr] |= 0x401u;
        cpu->pc = 0;
        g_psx_pc0_reason = PSX_PC0_CRITICAL_SECTION;
        return 0;
    case 3:
        return psx_changethread(cpu, cpu->gpr[kReg_a1]);
    default:
        return syscall_to_guest_handler(cpu, number);
    }
}

void psx_changethread_in_handler_stats(PsxChangeThreadInHandlerStats *out) { *out = s_ct_stats; }

// Stops at the top, so that a long run cannot wrap a count back to 0, which would make the
// first-event fields be taken again.
static void saturating_inc(u32 *counter)
{
    if (*counter != 0xFFFFFFFFu)
        ++*counter;
}

// ---- ChangeThread ----

static u32 tcb_status(CPUState *cpu, u32 tcb) { return cpu->read_word(tcb); }

// Return from exception into the current TCB (or to EPC when there is none).
static int return_from_exception_to_current(CPUState *cpu)
{
    const u32 pcb = cpu->read_word(0x108);
    const u32 current = psx_sched_current_tcb(cpu);
    if (pcb && current) {
        cpu->pc = cpu->read_word(current + PSX_TCB_RESUME_PC);
        // Register 0 is skipped because it must stay 0. Register i sits at 8 + 4 * i, so v0 is at
        // 16 and ra at 132.
        for (u32 i = 1; i < 32; ++i)
            cpu->gpr[i] = cpu->read_word(current + 8 + 4 * i);
        cpu->hi = cpu->read_word(current + 140);
        cpu->lo = cpu->read_word(current + 144);
        cpu->cop0[kSr] = psx_sr_pop(cpu->read_word(current + 148));
        if (!psx_get_in_exception())
            return 1;
        // Inside an exception the host stack still holds the handler's frames, so the restored
        // context is reached by a long jump out of them. The reason is set first, since nothing
        // after the jump runs.
        g_exc_escape_reason = PSX_EXC_REASON_CONTEXT_RESTORED;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    // Does what RFE does: the two older pairs of mode bits move down and the oldest stays in
    // place. Low bits 0x14 become 0x15.
    cpu->cop0[kSr] = (cpu->cop0[kSr] & ~0x0Fu) | ((cpu->cop0[kSr] >> 2) & 0x0Fu);
    cpu->pc = cpu->cop0[kEpc];
    return 1;
}

// A switch asked for inside a handler needs no change of host stack: the old thread is saved in
// its TCB, the target is made current, and the common return from exception loads whichever TCB is
// current. When the switch is not taken, that same return resumes the current thread.
static int changethread_in_handler(CPUState *cpu, u32 current, u32 target)
{
    if (target == current) {
        saturating_inc(&s_ct_stats.same_thread);
    } else if (psx_sched_tcb_valid(cpu, current) && psx_sched_tcb_valid(cpu, target) && psx_hle_scheduler_enabled() &&
               psx_exception_nest_depth() == 1) {
        if (hook_overlay_loader_shadow_native_thread_switch_bail())
            return 1;
        if (s_ct_stats.switches == 0) {
            s_ct_stats.first_epc = cpu->cop0[kEpc];
            s_ct_stats.first_target = target;
            s_ct_stats.first_frame = static_cast<u32>(s_frame_count);
        }
        saturating_inc(&s_ct_stats.switches);
        // The thread resumes after the SYSCALL instruction, which is 4 bytes long, or it would
        // make the same call again.
        psx_save_context_to_tcb(cpu, current, cpu->pc + 4);
        cpu->write_word(current + 152, (cpu->cop0[kCause] & ~0x7Cu) | kCauseSyscall);
        // Offset 16 is the slot of v0, so the thread finds 1 as its result. It has to follow
        // psx_save_context_to_tcb, which stores the registers.
        cpu->write_word(current + 16, 1);
        psx_sched_set_current_tcb(cpu, target);
        psx_note_changethread_in_handler_switch();
        hook_debug_server_log_thread_event(34, cpu, current, target, 0);
    } else {
        saturating_inc(&s_ct_stats.not_taken);
    }
    return return_from_exception_to_current(cpu);
}

static u32 parity_reader(void *context, u32 address) { return static_cast<CPUState *>(context)->read_word(address); }

// Leaves the host call chain behind: the old context goes to its TCB, the order for the scheduler
// into g_sched_escape, and longjmp carries control there, so a completed switch never returns. An
// invalid TCB or a target not in use goes back to the current thread instead.
static int changethread_hle(CPUState *cpu, u32 current, u32 target)
{
    hook_debug_server_log_thread_event(3, cpu, current, target, 0);
    if (!psx_sched_tcb_valid(cpu, current) || !psx_sched_tcb_valid(cpu, target)) {
        hook_debug_server_log_thread_event(4, cpu, current, target, 0);
        return return_from_exception_to_current(cpu);
    }
    if (target == current) {
        hook_debug_server_log_thread_event(5, cpu, current, target, 0);
        cpu->pc = 0;
        return 0;
    }
    if (tcb_status(cpu, target) != PSX_TCB_STATUS_IN_USE) {
        hook_debug_server_log_thread_event(7, cpu, current, target, 0);
        return return_from_exception_to_current(cpu);
    }
    if (hook_overlay_loader_shadow_native_thread_switch_bail())
        return 1;
    const u32 status = tcb_status(cpu, current);
    // The thread resumes at ra, where this call would have returned to. In any other state nothing
    // is saved.
    if (status == PSX_TCB_STATUS_IN_USE || status == PSX_TCB_STATUS_FREE)
        psx_save_context_to_tcb(cpu, current, cpu->gpr[kReg_ra]);
    psx_sched_set_current_tcb(cpu, target);
    psx_sched_set_return_tcb(current);
    g_sched_escape = {PSX_ESCAPE_SWITCH_TCB, target, 0};
    psx_sched_escape_ring_append(PSX_ESCAPE_SWITCH_TCB, target, target, 0, cpu);
    hook_debug_server_log_thread_event(8, cpu, current, target, 0);
    if (hook_parity_trace_is_armed())
        hook_parity_trace_record(3, cpu->pc, cpu->gpr[kReg_ra], cpu->gpr[kReg_sp], target, parity_reader, cpu);
    longjmp(g_scheduler_jmpbuf, 1);
}

static PsxHostThread *find_thread_record(u32 tcb)
{
    PsxHostThread *threads = psx_sched_host_threads();
    for (u32 i = 0; i < PSX_HOST_THREADS; ++i) {
        if (threads[i].used && threads[i].tcb == tcb)
            return &threads[i];
    }
    return nullptr;
}

static PsxHostThread *take_unused_record(void)
{
    PsxHostThread *threads = psx_sched_host_threads();
    for (u32 i = 0; i < PSX_HOST_THREADS; ++i) {
        if (!threads[i].used) {
            // Clears the record but leaves used at 0; both callers set it, or the next search
            // would hand out the same record.
            std::memset(&threads[i], 0, sizeof threads[i]);
            return &threads[i];
        }
    }
    psx_trap_crash("BIOS thread fiber table full");
}

static PsxHostThread *prepare_target_record(CPUState *cpu, u32 target)
{
    PsxHostThread *rec = find_thread_record(target);
    // A fiber that has not finished is kept, since its host stack holds the place where the thread
    // left off.
    if (rec && rec->fiber && !rec->finished)
        return rec;
    if (rec) {
        // A fiber cannot free the stack it is running on, and one the record does not own is not
        // its to destroy.
        if (rec->finished && rec->owns_fiber && rec->fiber && rec->fiber != psx_fiber_current()) {
            psx_fiber_destroy(rec->fiber);
            rec->fiber = nullptr;
        }
    } else {
        rec = take_unused_record();
        rec->used = 1;
    }
    rec->tcb = target;
    rec->cpu = cpu;
    rec->owns_fiber = 1;
    rec->finished = 0;
    rec->fiber = psx_fiber_create(psx_fiber_stack_kb() * 1024u, psx_thread_fiber_entry, rec);
    if (!rec->fiber)
        psx_trap_crash("psx_fiber_create failed for BIOS thread");
    return rec;
}

// The first ChangeThread runs on the emulation thread, before any guest thread has a fiber: the
// fiber it converts to is the main one, which no record owns.
static PsxFiber *s_main_fiber = nullptr;

// Gives each guest thread its own host stack. The caller's record is filled in, its context saved,
// and control goes to the target's fiber; the code after psx_fiber_switch runs only when something
// switches back to this fiber, perhaps many thread changes later.
static int changethread_fiber(CPUState *cpu, u32 current, u32 target)
{
    hook_ds_note_thread_switch();
    hook_debug_server_log_thread_event(3, cpu, current, target, 0);
    if (!psx_sched_tcb_valid(cpu, current) || !psx_sched_tcb_valid(cpu, target)) {
        hook_debug_server_log_thread_event(4, cpu, current, target, 0);
        return return_from_exception_to_current(cpu);
    }
    if (target == current) {
        hook_debug_server_log_thread_event(5, cpu, current, target, 0);
        g_psx_pc0_reason = PSX_PC0_CHANGETHREAD_SELF;
        cpu->pc = 0;
        return 0;
    }
    if (hook_overlay_loader_shadow_native_thread_switch_bail())
        return 1;
    if (!s_main_fiber)
        s_main_fiber = psx_fiber_convert_thread();
    if (!s_main_fiber)
        psx_trap_crash("psx_fiber_convert_thread failed");
    PsxFiber *caller_fiber = psx_fiber_current();
    PsxHostThread *caller = find_thread_record(current);
    if (!caller)
        caller = take_unused_record();
    caller->fiber = caller_fiber;
    caller->tcb = current;
    caller->cpu = cpu;
    caller->used = 1;
    // The converted main fiber must not be destroyed by prepare_target_record, so its record does
    // not own it.
    caller->owns_fiber = caller_fiber != s_main_fiber;
    caller->finished = 0;

    const u32 status = tcb_status(cpu, current);
    int resumable = 0;
    if (status == PSX_TCB_STATUS_IN_USE || status == PSX_TCB_STATUS_FREE)
        psx_save_context_to_tcb(cpu, current, cpu->gpr[kReg_ra]);
    if (status == PSX_TCB_STATUS_IN_USE) {
        resumable = 1;
    } else {
        // Marked finished, the fiber is not resumed: prepare_target_record builds a new one when
        // this TCB is next a target.
        if (status == PSX_TCB_STATUS_FREE)
            caller->finished = 1;
        hook_debug_server_log_thread_event(6, cpu, current, target, 0);
    }

    if (!psx_sched_tcb_valid(cpu, target) || tcb_status(cpu, target) != PSX_TCB_STATUS_IN_USE) {
        hook_debug_server_log_thread_event(7, cpu, current, target, 0);
        return return_from_exception_to_current(cpu);
    }
    PsxHostThread *rec = prepare_target_record(cpu, target);
    rec->return_tcb = current;
    rec->scheduler_fiber = caller_fiber;
    psx_sched_set_current_tcb(cpu, target);
    // The threads share one CPUState, so the target's registers must be loaded before its fiber
    // runs.
    psx_restore_context_from_tcb(cpu, target);
    hook_debug_server_log_thread_event(8, cpu, current, target, 0);
    psx_fiber_switch(rec->fiber);

    // Back on this fiber, cpu may still hold another thread's registers. They are reloaded only if
    // this thread was in use when it left and its TCB is still valid.
    if (resumable && psx_sched_tcb_valid(cpu, current)) {
        psx_sched_set_current_tcb(cpu, current);
        psx_restore_context_from_tcb(cpu, current);
    }
    // A jump buffer belongs to the stack that set it, so a long jump asked for on another fiber
    // waits until the owner runs again. The flag is cleared first because the jump does not come
    // back here.
    if (g_pending_exception_longjmp && g_exception_owner_fiber == psx_fiber_current()) {
        int status_code = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        hook_overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
        psx_exception_resume_pending_longjmp(status_code);
    }
    hook_debug_server_log_thread_event(9, cpu, current, target, 0);
    g_psx_pc0_reason = PSX_PC0_FIBER_RETURN;
    cpu->pc = 0;
    return 0;
}

int psx_changethread(CPUState *cpu, u32 target)
{
    const u32 current = psx_sched_current_tcb(cpu);
    if (psx_get_in_exception()) {
        hook_debug_server_log_thread_event(24, cpu, current, target, 0);
        return changethread_in_handler(cpu, current, target);
    }
    hook_debug_server_log_thread_event(20, cpu, current, target, 0);
    return psx_hle_scheduler_enabled() ? changethread_hle(cpu, current, target)
                                       : changethread_fiber(cpu, current, target);
}

// ---- BREAK, overflow, address errors ----

void psx_break(CPUState *cpu, u32 code, u32 pc)
{
    psx_commit_load_delay(cpu);
    crashf("BREAK @ PC=0x%08X, code=0x%05X", pc, code);
}

// Accepts LUI k,hi; ADDIU or ORI k,k,lo; JR k, with the same register throughout. The words
// 0x3C1A0000, 0x275A0C80, 0x03400008 give handler 0xC80.
static int is_standard_trampoline(u32 w0, u32 w1, u32 w2, u32 *handler)
{
    const u32 k = (w0 >> 16) & 31;
    if ((w0 >> 26) != 0x0F || ((w0 >> 21) & 31) != 0)
        return 0;
    const u32 op1 = w1 >> 26;
    if ((op1 != 0x0D && op1 != 0x09) || ((w1 >> 21) & 31) != k || ((w1 >> 16) & 31) != k)
        return 0;
    if ((w2 & 0xFC1FFFFFu) != 0x00000008u || ((w2 >> 21) & 31) != k)
        return 0;
    // ADDIU sign-extends its half: hi 0x80010000 with lo 0x8000 gives 0x80008000, while ORI gives
    // 0x80018000.
    const u32 hi = (w0 & 0xFFFFu) << 16;
    *handler = op1 == 0x0D ? (hi | (w1 & 0xFFFFu)) : hi + static_cast<u32>(static_cast<s32>(static_cast<s16>(w1)));
    return 1;
}

// Answers 0 when the vector leads to no handler it accepts, with only the pending load committed;
// psx_game_break then takes the crash path.
int psx_break_enter_guest_vector(CPUState *cpu, u32 pc)
{
    psx_commit_load_delay(cpu);
    if ((cpu->cop0[kSr] & kSrBev) || psx_get_in_exception())
        return 0;
    u32 handler = 0;
    if (!is_standard_trampoline(cpu->read_word(kRamVector), cpu->read_word(kRamVector + 4),
                                cpu->read_word(kRamVector + 8), &handler))
        return 0;
    const u32 phys = handler & 0x1FFFFFFFu;
    // The first 64 KiB of RAM belong to the kernel, and addresses past 2 MiB lie outside main RAM,
    // so only a handler in between is entered.
    if (phys < 0x00010000u || phys > 0x001FFFFFu)
        return 0;
    cpu->cop0[kEpc] = pc;
    cpu->pc = kRamVector;
    cpu->cop0[kCause] = (cpu->cop0[kCause] & exception_cause_mask()) | kCauseBreak;
    cpu->cop0[kSr] = psx_sr_push(cpu->cop0[kSr]);
    if (s_break_stats.count == 0) {
        s_break_stats.first_pc = pc;
        // BREAK keeps its code in bits 6 to 25: the word 0x0007000D gives 0x1C00. An unreadable
        // instruction is noted as code 0.
        u32 word = 0;
        s_break_stats.first_code = memory_peek_instruction_word(pc, &word) ? (word >> 6) & 0xFFFFFu : 0;
    }
    saturating_inc(&s_break_stats.count);
    return 1;
}

int psx_game_break(CPUState *cpu, u32 code, u32 pc, int no_vector)
{
    // Pending cycles are flushed first, so that the handler starts with the cycle count brought up
    // to the break. psx_break does not return, which is why no value follows it.
    psx_cycles_flush_pending();
    if (!no_vector && psx_break_enter_guest_vector(cpu, pc))
        return 1;
    psx_break(cpu, code, pc);
}

void psx_break_guest_vector_stats(PsxBreakVectorStats *out) { *out = s_break_stats; }

void psx_arith_overflow(CPUState *cpu) { crashf("OVERFLOW @ PC=0x%08X", cpu->pc); }

void psx_unaligned_access(CPUState *cpu, u32 address, u32 pc)
{
    static int s_hits = 0;
    char report[1024];
    int n = std::snprintf(report, sizeof report,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                          "  Callback table at 0x800DFEE0:",
                          address, pc, cpu->gpr[kReg_ra], cpu->gpr[kReg_v0], cpu->gpr[kReg_a0], cpu->gpr[kReg_t9],
                          ++s_hits);
    // snprintf answers the length it wanted, not what fitted, so each later piece is written only
    // while n is still inside the buffer.
    for (u32 i = 0; i < 11 && n > 0 && static_cast<size_t>(n) < sizeof report; ++i)
        n += std::snprintf(report + n, sizeof report - n, " [%u]=0x%08X", i, cpu->read_word(0x800DFEE0u + 4 * i));
    if (n > 0 && static_cast<size_t>(n) < sizeof report)
        std::snprintf(report + n, sizeof report - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      cpu->read_word(0x800DFF0Cu), cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
    psx_trap_crash(report);
}

// ---- Unknown dispatch ----

static u32 sign_extend16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v & 0xFFFFu))); }
static u32 op_of(u32 w) { return w >> 26; }
static u32 rs_of(u32 w) { return (w >> 21) & 31; }
static u32 rt_of(u32 w) { return (w >> 16) & 31; }
static u32 rd_of(u32 w) { return (w >> 11) & 31; }
static int is_jr(u32 w, u32 *rs)
{
    if ((w & 0xFC1FFFFFu) != 0x00000008u)
        return 0;
    *rs = rs_of(w);
    return 1;
}
static int is_addiu_zero(u32 w) { return op_of(w) == 0x09 && rs_of(w) == 0; }

// LUI r,hi followed by ADDIU r,r,lo or ORI r,r,lo: the 32-bit value it builds.
static int lui_pair(u32 w0, u32 w1, u32 *reg, u32 *value)
{
    if (op_of(w0) != 0x0F || rs_of(w0) != 0)
        return 0;
    const u32 r = rt_of(w0);
    if ((op_of(w1) != 0x09 && op_of(w1) != 0x0D) || rs_of(w1) != r || rt_of(w1) != r)
        return 0;
    const u32 hi = (w0 & 0xFFFFu) << 16;
    *reg = r;
    *value = op_of(w1) == 0x09 ? hi + sign_extend16(w1) : (hi | (w1 & 0xFFFFu));
    return 1;
}

// A stub that only jumps: where it goes, or 0 when the target holds none.
static int resolve_trampoline(CPUState *cpu, u32 target, u32 *out_pc)
{
    u32 w[7];
    for (u32 i = 0; i < 7; ++i)
        w[i] = cpu->read_word(target + 4 * i);
    u32 rs = 0;
    // J keeps the top four address bits: the word 0x08010000 at 0x80020000 leads to 0x80040000.
    if (op_of(w[0]) == 0x02) {
        *out_pc = (target & 0xF0000000u) | ((w[0] << 2) & 0x0FFFFFFCu);
        return 1;
    }
    if (is_jr(w[0], &rs)) {
        *out_pc = cpu->gpr[rs];
        return 1;
    }
    if (is_addiu_zero(w[0]) && is_jr(w[1], &rs) && rs == rt_of(w[0])) {
        // The delay slot is carried out here, as going straight to the target skips it. The words
        // 0x240A00A0, 0x01400008, 0x2409003F lead to 0xA0 with register 9 set to 0x3F. Register 0
        // is left alone.
        if (is_addiu_zero(w[2]) && rt_of(w[2]) != 0)
            cpu->gpr[rt_of(w[2])] = sign_extend16(w[2]);
        *out_pc = sign_extend16(w[0]);
        return 1;
    }
    u32 reg = 0, value = 0;
    if (!lui_pair(w[0], w[1], &reg, &value))
        return 0;
    if (is_jr(w[2], &rs) && rs == reg) {
        *out_pc = value;
        return 1;
    }
    // Jump table: SLL t,i,2; ADDU r,r,t; LW r,off(r); [NOP]; JR r.
    const u32 sll = w[2], addu = w[3], lw = w[4];
    if (op_of(sll) != 0 || (sll & 0x3F) != 0x00 || ((sll >> 6) & 31) != 2 || rs_of(sll) != 0)
        return 0;
    const u32 t = rd_of(sll), index_reg = rt_of(sll);
    if (op_of(addu) != 0 || (addu & 0x3F) != 0x21 || rd_of(addu) != reg ||
        !((rs_of(addu) == reg && rt_of(addu) == t) || (rs_of(addu) == t && rt_of(addu) == reg)))
        return 0;
    if (op_of(lw) != 0x23 || rs_of(lw) != reg || rt_of(lw) != reg)
        return 0;
    // A NOP may stand between the load and the JR. With the table at 0x80010000, index 3 and
    // offset 0x10, the destination is the word stored at 0x8001001C.
    const u32 jr_word = w[5] == 0 ? w[6] : w[5];
    if (!is_jr(jr_word, &rs) || rs != reg)
        return 0;
    *out_pc = cpu->read_word(value + 4 * cpu->gpr[index_reg] + sign_extend16(lw));
    return 1;
}

static void append(char *buf, size_t cap, size_t *len, const char *format, ...) __attribute__((format(printf, 4, 5)));
static void append(char *buf, size_t cap, size_t *len, const char *format, ...)
{
    if (*len >= cap)
        return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf + *len, cap - *len, format, args);
    va_end(args);
    // vsnprintf answers the full length even when it cut the text, so the length is held at cap -
    // 1 and stays inside the buffer.
    if (n > 0)
        *len = *len + static_cast<size_t>(n) < cap ? *len + n : cap - 1;
}

// Looks for aligned words that hold the target, which may show where the pointer came from; stops
// after 16 hits.
static void ram_scan(char *buf, size_t cap, size_t *len, u32 value)
{
    append(buf, cap, len, "\n  RAM scan for 0x%08X:\n", value);
    const u8 *ram = memory_get_ram_ptr();
    u32 found = 0;
    for (u32 off = 0; off + 4 <= g_psx_ram_size && found < 16; off += 4) {
        u32 w;
        std::memcpy(&w, ram + off, 4);
        if (w == value) {
            append(buf, cap, len, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u | off, w);
            ++found;
        }
    }
    if (found == 0)
        append(buf, cap, len, "    (not found in live PSX RAM)\n");
}

static __attribute__((noreturn)) void misaligned_dispatch_fatal(CPUState *cpu, u32 target, u32 physical)
{
    constexpr size_t kCap = 16 * 1024;
    // Static, so that the 16 KiB do not come off the running fiber's stack.
    static char report[kCap];
    size_t len = 0;
    const u32 aligned = target & ~3u;
    append(report, kCap, &len,
           "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
           "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
           "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
           "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
           target, aligned, physical, cpu->pc, cpu->gpr[kReg_ra], cpu->gpr[kReg_t9], cpu->gpr[kReg_v0],
           cpu->gpr[kReg_a0], cpu->gpr[kReg_a1], cpu->gpr[kReg_a2], cpu->gpr[kReg_a3], cpu->cop0[kEpc],
           cpu->cop0[kSr], cpu->cop0[kCause]);
    const u64 seq = hook_crash_trace_dispatch_seq_get();
    // With 100 dispatches so far the last 32 are entries 68 to 99, printed oldest first; with
    // fewer than 32, all are printed.
    const u32 tail = seq < 32 ? static_cast<u32>(seq) : 32;
    append(report, kCap, &len, "\n  dispatch_tail (last %d of %llu):\n", static_cast<int>(tail),
           static_cast<unsigned long long>(seq));
    for (u32 i = 0; i < tail; ++i)
        append(report, kCap, &len, "    [%3d] 0x%08X\n", static_cast<int>(i),
               hook_crash_trace_dispatch_ring_get(static_cast<u32>(seq - tail + i)));
    ram_scan(report, kCap, &len, target);
    if (aligned != target)
        ram_scan(report, kCap, &len, aligned);
    std::fputs(report, stderr);
    psx_trap_crash(report);
}

// Last stop for a jump the dispatcher could not place. The order matters: 0 and the exception
// sentinel are markers, not addresses, so they are tested before the alignment check and before
// resolve_trampoline reads guest memory at the target.
void psx_unknown_dispatch(CPUState *cpu, u32 target, u32 physical)
{
    if (target == 0) {
        cpu->pc = 0;
        g_psx_pc0_reason = PSX_PC0_UNKNOWN_DISPATCH;
        return;
    }
    if (target == PSX_EXCEPTION_SENTINEL) {
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        if (g_async_rfe_resume_pc) {
            cpu->pc = g_async_rfe_resume_pc;
            return;
        }
    }
    if (physical == 0x00000E10u) {
        cpu->pc = 0;
        return;
    }
    if (target & 3)
        misaligned_dispatch_fatal(cpu, target, physical);
    u32 pc = 0;
    if (resolve_trampoline(cpu, target, &pc)) {
        cpu->pc = pc;
        return;
    }
    // Recorded only after the stub test, so jumps that were resolved do not show up as unknown.
    hook_psx_unknown_dispatch_record(target, physical, cpu->gpr[kReg_ra], cpu->gpr[kReg_a0], cpu->gpr[kReg_a1]);
    if (fail_fast_unknown_dispatch()) {
        hook_psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        crashf("FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xe2\x80\x94 see "
               "psx_last_run_report.json\n(davorailer discovery gap: if addr is BIOS ROM, seed it \xe2\x80\x94 "
               "davorailer/seeds/ \xe2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
               "instead)\n",
               target, physical, cpu->gpr[kReg_ra], cpu->gpr[kReg_a0], cpu->gpr[kReg_a1]);
    }
    cpu->pc = 0;
    g_psx_pc0_reason = PSX_PC0_UNKNOWN_DISPATCH;
}

// ---- Bail ledger and return-address tripwire ----

struct BailSlot {
    // site_ra and wild_pc are the key; the stack pointers and the frame stay those of the first
    // hit.
    u32 site_ra, wild_pc, site_sp, guest_sp;
    u64 count;
    u32 frame;
    u8 used;
};

// Must be a power of two, because indexes are cut with kBailSlots - 1.
constexpr u32 kBailSlots = 1024;
constexpr u32 kBailProbes = 16;
static BailSlot s_bail[kBailSlots];
static u32 s_bail_unique = 0;

struct BailLatch {
    u32 site_ra, wild_pc, site_sp, guest_sp, frame, in_exception;
    u8 set;
};
static BailLatch s_first_bail;

void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp)
{
    const u32 frame = static_cast<u32>(s_frame_count);
    if (!s_first_bail.set)
        s_first_bail = {site_ra, wild_pc, site_sp, guest_sp, frame, static_cast<u32>(psx_get_in_exception()), 1};
    // Mixes the pair into 0 to 1023 with unsigned wrap: 1 and 1 give 567 xor 433 = 902. A probe
    // that runs past slot 1023 goes on at 0.
    const u32 home = ((wild_pc * static_cast<u32>(-457)) ^ (site_ra * 433u)) & (kBailSlots - 1);
    for (u32 i = 0; i < kBailProbes; ++i) {
        BailSlot &slot = s_bail[(home + i) & (kBailSlots - 1)];
        if (slot.used && slot.site_ra == site_ra && slot.wild_pc == wild_pc) {
            ++slot.count;
            return;
        }
        if (!slot.used) {
            slot = {site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
            ++s_bail_unique;
            return;
        }
    }
    // The 16 probed slots hold other pairs, so the hit is booked on the home slot: the sum of the
    // counts stays complete although this pair is not listed.
    ++s_bail[home].count;
}


void psx_bail_ledger_top(u32 *out_site_ra, u32 *out_wild_pc, u32 *out_site_sp, u32 *out_guest_sp, u64 *out_count,
                         u32 *out_unique)
{
    const BailSlot *top = nullptr;
    for (const BailSlot &slot : s_bail) {
        if (slot.used && (!top || slot.count > top->count))
            top = &slot;
    }
    // An empty ledger answers zeros, and each out pointer may be null.
    static const BailSlot kEmpty = {};
    if (!top)
        top = &kEmpty;
    if (out_site_ra)
        *out_site_ra = top->site_ra;
    if (out_wild_pc)
        *out_wild_pc = top->wild_pc;
    if (out_site_sp)
        *out_site_sp = top->site_sp;
    if (out_guest_sp)
        *out_guest_sp = top->guest_sp;
    if (out_count)
        *out_count = top->count;
    if (out_unique)
        *out_unique = s_bail_unique;
}

struct RaTripwire {
    u32 site, pc, previous_ra, frame, in_exception, sp;
    u8 set;
};
static RaTripwire s_ra_tripwire;

void psx_ra_tripwire(CPUState *cpu, u32 previous_ra, u32 pc, u32 site)
{
    // Records only the first time ra turns into 1 from another value; later calls change nothing
    // until psx_traps_reset_records.
    if (s_ra_tripwire.set || cpu->gpr[kReg_ra] != 1 || previous_ra == 1)
        return;
    s_ra_tripwire = {site, pc, previous_ra, static_cast<u32>(s_frame_count), static_cast<u32>(psx_get_in_exception()),
                     cpu->gpr[kReg_sp], 1};
}

void psx_traps_reset_records(void)
{
    std::memset(s_bail, 0, sizeof s_bail);
    s_bail_unique = 0;
    s_first_bail = {};
    s_ra_tripwire = {};
    s_break_stats = {};
    s_ct_stats = {};
}
