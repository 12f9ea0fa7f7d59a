/* The reference-timing GPU path: the FIFO timing model of the GP0 queue, its cost model, the
 * dispatch sink of the reference-timing service, and the reference drawing with its texture-cache
 * model in the software renderer. Plain C. */
#ifndef PSX_GPU_SOURCE_H
#define PSX_GPU_SOURCE_H

#include "core/psx_types.h"
#include "core/reference_gpu_port.h"

PSX_EXTERN_C_BEGIN

/* ---- FIFO timing model ---- */

typedef struct GpuQueue {
    u32 words[16];        /* queued GP0 words, oldest first */
    s32 source_addrs[16]; /* guest address each word came from; -1 none */
    u32 ot_ranks[16];     /* ordering-table rank when queued; 0xFFFF none */
    u32 count;            /* words queued, 0..16 */
    s32 budget;           /* GPU ticks available; negative is work still owed */
    u64 last_cycle;       /* guest cycle up to which the budget is credited */
} GpuQueue;

extern GpuQueue gpu_queue;
/* Cost of the second triangle of the last charged quad, else 0. */
extern s32 gpu_queue_quad_second;
/* A quad holds the linked-list walk until the budget is back at the floor. */
extern s32 gpu_walk_quad_pending;
extern s32 gpu_walk_quad_floor;

/* Clears the queue and the quad hold; the clock restarts now unless the service is active. */
void gpu_source_queue_reset(void);
/* GP0 entry while the model is on and the service is not: queue the word and run what can run. */
void gpu_queue_enqueue(u32 word);
void gpu_queue_consume(void);
/* May the linked-list DMA hand over its next packet: 1 or 0. */
int gpu_dma_walk_ready(void);
/* GPU ticks of the command in gp0_cmd_buf (sets gpu_queue_quad_second). */
s32 gpu_queue_command_cost(void);

/* What the triangle estimate needs of the GPU's state. */
typedef struct SourceCostState {
    s32 area_left, area_top, area_right, area_bottom;
    s32 offset_x, offset_y;
    s32 mask_bits; /* check * 2 + set */
    s32 skip;      /* interlace skipping on */
    s32 field;     /* rows with (row & 1) == field are skipped */
} SourceCostState;

/* One triangle of the polygon command in gp0_cmd_buf; second 1 = vertices 1-3 of a quad. */
s32 source_gpu_command_polygon_cost(const SourceCostState *state, int second);

/* ---- Dispatch sink ---- */

s32 gpu_source_dispatch(const SourceGpuDispatch *command);
s32 gpu_source_draw_triangle(const u32 *words, int second);
s32 gpu_source_draw_block(const u32 *words);

/* ---- Reference drawing records ---- */

typedef struct SourceTexture {
    u32 uv[3];     /* u bits 0-7, v bits 8-15 */
    u32 window;    /* GP0 E2h layout */
    u16 texpage;   /* page x 0-3, page y 4, semi 5-6, depth 7-8 */
    u16 clut;      /* x/16 bits 0-5, y bits 6-14 */
    u32 raw;
    u32 load_palette;
} SourceTexture;

typedef struct SourceBlock {
    const u32 *words;
    u32 draw_mode;      /* GP0 E1h layout */
    u32 texture_window; /* GP0 E2h layout */
    s32 x, y;           /* first vertex plus the drawing offset */
    s32 interlace;
    s32 area_left, area_top, area_right, area_bottom;
    s32 field;
} SourceBlock;

/* The software renderer's reference drawing: 1 drawn, 0 refused (cost 0). */
int sw_draw_source_triangle(const s32 xs[3], const s32 ys[3], const u32 colours[3], int gouraud,
                            int dither, int interlace, int field, const SourceTexture *texture,
                            u32 *cost);
int sw_draw_source_block(const SourceBlock *block, u32 *cost);

/* Texture-cache maintenance: 0 power-on, 1 GP0 01h, 2 VRAM upload/copy, 3 E1h draw mode,
 * 4 reset under the service, 5 a textured polygon's texpage. */
void sw_source_texture_control(u32 kind, u32 value);
/* The cache's 4,624-byte image for the GPU save-state section. */
u32 sw_source_texture_snapshot_bytes(void);
int sw_source_texture_snapshot_write(u8 *buffer);
int sw_source_texture_snapshot_read(const u8 *buffer, u32 length, int apply);

/* Renderer-interface forwarders: refused unless the software renderer draws at scale 1. */
int gr_draw_source_triangle(const s32 xs[3], const s32 ys[3], const u32 colours[3], int gouraud,
                            int dither, int interlace, int field, const SourceTexture *texture,
                            u32 *cost);
int gr_draw_source_block(const SourceBlock *block, u32 *cost);
void gr_source_texture_control(u32 kind, u32 value);

PSX_EXTERN_C_END

#endif
