// Frame generation's policy: slots, planning, due times and phases, and the four records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "passes/frame_gen.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FrameGenSlots, CountsDisplayPeriodsPerGuestFrame)
{
    struct Case {
        double interval, refresh;
        int slots;
    } const cases[] = {
        {1.0 / 60, 60, 1},   {1.0 / 59.94, 60, 1}, {1.0 / 60, 120, 2}, {1.0 / 60, 144, 3},
        {1.0 / 60, 6000, 64}, {1.0 / 60, 1e9, 64}, {0, 60, 0},         {1.0 / 60, 0, 0},
        {-1, 60, 0},         {1.0 / 60, -144, 0},  {kNan, 60, 0},      {1.0 / 60, kNan, 0},
        {kInf, 60, 0},       {1.0 / 60, kInf, 0},
        // Up to 1.5 % beyond a whole number of display periods still counts as that number.
        {1.01 / 100, 100, 1}, {1.02 / 100, 100, 2}, {2.02 / 100, 100, 2}, {2.04 / 100, 100, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " s at " << c.refresh << " Hz");
        EXPECT_EQ(fg_slots(c.interval, c.refresh), c.slots);
        const double hz = fg_plan_hz(c.interval, c.refresh);
        if (c.slots) {
            EXPECT_DOUBLE_EQ(hz, c.slots / c.interval);
        } else if (!std::isnan(c.refresh)) {
            EXPECT_EQ(hz, c.refresh);
        }
    }
}

TEST(FrameGenPlan, FitsTheBudget)
{
    const double i = 1.0 / 60;
    struct Case {
        const char *name;
        int ceiling;
        double interval, hz, reserved, cost, factor;
        int frames;
    } const cases[] = {
        {"cost limits to floor(0.01017/0.003)=3, slots-1 = 2", 15, i, 180, 0.004, 0.003, 0.85, 2},
        {"the ceiling limits", 1, i, 180, 0.004, 0.003, 0.85, 1},
        {"the cost limits", 15, i, 600, 0.004, 0.003, 0.85, 3},
        {"too costly", 15, i, 180, 0.004, 0.011, 0.85, 0},
        {"one slot only", 15, i, 60, 0, 0.001, 0.85, 0},
        {"no ceiling", 0, i, 180, 0, 0.001, 0.85, 0},
        {"no interval", 15, 0, 180, 0, 0.001, 0.85, 0},
        {"no present rate", 15, i, 0, 0, 0.001, 0.85, 0},
        {"reserved eats the budget", 15, i, 180, 0.02, 0.001, 0.85, 0},
        {"negative reserved is ignored", 15, i, 180, -1, 0.003, 0.85, 2},
        {"no cost, 40 % of the budget left", 15, i, 180, i * 0.85 * 0.6, 0, 0.85, 1},
        {"no cost, under a third left", 15, i, 180, i * 0.85 * 0.7, 0, 0.85, 0},
        {"no cost, nothing reserved", 15, i, 180, 0, 0, 0.85, 1},
        {"not-a-number factor", 15, i, 180, 0, 0.001, kNan, 0},
        {"not-a-number cost plans as unknown", 15, i, 180, 0, kNan, 0.85, 1},
        {"infinite cost", 15, i, 180, 0, kInf, 0.85, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fg_plan(c.ceiling, c.interval, c.hz, c.reserved, c.cost, c.factor), c.frames);
    }
}

TEST(FrameGenPlan, WithoutCostNeedsAThirdOfTheUsableInterval)
{
    // Exact binary values: the budget left is exactly a third of interval x factor.
    EXPECT_EQ(fg_plan(15, 0.75, 4, 0.5, 0, 1.0), 1);
    EXPECT_EQ(fg_plan(15, 0.75, 4, 0.5 + 0x1p-20, 0, 1.0), 0);
}

TEST(FrameGenStep, SpacesGeneratedFrames)
{
    EXPECT_DOUBLE_EQ(fg_step_s(2, 1.0 / 60, 144), 1.0 / 144);
    EXPECT_DOUBLE_EQ(fg_step_s(2, 0.03, 0), 0.01);
    EXPECT_DOUBLE_EQ(fg_step_s(0, 0.03, 0), 0.03);
    EXPECT_DOUBLE_EQ(fg_step_s(3, -1, 0), 0.0);
    EXPECT_DOUBLE_EQ(fg_step_s(-1, 0.05, -2), 0.05);
}

TEST(FrameGenDue, KeepsOrRestartsTheCadence)
{
    struct Case {
        u64 previous, now, period, due;
    } const cases[] = {
        {0, 1000, 100, 1100},     // no previous due time
        {1000, 1000, 100, 1100},  // exactly on time
        {1000, 1049, 100, 1100},  // within half a period: cadence kept
        {1000, 1050, 100, 1150},  // half a period behind: restarts
        {1000, 999, 100, 1099},   // before the due time: restarts from now
        {1000, 1001, 3, 1004},    // 3 / 2 = 1 with integer halving: 1 behind restarts
        {1000, 1000, 3, 1003},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " " << c.now << " " << c.period);
        EXPECT_EQ(fg_next_due(c.previous, c.now, c.period), c.due);
    }
}

TEST(FrameGenPhase, StandsOneStepAhead)
{
    EXPECT_DOUBLE_EQ(fg_clock_phase(3000, 2000, 10000), 0.5);
    EXPECT_EQ(fg_clock_phase(985, 0, 1000), 0.0);  // exactly 0.985: too late
    EXPECT_DOUBLE_EQ(fg_clock_phase(984, 0, 1000), 0.984);
    EXPECT_EQ(fg_clock_phase(2000, 0, 1000), 0.0);
    EXPECT_EQ(fg_clock_phase(10, 10, 0), 0.0);
}

TEST(FrameGenHash, IsFnv1aOverLittleEndianWords)
{
    const u32 abcd = 0x64636261u; // "abcd"
    EXPECT_EQ(fg_hash(FG_HASH_BASIS, &abcd, 1), 0xce3479bdu);
    EXPECT_EQ(fg_hash(0x811c9dc5u, nullptr, 0), 0x811c9dc5u);
    const u32 two[2] = {0x64636261u, 0x64636261u};
    EXPECT_EQ(fg_hash(fg_hash(FG_HASH_BASIS, &abcd, 1), &abcd, 1), fg_hash(FG_HASH_BASIS, two, 2));
}

TEST(FrameGenBreaker, BacksOffOnRepeatedTrips)
{
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8.0, 2.0);
    EXPECT_TRUE(fg_breaker_open(&b, 0.0));
    EXPECT_EQ(b.reason, nullptr);

    fg_breaker_trip(&b, "first", 10.0);
    EXPECT_FALSE(fg_breaker_open(&b, 10.49));
    EXPECT_TRUE(fg_breaker_open(&b, 10.5));

    // During a block a trip only counts.
    fg_breaker_trip(&b, "blocked", 10.2);
    EXPECT_EQ(b.trips, 2u);
    EXPECT_STREQ(b.reason, "blocked");
    EXPECT_DOUBLE_EQ(b.blocked_until, 10.5);

    // 1.5 s after the first trip, within the window after the block: the back-off doubles.
    fg_breaker_trip(&b, "second", 11.5);
    EXPECT_DOUBLE_EQ(b.backoff, 1.0);
    EXPECT_FALSE(fg_breaker_open(&b, 12.49));
    EXPECT_TRUE(fg_breaker_open(&b, 12.5));

    // Long after the window: back to the base.
    fg_breaker_trip(&b, "later", 20.0);
    EXPECT_DOUBLE_EQ(b.backoff, 0.5);
    EXPECT_EQ(b.trips, 4u);
}

TEST(FrameGenBreaker, BackOffIsCappedAndClockGarbageIgnored)
{
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 1.5, 10.0);
    double now = 0;
    for (int i = 0; i < 5; ++i) {
        fg_breaker_trip(&b, "x", now);
        now = b.blocked_until;
    }
    EXPECT_DOUBLE_EQ(b.backoff, 1.5);
    fg_breaker_trip(&b, "nan", kNan);
    EXPECT_TRUE(fg_breaker_open(&b, now + 0.01));
    EXPECT_FALSE(fg_breaker_open(nullptr, 0.0));
    fg_breaker_trip(nullptr, "x", 0.0);
    fg_breaker_init(nullptr, 0, 0, 0);
}

FgCostModel cost_model(int clamp)
{
    FgCostModel m;
    fg_cost_init(&m, 2.0, 16.0);
    m.clamp = clamp;
    return m;
}

TEST(FrameGenCost, AveragesWithOptionalClamp)
{
    FgCostModel clamped = cost_model(1), open = cost_model(0);
    for (FgCostModel *m : {&clamped, &open}) {
        fg_cost_add(m, 0.001, 0.0);
        EXPECT_DOUBLE_EQ(m->estimate, 0.001);
        fg_cost_add(m, 0.010, 0.0);
    }
    EXPECT_NEAR(clamped.estimate, 0.0016, 1e-12);
    EXPECT_NEAR(open.estimate, 0.0028, 1e-12);
    EXPECT_EQ(open.samples, 2u);
}

TEST(FrameGenCost, ColdSamplesAreDiscarded)
{
    FgCostModel m = cost_model(0);
    fg_cost_add(&m, 0.002, 0.0);
    fg_cost_cold(&m, 2);
    fg_cost_cold(&m, 1); // never lowers what is still to discard
    fg_cost_add(&m, 0.050, 0.0);
    fg_cost_add(&m, 0.040, 0.0);
    EXPECT_DOUBLE_EQ(m.estimate, 0.002);
    EXPECT_EQ(m.cold_discarded, 2u);
    fg_cost_add(&m, 0.0, 0.0);
    fg_cost_add(&m, -1.0, 0.0);
    fg_cost_add(&m, kNan, 0.0);
    fg_cost_add(&m, kInf, 0.0);
    EXPECT_DOUBLE_EQ(m.estimate, 0.002);
    fg_cost_add(&m, 0.012, 0.0);
    EXPECT_NEAR(m.estimate, 0.004, 1e-12);
}

TEST(FrameGenCost, ProbesAndBacksOffWhileTooCostly)
{
    FgCostModel m = cost_model(0);
    const double budget = 0.005;
    EXPECT_EQ(fg_cost_estimate(&m, 0.0, budget), 0.0); // no estimate yet
    fg_cost_add(&m, 0.010, budget);
    double now = 100.0;
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now, budget), 0.010); // over budget from now on
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now + 1.99, budget), 0.010);
    const double expected_backoff[] = {2.0, 4.0, 8.0, 16.0, 16.0};
    for (double backoff : expected_backoff) {
        SCOPED_TRACE(backoff);
        EXPECT_DOUBLE_EQ(m.backoff, backoff);
        now += backoff;
        EXPECT_EQ(fg_cost_estimate(&m, now, budget), 0.0); // the probe
        EXPECT_TRUE(m.suspended);
        EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now + 0.1, budget), 0.010); // only once
        fg_cost_add(&m, 0.010, budget); // still too costly
        EXPECT_FALSE(m.suspended);
        EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now + m.backoff - 0.01, budget), 0.010);
    }
    EXPECT_EQ(m.probes, 5u);
    // A cheap probe: the estimate is replaced outright and the back-off returns to its start.
    now += 16.0;
    EXPECT_EQ(fg_cost_estimate(&m, now, budget), 0.0);
    fg_cost_add(&m, 0.001, budget);
    EXPECT_DOUBLE_EQ(m.estimate, 0.001);
    EXPECT_DOUBLE_EQ(m.backoff, 2.0);
    EXPECT_DOUBLE_EQ(m.over_since, -1.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now + 1, budget), 0.001);
}

TEST(FrameGenCost, SuspensionEndsWithTheBackOff)
{
    FgCostModel m = cost_model(0);
    fg_cost_add(&m, 0.010, 0.0);
    fg_cost_estimate(&m, 0.0, 0.005);
    EXPECT_EQ(fg_cost_estimate(&m, 2.0, 0.005), 0.0);
    // No sample came: after the back-off the estimate is planned with again, and the next probe
    // waits another back-off.
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 4.0, 0.005), 0.010);
    EXPECT_FALSE(m.suspended);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 5.9, 0.005), 0.010);
    EXPECT_EQ(fg_cost_estimate(&m, 6.0, 0.005), 0.0);
    EXPECT_EQ(fg_cost_estimate(nullptr, 0, 0), 0.0);
}

TEST(FrameGenCeiling, FallsAfterTroubleAndClimbsBackSlowly)
{
    FgCeiling c;
    fg_ceiling_init(&c, 15, 2.0);
    EXPECT_EQ(fg_ceiling_get(&c, 0.0), 15);
    fg_ceiling_trip(&c, 0, 1.0);
    EXPECT_EQ(fg_ceiling_get(&c, 1.0), 15);
    fg_ceiling_trip(&c, 4, 10.0);
    EXPECT_EQ(fg_ceiling_get(&c, 10.0), 3);
    fg_ceiling_trip(&c, 1, 11.0);
    EXPECT_EQ(fg_ceiling_get(&c, 12.99), 1);
    EXPECT_EQ(fg_ceiling_get(&c, 13.0), 2);
    EXPECT_EQ(fg_ceiling_get(&c, 17.5), 4);
    fg_ceiling_trip(&c, 9, 18.0); // a higher candidate does not raise it but restarts recovery
    EXPECT_EQ(fg_ceiling_get(&c, 19.9), 4);
    EXPECT_EQ(fg_ceiling_get(&c, 1000.0), 15);
    EXPECT_EQ(fg_ceiling_get(nullptr, 0.0), 0);
}

TEST(FrameGenCeiling, StaysWithinOneAndTheMaximum)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> frames(-3, 20);
    std::uniform_real_distribution<double> gap(0.0, 3.0);
    for (int maximum : {1, 2, 15}) {
        FgCeiling c;
        fg_ceiling_init(&c, maximum, 2.0);
        double now = 0;
        for (int i = 0; i < 2000; ++i) {
            now += gap(rng);
            if (rng() & 1) fg_ceiling_trip(&c, frames(rng), now);
            const int v = fg_ceiling_get(&c, now);
            ASSERT_GE(v, 1);
            ASSERT_LE(v, maximum);
        }
    }
}

TEST(FrameGenPace, NoticesLateFramesAndReArms)
{
    // Binary-exact times: interval 0.25, tolerance 0.5.
    FgPace p{};
    const double i = 0.25, tol = 0.5;
    struct Step {
        double now;
        int late;
        double expected;
    } const steps[] = {
        {1.0, 0, 1.25},     // arms
        {1.3, 0, 1.5},      // a little late: the cadence holds
        {2.0, 0, 1.75},     // exactly at the tolerance: not late
        {2.3125, 1, 2.5625}, // late: re-armed from now
        {2.25, 0, 2.5},     // early by more than an interval: re-armed from now
        {2.375, 0, 2.75},   // a little early: the cadence holds
        {2.5, 0, 3.0},      // early by exactly an interval: the cadence holds
    };
    EXPECT_EQ(fg_pace_note(&p, 1.0, 0.0, tol), 0);
    EXPECT_FALSE(p.armed);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(fg_pace_note(&p, s.now, i, tol), s.late);
        EXPECT_EQ(p.expected, s.expected);
    }
    EXPECT_EQ(fg_pace_note(nullptr, 0, i, tol), 0);
}

} // namespace
