// The mod plug-in audit mode of start-up: which arguments are roots, and the report.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/mod_plugin_audit.h"

namespace {

// args is taken by value because argv points into its strings: the program name goes in first, and
// nothing may be added once the pointers are taken. argv gets no closing null, so the count passed
// is its only bound.
std::optional<std::vector<std::string>> roots_of(std::vector<std::string> args)
{
    args.insert(args.begin(), "prog");
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    return mod_audit_roots((int)argv.size(), argv.data());
}

using Roots = std::vector<std::string>;

TEST(ModPluginAudit, RootsRunUpToTheNextDoubleDashArgument)
{
    EXPECT_FALSE(roots_of({}).has_value());
    EXPECT_FALSE(roots_of({"a", "--audit-mod-plugin"}).has_value());
    // The switch with nothing after it gives a present but empty list, unlike the empty optional
    // of the two cases above.
    EXPECT_EQ(roots_of({"--audit-mod-plugins"}), Roots{});
    EXPECT_EQ(roots_of({"--audit-mod-plugins", "a", "b", "--headless", "c"}), (Roots{"a", "b"}));
    // A single dash does not end the list, and what stands before the switch is no root.
    EXPECT_EQ(roots_of({"x", "--audit-mod-plugins", "-a", "b"}), (Roots{"-a", "b"}));
    EXPECT_EQ(roots_of({"--audit-mod-plugins", "a", "--audit-mod-plugins", "b"}), Roots{"a"});
}

std::string report(const QuillfernV4::ModPluginAudit &audit, std::size_t registered, bool roots_given, int &code)
{
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    code = print_mod_plugin_audit(audit, registered, roots_given, out);
    // Closing flushes the stream and settles text and size, so it must come before they are read;
    // the buffer is malloc memory that the caller frees.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(ModPluginAudit, ReportAndVerdict)
{
    int code = -1;
    QuillfernV4::ModPluginAudit clean;
    clean.manifests = 2;
    clean.declared = {"a.one", "b.two"};
    EXPECT_EQ(report(clean, 2, true, code), "mod plugin audit: 2 manifest(s), 2 declared id(s), 2 registered id(s)\n"
                                            "mod plugin audit: PASS\n");
    EXPECT_EQ(code, 0);

    // The same audit that passed above fails when no roots were given.
    EXPECT_EQ(report(clean, 2, false, code), "mod plugin audit: 2 manifest(s), 2 declared id(s), 2 registered id(s)\n"
                                             "mod plugin audit: FAIL\n");
    EXPECT_EQ(code, 1);

    QuillfernV4::ModPluginAudit broken = clean;
    broken.errors = {"m/manifest.toml: bad id", "x: not a directory"};
    broken.undeclared = {"c.three"};
    EXPECT_EQ(report(broken, 3, true, code), "mod plugin audit: 2 manifest(s), 2 declared id(s), 3 registered id(s)\n"
                                             "  manifest error: m/manifest.toml: bad id\n"
                                             "  manifest error: x: not a directory\n"
                                             "  UNDECLARED (can never run): c.three\n"
                                             "mod plugin audit: FAIL\n");
    EXPECT_EQ(code, 1);

    // One undeclared id is enough to fail the audit, with no manifest error beside it.
    QuillfernV4::ModPluginAudit undeclared_only = clean;
    undeclared_only.undeclared = {"c.three"};
    report(undeclared_only, 3, true, code);
    EXPECT_EQ(code, 1);
}

} // namespace
