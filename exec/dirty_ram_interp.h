/* The R3000A interpreter for guest code that no compiled function covers, its checkpoints, and
 * the dispatch and execution bitmaps of the interpreter path. Plain C. */
#ifndef PSX_DIRTY_RAM_INTERP_H
#define PSX_DIRTY_RAM_INTERP_H

#include "core/cpu_state.h"
#include "core/exec_words.h"

PSX_EXTERN_C_BEGIN

/* The dispatch and execution bitmaps and the execution-state words are the machine's
 * (core/exec_words.h). */

/* Hands the dispatch PC table to the interpreter report at the game-start mark. */
void dirty_ram_pc_table_game_load(void);

/* ---- Interpreter ---- */

/* Set when an instruction was not executed because it is unsupported; callers clear it before
 * each instruction. PC, word and reason describe that instruction. */
extern int g_unsupported_seen;
extern u32 g_unsupported_pc;
extern u32 g_unsupported_insn;
extern const char *g_unsupported_reason;
/* Unsupported instructions met. */
extern u64 g_dirty_ram_aborts;
/* Instructions interpreted: counted by the callers, and by exec_delay_slot for the slot. */
extern u64 g_dirty_ram_insns_run;
/* Interrupts delivered from inside the interpreter. */
extern u64 g_slice_irq_taken;
/* 1 while the step-boundary hook runs under a checkpoint. */
extern int g_interp_boundary_in_progress;

/* Executes the instruction word fetched from pc. Stores pc + 4 into *next_pc first. 0: continue
 * at *next_pc; 1: continue at cpu->pc (branch, jump, exception, delivered interrupt), or the
 * instruction was unsupported (g_unsupported_seen is then 1). in_slot, slot_target and
 * slot_taken describe the branch whose delay slot this is (0, 0, 0 outside a slot). */
int exec_one_fetched_context(CPUState *cpu, u32 pc, u32 word, u32 *next_pc, int in_slot, u32 slot_target,
                             int slot_taken);
/* The same outside a delay slot (in_slot, slot_target and slot_taken 0). */
int exec_one_fetched(CPUState *cpu, u32 pc, u32 word, u32 *next_pc);
/* A straight run: the instruction the caller fetched and those after it in RAM. */
typedef struct ExecStraightRun {
    u32 pc;          /* in: PC of the first instruction; out: PC of the last one run */
    u32 word;        /* in: its word; out: word of the last one run */
    u32 next;        /* out: the PC after the last one when it did not transfer */
    int transferred; /* out: what exec_one_fetched answered for the last one */
} ExecStraightRun;
/* Runs run->word at run->pc, then goes on with the next instruction for as long as a dispatcher
 * would do nothing but move on to it. Stops after an instruction that transferred control, was
 * unsupported, is a COP0 instruction (an MTC0 to SR or CAUSE needs the caller's poll) or a call
 * that returned, once `budget` instructions (at least one) have run, or when the next PC leaves
 * [lo, hi) or reaches stop_pc; it may stop earlier, and runs one instruction only when [lo, hi)
 * does not hold run->pc or is not plain RAM. Clears g_unsupported_seen before each instruction
 * and counts each one that ran in g_dirty_ram_insns_run, as the dispatcher does. */
void exec_run_straight(CPUState *cpu, ExecStraightRun *run, u32 lo, u32 hi, u32 stop_pc, u64 budget);
/* Runs the delay slot at slot_pc of the branch at slot_pc - 4; target is the PC after the slot.
 * 1 when control continues at cpu->pc instead (an interrupt was delivered in place of the slot,
 * or the slot instruction raised an exception or entered a guest handler). */
int exec_delay_slot(CPUState *cpu, u32 slot_pc, u32 target, int taken);
/* 1 when word is an instruction the R3000A defines. */
int dirty_ram_word_looks_decodable(u32 word);

/* ---- Checkpoints and the module's pending-load record ---- */

#define DIRTY_RAM_CHECKPOINT_BYTES 36u

/* A caller's copy of the module pending-load record. */
typedef struct DirtyRamLdDelay {
    u32 reg;
    u32 value;
    u32 age;
    u32 armed;
} DirtyRamLdDelay;

void dirty_ram_checkpoint_enter(u32 pc, u32 in_slot, u32 slot_target, u32 slot_taken);
void dirty_ram_checkpoint_leave(void);
/* The checkpoint PC while one is held, else pc. */
u32 dirty_ram_checkpoint_pc(u32 pc);
/* The 36-byte state section (nothing when buf is null). */
void dirty_ram_checkpoint_write(void *buf);
int dirty_ram_checkpoint_validate(const void *buf, u32 len);
/* Validates, then restores; 0 and no change on failure. */
int dirty_ram_checkpoint_read(const void *buf, u32 len);
u32 dirty_ram_checkpoint_resume_pending(void);
/* Runs the precise runner, which resumes the loaded checkpoint, when a resume is pending. */
void dirty_ram_checkpoint_resume(CPUState *cpu);
/* The precise runner's first step: when a resume is pending, consumes it, finishes a delay slot
 * that the checkpoint was taken in, sets cpu->pc to where execution continues and answers 1. */
int dirty_ram_checkpoint_consume_resume(CPUState *cpu);

/* Commits the CPU's pending load, then the module record when armed; answers the record's
 * register (0 when it was not armed). */
u32 dirty_ram_ld_delay_flush(CPUState *cpu);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(DirtyRamLdDelay *rec);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelay *rec);
void dirty_ram_irq_ambient_resync_after_restore(void);

/* ---- Used by the interpreter, provided by its neighbours ---- */

/* Taken flag of a BLTZ at pc whose rs holds value, with every widescreen rule applied. */
int dirty_ram_bltz_taken(u32 pc, u32 word, u32 value);
/* Precise slicing: whether an interrupt is deliverable now (commits pending cycles first), and
 * the precise run from the CPU's PC. */
int precise_irq_deliverable(CPUState *cpu);
void psx_run_precise(CPUState *cpu);
/* The per-PC watch on standard error (SD_WATCH_PC). */
void sd_watch(const char *name, const u32 *sr, u32 pc, int result);

/* Native replacements of guest functions (null when none is installed). */
extern int (*g_psx_func_override_hook)(CPUState *cpu, u32 physical_target);
/* Per-frame counters of the watched dispatch sites. */
void dirty_ram_dispatch_site_note(u32 target);

PSX_EXTERN_C_END

#endif
