// The renderer choice and the game window: the window size and OpenGL scale rules, the backend
// request lines, and, with a real window, the software presenter taking over from OpenGL and
// Vulkan (whose starts fail in this build) and the refusals of the window and renderer.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "host/cadence_settings.h"
#include "host/game_config_state.h"
#include "host/game_window.h"
#include "host/host_settings.h"
#include "host/present_cadence.h"
#include "host/run_modes.h"
#include "host/software_present.h"
#include "host/start_refusal.h"
#include "host/video_settings.h"
#include "game_config_load.h"
#include "host_test_util.h"
#include "platform/standin_calls.h"

// The OpenGL start's post-processing setters, recorded.
extern "C" {
int __wrap_gl_renderer_set_post_aa(u32 mode)
{
    standin_record("gl_renderer_set_post_aa", std::to_string(mode));
    return 1;
}
void __wrap_gl_renderer_set_bloom(float strength)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", strength);
    standin_record("gl_renderer_set_bloom", text);
}
void __wrap_gl_renderer_set_post_shader(const char *path)
{
    standin_record("gl_renderer_set_post_shader", path ? path : "null");
}
}

namespace {

TEST(GameWindowSize, FromTheUsableArea)
{
    struct Case {
        int usable_w, usable_h, requested, n, d;
        int w, h;
    } cases[] = {
        {1920, 1080, 0, 4, 3, 960, 720},   // k = 3
        {3840, 2160, 0, 16, 9, 2560, 1440}, // k = 6
        {1280, 600, 0, 4, 3, 640, 480},    // below 720 lines: k = 2
        {1920, 1080, 500, 4, 3, 640, 480}, // a requested width below 640 gives 640
        {1920, 1080, 1200, 4, 3, 1200, 900},
        {1920, 1080, 1600, 4, 3, 1440, 1080}, // cut to the usable height
        {800, 1080, 1600, 4, 3, 800, 600},    // cut to the usable width
        {0, 0, 0, 16, 9, 853, 479},           // unknown area: n x 480 / d
        {0, 0, 0, 4, 3, 640, 480},
        {0, 0, 700, 4, 3, 700, 525},
    };
    for (const Case &c : cases) {
        const PsxWindowSize s = psx_game_window_size(c.usable_w, c.usable_h, c.requested, c.n, c.d);
        EXPECT_EQ(s.w, c.w) << c.usable_w << "x" << c.usable_h << " req " << c.requested;
        EXPECT_EQ(s.h, c.h) << c.usable_w << "x" << c.usable_h << " req " << c.requested;
    }
}

TEST(GlScale, MeasuredFromTheDisplay)
{
    struct Case {
        PsxGlScaleInput in;
        int scale;
        int supersample;
    } cases[] = {
        {{-1, 2160, 240, 0, 1000, 0}, 9, 1000},    // match display
        {{-1, 2160, 240, 0, 1500, 0}, 14, 1500},   // ceil(3240 / 240)
        {{-1, 2160, 240, 720, 1000, 0}, 3, 1000},  // line cap 720
        {{-1, 2160, 240, 200, 1000, 0}, 1, 1000},  // a cap at most the reference: 1
        {{-2, 1080, 0, 0, 1000, 0}, 5, 1000},      // reference 240 when not positive; ceil(1080 / 240)
        {{-1, 2160, 240, 0, 1500, 1440}, 9, 1000}, // supersampling off from 1440 lines
        {{-1, 1080, 240, 0, 1500, 1440}, 7, 1500}, // ceil(1620 / 240)
        {{-1, 2160, 240, 0, 9000, 0}, 32, 4000}, // clamped to 4x, then to 32x
        {{-104, 2160, 240, 0, 1000, 0}, 4, 1000},  // fixed 4x
        {{1, 2160, 240, 0, 1500, 0}, 1, 1500},     // native
        {{720, 2160, 240, 0, 1000, 0}, 3, 1000},   // a line count
        {{200, 2160, 240, 0, 1000, 0}, 1, 1000},
        {{30000, 2160, 240, 0, 2000, 0}, 32, 2000}, // 34,560 lines at most
    };
    for (const Case &c : cases) {
        const PsxGlScale s = psx_gl_scale_for_display(&c.in);
        EXPECT_EQ(s.scale, c.scale) << c.in.resolution << " " << c.in.display_lines << " ss " << c.in.ss_milli;
        EXPECT_EQ(s.supersample_milli, c.supersample) << c.in.resolution << " ss " << c.in.ss_milli;
    }
}

TEST(BackendRequest, LinesAndBackends)
{
    struct Case {
        int renderer, headless, headless_gl, netplay, allowed;
        int backend, exit_code;
        const char *line0, *line1;
    } cases[] = {
        {1, 0, 0, 0, 1, 1, -1, "quillfern: renderer backend requested: opengl\n", nullptr},
        {2, 0, 0, 0, 1, 2, -1, "quillfern: renderer backend requested: vulkan\n", nullptr},
        {0, 0, 0, 0, 1, 0, -1, "quillfern: renderer backend requested: software\n", nullptr},
        {2, 1, 0, 0, 1, 0, -1, "quillfern: renderer backend requested: software (headless)\n", nullptr},
        {0, 1, 0, 0, 1, 0, -1, "quillfern: renderer backend requested: software\n", nullptr},
        {0, 1, 1, 0, 1, 1, -1, "quillfern: renderer backend requested: opengl (hidden context)\n", nullptr},
        {1, 0, 0, 1, 1, 1, -1,
         "quillfern: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n",
         "quillfern: renderer backend requested: opengl (netplay dual-raster)\n"},
        {2, 0, 0, 1, 1, 0, -1, "quillfern: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n",
         "quillfern: renderer backend requested: software (netplay sim)\n"},
        {0, 0, 0, 1, 1, 0, -1, "quillfern: renderer backend requested: software (netplay sim)\n", nullptr},
        {0, 0, 0, 1, 0, 0, 1,
         "quillfern: this title's netplay profile requires OpenGL retained textures; select the OpenGL renderer\n", nullptr},
    };
    for (const Case &c : cases) {
        const PsxBackendRequest r = psx_backend_request(c.renderer, c.headless, c.headless_gl, c.netplay, c.allowed);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.line0;
        if (c.exit_code < 0) {
            EXPECT_EQ(r.backend, c.backend) << c.line0;
        }
        EXPECT_STREQ(r.lines[0], c.line0);
        EXPECT_STREQ(r.lines[1], c.line1);
    }
}

// A real window on the test's X display (the suite runs under Xvfb).
class GameWindow : public ::testing::Test {
protected:
    // One X11 connection for the whole suite. A busy X server now and then refuses a connection
    // right after one closed, so the start is polled, within a limit.
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY")) return;
        // X11 by name: should the display refuse us, the suite says so instead of SDL quietly
        // falling back to its off-screen driver (which has no Vulkan windows).
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        for (int attempt = 0; attempt < 100 && !s_video_up; ++attempt) {
            s_video_up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            if (!s_video_up) SDL_Delay(20);
        }
    }
    static void TearDownTestSuite()
    {
        if (s_video_up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        s_video_up = false;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    }
    static inline bool s_video_up = false;

    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        ASSERT_TRUE(s_video_up) << SDL_GetError();
        psx_video_settings_reset();
        present_cadence_reset();
        psx_start_refusal_reset();
        g_video_vsync = 1;
        g_hidden_window = 1; // never shown, never a message box
        setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
        setenv("PSX_HOST_REFRESH_HZ", "60", 1);
    }
    void TearDown() override
    {
        game_window_close();
        game_window_set_renderer_factory(nullptr);
        unsetenv("PSX_TRUST_DRIVER_VSYNC");
        unsetenv("PSX_HOST_REFRESH_HZ");
        g_hidden_window = 0;
        g_video_vsync = 1;
        psx_video_settings_reset();
        present_cadence_reset();
        psx_start_refusal_reset();
    }

    // Opens the window and starts the backend with standard output captured; the first failing
    // step's answer, or -1.
    static int open_and_start(int backend, std::string *out)
    {
        testing::internal::CaptureStdout();
        int rc = game_window_open("game", nullptr, backend);
        if (rc == -1) rc = game_window_start_presentation(backend);
        *out = testing::internal::GetCapturedStdout();
        return rc;
    }

    static bool renderer_vsync()
    {
        SDL_RendererInfo info{};
        return SDL_GetRendererInfo(sdl_renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
    }
};

TEST_F(GameWindow, FailedOpenGlAndVulkanStartsPresentInSoftwareWithVsync)
{
    // Vulkan fails for want of a loader, or of a driver (SDL then refuses the loader too); SDL2
    // also refuses a Vulkan window then, so the game window is a plain one.
    struct Case {
        int backend;
        const char *variable;
    };
    const Case cases[] = {{PSX_RENDERER_OPENGL, nullptr},
                          {PSX_RENDERER_VULKAN, "SDL_VULKAN_LIBRARY"},
                          {PSX_RENDERER_VULKAN, "VK_ICD_FILENAMES"}};
    for (const Case &c : cases) {
        const int backend = c.backend;
        if (c.variable) setenv(c.variable, "/nonexistent", 1);
        std::string out;
        ASSERT_EQ(open_and_start(backend, &out), -1) << SDL_GetError();
        if (c.variable) unsetenv(c.variable);
        if (backend == PSX_RENDERER_VULKAN) {
            EXPECT_NE(out.find("quillfern: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)\n"), std::string::npos)
                << out;
            EXPECT_EQ(gr_backend(), GR_SOFTWARE);
        }
        const bool says_software_goes_on =
            out.find("quillfern: the Vulkan renderer could not start; the game goes on with the software renderer\n") !=
            std::string::npos;
        EXPECT_EQ(says_software_goes_on, backend == PSX_RENDERER_VULKAN) << out;
        EXPECT_EQ(g_gl_active + g_vk_active, 0);
        ASSERT_NE(sdl_renderer, nullptr);
        EXPECT_NE(sdl_texture, nullptr);
        EXPECT_GE(sdl_pixel_buf_capacity, 640u * 576u);
        EXPECT_EQ(present_effective_swap_interval(), 1);
        EXPECT_TRUE(renderer_vsync()) << backend;
        EXPECT_NE(out.find("quillfern: present cadence: driver vsync (60.0 Hz panel"), std::string::npos) << out;
        EXPECT_EQ(psx_start_refusal_kind(), nullptr);
        game_window_close();
    }
}

// Frame interpolation asked of the software renderer (or of one that fell back to it) is off, and
// the start says so once; asked of nobody, nothing is said.
TEST_F(GameWindow, FrameInterpolationAskedOfTheSoftwareRendererSaysItNeedsOpenGl)
{
    const std::string line = "quillfern: frame interpolation needs the OpenGL renderer; off with the software renderer\n";
    for (const int asked : {1, 0}) {
        SCOPED_TRACE(asked);
        g_frame_interpolation = asked;
        std::string out;
        ASSERT_EQ(open_and_start(PSX_RENDERER_SOFTWARE, &out), -1) << SDL_GetError();
        size_t count = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
        EXPECT_EQ(count, asked ? 1u : 0u) << out;
        game_window_close();
    }
    g_frame_interpolation = 0;
}

SDL_Renderer *fail_first_then_create(SDL_Window *window, const char *)
{
    static int calls = 0;
    if (window == nullptr) {
        calls = 0;
        return nullptr;
    }
    if (calls++ == 0) {
        SDL_SetError("first attempt refused");
        return nullptr;
    }
    return SDL_CreateRenderer(window, -1, 0);
}

SDL_Renderer *always_fail(SDL_Window *, const char *)
{
    SDL_SetError("no renderer here");
    return nullptr;
}

TEST_F(GameWindow, ARendererThatNeededASecondTryKeepsVsyncOff)
{
    fail_first_then_create(nullptr, nullptr);
    game_window_set_renderer_factory(fail_first_then_create);
    std::string out;
    ASSERT_EQ(open_and_start(PSX_RENDERER_SOFTWARE, &out), -1) << SDL_GetError();
    ASSERT_NE(sdl_renderer, nullptr);
    EXPECT_FALSE(renderer_vsync());
}

TEST_F(GameWindow, ASecondRendererFailureRefusesTheStart)
{
    game_window_set_renderer_factory(always_fail);
    testing::internal::CaptureStderr();
    std::string out;
    const int rc = open_and_start(PSX_RENDERER_OPENGL, &out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 1) << err;
    EXPECT_NE(err.find("SDL_CreateRenderer failed: no renderer here\n"), std::string::npos) << err;
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "video_init");
    char json[2048];
    psx_start_refusal_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("Game window could not be opened"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("SDL_CreateRenderer: no renderer here"), std::string::npos) << json;
}

// A Vulkan start that fails where the software presenter cannot take over either ends the start,
// and says nothing of a game going on.
TEST_F(GameWindow, AFailedVulkanStartThatCannotFallBackDoesNotSayTheGameGoesOn)
{
    game_window_set_renderer_factory(always_fail);
    setenv("SDL_VULKAN_LIBRARY", "/nonexistent", 1);
    testing::internal::CaptureStderr();
    std::string out;
    const int rc = open_and_start(PSX_RENDERER_VULKAN, &out);
    testing::internal::GetCapturedStderr();
    unsetenv("SDL_VULKAN_LIBRARY");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out.find("goes on with the software renderer"), std::string::npos) << out;
}

// game.toml's post-processing reaches the OpenGL renderer when its start begins, before the
// context (the renderer then builds the chain with it); the shader path is resolved beside
// game.toml. Without any, the setters get off, 0 and no shader.
TEST_F(GameWindow, TheOpenGlStartHandsOverTheGamesPostProcessing)
{
    struct Case {
        const char *video;
        std::vector<std::string> calls;
    };
    host_test::TempDir dir;
    const std::string shader = (dir.path() / "looks" / "soft.pfx").string();
    const Case cases[] = {
        {"[video]\nbloom = 1.5\nantialiasing_mode = \"fxaa\"\npost_shader = \"looks/soft.pfx\"\n",
         {"gl_renderer_set_post_aa(1)", "gl_renderer_set_bloom(1.5)", "gl_renderer_set_post_shader(" + shader + ")"}},
        {"", {"gl_renderer_set_post_aa(0)", "gl_renderer_set_bloom(0)", "gl_renderer_set_post_shader(null)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.video);
        host_test::write_game_toml(dir.path() / "game.toml", c.video);
        ASSERT_EQ(host_test::load_game_config_beside_program_in(dir.path()), kStartGoesOn);
        standin_calls_reset();
        std::string out;
        ASSERT_EQ(open_and_start(PSX_RENDERER_OPENGL, &out), -1) << SDL_GetError();
        std::vector<std::string> seen;
        for (const StandinCall &call : standin_calls())
            if (call.name.rfind("gl_renderer_set_", 0) == 0) seen.push_back(call.name + "(" + call.args + ")");
        EXPECT_EQ(seen, c.calls);
        game_window_close();
    }
    host_settings_reset();
    game_config_state_reset();
}

// The resolution line of an OpenGL session comes once the renderer has settled its scale and says
// the one it uses: 16x asked for of a GPU that takes textures of 4,096 pixels is 4x (without the
// high-resolution window, whose tiles would serve more).
TEST_F(GameWindow, TheOpenGlResolutionLineSaysTheScaleInUse)
{
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    g_video_internal_res = -116;
    testing::internal::CaptureStdout();
    gr_set_backend(GR_OPENGL);
    testing::internal::GetCapturedStdout();
    gr_set_scale(16);
    std::string out;
    const int rc = open_and_start(PSX_RENDERER_OPENGL, &out);
    const int active = g_gl_active;
    const int scale = gr_scale();
    gl_renderer_shutdown();
    testing::internal::CaptureStdout();
    gr_set_backend(GR_SOFTWARE);
    testing::internal::GetCapturedStdout();
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_HIRES_WINDOW");
    g_video_internal_res = 0;
    ASSERT_EQ(rc, -1) << SDL_GetError();
    ASSERT_EQ(active, 1) << out;
    EXPECT_EQ(scale, 4);
    const size_t ready = out.find("quillfern: GL GPU pipeline ready (internal scale 4x");
    const size_t line = out.find("quillfern: internal resolution 16x (reference 240 lines): 4x requested\n");
    EXPECT_NE(ready, std::string::npos) << out;
    EXPECT_NE(line, std::string::npos) << out;
    EXPECT_GT(line, ready) << out;
    EXPECT_NE(out.find("quillfern: supersampling 4x ("), std::string::npos) << out;
}

TEST_F(GameWindow, TheWindowHasTheSizeOfItsRule)
{
    g_video_win_w = 800;
    testing::internal::CaptureStdout();
    const int rc = game_window_open("game", nullptr, PSX_RENDERER_SOFTWARE);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, -1) << SDL_GetError();
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0) << "the panel was probed (PSX_HOST_REFRESH_HZ)";
}

// The dummy driver has no OpenGL: the window itself cannot be made.
TEST(GameWindowDummy, AWindowThatCannotBeCreatedRefusesTheStart)
{
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    psx_start_refusal_reset();
    g_hidden_window = 1;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int rc = game_window_open("game", nullptr, PSX_RENDERER_OPENGL);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("SDL_CreateWindow failed: ", 0), 0u) << err;
    EXPECT_EQ(sdl_window, nullptr);
    ASSERT_NE(psx_start_refusal_kind(), nullptr);
    EXPECT_STREQ(psx_start_refusal_kind(), "video_init");
    g_hidden_window = 0;
    psx_start_refusal_reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
}

} // namespace
