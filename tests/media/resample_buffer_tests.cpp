// The resampling buffer: configuration checks, filter, ring, priming and underrun fades, the rate
// controller (dead band, limits, slew, drift) and the fidelity of a resampled sine.
#include "media/resample_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Feeds known signals into a ring of stereo frames with rab_push, takes output with rab_pull and
// checks samples, counters and controller fields against worked figures. Each pull reads at a
// fractional position through the filter and moves on by a step that the controller trims
// according to the fill. Output begins once the fill reaches the target, so most tests first push
// 15 frames for the starting read position plus the amount they want buffered.
constexpr double kPi = 3.14159265358979323846;

// At equal rates the nominal step is 1 and the 180 ms target is 180 × 44.1 = 7,938 input frames,
// the figure used throughout these tests.
RabConfig host_config(double output_rate = 44100.0)
{
    RabConfig c;
    rab_config_defaults(&c);
    c.input_rate = 44100.0;
    c.output_rate = output_rate;
    c.target_ms = 180.0;
    return c;
}

// Owns the ring and filter from init to free. The constructor can only use EXPECT, because a fatal
// assertion needs a function that can return early, so a refused configuration is reported but the
// test goes on.
struct RabFixture {
    Rab rab{};
    explicit RabFixture(const RabConfig &c) { EXPECT_EQ(rab_init(&rab, &c), RAB_OK); }
    ~RabFixture() { rab_free(&rab); }
    void push_constant(s16 value, int frames)
    {
        std::vector<s16> data(static_cast<size_t>(frames) * 2, value);
        rab_push(&rab, data.data(), frames);
    }
    std::vector<s16> pull(int frames)
    {
        // The buffer starts with a non-zero pattern, so silence in the result means that the pull
        // really wrote zeros.
        std::vector<s16> out(static_cast<size_t>(frames) * 2, 0x5555);
        rab_pull(&rab, out.data(), frames);
        return out;
    }
};

// With ki at 0 the controller is proportional only, and the clock drift test relies on that when
// it expects a lasting offset.
TEST(ResampleBufferConfig, DefaultsMatchTheTable)
{
    RabConfig c;
    rab_config_defaults(&c);
    EXPECT_EQ(c.channels, 2);
    EXPECT_EQ(c.input_rate, 48000.0);
    EXPECT_EQ(c.output_rate, 48000.0);
    EXPECT_EQ(c.taps, 32);
    EXPECT_EQ(c.phases, 512);
    EXPECT_EQ(c.target_ms, 180.0);
    EXPECT_EQ(c.capacity_floor_ms, 280.0);
    EXPECT_EQ(c.kp, 0.02);
    EXPECT_EQ(c.ki, 0.0);
    EXPECT_EQ(c.correction_limit, 0.005);
    EXPECT_EQ(c.smoothing_ms, 75.0);
    EXPECT_EQ(c.slew_percent_per_s, 0.75);
    EXPECT_EQ(c.dead_band_ms, 1.0);
}

TEST(ResampleBufferConfig, InitAnswersEachRefusal)
{
    struct Case {
        const char *name;
        void (*change)(RabConfig &);
        int expected;
    } cases[] = {
        {"defaults", [](RabConfig &) {}, RAB_OK},
        {"mono", [](RabConfig &c) { c.channels = 1; }, RAB_OK},
        {"three channels", [](RabConfig &c) { c.channels = 3; }, RAB_ERR_CHANNELS},
        {"no channels", [](RabConfig &c) { c.channels = 0; }, RAB_ERR_CHANNELS},
        {"two taps", [](RabConfig &c) { c.taps = 2; }, RAB_ERR_TAPS},
        {"odd taps", [](RabConfig &c) { c.taps = 31; }, RAB_ERR_TAPS},
        {"four taps", [](RabConfig &c) { c.taps = 4; }, RAB_OK},
        {"eight phases", [](RabConfig &c) { c.phases = 8; }, RAB_ERR_PHASES},
        {"sixteen phases", [](RabConfig &c) { c.phases = 16; }, RAB_OK},
        {"zero input rate", [](RabConfig &c) { c.input_rate = 0.0; }, RAB_ERR_RATE},
        {"negative output rate", [](RabConfig &c) { c.output_rate = -44100.0; }, RAB_ERR_RATE},
    };
    // Each case changes one field of a fresh default configuration, so the answer comes from that
    // field. The zeroed Rab is freed after refusals too, so rab_free has to accept one whose init
    // failed.
    for (const Case &k : cases) {
        RabConfig c;
        rab_config_defaults(&c);
        k.change(c);
        Rab rab{};
        EXPECT_EQ(rab_init(&rab, &c), k.expected) << k.name;
        rab_free(&rab);
    }
    RabConfig c;
    rab_config_defaults(&c);
    Rab rab{};
    EXPECT_EQ(rab_init(nullptr, &c), RAB_ERR_NULL);
    EXPECT_EQ(rab_init(&rab, nullptr), RAB_ERR_NULL);
}

TEST(ResampleBufferConfig, CapacityReadPositionAndStep)
{
    RabConfig defaults;
    rab_config_defaults(&defaults);
    RabFixture at48(defaults);
    EXPECT_EQ(at48.rab.capacity, 13474u); // floor(280 × 48) + 32 + 2
    RabFixture host(host_config(48000.0));
    EXPECT_EQ(host.rab.capacity, 12382u); // floor(280 × 44.1) + 32 + 2
    // Half of 32 taps less one: the filter needs 15 frames before the read position. The step
    // below it is the number of input frames used for each output frame, here 0.91875.
    EXPECT_EQ(host.rab.read_pos, 15.0);
    EXPECT_DOUBLE_EQ(host.rab.step, 44100.0 / 48000.0);
    RabConfig deep = host_config();
    // A target of 300 ms lies above the 280 ms floor, so the capacity follows the target with 40
    // ms to spare.
    deep.target_ms = 300.0;
    RabFixture deeper(deep);
    EXPECT_EQ(deeper.rab.capacity, 15028u); // floor(340 × 44.1) + 34
    // Nothing has been written yet while the read position is already 15, and the fill must come
    // out as 0 rather than negative.
    EXPECT_EQ(deeper.rab.primed, 0);
    EXPECT_EQ(rab_fill_ms(&deeper.rab), 0.0);
}

TEST(ResampleBufferFilter, PhasesSumToOneWithTheRightCutoff)
{
    struct Case {
        // The cutoff is 0.92 of the lower of the two rates, relative to the input: going up to
        // 48,000 leaves it at 0.92, and halving the rate gives 0.92 × 0.5 = 0.46.
        double in, out, cutoff;
    } cases[] = {{44100.0, 44100.0, 0.92}, {44100.0, 48000.0, 0.92}, {48000.0, 24000.0, 0.46}};
    for (const Case &k : cases) {
        RabConfig c = host_config();
        c.input_rate = k.in;
        c.output_rate = k.out;
        RabFixture f(c);
        const int taps = c.taps, half = taps / 2;
        for (int i = 0; i < c.phases; ++i) {
            // A sum of 1 for each phase keeps a constant input at its level wherever the read
            // position falls between two frames.
            double sum = 0.0;
            for (int j = 0; j < taps; ++j) sum += f.rab.filter[i * taps + j];
            ASSERT_NEAR(sum, 1.0, 1e-5) << "phase " << i;
        }
        // Phase 0 is centred on tap half − 1 (x = 0, window 1): the other taps relate to it as
        // sinc(x c) × Blackman(x / half).
        const float centre = f.rab.filter[half - 1];
        // Tap half − 1 is left out because x is 0 there and the sinc would divide by zero. The
        // last tap has x = 16 and t = 1, where the window falls to 0. Dividing by the centre tap
        // cancels the scaling that made the sum 1.
        for (int j : {0, 5, half - 3, half, half + 4, taps - 1}) {
            const double x = 1 - half + j;
            const double t = x / half;
            const double w = 0.42 - 0.5 * std::cos(kPi * (t + 1)) + 0.08 * std::cos(2 * kPi * (t + 1));
            const double sinc = std::sin(kPi * x * k.cutoff) / (kPi * x * k.cutoff);
            EXPECT_NEAR(f.rab.filter[j] / centre, sinc * w, 1e-5) << "tap " << j << " at " << k.out;
        }
    }
}

TEST(ResampleBufferPlayback, SilentUntilPrimedThenFadesOnUnderrunAndResumes)
{
    RabFixture f(host_config());
    const int target_frames = 7938; // 180 ms at 44,100 Hz
    // The fill is 7,838 frames, 100 short of the target. The silent pull must not use any of them,
    // or the next 100 would not be enough to start playback.
    f.push_constant(16384, target_frames + 15 - 100); // the read position starts 15 frames in
    for (s16 s : f.pull(64)) ASSERT_EQ(s, 0);
    EXPECT_EQ(f.rab.primed, 0);
    f.push_constant(16384, 100);
    std::vector<s16> out = f.pull(200);
    EXPECT_EQ(f.rab.primed, 1);
    EXPECT_GT(out[2], 0);
    EXPECT_LT(out[2], 16384 / 50); // the 3 ms fade-in
    // The fade is over after about 133 frames, so frame 199 is at full level.
    EXPECT_NEAR(out[2 * 199], 16384, 1);

    // Drain everything: the last value repeats while the gain falls to 0 in 133 frames.
    out = f.pull(target_frames);
    // The zero is only looked for after a full-level frame, and last_full keeps moving until the
    // level drops, so the difference is the length of the fade: 3 ms is 132.3 frames, which makes
    // 133.
    int last_full = -1, first_zero = -1;
    for (int i = 0; i < target_frames; ++i) {
        if (out[2 * i] >= 16383) last_full = i;
        if (out[2 * i] == 0 && first_zero < 0 && last_full >= 0) first_zero = i;
    }
    ASSERT_GE(last_full, 0);
    EXPECT_EQ(first_zero - last_full, 133);
    for (int i = first_zero; i < target_frames; ++i) ASSERT_EQ(out[2 * i], 0);
    RabStats stats;
    rab_get_stats(&f.rab, &stats);
    EXPECT_GT(stats.underruns, 0u);
    // Silent frames count as pulled too: the 64 before priming and those after the buffer ran dry.
    EXPECT_EQ(stats.frames_pulled, 64u + 200u + target_frames);
    EXPECT_EQ(stats.frames_pushed, static_cast<u64>(target_frames + 15));

    // New data plays at once, far below the target: no second priming.
    f.push_constant(-8192, 441);
    out = f.pull(200);
    EXPECT_EQ(f.rab.primed, 1);
    EXPECT_NEAR(out[2 * 199], -8192, 1);
}

TEST(ResampleBufferPlayback, PushOverflowKeepsTheNewestAndCounts)
{
    RabFixture f(host_config());
    const u32 capacity = f.rab.capacity;
    const int extra = 500;
    std::vector<s16> ramp(static_cast<size_t>(capacity + extra) * 2);
    // The values fit in 16 bits, and the 12,882 frames pushed are fewer than 30,000, so no value
    // occurs twice and a misplaced frame can't go unnoticed.
    for (size_t i = 0; i < ramp.size() / 2; ++i) ramp[2 * i] = ramp[2 * i + 1] = static_cast<s16>(i % 30000);
    rab_push(&f.rab, ramp.data(), static_cast<int>(capacity + extra));
    RabStats stats;
    rab_get_stats(&f.rab, &stats);
    // The ring takes capacity − 1 frames past the read position, which starts at 15.
    EXPECT_EQ(stats.overflows, static_cast<u64>(extra - 15 + 1));
    EXPECT_DOUBLE_EQ(rab_fill_ms(&f.rab), (capacity - 1) * 1000.0 / 44100.0);
    // Every frame from the read position on is still there, the newest last.
    for (u64 k = static_cast<u64>(f.rab.read_pos); k < f.rab.written; ++k)
        ASSERT_EQ(f.rab.ring[(k % capacity) * 2], static_cast<float>(k % 30000) / 32768.0f) << k;
    EXPECT_EQ(f.rab.written, static_cast<u64>(capacity + extra));
}

TEST(ResampleBufferController, DeadBandZeroPullSlewAndLimit)
{
    RabFixture f(host_config());
    // 180.5 ms: inside target ± 1 ms, so the error is exactly 0.
    f.push_constant(1000, 7960 + 15);
    // A correction left over from before must go back to 0 at the slew rate, not jump: 0.75 % per
    // second over the 0.1 ms that an empty pull counts for is 0.00000075 each time.
    f.rab.correction = 0.001;
    for (int i = 0; i < 10; ++i) rab_pull(&f.rab, nullptr, 0);
    EXPECT_EQ(f.rab.smoothed_error, 0.0);
    EXPECT_NEAR(f.rab.correction, 0.001 - 10 * 0.0075 * 0.0001, 1e-15);

    // Far too full: a 0-frame pull moves the correction by 0.0075 × 0.1 ms.
    RabFixture full(host_config());
    full.push_constant(1000, 12000);
    rab_pull(&full.rab, nullptr, 0);
    EXPECT_NEAR(full.rab.correction, 0.0075 * 0.0001, 1e-15);
    // Each pull moves at most 0.0075 × dt, and never beyond the limit.
    double before = full.rab.correction;
    // Pulls of 0 to 1,800 frames vary the time step, and each push adds 200 frames more than were
    // taken, so the buffer stays far above the target. Reaching the 0.005 limit needs only about
    // 0.67 s, far less than this loop covers.
    for (int i = 0; i < 2000; ++i) {
        const int frames = (i % 7) * 300;
        full.pull(frames);
        const double dt = std::clamp(frames / 44.1, 0.1, 100.0) / 1000.0;
        ASSERT_LE(std::fabs(full.rab.correction - before), 0.0075 * dt + 1e-15);
        ASSERT_LE(std::fabs(full.rab.correction), 0.005);
        before = full.rab.correction;
        full.push_constant(1000, frames + 200);
    }
    EXPECT_NEAR(full.rab.correction, 0.005, 1e-12);
    // A positive correction reads faster, which is what lowers a fill that is too high.
    EXPECT_DOUBLE_EQ(full.rab.step, 1.005);
}

// The device clock runs 0.3 % slow or fast against the guest's: with no integral, the fill settles
// where 0.02 × e = 0.003, about 15 % off the target, and stays there.
TEST(ResampleBufferController, ClockDriftSettlesAtAProportionalOffset)
{
    for (double drift : {0.003, -0.003}) {
        RabFixture f(host_config());
        f.push_constant(1000, 7938 + 15);
        // Carries the fraction of a frame from one push to the next. At +0.3 % each pull owes
        // 1,027.072 frames: 1,027 are pushed and 0.072 is kept, so the average rate is exact.
        double owed = 0.0;
        std::vector<s16> in(4096 * 2, 1000), out(1024 * 2);
        double fill_at_90 = 0.0;
        const int pulls = static_cast<int>(120.0 * 44100.0 / 1024.0);
        for (int i = 0; i < pulls; ++i) {
            rab_pull(&f.rab, out.data(), 1024);
            owed += 1024.0 * (1.0 + drift);
            const int frames = static_cast<int>(owed);
            owed -= frames;
            rab_push(&f.rab, in.data(), frames);
            // Three quarters of the 120 s run is 90 s. Comparing that fill with the final one
            // shows that it has settled, not just passed through the expected range.
            if (i == pulls * 3 / 4) fill_at_90 = rab_fill_ms(&f.rab);
        }
        const double fill = rab_fill_ms(&f.rab);
        // For +0.3 % this is 180 × 1.15 = 207 ms and for −0.3 % it is 153 ms, both well inside the
        // ring and far from running empty.
        const double expected = 180.0 * (1.0 + drift / 0.02);
        EXPECT_NEAR(fill, expected, 0.02 * 180.0) << drift;
        EXPECT_NEAR(fill, fill_at_90, 1.5) << drift;
        EXPECT_NEAR(f.rab.correction, drift, 0.0003) << drift;
        RabStats stats;
        rab_get_stats(&f.rab, &stats);
        EXPECT_EQ(stats.underruns, 0u);
    }
}

TEST(ResampleBufferFidelity, SineKeepsFrequencyAndLevelAcrossRates)
{
    RabFixture f(host_config(48000.0));
    const double amplitude = 0.5;
    // Kept outside the lambda so that the sine runs on without a jump from one push to the next; a
    // break would disturb both the frequency and the level.
    u64 phase = 0;
    auto push_sine = [&](int frames) {
        std::vector<s16> data(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i, ++phase) {
            const s16 s = static_cast<s16>(std::lrint(amplitude * 32767.0 * std::sin(2 * kPi * 1000.0 * phase / 44100.0)));
            data[2 * i] = data[2 * i + 1] = s;
        }
        rab_push(&f.rab, data.data(), frames);
    };
    push_sine(7938 + 15);
    std::vector<s16> out;
    for (int block = 0; block < 200; ++block) { // 2 s of output
        // 480 frames at 48,000 Hz use up 441 at 44,100 Hz, the number pushed back below. The fill
        // therefore holds at the target, and the correction can be expected to stay exactly 0.
        std::vector<s16> chunk = f.pull(480);
        // The first 200 ms are left out so that the fade-in doesn't lower the measured level.
        if (block >= 20) out.insert(out.end(), chunk.begin(), chunk.end());
        push_sine(441);
    }
    const size_t frames = out.size() / 2;
    double sum_sq = 0.0;
    int first = -1, last = -1, crossings = 0;
    for (size_t i = 0; i < frames; ++i) {
        sum_sq += static_cast<double>(out[2 * i]) * out[2 * i];
        // Counts rising zero crossings on the left channel. The first and last of n crossings are
        // n − 1 periods apart, and one period is 48 frames here.
        if (i > 0 && out[2 * (i - 1)] < 0 && out[2 * i] >= 0) {
            if (first < 0) first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++crossings;
        }
    }
    const double hz = (crossings - 1) * 48000.0 / (last - first);
    EXPECT_NEAR(hz, 1000.0, 1.0);
    const double rms = std::sqrt(sum_sq / frames) / 32768.0;
    // A sine's RMS is its amplitude divided by √2, so 0 dB means an unchanged level.
    const double db = 20.0 * std::log10(rms / (amplitude / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(db), 0.1);
    EXPECT_EQ(f.rab.correction, 0.0);
}

TEST(ResampleBufferPlayback, ResumeAfterSinkReprimesOnlyBelowTarget)
{
    RabFixture low(host_config());
    // 8,000 frames give a fill of 7,985, just enough to start. After the pull about 5,985 remain,
    // some 136 ms, which is below the target, so playback must prime again.
    low.push_constant(100, 8000);
    low.pull(2000);
    // Set by hand so that the zeros expected below can only come from the resume call.
    low.rab.integral = 0.001;
    low.rab.correction = 0.002;
    low.rab.smoothed_error = 0.1;
    rab_resume_after_sink(&low.rab);
    EXPECT_EQ(low.rab.primed, 0);
    EXPECT_EQ(low.rab.integral, 0.0);
    EXPECT_EQ(low.rab.correction, 0.0);
    EXPECT_EQ(low.rab.smoothed_error, 0.0);
    EXPECT_EQ(low.rab.step, 1.0);

    RabFixture high(host_config());
    // About 8,885 frames remain after the pull, some 201 ms, so playback goes on without another
    // wait.
    high.push_constant(100, 9000);
    high.pull(100);
    rab_resume_after_sink(&high.rab);
    EXPECT_EQ(high.rab.primed, 1);
}

} // namespace
