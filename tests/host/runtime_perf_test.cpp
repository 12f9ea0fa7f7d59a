// The runtime performance diagnostics with an injected counter of 1,000 ticks a second (a tick is
// a millisecond), standard output and error captured; the stack profile and the debug toggle key.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/frame_count.h"
#include "host/runtime_perf.h"

namespace {

// Time stands still until a test moves it, which is why the expected figures can be exact.
u64 s_now = 0;
u64 fake_counter() { return s_now; }

// Cleared before and after each test, so neither the shell nor an earlier test decides a result. A
// switch that a new test sets belongs in this list.
constexpr const char *kSwitches[] = {"PSX_RUNTIME_PERF_DIAG", "PSX_RUNTIME_PERF_DIAG_MS", "PSX_BENCH_WINDOW"};

class RuntimePerf : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : kSwitches) unsetenv(name);
        s_now = 0;
        s_frame_count = 0;
        runtime_perf_set_clock(fake_counter, 1000);
        runtime_perf_reset();
    }
    void TearDown() override
    {
        for (const char *name : kSwitches) unsetenv(name);
        // Withdraws the fake counter before the reset, so later code does not go on reading s_now.
        runtime_perf_set_clock(nullptr, 0);
        runtime_perf_reset();
        s_frame_count = 0;
    }

    struct Output {
        std::string out, err;
    };
    // Runs the host frame's perf steps for frames first..last, each starting 20 ms after the last
    // and ending 15 ms after its start.
    static Output run_frames(u64 first, u64 last)
    {
        // Capturing begins before the first frame, because that frame prints the settings and
        // complaints about them. Googletest allows one capture per stream at a time, so each must
        // be fetched before the next run.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (u64 f = first; f <= last; ++f) {
            s_frame_count = f;
            // Time follows from the frame number, so separate calls join up: frame 3 runs from 60
            // to 75 and frame 4 starts at 80, whether or not both are in one call.
            s_now = 20 * f;
            runtime_perf_frame_begin();
            s_now += 15;
            runtime_perf_frame_end(s_now);
        }
        Output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }
    // Begins one frame at a chosen time and then asks for the periodic report, which run_frames
    // never does. No frame end is noted.
    static Output tick_at(u64 now, u64 frame)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        s_now = now;
        s_frame_count = frame;
        runtime_perf_frame_begin();
        runtime_perf_diag_tick();
        Output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }
};

TEST_F(RuntimePerf, OffKeepsEverythingSilent)
{
    // Empty text and text that merely starts with 0 are expected to count as off, just like "0".
    for (const char *value : {"0", "", "0yes"}) {
        runtime_perf_reset();
        setenv("PSX_RUNTIME_PERF_DIAG", value, 1);
        setenv("PSX_BENCH_WINDOW", "1:2", 1);
        const Output o = run_frames(1, 20);
        // 100,000 ms is far beyond the default interval of 5,000, so a report would be due if the
        // diagnostics were on.
        const Output t = tick_at(100000, 21);
        EXPECT_EQ(o.out + o.err + t.out + t.err, "") << value;
        EXPECT_EQ(runtime_perf_enabled(), 0) << value;
    }
}

TEST_F(RuntimePerf, IntervalIsReadAsWholeDecimalAndLimited)
{
    struct Case {
        const char *value;
        const char *interval;
        const char *err;
    };
    // Values outside 250 to 600000 are moved to the nearer limit without a message. Text that is
    // not wholly a number falls back to 5000 with one, and so does empty text, whereas an unset
    // variable is silent.
    const Case cases[] = {
        {nullptr, "5000", ""},
        {"100", "250", ""},
        {"1000", "1000", ""},
        {"700000", "600000", ""},
        {"abc", "5000", "quillfern: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='abc'\n"},
        {"12ms", "5000", "quillfern: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='12ms'\n"},
        {"", "5000", "quillfern: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS=''\n"},
    };
    for (const Case &c : cases) {
        // The settings are read at the first frame after a reset, so each case needs its own reset
        // to have its values noticed.
        runtime_perf_reset();
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        if (c.value)
            setenv("PSX_RUNTIME_PERF_DIAG_MS", c.value, 1);
        else
            unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
        const Output o = run_frames(1, 1);
        EXPECT_EQ(o.out, std::string("quillfern: runtime perf diagnostics enabled: interval=") + c.interval + " ms\n")
            << (c.value ? c.value : "(unset)");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST_F(RuntimePerf, ClampedIntervalPacesTheReports)
{
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "100", 1);
    // This first tick prints the enabling line and fixes the starting point at time 0.
    EXPECT_NE(tick_at(0, 0).out, "");
    EXPECT_EQ(tick_at(100, 6).out, "") << "100 ms became 250";
    EXPECT_EQ(tick_at(249, 14).out, "");
    // 15 frames in 250 ms make 60.00 Hz. Searching backwards from position 0 can match only at the
    // start, so a result of 0 means the line begins with this text.
    EXPECT_EQ(tick_at(250, 15).out.rfind("quillfern: runtime cadence: guest=60.00 Hz, ", 0), 0u);
}

TEST_F(RuntimePerf, BenchWindowRefusals)
{
    // In turn: start below 1, an empty window, a reversed one, no numbers, a missing end, a
    // missing start, trailing text and a negative start.
    for (const char *value : {"0:10", "10:10", "20:10", "abc", "5:", ":9", "5:9x", "-1:5"}) {
        runtime_perf_reset();
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        setenv("PSX_BENCH_WINDOW", value, 1);
        // 30 frames run past the ends of the numeric pairs such as 0:10, so a window accepted by
        // mistake would have printed its line.
        const Output o = run_frames(1, 30);
        EXPECT_EQ(o.err, std::string("quillfern: ignoring invalid PSX_BENCH_WINDOW='") + value +
                             "' (expected start:end, start >= 1, end > start)\n");
        EXPECT_EQ(o.out, "quillfern: runtime perf diagnostics enabled: interval=5000 ms\n") << value;
    }
}

TEST_F(RuntimePerf, BenchWindowPrintsOnceWhenItsLastFrameStarts)
{
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_BENCH_WINDOW", "100:200", 1);
    const Output before = run_frames(1, 199);
    EXPECT_EQ(before.out, "quillfern: runtime perf diagnostics enabled: interval=5000 ms, bench=100:200\n");
    // Frame 100 starts at 2000 and frame 200 at 4000, which gives 2000 ms. The end frame only
    // closes the window and is not counted, and the guest's share is 100 times 5 ms. The figures
    // after dirty_insns are not compared.
    const Output at_end = run_frames(200, 200);
    // 100 frames of 20 ms; the guest ran 5 ms between each frame's end and the next start.
    EXPECT_EQ(at_end.out.rfind("[BENCH] window=100:200 frames=100 wall_ms=2000.000 guest_work_ms=500.000 pacer_ms=0.000 "
                               "autocapture_main_ms=0.000 provider_poll_ms=0.000 dirty_insns=+0 ",
                               0),
              0u)
        << at_end.out;
    EXPECT_EQ(at_end.out.back(), '\n');
    EXPECT_EQ(at_end.out.find('\n'), at_end.out.size() - 1) << "one line";
    EXPECT_EQ(run_frames(201, 400).out, "") << "the window reports once";
}

TEST_F(RuntimePerf, TimedStepsAddToTheirFigures)
{
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_BENCH_WINDOW", "1:3", 1);
    run_frames(1, 1);
    // Added between frames 1 and 2, inside the window 1:3, so they must appear in its line. One
    // tick is a millisecond, hence 7 prints as 7.000.
    runtime_perf_add_pacer(7);
    runtime_perf_add_autocapture(3);
    runtime_perf_add_provider_poll(2);
    run_frames(2, 2);
    const Output o = run_frames(3, 3);
    EXPECT_NE(o.out.find(" pacer_ms=7.000 autocapture_main_ms=3.000 provider_poll_ms=2.000 "), std::string::npos) << o.out;
}

TEST_F(RuntimePerf, FirstPeriodicReportOnlySetsTheBaseline)
{
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "1000", 1);
    EXPECT_EQ(tick_at(0, 0).out, "quillfern: runtime perf diagnostics enabled: interval=1000 ms\n");
    EXPECT_EQ(tick_at(500, 30).out, "");
    EXPECT_EQ(tick_at(999, 59).out, "");
    // 60 frames since time 0 over exactly 1000 ms; the tick at 999 was one short of the interval.
    const std::string first = tick_at(1000, 60).out;
    EXPECT_EQ(first.rfind("quillfern: runtime cadence: guest=60.00 Hz, spu=", 0), 0u) << first;
    EXPECT_NE(first.find("; capture triggers=+0 overlays=+0 last_dispatch_delta="), std::string::npos) << first;
    EXPECT_EQ(tick_at(1500, 90).out, "") << "the report became the baseline";
    // Two intervals have passed since the report at 1000. The rate uses the time really elapsed,
    // 120 frames in 2000 ms, so it stays at 60.00 and does not double.
    EXPECT_EQ(tick_at(3000, 180).out.rfind("quillfern: runtime cadence: guest=60.00 Hz, ", 0), 0u);
}

TEST_F(RuntimePerf, StackProfileKeepsEveryHundredTwentyEighthFrame)
{
    for (u32 f = 1; f <= 1000; ++f) stack_profile_note_frame(f);
    char text[4096];
    const size_t length = stack_profile_json(text, sizeof text);
    std::string samples;
    // Multiples of 128 up to 1000 are 128 to 896, seven in all, as 1024 lies beyond. Frame 1000 is
    // no sample but still appears as "now".
    for (u32 f = 128; f <= 896; f += 128) samples += (f == 128 ? "" : ",") + std::string("{\"f\":") + std::to_string(f) + ",\"kb\":0}";
    const std::string wanted = "{\"now\":{\"f\":1000,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":7,\"samples\":[" + samples + "]}";
    EXPECT_EQ(std::string(text), wanted);
    EXPECT_EQ(length, wanted.size());
}

TEST_F(RuntimePerf, StackProfileRingAndShortBuffers)
{
    // 600 samples go into a ring of 512, so the oldest 88 are dropped. The first one kept is
    // number 89, frame 11392, and the last is number 600, frame 76800.
    for (u32 f = 1; f <= 600 * 128; ++f) stack_profile_note_frame(f);
    // 512 samples of about 19 characters need roughly 10 KB, so this buffer holds the whole
    // profile.
    static char text[65536];
    stack_profile_json(text, sizeof text);
    const std::string whole(text);
    EXPECT_NE(whole.find("\"count\":512,\"samples\":[{\"f\":11392,\"kb\":0},"), std::string::npos) << "oldest kept: 89 x 128";
    EXPECT_EQ(whole.substr(whole.size() - 21), ",{\"f\":76800,\"kb\":0}]}");

    // Too small for all the samples, yet the text must still close its list and object. The
    // returned length is that of the shortened text, not the length the whole would need.
    char small[200];
    const size_t length = stack_profile_json(small, sizeof small);
    EXPECT_EQ(length, std::strlen(small));
    EXPECT_EQ(std::string(small).substr(length - 2), "]}");
    // Not even the part before the samples fits, so the result is length 0 and an empty string,
    // not a broken piece of JSON.
    char tiny[16];
    EXPECT_EQ(stack_profile_json(tiny, sizeof tiny), 0u);
    EXPECT_STREQ(tiny, "");
}

TEST_F(RuntimePerf, DebugToggleKeyIsUnavailable)
{
    char state[256] = "x";
    EXPECT_EQ(psx_debug_toggle_key('1', state, sizeof state), 0);
    EXPECT_STREQ(state, "unavailable (debug tools not built)");
    // The message needs 36 bytes with its terminator. With 8 the buffer keeps its old text instead
    // of a cut message, and the return value is 0 either way, so a caller cannot tell from it
    // whether the text was written.
    char short_state[8] = "keep";
    EXPECT_EQ(psx_debug_toggle_key('1', short_state, sizeof short_state), 0);
    EXPECT_STREQ(short_state, "keep");
}

} // namespace
