/* The rollback determinism self-check: an offline test of the property rollback netplay rests on.
 * Switched on by PSX_RB_SELFCHECK, it periodically snapshots the whole machine at a basic-block
 * edge, records the pads and the per-part state digests of the following frames, then loads the
 * snapshot and runs the same frames again three times with the recorded pads, comparing digests
 * frame by frame, and reports each window as PASS or FAIL on standard error. With
 * PSX_RB_SELFCHECK_VERDICT naming a file, the run's verdict so far is kept there for scripts: a first
 * line "NONE", "PASS" or "FAIL" (FAIL once any window failed), then "windows=N pass=P fail=F". It
 * turns itself off for good once netplay is active.
 *
 * A load resumes the guest through psx_scheduler_resume_at, a longjmp to the scheduler loop: the
 * host frame and interrupt-check frames between it and the loop are skipped without running their
 * exits, so none of them may hold an object with a destructor or a lock. The self-check keeps its
 * blob and texts in file statics and frees what it must before the jump.
 *
 * Emulation thread only; no lock. Plain C. */
#ifndef PSX_SELFCHECK_H
#define PSX_SELFCHECK_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Reads the PSX_RB_SELFCHECK settings once and arms the first window at frame 900; stays off when
 * the switch is off or the HLE scheduler (whose longjmp a load needs) is not in use. Turns
 * idle-loop skipping off and writes the verdict file's "NONE" over any earlier run's. */
void psx_selfcheck_init(CPUState *cpu, u32 bios_id, u32 entry_pc);

/* Phase predicates: on at all; presents deferred (a window is open); frames are run again and
 * input is locked (recording or re-simulating); the recorded pads drive the game (loading or
 * re-simulating). */
int psx_selfcheck_enabled(void);
int psx_selfcheck_defer_present(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);

/* Every pad sample of a frame (slots 0 to 7), kept while a window snapshots or records. */
void psx_selfcheck_note_pad(int slot, u16 buttons, u8 s0, u8 s1, u8 s2, u8 s3, int type);
/* With mash input on and no recorded pads driving the game, writes the generated active-low word
 * and answers 1; otherwise 0 and the word is left. */
int psx_selfcheck_mash_override(u16 *buttons);

/* Once per host frame, after the frame's input: advances the window. no_window non-zero keeps a
 * new window from opening. */
void psx_selfcheck_finish_frame(int no_window);
/* At a basic-block edge with a candidate resume PC: takes the snapshot a window waits for, or runs
 * a load that is not left to the present. A load does not return. */
void psx_selfcheck_poll(CPUState *cpu, u32 pc);
/* After a present: runs the load left to it. Does not return when it loads. */
void psx_selfcheck_flush_load(void);

/* Host work after a snapshot load; the host defines it, netplay/ does not include host/. */
void psx_frontend_on_rb_snap_loaded(void);

/* Back to off with nothing recorded, the blob freed and the window totals cleared. */
void psx_selfcheck_reset_for_tests(void);

PSX_EXTERN_C_END

#endif
