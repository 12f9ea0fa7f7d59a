// CD-DA through the ports: what Play pushes to the SPU's CD input sector by sector, the position
// reports, the end of a track with and without auto pause, the catch-up limit, a sector that
// cannot be read, and the drive's 2 x 2 volume matrix on the way out. Expected bytes are worked
// out by hand from the disc layouts below.
#include <sys/types.h>
#include <unistd.h>

#include "cdrom_read_harness.h"
#include "test_support.h"

namespace {

using namespace cdrom_test;
using disc_test::Sector;

constexpr u8 kModeAutoPause = 0x02;
constexpr u8 kModeReport = 0x04;
constexpr u8 kModeDoubleSpeed = 0x80;
constexpr int kFrames = 588;

// Sector `lba` of the tracks below: the left channel has its largest magnitude, 4,000 + lba, at
// frame 100 (negative there); everything else stays within ±1,000.
s16 left_sample(u32 lba, int i) { return i == 100 ? (s16)-(4000 + (s32)lba) : (s16)((s32)(lba * 7 + (u32)i * 13) % 2000 - 1000); }
s16 right_sample(u32 lba, int i) { return (s16)((s32)i * 3 - (s32)lba); }

Sector pcm_sector(const std::vector<std::pair<s16, s16>> &frames)
{
    Sector s(2352);
    for (int i = 0; i < kFrames; ++i) {
        const auto [l, r] = frames[(std::size_t)i % frames.size()];
        s[4 * (std::size_t)i + 0] = (u8)l;
        s[4 * (std::size_t)i + 1] = (u8)((u16)l >> 8);
        s[4 * (std::size_t)i + 2] = (u8)r;
        s[4 * (std::size_t)i + 3] = (u8)((u16)r >> 8);
    }
    return s;
}

Sector patterned_audio_sector(u32 lba)
{
    std::vector<std::pair<s16, s16>> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.emplace_back(left_sample(lba, i), right_sample(lba, i));
    return pcm_sector(frames);
}

// The frames of one sector as the drive pushes them: interleaved left, right.
std::vector<s16> frames_of(const Sector &s)
{
    std::vector<s16> out;
    for (std::size_t i = 0; i < s.size(); i += 2)
        out.push_back((s16)(u16)(s[i] | s[i + 1] << 8));
    return out;
}

class CdromCdda : public CdromRead {
protected:
    // A data track of `data_sectors` Mode 2 sectors (none for 0), then audio tracks of the
    // given lengths whose sectors come from `audio(lba)`; every track starts at INDEX 01 with no
    // gap. Answers the cue sheet.
    template <typename AudioFn>
    fs::path make_disc(u32 data_sectors, const std::vector<u32> &audio_tracks, AudioFn audio)
    {
        std::vector<u8> bin;
        std::string cue = "FILE \"cdda.bin\" BINARY\n";
        u32 lba = 0;
        int track = 1;
        if (data_sectors) {
            cue += "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
            for (; lba < data_sectors; ++lba)
                disc_test::append(bin, disc_test::mode2_form1_sector(lba, sector_data(lba).data()));
            ++track;
        }
        for (u32 length : audio_tracks) {
            char line[64];
            std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %s\n", track++, cue_time(lba).c_str());
            cue += line;
            for (u32 end = lba + length; lba < end; ++lba)
                disc_test::append(bin, audio(lba));
        }
        disc_test::write_bytes(dir() / "cdda.bin", bin);
        write_file(dir() / "cdda.cue", cue);
        return dir() / "cdda.cue";
    }

    // Track 1 data up to 00:05:00 (225 sectors, so track 2 starts on a whole second), track 2
    // audio of 200 sectors (LBA 225..424), track 3 audio of 20 (425..444).
    void mount_report_disc() { mount(make_disc(225, {200, 20}, patterned_audio_sector)); }

    // Plays track `track` (BCD) and answers the first response.
    static Reply play_track(u8 track) { return command(0x03, {track}); }

    // Plays from LBA `lba`: Setloc, then Play without a track.
    static Reply play_from(u32 lba)
    {
        const u32 p = lba + 150;
        command(0x02, {disc_test::to_bcd(p / 4500), disc_test::to_bcd(p / 75 % 60), disc_test::to_bcd(p % 75)});
        return command(0x03);
    }

    // Runs `periods` sector periods one at a time, taking every interrupt as it comes.
    std::vector<Reply> run_periods(int periods)
    {
        std::vector<Reply> replies;
        for (int i = 0; i < periods; ++i) {
            run(kSinglePeriod);
            if (flag())
                replies.push_back(take_reply());
        }
        run(5'000); // a DataEnd of the last period is presented this much later
        if (flag())
            replies.push_back(take_reply());
        return replies;
    }

    static std::vector<Reply> of_type(const std::vector<Reply> &replies, u8 type)
    {
        std::vector<Reply> out;
        for (const Reply &r : replies)
            if (r.type == type)
                out.push_back(r);
        return out;
    }
};

// ---- Play ----

TEST_F(CdromCdda, PlayPushesEachSectorOnceAPeriodAtSingleSpeedWhateverTheMode)
{
    mount_report_disc();
    command(0x0E, {kModeDoubleSpeed});
    const int resets = audio().resets;
    const u64 played = cdrom::cdda_sectors_played;
    EXPECT_EQ(play_track(0x02), (Reply{3, {0x82}}));
    EXPECT_EQ(audio().resets, resets + 1) << "Play empties the SPU's CD input";
    run(kSinglePeriod - 1);
    EXPECT_TRUE(audio().pushes.empty());
    run(1);
    ASSERT_EQ(audio().pushes, std::vector<int>{kFrames});
    run(kSinglePeriod * 2);
    ASSERT_EQ(audio().pushes.size(), 3u) << "one sector a single-speed period, even at double speed";
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(audio().push(i), frames_of(patterned_audio_sector(225 + i))) << "sector " << 225 + i;
    EXPECT_EQ(cdrom::cdda_sectors_played - played, 3u);
    EXPECT_EQ(cdrom::cdda_lba, 228);
}

TEST_F(CdromCdda, ACatchUpOfTwentyPeriodsPlaysSixteenSectorsAndDropsTheRest)
{
    mount_report_disc();
    play_track(0x02);
    // One call for twenty periods: the first sector was due after one period, so nineteen are
    // overdue when sixteen have played; the rest is dropped and the next comes a period later.
    psx_cycle_count += 20ull * kSinglePeriod;
    cdrom_advance(20 * kSinglePeriod);
    EXPECT_EQ(audio().pushes.size(), 16u);
    EXPECT_EQ(cdrom::cdda_delay, (s32)kSinglePeriod);
    EXPECT_EQ(cdrom::cdda_lba, 225 + 16);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(audio().push(i), frames_of(patterned_audio_sector(225 + (u32)i)));
}

TEST_F(CdromCdda, ASectorThatCannotBeReadPlaysAsSilence)
{
    mount_report_disc();
    // The image loses its last ten sectors after it was opened: reading them fails.
    const fs::path bin = dir() / "cdda.bin";
    ASSERT_EQ(::truncate(bin.c_str(), (off_t)(435 * 2352)), 0);
    play_from(433);
    run_periods(4);
    ASSERT_EQ(audio().pushes.size(), 4u);
    EXPECT_EQ(audio().push(0), frames_of(patterned_audio_sector(433)));
    EXPECT_EQ(audio().push(1), frames_of(patterned_audio_sector(434)));
    EXPECT_EQ(audio().push(2), std::vector<s16>(2 * kFrames, 0));
    EXPECT_EQ(audio().push(3), std::vector<s16>(2 * kFrames, 0));
    EXPECT_EQ(cdrom::cdda_playing, 1) << "play goes on";
}

// ---- Reports ----

TEST_F(CdromCdda, ReportsComeEveryTenFramesRelativeOnOddTensAndAbsoluteOnEvenOnes)
{
    mount_report_disc();
    command(0x0E, {kModeReport});
    play_track(0x02);
    // LBA 225 + n sits at absolute 00:05:00 + n frames; reports fall on frames 0, 10, .., 70 of
    // each second, eight a second. LBA 225..409 reach 00:07:34: 8 + 8 + 4 reports.
    const std::vector<Reply> reports = run_periods(185);
    ASSERT_EQ(reports.size(), 20u);
    for (const Reply &r : reports)
        EXPECT_EQ(r.type, 1);
    // LBA 385 (report 17, 00:07:10), 2 s 10 frames into the track: absolute frame 10, so relative with 0x80 on the
    // second. Its left peak is 4,000 + 385 = 4,385 = 0x1121.
    EXPECT_EQ(reports[17].bytes, (std::vector<u8>{0x82, 0x02, 0x01, 0x00, 0x82, 0x10, 0x21, 0x11}));
    // LBA 395 (report 18), ten frames later at absolute frame 20: the absolute position
    // 00:07:20 (peak 4,395 = 0x112B). The next, LBA 405 at frame 30, is relative again: the
    // reports alternate every ten frames, so "20 frames later" is a relative one.
    EXPECT_EQ(reports[18].bytes, (std::vector<u8>{0x82, 0x02, 0x01, 0x00, 0x07, 0x20, 0x2B, 0x11}));
    EXPECT_EQ(reports[19].bytes, (std::vector<u8>{0x82, 0x02, 0x01, 0x00, 0x82, 0x30, 0x35, 0x11}));
    // The first, at the track's start: absolute 00:05:00 (4,225 = 0x1081).
    EXPECT_EQ(reports[0].bytes, (std::vector<u8>{0x82, 0x02, 0x01, 0x00, 0x05, 0x00, 0x81, 0x10}));
}

TEST_F(CdromCdda, AReportThatFallsWhileAnInterruptWaitsIsSkipped)
{
    mount_report_disc();
    command(0x0E, {kModeReport});
    play_track(0x02);
    run(kSinglePeriod); // LBA 225: a report
    ASSERT_EQ(flag(), 1);
    run(10 * kSinglePeriod); // LBA 235 comes while it is not acknowledged
    const Reply first = take_reply();
    EXPECT_EQ(first.bytes[5], 0x00) << "the report of LBA 225";
    run(kSinglePeriod);
    EXPECT_EQ(flag(), 0) << "the report of LBA 235 was skipped, not kept";
}

TEST_F(CdromCdda, MutedPlayPushesSilenceButReportsTheSectorsPeak)
{
    mount_report_disc();
    command(0x0B);
    command(0x0E, {kModeReport});
    play_track(0x02);
    const std::vector<Reply> reports = run_periods(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes[6], 0x81);
    EXPECT_EQ(reports[0].bytes[7], 0x10);
    EXPECT_EQ(audio().frames, std::vector<s16>(2 * kFrames, 0));
}

// ---- End of a track ----

TEST_F(CdromCdda, UnderAutoPauseTheEndOfTheTrackGivesDataEndWithoutThePlayingBit)
{
    mount_report_disc();
    command(0x0E, {kModeAutoPause});
    play_from(420); // five sectors before track 3's start
    const std::vector<Reply> replies = run_periods(6);
    EXPECT_EQ(replies, (std::vector<Reply>{{4, {0x02}}}));
    EXPECT_EQ(audio().pushes.size(), 5u);
    EXPECT_EQ(cdrom::cdda_playing, 0);
    EXPECT_EQ(cdrom::stat_reg & 0x80, 0);
}

TEST_F(CdromCdda, WithoutAutoPausePlayMovesIntoTheNextAudioTrackAndStopsAtTheDiscsEnd)
{
    mount_report_disc();
    play_from(420);
    const std::vector<Reply> into_track_3 = run_periods(10);
    EXPECT_TRUE(into_track_3.empty()) << "no interrupt at the track change";
    EXPECT_EQ(cdrom::cdda_track, 3);
    EXPECT_EQ(cdrom::cdda_playing, 1);
    // Track 3 is the last: it ends at the disc's sector count, 445.
    const std::vector<Reply> to_the_end = run_periods(16);
    EXPECT_EQ(to_the_end, (std::vector<Reply>{{4, {0x02}}}));
    EXPECT_EQ(audio().pushes.size(), 25u) << "LBA 420..444";
    EXPECT_EQ(cdrom::cdda_lba, 445);
}

TEST_F(CdromCdda, ATrackEndsWhereTheNextTracksPregapStartsAndThePregapReportsItsDistance)
{
    // Track 2 audio at LBA 225; track 3's pregap (INDEX 00) at 325, its INDEX 01 at 475.
    std::vector<u8> bin;
    for (u32 lba = 0; lba < 525; ++lba)
        disc_test::append(bin, lba < 225 ? disc_test::mode2_form1_sector(lba, sector_data(lba).data())
                                         : patterned_audio_sector(lba));
    disc_test::write_bytes(dir() / "gap.bin", bin);
    write_file(dir() / "gap.cue", "FILE \"gap.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                  "  TRACK 02 AUDIO\n    INDEX 01 " + cue_time(225) + "\n"
                                  "  TRACK 03 AUDIO\n    INDEX 00 " + cue_time(325) + "\n    INDEX 01 " +
                                  cue_time(475) + "\n");
    mount(dir() / "gap.cue");
    command(0x0E, {kModeAutoPause});
    play_from(320);
    EXPECT_EQ(run_periods(6), (std::vector<Reply>{{4, {0x02}}})) << "after LBA 320..324";
    EXPECT_EQ(audio().pushes.size(), 5u);

    // LBA 330 lies in track 3's pregap at absolute 00:06:30 (frame 30: relative), 145 sectors
    // = 1 s 70 frames before the track's start. Its left peak is 4,330 = 0x10EA.
    command(0x0E, {kModeReport});
    play_from(330);
    const std::vector<Reply> reports = run_periods(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].bytes, (std::vector<u8>{0x82, 0x03, 0x00, 0x00, 0x81, 0x70, 0xEA, 0x10}));
}

TEST_F(CdromCdda, PlayStopsBeforeADataTrackAndItsDataEndWaitsForTheAcknowledge)
{
    // Audio track 1 of 10 sectors, then a data track: play ends at the data track whatever the
    // mode. DataEnd waits while an interrupt is unacknowledged and comes 5,000 cycles after.
    std::vector<u8> bin;
    for (u32 lba = 0; lba < 10; ++lba)
        disc_test::append(bin, patterned_audio_sector(lba));
    for (u32 lba = 10; lba < 40; ++lba)
        disc_test::append(bin, disc_test::mode2_form1_sector(lba, sector_data(lba).data()));
    disc_test::write_bytes(dir() / "mixed.bin", bin);
    write_file(dir() / "mixed.cue",
               "FILE \"mixed.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
               "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:10\n");
    mount(dir() / "mixed.cue");
    play_track(0x01);
    run(9 * kSinglePeriod);
    send(0x01); // a GetStat whose answer stays unacknowledged over the end
    run(kSinglePeriod + 5'000);
    EXPECT_EQ(take_reply().type, 3);
    EXPECT_EQ(cdrom::cdda_data_end_pending, 1);
    EXPECT_EQ(flag(), 0);
    raises().clear();
    run(1);
    EXPECT_EQ(cdrom::cdda_data_end_pending, 0);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 5'000u) << "the line rises 5,000 cycles later";
    EXPECT_EQ(take_reply(), (Reply{4, {0x02}}));
    EXPECT_EQ(audio().pushes.size(), 10u);
}

// ---- The volume matrix ----

struct VolumeCase {
    const char *what;
    u8 ll, lr, rl, rr; // left->left, left->right, right->left, right->right
    s16 in_left, in_right;
    s16 out_left, out_right;
};

// left' = (L * LL >> 7) + (R * RL >> 7), right' = (L * LR >> 7) + (R * RR >> 7), each product
// shifted on its own (arithmetically), the sum clamped.
const VolumeCase kVolumeCases[] = {
    {"unity leaves samples untouched", 0x80, 0x00, 0x00, 0x80, 1000, -3000, 1000, -3000},
    {"left to both", 0x80, 0x80, 0x00, 0x00, 1000, -3000, 1000, 1000},
    {"left to the right alone", 0x00, 0x80, 0x00, 0x00, 1000, -3000, 0, 1000},
    {"swap", 0x00, 0x80, 0x80, 0x00, 1000, -3000, -3000, 1000},
    {"all four full, positive", 0xFF, 0xFF, 0xFF, 0xFF, 32767, 32767, 32767, 32767},
    {"all four full, negative", 0xFF, 0xFF, 0xFF, 0xFF, -32768, -32768, -32768, -32768},
    {"half: 1,001 -> 500, -3,001 -> -1,501", 0x40, 0x00, 0x00, 0x40, 1001, -3001, 500, -1501},
    {"each product shifted on its own", 0x40, 0x00, 0x40, 0x00, 1, 1, 0, 0},
};

class CdromVolume : public CdromCdda {
protected:
    // The pending matrix through the ports (bank 2 and 3), applied when `apply`.
    static void write_matrix(u8 ll, u8 lr, u8 rl, u8 rr, bool apply)
    {
        select(2);
        cdrom_write(kPort2, ll, 1);
        cdrom_write(kPort3, lr, 1);
        select(3);
        cdrom_write(kPort1, rr, 1);
        cdrom_write(kPort2, rl, 1);
        cdrom_write(kPort3, apply ? 0x20 : 0x00, 1);
        select(0);
    }

    // One sector of an all-audio disc whose every frame is (left, right); answers its frames.
    std::vector<s16> play_one_sector(s16 left, s16 right)
    {
        audio() = AudioRecord{};
        const Sector s = pcm_sector({{left, right}});
        mount(make_disc(0, {4}, [&](u32) { return s; }));
        play_track(0x01);
        run(kSinglePeriod);
        return audio().pushes.size() == 1 ? audio().push(0) : std::vector<s16>{};
    }

    static std::vector<s16> constant_frames(s16 left, s16 right)
    {
        std::vector<s16> out;
        for (int i = 0; i < kFrames; ++i) {
            out.push_back(left);
            out.push_back(right);
        }
        return out;
    }
};

TEST_F(CdromVolume, TheMatrixMixesEachChannelByItsFormula)
{
    for (const VolumeCase &c : kVolumeCases) {
        SCOPED_TRACE(c.what);
        write_matrix(c.ll, c.lr, c.rl, c.rr, true);
        EXPECT_EQ(play_one_sector(c.in_left, c.in_right), constant_frames(c.out_left, c.out_right));
    }
}

TEST_F(CdromVolume, ANewMatrixAppliesOnlyWhenTheGuestWritesTheApplyBit)
{
    write_matrix(0x00, 0x80, 0x80, 0x00, false);
    EXPECT_EQ(play_one_sector(1000, -3000), constant_frames(1000, -3000)) << "pending, not applied";
    select(3);
    cdrom_write(kPort3, 0x20, 1);
    EXPECT_EQ(play_one_sector(1000, -3000), constant_frames(-3000, 1000));
}

} // namespace
