/* Lockstep checkers: compiled guest code runs for real while every guest access it makes is
 * recorded; the same stretch is then replayed in the interpreter on a copy of the CPU state, with
 * loads answered from the trace and stores compared with it. The block checker, the function
 * checker and the overlay loader's shadow run share one trace. Plain C: compiled code calls
 * ls_at_leader, ls_func_enter and ls_func_exit. */
#ifndef PSX_LOCKSTEP_H
#define PSX_LOCKSTEP_H

#include "core/cpu_state.h"
#include "core/exec_words.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The mode, replay, suppression and MMIO-watch words are the machine's (core/exec_words.h). */
/* While nonzero the block checker starts no recording. */
extern u32 g_ls_dirty_observe;

#define LS_TRACE_ENTRIES 65536u
/* Trace entries kept with a divergence. */
#define LS_DIV_TRACE_ENTRIES 48u
#define LS_BLOCK_REPLAY_LIMIT 512u
#define LS_FUNC_REPLAY_LIMIT 250000u
/* Buffer sizes the debug server hands to the JSON writers. */
#define LS_DIVERGE_JSON_BYTES 4096u
#define LS_FUNC_JSON_BYTES 8192u

/* Block checker divergence kinds. */
enum {
    LS_DIV_NONE = 0,
    LS_DIV_REG = 1,
    LS_DIV_HI = 2,
    LS_DIV_LO = 3,
    LS_DIV_WRITE_VAL = 4,
    LS_DIV_READ_ADDR = 5,
    LS_DIV_WRITE_ADDR = 6,
    LS_DIV_TRACE_EXHAUSTED = 7,
    LS_DIV_COMPILED_EXTRA_OPS = 8,
    LS_DIV_PATH_CAP = 9,
};
/* Function checker divergence kinds. */
enum {
    LSF_DIV_NONE = 0,
    LSF_DIV_GPR = 1,
    LSF_DIV_HI = 2,
    LSF_DIV_LO = 3,
    LSF_DIV_PC = 4,
    LSF_DIV_WRITE_VAL = 5,
    LSF_DIV_READ_ADDR = 6,
    LSF_DIV_WRITE_ADDR = 7,
    LSF_DIV_TRACE_EXHAUSTED = 8,
    LSF_DIV_TRACE_LEFTOVER = 9,
    LSF_DIV_PATH_CAP = 10,
    LSF_DIV_UNSUPPORTED = 11,
};

/* The bus's access hooks (called while a mode is set). */
u32 ls_read_hook(u32 address, u32 size, u32 value);
void ls_write_hook(u32 address, u32 size, u32 value);
void ls_suppress_begin(void);
void ls_suppress_end(void);

/* Debug commands: frame windows (inclusive; hi 0 = off) and record-only modes. */
void ls_set_window(u32 lo, u32 hi);
void ls_set_record_only(int flag);
void ls_func_set_window(u32 lo, u32 hi);
void ls_func_set_record_only(int flag);

/* Compiled code: every block leader (its RAM offset), and around a function body. */
void ls_at_leader(u32 leader, CPUState *cpu);
void ls_func_enter(u32 entry, const void *context);
void ls_func_exit(u32 entry, CPUState *cpu, int completed);

/* Interrupt delivery reports every exception entry. */
void ls_note_exception_entry(void);

/* The overlay loader's shadow run. */
int ls_shadow_record_begin(void);
int ls_shadow_record_end(u32 *trace_length, int *saw_exception);
void ls_shadow_record_unreplayable(void);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(u32 *cursor, u32 *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual);
void ls_shadow_abort(void);

/* The divergence records as JSON; answers the length written (0 when not even the object's head
 * fits). */
u32 ls_get_diverge_json(char *text, u32 size);
u32 ls_get_func_json(char *text, u32 size);

/* Counters of the function checker, and of replayed interrupt tests. */
typedef struct LsFuncCounters {
    u64 segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
} LsFuncCounters;
void ls_func_counters(LsFuncCounters *out);
u64 ls_blocks_checked(void);
/* Entries recorded so far and whether the trace overflowed. */
u32 ls_trace_length(void);
int ls_trace_overflowed(void);
extern u64 g_sd_nd_taken, g_sd_nd_declined_by_check;
extern u32 g_sd_nd_first_declined_pc;

/* Puts every checker, the trace and the divergence records back to their start-up state (tests
 * and tools that run several sessions in one process). */
void ls_reset(void);

PSX_EXTERN_C_END

#endif
