// The launcher's PS1 keyboard bindings against keybinds.ini: the exact file each start and edit
// leaves (hand-written expected files in keybinds/), the reading rules, profiles, and the same
// file read by the game session's own reader in both directions.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "input/psx_keybinds.h"
#include "launcher/tvui_pad_binds.h"
#include "launcher/tvui_psx_binds.h"

namespace {

using binding_files::slurp;
using binding_files::spit;

// Input numbers follow the launcher's order, which the first test below pins down by name.
constexpr int kUp = 0;
constexpr int kCircle = 5;
constexpr int kCross = 6;
// Mouse buttons share the code space with keyboard scancodes but start at 513, so Mouse1 to Mouse5
// are 513 to 517.
constexpr int kMouse1 = 513;
constexpr int kKeyK = 14;

// Expected files are compared as whole texts, so spacing, line order and comments count as much as
// the bindings.
std::string golden(const std::string &name)
{
    return slurp(std::filesystem::path(LAUNCHER_KEYBINDS_GOLDEN_DIR) / name);
}

// Each test works on a keybinds.ini in its own folder. The launcher's store is addressed by path,
// while the game's reader keeps one state for the whole process and has to be reset between tests.
class PsxBinds : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        // The base class goes first because path_ is built from the folder it provides.
        FolderTest::SetUp();
        path_ = (dir_ / "keybinds.ini").string();
    }
    void TearDown() override
    {
        psx_keybinds_reset();
        FolderTest::TearDown();
    }
    // The store starts over from the file, as a new launcher run would.
    void start(const std::string &file_text)
    {
        // The file must be in place before the init call, which reads it and may write it anew.
        spit(path_, file_text);
        tvui_psx_binds_init(path_.c_str());
    }
    int get(int player, int input, int slot = 0) const
    {
        return tvui_psx_binds_get_slot(path_.c_str(), player, input, slot);
    }
    // Default means the table's code in the primary slot and nothing in the alternate.
    void expect_defaults(int player) const
    {
        for (int i = 0; i < TVUI_PSX_BINDS_INPUTS; ++i) {
            EXPECT_EQ(get(player, i), psx_kb_default(i)) << "player " << player << " input " << i;
            EXPECT_EQ(get(player, i, 1), 0) << "player " << player << " input " << i;
        }
    }
    std::string file() const { return slurp(path_); }

    std::string path_;
};

// File keys, order and default codes are fixed together, since the other tests use these numbers.
// The d-pad and the left stick share their defaults, and the right stick has none.
TEST_F(PsxBinds, TheInputTableIsTheLaunchersOrderWithItsDefaults)
{
    const struct {
        const char *key;
        int code;
    } table[TVUI_PSX_BINDS_INPUTS] = {
        {"up", 82},    {"down", 81},     {"left", 80},   {"right", 79},   {"triangle", 4},   {"circle", 22},
        {"cross", 27}, {"square", 29},   {"l1", 20},     {"l2", 8},       {"r1", 26},        {"r2", 21},
        {"l3", 23},    {"r3", 28},       {"start", 40},  {"select", 229}, {"ls_up", 82},     {"ls_down", 81},
        {"ls_left", 80}, {"ls_right", 79}, {"rs_up", 0}, {"rs_down", 0},  {"rs_left", 0},    {"rs_right", 0},
    };
    for (int i = 0; i < TVUI_PSX_BINDS_INPUTS; ++i) {
        EXPECT_STREQ(psx_kb_key_name(i), table[i].key);
        EXPECT_EQ(psx_kb_default(i), table[i].code) << table[i].key;
    }
    EXPECT_STREQ(psx_kb_key_name(24), "?");
    EXPECT_EQ(psx_kb_default(-1), 0);
}

// No file exists at this point, so the start itself has to create it, with every player at the
// defaults.
TEST_F(PsxBinds, AFreshStartWritesTheDefaultFile)
{
    tvui_psx_binds_init(path_.c_str());
    EXPECT_EQ(file(), golden("fresh.ini"));
    for (int p = 0; p < TVUI_PSX_BINDS_PLAYERS; ++p) expect_defaults(p);
}

// The start only reads; it is the save that brings the lines into the store's own form, which is
// why each case has separate in and out files.
TEST_F(PsxBinds, ValuesReadAsTwoSlotsAndAreWrittenBack)
{
    const struct {
        const char *name;
        int player;
        int primary;
        int alternate;
    } cases[] = {
        {"cross_two_keys", 0, 27, kMouse1},
        {"cross_alternate_only", 1, 0, 27},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = golden(std::string(c.name) + ".in.ini");
        start(before);
        EXPECT_EQ(get(c.player, kCross), c.primary);
        EXPECT_EQ(get(c.player, kCross, 1), c.alternate);
        EXPECT_EQ(file(), before) << "a readable file is not rewritten by the start";
        tvui_psx_binds_save(path_.c_str());
        EXPECT_EQ(file(), golden(std::string(c.name) + ".out.ini"));
    }
}

// A key may stand in only one slot of an input, so setting it in one slot clears it from the
// other. Different inputs may share a key.
TEST_F(PsxBinds, AKeySetInOneSlotLeavesTheOtherSlotOfTheSameInput)
{
    tvui_psx_binds_init(path_.c_str());
    tvui_psx_binds_set_slot(path_.c_str(), 4, kCross, 1, kMouse1);
    EXPECT_EQ(get(4, kCross), 27);
    EXPECT_EQ(get(4, kCross, 1), kMouse1);
    // Mouse1 is the alternate at this point, so making it the primary moves it and leaves the
    // alternate empty.
    tvui_psx_binds_set(path_.c_str(), 4, kCross, kMouse1);
    EXPECT_EQ(get(4, kCross), kMouse1);
    EXPECT_EQ(get(4, kCross, 1), 0);
    EXPECT_EQ(file(), golden("primary_takes_alternate.out.ini"));

    tvui_psx_binds_set_slot(path_.c_str(), 4, kCross, 1, kMouse1);
    EXPECT_EQ(get(4, kCross), 0) << "the alternate takes the key back from the primary";
    EXPECT_EQ(get(4, kCross, 1), kMouse1);
    tvui_psx_binds_set_slot(path_.c_str(), 4, kCircle, 0, kMouse1);
    EXPECT_EQ(get(4, kCross, 1), kMouse1) << "other inputs keep the key";
    tvui_psx_binds_set_slot(path_.c_str(), 4, kCircle, 1, 0);
    tvui_psx_binds_set_slot(path_.c_str(), 4, kCircle, 0, 0);
    EXPECT_EQ(get(4, kCircle), 0) << "code 0 unbinds";
}

// Valid players are 0 to 4 and inputs 0 to 23. Writes outside them do not touch the file, reads
// give 0, and a profile load fails even when the file itself can be read.
TEST_F(PsxBinds, OutOfRangePlayersAndInputsAreRefused)
{
    tvui_psx_binds_init(path_.c_str());
    const std::string before = file();
    tvui_psx_binds_set(path_.c_str(), 5, kCross, 9);
    tvui_psx_binds_set(path_.c_str(), -1, kCross, 9);
    tvui_psx_binds_set_slot(path_.c_str(), 0, 24, 1, 9);
    tvui_psx_binds_reset(path_.c_str(), 5);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(get(5, kCross), 0);
    EXPECT_EQ(get(0, -1), 0);
    EXPECT_EQ(get(0, 24, 1), 0);
    EXPECT_EQ(tvui_psx_binds_load_profile(path_.c_str(), 5, path_.c_str()), 0);
    EXPECT_EQ(tvui_psx_binds_load_profile(path_.c_str(), 0, ""), 0);
    EXPECT_EQ(tvui_psx_binds_load_profile(path_.c_str(), 0, nullptr), 0);
}

// A player left with no primary key at all could not play from the keyboard, so the defaults are
// used in memory. The file keeps what the user wrote until something is saved.
TEST_F(PsxBinds, APlayerWithEveryPrimaryUnboundGetsTheDefaultsAndTheFileStays)
{
    std::string text = "[player1]\ncross = X\n[player3]\n";
    // Each line unbinds the primary and puts F, code 9, in the alternate.
    for (int i = 0; i < TVUI_PSX_BINDS_INPUTS; ++i) text += std::string(psx_kb_key_name(i)) + " = None, F\n";
    start(text);
    for (int i = 0; i < TVUI_PSX_BINDS_INPUTS; ++i) {
        EXPECT_EQ(get(2, i), psx_kb_default(i));
        EXPECT_EQ(get(2, i, 1), 9) << "its alternates stay as read";
    }
    EXPECT_EQ(file(), text);
}

// A start keeps a file only if some player section has at least one line with a counted key;
// otherwise it writes the defaults. Sections that are not the players' own are carried over.
TEST_F(PsxBinds, OnlyFaceShoulderOneAndStickLinesMakeAFileReadable)
{
    const char *const uncounted[] = {"up", "down", "left", "right", "l2", "r2", "l3", "r3", "start", "select"};
    const char *const counted[] = {"triangle", "circle", "cross", "square", "l1", "r1", "ls_up", "ls_down",
                                   "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
    std::string all_uncounted = "[player2]\n";
    for (const char *key : uncounted) all_uncounted += std::string(key) + " = F\n";
    start(all_uncounted + "[guncon]\ntrigger = Mouse1\n");
    EXPECT_EQ(file(), golden("fresh.ini") + "[guncon]\ntrigger = Mouse1\n");
    expect_defaults(1);

    // Each counted key is tried as the only one, added to lines that were not enough by
    // themselves, so the one new line makes the difference.
    for (const char *key : counted) {
        SCOPED_TRACE(key);
        const std::string text = all_uncounted + key + " = F\n";
        start(text);
        EXPECT_EQ(file(), text);
        EXPECT_EQ(get(1, kUp), 9) << "the uncounted lines apply too";
    }
    // None of these counts: a sixth player, another section, no section, a section name with a
    // capital letter, and a key that merely begins with a counted one.
    const char *const not_player_lines[] = {"[player6]\ncross = F\n", "[guncon]\ncross = F\n", "cross = F\n",
                                            "[Player1]\ncross = F\n", "[player1]\ncrossing = F\n"};
    for (const char *text : not_player_lines) {
        SCOPED_TRACE(text);
        start(text);
        EXPECT_NE(file(), text) << "no counted player line: rewritten";
        expect_defaults(0);
    }
}

// Each case turns the hand-commented file into its before and after form.
std::string crlf(std::string text)
{
    // The insert pushes the line feed to at + 1, so the search goes on from at + 2; starting one
    // earlier would find the same line feed again, without end.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    return text;
}

// Player 1's section without its circle line: the store adds the line after the section's last key
// line (turbo's), above the comment that leads to player 2.
std::string circle_missing(std::string text, bool added)
{
    // The 9 is the length of the erased line with its line feed. The turbo position is looked up
    // afterwards, because the erase shifts it.
    text.erase(text.find("circle=S\n"), 9);
    const std::size_t after_turbo = text.find('\n', text.find("turbo ")) + 1;
    return added ? text.insert(after_turbo, "circle    = S\n") : text;
}

// A second cross line in player 1's section, which the readers take over the first.
std::string cross_listed_twice(std::string text, const char *line)
{
    // Placing it before the turbo line keeps the second cross line inside player 1's section.
    return text.insert(text.find("turbo "), std::string(line) + "\n");
}

// A write changes the lines whose binding differs and keeps the user's spacing, comments and line
// ends elsewhere. Where cross is listed twice, both lines end up with the new key, so they cannot
// disagree.
TEST_F(PsxBinds, ARebindChangesOnlyItsLineOfAHandWrittenFile)
{
    const std::string in = golden("hand_commented.in.ini");
    const std::string out = golden("hand_commented.out.ini");
    const struct {
        const char *name;
        std::string before;
        std::string after;
    } cases[] = {
        {"as written", in, out},
        {"with CR LF line ends", crlf(in), crlf(out)},
        {"cross listed twice", cross_listed_twice(in, "cross = F"), cross_listed_twice(out, "cross     = K")},
        {"circle missing", circle_missing(in, false), circle_missing(out, true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.before);
        EXPECT_EQ(file(), c.before) << "a start writes nothing";
        tvui_psx_binds_set(path_.c_str(), 0, kCross, kKeyK);
        EXPECT_EQ(file(), c.after);
        tvui_psx_binds_save(path_.c_str());
        // Player 4's reset leads to the same bindings the file already gives, so it must not
        // restyle a line.
        tvui_psx_binds_reset(path_.c_str(), 3);
        EXPECT_EQ(file(), c.after) << "writes that change nothing leave every line";
    }
}

// After the one real change, a reset, a save and a fresh start with a clearing write all have to
// give the same text, so repeated writes do not let other sections drift.
TEST_F(PsxBinds, OtherSectionsAndStrayLinesSurviveEveryWrite)
{
    start(golden("other_sections.in.ini"));
    tvui_psx_binds_set(path_.c_str(), 0, kCross, 6);
    const std::string expected = golden("other_sections.out.ini");
    EXPECT_EQ(file(), expected);
    tvui_psx_binds_reset(path_.c_str(), 1);
    EXPECT_EQ(file(), expected);
    tvui_psx_binds_save(path_.c_str());
    EXPECT_EQ(file(), expected);
    tvui_psx_binds_init(path_.c_str());
    tvui_psx_binds_set_slot(path_.c_str(), 0, kCross, 1, 0);
    EXPECT_EQ(file(), expected);
}

// A load looks for the player's own section in the profile, then for player 1's, and fails if
// neither is there. A failed load changes neither the table nor the file.
TEST_F(PsxBinds, AProfileGivesItsOwnOrPlayerOnesSection)
{
    tvui_psx_binds_init(path_.c_str());
    // The alternate 7 is a marker: it must survive the failed load and be gone after the
    // successful one.
    tvui_psx_binds_set_slot(path_.c_str(), 3, kCross, 1, 7);
    const std::string profile1 = std::string(LAUNCHER_KEYBINDS_GOLDEN_DIR) + "/profile_player1.ini";
    const std::string profile2 = std::string(LAUNCHER_KEYBINDS_GOLDEN_DIR) + "/profile_player2.ini";

    const std::string before = file();
    // This profile has a section for player 2 only, which is no use to player 4.
    EXPECT_EQ(tvui_psx_binds_load_profile(path_.c_str(), 3, profile2.c_str()), 0);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(get(3, kCross, 1), 7);
    EXPECT_EQ(get(1, kCross), 27) << "the profile's own player 2 section is not taken either";

    EXPECT_EQ(tvui_psx_binds_load_profile(path_.c_str(), 3, profile1.c_str()), 1);
    EXPECT_EQ(get(3, kCross), 514);
    EXPECT_EQ(get(3, kCross, 1), 0) << "inputs take the profile's row whole";
    EXPECT_EQ(get(3, kCircle), 6);
    EXPECT_EQ(get(3, kUp), 0);
    // Input 7 is square, whose default code is 29.
    EXPECT_EQ(get(3, 7), 29) << "an input the profile does not list takes its default";
    EXPECT_EQ(file(), golden("profile_player1.out.ini"));
    EXPECT_EQ(tvui_psx_binds_load_profile(path_.c_str(), 1, profile2.c_str()), 1) << "its own section first";
    EXPECT_EQ(get(1, kCross), 514);
    EXPECT_EQ(tvui_psx_binds_load_profile(path_.c_str(), 1, (dir_ / "missing.ini").c_str()), 0);
}

TEST_F(PsxBinds, NamesReadThroughSdlThenTheAliases)
{
    const struct {
        const char *name;
        int code;
    } cases[] = {
        {"Mouse3", 515}, {"mouse3", 515},   {"RMB", 515},     {"rmb", 515},      {"lshift", 225}, {"LShift", 225},
        {"Left Shift", 225}, {"x", 27},     {"Return", 40},   {"enter", 40},     {"esc", 41},     {"Mouse5", 517},
        {"lmb", 513},    {"MMB", 514},      {"backslash", 49}, {"none", 0},      {"Mouse6", 0},   {"Nonsense", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each name is given for both slots, so both are read by the same rules. Circle keeps Q
        // because a player with no primary bound would get the defaults, hiding names that read as
        // 0.
        start(std::string("[player1]\ncircle = Q\ncross = ") + c.name + ", " + c.name + "\n");
        EXPECT_EQ(get(0, kCross), c.code);
        EXPECT_EQ(get(0, kCross, 1), c.code);
    }
}

// A file that is too long, or a path that is a folder, gives the defaults in memory but is left
// alone on disk, so a failed read does not cost the user their bindings.
TEST_F(PsxBinds, AFileThatCannotBeReadIsNeverReplaced)
{
    const std::string big = "[player1]\ncross = F\n" + std::string(2u << 20, '#');
    start(big);
    expect_defaults(0);
    tvui_psx_binds_set(path_.c_str(), 0, kCross, 9);
    EXPECT_EQ(get(0, kCross), 9) << "the table keeps the new key";
    EXPECT_EQ(file(), big);

    // Just readable; the lines a rebind adds would make it too long to read again.
    std::string near_cap = "[player1]\ncross = F\n#";
    // The filler is counted so that the whole text, with its last line feed, is exactly 1 << 20
    // bytes.
    near_cap += std::string((1u << 20) - near_cap.size() - 1, '#') + "\n";
    start(near_cap);
    EXPECT_EQ(get(0, kCross), 9) << "read";
    tvui_psx_binds_set(path_.c_str(), 0, kCross, 10);
    EXPECT_EQ(file(), near_cap);

    std::filesystem::remove(path_);
    std::filesystem::create_directory(path_);
    tvui_psx_binds_init(path_.c_str());
    expect_defaults(0);
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

// Codes for every slot of every player, with mouse buttons, unbound primaries and alternates.
int sample_code(int player, int input, int slot)
{
    // The slot moves the index by 5 in a list of ten, so an input's two slots get different codes;
    // equal ones would make the second write clear the first. For player 0's cross the indexes are
    // 18 % 10 = 8 and 23 % 10 = 3, giving 229 and 225.
    const int codes[] = {4, 27, 513, 225, 0, 517, 44, 58, 229, 82};
    if (slot == 0 && input == 0) return 30 + player; // no player is left with nothing bound
    return codes[(player * 7 + input * 3 + slot * 5) % 10];
}

int game_index(int input)
{
    // Inputs are matched by their file key, so the tests do not depend on both sides numbering
    // them alike.
    for (int g = 0; g < PSX_KEYBINDS_BUTTONS; ++g)
        if (std::string(psx_keybinds_button_name(g)) == psx_kb_key_name(input)) return g;
    return -1;
}

TEST_F(PsxBinds, TheGameReadsTheLaunchersFile)
{
    // Every line of the created file is rewritten by the store's own line writer.
    tvui_psx_binds_init(path_.c_str());
    for (int p = 0; p < TVUI_PSX_BINDS_PLAYERS; ++p)
        for (int i = 0; i < TVUI_PSX_BINDS_INPUTS; ++i) {
            tvui_psx_binds_set_slot(path_.c_str(), p, i, 0, sample_code(p, i, 0));
            tvui_psx_binds_set_slot(path_.c_str(), p, i, 1, sample_code(p, i, 1));
        }
    // The game's reader is reset so that its answers come from the file just written. It takes the
    // folder with a closing slash and counts players from 1.
    psx_keybinds_reset();
    psx_keybinds_init((dir_.string() + "/").c_str());
    for (int p = 0; p < TVUI_PSX_BINDS_PLAYERS; ++p)
        for (int i = 0; i < TVUI_PSX_BINDS_INPUTS; ++i) {
            SCOPED_TRACE(std::string(psx_kb_key_name(i)) + " of player " + std::to_string(p + 1));
            EXPECT_EQ(psx_keybinds_get_button(p + 1, game_index(i)), sample_code(p, i, 0));
            EXPECT_EQ(psx_keybinds_get_button_alt(p + 1, game_index(i)), sample_code(p, i, 1));
        }
}

TEST_F(PsxBinds, TheLauncherReadsTheGamesFile)
{
    psx_keybinds_reset();
    psx_keybinds_init((dir_.string() + "/").c_str());
    for (int p = 0; p < TVUI_PSX_BINDS_PLAYERS; ++p)
        for (int g = 0; g < PSX_KEYBINDS_BUTTONS; ++g) {
            // All slots are emptied first, so no default key is left to be taken away or to show
            // up where the loops below set nothing.
            psx_keybinds_set_button(p + 1, g, 0);
            psx_keybinds_set_button_alt(p + 1, g, 0);
        }
    // The game's setters take a key from the player's other inputs, so each player's keys differ.
    const int keys[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                        30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 44, 58, 59, 60, 61, 62, 63, 64, 65, 66, 513, 514, 515, 516};
    for (int p = 0; p < TVUI_PSX_BINDS_PLAYERS; ++p)
        for (int g = 0; g < PSX_KEYBINDS_BUTTONS; ++g) {
            // Some inputs stay without a primary: for player 0, input 9 is skipped here but gets
            // an alternate below, so it has an alternate only. The offset of 24 in the list of 48
            // keeps a player's alternates apart from the primaries.
            if ((g + p) % 5 != 4) psx_keybinds_set_button(p + 1, g, keys[(g + p * 11) % 48]);
            if ((g + p) % 3 == 0) psx_keybinds_set_button_alt(p + 1, g, keys[(g + p * 11 + 24) % 48]);
        }
    psx_keybinds_save();
    tvui_psx_binds_init(path_.c_str());
    for (int p = 0; p < TVUI_PSX_BINDS_PLAYERS; ++p)
        for (int i = 0; i < TVUI_PSX_BINDS_INPUTS; ++i) {
            SCOPED_TRACE(std::string(psx_kb_key_name(i)) + " of player " + std::to_string(p + 1));
            EXPECT_EQ(get(p, i), psx_keybinds_get_button(p + 1, game_index(i)));
            EXPECT_EQ(get(p, i, 1), psx_keybinds_get_button_alt(p + 1, game_index(i)));
        }
    EXPECT_NE(file().find("\n[guncon]\n"), std::string::npos);
    // The launcher writes the file, then the game reads it and writes it again; the section has to
    // be there after both.
    tvui_psx_binds_save(path_.c_str());
    psx_keybinds_reset();
    psx_keybinds_init((dir_.string() + "/").c_str());
    psx_keybinds_save();
    EXPECT_NE(file().find("\n[guncon]\n"), std::string::npos) << "the game's own section survives the launcher";
}

// The PS1 functions have to give the same labels as the general ones called with the PS1 layout,
// for each of the 24 buttons, so the two cannot drift apart.
TEST_F(PsxBinds, PadEntryPointsUseThePsxLayout)
{
    const std::string input_ini = (dir_ / "input.ini").string();
    tvui_psx_pad_binds_init(input_ini.c_str());
    const char *guid = "03000000de280000ff11000001000000";
    tvui_psx_pad_binds_set(input_ini.c_str(), guid, 6, 1, 3, 0);
    tvui_psx_pad_binds_remember(input_ini.c_str(), guid, "Stick", 20);
    for (int button = 0; button < 24; ++button) {
        char mine[32];
        char store[32];
        tvui_psx_pad_binds_label(input_ini.c_str(), guid, button, mine, sizeof mine);
        tvui_pad_binds_label(&kPsxPadSpec, input_ini.c_str(), guid, button, store, sizeof store);
        EXPECT_STREQ(mine, store) << button;
    }
    // Binding and remembering the pad used the same GUID, so they make one entry, not two.
    EXPECT_EQ(tvui_psx_pad_binds_known_count(input_ini.c_str()), 1);
    EXPECT_EQ(tvui_psx_pad_binds_deadzone(input_ini.c_str(), guid), 20);
    char name[64];
    tvui_psx_pad_binds_name(input_ini.c_str(), guid, name, sizeof name);
    EXPECT_STREQ(name, "Stick");
}

} // namespace
