/* Dispatch traces: the function-entry ring (armed targets, or every dispatch when recording all),
 * the tail of every dispatch and the ring of stack-domain changes. fntrace_record itself is
 * declared with the game-start mark (exec/fntrace.h). Plain C. */
#ifndef PSX_FNTRACE_RING_H
#define PSX_FNTRACE_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_FNTRACE_RING_ENTRIES 4194304u
#define PSX_DISP_TAIL_ENTRIES 128u
#define PSX_SPDOM_RING_ENTRIES 512u
#define PSX_FNTRACE_MAX_ARMED 32

/* One function entry: frame (low 32 bits), the call's target and return address, the stack
 * pointer and the argument words a0 to a3 and s3. */
typedef struct PsxFntraceEntry {
    u32 frame, target, ra, sp, a0, a1, a2, a3, s3;
} PsxFntraceEntry;

typedef struct PsxDispTailEntry {
    u64 cycle;
    u32 target, ra, sp;
} PsxDispTailEntry;

/* sp moved to another 64 KiB block at this dispatch. */
typedef struct PsxSpdomEntry {
    u64 seq;
    u64 cycle;
    u32 previous_sp, new_sp, target, ra, current_thread, frame;
} PsxSpdomEntry;

extern PsxFntraceEntry g_fntrace_ring[PSX_FNTRACE_RING_ENTRIES];
extern u64 g_fntrace_seq;
extern PsxDispTailEntry g_disp_tail[PSX_DISP_TAIL_ENTRIES];
extern u64 g_disp_tail_seq;
extern PsxSpdomEntry g_spdom_ring[PSX_SPDOM_RING_ENTRIES];
extern u64 g_spdom_seq;

/* The entry of sequence number seq (kept modulo the ring). */
const PsxFntraceEntry *fntrace_ring_entry(u64 seq);

/* 0 disarms everything, -1 records every dispatch, any other value arms that target (kept once,
 * at most 32). */
void fntrace_arm(s32 target);
void fntrace_arm_clear(void);
int fntrace_arm_count(void);
/* The armed target at index, 0 beyond the count. */
u32 fntrace_arm_get(int index);
int fntrace_arm_record_all(void);
/* Restarts the function-entry ring. */
void fntrace_clear(void);
/* Arms from the variable: targets separated by blanks, commas or semicolons, "all" records every
 * dispatch, 0 disarms. */
void fntrace_arm_from_env(const char *name);
/* Empties the three rings, forgets the stack domain, the bail marker seen and PSX_FNTRACE_ALL (read
 * again at the next dispatch); for tests that count from a known state. */
void fntrace_rings_reset(void);

PSX_EXTERN_C_END

#endif
