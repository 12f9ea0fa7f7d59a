// The latency ring on a counter of our own (one tick = 1 us): its summary statistics and its raw
// dump; and on the ring's own clock, the intervals it reports.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debug/latency_ring.h"

namespace {

u64 g_now = 0;
u64 fake_counter() { return g_now; }

class LatencyRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        latency_ring_set_counter(fake_counter, 1000000);
        latency_ring_clear();
        latency_ring_set_backend("software");
        latency_ring_set_present_mode(1);
        g_now = 1000;
    }
    void TearDown() override
    {
        latency_ring_clear();
        latency_ring_set_counter(nullptr, 0);
    }

    // One frame: input at g_now, then paced, swap begin and end the given ticks later (0: not
    // stamped); the next frame begins `period` ticks after this one.
    static void frame(u64 paced, u64 swap_begin, u64 swap_end, u64 period = 100)
    {
        const u64 start = g_now;
        latency_ring_frame_begin();
        const std::pair<int, u64> marks[] = {{LATENCY_MARK_PACED, paced},
                                             {LATENCY_MARK_SWAP_BEGIN, swap_begin},
                                             {LATENCY_MARK_SWAP_END, swap_end}};
        for (const auto &[mark, after] : marks) {
            if (!after) continue;
            g_now = start + after;
            latency_ring_mark(mark);
        }
        g_now = start + period;
    }

    static std::string summary(int window = 0)
    {
        char buf[2048];
        const int n = latency_ring_summary_json(buf, sizeof buf, window);
        EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
        return buf;
    }
};

std::string stat(const char *name, const char *mean, const char *lo, const char *hi, const char *p50,
                 const char *p95, int n)
{
    return std::string("\"") + name + "\":{\"mean_us\":" + mean + ",\"min_us\":" + lo + ",\"max_us\":" + hi +
           ",\"p50_us\":" + p50 + ",\"p95_us\":" + p95 + ",\"n\":" + std::to_string(n) + "}";
}

TEST_F(LatencyRing, AnEmptyRingSummarisesToZeroes)
{
    const char *zero = "0.0";
    EXPECT_EQ(summary(),
              "{\"backend\":\"software\",\"present_mode\":1,\"frames\":0," +
                  stat("frame_period", zero, zero, zero, zero, zero, 0) + "," +
                  stat("input_to_swap", zero, zero, zero, zero, zero, 0) + "," +
                  stat("swap_block", zero, zero, zero, zero, zero, 0) + "," +
                  stat("input_to_paced", zero, zero, zero, zero, zero, 0) + "}");
    char buf[16];
    EXPECT_EQ(latency_ring_dump_json(buf, sizeof buf, 0), 2);
    EXPECT_STREQ(buf, "[]");
}

// Twenty frames whose swap block is 1..20 us (in shuffled order): p50 is sample floor(0.5 x 20)
// = index 10 of the sorted samples (11 us), p95 index 19 (20 us); the mean 10.5.
TEST_F(LatencyRing, PercentilesAreTheSortedSamplesAtFloorOfTheRank)
{
    const u64 blocks[] = {7, 3, 20, 1, 15, 9, 11, 2, 18, 5, 13, 4, 19, 6, 17, 8, 14, 10, 16, 12};
    for (u64 block : blocks) frame(5, 30, 30 + block);
    const std::string s = summary();
    EXPECT_NE(s.find("\"frames\":20,"), std::string::npos) << s;
    EXPECT_NE(s.find(stat("swap_block", "10.5", "1.0", "20.0", "11.0", "20.0", 20)), std::string::npos) << s;
    EXPECT_NE(s.find(stat("input_to_swap", "30.0", "30.0", "30.0", "30.0", "30.0", 20)), std::string::npos) << s;
    EXPECT_NE(s.find(stat("input_to_paced", "5.0", "5.0", "5.0", "5.0", "5.0", 20)), std::string::npos) << s;
    // Nineteen frame periods: the first frame has no predecessor.
    EXPECT_NE(s.find(stat("frame_period", "100.0", "100.0", "100.0", "100.0", "100.0", 19)), std::string::npos)
        << s;
    // A window of 4 frames: blocks 14, 10, 16, 12.
    EXPECT_NE(summary(4).find(stat("swap_block", "13.0", "10.0", "16.0", "14.0", "16.0", 4)), std::string::npos);
}

TEST_F(LatencyRing, AnUnstampedSwapEndIsMinusOneAndLeftOutOfTheSwapBlock)
{
    frame(5, 30, 40);
    frame(5, 30, 0);
    const std::string s = summary();
    EXPECT_NE(s.find(stat("swap_block", "10.0", "10.0", "10.0", "10.0", "10.0", 1)), std::string::npos) << s;
    char buf[1024];
    latency_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "[{\"f\":0,\"input\":0.0,\"paced\":5.0,\"swap_begin\":30.0,\"swap_end\":40.0},"
                      "{\"f\":1,\"input\":100.0,\"paced\":105.0,\"swap_begin\":130.0,\"swap_end\":-1.0}]");
}

TEST_F(LatencyRing, MarksAndRestampsTouchOnlyTheNewestFrame)
{
    latency_ring_mark(LATENCY_MARK_PACED);
    latency_ring_restamp_input();
    EXPECT_EQ(latency_ring_frames(), 0u) << "an empty ring ignores marks";
    frame(0, 0, 0);
    g_now = 5000;
    latency_ring_restamp_input();
    latency_ring_mark(4);
    latency_ring_mark(0);
    LatencyRingEntry e{};
    ASSERT_TRUE(latency_ring_entry(0, &e));
    EXPECT_EQ(e.input, 5000u);
    EXPECT_EQ(e.paced + e.swap_begin + e.swap_end, 0u);
    EXPECT_FALSE(latency_ring_entry(1, &e));
}

// After 10,000 frames the ring holds 5,904..9,999: a dump of 5,000 skips the 904 overwritten, starts
// at the first held frame without a comma, and stops once fewer than 128 bytes remain.
TEST_F(LatencyRing, ADumpSkipsOverwrittenFramesAndStopsNearTheBufferEnd)
{
    for (int i = 0; i < 10000; ++i) frame(5, 30, 40);
    std::vector<char> buf(16384);
    const int n = latency_ring_dump_json(buf.data(), static_cast<int>(buf.size()), 5000);
    const std::string dump(buf.data());
    ASSERT_EQ(n, static_cast<int>(dump.size()));
    EXPECT_EQ(dump.rfind("[{\"f\":5904,\"input\":0.0,\"paced\":5.0,", 0), 0u) << dump.substr(0, 80);
    EXPECT_EQ(dump.find("{\"f\":5903,"), std::string::npos);
    ASSERT_EQ(dump.back(), ']');
    // The last entry left fewer than 128 bytes; the one before it did not.
    const size_t last = dump.rfind(",{\"f\":");
    EXPECT_LT(buf.size() - (dump.size() - 1), 128u);
    EXPECT_GE(buf.size() - last, 128u);
    EXPECT_NE(dump.find("\"input\":100.0,"), std::string::npos);
}

// The presenting thread stamps while the emulation thread reads: every summary stays well formed
// and every interval read is one of the frames' own.
TEST_F(LatencyRing, ReadersOnAnotherThreadSeeOnlyWholeFrames)
{
    std::thread presenter([] {
        for (int i = 0; i < 20000; ++i) frame(5, 30, 40);
    });
    for (int i = 0; i < 200; ++i) {
        const std::string s = summary(64);
        ASSERT_EQ(s.back(), '}');
        ASSERT_EQ(s.find("\"max_us\":-"), std::string::npos) << s;
    }
    presenter.join();
}

double monotonic_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Whatever clock the ring stamps with, the dump's microseconds are the monotonic clock's: a mark
// 20 ms after the frame began reads between the clock's readings just inside and just outside the
// two stamps.
TEST_F(LatencyRing, TheRingsOwnClockReportsTheMonotonicClocksMicroseconds)
{
    latency_ring_set_counter(nullptr, 0);
    const double before_begin = monotonic_us();
    latency_ring_frame_begin();
    const double after_begin = monotonic_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double before_mark = monotonic_us();
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    const double after_mark = monotonic_us();
    char buf[256];
    latency_ring_dump_json(buf, sizeof buf, 1);
    const char *field = std::strstr(buf, "\"swap_begin\":");
    ASSERT_NE(field, nullptr) << buf;
    const double swap_begin = std::strtod(field + std::strlen("\"swap_begin\":"), nullptr);
    // The counter's measured rate may be off by parts per million, and the dump rounds to 0.1 us.
    EXPECT_GE(swap_begin, (before_mark - after_begin) * 0.9999 - 0.1) << buf;
    EXPECT_LE(swap_begin, (after_mark - before_begin) * 1.0001 + 0.1) << buf;
}

} // namespace
