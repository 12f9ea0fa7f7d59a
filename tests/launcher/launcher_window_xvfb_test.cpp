// The launcher run in a real window on an Xvfb server of the test's own (1600 x 1000, no window
// manager, Mesa's llvmpipe), the window not hidden so that its framebuffer is defined. The launcher's
// main loop is replaced by the link (--wrap) with a loop of the test's own: it records the events of
// every frame, draws a known colour along the window's top and runs the script driver; a test can
// also end the loop at once with a chosen end.
#include <SDL2/SDL.h>
#include <stb_image.h>

#include <GL/glcorearb.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "launcher/launcher_backend.h"
#include "launcher/launcher_boot_timing.h"
#include "gl/png_writer.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_theme.h"
#include "ui/imgui_compat.h"
#include "entry_test_util.h"
#include "launcher_window_support.h"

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
};
LoopProbe g_probe;

} // namespace

extern "C" void __real_launcher_platform_present(LauncherPlatform *);
extern "C" void __wrap_launcher_platform_present(LauncherPlatform *platform)
{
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
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char *argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
                              nullptr};
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        ASSERT_EQ(spawned, 0) << "Xvfb could not be started";
        std::string number;
        pollfd fd = {fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&fd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb named no display within 10 s";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }
    void TearDown() override
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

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
        game_.title = "Cobalt Rails";
        game_.system_id = "psx";
        game_.system_name = "PLAYSTATION";
        game_.config_ini_path = config_.c_str();
    }
    void TearDown() override { launcher_boot_timing_reset(); }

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
    std::string config_;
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

TEST_F(LauncherRun, WithoutAScriptOrFrameLimitTheLauncherPlaysAtOnce)
{
    g_loop.real = true;
    EXPECT_EQ(run(), TALVIK_LAUNCHER_PLAY);
    EXPECT_STREQ(out_, "/discs/cobalt.cue");
}

TEST_F(LauncherRun, TheLauncherRunsAScriptToItsEnd)
{
    g_loop.real = true;
    setenv("DAZ_SCRIPT", "view:settings;wait:2", 1);
    EXPECT_EQ(run(), TALVIK_LAUNCHER_QUIT);
    EXPECT_NE(err_.find("[dbg] script: 2 commands\n"), std::string::npos) << err_;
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
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const char *name : entry_test::start_switches()) unsetenv(name);
        setenv("DAZ_SCRIPT", script.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = open("/dev/null", O_WRONLY);
        if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0 || chdir(dir_.c_str()) != 0) _exit(126);
        execl(PSX_RUNTIME_EXE, PSX_RUNTIME_EXE, "--bios", PSX_INTERP_ROM, static_cast<char *>(nullptr));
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
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << host_test::read_file(err_path);
    std::ifstream report_file(dir_ / "psx_last_run_report.json");
    const std::string report((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("\n  \"reason\": \"atexit\",\n  \"exit_origin\": \"signal_sigint\",\n"),
              std::string::npos) << report.substr(0, 200);
}

// The game program as a player starts it (no --no-launcher): its launcher window runs the script,
// shows the settings view, writes the screenshot and, with the script used up, leaves.
TEST_F(LauncherRun, TheGameProgramRunsItsLauncherWithAScript)
{
    const fs::path shot = dir_ / "program.png";
    const entry_test::RunResult result =
        entry_test::run_program(PSX_RUNTIME_EXE, {"--bios", PSX_INTERP_ROM}, dir_,
                                {{"DAZ_SCRIPT", "view:settings;shot:" + shot.string()}, {"SDL_AUDIODRIVER", "dummy"}},
                                dir_);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("quillfern: launcher closed; exiting."), std::string::npos) << result.out;
    // The last-run report of an ordinary quit names the launcher as the way out.
    std::ifstream report_file(dir_ / "psx_last_run_report.json");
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
    // The stand-in loop shows the PS palette's background, a dark blue, all over.
    const unsigned char *last = png + ((size_t)w * (size_t)h - 1) * 3;
    EXPECT_EQ(std::vector<int>(png, png + 3), std::vector<int>(last, last + 3));
    EXPECT_LT(png[0], png[2]);
    EXPECT_LT(png[2], 32);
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
// arm it. The worker commits through the provider's commit slot.
std::atomic<bool> g_commit_saw_cancel{false};

int commit_until_canceled(void *, const char *)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (s_launch_commit && s_launch_commit->job.cancel_requested) {
            g_commit_saw_cancel = true;
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

int commit_with_progress_unused(void *, const char *, TalvikModProgressFn, void *) { return 0; }

void arm_job(bool started_and_done, bool succeeded)
{
    LauncherModCommitJob &job = s_launch_commit->job;
    job.running = true;
    job.start_pending = !started_and_done;
    job.done = started_and_done;
    job.succeeded = succeeded;
    job.commit_fn = commit_until_canceled;
    job.commit_progress_fn = commit_with_progress_unused;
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
            if (path == "assets/img/pad.tga") seen = tolerance;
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
        if (frame == 0) ImGui::SetKeyboardFocusHere();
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
