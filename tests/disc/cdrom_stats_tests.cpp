// The read stream's timing diagnostics: the timing ring's window, the statistics JSON over a
// worked-out read, the silent-read counters and the ReadN bisect line.
#include <string>
#include <vector>

#include "cdrom_read_harness.h"

namespace {

using namespace cdrom_test;

// Extends the read harness with access to the statistics text. Values are compared as text, so
// averages and cycle counts have to match to the last digit.
class CdromStats : public CdromRead {
protected:
    static std::string stats_json()
    {
        // A text cut off by a small buffer also returns its own length (7 for 8 bytes in a test
        // below), so the buffer has to grow if the statistics ever exceed 2,047 characters.
        char buffer[2048];
        const int n = cdrom_timing_stats_json(buffer, (int)sizeof buffer);
        EXPECT_EQ(n, (int)std::strlen(buffer));
        return buffer;
    }

    // The value of one member of the statistics (the text between its colon and the next comma).
    static std::string member(const std::string &json, const std::string &key)
    {
        const std::string quoted = "\"" + key + "\":";
        const std::size_t at = json.find(quoted);
        if (at == std::string::npos)
            return "missing";
        const std::size_t start = at + quoted.size();
        // The bins have commas inside, so their value runs to the closing bracket: "[3,0,0,0,0]"
        // would otherwise end at "[3". A last member has no comma after it and takes the rest of
        // the text.
        const std::size_t end = json[start] == '[' ? json.find(']', start) + 1 : json.find(',', start);
        return json.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
};

TEST_F(CdromStats, ATimingRecordIsRefusedOnceMoreThan4096FollowedIt)
{
    const u64 seq = cdrom::timing_append(7);
    CdromTimingEntry e{};
    ASSERT_EQ(cdrom_timing_record(seq, &e), 1);
    EXPECT_EQ(e.lba, 7);
    // With these 4,095 the first record is the oldest of 4,096; the next append takes over its
    // slot.
    for (int i = 0; i < 4'095; ++i)
        cdrom::timing_append(0);
    EXPECT_EQ(cdrom_timing_record(seq, &e), 1) << "4,096 records: still in the ring";
    cdrom::timing_append(0);
    EXPECT_EQ(cdrom_timing_record(seq, &e), 0);
    EXPECT_EQ(cdrom_timing_record(seq + 1, &e), 1);
    EXPECT_EQ(cdrom_timing_record(cdrom_timing_total(), &e), 0) << "not written yet";
    // The largest sequence number: a window check that added 4,096 to it would wrap round to
    // 4,095.
    EXPECT_EQ(cdrom_timing_record(~0ull, &e), 0);
    cdrom::timing_add_flags(seq, CDROM_TIMING_LOST);
    EXPECT_EQ(cdrom::s_cd_timing[seq & 0xFFF].flags, 0) << "flags go only to records still in the ring";
}

TEST_F(CdromStats, TheStatisticsJsonAnswersItsArgumentsAndListsItsMembersInOrder)
{
    char buffer[8] = "unset";
    // A null buffer with a size gives 0, while a size of 0 gives 1 with or without a buffer and
    // writes nothing. In 8 bytes, seven characters and the terminator fit.
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 100), 0);
    EXPECT_EQ(cdrom_timing_stats_json(buffer, 0), 1);
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 0), 1);
    EXPECT_STREQ(buffer, "unset");
    EXPECT_EQ(cdrom_timing_stats_json(buffer, (int)sizeof buffer), 7);
    EXPECT_STREQ(buffer, "\"stream");

    const char *const keys[] = {
        "stream_starts", "records", "dropped", "data_sectors", "schedule_exact", "schedule_early",
        "schedule_late", "late_cycles_avg", "late_cycles_max", "late_bins", "irq_armed", "arm_delay_avg",
        "arm_delay_max", "intc_exposed", "exposure_delay_avg", "exposure_delay_max", "exposure_over_1x_sector",
        "pended", "lost", "dma_refills", "data_span_cycles", "window_cycles", "read_start_count",
        "read_start_cycles", "pause_count", "pause_cycles", "seek_count", "seek_cycles", "motor_count",
        "motor_cycles", "stop_count", "stop_cycles", "latency_upper_cycles",
    };
    const std::string json = stats_json();
    std::size_t at = 0;
    for (const char *key : keys) {
        // Searching on from the last key found makes a member that is out of order count as
        // missing. An extra member would not fail the test.
        const std::size_t found = json.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " after position " << at << " in " << json;
        at = found + 1;
    }
    EXPECT_EQ(json.front(), '"') << "no braces";
    EXPECT_NE(json.back(), '}');
}

TEST_F(CdromStats, TheStatisticsDescribeAReadWithAHeldBackAndALostDataReady)
{
    mount(make_cue_disc(dir(), 1));
    command(0x02, {0x00, 0x02, 0x16});
    command(0x15);
    next_reply(); // the seek completes: the read below seeks 20,000 cycles
    cdrom_timing_reset();
    const u64 reset_cycle = psx_cycle_count;
    read_at(0x00, 0x02, 0x17);
    run_until_flag();         // sector 17 with its data ready at once
    run(2 * kSinglePeriod);   // 18 held back, 19 held back and 18's lost
    ack();                    // 19's data ready 500 cycles later
    run(500);
    ASSERT_EQ(take_reply(), (Reply{1, {0x22}}));
    command(0x09);            // Pause at position 20: 2 x (20 x 42,596 / 4,500 + 1,124,584)
    advance(100);
    const std::string json = stats_json();
    // Two sector periods and the shortest seek. The completed seek took the drive out of its
    // paused state, so the surcharge of 2,475,904 cycles is not part of it.
    const u32 first = 903'168 + 20'000;
    EXPECT_EQ(member(json, "stream_starts"), "1");
    EXPECT_EQ(member(json, "records"), "3");
    EXPECT_EQ(member(json, "dropped"), "0");
    EXPECT_EQ(member(json, "data_sectors"), "3");
    EXPECT_EQ(member(json, "schedule_exact"), "3");
    EXPECT_EQ(member(json, "schedule_late"), "0");
    EXPECT_EQ(member(json, "late_bins"), "[3,0,0,0,0]");
    EXPECT_EQ(member(json, "irq_armed"), "2");
    // Sectors 17 and 19 armed their interrupts 0 and 500 cycles after arriving, so the average is
    // 500 / 2; the lost sector 18 does not enter it.
    EXPECT_EQ(member(json, "arm_delay_avg"), "250");
    EXPECT_EQ(member(json, "arm_delay_max"), "500");
    EXPECT_EQ(member(json, "intc_exposed"), "2");
    EXPECT_EQ(member(json, "exposure_delay_max"), "500");
    EXPECT_EQ(member(json, "exposure_over_1x_sector"), "0");
    EXPECT_EQ(member(json, "pended"), "2");
    EXPECT_EQ(member(json, "lost"), "1");
    EXPECT_EQ(member(json, "dma_refills"), "0");
    EXPECT_EQ(member(json, "data_span_cycles"), std::to_string(2 * kSinglePeriod));
    EXPECT_EQ(member(json, "window_cycles"), std::to_string(psx_cycle_count - reset_cycle));
    EXPECT_EQ(member(json, "read_start_count"), "1");
    EXPECT_EQ(member(json, "read_start_cycles"), std::to_string(first));
    EXPECT_EQ(member(json, "pause_count"), "1");
    // The Pause counts with its full planned time although its second reply was not awaited. The
    // division drops the fraction: 851,920 / 4,500 = 189, and 2 x (189 + 1,124,584) = 2,249,546.
    EXPECT_EQ(member(json, "pause_cycles"), "2249546");
    EXPECT_EQ(member(json, "seek_count"), "0") << "the seek came before the reset";
    EXPECT_EQ(member(json, "latency_upper_cycles"), std::to_string(first + 2'249'546));
}

TEST_F(CdromStats, ReadsStoppedBeforeTheirFirstSectorCountAsSilentRuns)
{
    mount(make_cue_disc(dir(), 1));
    // The run counters start from 0 here, and the other two are compared as differences, so reads
    // made before this test do not matter.
    cdrom::s_cd_silent_run = cdrom::s_cd_silent_run_max = 0;
    u32 starts = 0, silent = 0, longest = 0;
    cdrom_silent_read_stats(&starts, &silent, &longest);
    read_at(0x00, 0x02, 0x16);
    command(0x09);
    u32 starts1 = 0, silent1 = 0, longest1 = 0;
    cdrom_silent_read_stats(&starts1, &silent1, &longest1);
    EXPECT_EQ(starts1, starts + 1);
    EXPECT_EQ(silent1, silent + 1);
    EXPECT_EQ(longest1, 1u);
    read_at(0x00, 0x02, 0x16);
    read_at(0x00, 0x02, 0x20); // a new target reopens the stream: the second silent read
    // A read is counted when it closes without a sector: the one at 00:02:16 has been, the one at
    // 00:02:20 is still open.
    cdrom_silent_read_stats(&starts1, &silent1, &longest1);
    EXPECT_EQ(silent1, silent + 2);
    EXPECT_EQ(longest1, 2u);
    EXPECT_EQ(cdrom::s_cd_silent_run, 2u);
    next_reply();
    command(0x09);
    cdrom_silent_read_stats(nullptr, &silent1, nullptr);
    EXPECT_EQ(silent1, silent + 2) << "a stream that delivered a sector";
    EXPECT_EQ(cdrom::s_cd_silent_run, 0u);
    EXPECT_EQ(cdrom::s_cd_silent_run_max, 2u);
}

TEST_F(CdromStats, WithTheBisectSwitchAReadStartPrintsItsArmLine)
{
    mount(make_cue_disc(dir(), 1));
    setenv("PSX_RB_CD_BISECT", "1", 1);
    // Fixes the cyc= value of the line. Its rd0= is the wait for the first sector from a paused
    // drive: 903,168 + 20,000 + 2,475,904 = 3,399,072.
    psx_cycle_count = 1'000'000;
    command(0x02, {0x00, 0x02, 0x16});
    ::testing::internal::CaptureStderr();
    send(0x06);
    const std::string line = ::testing::internal::GetCapturedStderr();
    take_reply();
    const std::string expected = "quillfern: rb cd-bisect ReadN-arm cyc=1000000 csv=" +
                                 std::to_string(interrupts_get_cycles_since_vblank()) +
                                 " rd0=3399072 mode=00 div=1 cmd=06 lba=16 seek=00:02:16 irq_f=03 present_d=5000\n";
    EXPECT_EQ(line, expected);
    setenv("PSX_RB_CD_BISECT", "0", 1);
    // The switch is cached here; -1 makes the next use look at the environment again.
    cdrom::s_rb_cd_bisect = -1;
    // The Pause closes the stream, so the ReadN below is a real start. At the position being read
    // it would just acknowledge, and the missing line would prove nothing.
    command(0x09);
    ::testing::internal::CaptureStderr();
    command(0x06);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
