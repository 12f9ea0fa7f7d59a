// The two dynamic-resolution controllers, driven by synthetic sample streams. Every frame has a
// budget of 1/64 s, so a frame-load window (0.5 s) is 32 frames and a render-thread window
// (0.25 s) 16 frames, with exact sums; a late frame lasts 1.5 budgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/dynres_control.h"

namespace {

// Feeds hand-made frame samples to two level controllers and checks the levels, counters, timers
// and reason texts that come out. FrameLoad and RenderThread each hold one controller's state and
// a clock that starts at 100 s; frame() moves the clock and passes one sample, and window()
// repeats it for a decision window. No real time passes. State carries over from window to window,
// so the order of calls is the scenario: a step, one window that is counted, one that judges the
// step, then the consequence.
constexpr double kBudget = 1.0 / 64.0;
constexpr double kLate = 1.5 * kBudget;
constexpr int kFlFrames = 32;
constexpr int kRtFrames = 16;

// ---- Frame-load controller ----

struct FrameLoad {
    DynresState s{};
    double now = 100.0;

    FrameLoad(int floor, int ceiling, int level, const DynresParams *p = nullptr) { dynres_init(&s, p, floor, ceiling, level); }

    // The busy share is taken of the budget, not of the interval: a late frame at 0.95 adds
    // 0.95/64 s of work while the clock moves 1.5/64 s. The clock moves first, so a sample bears
    // the time of its frame's end.
    int frame(double busy_share, bool late = false)
    {
        const double interval = late ? kLate : kBudget;
        now += interval;
        const DynresSample x{kBudget, interval, busy_share * kBudget, 0};
        return dynres_sample(&s, &x, now);
    }

    // One whole window: `late` late frames first, then on-time frames, until the window count moves.
    int window(double load, int late = 0)
    {
        // Watching the controller's own counter lets this finish a window that is already partly
        // filled. The cap of 4 x 32 = 128 frames ends the loop when samples are being discarded,
        // and the expectation below then fails.
        const unsigned long long before = s.windows;
        int level = s.level;
        for (int i = 0; s.windows == before && i < 4 * kFlFrames; ++i) level = frame(load, i < late);
        EXPECT_EQ(s.windows, before + 1) << "a window completes";
        return level;
    }
};

TEST(DynresControl, InitClampsAndStartsFromTheDefaults)
{
    DynresState s;
    // The limits are clamped before the level: floor 0 becomes 1, ceiling 40 becomes 32, and level
    // 99 then lands on 32.
    dynres_init(&s, nullptr, 0, 40, 99);
    EXPECT_EQ(s.ceiling, 32);
    EXPECT_EQ(s.floor, 1);
    EXPECT_EQ(s.level, 32);
    EXPECT_DOUBLE_EQ(s.scaled_share, 0.6);
    // No load can be negative, so -1 marks that there is no earlier window to compare with.
    EXPECT_DOUBLE_EQ(s.prev_load, -1.0);
    EXPECT_DOUBLE_EQ(s.step_cost_s, 0.004);
    EXPECT_DOUBLE_EQ(s.down_block_len, 30.0);
    // A step time this far in the past means that the minimum interval between steps cannot hold
    // back the first one.
    EXPECT_DOUBLE_EQ(s.last_step_t, -1e9);
    EXPECT_STREQ(s.reason, "start");
    for (int level = 0; level <= 32; ++level) {
        EXPECT_DOUBLE_EQ(s.levels.last_up_into[level], -1e9) << level;
        EXPECT_DOUBLE_EQ(s.levels.up_block_len[level], 10.0) << level;
    }
    dynres_init(&s, nullptr, 9, 4, 1);
    EXPECT_EQ(s.floor, 4) << "the floor is capped by the ceiling";
    EXPECT_EQ(s.level, 4);
}

TEST(DynresControl, CostModelAndStepCostEstimate)
{
    FrameLoad c(1, 4, 4);
    EXPECT_DOUBLE_EQ(dynres_predict(&c.s, 4, 3, 1.0), 0.7375) << "1.0 x (0.6 x 9/16 + 0.4)";
    // The scaled share grows with the square of the level ratio and the rest stays put: 0.6 x 2.25
    // + 0.4 = 1.75, so 0.4 at level 2 becomes 0.7 at level 3. Levels below 1 give no ratio, and
    // the load comes back unchanged.
    EXPECT_DOUBLE_EQ(dynres_predict(&c.s, 2, 3, 0.4), 0.4 * (0.6 * 2.25 + 0.4));
    EXPECT_DOUBLE_EQ(dynres_predict(&c.s, 0, 3, 0.4), 0.4);
    EXPECT_DOUBLE_EQ(dynres_predict(&c.s, 3, -1, 0.4), 0.4);
    dynres_note_step_cost(&c.s, 0.014);
    // A moving average of weight 0.3: 14 ms measured against an estimate of 4 ms moves it by 10 x
    // 0.3 to 7 ms.
    EXPECT_DOUBLE_EQ(c.s.step_cost_s, 0.004 + 0.010 * 0.3);
    dynres_note_step_cost(&c.s, 0.0);
    EXPECT_DOUBLE_EQ(c.s.step_cost_s, 0.007) << "a step without a measured time teaches nothing";
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&c.s, 33, c.now), 0.0);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&c.s, -1, c.now), 0.0);
}

TEST(DynresControl, DownStepFromFourAtFullLoadTargetsThree)
{
    FrameLoad c(1, 4, 4);
    EXPECT_EQ(c.window(1.0, 2), 3);
    EXPECT_EQ(c.s.downs, 1u);
    EXPECT_STREQ(c.s.reason, "busy with late frames");
    // The step leaves an evaluation open with both levels and the predicted load, against which a
    // later window is judged.
    EXPECT_EQ(c.s.eval.active, 1);
    EXPECT_EQ(c.s.eval.from, 4);
    EXPECT_EQ(c.s.eval.to, 3);
    EXPECT_DOUBLE_EQ(c.s.eval.predicted, 0.7375);
    EXPECT_DOUBLE_EQ(c.s.last_down_t, c.now);
}

// Busy 0.95 with two late frames per window, from level 8 at load 1.2 (target 5, predicted drop
// 0.439) so that a window at 0.95 after the step counts as working. The evaluation window decides
// whether a second step may come before the down interval has passed.
TEST(DynresControl, DownStepsAreSpacedUnlessAWindowIsUrgent)
{
    struct Row {
        const char *name;
        int third_window_late;
        int level_after_third;
    } rows[] = {{"six late frames: urgent", 6, 4}, {"five late frames: waits", 5, 5}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FrameLoad c(1, 8, 8);
        // Level 6 would still predict 1.2 x 0.7375 = 0.885, above the 0.8 aimed for; level 5
        // predicts 1.2 x (0.6 x 25/64 + 0.4) = 0.761, so one step passes over 7 and 6.
        EXPECT_EQ(c.window(1.2, 2), 5);
        const double first_step = c.now;
        EXPECT_EQ(c.window(0.95, 2), 5) << "first window after the step: counted only";
        // The drop of 0.25 exceeds 0.3 x 0.439 = 0.132, so the step worked. Both rows end little
        // more than 1 s after it, and the sixth late frame alone lets the next step through.
        EXPECT_EQ(c.window(0.95, row.third_window_late), row.level_after_third);
        EXPECT_LT(c.now - first_step, 2.0);
        EXPECT_EQ(c.s.downs, row.level_after_third == 4 ? 2u : 1u);
        EXPECT_GT(c.s.scaled_share, 0.5) << "the working step taught the share (0.6 -> 0.5226)";
        // The cost model solved for the measured loads gives a share of 0.342; the estimate moves
        // 0.3 of the way there from 0.6.
        EXPECT_NEAR(c.s.scaled_share, 0.6 + ((0.95 / 1.2 - 1.0) / (25.0 / 64.0 - 1.0) - 0.6) * 0.3, 1e-12);
    }
}

TEST(DynresControl, SteadyBusyStepsOnTheFirstWindowThenNoSoonerThanTheDownInterval)
{
    // A window with two late frames lasts 0.5 + 2 x 0.5/64 = 0.516 s, one without 0.5 s. The four
    // after the step end 0.52, 1.02, 1.53 and 2.05 s later, so the last is the first beyond the 2
    // s interval.
    FrameLoad c(1, 4, 4);
    EXPECT_EQ(c.window(0.95, 2), 3) << "first complete window";
    const double first_step = c.now;
    EXPECT_DOUBLE_EQ(c.s.eval.predicted, 0.95 * 0.7375);
    EXPECT_EQ(c.window(0.95, 2), 3);
    EXPECT_EQ(c.window(0.8, 0), 3) << "evaluated: worked (drop 0.15 >= 0.3 x 0.249)";
    // Levels start at 1, which leaves 0 free to mean that no undo is pending.
    EXPECT_EQ(c.s.undo_level, 0);
    EXPECT_EQ(c.window(0.95, 2), 3) << "busy, but only 1.53 s since the step";
    EXPECT_LT(c.now - first_step, 2.0);
    EXPECT_EQ(c.window(0.95, 2), 2);
    EXPECT_GE(c.now - first_step, 2.0);
    EXPECT_EQ(c.s.downs, 2u);
}

TEST(DynresControl, BusyForTwoWindowsWithoutLateFrames)
{
    FrameLoad c(1, 4, 4);
    EXPECT_EQ(c.window(0.95, 0), 4) << "one window above 0.92 is not enough";
    EXPECT_EQ(c.window(0.95, 0), 3);
    EXPECT_STREQ(c.s.reason, "busy for two windows");
}

// A step that does not lower the load is undone a second later and blocks down steps; the block
// doubles up to its maximum and starts again after 300 s without a failure.
TEST(DynresControl, FailedDownStepsAreUndoneAndBlockDownSteps)
{
    DynresParams no_reset;
    dynres_default_params(&no_reset);
    // Longer than the whole run, so the doubling is seen to stop at 480 s.
    no_reset.down_block_reset_s = 1e6;
    struct Row {
        const char *name;
        const DynresParams *params;
        std::vector<double> blocks;
    } rows[] = {{"defaults: 480 s since the last failure resets", nullptr, {30, 60, 120, 240, 480, 30}},
                {"no reset: capped at 480", &no_reset, {30, 60, 120, 240, 480, 480}}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FrameLoad c(1, 4, 4, row.params);
        std::vector<double> blocks;
        // The sixth failure comes after five blocks of 930 s together, some 1800 windows; the
        // large bound is a stop for a controller that no longer steps.
        for (int i = 0; i < 200000 && blocks.size() < row.blocks.size(); ++i) {
            const unsigned long long undos = c.s.undos;
            const double failed_before = c.s.last_failed_down_t;
            c.window(1.0, 2);
            // The load is fed as 1.0 whatever the level, so each down step fails. A changed
            // failure time marks the window that judged it, where the time left still equals the
            // full block length.
            if (c.s.last_failed_down_t != failed_before) {
                EXPECT_STREQ(c.s.reason, "down step did not lower the load (not resolution-bound)");
                EXPECT_EQ(c.s.level, 3);
                blocks.push_back(c.s.down_blocked_until - c.now);
                const double failed_at = c.now;
                EXPECT_EQ(c.window(1.0, 2), 3) << "0.52 s later: not yet undone";
                EXPECT_EQ(c.window(1.0, 2), 4) << "first window at least 1 s later";
                EXPECT_GE(c.now - failed_at, 1.0);
                EXPECT_EQ(c.s.undos, undos + 1);
                EXPECT_STREQ(c.s.reason, "undo");
            }
            // Besides the steps already recorded as failed, one more may be waiting for its
            // verdict; a further one must have come inside a block.
            if (c.s.downs > blocks.size() + 1) {
                ADD_FAILURE() << "a down step inside the block";
                break;
            }
        }
        ASSERT_EQ(blocks.size(), row.blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) EXPECT_NEAR(blocks[i], row.blocks[i], 1e-9) << i;
    }
}

TEST(DynresControl, UpStepIsArmedByHeadroomAndTakenOnAFrameThatCanPayForIt)
{
    FrameLoad c(1, 4, 2);
    // Level 3 would carry 0.3 x 1.75 = 0.525, below the 0.75 limit, so each window adds 0.5 s of
    // headroom and the sixth completes the 3 s that arm the step.
    for (int w = 0; w < 5; ++w) EXPECT_EQ(c.window(0.3), 2) << w;
    EXPECT_DOUBLE_EQ(c.s.headroom_s, 2.5);
    EXPECT_EQ(c.s.up_armed, 0);
    EXPECT_EQ(c.window(0.3), 2) << "armed at the window's end, not taken there";
    EXPECT_EQ(c.s.up_armed, 1);
    const double tight = 1.0 - 0.003 / kBudget; // spare 3 ms: less than the 4 ms step cost
    // Forty frames run past the end of the next window, so the arming has to outlive a window
    // whose load of 0.808 predicts 1.41 at level 3.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(c.frame(tight), 2) << i;
    EXPECT_EQ(c.frame(1.0 - 0.0041 / kBudget), 3);
    EXPECT_EQ(c.s.ups, 1u);
    EXPECT_STREQ(c.s.reason, "headroom");
    EXPECT_EQ(c.s.up_armed, 0);
    EXPECT_DOUBLE_EQ(c.s.headroom_s, 0.0);
    EXPECT_DOUBLE_EQ(c.s.levels.last_up_into[3], c.now);
    EXPECT_EQ(c.s.eval.active, 1);
    EXPECT_EQ(c.s.eval.down, 0);
}

TEST(DynresControl, NoHeadroomFromWindowsWithLateFramesOrTooMuchPredictedLoad)
{
    FrameLoad c(1, 4, 2);
    for (int w = 0; w < 5; ++w) c.window(0.3);
    c.window(0.3, 1);
    EXPECT_DOUBLE_EQ(c.s.headroom_s, 0.0) << "a late frame resets the headroom";
    c.window(0.3);
    // The window before this one put 0.5 s of headroom back, so the zero checked next is the work
    // of this window.
    c.window(0.45);
    EXPECT_DOUBLE_EQ(c.s.headroom_s, 0.0) << "0.45 x 1.75 = 0.7875 > 0.75 at level 3";
}

// At level 3 the game turns busy 5 s after each up step: every relapse doubles the up block of
// level 3; 60 s at the level brings it back to 10 s.
TEST(DynresControl, RelapsesDoubleTheUpBlockAndALongStayResetsIt)
{
    FrameLoad c(2, 3, 2);
    std::vector<double> blocks;
    auto run_cycle = [&](double stay_s) {
        const unsigned long long relapses = c.s.relapses;
        // Idles until the up block has run out and the step is taken. The fall to 0.3 also makes
        // the previous down step look successful, so no undo or down block disturbs the cycle.
        for (int w = 0; w < 4000 && c.s.level == 2; ++w) c.window(0.3);
        const double entered = c.s.levels.last_up_into[3];
        EXPECT_EQ(c.s.level, 3);
        while (c.now - entered < stay_s) c.window(0.5);
        // Stops in the very window that steps down, so the block read below has not yet begun to
        // run off.
        for (int w = 0; w < 20 && c.s.level == 3; ++w) c.window(0.95, 2);
        EXPECT_EQ(c.s.level, 2);
        if (c.s.relapses > relapses) blocks.push_back(dynres_up_blocked_s(&c.s, 3, c.now));
    };
    for (int i = 0; i < 6; ++i) run_cycle(5.0);
    ASSERT_EQ(blocks.size(), 6u);
    const double expected[] = {10, 20, 40, 80, 160, 160};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(blocks[i], expected[i], 1e-9) << i;
    run_cycle(61.0);
    EXPECT_EQ(c.s.relapses, 6u) << "leaving after 61 s is no relapse";
    run_cycle(5.0);
    ASSERT_EQ(blocks.size(), 7u);
    EXPECT_NEAR(blocks[6], 10.0, 1e-9) << "the long stay reset the block";
}

TEST(DynresControl, HoldsGapsAndHeldFramesDiscardTheOpenWindow)
{
    FrameLoad c(1, 4, 4);
    for (int i = 0; i < 10; ++i) c.frame(0.95);
    dynres_hold(&c.s, c.now, 1.0);
    EXPECT_EQ(c.s.held_windows, 1u);
    EXPECT_EQ(c.s.win_frames, 0);
    // The first 42 frames end within the hold (42 x 1.5/64 = 0.98 s) and are dropped. The other 21
    // are too few for a window of 32, so one is open and none complete.
    for (int i = 0; i < 63; ++i) c.frame(0.95, true); // 63 x 1.5/64 s = 1.48 s: the hold ends on the way
    EXPECT_EQ(c.s.windows, 0u);
    EXPECT_GT(c.s.win_frames, 0);

    DynresSample gap{kBudget, 4.1 * kBudget, 0.0, 0};
    c.now += gap.interval;
    dynres_sample(&c.s, &gap, c.now);
    EXPECT_STREQ(c.s.reason, "gap");
    EXPECT_DOUBLE_EQ(c.s.hold_until, c.now + 1.0);
    EXPECT_EQ(c.s.held_windows, 2u);

    // Sent 5 s on, when the gap's own hold is over, so the held flag in the last field is what
    // keeps this sample out.
    DynresSample held{kBudget, kBudget, 0.0, 1};
    dynres_sample(&c.s, &held, c.now + 5.0);
    EXPECT_EQ(c.s.held_windows, 2u) << "no frames in the window: nothing counted";
    EXPECT_DOUBLE_EQ(c.s.prev_load, -1.0);
}

TEST(DynresControl, ForcingClampsPinsAndReleases)
{
    struct Row {
        int floor, ceiling, asked, expected;
    } rows[] = {{1, 4, 9, 4}, {2, 4, 1, 2}, {1, 4, 3, 3}};
    for (const Row &row : rows) {
        FrameLoad c(row.floor, row.ceiling, row.ceiling);
        EXPECT_EQ(dynres_force(&c.s, row.asked), row.expected) << row.asked;
        EXPECT_EQ(c.s.forced, row.expected);
        EXPECT_STREQ(c.s.reason, "forced");
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < kFlFrames; ++i) EXPECT_EQ(c.frame(2.0, true), row.expected);
        EXPECT_EQ(c.s.windows, 0u) << "samples are ignored while forced";
        EXPECT_EQ(dynres_force(&c.s, 0), row.expected) << "released, the level kept";
        EXPECT_EQ(c.s.forced, 0);
        EXPECT_STREQ(c.s.reason, "force released");
    }
    FrameLoad c(1, 4, 4);
    // Three windows lead to a pending undo: the first steps to 3, the second is counted, the third
    // finds the load unchanged.
    c.window(1.0, 2);
    c.window(1.0, 2);
    c.window(1.0, 2);
    ASSERT_NE(c.s.undo_level, 0);
    dynres_force(&c.s, 3);
    EXPECT_EQ(c.s.undo_level, 0) << "forcing drops a pending undo";
}

// ---- Render-thread cost controller ----

struct RenderThread {
    DynrtState s{};
    double now = 100.0;

    RenderThread(int floor, int ceiling, int level, const DynrtParams *p = nullptr) { dynrt_init(&s, p, floor, ceiling, level); }

    // An unmeasured frame reports zero cost, as measured is also a factor. The interval equals the
    // budget here, so a test of longer frames has to build its own samples.
    int frame(double cost_share, int measured = 1, double bp_share = 0.0)
    {
        now += kBudget;
        const DynrtSample x{kBudget, kBudget, measured, cost_share * kBudget * measured, bp_share * kBudget, 0, 0.0};
        return dynrt_sample(&s, &x, now);
    }

    // A window of 16 frames of which the first `measured` carry a cost measurement.
    int window(double cost_share, int measured = kRtFrames, double bp_share = 0.0)
    {
        // Runs 16 frames without looking at the window counter; calls line up with the
        // controller's windows as long as no odd frames are fed between them.
        int level = s.level;
        for (int i = 0; i < kRtFrames; ++i) level = frame(cost_share, i < measured ? 1 : 0, bp_share);
        return level;
    }
};

DynrtParams no_descent()
{
    DynrtParams p;
    dynrt_default_params(&p);
    p.descent_time_s = 0.0;
    return p;
}

TEST(DynrtControl, InitArmsTheFastDescentWhenItHasATime)
{
    RenderThread c(1, 8, 8);
    EXPECT_EQ(c.s.descent_armed, 1);
    EXPECT_DOUBLE_EQ(c.s.scaled_share, 0.8);
    EXPECT_DOUBLE_EQ(c.s.down_block_len, 20.0);
    const DynrtParams p = no_descent();
    RenderThread off(1, 8, 8, &p);
    EXPECT_EQ(off.s.descent_armed, 0);
    dynrt_arm_descent(&off.s);
    EXPECT_EQ(off.s.descent_armed, 0) << "no descent time: nothing to arm";
}

TEST(DynrtControl, WindowsWithFewerThanHalfTheFramesMeasuredAreThin)
{
    // Half of 16 is 8, so 8 measured frames make a valid window and 7 a thin one. Thin windows
    // still count as windows.
    struct Row {
        int measured;
        unsigned long long thin;
    } rows[] = {{7, 1}, {8, 0}, {0, 1}};
    for (const Row &row : rows) {
        RenderThread c(1, 4, 2);
        c.window(0.3, row.measured);
        EXPECT_EQ(c.s.windows, 1u) << row.measured;
        EXPECT_EQ(c.s.thin_windows, row.thin) << row.measured;
        EXPECT_EQ(c.s.last_valid, row.thin ? 0 : 1) << row.measured;
    }
}

TEST(DynrtControl, FastDescentJumpsToTheLevelWhoseAreaFitsTheTarget)
{
    RenderThread c(1, 8, 8);
    EXPECT_EQ(dynrt_descent_target(&c.s, 8, 2.0), 4) << "16 x 2.0 / 64 = 0.5 <= 0.78; 25 x 2.0 / 64 = 0.78125";
    EXPECT_EQ(c.window(2.0), 4);
    EXPECT_EQ(c.s.fast_downs, 1u);
    EXPECT_EQ(c.s.descent_used, 1);
    EXPECT_STREQ(c.s.reason, "fast descent (predicted from area)");
    // The target is chosen by area alone (0.5 at level 4), but the stored prediction keeps the
    // fifth of the cost that does not scale: 2.0 x (0.2 + 0.2) = 0.8.
    EXPECT_DOUBLE_EQ(c.s.eval.predicted, 2.0 * (0.8 * 16.0 / 64.0 + 0.2));

    const DynrtParams p = no_descent();
    RenderThread plain(1, 8, 8, &p);
    EXPECT_EQ(plain.window(2.0), 7) << "without the descent: one level";
    EXPECT_STREQ(plain.s.reason, "render cost over the interval");
}

TEST(DynrtControl, DescentTargetAtTheFloor)
{
    RenderThread c(3, 8, 8);
    // At cost 20 even level 3 needs 9 x 20 / 64 = 2.8, so the floor is the answer. At 0.1 all
    // lower levels fit and the nearest, 7, is taken.
    struct Row {
        int level;
        double cost;
        int expected;
    } rows[] = {{8, 2.0, 4}, {8, 20.0, 3}, {4, 2.0, 3}, {3, 2.0, 3}, {8, 0.1, 7}};
    for (const Row &row : rows)
        EXPECT_EQ(dynrt_descent_target(&c.s, row.level, row.cost), row.expected) << row.level << " " << row.cost;
}

TEST(DynrtControl, OverBudgetNeedsTwoWindowsBelowTheIntervalShare)
{
    const DynrtParams p = no_descent();
    RenderThread c(1, 4, 4, &p);
    // 0.9 lies above the 0.85 budget but below the full interval, so a first window is merely
    // noted.
    EXPECT_EQ(c.window(0.9), 4);
    EXPECT_EQ(c.s.over_count, 1);
    EXPECT_EQ(c.s.last_over, 1);
    EXPECT_EQ(c.window(0.9), 3);
    EXPECT_STREQ(c.s.reason, "render cost over budget");
    RenderThread q(1, 4, 4, &p);
    EXPECT_EQ(q.window(0.5, kRtFrames, 0.06), 3) << "a full queue steps down at once";
    EXPECT_STREQ(q.s.reason, "queue full (render thread behind)");
    RenderThread f(4, 4, 4, &p);
    f.window(2.0);
    EXPECT_STREQ(f.s.reason, "over budget at the floor");
}

// Two failed down steps within the strike expiry go back to the higher start level and block
// down steps for 20 s; a first strike older than 2 s is forgotten.
TEST(DynrtControl, SecondFailedDownStepIsUndoneAndBlocksDownSteps)
{
    const DynrtParams p = no_descent();
    RenderThread c(1, 4, 4, &p);
    c.window(0.9);
    EXPECT_EQ(c.window(0.9), 3);
    c.window(0.9);
    EXPECT_EQ(c.window(0.9), 3) << "evaluated: failed, one strike";
    EXPECT_EQ(c.s.strike_pending, 1);
    // The strike keeps the level from before the first failed step, so the second failure returns
    // to 4 and not to 3.
    EXPECT_EQ(c.s.strike_level, 4);
    EXPECT_STREQ(c.s.reason, "down step removed less than predicted (one strike)");
    EXPECT_EQ(c.window(0.9), 2);
    c.window(0.9);
    EXPECT_EQ(c.window(0.9), 4) << "second failure: back to the higher start level";
    EXPECT_STREQ(c.s.reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(c.s.undos, 1u);
    EXPECT_DOUBLE_EQ(c.s.down_blocked_until, c.now + 20.0);
    // This is the length of the next block, already doubled. The loop below stops 0.3 s early
    // because a window of 0.25 s must end inside the block.
    EXPECT_DOUBLE_EQ(c.s.down_block_len, 40.0);
    while (c.now < c.s.down_blocked_until - 0.3) EXPECT_EQ(c.window(0.9), 4);

    RenderThread late(1, 4, 4, &p);
    late.window(0.9);
    late.window(0.9);
    late.window(0.9);
    late.window(0.9);
    ASSERT_EQ(late.s.strike_pending, 1);
    // Long enough to outlive the 2 s strike, yet short of the 3 s of headroom an up step needs, so
    // the level is still 3 afterwards.
    for (int w = 0; w < 9; ++w) late.window(0.5); // 2.25 s without over-budget windows
    EXPECT_EQ(late.s.strike_pending, 0) << "the strike expired";
    late.window(0.9);
    EXPECT_EQ(late.window(0.9), 2);
    late.window(0.9);
    EXPECT_EQ(late.window(0.9), 2) << "a single strike again: no undo";
    EXPECT_EQ(late.s.undos, 0u);
}

TEST(DynrtControl, RelievedQueueCountsAsAWorkingStep)
{
    const DynrtParams p = no_descent();
    RenderThread c(1, 4, 4, &p);
    EXPECT_EQ(c.window(0.9, kRtFrames, 0.06), 3);
    // The cost stays at 0.9, which by itself would earn a strike; the emptied queue outweighs it.
    c.window(0.9);
    c.window(0.9);
    EXPECT_EQ(c.s.strike_pending, 0) << "queue went from full to idle: relieved";
}

TEST(DynrtControl, UpStepIsTakenAtTheWindowsEnd)
{
    RenderThread c(1, 4, 3);
    for (int w = 0; w < 11; ++w) EXPECT_EQ(c.window(0.3), 3) << w;
    // The twelfth window is fed frame by frame to pin the step to its sixteenth frame. The
    // frame-load controller instead waits for a frame with time to spare.
    for (int i = 0; i < kRtFrames - 1; ++i) EXPECT_EQ(c.frame(0.3), 3);
    EXPECT_EQ(c.frame(0.3), 4) << "3 s of headroom complete with the twelfth window";
    EXPECT_EQ(c.s.ups, 1u);
    EXPECT_STREQ(c.s.reason, "headroom");
    EXPECT_EQ(c.s.descent_armed, 0) << "an up step disarms the descent";
}

TEST(DynrtControl, GuestBoundWindowsDoNotStep)
{
    RenderThread c(1, 4, 4);
    for (int i = 0; i < kRtFrames; ++i) {
        c.now += 1.2 * kBudget;
        const DynrtSample x{kBudget, 1.2 * kBudget, 1, 0.9 * kBudget, 0.0, 0, 0.0};
        dynrt_sample(&c.s, &x, c.now);
    }
    EXPECT_EQ(c.s.level, 4);
    EXPECT_EQ(c.s.last_guest_bound, 1) << "frames 1.2 budgets long, cost 0.9 of budget < 0.9 x 1.2";
    EXPECT_EQ(c.s.guest_bound_windows, 1u);
    EXPECT_STREQ(c.s.reason, "guest-bound (no step)");
}

TEST(DynrtControl, ForcingClampsAndReleases)
{
    RenderThread c(2, 6, 6);
    EXPECT_EQ(dynrt_force(&c.s, 40), 6);
    EXPECT_EQ(dynrt_force(&c.s, 1), 2);
    EXPECT_EQ(c.window(2.0), 2) << "pinned";
    // A negative request releases the level too, and the pinned level 2 is kept.
    EXPECT_EQ(dynrt_force(&c.s, -1), 2);
    EXPECT_EQ(c.s.forced, 0);
    EXPECT_STREQ(c.s.reason, "force released");
}

} // namespace
