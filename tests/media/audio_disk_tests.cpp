// End to end through SDL's "disk" audio driver: an SPU voice loops a sine (ADPCM from the encoder
// below), the host frame pumps the SPU's output into the resampling buffer, SDL's audio thread pulls
// it at the device's pace and the driver writes what it plays into a file. After the priming
// silence and the fade-in, the file must hold the voice's sine at its frequency and its level.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "config/input_file.h"
#include "media/audio_output.h"
#include "spu_harness.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace spu_test;

constexpr u32 kSoundAddress = 0x2000;
constexpr u32 kPeriod = 56; // samples per cycle of the sine: two ADPCM blocks, looped
constexpr double kAmplitude = 7000.0;
constexpr u32 kShift = 2; // filter 0: sample = nibble * 1,024
constexpr u32 kFrameSamples = 735; // one 60 Hz frame at 44,100 Hz

// Filter 0, shift 2: each sample is the nearest of nibble × 1,024 (nibble -8..7).
std::vector<s16> encode_sine_blocks()
{
    std::vector<s16> decoded;
    for (u32 b = 0; b < kPeriod / 28; b++) {
        std::vector<int> nibbles;
        for (u32 i = 0; i < 28; i++) {
            const double x = kAmplitude * std::sin(2.0 * M_PI * (b * 28 + i) / kPeriod);
            const int n = std::clamp((int)std::lround(x / 1024.0), -8, 7);
            nibbles.push_back(n);
            decoded.push_back((s16)(n * 1024));
        }
        const u8 flags = b == 0 ? 0x04 : 0x03; // loop start, then loop end with repeat
        std::array<u8, SPU_BLOCK_BYTES> block = make_block(kShift, 0, flags, {});
        for (u32 i = 0; i < 28; i++)
            block[2 + i / 2] |= (u8)((nibbles[i] & 0xF) << (4 * (i & 1)));
        put_block(kSoundAddress + b * SPU_BLOCK_BYTES, block);
    }
    return decoded;
}

void start_sine_voice()
{
    encode_sine_blocks();
    voice_write(0, spu::kVoiceVolLeft, 0x3FFF);
    voice_write(0, spu::kVoiceVolRight, 0x3FFF);
    voice_write(0, spu::kVoicePitch, 0x1000);
    voice_write(0, spu::kVoiceStart, kSoundAddress / 8);
    write(0x180, 0x3FFF);
    write(0x182, 0x3FFF);
    write(0x1AA, 0xC000);
    key_on(1);
    hold_full_level(0);
}

struct Tone {
    double frequency; // from the spacing of upward zero crossings, in cycles per sample × 44,100
    double rms;
};

// The left channel of frames [from, from + n).
Tone measure(const std::vector<s16> &left, size_t from, size_t n)
{
    double sum = 0;
    for (size_t i = from; i < from + n; i++)
        sum += (double)left[i] * left[i];
    std::vector<double> ups;
    for (size_t i = from + 1; i < from + n; i++)
        if (left[i - 1] < 0 && left[i] >= 0)
            ups.push_back((double)(i - 1) + (double)-left[i - 1] / (double)(left[i] - left[i - 1]));
    const double cycles = (double)ups.size() - 1;
    return {cycles > 0 ? 44100.0 * cycles / (ups.back() - ups.front()) : 0.0, std::sqrt(sum / (double)n)};
}

class AudioDiskTest : public SpuTest {
protected:
    std::filesystem::path file;

    void SetUp() override
    {
        testsupport::enter_private_dir();
        file = std::filesystem::current_path() / "played.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        sdl_audio_output_reset();
        SpuTest::SetUp();
    }
    void TearDown() override
    {
        sdl_audio_shutdown();
        sdl_audio_output_reset();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        SpuTest::TearDown();
    }
};

TEST_F(AudioDiskTest, AnSpuVoicesSineReachesTheDeviceAtItsFrequencyAndLevel)
{
    // The SPU alone first: what the voice gives at the mixer's output.
    start_sine_voice();
    advance_samples(8192);
    std::vector<s16> spu_left;
    for (const auto &f : pop_output())
        spu_left.push_back(f[0]);
    const Tone spu_tone = measure(spu_left, 4096, 4096);
    EXPECT_NEAR(spu_tone.frequency, 44100.0 / kPeriod, 0.5);
    // Worked out by hand: the decoded sine's RMS times the voice and main volumes (register × 2 of
    // 0x8000 each, 0x3FFF: just under 1); the Gaussian interpolation loses a little more.
    const std::vector<s16> decoded = encode_sine_blocks();
    double sum = 0;
    for (s16 s : decoded)
        sum += (double)s * s;
    const double expected_rms = std::sqrt(sum / (double)decoded.size()) * (0x7FFE / 32768.0) * (0x7FFE / 32768.0);
    EXPECT_NEAR(20 * std::log10(spu_tone.rms / expected_rms), 0.0, 0.1);

    // Then through the host path into the driver's file. The driver plays in real time, so the
    // frames are handed over at the host's pace, one per 1/60 s of wall time.
    reset_spu(nullptr, nullptr);
    sdl_audio_startup(100.0);
    ASSERT_NE(sdl_audio_device_id(), 0u) << SDL_GetError();
    start_sine_voice();
    const u64 start = SDL_GetTicks64();
    constexpr u32 kFrames = 45;
    for (u32 frame = 0; frame < kFrames; frame++) {
        while (SDL_GetTicks64() - start < frame * 1000 / 60)
            SDL_Delay(1);
        advance_samples(kFrameSamples);
        sdl_audio_host_frame(SDL_AUDIO_GATE_OPEN, frame);
    }
    // Everything handed over has played once the buffer runs dry.
    u64 underruns_before = 0, underruns = 0;
    psx_audio_out_stats(nullptr, nullptr, &underruns_before, nullptr, nullptr, nullptr, nullptr);
    const u64 drain_start = SDL_GetTicks64();
    do {
        SDL_Delay(5);
        psx_audio_out_stats(nullptr, nullptr, &underruns, nullptr, nullptr, nullptr, nullptr);
    } while (underruns == underruns_before && SDL_GetTicks64() - drain_start < 5'000);
    sdl_audio_shutdown();

    std::string bytes;
    ASSERT_TRUE(psx::read_input_file(file.string(), 64u << 20, bytes));
    std::vector<s16> left;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        left.push_back((s16)(u16)((u8)bytes[i] | (u8)bytes[i + 1] << 8));
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), 0) << "priming silence comes first";
    // The longest stretch of sound (a busy machine may starve the device once in a while).
    size_t best_from = 0, best_length = 0;
    for (size_t i = 0; i < left.size();) {
        size_t j = i;
        while (j < left.size() && !(left[j] == 0 && j + 1 < left.size() && left[j + 1] == 0))
            j++;
        if (j - i > best_length) {
            best_from = i;
            best_length = j - i;
        }
        i = j + 1;
    }
    ASSERT_GE(best_length, 2048u + 4096u) << "too little sound in the file";
    const Tone played = measure(left, best_from + 2048, 4096); // past the 1,764-frame fade-in
    EXPECT_NEAR(played.frequency, spu_tone.frequency, spu_tone.frequency * 0.006) << "the rate control moves by 0.5 % at most";
    EXPECT_NEAR(20 * std::log10(played.rms / spu_tone.rms), 0.0, 0.1);
}

} // namespace
