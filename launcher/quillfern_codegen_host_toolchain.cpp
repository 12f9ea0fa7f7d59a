// The QUILLFERN_TOOLCHAIN_DIR step reads the value the host keeps for its children first: the
// runner never writes the variable into our own environment.
#include "launcher/quillfern_codegen_host_toolchain.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_paths.h"
#include "launcher/quillfern_codegen_host_runner.h"

namespace {

// Shared by every path buffer here, so a path that fits one buffer fits the others, terminating
// zero included.
constexpr size_t kPathSize = QUILLFERN_TOOLCHAIN_PATH_SIZE;
constexpr const char *kMissingTools = "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ "
                                      "compilers with your package manager, then check tools again.";

// Only a regular file named "cmake" counts: a folder of that name, or a joined path that does not
// fit the buffer, makes the answer false. Nothing is run here.
bool holds_cmake(const char *dir)
{
    char cmake[kPathSize];
    return host_is_directory(dir) && join_path(cmake, sizeof cmake, dir, "cmake") && host_is_regular_file(cmake);
}

bool take_bin(const char *bin)
{
    const size_t length = std::strlen(bin);
    // The length leaves out the terminating zero, so a length equal to the buffer size is refused
    // as well. On refusal g_toolchain_bin keeps what it held.
    if (length >= sizeof g_toolchain_bin) return false;
    std::memcpy(g_toolchain_bin, bin, length + 1);
    return true;
}

// folder/"bin" when it holds cmake, else the "bin" of the first entry (in listing order, hidden
// ones skipped) that does.
bool search_toolchain_folder(const char *folder)
{
    char bin[kPathSize];
    if (folder[0] == '\0' || !host_is_directory(folder)) return false;
    // A direct "bin" with cmake ends the search here, even when take_bin refuses it for length;
    // the entries below are then not visited.
    if (join_path(bin, sizeof bin, folder, "bin") && holds_cmake(bin)) return take_bin(bin);
    DIR *listing = opendir(folder);
    if (listing == nullptr) return false;
    bool found = false;
    char entry_path[kPathSize];
    while (!found) {
        const dirent *entry = readdir(listing);
        if (entry == nullptr) break;
        if (entry->d_name[0] == '.') continue;
        // take_bin stands last in the chain, so g_toolchain_bin is written only for a folder that
        // has passed the checks before it. A failed entry just moves the loop on to the next one.
        found = join_path(entry_path, sizeof entry_path, folder, entry->d_name) && host_is_directory(entry_path) &&
                join_path(bin, sizeof bin, entry_path, "bin") && holds_cmake(bin) && take_bin(bin);
    }
    // Reached both after a match and at the end of the listing, so the handle is closed on either
    // way out.
    closedir(listing);
    return found;
}

// Tries the variables in list order. One that is set but leads to no cmake does not stop the
// search; the next is tried.
bool search_variables(void)
{
    for (const char *variable : {"NORVANE_TOOLCHAIN_DIR", "QUILLFERN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "ZKW_TOOLCHAIN_DIR"}) {
        const char *kept = std::strcmp(variable, "QUILLFERN_TOOLCHAIN_DIR") == 0 ? quillfern_codegen_host_toolchain_dir()
                                                                                 : "";
        // An empty kept value means the environment decides, as it does for the other three names.
        const char *value = kept[0] != '\0' ? kept : std::getenv(variable);
        if (value != nullptr && search_toolchain_folder(value)) return true;
    }
    return false;
}

bool search_project_toolchain(void)
{
    if (g_project_root[0] == '\0') return false;
    char path[kPathSize];
    char bin[kPathSize];
    // The first line of this file names the bin folder itself, so it is tested directly and not
    // searched. If it is absent, unreadable or stale, the project's "toolchain" folder is searched
    // instead.
    if (join_path(path, sizeof path, g_project_root, "toolchain/.quillfern-bin") &&
        quillfern_codegen_host_read_first_line(path, kPathSize - 1, " \r\n", bin, sizeof bin) && holds_cmake(bin))
        return take_bin(bin);
    return join_path(path, sizeof path, g_project_root, "toolchain") && search_toolchain_folder(path);
}

bool search_bases(void)
{
    char bases[QUILLFERN_TOOLCHAIN_MAX_BASES][kPathSize];
    const int count = quillfern_codegen_host_toolchain_bases(bases, QUILLFERN_TOOLCHAIN_MAX_BASES);
    char folder[kPathSize];
    for (int i = 0; i < count; ++i) {
        // Within a base, "latest" goes before "offline", and both before the base itself. That
        // last search also tries base/bin and the bin of each visible sub-folder, so a folder of
        // another name is still found.
        for (const char *entry : {"latest", "offline"})
            if (join_path(folder, sizeof folder, bases[i], entry) && search_toolchain_folder(folder)) return true;
        if (search_toolchain_folder(bases[i])) return true;
    }
    return false;
}

// The first of names found on PATH, which must also answer "--version".
bool first_found_runs(std::initializer_list<const char *> names)
{
    char found[64];
    // The first name found decides: if python3 is on PATH but does not run, the answer is false
    // and python is not tried.
    for (const char *name : names)
        if (find_on_path(name, found, sizeof found)) return posix_command_runs(found);
    return false;
}

bool cmake_and_system_tools_ready(void)
{
    // Emptied before each check, so host_toolchain_repair_note cannot hand out a text left from
    // before it.
    g_tc_repair_note[0] = '\0';
    return find_on_path("cmake", g_cmake, sizeof g_cmake) && posix_command_runs(g_cmake) &&
           host_system_toolchain_ready();
}

void copy_error(char *err, int err_size, const char *text)
{
    if (err != nullptr && err_size > 0) std::snprintf(err, (size_t)err_size, "%s", text);
}

} // namespace

int quillfern_codegen_host_toolchain_bases(char bases[][QUILLFERN_TOOLCHAIN_PATH_SIZE], int max_bases)
{
    const struct {
        const char *variable;
        const char *below;
    } candidates[] = {
        {"NORVANE_TOOLCHAIN_CACHE", ""},
        {"NORVANE_DATA_HOME", "toolchains/cmake-clang-v1"},
        {"XDG_DATA_HOME", "norvane/toolchains/cmake-clang-v1"},
        {"XDG_DATA_HOME", "quillfern/toolchains/cmake-clang-v1"},
        {"HOME", ".local/share/norvane/toolchains/cmake-clang-v1"},
        {"HOME", ".local/share/quillfern/toolchains/cmake-clang-v1"},
    };
    int count = 0;
    for (const auto &candidate : candidates) {
        const char *value = std::getenv(candidate.variable);
        char base[kPathSize];
        // A full array, an unset variable and an empty one are all skipped, so bases is not
        // written past max_bases.
        if (count >= max_bases || value == nullptr || value[0] == '\0') continue;
        // snprintf returns the length it needed, so a result of at least the buffer size means the
        // text was cut; such a base is dropped, not used shortened.
        if (candidate.below[0] == '\0' ? std::snprintf(base, sizeof base, "%s", value) >= (int)sizeof base
                                        : !join_path(base, sizeof base, value, candidate.below))
            continue;
        bool repeated = false;
        // With XDG_DATA_HOME=/home/u/.local/share and HOME=/home/u, the XDG and HOME candidates
        // name the same two folders; the later pair is dropped and two bases remain.
        for (int i = 0; i < count && !repeated; ++i) repeated = std::strcmp(bases[i], base) == 0;
        if (!repeated) std::memcpy(bases[count++], base, std::strlen(base) + 1);
    }
    return count;
}

// Goes from the most explicit choice to the most general: the command line's folder, the
// variables, the project's own toolchain, then the shared bases. The first match ends the search,
// and an empty g_toolchain_bin stands for none.
int resolve_toolchain_bin(void)
{
    g_toolchain_bin[0] = '\0';
    if (g_cli_toolchain_bin[0] != '\0' && holds_cmake(g_cli_toolchain_bin) && take_bin(g_cli_toolchain_bin)) return 1;
    if (search_variables() || search_project_toolchain() || search_bases()) return 1;
    g_toolchain_bin[0] = '\0';
    return 0;
}

int host_system_toolchain_ready(void)
{
    return first_found_runs({"python3", "python"}) && first_found_runs({"ninja"}) &&
           first_found_runs({"cc", "gcc", "clang"}) && first_found_runs({"c++", "g++", "clang++"});
}

// Looks at PATH only; the folder found by resolve_toolchain_bin is not consulted here.
int host_toolchain_is_ready(void) { return g_project_root[0] != '\0' && cmake_and_system_tools_ready(); }

int host_ensure_toolchain_with_progress(int mode, const char *archive, char *err, int err_size,
                                        TalvikProgressFn progress, void *user)
{
    (void)mode;
    (void)archive;
    if (g_project_root[0] == '\0') {
        copy_error(err, err_size, "Project root is not available.");
        return 0;
    }
    if (progress != nullptr) progress(user, 0.02f, "Checking native build tools…");
    // On success err is left untouched, so the caller should read it only after a 0.
    if (cmake_and_system_tools_ready()) return 1;
    copy_error(err, err_size, kMissingTools);
    return 0;
}

const char *host_toolchain_repair_note(void) { return g_tc_repair_note[0] != '\0' ? g_tc_repair_note : nullptr; }

// Answers 0 with both texts emptied, so a caller that prints them shows nothing.
int host_toolchain_update_available(char *installed, int installed_size, char *latest, int latest_size)
{
    if (installed != nullptr && installed_size > 0) installed[0] = '\0';
    if (latest != nullptr && latest_size > 0) latest[0] = '\0';
    return 0;
}
