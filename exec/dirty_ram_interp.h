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

/* Restarts the dispatcher's interrupt polling from a restored point. */
void dirty_ram_irq_ambient_resync_after_restore(void);
/* 1 while the dispatcher or the precise runner interprets. */
int dirty_ram_interp_is_active(void);

PSX_EXTERN_C_END

#endif
