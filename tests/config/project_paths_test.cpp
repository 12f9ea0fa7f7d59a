/*
 * Checks the path helpers: the upward search for a project root, paths stored relative to a
 * folder, names derived from file names, and relative host paths joined to a base. The root tests
 * build small folder trees in a scratch directory, while most of the others work on path text
 * alone. The install root is state that outlives a call, so its test clears it at the end.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/project_paths.h"
#include "disc/host_paths.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;

namespace {

TEST(ProjectRoot, ReleaseLicencePreferredOverCheckoutMarkers)
{
    const fs::path dir = config_test::scratch_dir();
    config_test::write_file(dir / ".git", "");
    // The expected root is the folder that holds licenses, not licenses itself, and the .git one
    // level higher does not win.
    config_test::write_file(dir / "game" / "licenses" / "quillfern-LICENSE", "licence");
    EXPECT_EQ(find_project_root(dir / "game" / "game.toml"), dir / "game");
}

TEST(ProjectRoot, NearestCheckoutMarkerWins)
{
    const fs::path dir = config_test::scratch_dir();
    config_test::write_file(dir / "CMakeLists.txt", "");
    config_test::write_file(dir / "games" / "a" / ".gitignore", "");
    EXPECT_EQ(find_project_root(dir / "games" / "a" / "game.toml"), dir / "games" / "a");
    // Folder b was never created. The search still climbs from its path and reaches the
    // CMakeLists.txt in dir.
    EXPECT_EQ(find_project_root(dir / "games" / "b" / "game.toml"), dir);
}

TEST(ProjectRoot, SearchStopsAfterEightFolders)
{
    const fs::path dir = config_test::scratch_dir();
    fs::path start = dir;
    // Builds dir/d0/.../d7. Counting the starting folder d7 as the first, the eighth and last
    // folder searched is d0, seven steps up.
    for (int i = 0; i < 8; ++i) start /= "d" + std::to_string(i);
    fs::create_directories(start);

    // The seventh ancestor of the starting folder is the last one looked at.
    fs::path seventh = start;
    for (int i = 0; i < 7; ++i) seventh = seventh.parent_path();
    config_test::write_file(seventh / "CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(start / "game.toml"), seventh);

    // With the reachable marker gone, the only one left is in dir, eight steps up. The search
    // misses it and falls back to the folder that holds the game file.
    fs::remove(seventh / "CMakeLists.txt");
    config_test::write_file(seventh.parent_path() / ".git", "");
    EXPECT_EQ(find_project_root(start / "game.toml"), start);
}

TEST(ProjectRoot, RelativePathIsMadeAbsolute)
{
    const fs::path dir = config_test::scratch_dir();
    config_test::write_file(dir / "p" / "CMakeLists.txt", "");
    // The expected value is absolute, so the relative input has to be resolved against the current
    // directory before the climb starts.
    const fs::path rel = fs::relative(dir / "p" / "sub" / "game.toml", fs::current_path());
    EXPECT_EQ(find_project_root(rel), dir / "p");
}

struct RelativeCase {
    const char *p;
    const char *folder;
    const char *root;
    const char *expected;
};

void PrintTo(const RelativeCase &c, std::ostream *os)
{
    *os << c.p << " in " << c.folder << " root " << c.root;
}

class RelativeToFolder : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeToFolder, StoresPathsInsideTheFolderOrAllowedRoot)
{
    const RelativeCase &c = GetParam();
    // Comparing fs::path values is purely lexical, so "/i/cfg/../data/x" would not pass for
    // "/i/data/x".
    EXPECT_EQ(relative_to_folder(c.p, c.folder, c.root), fs::path(c.expected));
}

// /i/data/x lies outside /i/cfg, but with root /i it may still be stored as ../data/x; with root
// /other or no root it stays absolute. Input that is already relative comes back unchanged, the
// folder itself becomes ".", and an empty path stays empty.
INSTANTIATE_TEST_SUITE_P(Cases, RelativeToFolder,
                         ::testing::Values(RelativeCase{"/i/cfg/mc/a.mcd", "/i/cfg", "", "mc/a.mcd"},
                                           RelativeCase{"/i/data/x", "/i/cfg", "/i", "../data/x"},
                                           RelativeCase{"/i/data/x", "/i/cfg", "/other", "/i/data/x"},
                                           RelativeCase{"/i/data/x", "/i/cfg", "", "/i/data/x"},
                                           RelativeCase{"/elsewhere/x", "/i/cfg", "/i", "/elsewhere/x"},
                                           RelativeCase{"rel/x", "/i/cfg", "/i", "rel/x"},
                                           RelativeCase{"/i/cfg", "/i/cfg", "/i", "."},
                                           RelativeCase{"", "/i/cfg", "", ""},
                                           RelativeCase{"/i/cfg/a", "", "", "/i/cfg/a"}));

// One trailing extension is dropped, in either case of letters, so x.bin.exe keeps its .bin. The
// name ".bin" gives an empty stem, which differs from std::filesystem, where a leading dot starts
// a stem and not an extension.
TEST(DeriveOutStem, DropsBinOrExeOnce)
{
    EXPECT_EQ(derive_out_stem("GAME.BIN"), "GAME");
    EXPECT_EQ(derive_out_stem("a.Exe"), "a");
    EXPECT_EQ(derive_out_stem("x.bin.exe"), "x.bin");
    EXPECT_EQ(derive_out_stem("SCUS_123.45"), "SCUS_123.45");
    EXPECT_EQ(derive_out_stem("bin"), "bin");
    EXPECT_EQ(derive_out_stem(".bin"), "");
    EXPECT_EQ(derive_out_stem(""), "");
}

TEST(InstallRoot, SetReplacesTheRoot)
{
    set_user_settings_install_root("/opt/q");
    EXPECT_EQ(user_settings_install_root(), fs::path("/opt/q"));
    // Setting an empty path clears the root, so tests that run later in the same process do not
    // see /opt/q.
    set_user_settings_install_root({});
    EXPECT_TRUE(user_settings_install_root().empty());
}

TEST(HostResolve, RootedStaysRelativeJoinsTheBase)
{
    EXPECT_EQ(host_resolve("/proj", "/abs/x.bin"), fs::path("/abs/x.bin"));
    EXPECT_EQ(host_resolve("/proj", "disc/a.cue"), fs::path("/proj/disc/a.cue"));
    // The join is not normalized: the ".." stays in the result. A relative or empty base is itself
    // taken from the current directory, as the next two checks show.
    EXPECT_EQ(host_resolve("/proj", "../x"), fs::path("/proj/../x"));
    EXPECT_EQ(host_resolve("base", "x"), fs::current_path() / "base" / "x");
    EXPECT_EQ(host_resolve("", "x"), fs::current_path() / "x");
}

// The last extension goes first, then everything up to the last dash, so a.b-c.bin gives C. A name
// with no dash is used whole: scph1001.BIN gives SCPH1001.
TEST(BiosModelToken, PartAfterLastDashUpperCased)
{
    EXPECT_EQ(bios_model_token("scph-1001.bin"), "1001");
    EXPECT_EQ(bios_model_token("/b/PSX-SCPH1001.rom"), "SCPH1001");
    EXPECT_EQ(bios_model_token("scph1001.BIN"), "SCPH1001");
    EXPECT_EQ(bios_model_token("bios/console-r7.bin"), "R7");
    EXPECT_EQ(bios_model_token("dump-R7.ROM"), "R7");
    EXPECT_EQ(bios_model_token("a.b-c.bin"), "C");
}

} // namespace
