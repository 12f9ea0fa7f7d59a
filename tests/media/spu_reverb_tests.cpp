// Reverb in both timing models: the work area read always and written only with SPUCNT bit 7, its
// extent, the default model's pair input, the key-timing IIR product at vIIR = -32768, and the
// interrupt check on every work-area access.
#include <vector>

#include "spu_harness.h"

namespace {

using namespace spu_test;

// Reverb registers, offsets from 0x1F801C00.
constexpr u32 kIir = 0x1C4, kLeftSame = 0x1D4, kLeftComb1 = 0x1D8;
constexpr u32 kLeftApf2 = 0x1F8, kLeftIn = 0x1FC;
constexpr u32 kBaseRegister = 0x1A2, kOutLeft = 0x184, kOutRight = 0x186;

void set_spucnt(u16 value) { write(0x1AA, value); }

// A work area from 0x40000 filled with a fixed pseudo-random pattern and a full set of registers
// with every delay and volume in use.
void prepare_busy_work_area()
{
    u32 x = 0x12345678u;
    for (u32 a = 0x40000; a < SPU_RAM_BYTES; a += 2) {
        x = x * 1664525u + 1013904223u;
        put_ram_sample(a, (s16)(x >> 16));
    }
    write(kBaseRegister, 0x40000 / 8);
    const u16 values[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                            0x5280, 0x4EC0, 0x0904, 0x0876, 0x0D66, 0x0C35, 0x0BC4, 0x0A83,
                            0x0A1C, 0x07A4, 0x0B6F, 0x0A07, 0x0E14, 0x0D3A, 0x0993, 0x0C7B,
                            0x0899, 0x0714, 0x0823, 0x0714, 0x0709, 0x0694, 0x7FFF, 0x7FFF};
    for (u32 k = 0; k < 32; k++)
        write(0x1C0 + 2 * k, values[k]);
    write(kOutLeft, 0x3FFF);
    write(kOutRight, 0x3FFF);
    write(0x180, 0x3FFF);
    write(0x182, 0x3FFF);
}

std::vector<u8> ram_from(u32 address) { return std::vector<u8>(spu::spu_ram + address, spu::spu_ram + SPU_RAM_BYTES); }

class SpuReverb : public SpuBothModelsTest {};

TEST_P(SpuReverb, WithoutWriteEnableTheWorkAreaStaysButStillSounds)
{
    prepare_busy_work_area();
    set_spucnt(0xC000);
    const std::vector<u8> before = ram_from(0x1000); // above the capture buffers
    advance_samples(600);
    EXPECT_TRUE(ram_from(0x1000) == before);
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    EXPECT_GT(stats.tap_nonzero_frames[AUDIO_TAP_SPU_OUTPUT], 500u);
    EXPECT_EQ(stats.tap_nonzero_frames[AUDIO_TAP_VOICE_SUM], 0u) << "no voice sounds: it is all reverb";

    set_spucnt(0xC080);
    advance_samples(600);
    EXPECT_FALSE(ram_from(0x1000) == before) << "with bit 7 set the reverb writes";
}

// The comb-1 tap alone is read, never written: the interrupt address on it fires once reverb
// reads it, writes or not, and only while SPU interrupts are enabled.
TEST_P(SpuReverb, AnInterruptAddressInTheWorkAreaFiresOnAReverbRead)
{
    write(kBaseRegister, 0x10000 / 8);
    write(kLeftComb1, 0x100); // byte 0x10800 in both models
    write(0x1A4, 0x10800 / 8);
    set_spucnt(0xC000);
    advance_samples(4);
    EXPECT_TRUE(raises().empty());
    set_spucnt(0xC040);
    advance_samples(4);
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].line, 9);
    EXPECT_EQ(raises()[0].detail, 0x10800);
}

INSTANTIATE_TEST_SUITE_P(Models, SpuReverb, ::testing::Bool(), model_name);

// ---- Default model ----

// With mBASE 0 the area spans all of sound RAM: from 0x7FFF0, the same-side reflection 16 bytes on
// is written at 0 (CD left 16384 at CD volume 0x7FFF gives 16383 into the reverb, both samples of
// the pair; vLIN 0x7FFF makes it 16382, vIIR 0x4000 half of it).
TEST_F(SpuTest, BaseZeroCoversAllOfSoundRam)
{
    write(kBaseRegister, 0);
    spu::rev_cur = 0x7FFF0;
    write(kLeftSame, 2);
    write(kLeftIn, 0x7FFF);
    write(kIir, 0x4000);
    write(0x1B0, 0x7FFF);
    set_spucnt(0xC085); // CD audio into the reverb, writes enabled
    const std::vector<std::array<s16, 2>> cd(2, {16384, 0});
    spu_cd_audio_push(&cd[0][0], 2);
    advance_samples(2);
    EXPECT_EQ(ram_sample(0), 8191);
    EXPECT_EQ(spu::rev_cur, 0x7FFF2u);
    advance_samples(14);
    EXPECT_EQ(spu::rev_cur, 0u) << "past the end it wraps to the base, 0";
}

struct PairCase {
    const char *name;
    s32 first, second;
    s16 written;
};

class SpuReverbPair : public SpuTest, public ::testing::WithParamInterface<PairCase> {};

// One step from a pair of inputs. vLIN = -32768 makes Lin = -input exactly; vIIR = -32768 makes
// the same-side reflection 2 x 16384 - Lin (16384 standing before it): 32768 + input, saturated.
TEST_P(SpuReverbPair, TheStepInputIsThePairsSaturatedHalfSum)
{
    const PairCase c = GetParam();
    write(kBaseRegister, 0x8000 / 8);
    write(kLeftSame, 0x10); // written at 0x8080, read before it at 0x807E
    write(kLeftIn, 0x8000);
    write(kIir, 0x8000);
    put_ram_sample(0x807E, 16384);
    s32 dry_left = 0, dry_right = 0;
    spu::reverb_sample(c.first, 0, true, dry_left, dry_right);
    EXPECT_EQ(ram_sample(0x8080), 0) << "the first sample of a pair is only held";
    spu::reverb_sample(c.second, 0, true, dry_left, dry_right);
    EXPECT_EQ(ram_sample(0x8080), c.written);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SpuReverbPair,
                         ::testing::Values(PairCase{"BelowMinus0x10000", -0x8000, -0x8001, 0},
                                           PairCase{"ExactlyMinus0x10000", -0x8000, -0x8000, 0},
                                           PairCase{"FarBelow", -0x20000, -0x20000, 0},
                                           PairCase{"HalvedDownwards", -1, -2, 32766},
                                           PairCase{"Halved", -40000, 0, 12768},
                                           PairCase{"CappedAbove", 0x10000, 0x10000, 32767}),
                         [](const auto &info) { return std::string(info.param.name); });

// The output of a step is averaged with the previous one over the pair. With every volume but
// vLOUT at 0, a step's output is the sample at mLAPF2 - dAPF2 through vLOUT: 20000 x 0x7FFF >> 15
// = 19999, then silence as the position moves on.
TEST_F(SpuTest, DefaultOutputAveragesTheLastTwoSteps)
{
    write(kBaseRegister, 0x8000 / 8);
    write(kLeftApf2, 0x10);
    write(kOutLeft, 0x7FFF);
    put_ram_sample(0x8080, 20000);
    s32 sums[4][2] = {};
    for (auto &sum : sums)
        spu::reverb_sample(0, 0, false, sum[0], sum[1]);
    EXPECT_EQ(sums[0][0], 0);
    EXPECT_EQ(sums[1][0], 9999) << "(previous 0 + 19999) >> 1";
    EXPECT_EQ(sums[2][0], 19999) << "the held output";
    EXPECT_EQ(sums[3][0], 9999) << "(19999 + 0) >> 1";
}

// ---- Key-timing model ----

struct IirCase {
    const char *name;
    u16 viir;
    s16 sample; // the work-area sample before mLSAME
    s16 written;
};

class SpuKeyTimingIir : public SpuTest, public ::testing::WithParamInterface<IirCase> {};

// Silence in, so IIR_A = 0 and A = sat((P([mLSAME - 1]) >> 14) >> 1) with P(a) = a x (32768 -
// vIIR), or at vIIR = -32768: 0 for a = -32768, else -a x 65536.
TEST_P(SpuKeyTimingIir, TheIirFactorProduct)
{
    const IirCase c = GetParam();
    reset_spu(kKeyTimingModel, nullptr);
    write(kBaseRegister, 0x1000 / 8);
    write(kLeftSame, 0x10); // halfword 0x800 + 0x40: written at 0x1080, read before it at 0x107E
    write(kIir, c.viir);
    put_ram_sample(0x107E, c.sample);
    put_ram_sample(0x1080, 0x1234);
    s32 dry_left = 0, dry_right = 0;
    spu::reverb_sample(0, 0, true, dry_left, dry_right);
    EXPECT_EQ(ram_sample(0x1080), 0x1234) << "an even position runs no step";
    spu::reverb_sample(0, 0, true, dry_left, dry_right);
    EXPECT_EQ(ram_sample(0x1080), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpuKeyTimingIir,
                         ::testing::Values(IirCase{"MinusFullScaleOnMinusFullScale", 0x8000, -32768, 0},
                                           IirCase{"MinusFullScaleOnNearlyMinusFullScale", 0x8000, -32767, 32767},
                                           IirCase{"MinusFullScaleOn100", 0x8000, 100, -200},
                                           IirCase{"ZeroCopies", 0x0000, -32768, -32768},
                                           IirCase{"Half", 0x4000, 1000, 500}),
                         [](const auto &info) { return std::string(info.param.name); });

// With every volume but vLOUT at 0 a step's result is FB, the sample at mLAPF2 - dAPF2: 20000
// once, at the output ring's slot 0, then silence. Even positions copy the slot ten steps back;
// odd ones filter, and the slot passes under the centre taps (10246) at positions 19 and 21.
TEST_F(SpuTest, KeyTimingResultsComeOutThroughTheHalfBandFilter)
{
    reset_spu(kKeyTimingModel, nullptr);
    write(kBaseRegister, 0x8000 / 8);
    write(kLeftApf2, 0x10); // halfword 0x4000 + 0x40: byte 0x8080
    write(kOutLeft, 0x7FFF);
    put_ram_sample(0x8080, 20000);
    std::vector<s32> out;
    for (u32 k = 0; k < 64; k++) {
        s32 left = 0, right = 0;
        spu::reverb_sample(0, 0, false, left, right);
        out.push_back(left);
    }
    EXPECT_EQ(spu::src_rvb_out[0][0], 20000);
    EXPECT_EQ(out[20], 20000 * 0x7FFF >> 15);
    EXPECT_EQ(out[18], 0);
    EXPECT_EQ(out[22], 0);
    EXPECT_EQ(out[19], 12506) << "(20000 x 10246 >> 14) x 0x7FFF >> 15";
    EXPECT_EQ(out[21], 12506);
    EXPECT_EQ(out[17], -3614) << "(20000 x -2960 >> 14) x 0x7FFF >> 15";
}

} // namespace
