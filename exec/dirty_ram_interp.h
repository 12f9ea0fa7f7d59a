/* Dispatch and execution bitmaps of the interpreter path. Plain C. */
#ifndef PSX_DIRTY_RAM_INTERP_H
#define PSX_DIRTY_RAM_INTERP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* One bit per guest word below 8 MB: bit (phys >> 2) & 31 of word phys >> 7. */
#define PSX_DISPATCH_BITMAP_WORDS 65536u
#define PSX_EXEC_PAGE_BITMAP_WORDS 64u

extern u32 g_dirty_ram_exec_pc_bitmap[PSX_DISPATCH_BITMAP_WORDS];
extern u32 g_dirty_ram_exec_page_bitmap[PSX_EXEC_PAGE_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DISPATCH_BITMAP_WORDS];
/* Planes for KUSEG, KSEG0 and KSEG1 targets. */
extern u32 g_dirty_ram_dispatch_seg_bitmap[3][PSX_DISPATCH_BITMAP_WORDS];

/* Execution-state words: 1 while the interpreter runs; the execution phase (1 interpreter,
 * 3 compiled code); nesting depth of guest dispatches; the PC interpreted execution resumes at
 * if an interrupt is delivered during the current poll, and the code of the polling site. */
extern u32 g_dirty_interp_active;
extern u32 g_exec_phase;
extern int g_psx_dispatch_depth;
extern u32 g_dirty_safe_resume_pc;
extern u32 g_cosim_dirty_pump_site;
/* 1 while a precise run is in progress. */
extern int g_precise_mode;
/* Set when an interpreted call into native code lost its call contract. */
extern int g_psx_call_bail;
/* Restarts the dispatcher's interrupt polling from a restored point. */
void dirty_ram_irq_ambient_resync_after_restore(void);
/* 1 while the dispatcher or the precise runner interprets. */
int dirty_ram_interp_is_active(void);

/* Hands the dispatch PC table to the interpreter report at the game-start mark. */
void dirty_ram_pc_table_game_load(void);

PSX_EXTERN_C_END

#endif
