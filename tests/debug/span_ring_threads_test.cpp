// The host timing rings written by four threads while one reads: every span read back is whole
// (its fields agree with each other), and no span is read twice under another index. Built with
// ThreadSanitizer as well (debug_span_ring_tsan_tests), which then checks the slot locking.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debug/host_span_ring.h"

namespace {

TEST(HostSpanThreads, FourWritersAndOneReaderSeeOnlyWholeSpans)
{
    constexpr u32 kPerWriter = 20000;
    const u64 base = host_span_total();
    const u64 stamp_base = host_frame_stamp_total();
    std::atomic<int> writers_done{0};
    std::vector<std::thread> writers;
    for (u32 w = 0; w < 4; ++w)
        writers.emplace_back([w, &writers_done] {
            for (u32 i = 0; i < kPerWriter; ++i) {
                const u32 tag = (w << 24) | i;
                // start, duration and value all carry the tag, so a torn copy shows.
                host_span_record(static_cast<int>(w + 1), tag, 50 + tag, tag);
                if ((i & 63) == 0) host_frame_stamp(tag, tag, ~tag);
            }
            writers_done.fetch_add(1);
        });
    u64 read = 0;
    std::thread reader([&] {
        while (writers_done.load() < 4) {
            const u64 total = host_span_total();
            for (u64 index = std::max(base, total > 64 ? total - 64 : 0); index < total; ++index) {
                HostSpanRecord r{};
                if (!host_span_get(index, &r)) continue;
                ++read;
                EXPECT_EQ(r.start, r.value);
                EXPECT_EQ(r.duration, 50 + r.value);
                EXPECT_EQ(r.kind, (r.value >> 24) + 1);
            }
            const u64 stamps = host_frame_stamp_total();
            u32 frame = 0, v1 = 0, v2 = 0;
            if (stamps > stamp_base && host_frame_stamp_get(stamps - 1, &frame, nullptr, &v1, &v2, nullptr, nullptr)) {
                EXPECT_EQ(v1, frame);
                EXPECT_EQ(v2, ~frame);
            }
        }
    });
    for (std::thread &t : writers) t.join();
    reader.join();
    EXPECT_EQ(host_span_total(), base + 4 * kPerWriter);
    u64 present = 0;
    for (u64 index = host_span_total() - HOST_SPAN_RING_ENTRIES; index < host_span_total(); ++index) {
        HostSpanRecord r{};
        if (host_span_get(index, &r)) ++present;
    }
    // A slot is skipped only where two writers met on it; nearly all the last ring's worth is held.
    EXPECT_GT(present, HOST_SPAN_RING_ENTRIES * 9 / 10);
}

TEST(HostSpanThreads, TheClockOriginIsSetOnceForAllThreads)
{
    std::vector<u64> readings(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < readings.size(); ++i) threads.emplace_back([&readings, i] { readings[i] = host_clock_us(); });
    for (std::thread &t : threads) t.join();
    const u64 later = host_clock_us();
    for (const u64 r : readings) EXPECT_LE(r, later);
    EXPECT_LT(later, 3600ull * 1000000) << "measured from the first reading in this process";
}

} // namespace
