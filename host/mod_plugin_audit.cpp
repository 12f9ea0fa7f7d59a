/*
 * Runs the mod plugin audit from the command line and turns its result into a status number.
 * run_mod_plugin_audit takes the roots given after the option, or the program's own mod folders
 * when there are none, passes them to the audit and has the report printed to standard output. It
 * answers -1 when the option is absent, else 0 for a pass and 1 for a failure.
 */
#include "host/mod_plugin_audit.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/program_paths.h"

// No value means the option is absent, an empty list that it came without roots. Roots end at the
// next argument beginning with "--": "--audit-mod-plugins a b --x c" gives a and b.
std::optional<std::vector<std::string>> mod_audit_roots(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
        std::vector<std::string> roots;
        for (int j = i + 1; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j) roots.emplace_back(argv[j]);
        return roots;
    }
    return std::nullopt;
}

int print_mod_plugin_audit(const QuillfernV4::ModPluginAudit &audit, std::size_t registered_ids, bool roots_given,
                           std::FILE *out)
{
    std::fprintf(out, "mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                 (std::size_t)audit.manifests, audit.declared.size(), registered_ids);
    for (const std::string &error : audit.errors) std::fprintf(out, "  manifest error: %s\n", error.c_str());
    for (const std::string &id : audit.undeclared) std::fprintf(out, "  UNDECLARED (can never run): %s\n", id.c_str());
    // An audit without roots fails even when both lists are empty.
    const bool pass = roots_given && audit.errors.empty() && audit.undeclared.empty();
    std::fprintf(out, "mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

namespace {

// The package trees of the mods folder beside the program: "bundled", and "installed" when there
// is one (a missing "bundled" is reported: the program's own packages are not where it looks).
std::vector<std::filesystem::path> own_mod_roots(const char *argv0)
{
    const std::filesystem::path mods = exe_dir_from_argv(argv0) / "mods";
    std::vector<std::filesystem::path> roots = {mods / "bundled"};
    std::error_code ec;
    // The error code overload does not throw; a folder that cannot be checked is left out.
    if (std::filesystem::is_directory(mods / "installed", ec)) roots.push_back(mods / "installed");
    return roots;
}

} // namespace

int run_mod_plugin_audit(int argc, char **argv)
{
    const std::optional<std::vector<std::string>> roots = mod_audit_roots(argc, argv);
    if (!roots) return -1;
    const std::vector<std::filesystem::path> root_paths =
        roots->empty() ? own_mod_roots(argc > 0 ? argv[0] : nullptr)
                       : std::vector<std::filesystem::path>(roots->begin(), roots->end());
    const QuillfernV4::ModPluginAudit audit = QuillfernV4::mod_audit_registered_plugins(root_paths);
    const std::size_t registered = QuillfernV4::mod_registered_plugin_ids().size();
    return print_mod_plugin_audit(audit, registered, !root_paths.empty(), stdout);
}
