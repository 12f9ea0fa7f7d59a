// Binding capture fed with SDL2 events against the real binding stores in a temporary folder: keys
// and their repeats, hotkeys with modifiers, mouse buttons, pad buttons and axes with the PS1's
// d-pad and stick rules, the pad at rest between Map All steps, assist chords, which pad is heard,
// Escape and Backspace, and the frame loop's polled d-pad path. The pad queries are wrapped at link
// time so that a test decides which buttons each fake pad holds.
#include <SDL2/SDL.h>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "host/sdl_facade.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_frame.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/launcher_pad_ids.h"
#include "launcher/launcher_screens.h"
#include "launcher_model_support.h"

namespace {

// The tests set the two fields independently: a pad with no button held can still be off rest,
// which is how a stick out of its centre is faked.
struct FakePadState {
    u32 held = 0;
    bool at_rest = true;
};
// Lookups use operator[], so an id that no test has set gets a default entry: no button held and
// at rest.
std::map<int, FakePadState> g_fake_pads; // by launcher pad id

} // namespace

extern "C" {
// C linkage keeps the symbol names unmangled, which the linker's wrapping needs to find these
// replacements. They see only g_fake_pads, never the events fed to the capture, so a test has to
// change both when they should agree.
u32 __wrap_launcher_input_gamepad_button_mask(int id) { return g_fake_pads[id].held; }
bool __wrap_launcher_input_gamepad_at_rest(int id) { return g_fake_pads[id].at_rest; }
}

namespace {

constexpr char kGuidA[] = "030000005e0400008e02000010010000";
constexpr char kGuidB[] = "03000000ffff00000000000000000b0b";
constexpr int kPadId = 3; // the launcher's id of player 1's pad (SDL's instance 2)
constexpr int kOtherPadId = 5;
// Input indexes into the label arrays. Map All starts at 0 and counts upwards, so its first two
// answers go to kUp and kDown.
constexpr int kUp = 0, kDown = 1, kCross = 6, kStickUp = 16;
// Static storage keeps these pointers valid after the local game struct in SetUp has gone out of
// scope.
constexpr const char *kAssistLabels[] = {"Turbo", "Slow motion"};
// Index of the assist that SetUp names as the game's pad-button assist. Its captures store a
// single button in a different form from those of assist 0.
constexpr int kDirectAssist = 1;

// The modifier state travels in mod, apart from the key itself, so a combination such as Ctrl+F is
// one F event with KMOD_LCTRL set.
SDL_Event key_down(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = 0, bool repeat = false)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}

// Tests and fakes speak in launcher pad ids while SDL events carry instance ids, so the id is
// converted here and in pad_axis. Feeding an event does not mark the button as held in
// g_fake_pads.
SDL_Event pad_button(int pad_id, int button, bool down = true)
{
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = launcher_pad_id_to_sdl(pad_id);
    e.cbutton.button = (Uint8)button;
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

// The value is narrowed to Sint16, so callers must stay within -32768..32767.
SDL_Event pad_axis(int pad_id, int axis, int value)
{
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = launcher_pad_id_to_sdl(pad_id);
    e.caxis.axis = (Uint8)axis;
    e.caxis.value = (Sint16)value;
    return e;
}

SDL_Event mouse_down(int button)
{
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = (Uint8)button;
    e.button.state = SDL_PRESSED;
    return e;
}

// Gives each test a fresh model over binding files in its own folder. Player 2 gets no source, and
// player 1 has to be chosen through keyboard_player() or pad_player() where the source matters.
// The pad list and the fakes are globals that outlive a test, so they are reset here.
class Capture : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        g_fake_pads.clear();
        g_pad_count = 0;
        TalvikLauncherCGameInfo game = launcher_test::ps1_game();
        game.assist_labels = kAssistLabels;
        game.assist_count = 2;
        // This field counts from 1, so assist index 1 is written as 2.
        game.assist_pad_button = kDirectAssist + 1;
        launcher_model_init(m(), nullptr, &game, nullptr);
        // The paths are members and not locals, so the c_str() pointers handed to the loader stay
        // valid for the whole test.
        keybinds_ = (dir_ / "keybinds.ini").string();
        config_ = (dir_ / "config.ini").string();
        launcher_binds_load(m(), config_.c_str(), keybinds_.c_str());
        launcher_model_set_source(m(), 1, TALVIK_SOURCE_NONE, 0, nullptr, nullptr);
    }
    void TearDown() override
    {
        g_pad_count = 0;
        // The path globals are cleared before the folder goes, so that the next test does not
        // start with paths into this one's folder.
        g_launcher_config_path = nullptr;
        g_launcher_keybinds_path = nullptr;
        FolderTest::TearDown();
    }
    LauncherModel *m() { return model_.get(); }
    // The result tells whether the capture consumed the event; false leaves it to the rest of the
    // launcher.
    bool feed(const SDL_Event &event) { return try_capture(m(), &event); }
    void keyboard_player() { launcher_model_set_source(m(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr); }
    // Two steps are needed: the seat must name the pad, and the pad must be in the connected list,
    // since a pad capture hears nothing from the player's pad when the list is empty.
    void pad_player(int pad_id = kPadId, const char *guid = kGuidA)
    {
        launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, pad_id, "Pad", guid);
        connect(pad_id, guid);
    }
    // Appends to the list, and the order of calls matters: where a seat knows its pad by GUID
    // only, the first listed match wins.
    void connect(int pad_id, const char *guid)
    {
        LauncherGamepadInfo &pad = g_pads[g_pad_count++];
        // Resetting only g_pad_count leaves old entries in the array, so the slot is cleared
        // before it is filled.
        pad = LauncherGamepadInfo{};
        pad.id = pad_id;
        std::snprintf(pad.name, sizeof pad.name, "Pad");
        std::snprintf(pad.guid, sizeof pad.guid, "%s", guid);
    }
    // The frame loop's per-frame look at the pad, which lets a fresh pad capture listen.
    void frame() { launcher_frame_poll_dpad_capture(m()); }
    // The label helpers read player index 0, which is player 1. key() is the primary slot (stage
    // 0) and alt_key() the second one (stage 1).
    std::string key(int input) { return m()->labels.key_labels[0][input]; }
    std::string alt_key(int input) { return m()->labels.alt_key_labels[0][input]; }
    std::string pad(int input) { return m()->labels.pad_labels[0][input]; }
    const LauncherCaptureState &state() { return m()->capture; }
    void end_capture() { launcher_model_cancel_capture(m()); }

    std::string keybinds_, config_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

// ---- the event facade ----

TEST(CaptureConstants, Sdl2ValuesAreTheOnesTheCaptureRulesUse)
{
    // Most rows compare an SDL constant with the launcher's own or with a plain number. The two
    // "number" rows tie the launcher's d-pad constants to 11 and 14, so together with the rows
    // above them SDL's d-pad up and right are fixed to the same numbers.
    struct Case {
        const char *what;
        int sdl2, expected;
    } const cases[] = {
        {"button south", SDL_CONTROLLER_BUTTON_A, PSX_GAMEPAD_BUTTON_SOUTH},
        {"button back", SDL_CONTROLLER_BUTTON_BACK, PSX_GAMEPAD_BUTTON_BACK},
        {"button start", SDL_CONTROLLER_BUTTON_START, PSX_GAMEPAD_BUTTON_START},
        {"d-pad up", SDL_CONTROLLER_BUTTON_DPAD_UP, PSX_GAMEPAD_BUTTON_DPAD_UP},
        {"d-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, PSX_GAMEPAD_BUTTON_DPAD_DOWN},
        {"d-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, PSX_GAMEPAD_BUTTON_DPAD_LEFT},
        {"d-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PSX_GAMEPAD_BUTTON_DPAD_RIGHT},
        {"d-pad up number", PSX_GAMEPAD_BUTTON_DPAD_UP, 11},
        {"d-pad right number", PSX_GAMEPAD_BUTTON_DPAD_RIGHT, 14},
        {"axis left x", SDL_CONTROLLER_AXIS_LEFTX, 0},
        {"axis right y", SDL_CONTROLLER_AXIS_RIGHTY, 3},
        {"axis left trigger", SDL_CONTROLLER_AXIS_TRIGGERLEFT, 4},
        {"axis right trigger", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 5},
        {"escape keycode", SDLK_ESCAPE, 27},
        {"backspace keycode", SDLK_BACKSPACE, 8},
        {"left ctrl scancode", SDL_SCANCODE_LCTRL, 224},
        {"right gui scancode", SDL_SCANCODE_RGUI, 231},
        {"left mouse", SDL_BUTTON_LEFT, 1},
        {"x2 mouse", SDL_BUTTON_X2, 5},
    };
    for (const Case &c : cases) EXPECT_EQ(c.sdl2, c.expected) << c.what;
}

// ---- what the capture takes ----

TEST_F(Capture, TakesEventsOnlyWhileACaptureRuns)
{
    const SDL_Event a = key_down(SDLK_a, SDL_SCANCODE_A);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(feed(a));
    EXPECT_FALSE(feed(motion));
    // No pad is connected in this test, yet the running capture still consumes events.
    launcher_model_begin_pad_capture(m(), kCross);
    EXPECT_TRUE(feed(motion)) << "a pad capture swallows what it cannot use";
    EXPECT_TRUE(feed(a));
    EXPECT_TRUE(state().capturing) << "keys do not end a pad capture";
    launcher_model_cancel_capture(m());
    launcher_model_begin_hk_capture(m(), 2);
    EXPECT_TRUE(feed(motion));
    launcher_model_cancel_hk_capture(m());
    launcher_model_begin_camera_capture(m(), 0);
    EXPECT_TRUE(feed(motion));
    launcher_model_cancel_camera_capture(m());
    EXPECT_FALSE(feed(motion));
}

TEST_F(Capture, RepeatingKeyBindsASingleCaptureButNotMapAll)
{
    keyboard_player();
    // The last argument picks the slot: 1 is the alternate key, which is why the result is read
    // through alt_key().
    launcher_model_begin_capture_slot(m(), kCross, 1);
    feed(key_down(SDLK_a, SDL_SCANCODE_A, 0, true));
    EXPECT_EQ(alt_key(kCross), "A");
    EXPECT_FALSE(state().capturing);

    launcher_model_begin_map_all(m());
    ASSERT_TRUE(state().map_all);
    // The same kind of event that bound the single capture above is ignored here; only the fresh
    // press that follows answers step 0 and moves the index to 1.
    feed(key_down(SDLK_s, SDL_SCANCODE_S, 0, true));
    EXPECT_EQ(state().map_all_index, 0) << "a key held from before Map All is not the first answer";
    EXPECT_NE(key(kUp), "S");
    feed(key_down(SDLK_s, SDL_SCANCODE_S));
    EXPECT_EQ(key(kUp), "S");
    EXPECT_EQ(state().map_all_index, 1);
    EXPECT_EQ(state().capture_slot, kDown);
    EXPECT_EQ(state().capture_stage, 0) << "Map All binds the primary slot";
}

TEST_F(Capture, HotkeyWaitsThroughModifiersAndStoresTheCombination)
{
    constexpr int kAction = 3;
    launcher_model_begin_hk_capture(m(), kAction);
    feed(key_down(SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
    EXPECT_TRUE(state().hotkey_capturing) << "Ctrl alone keeps waiting";
    feed(key_down(SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL));
    EXPECT_FALSE(state().hotkey_capturing);
    char slots[LAUNCHER_HOTKEY_SLOTS][LAUNCHER_HOTKEY_TOKEN_CAP];
    // Asserted and not just expected, because slots[0] holds a token only when at least one slot
    // was returned.
    ASSERT_GE(launcher_binds_hotkey_slots(m(), kAction, slots), 1);
    EXPECT_STREQ(slots[0], "Ctrl+F");

    launcher_model_begin_hk_capture(m(), kAction);
    feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
    EXPECT_FALSE(state().hotkey_capturing);
    // The buffer still holds "Ctrl+F" from the first call, so only entries below the returned
    // count may be compared. A count of 0 skips the loop and passes.
    const int left = launcher_binds_hotkey_slots(m(), kAction, slots);
    for (int i = 0; i < left; ++i) EXPECT_STRNE(slots[i], "Ctrl+F") << "Backspace clears the slot";
}

TEST_F(Capture, MouseButtonsBindInKeyboardCapturesOnly)
{
    keyboard_player();
    launcher_model_begin_capture(m(), kCross);
    // Built from a press of a button that would bind, so the event type alone makes the
    // difference.
    SDL_Event up = mouse_down(SDL_BUTTON_RIGHT);
    up.type = SDL_MOUSEBUTTONUP;
    feed(up);
    EXPECT_TRUE(state().capturing) << "a release binds nothing";
    // One past SDL_BUTTON_X2, which is 5.
    feed(mouse_down(6));
    EXPECT_TRUE(state().capturing) << "only buttons 1..5 bind";
    // SDL numbers the middle button 2, and that number appears in the label.
    feed(mouse_down(SDL_BUTTON_MIDDLE));
    EXPECT_EQ(key(kCross), "Mouse2");
    EXPECT_FALSE(state().capturing);

    // The last argument chooses the device: false captures a key, true a pad input.
    launcher_model_begin_assist_capture(m(), 0, false);
    feed(mouse_down(SDL_BUTTON_LEFT));
    EXPECT_TRUE(state().capturing) << "assist shortcuts take keys only";
    EXPECT_EQ(m()->settings.shortcut_keys[0], m()->display.assist_key_defaults[0]);
}

// ---- pad captures ----

TEST_F(Capture, StickBindsFrom20000)
{
    pad_player();
    launcher_model_begin_pad_capture(m(), kStickUp);
    // A new pad capture starts out waiting for release. This frame finds the fake at rest and
    // clears the wait; without it the axis events below would not be taken as answers.
    frame();
    ASSERT_FALSE(state().capture_wait_release) << "a pad at rest listens from the next frame";
    // The limit applies to the size of the deflection and the sign picks the direction: -19999 is
    // ignored, while -20000 binds as "lefty-".
    feed(pad_axis(kPadId, SDL_CONTROLLER_AXIS_LEFTY, -19999));
    EXPECT_TRUE(state().capturing);
    feed(pad_axis(kPadId, SDL_CONTROLLER_AXIS_LEFTY, -20000));
    EXPECT_FALSE(state().capturing);
    EXPECT_EQ(pad(kStickUp), "lefty-");
}

TEST_F(Capture, MapAllWaitsForThePadAtRestBetweenSteps)
{
    pad_player();
    launcher_model_begin_map_all(m());
    frame();
    // This press answers step 0, so Map All moves to Down and waits again. Otherwise one long
    // press could answer several steps.
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_UP));
    EXPECT_EQ(pad(kUp), "dpup");
    ASSERT_EQ(state().capture_slot, kDown);
    EXPECT_TRUE(state().capture_wait_release);

    // D-pad up is still held, so the press of d-pad down, a valid answer for this step, is
    // swallowed without binding.
    g_fake_pads[kPadId] = {1u << SDL_CONTROLLER_BUTTON_DPAD_UP, false};
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    // Now no button is held but the pad is still off rest, so an empty button mask alone does not
    // end the wait.
    g_fake_pads[kPadId] = {0, false};
    feed(pad_axis(kPadId, SDL_CONTROLLER_AXIS_LEFTY, 8000));
    EXPECT_TRUE(state().capture_wait_release) << "a stick outside +-7999 is not at rest";
    EXPECT_EQ(state().map_all_index, 1);

    // The fake is changed together with the event because the wrapped query does not look at axis
    // values. The next event only ends the wait; the press after it is the first that can bind
    // Down.
    g_fake_pads[kPadId] = {0, true};
    feed(pad_axis(kPadId, SDL_CONTROLLER_AXIS_LEFTY, 7999));
    EXPECT_FALSE(state().capture_wait_release);
    EXPECT_EQ(state().capture_slot, kDown) << "the event that finds the pad at rest binds nothing";
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    EXPECT_EQ(pad(kDown), "dpdown");
    EXPECT_EQ(state().map_all_index, 2);
}

TEST_F(Capture, PsxDpadAndStickRules)
{
    pad_player();
    // Each row is one capture fed with one event. A refused event must be consumed, leave the
    // capture running and leave the label as it was; label is null in those rows because it is not
    // read.
    struct Case {
        const char *what;
        int input;
        SDL_Event event;
        bool binds;
        const char *label;
    } const cases[] = {
        {"Up refuses d-pad down", kUp, pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_DOWN), false, nullptr},
        {"Up refuses a face button", kUp, pad_button(kPadId, SDL_CONTROLLER_BUTTON_A), false, nullptr},
        {"Up takes d-pad up", kUp, pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_UP), true, "dpup"},
        {"Cross refuses d-pad up", kCross, pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_UP), false, nullptr},
        {"Cross refuses d-pad down", kCross, pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_DOWN), false, nullptr},
        {"Cross refuses d-pad left", kCross, pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_LEFT), false, nullptr},
        {"Cross refuses d-pad right", kCross, pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), false, nullptr},
        {"Cross refuses the left stick", kCross, pad_axis(kPadId, SDL_CONTROLLER_AXIS_LEFTX, 30000), false, nullptr},
        {"Cross refuses the right stick", kCross, pad_axis(kPadId, SDL_CONTROLLER_AXIS_RIGHTY, -30000), false,
         nullptr},
        {"Cross takes a trigger", kCross, pad_axis(kPadId, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000), true,
         "righttrigger+"},
        {"Cross takes a face button", kCross, pad_button(kPadId, SDL_CONTROLLER_BUTTON_B), true, "b"},
        {"a release binds nothing", kCross, pad_button(kPadId, SDL_CONTROLLER_BUTTON_B, false), false, nullptr},
    };
    for (const Case &c : cases) {
        // Read again for each row, since earlier rows may have bound the same input. By the last
        // row Cross already has "b", so there it is the capturing check that shows the release was
        // ignored.
        const std::string before = pad(c.input);
        launcher_model_begin_pad_capture(m(), c.input);
        frame();
        EXPECT_TRUE(feed(c.event)) << c.what;
        EXPECT_EQ(state().capturing, !c.binds) << c.what;
        EXPECT_EQ(pad(c.input), c.binds ? std::string(c.label) : before) << c.what;
        // Ends the captures that refused their event, so that the next row begins from none.
        end_capture();
    }
}

TEST_F(Capture, ListensToThePlayersPadAmongIdenticalOnes)
{
    // The order of these two calls sets up the test: kPadId is listed first, while the seat is
    // bound to the second entry with the same GUID.
    connect(kPadId, kGuidA);
    pad_player(kOtherPadId, kGuidA); // bound to the second listed of two identical pads
    launcher_model_begin_pad_capture(m(), kCross);
    frame();
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_A));
    EXPECT_TRUE(state().capturing) << "the bound pad id comes before the GUID";
    feed(pad_button(kOtherPadId, SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(pad(kCross), "a");

    // An id of 0 counts as none, so the lookup falls back to the GUID and the answer changes from
    // kOtherPadId to kPadId.
    m()->seats.seat_pad_id[0] = 0; // the seat knows its pad by GUID only
    launcher_model_begin_pad_capture(m(), kCross);
    // The wait is cleared directly, so this part tests only which pad's events are heard and not
    // how the wait ends.
    m()->capture.capture_wait_release = false;
    feed(pad_button(kOtherPadId, SDL_CONTROLLER_BUTTON_X));
    EXPECT_TRUE(state().capturing) << "the first listed pad with the GUID is the player's";
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_EQ(pad(kCross), "y");

    // The seat still has its GUID, but no listed pad matches it, so events from each of the ids
    // below are ignored and the label stays "y".
    g_pad_count = 0;
    launcher_model_begin_pad_capture(m(), kCross);
    m()->capture.capture_wait_release = false;
    for (int id : {kPadId, kOtherPadId, 1}) feed(pad_button(id, SDL_CONTROLLER_BUTTON_X));
    EXPECT_TRUE(state().capturing) << "with no pad of the player's, the capture waits";
    EXPECT_EQ(pad(kCross), "y");
}

TEST_F(Capture, AssistPadChordsAndSingleButtons)
{
    pad_player();
    const int select_bit = 1 << SDL_CONTROLLER_BUTTON_BACK;
    const int cross = SDL_CONTROLLER_BUTTON_A;
    // No frame() call is needed in this test: an assist pad capture takes the first button event
    // it can use.
    launcher_model_begin_assist_capture(m(), 0, true);
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_BACK));
    EXPECT_TRUE(state().capturing) << "Select alone waits";
    // A chord is the held mask plus the button of the event. Select is button 4 and Cross button
    // 0, so the stored value is 1000 + 16 + 1 = 1017.
    g_fake_pads[kPadId].held = select_bit;
    feed(pad_button(kPadId, cross));
    EXPECT_FALSE(state().capturing);
    EXPECT_EQ(m()->settings.shortcut_pads[0], 1000 + select_bit + (1 << cross));

    // With nothing else held, assist 0 stores a single button as its number plus one, here 0 + 1 =
    // 1.
    g_fake_pads[kPadId].held = 0;
    launcher_model_begin_assist_capture(m(), 0, true);
    feed(pad_button(kOtherPadId, cross));
    EXPECT_EQ(m()->settings.shortcut_pads[0], cross + 1) << "assist captures hear any pad";
    // The game's pad-button assist stores even a single button as a mask, here 1000 + 1 = 1001,
    // where assist 0 stored 1 for the same press.
    launcher_model_begin_assist_capture(m(), kDirectAssist, true);
    feed(pad_button(kPadId, cross));
    EXPECT_EQ(m()->settings.shortcut_pads[kDirectAssist], 1000 + (1 << cross));
    launcher_model_begin_assist_capture(m(), 0, true);
    feed(pad_axis(kPadId, SDL_CONTROLLER_AXIS_RIGHTX, 19999));
    EXPECT_TRUE(state().capturing);
    feed(pad_axis(kPadId, SDL_CONTROLLER_AXIS_RIGHTX, 20000));
    // Axes are stored as 100 plus twice the axis number, plus 1 for the positive direction: the
    // right stick's x is axis 2, so this gives 100 + 4 + 1 = 105.
    EXPECT_EQ(m()->settings.shortcut_pads[0], 100 + 2 * SDL_CONTROLLER_AXIS_RIGHTX + 1);
}

TEST_F(Capture, AssistAndModelHeldBindingsGoToTheModel)
{
    keyboard_player();
    launcher_model_begin_assist_capture(m(), 1, false);
    feed(key_down(SDLK_t, SDL_SCANCODE_T));
    EXPECT_EQ(m()->settings.shortcut_keys[1], SDL_SCANCODE_T);
    EXPECT_FALSE(state().capturing);
    // Taken after the assist capture and before the family changes, so the comparison at the end
    // covers just the player bindings made in between.
    const std::string keybinds = binding_files::slurp(keybinds_);

    // A family whose player bindings the model holds (the game supplies its shortcuts).
    static const LauncherSystemProfile kFamily = {"snes", "Super Nintendo", 2, 12, 2, nullptr, 0, 0, false, true,
                                                  false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
    // From here on player bindings land in settings.key_binds and settings.pad_binds and not in
    // the PS1 files. The profile is static because the model keeps a pointer to it.
    m()->media.system = &kFamily;
    launcher_model_begin_capture(m(), 4);
    feed(key_down(SDLK_g, SDL_SCANCODE_G));
    EXPECT_EQ(m()->settings.key_binds[0][4], SDL_SCANCODE_G);
    launcher_model_set_source(m(), 0, TALVIK_SOURCE_GAMEPAD, kPadId, "Pad", kGuidA);
    connect(kPadId, kGuidA);
    launcher_model_begin_pad_capture(m(), 4);
    m()->capture.capture_wait_release = false;
    // The lowest Sint16 value, whose magnitude of 32768 does not fit the type, must still count as
    // a full push. Axis 0 in the negative direction gives 100 + 0 = 100.
    feed(pad_axis(kPadId, SDL_CONTROLLER_AXIS_LEFTX, -32768));
    EXPECT_EQ(m()->settings.pad_binds[0][4], 100) << "left stick pushed left";
    EXPECT_EQ(binding_files::slurp(keybinds_), keybinds) << "the PS1 key store is untouched";
}

// ---- leaving a capture ----

TEST_F(Capture, EscapeDuringMapAllKeepsWhatWasBound)
{
    keyboard_player();
    launcher_model_begin_map_all(m());
    feed(key_down(SDLK_w, SDL_SCANCODE_W));
    feed(key_down(SDLK_x, SDL_SCANCODE_X));
    ASSERT_EQ(state().map_all_index, 2);
    // Copied before Escape, because the third step must keep the binding it had before Map All.
    const std::string third = key(2);
    feed(key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(key(kUp), "W");
    EXPECT_EQ(key(kDown), "X");
    EXPECT_EQ(key(2), third);
    const LauncherCaptureState &c = state();
    // Every mode flag has to be down. One left set could keep the launcher swallowing events,
    // which the last check rules out for an ordinary key.
    EXPECT_FALSE(c.capturing || c.capture_pad || c.map_all || c.map_all_pad || c.capture_wait_release ||
                 c.assist_capturing || c.hotkey_capturing || c.camera_capturing);
    EXPECT_EQ(c.map_all_index, 0);
    EXPECT_FALSE(feed(key_down(SDLK_a, SDL_SCANCODE_A)));
}

TEST_F(Capture, OnlyEscapeMarksACaptureAsEscapedUntilTheNextOneBegins)
{
    keyboard_player();
    // The Escape row comes last on purpose: it leaves the mark set, so the capture begun after the
    // loop has something to reset.
    struct Case {
        SDL_Keycode sym;
        SDL_Scancode scancode;
        bool escaped;
    } const cases[] = {{SDLK_w, SDL_SCANCODE_W, false},
                       {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, false},
                       {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true}};
    for (const Case &c : cases) {
        launcher_model_begin_capture(m(), kCross);
        feed(key_down(c.sym, c.scancode));
        EXPECT_FALSE(state().capturing);
        EXPECT_EQ(state().capture_escaped, c.escaped) << c.sym;
    }
    launcher_model_begin_capture(m(), kCross);
    EXPECT_FALSE(state().capture_escaped) << "a new capture starts unmarked";
    launcher_model_cancel_capture(m());
    launcher_model_begin_hk_capture(m(), 0);
    feed(key_down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(state().capture_escaped) << "a hotkey capture is not a key or pad capture";
}

TEST_F(Capture, BackspaceUnbindsKeysAndPads)
{
    keyboard_player();
    // A key is bound first so that the clearing shows. The binds calls count players from 1, while
    // the source calls and label arrays count from 0.
    launcher_binds_set_button_slot(m(), 1, kCross, 1, SDL_SCANCODE_K);
    launcher_model_begin_capture_slot(m(), kCross, 1);
    feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
    EXPECT_EQ(alt_key(kCross), "(unbound)");
    EXPECT_FALSE(state().capturing);

    launcher_model_begin_capture(m(), kCross);
    // Only a fresh Backspace clears. With the repeat flag set it binds like another key, in line
    // with single captures accepting repeats.
    feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, true));
    EXPECT_EQ(key(kCross), "Backspace") << "a repeated Backspace is an ordinary key";

    pad_player();
    // The argument after the input is the kind of binding: 1 with a button number binds that
    // button, and 0, used further down, clears the entry.
    launcher_binds_set_pad_button(m(), 1, kCross, 1, SDL_CONTROLLER_BUTTON_B, 0);
    ASSERT_EQ(pad(kCross), "b");
    launcher_model_begin_pad_capture(m(), kCross);
    feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
    EXPECT_FALSE(state().capturing);
    EXPECT_NE(pad(kCross), "b");
    const std::string input_ini = (dir_ / "input.ini").string();
    const std::string by_backspace = binding_files::slurp(input_ini);
    // Repeats the bind and clears it through the binds call, so the two files can be compared as
    // whole text and not only by label.
    launcher_binds_set_pad_button(m(), 1, kCross, 1, SDL_CONTROLLER_BUTTON_B, 0);
    launcher_binds_set_pad_button(m(), 1, kCross, 0, 0, 0);
    EXPECT_EQ(binding_files::slurp(input_ini), by_backspace) << "Backspace clears the pad's entry (kind 0)";

    launcher_model_begin_assist_capture(m(), 0, true);
    feed(key_down(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
    // Zero is the empty value for an assist's pad shortcut; a single button starts at 1.
    EXPECT_EQ(m()->settings.shortcut_pads[0], 0);
    EXPECT_FALSE(state().capturing);
}

TEST_F(Capture, PolledDpadWritesWhatTheEventWrites)
{
    pad_player();
    const std::string input_ini = (dir_ / "input.ini").string();
    launcher_model_begin_pad_capture(m(), kUp);
    frame();
    feed(pad_button(kPadId, SDL_CONTROLLER_BUTTON_DPAD_UP));
    const std::string by_event = binding_files::slurp(input_ini);
    EXPECT_EQ(pad(kUp), "dpup");

    // Clears the entry so that the polled path has to write it again. The check below proves the
    // file changed; without that, the last comparison could pass on what the event had left.
    launcher_binds_set_pad_button(m(), 1, kUp, 0, 0, 0);
    ASSERT_NE(binding_files::slurp(input_ini), by_event);
    launcher_model_begin_pad_capture(m(), kUp);
    // The order matters: this frame sees the pad at rest and lets the capture listen, and the next
    // one finds d-pad up held. No event is fed, so the binding can come only from polling.
    frame();
    g_fake_pads[kPadId] = {1u << SDL_CONTROLLER_BUTTON_DPAD_UP, false};
    frame();
    EXPECT_FALSE(state().capturing);
    EXPECT_EQ(binding_files::slurp(input_ini), by_event);
}

} // namespace
