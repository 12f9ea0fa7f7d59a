/* The GPU's records of its own activity for the debug server: command counters, the histories
 * of CPU-to-VRAM uploads and VRAM-to-CPU reads, the shaded-quad capture, the draw area, single
 * VRAM pixels and the (empty) GP0 word ring. Plain C. */
#ifndef PSX_GPU_DEBUG_H
#define PSX_GPU_DEBUG_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct GpuShadedQuadCapture {
    s32 x[4];
    s32 y[4];
    u32 color[4]; /* 24-bit 0xBBGGRR as in the command */
} GpuShadedQuadCapture;

typedef struct GpuDrawAreaInfo {
    s32 left, top, right, bottom, offset_x, offset_y;
} GpuDrawAreaInfo;

u32 gpu_get_opcode_count(u32 opcode);
/* The Y drawing offsets of the last frame that set any: smallest, largest and how many were set
 * (each pointer may be null). */
void gpu_get_draw_offset_stats(s32 *min_y, s32 *max_y, u32 *count);
u64 gpu_get_gp0_count(void);
void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy);

int gpu_get_a0_count(void);
int gpu_get_a0_history(int i, int *x, int *y, int *w, int *h, int *fw0, int *fw1, int *words);
int gpu_get_a0_extra(int i, int *func, int *sp, int *ra, int *s1, u32 stk[10]);
int gpu_get_a0_src(int i, int *s2, int *a0, int *a1, int *frame);

u64 gpu_get_c0_total(void);
u64 gpu_get_c0_count(void);
/* Entry i in age order, 0 the oldest. */
int gpu_get_c0_history(int i, int *x, int *y, int *w, int *h, int *func, int *sp, int *s1,
                       int *fw0, int *fw1, int *reads);
u32 gpu_get_c0_frame(int i);

void gpu_arm_shaded_quad_capture(void);
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture **out);

void gpu_get_draw_area(GpuDrawAreaInfo *out);
/* The pixel as the active renderer has it; 0 outside VRAM. */
u32 gpu_vram_peek(u32 x, u32 y);
u16 *gpu_get_vram_ptr(void);
u32 gpu_get_vram_bytes(void);
int gpu_gp0_command_word_count(u32 opcode);

/* The GP0 word ring: no ring is kept in this build; the queries answer empty. */
void gpu_gp0_ring_set_frozen(int frozen);
u64 gpu_gp0_ring_total(void);
u32 gpu_gp0_ring_capacity(void);
u32 gpu_gp0_ring_max_words(void);
int gpu_gp0_ring_dump_frame(u32 frame, void *records, int capacity);
void gpu_gp0_ring_frame_span(u32 *oldest, u32 *newest);

/* Ordering-table hints of guest code (addresses in 0x800F0000-0x800F7FFF, word aligned). */
void psx_kw_note_wood_batch_ot(u32 addr);
void psx_kw_note_wood_batch_ot_tagged(u32 addr, u32 tag);
u32 psx_kw_wood_batch_ot(void);
void psx_kw_note_sibling_ot_hint(u32 addr);
u32 psx_kw_sibling_ot_hint(void);
/* Forgets every hint. The running game never does (a hint holds until the next one); tests do,
 * since they run many cases in one process. */
void psx_kw_ot_hints_reset(void);

PSX_EXTERN_C_END

#endif
