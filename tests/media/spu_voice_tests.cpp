// The voice engine: ADPCM decoding, the interpolation table, pitch and its modulation, loop flags,
// sample banks, key-on and key-off in both timing models.
#include <cstdio>
#include <fstream>
#include <vector>

#include "core/interrupts.h"
#include "spu_harness.h"

namespace {

using namespace spu_test;

constexpr u32 kBlockAddress = 0x1000;
constexpr u16 kBlockRegister = kBlockAddress / 8;

std::vector<SpuEventEntry> all_events()
{
    std::vector<SpuEventEntry> events(64);
    events.resize(spu_event_get(events.data(), (u32)events.size()));
    return events;
}

// Keys voice v on from the block at 0x1000 at the given pitch; in key timing renders the sample at
// whose end the key-on takes effect.
void start_voice(u32 v, u16 pitch)
{
    voice_write(v, spu::kVoiceStart, kBlockRegister);
    voice_write(v, spu::kVoicePitch, pitch);
    key_on(1u << v);
    if (spu::key_timing())
        render_sample();
}

// ---- ADPCM decoding ----

struct DecodeCase {
    const char *name;
    u32 shift, filter;
    int nibble;
    s16 s1, s2;
    std::array<s16, 3> default_model; // the first three samples
    std::array<s16, 3> key_timing;
};

class SpuDecode : public SpuTest, public ::testing::WithParamInterface<DecodeCase> {};

// Worked out by hand. Filter pairs (w0 on s1, w1 on s2): 0 (0, 0), 1 (60, 0), 2 (115, -52),
// 3 (98, -55), 4 (122, -60), the rest (0, 0). Default: (s1 w0 + s2 w1 + 32) >> 6; key timing
// shifts each product on its own, without the rounding term. E.g. filter 1 from s1 = 100:
// (6000 + 32) >> 6 = 94, then (5640 + 32) >> 6 = 88, (5280 + 32) >> 6 = 83; key timing 6000 >> 6
// = 93, 5580 >> 6 = 87, 5220 >> 6 = 81.
TEST_P(SpuDecode, FirstSamplesOfABlock)
{
    const DecodeCase c = GetParam();
    for (bool key_timing : {false, true}) {
        reset_spu(key_timing ? kKeyTimingModel : nullptr, nullptr);
        put_block(kBlockAddress, constant_block(c.shift, c.filter, 0, c.nibble));
        start_voice(0, 0x1000);
        spu::voices[0].s1 = c.s1;
        spu::voices[0].s2 = c.s2;
        render_sample();
        const s16 *decoded = key_timing ? spu::source_decode[0].ring : spu::voices[0].samples;
        const std::array<s16, 3> got{decoded[0], decoded[1], decoded[2]};
        EXPECT_EQ(got, key_timing ? c.key_timing : c.default_model) << (key_timing ? "key timing" : "default");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SpuDecode,
    ::testing::Values(
        DecodeCase{"Filter0", 12, 0, 0, 100, 50, {0, 0, 0}, {0, 0, 0}},
        DecodeCase{"Filter1", 12, 1, 0, 100, 0, {94, 88, 83}, {93, 87, 81}},
        // 11500 - 2600 = 8900; (8900 + 32) >> 6 = 139; 179 + (-41) = 138. Then from s1 = 139,
        // s2 = 100: (15985 - 5200 + 32) >> 6 = 169.
        DecodeCase{"Filter2", 12, 2, 0, 100, 50, {139, 169, 191}, {138, 165, 183}},
        // 9800 - 2750 = 7050; (7050 + 32) >> 6 = 110; 153 + (-43) = 110
        DecodeCase{"Filter3", 12, 3, 0, 100, 50, {110, 83, 33}, {110, 82, 30}},
        // 12200 - 3000 = 9200; (9200 + 32) >> 6 = 144; 190 + (-47) = 143
        DecodeCase{"Filter4", 12, 4, 0, 100, 50, {144, 181, 210}, {143, 178, 204}},
        DecodeCase{"Filter5", 12, 5, 0, 100, 50, {0, 0, 0}, {0, 0, 0}},
        DecodeCase{"Filter15", 12, 15, 0, 100, 50, {0, 0, 0}, {0, 0, 0}},
        DecodeCase{"Shift0", 0, 0, 7, 0, 0, {28672, 28672, 28672}, {28672, 28672, 28672}},
        DecodeCase{"Shift4Negative", 4, 0, -8, 0, 0, {-2048, -2048, -2048}, {-2048, -2048, -2048}},
        DecodeCase{"Shift12", 12, 0, -1, 0, 0, {-1, -1, -1}, {-1, -1, -1}},
        // Default: 13-15 act as 12. Key timing: -128 for a negative nibble, else 0.
        DecodeCase{"Shift13Negative", 13, 0, -1, 0, 0, {-1, -1, -1}, {-128, -128, -128}},
        DecodeCase{"Shift14Negative", 14, 0, -8, 0, 0, {-8, -8, -8}, {-128, -128, -128}},
        DecodeCase{"Shift15Positive", 15, 0, 7, 0, 0, {7, 7, 7}, {0, 0, 0}},
        DecodeCase{"Shift13Zero", 13, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}},
        // 28672 + 30719 saturates; -32768 + (-30720) saturates.
        DecodeCase{"ClampHigh", 0, 1, 7, 32767, 0, {32767, 32767, 32767}, {32767, 32767, 32767}},
        DecodeCase{"ClampLow", 0, 1, -8, -32768, 0, {-32768, -32768, -32768}, {-32768, -32768, -32768}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpuTest, NibblesAreDecodedLowNibbleFirst)
{
    put_block(kBlockAddress, make_block(12, 0, 0, {1, 2, 3, -4}));
    start_voice(0, 0x1000);
    render_sample();
    EXPECT_EQ(spu::voices[0].samples[0], 1);
    EXPECT_EQ(spu::voices[0].samples[1], 2);
    EXPECT_EQ(spu::voices[0].samples[2], 3);
    EXPECT_EQ(spu::voices[0].samples[3], -4);
}

// ---- The interpolation table ----

std::vector<int> fixture_table()
{
    std::ifstream in(PSX_SPU_GAUSS_FIXTURE);
    std::vector<int> values;
    int v;
    while (in >> v)
        values.push_back(v);
    return values;
}

TEST(SpuGaussTable, EqualsTheDocumentedTable)
{
    const std::vector<int> fixture = fixture_table();
    ASSERT_EQ(fixture.size(), 512u) << PSX_SPU_GAUSS_FIXTURE;
    for (u32 i = 0; i < 512; i++)
        ASSERT_EQ(spu::spu_gauss_table[i], fixture[i]) << i;
}

TEST(SpuGaussTable, KnownEntriesAndGroupSums)
{
    const s16 *g = spu::spu_gauss_table;
    for (u32 i = 0; i < 8; i++)
        EXPECT_EQ(g[i], -1) << i;
    const s16 last[8] = {22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963};
    const s16 run[8] = {4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807};
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(g[504 + i], last[i]) << i;
        EXPECT_EQ(g[248 + i], run[i]) << i;
    }
    EXPECT_EQ(g[256], 4871);
    for (u32 i = 0; i < 256; i++) {
        const int sum = g[i] + g[255 - i] + g[256 + i] + g[511 - i];
        EXPECT_GE(sum, 0x7F7F) << i;
        EXPECT_LE(sum, 0x7F81) << i;
    }
}

// A constant block of 4096 after a silent history, at full level: sample k interpolates
// s[k-3..k] at fraction 0 with weights g[255] 4807, g[511] 22963, g[256] 4871, g[0] -1:
// k = 0: 4096 x -1 >> 15 = -1; k = 1: 4096 x 4870 >> 15 = 608; k = 2: 4096 x 27833 >> 15 = 3479;
// k = 3: 4096 x 32640 >> 15 = 4080. The level 0x7FFF then scales: 32767 x 608 >> 15 = 607 ...
TEST_F(SpuTest, GaussianInterpolationReachesIntoThePreviousBlock)
{
    put_block(kBlockAddress, constant_block(0, 0, 0, 1));
    start_voice(0, 0x1000);
    hold_full_level(0);
    EXPECT_EQ(render_voice(0, 5), (std::vector<s32>{-1, 607, 3478, 4079, 4079}));
}

// Halfway between samples (counter 0x800, index 128) the step from 0 to 4096 weighs g[128] = 424:
// 4096 x 424 >> 15 = 53, scaled by the level to 52.
TEST_F(SpuTest, TheCounterFractionPicksTheWeights)
{
    put_block(kBlockAddress, constant_block(0, 0, 0, 1));
    start_voice(0, 0x0800);
    hold_full_level(0);
    EXPECT_EQ(render_voice(0, 2), (std::vector<s32>{-1, 52}));
}

// Key timing interpolates over the four ring entries from the read index: the first four decoded
// samples, all 4096.
TEST_F(SpuKeyTimingTest, InterpolationReadsTheRing)
{
    put_block(kBlockAddress, constant_block(0, 0, 0, 1));
    start_voice(0, 0x1000);
    hold_full_level(0);
    EXPECT_EQ(render_voice(0, 1), (std::vector<s32>{4079}));
}

// ---- Pitch ----

struct PitchCase {
    u16 pitch;
    bool key_timing;
    u32 index, counter; // after one stepped sample
};

class SpuPitch : public SpuTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(SpuPitch, StepsAreCappedPerModel)
{
    const PitchCase c = GetParam();
    reset_spu(c.key_timing ? kKeyTimingModel : nullptr, nullptr);
    put_block(kBlockAddress, constant_block(12, 0, 0, 0));
    start_voice(0, c.pitch);
    // Key timing holds a new voice for four samples before it steps.
    render_voice(0, c.key_timing ? 5 : 1);
    EXPECT_EQ((u32)spu::voices[0].sample_index, c.index);
    EXPECT_EQ(spu::voices[0].pitch_counter, c.counter);
}

INSTANTIATE_TEST_SUITE_P(Caps, SpuPitch,
                         ::testing::Values(PitchCase{0x1000, false, 1, 0}, PitchCase{0x3FFF, false, 3, 0xFFF},
                                           PitchCase{0x4000, false, 4, 0}, PitchCase{0x5000, false, 4, 0},
                                           PitchCase{0xFFFF, false, 4, 0}, PitchCase{0x1000, true, 1, 0},
                                           PitchCase{0x4000, true, 3, 0xFFF}, PitchCase{0x5000, true, 3, 0xFFF}),
                         [](const auto &info) {
                             return hex_name(info.param.key_timing ? "KeyTiming" : "Default", info.param.pitch);
                         });

struct ModulationCase {
    const char *name;
    u32 voice;
    s32 previous_output;
    u32 counter; // after one sample at pitch 0x0800
};

class SpuModulation : public SpuTest, public ::testing::WithParamInterface<ModulationCase> {};

// Step = pitch x (previous output + 0x8000) >> 15: 0x800 x 0xC000 >> 15 = 0xC00, 0x800 x 0x4000
// >> 15 = 0x400. Voice 0 and the private voices ignore their modulation bit.
TEST_P(SpuModulation, StepFollowsThePreviousVoice)
{
    const ModulationCase c = GetParam();
    write(0x190, 0xFFFF);
    write(0x192, 0x00FF);
    spu::Voice &voice = spu::voices[c.voice];
    if (c.voice < SPU_HW_VOICES) {
        voice_write(c.voice, spu::kVoicePitch, 0x0800);
    } else {
        spu::private_regs[c.voice - spu::kPrivateVoiceBase][spu::kVoicePitch] = 0x0800;
        spu::private_enabled = 1;
    }
    voice.active = 1;
    voice.sample_index = 0;
    spu::voice_render(c.voice, c.previous_output);
    EXPECT_EQ(voice.pitch_counter, c.counter);
}

INSTANTIATE_TEST_SUITE_P(
    Voices, SpuModulation,
    ::testing::Values(ModulationCase{"Voice1Up", 1, 0x4000, 0xC00}, ModulationCase{"Voice1Down", 1, -0x4000, 0x400},
                      ModulationCase{"Voice1Silent", 1, 0, 0x800}, ModulationCase{"Voice23Floor", 23, -0x8000, 0},
                      ModulationCase{"Voice0", 0, 0x4000, 0x800}, ModulationCase{"Private0", 24, 0x4000, 0x800},
                      ModulationCase{"Private23", 47, -0x8000, 0x800}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpuKeyTimingTest, ModulationAddsToThePitch)
{
    write(0x190, 0x0002);
    voice_write(1, spu::kVoicePitch, 0x0800);
    spu::voices[1].active = 1;
    spu::voice_render(1, 0x4000);
    EXPECT_EQ(spu::voices[1].pitch_counter, 0xC00u) << "0x800 + (0x800 x 0x4000 >> 15)";
}

// Default model: an inactive voice at pitch 0 with its block still playing stands still.
TEST_F(SpuTest, AnInactiveVoiceAtPitchZeroStandsStill)
{
    spu::voices[4].sample_index = 5;
    render_voice(4, 10);
    EXPECT_EQ(spu::voices[4].sample_index, 5);
    EXPECT_EQ(spu::voices[4].current_address, 0u);
}

// ---- Loops ----

TEST_F(SpuTest, ALoopEndWithoutRepeatReleasesAtLevelZero)
{
    put_block(kBlockAddress, constant_block(0, 0, spu::kFlagLoopEnd, 1));
    start_voice(0, 0x1000);
    hold_full_level(0);
    const std::vector<s32> out = render_voice(0, 28);
    EXPECT_EQ(read(0x19C) & 1u, 1u) << "ENDX is set when the block is fetched";
    EXPECT_EQ(out.back(), 4079);
    EXPECT_EQ(render_voice(0, 1)[0], 0) << "silent from the sample after the block";
    EXPECT_FALSE(spu::voices[0].active);
    EXPECT_EQ(spu::voices[0].env_phase, spu::kRelease);
    EXPECT_EQ(spu::voices[0].env_level, 0);
    const std::vector<SpuEventEntry> events = all_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, SPU_EVENT_LOOP_RELEASE);
    EXPECT_EQ(events[1].voice, 0);
}

TEST_F(SpuTest, ALoopEndWithRepeatJumpsToTheLoopStart)
{
    put_block(kBlockAddress, constant_block(0, 0, spu::kFlagLoopStart, 1));
    put_block(kBlockAddress + 16, constant_block(0, 0, spu::kFlagLoopEnd | spu::kFlagRepeat, 2));
    start_voice(0, 0x1000);
    hold_full_level(0);
    render_voice(0, 1);
    EXPECT_EQ(voice_read(0, spu::kVoiceRepeat), kBlockRegister) << "the loop start sets the repeat register";
    EXPECT_EQ(read(0x19C), 0u);
    render_voice(0, 28);
    EXPECT_EQ(read(0x19C), 1u);
    render_voice(0, 28);
    EXPECT_TRUE(spu::voices[0].active);
    EXPECT_EQ(spu::voices[0].current_address, kBlockAddress + 16) << "back at the loop start";
    EXPECT_EQ(spu::voices[0].samples[0], 4096);
    const std::vector<SpuEventEntry> events = all_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, SPU_EVENT_LOOP_REPEAT);
    EXPECT_EQ(events[1].value, kBlockAddress);
}

// Key timing: a loop start does not move a repeat address the guest has written since key-on.
TEST_F(SpuKeyTimingTest, AWrittenRepeatAddressOutlivesLoopStartFlags)
{
    put_block(kBlockAddress, constant_block(0, 0, spu::kFlagLoopStart, 1));
    start_voice(0, 0x1000);
    render_sample();
    EXPECT_EQ(voice_read(0, spu::kVoiceRepeat), kBlockRegister);
    start_voice(0, 0x1000);
    voice_write(0, spu::kVoiceRepeat, 0x0300);
    render_sample();
    EXPECT_EQ(voice_read(0, spu::kVoiceRepeat), 0x0300);
    EXPECT_EQ(spu::voices[0].repeat_address, 0x1800u);
}

// Key timing passes a loop end at the next block boundary; a noise voice keeps sounding.
TEST_F(SpuKeyTimingTest, ALoopEndReleasesUnlessTheVoicePlaysNoise)
{
    put_block(kBlockAddress, constant_block(0, 0, spu::kFlagLoopEnd, 1));
    write(0x194, 0x0002);
    for (u32 v : {0u, 1u}) {
        voice_write(v, spu::kVoiceStart, kBlockRegister);
        voice_write(v, spu::kVoicePitch, 0x1000);
    }
    key_on(0x3);
    render_sample();
    hold_full_level(0);
    hold_full_level(1);
    render_voice(0, 4 + 28); // four held samples, then the block
    EXPECT_EQ(spu::voices[0].env_phase, spu::kRelease);
    EXPECT_EQ(spu::voices[0].env_level, 0);
    EXPECT_EQ(spu::voices[1].env_level, 0x7FFF);
    EXPECT_EQ(read(0x19C) & 3u, 3u);
}

// ---- Sample banks ----

TEST_F(SpuTest, ABankBoundKeyOnUsesTheBankOnce)
{
    // Addresses count from the start of the bank: the voice starts at 0 in either source.
    const auto bank = constant_block(0, 0, 0, 1);
    ASSERT_TRUE(spu_register_sample_bank(1, bank.data(), 16));
    put_block(0, constant_block(0, 0, 0, 2));
    ASSERT_TRUE(spu_bind_next_voice_bank(0, 1));
    voice_write(0, spu::kVoicePitch, 0x1000);
    key_on(1);
    render_sample();
    EXPECT_EQ(spu::voices[0].samples[0], 4096) << "from the bank";
    key_on(1);
    render_sample();
    EXPECT_EQ(spu::voices[0].samples[0], 8192) << "sound RAM again";
}

TEST_F(SpuTest, AMissingOrShortBankPlaysASilentBlockThatEndsTheSound)
{
    const auto bank = constant_block(0, 0, 0, 1);
    ASSERT_TRUE(spu_register_sample_bank(2, bank.data(), 16));
    put_block(kBlockAddress, constant_block(0, 0, 0, 2));
    ASSERT_TRUE(spu_bind_next_voice_bank(0, 2));
    start_voice(0, 0x1000); // block 0x1000 lies beyond the bank's 16 bytes
    render_sample();
    EXPECT_EQ(spu::voices[0].samples[0], 0);
    EXPECT_EQ(spu::voices[0].flags, spu::kFlagLoopEnd);
    EXPECT_EQ(read(0x19C) & 1u, 1u);
    spu::voices[0].bank = 9; // never registered
    spu::voices[0].sample_index = 28;
    spu::voices[0].flags = 0;
    render_sample();
    EXPECT_EQ(spu::voices[0].flags, spu::kFlagLoopEnd);
}

TEST_F(SpuTest, BankRegistrationRules)
{
    std::array<u8, 32> data{};
    data[5] = 1;
    EXPECT_FALSE(spu_register_sample_bank(0, data.data(), 16));
    EXPECT_FALSE(spu_register_sample_bank(32, data.data(), 16));
    EXPECT_FALSE(spu_register_sample_bank(1, nullptr, 16));
    EXPECT_FALSE(spu_register_sample_bank(1, data.data(), 0));
    EXPECT_FALSE(spu_register_sample_bank(1, data.data(), 24));
    EXPECT_FALSE(spu_register_sample_bank(1, data.data(), 0x80010));
    EXPECT_TRUE(spu_register_sample_bank(31, data.data(), 32));
    EXPECT_TRUE(spu_register_sample_bank(31, data.data(), 32)) << "the same bytes again";
    std::array<u8, 32> other = data;
    other[6] = 2;
    EXPECT_FALSE(spu_register_sample_bank(31, other.data(), 32));
    EXPECT_FALSE(spu_register_sample_bank(31, data.data(), 16));
    EXPECT_EQ(spu::sample_banks[31].data[6], 0) << "the first copy stays";

    EXPECT_FALSE(spu_bind_next_voice_bank(24, 0));
    EXPECT_FALSE(spu_bind_next_voice_bank(0, 32));
    EXPECT_FALSE(spu_bind_next_voice_bank(0, 30));
    EXPECT_TRUE(spu_bind_next_voice_bank(0, 31));
    EXPECT_TRUE(spu_bind_next_voice_bank(0, 0));

    const u32 epoch = spu_sample_bank_epoch();
    spu_init();
    EXPECT_NE(spu_sample_bank_epoch(), epoch);
    EXPECT_NE(spu_sample_bank_epoch(), 0u);
    EXPECT_FALSE(spu_bind_next_voice_bank(0, 31)) << "a reset drops every bank";
}

TEST_F(SpuTest, TheBankEpochSkipsZero)
{
    spu::sample_bank_epoch = 0xFFFFFFFFu;
    spu_init();
    EXPECT_EQ(spu_sample_bank_epoch(), 1u);
}

// ---- Inactive voices keep walking ----

class SpuInactiveVoice : public SpuBothModelsTest {};

// Voice 5 is never keyed on but has a pitch: it walks sound RAM from 0, silently, and still sets
// ENDX and reaches the interrupt address (unit 1, bytes 8-15 of the block at 0).
TEST_P(SpuInactiveVoice, SetsEndxAndReachesTheInterruptAddress)
{
    put_block(0, constant_block(0, 0, spu::kFlagLoopEnd, 1));
    write(0x1A4, 1);
    write(0x1AA, 0xC040);
    voice_write(5, spu::kVoicePitch, 0x1000);
    ASSERT_TRUE(raises().empty());
    const std::vector<s32> out = render_voice(5, 40);
    EXPECT_EQ(out, std::vector<s32>(40, 0));
    EXPECT_EQ(read(0x19C), 1u << 5);
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].detail, 8);
    EXPECT_TRUE(i_stat & 0x200u);
}

INSTANTIATE_TEST_SUITE_P(Models, SpuInactiveVoice, ::testing::Bool(), model_name);

class SpuVoiceInterrupt : public SpuBothModelsTest {};

// The interrupt address is the block's second unit (0x1008). The default model checks the whole
// block when it fetches it, at the first sample. Key timing checks each halfword it decodes:
// samples 1-3 decode 0x1002-0x1006, the ring is then full until the voice, held for samples 1-4,
// has stepped twice, and sample 7 decodes 0x1008.
TEST_P(SpuVoiceInterrupt, VoicesReachTheInterruptAddressAtTheirOwnGranularity)
{
    put_block(kBlockAddress, constant_block(0, 0, 0, 1));
    write(0x1A4, kBlockRegister + 1);
    write(0x1AA, 0xC040);
    start_voice(0, 0x1000);
    u32 samples = 0;
    while (raises().empty() && samples < 100) {
        render_sample();
        samples++;
    }
    EXPECT_EQ(samples, GetParam() ? 7u : 1u);
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].detail, (int)kBlockAddress + 8);
}

INSTANTIATE_TEST_SUITE_P(Models, SpuVoiceInterrupt, ::testing::Bool(), model_name);

// ---- Key-on and key-off ----

TEST_F(SpuTest, KeyOnStartsTheVoiceAndRecordsIt)
{
    voice_write(2, spu::kVoiceStart, 0x0203);
    voice_write(2, spu::kVoiceRepeat, 0x0205);
    voice_write(2, spu::kVoicePitch, 0x0123);
    voice_write(2, spu::kVoiceAdsrLow, 0x4567);
    spu::endx_latch = 0x7;
    spu::voices[2].s1 = 99;
    key_on(1u << 2);
    const spu::Voice &v = spu::voices[2];
    EXPECT_EQ(v.active, 1u);
    EXPECT_EQ(v.current_address, 0x1010u) << "(0x203 >> 1) x 16";
    EXPECT_EQ(v.repeat_address, 0x1020u);
    EXPECT_EQ(v.sample_index, 28);
    EXPECT_EQ(v.s1, 0);
    EXPECT_EQ(v.env_phase, spu::kAttack);
    EXPECT_EQ(spu::endx_latch, 0x3u);
    EXPECT_EQ(spu::key_on_count, 1u);
    const std::vector<SpuEventEntry> events = all_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, SPU_EVENT_KEY_ON);
    EXPECT_EQ(events[0].voice, 2);
    EXPECT_EQ(events[0].value, 0x1010u);
    EXPECT_EQ(events[0].pitch, 0x0123);
    EXPECT_EQ(events[0].adsr_low, 0x4567);
    EXPECT_EQ(events[0].sequence, 1u);
}

// The output uses the level before this sample's envelope step: a fast attack is still silent
// on the first sample.
TEST_F(SpuTest, TheFirstSampleAfterKeyOnIsSilent)
{
    put_block(kBlockAddress, constant_block(0, 0, 0, 1));
    voice_write(0, spu::kVoiceAdsrLow, 0x0000); // linear attack, shift 0: +14336 a sample
    start_voice(0, 0x1000);
    const std::vector<s32> out = render_voice(0, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], (14336 * 608) >> 15);
}

TEST_F(SpuTest, KeyOffReleasesActiveVoicesAtOnce)
{
    start_voice(3, 0x1000);
    spu::voices[3].env_counter = 0x1234;
    spu::voices[3].env_level = 0x2000;
    key_off((1u << 3) | (1u << 4));
    EXPECT_EQ(spu::voices[3].env_phase, spu::kRelease);
    EXPECT_EQ(spu::voices[3].env_counter, 0);
    EXPECT_EQ(spu::voices[3].env_level, 0x2000) << "the level keeps its value";
    EXPECT_EQ(spu::voices[4].env_phase, spu::kAttack) << "an inactive voice is left alone";
    const std::vector<SpuEventEntry> events = all_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, SPU_EVENT_KEY_OFF);
    EXPECT_EQ(events[1].voice, 3);
}

struct KeyOffCase {
    u32 samples_after_key_on; // samples rendered between the key-on and the key-off write
    bool released;
    bool released_in_keyoff_model;
};

class SpuKeyOffGuard : public SpuTest, public ::testing::WithParamInterface<KeyOffCase> {};

// The key-on takes effect at the end of a sample with a play delay of 4; each later sample
// lowers it by one. A key-off is kept only once the delay is down to 2, unless the key-off model
// is on. At distance 0 both land at the same sample end: the key-off first, then the key-on.
TEST_P(SpuKeyOffGuard, AnEarlyKeyOffIsLostUnlessTheKeyOffModelIsOn)
{
    const KeyOffCase c = GetParam();
    for (bool keyoff_model : {false, true}) {
        reset_spu(kKeyTimingModel, keyoff_model ? kKeyOffModel : nullptr);
        voice_write(0, spu::kVoiceStart, kBlockRegister);
        key_on(1);
        for (u32 i = 0; i < c.samples_after_key_on; i++)
            render_sample();
        key_off(1);
        render_sample();
        const bool expected = keyoff_model ? c.released_in_keyoff_model : c.released;
        EXPECT_EQ(spu::voices[0].env_phase == spu::kRelease, expected) << "key-off model " << keyoff_model;
    }
}

INSTANTIATE_TEST_SUITE_P(Distances, SpuKeyOffGuard,
                         ::testing::Values(KeyOffCase{0, false, false}, KeyOffCase{1, false, true},
                                           KeyOffCase{2, true, true}, KeyOffCase{5, true, true}),
                         [](const auto &info) { return hex_name("After", info.param.samples_after_key_on); });

TEST_F(SpuKeyTimingTest, KeyOffOfAReleasedVoiceRecordsNothing)
{
    key_off(1);
    render_sample();
    EXPECT_EQ(spu_event_total(), 0u);
}

// ---- Noise voices ----

TEST_F(SpuTest, ANoiseVoicePlaysTheGenerator)
{
    put_block(kBlockAddress, constant_block(0, 0, 0, 1));
    write(0x194, 0x0001);
    write(0x1AA, 0x3C00); // noise shift 15: a new value every sample
    start_voice(0, 0x1000);
    hold_full_level(0);
    // The voices run before the generator steps: 0, then 1, 3, 7 scaled by 0x7FFF >> 15.
    EXPECT_EQ(render_voice(0, 4), (std::vector<s32>{0, 0, 2, 6}));
}

} // namespace
