// Support and scripts run these before anything else of the program exists, so they read only the
// file system and print plain text; the probe compile's files are the only ones written, in a
// private folder that is removed again.
#include "launcher/quillfern_codegen_host_selfcheck.h"
#include "launcher/quillfern_codegen_host_selfcheck_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/child_process.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_paths.h"
#include "launcher/quillfern_codegen_host_startup.h"
#include "launcher/quillfern_codegen_host_toolchain.h"
#include "launcher/retail_bios_candidates.h"

namespace {

constexpr const char *kDefaultDispatch = "generated/SLUS_093.42_dispatch.c";
constexpr const char *kDefaultCli = "quillfern/quillfern_cli.py";
constexpr const char *kDefaultMinimumVersion = "1.0.14";
constexpr size_t kCliPathCap = 1199;

// Both names must be set and non-empty; the two entry points below stop with 1 otherwise.
bool config_usable(const CodegenHostConfig *config)
{
    return config != nullptr && config->cmake_target != nullptr && config->cmake_target[0] != '\0' &&
           config->exe_basename != nullptr && config->exe_basename[0] != '\0';
}

const char *text_or(const char *text, const char *fallback) { return text != nullptr && text[0] ? text : fallback; }

// Adds the surrounding quotes and puts a backslash before each quote and backslash, so a"b is
// printed as "a\"b".
std::string json_string(const char *text)
{
    std::string out = "\"";
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '"') out += '\\';
        out += *c;
    }
    return out + "\"";
}

// The values are printed as they come, so text must already have gone through json_string and
// truth values through boolean. Members keep the order of the vector.
void print_members(const std::vector<std::pair<const char *, std::string>> &members)
{
    std::printf("{\n");
    for (size_t i = 0; i < members.size(); ++i)
        std::printf("  \"%s\": %s%s\n", members[i].first, members[i].second.c_str(),
                    i + 1 < members.size() ? "," : "");
    std::printf("}\n");
}

const char *boolean(bool value) { return value ? "true" : "false"; }

bool minimum_skips_version(const char *minimum)
{
    return std::strcmp(minimum, "0") == 0 || strcasecmp(minimum, "off") == 0 || strcasecmp(minimum, "none") == 0;
}

bool version_ok(const char *bin)
{
    // An empty variable counts as unset and gives the default minimum. "0", "off" or "none"
    // accepts the toolchain without looking at its version.
    const char *minimum = text_or(std::getenv("NORVANE_TOOLCHAIN_MIN_VERSION"), kDefaultMinimumVersion);
    if (minimum_skips_version(minimum)) return true;
    char folder[1400];
    char version[64];
    // The version is looked up in the folder above bin. One that cannot be read counts as too old.
    return dirname_copy(folder, sizeof folder, bin) && quillfern_codegen_host_installed_toolchain_version(folder, version, sizeof version) &&
           quillfern_codegen_host_version_at_least(version, minimum);
}

bool bin_file(char *out, size_t out_size, const char *bin, const char *name)
{
    return join_path(out, out_size, bin, name) && host_is_regular_file(out);
}

// The linker is only looked for and not started, since the probe compile exercises it through
// clang. Its presence is tested before clang is run, which saves a process when it is absent.
bool bin_tools_ok(const char *bin)
{
    char cmake[1500], clang[1500], lld[1500];
    return bin_file(cmake, sizeof cmake, bin, "cmake") && posix_command_runs(cmake) &&
           bin_file(clang, sizeof clang, bin, "clang") && bin_file(lld, sizeof lld, bin, "ld.lld") &&
           posix_command_runs(clang);
}

// The child's PATH puts the toolchain's bin first so that clang finds its own lld.
std::vector<std::string> probe_environment(const char *bin)
{
    std::vector<std::string> entries;
    const char *path = std::getenv("PATH");
    entries.push_back(std::string("PATH=") + bin + ":" + (path != nullptr ? path : ""));
    // The inherited PATH entry is left out because its value is already part of the new first
    // entry; two PATH entries would leave it open which one applies.
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "PATH=", 5) != 0) entries.push_back(*entry);
    return entries;
}

bool run_probe(const char *bin, const std::string &source, const std::string &output)
{
    std::string clang = std::string(bin) + "/clang";
    std::string lld_flag = "-fuse-ld=lld", out_flag = "-o", source_word = source, output_word = output;
    char *argv[] = {clang.data(), lld_flag.data(), source_word.data(), out_flag.data(), output_word.data(), nullptr};
    std::vector<std::string> entries = probe_environment(bin);
    // envp points into the strings of entries, so entries must neither change nor go away before
    // the spawn.
    std::vector<char *> envp;
    for (std::string &entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Both output streams of the compiler go to /dev/null, so its messages cannot mix with the
    // JSON report on stdout.
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0) return false;
    int error = 0;
    const pid_t child = psx_child_spawn_program(clang.c_str(), argv, envp.data(), PSX_CHILD_STDIN_NULL, sink, sink,
                                                &error);
    close(sink);
    int status = 0;
    return child > 0 && psx_child_wait(child, &status, &error) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A private folder made for the probe keeps its two files out of reach of other users of the
// shared temporary folder.
bool probe_compiles(const char *bin)
{
    std::string folder = std::string(text_or(std::getenv("TMPDIR"), "/tmp")) + "/quillfern-tc-probe-XXXXXX";
    // mkdtemp replaces the X characters in folder itself, so the two file paths may be built only
    // afterwards.
    if (mkdtemp(folder.data()) == nullptr) return false;
    const std::string source = folder + "/probe.c";
    const std::string output = folder + "/probe";
    bool compiled = false;
    if (FILE *file = std::fopen(source.c_str(), "w")) {
        const bool written = std::fputs("int main(void){return 0;}\n", file) >= 0;
        // fclose stands first so that the file is closed even after a failed write, and because
        // buffered text may only fail to reach the disk at that point. The probe runs only on a
        // completely written source.
        compiled = std::fclose(file) == 0 && written && run_probe(bin, source, output);
    }
    // Removal runs whether or not the compile worked; unlinking an output that was never made does
    // no harm. The folder goes last because rmdir needs it empty.
    unlink(source.c_str());
    unlink(output.c_str());
    rmdir(folder.c_str());
    return compiled;
}

// A CMake found on PATH is held at its full path, so that the regular-file test looks at it and
// not at the working folder.
bool find_cmake(char *out, size_t out_size)
{
    const char *named = std::getenv("CMAKE");
    // CMAKE counts only when it names a regular file; otherwise the search on PATH decides.
    if (named != nullptr && named[0] != '\0' && host_is_regular_file(named)) {
        std::snprintf(out, out_size, "%s", named);
        return true;
    }
    return psx_child_find_on_path("cmake", out, out_size) != 0;
}

} // namespace

// Runs from the cheap tests to the costly one and stops at the first failure, so the probe compile
// happens only with a resolved folder, an accepted version and working tools. As a side effect
// g_toolchain_bin and g_tc_repair_note are reset.
int quillfern_codegen_host_portable_toolchain_ready(void)
{
    g_tc_repair_note[0] = '\0';
    g_toolchain_bin[0] = '\0';
    char cmake[4096];
    if (!find_cmake(cmake, sizeof cmake) || !host_is_regular_file(cmake) || !posix_command_runs(cmake)) return 0;
    if (!resolve_toolchain_bin()) return 0;
    return version_ok(g_toolchain_bin) && bin_tools_ok(g_toolchain_bin) && probe_compiles(g_toolchain_bin);
}

// Prints one JSON object on stdout, for errors as well. It returns 1 when the configuration or
// project root is missing, 2 when generated sources are missing, and 0 otherwise; the other
// findings are reported without changing the code.
int quillfern_codegen_host_run_selfcheck(const CodegenHostConfig *config, int argc, char **argv)
{
    if (!config_usable(config)) {
        std::printf("{\"error\": \"no codegen host config linked\"}\n");
        std::fflush(stdout);
        return 1;
    }
    quillfern_codegen_host_use_config(config);
    if (g_project_root[0] == '\0' && !discover_project_root()) {
        std::printf("{\"error\": \"project root not found\"}\n");
        std::fflush(stdout);
        return 1;
    }
    const bool missing = quillfern_codegen_host_sources_missing(config) != 0;
    const char *dispatch = text_or(config->game_dispatch_relative, kDefaultDispatch);
    char dispatch_path[1100];
    const bool dispatch_present =
        join_path(dispatch_path, sizeof dispatch_path, g_project_root, dispatch) && host_is_regular_file(dispatch_path);
    const bool backend_present = quillfern_codegen_host_bios_backend_linkable() != 0;
    char diagnostic[1300] = "";
    const bool diagnostic_present =
        resolve_diagnostic_exe_path(diagnostic, sizeof diagnostic) && host_is_regular_file(diagnostic);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", (unsigned)retail_bios_scph1001_crc32());
    // The order of the members matters: a braced list is evaluated from left to right, so the
    // toolchain check has run by the time toolchain_note reads g_tc_repair_note. Swapped, the note
    // would be the one from before the check.
    print_members({
        {"display_name", json_string(text_or(config->display_name, "Game"))},
        {"project_root", json_string(g_project_root)},
        {"expected_bios_stem", json_string("SCPH1001")},
        {"expected_bios_id", json_string("SCPH-1001")},
        {"expected_bios_crc32", json_string(crc)},
        {"game_dispatch", json_string(dispatch)},
        {"game_dispatch_present", boolean(dispatch_present)},
        {"bios_backends_present", boolean(backend_present)},
        {"sources_missing", boolean(missing)},
        {"diagnostic_dir", json_string("build-diagnostic")},
        {"diagnostic_build_present", boolean(diagnostic_present)},
        {"diagnostic_marker", json_string("diagnostic-mode.txt")},
        {"diagnostic_mode_requested", boolean(quillfern_codegen_host_diagnostic_requested(argc, argv) != 0)},
        {"overlay_cache_configured", boolean(quillfern_codegen_host_overlay_cache_configured() != 0)},
        {"toolchain_ready", boolean(quillfern_codegen_host_portable_toolchain_ready() != 0)},
        {"toolchain_note", json_string(g_tc_repair_note)},
    });
    std::fflush(stdout);
    return missing ? 2 : 0;
}

// Hands the work to the tool's diagnostics sub-command. Its own messages go to stderr, apart from
// anything on stdout.
int quillfern_codegen_host_collect_diagnostics(const CodegenHostConfig *config)
{
    if (!config_usable(config)) {
        std::fprintf(stderr, "quillfern-codegen: no codegen host config linked\n");
        return 1;
    }
    quillfern_codegen_host_use_config(config);
    if (g_project_root[0] == '\0' && !discover_project_root()) {
        std::fprintf(stderr, "quillfern-codegen: project root not found\n");
        return 1;
    }
    g_toolchain_bin[0] = '\0';
    char python[512];
    if (!find_python(python, sizeof python)) {
        std::fprintf(stderr, "quillfern-codegen: no usable Python; install Python 3 or the portable toolchain, then "
                             "rerun --collect-diagnostics\n");
        return 1;
    }
    // The buffer has room for one character more than the cap, so a path of 1200 characters still
    // joins and is then rejected by the length test, while 1199 passes.
    char tool[kCliPathCap + 2];
    if (!join_path(tool, sizeof tool, g_project_root, text_or(config->cli_relative_path, kDefaultCli)) ||
        std::strlen(tool) > kCliPathCap) {
        std::fprintf(stderr, "quillfern-codegen: CLI path too long\n");
        return 1;
    }
    // Writable arrays are used because argv takes char pointers, which string literals do not
    // convert to.
    char diagnostics[] = "diagnostics", root_flag[] = "--project-root";
    char *argv[] = {python, tool, diagnostics, root_flag, g_project_root, nullptr};
    int error = 0;
    const pid_t child = psx_child_spawn(argv, nullptr, -1, PSX_CHILD_STDIN_INHERIT, &error);
    int status = 0;
    // A failed spawn, a failed wait, a signal and a non-zero exit code all come out as 1, so the
    // tool's own code is not passed on.
    return child > 0 && psx_child_wait(child, &status, &error) && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0
                                                                                                                 : 1;
}
