// The pre-overlay worker on a fake program tree: where the capture store goes, environment
// files, the toolchain checks, the compiler named by compiler.txt, and every line it prints.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

#include "exec/code_provider.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_capture_store.h"
#include "exec/overlay_loader_state.h"
#include "exec/pre_overlay_worker.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test lays out files under a private directory, fills in_ and calls run(), then compares the
// printed lines with the state the worker left in the capture, backend and autocompile modules.
// The working directory, these variables and the module states are shared by the whole process, so
// SetUp() clears them and TearDown() puts things back. A variable that a test sets must be in this
// list, or it would reach the next test. Tests that run the worker again call reset_modules() in
// between.
const char *const kVariables[] = {"PSX_OVERLAY_CAPTURES",          "PSX_OVERLAY_CAPTURE_ROOT",
                                  "PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                                  "PSX_OVERLAY_AUTOCOMPILE_OFF",   "PSX_OVERLAY_AUTOCOMPILE_CWD",
                                  "PSX_OVERLAY_BACKEND"};

class PreOverlayWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be read before entering the private directory, as TearDown() returns here.
        home_ = fs::current_path();
        testsupport::enter_private_dir();
        tree_ = fs::current_path();
        for (const char *name : kVariables) unsetenv(name);
        reset_modules();
        // Two levels below tree_, so that the program folder's parent, where an environment file
        // is also looked for, lies inside the private tree.
        in_.program_dir = tree_ / "games" / "bin";
        in_.project_root = tree_ / "project";
        in_.game_id = "SLUS_000.01";
        fs::create_directories(in_.program_dir);
        fs::create_directories(in_.project_root);
    }

    void TearDown() override
    {
        for (const char *name : kVariables) unsetenv(name);
        reset_modules();
        std::error_code ec;
        // The process leaves the tree before it is deleted. Both calls take an error code, so a
        // failed cleanup does not throw.
        fs::current_path(home_, ec);
        fs::remove_all(tree_, ec);
    }

    static void reset_modules()
    {
        autocompile_reset();
        overlay_backend_reset();
        overlay_capture_reset();
        overlay_loader_reset_state();
    }

    static void write(const fs::path &path, const std::string &text)
    {
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the mode is changed.
        std::ofstream(path) << text;
        // Sets the mode whatever the umask is. With a umask of 0 the file would be writable by
        // everyone, and the worker would ignore an environment file like that.
        chmod(path.c_str(), 0644);
    }

    // Runs the worker; what it printed to standard output.
    std::string run()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            pre_overlay_worker_run(in_);
        } catch (...) {
            // A stream can have only one capture at a time, so both are ended before the exception
            // goes on; otherwise the next run() could not start its own.
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            throw;
        }
        errors_ = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    fs::path toolchain() const { return in_.program_dir / "overlay_toolchain"; }

    fs::path home_, tree_;
    PreOverlayInputs in_;
    std::string errors_;
};

TEST_F(PreOverlayWorker, AnEnvFileInTheProgramFoldersParentPlacesTheStore)
{
    // Comment and blank lines are skipped, and the spaces around the key and the value are
    // dropped.
    write(in_.program_dir.parent_path() / ".quillfern.env", "# captures\n\n  PSX_OVERLAY_CAPTURE_ROOT = rel  \n");
    const std::string printed = run();
    // "rel" is taken relative to the folder of the environment file, not to the project root. A
    // capture root gets the game id and a fixed file name added.
    const fs::path expected = in_.program_dir.parent_path() / "rel" / "SLUS_000.01" / "overlay_captures.json";
    EXPECT_STREQ(overlay_capture_path(), expected.c_str());
    // The worker creates the folder for the store itself.
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
    // No toolchain: the auto rule falls to tcc, which has nothing to run.
    EXPECT_EQ(printed, "quillfern: additive overlay capture store = " + expected.string() + " (+ .d history)\n" +
                           "quillfern: tcc tier active but no bundled toolchain at " + toolchain().string() +
                           " (overlay gaps -> interpreter)\n");
}

struct EnvCase {
    const char *what;
    const char *file_text;
    std::string expected; // relative to the project root
};

TEST_F(PreOverlayWorker, EnvFileValuesLoseMatchingQuotesOnly)
{
    // PSX_OVERLAY_CAPTURES names the file itself, while PSX_OVERLAY_CAPTURE_ROOT names a folder.
    // One quote on its own is both first and last character but no pair, so it stays and becomes a
    // folder name.
    const EnvCase cases[] = {
        {"single quotes", "PSX_OVERLAY_CAPTURES='a b/caps.json'\n", "a b/caps.json"},
        {"double quotes", "PSX_OVERLAY_CAPTURES=\"dq/caps.json\"\n", "dq/caps.json"},
        {"a lone quote stays", "PSX_OVERLAY_CAPTURE_ROOT='\n", "'/SLUS_000.01/overlay_captures.json"},
        {"unmatched quotes stay", "PSX_OVERLAY_CAPTURES='mixed\"\n", "'mixed\""},
        {"other keys and lines without = are skipped", "OTHER=x\nnoequals\nPSX_OVERLAY_CAPTURES=k.json\n", "k.json"},
    };
    for (const EnvCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the capture path of the previous case, so that a file without effect cannot pass
        // on an old value.
        reset_modules();
        write(in_.project_root / ".quillfern.env", c.file_text);
        run();
        EXPECT_STREQ(overlay_capture_path(), (in_.project_root / c.expected).lexically_normal().c_str());
    }
}

// The file names a full capture path and the variable only a root, yet the variable wins: the
// sources are ranked before the keys.
TEST_F(PreOverlayWorker, VariablesComeFirstAndTheProjectRootAnchorsThem)
{
    write(in_.project_root / ".quillfern.env", "PSX_OVERLAY_CAPTURES=from-file.json\n");
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "roots", 1);
    run();
    EXPECT_STREQ(overlay_capture_path(), (in_.project_root / "roots/SLUS_000.01/overlay_captures.json").c_str());
}

TEST_F(PreOverlayWorker, AnEnvFileOthersCanWriteIsIgnored)
{
    write(in_.project_root / ".quillfern.env", "PSX_OVERLAY_CAPTURES=shared.json\n");
    chmod((in_.project_root / ".quillfern.env").c_str(), 0666);
    run();
    // With the file ignored the store takes its default place beside the program, without a folder
    // for the game id.
    EXPECT_STREQ(overlay_capture_path(), (in_.program_dir / "overlay_captures.json").c_str());
}

TEST_F(PreOverlayWorker, CompilerTextMissingRelativeThrowsMissingAbsoluteMeansNone)
{
    // The trailing spaces, carriage return and line feed must all go, as the path in the message
    // ends in bin/gcc.
    write(toolchain() / "compiler.txt", "bin/gcc  \r\n");
    try {
        run();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()), "bundled overlay compiler is missing: " + (toolchain() / "bin/gcc").string());
    }
    // The exception ended the first run part-way, so its module states are cleared before the next
    // one.
    reset_modules();
    write(toolchain() / "compiler.txt", "/nonexistent/bin/gcc\n");
    EXPECT_NO_THROW(run());
    EXPECT_EQ(resolve_overlay_compiler_path(toolchain(), "/nonexistent/bin/gcc"), fs::path());
    // An empty file with mode 0644 is enough: the lookup asks whether the path exists, not whether
    // it can be executed. The result comes back without the "./" and ".." parts.
    write(toolchain() / "bin" / "gcc", "");
    EXPECT_EQ(resolve_overlay_compiler_path(toolchain(), "./bin/../bin/gcc"), toolchain() / "bin" / "gcc");
}

TEST_F(PreOverlayWorker, AToolchainWithoutTheHashHeaderIsAcceptedAndBuildsTheGccCommand)
{
    fs::create_directories(toolchain() / "include");
    // The space forces quotes around this one argument of the built command.
    in_.game_toml_path = "my game.toml";
    const std::string printed = run();
    const fs::path store = in_.program_dir / "overlay_captures.json";
    const fs::path cache = in_.program_dir / "cache";
    const std::string t = toolchain().string();
    const bool gcc_on_path = autocompile_toolchain_available() == 1;
    // A condition of the test: without gcc on the PATH, the automatic choice would not give the
    // gcc lines expected below.
    ASSERT_TRUE(gcc_on_path) << "the build machine has gcc";
    // The tree has no Python, so the missing interpreter is reported, but autocompile is enabled
    // all the same.
    EXPECT_EQ(printed, "quillfern: additive overlay capture store = " + store.string() + " (+ .d history)\n" +
                           "quillfern: gcc tier using bundled toolchain (" + t + ") with gcc from PATH\n" +
                           "quillfern: overlay autocompile interpreter '" + t +
                           "/python/bin/python3' is missing or not executable — every compile run will fail.\n" +
                           "quillfern: overlay autocompile enabled (gcc); cache=" + cache.string() +
                           "; captures=" + store.string() + "\n");
    EXPECT_EQ(std::string(autocompile_command()),
              t + "/python/bin/python3 " + t + "/compile_overlays.py --captures " + store.string() +
                  " --game-toml 'my game.toml' --davorailer " + t + "/quillfern-game --runtime-include " + t +
                  "/include --project-root " + t + " --out-dir " + cache.string() + " --compiler gcc");
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_GCC);
    // Starts at the opposite of the expected value, so the check passes only if the call writes to
    // it. The tcc test does the same with 1.
    u32 enabled = 0;
    overlay_autocapture_get_status(&enabled, nullptr, nullptr);
    EXPECT_EQ(enabled, 1u) << "automatic capture is on exactly when autocompile is configured";
}

TEST_F(PreOverlayWorker, TccTierWithoutAToolchainSaysSoAndConfiguresNothing)
{
    // An explicit request, so gcc on the PATH makes no difference. The tree has no
    // overlay_toolchain folder, which leaves nothing to configure.
    in_.backend_request = "tcc";
    const std::string printed = run();
    EXPECT_NE(printed.find("quillfern: tcc tier active but no bundled toolchain at " + toolchain().string() +
                           " (overlay gaps -> interpreter)\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(autocompile_configured(), 0);
    u32 enabled = 1;
    overlay_autocapture_get_status(&enabled, nullptr, nullptr);
    EXPECT_EQ(enabled, 0u);
}

struct OffCase {
    const char *value;
    bool disabled;
};

TEST_F(PreOverlayWorker, AutocompileOffAndTheEnvironmentCommand)
{
    // Zero and the empty text leave autocompile on; the other two values switch it off.
    const OffCase cases[] = {{"0", false}, {"", false}, {"1", true}, {"yes", true}};
    for (const OffCase &c : cases) {
        SCOPED_TRACE(c.value);
        reset_modules();
        setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "echo from-env", 1);
        setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", c.value, 1);
        setenv("PSX_OVERLAY_AUTOCOMPILE_CWD", "/tmp", 1);
        const std::string printed = run();
        // The override is announced even when autocompile is then switched off, in which case the
        // command stays empty.
        EXPECT_NE(printed.find("quillfern: overlay autocompile command overridden by environment\n"), std::string::npos);
        EXPECT_EQ(printed.find("quillfern: overlay autocompile disabled by environment\n") != std::string::npos, c.disabled);
        EXPECT_EQ(autocompile_configured(), c.disabled ? 0 : 1);
        EXPECT_STREQ(autocompile_command(), c.disabled ? "" : "echo from-env");
    }
}

TEST_F(PreOverlayWorker, NativeBlockListAndHistory)
{
    in_.native_block = {0x80010000u};
    in_.history = true;
    // A relative folder is placed under the project root, and the worker creates it when history
    // is on.
    in_.persist_dir = "hist/keep";
    std::string printed = run();
    EXPECT_NE(printed.find("quillfern: overlay native blocklist seeded with 1 entry\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(in_.project_root / "hist/keep"));
    reset_modules();
    // Replaces the list, so the count is 2 and not 3. It also covers the plural wording.
    in_.native_block = {0x80010000u, 0x80020000u};
    printed = run();
    EXPECT_NE(printed.find("quillfern: overlay native blocklist seeded with 2 entries\n"), std::string::npos);
}

} // namespace
