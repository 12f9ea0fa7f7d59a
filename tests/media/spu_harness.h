// A harness for the SPU: the registers driven as the guest drives them, a small per-sample driver
// that runs the 24 hardware voices in order (each voice gets its predecessor's output for pitch
// modulation), then the noise generator, then the key-timing model's pending key events, the
// guest clock moved so that the mixer renders, and every raise of the interrupt line recorded
// (the link wraps psx_irq_raise).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "media/spu_internal.h"

namespace spu_test {

constexpr u32 kBase = 0x1F801C00u;
constexpr const char *kKeyTimingModel = "octoshock-2.2.2-bounded-quad";
constexpr const char *kKeyOffModel = "octoshock-1.11.9";

struct IrqRaise {
    int line;
    int detail;
};

std::vector<IrqRaise> &raises();
// Called on every raise of an interrupt line, after it is recorded; empty when not set.
std::function<void()> &on_raise();

// Offsets from 0x1F801C00.
inline void write(u32 offset, u32 value) { spu_write(kBase + offset, value); }
inline u16 read(u32 offset) { return (u16)spu_read(kBase + offset); }
inline void voice_write(u32 v, spu::VoiceReg r, u16 value) { write(v * 16 + r * 2, value); }
inline u16 voice_read(u32 v, spu::VoiceReg r) { return read(v * 16 + r * 2); }

// Keys on the voices of mask; in key timing the key-on takes effect at the end of the next sample
// this harness renders.
inline void key_on(u32 mask)
{
    write(0x188, mask & 0xFFFFu);
    write(0x18A, mask >> 16);
}
inline void key_off(u32 mask)
{
    write(0x18C, mask & 0xFFFFu);
    write(0x18E, mask >> 16);
}

// Moves the guest clock on by n output samples (768 cycles each) and lets the mixer catch up.
void advance_samples(u32 n);
// Takes every frame from the output ring.
std::vector<std::array<s16, 2>> pop_output();
// The signed 16-bit sample of sound RAM at a byte address.
s16 ram_sample(u32 address);
void put_ram_sample(u32 address, s16 value);

// One output sample of the 24 hardware voices; answers their outputs.
std::array<s32, SPU_HW_VOICES> render_sample();
// The outputs of voice v over n samples.
std::vector<s32> render_voice(u32 v, u32 n);

// One ADPCM block: header (shift, filter), flags and 28 nibbles (-8..7), low nibble first.
std::array<u8, SPU_BLOCK_BYTES> make_block(u32 shift, u32 filter, u8 flags, std::initializer_list<int> nibbles);
// A block whose 28 nibbles are all `nibble`.
std::array<u8, SPU_BLOCK_BYTES> constant_block(u32 shift, u32 filter, u8 flags, int nibble);
void put_block(u32 address, const std::array<u8, SPU_BLOCK_BYTES> &block);

// Holds the voice's envelope at full level: sustain at rate 127, which never moves.
void hold_full_level(u32 v);

// Every switch spu_init reads is cleared before each case and after it; key-timing cases set the
// model's switch before they reset the SPU.
class SpuTest : public ::testing::Test {
protected:
    void SetUp() override { reset_spu(nullptr, nullptr); }
    void TearDown() override { reset_spu(nullptr, nullptr); }

    static void reset_spu(const char *dma_model, const char *keyoff_model);
};

class SpuKeyTimingTest : public SpuTest {
protected:
    void SetUp() override { reset_spu(kKeyTimingModel, nullptr); }
};

// Runs a case in both models: the parameter says whether key timing is on.
class SpuBothModelsTest : public SpuTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { reset_spu(GetParam() ? kKeyTimingModel : nullptr, nullptr); }
};

std::string model_name(const ::testing::TestParamInfo<bool> &info);
// A test name part for a number: prefix and the value in hex.
std::string hex_name(const char *prefix, u32 value);

} // namespace spu_test
