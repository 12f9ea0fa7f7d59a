// "--audit-mod-plugins" through the program's own entry: the product with its built-in plug-ins
// and the enhancement packages that come with it, and the same entry linked with one
// self-registering test plug-in ("static-test-plugin") that no manifest of the product declares.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "tests/mods/mods_folder.h"

namespace {

struct AuditRun {
    int status = -1;
    std::string out;
};

std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

AuditRun run(const char *program, const std::vector<std::string> &roots)
{
    std::string command = quoted(program) + " --audit-mod-plugins";
    for (const std::string &root : roots)
        command += " " + quoted(root);
    command += " 2>/dev/null";
    AuditRun result;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int wait_status = ::pclose(pipe);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

bool has_line(const std::string &out, const std::string &line) { return out.find(line + "\n") != std::string::npos; }

std::string plugin_manifest(const std::string &id, const std::string &plugin)
{
    return QuillfernV4::testing::package_manifest(id, "1.0.0",
                                     QuillfernV4::testing::feature_table("f") + "[[plugin]]\nfeature = \"f\"\nid = \"" + plugin + "\"\n");
}

// The built program audits its own mods folder when given no root: the build stages the packages
// that come with the game there.
TEST(AuditProgram, TheBuiltProductWithoutRootsPassesOnItsStagedPackages)
{
    const AuditRun r = run(PSX_RUNTIME_EXE, {});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "mod plugin audit: 11 manifest(s), 11 declared id(s), 11 registered id(s)\n"
                     "mod plugin audit: PASS\n");
}

// The guard against built-ins that the linker dropped or manifests that lost one: the product's
// own packages declare exactly the plug-ins it registers.
TEST(AuditProgram, TheProductsBundledPackagesDeclareEveryBuiltIn)
{
    const AuditRun r = run(PSX_RUNTIME_EXE, {PSX_BUNDLED_MODS_DIR});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "mod plugin audit: 11 manifest(s), 11 declared id(s), 11 registered id(s)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "mod plugin audit: PASS")) << r.out;
}

TEST(AuditProgram, TheProductPassesACleanRootBesideItsOwnPackages)
{
    QuillfernV4::testing::ModsFolder folder;
    folder.write("bundled/a/1.0.0/manifest.toml", plugin_manifest("a", "some-plugin"));
    const AuditRun r = run(PSX_RUNTIME_EXE, {folder.root().string(), PSX_BUNDLED_MODS_DIR});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "mod plugin audit: 12 manifest(s), 12 declared id(s), 11 registered id(s)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "mod plugin audit: PASS")) << r.out;
}

TEST(AuditProgram, ErrorsAndUndeclaredIdsFail)
{
    QuillfernV4::testing::ModsFolder folder;
    const auto broken = folder.write("tree/b/manifest.toml", "format_version = \"x\"\n");
    const auto file_root = folder.write("plain-file", "");
    const AuditRun r = run(PSX_AUDIT_WITH_PLUGIN_EXE, {(folder.root() / "tree").string(), file_root.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has_line(r.out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 12 registered id(s)")) << r.out;
    EXPECT_NE(r.out.find("  manifest error: " + broken.string() + ": "), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.out, "  manifest error: " + file_root.string() + ": not a directory")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  UNDECLARED (can never run): static-test-plugin")) << r.out;
    EXPECT_TRUE(has_line(r.out, "mod plugin audit: FAIL")) << r.out;
}

TEST(AuditProgram, ADeclaredPluginPasses)
{
    QuillfernV4::testing::ModsFolder folder;
    folder.write("a/manifest.toml", plugin_manifest("a", "static-test-plugin"));
    const AuditRun r = run(PSX_AUDIT_WITH_PLUGIN_EXE, {folder.root().string(), PSX_BUNDLED_MODS_DIR});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "mod plugin audit: 12 manifest(s), 12 declared id(s), 12 registered id(s)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "mod plugin audit: PASS")) << r.out;
}

} // namespace
