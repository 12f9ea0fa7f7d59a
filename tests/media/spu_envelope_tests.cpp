// The envelope (ADSR) in closed form, the volume sweeps of both models and the noise generator.
#include <vector>

#include "spu_harness.h"

namespace {

using namespace spu_test;

constexpr s32 kTop = 0x7FFF;

spu::Voice &envelope_voice(u16 adsr_low, u16 adsr_high, u8 phase, s16 level)
{
    voice_write(0, spu::kVoiceAdsrLow, adsr_low);
    voice_write(0, spu::kVoiceAdsrHigh, adsr_high);
    spu::Voice &v = spu::voices[0];
    v.env_phase = phase;
    v.env_level = level;
    v.env_counter = 0;
    return v;
}

// Steps until the level first reaches the top; 0 when it does not within the limit.
u32 steps_to_top(spu::Voice &v, u32 limit)
{
    for (u32 n = 1; n <= limit; n++) {
        spu::adsr_run(0);
        if (v.env_level == kTop)
            return n;
    }
    return 0;
}

std::vector<s32> levels(spu::Voice &v, u32 n)
{
    std::vector<s32> out;
    for (u32 i = 0; i < n; i++) {
        spu::adsr_run(0);
        out.push_back(v.env_level);
    }
    return out;
}

// ---- Attack ----

class SpuAttack : public SpuBothModelsTest {};

// Shift 11, step bits 0: +7 every sample, 0x7FFF / 7 = 4681 exactly. Shift 12 halves the counter
// increment: 9362.
TEST_P(SpuAttack, LinearAttackReachesTheTopInClosedForm)
{
    spu::Voice &v = envelope_voice(11 << 10, 0, spu::kAttack, 0);
    EXPECT_EQ(steps_to_top(v, 100000), 4681u);
    spu::Voice &w = envelope_voice(12 << 10, 0, spu::kAttack, 0);
    EXPECT_EQ(steps_to_top(w, 100000), 9362u);
    spu::Voice &x = envelope_voice((10 << 10) | (3 << 8), 0, spu::kAttack, 0); // step 4 << 1
    EXPECT_EQ(steps_to_top(x, 100000), 4096u);
}

// Exponential attack, shift 0: +14336 a sample, a quarter of that from 0x6000 on.
TEST_P(SpuAttack, ExponentialAttackSlowsDownInTheTopQuarter)
{
    spu::Voice &v = envelope_voice(0x8000, 0, spu::kAttack, 0);
    EXPECT_EQ(levels(v, 4), (std::vector<s32>{14336, 28672, 32256, 32767}));
}

// Default: the phase moves on at the start of the next step, which is already a decay step. Key
// timing moves it right after the step that reached the top. ADSR low 0: attack +14336, decay
// shift 0 (-16384 x level >> 15), sustain level 0.
TEST_P(SpuAttack, AttackToDecayTimingPerModel)
{
    const bool key_timing = GetParam();
    spu::Voice &v = envelope_voice(0x0000, 0, spu::kAttack, 0);
    EXPECT_EQ(levels(v, 3), (std::vector<s32>{14336, 28672, 32767}));
    EXPECT_EQ(v.env_phase, key_timing ? spu::kDecay : spu::kAttack);
    spu::adsr_run(0);
    EXPECT_EQ(v.env_phase, spu::kDecay);
    EXPECT_EQ(v.env_level, 16383);
}

INSTANTIATE_TEST_SUITE_P(Models, SpuAttack, ::testing::Bool(), model_name);

// Key timing: a level written to the top during the attack (through the level register) still
// takes the attack's own step; the phase moves on after it, without a decay step.
TEST_F(SpuKeyTimingTest, AnAttackAtTheTopTakesItsOwnStepFirst)
{
    spu::Voice &v = envelope_voice(0x0000, 0, spu::kAttack, 0);
    voice_write(0, spu::kVoiceLevel, 0x7FFF);
    spu::adsr_run(0);
    EXPECT_EQ(v.env_level, kTop);
    EXPECT_EQ(v.env_phase, spu::kDecay);
}

struct BandCase {
    u32 shift;
    s16 start;
    u32 steps; // to the first change
    s32 change;
};

class SpuExponentialBands : public SpuTest, public ::testing::WithParamInterface<BandCase> {};

// From 0x6000 an exponential increase slows per shift band: below 10 the step is quartered, at 10
// step and increment are halved, from 11 the increment is quartered.
TEST_P(SpuExponentialBands, FirstChange)
{
    const BandCase c = GetParam();
    spu::Voice &v = envelope_voice((u16)(0x8000 | (c.shift << 10)), 0, spu::kAttack, c.start);
    for (u32 i = 1; i < c.steps; i++) {
        spu::adsr_run(0);
        ASSERT_EQ(v.env_level, c.start) << "step " << i;
    }
    spu::adsr_run(0);
    EXPECT_EQ(v.env_level - c.start, c.change);
}

INSTANTIATE_TEST_SUITE_P(Shifts, SpuExponentialBands,
                         ::testing::Values(BandCase{9, 0x5FF0, 1, 28}, BandCase{9, 0x6000, 1, 7},
                                           BandCase{10, 0x5FF0, 1, 14}, BandCase{10, 0x6000, 2, 7},
                                           BandCase{11, 0x5FF0, 1, 7}, BandCase{11, 0x6000, 4, 7},
                                           BandCase{12, 0x5FF0, 2, 7}, BandCase{12, 0x6000, 8, 7}),
                         [](const auto &info) {
                             return hex_name("Shift", info.param.shift) + hex_name("From", (u16)info.param.start);
                         });

// ---- Rates that never move ----

struct RateCase {
    const char *name;
    u16 adsr_low, adsr_high;
    u8 phase;
    s16 level;
    u32 steps;  // steps taken
    s32 change; // level change after them
};

class SpuSlowRates : public SpuTest, public ::testing::WithParamInterface<RateCase> {};

// Shifts above 11 slow the counter down to an increment of 0, which becomes 1 (a change every
// 32,768 steps), except at rate 127 and in a release with shift 31: those never move.
TEST_P(SpuSlowRates, LevelChangeAfterSteps)
{
    const RateCase c = GetParam();
    for (bool key_timing : {false, true}) {
        reset_spu(key_timing ? kKeyTimingModel : nullptr, nullptr);
        spu::Voice &v = envelope_voice(c.adsr_low, c.adsr_high, c.phase, c.level);
        for (u32 i = 0; i < c.steps; i++)
            spu::adsr_run(0);
        EXPECT_EQ(v.env_level - c.level, c.change) << (key_timing ? "key timing" : "default");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SpuSlowRates,
    ::testing::Values(RateCase{"AttackRate127", 0x7F00, 0, spu::kAttack, 0, 100000, 0},
                      RateCase{"ExponentialAttackRate127", 0xFF00, 0, spu::kAttack, 0, 100000, 0},
                      RateCase{"SustainIncreaseRate127", 0, 0x1FC0, spu::kSustain, 0x4000, 100000, 0},
                      RateCase{"SustainDecreaseRate127", 0, 0x5FC0, spu::kSustain, 0x4000, 100000, 0},
                      RateCase{"ReleaseShift31", 0, 0x001F, spu::kRelease, 0x4000, 100000, 0},
                      RateCase{"ExponentialReleaseShift31", 0, 0x003F, spu::kRelease, 0x4000, 100000, 0},
                      RateCase{"AttackRate124Early", 0x7C00, 0, spu::kAttack, 0, 32767, 0},
                      RateCase{"AttackRate124", 0x7C00, 0, spu::kAttack, 0, 32768, 7},
                      RateCase{"ReleaseShift30", 0, 0x001E, spu::kRelease, 0x4000, 32768, -8},
                      RateCase{"SustainDecreaseShift31", 0, 0x5F00, spu::kSustain, 0x4000, 32768, -8}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Decay, release ----

// Decay shift 11: -8 x level >> 15 a step. From 16389 the step is -5 (floored), landing exactly on
// (7 + 1) << 11 = 16384, which is not below it; the next step, -4, ends the decay.
TEST_F(SpuTest, DecayEndsOnceTheLevelIsBelowTheSustainLevel)
{
    spu::Voice &v = envelope_voice((11 << 4) | 7, 0, spu::kDecay, 16389);
    spu::adsr_run(0);
    EXPECT_EQ(v.env_level, 16384);
    EXPECT_EQ(v.env_phase, spu::kDecay);
    spu::adsr_run(0);
    EXPECT_EQ(v.env_level, 16380);
    EXPECT_EQ(v.env_phase, spu::kSustain);
}

// Sustain level 15: (15 + 1) << 11 = 0x8000, so the first decay step ends the decay.
TEST_F(SpuTest, SustainLevelFifteenEndsTheDecayAtTheFirstStep)
{
    spu::Voice &v = envelope_voice((11 << 4) | 15, 0, spu::kDecay, kTop);
    spu::adsr_run(0);
    EXPECT_EQ(v.env_phase, spu::kSustain);
    EXPECT_EQ(v.env_level, kTop - 8);
}

// Exponential release, shift 0: -16384 x level >> 15 halves the level; the floored step takes the
// last 1 down to 0 (15 steps from 0x4000).
TEST_F(SpuTest, ExponentialReleaseHalvesTheLevelDownToZero)
{
    spu::Voice &v = envelope_voice(0, 0x0020, spu::kRelease, 0x4000);
    const std::vector<s32> got = levels(v, 15);
    EXPECT_EQ(std::vector<s32>(got.begin(), got.begin() + 3), (std::vector<s32>{0x2000, 0x1000, 0x800}));
    EXPECT_EQ(got[13], 1);
    EXPECT_EQ(got[14], 0);
}

// ---- Volume sweeps ----

struct SweepCase {
    const char *name;
    u16 reg;
    s16 start;
    s16 default_model; // after one step
    s16 key_timing;
};

class SpuSweep : public SpuTest, public ::testing::WithParamInterface<SweepCase> {};

// Shift 0, step bits 0: increases step by 7 << 11 = 14336, decreases by -8 << 11 = -16384. The
// default model works on the magnitude (negative phase: -32768 counts as 0x7FFF, a positive level
// as 0); key timing steps the signed level, negatively when exactly one of decrease and negative
// phase is set, and clamps increases to -32768..0x7FFF, negative-phase decreases to -32768..0,
// other decreases to 0..0x7FFF.
TEST_P(SpuSweep, OneStep)
{
    const SweepCase c = GetParam();
    for (bool signed_stepping : {false, true}) {
        spu::Sweep sweep{c.start, 0};
        spu::sweep_env_step(sweep, c.reg, signed_stepping);
        EXPECT_EQ(sweep.level, signed_stepping ? c.key_timing : c.default_model) << signed_stepping;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, SpuSweep,
    ::testing::Values(SweepCase{"Increase", 0x8000, 20000, 32767, 32767},
                      SweepCase{"IncreaseFromNegative", 0x8000, -1000, 14336, 13336},
                      SweepCase{"NegativeIncreaseFromMinimum", 0x9000, -32768, -32767, -32768},
                      SweepCase{"NegativeIncreaseFromPositive", 0x9000, 1000, -14336, -13336},
                      SweepCase{"NegativeIncrease", 0x9000, -1000, -15336, -15336},
                      SweepCase{"Decrease", 0xA000, 20000, 3616, 3616},
                      SweepCase{"DecreaseToZero", 0xA000, 3616, 0, 0},
                      SweepCase{"NegativeDecrease", 0xB000, -20000, -3616, -3616},
                      SweepCase{"NegativeDecreaseToZero", 0xB000, -3616, 0, 0},
                      SweepCase{"NegativeDecreaseFromMinimum", 0xB000, -32768, -16383, -16384},
                      // Exponential decrease: -16384 x 0x4000 >> 15 = -8192.
                      SweepCase{"ExponentialDecrease", 0xE000, 0x4000, 0x2000, 0x2000},
                      SweepCase{"Rate127", 0x807F, 0x1234, 0x1234, 0x1234},
                      // Bit 15 clear: a fixed volume, set at the register write in the default
                      // model, every sample in key timing.
                      SweepCase{"Fixed", 0x1000, 0x0123, 0x0123, 0x2000}),
    [](const auto &info) { return std::string(info.param.name); });

// Shift 12: the counter fills every second step.
TEST_F(SpuTest, SlowSweepsWaitForTheirCounter)
{
    spu::Sweep sweep{0, 0};
    const u16 reg = 0x8000 | (12 << 2);
    spu::sweep_env_step(sweep, reg, false);
    EXPECT_EQ(sweep.level, 0);
    spu::sweep_env_step(sweep, reg, false);
    EXPECT_EQ(sweep.level, 7);
    EXPECT_EQ(sweep.counter, 0);
}

// ---- Noise ----

std::vector<u16> noise_values(u16 spucnt, u32 n)
{
    std::vector<u16> out;
    for (u32 i = 0; i < n; i++) {
        spu::noise_step(spucnt);
        out.push_back(spu::noise_lfsr);
    }
    return out;
}

// Shift 15 (period 4), step 0 (4 a sample): a new value every sample. The fed-back bit is the
// inverted XOR of bits 15, 12, 11 and 10: ones shift in until bit 10 is set.
TEST_F(SpuTest, NoiseFromResetAtTheFastestRate)
{
    std::vector<u16> expected;
    for (u32 k = 1; k <= 11; k++)
        expected.push_back((u16)((1u << k) - 1));
    expected.push_back(0x0FFE);
    expected.push_back(0x1FFD);
    EXPECT_EQ(noise_values(0x3C00, 13), expected);
}

// Step 3 takes 7 a sample, more than the period of 4: the timer gains the period twice.
TEST_F(SpuTest, NoiseTimerGainsThePeriodTwiceWhenStillNegative)
{
    spu::noise_step(0x3F00);
    EXPECT_EQ(spu::noise_timer, 1);
    EXPECT_EQ(spu::noise_lfsr, 1);
    spu::noise_step(0x3F00);
    EXPECT_EQ(spu::noise_timer, 2);
    EXPECT_EQ(spu::noise_lfsr, 3);
}

TEST_F(SpuTest, NoisePeriodFollowsTheShift)
{
    EXPECT_EQ(noise_values(0x3800, 4), (std::vector<u16>{1, 1, 3, 3})); // period 8
    spu_init();
    // Shift 0: period 0x20000 at 4 a sample: the second value comes 32,768 samples after the first.
    const std::vector<u16> slow = noise_values(0x0000, 32769);
    EXPECT_EQ(slow[0], 1);
    EXPECT_EQ(slow[32767], 1);
    EXPECT_EQ(slow[32768], 3);
}

} // namespace
