/* The flat batch: untextured primitives (flat and gouraud triangles, rectangles, line quads)
 * gathered into one vertex array and drawn with one upload and one draw call when something
 * forces them out, and the count of where batches are flushed from. Plain C. */
#ifndef PSX_GL_FLAT_BATCH_H
#define PSX_GL_FLAT_BATCH_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_FLAT_FLOATS 6           /* x, y, r, g, b, code */
#define GL_FLAT_CAPACITY 10920     /* vertices, side-list lines appended included */
#define GL_FLAT_TRI_LIMIT 8187     /* a triangle is appended while at most this many are pending */
#define GL_FLAT_QUAD_LIMIT 8184    /* a line quad likewise */
#define GL_FLAT_LINE_LIMIT 8188    /* a two-vertex GL line likewise */
#define GL_BATCH_SITE_SLOTS 128    /* per half: textured flushes, then flat flushes */
#define GL_FLAT_SIDE_LINES 1365    /* native lines beside their quads: one per 6 batch vertices */

extern float s_fb[GL_FLAT_CAPACITY * GL_FLAT_FLOATS];
extern s32 s_fb_n;
extern s32 s_fb_mode;  /* GL_TRIANGLES or GL_LINES */
extern s32 s_fb_semi;  /* -1 opaque, else the PS1 blend mode */
extern s32 s_fb_mask;
extern s32 s_fb_gate;
extern s32 s_fb_depth;
extern s32 s_fb_b3d;
/* The side list, kept while the high-resolution window is on: the native end points of each line
 * whose quad is in the batch, and the batch position of that quad's first vertex. */
extern float s_fbl[GL_FLAT_SIDE_LINES * 2 * GL_FLAT_FLOATS];
extern s32 s_fbl_at[GL_FLAT_SIDE_LINES];
extern s32 s_fbl_n;

typedef struct GlBatchSite {
    s32 id; /* 0: a free slot */
    u64 count;
} GlBatchSite;
extern GlBatchSite s_batch_sites[2 * GL_BATCH_SITE_SLOTS];

/* Counts a flush from the call site id in the flat (1) or textured (0) half. */
void batch_site_count(int flat, int id);
/* Leaves the GL state a primitive draw set as the rest of the renderer expects it: no blending,
 * stencil or scissor, nothing bound. */
void end_primitive_draw(void);
/* Draws and empties the flat batch (it holds vertices; the caller counted its site). */
void flush_flat_batch_impl(void);
/* Notes a line (two flat vertices) whose quad is appended next, for the native draw into the 1x
 * surface. */
void flat_side_line(const float *start, const float *end);
/* Flushes the flat batch when it holds vertices, counting the site. */
void flush_flat_batch_at(int site);
#define FLUSH_FLAT_BATCH() flush_flat_batch_at(__LINE__)
/* The line-mode flush: counts its own site. */
void flush_line_batch(void);

/* The bloom marks (stencil bit 1) of the bound untextured vertices just drawn with the geometry
 * program: an opaque draw without 3D vertices clears them, an opaque draw of unknown 3D state
 * (bloom mode -1) clears then marks, any other marks (3D vertices; all of it when the blend adds). */
void bcls_geo_marks(int gl_mode, int count, int semi, int bloom_mode);
/* After those marks: u_bcls and u_badd 0, colour writes on, the blend of the semi mode (off when
 * negative) and the mask stencil state again. */
void bcls_end_geo(int semi, int mask_set, int mask_check);

/* The used slots of one half of the site table in slot order, at most max; the count written. */
int gl_renderer_batch_sites(int flat, s32 *ids, u64 *counts, int max);

PSX_EXTERN_C_END

#endif
