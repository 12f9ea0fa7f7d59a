/* VRAM coherence between the CPU copy and the GL surfaces. CPU writes land in the CPU copy and
 * reach the surfaces through the upload queue; GL writes land in the hi-res surface, reach the raw
 * surface by packing before anything samples it, and the CPU copy by a read-back before anything
 * on the CPU side reads VRAM. The authority modes say which side is the truth:
 *
 * - GL authority (neither flag): GL alone draws; the CPU copy is stale where s_cpu_dirty says.
 * - CPU-authority dual (netplay): the software renderer draws too and its copy is the truth; the
 *   GL surfaces only serve presentation, nothing is ever read back.
 * - HD-native (texture packs): as dual, but the raw surface is fed the CPU words instead of being
 *   packed from the hi-res surface.
 *
 * While a 24-bit display (a movie) is shown, the CPU copy is the truth in every mode and large
 * uploads into the displayed band are kept from the GL side.
 *
 * Everything here runs on the thread that owns the GL context. Plain C. */
#ifndef PSX_GL_COHERENCE_H
#define PSX_GL_COHERENCE_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* An inclusive native rectangle; valid 0 means empty. */
typedef struct GlRect {
    s32 x0, y0, x1, y1, valid;
} GlRect;

/* A queued upload: inclusive native coordinates and a flag set when appended. */
typedef struct GlUpRect {
    s32 x0, y0, x1, y1, flag;
} GlUpRect;

#define GL_UP_QUEUE_MAX 16

/* The six upload diagnostics. */
enum {
    GL_UP_DIAG_FLUSHES = 0,
    GL_UP_DIAG_RECTS,
    GL_UP_DIAG_PIXELS,
    GL_UP_DIAG_CONV_TICKS,
    GL_UP_DIAG_UPLOAD_TICKS,
    GL_UP_DIAG_BLIT_TICKS,
    GL_UP_DIAG_COUNT
};

extern GlUpRect s_up_rects[GL_UP_QUEUE_MAX];
extern s32 s_up_nrects;
extern GlRect s_pack_dirty;    /* the hi-res surface is newer than the raw surface here */
extern GlRect s_cpu_dirty;     /* GL wrote here and the CPU copy is stale */
extern GlRect s_stencil_stale; /* the mask stencil may not mirror alpha here */
extern GlRect s_d24_skip_fb;   /* the 24-bit band whose CPU writes were kept from the GL side */
extern s32 s_gpu_dirty;        /* the CPU copy is stale (where s_cpu_dirty says; everywhere without it) */
extern s32 s_cpu_auth_dual;
extern s32 s_hd_native_authority;
extern s32 s_hd_authority_pending; /* HD-native waits for the open CPU-to-VRAM transfer to close */
extern s32 s_rth_a0_open;          /* a CPU-to-VRAM transfer is open */
extern s32 s_depth24_skip_up;      /* the 24-bit skip flag */
extern GLuint s_raw_pbo;
extern u16 *s_vram;                /* the CPU copy the backend reads and writes */
extern u16 *s_rth_vram_pub, *s_rth_vram_priv;
extern u64 s_rt_up_diag[GL_UP_DIAG_COUNT];

/* Frame generation's state as VRAM coherence sees it: it is drawing (packing waits), and its
 * history was broken by an authority switch; a render pass is drawing. */
extern s32 s_fg_drawing;
extern s32 s_fg_broken;
extern s32 s_pass_active;
extern s32 s_pass_x, s_pass_y, s_pass_w, s_pass_h; /* the pass's rectangle while it draws */

/* Grows r to the bounding box of itself and the rectangle (an empty r becomes the rectangle). */
void gl_rect_grow(GlRect *r, int x0, int y0, int x1, int y1);

/* At pipeline set-up: rectangles empty, nothing stale, the queue holding the whole of VRAM. */
void coherence_reset_for_pipeline(void);

/* ---- CPU to GL: the upload queue ---- */
/* Queues an inclusive rectangle (x1, y1 clamped to VRAM; nothing when empty). A record that holds
 * it, that it holds, or that it extends along the same span absorbs it; a full queue of 16 is
 * uploaded first (live pipeline) or collapsed into one bounding box (none). */
void up_add(int x0, int y0, int x1, int y1);
/* Queues a transfer's rectangle, wrapping at the right and bottom edges (up to four pieces). */
void up_add_transfer(int x, int y, int w, int h);
/* The GL side of a CPU-to-VRAM transfer the software renderer has stored: queued, except a movie
 * frame into the displayed 24-bit band, which stays in the CPU copy. */
void up_queue_vram_transfer(int x, int y, int w, int h);
/* Uploads the queue into the raw and hi-res surfaces now (live pipeline, queue not empty). */
void flush_cpu_upload(void);
/* CPU words to RGBA8 texels (5-bit channels shifted up by 3, no low-bit fill; alpha 255 with the
 * mask bit), w x h pixels from rows src_stride words apart, packed row after row. */
void up_convert_words(const u16 *src, int src_stride, int w, int h, u32 *dst);

/* ---- GL to CPU: packing and read-back ---- */
/* Brings the raw surface up to date over s_pack_dirty. */
void pack_flush(void);
/* Packs before a draw samples dirty words: page_x -1 (no page) compares only the CLUT; depth 0
 * 4-bit, 1 8-bit, 2 15-bit. */
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
/* Brings the CPU copy up to date from the GL side (nothing on the render thread). */
void ensure_cpu(void);

/* ---- 24-bit displays ---- */
/* Follows the display's colour depth: entering 24-bit reads back and keeps uploads of the band
 * from the GL side; leaving blackens the band on the GL side and invalidates presentation. */
void depth24_upload_policy(void);
/* Grows s_d24_skip_fb by the displayed 24-bit band. */
void depth24_mark_scanout_band(void);

PSX_EXTERN_C_END

#endif
