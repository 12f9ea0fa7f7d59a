// The scheduler: one setjmp, a loop that picks the PC (escape record, current guest thread, or
// the CPU's PC) and dispatches it. Everything that abandons running guest code comes back here by
// longjmp; clean_up_after_escape then releases what the abandoned frames left behind.
//
// No object with a destructor and no held lock may live in psx_scheduler_run's frame or in any
// frame below it that guest code can unwind.
#include "core/psx_scheduler.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/core_hooks.h"
#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "core/state_check.h"
#include "core/traps.h"

// Guest threads live as thread control blocks in guest RAM, and a small record, g_sched_escape,
// tells the loop what to do next. Code that redirects the guest fills the record and then jumps;
// choose_pc consumes it and takes either its PC or the registers saved in the current thread's
// block. A dispatch that simply returns goes through continue_after_return, which may make the
// thread in s_return_tcb current again. The two rings only trace escapes and context moves. Of all
// this host state, only s_return_tcb goes into the state section.
PsxSchedEscape g_sched_escape;
jmp_buf g_scheduler_jmpbuf;

static int s_in_scheduler = 0;
static int s_top_level_resume = 0;
// Set by psx_scheduler_resume_at alone, so the first PC chosen after a state restore gets one
// interrupt check and other resumes get none.
static int s_restore_edge_check = 0;
static int s_return_to_lobby = 0;
static int s_hle_default = 1;
static int s_hle_mode = -1;
static u32 s_return_tcb = 0;

static PsxEscapeRingEntry s_escape_ring[PSX_SCHED_RING_ENTRIES];
// Counts every append and is never reduced to a slot number. The ring size, 256, divides 2^32, so
// slots stay in order even when the count wraps.
static u32 s_escape_seq = 0;
static PsxThreadContextEntry s_context_ring[PSX_SCHED_RING_ENTRIES];
static u32 s_context_seq = 0;
static PsxHostThread s_threads[PSX_HOST_THREADS];

constexpr u32 kPcbPointer = 0x108;
constexpr u32 kTcbTable = 0x110;
constexpr u32 kTcbTableSize = 0x114;
constexpr u32 kReg_sp = 29, kReg_ra = 31, kReg_k0 = 26;

static __attribute__((noreturn, format(printf, 1, 2))) void sched_crash(const char *format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    psx_trap_crash(message);
}

// ---- Kernel thread data ----

u32 psx_sched_current_tcb(CPUState *cpu)
{
    // Two steps: the word at 0x108 points to a block whose first word is the address of the
    // current TCB. Before that pointer is set the answer is 0.
    const u32 pcb = cpu->read_word(kPcbPointer);
    return pcb ? cpu->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState *cpu, u32 tcb)
{
    const u32 pcb = cpu->read_word(kPcbPointer);
    if (pcb)
        cpu->write_word(pcb, tcb);
}

static int tcb_valid_in(u32 table, u32 size, u32 tcb)
{
    // The unsigned subtraction also rejects addresses below the table, which wrap to huge offsets.
    // With table 0x1000 and size 768, 0x10C0 passes (offset 192), 0x1010 fails the remainder test
    // and 0x1300 fails the range test (offset 768).
    return table && size && tcb - table < size && (tcb - table) % PSX_TCB_BYTES == 0;
}

int psx_sched_tcb_valid(CPUState *cpu, u32 tcb)
{
    return tcb_valid_in(cpu->read_word(kTcbTable), cpu->read_word(kTcbTableSize), tcb);
}

u32 psx_sched_return_tcb(void) { return s_return_tcb; }
void psx_sched_set_return_tcb(u32 tcb) { s_return_tcb = tcb; }
PsxHostThread *psx_sched_host_threads(void) { return s_threads; }

void psx_sched_escape_ring_append(u32 kind, u32 current_tcb, u32 target_tcb, u32 resume_pc, const CPUState *cpu)
{
    PsxEscapeRingEntry &e = s_escape_ring[s_escape_seq % PSX_SCHED_RING_ENTRIES];
    e = {s_escape_seq, static_cast<u32>(s_frame_count), kind, current_tcb, target_tcb, resume_pc,
         cpu ? cpu->pc : 0, cpu ? cpu->gpr[kReg_ra] : 0, cpu ? cpu->gpr[kReg_sp] : 0};
    ++s_escape_seq;
}

const PsxEscapeRingEntry *psx_sched_escape_ring(u32 *out_seq)
{
    if (out_seq)
        *out_seq = s_escape_seq;
    return s_escape_ring;
}

const PsxThreadContextEntry *psx_sched_thread_context_ring(u32 *out_seq)
{
    if (out_seq)
        *out_seq = s_context_seq;
    return s_context_ring;
}

static void context_ring_append(u8 direction, u32 tcb, const CPUState *cpu, u32 pc)
{
    PsxThreadContextEntry &e = s_context_ring[s_context_seq % PSX_SCHED_RING_ENTRIES];
    e = {s_context_seq, static_cast<u32>(s_frame_count), direction, tcb, pc, cpu->gpr[kReg_sp],
         cpu->gpr[kReg_ra], cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_EPC]};
    ++s_context_seq;
}

static void sentinel_resume_fatal(u32 tcb, const char *label)
{
    sched_crash("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", PSX_EXCEPTION_SENTINEL,
                tcb, label);
}

void psx_save_context_to_tcb(CPUState *cpu, u32 tcb, u32 resume_pc)
{
    // Tested before the first write, so the block is still untouched when this stops the run.
    if (resume_pc == PSX_EXCEPTION_SENTINEL)
        sentinel_resume_fatal(tcb, "save_context_to_tcb");
    // r1 goes to offset 12 and r31 to offset 132, just below the resume PC at 136. r0 needs no
    // slot because it is constant zero.
    for (u32 i = 1; i < 32; ++i) {
        if (i != kReg_k0)
            cpu->write_word(tcb + 8 + 4 * i, cpu->gpr[i]);
    }
    cpu->write_word(tcb + PSX_TCB_RESUME_PC, resume_pc);
    cpu->write_word(tcb + 140, cpu->hi);
    cpu->write_word(tcb + 144, cpu->lo);
    // SR is stored through psx_sr_push and loaded through psx_sr_pop in restore_context; a change
    // to one side needs the matching change to the other.
    cpu->write_word(tcb + 148, psx_sr_push(cpu->cop0[PSX_COP0_SR]));
    cpu->write_word(tcb + 152, cpu->cop0[PSX_COP0_CAUSE]);
    context_ring_append(0, tcb, cpu, resume_pc);
    hook_debug_server_log_thread_event(1, cpu, tcb, 0, resume_pc);
}

void psx_sched_save_context(CPUState *cpu, u32 tcb, u32 resume_pc) { psx_save_context_to_tcb(cpu, tcb, resume_pc); }

static u32 restore_context(CPUState *cpu, u32 tcb, const char *sentinel_label)
{
    const u32 resume = cpu->read_word(tcb + PSX_TCB_RESUME_PC);
    if (resume == PSX_EXCEPTION_SENTINEL)
        sentinel_resume_fatal(tcb, sentinel_label);
    for (u32 i = 1; i < 32; ++i) {
        if (i != kReg_k0)
            cpu->gpr[i] = cpu->read_word(tcb + 8 + 4 * i);
    }
    cpu->hi = cpu->read_word(tcb + 140);
    cpu->lo = cpu->read_word(tcb + 144);
    cpu->cop0[PSX_COP0_SR] = psx_sr_pop(cpu->read_word(tcb + 148));
    cpu->cop0[PSX_COP0_CAUSE] = cpu->read_word(tcb + 152);
    // The CAUSE just loaded is as old as the save, so its interrupt bit is refreshed after the
    // load; done earlier, the load would overwrite it.
    psx_irq_refresh_cause_ip2();
    // k0 does not survive a switch: both register loops skip it, and it ends up holding the resume
    // PC.
    cpu->gpr[kReg_k0] = resume;
    context_ring_append(1, tcb, cpu, resume);
    hook_debug_server_log_thread_event(2, cpu, psx_sched_current_tcb(cpu), tcb, resume);
    return resume;
}

u32 psx_restore_context_from_tcb(CPUState *cpu, u32 tcb) { return restore_context(cpu, tcb, "restore_context_from_tcb"); }

// ---- Modes and flags ----

void psx_hle_scheduler_set_default(int flag)
{
    s_hle_default = flag ? 1 : 0;
    // Back to undecided, so the next query reads the environment again; a non-empty variable still
    // wins over the new default.
    s_hle_mode = -1;
}

int psx_hle_scheduler_enabled(void)
{
    if (s_hle_mode < 0) {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        // Only the first character counts: "0" turns the mode off, any other text turns it on, and
        // an unset or empty variable leaves the default.
        s_hle_mode = (v && v[0]) ? (v[0] != '0') : s_hle_default;
    }
    return s_hle_mode;
}

int psx_scheduler_running(void) { return s_in_scheduler; }
int psx_scheduler_top_level_resume_active(void) { return s_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { s_top_level_resume = 0; }

int psx_scheduler_can_resume_at(u32 pc)
{
    // The jump target exists only while psx_scheduler_run is on the stack, hence the running test.
    return s_in_scheduler && psx_is_dispatchable(pc) && psx_hle_scheduler_enabled();
}

void psx_request_return_to_lobby(void)
{
    // The flag outlives the escape record and stays until psx_clear_return_to_lobby. A run started
    // before that leaves without dispatching anything. While the loop runs, this function does not
    // return to its caller.
    s_return_to_lobby = 1;
    if (s_in_scheduler) {
        g_sched_escape = {PSX_ESCAPE_RETURN_TO_LOBBY, 0, 0};
        longjmp(g_scheduler_jmpbuf, 1);
    }
}

int psx_return_to_lobby_requested(void) { return s_return_to_lobby; }
void psx_clear_return_to_lobby(void) { s_return_to_lobby = 0; }

// ---- Escapes ----

void psx_scheduler_resume_at(u32 pc)
{
    if (!psx_is_dispatchable(pc))
        sched_crash("savestate restore: non-dispatchable resume PC 0x%08X", pc);
    g_sched_escape = {PSX_ESCAPE_RESUME_AT_PC, 0, pc};
    s_top_level_resume = 1;
    s_restore_edge_check = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    longjmp(g_scheduler_jmpbuf, 1);
}

void psx_scheduler_rfe_resume(CPUState *cpu, u32 pc, u32 epc)
{
    // Peeked because the thread address only feeds the ring entry; if the pointer cannot be read,
    // the entry shows 0.
    u32 pcb = 0, current = 0;
    if (psx_peek_word(kPcbPointer, &pcb) && pcb)
        psx_peek_word(pcb, &current);
    hook_psx_publish_note(7, pc, epc);
    g_sched_escape = {PSX_ESCAPE_RESUME_AT_PC, 0, pc};
    psx_sched_escape_ring_append(PSX_ESCAPE_RESUME_AT_PC, current, 0, pc, cpu);
    longjmp(g_scheduler_jmpbuf, 1);
}

// What the abandoned host frames of an escape leave behind.
static void clean_up_after_escape(void)
{
    static const PsxModFunctionEntryContext kNoContext = {};
    // The frames that would have counted these depths back down are gone after the longjmp, so
    // they are set to zero here. Left nonzero, the next dispatch would start as if it were nested.
    psx_snapshot_host_call_reset();
    hook_mod_runtime_function_entry_context_restore(&kNoContext);
    hook_overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_precise_mode = 0;
    g_call_unit_depth = 0;
    psx_cycles_drop_pending_after_escape();
}

// Picks the PC to dispatch; 0 when the scheduler must return.
static u32 choose_pc(CPUState *cpu)
{
    switch (g_sched_escape.kind) {
    // The kind is left in place here, because psx_scheduler_run tests it to break out of its loop.
    case PSX_ESCAPE_LEAVE:
    case PSX_ESCAPE_RETURN_TO_LOBBY:
        return 0;
    case PSX_ESCAPE_FATAL:
        // Cleared first, so a lobby request made during crash handling does not jump back into the
        // loop.
        s_in_scheduler = 0;
        psx_trap_crash("scheduler: structured FATAL escape");
    case PSX_ESCAPE_RESUME_AT_PC:
        if (g_sched_escape.pc != 0) {
            const u32 pc = g_sched_escape.pc;
            // Consumed before the dispatch, so the next pass does not take the same PC again.
            g_sched_escape.kind = PSX_ESCAPE_NONE;
            cpu->pc = pc;
            psx_irq_arm_compiled_resume_pc(pc);
            if (s_restore_edge_check) {
                s_restore_edge_check = 0;
                psx_check_interrupts_dispatch_entry(cpu, pc);
            }
            // The interrupt check may have moved cpu->pc, so that value is preferred to the
            // requested one.
            return cpu->pc ? cpu->pc : pc;
        }
        break;
    default:
        break;
    }
    // A thread switch arrives here too. The target must already be current in guest memory, since
    // the record's target_tcb is not read.
    const u32 current = psx_sched_current_tcb(cpu);
    if (psx_sched_tcb_valid(cpu, current)) {
        const u32 resume = cpu->read_word(current + PSX_TCB_RESUME_PC);
        if (!psx_is_dispatchable(resume))
            sched_crash("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", current, resume);
        cpu->pc = restore_context(cpu, current, "restore_context_from_tcb");
    }
    g_sched_escape.kind = PSX_ESCAPE_NONE;
    // Without a valid current thread, no registers are loaded and the guest continues from the
    // CPU's own PC.
    return cpu->pc;
}

// After dispatch returned: the next PC to run, or 0 to leave.
static int continue_after_return(CPUState *cpu)
{
    // Answers 1 when a record is ready for the next choose_pc, and 0 to leave.
    const u32 current = psx_sched_current_tcb(cpu);
    if (psx_sched_tcb_valid(cpu, s_return_tcb) && s_return_tcb != current) {
        const u32 back = s_return_tcb;
        // Cleared before the switch, so one pending return is followed only once.
        s_return_tcb = 0;
        psx_sched_set_current_tcb(cpu, back);
        g_sched_escape = {PSX_ESCAPE_SWITCH_TCB, back, 0};
        psx_sched_escape_ring_append(PSX_ESCAPE_SWITCH_TCB, back, back, 0, cpu);
        return 1;
    }
    u32 pc = 0;
    if (hook_psx_netplay_rb_recover_null_pc(cpu, &pc) && pc) {
        // The loop itself is the caller, so filling the record is enough and no jump is needed.
        g_sched_escape = {PSX_ESCAPE_RESUME_AT_PC, 0, pc};
        return 1;
    }
    return 0;
}

void psx_scheduler_run(CPUState *cpu)
{
    s_in_scheduler = 1;
    g_sched_escape = {PSX_ESCAPE_NONE, 0, 0};
    psx_snapshot_host_call_reset();
    // Each escape makes setjmp return again with a nonzero value. Locals changed after the first
    // return would be indeterminate then, so state that must survive is kept in statics and
    // globals.
    if (setjmp(g_scheduler_jmpbuf) != 0)
        clean_up_after_escape();
    for (;;) {
        // Tested on every pass, so a lobby request wins over any other pending escape.
        if (s_return_to_lobby && g_sched_escape.kind != PSX_ESCAPE_RETURN_TO_LOBBY)
            g_sched_escape = {PSX_ESCAPE_RETURN_TO_LOBBY, 0, 0};
        const u32 pc = choose_pc(cpu);
        // The kind decides, not the PC.
        if (g_sched_escape.kind == PSX_ESCAPE_LEAVE || g_sched_escape.kind == PSX_ESCAPE_RETURN_TO_LOBBY)
            break;
        psx_dispatch(cpu, pc);
        if (!continue_after_return(cpu)) {
            g_sched_escape.kind = PSX_ESCAPE_LEAVE;
            break;
        }
    }
    s_in_scheduler = 0;
}

// ---- Guest-thread fibers ----

void psx_thread_fiber_entry(void *record)
{
    auto *rec = static_cast<PsxHostThread *>(record);
    CPUState *cpu = rec->cpu;
    hook_debug_server_log_thread_event(10, cpu, rec->tcb, 0, 0);
    // Made current before the restore, so the thread event logged there names this thread.
    psx_sched_set_current_tcb(cpu, rec->tcb);
    const u32 resume = restore_context(cpu, rec->tcb, "thread_fiber_entry dispatch");
    g_psx_pc0_reason = 0;
    if (resume)
        psx_dispatch(cpu, resume);
    hook_debug_server_log_thread_event(psx_get_in_exception() ? 26 : 13, cpu, rec->tcb, 0, 0);
    hook_debug_server_log_thread_event(11, cpu, rec->tcb, 0, 0);
    rec->finished = 1;
    if (rec->scheduler_fiber) {
        // The returning thread's registers are loaded on this fiber, before the switch, so the
        // scheduler's fiber continues with them in place.
        if (psx_sched_tcb_valid(cpu, rec->return_tcb)) {
            psx_sched_set_current_tcb(cpu, rec->return_tcb);
            psx_restore_context_from_tcb(cpu, rec->return_tcb);
        }
        hook_debug_server_log_thread_event(12, cpu, rec->tcb, rec->return_tcb, 0);
        psx_fiber_switch(rec->scheduler_fiber);
    }
    // Reached without a scheduler fiber, or when something switches back into this finished one.
    psx_trap_crash("BIOS thread fiber returned with no scheduler target");
}

// ---- State section: return TCB, then three zero words ----


int psx_scheduler_snapshot_write(u8 *buffer, u32 size)
{
    if (!buffer || size != 16)
        return 0;
    // Zeroing first supplies the three reserved words that section_shape_ok and the validator
    // insist on.
    std::memset(buffer, 0, 16);
    for (int i = 0; i < 4; ++i)
        buffer[i] = static_cast<u8>(s_return_tcb >> (8 * i));
    return 1;
}

static int section_shape_ok(const u8 *buffer, u32 size)
{
    return buffer && size == 16 && psx_le32_get(buffer + 4) == 0 && psx_le32_get(buffer + 8) == 0 && psx_le32_get(buffer + 12) == 0;
}

int psx_scheduler_snapshot_validate(const u8 *buffer, u32 size, const u8 *ram_image, u32 ram_size)
{
    if (!buffer || size != 16)
        return 0;
    psx_state::FieldCheck c("scheduler");
    for (u32 word = 1; word < 4; ++word)
        c.rule(psx_le32_get(buffer + 4 * word) == 0, "reserved word", "%u is not 0", word);
    const u32 tcb = psx_le32_get(buffer);
    // 0 means no thread is waiting, which needs no RAM image to judge.
    if (tcb == 0 || !c.ok())
        return c.ok();
    // A thread to return to is one of the kernel's thread control blocks in the state's own RAM.
    const bool in_table = ram_image && ram_size >= kTcbTableSize + 4 &&
                          tcb_valid_in(psx_le32_get(ram_image + kTcbTable), psx_le32_get(ram_image + kTcbTableSize), tcb);
    return c.rule(in_table, "return thread", "0x%08X is not a thread control block", tcb);
}

int psx_scheduler_snapshot_read(const u8 *buffer, u32 size, CPUState *cpu)
{
    if (!section_shape_ok(buffer, size))
        return 0;
    const u32 tcb = psx_le32_get(buffer);
    // Checked against the CPU's memory, so guest RAM must be restored before this section. Nothing
    // is changed until both checks pass.
    if (tcb != 0 && !psx_sched_tcb_valid(cpu, tcb))
        return 0;
    // An escape recorded before the load belongs to the replaced machine state and must not be
    // followed.
    g_sched_escape = {PSX_ESCAPE_NONE, 0, 0};
    s_return_tcb = tcb;
    s_top_level_resume = 0;
    return 1;
}
