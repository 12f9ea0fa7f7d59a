/*
 * Checks the edit that sets one boolean under [controller] in a game.toml on disk, by comparing
 * the whole file with the expected text, so a stray change to another line shows up. Tests work in
 * an emptied scratch folder, call upsert_game_toml_controller_bool and look at what is left there.
 * The table of cases fixes the line rules; the tests after it cover refusals, missing and
 * unreadable files, symlinks and file modes.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/controller_upsert.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;
using config_test::read_file;
using config_test::scratch_dir;
using config_test::write_file;

namespace {

// The texts before and after are whole file contents, line endings included; the label only names
// the case in test output.
struct UpsertCase {
    const char *label;
    const char *before;
    const char *key;
    bool value;
    const char *after;
};

void PrintTo(const UpsertCase &c, std::ostream *os)
{
    *os << c.label;
}

class ControllerUpsert : public ::testing::TestWithParam<UpsertCase> {};

TEST_P(ControllerUpsert, EditsOnlyTheKeysLine)
{
    const UpsertCase &c = GetParam();
    // The folder is named after the running test, and a parameterized name carries the case's
    // index, so each case has its own file.
    const fs::path path = scratch_dir() / "game.toml";
    write_file(path, c.before);
    ASSERT_TRUE(upsert_game_toml_controller_bool(path, c.key, c.value));
    EXPECT_EQ(read_file(path), c.after);
}

// Without a plain [controller] line the table is appended after a blank line, so even an empty
// file gains a leading newline. With one, an existing key line is replaced whole, indent and
// trailing comment included. Otherwise the key goes to the end of the first such section, ahead of
// the blank line that closes it. CRLF endings become LF throughout, and a file that ends right at
// the header gets no final newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerUpsert,
    ::testing::Values(
        UpsertCase{"no final newline", "x = 1", "multitap_analog", true,
                   "x = 1\n\n[controller]\nmultitap_analog = true\n"},
        UpsertCase{"empty file", "", "multitap_analog", false, "\n[controller]\nmultitap_analog = false\n"},
        UpsertCase{"old value and comment", "[controller]\nmultitap_analog=false # old\n", "multitap_analog", true,
                   "[controller]\nmultitap_analog = true\n"},
        UpsertCase{"comment is not the key", "[controller]\n# multitap_analog = false\n\n[video]\n", "multitap_analog",
                   true, "[controller]\n# multitap_analog = false\nmultitap_analog = true\n\n[video]\n"},
        UpsertCase{"header then header", "[controller]\n[video]\n", "multitap_analog", true,
                   "[controller]\nmultitap_analog = true\n[video]\n"},
        UpsertCase{"header last", "a = 1\n[controller]", "multitap_analog", true,
                   "a = 1\n[controller]\nmultitap_analog = true"},
        UpsertCase{"crlf", "[controller]\r\nmultitap = true\r\n", "multitap_analog", true,
                   "[controller]\nmultitap = true\nmultitap_analog = true\n"},
        UpsertCase{"prefix key does not match", "[controller]\nmultitap_analog = true\n", "multitap", false,
                   "[controller]\nmultitap_analog = true\nmultitap = false\n"},
        UpsertCase{"second header untouched", "[controller]\nx = 1\n[controller]\nmultitap_analog = false\n",
                   "multitap_analog", true,
                   "[controller]\nx = 1\nmultitap_analog = true\n[controller]\nmultitap_analog = false\n"},
        UpsertCase{"dotted and array headers", "[controller.sub]\n[[controller]]\n[ controller ]\n", "k", true,
                   "[controller.sub]\n[[controller]]\n[ controller ]\n\n[controller]\nk = true\n"},
        UpsertCase{"indented key line", "  [controller]\n\t key = false\nother = 1\n", "key", true,
                   "  [controller]\nkey = true\nother = 1\n"},
        // In a file that is no TOML already the line rule alone decides.
        UpsertCase{"other spacing not recognised", "[controller]\nkey  = false\n= broken\n", "key", true,
                   "[controller]\nkey  = false\n= broken\nkey = true\n"}));

// A valid game.toml is never written back broken or without the key: where the line edit cannot
// see the key's line or the table (other spacing, a dotted key, a "controller" that is no table, a
// header inside a multi-line string), the edit is refused, said, and the file left as it was.
TEST(ControllerUpsertFile, AnEditThatWouldBreakAValidFileIsRefused)
{
    // A plain line edit would give the first two texts a second "key" and the next two a second
    // definition of "controller". In the last, the new line would land inside the string, where it
    // sets nothing.
    const char *const valid[] = {
        "[controller]\nkey  = false\n",
        "[controller]\nkey\t= false\n",
        "controller.key = false\n",
        "controller = 3\n",
        "notes = \"\"\"\n[controller]\n\"\"\"\n",
    };
    for (const char *before : valid) {
        SCOPED_TRACE(before);
        const fs::path path = scratch_dir() / "game.toml";
        write_file(path, before);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(upsert_game_toml_controller_bool(path, "key", true));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "quillfern: " + path.string() + " not changed: setting [controller] key here would break the file\n");
        EXPECT_EQ(read_file(path), before);
    }
}

TEST(ControllerUpsertFile, EmptyKeyTouchesNothing)
{
    const fs::path path = scratch_dir() / "game.toml";
    write_file(path, "x = 1\n");
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, "", true));
    // A null key is refused like an empty one. Both calls use the same file, so the single read
    // below covers both.
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, nullptr, true));
    EXPECT_EQ(read_file(path), "x = 1\n");
}

// A missing file counts as an empty one, so the result matches the "empty file" layout, leading
// newline included.
TEST(ControllerUpsertFile, MissingFileIsCreated)
{
    const fs::path path = scratch_dir() / "game.toml";
    ASSERT_TRUE(upsert_game_toml_controller_bool(path, "multitap_analog", true));
    EXPECT_EQ(read_file(path), "\n[controller]\nmultitap_analog = true\n");
}

TEST(ControllerUpsertFile, UnreadableFileIsNotReplaced)
{
    const fs::path path = scratch_dir() / "game.toml";
    // A folder at the file's path cannot be read as a file even by root, whom permission bits
    // would not stop. Unlike a missing file, this must end in a refusal.
    fs::create_directories(path / "inside");
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, "multitap_analog", true));
    EXPECT_TRUE(fs::is_directory(path / "inside"));
}

TEST(ControllerUpsertFile, SymlinkAndModeAreKept)
{
    const fs::path dir = scratch_dir();
    write_file(dir / "real" / "game.toml", "[controller]\n");
    // Mode 0600 differs from what a new file gets under a common umask such as 022, so a file
    // recreated with default permissions would be noticed.
    fs::permissions(dir / "real" / "game.toml", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(dir / "real" / "game.toml", dir / "game.toml");
    ASSERT_TRUE(upsert_game_toml_controller_bool(dir / "game.toml", "multitap_analog", false));
    // symlink_status looks at the link itself. An edit that renamed a new file over the link would
    // leave a regular file here and the old text in the real one.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "game.toml")));
    EXPECT_EQ(read_file(dir / "real" / "game.toml"), "[controller]\nmultitap_analog = false\n");
    EXPECT_EQ(fs::status(dir / "real" / "game.toml").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
