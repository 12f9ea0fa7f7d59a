/* Render-pass isolation of guest stores and device reads. Plain C. */
#ifndef PSX_RENDER_PASS_H
#define PSX_RENDER_PASS_H

#include <stdbool.h>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "geometry/gte.h"
#include "geometry/gte_projection.h"
#include "gl/gpu_gl_renderer.h"

PSX_EXTERN_C_BEGIN

/* RenderPassStoreDesc, where a guest store goes while a pass runs, is the bus's
 * (core/core_hooks.h). */

/* The GTE's projection hook g_psx_projection_command is the machine's (geometry/gte.h). */

int render_pass_mmio_read_allowed(u32 physical, u32 width);
/* 0 when no pass runs or the pass allows a VRAM write ("poke", "upload", "fill" or "copy" over
 * the rectangle; it then journals the area); nonzero when the pass refuses it (and says so). */
int pass_refuse_write(const char *operation, int x, int y, int w, int h);
/* Nonzero while a local-view render scope is open. */
int psx_mod_local_view_scope(void);
/* -1 when stored, else the drop reason 0-5 (SPU, CD-ROM, root counters, DMA, GPU, other). RAM and
 * scratchpad stores stop at the end of their area; a null scratchpad means there is none. */
int render_pass_store_to(const RenderPassStoreDesc *desc, u32 address, u32 value, u32 width);
/* The device rule alone: -1 when a device store at physical address passes, else its drop reason. */
int render_pass_mmio_class(u32 address, u32 value, u32 width);

/* ---- VRAM outside the pass rectangle ---- */
#define RENDER_PASS_JOURNAL_SLOTS 64
/* The areas a pass let it write, with their old pixels; the caller owns it (zeroed = empty). */
typedef struct RenderPassVramJournal {
    s32 count;
    s32 x[RENDER_PASS_JOURNAL_SLOTS], y[RENDER_PASS_JOURNAL_SLOTS];
    s32 w[RENDER_PASS_JOURNAL_SLOTS], h[RENDER_PASS_JOURNAL_SLOTS];
    u16 *copies[RENDER_PASS_JOURNAL_SLOTS];
    u64 capacities[RENDER_PASS_JOURNAL_SLOTS]; /* pixels */
} RenderPassVramJournal;

/* What to do with a write to (*x, *y, *w, *h), clipped to VRAM in place: 0 allow (inside the pass
 * rectangle, nothing left after clipping, or already backed up), 1 journal it then allow, 2 refuse.
 * The last free slot widens the write to all of VRAM. */
int render_pass_vram_policy(const RenderPassVramJournal *journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int allow_journal, int *x, int *y, int *w, int *h);
/* Backs up the area of vram (stride in pixels): its slot, or -1 (empty area, journal full, no memory). */
int render_pass_journal_add(RenderPassVramJournal *journal, u16 *vram, int stride, int x, int y, int w, int h);
/* Puts every backed-up area back, newest first, and empties the journal. */
void render_pass_journal_rollback(RenderPassVramJournal *journal, u16 *vram, int stride);
void render_pass_journal_free(RenderPassVramJournal *journal);

/* ---- The transaction around one guest draw call ---- */
/* Pass kinds: an in-between frame, a local view, stereo eyes 0 and 1, local-pair views 0 and 1. */
enum {
    RENDER_PASS_KIND_PASS = -1,
    RENDER_PASS_KIND_LOCAL_VIEW = -2,
    RENDER_PASS_KIND_EYE0 = 0,
    RENDER_PASS_KIND_EYE1 = 1,
    RENDER_PASS_KIND_PAIR0 = 2,
    RENDER_PASS_KIND_PAIR1 = 3,
};
typedef struct RenderPassRequest {
    u32 struct_size; /* above 15 */
    u32 alpha_q16;   /* a pass's phase in the plan interval, 1 ... 65,535; 0 for the other kinds */
    u16 x, y, w, h;  /* the pass rectangle in VRAM pixels */
} RenderPassRequest;
/* Draws the view; nonzero keeps the picture. */
typedef int (*RenderPassGuestFn)(CPUState *cpu, void *user, u32 alpha_q16);

/* The running, then the last failed, attempt. */
typedef struct RenderPassAttempt {
    const char *reason; /* null while it has not failed */
    u64 attempt;
    u64 plan;
    u64 guest_cycle;
    u32 status;
    u32 alpha_q16;
    u32 struct_size;
    u16 x, y, w, h;
    GlPassBeginDiag gl;
} RenderPassAttempt;

#define RENDER_PASS_DETAIL_BYTES 192
typedef struct RenderPassStats {
    u64 plans, planned, wanted, refused;
    u64 pass_attempts;
    u64 argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassAttempt last_failure;
    u64 passes;
    u64 local_views, local_attempts;
    u64 aborted;
    u64 discarded;
    u64 watchdog;
    u64 vram_leaks;
    u64 device_reads;
    u32 last_device_read, last_device_read_width;
    u64 nesting_repairs;
    char last_abort_detail[RENDER_PASS_DETAIL_BYTES];
    u64 verify_checks, verify_mismatch;
    u64 spans, span_failures;
    u64 dropped[6]; /* spu, cd, timer, dma, gpu, other */
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    u64 guest_cycles_last;
    s32 disabled;
    s32 watchdog_fired;
} RenderPassStats;

typedef struct RenderStereoStats {
    u64 attempts, pairs, refused, failed, shed;
    u64 last_pair_id, last_guest_cycle;
    u64 eye_cycles[2];
    u64 eye_hashes[2];
    s32 eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    s32 last_eye;
    const char *last_failure;
    u64 last_failed_attempt, retained_pair_id;
    s32 last_failed_eye;
    const char *last_failed_reason;
    u64 shed_streak, shed_streak_max;
    u32 shed_streak_ms;
    u64 stale_frames, budget_resets;
    double budget_ms;
    u32 budget_source;
    u64 last_pair_age_ms;
    u32 shedding;
    u64 checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
} RenderStereoStats;

/* Runs fn once as a pass of kind: checkpoint, frozen guest time under a watchdog, device reads
 * trapped and device stores filtered, then every byte of guest state put back. 1 when the pass ran
 * and its picture was kept. */
int render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user, int kind);
/* Copies of the statistics (null gives null); the render-pass copy carries the bus's dropped
 * device stores. */
RenderPassStats *render_pass_get_stats(RenderPassStats *out);
RenderStereoStats *render_stereo_get_stats(RenderStereoStats *out);
/* PSX_RENDER_PASS_VERIFY, read once: every restore is proven by a state hash. */
int render_pass_verification_enabled(void);
/* Whether passes may run during a netplay session. */
int render_pass_netplay_enabled(void);
/* A game session starts: statistics, faults and flags start again (the host shell calls it). */
void render_pass_reset_session(void);

/* ---- The mod interface (emulation thread; 1 on success, 0 otherwise) ---- */
/* An in-between frame at the request's phase. */
int psx_mod_render_pass(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user);
/* A split-screen player's own view during netplay; the request's second field is ignored. */
int psx_mod_render_local_view(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user);
/* A pair of views, fn called with the eye (0, then 1); the request's second field is the pair period
 * in guest frames (1 ... 8). The stereo pair may be shed when it costs more than its budget. */
int psx_mod_render_stereo(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user);
int psx_mod_render_local_pair(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user);
/* Two views read back into out as tightly packed RGBA8 images of w x h, left then right (out_bytes
 * at least w x h x 8). */
int psx_mod_render_capture_rgba_pair(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn,
                                     void *left_user, void *right_user, void *out, u64 out_bytes);
/* From inside a guest draw function, only while a pass runs: the camera of the view, extra guest
 * code from start until it returns to stop, and the mod's own stages of the frame trace (0 ... 28). */
int psx_mod_render_view(const GteRenderPose *pose);
int psx_mod_render_view_offset(int x, int y, int z);
int psx_mod_run_guest_span(CPUState *cpu, u32 start, u32 stop);
void psx_mod_frame_trace_stage_begin(u32 stage);
void psx_mod_frame_trace_stage_end(u32 stage);
/* Notes the text on the open frame-trace record; 1 when one is open. */
int psx_mod_frame_trace_note(const char *text);
/* Setters. The statuses are psx_mod_render_pass_status and its neighbours (mods/mod_api.h). */
int psx_mod_set_render_pass_netplay(int on);
int psx_mod_set_render_pass_flip(u32 flag);
int psx_mod_set_stereo_presentation(u32 mode);
int psx_mod_set_local_pair_presentation(u32 mode);
/* A pair budget in milliseconds (0 < ms < 1000, else none). */
void psx_mod_stereo_set_budget_ms(double ms);
void psx_mod_stereo_reset_budget(void);

/* ---- Planning the passes of the "hold" blend and their cost (plain arithmetic) ---- */
/* Phases are 16.16 fractions of the window (1 ... 65,535). All times share one unit (ticks). */
typedef struct RenderPassPlanInput {
    double first;        /* the first candidate present */
    double step;         /* the present interval; above 0 and finite */
    double window_start; /* start of the interval to fill */
    double window_len;   /* above 0 and finite */
    double cost;         /* one pass; 0 = unknown */
    double budget;       /* time for passes; negative = no limit */
    u32 max_phases;      /* 0 plans nothing */
} RenderPassPlanInput;

typedef struct RenderPassCostModel {
    double estimate;
    double warm[3];
    u32 warm_count;         /* samples since the last (re)warm; the estimate is valid above 2 */
    u32 outliers;           /* outlier samples skipped in a row */
    u32 plans_unsampled;    /* plans since the last used sample */
    u32 rewarm_interval;    /* plans without a sample before a re-warm; 0 = 30 */
    double before_rewarm;   /* the estimate a re-warm replaced; 0 = none */
} RenderPassCostModel;

/* The most phases one plan writes: phases needs room for that many. */
#define RENDER_PASS_MAX_PHASES 16u

/* The phases of the passes that fit the budget, spread over the candidates; the number written.
 * wanted (may be null) receives the number of candidates. */
u32 render_pass_plan_phases(const RenderPassPlanInput *input, u32 *phases, u32 *wanted);
/* The two images (by index into the ascending anchors) and the alpha between them at phase; 0 for
 * null anchors or count 0. The generation forms also answer 0 above phase 4; with hold the lower
 * image is shown alone. */
int render_pass_select(const u32 *anchors, u32 count, u32 *lower, u32 *upper, float *alpha, double phase);
int render_pass_gen_select(const u32 *anchors, u32 count, u32 *lower, u32 *upper, float *alpha, double phase);
int render_pass_gen_select_mode(const u32 *anchors, u32 count, int hold, u32 *lower, u32 *upper, float *alpha,
                                double phase);
/* Generation slots (at most 32): the oldest in mask, and the slot to write next; -1 for none. */
int render_pass_generation_oldest(u32 mask, const u32 *orders, u32 count);
int render_pass_generation_write(int current, u32 mask, const u32 *orders, u32 count);
/* Nonzero when a generation recorded at (gen x, gen y) with geometry (a, b, c) belongs to the frame
 * shown at (cur x, cur y) with its geometry; a flipped generation wants a moved display origin. */
int render_pass_gen_flip_matches(int flipped, s32 gen_x, s32 gen_y, s32 gen_a, s32 gen_b, s32 gen_c, s32 cur_x,
                                 s32 cur_y, s32 cur_a, s32 cur_b, s32 cur_c);
/* A quarter-weight moving average; a negative or non-finite sample leaves it. */
double render_pass_ema(double average, double sample);
/* Takes a measured pass cost: the estimate, or the sample when it was not used. */
double render_pass_cost_add(RenderPassCostModel *model, int outlier, double sample);
/* The estimate once three samples were taken since the last (re)warm, else 0. */
double render_pass_cost_estimate(const RenderPassCostModel *model);
/* Counts a plan; 1 when the model has gone too long without a sample and re-measures. */
int render_pass_cost_note_plan(RenderPassCostModel *model);
/* The time the passes of the next interval may take. */
double render_pass_budget(double spare, double prior, double window, double fraction);

PSX_EXTERN_C_END

#endif
