/*
 * Checks how the program's folder is worked out from APPIMAGE and argv[0], and how runtime files,
 * card folders, disc images and remembered paths are resolved from it. The fixture builds a
 * temporary tree with a "bin" folder, and the tests add the files they need before comparing the
 * returned paths. An empty path is the answer for "nothing found". The working directory and
 * APPIMAGE are process-wide state, so they are changed through scoped helpers. The last tests
 * cover making a path absolute and the small text helpers, without the fixture.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "disc/host_paths.h"
#include "host/program_paths.h"
#include "host/shell_text.h"
#include "host_test_util.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::ScopedCwd;
using host_test::ScopedEnv;
using host_test::TempDir;
using host_test::write_file;

namespace {

// A program folder "bin" inside a temporary tree, argv[0] naming the program in it.
class ProgramPaths : public ::testing::Test {
protected:
    TempDir tmp;
    // An APPIMAGE set in the caller's environment would win over argv[0] and redirect these
    // lookups, so it is cleared before a test body runs.
    ScopedEnv no_appimage{"APPIMAGE", std::nullopt};
    // Members are initialised in declaration order: tmp must precede bin, and bin must precede
    // argv0.
    fs::path bin = tmp / "bin";
    std::string argv0 = (bin / "quillfern").string();

    // Only the folder is made. No "quillfern" file exists in it, so the expected results rest on
    // the text of argv[0].
    void SetUp() override { fs::create_directories(bin); }
};

TEST_F(ProgramPaths, ExeDirComesFromAppImageThenArgv0ThenDot)
{
    EXPECT_EQ(exe_dir_from_argv(argv0.c_str()), bin);
    EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
    EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));
    {
        ScopedCwd cwd(tmp.path());
        EXPECT_EQ(exe_dir_from_argv("quillfern"), tmp.path()) << "a bare name lies in the current folder";
        // Relative to the current folder set above, this gives tmp/dist. That folder is never
        // created, so the result cannot depend on its existence.
        ScopedEnv appimage("APPIMAGE", "dist/Quillfern.AppImage");
        EXPECT_EQ(exe_dir_from_argv(argv0.c_str()), tmp / "dist") << "a relative APPIMAGE is taken absolute";
        EXPECT_EQ(exe_dir_from_argv(nullptr), tmp / "dist");
    }
    ScopedEnv empty_appimage("APPIMAGE", "");
    EXPECT_EQ(exe_dir_from_argv(argv0.c_str()), bin) << "an empty APPIMAGE counts as unset";
    EXPECT_EQ(sidecar_cfg_path(argv0.c_str(), "disc.cfg"), bin / "disc.cfg");
}

TEST_F(ProgramPaths, FindUpward)
{
    write_file(tmp / "a/b/c/file.txt", "x");
    write_file(tmp / "a/marker.toml", "x");
    fs::create_directories(tmp / "a/b/c/d");
    EXPECT_EQ(find_upward(tmp / "a/b/c", "marker.toml"), tmp / "a") << "the folder, not the joined path";
    EXPECT_EQ(find_upward(tmp / "a/b/c/file.txt", "marker.toml"), tmp / "a") << "a file starts at its folder";
    EXPECT_EQ(find_upward(tmp / "a", "marker.toml"), tmp / "a");
    EXPECT_EQ(find_upward(tmp / "a/b/c", "d"), tmp / "a/b/c") << "any kind of entry counts";
    // The name may have several parts: "c/file.txt" is found from a/b, and the answer is the
    // folder it was joined to, not a/b/c.
    EXPECT_EQ(find_upward(tmp / "a/b", "c/file.txt"), tmp / "a/b");
    // The climb goes past the temporary tree into the machine's real folders, hence a name that is
    // unlikely to exist there.
    EXPECT_EQ(find_upward(tmp / "a/b/c", "no-such-entry-of-quillfern-tests"), fs::path());
    EXPECT_EQ(find_upward("/", "no-such-entry-of-quillfern-tests"), fs::path()) << "stops at the root";
    {
        ScopedCwd cwd(tmp / "a/b");
        EXPECT_EQ(find_upward("c", "marker.toml"), tmp / "a") << "a relative start is made absolute";
    }
}

TEST_F(ProgramPaths, RuntimeFilesBesideTheProgramOrAboveIt)
{
    write_file(tmp / "game.toml", "above");
    write_file(bin / "settings.toml", "beside");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), tmp / "game.toml");
    EXPECT_EQ(resolve_existing_runtime_path("settings.toml", argv0.c_str()), bin / "settings.toml");
    // Now both folders hold a game.toml, and the one nearest the program is taken.
    write_file(bin / "game.toml", "beside wins");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), bin / "game.toml");

    // bin/game.toml exists too by now, so getting the copy in tmp shows that an absolute name is
    // used as given and not searched for by file name.
    const std::string absolute = (tmp / "game.toml").string();
    EXPECT_EQ(resolve_existing_runtime_path(absolute.c_str(), argv0.c_str()), tmp / "game.toml");
    const std::string missing = (tmp / "missing.toml").string();
    EXPECT_EQ(resolve_existing_runtime_path(missing.c_str(), argv0.c_str()), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("missing-of-quillfern-tests.toml", argv0.c_str()), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("", argv0.c_str()), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path(nullptr, argv0.c_str()), fs::path());

    ScopedCwd cwd(tmp.path());
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", "bin/quillfern"), bin / "game.toml")
        << "the result is absolute even for a relative argv[0]";
}

TEST_F(ProgramPaths, AnchoringOnTheProgramFolder)
{
    EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), "cards"), bin / "cards");
    EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), "/srv/cards"), fs::path("/srv/cards"));
    // An empty name stays empty. Joining it would yield the program folder itself, which a caller
    // could mistake for a configured one.
    EXPECT_EQ(anchor_on_exe_dir(argv0.c_str(), ""), fs::path());

    // The dots are resolved on the text: "saves" does not exist, yet "saves/.." cancels out and
    // leaves cards/slot.
    EXPECT_EQ(anchor_card_path(argv0.c_str(), "./saves/../cards/./slot"), bin / "cards/slot");
    EXPECT_EQ(anchor_card_path(argv0.c_str(), "../cards"), tmp / "cards");
    EXPECT_EQ(anchor_card_path(argv0.c_str(), "/srv/./x/../cards"), fs::path("/srv/./x/../cards"))
        << "an absolute folder is left as it is";
    EXPECT_EQ(anchor_card_path(argv0.c_str(), ""), fs::path());
}

TEST_F(ProgramPaths, PersistedDiscPathMountsTheOwningCue)
{
    // 2,352 bytes are one raw sector, the size the cue sheet's MODE2/2352 track declares.
    write_file(tmp / "games/Game.bin", std::string(2352, '\0'));
    write_file(tmp / "games/Game.cue", "FILE \"Game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_EQ(resolve_persisted_disc_path("games/Game.bin", tmp.path()), tmp / "games/Game.cue");
    // An absolute path ignores the base folder, and a cue sheet is returned as itself.
    EXPECT_EQ(resolve_persisted_disc_path(tmp / "games/Game.cue", "/elsewhere"), tmp / "games/Game.cue");
    EXPECT_EQ(resolve_persisted_disc_path("", tmp.path()), fs::path());
}

TEST_F(ProgramPaths, ReadCachedPath)
{
    struct Case {
        const char *content;
        fs::path expected;
    };
    // Only the first line counts, trailing carriage returns are dropped, and a relative path is
    // anchored on the program folder. None of these discs exist, so reading does not check the
    // target.
    const Case cases[] = {
        {"games/disc.cue\r\n", bin / "games/disc.cue"},
        {"games/disc.cue\r\r\n\n", bin / "games/disc.cue"},
        {"games/disc.cue", bin / "games/disc.cue"},
        {"/srv/games/disc.cue\nsecond line ignored\n", "/srv/games/disc.cue"},
        {"\r\n/srv/games/disc.cue\n", ""}, // an empty first line: nothing remembered
        {"", ""},
    };
    for (const Case &c : cases) {
        write_file(bin / "disc.cfg", c.content);
        EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), c.expected) << c.content;
    }
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::path()) << "missing";
    fs::create_directories(bin / "folder.cfg");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "folder.cfg"), fs::path()) << "not a regular file";
    // With no writer on the FIFO, an ordinary blocking open for reading would hang the test here.
    // The assertion matters because without the FIFO the next check would only repeat the
    // "missing" case.
    ASSERT_EQ(mkfifo((bin / "fifo.cfg").c_str(), 0600), 0);
    EXPECT_EQ(read_cached_path(argv0.c_str(), "fifo.cfg"), fs::path()) << "a FIFO is refused without blocking";
}

TEST_F(ProgramPaths, WriteCachedPathRoundTrips)
{
    write_cached_path(argv0.c_str(), "disc.cfg", bin / "games/disc.cue");
    EXPECT_EQ(read_file(bin / "disc.cfg"), "games/disc.cue\n") << "inside the program folder: relative";
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), bin / "games/disc.cue");

    write_cached_path(argv0.c_str(), "bios.cfg", tmp / "bios/scph1001.bin");
    EXPECT_EQ(read_file(bin / "bios.cfg"), (tmp / "bios/scph1001.bin").string() + "\n")
        << "outside it: as given, no \"..\" step";
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), tmp / "bios/scph1001.bin");

    // A relative path is stored unchanged, and this second write to disc.cfg replaces the first
    // line instead of adding to it.
    write_cached_path(argv0.c_str(), "disc.cfg", "relative/as/given.cue");
    EXPECT_EQ(read_file(bin / "disc.cfg"), "relative/as/given.cue\n");

    // Three writes went to two names, so just disc.cfg and bios.cfg may remain.
    size_t entries = 0;
    for (const auto &e : fs::directory_iterator(bin)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "no temporary file is left behind";
}

// Root passes every permission check: the write runs as "nobody" then, for whom the file is
// read-only as well.
TEST_F(ProgramPaths, WriteCachedPathLeavesAReadOnlyFileAlone)
{
    write_file(bin / "disc.cfg", "old.cue\n");
    fs::permissions(bin / "disc.cfg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Others need read and search rights on both folders to reach the file. The owner keeps write
    // access to the folder, so for an ordinary user it is the file's own mode that must stop the
    // write, even by replacement.
    for (const fs::path &folder : {tmp.path(), bin})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(host_test::run_in_child([&] {
                  // Giving up root cannot be undone, so it happens in a child. Exit status 3 tells
                  // that failure apart from a completed write.
                  if (!host_test::give_up_root()) return 3;
                  write_cached_path(argv0.c_str(), "disc.cfg", bin / "new.cue");
                  return 0;
              }),
              0);
    EXPECT_EQ(read_file(bin / "disc.cfg"), "old.cue\n");
}

TEST(HostAbsolute, RootedPathsUnchangedOthersAgainstTheCurrentFolder)
{
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    // Starting from an error shows that success clears ec and does not merely leave it alone.
    std::error_code ec = std::make_error_code(std::errc::io_error);
    // The ".." stays: making a path absolute does not normalise it.
    EXPECT_EQ(QuillfernV4::host_absolute("/a/../b", ec), fs::path("/a/../b"));
    EXPECT_FALSE(ec);
    EXPECT_EQ(QuillfernV4::host_absolute("x/y", ec), tmp / "x/y");
    EXPECT_FALSE(ec);
}

TEST(ShellText, TrimCopy)
{
    EXPECT_EQ(trim_copy("  a b \t\n"), "a b");
    EXPECT_EQ(trim_copy("ab"), "ab");
    EXPECT_EQ(trim_copy(" \t\r\n\v\f "), "");
    EXPECT_EQ(trim_copy(""), "");
}

TEST(ShellText, UppercaseAscii)
{
    EXPECT_EQ(uppercase_ascii("scus-123.45_x"), "SCUS-123.45_X");
    EXPECT_EQ(uppercase_ascii("caf\xC3\xA9"), "CAF\xC3\xA9") << "bytes above 0x7F stay in the C locale";
}

TEST(ShellText, LpsStreqCi)
{
    for (const char *yes : {"psx", "PSX", "PsX", "pSx"}) EXPECT_TRUE(lps_streq_ci(yes)) << yes;
    // Near misses in length, trailing space, last letter, order and middle character: the whole
    // string has to match, not a prefix.
    for (const char *no : {"ps", "psxx", "psx ", "", "psy", "xsp", "p5x"}) EXPECT_FALSE(lps_streq_ci(no)) << no;
    EXPECT_FALSE(lps_streq_ci(nullptr));
}

} // namespace
