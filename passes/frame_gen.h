/* Frame generation: its records and the services the OpenGL render thread calls (the lists it
 * captures into, the camera fit, the policy records, the generator and the real-frame presenter),
 * and the entry points the GPU's triangle set-up feeds. Plain C. */
#ifndef PSX_FRAME_GEN_H
#define PSX_FRAME_GEN_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The FNV-1a offset basis every frame-generation hash starts from without a seed of its own. */
#define FG_HASH_BASIS 2166136261u

/* One recorded triangle of a closed list (31 words). */
typedef struct FgPrim {
    s32 cmd;            /* index of its draw command in the list's command log */
    u32 key;            /* appearance key */
    u32 view_id;        /* hash of the draw area relative to the displayed buffer */
    float view[4];      /* left, top, right, bottom of that area */
    u32 src_id[3];      /* 0: the vertex has no source */
    float sx[3], sy[3]; /* screen positions relative to the displayed buffer */
    float pos[9];       /* view-space x, y, z of vertex 0, 1, 2 */
    float h[3];         /* projection distances */
    float z[3];         /* precise depths, 0 when unknown or below 1 */
} FgPrim;

typedef struct FgPrimList {
    FgPrim *items;
    u32 count, capacity;
} FgPrimList;

typedef struct FgCamParams {
    s32 iterations;
    float inlier_tolerance;
    float min_inlier_fraction;
    u32 min_pairs;
    float max_turn;
    float max_move_factor;
    float object_follow;
    u32 partial_views;
    u32 hold_small_views;
} FgCamParams;

typedef struct FgViewFit {
    u32 view_id, unique_sources, pairs, inliers, success;
    float rect[4];
    double q[4]; /* w, x, y, z with w >= 0 */
    double t[3];
    const char *message;
} FgViewFit;

typedef struct FgCamFit {
    s32 verdict; /* 1: usable */
    u32 hold_small_views;
    const char *message;
    u32 views, prims;
    u32 camera, object, neighbour, unchanged;
    u32 near_clamps, guessed;
    FgViewFit view[4];
} FgCamFit;

typedef struct FgVertPlace {
    u8 status; /* 0 unchanged, 1 camera, 2 object, 3 neighbour */
    s8 view;   /* -1: none */
    u8 has_pair;
    float other[3];
} FgVertPlace;

typedef struct FgBreaker {
    double blocked_until, backoff, last_block_end, base, maximum, window;
    u32 trips;
    const char *reason;
} FgBreaker;

typedef struct FgCostModel {
    double estimate;
    u32 samples, cold_discarded, probes;
    s32 cold_left, suspended;
    double over_since, suspended_at, backoff, initial_backoff, max_backoff;
    s32 clamp;
} FgCostModel;

typedef struct FgCeiling {
    s32 current, maximum;
    double last_step, step;
} FgCeiling;

typedef struct FgPace {
    double expected;
    s32 armed;
} FgPace;

/* The renderer's draw settings when a list was opened (27 words). */
typedef struct FgDrawState {
    s32 semi_en, semi_mode, mask_set, mask_check;
    s32 tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    s32 mod_r, mod_g, mod_b, mod_raw;
    s32 area_x1, area_y1, area_x2, area_y2;
    s32 off_x, off_y;
    s32 wide_target, wide_base;
    s32 view_enabled, view_shift, view_pad_left, view_pad_right;
    s32 ws_flat, ws_local_width, ws_full;
} FgDrawState;

/* One frame's replayable drawing: the command log (an 8-byte header u32 (flags << 16 | op), u32
 * payload bytes, then the payload padded to 4), the offsets of its commands, its triangles and what
 * the present that showed it said. */
typedef struct FgList {
    u8 *log;
    u64 log_used, log_cap;
    u32 *index;
    u32 index_count, index_cap;
    FgPrimList prims;
    s32 *id_map;
    u32 id_map_cap;
    FgDrawState state;
    s32 valid;
    s32 wide;
    s32 x, y, w, h; /* the display buffer it was drawn into */
    s32 wide_width, wide_offset, scale;
    s32 filter[2]; /* the present's repeated parameters */
} FgList;

/* The payload of render-thread record 38 (84 bytes): the next triangle's geometry source. */
typedef struct FgSourceRecord {
    u32 id[3];
    s32 xy[6]; /* x0, y0, x1, y1, x2, y2 */
    s32 pos[9];
    s32 h[3];
} FgSourceRecord;

/* One triangle drawn while a list was current (30 words). */
typedef struct FgRawPrim {
    s32 cmd;
    u32 key;
    u32 src_id[3];
    float x[3], y[3];
    float pos[9];
    float h[3];
    float z[3];
    s32 area[4];
} FgRawPrim;

/* ---- Policy arithmetic (times in seconds unless named _ns) ---- */
u32 fg_hash(u32 seed, const u32 *words, u32 count);
int fg_slots(double interval, double refresh);
double fg_plan_hz(double interval, double refresh);
int fg_plan(int max_frames, double interval, double present_hz, double reserved, double cost, double factor);
double fg_step_s(int frames, double interval, double rate);
u64 fg_next_due(u64 previous_due, u64 now, u64 period);
double fg_clock_phase(u64 elapsed, u64 step, u64 interval);
void fg_breaker_init(FgBreaker *b, double base, double maximum, double window);
void fg_breaker_trip(FgBreaker *b, const char *reason, double now);
int fg_breaker_open(const FgBreaker *b, double now);
void fg_cost_init(FgCostModel *m, double initial_backoff, double maximum_backoff);
void fg_cost_cold(FgCostModel *m, int samples);
void fg_cost_add(FgCostModel *m, double sample, double budget);
double fg_cost_estimate(FgCostModel *m, double now, double budget);
void fg_ceiling_init(FgCeiling *c, int frames, double step);
void fg_ceiling_trip(FgCeiling *c, int frames, double now);
int fg_ceiling_get(FgCeiling *c, double now);
int fg_pace_note(FgPace *p, double now, double interval, double tolerance);

/* ---- Camera fit and placement ---- */
/* Appends a copy of the triangle; 0 (the list unchanged) when memory runs out. */
int fg_prims_add(FgPrimList *list, const FgPrim *prim);
/* Empties the list and keeps its storage. */
void fg_prims_reset(FgPrimList *list);
void fg_prims_free(FgPrimList *list);
/* Unit quaternion (w, x, y, z) to a row-major rotation matrix. */
void q_to_m(const double q[4], double m[9]);
void fg_cam_defaults(FgCamParams *params);
/* Fits, per view, B = R.A + T over the view-space positions of sources both lists share and
 * classifies B's vertices into places (3 per triangle of B); 1 when the fit is usable. */
int fg_cam_fit(const FgPrimList *a, const FgPrimList *b, const FgCamParams *params, FgCamFit *fit,
               FgVertPlace *places);
/* The screen positions (3 per triangle of the fit's B list) at fraction t from A's time to B's, and
 * when margins is given, per view how far each picture border moved inward (left, top, right,
 * bottom; 16 floats). */
void fg_cam_place(const FgPrimList *list, FgCamFit *fit, const FgVertPlace *places, float *px, float *py,
                  float *margins, float t);
/* Moves S's two-dimensional triangles that match one of O's by at most limit pixels a of the way
 * towards it (px, py: 3 per triangle of S). */
void fg_hud_lerp(const FgPrimList *s, const FgPrimList *o, float *px, float *py, float a, float limit);
/* flags (1 per triangle of S): 1 for two-dimensional triangles of at most 48 pixels that moved. */
void fg_hud_match(const FgPrimList *s, const FgPrimList *o, u8 *flags, float limit);
/* The view's motion as M.p + t3 at fraction t, for positions of B and of A; 0 for no such view. */
int fg_view_affine(const FgCamFit *fit, u32 view, float m[9], float t3[3], float t);
int fg_view_affine_older(const FgCamFit *fit, u32 view, float m[9], float t3[3], float t);

/* ---- The lists and the generator (render thread) ---- */
/* Closes the current list into the newer one and opens the next current list. */
void fg_rotate(void);
/* Drops the four lists and opens a fresh current list from the present draw state. */
void fg_invalidate(void);
/* The renderer's draw settings to or from a record; apply takes the wide-target flag from its
 * argument and drops the per-triangle data armed for the next triangle. */
void fg_state_capture(FgDrawState *state);
void fg_state_apply(const FgDrawState *state, int wide_target);
/* A generation failure: trips the breaker and lowers the ceiling. */
void fg_trip(const char *reason);
/* Shows the kept real frame. */
void fg_present_real(void);
/* Renders and presents the newer list at the phase. */
void fg_generate_timed(double phase);
/* Frame generation's own surfaces for the current scale and wide width. */
void fg_surfaces_ensure(int wide);
/* The render thread's tick: shows the next generated frame when due; the next due time, or 0. */
u64 fg_tick(void *user, u64 now_ns);

/* ---- Settings (frame generation's public face) ---- */
/* On or off (any non-zero value is on), from the emulation thread with the render thread taken
 * over; turning off frees frame generation's surfaces. Either way the lists are dropped. */
void gl_renderer_set_frame_generation(int on);
/* Non-zero while frame generation is on. */
int gl_renderer_frame_generation(void);
/* 1 reprojection, anything else re-rendering; the lists are dropped when the method changes. */
void gl_renderer_set_frame_generation_method(int method);
/* 1 with the reprojection method, 0 re-rendering. */
int gl_renderer_frame_generation_method(void);
/* The display's refresh (always) and the guest frame rate (only above 1), in Hz. */
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
/* Holds generation off after a dynamic-resolution step: kind 1 over budget, else stepped down. */
void gl_renderer_frame_gen_hold(int kind, double seconds);
/* Generated and kept real frames presented; null pointers are skipped. */
void gl_renderer_frame_gen_counts(u64 *generated, u64 *real);
/* Generated frames, those measured and their summed cost in ns (the last two a consistent pair). */
void gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns);
/* The share of a guest interval left to the real frame after the generated ones (0.35 .. 1). */
double gl_renderer_frame_gen_real_share(void);
/* The report as a JSON fragment without braces; its length as snprintf answers it. */
int gl_renderer_frame_gen_json(char *buffer, size_t size);
/* The frame-generation sources of the next triangle: three hashes, three view-space (x, y, z),
 * three projection-plane distances and the screen positions. */
void gl_renderer_fg_source(s32 hash[3], s32 xyz[9], s32 distance[3], const s32 xs[3],
                           const s32 ys[3]);

PSX_EXTERN_C_END

#endif
