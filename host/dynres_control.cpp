/*
 * Picks a render level between a floor and a ceiling from per-frame timings, with two separate
 * controllers: one weighs busy time against the frame budget, the other the measured render cost
 * and the wait on the render queue. Samples pass a shared filter for forced, held and gapped
 * frames, then add up in a window. A full window yields a load that first judges the previous step
 * and then decides whether to move. Both share the per-level relapse tables and the learned share
 * that predicts the load at another level. State lives in the caller's struct, which an init call
 * must fill first; time comes in as `now`.
 */
#include "host/dynres_control.h"

#include <algorithm>
#include <cstring>

namespace {

// Window completion allows for the rounding of summed frame budgets.
constexpr double kWindowSlack = 1e-9;
constexpr double kStepCostRate = 0.3;
// Below this load the ratio of two loads is mostly noise, so a step teaches nothing.
constexpr double kMinLearnLoad = 0.05;
constexpr double kMinShare = 0.1;
constexpr double kMaxShare = 0.95;

// Splits the load into a part that follows the pixel area and a fixed rest. With share 0.6, going
// from level 2 to 3 multiplies the area by 2.25, so a load of 0.5 becomes 0.5 * (1.35 + 0.4) =
// 0.875.
double predict_with(double share, int from, int to, double load)
{
    if (from <= 0 || to <= 0) return load;
    const double area = static_cast<double>(to) * to / (static_cast<double>(from) * from);
    return load * (share * area + (1.0 - share));
}

// What a step from `from` to `to` that turned load_before into load says about the scaled share.
double learned_share(double share, double rate, int from, int to, double load_before, double load)
{
    // Equal levels give an area ratio of 1, and the next division would be by zero.
    if (load_before <= kMinLearnLoad || from == to) return share;
    const double area = static_cast<double>(to) * to / (static_cast<double>(from) * from);
    // Solves predict_with for the share. A step from 3 to 2 that takes the load from 0.9 to 0.6
    // gives (0.667 - 1) / (0.444 - 1) = 0.6; at rate 0.3 an old share of 0.8 then moves to 0.74.
    // The clamp limits what one odd measurement can teach.
    const double measured = std::clamp((load / load_before - 1.0) / (area - 1.0), kMinShare, kMaxShare);
    return share + (measured - share) * rate;
}

void init_level_tables(DynresLevelTables *t, double up_block)
{
    for (int i = 0; i < DYNRES_LEVEL_SLOTS; ++i) {
        t->last_up_into[i] = DYNRES_NEVER;
        t->up_block_len[i] = up_block;
        t->up_blocked_until[i] = 0.0;
    }
}

// The public blocked-time queries pass the caller's level straight on, so the tables need this
// check before they are indexed.
bool valid_level(int level) { return level >= 0 && level < DYNRES_LEVEL_SLOTS; }

// A level held long enough after the up step into it forgets its relapses.
void decay_up_block(DynresLevelTables *t, int level, double now, double decay, double up_block)
{
    if (!valid_level(level) || t->last_up_into[level] <= DYNRES_NEVER) return;
    if (now - t->last_up_into[level] < decay) return;
    // Only the length of the next block falls back to its base; a block already running expires by
    // itself.
    t->up_block_len[level] = up_block;
    t->last_up_into[level] = DYNRES_NEVER;
}

// Leaving a level soon after stepping up into it blocks the next up step into it, doubling each
// time. Returns whether it was a relapse.
bool note_leaving_level(DynresLevelTables *t, int level, double now, double window, double block_max)
{
    if (!valid_level(level)) return false;
    bool relapse = false;
    if (t->last_up_into[level] > DYNRES_NEVER && now - t->last_up_into[level] < window) {
        // The current length is used first and doubled afterwards: with a base of 10 s and a limit
        // of 160 s, repeated relapses block for 10, 20, 40, 80 and then 160 s.
        t->up_blocked_until[level] = now + t->up_block_len[level];
        t->up_block_len[level] = std::min(2.0 * t->up_block_len[level], block_max);
        relapse = true;
    }
    // Cleared on every exit from the level, so one up step can count as a relapse at most once.
    t->last_up_into[level] = DYNRES_NEVER;
    return relapse;
}

bool up_blocked(const DynresLevelTables &t, int level, double now)
{
    return valid_level(level) && t.up_blocked_until[level] > now;
}

double blocked_seconds(const DynresLevelTables &t, int level, double now)
{
    if (!valid_level(level)) return 0.0;
    return std::max(t.up_blocked_until[level] - now, 0.0);
}

// ---- What both controllers do alike ----

// The given params (null: the defaults), the clamped levels and everything else at its start.
template <typename State, typename Params>
void start_state(State *s, const Params *params, void (*defaults)(Params *), int floor, int ceiling, int level)
{
    // Copied before the memset below, so params may point into the state being initialised.
    Params p;
    if (params)
        p = *params;
    else
        defaults(&p);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->params = p;
    // The ceiling is settled first, the floor is fitted under it and the level between both. A
    // floor of 5 with a ceiling of 3 becomes a floor of 3.
    s->ceiling = std::clamp(ceiling, 1, DYNRES_MAX_LEVEL);
    s->floor = std::clamp(floor, 1, static_cast<int>(s->ceiling));
    s->level = std::clamp(level, static_cast<int>(s->floor), static_cast<int>(s->ceiling));
    s->scaled_share = p.scaled_share_start;
    // The zeros left by the memset would read as steps taken at time 0 and wrongly delay the first
    // real one.
    s->last_step_t = s->last_down_t = s->last_failed_down_t = DYNRES_NEVER;
    s->down_block_len = p.down_block_s;
    init_level_tables(&s->levels, p.up_block_s);
    s->reason = "start";
}

// The seconds of an interval that count against the budget: the render controller leaves out the
// time the emulation thread waited for the render queue.
double work_of(const DynresSample &x) { return x.interval; }
// An interval of 80 ms with 30 ms of queue wait counts as 50 ms. At a budget of 16.7 ms and a gap
// ratio of 4 that stays under the 66.7 ms limit, so a render thread running behind is measured
// instead of being taken for a pause.
double work_of(const DynrtSample &x) { return x.backpressure > 0.0 ? x.interval - x.backpressure : x.interval; }

// True when the sample must not be measured: a forced level, no budget, a held sample, a hold not
// over yet, or a gap (work far over the budget, as after a pause), which starts a hold. What the
// window gathered so far is forgotten with forget.
template <typename State, typename Sample>
bool sample_skipped(State *s, const Sample *x, double now, void (*forget)(State *))
{
    // Budgets are divisors later on, so a sample without one must not reach a window. A forced
    // level leaves the gathered state alone here, since force_level already dropped the window.
    if (s->forced || !x || x->budget <= 0.0) return true;
    if (x->held) {
        forget(s);
        return true;
    }
    if (now < s->hold_until) {
        if (s->win_frames > 0) forget(s);
        return true;
    }
    if (work_of(*x) > x->budget * s->params.gap_ratio) {
        // Taking the later time keeps a short gap hold from cutting off a longer hold already in
        // force.
        s->hold_until = std::max(s->hold_until, now + std::max(s->params.gap_hold_s, 0.0));
        forget(s);
        s->reason = "gap";
        return true;
    }
    return false;
}

// Extends a running hold but does not shorten it. Negative seconds count as zero, and the
// measurements are dropped even then.
template <typename State> void hold_for(State *s, double now, double seconds, void (*forget)(State *))
{
    s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
    forget(s);
}

// At level 0 or less the forced level is released and the level in force answered; otherwise the
// clamped level is pinned, the open window dropped with drop_window and a step's evaluation ended.
template <typename State, typename DropWindow> int force_level(State *s, int level, DropWindow drop_window)
{
    if (level <= 0) {
        // The level stays where the force put it, and the controller carries on from there.
        s->forced = 0;
        s->reason = "force released";
        return s->level;
    }
    const int target = std::clamp(level, static_cast<int>(s->floor), static_cast<int>(s->ceiling));
    // The floor is at least 1, so a forced level is non-zero and the field doubles as the flag
    // that sample_skipped tests.
    s->forced = s->level = target;
    s->reason = "forced";
    drop_window(s);
    s->eval.active = 0;
    return target;
}

// ---- Frame-load controller ----

void fl_empty_window(DynresState *s)
{
    s->win_budget = s->win_busy = s->win_interval = 0.0;
    s->win_frames = s->win_late = 0;
}

void fl_discard_window(DynresState *s)
{
    if (s->win_frames > 0) ++s->held_windows;
    fl_empty_window(s);
}

// The two go together: a step left armed without its headroom would fire on the next roomy frame
// from outdated evidence.
void fl_clear_headroom(DynresState *s)
{
    s->headroom_s = 0.0;
    s->up_armed = 0;
}

// A held or gapped frame: nothing measured so far counts.
void fl_forget_measurements(DynresState *s)
{
    fl_discard_window(s);
    // A load of -1 cannot exceed the sustained limit, so windows on either side of the break are
    // not taken as two busy ones in a row. A scheduled undo is kept and falls due later.
    s->prev_load = -1.0;
    fl_clear_headroom(s);
    s->eval.active = 0;
}

void fl_start_eval(DynresState *s, int to, bool down, double load_before)
{
    // Reads the current level as the start of the step, so it must run before the level is
    // changed.
    s->eval = DynresStepEval{1, s->level, to, 0, down ? 1 : 0, load_before,
                             dynres_predict(s, s->level, to, load_before)};
}

int fl_take_up_step(DynresState *s, double now)
{
    fl_start_eval(s, s->level + 1, false, s->last_load);
    ++s->level;
    // Recorded under the new level, after the increment; note_leaving_level later reads it to tell
    // a relapse.
    s->levels.last_up_into[s->level] = now;
    ++s->ups;
    s->prev_load = -1.0;
    s->reason = "headroom";
    s->last_step_up = 1;
    fl_clear_headroom(s);
    s->last_step_t = s->last_decision_t = now;
    return s->level;
}

void fl_add_to_window(DynresState *s, const DynresSample &x, double busy)
{
    s->win_budget += x.budget;
    s->win_busy += busy;
    s->win_interval += x.interval;
    ++s->win_frames;
    // Lateness looks at the whole interval, not the busy time: at a ratio of 1.1 a 16.7 ms frame
    // is late beyond about 18.3 ms.
    if (x.interval > x.budget * s->params.late_ratio) ++s->win_late;
}

// Ends the evaluation on the second window after a step: a down step that removed too little of
// its predicted drop is scheduled for undoing and blocks further down steps; any other step
// teaches the scaled share.
void fl_evaluate_step(DynresState *s, double load, double now)
{
    // The first window after a step is passed over, since it may still hold frames from the old
    // level and the cost of the change itself.
    if (!s->eval.active || ++s->eval.windows < 2) return;
    s->eval.active = 0;
    const DynresParams &p = s->params;
    const DynresStepEval &e = s->eval;
    const double predicted_drop = e.load_before - e.predicted;
    const double measured_drop = e.load_before - load;
    // With a load of 0.95 and a prediction of 0.65 the expected drop is 0.30; at a weak ratio of
    // 0.3, a measured drop under 0.09 counts as failed.
    if (e.down && predicted_drop > 0.0 && measured_drop < p.weak_ratio * predicted_drop) {
        // Must come before last_failed_down_t is overwritten. Failures far enough apart start
        // again from the base block, while closer ones keep doubling it up to the limit.
        if (now - s->last_failed_down_t > p.down_block_reset_s) s->down_block_len = p.down_block_s;
        s->undo_level = e.from;
        s->undo_at = now + p.undo_delay_s;
        s->last_failed_down_t = now;
        s->down_blocked_until = now + s->down_block_len;
        s->down_block_len = std::min(2.0 * s->down_block_len, p.down_block_max_s);
        s->reason = "down step did not lower the load (not resolution-bound)";
        s->last_decision_t = now;
        return;
    }
    s->scaled_share = learned_share(s->scaled_share, p.scaled_share_rate, e.from, e.to, e.load_before, load);
}

// True (and the level changed) when a pending undo fell due and moved the level.
bool fl_run_undo(DynresState *s, double now)
{
    // Levels start at 1, so 0 can stand for no undo pending.
    if (s->undo_level == 0 || now < s->undo_at) return false;
    const int target = std::clamp(static_cast<int>(s->undo_level), static_cast<int>(s->floor),
                                  static_cast<int>(s->ceiling));
    s->undo_level = 0;
    if (target == s->level) return false;
    s->level = target;
    ++s->undos;
    s->prev_load = -1.0;
    s->reason = "undo";
    // Counts as an up step, so the next one waits the up-after-up spacing. The level tables are
    // not marked, so stepping down from the restored level is no relapse.
    s->last_step_up = 1;
    fl_clear_headroom(s);
    s->last_step_t = s->last_decision_t = now;
    return true;
}

// Walks down one level at a time and so takes the smallest drop predicted to reach the target.
// From level 4 at load 1.2 with share 0.6 and target 0.8, level 3 predicts 0.885 and level 2
// predicts 0.66, so 2 is chosen. If none reaches it, the floor is.
int fl_down_target(const DynresState *s, double load)
{
    for (int n = s->level - 1; n >= s->floor; --n)
        if (dynres_predict(s, s->level, n, load) <= s->params.down_target) return n;
    return s->floor;
}

int fl_take_down_step(DynresState *s, double load, int late, double now)
{
    const DynresParams &p = s->params;
    const int target = fl_down_target(s, load);
    // Has to see the old level, as does the evaluation started next; both come before the level is
    // assigned.
    if (note_leaving_level(&s->levels, s->level, now, p.relapse_window_s, p.up_block_max_s)) ++s->relapses;
    fl_start_eval(s, target, true, load);
    ++s->downs;
    s->level = target;
    s->prev_load = -1.0;
    s->last_step_up = 0;
    s->reason = late >= p.busy_late_frames ? "busy with late frames" : "busy for two windows";
    s->last_step_t = s->last_down_t = s->last_decision_t = now;
    return target;
}

// Adds up the budget time of consecutive windows that would still fit one level higher; a single
// late frame or too high a prediction starts the count again. With 0.5 s windows, 3 s of headroom
// takes six good windows.
void fl_gather_headroom(DynresState *s, double load, int late, double budget_sum, double now)
{
    const DynresParams &p = s->params;
    if (late == 0 && dynres_predict(s, s->level, s->level + 1, load) <= p.up_load)
        s->headroom_s += budget_sum;
    else
        s->headroom_s = 0.0;
    const double spacing = s->last_step_up ? p.up_after_up_s : p.up_after_down_s;
    // Only arms the step. dynres_sample takes it on a later frame with enough spare time to pay
    // for the change.
    if (s->headroom_s >= p.up_headroom_s - kWindowSlack && now - s->last_step_t >= spacing &&
        !up_blocked(s->levels, s->level + 1, now))
        s->up_armed = 1;
}

int fl_complete_window(DynresState *s, double now)
{
    const DynresParams &p = s->params;
    const double load = s->win_busy / s->win_budget;
    const double budget_sum = s->win_budget;
    const int late = s->win_late;
    s->last_load = load;
    s->last_fps = s->win_interval > 0.0 ? s->win_frames / s->win_interval : 0.0;
    s->last_late = late;
    s->last_valid = 1;
    ++s->windows;
    // The sums were copied out above because the next frame must start a fresh window, whichever
    // way this function returns.
    fl_empty_window(s);

    // The evaluation comes first because it may schedule an undo. While a step is being judged or
    // an undo is waiting, no new step is chosen, though the load is still remembered for the
    // sustained test.
    fl_evaluate_step(s, load, now);
    if (fl_run_undo(s, now)) return s->level;
    decay_up_block(&s->levels, s->level, now, p.up_block_decay_s, p.up_block_s);
    const double previous = s->prev_load;
    s->prev_load = load;
    if (s->eval.active || s->undo_level != 0) return s->level;

    // Either a high load with late frames in this window, or two windows running over the
    // sustained limit even without late frames.
    const bool busy = (load >= p.busy_load && late >= p.busy_late_frames) ||
                      (load > p.sustained_load && previous > p.sustained_load);
    if (busy) {
        fl_clear_headroom(s);
        // Many late frames override the spacing between down steps, but not the block set by a
        // failed one.
        const bool spaced = now - s->last_down_t >= p.down_interval_s || late >= p.urgent_late_frames;
        if (s->level > s->floor && now >= s->down_blocked_until && spaced) return fl_take_down_step(s, load, late, now);
        return s->level;
    }
    if (s->level >= s->ceiling) {
        fl_clear_headroom(s);
        return s->level;
    }
    fl_gather_headroom(s, load, late, budget_sum, now);
    return s->level;
}

// ---- Render-thread cost controller ----

void rt_empty_window(DynrtState *s)
{
    s->win_budget = s->win_interval = s->win_cost = s->win_bp = s->win_gen = 0.0;
    s->win_frames = s->win_measured = 0;
}

// A pending strike survives this; it ends by a later judgement or by its age.
void rt_forget_measurements(DynrtState *s)
{
    if (s->win_frames > 0) ++s->held_windows;
    rt_empty_window(s);
    s->over_count = 0;
    s->headroom_s = 0.0;
    s->eval.active = 0;
}

void rt_add_to_window(DynrtState *s, const DynrtSample &x)
{
    s->win_budget += x.budget;
    s->win_interval += x.interval;
    ++s->win_frames;
    // Frames without a finished measurement still count towards time and budget, which is why
    // costs are later averaged over win_measured and not win_frames.
    if (x.measured_frames > 0 && x.render_cost >= 0.0) {
        s->win_measured += x.measured_frames;
        s->win_cost += x.render_cost;
        // Capped at the render cost, so the load without generation cannot fall below zero.
        s->win_gen += std::min(x.render_cost, std::max(x.gen_cost, 0.0));
    }
    if (x.backpressure > 0.0) s->win_bp += x.backpressure;
}

// The sums of a complete window, taken before the window is emptied.
struct RtWindow {
    double budget, interval, cost, bp, gen;
    int frames, measured;
};

// The caller has checked that at least one frame was measured. A budget of 0.25 s over 15 frames
// is 16.7 ms each; a cost of 0.12 s over 12 measured frames is 10 ms, so the load is 0.6.
void rt_window_figures(DynrtState *s, const RtWindow &w, double *cost_per_frame)
{
    const double budget_per_frame = w.budget / w.frames;
    *cost_per_frame = w.cost / w.measured;
    s->last_load = *cost_per_frame / budget_per_frame;
    s->last_load_nogen = (w.cost - w.gen) / w.measured / budget_per_frame;
    s->last_bp_share = w.interval > 0.0 ? w.bp / w.interval : 0.0;
    s->last_guest_hz = w.interval > 0.0 ? w.frames / w.interval : 0.0;
    s->last_valid = 1;
}

void rt_start_eval(DynrtState *s, int to, bool down)
{
    s->eval = DynrtStepEval{1, s->level, to, 0, down ? 1 : 0, s->last_load,
                            dynrt_predict(s, s->level, to, s->last_load), s->last_bp_share};
}

// Two failed down steps in a row: back to the higher start level, down steps blocked.
void rt_second_failure(DynrtState *s, double now)
{
    const DynrtParams &p = s->params;
    // Goes back to before the first of the two failures: steps from 5 to 4 and from 4 to 3 that
    // both fail return to 5.
    const int from = std::max(s->eval.from, s->strike_level);
    s->strike_pending = 0;
    if (now - s->last_failed_down_t > p.down_block_reset_s) s->down_block_len = p.down_block_s;
    const int target = std::clamp(from, static_cast<int>(s->floor), static_cast<int>(s->ceiling));
    s->last_failed_down_t = now;
    s->down_blocked_until = now + s->down_block_len;
    s->down_block_len = std::min(2.0 * s->down_block_len, p.down_block_max_s);
    if (target != s->level) {
        s->level = target;
        ++s->undos;
        s->last_step_t = now;
    }
    s->reason = "two down steps did not lower the cost: undone, down steps blocked";
    s->over_count = 0;
    s->headroom_s = 0.0;
    s->last_decision_t = now;
}

// Judges a pending step on the second window after it. True when the window's work ends here.
bool rt_evaluate_step(DynrtState *s, double now)
{
    const DynrtParams &p = s->params;
    if (!s->eval.active) return false;
    // The first window after a step makes no decision at all, as it may still carry the cost of
    // the change.
    if (++s->eval.windows < 2) {
        decay_up_block(&s->levels, s->level, now, p.up_block_decay_s, p.up_block_s);
        return true;
    }
    s->eval.active = 0;
    const DynrtStepEval &e = s->eval;
    const double predicted_drop = e.cost_before - e.predicted;
    const double measured_drop = e.cost_before - s->last_load;
    // A queue that was full and has drained proves the step helped, even if the cost per frame
    // barely moved.
    const bool relieved = e.bp_before >= p.queue_high && s->last_bp_share < p.queue_low;
    if (!(e.down && predicted_drop > 0.0 && measured_drop <= p.weak_ratio * predicted_drop && !relieved)) {
        s->strike_pending = 0;
        s->scaled_share =
            learned_share(s->scaled_share, p.scaled_share_rate, e.from, e.to, e.cost_before, s->last_load);
        return false;
    }
    s->descent_armed = 0;
    if (s->strike_pending) {
        rt_second_failure(s, now);
        return true;
    }
    // The first failure is only noted, and the window goes on to the normal decision. If the load
    // is still over, another down step can follow at once, and its result settles the matter.
    s->strike_pending = 1;
    s->strike_level = e.from;
    s->strike_t = now;
    s->reason = "down step removed less than predicted (one strike)";
    s->last_decision_t = now;
    return false;
}

void rt_step_down(DynrtState *s, double now)
{
    const DynrtParams &p = s->params;
    const double load = s->last_load;
    int target = s->level - 1;
    if (s->descent_armed && (load >= p.interval_share || s->over_count >= p.over_windows) && s->level - 1 > s->floor) {
        // Uses the area alone, as if the whole cost scaled with it. From level 6 at load 1.5,
        // level 5 gives 1.04, over the 0.78 target, so dynrt_descent_target is asked and answers 4
        // (0.67).
        const double area = static_cast<double>(target) * target / (static_cast<double>(s->level) * s->level);
        if (area * load > p.descent_target) {
            target = dynrt_descent_target(s, s->level, load);
            ++s->fast_downs;
            s->reason = "fast descent (predicted from area)";
        }
    }
    // Set for single steps too; the first window that is no longer over then ends the fast descent
    // in rt_decide.
    if (s->descent_armed) s->descent_used = 1;
    rt_start_eval(s, target, true);
    if (note_leaving_level(&s->levels, s->level, now, p.relapse_window_s, p.up_block_max_s)) ++s->relapses;
    s->level = target;
    ++s->downs;
    s->over_count = 0;
    s->last_step_t = s->last_down_t = s->last_decision_t = now;
}

void rt_consider_up(DynrtState *s, double budget_sum, double now)
{
    const DynrtParams &p = s->params;
    if (s->level >= s->ceiling) {
        s->headroom_s = 0.0;
        return;
    }
    // Even a small queue wait means the render thread is not clearly ahead, so the headroom starts
    // again from zero.
    if (s->last_bp_share >= p.queue_low)
        s->headroom_s = 0.0;
    else if (dynrt_predict(s, s->level, s->level + 1, s->last_load) <= p.up_cost)
        s->headroom_s += budget_sum;
    else
        s->headroom_s = 0.0;
    if (s->headroom_s < p.up_headroom_s - kWindowSlack || now - s->last_step_t < p.up_interval_s ||
        up_blocked(s->levels, s->level + 1, now))
        return;
    // Having room to go up means the descent is finished; later down steps go one level at a time
    // until it is armed again.
    s->descent_armed = 0;
    rt_start_eval(s, s->level + 1, false);
    ++s->level;
    s->levels.last_up_into[s->level] = now;
    ++s->ups;
    s->headroom_s = 0.0;
    s->reason = "headroom";
    s->last_step_t = s->last_decision_t = now;
}

// Over budget or a full queue: step down unless at the floor, blocked, or (for an ordinary over
// budget window) not over for long enough.
void rt_over(DynrtState *s, bool full_queue, double now)
{
    const DynrtParams &p = s->params;
    s->last_over = 1;
    s->headroom_s = 0.0;
    // Counted also at the floor and while blocked, so a load that stays high can act as soon as
    // the block ends.
    ++s->over_count;
    if (s->level <= s->floor) {
        s->reason = "over budget at the floor";
        return;
    }
    if (now < s->down_blocked_until) return;
    if (full_queue) {
        s->reason = "queue full (render thread behind)";
    } else if (s->last_load < p.interval_share) {
        // With the defaults, a load from 0.85 to below 1.0 needs two windows in a row; a load of
        // 1.0 or more, or a full queue, acts at once.
        if (s->over_count < p.over_windows) return;
        s->reason = "render cost over budget";
    } else {
        s->reason = "render cost over the interval";
    }
    rt_step_down(s, now);
}

void rt_decide(DynrtState *s, double budget_sum, double now)
{
    const DynrtParams &p = s->params;
    const bool full_queue = s->last_bp_share >= p.queue_high;
    // When the guest itself is the slow part, a lower resolution would cost picture quality
    // without gaining speed.
    if (!s->last_guest_bound && (s->last_load >= 1.0 - p.over_margin || full_queue)) {
        rt_over(s, full_queue, now);
        return;
    }
    s->last_over = 0;
    s->over_count = 0;
    if (s->descent_used) s->descent_armed = 0;
    if (s->last_guest_bound) s->reason = "guest-bound (no step)";
    rt_consider_up(s, budget_sum, now);
}

void rt_complete_window(DynrtState *s, double now)
{
    const DynrtParams &p = s->params;
    ++s->windows;
    const RtWindow w{s->win_budget, s->win_interval, s->win_cost, s->win_bp, s->win_gen, s->win_frames, s->win_measured};
    rt_empty_window(s);
    // The test for at least one measured frame protects the division in rt_window_figures. With a
    // share of 0.5, a window of 15 frames needs 8 measured ones; a thinner one also cancels a
    // pending evaluation and keeps the previous figures.
    if (w.measured < 1 || w.measured < p.measured_share * w.frames) {
        ++s->thin_windows;
        s->over_count = 0;
        s->headroom_s = 0.0;
        s->eval.active = 0;
        return;
    }
    double cost_per_frame = 0.0;
    rt_window_figures(s, w, &cost_per_frame);
    if (s->descent_armed) {
        // Zero means the clock has not started. It starts at the first usable window, so time
        // spent in holds or thin windows is not taken from the descent.
        if (s->descent_expiry == 0.0)
            s->descent_expiry = now + p.descent_time_s;
        else if (s->descent_expiry < now)
            s->descent_armed = 0;
    }
    const double frame_time = w.interval / w.frames;
    // Example with a 16.7 ms budget: frames of 20 ms exceed 17.2 ms, a render cost of 10 ms is
    // under 18 ms, and the queue is empty, so the guest is what limits the speed.
    s->last_guest_bound = s->last_bp_share < p.queue_low && frame_time > p.guest_slow_ratio * (w.budget / w.frames) &&
                          cost_per_frame < frame_time * p.guest_cost_ratio;
    if (s->last_guest_bound) ++s->guest_bound_windows;
    if (rt_evaluate_step(s, now)) return;
    if (s->strike_pending && now - s->strike_t > p.strike_expiry_s) s->strike_pending = 0;
    decay_up_block(&s->levels, s->level, now, p.up_block_decay_s, p.up_block_s);
    rt_decide(s, w.budget, now);
}

} // namespace

extern "C" {

void dynres_default_params(DynresParams *out)
{
    *out = DynresParams{};
    out->window_s = 0.5;
    out->late_ratio = 1.1;
    out->gap_ratio = 4.0;
    out->gap_hold_s = 1.0;
    out->busy_load = 0.9;
    out->busy_late_frames = 2;
    out->sustained_load = 0.92;
    out->down_target = 0.8;
    out->down_interval_s = 2.0;
    out->urgent_late_frames = 6;
    out->weak_ratio = 0.3;
    out->undo_delay_s = 1.0;
    out->down_block_s = 30.0;
    out->down_block_max_s = 480.0;
    out->down_block_reset_s = 300.0;
    // Up steps must be predicted to land at 0.75 or less, below the 0.8 a down step aims for and
    // the 0.9 that counts as busy. These gaps keep the level from swinging back and forth.
    out->up_load = 0.75;
    out->up_headroom_s = 3.0;
    out->up_after_up_s = 3.0;
    out->up_after_down_s = 5.0;
    out->relapse_window_s = 10.0;
    out->up_block_s = 10.0;
    out->up_block_max_s = 160.0;
    out->up_block_decay_s = 60.0;
    out->scaled_share_start = 0.6;
    out->scaled_share_rate = 0.3;
    out->step_cost_start_s = 0.004;
}

void dynres_init(DynresState *s, const DynresParams *params, int floor, int ceiling, int level)
{
    start_state(s, params, dynres_default_params, floor, ceiling, level);
    // Set after start_state, which zeroes the whole struct.
    s->prev_load = -1.0;
    s->step_cost_s = s->params.step_cost_start_s;
}

int dynres_sample(DynresState *s, const DynresSample *x, double now)
{
    if (sample_skipped(s, x, now, fl_forget_measurements)) return s->level;
    const DynresParams &p = s->params;
    const double busy = std::max(x->busy, 0.0);
    // The level change has to fit into the spare time of this frame: a budget of 16.7 ms with 10
    // ms busy leaves 6.7 ms, enough for a 4 ms step. The frame itself is not added to the window.
    if (s->up_armed && x->budget - busy >= s->step_cost_s && s->level < s->ceiling) return fl_take_up_step(s, now);
    fl_add_to_window(s, *x, busy);
    if (s->win_budget >= p.window_s - kWindowSlack) return fl_complete_window(s, now);
    return s->level;
}

void dynres_hold(DynresState *s, double now, double seconds) { hold_for(s, now, seconds, fl_forget_measurements); }

int dynres_force(DynresState *s, int level)
{
    return force_level(s, level, [](DynresState *st) {
        // A scheduled undo would otherwise pull the level away once the force is released.
        st->undo_level = 0;
        fl_discard_window(st);
    });
}

void dynres_note_step_cost(DynresState *s, double seconds)
{
    // A running average that follows real step times: from 4 ms, one step of 10 ms moves it to 5.8
    // ms. Zero or negative timings are ignored.
    if (seconds > 0.0) s->step_cost_s += (seconds - s->step_cost_s) * kStepCostRate;
}

double dynres_up_blocked_s(const DynresState *s, int level, double now) { return blocked_seconds(s->levels, level, now); }

double dynres_predict(const DynresState *s, int from, int to, double load)
{
    return predict_with(s->scaled_share, from, to, load);
}

void dynrt_default_params(DynrtParams *out)
{
    *out = DynrtParams{};
    out->window_s = 0.25;
    out->over_margin = 0.15;
    out->over_windows = 2;
    out->interval_share = 1.0;
    // Between queue_low and queue_high the wait neither forces a down step nor allows headroom to
    // build up.
    out->queue_high = 0.05;
    out->queue_low = 0.01;
    out->guest_slow_ratio = 1.03;
    out->guest_cost_ratio = 0.9;
    out->up_cost = 0.7;
    out->up_headroom_s = 3.0;
    out->up_interval_s = 2.0;
    out->weak_ratio = 0.3;
    out->down_block_s = 20.0;
    out->down_block_max_s = 320.0;
    out->down_block_reset_s = 300.0;
    out->strike_expiry_s = 2.0;
    out->relapse_window_s = 10.0;
    out->up_block_s = 10.0;
    out->up_block_max_s = 160.0;
    out->up_block_decay_s = 60.0;
    out->scaled_share_start = 0.8;
    out->scaled_share_rate = 0.3;
    out->gap_ratio = 4.0;
    out->gap_hold_s = 1.0;
    out->measured_share = 0.5;
    // Zero or less turns the fast descent off, both at init and when arming it.
    out->descent_time_s = 6.0;
    out->descent_target = 0.78;
}

void dynrt_init(DynrtState *s, const DynrtParams *params, int floor, int ceiling, int level)
{
    start_state(s, params, dynrt_default_params, floor, ceiling, level);
    s->descent_armed = s->params.descent_time_s > 0.0 ? 1 : 0;
}

int dynrt_sample(DynrtState *s, const DynrtSample *x, double now)
{
    if (sample_skipped(s, x, now, rt_forget_measurements)) return s->level;
    const DynrtParams &p = s->params;
    rt_add_to_window(s, *x);
    if (s->win_budget >= p.window_s - kWindowSlack) rt_complete_window(s, now);
    return s->level;
}

void dynrt_hold(DynrtState *s, double now, double seconds) { hold_for(s, now, seconds, rt_forget_measurements); }

int dynrt_force(DynrtState *s, int level)
{
    return force_level(s, level, [](DynrtState *st) {
        if (st->win_frames > 0) ++st->held_windows;
        rt_empty_window(st);
    });
}

double dynrt_up_blocked_s(const DynrtState *s, int level, double now) { return blocked_seconds(s->levels, level, now); }

double dynrt_predict(const DynrtState *s, int from, int to, double load)
{
    return predict_with(s->scaled_share, from, to, load);
}

void dynrt_arm_descent(DynrtState *s)
{
    if (s->params.descent_time_s <= 0.0) return;
    s->descent_armed = 1;
    s->descent_used = 0;
    // Zero lets the next usable window start the time limit afresh.
    s->descent_expiry = 0.0;
}

int dynrt_descent_target(const DynrtState *s, int level, double cost)
{
    // With no level left between this one and the floor, the floor is the answer, but not one
    // above the given level.
    if (level - 1 <= s->floor) return std::min(static_cast<int>(s->floor), level);
    const double level_area = static_cast<double>(level) * level;
    for (int n = level - 1; n > s->floor; --n)
        if (static_cast<double>(n) * n * cost / level_area <= s->params.descent_target) return n;
    return s->floor;
}

} // extern "C"
