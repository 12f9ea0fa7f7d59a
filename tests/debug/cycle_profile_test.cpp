// The guest cycle profile: its period switch, the ring's window and the CSV export.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "../core/clock_test_reset.h"

#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "debug/guest_cycle_profile.h"
#include "debug/starvation_ring.h"

namespace {

// The clock, the frame counter and the environment variable belong to the whole process, so each
// test puts them back for the next one.
class CycleProfile : public ::testing::Test {
protected:
    void SetUp() override { reset_guest_clock_for_test(); }
    void TearDown() override
    {
        unsetenv("PSX_GCP_PERIOD");
        reset_guest_clock_for_test();
        s_frame_count = saved_frame_;
    }
    // Initialized when the fixture is constructed, before SetUp and the test body can change the
    // counter.
    u64 saved_frame_ = s_frame_count;
};

struct PeriodCase {
    const char *value; // null: unset
    u32 period;
};

TEST_F(CycleProfile, ThePeriodComesFromTheEnvironmentInCNotation)
{
    // The prefix picks the base: 0x1000 is hexadecimal, 010 is octal and gives 8, 100 is decimal.
    // Unset and empty both fall back to 4096, while an explicit 0 turns sampling off.
    const PeriodCase cases[] = {{"0x1000", 4096}, {"0", 0}, {nullptr, 4096}, {"", 4096}, {"100", 100}, {"010", 8}};
    for (const PeriodCase &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("PSX_GCP_PERIOD", c.value, 1);
        else
            unsetenv("PSX_GCP_PERIOD");
        EXPECT_EQ(guest_cycle_profile_install(), c.period);
        EXPECT_EQ(guest_cycle_profile_period(), c.period);
        EXPECT_EQ(psx_cycle_sample_period, c.period);
        // With the period 0 the hook has to be null, not merely idle.
        EXPECT_EQ(psx_cycle_sample_hook != nullptr, c.period != 0);
    }
}

// With the period 0 the cycle model runs on and nothing is sampled; with a period, whole periods
// are counted as the weight.
TEST_F(CycleProfile, TheCycleModelSamplesOnlyWithAPeriod)
{
    setenv("PSX_GCP_PERIOD", "0", 1);
    guest_cycle_profile_install();
    // Other tests in the same process may have left samples, so totals are compared with a
    // starting value.
    const u64 before = guest_cycle_profile_total();
    psx_advance_cycles(100000);
    psx_devices_service_to_now();
    EXPECT_EQ(guest_cycle_profile_total(), before);

    setenv("PSX_GCP_PERIOD", "1000", 1);
    guest_cycle_profile_install();
    psx_devices_service_to_now();
    // The 500 cycles left over from the first 2,500 must carry into the second: 2 + 3 periods make
    // 5, while dropping them would give 2 + 2.
    psx_advance_cycles(2500);
    psx_devices_service_to_now();
    psx_advance_cycles(2500);
    psx_devices_service_to_now();
    ASSERT_GT(guest_cycle_profile_total(), before);
    u64 weight = 0;
    GuestCycleSample sample{};
    for (u64 seq = before; seq < guest_cycle_profile_total(); ++seq) {
        ASSERT_TRUE(guest_cycle_profile_get(seq, &sample));
        weight += sample.weight;
    }
    // Sample points 1,000 to 5,000: five whole periods.
    EXPECT_EQ(weight, 5u);
}

TEST_F(CycleProfile, TheRingHoldsTheNewest524288Samples)
{
    EXPECT_EQ(guest_cycle_profile_capacity(), 524288u);
    const u64 before = guest_cycle_profile_total();
    // Each sample's cycle is its own index, so a slot read back shows which sample it holds.
    // 600,000 - 524,288 = 75,712 samples are overwritten.
    for (u32 i = 0; i < 600000; ++i) guest_cycle_profile_sample(i, 1);
    EXPECT_EQ(guest_cycle_profile_total(), before + 600000);
    // From an empty ring: the oldest held is 75,712 and 75,711 is gone.
    EXPECT_EQ(guest_cycle_profile_oldest(), before + 75712);
    GuestCycleSample sample{};
    EXPECT_EQ(guest_cycle_profile_get(before + 75711, &sample), 0);
    ASSERT_EQ(guest_cycle_profile_get(before + 75712, &sample), 1);
    EXPECT_EQ(sample.cycle, 75712u);
    // Sequence numbers end at the total minus one, so the total itself is not yet held. A null
    // output is refused even for a sample that is held.
    EXPECT_EQ(guest_cycle_profile_get(before + 600000, &sample), 0);
    EXPECT_EQ(guest_cycle_profile_get(before + 599999, nullptr), 0);
}

// Takes the header line apart from the rows. An empty last cell would be dropped by getline, so
// such a row would fail the caller's count of 11.
std::vector<std::vector<std::string>> read_csv(const std::string &path, std::string *header)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, *header);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream cells_in(line);
        for (std::string cell; std::getline(cells_in, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// Frames far above any run's and new on every repeat, so that only this round's samples fall in the
// range.
u64 next_frame_base()
{
    static u64 s_round = 0;
    // Rounds lie 100 frames apart, more than the highest offset of 14 used below, so their ranges
    // cannot overlap.
    return 3000000000ull + 100 * s_round++;
}

// The writer leaves the file open, so it is closed here. If the file cannot be opened the writer
// gets null and answers 0.
int write_csv(const std::string &path, u64 frame_lo, u64 frame_hi, u64 *rows, u64 *weight)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    const int written = guest_cycle_profile_write_csv(file, frame_lo, frame_hi, rows, weight);
    if (file) std::fclose(file);
    return written;
}

TEST_F(CycleProfile, TheCsvHoldsOnlyTheFramesAskedFor)
{
    const u64 kFrameBase = next_frame_base();
    const u64 first_seq = guest_cycle_profile_total();
    // Frames base+8 .. base+14, each with samples of weights frame-offset and 1.
    for (u64 f = 8; f <= 14; ++f) {
        s_frame_count = kFrameBase + f;
        guest_cycle_profile_sample(1000 * f, static_cast<u32>(f));
        guest_cycle_profile_sample(1000 * f + 1, 1);
    }
    // The process id keeps test processes running side by side from sharing a file.
    const std::string path = "/tmp/gcp_" + std::to_string(getpid()) + ".csv";
    u64 rows = 0, weight = 0;
    ASSERT_EQ(write_csv(path, kFrameBase + 10, kFrameBase + 12, &rows, &weight), 1);
    std::string header;
    const auto csv = read_csv(path, &header);
    EXPECT_EQ(header, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
    ASSERT_EQ(csv.size(), 6u);
    EXPECT_EQ(rows, 6u);
    u64 column_sum = 0;
    for (const auto &row : csv) {
        ASSERT_EQ(row.size(), 11u);
        const u64 frame = std::stoull(row[2]);
        EXPECT_GE(frame, kFrameBase + 10);
        EXPECT_LE(frame, kFrameBase + 12);
        column_sum += std::stoull(row[3]);
        EXPECT_EQ(row[6].size(), 8u) << "addresses as eight hex digits";
    }
    // Weights 10 + 11 + 12 and three of 1.
    EXPECT_EQ(weight, 36u);
    EXPECT_EQ(column_sum, weight);
    // Two samples per frame: frames base+8 and base+9 take the first four sequence numbers, so
    // base+10 starts at first_seq + 4.
    EXPECT_EQ(csv[0][0], std::to_string(first_seq + 4));
    EXPECT_EQ(csv[0][1], "10000");

    // frame_hi is unsigned: -1 is no upper bound (the frames above are this round's only).
    ASSERT_EQ(write_csv(path, kFrameBase + 13, static_cast<u64>(-1), &rows, nullptr), 1);
    // Frames base+13 and base+14 with two samples each. The weight output may be null.
    EXPECT_EQ(rows, 4u);
    std::remove(path.c_str());

    EXPECT_EQ(guest_cycle_profile_write_csv(nullptr, 0, static_cast<u64>(-1), &rows, &weight), 0);
}

TEST(StarvationRing, EveryEntryPointDoesNothingAndTheRingReadsEmpty)
{
    // Six different nonzero values, yet the total stays 0 and entry 0 cannot be read.
    starvation_ring_record(1, 2, 3, 4, 5, 6);
    starvation_watchdog_heartbeat();
    starvation_watchdog_check();
    starvation_ring_pc_sample();
    starvation_ring_dump();
    starvation_ring_reset();
    EXPECT_EQ(starvation_ring_total(), 0u);
    StarvationRingEntry entry{};
    EXPECT_EQ(starvation_ring_get(0, &entry), 0);
}

} // namespace
