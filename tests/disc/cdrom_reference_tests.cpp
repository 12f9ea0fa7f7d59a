// The reference timing models: the source part of the save-state section that keeps their state,
// the pacing of commands under the source clock and its stops, and the reference variants of the
// commands. Times are worked out by hand from the reference drive's rules; every draw comes from a
// tape of our own generator with a fixed seed.
#include <cstring>

#include "cdrom_read_harness.h"
#include "cdrom_tape_writer.h"

namespace {

using namespace cdrom_test;
using ::testing::ExitedWithCode;

using Bytes = std::vector<u8>;

// The source part starts at this offset in a snapshot, right after the main part, so it is also
// the size of the main part. Offsets below this value address the main part.
constexpr u32 kMain = 23'770;
// Offsets in the source part.
constexpr u32 kSrcFlags = 4;
// These offsets count from the start of the source part, so each use adds kMain: the tape position
// is at 23,770 + 119 = 23,889.
constexpr u32 kSrcTapePosition = 119;
constexpr u32 kSrcClockCalls = 123;
constexpr u32 kSrcHeadValid = 135;
// The due cycle is eight bytes wide, so changing it as a whole takes two put32 calls, the second
// at this offset + 4.
constexpr u32 kSrcHeadDue = 147;

// Puts the little-endian value together from single bytes, since offsets such as 119 are not
// multiples of four.
u32 get32(const Bytes &b, u32 at) { return (u32)b[at] | (u32)b[at + 1] << 8 | (u32)b[at + 2] << 16 | (u32)b[at + 3] << 24; }

void put32(Bytes &b, u32 at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (u32)i] = (u8)(v >> (8 * i));
}

class CdromReference : public CdromRead {
protected:
    fs::path tape(const std::string &name, const std::vector<u32> &words)
    {
        const fs::path path = dir() / name;
        write_tape(path, tape_bytes(words));
        return path;
    }

    // The switches that the source clock needs, with this tape.
    static void select_source_clock(const fs::path &tape_path)
    {
        // This only sets environment variables. They take effect at the next cdrom_init or mount,
        // so a test calls one of those afterwards, and again after changing a variable.
        setenv("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline", 1);
        setenv("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1);
        setenv("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2", 1);
        setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape_path.c_str(), 1);
    }

    static Bytes snapshot()
    {
        // The size depends on the models that are switched on, so it is asked for each time and
        // not kept as a constant.
        Bytes b(cdrom_snapshot_bytes());
        cdrom_snapshot_write(b.data());
        return b;
    }

    static int validate(const Bytes &b) { return cdrom_snapshot_validate(b.data(), (u32)b.size()); }

    // The source clock on with a tape of these words.
    void source_clock_with(const std::vector<u32> &words)
    {
        select_source_clock(tape("clock.bin", words));
        cdrom_init(nullptr);
        ASSERT_EQ(cdrom::s_source_clock, 1);
    }

    // The flag is set exactly `cycles` from now, the clock moved event by event.
    ::testing::AssertionResult flag_set_after_run(u64 cycles)
    {
        // Stopping one cycle short and then running the last cycle shows that the flag comes
        // neither early nor late. The flag must be clear on entry, and cycles must be at least 1,
        // since 0 - 1 would wrap to a huge unsigned count.
        run(cycles - 1);
        if (flag() != 0)
            return ::testing::AssertionFailure() << "set before " << cycles << " cycles";
        run(1);
        if (flag() == 0)
            return ::testing::AssertionFailure() << "not set after " << cycles << " cycles";
        return ::testing::AssertionSuccess();
    }

    // A command paced by the source clock: its first response once it comes.
    Reply paced(u8 cmd, std::initializer_list<u8> params = {})
    {
        send(cmd, params);
        // The limit is far above the pacing: three arguments and the largest draw give 12,315 +
        // 3,000 + 5,445 + 8,500 = 29,260 cycles. The flag must be clear before the command is
        // sent, or the run ends at once and the older reply is taken.
        run_until_flag(100'000);
        return take_reply();
    }
};

// ---- The source part of the save-state section ----

struct SourceSizeCase {
    const char *what;
    // Switches set on top of the four that select_source_clock sets.
    std::vector<std::pair<const char *, const char *>> env;
    u32 flags;
    // The size of the source part alone; the test adds kMain for the whole snapshot.
    u32 source_bytes;
};

TEST_F(CdromReference, TheSourcePartGrowsWithEachModelBlock)
{
    const fs::path words = tape("t.bin", tape_words(64, 1));
    // Each model adds one flag bit and one block to the clock's 0x3C and 61 + 76 bytes. The drive
    // model, for example, adds 0x40 and 32 bytes, which gives 0x7C and 169 bytes. The 61 bytes
    // come with any source part, as the firmware model at the end shows, and the 76 belong to the
    // clock.
    const SourceSizeCase cases[] = {
        {"clock", {}, 0x3C, 61 + 76},
        {"clock and CD-DA", {{"PSX_CD_CDDA_MODEL", "octoshock-2.3"}}, 0xBC, 61 + 76 + 4'748},
        {"clock and drive", {{"PSX_CD_DRIVE_MODEL", "nymashock-1.29.0"}}, 0x7C, 61 + 76 + 32},
        {"clock and FIFO", {{"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}}, 0x43C, 61 + 76 + 6'448},
    };
    for (const SourceSizeCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases must not add up: the drive case expects 0x7C, without the 0x80 of the CD-DA
        // case before it.
        reset_all();
        select_source_clock(words);
        for (const auto &[name, value] : c.env)
            setenv(name, value, 1);
        cdrom_init(nullptr);
        EXPECT_EQ(cdrom::source_snapshot_flags(), c.flags);
        EXPECT_EQ(cdrom_snapshot_bytes(), kMain + c.source_bytes);
        const Bytes b = snapshot();
        EXPECT_EQ(std::memcmp(&b[kMain], "SCD2", 4), 0);
        EXPECT_EQ(get32(b, kMain + kSrcFlags), c.flags);
        EXPECT_EQ(validate(b), 1);
    }
    reset_all();
    setenv("PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2", 1);
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom_snapshot_bytes(), kMain + 61) << "any model but the explicit seek alone has a source part";
}

TEST_F(CdromReference, AStateRecordedWithATapeLoadsUnderALongerTapeWithTheSameBeginning)
{
    const std::vector<u32> words = tape_words(2'000, 7);
    // The first 1,000 of the 2,000 words, so this tape is an exact beginning of the long one.
    select_source_clock(tape("short.bin", std::vector<u32>(words.begin(), words.begin() + 1'000)));
    cdrom_init(nullptr);
    cdrom::source_clock_random(3'000);
    cdrom::source_clock_random(3'000);
    const Bytes b = snapshot();
    // Compared with the live position and not with 2, because a draw above its limit is skipped
    // and takes another word. Two calls may therefore use more than two words.
    EXPECT_EQ(get32(b, kMain + kSrcTapePosition), cdrom::s_source_clock_tape.position);

    setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape("long.bin", words).c_str(), 1);
    cdrom_init(nullptr);
    EXPECT_EQ(cdrom::s_source_clock_tape.count, 2'000u);
    ASSERT_EQ(cdrom_snapshot_read(b.data(), (u32)b.size()), 1);
    EXPECT_EQ(cdrom::s_source_clock_tape.position, get32(b, kMain + kSrcTapePosition));
    EXPECT_EQ(cdrom::s_source_clock_calls, 2u);

    std::vector<u32> beyond = words;
    // Index 1,500 lies past the 1,000 words that the state was recorded with, so the change must
    // not matter.
    beyond[1'500] ^= 1;
    setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape("beyond.bin", beyond).c_str(), 1);
    cdrom_init(nullptr);
    EXPECT_EQ(validate(b), 1) << "words past the recorded ones are free";

    std::vector<u32> other = words;
    // Index 999 is the last of the 1,000 recorded words, so the comparison has to reach the very
    // end of the recorded tape.
    other[999] ^= 1;
    setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape("other.bin", other).c_str(), 1);
    cdrom_init(nullptr);
    EXPECT_EQ(validate(b), 0);
    setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape("shorter.bin", std::vector<u32>(words.begin(), words.begin() + 999)).c_str(), 1);
    cdrom_init(nullptr);
    EXPECT_EQ(validate(b), 0) << "a tape shorter than the recorded one";
}

TEST_F(CdromReference, InconsistentSourcePartsAreRefused)
{
    select_source_clock(tape("t.bin", tape_words(64, 3)));
    setenv("PSX_CD_DRIVE_MODEL", "nymashock-1.29.0", 1);
    cdrom_init(nullptr);
    cdrom::source_clock_random(3'000);
    const Bytes good = snapshot();
    ASSERT_EQ(validate(good), 1);

    Bytes b = good;
    // 0x400 is the bit of the FIFO model, which is off here, so the state claims a model that the
    // running setup lacks. Each check below starts again from the good copy, so that only one
    // thing is wrong at a time.
    put32(b, kMain + kSrcFlags, get32(b, kMain + kSrcFlags) ^ 0x400);
    EXPECT_EQ(validate(b), 0) << "flag word";
    b = good;
    // Each call takes at least one word, so the position can never be below the call count. One
    // call more than the position breaks that rule.
    put32(b, kMain + kSrcClockCalls, get32(b, kMain + kSrcTapePosition) + 1);
    EXPECT_EQ(validate(b), 0) << "tape position below the call count";
    b = good;
    put32(b, kMain + kSrcHeadValid, 1);
    put32(b, kMain + kSrcHeadDue, 0);
    put32(b, kMain + kSrcHeadDue + 4, 0);
    EXPECT_EQ(validate(b), 0) << "a valid head without its due cycle";
    // Only the low half changes, which makes the due cycle 5. The same state is now accepted, so
    // the zero due cycle was the sole reason for the refusal above.
    put32(b, kMain + kSrcHeadDue, 5);
    EXPECT_EQ(validate(b), 1);
    b = good;
    b.pop_back();
    EXPECT_EQ(validate(b), 0) << "size";
    b = good;
    // 1 - x swaps 0 and 1, so the byte remains a proper flag and only its disagreement with the
    // main part can cause the refusal.
    b[kMain + 8] = 1 - b[kMain + 8];
    EXPECT_EQ(validate(b), 0) << "the paused byte differs from CDF6's";
}

TEST_F(CdromReference, UnderTheSourceClockAHeldDataReadyMayBePresentedUpTo2000CyclesLater)
{
    select_source_clock(tape("t.bin", tape_words(64, 3)));
    cdrom_init(nullptr);
    Bytes b = snapshot();
    // 4,935 + 16 is below kMain, so this changes the main part of the state. The neighbouring
    // values 2,001 and 2,002 pin the exact limit.
    put32(b, 4'935 + 16, 2'001);
    EXPECT_EQ(validate(b), 1);
    put32(b, 4'935 + 16, 2'002);
    EXPECT_EQ(validate(b), 0);
}

// ---- Command pacing under the source clock ----

TEST_F(CdromReference, ACommandRunsAfterItsWaitADrawAndOneStepPerArgument)
{
    source_clock_with({3'500, 1'234, 77}); // 3,500 masked with 4,095 exceeds 3,000: consumed, skipped
    send(0x02, {0x00, 0x02, 0x16});
    EXPECT_EQ(status() & 0x80, 0x80) << "queued";
    // The wait of 12,315, the accepted draw of 1,234, 3 × 1,815 = 5,445 for the arguments and
    // 8,500 up to the answer make 27,494 cycles.
    EXPECT_TRUE(flag_set_after_run(12'315 + 1'234 + 3 * 1'815 + 8'500));
    EXPECT_EQ(take_reply(), (Reply{3, {0x10}}));
    // One call used two words, the skipped 3,500 and the accepted 1,234. The third word is still
    // there, so nothing else drew from the tape.
    EXPECT_EQ(cdrom::s_source_clock_tape.position, 2u);
    EXPECT_EQ(cdrom::s_source_clock_calls, 1u);
}

TEST_F(CdromReference, AQueuedCommandWaitsForTheReadyTimeAfterTheAcknowledge)
{
    // Draws of 0 add no cycles, so the times below are made of the fixed parts alone.
    source_clock_with({0, 0, 5});
    send(0x01);
    run_until_flag(100'000);
    run(100'000);
    send(0x01); // written while the first answer is not acknowledged
    run(100'000);
    EXPECT_EQ(flag(), 3);
    response_bytes();
    ack();
    // The queued command's own wait ran out long before the acknowledge, so only 2,000 + 8,500 =
    // 10,500 cycles remain, counted from the acknowledge.
    EXPECT_TRUE(flag_set_after_run(2'000 + 8'500));
}

TEST_F(CdromReference, UnqualifiedSourceClockSituationsStopWithTheirLines)
{
    // EXPECT_EXIT runs its block in a child process, so the exit does not end the test program.
    // The anchored pattern demands that the line is all that goes to stderr. Here 3,500 is skipped
    // and no second word follows, so the tape ends at word 1, counted from 0.
    EXPECT_EXIT(
        {
            source_clock_with({3'500});
            send(0x01);
        },
        ExitedWithCode(2), "^\\[CDROM\\] Source clock random tape exhausted at word 1\n$");
    // The command is still in its wait when the second argument arrives, because the clock has not
    // moved since it was written.
    EXPECT_EXIT(
        {
            source_clock_with({5});
            send(0x02, {0x00});
            cdrom_write(kPort2, 0x02, 1);
        },
        ExitedWithCode(2), "^\\[CDROM\\] Source argument after command write is unqualified\n$");
    // paced takes only the first answer of command 0x0A and the reset goes on after it. The
    // 100,000 cycles are enough for the next command's wait to end while the reset is still
    // running.
    EXPECT_EXIT(
        {
            source_clock_with({5, 6, 7});
            paced(0x0A);
            send(0x02, {0x00, 0x02, 0x00});
            run(100'000);
        },
        ExitedWithCode(2), "^\\[CDROM\\] Source command during drive reset is unqualified\n$");
}

// ---- Reference command variants ----

TEST_F(CdromReference, TheColdStatusModelReportsTheShellBitOnceWithoutTheLatch)
{
    const fs::path disc = make_cue_disc(dir(), 1);
    setenv("PSX_CD_COLD_STATUS_MODEL", "octoshock-2.2.2", 1);
    mount(disc);
    // With the latch at 0, the shell bit in the first answer can only come from the model. The
    // answers are 0x10 | 0x02, then 0x02 alone.
    ASSERT_EQ(cdrom::s_lid.latch, 0);
    EXPECT_EQ(command(0x01), (Reply{3, {0x12}}));
    EXPECT_EQ(command(0x01), (Reply{3, {0x02}}));
    unsetenv("PSX_CD_COLD_STATUS_MODEL");
    // Mounting again after the variable is removed turns the model off. The shell bit is then set
    // by hand, and without the latch it survives both GetStat commands.
    mount(disc);
    cdrom::stat_reg = 0x12;
    EXPECT_EQ(command(0x01), (Reply{3, {0x12}}));
    EXPECT_EQ(command(0x01), (Reply{3, {0x12}})) << "the standard rule needs the latch";
}

TEST_F(CdromReference, AnExplicitSeekTakesTheSeekTimeAndASectorMore)
{
    setenv("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1);
    mount(make_cue_disc(dir(), 1));
    // This first seek takes the drive out of its paused state, so the seek timed below starts from
    // LBA 0 without the surcharge for a paused drive.
    command(0x02, {0x00, 0x02, 0x00});
    command(0x15);
    next_reply(); // at LBA 0, no longer paused
    ASSERT_EQ(cdrom::s_source_seek_paused, 0);
    // (15 - 2) × 75 + 25 = 1,000, as LBA 0 lies at 00:02:00 and the parameters are BCD.
    command(0x02, {0x00, 0x15, 0x25}); // LBA 1,000
    send(0x15);
    EXPECT_EQ(take_reply(), (Reply{3, {0x02}}));
    // 104,533 cycles for the seek over 1,000 sectors and one single-speed sector period, 556,117
    // in all.
    EXPECT_TRUE(flag_set_after(104'533 + 451'584));
    EXPECT_EQ(take_reply(), (Reply{2, {0x02}}));
}

// ReadTOC under the TOC seek model: with the motor on, the seek from LBA 0 to LBA 0 (20,000) plus
// the single-speed paused surcharge (2,475,904), as the drive is paused and stat has none of 0x20,
// 0x40, 0x80; with the motor off, the fixed 33,888,800. The second response comes 30,000,000 later.
TEST_F(CdromReference, ReadTocUnderTheTocModelWaitsForTheSeekToLba0AndThirtyMillionCycles)
{
    setenv("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2", 1);
    mount(make_cue_disc(dir(), 1));
    send(0x1E);
    EXPECT_EQ(take_reply(), (Reply{3, {0x02}}));
    EXPECT_TRUE(flag_set_after(20'000 + 2'475'904 + 30'000'000));
    EXPECT_EQ(take_reply(), (Reply{2, {0x02}}));

    // 0x42 is the motor bit 0x02 with the seeking bit 0x40. Without the surcharge the answer comes
    // after 30,020,000 cycles instead of 32,495,904.
    cdrom::stat_reg = 0x42; // paused, but the seeking bit keeps the surcharge away
    send(0x1E);
    take_reply();
    EXPECT_TRUE(flag_set_after(20'000 + 30'000'000));
    take_reply();

    // Takes the seeking bit away again and leaves the motor bit on, so that the Stop below has a
    // running motor to turn off.
    cdrom::stat_reg = 0x02;
    command(0x08);
    next_reply();
    ASSERT_EQ(cdrom::stat_reg & 0x02, 0) << "Stop turns the motor off";
    send(0x1E);
    take_reply();
    EXPECT_TRUE(flag_set_after(33'888'800 + 30'000'000));
    EXPECT_EQ(take_reply().type, 2);
}

TEST_F(CdromReference, UnderTheSourceClockPauseAnswersTheStatusFromBeforeIt)
{
    select_source_clock(tape("clock.bin", tape_words(512, 11)));
    mount(make_cue_disc(dir(), 1));
    paced(0x02, {0x00, 0x02, 0x16});
    EXPECT_EQ(paced(0x06), (Reply{3, {0x02}}));
    EXPECT_EQ(next_reply().type, 1);
    ASSERT_EQ(cdrom::stat_reg, 0x22);
    // The answer still carries the reading bit 0x20 although the status register has already
    // dropped to 0x02. Only the second response reports the new status.
    EXPECT_EQ(paced(0x09), (Reply{3, {0x22}}));
    EXPECT_EQ(cdrom::stat_reg, 0x02);
    EXPECT_EQ(cdrom::s_source_seek_paused, 1);
    EXPECT_EQ(next_reply(), (Reply{2, {0x02}}));
}

TEST_F(CdromReference, TheReferenceResetUnderADriveModelStepsTheHeadAndEndsAt0200)
{
    select_source_clock(tape("clock.bin", tape_words(512, 5)));
    setenv("PSX_CD_DRIVE_MODEL", "nymashock-1.29.0", 1);
    mount(make_cue_disc(dir(), 1));
    // Set by hand because no read has run. With 0 the reset would end at its due cycle without the
    // stepping phases checked below.
    cdrom::source_drive_hold_logical = 1; // as a read leaves it
    cdrom::set_read_position(40);
    EXPECT_EQ(paced(0x0A), (Reply{3, {0x02}}));
    ASSERT_EQ(cdrom::source_reset_phase, 1);
    EXPECT_EQ(cdrom::stat_reg, 0x42);
    EXPECT_EQ(cdrom::mode_reg, 0x20);
    // Copied before the run, because the due cycle changes as the phases go by and is 0 at the
    // end.
    const u64 end = cdrom::s_source_reset_due;
    ASSERT_GT(end, psx_cycle_count);
    // The subtraction is unsigned and would wrap if the due cycle had already passed, which is
    // what the assertion above rules out.
    run(end - psx_cycle_count);
    EXPECT_EQ(cdrom::source_drive_head_lba, 1);
    EXPECT_EQ(cdrom::source_reset_phase, 2);
    run(451'584);
    EXPECT_EQ(cdrom::source_drive_head_lba, 2);
    EXPECT_EQ(cdrom::source_reset_phase, 3);
    run(451'584);
    EXPECT_EQ(cdrom::source_reset_phase, 0);
    EXPECT_EQ(cdrom::s_source_reset_due, 0u);
    // The head stood at 2 and jumps back eight sectors, 2 - 8 = -6. The read position is set apart
    // from it, to LBA 0, which is 00:02:00.
    EXPECT_EQ(cdrom::source_drive_head_lba, -6);
    EXPECT_EQ(cdrom::read_position_lba(), 0);
    EXPECT_EQ(cdrom::seek_sec, 2);
    EXPECT_EQ(cdrom::stat_reg & 0x40, 0);
    EXPECT_EQ(cdrom::s_source_seek_paused, 1);
    EXPECT_EQ(next_reply(), (Reply{2, {0x02}}));
}

TEST_F(CdromReference, UnderTheReadPipelineGetlocPReportsTheSectorAfterTheReadPosition)
{
    setenv("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline", 1);
    mount(make_cue_disc(dir(), 1));
    read_at(0x00, 0x02, 0x16);
    EXPECT_EQ(next_reply(), (Reply{1, {0x22}}));
    ASSERT_EQ(cdrom::read_position_lba(), 17);
    // The first data-ready leaves the read position at 17 and the answer names 17 + 1 = 18: track
    // 1, index 1, then 00:00:18 in the track and 00:02:18 on the disc, all in BCD.
    EXPECT_EQ(command(0x11), (Reply{3, {0x01, 0x01, 0x00, 0x00, 0x18, 0x00, 0x02, 0x18}}));
}

// Under the source clock a read that is still seeking reports its read position, and the sector
// after it once less than one sector step remains.
TEST_F(CdromReference, UnderTheSourceClockASeekingReadReportsTheNextSectorOnlyInItsLastStep)
{
    select_source_clock(tape("clock.bin", tape_words(512, 17)));
    mount(make_cue_disc(dir(), 1));
    paced(0x02, {0x00, 0x02, 0x16}); // LBA 16
    EXPECT_EQ(paced(0x06).type, 3);
    ASSERT_NE(cdrom::stat_reg & 0x40, 0) << "seeking";
    // More than one sector period must remain, or the command below would already report sector
    // 17.
    ASSERT_GT(cdrom::read_delay, 451'584);
    EXPECT_EQ(paced(0x11), (Reply{3, {0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}}));
    cdrom::read_delay = 100'000; // more than the command's pacing, less than a single-speed sector
    EXPECT_EQ(paced(0x11), (Reply{3, {0x01, 0x01, 0x00, 0x00, 0x17, 0x00, 0x02, 0x17}}));
}

struct HeadCase {
    const char *what;
    // hold decides where the head turns back: after one sector past the target with 1, after one
    // sector before it with 0.
    s32 lba, target, hold;
    std::vector<s32> path; // the LBA after each sector period
};

TEST_F(CdromReference, TheHeadStepsOneSectorAPeriodAndJumpsBackEightPastItsTarget)
{
    // With hold 1 and target 12 the head goes on to 13, then jumps to 13 - 8 = 5. With hold 0 it
    // turns at 11, to 11 - 8 = 3. In the last case -149 - 8 = -157 is cut to -150, and so is the
    // jump after it.
    const HeadCase cases[] = {
        {"holding: circles just past the target", 10, 12, 1, {11, 12, 13, 5, 6}},
        {"not holding: circles just before it", 10, 12, 0, {11, 3, 4}},
        {"never below -150", -149, -150, 0, {-150, -150}},
    };
    for (const HeadCase &c : cases) {
        SCOPED_TRACE(c.what);
        psx_cycle_count = 1'000;
        cdrom::source_drive_head_valid = 1;
        cdrom::source_drive_head_lba = c.lba;
        cdrom::source_drive_head_target = c.target;
        cdrom::source_drive_hold_logical = c.hold;
        // One whole period from now, so the first step of the path falls exactly at the end of the
        // first round below.
        cdrom::source_drive_head_due = psx_cycle_count + 451'584;
        s32 previous = c.lba;
        for (s32 expected : c.path) {
            psx_cycle_count += 451'583;
            cdrom::head_bring_to_now();
            EXPECT_EQ(cdrom::source_drive_head_lba, previous) << "not before a whole period";
            psx_cycle_count += 1;
            cdrom::head_bring_to_now();
            EXPECT_EQ(cdrom::source_drive_head_lba, expected);
            // The subchannel position is the sector that the head has just left, one step behind
            // it, also across a jump.
            EXPECT_EQ(cdrom::source_drive_subq_lba, previous);
            previous = expected;
        }
    }
}

struct DrawOrderCase {
    const char *order;
    // Cycles from the command's first answer to the end of the reset.
    u64 reset_cycles;
};

// From LBA 40 to 0 with the motor on and the drive paused since the reset: 20,000 + 2,475,904.
// Tape words after the command's own pacing draw: 1,000 and 3,000,000; a jitter masks with
// 32,767 (3,000,000 gives 18,112) and a floor with 4,194,303.
// At SeekP's due cycle a drive model's head does not hold: its subchannel LBA is 9 before the
// target, the head one after that, and its first step comes two sector periods later at single speed.
TEST_F(CdromReference, SeekPLeavesTheHeadNineSectorsShortWithoutHolding)
{
    select_source_clock(tape("clock.bin", tape_words(512, 13)));
    setenv("PSX_CD_DRIVE_MODEL", "nymashock-1.29.0", 1);
    mount(make_cue_disc(dir(), 1));
    paced(0x02, {0x00, 0x15, 0x25}); // LBA 1,000
    EXPECT_EQ(paced(0x16).type, 3);
    ASSERT_EQ(cdrom::pending.active, 1);
    // Kept because the checks after the run measure the head's next step from this cycle.
    const u64 due = cdrom::pending.due;
    run(due - psx_cycle_count);
    EXPECT_EQ(cdrom::source_drive_hold_logical, 0);
    // 1,000 - 9 = 991, and the head stands at 992. Its next step is 2 × 451,584 = 903,168 cycles
    // after the due cycle.
    EXPECT_EQ(cdrom::source_drive_subq_lba, 991);
    EXPECT_EQ(cdrom::source_drive_head_lba, 992);
    EXPECT_EQ(cdrom::source_drive_head_target, 1'000);
    EXPECT_EQ(cdrom::source_drive_head_due, due + 903'168);
}

TEST_F(CdromReference, TheResetDrawsItsJitterAndFloorInTheSelectedOrder)
{
    // The longer of seek plus jitter and floor wins. Jitter first: 2,495,904 + 1,000 is below the
    // floor of 3,000,000, so the floor counts. Floor first: the floor is only 1,000, so the seek
    // plus 18,112 counts, 2,514,016 in all.
    const DrawOrderCase cases[] = {{"jitter-first", 3'000'000}, {"floor-first", 2'495'904 + 18'112}};
    for (const DrawOrderCase &c : cases) {
        SCOPED_TRACE(c.order);
        reset_all();
        // The command's pacing takes the 100, which leaves exactly one word for the jitter and one
        // for the floor.
        select_source_clock(tape("clock.bin", {100, 1'000, 3'000'000}));
        setenv("PSX_CD_DRIVE_MODEL", "nymashock-1.29.0", 1);
        setenv("PSX_CD_INIT_DRAW_ORDER", c.order, 1);
        mount(make_cue_disc(dir(), 1));
        cdrom::set_read_position(40);
        send(0x0A);
        // Stops at the cycle of the first answer, so that the difference below is the whole reset
        // time.
        run_until_flag(100'000);
        EXPECT_EQ(cdrom::s_source_reset_due - psx_cycle_count, c.reset_cycles);
    }
}

TEST_F(CdromReference, AResetWithAHeadThatDoesNotHoldEndsAtOnceEightSectorsBack)
{
    select_source_clock(tape("clock.bin", tape_words(512, 5)));
    setenv("PSX_CD_DRIVE_MODEL", "nymashock-1.29.0", 1);
    mount(make_cue_disc(dir(), 1));
    // Mounting leaves hold at 0, which is the condition for the short path. Compare the three
    // phases that the reset goes through when hold is 1.
    ASSERT_EQ(cdrom::source_drive_hold_logical, 0);
    paced(0x0A);
    const u64 end = cdrom::s_source_reset_due;
    run(end - psx_cycle_count);
    EXPECT_EQ(cdrom::s_source_reset_due, 0u);
    EXPECT_EQ(cdrom::source_reset_phase, 0);
    // The target LBA 0 less eight sectors. The next step is two single-speed periods after the
    // end, 2 × 451,584 = 903,168.
    EXPECT_EQ(cdrom::source_drive_head_lba, -8);
    EXPECT_EQ(cdrom::source_drive_head_due, end + 903'168);
    EXPECT_EQ(cdrom::read_position_lba(), 0);
}

// ---- Lid models ----

class CdromLidModel : public CdromReference {
protected:
    void drive_27(bool tray_model = false)
    {
        select_source_clock(tape("clock.bin", tape_words(512, 21)));
        setenv("PSX_CD_DRIVE_MODEL", "octoshock-2.7", 1);
        // The tray model is laid over the 2.7 drive model, so both switches must be set before the
        // mount.
        if (tray_model)
            setenv("PSX_CD_TRAY_MODEL", "octoshock-2.10", 1);
        mount(make_cue_disc(dir(), 1));
        ASSERT_EQ(cdrom::s_cd_210_lid_model, tray_model ? 1 : 0);
    }
};

TEST_F(CdromLidModel, UnderThe27LidModelATrayOpenCancelsTheSecondResponseSilentlyAndAClosedLidSpinsUp)
{
    drive_27();
    EXPECT_EQ(paced(0x09).type, 3);
    ASSERT_EQ(cdrom::pending.active, 1);
    // Drops the raise that belongs to the first answer, so that the check below sees only what
    // comes after the tray opens.
    raises().clear();
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(cdrom::pending.active, 0);
    EXPECT_EQ(cdrom::stat_reg, 0x10);
    run(10'000'000);
    EXPECT_EQ(flag(), 0);
    EXPECT_TRUE(raises().empty());

    ASSERT_EQ(cdrom_route_tray_close(), 1);
    EXPECT_EQ(cdrom::stat_reg, 0x10);
    // 0x11 is the shell bit 0x10 with the error bit 0x01. The 0x80 is the second byte of the
    // refusal.
    EXPECT_EQ(paced(0x06), (Reply{5, {0x11, 0x80}})) << "refused during the spin-up";
    EXPECT_EQ(paced(0x01), (Reply{3, {0x10}})) << "GetStat answers";
    run(33'868'800);
    EXPECT_EQ(cdrom::stat_reg & 0x02, 0x02) << "the motor runs once the spin-up ends";
    EXPECT_EQ(cdrom::s_lid.due, 0u);
}

TEST_F(CdromLidModel, UnderThe242LidModelATrayOpenCancelsTheResponseAndTellsTheGuestOnce)
{
    select_source_clock(tape("clock.bin", tape_words(512, 23)));
    setenv("PSX_CD_DRIVE_MODEL", "octoshock-2.4.2", 1);
    mount(make_cue_disc(dir(), 1));
    ASSERT_EQ(cdrom::s_cd_242_lid_model, 1);
    EXPECT_EQ(paced(0x09).type, 3);
    ASSERT_EQ(cdrom::pending.active, 1);
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(cdrom::pending.active, 0) << "the pending second response is cancelled";
    // The motor bit 0x02 was on when the tray opened, so the notice carries 0x02 | 0x14 = 0x16.
    // The status register drops to 0x10 only after that.
    EXPECT_EQ(next_reply(), (Reply{5, {0x16, 0x08}})) << "(stat & 0x02) | 0x14";
    EXPECT_EQ(cdrom::stat_reg, 0x10) << "after the notice";

    ASSERT_EQ(cdrom_route_tray_close(), 1);
    const Reply refused = paced(0x06);
    EXPECT_EQ(refused.type, 5);
    ASSERT_EQ(refused.bytes.size(), 2u);
    EXPECT_EQ(refused.bytes[0] & 0x01, 0x01);
    EXPECT_EQ(refused.bytes[1], 0x80) << "refused during the spin-up";
}

TEST_F(CdromLidModel, UnderThe262LidStatusOnlyStopIsRefusedWhileTheLidSpinsUp)
{
    select_source_clock(tape("clock.bin", tape_words(512, 29)));
    setenv("PSX_CD_DRIVE_MODEL", "octoshock-2.6.2", 1);
    mount(make_cue_disc(dir(), 1));
    ASSERT_EQ(cdrom::s_cd_262_lid_status, 1);
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(next_reply(), (Reply{5, {0x16, 0x08}}));
    EXPECT_EQ(cdrom::stat_reg, 0x16) << "only the 2.4.2 lid model drops to 0x10 after the notice";
    EXPECT_EQ(paced(0x01), (Reply{3, {0x16}})) << "the open lid shows in GetStat";

    ASSERT_EQ(cdrom_route_tray_close(), 1);
    ASSERT_NE(cdrom::s_lid.due, 0u);
    // Taken before the command, because the refusal is expected to repeat this status with the
    // error bit 0x01 added.
    const u8 stat = cdrom::stat_reg;
    EXPECT_EQ(paced(0x08), (Reply{5, {(u8)(stat | 0x01), 0x80}}));
    EXPECT_EQ(cdrom::pending.active, 0) << "and nothing else";
    EXPECT_EQ(paced(0x01).type, 3);
    EXPECT_EQ(paced(0x06).type, 3) << "the spin-up refusal belongs to the lid models alone";
}

TEST_F(CdromLidModel, TheTrayModelTellsABusyDriveWith0x16AndAnIdleOneWithAPendingResponseWith0x14)
{
    drive_27(true);
    paced(0x02, {0x00, 0x02, 0x16});
    paced(0x06);
    ASSERT_EQ(cdrom::reading, 1);
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    // The notice is not delivered inside the tray call. It is kept pending, and next_reply runs
    // the clock until it arrives.
    EXPECT_EQ(cdrom::s_source_lid_notice_pending, 1);
    EXPECT_EQ(next_reply(), (Reply{5, {0x16, 0x08}}));
    EXPECT_EQ(cdrom::reading, 0);
    EXPECT_EQ(cdrom::stat_reg, 0x10);

    reset_all();
    drive_27(true);
    cdrom::s_source_seek_paused = 0;
    // A made-up pending Pause response, due a million cycles away so that it cannot arrive before
    // the notice. With the drive not reading, the notice lacks the motor bit: 0x14 and not 0x16.
    cdrom::pending = {0x09, 1, 1, psx_cycle_count + 1'000'000};
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(next_reply(), (Reply{5, {0x14, 0x08}}));

    reset_all();
    drive_27(true);
    // The same idle drive as before but with no pending response, so the pending response alone
    // makes the difference between a notice and silence.
    cdrom::s_source_seek_paused = 0;
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    run(1'000'000);
    EXPECT_EQ(flag(), 0) << "an idle drive without a pending response is not told";
}

// ---- Reference CD-DA model ----

class CdromCddaModel : public CdromReference {
protected:
    void SetUp() override
    {
        CdromReference::SetUp();
        select_source_clock(tape("clock.bin", tape_words(1'024, 31)));
        setenv("PSX_CD_CDDA_MODEL", "octoshock-2.3", 1);
        mount(make_cue_disc(dir(), 3)); // a data track, then audio tracks at LBA 100 and 200
        ASSERT_EQ(cdrom::source_cdda.enabled, 1);
    }

    // Play from LBA 100 (track 2, 00:03:25), with the given mode.
    void play_track_2(u8 mode)
    {
        paced(0x0E, {mode});
        // 00:03:25 is (3 - 2) × 75 + 25 = LBA 100, the first sector of track 2.
        paced(0x02, {0x00, 0x03, 0x25});
        EXPECT_EQ(paced(0x03), (Reply{3, {0x02}}));
        ASSERT_EQ(cdrom::cdda_playing, 1);
    }

    // The largest absolute sample of one channel of audio sector i of a track, at most 0x7FFF.
    static u16 peak(u32 i, int channel)
    {
        const disc_test::Sector s = disc_test::audio_sector(i);
        int best = 0;
        for (int f = 0; f < 588; ++f) {
            // A sector holds 588 frames of four bytes, left sample first, each low byte first.
            const int v = (s16)(u16)(s[4 * f + 2 * channel] | s[4 * f + 2 * channel + 1] << 8);
            best = std::max(best, v < 0 ? -v : v);
        }
        // The absolute value of -32,768 does not fit in 15 bits, so it is cut to 0x7FFF. That
        // leaves bit 15 free for the channel mark in the report.
        return (u16)std::min(best, 0x7FFF);
    }
};

TEST_F(CdromCddaModel, MotorOnSetsTheMotorBitBeforeItsSecondResponse)
{
    // Stops the motor first, because a mounted disc starts with the motor on and the motor bit
    // could not be seen to appear.
    EXPECT_EQ(paced(0x08), (Reply{3, {0x02}}));
    EXPECT_EQ(cdrom::stat_reg, 0x00);
    EXPECT_EQ(next_reply(), (Reply{2, {0x00}}));
    EXPECT_EQ(paced(0x07), (Reply{3, {0x00}}));
    EXPECT_EQ(cdrom::stat_reg, 0x02);
    EXPECT_EQ(next_reply(), (Reply{2, {0x02}}));
}

// Stop under the CD-DA model answers the status from before it, drops the play and motor bits at
// once, and gives its second response 33,868 cycles later with the motor on, 5,000 with it off.
TEST_F(CdromCddaModel, StopAnswersTheStatusFromBeforeItAndEndsSoonerWithTheMotorOff)
{
    play_track_2(0x00);
    // Moves one event at a time to stop right at the first sound. The minimum step of 1 covers an
    // event that is already due, and the limit of 1,000 rounds ends the loop if no sound ever
    // comes.
    for (int i = 0; i < 1'000 && audio().pushes.empty(); ++i)
        run(std::max<u32>(1, next_event()));
    ASSERT_EQ(cdrom::stat_reg, 0x82) << "playing";
    EXPECT_EQ(paced(0x08), (Reply{3, {0x82}}));
    EXPECT_EQ(cdrom::stat_reg, 0x00);
    EXPECT_EQ(cdrom::cdda_playing, 0);
    EXPECT_TRUE(flag_set_after_run(33'868));
    EXPECT_EQ(take_reply(), (Reply{2, {0x00}}));

    EXPECT_EQ(paced(0x08), (Reply{3, {0x00}}));
    EXPECT_TRUE(flag_set_after_run(5'000));
    EXPECT_EQ(take_reply(), (Reply{2, {0x00}}));
}

TEST_F(CdromCddaModel, TheFirstTwoSectorsAreSilentAndTheAudioThenLagsTwoSectors)
{
    play_track_2(0x00);
    for (int i = 0; i < 1'000 && audio().pushes.empty(); ++i)
        run(std::max<u32>(1, next_event()));
    ASSERT_EQ(audio().pushes.size(), 1u);
    // The LBA points to the next sector to read. The newest one read is 102, and the sound going
    // out is 102 - 2 = 100, the first sector of the track.
    EXPECT_EQ(cdrom::cdda_lba, 103) << "LBAs 100..102 read when the first sound goes out";
    const disc_test::Sector first = disc_test::audio_sector(0);
    // 2 × 588 samples of two bytes are 2,352 bytes, exactly one raw sector, so the copy below
    // fills the vector.
    std::vector<s16> expected(2 * 588);
    std::memcpy(expected.data(), first.data(), first.size());
    EXPECT_EQ(audio().push(0), expected) << "the sector read two steps earlier";
    EXPECT_EQ(cdrom::stat_reg, 0x82);
    EXPECT_EQ(paced(0x11), (Reply{3, {0x02, 0x01, 0x00, 0x00, 0x02, 0x00, 0x03, 0x27}}))
        << "GetlocP answers the Q frame of the last sector read (LBA 102)";
}

TEST_F(CdromCddaModel, APlayOfTheAudioAlreadyPlayingStartsNoNewSeek)
{
    play_track_2(0x00);
    // At single speed this is at most 44 sectors, so play that began at LBA 100 is still well
    // inside track 2, which ends before LBA 200.
    run(20'000'000);
    ASSERT_EQ(cdrom::source_cdda.reseek, 0);
    const s32 lba = cdrom::cdda_lba;
    EXPECT_EQ(paced(0x03).type, 3);
    EXPECT_EQ(cdrom::s_source_cdda_play_debug.valid, 1);
    EXPECT_EQ(cdrom::s_source_cdda_play_debug.new_seek, 0);
    EXPECT_EQ(cdrom::s_source_cdda_play_debug.was_playing, 1);
    EXPECT_GE(cdrom::cdda_lba, lba) << "play went on where it was";
    EXPECT_EQ(cdrom::source_cdda.reseek, 0);
}

TEST_F(CdromCddaModel, ReportsComeOncePerTensDigitOfTheFrameAlternatingChannelsBySecond)
{
    play_track_2(0x04);
    struct Seen {
        s32 lba;
        Reply reply;
    };
    std::vector<Seen> seen;
    // Reports are about ten sectors apart while one run covers fewer than five, so many rounds end
    // without a flag. The limit of 20 reports stops the loop if they come too often.
    while (cdrom::cdda_lba <= 155 && seen.size() < 20) {
        run_until_flag(2'000'000);
        if (flag() != 0)
            seen.push_back({cdrom::cdda_lba - 1, take_reply()});
    }
    // Absolute frames 25, 30, 40, 50, 60, 70 of second 3, then frame 0 of second 4.
    const s32 lbas[] = {100, 105, 115, 125, 135, 145, 150};
    // The absolute frame is the LBA + 150 taken modulo 75. LBA 100 gives 250 = 3 × 75 + 25, and
    // LBA 150 gives 300 = 4 × 75, the start of second 4.
    ASSERT_EQ(seen.size(), std::size(lbas));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(lbas[i]);
        EXPECT_EQ(seen[i].lba, lbas[i]);
        ASSERT_EQ(seen[i].reply.type, 1);
        ASSERT_EQ(seen[i].reply.bytes.size(), 8u);
        const int channel = lbas[i] < 150 ? 1 : 0; // odd second right, even second left
        // The peak takes 15 bits and the channel goes into bit 15, so a report for the right
        // channel has the top bit of its last byte set.
        const u16 expected = (u16)(peak((u32)lbas[i] - 100, channel) | channel << 15);
        EXPECT_EQ(seen[i].reply.bytes[6] | seen[i].reply.bytes[7] << 8, expected);
    }
    // Bytes 6 and 7 are taken from the reply itself, since the loop above has already checked the
    // peak. This comparison is about the first six bytes.
    EXPECT_EQ(seen[0].reply.bytes, (Bytes{0x82, 0x02, 0x01, 0x00, 0x03, 0x25, seen[0].reply.bytes[6],
                                          seen[0].reply.bytes[7]}))
        << "an even tens digit: the absolute position";
    // LBA 105 is frame 5 of the track, so the position is 00:00:05, and the second becomes 0x00 |
    // 0x80 = 0x80.
    EXPECT_EQ(seen[1].reply.bytes, (Bytes{0x82, 0x02, 0x01, 0x00, 0x80, 0x05, seen[1].reply.bytes[6],
                                          seen[1].reply.bytes[7]}))
        << "an odd tens digit: the position in the track, its second marked with 0x80";
}

TEST_F(CdromCddaModel, DoubleSpeedWhileCdAudioPlaysStops)
{
    EXPECT_EXIT(
        {
            play_track_2(0x00);
            paced(0x0E, {0x80});
        },
        ExitedWithCode(2), "^\\[CDROM\\] Source CDDA double speed unqualified\n$");
}

} // namespace
