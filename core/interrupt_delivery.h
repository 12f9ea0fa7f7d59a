/* Interrupt delivery into compiled code: the one polling point through which all guest code
 * takes interrupts, the exception entry, the nested handler run and its exit. Plain C.
 *
 * The handler runs below a setjmp on the exception jump buffer; exception returns and state
 * restores come back by longjmp. No object with a destructor and no held lock may live in a
 * frame between a check and the guest code it dispatches. */
#ifndef PSX_INTERRUPT_DELIVERY_H
#define PSX_INTERRUPT_DELIVERY_H

#include <setjmp.h>

#include "core/cpu_state.h"
#include "core/psx_fiber.h"

PSX_EXTERN_C_BEGIN

/* Escape reasons. */
enum {
    PSX_EXC_REASON_RESUMABLE = 0,
    PSX_EXC_REASON_RFE = 1,
    PSX_EXC_REASON_CONTEXT_RESTORED = 2,
    PSX_EXC_REASON_SENTINEL = 3,
};

extern u32 g_rfe_escape_pending;
extern u32 g_exc_escape_reason;
extern u32 g_exception_real_epc;
extern PsxFiber *g_exception_owner_fiber;
extern int g_pending_exception_longjmp;
extern u64 g_exc_setjmp_epoch;
extern u32 g_psx_irq_delivering;
/* A resume PC an asynchronous RFE left behind (0 = none); the sentinel trap continues there. */
extern u32 g_async_rfe_resume_pc;
extern u64 g_irq_deliver_count;
extern u64 g_vblank_deliver_count;
extern u64 g_cdrom_deliver_count;
extern u64 g_psx_bail_anomaly;
extern u64 g_exc_src_deliveries[12];
extern u64 g_exc_src_cycles[12];
/* Exception exits, and the guest cycles from entry to exit summed over them. */
extern u64 g_exc_exits_total;
extern u64 g_exc_cycles_total;
/* Nonzero while a save-state request waits for a safe point: the save states above keep it, and
 * the check reads it before it asks them. */
extern int g_psx_savestate_pending;

#define PSX_IRQCTX_RING_ENTRIES 4096u
typedef struct PsxIrqContextRecord {
    u64 seq;
    u64 entry_cycle;
    u32 frame;
    u32 istat, imask, sr;
    u32 game_word;
    u32 cdrom_dma_active;
    u32 vblank_pending;
    u32 dma_exec_depth;
    u32 resume_candidate;
    u32 epc_written;
    u32 exit_pc;
    u32 escape_reason;
    u32 same_thread;
    u32 restored;
    u32 v0_exit, v0_entry, v1_exit, v1_entry, ra_exit, ra_entry;
    u32 handler_restarts;
    u32 sp_entry;
    u32 pump_site;
    u64 exit_cycle;
} PsxIrqContextRecord;
extern PsxIrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING_ENTRIES];
extern u64 g_irqctx_seq;

/* ---- Checks ---- */
void psx_check_interrupts(CPUState *cpu);
/* A check at pc where nothing can be delivered: answers 1 when the check already ran at this cycle
 * and PC, or when it would only take a fast return (no poll due), which is counted as the check
 * counts it. Otherwise, and whenever a thread switch is pending, does nothing and answers 0. */
int psx_check_interrupts_quick(CPUState *cpu, u32 pc);

/* The counts of the check's fast returns, which a repeated quick check (below) advances inline. */
#define PSX_IRQ_POLL_PERIOD 16384u /* every this many fast returns the check runs its polls instead */
typedef struct PsxQuickCheckCounts {
    u64 entries;          /* checks that reached the fast returns */
    u64 fast_maintenance; /* fast returns, towards the polls */
    u64 fast_sr;          /* fast returns with an interrupt pending that the CPU does not accept */
    u64 fast_none;        /* fast returns with nothing pending */
} PsxQuickCheckCounts;
extern PsxQuickCheckCounts g_psx_quick_checks;

/* psx_check_interrupts_quick, which also says whether its answer holds for the checks after it:
 * *repeat is set to the counter of the fast return it counted when nothing but the running of
 * guest instructions that call nothing out (no device catch-up, exception, COP0 write, hook or
 * other outside code) can change that answer; null otherwise. */
int psx_check_interrupts_quick_leased(CPUState *cpu, u32 pc, u64 **repeat);

/* A quick check, at any PC, after psx_check_interrupts_quick_leased set *repeat and only guest
 * instructions that call nothing out ran since: answers and counts as that check would, which is
 * 1 unless its polls are due (then 0, with nothing counted). */
static inline __attribute__((always_inline)) int psx_check_interrupts_quick_repeat(u64 *repeat)
{
    const u64 maintenance = g_psx_quick_checks.fast_maintenance + 1;
    if (maintenance % PSX_IRQ_POLL_PERIOD == 0)
        return 0;
    g_psx_quick_checks.fast_maintenance = maintenance;
    ++g_psx_quick_checks.entries;
    ++*repeat;
    return 1;
}
void psx_check_interrupts_at(CPUState *cpu, u32 pc);
void psx_check_interrupts_dispatch_entry(CPUState *cpu, u32 pc);
int psx_interrupts_checked_at_current_cycle(u32 pc);
int psx_check_interrupts_delay_slot(CPUState *cpu, u32 delay_slot_pc, u32 branch_target, int taken, u32 word);
int psx_interrupt_delivery_needed(CPUState *cpu);
int psx_irq_opcode_eligible(u32 pc);
int psx_interrupt_cooldown_active(void);
/* Forgets the cached switches PSX_EXC_CLEAR_RESUME_LATCH, PSX_SAME_THREAD_RESTORE and
 * PSX_DEFER_SWITCH, so that the next use reads them again; for tests that run under several
 * settings in one process. */
void psx_irq_delivery_reset_switches(void);

/* ---- Latches and escapes ---- */
void psx_irq_arm_compiled_resume_pc(u32 pc);
void psx_irq_clear_resume_latches(void);
u32 psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState *cpu);
__attribute__((noreturn)) void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
int psx_defer_switch_pending(void);
int interrupts_source_irq_slot_live(void);
int psx_exception_nest_depth(void);
u64 psx_exception_setjmp_epoch(void);
u32 psx_last_irq_check_pc(void);
u64 psx_last_irq_check_cycle(void);
u32 psx_compiled_irq_resume_pc(void);
u64 psx_interrupt_total_checks(void);
u64 psx_interrupt_fast_maintenance(void);
void psx_note_changethread_in_handler_switch(void);
/* The owner fiber's side of a deferred unwind: longjmp to the exception entry with `status`. */
__attribute__((noreturn)) void psx_exception_resume_pending_longjmp(int status);

/* ---- Snapshot safety ---- */
void psx_snapshot_host_call_begin(void);
void psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
int psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(int depth);
int psx_irq_resume_context_snapshot_safe_at(u32 pc);
int psx_irq_resume_context_snapshot_safe(void);
u32 psx_irq_resume_context_snapshot_site(void);
u32 psx_irq_resume_context_snapshot_pc(void);

/* ---- Diagnostics ---- */
void psx_get_freeze_diag(u64 *total_checks, u64 *checks_since_vblank, u32 *in_exception, u64 *cooldown_left,
                         u64 *exception_entries, u64 *reentry_blocks);
/* Deliveries held back inside an exception, by reason (one delivery can count under several):
 * nesting depth of 2 or more, a return from exception pending, an escape reason set, interrupts
 * disabled in SR. */
void psx_get_nest_gate_diag(u64 *depth, u64 *rfe_pending, u64 *escape_reason, u64 *interrupts_off);
void psx_interrupt_delivery_diag(u64 *switch_needed, u64 *irq_needed, u64 *skipped_none, u64 *skipped_sr,
                                 u64 *skipped_cooldown, u64 *skipped_nested);
void psx_interrupt_check_path_diag(u64 *entries, u64 *fast_sr, u64 *fast_none, u64 *total_checks, u64 *evaluations,
                                   u64 *deliveries);
u32 psx_interrupt_last_gate_code(void);
void interrupts_log_last_vblank_irqctx(const char *label);
int interrupts_timing_perturb(const char *name);
u32 interrupts_timing_wire_bytes(void);
void interrupts_timing_wire_write(u8 *buffer);
/* 1 when the 64 bytes hold timing state the controller can reach; reads only. The reader
 * validates first and changes nothing on a refusal. */
int interrupts_timing_wire_validate(const u8 *buffer, u32 size);
int interrupts_timing_wire_read(const u8 *buffer, u32 size);

PSX_EXTERN_C_END

#endif
