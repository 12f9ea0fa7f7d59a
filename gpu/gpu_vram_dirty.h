/* Which VRAM rows were written since a consumer last looked. Off at start; while off, every
 * query reports all rows dirty. Plain C. */
#ifndef PSX_GPU_VRAM_DIRTY_H
#define PSX_GPU_VRAM_DIRTY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The switch; writers test it before marking. */
extern s32 g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
/* Marks one row (modulo 512) without testing the switch. */
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int y, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
int gpu_vram_dirty_row_count(void);
/* Eight words, bit (r & 63) of word r >> 6 for row r. */
const u64 *gpu_vram_dirty_mask(void);
/* PSX_NET_VRAM_DIRTY_VERIFY, read once. */
int gpu_vram_dirty_verify_enabled(void);
/* Forgets the cached switch PSX_NET_VRAM_DIRTY_VERIFY, so that the next use reads it again; for
 * tests that run under several settings in one process. */
void gpu_vram_dirty_reset_switches(void);

PSX_EXTERN_C_END

#endif
