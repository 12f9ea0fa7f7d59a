/* The present dirty map: which 16 x 16 VRAM tiles changed since presentation last showed them,
 * so that an unchanged picture need not be drawn again. CPU uploads and GPU writes mark tiles;
 * whatever must be redrawn regardless marks the whole map (gl_renderer_invalidate_present among
 * them). Plain C. */
#ifndef PSX_GL_PRESENT_DIRTY_H
#define PSX_GL_PRESENT_DIRTY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_PRESENT_DIRTY_ROWS 32 /* one u64 per 16 VRAM lines; bit k = columns 16k..16k+15 */

extern u64 s_present_dirty[GL_PRESENT_DIRTY_ROWS];
extern s32 s_last_present_path;       /* -1 none or forgotten, 0 VRAM, 1 wide, 2 CPU image, 3 blank, 5 stereo */
extern s32 s_force_present_remaining; /* presents that may not be skipped */
extern u64 s_probe_dirty_marks;       /* tile-marking events */

/* Marks the tiles of the inclusive rectangle, clamped to VRAM; 1 when any tile was marked
 * (nothing for an empty rectangle). Does not count an event: the caller does. */
int present_dirty_mark_rect(int x0, int y0, int x1, int y1);
/* Marks every tile. */
void present_dirty_mark_all(void);

PSX_EXTERN_C_END

#endif
