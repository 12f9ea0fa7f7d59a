// The built-in PS1 menu provider against a fake host table that records every callback: attaching,
// the menu's items, pausing, restart-only changes, disc insertion, the event mapping and the UI
// scale; drawing on an OpenGL 3.3 context (Xvfb with llvmpipe in the suite), its ImGui context
// hand-over, a failing backend (the link wraps its initialisation) and two threads at once.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/live_video.h"
#include "launcher/launcher_theme.h"
#include "ui/imgui_compat.h"
#include "ui/psx_menu_provider.h"
#include "ui/runtime_ui_imgui.h"

namespace {

// Read by the wrapped backend initialisation below: while it is true, that call reports failure
// without touching OpenGL. SetUp sets it back to false for each fixture test.
bool s_backend_fails = false;

// The callback table together with the state its callbacks read. A test changes the fields and the
// next callback answers accordingly, without a new table.
struct FakeHost {
    PsxMenuHost table{};
    bool netplay = false;
    int discs = 2, mounted = 1;
    bool has_disc_count = true;
    // What disc_insert answers: the tests use 0 for success and 3 and 4 for two different
    // refusals.
    int insert_answer = 0;
    // The bit mask video_apply returns. The low three bits ask for a restart.
    unsigned apply_answer = 0;
    PsxHostVideoSettings video{};
    // Only callbacks that ask the host to do something are logged; the getters leave no trace, so
    // a test can compare the whole list however often the menu polls.
    std::vector<std::string> calls;
};

// The table takes plain function pointers, so its lambdas cannot capture anything; they reach the
// test's state through this single instance.
FakeHost &host()
{
    static FakeHost h;
    return h;
}

void record(const std::string &call) { host().calls.push_back(call); }

void fill_table()
{
    PsxMenuHost &t = host().table;
    // Clears the table first, so a slot that is not assigned below stays null instead of keeping
    // an earlier test's callback.
    t = PsxMenuHost{};
    t.version = PSX_MENU_HOST_VERSION;
    t.set_paused = [](int paused) {
        record("set_paused " + std::to_string(paused));
        // A pause is refused during netplay, while a release is accepted in either case.
        return paused && host().netplay ? 0 : 1;
    };
    t.netplay_active = [] { return host().netplay ? 1 : 0; };
    t.video_get = [](PsxHostVideoSettings *out) { *out = host().video; };
    // Logs the two fields the tests look at but does not store the settings: video_get goes on
    // returning what the test put into host().video.
    t.video_apply = [](const PsxHostVideoSettings *v) {
        record("video_apply fullscreen " + std::to_string(v->fullscreen) + " render_thread " +
               std::to_string(v->render_thread));
        return host().apply_answer;
    };
    t.request_exit = [](int kind) { record("request_exit " + std::to_string(kind)); };
    t.disc_count = [] { return host().discs; };
    t.disc_mounted = [] { return host().mounted; };
    // Discs 1 and 2 have a path whatever the size of the roster; other numbers give an empty
    // string, not null.
    t.disc_path = [](int disc) -> const char * { return disc == 1 ? "/d/1.cue" : disc == 2 ? "/d/2.cue" : ""; };
    t.disc_insert = [](int disc) {
        record("disc_insert " + std::to_string(disc));
        return host().insert_answer;
    };
}

const PsxMenuProvider *provider() { return talvik_ui_psx_menu_provider(); }

// Null while no host is attached, which the attach test uses to see that a refused host leaves no
// model.
TalvikRuntimeUi *ui() { return tvui_psx::model(); }

// Looks an item up by its id, so tests do not depend on its position. The result is null when
// there is no model or no such id.
const TalvikRuntimeUiItem *item(const char *id)
{
    TalvikRuntimeUi *m = ui();
    // Testing the pointer in the loop condition ends the loop before the description is read when
    // nothing is attached.
    for (size_t i = 0; m && i < m->desc.item_count; ++i)
        if (std::string(m->desc.items[i].id) == id) return &m->desc.items[i];
    return nullptr;
}


// Calls the model's setter directly, without the menu being navigated or even open. Returns 1 when
// the value is accepted and 0 when it is refused. The id must exist, because the lookup's result
// is passed on unchecked.
int set_value(const char *id, int value) { return ui()->desc.set(ui()->desc.user, item(id), value); }

// The event is zeroed and then given only the key symbol, the modifiers and the repeat flag; the
// scancode stays 0, so the mapping is tested by symbol.
SDL_Event key(SDL_Keycode sym, Uint16 mod = KMOD_NONE, int repeat = 0, Uint32 type = SDL_KEYDOWN)
{
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = static_cast<Uint8>(repeat);
    return e;
}

// The controller id stays 0, so successive button events count as coming from one gamepad, which
// the chord test needs.
SDL_Event button(int b, Uint32 type = SDL_CONTROLLERBUTTONDOWN)
{
    SDL_Event e{};
    e.type = type;
    e.cbutton.button = static_cast<Uint8>(b);
    return e;
}

SDL_Event of_type(Uint32 type)
{
    SDL_Event e{};
    e.type = type;
    return e;
}

class PsxMenuProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: assigning a fresh FakeHost also wipes its table, so the callbacks
        // have to be filled in afterwards.
        host() = FakeHost{};
        fill_table();
        s_backend_fails = false;
        ASSERT_EQ(provider()->attach(provider()->ctx, nullptr, nullptr, &host().table), 1);
        // Drops whatever attaching may have logged, so that a test sees only the calls it caused.
        host().calls.clear();
    }
    void TearDown() override
    {
        provider()->detach(provider()->ctx);
        // Back to the model's start: "Pause in menu" on.
    }
    static void open() { provider()->set_open(provider()->ctx, 1); }
    static void close() { provider()->set_open(provider()->ctx, 0); }
    static int is_open() { return provider()->is_open(provider()->ctx); }
    static int send(const SDL_Event &e) { return provider()->event(provider()->ctx, &e); }
    // Returns a copy, so a status kept by a test does not change with the model.
    static std::string status() { return ui()->status; }
};

} // namespace

// The names are the mangled form of ImGui_ImplOpenGL3_Init(const char *). With the linker's --wrap
// option, calls to that function arrive at __wrap_ and the genuine one is reached through __real_.
// Both need external linkage and exact names, so they sit outside the unnamed namespace and are
// declared extern "C".
extern "C" bool __real__Z22ImGui_ImplOpenGL3_InitPKc(const char *version);
extern "C" bool __wrap__Z22ImGui_ImplOpenGL3_InitPKc(const char *version)
{
    return s_backend_fails ? false : __real__Z22ImGui_ImplOpenGL3_InitPKc(version);
}

namespace {

// Does without the fixture, because it has to see the state before a successful attach.
TEST(PsxMenuProviderAttach, RefusesAWrongHostAndSizesTheDiscItemByTheRoster)
{
    host() = FakeHost{};
    fill_table();
    const PsxMenuProvider *p = provider();
    EXPECT_EQ(p->abi, 1u);
    EXPECT_STREQ(p->name, "talvik-ui");
    EXPECT_EQ(p->ctx, nullptr);
    // A table of another version is refused before a model is made; a null table further down is
    // treated the same way.
    host().table.version = 2;
    EXPECT_EQ(p->attach(p->ctx, nullptr, nullptr, &host().table), 0);
    EXPECT_EQ(ui(), nullptr) << "no model";
    EXPECT_EQ(p->attach(p->ctx, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ui(), nullptr);
    host().table.version = 1;
    // The disc item's maximum is the size of the roster but at least 1: three discs give 3, none
    // gives 1, and a host without the disc_count callback gives 1 although it has two discs.
    const struct {
        int discs;
        bool slot;
        int max;
    } cases[] = {{3, true, 3}, {0, true, 1}, {2, false, 1}};
    for (const auto &c : cases) {
        host().discs = c.discs;
        // The unary plus turns the lambda into a function pointer, which gives the conditional a
        // common type with nullptr.
        host().table.disc_count = c.slot ? +[] { return host().discs; } : nullptr;
        // Attaches again without a detach in between; the new model has to follow the new roster.
        ASSERT_EQ(p->attach(p->ctx, nullptr, nullptr, &host().table), 1);
        ASSERT_NE(item("media.disc"), nullptr);
        EXPECT_EQ(item("media.disc")->max, c.max) << c.discs << (c.slot ? "" : " without disc_count");
    }
    p->detach(p->ctx);
    EXPECT_EQ(ui(), nullptr);
}

TEST_F(PsxMenuProviderTest, TheMenuItemsAndSectionsInOrder)
{
    // The sections come out in the order in which their items first appear here. Other tests rely
    // on it: they open section 3 for the disc page and row 1 in it for "Insert disc and resume".
    const char *const ids[] = {"display.fullscreen",        "system.resume", "system.pause_in_menu",
                               "system.return_to_launcher", "system.quit",   "graphics.render_thread",
                               "media.disc",                "media.insert"};
    const char *const labels[] = {"Fullscreen", "Resume game",   "Pause in menu", "Return to launcher",
                                  "Quit game",  "Render thread", "Selected disc", "Insert disc and resume"};
    // Fatal on a mismatch, because the loop below reads eight items.
    ASSERT_EQ(ui()->desc.item_count, 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(ui()->desc.items[i].id, ids[i]);
        EXPECT_STREQ(ui()->desc.items[i].label, labels[i]);
    }
    ASSERT_EQ(ui()->section_count, 4u);
    EXPECT_STREQ(ui()->sections[0], "Display");
    EXPECT_STREQ(ui()->sections[1], "System");
    EXPECT_STREQ(ui()->sections[2], "Graphics");
    EXPECT_STREQ(ui()->sections[3], "Disc");
    EXPECT_STREQ(ui()->desc.title, "Game menu");
    EXPECT_STREQ(ui()->desc.platform, "psx");
}

TEST_F(PsxMenuProviderTest, OpeningPausesOfflineAndKeepsRunningOnline)
{
    open();
    EXPECT_EQ(is_open(), 1);
    // "Pause in menu" is on at the start, so opening asks for a pause once.
    EXPECT_EQ(host().calls, std::vector<std::string>{"set_paused 1"});
    EXPECT_STREQ(ui()->desc.subtitle, "Mounted: Disc 1");
    close();
    EXPECT_EQ(host().calls, (std::vector<std::string>{"set_paused 1", "set_paused 0"}));

    host().calls.clear();
    // The host now refuses the pause. The menu asks once, says that the game keeps running, and on
    // closing releases nothing, because it holds no pause.
    host().netplay = true;
    open();
    EXPECT_EQ(status(), "Online: the game keeps running");
    close();
    EXPECT_EQ(host().calls, std::vector<std::string>{"set_paused 1"}) << "no pause held, none released";
}

TEST_F(PsxMenuProviderTest, PauseInMenuFollowsTheSettingWhileOpen)
{
    open();
    host().calls.clear();
    // Switching the setting off in an open menu releases the held pause at once instead of waiting
    // for the menu to close; switching it on again takes the pause back.
    EXPECT_EQ(set_value("system.pause_in_menu", 0), 1);
    EXPECT_EQ(host().calls, std::vector<std::string>{"set_paused 0"});
    EXPECT_EQ(set_value("system.pause_in_menu", 1), 1);
    EXPECT_EQ(host().calls, (std::vector<std::string>{"set_paused 0", "set_paused 1"}));
    close();
    // The setting is changed with the menu closed, so that the next opening is the first to use
    // it.
    set_value("system.pause_in_menu", 0);
    host().calls.clear();
    open();
    EXPECT_TRUE(host().calls.empty()) << "off: opening asks for no pause";
    close();
    set_value("system.pause_in_menu", 1);
}

// The setting lives until the game ends and is written nowhere: the model's "Saved" would promise
// more than that.
TEST_F(PsxMenuProviderTest, PauseInMenuSaysItLastsUntilTheGameEnds)
{
    open();
    set_value("system.pause_in_menu", 0);
    EXPECT_EQ(status(), "Off until the game ends (not saved)");
    set_value("system.pause_in_menu", 1);
    EXPECT_EQ(status(), "On until the game ends (not saved)");
    close();
}

// Without a launcher window the item would only close the game: it is shown disabled and does nothing.
TEST_F(PsxMenuProviderTest, ReturnToLauncherIsDisabledWithoutALauncher)
{
    const TalvikRuntimeUiItem *back = item("system.return_to_launcher");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(talvik_runtime_ui_item_enabled(ui(), back), 0);
    // The item beside it in the same section stays enabled: the missing launcher affects one item,
    // not the page.
    EXPECT_EQ(talvik_runtime_ui_item_enabled(ui(), item("system.quit")), 1);
}

TEST_F(PsxMenuProviderTest, ARenderThreadChangeRelaunchesOnceWhenTheMenuCloses)
{
    // One of the restart bits: accepting the change leaves a relaunch pending, and the menu
    // carries it out with request_exit 2 when it closes.
    host().apply_answer = 0x04;
    open();
    EXPECT_EQ(set_value("graphics.render_thread", 1), 1);
    EXPECT_EQ(status(), "Applies with a quick restart when you close the menu");
    close();
    int relaunches = 0;
    // Counts the calls instead of looking for one, since a second request would be an error as
    // well.
    for (const std::string &c : host().calls) relaunches += c == "request_exit 2";
    EXPECT_EQ(relaunches, 1);
    // The first close has to use up the pending restart; a second opening and closing without a
    // change must not ask again.
    host().calls.clear();
    open();
    close();
    for (const std::string &c : host().calls) EXPECT_NE(c, "request_exit 2") << "nothing pending after a reopen";
}

TEST_F(PsxMenuProviderTest, DuringNetplayARenderThreadChangeWaitsForTheMatchEnd)
{
    // The restart bit 0x04 with the top bit set as well. The value still counts as accepted, but
    // the menu reports it as postponed and closes without a relaunch.
    host().apply_answer = 0x80000004u;
    host().netplay = true;
    open();
    EXPECT_EQ(set_value("graphics.render_thread", 1), 1) << "counts as accepted";
    EXPECT_EQ(status(), "Applies after the match");
    close();
    for (const std::string &c : host().calls) EXPECT_NE(c, "request_exit 2");
}

TEST_F(PsxMenuProviderTest, FullscreenIsSentAndItsNoRestartAnswerShowsNothing)
{
    host().video.fullscreen = 0;
    host().video.render_thread = 1;
    open();
    // Removes the pause request made by opening, so the list can be compared with the single
    // video_apply.
    host().calls.clear();
    // The value 2 must arrive unchanged, not reduced to on or off. The render thread setting goes
    // along as the host reported it: the menu reads the settings, changes one field and sends the
    // whole set.
    EXPECT_EQ(set_value("display.fullscreen", 2), 1);
    EXPECT_EQ(host().calls, std::vector<std::string>{"video_apply fullscreen 2 render_thread 1"});
    EXPECT_EQ(status(), "") << "a live change needs no message";
}

// Inserts through the menu as a player would and checks the call, the status and whether the menu
// closed. The disc is chosen by making it the mounted one before attaching, because the model
// starts with the mounted disc selected.
void run_insert(int disc_from_host, int discs, int answer, const char *expected_status, bool closes,
                bool expect_insert)
{
    host().discs = discs;
    host().mounted = disc_from_host;
    host().insert_answer = answer;
    ASSERT_EQ(provider()->attach(provider()->ctx, nullptr, nullptr, &host().table), 1);
    provider()->set_open(provider()->ctx, 1);
    host().calls.clear();
    TalvikRuntimeUi *m = ui();
    talvik_runtime_ui_enter_section(m, 3); // Disc
    m->row = 1;                            // Insert disc and resume
    talvik_runtime_ui_handle_input(m, TALVIK_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    // Looks at the first call only: a successful insertion also closes the menu, which logs the
    // release of the pause after it.
    const bool inserted = !host().calls.empty() && host().calls[0] == "disc_insert " + std::to_string(disc_from_host);
    EXPECT_EQ(inserted, expect_insert);
    EXPECT_EQ(provider()->is_open(provider()->ctx) == 0, closes);
    EXPECT_STREQ(m->status, expected_status);
    EXPECT_STRNE(m->status, "Done");
    provider()->set_open(provider()->ctx, 0);
}

TEST_F(PsxMenuProviderTest, InsertingADisc)
{
    run_insert(2, 2, 0, "", true, true);
    // Disc 3 is not in a roster of two, so the menu refuses it without asking the host. In the two
    // runs after it the host is asked and refuses. The menu stays open in these three runs, so the
    // message can be read.
    run_insert(3, 2, 0, "No valid disc is selected, or disc changes are unavailable.", false, false);
    run_insert(2, 2, 3, "Disc changes are unavailable in this game mode.", false, true);
    run_insert(2, 2, 4, "That disc could not be inserted.", false, true);
}

TEST_F(PsxMenuProviderTest, WithoutARosterTheDiscItemsAreDisabled)
{
    host().discs = 0;
    host().mounted = 0;
    ASSERT_EQ(provider()->attach(provider()->ctx, nullptr, nullptr, &host().table), 1);
    open();
    EXPECT_STREQ(ui()->desc.subtitle, "No disc roster configured");
    EXPECT_EQ(talvik_runtime_ui_item_enabled(ui(), item("media.disc")), 0);
    EXPECT_EQ(talvik_runtime_ui_item_enabled(ui(), item("media.insert")), 0);
    EXPECT_EQ(talvik_runtime_ui_item_enabled(ui(), item("graphics.render_thread")), 1);
    // The roster grows without a new attach: whether an item is enabled is worked out from the
    // host's present answers, not remembered from attaching.
    host().discs = 2;
    host().netplay = true;
    EXPECT_EQ(talvik_runtime_ui_item_enabled(ui(), item("media.disc")), 0) << "not during netplay";
    EXPECT_EQ(talvik_runtime_ui_item_enabled(ui(), item("media.insert")), 0);
    host().netplay = false;
    EXPECT_EQ(talvik_runtime_ui_item_enabled(ui(), item("media.insert")), 1);
    EXPECT_EQ(set_value("media.disc", 3), 0) << "outside the roster";
    // Accepted although the item was built for an empty roster with a maximum of 1: the setter
    // checks against the roster as it is now.
    EXPECT_EQ(set_value("media.disc", 2), 1);
}

// The subtitle says what is in the drive: the mounted disc, an empty drive or no roster at all.
TEST_F(PsxMenuProviderTest, TheSubtitleNamesTheMountedDiscOrAnEmptyDrive)
{
    // When nothing is mounted, whether or not there is a roster, the selection starts at disc 1
    // rather than at 0.
    const struct {
        int discs, mounted;
        const char *subtitle;
        int selected;
    } cases[] = {{3, 2, "Mounted: Disc 2", 2}, {3, 0, "No disc inserted", 1}, {0, 0, "No disc roster configured", 1}};
    for (const auto &c : cases) {
        host().discs = c.discs;
        host().mounted = c.mounted;
        ASSERT_EQ(provider()->attach(provider()->ctx, nullptr, nullptr, &host().table), 1);
        open();
        EXPECT_STREQ(ui()->desc.subtitle, c.subtitle) << c.discs << " discs, " << c.mounted << " mounted";
        int disc = 0;
        ASSERT_EQ(ui()->desc.get(ui()->desc.user, item("media.disc"), &disc), 1);
        EXPECT_EQ(disc, c.selected);
        close();
    }
}

// Only the restart bits of the host's answer (0x01, 0x02, 0x04) ask for a relaunch: a change that
// the host applied live (its 0x40, frame generation) closes the menu without one.
TEST_F(PsxMenuProviderTest, AnAnswerWithoutRestartBitsRelaunchesNothing)
{
    // 0x40 and 0x80 have none of the low three bits. 0x41 & 0x07 is 1, so the same live bit
    // together with a restart bit does relaunch.
    for (const unsigned answer : {0x40u, 0x80u, 0x41u}) {
        host().apply_answer = answer;
        host().calls.clear();
        open();
        EXPECT_EQ(set_value("graphics.render_thread", 1), 1);
        close();
        int relaunches = 0;
        for (const std::string &c : host().calls) relaunches += c == "request_exit 2";
        EXPECT_EQ(relaunches, answer & 0x07u ? 1 : 0) << std::hex << answer;
        // The status outlives the close: it is still empty after an answer without restart bits
        // and still holds the restart message otherwise.
        EXPECT_EQ(status().empty(), (answer & 0x07u) == 0) << std::hex << answer;
    }
}

// The result of sending an event says who gets it: 1 when the menu consumed it, 0 when it goes on
// to the game.
TEST_F(PsxMenuProviderTest, KeyEvents)
{
    EXPECT_EQ(send(key(SDLK_a)), 0) << "closed: keys pass";
    EXPECT_EQ(send(key(SDLK_ESCAPE)), 0);
    // A held key sends repeats, and if they toggled, the menu would flicker open and shut until
    // the key was released.
    EXPECT_EQ(send(key(SDLK_F10, KMOD_NONE, 1)), 0) << "a repeated F10 does not toggle";
    EXPECT_EQ(send(key(SDLK_F10)), 1);
    EXPECT_EQ(is_open(), 1);
    EXPECT_EQ(send(key(SDLK_DOWN)), 1);
    EXPECT_EQ(ui()->section, 1u) << "Down moved through the section list";
    // Repeats are ignored for toggling only; in the open menu a held arrow key keeps moving.
    EXPECT_EQ(send(key(SDLK_UP, KMOD_NONE, 1)), 1);
    EXPECT_EQ(ui()->section, 0u) << "repeats move too";
    EXPECT_EQ(send(key(SDLK_KP_ENTER)), 1);
    EXPECT_EQ(ui()->in_section, 1) << "keypad Enter accepts";
    EXPECT_EQ(send(key(SDLK_BACKSPACE)), 1);
    EXPECT_EQ(ui()->in_section, 0) << "Backspace goes back";
    EXPECT_EQ(send(key(SDLK_q)), 1) << "other keys are consumed while open";
    EXPECT_EQ(send(key(SDLK_q, KMOD_NONE, 0, SDL_KEYUP)), 1) << "so are releases";
    // The press that closes the menu is consumed too, so the game does not see it.
    EXPECT_EQ(send(key(SDLK_l, KMOD_LCTRL)), 1);
    EXPECT_EQ(is_open(), 0) << "Ctrl+L toggles";
    EXPECT_EQ(send(key(SDLK_l)), 0) << "L alone passes while closed";
    EXPECT_EQ(send(key(SDLK_q, KMOD_NONE, 0, SDL_KEYUP)), 0);
}

TEST_F(PsxMenuProviderTest, TheBackAndStickChordTogglesOncePerPress)
{
    // Back alone goes through to the game but is remembered as held, which lets the stick press
    // that follows complete the chord.
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_BACK)), 0);
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_LEFTSTICK)), 1);
    EXPECT_EQ(is_open(), 1);
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_LEFTSTICK)), 1) << "held: a second down event";
    EXPECT_EQ(is_open(), 1) << "does not toggle again";
    // Releasing the stick is enough to arm the chord again; Back stays down through both toggles.
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLERBUTTONUP)), 1) << "consumed while open";
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_LEFTSTICK)), 1);
    EXPECT_EQ(is_open(), 0) << "released and pressed again: toggles";
    // Releases both buttons, so that the press of A below is judged with no part of the chord
    // held.
    send(button(SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLERBUTTONUP));
    send(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLERBUTTONUP));
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_A)), 0) << "closed: buttons pass";
}

TEST_F(PsxMenuProviderTest, GamepadButtonsWhileOpen)
{
    open();
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN)), 1);
    EXPECT_EQ(ui()->section, 1u);
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_DPAD_UP)), 1);
    EXPECT_EQ(ui()->section, 0u);
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_A)), 1);
    EXPECT_EQ(ui()->in_section, 1) << "South accepts";
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_B)), 1);
    EXPECT_EQ(ui()->in_section, 0) << "East goes back";
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_X)), 1) << "other buttons consumed";
    // In SDL's numbering this button comes directly after the last D-pad direction, so a range
    // check that stopped at the D-pad would let it through to the game.
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_MISC1)), 1) << "beyond the D-pad too";
}

TEST_F(PsxMenuProviderTest, WhatElseIsConsumedWhileOpen)
{
    const Uint32 consumed[] = {SDL_TEXTINPUT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL,
                               SDL_CONTROLLERAXISMOTION};
    for (const Uint32 type : consumed) EXPECT_EQ(send(of_type(type)), 0) << "closed: " << type;
    open();
    for (const Uint32 type : consumed) EXPECT_EQ(send(of_type(type)), 1) << "open: " << type;
    // Not consumed even though the menu uses it to follow the pointer: the game receives the
    // motion as well.
    EXPECT_EQ(send(of_type(SDL_MOUSEMOTION)), 0) << "mouse motion passes";
    SDL_Event resized = of_type(SDL_WINDOWEVENT);
    resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    EXPECT_EQ(send(resized), 0);
}

TEST(PsxMenuProviderScale, UiScaleFollowsTheFormula)
{
    // min(720 / 480, 1280 / 640, max(min(1, 1), 1)) = min(1.5, 2, 1) = 1. The first two terms keep
    // a 640 x 480 layout inside the window.
    EXPECT_FLOAT_EQ(tvui_psx::ui_scale(1280, 720, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(tvui_psx::ui_scale(640, 480, 1.0f), 1.0f);
    // min(2160 / 480, 3840 / 640, max(min(3, 3), 2)) = min(4.5, 6, 3).
    EXPECT_FLOAT_EQ(tvui_psx::ui_scale(3840, 2160, 2.0f), 3.0f);
    EXPECT_FLOAT_EQ(tvui_psx::ui_scale(1280, 720, 2.0f), 1.5f) << "min(1.5, 2, 2)";
    // Comparisons with NaN are false, so min and max would give a result that depends on the order
    // of their arguments; the requested scale has to be replaced first.
    EXPECT_FLOAT_EQ(tvui_psx::ui_scale(1280, 720, NAN), 1.0f) << "not finite: 1";
    EXPECT_FLOAT_EQ(tvui_psx::ui_scale(1280, 720, -2.0f), 1.0f);
    // The window bounds alone would give 20 / 640, about 0.03.
    EXPECT_FLOAT_EQ(tvui_psx::ui_scale(20, 20, 1.0f), 0.1f) << "at least 0.1";
}

// ---- The menu's layout at 640 x 480 ----

// The provider's model drawn as the provider draws it (the default font at 18 pixels, UI scale 1
// on a 640 x 480 window), in a headless ImGui context of the test's own.
class MenuLayout {
public:
    MenuLayout()
    {
        // ImGui makes a new context current only when there is none, so the lines below rely on no
        // other context being current.
        ctx_ = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        // Stops ImGui from reading or writing its settings file, which could bring in window
        // positions from another run.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(640, 480);
        // ImGui needs a positive time step for each new frame; with no platform backend here,
        // nobody else sets it.
        io.DeltaTime = 1.0f / 60.0f;
        ImFontConfig config;
        config.SizePixels = 18.0f;
        io.Fonts->AddFontDefault(&config);
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        // Called for its side effect: it builds the font atlas, which NewFrame requires and a
        // renderer backend would otherwise do. The pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        LauncherTheme theme;
        launcher_theme_by_name(&theme, "psx");
        // Vertices carry no hint of the widget they belong to, so the measurements tell them apart
        // by theme colour. That works only while these five colours differ from one another.
        muted_ = colour(theme.text_muted);
        accent_ = colour(theme.link);
        label_ = colour(theme.text);
        button_ = colour(theme.control);
        selected_ = colour(theme.control_hover);
    }
    ~MenuLayout() { ImGui::DestroyContext(ctx_); }
    MenuLayout(const MenuLayout &) = delete;
    MenuLayout &operator=(const MenuLayout &) = delete;

    // Starts inside out, so the first point added sets all four edges. An empty box has a vertex
    // count of 0 and holds no y.
    struct Box {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        int vertices = 0;
        void add(const ImVec2 &p)
        {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            ++vertices;
        }
        bool holds_y(float y) const { return y >= y0 && y <= y1; }
    };

    // A few frames (the selected row scrolls into view in the next one); in the last, the boxes of
    // the selected row (its highlight), of the help text in it, of its value, of its "-"/"+"
    // buttons and of every label glyph of the page.
    struct Row {
        Box row, help, value, buttons, labels;
    };
    Row frame()
    {
        for (int i = 0; i < 3; ++i) {
            // The model is shared with the provider, so it is drawn under the provider's lock,
            // taken anew for each frame.
            std::lock_guard<std::mutex> guard(tvui_psx::lock());
            ImGui::NewFrame();
            talvik_runtime_ui_render_imgui(tvui_psx::model());
            ImGui::Render();
        }
        Row r;
        const ImDrawList *list = content_list();
        // Without a content window the boxes stay empty, and the caller's check for a selected row
        // fails instead of the pointer being used.
        if (!list) return r;
        // A pass of its own: the row's box has to be complete before the next loop can decide
        // which vertices lie at its height.
        for (const ImDrawVert &v : list->VtxBuffer)
            if (v.col == selected_) r.row.add(v.pos);
        for (const ImDrawVert &v : list->VtxBuffer) {
            // Taken before the row filter, so this box covers the labels of the whole page, unlike
            // the three below it.
            if (v.col == label_) r.labels.add(v.pos);
            if (!r.row.holds_y(v.pos.y)) continue;
            if (v.col == muted_) r.help.add(v.pos);
            if (v.col == accent_) r.value.add(v.pos);
            if (v.col == button_) r.buttons.add(v.pos);
        }
        return r;
    }
    // The footer of the last frame: its window, the status glyphs in it and the Resume button.
    struct Footer {
        Box window, status, button;
    };
    Footer footer() const
    {
        Footer f;
        const ImGuiWindow *w = window("/##footer");
        if (!w) return f;
        // The window's two opposite corners are enough to span its box.
        f.window.add(w->Pos);
        f.window.add(ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
        for (const ImDrawVert &v : w->DrawList->VtxBuffer) {
            if (v.col == accent_) f.status.add(v.pos);
            if (v.col == button_) f.button.add(v.pos);
        }
        return f;
    }
    // Whether a label glyph's vertex lies inside the box.
    bool label_inside(const Box &b) const
    {
        const ImDrawList *list = content_list();
        // The comparisons are strict, so a label that only touches the edge of the box does not
        // count as lying under it.
        for (const ImDrawVert &v : list->VtxBuffer)
            if (v.col == label_ && v.pos.x > b.x0 && v.pos.x < b.x1 && v.pos.y > b.y0 && v.pos.y < b.y1) return true;
        return false;
    }

private:
    // Packs the colour the way ImGui stores it in a vertex, which allows an exact integer
    // comparison.
    static ImU32 colour(const DazColor &c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }
    static const ImGuiWindow *window(const char *name)
    {
        // ImGui builds a child window's name from its parent's name, its own and an id, so only a
        // part of it can be searched for. Windows of earlier frames stay in the list, hence the
        // check for active ones.
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::strstr(w->Name, name)) return w;
        return nullptr;
    }
    static const ImDrawList *content_list()
    {
        const ImGuiWindow *w = window("/##content");
        return w ? w->DrawList : nullptr;
    }

    ImGuiContext *ctx_;
    ImU32 muted_ = 0, accent_ = 0, label_ = 0, button_ = 0, selected_ = 0;
};

// On a 640 x 480 window the menu has one pane: each row's help text keeps to the row's text column,
// left of its value and of its "-"/"+" buttons, wrapping onto more lines inside its own row
// instead of running under them; every glyph of it is drawn. A greyed-out row is never lit, so it
// cannot be found as the selected one; "Return to launcher" is greyed out in a build without the
// launcher's window.
TEST_F(PsxMenuProviderTest, EveryHelpTextStaysInItsColumnAt640By480)
{
    host().discs = 3;
    open();
    MenuLayout layout;
    int rows_checked = 0;
    for (size_t section = 0; section < ui()->section_count; ++section) {
        // The page's entry count ends the loop from inside, because it is known only after the
        // section has been entered.
        for (size_t n = 0;; ++n) {
            const TalvikRuntimeUiItem *entry = nullptr;
            bool enabled = false;
            {
                // The guard must be gone before layout.frame(), which takes the same non-recursive
                // mutex; holding it there would deadlock. The break below also releases it.
                std::lock_guard<std::mutex> guard(tvui_psx::lock());
                talvik_runtime_ui_enter_section(ui(), section);
                if (n >= talvik_runtime_ui_page_entry_count(ui())) break;
                entry = talvik_runtime_ui_page_entry(ui(), n, nullptr, 0);
                enabled = entry && talvik_runtime_ui_item_enabled(ui(), entry);
                ui()->row = n;
            }
            if (!entry || !entry->help || !enabled) continue;
            SCOPED_TRACE(entry->id);
            const MenuLayout::Row r = layout.frame();
            ASSERT_GT(r.row.vertices, 0) << "no selected row";
            const std::string help = entry->help;
            // A space produces no vertices and other characters four each, so a help text of ten
            // characters with one space must give 36. Fewer would mean clipped text, more a second
            // drawing of it.
            const int glyphs = static_cast<int>(help.size() - std::count(help.begin(), help.end(), ' '));
            EXPECT_EQ(r.help.vertices, 4 * glyphs) << "every glyph of the help, once";
            ASSERT_GT(r.value.vertices, 0);
            EXPECT_LT(r.help.x1, r.value.x0) << "the help ends before the value";
            // Only rows with a value to step have these buttons; for the others the box is empty
            // and there is nothing to compare.
            if (r.buttons.vertices) {
                EXPECT_LT(r.help.x1, r.buttons.x0) << "and before the buttons";
            }
            EXPECT_LE(r.help.y1, r.row.y1) << "the row holds all of its help";
            EXPECT_FALSE(layout.label_inside(r.help)) << "no other row's label under it";
            ++rows_checked;
        }
    }
    // The eight items without the greyed-out "Return to launcher". The count also catches a loop
    // that skipped rows and so passed without checking them.
    EXPECT_EQ(rows_checked, 7);
}

// The longest message of a disc that cannot be inserted, on a 640 x 480 window: whole, on lines of
// its own left of the Resume button, inside the footer.
TEST_F(PsxMenuProviderTest, ADiscMessageIsWholeLeftOfResumeAt640By480)
{
    host().discs = 2;
    host().mounted = 3; // the menu selects a disc the roster does not have
    // Attaching again makes the model select the mounted disc, here one outside the roster of two.
    ASSERT_EQ(provider()->attach(provider()->ctx, nullptr, nullptr, &host().table), 1);
    open();
    {
        // The block ends the lock before the frames are drawn, since frame() takes it again.
        std::lock_guard<std::mutex> guard(tvui_psx::lock());
        talvik_runtime_ui_enter_section(ui(), 3); // Disc
        ui()->row = 1;                            // Insert disc and resume
        talvik_runtime_ui_handle_input(ui(), TALVIK_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    }
    const std::string message = status();
    ASSERT_EQ(message, "No valid disc is selected, or disc changes are unavailable.");
    MenuLayout layout;
    // The row boxes it returns are not needed; footer() reads the windows left by the last of its
    // frames.
    layout.frame();
    const MenuLayout::Footer f = layout.footer();
    ASSERT_GT(f.button.vertices, 0) << "no Resume button";
    // The message has 59 characters, 9 of them spaces, so 50 glyphs and 200 vertices are expected.
    const int glyphs = static_cast<int>(message.size() - std::count(message.begin(), message.end(), ' '));
    EXPECT_EQ(f.status.vertices, 4 * glyphs) << "every glyph of the message, once";
    EXPECT_LT(f.status.x1, f.button.x0) << "left of the button";
    EXPECT_GE(f.status.x0, f.window.x0);
    EXPECT_GE(f.status.y0, f.window.y0);
    EXPECT_LE(f.status.y1, f.window.y1) << "inside the footer";
}

// ---- Drawing on a GL 3.3 core context ----

class PsxMenuProviderGl : public PsxMenuProviderTest {
protected:
    void SetUp() override
    {
        PsxMenuProviderTest::SetUp();
        // A test skipped here still goes through TearDown, which is why the window and the context
        // are checked for null there.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
        // SDL applies these attributes when the window is created, so they have to be set before
        // it.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("menu", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        gl_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(gl_, nullptr) << SDL_GetError();
        tvui_psx::set_window(window_);
    }
    void TearDown() override
    {
        if (gl_) {
            // The provider's OpenGL objects can only be freed with their context current, and
            // before it is deleted. The window goes after the context, the video subsystem after
            // the window.
            SDL_GL_MakeCurrent(window_, gl_);
            tvui_psx::release_gl();
            SDL_GL_DeleteContext(gl_);
        }
        if (window_) SDL_DestroyWindow(window_);
        tvui_psx::set_window(nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        PsxMenuProviderTest::TearDown();
    }
    SDL_Window *window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
};

TEST_F(PsxMenuProviderGl, DrawingKeepsTheCallersContextAndRecreatesAfterARelease)
{
    // Stands for the ImGui context of a program that has its own interface: the menu has to switch
    // to its context for a draw and switch back.
    ImGuiContext *caller = ImGui::CreateContext();
    ImGui::SetCurrentContext(caller);
    open();
    provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(ImGui::GetCurrentContext(), caller);
    provider()->draw(provider()->ctx, 1280, 720);
    EXPECT_EQ(ImGui::GetCurrentContext(), caller);
    // Frees the menu's context and its OpenGL objects while the menu stays open, so the next draw
    // has to build them again.
    tvui_psx::release_gl();
    EXPECT_EQ(ImGui::GetCurrentContext(), caller) << "release restores the caller's context";
    provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(ImGui::GetCurrentContext(), caller) << "drawn again with a new context";
    ImGui::DestroyContext(caller);
    ImGui::SetCurrentContext(nullptr);
}

TEST_F(PsxMenuProviderGl, AFailingBackendRestoresTheCallersContextAndDrawsNothing)
{
    ImGuiContext *caller = ImGui::CreateContext();
    ImGui::SetCurrentContext(caller);
    // The wrapped initialisation now returns false, so the first draw gives up halfway, after the
    // point where it may have switched contexts.
    s_backend_fails = true;
    open();
    provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(ImGui::GetCurrentContext(), caller);
    // From here the wrapper calls the genuine initialisation. One failure must not keep later
    // draws of the same attachment from trying again.
    s_backend_fails = false;
    provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(ImGui::GetCurrentContext(), caller) << "tried again and drawn";
    ImGui::DestroyContext(caller);
    ImGui::SetCurrentContext(nullptr);
}

SDL_Event mouse(Uint32 type, int x, int y)
{
    SDL_Event e{};
    e.type = type;
    // Motion and button events are different members of the SDL_Event union, so the position has
    // to go into the one that belongs to the type.
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
    }
    return e;
}

// The "Resume" button as the player sees it on the window: the box of the button colour (psx
// palette slot 4, 22 29 46) in a frame drawn over black; its centre in window coordinates.
bool find_resume(int *x, int *y)
{
    using ClearColorFn = void (*)(float, float, float, float);
    using ClearFn = void (*)(unsigned);
    using ReadPixelsFn = void (*)(int, int, int, int, unsigned, unsigned, void *);
    // The functions are looked up through SDL instead of being linked, which needs the OpenGL
    // context to be current on this thread.
    const auto clear_color = reinterpret_cast<ClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
    const auto clear = reinterpret_cast<ClearFn>(SDL_GL_GetProcAddress("glClear"));
    const auto read_pixels = reinterpret_cast<ReadPixelsFn>(SDL_GL_GetProcAddress("glReadPixels"));
    constexpr unsigned kColorBufferBit = 0x4000, kRgba = 0x1908, kUnsignedByte = 0x1401;
    // Black everywhere first, so that a pixel of the button colour can only come from the menu
    // drawn after it.
    clear_color(0.0f, 0.0f, 0.0f, 1.0f);
    clear(kColorBufferBit);
    provider()->draw(provider()->ctx, 640, 480);
    std::vector<u8> rgba(640 * 480 * 4);
    read_pixels(0, 0, 640, 480, kRgba, kUnsignedByte, rgba.data());
    int x0 = 640, y0 = 480, x1 = -1, y1 = -1;
    for (int gl_y = 0; gl_y < 480; ++gl_y)
        for (int px = 0; px < 640; ++px) {
            const u8 *p = &rgba[(static_cast<size_t>(gl_y) * 640 + px) * 4];
            if (p[0] != 22 || p[1] != 29 || p[2] != 46) continue;
            // OpenGL returns the rows from the bottom up and mouse positions count from the top:
            // row 20 of the buffer is window row 459.
            const int py = 479 - gl_y;
            x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        }
    // Demands a box at least 21 pixels wide and 11 high, so a few stray pixels do not pass for the
    // button. If no pixel matched, x1 is still -1 and this fails as well.
    if (x1 < x0 + 20 || y1 < y0 + 10) return false;
    *x = (x0 + x1) / 2;
    *y = (y0 + y1) / 2;
    return true;
}

// Mouse events reach the menu: a click on "Resume" closes it, whether the press and the release
// come in frames of their own or both between two frames; a click beside it does not.
TEST_F(PsxMenuProviderGl, AClickOnResumeClosesTheMenu)
{
    open();
    int x = 0, y = 0;
    ASSERT_TRUE(find_resume(&x, &y)) << "no Resume button on the window";
    EXPECT_GT(y, 240) << "in the footer";

    // The motion is passed on, but the menu takes the pointer's position from it all the same.
    EXPECT_EQ(send(mouse(SDL_MOUSEMOTION, 5, 5)), 0) << "motion goes on to the game";
    EXPECT_EQ(send(mouse(SDL_MOUSEBUTTONDOWN, 5, 5)), 1);
    provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(send(mouse(SDL_MOUSEBUTTONUP, 5, 5)), 1);
    provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(is_open(), 1) << "a click beside the menu's window";

    // Moves the pointer and draws once, so the button is under the pointer before it is pressed.
    send(mouse(SDL_MOUSEMOTION, x, y));
    provider()->draw(provider()->ctx, 640, 480);
    send(mouse(SDL_MOUSEBUTTONDOWN, x, y));
    provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(is_open(), 1) << "a button acts on its release";
    send(mouse(SDL_MOUSEBUTTONUP, x, y));
    provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(is_open(), 0);

    open();
    // Press and release arrive with no frame between them. A menu that only looked at the button's
    // state when drawing would find it up again and miss the click, so up to three frames are
    // given for it to act.
    send(mouse(SDL_MOUSEBUTTONDOWN, x, y));
    send(mouse(SDL_MOUSEBUTTONUP, x, y));
    for (int frame = 0; frame < 3; ++frame) provider()->draw(provider()->ctx, 640, 480);
    EXPECT_EQ(is_open(), 0) << "a click quicker than a frame";
}

TEST_F(PsxMenuProviderGl, DrawingOnOneThreadWhileAnotherSendsEvents)
{
    open();
    // An OpenGL context can be current on one thread at a time, so this thread has to let go of it
    // before the presenter takes it.
    SDL_GL_MakeCurrent(window_, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread presenter([&] {
        SDL_GL_MakeCurrent(window_, gl_);
        while (!stop) {
            provider()->draw(provider()->ctx, 640, 480);
            ++frames;
        }
        // The presenter drew with the context, so it frees the menu's objects itself while the
        // context is still current there.
        tvui_psx::release_gl();
        SDL_GL_MakeCurrent(window_, nullptr);
    });
    // Bounds both loops below, so a slow software renderer ends the test with a failed frame count
    // instead of holding it up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
        // Up and Down alternate, which keeps changing the selected section while the other thread
        // reads it for drawing.
        send(key(i % 2 ? SDLK_DOWN : SDLK_UP));
        // Opens the menu twenty times over the loop although it is open already, so set_open also
        // runs against the drawing.
        if (i % 100 == 0) provider()->set_open(provider()->ctx, 1);
    }
    while (frames < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    stop = true;
    presenter.join();
    EXPECT_GE(frames.load(), 5);
    // Possible only after the join, when the presenter has given the context up.
    SDL_GL_MakeCurrent(window_, gl_);
}

} // namespace
