/* The GL side of a render pass: whether the renderer can take part, the backup of everything a pass
 * may change, the journal of writes outside the pass rectangle, and the restore that puts VRAM, the
 * hi-res picture and the present bookkeeping back as they were. Everything runs on the thread that
 * owns the GL context. Plain C. */
#ifndef PSX_GL_PASS_TXN_H
#define PSX_GL_PASS_TXN_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"
#include "gl/gl_pass_gen.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/render_pass.h"

PSX_EXTERN_C_BEGIN

/* Pass kinds of transaction_begin. */
enum { GL_PASS_KIND_PASS = 0, GL_PASS_KIND_STEREO = 1, GL_PASS_KIND_LOCAL_VIEW = 2, GL_PASS_KIND_LOCAL_PAIR = 3 };

/* A colour target the passes keep and reuse by size: a failed creation leaves it 0 x 0. */
typedef struct GlPassTarget {
    GLuint tex, rb, fbo;
    u32 w, h;
} GlPassTarget;

/* The GL copies of one journaled outside write, index-parallel to s_pass_journal. */
typedef struct GlPassJournalEntry {
    u32 hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
    u32 hr_w, hr_h, raw_w, raw_h;
} GlPassJournalEntry;

extern s32 s_pass_local;   /* the open pass keeps its drawing on commit (local views, dual local pairs) */
extern s32 s_pass_leaks;   /* outside writes refused since start-up */
extern s64 s_pj_total;     /* outside writes journaled since start-up */
extern s64 s_pb_reused;    /* begins that reused the previous backup */
extern s64 s_local_commits;
extern s32 s_pass_force_refuse; /* -1 until first read */
extern s32 s_pass_verify;       /* -1 until first read */
extern s32 s_pv_ok;             /* the last verification: 1 exact */
/* The guest-side journal of the open pass; the GL side owns its single instance. */
extern RenderPassVramJournal s_pass_journal;
extern GlPassJournalEntry s_pass_journal_gl[RENDER_PASS_JOURNAL_SLOTS];
/* The three backup targets (hi-res with stencil, raw 16-bit, wide with stencil). */
extern GlPassTarget s_pb_hr, s_pb_raw, s_pb_wide;

/* Availability of a kind without taking the render thread: 0 ready, else a status code. */
int pass_kind_unavailable(int kind);
/* Opens a pass of the kind over the VRAM rectangle: 1 open, 0 refused (reason in the diagnostics). */
int transaction_begin(int x, int y, int w, int h, int open_generation, int plan_period, int reuse_backup, int kind);
/* Closes the open pass, putting everything back; keep leaves the drawn colours in the hi-res
 * picture (a committed local view). Nothing when no pass is open. */
void transaction_restore_ex(int keep);

/* Makes (or reuses, when the size matches) a target: RGBA8, or R16UI when raw; with a depth-stencil
 * renderbuffer when depth. 1 when complete; the diagnostics (may be null) note statuses and errors. */
int pass_make_color_fbo(GlPassTarget *target, int w, int h, int raw, int depth, GlPassBeginDiag *diag);
/* Copies a rectangle 1:1 (nearest, scissor off) between framebuffers; mask is GL's blit mask. */
void pass_blit(GLuint src_fbo, int sx, int sy, int w, int h, GLuint dst_fbo, int dx, int dy, GLbitfield mask);

/* The context is gone: the targets' names are dropped without deleting them, the backup forgotten. */
void pass_txn_forget_objects(void);

/* Before a capture of a wide surface in the fast widescreen mode (no local-viewport split, no full
 * composite, no wide view): its centre band is taken again from the hi-res picture. */
void pass_wide_refresh_centre(const GlPassCapture *capture);

/* The CPU VRAM hash of the verification. */
u64 pass_vram_hash(const u16 *vram);

PSX_EXTERN_C_END

#endif
