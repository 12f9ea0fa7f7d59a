/* Changing the internal scale while the game runs: dynamic resolution (a level between 1 and a
 * ceiling, asked for by the host's frame-load controller) and a live change of the
 * internal-resolution setting. A step reallocates the hi-res surface at the new scale and carries
 * the picture over: every native pixel from a native snapshot, the displayed area and the drawing
 * area resampled from the old scale. Also the step statistics (shared with readers on any thread
 * through a one-byte spin lock), the host cost ledger and the internal-scale report. Steps run on
 * the thread that owns the GL context; the rest is said per function. Plain C. */
#ifndef PSX_GL_DYNRES_H
#define PSX_GL_DYNRES_H

#include "core/psx_types.h"
#include "host/enhancement_services.h"

PSX_EXTERN_C_BEGIN

/* ---- State (the thread that owns the context unless said otherwise) ---- */
extern s32 s_dyn_on;            /* dynamic resolution is wanted */
extern s32 s_dyn_pending;       /* scale to apply at the next present, 0 = none */
extern s32 s_rthm_scale;        /* scale last sent to the render thread (emulation thread) */
extern s32 s_dyn_rth_disp_valid; /* s_dyn_rth_disp holds a recorded step's display */
extern s32 s_dyn_rth_disp[5];   /* display disabled, x, y, width, height */

/* ---- Public entry points (emulation thread) ---- */
/* Before init only records the wish (answers it as 0/1). With a context: on makes the step
 * resources and answers the ceiling (0 on failure, nonzero without making anything when a ceiling
 * exists, the high-resolution window or CPU-authority dual mode is on, 0 below scale 2); off sets
 * the next present's step back to the ceiling and answers it. "set_dynamic_resolution" */
int gl_renderer_set_dynamic_resolution(int on);
/* Queues a level (clamped to 1..ceiling) for the next present; 1 accepted, 0 without dynamic
 * resolution. While the render thread runs the level is recorded for it instead. */
int gl_renderer_request_internal_scale(int level);

/* The internal-scale report, 21 words in this order (zeroed first). */
typedef struct GlScaleInfo {
    s32 requested_scale;
    s32 output_scale;      /* 0 without a live pipeline */
    s32 max_scale;         /* the highest scale this GPU and budget allow */
    s32 max_dim;           /* the GPU's size limit, 0 = none known */
    s32 clamp_reason;      /* GL_CLAMP_ bits */
    s32 alloc_retries;
    s32 budget_mib;
    s32 fbo_w, fbo_h;      /* the hi-res surface (0 without a pipeline) */
    s32 window_w, window_h; /* the window in pixels */
    s32 hr_scale;          /* 0 without a pipeline */
    s32 windowed;          /* the high-resolution window is in use */
    s32 hires_window_x, hires_window_w, hires_fbo_w, hires_fbo_h;
    s32 hires_window_grows, hires_window_tiles, hires_window_mib;
    s32 alloc_scale;       /* the ceiling (0 without a pipeline) */
} GlScaleInfo;
/* Fills the report after taking the render thread ("scale_info"); nonzero when the pipeline is
 * live. Nothing for null. */
int gl_renderer_scale_info(GlScaleInfo *out);

/* ---- Inside the renderer ---- */
/* Builds the snapshot, reseed and rescale programs and the snapshot surface where missing; 1
 * ready, 0 failed. */
int dyn_resources(void);
/* Applies a scale (clamped to 1..ceiling): 1 applied or nothing to do, 0 deferred (a render pass
 * is active; it becomes the pending step) or refused (counted). */
int dyn_apply(int scale);
/* After a present: takes a pending step (cleared first) and applies it when the present ran on
 * the thread owning the context. */
void dyn_after_present(void);
/* The executor's op 36: the recorded scale, display disabled flag, x, y, width and height. */
void dyn_exec_record(const s32 words[6]);
/* A new context: the step resources' names forgotten (they went with the old one), nothing
 * pending, the scale last sent the current one. */
void dyn_forget_objects(void);

/* ---- Statistics and ledger (any thread) ---- */
/* The phase times of one applied step, in milliseconds. */
typedef struct GlDynresStepTimes {
    s32 from, to, rects;
    double total_ms, drain_ms, seed_ms, rects_ms, wide_ms;
} GlDynresStepTimes;
/* Writers: each stores under the spin lock. */
void dyn_stats_note_step(const GlDynresStepTimes *step);
void dyn_stats_count_deferral(void);
void dyn_stats_count_refusal(void);
void dyn_stats_count_hr_realloc(void);
void dyn_stats_count_wide_realloc(void);
/* The whole record as stored (the first three fields as the writer left them: zero). */
void dyn_stats_copy(GlDynresStats *out);
/* Statistics and ledger back to zero (a new context). */
void dyn_stats_reset(void);

/* The ledger's words, in order (running totals while dynamic resolution is on). */
enum {
    GL_LEDGER_IDLE_WAIT = 0,
    GL_LEDGER_PASS_COST,
    GL_LEDGER_INTERP_PRESENT,
    GL_LEDGER_SWAP,
    GL_LEDGER_INTERP_PRESENTS,
    GL_LEDGER_SWAPS
};
void dyn_ledger_add(int word, u64 amount);

PSX_EXTERN_C_END

#endif
