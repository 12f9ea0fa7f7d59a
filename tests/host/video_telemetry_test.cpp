// Video telemetry: present counts, the interval ring and its summary, the composition snapshot and
// the JSON members.
#include <string>

#include <gtest/gtest.h>

#include "host/video_settings.h"
#include "host/video_telemetry.h"

namespace {

// The telemetry functions take no state argument: what one test records would be counted in the
// next. The reset on both sides keeps the tests independent of their order and of other tests in
// the same process.
class VideoTelemetry : public ::testing::Test {
protected:
    void SetUp() override { psx_video_telemetry_reset(); }
    void TearDown() override { psx_video_telemetry_reset(); }

    // Returns the members without enclosing braces. The byte count is dropped because a text that
    // does not fit comes back empty, which the comparison in the caller would show.
    static std::string json(int window_ms, int reset)
    {
        char buf[512];
        psx_video_telemetry_cadence_json(window_ms, reset, buf, sizeof buf);
        return buf;
    }
};

TEST_F(VideoTelemetry, RecordSizes)
{
    static_assert(sizeof(PsxVideoCadenceSummary) == 48);
    static_assert(sizeof(PsxVideoTelemetrySnapshot) == 56);
    // The offsets catch a reordering of fields that leaves the total size as it was.
    EXPECT_EQ(offsetof(PsxVideoCadenceSummary, span_ms), 32u);
    EXPECT_EQ(offsetof(PsxVideoTelemetrySnapshot, frame_sizes), 32u);
}

TEST_F(VideoTelemetry, TwoPresentsOneFrameApart)
{
    psx_video_telemetry_present_at(1, 1000000);
    // Times are in microseconds. The first present only gives a starting point, so two presents
    // make one interval: 1,000,000 / 16,683 = 59.94 per second.
    psx_video_telemetry_present_at(1, 1000000 + 16683);
    PsxVideoCadenceSummary s{};
    const double fps = psx_video_telemetry_cadence(1000, 0, &s);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.swaps, 1u);
    EXPECT_EQ(s.mean_us, 16683u);
    EXPECT_NEAR(fps, 59.94, 0.005);
    EXPECT_EQ(json(1000, 0), "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":1,\"span_ms\":16.7,"
                             "\"fps\":59.94,\"mean_us\":16683,\"p50_us\":16683,\"p95_us\":16683,\"p99_us\":16683,"
                             "\"max_us\":16683,\"hitches\":0");
}

TEST_F(VideoTelemetry, PercentilesAndHitches)
{
    u64 t = 5000000;
    psx_video_telemetry_present_at(1, t);
    for (int i = 0; i < 10; ++i) psx_video_telemetry_present_at(1, t += 16000);
    // Eleven intervals, sorted, put the 40,000 at index 10, one past the index 9 that p95 and p99
    // read. The slow frame therefore shows only in the maximum, the mean and the hitch count
    // (40,000 is above 1.5 x 16,000 = 24,000).
    psx_video_telemetry_present_at(1, t += 40000);
    PsxVideoCadenceSummary s{};
    // A window of 0 sets no limit here: all eleven intervals are summed, 10 x 16 ms + 40 ms = 200
    // ms.
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 11u);
    EXPECT_EQ(s.p50_us, 16000u);
    EXPECT_EQ(s.p95_us, 16000u); // sample (95 x 11 - 95) / 100 = 9
    EXPECT_EQ(s.p99_us, 16000u); // sample 9
    EXPECT_EQ(s.max_us, 40000u);
    EXPECT_EQ(s.hitches, 1u);
    EXPECT_EQ(s.mean_us, 200000u / 11);
    EXPECT_DOUBLE_EQ(s.span_ms, 200.0);
}

TEST_F(VideoTelemetry, AHitchIsMoreThanHalfAgainTheMedian)
{
    u64 t = 1000;
    psx_video_telemetry_present_at(1, t);
    for (int i = 0; i < 10; ++i) psx_video_telemetry_present_at(1, t += 16000);
    // Sorted, the ten 16,000s take indexes 0 to 9, followed by 20,000, 24,000, 24,002 and 40,000
    // at 10 to 13. The median stays 16,000, and index 12 is 24,002.
    for (u64 interval : {20000, 24000, 24002, 40000}) psx_video_telemetry_present_at(1, t += interval);
    PsxVideoCadenceSummary s{};
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 14u);
    EXPECT_EQ(s.p50_us, 16000u);
    EXPECT_EQ(s.p95_us, 24002u); // sample (95 x 14 - 95) / 100 = 12
    EXPECT_EQ(s.p99_us, 24002u); // sample 12
    EXPECT_EQ(s.hitches, 2u) << "24,000 is exactly 1.5 x 16,000: not a hitch";
}

TEST_F(VideoTelemetry, TheWindowTakesTheNewestIntervalsThatFit)
{
    u64 t = 0;
    psx_video_telemetry_present_at(1, t += 1000);
    for (int i = 0; i < 100; ++i) psx_video_telemetry_present_at(1, t += 20000);
    PsxVideoCadenceSummary s{};
    // Five intervals add up to exactly 100 ms, so an interval that just fills the window still
    // counts.
    psx_video_telemetry_cadence(100, 0, &s); // 100 ms: five intervals of 20 ms
    EXPECT_EQ(s.swaps, 5u);
}

TEST_F(VideoTelemetry, AFailedPresentCountsAnErrorOnly)
{
    psx_video_telemetry_present_at(1, 1000);
    // The failed present carries a time later than the next good one. If it were stored, the
    // interval would not come out as 17,683 - 1,000 = 16,683.
    psx_video_telemetry_present_at(0, 50000);
    psx_video_telemetry_present_at(1, 17683);
    PsxVideoTelemetrySnapshot snap{};
    psx_video_telemetry_snapshot(&snap);
    EXPECT_EQ(snap.presents, 2u);
    EXPECT_EQ(snap.errors, 1u);
    EXPECT_EQ(snap.status_available, 1u);
    PsxVideoCadenceSummary s{};
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 1u);
    EXPECT_EQ(s.max_us, 16683u);
}

TEST_F(VideoTelemetry, ResetRestartsAtTheNextPresent)
{
    psx_video_telemetry_present_at(1, 1000);
    psx_video_telemetry_present_at(1, 2000);
    PsxVideoCadenceSummary s{};
    // The summary is taken before the reset takes hold, so the caller that asks for a reset does
    // not lose the figures.
    psx_video_telemetry_cadence(0, 1, &s);
    EXPECT_EQ(s.swaps, 1u) << "a reset summary reports the current figures";
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.swaps, 0u) << "pending reset: valid, no samples";
    // This present is a new starting point: the 1,000 since the one at 2,000 is not counted as an
    // interval. The next, at 4,500, gives 4,500 - 3,000 = 1,500.
    psx_video_telemetry_present_at(1, 3000); // restarts the ring
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.swaps, 0u);
    EXPECT_EQ(s.fps, 0.0);
    psx_video_telemetry_present_at(1, 4500);
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 1u);
    EXPECT_EQ(s.mean_us, 1500u);
}

TEST_F(VideoTelemetry, CompositionSnapshot)
{
    PsxVideoTelemetrySnapshot snap{};
    psx_video_telemetry_snapshot(&snap);
    EXPECT_EQ(snap.composition_valid, 0u);
    // The six numbers after the scale are compared with frame_sizes by position: the third and
    // fourth, 1280 and 960, must land at indexes 2 and 3.
    psx_video_telemetry_compose(PSX_PRESENT_PATH_SDL, 2, 0, 0, 1280, 960, 0, 0);
    psx_video_telemetry_snapshot(&snap);
    EXPECT_EQ(snap.composition_valid, 1u);
    EXPECT_EQ(snap.path, 1);
    EXPECT_EQ(snap.output_scale, 2);
    EXPECT_EQ(snap.frame_sizes[2], 1280);
    EXPECT_EQ(snap.frame_sizes[3], 960);
    // Passes by returning: a null destination must be tolerated.
    psx_video_telemetry_snapshot(nullptr);
}

TEST_F(VideoTelemetry, JsonThatDoesNotFitIsEmpty)
{
    char small[16];
    // 16 bytes cannot hold even the first two members. The result must be length 0 and an empty
    // string, not a cut-off text that a reader might take for whole JSON.
    EXPECT_EQ(psx_video_telemetry_cadence_json(0, 0, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(json(0, 0), "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":0,\"span_ms\":0.0,"
                          "\"fps\":0.00,\"mean_us\":0,\"p50_us\":0,\"p95_us\":0,\"p99_us\":0,\"max_us\":0,\"hitches\":0");
}

TEST_F(VideoTelemetry, VideoConfiguration)
{
    PsxVideoConfigTelemetry c{};
    psx_video_config_telemetry(&c);
    EXPECT_EQ(c.present_path, 0); // no window
    // Compared with the globals rather than fixed numbers, so the test holds whatever aspect is
    // set when it runs.
    EXPECT_EQ(c.aspect_num, g_video_aspect_num);
    EXPECT_EQ(c.aspect_den, g_video_aspect_den);
    psx_video_config_telemetry(nullptr);
}

} // namespace
