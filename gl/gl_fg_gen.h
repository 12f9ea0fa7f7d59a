/* The drawing side of a generated frame on the render thread: frame generation's own copies of the
 * hi-res and widescreen surfaces that a generated frame is redrawn into (made on demand, kept until
 * frame generation is turned off or the scale or wide width changes), the colour copy between
 * framebuffers it patches pictures with, and the test that skips a frame whose two-dimensional
 * overlays could not be placed. Render thread only. */
#ifndef PSX_GL_FG_GEN_H
#define PSX_GL_FG_GEN_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"
#include "passes/frame_gen.h"

PSX_EXTERN_C_BEGIN

/* An RGBA8 texture with a depth-stencil renderbuffer and a framebuffer on both; wide_width is 0
 * for the hi-res surface. All names 0: not made. */
typedef struct GlFgSurface {
    GLuint tex, rb, fbo;
    s32 scale, wide_width;
} GlFgSurface;

extern GlFgSurface s_fg_gen_hires, s_fg_gen_wide;

/* fg_surfaces_ensure with its answer: 1 when the hi-res surface (and with wide the widescreen one)
 * matches the renderer's internal scale (and wide width); 0 when one cannot be made. */
int gl_fg_surfaces_ready(int wide);
/* Clears a new surface (colour 0, depth 1, stencil 0) and has the cost model discard its next two
 * samples, since the first frames into a fresh surface are not representative. */
void fg_surface_warm(GLuint fbo);
/* A w x h rectangle of colour from one framebuffer to another, nearest, scissor off; both unbound
 * afterwards. */
void fg_blit2(GLuint src_fb, GLuint dst_fb, int sx, int sy, int dx, int dy, int w, int h);
/* Deletes both generation surfaces (GL context current). */
void gl_fg_drop_surfaces(void);

/* The unplaced-area threshold as a fraction of the largest view, read once from
 * PSX_FG_MAX_UNPLACED (0.02 when unset, empty or not a non-negative number). */
double gl_fg_unplaced_threshold(void);
/* Tests: the threshold is read again at its next use. */
void gl_fg_unplaced_forget(void);
/* 1 when the list's two-dimensional triangles drawn after its scene began cover more than the
 * threshold of the fit's largest view, so a generated frame would show them unmoved over a moved
 * scene. Small overlays (HUD parts) do not count. */
int gl_fg_unplaced_too_large(const FgList *list, const FgCamFit *fit, double threshold);

PSX_EXTERN_C_END

#endif
