// The VBlank callback around the frame's body: the render-thread request on the first frame, and
// netplay's barrier with the frame's input word (a scripted active netplay: the link wraps its
// queries; see CMakeLists.txt), and the present-thread wish recorded through a wrap.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/run_modes.h"
#include "platform/standin_calls.h"

namespace {

struct FakeNetplay {
    int active = 0;
    int lobby = 0;
    int override_word = -1;
    std::vector<int> admitted;
    int flushes = 0;
};

FakeNetplay &net()
{
    static FakeNetplay n;
    return n;
}

} // namespace

extern "C" {
int __wrap_psx_netplay_active(void) { return net().active; }
int __wrap_psx_return_to_lobby_requested(void) { return net().lobby; }
int __wrap_input_route_session_release_override(void) { return net().override_word; }
void __wrap_psx_netplay_rb_flush_resume(void) { ++net().flushes; }
void __wrap_netplay_barrier_admit(int buttons) { net().admitted.push_back(buttons); }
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
    static void reset()
    {
        net() = FakeNetplay{};
        host_frame_reset();
        standin_calls_reset();
        g_render_thread = g_present_thread = g_frame_generation = 0;
        g_headless = 1;
    }
};

TEST_F(FrameWrapper, ARequestedRenderThreadIsAskedForOnceAndSaysWhyItDidNotStart)
{
    g_render_thread = 1;
    g_present_thread = 1;
    g_frame_generation = 1;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) sdl_vblank_present();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillfern: render thread requested but not started (needs the OpenGL backend without netplay, frame "
              "interpolation or a 24-bit display)\n"
              "quillfern: Smooth motion (frame generation) needs the render thread; off\n");
    ASSERT_EQ(standin_calls_named("gl_renderer_set_present_thread").size(), 1u);
}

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
    net().lobby = 1;
    sdl_vblank_present();
    EXPECT_EQ(net().admitted.size(), 2u) << "no barrier once the lobby is asked for";
    EXPECT_EQ(net().flushes, 3);
    net() = FakeNetplay{};
    sdl_vblank_present();
    EXPECT_TRUE(net().admitted.empty()) << "offline";
    EXPECT_EQ(net().flushes, 0);
}

} // namespace
