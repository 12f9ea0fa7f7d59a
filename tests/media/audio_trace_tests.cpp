// The audio trace: frame counts and levels per tap, the event ring and its counters, the WAV dump
// that is never produced.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "media/audio_trace.h"
#include "tests/support/scratch_dir.h"

namespace {

// Checks the trace through its global state, which the tests share, so it is reset both before and
// after each of them. PCM calls add to per-tap totals, events go into a ring and update counters,
// and each event is stamped with the totals and the frame number current when it is logged.
class AudioTraceTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        audio_trace_init();
        // audio_trace_init keeps the tap rates, so without this loop the 48000 set by the rate
        // test would carry over into later tests.
        for (u32 tap = 0; tap < AUDIO_TRACE_TAPS; tap++)
            audio_trace_set_tap_rate(tap, 44100);
    }
    static AudioTraceStats stats()
    {
        AudioTraceStats s;
        audio_trace_get_stats(&s);
        return s;
    }
};

// After 600000 events the oldest 600000 - 524288 = 75712 are overwritten, so the first one left
// has sequence 75712, counted from zero. Storing ~k beside k shows that the fields of an event
// stay together when the ring wraps.
TEST_F(AudioTraceTest, TheRingKeepsTheNewest524288Events)
{
    for (u32 k = 0; k < 600000; k++)
        audio_trace_event(AUDIO_EVENT_SPU_WRITE, k, ~k);
    EXPECT_EQ(audio_trace_events_total(), 600000u);
    std::vector<AudioTraceEvent> events(600000);
    ASSERT_EQ(audio_trace_events_get(events.data(), (u32)events.size()), 524288u);
    EXPECT_EQ(events[0].sequence, 75712u);
    EXPECT_EQ(events[0].value, 75712u);
    EXPECT_EQ(events[0].extra, ~75712u);
    EXPECT_EQ(events[524287].value, 599999u);
    for (u32 k = 1; k < 524288; k++)
        ASSERT_EQ(events[k].sequence, events[k - 1].sequence + 1) << k;

    ASSERT_EQ(audio_trace_events_get(events.data(), 3), 3u);
    EXPECT_EQ(events[0].value, 599997u) << "the newest three, oldest first";
    EXPECT_EQ(audio_trace_events_get(nullptr, 3), 0u);
    EXPECT_EQ(audio_trace_events_get(events.data(), 0), 0u);
}

// The samples come before the event because the event records the tap 0 total of that moment, here
// 2. The noted frame number applies to events logged after it. A reset starts the sequence again
// at zero.
TEST_F(AudioTraceTest, FewerEventsThanAskedForAndTheirContext)
{
    const s16 frames[] = {1, 1, 2, 2};
    audio_trace_pcm(AUDIO_TAP_SPU_OUTPUT, frames, 2);
    audio_trace_note_frame(77);
    audio_trace_event(AUDIO_EVENT_MUTE, 5, 6);
    AudioTraceEvent events[4];
    ASSERT_EQ(audio_trace_events_get(events, 4), 1u);
    EXPECT_EQ(events[0].sequence, 0u);
    EXPECT_EQ(events[0].tap0_frames, 2u);
    EXPECT_EQ(events[0].frame, 77u);
    EXPECT_EQ(events[0].type, AUDIO_EVENT_MUTE);
    EXPECT_EQ(events[0].value, 5u);
    EXPECT_EQ(events[0].extra, 6u);

    audio_trace_init();
    EXPECT_EQ(audio_trace_events_total(), 0u);
    EXPECT_EQ(audio_trace_events_get(events, 4), 0u);
}

// Per frame m = max(|left|, |right|): non-zero when m > 0, loud when m > 256, peak the largest m
// (|-32768| counts as 32768).
TEST_F(AudioTraceTest, TapCountsAndPeaks)
{
    // The six frames have m = 0, 1, 256, 257, 32768 and 3: five are non-zero, and only 257 and
    // 32768 are loud, since 256 is not above the limit.
    const s16 frames[] = {0, 0, 1, 0, -256, 256, 0, 257, 0, -32768, -3, 2};
    audio_trace_pcm(AUDIO_TAP_HOST, frames, 6);
    AudioTraceStats s = stats();
    EXPECT_EQ(s.tap_frames[AUDIO_TAP_HOST], 6u);
    EXPECT_EQ(s.tap_nonzero_frames[AUDIO_TAP_HOST], 5u);
    EXPECT_EQ(s.tap_loud_frames[AUDIO_TAP_HOST], 2u);
    EXPECT_EQ(s.tap_peak[AUDIO_TAP_HOST], 32768);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), 6u);
    EXPECT_EQ(s.tap_frames[AUDIO_TAP_SPU_OUTPUT], 0u) << "each tap counts for itself";

    // Two samples on is the second frame, (1, 0): quiet enough to show that the peak is kept while
    // the count rises to 7.
    audio_trace_pcm(AUDIO_TAP_HOST, frames + 2, 1);
    EXPECT_EQ(stats().tap_peak[AUDIO_TAP_HOST], 32768) << "the peak never falls";
    EXPECT_EQ(stats().tap_frames[AUDIO_TAP_HOST], 7u);

    // A null pointer, a zero or negative count and a tap out of range are each ignored, so the
    // total stays at 7.
    audio_trace_pcm(AUDIO_TAP_HOST, nullptr, 3);
    audio_trace_pcm(AUDIO_TAP_HOST, frames, 0);
    audio_trace_pcm(AUDIO_TAP_HOST, frames, -1);
    audio_trace_pcm(4, frames, 3);
    EXPECT_EQ(stats().tap_frames[AUDIO_TAP_HOST], 7u);
    EXPECT_EQ(audio_trace_tap_total(4), 0u);
}

// A rate of zero is ignored and leaves 48000 in place. Tap 4 is out of range: setting it does
// nothing, and reading it gives 44100.
TEST_F(AudioTraceTest, TapRates)
{
    EXPECT_EQ(audio_trace_tap_rate(2), 44100u);
    audio_trace_set_tap_rate(2, 48000);
    audio_trace_set_tap_rate(2, 0);
    audio_trace_set_tap_rate(4, 22050);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    EXPECT_EQ(audio_trace_tap_rate(4), 44100u);
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u) << "a reset keeps the rates";
}

// The third argument of a pump event is the queue depth, and the marks keep its extremes: 4000 and
// 1200 out of 3000, 1200 and 4000. Before the first pump the low mark reads 0.
TEST_F(AudioTraceTest, EventCounters)
{
    EXPECT_EQ(stats().queue_low_water, 0u) << "no pump yet";
    audio_trace_event(AUDIO_EVENT_PUMP, 512, 3000);
    audio_trace_event(AUDIO_EVENT_PUMP, 512, 1200);
    audio_trace_event(AUDIO_EVENT_PUMP, 512, 4000);
    audio_trace_event(AUDIO_EVENT_PUMP_SKIP, 9000, 0);
    audio_trace_event(AUDIO_EVENT_UNDERRUN, 1, 1);
    audio_trace_event(AUDIO_EVENT_UNDERRUN, 2, 0);
    audio_trace_event(AUDIO_EVENT_MUTE, 0, 0);
    audio_trace_event(AUDIO_EVENT_UNMUTE, 0, 0);
    // The large third argument must not move the high mark, as this is no pump event. Like the
    // discard below, it shows here only in the total of ten events.
    audio_trace_event(AUDIO_EVENT_CD_PUSH, 0, 99999);
    audio_trace_event(AUDIO_EVENT_FF_DISCARD, 100, 0);
    const AudioTraceStats s = stats();
    EXPECT_EQ(s.pump_calls, 3u);
    EXPECT_EQ(s.queue_high_water, 4000u);
    EXPECT_EQ(s.queue_low_water, 1200u);
    EXPECT_EQ(s.pump_skips, 1u);
    EXPECT_EQ(s.underruns, 2u);
    EXPECT_EQ(s.mute_events, 1u);
    EXPECT_EQ(s.unmute_events, 1u);
    EXPECT_EQ(s.events_recorded, 10u);
    // A null destination is accepted; the call only has to return.
    audio_trace_get_stats(nullptr);
}

FILE *open_for_writing(const char *path) { return std::fopen(path, "wb"); }

// The dump returns -1 even with a working opener and path. Since opening with "wb" would create
// the file, its absence shows that the opener was not called.
TEST_F(AudioTraceTest, NoWavIsEverWritten)
{
    // A private directory keeps a dump.wav from elsewhere from upsetting the check.
    testsupport::enter_private_dir();
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUTPUT, open_for_writing, "dump.wav", -1, 0), -1);
    struct stat st;
    EXPECT_NE(stat("dump.wav", &st), 0) << "the file is opened only once there is something to write";
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, nullptr, nullptr, 0, 1), -1);
}

} // namespace
