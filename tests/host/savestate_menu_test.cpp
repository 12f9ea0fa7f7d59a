// The host's save-state and replay panel loop: keys and player 1's pad against an injected SDL clock
// (the link wraps psx_sdl_get_ticks and SDL_Delay), scripted events, keyboard state and pad word,
// and recorded neighbours (the slot requests, the replay slots, rewind, the mouse, the exit helper
// and the pad hotkey are wrapped). What the panel shows is read from its image.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/game_window.h"
#include "host/host_settings.h"
#include "host/savestate_menu.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "platform/standin_calls.h"
#include "tests/support/netplay_profile.h"
#include "states/psx_savestate_menu.h"
#include "states/savestate.h"
#include "tests/states/menu_image.h"

namespace {

// Text colour of the panel's message line; notice_is and the unavailable-text test match glyph
// pixels against exactly this value.
constexpr u32 kGold = 0xFFFFD24Du;

// Everything the wrapped functions read or record. SetUp and TearDown assign a fresh Fake, so
// these defaults are the starting point of each test, and a test changes only the answers it cares
// about.
struct Fake {
    // Milliseconds. The clock moves only when the wrapped SDL_Delay adds its argument, so time in
    // these tests is exact and no real waiting takes place.
    u64 now = 10000;
    // Clock value past which the loop counts as stuck; 0 switches the check off. run() sets it
    // anew for each opening.
    u64 limit = 0;
    std::array<u8, 512> keys{};
    // Active-low pad word: a cleared bit is a pressed button, so 0xFFFF is an untouched pad and
    // 0xBFFF (bit 14 clear) is Cross alone.
    s32 pad = 0xFFFF;
    int replay_state = 0;
    int rewind_open = 0;
    int netplay = 0, host = 0;
    std::set<int> replays;          // replay slots whose file exists
    std::string replay_name = "Old";
    // Return values for the wrapped requests, non-zero meaning success. Playing starts out
    // refused, so a test that presses play without setting play_answer keeps its panel open.
    int submit_answer = 1, play_answer = 0, delete_answer = 1, rename_answer = 1, export_answer = 1;
    bool hotkey_held = false;
    std::vector<std::string> calls; // the neighbours' actions in order
    std::function<void()> on_delay;
    u32 passes = 0;
};

Fake &fake()
{
    // A function-local static gives the C wrappers, which take no context argument, one shared
    // object that outlives every test.
    static Fake f;
    return f;
}

void note(const std::string &call) { fake().calls.push_back(call); }

} // namespace

extern "C" {
u64 __wrap_psx_sdl_get_ticks(void) { return fake().now; }
// The heart of the harness: the loop sleeps here once per pass, and that sleep moves the clock and
// runs the next script step. What a step pushes or changes is therefore seen by the loop in the
// following pass, which is why scripts check a result one step after causing it.
void __wrap_SDL_Delay(Uint32 ms)
{
    Fake &f = fake();
    f.now += ms;
    ++f.passes;
    // A panel that does not close would otherwise loop forever. Closing it here turns the hang
    // into an ordinary test failure and lets the remaining tests run.
    if (f.limit && f.now > f.limit) {
        ADD_FAILURE() << "the panel loop ran past its bounded time";
        savestate_menu_close();
        return;
    }
    // Calling an empty std::function throws, so the hook is tested first; it is empty whenever
    // run() is not active.
    if (f.on_delay) f.on_delay();
}
const u8 *__wrap_psx_sdl_get_keyboard_state(int *count)
{
    // 512 is the size of the keys array and of SDL's own scancode table, so any SDL scancode the
    // caller looks up stays in range.
    if (count) *count = 512;
    return fake().keys.data();
}
int __wrap_psx_sdl_window_has_input_focus(SDL_Window *) { return 1; }
// Only player 1 has a pad word; any other player gets -1, which keeps the scripted buttons from
// being read twice.
s32 __wrap_psx_keybinds_pad_word(const u8 *, int player) { return player == 1 ? fake().pad : -1; }
int __wrap_replay_session_state(void) { return fake().replay_state; }
int __wrap_replay_session_slot_exists(int slot) { return fake().replays.count(slot) ? 1 : 0; }
int __wrap_replay_session_play_slot(int slot)
{
    note("play " + std::to_string(slot));
    return fake().play_answer;
}
// The slot stays in fake().replays even after a successful answer, so a test can delete the same
// replay again in a later run.
int __wrap_replay_session_delete_slot(int slot)
{
    note("delete " + std::to_string(slot));
    return fake().delete_answer;
}
// Records the requested name but leaves replay_name alone, so the next rename starts from the old
// name again.
int __wrap_replay_session_rename_slot(int slot, const char *name)
{
    note("rename " + std::to_string(slot) + " " + name);
    return fake().rename_answer;
}
int __wrap_replay_session_export_slot(int slot, char *out, size_t size)
{
    note("export " + std::to_string(slot));
    if (out && size) out[0] = '\0';
    return fake().export_answer;
}
int __wrap_replay_session_slot_info(int slot, char *name, size_t size, u32 *thumb)
{
    // The picture is cleared before the slot is looked up, so the caller's 128 by 96 buffer is
    // defined for an empty slot too.
    if (thumb) std::fill_n(thumb, 128 * 96, 0u);
    if (!fake().replays.count(slot)) return 0;
    if (name && size) std::snprintf(name, size, "%s", fake().replay_name.c_str());
    return 1;
}
// The record reads "submit slot save", where save is 1 for saving and 0 for loading: "submit 2 1"
// saves to slot 2.
int __wrap_savestate_submit_slot(int slot, int save)
{
    note("submit " + std::to_string(slot) + " " + std::to_string(save));
    return fake().submit_answer;
}
int __wrap_psx_rewind_is_open(void) { return fake().rewind_open; }
void __wrap_psx_local_mouse_reset(void) { note("mouse_reset"); }
// Recorded through standin_record and not note(), so it stays out of fake().calls, which some
// tests compare as a whole.
void __wrap_freeze_heartbeat_set_paused(int paused) { standin_record("freeze_heartbeat_set_paused", std::to_string(paused)); }
void __wrap_psx_local_mouse_begin(SDL_Window *, int) {}
int __wrap_psx_netplay_active(void) { return fake().netplay; }
int __wrap_psx_netplay_is_host(void) { return fake().host; }
// The wrapped function has C++ linkage, so the linker's __wrap_ prefix goes before its mangled
// name. If the parameter types of pad_buttons_for change, this name has to change with them or the
// wrap no longer applies.
u16 __wrap__Z15pad_buttons_forPK11PlayerInputib(const PlayerInput *, int, bool) { return static_cast<u16>(fake().pad); }
s16 __wrap_psx_sdl_get_gamepad_axis(SDL_GameController *, int) { return 0; }
int __wrap_hotkey_shortcut_down(int shortcut, int) { return shortcut == HOTKEY_SHORTCUT_SAVE_STATE_MENU && fake().hotkey_held; }
// Records the request and closes the panel, so the loop returns and the test can look at the
// record while the process lives on.
void __wrap_host_frame_exit(int status, const char *origin)
{
    note("exit " + std::to_string(status) + " " + (origin ? origin : "null"));
    savestate_menu_close();
}
}

namespace {

// Queues a key event only; it does not touch fake().keys. A press made here is a single event,
// while holding a direction is scripted through the keys array, so the two input paths can be
// tested apart.
void push_key(SDL_Keycode sym, bool down = true, u16 mod = 0, bool repeat = false)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    // The scancode is derived from the keycode so that both fields of the event agree, whichever
    // of them the receiver reads.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    SDL_PushEvent(&e);
}

void push_text(const char *text)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event's text field holds 32 bytes including the terminator; anything longer is cut here,
    // which is why push_long_text exists.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
}

// SDL carries at most 31 bytes of text per event: longer text comes in pieces.
void push_long_text(const std::string &text)
{
    // The cut falls on bytes, not characters, so the text should be ASCII. 93 letters become three
    // events of 31 bytes.
    for (size_t at = 0; at < text.size(); at += 31) push_text(text.substr(at, 31).c_str());
}

void push(Uint32 type)
{
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
}

// Each entry is the recorded argument list, text and duration together, such as "Save states
// closed, 800".
std::vector<std::string> osd()
{
    std::vector<std::string> out;
    for (const StandinCall &c : standin_calls_named("host_osd_push")) out.push_back(c.args);
    return out;
}

// True only when the text stands on the message line in gold and the sampled pixel at its left
// edge has the notice background. With no image it answers false, so an expected notice fails the
// test without a null read.
bool notice_is(const std::string &text)
{
    const u32 *img = menu_image::image();
    return img && menu_image::has_text(img, 32, 454, text, kGold) && menu_image::at(img, 0, 446) == 0xFF3A3218u;
}

class SavestateMenuLoop : public ::testing::Test {
protected:
    // Scripted steps: each runs after one pass's sleep, in order; the panel closes after the last.
    std::vector<std::function<void()>> script;

    void SetUp() override
    {
        fake() = Fake{};
        // The hint has to be in place before SDL starts. The dummy driver lets the tests run on a
        // machine without a display.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Drops events that are already queued, so that none of them reaches this test's panel as
        // input.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        host_keymap_load(nullptr);
        host_players_reset();
        g_players[0].device = kPlayerDeviceKeyboard;
        psx_savestate_menu_reset_for_tests();
        savestate_menu_reset_for_tests();
        savestate_set_title_blocked(0);
        psx_mod_netplay_reset_for_tests();
        standin_calls_reset();
        standin_record_osd_pushes();
        // Zeroed so that the values read after leaving the panel can only come from this test's
        // own run.
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    }
    void TearDown() override
    {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        // The panel, its model, the title block, the netplay profile and the players are
        // process-wide, so they are put back here for whichever test follows.
        savestate_menu_reset_for_tests();
        psx_savestate_menu_reset_for_tests();
        savestate_set_title_blocked(0);
        psx_mod_netplay_reset_for_tests();
        host_players_reset();
        fake() = Fake{};
    }
    // Opens the panel with the key (0: the pad) and runs the loop over the script.
    void run(u32 opening_key = SDLK_F7, bool close_at_end = true)
    {
        savestate_menu_toggle(opening_key);
        // A failed ASSERT returns from run() only, not from the calling test. It also keeps the
        // loop from being entered with a closed panel.
        ASSERT_EQ(savestate_menu_open(), 1);
        size_t step = 0;
        // Sixty seconds of scripted time counted from now, since the clock keeps its value between
        // two runs of one test.
        fake().limit = fake().now + 60000;
        // step is captured by reference and lives in this call, so the hook must be cleared before
        // run() returns.
        fake().on_delay = [&, close_at_end] {
            if (step < script.size()) {
                script[step++]();
            } else if (close_at_end && savestate_menu_open()) {
                savestate_menu_close();
            }
        };
        savestate_menu_host_pause_loop();
        // The lambda refers to this call's locals; leaving it set would let a later SDL_Delay use
        // dead variables.
        fake().on_delay = nullptr;
    }
};

// ---- Selection ----

TEST_F(SavestateMenuLoop, DigitKeysSelectSlotsAndEachStepSyncsTheModel)
{
    std::vector<int> seen;
    // The twelve slots follow the number row: 1 to 9 give slots 0 to 8, then 0, minus and equals
    // give 9, 10 and 11.
    for (const SDL_Keycode key : {SDLK_1, SDLK_2, SDLK_5, SDLK_9, SDLK_0, SDLK_MINUS, SDLK_EQUALS}) {
        script.push_back([key] { push_key(key); });
        script.push_back([&seen] {
            int slot = -1;
            // Reads the slot from the panel's model, not from savestate_menu_slot(), which shows
            // that the selection is passed on and not only kept in the loop.
            psx_savestate_menu_get_state(nullptr, &slot, nullptr);
            seen.push_back(slot);
        });
    }
    run();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 4, 8, 9, 10, 11}));
}

TEST_F(SavestateMenuLoop, ArrowsStepAndAHeldDirectionRepeatsEvery160MillisecondsAndWraps)
{
    std::vector<std::pair<u64, int>> changes;
    int before = -1, last = -1;
    // Starts on the last slot, 11, so that the first step down has to wrap.
    script.push_back([] { push_key(SDLK_EQUALS); });
    script.push_back([&] { before = savestate_menu_slot(); });
    // Held through the keyboard state, without a key event, because the repeat comes from the
    // state.
    script.push_back([] { fake().keys[SDL_SCANCODE_DOWN] = 1; });
    for (int i = 0; i < 60; ++i)
        script.push_back([&] {
            // last starts at -1, so the first sample is always stored. After that an entry is
            // added only when the slot moves, and the distance between two entries is the repeat
            // interval.
            if (savestate_menu_slot() != last) changes.emplace_back(fake().now, savestate_menu_slot());
            last = savestate_menu_slot();
        });
    script.push_back([] { fake().keys[SDL_SCANCODE_DOWN] = 0; });
    // This entry and the two after it carry time 0 because only their slot matters. They are
    // always the last three, so the checks count them back from the end however many repeats came
    // before.
    script.push_back([&] { changes.emplace_back(0, savestate_menu_slot()); });
    script.push_back([] { push_key(SDLK_LEFT); });
    script.push_back([&] { changes.emplace_back(0, savestate_menu_slot()); });
    script.push_back([] { push_key(SDLK_UP); });
    script.push_back([&] { changes.emplace_back(0, savestate_menu_slot()); });
    run();
    EXPECT_EQ(before, 11);
    // Three entries come from the steps after the release; the total is checked first because the
    // fixed and the counted-back indexes below would otherwise run out of range.
    ASSERT_GE(changes.size(), 5u);
    EXPECT_EQ(changes[0].second, 0) << "Down held on 11 wraps to 0 at once";
    EXPECT_EQ(changes[1].second, 1);
    EXPECT_EQ(changes[1].first - changes[0].first, 160u);
    EXPECT_EQ(changes[2].second, 2);
    EXPECT_EQ(changes[2].first - changes[1].first, 160u);
    const int held_last = changes[changes.size() - 3].second;
    // Plain subtraction without wrapping, so it relies on the hold having ended on slot 2 or
    // higher.
    EXPECT_EQ(changes[changes.size() - 2].second, held_last - 1) << "a Left press steps back once";
    EXPECT_EQ(changes.back().second, held_last - 2) << "and an Up press once more";
}

// ---- Closing ----

TEST_F(SavestateMenuLoop, EscapeBackspaceAndTheMenuKeyCloseButTheOpeningKeyWaitsForItsRelease)
{
    for (const SDL_Keycode key : {SDLK_ESCAPE, SDLK_BACKSPACE}) {
        standin_calls_reset();
        script = {[key] { push_key(key); }};
        run(SDLK_F7, false);
        EXPECT_EQ(savestate_menu_open(), 0);
        EXPECT_EQ(osd(), std::vector<std::string>{"Save states closed, 800"});
    }
    standin_calls_reset();
    bool still_open = false;
    // F7 opened the panel, so the first F7 down counts as the same press still being held. Only
    // after the F7 up does a second F7 down close.
    script = {[] { push_key(SDLK_F7); }, [&] { still_open = savestate_menu_open(); }, [] { push_key(SDLK_F7, false); },
              [] { push_key(SDLK_F7); }};
    run(SDLK_F7, false);
    EXPECT_TRUE(still_open) << "the opening key held does nothing";
    EXPECT_EQ(savestate_menu_open(), 0) << "released and pressed again, the menu key closes";
    EXPECT_EQ(osd(), std::vector<std::string>{"Save states closed, 800"});
}

TEST_F(SavestateMenuLoop, APadHotkeyHeldFromOpeningIsIgnoredUntilReleased)
{
    // The fixture does not reset this setting, so the test keeps the old value and puts it back
    // itself.
    const int kept_hotkey = g_hotkey_pad_save_state_menu;
    g_hotkey_pad_save_state_menu = 2040;
    int pad_storage = 0;
    // Only a non-null handle is needed. It points at a local int, so nothing may use it as a real
    // controller, and it is cleared again before the int goes out of scope.
    g_players[0].gamepad = reinterpret_cast<SDL_GameController *>(&pad_storage);
    g_players[0].device = kPlayerDeviceNone;
    // Set before run(), so the hotkey is already down when the panel opens, as it is when a player
    // opens it from the pad.
    fake().hotkey_held = true;
    bool open_while_held = false;
    // The first passes see the hotkey still down and the panel must stay; after one release the
    // next press is new and closes it.
    script = {[] {}, [] {}, [&] { open_while_held = savestate_menu_open(); }, [] { fake().hotkey_held = false; }, [] {},
              [] { fake().hotkey_held = true; }};
    run(0, false);
    g_players[0].gamepad = nullptr;
    g_hotkey_pad_save_state_menu = kept_hotkey;
    EXPECT_TRUE(open_while_held);
    EXPECT_EQ(savestate_menu_open(), 0);
}

TEST_F(SavestateMenuLoop, ClosingTheWindowLeavesThroughTheExitHelper)
{
    script = {[] { push(SDL_QUIT); }};
    run(SDLK_F7, false);
    EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(), "exit 0 sdl_window_close"), fake().calls.end());
}

TEST_F(SavestateMenuLoop, LeavingStartsTheInputGuardAndTheMouseIsResetAroundTheLoop)
{
    script = {[] { push_key(SDLK_ESCAPE); }};
    run(SDLK_F7, false);
    // Nothing moves the clock after the loop's last sleep, so this is exactly the time at which
    // the panel was left.
    const u64 left = fake().now;
    EXPECT_EQ(g_savestate_input_guard_min_until, left + 90);
    EXPECT_EQ(g_savestate_input_guard_max_until, left + 700);
    EXPECT_EQ(std::count(fake().calls.begin(), fake().calls.end(), "mouse_reset"), 3) << "toggle, entry, leaving";
    // The heartbeat has to be paused once on entry and resumed once on leaving, in that order.
    const std::vector<StandinCall> paused = standin_calls_named("freeze_heartbeat_set_paused");
    ASSERT_EQ(paused.size(), 2u);
    EXPECT_EQ(paused[0].args, "1");
    EXPECT_EQ(paused[1].args, "0");
}

// ---- Submitting ----

TEST_F(SavestateMenuLoop, EnterSpaceLAndSLoadOrSaveAndAnAcceptedRequestClosesQuietly)
{
    const struct {
        SDL_Keycode key;
        u16 mod;
        const char *call;
    } cases[] = {{SDLK_RETURN, 0, "submit 2 0"}, {SDLK_RETURN, KMOD_LSHIFT, "submit 2 1"}, {SDLK_SPACE, 0, "submit 2 0"},
                 {SDLK_SPACE, KMOD_RSHIFT, "submit 2 1"}, {SDLK_l, 0, "submit 2 0"}, {SDLK_s, 0, "submit 2 1"}};
    // Each round opens the panel afresh, and key 3 selects slot 2, hence the 2 in every expected
    // call. Return and Space load, and with either Shift they save; L loads and S saves without a
    // modifier.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        fake().calls.clear();
        // The message list is checked for being empty, so it must not hold entries from the
        // previous round.
        standin_calls_reset();
        script = {[] { push_key(SDLK_3); }, [c] { push_key(c.key, true, c.mod); }};
        run(SDLK_F7, false);
        EXPECT_EQ(savestate_menu_open(), 0);
        EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(), c.call), fake().calls.end());
        EXPECT_TRUE(osd().empty()) << "closed without the OSD message";
    }
    fake().submit_answer = 0;
    fake().calls.clear();
    bool open_after = false;
    // Slot 2 is still selected from the rounds above, so Return alone asks for "submit 2 0".
    script = {[] { push_key(SDLK_RETURN); }, [&] { open_after = savestate_menu_open(); }};
    run();
    EXPECT_EQ(std::count(fake().calls.begin(), fake().calls.end(), "submit 2 0"), 1);
    EXPECT_TRUE(open_after) << "a refused request keeps the panel open";
}

TEST_F(SavestateMenuLoop, APlayThatDoesNotStartLeavesItsNotice)
{
    fake().replays = {0};
    bool shown = false;
    script = {[] { push_key(SDLK_TAB); }, [] { push_key(SDLK_RETURN); }, [&] { shown = notice_is("Replay could not start; see its reported error"); }};
    run();
    EXPECT_TRUE(shown);
    fake().play_answer = 1;
    // No Tab this time: the panel reopens on the replay list chosen in the first run.
    script = {[] { push_key(SDLK_RETURN); }};
    run(SDLK_F7, false);
    EXPECT_EQ(savestate_menu_open(), 0) << "a replay that starts closes the panel";
}

TEST_F(SavestateMenuLoop, TabAndThePadsShouldersSwitchListsAndPadButtonsActOnTheirEdge)
{
    std::vector<int> lists;
    auto look = [&] { lists.push_back(savestate_menu_replays()); };
    // Bit 10 clear is L1 and bit 11 clear is R1. Tab shows replays (1), L1 goes back to states
    // (0), L1 still held changes nothing (0), and R1 after a release shows replays again (1). The
    // closing Cross needs its own release first to count as a new press.
    script = {[] { push_key(SDLK_TAB); }, look, [] { fake().pad = 0xFBFF; }, look, [] {}, look, [] { fake().pad = 0xFFFF; },
              [] { fake().pad = 0xF7FF; }, look, [] { fake().pad = 0xFFFF; }, [] { fake().pad = 0xBFFF; }};
    run();
    EXPECT_EQ(lists, (std::vector<int>{1, 0, 0, 1}));
    // fake().replays is empty here, so the play request goes out without a check that the slot has
    // a file.
    EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(), "play 0"), fake().calls.end()) << "Cross plays in replays mode";
}

TEST_F(SavestateMenuLoop, SquareSavesAndCircleCloses)
{
    // Bit 15 clear is Square, which saves to slot 0, the starting selection; the accepted request
    // then closes the panel.
    script = {[] { fake().pad = 0x7FFF; }};
    run(SDLK_F7, false);
    EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(), "submit 0 1"), fake().calls.end());
    EXPECT_EQ(savestate_menu_open(), 0);
    // With requests refused, only Circle itself can close the panel in the second half.
    fake().submit_answer = 0;
    // Square is still down from the first half; the pad is released so that Circle arrives as a
    // fresh press.
    fake().pad = 0xFFFF;
    standin_calls_reset();
    script = {[] { fake().pad = 0xDFFF; }};
    run(SDLK_F7, false);
    EXPECT_EQ(savestate_menu_open(), 0);
    EXPECT_EQ(osd(), std::vector<std::string>{"Save states closed, 800"});
}

// ---- Replays: delete, export, rename ----

TEST_F(SavestateMenuLoop, DeleteArmsThenDeletesAndAnyOtherKeyDisarms)
{
    // Slots count from 0, so these two replays are reached with the keys 3 and 4, and "delete 3"
    // below is the one on key 4.
    fake().replays = {2, 3};
    bool armed_three = false, armed_four = false, deleted = false;
    const std::string ask = "Press Delete / Triangle again to delete this replay";
    // Four Deletes lead to one deletion. The first arms slot 2, key 4 disarms it, the second arms
    // slot 3, X disarms it, the third arms it again, and the fourth finds it armed and deletes.
    script = {[] { push_key(SDLK_TAB); },    [] { push_key(SDLK_3); },      [] { push_key(SDLK_DELETE); },
              [&] { armed_three = notice_is(ask); }, [] { push_key(SDLK_4); }, [] { push_key(SDLK_DELETE); },
              [&] { armed_four = notice_is(ask); },  [] { push_key(SDLK_x); }, [] { push_key(SDLK_DELETE); },
              [] { push_key(SDLK_DELETE); },          [&] { deleted = notice_is("Replay deleted"); }};
    run();
    EXPECT_TRUE(armed_three);
    EXPECT_TRUE(armed_four) << "Delete on 3, then on 4, arms 4";
    EXPECT_TRUE(deleted);
    // rfind with position 0 matches only at the start of the string, so this counts the records
    // that begin with "delete".
    EXPECT_EQ(std::count_if(fake().calls.begin(), fake().calls.end(), [](const std::string &c) { return c.rfind("delete", 0) == 0; }),
              1);
    EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(), "delete 3"), fake().calls.end());

    fake().calls.clear();
    fake().delete_answer = 0;
    bool failed = false;
    // The panel reopens on the replay list with slot 3 selected, so two Deletes are enough to arm
    // and confirm.
    script = {[] { push_key(SDLK_DELETE); }, [] { push_key(SDLK_DELETE); }, [&] { failed = notice_is("Could not delete replay"); }};
    run();
    EXPECT_TRUE(failed);
}

TEST_F(SavestateMenuLoop, TheTriangleDeletesLikeDelete)
{
    fake().replays = {0};
    // Bit 12 clear is Triangle. The release in between is needed, because a button held down
    // counts as one press and would only arm.
    script = {[] { push_key(SDLK_TAB); }, [] { fake().pad = 0xEFFF; }, [] { fake().pad = 0xFFFF; }, [] { fake().pad = 0xEFFF; }};
    run();
    EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(), "delete 0"), fake().calls.end());
}

TEST_F(SavestateMenuLoop, ExportSaysHowItWent)
{
    fake().replays = {0};
    bool ok = false, failed = false;
    // One run covers both results, as the panel stays open after an export and the answer is
    // switched between the two presses.
    script = {[] { push_key(SDLK_TAB); }, [] { push_key(SDLK_e); },
              [&] { ok = notice_is("Replay exported to the saves/replays folder"); }, [] { fake().export_answer = 0; },
              [] { push_key(SDLK_e); }, [&] { failed = notice_is("Could not export replay"); }};
    run();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(failed);
}

TEST_F(SavestateMenuLoop, RenameEditsTheNameByWholeCharactersUpTo96Bytes)
{
    fake().replays = {0};
    bool started = false, appended = false, erased = false, full = false, renamed = false;
    // "Old" takes 3 bytes, so 93 more reach the limit of 96 exactly and the following "b" has to
    // be dropped.
    const std::string a93(93, 'a');
    script = {[] { push_key(SDLK_TAB); },
              [] { push_key(SDLK_F2); },
              [&] { started = notice_is("Old"); },
              [] { push_text("\xC3\xA9"); },
              [&] { appended = notice_is("Old\xC3\xA9"); },
              [] { push_key(SDLK_BACKSPACE); },
              [&] { erased = notice_is("Old"); },
              [&] { push_long_text(a93); },
              [] { push_text("b"); },
              [&] { full = notice_is("Old" + a93); },
              [] { push_key(SDLK_RETURN); },
              [&] { renamed = notice_is("Replay renamed"); }};
    run();
    EXPECT_TRUE(started);
    EXPECT_TRUE(appended);
    EXPECT_TRUE(erased) << "Backspace removes the whole two-byte character";
    EXPECT_TRUE(full) << "96 bytes and no more";
    EXPECT_TRUE(renamed);
    EXPECT_NE(std::find(fake().calls.begin(), fake().calls.end(), "rename 0 Old" + a93), fake().calls.end());

    fake().rename_answer = 0;
    bool refused = false, ended = false;
    // The replay list is still showing, so F2 works at once, and the name starts as "Old" again.
    // After the refused rename, the first Escape ends only the editing and the second closes the
    // panel.
    script = {[] { push_key(SDLK_F2); }, [] { push_key(SDLK_RETURN); }, [&] { refused = notice_is("Could not rename replay"); },
              [] { push_key(SDLK_F2); }, [] { push_key(SDLK_ESCAPE); },
              [&] { ended = savestate_menu_open() && !notice_is("Old"); }, [] { push_key(SDLK_ESCAPE); }};
    run(SDLK_F7, false);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(ended) << "Escape ends renaming and clears the notice; the panel stays";
    EXPECT_EQ(savestate_menu_open(), 0);
}

TEST_F(SavestateMenuLoop, F2OnAnEmptySlotIsAnyOtherKey)
{
    fake().replays = {1};
    bool asked = false, asked_again = false;
    // Slot 1 holds the only replay. Delete arms it, Right moves to the empty slot 2, F2 is pressed
    // there, and Left moves back to slot 1. The moves go through the keyboard state, so F2 is the
    // only key event between the two Deletes and must be what disarmed the first.
    script = {[] { push_key(SDLK_TAB); },   [] { push_key(SDLK_2); },
              [] { push_key(SDLK_DELETE); }, [&] { asked = notice_is("Press Delete / Triangle again to delete this replay"); },
              [] { fake().keys[SDL_SCANCODE_RIGHT] = 1; }, [] { fake().keys[SDL_SCANCODE_RIGHT] = 0; },
              [] { push_key(SDLK_F2); },     [] { fake().keys[SDL_SCANCODE_LEFT] = 1; },
              [] { fake().keys[SDL_SCANCODE_LEFT] = 0; }, [] { push_key(SDLK_DELETE); },
              [&] { asked_again = notice_is("Press Delete / Triangle again to delete this replay"); }};
    run();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(asked_again) << "no renaming started on the empty slot";
    EXPECT_EQ(std::count_if(fake().calls.begin(), fake().calls.end(), [](const std::string &c) { return c.rfind("delete", 0) == 0; }),
              0) << "F2 on the empty slot disarmed the delete, so the second Delete only asks again";
}

// ---- Opening ----

TEST_F(SavestateMenuLoop, TheToggleRefusesDuringAReplayAndDoesNothingOverRewind)
{
    // Any replay activity is checked before anything else happens: the toggle shows its message
    // and does not even reset the mouse.
    fake().replay_state = 2;
    savestate_menu_toggle(SDLK_F7);
    EXPECT_EQ(savestate_menu_open(), 0);
    EXPECT_EQ(osd(), std::vector<std::string>{"Save states are off while a replay records or plays, 1500"});
    EXPECT_TRUE(fake().calls.empty());
    fake().replay_state = 0;
    fake().rewind_open = 1;
    savestate_menu_toggle(SDLK_F7);
    EXPECT_EQ(savestate_menu_open(), 0);
    // With rewind open the toggle gets as far as the mouse reset, then returns without opening the
    // panel and without a message.
    EXPECT_EQ(fake().calls, std::vector<std::string>{"mouse_reset"});
    fake().rewind_open = 0;
    savestate_menu_toggle(SDLK_F7);
    EXPECT_EQ(savestate_menu_open(), 1);
    standin_calls_reset();
    // An open panel is closed by the same call, with the closing message. No loop runs in this
    // test.
    savestate_menu_toggle(SDLK_F7);
    EXPECT_EQ(savestate_menu_open(), 0);
    EXPECT_EQ(osd(), std::vector<std::string>{"Save states closed, 800"});
}

TEST_F(SavestateMenuLoop, TheUnavailableTextFollowsTheBlockTheProfileAndTheNetplayRole)
{
    // An empty text means that the panel must be available. The guest case leaves host at 0 and
    // the host case sets both flags, so the pair differs only in the role.
    const struct {
        const char *name;
        std::function<void()> set;
        const char *text;
    } cases[] = {
        {"title blocked", [] { savestate_set_title_blocked(1); }, "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE"},
        {"profile", [] { testsupport::forbid_netplay_savestates(); }, "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE"},
        {"netplay guest", [] { fake().netplay = 1; }, "ONLY THE NETPLAY HOST CAN SAVE OR LOAD"},
        {"netplay host", [] { fake().netplay = fake().host = 1; }, ""},
        {"offline", [] {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All three sources of a block are cleared before each case, so that each text is caused
        // by its own case alone.
        savestate_set_title_blocked(0);
        psx_mod_netplay_reset_for_tests();
        fake().netplay = fake().host = 0;
        c.set();
        savestate_menu_toggle(SDLK_F7);
        int unavailable = -1;
        psx_savestate_menu_get_state(nullptr, nullptr, &unavailable);
        EXPECT_EQ(unavailable, c.text[0] ? 1 : 0);
        if (c.text[0]) {
            // The text is already in the image right after the toggle, before any pass of the
            // loop.
            EXPECT_TRUE(menu_image::has_text(menu_image::image(), 32, 454, c.text, kGold));
        }
        // The next round toggles again, and toggling an open panel would close it instead of
        // opening it.
        savestate_menu_close();
    }
}

} // namespace
