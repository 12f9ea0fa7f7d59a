// The stereo pair's shedding policy and its settings from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "passes/stereo_shedding.h"

namespace {

// Every variable a test here sets must be listed, because clear() unsets only these names and the
// environment is shared by the whole process.
const char *const kVariables[] = {"PSX_STEREO_SHED", "PSX_STEREO_SHED_PROBE_MS", "PSX_STEREO_SHED_MAX_STREAK",
                                  "PSX_STEREO_SHED_HYSTERESIS"};

// Clearing before each test drops values inherited from the shell; clearing after it keeps a
// test's last setting from reaching later tests.
class StereoShedEnv : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (const char *name : kVariables) unsetenv(name);
    }
    // Starts from an empty environment so that exactly one variable is set. Init comes before
    // configure because it supplies the defaults for whatever the environment leaves unset.
    static StereoShedPolicy configured(const char *name, const char *value)
    {
        clear();
        // An empty value still defines the variable, so the "" rows test set-but-empty, not unset:
        // hysteresis then gives 0.5 instead of the default 0.9.
        setenv(name, value, 1);
        StereoShedPolicy p;
        stereo_shed_policy_init(&p);
        stereo_shed_policy_configure_from_env(&p);
        return p;
    }
};

TEST_F(StereoShedEnv, ClampsEachSetting)
{
    // Each row sets one variable and checks all four fields, so it also shows that the other three
    // keep their defaults of 250, 8, 0.9 and 1. The accepted ranges are 1 to 240 for the streak,
    // 10 to 5000 for the probe time and 0.5 to 1.0 for hysteresis. For example, "0x100" parses as
    // 256 and is cut to 240. Text that is no number ends at the lower bound, not at the default.
    struct Case {
        const char *name, *value;
        double probe_ms;
        u32 max_streak;
        double hysteresis;
        int enabled;
    } const cases[] = {
        {"PSX_STEREO_SHED_MAX_STREAK", "0", 250, 1, 0.9, 1},
        {"PSX_STEREO_SHED_MAX_STREAK", "0x100", 250, 240, 0.9, 1},
        {"PSX_STEREO_SHED_MAX_STREAK", "12", 250, 12, 0.9, 1},
        {"PSX_STEREO_SHED_MAX_STREAK", "010", 250, 8, 0.9, 1}, // octal
        {"PSX_STEREO_SHED_MAX_STREAK", "-5", 250, 1, 0.9, 1},
        {"PSX_STEREO_SHED_MAX_STREAK", "lots", 250, 1, 0.9, 1},
        {"PSX_STEREO_SHED_PROBE_MS", "5", 10, 8, 0.9, 1},
        {"PSX_STEREO_SHED_PROBE_MS", "9000", 5000, 8, 0.9, 1},
        {"PSX_STEREO_SHED_PROBE_MS", "120.5", 120.5, 8, 0.9, 1},
        {"PSX_STEREO_SHED_PROBE_MS", "soon", 10, 8, 0.9, 1},
        {"PSX_STEREO_SHED_PROBE_MS", "nan", 10, 8, 0.9, 1},
        {"PSX_STEREO_SHED_PROBE_MS", "inf", 5000, 8, 0.9, 1},
        {"PSX_STEREO_SHED_HYSTERESIS", "0.2", 250, 8, 0.5, 1},
        {"PSX_STEREO_SHED_HYSTERESIS", "1.5", 250, 8, 1.0, 1},
        {"PSX_STEREO_SHED_HYSTERESIS", "0.75", 250, 8, 0.75, 1},
        {"PSX_STEREO_SHED_HYSTERESIS", "", 250, 8, 0.5, 1},
        {"PSX_STEREO_SHED", "0", 250, 8, 0.9, 0},
        {"PSX_STEREO_SHED", "", 250, 8, 0.9, 0},
        {"PSX_STEREO_SHED", "1", 250, 8, 0.9, 1},
        {"PSX_STEREO_SHED", "off", 250, 8, 0.9, 1}, // only a leading "0" switches it off
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const StereoShedPolicy p = configured(c.name, c.value);
        EXPECT_DOUBLE_EQ(p.probe_ms, c.probe_ms);
        EXPECT_EQ(p.max_streak, c.max_streak);
        EXPECT_DOUBLE_EQ(p.hysteresis, c.hysteresis);
        EXPECT_EQ(p.enabled, c.enabled);
    }
}

TEST_F(StereoShedEnv, DisabledNeverSheds)
{
    StereoShedPolicy p = configured("PSX_STEREO_SHED", "0");
    stereo_shed_policy_set_budget(&p, 10);
    // An average of 50 against a budget of 10 would start shedding if the policy were enabled.
    stereo_shed_policy_note_pair(&p, 0, 1, 50);
    for (u64 t = 0; t < 100; ++t) EXPECT_EQ(stereo_shed_policy_should_shed(&p, t), 0);
    EXPECT_EQ(p.sheds_total, 0u);
}

// The first pair noted after init sets the average outright, so avg arrives unblended. That pair
// is published at time 1000, which the age checks rely on.
StereoShedPolicy over_budget(double avg)
{
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    EXPECT_DOUBLE_EQ(stereo_shed_policy_set_budget(&p, 10), 10);
    stereo_shed_policy_note_pair(&p, 1000, 1, avg);
    return p;
}

TEST(StereoShed, ShedsAStreakThenProbes)
{
    StereoShedPolicy p = over_budget(12);
    u64 now = 1000;
    for (u32 frame = 1; frame <= 8; ++frame) {
        // With 16 ms steps the ninth call comes 128 ms after the first shed, well under 250 ms, so
        // the count of 8 forces the probe and not the time limit.
        now += 16;
        EXPECT_EQ(stereo_shed_policy_should_shed(&p, now), 1) << frame;
        EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), frame);
    }
    // The streak clock starts at the first shed, at 1016, so the eighth at 1128 reads 112 ms.
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, now), 16u * 7);
    now += 16;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, now), 0); // the ninth is a probe
    EXPECT_TRUE(p.probe);
    EXPECT_EQ(p.sheds_total, 8u);
    stereo_shed_policy_note_pair(&p, now, 1, 9); // cheap enough: shedding ends
    EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 9);
    EXPECT_FALSE(p.shedding);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, now + 16), 0);
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, now + 16), 0u);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now + 16), 16u);
}

TEST(StereoShed, ACostlyProbeRestartsTheStreak)
{
    // The first shed falls at 1001 and the eighth at 1008, so the loop stops on the probe at 1009.
    StereoShedPolicy p = over_budget(12);
    u64 now = 1000;
    while (stereo_shed_policy_should_shed(&p, ++now)) {
    }
    stereo_shed_policy_note_pair(&p, now, 0, 30);
    // A probe's cost replaces the average; blending 30 into 12 at the usual one-tenth weight would
    // give 13.8.
    EXPECT_DOUBLE_EQ(p.avg_ms, 30);
    EXPECT_TRUE(p.shedding);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, now + 1), 1);
    EXPECT_EQ(p.streak, 1u);
    // An unpublished pair leaves the last pair's time.
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 1500), 500u);
}

TEST(StereoShed, ProbesAfterTheStreakTime)
{
    StereoShedPolicy p = over_budget(12);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2000), 1);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2249), 1);
    // Only two pairs have been shed, so the time limit alone causes this probe.
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2250), 0); // 250 ms since shedding began
    EXPECT_EQ(p.streak_start_ms, 2250u);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2251), 1); // no probe noted: a new streak
}

TEST(StereoShed, HysteresisBand)
{
    StereoShedPolicy p = over_budget(12);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1001), 1);
    // Writing the average directly places it exactly in the band, which blended samples would not.
    p.avg_ms = 9.5; // under budget, above budget x 0.9
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1002), 1);
    p.avg_ms = 9.0; // exactly at the band's edge: still shedding
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1003), 1);
    p.avg_ms = 8.9;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1004), 0);
    EXPECT_FALSE(p.shedding);
    p.avg_ms = 9.5; // inside the band but not shedding: nothing starts
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1005), 0);
}

TEST(StereoShed, AverageResetAndNulls)
{
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    EXPECT_DOUBLE_EQ(stereo_shed_policy_set_budget(&p, -3), 0);
    EXPECT_DOUBLE_EQ(stereo_shed_policy_set_budget(&p, std::numeric_limits<double>::quiet_NaN()), 0);
    stereo_shed_policy_note_pair(&p, 5, 1, 10);
    stereo_shed_policy_note_pair(&p, 6, 1, 20);
    // Later pairs weigh one tenth: 10 x 0.9 + 20 x 0.1 = 11.
    EXPECT_DOUBLE_EQ(p.avg_ms, 11);
    stereo_shed_policy_note_pair(&p, 7, 0, -50); // clamped to 0
    EXPECT_DOUBLE_EQ(p.avg_ms, 9.9);
    p.sheds_total = 4;
    stereo_shed_policy_reset(&p);
    EXPECT_EQ(p.avg_ms, 0.0);
    EXPECT_EQ(p.pairs_noted, 0u);
    EXPECT_EQ(p.sheds_total, 4u);
    // Reset keeps the time of the last published pair, which is 6 because the pair at 7 was
    // unpublished.
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 10), 4u);
    // A clock reading earlier than the pair gives 0 instead of wrapping around.
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 5), 0u);

    p.shedding = 1;
    p.streak_start_ms = 10;
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 5), 0u);
    // The elapsed 2^32 ms is one more than 32 bits hold, so the result saturates; plain truncation
    // would give 0.
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 10 + 0x100000000ull), 0xFFFFFFFFu);

    // A null policy is accepted by every call: setters do nothing and queries return zero.
    stereo_shed_policy_init(nullptr);
    stereo_shed_policy_configure_from_env(nullptr);
    stereo_shed_policy_reset(nullptr);
    stereo_shed_policy_note_pair(nullptr, 0, 1, 1);
    EXPECT_EQ(stereo_shed_policy_set_budget(nullptr, 5), 0.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 0), 0);
    EXPECT_EQ(stereo_shed_policy_streak_sheds(nullptr), 0u);
    EXPECT_EQ(stereo_shed_policy_streak_ms(nullptr, 0), 0u);
    EXPECT_EQ(stereo_shed_policy_avg_ms(nullptr), 0.0);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(nullptr, 0), 0u);
}

} // namespace
