// Every failed check returns rather than exits: the player then stays in the setup host, whose
// launcher shows the setup wizard. Only the relaunch ends the process on failure, because by then
// the launcher has already closed.
#include "launcher/quillfern_codegen_host_startup.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_run.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_paths.h"
#include "launcher/quillfern_codegen_host_rebuild.h"
#include "launcher/quillfern_codegen_host_selfcheck.h"
#include "launcher/quillfern_codegen_host_sidecars.h"

namespace {

constexpr const char *kDiagnosticMarker = "diagnostic-mode.txt";
constexpr const char *kDiagnosticDir = "build-diagnostic";
constexpr const char *kDefaultCli = "quillfern/quillfern_cli.py";
constexpr size_t kDiagnosticExeSize = 1300;

bool has_argument(int argc, char **argv, const char *word)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], word) == 0) return true;
    return false;
}

// Either switch ends the process here with the answer as its exit code; with both given, the
// self-check wins. Returning means that neither was present.
void run_switches(const CodegenHostConfig *config, int argc, char **argv)
{
    if (argc <= 1) return;
    if (has_argument(argc, argv, "--setup-selfcheck"))
        std::exit(quillfern_codegen_host_run_selfcheck(config, argc, argv));
    if (has_argument(argc, argv, "--collect-diagnostics"))
        std::exit(quillfern_codegen_host_collect_diagnostics(config));
}

bool config_usable(const CodegenHostConfig *config)
{
    return config != nullptr && config->cmake_target != nullptr && config->cmake_target[0] != '\0' &&
           config->exe_basename != nullptr && config->exe_basename[0] != '\0';
}

// Keeps a path found earlier. Otherwise it tries the configured location and then the default one,
// and fills err only when both fail. It reads g_cfg without a null check, so the configuration
// must already be in place.
bool find_cli(char *err, size_t err_size)
{
    if (g_cli_path[0] != '\0') return true;
    const char *configured = g_cfg->cli_relative_path != nullptr && g_cfg->cli_relative_path[0] != '\0'
                                 ? g_cfg->cli_relative_path
                                 : kDefaultCli;
    for (const char *relative : {configured, kDefaultCli}) {
        char candidate[sizeof g_cli_path];
        if (join_path(candidate, sizeof candidate, g_project_root, relative) && host_is_regular_file(candidate)) {
            std::snprintf(g_cli_path, sizeof g_cli_path, "%s", candidate);
            return true;
        }
    }
    const std::string message = std::string("quillfern_cli.py not found under ") + g_project_root;
    std::snprintf(err, err_size, "%s", message.c_str());
    return false;
}

// Works like find_cli but without a second candidate: when the configuration names a file,
// game.toml is not tried in its stead.
bool find_game_toml(char *err, size_t err_size)
{
    if (g_game_toml[0] != '\0') return true;
    const char *name = g_cfg->game_toml_name != nullptr && g_cfg->game_toml_name[0] != '\0' ? g_cfg->game_toml_name
                                                                                             : "game.toml";
    char candidate[sizeof g_game_toml];
    if (join_path(candidate, sizeof candidate, g_project_root, name) && host_is_regular_file(candidate)) {
        std::snprintf(g_game_toml, sizeof g_game_toml, "%s", candidate);
        return true;
    }
    const std::string message = std::string("game.toml not found under ") + g_project_root;
    std::snprintf(err, err_size, "%s", message.c_str());
    return false;
}

// The diagnostic product is built on its first request; any failure falls back to the normal one.
bool build_diagnostic_product(char *product, size_t product_size, char *err, size_t err_size)
{
    if (!find_cli(err, err_size) || !find_game_toml(err, err_size)) return false;
    g_ready = 1;
    if (g_build_dir[0] == '\0') {
        std::snprintf(err, err_size, "CMake build environment is not available.");
        return false;
    }
    char out[1100] = "";
    if (!host_rebuild_game_ex("", 0, 1, out, (int)sizeof out, err, (int)err_size, nullptr, nullptr)) return false;
    // A successful build is not enough: the product must also be where resolve_diagnostic_exe_path
    // looks, since a later start finds it only there. The path the rebuild puts in out is not
    // used.
    if (resolve_diagnostic_exe_path(product, product_size) && host_is_regular_file(product)) return true;
    std::snprintf(err, err_size, "build finished but %s/ has no product", kDiagnosticDir);
    return false;
}

// Replaces g_exe_path only once a diagnostic product exists. After a failed build g_exe_path still
// names the normal product, so the caller goes on with that one without a special case.
void choose_diagnostic_product()
{
    char product[kDiagnosticExeSize] = "";
    if (resolve_diagnostic_exe_path(product, sizeof product) && host_is_regular_file(product)) {
        std::snprintf(g_exe_path, sizeof g_exe_path, "%s", product);
        std::fprintf(stderr,
                     "quillfern-codegen: diagnostic mode requested (%s / --diagnostic / %s):\n  reports land under %s\n",
                     kDiagnosticMarker, "QUILLFERN_DIAGNOSTIC", kDiagnosticDir);
        return;
    }
    std::fprintf(stderr,
                 "quillfern-codegen: diagnostic mode requested but %s/ has no product yet; building it now (the "
                 "diagnostic product is built on first request, not at setup).\n",
                 kDiagnosticDir);
    char err[512] = "";
    if (build_diagnostic_product(product, sizeof product, err, sizeof err)) {
        std::snprintf(g_exe_path, sizeof g_exe_path, "%s", product);
        return;
    }
    std::fprintf(stderr,
                 "quillfern-codegen: diagnostic build failed (%s); starting the normal build. Run the CLI rebuild "
                 "with --diagnostic-only --diagnostic-dir to create it by hand.\n",
                 err[0] != '\0' ? err : "unknown error");
}

// Inside an AppImage, /proc/self/exe names the program in the mounted image, not the image file
// the player started. APPIMAGE holds the latter, so it is asked first and used if it names a
// regular file.
bool own_file(char *out, size_t out_size)
{
    const char *appimage = std::getenv("APPIMAGE");
    if (appimage != nullptr && appimage[0] != '\0' && host_is_regular_file(appimage)) {
        std::snprintf(out, out_size, "%s", appimage);
        return true;
    }
    char resolved[PATH_MAX];
    if (realpath("/proc/self/exe", resolved) == nullptr) return false;
    std::snprintf(out, out_size, "%s", resolved);
    return true;
}

// Tells whether forward_to_product should add --launcher. An explicit launcher choice, a headless
// run or a replay rules it out.
bool launcher_wanted(int argc, char **argv)
{
    // PSX_NO_LAUNCHER counts as soon as it exists, even when empty or 0, whereas PSX_HEADLESS
    // follows the flag rule and is off when empty or 0.
    if (std::getenv("PSX_NO_LAUNCHER") != nullptr || quillfern_codegen_host_flag_set("PSX_HEADLESS")) return false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        // A --launcher already given is passed on with the other arguments, so answering false
        // here keeps it from appearing twice.
        if (std::strcmp(word, "--launcher") == 0 || std::strcmp(word, "--no-launcher") == 0 ||
            std::strcmp(word, "--headless") == 0)
            return false;
        // A --replay in last place has no value after it and does not suppress the launcher.
        if (std::strcmp(word, "--replay") == 0 && i + 1 < argc) return false;
    }
    return true;
}

// A failure is only reported; the hand-over then goes on from the current folder.
void enter_project_root()
{
    if (chdir(g_project_root) != 0)
        std::fprintf(stderr, "quillfern-codegen: chdir(%s) failed: %s\n", g_project_root, std::strerror(errno));
}

// Replaces this process with the product, so a return means failure. For example, the arguments
// --diagnostic --foo become the product's path, --foo and --launcher, provided launcher_wanted
// agrees.
void forward_to_product(int argc, char **argv)
{
    std::fprintf(stderr, "quillfern-codegen: setup host forwarding to product build:\n  %s\n", g_exe_path);
    // Both files must be in place before execv, because nothing after a successful one runs in
    // this program.
    sync_project_disc_cfg_to_product(g_exe_path);
    sync_project_settings_to_product(g_exe_path);
    // When the hand-over fails the vector is released on return and start-up goes on as the
    // setup host.
    std::vector<char *> words;
    words.push_back(g_exe_path);
    // --diagnostic is dropped because it has done its work: it already decided which product
    // g_exe_path names.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--diagnostic") != 0) words.push_back(argv[i]);
    char launcher_word[] = "--launcher";
    if (launcher_wanted(argc, argv)) words.push_back(launcher_word);
    // execv finds the end of the argument list by this null pointer.
    words.push_back(nullptr);
    enter_project_root();
    execv(g_exe_path, words.data());
    std::fprintf(stderr, "quillfern-codegen: execv product exe failed: %s\n", std::strerror(errno));
}

} // namespace

// Only the first character counts: unset, empty, 0 and 01 are off, while 1, no and false are all
// on.
int quillfern_codegen_host_flag_set(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// Three ways to ask: the argument, the environment variable or a marker file, whose contents are
// not read. The marker can be seen only once the project root is known, so discovery has to come
// first.
int quillfern_codegen_host_diagnostic_requested(int argc, char **argv)
{
    if (has_argument(argc, argv, "--diagnostic") || quillfern_codegen_host_flag_set("QUILLFERN_DIAGNOSTIC")) return 1;
    char marker[1100];
    return g_project_root[0] != '\0' && join_path(marker, sizeof marker, g_project_root, kDiagnosticMarker) &&
           host_is_regular_file(marker);
}

// Returns whenever the setup host should carry on itself. The switches run first, so they work
// even with an unusable configuration and while forwarding is turned off.
void quillfern_codegen_host_forward_if_built(const CodegenHostConfig *config, int argc, char **argv)
{
    run_switches(config, argc, argv);
    if (!config_usable(config) || quillfern_codegen_host_flag_set("QUILLFERN_NO_FORWARD")) return;
    quillfern_codegen_host_use_config(config);
    const char *force = config->force_setup_env != nullptr && config->force_setup_env[0] != '\0'
                            ? config->force_setup_env
                            : "QUILLFERN_FORCE_SETUP";
    if (quillfern_codegen_host_flag_set(force)) return;
    if (quillfern_codegen_host_sources_missing(config)) return;
    // The order matters: this has to succeed before the diagnostic check looks for its marker in
    // the project root and before g_exe_path is tested.
    if (!discover_project_root() || !resolve_build_paths()) return;
    // Comes before the file check below because it may point g_exe_path at another product; the
    // check then covers whichever was chosen.
    if (quillfern_codegen_host_diagnostic_requested(argc, argv)) choose_diagnostic_product();
    if (!host_is_regular_file(g_exe_path)) return;
    char self[PATH_MAX];
    // If the product path leads back to this very program, execv would start the host again, which
    // would forward again without end. When the own path cannot be determined, the host does not
    // risk it and stays.
    if (!own_file(self, sizeof self) || host_paths_same_file(self, g_exe_path)) return;
    forward_to_product(argc, argv);
}

// Does not return: either execv replaces the process or it exits with 1.
void quillfern_codegen_host_relaunch_or_exit(const char *disc_path)
{
    char executable[512] = "";
    if (!talvik_launcher_relaunch_exe(executable, (int)sizeof executable) || executable[0] == '\0') {
        std::fprintf(stderr, "quillfern-codegen: relaunch requested but no path\n");
        std::exit(1);
    }
    // Has to run before the change of folder below, because it reads and writes bios.cfg and
    // disc.cfg by bare name in the working folder. The files go beside g_exe_path when that is
    // known, else beside the executable being started. A null disc becomes an empty text, which
    // selects the project's disc.cfg.
    persist_relaunch_sidecars(g_exe_path[0] != '\0' ? g_exe_path : executable, disc_path != nullptr ? disc_path : "");
    if (g_project_root[0] != '\0') enter_project_root();
    std::fprintf(stderr, "quillfern-codegen: relaunching %s\n", executable);
    char launcher_word[] = "--launcher";
    // The new process gets only its own path and --launcher; the arguments this host was started
    // with are not passed on.
    char *words[] = {executable, launcher_word, nullptr};
    execv(executable, words);
    std::fprintf(stderr, "quillfern-codegen: execv failed: %s\n", std::strerror(errno));
    std::exit(1);
}
