// The wall-clock pacer and the deadline waits, on a counter of the test's own whose sleeps advance
// it: no real time passes.
#include <vector>

#include <gtest/gtest.h>

#include "host/frame_pacing.h"

namespace {

// 1 MHz: a tick is a microsecond.
struct FakeClock {
    // Starts well above zero so that tests can place a deadline twelve periods back (192,000
    // ticks) without passing below zero.
    u64 now = 1000000;
    std::vector<u64> sleeps;
    u64 spin_step = 1; // what a spin (a counter read without a sleep) advances

    // Returns the time before moving it on. The step is what lets a loop that just reads the
    // counter reach its deadline; with a frozen clock it would spin forever.
    static u64 counter(void *ctx)
    {
        auto *c = static_cast<FakeClock *>(ctx);
        const u64 t = c->now;
        c->now += c->spin_step;
        return t;
    }
    static void sleep(void *ctx, u64 us)
    {
        auto *c = static_cast<FakeClock *>(ctx);
        c->sleeps.push_back(us);
        // Microseconds can be added straight to the counter because a tick lasts one microsecond
        // here.
        c->now += us;
    }
};

class FramePacer : public ::testing::Test {
protected:
    FakeClock clock;
    void SetUp() override
    {
        const PsxHostClock c{FakeClock::counter, 1000000, FakeClock::sleep, &clock};
        psx_host_clock_set(&c);
    }
    // The registered clock points at this fixture's member, so it is withdrawn before the fixture
    // is destroyed.
    void TearDown() override { psx_host_clock_set(nullptr); }
};

constexpr double kPeriodMs = 16.0;
// kPeriodMs in clock ticks, 16.0 * 1000; the two have to change together.
constexpr u64 kPeriod = 16000;

TEST_F(FramePacer, FirstCallStartsOnePeriodAheadWithoutWaiting)
{
    // Zero marks a pacer that has not started yet.
    u64 pacer = 0;
    frame_pacer_wait(&pacer, kPeriodMs);
    EXPECT_EQ(pacer, 1000000 + kPeriod);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(FramePacer, WaitsForAFutureDeadlineSleepingTo200usBeforeIt)
{
    u64 pacer = clock.now + 10000;
    const u64 deadline = pacer;
    frame_pacer_wait(&pacer, kPeriodMs);
    ASSERT_FALSE(clock.sleeps.empty());
    // The tolerances here and below leave room for the counter reads, which each cost a tick.
    EXPECT_NEAR(static_cast<double>(clock.sleeps.front()), 10000 - 200, 5);
    EXPECT_GE(clock.now, deadline);
    EXPECT_LT(clock.now, deadline + 10);
    // The next deadline follows from the old deadline, not from the moment of waking, so small
    // overshoots do not add up.
    EXPECT_EQ(pacer, deadline + kPeriod);
}

TEST_F(FramePacer, FiveBehindCatchesUpWithoutWaiting)
{
    // Just under five periods late: five frames run at once, the sixth is on time again.
    u64 pacer = clock.now - 5 * kPeriod + 1000;
    const u64 start = pacer;
    for (int i = 1; i <= 5; ++i) {
        frame_pacer_wait(&pacer, kPeriodMs);
        EXPECT_EQ(pacer, start + i * kPeriod);
    }
    EXPECT_TRUE(clock.sleeps.empty());
    frame_pacer_wait(&pacer, kPeriodMs); // caught up: this one waits
    EXPECT_FALSE(clock.sleeps.empty());
}

TEST_F(FramePacer, TwelveBehindResynchronises)
{
    u64 pacer = clock.now - 12 * kPeriod;
    const u64 now = clock.now;
    frame_pacer_wait(&pacer, kPeriodMs);
    // Counted from the current time: 1,016,000, where catching up period by period would have
    // given 824,000.
    EXPECT_EQ(pacer, now + kPeriod);
    EXPECT_TRUE(clock.sleeps.empty());
    frame_pacer_wait(&pacer, kPeriodMs);
    EXPECT_FALSE(clock.sleeps.empty()) << "no burst of unpaced frames after a resync";
}

TEST_F(FramePacer, NoPeriodNoPacing)
{
    u64 pacer = 0;
    frame_pacer_wait(&pacer, 0.0);
    frame_pacer_wait(&pacer, -1.0);
    EXPECT_EQ(pacer, 0u);
}

TEST_F(FramePacer, WaitIsCappedAtItsMaximum)
{
    const u64 start = clock.now;
    psx_host_wait_until(start + 500000, 1000000, 20000);
    // The deadline is 500,000 ticks away, but the wait ends after the 20,000 allowed, plus a
    // little for counter reads.
    EXPECT_LT(clock.now, start + 20100);
    EXPECT_EQ(psx_host_wait_until(0, 1000000, 100), 0u);
    EXPECT_EQ(psx_host_wait_until(clock.now - 1, 1000000, 100), 0u);
}

// The remaining time is first cut to the maximum and to one second, then shortened by 200 us:
// 50,000 with a maximum of 20,000 gives 19,800. A zero frequency or a zero maximum gives no sleep.
TEST(DeadlineSleeps, Table)
{
    struct Case {
        u64 now, deadline, frequency, max;
        u64 us;
    } us_cases[] = {
        {0, 10000, 1000000, 100000, 9800},     // sleep to 200 us before
        {0, 300, 1000000, 100000, 0},          // 300 us and less: spin
        {0, 301, 1000000, 100000, 101},
        {0, 5000000, 1000000, 10000000, 999800}, // at most one second
        {0, 50000, 1000000, 20000, 19800},       // at most the maximum
        {10, 10, 1000000, 100, 0},
        {0, 100, 0, 100, 0},
        {0, 1000, 1000000, 0, 0},
    };
    for (const Case &c : us_cases)
        EXPECT_EQ(psx_host_deadline_sleep_us(c.now, c.deadline, c.frequency, c.max), c.us) << c.deadline;

    // The millisecond form gives the whole milliseconds left, less one: 16,000 us gives 15, 1,999
    // gives 0, and a maximum of 5,000 gives 4.
    EXPECT_EQ(frame_pacing_sleep_ms(0, 16000, 1000000, 100000), 15u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 1999, 1000000, 100000), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 2000, 1000000, 100000), 1u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 16000, 1000000, 5000), 4u);
    EXPECT_EQ(frame_pacing_sleep_ms(5, 5, 1000000, 100), 0u);
}

TEST(HostTime, MonotonicAndSleepsReturn)
{
    const u64 a = psx_host_mono_ms();
    psx_host_sleep_micros(0);
    psx_host_sleep_ms(0);
    psx_host_sleep_micros(1000);
    // A sleep of at least 1,000 us has to move a millisecond counter on by one, wherever within a
    // millisecond it began.
    EXPECT_GE(psx_host_mono_ms(), a + 1);
    EXPECT_EQ(psx_build_idle_wait_configure(), -1);
}

// The last field of a row is the command-line choice: 1 or 0 decides by itself, and -1 leaves it
// to the environment. There PSX_GAME_MODE outranks the session hints, so "0" turns the mode off
// even inside gamescope.
TEST(GameMode, Table)
{
    struct Case {
        PsxGameModeEnv env;
        int on;
        const char *reason;
    } cases[] = {
        {{nullptr, nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
        {{"1", nullptr, nullptr, nullptr, 0}, 0, "--no-game-mode"},
        {{"yes", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
        {{nullptr, "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
        {{"", nullptr, "gamescope-0", nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, nullptr, "1", -1}, 1, "Steam gamepad session"},
        {{nullptr, "GNOME", nullptr, "2", -1}, 0, "desktop"},
    };
    for (const Case &c : cases) {
        // Cleared for each row, so a reason left over from the row before cannot satisfy the
        // check.
        const char *reason = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.on) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
    const char *reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
    EXPECT_STREQ(reason, "no environment");
}

} // namespace
