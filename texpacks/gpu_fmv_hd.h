/* The high-definition movie frames that replace 24-bit movie pictures, as presentation asks for
 * them. Plain C. */
#ifndef PSX_GPU_FMV_HD_H
#define PSX_GPU_FMV_HD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A replacement frame: RGBA8 pixels, rows top first, valid until the next lookup; the serial
 * changes with every new frame. */
typedef struct GpuFmvHdFrame {
    const u8 *rgba;
    s32 width, height;
    u64 serial;
} GpuFmvHdFrame;

/* Nonzero when a frame replaces this 24-bit picture (out then holds it). The seven values after out
 * place the picture in the movie being played: guest cycles, frame count, movie timeline epoch,
 * CD stream generation, stream start sector, delivered sector, MDEC decode count. */
int gpu_fmv_hd_lookup(const u32 *pixels, int width, int height, int crop_w, GpuFmvHdFrame *out, u64 cycles,
                      u64 frame, u32 epoch, u32 generation, u32 start_lba, u32 delivered_lba, u64 decodes);
/* The matcher forgets the movie and frame it matched last. */
void gpu_fmv_hd_reset_tracking(void);
/* The service's diagnostics as a JSON fragment. */
void gpu_fmv_hd_debug_json(char *buf, int size);

PSX_EXTERN_C_END

#endif
