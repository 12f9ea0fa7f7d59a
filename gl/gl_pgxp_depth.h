/* Precise 3D geometry on the OpenGL side: depth testing of opaque 3D triangles with its lazy
 * depth-buffer clears, the per-vertex depth codes that ride in the vertex colour's alpha, seam
 * widening, colour perspective and the triangle log. Plain C. */
#ifndef PSX_GL_PGXP_DEPTH_H
#define PSX_GL_PGXP_DEPTH_H

#include <stdio.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Clear reasons. */
enum {
    GL_DEPTH_CLEAR_SWITCHED = 0,
    GL_DEPTH_CLEAR_DRAW_AREA = 1,
    GL_DEPTH_CLEAR_FILL = 2,
    GL_DEPTH_CLEAR_SZ_JUMP = 3,
    GL_DEPTH_CLEAR_PRESENT = 4,
    GL_DEPTH_CLEAR_REASONS = 5
};

/* Depth modes of a batch: none, tested (colour pass, then a depth-only pass), the clear quad. */
enum { GL_DEPTH_OFF = 0, GL_DEPTH_TESTED = 1, GL_DEPTH_CLEAR = 2 };

extern s32 s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam;
extern float s_pgxp_depth_threshold;
extern s32 s_depth_used;        /* a depth-tested triangle has been drawn (stays 1) */
extern s32 s_depth_need_clear;  /* clear before the next depth-tested triangle */
extern s32 s_depth_need_reason;
extern float s_depth_last_avg;
extern u64 s_depth_tris, s_depth_clears, s_seam_tris;
extern u64 s_depth_clear_reason[GL_DEPTH_CLEAR_REASONS];
/* The widescreen ablation mode, 0..3 (1 skips every wide-surface draw, clears included). */
extern s32 s_ws_ablate;

/* Settings and readers (each takes the render thread first). */
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth(void);
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective(void);
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam(void);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_pgxp_depth_clear_reasons(u64 out[GL_DEPTH_CLEAR_REASONS]);
void gl_renderer_pgxp_render_stats(u64 *depth_tris, u64 *clears, u64 *seam_tris);
/* The bloom-source pass also wants per-vertex depth; render-wanted is worked out again. */
void pgxp_note_bloom_source(int on);

/* The environment settings, each read once: near limit (PSX_PGXP_DEPTH_NEAR, 1024), colour-pass
 * tolerance (PSX_PGXP_DEPTH_TOL, 0.02 in 0..0.5), seam width of mode 1 (PSX_PGXP_SEAM_PX, 1). */
float pgxp_depth_near(void);
float pgxp_depth_tol(void);
float pgxp_seam_px(void);

/* Asks for a clear before the next depth-tested triangle. */
void depth_request_clear(int reason);
/* The depth mode of the coming triangle (its precise and depth data armed) for a semi mode. */
int pgxp_tri_depth_mode(int semi);
/* Before a triangle of depth mode 1: a pending clear or an SZ jump clears the depth buffer. */
void depth_before_tri(void);
/* GL depth state around a batch's colour passes; restore draws the depth pass of mode 1. */
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int count);

/* Seam widening in native pixels at the current output scale and mode (0: none). */
float pgxp_seam_width(void);
/* Moves the three vertices outward by width; lambda[i] receives the barycentric weights of the
 * moved vertex i in the unmoved triangle. 1 when widened, 0 for a degenerate triangle. */
int seam_expand(float xs[3], float ys[3], float width, float lambda[3][3]);
/* The SZ of each moved vertex from the old ones (1 / sum of lambda / z, in 1..65535). */
void seam_sz(const float lambda[3][3], const float z_old[3], float z_new[3]);

/* Depth codes (alpha of the vertex colour). base: untextured mask bit plus 262144 when
 * dither-eligible; z the vertex SZ (0 or less: none); cp colour perspective. */
float pgxp_code_untextured(float z, int mask, int dither, int cp);
float pgxp_code_textured(float z, int cp);
/* The decoded SZ of a code (0: none, -1: the clear vertex), as the vertex programs decode it. */
float pgxp_code_decode(float code, int textured, int *cp);
/* NDC depth of a decoded SZ with bias b (the programs' formula). */
float pgxp_ndc_depth(float z, float bias);

/* The triangle log while PSX_PGXP_TRI_LOG's ".on" file exists: the open log, or null. */
FILE *pgxp_tri_log(void);
void pgxp_log_triangle(int textured, int mode, int semi, int valid, const float *xs, const float *ys,
                       const float *zs);
/* The environment and the log are looked at again (tests). */
void pgxp_reset_environment(void);

PSX_EXTERN_C_END

#endif
