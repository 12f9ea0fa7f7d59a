// The pad binding store over input.ini: the file it creates, when it rewrites a file at load, the
// value rules, what survives a rewrite, pad names and deadzones, labels, binding from SDL numbers,
// the limits of 16 pads and 4 layouts, and the sibling path. Each test has a folder of its own; the
// store rereads whenever it is given another path.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "input/controller_map.h"
#include "input/psx_keybinds.h"
#include "launcher/tvui_console_pad_binds.h"
#include "launcher/tvui_pad_binds.h"

namespace fs = std::filesystem;

namespace {

// The last eight digits, 10010000, come back in the fallback name that an unnamed pad is shown
// under.
const char *const kGuid = "030000005e0400008e02000010010000";
const char *const kGuid2 = "03000000de280000ff11000001000000";

using binding_files::slurp;
using binding_files::spit;

// Matches whole lines only: the newline put in front of the text lets its first line match too,
// and a last line without a newline is not found. Column padding counts, so "cross = x" does not
// match "cross     = x".
bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class PadBinds : public binding_files::FolderTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the next line builds path_ from dir_.
        FolderTest::SetUp();
        path_ = (dir_ / "input.ini").string();
    }

    // An empty guid stands for no pad, so the answer then comes from [mapping] or the layout
    // default.
    std::string label(int button, const char *guid = kGuid, const PadBindsSpec *spec = &kPsxPadSpec)
    {
        char out[48];
        tvui_pad_binds_label(spec, p(), guid, button, out, sizeof out);
        return out;
    }
    std::string name(const char *guid = kGuid)
    {
        char out[64];
        tvui_pad_binds_name(&kPsxPadSpec, p(), guid, out, sizeof out);
        return out;
    }
    // Reads the disk on every call, so a copy taken before a store call can be compared with the
    // file after it.
    std::string file() const { return slurp(path_); }
    const char *p() const { return path_.c_str(); }

    std::string path_;
};

TEST_F(PadBinds, MissingFileIsCreatedWithSeedAndDefaultMapping)
{
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(file(), slurp(fs::path(LAUNCHER_INI_GOLDEN_DIR) / "pads" / "ps1_created.ini"));
    EXPECT_FALSE(has_line(file(), "[gamepads]"));
    EXPECT_EQ(tvui_pad_binds_known_count(&kPsxPadSpec, p()), 0);
}

TEST_F(PadBinds, FileWithoutStickKeysIsRewrittenAtLoad)
{
    // There is no ls_up key here, which is what makes the load rewrite the file. The cross value
    // shows that existing bindings are kept while the missing keys are filled in.
    spit(path_, "[mapping]\nup = dpup\ncross = x\n");
    tvui_pad_binds_init(&kPsxPadSpec, p());
    const std::string text = file();
    EXPECT_TRUE(has_line(text, "cross     = x")) << text;
    EXPECT_TRUE(has_line(text, "ls_up     = lefty-")) << text;
    EXPECT_TRUE(has_line(text, "rs_right  = rightx+")) << text;
    // The 10 skips "[mapping]\n" itself. Counting stops at the blank line that ends the section,
    // so keys of a later section cannot be counted.
    std::istringstream mapping(text.substr(text.find("[mapping]\n") + 10));
    int keys = 0;
    for (std::string line; std::getline(mapping, line) && !line.empty();) ++keys;
    EXPECT_EQ(keys, 24);
}

TEST_F(PadBinds, CurrentFileIsNotRewrittenAtLoad)
{
    // A rewrite would pad the keys and drop the blank lines, so equal text proves that none took
    // place. The indented ls_up still counts as present.
    const std::string text = "; mine\n[mapping]\nup=dpup\n  ls_up = lefty-\n\n\n[x]\n";
    spit(path_, text);
    // The time is set back a day so that even a rewrite with identical bytes would show, however
    // coarse the file system's clock is.
    const fs::file_time_type old_time = fs::last_write_time(path_) - std::chrono::hours(24);
    fs::last_write_time(path_, old_time);
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(file(), text);
    EXPECT_EQ(fs::last_write_time(path_), old_time);
}

TEST_F(PadBinds, ValuesKeepTheFirstSourceAndNoneIsUnbound)
{
    // Having ls_up here keeps the load from rewriting the file for missing stick keys. "A, b" is
    // cut at the comma and lowercased to "a"; None and DISABLED both mean unbound, in either case
    // of letters.
    spit(path_, "[mapping]\ncross = A, b\ncircle = None\nsquare = DISABLED\nls_up = lefty-\n");
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(label(6, ""), "a");
    EXPECT_EQ(label(5, ""), "b") << "an unbound [mapping] entry shows the layout default";
    // Used to force a rewrite, so that the normalised values can be read from the file. Unbound
    // entries are written as none, although their label shows the layout default.
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Pad", -1);
    const std::string text = file();
    EXPECT_TRUE(has_line(text, "cross     = a")) << text;
    EXPECT_TRUE(has_line(text, "circle    = none")) << text;
    EXPECT_TRUE(has_line(text, "square    = none")) << text;
}

TEST_F(PadBinds, DirectionBoundToAnotherDirectionsSourceIsHealed)
{
    // Both up and left hold the source of another direction, while down = dpdown is right and
    // stays. With ls_up present, the rewrite checked below is due to the healing alone.
    spit(path_, "[mapping]\nup = dpdown\ndown = dpdown\nleft = dpright\nls_up = lefty-\n");
    const std::string before = file();
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(label(0, ""), "dpup");
    EXPECT_EQ(label(2, ""), "dpleft");
    EXPECT_NE(file(), before);
    EXPECT_TRUE(has_line(file(), "up        = dpup")) << file();

    // The N64 D-pad starts at button 4: "a" bound to a D-pad source is no direction.
    spit(path_, "[mapping]\na = dpdown\ndpad_up = dpdown\n");
    // Same path, other layout: init reads the file just written. Button 4 is dpad_up and is healed
    // from dpdown to dpup, while button 0 is a and keeps dpdown.
    tvui_n64_pad_binds_init(p());
    char out[48];
    tvui_n64_pad_binds_source(p(), "", 4, out, sizeof out);
    EXPECT_STREQ(out, "dpup");
    tvui_n64_pad_binds_source(p(), "", 0, out, sizeof out);
    EXPECT_STREQ(out, "dpdown");
}

TEST_F(PadBinds, OtherLinesSurviveARewriteWithoutEmptyLines)
{
    // Mixes what the store owns, [gamepads] and the mapping sections, with lines it only carries.
    // The carriage returns and blank lines are there to be dropped, and the capital M checks that
    // section names match in either case.
    spit(path_, "; my notes\n\n[controller]\r\nenabled = false\n\n# hash note\n[mapping]\nup = dpup\n"
                "[gamepads]\nold = Old Pad\n[other.program]\nkeep = 1\n\n[Mapping.abc]\nup = a\n");
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Pad", -1);
    const std::string text = file();
    // Carried lines come first and in their old order, each comment staying where it stood among
    // them. The store's own sections follow, written anew from memory.
    const std::string carried = "; my notes\n[controller]\nenabled = false\n# hash note\n[other.program]\nkeep = 1\n";
    EXPECT_EQ(text.substr(0, carried.size()), carried);
    EXPECT_EQ(text.substr(carried.size(), 11), "[gamepads]\n");
    EXPECT_EQ(text.find("[Mapping.abc]"), std::string::npos);
    EXPECT_TRUE(has_line(text, "old = Old Pad")) << "the remembered pad is written anew";
    EXPECT_TRUE(has_line(text, "[mapping.abc]"));
}

TEST_F(PadBinds, GamepadNeverReplacesANameAndAChosenNameStays)
{
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Pad One", -1);
    // "Gamepad" counts as a generic name, so it does not displace one already known. A name that
    // arrives through remember is not marked as custom; only the rename below sets that mark,
    // after which remember can no longer change the name.
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Gamepad", -1);
    EXPECT_EQ(name(), "Pad One");
    EXPECT_EQ(tvui_pad_binds_name_is_custom(&kPsxPadSpec, p(), kGuid), 0);
    tvui_pad_binds_rename(&kPsxPadSpec, p(), kGuid, "Mine");
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Other", -1);
    EXPECT_EQ(name(), "Mine");
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(name(), "Mine") << "read back from the file";
    EXPECT_EQ(tvui_pad_binds_name_is_custom(&kPsxPadSpec, p(), kGuid), 1);
    EXPECT_TRUE(has_line(file(), std::string(kGuid) + " = Mine"));
}

TEST_F(PadBinds, PadWithoutNameHasASectionButNoGamepadsLine)
{
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, nullptr, -1);
    const std::string text = file();
    EXPECT_FALSE(has_line(text, "[gamepads]"));
    EXPECT_TRUE(has_line(text, std::string("[mapping.") + kGuid + "]"));
    // Keys are padded to nine characters in this layout: deadzone has eight, so one space is added
    // before " = ".
    EXPECT_TRUE(has_line(text, "deadzone  = 10"));
    EXPECT_TRUE(has_line(text, "name_custom = 0")) << "longer than the key width: not padded";
    char guid[40], shown[64];
    ASSERT_EQ(tvui_pad_binds_known_at(&kPsxPadSpec, p(), 0, guid, sizeof guid, shown, sizeof shown), 1);
    EXPECT_STREQ(guid, kGuid);
    // The three escaped bytes are an ellipsis in UTF-8. The literal is split after them because
    // the digits that follow would otherwise be read as part of the last hex escape.
    EXPECT_STREQ(shown, "Controller \xE2\x80\xA6" "10010000");
    // An index past the last pad returns 0 and also empties the guid buffer, so the GUID from the
    // previous call does not linger in it.
    EXPECT_EQ(tvui_pad_binds_known_at(&kPsxPadSpec, p(), 1, guid, sizeof guid, shown, sizeof shown), 0);
    EXPECT_STREQ(guid, "");

    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid2, "Named", -1);
    // Cuts out the section up to and including its closing blank line. The exact comparison then
    // proves that the unnamed first pad still has no line there.
    const std::string gamepads = file().substr(file().find("\n[gamepads]\n"));
    EXPECT_EQ(gamepads.substr(0, gamepads.find("\n\n") + 2),
              std::string("\n[gamepads]\n") + kGuid2 + " = Named\n\n");
}

TEST_F(PadBinds, DeadzonesAreClamped)
{
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Pad", 150);
    EXPECT_EQ(tvui_pad_binds_deadzone(&kPsxPadSpec, p(), kGuid), 100);
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Pad", -1);
    EXPECT_EQ(tvui_pad_binds_deadzone(&kPsxPadSpec, p(), kGuid), 100) << "a negative deadzone leaves it";
    // A negative deadzone means different things to the two calls: remember leaves the stored 100
    // alone, while save_profile goes back to the layout default, 10 here and 15 for the N64 layout
    // below.
    tvui_pad_binds_save_profile(&kPsxPadSpec, p(), kGuid, "Pad", 0, -5);
    EXPECT_EQ(tvui_pad_binds_deadzone(&kPsxPadSpec, p(), kGuid), 10);
    EXPECT_EQ(tvui_pad_binds_deadzone(&kPsxPadSpec, p(), kGuid2), 10) << "an unknown pad: the layout default";
    tvui_n64_pad_binds_save_profile(p(), kGuid, "Pad", 0, -5);
    EXPECT_EQ(tvui_n64_pad_binds_deadzone(p(), kGuid), 15);
    // Twenty nines do not fit in 64 bits. The value must still end at the upper limit of 100, not
    // wrap round to something small or negative.
    spit(path_, std::string("[mapping.") + kGuid + "]\ndeadzone = 99999999999999999999\nls_up = lefty-\n");
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(tvui_pad_binds_deadzone(&kPsxPadSpec, p(), kGuid), 100);
}

TEST_F(PadBinds, LabelsFallBackFromPadToMappingToDefault)
{
    spit(path_, "[mapping]\ncross = x\ncircle = none\nls_up = lefty-\n");
    tvui_pad_binds_init(&kPsxPadSpec, p());
    // The numbers after the button are kind, SDL index and axis direction. Kind 1 with index 3 is
    // SDL button 3, named "y"; kind 0 unbinds.
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 6, 1, 3, 0);
    EXPECT_EQ(label(6), "y") << "the pad's own entry";
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 6, 0, 0, 0);
    EXPECT_EQ(label(6), "x") << "unbound on the pad: [mapping]";
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 5, 0, 0, 0);
    EXPECT_EQ(label(5), "b") << "unbound on the pad and in [mapping]: the layout default";
    // The layout has 24 keys, so valid buttons run from 0 to 23, and 24 is the first one outside.
    EXPECT_EQ(label(24), "(unbound)");
    EXPECT_EQ(label(-1), "(unbound)");
    // Room for three characters and the terminator, so "dpup" is cut to "dpu" and still ends
    // properly.
    char small[4];
    tvui_pad_binds_label(&kPsxPadSpec, p(), kGuid, 0, small, sizeof small);
    EXPECT_STREQ(small, "dpu");
}

TEST_F(PadBinds, SetStoresSdlNamesAndKindZeroUnbinds)
{
    // Kind 2 is an axis and the last argument gives its direction: axis 1 with -1 becomes
    // "lefty-". Axis 99 has no SDL name and falls back to plain "axis" with the sign.
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 0, 2, 1, -1);
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 1, 2, 5, 1);
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 2, 2, 99, 1);
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 3, 1, 11, 0);
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 4, 0, 0, 0);
    EXPECT_EQ(label(0), "lefty-");
    EXPECT_EQ(label(1), "righttrigger+");
    EXPECT_EQ(label(2), "axis+");
    EXPECT_EQ(label(3), "dpup");
    const std::string text = file();
    // The dot in the search text skips the shared [mapping] section, so the lines checked below
    // can only come from the pad's own section or what follows it.
    const std::string pad = text.substr(text.find("[mapping."));
    EXPECT_TRUE(has_line(pad, "up        = lefty-")) << pad;
    EXPECT_TRUE(has_line(pad, "triangle  = none")) << pad;
    tvui_pad_binds_reset(&kPsxPadSpec, p(), kGuid);
    EXPECT_EQ(label(0), "dpup");
}

TEST_F(PadBinds, SixteenPadsAtMost)
{
    char guid[40];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(guid, sizeof guid, "0300000000000000000000000000%04d", i);
        tvui_pad_binds_remember(&kPsxPadSpec, p(), guid, "Pad", -1);
    }
    EXPECT_EQ(tvui_pad_binds_known_count(&kPsxPadSpec, p()), 16);
    const std::string before = file();
    // A seventeenth pad is refused by remember and by set alike, and neither call touches the
    // file.
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Pad", -1);
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 0, 1, 0, 0);
    EXPECT_EQ(tvui_pad_binds_known_count(&kPsxPadSpec, p()), 16);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(before.find(kGuid), std::string::npos);
    // The buffer still holds the GUID of the last pad added, so the one to delete is built again.
    // It must then be gone from the file altogether, from [gamepads] as well as from its mapping
    // section.
    std::snprintf(guid, sizeof guid, "0300000000000000000000000000%04d", 3);
    tvui_pad_binds_delete(&kPsxPadSpec, p(), guid);
    EXPECT_EQ(tvui_pad_binds_known_count(&kPsxPadSpec, p()), 15);
    EXPECT_EQ(file().find(guid), std::string::npos);
}

// The result refers into the given map, so it lives no longer than the map does. An unknown name
// fails the test without stopping it; a reference must still be returned, hence the first row,
// which needs a map that is not empty.
const PsxButtonMap &row_named(const ControllerMap &map, const std::string &name)
{
    for (const PsxButtonMap &row : map)
        if (name == row.name) return row;
    ADD_FAILURE() << "no row " << name;
    return map[0];
}

// The game session reads input.ini beside its executable at start: what the launcher bound is what
// the pad then answers to.
TEST_F(PadBinds, GameSessionReadsWhatTheStoreWrote)
{
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 0, 2, 1, -1);
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 6, 1, 3, 0);
    tvui_pad_binds_set(&kPsxPadSpec, p(), kGuid, 4, 0, 0, 0);
    // The test creates no file called "game"; only its folder matters, as that is where input.ini
    // is looked for.
    load_input_config((dir_ / "game").c_str());
    const ControllerMap &pad = controller_map_for_guid(kGuid);
    using Sources = std::vector<ControllerSource>;
    EXPECT_EQ(row_named(pad, "up").sources, (Sources{{kSourceAxisNegative, 1}}));
    EXPECT_EQ(row_named(pad, "cross").sources, (Sources{{kSourceButton, 3}}));
    // An entry unbound on the pad has no sources at all in the game, although the launcher's label
    // would show a fallback for it. Circle was never set, so it has its default, SDL button 1.
    EXPECT_EQ(row_named(pad, "triangle").sources, Sources{});
    EXPECT_EQ(row_named(pad, "circle").sources, (Sources{{kSourceButton, 1}}));
    EXPECT_EQ(row_named(controller_map, "up").sources, (Sources{{kSourceButton, 11}})) << "[mapping] stays";
    // The default deadzone of 10 percent, in axis units: a tenth of 32767 is 3276.7, rounded to
    // 3277.
    EXPECT_EQ(controller_deadzone, 3277);
    // The loaded configuration is global, so it is reset here to keep it out of later tests. The
    // checks above are EXPECT, not ASSERT, so a failure still reaches this point.
    controller_config_reset();
    psx_keybinds_reset();
}

// The stores are never released, so the layouts that fill them are bound in a child process.
TEST_F(PadBinds, FifthLayoutGetsNoStore)
{
    const char *const keys[] = {"fire", "jump"};
    // A null default leaves jump with nothing to fall back to, so its label is "(unbound)" even
    // though the fourth layout does get a store.
    const char *const defaults[] = {"a", nullptr};
    const PadBindsSpec fourth = {keys, defaults, 2, 0, 20, 0, "; fourth\n", nullptr, 0};
    // 30 is the default deadzone. The fifth layout must answer with it even though remember was
    // given 5, since there is no store to keep the 5 in.
    const PadBindsSpec fifth = {keys, defaults, 2, 0, 30, 0, "; fifth\n", nullptr, 0};
    const std::string fifth_path = (dir_ / "fifth.ini").string();
    const std::string fourth_path = (dir_ / "fourth.ini").string();
    // The PSX, SNES, N64 and fourth layouts take all four stores. The fifth must then answer as if
    // empty, create no file and report the lack on stderr, which the pattern is matched against.
    // The child turns its checks into an exit code, because only that and stderr reach the parent.
    EXPECT_EXIT(
        {
            tvui_pad_binds_init(&kPsxPadSpec, p());
            tvui_snes_pad_binds_init(p());
            tvui_n64_pad_binds_init(p());
            tvui_pad_binds_init(&fourth, fourth_path.c_str());
            char out[48];
            tvui_pad_binds_label(&fourth, fourth_path.c_str(), "", 1, out, sizeof out);
            const bool unbound = std::string(out) == "(unbound)";
            tvui_pad_binds_remember(&fifth, fifth_path.c_str(), kGuid, "Pad", 5);
            tvui_pad_binds_label(&fifth, fifth_path.c_str(), kGuid, 0, out, sizeof out);
            const bool answers = std::string(out) == "(unbound)" &&
                                 tvui_pad_binds_known_count(&fifth, fifth_path.c_str()) == 0 &&
                                 tvui_pad_binds_deadzone(&fifth, fifth_path.c_str(), kGuid) == 30;
            std::exit(unbound && answers && !fs::exists(fifth_path) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "\\[pad_binds\\] no free store for spec 0x[0-9a-f]+ — raise TVUI_PAD_MAX_STORES");
}

TEST_F(PadBinds, UnreadableFileIsNeverRewritten)
{
    spit(path_, "[mapping]\nup = dpdown\ndown = dpdown\n");
    // One byte over 256 KiB. The growth leaves the text at the start intact, and that text has a
    // misbound direction and no stick keys, either of which would cause a rewrite at load if the
    // file were accepted.
    fs::resize_file(path_, (256u << 10) + 1);
    tvui_pad_binds_init(&kPsxPadSpec, p());
    tvui_pad_binds_remember(&kPsxPadSpec, p(), kGuid, "Pad", -1);
    EXPECT_EQ(fs::file_size(path_), (256u << 10) + 1);
    EXPECT_EQ(file().substr(0, 10), "[mapping]\n");
}

TEST_F(PadBinds, NamesAndGuidsCannotAddLines)
{
    // Line breaks in a name become spaces, so the text stays on one line of the file.
    tvui_pad_binds_rename(&kPsxPadSpec, p(), kGuid, "Evil\n[mapping]\nup = guide");
    EXPECT_EQ(name(), "Evil [mapping] up = guide");
    tvui_pad_binds_remember(&kPsxPadSpec, p(), "abc]\nup = guide", "Pad", -1);
    // Reading the file back is the real check: an injected line would now show as "guide" on
    // button 0. The count of 1 shows that the malformed GUID was refused outright, not stored in a
    // shortened form.
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(label(0, ""), "dpup");
    EXPECT_EQ(tvui_pad_binds_known_count(&kPsxPadSpec, p()), 1);
}

// A GUID is whole or refused: one with a NUL inside, cut at the NUL, would name a pad another
// GUID already names, and the rewritten file would then read back with fewer pads.
TEST_F(PadBinds, GuidsWithANulInsideAreNotPads)
{
    using namespace std::string_literals;
    // The s suffix keeps the text beyond each NUL; a plain literal would end at the first. The
    // escape stops before c and x, which are not octal digits, so the names are "ab", a NUL, then
    // "cd", "x1" or "x2".
    spit(path_, "[gamepads]\nab\0cd = One\nab = Two\n[mapping.ab\0x1]\nup = dpdown\n[mapping.ab\0x2]\nup = a\n"s);
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(tvui_pad_binds_known_count(&kPsxPadSpec, p()), 1);
    EXPECT_EQ(name("ab"), "Two");
    // Neither of the two sections may be taken as the mapping of pad "ab"; if the second were,
    // this would show "a".
    EXPECT_EQ(label(0, "ab"), "dpup");
    tvui_pad_binds_init(&kPsxPadSpec, p());
    EXPECT_EQ(tvui_pad_binds_known_count(&kPsxPadSpec, p()), 1) << "the file as written reads back alike";
}

TEST_F(PadBinds, SnesLayoutPadsKeysToElevenAndTranslatesOldTokens)
{
    tvui_snes_pad_binds_init(p());
    EXPECT_TRUE(has_line(file(), "select      = back")) << file();
    EXPECT_TRUE(has_line(file(), "a           = b"));
    // Searching backwards from position 0 can only match there, so this tests that the file starts
    // with the text.
    EXPECT_EQ(file().rfind("; ashgrove input mapping.", 0), 0u);
    EXPECT_STREQ(tvui_snes_pad_binds_legacy_token("DpadUp"), "dpup");
    EXPECT_STREQ(tvui_snes_pad_binds_legacy_token("rb"), "rightshoulder");
    // Null means there is nothing to translate, which covers names already in the current form as
    // well as empty, null and overlong input.
    EXPECT_EQ(tvui_snes_pad_binds_legacy_token("dpup"), nullptr);
    EXPECT_EQ(tvui_snes_pad_binds_legacy_token(""), nullptr);
    EXPECT_EQ(tvui_snes_pad_binds_legacy_token(nullptr), nullptr);
    EXPECT_EQ(tvui_snes_pad_binds_legacy_token("aaaaaaaaaaaaaaaaaaaaaaaaa"), nullptr);
    // The first four positions agree. UI positions 4 to 9 lie two further on in the store, so 4
    // gives 6, and the last two go back to 5 and 4.
    const int store_of_ui[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tvui_snes_pad_binds_index_from_ui(i), store_of_ui[i]) << i;
    EXPECT_EQ(tvui_snes_pad_binds_index_from_ui(12), -1);
    EXPECT_EQ(tvui_snes_pad_binds_index_from_ui(-1), -1);
}

TEST(PadBindsPaths, SiblingPath)
{
    // The small sizes include the terminator: 10 leaves nine characters, "/home/p/i", and 5 cuts
    // inside the folder part, "/hom". An empty file name gives an empty result, not the bare
    // folder.
    const struct {
        const char *base;
        const char *file;
        int size;
        const char *expected;
    } cases[] = {
        {"/home/p/game/keybinds.ini", "input.ini", 1024, "/home/p/game/input.ini"},
        {"keybinds.ini", "input.ini", 1024, "input.ini"},
        {"a/b/keybinds.ini", "", 1024, ""},
        {"/home/p/keybinds.ini", "input.ini", 10, "/home/p/i"},
        {"/home/p/keybinds.ini", "input.ini", 5, "/hom"},
        {nullptr, "input.ini", 6, "input"},
    };
    for (const auto &c : cases) {
        // Filled beforehand so that a call which leaves the buffer untouched fails, above all in
        // the case that expects an empty string.
        char out[1024] = "junk";
        tvui_pad_binds_sibling_path(c.base, c.file, out, c.size);
        EXPECT_STREQ(out, c.expected) << (c.base ? c.base : "(null)") << " " << c.size;
    }
    char out[1024];
    tvui_n64_pad_binds_path("/x/input.cfg", out, sizeof out);
    EXPECT_STREQ(out, "/x/input.ini");
}

} // namespace
