// The register file as the guest reads and writes it in each timing model: SPUSTAT, ENDX, the
// volume registers and their sweeps, the envelope level, key latches, the choice of model, and
// the diagnostic getters.
#include <cstdlib>

#include "spu_harness.h"

namespace {

using namespace spu_test;

// ---- The choice of model ----

struct ModelSwitch {
    const char *value; // null: unset
    bool key_timing;
};

class SpuModelChoice : public SpuTest, public ::testing::WithParamInterface<ModelSwitch> {};

// Passing needs an exact match of the whole string. The rows that differ only by a trailing space,
// by letter case or by the missing suffix all have to leave key timing off.
TEST_P(SpuModelChoice, KeyTimingOnlyForTheTwoExactValues)
{
    reset_spu(GetParam().value, nullptr);
    EXPECT_EQ(spu::key_timing(), GetParam().key_timing);
}

INSTANTIATE_TEST_SUITE_P(
    PsxGpuDmaModel, SpuModelChoice,
    ::testing::Values(ModelSwitch{"octoshock-2.2.2-bounded-linked-list", true},
                      ModelSwitch{"octoshock-2.2.2-bounded-quad", true}, ModelSwitch{"octoshock-2.2.2", false},
                      ModelSwitch{"octoshock-2.2.2-bounded-quad ", false},
                      ModelSwitch{"OCTOSHOCK-2.2.2-BOUNDED-QUAD", false}, ModelSwitch{"", false},
                      ModelSwitch{nullptr, false}));

TEST_F(SpuTest, KeyTimingPutsEveryHardwareVoiceInRelease)
{
    reset_spu(kKeyTimingModel, nullptr);
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        EXPECT_EQ(spu::voices[v].env_phase, spu::kRelease) << v;
    // The second reset runs on state the first one left in release, so it also shows that a reset
    // rewrites the phase and does not keep the old one.
    reset_spu(nullptr, nullptr);
    EXPECT_EQ(spu::voices[0].env_phase, spu::kAttack);
}

// ---- SPUSTAT ----

struct StatusCase {
    // Bits 4-5 hold the transfer mode: 0x0010 is mode 1, 0x0020 is mode 2 and 0x0030 is mode 3.
    u16 spucnt;
    bool bit7_default;
    bool bit7_key_timing;
};

class SpuStatusBit7 : public SpuTest, public ::testing::WithParamInterface<StatusCase> {};

// Default: bit 7 mirrors bit 5; key timing: set only for transfer mode 2 (DMA write).
TEST_P(SpuStatusBit7, FollowsTheTransferModePerModel)
{
    const StatusCase c = GetParam();
    // Both models run inside one case, so each pass starts with a reset; without it the second
    // pass would begin with the registers and mirror of the first.
    for (bool key_timing : {false, true}) {
        reset_spu(key_timing ? kKeyTimingModel : nullptr, nullptr);
        write(0x1AA, c.spucnt);
        // The low six status bits come from a mirror and not from SPUCNT itself, so the refresh
        // has to sit between the write and the read.
        spu::refresh_status_mirror();
        const u16 status = read(0x1AE);
        EXPECT_EQ(status & 0x3Fu, c.spucnt & 0x3Fu);
        // Mode 3 is where the models part: 0x0030 has bit 5 set, so the default model raises bit
        // 7, while key timing leaves it clear because the mode is not 2.
        EXPECT_EQ((status & 0x80u) != 0, key_timing ? c.bit7_key_timing : c.bit7_default) << key_timing;
    }
}

INSTANTIATE_TEST_SUITE_P(TransferModes, SpuStatusBit7,
                         ::testing::Values(StatusCase{0x0000, false, false}, StatusCase{0x0010, false, false},
                                           StatusCase{0x0020, true, true}, StatusCase{0x0030, true, false},
                                           StatusCase{0x803F, true, false}),
                         [](const auto &info) { return hex_name("Spucnt", info.param.spucnt); });

TEST_F(SpuTest, StatusLowBitsFollowSpucntOnlyWhenTheMirrorIsRefreshed)
{
    write(0x1AA, 0x8025);
    EXPECT_EQ(read(0x1AE) & 0x3Fu, 0u);
    spu::refresh_status_mirror();
    // The whole register is compared here: 0x8025 gives 0x25 in the low bits, bit 5 raises bit 7,
    // and the result is 0xA5. Bit 15 of SPUCNT must not show through.
    EXPECT_EQ(read(0x1AE), 0x25u | 0x80u);
    write(0x1AE, 0xFFFF); // the store reaches the mirror
    EXPECT_EQ(read(0x1AE), 0x3Fu | 0x80u) << "bits 8-10 and 12-15 read 0, bit 6 is the flag";
}

struct CaptureCase {
    // Positions advance by 2 and wrap at 0x400. For key timing, 0x000 therefore counts as 0x3FE,
    // in the upper half, and 0x200 counts as 0x1FE, still in the lower half.
    u32 capture_pos;
    bool bit11_default;
    bool bit11_key_timing;
};

class SpuStatusBit11 : public SpuTest, public ::testing::WithParamInterface<CaptureCase> {};

// Default: bit 9 of the capture position; key timing: of the position before it.
TEST_P(SpuStatusBit11, ShowsWhichHalfOfTheCaptureBufferIsBeingWritten)
{
    const CaptureCase c = GetParam();
    for (bool key_timing : {false, true}) {
        reset_spu(key_timing ? kKeyTimingModel : nullptr, nullptr);
        // Set after the reset and directly, so the case can start at any position without
        // rendering samples to get there.
        spu::capture_pos = c.capture_pos;
        EXPECT_EQ((read(0x1AE) & 0x800u) != 0, key_timing ? c.bit11_key_timing : c.bit11_default)
            << key_timing;
    }
}

INSTANTIATE_TEST_SUITE_P(CapturePositions, SpuStatusBit11,
                         ::testing::Values(CaptureCase{0x000, false, true}, CaptureCase{0x002, false, false},
                                           CaptureCase{0x1FE, false, false}, CaptureCase{0x200, true, false},
                                           CaptureCase{0x202, true, true}, CaptureCase{0x3FE, true, true}),
                         [](const auto &info) { return hex_name("Position", info.param.capture_pos); });

// ---- ENDX and key latches ----

TEST_F(SpuTest, EndFlagsReadFromTheLatchInTwoHalves)
{
    // All 32 bits are filled, although only 24 have a voice behind them, so that the mask on the
    // upper half becomes visible.
    spu::endx_latch = 0xFFFFFFFFu;
    EXPECT_EQ(read(0x19C), 0xFFFFu);
    EXPECT_EQ(read(0x19E), 0x00FFu) << "only bits 16-23";
    write(0x19C, 0);
    write(0x19E, 0);
    EXPECT_EQ(read(0x19C), 0xFFFFu) << "writes do not reach the latch";
}

TEST_F(SpuTest, KeyLatchesKeepBothHalves)
{
    write(0x188, 0x0001);
    write(0x18A, 0x0080);
    write(0x18C, 0x8000);
    write(0x18E, 0x0001);
    SpuGlobalState g;
    spu_get_global_state(&g);
    // The second register supplies bits 16-23: 0x0080 shifted up by 16, joined with 0x0001, gives
    // 0x800001. Writing one half must leave the other alone.
    EXPECT_EQ(g.key_on_latch, 0x800001u);
    EXPECT_EQ(g.key_off_latch, 0x018000u);
    EXPECT_EQ(spu::kon_latch, 0x00800001u);
}

TEST_F(SpuKeyTimingTest, KeyWritesWaitForTheEndOfTheSampleAndGather)
{
    voice_write(0, spu::kVoiceStart, 0x200);
    voice_write(17, spu::kVoiceStart, 0x200);
    write(0x188, 0x0001);
    write(0x18A, 0xFF02); // the high register keeps its low 8 bits
    // Voice 17 is bit 1 of the high register. 0xFF02 is cut to 0x02 and lands at bit 17, next to
    // bit 0 from the first write, so the two stores add up instead of replacing each other.
    EXPECT_EQ(spu::pending_key_on, 0x020001u);
    EXPECT_FALSE(spu::voices[0].active);
    render_sample();
    EXPECT_TRUE(spu::voices[0].active);
    EXPECT_TRUE(spu::voices[17].active);
    // The gathered bits are consumed with the sample; left in place, they would key the same
    // voices again on the next one.
    EXPECT_EQ(spu::pending_key_on, 0u);
}

// ---- Volumes ----

class SpuVolumes : public SpuBothModelsTest {};

TEST_P(SpuVolumes, FixedVolumesReadPerModel)
{
    const bool key_timing = GetParam();
    voice_write(3, spu::kVoiceVolLeft, 0x1234);
    voice_write(3, spu::kVoiceVolRight, 0x4000); // bit 14: negative
    EXPECT_EQ(voice_read(3, spu::kVoiceVolLeft), 0x1234);
    // Each voice has four bytes in this window, left level first and right level two bytes on.
    // Levels are twice the fixed volume: 0x1234 reads as 0x2468, and 0x4000 as 0x8000, the most
    // negative value.
    const u32 window = 0x1F801E00 + 3 * 4;
    if (!key_timing) {
        EXPECT_EQ(spu_read(window), 0x2468u);
        EXPECT_EQ(spu_read(window + 2), 0x8000u);
    } else {
        EXPECT_EQ(spu_read(window), 0u) << "key timing shows the sweep level, set by the mixer";
        // No sample is rendered in this test, so the sweep is stepped by hand. Sweeps are indexed
        // by voice * 2, plus 1 for the right side, which makes 6 the left side of voice 3.
        spu::sweep_env_step(spu::sweep_voice_env[6], 0x1234, true);
        EXPECT_EQ(spu_read(window), 0x2468u);
    }
    // The first address past the window of 24 voices (24 * 4 = 0x60), then one just below the
    // register file; both read as 0.
    EXPECT_EQ(spu_read(0x1F801E60), 0u);
    EXPECT_EQ(spu_read(0x1F801BFE), 0u);
}

TEST_P(SpuVolumes, SweepModeRegistersReadTheirLevelOnlyInTheDefaultModel)
{
    const bool key_timing = GetParam();
    // The levels are chosen to differ from the register values below, so each read shows which of
    // the two it came from.
    spu::sweep_voice_env[0].level = 0x1111;
    spu::sweep_main_env[1].level = 0x2222;
    spu::spu_regs[0] = 0x8044;                    // voice 0 left, sweep mode, stored without effects
    spu::spu_regs[spu::kRegMainVolRight] = 0x9044; // main right
    EXPECT_EQ(voice_read(0, spu::kVoiceVolLeft), key_timing ? 0x8044 : 0x1111);
    EXPECT_EQ(read(0x182), key_timing ? 0x9044 : 0x2222);
    // The current-level registers show the sweep level in both models; only the volume registers
    // themselves differ.
    EXPECT_EQ(read(0x1BA), 0x2222);
    EXPECT_EQ(spu_read(0x1F801E00), 0x1111u);
}

TEST_P(SpuVolumes, MainVolumeCurrentLevelPerModel)
{
    const bool key_timing = GetParam();
    write(0x180, 0x2000);
    EXPECT_EQ(read(0x180), 0x2000);
    // In the default model the write itself sets the level to twice 0x2000. In key timing the
    // level stays 0 until the sweep is stepped.
    EXPECT_EQ(read(0x1B8), key_timing ? 0x0000 : 0x4000);
}

INSTANTIATE_TEST_SUITE_P(Models, SpuVolumes, ::testing::Bool(), model_name);

// Default model: a fixed volume sets the sweep level; a sweep-mode write keeps the level and only
// restarts the sweep's counter.
TEST_F(SpuTest, VolumeWritesInTheDefaultModel)
{
    voice_write(2, spu::kVoiceVolRight, 0x1000);
    spu::Sweep &sweep = spu::sweep_voice_env[5];
    EXPECT_EQ(sweep.level, 0x2000);
    const u16 slow_increase = 0x8000 | (12 << 2); // linear increase, shift 12: +7 every 2 steps
    spu::sweep_env_step(sweep, slow_increase, false);
    // Shift 12 adds 0x4000 per step and the level moves when the counter reaches 0x8000, so after
    // one step it is half way.
    EXPECT_EQ(sweep.counter, 0x4000);
    EXPECT_EQ(sweep.level, 0x2000);
    voice_write(2, spu::kVoiceVolRight, slow_increase);
    EXPECT_EQ(sweep.level, 0x2000) << "kept";
    EXPECT_EQ(sweep.counter, 0) << "restarted";
    // Had the write kept the counter at 0x4000, this single step would already have raised the
    // level to 0x2007.
    spu::sweep_env_step(sweep, slow_increase, false);
    EXPECT_EQ(sweep.level, 0x2000) << "a restarted counter needs two steps again";
    spu::sweep_env_step(sweep, slow_increase, false);
    EXPECT_EQ(sweep.level, 0x2007);

    write(0x182, 0x3000);
    EXPECT_EQ(spu::sweep_main_env[1].level, 0x6000);
    // A nonzero counter is planted first, since otherwise the restart by the sweep-mode write
    // could not be told from a counter that never moved.
    spu::sweep_main_env[1].counter = 0x1234;
    write(0x182, 0x8000);
    EXPECT_EQ(spu::sweep_main_env[1].level, 0x6000);
    EXPECT_EQ(spu::sweep_main_env[1].counter, 0);
}

TEST_F(SpuKeyTimingTest, VolumeWritesAreOnlyStored)
{
    // Index 4 is the left side of voice 2, the register written next. The planted counter would be
    // lost if the write touched the sweep in any way.
    spu::sweep_voice_env[4].counter = 0x1234;
    voice_write(2, spu::kVoiceVolLeft, 0x1000);
    EXPECT_EQ(spu::sweep_voice_env[4].level, 0);
    EXPECT_EQ(spu::sweep_voice_env[4].counter, 0x1234);
    write(0x180, 0x1000);
    EXPECT_EQ(spu::sweep_main_env[0].level, 0);
}

// ---- Envelope level and repeat address ----

TEST_F(SpuTest, TheLevelRegisterReadsTheEnvelopeAndIgnoresWritesInTheDefaultModel)
{
    spu::voices[7].env_level = 0x1357;
    EXPECT_EQ(voice_read(7, spu::kVoiceLevel), 0x1357);
    // The register has no storage of its own that a read could reveal: after the store it still
    // returns the envelope level.
    voice_write(7, spu::kVoiceLevel, 0x0100);
    EXPECT_EQ(spu::voices[7].env_level, 0x1357);
    EXPECT_EQ(voice_read(7, spu::kVoiceLevel), 0x1357);
}

TEST_F(SpuKeyTimingTest, TheLevelRegisterSetsTheEnvelopeLevel)
{
    voice_write(7, spu::kVoiceLevel, 0x0100);
    EXPECT_EQ(spu::voices[7].env_level, 0x0100);
    EXPECT_EQ(voice_read(7, spu::kVoiceLevel), 0x0100);
}

TEST_P(SpuVolumes, TheRepeatRegisterSetsTheRepeatAddressInWholeBlocks)
{
    voice_write(9, spu::kVoiceRepeat, 0x0203);
    // The register counts in units of 8 bytes, and blocks are 16 bytes long: 0x0203 * 8 = 0x1018,
    // rounded down to 0x1010. The register itself keeps the unrounded 0x0203.
    EXPECT_EQ(spu::voices[9].repeat_address, 0x1010u);
    // Only key timing marks that the guest wrote the address itself.
    EXPECT_EQ(spu::source_decode[9].repeat_written, GetParam() ? 1 : 0);
    EXPECT_EQ(voice_read(9, spu::kVoiceRepeat), 0x0203);
}

TEST_F(SpuTest, ReverbStartSetsTheWorkAreaPosition)
{
    write(0x1A2, 0xE000);
    // Also in units of 8 bytes: 0xE000 * 8 = 0x70000.
    EXPECT_EQ(spu::rev_cur, 0x70000u);
}

TEST_F(SpuTest, AccessesOutsideTheRegisterFileChangeNothing)
{
    spu_write(0x1F801E00, 0x1234);
    spu_write(0x1F801BFE, 0x1234);
    // Scanning the whole file catches a stray store that wraps or is masked into some other
    // register. It relies on the reset having left every register at 0.
    for (u16 r : spu::spu_regs)
        ASSERT_EQ(r, 0);
    spu_write(0x1F801C00, 0xABCD1234); // a word store: the low 16 bits
    EXPECT_EQ(spu::spu_regs[0], 0x1234);
    EXPECT_EQ(spu_ctrl_read(), 0);
    write(0x1AA, 0xC0F0);
    EXPECT_EQ(spu_ctrl_read(), 0xC0F0);
}

// ---- Getters ----

TEST_F(SpuTest, GettersReportTheRegistersAndVoices)
{
    voice_write(1, spu::kVoiceVolLeft, 0x0100);
    // Bit 15 selects sweep mode, so the right volume reported below comes from the level planted
    // in sweep 3, while the left one is twice the fixed 0x0100.
    voice_write(1, spu::kVoiceVolRight, 0x9000);
    voice_write(1, spu::kVoicePitch, 0x1000);
    voice_write(1, spu::kVoiceStart, 0x0200);
    voice_write(1, spu::kVoiceRepeat, 0x0204);
    spu::sweep_voice_env[3].level = 0x0777;
    // The argument is a mask, so 0x2 keys voice 1. The start address must be written before this,
    // because key-on takes the current address from it.
    key_on(0x2);
    write(0x1A4, 0x0300);
    write(0x180, 0x4000);
    write(0x182, 0x8000);
    spu::sweep_main_env[1].level = 0x1001;
    write(0x194, 0x0006);

    SpuVoiceState vs;
    spu_get_voice_state(1, &vs);
    EXPECT_EQ(vs.active, 1);
    EXPECT_EQ(vs.start, 0x0200);
    EXPECT_EQ(vs.current_address, 0x1000u);
    EXPECT_EQ(vs.repeat_address, 0x1020u);
    EXPECT_EQ(vs.repeat_register, 0x0204);
    // An ADPCM block holds 28 samples, numbered 0-27, so 28 right after key-on is one past the
    // end.
    EXPECT_EQ(vs.sample_index, 28);
    EXPECT_EQ(vs.current_left_volume, 0x0200);
    EXPECT_EQ(vs.current_right_volume, 0x0777);
    // Voice 24 is one past the last hardware voice. Reusing vs shows that the getter overwrites
    // the values left from voice 1.
    spu_get_voice_state(24, &vs);
    EXPECT_EQ(vs.active, 0);
    EXPECT_EQ(vs.current_address, 0u);

    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_voices, 0x2u);
    // 0x0300 * 8 = 0x1800, a byte address like the ones reported for voices.
    EXPECT_EQ(g.irq_address, 0x1800u);
    EXPECT_EQ(g.noise_mask, 0x6u);
    EXPECT_EQ(g.right_sweep_voices, 0x2u);
    EXPECT_EQ(g.left_sweep_voices, 0u);
    // Bit 0 stands for the left main volume, which is fixed here, and bit 1 for the right, which
    // is in sweep mode.
    EXPECT_EQ(g.main_sweep_bits, 0x2u);

    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.key_on_count, 1u);
    EXPECT_EQ(d.active_voices, 0x2u);
    EXPECT_EQ(d.main_volume_left, -0x4000) << "the 15-bit value, sign-extended from bit 14";
    // The level is odd on purpose: 0x1001 halves to 0x0800 and the lowest bit is dropped.
    EXPECT_EQ(d.main_volume_right, 0x0800) << "half the sweep level";

    // There is nothing to compare for a null destination; the test passes if the three calls
    // return.
    spu_get_voice_state(0, nullptr);
    spu_get_global_state(nullptr);
    spu_debug_info(nullptr);
}

} // namespace
