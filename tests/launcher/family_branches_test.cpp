// The launcher's binding interface on the other console families, with models made from games that
// name their system, against temporary binding files and config.ini: which store each console's
// keys and pads reach, the labels the model shows, and the SNES pads' entries of config.ini.
#include <SDL2/SDL.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_platform.h"
#include "launcher/talvikui_keybinds.h"
#include "launcher/tvui_gb_binds.h"
#include "launcher/tvui_n64_binds.h"

namespace {

namespace fs = std::filesystem;
using binding_files::slurp;
using binding_files::spit;

// Opens a launcher model for a named system and drives the launcher_binds calls on it, then
// compares the model's labels with the text in the files. The system name decides where a change
// goes: SNES pads to config.ini, SNES and GBA keys to the generic keybinds.ini, the other consoles
// to the file the test names. open() has to come first, because it loads the bindings and fixes
// the paths that later calls use without being told. Those calls count players from 1, while the
// label arrays and the seat fields count from 0.
constexpr char kGuidA[] = "030000005e0400008e02000010010000";
constexpr char kGuidB[] = "03000000ffff00000000000000000b0b";
// The model's index for the SNES A button, after the four directions. It differs from the button's
// place in config.ini, where A is the seventh name.
constexpr int kSnesA = 4;

bool has_line(const std::string &text, const std::string &line)
{
    // Matches complete lines, so "Name = " finds an emptied entry and not one that still has a
    // value after it.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

LauncherGamepadInfo fake_pad(s32 id, const char *name, const char *guid)
{
    LauncherGamepadInfo pad{};
    // Overwrites the zeroed id; fields not set in this function stay zero. The name and guid are
    // copied with snprintf, which cuts long text to the array and terminates it.
    pad.id = id;
    std::snprintf(pad.name, sizeof pad.name, "%s", name);
    std::snprintf(pad.guid, sizeof pad.guid, "%s", guid);
    return pad;
}

// Each test runs in its own folder, where the generic store keeps its keybinds.ini.
class FamilyBranches : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        old_cwd_ = fs::current_path();
        // The folder has to exist first, hence the base class call above. SNES and GBA models are
        // opened without a binding path, so their file lands in the current directory.
        fs::current_path(dir_);
        config_ = (dir_ / "config.ini").string();
        talvikui_keybinds_reset_player(1);
        talvikui_keybinds_reset_player(2);
    }
    void TearDown() override
    {
        // These globals outlive the fixture, while the path strings belong to it, so they are
        // cleared before those strings go.
        g_launcher_config_path = nullptr;
        g_launcher_keybinds_path = nullptr;
        // Leaves the test folder before the base class cleans up, as some systems refuse to remove
        // the current directory.
        fs::current_path(old_cwd_);
        FolderTest::TearDown();
    }
    LauncherModel *m() { return model_.get(); }
    // A model of the system's game, its bindings loaded from keybinds (empty: the console default).
    void open(const char *system, const std::string &keybinds = "")
    {
        TalvikLauncherCGameInfo game{};
        game.system_name = system;
        game.max_players = 8;
        launcher_model_init(m(), nullptr, &game, nullptr);
        // Kept in a member and not in a local, so that the text stays alive for later calls, which
        // take no path of their own. An empty name becomes a null pointer in the load call.
        keybinds_ = keybinds.empty() ? "" : (dir_ / keybinds).string();
        // The generic store prints a line when it loads or creates its file; capturing it keeps
        // the test output readable.
        testing::internal::CaptureStdout();
        launcher_binds_load(m(), config_.c_str(), keybinds_.empty() ? nullptr : keybinds_.c_str());
        testing::internal::GetCapturedStdout();
    }
    void give_pad(int seat, const char *guid, const char *name = "Pad")
    {
        // The pad id is fixed at 1, so a test that sees another id knows that it came from a later
        // step.
        launcher_model_set_source(m(), seat, TALVIK_SOURCE_GAMEPAD, 1, name, guid);
    }
    // Returning a string makes the comparisons in the tests compare text and not addresses.
    std::string key_label(int seat, int input) { return m()->labels.key_labels[seat][input]; }
    std::string alt_label(int seat, int input) { return m()->labels.alt_key_labels[seat][input]; }
    std::string pad_label(int seat, int input) { return m()->labels.pad_labels[seat][input]; }

    fs::path old_cwd_;
    std::string config_;
    std::string keybinds_;
    // Google Test builds a new fixture for each test, so no labels or settings carry over from the
    // one before.
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

// ---- SNES ----

TEST_F(FamilyBranches, SnesPadLabelsComeFromGamepadMapOrItsDefaults)
{
    open("SUPER NINTENDO");
    const char *want[] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B",     "A",
                          "Y",        "X",          "L1",         "R1",          "Start", "Back"};
    for (int input = 0; input < 12; ++input) EXPECT_EQ(pad_label(0, input), want[input]) << input;
    EXPECT_EQ(key_label(0, 0), "Up");
    EXPECT_EQ(key_label(0, kSnesA), "X") << "the generic store's a";

    // The first list gives two names and then a comment, so the other ten positions fall back to
    // their defaults. The second has empty entries, which mean unbound, and leaves out the twelfth
    // name, which again takes the default.
    spit(config_, "[gamepadmap]\n  controls = DpadUp , DpadDown # the rest as before\n"
                  "ControlsP2 = dpadup, , , , Guide, r2, lb, l3, Odd, , r1\n");
    launcher_binds_refresh(m());
    for (int input = 0; input < 12; ++input) EXPECT_EQ(pad_label(0, input), want[input]) << input;
    // The list is in config.ini order, the labels in model order. Input 4 shows position 6, "lb",
    // as L1; input 10 shows position 5, "r2"; input 9 shows the missing position 11 as the default
    // R1. Names without a display form, such as "Odd", appear as typed.
    const char *p2[] = {"dpadup", "(unbound)", "(unbound)", "(unbound)", "L1",  "L3",
                        "Odd",    "(unbound)", "R1",        "R1",        "R2",  "Guide"};
    for (int input = 0; input < 12; ++input) EXPECT_EQ(pad_label(1, input), p2[input]) << input;
}

TEST_F(FamilyBranches, SnesPadBindingWritesTheNameAtItsConfigPosition)
{
    open("SUPER NINTENDO");
    spit(config_, "[Video]\nScale = 3\n");
    // Button 1 is B, which is A's default already, yet the whole list is still written out. The
    // arguments after the input are kind, code and sign.
    launcher_binds_set_pad_button(m(), 1, kSnesA, 1, 1, 0);
    const std::string written = slurp(config_);
    EXPECT_TRUE(has_line(written, "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"))
        << written;
    EXPECT_EQ(written.rfind("[Video]\nScale = 3\n", 0), 0u);
    launcher_binds_set_pad_button(m(), 1, kSnesA, 1, 2, 0);
    EXPECT_TRUE(has_line(slurp(config_), "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, X, A, Y, X, Lb, Rb"));
    EXPECT_EQ(pad_label(0, kSnesA), "X");
    const std::string before = slurp(config_);
    // Four changes that must be refused: the negative side of a trigger axis, a button past the
    // named ones, an unknown kind, and a third player, for whom config.ini has no list.
    launcher_binds_set_pad_button(m(), 1, kSnesA, 2, 4, -1);
    launcher_binds_set_pad_button(m(), 1, kSnesA, 1, 15, 0);
    launcher_binds_set_pad_button(m(), 1, kSnesA, 3, 1, 0);
    launcher_binds_set_pad_button(m(), 3, kSnesA, 1, 1, 0);
    EXPECT_EQ(slurp(config_), before);
    EXPECT_EQ(pad_label(0, kSnesA), "X");
    launcher_binds_set_pad_button(m(), 2, 8, 2, 5, 1);
    // Unbinding leaves an empty entry at the front of the list. Dropping it would shift the later
    // names onto the wrong buttons.
    launcher_binds_set_pad_button(m(), 2, 0, 0, 0, 0);
    EXPECT_TRUE(has_line(slurp(config_), "ControlsP2 = , DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, R2, Rb"));
    EXPECT_EQ(pad_label(1, 8), "R2");
    EXPECT_EQ(pad_label(1, 0), "(unbound)");
    launcher_binds_reset_player(m(), 2);
    EXPECT_TRUE(has_line(slurp(config_), "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"));
    EXPECT_EQ(pad_label(1, 0), "D-Pad Up");
}

TEST_F(FamilyBranches, SnesProfilesIgnoreCaseAndDeletingEmptiesThem)
{
    open("SUPER NINTENDO");
    // The section name differs in case from the pad's guid "ABC" and must still be found. The
    // deadzone of 140 is cut to 100, the line behind the semicolon is skipped, and the spaces
    // around the name are trimmed.
    spit(config_, "[controller.abc]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Y, A, Y, X, Lb, Rb\n"
                  "Deadzone = 140\n; Name = hidden\nName =  Arcade Stick \n");
    give_pad(0, "ABC");
    EXPECT_EQ(launcher_binds_snes_profile_exists(m(), 1), 1);
    // Copies the profile into player 1's settings: the deadzone, the pad name and the buttons,
    // where the seventh name, Y, becomes the label for A.
    launcher_binds_apply_snes_pad_profile(m(), 1);
    EXPECT_EQ(m()->settings.deadzone[0], 100);
    EXPECT_STREQ(m()->seats.seat_pad_name[0], "Arcade Stick");
    EXPECT_EQ(pad_label(0, kSnesA), "Y");
    EXPECT_TRUE(has_line(slurp(config_), "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Y, A, Y, X, Lb, Rb"));

    launcher_binds_rename_snes_gamepad(m(), 1, "My Stick");
    std::string text = slurp(config_);
    EXPECT_TRUE(has_line(text, "Name = My Stick"));
    EXPECT_TRUE(has_line(text, "NameCustom = 1"));
    EXPECT_EQ(text.find("[Controller.ABC]"), std::string::npos) << "the existing section is used";

    // Deleting blanks the entries and leaves the section in place. A profile therefore exists by
    // its contents and not by its header, and applying the blank one gives the default deadzone of
    // 10.
    launcher_binds_delete_snes_gamepad(m(), 1);
    text = slurp(config_);
    for (const char *line : {"Controls = ", "Name = ", "Deadzone = ", "NameCustom = 0"})
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    EXPECT_EQ(launcher_binds_snes_profile_exists(m(), 1), 0);
    launcher_binds_apply_snes_pad_profile(m(), 1);
    EXPECT_EQ(m()->settings.deadzone[0], 10);

    m()->settings.deadzone[0] = 33;
    // The file's name entry was blanked above, so "My Stick" comes from the name the model still
    // holds for the seat.
    launcher_binds_save_snes_gamepad(m(), 1);
    text = slurp(config_);
    EXPECT_TRUE(has_line(text, "Deadzone = 33"));
    EXPECT_TRUE(has_line(text, "Name = My Stick"));
    EXPECT_EQ(launcher_binds_snes_profile_exists(m(), 1), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(m(), 2), 0) << "player 2 has no pad";
}

TEST_F(FamilyBranches, SnesHydrationGivesFreePadsAndSavedNames)
{
    open("SUPER NINTENDO");
    spit(config_, std::string("[Controller.") + kGuidB + "]\nName = Saved B\nDeadzone = 25\n");
    // Both seats ask for a pad but name none, then the second is given pad A. Seat 0 is left for
    // hydration to fill.
    for (int seat = 0; seat < 2; ++seat) {
        m()->settings.input_source[seat] = TALVIK_SOURCE_GAMEPAD;
        m()->settings.pad_guid[seat][0] = '\0';
    }
    give_pad(1, kGuidA, "Gamepad");
    const LauncherGamepadInfo pads[] = {fake_pad(3, "No Guid", ""), fake_pad(4, "Pad A", kGuidA),
                                        fake_pad(5, "Pad B", kGuidB)};
    // Seat 0 goes through the list in order: the first pad has no guid, the second is already used
    // by the other seat, so it gets pad B with its saved name and deadzone. Seat 1 keeps its pad,
    // and its placeholder name and id 1 are replaced by "Pad A" and 4.
    launcher_binds_hydrate_snes_pad_names(m(), pads, 3);
    EXPECT_STREQ(m()->settings.pad_guid[0], kGuidB) << "player 2 already uses pad A";
    EXPECT_STREQ(m()->seats.seat_pad_name[0], "Saved B");
    EXPECT_EQ(m()->settings.deadzone[0], 25);
    EXPECT_STREQ(m()->seats.seat_pad_name[1], "Pad A");
    EXPECT_EQ(m()->seats.seat_pad_id[1], 4);
}

TEST_F(FamilyBranches, GenericKeysGoToTheirOwnKeybindsFile)
{
    open("SUPER NINTENDO");
    ASSERT_TRUE(fs::exists(dir_ / "keybinds.ini"));
    launcher_binds_set_button(m(), 2, kSnesA, SDL_SCANCODE_P);
    EXPECT_EQ(key_label(1, kSnesA), "P");
    EXPECT_EQ(key_label(0, kSnesA), "X");
    EXPECT_NE(slurp(dir_ / "keybinds.ini").find("[player2]\na       = P\n"), std::string::npos);
    // The generic store has two players and one key per button, so player 3 and slot 1 must both
    // be ignored.
    launcher_binds_set_button(m(), 3, kSnesA, SDL_SCANCODE_P);
    launcher_binds_set_button_slot(m(), 1, kSnesA, 1, SDL_SCANCODE_P);
    EXPECT_EQ(key_label(0, kSnesA), "X");

    open("GAME BOY ADVANCE");
    EXPECT_EQ(key_label(1, 6), "C") << "the GBA's L is the generic store's l";
    // Input 9 of the GBA is the generic store's button 7, "select". Reading the store directly
    // checks this translation and not just the label.
    launcher_binds_set_button(m(), 1, 9, SDL_SCANCODE_F1);
    EXPECT_EQ(talvikui_keybinds_get_button(1, 7), SDL_SCANCODE_F1);
}

// ---- Game Boy ----

TEST_F(FamilyBranches, GameBoyShowsPlayerOneOnly)
{
    open("GAME BOY", "runtime_prefs.ini");
    EXPECT_EQ(key_label(0, 4), "Z");
    EXPECT_EQ(alt_label(0, 4), "J");
    EXPECT_EQ(alt_label(0, 6), "(unbound)");
    // A copy of the whole label block, so that one comparison covers all seats after the three
    // calls for player 2.
    const LauncherBindingLabels before = m()->labels;
    launcher_binds_set_button(m(), 2, 4, SDL_SCANCODE_P);
    launcher_binds_set_button_slot(m(), 2, 4, 1, SDL_SCANCODE_P);
    launcher_binds_reset_player(m(), 2);
    EXPECT_EQ(std::memcmp(&before, &m()->labels, sizeof before), 0);
    EXPECT_FALSE(fs::exists(keybinds_)) << "nothing was written";
    // Z was the first key of a. Giving it to up's second slot takes it away from a, and the change
    // shows in both labels and in the file.
    launcher_binds_set_button_slot(m(), 1, 0, 1, SDL_SCANCODE_Z);
    EXPECT_EQ(alt_label(0, 0), "Z");
    EXPECT_EQ(key_label(0, 4), "(unbound)") << "the key moved";
    EXPECT_TRUE(has_line(slurp(keybinds_), "keyboard.a.0=none"));
    // K goes to a, so b's second slot must not hold it afterwards.
    launcher_binds_set_button(m(), 1, 4, SDL_SCANCODE_K);
    EXPECT_EQ(key_label(0, 4), "K");
    EXPECT_EQ(alt_label(0, 5), "(unbound)");
}

// ---- Genesis ----

TEST_F(FamilyBranches, GenesisPadLabelsUseSdlNames)
{
    open("SEGA GENESIS", "settings.ini");
    EXPECT_EQ(pad_label(0, 4), SDL_GameControllerGetStringForButton(SDL_CONTROLLER_BUTTON_B));
    EXPECT_EQ(key_label(1, 0), "I");
    EXPECT_EQ(key_label(2, 0), "(unbound)");
    EXPECT_EQ(key_label(7, 0), "(unbound)");
    EXPECT_EQ(pad_label(7, 0), "(unbound)");
    launcher_binds_set_pad_button(m(), 1, 0, 2, SDL_CONTROLLER_AXIS_LEFTY, -1);
    // An axis label is SDL's own name followed by the sign. Axis 9 has no SDL name, so the next
    // case falls back to "axis+".
    EXPECT_EQ(pad_label(0, 0), std::string(SDL_GameControllerGetStringForAxis(SDL_CONTROLLER_AXIS_LEFTY)) + "-");
    launcher_binds_set_pad_button(m(), 2, 1, 2, 9, 1);
    EXPECT_EQ(pad_label(1, 1), "axis+");
    launcher_binds_set_pad_button(m(), 2, 2, 0, 0, 0);
    EXPECT_EQ(pad_label(1, 2), "(unbound)");
    launcher_binds_set_button(m(), 2, 3, SDL_SCANCODE_H);
    EXPECT_EQ(key_label(1, 3), "H");
    EXPECT_TRUE(has_line(slurp(keybinds_), "pad.Up = axis:1:-"));
    // The launcher offers keys for two Genesis players, so a change for the third leaves the label
    // unbound.
    launcher_binds_set_button(m(), 3, 3, SDL_SCANCODE_H);
    EXPECT_EQ(key_label(2, 3), "(unbound)");
    launcher_binds_reset_player(m(), 2);
    EXPECT_EQ(key_label(1, 3), "L");
}

// ---- N64 ----

TEST_F(FamilyBranches, N64SeatsShareTheKeyboardAndPadsReachInputCfg)
{
    open("NINTENDO 64", "input.cfg");
    // There is one keyboard for the whole console, so a change made for player 3 appears on all
    // eight seats.
    launcher_binds_set_button(m(), 3, 0, SDL_SCANCODE_M);
    for (int seat = 0; seat < 8; ++seat) {
        EXPECT_EQ(key_label(seat, 0), "M") << seat;
        EXPECT_EQ(key_label(seat, 2), "Left Shift") << seat;
    }
    // Player 2 now has a pad, which is what lets the pad changes below through. The same call for
    // player 1, who has none, must not touch the shared pad lines.
    give_pad(1, kGuidA, "Pad A");
    launcher_binds_set_pad_button(m(), 2, 4, 2, 1, -1);
    EXPECT_TRUE(has_line(slurp(keybinds_), "pad.DPAD_UP.0=axis-:1"));
    launcher_binds_set_pad_button(m(), 2, 5, 1, 3, 0);
    EXPECT_TRUE(has_line(slurp(keybinds_), "pad.DPAD_DOWN.0=button:3"));
    launcher_binds_set_pad_button(m(), 2, 6, 0, 0, 0);
    EXPECT_TRUE(has_line(slurp(keybinds_), "pad.DPAD_LEFT.0=none"));
    EXPECT_TRUE(fs::exists(dir_ / "input.ini"));
    launcher_binds_set_pad_button(m(), 1, 6, 1, 3, 0);
    EXPECT_TRUE(has_line(slurp(keybinds_), "pad.DPAD_LEFT.0=none")) << "seat 1 has no pad";

    // The last three arguments are slot, kind and value; kind 5 is written as "joybtn". The seat's
    // source picks the device: pad lines for player 2, keyboard lines for player 1.
    launcher_binds_set_field(m(), 2, 7, 1, 5, 2);
    EXPECT_TRUE(has_line(slurp(keybinds_), "pad.DPAD_RIGHT.1=joybtn:2"));
    launcher_binds_set_field(m(), 1, 7, 1, 5, 2);
    EXPECT_TRUE(has_line(slurp(keybinds_), "kb.DPAD_RIGHT.1=joybtn:2")) << "a keyboard seat's field";
    // Kind 1 is a key, so it goes to the keyboard lines although player 2 holds a pad.
    launcher_binds_set_field(m(), 2, 0, 0, 1, SDL_SCANCODE_N);
    EXPECT_EQ(key_label(5, 0), "N");
    launcher_binds_set_field(m(), 1, 0, 0, 0, -1);
    EXPECT_EQ(key_label(5, 0), "\u2014");

    // A reset follows the seat's source too: for player 2 it restores the pad lines and leaves the
    // keyboard's A unbound, and the reset for player 1 then brings back X.
    launcher_binds_reset_player(m(), 2);
    EXPECT_TRUE(has_line(slurp(keybinds_), "pad.DPAD_UP.0=button:11"));
    EXPECT_TRUE(has_line(slurp(keybinds_), "kb.A.0=none")) << "the keyboard stays";
    launcher_binds_reset_player(m(), 1);
    EXPECT_EQ(key_label(0, 0), "X");

    launcher_binds_rename_n64_gamepad(m(), 2, "Renamed");
    EXPECT_STREQ(m()->seats.seat_pad_name[1], "Renamed");
    launcher_binds_delete_n64_gamepad(m(), 2);
    EXPECT_EQ(m()->settings.input_source[1], TALVIK_SOURCE_KEYBOARD);
}

// ---- NES ----

TEST_F(FamilyBranches, NesZapperCameraAndKeys)
{
    const std::string file = (dir_ / "nes.ini").string();
    // The crosshair line is missing, so the model must show its default, on, next to the mouse
    // setting read from the file.
    spit(file, "[zapper]\nmouse = false\n");
    open("NINTENDO", "nes.ini");
    EXPECT_FALSE(m()->game.zapper_mouse);
    EXPECT_TRUE(m()->game.zapper_crosshair);
    launcher_binds_refresh_camera(m());
    EXPECT_STREQ(m()->labels.camera_labels[0], "Keypad 8");
    launcher_binds_set_camera(m(), 0, SDL_SCANCODE_T);
    EXPECT_STREQ(m()->labels.camera_labels[0], "T");
    launcher_binds_reset_camera(m());
    EXPECT_STREQ(m()->labels.camera_labels[0], "Keypad 8");
    // Player 4 is the last with NES keys, so seat 3 changes while seat 4 stays unbound.
    launcher_binds_set_button(m(), 4, 0, SDL_SCANCODE_T);
    EXPECT_EQ(key_label(3, 0), "T");
    EXPECT_EQ(key_label(4, 0), "(unbound)");
    // Takes no model, so the change goes to the loaded file and the model's own zapper values stay
    // as they were.
    launcher_binds_set_zapper(1, 0);
    EXPECT_TRUE(has_line(slurp(file), "mouse = true"));
    EXPECT_TRUE(has_line(slurp(file), "crosshair = false"));
    launcher_binds_reset_player(m(), 4);
    EXPECT_EQ(key_label(3, 0), "(unbound)");

    const std::string before = slurp(file);
    // With this flag set, loading must not take over the file's values, and later changes must not
    // be written. The file now says mouse on and crosshair off, yet the model still shows off and
    // on. The camera and key changes below leave the file identical and the first camera label at
    // "Keypad 8".
    m()->display.bindings_reset_offered = true;
    m()->settings.zapper_mouse = -1;
    m()->settings.zapper_crosshair = 0;
    launcher_binds_load(m(), config_.c_str(), file.c_str());
    EXPECT_FALSE(m()->game.zapper_mouse);
    EXPECT_TRUE(m()->game.zapper_crosshair);
    launcher_binds_set_camera(m(), 0, SDL_SCANCODE_T);
    launcher_binds_set_button(m(), 1, 0, SDL_SCANCODE_T);
    launcher_binds_reset_player(m(), 1);
    EXPECT_EQ(slurp(file), before);
    EXPECT_STREQ(m()->labels.camera_labels[0], "Keypad 8");
}

} // namespace
