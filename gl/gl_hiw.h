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
/* Drops the tiles' names without deleting them (the context that owned them is gone). */
void hiw_forget_tiles(void);
/* A hi-res surface of 1024 x 512 times the scale with depth-stencil; stencil 0 and depth 1,
 * colour left as allocated. 1 on success; on failure all three names are 0. */
int hr_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);

/* Draws the queued batches into the window's tiles and empties the queue. */
void hiw_flush_queue(void);
/* Binds the hi-res surface as the target: viewport the whole surface, scissor on; with the flag
 * the scissor is the draw area (cut to a render pass's rectangle) at the hi-res scale. */
void hr_begin(int scissor);

PSX_EXTERN_C_END

#endif
