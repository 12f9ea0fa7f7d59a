/* The GL side of stereo eyes and local pairs that the render-pass transaction and the surfaces
 * reach: the staging pair learns an eye pass's rectangle when the pass opens, and its objects are
 * dropped with the context. The public entries are in gl/gpu_gl_renderer.h and
 * passes/present_passes.h. Plain C. */
#ifndef PSX_GL_STEREO_H
#define PSX_GL_STEREO_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* An eye or local-pair pass opened over this VRAM rectangle. */
void stereo_stage_rect(int x, int y, int w, int h);
/* The context is gone: the pairs' and targets' names are dropped without deleting them. */
void stereo_forget_objects(void);
/* The 8:3 box of local-pair presentation centred in a W x H window. */
void stereo_local_pair_box(int win_w, int win_h, s32 *x, s32 *y, s32 *w, s32 *h);

PSX_EXTERN_C_END

#endif
