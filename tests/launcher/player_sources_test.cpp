// The controller page of the launcher model: player sources with the PS1 Mouse pairing, pad modes,
// the mouse and gyro settings, the skip-launcher prompt, the binding capture state with "Map All",
// and the fixed names and relay texts. The launcher window is not built yet: these drive the model
// through its C interface as the window's controller screens and capture engine call it.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "tests/launcher/launcher_model_support.h"

using namespace launcher_test;

namespace {

// The slots a "Map All" run must visit, in order, with each of the 24 inputs listed once. By the
// input table in psx_binds_test.cpp this is up, down, left, right, the left stick, cross, circle,
// square, triangle, the right stick, l1, l2, r1, r2, start, select, l3 and r3. A new input needs a
// place here, and the step bound in walk_slots must grow with it.
const int kMapAllWalk[] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// The player count decides which rules a test sees: the mouse pairing and the one-pad-one-seat
// rule hold only for max_players 1, while the default of 2 gives each seat its own plain source
// choice.
Model ps1_model(int max_players = 2)
{
    TalvikLauncherCGameInfo g = ps1_game();
    g.max_players = max_players;
    return init_model(nullptr, &g);
}

// Each call moves a seat one source on and wraps to none after the family's last source. The PS1
// has four sources after none, the cartridge family two, so the walks need five and three steps to
// come round.
TEST(LauncherPlayerSources, CyclingWalksTheFamilysSources)
{
    Model m = ps1_model();
    // The seat is set by hand so that the walk has a known start: from 0 the first step lands on 1
    // and the fifth is back at 0.
    m->settings.input_source[3] = TALVIK_SOURCE_NONE;
    std::vector<int> walk;
    for (int i = 0; i < 5; ++i) {
        launcher_model_cycle_player_src(m.get(), 3);
        walk.push_back(m->settings.input_source[3]);
    }
    EXPECT_EQ(walk, (std::vector<int>{1, 2, 3, 4, 0}));
    // Cycling also picks a pad mode that suits the new source, so the mode is checked after each
    // of the two steps.
    launcher_model_cycle_player_src(m.get(), 1);
    EXPECT_EQ(m->settings.pad_mode[1], TALVIK_PAD_DPAD) << "a keyboard takes D-Pad";
    launcher_model_cycle_player_src(m.get(), 1);
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_GAMEPAD);
    EXPECT_EQ(m->settings.pad_mode[1], TALVIK_PAD_ANALOG) << "a gamepad takes Analog";
    // Index 99 is held to 7, the last of the eight seats, which moves one step from none to the
    // keyboard.
    launcher_model_cycle_player_src(m.get(), 99);
    EXPECT_EQ(m->settings.input_source[7], TALVIK_SOURCE_KEYBOARD) << "the player index is clamped";

    TalvikLauncherCGameInfo cart = cart_game();
    Model other = init_model(nullptr, &cart);
    walk.clear();
    for (int i = 0; i < 3; ++i) {
        launcher_model_cycle_player_src(other.get(), 0);
        walk.push_back(other->settings.input_source[0]);
    }
    EXPECT_EQ(walk, (std::vector<int>{1, 2, 0}));
}

// With one player, giving player 1 a pad that the second seat holds must take it from there, or a
// single pad would drive both ports. Two-player games allow the same pad on both seats.
TEST(LauncherPlayerSources, OnePadNeverDrivesBothSeats)
{
    Model m = ps1_model(1);
    // The pad is put on the second seat first, so the next call has something to take away.
    launcher_model_set_source(m.get(), 1, TALVIK_SOURCE_GAMEPAD, 3, "Pad B", "guid-b");
    launcher_model_set_primary_source(m.get(), TALVIK_SOURCE_GAMEPAD, 3, "Pad B", "guid-b");
    EXPECT_EQ(m->settings.input_source[0], TALVIK_SOURCE_GAMEPAD);
    EXPECT_STREQ(m->settings.pad_guid[0], "guid-b");
    // The seat gives up source, GUID, shown name and slot together; a leftover in one of them
    // would still describe the pad that has moved.
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_NONE);
    EXPECT_STREQ(m->settings.pad_guid[1], "");
    EXPECT_STREQ(m->seats.seat_pad_name[1], "");
    EXPECT_EQ(m->settings.pad_slot[1], 0);

    Model two = ps1_model(2);
    launcher_model_set_source(two.get(), 1, TALVIK_SOURCE_GAMEPAD, 3, "Pad B", "guid-b");
    launcher_model_set_primary_source(two.get(), TALVIK_SOURCE_GAMEPAD, 3, "Pad B", "guid-b");
    EXPECT_EQ(two->settings.input_source[1], TALVIK_SOURCE_GAMEPAD) << "two players: plain source choice";
}

// In a one-player game the mouse and a pad share the two ports. Choosing the mouse pushes player
// 1's pad to the other seat, changing the port swaps the two, and choosing another source
// dissolves the pair.
TEST(LauncherPlayerSources, TheMouseIsPairedWithThePadOnTheOtherPort)
{
    Model m = ps1_model(1);
    launcher_model_set_primary_source(m.get(), TALVIK_SOURCE_GAMEPAD, 2, "Pad A", "guid-a");
    // The mouse brings no slot, name or GUID of its own, so seat 0 loses the pad's GUID while the
    // pad's identity travels to seat 1.
    launcher_model_set_primary_source(m.get(), TALVIK_SOURCE_MOUSE, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.input_source[0], TALVIK_SOURCE_MOUSE);
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_GAMEPAD) << "the pad moved to port 2";
    EXPECT_STREQ(m->settings.pad_guid[1], "guid-a");
    EXPECT_STREQ(m->seats.seat_pad_name[1], "Pad A");
    EXPECT_TRUE(launcher_model_mouse_pair_available(m.get()));
    // Ports count from 1 and seats from 0: the mouse on port 1 sits in seat 0, and its pad in seat
    // 1.
    EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 1);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), 1);

    // A copy of the whole model is compared byte by byte, so a change in a field that no
    // expectation names would show up too.
    const LauncherModel before = *m.get();
    launcher_model_set_primary_source(m.get(), TALVIK_SOURCE_MOUSE, 0, nullptr, nullptr);
    launcher_model_set_mouse_pair_port(m.get(), 1);
    // Port 3 does not exist and must be ignored, not held to 2, which would swap the mouse and the
    // pad.
    launcher_model_set_mouse_pair_port(m.get(), 3);
    EXPECT_EQ(std::memcmp(&before, m.get(), sizeof before), 0) << "the mouse again, or its own port: nothing";

    // The swap carries the pad's GUID back to seat 0, so the port reads 2 and the pad seat 0.
    launcher_model_set_mouse_pair_port(m.get(), 2);
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_MOUSE);
    EXPECT_STREQ(m->settings.pad_guid[0], "guid-a");
    EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 2);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), 0);
    // This call normally acts on seat 0, but a mouse already paired on port 2 counts as chosen.
    // Without that rule, choosing the mouse again would undo the player's port choice.
    launcher_model_set_primary_source(m.get(), TALVIK_SOURCE_MOUSE, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_MOUSE) << "the mouse is already on port 2";
    // The keyboard replaces the pad in seat 0, and the mouse in seat 1 goes as well, since it was
    // there only as half of the pair.
    launcher_model_set_primary_source(m.get(), TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.input_source[0], TALVIK_SOURCE_KEYBOARD);
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_NONE) << "another source ends the pairing";
    // Without a pair the port reads 0 and the pad seat -1, because 0 is a real seat number.
    EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 0);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m.get()), -1);

    Model two = ps1_model(2);
    // The mouse is written straight into the settings to show that its presence alone makes no
    // pair: with two players the queries give their "no pair" values and setting the port does
    // nothing.
    two->settings.input_source[0] = TALVIK_SOURCE_MOUSE;
    EXPECT_FALSE(launcher_model_mouse_pair_available(two.get()));
    EXPECT_EQ(launcher_model_mouse_pair_port(two.get()), 0);
    EXPECT_EQ(launcher_model_mouse_pair_pad_seat(two.get()), -1);
    launcher_model_set_mouse_pair_port(two.get(), 2);
    EXPECT_EQ(two->settings.input_source[0], TALVIK_SOURCE_MOUSE);
}

// NeGcon, mouse and GunCon are offered by family, so the cartridge model answers no to all three.
// Whether a source is a pointer depends on its number alone and needs no model.
TEST(LauncherPlayerSources, PointerSourcesAreThePs1s)
{
    Model m = ps1_model();
    EXPECT_TRUE(launcher_model_negcon_mode_available(m.get()));
    EXPECT_TRUE(launcher_model_mouse_source_available(m.get()));
    EXPECT_TRUE(launcher_model_guncon_source_available(m.get()));
    TalvikLauncherCGameInfo cart = cart_game();
    Model other = init_model(nullptr, &cart);
    EXPECT_FALSE(launcher_model_negcon_mode_available(other.get()));
    EXPECT_FALSE(launcher_model_mouse_source_available(other.get()));
    EXPECT_FALSE(launcher_model_guncon_source_available(other.get()));
    // A null model is answered with false, so a caller may ask before a model exists.
    EXPECT_FALSE(launcher_model_mouse_source_available(nullptr));
    EXPECT_FALSE(launcher_model_source_is_pointer(TALVIK_SOURCE_GAMEPAD));
    EXPECT_TRUE(launcher_model_source_is_pointer(TALVIK_SOURCE_MOUSE));
    EXPECT_TRUE(launcher_model_source_is_pointer(TALVIK_SOURCE_GUNCON));
    // Only 3 and 4 are pointer sources; 5 lies just past the last source and must not count as
    // one.
    EXPECT_FALSE(launcher_model_source_is_pointer(5));
}

// The label comes from the seat's source, then from the mouse setting for a keyboard or the pad's
// name and GUID for a gamepad. Numbers outside the source range and rows past the last seat are
// held to the nearest valid one.
TEST(LauncherPlayerSources, SourceLabels)
{
    TalvikLauncherCGameInfo g = ps1_game();
    g.mouse_offered = 1;
    Model m = init_model(nullptr, &g);
    // Both seats have a keyboard, so only the seat number can explain why just the first label
    // mentions the mouse.
    m->settings.mouse_port = 1;
    m->settings.input_source[0] = m->settings.input_source[1] = TALVIK_SOURCE_KEYBOARD;
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Keyboard") << "the mouse is player 1's";
    m->settings.mouse_port = 0;
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
    launcher_model_set_source(m.get(), 2, TALVIK_SOURCE_GAMEPAD, 0, "Gamepad", "03000000de28");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "03000000de28") << "a generic name shows the GUID";
    // The GUID stands in for a generic name only when there is one; with an empty GUID the label
    // stays "Gamepad" and does not go blank.
    launcher_model_set_source(m.get(), 2, TALVIK_SOURCE_GAMEPAD, 0, "Gamepad", "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "Gamepad");
    launcher_model_set_source(m.get(), 2, TALVIK_SOURCE_GAMEPAD, 0, "Arcade Stick", "guid");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 2), "Arcade Stick");
    // The outer values test the limits: -3 is labelled like source 0 and 9 like source 4, the last
    // one.
    const int sources[] = {-3, 0, 3, 4, 9};
    const char *ps1[] = {"None", "None", "PS1 Mouse", "GunCon", "GunCon"};
    for (int i = 0; i < 5; ++i) {
        // The index 9 - 2 is 7, the seat that row 12 is held to in the next line.
        m->settings.input_source[9 - 2] = sources[i];
        EXPECT_STREQ(launcher_model_player_src_label(m.get(), 12), ps1[i]) << "row clamped to player 8";
    }
    TalvikLauncherCGameInfo cart = cart_game();
    Model other = init_model(nullptr, &cart);
    // The PS1-only sources can still stand in the settings of another family's game, where they
    // are labelled as no source.
    for (int source : {3, 4}) {
        other->settings.input_source[0] = source;
        EXPECT_STREQ(launcher_model_player_src_label(other.get(), 0), "None");
    }
    // A null model gives an empty string and not a null pointer, so the result can be drawn as it
    // is.
    EXPECT_STREQ(launcher_model_player_src_label(nullptr, 0), "");
}

// A mode change is stored only if the game offers pad modes with analog, the seat's source can use
// the mode and the family knows it. A refused change leaves the old mode in place.
TEST(LauncherPadModes, SetPadModeRules)
{
    Model m = ps1_model();
    launcher_model_set_source(m.get(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    m->settings.pad_mode[0] = TALVIK_PAD_DPAD;
    launcher_model_set_pad_mode(m.get(), 0, TALVIK_PAD_ANALOG);
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_DPAD) << "a keyboard has no stick";
    // NeGcon is written directly, so the following call shows that a keyboard may still go to
    // D-Pad from another mode.
    m->settings.pad_mode[0] = TALVIK_PAD_NEGCON;
    launcher_model_set_pad_mode(m.get(), 0, TALVIK_PAD_DPAD);
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_DPAD);

    launcher_model_set_source(m.get(), 1, TALVIK_SOURCE_GAMEPAD, 0, "Pad", "g");
    // Row 6 gets a marker value, so a write to the player's own row instead of row 1 would be
    // noticed.
    m->settings.pad_mode[6] = 0;
    struct Case {
        int mode, stored;
    };
    // On the PS1's own table 3 is stored as given and other numbers are held to 1 or 2: 0 and -4
    // become 1, while 7 becomes 2 and not 3.
    for (const Case &c : {Case{3, 3}, Case{2, 2}, Case{0, 1}, Case{7, 2}, Case{-4, 1}}) {
        launcher_model_set_pad_mode(m.get(), 6, c.mode);
        EXPECT_EQ(m->settings.pad_mode[1], c.stored) << "player 7 counts as player 2; mode " << c.mode;
    }
    EXPECT_EQ(m->settings.pad_mode[6], 0) << "only players 1 and 2 have pad modes here";

    TalvikLauncherCGameInfo cart = cart_game();
    // Both switches are needed before a cartridge game accepts mode changes, so the refusal below
    // can come only from the family.
    cart.pad_modes_offered = cart.analog_offered = 1;
    Model other = init_model(nullptr, &cart);
    other->settings.pad_mode[0] = TALVIK_PAD_ANALOG;
    launcher_model_set_pad_mode(other.get(), 0, TALVIK_PAD_NEGCON);
    EXPECT_EQ(other->settings.pad_mode[0], TALVIK_PAD_ANALOG) << "NeGcon is a PS1 pad";

    const LauncherPadModeEntry modes[] = {{5, 10}, {6, 30}};
    // The model points at its profile, so the test edits a copy and points the model there,
    // leaving the profile it was given unchanged.
    LauncherSystemProfile family = *other->media.system;
    family.pad_modes = modes;
    family.pad_mode_count = 2;
    other->media.system = &family;
    // With a table of its own the family takes exactly the listed modes. Mode 2 is refused without
    // being moved to a neighbour, while 6 passes although it is above the PS1's modes.
    launcher_model_set_pad_mode(other.get(), 0, 2);
    EXPECT_EQ(other->settings.pad_mode[0], TALVIK_PAD_ANALOG) << "not in the family's table";
    launcher_model_set_pad_mode(other.get(), 0, 6);
    EXPECT_EQ(other->settings.pad_mode[0], 6);

    Model plain = init_model(nullptr, &cart);
    // The switch is cleared after the start, so the refusal shows that it is read at each change
    // and not only when the model is built.
    plain->media.analog_offered = false;
    plain->settings.pad_mode[0] = TALVIK_PAD_ANALOG;
    launcher_model_set_pad_mode(plain.get(), 0, TALVIK_PAD_DPAD);
    EXPECT_EQ(plain->settings.pad_mode[0], TALVIK_PAD_ANALOG) << "pad modes need analog offered";
}

// The number of inputs that can be bound comes from the entry for the player's pad mode, held
// between 0 and the family's own count. Without a matching entry the family's count is used, and
// without a profile it is 12.
TEST(LauncherPadModes, ButtonLimitFollowsThePadModeEntry)
{
    Model m = ps1_model();
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 24);
    // Each entry is a mode and its input count. The 40 lies above the PS1's 24 and must come out
    // as 24; the -2 must come out as 0.
    const LauncherPadModeEntry modes[] = {{1, 10}, {2, 40}, {3, -2}};
    LauncherSystemProfile family = *m->media.system;
    family.pad_modes = modes;
    family.pad_mode_count = 3;
    m->media.system = &family;
    struct Case {
        int player, mode, buttons;
    };
    // Player 5 is read from row 1, like each player after the first, and mode 9 has no entry, so
    // it falls back to 24.
    for (const Case &c : {Case{0, 1, 10}, Case{1, 2, 24}, Case{5, 3, 0}, Case{1, 9, 24}}) {
        m->settings.pad_mode[c.player > 1 ? 1 : c.player] = c.mode;
        EXPECT_EQ(launcher_model_active_button_count(m.get(), c.player), c.buttons) << c.mode;
    }
    // Player 1 is still in mode 1, whose entry says 10, but a table length of 0 hides the entry
    // and the family's 14 applies. The edit reaches the model because it holds a pointer to this
    // copy.
    family.pad_mode_count = 0;
    family.button_count = 14;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 14);
    m->media.system = nullptr;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 12);
}

// The note appears for known digital-only titles, and only where analog is offered at all. A null
// result means there is nothing to show.
TEST(LauncherPadModes, DigitalOnlyTitleNote)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    EXPECT_EQ(launcher_model_analog_note(m.get()), nullptr);
    // Only the title differs from the first model, so the title alone brings up the note.
    g.title = "Lantern Circuit";
    Model digital = init_model(nullptr, &g);
    EXPECT_STREQ(launcher_model_analog_note(digital.get()), "this game does not use the analog stick");
    g.analog_offered = 0;
    Model no_modes = init_model(nullptr, &g);
    EXPECT_EQ(launcher_model_analog_note(no_modes.get()), nullptr);
}

// Turning the mouse on moves a gamepad seat to the keyboard, and each numeric setting is held to
// its own range. What the game does not offer stays as it was.
TEST(LauncherMouseAndStick, MouseSourceAndSettings)
{
    TalvikLauncherCGameInfo cart = cart_game();
    cart.pad_modes_offered = cart.analog_offered = 1;
    Model off = init_model(nullptr, &cart);
    off->settings.input_source[0] = TALVIK_SOURCE_GAMEPAD;
    launcher_model_set_mouse_source(off.get(), true);
    EXPECT_EQ(off->settings.input_source[0], TALVIK_SOURCE_GAMEPAD) << "the mouse is not offered";

    cart.mouse_offered = 1;
    Model m = init_model(nullptr, &cart);
    launcher_model_set_source(m.get(), 0, TALVIK_SOURCE_GAMEPAD, 4, "Pad", "guid");
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_ANALOG);
    // The seat drops its slot, GUID and name along with the pad, and the mode falls to D-Pad, the
    // one a keyboard can use.
    launcher_model_set_mouse_source(m.get(), true);
    EXPECT_EQ(m->settings.input_source[0], TALVIK_SOURCE_KEYBOARD) << "not a PS1 question";
    EXPECT_EQ(m->settings.pad_slot[0], 0);
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_STREQ(m->seats.seat_pad_name[0], "");
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_DPAD);
    EXPECT_EQ(m->settings.mouse_port, 1);
    // NeGcon serves as a marker here: switching the mouse off clears only the mouse port and must
    // not pick a new pad mode.
    m->settings.pad_mode[0] = TALVIK_PAD_NEGCON;
    launcher_model_set_mouse_source(m.get(), false);
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_NEGCON);
    EXPECT_EQ(m->settings.mouse_port, 0);

    // Mouse sensitivity is held to 0.01 to 0.5, so 0 cannot leave the pointer dead.
    launcher_model_set_mouse_sensitivity(m.get(), 2.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
    launcher_model_set_mouse_sensitivity(m.get(), 0.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
    // The starting values are read first, so the test holds whatever the defaults are. The
    // negation also requires each flag to be exactly 0 or 1.
    const int invert_x = m->settings.mouse_invert_x, invert_y = m->settings.mouse_invert_y;
    launcher_model_toggle_mouse_invert_x(m.get());
    launcher_model_toggle_mouse_invert_y(m.get());
    EXPECT_EQ(m->settings.mouse_invert_x, !invert_x);
    EXPECT_EQ(m->settings.mouse_invert_y, !invert_y);
    // Negative codes are stored as -1. Button 3 lies past the last slot, 2, and its write comes
    // last so that the checks below show it disturbed neither earlier binding.
    launcher_model_set_mouse_bind(m.get(), 2, -7);
    launcher_model_set_mouse_bind(m.get(), 0, 5);
    launcher_model_set_mouse_bind(m.get(), 3, 9);
    EXPECT_EQ(m->settings.mouse_buttons[2], -1);
    EXPECT_EQ(m->settings.mouse_buttons[0], 5);

    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f) << "gyro not offered";
    // The same call is repeated once gyro is offered: 9 is now held to 4, and 0.1 is raised to
    // 0.25.
    m->options.gyro_offered = true;
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
    launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);

    // Deadzones are percentages from 0 to 100, for direct values and steps alike: 140 becomes 100,
    // a step of -30 leaves 70, and the huge negative step stops at 0.
    launcher_model_set_deadzone(m.get(), 1, 140);
    EXPECT_EQ(m->settings.deadzone[1], 100);
    launcher_model_deadzone_delta(m.get(), 1, -30);
    EXPECT_EQ(m->settings.deadzone[1], 70);
    launcher_model_deadzone_delta(m.get(), 1, -2147483647);
    EXPECT_EQ(m->settings.deadzone[1], 0);
    // Player 20 is held to the last row, 7, which starts at 0 and therefore ends at 5.
    launcher_model_deadzone_delta(m.get(), 20, 5);
    EXPECT_EQ(m->settings.deadzone[7], 5);
}

// The request switches the setting off at once, but for switching on it only raises the prompt.
// The setting changes when the prompt is confirmed, and cancelling leaves it off.
TEST(LauncherMouseAndStick, SkipLauncherAsksBeforeSwitchingOn)
{
    Model m = ps1_model();
    m->settings.skip_launcher = 1;
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_FALSE(m->prompts.skip_launcher_prompt) << "switching off needs no prompt";
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_TRUE(m->prompts.skip_launcher_prompt);
    launcher_model_skip_cancel(m.get());
    EXPECT_FALSE(m->prompts.skip_launcher_prompt);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    launcher_model_request_skip_toggle(m.get());
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    EXPECT_FALSE(m->prompts.skip_launcher_prompt);
}

// ---- capture ----

std::vector<int> armed_flags(const LauncherModel &m)
{
    const LauncherCaptureState &c = m.capture;
    // The order is input capture, pad, shortcut, hotkey, camera. Checking all five in one row
    // shows both what a call armed and what it cleared.
    return {c.capturing, c.capture_pad, c.assist_capturing, c.hotkey_capturing, c.camera_capturing};
}

// Hotkey, camera and input captures each replace whatever was running, but a shortcut capture ends
// only the hotkey one. Calls with an index out of range leave the state alone.
TEST(LauncherCapture, BeginFunctionsArmTheirFieldsAndClearTheOthers)
{
    Model m = ps1_model();
    launcher_model_begin_hk_capture(m.get(), 26);
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(m->capture.hotkey_slot, 26);
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{0, 0, 0, 0, 1}));
    EXPECT_EQ(m->capture.camera_slot, 11);
    launcher_model_begin_capture_slot(m.get(), 23, 1);
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{1, 0, 0, 0, 0}));
    EXPECT_EQ(m->capture.capture_slot, 23);
    EXPECT_EQ(m->capture.capture_stage, 1);
    // Starting a capture sets the release wait, so the press that started it need not be taken as
    // the new binding.
    EXPECT_TRUE(m->capture.capture_wait_release);
    launcher_model_begin_camera_capture(m.get(), 2);
    launcher_model_begin_assist_capture(m.get(), 0, true);
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{0, 0, 0, 0, 1})) << "no assist shortcuts in this game";
    // The same request is accepted once the game has two shortcuts; index 1 is the last of them.
    m->display.assist_count = 2;
    launcher_model_begin_assist_capture(m.get(), 1, true);
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{1, 1, 1, 0, 1})) << "a running camera capture stays";
    EXPECT_EQ(m->capture.capture_slot, 1);
    // The hotkey capture clears the flags left by the shortcut and the camera, so the next row
    // shows only what the shortcut capture does to a running hotkey capture.
    launcher_model_begin_hk_capture(m.get(), 3);
    launcher_model_begin_assist_capture(m.get(), 0, false);
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{1, 0, 1, 0, 0})) << "the hotkey capture ends";
    launcher_model_begin_camera_capture(m.get(), 2);
    launcher_model_begin_assist_capture(m.get(), 0, false);
    launcher_model_cancel_capture(m.get());
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{0, 0, 0, 0, 1})) << "cancel leaves the camera";
    launcher_model_begin_hk_capture(m.get(), 4);
    launcher_model_cancel_capture(m.get());
    EXPECT_TRUE(m->capture.hotkey_capturing) << "and the hotkey";
    // Hotkey and camera captures end through cancel functions of their own, since the general
    // cancel leaves both running.
    launcher_model_cancel_hk_capture(m.get());
    launcher_model_begin_camera_capture(m.get(), 3);
    launcher_model_cancel_camera_capture(m.get());
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{0, 0, 0, 0, 0}));

    // These are the numbers just outside 0 to 23. The pad variant is included because, with no
    // capture running, it must not arm one.
    for (int bad : {-1, 24}) {
        launcher_model_begin_capture(m.get(), bad);
        launcher_model_begin_capture_slot(m.get(), bad, 1);
        launcher_model_begin_pad_capture(m.get(), bad);
    }
    launcher_model_begin_hk_capture(m.get(), 27);
    launcher_model_begin_camera_capture(m.get(), 12);
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{0, 0, 0, 0, 0})) << "invalid indexes arm nothing";
    launcher_model_begin_capture(m.get(), 5);
    // Slot 40 is invalid, yet the call still turns the running key capture for input 5 into a pad
    // capture and keeps its slot.
    launcher_model_begin_pad_capture(m.get(), 40);
    EXPECT_EQ(armed_flags(*m.get()), (std::vector<int>{1, 1, 0, 0, 0})) << "a running capture becomes a pad capture";
    EXPECT_EQ(m->capture.capture_slot, 5);
    // Stage 1 was accepted earlier; 7 is not a stage and is stored as 0.
    launcher_model_begin_capture_slot(m.get(), 5, 7);
    EXPECT_EQ(m->capture.capture_stage, 0);

    m->media.system = nullptr;
    // The running capture is ended first, so a false flag after the next call can only mean that
    // input 12 was refused.
    launcher_model_cancel_capture(m.get());
    launcher_model_begin_capture(m.get(), 12);
    EXPECT_FALSE(m->capture.capturing) << "12 inputs without a profile";
    launcher_model_begin_capture(m.get(), 11);
    EXPECT_TRUE(m->capture.capturing);
}

// A captured code is stored for the player shown on the controller page, in the key or pad table
// that the running capture asks for. The wrong kind of code is dropped.
TEST(LauncherCapture, CapturedCodesGoToTheControllerPagesPlayer)
{
    Model m = ps1_model();
    m->display.assist_count = 3;
    m->views.config_player = 1;
    launcher_model_begin_capture(m.get(), 7);
    // The pad code arrives during a key capture and must be ignored, without ending the capture
    // that then takes key 41.
    launcher_model_set_captured_pad(m.get(), 55);
    launcher_model_set_captured_key(m.get(), 41);
    EXPECT_EQ(m->settings.key_binds[1][7], 41);
    EXPECT_EQ(m->settings.pad_binds[1][7], 0) << "a key capture takes no pad input";
    EXPECT_TRUE(m->capture.capturing) << "the caller ends the capture";
    launcher_model_begin_pad_capture(m.get(), 23);
    launcher_model_set_captured_key(m.get(), 42);
    launcher_model_set_captured_pad(m.get(), 56);
    EXPECT_EQ(m->settings.pad_binds[1][23], 56);
    EXPECT_EQ(m->settings.key_binds[1][23], 0);

    const LauncherPadModeEntry modes[] = {{TALVIK_PAD_DPAD, 16}};
    LauncherSystemProfile family = *m->media.system;
    family.pad_modes = modes;
    family.pad_mode_count = 1;
    m->media.system = &family;
    // The page's player is put in the mode whose entry allows 16 inputs. Input 20 would pass the
    // PS1's general limit of 24 but not this one.
    m->settings.pad_mode[1] = TALVIK_PAD_DPAD;
    launcher_model_begin_capture(m.get(), 20);
    launcher_model_set_captured_key(m.get(), 43);
    EXPECT_EQ(m->settings.key_binds[1][20], 0) << "beyond the D-Pad mode's 16 inputs";

    // Shortcut captures store by shortcut number in tables shared by all players, so the page's
    // player plays no part here.
    launcher_model_begin_assist_capture(m.get(), 2, false);
    launcher_model_set_captured_key(m.get(), 44);
    launcher_model_begin_assist_capture(m.get(), 1, true);
    launcher_model_set_captured_pad(m.get(), 1003);
    EXPECT_EQ(m->settings.shortcut_keys[2], 44);
    EXPECT_EQ(m->settings.shortcut_pads[1], 1003);
    launcher_model_cancel_capture(m.get());
    launcher_model_set_captured_key(m.get(), 45);
    launcher_model_set_captured_pad(m.get(), 46);
    EXPECT_EQ(m->settings.shortcut_pads[1], 1003) << "nothing is stored without a capture";
}

std::vector<int> walk_slots(LauncherModel *m, std::vector<int> *pad_flags)
{
    std::vector<int> slots;
    launcher_model_begin_map_all(m);
    // The slot is noted before each advance so that the first one is included. The bound of 24
    // keeps a walk that does not end from looping forever; callers check map_all afterwards to see
    // that it did end.
    for (int step = 0; step < 24 && m->capture.map_all; ++step) {
        slots.push_back(m->capture.capture_slot);
        pad_flags->push_back(m->capture.capture_pad);
        launcher_model_map_all_advance(m);
    }
    return slots;
}

// The walk captures keys or pad inputs depending on the source of the controller page's player,
// here the second one, and visits the same slots in both cases.
TEST(LauncherCapture, MapAllWalksEveryInputInOrder)
{
    Model m = ps1_model();
    m->views.config_player = 1;
    launcher_model_set_source(m.get(), 1, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    std::vector<int> pads;
    const std::vector<int> expected(std::begin(kMapAllWalk), std::end(kMapAllWalk));
    EXPECT_EQ(walk_slots(m.get(), &pads), expected);
    EXPECT_EQ(pads, std::vector<int>(24, 0));
    EXPECT_FALSE(m->capture.map_all) << "the advance after input 13 ends the walk";
    EXPECT_FALSE(m->capture.capturing);
    EXPECT_EQ(m->capture.map_all_index, 0);

    launcher_model_set_source(m.get(), 1, TALVIK_SOURCE_GAMEPAD, 0, "Pad", "guid-1");
    launcher_model_begin_map_all(m.get());
    EXPECT_TRUE(m->capture.capture_pad) << "a known pad captures pad inputs from the start";
    EXPECT_FALSE(m->capture.map_all_pad);
    // The walk's own pad flag is set only by the first advance, which also moves from slot 0 to
    // slot 1, the second entry of the walk.
    launcher_model_map_all_advance(m.get());
    EXPECT_TRUE(m->capture.map_all_pad);
    EXPECT_EQ(m->capture.capture_slot, 1);
    launcher_model_cancel_capture(m.get());
    // walk_slots appends to this list, so the flags of the keyboard walk have to go first.
    pads.clear();
    EXPECT_EQ(walk_slots(m.get(), &pads), expected);
    EXPECT_EQ(pads, std::vector<int>(24, 1));

    launcher_model_map_all_advance(m.get());
    EXPECT_FALSE(m->capture.capturing) << "no walk, no advance";
    TalvikLauncherCGameInfo cart = cart_game();
    Model other = init_model(nullptr, &cart);
    launcher_model_begin_map_all(other.get());
    EXPECT_FALSE(other->capture.map_all) << "the PS1's walk";
}

// One shortcut reads its pad button directly and gets a code above 1000; the others get the button
// number plus one. This leaves 0 free to mean that nothing can be bound.
TEST(LauncherCapture, AssistPadButtonBinding)
{
    TalvikLauncherCGameInfo g = ps1_game();
    g.assist_count = 4;
    g.assist_pad_button = 2; // the game counts from 1
    Model m = init_model(nullptr, &g);
    // The expected codes fit 1000 plus a bit for the button: button 3 gives 1000 + 8, and button 0
    // gives 1000 + 1. Button 32 no longer fits in 32 bits and gives 0.
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 3), 1008);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 3), 4);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 0), 1001);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 32), 0);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, -1), 0);
    // Because the game counts from 1, an unset 0 would turn into index -1. Asking for shortcut -1
    // must still give the plain code, 3 + 1 = 4.
    Model none = init_model(nullptr, nullptr);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(none.get(), -1, 3), 4) << "no direct-button shortcut";
}

// Player bindings are reset from the game's default settings, one player at a time and only if the
// game offers it. Shortcuts are reset from two separate tables.
TEST(LauncherCapture, ResettingBindings)
{
    TalvikLauncherCSettings defaults{};
    // The marks sit at the first key and the last pad input of one player, so a reset that copies
    // too few inputs misses one of them.
    defaults.key_binds[2][0] = 11;
    defaults.pad_binds[2][23] = 12;
    // Both tables have eight entries although the game has two shortcuts: the reset fills all
    // eight slots, as the checks on slots 7 and 0 show.
    const s32 key_defaults[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const s32 pad_defaults[8] = {9, 10, 11, 12, 13, 14, 15, 16};
    TalvikLauncherCGameInfo g = ps1_game();
    g.default_settings = &defaults;
    g.assist_count = 2;
    g.assist_key_defaults = key_defaults;
    g.assist_pad_defaults = pad_defaults;
    Model m = init_model(nullptr, &g);
    m->settings.key_binds[2][0] = 99;
    launcher_model_reset_player_bindings(m.get(), 2);
    EXPECT_EQ(m->settings.key_binds[2][0], 99) << "the game does not offer the reset";
    m->display.bindings_reset_offered = true;
    // The next player's row gets a value of its own, which must survive the reset of player 2.
    m->settings.key_binds[3][0] = 98;
    launcher_model_reset_player_bindings(m.get(), 2);
    EXPECT_EQ(m->settings.key_binds[2][0], 11);
    EXPECT_EQ(m->settings.pad_binds[2][23], 12);
    EXPECT_EQ(m->settings.key_binds[3][0], 98);
    m->settings.shortcut_keys[7] = m->settings.shortcut_pads[0] = 77;
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->settings.shortcut_keys[7], 8);
    EXPECT_EQ(m->settings.shortcut_pads[0], 9);
}

// ---- names and texts ----

TEST(LauncherNames, ButtonsAndHotkeys)
{
    const char *buttons[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(launcher_button_name(i), buttons[i]);
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_button_name(-1), "?");
    // A name's position is its hotkey number, so the order matters as much as the words. The 27
    // names match the highest slot, 26, that a hotkey capture accepts.
    const char *hotkeys[] = {"Fullscreen",          "Reset",          "Pause",            "Pause (dimmed)",
                             "Fast-forward",        "Window bigger",  "Window smaller",   "Volume up",
                             "Volume down",         "FPS readout",    "Toggle renderer",  "Solar level up",
                             "Solar level down",    "Resume live solar", "Rewind",        "Save states menu",
                             "Open launcher",       "Fast-forward toggle", "Quick save",  "Quick load",
                             "Toggle scanlines",    "Record replay",  "Analog button",    "Runtime menu",
                             "Swap controller ports", "Capture mouse", "Diagnostic capture mark"};
    for (int i = 0; i < 27; ++i) EXPECT_STREQ(launcher_hotkey_name(i), hotkeys[i]) << i;
    EXPECT_STREQ(launcher_hotkey_name(27), "?");
    EXPECT_STREQ(launcher_hotkey_name(-1), "?");
}

TEST(LauncherNames, RelayErrorTexts)
{
    // The flag chooses between two texts only for relay_unavailable, which is why that key has two
    // rows.
    struct Row {
        const char *key;
        bool no_connection_yet;
        const char *text;
    };
    const Row rows[] = {
        {"ice_not_connected", false,
         "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show connected, "
         "remove anyone stuck, and press Play again. Spectators can't join a match carried by the host."},
        {"host_relay_unproven", true,
         "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
         "connected, then press Play again."},
        {"host_relay_spectators", false,
         "A match carried by the host can't include spectators. Remove them and press Play again."},
        {"relay_unavailable", true,
         "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
         "connected and remove any spectators."},
        {"relay_unavailable", false,
         "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check "
         "port forwarding/UPnP and remove any spectators."},
    };
    for (const Row &row : rows) EXPECT_STREQ(launcher_model_relay_error_text(row.key, row.no_connection_yet), row.text);
    // Keys must match exactly: a trailing space or capital letters give null, just as a null or
    // empty key does.
    for (const char *other : {static_cast<const char *>(nullptr), "", "relay_unavailable ", "ICE_NOT_CONNECTED"})
        EXPECT_EQ(launcher_model_relay_error_text(other, true), nullptr) << (other ? other : "null");
}

} // namespace
