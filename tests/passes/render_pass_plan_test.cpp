// The render-pass planner's arithmetic: phases, image selection, generation slots, cost and budget.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "passes/render_pass.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fields are first present, step, window start, window length, cost per phase, budget and
// phase limit. With a length of 100 a present at 10 is the fraction 0.1, so times read as
// percentages. A negative budget means no limit.
RenderPassPlanInput window_0_100(double first, double step, double budget, u32 max_phases, double cost = 0)
{
    return RenderPassPlanInput{first, step, 0.0, 100.0, cost, budget, max_phases};
}

std::vector<u32> plan(const RenderPassPlanInput &in, u32 *wanted = nullptr)
{
    u32 out[RENDER_PASS_MAX_PHASES] = {};
    const u32 n = render_pass_plan_phases(&in, out, wanted);
    return std::vector<u32>(out, out + n);
}

TEST(RenderPassPhases, PlansTheCandidatesThatFit)
{
    using V = std::vector<u32>;
    // A phase is the fraction times 65536, rounded to nearest: 0.1 gives 6553.6 and so 6554, 0.7
    // gives 45875.2 and so 45875.
    const V all = {6554, 19661, 32768, 45875, 58982}; // 0.1, 0.3 ... 0.9 of the window
    // With n candidates and p picks, pick k is index floor((k + 0.5) * n / p): five candidates and
    // two picks give 1.25 and 3.75, so 1 and 3. The budget sets p by division, 250 / 100 = 2. A
    // first present before the window is stepped forward, -50 + 3 * 20 = 10.
    struct Case {
        const char *name;
        RenderPassPlanInput in;
        V phases;
    } const cases[] = {
        {"no budget limit", window_0_100(10, 20, -1, 16), all},
        {"two picks spread to indices 1 and 3", window_0_100(10, 20, -1, 2), {19661, 45875}},
        {"one pick in the middle", window_0_100(10, 20, -1, 1), {32768}},
        {"budget 250, cost 100: two", window_0_100(10, 20, 250, 16, 100), {19661, 45875}},
        {"budget 0, cost 0: none", window_0_100(10, 20, 0, 16, 0), {}},
        {"budget without cost: one", window_0_100(10, 20, 5, 16, 0), {32768}},
        {"no max phases", window_0_100(10, 20, -1, 0), {}},
        {"first before the window: the first present after its start", window_0_100(-50, 20, -1, 16),
         {6554, 19661, 32768, 45875, 58982}},
        {"first exactly at the start is not a candidate", window_0_100(0, 25, -1, 16), {16384, 32768, 49152}},
        {"below 1/64 skipped, the window end not kept", window_0_100(1, 33, -1, 16), {22282, 43909}},
        {"first after the window", window_0_100(100, 20, -1, 16), {}},
        {"zero step", window_0_100(10, 0, -1, 16), {}},
        {"no window", RenderPassPlanInput{10, 20, 0, 0, 0, -1, 16}, {}},
        {"step not finite", window_0_100(10, kInf, -1, 16), {}},
        {"first not a number", window_0_100(kNan, 20, -1, 16), {}},
        {"window start not finite", RenderPassPlanInput{10, 20, kInf, 100, 0, -1, 16}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan(c.in), c.phases);
    }
}

TEST(RenderPassPhases, ReportsTheCandidatesWanted)
{
    u32 wanted = 99;
    // Budget 0 plans nothing, yet wanted still reports the five candidates, so a caller can tell a
    // lack of budget from a lack of presents.
    plan(window_0_100(10, 20, 0, 16), &wanted);
    EXPECT_EQ(wanted, 5u);
    // The 5 left by the call before has to be overwritten with 0, even though a zero step plans
    // nothing.
    plan(window_0_100(10, 0, -1, 16), &wanted);
    EXPECT_EQ(wanted, 0u);
    u32 out[RENDER_PASS_MAX_PHASES];
    EXPECT_EQ(render_pass_plan_phases(nullptr, out, &wanted), 0u);
    const RenderPassPlanInput in = window_0_100(10, 20, -1, 16);
    EXPECT_EQ(render_pass_plan_phases(&in, nullptr, nullptr), 0u);
}

TEST(RenderPassPhases, CapsAtSixteenFromSixtyFour)
{
    u32 wanted = 0;
    // 99 presents inside the window: 64 candidates are looked at, 16 spread over them are planned.
    const std::vector<u32> phases = plan(window_0_100(0.5, 1, -1, 40), &wanted);
    EXPECT_EQ(wanted, 64u);
    ASSERT_EQ(phases.size(), 16u);
    // 0.5 and 1.5 lie below 1/64 of the window, so the candidates are 2.5 ... 65.5; the picks are
    // floor((k + 0.5) * 4) = 2, 6, ...: 4.5, 8.5, ...
    for (u32 k = 0; k < 16; ++k)
        EXPECT_EQ(phases[k], static_cast<u32>(std::floor((4.5 + 4.0 * k) / 100.0 * 65536.0 + 0.5))) << k;
}

TEST(RenderPassPhases, AStepFarBelowTheWindowEndsQuickly)
{
    // Adding 1e-300 until 1/64 of the window is reached would take about 1e298 steps, so returning
    // at all is part of the test. The loop below also accepts an empty plan.
    const std::vector<u32> tiny = plan(RenderPassPlanInput{1e-300, 1e-300, 0, 1, 0, -1, 16});
    for (u32 phase : tiny) EXPECT_GE(phase, 1024u); // nothing below 1/64
    // Doubles near 1e20 are 16384 apart, so 1e20 + 1 is 1e20 again and the present does not
    // advance. A loop that waits for it to pass the window's end would not finish.
    const std::vector<u32> stuck = plan(RenderPassPlanInput{1e20, 1, 1e20, 1e6, 0, -1, 16});
    EXPECT_TRUE(stuck.size() <= 1u);
}

TEST(RenderPassPhases, RandomPlansStayOrderedAndInRange)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(-200.0, 200.0), pos(0.01, 150.0);
    for (int i = 0; i < 5000; ++i) {
        // A braced list is evaluated left to right, so the draws keep a fixed order. Cost and
        // budget can both be negative here, and max_phases runs from 0 to 19, past the cap of 16.
        const RenderPassPlanInput in{u(rng), pos(rng), u(rng), pos(rng), u(rng) / 4, u(rng), static_cast<u32>(rng() % 20)};
        u32 wanted = 0;
        const std::vector<u32> phases = plan(in, &wanted);
        ASSERT_LE(phases.size(), 16u);
        ASSERT_LE(phases.size(), in.max_phases);
        ASSERT_LE(phases.size(), wanted);
        for (size_t k = 0; k < phases.size(); ++k) {
            ASSERT_GE(phases[k], 1u);
            ASSERT_LE(phases[k], 65535u);
            if (k) {
                ASSERT_GE(phases[k], phases[k - 1]);
            }
        }
    }
}

TEST(RenderPassSelect, PicksTheTwoImagesAroundThePhase)
{
    // Anchors use the same 16.16 scale and must rise or stay equal. The last is 65535, so phase
    // 0.75 gives 16384 / 32767, a hair over one half, which the tolerance of 1e-4 covers.
    const u32 anchors[] = {0, 32768, 65535};
    // Phase 0.25 is 16384, halfway from 0 to 32768, so alpha is 0.5 towards the upper image. A
    // phase outside the anchors gets the nearest end image alone: lower equals upper and alpha is
    // 0.
    struct Case {
        double phase;
        u32 lower, upper;
        float alpha;
    } const cases[] = {
        {-1.0, 0, 0, 0.0f},    {0.0, 0, 0, 0.0f},      {0.25, 0, 1, 0.5f},
        {0.501, 1, 1, 0.0f},   // within 1/256 above the anchor: that image alone
        {0.499, 1, 1, 0.0f},   // within 1/256 below the next: the next alone
        {0.5, 1, 1, 0.0f},     {0.75, 1, 2, 0.5f},     {1.0, 2, 2, 0.0f},
        {3.0, 2, 2, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase);
        u32 lower = 9, upper = 9;
        float alpha = 9;
        ASSERT_EQ(render_pass_select(anchors, 3, &lower, &upper, &alpha, c.phase), 1);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        EXPECT_NEAR(alpha, c.alpha, 1e-4);
    }
}

TEST(RenderPassSelect, EdgesAndVariants)
{
    const u32 anchors[] = {0, 32768, 65535};
    const u32 flat[] = {1000, 1000, 3000};
    u32 lower = 9, upper = 9;
    float alpha = 9;
    EXPECT_EQ(render_pass_select(nullptr, 3, &lower, &upper, &alpha, 0.5), 0);
    EXPECT_EQ(render_pass_select(anchors, 0, &lower, &upper, &alpha, 0.5), 0);
    // 0.02 * 65536 is 1310.72, between 1000 and 3000, so the blend starts at the equal anchor next
    // to the gap.
    ASSERT_EQ(render_pass_select(flat, 3, &lower, &upper, &alpha, 0.02), 1);
    EXPECT_EQ(lower, 1u); // the last of the equal anchors
    EXPECT_EQ(upper, 2u);
    ASSERT_EQ(render_pass_select(anchors, 3, &lower, &upper, &alpha, kNan), 1);
    EXPECT_EQ(upper, 0u);

    // Unlike render_pass_select, which answers NaN with the first image, this one refuses NaN and
    // phases above 4.0; 4.0 itself is still accepted.
    EXPECT_EQ(render_pass_gen_select(anchors, 3, &lower, &upper, &alpha, 4.0), 1);
    EXPECT_EQ(render_pass_gen_select(anchors, 3, &lower, &upper, &alpha, 4.01), 0);
    EXPECT_EQ(render_pass_gen_select(anchors, 3, &lower, &upper, &alpha, kNan), 0);
    EXPECT_EQ(render_pass_gen_select_mode(anchors, 3, 0, &lower, &upper, &alpha, 4.5), 0);

    ASSERT_EQ(render_pass_gen_select_mode(anchors, 3, 0, &lower, &upper, &alpha, 0.25), 1);
    EXPECT_EQ(upper, 1u);
    EXPECT_FLOAT_EQ(alpha, 0.5f);
    // Mode 1 gives one image without a blend at the same phase where mode 0 mixes images 0 and 1
    // half and half.
    ASSERT_EQ(render_pass_gen_select_mode(anchors, 3, 1, &lower, &upper, &alpha, 0.25), 1);
    EXPECT_EQ(lower, 0u);
    EXPECT_EQ(upper, 0u);
    EXPECT_EQ(alpha, 0.0f);
}

TEST(RenderPassGenerations, PicksSlots)
{
    // A lower order is older, and bit i of the mask marks slot i as holding something. Among 5, 3
    // and 9 slot 1 is the oldest.
    const u32 orders[] = {5, 3, 9};
    EXPECT_EQ(render_pass_generation_write(0, 0b111, orders, 3), 1);
    EXPECT_EQ(render_pass_generation_write(1, 0b111, orders, 3), 0);
    // Slot 2 has no bit set, so it is taken before a filled slot is overwritten, although slot 1
    // is older.
    EXPECT_EQ(render_pass_generation_write(0, 0b011, orders, 3), 2);
    EXPECT_EQ(render_pass_generation_write(2, 0b000, orders, 3), 0);
    EXPECT_EQ(render_pass_generation_write(0, 0b110, orders, 3), 1); // the current slot is never written
    // The only slot is the current one, so there is nowhere to write and the answer is -1.
    EXPECT_EQ(render_pass_generation_write(0, 0b1, orders, 1), -1);
    EXPECT_EQ(render_pass_generation_write(0, 0, orders, 0), -1);
    EXPECT_EQ(render_pass_generation_oldest(0b111, orders, 3), 1);
    EXPECT_EQ(render_pass_generation_oldest(0b101, orders, 3), 0);
    EXPECT_EQ(render_pass_generation_oldest(0, orders, 3), -1);
    EXPECT_EQ(render_pass_generation_oldest(0b111, orders, 0), -1);
    const u32 ties[] = {4, 4, 4};
    // With equal orders the lowest slot index in the mask wins.
    EXPECT_EQ(render_pass_generation_oldest(0b110, ties, 3), 1);
    EXPECT_EQ(render_pass_generation_write(1, 0b111, ties, 3), 0);
    // Only 32 slots are considered.
    std::vector<u32> many(40, 100);
    many[35] = 1;
    EXPECT_EQ(render_pass_generation_oldest(0xffffffffu, many.data(), 40), 0);
}

TEST(RenderPassGenerations, FlipMatching)
{
    // Geometry (path, width, height) must agree; then the origin decides, inverted for a flip.
    EXPECT_EQ(render_pass_gen_flip_matches(0, 1, 2, 0, 640, 480, 1, 2, 0, 640, 480), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 1, 2, 0, 640, 480, 1, 3, 0, 640, 480), 0);
    // With the flip flag set, differing origins match and equal ones do not, the reverse of the
    // two calls above.
    EXPECT_EQ(render_pass_gen_flip_matches(1, 1, 2, 0, 640, 480, 1, 3, 0, 640, 480), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 1, 2, 0, 640, 480, 1, 2, 0, 640, 480), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 1, 2, 1, 640, 480, 1, 2, 0, 640, 480), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 1, 2, 0, 640, 480, 1, 3, 0, 640, 240), 0);
}

TEST(RenderPassCost, EmaAndBudget)
{
    EXPECT_DOUBLE_EQ(render_pass_ema(0, 8), 8);
    // Each valid sample moves the average a quarter of the way: 8 + (16 - 8) / 4 = 10. An average
    // of zero or below is replaced by the sample, and a negative or non-finite sample leaves the
    // average as it was.
    EXPECT_DOUBLE_EQ(render_pass_ema(8, 16), 10);
    EXPECT_DOUBLE_EQ(render_pass_ema(8, 0), 6);
    EXPECT_DOUBLE_EQ(render_pass_ema(8, -1), 8);
    EXPECT_DOUBLE_EQ(render_pass_ema(8, kNan), 8);
    EXPECT_DOUBLE_EQ(render_pass_ema(8, kInf), 8);
    EXPECT_DOUBLE_EQ(render_pass_ema(-3, 5), 5);

    // The first two values are added and scaled, (30 + 10) * 0.5 = 20, then held to the third. A
    // negative or NaN addend counts as 0, and the scale stops at 1: with 2.0 the result below is
    // 10, not 20.
    EXPECT_DOUBLE_EQ(render_pass_budget(30, 10, 100, 0.5), 20);
    EXPECT_DOUBLE_EQ(render_pass_budget(300, 10, 100, 0.5), 100);
    EXPECT_DOUBLE_EQ(render_pass_budget(-30, 10, 100, 2.0), 10);
    EXPECT_DOUBLE_EQ(render_pass_budget(30, -10, 100, 1.0), 30);
    EXPECT_DOUBLE_EQ(render_pass_budget(30, 10, 0, 1.0), 0);
    EXPECT_DOUBLE_EQ(render_pass_budget(30, 10, 100, 0), 0);
    EXPECT_DOUBLE_EQ(render_pass_budget(30, 10, kNan, 1.0), 0);
    EXPECT_DOUBLE_EQ(render_pass_budget(kNan, 10, 100, 1.0), 10);
}

TEST(RenderPassCost, WarmsWithTheMedianThenAverages)
{
    RenderPassCostModel m{};
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    render_pass_cost_add(&m, 0, 10);
    render_pass_cost_add(&m, 0, 30);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0); // not valid before three samples
    // The third sample makes the estimate valid at 20, the middle of 10, 30 and 20. The next one
    // is averaged in: 20 + (40 - 20) / 4 = 25.
    EXPECT_DOUBLE_EQ(render_pass_cost_add(&m, 0, 20), 20);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 20);
    EXPECT_DOUBLE_EQ(render_pass_cost_add(&m, 0, 40), 25);
    // A sample that cannot be used is handed back unchanged and the estimate stays at 25.
    EXPECT_DOUBLE_EQ(render_pass_cost_add(&m, 0, -4), -4);
    EXPECT_TRUE(std::isnan(render_pass_cost_add(&m, 0, kNan)));
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 25);
    EXPECT_DOUBLE_EQ(render_pass_cost_add(nullptr, 0, 7), 7);
    EXPECT_EQ(render_pass_cost_estimate(nullptr), 0.0);
}

TEST(RenderPassCost, SkipsAtMostEightOutliersInARow)
{
    RenderPassCostModel m{};
    for (double s : {10.0, 10.0, 10.0}) render_pass_cost_add(&m, 0, s);
    for (int i = 1; i <= 8; ++i) {
        // Getting 90 back shows that the sample was skipped; a used one returns the new estimate.
        EXPECT_DOUBLE_EQ(render_pass_cost_add(&m, 1, 90), 90) << i;
        EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 10);
    }
    // 10 + (90 - 10) / 4 = 30. Had the tenth been used as well, it would return 45 instead of 90.
    EXPECT_DOUBLE_EQ(render_pass_cost_add(&m, 1, 90), 30); // the ninth is used
    EXPECT_EQ(m.outliers, 0u);
    EXPECT_DOUBLE_EQ(render_pass_cost_add(&m, 1, 90), 90); // and the count starts again
}

// Runs plans without samples until a re-warm is asked for; the number of plans it took.
u32 plans_until_rewarm(RenderPassCostModel *m)
{
    // The bound of 2000 lies above the longest interval, 960, so a return of 0 means that no
    // re-warm was asked for.
    for (u32 plans = 1; plans <= 2000; ++plans)
        if (render_pass_cost_note_plan(m)) return plans;
    return 0;
}

TEST(RenderPassCost, ReMeasuresWithBackOff)
{
    RenderPassCostModel m{};
    EXPECT_EQ(render_pass_cost_note_plan(&m), 0); // no valid estimate: nothing to re-measure
    EXPECT_EQ(m.plans_unsampled, 0u);
    for (double s : {100.0, 100.0, 100.0}) render_pass_cost_add(&m, 0, s);
    // The interval doubles after each re-measure that is not cheaper; the second 960 shows where
    // the doubling stops.
    const u32 expected[] = {30, 60, 120, 240, 480, 960, 960};
    for (u32 interval : expected) {
        SCOPED_TRACE(interval);
        EXPECT_EQ(plans_until_rewarm(&m), interval);
        EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
        EXPECT_DOUBLE_EQ(m.before_rewarm, 100);
        // Their middle value is 100, above the 75 that would count as cheaper. It also keeps the
        // estimate at 100 for the next round.
        for (double s : {100.0, 90.0, 110.0}) render_pass_cost_add(&m, 0, s); // not cheaper
        EXPECT_DOUBLE_EQ(m.before_rewarm, 0);
    }
    // A re-measure at three quarters of the old estimate or below resets the interval.
    EXPECT_EQ(plans_until_rewarm(&m), 960u);
    for (double s : {75.0, 75.0, 75.0}) render_pass_cost_add(&m, 0, s);
    EXPECT_EQ(plans_until_rewarm(&m), 30u);
    // A used sample restarts the count of plans without one.
    for (double s : {40.0, 40.0, 40.0}) render_pass_cost_add(&m, 0, s);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(render_pass_cost_note_plan(&m), 0);
    render_pass_cost_add(&m, 0, 40);
    // Without the restart the first of these calls would be the thirtieth plan and ask for a
    // re-warm.
    for (int i = 0; i < 29; ++i) EXPECT_EQ(render_pass_cost_note_plan(&m), 0);
    EXPECT_EQ(render_pass_cost_note_plan(&m), 1);
}

} // namespace
