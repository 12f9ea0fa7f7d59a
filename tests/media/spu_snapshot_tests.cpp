// The SPU's save-state sections as the state container uses them: sizes and layout, the refusals
// of validation (which change nothing), round trips that continue exactly, the render clock's
// phase, private voices following the section, the CD-audio ring, and the part digests.
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "core/state_check.h"
#include "media/spu_snapshot.h"
#include "spu_harness.h"

namespace {

using namespace spu_test;

using Bytes = std::vector<u8>;

constexpr u32 kSoundAddress = 0x2000;
constexpr u32 kRegisterBytes = 512;
constexpr u32 kVoiceBytes = 114;
constexpr u32 kGlobalsAt = kRegisterBytes + 24 * kVoiceBytes; // 3,248
constexpr u32 kOptionalAt = kGlobalsAt + 64;                  // private voices, else key-timing block
constexpr u32 kPrivateBlockBytes = 131;
constexpr u16 kSpucntIrqEnable = 0x0040;
constexpr u16 kSpustatIrqFlag = 0x0040;

Bytes save()
{
    Bytes section(spu_snapshot_bytes() + 8, 0xA5);
    spu_snapshot_write(section.data());
    EXPECT_EQ(section[section.size() - 1], 0xA5) << "written past the announced size";
    section.resize(spu_snapshot_bytes());
    return section;
}

void put32(Bytes &b, u32 at, u32 v)
{
    for (u32 i = 0; i < 4; i++)
        b[at + i] = (u8)(v >> (8 * i));
}
void put64(Bytes &b, u32 at, u64 v)
{
    put32(b, at, (u32)v);
    put32(b, at + 4, (u32)(v >> 32));
}
u32 get32(const Bytes &b, u32 at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (u32)b[at + 3] << 24; }

// A looping sound with changing blocks.
void put_sound()
{
    for (u32 b = 0; b < 32; b++) {
        u8 *block = spu::spu_ram + kSoundAddress + b * SPU_BLOCK_BYTES;
        block[0] = (u8)(((b % 4) << 4) | (b % 11));
        block[1] = b == 0 ? spu::kFlagLoopStart : (b == 31 ? spu::kFlagLoopEnd | spu::kFlagRepeat : 0);
        for (u32 i = 2; i < SPU_BLOCK_BYTES; i++)
            block[i] = (u8)(b * 29 + i * 13);
    }
}

const u16 kPrivateRegs[8] = {0x3000, 0x2000, 0x0C00, 0, 0x00FF, 0x0A05, 0, 0};

// Every hardware voice playing at its own pitch with envelopes that move, pitch modulation, noise,
// reverb with writes, CD audio; optionally two private voices from a bank.
void start_scene(bool private_voices)
{
    put_sound();
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        write(v * 16 + 0, v % 4 == 0 ? 0xC050 : 0x1800 + v * 0x100);
        write(v * 16 + 2, 0x2800 - v * 0x100);
        write(v * 16 + 4, 0x0500 + v * 0x00C1);
        write(v * 16 + 6, kSoundAddress / 8);
        write(v * 16 + 8, v % 2 ? 0x3F0F : 0x00A8);
        write(v * 16 + 10, v % 3 ? 0x4D05 : 0x8A0A);
    }
    write(0x180, 0x3FFF);
    write(0x182, 0xC0A0);
    write(0x190, 0x00A4);
    write(0x194, 0x0100);
    write(0x198, 0xFFFF);
    write(0x19A, 0x00FF);
    const u16 reverb[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                            0x5280, 0x4EC0, 0x0904, 0x0876, 0x0D66, 0x0C35, 0x0BC4, 0x0A83,
                            0x0A1C, 0x07A4, 0x0B6F, 0x0A07, 0x0E14, 0x0D3A, 0x0993, 0x0C7B,
                            0x0899, 0x0714, 0x0823, 0x0714, 0x0709, 0x0694, 0x7FFF, 0x7FFF};
    for (u32 k = 0; k < 32; k++)
        write(0x1C0 + 2 * k, reverb[k]);
    write(0x1A2, 0x70000 / 8);
    write(0x184, 0x3FFF);
    write(0x186, 0x3FFF);
    write(0x1B0, 0x4000);
    write(0x1B2, 0x4000);
    write(0x1AA, 0xC085);
    if (private_voices) {
        static Bytes bank(spu::spu_ram + kSoundAddress, spu::spu_ram + kSoundAddress + 32 * SPU_BLOCK_BYTES);
        ASSERT_EQ(spu_register_sample_bank(2, bank.data(), (u32)bank.size()), 1);
        ASSERT_EQ(spu_private_voice_play(0, 2, kPrivateRegs, SPU_PRIVATE_NOISE), 1);
        ASSERT_EQ(spu_private_voice_play(5, 2, kPrivateRegs, SPU_PRIVATE_REVERB), 1);
    }
    key_on(0xFFFFFF);
    std::vector<s16> cd(2 * 20000);
    for (u32 i = 0; i < cd.size(); i++)
        cd[i] = (s16)(i * 97);
    spu_cd_audio_push(cd.data(), 20000);
}

// Renders n frames with a pump every 735 and answers them all.
std::vector<std::array<s16, 2>> render(u32 n)
{
    std::vector<std::array<s16, 2>> all;
    for (u32 done = 0; done < n; done += 735) {
        advance_samples(n - done < 735 ? n - done : 735);
        const auto frames = pop_output();
        all.insert(all.end(), frames.begin(), frames.end());
    }
    return all;
}

// ---- Sizes and layout ----

struct SizeCase {
    bool key_timing;
    bool private_voices;
    u32 bytes;
};

class SpuSnapshotSizes : public SpuTest, public ::testing::WithParamInterface<SizeCase> {
protected:
    void SetUp() override { reset_spu(GetParam().key_timing ? kKeyTimingModel : nullptr, nullptr); }
};

TEST_P(SpuSnapshotSizes, SizeLayoutAndLengthCheckAgree)
{
    const SizeCase c = GetParam();
    start_scene(c.private_voices);
    render(100);
    EXPECT_EQ(spu_snapshot_bytes(), c.bytes);
    const Bytes section = save();
    ASSERT_EQ(section.size(), c.bytes);
    EXPECT_TRUE(spu_snapshot_len_ok(c.bytes));
    EXPECT_EQ(spu_snapshot_len_ok(c.key_timing ? 3332 : 5433), 0) << "the other model's size";
    EXPECT_EQ(spu_snapshot_len_ok(c.bytes + 1), 0);

    // Registers first, as stored; voice 7's record starts 7 x 114 bytes after them.
    EXPECT_EQ(section[0x1AA] | section[0x1AB] << 8, 0xC085);
    EXPECT_EQ(get32(section, kRegisterBytes + 7 * kVoiceBytes + 4), spu::voices[7].current_address);
    EXPECT_EQ(get32(section, kGlobalsAt), spu::transfer_addr);
    if (c.key_timing) {
        const u32 key_at = kOptionalAt + (c.private_voices ? 24 * kPrivateBlockBytes : 0);
        EXPECT_EQ(std::memcmp(&section[key_at], "SPK3", 4), 0);
        EXPECT_EQ(section.size() - key_at, 2101u + 20u);
    }
    EXPECT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpuSnapshotSizes,
                         ::testing::Values(SizeCase{false, false, 3332}, SizeCase{false, true, 6476},
                                           SizeCase{true, false, 5433}, SizeCase{true, true, 8577}));

// ---- Validation ----

struct Refusal {
    const char *name;
    bool key_timing;
    void (*spoil)(Bytes &section);
};

// Offsets in a key-timing section without private voices.
constexpr u32 kKeyAt = kOptionalAt;
constexpr u32 kKeyVoiceAt = kKeyAt + 36; // 70 bytes per voice: 64 of ring, then the indices
u32 key_voice_field(u32 v, u32 field) { return kKeyVoiceAt + 70 * v + 64 + field; }

const Refusal kRefusals[] = {
    {"OtherModelsSize", false, [](Bytes &s) { s.resize(5433); }},
    {"KeyTimingShortByOne", true, [](Bytes &s) { s.pop_back(); }},
    {"Phase768", false, [](Bytes &s) { put32(s, (u32)s.size() - 4, 768); }},
    {"Carry768", true, [](Bytes &s) { put64(s, (u32)s.size() - 12, 768); }},
    {"PendingKeyOnBit24", true, [](Bytes &s) { put32(s, kKeyAt + 4, 0x01000000); }},
    {"PendingKeyOffBit31", true, [](Bytes &s) { put32(s, kKeyAt + 8, 0x80000000u); }},
    {"PlayDelay5", true, [](Bytes &s) { s[kKeyAt + 12 + 9] = 5; }},
    {"ReadIndex32", true, [](Bytes &s) { s[key_voice_field(3, 0)] = 32; }},
    {"WriteIndex32", true, [](Bytes &s) { s[key_voice_field(23, 1)] = 32; }},
    {"Buffered15", true, [](Bytes &s) { s[key_voice_field(0, 2)] = 15; }},
    {"Shift16", true, [](Bytes &s) { s[key_voice_field(5, 3)] = 16; }},
    {"Filter16", true, [](Bytes &s) { s[key_voice_field(5, 4)] = 16; }},
    {"RepeatWritten2", true, [](Bytes &s) { s[key_voice_field(5, 5)] = 2; }},
    {"ReverbRingPosition64", true, [](Bytes &s) { s[kKeyAt + 2100] = 64; }},
    {"WrongMagic", true, [](Bytes &s) { s[kKeyAt] = 'X'; }},
    {"Bank32", false, [](Bytes &s) { put32(s, kRegisterBytes + 4 * kVoiceBytes + 12, 32); }},
    {"NextBank32", true, [](Bytes &s) { put32(s, kRegisterBytes + 23 * kVoiceBytes + 16, 32); }},
    {"PrivateMode4", false,
     [](Bytes &s) {
         // Turned into a section with private voices, the first of them in mode 4.
         s.insert(s.begin() + kOptionalAt, 24 * kPrivateBlockBytes, 0);
         s[kOptionalAt + 16] = 4;
     }},
    // Values the SPU never produces that would take a step outside its buffers.
    {"SampleIndex32", false, [](Bytes &s) { put32(s, kRegisterBytes + 2 * kVoiceBytes + 82, 32); }},
    {"SampleIndexNegative", true, [](Bytes &s) { put32(s, kRegisterBytes + 2 * kVoiceBytes + 82, 0xFFFFFFFFu); }},
    {"PitchFraction0x1000", false, [](Bytes &s) { put32(s, kRegisterBytes + 2 * kVoiceBytes + 86, 0x1000); }},
    {"EnvelopePhase4", false, [](Bytes &s) { s[kRegisterBytes + 2 * kVoiceBytes + 101] = 4; }},
    {"TransferAddressPastRam", false, [](Bytes &s) { put32(s, kGlobalsAt, 0x80000); }},
    {"CapturePosition0x400", false, [](Bytes &s) { put32(s, kGlobalsAt + 48, 0x400); }},
};

void PrintTo(const Refusal &refusal, std::ostream *os) { *os << refusal.name; }

class SpuSnapshotRefusal : public SpuTest, public ::testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override { reset_spu(GetParam().key_timing ? kKeyTimingModel : nullptr, nullptr); }
};

TEST_P(SpuSnapshotRefusal, IsRefusedAndChangesNothing)
{
    start_scene(false);
    render(3000);
    Bytes section = save();
    // A valid section as written loads.
    ASSERT_TRUE(spu_snapshot_validate(section.data(), (u32)section.size()));
    GetParam().spoil(section);
    render(500);
    const Bytes before = save();
    const u64 clock = psx_cycle_count;
    psx_cycle_count += 300; // a phase the refused section must not replace
    EXPECT_EQ(spu_snapshot_validate(section.data(), (u32)section.size()), 0);
    EXPECT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 0);
    psx_cycle_count = clock;
    EXPECT_EQ(save(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpuSnapshotRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

TEST_F(SpuTest, AStoredPhaseAndCarryOf767AreAccepted)
{
    start_scene(false);
    Bytes section = save();
    put32(section, (u32)section.size() - 4, 767);
    put64(section, (u32)section.size() - 12, 767);
    EXPECT_TRUE(spu_snapshot_validate(section.data(), (u32)section.size()));
    EXPECT_EQ(spu_snapshot_validate(nullptr, (u32)section.size()), 0);
}

// ---- Round trips ----

struct RoundTrip {
    bool key_timing;
    bool private_voices;
    bool interrupt_flag; // saved with the interrupt raised and not acknowledged
};

class SpuSnapshotRoundTrip : public SpuTest, public ::testing::WithParamInterface<RoundTrip> {
protected:
    void SetUp() override { reset_spu(GetParam().key_timing ? kKeyTimingModel : nullptr, nullptr); }
};

TEST_P(SpuSnapshotRoundTrip, ALoadedStateRendersTheSameFramesAndSavesTheSameNextSection)
{
    start_scene(GetParam().private_voices);
    render(4321);
    if (GetParam().interrupt_flag) {
        // The voices read the loop start again and again: the first read raises the interrupt.
        write(0x1A4, kSoundAddress / 8);
        write(0x1AA, 0xC085 | kSpucntIrqEnable);
        render(2000);
        ASSERT_NE(read(0x1AE) & kSpustatIrqFlag, 0);
    }
    const size_t raised = raises().size();
    psx_cycle_count += 500; // mid-sample: the phase is saved too
    spu_catch_up();
    spu_output_flush();
    const u64 saved_at = psx_cycle_count;
    const Bytes section = save();
    const Bytes ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    Bytes cd(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(cd.data());

    const auto first = render(10000);
    const Bytes first_next = save();

    psx_cycle_count = saved_at;
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    ASSERT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 1);
    ASSERT_EQ(spu_cd_snapshot_read(cd.data(), (u32)cd.size()), 1);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(read(0x1AE) & kSpustatIrqFlag, GetParam().interrupt_flag ? kSpustatIrqFlag : 0);
    const auto second = render(10000);
    ASSERT_EQ(first.size(), 10000u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(save(), first_next);
    // A flag still set keeps the line quiet: neither the load nor the voices raise it again.
    if (GetParam().interrupt_flag) {
        EXPECT_EQ(raises().size(), raised);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpuSnapshotRoundTrip,
                         ::testing::Values(RoundTrip{false, false, false}, RoundTrip{false, true, false},
                                           RoundTrip{true, false, false}, RoundTrip{true, true, false},
                                           RoundTrip{false, false, true}),
                         [](const ::testing::TestParamInfo<RoundTrip> &info) {
                             return std::string(info.param.key_timing ? "KeyTiming" : "Default") +
                                    (info.param.private_voices ? "WithPrivateVoices" : "") +
                                    (info.param.interrupt_flag ? "WithTheInterruptFlagSet" : "");
                         });

// A loaded section sets the interrupt flag as it was saved, whatever the SPU held before: a flag
// saved set comes back in an SPU whose flag is clear (and stays quiet), one saved clear clears it.
TEST_F(SpuTest, TheInterruptFlagIsTheSectionsWhateverTheSpuHeld)
{
    const auto raise_flag = [] {
        write(0x1A4, kSoundAddress / 8);
        write(0x1AA, 0xC085 | kSpucntIrqEnable);
        render(2000);
        ASSERT_NE(read(0x1AE) & kSpustatIrqFlag, 0);
    };
    for (const bool saved_set : {true, false}) {
        SCOPED_TRACE(saved_set ? "saved set" : "saved clear");
        reset_spu(nullptr, nullptr);
        start_scene(false);
        render(100);
        if (saved_set)
            raise_flag();
        const Bytes section = save();
        const Bytes ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());

        reset_spu(nullptr, nullptr);
        start_scene(false);
        render(100);
        if (!saved_set)
            raise_flag();
        EXPECT_EQ(read(0x1AE) & kSpustatIrqFlag, saved_set ? 0 : kSpustatIrqFlag) << "the SPU holds the other flag";
        std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
        const size_t raised = raises().size();
        ASSERT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 1);
        EXPECT_EQ(read(0x1AE) & kSpustatIrqFlag, saved_set ? kSpustatIrqFlag : 0);
        EXPECT_EQ(raises().size(), raised) << "loading raises nothing";
    }
}

TEST_F(SpuTest, AStoredPhaseOf767PutsTheNextSampleOneCycleAway)
{
    start_scene(false);
    Bytes section = save();
    put32(section, (u32)section.size() - 4, 767);
    psx_cycle_count += 5 * SPU_CYCLES_PER_SAMPLE; // unrendered time that the load must forget
    ASSERT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 1);
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 1u);
}

TEST_F(SpuTest, WritingCatchesUpFirstAndStoresTheRemainingPhase)
{
    start_scene(false);
    spu_output_flush();
    psx_cycle_count += 5 * SPU_CYCLES_PER_SAMPLE + 123;
    spu_snapshot_write(nullptr);
    EXPECT_EQ(spu_output_available(), 5u);
    const Bytes section = save();
    EXPECT_EQ(get32(section, (u32)section.size() - 4), 123u);
}

TEST_F(SpuTest, LoadingEmptiesTheOutputRing)
{
    start_scene(false);
    const Bytes section = save();
    render(10);
    advance_samples(300);
    ASSERT_EQ(spu_output_available(), 300u);
    ASSERT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 1);
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuTest, PrivateVoicesFollowTheSection)
{
    start_scene(true);
    render(200);
    const Bytes with_private = save();
    ASSERT_NE(spu_private_voice_active(), 0u);

    reset_spu(nullptr, nullptr);
    start_scene(false);
    const Bytes without_private = save();
    ASSERT_EQ(spu_private_voice_active(), 0u);
    ASSERT_EQ(spu_snapshot_read(with_private.data(), (u32)with_private.size()), 1);
    EXPECT_EQ(spu_private_voice_active(), 0x21u);
    EXPECT_EQ(spu_snapshot_bytes(), 6476u);
    EXPECT_EQ(spu::private_modes[5], SPU_PRIVATE_REVERB);

    ASSERT_EQ(spu_snapshot_read(without_private.data(), (u32)without_private.size()), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), 3332u);
    EXPECT_EQ(spu::private_modes[5], 0);
    EXPECT_EQ(spu::private_regs[5][spu::kVoicePitch], 0);
    EXPECT_EQ(spu::sweep_voice_env[2 * (spu::kPrivateVoiceBase + 5)].level, 0);
}

// ---- CD-audio ring ----

TEST_F(SpuTest, AnEmptyCdRingSavesAsFourZeroBytes)
{
    EXPECT_EQ(spu_cd_snapshot_bytes(), 4u);
    Bytes section(4, 0xEE);
    spu_cd_snapshot_write(section.data());
    EXPECT_EQ(section, Bytes(4, 0));
}

TEST_F(SpuTest, CdSectionHoldsTheBufferedFramesOldestFirst)
{
    const s16 frames[6][2] = {{1, -1}, {2, -2}, {3, -3}, {0x1234, -0x1234}, {5, -5}, {6, -6}};
    spu_cd_audio_push(&frames[0][0], 6);
    write(0x1AA, 0x8001);
    advance_samples(2); // two frames consumed
    ASSERT_EQ(spu_cd_snapshot_bytes(), 4u + 4 * 4);
    Bytes section(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(section.data());
    EXPECT_EQ(get32(section, 0), 4u);
    EXPECT_EQ(section[4], 3);
    EXPECT_EQ(section[5], 0);
    EXPECT_EQ(section[6], 0xFD);
    EXPECT_EQ(section[7], 0xFF);
    EXPECT_EQ(section[8], 0x34);
    EXPECT_EQ(section[9], 0x12);
}

TEST_F(SpuTest, CdSectionRestoresFromPositionZeroAndKeepsTheCounters)
{
    const std::vector<s16> pushed(2 * 1000, 7);
    spu_cd_audio_push(pushed.data(), 1000);
    write(0x1AA, 0x8001);
    advance_samples(1003); // three underflows
    const u64 pushed_count = spu::cd_push_frames;
    const u64 underflows = spu::cd_underflow_frames;
    ASSERT_EQ(underflows, 3u);

    Bytes section = {3, 0, 0, 0, 0x10, 0, 0xF0, 0xFF, 0x20, 0, 0xE0, 0xFF, 0x30, 0, 0xD0, 0xFF};
    ASSERT_EQ(spu_cd_snapshot_read(section.data(), (u32)section.size()), 1);
    EXPECT_EQ(spu::cd_read_pos, 0u);
    EXPECT_EQ(spu::cd_write_pos, 3u);
    EXPECT_EQ(spu::cd_frame_count, 3u);
    EXPECT_EQ(spu::cd_push_frames, pushed_count);
    EXPECT_EQ(spu::cd_underflow_frames, underflows);
    // The capture buffers show the restored frames as they are consumed.
    const u32 at = spu::capture_pos;
    advance_samples(3);
    EXPECT_EQ(ram_sample(0x000 + at), 0x10);
    EXPECT_EQ(ram_sample(0x400 + at), -0x10);
    EXPECT_EQ(ram_sample(0x000 + ((at + 4) & 0x3FF)), 0x30);
}

TEST_F(SpuTest, CdSectionRefusesABadCountOrSize)
{
    spu_cd_audio_push(std::vector<s16>{9, 9}.data(), 1);
    Bytes too_many(4 + 4 * 352801u, 0);
    put32(too_many, 0, 352801);
    EXPECT_EQ(spu_cd_snapshot_validate(too_many.data(), (u32)too_many.size()), 0);
    Bytes most(4 + 4 * 352800u, 0);
    put32(most, 0, 352800);
    EXPECT_EQ(spu_cd_snapshot_validate(most.data(), (u32)most.size()), 1);
    Bytes mismatch = {2, 0, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(spu_cd_snapshot_read(mismatch.data(), (u32)mismatch.size()), 0);
    Bytes huge_count = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(spu_cd_snapshot_read(huge_count.data(), 4), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 4), 0);
    EXPECT_EQ(spu::cd_frame_count, 1u) << "a refused section changes nothing";
}

// ---- Part digests ----

// Bitwise CRC-32 (reflected 0xEDB88320, initial value and final inversion 0xFFFFFFFF).
u32 reference_crc(const u8 *data, size_t length)
{
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST_P(SpuBothModelsTest, PartDigestsAreCrcsOfRegistersVoicesAndTheRest)
{
    start_scene(true);
    render(777);
    const Bytes section = save();
    u32 digests[3];
    spu_snapshot_part_digests(digests);
    EXPECT_EQ(digests[0], reference_crc(section.data(), kRegisterBytes));
    EXPECT_EQ(digests[1], reference_crc(section.data() + kRegisterBytes, 24 * kVoiceBytes));
    EXPECT_EQ(digests[2], reference_crc(section.data() + kGlobalsAt, section.size() - kGlobalsAt));
    EXPECT_EQ(reference_crc(reinterpret_cast<const u8 *>("123456789"), 9), 0xCBF43926u);
}

INSTANTIATE_TEST_SUITE_P(Snapshot, SpuBothModelsTest, ::testing::Bool(), model_name);

} // namespace

namespace {

// A fuzzer's input: its first byte picked the key-timing model and the other 519 were XORed onto
// that model's section of a fresh SPU. SPUCNT's top byte became 0x8C (SPU and its interrupt on)
// and voice 0's address 0xFFFFFF, which the voice engine used to take as 0x7FFFF, odd, and read a
// byte past sound RAM at the first render. The section is refused by the field's name, nothing of
// the SPU changes, and the SPU renders on from its own state.
TEST_F(SpuTest, AVoiceAddressOutsideSoundRamFromAFuzzerIsRefusedByName)
{
    reset_spu(kKeyTimingModel, nullptr);
    Bytes input(520, 0);
    input[0] = 0x01;
    input[428] = 0x8C;
    input[517] = input[518] = input[519] = 0xFF;
    Bytes section = save();
    for (u32 i = 0; i + 1 < input.size(); i++)
        section[i] ^= input[i + 1];
    EXPECT_EQ(get32(section, kRegisterBytes + 4), 0xFFFFFFu) << "voice 0's address";
    const Bytes before = save();
    psx_state_refusal_clear();
    EXPECT_EQ(spu_snapshot_validate(section.data(), (u32)section.size()), 0);
    EXPECT_STREQ(psx_state_refusal(), "SPU voice 0 address 0xFFFFFF is outside 0x0..0x7FFFF");
    EXPECT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 0);
    EXPECT_EQ(save(), before);
    render(300);
}

// The same voice at the last halfword of sound RAM, odd: the key-timing decoder works on whole
// halfwords, so the address is refused as odd.
TEST_F(SpuTest, AnOddKeyTimingVoiceAddressIsRefusedAsOdd)
{
    reset_spu(kKeyTimingModel, nullptr);
    Bytes section = save();
    put32(section, kRegisterBytes + 3 * kVoiceBytes + 4, 0x7FFFF);
    psx_state_refusal_clear();
    EXPECT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 0);
    EXPECT_STREQ(psx_state_refusal(), "SPU voice 3 address 0x7FFFF is odd");
    put32(section, kRegisterBytes + 3 * kVoiceBytes + 4, 0x7FFFE);
    EXPECT_EQ(spu_snapshot_read(section.data(), (u32)section.size()), 1);
    render(300);
}

} // namespace

namespace {

// The private voices' fields, in a section that carries them: a mode with a bit the SPU never
// gives, and the block alignment of the voice record that follows it (private voices decode a
// block at a time in both models). Inside loads, outside is refused by name with the SPU unchanged.
TEST_F(SpuTest, PrivateVoiceFieldsAreHeldToTheirRanges)
{
    start_scene(true);
    render(1000);
    const Bytes good = save();
    ASSERT_EQ(good.size(), 6476u);
    constexpr u32 kPrivate5 = kOptionalAt + 5 * kPrivateBlockBytes;
    const struct {
        const char *refusal;
        u32 at, width, inside, outside;
    } rows[] = {
        {"SPU voice 29 mode", kPrivate5 + 16, 1, 3, 4},
        {"SPU voice 29 address", kPrivate5 + 17 + 4, 4, 0x7FFF0, 0x7FFF2},
        {"SPU voice 29 envelope phase", kPrivate5 + 17 + 101, 1, 3, 4},
    };
    for (const auto &r : rows) {
        Bytes in = good, out = good;
        for (u32 i = 0; i < r.width; i++) {
            in[r.at + i] = (u8)(r.inside >> (8 * i));
            out[r.at + i] = (u8)(r.outside >> (8 * i));
        }
        EXPECT_EQ(spu_snapshot_validate(in.data(), (u32)in.size()), 1) << r.refusal << ": " << psx_state_refusal();
        const Bytes before = save();
        EXPECT_EQ(spu_snapshot_read(out.data(), (u32)out.size()), 0) << r.refusal;
        EXPECT_EQ(std::string(psx_state_refusal()).rfind(r.refusal, 0), 0u) << psx_state_refusal();
        EXPECT_EQ(save(), before) << r.refusal;
    }
}

} // namespace
