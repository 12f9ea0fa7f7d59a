/* The GPU device: GP0/GP1 ports, GPUREAD/GPUSTAT and the VBlank work. Plain C. */
#ifndef PSX_GPU_H
#define PSX_GPU_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

u32 gpu_read_gpuread(void);
u32 gpu_read_gpustat(void);
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);
/* The guest address the next GP0 word came from (texture tags, debug histories). */
void gpu_set_gp0_source(u32 address);
/* The GPU's work at a VBlank edge; raises interrupt line 0 and runs the host frame. */
void gpu_vblank_tick(void);

/* Device step of the GPU FIFO timing model. */
void gpu_queue_service(void);
/* Cycles until the FIFO model next needs service (0xFFFFFFFF when nothing is due). */
u32 gpu_queue_cycles_to_event(void);
/* Nonzero while the GPU's source FIFO holds fewer than 16 words (always with that model off). */
int gpu_queue_has_space(void);

/* The displayed picture, as every presenter reads it. */
typedef struct GpuDisplayInfo {
    s32 display_x;       /* VRAM x of the picture */
    s32 display_y;       /* VRAM y of the picture */
    s32 width;           /* 4..640 */
    s32 height;          /* lines, doubled in 480-line mode */
    s32 screen_height;   /* the whole output frame; equals height for 15-bit pictures */
    s32 screen_origin_y; /* first output line of the picture (24-bit only) */
    s32 skip_y;          /* picture lines above the first visible scan line (24-bit only) */
    s32 screen_offset_y; /* vertical centre of the range minus the standard centre */
    s32 depth24;
    s32 disabled;
} GpuDisplayInfo;

/* The input-route observer's view of the video state. */
typedef struct GpuObserverVideoState {
    u32 mode_bits; /* 0-1 hres1, 2 vres, 3 video_mode, 4 display_depth, 5 interlace, 6 hres2 */
    u32 v_display_y1;
    u32 v_display_y2;
    u32 interlace_field;
    u32 lcf;
} GpuObserverVideoState;

/* Power-on (once, before the guest runs) and the GPU reset (GP1 00h passes 0). */
void gpu_init(void);
void gpu_reset_state(int clear_vram);

/* Linked-list DMA: each node header; an empty node advances the ordering-table rank. */
void gpu_set_gp0_linked_list_node(u32 node_address, u32 word_count);
/* Words of a GP0 command including the command word; negative for polylines, 0 unknown. */
int gp0_command_word_count(u8 opcode);
/* Words the open CPU-to-VRAM transfer still expects. */
u32 gpu_dma_vram_upload_words(void);
/* Readiness for the next linked-list word under the reference DMA model: <0 outside the
 * profile, 0 stall, >0 go on. */
int gpu_dma_source_ll_ready(void);
/* The VRAM image, 1024 x 512 pixels, row-major. */
u16 *gpu_get_vram(void);

/* Vertex word: x bits 0-10, y bits 16-26, each sign-extended from 11 bits. */
void parse_vertex(u32 word, s32 *x, s32 *y);
/* The size test of the triangle of vertices i, 1, j (decoded, before the draw offset): 1 when its
 * x spread exceeds 1023 or its y spread 511. */
int gpu_triangle_rejected(const s32 xs[4], const s32 ys[4], int i, int j);
/* Texture-correction counters: calls, applied, switched off, no source address, lookup failed. */
void gpu_texture_correction_stats(u64 out[5]);
/* Switches of the widescreen configuration: perspective-correct texturing from precise depths, and
 * native-wide projection correction (which also clears its count of replaced vertices). */
void gpu_set_texture_correction(int on);
void gpu_set_native_wide_projection_correction(int on);
u64 gpu_native_wide_projection_vertices(void);
int gpu_texture_correction_enabled(void);
/* The native-wide projection correction switch, and its count of replaced vertices (count may be
 * null). */
int gpu_ws_native_wide_projection_correction(u64 *count);

/* Display state views. */
void gpu_get_display_info(GpuDisplayInfo *info);
void gpu_get_crtc_debug(u32 *x1, u32 *x2, s32 *y1, u32 *y2, s32 *hres1, s32 *hres2);
int gpu_video_standard_is_pal(void);
int gpu_display_is_interlaced(void);
/* Parity of the VRAM rows that drawing skips in the current interlaced frame, or -1. */
int gpu_raster_skipped_row(void);
void gpu_observer_video_state(GpuObserverVideoState *out);
void gpu_set_power_on_video_mode(int pal);
/* Display colour table kind: 0 raw, 1 crt, 2 composite, 3 trinitron (above 3 counts as 0). */
void gpu_set_screen_kind(u32 kind);

/* VBlanks that the GPUSTAT polling fallback produced. */
extern u64 g_pollhack_vblank_count;
/* Forgets the cached switch PSX_POLLHACK_VBLANK, so that the next poll reads it again; for tests
 * that run under several settings in one process. */
void gpu_reset_switches(void);

/* The host frame, run once per guest frame; null removes it. */
void gpu_set_vblank_callback(void (*callback)(void));
/* During netplay the VBlank only owes a present; the interrupt checks flush it at a safe point. */
void gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
/* After a state load that may have cut a flush short. */
void gpu_vblank_release_present_flush_guard(void);

PSX_EXTERN_C_END

#endif
