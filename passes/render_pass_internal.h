// What the mod entries of render passes share with the transaction: its live records, the status of
// a class, the flags a pair or a plan sets for the transactions it runs, and the mod's stage timing,
// which every transaction closes at its start and at the end of its guest call.
#pragma once

#include "passes/render_pass.h"

RenderPassStats *render_pass_stats_live(void);
RenderStereoStats *render_stereo_stats_live(void);
RenderPassAttempt *render_pass_attempt_live(void);
// The status code of a class: 0 pass, 1 stereo eye, 2 local view, 3 local-pair view.
int render_pass_class_status(int status_class);
// Nonzero while a transaction's guest call runs.
int render_pass_guest_running(void);
// The eye of the traced eye transaction that runs, else -1.
int render_pass_traced_eye(void);
void render_pass_raise_plan_serial(void);
void render_pass_set_baseline_ready(int ready);
// Capture-only eyes: no frame trace and no projective scope; capture-pair lets them share a baseline.
void render_pass_set_capture(int only, int pair);
// The next pass opens a generation of plan_period guest frames (open), or adds to the open one.
void render_pass_set_open_generation(int open, int plan_period);
void render_pass_set_netplay_permission(int on);
// Microseconds per performance tick, worked out once (1 without a usable frequency).
double render_pass_us_per_tick(void);

// Provided by the mod entries.
void render_pass_mod_stages_clear(void);
void render_pass_mod_reset_session(void);
