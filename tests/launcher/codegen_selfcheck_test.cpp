// The setup host's "--setup-selfcheck" and "--collect-diagnostics" switches, run for real in the
// setup host program against fixture projects, the toolchain manifest and the version rule.
#include "codegen_startup_fixture.h"
#include "launcher/quillfern_codegen_host_selfcheck_files.h"

namespace {

using namespace setup_startup_test;

// Builds the complete expected output from the fixture's fixed members and the caller's varying
// ones, which must bring their own commas and last newline. The root is inserted without escaping,
// so this suits paths that have no quotes or backslashes.
std::string report(const fs::path &root, const std::string &members)
{
    return "{\n  \"display_name\": \"Cobalt Rails\",\n  \"project_root\": \"" + root.string() +
           "\",\n  \"expected_bios_stem\": \"SCPH1001\",\n  \"expected_bios_id\": \"SCPH-1001\",\n"
           "  \"expected_bios_crc32\": \"0x37157331\",\n  \"game_dispatch\": \"generated/SLUS_090.17_dispatch.c\",\n" +
           members + "}\n";
}

// Runs the real program against a chosen project root and reads single values out of its report.
// Each check starts a new process, so changes to files or environment take effect on the next
// call.
class SetupSelfcheck : public SetupStartup {
protected:
    // The environment is taken by value, so the two settings added here do not reach the caller's
    // map. HOME points below the test folder, away from the user's own.
    ChildRun selfcheck(const fs::path &root, Env env = {}, std::vector<std::string> args = {"--setup-selfcheck"})
    {
        env["COBALT_RAILS_TALVIK_PROJECT_ROOT"] = root.string();
        env["HOME"] = (dir_ / "home").string();
        return setup_host(args, env);
    }
    // The report's line for key, without its comma.
    static std::string member(const std::string &text, const std::string &key)
    {
        // Returns the raw JSON value, with quotes if it is a string, or an empty string when the
        // key is absent.
        const size_t at = text.find("  \"" + key + "\": ");
        if (at == std::string::npos) return "";
        // The 6 counts two blanks, two quotes, the colon and the blank after it. For
        // "sources_missing", with 15 characters, the value starts 21 characters after the match.
        std::string line = text.substr(at + key.size() + 6, text.find('\n', at) - at - key.size() - 6);
        if (!line.empty() && line.back() == ',') line.pop_back();
        return line;
    }
    // Links to the system's cmake, clang and ld.lld, which must exist under /usr/bin for the
    // toolchain to be usable. A null manifest leaves the version file out.
    void make_toolchain(const fs::path &folder, const char *manifest)
    {
        fs::create_directories(folder / "bin");
        fs::create_symlink("/usr/bin/cmake", folder / "bin" / "cmake");
        fs::create_symlink("/usr/bin/clang", folder / "bin" / "clang");
        fs::create_symlink("/usr/bin/ld.lld", folder / "bin" / "ld.lld");
        if (manifest) host_test::write_file(folder / "norvane-toolchain.json", manifest);
    }
};

TEST_F(SetupSelfcheck, CompleteProjectReportsEveryMemberAndExitsZero)
{
    const ChildRun r = selfcheck(root_);
    EXPECT_EQ(r.code, 0);
    // The whole text is compared, so member order and spacing are fixed too. The toolchain is not
    // ready here and the exit code is still 0, so readiness does not affect it.
    EXPECT_EQ(r.out, report(root_, "  \"game_dispatch_present\": true,\n  \"bios_backends_present\": true,\n"
                                   "  \"sources_missing\": false,\n  \"diagnostic_dir\": \"build-diagnostic\",\n"
                                   "  \"diagnostic_build_present\": false,\n"
                                   "  \"diagnostic_marker\": \"diagnostic-mode.txt\",\n"
                                   "  \"diagnostic_mode_requested\": false,\n  \"overlay_cache_configured\": false,\n"
                                   "  \"toolchain_ready\": false,\n  \"toolchain_note\": \"\"\n"));
    EXPECT_TRUE(starts(product_).empty()) << "the switch ends the process before any forwarding";
}

TEST_F(SetupSelfcheck, MissingBiosBackendReportsSourcesMissingAndExitsTwo)
{
    // Removing the BIOS backends alone is enough for sources_missing, although the game dispatch
    // file is still present.
    fs::remove_all(root_ / "quillfern" / "generated");
    place_product(diagnostic_);
    // The self-check switch comes last and still wins over the collecting switch, while the
    // diagnostic switch is noted in the report.
    const ChildRun r = selfcheck(root_, {}, {"--collect-diagnostics", "--diagnostic", "--setup-selfcheck"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(member(r.out, "game_dispatch_present"), "true");
    EXPECT_EQ(member(r.out, "bios_backends_present"), "false");
    EXPECT_EQ(member(r.out, "sources_missing"), "true");
    EXPECT_EQ(member(r.out, "diagnostic_build_present"), "true");
    EXPECT_EQ(member(r.out, "diagnostic_mode_requested"), "true");
    EXPECT_EQ(r.out.find("diagnostics (stand-in)"), std::string::npos) << "only the self-check runs";
}

TEST_F(SetupSelfcheck, NoProjectRootIsAFailureReport)
{
    // A missing root exits with 1, apart from the 2 for missing sources, and the error still goes
    // to standard output as JSON.
    const ChildRun r = selfcheck(dir_ / "nowhere");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "{\"error\": \"project root not found\"}\n");
}

TEST_F(SetupSelfcheck, RootPathQuotesAreEscaped)
{
    const fs::path quoted = dir_ / "a\"b";
    // The whole project is renamed, so the program finds a complete root whose path contains a
    // quote.
    fs::rename(root_, quoted);
    const ChildRun r = selfcheck(quoted);
    EXPECT_EQ(member(r.out, "project_root"), "\"" + (dir_ / "a\\\"b").string() + "\"") << r.out;
}

TEST_F(SetupSelfcheck, LastOverlayCacheLineDecidesInAnyTable)
{
    // Blanks and tabs around the key and the equals sign are skipped, and a value that merely
    // begins with true counts. A longer key with the same beginning does not count, nor does a
    // line without an equals sign.
    const struct {
        const char *toml;
        const char *configured;
    } cases[] = {
        {"[game]\noverlay_cache = true\n", "true"},
        {"[game]\n\t overlay_cache\t=\ttrue-ish\n", "true"},
        {"[game]\noverlay_cache = true\n[other]\noverlay_cache = false\n", "false"},
        {"[a]\noverlay_cache = false\n[b]\noverlay_cache=true\n", "true"},
        {"[game]\noverlay_cache_size = 4\noverlay_cache true\n", "false"},
        {"[game]\n", "false"},
    };
    for (const auto &c : cases) {
        host_test::write_file(root_ / "game.toml", c.toml);
        EXPECT_EQ(member(selfcheck(root_).out, "overlay_cache_configured"), c.configured) << c.toml;
    }
}

TEST_F(SetupSelfcheck, PortableToolchainReadiness)
{
    const fs::path folder = dir_ / "toolchain";
    make_toolchain(folder, "{\n  \"name\": \"norvane\",\n  \"version\": \"1.0.14\"\n}\n");
    // TMPDIR points to an empty folder of the test's own, so files left by the probe would be seen
    // there.
    const Env env = {{"NORVANE_TOOLCHAIN_DIR", folder.string()}, {"TMPDIR", (dir_ / "tmp").string()}};
    fs::create_directories(dir_ / "tmp");
    EXPECT_EQ(member(selfcheck(root_, env).out, "toolchain_ready"), "true");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the probe leaves nothing behind";
    Env newer = env;
    // The installed 1.0.14 is below 1.0.15, so a toolchain that was ready a moment ago is refused
    // on its version alone.
    newer["NORVANE_TOOLCHAIN_MIN_VERSION"] = "1.0.15";
    EXPECT_EQ(member(selfcheck(root_, newer).out, "toolchain_ready"), "false");

    fs::remove(folder / "norvane-toolchain.json");
    // No minimum is set in this environment, yet a missing version file still makes the toolchain
    // unready.
    EXPECT_EQ(member(selfcheck(root_, env).out, "toolchain_ready"), "false") << "no version file";
    Env off = env;
    off["NORVANE_TOOLCHAIN_MIN_VERSION"] = "OFF";
    EXPECT_EQ(member(selfcheck(root_, off).out, "toolchain_ready"), "true") << "the version file is skipped";
    // OFF skips the version rule and nothing else: without the linker the toolchain is still not
    // ready.
    fs::remove(folder / "bin" / "ld.lld");
    EXPECT_EQ(member(selfcheck(root_, off).out, "toolchain_ready"), "false") << "no linker";
}

TEST(ToolchainVersion, RuleAgainstTheMinimum)
{
    const struct {
        const char *installed, *minimum;
        int passes;
    } cases[] = {
        {"1.0.14", "1.0.14", 1}, {"v1.0.15", "1.0.14", 1}, {"1.0.14.1", "1.0.14", 1}, {"1.0.9", "1.0.14", 0},
        {"1.0", "1.0.0", 0},     {"1.0.0", "1.0", 1},      {"V2", "1.9.9", 1},       {"1.1", "v1.0.14", 1},
        {"", "1.0.14", 0},       {"1.0.14", "", 1},        {"vx", "0", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quillfern_codegen_host_version_at_least(c.installed, c.minimum), c.passes)
            << c.installed << " against " << c.minimum;
}

TEST(ToolchainVersion, ManifestVersionText)
{
    host_test::TempDir dir;
    const struct {
        std::string manifest;
        const char *version; // nullptr: none
    } cases[] = {
        {"{\"version\": \"1.0.14\"}", "1.0.14"},
        {"{\"name\":\"x\",\n\"version\"  :  \"v2.1\" }", "v2.1"},
        {"{\"version\": \"" + std::string(80, '7') + "\"}", "777777777777777777777777777777777777777777777777777777777777777"},
        {"{\"version\": \"\"}", nullptr},
        {std::string("{\"version\": \"\0x\"}", 17), nullptr},
        {"{\"version\": \"1.0.14", nullptr},
        {"{\"name\": \"1.0.14\"}", nullptr},
        {std::string(4096, ' ') + "{\"version\": \"1.0.14\"}", nullptr},
    };
    for (const auto &c : cases) {
        host_test::write_file(dir / "norvane-toolchain.json", c.manifest);
        char version[64] = "unchanged";
        const int found = quillfern_codegen_host_installed_toolchain_version(dir.path().c_str(), version, sizeof version);
        EXPECT_EQ(found, c.version != nullptr) << c.manifest.substr(0, 40);
        if (c.version) {
            EXPECT_STREQ(version, c.version);
        }
    }
}

TEST_F(SetupSelfcheck, CollectDiagnosticsRunsTheCodeGenerator)
{
    ChildRun r = selfcheck(root_, {}, {"--collect-diagnostics"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The generator's own output line shows that it was started and that it received the project
    // root.
    EXPECT_NE(r.out.find("quillfern diagnostics (stand-in): project root " + root_.string()), std::string::npos)
        << r.out << r.err;
    EXPECT_TRUE(starts(product_).empty());

    // With no Python on PATH the generator cannot start, so the switch exits with 1 and puts its
    // advice at the end of standard error.
    r = selfcheck(root_, {{"PATH", (dir_ / "empty").string()}}, {"--collect-diagnostics"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(ends_with(r.err, "quillfern-codegen: no usable Python; install Python 3 or the portable toolchain, "
                                 "then rerun --collect-diagnostics\n"))
        << r.err;
}

} // namespace
