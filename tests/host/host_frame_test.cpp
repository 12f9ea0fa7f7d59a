// The per-VBlank host frame: the headless fast path, the load-transition ring, the rules of the
// adaptive view and the fast-forward divider, the audio step's sink and movie-skip mute, and the
// presentation dispatch (netplay movie divider, catch-up presents, frame blend, 24-bit cut-over,
// the blank frame of a switched-off display), plus the display timing JSON.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "geometry/ws_config.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "host/cadence_settings.h"
#include "host/frame_pacing.h"
#include "host/game_config_state.h"
#include "host/game_window.h"
#include "host/host_audio_step.h"
#include "host/host_frame.h"
#include "host/host_frame_dispatch.h"
#include "host/host_frame_pad.h"
#include "host/host_frame_services.h"
#include "host/host_settings.h"
#include "host/live_video.h"
#include "host/present_cadence.h"
#include "host/present_ring.h"
#include "host/run_modes.h"
#include "host/runtime_perf.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "host/video_telemetry.h"
#include "input/controller_map.h"
#include "input/controller_policy.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/host_players.h"
#include "input/sio.h"
#include "media/audio_output.h"
#include "media/audio_sync.h"
#include "exec/code_provider.h"
#include "exec/fntrace.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_capture.h"
#include "platform/standin_calls.h"
#include "ui/psx_runtime_menu.h"
#include "game_config_load.h"
#include "host_test_util.h"

// The renderer's render-thread start, recorded; it starts.
extern "C" int __wrap_gl_renderer_render_thread_start(int frames_in_flight)
{
    // The count is stored as it was asked for, so a case can tell a request of 20 from the 8 that
    // the start line reports.
    standin_record("gl_renderer_render_thread_start", std::to_string(frames_in_flight));
    return 1;
}

// The render thread's statistics and frame generation's counts as a case scripts them: while
// scripted, every reading answers a render thread busy half of the time since the first reading and
// waiting a quarter of it, and each count reading adds two generated frames and one real one.
namespace {
// Switches both wraps below between scripted and real answers. The fixture's reset does not touch
// it, so the case that turns it on must turn it off again.
bool s_scripted_counts = false;
// Zero in s_first_ns means no reading has been taken yet. The other two are running totals, and
// s_real grows by one per count reading, so it also tells how many readings were made.
u64 s_first_ns = 0, s_generated = 0, s_real = 0;

// The first call fixes the base and returns 0, so the first statistics reading shows no busy time
// at all. Later readings grow from that base, and the difference between any two of them keeps the
// same shares.
u64 scripted_elapsed_ns()
{
    const u64 now = static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
    if (!s_first_ns) s_first_ns = now;
    return now - s_first_ns;
}
} // namespace

extern "C" void __real_rt_get_stats(RtStats *out);
extern "C" void __wrap_rt_get_stats(RtStats *out)
{
    // Outside the scripted case the real statistics pass through, so the other cases in this
    // binary are not affected by the wrap.
    if (!s_scripted_counts) return __real_rt_get_stats(out);
    *out = RtStats{};
    const u64 elapsed = scripted_elapsed_ns();
    out->running = 1;
    out->busy_ns = elapsed / 2;
    out->frame_wait_ns = elapsed / 4;
}

extern "C" void __real_gl_renderer_frame_gen_counts(u64 *generated, u64 *real);
extern "C" void __wrap_gl_renderer_frame_gen_counts(u64 *generated, u64 *real)
{
    if (!s_scripted_counts) return __real_gl_renderer_frame_gen_counts(generated, real);
    // The counts are totals, not per-reading amounts: the first reading answers 2 and 1, the
    // second 4 and 2, the third 6 and 3.
    s_generated += 2;
    s_real += 1;
    *generated = s_generated;
    *real = s_real;
}

namespace {

// Growing the record past 16 bytes stops the build here, so a new field has to find room within
// the present size.
static_assert(sizeof(LoadTransitionRecord) == 16);

// Puts the shared frame state back both before and after a case, so neither an earlier suite nor a
// failed assertion leaks into the next one. Variables and globals not named in reset() are the
// case's own to restore.
class HostFrame : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        host_frame_reset();
        present_ring_reset();
        present_cadence_reset();
        psx_video_telemetry_reset();
        host_hotkeys_reset();
        // Cases start with presentation on; those that want the fast path without a window set
        // this themselves.
        g_headless = 0;
        // Environment variables belong to the whole process and would outlive the case that set
        // them.
        unsetenv("PSX_FRAME_BLEND");
        unsetenv("PSX_FAST_FORWARD_SPEED");
    }
};

TEST_F(HostFrame, HeadlessFramesAreSkippedAndNeverPresentedOrPaced)
{
    g_headless = 1;
    // Cleared by hand so that the zero found at the end shows that no frame in between set a
    // deadline.
    s_frame_pacer = 0;
    for (u64 i = 1; i <= 5; ++i) {
        const VBlankFrameResult r = sdl_vblank_present_body();
        EXPECT_EQ(r.skipped, 1);
        EXPECT_EQ(r.netplay_active, 0);
        EXPECT_EQ(r.input_override, -1);
        // Skipped frames still count, and the counter has already moved when the call returns: the
        // first frame leaves 1.
        EXPECT_EQ(s_frame_count, i);
    }
    EXPECT_EQ(present_ring_total(), 0u);
    EXPECT_EQ(s_frame_pacer, 0u) << "the pacer never armed";
    PsxVideoTelemetrySnapshot snap{};
    psx_video_telemetry_snapshot(&snap);
    EXPECT_EQ(snap.presents, 0u);
}

TEST_F(HostFrame, EveryFrameRunsThePerfDiagnosticsAndTheStackProfile)
{
    g_headless = 1;
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    // The window runs from frame 2 to frame 130, which is the 128 frames the bench line must
    // report.
    setenv("PSX_BENCH_WINDOW", "2:130", 1);
    testing::internal::CaptureStdout();
    // 140 frames go past the window's end at 130, so the line has had its chance to print, and ten
    // more frames show that it is not printed again.
    for (int i = 0; i < 140; ++i) sdl_vblank_present_body();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_BENCH_WINDOW");
    EXPECT_EQ(out.rfind("quillfern: runtime perf diagnostics enabled: interval=5000 ms, bench=2:130\n", 0), 0u) << out;
    const size_t bench = out.find("[BENCH] window=2:130 frames=128 ");
    EXPECT_NE(bench, std::string::npos) << out;
    // The search resumes one character after the first hit, so it finds only a second bench line.
    EXPECT_EQ(out.find("[BENCH]", bench + 1), std::string::npos) << "one line";
    char profile[512];
    stack_profile_json(profile, sizeof profile);
    // With a stride of 128, a run of 140 frames gives one sample, at frame 128; the next would
    // come at 256. The "now" part follows the last frame instead.
    EXPECT_STREQ(profile, "{\"now\":{\"f\":140,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":1,\"samples\":[{\"f\":128,\"kb\":0}]}");
}

// The self-check's frame step and its replay ask, as the host frame reaches them (wrapped): a case
// can make the self-check replay its recorded pads; otherwise the real answer is given.
int g_selfcheck_replay = -1;
// Holds the argument of each self-check step in order, so its length is the number of steps taken.
std::vector<int> g_selfcheck_steps;

} // namespace

extern "C" int __real_psx_selfcheck_replay_input(void);
extern "C" int __wrap_psx_selfcheck_replay_input(void)
{
    // A value of 0 or 1 is forced as the answer; a negative one asks the real function.
    return g_selfcheck_replay >= 0 ? g_selfcheck_replay : __real_psx_selfcheck_replay_input();
}
extern "C" void __real_psx_selfcheck_finish_frame(int no_window);
extern "C" void __wrap_psx_selfcheck_finish_frame(int no_window)
{
    // The step is noted and then still carried out, so wrapping it does not change what the frame
    // does.
    g_selfcheck_steps.push_back(no_window);
    __real_psx_selfcheck_finish_frame(no_window);
}

namespace {

TEST_F(HostFrame, TheSelfCheckStepsEveryFrameAndItsRecordedPadsKeepThePorts)
{
    g_headless = 1;
    g_selfcheck_steps.clear();
    // A value no released pad would show. If the frame wrote live input to the port, this pattern
    // would be gone.
    sio_set_pad_state_slot(0, 0x1234);
    g_selfcheck_replay = 1;
    sdl_vblank_present_body();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234) << "the live input stays off the ports while it replays";
    g_selfcheck_replay = 0;
    sdl_vblank_present_body();
    // Pad buttons are active low: a set bit is a released button, so all sixteen bits set means
    // nothing is pressed.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "headless frames release the pads otherwise";
    g_selfcheck_replay = -1;
    EXPECT_EQ(g_selfcheck_steps, (std::vector<int>{0, 0})) << "one step a frame; two pads need no multitap";
}

// Runs headless frames until the process ends, for at most 10 s of ticks; standard output goes to
// standard error, where the death test reads it.
[[noreturn]] void run_frames_until_exit()
{
    dup2(2, 1);
    g_headless = 1;
    // The bound turns an exit that does not come into an abort with a message, which fails the
    // expected exit status instead of hanging the run.
    const u64 limit = SDL_GetTicks64() + 10000;
    while (SDL_GetTicks64() < limit) sdl_vblank_present_body();
    std::fprintf(stderr, "still running\n");
    std::abort();
}

using HostFrameDeathTest = HostFrame;

TEST_F(HostFrameDeathTest, TimedExitEndsWithStatusZero)
{
    setenv("PSX_EXIT_AFTER_MS", "300", 1);
    // The frames run in the death test's child process, so the headless flag and the redirected
    // output do not reach the parent. The pattern is anchored at both ends, so any further output
    // from the child would fail it.
    EXPECT_EXIT(run_frames_until_exit(), testing::ExitedWithCode(0),
                "^quillfern: will exit after 300 ms \\(PSX_EXIT_AFTER_MS\\)\n"
                "quillfern: PSX_EXIT_AFTER_MS reached, exiting\n$");
    unsetenv("PSX_EXIT_AFTER_MS");
}

// At least one report before the exit, however the machine's load spaces the frames.
TEST_F(HostFrameDeathTest, FrameReportAnnouncesOnceThenReportsInItsFormat)
{
    setenv("PSX_EXIT_AFTER_MS", "250", 1);
    setenv("PSX_FRAME_REPORT_MS", "100", 1);
    const char *number = "[0-9]+";
    // One digit after the point, with an optional minus sign, since the figures are printed to one
    // decimal.
    const char *fixed1 = "-?[0-9]+\\.[0-9]";
    const std::string line = std::string("quillfern: frames=") + number + " elapsed_ms=" + number + " fps=" + fixed1 +
                             " avg_fps=" + fixed1 + " emu_busy=" + fixed1 + "% render_busy=" + fixed1 +
                             "% dynres=-?[0-9]+ load=[0-9]+\\.[0-9][0-9] gen_fps=" + fixed1 + " real_fps=" + fixed1 +
                             "\n";
    // The group with a plus sign accepts one or more report lines between the two announcements
    // and the exit line. An interval of 100 ms in a run of 250 ms allows about two, and a slow
    // machine may manage fewer.
    EXPECT_EXIT(run_frames_until_exit(), testing::ExitedWithCode(0),
                std::string("^quillfern: frame report every 100 ms\nquillfern: will exit after 250 ms "
                            "\\(PSX_EXIT_AFTER_MS\\)\n(") +
                    line + ")+quillfern: PSX_EXIT_AFTER_MS reached, exiting\n$");
    unsetenv("PSX_EXIT_AFTER_MS");
    unsetenv("PSX_FRAME_REPORT_MS");
}

// The report's render-thread and frame-generation figures are measured: a render thread busy half
// of the time and waiting a quarter of it, and twice as many generated frames as real ones.
TEST_F(HostFrame, FrameReportMeasuresTheRenderThreadAndFrameGeneration)
{
    setenv("PSX_FRAME_REPORT_MS", "100", 1);
    g_headless = 1;
    s_scripted_counts = true;
    // Clearing the base makes the first scripted reading start the clock, and clearing s_real lets
    // the loop below count readings from zero.
    s_first_ns = s_generated = s_real = 0;
    testing::internal::CaptureStdout();
    // Each report reads the counts once, after the reading that armed the report.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Three readings mean the one that armed the report and two finished reports. The time limit
    // ends the loop if reports stop coming, and the assertion after it then shows the output.
    while (s_real < 3 && std::chrono::steady_clock::now() < limit) {
        sdl_vblank_present_body();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // Switched off before the first assertion, because a failed ASSERT leaves the function and
    // would otherwise leave the scripted answers on for later cases.
    s_scripted_counts = false;
    unsetenv("PSX_FRAME_REPORT_MS");
    ASSERT_GE(s_real, 3u) << "no two reports in 20 s: " << out;
    // The groups are, in order, emu_busy, render_busy, dynres, load, gen_fps and real_fps. Only
    // the first accepts a minus sign, so a negative value in any other fails the match.
    const std::regex figures("emu_busy=(-?[0-9.]+)% render_busy=([0-9.]+)% dynres=([0-9]+) load=([0-9.]+) "
                             "gen_fps=([0-9.]+) real_fps=([0-9.]+)\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, figures)) << out;
    // Waiting a quarter of the time leaves at most 75% busy; one more point is allowed for
    // rounding and for the clocks being read at slightly different moments.
    EXPECT_LE(std::stod(m[1]), 76.0) << "a quarter of the time waiting on the render thread";
    EXPECT_NEAR(std::stod(m[2]), 50.0, 10.0) << out;
    EXPECT_GE(std::stoi(m[3]), 1) << "the scale drawn at";
    EXPECT_EQ(std::stod(m[4]), 0.0) << "no dynamic resolution, no load";
    EXPECT_GT(std::stod(m[6]), 0.0) << out;
    // Each figure is rounded to one decimal and so is off by up to 0.05. Doubling the real rate
    // doubles its error to 0.1, which makes 0.15 in the worst case, inside the 0.2 allowed.
    EXPECT_NEAR(std::stod(m[5]), 2.0 * std::stod(m[6]), 0.2) << out;
}

TEST_F(HostFrame, TimedExitOfZeroOrBelowNeverFires)
{
    g_headless = 1;
    for (const char *value : {"0", "-5", ""}) {
        // Each value is tried in a freshly reset session, so nothing set up under the one before
        // can decide the outcome.
        host_frame_reset();
        setenv("PSX_EXIT_AFTER_MS", value, 1);
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) sdl_vblank_present_body(); // an exit here ends the test binary
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "'" << value << "'";
    }
    unsetenv("PSX_EXIT_AFTER_MS");
}

TEST_F(HostFrame, LoadTransitionsKeepTheLast512BySequence)
{
    // All three flags equal their start values, and a note is recorded only when a flag changes.
    load_transition_note(0, 0, 0, 0);
    EXPECT_EQ(load_transition_total(), 0u) << "no change from the start values";
    s_frame_count = 7;
    // 70000 does not fit the stored count, which stops at 65535 rather than wrapping round to
    // 4464.
    load_transition_note(1, 0, 0, 70000);
    // The flags are as before and only the read count differs, which is not a change of state, so
    // the total stays at 1.
    load_transition_note(1, 0, 0, 3);
    ASSERT_EQ(load_transition_total(), 1u);
    LoadTransitionRecord r{};
    ASSERT_EQ(load_transition_get(0, &r), 1);
    EXPECT_EQ(r.frame, 7u);
    EXPECT_EQ(r.window_reads, 65535u) << "clamped";
    EXPECT_EQ(r.reading, 1);
    EXPECT_EQ(r.loading, 0);
    EXPECT_EQ(r.turbo, 0);
    EXPECT_EQ(std::vector<u8>(r.reserved, r.reserved + 3), std::vector<u8>(3, 0));
    // Sequence numbers start at 0, so a total of 1 means that 0 is the only one that exists.
    EXPECT_EQ(load_transition_get(1, &r), 0) << "not written yet";
    for (int i = 0; i < 600; ++i) {
        s_frame_count = 100 + i;
        // The first pass sets loading and clears reading, and each later pass flips reading, so
        // all 600 notes are changes and the total becomes 601.
        load_transition_note(i & 1, 1, 0, i);
    }
    ASSERT_EQ(load_transition_total(), 601u);
    // With 601 written and 512 kept, the oldest sequence still held is 601 - 512 = 89. Number 88
    // has been overwritten and is refused rather than answered with a newer record.
    EXPECT_EQ(load_transition_get(88, &r), 0) << "513 behind";
    ASSERT_EQ(load_transition_get(89, &r), 1) << "512 behind";
    // Sequence 0 was written before the loop, so sequence s came from pass s - 1: number 89 is
    // pass 88 and thus frame 188.
    EXPECT_EQ(r.frame, 100u + 88u);
    ASSERT_EQ(load_transition_get(600, &r), 1);
    EXPECT_EQ(r.frame, 100u + 599u);
    EXPECT_EQ(r.window_reads, 599u);
}

TEST(HostFrameRules, AdaptiveViewAspect)
{
    // The window's shape is reduced by its common divisor: 1026 x 768 divided by 6 gives 171:128.
    // The maximum is compared by ratio: 2560 x 9 = 23040 is more than 21 x 1080 = 22680, so 21:9
    // is used, while 1920 x 9 = 17280 is less and leaves 16:9.
    struct Case {
        int w, h, max_num, max_den, num, den;
    } cases[] = {
        {1920, 1080, 0, 0, 16, 9},  // no maximum: the window reduced
        {1920, 1080, 21, 9, 16, 9}, // narrower than the maximum: still the window's
        {2560, 1080, 21, 9, 21, 9}, // at least the maximum: the maximum
        {1024, 768, 0, 0, 4, 3},
        {1025, 768, 0, 0, 4, 3}, // 3 x 1024 = 4 x 768: not wider than 4:3
        {1026, 768, 0, 0, 171, 128},
    };
    for (const Case &c : cases) {
        int num = 0, den = 0;
        ASSERT_EQ(psx_adaptive_view_aspect(c.w, c.h, c.max_num, c.max_den, &num, &den), 1);
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
    // Starting values that no result would produce, to show that a window without width leaves the
    // outputs as they were.
    int num = 5, den = 7;
    EXPECT_EQ(psx_adaptive_view_aspect(0, 1080, 0, 0, &num, &den), 0);
    EXPECT_EQ(num, 5);
}

TEST(HostFrameRules, FastForwardPresentDivider)
{
    EXPECT_EQ(host_frame_fast_forward_divider(-1.0), 4) << "max";
    // A fractional speed is rounded up: 2.5 times presents one frame in three. Whole speeds are
    // used as they are, and the negative value for "max" has a fixed divider of its own.
    EXPECT_EQ(host_frame_fast_forward_divider(2.5), 3);
    EXPECT_EQ(host_frame_fast_forward_divider(2.0), 2);
    EXPECT_EQ(host_frame_fast_forward_divider(1.0), 1);
    EXPECT_EQ(host_frame_fast_forward_divider(16.0), 16);
}

// ---- Audio step ----

TEST(HostAudioStep, SinkDecision)
{
    // The fields stand in the order of the function's arguments, with the expected answer last.
    // There are three separate ways to a sink: fast forward held with sync at a speed other than
    // 1.0, the boot skip, or a turbo load whose own sink is on.
    struct Case {
        int sync, boot, held;
        double m;
        int turbo, turbo_sink, sink;
    } cases[] = {
        {1, 0, 1, 1.0, 0, 0, 0}, // 1.0x never sinks
        {1, 0, 1, 2.0, 0, 0, 1}, // 2.0x with audio sync does
        {0, 0, 1, 2.0, 0, 0, 0}, // not without sync
        {1, 1, 0, 1.0, 0, 0, 1}, // the boot skip
        {0, 0, 0, 1.0, 1, 1, 1}, // turbo loads with their sink on
        {0, 0, 0, 1.0, 1, 0, 0},
        {1, 0, 1, -1.0, 0, 0, 1}, // max
    };
    for (const Case &c : cases)
        EXPECT_EQ(host_audio_sink_wanted(c.sync, c.boot, c.held, c.m, c.turbo, c.turbo_sink), c.sink)
            << c.sync << c.boot << c.held << " " << c.m << " " << c.turbo << c.turbo_sink;
}

class HostAudio : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        host_audio_step_reset();
        host_frame_reset();
        psx_audio_sync_set_enabled(0);
        // Cleared so that a fade-in found later was started by the case itself.
        sdl_audio_fadein_left = 0;
        g_audio_unmute_resync = 0;
        host_hotkeys_reset();
        unsetenv("PSX_FAST_FORWARD_SPEED");
    }
};

TEST_F(HostAudio, OneSkippedMovieFrameMutesNineFramesThenFadesIn)
{
    std::vector<int> gates;
    gates.push_back(host_audio_step(0, 1, 0, 1));
    EXPECT_EQ(s_presentation_fast_forward, 1) << "a skipping frame runs fast";
    // Frame 1 skipped the movie and frames 2 to 12 do not. The gate stays shut through frame 9 and
    // opens at frame 10, so eight frames after the skip are still muted.
    for (u32 f = 2; f <= 12; ++f) gates.push_back(host_audio_step(0, 0, 0, f));
    const std::vector<int> want = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(gates, want);
    EXPECT_EQ(sdl_audio_fadein_left, SDL_AUDIO_FADE_FRAMES);
    EXPECT_EQ(SDL_AUDIO_FADE_FRAMES, 1764);
    // Together with the full fade-in above, this shows that leaving the mute both ramps the volume
    // and asks for the audio to be brought back in step.
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(s_presentation_fast_forward, 0);
}

TEST_F(HostAudio, FastForwardSinksOnlyWithSyncAndNotAtOneX)
{
    g_manual_turbo_latched = 1;
    setenv("PSX_FAST_FORWARD_SPEED", "1.0", 1);
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(host_audio_step(0, 0, 1, 1), SDL_AUDIO_GATE_OPEN);
    setenv("PSX_FAST_FORWARD_SPEED", "2.0", 1);
    // The reset comes after the new speed is in the environment and before the latch is set again,
    // because it puts the hotkey state back to its start, the latch included.
    host_hotkeys_reset();
    g_manual_turbo_latched = 1;
    EXPECT_EQ(host_audio_step(0, 0, 1, 2), SDL_AUDIO_GATE_SINK);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    // The third argument ends the fast forward although the latch is still set, so it is this
    // argument that the step follows.
    EXPECT_EQ(host_audio_step(0, 0, 0, 3), SDL_AUDIO_GATE_OPEN) << "the sink ends with a fade-in";
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(sdl_audio_fadein_left, SDL_AUDIO_FADE_FRAMES);
    psx_audio_sync_set_enabled(0);
    // The speed is still 2.0 and fast forward is on again; sync alone differs from the frame that
    // sank.
    EXPECT_EQ(host_audio_step(0, 0, 1, 4), SDL_AUDIO_GATE_OPEN) << "no sink without audio sync";
}

// The catch-up sink at 60 ticks a frame, the pacer's deadline at 1000 and a ring with a 40 ms
// low-water mark.
HostAudioCatchupInput behind(u64 underruns, u64 now, double queued_ms)
{
    // Fields not set below stay zero, so netplay, no_catchup and sink_was_active all permit a
    // catch-up. A case gets the favourable conditions and changes just the one it is about.
    HostAudioCatchupInput in{};
    in.audio_sync = 1;
    in.wall_pace = 1;
    in.underruns = underruns;
    in.queued_ms = queued_ms;
    in.low_water_ms = 40.0;
    in.now = now;
    in.deadline = 1000;
    in.period_ticks = 60;
    return in;
}

TEST(HostAudioStep, CatchUpSinksOnlyBehindTheDeadlineWithUnderrunsAndSync)
{
    HostAudioCatchup c{};
    // 100 ticks late with a full enough ring, but the underrun count equals the one in the fresh
    // state, so nothing is new.
    HostAudioCatchupInput in = behind(0, 1100, 50.0);
    EXPECT_EQ(host_audio_catchup_step(&c, &in), 0) << "no underrun yet";
    in = behind(1, 1059, 50.0);
    EXPECT_EQ(host_audio_catchup_step(&c, &in), 0) << "59 ticks late is under one period";
    EXPECT_EQ(c.active, 0);
    in = behind(2, 1060, 50.0);
    // Starting needs both at once: a higher underrun count than at the last step, and a delay of
    // at least one period. 1060 is exactly 60 ticks after the deadline of 1000, so the limit
    // itself counts.
    EXPECT_EQ(host_audio_catchup_step(&c, &in), 1) << "a new underrun, a period late, 50 ms queued";
    in = behind(2, 1001, 30.0);
    // Dropping queued audio below the mark would starve the output, so the frame does not sink,
    // yet the catch-up is not over.
    EXPECT_EQ(host_audio_catchup_step(&c, &in), 0) << "under the low-water mark";
    EXPECT_EQ(c.active, 1) << "stays active while the deadline keeps passing";
    in = behind(2, 1001, 40.0);
    // 40.0 ms is exactly the mark and is enough. One tick late is also enough here, since the full
    // period is only needed to start, not to go on.
    EXPECT_EQ(host_audio_catchup_step(&c, &in), 1);
    in = behind(2, 1000, 40.0);
    // Reaching the deadline exactly is on time, and that ends the catch-up.
    EXPECT_EQ(host_audio_catchup_step(&c, &in), 0) << "on time again";
    EXPECT_EQ(c.active, 0);

    struct Case {
        const char *name;
        void (*change)(HostAudioCatchupInput *);
    } never[] = {
        {"without audio sync", [](HostAudioCatchupInput *i) { i->audio_sync = 0; }},
        {"in netplay", [](HostAudioCatchupInput *i) { i->netplay = 1; }},
        {"without wall-clock pacing", [](HostAudioCatchupInput *i) { i->wall_pace = 0; }},
        {"while the frame skips or sinks", [](HostAudioCatchupInput *i) { i->no_catchup = 1; }},
        {"after a sink the catch-up did not start", [](HostAudioCatchupInput *i) { i->sink_was_active = 1; }},
        {"without a deadline", [](HostAudioCatchupInput *i) { i->deadline = 0; }},
    };
    // Ten frames, each with one more underrun and 100 ticks later than the last: from 1100 to 2000
    // against a deadline of 1000, with 80 ms queued. Unchanged input would sink from the second
    // frame on, so a sum of zero comes from the one changed field.
    for (const Case &k : never) {
        HostAudioCatchup state{};
        int sinks = 0;
        for (u64 f = 0; f < 10; ++f) {
            HostAudioCatchupInput i = behind(f, 1000 + 100 * (f + 1), 80.0);
            k.change(&i);
            sinks += host_audio_catchup_step(&state, &i);
        }
        EXPECT_EQ(sinks, 0) << k.name;
    }
}

// ---- Presentation dispatch ----

TEST(HostFrameDispatch, NetplayMovieDivider)
{
    // Whole numbers from 1 to 8 are taken. A value out of range, trailing text such as "3x", an
    // empty string and an unset variable all give 2.
    EXPECT_EQ(host_frame_net_fmv_divider("3"), 3);
    EXPECT_EQ(host_frame_net_fmv_divider("1"), 1);
    EXPECT_EQ(host_frame_net_fmv_divider("8"), 8);
    for (const char *bad : {"0", "9", "text", "3x", "", static_cast<const char *>(nullptr)})
        EXPECT_EQ(host_frame_net_fmv_divider(bad), 2) << (bad ? bad : "(unset)");
    std::vector<int> presented;
    int counter = 0;
    for (int frame = 1; frame <= 10; ++frame)
        if (host_frame_net_fmv_step(3, &counter)) presented.push_back(frame);
    // The step presents while the counter is at its start and then drops two frames, so with a
    // divider of 3 the first movie frame is shown at once instead of after a wait.
    EXPECT_EQ(presented, (std::vector<int>{1, 4, 7, 10}));
    // The counter belongs to the caller, so a new run has to start it from zero here.
    counter = 0;
    int every = 0;
    for (int frame = 1; frame <= 5; ++frame) every += host_frame_net_fmv_step(1, &counter);
    EXPECT_EQ(every, 5);
}

TEST(HostFrameDispatch, RollbackCatchUpPresentsLiveAtMostEvery150Ms)
{
    u64 last = 0;
    std::vector<u64> live;
    for (u64 now = 1000; now < 1500; now += 16)
        if (host_frame_catchup_presents_live(30, now, &last)) live.push_back(now);
    // The loop moves in steps of 16 ms. After 1000, the step at 1144 is only 144 ms later and too
    // early; 1160 is the first at 150 ms or more, which is why the live frames lie 160 ms apart.
    EXPECT_EQ(live, (std::vector<u64>{1000, 1160, 1320, 1480}));
    last = 0;
    int any = 0;
    // The time condition holds from the first step, since last is 0 again; the smaller first
    // argument alone keeps every frame back.
    for (u64 now = 1000; now < 1500; now += 16) any += host_frame_catchup_presents_live(24, now, &last);
    EXPECT_EQ(any, 0);
}

TEST(HostFrameDispatch, RingKinds)
{
    // The first flag decides on its own, the second matters only without it, and 3 stands for
    // neither. Kind 0 is not among the answers; it appears in the ring for a switched-off display.
    EXPECT_EQ(host_frame_present_kind(1, 1), 1);
    EXPECT_EQ(host_frame_present_kind(1, 0), 1);
    EXPECT_EQ(host_frame_present_kind(0, 1), 2);
    EXPECT_EQ(host_frame_present_kind(0, 0), 3);
}

TEST(HostFrameDispatch, FrameBlendHalvesWithTheSameSizedPrevious)
{
    host_frame_dispatch_reset();
    const int vga = 640 * 480;
    EXPECT_EQ(vga, 307200);
    std::vector<u32> a(vga, 0xFF204060u), b(vga, 0x00A0C0E2u);
    EXPECT_EQ(host_frame_blend(a.data(), vga), 0) << "no previous picture";
    EXPECT_EQ(a[0], 0xFF204060u);
    ASSERT_EQ(host_frame_blend(b.data(), vga), 1);
    // Each channel is halved before adding, so none can carry into its neighbour: 0x102030 +
    // 0x506071 = 0x6080A1. Alpha is forced to opaque even though this picture came in with alpha
    // 0.
    EXPECT_EQ(b[vga - 1], 0xFF000000u | (0x102030u + 0x506071u));
    std::vector<u32> c(vga, 0xFF000000u);
    ASSERT_EQ(host_frame_blend(c.data(), vga), 1);
    // The remembered picture is b as it came in, half of which is 0x506071. Had the blended result
    // been kept, its half would be 0x304050 and the frames would smear into each other over time.
    EXPECT_EQ(c[0], 0xFF000000u | 0x506071u) << "blended with the unblended previous picture";
    const int wide = 704 * 480;
    std::vector<u32> d(wide, 0xFFFFFFFFu);
    // The first refusal could also come from the change of size. The second has the same size as
    // the call before it, so only the limit of 307200 pixels can explain it.
    EXPECT_EQ(host_frame_blend(d.data(), wide), 0);
    EXPECT_EQ(host_frame_blend(d.data(), wide), 0) << "337,920 pixels is over the limit";
    EXPECT_EQ(d[0], 0xFFFFFFFFu);
    host_frame_dispatch_reset();
}

TEST(HostFrameDispatch, Depth24CutOverBlanksTwoFramesWhenAMovieStarts)
{
    host_frame_dispatch_reset();
    EXPECT_EQ(host_frame_depth24_cutover(0, 0, 1), 0);
    EXPECT_EQ(host_frame_depth24_cutover(1, 0, 0), 0) << "24-bit without a decode";
    EXPECT_EQ(host_frame_depth24_cutover(1, 1, 0), 2) << "the movie starts";
    // No staging runs in this case, so nothing uses up the two blank frames and a second call
    // answers the same.
    EXPECT_EQ(host_frame_depth24_cutover(1, 1, 0), 2) << "kept until the staging consumes it";
    // Without this reset the count still pending from the lines above would answer for the next
    // sequence.
    host_frame_dispatch_reset();
    host_frame_depth24_cutover(1, 1, 0);
    host_frame_depth24_cutover(0, 0, 0);
    EXPECT_EQ(host_frame_depth24_cutover(1, 1, 0), 2) << "a 15-bit gap re-arms it";
    host_frame_dispatch_reset();
}

// A switched-off display through the software presenter under the dummy driver.
class DisabledDisplay : public HostFrame {
protected:
    static void SetUpTestSuite()
    {
        // SDL picks its video driver when the subsystem starts, so the hint has to be in place
        // before the call below.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        s_up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    static void TearDownTestSuite()
    {
        if (s_up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // Clearing the hint keeps the dummy driver from being forced on suites that run later in
        // the same process.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    }
    static inline bool s_up = false;

    void SetUp() override
    {
        HostFrame::SetUp();
        // A fatal failure here skips the test body, while TearDown still runs.
        ASSERT_TRUE(s_up) << SDL_GetError();
        psx_video_settings_reset();
        // Captured and thrown away, so the window's start messages stay out of the test output.
        testing::internal::CaptureStdout();
        ASSERT_EQ(game_window_open("frame", nullptr, PSX_RENDERER_SOFTWARE), -1);
        ASSERT_EQ(game_window_start_presentation(PSX_RENDERER_SOFTWARE), -1);
        testing::internal::GetCapturedStdout();
        gpu_init();
    }
    void TearDown() override
    {
        // The window goes first, while the settings it was opened under are still in place.
        game_window_close();
        psx_video_settings_reset();
        HostFrame::TearDown();
    }
    static u64 presents()
    {
        PsxVideoTelemetrySnapshot snap{};
        psx_video_telemetry_snapshot(&snap);
        // Errors are added in so that a present counts as attempted whether or not the dummy
        // driver accepts it.
        return snap.presents + snap.errors;
    }
};

TEST_F(DisabledDisplay, OneBlankFrameAndOneMoreAfterEachStateLoad)
{
    // GP1 command 03h switches the display, and a set lowest bit means off.
    gpu_write_gp1(0x03000001u); // display off
    for (int i = 0; i < 4; ++i) host_frame_present();
    EXPECT_EQ(presents(), 1u);
    EXPECT_EQ(present_ring_total(), 4u) << "every frame is recorded";
    PsxPresentRecord r{};
    // Records are numbered from 0, so 3 is the last of the four frames.
    ASSERT_EQ(present_ring_get(3, &r), 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.presented_width, 0);
    // The request is used up by one frame: of the two frames that follow only the first presents,
    // taking the count from 1 to 2.
    s_force_present_after_load = 1;
    host_frame_present();
    host_frame_present();
    EXPECT_EQ(presents(), 2u);
    gpu_write_gp1(0x03000000u); // on: each frame presents
    host_frame_present();
    host_frame_present();
    EXPECT_EQ(presents(), 4u);
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &r), 1);
    EXPECT_NE(r.kind, 0);
    gpu_write_gp1(0x03000001u);
    host_frame_present();
    host_frame_present();
    // Switching the display on in between made the blank frame due again: two lit frames took the
    // count from 2 to 4, and one blank makes 5.
    EXPECT_EQ(presents(), 5u) << "switched off again: one blank frame";
}

// ---- FPS readout ----

class FpsReadout : public DisabledDisplay {
protected:
    void SetUp() override
    {
        DisabledDisplay::SetUp();
        // Set directly, so the readout does not depend on a setting or a hotkey.
        s_fps_telemetry_enabled = 1;
        g_frame_interpolation = 0;
        SDL_SetWindowTitle(sdl_window, "Game");
    }
    void TearDown() override
    {
        s_fps_telemetry_enabled = -1;
        DisabledDisplay::TearDown();
    }
    // One readout at `seconds` of counter after the start; what went to standard error.
    static std::string readout_at(double seconds)
    {
        testing::internal::CaptureStderr();
        // Seconds are turned into counter ticks here, so the cases do not depend on the machine's
        // counter frequency or on how long they really take.
        host_frame_fps_readout(kStart + static_cast<u64>(seconds * static_cast<double>(psx_host_counter_frequency())));
        return testing::internal::GetCapturedStderr();
    }
    static std::string title() { return SDL_GetWindowTitle(sdl_window); }
    static constexpr u64 kStart = 1000;
};

TEST_F(FpsReadout, TitleAndLineOncePerSecondOverTheWindowsOwnTitle)
{
    // Starting at 100 shows that the rate comes from the difference between samples and not from
    // the frame count itself.
    s_frame_count = 100;
    EXPECT_EQ(readout_at(0.0), "") << "the first sample only starts counting";
    EXPECT_EQ(title(), "Game");
    // This reading falls inside the first second and does not become a new base: the one at 1.0 s
    // still counts 160 - 100 = 60 frames over a whole second.
    s_frame_count = 160;
    EXPECT_EQ(readout_at(0.5), "") << "under a second";
    EXPECT_EQ(title(), "Game");
    // 60 frames in one second of NTSC (59.94): 1.00x.
    EXPECT_EQ(readout_at(1.0), "[FPS] game: 60.0 fps (1.00x) | frames: 160\n");
    EXPECT_EQ(title(), "Game  [Game 60 fps 1.00x] [Present 0.0 fps, 0 hitch, max 0 ms]");
    s_frame_count = 190;
    // The speed is the rate over the NTSC refresh: 30 frames in 2 s are 15 per second, and 15 /
    // 59.94 rounds to 0.25. The time really elapsed is used, not an assumed second.
    EXPECT_EQ(readout_at(3.0), "[FPS] game: 15.0 fps (0.25x) | frames: 190\n") << "30 frames in 2 s";
    EXPECT_EQ(title(), "Game  [Game 15 fps 0.25x] [Present 0.0 fps, 0 hitch, max 0 ms]") << "not nested";
}

TEST_F(FpsReadout, TurningItOffPutsTheWindowsTitleBack)
{
    s_frame_count = 0;
    readout_at(0.0);
    s_frame_count = 60;
    readout_at(1.0);
    ASSERT_NE(title(), "Game");
    s_fps_telemetry_enabled = 0; // the FPS hotkey
    EXPECT_EQ(readout_at(1.5), "");
    EXPECT_EQ(title(), "Game");
    // Renamed while the readout is off, so the new name must be picked up as the base title when
    // it is turned on again.
    SDL_SetWindowTitle(sdl_window, "Renamed");
    s_fps_telemetry_enabled = 1;
    // Frame 100 at 2.0 s becomes the new base. The next reading then counts 30 frames in 1 s, and
    // 30 / 59.94 gives 0.50x; counting from the old base at 60 would give a different rate.
    s_frame_count = 100;
    EXPECT_EQ(readout_at(2.0), "") << "counting starts afresh";
    s_frame_count = 130;
    EXPECT_NE(readout_at(3.0), "");
    EXPECT_EQ(title(), "Renamed  [Game 30 fps 0.50x] [Present 0.0 fps, 0 hitch, max 0 ms]");
}

TEST_F(FpsReadout, TheTitleHoldsAt255Bytes)
{
    // Longer than the limit by itself, so the cut falls inside the name and none of the figures
    // fit.
    const std::string base(300, 'x');
    SDL_SetWindowTitle(sdl_window, base.c_str());
    s_frame_count = 0;
    readout_at(0.0);
    s_frame_count = 60;
    readout_at(1.0);
    EXPECT_EQ(title(), std::string(255, 'x'));
}

// ---- Controller recovery ----

// Virtual gamepads under the dummy driver, plugged into and pulled out of player 1's slot.
class ControllerRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // The cases expect player 1's slot to take the virtual pad, which a real device could take
        // first.
        ASSERT_EQ(SDL_NumJoysticks(), 0) << "a real joystick is attached";
        host_frame_reset();
        host_players_reset();
        controller_policy_reset();
        controller_config_reset();
        sio_init();
        // Follows the resets, which would otherwise undo the choice of a gamepad for player 1.
        player_input_apply_device_word(&g_players[0], "gamepad");
    }
    void TearDown() override
    {
        // The players let go of their controllers before the pads are detached, and the pads go
        // before the subsystem quits, since their handles belong to it.
        host_players_reset();
        controller_policy_reset();
        controller_config_reset();
        while (!pads_.empty()) unplug(pads_.back());
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        host_frame_reset();
    }

    SDL_Joystick *plug()
    {
        SDL_VirtualJoystickDesc desc{};
        // SDL checks this field and refuses a description whose version it does not know.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Virtual pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // The case holds its own handle beside the one the player slot opens, since setting
        // virtual buttons and asking for the instance both need one.
        SDL_Joystick *joystick = SDL_JoystickOpen(index);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        pads_.push_back(joystick);
        return joystick;
    }
    void unplug(SDL_Joystick *joystick)
    {
        // Device indices shift as pads come and go, while an instance ID stays with its device, so
        // the ID is read before closing and looked up among the indices.
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        SDL_JoystickClose(joystick);
        std::erase(pads_, joystick);
    }
    // One recovery step at now_ms; the "detached" lines it printed.
    static std::vector<std::string> recover_at(u64 now_ms)
    {
        testing::internal::CaptureStderr();
        recover_disconnected_controllers(now_ms);
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> lines;
        size_t at = 0;
        while ((at = err.find("quillfern input: detached", at)) != std::string::npos) {
            const size_t end = err.find('\n', at);
            // The line is kept with its newline. If the text ends without one, everything to the
            // end is taken, and the next position then lies at the end so that the search stops.
            lines.push_back(err.substr(at, end == std::string::npos ? end : end - at + 1));
            at = end == std::string::npos ? err.size() : end;
        }
        return lines;
    }

    std::vector<SDL_Joystick *> pads_;
};

TEST_F(ControllerRecovery, APulledGamepadIsReportedOnceAndReopenedInThatFrame)
{
    SDL_Joystick *first = plug();
    recover_at(10000); // the empty slot takes the gamepad
    ASSERT_NE(g_players[0].gamepad, nullptr);
    const int first_id = SDL_JoystickInstanceID(first);
    // The instance is noted while the pad is still there, because the report must name the pad
    // that was lost and not the one that replaces it.
    ASSERT_EQ(g_players[0].instance, first_id);
    unplug(first);
    // Both changes happen before the next step, so one call has to notice the loss and fill the
    // slot again.
    SDL_Joystick *second = plug();
    const std::vector<std::string> lines = recover_at(10001);
    ASSERT_EQ(lines.size(), 1u);
    // The printed slot counts from one: slot=1 is g_players[0].
    EXPECT_EQ(lines[0], "quillfern input: detached controller slot=1 instance=" + std::to_string(first_id) +
                            "; recovering\n");
    ASSERT_NE(g_players[0].gamepad, nullptr) << "reopened in the same frame, not 500 ms later";
    EXPECT_EQ(g_players[0].instance, SDL_JoystickInstanceID(second));
    EXPECT_TRUE(recover_at(10002).empty()) << "reported once";
}

TEST_F(ControllerRecovery, AnEmptyGamepadSlotRetriesEvery500Ms)
{
    SDL_Joystick *pad = plug();
    recover_at(20000);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    unplug(pad);
    // This step reports the loss and also tries to reopen, which fails without a pad. The 500 ms
    // count from this attempt at 30000.
    EXPECT_EQ(recover_at(30000).size(), 1u);
    EXPECT_EQ(g_players[0].gamepad, nullptr) << "nothing to reopen";
    plug();
    recover_at(30100);
    // 499 ms after the failed attempt, one short of the interval. The call at 30500 is exactly 500
    // ms after it and does retry.
    recover_at(30499);
    EXPECT_EQ(g_players[0].gamepad, nullptr) << "no retry before 500 ms";
    EXPECT_TRUE(recover_at(30500).empty()) << "a retry is not a detach";
    EXPECT_NE(g_players[0].gamepad, nullptr);
}

// ---- Pad shortcuts, menu chord and fast forward on player 1's gamepad ----

class PadShortcuts : public ControllerRecovery {
protected:
    void SetUp() override
    {
        ControllerRecovery::SetUp();
        host_hotkeys_reset();
        standin_calls_reset();
        pad_ = plug();
        // Opens the pad in player 1's slot through the same recovery step the frame uses.
        recover_at(40000);
        ASSERT_NE(g_players[0].gamepad, nullptr);
        // 0 leaves a shortcut without a button, so each case binds only those it is about.
        g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = 0;
        g_hotkey_pad_fast_forward = g_hotkey_pad_fast_forward_toggle = 0;
        g_fast_forward_toggle_mode = 0;
    }
    void TearDown() override
    {
        host_hotkeys_reset();
        standin_calls_reset();
        g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = 0;
        g_hotkey_pad_fast_forward = g_hotkey_pad_fast_forward_toggle = 0;
        g_fast_forward_toggle_mode = 0;
        ControllerRecovery::TearDown();
    }
    void hold(int button, bool down = true)
    {
        // The controller button number is used as the joystick button, which relies on the virtual
        // pad mapping its buttons in controller order. The new state is only seen after the
        // updates that follow.
        SDL_JoystickSetVirtualButton(pad_, button, down ? 1 : 0);
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
    }
    static size_t calls(const char *name) { return standin_calls_named(name).size(); }

    SDL_Joystick *pad_ = nullptr;
};

TEST_F(PadShortcuts, DirectSingleButtonsAreClaimedAndStayClaimedWhileHeld)
{
    const u32 shoulder = 1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    // A pad binding is 1000 plus the mask of its buttons. The left shoulder is button 9, so its
    // mask is 0x200 and the binding 1512.
    g_hotkey_pad_fast_forward = 1000 + static_cast<int>(shoulder);
    g_hotkey_pad_save_state_menu = 1000 + (1 << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER); // not direct
    // 0x600 is the masks 0x200 and 0x400 together, both shoulder buttons. It is allowed as direct
    // below, yet more than one button keeps it out of the claim.
    g_hotkey_pad_fast_forward_toggle = 1000 + 0x600;                                  // a chord
    psx_mod_allow_direct_shortcut(HOTKEY_SHORTCUT_FAST_FORWARD);
    psx_mod_allow_direct_shortcut(HOTKEY_SHORTCUT_FAST_FORWARD_TOGGLE);
    EXPECT_EQ(host_frame_direct_claim_mask(), shoulder) << "only direct single buttons";
    host_frame_claim_pad_shortcuts();
    // The button is claimed before it is pressed, so the guest does not see even the first frame
    // of the press.
    EXPECT_EQ(g_p1_claimed_buttons, shoulder);
    EXPECT_EQ(g_p1_claim_latched, 0u) << "not held";
    hold(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    host_frame_claim_pad_shortcuts();
    EXPECT_EQ(g_p1_claim_latched, shoulder);
    // The bindings no longer grant a claim from here on, so only the latch can keep the button
    // back.
    host_hotkeys_reset(); // the shortcut is no longer direct while its button is still down
    host_frame_claim_pad_shortcuts();
    EXPECT_EQ(g_p1_claimed_buttons, shoulder) << "kept from the guest until released";
    hold(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    host_frame_claim_pad_shortcuts();
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    EXPECT_EQ(g_p1_claim_latched, 0u);
}

TEST_F(PadShortcuts, BackAndLeftStickOpenTheRuntimeMenuOnTheirPressEdge)
{
    psx_runtime_menu_init();
    hold(SDL_CONTROLLER_BUTTON_BACK);
    host_frame_menu_chord();
    EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "Back alone";
    hold(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    host_frame_menu_chord();
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    psx_runtime_menu_close();
    // Both buttons are still down after the menu was closed; without the edge rule it would open
    // again at once.
    host_frame_menu_chord();
    EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "once while held";
    // Letting go of one button is enough to break the chord. Back stays down throughout, and
    // pressing the stick again makes a new edge.
    hold(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
    host_frame_menu_chord();
    hold(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    host_frame_menu_chord();
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    psx_runtime_menu_close();
}

} // namespace

// The panel's toggle is the panel's own module; here the shortcut's calls are only recorded.
extern "C" void __wrap_savestate_menu_toggle(u32 keycode)
{
    // The key code is kept so the case can check that the pad shortcut passes 0, having no key
    // behind it.
    standin_record("savestate_menu_toggle", std::to_string(keycode));
}

namespace {

TEST_F(PadShortcuts, SaveStatePanelShortcutTogglesOnItsEdge)
{
    g_hotkey_pad_save_state_menu = 1000 + (1 << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    psx_mod_allow_direct_shortcut(HOTKEY_SHORTCUT_SAVE_STATE_MENU);
    hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    // Three polls with the button held stand for three frames and must make one toggle, or the
    // panel would open and close while the button is down.
    for (int i = 0; i < 3; ++i) host_frame_pad_shortcut_edges();
    ASSERT_EQ(calls("savestate_menu_toggle"), 1u);
    EXPECT_EQ(standin_calls_named("savestate_menu_toggle")[0].args, "0");
    hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    // A poll with the button up is needed for the release to be seen; without it the second press
    // would look like one long hold.
    host_frame_pad_shortcut_edges();
    hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    host_frame_pad_shortcut_edges();
    EXPECT_EQ(calls("savestate_menu_toggle"), 2u);
}

TEST_F(PadShortcuts, FastForwardFromThePadHeldOrToggled)
{
    g_hotkey_pad_fast_forward = 1000 + (1 << SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    g_hotkey_pad_fast_forward_toggle = 1000 + (1 << SDL_CONTROLLER_BUTTON_Y);
    psx_mod_allow_direct_shortcut(HOTKEY_SHORTCUT_FAST_FORWARD);
    psx_mod_allow_direct_shortcut(HOTKEY_SHORTCUT_FAST_FORWARD_TOGGLE);
    EXPECT_EQ(fast_forward_toggle_poll_buttons(), 0);
    hold(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_EQ(fast_forward_toggle_poll_buttons(), 1) << "held";
    EXPECT_EQ(g_manual_turbo_latched, 0) << "hold mode does not latch";
    hold(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    EXPECT_EQ(fast_forward_toggle_poll_buttons(), 0);
    hold(SDL_CONTROLLER_BUTTON_Y);
    // Two polls during one press: a toggle on level instead of edge would flip twice and end where
    // it began.
    fast_forward_toggle_poll_buttons();
    fast_forward_toggle_poll_buttons();
    EXPECT_EQ(g_manual_turbo_latched, 1) << "the toggle flips once on its edge";
    hold(SDL_CONTROLLER_BUTTON_Y, false);
    fast_forward_toggle_poll_buttons();
    hold(SDL_CONTROLLER_BUTTON_Y);
    fast_forward_toggle_poll_buttons();
    EXPECT_EQ(g_manual_turbo_latched, 0);
    hold(SDL_CONTROLLER_BUTTON_Y, false);
    // The left shoulder, which only acted while held above, now latches through the same binding.
    // The latch is off at this point, so one flip leaves it at 1.
    g_fast_forward_toggle_mode = 1; // the fast-forward shortcut itself now toggles
    hold(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    fast_forward_toggle_poll_buttons();
    fast_forward_toggle_poll_buttons();
    EXPECT_EQ(g_manual_turbo_latched, 1);
}

// ---- FMV auto-skip, mod hooks, widescreen engage ----

TEST_F(HostFrame, MovieSkipDetector)
{
    // decodes holds the movie decode count frame by frame and xa whether XA audio plays. With XA,
    // a change skips that frame and three more, and a further change starts the hold again.
    // Without XA the configured hold includes the frame of the change: 2 gives two skipped frames,
    // 0 gives none.
    struct Case {
        const char *name;
        int no_xa, no_xa_hold;
        std::vector<u32> decodes;
        std::vector<int> xa, skips;
    } cases[] = {
        {"XA movie: the change and 3 held frames", 0, 0, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 0, 0}},
        {"decoding keeps it going", 0, 0, {1, 2, 3, 3}, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"no XA, skip-without-XA off", 0, 5, {1, 2, 2}, {0, 0, 0}, {0, 0, 0}},
        {"no XA, held 2", 1, 2, {1, 1, 1}, {0, 0, 0}, {1, 1, 0}},
        {"no XA, held 0", 1, 0, {1, 1}, {0, 0}, {0, 0}},
        {"the hold ends when XA stops", 0, 0, {1, 1, 1}, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        host_frame_reset();
        g_fmv_skip_no_xa = c.no_xa;
        g_fmv_skip_no_xa_hold = c.no_xa_hold;
        std::vector<int> skips;
        // One call per frame, in order, since the detector compares each count with that of the
        // call before.
        for (size_t i = 0; i < c.decodes.size(); ++i) skips.push_back(host_frame_fmv_skip_step(c.decodes[i], c.xa[i]));
        EXPECT_EQ(skips, c.skips) << c.name;
    }
    // Put back by hand, because the fixture does not name these settings in its reset.
    g_fmv_skip_no_xa = g_fmv_skip_no_xa_hold = 0;
}

// Outside the case because the hooks are lambdas without captures and can reach only variables
// like this one.
std::vector<int> g_hook_calls;

TEST_F(HostFrame, ModFrameHooksRunEveryFrameInRegistrationOrder)
{
    g_headless = 1;
    g_hook_calls.clear();
    mod_register_frame_hook([] { g_hook_calls.push_back(1); });
    // A null hook must be passed over: the frames below would crash if it were stored and called.
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook([] { g_hook_calls.push_back(2); });
    sdl_vblank_present_body();
    sdl_vblank_present_body();
    EXPECT_EQ(g_hook_calls, (std::vector<int>{1, 2, 1, 2}));
    // The count below stays at the four calls made before, so the hooks registered above are gone
    // and not merely reordered.
    host_frame_reset();
    sdl_vblank_present_body();
    EXPECT_EQ(g_hook_calls.size(), 4u) << "a new session starts without hooks";
}

TEST_F(HostFrame, WidescreenEngagesOnTheFirstFrameOfAStartedGame)
{
    g_headless = 1;
    g_ws_engaged = 0;
    fntrace_restore_game_started(0);
    sdl_vblank_present_body();
    EXPECT_EQ(g_ws_engaged, 0) << "the BIOS is running";
    // A wrong value planted on purpose. Finding 0 afterwards shows that the refresh ran on the
    // engaging frame.
    g_ws_projection_mode = 1;
    fntrace_restore_game_started(1);
    sdl_vblank_present_body();
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(g_ws_projection_mode, 0) << "rebuilt for the 4:3 display by the projection refresh";
    // A marker that a second configuration would overwrite.
    ws_cfg_num = 7;
    sdl_vblank_present_body();
    EXPECT_EQ(ws_cfg_num, 7) << "engaged once: the unchanged projection is not configured again";
    // The fixture restores none of these, so the case returns the started flag, the engage flag
    // and the widescreen settings itself.
    fntrace_restore_game_started(0);
    g_ws_engaged = 0;
    live_video_reset();
    gpu_ws_config_reset();
}

// ---- The overlay tier's per-frame steps ----

class OverlayTierFrame : public HostFrame {
protected:
    void SetUp() override
    {
        HostFrame::SetUp();
        // Clears what an earlier suite may have left in the provider, the compile run and the
        // capture, before the first frame can act on it.
        put_back();
        s_polls = 0;
        g_headless = 1;
    }
    void TearDown() override
    {
        put_back();
        HostFrame::TearDown();
    }
    static void put_back()
    {
        code_provider_set_active_for_tests(nullptr);
        autocompile_reset();
        overlay_capture_reset();
    }

    static std::string autocompile_state()
    {
        char text[8192];
        autocompile_status_json(text, sizeof text);
        const std::string json = text;
        const size_t at = json.find("\"state\":\"");
        // The key with its quotes and colon is 9 characters long, so at + 9 is where the value
        // starts, and it runs to the next quote.
        return at == std::string::npos ? "(missing)" : json.substr(at + 9, json.find('"', at + 9) - at - 9);
    }

    // Polls (with a limit) until the compile run's watcher has reaped its child.
    static bool wait_for_finished_run()
    {
        // The child process ends at its own pace, so the wait is bounded by time and a run that
        // does not finish fails the case instead of blocking it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            if (autocompile_state() == "done") return true;
            std::this_thread::yield();
        }
        return false;
    }

    // Static because the provider's poll is a plain function pointer and cannot carry the fixture
    // with it.
    static inline int s_polls = 0;
};

// Fills the provider's other entries, which these cases have no use for.
int no_compile() { return 0; }

TEST_F(OverlayTierFrame, EveryFrameTicksAutomaticCapture)
{
    // Checked first to show that no tick has run yet; otherwise the state after the frame would
    // prove nothing.
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    sdl_vblank_present_body();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled") << "the tick ran and found automatic capture off";
}

TEST_F(OverlayTierFrame, EveryFramePollsTheActiveProviderWhenItHasAPoll)
{
    // Static because the provider is handed over by address and has to outlive the call.
    static const CodeProvider counting = {"counting", no_compile, no_compile, no_compile, [] { ++s_polls; }};
    code_provider_set_active_for_tests(&counting);
    for (int i = 0; i < 3; ++i) sdl_vblank_present_body();
    EXPECT_EQ(s_polls, 3);
    static const CodeProvider without_poll = {"none", no_compile, no_compile, no_compile, nullptr};
    code_provider_set_active_for_tests(&without_poll);
    sdl_vblank_present_body();
    // Three frames with a poll and one without. Reaching 4 shows that the frame with the null poll
    // ran to its count instead of calling through it.
    EXPECT_EQ(s_frame_count, 4u);
}

// The real provider: a finished compile run stays "done" (and dynamic resolution held) until a frame
// judges it; the loader then rescans the cache.
TEST_F(OverlayTierFrame, AFinishedCompileRunIsJudgedByTheNextFrame)
{
    // The compile command is replaced by one that only prints a result line, so a successful run
    // with one compiled unit is had without a compiler.
    autocompile_configure("printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'", nullptr);
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(wait_for_finished_run());
    // The child has ended, but its result still waits to be judged, so the run counts as busy
    // until the frame below.
    EXPECT_EQ(autocompile_busy(), 1);
    sdl_vblank_present_body();
    EXPECT_EQ(autocompile_state(), "idle");
    EXPECT_EQ(autocompile_busy(), 0);
    char report[4096];
    autocompile_report_json(report, sizeof report);
    EXPECT_NE(std::string(report).find("\"runs_with_result\":1,"), std::string::npos) << report;
    EXPECT_NE(std::string(report).find("\"units_compiled\":1,"), std::string::npos) << report;
}

// ---- Display timing ----

TEST_F(HostFrame, DisplayTimingJsonText)
{
    // 1000 / 20 gives the pacer_hz of 50 expected below, which is kept apart from the guest's
    // 59.94 and the host's 75.
    g_frame_period_ms = 20.0;
    g_host_refresh_hz = 75.0;
    s_presentation_fast_forward = 1;
    setenv("PSX_FAST_FORWARD_SPEED", "2.5", 1);
    char buf[2048];
    const int n = psx_display_timing_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string text(buf);
    EXPECT_EQ(static_cast<size_t>(n), text.size());
    EXPECT_TRUE(text.starts_with("\"pal\":0,\"guest_hz\":59.940000,\"pacer_hz\":50.000000,\"host_hz\":75.000,"))
        << text;
    EXPECT_NE(text.find(",\"fast_forward\":1,"), std::string::npos) << text;
    EXPECT_NE(text.find(",\"fast_forward_target\":2.5,"), std::string::npos) << text;
    std::string gaps = "0";
    // The first zero is already there, so 63 more make the 64 gaps of an empty record.
    for (int i = 1; i < 64; ++i) gaps += ",0";
    EXPECT_TRUE(text.ends_with(",\"swaps\":{\"measured\":0,\"gap_ms\":[" + gaps + "]}")) << text;
    char small[16];
    // The return value works like snprintf's: a caller can see from a result at or above the
    // buffer size that the text was cut. Here 15 characters and the terminator fill the 16 bytes.
    EXPECT_EQ(psx_display_timing_json(small, sizeof small), n) << "the whole length, cut to the buffer";
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    // A period of zero must not be divided by; it is reported as a rate of 0.
    g_frame_period_ms = 0.0;
    psx_display_timing_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"pacer_hz\":0.000000,"), std::string::npos) << "uncapped";
}

// game.toml's render_thread alone (no environment) starts the render thread on the OpenGL
// presenter at the first frame, with the default two frames in flight; the start line says what
// the renderer uses, which keeps a request within 1..8.
TEST_F(HostFrame, TheRenderThreadOfGameTomlAloneStartsWithTwoFramesInFlight)
{
    host_test::TempDir dir;
    host_test::write_game_toml(dir.path() / "game.toml", "[video]\nrender_thread = true\n");
    struct Case {
        int frames; // -1: as the session left it
        const char *asked, *line;
    };
    const Case cases[] = {{-1, "2", "quillfern: render thread on (OpenGL, 2 frame(s) in flight)\n"},
                          {20, "20", "quillfern: render thread on (OpenGL, 8 frame(s) in flight)\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        // Loaded again for each case, so the second starts from the file's settings and not from
        // what the first left behind.
        ASSERT_EQ(host_test::load_game_config_beside_program_in(dir.path()), kStartGoesOn);
        ASSERT_EQ(g_render_thread, 1);
        // Set after the load, which would otherwise have the last word on it.
        if (c.frames >= 0) g_render_thread_frames = c.frames;
        host_frame_reset();
        g_headless = 1;
        g_gl_active = 1;
        standin_calls_reset();
        testing::internal::CaptureStdout();
        // Two frames through the outer entry: the start must be asked for at the first and not
        // again at the second.
        sdl_vblank_present();
        sdl_vblank_present();
        const std::string out = testing::internal::GetCapturedStdout();
        // Cleared before the checks, so a failing one cannot leave later cases believing that
        // OpenGL is active.
        g_gl_active = 0;
        std::vector<std::string> starts;
        for (const StandinCall &call : standin_calls())
            if (call.name == "gl_renderer_render_thread_start") starts.push_back(call.args);
        // A request of 20 reaches the renderer unchanged, while the printed line says 8, so the
        // limit is applied behind this call and not by the caller.
        EXPECT_EQ(starts, std::vector<std::string>{c.asked}) << "asked once, at the first frame";
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    // The loaded file changed settings that the fixture does not reset, so both stores are put
    // back here.
    host_settings_reset();
    game_config_state_reset();
}

} // namespace
