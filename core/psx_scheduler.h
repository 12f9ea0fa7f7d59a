/* The cooperative scheduler that runs the guest: a loop around one setjmp into which thread
 * switches, state restores, exception returns and fatal errors escape by longjmp.
 *
 * Guest code leaves C++ frames only through these jumps: no object with a destructor and no held
 * lock may live in any frame between psx_scheduler_run and the guest code it dispatches. */
#ifndef PSX_SCHEDULER_H
#define PSX_SCHEDULER_H

#include <setjmp.h>

#include "core/cpu_state.h"
#include "core/psx_fiber.h"

PSX_EXTERN_C_BEGIN

enum {
    PSX_ESCAPE_NONE = 0,
    PSX_ESCAPE_SWITCH_TCB = 1,
    PSX_ESCAPE_RESUME_AT_PC = 2,
    PSX_ESCAPE_LEAVE = 3,
    PSX_ESCAPE_RETURN_TO_LOBBY = 4,
    PSX_ESCAPE_FATAL = 5,
};

typedef struct PsxSchedEscape {
    u32 kind;
    u32 target_tcb;
    u32 pc;
} PsxSchedEscape;

extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;

#define PSX_TCB_BYTES 192u
#define PSX_TCB_STATUS_IN_USE 0x4000u
#define PSX_TCB_STATUS_FREE 0x1000u
#define PSX_TCB_RESUME_PC 136u

typedef struct PsxEscapeRingEntry {
    u32 seq, frame, kind, current_tcb, target_tcb, resume_pc, cpu_pc, ra, sp;
} PsxEscapeRingEntry;

typedef struct PsxThreadContextEntry {
    u32 seq, frame;
    u8 direction; /* 0 save, 1 restore */
    u32 tcb, pc, sp, ra, sr, epc;
} PsxThreadContextEntry;

#define PSX_SCHED_RING_ENTRIES 256u
#define PSX_HOST_THREADS 32u

/* One guest thread carried by a host fiber (fiber mode). */
typedef struct PsxHostThread {
    u32 tcb;
    PsxFiber *fiber;
    PsxFiber *scheduler_fiber;
    u32 return_tcb;
    CPUState *cpu;
    u8 used;
    u32 owns_fiber;
    u8 finished;
} PsxHostThread;

void psx_scheduler_run(CPUState *cpu);
__attribute__((noreturn)) void psx_scheduler_resume_at(u32 pc);
__attribute__((noreturn)) void psx_scheduler_rfe_resume(CPUState *cpu, u32 pc, u32 epc);
int psx_scheduler_can_resume_at(u32 pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
int psx_scheduler_running(void);

void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);

void psx_hle_scheduler_set_default(int flag);
int psx_hle_scheduler_enabled(void);

void psx_save_context_to_tcb(CPUState *cpu, u32 tcb, u32 resume_pc);
void psx_sched_save_context(CPUState *cpu, u32 tcb, u32 resume_pc);
u32 psx_restore_context_from_tcb(CPUState *cpu, u32 tcb);
void psx_sched_set_current_tcb(CPUState *cpu, u32 tcb);
u32 psx_sched_current_tcb(CPUState *cpu);
int psx_sched_tcb_valid(CPUState *cpu, u32 tcb);

/* The return TCB: the thread a pending switch came from. */
u32 psx_sched_return_tcb(void);
void psx_sched_set_return_tcb(u32 tcb);
void psx_sched_escape_ring_append(u32 kind, u32 current_tcb, u32 target_tcb, u32 resume_pc, const CPUState *cpu);
const PsxEscapeRingEntry *psx_sched_escape_ring(u32 *out_seq);
const PsxThreadContextEntry *psx_sched_thread_context_ring(u32 *out_seq);

/* Fiber mode: the host thread records, and the body of every guest-thread fiber. */
PsxHostThread *psx_sched_host_threads(void);
void psx_thread_fiber_entry(void *record);

int psx_scheduler_snapshot_write(u8 *buffer, u32 size);
int psx_scheduler_snapshot_validate(const u8 *buffer, u32 size, const u8 *ram_image, u32 ram_size);
int psx_scheduler_snapshot_read(const u8 *buffer, u32 size, CPUState *cpu);

PSX_EXTERN_C_END

#endif
