// The mod interface of render passes: the checks in front of each kind of picture, the driver that
// turns two eye transactions into one published pair (with shedding when pairs cost more than the
// frame allows, and the per-frame trace), the RGBA capture of a pair, and what a guest draw function
// may ask while its pass runs.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/core_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "debug/frame_trace.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/overlay_dispatch.h"
#include "geometry/gte_projection.h"
#include "gl/gpu_gl_renderer.h"
#include "host/frame_pacing.h"
#include "mods/mod_api.h"
#include "passes/present_passes.h"
#include "passes/render_pass.h"
#include "passes/render_pass_internal.h"
#include "passes/stereo_shedding.h"

namespace {

// What an eye transaction calls: the mod's function with the eye instead of an alpha.
struct StereoEyeDraw {
    RenderPassGuestFn fn;
    void *user;
    // Handed to fn where a plain pass would hand it the alpha; run_eyes raises it after each kept
    // eye, so one struct serves both calls.
    u32 eye;
};

// The pair size and period the shed policy measured; a new one measures afresh.
struct ShedGeometry {
    // The period is in guest frames and comes from the request's alpha_q16. The rectangle's
    // position is not part of the key, so a pair that only moves in VRAM keeps its measurements.
    u32 period, w, h;
    int valid;
};

// The two kinds of pair: stereo may shed, the local pair always draws.
struct PairKind {
    int status_class;
    // The transaction kind of the first eye; run_eyes adds the eye index to it, so the two kinds
    // of a pair must stay consecutive in the enum.
    int first_kind;
    bool sheds;
};

// The frame-trace record a pair call works on.
struct PairTrace {
    int on;
    // Nonzero when this call opened the record. Only then does the call commit it; a record that
    // was already open is left to whoever opened it.
    int opened;
    // Read once per call and used for the shed policy as well, so it is filled in even when
    // tracing is off.
    u64 now_ms;
};

constexpr int kStatusBusy = 6;
constexpr u32 kLastStage = PSX_FRAME_TRACE_STAGES - 1;
constexpr u32 kStageGuestSim = 0, kStagePairTotal = 1, kStageHudCapture = 18, kStageHudDraw = 19,
              kStageHudReadback = 20;
constexpr u32 kPoseBytes = 176;
constexpr s32 kRotationOne = 4096, kOffsetLimit = 65536;
constexpr u32 kDistanceLimit = 65535;
constexpr double kFloatRotationLimit = 1.001, kFloatOffsetLimit = 65536.0;
constexpr double kGuestCyclesPerMs = 33868.8, kPairShareOfPeriod = 0.8;
constexpr u64 kSpanBudget = 1000000;

// Set while two eyes are drawn and published or read back, so a draw function that asks for
// another pair is turned away. Every way out of a started pair has to clear it, or all later pairs
// would be refused.
int s_pair_busy;
StereoShedPolicy s_shed;
ShedGeometry s_geometry;
double s_mod_budget_ms;
// Negative means the environment has not been read yet; 0 means it was read and gave no usable
// budget.
double s_env_budget_ms = -1.0;
u64 s_previous_attempt_ms;
int s_previous_attempt_valid;
// Start times in s_stage_start count only while the matching flag here is set.
int s_stage_open[PSX_FRAME_TRACE_STAGES];
u64 s_stage_start[PSX_FRAME_TRACE_STAGES];

// ---- Checks ----

bool rect_fits(const RenderPassRequest *r) { return r->x + r->w <= 1024 && r->y + r->h <= 512; }

bool request_valid(const CPUState *cpu, const RenderPassRequest *r, RenderPassGuestFn fn)
{
    // The 16-bit fields are added as int in rect_fits, so x = 65,535 with w = 2 gives 65,537 and
    // is refused instead of wrapping round to 1.
    return cpu && r && fn && r->struct_size > 15 && r->w != 0 && r->h != 0 && rect_fits(r);
}

bool pair_request_valid(const CPUState *cpu, const RenderPassRequest *r, RenderPassGuestFn fn)
{
    // For a pair alpha_q16 holds the period in guest frames, not a phase, hence the range 1 to 8.
    return request_valid(cpu, r, fn) && r->alpha_q16 >= 1 && r->alpha_q16 <= 8;
}

// Adapts the mod's function to the transaction's callback: the alpha, which is 0 for an eye, is
// dropped and the eye index takes its place.
int stereo_eye_draw(CPUState *cpu, void *user, u32)
{
    const StereoEyeDraw *draw = static_cast<const StereoEyeDraw *>(user);
    return draw->fn(cpu, draw->user, draw->eye);
}

// The tick difference is unsigned, so to must not be earlier than from.
u64 perf_us(u64 from, u64 to) { return static_cast<u64>(static_cast<double>(to - from) * render_pass_us_per_tick()); }

// ---- Budget and shed policy ----

double environment_budget_ms()
{
    if (s_env_budget_ms >= 0.0) return s_env_budget_ms;
    s_env_budget_ms = 0.0;
    const char *text = std::getenv("PSX_STEREO_SHED_BUDGET_MS");
    if (!text || !*text) return s_env_budget_ms;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must be a number: "12.5" is taken, while "12ms" leaves end on the "m" and
    // counts as no budget. strtod also accepts "inf" and "nan", which the finite check turns away.
    if (*end == '\0' && std::isfinite(value) && value > 0.0 && value < 1000.0) s_env_budget_ms = value;
    return s_env_budget_ms;
}

// The environment's budget wins over the mod's, and without either the budget follows the pair
// period. It is worked out again for each pair, so a changed video timing or period takes effect
// at once.
double pair_budget_ms(RenderStereoStats *st, u32 period)
{
    double budget = environment_budget_ms();
    if (budget > 0.0) {
        st->budget_source = 2;
    } else if (s_mod_budget_ms > 0.0) {
        budget = s_mod_budget_ms;
        st->budget_source = 1;
    } else {
        st->budget_source = 0;
        // With 564,480 cycles per vblank and a period of 2 this is 33.33 ms of guest time, of
        // which 0.8 gives a budget of about 26.7 ms.
        budget = static_cast<double>(g_psx_vblank_cycles) * period / kGuestCyclesPerMs * kPairShareOfPeriod;
    }
    st->budget_ms = budget;
    return budget;
}

// Costs measured at one size or period say nothing about another, so a change discards the
// policy's measurements.
void adopt_geometry(RenderStereoStats *st, const RenderPassRequest *r)
{
    const u32 period = r->alpha_q16;
    if (s_geometry.valid && s_geometry.period == period && s_geometry.w == r->w && s_geometry.h == r->h) return;
    // The first geometry after a session start or a budget reset is not counted, as there was
    // nothing measured to throw away.
    if (s_geometry.valid) ++st->budget_resets;
    s_geometry = ShedGeometry{period, r->w, r->h, 1};
    stereo_shed_policy_reset(&s_shed);
}

// avg_pair_ms, last_pair_age_ms and shedding after a pair was noted in the policy.
void take_policy_figures(RenderStereoStats *st, u64 now_ms)
{
    st->avg_pair_ms = stereo_shed_policy_avg_ms(&s_shed);
    st->last_pair_age_ms = stereo_shed_policy_pair_age_ms(&s_shed, now_ms);
    st->shedding = s_shed.shedding != 0;
}

// ---- Frame trace of a pair ----

PairTrace open_pair_trace(u64 attempt)
{
    PairTrace trace{psx_frame_trace_enabled(), 0, psx_host_mono_ms()};
    if (!trace.on) return trace;
    trace.opened = psx_frame_trace_open();
    // The time from the start of the previous traced attempt to the start of this one, in
    // microseconds; it therefore includes what the previous pair itself took.
    if (s_previous_attempt_valid) psx_frame_trace_add(kStageGuestSim, (trace.now_ms - s_previous_attempt_ms) * 1000);
    s_previous_attempt_ms = trace.now_ms;
    s_previous_attempt_valid = 1;
    psx_frame_trace_attempt(attempt, 0, 0);
    return trace;
}

void commit_if_opened(const PairTrace &trace)
{
    if (trace.opened) psx_frame_trace_commit();
}

// ---- The pair driver ----

int refuse_pair(RenderStereoStats *st, const char *reason)
{
    // Refusals happen before s_pair_busy is set and before the shed policy is touched, so there is
    // nothing to undo here.
    ++st->refused;
    st->last_failure = reason;
    return 0;
}

// A shed frame returns 0 to the mod just as a failed one does, but counts under shed and leaves
// the last_failed fields alone. No eye has been drawn and s_pair_busy is not set at this point.
int shed_frame(RenderStereoStats *st, const PairTrace &trace)
{
    ++st->shed;
    ++st->stale_frames;
    st->shed_streak = stereo_shed_policy_streak_sheds(&s_shed);
    if (st->shed_streak > st->shed_streak_max) st->shed_streak_max = st->shed_streak;
    st->shed_streak_ms = stereo_shed_policy_streak_ms(&s_shed, trace.now_ms);
    st->shedding = 1;
    if (trace.on) {
        psx_frame_trace_attempt(st->attempts, static_cast<u32>(st->shed_streak), st->shed_streak_ms);
        psx_frame_trace_flag(PSX_FRAME_TRACE_STALE | PSX_FRAME_TRACE_SHED);
        commit_if_opened(trace);
    }
    return 0;
}

// The two eyes in order; 1 when both were kept.
int run_eyes(CPUState *cpu, const RenderPassRequest *r, RenderPassGuestFn fn, void *user, int first_kind, u64 cycle0,
             u64 stores0, u64 aborted0)
{
    RenderStereoStats *st = render_stereo_stats_live();
    const RenderPassRequest eye_request = {16, 0, r->x, r->y, r->w, r->h};
    StereoEyeDraw draw = {fn, user, 0};
    for (int eye = 0; eye < 2; ++eye) {
        st->last_eye = eye;
        // Both eyes must show the same guest moment. If the cycle count or the store count has
        // moved since the pair began, the eye would start from another state, so the pair is given
        // up before drawing it.
        if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0) {
            st->last_failure = "checkpoint_changed";
            return 0;
        }
        if (!render_transaction(cpu, &eye_request, stereo_eye_draw, &draw, first_kind + eye)) {
            // A reason already noted during the transaction is more exact and is kept. Otherwise
            // the abort counter, compared with its value before the pair, tells an aborted eye
            // from one that was refused or whose picture was discarded.
            if (!st->last_failure)
                st->last_failure =
                    render_pass_stats_live()->aborted == aborted0 ? "eye_refused_or_discarded" : "eye_abort";
            return 0;
        }
        ++draw.eye;
    }
    return 1;
}

// Both eyes being kept is not enough: each restore must have verified, and both eyes must have
// recorded the same cycle figure. The state hashes are compared only when verification is enabled.
bool pair_consistent(const RenderStereoStats *st, u64 verify_mismatch0)
{
    if (render_pass_stats_live()->verify_mismatch != verify_mismatch0) return false;
    if (st->eye_cycles[0] != st->eye_cycles[1]) return false;
    return !render_pass_verification_enabled() || st->eye_hashes[0] == st->eye_hashes[1];
}

int publish_pair(RenderStereoStats *st, const PairTrace &trace, u64 cycle0)
{
    // On failure s_pair_busy stays set; drive_pair then goes on to fail_pair, which clears it and
    // records the reason.
    if (!gl_renderer_stereo_publish(st->attempts, cycle0, &st->eye_view[0][0])) {
        st->last_failure = "pair_publish";
        return 0;
    }
    ++st->pairs;
    st->last_pair_id = st->attempts;
    st->last_guest_cycle = cycle0;
    stereo_shed_policy_note_pair(&s_shed, trace.now_ms, 1, st->last_pair_ms);
    take_policy_figures(st, trace.now_ms);
    if (trace.on) {
        psx_frame_trace_add(kStagePairTotal, static_cast<u64>(st->last_pair_ms * 1000.0));
        psx_frame_trace_result(1, st->last_pair_id, -1, nullptr);
        commit_if_opened(trace);
    }
    s_pair_busy = 0;
    return 1;
}

int fail_pair(RenderStereoStats *st, const PairTrace &trace)
{
    // Copied because the next pair that gets past the checks sets last_failure to null, while this
    // field keeps the reason until another pair fails.
    st->last_failed_reason = st->last_failure;
    ++st->failed;
    st->last_failed_attempt = st->attempts;
    st->retained_pair_id = st->last_pair_id;
    // This is 1 for a failed publish or a mismatch between the eyes, since both had been drawn by
    // then.
    st->last_failed_eye = st->last_eye;
    gl_renderer_stereo_stage_reset();
    // A failed pair is noted too, with a 0 for its outcome, so the policy hears of its time as
    // well.
    stereo_shed_policy_note_pair(&s_shed, trace.now_ms, 0, st->last_pair_ms);
    take_policy_figures(st, trace.now_ms);
    ++st->stale_frames;
    if (trace.on) {
        psx_frame_trace_add(kStagePairTotal, static_cast<u64>(st->last_pair_ms * 1000.0));
        psx_frame_trace_result(0, 0, st->last_eye, st->last_failure);
        commit_if_opened(trace);
    }
    s_pair_busy = 0;
    return 0;
}

// Whether this frame's pair is drawn; prints the end of a shed streak.
bool pair_wanted(RenderStereoStats *st, const PairKind &kind, const PairTrace &trace)
{
    // Taken before stereo_shed_policy_should_shed, which receives the policy by pointer and may
    // end the streak; afterwards the old state could no longer be told.
    const bool was_shedding = s_shed.shedding != 0;
    if (kind.sheds && stereo_shed_policy_should_shed(&s_shed, trace.now_ms)) return false;
    if (kind.sheds ? was_shedding : s_shed.shedding != 0)
        std::fprintf(stderr, "quillfern: stereo shed streak ended after %llu skipped, %u ms\n",
                    static_cast<unsigned long long>(st->shed_streak), st->shed_streak_ms);
    st->shedding = s_shed.shedding != 0;
    return true;
}

// Checks come first, then the shed decision, then the eyes. Once s_pair_busy is set, the call
// leaves through publish_pair or fail_pair, and both clear it.
int drive_pair(CPUState *cpu, const RenderPassRequest *r, RenderPassGuestFn fn, void *user, const PairKind &kind)
{
    // Returns before anything is counted, because a nested call would otherwise change the attempt
    // number and last_eye of the pair that is running.
    if (s_pair_busy) return 0;
    RenderStereoStats *st = render_stereo_stats_live();
    ++st->attempts;
    st->last_eye = -1;
    if (!pair_request_valid(cpu, r, fn)) return refuse_pair(st, "arguments");
    if (render_pass_class_status(kind.status_class)) return refuse_pair(st, "status");
    const PairTrace trace = open_pair_trace(st->attempts);
    const double budget_ms = pair_budget_ms(st, r->alpha_q16);
    adopt_geometry(st, r);
    // Set after adopt_geometry, so a policy reset done there cannot undo the new budget.
    stereo_shed_policy_set_budget(&s_shed, budget_ms);
    if (!pair_wanted(st, kind, trace)) return shed_frame(st, trace);

    // Cycles still pending are accounted for before cycle0 is read. Flushed later, they could move
    // the count between the eyes and make run_eyes report a changed checkpoint.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const u64 cycle0 = psx_get_cycle_count();
    const u64 stores0 = g_guest_store_count;
    // Must be null here: run_eyes and the check after it fill in a general reason only when none
    // has been noted, so an old one would be reported again.
    st->last_failure = nullptr;
    st->eye_cycles[0] = st->eye_cycles[1] = 0;
    st->eye_hashes[0] = st->eye_hashes[1] = 0;
    const u64 verify_mismatch0 = render_pass_stats_live()->verify_mismatch;
    const u64 aborted0 = render_pass_stats_live()->aborted;
    gl_renderer_stereo_stage_reset();
    render_pass_raise_plan_serial();
    s_pair_busy = 1;
    // Drops any earlier baseline, so that the first eye cannot start from the state of a previous
    // pair.
    render_pass_set_baseline_ready(0);
    const u64 t0 = gl_renderer_perf_ticks();

    const int eyes_kept = run_eyes(cpu, r, fn, user, kind.first_kind, cycle0, stores0, aborted0);
    const bool good = eyes_kept && pair_consistent(st, verify_mismatch0);
    if (!good && !st->last_failure) st->last_failure = "eye_checkpoint_mismatch";
    // Measured before publishing, so the cost the policy sees covers the two eyes and not the
    // publish.
    st->last_pair_ms = static_cast<double>(gl_renderer_perf_ticks() - t0) * render_pass_us_per_tick() / 1000.0;
    if (good && publish_pair(st, trace, cycle0)) return 1;
    return fail_pair(st, trace);
}

// ---- The capture pair ----

bool capture_refused(CPUState *cpu, const RenderPassRequest *r, RenderPassGuestFn fn, void *left_user,
                     void *right_user, void *out, u64 out_bytes)
{
    if (s_pair_busy || !out || !left_user || !right_user || !request_valid(cpu, r, fn)) return true;
    // Two images of four bytes per pixel: a 320 x 240 request needs 614,400 bytes. The request was
    // validated on the line above, so reading r here is fine.
    return out_bytes < static_cast<u64>(r->w) * r->h * 8 || render_pass_class_status(1) != 0;
}

int capture_eye(CPUState *cpu, const RenderPassRequest *r, RenderPassGuestFn fn, void *user, u32 eye)
{
    const RenderPassRequest eye_request = {r->struct_size, 0, r->x, r->y, r->w, r->h};
    StereoEyeDraw draw = {fn, user, eye};
    // The eye index doubles as the transaction kind, as RENDER_PASS_KIND_EYE0 and EYE1 are 0 and
    // 1.
    return render_transaction(cpu, &eye_request, stereo_eye_draw, &draw, static_cast<int>(eye));
}

} // namespace

// ---- Pictures ----

int psx_mod_render_pass(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user)
{
    return render_transaction(cpu, request, fn, user, RENDER_PASS_KIND_PASS);
}

int psx_mod_render_local_view(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user)
{
    RenderPassStats *stats = render_pass_stats_live();
    ++stats->local_attempts;
    // Covers what is needed before the request can be copied below. A refusal here does not reach
    // render_transaction, so the failure record is filled in by hand.
    if (!request || request->struct_size <= 15 || !rect_fits(request)) {
        ++stats->argument_refused;
        RenderPassAttempt *attempt = render_pass_attempt_live();
        attempt->status = psx_mod_render_local_view_status();
        attempt->reason = "arguments";
        stats->last_failure = *attempt;
        return 0;
    }
    // Works on a copy because the caller's request is const and its second field has to be
    // replaced by 0.
    RenderPassRequest view = *request;
    view.alpha_q16 = 0;
    return render_transaction(cpu, &view, fn, user, RENDER_PASS_KIND_LOCAL_VIEW);
}

int psx_mod_render_stereo(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user)
{
    return drive_pair(cpu, request, fn, user, PairKind{1, RENDER_PASS_KIND_EYE0, true});
}

int psx_mod_render_local_pair(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn, void *user)
{
    return drive_pair(cpu, request, fn, user, PairKind{3, RENDER_PASS_KIND_PAIR0, false});
}

// Unlike drive_pair this takes no part in shedding or in the stereo statistics, and the pair is
// read back instead of published. The steps share s_pair_busy and the stage with ordinary pairs,
// so neither can run inside the other.
int psx_mod_render_capture_rgba_pair(CPUState *cpu, const RenderPassRequest *request, RenderPassGuestFn fn,
                                     void *left_user, void *right_user, void *out, u64 out_bytes)
{
    if (capture_refused(cpu, request, fn, left_user, right_user, out, out_bytes)) return 0;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const u64 t0 = gl_renderer_perf_ticks();
    render_pass_raise_plan_serial();
    s_pair_busy = 1;
    gl_renderer_stereo_stage_reset();
    // Holds for both eyes and is taken back right after them; left set, it would turn later eyes
    // into capture-only ones too.
    render_pass_set_capture(1, 1);
    render_pass_set_baseline_ready(0);
    const u64 cycle0 = psx_get_cycle_count();
    const u64 stores0 = g_guest_store_count;

    const int left = capture_eye(cpu, request, fn, left_user, 0);
    // If guest state moved during the left eye, the shared baseline no longer fits, so the right
    // eye has to make its own. run_eyes gives the pair up in the same situation.
    if (psx_get_cycle_count() != cycle0 || g_guest_store_count != stores0) render_pass_set_baseline_ready(0);
    // The right eye is skipped when the left was not kept, since one image alone is not returned.
    const int right = left && capture_eye(cpu, request, fn, right_user, 1);
    render_pass_set_capture(0, 0);
    render_pass_set_baseline_ready(0);
    const u64 t1 = gl_renderer_perf_ticks();
    psx_frame_trace_add(kStageHudDraw, perf_us(t0, t1));

    int result = 0;
    if (left && right) {
        result = gl_renderer_stereo_stage_readback_pair(request->w, request->h, out) != 0;
        psx_frame_trace_add(kStageHudReadback, perf_us(t1, gl_renderer_perf_ticks()));
    }
    // Comes after the readback, which takes its pixels from the stage.
    gl_renderer_stereo_stage_reset();
    s_pair_busy = 0;
    psx_frame_trace_add(kStageHudCapture, perf_us(t0, gl_renderer_perf_ticks()));
    return result;
}

// ---- From inside a guest draw function ----

namespace {

bool within(s32 value, s32 limit) { return value >= -limit && value <= limit; }

bool fixed_pose_valid(const GteRenderPose *pose)
{
    // The enabled field is checked as a size, not as a flag: a pose with 1 in it is refused.
    if (static_cast<u32>(pose->enabled) < kPoseBytes) return false;
    // The casts make a negative value very large, so a single comparison admits just 0 and 1.
    if (static_cast<u32>(pose->projection_enabled) > 1 || static_cast<u32>(pose->projective) > 1) return false;
    if (pose->reference_h > kDistanceLimit) return false;
    for (int i = 0; i < 9; ++i)
        if (!within(pose->rotation[i / 3][i % 3], kRotationOne)) return false;
    for (int i = 0; i < 3; ++i)
        if (!within(pose->view_offset[i], kOffsetLimit)) return false;
    // The focal lengths matter only when the pose brings its own projection; otherwise they may
    // hold anything.
    return !pose->projection_enabled || (pose->focal_x > 0 && pose->focal_y > 0);
}

bool float_pose_valid(const GteRenderPose *pose)
{
    // Without the projective flag the float matrix and translation are not looked at, so they need
    // not be filled in.
    if (!pose->projective) return true;
    for (int i = 0; i < 9; ++i) {
        const double entry = pose->matrix[i / 3][i % 3];
        // The finite check is needed on its own, because a NaN compares false with the limit and
        // would pass. The limit of 1.001 leaves room for rounding in a rotation entry.
        if (!std::isfinite(entry) || std::fabs(entry) > kFloatRotationLimit) return false;
    }
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(pose->translation[i]) || std::fabs(pose->translation[i]) > kFloatOffsetLimit) return false;
    return true;
}

// Stages are timed only inside a traced eye, so the calls do nothing in a plain pass or a capture.
// The upper bound also keeps the index within s_stage_open and s_stage_start.
bool stage_usable(u32 stage) { return render_pass_traced_eye() >= 0 && stage <= kLastStage; }

} // namespace

int psx_mod_render_view(const GteRenderPose *pose)
{
    // The pose is taken whole or not at all: when a check fails, the view set before stays in
    // force.
    if (!render_pass_guest_running() || !pose || !fixed_pose_valid(pose) || !float_pose_valid(pose)) return 0;
    gte_render_pose_set(pose);
    return 1;
}

int psx_mod_render_view_offset(int x, int y, int z)
{
    if (!render_pass_guest_running()) return 0;
    gte_render_view_set(x, y, z);
    return 1;
}

int psx_mod_run_guest_span(CPUState *cpu, u32 start, u32 stop)
{
    if (!render_pass_guest_running() || !cpu) return 0;
    RenderPassStats *stats = render_pass_stats_live();
    // A span that does not complete is counted and reported as 0, so the mod can tell that its
    // extra guest code did not run to the stop address.
    if (!dirty_ram_run_span(cpu, start, stop, kSpanBudget)) {
        ++stats->span_failures;
        return 0;
    }
    ++stats->spans;
    return 1;
}

void psx_mod_frame_trace_stage_begin(u32 stage)
{
    if (!stage_usable(stage)) return;
    // A second begin without an end simply restarts the stage's clock.
    s_stage_open[stage] = 1;
    s_stage_start[stage] = gl_renderer_perf_ticks();
}

void psx_mod_frame_trace_stage_end(u32 stage)
{
    // An end without a begin adds nothing. That includes a stage whose begin was dropped by
    // render_pass_mod_stages_clear between transactions.
    if (!stage_usable(stage) || !s_stage_open[stage]) return;
    psx_frame_trace_add(stage, perf_us(s_stage_start[stage], gl_renderer_perf_ticks()));
    s_stage_open[stage] = 0;
}

int psx_mod_frame_trace_note(const char *text)
{
    psx_frame_trace_note(text);
    return psx_frame_trace_flag(PSX_FRAME_TRACE_SCENE);
}

// ---- Status ----

u32 psx_mod_render_pass_status(void) { return static_cast<u32>(render_pass_class_status(0)); }

u32 psx_mod_render_stereo_status(void)
{
    // A running pair is reported ahead of the class status, so a draw function asking from inside
    // its own pair sees busy.
    return static_cast<u32>(s_pair_busy ? kStatusBusy : render_pass_class_status(1));
}

u32 psx_mod_render_local_view_status(void) { return static_cast<u32>(render_pass_class_status(2)); }

// ---- Setters ----

int psx_mod_set_render_pass_netplay(int on)
{
    render_pass_set_netplay_permission(on);
    return 1;
}

int psx_mod_set_render_pass_flip(u32 flag)
{
    if (flag > 1) return 0;
    gl_renderer_pass_set_flip_shown(static_cast<int>(flag));
    return 1;
}

int psx_mod_set_stereo_presentation(u32 mode) { return mode > 1 ? 0 : gl_renderer_stereo_set_presentation(mode); }

// Every nonzero mode turns this on, whereas the stereo setter refuses modes above 1.
int psx_mod_set_local_pair_presentation(u32 mode) { return gl_renderer_local_pair_set_presentation(mode != 0); }

// Anything outside the open range 0 to 1000 clears the budget, NaN included because it fails both
// comparisons. The new value is read at the next pair, and a budget from the environment still
// wins.
void psx_mod_stereo_set_budget_ms(double ms) { s_mod_budget_ms = ms > 0.0 && ms < 1000.0 ? ms : 0.0; }

void psx_mod_stereo_reset_budget(void)
{
    stereo_shed_policy_reset(&s_shed);
    ++render_stereo_stats_live()->budget_resets;
    // The next pair adopts its geometry as a first one, so this reset is not counted twice.
    s_geometry.valid = 0;
    s_mod_budget_ms = 0.0;
}

// ---- Shared with the transaction ----

void render_pass_mod_stages_clear(void)
{
    for (int &open : s_stage_open) open = 0;
}

void render_pass_mod_reset_session(void)
{
    // A session can end in the middle of a pair; a flag left set would refuse every pair of the
    // next one.
    s_pair_busy = 0;
    stereo_shed_policy_init(&s_shed);
    // Environment settings are applied again after init, which sets the policy up afresh. The
    // budget from the environment is not reread, since s_env_budget_ms keeps its value across
    // sessions.
    stereo_shed_policy_configure_from_env(&s_shed);
    stereo_shed_policy_reset(&s_shed);
    s_geometry = ShedGeometry{};
    s_mod_budget_ms = 0.0;
    render_pass_mod_stages_clear();
}
