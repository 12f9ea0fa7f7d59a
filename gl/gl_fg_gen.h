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
/* Deletes both generation surfaces and the generated frames' timer queries, whose results are
 * then never harvested (GL context current). */
void gl_fg_drop_surfaces(void);

/* The replay of a source list's command log into the generation surfaces (the renderer already
 * redirected to them): every triangle at its in-between position, the state records applied, fills
 * and rectangles only where the starting picture does not already hold them. */
typedef struct GlFgReplay {
    const FgList *list;   /* the source list */
    const float *px, *py; /* placed positions, 3 per triangle relative to the list; null: recorded */
    s32 x, y0, w, rows;   /* the source rectangle: x, first visible row, width, visible rows */
    GLuint wide_fbo;      /* the generation wide surface in use, 0 none */
    u32 drawn, left_out;  /* triangles drawn, and left out for a position that is not a number */
    /* Objects-only replay after a reprojection: only flagged HUD triangles (at px, py) and small
     * independently moving objects (interpolated at f from the other list's time) are drawn. */
    s32 objects_only;
    const u8 *hud; /* one flag per source triangle */
    u32 hud_count;
    float f;
} GlFgReplay;
void gl_fg_replay(GlFgReplay *replay);
/* Command c of a list's log: its op, payload and payload bytes; 0 when the log is cut short. */
int gl_fg_log_record(const FgList *list, u32 c, u16 *op, const u8 **payload, u32 *bytes);
/* The recorded triangle of command c (its index in the list's triangles in *index), or null. */
const FgPrim *gl_fg_recorded_triangle(const FgList *list, u32 c, u32 *index);

/* The strips along each fitted view's borders that moved inward (margins: left, top, right,
 * bottom per view, native pixels) copied from the real surface into the generation surface, so
 * no border keeps a stale picture. real_fbo and gen_fbo are the hi-res surfaces, or the
 * widescreen ones for a wide source. */
typedef struct GlFgMarginFill {
    const FgList *list;
    const FgCamFit *fit;
    const float *margins;
    s32 y0, rows; /* the visible rows */
    s32 wide;
    GLuint real_fbo, gen_fbo;
    s32 scale;
} GlFgMarginFill;
/* The strips copied. */
int gl_fg_fill_margins(const GlFgMarginFill *fill);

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
