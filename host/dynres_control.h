/* The two dynamic-resolution controllers: the frame-load controller (dynres_*), used while the
 * OpenGL renderer draws on the emulation thread, and the render-thread cost controller (dynrt_*),
 * used while the OpenGL render thread runs. Both are pure state machines: fed one sample per guest
 * frame with the caller's "now" (monotonic seconds), they gather samples into windows of frame
 * budget and answer the internal scale ("level", 1..32) to use; they never touch the renderer.
 *
 * Shared cost model: a load measured at level m is predicted at level n as
 * load x (s x n^2/m^2 + (1 - s)), s being the learned share of the load that grows with the pixel
 * count. Plain C. */
#ifndef PSX_DYNRES_CONTROL_H
#define PSX_DYNRES_CONTROL_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define DYNRES_MAX_LEVEL 32
#define DYNRES_LEVEL_SLOTS (DYNRES_MAX_LEVEL + 1) /* per-level tables cover levels 0..32 */
#define DYNRES_NEVER (-1e9)

/* ---- Frame-load controller ---- */

typedef struct DynresParams {
    double window_s;           /* seconds of frame budget per window */
    double late_ratio;         /* interval > budget x this: a late frame */
    double gap_ratio;          /* interval > budget x this: a gap */
    double gap_hold_s;
    double busy_load;          /* with busy_late_frames late frames: busy */
    s32 busy_late_frames;
    double sustained_load;     /* two windows above this: busy without late frames */
    double down_target;        /* predicted load a down step aims for */
    double down_interval_s;
    s32 urgent_late_frames;    /* late frames that allow a down step before the interval */
    double weak_ratio;         /* share of the predicted drop below which a down step failed */
    double undo_delay_s;
    double down_block_s;
    double down_block_max_s;
    double down_block_reset_s;
    double up_load;            /* predicted load at level + 1 for headroom to accumulate */
    double up_headroom_s;
    double up_after_up_s;
    double up_after_down_s;
    double relapse_window_s;
    double up_block_s;
    double up_block_max_s;
    double up_block_decay_s;
    double scaled_share_start;
    double scaled_share_rate;
    double step_cost_start_s;
} DynresParams;

/* A step under evaluation: judged on the second complete window after it. */
typedef struct DynresStepEval {
    s32 active;
    s32 from, to;
    s32 windows;
    s32 down;
    double load_before;
    double predicted;
} DynresStepEval;

/* When a level was last entered by an up step, until when up steps into it are blocked, and the
 * length of its next up block. */
typedef struct DynresLevelTables {
    double last_up_into[DYNRES_LEVEL_SLOTS];
    double up_blocked_until[DYNRES_LEVEL_SLOTS];
    double up_block_len[DYNRES_LEVEL_SLOTS];
} DynresLevelTables;

typedef struct DynresState {
    DynresParams params;
    s32 floor, ceiling, level, forced; /* forced 0 = not forced */
    double scaled_share;
    /* the open window */
    double win_budget, win_busy, win_interval;
    s32 win_frames, win_late;
    /* the last complete window */
    double last_load, last_fps;
    s32 last_late, last_valid;
    double prev_load; /* -1 = none */
    double hold_until;
    double headroom_s;
    s32 up_armed;
    double last_step_t, last_down_t;
    s32 last_step_up;
    DynresLevelTables levels;
    double down_blocked_until, down_block_len, last_failed_down_t;
    DynresStepEval eval;
    s32 undo_level; /* 0 = no undo pending */
    double undo_at;
    double step_cost_s;
    u64 downs, ups, undos, relapses, windows, held_windows;
    const char *reason; /* static text */
    double last_decision_t;
} DynresState;

typedef struct DynresSample {
    double budget;   /* seconds per guest frame */
    double interval; /* seconds since the previous sample */
    double busy;     /* seconds of the interval the emulation thread worked */
    s32 held;        /* not to be measured */
} DynresSample;

void dynres_default_params(DynresParams *out);
/* Null params: the defaults. Ceiling 1..32, floor 1..ceiling, level floor..ceiling. */
void dynres_init(DynresState *s, const DynresParams *params, int floor, int ceiling, int level);
int dynres_sample(DynresState *s, const DynresSample *sample, double now);
void dynres_hold(DynresState *s, double now, double seconds);
/* level <= 0 releases and answers the current level; otherwise pins the clamped level. */
int dynres_force(DynresState *s, int level);
void dynres_note_step_cost(DynresState *s, double seconds);
double dynres_up_blocked_s(const DynresState *s, int level, double now);
double dynres_predict(const DynresState *s, int from, int to, double load);

/* ---- Render-thread cost controller ---- */

typedef struct DynrtParams {
    double window_s;
    double over_margin;     /* over budget at a cost share of 1 - this */
    s32 over_windows;       /* consecutive over-budget windows for an ordinary down step */
    double interval_share;  /* cost share at which one window is enough */
    double queue_high;      /* back-pressure share of a full render queue */
    double queue_low;       /* back-pressure share of an idle render queue */
    double guest_slow_ratio;
    double guest_cost_ratio;
    double up_cost;
    double up_headroom_s;
    double up_interval_s;
    double weak_ratio;
    double down_block_s;
    double down_block_max_s;
    double down_block_reset_s;
    double strike_expiry_s;
    double relapse_window_s;
    double up_block_s;
    double up_block_max_s;
    double up_block_decay_s;
    double scaled_share_start;
    double scaled_share_rate;
    double gap_ratio;
    double gap_hold_s;
    double measured_share;  /* below this share of measured frames a window is thin */
    double descent_time_s;  /* 0 or less: no fast descent */
    double descent_target;
} DynrtParams;

typedef struct DynrtStepEval {
    s32 active;
    s32 from, to;
    s32 windows;
    s32 down;
    double cost_before;
    double predicted;
    double bp_before;
} DynrtStepEval;

typedef struct DynrtState {
    DynrtParams params;
    s32 floor, ceiling, level, forced;
    double scaled_share;
    /* the open window */
    double win_budget, win_interval, win_cost, win_bp, win_gen;
    s32 win_frames, win_measured;
    /* the last complete window */
    double last_load, last_bp_share, last_guest_hz, last_load_nogen;
    s32 last_valid, last_guest_bound, last_over;
    s32 over_count;
    double hold_until;
    double headroom_s;
    double last_step_t, last_down_t;
    DynresLevelTables levels;
    double down_blocked_until, down_block_len, last_failed_down_t;
    DynrtStepEval eval;
    s32 strike_pending, strike_level;
    double strike_t;
    s32 descent_armed, descent_used;
    double descent_expiry;
    u64 downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char *reason;
    double last_decision_t;
} DynrtState;

typedef struct DynrtSample {
    double budget;
    double interval;
    s32 measured_frames; /* frames whose render cost was measured in this interval */
    double render_cost;  /* seconds, frame generation included */
    double backpressure; /* seconds the emulation thread waited for the render queue */
    s32 held;
    double gen_cost;     /* the part of render_cost spent on generated frames */
} DynrtSample;

void dynrt_default_params(DynrtParams *out);
void dynrt_init(DynrtState *s, const DynrtParams *params, int floor, int ceiling, int level);
int dynrt_sample(DynrtState *s, const DynrtSample *sample, double now);
void dynrt_hold(DynrtState *s, double now, double seconds);
int dynrt_force(DynrtState *s, int level);
double dynrt_up_blocked_s(const DynrtState *s, int level, double now);
double dynrt_predict(const DynrtState *s, int from, int to, double load);
/* Arms the fast descent; its expiry starts at the next complete window. */
void dynrt_arm_descent(DynrtState *s);
/* The highest level below level and above the floor whose area-scaled cost meets the descent
 * target; the floor when none (the smaller of floor and level when level - 1 is not above it). */
int dynrt_descent_target(const DynrtState *s, int level, double cost);

PSX_EXTERN_C_END

#endif
