// The host timing rings: spans and frame stamps, read back by sequence.
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "debug/host_span_ring.h"

namespace {

// Exercises the span ring and the frame-stamp ring through their public calls. Most cases read the
// running total first, record, then read back from that total, because the total before a record
// is the index the new entry gets. This keeps them independent of what earlier cases left in the
// rings, which are shared by the whole process. The last case expects the sampler calls to give
// nothing but zeros.
TEST(HostSpans, KeepsSpansOf50MicrosecondsAndLongerWithTheDurationCapped)
{
    struct Case {
        u64 duration;
        bool kept;
        u32 stored;
    };
    // The last row needs 33 bits: cutting it to 32 would store 0, so the duration has to be capped
    // at 0xFFFFFFFF instead.
    const Case cases[] = {
        {49, false, 0},
        {50, true, 50},
        {0xFFFFFFFFull, true, 0xFFFFFFFFu},
        {0x100000000ull, true, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.duration);
        const u64 before = host_span_total();
        host_span_record(14, 1234, c.duration, 77);
        // A dropped span leaves the total alone, so it uses up no index.
        ASSERT_EQ(host_span_total(), before + (c.kept ? 1 : 0));
        if (!c.kept) continue;
        HostSpanRecord r{};
        ASSERT_EQ(host_span_get(before, &r), 1);
        EXPECT_EQ(r.start, 1234u);
        EXPECT_EQ(r.duration, c.stored);
        EXPECT_EQ(r.value, 77u);
        EXPECT_EQ(r.kind, 14);
    }
}

TEST(HostSpans, EndMeasuresFromTheStartAndDropsSpansThatEndBeforeTheyBegin)
{
    const u64 now = host_span_begin();
    u64 before = host_span_total();
    // An unsigned end minus start would wrap to a huge duration here and pass the 50 microsecond
    // floor, so the order has to be tested as well.
    host_span_end(16, now + 10000000, 5); // begins 10 s from now
    EXPECT_EQ(host_span_total(), before);

    const u64 start = host_span_begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    before = host_span_total();
    host_span_end(16, start, 9);
    ASSERT_EQ(host_span_total(), before + 1);
    HostSpanRecord r{};
    ASSERT_EQ(host_span_get(before, &r), 1);
    // sleep_for waits at least the time asked, which makes 2000 a firm lower bound; the 10 s upper
    // bound leaves room for a loaded machine.
    EXPECT_GE(r.duration, 2000u);
    EXPECT_LT(r.duration, 10000000u);
    EXPECT_EQ(r.start, start);
    EXPECT_EQ(r.kind, 16);
}

TEST(HostSpans, ReadersRefuseIndexesNotYetWrittenOrOverwritten)
{
    const u64 base = host_span_total();
    // A duration of 60 is above the floor, so no span is dropped and span i sits at index base + i
    // with value i.
    for (u32 i = 0; i < 70000; ++i) host_span_record(1, i, 60, i);
    HostSpanRecord r{};
    EXPECT_EQ(host_span_get(base, &r), 0) << "overwritten: more than 65,536 behind";
    ASSERT_EQ(host_span_get(base + 69999, &r), 1);
    EXPECT_EQ(r.value, 69999u);
    // 70000 - 65536 = 4464, so base + 4464 is still readable and base + 4463 has been overwritten.
    EXPECT_EQ(host_span_get(base + 70000 - 65536, &r), 1) << "the oldest still held";
    EXPECT_EQ(host_span_get(base + 70000 - 65537, &r), 0);
    EXPECT_EQ(host_span_get(base + 70000, &r), 0) << "not written yet";
}

TEST(HostSpans, CarryTheLastStampedFrameAndWhetherTheStampingThreadRecordedThem)
{
    host_frame_stamp(4321, 0, 0);
    const u64 mine = host_span_total();
    host_span_record(2, 0, 100, 0);
    // Joining before the reads fixes the order: this span is complete and has index mine + 1.
    std::thread([] { host_span_record(3, 0, 100, 0); }).join();
    HostSpanRecord r{};
    ASSERT_EQ(host_span_get(mine, &r), 1);
    EXPECT_EQ(r.frame, 4321u);
    EXPECT_EQ(r.on_emu_thread, 1);
    ASSERT_EQ(host_span_get(mine + 1, &r), 1);
    EXPECT_EQ(r.frame, 4321u);
    EXPECT_EQ(r.on_emu_thread, 0);
}

TEST(HostSpans, KindNames)
{
    EXPECT_STREQ(host_span_kind_name(0), "none");
    EXPECT_STREQ(host_span_kind_name(1), "autocapture_tick");
    EXPECT_STREQ(host_span_kind_name(8), "capture_before_dma");
    EXPECT_STREQ(host_span_kind_name(13), "overlay_dispatch");
    EXPECT_STREQ(host_span_kind_name(HOST_SPAN_DISC_READ), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
    EXPECT_STREQ(host_span_kind_name(-1), "?");
}

TEST(HostFrameStamps, HoldTheValuesAndTheProcessResourceCounts)
{
    // The counts only grow, so readings taken on both sides of the stamp bracket what it may hold.
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    const u64 index = host_frame_stamp_total();
    const u64 clock_before = host_clock_us();
    host_frame_stamp(77, 123456, 9);
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    ASSERT_EQ(host_frame_stamp_total(), index + 1);

    u32 frame = 0, v1 = 0, v2 = 0, faults = 0, kib = 0;
    u64 time = 0;
    ASSERT_EQ(host_frame_stamp_get(index, &frame, &time, &v1, &v2, &faults, &kib), 1);
    EXPECT_EQ(frame, 77u);
    EXPECT_EQ(v1, 123456u);
    EXPECT_EQ(v2, 9u);
    EXPECT_GE(time, clock_before);
    EXPECT_GE(faults, static_cast<u32>(before.ru_minflt + before.ru_majflt));
    EXPECT_LE(faults, static_cast<u32>(after.ru_minflt + after.ru_majflt));
    // ru_inblock counts 512-byte blocks, so half of it is KiB; 9 blocks give 4.
    EXPECT_GE(kib, static_cast<u32>(before.ru_inblock / 2));
    EXPECT_LE(kib, static_cast<u32>(after.ru_inblock / 2));
    // Any output may be null; the return value alone tells whether the stamp is held.
    EXPECT_EQ(host_frame_stamp_get(index, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(host_frame_stamp_get(host_frame_stamp_total(), &frame, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(HostFrameStamps, OlderThanTheRingAreGone)
{
    const u64 base = host_frame_stamp_total();
    // The <= writes one stamp more than the ring holds, which pushes out exactly the one at base.
    for (u32 i = 0; i <= HOST_FRAME_RING_ENTRIES; ++i) host_frame_stamp(i, i, 0);
    u32 value = 0;
    EXPECT_EQ(host_frame_stamp_get(base, nullptr, nullptr, &value, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(host_frame_stamp_get(base + 1, nullptr, nullptr, &value, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(value, 1u);
}

TEST(HostSampler, IsNotPresent)
{
    host_sampler_start();
    HostProfileSample sample{};
    EXPECT_EQ(host_sampler_supported(), 0);
    EXPECT_EQ(host_sampler_seq(), 0u);
    EXPECT_EQ(host_sampler_image_base(), 0u);
    for (const u64 index : {0ull, 1ull, 1048575ull, 1048576ull}) EXPECT_EQ(host_sampler_get(index, &sample), 0);
}

} // namespace
