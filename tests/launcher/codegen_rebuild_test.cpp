// The setup host's rebuild on a fixture project with a recording tool in place of the code
// generator and fake build tools on PATH (Python itself is real): the checks before anything
// starts, each mode's exact command line, and the product check after a successful run.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codegen_host_fixture.h"
#include "launcher/quillfern_codegen_host_rebuild.h"

namespace {

using namespace setup_host_test;

// Adds a private PATH folder to the base fixture: the programs found there are a wrapper around
// the real python3 and four fake build tools. Tests go through rebuild() or call the extended
// entry point directly, then compare the recorded arguments with rebuild_args().
class Rebuild : public SetupHost {
protected:
    void SetUp() override
    {
        SetupHost::SetUp();
        // Python may itself be a script that needs the usual PATH.
        const char *path = std::getenv("PATH");
        ASSERT_NE(path, nullptr);
        // The PATH goes between single quotes in the wrapper below, so a quote inside it would end
        // the shell string early and break the script.
        ASSERT_EQ(std::string(path).find('\''), std::string::npos);
        // The wrapper puts the old PATH back before exec, so the shell finds the real interpreter;
        // with the test's PATH the name would lead to this script again.
        host_test::write_file(bin_ / "python3", "#!/bin/sh\nPATH='" + std::string(path) + "' exec python3 \"$@\"\n");
        // A fake tool exits 0 when its first argument is --version and 1 otherwise, so it passes a
        // presence check but cannot take part in a build.
        for (const char *tool : {"cmake", "ninja", "cc", "c++"})
            host_test::write_file(bin_ / tool, "#!/bin/sh\n[ \"$1\" = --version ]\n");
        for (const char *tool : {"python3", "cmake", "ninja", "cc", "c++"})
            fs::permissions(bin_ / tool, fs::perms::owner_all);
        set("PATH", bin_.string());
        // This path ends in the same name that rebuild_args() expects after --exe-basename.
        std::snprintf(g_exe_path, sizeof g_exe_path, "%s", product_.c_str());
        // A marker value: the mode test expects "python3" here afterwards, which proves that the
        // rebuild stored the interpreter it found.
        std::snprintf(g_python, sizeof g_python, "unset");
    }

    // Reports and both buffers are cleared first, so whatever a test reads afterwards comes from
    // this call and not from an earlier one.
    int rebuild(int (*callback)(const char *, char *, int, char *, int, TalvikProgressFn, void *), const char *disc)
    {
        reports_.clear();
        std::memset(out_, 0, sizeof out_);
        std::memset(err_, 0, sizeof err_);
        return callback(disc, out_, sizeof out_, err_, sizeof err_, record_progress, &reports_);
    }
    // Builds the expected argument vector from the fixed front part and the mode's own tail. Tests
    // compare it whole, so a missing, extra or reordered argument fails.
    std::vector<std::string> rebuild_args(const std::vector<std::string> &tail)
    {
        std::vector<std::string> words = {g_cli_path,    "rebuild",     "--project-root", root_.string(),
                                          "--config",    g_game_toml,   "--build-dir",    build_.string(),
                                          "--target",    "psx-runtime", "--exe-basename", "Cobalt_Rails_Davorailed"};
        words.insert(words.end(), tail.begin(), tail.end());
        return words;
    }
    fs::path bin_ = dir_ / "bin";
    fs::path product_ = build_ / "Cobalt_Rails_Davorailed";
};

TEST_F(Rebuild, WithoutABuildFolderNothingStarts)
{
    // An empty folder name counts as no build environment, for the plain rebuild and the optimise
    // callback alike.
    g_build_dir[0] = '\0';
    EXPECT_EQ(rebuild(host_rebuild_game, disc_.c_str()), 0);
    EXPECT_STREQ(err_, "CMake build environment is not available.");
    EXPECT_EQ(rebuild(host_pgo_optimize, disc_.c_str()), 0);
    EXPECT_STREQ(err_, "CMake build environment is not available.");
    // The folder is restored so that g_ready is the sole reason for the next refusal.
    std::snprintf(g_build_dir, sizeof g_build_dir, "%s", build_.c_str());
    g_ready = 0;
    EXPECT_EQ(rebuild(host_rebuild_game, disc_.c_str()), 0);
    EXPECT_STREQ(err_, "CMake build environment is not available.");
    // rebuild() clears the list on entry, so this covers the last call; the file check below
    // covers all three, since a recording would stay on disk.
    EXPECT_TRUE(reports_.empty());
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

TEST_F(Rebuild, FmvOptimiseNeedsTheSourcesThenADiscBeforeTheTools)
{
    // The disc is valid here, so the missing sources alone cause the refusal.
    EXPECT_EQ(rebuild(host_pgo_optimize, disc_.c_str()), 0);
    EXPECT_STREQ(err_, "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
    generate_sources();
    set("PATH", (dir_ / "no tools").string());
    // PATH now names a folder without tools, so getting the disc message shows that the disc is
    // checked before them. An empty path and a missing file are treated alike.
    for (const char *disc : {"", "/no/such/disc.bin"}) {
        EXPECT_EQ(rebuild(host_pgo_optimize, disc), 0) << disc;
        EXPECT_STREQ(err_, "Select a playable disc image before optimizing FMV.") << disc;
    }
    EXPECT_TRUE(reports_.empty());
    // With a disc the tools are checked next, and their message stands.
    EXPECT_EQ(rebuild(host_pgo_optimize, disc_.c_str()), 0);
    EXPECT_STRNE(err_, "");
    EXPECT_STRNE(err_, "Select a playable disc image before optimizing FMV.");
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

// Each case runs twice, first with no product on disk and then with RECORD_PRODUCT set; that
// setting is the one difference behind the two answers.
TEST_F(Rebuild, EachModeRunsItsCommandLineAndNeedsTheProduct)
{
    generate_sources();
    struct Case {
        int pgo;
        int diagnostic;
        const char *disc;
        std::vector<std::string> tail;
        const char *done;
    };
    // These strings must outlive the table, which keeps pointers from c_str().
    const std::string disc = disc_.string();
    const std::string diagnostic_dir = (root_ / "build-diagnostic").string();
    // An empty disc drops the --disc pair altogether instead of passing an empty argument, and the
    // diagnostic mode has neither PGO nor prune switches.
    const Case cases[] = {
        {0, 0, disc.c_str(),
         {"--disc", disc, "--no-pgo", "--prune-after", "build-intermediates", "--json-progress"}, "Build complete"},
        {0, 0, "", {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"}, "Build complete"},
        {1, 0, disc.c_str(), {"--disc", disc, "--force-pgo", "--pgo-video", "--json-progress"}, "FMV optimize complete"},
        {0, 1, "", {"--diagnostic-only", "--diagnostic-dir", diagnostic_dir, "--json-progress"}, "Build complete"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail.front());
        // A product left by the previous case would let the first run succeed. RECORD_PRODUCT is
        // emptied at the end of each pass for the same reason.
        fs::remove(product_);
        reports_.clear();
        // A leftover character that the rebuild has to clear, as the check for an empty string
        // below shows.
        g_toolchain_bin[0] = 'x';
        EXPECT_EQ(host_rebuild_game_ex(c.disc, c.pgo, c.diagnostic, out_, sizeof out_, err_, sizeof err_,
                                       record_progress, &reports_),
                  0);
        EXPECT_EQ(std::string(err_), "Build succeeded but binary missing: " + product_.string());
        EXPECT_EQ(args(), rebuild_args(c.tail));
        EXPECT_STREQ(g_python, "python3");
        EXPECT_STREQ(g_toolchain_bin, "");

        set("RECORD_PRODUCT", product_.string());
        reports_.clear();
        ASSERT_EQ(host_rebuild_game_ex(c.disc, c.pgo, c.diagnostic, out_, sizeof out_, err_, sizeof err_,
                                       record_progress, &reports_),
                  1)
            << err_;
        EXPECT_STREQ(out_, product_.c_str());
        // The tools check reports first.
        ASSERT_GE(reports_.size(), 3u);
        // Index 0 belongs to the tools check, index 1 is the start message at 0.05, and the last
        // entry is the completion at 1.0.
        EXPECT_EQ(reports_[1].text, c.pgo ? "Starting FMV PGO optimize…" : "Starting rebuild (cmake)…");
        EXPECT_FLOAT_EQ(reports_[1].fraction, 0.05f);
        EXPECT_EQ(reports_.back().text, c.done);
        EXPECT_FLOAT_EQ(reports_.back().fraction, 1.0f);
        set("RECORD_PRODUCT", "");
    }
}

// The plain callback must give the command line of pgo 0 and the optimise callback that of pgo 1,
// both without the diagnostic switches.
TEST_F(Rebuild, TheCallbacksChooseTheirModes)
{
    generate_sources();
    set("RECORD_PRODUCT", product_.string());
    ASSERT_EQ(rebuild(host_rebuild_game, disc_.c_str()), 1) << err_;
    EXPECT_EQ(args(), rebuild_args({"--disc", disc_.string(), "--no-pgo", "--prune-after", "build-intermediates",
                                    "--json-progress"}));
    ASSERT_EQ(rebuild(host_pgo_optimize, disc_.c_str()), 1) << err_;
    EXPECT_EQ(args(), rebuild_args({"--disc", disc_.string(), "--force-pgo", "--pgo-video", "--json-progress"}));
}

} // namespace
