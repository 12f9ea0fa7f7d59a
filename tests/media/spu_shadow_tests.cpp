// The shadow mixer: its switch, the verifier fed directly (activation, calibration, silence, reverts
// and the proof a revert costs), and the mixer with it: the tap, the replaced output once the
// verifier trusts the shadow, the revert when the SPU plays what the shadow cannot, and the CD
// bypass.
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "media/spu_shadow.h"
#include "spu_harness.h"

namespace {

using namespace spu_test;

constexpr u32 kWindow = 65536; // 1,024 points, one per 64 samples
constexpr u32 kSoundAddress = 0x3000;

// Every case starts and ends with the shadow mixer's switches cleared.
class SpuShadowTest : public SpuTest {
protected:
    void SetUp() override
    {
        clear_switches();
        SpuTest::SetUp();
    }
    void TearDown() override
    {
        clear_switches();
        SpuTest::TearDown();
    }
    static void clear_switches()
    {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
    }
    // Switches the shadow mixer on and starts the SPU again so that the mixer sees it.
    void start_shadow()
    {
        spu_shadow_set_enabled(1);
        reset_spu(nullptr, nullptr);
        ASSERT_TRUE(spu_shadow_enabled());
    }
};

// ---- The switch ----

struct SwitchCase {
    const char *value; // null: PSX_AUDIO_SHADOW unset
    int setting;
    int expected;
};

class SpuShadowSwitch : public SpuShadowTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SpuShadowSwitch, EnvironmentDecidesWhenSetByItsFirstCharacter)
{
    const SwitchCase c = GetParam();
    if (c.value != nullptr)
        setenv("PSX_AUDIO_SHADOW", c.value, 1);
    spu_shadow_set_enabled(c.setting);
    EXPECT_EQ(spu_shadow_enabled(), c.expected);
    // Evaluated once: a later change of the environment alone changes nothing.
    setenv("PSX_AUDIO_SHADOW", c.expected ? "0" : "1", 1);
    EXPECT_EQ(spu_shadow_enabled(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpuShadowSwitch,
                         ::testing::Values(SwitchCase{"no", 1, 0}, SwitchCase{"yes", 0, 1}, SwitchCase{nullptr, 1, 1},
                                           SwitchCase{nullptr, 0, 0}, SwitchCase{"1", 0, 1}, SwitchCase{"On", 0, 1},
                                           SwitchCase{"true", 0, 1}, SwitchCase{"Y", 0, 1}, SwitchCase{"o", 0, 1},
                                           SwitchCase{"T", 0, 1}, SwitchCase{"0", 1, 0}, SwitchCase{"", 1, 0},
                                           SwitchCase{"enabled", 1, 0}, SwitchCase{"N", 1, 0}));

// ---- The verifier fed directly ----

// A signal whose level rises and falls over a window: alternating sign, amplitude 0.3 +- 0.2.
float canon_sample(u64 t, float scale = 1.0f)
{
    const float amplitude = 0.3f + 0.2f * std::sin(2.0f * 3.14159265f * (float)(t % 20000) / 20000.0f);
    return (t & 1 ? amplitude : -amplitude) * scale;
}

struct Feed {
    ShadowVerifier verifier;
    u64 t = 0;
    Feed() { shadow_verifier_init(&verifier); }
    // One window with the shadow at shadow_level times the canon; answers the window's verdict and
    // checks that no sample before its end gave one.
    int window(float shadow_level, float canon_scale = 1.0f)
    {
        for (u32 i = 0; i < kWindow - 1; i++, t++) {
            const float c = canon_sample(t, canon_scale);
            if (shadow_verifier_judge(&verifier, c, c, c * shadow_level, c * shadow_level) != SHADOW_VERDICT_NONE)
                ADD_FAILURE() << "a verdict before the window's end";
        }
        const float c = canon_sample(t++, canon_scale);
        return shadow_verifier_judge(&verifier, c, c, c * shadow_level, c * shadow_level);
    }
};

TEST(ShadowVerifier, AnEqualShadowTurnsActiveAfterOneWindow)
{
    auto feed = std::make_unique<Feed>();
    EXPECT_EQ(feed->verifier.gain, 1.0f);
    EXPECT_EQ(feed->verifier.required_good, 1u);
    EXPECT_EQ(feed->window(1.0f), SHADOW_VERDICT_GOOD);
    EXPECT_EQ(feed->verifier.active, 1);
    EXPECT_NEAR(feed->verifier.last_correlation, 1.0f, 1e-3);
    EXPECT_NEAR(feed->verifier.last_level_ratio, 1.0f, 1e-3);
}

TEST(ShadowVerifier, AShadowAtTwiceTheLevelIsCalibratedToHalfGain)
{
    auto feed = std::make_unique<Feed>();
    for (int w = 0; w < 3; w++)
        EXPECT_EQ(feed->window(2.0f), SHADOW_VERDICT_NONE) << "window " << w;
    EXPECT_EQ(feed->verifier.calibrated, 1);
    EXPECT_FLOAT_EQ(feed->verifier.gain, 0.5f);
    EXPECT_EQ(feed->verifier.active, 0);
    // The shadow scaled by the gain, as spu_shadow_process does.
    EXPECT_EQ(feed->window(2.0f * feed->verifier.gain), SHADOW_VERDICT_GOOD);
    EXPECT_EQ(feed->verifier.active, 1);
}

TEST(ShadowVerifier, NearSilenceGivesNoVerdict)
{
    auto feed = std::make_unique<Feed>();
    // A canonical mean of about 0.0015 (amplitude 0.005 x 0.3).
    EXPECT_EQ(feed->window(1.0f, 0.005f), SHADOW_VERDICT_NONE);
    EXPECT_EQ(feed->window(5.0f, 0.005f), SHADOW_VERDICT_NONE);
    EXPECT_EQ(feed->verifier.good_windows, 0u);
    EXPECT_EQ(feed->verifier.active, 0);
    EXPECT_EQ(feed->window(1.0f), SHADOW_VERDICT_GOOD) << "an audible window still counts";
}

TEST(ShadowVerifier, ThreeBadWindowsWhileActiveRevertAndTheFourthRevertNeeds16GoodWindows)
{
    auto feed = std::make_unique<Feed>();
    const u32 required_after[] = {2, 4, 8, 16, 16};
    u32 required = 1;
    for (u32 revert = 0; revert < 5; revert++) {
        for (u32 w = 0; w + 1 < required; w++) {
            ASSERT_EQ(feed->window(1.0f), SHADOW_VERDICT_GOOD);
            ASSERT_EQ(feed->verifier.active, 0) << "revert " << revert << ", good window " << w + 1;
        }
        ASSERT_EQ(feed->window(1.0f), SHADOW_VERDICT_GOOD);
        ASSERT_EQ(feed->verifier.active, 1) << "revert " << revert;
        // A bad window forgives nothing yet; a good one between bad ones takes a strike back.
        ASSERT_EQ(feed->window(8.0f), SHADOW_VERDICT_BAD);
        ASSERT_EQ(feed->window(8.0f), SHADOW_VERDICT_BAD);
        ASSERT_EQ(feed->window(1.0f), SHADOW_VERDICT_GOOD);
        ASSERT_EQ(feed->window(8.0f), SHADOW_VERDICT_BAD);
        ASSERT_EQ(feed->verifier.active, 1) << "two strikes after one was forgiven";
        ASSERT_EQ(feed->window(8.0f), SHADOW_VERDICT_BAD);
        ASSERT_EQ(feed->verifier.active, 0);
        EXPECT_EQ(feed->verifier.reverts, (s64)revert + 1);
        EXPECT_EQ(feed->verifier.required_good, required_after[revert]);
        EXPECT_EQ(std::string(feed->verifier.reason),
                  "shadow/canon correlation 1.00, level ratio 8.00 (driver variant or unsupported feature)");
        required = required_after[revert];
    }
}

TEST(ShadowVerifier, ABadWindowWhileInactiveStartsTheGoodCountAgain)
{
    auto feed = std::make_unique<Feed>();
    for (int r = 0; r < 4; r++) { // four reverts: 16 good windows needed
        const u32 required = feed->verifier.required_good;
        for (u32 g = 0; g < required; g++)
            EXPECT_EQ(feed->window(1.0f), SHADOW_VERDICT_GOOD);
        ASSERT_EQ(feed->verifier.active, 1);
        for (int b = 0; b < 3; b++)
            feed->window(8.0f);
    }
    ASSERT_EQ(feed->verifier.required_good, 16u);
    for (int g = 0; g < 15; g++)
        feed->window(1.0f);
    EXPECT_EQ(feed->window(8.0f), SHADOW_VERDICT_BAD);
    EXPECT_EQ(feed->verifier.good_windows, 0u);
    EXPECT_EQ(feed->verifier.low_correlation, 0);
}

// ---- With the mixer ----

// A looping sine of one cycle per block whose level rises and falls over the loop (the shift
// changes per block), so that both envelopes have a shape to compare.
void put_swelling_sound()
{
    constexpr u32 kBlocks = 32;
    for (u32 b = 0; b < kBlocks; b++) {
        const u32 shift = 2 + (b < kBlocks / 2 ? b / 2 : (kBlocks - 1 - b) / 2);
        u8 block[SPU_BLOCK_BYTES] = {(u8)shift, (u8)(b == 0 ? spu::kFlagLoopStart : 0)};
        if (b == kBlocks - 1)
            block[1] = spu::kFlagLoopEnd | spu::kFlagRepeat;
        for (u32 k = 0; k < 28; k++) {
            const int nibble = (int)std::lround(7.0 * std::sin(2.0 * 3.14159265 * k / 28.0));
            block[2 + k / 2] |= (u8)((nibble & 0xF) << (4 * (k & 1)));
        }
        std::memcpy(spu::spu_ram + kSoundAddress + b * SPU_BLOCK_BYTES, block, sizeof block);
    }
}

void start_voice()
{
    put_swelling_sound();
    voice_write(0, spu::kVoiceVolLeft, 0x3FFF);
    voice_write(0, spu::kVoiceVolRight, 0x2000);
    voice_write(0, spu::kVoicePitch, 0x0400);
    voice_write(0, spu::kVoiceStart, kSoundAddress / 8);
    write(0x180, 0x3FFF);
    write(0x182, 0x3FFF);
    write(0x1AA, 0xC000);
    key_on(1);
    hold_full_level(0);
}

std::vector<std::array<s16, 2>> render(u32 n)
{
    std::vector<std::array<s16, 2>> all;
    for (u32 done = 0; done < n; done += 2048) {
        advance_samples(n - done < 2048 ? n - done : 2048);
        const auto frames = pop_output();
        all.insert(all.end(), frames.begin(), frames.end());
    }
    return all;
}

SpuShadowInfo info()
{
    SpuShadowInfo out;
    spu_shadow_get_info(&out);
    return out;
}

TEST_F(SpuShadowTest, TheTapHoldsWhatTheVoiceStepSaw)
{
    start_shadow();
    start_voice();
    advance_samples(40);
    ASSERT_EQ(spu_shadow_tap_count(), 40u);
    const SpuShadowTapFrame &f = spu_shadow_tap_buffer()[39];
    EXPECT_EQ(f.spu_enabled, 1);
    EXPECT_EQ(f.main_left_half, 0x3FFF);
    const SpuShadowVoiceTap &t = f.voices[0];
    EXPECT_EQ(t.active, 1);
    EXPECT_EQ(t.left_half, 0x3FFF);
    EXPECT_EQ(t.right_half, 0x2000);
    EXPECT_EQ(t.envelope, 0x7FFF);
    // Pitch 0x400: sample 39 of the run reads index 39 / 4 = 9 of the first block, fraction 3/4.
    EXPECT_FLOAT_EQ(t.fraction, 0.75f);
    EXPECT_EQ(t.current, spu::voices[0].samples[9]);
    EXPECT_EQ(t.previous, spu::voices[0].samples[8]);
    EXPECT_EQ(t.after, spu::voices[0].samples[11]);
    EXPECT_EQ(f.voices[1].active, 0) << "a silent voice leaves its entry cleared";
}

TEST_F(SpuShadowTest, TheShadowReplacesTheOutputOnceTrustedAndRevertsWhenTheSpuPlaysNoise)
{
    start_shadow();
    start_voice();
    render(kWindow + 2048);
    ASSERT_EQ(info().active, 1) << "correlation " << info().last_correlation << ", ratio " << info().last_level_ratio;
    EXPECT_EQ(info().enabled, 1);

    // The same scene without the shadow mixer: the canon. The replaced output differs from it but
    // keeps its level.
    const auto shadowed = render(4096);
    spu_shadow_set_enabled(0);
    reset_spu(nullptr, nullptr);
    start_voice();
    render(kWindow + 2048);
    const auto canon = render(4096);
    ASSERT_EQ(shadowed.size(), canon.size());
    EXPECT_NE(shadowed, canon);
    double shadow_sum = 0, canon_sum = 0;
    for (size_t i = 0; i < canon.size(); i++) {
        shadow_sum += std::abs(shadowed[i][0]);
        canon_sum += std::abs(canon[i][0]);
    }
    EXPECT_NEAR(shadow_sum / canon_sum, 1.0, 0.2);

    // Noise is not part of the shadow mix: the verifier gives up after three bad windows.
    start_shadow();
    start_voice();
    render(kWindow + 2048);
    ASSERT_EQ(info().active, 1);
    write(0x194, 0x0001);
    testing::internal::CaptureStderr();
    render(5 * kWindow);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(info().active, 0);
    EXPECT_EQ(info().reverts, 1);
    EXPECT_NE(log.find("[spu_shadow] DEGRADED: reverting to canon SPU mix — shadow/canon correlation "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("DEGRADED", log.find("DEGRADED") + 1), std::string::npos) << "printed once";
    EXPECT_NE(std::string(info().reason).find("(driver variant or unsupported feature)"), std::string::npos);
}

TEST_F(SpuShadowTest, CdAudioKeepsTheCanonicalMixAndSaysSoOnce)
{
    constexpr int kCdFrames = 300000;
    std::vector<s16> cd(2 * kCdFrames);
    for (size_t i = 0; i < cd.size(); i++)
        cd[i] = (s16)((i / 2) % 200 < 100 ? 3000 : -3000);
    const auto run = [&cd](bool shadow) {
        spu_shadow_set_enabled(shadow);
        reset_spu(nullptr, nullptr);
        start_voice();
        render(kWindow + 2048); // the shadow is trusted by now
        write(0x1B0, 0x3000);
        write(0x1B2, 0x3000);
        write(0x1AA, 0xC001);
        spu_cd_audio_push(cd.data(), kCdFrames);
        return render(8192);
    };
    const auto canon = run(false);
    testing::internal::CaptureStderr();
    const auto with_shadow = run(true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(with_shadow, canon);
    EXPECT_EQ(log, "[spu_shadow] CD/XA input: canonical mix immediately\n");
    EXPECT_EQ(info().active, 0);
    EXPECT_EQ(info().gain, 1.0f);
    EXPECT_EQ(std::string(info().reason), "CD/XA input uses the complete canonical mix");
}

} // namespace
