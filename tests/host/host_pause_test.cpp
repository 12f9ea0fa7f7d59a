// The host pause service, the input sink, the host pause loop, the fallback menu's loop and the
// menu host's report, against the fake provider, scripted SDL events (SDL's dummy video driver), a
// scripted gamepad and recorders of what the service applies (the link wraps them).
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/psx_scheduler.h"
#include "debug/crash_trace.h"
#include "host/dynres.h"
#include "host/host_settings.h"
#include "host/video_settings.h"
#include "host/internal_resolution.h"
#include "host/host_frame_pad.h"
#include "host/host_pause_loops.h"
#include "host/launcher_handoff.h"
#include "host/live_video.h"
#include "host/menu_host.h"
#include "host/present_cadence.h"
#include "host/run_modes.h"
#include "host/sdl_facade.h"
#include "host/start_options.h"
#include "host/window_fullscreen.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "launcher/talvik_launcher.h"
#include "media/audio_output.h"
#include "states/savestate.h"
#include "tests/host/capture_fd.h"
#include "tests/host/menu_host_fixture.h"
#include "ui/host_osd.h"
#include "ui/host_overlay.h"
#include "ui/psx_menu_host.h"
#include "ui/psx_runtime_menu.h"

namespace {

// What the wrapped neighbours saw, in order.
std::vector<std::string> &calls()
{
    // All wraps append to this one list, so a single expected vector can check the order of calls
    // across subsystems. SetUp empties it.
    static std::vector<std::string> c;
    return c;
}

// What a test feeds to the wraps and what they count. A default value scripts nothing: no overlay
// is open, no button is held and menu input goes to the real menu.
struct Scripted {
    bool savestate_open = false, rewind_open = false;
    int passes = 0;                          // watchdog heartbeats: one a loop pass
    // Receives the number of heartbeats so far. While it is empty every button reads as released.
    std::function<u32(int pass)> pad;        // held buttons (bit n = button n) at a pass
    // Receives the count before it is raised, so the first heartbeat passes 0.
    std::function<void(int pass)> on_pass;   // run at each heartbeat
    std::function<void()> on_debug_poll;
    bool record_menu_input = false;
    std::vector<PsxHostVideoSettings> applied;
};

Scripted &script()
{
    static Scripted s;
    return s;
}

std::vector<std::pair<std::string, int>> &osd()
{
    static std::vector<std::pair<std::string, int>> o;
    return o;
}

// Installed as the OSD push hook by SetUp, so tests can check both the text and its duration in
// milliseconds.
void record_osd(const char *text, int ms) { osd().emplace_back(text, ms); }

} // namespace

extern "C" {
int __wrap_savestate_menu_open(void) { return script().savestate_open ? 1 : 0; }
int __wrap_psx_rewind_is_open(void) { return script().rewind_open ? 1 : 0; }
// Stores a copy of the settings, so each entry keeps the values of its own call whatever the
// caller does with the struct later.
int __wrap_psx_video_apply_live(const PsxHostVideoSettings *v)
{
    script().applied.push_back(*v);
    calls().push_back("video_apply_live");
    return 0;
}
// Building the text needs four non-null strings. The tests that post a null option expect it to
// arrive at the enable wrap instead.
int __wrap_psx_mod_feature_set_option(const char *p, const char *f, const char *k, const char *v)
{
    calls().push_back(std::string("set_option ") + p + " " + f + " " + k + " " + v);
    return 1;
}
int __wrap_psx_mod_set_option_live(const char *p, const char *f, const char *k, const char *v)
{
    calls().push_back(std::string("option_live ") + p + " " + f + " " + k + " " + v);
    return 1;
}
int __wrap_psx_mod_feature_enable(const char *p, const char *f, int on)
{
    calls().push_back(std::string("enable ") + p + " " + f + " " + std::to_string(on));
    return 1;
}
int __wrap_psx_mod_save_selection(void)
{
    calls().push_back("save_selection");
    return 1;
}
void __wrap_psx_keybinds_init(const char *path) { calls().push_back(std::string("keybinds_init ") + path); }
// load_input_config has C++ linkage: the link wraps its mangled name.
void __wrap__Z17load_input_configPKc(const char *path) { calls().push_back(std::string("input_config ") + path); }
void __wrap_load_host_keymap(const char *path) { calls().push_back(std::string("host_keymap ") + path); }
void __real_psx_request_return_to_lobby(void);
// Records the call and then forwards it, so that psx_return_to_lobby_requested really changes and
// can be checked too.
void __wrap_psx_request_return_to_lobby(void)
{
    calls().push_back("return_to_lobby");
    __real_psx_request_return_to_lobby();
}
void __wrap_netplay_soft_exit(const char *reason) { calls().push_back(std::string("soft_exit ") + reason); }
void __real_psx_crash_trace_set_exit_origin(const char *origin);
// Written to stderr because the exit tests run in a child process: the parent can match the
// child's stderr but never sees its calls() list.
void __wrap_psx_crash_trace_set_exit_origin(const char *origin)
{
    std::fprintf(stderr, "exit origin %s\n", origin);
    __real_psx_crash_trace_set_exit_origin(origin);
}
void __wrap_starvation_watchdog_heartbeat(void)
{
    Scripted &s = script();
    // The callback runs before the increment. A pad sample taken after heartbeat n therefore sees
    // n + 1, which the pad script's numbering relies on.
    if (s.on_pass) s.on_pass(s.passes);
    ++s.passes;
}
// The controller argument is ignored, so a made-up non-null pointer is enough. The shift binds
// tighter than the mask: a pad value of 4 answers 1 for button 2 and 0 for the others.
int __wrap_psx_sdl_get_gamepad_button(SDL_GameController *, int button)
{
    const Scripted &s = script();
    return s.pad && (s.pad(s.passes) >> button & 1u) ? 1 : 0;
}
void __wrap_debug_server_poll(void)
{
    // Recorded before the callback runs, so the poll is listed ahead of whatever the callback
    // causes.
    calls().push_back("debug_poll");
    if (script().on_debug_poll) script().on_debug_poll();
}
void __real_psx_runtime_menu_input(int code, int repeat);
void __wrap_psx_runtime_menu_input(int code, int repeat)
{
    // While recording, the code is not forwarded and the menu doesn't act on it. A back or confirm
    // code thus can't close the menu halfway through a scripted sequence.
    if (script().record_menu_input) {
        calls().push_back("menu " + std::to_string(code) + (repeat ? " repeat" : ""));
        return;
    }
    __real_psx_runtime_menu_input(code, repeat);
}
} // extern "C"

namespace {

using menu_host_test::fake;

// The button must be from 0 to 31, the width of the mask.
constexpr u32 bit(int button) { return 1u << button; }

// OpenGL at internal resolution code 2, supersampling 1000, in exclusive fullscreen.
void set_session_video_exclusive()
{
    g_video_renderer = PSX_RENDERER_OPENGL;
    g_frame_generation = 0;
    g_video_dynres = 0;
    g_video_internal_res = 2;
    g_video_scale = 3;
    g_render_thread = 0;
    g_present_thread = 0;
    g_video_ss_milli = 1000;
    // Mode 2 is the exclusive fullscreen that the applied settings and the report are expected to
    // show as 2.
    s_window_fullscreen.mode = 2;
}

// Aborts the test program when a loop under test has not returned within 20 seconds.
class Watchdog {
public:
    // The loops block the test's own thread, so another thread has to watch the time. It wakes
    // every 10 ms, 2000 times, which makes the 20 seconds and lets a finished test join within
    // about one sleep.
    Watchdog()
        : thread_([this] {
              for (int i = 0; i < 2000 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!done_) {
                  std::fprintf(stderr, "loop under test did not return within 20 s\n");
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        // Must be set before the join; otherwise the join would wait for the full time and the
        // thread would then abort the program.
        done_ = true;
        thread_.join();
    }

private:
    // Declared before the thread because members are initialised in declaration order and the
    // thread reads this flag at once.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Adds SDL events, the OSD hook and the call recorders to the menu host fixture. The base is set
// up first and torn down last, so the fake provider's setup encloses everything added here.
class HostPauseTest : public menu_host_test::MenuHostTest {
protected:
    void SetUp() override
    {
        MenuHostTest::SetUp();
        // Must come before the video subsystem is initialised, because SDL chooses its driver
        // then; the dummy driver needs no display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Events left in the queue would otherwise be read by the loop under test as input.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        calls().clear();
        script() = Scripted{};
        osd().clear();
        host_osd_reset_for_tests();
        host_osd_set_push_hook(record_osd);
        keymap("");
        host_frame_pad_reset();
        psx_host_pause_set_refuse_probe(nullptr);
        g_players[0].gamepad = nullptr;
        psx_clear_return_to_lobby();
        g_netplay_from_lobby = 0;
    }
    void TearDown() override
    {
        // The pointer may be the fake one, which is no real controller, so it is removed before
        // anything else is torn down.
        g_players[0].gamepad = nullptr;
        host_osd_set_push_hook(nullptr);
        psx_host_pause_set_refuse_probe(nullptr);
        psx_clear_return_to_lobby();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        MenuHostTest::TearDown();
    }
    // config.ini's [KeyMap] section with these lines; every other action keeps its defaults.
    static void keymap(const std::string &lines)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the next line loads it.
        std::ofstream("keymap.ini") << "[KeyMap]\n" << lines;
        host_keymap_load("keymap.ini");
    }
    static void push(const SDL_Event &e)
    {
        // SDL_PushEvent takes a non-const pointer and answers 1 only when the event was queued. A
        // failed assertion leaves this helper, not the calling test.
        SDL_Event copy = e;
        ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
    }
    // The address of the fake serves only as a non-null token. It must not reach a real SDL
    // controller function.
    static void use_fake_gamepad() { g_players[0].gamepad = reinterpret_cast<SDL_GameController *>(&fake()); }
};

// ---- Input sink ----

TEST_F(HostPauseTest, AnF10MovedAwayFromTheMenuIsSwallowedOnlyWhileTheMenuIsOpen)
{
    keymap("OpenLauncher = Ctrl+L\n");
    attach_fake();
    const SDL_Event f10 = key_event(SDLK_F10);
    EXPECT_EQ(psx_host_input_sink_dispatch(&f10), 0) << "closed: the key reaches the host hotkeys";
    // Set directly on the fake and not through a request, so set_open_calls stays empty until the
    // sink itself asks.
    fake().open = 1;
    EXPECT_EQ(psx_host_input_sink_dispatch(&f10), 1) << "open: swallowed";
    EXPECT_TRUE(fake().set_open_calls.empty());
    EXPECT_EQ(fake().events, 0) << "never offered to the provider";
    const SDL_Event ctrl_l = key_event(SDLK_l, KMOD_LCTRL);
    EXPECT_EQ(psx_host_input_sink_dispatch(&ctrl_l), 1);
    EXPECT_EQ(fake().set_open_calls, std::vector<int>{0}) << "Ctrl+L, still the menu key, closes it";
    const SDL_Event a = key_event(SDLK_a);
    // The provider's answer becomes the sink's return value, so 0 lets the key go on to the host.
    fake().event_answer = 0;
    EXPECT_EQ(psx_host_input_sink_dispatch(&a), 0) << "other keys go to the provider, which declines";
    EXPECT_EQ(fake().events, 1);
}

TEST_F(HostPauseTest, AMenuKeyThatIsAlsoTheQuickSaveKeyOnlyWarnsOncePerPress)
{
    keymap("RuntimeMenu = F5\n"); // F5 is QuickSave's default
    attach_fake();
    const SDL_Event press = key_event(SDLK_F5);
    // The last argument marks a key repeat, which is how the sink tells a held key from a new
    // press.
    const SDL_Event repeat = key_event(SDLK_F5, KMOD_NONE, 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(&press), 1) << "consumed: the quick save never sees it";
    EXPECT_EQ(psx_host_input_sink_dispatch(&repeat), 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(&repeat), 1);
    // Three dispatches but one press, hence one message. The further press below brings the count
    // to 2.
    ASSERT_EQ(osd().size(), 1u);
    EXPECT_EQ(osd()[0].first, "Hotkey conflict: change the menu or quick-state binding in Settings");
    EXPECT_EQ(osd()[0].second, 2500);
    EXPECT_TRUE(fake().set_open_calls.empty()) << "the menu does not open";
    EXPECT_EQ(psx_host_input_sink_dispatch(&press), 1);
    EXPECT_EQ(osd().size(), 2u) << "a new press warns again";
}

TEST_F(HostPauseTest, TheMenuKeyOpensNothingWhileThePanelOrTheRewindOverlayIsUpButIsConsumed)
{
    attach_fake();
    const SDL_Event f1 = key_event(SDLK_F1);
    // Each overlay is tried alone, so each has to block the menu by itself.
    script().savestate_open = true;
    EXPECT_EQ(psx_host_input_sink_dispatch(&f1), 1);
    script().savestate_open = false;
    script().rewind_open = true;
    EXPECT_EQ(psx_host_input_sink_dispatch(&f1), 1);
    EXPECT_TRUE(fake().set_open_calls.empty());
    script().rewind_open = false;
    EXPECT_EQ(psx_host_input_sink_dispatch(&f1), 1);
    // The first open request comes only now, with both overlays closed; the two earlier presses
    // left no request behind.
    EXPECT_EQ(fake().set_open_calls, std::vector<int>{1});
    const SDL_Event held = key_event(SDLK_F1, KMOD_NONE, 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(&held), 1);
    EXPECT_EQ(fake().set_open_calls, std::vector<int>{1}) << "a held key toggles once";
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.keysym.sym = SDLK_F1;
    EXPECT_EQ(psx_host_input_sink_dispatch(&up), 1) << "not a press: the provider's answer";
    // The release is the only event the provider was offered; the menu key's presses and repeat
    // ended in the sink.
    EXPECT_EQ(fake().events, 1);
}

// ---- Pause service ----

TEST_F(HostPauseTest, TheServiceHoldsTheGuestOnlyWhileWantedAndOpenAndRetriesARefusedPush)
{
    attach_fake();
    const PsxMenuHost *host = fake().host;
    // The baseline: with the menu closed and no wish to pause, a pass changes nothing.
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
    fake().open = 1;
    host_pause_service();
    EXPECT_EQ(psx_host_ui_capture_active(), 1) << "capture follows the open menu";
    EXPECT_EQ(psx_host_pause_depth(), 0) << "open but no wish";
    ASSERT_EQ(host->set_paused(1), 1);
    // Static so that the lambda can use it without a capture, as a plain function pointer. The
    // assignment on the next line matters when the test is repeated in one process, because the
    // initialiser runs only once and the first run leaves false behind.
    static bool refuse = true;
    refuse = true;
    psx_host_pause_set_refuse_probe([](const char *) { return refuse ? 1 : 0; });
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0) << "refused";
    refuse = false;
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 1) << "retried on the next pass";
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    // A further pass with nothing changed must not push again, or one release would leave the
    // guest paused.
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 1) << "held once";
    fake().open = 0;
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0) << "closing releases";
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
    // The wish set earlier outlives the closing, so reopening alone is enough to pause again.
    fake().open = 1;
    host_pause_service();
    ASSERT_EQ(psx_host_pause_depth(), 1);
    menu_host_detach();
    EXPECT_EQ(psx_host_pause_depth(), 0) << "detach drops the held pause";
}

TEST_F(HostPauseTest, AFailedDiscChangeSaysSoReopensTheMenuAndLogs)
{
    set_roster(2); // the images do not exist
    attach_fake();
    ASSERT_EQ(fake().host->disc_insert(2), 0);
    // Works on file descriptor 1 and starts after the request, so the text compared is what the
    // service wrote.
    entry_test::CapturedFd out(1);
    host_pause_service();
    EXPECT_EQ(out.text(), "quillfern: in-game menu disc 2 -> 4\n");
    ASSERT_EQ(osd().size(), 1u);
    EXPECT_EQ(osd()[0], std::make_pair(std::string("Disc unavailable. Check files and choose again."), 5000));
    EXPECT_EQ(fake().set_open_calls, std::vector<int>{1});
    MenuHostPosts posts{};
    // Looks at the pending posts without taking them; the disc is already 0 because the service
    // took it.
    menu_host_peek_posts(&posts);
    EXPECT_EQ(posts.disc, 0) << "taken once";
    host_pause_service();
    EXPECT_EQ(osd().size(), 1u);
}

TEST_F(HostPauseTest, PostsAreAppliedInOrderAfterTheLockAndTheExitComesLast)
{
    set_session_video_exclusive();
    attach_fake();
    const PsxMenuHost *host = fake().host;
    PsxHostVideoSettings v{};
    // Reads the current settings first so that the post changes a single field.
    host->video_get(&v);
    v.frame_generation = 1;
    host->video_apply(&v);
    TalvikLauncherCSettings s{};
    host->launcher_settings_get(&s);
    // Plain fullscreen is asked for while the session is exclusive, so the applied value has to
    // come out as 2, not 1.
    s.fullscreen = 1;
    s.render_thread = 1;
    host->launcher_settings_apply(&s);
    // An option with a key is expected as set_option followed by option_live. Without a key the
    // value switches the feature itself: "true" gives 1 and "false" gives 0. The three posts share
    // one save_selection.
    host->mod_set("pkg", "feat", "opt", "7");
    host->mod_set("pkg", "other", nullptr, "true");
    host->mod_set("pkg", "third", nullptr, "false");
    host->reload_bindings();
    // Posted last here and also expected last: the frontend request must not overtake the settings
    // posted before it.
    host->request_exit(PSX_MENU_EXIT_TO_LAUNCHER);
    entry_test::CapturedFd out(1);
    host_pause_service();
    EXPECT_EQ(out.text(), "quillfern: in-game menu -> frontend loop\n");
    const std::string argv0 = "/opt/game/bin/game";
    const std::vector<std::string> expected = {
        "video_apply_live",
        "video_apply_live",
        "set_option pkg feat opt 7",
        "option_live pkg feat opt 7",
        "enable pkg other 1",
        "enable pkg third 0",
        "save_selection",
        "keybinds_init " + argv0,
        "input_config " + argv0,
        "host_keymap " + argv0,
        "return_to_lobby",
    };
    EXPECT_EQ(calls(), expected);
    ASSERT_EQ(script().applied.size(), 2u);
    EXPECT_EQ(script().applied[0].frame_generation, 1);
    EXPECT_EQ(script().applied[1].fullscreen, 2) << "exclusive fullscreen stays exclusive";
    EXPECT_EQ(script().applied[1].render_thread, 1);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_netplay_from_lobby, 1) << "the launcher is shown again";
    EXPECT_EQ(fake().set_open_calls, std::vector<int>{0}) << "the menu closes";
    // Cleared so that any post applied a second time would show up in the comparison below.
    calls().clear();
    host_pause_service();
    EXPECT_EQ(calls(), std::vector<std::string>{}) << "every post is applied once";
}

TEST_F(HostPauseTest, LeavingForTheLauncherDropsThePauseAndDuringNetplayEndsTheMatchSoftly)
{
    attach_fake();
    fake().open = 1;
    fake().host->set_paused(1);
    host_pause_service();
    ASSERT_EQ(psx_host_pause_depth(), 1);
    // Turned on only after the pause is held, so the exit has to drop a pause that already exists.
    menu_host_test::set_netplay(true);
    fake().host->request_exit(PSX_MENU_EXIT_TO_LAUNCHER);
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(menu_host_pause_wanted(), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"soft_exit menu_to_frontend"});
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    calls().clear();
    // Quitting takes the same soft path during netplay. A real exit here would end the whole test
    // program.
    fake().host->request_exit(PSX_MENU_EXIT_QUIT);
    host_pause_service();
    EXPECT_EQ(calls(), std::vector<std::string>{"soft_exit menu_quit"}) << "no exit during netplay";
}

TEST_F(HostPauseTest, QuitEndsTheProcessWithStatusZeroThroughTheSharedExit)
{
    // The threadsafe style runs the test program afresh for the child instead of continuing from a
    // fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    attach_fake();
    EXPECT_EXIT(
        {
            fake().host->request_exit(7);
            host_pause_service();
        },
        ::testing::ExitedWithCode(0), "exit origin menu_quit");
}

TEST_F(HostPauseTest, ARelaunchWhoseExecFailsSaysWhyAndExitsZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    attach_fake();
    // Runs only in the death test's child, so the replaced argument globals do not reach the other
    // tests.
    const auto relaunch = [] {
        // Static because g_main_argv keeps pointing here after this block, and an array because
        // argv elements are not const.
        static char program[] = "/nonexistent/quillfern-relaunch";
        static char *argv[] = {program, nullptr};
        g_main_argc = 1;
        g_main_argv = argv;
        // The program path and the self link both name missing files, so the exec fails whichever
        // is tried.
        psx_relaunch_set_exe_link_for_tests("/nonexistent/self-link");
        fake().host->request_exit(PSX_MENU_EXIT_RELAUNCH);
        host_pause_service();
        std::fprintf(stderr, "service returned\n");
        // Status 5 tells a service that returned apart from one that exited with 0.
        std::exit(5);
    };
    EXPECT_EXIT(relaunch(),
        ::testing::ExitedWithCode(0),
        "exit origin menu_relaunch.*quillfern: relaunching\n.*quillfern: relaunch failed \\(No such file or directory\\)\n");
}

// ---- Report ----

TEST_F(HostPauseTest, TheReportListsItsMembersInOrder)
{
    set_roster(2);
    set_session_video_exclusive();
    attach_fake();
    fake().open = 1;
    fake().host->set_paused(1);
    host_pause_service();
    char buf[512];
    psx_debug_menu_host_json(buf, sizeof buf);
    // Compared as a whole, so adding, renaming or moving a member has to be matched here. The
    // service pass above is what brings pause_depth and ui_capture to 1.
    EXPECT_STREQ(buf, "\"provider\":\"fake-menu\",\"attached\":1,\"default_selection\":0,\"open\":1,\"paused\":1,"
                      "\"pause_depth\":1,\"ui_capture\":1,\"netplay\":0,\"internal_resolution\":2,\"fullscreen\":2,"
                      "\"render_thread\":0,\"frame_generation\":0,\"disc_count\":2,\"disc_mounted\":1");
    menu_host_detach();
}

// With Vulkan active the attach is refused, yet the report is still written, with an empty
// provider name and attached 0.
TEST_F(HostPauseTest, WithVulkanTheReportNamesNoProvider)
{
    g_gl_active = 0;
    g_vk_active = 1;
    EXPECT_EQ(menu_host_attach(nullptr, "Game", "/opt/game/game"), 0);
    char buf[512];
    const int n = psx_debug_menu_host_json(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
    EXPECT_EQ(std::string(buf).rfind("\"provider\":\"\",\"attached\":0,", 0), 0u) << buf;
    // Eight bytes hold seven characters and the terminator: the opening quote and "provid". The
    // return value is still the full length, so a caller can detect the cut.
    char small[8];
    EXPECT_EQ(psx_debug_menu_host_json(small, sizeof small), n) << "snprintf's answer";
    EXPECT_STREQ(small, "\"provid");
}

// ---- Lock order ----

TEST_F(HostPauseTest, VideoRequestsFromAnotherThreadWhileTheHostAppliesSettings)
{
    // A lock taken in opposite orders by the two threads would show up as a hang, which the
    // watchdog turns into an abort.
    Watchdog watchdog;
    attach_fake();
    const PsxMenuHost *host = fake().host;
    std::atomic<bool> stop{false};
    std::thread menu([&] {
        PsxHostVideoSettings v{};
        for (int i = 0; !stop; ++i) {
            host->video_get(&v);
            // Cycles through 1000, 1250, 1500 and 1750, so successive requests differ.
            v.supersampling_milli = 1000 + (i % 4) * 250;
            host->video_apply(&v);
        }
    });
    // Goes on until both conditions are met: at least 500 rounds and at least 100 applied
    // settings. The list needs no lock because only this thread runs the service that fills it.
    for (int i = 0; i < 500 || script().applied.size() < 100; ++i) {
        psx_video_resolution_store_applied(2, 1000 + (i % 3) * 500);
        host_pause_service();
    }
    // Must precede the join, since the other thread loops until it sees the flag.
    stop = true;
    menu.join();
}

// ---- Host pause loop ----

TEST_F(HostPauseTest, ThePauseLoopServesTheMenuUntilTheDepthIsZeroAndPollsTheDebugServer)
{
    Watchdog watchdog;
    attach_fake();
    fake().open = 1;
    fake().host->set_paused(1);
    host_pause_service();
    // Checked because the loop serves only while the depth is above zero; at zero the test would
    // prove nothing.
    ASSERT_EQ(psx_host_pause_depth(), 1);
    fake().event_answer = 1;
    push(key_event(SDLK_DOWN));
    script().on_pass = [](int pass) {
        // Closing at pass 3 means that heartbeats 0 to 3 have run, hence at least 4 passes below.
        if (pass == 3) fake().open = 0; // the player closes the menu
    };
    // These three start at values the loop has to change, so the checks after it can't pass by
    // accident.
    s_frame_pacer = 12345;
    g_audio_cycle_resync = 0;
    g_dynres.pending_hold = 0.0;
    host_pause_loop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_GE(script().passes, 4);
    EXPECT_EQ(fake().seen.size(), 1u) << "the event went through the sink to the provider";
    EXPECT_GE(std::count(calls().begin(), calls().end(), std::string("debug_poll")), 4);
    EXPECT_EQ(s_frame_pacer, 0u) << "no pacing catch-up after the pause";
    EXPECT_EQ(g_audio_cycle_resync, 1);
    EXPECT_DOUBLE_EQ(g_dynres.pending_hold, 2.0);
    const u64 now = psx_sdl_get_ticks();
    // The guard's lower limit is 90 ms after the loop ended, which was at or before now. With now
    // at 1000 it must lie between 990 and 1090. The slack is added on the left so that the
    // unsigned values can't wrap below zero.
    EXPECT_LE(g_savestate_input_guard_min_until, now + 90);
    EXPECT_GE(g_savestate_input_guard_min_until + 100, now + 90) << "armed as the loop ended";
    // Together with the 90 ms this puts the upper limit 700 ms after the end of the loop.
    EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
    EXPECT_TRUE(savestate_input_guard_holds()) << "a save-state hotkey right after resuming is ignored";
}

TEST_F(HostPauseTest, ADebugReleaseEndsTheHostPauseLoop)
{
    Watchdog watchdog;
    // Pushed without an attached menu, so only the debug server's poll can end the loop.
    ASSERT_EQ(psx_host_pause_push("debug"), 1);
    script().on_debug_poll = [] {
        static int polls = 0;
        // The counter is static and survives a repeated run; the remainder makes the third poll of
        // each run release the pause.
        if (++polls % 3 == 0) psx_host_pause_pop(); // "host_pause" {"on":0}
    };
    host_pause_loop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
}

TEST_F(HostPauseTest, ClosingTheWindowInThePauseLoopExitsAtOnce)
{
    // The child exits with 5 if the loop returns, so status 0 proves that the close event itself
    // ended the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            psx_host_pause_push("debug");
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            host_pause_loop();
            std::exit(5);
        },
        ::testing::ExitedWithCode(0), "exit origin sdl_window_close");
}

// ---- Runtime-menu loop ----

TEST_F(HostPauseTest, TheMenuLoopMapsKeysAndAHeldToggleKeyClosesOnce)
{
    Watchdog watchdog;
    script().record_menu_input = true;
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    // Escape and Backspace give code 1, Return and Space 6, Up 2, Left 4 and Right 5. The letter
    // gives none, so eight keys leave seven records.
    for (SDL_Keycode k : {SDLK_ESCAPE, SDLK_BACKSPACE, SDLK_RETURN, SDLK_SPACE, SDLK_UP, SDLK_LEFT, SDLK_RIGHT, SDLK_a})
        push(key_event(k));
    push(key_event(SDLK_DOWN, KMOD_NONE, 1));
    // A repeat without a fresh press must not close the menu; "still open" at pass 2 confirms it.
    push(key_event(SDLK_F1, KMOD_NONE, 1)); // a held toggle key from before
    script().on_pass = [](int pass) {
        if (pass == 2) {
            calls().push_back(psx_runtime_menu_is_open() ? "still open" : "closed");
            // The press closes the menu and the repeat queued behind it must not open it again.
            push(key_event(SDLK_F1));
            push(key_event(SDLK_F1, KMOD_NONE, 1));
        }
    };
    runtime_menu_host_loop();
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    // Drops the other recorded calls and keeps the codes in order with the marker from pass 2.
    std::vector<std::string> menu;
    for (const std::string &c : calls())
        if (c.rfind("menu", 0) == 0 || c == "still open" || c == "closed") menu.push_back(c);
    const std::vector<std::string> expected = {"menu 1", "menu 1", "menu 6",        "menu 6",    "menu 2",
                                               "menu 4", "menu 5", "menu 3 repeat", "still open"};
    EXPECT_EQ(menu, expected);
    EXPECT_EQ(script().passes, 4) << "the new press closed the menu in the pass after it";
}

TEST_F(HostPauseTest, TheMenuLoopReadsThePadByEdgesAndIgnoresButtonsHeldAtEntry)
{
    Watchdog watchdog;
    script().record_menu_input = true;
    use_fake_gamepad();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    // Sampled at entry, then once a pass (the pass number counts heartbeats so far).
    script().pad = [](int pass) -> u32 {
        switch (pass) {
        // Both samples see South held, so there is no edge and no code 6 until the fresh press at
        // 7.
        case 0: return bit(PSX_GAMEPAD_BUTTON_SOUTH); // held at entry and in the first pass
        case 1: return bit(PSX_GAMEPAD_BUTTON_EAST);
        case 2: return bit(PSX_GAMEPAD_BUTTON_EAST);  // held: no second press
        case 3: return bit(PSX_GAMEPAD_BUTTON_DPAD_UP);
        case 4: return bit(PSX_GAMEPAD_BUTTON_DPAD_DOWN);
        case 5: return bit(PSX_GAMEPAD_BUTTON_DPAD_LEFT);
        case 6: return bit(PSX_GAMEPAD_BUTTON_DPAD_RIGHT);
        case 7: return bit(PSX_GAMEPAD_BUTTON_SOUTH);
        case 8: return bit(PSX_GAMEPAD_BUTTON_LEFT_STICK); // stick alone
        // Back is new but the stick was already down at 8, so the chord must not fire.
        case 9: return bit(PSX_GAMEPAD_BUTTON_BACK) | bit(PSX_GAMEPAD_BUTTON_LEFT_STICK); // stick not new
        // Releases the stick while Back stays held, so the stick at 11 is a new press and closes
        // the menu.
        case 10: return bit(PSX_GAMEPAD_BUTTON_BACK);
        default: return bit(PSX_GAMEPAD_BUTTON_BACK) | bit(PSX_GAMEPAD_BUTTON_LEFT_STICK);
        }
    };
    runtime_menu_host_loop();
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    const std::vector<std::string> expected = {"menu 1", "menu 2", "menu 3", "menu 4", "menu 5", "menu 6"};
    std::vector<std::string> menu;
    for (const std::string &c : calls())
        if (c.rfind("menu", 0) == 0) menu.push_back(c);
    EXPECT_EQ(menu, expected);
    // The closing sample is taken at count 11, and that pass's heartbeat makes it 12.
    EXPECT_EQ(script().passes, 12) << "closed by the new stick press with Back held";
    EXPECT_EQ(runtime_menu_chord_was, 1) << "the chord still held: the frame does not reopen the menu";
}

} // namespace
