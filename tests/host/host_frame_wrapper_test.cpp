// The VBlank callback around the frame's body: the render-thread request on the first frame (its
// start and frame generation's switches recorded through wraps), and netplay's barrier with the
// frame's input word (a scripted active netplay: the link wraps its queries; see CMakeLists.txt),
// and the present-thread wish recorded through a wrap.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/cadence_settings.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/present_cadence.h"
#include "host/video_settings.h"
#include "host/run_modes.h"
#include "platform/standin_calls.h"

namespace {

// State behind the wrapped netplay queries. A default value means no active session, no lobby
// request and nothing recorded, so assigning FakeNetplay{} takes the next frame offline.
struct FakeNetplay {
    int active = 0;
    int lobby = 0;
    // Handed back unchanged by the release-override wrap; the netplay test expects this same word
    // at the barrier.
    int override_word = -1;
    std::vector<int> admitted;
    int flushes = 0;
};

// One instance is shared by the C wraps and the tests. It is reset by assignment, so references
// already taken stay valid.
FakeNetplay &net()
{
    static FakeNetplay n;
    return n;
}

// The OpenGL renderer's render thread as the host frame drives it.
struct FakeRenderThread {
    int starts = 0;
    // Answer of the wrapped start: 1 accepts, 0 refuses.
    int start_answer = 1;
    // Each call appends one entry, so comparing with a one-element vector checks the value and the
    // number of calls together.
    std::vector<int> frames_asked, methods, switched;
    std::vector<std::pair<double, double>> configured; // display Hz, guest Hz
    int boundaries = 0;
};

FakeRenderThread &rt()
{
    static FakeRenderThread r;
    return r;
}

} // namespace

extern "C" {
// These definitions need C linkage and the exact __wrap_ names, because the linker sends calls to
// the plain names here by symbol.
int __wrap_psx_netplay_active(void) { return net().active; }
int __wrap_psx_return_to_lobby_requested(void) { return net().lobby; }
int __wrap_input_route_session_release_override(void) { return net().override_word; }
void __wrap_psx_netplay_rb_flush_resume(void) { ++net().flushes; }
void __wrap_netplay_barrier_admit(int buttons) { net().admitted.push_back(buttons); }
int __wrap_gl_renderer_render_thread_start(int frames)
{
    ++rt().starts;
    rt().frames_asked.push_back(frames);
    return rt().start_answer;
}
// Swallowed without a record: no test here depends on the swap interval.
void __wrap_gl_renderer_set_swap_interval(int) {}
void __wrap_gl_renderer_set_frame_generation_method(int method) { rt().methods.push_back(method); }
void __wrap_gl_renderer_set_frame_generation(int on) { rt().switched.push_back(on); }
void __wrap_gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz)
{
    rt().configured.emplace_back(refresh_hz, guest_hz);
}
void __wrap_gl_renderer_render_thread_frame_boundary(void) { ++rt().boundaries; }
void __wrap_gl_renderer_set_present_thread(int on, int slots)
{
    standin_record("gl_renderer_set_present_thread", std::to_string(on) + "," + std::to_string(slots));
}
}

namespace {

class FrameWrapper : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Settings and frame state live in globals that outlast a test, so this runs before and after
    // each one. It is static and callable on its own, and the table test uses it between rows.
    static void reset()
    {
        net() = FakeNetplay{};
        rt() = FakeRenderThread{};
        g_gl_active = 0;
        g_frame_generation_method = 0;
        g_render_thread_frames = 2;
        g_video_vsync = 1;
        g_host_refresh_hz = g_host_refresh_max_hz = 0.0;
        g_guest_frame_period_ms = PSX_NTSC_FRAME_PERIOD_MS;
        g_mod_native_vblank_rate = 0;
        // Every test expects the once-only start and its messages anew, so what the frame
        // remembers has to go back along with the settings.
        host_frame_reset();
        standin_calls_reset();
        g_render_thread = g_present_thread = g_frame_generation = 0;
        g_headless = 1;
    }
};

// The start is scripted to refuse and OpenGL is inactive. The exact comparison over three frames
// shows that each message is printed once, the render thread's before that of frame generation,
// which depends on it.
TEST_F(FrameWrapper, ARequestedRenderThreadIsAskedForOnceAndSaysWhyItDidNotStart)
{
    rt().start_answer = 0;
    g_render_thread = 1;
    g_present_thread = 1;
    g_frame_generation = 1;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) sdl_vblank_present();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: render thread requested but not started (needs the OpenGL backend without netplay, frame "
              "interpolation or a 24-bit display)\n"
              "quillfern: Smooth motion (frame generation) needs the render thread; off\n");
    // The present-thread wish is passed on once even though the render thread did not start.
    ASSERT_EQ(standin_calls_named("gl_renderer_set_present_thread").size(), 1u);
}

// Counts matches, overlapping ones included, since the search resumes one character after each
// hit: "aa" occurs twice in "aaa".
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// On the OpenGL presenter the render thread starts once; frame generation gets its method, is
// switched on and says so once; every frame then configures it with the display's refresh and the
// guest's VBlank rate, before the frame boundary.
TEST_F(FrameWrapper, TheRenderThreadStartSwitchesFrameGenerationAndItsMethodOnOnce)
{
    g_gl_active = 1;
    g_render_thread = 1;
    g_render_thread_frames = 3;
    g_frame_generation = 1;
    g_frame_generation_method = 1;
    g_host_refresh_hz = 120.0;
    testing::internal::CaptureStdout();
    // Four frames separate what happens once (start, method, switch) from what happens per frame
    // (configure, boundary).
    for (int i = 0; i < 4; ++i) sdl_vblank_present();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "quillfern: render thread on (OpenGL, 3 frame(s) in flight)\n"), 1) << out;
    EXPECT_EQ(count_of(out, "quillfern: Smooth motion (frame generation) on (render thread, from surplus only)\n"), 1)
        << out;
    EXPECT_EQ(out.find("not started"), std::string::npos) << out;
    EXPECT_EQ(rt().frames_asked, std::vector<int>{3});
    EXPECT_EQ(rt().methods, std::vector<int>{1}) << "reprojection asked for";
    EXPECT_EQ(rt().switched, std::vector<int>{1});
    // The pairs are compared exactly, so the frame must reach the same double as this division of
    // 1000 by the period in milliseconds.
    const std::pair<double, double> each{120.0, 1000.0 / PSX_NTSC_FRAME_PERIOD_MS};
    const std::vector<std::pair<double, double>> every_frame(4, each);
    EXPECT_EQ(rt().configured, every_frame);
    EXPECT_EQ(rt().boundaries, 4);
}

// The display rate is the highest refresh only under variable refresh (and only when known); the
// guest rate is 0 without a frame period.
TEST_F(FrameWrapper, EachFrameConfiguresFrameGenerationWithTheDisplaysRate)
{
    // With vsync 2, a refresh of 120 and a maximum of 144 the display rate is 144; with maximum 0
    // it falls back to 120. Vsync 0 keeps 60 although a maximum of 144 is known. A period of
    // 1000/30 ms gives a guest rate of 30.
    const struct {
        const char *name;
        int vsync;
        double refresh, max_refresh, period_ms;
        double display, guest;
    } cases[] = {
        {"vsync on", 1, 120.0, 144.0, 1000.0 / 30.0, 120.0, 30.0},
        {"variable refresh", 2, 120.0, 144.0, 1000.0 / 30.0, 144.0, 30.0},
        {"variable refresh, no maximum known", 2, 120.0, 0.0, 1000.0 / 60.0, 120.0, 60.0},
        {"vsync off", 0, 60.0, 144.0, 1000.0 / 50.0, 60.0, 50.0},
        {"no guest period", 1, 120.0, 0.0, 0.0, 120.0, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's records; otherwise the count of two below would fail from the
        // second row on.
        reset();
        g_gl_active = 1;
        g_render_thread = 1;
        g_frame_generation = 1;
        g_mod_native_vblank_rate = 1; // the test's period stands
        g_video_vsync = c.vsync;
        g_host_refresh_hz = c.refresh;
        g_host_refresh_max_hz = c.max_refresh;
        g_guest_frame_period_ms = c.period_ms;
        testing::internal::CaptureStdout();
        sdl_vblank_present();
        sdl_vblank_present();
        // The text is dropped, but the capture must end here because gtest allows only one at a
        // time and the next row starts another.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rt().configured.size(), 2u);
        for (const auto &[display, guest] : rt().configured) {
            EXPECT_DOUBLE_EQ(display, c.display);
            EXPECT_DOUBLE_EQ(guest, c.guest);
        }
    }
}

TEST_F(FrameWrapper, WithoutFrameGenerationTheRenderThreadStartsAloneAndNothingIsConfigured)
{
    g_gl_active = 1;
    g_render_thread = 1;
    testing::internal::CaptureStdout();
    sdl_vblank_present();
    sdl_vblank_present();
    const std::string out = testing::internal::GetCapturedStdout();
    // The 2 in the message is the frame count set by reset().
    EXPECT_EQ(count_of(out, "quillfern: render thread on (OpenGL, 2 frame(s) in flight)\n"), 1) << out;
    EXPECT_EQ(out.find("Smooth motion"), std::string::npos) << out;
    EXPECT_TRUE(rt().methods.empty());
    EXPECT_TRUE(rt().switched.empty());
    EXPECT_TRUE(rt().configured.empty());
    EXPECT_EQ(rt().boundaries, 2);
}

// Counterpart of the refused start: without a request there is neither a message nor a
// present-thread call.
TEST_F(FrameWrapper, NoRenderThreadNoWord)
{
    testing::internal::CaptureStdout();
    sdl_vblank_present();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(standin_calls_named("gl_renderer_set_present_thread").empty());
}

TEST_F(FrameWrapper, NetplayFramesPassTheBarrierWithTheirInputWord)
{
    net().active = 1;
    net().override_word = 0xBFFF;
    sdl_vblank_present();
    sdl_vblank_present();
    EXPECT_EQ(net().admitted, (std::vector<int>{0xBFFF, 0xBFFF}));
    EXPECT_EQ(net().flushes, 2);
    // A lobby request stops the barrier but not the flush, so the admitted count stays at 2 while
    // flushes goes to 3.
    net().lobby = 1;
    sdl_vblank_present();
    EXPECT_EQ(net().admitted.size(), 2u) << "no barrier once the lobby is asked for";
    EXPECT_EQ(net().flushes, 3);
    // Goes offline and zeroes the records in one step, so the last two checks speak of the fourth
    // frame alone.
    net() = FakeNetplay{};
    sdl_vblank_present();
    EXPECT_TRUE(net().admitted.empty()) << "offline";
    EXPECT_EQ(net().flushes, 0);
}

} // namespace
