// The rebuild deletes nothing: a failure leaves the previous product in place for the launcher.
#include "launcher/quillfern_codegen_host_rebuild.h"

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_paths.h"
#include "launcher/quillfern_codegen_host_runner.h"
#include "launcher/quillfern_codegen_host_toolchain.h"

namespace {

constexpr const char *kNoBuildEnvironment = "CMake build environment is not available.";
constexpr const char *kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set NORVANE_PYTHON.";

// The text is cut to err_size - 1 bytes. Messages here hold multi-byte characters such as the long
// dash, so a cut can fall inside one, and the incomplete rest is then removed.
void set_message(char *err, int err_size, const char *text)
{
    if (err == nullptr || err_size <= 0) return;
    std::snprintf(err, static_cast<size_t>(err_size), "%s", text);
    psx_text_drop_cut_character(err);
}

bool has_text(const char *text) { return text != nullptr && text[0] != '\0'; }

// FMV PGO trains on the player's disc and needs the generated sources in place.
bool pgo_preconditions(const char *disc, char *err, int err_size)
{
    // The source check needs a configuration that names both a target and a program; without one
    // only the disc is tested. The project root is looked up first when it is still empty.
    if (g_cfg != nullptr && has_text(g_cfg->cmake_target) && has_text(g_cfg->exe_basename)) {
        if (g_project_root[0] == '\0') discover_project_root();
        if (g_project_root[0] != '\0' && quillfern_codegen_host_sources_missing(g_cfg)) {
            set_message(err, err_size, "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
            return false;
        }
    }
    if (disc == nullptr || !host_is_regular_file(disc)) {
        set_message(err, err_size, "Select a playable disc image before optimizing FMV.");
        return false;
    }
    return true;
}

} // namespace

// Works in stages that each return 0 with a message in err: preconditions (PGO only), toolchain,
// Python, the child run, then the product check. It does not test g_ready or g_build_dir itself;
// the two callbacks below do that before calling it.
int host_rebuild_game_ex(const char *disc, int pgo, int diagnostic, char *out, int out_size, char *err, int err_size,
                         TalvikProgressFn progress, void *user)
{
    if (pgo && !pgo_preconditions(disc, err, err_size)) return 0;
    if (!host_ensure_toolchain_with_progress(0, nullptr, err, err_size, progress, user)) return 0;
    g_toolchain_bin[0] = '\0';
    if (!find_python(g_python, sizeof g_python)) {
        set_message(err, err_size, kNoPython);
        return 0;
    }
    if (progress != nullptr) progress(user, 0.05f, pgo ? "Starting FMV PGO optimize…" : "Starting rebuild (cmake)…");
    std::vector<std::string> words = {g_python,      g_cli_path,     "rebuild",        "--project-root",
                                      g_project_root, "--config",    g_game_toml,      "--build-dir",
                                      g_build_dir,   "--target",     g_cmake_target,   "--exe-basename",
                                      g_exe_basename};
    if (has_text(disc)) words.insert(words.end(), {"--disc", disc});
    const char *label = pgo ? "quillfern PGO optimize" : "quillfern rebuild";
    // diagnostic wins over pgo when choosing the arguments, since the branches exclude each other.
    if (diagnostic) {
        char diagnostic_dir[1200];
        if (!join_path(diagnostic_dir, sizeof diagnostic_dir, g_project_root, "build-diagnostic")) diagnostic_dir[0] = '\0';
        words.insert(words.end(), {"--diagnostic-only", "--diagnostic-dir", diagnostic_dir, "--json-progress"});
    } else if (pgo) {
        words.insert(words.end(), {"--force-pgo", "--pgo-video", "--json-progress"});
    } else {
        words.insert(words.end(), {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"});
    }
    std::vector<char *> argv;
    // The pointers are taken only after the last insert, because growing the vector moves the
    // strings and would leave earlier pointers dangling. words must stay unchanged until the child
    // has been run.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // A negative err_size becomes 0 here; converted directly to size_t it would turn into a huge
    // buffer size.
    if (!run_cli_posix(argv.data(), progress, user, err, err_size > 0 ? static_cast<size_t>(err_size) : 0, label))
        return 0;
    // An exit code of 0 is not enough: the launcher is about to be given this path, so the file
    // has to exist.
    if (!host_is_regular_file(g_exe_path)) {
        // The fixed text takes 36 characters, so 48 extra bytes hold it with the longest path and
        // the terminator; set_message then cuts to the caller's size.
        char message[sizeof g_exe_path + 48];
        std::snprintf(message, sizeof message, "Build succeeded but binary missing: %s", g_exe_path);
        set_message(err, err_size, message);
        return 0;
    }
    if (out != nullptr && out_size > 0) std::snprintf(out, static_cast<size_t>(out_size), "%s", g_exe_path);
    // Full progress is reported only once the product has been found, so a failed run does not
    // show as complete.
    if (progress != nullptr) progress(user, 1.0f, pgo ? "FMV optimize complete" : "Build complete");
    return 1;
}

int host_rebuild_game(const char *disc, char *out, int out_size, char *err, int err_size, TalvikProgressFn progress,
                      void *user)
{
    if (!g_ready || g_build_dir[0] == '\0') {
        set_message(err, err_size, kNoBuildEnvironment);
        return 0;
    }
    return host_rebuild_game_ex(disc, 0, 0, out, out_size, err, err_size, progress, user);
}

int host_pgo_optimize(const char *disc, char *out, int out_size, char *err, int err_size, TalvikProgressFn progress,
                      void *user)
{
    if (!g_ready || g_build_dir[0] == '\0') {
        set_message(err, err_size, kNoBuildEnvironment);
        return 0;
    }
    return host_rebuild_game_ex(disc, 1, 0, out, out_size, err, err_size, progress, user);
}
