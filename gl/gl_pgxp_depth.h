/* The depth buffer of precise geometry as the VRAM operations see it: whether depth-tested
 * triangles have been drawn, and the pending request to clear it before the next one. Plain C. */
#ifndef PSX_GL_PGXP_DEPTH_H
#define PSX_GL_PGXP_DEPTH_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Clear reasons. */
enum {
    GL_DEPTH_CLEAR_SWITCHED = 0,
    GL_DEPTH_CLEAR_DRAW_AREA = 1,
    GL_DEPTH_CLEAR_FILL = 2,
    GL_DEPTH_CLEAR_SZ_JUMP = 3,
    GL_DEPTH_CLEAR_PRESENT = 4
};

extern s32 s_depth_used;        /* a depth-tested triangle has been drawn (stays 1) */
extern s32 s_depth_need_clear;  /* clear before the next depth-tested triangle */
extern s32 s_depth_need_reason;
/* The widescreen ablation mode, 0..3 (1 skips every wide-surface draw, clears included). */
extern s32 s_ws_ablate;

/* Asks for a clear before the next depth-tested triangle. */
void depth_request_clear(int reason);

PSX_EXTERN_C_END

#endif
