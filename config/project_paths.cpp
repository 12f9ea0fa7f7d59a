/*
 * Finds the project folder of a configuration file, rewrites paths relative to a folder, and
 * strips executable endings from names. The path rewriting compares canonical forms but hands back
 * the caller's own path whenever it cannot or may not shorten it. The install root is a
 * process-wide value, empty until set; relative_to_folder does not read it and takes its root as
 * an argument.
 */
#include "config/project_paths.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace QuillfernV4 {

namespace {

fs::path g_user_settings_install_root;

// Counts the starting folder itself.
constexpr int kProjectRootSearchDepth = 8;

// Links followed; a failing status query other than "not found" raises filesystem_error.
bool path_present(const fs::path &p)
{
    const fs::file_status st = fs::status(p);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

bool has_checkout_marker(const fs::path &folder)
{
    for (const char *marker : {".gitignore", ".git", "CMakeLists.txt"}) {
        if (path_present(folder / marker)) return true;
    }
    return false;
}

bool ends_with_folded(const std::string &name, const char *suffix)
{
    const std::string tail(suffix);
    if (name.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        const char c = name[name.size() - tail.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != std::tolower(static_cast<unsigned char>(tail[i]))) {
            return false;
        }
    }
    return true;
}

bool begins_with_parent_step(const fs::path &p)
{
    // Compares the whole first component, so a folder named "..data" does not count as a step up.
    return !p.empty() && *p.begin() == "..";
}

} // namespace

fs::path find_project_root(const fs::path &config_file)
{
    const fs::path absolute_file = config_file.has_root_directory() ? config_file : fs::absolute(config_file);
    const fs::path start = absolute_file.parent_path();
    // Tested before the upward search, so a release unpacked inside a source checkout keeps its
    // own folder.
    if (path_present(start / "licenses" / "quillfern-LICENSE")) return start;

    fs::path folder = start;
    for (int i = 0; i < kProjectRootSearchDepth; ++i) {
        if (has_checkout_marker(folder)) return folder;
        // The top folder is its own parent; going on would test it again.
        if (folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return start;
}

void set_user_settings_install_root(const fs::path &root)
{
    g_user_settings_install_root = root;
}

const fs::path &user_settings_install_root()
{
    return g_user_settings_install_root;
}

fs::path relative_to_folder(const fs::path &p, const fs::path &folder, const fs::path &root)
{
    if (p.empty() || folder.empty() || !p.has_root_directory()) return p;
    std::error_code ec;
    // Resolves links and dots in the part that exists, so a link inside the folder is judged by
    // its target; p itself need not exist yet.
    const fs::path cf = fs::weakly_canonical(folder, ec);
    if (ec) return p;
    const fs::path cp = fs::weakly_canonical(p, ec);
    if (ec) return p;

    // With folder /app/config and root /app, /app/bios/a.bin becomes ../bios/a.bin, while
    // /other/a.bin comes back unchanged. A path equal to the folder gives ".".
    const fs::path r = cp.lexically_relative(cf);
    if (r.empty() || r.has_root_directory()) return p;
    if (!begins_with_parent_step(r)) return r;

    // Climbing out of folder is allowed only into its parent, and only when that is the root.
    if (root.empty()) return p;
    const fs::path croot = fs::weakly_canonical(root, ec);
    if (ec || cf.parent_path() != croot) return p;
    const fs::path under_root = cp.lexically_relative(croot);
    if (under_root.empty() || under_root.has_root_directory() || begins_with_parent_step(under_root)) return p;
    return r;
}

std::string derive_out_stem(const std::string &name)
{
    // Only one ending is dropped: "game.exe.bin" gives "game.exe".
    if (ends_with_folded(name, ".bin") || ends_with_folded(name, ".exe")) {
        return name.substr(0, name.size() - 4);
    }
    return name;
}

} // namespace QuillfernV4
