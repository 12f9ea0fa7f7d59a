/* What the machine reads of the execution above it: the words the dispatch, the interpreter, the
 * precise runner, the overlay tier and the lockstep checkers keep, and the interpreter path's
 * dispatch and execution bitmaps. They live here so that the machine reads them where it always
 * did; their owners above write them. Plain C. */
#ifndef PSX_EXEC_WORDS_H
#define PSX_EXEC_WORDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Execution ---- */

/* 1 interpreter, 2 native overlay code, 3 compiled code, 4 GPU command. Whoever changes it
 * restores the old value on return. The phase sampler reads it from its own thread, so it is
 * stored atomically (relaxed: the word alone matters); the emulation thread may read it plainly. */
extern u32 g_exec_phase;
static inline void psx_exec_phase_store(u32 phase) { __atomic_store_n(&g_exec_phase, phase, __ATOMIC_RELAXED); }

/* Execution-state words: 1 while the interpreter runs; the execution phase (1 interpreter,
 * 3 compiled code); nesting depth of guest dispatches; */
extern u32 g_dirty_interp_active;
extern int g_psx_dispatch_depth;
/* 1 while a precise run is in progress. */
extern int g_precise_mode;
/* Set when an interpreted call into native code lost its call contract. */
extern int g_psx_call_bail;
/* 1 while the dispatcher or the precise runner interprets. */
int dirty_ram_interp_is_active(void);

/* The PC of the instruction the interpreter runs, or ran last (a delay slot's is its branch's, as an
 * exception in the slot names it): while the interpreter runs, cpu->pc only carries its transfers.
 * The crash report and the freeze dump may read it from another thread, so it is stored
 * atomically (relaxed). */
extern u32 g_dirty_interp_pc;
static inline void psx_interp_pc_store(u32 pc) { __atomic_store_n(&g_dirty_interp_pc, pc, __ATOMIC_RELAXED); }
/* The guest PC a report names for a CPU whose pc field holds cpu_pc: while the interpreter runs
 * (g_exec_phase 1), the instruction it runs; else, or before it ran any, cpu_pc. */
u32 psx_exec_report_pc(u32 cpu_pc);

/* The PC at which an interrupt delivered now would resume; 0 outside such a window. */
extern u32 g_dirty_safe_resume_pc;
/* Which interrupt-pump site is active (0 none). */
extern u32 g_cosim_dirty_pump_site;

/* The cycle flush of the compiled overlay whose native code runs, or null. */
extern void (*g_overlay_flush_pending_cycles)(void);
/* Nesting depth of native call units. */
extern int g_call_unit_depth;

/* ---- The interpreter path's bitmaps ---- */

/* One bit per guest word below 8 MB: bit (phys >> 2) & 31 of word phys >> 7. */
#define PSX_DISPATCH_BITMAP_WORDS 65536u
#define PSX_EXEC_PAGE_BITMAP_WORDS 64u

extern u32 g_dirty_ram_exec_pc_bitmap[PSX_DISPATCH_BITMAP_WORDS];
extern u32 g_dirty_ram_exec_page_bitmap[PSX_EXEC_PAGE_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DISPATCH_BITMAP_WORDS];
/* Planes for KUSEG, KSEG0 and KSEG1 targets. */
extern u32 g_dirty_ram_dispatch_seg_bitmap[3][PSX_DISPATCH_BITMAP_WORDS];
/* One bit per 4 KiB page: set when the page's words of the dispatch plane and the segment planes
 * may hold marks (whoever sets a mark there sets it), so that clearing a page's marks can leave
 * those four planes alone when it is clear. */
extern u32 g_dirty_ram_dispatch_page_bitmap[PSX_EXEC_PAGE_BITMAP_WORDS];

/* ---- Lockstep checkers ---- */

/* 0 off, 1 record, 2 replay. */
extern int g_ls_mode;
/* 1 during any replay. */
extern int g_ls_replay_active;
/* Nesting count of suppressed recording (never below 0). */
extern int g_ls_suppress_record;
/* The overlay shadow checker's MMIO watch flag; every I/O access adds it to the shadow hit count. */
extern u32 g_ls_shadow_mmio_watch;

PSX_EXTERN_C_END

#endif
