// The launcher run in a real window on an Xvfb server of the test's own (1600 x 1000, no window
// manager, Mesa's llvmpipe), the window not hidden so that its framebuffer is defined. The launcher's
// main loop is replaced by the link (--wrap) with a loop of the test's own: it records the events of
// every frame, draws a known colour along the window's top and runs the script driver; a test can
// also end the loop at once with a chosen end.
#include <SDL2/SDL.h>
#include <stb_image.h>

#include <GL/glcorearb.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/launcher_handoff.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_builtin_picker.h"
#include "gl/png_writer.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"
#include "entry_test_util.h"
#include "launcher_window_support.h"
#include "reference_pictures.h"
#include "tests/support/xvfb_server.h"

extern char **environ;

using namespace launcher_window_test;

namespace {

// What one frame of the test's loop saw.
struct Frame {
    std::vector<SDL_Event> events;
    int view = 0;
    bool shot_written = false;
    int pixel_width = 0, pixel_height = 0;
    int logical_width = 0, logical_height = 0;
};

struct TestLoop {
    bool real = false;          // run the launcher's own loop instead
    std::function<void(LauncherModel *)> before_real, after_real; // around the launcher's own loop
    int real_end = 0;                                              // what the launcher's own loop answered
    bool close_at_start = false;
    int end_at_once = 0;        // non-zero: answer this end without a frame
    std::function<void(LauncherModel *)> before_end;
    std::string shot_path;
    std::vector<Frame> frames;
};
TestLoop g_loop;

constexpr int kMaxFrames = 100;

void draw_frame(const LauncherPlatform *platform)
{
    auto viewport = (PFNGLVIEWPORTPROC)SDL_GL_GetProcAddress("glViewport");
    auto clear_color = (PFNGLCLEARCOLORPROC)SDL_GL_GetProcAddress("glClearColor");
    auto clear = (PFNGLCLEARPROC)SDL_GL_GetProcAddress("glClear");
    auto enable = (PFNGLENABLEPROC)SDL_GL_GetProcAddress("glEnable");
    auto disable = (PFNGLDISABLEPROC)SDL_GL_GetProcAddress("glDisable");
    auto scissor = (PFNGLSCISSORPROC)SDL_GL_GetProcAddress("glScissor");
    viewport(0, 0, platform->pixel_width, platform->pixel_height);
    disable(GL_SCISSOR_TEST);
    clear_color(0.0f, 0.0f, 1.0f, 1.0f);
    clear(GL_COLOR_BUFFER_BIT);
    // Eight rows of red along the window's top (OpenGL counts rows from the bottom).
    enable(GL_SCISSOR_TEST);
    scissor(0, platform->pixel_height - 8, platform->pixel_width, 8);
    clear_color(1.0f, 0.0f, 0.0f, 1.0f);
    clear(GL_COLOR_BUFFER_BIT);
    disable(GL_SCISSOR_TEST);
}

int test_loop(LauncherPlatform *platform, LauncherModel *model)
{
    if (g_loop.end_at_once) {
        if (g_loop.before_end) g_loop.before_end(model);
        return g_loop.end_at_once;
    }
    launcher_debug_init();
    if (g_loop.close_at_start) {
        SDL_Event close{};
        close.type = SDL_QUIT;
        SDL_PushEvent(&close);
    }
    for (int i = 0; i < kMaxFrames; ++i) {
        Frame frame;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            frame.events.push_back(event);
            if (event.type == SDL_QUIT) platform->quit_requested = true;
        }
        if (platform->quit_requested) {
            if (g_loop.before_end) g_loop.before_end(model);
            return LAUNCHER_END_QUIT;
        }
        launcher_platform_refresh_metrics(platform);
        draw_frame(platform);
        launcher_debug_step(platform, model);
        frame.view = model->views.view;
        frame.shot_written = !g_loop.shot_path.empty() && fs::exists(g_loop.shot_path);
        frame.pixel_width = platform->pixel_width;
        frame.pixel_height = platform->pixel_height;
        frame.logical_width = platform->logical_width;
        frame.logical_height = platform->logical_height;
        g_loop.frames.push_back(frame);
        launcher_platform_present(platform);
        if (model->views.exit_request) return model->views.exit_request;
    }
    return LAUNCHER_END_QUIT;
}

} // namespace

extern "C" int __real_launcher_backend_run(LauncherPlatform *, LauncherModel *, const LauncherTheme *);
extern "C" int __wrap_launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme)
{
    if (g_loop.real) {
        if (g_loop.before_real) g_loop.before_real(model);
        g_loop.real_end = __real_launcher_backend_run(platform, model, theme);
        if (g_loop.after_real) g_loop.after_real(model);
        return g_loop.real_end;
    }
    return test_loop(platform, model);
}

namespace {

// What the launcher's own loop did: frames presented, frames drawn by the screens, synchronous mod
// commits; on_draw runs inside the screens' frame with the frame's number (from 0).
struct LoopProbe {
    int presents = 0;
    int draws = 0;
    int sync_commits = 0;
    int font_builds = 0;
    int captured_f7 = 0; // F7 key-downs binding capture was shown
    std::vector<std::pair<std::string, int>> loads; // path, colour-key tolerance (-1: none)
    std::function<void(LauncherModel *, int)> on_draw;
    std::function<void(int)> on_present; // before each present, with the pass's number (from 0)
};
LoopProbe g_probe;

} // namespace

extern "C" void __real_launcher_platform_present(LauncherPlatform *);
extern "C" void __wrap_launcher_platform_present(LauncherPlatform *platform)
{
    if (g_probe.on_present) g_probe.on_present(g_probe.presents);
    ++g_probe.presents;
    __real_launcher_platform_present(platform);
}

// draw_ui(LauncherModel *, const LauncherTheme *, int) and mod_commit_launch(LauncherModel *).
extern "C" void __real__Z7draw_uiP13LauncherModelPK13LauncherThemei(LauncherModel *, const LauncherTheme *, int);
extern "C" void __wrap__Z7draw_uiP13LauncherModelPK13LauncherThemei(LauncherModel *model, const LauncherTheme *theme,
                                                                      int width)
{
    if (g_probe.on_draw) g_probe.on_draw(model, g_probe.draws);
    ++g_probe.draws;
    __real__Z7draw_uiP13LauncherModelPK13LauncherThemei(model, theme, width);
}
extern "C" bool __real__Z17mod_commit_launchP13LauncherModel(LauncherModel *);
extern "C" bool __wrap__Z17mod_commit_launchP13LauncherModel(LauncherModel *model)
{
    ++g_probe.sync_commits;
    return __real__Z17mod_commit_launchP13LauncherModel(model);
}

// try_capture(LauncherModel *, const SDL_Event *).
extern "C" bool __real__Z11try_captureP13LauncherModelPK9SDL_Event(LauncherModel *, const SDL_Event *);
extern "C" bool __wrap__Z11try_captureP13LauncherModelPK9SDL_Event(LauncherModel *model, const SDL_Event *event)
{
    if (event->type == SDL_KEYDOWN && event->key.keysym.sym == SDLK_F7) ++g_probe.captured_f7;
    return __real__Z11try_captureP13LauncherModelPK9SDL_Event(model, event);
}

// The program folder that assets resolve against is the working folder, where the tests put theirs.
extern "C" char *__wrap_SDL_GetBasePath(void)
{
    const std::string folder = fs::current_path().string() + "/";
    return SDL_strdup(folder.c_str());
}

extern "C" LauncherTexture __real_launcher_texture_load(const char *);
extern "C" LauncherTexture __wrap_launcher_texture_load(const char *path)
{
    g_probe.loads.emplace_back(path, -1);
    return __real_launcher_texture_load(path);
}
extern "C" LauncherTexture __real_launcher_texture_load_colorkey(const char *, int);
extern "C" LauncherTexture __wrap_launcher_texture_load_colorkey(const char *path, int tolerance)
{
    g_probe.loads.emplace_back(path, tolerance);
    return __real_launcher_texture_load_colorkey(path, tolerance);
}

// launcher_frame_build_fonts(const LauncherTheme *, float, const imgui_compat::FontFiles &, float *).
extern "C" bool __real__Z26launcher_frame_build_fontsPK13LauncherThemefRKN12imgui_compat9FontFilesEPf(
    const LauncherTheme *, float, const void *, float *);
extern "C" bool __wrap__Z26launcher_frame_build_fontsPK13LauncherThemefRKN12imgui_compat9FontFilesEPf(
    const LauncherTheme *theme, float scale, const void *files, float *built_scale)
{
    ++g_probe.font_builds;
    return __real__Z26launcher_frame_build_fontsPK13LauncherThemefRKN12imgui_compat9FontFilesEPf(theme, scale, files,
                                                                                               built_scale);
}

namespace {

// An Xvfb server on a free display, 1600 x 1000 x 24, for the whole test program.
class XvfbServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        const xvfb_server::Started server = xvfb_server::start("1600x1000x24");
        pid_ = server.pid;
        ASSERT_GT(server.pid, 0) << "Xvfb could not be started";
        ASSERT_FALSE(server.display.empty()) << "Xvfb named no display within 10 s";
        setenv("DISPLAY", server.display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }
    void TearDown() override { xvfb_server::stop(pid_); }

private:
    pid_t pid_ = -1;
};

const ::testing::Environment *const g_xvfb = ::testing::AddGlobalTestEnvironment(new XvfbServer);

class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_loop = TestLoop{};
        g_probe = LoopProbe{};
        for (const char *name : {"DAZ_SCRIPT", "DAZ_SMOKE_FRAMES", "DAZ_TEST_HIDDEN", "DAZ_FORCE_SCALE", "DAZ_FORCE_USABLE_BOUNDS",
                                 "TALVIK_NETPLAY_LAUNCH", "PSX_LAUNCHER_BOOT_TIMING", "DAZ_BOOT_TIMING", "DAZ_TRACE_INPUT"})
            unsetenv(name);
        launcher_boot_timing_reset();
        launcher_platform_set_quit_sdl(true);
        dir_ = fs::absolute("run-" + std::to_string(getpid()) + "-" + std::to_string(++serial_));
        fs::create_directories(dir_);
        config_ = (dir_ / "config.ini").string();
        keybinds_ = (dir_ / "keybinds.ini").string();
        game_.title = "Cobalt Rails";
        game_.system_id = "psx";
        game_.system_name = "PLAYSTATION";
        game_.config_ini_path = config_.c_str();
        // The game's own keybinds.ini, as the program names it: a case's bindings never come from
        // the file an earlier case of this process left behind.
        game_.keybinds_path = keybinds_.c_str();
    }
    void TearDown() override { launcher_boot_timing_reset(); }

    // The game program in the test's folder with the assets it draws with: what it saves on the way
    // out (settings, window place) lands there, never beside the built program other tests start.
    std::string placed_program()
    {
        const fs::path program = dir_ / "program" / fs::path(PSX_RUNTIME_EXE).filename();
        if (!fs::exists(program)) {
            entry_test::place_program(program);
            fs::create_directory_symlink(fs::path(PSX_RUNTIME_EXE).parent_path() / "assets",
                                         program.parent_path() / "assets");
        }
        return program.string();
    }

    int run(const char *initial = "/discs/cobalt.cue")
    {
        err_ = stderr_of([&] {
            result_ = talvik_launcher_run_window("Cobalt Rails - Launcher", &settings_, &game_, "/opt/game", initial,
                                                 out_, (int)sizeof out_);
        });
        if (result_ == TALVIK_LAUNCHER_WINDOW_FAILED) ADD_FAILURE() << "the window did not open:\n" << err_;
        return result_;
    }

    static inline int serial_ = 0;
    fs::path dir_;
    std::string config_, keybinds_;
    TalvikLauncherCGameInfo game_{};
    TalvikLauncherCSettings settings_{};
    char out_[TALVIK_LAUNCHER_RESULT_PATH_CAP] = "unchanged";
    int result_ = -1;
    std::string err_;
};

// The position of the first line holding text at or after from; npos when there is none.
size_t find_from(const std::string &text, const std::string &what, size_t from)
{
    return from == std::string::npos ? from : text.find(what, from);
}

double total_ms(const std::string &err, const std::string &label)
{
    const std::regex line("total +([0-9.]+) ms  " + label);
    std::smatch match;
    return std::regex_search(err, match, line) ? std::stod(match[1]) : -1.0;
}

TEST_F(LauncherRun, StartUpMarksComeInOrder)
{
    setenv("DAZ_BOOT_TIMING", "1", 1);
    g_loop.end_at_once = LAUNCHER_END_QUIT;
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    size_t at = 0;
    for (const char *line : {"[boot-timing] ", "tvui:run_window:enter", "tvui:platform_open:begin",
                             "[launcher] SDL runtime ", "tvui:platform_open:window+gl_ready", "tvui:model+binds_ready",
                             "tvui:platform_closed"}) {
        at = find_from(err_, line, at);
        EXPECT_NE(at, std::string::npos) << line << " missing or out of order in:\n" << err_;
    }
    EXPECT_TRUE(std::regex_search(err_, std::regex(R"(\[launcher\] SDL runtime 2\.[0-9]+\.[0-9]+ \(.*\)\n)"))) << err_;
    const double enter = total_ms(err_, "tvui:run_window:enter");
    const double ready = total_ms(err_, R"(tvui:platform_open:window\+gl_ready)");
    ASSERT_GE(enter, 0.0);
    ASSERT_GE(ready, enter);
    RecordProperty("run_window_enter_to_window_gl_ready_ms", std::to_string(ready - enter));
    std::printf("tvui:run_window:enter -> window+gl_ready: %.1f ms\n", ready - enter);
}

TEST_F(LauncherRun, AScriptSwitchesViewThenShootsThenQuits)
{
    g_loop.shot_path = (dir_ / "a.png").string();
    setenv("DAZ_SCRIPT", ("view:settings;shot:" + g_loop.shot_path).c_str(), 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT) << "a used-up script leaves without playing";
    ASSERT_EQ(g_loop.frames.size(), 3u) << err_;
    EXPECT_EQ(g_loop.frames[0].view, 1);
    EXPECT_FALSE(g_loop.frames[0].shot_written);
    EXPECT_TRUE(g_loop.frames[1].shot_written);
    const Frame &shot = g_loop.frames[1];
    const std::string line = "[dbg] shot -> " + g_loop.shot_path + " (" + std::to_string(shot.pixel_width) + "x" +
                             std::to_string(shot.pixel_height) + ")\n";
    EXPECT_NE(err_.find("[dbg] script: 2 commands\n"), std::string::npos) << err_;
    EXPECT_NE(err_.find(line), std::string::npos) << err_;

    int w = 0;
    int h = 0;
    int channels = 0;
    unsigned char *png = stbi_load(g_loop.shot_path.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(w, shot.pixel_width);
    EXPECT_EQ(h, shot.pixel_height);
    auto pixel = [&](int x, int y) {
        const unsigned char *p = png + ((size_t)y * (size_t)w + (size_t)x) * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0})) << "the first row is the window's top";
    EXPECT_EQ(pixel(w - 1, 7), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(w / 2, 8), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixel(0, h - 1), (std::vector<int>{0, 0, 255}));
    stbi_image_free(png);
}

std::vector<SDL_Event> keys_of(const Frame &frame)
{
    std::vector<SDL_Event> keys;
    for (const SDL_Event &event : frame.events)
        if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) keys.push_back(event);
    return keys;
}

TEST_F(LauncherRun, AKeyIsReleasedOneFrameAfterItsPressAndTheNextCommandWaitsAFrame)
{
    setenv("DAZ_SCRIPT", "key:Return;view:settings", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    ASSERT_EQ(g_loop.frames.size(), 4u);
    EXPECT_TRUE(keys_of(g_loop.frames[0]).empty());
    const std::vector<SDL_Event> down = keys_of(g_loop.frames[1]);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].type, (Uint32)SDL_KEYDOWN);
    EXPECT_EQ(down[0].key.keysym.sym, SDLK_RETURN);
    EXPECT_EQ(down[0].key.keysym.scancode, SDL_SCANCODE_RETURN);
    EXPECT_NE(down[0].key.windowID, 0u);
    EXPECT_EQ(g_loop.frames[1].view, 0) << "the release takes this frame";
    const std::vector<SDL_Event> up = keys_of(g_loop.frames[2]);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].type, (Uint32)SDL_KEYUP);
    EXPECT_EQ(up[0].key.keysym.sym, SDLK_RETURN);
    EXPECT_EQ(g_loop.frames[2].view, 1) << "the next command runs in the frame after the release";
}

TEST_F(LauncherRun, ClosingTheWindowAtStartUpLeavesAndStillWritesTheSettingsBack)
{
    g_loop.close_at_start = true;
    g_loop.before_end = [](LauncherModel *model) { model->settings.volume = 37; };
    settings_.volume = 80;
    settings_.netplay_launch.launch = 1;
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_TRUE(g_loop.frames.empty());
    EXPECT_EQ(settings_.volume, 37) << "the model's settings are committed";
    EXPECT_EQ(settings_.netplay_launch.launch, 0) << "no match is carried into a run that does not play";
    EXPECT_STREQ(out_, "unchanged");
}

// The bindings and hotkeys the launcher shows come from the files the game names (beside the
// program), and a rebind goes back to that file, not to one in the working folder.
TEST_F(LauncherRun, BindingsAndHotkeysComeFromTheGamesFilesAndGoBackThere)
{
    constexpr int kCross = 6;
    const fs::path keybinds = dir_ / "keybinds.ini";
    write_file(keybinds, "[player1]\ncross = K\n");
    write_file(config_, "; the player's notes\n[KeyMap]\nFullscreen = F9\nPause = P\n");
    const std::string keybinds_text = keybinds.string();
    game_.keybinds_path = keybinds_text.c_str();
    const fs::path here = fs::current_path() / "keybinds.ini";
    const bool here_before = fs::exists(here);
    const std::string here_text = here_before ? read_file(here) : "";
    std::string cross, fullscreen;
    g_loop.end_at_once = LAUNCHER_END_QUIT;
    g_loop.before_end = [&](LauncherModel *model) {
        cross = model->labels.key_labels[0][kCross];
        fullscreen = model->hotkey_labels[0];
        launcher_binds_set_button(model, 1, kCross, SDL_SCANCODE_L);
        launcher_binds_set_hotkey(model, 0, SDLK_F8, 0);
    };
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_EQ(cross, "K");
    EXPECT_EQ(fullscreen, "F9");
    const std::string written = read_file(keybinds);
    const size_t player1 = written.find("[player1]\n"), rebound = written.find("\ncross     = L\n");
    ASSERT_NE(rebound, std::string::npos) << written;
    EXPECT_LT(player1, rebound) << written;
    EXPECT_LT(rebound, written.find("[player2]\n")) << "the first player's cross was rebound:\n" << written;
    EXPECT_EQ(read_file(config_), "; the player's notes\n[KeyMap]\nFullscreen = F8\nPause = P\n")
        << "only the changed hotkey's line is rewritten";
    EXPECT_EQ(fs::exists(here), here_before);
    if (here_before) {
        EXPECT_EQ(read_file(here), here_text) << "the working folder's file is not touched";
    }
}

TEST_F(LauncherRun, ARebuildRelaunchesTheProductOnceAndALaterRunForgetsIt)
{
    g_loop.end_at_once = LAUNCHER_END_RESTART;
    g_loop.before_end = [](LauncherModel *model) {
        SDL_strlcpy(model->game.product_path, "/opt/built/cobalt", sizeof model->game.product_path);
    };
    EXPECT_EQ(run(), TALVIK_LAUNCHER_RELAUNCH);
    char exe[64] = "";
    ASSERT_EQ(talvik_launcher_relaunch_exe(exe, (int)sizeof exe), 1);
    EXPECT_STREQ(exe, "/opt/built/cobalt");
    EXPECT_STREQ(out_, "/discs/cobalt.cue");
    char cut[5] = "";
    ASSERT_EQ(talvik_launcher_relaunch_exe(cut, (int)sizeof cut), 1);
    EXPECT_STREQ(cut, "/opt");

    g_loop.end_at_once = LAUNCHER_END_QUIT;
    g_loop.before_end = nullptr;
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_EQ(talvik_launcher_relaunch_exe(exe, (int)sizeof exe), 0);
}

TEST_F(LauncherRun, ARegionalHandOffCommitsNothing)
{
    g_loop.end_at_once = LAUNCHER_END_PLAY;
    g_loop.before_end = [](LauncherModel *model) {
        model->game.regional_handoff = true;
        model->settings.volume = 12;
    };
    settings_.volume = 80;
    settings_.netplay_launch.launch = 1;
    const TalvikLauncherCSettings before = settings_;
    EXPECT_EQ(run(), TALVIK_LAUNCHER_ABORT);
    EXPECT_EQ(std::memcmp(&before, &settings_, sizeof before), 0);
    EXPECT_STREQ(out_, "unchanged");
}

TEST_F(LauncherRun, TheWindowOpensAtTheSizeKeptInLauncherWindowIni)
{
    struct Case {
        const char *ini;
        int w, h;
    } cases[] = {{"logical_width=1280\nlogical_height=720\n", 1280, 720},
                 {"logical_width=150\nlogical_height=720\n", 1100, 880},
                 {nullptr, 1100, 880}};
    const fs::path ini = dir_ / "launcher-window.ini";
    for (const Case &c : cases) {
        fs::remove(ini);
        if (c.ini) write_file(ini, c.ini);
        g_loop = TestLoop{};
        setenv("DAZ_SCRIPT", "wait:0", 1);
        EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
        ASSERT_FALSE(g_loop.frames.empty());
        EXPECT_EQ(g_loop.frames[0].logical_width, c.w) << (c.ini ? c.ini : "no file");
        EXPECT_EQ(g_loop.frames[0].logical_height, c.h) << (c.ini ? c.ini : "no file");
        EXPECT_EQ(read_file(ini), "# Launcher dimensions in logical UI units.\nlogical_width=" + std::to_string(c.w) +
                                      "\nlogical_height=" + std::to_string(c.h) + "\n");
    }
}

// A player's run (no script, no frame limit) keeps drawing until the player leaves; here the window
// is closed after a few frames, which at start-up leaves without playing.
TEST_F(LauncherRun, WithoutAScriptOrFrameLimitTheLauncherStaysOpenUntilClosed)
{
    constexpr int kFramesBeforeClosing = 5;
    g_loop.real = true;
    g_probe.on_present = [](int pass) {
        if (pass < kFramesBeforeClosing - 1) return;
        SDL_Event close{};
        close.type = SDL_QUIT;
        SDL_PushEvent(&close);
    };
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    // The pass that reads the close request still draws and presents its frame.
    EXPECT_EQ(g_probe.presents, kFramesBeforeClosing + 1);
    EXPECT_EQ(g_probe.draws, kFramesBeforeClosing + 1);
    EXPECT_STREQ(out_, "unchanged");
}

TEST_F(LauncherRun, TheLauncherRunsAScriptToItsEnd)
{
    g_loop.real = true;
    setenv("DAZ_SCRIPT", "view:settings;wait:2", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_NE(err_.find("[dbg] script: 2 commands\n"), std::string::npos) << err_;
}

// A launcher copied without its assets folder says which folder it looked in; with the folder,
// nothing.
TEST_F(LauncherRun, MissingAssetsAreNamedInOneLine)
{
    const fs::path here = fs::current_path();
    setenv("DAZ_SMOKE_FRAMES", "1", 1);
    g_loop.real = true;
    for (const bool with_assets : {false, true}) {
        SCOPED_TRACE(with_assets);
        const fs::path folder = dir_ / (with_assets ? "with" : "without");
        fs::create_directories(folder);
        if (with_assets)
            fs::create_directory_symlink(fs::path(PSX_RUNTIME_EXE).parent_path() / "assets", folder / "assets");
        fs::current_path(folder);
        EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
        fs::current_path(here);
        const std::string line = "[tvui] no launcher assets in " + (folder / "assets").string() + ": drawing with a "
                                 "built-in font that lacks some characters; put the assets folder beside the program\n";
        EXPECT_EQ(err_.find(line) != std::string::npos, !with_assets) << err_;
    }
    unsetenv("DAZ_SMOKE_FRAMES");
}

TEST_F(LauncherRun, KeepingSdlForTheGameLeavesItRunning)
{
    g_loop.end_at_once = LAUNCHER_END_QUIT;
    talvik_launcher_set_preserve_sdl(1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    talvik_launcher_set_preserve_sdl(0);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// Textures need the launcher's context: a window of its own, opened here directly.
TEST_F(LauncherRun, PicturesBecomeTexturesOfTheLaunchersContext)
{
    LauncherPlatform platform{};
    std::string err = stderr_of([&] { ASSERT_TRUE(launcher_platform_open(&platform, "pictures", 640, 480)); });
    const unsigned char green[4] = {0, 200, 0, 255};
    write_file(dir_ / "small.png", solid_png(3, 2, green));
    write_file(dir_ / "notes.txt", "not a picture\n");
    LauncherTexture texture = launcher_texture_load((dir_ / "small.png").c_str());
    EXPECT_NE(texture.texture, 0u);
    EXPECT_EQ(texture.width, 3);
    EXPECT_EQ(texture.height, 2);
    launcher_texture_free(&texture);
    EXPECT_EQ(texture.texture, 0u);
    LauncherTexture keyed = launcher_texture_load_colorkey((dir_ / "small.png").c_str(), -5);
    EXPECT_NE(keyed.texture, 0u);
    launcher_texture_free(&keyed);
    for (const std::string &path : {(dir_ / "missing.png").string(), std::string(), (dir_ / "notes.txt").string()})
        EXPECT_EQ(launcher_texture_load(path.c_str()).texture, 0u) << path;
    EXPECT_EQ(launcher_texture_from_rgba(nullptr, 2, 2).texture, 0u);
    EXPECT_EQ(launcher_texture_from_rgba(green, 0, 1).texture, 0u);
    LauncherTexture one = launcher_texture_from_rgba(green, 1, 1);
    EXPECT_NE(one.texture, 0u);
    launcher_texture_free(&one);
    launcher_platform_set_icon(&platform, (dir_ / "small.png").c_str());
    launcher_platform_close(&platform);
    EXPECT_EQ(platform.window, nullptr);
}

// Ctrl+C at the launcher: the window's next frame leaves through the exit handlers with status 0,
// and the last-run report names the signal. The script's picture says the window runs; its long
// wait keeps it open.
TEST_F(LauncherRun, SigintAtTheLauncherEndsTheProgramThroughItsExitHandlers)
{
    const fs::path shot = dir_ / "running.png";
    const fs::path err_path = dir_ / "sigint.err";
    const std::string script = "shot:" + shot.string() + ";wait:1000000";
    const std::string program = placed_program();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const char *name : entry_test::start_switches()) unsetenv(name);
        setenv("DAZ_SCRIPT", script.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = open("/dev/null", O_WRONLY);
        if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0 || chdir(dir_.c_str()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), "--bios", PSX_INTERP_ROM, static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(shot) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(shot)) << host_test::read_file(err_path);
    kill(pid, SIGINT);
    // One signal only: a second one would end the program from the signal handler.
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not leave within 10 s of SIGINT";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The player did not close the launcher: the status says the run was cut short by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT)
        << status << " " << host_test::read_file(err_path);
    std::ifstream report_file(dir_ / "program" / "psx_last_run_report.json"); // beside the program
    const std::string report((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("\n  \"reason\": \"atexit\",\n  \"exit_origin\": \"signal_sigint\",\n"),
              std::string::npos) << report.substr(0, 200);
}

// The game program as a player starts it (no --no-launcher): its launcher window runs the script,
// draws the settings view, writes the screenshot and, with the script used up, leaves.
TEST_F(LauncherRun, TheGameProgramRunsItsLauncherWithAScript)
{
    const fs::path shot = dir_ / "program.png";
    const entry_test::RunResult result =
        entry_test::run_program(placed_program(), {"--bios", PSX_INTERP_ROM}, dir_,
                                {{"DAZ_SCRIPT", "view:settings;shot:" + shot.string()}, {"SDL_AUDIODRIVER", "dummy"}},
                                dir_);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("quillfern: launcher closed; exiting."), std::string::npos) << result.out;
    // The last-run report of an ordinary quit names the launcher as the way out.
    std::ifstream report_file(dir_ / "program" / "psx_last_run_report.json"); // beside the program
    const std::string report((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("\n  \"reason\": \"atexit\",\n  \"exit_origin\": \"launcher_closed\",\n"),
              std::string::npos) << report.substr(0, 200);
    EXPECT_NE(result.err.find("[dbg] shot -> " + shot.string() + " (1100x880)\n"), std::string::npos) << result.err;
    int w = 0;
    int h = 0;
    int channels = 0;
    unsigned char *png = stbi_load(shot.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
    // The launcher's settings view over its backdrop: dark blue at the corners, lighter under the
    // top glow, and the "< Back" button (110 x 34 at the content's right edge, 6 below the top) in
    // the theme's control colour, sampled left of its label. Without a disc the first-run setup
    // stands over the view, and its modal dimming (ImGui's 0.8 grey at 0.35, faded in over the
    // first frames) lies over the whole window: each sample lies between its own colour and that
    // colour under the whole dimming, however far the fade had gone when the shot was taken.
    auto pixel = [&](int x, int y) { return png + ((size_t)y * (size_t)w + (size_t)x) * 3; };
    auto dimmed = [](int value) { return static_cast<int>(value * 0.65f + 204.0f * 0.35f); };
    const unsigned char *top = pixel(0, 0), *bottom = pixel(w - 1, h - 1);
    EXPECT_NE(std::vector<int>(top, top + 3), std::vector<int>(bottom, bottom + 3));
    for (const unsigned char *corner : {top, bottom}) {
        EXPECT_LT(corner[0], corner[2]);
        EXPECT_LT(corner[2], dimmed(64));
    }
    const unsigned char *back = pixel(1100 - 24 - 110 + 9, 24 + 6 + 5);
    const int control[3] = {22, 29, 46};
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(back[c], control[c] - 6) << "channel " << c;
        EXPECT_LE(back[c], dimmed(control[c]) + 6) << "channel " << c;
    }
    stbi_image_free(png);
}

} // namespace

// ---- The launcher's own frame loop ----

TEST_F(LauncherRun, AFrameLimitPresentsThatManyFramesAndQuits)
{
    setenv("DAZ_BOOT_TIMING", "1", 1);
    setenv("DAZ_SMOKE_FRAMES", "3", 1);
    g_loop.real = true;
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_EQ(g_loop.real_end, LAUNCHER_END_QUIT);
    EXPECT_EQ(g_probe.presents, 3);
    EXPECT_EQ(g_probe.draws, 3);
    EXPECT_EQ(g_probe.sync_commits, 0);
    size_t at = 0;
    for (const char *line : {"tvui:backend_run:begin", "tvui:imgui_gl_ready",
                             "[tvui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n",
                             "tvui:textures_loaded", "tvui:fonts_built", "tvui:first_swap", "tvui:action_requested",
                             "tvui:input_closed", "tvui:backend_closed", "tvui:platform_closed"}) {
        at = find_from(err_, line, at);
        EXPECT_NE(at, std::string::npos) << line << " missing or out of order in:\n" << err_;
    }
    EXPECT_EQ(err_.find("tvui:first_swap"), err_.rfind("tvui:first_swap")) << err_;
    EXPECT_EQ(err_.find("tvui:fonts_built"), err_.rfind("tvui:fonts_built")) << err_;
}

TEST_F(LauncherRun, AFrameLimitOverARunningGameCommitsAndReturnsToIt)
{
    setenv("DAZ_SMOKE_FRAMES", "3", 1);
    g_loop.real = true;
    g_loop.before_real = [](LauncherModel *model) { model->game.in_game = true; };
    run();
    EXPECT_EQ(g_loop.real_end, LAUNCHER_END_PLAY);
    EXPECT_EQ(g_probe.presents, 3);
    EXPECT_EQ(g_probe.sync_commits, 1);
}

// A commit job armed by hand inside the screens' first frame, as PLAY or the idle preparation
// arm it. The worker commits through the provider's progress slot, which reports until the
// progress callback answers stop (at most 5 s).
std::atomic<bool> g_commit_saw_cancel{false};

int commit_until_canceled(void *, const char *, TalvikModProgressFn progress, void *user)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (!progress(user, -1.0f, "waiting")) {
            g_commit_saw_cancel = true;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

int commit_unused_plain(void *, const char *) { return 0; }

void arm_job(bool started_and_done, bool succeeded)
{
    LauncherModCommitJob &job = s_launch_commit->job;
    job.running = true;
    job.start_pending = !started_and_done;
    job.done = started_and_done;
    job.succeeded = succeeded;
    job.commit_fn = commit_unused_plain;
    job.commit_progress_fn = commit_until_canceled;
}

TEST_F(LauncherRun, ClosingWhileAJobRunsCancelsItAndClosesWithoutItsResult)
{
    setenv("DAZ_SMOKE_FRAMES", "50", 1);
    g_loop.real = true;
    g_commit_saw_cancel = false;
    std::string status = "unread";
    int view = -1;
    g_probe.on_draw = [](LauncherModel *, int frame) {
        if (frame != 0) return;
        arm_job(false, false);
        SDL_Event close{};
        close.type = SDL_QUIT;
        SDL_PushEvent(&close);
    };
    g_loop.after_real = [&](LauncherModel *model) {
        status = model->mods.mod_error;
        view = model->views.view;
    };
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_EQ(g_loop.real_end, LAUNCHER_END_QUIT);
    EXPECT_TRUE(g_commit_saw_cancel);
    EXPECT_EQ(g_probe.draws, 1);
    EXPECT_EQ(status, "");
    EXPECT_NE(view, 4);
}

TEST_F(LauncherRun, ACanceledJobShowsWhyInTheModsViewAndKeepsTheLauncherOpen)
{
    setenv("DAZ_SMOKE_FRAMES", "3", 1);
    g_loop.real = true;
    std::string status;
    int view = -1;
    int end = -1;
    g_probe.on_draw = [&](LauncherModel *model, int frame) {
        if (frame == 0) {
            arm_job(true, true);
            s_launch_commit->job.cancel_requested = true;
        } else if (frame == 1) {
            status = model->mods.mod_error;
            view = model->views.view;
            end = model->views.exit_request;
        }
    };
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_EQ(status, "Preparation canceled.");
    EXPECT_EQ(view, 4);
    EXPECT_EQ(end, 0);
}

TEST_F(LauncherRun, AJobArmedToLaunchEndsWithPlayWithoutAnotherFrame)
{
    setenv("DAZ_SMOKE_FRAMES", "50", 1);
    g_loop.real = true;
    g_probe.on_draw = [](LauncherModel *model, int frame) {
        if (frame != 0) return;
        std::snprintf(model->mods.mod_error, sizeof model->mods.mod_error, "stale");
        arm_job(true, true);
        s_launch_commit->launch_when_ready = true;
    };
    std::string status = "unread";
    g_loop.after_real = [&](LauncherModel *model) { status = model->mods.mod_error; };
    EXPECT_EQ(run(), TALVIK_LAUNCHER_PLAY);
    EXPECT_EQ(g_loop.real_end, LAUNCHER_END_PLAY);
    EXPECT_EQ(g_probe.presents, 1);
    EXPECT_EQ(status, "");
}

TEST_F(LauncherRun, TheLoopsPreparationIsPublishedOnlyWhileItRuns)
{
    setenv("DAZ_SMOKE_FRAMES", "1", 1);
    g_loop.real = true;
    bool seen = false;
    g_probe.on_draw = [&](LauncherModel *, int) { seen = s_launch_commit != nullptr; };
    run();
    EXPECT_TRUE(seen);
    EXPECT_EQ(s_launch_commit, nullptr);
}

TEST_F(LauncherRun, ADoubledDisplayScaleBuildsTheFontsOnceAndKeepsTheStyleLogical)
{
    setenv("DAZ_SMOKE_FRAMES", "4", 1);
    setenv("DAZ_FORCE_SCALE", "2", 1);
    g_loop.real = true;
    ImVec2 window_padding, frame_padding, item_spacing, framebuffer_scale;
    float window_rounding = 0.0f, frame_rounding = 0.0f, border = 0.0f;
    g_probe.on_draw = [&](LauncherModel *, int frame) {
        if (frame != 3) return;
        const ImGuiStyle &style = ImGui::GetStyle();
        window_padding = style.WindowPadding;
        frame_padding = style.FramePadding;
        item_spacing = style.ItemSpacing;
        window_rounding = style.WindowRounding;
        frame_rounding = style.FrameRounding;
        border = style.FrameBorderSize;
        framebuffer_scale = ImGui::GetIO().DisplayFramebufferScale;
    };
    run();
    EXPECT_EQ(g_probe.font_builds, 1);
    EXPECT_EQ(window_padding.x, 24.0f);
    EXPECT_EQ(window_padding.y, 24.0f);
    EXPECT_EQ(frame_padding.x, 16.0f);
    EXPECT_EQ(frame_padding.y, 8.0f);
    EXPECT_EQ(item_spacing.x, 16.0f);
    EXPECT_EQ(item_spacing.y, 8.0f);
    EXPECT_EQ(window_rounding, 14.0f);
    EXPECT_EQ(frame_rounding, 6.0f);
    EXPECT_EQ(border, 1.0f);
    EXPECT_EQ(framebuffer_scale.x, 2.0f);
    EXPECT_EQ(framebuffer_scale.y, 2.0f);
}

// A provider whose catalog generation can't be read: the idle preparation reports it once and does
// not ask again for the same provider and path.
int g_generation_calls = 0;

u64 generation_throws(void *)
{
    ++g_generation_calls;
    throw std::runtime_error("catalog locked");
}
int commit_unused(void *, const char *) { return 0; }
int prepare_unused(void *, const char *, const char *, int) { return 0; }

TEST_F(LauncherRun, AThrowingCatalogGenerationIsReportedOnceAndNotRetried)
{
    setenv("DAZ_SMOKE_FRAMES", "5", 1);
    g_loop.real = true;
    g_generation_calls = 0;
    static TalvikLauncherCModProvider provider{};
    provider.async_commit = 1;
    provider.commit = commit_unused;
    provider.prepare = prepare_unused;
    provider.generation = generation_throws;
    g_loop.before_real = [](LauncherModel *model) {
        model->rom.rom_loaded = true;
        std::snprintf(model->rom.rom_path, sizeof model->rom.rom_path, "/discs/cobalt.cue");
        model->options.mod_provider = &provider;
    };
    std::string status;
    int view = -1;
    g_loop.after_real = [&](LauncherModel *model) {
        status = model->mods.mod_error;
        view = model->views.view;
    };
    run();
    EXPECT_EQ(g_probe.presents, 5);
    EXPECT_EQ(g_generation_calls, 1);
    EXPECT_EQ(status, "catalog locked");
    EXPECT_EQ(view, 4);
}

TEST_F(LauncherRun, TheInputTraceNamesEveryKeyEventItsWindowAndTheLaunchers)
{
    setenv("DAZ_SMOKE_FRAMES", "3", 1);
    g_loop.real = true;
    for (const char *trace : {"0", "1"}) {
        setenv("DAZ_TRACE_INPUT", trace, 1);
        g_probe = LoopProbe{};
        g_probe.on_draw = [](LauncherModel *, int frame) {
            if (frame != 0) return;
            for (Uint32 type : {(Uint32)SDL_KEYDOWN, (Uint32)SDL_KEYUP}) {
                SDL_Event key{};
                key.type = type;
                key.key.keysym.sym = SDLK_F7;
                key.key.keysym.scancode = SDL_SCANCODE_F7;
                key.key.windowID = 4242;
                SDL_PushEvent(&key);
            }
        };
        run();
        const std::string down = "[tvui] key type=" + std::to_string(SDL_KEYDOWN) + " key=" + std::to_string(SDLK_F7) +
                                 " scancode=" + std::to_string(SDL_SCANCODE_F7) + " window=4242 launcher=";
        const std::string up = "[tvui] key type=" + std::to_string(SDL_KEYUP) + " key=";
        if (std::string(trace) == "0") {
            EXPECT_EQ(err_.find("[tvui] key "), std::string::npos) << err_;
            continue;
        }
        const size_t at = err_.find(down);
        ASSERT_NE(at, std::string::npos) << err_;
        EXPECT_NE(err_.find(" match=0 ui=1\n", at), std::string::npos) << err_;
        EXPECT_NE(err_.find(up, at), std::string::npos) << err_;
    }
}

// The pad picture keeps its own alpha only when its TGA header (byte 16) says 32 bits per pixel;
// otherwise, and when the header can't be read, it is keyed on its background colour.
TEST_F(LauncherRun, ThePadPictureIsColourKeyedUnlessItsTgaHeaderGivesThirtyTwoBits)
{
    setenv("DAZ_SMOKE_FRAMES", "1", 1);
    g_loop.real = true;
    const fs::path home = fs::current_path();
    const fs::path pad = dir_ / "assets" / "img" / "pad.tga";
    fs::create_directories(pad.parent_path());
    struct Case {
        int depth; // 0: no file; -1: a header cut short
        int tolerance;
    } cases[] = {{32, -1}, {24, 24}, {16, 24}, {0, 24}, {-1, 24}};
    for (const Case &c : cases) {
        fs::remove(pad);
        if (c.depth != 0) {
            std::string header(18, '\0');
            header[2] = 2;
            header[16] = (char)(c.depth > 0 ? c.depth : 32);
            if (c.depth < 0) header.resize(16);
            write_file(pad, header);
        }
        g_probe = LoopProbe{};
        fs::current_path(dir_);
        run();
        fs::current_path(home);
        int seen = -2;
        for (const auto &[path, tolerance] : g_probe.loads)
            if (fs::weakly_canonical(path) == fs::weakly_canonical(pad)) seen = tolerance;
        EXPECT_EQ(seen, c.tolerance) << "depth " << c.depth;
    }
}

void push_f7(void)
{
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_F7;
    SDL_PushEvent(&key);
}

// While a commit job runs, events reach Dear ImGui only; before and after, binding capture first.
TEST_F(LauncherRun, BindingCaptureSeesNoEventWhileAJobRuns)
{
    setenv("DAZ_SMOKE_FRAMES", "3", 1);
    g_loop.real = true;
    g_commit_saw_cancel = false;
    g_probe.on_draw = [](LauncherModel *, int frame) {
        if (frame == 0) push_f7();
    };
    run();
    EXPECT_EQ(g_probe.captured_f7, 1);

    g_probe = LoopProbe{};
    g_probe.on_draw = [](LauncherModel *, int frame) {
        if (frame != 0) return;
        arm_job(false, false);
        push_f7();
    };
    run();
    EXPECT_TRUE(g_commit_saw_cancel);
    EXPECT_EQ(g_probe.draws, 1);
    EXPECT_EQ(g_probe.captured_f7, 0);
}

// Gamepad navigation stays off until a pad button press that capture did not take arms it.
TEST_F(LauncherRun, APadButtonPressArmsGamepadNavigation)
{
    setenv("DAZ_SMOKE_FRAMES", "4", 1);
    g_loop.real = true;
    std::vector<bool> nav;
    g_probe.on_draw = [&](LauncherModel *, int frame) {
        nav.push_back((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0);
        if (frame != 1) return;
        SDL_Event press{};
        press.type = SDL_CONTROLLERBUTTONDOWN;
        press.cbutton.button = SDL_CONTROLLER_BUTTON_A;
        SDL_PushEvent(&press);
    };
    run();
    EXPECT_EQ(nav, (std::vector<bool>{false, false, true, true}));
}

namespace {

// The colour of the J P cell of the flag sheets the flag tests write.
constexpr u8 kFlagCell[4] = {0x20, 0xC0, 0x60, 0xFF};
const std::string kFlagJP = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"; // regional indicators J, P

// A 520 x 390 flag sheet at assets/img/flags.png under dir, empty but for the J P cell.
bool write_flag_sheet(const fs::path &dir)
{
    const int sheet_w = 520, sheet_h = 390, cw = sheet_w / 26, ch = sheet_h / 26;
    std::vector<u8> sheet((size_t)sheet_w * sheet_h * 4, 0);
    const int row = 'J' - 'A', column = 'P' - 'A';
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            std::memcpy(&sheet[(((size_t)row * ch + y) * sheet_w + (size_t)column * cw + x) * 4], kFlagCell, 4);
    const fs::path sheet_path = dir / "assets" / "img" / "flags.png";
    fs::create_directories(sheet_path.parent_path());
    FILE *file = std::fopen(sheet_path.c_str(), "wb");
    if (!file) return false;
    const bool written = png_write_channels(file, sheet.data(), (u32)sheet_w, sheet_h, 4) == 1;
    return std::fclose(file) == 0 && written;
}

// Whether the screenshot's pixel at (x, y) has the J P cell's colour.
::testing::AssertionResult shows_flag_cell(const std::string &shot, int x, int y)
{
    int w = 0, h = 0, channels = 0;
    unsigned char *png = stbi_load(shot.c_str(), &w, &h, &channels, 3);
    if (!png) return ::testing::AssertionFailure() << "no screenshot at " << shot;
    if (x < 0 || y < 0 || x >= w || y >= h) {
        stbi_image_free(png);
        return ::testing::AssertionFailure() << x << "," << y << " lies outside the " << w << "x" << h << " shot";
    }
    const unsigned char *p = png + ((size_t)y * w + x) * 3;
    const int got[3] = {p[0], p[1], p[2]};
    stbi_image_free(png);
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - kFlagCell[c]) > 3)
            return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << got[0] << "," << got[1]
                                                 << "," << got[2];
    return ::testing::AssertionSuccess();
}

// The 3-byte form of a sprite's private code point.
std::string utf8_of(u32 cp)
{
    return {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
}

// The display form of the J P flag once it has its sprite; empty before.
std::string flag_sprite_text(void)
{
    const auto found = g_emoji_lookup.find(kFlagJP);
    return found == g_emoji_lookup.end() ? std::string() : utf8_of(g_emoji_sprites[found->second].codepoint);
}

} // namespace

// A player name holding a flag, drawn by the launcher's own loop in its display form: the flag's
// sprite, cut from the sheet of the assets folder, shows in the screenshot in the cell's colour.
TEST_F(LauncherRun, AFlagInAPlayerNameShowsAsItsSpriteInTheSheetsColour)
{
    ASSERT_TRUE(write_flag_sheet(dir_));
    g_loop.real = true;
    g_loop.shot_path = (dir_ / "flag.png").string();
    setenv("DAZ_SCRIPT", ("wait:3;shot:" + g_loop.shot_path).c_str(), 1);
    const std::string &flag = kFlagJP;
    const std::string name = "Mika " + flag;
    ImVec2 glyph_at(0.0f, 0.0f);
    float font_size = 0.0f;
    g_probe.on_draw = [&](LauncherModel *, int) {
        ImGui::SetNextWindowPos(ImVec2(40.0f, 60.0f));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoInputs;
        ImGui::Begin("##player-name", nullptr, flags);
        char shown[256];
        emoji_display(name.c_str(), shown, sizeof shown);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::TextUnformatted(shown);
        glyph_at = ImVec2(at.x + ImGui::CalcTextSize("Mika ").x, at.y);
        font_size = ImGui::GetFontSize();
        ImGui::End();
    };
    const fs::path home = fs::current_path();
    fs::current_path(dir_);
    run();
    fs::current_path(home);
    EXPECT_NE(err_.find("[dbg] shot -> " + g_loop.shot_path), std::string::npos) << err_;

    ASSERT_EQ(g_emoji_lookup.count(flag), 1u);
    const EmojiSprite &sprite = g_emoji_sprites[g_emoji_lookup[flag]];
    ASSERT_TRUE(sprite.ready);
    EXPECT_EQ(font_size, 18.0f);
    EXPECT_EQ(sprite.width, 24); // 20 x 18 / 15, rounded
    EXPECT_EQ(sprite.height, 18);
    EXPECT_GE(sprite.glyph, 0);
    EXPECT_TRUE(shows_flag_cell(g_loop.shot_path, (int)glyph_at.x + sprite.width / 2,
                                (int)glyph_at.y + sprite.height / 2));
}

// A player types a flag into a name field of the launcher's own loop (one text-input event, as an
// input method sends it) and pastes another from the clipboard with Ctrl+V: the field keeps one
// private code point for each, its text restores to what was typed, and the screen shows both
// sprites.
TEST_F(LauncherRun, AFlagTypedOrPastedIntoAFieldIsKeptAndShownAsItsSprite)
{
    ASSERT_TRUE(write_flag_sheet(dir_));
    g_loop.real = true;
    g_loop.shot_path = (dir_ / "field.png").string();
    // Frame 3 types the name, frame 4 the flag; frames 7 to 9 paste; frame 12 is shot.
    setenv("DAZ_SCRIPT", ("wait:2;text:Mika;text:" + kFlagJP + ";wait:6;shot:" + g_loop.shot_path).c_str(), 1);
    const std::string pasted = " vs " + kFlagJP;
    static char field[256];
    field[0] = '\0';
    std::vector<std::string> texts; // the field's text after each frame
    ImVec2 text_at(0.0f, 0.0f);
    float first_x = 0.0f, second_x = 0.0f;
    g_probe.on_draw = [&](LauncherModel *, int frame) {
        ImGui::SetNextWindowPos(ImVec2(40.0f, 60.0f));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
        ImGui::Begin("##player-name-field", nullptr, flags);
        // Frame 1: the launcher's own window, appearing in frame 0 after this one, took the focus then.
        if (frame == 1) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(400.0f);
        ImGui::InputText("##player-name", field, sizeof field, kEmojiFieldFlags, emoji_input_callback);
        text_at = ImVec2(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                         ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
        first_x = text_at.x + ImGui::CalcTextSize("Mika").x;
        second_x = text_at.x + ImGui::CalcTextSize(("Mika" + flag_sprite_text() + " vs ").c_str()).x;
        ImGui::End();
        texts.push_back(field);
        if (frame == 7) {
            SDL_SetClipboardText(pasted.c_str());
            SDL_SetModState(KMOD_LCTRL);
        }
        if (frame == 7 || frame == 9) {
            SDL_Event key{};
            key.type = frame == 7 ? SDL_KEYDOWN : SDL_KEYUP;
            key.key.keysym.sym = SDLK_v;
            key.key.keysym.scancode = SDL_SCANCODE_V;
            key.key.keysym.mod = frame == 7 ? KMOD_LCTRL : KMOD_NONE;
            SDL_PushEvent(&key);
        }
        if (frame == 9) SDL_SetModState(KMOD_NONE);
    };
    const fs::path home = fs::current_path();
    fs::current_path(dir_);
    run();
    fs::current_path(home);
    SDL_SetModState(KMOD_NONE); // also when the run ended before the key's release
    ASSERT_NE(err_.find("[dbg] shot -> " + g_loop.shot_path), std::string::npos) << err_;

    ASSERT_EQ(g_emoji_lookup.count(kFlagJP), 1u);
    const EmojiSprite &sprite = g_emoji_sprites[g_emoji_lookup[kFlagJP]];
    ASSERT_TRUE(sprite.ready);
    const std::string shown = "Mika" + utf8_of(sprite.codepoint);
    ASSERT_GE(texts.size(), 13u);
    EXPECT_EQ(texts[4], "Mika") << "plain text reaches Dear ImGui as characters";
    EXPECT_EQ(texts[5], shown) << "the flag is one private code point";
    EXPECT_EQ(texts[8], shown + " vs " + utf8_of(sprite.codepoint));
    EXPECT_EQ(texts.back(), texts[8]);
    char restored[kEmojiTextSize];
    emoji_restore(field, restored);
    EXPECT_EQ(std::string(restored), "Mika" + kFlagJP + pasted);

    const int y = (int)text_at.y + sprite.height / 2;
    EXPECT_TRUE(shows_flag_cell(g_loop.shot_path, (int)first_x + sprite.width / 2, y)) << "the typed flag";
    EXPECT_TRUE(shows_flag_cell(g_loop.shot_path, (int)second_x + sprite.width / 2, y)) << "the pasted flag";
    EXPECT_FALSE(shows_flag_cell(g_loop.shot_path, (int)first_x - 4, y)) << "beside the sprite";
}

// ---- The launcher's views in its own loop ----

// launch_play_now(LauncherModel *): with g_play_now_plays, the launch starts the game at once (the
// end action becomes play) as the mod commit does without mods; else the launcher's own.
namespace {
bool g_play_now_plays = false;
int g_play_now_calls = 0;
} // namespace
extern "C" bool __real__Z15launch_play_nowP13LauncherModel(LauncherModel *);
extern "C" bool __wrap__Z15launch_play_nowP13LauncherModel(LauncherModel *model)
{
    ++g_play_now_calls;
    if (!g_play_now_plays) return __real__Z15launch_play_nowP13LauncherModel(model);
    model->views.exit_request = LAUNCHER_END_PLAY;
    return true;
}

// launcher_i18n_text(const char *): while g_record_texts is set, every fixed text a pass shows is
// kept with the pass's number (the frame's while no commit job has run) and where the cursor stood
// (a button's label is asked for just before the button is drawn there).
namespace {
struct ShownText {
    std::string text;
    ImVec2 at;
    int draw;
};
std::vector<ShownText> g_texts;
bool g_record_texts = false;
} // namespace
extern "C" const char *__real_launcher_i18n_text(const char *);
extern "C" const char *__wrap_launcher_i18n_text(const char *text)
{
    if (g_record_texts && text && ImGui::GetCurrentContext() && ImGui::GetCurrentWindowRead())
        g_texts.push_back({text, ImGui::GetCursorScreenPos(), g_probe.presents});
    return __real_launcher_i18n_text(text);
}

namespace {

// The reference pictures of the views. To make them again after a deliberate change of the
// views, run (and look at every picture before committing it):
//   LAUNCHER_UPDATE_VIEW_REFS=1 build/tests/launcher/launcher_window_xvfb_tests --gtest_filter='*ViewShot*'
constexpr const char kViewRefsDir[] = LAUNCHER_VIEW_REFS_DIR;
using launcher_test::differing_share;
using launcher_test::kDifferingShare;
using launcher_test::load_picture;
using launcher_test::Picture;

// PLAY's rectangle in the launcher window, worked out from the last frame's window and body: the
// footer starts one item spacing under the body; its row 1.5 + 22.25 lower; PLAY ends at the
// content's right edge.
bool play_rect(ImVec2 *min, ImVec2 *max)
{
    ImGuiWindow *window = nullptr, *body = nullptr;
    for (ImGuiWindow *w : GImGui->Windows) {
        if (std::strcmp(w->Name, "##launcher") == 0) window = w;
        if (std::strncmp(w->Name, "##launcher/body", 15) == 0 && !std::strchr(w->Name + 15, '/')) body = w;
    }
    if (!window || !body) return false;
    const float y0 = body->Pos.y + body->Size.y + ImGui::GetStyle().ItemSpacing.y + 1.5f + 22.25f;
    const float right = window->Pos.x + window->Size.x - window->WindowPadding.x;
    *min = ImVec2(right - 210.0f, y0);
    *max = ImVec2(right, y0 + 46.0f);
    return true;
}

// A left click at (x, y) of the launcher window, as the mouse sends it: the pointer moves there,
// then the button goes down and up. The next pass of the loop reads it.
void click_at(float fx, float fy)
{
    SDL_Window *window = SDL_GL_GetCurrentWindow();
    const int x = (int)fx, y = (int)fy;
    SDL_WarpMouseInWindow(window, x, y);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(window);
    motion.motion.x = x;
    motion.motion.y = y;
    SDL_PushEvent(&motion);
    for (bool down : {true, false}) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(window);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
    }
}

// A click on PLAY as the last frame placed it; false when it can't be placed.
bool click_play(void)
{
    ImVec2 min, max;
    if (!play_rect(&min, &max)) return false;
    click_at((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    return true;
}

// A chosen, identified and verified disc and no BIOS to wait for: PLAY is enabled.
void make_playable(LauncherModel *m)
{
    m->rom.rom_loaded = true;
    std::snprintf(m->rom.rom_path, sizeof m->rom.rom_path, "/discs/cobalt.cue");
    std::snprintf(m->rom.rom_size_text, sizeof m->rom.rom_size_text, "700 MB");
    m->verdict.disc_identified = true;
    std::snprintf(m->verdict.disc_serial, sizeof m->verdict.disc_serial, "SCUS-94001");
    m->verdict.disc_verdict = 1;
    m->media.bios_applies = false;
    m->bios.bios_usable = true;
}

// A mod provider with one package that could not be loaded and no features.
int views_no_features(void *) { return 0; }
int views_no_feature(void *, int, TalvikLauncherCModFeature *) { return 0; }
int views_no_option(void *, const char *, const char *, int, TalvikLauncherCModOption *) { return 0; }
int views_enable(void *, const char *, const char *, int) { return 1; }
int views_set_option(void *, const char *, const char *, const char *, const char *) { return 1; }
int views_one_load_error(void *) { return 1; }
int views_load_error(void *, int, TalvikLauncherCModDiagnostic *out)
{
    std::snprintf(out->package, sizeof out->package, "cobalt.widescreen");
    std::snprintf(out->message, sizeof out->message, "manifest.toml: missing \"version\"");
    return 1;
}

class LauncherViews : public LauncherRun {
protected:
    void SetUp() override
    {
        LauncherRun::SetUp();
        g_play_now_plays = false;
        g_play_now_calls = 0;
        g_texts.clear();
        g_record_texts = true;
        game_.credits_text = "Cobalt Rails was made by the Quillfern team.";
        mods_.feature_count = views_no_features;
        mods_.feature_get = views_no_feature;
        mods_.feature_option_get = views_no_option;
        mods_.feature_enable = views_enable;
        mods_.feature_set_option = views_set_option;
        mods_.load_error_count = views_one_load_error;
        mods_.load_error_get = views_load_error;
        game_.mod_provider = &mods_;
    }
    void TearDown() override
    {
        g_record_texts = false;
        LauncherRun::TearDown();
    }
    TalvikLauncherCModProvider mods_{};
    // The launcher's own loop on view, shot after a few frames.
    std::string shoot_view(int view, const char *name)
    {
        g_loop.real = true;
        g_loop.before_real = [view](LauncherModel *model) {
            model->views.view = view;
            // The pointer rests in the window's corner, whatever an earlier case last clicked.
            SDL_WarpMouseInWindow(SDL_GL_GetCurrentWindow(), 0, 0);
        };
        const std::string path = (dir_ / name).string();
        setenv("DAZ_SCRIPT", ("wait:3;shot:" + path).c_str(), 1);
        run();
        return path;
    }
};

TEST_F(LauncherViews, EachViewShotMatchesItsReferencePicture)
{
    const struct {
        int view;
        const char *name;
    } views[] = {{LM_VIEW_DASHBOARD, "view0_dashboard.png"}, {LM_VIEW_SETTINGS, "view1_settings.png"},
                 {LM_VIEW_CONTROLLER, "view2_controller.png"}, {LM_VIEW_MODS, "view4_mods.png"},
                 {LM_VIEW_CREDITS, "view6_credits.png"}};
    const char *update = std::getenv("LAUNCHER_UPDATE_VIEW_REFS");
    for (const auto &v : views) {
        const std::string shot = shoot_view(v.view, v.name);
        ASSERT_NE(err_.find("[dbg] shot -> " + shot + " (1100x880)"), std::string::npos) << err_;
        const fs::path reference = fs::path(kViewRefsDir) / v.name;
        if (update && update[0] == '1') fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
        const Picture got = load_picture(shot), want = load_picture(reference.string());
        ASSERT_EQ(got.w, 1100) << v.name;
        ASSERT_EQ(got.h, 880) << v.name;
        ASSERT_EQ(want.w, got.w) << "no reference picture " << reference;
        ASSERT_EQ(want.h, got.h) << reference;
        EXPECT_LE(differing_share(got, want), kDifferingShare) << v.name << " differs from " << reference;
    }
}

// The settings view at the two logical widths around its one-to-two-column rule.
TEST_F(LauncherViews, SettingsShotsAt759And760MatchTheirReferencePictures)
{
    const char *update = std::getenv("LAUNCHER_UPDATE_VIEW_REFS");
    for (int width : {759, 760}) {
        const std::string name = "view1_settings_" + std::to_string(width) + ".png";
        const std::string path = (dir_ / name).string();
        g_loop.real = true;
        g_loop.before_real = [](LauncherModel *model) { model->views.view = LM_VIEW_SETTINGS; };
        setenv("DAZ_SCRIPT", ("size:" + std::to_string(width) + "x880;wait:3;shot:" + path).c_str(), 1);
        run();
        const fs::path reference = fs::path(kViewRefsDir) / name;
        if (update && update[0] == '1') fs::copy_file(path, reference, fs::copy_options::overwrite_existing);
        const Picture got = load_picture(path), want = load_picture(reference.string());
        ASSERT_EQ(got.w, width) << name << err_;
        ASSERT_EQ(want.w, got.w) << "no reference picture " << reference;
        ASSERT_EQ(want.h, got.h) << reference;
        EXPECT_LE(differing_share(got, want), kDifferingShare) << name << " differs from " << reference;
    }
}

TEST_F(LauncherViews, EnabledPlayShowsItsVerticalGradient)
{
    ImVec2 min, max;
    bool found = false;
    g_probe.on_draw = [&](LauncherModel *, int frame) {
        if (frame > 0) found = play_rect(&min, &max);
    };
    g_loop.real = true;
    g_loop.before_real = make_playable;
    const std::string path = (dir_ / "play.png").string();
    setenv("DAZ_SCRIPT", ("wait:3;shot:" + path).c_str(), 1);
    run();
    ASSERT_TRUE(found);
    EXPECT_FLOAT_EQ(min.x, 1100.0f - 24.0f - 210.0f);
    const Picture shot = load_picture(path);
    ASSERT_EQ(shot.w, 1100);
    // Sampled left of the arrow and the label, inside the outline and clear of the corners.
    const int x = (int)min.x + 12;
    const unsigned char *top = shot.at(x, (int)min.y + 3);
    const unsigned char *bottom = shot.at(x, (int)max.y - 4);
    const int want_top[3] = {46, 125, 255}, want_bottom[3] = {26, 90, 214};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(top[c], want_top[c], 8) << "channel " << c << " just below the top edge";
        EXPECT_NEAR(bottom[c], want_bottom[c], 8) << "channel " << c << " just above the bottom edge";
    }
}

// The player opens the launcher, sees PLAY and clicks it: the launch is announced, falls due in the
// loop and the launcher ends with play.
TEST_F(LauncherViews, ClickingPlayAnnouncesTheLaunchAndTheLoopLaunchesWhenDue)
{
    g_play_now_plays = true;
    std::vector<int> states;
    g_probe.on_draw = [&](LauncherModel *model, int frame) {
        states.push_back(model->job.launch_state);
        if (frame == 2) click_play();
    };
    g_loop.real = true;
    g_loop.before_real = make_playable;
    setenv("DAZ_SMOKE_FRAMES", "30", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_PLAY);
    EXPECT_EQ(g_loop.real_end, LAUNCHER_END_PLAY);
    EXPECT_EQ(g_play_now_calls, 1);
    ASSERT_GE(states.size(), 3u);
    // Idle until the click, which requests the launch within its frame; the next pass announces it
    // (PLAY reads "Launching..." in that frame) and the one after performs it, which ends the loop.
    const auto announced = std::find_if(states.begin(), states.end(), [](int state) { return state != 0; });
    ASSERT_NE(announced, states.end());
    EXPECT_GT(announced - states.begin(), 2) << "nothing before the click of frame 2 arrived";
    EXPECT_EQ(std::vector<int>(announced, states.end()), (std::vector<int>{2, 3}));
}

// The built-in file browser in the launcher's own frames: a save pick typed into and confirmed with
// the pointer. An existing target takes a second press; Cancel answers without a path.
void push_pointer(float x, float y, int step)
{
    SDL_Window *window = SDL_GL_GetCurrentWindow();
    SDL_Event event{};
    if (step == 0) {
        // The pointer itself moves too: the backend reads the pointer's global position.
        SDL_WarpMouseInWindow(window, (int)x, (int)y);
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = SDL_GetWindowID(window);
        event.motion.x = (Sint32)x;
        event.motion.y = (Sint32)y;
    } else {
        event.type = step == 1 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(window);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = step == 1 ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = (Sint32)x;
        event.button.y = (Sint32)y;
    }
    SDL_PushEvent(&event);
}

// The centre of the browser window's button row: the confirm button (180 wide) or Cancel beside it.
ImVec2 browser_button(bool cancel)
{
    const ImGuiWindow *modal = ImGui::FindWindowByName("##builtin_picker_modal");
    if (!modal) return ImVec2(-1, -1);
    const ImGuiStyle &style = ImGui::GetStyle();
    const float x = modal->Pos.x + style.WindowPadding.x + (cancel ? 180.0f + style.ItemSpacing.x + 55.0f : 90.0f);
    return ImVec2(x, modal->Pos.y + modal->Size.y - style.WindowPadding.y - 17.0f);
}

TEST_F(LauncherRun, TheBuiltInBrowserAnswersASavePickInTheLaunchersFrames)
{
    setenv("DAZ_SMOKE_FRAMES", "40", 1);
    setenv("TALVIK_UI_BUILTIN_FILE_PICKER", "1", 1);
    g_loop.real = true;
    const fs::path cards = dir_ / "cards";
    fs::create_directories(cards);
    write_file(cards / "old.mcd", "x");
    struct Answer {
        int calls = 0;
        std::string path;
        bool open_when_called = true;
    } answer;
    const struct Step {
        int frame;
        const char *text; // typed into the focused name field
        int press;        // 0 none, 1 confirm, 2 cancel
    } steps[] = {{3, "old.mcd", 0}, {6, nullptr, 1}, {12, nullptr, 1}, {18, nullptr, 0}};
    std::vector<std::string> messages;
    g_probe.on_draw = [&](LauncherModel *model, int frame) {
        if (frame == 0) {
            PickRequest request;
            request.mode = 1;
            request.start_path = cards.string();
            request.done = [&](const char *path) {
                ++answer.calls;
                answer.path = path ? path : "(none)";
                answer.open_when_called = g_picker.open;
            };
            ui_pick(model, std::move(request));
        }
        for (const Step &step : steps) {
            if (step.text && frame == step.frame) {
                SDL_Event text{};
                text.type = SDL_TEXTINPUT;
                text.text.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
                snprintf(text.text.text, sizeof text.text.text, "%s", step.text);
                SDL_PushEvent(&text);
            }
            if (step.press && frame >= step.frame && frame < step.frame + 3) {
                const ImVec2 at = browser_button(step.press == 2);
                push_pointer(at.x, at.y, frame - step.frame);
            }
            if (frame == step.frame) messages.push_back(g_picker.message);
        }
    };
    run();
    EXPECT_EQ(messages, (std::vector<std::string>{"", "", "That file already exists. Press Overwrite to replace it.", ""}));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.path, (cards / "old.mcd").string());
    EXPECT_FALSE(answer.open_when_called);
    EXPECT_FALSE(g_picker.open);
    unsetenv("TALVIK_UI_BUILTIN_FILE_PICKER");
}

TEST_F(LauncherRun, CancellingTheBuiltInBrowserAnswersWithoutAPath)
{
    setenv("DAZ_SMOKE_FRAMES", "12", 1);
    setenv("TALVIK_UI_BUILTIN_FILE_PICKER", "1", 1);
    g_loop.real = true;
    int calls = 0;
    std::string path = "unset";
    g_probe.on_draw = [&](LauncherModel *model, int frame) {
        if (frame == 0) {
            PickRequest request;
            request.start_path = dir_.string();
            request.done = [&](const char *picked) {
                ++calls;
                path = picked ? picked : "(none)";
            };
            ui_pick(model, std::move(request));
        }
        if (frame >= 4 && frame < 7) {
            const ImVec2 at = browser_button(true);
            push_pointer(at.x, at.y, frame - 4);
        }
    };
    run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(path, "(none)");
    unsetenv("TALVIK_UI_BUILTIN_FILE_PICKER");
}

// Pixels of the screenshot within a small distance of the colour.
int pixels_near(const std::string &shot, const DazColor &colour)
{
    int w = 0, h = 0, channels = 0;
    unsigned char *png = stbi_load(shot.c_str(), &w, &h, &channels, 3);
    if (!png) return -1;
    const int want[3] = {(int)(colour.r * 255.0f + 0.5f), (int)(colour.g * 255.0f + 0.5f), (int)(colour.b * 255.0f + 0.5f)};
    int count = 0;
    for (size_t i = 0; i < (size_t)w * (size_t)h; ++i) {
        const unsigned char *p = png + i * 3;
        if (std::abs(p[0] - want[0]) + std::abs(p[1] - want[1]) + std::abs(p[2] - want[2]) <= 24) ++count;
    }
    stbi_image_free(png);
    return count;
}

// A folder that cannot be opened shows "Unable to open this folder." in the warning colour: the
// screenshot of the browser over a missing folder holds that colour where one over an existing
// folder does not.
TEST_F(LauncherRun, TheBrowsersWarningShowsInItsWindowInTheWarningColour)
{
    setenv("TALVIK_UI_BUILTIN_FILE_PICKER", "1", 1);
    g_loop.real = true;
    int warn_pixels[2] = {-1, -1};
    for (int missing : {0, 1}) {
        const std::string shot = (dir_ / ("browser" + std::to_string(missing) + ".png")).string();
        setenv("DAZ_SCRIPT", ("wait:4;shot:" + shot).c_str(), 1);
        std::string message;
        DazColor warn{};
        g_probe = LoopProbe{};
        g_probe.on_draw = [&](LauncherModel *model, int frame) {
            if (frame == 0) {
                PickRequest request;
                request.start_path = dir_.string();
                ui_pick(model, std::move(request));
            }
            if (frame == 1 && missing)
                snprintf(g_picker.folder, sizeof g_picker.folder, "%s", (dir_ / "gone").c_str());
            if (frame == 3) {
                message = g_picker.message;
                warn = g_th->warn;
            }
        };
        run();
        EXPECT_EQ(message, missing ? "Unable to open this folder." : "");
        warn_pixels[missing] = pixels_near(shot, warn);
    }
    g_picker.done = nullptr;
    builtin_picker_finish(nullptr);
    EXPECT_GE(warn_pixels[0], 0);
    EXPECT_GT(warn_pixels[1], warn_pixels[0] + 20) << warn_pixels[0] << " " << warn_pixels[1];
    unsetenv("TALVIK_UI_BUILTIN_FILE_PICKER");
}

// Where the frame drew a text last; false when it did not.
bool shown_at(const std::string &text, int draw, ImVec2 *at)
{
    for (const ShownText &shown : g_texts)
        if (shown.draw == draw && shown.text == text) {
            if (at) *at = shown.at;
            return true;
        }
    return false;
}

// A text of the last two frames at the same place: a popup has its size and place from its second
// frame on.
bool shown_still(const std::string &text, int draw, ImVec2 *at)
{
    ImVec2 before(-1.0f, -1.0f);
    return shown_at(text, draw - 1, &before) && shown_at(text, draw, at) && before.x == at->x && before.y == at->y;
}

bool ever_shown(const std::string &text)
{
    for (const ShownText &shown : g_texts)
        if (shown.text == text) return true;
    return false;
}

// The real build's game offers no lobby client: the dashboard's footer has no NETPLAY button, the
// mode page draws both cards, the online one with the guest text, and the lobby browser draws nothing.
TEST_F(LauncherViews, WithoutALobbyClientTheNetplayPagesShowTheirNoNetplayForms)
{
    launcher_describe_ps1(game_);
    std::vector<int> view_of_draw;
    g_probe.on_draw = [&](LauncherModel *model, int) {
        view_of_draw.resize(g_probe.presents + 1, -1);
        view_of_draw[g_probe.presents] = model->views.view;
    };
    g_loop.real = true;
    setenv("DAZ_SCRIPT", "wait:2;view:netplay_mode;wait:3;view:netplay;wait:3", 1);
    run();
    bool dashboard = false, mode = false, browser = false;
    for (const ShownText &shown : g_texts) {
        const int view = shown.draw < (int)view_of_draw.size() ? view_of_draw[shown.draw] : -1;
        if (view == LM_VIEW_DASHBOARD) {
            dashboard = true;
            EXPECT_NE(shown.text, "NETPLAY") << "no NETPLAY button without a lobby client";
        }
        if (view == LM_VIEW_NETPLAY_MODE) mode = true;
        if (view == LM_VIEW_LOBBY_LIST) {
            browser = true;
            EXPECT_NE(shown.text, "LOBBIES") << "the browser draws nothing without a lobby client";
        }
    }
    EXPECT_TRUE(dashboard && mode && browser);
    EXPECT_TRUE(ever_shown("This build of the game has no netplay: no lobby server, LAN or Direct IP play. Every "
                           "other page works as usual."));
    EXPECT_FALSE(ever_shown("LAN / Direct IP")) << "no way to play that the build does not have";
    EXPECT_FALSE(ever_shown("Online Netplay"));
    EXPECT_FALSE(ever_shown("Find players on the lobby server. This server does not offer sign-in, so you will play "
                            "as a guest."));
}

// A disc ready to play but a retail BIOS chosen that the build does not contain.
void make_bios_blocked(LauncherModel *m)
{
    make_playable(m);
    m->media.bios_applies = true;
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/SCPH1001.BIN");
    m->bios.bios_usable = false;
    m->bios.bios_needs_prepare = true;
    m->bios.bundled_bios_offered = true;
}

// The player clicks PLAY over a retail BIOS the build lacks: "BIOS not ready to Play" opens and
// names the selection; "Use OpenBIOS" switches to OpenBIOS and closes it; PLAY again starts the game.
TEST_F(LauncherViews, PlayOverAnUnbuiltRetailBiosAsksThenPlaysWithOpenBios)
{
    int stage = 0;
    int dialog_draw = -1;
    std::string bios_after_choice = "unread";
    const std::string shot = (dir_ / "bios_dialog.png").string();
    ImVec2 button_at(0.0f, 0.0f);
    g_probe.on_draw = [&](LauncherModel *model, int frame) {
        if (stage == 0 && frame == 2 && click_play()) {
            stage = 1;
        } else if (stage == 1 && shown_still("Use OpenBIOS", frame - 1, &button_at)) {
            dialog_draw = frame - 1;
            launcher_capture_png(shot.c_str(), 1100, 880);
            click_at(button_at.x + 65.0f, button_at.y + 16.0f);
            stage = 2;
        } else if (stage == 2 && !model->bios.bios_play_prompt && frame > dialog_draw + 3) {
            bios_after_choice = model->settings.bios_path;
            if (click_play()) stage = 3;
        }
    };
    g_loop.real = true;
    g_loop.before_real = make_bios_blocked;
    setenv("DAZ_SMOKE_FRAMES", "60", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_PLAY) << err_;
    EXPECT_EQ(stage, 3);
    ASSERT_GE(dialog_draw, 0);
    EXPECT_TRUE(shown_at("BIOS not ready to Play", dialog_draw, nullptr));
    EXPECT_TRUE(shown_at("Current selection:", dialog_draw, nullptr));
    EXPECT_EQ(bios_after_choice, "") << "the empty path stands for OpenBIOS";
    EXPECT_EQ(g_play_now_calls, 1);
    EXPECT_STREQ(out_, "/discs/cobalt.cue");
    // The dialog in the picture: "Use OpenBIOS" is a button in the theme's control colour, sampled
    // inside its left edge, where the backdrop under the dimmed launcher is far darker.
    const Picture picture = load_picture(shot);
    ASSERT_EQ(picture.w, 1100);
    const unsigned char *button = picture.at((int)button_at.x + 4, (int)button_at.y + 16);
    const int control[3] = {22, 29, 46};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(button[c], control[c], 10) << "channel " << c;
}

// A mod provider as the PLAY tests script it.
struct PlayMods {
    std::atomic<int> commits{0};
    std::string path;
    std::atomic<int> report_answer{-1};
    int prepare_answer = 0;
};
PlayMods g_play_mods;

int play_commit(void *, const char *path)
{
    g_play_mods.path = path;
    ++g_play_mods.commits;
    return 1;
}
int play_prepare(void *, const char *, const char *, int) { return g_play_mods.prepare_answer; }
u64 play_generation(void *) { return 7; }
// Reports half done, then takes a moment (a few frames of the loop) before it has committed.
int play_commit_with_progress(void *, const char *path, TalvikModProgressFn progress, void *user)
{
    g_play_mods.path = path;
    g_play_mods.report_answer = progress(user, 0.5f, "Installing Widescreen Hack");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ++g_play_mods.commits;
    return 1;
}

// The player clicks PLAY in a game with mods: the selection is committed for the chosen disc on
// the launcher's thread and the game starts.
TEST_F(LauncherViews, PlayCommitsTheModSelectionAndStartsTheGame)
{
    g_play_mods.commits = 0;
    mods_.commit = play_commit;
    g_probe.on_draw = [](LauncherModel *, int frame) {
        if (frame == 2) click_play();
    };
    g_loop.real = true;
    g_loop.before_real = make_playable;
    setenv("DAZ_SMOKE_FRAMES", "30", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_PLAY);
    EXPECT_EQ(g_play_mods.commits, 1);
    EXPECT_EQ(g_play_mods.path, "/discs/cobalt.cue");
    EXPECT_EQ(g_play_now_calls, 1);
}

// With a provider that commits in the background, PLAY arms the commit job: the launcher shows
// "Preparing game" with the provider's progress until the job has committed, then the game starts.
TEST_F(LauncherViews, PlayWithABackgroundCommitShowsItsProgressAndStartsWhenCommitted)
{
    g_play_mods.commits = 0;
    g_play_mods.report_answer = -1;
    g_play_mods.prepare_answer = 0;
    mods_.commit = play_commit;
    mods_.async_commit = 1;
    mods_.prepare = play_prepare;
    mods_.generation = play_generation;
    mods_.commit_with_progress = play_commit_with_progress;
    g_probe.on_draw = [](LauncherModel *, int frame) {
        if (frame == 2) click_play();
    };
    g_loop.real = true;
    g_loop.before_real = [](LauncherModel *model) {
        make_playable(model);
        // The idle preparation would commit before the click: the provider answers "prepared"
        // until PLAY.
        g_play_mods.prepare_answer = 1;
    };
    int draws_at_click = -1;
    g_probe.on_draw = [&](LauncherModel *, int frame) {
        if (frame != 2) return;
        g_play_mods.prepare_answer = 0;
        click_play();
        draws_at_click = frame;
    };
    setenv("DAZ_SMOKE_FRAMES", "200", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_PLAY) << err_;
    EXPECT_EQ(g_play_mods.commits, 1);
    EXPECT_EQ(g_play_mods.path, "/discs/cobalt.cue");
    EXPECT_EQ(g_play_mods.report_answer, 1);
    EXPECT_TRUE(ever_shown("Preparing your game...")) << "the progress modal stood in for the launcher";
    EXPECT_TRUE(ever_shown("Installing Widescreen Hack"));
    EXPECT_GT(g_probe.presents, g_probe.draws) << "frames were presented while the job ran";
    EXPECT_EQ(draws_at_click, 2);
}

// The player cancels a background commit in "Preparing game": the provider's progress callback
// answers stop, and when the job has ended the mods view says why and the launcher stays open.
std::atomic<int> g_stop_seen{0};
int commit_until_stopped(void *, const char *, TalvikModProgressFn progress, void *user)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (!progress(user, 0.25f, "Unpacking")) {
            ++g_stop_seen;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

TEST_F(LauncherViews, CancelingABackgroundCommitShowsWhyInTheModsView)
{
    g_stop_seen = 0;
    mods_.commit = play_commit;
    mods_.async_commit = 1;
    mods_.prepare = play_prepare;
    mods_.generation = play_generation;
    mods_.commit_with_progress = commit_until_stopped;
    g_loop.real = true;
    g_loop.before_real = [](LauncherModel *model) {
        make_playable(model);
        g_play_mods.prepare_answer = 1;
    };
    g_probe.on_draw = [](LauncherModel *, int frame) {
        if (frame != 2) return;
        g_play_mods.prepare_answer = 0;
        click_play();
    };
    bool canceled = false;
    g_probe.on_present = [&](int pass) {
        ImVec2 at;
        if (canceled || !s_launch_commit || !s_launch_commit->job.running || !shown_still("Cancel", pass, &at)) return;
        click_at(at.x + 20.0f, at.y + 10.0f);
        canceled = true;
    };
    std::string status;
    int view = -1;
    g_loop.after_real = [&](LauncherModel *model) {
        status = model->mods.mod_error;
        view = model->views.view;
    };
    setenv("DAZ_SMOKE_FRAMES", "60", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT) << "the launcher stays open until the frame limit";
    EXPECT_TRUE(canceled);
    EXPECT_EQ(g_stop_seen, 1);
    EXPECT_EQ(status, "Preparation canceled.");
    EXPECT_EQ(view, LM_VIEW_MODS);
}

// The idle preparation as the frame loop runs it between frames, with a provider whose prepare
// slot throws, answers an error code or asks for a commit, and a generation the test moves on.
struct IdleMods {
    int prepares = 0;
    int prepare_answer = 0;
    bool prepare_throws = false;
    u64 generation = 1;
};
IdleMods g_idle;

int idle_prepare(void *, const char *, const char *, int launch)
{
    ++g_idle.prepares;
    EXPECT_EQ(launch, 0) << "the idle preparation never launches";
    if (g_idle.prepare_throws) throw std::runtime_error("mods folder unreadable");
    return g_idle.prepare_answer;
}
u64 idle_generation(void *) { return g_idle.generation; }
const char *idle_error(void *) { return "catalog has conflicts"; }

class IdlePreparation : public LauncherViews {
protected:
    void SetUp() override
    {
        LauncherViews::SetUp();
        g_idle = IdleMods{};
        g_play_mods.commits = 0;
        mods_.commit = play_commit;
        mods_.error = idle_error;
        mods_.async_commit = 1;
        mods_.prepare = idle_prepare;
        mods_.generation = idle_generation;
        g_loop.real = true;
        g_loop.before_real = [](LauncherModel *model) {
            make_playable(model);
            std::snprintf(model->mods.mod_error, sizeof model->mods.mod_error, "stale");
        };
        g_loop.after_real = [this](LauncherModel *model) {
            status_ = model->mods.mod_error;
            view_ = model->views.view;
        };
    }
    std::string status_;
    int view_ = -1;
};

TEST_F(IdlePreparation, AThrowingPrepareIsRetriedOnlyForAnotherPathOrProvider)
{
    g_idle.prepare_throws = true;
    static TalvikLauncherCModProvider other;
    other = mods_;
    g_probe.on_draw = [](LauncherModel *model, int frame) {
        if (frame == 3) g_idle.generation = 2;
        if (frame == 6) std::snprintf(model->rom.rom_path, sizeof model->rom.rom_path, "/discs/cobalt-2.cue");
        if (frame == 12) model->options.mod_provider = &other;
    };
    setenv("DAZ_SMOKE_FRAMES", "18", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_EQ(g_idle.prepares, 3) << "once for each path and provider, whatever the generation";
    EXPECT_EQ(status_, "mods folder unreadable");
    EXPECT_EQ(view_, LM_VIEW_MODS);
}

TEST_F(IdlePreparation, APrepareErrorCodeIsRetriedWhenTheGenerationChanges)
{
    g_idle.prepare_answer = 5;
    g_probe.on_draw = [](LauncherModel *, int frame) {
        if (frame == 6) g_idle.generation = 2;
    };
    setenv("DAZ_SMOKE_FRAMES", "12", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_EQ(g_idle.prepares, 2) << "once for each generation";
    EXPECT_EQ(status_, "catalog has conflicts");
    EXPECT_EQ(view_, LM_VIEW_MODS);
}

TEST_F(IdlePreparation, ASuccessfulPreparationClearsTheStatusAndLeavesTheLauncherOpen)
{
    g_idle.prepare_answer = 0;
    setenv("DAZ_SMOKE_FRAMES", "40", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT) << "the launcher did not start the game";
    EXPECT_EQ(g_idle.prepares, 1);
    EXPECT_EQ(g_play_mods.commits, 1) << "the commit job ran once";
    EXPECT_EQ(status_, "");
    EXPECT_EQ(view_, LM_VIEW_DASHBOARD);
}

// Where the pass drew a text for the last time; false when it did not.
bool last_shown_at(const std::string &text, int draw, ImVec2 *at)
{
    bool found = false;
    for (const ShownText &shown : g_texts)
        if (shown.draw == draw && shown.text == text) {
            *at = shown.at;
            found = true;
        }
    return found;
}

// The player asks the footer to skip the launcher or to restore the defaults, sees the question
// in the middle of the window and confirms it: the model does what the dialog said. A question's
// button comes after the footer's own of the same name, so the last one of a frame is the dialog's.
TEST_F(LauncherViews, TheFootersQuestionsAskThenActWhenConfirmed)
{
    struct Case {
        int view;
        const char *opener;
        ImVec2 opener_offset;
        const char *title;
        const char *confirm;
        float confirm_width;
    } cases[] = {{LM_VIEW_DASHBOARD, "Skip launcher on boot", ImVec2(10.0f, 10.0f), "Skip the launcher on boot?",
                  "Skip on Boot", 140.0f},
                 {LM_VIEW_SETTINGS, "Restore Defaults", ImVec2(75.0f, 17.0f), "Restore default settings?",
                  "Restore Defaults", 150.0f}};
    for (const Case &c : cases) {
        g_texts.clear();
        g_probe = LoopProbe{};
        int stage = 0;
        ImVec2 opener_at(0.0f, 0.0f), centre(0.0f, 0.0f);
        g_probe.on_draw = [&](LauncherModel *, int frame) {
            ImVec2 at, before;
            if (stage == 0 && frame >= 2 && shown_at(c.opener, frame - 1, &opener_at)) {
                click_at(opener_at.x + c.opener_offset.x, opener_at.y + c.opener_offset.y);
                stage = 1;
            } else if (stage == 1 && last_shown_at(c.confirm, frame - 1, &at) &&
                       last_shown_at(c.confirm, frame - 2, &before) && at.x == before.x && at.y == before.y &&
                       (at.x != opener_at.x || at.y != opener_at.y)) {
                if (const ImGuiWindow *dialog = ImGui::FindWindowByName(c.title))
                    centre = ImVec2(dialog->Pos.x + dialog->Size.x * 0.5f, dialog->Pos.y + dialog->Size.y * 0.5f);
                click_at(at.x + c.confirm_width * 0.5f, at.y + 10.0f);
                stage = 2;
            }
        };
        g_loop.real = true;
        g_loop.before_real = [&c](LauncherModel *model) {
            make_playable(model);
            model->views.view = c.view;
            model->views.defaults_available = true;
            model->settings.volume = 13;
            model->defaults.volume = 80;
            model->settings.skip_launcher = 0;
        };
        int skip = -1, volume = -1;
        bool prompts_open = true;
        g_loop.after_real = [&](LauncherModel *model) {
            skip = model->settings.skip_launcher;
            volume = model->settings.volume;
            prompts_open = model->prompts.skip_launcher_prompt || model->restore_defaults_prompt;
        };
        setenv("DAZ_SMOKE_FRAMES", "30", 1);
        run();
        EXPECT_EQ(stage, 2) << c.confirm;
        EXPECT_NEAR(centre.x, 550.0f, 1.0f) << c.title;
        EXPECT_NEAR(centre.y, 440.0f, 1.0f) << c.title;
        EXPECT_FALSE(prompts_open) << c.confirm;
        if (c.view == LM_VIEW_DASHBOARD) {
            EXPECT_EQ(skip, 1);
            EXPECT_EQ(volume, 13);
        } else {
            EXPECT_EQ(volume, 80) << "the defaults came back";
        }
    }
}

} // namespace
