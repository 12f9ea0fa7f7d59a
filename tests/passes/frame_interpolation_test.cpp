// Temporal blending's schedule and flip tracker.
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "passes/frame_interpolation.h"

namespace {

// At this rate a 60 Hz source interval is 16,666.67 ticks and a 144 Hz present interval 6,944.44,
// so the rounding of slots to whole ticks shows in the expected values.
constexpr u64 kTicks = 1000000; // ticks per second

struct Present {
    u64 when;
    float fraction;
};

// Keeps now fixed while it takes presents until the schedule returns 0. The cap of 100 stops a
// schedule that never runs out from hanging the test.
std::vector<Present> drain(FrameInterpolationSchedule *s, u64 now)
{
    std::vector<Present> out;
    u64 when = 0;
    float fraction = 0;
    while (out.size() < 100 && frame_interpolation_schedule_next(s, now, &when, &fraction)) out.push_back({when, fraction});
    return out;
}

TEST(FrameInterpolationSchedule, SixtyOnOneFortyFour)
{
    FrameInterpolationSchedule s{};
    double interval = 0;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, kTicks, 60, 144, &interval), 1);
    EXPECT_NEAR(interval, 6944.44, 0.01);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 16667u);
    // Slots fall at 6,944.44 and 13,888.89. Dividing by the 16,666.67-tick phase gives the
    // fractions 0.417 and 0.833.
    std::vector<Present> p = drain(&s, 0);
    ASSERT_EQ(p.size(), 2u); // the next slot, 20,833, lies beyond the phase end
    EXPECT_EQ(p[0].when, 6944u);
    EXPECT_NEAR(p[0].fraction, 0.417, 0.001);
    EXPECT_EQ(p[1].when, 13889u);
    EXPECT_NEAR(p[1].fraction, 0.833, 0.001);

    // Presentation kept up: the next phase continues from the anchor.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 16700, kTicks, 60, 144, nullptr), 1);
    // The phase runs from 16,666.67 to 33,333.33 although begin was called at 16,700; a small
    // delay must not shift the cadence.
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 33333u);
    p = drain(&s, 16700);
    ASSERT_EQ(p.size(), 2u);
    // The slot grid also carries over: the third slot, 20,833.33, lies 4,166.67 ticks into this
    // phase, and 4,166.67 / 16,666.67 = 0.25.
    EXPECT_EQ(p[0].when, 20833u);
    EXPECT_NEAR(p[0].fraction, 0.25, 0.001);
    EXPECT_EQ(p[1].when, 27778u);
    EXPECT_NEAR(p[1].fraction, 0.667, 0.001);
}

TEST(FrameInterpolationSchedule, ResynchronisesWhenFarOff)
{
    const double s_ticks = kTicks / 60.0;
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kTicks, 60, 144, nullptr), 1);
    // Starting at 1,000 puts the anchor one source interval later, at 17,666.67. Four more
    // intervals reach 84,333.33, so truncating and adding one gives 84,334, the first whole tick
    // beyond the limit.
    const double anchor = s.anchor;
    // More than four source intervals late: restarts at now.
    const u64 late = static_cast<u64>(anchor + 4 * s_ticks) + 1;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kTicks, 60, 144, nullptr), 1);
    EXPECT_EQ(s.phase_start, static_cast<double>(late));
    EXPECT_NEAR(s.next, late + kTicks / 144.0, 1e-6);
    // Whole-tick intervals (source 10,000, present 5,000): exactly four intervals late still
    // continues and skips to the last missed slot; one tick more restarts.
    for (u64 extra : {0, 1}) {
        SCOPED_TRACE(extra);
        FrameInterpolationSchedule t{};
        frame_interpolation_schedule_begin(&t, 1000, 600000, 60, 120, nullptr);
        ASSERT_EQ(t.anchor, 11000.0);
        ASSERT_EQ(frame_interpolation_schedule_begin(&t, 51000 + extra, 600000, 60, 120, nullptr), 1);
        // With extra 0 the delay is 51,000 - 11,000 = 40,000, exactly four intervals, and the
        // phase still starts at the old anchor. With extra 1 it starts at now, and the first slot
        // follows one present interval later, at 56,001.
        EXPECT_EQ(t.phase_start, extra ? 51001.0 : 11000.0);
        EXPECT_EQ(t.next, extra ? 56001.0 : 51000.0);
    }
    // An anchor in the future by more than one source interval also restarts.
    FrameInterpolationSchedule u{};
    // The anchor is 50,000 ticks ahead of now, about three source intervals of 16,667, where one
    // is the most allowed.
    u.anchor = 100000;
    ASSERT_EQ(frame_interpolation_schedule_begin(&u, 50000, kTicks, 60, 144, nullptr), 1);
    EXPECT_EQ(u.phase_start, 50000.0);
}

TEST(FrameInterpolationSchedule, RefusesBadRates)
{
    // The refused inputs are an output above 1,000 Hz, a source of 0.5 Hz, a source faster than
    // the output, a zero tick rate and rates that are not finite. In the last case 100 / 144 is
    // about 0.69 ticks per present.
    struct Case {
        u64 tps;
        double source, output;
    } const cases[] = {
        {kTicks, 60, 1001}, {kTicks, 0.5, 144}, {kTicks, 150, 144}, {0, 60, 144},
        {kTicks, std::numeric_limits<double>::quiet_NaN(), 144}, {kTicks, 60, std::numeric_limits<double>::infinity()},
        {100, 60, 144}, // a present interval below one tick
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tps << " " << c.source << " " << c.output);
        FrameInterpolationSchedule s{};
        // A valid phase first fills the state, so the zeros checked below show that a refusal
        // clears the schedule instead of leaving the old one running.
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, kTicks, 60, 144, nullptr), 1);
        // The marker must survive: a refused begin does not write the interval.
        double interval = -1;
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 5, c.tps, c.source, c.output, &interval), 0);
        EXPECT_EQ(interval, -1);
        EXPECT_EQ(s.anchor, 0.0);
        EXPECT_EQ(s.interval, 0.0);
        EXPECT_EQ(s.next, 0.0);
        u64 when;
        float f;
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 5, &when, &f), 0);
        EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, kTicks, 60, 144, nullptr), 0);
}

TEST(FrameInterpolationSchedule, FractionsAndClamping)
{
    FrameInterpolationSchedule s{};
    // The phase covers only the blend range 0.5 to 1. The first slot, 8,333, is halfway through
    // it, so its fraction is 0.5 + 0.5 x 0.5 = 0.75.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 0, kTicks, 60, 120, 0.5, 1.0, nullptr), 1);
    std::vector<Present> p = drain(&s, 0);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(p[0].fraction, 0.75, 1e-6);
    EXPECT_NEAR(p[1].fraction, 1.0, 1e-6); // the slot at the phase end
    struct Case {
        // Both ends are limited to 0..1 first, then the upper one is raised to the lower if it is
        // smaller: {2, 0.5} becomes {1, 0.5} and then {1, 1}.
        double lo, hi, want_lo, want_hi;
    } const cases[] = {{-1, 2, 0, 1}, {0.7, 0.2, 0.7, 0.7}, {0.3, 0, 0.3, 0.3}, {2, 0.5, 1, 1}, {0.25, 0.5, 0.25, 0.5}};
    for (const Case &c : cases) {
        frame_interpolation_schedule_begin_phase(&s, 0, kTicks, 60, 120, c.lo, c.hi, nullptr);
        EXPECT_EQ(s.fraction_lo, c.want_lo);
        EXPECT_EQ(s.fraction_hi, c.want_hi);
    }
    // A present asked for late is clamped to now and stays within the phase.
    FrameInterpolationSchedule late{};
    frame_interpolation_schedule_begin(&late, 0, kTicks, 60, 144, nullptr);
    u64 when = 0;
    float f = 0;
    // The slot at 6,944 has passed, so the present moves to now and its fraction follows the moved
    // time: 10,000 / 16,667 = 0.6.
    ASSERT_EQ(frame_interpolation_schedule_next(&late, 10000, &when, &f), 1);
    EXPECT_EQ(when, 10000u);
    EXPECT_NEAR(f, 0.6, 1e-6);
    // Here now lies beyond the phase end, and the end wins: the returned time is earlier than now.
    ASSERT_EQ(frame_interpolation_schedule_next(&late, 20000, &when, &f), 1);
    EXPECT_EQ(when, 16667u);
    EXPECT_NEAR(f, 1.0, 1e-6);
}

TEST(FrameInterpolationSchedule, DueAndConsume)
{
    FrameInterpolationSchedule s{};
    u64 when = 0;
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 100, &when, 100), 0);
    frame_interpolation_schedule_begin(&s, 0, kTicks, 60, 100, nullptr); // a present every 10,000
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 9999, &when, 50000), 0);
    ASSERT_EQ(frame_interpolation_schedule_due(&s, 10000, &when, 50000), 1);
    EXPECT_EQ(when, 10000u);
    // Missed presents are skipped to the last one due, but never past the limit.
    ASSERT_EQ(frame_interpolation_schedule_due(&s, 35000, &when, 50000), 1);
    EXPECT_EQ(when, 30000u);
    frame_interpolation_schedule_consume(&s);
    // Consuming moved the next slot to 40,000, so nothing is due yet.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 35000, &when, 50000), 0);
    ASSERT_EQ(frame_interpolation_schedule_due(&s, 90000, &when, 55000), 1);
    EXPECT_EQ(when, 50000u);
    // The pending slot, 50,000, is beyond the limit of 45,000, so it is withheld although now is
    // well past it.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 90000, &when, 45000), 0);
    frame_interpolation_schedule_consume(nullptr);
    EXPECT_EQ(frame_interpolation_schedule_due(nullptr, 0, &when, 0), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
    frame_interpolation_schedule_reset(&s);
    EXPECT_EQ(s.next, 0.0);
    // A reset schedule has no slot to advance from, so consuming leaves it at zero.
    frame_interpolation_schedule_consume(&s);
    EXPECT_EQ(s.next, 0.0);
}

TEST(FrameInterpolationSchedule, FarBehindSkipsQuickly)
{
    FrameInterpolationSchedule s{};
    // With a slot every 1,000 ticks, the query below is about a billion slots behind, too many to
    // step through one by one. The answer must still be the last slot not after now, less than one
    // present interval old.
    frame_interpolation_schedule_begin(&s, 1, kTicks, 60, 1000, nullptr);
    u64 when = 0;
    ASSERT_EQ(frame_interpolation_schedule_due(&s, 1000000000001ull, &when, ~0ull), 1);
    EXPECT_LE(when, 1000000000001ull);
    EXPECT_GT(when + 1000, 1000000000001ull);
}

// Feeds one VBlank per element, where nonzero means a new guest frame, and collects the blend
// range given for each. The tracker keeps its state between calls, so successive runs form one
// sequence.
std::vector<std::pair<double, double>> run_tracker(FrameFlipTracker *t, const std::vector<int> &news)
{
    std::vector<std::pair<double, double>> out;
    for (int n : news) {
        double lo = -1, hi = -1;
        frame_flip_tracker_vblank(t, n, &lo, &hi);
        out.emplace_back(lo, hi);
    }
    return out;
}

TEST(FrameFlipTracker, MeasuresVBlanksPerGuestFrame)
{
    using Pairs = std::vector<std::pair<double, double>>;
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    EXPECT_EQ(t.repeat, 1u);
    // The first new frame only starts the count.
    EXPECT_EQ(run_tracker(&t, {1, 0}), (Pairs{{0, 1}, {1, 1}}));
    EXPECT_EQ(t.repeat, 1u);
    // The new frame arrives two VBlanks after the previous one, so repeat becomes 2 and each
    // VBlank covers half the range.
    EXPECT_EQ(run_tracker(&t, {1, 0, 1, 0}), (Pairs{{0, 0.5}, {0.5, 1}, {0, 0.5}, {0.5, 1}}));
    EXPECT_EQ(t.repeat, 2u);
    EXPECT_EQ(t.frames_seen, 3u);
    run_tracker(&t, {1, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(t.repeat, 4u); // a gap of 7 is clamped
    run_tracker(&t, {1});
    EXPECT_EQ(t.repeat, 1u);
    // After a reset the first new frame keeps repeat 1, however many VBlanks came before it.
    frame_flip_tracker_reset(&t);
    EXPECT_EQ(run_tracker(&t, {0, 0, 0, 1}).back(), std::make_pair(0.0, 1.0));
    EXPECT_EQ(t.repeat, 1u);
    EXPECT_EQ(t.frames_seen, 1u);
    // The return value is the number of VBlanks since the last new frame, counted before this one
    // is added.
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, nullptr, nullptr), 1u);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, nullptr, nullptr), 2u);

    // The fields are the VBlank count, the repeat and the frames seen. A repeat of 0 is treated as
    // 1, which avoids dividing by zero.
    FrameFlipTracker zero{5, 0, 0};
    double lo = -1, hi = -1;
    EXPECT_EQ(frame_flip_tracker_vblank(&zero, 0, &lo, &hi), 5u);
    EXPECT_EQ(zero.repeat, 1u);
    EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(1.0, 1.0));
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &lo, &hi), 0u);
    // Even without a tracker the outputs are written, as the full range.
    EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(0.0, 1.0));
    frame_flip_tracker_reset(nullptr);

    // Both counters start at their maximum and must stay there: wrapping to 0 would make a long
    // gap look short.
    FrameFlipTracker top{0xFFFFu, 2, 0xFFFFFFFFu};
    EXPECT_EQ(frame_flip_tracker_vblank(&top, 0, nullptr, nullptr), 0xFFFFu);
    EXPECT_EQ(top.vblanks, 0xFFFFu); // the count stops
    frame_flip_tracker_vblank(&top, 1, nullptr, nullptr);
    EXPECT_EQ(top.frames_seen, 0xFFFFFFFFu);
    EXPECT_EQ(top.repeat, 4u);
}

// Any one of the three leading flags, or a difference in either value between the pairs (3, 4) and
// (3, 4), is enough for a new frame. Each case after the first changes a single input.
TEST(FrameFlipTracker, NewFrameRule)
{
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 3, 4, 3, 4), 0);
    EXPECT_EQ(frame_flip_is_new_frame(1, 0, 0, 3, 4, 3, 4), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 3, 4, 3, 4), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 1, 3, 4, 3, 4), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 3, 5, 3, 4), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 2, 4, 3, 4), 1);
}

} // namespace
