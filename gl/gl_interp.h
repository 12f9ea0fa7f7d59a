/* Temporal blending on the render thread: the state beyond what presentation reads
 * (passes/present_passes.h), the VR gate, the blended present and the timing figures the planner of
 * pass generations reads. Everything belongs to the thread that owns the GL context. Plain C. */
#ifndef PSX_GL_INTERP_H
#define PSX_GL_INTERP_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern s32 s_interp_blend_mode;   /* 1 change-adaptive */
extern s32 s_interp_hold;         /* the hold type: in-between frames from render passes */
extern s32 s_interp_source;       /* 0 every present, 1 guest frame flips */
extern double s_interp_host_hz, s_interp_target_hz, s_interp_source_hz;
extern s32 s_interp_src_w, s_interp_src_h; /* the captured area at output scale */
extern s32 s_interp_prev;         /* the entry of s_interp_tex holding the previous frame */
extern s32 s_interp_force_43, s_interp_linear;
extern double s_interp_frac_lo, s_interp_frac_hi; /* the blend fractions of the next phase */
extern s32 s_interp_vr_gate;      /* the VR layer last reported a running session */
extern u64 s_interp_captures, s_interp_duplicates, s_interp_swaps;

/* Performance ticks waited for presents, spent in blended presents, and the average cost of one. */
extern u64 s_interp_idle_ticks, s_interp_present_ticks;
extern double s_interp_present_cost;

/* Asks the VR layer whether a session runs; a change resets the history. Answers the gate. */
int interp_follow_vr(void);
/* Draws prev and curr blended by alpha (blend mode 1: change-adaptive) into the window and swaps. */
int interp_present_pair(GLuint prev_texture, GLuint curr_texture, int blend_mode, float alpha);

PSX_EXTERN_C_END

#endif
