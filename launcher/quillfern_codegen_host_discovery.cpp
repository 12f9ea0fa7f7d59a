// Candidates whose joined path does not fit are skipped, never cut: a cut path names another file.
#include "launcher/quillfern_codegen_host_discovery.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "launcher/child_process.h"
#include "launcher/quillfern_codegen_host_paths.h"
#include "launcher/quillfern_codegen_host_runner.h"

// Keeps the setup host's path state in plain globals and fills it by looking at the file system.
// The active record supplies names and overrides, and config_text puts a default where a text is
// missing, so the record has to be set before a search that should honour it. The project root
// comes next, because the build folders, the diagnostic product, the generated sources and
// relative files are looked up beneath it. Searches try candidates in a fixed order and stop at
// the first that passes.
const CodegenHostConfig *g_cfg = nullptr;
char g_project_root[1024];
char g_cli_path[1100];
char g_game_toml[1100];
char g_build_dir[1100];
char g_exe_path[1100];
char g_exe_basename[256];
char g_cmake_target[256];
char g_display[128];
char g_python[512];
char g_cmake[512];
char g_toolchain_bin[1400];
int g_ready = 0;
char g_tc_repair_note[320];

namespace {

// Equal to the size of g_build_dir and g_exe_path, so a path built in a local buffer of this size
// can be copied into them whole. g_project_root is smaller, which is why take_root checks the
// length again.
constexpr size_t kPathSize = 1100;
constexpr size_t kNameSize = 256;
// Counts the folders tested, the starting one included: the start and up to nine folders above it.
constexpr int kUpwardSteps = 10;
constexpr int kReleaseSteps = 8;
constexpr const char *kDefaultTool = "quillfern/quillfern_cli.py";
constexpr const char *kBiosStem = "SCPH1001";

// The record's text in field, or fallback when the record or the text is absent or empty.
const char *config_text(const char *CodegenHostConfig::*field, const char *fallback)
{
    const char *value = g_cfg != nullptr ? g_cfg->*field : nullptr;
    // The result can point into the record itself, so it is valid only as long as the record is.
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

// All or nothing: when text and its terminator do not fit, out keeps its old content. A 256-byte
// buffer takes 255 bytes of text and refuses 256.
bool copy_fitting(char *out, size_t out_size, const char *text)
{
    const size_t length = std::strlen(text);
    if (out_size == 0 || length >= out_size) return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// Copies what fits and drops a character the cut broke.
void copy_cut(char *out, size_t out_size, const char *text)
{
    std::snprintf(out, out_size, "%s", text);
    psx_text_drop_cut_character(out);
}

bool joined_regular_file(const char *dir, const char *name)
{
    char candidate[kPathSize];
    return join_path(candidate, sizeof candidate, dir, name) && host_is_regular_file(candidate);
}

// A rejected folder leaves g_project_root as it was, so callers can go on to the next candidate.
bool take_root(const char *dir)
{
    return looks_like_project_root(dir) && copy_fitting(g_project_root, sizeof g_project_root, dir);
}

// Trailing slashes do not count: in "/a/releases/" end stops at 11 and start at 3, and those 8
// bytes are compared with "releases". The length test keeps a mere prefix such as "rel" from
// matching.
bool last_component_is(const char *path, const char *name)
{
    size_t end = std::strlen(path);
    while (end > 0 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    return end - start == std::strlen(name) && std::strncmp(path + start, name, end - start) == 0;
}

bool upward_walk(const char *start)
{
    char dir[kPathSize];
    char parent[kPathSize];
    if (!copy_fitting(dir, sizeof dir, start)) return false;
    for (int step = 0; step < kUpwardSteps; ++step) {
        if (take_root(dir)) return true;
        // A folder that is its own parent ends the walk early, before the step limit is reached.
        if (!dirname_copy(parent, sizeof parent, dir) || std::strcmp(parent, dir) == 0) return false;
        std::memcpy(dir, parent, std::strlen(parent) + 1);
    }
    return false;
}

bool take_src_current(const char *base)
{
    char candidate[kPathSize];
    return join_path(candidate, sizeof candidate, base, "src/current") && take_root(candidate);
}

// Tool installations keep their versions under "releases" beside "src/current".
bool release_layout_search(const char *start)
{
    char dir[kPathSize];
    char parent[kPathSize];
    char grandparent[kPathSize];
    if (!copy_fitting(dir, sizeof dir, start)) return false;
    for (int step = 0; step < kReleaseSteps; ++step) {
        if (!dirname_copy(parent, sizeof parent, dir)) return false;
        // Covers a start in "releases" itself; the next test covers a start in one version below
        // it. From "/opt/t/releases/1.2/bin" the first step matches nothing, the second has
        // "/opt/t/releases" as parent, and "/opt/t/src/current" is tried as the root.
        if (last_component_is(dir, "releases") && take_src_current(parent)) return true;
        if (last_component_is(parent, "releases") && dirname_copy(grandparent, sizeof grandparent, parent) &&
            take_src_current(grandparent))
            return true;
        if (std::strcmp(parent, dir) == 0) return false;
        std::memcpy(dir, parent, std::strlen(parent) + 1);
    }
    return false;
}

// The whole upward walk comes first, so a root among the nearer parent folders wins over a release
// layout.
bool search_from(const char *start) { return upward_walk(start) || release_layout_search(start); }

bool program_directory(char *out, size_t out_size)
{
    // Inside an AppImage /proc/self/exe points into the temporary mount, so the folder of the
    // image file is used instead when APPIMAGE names a regular file.
    const char *image = std::getenv("APPIMAGE");
    if (image != nullptr && image[0] != '\0' && host_is_regular_file(image)) return dirname_copy(out, out_size, image);
    char own[PATH_MAX];
    return realpath("/proc/self/exe", own) != nullptr && dirname_copy(out, out_size, own);
}

// The product's file name in dir: the name file the build writes for the CMake target, when it
// holds a usable first line, else the record's base name.
bool product_name(const char *dir, char *out, size_t out_size)
{
    // The base name goes in first, so the early returns below already leave a complete answer in
    // out.
    if (!copy_fitting(out, out_size, g_exe_basename)) return false;
    if (g_cmake_target[0] == '\0') return true;
    // The 32 extra bytes hold the fixed text around the target: 19 characters before it, 4 after
    // it and the terminator.
    char file_name[kNameSize + 32];
    char path[kPathSize];
    char name[kNameSize];
    std::snprintf(file_name, sizeof file_name, "quillfern_exe_name-%s.txt", g_cmake_target);
    if (!join_path(path, sizeof path, dir, file_name) ||
        !quillfern_codegen_host_read_first_line(path, kNameSize - 1, " \t\r\n", name, sizeof name))
        return true;
    // The name decides which file is executed: only a name within dir is taken.
    if (std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
    return copy_fitting(out, out_size, name);
}

// The value has to be a path to a file: a bare command name is not looked up on PATH here.
bool environment_names_file(const char *variable, char *out, size_t out_size)
{
    const char *value = std::getenv(variable);
    return value != nullptr && value[0] != '\0' && host_is_regular_file(value) && copy_fitting(out, out_size, value);
}

// Whether some line of the file (read as lines of at most 4,095 bytes) holds text.
bool file_line_contains(const char *path, const char *text)
{
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(path, UINT64_MAX, &size);
    if (fd < 0) return false;
    // From here the stream owns the descriptor and fclose closes both; only when fdopen fails must
    // it be closed by hand.
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) {
        close(fd);
        return false;
    }
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, stream) != nullptr) found = std::strstr(line, text) != nullptr;
    std::fclose(stream);
    return found;
}

// Needs two files for the stem: "SCPH1001_full.c" must exist, and "SCPH1001_dispatch.c" must
// mention "SCPH1001_psx_bios_backend". A dispatch file without that symbol counts as not linkable.
bool backend_linkable(void)
{
    char generated[kPathSize];
    char file_name[64];
    char symbol[64];
    if (!join_path(generated, sizeof generated, g_project_root, "quillfern/generated")) return false;
    std::snprintf(file_name, sizeof file_name, "%s_full.c", kBiosStem);
    if (!joined_regular_file(generated, file_name)) return false;
    char dispatch[kPathSize];
    std::snprintf(file_name, sizeof file_name, "%s_dispatch.c", kBiosStem);
    std::snprintf(symbol, sizeof symbol, "%s_psx_bios_backend", kBiosStem);
    return join_path(dispatch, sizeof dispatch, generated, file_name) && file_line_contains(dispatch, symbol);
}

} // namespace

void quillfern_codegen_host_clear_state(void)
{
    g_cfg = nullptr;
    for (char *text : {g_project_root, g_cli_path, g_game_toml, g_build_dir, g_exe_path, g_exe_basename, g_cmake_target,
                       g_display, g_python, g_cmake, g_toolchain_bin, g_tc_repair_note})
        text[0] = '\0';
    g_ready = 0;
}

void quillfern_codegen_host_use_config(const CodegenHostConfig *config)
{
    // Only the pointer is kept, so the record must outlive its use here; the three texts below are
    // copies.
    g_cfg = config;
    copy_cut(g_display, sizeof g_display, config_text(&CodegenHostConfig::display_name, "Game"));
    copy_cut(g_cmake_target, sizeof g_cmake_target, config_text(&CodegenHostConfig::cmake_target, ""));
    copy_cut(g_exe_basename, sizeof g_exe_basename, config_text(&CodegenHostConfig::exe_basename, ""));
}

int quillfern_codegen_host_read_first_line(const char *path, size_t max_length, const char *trim, char *out,
                                           size_t out_size)
{
    // A little more than the longest line, so that trailing characters and an over-long line show.
    std::string head;
    if (out == nullptr || out_size == 0 || !psx::read_input_file_prefix(path, UINT64_MAX, max_length + 64, head))
        return 0;
    const size_t feed = head.find('\n');
    // A full buffer without a line feed means the end of the line was not seen, so its length is
    // unknown and it is refused. For a limit of 255 the buffer is 319 bytes.
    if (feed == std::string::npos && head.size() == max_length + 64) return 0;
    std::string line = head.substr(0, feed);
    while (!line.empty() && std::strchr(trim, line.back()) != nullptr) line.pop_back();
    // Length is judged after trimming, so trailing blanks do not count against the limit. A NUL
    // byte inside the line is refused because the copy below would end at it.
    if (line.empty() || line.size() > max_length || line.find('\0') != std::string::npos) return 0;
    return copy_fitting(out, out_size, line.c_str());
}

// The first match wins, so a relative path that exists in the working folder hides one of the same
// name under the project root. When this returns 0, out has not been written.
int absolutize_existing_file(char *out, size_t out_size, const char *path)
{
    if (out == nullptr || out_size == 0 || path == nullptr || path[0] == '\0') return 0;
    char candidate[kPathSize];
    char exe_dir[kPathSize];
    bool found = copy_fitting(candidate, sizeof candidate, path) && host_is_regular_file(candidate);
    if (!found && path[0] != '/' && g_project_root[0] != '\0')
        found = join_path(candidate, sizeof candidate, g_project_root, path) && host_is_regular_file(candidate);
    if (!found && path[0] != '/' && g_exe_path[0] != '\0' && dirname_copy(exe_dir, sizeof exe_dir, g_exe_path))
        found = join_path(candidate, sizeof candidate, exe_dir, path) && host_is_regular_file(candidate);
    if (!found) return 0;
    char resolved[PATH_MAX];
    if (realpath(candidate, resolved) != nullptr && copy_fitting(out, out_size, resolved)) return 1;
    return copy_fitting(out, out_size, candidate);
}

int find_on_path(const char *name, char *out, size_t out_size)
{
    // Only proves that the program exists; the full path is dropped and the caller gets the bare
    // name.
    char found[4096];
    return psx_child_find_on_path(name, found, sizeof found) && copy_fitting(out, out_size, name);
}

int posix_command_runs(const char *program)
{
    if (program == nullptr || program[0] == '\0') return 0;
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0) return 0;
    // The argument vector needs writable characters, hence the copy of program.
    std::string word = program;
    char version[] = "--version";
    char *argv[] = {word.data(), version, nullptr};
    char **environment = quillfern_codegen_host_child_environment();
    int error = 0;
    const pid_t child =
        environment != nullptr ? psx_child_spawn(argv, environment, sink, PSX_CHILD_STDIN_NULL, &error) : -1;
    quillfern_codegen_host_free_environment(environment);
    close(sink);
    int status = 0;
    // Blocks until the child ends. A failed spawn, a death by signal and a non-zero exit code all
    // give 0.
    return child > 0 && psx_child_wait(child, &status, &error) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int looks_like_project_root(const char *dir)
{
    if (dir == nullptr || dir[0] == '\0') return 0;
    if (!joined_regular_file(dir, config_text(&CodegenHostConfig::root_marker, "game.toml"))) return 0;
    return joined_regular_file(dir, config_text(&CodegenHostConfig::cli_relative_path, kDefaultTool)) ||
           joined_regular_file(dir, kDefaultTool);
}

int discover_project_root(void)
{
    // The named folder is tested by itself, with no walk upward from it. When it does not qualify,
    // the other searches still run.
    const char *named = std::getenv(config_text(&CodegenHostConfig::project_root_env, "QUILLFERN_PROJECT_ROOT"));
    if (named != nullptr && named[0] != '\0' && take_root(named)) return 1;
    char start[kPathSize];
    if (getcwd(start, sizeof start) != nullptr && search_from(start)) return 1;
    if (program_directory(start, sizeof start) && search_from(start)) return 1;
    g_project_root[0] = '\0';
    return 0;
}

int resolve_build_paths(void)
{
    char dir[kPathSize] = "";
    const char *named = std::getenv(config_text(&CodegenHostConfig::build_dir_env, "QUILLFERN_BUILD_DIR"));
    bool chosen = named != nullptr && named[0] != '\0';
    // A folder named by the variable is taken without a test that it exists, and a relative value
    // stays relative to the working folder.
    if (chosen && !copy_fitting(dir, sizeof dir, named)) return 0;
    const char *configured = config_text(&CodegenHostConfig::build_dir_name, "build");
    // With "out" configured the order is "out", "build-release", "build", "build-ci"; the first
    // existing folder wins.
    for (const char *name : {configured, "build-release", "build", "build-ci"}) {
        if (chosen) break;
        chosen = join_path(dir, sizeof dir, g_project_root, name) && host_is_directory(dir);
    }
    // Nothing exists yet, so a folder is named for a later build: the configured one, or
    // "build-release" rather than the "build" that was tried first.
    if (!chosen &&
        !join_path(dir, sizeof dir, g_project_root, config_text(&CodegenHostConfig::build_dir_name, "build-release")))
        return 0;
    char name[kNameSize];
    char exe[kPathSize];
    if (!product_name(dir, name, sizeof name) || !join_path(exe, sizeof exe, dir, name)) {
        g_build_dir[0] = '\0';
        g_exe_path[0] = '\0';
        return 0;
    }
    // Folder and product path are stored together, once both are known to fit, so that they
    // describe the same build.
    std::memcpy(g_build_dir, dir, std::strlen(dir) + 1);
    std::memcpy(g_exe_path, exe, std::strlen(exe) + 1);
    return 1;
}

// Works without touching g_build_dir and g_exe_path, and does not check that the folder or the
// product exists.
int resolve_diagnostic_exe_path(char *out, size_t out_size)
{
    char dir[kPathSize];
    char name[kNameSize];
    if (out == nullptr || out_size == 0 || g_project_root[0] == '\0') return 0;
    return join_path(dir, sizeof dir, g_project_root, "build-diagnostic") && product_name(dir, name, sizeof name) &&
           join_path(out, out_size, dir, name);
}

int find_python(char *out, size_t out_size)
{
    if (out == nullptr || out_size == 0) return 0;
    // Explicit choices come before PATH. They give a file path, while the PATH lookups give a bare
    // command name.
    return environment_names_file("NORVANE_PYTHON", out, out_size) || environment_names_file("PYTHON", out, out_size) ||
           find_on_path("python3", out, out_size) || find_on_path("python", out, out_size);
}

int quillfern_codegen_host_sources_missing(const CodegenHostConfig *config)
{
    g_cfg = config;
    // An incomplete record gives 0, as does a project root that cannot be found below: 0 therefore
    // also means "cannot tell", not just "all present".
    if (config == nullptr || config->cmake_target == nullptr || config->cmake_target[0] == '\0' ||
        config->exe_basename == nullptr || config->exe_basename[0] == '\0')
        return 0;
    if (g_project_root[0] == '\0' && !discover_project_root()) return 0;
    const char *dispatch = config_text(&CodegenHostConfig::game_dispatch_relative, "generated/SLUS_093.42_dispatch.c");
    // Either half is enough to report missing sources: the game's dispatch file or the BIOS
    // backend.
    return !joined_regular_file(g_project_root, dispatch) || !backend_linkable();
}

// Does not search for a root itself; before one has been discovered the answer is 0.
int quillfern_codegen_host_bios_backend_linkable(void) { return g_project_root[0] != '\0' && backend_linkable(); }
