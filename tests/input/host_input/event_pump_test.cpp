// The host event pump with synthetic SDL events (SDL_PushEvent, dummy video driver), the gamepad
// shortcut codes on a virtual gamepad, and the fast-forward speed and latch.
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "host/host_settings.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/host_keymap.h"
#include "input/pad_sampling.h"
#include "input/sio_internal.h"
#include "tests/support/scratch_dir.h"
#include "virtual_pads.h"

namespace host_input_test {
namespace {

// The tests push synthetic events into SDL's queue, let drain_host_events() handle them as one
// frame would, and compare the on-screen messages and neighbour calls that the link wraps
// recorded. The gamepad tests also look at the player slots and pad requests, while the Shortcuts
// tests and the speed test query the hotkey code without draining events. Keymap, hotkey latches,
// environment variable and event queue are shared by the whole process, so they are reset both
// before and after a test. Recorded lists keep growing until a test clears them.
class EventPump : public VirtualPads {
protected:
    void SetUp() override
    {
        VirtualPads::SetUp();
        // The variable overrides the speed preference, so a value inherited from the shell would
        // change the fast-forward results.
        unsetenv("PSX_FAST_FORWARD_SPEED");
        host_hotkeys_reset();
        pad_sampling_reset();
        // A null path selects the default bindings, which the tests rely on for keys such as F5,
        // F9 and Ctrl+C.
        host_keymap_load(nullptr);
        // Comes last, so that the first drain sees nothing queued during the setup above.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override
    {
        unsetenv("PSX_FAST_FORWARD_SPEED");
        host_hotkeys_reset();
        host_keymap_load(nullptr);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        // The base fixture goes last, the reverse of the order in SetUp.
        VirtualPads::TearDown();
    }

    static void keymap(const std::string &lines)
    {
        // The file name below is relative, so the private directory has to be entered before the
        // file is written and loaded.
        testsupport::enter_private_dir();
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the keymap is loaded.
        std::ofstream("keymap.ini", std::ios::trunc) << "[KeyMap]\n" << lines;
        host_keymap_load("keymap.ini");
    }
    // Queues a key press without a release. A failed push ends just this helper, not the calling
    // test, though the test is still marked as failed.
    static void key(SDL_Keycode keycode, SDL_Scancode scancode, u16 mod = KMOD_NONE, bool repeat = false)
    {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = keycode;
        e.key.keysym.scancode = scancode;
        e.key.keysym.mod = mod;
        e.key.repeat = repeat ? 1 : 0;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    // Returned by reference, so clear() on the result empties the shared record itself.
    static std::vector<OsdMessage> &osd() { return neighbours().osd; }
    static std::vector<std::string> &calls() { return neighbours().calls; }
};

// ---- Keys ----

TEST_F(EventPump, AKeyOnAMenuAndAQuickStateDoesNeither)
{
    keymap("RuntimeMenu = F2\nQuickSave = F2\n");
    // The menu would open if asked, and asking would be recorded, so the empty call list proves
    // that the conflict was caught first.
    neighbours().runtime_menu_opens = 1;
    key(SDLK_F2, SDL_SCANCODE_F2);
    key(SDLK_F2, SDL_SCANCODE_F2, KMOD_NONE, true);
    // Two events went in, a press and its repeat, yet one message comes out. A result of 1 lets
    // the frame carry on.
    EXPECT_EQ(drain_host_events(), 1);
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"Hotkey conflict: change the menu or quick-state binding in Settings", 2500}}));
    EXPECT_TRUE(calls().empty());
}

TEST_F(EventPump, QuickStatesAndTheirConflict)
{
    key(SDLK_F5, SDL_SCANCODE_F5);
    key(SDLK_F5, SDL_SCANCODE_F5, KMOD_LSHIFT);
    key(SDLK_F5, SDL_SCANCODE_F5, KMOD_NONE, true); // no repeats
    drain_host_events();
    // The second number is the save flag: plain F5 saves (1) and Shift+F5 loads (0), both on slot
    // 12.
    EXPECT_EQ(calls(), (std::vector<std::string>{"submit_slot 12 1", "submit_slot 12 0"}));

    keymap("QuickSave = F2\nQuickLoad = F2\n");
    key(SDLK_F2, SDL_SCANCODE_F2);
    drain_host_events();
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"Quick save/load bindings conflict", 2000}}));
}

TEST_F(EventPump, OnlyTheVolumeRepeats)
{
    // Three volume events, two of them repeats, give three calls, whereas the F6 press and its
    // repeat switch the scanlines once.
    key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);
    key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, KMOD_NONE, true);
    key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, KMOD_NONE, true);
    key(SDLK_F6, SDL_SCANCODE_F6);
    key(SDLK_F6, SDL_SCANCODE_F6, KMOD_NONE, true);
    drain_host_events();
    EXPECT_EQ(calls(), (std::vector<std::string>{"volume 5", "volume 5", "volume -5", "scanlines 1"}));
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"Scanlines on", 1200}}));
}

TEST_F(EventPump, MenuKeysRewindAndReplay)
{
    key(SDLK_F8, SDL_SCANCODE_F8);
    key(SDLK_F7, SDL_SCANCODE_F7);
    key(SDLK_F12, SDL_SCANCODE_F12);
    drain_host_events();
    // The rewind and savestate menus each reset the local mouse before they toggle; recording a
    // replay does not.
    EXPECT_EQ(calls(), (std::vector<std::string>{"local_mouse_reset", "rewind_toggle", "local_mouse_reset",
                                                 "savestate_menu_toggle", "replay_record"}));
    calls().clear();
    // A running replay blocks rewind and an open savestate menu blocks recording, so both keys now
    // answer with a message.
    neighbours().replay_state = 2;
    neighbours().savestate_menu = 1;
    key(SDLK_F8, SDL_SCANCODE_F8);
    key(SDLK_F12, SDL_SCANCODE_F12);
    drain_host_events();
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"Rewind is off while a replay records or plays", 1500},
                                             {"Close the menu to record a replay", 1500}}));
}

TEST_F(EventPump, EscapeAndQuitTakeTheNetplayPathWhenASessionRuns)
{
    neighbours().netplay = 1;
    key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    key(SDLK_F5, SDL_SCANCODE_F5);
    // Escape ends the drain at once with 0, which leaves the F5 behind it in the queue.
    EXPECT_EQ(drain_host_events(), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"soft_exit netplay_escape"}));
    calls().clear();
    EXPECT_EQ(drain_host_events(), 1) << "the rest of the queue waits for the next frame";
    EXPECT_EQ(calls(), (std::vector<std::string>{"submit_slot 12 1"}));

    calls().clear();
    // Closing the window takes the same soft exit as Escape, with its own reason string.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(drain_host_events(), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"soft_exit sdl_window_close"}));
    // Without a session Escape no longer ends the drain early, so the result is 1 again.
    neighbours().netplay = 0;
    key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(drain_host_events(), 1);
}

using EventPumpDeathTest = EventPump;

TEST_F(EventPumpDeathTest, AQuitWithoutNetplayShutsDownWithStatusZero)
{
    // This style starts the test binary afresh for the child instead of continuing in a plain
    // fork, which would copy none of the other threads SDL may have running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_EXIT(
        {
            SDL_PushEvent(&quit);
            drain_host_events();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EventPump, CtrlCAndMouseCapture)
{
    // The repeat is acted on here as well, so two events give two messages and two tray calls. The
    // default tray result of -1 produces the "unavailable" text, while 0 below produces "CD
    // reinsert".
    key(SDLK_c, SDL_SCANCODE_C, KMOD_RCTRL);
    key(SDLK_c, SDL_SCANCODE_C, KMOD_RCTRL, true);
    key(SDLK_F10, SDL_SCANCODE_F10, KMOD_LCTRL); // no mouse player: nothing
    drain_host_events();
    const OsdMessage unavailable{"Disc changes are unavailable in this game mode.", 1500};
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{unavailable, unavailable}));
    // Both asked the tray to reinsert the mounted disc (disc 0) for the hotkey (origin 2).
    EXPECT_EQ(neighbours().calls, (std::vector<std::string>{"disc_tray_cycle 0 2", "disc_tray_cycle 0 2"}));
    osd().clear();
    neighbours().disc_tray_result = 0;
    key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
    drain_host_events();
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"CD reinsert", 1500}}));

    // Ctrl+C is the ReinsertDisc action's default: bound elsewhere, it does nothing.
    osd().clear();
    neighbours().calls.clear();
    // The file's plain Shift is satisfied by the right Shift key below. Of the two presses that
    // follow, F4 accounts for the single tray call.
    keymap("ReinsertDisc = Shift+F4\n");
    key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
    key(SDLK_F4, SDL_SCANCODE_F4, KMOD_RSHIFT);
    drain_host_events();
    EXPECT_EQ(neighbours().calls, std::vector<std::string>{"disc_tray_cycle 0 2"});
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"CD reinsert", 1500}}));
    host_keymap_load(nullptr);

    osd().clear();
    // Ctrl+F10 needs a player who uses the mouse, and the second slot is enough. Capture starts as
    // unwanted, so the first press captures and the second releases.
    g_players[1].device = kPlayerDeviceMouse;
    g_mouse_capture_wanted = 0;
    key(SDLK_F10, SDL_SCANCODE_F10, KMOD_LCTRL);
    key(SDLK_F10, SDL_SCANCODE_F10, KMOD_LCTRL);
    drain_host_events();
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"Mouse captured (Ctrl+F10 releases)", 1500},
                                             {"Mouse released (Ctrl+F10 captures)", 1500}}));
}

// ---- Gamepads ----

TEST_F(EventPump, AGamepadAddedRefreshesTheSlots)
{
    set_gamepad_slot(0, "auto");
    // The pad is plugged in without a refresh() call, so it can reach slot 0 just through the
    // pump's handling of the added event.
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    // Keeps what the pump prints out of the test log; the text itself is not checked.
    testing::internal::CaptureStderr();
    drain_host_events();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_players[0].instance, pad->id);
}

TEST_F(EventPump, RemovingASlotsGamepadClosesBothSlotsAndRebinds)
{
    VirtualPad *first = plug("Pad Alpha", 0x1111, 0x0001);
    VirtualPad *second = plug("Pad Beta", 0x2222, 0x0002);
    set_gamepad_slot(0, first->guid);
    set_gamepad_slot(1, second->guid);
    refresh();
    // Drops the events from plugging in, so that the pump handles just the removals built by hand.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_GameController *before = g_players[1].gamepad;
    ASSERT_NE(before, nullptr);

    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    removed.cdevice.which = 9999; // no slot's instance: nothing happens
    SDL_PushEvent(&removed);
    drain_host_events();
    EXPECT_EQ(g_players[1].instance, second->id);

    // The id is read before unplug(), so the test doesn't rely on the pad record afterwards.
    const SDL_JoystickID gone = first->id;
    unplug(first);
    // Discards the events of the real unplugging, leaving the synthetic removal as the one the
    // pump sees.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    removed.cdevice.which = gone;
    SDL_PushEvent(&removed);
    testing::internal::CaptureStderr();
    drain_host_events();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[1].instance, second->id);
    // The second pad has the same instance before and after, so the id can't show that it was
    // reopened; the printed line can. Printed slots count from 1, so g_players[1] is slot 2.
    EXPECT_NE(printed.find("opened controller for slot 2"), std::string::npos) << "slot 2 was closed and reopened";
}

TEST_F(EventPump, Misc1TogglesTheLivePadModeOfTheSlotThatSentIt)
{
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    set_gamepad_slot(0, pad->guid);
    refresh();
    ASSERT_TRUE(live_pad_mode(0));
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = pad->id;
    // Button A from the same pad is the control case: it must leave the request untouched before
    // Misc1 is tried.
    e.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    SDL_PushEvent(&e);
    drain_host_events();
    EXPECT_EQ(sio::pads[0].pad_type_req, sio::kNoRequest);
    e.cbutton.button = SDL_CONTROLLER_BUTTON_MISC1;
    SDL_PushEvent(&e);
    drain_host_events();
    EXPECT_EQ(sio::pads[0].pad_type_req, sio::kToggleRequest);
}

TEST_F(EventPump, TheAnalogModeKeyTogglesPortOnesLivePadMode)
{
    VirtualPad *pad = plug("Pad Alpha", 0x1111, 0x0001);
    set_gamepad_slot(0, pad->guid);
    refresh();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // The repeat goes first, so a request it caused would show up before the real press.
    key(SDLK_F3, SDL_SCANCODE_F3, KMOD_NONE, true); // repeats do nothing
    drain_host_events();
    EXPECT_EQ(sio::pads[0].pad_type_req, sio::kNoRequest);
    key(SDLK_F3, SDL_SCANCODE_F3);
    drain_host_events();
    EXPECT_EQ(sio::pads[0].pad_type_req, sio::kToggleRequest);
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"Analog mode requested", 1500}}));
}

// ---- Shortcut codes ----

class Shortcuts : public EventPump {
protected:
    // The slot is bound by GUID and then refreshed, so the pad is already open when a test reads
    // its buttons and axes.
    void SetUp() override
    {
        EventPump::SetUp();
        pad = plug("Pad Alpha", 0x1111, 0x0001);
        set_gamepad_slot(0, pad->guid);
        refresh();
    }
    VirtualPad *pad = nullptr;
};

TEST_F(Shortcuts, SingleCodesNeedBack)
{
    press(pad, SDL_CONTROLLER_BUTTON_A);
    // Single button codes are the SDL button number plus 1. The same code fails here and passes
    // once Back is held.
    EXPECT_FALSE(hotkey_shortcut_down(0, 1)); // code 1: button 0
    press(pad, SDL_CONTROLLER_BUTTON_BACK);
    EXPECT_TRUE(hotkey_shortcut_down(0, 1));
    EXPECT_FALSE(hotkey_shortcut_down(0, 2));
    // Codes 27 and 0 match nothing, even with Back and A held.
    EXPECT_FALSE(hotkey_shortcut_down(0, 27));
    EXPECT_FALSE(hotkey_shortcut_down(0, 0));
    // Axis codes are 100 + 2 * axis, plus 1 for the positive direction: axis 0 positive is 101,
    // axis 3 negative is 106, and the right trigger, axis 5, is 111. Back is still held
    // throughout.
    tilt(pad, 0, 16001);
    EXPECT_TRUE(hotkey_shortcut_down(0, 101));  // left X positive
    EXPECT_FALSE(hotkey_shortcut_down(0, 100));
    tilt(pad, 0, 16000);
    EXPECT_FALSE(hotkey_shortcut_down(0, 101)) << "past the half means above 16000";
    tilt(pad, 3, -16001);
    EXPECT_TRUE(hotkey_shortcut_down(0, 106));  // right Y negative
    tilt(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
    EXPECT_TRUE(hotkey_shortcut_down(0, 111));
    EXPECT_FALSE(hotkey_shortcut_down(0, 112));
}

TEST_F(Shortcuts, ChordsAndDirectShortcuts)
{
    press(pad, SDL_CONTROLLER_BUTTON_A);
    // Codes from 1000 up carry a button mask, where bit n is SDL button n, so 0x1 is A alone.
    EXPECT_FALSE(hotkey_shortcut_down(1, 1000 + 0x1)) << "a single button needs Back";
    // The permission belongs to one action: action 1 now fires without Back, while action 2 still
    // doesn't.
    psx_mod_allow_direct_shortcut(1);
    EXPECT_TRUE(hotkey_shortcut_down(1, 1000 + 0x1));
    EXPECT_FALSE(hotkey_shortcut_down(2, 1000 + 0x1));
    psx_mod_allow_direct_shortcut(0);
    EXPECT_FALSE(hotkey_shortcut_down(0, 1000 + 0x1)) << "direct rewind also needs rewind enabled";
    g_rewind_enabled = 1;
    EXPECT_TRUE(hotkey_shortcut_down(0, 1000 + 0x1));
    g_rewind_enabled = 0;

    press(pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    // 0x600 is bits 9 and 10, the two shoulder buttons. One of them is not enough, but both
    // together work without Back.
    EXPECT_FALSE(hotkey_shortcut_down(2, 1000 + 0x600));
    press(pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_TRUE(hotkey_shortcut_down(2, 1000 + 0x600));
    // An empty mask has no button left to wait for, so it must be refused or it would count as
    // held all the time.
    EXPECT_FALSE(hotkey_shortcut_down(2, 1000));
    // Both shoulders are still down, so this shows that the extra bit 26 is not simply ignored.
    EXPECT_FALSE(hotkey_shortcut_down(2, 1000 + (1 << 26) + 0x600));
    EXPECT_FALSE(hotkey_shortcut_down(2, 1000 + (1 << 21))) << "SDL2 never holds buttons 21-25";
}

// ---- Fast forward ----

TEST_F(EventPump, FastForwardSpeedFromTheEnvironmentOrThePreference)
{
    g_fast_forward_preference = 3.0;
    struct Case {
        const char *value;
        double speed;
    };
    // The 3.0 results are the preference, used when the text is empty, has trailing characters, is
    // not a number or is out of range like 20. Accepted values round to one decimal, so 2.25 gives
    // 2.3, and -1.0 is the result for "max" and for 0.
    for (const Case &c : {Case{"2.25", 2.3}, Case{"20", 3.0}, Case{"max", -1.0}, Case{"MAX", -1.0}, Case{"0", -1.0},
                          Case{"16", 16.0}, Case{"1.5x", 3.0}, Case{"", 3.0}, Case{"nan", 3.0}}) {
        setenv("PSX_FAST_FORWARD_SPEED", c.value, 1);
        EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), c.speed) << c.value;
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
    // The preference is held within 1.0 to 5.0 and then rounded to one decimal, a lower ceiling
    // than the 16.0 accepted from the environment.
    for (auto [pref, speed] : {std::pair{0.5, 1.0}, std::pair{7.0, 5.0}, std::pair{2.44, 2.4}, std::pair{2.46, 2.5}}) {
        g_fast_forward_preference = pref;
        EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), speed) << pref;
    }
    // Infinity is not clamped to 5.0 like other large values; it gives 4.0.
    g_fast_forward_preference = std::numeric_limits<double>::infinity();
    EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), 4.0);
}

TEST_F(EventPump, TurboToggleLatchesAndSaysSo)
{
    g_fast_forward_preference = 2.5;
    key(SDLK_F9, SDL_SCANCODE_F9);
    drain_host_events();
    EXPECT_EQ(g_manual_turbo_latched, 1);
    fast_forward_toggle_flip();
    // The speed is looked up at each flip, so setting the variable between two flips changes the
    // next message from 2.5x to max.
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    fast_forward_toggle_flip();
    EXPECT_EQ(osd(), (std::vector<OsdMessage>{{"Fast forward: 2.5x (locked)", 900},
                                             {"Fast forward: off", 900},
                                             {"Fast forward: max (locked)", 900}}));
}

} // namespace
} // namespace host_input_test
