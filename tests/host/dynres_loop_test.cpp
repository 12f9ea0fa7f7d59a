// The dynamic-resolution host loop against the scripted renderer stand-in, a test clock of 1 GHz
// (one tick per nanosecond) and wrapped frame conditions. Guest frames have a budget of 1/64 s
// (g_frame_period_ms 15.625), so that window sums are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "exec/fntrace.h"
#include "exec/overlay_autocompile.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "host/dynres.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/present_cadence.h"
#include "host/video_settings.h"
#include "tests/host/dynres_renderer_standin.h"
#include "platform/standin_calls.h"
#include "tests/host/capture_fd.h"
#include "tests/support/counted_new.h"
#include "tests/support/scratch_dir.h"

namespace {

// Drives the per-frame host loop with a hand-moved clock and checks what it asks of a scripted
// renderer, which holds it declares, and what it prints, traces and reports as JSON. A test
// changes s_cond, the script behind R() or a setting, then calls tick(), which advances s_clock,
// reports the pacer's wait and runs dynres_tick(). Set-up has to come first, and the tick after it
// takes snapshots without measuring, so running_session() does both. The renderer and wait
// counters are running totals that tests add to, since the loop works from differences. All of
// this is process-wide state, reset before and after each test.
constexpr u64 kFreq = 1000000000ull;
constexpr u64 kBudgetNs = 15625000ull; // 1/64 s

// ---- What the wrapped calls answer ----
struct FrameConditions {
    int fmv = 0, depth24 = 0, display_disabled = 0, resimulating = 0;
    int window_w = 0, window_h = 0;
    int display_rows = 1080;
    u64 frame_wait_ns = 0, ring_full_wait_ns = 0;
};
FrameConditions s_cond;
u64 s_clock = 0;

u64 clock_counter(void *) { return s_clock; }
// Sleeping just moves the test clock, from microseconds to its nanosecond ticks, so no test waits
// in real time.
void clock_sleep(void *, u64 us) { s_clock += us * 1000; }

} // namespace

extern "C" {
// The __wrap_ names are those to which the linker's --wrap option redirects calls, and they need C
// linkage to match. Each function answers from s_cond, so a test sets a condition by writing one
// field.
int __wrap_mdec_recently_active(u32) { return s_cond.fmv; }
int __wrap_gpu_display_is_depth24(void) { return s_cond.depth24; }
void __wrap_gpu_get_display_info(GpuDisplayInfo *info)
{
    *info = GpuDisplayInfo{};
    // The other fields stay zero from the line above; the tests vary nothing but the disabled
    // flag.
    info->disabled = s_cond.display_disabled;
}
int __wrap_psx_netplay_is_resimulating(void) { return s_cond.resimulating; }
void __wrap_psx_sdl_window_size_in_pixels(SDL_Window *, int *w, int *h)
{
    *w = s_cond.window_w;
    *h = s_cond.window_h;
}
int __wrap_psx_sdl_display_pixel_height(SDL_Window *) { return s_cond.display_rows; }
void __wrap_rt_get_stats(RtStats *out)
{
    *out = RtStats{};
    // These are totals since the start, not values per frame. A test that wants a wait in a frame
    // adds to s_cond before the tick.
    out->frame_wait_ns = s_cond.frame_wait_ns;
    out->ring_full_wait_ns = s_cond.ring_full_wait_ns;
}
}

namespace {

DynresRendererScript &R() { return g_dynres_renderer_script; }

double now_s() { return static_cast<double>(s_clock) / static_cast<double>(kFreq); }

// Set-up prints to standard output, so descriptor 1 is captured around it. Many tests call this
// just to run set-up quietly and ignore the text, which is returned as a copy because the capture
// ends with this function.
std::string printed_by_setup()
{
    entry_test::CapturedFd out(1);
    dynres_setup();
    return out.text();
}

class DynresLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier test in the same process may have left before the values below
        // are put in place.
        reset_all();
        // Starting at 1000 s keeps the clock clear of 0, the value that last_tick has while no
        // snapshot has been taken.
        s_clock = 1000 * kFreq;
        // Static, because the clock is handed over by address and has to outlive this function;
        // TearDown takes it away again.
        static const PsxHostClock clock{clock_counter, kFreq, clock_sleep, nullptr};
        psx_host_clock_set(&clock);
        g_gl_active = 1;
        g_video_dynres = 1;
        g_video_dynres_min = 240;
        g_frame_period_ms = 15.625;
        // The game counts as started from the outset, so a test that ticks twice after set-up
        // meets the game-entry hold unless it goes through running_session().
        fntrace_restore_game_started(1);
        set_renderer(4, 4);
    }
    void TearDown() override
    {
        reset_all();
        psx_host_clock_set(nullptr);
    }

    static void reset_all()
    {
        dynres_reset();
        dynres_renderer_script_reset();
        standin_calls_reset();
        host_settings_reset();
        psx_video_settings_reset();
        internal_resolution_reset();
        fntrace_restore_game_started(0);
        g_frame_period_ms = 0.0;
        g_gl_active = 0;
        s_presentation_fast_forward = 0;
        s_cond = FrameConditions{};
        unsetenv("PSX_DYNRES_FORCE");
        unsetenv("PSX_DYNRES_TRACE");
    }

    static void set_renderer(int current, int allocated)
    {
        // The allocated scale has two sources that must agree: the renderer's statistics and the
        // separate answer to the ceiling query. Set them through this function and not one by one.
        R().stats.current_scale = current;
        R().stats.allocated_scale = allocated;
        standin_answer_set("gl_renderer_dynamic_resolution_ceiling", std::to_string(allocated));
    }

    // Set-up, then the snapshot tick, as a session that is already past its game entry.
    static void running_session()
    {
        printed_by_setup();
        tick();
        // Marks the game entry as already seen. Without it the next tick would notice the started
        // game and hold for 5 s, and no frame would reach a window.
        g_dynres.game_started = 1;
    }

    // One guest frame of interval_ns, of which busy_ns were work (the rest the pacer's sleep).
    static void tick(u64 interval_ns = kBudgetNs, u64 busy_ns = kBudgetNs / 2)
    {
        s_clock += interval_ns;
        // The busy time is capped at the interval so that the unsigned subtraction cannot wrap.
        // With the defaults half of the 15.625 ms budget is reported as waiting.
        dynres_note_pacer_wait(interval_ns - std::min(busy_ns, interval_ns));
        dynres_tick();
    }

    static void ticks(int n, u64 interval_ns = kBudgetNs, u64 busy_ns = kBudgetNs / 2)
    {
        for (int i = 0; i < n; ++i) tick(interval_ns, busy_ns);
    }
};

// ---- Set-up ----

TEST_F(DynresLoop, SetUpLinesSayOnInertOrOff)
{
    // A minimum of 960 lines needs scale 4, which is also the ceiling, so nothing is left to vary:
    // the inert line. With an allocated scale of 1 there is no range at all. Without a request or
    // without OpenGL nothing is printed.
    struct Row {
        const char *name;
        int allocated, minimum, gl, requested;
        const char *line;
    } rows[] = {
        {"on", 4, 240, 1, 1, "quillfern: dynamic resolution on: 1x..4x (240..960 lines)\n"},
        {"inert", 4, 960, 1, 1, "quillfern: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n"},
        {"off", 1, 240, 1, 1,
         "quillfern: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
         "dual raster)\n"},
        {"off, not requested", 0, 240, 1, 0, ""},
        {"no OpenGL", 4, 240, 0, 1, ""},
    };
    for (const Row &row : rows) {
        // The rows share one fixture, so after the first row each set-up also has to turn off what
        // the one before it enabled.
        SCOPED_TRACE(row.name);
        set_renderer(row.allocated, row.allocated);
        g_video_dynres_min = row.minimum;
        g_gl_active = row.gl;
        g_video_dynres = row.requested;
        EXPECT_EQ(printed_by_setup(), row.line);
        EXPECT_EQ(dynres_enabled(), std::strcmp(row.name, "on") == 0 ? 1 : 0);
    }
}

TEST_F(DynresLoop, RequestedFollowsTheEnvironmentOverride)
{
    // At a scale of 1 a requested feature prints its off line and an unrequested one prints
    // nothing, so the output alone tells which of setting and override won.
    set_renderer(1, 1);
    g_video_dynres = 0;
    g_video_dynres_env = 1;
    EXPECT_NE(printed_by_setup().find("dynamic resolution off"), std::string::npos);
    g_video_dynres = 1;
    g_video_dynres_env = 0;
    EXPECT_EQ(printed_by_setup(), "");
}

TEST_F(DynresLoop, FloorFromTheMinimumSetting)
{
    // The floor is the line count divided by 240, rounded up: 481 lines give 3, a display of 1080
    // gives 5, and a cap of 720 lines brings that to 3. Values below -100 name a scale directly,
    // so -103 is 3 and -110 is 10, cut to the ceiling of 8. With -1 the internal resolution goes
    // before the display.
    struct Row {
        const char *name;
        int minimum, minimum_env, internal_res, display_rows, match_max, floor;
    } rows[] = {
        {"240 lines", 240, 0, 0, 1080, 0, 1},
        {"480 lines", 480, 0, 0, 1080, 0, 2},
        {"481 lines", 481, 0, 0, 1080, 0, 3},
        {"100 lines: not above the reference", 100, 0, 0, 1080, 0, 1},
        {"0: nothing", 0, 0, 0, 1080, 0, 1},
        {"environment first", 240, 960, 0, 1080, 0, 4},
        {"display, nothing set", -1, 0, 0, 1080, 0, 5},
        {"display capped by the line cap", -1, 0, 0, 1080, 720, 3},
        {"display unknown", -1, 0, 0, 0, 0, 1},
        {"auto reads as display", -2, 0, 0, 1080, 0, 5},
        {"follows the internal resolution", -1, 0, 720, 1080, 0, 3},
        {"follows a fixed scale", -1, 0, -103, 1080, 0, 3},
        {"fixed scale", -102, 0, 0, 1080, 0, 2},
        {"fixed scale above the ceiling", -110, 0, 0, 1080, 0, 8},
    };
    set_renderer(8, 8);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        g_video_dynres_min = row.minimum;
        g_video_dynres_min_env = row.minimum_env;
        g_video_internal_res = row.internal_res;
        s_cond.display_rows = row.display_rows;
        g_video_match_max_lines = row.match_max;
        printed_by_setup();
        EXPECT_EQ(g_dynres.frame_load.floor, row.floor);
        // Both controllers get the same floor, since either may take over when the render thread
        // starts or stops.
        EXPECT_EQ(g_dynres.render_thread.floor, row.floor);
        EXPECT_EQ(g_dynres.frame_load.level, 8) << "starts at the ceiling";
        // A range of one level counts as disabled; here that happens in the last row, with floor
        // and ceiling both 8.
        EXPECT_EQ(dynres_enabled(), row.floor < 8 ? 1 : 0);
    }
}

TEST_F(DynresLoop, ForcedLevelFromTheEnvironment)
{
    // The text has to be a whole number above zero; "3x" is rejected outright and not read as 3.
    // In the second row 3 is raised to the floor of 4.
    struct Row {
        const char *name;
        int minimum;
        const char *force;
        int step_calls, stepped_to, forced;
    } rows[] = {
        {"3 within 1..4", 240, "3", 1, 3, 3},
        {"floor = ceiling = 4 clamps", 960, "3", 1, 4, 4},
        {"not a number", 240, "3x", 0, 0, 0},
        {"zero", 240, "0", 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        set_renderer(4, 4);
        // The script counts across rows, so its counters are cleared for each one.
        R().step_calls = 0;
        R().last_step_asked = 0;
        g_video_dynres_min = row.minimum;
        setenv("PSX_DYNRES_FORCE", row.force, 1);
        printed_by_setup();
        // The second row expects a step call although the renderer is already at 4: forcing at
        // set-up asks for the step regardless, unlike dynres_apply_level().
        EXPECT_EQ(R().step_calls, row.step_calls);
        EXPECT_EQ(R().last_step_asked, row.stepped_to);
        EXPECT_EQ(g_dynres.frame_load.forced, row.forced);
        // The environment forces both controllers, so the level survives a switch between them.
        // psx_dynres_force() reaches just the one in use.
        EXPECT_EQ(g_dynres.render_thread.forced, row.forced);
        EXPECT_EQ(dynres_enabled(), row.forced || row.minimum < 960 ? 1 : 0) << "a forced level enables, even when inert";
    }
    setenv("PSX_DYNRES_FORCE", "3", 1);
    g_video_dynres_min = 240;
    set_renderer(4, 4);
    printed_by_setup();
    EXPECT_EQ(R().stats.current_scale, 3);
    // Zero releases the level, and the answer is the scale the renderer is left at, not the
    // ceiling.
    EXPECT_EQ(psx_dynres_force(0), 3) << "released: the current level";
    EXPECT_EQ(g_dynres.frame_load.forced, 0);
}

TEST_F(DynresLoop, ForceAppliesAtOnceAndAnswersMinusOneWhenOff)
{
    EXPECT_EQ(psx_dynres_force(2), -1) << "nothing set up";
    printed_by_setup();
    EXPECT_EQ(psx_dynres_force(9), 4);
    EXPECT_EQ(psx_dynres_force(2), 2);
    EXPECT_EQ(R().stats.current_scale, 2);
    // The step's trace row needs the length of the frame that contained it, so it stays pending
    // until the next tick.
    EXPECT_EQ(g_dynres.step_log_pending, 1);
    // The step is recorded as 4 to 2: the request for 9 was clamped to 4, the level already in
    // place, and left no step of its own.
    EXPECT_EQ(g_dynres.last_step_from, 4);
    EXPECT_EQ(g_dynres.last_step_to, 2);
    EXPECT_EQ(psx_dynres_force(0), 2);
    dynres_set_enabled(0);
    EXPECT_EQ(psx_dynres_force(0), -1);
    set_renderer(1, 1);
    printed_by_setup();
    EXPECT_EQ(psx_dynres_force(0), -1) << "off";
}

TEST_F(DynresLoop, SummaryReadsTheRendererAndTheFloor)
{
    g_video_dynres_min = 480;
    set_renderer(3, 4);
    printed_by_setup();
    int enabled = -1, scale = -1, floor = -1, ceiling = -1;
    psx_dynres_summary(&enabled, &scale, &floor, &ceiling);
    EXPECT_EQ(enabled, 1);
    // The renderer was set to 3 with 4 allocated, so the scale in the summary is what is being
    // drawn. The second call shows that outputs the caller does not want may be null, and that the
    // floor reads 0 while disabled.
    EXPECT_EQ(scale, 3);
    EXPECT_EQ(floor, 2);
    EXPECT_EQ(ceiling, 4);
    dynres_set_enabled(0);
    psx_dynres_summary(&enabled, nullptr, &floor, nullptr);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(floor, 0);
}

// ---- Per frame ----

TEST_F(DynresLoop, FirstTickAfterSetUpOnlyTakesSnapshots)
{
    printed_by_setup();
    tick();
    EXPECT_STREQ(g_dynres.hold_text, "");
    EXPECT_DOUBLE_EQ(g_dynres.frame_load.hold_until, 0.0);
    // The time is noted even though nothing is measured: it is the start of the interval that the
    // second tick will measure.
    EXPECT_EQ(g_dynres.last_tick, s_clock);
    tick();
    EXPECT_STREQ(g_dynres.hold_text, "game entry") << "the second tick measures";
    EXPECT_DOUBLE_EQ(g_dynres.frame_load.hold_until, now_s() + 5.0);
}

TEST_F(DynresLoop, NothingWhileDisabledOrWithoutOpenGl)
{
    printed_by_setup();
    g_gl_active = 0;
    tick();
    // The zero shows that the tick returned before its snapshot, so the time spent disabled does
    // not become part of a later interval.
    EXPECT_EQ(g_dynres.last_tick, 0u);
    g_gl_active = 1;
    dynres_set_enabled(0);
    tick();
    EXPECT_EQ(g_dynres.last_tick, 0u);
}

TEST_F(DynresLoop, GameEntryHoldsFiveSecondsOrHalfASecondWithTheRenderThread)
{
    for (const int render_thread : {0, 1}) {
        SCOPED_TRACE(render_thread ? "render thread" : "frame load");
        set_renderer(4, 4);
        R().render_thread_active = render_thread;
        fntrace_restore_game_started(0);
        printed_by_setup();
        // With the game not started each tick is held as boot. In render-thread mode the switch to
        // that controller has a 1 s hold of its own, which these 80/64 s outlast.
        ticks(80); // 1.25 s of boot: the switch's own hold runs out
        EXPECT_STREQ(g_dynres.hold_text, "boot");
        // Cleared by hand so that the check below can only pass if the game entry arms the descent
        // again.
        g_dynres.render_thread.descent_armed = 0;
        fntrace_restore_game_started(1);
        tick();
        EXPECT_STREQ(g_dynres.hold_text, "game entry");
        if (render_thread) {
            EXPECT_DOUBLE_EQ(g_dynres.render_thread.hold_until, now_s() + 0.5);
            EXPECT_EQ(g_dynres.render_thread.descent_armed, 1);
        } else {
            EXPECT_DOUBLE_EQ(g_dynres.frame_load.hold_until, now_s() + 5.0);
        }
    }
}

TEST_F(DynresLoop, HeldFramesDiscardTheWindowAndHoldForASecond)
{
    struct Row {
        // Each row sets one condition for one tick. The setters are plain function pointers, so
        // the lambdas capture nothing and work on globals.
        const char *reason;
        void (*set)();
    } rows[] = {
        {"fast-forward", [] { s_presentation_fast_forward = 1; }},
        {"FMV or no display", [] { s_cond.fmv = 1; }},
        {"FMV or no display", [] { s_cond.depth24 = 1; }},
        {"FMV or no display", [] { s_cond.display_disabled = 1; }},
        {"overlay compile", [] {
             // The command sleeps so that the compile is still running when the tick asks. A
             // failed assertion here leaves the lambda, not the test.
             autocompile_configure("sleep 30", nullptr);
             ASSERT_EQ(autocompile_request(), 1);
         }},
        {"resim", [] { s_cond.resimulating = 1; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reason);
        // A fresh set-up for each row puts held_windows back to 0, which is why exactly 1 is
        // expected below.
        running_session();
        ticks(5);
        // Five ticks give five frames because the snapshot tick inside running_session() added
        // none.
        ASSERT_EQ(g_dynres.frame_load.win_frames, 5);
        row.set();
        tick();
        EXPECT_STREQ(g_dynres.hold_text, row.reason);
        EXPECT_EQ(g_dynres.frame_load.win_frames, 0);
        EXPECT_EQ(g_dynres.frame_load.held_windows, 1u);
        EXPECT_DOUBLE_EQ(g_dynres.frame_load.hold_until, now_s() + 1.0);
        // The conditions are undone before the next row, or two of them would hold at once and the
        // reason text would no longer identify the row.
        s_presentation_fast_forward = 0;
        s_cond = FrameConditions{};
        autocompile_reset();
    }
}

TEST_F(DynresLoop, WindowResizeHoldsOneSecondButNotOnTheFirstMeasurement)
{
    s_cond.window_w = 1280;
    s_cond.window_h = 720;
    running_session();
    tick();
    // After set-up no size is known yet, so going from nothing to 1280 x 720 must not read as a
    // resize.
    EXPECT_STREQ(g_dynres.hold_text, "") << "the first measurement is no resize";
    s_cond.window_w = 1024;
    tick();
    EXPECT_STREQ(g_dynres.hold_text, "window resize");
    EXPECT_DOUBLE_EQ(g_dynres.frame_load.hold_until, now_s() + 1.0);

    // With the game entry on the same frame, the resize's hold replaces the longer one.
    printed_by_setup();
    tick();
    // Suppresses the game entry for one tick, in which the size is measured for the first time
    // after the new set-up.
    g_dynres.game_started = 1;
    s_cond.window_h = 768;
    tick();
    s_cond.window_h = 600;
    // Makes the loop see the game start again on the same tick as the changed height, so a 5 s and
    // a 1 s hold compete.
    g_dynres.game_started = 0;
    tick();
    EXPECT_STREQ(g_dynres.hold_text, "window resize");
    EXPECT_DOUBLE_EQ(g_dynres.frame_load.hold_until, now_s() + 1.0);

    // In render-thread mode the resize also arms the fast descent.
    R().render_thread_active = 1;
    // 1.25 s, enough for the 1 s hold from switching controllers to run out before the resize.
    ticks(80);
    g_dynres.render_thread.descent_armed = 0;
    s_cond.window_w = 800;
    tick();
    EXPECT_EQ(g_dynres.render_thread.descent_armed, 1);
    EXPECT_DOUBLE_EQ(g_dynres.render_thread.hold_until, now_s() + 1.0);
}

TEST_F(DynresLoop, PendingHoldReadsAsASaveStateLoad)
{
    for (const int render_thread : {0, 1}) {
        SCOPED_TRACE(render_thread ? "render thread" : "frame load");
        R().render_thread_active = render_thread;
        running_session();
        ticks(80);
        g_dynres.render_thread.descent_armed = 0;
        // The length of 2 s counts for the frame-load controller alone. With the render thread the
        // hold is cut to 0.5 s and the descent armed, so a heavy scene is corrected quickly after
        // the load.
        dynres_set_pending_hold(2.0);
        tick();
        EXPECT_STREQ(g_dynres.hold_text, "savestate load");
        // The request is used up by the tick that applies it; left standing, it would renew the
        // hold on each frame.
        EXPECT_DOUBLE_EQ(g_dynres.pending_hold, 0.0);
        if (render_thread) {
            EXPECT_DOUBLE_EQ(g_dynres.render_thread.hold_until, now_s() + 0.5);
            EXPECT_EQ(g_dynres.render_thread.descent_armed, 1);
        } else {
            EXPECT_DOUBLE_EQ(g_dynres.frame_load.hold_until, now_s() + 2.0);
        }
    }
}

TEST_F(DynresLoop, HoldTextClearsWhenTheHoldHasRunOut)
{
    running_session();
    dynres_set_pending_hold(2.0);
    tick();
    // The hold lasts 2 s, or 128 ticks. After 64 the text still stands; the 65 that follow make
    // 129, the first tick past the end.
    ticks(64); // 1 s
    EXPECT_STREQ(g_dynres.hold_text, "savestate load");
    ticks(65);
    EXPECT_STREQ(g_dynres.hold_text, "");
}

TEST_F(DynresLoop, RenderThreadStartAndStopSwitchControllers)
{
    running_session();
    // Forces the frame-load controller, the one in use at this point. The switch below shows that
    // the render-thread controller takes over the resulting scale of 3 but not the forcing.
    psx_dynres_force(3);
    R().render_thread_active = 1;
    tick();
    EXPECT_EQ(g_dynres.render_thread_active, 1);
    // Cost measurement in the renderer is switched on with the render thread and off again when it
    // stops, one call for each change.
    EXPECT_EQ(R().measure_calls, 1);
    EXPECT_EQ(R().last_measure, 1);
    EXPECT_STREQ(g_dynres.hold_text, "render thread started");
    EXPECT_DOUBLE_EQ(g_dynres.render_thread.hold_until, now_s() + 1.0);
    EXPECT_EQ(g_dynres.render_thread.level, 3) << "starts at the renderer's scale";
    EXPECT_EQ(g_dynres.render_thread.forced, 0) << "the render-thread controller was not forced";

    psx_dynres_force(2);
    R().render_thread_active = 0;
    tick();
    EXPECT_EQ(R().measure_calls, 2);
    EXPECT_EQ(R().last_measure, 0);
    EXPECT_STREQ(g_dynres.hold_text, "render thread stopped");
    EXPECT_DOUBLE_EQ(g_dynres.frame_load.hold_until, now_s() + 1.0);
    // The force to 2 went to the render-thread controller. The frame-load controller still has its
    // own forced 3 and returns to it.
    EXPECT_EQ(g_dynres.frame_load.level, 3) << "forced again at its own forced level";
    EXPECT_EQ(g_dynres.frame_load.forced, 3);
}

// Busy time is the interval less every wait the frame did not work through.
TEST_F(DynresLoop, BusyTimeSubtractsWaitsPassesPresentsAndSteps)
{
    // Interpolated presents are charged by share: of 2 ms for 4 presents, 3/4 or 1.5 ms is taken
    // off, and with a single present nothing. The swap is taken off as a wait too, except in a
    // late frame without pass cost, where it stays in as work: 20 - 2 - 1 = 17 ms.
    struct Row {
        const char *name;
        u64 interval, pacer, idle, pass, interp, swap, presents;
        double busy_ms;
    } rows[] = {
        {"all waits", kBudgetNs, 2000000, 1000000, 3000000, 2000000, 1500000, 4, 15.625 - 2 - 1 - 3 - 1.5 - 1.5},
        {"one interpolated present: no share", kBudgetNs, 2000000, 1000000, 3000000, 2000000, 1500000, 1,
         15.625 - 2 - 1 - 3 - 1.5},
        {"late without pass cost keeps the swap", 20000000, 2000000, 1000000, 0, 0, 4000000, 0, 20.0 - 2 - 1},
        {"late with pass cost", 20000000, 2000000, 1000000, 1000000, 0, 4000000, 0, 20.0 - 2 - 1 - 1 - 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        running_session();
        s_clock += row.interval;
        dynres_note_pacer_wait(row.pacer);
        // The ledger holds running totals in fixed places: idle, pass, interpolation, swap and
        // present count. Adding to them makes the row's values the difference seen by this tick.
        R().ledger[0] += row.idle;
        R().ledger[1] += row.pass;
        R().ledger[2] += row.interp;
        R().ledger[3] += row.swap;
        R().ledger[4] += row.presents;
        dynres_tick();
        ASSERT_EQ(g_dynres.frame_load.win_frames, 1);
        EXPECT_NEAR(g_dynres.frame_load.win_busy * 1000.0, row.busy_ms, 1e-9);
    }

    // A step's time is taken off the next frame.
    running_session();
    // The scripted step moves the clock by 3 ms, which the loop measures around the call. The cost
    // estimate follows by 0.3 of the difference, from 4 ms to 3.7 ms.
    R().on_step = [](int) { s_clock += 3000000; };
    dynres_apply_level(2);
    EXPECT_DOUBLE_EQ(g_dynres.last_step_ms, 3.0);
    EXPECT_NEAR(g_dynres.frame_load.step_cost_s, 0.004 + (0.003 - 0.004) * 0.3, 1e-12);
    // Completes the frame to exactly one budget with the step's 3 ms included. No pacer wait is
    // reported, so the step is the only thing taken off.
    s_clock += kBudgetNs - 3000000;
    dynres_tick();
    EXPECT_NEAR(g_dynres.frame_load.win_busy * 1000.0, 15.625 - 3.0, 1e-9);
    EXPECT_NEAR(g_dynres.last_step_interval_ms, 15.625, 1e-9);
    // The direct call to dynres_apply_level(2) changed the renderer but not the controller, whose
    // level is still 4, so the tick steps the renderer back.
    EXPECT_EQ(R().stats.current_scale, 4) << "the controller's level is handed back";
}

TEST_F(DynresLoop, ALevelEqualToTheRenderersIsNotStepped)
{
    running_session();
    dynres_apply_level(4);
    EXPECT_EQ(R().step_calls, 0);
    R().step_refused = 1;
    dynres_apply_level(3);
    // The refused call is still counted by the script; what must not follow is a pending trace row
    // for a step that never took place.
    EXPECT_EQ(R().step_calls, 1);
    EXPECT_EQ(g_dynres.step_log_pending, 0) << "a refused step leaves no bookkeeping";
}

// The frame-load controller steps the renderer down after a window of overloaded late frames.
TEST_F(DynresLoop, OverloadedFramesStepTheRendererDown)
{
    running_session();
    ticks(32, kBudgetNs * 3 / 2, kBudgetNs * 3 / 2);
    // Level 3 predicts 1.106 and level 2 predicts 1.5 x (0.6/4 + 0.4) = 0.825, both above 0.8, so
    // a single step goes from 4 to 1.
    EXPECT_EQ(R().stats.current_scale, 1) << "load 1.5: 1.5 x (0.6/16 + 0.4) = 0.656 is the first <= 0.8";
    EXPECT_EQ(g_dynres.frame_load.downs, 1u);
}

// ---- Render-thread mode ----

struct RtFrame {
    // What one frame adds to the renderer's counters. The field order matters, as some tests fill
    // the struct by position; the defaults describe one measured frame at half the budget.
    u64 measured = 1, render_ns = kBudgetNs / 2, cpu_ns = 0, gpu_ns = 0, gpu_frames = 0;
    u64 generated = 0, gen_measured = 0, gen_ns = 0;
};

void rt_tick(const RtFrame &f)
{
    // Cost counters by place: measured frames, render, CPU and GPU time, and frames with a GPU
    // time. No pacer wait is reported, as this mode judges the render thread's cost and not the
    // frame's busy time.
    R().costs[0] += f.measured;
    R().costs[1] += f.render_ns;
    R().costs[2] += f.cpu_ns;
    R().costs[3] += f.gpu_ns;
    R().costs[4] += f.gpu_frames;
    R().gen_generated += f.generated;
    R().gen_measured += f.gen_measured;
    R().gen_ns += f.gen_ns;
    s_clock += kBudgetNs;
    dynres_tick();
}

class DynresRenderThread : public DynresLoop {
protected:
    void SetUp() override
    {
        DynresLoop::SetUp();
        R().render_thread_active = 1;
        running_session();
        tick();
        RtFrame idle;
        idle.measured = 0;
        idle.render_ns = 0;
        // 70 frames are 1.09 s, just beyond the 1 s hold. The few that follow the hold open a
        // window, so tests start with one partly filled by unmeasured frames.
        for (int i = 0; i < 70; ++i) rt_tick(idle); // past the switch's hold
        // An armed descent could jump several levels after one heavy window; the tests here look
        // at ordinary steps.
        g_dynres.render_thread.descent_armed = 0;
    }

    // Runs frames until the render-thread controller completes a window.
    static void rt_window(const RtFrame &f)
    {
        // Finishes a window that may already be open, so the first call can take fewer than 16
        // frames. The bound of 64 ends the loop if a hold swallows them.
        const u64 windows = g_dynres.render_thread.windows;
        for (int i = 0; i < 64 && g_dynres.render_thread.windows == windows; ++i) rt_tick(f);
    }
};

TEST_F(DynresRenderThread, GenerationCostAccumulatesUntilAMeasuredFrame)
{
    DynrtState &rt = g_dynres.render_thread;
    // The open window already has frames from the fixture, so the checks compare differences and
    // not totals.
    const double cost_before = rt.win_cost, gen_before = rt.win_gen;
    RtFrame f;
    f.measured = 0;
    f.render_ns = 0;
    f.generated = 2;
    f.gen_measured = 2;
    f.gen_ns = 4000000; // 2 ms per generated frame
    rt_tick(f);
    EXPECT_DOUBLE_EQ(g_dynres.gen_cost, 0.004) << "no measured frame: kept";
    f.gen_measured = 0;
    f.gen_ns = 0;
    // This frame generates one more without a new measurement, so the last known 2 ms per
    // generated frame is used: 4 + 2 = 6 ms are charged to the first measured frame.
    f.generated = 1;
    f.measured = 1;
    f.render_ns = 10000000;
    rt_tick(f);
    EXPECT_DOUBLE_EQ(g_dynres.gen_cost, 0.0);
    EXPECT_NEAR(rt.win_cost - cost_before, 0.010 + 0.006, 1e-12);
    EXPECT_NEAR(rt.win_gen - gen_before, 0.006, 1e-12);

    f.generated = 3;
    f.measured = 0;
    f.render_ns = 0;
    rt_tick(f);
    EXPECT_DOUBLE_EQ(g_dynres.gen_cost, 0.006);
    fntrace_restore_game_started(0);
    rt_tick(f);
    EXPECT_DOUBLE_EQ(g_dynres.gen_cost, 0.0) << "a held sample clears it";
}

TEST_F(DynresRenderThread, FrameGenerationIsHeldAfterADownStepAndWhenOverBudget)
{
    struct Row {
        const char *name;
        // Both rows reach 0.9 of the budget, above the 0.85 limit. In the second, 0.4 of it is
        // generation, and the 0.5 left would fit.
        u64 render_ns, gen_per_frame_ns;
        int holds, kind;
        double seconds;
    } rows[] = {
        {"over budget without generation", kBudgetNs * 9 / 10, 0, 1, 1, 0.1},
        {"over budget because of generation", kBudgetNs * 5 / 10, kBudgetNs * 4 / 10, 0, 0, 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        dynrt_init(&g_dynres.render_thread, nullptr, 1, 4, 4);
        // dynrt_init() arms the descent again, so it has to be cleared for each row.
        g_dynres.render_thread.descent_armed = 0;
        R().gen_hold_calls = 0;
        RtFrame f;
        f.render_ns = row.render_ns;
        f.generated = row.gen_per_frame_ns ? 1 : 0;
        f.gen_measured = f.generated;
        f.gen_ns = row.gen_per_frame_ns;
        rt_window(f);
        EXPECT_EQ(g_dynres.render_thread.over_count, 1);
        EXPECT_EQ(R().gen_hold_calls, row.holds);
        if (row.holds) {
            EXPECT_EQ(R().last_gen_hold_kind, row.kind);
            EXPECT_DOUBLE_EQ(R().last_gen_hold_s, row.seconds);
        }
    }
    rt_window(RtFrame{1, kBudgetNs * 9 / 10});
    rt_window(RtFrame{1, kBudgetNs * 9 / 10});
    EXPECT_EQ(g_dynres.render_thread.level, 3);
    EXPECT_EQ(R().stats.current_scale, 3);
    // After a down step the hold is of kind 0 and lasts 0.25 s; an over-budget window that does
    // not yet step asked for kind 1 and 0.1 s.
    EXPECT_EQ(R().last_gen_hold_kind, 0);
    EXPECT_DOUBLE_EQ(R().last_gen_hold_s, 0.25);
}

TEST_F(DynresRenderThread, CostsAndBackPressureComeFromTheCounterDeltas)
{
    rt_window(RtFrame{0, 0}); // ends the window the fixture's idle frames opened
    RtFrame f;
    f.render_ns = kBudgetNs / 4;
    f.cpu_ns = 2000000;
    f.gpu_ns = 3000000;
    f.gpu_frames = 1;
    const u64 windows = g_dynres.render_thread.windows;
    for (int i = 0; i < 16; ++i) {
        // A tenth of the budget per frame is added to the running wait total, which comes out as a
        // back-pressure share of 0.1.
        s_cond.frame_wait_ns += kBudgetNs / 10;
        rt_tick(f);
    }
    ASSERT_EQ(g_dynres.render_thread.windows, windows + 1);
    EXPECT_NEAR(g_dynres.render_thread.last_load, 0.25, 1e-12);
    EXPECT_NEAR(g_dynres.render_thread.last_bp_share, 0.1, 1e-12);
    EXPECT_NEAR(g_dynres.render_thread.last_guest_hz, 64.0, 1e-9);
    EXPECT_NEAR(g_dynres.cpu_ms, 2.0, 1e-12);
    EXPECT_NEAR(g_dynres.gpu_ms, 3.0, 1e-12);
}

// ---- Trace ----

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(DynresLoop, TraceWritesWindowRowsAndTheStepRowOnTheNextTick)
{
    // The trace path below is relative, so the file lands in a directory of the test's own.
    testsupport::enter_private_dir();
    setenv("PSX_DYNRES_TRACE", "dynres.csv", 1);
    printed_by_setup();
    // Read while the trace is still running: the header, and later each row, has to be in the file
    // as soon as it is written.
    EXPECT_EQ(lines_of("dynres.csv"), std::vector<std::string>{"t_s,level,load,late,vblank_hz,decision"});
    tick();
    g_dynres.game_started = 1;
    R().on_step = [](int) { s_clock += 2000000; };
    ticks(32, kBudgetNs * 3 / 2, kBudgetNs * 3 / 2);
    s_clock += 14000000;
    dynres_tick();
    ticks(31); // the step's frame opened the next window: it ends with the 31st on-time frame
    tick();
    const std::vector<std::string> lines = lines_of("dynres.csv");
    ASSERT_EQ(lines.size(), 4u);
    // The rate is guest frames over real time: 32 frames in 0.75 s are 42.67 Hz.
    EXPECT_EQ(lines[1], "0.766,1,1.500,32,42.67,busy with late frames") << "t = 1/64 + 32 x 1.5/64";
    // The step took 2 ms and the clock moved 14 ms more, hence a 16 ms interval, and the row bears
    // the time of the tick that closed it: 0.765625 + 0.016 s.
    EXPECT_EQ(lines[2], "0.782,1,,,,step 4->1 2.00 ms interval 16.00 ms");
    EXPECT_EQ(lines[3].substr(0, 8), "1.266,1,") << "0.781625 + 31/64";
    EXPECT_EQ(lines[3].back(), ',') << "no decision in that window";

    R().render_thread_active = 1;
    RtFrame f;
    for (int i = 0; i < 200; ++i) rt_tick(f);
    // Saved now because the controller starts afresh when the render thread returns, and its
    // window count with it.
    const u64 first_run_windows = g_dynres.render_thread.windows;
    R().render_thread_active = 0;
    ticks(10);
    R().render_thread_active = 1;
    for (int i = 0; i < 200; ++i) rt_tick(f);
    int headers = 0, rt_rows = 0;
    for (const std::string &line : lines_of("dynres.csv")) {
        if (line == "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision") ++headers;
        // Tells the rows apart by commas: render-thread rows have 8, frame-load and step rows 5.
        // The header also has 8 and is excluded by its leading mark.
        if (std::count(line.begin(), line.end(), ',') == 8 && line[0] != '#') ++rt_rows;
    }
    EXPECT_EQ(headers, 1);
    EXPECT_GT(rt_rows, 0);
    EXPECT_EQ(static_cast<u64>(rt_rows), first_run_windows + g_dynres.render_thread.windows) << "one row per window";
    printed_by_setup();
    std::remove("dynres.csv");
}

// ---- Status ----

TEST_F(DynresLoop, StatusJsonFrameLoadVariant)
{
    printed_by_setup();
    DynresState &c = g_dynres.frame_load;
    const double now = now_s();
    // State is written directly and no tick follows, so the numbers stand as set. This one has a
    // digit more than is printed and must round to 0.813.
    c.last_load = 0.8126;
    c.last_late = 3;
    c.last_fps = 59.94;
    c.hold_until = now + 1.5;
    std::snprintf(g_dynres.hold_text, sizeof g_dynres.hold_text, "game entry");
    c.downs = 1, c.ups = 2, c.undos = 3, c.relapses = 4, c.windows = 5, c.held_windows = 6;
    R().stats.steps = 7, R().stats.deferred_steps = 2, R().stats.last_from = 4, R().stats.last_to = 3;
    R().stats.last_ms = 1.25, R().stats.prep_ms = 0.5, R().stats.seed_ms = 0.25, R().stats.rects_ms = 0.125;
    R().stats.wide_ms = 2.5, R().stats.hr_reallocs = 3, R().stats.wide_reallocs = 1;
    g_dynres.last_step_interval_ms = 16.0;
    c.down_blocked_until = now + 12.34;
    // Remaining times are printed to one decimal, so 7.26 reads 7.3. Unblocked levels, such as 1
    // and 4 here, are left out of the object.
    c.levels.up_blocked_until[2] = now + 7.26;
    c.levels.up_blocked_until[3] = now + 40.0;
    c.levels.up_blocked_until[5] = now + 9.0; // above the ceiling: not listed
    const std::string expected =
        "\"enabled\":1,\"requested\":1,\"ceiling\":4,\"floor\":1,\"level\":4,\"internal_lines\":960,\"forced\":0,"
        "\"load\":0.813,\"late\":3,\"vblank_hz\":59.94,\"scaled_share\":0.600,\"hold\":\"game entry\",\"hold_s\":1.50,"
        "\"last_reason\":\"start\",\"downs\":1,\"ups\":2,\"undos\":3,\"relapses\":4,\"windows\":5,\"held_windows\":6,"
        "\"steps\":7,\"deferred\":2,\"last_from\":4,\"last_to\":3,\"last_ms\":1.250,\"last_interval_ms\":16.000,"
        "\"last_prep_ms\":0.500,\"last_seed_ms\":0.250,\"last_rects_ms\":0.125,\"last_wide_ms\":2.500,"
        "\"hr_reallocs\":3,\"wide_reallocs\":1,\"step_cost_ms\":4.000,\"down_blocked_s\":12.3,"
        "\"up_blocked\":{\"2\":7.3,\"3\":40.0}";
    char buffer[2048];
    // The result is the length of the whole text without its terminator, whatever the buffer
    // holds. A caller can therefore measure with a null buffer of size 0 first, as the last check
    // does.
    EXPECT_EQ(psx_dynres_status_json(buffer, sizeof buffer), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer), expected);

    char small[40];
    EXPECT_EQ(psx_dynres_status_json(small, sizeof small), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(small), expected.substr(0, sizeof small - 1)) << "cut like snprintf";
    EXPECT_EQ(psx_dynres_status_json(nullptr, 0), static_cast<int>(expected.size()));
}

TEST_F(DynresLoop, StatusJsonRenderThreadVariant)
{
    R().render_thread_active = 1;
    running_session();
    // This tick notices the render thread and switches controllers, which is where the expected
    // hold text comes from.
    tick();
    DynrtState &c = g_dynres.render_thread;
    const double now = now_s();
    c.last_load = 0.5;
    // In binary 0.0125 lies slightly above its decimal value, so it prints as 0.013 and not 0.012.
    c.last_bp_share = 0.0125;
    c.last_guest_hz = 59.94;
    c.last_guest_bound = 1;
    c.last_over = 0;
    g_dynres.cpu_ms = 1.5, g_dynres.gpu_ms = 2.25;
    c.downs = 1, c.ups = 2, c.undos = 3, c.relapses = 4, c.windows = 5, c.held_windows = 6;
    c.guest_bound_windows = 7, c.thin_windows = 8, c.fast_downs = 9;
    c.descent_armed = 1;
    c.hold_until = now + 0.5;
    c.down_blocked_until = now + 20.0;
    c.levels.up_blocked_until[4] = now + 10.0;
    R().stats.steps = 2, R().stats.last_from = 4, R().stats.last_to = 3, R().stats.last_ms = 0.75;
    // These totals go into the report unchanged, as frames measured, frames with GPU time and
    // frames dropped.
    R().costs[0] = 100, R().costs[4] = 90, R().costs[5] = 3;
    const std::string expected =
        "\"mode\":\"render_thread\",\"enabled\":1,\"requested\":1,\"ceiling\":4,\"floor\":1,\"level\":4,"
        "\"internal_lines\":960,\"forced\":0,\"load\":0.500,\"budget\":0.850,\"bp_share\":0.013,\"guest_hz\":59.94,"
        "\"cpu_ms\":1.500,\"gpu_ms\":2.250,\"guest_bound\":1,\"over\":0,\"scaled_share\":0.800,"
        "\"hold\":\"render thread started\",\"hold_s\":0.50,\"last_reason\":\"start\",\"downs\":1,\"ups\":2,"
        "\"undos\":3,\"relapses\":4,\"windows\":5,\"held_windows\":6,\"guest_bound_windows\":7,\"thin_windows\":8,"
        "\"steps\":2,\"last_from\":4,\"last_to\":3,\"last_ms\":0.750,\"frames_measured\":100,\"gpu_frames\":90,"
        "\"frames_dropped\":3,\"down_blocked_s\":20.0,\"up_blocked\":{\"4\":10.0},\"fast_downs\":9,"
        "\"descent_armed\":1";
    char buffer[2048];
    EXPECT_EQ(psx_dynres_status_json(buffer, sizeof buffer), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer), expected);
}

std::string up_blocked_of(const std::string &json)
{
    // 13 is the length of the quoted key with its colon. Taking all the rest works because the
    // object comes last in the frame-load report; the render-thread report has more behind it.
    const size_t at = json.find("\"up_blocked\":");
    return at == std::string::npos ? "" : json.substr(at + 13);
}

TEST_F(DynresLoop, UpBlockedObjectStopsAt232BytesAndStaysWithin256)
{
    g_video_dynres_min = 240;
    set_renderer(32, 32);
    printed_by_setup();
    DynresState &c = g_dynres.frame_load;
    // One equal time for all levels makes the entries' lengths predictable, which the byte count
    // below depends on.
    for (int level = 1; level <= 32; ++level) c.levels.up_blocked_until[level] = now_s() + 160.0;
    char buffer[4096];
    psx_dynres_status_json(buffer, sizeof buffer);
    // "{" and "1":160.0 (10 bytes), eight more of 10 bytes (90), then 11 bytes each from level 10:
    // 90 + 13 x 11 = 233 >= 232 after level 22, so level 23 is not started.
    std::string expected = "{\"1\":160.0";
    for (int level = 2; level <= 22; ++level) expected += ",\"" + std::to_string(level) + "\":160.0";
    expected += "}";
    EXPECT_EQ(expected.size(), 234u);
    EXPECT_EQ(up_blocked_of(buffer), expected);

    // A time of 1e20 s needs 23 characters where 160.0 needs 5. An entry begun just below the
    // limit of 232 bytes could then run past 256, so the bound is what is checked.
    for (int level = 1; level <= 32; ++level) c.levels.up_blocked_until[level] = 1e20;
    psx_dynres_status_json(buffer, sizeof buffer);
    const std::string huge = up_blocked_of(buffer);
    EXPECT_LE(huge.size(), 255u) << "with its terminator within 256 bytes";
    EXPECT_EQ(huge.substr(0, 5), "{\"1\":");
    EXPECT_EQ(huge.back(), '}');
}

// ---- Cost ----

TEST_F(DynresLoop, TickAllocatesNothing)
{
    // Set-up may allocate, so it is finished before the counting starts.
    running_session();
    counted_new::start_counting();
    ticks(200, kBudgetNs * 3 / 2, kBudgetNs * 3 / 2); // windows, down steps, step rows
    dynres_set_pending_hold(2.0);
    ticks(200);
    R().render_thread_active = 1;
    // Twice the budget with generation and GPU times on each frame takes the loop through the
    // render-thread controller's overload decisions as well.
    for (int i = 0; i < 400; ++i) rt_tick(RtFrame{1, kBudgetNs * 2, 1000, 1000, 1, 1, 1, 100});
    R().render_thread_active = 0;
    ticks(100);
    EXPECT_EQ(counted_new::stop_counting(), 0u);
    // Shows that windows were completed, since a loop that did nothing would pass the allocation
    // check too.
    EXPECT_GT(g_dynres.frame_load.windows + g_dynres.render_thread.windows, 0u);
}

} // namespace
