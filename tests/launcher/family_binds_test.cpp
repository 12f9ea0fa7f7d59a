// The binding files of the other console families against temporary files: the N64 input.cfg, the
// NES keybinds.ini, the Genesis settings.ini, the Game Boy runtime_prefs.ini and the generic
// keybinds.ini; what each reads, writes and carries over, and that none replaces a file it could
// not read.
#include <SDL2/SDL.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/talvikui_keybinds.h"
#include "launcher/tvui_gb_binds.h"
#include "launcher/tvui_genesis_binds.h"
#include "launcher/tvui_n64_binds.h"
#include "launcher/tvui_nes_binds.h"

namespace {

using binding_files::slurp;
using binding_files::spit;

// Drives five console binding stores through their load, read, change and reset calls and checks
// both what they answer and the text they leave on disk. A test usually writes a small file into
// the fixture's folder, lets the store load it, compares bindings, then makes a change and reads
// the raw file back. The stores share no numbering: button indices, slots and kinds differ between
// consoles, so a number from one section means nothing in another. The generic store is called
// without a path once it is loaded and keeps its state for the whole process, so its tests reset
// both players first.
class FamilyBinds : public binding_files::FolderTest {
protected:
    std::string path(const char *name) const { return (dir_ / name).string(); }
};

// Finds a whole line by wrapping both sides in newlines. The newline put before the text lets its
// first line match, and the one after the line stops "key.Up = 4" from matching "key.Up = 40". A
// last line without a newline, or one ending in CRLF, does not match.
bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// ---- N64 input.cfg ----

struct N64Binding {
    // Says how value is read: in this section 1 is a scancode, 2 a pad button, 3 and 4 the
    // positive and negative side of an axis, and 0 is unbound, which goes with value -1.
    s32 kind;
    s32 value;
};

N64Binding n64_get(const std::string &file, int device, int input, int slot)
{
    // Starts as 0 and 0, while an unbound slot is expected to read 0 and -1, so the cases below
    // also prove that the getter fills in both values.
    N64Binding b{};
    tvui_n64_binds_get(file.c_str(), device, input, slot, &b.kind, &b.value);
    return b;
}

// Index of Z in the store's own input order, which starts A, B, Z, START and then the D-pad. The
// same index serves the keyboard (device 0) and the pad (device 1).
constexpr int kN64Z = 2;
constexpr int kN64Start = 3;

TEST_F(FamilyBinds, N64SlotZeroLineClearsAnEarlierSlotOneLineAndBadNamesAreIgnored)
{
    const std::string file = path("input.cfg");
    // The order of the two Z lines is the point: slot 1 is set to 10, then the slot 0 line sets 11
    // and empties slot 1. START has its slots in rising order and keeps both. The other lines
    // probe names: slot 2, "KB", a lower-case "l", the kind "bogus" and the input "X.Y" must leave
    // the defaults as they were.
    spit(file, "# comment\n"
               "kb.Z.1=key:10\n"
               "kb.Z.0=key:11\n"
               "kb.START.0=key:12\n"
               "kb.START.1=key:13\n"
               "kb.A.2=key:14\n"
               "KB.B.0=key:15\n"
               "kb.l.0=key:16\n"
               "pad.C_UP.0=axis+:7\n"
               "pad.B.0=bogus:3\n"
               "pad.X.Y.0=button:3\n");
    tvui_n64_binds_init(file.c_str());
    // Expected bindings by device, input and slot. B stays at 29 and L at 20 because their lines
    // were ignored, while pad input 10, C_UP, takes axis 7. Slot 2, device 2 and input 18 lie just
    // past the valid ranges and must answer unbound.
    struct Case {
        int device, input, slot;
        N64Binding want;
    } cases[] = {
        {0, kN64Z, 0, {1, 11}},    {0, kN64Z, 1, {0, -1}},     {0, kN64Start, 0, {1, 12}}, {0, kN64Start, 1, {1, 13}},
        {0, 0, 0, {1, 27}},        {0, 1, 0, {1, 29}},         {0, 8, 0, {1, 20}},         {1, 10, 0, {3, 7}},
        {1, 1, 0, {2, 1}},         {1, kN64Z, 1, {3, 5}},      {0, 0, 2, {0, -1}},         {2, 0, 0, {0, -1}},
        {0, 18, 0, {0, -1}},
    };
    for (const Case &c : cases) {
        const N64Binding got = n64_get(file, c.device, c.input, c.slot);
        EXPECT_EQ(got.kind, c.want.kind) << c.device << "." << c.input << "." << c.slot;
        EXPECT_EQ(got.value, c.want.value) << c.device << "." << c.input << "." << c.slot;
    }
}

TEST_F(FamilyBinds, N64WritesItsHeaderEveryLineAndNoneForUnknownKinds)
{
    const std::string file = path("input.cfg");
    tvui_n64_binds_init(file.c_str());
    // Kind 9 has no text form, so the line for pad DPAD_UP must be written as "none", and the
    // value 77 is lost with it.
    tvui_n64_binds_set(file.c_str(), 1, 4, 0, 9, 77);
    tvui_n64_binds_set(file.c_str(), 0, 0, 0, 0, -1);
    const std::string text = slurp(file);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this header and these first lines.
    EXPECT_EQ(text.rfind("# Brackenfold input bindings - managed by the launcher's\n"
                         "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                         "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                         "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
                         "kb.A.0=none\nkb.A.1=none\nkb.B.0=key:29\n",
                         0),
              0u)
        << text;
    for (const char *line : {"kb.Z.0=key:225", "kb.Z.1=key:44", "kb.START.1=key:88", "pad.Z.1=axis+:5",
                             "pad.DPAD_UP.0=none", "pad.C_UP.0=axis-:3", "pad.STICK_RIGHT.1=none"})
        EXPECT_TRUE(has_line(text, line)) << line;
    // Four header lines plus 2 devices times 18 inputs times 2 slots gives 76 newlines. Unbound
    // slots therefore get a line too, and there are no blank lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 2 * 18 * 2);
    // Loading again tests the written text. A "none" line has to override the default, or keyboard
    // A would come back as 27 after a restart.
    tvui_n64_binds_init(file.c_str());
    const N64Binding up = n64_get(file, 1, 4, 0);
    EXPECT_EQ(up.kind, 0);
    EXPECT_EQ(up.value, -1);
    EXPECT_EQ(n64_get(file, 0, 0, 0).kind, 0) << "an unbound slot 0 stays unbound after a reload";
    tvui_n64_binds_reset_device(file.c_str(), 1);
    EXPECT_EQ(n64_get(file, 1, 4, 0).kind, 2);
    EXPECT_EQ(n64_get(file, 0, 0, 0).kind, 0) << "the keyboard keeps its bindings";
}

// Labels depend on nothing but kind and code, so no file or fixture is needed. Codes outside a
// table fall back to a general text: scancode 600 gives "Key 600", button 15 gives "Button" and
// axis 6 gives "Axis+". Kinds 5 to 7 show the bare number, and 0 or an unknown kind shows a dash.
TEST(FamilyBindsLabels, N64LabelsFollowTheKindTables)
{
    struct Case {
        int kind, code;
        const char *want;
    } cases[] = {
        {1, SDL_SCANCODE_X, "X"},     {1, 0, "Key 0"},           {1, 600, "Key 600"},        {2, 0, "A"},
        {2, 9, "LB"},                 {2, 14, "D-Pad Right"},    {2, 15, "Button"},          {3, 1, "L-Stick Down"},
        {3, 4, "LT"},                 {3, 6, "Axis+"},           {4, 1, "L-Stick Up"},       {4, 2, "R-Stick Left"},
        {4, -1, "Axis-"},             {5, 3, "Btn 3"},           {6, 2, "Axis 2+"},          {7, 2, "Axis 2-"},
        {0, 5, "\u2014"},             {8, 5, "\u2014"},
    };
    for (const Case &c : cases) {
        // Filled beforehand so that a call which writes nothing fails the comparison instead of
        // passing on leftover text.
        char out[32] = "untouched";
        tvui_n64_binds_label(c.kind, c.code, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.kind << ":" << c.code;
    }
    char out[4] = "abc";
    // With a size of 0 there is no room even for the terminator, so the buffer must stay exactly
    // as it was.
    tvui_n64_binds_label(1, SDL_SCANCODE_X, out, 0);
    EXPECT_STREQ(out, "abc");
}

// ---- NES keybinds.ini ----

TEST_F(FamilyBinds, NesFileWithoutCameraGainsTheTwelveCameraKeys)
{
    const std::string file = path("keybinds.ini");
    // The file has no [camera] section, which makes loading add one. It also holds a short alias,
    // an explicit None, a missing "right" that must take its default, and a [gamepad1] section
    // whose "up" must not reach player 1.
    spit(file, "[player1]\nup = lshift\ndown = None\nleft = Q\n[gamepad1]\na = a,b\nup = W\n"
               "[zapper]\nmouse = Yes\ncrosshair = on\n");
    tvui_nes_binds_init(file.c_str());
    // Still Left Shift although [gamepad1] sets "up" to W further down, so keys are taken by
    // section and not just by name.
    EXPECT_EQ(tvui_nes_binds_get(file.c_str(), 0, 0), SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(tvui_nes_binds_get(file.c_str(), 0, 1), 0);
    EXPECT_EQ(tvui_nes_binds_get(file.c_str(), 0, 2), SDL_SCANCODE_Q);
    EXPECT_EQ(tvui_nes_binds_get(file.c_str(), 0, 3), SDL_SCANCODE_RIGHT);
    EXPECT_EQ(tvui_nes_binds_get(file.c_str(), 1, 0), SDL_SCANCODE_W) << "the gamepad section is not read";
    int mouse = -1;
    int crosshair = -1;
    tvui_nes_zapper_get(file.c_str(), &mouse, &crosshair);
    // "Yes" switches the mouse on, but "on" is not among the accepted words and reads as off.
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    const std::string text = slurp(file);
    // Adding the camera keys must not rewrite what the user typed: "lshift" stays as it is and is
    // not turned into SDL's "Left Shift".
    EXPECT_EQ(text.rfind("[player1]\nup = lshift\ndown = None\nleft = Q\n[gamepad1]\na = a,b\nup = W\n", 0), 0u);
    for (const char *line : {"[camera]", "look_up = Keypad 8", "look_down = Keypad 2", "look_left = Keypad 4",
                             "look_right = Keypad 6", "roll_left = Keypad 7", "roll_right = Keypad 9",
                             "zoom_in = Keypad +", "zoom_out = Keypad -", "sprite_smaller = Keypad 1",
                             "sprite_larger = Keypad 3", "reset = Keypad 5", "toggle = Keypad 0"})
        EXPECT_TRUE(has_line(text, line)) << line;
    EXPECT_EQ(tvui_nes_camera_bind_get(file.c_str(), 11), SDL_SCANCODE_KP_0);
}

TEST_F(FamilyBinds, NesAliasesAndSwitchWords)
{
    // Short aliases and SDL's own names give the same codes, whatever their case. Empty, unknown
    // and null names give 0, the same value as "None", so a misspelt key ends up unbound.
    struct Case {
        const char *name;
        int code;
    } names[] = {{"lshift", 225}, {"RShift", 229}, {"esc", 41},    {"Escape", 41}, {"enter", 40},
                 {"space", 44},   {"None", 0},     {"", 0},        {"nonsense", 0}, {"Left Shift", 225}};
    for (const Case &c : names) EXPECT_EQ(nes_kb_name_to_scancode(c.name), c.code) << c.name;
    EXPECT_EQ(nes_kb_name_to_scancode(nullptr), 0);
    const std::string file = path("keybinds.ini");
    for (const char *word : {"true", "1", "yes", "YES", "on", "false", "0", ""}) {
        spit(file, std::string("[zapper]\nmouse = ") + word + "\n[camera]\n");
        tvui_nes_binds_init(file.c_str());
        int mouse = -1;
        tvui_nes_zapper_get(file.c_str(), &mouse, nullptr);
        // This holds the word exactly as written, which is why "yes" and "YES" are compared
        // separately. "on" and the empty word are expected to read as off.
        const std::string lowered = word;
        const bool on = lowered == "true" || lowered == "1" || lowered == "yes" || lowered == "YES";
        EXPECT_EQ(mouse, on ? 1 : 0) << word;
    }
}

TEST_F(FamilyBinds, NesMissingFileIsCreatedAndChangesKeepOtherSections)
{
    const std::string file = path("keybinds.ini");
    // Loading a path that does not exist creates the file with its defaults, including the
    // comments and the gamepad sections checked below.
    tvui_nes_binds_init(file.c_str());
    std::string text = slurp(file);
    EXPECT_EQ(text.rfind("# NES Controller Keybinds\n# Edit key names to customize. Use SDL key names.\n", 0), 0u);
    EXPECT_NE(text.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\n"
                        "left = Left\nright = Right\n\n[player2]\na = K\nb = L\nselect = Right Shift\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[zapper]\n# Mouse as the Zapper light gun (default on for Zapper games):\n"
                        "# left click = trigger, mouse position = aim.  Set false to disable.\nmouse = true\n"),
              std::string::npos);
    EXPECT_NE(text.find("[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
                        "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n"),
              std::string::npos);
    // Players count from 0 here, so 2 is [player3]. Button 4 is "a", because the store's order
    // begins with the four directions although the file lists "a" first. The next two calls use
    // player 4 and camera key 12, one past the last valid index of each.
    tvui_nes_binds_set(file.c_str(), 2, 4, SDL_SCANCODE_J);
    tvui_nes_binds_set(file.c_str(), 4, 0, SDL_SCANCODE_J);
    tvui_nes_camera_bind_set(file.c_str(), 12, SDL_SCANCODE_J);
    // Any value other than 0 counts as on, so 5 is written as "true".
    tvui_nes_zapper_set(file.c_str(), 0, 5);
    text = slurp(file);
    EXPECT_TRUE(has_line(text, "[player3]"));
    EXPECT_TRUE(has_line(text, "a = J"));
    EXPECT_TRUE(has_line(text, "mouse = false"));
    EXPECT_TRUE(has_line(text, "crosshair = true"));
    EXPECT_NE(text.find("[gamepad1]\na = a,b\n"), std::string::npos);
    tvui_nes_binds_reset(file.c_str(), 2);
    // The default of the third player's "a" is unbound, so 0 is the reset value here. Loading
    // again then shows that the reset reached the file and left the zapper setting alone.
    EXPECT_EQ(tvui_nes_binds_get(file.c_str(), 2, 4), 0);
    tvui_nes_binds_init(file.c_str());
    EXPECT_EQ(tvui_nes_binds_get(file.c_str(), 2, 4), 0) << "the reset was written";
    int mouse = -1;
    tvui_nes_zapper_get(file.c_str(), &mouse, nullptr);
    EXPECT_EQ(mouse, 0);
}

// ---- Genesis settings.ini ----

TEST_F(FamilyBinds, GenesisInsertsAMissingLineAfterTheSectionsLastLine)
{
    const std::string file = path("settings.ini");
    // The section of the second player is followed by another one, so new lines have to go in
    // between. Its indented, widely spaced key line, the comment and the blank line show what is
    // tidied and what is kept.
    const std::string before = "[video]\nscale = 3\n\n[input.p2]\n  key.Up   = 12\n# note\n\n"
                               "[input.p1]\nkey.Up = 82\n";
    spit(file, before);
    // Changing one key writes the player's whole section. Up is rewritten in place as "key.Up =
    // 12", Down becomes 9 for F, and Left, which the file lacked, is added with its default 13.
    // The new lines follow "# note" and stay ahead of the blank line.
    tvui_genesis_binds_set_key(file.c_str(), 1, 1, SDL_SCANCODE_F);
    const std::string text = slurp(file);
    EXPECT_EQ(text.rfind("[video]\nscale = 3\n\n[input.p2]\nkey.Up = 12\n# note\nkey.Down = 9\nkey.Left = 13\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("pad.Mode = button:4\n\n[input.p1]\nkey.Up = 82\n"), std::string::npos) << text;
    // The first player's section still holds its single line, so missing lines are filled in for
    // the changed player and not for the others.
    EXPECT_EQ(text.substr(text.size() - std::string("\n[input.p1]\nkey.Up = 82\n").size()),
              "\n[input.p1]\nkey.Up = 82\n");
}

TEST_F(FamilyBinds, GenesisReadsPadValuesAndAppendsAMissingSection)
{
    const std::string file = path("settings.ini");
    // Covers the forms of a pad value: an axis with a sign, an axis without one (read as
    // positive), a button, and "hat:1", which is not understood and leaves Start unbound instead
    // of on its default. "Key.X" and "[INPUT.P2]" differ from the real names by case alone.
    spit(file, "[input.p1]\npad.A = axis:2:-\npad.B = axis:2\npad.C = button:7\npad.Start = hat:1\n"
               "key.Mode = 30\nKey.X = 31\n[INPUT.P2]\nkey.Up = 40\n");
    tvui_genesis_binds_init(file.c_str());
    struct Case {
        int button, kind, code, sign;
    } cases[] = {{4, 2, 2, -1}, {5, 2, 2, 1}, {6, 1, 7, 0}, {7, 0, 0, 0}, {0, 1, 11, 0}};
    for (const Case &c : cases) {
        // None of the expected results is -5, so an output the getter left unset would show up.
        int kind = -5, code = -5, sign = -5;
        tvui_genesis_binds_get_pad(file.c_str(), 0, c.button, &kind, &code, &sign);
        EXPECT_EQ(kind, c.kind) << c.button;
        EXPECT_EQ(code, c.code) << c.button;
        EXPECT_EQ(sign, c.sign) << c.button;
    }
    EXPECT_EQ(tvui_genesis_binds_get_key(file.c_str(), 0, 11), 30);
    EXPECT_EQ(tvui_genesis_binds_get_key(file.c_str(), 0, 8), SDL_SCANCODE_A) << "key names are case-sensitive";
    EXPECT_EQ(tvui_genesis_binds_get_key(file.c_str(), 1, 0), SDL_SCANCODE_I) << "headers are case-sensitive";
    EXPECT_EQ(tvui_genesis_binds_get_key(file.c_str(), 2, 0), 0);
    EXPECT_EQ(tvui_genesis_binds_get_key(file.c_str(), 4, 0), 0);
    // The third player has no section yet, so one is appended after a blank line. The sign 0 is
    // written as "+". This player's keys default to 0 while the pad buttons have real defaults,
    // such as 13 for Left.
    tvui_genesis_binds_set_pad(file.c_str(), 2, 3, 2, 5, 0);
    const std::string text = slurp(file);
    EXPECT_NE(text.find("key.Up = 40\n\n[input.p3]\nkey.Up = 0\n"), std::string::npos) << text;
    EXPECT_TRUE(has_line(text, "pad.Right = axis:5:+"));
    EXPECT_TRUE(has_line(text, "pad.Left = button:13"));
    tvui_genesis_binds_reset(file.c_str(), 0);
    EXPECT_TRUE(has_line(slurp(file), "pad.A = button:1"));
}

TEST_F(FamilyBinds, GenesisMissingFileGetsJustTheSection)
{
    const std::string file = path("settings.ini");
    tvui_genesis_binds_init(file.c_str());
    // Kind 2 is an axis, and any negative sign, here -3, is written as "-".
    tvui_genesis_binds_set_pad(file.c_str(), 0, 0, 2, 1, -3);
    std::string want = "[input.p1]\n";
    // The three arrays run in parallel by button index: the name in the file, the first player's
    // default scancode and the default pad button in SDL's controller numbering.
    const char *names[] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
    const int keys[] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
    const int pads[] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};
    for (int b = 0; b < 12; ++b) want += std::string("key.") + names[b] + " = " + std::to_string(keys[b]) + "\n";
    want += "pad.Up = axis:1:-\n";
    // Starts at 1 because the line for Up, which the test changed to an axis, was added by hand
    // just above.
    for (int b = 1; b < 12; ++b) want += std::string("pad.") + names[b] + " = button:" + std::to_string(pads[b]) + "\n";
    EXPECT_EQ(slurp(file), want);
}

// ---- Game Boy runtime_prefs.ini ----

TEST_F(FamilyBinds, GameBoyKeepsEachKeyOnOneActionAfterReading)
{
    const std::string file = path("runtime_prefs.ini");
    // A key may sit on one action at a time, and the file's claim wins over a default: Z goes to
    // b, so a, whose default it is, loses it. Q is claimed twice, by up and then by down, and the
    // later line keeps it. The commented "left" and the unreadable "start" keep their defaults.
    spit(file, "volume=3\n  keyboard.b.0 = key:29\nkeyboard.up.1=key:20\nkeyboard.down.0=key:20\n"
               "# keyboard.left.0=key:5\nkeyboard.start.0=bogus\n");
    tvui_gb_binds_init(file.c_str());
    struct Case {
        int action, slot, code;
    } cases[] = {{4, 0, 0}, {5, 0, SDL_SCANCODE_Z}, {0, 1, 0}, {1, 0, SDL_SCANCODE_Q}, {2, 0, SDL_SCANCODE_LEFT},
                 {6, 0, SDL_SCANCODE_RETURN}, {7, 1, SDL_SCANCODE_RSHIFT}, {8, 0, 0}, {0, 2, 0}};
    for (const Case &c : cases) EXPECT_EQ(tvui_gb_binds_get_slot(file.c_str(), c.action, c.slot), c.code) << c.action;
    EXPECT_EQ(tvui_gb_binds_get(file.c_str(), 1), SDL_SCANCODE_Q);
}

TEST_F(FamilyBinds, GameBoySetRefusesLargeCodesAndMovesUsedKeys)
{
    const std::string file = path("runtime_prefs.ini");
    // CRLF endings and a last line without a newline make an unwanted rewrite visible, as a write
    // would change both.
    spit(file, "scale=2\r\nkeyboard.a.0 = key:29\nlast=1");
    tvui_gb_binds_init(file.c_str());
    // SDL has 512 scancodes, so 600 is out of range and must change neither the binding nor the
    // file.
    tvui_gb_binds_set_slot(file.c_str(), 2, 0, 600);
    EXPECT_EQ(tvui_gb_binds_get(file.c_str(), 2), SDL_SCANCODE_LEFT);
    EXPECT_EQ(slurp(file), "scale=2\r\nkeyboard.a.0 = key:29\nlast=1") << "a refused change writes nothing";
    tvui_gb_binds_set_slot(file.c_str(), 2, 1, SDL_SCANCODE_Z);
    EXPECT_EQ(tvui_gb_binds_get_slot(file.c_str(), 2, 1), SDL_SCANCODE_Z);
    EXPECT_EQ(tvui_gb_binds_get(file.c_str(), 4), 0);
    const std::string text = slurp(file);
    // The first accepted change rewrites the file: CRLF becomes LF, the line for a is replaced
    // where it stood, unrelated lines keep their place, and the missing bindings are added at the
    // end starting with "up".
    EXPECT_EQ(text.rfind("scale=2\nkeyboard.a.0=none\nlast=1\nkeyboard.up.0=key:82\nkeyboard.up.1=key:26\n", 0), 0u)
        << text;
    EXPECT_TRUE(has_line(text, "keyboard.left.1=key:29"));
    EXPECT_TRUE(has_line(text, "keyboard.start.1=none"));
    tvui_gb_binds_reset(file.c_str());
    EXPECT_EQ(tvui_gb_binds_get(file.c_str(), 4), SDL_SCANCODE_Z);
    EXPECT_TRUE(has_line(slurp(file), "keyboard.a.0=key:29"));
}

// ---- the generic keybinds.ini ----

TEST_F(FamilyBinds, GenericMissingFileIsWrittenWithBothPlayersDefaults)
{
    // The bindings belong to the process and not to the file, so changes made by an earlier test
    // would otherwise be written out as defaults.
    talvikui_keybinds_reset_player(1);
    talvikui_keybinds_reset_player(2);
    // The store takes just the folder from the given path and uses its own file name there, so
    // game.cfg leads to keybinds.ini beside it.
    const std::string given = path("game.cfg");
    const std::string file = path("keybinds.ini");
    testing::internal::CaptureStdout();
    talvikui_keybinds_init(given.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + file + "\n");
    const std::string text = slurp(file);
    EXPECT_EQ(text.rfind("# Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n", 0), 0u);
    EXPECT_NE(text.find("# put BOTH players on the keyboard -- rebind one if you do.\n\n[player1]\n"
                        "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
                        "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\n"
                        "left    = Left\nright   = Right\nl2      = Q\nr2      = E\nl3      = None\n"
                        "r3      = None\n\n[player2]\na       = X\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 16), "r3      = None\n\n");
}

TEST_F(FamilyBinds, GenericReadsPlayersAndMasksHeldButtons)
{
    talvikui_keybinds_reset_player(1);
    talvikui_keybinds_reset_player(2);
    const std::string file = path("keybinds.ini");
    // A line ahead of the first section and one in an unknown section are ignored. Names and
    // aliases match in any case and with spaces around them, while an empty or unknown key name
    // unbinds the button.
    spit(file, "b = Q\n[player2]\n  B = lshift \nstart =\n[other]\na = W\n[player1]\nx = nonsense\n");
    testing::internal::CaptureStdout();
    talvikui_keybinds_init(file.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + file + "\n");
    EXPECT_EQ(talvikui_keybinds_get_button(1, 1), SDL_SCANCODE_Z);
    EXPECT_EQ(talvikui_keybinds_get_button(2, 1), SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(talvikui_keybinds_get_button(2, 6), 0);
    EXPECT_EQ(talvikui_keybinds_get_button(2, 0), SDL_SCANCODE_X);
    EXPECT_EQ(talvikui_keybinds_get_button(7, 2), 0) << "a player other than 2 is player 1";
    EXPECT_EQ(talvikui_keybinds_get_button(1, 16), 0);
    // The table counts players from 0, unlike the calls, so [1] is player 2.
    EXPECT_EQ(talvikui_keybinds_get()[1][1], SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(talvikui_keybinds_button_count(), 16);
    EXPECT_STREQ(talvikui_keybinds_button_name(16), "?");
    EXPECT_STREQ(talvikui_keybinds_button_name(-1), "?");
    EXPECT_STREQ(talvikui_keybinds_button_name(12), "l2");

    talvikui_keybinds_reset_player(1);
    u8 keys[SDL_NUM_SCANCODES] = {};
    EXPECT_EQ(talvikui_keybinds_read_player(nullptr, 1), 0);
    keys[SDL_SCANCODE_X] = 1;
    // The X key is bound to button 0, "a", which sits at bit 3 of the mask, hence 8.
    EXPECT_EQ(talvikui_keybinds_read_player(keys, 1), 8);
    struct Case {
        int button;
        u16 bit;
    } bits[] = {{5, 1u << 0}, {4, 1u << 1},  {2, 1u << 2},  {0, 1u << 3},  {11, 1u << 4}, {10, 1u << 5},
                {9, 1u << 6}, {8, 1u << 7},  {6, 1u << 8},  {7, 1u << 9},  {3, 1u << 10}, {1, 1u << 11},
                {12, 0},      {13, 0}};
    for (const Case &c : bits) {
        std::memset(keys, 0, sizeof keys);
        keys[talvikui_keybinds_get_button(1, c.button)] = 1;
        EXPECT_EQ(talvikui_keybinds_read_player(keys, 1), c.bit) << c.button;
    }
    // With a unbound and all keys held, keys[0] is set as well. Scancode 0 must not count as a
    // key, so the result is 0xFFF without bit 3, that is 0xFF7.
    talvikui_keybinds_set_button(1, 0, 0);
    std::memset(keys, 1, sizeof keys);
    EXPECT_EQ(talvikui_keybinds_read_player(keys, 1), 0xFFF & ~8) << "an unbound button adds nothing";
    talvikui_keybinds_reset_player(1);
}

// ---- files that exist but cannot be read ----

TEST_F(FamilyBinds, NoStoreReplacesAFileItCouldNotRead)
{
    // Pairs a file with the calls that would normally rewrite it. The zapper entry goes straight
    // to the change without loading first, so that path has to refuse as well.
    struct Store {
        const char *file;
        std::function<void(const char *)> change;
    } stores[] = {
        {"input.cfg", [](const char *p) { tvui_n64_binds_init(p); tvui_n64_binds_set(p, 0, 0, 0, 1, 4); }},
        {"keybinds.ini", [](const char *p) { tvui_nes_binds_init(p); tvui_nes_binds_set(p, 0, 0, 4); }},
        {"nes_zapper.ini", [](const char *p) { tvui_nes_zapper_set(p, 0, 0); }},
        {"settings.ini", [](const char *p) { tvui_genesis_binds_init(p); tvui_genesis_binds_set_key(p, 0, 0, 4); }},
        {"runtime_prefs.ini", [](const char *p) { tvui_gb_binds_init(p); tvui_gb_binds_set(p, 0, 4); }},
        {"generic/keybinds.ini", [](const char *p) { talvikui_keybinds_init(p); talvikui_keybinds_save(); }},
    };
    // The NES and generic stores both use the name keybinds.ini, so the generic one gets a folder
    // of its own.
    std::filesystem::create_directories(dir_ / "generic");
    // One byte over the size limit makes the file unreadable to the stores without needing special
    // file permissions.
    const std::string too_large(LAUNCHER_INI_MAX_BYTES + 1, '#');
    for (const Store &store : stores) {
        const std::string file = path(store.file);
        spit(file, too_large);
        testing::internal::CaptureStdout();
        store.change(file.c_str());
        testing::internal::GetCapturedStdout();
        // Comparing sizes is enough here, since a file written from defaults would be far shorter.
        EXPECT_EQ(slurp(file).size(), too_large.size()) << store.file;
    }
}

} // namespace
