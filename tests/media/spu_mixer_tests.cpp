// The mixer as the machine drives it: the guest clock moves, an access catches the SPU up, and the
// rendered frames land in the output ring. The lazy render clock, the CD-audio input ring, the
// output ring with its gate and overlay, the per-sample mix in both timing models, the SPU switched
// off, the reduced loop of a silent SPU, and the mods' private voices.
#include <vector>

#include "core/psx_cycles.h"
#include "spu_harness.h"

namespace {

using namespace spu_test;

constexpr u32 kSoundAddress = 0x2000;
constexpr u16 kSoundRegister = kSoundAddress / 8;

void set_spucnt(u16 value) { write(0x1AA, value); }

void push_cd(const std::vector<std::array<s16, 2>> &frames)
{
    spu_cd_audio_push(&frames[0][0], (int)frames.size());
}

SpuDebugInfo debug_info()
{
    SpuDebugInfo info;
    spu_debug_info(&info);
    return info;
}

AudioTraceStats trace_stats()
{
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    return stats;
}

// Voices of mask play a constant block at pitch 0x1000, fixed volume 0x3FFF, their envelopes held
// at full level once the key-on has taken effect (one sample later in key timing).
void start_constant_voices(u32 mask, int nibble)
{
    put_block(kSoundAddress, constant_block(0, 0, 0, nibble));
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        if (!((mask >> v) & 1u))
            continue;
        voice_write(v, spu::kVoiceStart, kSoundRegister);
        voice_write(v, spu::kVoicePitch, 0x1000);
        voice_write(v, spu::kVoiceVolLeft, 0x3FFF);
        voice_write(v, spu::kVoiceVolRight, 0x3FFF);
    }
    key_on(mask);
    advance_samples(1);
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        if ((mask >> v) & 1u)
            hold_full_level(v);
}

void set_main_volume(u16 left, u16 right)
{
    write(0x180, left);
    write(0x182, right);
}

// ---- The render clock ----

TEST_F(SpuTest, OneFramePer768CyclesAndNotBefore)
{
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 1u);
    // The clock moves in whole samples: the 500 cycles left over count towards the next one.
    psx_cycle_count += 768 + 500;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 2u);
    psx_cycle_count += 268;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 3u);
    EXPECT_EQ(debug_info().frames_rendered, 3u);
}

// The interrupt raised by a capture-buffer write calls back into the SPU, as the interrupt
// controller's device catch-up does, with the guest clock moved on by ten more samples.
TEST_F(SpuTest, ACatchUpFromInsideACatchUpRendersNothing)
{
    write(0x1A4, 0x400 / 8); // the first CD-right capture write
    set_spucnt(0x8040);
    u64 frames_inside = ~0ull;
    u32 available_inside = ~0u;
    on_raise() = [&] {
        psx_cycle_count += 10 * SPU_CYCLES_PER_SAMPLE;
        spu_catch_up();
        frames_inside = debug_info().frames_rendered;
        available_inside = spu_output_available();
    };
    advance_samples(5);
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(frames_inside, 0u);
    EXPECT_EQ(available_inside, 0u);
    EXPECT_EQ(spu_output_available(), 5u) << "the outer catch-up renders what it had counted";
    on_raise() = nullptr;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 15u) << "the ten samples are rendered by the next catch-up";
}

TEST_F(SpuTest, AGuestClockThatGoesBackwardsRebasesTheRenderClock)
{
    advance_samples(10);
    ASSERT_EQ(spu_output_available(), 10u);
    psx_cycle_count = 3 * SPU_CYCLES_PER_SAMPLE + 100; // as after loading an older state
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 10u);
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 10u);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 11u) << "768 cycles after the new base, not after the old clock";
}

std::vector<int> g_overlay_counts;
void record_overlay(s16 *, int count) { g_overlay_counts.push_back(count); }

TEST_F(SpuTest, OutputLeavesInChunksOfAtMost2048Frames)
{
    g_overlay_counts.clear();
    spu_set_pcm_overlay(record_overlay);
    advance_samples(5000);
    EXPECT_EQ(g_overlay_counts, (std::vector<int>{2048, 2048, 904}));
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUTPUT), 5000u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_VOICE_SUM), 5000u);
    EXPECT_EQ(spu_output_available(), 5000u);
}

// ---- CD-audio input ----

// Frame k of a push: left holds its low 16 bits, right its high bits.
std::vector<std::array<s16, 2>> numbered_frames(u32 first, u32 count)
{
    std::vector<std::array<s16, 2>> frames(count);
    for (u32 k = 0; k < count; k++)
        frames[k] = {(s16)(u16)(first + k), (s16)(u16)((first + k) >> 16)};
    return frames;
}

// The next frame the mixer takes, as the CD-left and CD-right capture buffers show it.
u32 next_cd_frame_number()
{
    const u32 at = spu::capture_pos;
    advance_samples(1);
    return (u16)ram_sample(at) | ((u32)(u16)ram_sample(0x400 + at) << 16);
}

TEST_F(SpuTest, AnOversizedPushKeepsTheLast352800Frames)
{
    push_cd(numbered_frames(0, 400000));
    const SpuDebugInfo info = debug_info();
    EXPECT_EQ(info.cd_frames_buffered, 352800u);
    EXPECT_EQ(info.cd_frames_overflowed, 47200u);
    EXPECT_EQ(info.cd_frames_pushed, 352800u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_CD_PUSH), 352800u);
    set_spucnt(0x8000);
    EXPECT_EQ(next_cd_frame_number(), 47200u);
    EXPECT_EQ(next_cd_frame_number(), 47201u);
}

TEST_F(SpuTest, AFullRingDropsItsOldestFrames)
{
    set_spucnt(0x8000);
    push_cd(numbered_frames(0, 352000));
    push_cd(numbered_frames(352000, 1000));
    const SpuDebugInfo info = debug_info();
    EXPECT_EQ(info.cd_frames_buffered, 352800u);
    EXPECT_EQ(info.cd_frames_overflowed, 200u);
    EXPECT_EQ(info.cd_frames_pushed, 353000u);
    EXPECT_EQ(next_cd_frame_number(), 200u);
}

TEST_F(SpuTest, APushLogsItsEventAfterCatchingUp)
{
    psx_cycle_count = 0xFFFFFF00u;
    spu_init();
    psx_cycle_count += 5 * SPU_CYCLES_PER_SAMPLE;
    push_cd(numbered_frames(0, 3));
    EXPECT_EQ(debug_info().frames_rendered, 5u) << "the push catches up first";
    AudioTraceEvent event;
    ASSERT_EQ(audio_trace_events_get(&event, 1), 1u);
    EXPECT_EQ(event.type, AUDIO_EVENT_CD_PUSH);
    EXPECT_EQ(event.value, (u32)(0xFFFFFF00u + 5 * SPU_CYCLES_PER_SAMPLE)) << "the low 32 bits of the guest cycle";
    EXPECT_EQ(event.extra, 3u);
    EXPECT_EQ(event.tap0_frames, 5u);

    const std::vector<std::array<s16, 2>> one = numbered_frames(0, 1);
    spu_cd_audio_push(nullptr, 1);
    spu_cd_audio_push(&one[0][0], 0);
    EXPECT_EQ(debug_info().cd_frames_pushed, 3u) << "null frames and empty pushes are ignored";
}

class SpuCdCapture : public SpuBothModelsTest {};

// With CD audio off the frames still go, one per sample, into the CD capture buffers and the
// output stays silent; voices 1 and 3 land in theirs, before volume (their volumes are 0 here).
TEST_P(SpuCdCapture, DisabledCdAudioIsConsumedAndCaptured)
{
    constexpr u32 kSamples = 40;
    set_spucnt(0xC000);
    start_constant_voices(0b1010, 3);
    voice_write(1, spu::kVoiceVolLeft, 0);
    voice_write(1, spu::kVoiceVolRight, 0);
    voice_write(3, spu::kVoiceVolLeft, 0);
    voice_write(3, spu::kVoiceVolRight, 0);
    set_main_volume(0x3FFF, 0x3FFF);
    write(0x1B0, 0x7FFF);
    write(0x1B2, 0x7FFF);
    const std::vector<std::array<s16, 2>> cd = {{1000, -1000}, {2000, -2000}, {3000, -3000}};
    push_cd(cd);
    spu_output_flush();
    const u32 first = spu::capture_pos;
    advance_samples(kSamples);

    EXPECT_EQ(debug_info().cd_frames_buffered, 0u);
    for (u32 k = 0; k < 3; k++) {
        EXPECT_EQ(ram_sample(first + 2 * k), cd[k][0]) << k;
        EXPECT_EQ(ram_sample(0x400 + first + 2 * k), cd[k][1]) << k;
    }
    EXPECT_EQ(ram_sample(first + 6), 0) << "an empty ring gives silence";
    for (const auto &frame : pop_output())
        EXPECT_EQ(frame, (std::array<s16, 2>{0, 0}));
    std::vector<s16> voice1, voice3;
    for (u32 k = 0; k < kSamples; k++) {
        voice1.push_back(ram_sample(0x800 + first + 2 * k));
        voice3.push_back(ram_sample(0xC00 + first + 2 * k));
    }

    // The same voices driven on their own give the outputs the capture buffers hold.
    reset_spu(GetParam() ? kKeyTimingModel : nullptr, nullptr);
    put_block(kSoundAddress, constant_block(0, 0, 0, 3));
    for (u32 v : {1u, 3u}) {
        voice_write(v, spu::kVoiceStart, kSoundRegister);
        voice_write(v, spu::kVoicePitch, 0x1000);
    }
    key_on(0b1010);
    render_sample();
    hold_full_level(1);
    hold_full_level(3);
    bool any_sound = false;
    for (u32 k = 0; k < kSamples; k++) {
        const auto out = render_sample();
        EXPECT_EQ(voice1[k], out[1]) << k;
        EXPECT_EQ(voice3[k], out[3]) << k;
        any_sound |= out[1] != 0;
    }
    EXPECT_TRUE(any_sound);
}

INSTANTIATE_TEST_SUITE_P(Models, SpuCdCapture, ::testing::Bool(), model_name);

struct UnderflowCase {
    const char *name;
    u16 spucnt;
    u32 pushed; // frames pushed before 5 samples are rendered
    u64 underflows;
};

class SpuCdUnderflow : public SpuTest, public ::testing::WithParamInterface<UnderflowCase> {};

TEST_P(SpuCdUnderflow, CountsOnlyWithCdAudioOnAfterAPush)
{
    const UnderflowCase c = GetParam();
    set_spucnt(c.spucnt);
    if (c.pushed)
        push_cd(numbered_frames(1, c.pushed));
    advance_samples(5);
    EXPECT_EQ(debug_info().cd_frames_underflowed, c.underflows);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpuCdUnderflow,
                         ::testing::Values(UnderflowCase{"CdOnAfterTwoFrames", 0xC001, 2, 3},
                                           UnderflowCase{"CdOnNeverFed", 0xC001, 0, 0},
                                           UnderflowCase{"CdOffAfterTwoFrames", 0xC000, 2, 0},
                                           UnderflowCase{"SpuOffCdOn", 0x0001, 2, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpuTest, TheCdResetEmptiesTheRingAndItsCounters)
{
    set_spucnt(0xC001);
    push_cd(numbered_frames(0, 400000));
    advance_samples(2);
    spu_cd_audio_reset();
    SpuDebugInfo info = debug_info();
    EXPECT_EQ(info.cd_frames_buffered, 0u);
    EXPECT_EQ(info.cd_frames_pushed, 0u);
    EXPECT_EQ(info.cd_frames_overflowed, 0u);
    advance_samples(3);
    EXPECT_EQ(debug_info().cd_frames_underflowed, 0u) << "nothing pushed since the reset";
    push_cd(numbered_frames(7, 1));
    EXPECT_EQ(next_cd_frame_number(), 7u);
}

// ---- The output ring ----

// Stamps every rendered frame with its number, so that the ring's content can be named.
u32 g_stamp = 0;
void stamp_frames(s16 *frames, int count)
{
    for (int i = 0; i < count; i++, g_stamp++) {
        frames[2 * i] = (s16)(u16)g_stamp;
        frames[2 * i + 1] = (s16)(u16)(g_stamp >> 16);
    }
}
u32 stamp_of(const std::array<s16, 2> &frame) { return (u16)frame[0] | ((u32)(u16)frame[1] << 16); }

TEST_F(SpuTest, AnUnpumpedRingKeepsTheNewest16384Frames)
{
    g_stamp = 0;
    spu_set_pcm_overlay(stamp_frames);
    advance_samples(20000);
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), 3616u);
    const auto frames = pop_output();
    ASSERT_EQ(frames.size(), 16384u);
    for (u32 k = 0; k < frames.size(); k++)
        ASSERT_EQ(stamp_of(frames[k]), 3616u + k) << k;
}

TEST_F(SpuTest, PopDropAndFlush)
{
    g_stamp = 0;
    spu_set_pcm_overlay(stamp_frames);
    advance_samples(10);
    s16 out[2 * 4] = {};
    EXPECT_EQ(spu_output_pop(nullptr, 4), 0u);
    EXPECT_EQ(spu_output_pop(out, 0), 0u);
    EXPECT_EQ(spu_output_pop(out, 2), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 1);
    spu_output_drop(3);
    EXPECT_EQ(spu_output_pop(out, 1), 1u);
    EXPECT_EQ(out[0], 5);
    spu_output_drop(100);
    EXPECT_EQ(spu_output_available(), 0u);
    advance_samples(3);
    EXPECT_EQ(spu_output_pop(out, 4), 3u) << "min(n, available)";
    EXPECT_EQ(out[0], 10);
    advance_samples(3);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(spu_output_overflow_drops(), 0u);
}

int g_gate_calls = 0;
int g_gate_closed = 0;
int output_gate()
{
    g_gate_calls++;
    return g_gate_closed;
}

TEST_F(SpuTest, AClosedGateKeepsRenderingButLeavesTheRingAsItWas)
{
    g_gate_calls = 0;
    g_gate_closed = 0;
    g_stamp = 0;
    spu_set_pcm_overlay(stamp_frames);
    spu_set_output_gate(output_gate);
    advance_samples(10);
    ASSERT_EQ(spu_output_available(), 10u);
    EXPECT_EQ(g_gate_calls, 1) << "asked once per catch-up";

    g_gate_closed = 1;
    write(0x1A4, 0x400 / 8); // the CD-right capture buffer's start
    set_spucnt(0x8040);
    const u32 capture_before = spu::capture_pos;
    advance_samples(3000);
    EXPECT_EQ(g_gate_calls, 2) << "not asked by the register writes, which had nothing to render";
    EXPECT_EQ(spu_output_available(), 10u);
    EXPECT_EQ(debug_info().frames_rendered, 3010u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUTPUT), 3010u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_VOICE_SUM), 3010u);
    EXPECT_EQ(spu::capture_pos, (capture_before + 2 * 3000) & 0x3FFu);
    EXPECT_EQ(raises().size(), 1u) << "the capture writes still reach the interrupt address";
    const auto frames = pop_output();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(stamp_of(frames[0]), 0u);
    EXPECT_EQ(stamp_of(frames[9]), 9u);

    g_gate_closed = 0;
    advance_samples(2);
    const auto after = pop_output();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(stamp_of(after[0]), 3010u);
}

// ---- The mix ----

class SpuMix : public SpuBothModelsTest {};

// Three voices near full scale below zero: the dry sum clamps to -32768, and main level -32768
// (register 0x4000) would give +32768, stored as 32767. Level 32766 (0x3FFF) gives -32766.
TEST_P(SpuMix, TheLargestProductIsStoredAs32767)
{
    set_spucnt(0xC000);
    set_main_volume(0x4000, 0x3FFF);
    start_constant_voices(0b111, -8);
    spu_output_flush();
    advance_samples(20);
    const auto frames = pop_output();
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(frames.back(), (std::array<s16, 2>{32767, -32766}));
}

// Muted (bit 14 clear) key timing drops the voices but not CD audio, whose 1000 at CD volume
// 0x4000 is 500 and at main level 32766 gives 499 (and -1000 gives -500); the default model
// ignores the bit. The capture buffers take voice 1 before the mute in both.
TEST_P(SpuMix, Bit14SilencesTheVoicesOnlyInKeyTiming)
{
    const bool key = GetParam();
    set_spucnt(0x8001);
    set_main_volume(0x3FFF, 0x3FFF);
    write(0x1B0, 0x4000);
    write(0x1B2, 0x4000);
    start_constant_voices(0b10, 3);
    push_cd(std::vector<std::array<s16, 2>>(30, {1000, -1000}));
    spu_output_flush();
    audio_trace_init();
    const u32 first = spu::capture_pos;
    advance_samples(20);
    const auto frames = pop_output();
    ASSERT_EQ(frames.size(), 20u);
    if (key) {
        EXPECT_EQ(frames.back(), (std::array<s16, 2>{499, -500}));
        EXPECT_EQ(trace_stats().tap_nonzero_frames[AUDIO_TAP_VOICE_SUM], 0u);
    } else {
        EXPECT_GT(frames.back()[0], 499);
        EXPECT_EQ(trace_stats().tap_nonzero_frames[AUDIO_TAP_VOICE_SUM], 20u);
    }
    EXPECT_NE(ram_sample(0x800 + first + 2 * 19), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, SpuMix, ::testing::Bool(), model_name);

// What a disabled SPU must leave alone or move on.
struct Snapshot {
    spu::Voice voice0;
    spu::Sweep voice0_left;
    spu::Sweep main_left;
    u32 cd_buffered;
    u16 noise;
    u32 rev_cur;
    u8 rev_phase;
    u8 src_rvb_pos;
};

Snapshot snapshot()
{
    return {spu::voices[0], spu::sweep_voice_env[0], spu::sweep_main_env[0], spu::cd_frame_count,
            spu::noise_lfsr, spu::rev_cur, spu::rev_phase, spu::src_rvb_pos};
}

// A sounding voice 0, CD audio buffered, a fast noise clock, reverb on a work area at 0x10000
// with writes enabled; the capture buffers filled with 0x5555; voice 0's left volume and the main
// left volume sweeping down from full scale (linear, fastest). Then the SPU is switched off with
// CD audio and noise bits left set.
void prepare_for_switch_off()
{
    set_spucnt(0xFF00);
    set_main_volume(0x8000, 0x3FFF);
    start_constant_voices(0b1, 3);
    voice_write(0, spu::kVoiceVolLeft, 0x8000);
    write(0x1B0, 0x4000);
    write(0x1B2, 0x4000);
    write(0x1A2, 0x10000 / 8);
    push_cd(std::vector<std::array<s16, 2>>(30, {1000, -1000}));
    advance_samples(2);
    for (u32 a = 0; a < 0x1000; a += 2)
        put_ram_sample(a, 0x5555);
    spu_output_flush();
    voice_write(0, spu::kVoiceVolLeft, 0xA000);
    write(0x180, 0xA000);
    set_spucnt(0x3F81);
}

bool same_voice(const spu::Voice &a, const spu::Voice &b)
{
    return a.current_address == b.current_address && a.sample_index == b.sample_index &&
           a.pitch_counter == b.pitch_counter && a.env_level == b.env_level && a.active == b.active;
}

TEST_F(SpuTest, DisabledDefaultModelOutputsSilenceAndFreezesEverythingButTheCaptureBuffers)
{
    prepare_for_switch_off();
    const Snapshot before = snapshot();
    const u32 first = spu::capture_pos;
    audio_trace_init();
    advance_samples(10);

    for (const auto &frame : pop_output())
        EXPECT_EQ(frame, (std::array<s16, 2>{0, 0}));
    for (u32 buffer : {0x000u, 0x400u, 0x800u, 0xC00u}) {
        for (u32 k = 0; k < 10; k++)
            EXPECT_EQ(ram_sample(buffer + first + 2 * k), 0) << buffer << " " << k;
        EXPECT_EQ(ram_sample(buffer + first + 20), 0x5555) << buffer;
    }
    EXPECT_EQ(spu::capture_pos, (first + 20) & 0x3FFu);
    const Snapshot after = snapshot();
    EXPECT_TRUE(same_voice(after.voice0, before.voice0));
    EXPECT_EQ(after.voice0_left.level, before.voice0_left.level);
    EXPECT_EQ(after.main_left.level, before.main_left.level);
    EXPECT_EQ(after.cd_buffered, before.cd_buffered);
    EXPECT_EQ(after.noise, before.noise);
    EXPECT_EQ(after.rev_cur, before.rev_cur);
    EXPECT_EQ(after.rev_phase, before.rev_phase);
    EXPECT_EQ(trace_stats().tap_frames[AUDIO_TAP_VOICE_SUM], 10u);
    EXPECT_EQ(trace_stats().tap_nonzero_frames[AUDIO_TAP_VOICE_SUM], 0u);
    EXPECT_EQ(spu::voices[0].env_phase, spu::kSustain) << "the default model releases nothing";
}

// Key timing runs main sweeps, CD audio (mixed: -500 at main level 32766 gives -500 on the right),
// captures, noise and reverb; voices and their sweeps stand still, and then every hardware voice
// is put in release at level 0.
TEST_F(SpuTest, DisabledKeyTimingRunsEverythingButTheVoicesThenReleasesThem)
{
    reset_spu(kKeyTimingModel, nullptr);
    prepare_for_switch_off();
    const Snapshot before = snapshot();
    const u32 first = spu::capture_pos;
    advance_samples(10);

    const auto frames = pop_output();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames.back()[1], -500);
    EXPECT_EQ(ram_sample(first), 1000);
    EXPECT_EQ(ram_sample(0x400 + first), -1000);
    EXPECT_EQ(ram_sample(0x800 + first), 0);
    EXPECT_EQ(spu::capture_pos, (first + 20) & 0x3FFu);
    const Snapshot after = snapshot();
    EXPECT_EQ(after.voice0.current_address, before.voice0.current_address);
    EXPECT_EQ(after.voice0.pitch_counter, before.voice0.pitch_counter);
    EXPECT_EQ(after.voice0_left.level, before.voice0_left.level) << "voice sweeps stand still";
    EXPECT_NE(after.main_left.level, before.main_left.level) << "main sweeps step";
    EXPECT_EQ(after.cd_buffered, before.cd_buffered - 10);
    EXPECT_NE(after.noise, before.noise);
    EXPECT_EQ(after.rev_cur, before.rev_cur + 10);
    EXPECT_EQ(after.src_rvb_pos, (u8)((before.src_rvb_pos + 10) & 63));
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        EXPECT_EQ(spu::voices[v].env_phase, spu::kRelease) << v;
        EXPECT_EQ(spu::voices[v].env_level, 0) << v;
    }
}

// In the default model a chunk in which no voice can sound skips the voices and their sweeps.
TEST_F(SpuTest, TheReducedLoopHoldsTheVoiceSweeps)
{
    set_spucnt(0xC000);
    voice_write(0, spu::kVoiceVolLeft, 0x8000);
    const s16 level = spu::sweep_voice_env[0].level;
    advance_samples(50);
    EXPECT_EQ(spu::sweep_voice_env[0].level, level);
    EXPECT_EQ(trace_stats().tap_nonzero_frames[AUDIO_TAP_VOICE_SUM], 0u);
    voice_write(5, spu::kVoicePitch, 0x100); // a pitch lets voice 5 sound: the full loop runs
    advance_samples(50);
    EXPECT_NE(spu::sweep_voice_env[0].level, level);
}

TEST_F(SpuTest, KeyTimingHasNoReducedLoop)
{
    reset_spu(kKeyTimingModel, nullptr);
    set_spucnt(0xC000);
    voice_write(0, spu::kVoiceVolLeft, 0x8000);
    const s16 level = spu::sweep_voice_env[0].level;
    advance_samples(50);
    EXPECT_NE(spu::sweep_voice_env[0].level, level);
}

// ---- Private voices ----

constexpr u32 kBank = 3;

// Registers of a private voice: volumes 0x3FFF, pitch 0x1000, start and repeat 0, the fastest
// attack, a sustain that holds.
std::array<u16, 8> private_registers() { return {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0x1FC0, 0, 0}; }

void register_bank(int nibble)
{
    std::vector<u8> data;
    for (u32 b = 0; b < 4; b++) {
        const auto block = constant_block(0, 0, 0, nibble);
        data.insert(data.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(spu_register_sample_bank(kBank, data.data(), (u32)data.size()));
}

struct PrivateModeCase {
    const char *name;
    u32 mode;
    int nibble; // 0: a silent bank
    bool sounds;
    bool feeds_reverb;
};

class SpuPrivateMode : public SpuTest, public ::testing::WithParamInterface<PrivateModeCase> {};

// The default model holds the reverb input of the first sample of every pair: after an odd
// number of samples it is the last sample's.
TEST_P(SpuPrivateMode, NoiseAndReverbInputFollowTheMode)
{
    const PrivateModeCase c = GetParam();
    set_spucnt(0xFF00); // on, unmuted, the fastest noise clock
    set_main_volume(0x3FFF, 0x3FFF);
    register_bank(c.nibble);
    const auto regs = private_registers();
    ASSERT_TRUE(spu_private_voice_play(2, kBank, regs.data(), c.mode));
    advance_samples(21);
    const auto frames = pop_output();
    EXPECT_EQ(frames.back()[0] != 0, c.sounds);
    EXPECT_EQ(spu::rev_in_hold_l != 0, c.feeds_reverb);
    EXPECT_EQ(spu::rev_in_hold_r != 0, c.feeds_reverb);
}

INSTANTIATE_TEST_SUITE_P(Modes, SpuPrivateMode,
                         ::testing::Values(PrivateModeCase{"SilentBankPlain", 0, 0, false, false},
                                           PrivateModeCase{"SilentBankNoise", 1, 0, true, false},
                                           PrivateModeCase{"SilentBankReverb", 2, 0, false, false},
                                           PrivateModeCase{"SilentBankNoiseIntoReverb", 3, 0, true, true},
                                           PrivateModeCase{"SoundPlain", 0, 3, true, false},
                                           PrivateModeCase{"SoundIntoReverb", 2, 3, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpuTest, PrivateVoicePlayRefusesWhatIsOutOfRange)
{
    register_bank(3);
    const auto regs = private_registers();
    EXPECT_FALSE(spu_private_voice_play(24, kBank, regs.data(), 0));
    EXPECT_FALSE(spu_private_voice_play(0, 0, regs.data(), 0)) << "sound RAM is no bank";
    EXPECT_FALSE(spu_private_voice_play(0, kBank + 1, regs.data(), 0)) << "never registered";
    EXPECT_FALSE(spu_private_voice_play(0, 32, regs.data(), 0));
    EXPECT_FALSE(spu_private_voice_play(0, kBank, nullptr, 0));
    EXPECT_FALSE(spu_private_voice_play(0, kBank, regs.data(), 4));
    EXPECT_FALSE(spu_private_voice_volume(24, 0, 0));
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu::private_enabled, 0);
    EXPECT_EQ(spu_event_total(), 0u);
}

TEST_F(SpuTest, PrivateVoicesStartStopAndChangeVolume)
{
    register_bank(3);
    std::array<u16, 8> regs = private_registers();
    regs[spu::kVoiceStart] = 5;  // (5 >> 1) x 16: the block at 32
    regs[spu::kVoiceRepeat] = 3; // the block at 16
    regs[spu::kVoiceVolRight] = 0x8000;
    const u32 key_ons = debug_info().key_on_count;
    ASSERT_TRUE(spu_private_voice_play(4, kBank, regs.data(), 0));
    const spu::Voice &voice = spu::voices[24 + 4];
    EXPECT_TRUE(voice.active);
    EXPECT_EQ(voice.bank, kBank);
    EXPECT_EQ(voice.current_address, 32u);
    EXPECT_EQ(voice.repeat_address, 16u);
    EXPECT_EQ(voice.env_phase, spu::kAttack);
    EXPECT_EQ(spu::sweep_voice_env[2 * 28].level, 0x7FFE);
    EXPECT_EQ(spu::private_enabled, 1);
    EXPECT_EQ(debug_info().key_on_count, key_ons + 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 4);

    ASSERT_TRUE(spu_private_voice_volume(4, 0x1000, 0x2000));
    EXPECT_EQ(spu::private_regs[4][spu::kVoiceVolLeft], 0x1000);
    EXPECT_EQ(spu::sweep_voice_env[2 * 28].level, 0x2000);
    EXPECT_EQ(spu::sweep_voice_env[2 * 28 + 1].level, 0x4000);

    advance_samples(3);
    spu_private_voice_stop(0xFFFFFFu);
    EXPECT_EQ(voice.env_phase, spu::kRelease);
    SpuEventEntry events[2];
    ASSERT_EQ(spu_event_get(events, 2), 2u);
    EXPECT_EQ(events[0].kind, SPU_EVENT_KEY_ON);
    EXPECT_EQ(events[0].voice, 28);
    EXPECT_EQ(events[0].value, 32u);
    EXPECT_EQ(events[1].kind, SPU_EVENT_KEY_OFF);
    EXPECT_EQ(events[1].voice, 28);
    EXPECT_EQ(events[1].value, voice.current_address);
    EXPECT_EQ(events[1].left_volume, 0x1000);
    EXPECT_EQ(events[1].pitch, 0x1000);

    spu_init();
    EXPECT_EQ(spu::private_enabled, 0);
    EXPECT_EQ(spu_private_voice_active(), 0u);
}

} // namespace
