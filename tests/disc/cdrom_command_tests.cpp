// Commands of the standard drive model through the ports: first responses and their interrupt
// types, what each command changes, the second responses and their delays. The expected bytes
// are worked out by hand from the discs the tests build: an empty drive (status 0x10), an ISO
// image (status 0x02) and a ten-track image of 100-sector tracks, track 1 data, 2 to 10 audio.
#include <cstring>

#include "cdrom_discs.h"
#include "cdrom_harness.h"
#include "cdrom_tape_writer.h"

namespace {

using namespace cdrom_test;

// Sends command bytes to the drive and compares each answer's interrupt type and bytes, then the
// drive's own state where the bytes do not show it. Type 3 is a first response, 2 a completed
// second response and 5 a refusal, whose status byte has bit 0x01 added. Where a second response
// is due, the test takes the first, advances the clock by the exact delay and takes the next. Most
// tests depend on which disc is mounted, because the status byte and the permitted commands follow
// from it.
constexpr u8 kSeekL = 0x15;

class CdromCommands : public CdromHarness {
protected:
    // Returns void because the ASSERT macros leave the function with a plain return.
    void mount_iso()
    {
        const fs::path iso = make_iso_disc(dir());
        ASSERT_FALSE(iso.empty()) << "genisoimage failed";
        mount(iso);
        ASSERT_EQ(cdrom_has_disc(), 1);
    }

    void mount_ten_tracks()
    {
        mount(make_cue_disc(dir(), 10));
        ASSERT_EQ(cdrom_has_disc(), 1);
        // The later expectations on track numbers and LBAs rest on these ten tracks, so the count
        // is checked first.
        ASSERT_EQ(iso_cdda_track_count(cdrom::s_iso_handle), 10);
    }

    // Setloc to 00:02:16 (LBA 16) and SeekL, both answered, the seek's second response taken.
    Reply seek_to_lba_16()
    {
        EXPECT_EQ(command(0x02, {0x00, 0x02, 0x16}).type, 3);
        EXPECT_EQ(command(kSeekL), (Reply{3, {0x02}}));
        // The delay is four single-speed sector periods: 4 x 451,584 = 1,806,336 cycles.
        EXPECT_TRUE(flag_set_after(1'806'336)) << "a far seek from no position";
        return take_reply();
    }
};

TEST_F(CdromCommands, SetlocStoresItsTargetAsAnLba)
{
    const u64 generation = cdrom_get_stream_generation();
    // 00:02:00 is 150 frames, and the 150-frame offset is subtracted, which gives LBA 0.
    EXPECT_EQ(command(0x02, {0x00, 0x02, 0x00}), (Reply{3, {0x10}}));
    EXPECT_EQ(cdrom_get_setloc_lba(), 0);
    EXPECT_EQ(cdrom::setloc_pending, 1);
    EXPECT_EQ(cdrom_get_stream_generation(), generation + 1);
    command(0x02, {0x12, 0x34, 0x56});
    // The parameters are BCD, so 0x12 means 12: 54,000 + 2,550 + 56 - 150 = LBA 56,456.
    EXPECT_EQ(cdrom_get_setloc_lba(), 12 * 4500 + 34 * 75 + 56 - 150);
    EXPECT_EQ(cdrom_get_stream_start_lba(), cdrom_get_setloc_lba());
}

TEST_F(CdromCommands, ASetlocWithABadBcdByteIsRefusedAndChangesNothing)
{
    // Gives the refusals a known target to preserve: 160 - 150 = LBA 10.
    command(0x02, {0x00, 0x02, 0x10});
    const u64 generation = cdrom_get_stream_generation();
    // In turn: frame 75 is past 74, second 60 is past 59, then a low digit of A, a low digit of F
    // and a high digit of A, none of which is BCD.
    const std::vector<std::vector<u8>> bad = {
        {0x00, 0x02, 0x75}, {0x00, 0x60, 0x00}, {0x0A, 0x00, 0x00}, {0x00, 0x02, 0x1F}, {0xA0, 0x00, 0x00},
    };
    for (const auto &p : bad) {
        send(0x02, {p[0], p[1], p[2]});
        // The status 0x10 carries the error bit, giving 0x11, and the error code 0x10 follows.
        EXPECT_EQ(take_reply(), (Reply{5, {0x11, 0x10}})) << int(p[0]) << ":" << int(p[1]) << ":" << int(p[2]);
        EXPECT_EQ(cdrom_get_setloc_lba(), 10);
        EXPECT_EQ(cdrom_get_stream_generation(), generation);
        EXPECT_EQ(cdrom::seek_sect, 10);
    }
    EXPECT_EQ(command(0x02, {0x99, 0x59, 0x74}).type, 3) << "the largest valid target";
}

TEST_F(CdromCommands, ASetlocWithTwoParametersAnswersAndLeavesTheTargetAlone)
{
    command(0x02, {0x00, 0x02, 0x10});
    const u64 generation = cdrom_get_stream_generation();
    // Too few parameters are not an error here: the answer is type 3 with a clean status, unlike
    // the bad digits above.
    EXPECT_EQ(command(0x02, {0x00, 0x03}), (Reply{3, {0x10}}));
    EXPECT_EQ(cdrom_get_setloc_lba(), 10);
    EXPECT_EQ(cdrom_get_stream_generation(), generation);
}

TEST_F(CdromCommands, SetlocMarksAMoveOfMoreThanSixteenSectorsAsFar)
{
    command(0x02, {0x00, 0x02, 0x16}); // from no target (-1) to 16: 17 sectors
    EXPECT_EQ(cdrom::setloc_seek_far, 1);
    // No seek runs in between, so the distance is measured from the previous target: 32 - 16 = 16
    // is still near, and 49 - 32 = 17 is far.
    command(0x02, {0x00, 0x02, 0x32}); // 16 sectors
    EXPECT_EQ(cdrom::setloc_seek_far, 0);
    command(0x02, {0x00, 0x02, 0x49}); // 17 sectors
    EXPECT_EQ(cdrom::setloc_seek_far, 1);
}

TEST_F(CdromCommands, PlayWithoutADiscIsRefused)
{
    EXPECT_EQ(command(0x03), (Reply{5, {0x11}}));
    EXPECT_EQ(command(0x03, {0x02}), (Reply{5, {0x11}}));
}

TEST_F(CdromCommands, PlayRefusesATrackBeyondTheDiscOrOneThatIsNotAudio)
{
    mount_ten_tracks();
    EXPECT_EQ(command(0x03, {0x99}), (Reply{5, {0x03, 0x10}}));
    // The track number is BCD, so 0x11 is track 11 and not 17.
    EXPECT_EQ(command(0x03, {0x11}), (Reply{5, {0x03, 0x10}})) << "track 11 of 10";
    EXPECT_EQ(command(0x03, {0x01}), (Reply{5, {0x03, 0x10}})) << "track 1 is data";
    EXPECT_EQ(cdrom::cdda_playing, 0);
    // The error bit belongs to the response alone; the stored status stays 0x02.
    EXPECT_EQ(cdrom::stat_reg, 0x02);
}

TEST_F(CdromCommands, PlayOfAnAudioTrackStartsAtItsFirstSector)
{
    mount_ten_tracks();
    // 0x82 is the motor bit 0x02 with the playing bit 0x80.
    EXPECT_EQ(command(0x03, {0x02}), (Reply{3, {0x82}}));
    EXPECT_EQ(cdrom::cdda_playing, 1);
    EXPECT_EQ(cdrom::cdda_track, 2);
    // Track 1 fills LBA 0 to 99, so track 2 starts at 100.
    EXPECT_EQ(cdrom::cdda_lba, 100);
    // One single-speed sector period: 33,868,800 cycles a second / 75 sectors.
    EXPECT_EQ(cdrom::cdda_delay, 451'584);
    // Track 2, index 1, 00:00:00 into the track, 100 + 150 frames = 00:03:25 on the disc.
    EXPECT_EQ(command(0x11), (Reply{3, {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x25}}));
    EXPECT_EQ(command(0x10), (Reply{5, {0x83, 0x80}})) << "no GetlocL while audio plays";
}

TEST_F(CdromCommands, PlayWithoutATrackPlaysFromTheSetlocTarget)
{
    mount_ten_tracks();
    command(0x02, {0x00, 0x05, 0x25}); // 400 - 150 = LBA 250, inside track 3
    EXPECT_EQ(command(0x03), (Reply{3, {0x82}}));
    // Track 3 covers LBA 200 to 299. Play keeps the position inside the track and does not go back
    // to its start.
    EXPECT_EQ(cdrom::cdda_track, 3);
    EXPECT_EQ(cdrom::cdda_lba, 250);
}

TEST_F(CdromCommands, PlayAtADataPositionSetsThePlayingBitsButStartsNoAudio)
{
    mount_ten_tracks();
    // LBA 50, inside the data track. The status bits alone therefore do not prove that audio is
    // running; cdda_playing does.
    command(0x02, {0x00, 0x02, 0x50});
    EXPECT_EQ(command(0x03), (Reply{3, {0x82}}));
    EXPECT_EQ(cdrom::cdda_playing, 0);
}

TEST_F(CdromCommands, MotorOnWithTheMotorOnIsRefused)
{
    mount_iso();
    EXPECT_EQ(command(0x07), (Reply{5, {0x03, 0x20}}));
}

TEST_F(CdromCommands, StopTurnsTheMotorOffAndMotorOnBackOnAfterTheMotorDelay)
{
    mount_iso();
    // The first response still shows the motor as it was, and the second shows the result: 0x02
    // then 0x00 here, 0x00 then 0x02 for the motor coming on.
    EXPECT_EQ(command(0x08), (Reply{3, {0x02}}));
    EXPECT_TRUE(flag_set_after(30'000));
    EXPECT_EQ(take_reply(), (Reply{2, {0x00}}));
    EXPECT_EQ(command(0x07), (Reply{3, {0x00}}));
    EXPECT_TRUE(flag_set_after(30'000));
    EXPECT_EQ(take_reply(), (Reply{2, {0x02}}));
}

TEST_F(CdromCommands, MotorAndSeekDelaysFollowTheDivisorButNeverGoBelow500)
{
    mount_iso();
    cdrom_set_speed(4);
    EXPECT_EQ(command(0x08).type, 3);
    // 30,000 / 4 = 7,500 cycles.
    EXPECT_TRUE(flag_set_after(7'500));
    take_reply();
    command(0x02, {0x00, 0x02, 0x16});
    command(kSeekL);
    EXPECT_TRUE(flag_set_after(1'806'336 / 4)) << "far seek";
    take_reply();
    cdrom_set_speed(8);
    // The drive stands at LBA 16 after the seek above, so LBA 20 is only four sectors away and
    // counts as near. 2,048 / 8 would be 256 cycles, which the floor raises to 500.
    command(0x02, {0x00, 0x02, 0x20});
    command(kSeekL);
    EXPECT_TRUE(flag_set_after(500)) << "near seek: 2,048 / 8 is below the floor";
}

TEST_F(CdromCommands, GetTdAnswersTheLeadOutOrATrackStartInMinutesAndSeconds)
{
    mount_ten_tracks();
    // Lead-out at LBA 1,000: 1,150 frames = 00:15.
    EXPECT_EQ(command(0x14, {0xAA}), (Reply{3, {0x02, 0x00, 0x15}}));
    // Track 0 and a missing parameter both answer the lead-out, just as 0xAA does. Leftover frames
    // are dropped: 1,150 / 75 is 15 seconds and 25 frames.
    EXPECT_EQ(command(0x14, {0x00}), (Reply{3, {0x02, 0x00, 0x15}}));
    EXPECT_EQ(command(0x14), (Reply{3, {0x02, 0x00, 0x15}}));
    // Track 3 at LBA 200: 350 frames = 00:04.
    EXPECT_EQ(command(0x14, {0x03}), (Reply{3, {0x02, 0x00, 0x04}}));
    // First and last track in BCD, so 0x10 is track 10.
    EXPECT_EQ(command(0x13), (Reply{3, {0x02, 0x01, 0x10}}));
}

TEST_F(CdromCommands, WithoutADiscGetTnAnswersOneTrackAndGetTdIsRefused)
{
    // Still a normal type 3 answer, whereas GetTd is refused in the same state.
    EXPECT_EQ(command(0x13), (Reply{3, {0x10, 0x01, 0x01}}));
    EXPECT_EQ(command(0x14, {0xAA}), (Reply{5, {0x11, 0x80}}));
}

TEST_F(CdromCommands, SeekLMovesTheDriveToTheSetlocTarget)
{
    mount_iso();
    EXPECT_EQ(seek_to_lba_16(), (Reply{2, {0x02}}));
    // The seek uses up the target and clears its far mark along with it.
    EXPECT_EQ(cdrom::setloc_pending, 0);
    EXPECT_EQ(cdrom::setloc_seek_far, 0);
    EXPECT_EQ(cdrom::last_sector_have_raw, cdrom::kHeaderAfterSeek);
    EXPECT_EQ(command(0x10), (Reply{5, {0x03, 0x80}})) << "GetlocL right after a seek: no header yet";
    // Track 1, index 1, then 00:00:16 within the track and 00:02:16 on the disc, 150 frames apart.
    EXPECT_EQ(command(0x11), (Reply{3, {0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}}));
}

TEST_F(CdromCommands, WhileSeekingTheStatusShowsItAndGetlocLIsRefused)
{
    mount_iso();
    command(0x02, {0x00, 0x02, 0x16});
    command(kSeekL);
    // The motor bit 0x02 with the seeking bit 0x40; a refusal adds 0x01 and makes it 0x43.
    EXPECT_EQ(cdrom::stat_reg, 0x42);
    EXPECT_EQ(command(0x10), (Reply{5, {0x43, 0x80}}));
}

TEST_F(CdromCommands, AnyCommandCancelsAPendingSecondResponse)
{
    mount_iso();
    command(0x02, {0x00, 0x02, 0x16});
    command(kSeekL);
    // Sent while the seek's second response is still due. The seeking bit is still up in the
    // answer, although that response is now dropped.
    EXPECT_EQ(command(0x01), (Reply{3, {0x42}}));
    const CdromTraceEntry *ring = nullptr;
    const u64 n = cdrom_debug_get_trace(&ring);
    bool cancelled = false;
    // An 'X' entry with the seek's command byte in the trace shows that it was cancelled, not
    // merely late.
    for (u64 s = 0; s < n; ++s)
        cancelled = cancelled || (ring[s].kind == 'X' && ring[s].val == kSeekL);
    EXPECT_TRUE(cancelled);
    // More than twice the far seek's 1,806,336 cycles, so a response that was only delayed would
    // have shown up.
    advance(4'000'000);
    EXPECT_EQ(flag(), 0) << "the seek never answers";
}

TEST_F(CdromCommands, SeekLAndReadNWithoutADiscAreRefused)
{
    // The two seeks add bit 0x04 as well as the error bit, 0x10 + 0x04 + 0x01 = 0x15; the two
    // reads below add the error bit alone.
    EXPECT_EQ(command(kSeekL), (Reply{5, {0x15}}));
    EXPECT_EQ(command(0x16), (Reply{5, {0x15}}));
    EXPECT_EQ(command(0x06), (Reply{5, {0x11}}));
    EXPECT_EQ(command(0x1B), (Reply{5, {0x11}}));
}

TEST_F(CdromCommands, ReadNOpensTheStreamAtTheSetlocTargetAndARepeatContinuesIt)
{
    mount_iso();
    command(0x02, {0x00, 0x02, 0x16});
    // The answer carries the status from before the seek starts; the seeking bit appears in
    // stat_reg afterwards.
    EXPECT_EQ(command(0x06), (Reply{3, {0x02}}));
    EXPECT_EQ(cdrom::reading, 1);
    EXPECT_EQ(cdrom::read_cmd, 0x06);
    EXPECT_EQ(cdrom::stat_reg, 0x42) << "seeking first";
    EXPECT_EQ(cdrom::read_position_lba(), 16);
    const s32 delay = cdrom::read_delay;
    command(0x02, {0x00, 0x02, 0x16});
    EXPECT_EQ(command(0x1B), (Reply{3, {0x42}}));
    // The countdown to the next sector is untouched, so the repeat joined the running stream. The
    // pending target is used up all the same.
    EXPECT_EQ(cdrom::read_delay, delay);
    EXPECT_EQ(cdrom::setloc_pending, 0);
}

TEST_F(CdromCommands, ReadNOnADiscOfOnlyAudioTracksIsRefused)
{
    mount(make_cue_disc(dir(), 2, true));
    ASSERT_EQ(cdrom_has_disc(), 1);
    send(0x06);
    // The refusal depends on the disc, not on a missing one: the status is 0x02 with the error
    // bit, and the code is 0x40.
    EXPECT_EQ(take_reply(), (Reply{5, {0x03, 0x40}}));
    EXPECT_EQ(cdrom::reading, 0);
}

TEST_F(CdromCommands, TheAudioDiscRefusalIsPresentedLikeEveryOtherType)
{
    mount(make_cue_disc(dir(), 1, true));
    const u32 generation = cdrom::cdrom_irq_generation;
    send(0x06);
    // The generation moves on as soon as the command is written, but the interrupt line rises
    // 5,000 cycles later: nothing after 4,999, one raise after one more.
    EXPECT_EQ(cdrom::cdrom_irq_generation, generation + 1);
    advance(4'999);
    EXPECT_TRUE(raises().empty());
    advance(1);
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].detail, 5);
}

TEST_F(CdromCommands, TestAnswersTheControllerVersion)
{
    EXPECT_EQ(command(0x19, {0x20}), (Reply{3, {0x94, 0x09, 0x19, 0xC0}}));
    // The subcommand picks the answer: 0x05 gives two zero bytes, while 0x04 and no parameter give
    // only the status.
    EXPECT_EQ(command(0x19, {0x05}), (Reply{3, {0x00, 0x00}}));
    EXPECT_EQ(command(0x19, {0x04}), (Reply{3, {0x10}}));
    EXPECT_EQ(command(0x19), (Reply{3, {0x10}}));
}

TEST_F(CdromCommands, TestAnswersTheReferenceFirmwareVersionUnderThatModel)
{
    setenv("PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2", 1);
    // The model is set in the environment before this call, so that the initialisation can pick it
    // up.
    cdrom_init(nullptr);
    EXPECT_EQ(command(0x19, {0x20}), (Reply{3, {0x97, 0x01, 0x10, 0xC2}}));
    // The environment belongs to the whole process, so the default is put back, which also shows
    // that the answer follows it.
    setenv("PSX_CD_FIRMWARE_MODEL", "default", 1);
    cdrom_init(nullptr);
    EXPECT_EQ(command(0x19, {0x20}), (Reply{3, {0x94, 0x09, 0x19, 0xC0}}));
}

TEST_F(CdromCommands, CommandsOutsideTheSetAreRefusedWithTheErrorBit)
{
    // Samples from the gaps between the known commands and from both ends of the byte range. With
    // no disc, the status 0x10 plus the error bit gives 0x11.
    for (u8 cmd : {0x00, 0x04, 0x05, 0x12, 0x17, 0x18, 0x1C, 0x1D, 0x1F, 0x20, 0x80, 0xFF})
        EXPECT_EQ(command(cmd), (Reply{5, {0x11}})) << "command " << std::hex << int(cmd);
}

// One row of the table below. second_start holds only the leading bytes, so a longer answer still
// matches.
struct SecondResponse {
    u8 cmd;
    u32 delay;
    Reply first;
    u8 second_type;
    std::vector<u8> second_start;
};

TEST_F(CdromCommands, SecondResponsesArriveAfterTheirDelays)
{
    mount_iso();
    // All rows run on the same mounted drive, so each command has to leave it ready for the next.
    // Pause takes just 5,000 cycles here because nothing is being read.
    const SecondResponse cases[] = {
        {0x0A, 131'072, {3, {0x02}}, 2, {0x02}},
        {0x1A, 33'868, {3, {0x02}}, 2, {0x02, 0x00, 0x20, 0x00}},
        {0x1E, 30'000'000, {3, {0x02}}, 2, {0x02}},
        {0x09, 5'000, {3, {0x02}}, 2, {0x02}},
    };
    for (const SecondResponse &c : cases) {
        EXPECT_EQ(command(c.cmd), c.first) << "command " << std::hex << int(c.cmd);
        EXPECT_TRUE(flag_set_after(c.delay)) << "command " << std::hex << int(c.cmd);
        const Reply second = take_reply();
        EXPECT_EQ(second.type, c.second_type);
        // Stops the test before std::equal could read past the end of a short answer.
        ASSERT_GE(second.bytes.size(), c.second_start.size());
        EXPECT_TRUE(std::equal(c.second_start.begin(), c.second_start.end(), second.bytes.begin()))
            << "command " << std::hex << int(c.cmd);
    }
}

TEST_F(CdromCommands, GetIdWithoutADiscAnswersTheIdentificationError)
{
    // GetID itself is accepted; the missing disc shows only in the second response, which has type
    // 5 instead of 2.
    EXPECT_EQ(command(0x1A), (Reply{3, {0x10}}));
    EXPECT_TRUE(flag_set_after(33'868));
    EXPECT_EQ(take_reply(), (Reply{5, {0x18, 0x80}}));
}

TEST_F(CdromCommands, PauseWhileReadingTakesLongerFurtherOutAndTwiceAsLongAtSingleSpeed)
{
    mount_iso();
    // Position 16: 16 x 42,596 / 4,500 + 1,124,584 = 1,124,735 cycles at double speed.
    for (const auto &[mode, delay] : {std::pair<u8, u32>{0x80, 1'124'735}, {0x00, 2'249'470}}) {
        // Bit 0x80 selects double speed. 16 x 42,596 / 4,500 is 151.45, cut to 151, and single
        // speed doubles the sum: 2 x 1,124,735 = 2,249,470.
        command(0x0E, {mode});
        command(0x02, {0x00, 0x02, 0x16});
        command(0x06);
        EXPECT_EQ(command(0x09), (Reply{3, {0x02}}));
        // Reading stops with the first response, long before the second one reports the pause
        // complete.
        EXPECT_EQ(cdrom::reading, 0);
        EXPECT_TRUE(flag_set_after(delay)) << "mode " << std::hex << int(mode);
        EXPECT_EQ(take_reply(), (Reply{2, {0x02}}));
    }
}

TEST_F(CdromCommands, InitAnswersTheDiscStateAndKeepsModeFilterAndMute)
{
    mount_iso();
    command(0x0E, {0xA0});
    command(0x0D, {0x01, 0x02});
    command(0x0B);
    EXPECT_EQ(command(0x0A), (Reply{3, {0x02}}));
    // GetParam answers status, mode, a zero, then the filter's two bytes. These values differ from
    // zero, so an Init that cleared them would be noticed.
    EXPECT_EQ(command(0x0F), (Reply{3, {0x02, 0xA0, 0x00, 0x01, 0x02}}));
    EXPECT_EQ(cdrom::cd_muted, 1);
    command(0x0C);
    EXPECT_EQ(cdrom::cd_muted, 0);
}

TEST_F(CdromCommands, InitWithoutADiscReportsTheShellOpen)
{
    // A drive without a disc has status 0x10: the shell bit is set and the motor bit is clear.
    EXPECT_EQ(command(0x0A), (Reply{3, {0x10}}));
    EXPECT_EQ(cdrom::stat_reg, 0x10);
}

TEST_F(CdromCommands, StopPauseAndInitSetTheDrivesPausedFlag)
{
    mount_iso();
    EXPECT_EQ(cdrom::s_source_seek_paused, 1) << "a mounted disc starts paused";
    // Stop clears the flag, so the next command has to set it again itself; otherwise a flag left
    // over from the mount would pass.
    command(0x08);
    EXPECT_EQ(cdrom::s_source_seek_paused, 0);
    command(0x09);
    EXPECT_EQ(cdrom::s_source_seek_paused, 1);
    command(0x08);
    command(0x0A);
    EXPECT_EQ(cdrom::s_source_seek_paused, 1);
    // Init sets the flag only with a disc present: once the disc is closed, the same command
    // clears it.
    cdrom::close_disc();
    command(0x0A);
    EXPECT_EQ(cdrom::s_source_seek_paused, 0);
}

TEST_F(CdromCommands, GetStatReportsTheShellOpenOnceAfterTheLidClosed)
{
    mount_iso();
    cdrom::s_lid.latch = 1;
    // The shell bit 0x10 over the motor bit 0x02. The first GetStat reports it and then lets it
    // go, so the second answers 0x02.
    cdrom::stat_reg = 0x12;
    EXPECT_EQ(command(0x01), (Reply{3, {0x12}}));
    EXPECT_EQ(command(0x01), (Reply{3, {0x02}}));
}

TEST_F(CdromCommands, DuringASpinUpUnderTheDriveModelReadsAreRefusedAndGetStatAnswers)
{
    const fs::path tape = dir() / "tape.bin";
    // Written before its path goes into the environment, so the file exists by the time the disc
    // is mounted.
    write_tape(tape, tape_bytes(tape_words(64, 1)));
    setenv("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline", 1);
    setenv("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1);
    setenv("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2", 1);
    setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape.c_str(), 1);
    setenv("PSX_CD_DRIVE_MODEL", "octoshock-2.7", 1);
    mount_iso();
    // A due time other than zero marks a spin-up in progress; this one ends a full second of
    // cycles from now.
    cdrom::s_lid.due = psx_cycle_count + 33'868'800; // a spin-up under way
    // The source clock paces each command: run until its answer comes.
    const auto paced = [](u8 cmd, std::initializer_list<u8> params = {}) {
        send(cmd, params);
        // Gives up after 100 x 1,000 cycles. That is far less than the spin-up, so both commands
        // below are answered while it is still running.
        for (int i = 0; i < 100 && flag() == 0; ++i)
            advance(1'000);
        return take_reply();
    };
    // The error bit on status 0x02, then code 0x80, and no read is started. GetStat is still
    // accepted in the same state.
    EXPECT_EQ(paced(0x06), (Reply{5, {0x03, 0x80}}));
    EXPECT_EQ(cdrom::reading, 0);
    EXPECT_EQ(paced(0x01).type, 3);
    // Zero means that no spin-up is pending, which ends it at once without advancing the clock.
    cdrom::s_lid.due = 0;
    EXPECT_EQ(paced(0x19, {0x20}).type, 3);
}

} // namespace
