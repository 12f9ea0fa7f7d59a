/* Guest exceptions, traps and system calls: every R3000A trap of compiled code becomes a call
 * here. Plain C: compiled guest code and overlays call these entry points. */
#ifndef PSX_TRAPS_H
#define PSX_TRAPS_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Never dispatchable: the return address of exception entry when no resume PC was known. */
#define PSX_EXCEPTION_SENTINEL 0x80000048u

/* Why a trap left the CPU's PC at 0. */
enum {
    PSX_PC0_CHANGETHREAD_SELF = 1,
    PSX_PC0_FIBER_RETURN = 2,
    PSX_PC0_CRITICAL_SECTION = 3,
    PSX_PC0_UNKNOWN_DISPATCH = 4,
};
extern u32 g_psx_pc0_reason;

typedef struct PsxChangeThreadInHandlerStats {
    u32 switches;
    u32 same_thread;
    u32 not_taken;
    u32 first_epc;
    u32 first_target;
    u32 first_frame;
} PsxChangeThreadInHandlerStats;

typedef struct PsxBreakVectorStats {
    u32 count;
    u32 first_pc;
    u32 first_code;
} PsxBreakVectorStats;

int psx_syscall(CPUState *cpu);
int psx_guest_syscalls_active(void);
void psx_changethread_in_handler_stats(PsxChangeThreadInHandlerStats *out);

__attribute__((noreturn)) void psx_break(CPUState *cpu, u32 code, u32 pc);
int psx_game_break(CPUState *cpu, u32 code, u32 pc, int no_vector);
int psx_break_enter_guest_vector(CPUState *cpu, u32 pc);
void psx_break_guest_vector_stats(PsxBreakVectorStats *out);
__attribute__((noreturn)) void psx_arith_overflow(CPUState *cpu);
__attribute__((noreturn)) void psx_unaligned_access(CPUState *cpu, u32 address, u32 pc);
void psx_unknown_dispatch(CPUState *cpu, u32 target, u32 physical);
int psx_is_dispatchable(u32 pc);

void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp);
void psx_bail_ledger_top(u32 *out_site_ra, u32 *out_wild_pc, u32 *out_site_sp, u32 *out_guest_sp, u64 *out_count,
                         u32 *out_unique);
void psx_ra_tripwire(CPUState *cpu, u32 previous_ra, u32 pc, u32 site);
/* Empties the bail ledger with its first-bail latch, the return-address tripwire, and the BREAK
 * vector and ChangeThread-in-handler statistics; for tests that count from a known state. */
void psx_traps_reset_records(void);
/* Forgets the cached model switches (PSX_SYSCALL_MODEL, PSX_CRITICAL_SECTION_MODEL,
 * PSX_FAIL_FAST_UNKNOWN_DISPATCH, PSX_FIBER_STACK_KB), so that the next use reads them again; for
 * tests that run under several settings in one process. */
void psx_traps_reset_switches(void);

/* The crash path shared by every fatal trap: the message and a line feed go to "psx_crash.txt"
 * in the working directory, then the guest halts. */
__attribute__((noreturn)) void psx_trap_crash(const char *message);

/* Commits the architectural load-delay slot and forces r0 to 0. */
void psx_commit_load_delay(CPUState *cpu);

/* The SR mode stack as an exception entry pushes it and RFE pops it. */
static inline u32 psx_sr_push(u32 sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
static inline u32 psx_sr_pop(u32 sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu); }

/* ChangeThread (SYSCALL 3) to the target TCB. */
int psx_changethread(CPUState *cpu, u32 target);
/* Stack size of a guest-thread fiber in KiB (PSX_FIBER_STACK_KB, default 1024, at least 256). */
u32 psx_fiber_stack_kb(void);

PSX_EXTERN_C_END

#endif
