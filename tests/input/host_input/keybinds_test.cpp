// Keyboard bindings: keybinds.ini written and read, the binding rules and the pad words, sticks and
// light-gun actions that keys and mouse buttons give.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host_input_wraps.h"
#include "input/psx_keybinds.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;
using host_input_test::neighbours;

namespace {

// SDL scancodes of the default keys. They serve as the codes stored in the tables and as indexes
// into the held-keys array.
constexpr int kUp = 82, kDown = 81, kLeft = 80, kRight = 79, kX = 27, kQ = 20, kW = 26, kA = 4, kSpace = 44;
// Mouse buttons share the code space with keys, starting at 513 for Mouse1 and ending at 517 for
// Mouse5.
constexpr int kMouse1 = 513, kMouse2 = 514;
// Positions in a player's row of 24 inputs, in the order in which the file lists them: up is 0,
// cross 4, triangle 7, r1 9. The numbers are indexes, so they have to change if that order does.
enum Input { kInUp = 0, kInCross = 4, kInTriangle = 7, kInR1 = 9, kInLsLeft = 18, kInLsRight = 19 };

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode keeps each newline a single byte, so what a test writes is what the reader sees on
// any platform.
void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Compared with the written file byte for byte, so a change to the writer's wording or spacing has
// to be made here as well.
const std::string kHeader =
    "# Quillfern Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values, then start the game again to use them.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

// The default row; the cross line is the one place a test puts an alternate.
std::string player_block(int player, const std::string &cross_line)
{
    // Player numbers in the file start at 1. Each name is padded to ten columns before the equals
    // sign, and the cross line passed in must keep that width and end with a newline.
    return "[player" + std::to_string(player) + "]\n"
           "up        = Up\n"
           "down      = Down\n"
           "left      = Left\n"
           "right     = Right\n" +
           cross_line +
           "circle    = S\n"
           "square    = Z\n"
           "triangle  = A\n"
           "l1        = Q\n"
           "r1        = W\n"
           "l2        = E\n"
           "r2        = R\n"
           "l3        = T\n"
           "r3        = Y\n"
           "start     = Return\n"
           "select    = Right Shift\n"
           "ls_up     = Up\n"
           "ls_down   = Down\n"
           "ls_left   = Left\n"
           "ls_right  = Right\n"
           "rs_up     = None\n"
           "rs_down   = None\n"
           "rs_left   = None\n"
           "rs_right  = None\n"
           "\n";
}

// This part is written once, after the five player sections. Its names are padded to fifteen
// columns, because offscreen_shot is longer than any button name.
const std::string kGunconBlock =
    "[guncon]\n"
    "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n"
    "# aims. a / b are the gun's side buttons (A left side, B right side).\n"
    "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n"
    "# offscreen_shot: held, no light AND trigger: one press fires off-screen (reload).\n"
    "trigger        = Mouse1\n"
    "a              = Mouse3, A\n"
    "b              = Mouse2, D\n"
    "no_light       = Mouse4\n"
    "offscreen_shot = W\n"
    "\n";

class Keybinds : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so no key starts out held.
    std::array<u8, 512> keys{};

    void SetUp() override
    {
        testsupport::enter_private_dir();
        psx_keybinds_reset();
        host_input_test::reset_neighbours();
    }
    void TearDown() override
    {
        psx_keybinds_reset();
        host_input_test::reset_neighbours();
    }

    // Loads a keybinds.ini with that text from the current folder; returns what was printed.
    std::string load(const std::string &text)
    {
        // The file has to be in place before the init below, which would otherwise write one from
        // the current tables.
        write_file("keybinds.ini", text);
        testing::internal::CaptureStderr();
        // The path has no folder part, so keybinds.ini is taken from the current folder.
        psx_keybinds_init("game");
        return testing::internal::GetCapturedStderr();
    }

    s32 word(int player = 1) { return psx_keybinds_pad_word(keys.data(), player); }
    // Pad words are active low: a cleared bit means pressed. A mask with several bits therefore
    // gives true only if all of them are down.
    bool pressed(u16 mask, int player = 1) { return (word(player) & mask) == 0; }
};

TEST_F(Keybinds, MissingFileIsWrittenFromTheCurrentTablesExactly)
{
    // Changes one alternate before any file exists. Its appearance in player 2's section shows
    // that the writer uses the tables as they stand and not fixed default text.
    psx_keybinds_set_button_alt(2, kInCross, kMouse1);
    testing::internal::CaptureStderr();
    psx_keybinds_init("game");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Keybinds] Wrote keybinds.ini\n");

    std::string expected = kHeader;
    for (int p = 1; p <= 5; ++p) expected += player_block(p, p == 2 ? "cross     = X, Mouse1\n" : "cross     = X\n");
    expected += kGunconBlock;
    EXPECT_EQ(read_file("keybinds.ini"), expected);
}

TEST_F(Keybinds, FilePathFromTheExecutablePath)
{
    fs::create_directory("dir");
    struct Case {
        const char *exe;
        const char *file;
    };
    // A path that is an existing folder is used as it is. Otherwise the part after the last
    // separator is dropped, so "dir/game" gives "dir/keybinds.ini". A trailing backslash counts as
    // a separator and is kept.
    const Case cases[] = {
        {nullptr, "keybinds.ini"},        {"", "keybinds.ini"},           {"dir/", "dir/keybinds.ini"},
        {"dir", "dir/keybinds.ini"},      {"dir/game", "dir/keybinds.ini"}, {"game", "keybinds.ini"},
        {"dir\\", "dir\\keybinds.ini"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exe ? c.exe : "(null)");
        // Several cases lead to the same file, so it is removed to make the first init write it
        // and the second load it.
        fs::remove(c.file);
        testing::internal::CaptureStderr();
        psx_keybinds_init(c.exe);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[Keybinds] Wrote ") + c.file + "\n");
        EXPECT_TRUE(fs::is_regular_file(c.file));
        testing::internal::CaptureStderr();
        psx_keybinds_init(c.exe);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[Keybinds] Loaded ") + c.file + "\n");
    }
}

TEST_F(Keybinds, PathTooLongIsNeitherReadNorWritten)
{
    // 1100 characters of folder name are more than the path limit allows. The init must refuse
    // such a path and not cut it short, which would name some other file.
    const std::string exe = std::string(1100, 'd') + "/game";
    testing::internal::CaptureStderr();
    psx_keybinds_init(exe.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused"), std::string::npos) << said;
    EXPECT_EQ(said.find("Wrote"), std::string::npos);
    // The refusal is remembered: a later save does not fall back to the current folder, as the
    // next check on the empty folder shows.
    psx_keybinds_save();
    EXPECT_TRUE(fs::is_empty(fs::current_path()));

    // A path that fits is used again afterwards.
    testing::internal::CaptureStderr();
    psx_keybinds_init("game");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Keybinds] Wrote keybinds.ini\n");
}

TEST_F(Keybinds, SaveWithoutADerivedPathWritesInTheCurrentFolder)
{
    testing::internal::CaptureStderr();
    // No init has run since the reset, so there is no path yet. That differs from a refused path,
    // and here the current folder is used.
    psx_keybinds_save();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Keybinds] Wrote keybinds.ini\n");
    EXPECT_TRUE(fs::is_regular_file("keybinds.ini"));
}

TEST_F(Keybinds, UnwritableLocationIsSkippedSilently)
{
    testing::internal::CaptureStderr();
    // The missing folder is not created. The tables keep working from memory, and nothing is
    // printed because nothing was written.
    psx_keybinds_init("no-such-folder/game");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists("no-such-folder"));
}

TEST_F(Keybinds, SecondBindingAfterACommaAssertsTheInputToo)
{
    EXPECT_EQ(load("[player2]\ncross = Space, Mouse1\n"), "[Keybinds] Loaded keybinds.ini\n");
    EXPECT_EQ(psx_keybinds_get_button(2, kInCross), kSpace);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, kInCross), kMouse1);

    EXPECT_FALSE(pressed(0x4000, 2));
    // Either binding is enough by itself, so the key and the mouse button are tried one after the
    // other.
    keys[kSpace] = 1;
    EXPECT_TRUE(pressed(0x4000, 2));
    keys[kSpace] = 0;
    // Bit 0 of SDL's mouse state is the left button, which is code 513 in the tables.
    neighbours().mouse_buttons = 1; // left button
    EXPECT_TRUE(pressed(0x4000, 2));
    EXPECT_EQ(word(2), static_cast<s32>(0xFFFFBFFF));
    // Player 1 keeps X, without the mouse.
    EXPECT_FALSE(pressed(0x4000, 1));
}

TEST_F(Keybinds, PlayerLeftWithoutPrimariesGetsTheDefaultRowBack)
{
    std::string text = "[player3]\n";
    // Unbinds all 24 inputs by name. The cross line added after the loop comes later in the same
    // section and so replaces the first one.
    for (int i = 0; i < PSX_KEYBINDS_BUTTONS; ++i) text += std::string(psx_keybinds_button_name(i)) + " = None\n";
    text += "cross = None, Mouse2\n";
    load(text);
    // A player with no primary at all could not play from the keyboard, so the whole default row
    // returns.
    EXPECT_EQ(psx_keybinds_get_button(3, kInCross), kX);
    EXPECT_EQ(psx_keybinds_get_button(3, kInUp), kUp);
    // The alternate read from the file survives that repair, since only primaries are restored.
    EXPECT_EQ(psx_keybinds_get_button_alt(3, kInCross), kMouse2);
}

TEST_F(Keybinds, KeysAreLowerCasedButSectionNamesAreExact)
{
    // The section names with capitals match no player, so the lines below them are dropped and
    // players 1 and 2 keep X. The triangle line also shows that spaces around the equals sign are
    // optional.
    load("[player3]\nCross = Q\nTRIANGLE=Space\n[Player1]\ncross = Q\n[PLAYER2]\ncross = Q\n");
    EXPECT_EQ(psx_keybinds_get_button(3, kInCross), kQ);
    EXPECT_EQ(psx_keybinds_get_button(3, kInTriangle), kSpace);
    EXPECT_EQ(psx_keybinds_get_button(1, kInCross), kX);
    EXPECT_EQ(psx_keybinds_get_button(2, kInCross), kX);
}

TEST_F(Keybinds, WhatTheReaderIgnores)
{
    // The comment is longer than the reader takes in one piece. If its tail were handled as a new
    // line, "triangle = Q" would be applied and the check for A below would fail.
    const std::string long_comment = "#" + std::string(300, 'x') + "triangle = Q\n";
    load("cross = Q\n"                      // before any section
         "[player1]\n"
         "; circle = Q\n"
         "  # square = Q\n"
         "triangle Q\n"                      // no "="
         "bogus = Q\n"                       // unknown key
         "l1 = NoSuchKeyName\n"              // unknown name binds 0
         + long_comment +                    // the rest of an over-long line is not a line of its own
         "[player9]\ncross = Q\n"
         "[keys]\ncross = Q\n");
    EXPECT_EQ(psx_keybinds_get_button(1, kInCross), kX);
    // Inputs 5 and 6 are circle and square, whose defaults S and Z have scancodes 22 and 29.
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 22);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 29);
    EXPECT_EQ(psx_keybinds_get_button(1, kInTriangle), kA);
    // An unknown input is ignored, but an unknown key name on a known input does take effect: l1
    // loses its default Q and is left unbound.
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 0);
}

TEST_F(Keybinds, LoadingResetsTheLightGunButKeepsUnmentionedInputs)
{
    // The file below does not mention player 1, so this binding shows whether loading starts the
    // player rows afresh. It does not.
    psx_keybinds_set_button(1, kInCross, kSpace);
    load("[guncon]\ntrigger = Q\n");
    EXPECT_EQ(psx_keybinds_get_button(1, kInCross), kSpace);
    // The second argument selects the binding: 0 is the primary and 1 the alternate.
    EXPECT_EQ(psx_keybinds_guncon_get(0, 0), kQ);
    EXPECT_EQ(psx_keybinds_guncon_get(1, 1), kA); // defaults again for what the file leaves out
    load("[guncon]\n");
    // The trigger bound to Q by the first file is gone. The light-gun table starts from its
    // defaults at every load, even when its section is empty.
    EXPECT_EQ(psx_keybinds_guncon_get(0, 0), kMouse1);
}

TEST_F(Keybinds, FileThatCannotBeReadLeavesTheBindings)
{
    psx_keybinds_set_button(1, kInCross, kSpace);
    // Something by that name exists, so the missing-file path must not run: the init neither loads
    // nor writes, and the folder stays.
    fs::create_directory("keybinds.ini");
    testing::internal::CaptureStderr();
    psx_keybinds_init("game");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("Loaded"), std::string::npos);
    EXPECT_EQ(said.find("Wrote"), std::string::npos);
    EXPECT_EQ(psx_keybinds_get_button(1, kInCross), kSpace);
    EXPECT_TRUE(fs::is_directory("keybinds.ini"));
}

TEST_F(Keybinds, WrittenFileReadsBackToTheSameTables)
{
    // The three changes cover a mouse code as primary, an alternate, and an input left unbound,
    // each in the row of a player other than the first.
    psx_keybinds_set_button(4, kInCross, kMouse2);
    psx_keybinds_set_button_alt(4, kInTriangle, kSpace);
    psx_keybinds_set_button(5, kInR1, 0);
    testing::internal::CaptureStderr();
    psx_keybinds_init("game");
    testing::internal::GetCapturedStderr();
    // The tables return to their defaults after the file is written, so the values checked below
    // can come only from its text.
    psx_keybinds_reset();
    load(read_file("keybinds.ini"));
    EXPECT_EQ(psx_keybinds_get_button(4, kInCross), kMouse2);
    EXPECT_EQ(psx_keybinds_get_button_alt(4, kInTriangle), kSpace);
    EXPECT_EQ(psx_keybinds_get_button(5, kInR1), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, kInR1), kW);
}

TEST_F(Keybinds, ControlNamesAndAliases)
{
    struct Case {
        const char *name;
        int code;
    };
    // Names match in any letter case, first with the short aliases and then SDL's own names.
    // "none", an empty name and an unknown one all give 0, so the result cannot tell a misspelling
    // from an input left unbound on purpose.
    const Case cases[] = {
        {"Space", 44},       {"space", 44},        {"Right Shift", 229}, {"rshift", 229},     {"RSHIFT", 229},
        {"lshift", 225},     {"lctrl", 224},       {"rctrl", 228},       {"lalt", 226},       {"ralt", 230},
        {"enter", 40},       {"Return", 40},       {"tab", 43},          {"backslash", 49},   {"esc", 41},
        {"Escape", 41},      {"backspace", 42},    {"none", 0},          {"None", 0},         {"", 0},
        {"mouse1", 513},     {"MOUSE3", 515},      {"Mouse5", 517},      {"lmb", 513},        {"LMB", 513},
        {"mouse left", 513}, {"mmb", 514},         {"mouse middle", 514}, {"rmb", 515},       {"mouse right", 515},
        {"mouse x1", 516},   {"Mouse X2", 517},    {"mouse6", 0},        {"bogus", 0},        {"mouse x3", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(psx_keybinds_control_from_name(c.name), c.code) << '"' << c.name << '"';
    EXPECT_EQ(psx_keybinds_control_from_name(nullptr), 0);

    EXPECT_STREQ(psx_keybinds_control_name(0), "None");
    EXPECT_STREQ(psx_keybinds_control_name(513), "Mouse1");
    EXPECT_STREQ(psx_keybinds_control_name(517), "Mouse5");
    EXPECT_STREQ(psx_keybinds_control_name(229), "Right Shift");
    // 512 lies between the last keyboard code, 511, and the first mouse code, 513, and belongs to
    // neither.
    EXPECT_STREQ(psx_keybinds_control_name(512), "None");
    EXPECT_STREQ(psx_keybinds_control_name(518), "None");
    EXPECT_STREQ(psx_keybinds_control_name(-1), "None");
    EXPECT_STREQ(psx_keybinds_control_name(510), "None"); // a scancode SDL has no name for
}

TEST_F(Keybinds, InputNamesLabelsAndBounds)
{
    EXPECT_EQ(psx_keybinds_button_count(), 24);
    EXPECT_STREQ(psx_keybinds_button_name(0), "up");
    EXPECT_STREQ(psx_keybinds_button_name(23), "rs_right");
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    EXPECT_STREQ(psx_keybinds_button_label(12), "L3 (stick)");
    // Names and labels out of range come back as "?" and not as null, so they can be printed
    // without a check.
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(-1), "?");
    EXPECT_EQ(psx_keybinds_get_button(0, 0), 0);
    // Players are numbered 1 to 5 in these calls. Both 0 and 6 give 0, which reads as unbound.
    EXPECT_EQ(psx_keybinds_get_button(6, 0), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
    EXPECT_STREQ(psx_keybinds_guncon_name(4), "offscreen_shot");
    EXPECT_STREQ(psx_keybinds_guncon_name(5), "?");
    EXPECT_EQ(psx_keybinds_guncon_get(5, 0), 0);
    // The raw table counts from 0, so index 2 is player 3.
    EXPECT_EQ(psx_keybinds_get()[2][kInCross], kX);
}

TEST_F(Keybinds, PrimaryTakesItsCodeFromOtherPrimariesAndEveryAlternate)
{
    // Giving Q to triangle as an alternate also takes it away from l1, its default owner.
    psx_keybinds_set_button_alt(1, kInTriangle, kQ);
    // This takes W from r1's primary. The next line then moves W on from here to triangle.
    psx_keybinds_set_button_alt(1, kInCross, kW);
    psx_keybinds_set_button(1, kInTriangle, kW);
    EXPECT_EQ(psx_keybinds_get_button(1, kInTriangle), kW);
    EXPECT_EQ(psx_keybinds_get_button(1, kInR1), 0);       // W left r1
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kInCross), 0); // and cross's alternate
    // Triangle's own alternate holds Q, a different code, so changing the primary leaves it in
    // place.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kInTriangle), kQ);
    EXPECT_EQ(psx_keybinds_get_button(2, kInR1), kW);       // other players keep theirs

    // Moves W from triangle's primary to its alternate, so that setting the primary again has to
    // clear the alternate of the same input.
    psx_keybinds_set_button_alt(1, kInTriangle, kW);
    psx_keybinds_set_button(1, kInTriangle, kW);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kInTriangle), 0); // the same input's alternate too

    // Unbinding removes nothing elsewhere.
    psx_keybinds_set_button(1, kInCross, 0);
    EXPECT_EQ(psx_keybinds_get_button(1, kInCross), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, kInTriangle), kW);
}

TEST_F(Keybinds, AlternateTakesItsCodeFromEveryPrimaryAndOtherAlternates)
{
    psx_keybinds_set_button_alt(1, kInCross, kQ);
    // Q passes from cross's alternate to triangle's. A code has one owner per player, whether it
    // is held as primary or alternate.
    psx_keybinds_set_button_alt(1, kInTriangle, kQ);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kInTriangle), kQ);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kInCross), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 0); // l1's primary Q

    // X is already cross's primary. Making it the alternate moves it over and leaves the primary
    // empty instead of storing it twice.
    psx_keybinds_set_button_alt(1, kInCross, kX);
    EXPECT_EQ(psx_keybinds_get_button(1, kInCross), 0); // the same input's primary too
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kInCross), kX);
}

TEST_F(Keybinds, AlternateForAPlayerOutOfRangeWritesNothing)
{
    psx_keybinds_set_button_alt(1, kInCross, kSpace);
    // The player and the input have to be checked before the code is taken from its other owners.
    // Otherwise a refused call would still remove Q from l1.
    psx_keybinds_set_button_alt(0, kInCross, kQ);
    psx_keybinds_set_button_alt(6, kInCross, kQ);
    psx_keybinds_set_button_alt(1, 24, kQ);
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(psx_keybinds_get_button_alt(p, kInCross), p == 1 ? kSpace : 0) << p;
    // Input 8 is l1, which still has Q after the three refused calls.
    EXPECT_EQ(psx_keybinds_get_button(1, 8), kQ);
    // Reading out of range answers player 1's row.
    EXPECT_EQ(psx_keybinds_get_button_alt(6, kInCross), kSpace);
    EXPECT_EQ(psx_keybinds_get_button_alt(0, kInCross), kSpace);
    // An input out of range gives 0, unlike a player out of range.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 24), 0);
}

TEST_F(Keybinds, ResetPlayerRestoresDefaultsAndDropsAlternates)
{
    psx_keybinds_set_button(2, kInCross, kSpace);
    // Using Q here takes it from l1, so the reset has two rows to repair: l1's primary and up's
    // alternate.
    psx_keybinds_set_button_alt(2, kInUp, kQ);
    psx_keybinds_reset_player(2);
    EXPECT_EQ(psx_keybinds_get_button(2, kInCross), kX);
    EXPECT_EQ(psx_keybinds_get_button(2, 8), kQ);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, kInUp), 0);
}

TEST_F(Keybinds, SessionRowReplacesBothRows)
{
    psx_keybinds_set_button_alt(1, kInCross, kSpace);
    // All other inputs are 0, so any button besides cross that still reacts must come from the
    // configured row.
    int row[PSX_KEYBINDS_BUTTONS] = {};
    row[kInCross] = kQ;
    // Returns 1 when the row is taken, and 0 for a bad player number or a null row.
    EXPECT_EQ(psx_keybinds_set_session_player(1, row), 1);
    EXPECT_EQ(psx_keybinds_set_session_player(0, row), 0);
    EXPECT_EQ(psx_keybinds_set_session_player(6, row), 0);
    EXPECT_EQ(psx_keybinds_set_session_player(2, nullptr), 0);

    keys[kX] = 1;
    keys[kSpace] = 1;
    // X and Space are cross's configured primary and alternate. While the session row is active
    // neither counts, so all bits stay set and the word reads as -1.
    EXPECT_EQ(word(), -1);
    keys[kQ] = 1;
    EXPECT_EQ(word(), static_cast<s32>(0xFFFFBFFF)); // Q is cross, not l1
    EXPECT_TRUE(pressed(0x4000, 2));                 // player 2 untouched

    // The configured rows were hidden and not overwritten, so clearing the session brings the
    // primary and the alternate back.
    psx_keybinds_clear_session_players();
    keys[kQ] = 0;
    EXPECT_EQ(word(), static_cast<s32>(0xFFFFBFFF)); // X and Space again
}

TEST_F(Keybinds, PadWordHasEveryOtherBitSet)
{
    EXPECT_EQ(word(), -1);
    keys[kUp] = 1;
    keys[229] = 1; // select
    // Up is bit 0x0010 and select bit 0x0001. Clearing both takes 0x11 from 0xFFFFFFFF and gives
    // 0xFFFFFFEE. The upper 16 bits carry no buttons and stay set.
    EXPECT_EQ(word(), static_cast<s32>(0xFFFFFFEE));
    EXPECT_EQ(psx_keybinds_pad_word(keys.data(), 6), -1);
    EXPECT_EQ(psx_keybinds_pad_word(keys.data(), 0), -1);
    // No key state reads as nothing pressed, the same answer as for a player out of range.
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
}

TEST_F(Keybinds, StickDirectionsOverrideTheStickBytes)
{
    // The four bytes are left X, left Y, right X and right Y. The right pair has unusual values so
    // that any write to it shows.
    u8 sticks[4] = {0x80, 0x80, 0x77, 0x66};
    psx_keybinds_sticks(keys.data(), 1, sticks);
    EXPECT_EQ(sticks[0], 0x80);

    keys[kLeft] = 1;
    psx_keybinds_sticks(keys.data(), 1, sticks);
    // Left drives the byte to 0 and right to 255. A byte whose directions are not held keeps what
    // the caller put in it, so input from elsewhere can pass through.
    EXPECT_EQ(sticks[0], 0);
    keys[kRight] = 1;
    keys[kUp] = 1;
    keys[kDown] = 1;
    psx_keybinds_sticks(keys.data(), 1, sticks);
    EXPECT_EQ(sticks[0], 255); // right wins over left
    EXPECT_EQ(sticks[1], 255); // down wins over up
    EXPECT_EQ(sticks[2], 0x77); // right-stick directions are unbound by default
    EXPECT_EQ(sticks[3], 0x66);

    // Input 22 is a direction of the right stick. Binding Q to it takes Q from l1, which the last
    // check of this test depends on.
    psx_keybinds_set_button(1, 22, kQ); // rs_left
    keys[kQ] = 1;
    psx_keybinds_sticks(keys.data(), 1, sticks);
    EXPECT_EQ(sticks[2], 0);
    // The stick directions never reach the pad word (l1 Q was unbound by the rebinding).
    keys.fill(0);
    keys[kQ] = 1;
    EXPECT_EQ(word(), -1);
}

TEST_F(Keybinds, DpadActive)
{
    EXPECT_EQ(psx_keybinds_dpad_active(keys.data(), 1), 0);
    keys[kX] = 1;
    // A held button that is not a direction does not count as d-pad activity.
    EXPECT_EQ(psx_keybinds_dpad_active(keys.data(), 1), 0);
    keys[kRight] = 1;
    EXPECT_EQ(psx_keybinds_dpad_active(keys.data(), 1), 1);
    EXPECT_EQ(psx_keybinds_dpad_active(keys.data(), 6), 0);
}

TEST_F(Keybinds, SuppressedKeyCountsOnlyAfterItWasSeenReleased)
{
    keys[kX] = 1;
    // Suppression stops a key that is already down from acting in the game until it has been let
    // go.
    psx_keybinds_suppress_control(1, kX);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kX), 1);
    EXPECT_EQ(word(), -1);
    EXPECT_EQ(word(), -1); // still held: still ignored
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kX), 1);
    EXPECT_TRUE(pressed(0x4000, 2)); // other players are not suppressed

    keys[kX] = 0;
    // Building the word is what notices the release. The flag is cleared during this call, so a
    // release that happens between two polls would go unseen.
    EXPECT_EQ(word(), -1);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kX), 0);
    keys[kX] = 1;
    // After one poll with the key up, a new press counts again.
    EXPECT_TRUE(pressed(0x4000));
}

TEST_F(Keybinds, SuppressionBoundsAndRelease)
{
    // Mouse codes can be suppressed just like keys.
    psx_keybinds_suppress_control(1, kMouse1);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kMouse1), 1);
    // Lifts the suppression at once, without waiting for a poll that sees the control up.
    psx_keybinds_release_control(1, kMouse1);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kMouse1), 0);
    psx_keybinds_suppress_control(6, kX);
    psx_keybinds_suppress_control(1, 518);
    // Code 0 stands for unbound, so there is nothing to suppress. Like the player and the code out
    // of range above, it is ignored.
    psx_keybinds_suppress_control(1, 0);
    EXPECT_EQ(psx_keybinds_control_suppressed(6, kX), 0);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 518), 0);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 0), 0);
}

TEST_F(Keybinds, HostKeysClearPlayerOnesSuppressedKeys)
{
    keys[kX] = 1;
    keys[kQ] = 1;
    psx_keybinds_suppress_control(1, kX);
    psx_keybinds_suppress_control(2, kQ);
    std::array<u8, 512> out{};
    // Filling the output with 9 shows that all entries are written, including those of keys that
    // are up.
    out.fill(9);
    psx_keybinds_host_keys(keys.data(), out.data());
    EXPECT_EQ(out[kX], 0);
    // Q is suppressed for player 2, and that does not hide it from the host.
    EXPECT_EQ(out[kQ], 1);
    EXPECT_EQ(out[kA], 0);
    // Without key state the output is cleared, so no old key remains held in it.
    psx_keybinds_host_keys(nullptr, out.data());
    EXPECT_EQ(out, (std::array<u8, 512>{}));
}

TEST_F(Keybinds, LightGunActions)
{
    EXPECT_EQ(psx_keybinds_guncon_held(keys.data(), 0), 0);
    neighbours().mouse_buttons = 1;
    // Action 0 is the trigger. Its default Mouse1 reads from the mouse state even though no key is
    // held.
    EXPECT_EQ(psx_keybinds_guncon_held(keys.data(), 0), 1);
    neighbours().mouse_buttons = 0;
    keys[kA] = 1; // a's alternate
    EXPECT_EQ(psx_keybinds_guncon_held(keys.data(), 1), 1);
    // The A key belongs to action 1 alone, so action 2 stays up.
    EXPECT_EQ(psx_keybinds_guncon_held(keys.data(), 2), 0);
    EXPECT_EQ(psx_keybinds_guncon_held(keys.data(), 5), 0);
    // Light-gun actions follow player 1's suppression, so the key held here stops counting for
    // them as well.
    psx_keybinds_suppress_control(1, kA);
    EXPECT_EQ(psx_keybinds_guncon_held(keys.data(), 1), 0);
    // Action 1 has Mouse3, code 515, as its primary. The A key used above is its alternate.
    EXPECT_EQ(psx_keybinds_guncon_get(1, 0), 515);
    EXPECT_EQ(psx_keybinds_guncon_get(4, 0), kW);
}

} // namespace
