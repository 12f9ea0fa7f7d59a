// Timing models and the reset: the seek time, the seek before a read, the speed settings, the
// source-clock tape and its draws, and the switch checks of cdrom_init with their exact lines.
#include <cstring>

#include "cdrom_discs.h"
#include "cdrom_harness.h"
#include "cdrom_tape_writer.h"
#include "disc/psx_sha256.h"

namespace {

using namespace cdrom_test;
using ::testing::ExitedWithCode;

// Checks seek times, the source-clock tape and the reset by comparing exact cycle counts, state
// and error lines. Some tests call the cdrom functions directly; others mount a generated disc,
// issue commands and read the controller's variables. The tape tests build bytes in memory, or
// write them under dir() and point environment switches at the file. cdrom_init is where those
// switches take effect, so they must be set before it is called. Controller state is global, so a
// test that counts from zero first sets the counters it reads.
class CdromTiming : public CdromHarness {
protected:
    fs::path tape(const std::string &name, const std::vector<u8> &bytes)
    {
        const fs::path path = dir() / name;
        write_tape(path, bytes);
        return path;
    }

    // The switches that the source clock needs, with this tape.
    static void select_source_clock(const fs::path &tape_path)
    {
        setenv("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline", 1);
        setenv("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1);
        setenv("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2", 1);
        setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape_path.c_str(), 1);
    }
};

// Fields stand in the argument order of cd_seek_cycles. Rows are filled by position and four bools
// are adjacent, so a swapped pair still compiles and only shows as a wrong cycle count.
struct SeekCase {
    s32 origin, target;
    bool motor_on, paused, double_speed, drive_model;
    u32 cycles;
};

TEST_F(CdromTiming, SeekTimeFollowsDistanceMotorPauseAndDriveModel)
{
    // Each value is distance x 1,568 / 15, truncated and raised to at least 20,000, plus at most
    // one surcharge. With the motor off the distance is the target itself: 700 to 1,000 costs
    // 1,000 x 1,568 / 15 = 104,533, not the 31,360 of 300 sectors. Double speed halves the paused
    // and drive-model surcharges. The drive-model rows for 5 and 12 sectors show that its
    // surcharge covers short seeks only.
    const SeekCase cases[] = {
        {0, 191, true, false, false, false, 20'000},           // 191 x 1,568 / 15 = 19,965: the floor
        {0, 192, true, false, false, false, 20'070},           // 192 x 1,568 / 15 = 20,070
        {500, 309, true, false, true, false, 20'000},          // distance counts both ways
        {0, 2'250, true, false, false, false, 235'200 + 10'160'640},
        {0, 2'250, true, true, false, false, 235'200 + 10'160'640}, // the long surcharge wins over paused
        {0, 100, true, true, true, false, 20'000 + 1'237'952},
        {0, 100, true, true, false, false, 20'000 + 2'475'904},
        {700, 1'000, false, false, false, false, 33'868'800 + 104'533}, // motor off: from LBA 0
        {0, 5, true, false, false, true, 20'000 + 1'806'336},
        {0, 5, true, false, true, true, 20'000 + 903'168},
        {0, 12, true, false, false, true, 20'000},
        {0, 5, true, false, false, false, 20'000},
    };
    for (const SeekCase &c : cases)
        EXPECT_EQ(cdrom::cd_seek_cycles(c.origin, c.target, c.motor_on, c.paused, c.double_speed, c.drive_model),
                  c.cycles)
            << c.origin << " -> " << c.target;
}

TEST_F(CdromTiming, TheFirstSectorOfAReadWaitsForTheSeekFromTheDrivePosition)
{
    mount(make_cue_disc(dir(), 1));
    // From 00:00:00 (LBA 0 at the earliest) to LBA 16, motor on, paused after the reset:
    // 20,000 + 2,475,904, then the first sector two single-speed periods later.
    command(0x02, {0x00, 0x02, 0x16});
    // The target bytes are BCD minute, second and sector: 00:02:16 is 2 x 75 + 16 = 166, less the
    // 150 sectors before LBA 0, so LBA 16. The distance term, 16 x 1,568 / 15 = 1,672, is under
    // the floor, hence the 20,000.
    command(0x06);
    EXPECT_EQ(cdrom::read_delay, 20'000 + 2'475'904 + 903'168);
    // The Pause brings the paused surcharge back for the next read, and mode 0x80 selects double
    // speed, which halves both the surcharge and the two sector periods: 20,000 + 1,237,952 +
    // 451,584 = 1,709,536.
    command(0x09);
    command(0x0E, {0x80});
    command(0x02, {0x00, 0x02, 0x20});
    command(0x06);
    EXPECT_EQ(cdrom::read_delay, 20'000 + 1'237'952 + 451'584) << "double speed, paused by the Pause";
    // Bit 0x40 (seeking) with 0x02 (motor on); the reading bit 0x20 is not set while the seek
    // before the read is still under way.
    EXPECT_EQ(cdrom::stat_reg, 0x42);
}

TEST_F(CdromTiming, AReadWithoutANewTargetStartsWithoutASeek)
{
    mount(make_cue_disc(dir(), 1));
    // No target was set, so neither the seek nor the paused surcharge applies. What remains is two
    // single-speed periods, 2 x 451,584 = 903,168, and the status goes straight to reading (0x20)
    // with the motor on (0x02).
    command(0x06);
    EXPECT_EQ(cdrom::read_delay, 903'168);
    EXPECT_EQ(cdrom::stat_reg, 0x22);
}

TEST_F(CdromTiming, TheGameDivisorOfZeroSelectsInstantModeOnceTheGameStarts)
{
    mount(make_cue_disc(dir(), 1));
    // Setting the divisor only stores it: the current speed stays 1 until the game-started
    // notification applies it. The checks depend on this order of calls.
    cdrom_set_game_speed(0);
    EXPECT_EQ(cdrom_get_speed(), 1);
    cdrom_notify_game_started();
    EXPECT_EQ(cdrom_get_speed(), 0);
    EXPECT_EQ(cdrom_get_game_speed(), 0);
    command(0x02, {0x00, 0x02, 0x16});
    command(0x15);
    // 564,480 cycles are a sixtieth of 33,868,800, so 32 sectors a frame means one every 17,640
    // cycles, far below the 20,000-cycle floor of a normal seek.
    EXPECT_TRUE(flag_set_after(564'480 / 32)) << "instant mode: 32 sectors a frame";
    take_reply();
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_get_speed(), 1) << "a reset returns to real speed";
    EXPECT_EQ(cdrom_get_game_speed(), 0) << "and keeps the game's divisor";
}

TEST_F(CdromTiming, SourceClockDrawsMaskEachWordAndConsumeTheRejectedOnes)
{
    // Draws read this global tape, so the test parses into it directly instead of going through
    // cdrom_init and its switches.
    cdrom::SourceTape &t = cdrom::s_source_clock_tape;
    const std::vector<u8> bytes = tape_bytes({0x00000FFF, 0xABCD0BB8, 0x00001001, 0x12345678});
    ASSERT_EQ(cdrom::cd_tape_parse(&t, bytes.data(), bytes.size()), 1);
    cdrom::s_source_clock_calls = 0;
    // The mask is the smallest run of one bits that covers the limit, 4,095 for 3,000, and the
    // limit itself is a valid result. One draw may use several words: here position moves by 2
    // while the call count moves by 1.
    EXPECT_EQ(cdrom::source_clock_random(3000), 3000u) << "4,095 is rejected, 0xBB8 & 4,095 = 3,000 accepted";
    EXPECT_EQ(t.position, 2u);
    EXPECT_EQ(cdrom::s_source_clock_calls, 1u);
    // 0x1001 & 4,095 = 1, accepted at the first try, so this draw uses a single word.
    EXPECT_EQ(cdrom::source_clock_random(3000), 1u);
    EXPECT_EQ(t.position, 3u);
    // A limit of 0 can only give 0 but still consumes a word. That takes the position from 3 to 4,
    // which is why the next draw finds the four-word tape exhausted.
    EXPECT_EQ(cdrom::source_clock_random(0), 0u);
    EXPECT_EQ(cdrom::s_source_clock_calls, 3u);
    // The death test runs the draw in a child process, so the exit with code 2 does not end the
    // test run. Eq compares the whole error output, so one extra character fails it.
    EXPECT_EXIT(cdrom::source_clock_random(5), ExitedWithCode(2),
                ::testing::Eq("[CDROM] Source clock random tape exhausted at word 4\n"));
}

TEST_F(CdromTiming, ATapeLoadsWithTheDigestOfItsFileAsItsIdentity)
{
    const std::vector<u8> bytes = tape_bytes(tape_words(300, 7));
    cdrom::SourceTape t{};
    ASSERT_EQ(cdrom::cd_tape_load(&t, tape("t.bin", bytes).c_str()), 1);
    EXPECT_EQ(t.count, 300u);
    EXPECT_EQ(t.words[299], tape_words(300, 7)[299]);
    // The identity is the SHA-256 of the whole file, not of the words alone: 16 bytes of magic, 4
    // of count and 300 x 4 of words, 1,220 bytes in all.
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    EXPECT_EQ(std::memcmp(t.identity, digest, 32), 0);
    cdrom::cd_tape_free(&t);
}

TEST_F(CdromTiming, MalformedTapesAreRefusedAndKeepTheWordsTheRecordHad)
{
    const std::vector<u32> one = {0x1234};
    std::vector<u8> bad_magic = tape_bytes(one);
    // Byte 11 is the first of the five zero bytes after the text, so this shows that the padding
    // is compared as well.
    bad_magic[11] = 'X';
    // A one-word tape is exactly 16 + 4 + 4 = 24 bytes, and the size has to agree with the stated
    // count in both directions: 25 bytes and a count of 2 both fail. The limit is 1,048,576 words,
    // so the count here is one above it. The cut header has 19 of its 20 bytes.
    const std::vector<std::pair<const char *, std::vector<u8>>> cases = {
        {"one word and a byte after it", tape_bytes(one, 1)},
        {"a word missing", tape_bytes_stating(one, 2)},
        {"no words", tape_bytes({})},
        {"a count above the limit", tape_bytes_stating(one, 1'048'577)},
        {"a header cut short", std::vector<u8>(bad_magic.begin(), bad_magic.begin() + 19)},
        {"a wrong magic", bad_magic},
    };
    cdrom::SourceTape t{};
    // The record holds a valid tape first, so every refusal can be seen to leave it alone. A parse
    // that freed or overwrote the words before finishing its checks would fail here.
    const std::vector<u8> good = tape_bytes({7, 8, 9});
    ASSERT_EQ(cdrom::cd_tape_parse(&t, good.data(), good.size()), 1);
    for (const auto &[what, bytes] : cases) {
        EXPECT_EQ(cdrom::cd_tape_parse(&t, bytes.data(), bytes.size()), 0) << what;
        EXPECT_EQ(cdrom::cd_tape_load(&t, tape("bad.bin", bytes).c_str()), 0) << what;
        EXPECT_EQ(t.count, 3u) << what;
        EXPECT_EQ(t.words[2], 9u) << what;
    }
    // On some systems a folder can be opened for reading and only the read fails, so this is a
    // different case from the missing file below.
    EXPECT_EQ(cdrom::cd_tape_load(&t, dir().c_str()), 0) << "a folder";
    EXPECT_EQ(cdrom::cd_tape_load(&t, (dir() / "missing.bin").c_str()), 0);
    cdrom::cd_tape_free(&t);
}

TEST_F(CdromTiming, ALongerTapeReproducesTheIdentityOfItsPrefix)
{
    const std::vector<u32> words = tape_words(2000, 3);
    const std::vector<u32> prefix(words.begin(), words.begin() + 1000);
    cdrom::SourceTape short_tape{}, long_tape{}, other{};
    const std::vector<u8> a = tape_bytes(prefix), b = tape_bytes(words);
    std::vector<u32> changed = words;
    // Flips one bit in the last word of the 1,000-word prefix, so a check that stopped a word
    // early would still match.
    changed[999] ^= 1;
    const std::vector<u8> c = tape_bytes(changed);
    ASSERT_TRUE(cdrom::cd_tape_parse(&short_tape, a.data(), a.size()));
    ASSERT_TRUE(cdrom::cd_tape_parse(&long_tape, b.data(), b.size()));
    ASSERT_TRUE(cdrom::cd_tape_parse(&other, c.data(), c.size()));
    // The arguments after the identity are the prefix length k and the draw position. The stated
    // count is part of the hashed bytes, so the check must hash a header stating 1,000, not the
    // 2,000 of the long tape. A position equal to k is allowed: every word of the prefix has been
    // drawn.
    EXPECT_TRUE(cdrom::cd_tape_identity_matches(&long_tape, short_tape.identity, 1000, 1000));
    EXPECT_TRUE(cdrom::cd_tape_identity_matches(&long_tape, long_tape.identity, 2000, 0));
    EXPECT_FALSE(cdrom::cd_tape_identity_matches(&other, short_tape.identity, 1000, 10)) << "one word differs";
    EXPECT_FALSE(cdrom::cd_tape_identity_matches(&long_tape, short_tape.identity, 1000, 1001)) << "position past k";
    EXPECT_FALSE(cdrom::cd_tape_identity_matches(&short_tape, short_tape.identity, 1001, 0)) << "k past the tape";
    EXPECT_FALSE(cdrom::cd_tape_identity_matches(&long_tape, short_tape.identity, 0, 0));
    const cdrom::SourceTape empty{};
    EXPECT_FALSE(cdrom::cd_tape_identity_matches(&empty, short_tape.identity, 1, 0));
    cdrom::cd_tape_free(&short_tape);
    cdrom::cd_tape_free(&long_tape);
    cdrom::cd_tape_free(&other);
}

TEST_F(CdromTiming, ASourceClockWithItsModelsRunsAndAnExtensionKeepsItsPosition)
{
    const std::vector<u32> words = tape_words(64, 9);
    // The first tape is the first 32 of the 64 words that the extension holds, so the extension
    // contains it whole.
    select_source_clock(tape("run.bin", tape_bytes(std::vector<u32>(words.begin(), words.begin() + 32))));
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom::s_source_clock, 1);
    EXPECT_EQ(cdrom::s_source_clock_tape.count, 32u);
    setenv("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", tape("ext.bin", tape_bytes(words)).c_str(), 1);
    // The switch for the 32-word tape is still set from the first run; the extension is checked
    // against that tape and then takes its place, giving 64 words.
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom::s_source_clock_tape.count, 64u);
    EXPECT_EQ(cdrom::s_source_clock_tape.position, 0u);
}

// The pointers are not owned: the strings behind them must live until the last row has run.
struct InitRefusal {
    const char *what;
    std::vector<std::pair<const char *, const char *>> env;
    const char *line;
};

TEST_F(CdromTiming, InitStopsOnUnsupportedOrUnqualifiedSwitchesWithTheirExactLines)
{
    // Kept as named strings because the rows below hold their c_str() pointers. The tape "same"
    // repeats the 8 words of "good", so it extends nothing; "other" has 16 words from another
    // seed, so it is long enough and fails on its prefix alone.
    const std::string good = tape("good.bin", tape_bytes(tape_words(8, 1))).string();
    const std::string trailing = tape("trailing.bin", tape_bytes({0x1234}, 1)).string();
    const std::string same = tape("same.bin", tape_bytes(tape_words(8, 1))).string();
    const std::string other = tape("other.bin", tape_bytes(tape_words(16, 2))).string();
    const std::vector<std::pair<const char *, const char *>> clock = {
        {"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
        {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
        {"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
        {"PSX_CD_SOURCE_CLOCK_TAPE", good.c_str()},
    };
    // Puts the four clock switches before the extra ones, so a row that uses it passes the tape
    // checks and reaches the refusal it is about.
    auto with_clock = [&clock](std::vector<std::pair<const char *, const char *>> extra) {
        extra.insert(extra.begin(), clock.begin(), clock.end());
        return extra;
    };
    // Some rows also fix the order of the checks: "octoshock-9" has no tape either, yet the line
    // reports the unknown name. The last row shows that a value accepted by other switches,
    // "octoshock-2.2.2", is not one for the CD-DA model.
    const InitRefusal cases[] = {
        {"firmware revision", {{"PSX_CD_FIRMWARE_MODEL", "octoshock-2.3"}},
         "[CDROM] Unsupported PSX_CD_FIRMWARE_MODEL=octoshock-2.3\n"},
        {"XA end-of-file model", {{"PSX_CD_XA_EOF_MODEL", "on"}}, "[CDROM] Unsupported PSX_CD_XA_EOF_MODEL=on\n"},
        {"drive model without a tape", {{"PSX_CD_DRIVE_MODEL", "nymashock-1.32.1"}},
         "[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n"},
        {"unknown drive model", {{"PSX_CD_DRIVE_MODEL", "octoshock-9"}},
         "[CDROM] Unsupported PSX_CD_DRIVE_MODEL=octoshock-9\n"},
        {"tape followed by a byte",
         {{"PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline"},
          {"PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2"},
          {"PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2"},
          {"PSX_CD_SOURCE_CLOCK_TAPE", trailing.c_str()}},
         "[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n"},
        {"tape without the pipeline", {{"PSX_CD_SOURCE_CLOCK_TAPE", good.c_str()}},
         "[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n"},
        {"extension of equal length", with_clock({{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", same.c_str()}}),
         "[CDROM] Source clock extension must preserve the entire original tape prefix\n"},
        {"extension with another prefix", with_clock({{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", other.c_str()}}),
         "[CDROM] Source clock extension must preserve the entire original tape prefix\n"},
        {"extension without a clock", {{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", other.c_str()}},
         "[CDROM] Source clock extension must preserve the entire original tape prefix\n"},
        {"draw order without a drive model", {{"PSX_CD_INIT_DRAW_ORDER", "jitter-first"}},
         "[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL\n"},
        {"unknown draw order",
         with_clock({{"PSX_CD_DRIVE_MODEL", "nymashock-1.29.0"}, {"PSX_CD_INIT_DRAW_ORDER", "random"}}),
         "[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=random\n"},
        {"CD-DA model without a clock", {{"PSX_CD_CDDA_MODEL", "octoshock-2.3"}},
         "[CDROM] Invalid source CDDA model or missing clock\n"},
        {"unknown CD-DA model", with_clock({{"PSX_CD_CDDA_MODEL", "octoshock-2.2.2"}}),
         "[CDROM] Invalid source CDDA model or missing clock\n"},
    };
    for (const InitRefusal &c : cases) {
        // setenv runs in the parent process, so its values outlast the child that exits. Each row
        // must start without the switches of the row before: "extension without a clock" follows
        // rows that set one.
        reset_all();
        for (const auto &[name, value] : c.env)
            setenv(name, value, 1);
        EXPECT_EXIT(cdrom_init(nullptr), ExitedWithCode(2), ::testing::Eq(c.line)) << c.what;
    }
}

TEST_F(CdromTiming, QualifiedSwitchValuesSelectTheirModels)
{
    const std::string good = tape("good.bin", tape_bytes(tape_words(8, 1))).string();
    setenv("PSX_CD_FIRMWARE_MODEL", "default", 1);
    setenv("PSX_CD_COLD_STATUS_MODEL", "", 1);
    setenv("PSX_CD_DMA_MODEL", "octoshock-2.2.3", 1);
    // This switch stays set for the second cdrom_init below, where the octoshock-2.7 drive model
    // is added and the same value then takes effect.
    setenv("PSX_CD_TRAY_MODEL", "octoshock-2.10", 1);
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom::s_source_firmware_model, 0);
    EXPECT_EQ(cdrom::s_source_cold_status_model, 0);
    EXPECT_EQ(cdrom::s_source_fifo_model, 0) << "unknown values switch the byte FIFO off silently";
    EXPECT_EQ(cdrom::s_cd_210_lid_model, 0) << "the tray model needs the 2.7 drive model";

    select_source_clock(good);
    setenv("PSX_CD_DRIVE_MODEL", "octoshock-2.7", 1);
    setenv("PSX_CD_CDDA_MODEL", "octoshock-2.3", 1);
    setenv("PSX_CD_DMA_MODEL", "octoshock-2.2.2", 1);
    setenv("PSX_CD_COLD_STATUS_MODEL", "octoshock-2.2.2", 1);
    cdrom_init(make_cue_disc(dir(), 1).c_str());
    EXPECT_EQ(cdrom::s_nymashock_drive, 1);
    EXPECT_EQ(cdrom::s_cd_27_lid_model, 1);
    EXPECT_EQ(cdrom::s_cd_reset_seek_draw_first, 1) << "octoshock drive models draw the jitter first";
    EXPECT_EQ(cdrom::s_cd_210_lid_model, 1);
    EXPECT_EQ(cdrom::source_cdda.enabled, 1);
    EXPECT_EQ(cdrom::s_source_fifo_model, 1);
    EXPECT_EQ(cdrom::stat_reg, 0x12) << "the cold status model starts with the shell bit";
}

TEST_F(CdromTiming, TheResetLeavesTheControllerInItsPowerOnState)
{
    mount(make_cue_disc(dir(), 1));
    // Moves mode, target, interrupt flag, index and enable mask (0x03 through port 2 at index 1)
    // away from their reset values, so the checks after cdrom_init cannot pass on untouched state.
    command(0x0E, {0x80});
    command(0x02, {0x00, 0x02, 0x16});
    send(0x01);
    select(1);
    cdrom_write(kPort2, 0x03, 1);
    cdrom_init(nullptr);
    CdromDebugState s{};
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.has_disc, 1) << "without a path the disc stays";
    EXPECT_EQ(s.stat, 0x02);
    EXPECT_EQ(s.irq_enable, 0x1F);
    EXPECT_EQ(s.irq_flag, 0);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.response_count, 0);
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    EXPECT_EQ(s.last_sector_lba, -1);
    EXPECT_EQ(s.last_sector_have_raw, 255);
    EXPECT_EQ(s.trace_seq, 1u) << "the trace restarts with the reset record";
    const CdromTraceEntry *ring = nullptr;
    cdrom_debug_get_trace(&ring);
    EXPECT_EQ(ring[0].kind, 'N');
    EXPECT_EQ(ring[0].val, 1u);
    // Unlike a null path, a path that fails to open also drops the disc mounted before. The status
    // is then 0x10, the shell bit without the motor bit.
    cdrom_init((dir() / "missing.cue").c_str());
    EXPECT_EQ(cdrom_has_disc(), 0) << "a path that does not open leaves no disc";
    EXPECT_EQ(cdrom::stat_reg, 0x10);
}

} // namespace
