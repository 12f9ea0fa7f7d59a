// input.ini: the default file, what the reader accepts, and the source tokens of a mapping row.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_input_wraps.h"
#include "input/controller_map.h"
#include "input/psx_keybinds.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using Sources = std::vector<ControllerSource>;
// Short names for the kinds of source. A source is a kind and an SDL number: {kB, 0} is button A
// and {kN, 4} is the left trigger axis in its negative direction.
constexpr u32 kB = kSourceButton, kP = kSourceAxisPositive, kN = kSourceAxisNegative;

// Binary mode keeps line endings as they are, so the text can be compared exactly.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives -1 for an unknown name. The fixture's row() uses the result as an index without checking
// it, so it needs names that exist.
int row_index(const char *name)
{
    for (int i = 0; i < kControllerMapRows; ++i) {
        if (std::string(controller_map[i].name) == name) return i;
    }
    return -1;
}

// The mapping tables are global, so they are reset before and after each test. A test writes an
// input.ini, lets load_input_config read it, and then looks at the global rows.
class InputConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::enter_private_dir();
        controller_config_reset();
        psx_keybinds_reset();
        host_input_test::reset_neighbours();
    }
    void TearDown() override
    {
        controller_config_reset();
        psx_keybinds_reset();
    }

    // Loads an input.ini with that text from the current folder; returns what was printed.
    std::string load(const std::string &text)
    {
        std::ofstream("input.ini", std::ios::binary) << text;
        testing::internal::CaptureStderr();
        // The folder part of this path is where input.ini is looked for; no program of that name
        // has to exist. The same call also handles keybinds.ini, so the captured text can hold
        // messages about both files.
        load_input_config("./game");
        return testing::internal::GetCapturedStderr();
    }

    // Returns a reference into the live table, so read it after the load whose effect is wanted.
    static const Sources &row(const char *name) { return controller_map[row_index(name)].sources; }
};

TEST_F(InputConfig, MissingFileGetsTheDefaultText)
{
    testing::internal::CaptureStderr();
    load_input_config("./game");
    testing::internal::GetCapturedStderr();
    const std::string text = read_file("input.ini");
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the file begins with the line.
    EXPECT_EQ(text.rfind("; Quillfern input mapping. PSX buttons are active when any listed source is pressed.\n", 0), 0u);
    EXPECT_NE(text.find("; Optional per-device overrides: [mapping.<sdl-guid>].\n"), std::string::npos);
    for (const char *token : {"a,b,x,y,back,start,leftshoulder,rightshoulder", "lefttrigger", "righttrigger", "leftstick",
                              "rightstick", "dpup", "dpdown", "dpleft", "dpright", "leftx-/leftx+/lefty-/lefty+"})
        EXPECT_NE(text.find(token), std::string::npos) << token;
    // The settings part is compared exactly and must be the end of the file, while the comments
    // before it are checked by a few phrases.
    const std::string settings =
        "[controller]\n"
        "enabled = true\n"
        "device = 0\n"
        "deadzone = 3277\n"
        "\n"
        "[mapping]\n"
        "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
        "cross = a\ncircle = b\nsquare = x\ntriangle = y\n"
        "l1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
        "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
        "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\n"
        "rs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";
    ASSERT_GE(text.size(), settings.size());
    EXPECT_EQ(text.substr(text.size() - settings.size()), settings);
    // keybinds.ini comes with it.
    EXPECT_TRUE(fs::is_regular_file("keybinds.ini"));

    // The default text reads back to the default mapping.
    controller_map[0].sources.clear();
    // The first row was emptied just above, so the comparison that follows can pass only if this
    // load fills it again.
    load(text);
    const ControllerMap defaults = default_controller_map();
    for (int i = 0; i < kControllerMapRows; ++i) EXPECT_EQ(controller_map[i].sources, defaults[i].sources) << i;
}

TEST_F(InputConfig, DefaultMappingRows)
{
    const ControllerMap map = default_controller_map();
    // Row 4 is cross: bit 0x4000 of the pad word, driven by SDL button 0, which is A.
    EXPECT_EQ(map[4].mask, 0x4000);
    EXPECT_EQ(map[4].sources, (Sources{{kB, 0}}));
    EXPECT_EQ(map[10].sources, (Sources{{kP, 4}}));
    EXPECT_EQ(map[15].sources, (Sources{{kB, 4}}));
    EXPECT_EQ(map[16].mask, 0);
    // Row 16 is ls_up. It has no button bit of its own, but its alias 0x0010 is the bit of d-pad
    // up. The right stick rows, from 20 on, have no alias.
    EXPECT_EQ(map[16].digital_alias, 0x0010);
    EXPECT_EQ(map[16].sources, (Sources{{kN, 1}}));
    EXPECT_EQ(map[19].digital_alias, 0x0020);
    EXPECT_EQ(map[20].digital_alias, 0);
    EXPECT_EQ(map[23].sources, (Sources{{kP, 2}}));
}

TEST_F(InputConfig, DeadzoneIsClamped)
{
    struct Case {
        const char *value;
        s32 deadzone;
    };
    // Numbers are clamped to 0 through 32767, even when they have too many digits for a 64-bit
    // integer. Text that is not wholly a number, such as "12x", leaves the value as it was.
    const Case cases[] = {{"-5", 0}, {"99999", 32767}, {"100", 100}, {" 12 ", 12}, {"abc", 777}, {"12x", 777}, {"", 777},
                          {"99999999999999999999", 32767}};
    for (const Case &c : cases) {
        // A value that no case produces, so 777 afterwards means the line was not applied.
        controller_deadzone = 777;
        load(std::string("[controller]\ndeadzone = ") + c.value + "\n");
        EXPECT_EQ(controller_deadzone, c.deadzone) << '"' << c.value << '"';
    }
}

TEST_F(InputConfig, SourceTokens)
{
    struct Case {
        const char *text;
        Sources sources;
    };
    // A trigger without a sign means its positive direction, since it moves one way from rest. A
    // stick axis without a sign gives nothing, because its direction is unknown. Order and repeats
    // are kept: "view,select,back" yields button 4 three times.
    const Case cases[] = {
        {"lefttrigger-", {{kN, 4}}},
        {"lefttrigger", {{kP, 4}}},
        {"LT+", {{kP, 4}}},
        {"r2-", {{kN, 5}}},
        {"leftx", {}},
        {"leftx-", {{kN, 0}}},
        {" RightY+ ", {{kP, 3}}},
        {"lsup, dpup", {{kN, 1}, {kB, 11}}},
        {"lsright,lsleft,lsdown,rsup,rsright,rsleft,rsdown", {{kP, 0}, {kN, 0}, {kP, 1}, {kN, 3}, {kP, 2}, {kN, 2}, {kP, 3}}},
        {"a, none, , disabled, NONE", {{kB, 0}}},
        {"view,select,back,menu,start,guide", {{kB, 4}, {kB, 4}, {kB, 4}, {kB, 6}, {kB, 6}, {kB, 5}}},
        {"lb,l1,rb,r1,leftstick,rightstick", {{kB, 9}, {kB, 9}, {kB, 10}, {kB, 10}, {kB, 7}, {kB, 8}}},
        {"dpadup,dpaddown,dpadleft,dpadright", {{kB, 11}, {kB, 12}, {kB, 13}, {kB, 14}}},
        {"x-", {{kB, 2}}},                  // a sign on a button is dropped
        {"misc1, paddle1, touchpad", {{kB, 15}, {kB, 16}, {kB, 20}}}, // SDL's own button names
        {"a.-", {}},                        // a sign only counts after a letter, digit or "_"
        {"-", {}},
        {"+", {}},
        {"nonsense", {}},
        {"", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_source_list(c.text), c.sources) << '"' << c.text << '"';
}

TEST_F(InputConfig, MappingLinesReplaceRows)
{
    // A known row is replaced even when no token on its line is usable, so "up = leftx" leaves up
    // without a source. An unknown row name changes nothing.
    load("[mapping]\nl2 = lefttrigger-\nup = leftx\nDOWN = lsup, dpup\nbogus = a\n");
    EXPECT_EQ(row("l2"), (Sources{{kN, 4}}));
    EXPECT_EQ(row("up"), Sources{});
    EXPECT_EQ(row("down"), (Sources{{kN, 1}, {kB, 11}}));
    EXPECT_EQ(row("cross"), (Sources{{kB, 0}}));

    apply_sources_to_map("cross", "b, y");
    EXPECT_EQ(row("cross"), (Sources{{kB, 1}, {kB, 3}}));
    // An unknown name must not fall through to some other row.
    apply_sources_to_map("nope", "b");
    EXPECT_EQ(row("circle"), (Sources{{kB, 1}}));
}

TEST_F(InputConfig, DeviceSectionCopiesTheDefaultMappingAsItStandsThen)
{
    // The first device section is created while cross is still A. The second comes after "cross =
    // b" and so copies B, then changes its own circle row.
    load("[mapping.03000000DEADBEEF]\n"
         "square = y\n"
         "[mapping]\n"
         "cross = b\n"
         "[Mapping.second]\n"
         "circle = x\n"
         "[mapping.]\n"
         "triangle = a\n");
    ASSERT_EQ(controller_maps_by_guid.size(), 2u);
    // GUIDs from section names are stored in lower case. at() throws when the key is absent, so a
    // missing section cannot pass unnoticed.
    const ControllerMap &first = controller_maps_by_guid.at("03000000deadbeef");
    EXPECT_EQ(first[4].sources, (Sources{{kB, 0}})); // the later [mapping] line does not reach it
    EXPECT_EQ(first[6].sources, (Sources{{kB, 3}}));
    EXPECT_EQ(controller_map[6].sources, (Sources{{kB, 2}}));
    const ControllerMap &second = controller_maps_by_guid.at("second");
    EXPECT_EQ(second[4].sources, (Sources{{kB, 1}}));
    EXPECT_EQ(second[5].sources, (Sources{{kB, 2}}));
    EXPECT_EQ(controller_map[7].sources, (Sources{{kB, 3}})); // "[mapping.]" selected nothing

    // Comparing addresses shows that the lookup returns the stored map itself and not a copy.
    EXPECT_EQ(&controller_map_for_guid("second"), &second);
    // Lookup does not change the case of its argument, so callers must pass the GUID in lower
    // case. Anything not found gets the default map.
    EXPECT_EQ(&controller_map_for_guid("SECOND"), &controller_map);
    EXPECT_EQ(&controller_map_for_guid(""), &controller_map);

    // A second section with the same GUID continues the same entry; a new load starts afresh.
    load("[mapping.abc]\ncross = x\n[mapping.abc]\ncircle = y\n");
    ASSERT_EQ(controller_maps_by_guid.size(), 1u);
    EXPECT_EQ(controller_maps_by_guid.at("abc")[4].sources, (Sources{{kB, 2}}));
    EXPECT_EQ(controller_maps_by_guid.at("abc")[5].sources, (Sources{{kB, 3}}));
    // Lines in a device section do not reach the default map, where cross is still A.
    EXPECT_EQ(controller_map[4].sources, (Sources{{kB, 0}}));
}

TEST_F(InputConfig, CommentsSectionsAndStrayLines)
{
    // Each stray line tries to change a row in a way that the checks below would notice. The
    // unclosed "[controller" does not end the mapping section, so the l1 line after it still
    // counts.
    load("cross = b\n"                 // before the first section
         "[gamepads]\ncross = b\n"
         "[ mapping ]  ; the launcher's spacing\n"
         "circle = x ; comment\n"
         "square = a # comment\n"
         "# triangle = a\n"
         "triangle a\n"
         "[controller\n"               // not a section: no closing bracket
         "l1 = b\n");
    // Neither the line before the first section nor the one under [gamepads] was applied, so cross
    // is still on A.
    EXPECT_EQ(row("cross"), (Sources{{kB, 0}}));
    EXPECT_EQ(row("circle"), (Sources{{kB, 2}}));
    EXPECT_EQ(row("square"), (Sources{{kB, 0}}));
    EXPECT_EQ(row("triangle"), (Sources{{kB, 3}}));
    EXPECT_EQ(row("l1"), (Sources{{kB, 1}}));
}

TEST_F(InputConfig, EnabledOffEmptiesEveryMappingButKeepsTheKeyboard)
{
    struct Case {
        const char *values;
        bool enabled;
    };
    // The last recognised word wins: "yes" after "off" turns input on again, while "maybe" is
    // ignored and leaves it off.
    const Case cases[] = {{"off", false}, {"NO", false}, {"0", false}, {"false", false}, {"off\nenabled = yes", true},
                          {"off\nenabled = maybe", false}, {"On", true}, {"1", true}, {"true", true}};
    for (const Case &c : cases) {
        // The device section stands before the switch, so its map has already been copied and must
        // be emptied along with the default one.
        load(std::string("[mapping.abc]\n[controller]\nenabled = ") + c.values + "\n");
        EXPECT_EQ(row("cross").empty(), !c.enabled) << c.values;
        EXPECT_EQ(controller_maps_by_guid.at("abc")[4].sources.empty(), !c.enabled) << c.values;
    }
    load("[controller]\nenabled = off\n");
    for (const PsxButtonMap &r : controller_map) EXPECT_TRUE(r.sources.empty()) << r.name;
    std::array<u8, 512> keys{};
    keys[27] = 1; // X
    // Pad bits are low while pressed. X is bound to cross, so 0xFFFFFFFF loses bit 0x4000 and
    // becomes 0xFFFFBFFF.
    EXPECT_EQ(psx_keybinds_pad_word(keys.data(), 1), static_cast<s32>(0xFFFFBFFF));
}

TEST_F(InputConfig, UnreadableFileLeavesTheDefaultsAndStillLoadsKeybinds)
{
    // Moves cross off its default first, so that the return to A after the failed load can be
    // seen.
    apply_sources_to_map("cross", "b");
    // A folder of that name exists but cannot be read as a file, so the loader must neither parse
    // it nor replace it.
    fs::create_directory("input.ini");
    testing::internal::CaptureStderr();
    load_input_config("./game");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(row("cross"), (Sources{{kB, 0}}));
    EXPECT_NE(said.find("[Keybinds] Wrote"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_directory("input.ini"));
}

TEST_F(InputConfig, OversizedFileIsRefused)
{
    // 300 KiB of comment takes the file over the size limit without adding any setting.
    const std::string padding = "; " + std::string(300 * 1024, 'x') + "\n";
    const std::string said = load("[mapping]\ncross = b\n" + padding);
    // The mapping line comes before the padding, yet it has no effect: the file is refused as a
    // whole, not read up to the limit.
    EXPECT_EQ(row("cross"), (Sources{{kB, 0}}));
    EXPECT_NE(said.find("input.ini"), std::string::npos) << said;
    // The same mapping with about 1 KiB of comment is accepted, so it was the size and not the
    // long comment that caused the refusal.
    load("[mapping]\ncross = b\n" + padding.substr(0, 1024) + "\n");
    EXPECT_EQ(row("cross"), (Sources{{kB, 1}}));
}

} // namespace
