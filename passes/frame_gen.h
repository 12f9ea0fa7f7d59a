/* Frame generation, as the GPU's triangle set-up feeds it. Plain C. */
#ifndef PSX_FRAME_GEN_H
#define PSX_FRAME_GEN_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Non-zero while frame generation is on. */
int gl_renderer_frame_generation(void);
/* The frame-generation sources of the next triangle: three hashes, three view-space (x, y, z),
 * three projection-plane distances and the screen positions. */
void gl_renderer_fg_source(s32 hash[3], s32 xyz[9], s32 distance[3], const s32 xs[3],
                           const s32 ys[3]);

PSX_EXTERN_C_END

#endif
