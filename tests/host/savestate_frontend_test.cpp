// The host's save-state frontend and its rewind loop, in-process: SDL's dummy video driver, an
// injected SDL clock (the link wraps psx_sdl_get_ticks and SDL_Delay), a scripted keyboard, focus
// and keyboard-bound pad word, virtual gamepads, and recorded neighbours (the link wraps the
// requests, the post-load work's calls and the rewind panel's entry points, each recorded in one
// ordered list with the stand-ins' calls).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "debug/crash_trace.h"
#include "debug/post_load_probe.h"
#include "gpu/gpu_display.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_frame_dispatch.h"
#include "host/present_cadence.h"
#include "host/run_modes.h"
#include "host/savestate_frontend.h"
#include "host/sdl_facade.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "host/video_telemetry.h"
#include "input/host_input_needs.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "media/audio_output.h"
#include "platform/standin_calls.h"
#include "tests/support/netplay_profile.h"
#include "states/psx_rewind.h"
#include "states/savestate.h"
#include "ui/host_osd.h"

namespace {

// Everything the wrapped functions answer with or write to lives here, so a test scripts the host
// by setting fields. The fixture assigns a fresh Fake before and after each test, which keeps one
// case's keys or callbacks out of the next.
struct Fake {
    u64 now = 1000;                      // the injected SDL clock, ms
    u64 limit = 0;                       // a loop running past this fails the case (0: none)
    // One byte per SDL scancode, non-zero while the key is down. The wrapped keyboard query hands
    // out a pointer to this array, so a key set between two reads shows up without further work.
    std::array<u8, 512> keys{};
    bool focused = true;
    // Pad words are active-low: a clear bit is a pressed button, so 0xFFFF means nothing is held.
    s32 pad_word = 0xFFFF;               // psx_keybinds_pad_word's answer
    int cross_scancode = -1;             // the key player 1's keyboard pad binds to Cross (-1: none)
    std::string failure_reason;          // savestate_failure_reason's answer
    int netplay = 0, host = 0;
    std::set<int> existing_slots;
    // The flag behind psx_rewind_is_open. The rewind loop ends when it drops to 0, so the toggle,
    // a passed time limit, the recorded exit and a test's own on_nav can each stop the loop.
    int rewind_open = 0;
    int depth24 = 0, mdec = 0, fmv = 0, xa = 0;
    std::vector<u32> delays;
    std::function<void()> on_delay;      // runs after each injected sleep
    // Runs after each recorded navigation read with the same values, so a test can react as the
    // panel would, for example by closing it on cancel.
    std::function<void(int, int, int, int, u32)> on_nav;
    bool real_exit = false;              // host_frame_exit really ends the process
    std::vector<u32> present_pixels;     // the output read back at each present
    int present_w = 0, present_h = 0;
};

// The instance is built on first use. Resetting it assigns in place, so a reference taken earlier
// still points at the live object.
Fake &fake()
{
    static Fake f;
    return f;
}

std::string num(long long n) { return std::to_string(n); }

// A window handle for the focus checks: the focus query is wrapped, so SDL never sees it.
SDL_Window *fake_window()
{
    // What matters is that the address is non-null and stable, which puts the code under test in
    // its "there is a window" branch. It must not reach a real SDL window call.
    static char storage;
    return reinterpret_cast<SDL_Window *>(&storage);
}

void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

} // namespace

extern "C" {
// Time stands still unless a test sets it or the wrapped SDL_Delay adds to it, so timings in these
// tests are exact. It also means a loop that does not sleep would not reach the limit.
u64 __wrap_psx_sdl_get_ticks(void) { return fake().now; }

void __wrap_SDL_Delay(Uint32 ms)
{
    Fake &f = fake();
    // The clock moves before on_delay runs, so a callback testing for now == 108 acts at the end
    // of the sleep that went from 100 to 108, just ahead of the loop's next pass.
    f.now += ms;
    f.delays.push_back(ms);
    if (f.limit && f.now > f.limit) {
        ADD_FAILURE() << "the loop ran past its bounded time";
        // The failure is not fatal, so the panel is closed as well to let the loop return instead
        // of hanging the run.
        f.rewind_open = 0;
        // In a death test's child the parent judges by exit status, so a runaway loop leaves with
        // 99, which cannot be mistaken for the expected 0.
        if (f.real_exit) std::_Exit(99);
    }
    if (f.on_delay) f.on_delay();
}

const u8 *__wrap_psx_sdl_get_keyboard_state(int *count)
{
    // SDL allows a null count here, so the length is written on request only. 512 matches the size
    // of the keys array.
    if (count) *count = 512;
    return fake().keys.data();
}

int __wrap_psx_sdl_window_has_input_focus(SDL_Window *) { return fake().focused ? 1 : 0; }
s32 __wrap_psx_keybinds_pad_word(const u8 *keys, int player)
{
    const Fake &f = fake();
    if (player != 1) return -1;
    // Bit 14 is Cross. With the bound key down it is cleared: 0xFFFF becomes 0xBFFF. The lookup
    // uses the key array the caller passed, not the fake's, so a caller that adds tapped keys to
    // its own copy gets them seen here too. The test for -1 comes first because it would be an
    // invalid index.
    return f.cross_scancode >= 0 && keys[f.cross_scancode] ? f.pad_word & ~(1 << 14) : f.pad_word;
}

int __wrap_psx_netplay_active(void) { return fake().netplay; }
int __wrap_psx_netplay_is_host(void) { return fake().host; }

// The request is recorded and accepted without touching any state file, so tests see which slot
// was asked for and no save takes place.
int __wrap_savestate_request_save(int slot)
{
    record("savestate_request_save", num(slot));
    return 1;
}
int __wrap_savestate_request_load(int slot)
{
    record("savestate_request_load", num(slot));
    return 1;
}
int __wrap_savestate_slot_exists(int slot) { return fake().existing_slots.count(slot) ? 1 : 0; }
// The pointer refers to the string inside the fake and is good until a test assigns another reason
// or resets the fake.
const char *__wrap_savestate_failure_reason(void) { return fake().failure_reason.c_str(); }

void __wrap_psx_local_mouse_reset(void) { record("psx_local_mouse_reset"); }
void __wrap_freeze_heartbeat_set_paused(int paused) { record("freeze_heartbeat_set_paused", num(paused)); }
// The window is left out of the record and only the live flag is kept.
void __wrap_psx_local_mouse_begin(SDL_Window *, int live) { record("psx_local_mouse_begin", num(live)); }
int __wrap_psx_local_mouse_event(const SDL_Event *) { return 0; }
void __wrap_gpu_depth24_on_savestate_loaded(void) { record("gpu_depth24_on_savestate_loaded"); }
void __wrap_mod_runtime_on_savestate_loaded(void) { record("mod_runtime_on_savestate_loaded"); }
void __wrap_gl_renderer_restage_vram_after_savestate(void) { record("gl_renderer_restage_vram_after_savestate"); }
void __wrap_vk_renderer_restage_vram_after_savestate(void) { record("vk_renderer_restage_vram_after_savestate"); }
void __wrap_gl_renderer_invalidate_present(void) { record("gl_renderer_invalidate_present"); }
void __wrap_gl_renderer_present_probe_reset(void) { record("gl_renderer_present_probe_reset"); }
void __wrap_gl_renderer_present_blank(void) { record("gl_renderer_present_blank"); }
void __wrap_gl_renderer_set_interpolation_suspended(int suspended)
{
    record("gl_renderer_set_interpolation_suspended", num(suspended));
}
void __wrap_vk_renderer_present_blank(void) { record("vk_renderer_present_blank"); }
int __wrap_gl_renderer_present_hold_last(void)
{
    record("gl_renderer_present_hold_last");
    // The answer counts as 0, nothing held, unless a test sets it to "1".
    return standin_answer("gl_renderer_present_hold_last").value_or("0") == "1" ? 1 : 0;
}
int __wrap_gpu_display_is_depth24(void) { return fake().depth24; }
int __wrap_mdec_recently_active(u32 frames)
{
    // The frame window is recorded, but the answer does not depend on it, so tests check the
    // requested window separately.
    record("mdec_recently_active", num(frames));
    return fake().mdec;
}
int __wrap_cdrom_fmv_stream_pending(void) { return fake().fmv; }
u32 __wrap_cdrom_xa_stream_active(void) { return static_cast<u32>(fake().xa); }
void __wrap_dynres_set_pending_hold(double seconds)
{
    char text[16];
    // One fixed decimal makes the recorded text predictable: 2 seconds is compared as "2.0".
    std::snprintf(text, sizeof text, "%.1f", seconds);
    record("dynres_set_pending_hold", text);
}
void __wrap_smooth_60_reset(void) { record("smooth_60_reset"); }
void __wrap_starvation_watchdog_heartbeat(void) { record("starvation_watchdog_heartbeat"); }

int __wrap_psx_rewind_is_open(void) { return fake().rewind_open; }
int __wrap_psx_rewind_toggle(void)
{
    record("psx_rewind_toggle");
    // The fake panel really opens and closes, so the loop reacts to the toggle as it polls the
    // open flag.
    fake().rewind_open = !fake().rewind_open;
    return 1;
}
void __wrap_psx_rewind_present_tick(u32 now) { record("psx_rewind_present_tick", num(now)); }
void __wrap_psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now)
{
    // Recorded before on_nav runs, so the read that closes the panel still appears as the last
    // entry.
    record("psx_rewind_nav_held", standin_join({num(left), num(right), num(accept), num(cancel), num(now)}));
    if (fake().on_nav) fake().on_nav(left, right, accept, cancel, now);
}

// The linker wraps symbols, not C++ names, so these C++ functions are wrapped under their mangled
// names. Those names encode the parameter types: changing a signature changes the symbol, and the
// wrapper no longer matches until it is renamed too.
void __real__Z22refresh_player_devicesv(void);
void __wrap__Z22refresh_player_devicesv(void) { record("refresh_player_devices"); }
void __wrap__Z12close_playerP11PlayerInput(PlayerInput *player)
{
    // The pointer is turned into a player number so it can be compared as text: 1 for the first
    // entry of g_players, 2 for the second and 0 for any other.
    record("close_player", num(player == &g_players[0] ? 1 : player == &g_players[1] ? 2 : 0));
}

void __real_host_frame_exit(int status, const char *origin);
void __wrap_host_frame_exit(int status, const char *origin)
{
    record("host_frame_exit", standin_join({num(status), origin ? origin : "null"}));
    if (fake().real_exit) __real_host_frame_exit(status, origin);
    // Unless a test asks for a real exit, the process goes on and the panel is closed instead, so
    // a loop that asked to quit returns to the test.
    fake().rewind_open = 0;
}

void __real_psx_rewind_shutdown(void);
void __wrap_psx_rewind_shutdown(void)
{
    // This goes to stderr rather than the recorded list because it is checked from a death test,
    // where the shutdown runs in a child process whose memory the parent cannot read.
    std::fprintf(stderr, "shutdown_runtime reached psx_rewind_shutdown\n");
    __real_psx_rewind_shutdown();
}

void __real_psx_savestate_menu_note_slots_changed(void);
void __wrap_psx_savestate_menu_note_slots_changed(void)
{
    record("psx_savestate_menu_note_slots_changed");
    // The real function still runs after the record, so the panel's own state changes as it would
    // in the program.
    __real_psx_savestate_menu_note_slots_changed();
}

void __real_host_osd_draw_sdl(SDL_Renderer *renderer);
void __wrap_host_osd_draw_sdl(SDL_Renderer *renderer)
{
    record("host_osd_draw_sdl");
    __real_host_osd_draw_sdl(renderer);
    // The red square covers pixels 0 to 9 in both directions and is painted after the real
    // display. A test that finds red at (5, 5) knows that the display was drawn, and drawn after
    // the picture below it.
    const SDL_Rect mark{0, 0, 10, 10};
    SDL_SetRenderDrawColor(renderer, 0xFF, 0, 0, 0xFF);
    SDL_RenderFillRect(renderer, &mark);
}

void __real_SDL_RenderPresent(SDL_Renderer *renderer);
void __wrap_SDL_RenderPresent(SDL_Renderer *renderer)
{
    Fake &f = fake();
    // The size is read first because the pixel buffer is allocated from it and a row is present_w
    // * 4 bytes in ARGB8888.
    SDL_GetRendererOutputSize(renderer, &f.present_w, &f.present_h);
    f.present_pixels.assign(static_cast<size_t>(f.present_w) * f.present_h, 0);
    // The pixels must be read before the real present, because SDL leaves the contents of the back
    // buffer undefined afterwards.
    SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, f.present_pixels.data(), f.present_w * 4);
    record("SDL_RenderPresent");
    __real_SDL_RenderPresent(renderer);
}
} // extern "C"

namespace {

// Names in call order across wraps and other recorded neighbours alike, which is what the ordering
// checks compare.
std::vector<std::string> names()
{
    std::vector<std::string> out;
    for (const StandinCall &c : standin_calls()) out.push_back(c.name);
    return out;
}

// Arguments of one function's calls in call order. A call without arguments gives an empty string,
// so the size of the result is also the number of calls.
std::vector<std::string> calls_of(const char *name)
{
    std::vector<std::string> out;
    for (const StandinCall &c : standin_calls_named(name)) out.push_back(c.args);
    return out;
}

// Each entry holds the message and its duration in milliseconds, as in "Quick saved, 2000".
std::vector<std::string> osd() { return calls_of("host_osd_push"); }

// Base fixture for all tests here. The frontend, the dispatcher and the mod settings keep
// process-wide state, so it is reset on both sides of a test. Derived fixtures call this SetUp
// first and this TearDown last.
class SavestateFrontend : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake() = Fake{};
        standin_calls_reset();
        host_osd_reset_for_tests();
        standin_record_osd_pushes();
        psx_mod_netplay_reset_for_tests();
        savestate_frontend_reset_for_tests();
        savestate_set_title_blocked(0);
        host_frame_dispatch_reset();
        // Headless is the default. Tests that need the loop's windowed path turn it off in their
        // own fixture.
        g_headless = 1;
        g_gl_active = g_vk_active = 0;
        // A value inherited from the shell would otherwise arm the probe at the first load and add
        // its reset to the recorded calls.
        unsetenv("PSX_POST_LOAD_PROBE");
    }
    void TearDown() override
    {
        savestate_set_title_blocked(0);
        psx_mod_netplay_reset_for_tests();
        standin_calls_reset();
        host_osd_reset_for_tests();
        savestate_frontend_reset_for_tests();
        unsetenv("PSX_POST_LOAD_PROBE");
        g_headless = 0;
        fake() = Fake{};
    }
};

// ---- Outcomes on the OSD ----

TEST_F(SavestateFrontend, NotifyShowsEachOutcomeForTwoSecondsWithTheSlotCountedFromOne)
{
    struct Case {
        int is_load, slot, ok;
        const char *text;
    };
    // Slot 12 is the quick slot and is worded without a number. The others are stored from zero
    // and shown from one, so slot 11 reads "slot 12" and must not be confused with the quick slot.
    const Case cases[] = {
        {0, 0, 1, "Saved slot 1"},      {0, 11, 0, "Save failed slot 12"}, {1, 4, 1, "Loaded slot 5"},
        {1, 2, 0, "Load failed slot 3"}, {0, 12, 1, "Quick saved"},        {0, 12, 0, "Quick save failed"},
        {1, 12, 1, "Quick loaded"},      {1, 12, 0, "Quick load failed"},
    };
    for (const Case &c : cases) {
        // Clearing the list for each row lets the comparison demand exactly one message per
        // outcome.
        standin_calls_reset();
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_EQ(osd(), std::vector<std::string>{std::string(c.text) + ", 2000"}) << c.text;
    }
}

// The player is told why a save or load failed, when the save states know.
TEST_F(SavestateFrontend, AFailureSaysWhyAndASuccessSaysNothingMore)
{
    const struct {
        int is_load, slot, ok;
        const char *reason, *text;
    } cases[] = {
        {0, 12, 0, "the game reached no point to resume from; try again",
         "Quick save failed: the game reached no point to resume from; try again"},
        {1, 12, 0, "saved with another BIOS", "Quick load failed: saved with another BIOS"},
        {1, 2, 0, "saved on another disc (SLUS-12345)", "Load failed slot 3: saved on another disc (SLUS-12345)"},
        {0, 4, 0, "", "Save failed slot 5"},
        {1, 12, 1, "saved with another BIOS", "Quick loaded"},
    };
    for (const auto &c : cases) {
        standin_calls_reset();
        fake().failure_reason = c.reason;
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_EQ(osd(), std::vector<std::string>{std::string(c.text) + ", 2000"});
    }
}

TEST_F(SavestateFrontend, ASavedSlotMarksThePanelAndALoadResetsTheMouseAndStartsTheGuard)
{
    // A save that worked has the panel reread its slots and leaves the input alone: no mouse
    // reset, no guard.
    psx_frontend_on_savestate_notify(0, 3, 1);
    EXPECT_EQ(calls_of("psx_savestate_menu_note_slots_changed").size(), 1u);
    EXPECT_TRUE(calls_of("psx_local_mouse_reset").empty());
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);

    standin_calls_reset();
    fake().now = 5000;
    psx_frontend_on_savestate_notify(1, 3, 1);
    EXPECT_TRUE(calls_of("psx_savestate_menu_note_slots_changed").empty());
    EXPECT_EQ(calls_of("psx_local_mouse_reset").size(), 1u);
    // The guard keeps two times counted from the load: 5000 + 90 is the earliest end and 5000 +
    // 700 the latest.
    EXPECT_EQ(g_savestate_input_guard_min_until, 5090u);
    EXPECT_EQ(g_savestate_input_guard_max_until, 5700u);

    standin_calls_reset();
    // Without this reset the times of the load above would still stand, and the check that a
    // failed load starts no guard would see 5700.
    savestate_frontend_reset_for_tests();
    psx_frontend_on_savestate_notify(0, 3, 0);
    psx_frontend_on_savestate_notify(1, 3, 0);
    EXPECT_TRUE(calls_of("psx_savestate_menu_note_slots_changed").empty());
    EXPECT_TRUE(calls_of("psx_local_mouse_reset").empty());
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u) << "a failed load starts no guard";
}

TEST_F(SavestateFrontend, ARefusedRequestShowsItsMessageForThreeSeconds)
{
    // The refusal text is shown as given, without the slot or the kind of request being added.
    psx_frontend_on_savestate_refused(0, 2, "Save states require a verified content plan");
    EXPECT_EQ(osd(), std::vector<std::string>{"Save states require a verified content plan, 3000"});
}

// ---- The slot hotkey ----

TEST_F(SavestateFrontend, SlotHotkeyRefusesOrRequestsAsTheModeAllows)
{
    // One row describes a mode and what must follow from it. The guard has its own column because
    // it does not follow from the result: the guest's load returns 0 and yet expects the guard and
    // the mouse reset.
    struct Case {
        const char *name;
        int slot, save;
        bool blocked, profile_refuses;
        int netplay, host;
        std::set<int> existing;
        int result;
        std::vector<std::string> osd;
        std::vector<std::string> requests; // "name slot"
        bool guard;
    };
    // Several rows leave just one reason to refuse. The refusing profile has slot 3 on disk, so
    // the slot is not merely empty, and the empty slot 4 is tried while slot 3 exists, so
    // existence has to be looked up per slot.
    const Case cases[] = {
        {"blocked title", 3, 1, true, false, 0, 0, {}, 0, {"Save states are unavailable in this game mode, 1800"}, {}, false},
        {"profile refuses", 3, 0, false, true, 0, 0, {3}, 0, {"Save states are unavailable in this game mode, 1800"}, {}, false},
        {"quick slot in netplay", 12, 1, false, false, 1, 1, {}, 0, {"Use the Save states menu during netplay, 1800"}, {}, false},
        {"guest save", 3, 1, false, false, 1, 0, {}, 0, {"Save states are host-only in netplay, 1500"}, {}, false},
        {"host save", 3, 1, false, false, 1, 1, {}, 1, {}, {"psx_netplay_request_save 3"}, false},
        {"offline save", 3, 1, false, false, 0, 0, {}, 1, {}, {"savestate_request_save 3"}, false},
        {"empty quick load", 12, 0, false, false, 0, 0, {}, 0, {"No quick save exists, 1200"}, {}, false},
        {"empty slot load", 4, 0, false, false, 0, 0, {3}, 0, {"Slot 5 is empty, 1200"}, {}, false},
        {"offline load", 4, 0, false, false, 0, 0, {4}, 1, {}, {"savestate_request_load 4"}, true},
        {"host load", 4, 0, false, false, 1, 1, {4}, 1, {}, {"psx_netplay_request_load 4"}, true},
        {"guest load", 4, 0, false, false, 1, 0, {4}, 0, {"Save states are host-only in netplay, 1500"}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin_calls_reset();
        savestate_frontend_reset_for_tests();
        // The netplay requests report acceptance, which lets the host rows return 1.
        standin_answer_set("psx_netplay_request_save", "1");
        standin_answer_set("psx_netplay_request_load", "1");
        savestate_set_title_blocked(c.blocked ? 1 : 0);
        // The profile is set or cleared in every row, so the row that forbids save states does not
        // affect those after it.
        if (c.profile_refuses) testsupport::forbid_netplay_savestates();
        else psx_mod_netplay_reset_for_tests();
        fake().netplay = c.netplay;
        fake().host = c.host;
        fake().existing_slots = c.existing;
        fake().now = 2000;
        EXPECT_EQ(savestate_submit_slot(c.slot, c.save), c.result);
        EXPECT_EQ(osd(), c.osd);
        // The filter takes in both the local and the netplay requests, so a request sent down the
        // wrong path, or down both, fails the comparison.
        std::vector<std::string> requests;
        for (const StandinCall &call : standin_calls())
            if (call.name.find("request_") != std::string::npos) requests.push_back(call.name + " " + call.args);
        EXPECT_EQ(requests, c.requests);
        // 2000 + 700 = 2700 when the guard was started, and 0 when it was not.
        EXPECT_EQ(g_savestate_input_guard_max_until, c.guard ? 2700u : 0u);
        EXPECT_EQ(calls_of("psx_local_mouse_reset").size(), c.guard ? 1u : 0u);
    }
}

// ---- The input guard ----

class InputGuard : public SavestateFrontend {
protected:
    // Null until plug_pad opens a virtual joystick. TearDown uses that to tell whether there is
    // anything to detach.
    SDL_Joystick *pad = nullptr;

    void SetUp() override
    {
        SavestateFrontend::SetUp();
        // The hint has to be in place before the subsystem is initialised, since SDL reads it when
        // it picks a driver.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        host_players_reset();
    }
    void TearDown() override
    {
        if (pad) {
            // The instance ID is taken while the joystick is still open, because it is needed to
            // find the device again after the close.
            const SDL_JoystickID id = SDL_JoystickInstanceID(pad);
            SDL_JoystickClose(pad);
            // Detaching wants a device index, and indices shift as devices come and go, so the
            // index is looked up by instance ID instead of being remembered from the attach.
            for (int i = 0; i < SDL_NumJoysticks(); ++i)
                if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
        host_players_reset();
        // The subsystem goes down after the joystick is detached and the players are reset, as
        // both may still use SDL's controller functions.
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        SavestateFrontend::TearDown();
    }

    // Attaches a virtual joystick typed as a game controller with the full set of axes and
    // buttons, so its button numbers line up with SDL's controller constants. A failed ASSERT
    // leaves this helper but not the calling test.
    void plug_pad()
    {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "virtual pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        pad = SDL_JoystickOpen(index);
        ASSERT_NE(pad, nullptr);
    }
    void press(int button, bool down)
    {
        SDL_JoystickSetVirtualButton(pad, button, down ? 1 : 0);
        // A virtual button's new value becomes readable at the next joystick update, so the update
        // is part of each press and release.
        SDL_JoystickUpdate();
    }

    // Starts the guard at 10,000 ms as a load does.
    void load_at_10s()
    {
        fake().now = 10000;
        psx_frontend_on_savestate_notify(1, 0, 1);
    }
    // Asking is not free of effects: once the guard is found to be over, both times are cleared.
    // Call it with rising times, and start the guard again after a false answer.
    bool guarded_at(u64 ms)
    {
        fake().now = ms;
        return savestate_input_guard_holds();
    }
};

TEST_F(InputGuard, NothingHeldGuardsFor90Milliseconds)
{
    load_at_10s();
    EXPECT_TRUE(guarded_at(10000));
    // The minimum is exclusive: the load at 10000 guards up to 10089 and lets go at 10090.
    EXPECT_TRUE(guarded_at(10089));
    EXPECT_FALSE(guarded_at(10090));
    EXPECT_EQ(g_savestate_input_guard_min_until, 0u) << "the active check clears both times";
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    EXPECT_FALSE(guarded_at(10091));
}

TEST_F(InputGuard, EnterHeldIsHiddenUntilReleasedButNeverPast700Milliseconds)
{
    load_at_10s();
    fake().keys[SDL_SCANCODE_RETURN] = 1;
    // 10300 is well past the minimum of 10090, so it is the held key alone that keeps the guard
    // up.
    EXPECT_TRUE(guarded_at(10300));
    EXPECT_TRUE(guarded_at(10699));
    // Enter is still down here. The limit of 10000 + 700 ends the guard anyway, so a stuck key
    // cannot lock the player out.
    EXPECT_FALSE(guarded_at(10700));
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);

    // The false answer above cleared the guard, so it is started anew, with Enter still held
    // across the load.
    load_at_10s();
    EXPECT_TRUE(guarded_at(10200));
    fake().keys[SDL_SCANCODE_RETURN] = 0;
    EXPECT_FALSE(guarded_at(10201)) << "released after the minimum: the game sees input again";
}

TEST_F(InputGuard, GuardedKeysCountOnlyWithFocusOrWithoutAWindow)
{
    const struct {
        const char *name;
        int scancode;
        s32 pad_word;
        bool guarded;
    } cases[] = {
        {"Enter", SDL_SCANCODE_RETURN, 0xFFFF, true},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, 0xFFFF, true},
        {"Space", SDL_SCANCODE_SPACE, 0xFFFF, true},
        {"L", SDL_SCANCODE_L, 0xFFFF, true},
        {"a bound button of player 1", 0, static_cast<s32>(0xFFFFBFFF), true},
        {"an unguarded key", SDL_SCANCODE_K, 0xFFFF, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake().keys = {};
        if (c.scancode) fake().keys[c.scancode] = 1;
        fake().pad_word = c.pad_word;
        // The guard is restarted for each window state, because a check that ends it also clears
        // its times. All three checks are made at 10200, after the minimum, so the held input
        // decides.
        sdl_window = nullptr;
        load_at_10s();
        EXPECT_EQ(guarded_at(10200), c.guarded) << "no window";
        sdl_window = fake_window();
        fake().focused = true;
        load_at_10s();
        EXPECT_EQ(guarded_at(10200), c.guarded) << "focused window";
        // Without focus the same key or bound button is ignored, and the guard ends because its
        // minimum has passed.
        fake().focused = false;
        load_at_10s();
        EXPECT_FALSE(guarded_at(10200)) << "a window without focus";
        fake().focused = true;
    }
    // The base fixture does not reset the window pointer, so the test puts it back itself.
    sdl_window = nullptr;
}

TEST_F(InputGuard, AnyButtonOfAnyConnectedGamepadIsGuardedEvenWhenNoPlayerOpenedIt)
{
    plug_pad();
    // With a window that lacks focus the keyboard cannot hold the guard, so a true answer must
    // come from the gamepad.
    fake().focused = false;
    sdl_window = fake_window();
    for (const int button : {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                             SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
        SCOPED_TRACE(button);
        press(button, true);
        load_at_10s();
        EXPECT_TRUE(guarded_at(10500));
        press(button, false);
        // One millisecond after the release and long past the minimum, so the guard ends well
        // before its limit of 10700.
        EXPECT_FALSE(guarded_at(10501));
    }
    sdl_window = nullptr;
    EXPECT_EQ(g_players[0].gamepad, nullptr) << "the gamepad opened to read it is closed again";
}

// ---- Host work after a load ----

TEST_F(SavestateFrontend, AfterALoadTheHostWorkRunsInOrder)
{
    fake().depth24 = 1;
    // The epoch counter runs on across tests, so only its step is checked, not its value.
    const u32 epoch = s_fmv_timeline_epoch;
    // Each flag starts at the opposite of what the load should leave, so a load that forgot to
    // write it would fail the checks below.
    s_disabled_frame_presented = 1;
    s_force_present_after_load = 0;
    s_frame_pacer = 12345;
    g_audio_cycle_resync = 0;
    // The first call settles the cutover on no movie. The second is then a change to 24 bits,
    // which leaves blank frames pending for the load to cancel.
    host_frame_depth24_cutover(0, 0, 0);
    host_frame_depth24_cutover(1, 1, 0); // a movie just started: two blank frames pending
    psx_frontend_on_savestate_loaded();
    // The whole list is compared, so a missing, extra or reordered step fails. New work added to
    // the load has to be entered here at its place.
    EXPECT_EQ(names(), (std::vector<std::string>{
                           "psx_projection_reset_session", "psx_local_mouse_reset", "mod_runtime_on_savestate_loaded",
                           "dynres_set_pending_hold", "smooth_60_reset", "gpu_depth24_on_savestate_loaded",
                           "gl_renderer_restage_vram_after_savestate", "vk_renderer_restage_vram_after_savestate",
                           "gl_renderer_invalidate_present"}));
    EXPECT_EQ(calls_of("dynres_set_pending_hold"), std::vector<std::string>{"2.0"});
    EXPECT_EQ(s_fmv_timeline_epoch, epoch + 1);
    EXPECT_EQ(s_disabled_frame_presented, 0);
    EXPECT_EQ(s_force_present_after_load, 1);
    EXPECT_EQ(s_frame_pacer, 0u);
    EXPECT_EQ(g_audio_cycle_resync, 1);
    int blank = -1, gap = -1, movie = -1;
    host_frame_depth24_cutover_state(&blank, &gap, &movie);
    EXPECT_EQ(blank, 0);
    EXPECT_EQ(gap, 1);
    EXPECT_EQ(movie, 1) << "the previous-movie flag takes the display's 24-bit state";
    EXPECT_EQ(post_load_probe_remaining(), 0);
}

TEST_F(SavestateFrontend, ThePostLoadProbeArmsWhenTheValueBeginsWithOneReadOnce)
{
    const struct {
        const char *value; // null: unset
        bool armed;
    } cases[] = {{"1", true}, {nullptr, false}, {"0", false}, {"yes", false}, {"01", false}, {"", false}, {"11", true}, {"1x", true}};
    // Only the first character decides: "11" and "1x" arm the probe while "01" does not.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // The reset makes the frontend read the variable again. Without it every row after the
        // first would see the value of the first.
        savestate_frontend_reset_for_tests();
        standin_calls_reset();
        if (c.value)
            setenv("PSX_POST_LOAD_PROBE", c.value, 1);
        else
            unsetenv("PSX_POST_LOAD_PROBE");
        testing::internal::CaptureStderr();
        psx_frontend_on_savestate_loaded();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.armed) {
            EXPECT_EQ(err, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
            EXPECT_EQ(post_load_probe_remaining(), 300);
            EXPECT_EQ(calls_of("gl_renderer_present_probe_reset").size(), 1u);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(post_load_probe_remaining(), 0);
            EXPECT_TRUE(calls_of("gl_renderer_present_probe_reset").empty());
        }
    }
    // This part checks the opposite of the rows above: with no reset between two loads, setting
    // the variable in between changes nothing.
    savestate_frontend_reset_for_tests();
    unsetenv("PSX_POST_LOAD_PROBE");
    psx_frontend_on_savestate_loaded(); // read now: unset
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the variable is read once";
}

TEST_F(SavestateFrontend, ARollbackSnapshotResetsTheMovieStateOnlyAroundAMovie)
{
    const struct {
        const char *name;
        int depth24, mdec, fmv, xa;
        bool movie;
    } cases[] = {
        {"no movie", 0, 0, 0, 0, false}, {"24-bit display", 1, 0, 0, 0, true}, {"MDEC lately", 0, 1, 0, 0, true},
        {"movie pending", 0, 0, 1, 0, true}, {"XA audio", 0, 0, 0, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        standin_calls_reset();
        host_frame_dispatch_reset();
        host_frame_depth24_cutover(0, 0, 0);
        // Leaves a pending blank and a previous-movie flag of 1, so a cleared flag can be told
        // from an untouched one.
        host_frame_depth24_cutover(1, 1, 0); // blank frames pending, previous-movie flag 1
        fake().depth24 = c.depth24;
        fake().mdec = c.mdec;
        fake().fmv = c.fmv;
        fake().xa = c.xa;
        s_force_present_after_load = 0;
        s_disabled_frame_presented = 1;
        g_audio_cycle_resync = 0;
        const u32 epoch = s_fmv_timeline_epoch;
        psx_frontend_on_rb_snap_loaded();
        EXPECT_EQ(s_fmv_timeline_epoch, epoch + 1);
        EXPECT_EQ(g_audio_cycle_resync, 1);
        int blank = -1, gap = -1, movie = -1;
        host_frame_depth24_cutover_state(&blank, &gap, &movie);
        EXPECT_EQ(blank, 0);
        EXPECT_EQ(s_force_present_after_load, c.movie ? 1 : 0);
        EXPECT_EQ(s_disabled_frame_presented, c.movie ? 0 : 1);
        // With a movie the flag follows the display: the MDEC row has depth24 0 and so ends at 0.
        // Without a movie it keeps the 1 set above.
        EXPECT_EQ(movie, c.movie ? c.depth24 : 1) << "without a movie only the blank is cleared";
        std::vector<std::string> tail;
        for (const std::string &n : names())
            if (n != "mdec_recently_active") tail.push_back(n);
        EXPECT_EQ(tail, (std::vector<std::string>{"gl_renderer_restage_vram_after_savestate",
                                                  "vk_renderer_restage_vram_after_savestate",
                                                  "gl_renderer_invalidate_present", "psx_netplay_on_rb_snap_loaded"}));
        // A 24-bit display already answers the question, so the MDEC query and its window of 8
        // frames are required only when the display is not in 24-bit mode.
        if (!c.depth24) {
            EXPECT_EQ(calls_of("mdec_recently_active"), std::vector<std::string>{"8"});
        }
    }
}

TEST_F(SavestateFrontend, ModBlocksReachSaveStatesAndRewind)
{
    // Checks the mod-facing setters through the getters of the save states and the rewind, and
    // clears both blocks again so that later tests start unblocked.
    psx_mod_set_savestate_blocked(1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    psx_mod_set_savestate_blocked(0);
    EXPECT_EQ(savestate_title_blocked(), 0);
    EXPECT_EQ(psx_mod_set_rewind_blocked(1), 0) << "the panel was not open";
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    psx_mod_set_rewind_blocked(0);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
}

// ---- Navigation ----

TEST_F(SavestateFrontend, NavigationReadsArrowsAcceptAndCancelKeysOnlyWithFocus)
{
    const struct {
        int scancode;
        const char *held; // left, right, accept, cancel
    } cases[] = {
        {SDL_SCANCODE_LEFT, "1, 0, 0, 0"},   {SDL_SCANCODE_RIGHT, "0, 1, 0, 0"},     {SDL_SCANCODE_RETURN, "0, 0, 1, 0"},
        {SDL_SCANCODE_SPACE, "0, 0, 1, 0"},  {SDL_SCANCODE_ESCAPE, "0, 0, 0, 1"},    {SDL_SCANCODE_BACKSPACE, "0, 0, 0, 1"},
        {SDL_SCANCODE_UP, "0, 0, 0, 0"},
    };
    // A non-null window makes the focus answer matter for the reads below.
    sdl_window = fake_window();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scancode);
        fake().keys = {};
        fake().keys[c.scancode] = 1;
        fake().focused = true;
        standin_calls_reset();
        rewind_poll_nav(77);
        EXPECT_EQ(calls_of("psx_rewind_nav_held"), std::vector<std::string>{std::string(c.held) + ", 77"});
        // The key stays down while focus is lost, so the zeros show that focus is checked and not
        // that the key went up.
        fake().focused = false;
        standin_calls_reset();
        rewind_poll_nav(78);
        EXPECT_EQ(calls_of("psx_rewind_nav_held"), std::vector<std::string>{"0, 0, 0, 0, 78"});
    }
    sdl_window = nullptr;
}

TEST_F(SavestateFrontend, PlayerOnesKeyboardPadWordAddsLeftRightCrossAndTheCancelButtons)
{
    const struct {
        u16 bit;
        const char *held;
    } cases[] = {
        {1u << 7, "1, 0, 0, 0"},  {1u << 5, "0, 1, 0, 0"},  {1u << 14, "0, 0, 1, 0"}, {1u << 13, "0, 0, 0, 1"},
        {1u << 0, "0, 0, 0, 1"},  {1u << 2, "0, 0, 0, 1"},  {1u << 15, "0, 0, 0, 0"}, {1u << 4, "0, 0, 0, 0"},
        {1u << 6, "0, 0, 0, 0"},  {1u << 12, "0, 0, 0, 0"},
    };
    host_players_reset();
    g_players[0].device = kPlayerDeviceKeyboard;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bit);
        // Clears one bit in the low half and leaves the high half set. Bit 7, for example, gives
        // 0xFFFFFF7F, which reads as left alone.
        fake().pad_word = static_cast<s32>(0xFFFF0000u | (0xFFFFu & ~c.bit));
        standin_calls_reset();
        rewind_poll_nav(5);
        EXPECT_EQ(calls_of("psx_rewind_nav_held"), std::vector<std::string>{std::string(c.held) + ", 5"});
    }
    g_players[0].device = kPlayerDeviceNone;
    // The same left press as in the first row, so the device setting is all that differs.
    fake().pad_word = static_cast<s32>(0xFFFF0000u | (0xFFFFu & ~(1u << 7)));
    standin_calls_reset();
    rewind_poll_nav(6);
    EXPECT_EQ(calls_of("psx_rewind_nav_held"), std::vector<std::string>{"0, 0, 0, 0, 6"})
        << "keyboard bindings count only when player 1 plays on the keyboard";
    host_players_reset();
}

// Borrows the virtual joystick and its cleanup from the guard's fixture.
class GamepadNavigation : public InputGuard {};

TEST_F(GamepadNavigation, PlayerOnesGamepadAddsItsPadWordAndTheLeftStickBeyond16000)
{
    plug_pad();
    host_players_reset();
    PlayerInput &p1 = g_players[0];
    p1.device = kPlayerDeviceGamepad;
    // The player's pad is opened by instance ID, which stays with the device, and the same ID is
    // kept in the player entry.
    p1.gamepad = psx_sdl_open_gamepad(SDL_JoystickInstanceID(pad));
    ASSERT_NE(p1.gamepad, nullptr);
    p1.instance = SDL_JoystickInstanceID(pad);
    // In analog mode the pad word leaves the sticks out, so only the stick rule moves the panel.
    sio_init();
    // 0x80 on each axis is the centre of the sticks.
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    // Every call starts from a centred stick and released buttons, so the result comes from the
    // one input that the callback sets.
    auto nav_with = [&](std::function<void()> set) {
        SDL_JoystickSetVirtualAxis(pad, 0, 0);
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(pad, b, 0);
        set();
        SDL_JoystickUpdate();
        standin_calls_reset();
        rewind_poll_nav(9);
        const std::vector<std::string> held = calls_of("psx_rewind_nav_held");
        // An empty string is returned when nothing was recorded, so the comparison fails cleanly
        // instead of indexing an empty list.
        return held.empty() ? std::string() : held[0];
    };
    EXPECT_EQ(nav_with([&] { SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1); }), "1, 0, 0, 0, 9");
    EXPECT_EQ(nav_with([&] { SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1); }), "0, 1, 0, 0, 9");
    EXPECT_EQ(nav_with([&] { SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1); }), "0, 0, 1, 0, 9");
    EXPECT_EQ(nav_with([&] { SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_B, 1); }), "0, 0, 0, 1, 9");
    // The threshold is strict on both sides: 16001 moves right and 16000 does not, and the same
    // holds for -16001 and -16000.
    EXPECT_EQ(nav_with([&] { SDL_JoystickSetVirtualAxis(pad, 0, 16001); }), "0, 1, 0, 0, 9");
    EXPECT_EQ(nav_with([&] { SDL_JoystickSetVirtualAxis(pad, 0, 16000); }), "0, 0, 0, 0, 9");
    EXPECT_EQ(nav_with([&] { SDL_JoystickSetVirtualAxis(pad, 0, -16001); }), "1, 0, 0, 0, 9");
    EXPECT_EQ(nav_with([&] { SDL_JoystickSetVirtualAxis(pad, 0, -16000); }), "0, 0, 0, 0, 9");
}

// ---- The rewind loop ----

TEST_F(SavestateFrontend, HeadlessLoopReadsTheNavigationEveryMillisecondUntilThePanelCloses)
{
    g_headless = 1;
    // The loop runs as long as the panel is open, so it has to be opened before the call.
    fake().rewind_open = 1;
    fake().now = 500;
    fake().limit = 5000;
    fake().on_nav = [](int, int, int, int cancel, u32) {
        if (cancel) fake().rewind_open = 0;
    };
    fake().on_delay = [] {
        // Escape goes down during the sleep from 504 to 505, so the read at 505 reports cancel and
        // on_nav closes the panel.
        if (fake().now == 505) fake().keys[SDL_SCANCODE_ESCAPE] = 1;
    };
    rewind_host_pause_loop();
    // Six reads for five sleeps: the first comes at 500 before any sleep, and the panel is already
    // closed after the sixth, so no further sleep follows.
    EXPECT_EQ(calls_of("psx_rewind_nav_held"),
              (std::vector<std::string>{"0, 0, 0, 0, 500", "0, 0, 0, 0, 501", "0, 0, 0, 0, 502", "0, 0, 0, 0, 503",
                                        "0, 0, 0, 0, 504", "0, 0, 0, 1, 505"}));
    EXPECT_EQ(fake().delays, std::vector<u32>(5, 1u));
    // One heartbeat per pass keeps the watchdog quiet while the game itself stands still.
    EXPECT_EQ(calls_of("starvation_watchdog_heartbeat").size(), 6u);
    EXPECT_EQ(calls_of("freeze_heartbeat_set_paused"), (std::vector<std::string>{"1", "0"}));
    // The edge calls are picked out to check how the pause is framed: the mouse is set up and
    // reset before the freeze heartbeat is paused, and reset again after it resumes.
    std::vector<std::string> edges;
    for (const std::string &n : names())
        if (n == "freeze_heartbeat_set_paused" || n == "psx_local_mouse_reset" || n == "psx_local_mouse_begin")
            edges.push_back(n);
    EXPECT_EQ(edges, (std::vector<std::string>{"psx_local_mouse_begin", "psx_local_mouse_reset",
                                               "freeze_heartbeat_set_paused", "freeze_heartbeat_set_paused",
                                               "psx_local_mouse_reset"}));
    // Closing the panel starts the same guard as a load, counted from the closing time of 505, so
    // the key that closed the panel is not passed to the game.
    EXPECT_EQ(g_savestate_input_guard_min_until, 505u + 90u);
    EXPECT_EQ(g_savestate_input_guard_max_until, 505u + 700u);
}

// Runs the loop's event-driven path. Only SDL's event queue is started and no window is made, so
// input comes from events the tests push and from the scripted keyboard.
class WindowedRewind : public SavestateFrontend {
protected:
    void SetUp() override
    {
        SavestateFrontend::SetUp();
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        host_keymap_load(nullptr);
        g_headless = 0;
        // The queue belongs to the process, so events left by start-up or an earlier test are
        // dropped before the loop can read them.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override
    {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        SavestateFrontend::TearDown();
    }
    // Pushes an event without touching the fake's keys array, so an event and a held key can be
    // scripted independently. SDL copies the event into its queue, so the local may go out of
    // scope.
    static void push_key(SDL_Keycode sym, SDL_Scancode scancode, bool repeat, Uint32 type = SDL_KEYDOWN)
    {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        e.key.repeat = repeat ? 1 : 0;
        SDL_PushEvent(&e);
    }
    // A press and its release between two reads of the navigation: the key is never held then.
    static void tap(SDL_Keycode sym, SDL_Scancode scancode)
    {
        push_key(sym, scancode, false);
        push_key(sym, scancode, false, SDL_KEYUP);
    }
    static void push(Uint32 type)
    {
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);
    }
};

TEST_F(WindowedRewind, TheRewindKeyClosesThePanelRepeatsDoNotAndGamepadsRefreshTheDevices)
{
    fake().rewind_open = 1;
    fake().now = 100;
    fake().limit = 5000;
    fake().on_delay = [] {
        // A windowed pass sleeps 8 ms, so from 100 the callback sees 108, 116 and 124. What it
        // pushes is handled in the pass that follows.
        if (fake().now == 108) {
            push_key(SDLK_F8, SDL_SCANCODE_F8, true);
            push(SDL_CONTROLLERDEVICEADDED);
        } else if (fake().now == 116) {
            push(SDL_CONTROLLERDEVICEREMOVED);
        } else if (fake().now == 124) {
            push_key(SDLK_F8, SDL_SCANCODE_F8, false);
        }
    };
    rewind_host_pause_loop();
    EXPECT_EQ(fake().delays, (std::vector<u32>{8, 8, 8}));
    EXPECT_EQ(calls_of("psx_rewind_toggle").size(), 1u);
    std::vector<std::string> devices;
    for (const StandinCall &c : standin_calls())
        if (c.name == "refresh_player_devices" || c.name == "close_player") devices.push_back(c.name + " " + c.args);
    // An added gamepad just refreshes the devices. A removed one closes both players first, so
    // that neither keeps a handle to a device that has gone, and then refreshes.
    EXPECT_EQ(devices, (std::vector<std::string>{"refresh_player_devices ", "close_player 1", "close_player 2",
                                                 "refresh_player_devices "}));
    // There is no tick for 124: the key press in that pass closes the panel before anything is
    // presented or read.
    EXPECT_EQ(calls_of("psx_rewind_present_tick"), (std::vector<std::string>{"100", "108", "116"}));
    EXPECT_EQ(calls_of("psx_rewind_nav_held").size(), 3u);
    EXPECT_EQ(calls_of("host_osd_draw_sdl").size(), 0u) << "no SDL renderer: nothing drawn";
    EXPECT_EQ(g_savestate_input_guard_max_until, 124u + 700u);
}

TEST_F(WindowedRewind, AKeyPressedAndReleasedBetweenTwoReadsActsAtTheNextRead)
{
    host_players_reset();
    g_players[0].device = kPlayerDeviceKeyboard;
    // Binds Cross to X, so the tap at 124 can reach accept only through the pad word and not as
    // one of the panel's own keys.
    fake().cross_scancode = SDL_SCANCODE_X;
    fake().rewind_open = 1;
    fake().now = 100;
    fake().limit = 5000;
    fake().on_nav = [](int, int, int, int cancel, u32) {
        if (cancel) fake().rewind_open = 0;
    };
    fake().on_delay = [] {
        switch (fake().now) {
        case 108: tap(SDLK_RIGHT, SDL_SCANCODE_RIGHT); break;
        case 116: tap(SDLK_RETURN, SDL_SCANCODE_RETURN); break;
        case 124: tap(SDLK_x, SDL_SCANCODE_X); break;
        // Two taps within one sleep must both count, so the read at 140 has left and cancel set
        // together.
        case 140: tap(SDLK_LEFT, SDL_SCANCODE_LEFT); tap(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE); break;
        default: break;
        }
    };
    rewind_host_pause_loop();
    // Nothing is tapped at 132, and its zeros show that a tap is dropped once it has been read.
    EXPECT_EQ(calls_of("psx_rewind_nav_held"),
              (std::vector<std::string>{"0, 0, 0, 0, 100", "0, 1, 0, 0, 108", "0, 0, 1, 0, 116", "0, 0, 1, 0, 124",
                                        "0, 0, 0, 0, 132", "1, 0, 0, 1, 140"}))
        << "each tap is held for the one read after it, the pad's Cross key too";
    fake().cross_scancode = -1;
    host_players_reset();
}

TEST_F(WindowedRewind, PresentsTheHeldFrameThroughTheActiveRenderer)
{
    // With OpenGL the blank is only the fallback for when the renderer has no frame to hold. With
    // Vulkan the blank is what is presented, and no OpenGL call may appear.
    const struct {
        const char *name;
        int gl, vk;
        const char *held;
        std::vector<std::string> calls;
    } cases[] = {
        {"OpenGL with a held frame", 1, 0, "1",
         {"gl_renderer_set_interpolation_suspended 1", "gl_renderer_present_hold_last "}},
        {"OpenGL with nothing held", 1, 0, "0",
         {"gl_renderer_set_interpolation_suspended 1", "gl_renderer_present_hold_last ", "gl_renderer_present_blank "}},
        {"Vulkan", 0, 1, "0", {"vk_renderer_present_blank "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        standin_calls_reset();
        standin_answer_set("gl_renderer_present_hold_last", c.held);
        g_gl_active = c.gl;
        g_vk_active = c.vk;
        host_pause_present_held();
        std::vector<std::string> got;
        for (const StandinCall &call : standin_calls()) got.push_back(call.name + " " + call.args);
        EXPECT_EQ(got, c.calls);
    }
    g_gl_active = g_vk_active = 0;
}

TEST_F(WindowedRewind, ClosingTheWindowExitsZeroThroughTheSharedShutdown)
{
    // In this style the child process runs the test afresh from the start instead of continuing
    // from a fork, which matters when the parent may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so nothing it changes reaches the parent. The pattern also
    // fixes the order: the shutdown message first, then the line from the exit handler. Status 98
    // would mean that the loop returned instead of exiting.
    EXPECT_EXIT(
        {
            fake().real_exit = true;
            fake().rewind_open = 1;
            fake().limit = fake().now + 5000;
            std::atexit([] {
                // Read inside an exit handler, so it reports the origin that was recorded by the
                // time the process really ends.
                const char *origin = psx_crash_trace_exit_origin();
                std::fprintf(stderr, "exit origin %s\n", origin ? origin : "none");
            });
            push(SDL_QUIT);
            rewind_host_pause_loop();
            std::_Exit(98);
        },
        testing::ExitedWithCode(0), "shutdown_runtime reached psx_rewind_shutdown\n(.|\n)*exit origin sdl_window_close");
}

// ---- The held-frame present on the SDL renderer ----

class SdlPresent : public SavestateFrontend {
protected:
    void SetUp() override
    {
        SavestateFrontend::SetUp();
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        sdl_window = SDL_CreateWindow("test", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(sdl_renderer, nullptr) << SDL_GetError();
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 64, 32);
        ASSERT_NE(sdl_texture, nullptr) << SDL_GetError();
        // Solid opaque green is easy to tell from the black border and the red display mark.
        std::vector<u32> green(64 * 32, 0xFF00FF00u);
        SDL_UpdateTexture(sdl_texture, nullptr, green.data(), 64 * 4);
        psx_video_telemetry_reset();
    }
    void TearDown() override
    {
        // The texture goes before its renderer and the renderer before its window, because SDL
        // frees a renderer's textures along with it.
        SDL_DestroyTexture(sdl_texture);
        SDL_DestroyRenderer(sdl_renderer);
        SDL_DestroyWindow(sdl_window);
        // These are the program's own globals, so they are cleared to keep later tests from
        // drawing with destroyed objects.
        sdl_texture = nullptr;
        sdl_renderer = nullptr;
        sdl_window = nullptr;
        sdl_held_frame_valid = 0;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        psx_video_telemetry_reset();
        SavestateFrontend::TearDown();
    }
    // Rows are stored one after another, so pixel (5, 5) at width 320 is entry 1605. It is valid
    // only once a present has filled the buffer.
    u32 pixel(int x, int y) const { return fake().present_pixels[static_cast<size_t>(y) * fake().present_w + x]; }
};

TEST_F(SdlPresent, BlackThenTheHeldFrameThenTheOsdThenPresent)
{
    sdl_held_src = SDL_Rect{0, 0, 32, 16};
    // Half of the texture in each direction is stretched to twice its size at (100, 50), so it
    // covers x 100 to 163 and y 50 to 81. The checks below take its first and last pixel and the
    // ones just outside.
    sdl_held_dst = SDL_Rect{100, 50, 64, 32};
    sdl_held_frame_valid = 1;
    rewind_pause_present();
    ASSERT_EQ(fake().present_w, 320);
    EXPECT_EQ(pixel(5, 5), 0xFFFF0000u) << "the OSD layer is drawn over everything";
    EXPECT_EQ(pixel(99, 60), 0xFF000000u) << "opaque black around the held frame";
    EXPECT_EQ(pixel(100, 50), 0xFF00FF00u);
    EXPECT_EQ(pixel(163, 81), 0xFF00FF00u);
    EXPECT_EQ(pixel(164, 60), 0xFF000000u);
    EXPECT_EQ(pixel(120, 82), 0xFF000000u);
    EXPECT_EQ(names(), (std::vector<std::string>{"host_osd_draw_sdl", "SDL_RenderPresent"}));
    PsxVideoTelemetrySnapshot snapshot{};
    psx_video_telemetry_snapshot(&snapshot);
    // The fixture reset the counters, so exactly one present must have been counted.
    EXPECT_EQ(snapshot.presents, 1u);

    standin_calls_reset();
    sdl_held_frame_valid = 0;
    rewind_pause_present();
    // This spot was green in the first present, so black shows that the old picture was cleared
    // and not left standing.
    EXPECT_EQ(pixel(120, 60), 0xFF000000u) << "nothing held: black";
}

// The software presenter of a running game draws the on-screen display over the picture before it
// presents: the red mark the wrap adds stands for the display.
TEST_F(SdlPresent, TheSoftwareFrameDrawsTheOsdBeforeItPresents)
{
    std::vector<u32> picture(320 * 240, 0xFF00FF00u);
    software_present_frame(picture.data(), 320, 240, 240, 1, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"host_osd_draw_sdl", "SDL_RenderPresent"}));
    // Guards the pixel lookups below, which would index an empty buffer if nothing had been
    // presented.
    ASSERT_GT(fake().present_w, 0);
    EXPECT_EQ(pixel(5, 5), 0xFFFF0000u) << "the display's mark in the presented frame";
    EXPECT_EQ(pixel(fake().present_w / 2, fake().present_h / 2), 0xFF00FF00u) << "the picture";
}

TEST_F(SdlPresent, NothingWithoutARenderer)
{
    SDL_Renderer *kept = sdl_renderer;
    sdl_renderer = nullptr;
    rewind_pause_present();
    // Put back before the check, so that TearDown destroys the renderer even if the expectation
    // fails.
    sdl_renderer = kept;
    EXPECT_TRUE(names().empty());
}

} // namespace
