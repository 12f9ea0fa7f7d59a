/* The high-resolution window: the displayed area drawn at the output scale in tiles while VRAM
 * stays at 1x. Plain C. */
#ifndef PSX_GL_HIW_H
#define PSX_GL_HIW_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_HIW_TILES 4

/* One tile: VRAM columns x0 .. x1 (half-open) over all 512 rows at the output scale. */
typedef struct GlHiwTile {
    s32 x0, x1;
    u32 texture, framebuffer, renderbuffer;
} GlHiwTile;

extern GlHiwTile s_hiw_t[GL_HIW_TILES]; /* in creation order */
extern s32 s_hiw_n;
extern u64 s_hiw_grows;
extern s32 s_hiw_refused_logged;        /* one refusal line per process */

/* The tile covering VRAM columns x0 .. x1, made or merged when needed (64-column aligned); null
 * when none fits, and that display presents at 1x. */
GlHiwTile *hiw_ensure(int x0, int x1);
/* A new tile over x0 .. x1 replacing the tiles whose bits are set in merge_mask, filled from the
 * 1x surface and the old tiles' high-scale content; null when refused. */
GlHiwTile *hiw_alloc_tile(int x0, int x1, unsigned merge_mask);
/* Clears a VRAM rectangle on every tile it touches to colour (r, g, b, 0) and stencil 0. */
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
/* Bytes a tile over x0 .. x1 holds at the output scale (colour and depth-stencil). */
u64 hiw_tile_bytes(int x0, int x1);
/* The size of a capture of the windowed picture: (w, h) unless the window, fitted to 4:3 (flag
 * set) or the display aspect, has fewer pixels. */
void hiw_capture_size(int w, int h, int force_43, int *out_w, int *out_h);
/* The fitting rule of hiw_capture_size for a window of win_w x win_h pixels and an aspect num:den. */
void hiw_fit_capture_size(int win_w, int win_h, int num, int den, int *w, int *h);
/* Drops the tiles' names without deleting them (the context that owned them is gone) and empties
 * the queue, zeroing its counts. */
void hiw_forget_tiles(void);
/* A hi-res surface of 1024 x 512 times the scale with depth-stencil; stencil 0 and depth 1,
 * colour left as allocated. 1 on success; on failure all three names are 0. */
int hr_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);

/* ---- The wide queue: batches drawn again later into the window's tiles and the wide surfaces ---- */
#define GL_HQ_TEXTURED 1
#define GL_HQ_UNTEXTURED 2
#define GL_HQ_FIRST_ENTRIES 256
#define GL_HQ_FIRST_UNITS 65536 /* 4-byte units of the vertex store */

typedef struct GlHqEntry {
    u8 kind;       /* GL_HQ_TEXTURED or GL_HQ_UNTEXTURED */
    s8 semi;       /* textured: the batch class; untextured: the blend mode; negative: opaque */
    u8 mask_set, mask_check;
    u32 vram_tex, palette_tex, hd_tex;
    s32 area[4];   /* draw area x1, y1, x2, y2 (inclusive) when queued */
    u64 vertex_first; /* first unit in the vertex store */
    u32 vertex_count;
    u32 target;    /* wide framebuffer of the wide pass; 0: the tiles only */
    s32 xoff;
    float factor, centre; /* backdrop stretch */
    s32 scissor[4];       /* wide pass: x, y, width, height in native pixels */
    u8 depth;
} GlHqEntry;

extern GlHqEntry *s_hq;
extern s32 s_hq_n, s_hq_cap;
extern u32 *s_hq_v;
extern u64 s_hq_vn, s_hq_vcap;
extern u64 s_hq_cmds, s_hq_flushes;
extern u64 s_hq_allocs;    /* growths of the entry array or the vertex store */
extern s32 s_hq_depth_cur; /* depth mode the next queued entry records */
extern s32 s_hiw_last_x0, s_hiw_last_x1; /* the range last displayed through the window */

/* Queues count vertices of units_per_vertex 4-byte units with the current mask check, draw area
 * and depth mode; null (nothing queued) when the queue cannot grow. */
GlHqEntry *hiw_enqueue(int kind, const void *vertices, int count, int units_per_vertex);
/* Queues untextured triangles for the wide pass (when wanted and possible) and the tiles, or for
 * the tiles alone when their draw area touches one; drains when queueing fails. */
void hiw_enqueue_geo(const float *vertices, int count, int semi, int mask_set, int wide_wanted, int gate);
/* Fills an entry's wide-pass fields from the current wide target and the backdrop gate. */
void hiw_wide_set(GlHqEntry *e, int gate);
/* 1 when the draw area is not empty and its columns touch a tile. */
int hiw_area_touches_tiles(void);
/* Draws the queued batches into the window's tiles, then runs the wide pass, emptying the queue. */
void hiw_flush_queue(void);
/* The wide pass of the queued entries that have a target; empties the queue. */
void hiw_flush_tail(void);
/* Frees the queue and zeroes its counts (the context is going). */
void hiw_queue_release(void);
/* Binds a tile for a copy: blit program on the source texture (unit 0) divided by src_div and
 * offset by (src_x, src_y) texels, the mask-set flag, the tile's window uniforms; the caller sets
 * the scissor and draws. */
void hiw_blit_begin(const GlHiwTile *t, GLuint src_tex, int src_div, int src_x, int src_y, int mask_set);
/* Uploaded rectangles (inclusive, from the upload texture) blitted into every tile they touch. */
struct GlUpRect;
void hiw_upload_rects(const struct GlUpRect *rects, int count);
/* A VRAM copy repeated on the tiles its destination touches: from the source's tile at the output
 * scale when one holds it, else from the 1x copy the scratch holds (origin: the source corner). */
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
/* The tile that holds the whole of columns x0 .. x1, or null. */
GlHiwTile *hiw_tile_containing(int x0, int x1);
/* Binds the hi-res surface as the target: viewport the whole surface, scissor on; with the flag
 * the scissor is the draw area (cut to a render pass's rectangle) at the hi-res scale. */
void hr_begin(int scissor);

PSX_EXTERN_C_END

#endif
