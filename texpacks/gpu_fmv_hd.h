/* High-resolution frames that replace the game's 24-bit movie pictures. The presented picture is
 * recognised by a coarse brightness signature against the prepared movies listed in the FMV HD
 * folder; the matching high-resolution images are decoded in the background and the best ready one
 * is handed back. Plain C. */
#ifndef PSX_GPU_FMV_HD_H
#define PSX_GPU_FMV_HD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Where the presented picture sits in the movie being played, as the host sees it. */
typedef struct FmvTimeline {
    u64 guest_cycle;       /* the CPU cycle count */
    u64 frame_count;       /* the VBlank counter */
    u64 epoch;             /* changed by every state load, rewind or rollback */
    u64 stream_generation; /* the CD-ROM drive's stream generation */
    s32 stream_lba;        /* the sector at which the current CD stream started */
    s32 delivered_lba;     /* the last sector delivered */
    u32 decode_serial;     /* the MDEC's count of decoded frames */
} FmvTimeline;

/* A replacement frame: RGBA8 rows, top first, owned by the module and valid until the next lookup.
 * The serial changes with every new frame. */
typedef struct FmvHdFrame {
    const u8 *pixels;
    s32 width;
    s32 height;
    u64 serial;
} FmvHdFrame;

/* pixels: width x height words (row stride = width), red in bits 16-23, green 8-15, blue 0-7;
 * content_width: the picture's width inside each row (0 or out of 1..width: all of it). 1 with out
 * filled when a high-resolution frame replaces the picture, else 0. */
int gpu_fmv_hd_lookup(const u32 *pixels, int width, int height, int content_width, FmvHdFrame *out,
                      FmvTimeline timeline);
/* Forgets the current and shown movie and frame: the next lookup searches every movie. */
void gpu_fmv_hd_reset_tracking(void);
/* Joins the decoders and frees every frame, index and the shown copy; the next lookup reads the
 * folders again. */
void gpu_fmv_hd_shutdown(void);
/* Frames handed out, lookups and misses; null pointers are skipped. */
void gpu_fmv_hd_stats(u64 *hd_frames, u64 *queries, u64 *misses);
/* The module's diagnostics as JSON members without braces. */
void gpu_fmv_hd_debug_json(char *buf, int size);

/* The program's folder with a trailing separator (SDL's base path), as a string the module frees
 * with free(); null when unknown. The host installs it; without one the module asks the kernel for
 * the running program's folder. */
typedef char *(*GpuFmvHdBasePathFn)(void);
void gpu_fmv_hd_set_base_path_hook(GpuFmvHdBasePathFn hook);

PSX_EXTERN_C_END

#endif
