// The setup host's start-up run for real: the setup host program (or, where it would go on into its
// launcher, a driver making the same start-up calls) runs as a child process against a fixture
// project of the stand-in code generator, whose product is the run recorder (product-runs.jsonl
// beside it says how it was started).
#include "codegen_startup_fixture.h"

namespace {

using namespace setup_startup_test;

// Checks what the host decides at start-up: hand over to the built product, build a diagnostic
// product first, stay, or relaunch what the launcher named. The tests alter the fixture project or
// the environment, run a child process, and compare its exit code, its streams and the starts the
// product recorded. Where a product should take over at once they use setup_host(); where the host
// stays or relaunches they use host(), whose line on stdout appears only if the start-up calls
// returned. Loops that start a product repeatedly delete its record or its whole folder first, so
// that a count of one speaks of the current run.
TEST_F(SetupStartup, BuiltProductIsStartedWithTheLauncherInTheProjectRoot)
{
    const ChildRun r = setup_host({}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()}});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "") << "the setup host never went on";
    EXPECT_TRUE(ends_with(r.err, forwarding_)) << r.err;
    const std::vector<std::string> runs = starts(product_);
    ASSERT_EQ(runs.size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(runs[0].rfind(started_as({product_.string(), "--launcher"}, root_), 0), 0u) << runs[0];
}

// Each row holds the arguments, the environment and the words expected after the product's path. A
// replay with its file suppresses the launcher word, a bare --replay does not, and a --launcher
// already given is not doubled. PSX_HEADLESS counts by its value, so "0" still gets the launcher,
// whereas PSX_NO_LAUNCHER counts by being set, even to "0" or to nothing. The --diagnostic row
// lets the configure step fail so that the normal product, whose record is read, is the one
// started.
TEST_F(SetupStartup, LauncherWordFollowsTheArgumentsAndEnvironment)
{
    const struct {
        std::vector<std::string> args;
        Env env;
        std::vector<std::string> forwarded;
    } cases[] = {
        {{"--replay", "take.rpl"}, {}, {"--replay", "take.rpl"}},
        {{"--replay"}, {}, {"--replay", "--launcher"}},
        {{"--no-launcher"}, {}, {"--no-launcher"}},
        {{"--headless", "x"}, {}, {"--headless", "x"}},
        {{"--launcher"}, {}, {"--launcher"}},
        {{"--diagnostic"}, {{"QUILLFERN_STANDIN_FAIL", "configure"}}, {"--launcher"}},
        {{}, {{"PSX_HEADLESS", "0"}}, {"--launcher"}},
        {{}, {{"PSX_HEADLESS", "1"}}, {}},
        {{}, {{"PSX_NO_LAUNCHER", "0"}}, {}},
        {{}, {{"PSX_NO_LAUNCHER", ""}}, {}},
    };
    for (const auto &c : cases) {
        // A line left by the previous case would be read as runs[0] and spoil the count.
        fs::remove(product_.parent_path() / "product-runs.jsonl");
        Env env = c.env;
        env["COBALT_RAILS_TALVIK_PROJECT_ROOT"] = root_.string();
        const ChildRun r = setup_host(c.args, env);
        // The product's path comes first because it is the child's argv[0].
        std::vector<std::string> expected = {product_.string()};
        expected.insert(expected.end(), c.forwarded.begin(), c.forwarded.end());
        const std::vector<std::string> runs = starts(product_);
        ASSERT_EQ(runs.size(), 1u) << json_list(c.args) << r.err;
        EXPECT_EQ(runs[0].rfind(started_as(expected, root_), 0), 0u) << json_list(c.args) << " " << runs[0];
    }
}

TEST_F(SetupStartup, DiagnosticProductGetsTheArgumentsWithoutTheDiagnosticSwitch)
{
    // With the diagnostic product already in place there is nothing to build, so the messages end
    // with the forwarding to it.
    place_product(diagnostic_);
    const ChildRun r = setup_host({"--no-launcher", "--diagnostic"}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()}});
    EXPECT_TRUE(ends_with(r.err, "quillfern-codegen: diagnostic mode requested (diagnostic-mode.txt / --diagnostic / "
                                 "QUILLFERN_DIAGNOSTIC):\n  reports land under build-diagnostic\n"
                                 "quillfern-codegen: setup host forwarding to product build:\n  " +
                                     diagnostic_.string() + "\n"))
        << r.err;
    const std::vector<std::string> runs = starts(diagnostic_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rfind(started_as({diagnostic_.string(), "--no-launcher"}, root_), 0), 0u) << runs[0];
    // The normal product must not have been started as well.
    EXPECT_TRUE(starts(product_).empty());
}

TEST_F(SetupStartup, DiagnosticRequestBuildsTheMissingDiagnosticProduct)
{
    for (const auto &[name, value] : {std::pair{"QUILLFERN_DIAGNOSTIC", "1"}, std::pair{"QUILLFERN_DIAGNOSTIC", "yes"}}) {
        // Removing the folder takes the product and its record away, so the second value has to
        // trigger a build of its own.
        fs::remove_all(diagnostic_.parent_path());
        const ChildRun r = setup_host({}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()}, {name, value}});
        EXPECT_NE(r.err.find("diagnostic mode requested but build-diagnostic/ has no product yet; building it now"),
                  std::string::npos)
            << r.err;
        const std::vector<std::string> runs = starts(diagnostic_);
        ASSERT_EQ(runs.size(), 1u) << r.err;
        EXPECT_EQ(runs[0].rfind(started_as({diagnostic_.string(), "--launcher"}, root_), 0), 0u) << runs[0];
    }
}

TEST_F(SetupStartup, FailedDiagnosticBuildStartsTheNormalProduct)
{
    // The file is empty: its presence alone makes the request.
    host_test::write_file(root_ / "diagnostic-mode.txt", "");
    const ChildRun r = setup_host({}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()}, {"QUILLFERN_STANDIN_FAIL", "configure"}});
    EXPECT_NE(r.err.find("quillfern-codegen: diagnostic build failed ("), std::string::npos) << r.err;
    // The text runs on into forwarding_, which ties the fallback to the normal product's path and
    // leaves no room for another message between them.
    EXPECT_NE(r.err.find("); starting the normal build. Run the CLI rebuild with --diagnostic-only "
                         "--diagnostic-dir to create it by hand.\n" +
                         forwarding_),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("diagnostic build failed ()"), std::string::npos) << "the failure is named";
    EXPECT_EQ(starts(product_).size(), 1u);
}

// The order of the cases matters: the last one deletes a generated file, so the two before it run
// with complete sources and stay only because of their variable. The checks after the loop begin
// with that file still missing.
TEST_F(SetupStartup, SetupHostStaysWhenForwardingIsOffOrSourcesAreMissing)
{
    const struct {
        const char *why;
        Env env;
        bool remove_sources;
    } cases[] = {
        {"no forward", {{"QUILLFERN_NO_FORWARD", "1"}}, false},
        {"forced setup", {{"COBALT_RAILS_TALVIK_FORCE_SETUP", "1"}}, false},
        {"sources missing", {}, true},
    };
    for (const auto &c : cases) {
        if (c.remove_sources) fs::remove(root_ / "quillfern" / "generated" / "SCPH1001_dispatch.c");
        Env env = c.env;
        env["COBALT_RAILS_TALVIK_PROJECT_ROOT"] = root_.string();
        const ChildRun r = host({}, env);
        EXPECT_EQ(r.out, "setup host goes on\n") << c.why;
        // Staying is silent; the host gives no reason on stderr.
        EXPECT_EQ(r.err, "") << c.why;
        EXPECT_TRUE(starts(product_).empty()) << c.why;
    }
    const ChildRun r = host({}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()}, {"QUILLFERN_NO_FORWARD", "0"}});
    EXPECT_EQ(r.out, "setup host goes on\n") << "the sources are still missing";
    generate_sources();
    // The same environment as the run before, with only the sources restored, so the different
    // result comes from them. Empty output means the driver was replaced before it could print.
    EXPECT_EQ(host({}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()}, {"QUILLFERN_NO_FORWARD", "0"}}).out, "")
        << "\"0\" does not turn forwarding off";
}

// The product is a copy of the driver here, so the start-up calls run inside the product itself.
// Forwarding would only start the same program again, which is why it has to recognise itself and
// go on.
TEST_F(SetupStartup, ProductDoesNotForwardToItself)
{
    place_product(product_, SETUP_DRIVER);
    // Started through the link, the program has another path than the product although the file is
    // the same, so comparing the path texts would not be enough.
    fs::create_symlink(product_, dir_ / "linked");
    for (const fs::path &program : {product_, dir_ / "linked"}) {
        const ChildRun r = run(program, {}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()}}, work_, dir_.path());
        EXPECT_EQ(r.code, 0) << program;
        EXPECT_EQ(r.out, "setup host goes on\n") << program;
        EXPECT_EQ(r.err, "") << program;
    }
}

TEST_F(SetupStartup, ProjectSidecarsAreCopiedBesideAProductWithoutThem)
{
    // place_product() puts neither file in the build folder, so what is read there afterwards was
    // copied from the project root.
    host_test::write_file(root_ / "disc.cfg", "/discs/game.cue\n");
    host_test::write_file(root_ / "settings.toml", "[video]\n");
    setup_host({}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()}});
    EXPECT_EQ(host_test::read_file(product_.parent_path() / "disc.cfg"), "/discs/game.cue\n");
    EXPECT_EQ(host_test::read_file(product_.parent_path() / "settings.toml"), "[video]\n");
}

TEST_F(SetupStartup, RelaunchStartsTheRebuiltProductWithTheLauncher)
{
    // Turning forwarding off lets the driver get past its first call; otherwise the product would
    // start before the relaunch is asked for.
    const ChildRun r = host({}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()},
                            {"QUILLFERN_NO_FORWARD", "1"},
                            {"SETUP_DRIVER_RELAUNCH", "/discs/chosen.cue"},
                            {"RELAUNCH_EXE", product_.string()}});
    EXPECT_EQ(r.code, 0);
    // The relaunch replaces the process, so the driver's own line is never printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillfern-codegen: relaunching " + product_.string() + "\n");
    const std::vector<std::string> runs = starts(product_);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rfind(started_as({product_.string(), "--launcher"}, root_), 0), 0u) << runs[0];
    // The disc passed to the relaunch is stored beside the product, followed by a newline.
    EXPECT_EQ(host_test::read_file(product_.parent_path() / "disc.cfg"), "/discs/chosen.cue\n");
}

TEST_F(SetupStartup, FailedRelaunchEndsWithExitCodeOne)
{
    const fs::path plain = dir_ / "not-executable";
    // The file exists but has no execute permission, which execv answers with "Permission denied".
    host_test::write_file(plain, "");
    const struct {
        std::optional<std::string> exe;
        std::string err;
    } cases[] = {
        {std::nullopt, "quillfern-codegen: relaunch requested but no path\n"},
        {"", "quillfern-codegen: relaunch requested but no path\n"},
        {plain.string(), "quillfern-codegen: relaunching " + plain.string() +
                             "\nquillfern-codegen: execv failed: Permission denied\n"},
    };
    for (const auto &c : cases) {
        // An empty SETUP_DRIVER_RELAUNCH still counts as set in the driver, which only asks
        // whether getenv returned a pointer. The disc is thus empty, while an exe without a value
        // leaves RELAUNCH_EXE unset.
        const ChildRun r = host({}, {{"COBALT_RAILS_TALVIK_PROJECT_ROOT", root_.string()},
                                {"QUILLFERN_NO_FORWARD", "1"},
                                {"SETUP_DRIVER_RELAUNCH", ""},
                                {"RELAUNCH_EXE", c.exe}});
        EXPECT_EQ(r.code, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        // Compared as a whole, so a missing path must give one message only and no attempt to
        // start anything.
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(starts(product_).empty());
}

} // namespace
