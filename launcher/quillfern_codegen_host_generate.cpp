// Generate runs on the launcher's preparation thread; the setup host's state is unguarded because
// the launcher runs one setup job at a time.
#include "launcher/quillfern_codegen_host_generate.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "launcher/child_process.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_paths.h"
#include "launcher/quillfern_codegen_host_runner.h"
#include "launcher/quillfern_codegen_host_sidecars.h"
#include "launcher/quillfern_codegen_host_toolchain.h"
#include "launcher/retail_bios_candidates.h"

// Turns a chosen disc into generated C sources by running the Python code generator as a child
// process. host_prepare_generate drives it: it checks readiness and write access, finds or
// installs Python, records a multi-disc set, settles the BIOS, runs the generator and stamps a
// success. The steps share the discovery globals and the wizard's staged choices, so g_ready must
// be set first. Each check that fails ends the run before the generator starts, while a failure to
// record the disc set is only reported.
char g_refused_disc[1024];

namespace {

constexpr size_t kPathSize = 1200;
// Counts the starting folder too, so a search reaches at most five folders above it.
constexpr int kSearchLevels = 6;
// Must match the stem in the discovery code, which looks for generated BIOS files under this name.
constexpr const char *kBiosStem = "SCPH1001";
constexpr const char *kStampName = ".quillfern_last_generate";
constexpr const char *kProbeName = ".quillfern_write_probe";
constexpr const char *kDefaultDispatch = "generated/SLUS_093.42_dispatch.c";
constexpr const char *kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set NORVANE_PYTHON.";

// A null or zero-sized buffer is accepted and ignored, so callers need no test of their own. A
// message that is too long is cut at a whole character.
void set_message(char *err, size_t err_size, const char *text)
{
    if (err == nullptr || err_size == 0) return;
    std::snprintf(err, err_size, "%s", text);
    psx_text_drop_cut_character(err);
}

void report(TalvikProgressFn progress, void *user, float fraction, const char *text)
{
    if (progress != nullptr) progress(user, fraction, text);
}

// Test the result, not g_python: a failed search leaves the earlier text there, although
// g_toolchain_bin has already been emptied.
bool find_python_again()
{
    g_toolchain_bin[0] = '\0';
    return find_python(g_python, sizeof g_python) != 0;
}

// Runs argv with our output and waits: true when it exited with 0.
bool run_and_wait(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    // The pointers refer to the strings in words, which must stay unchanged until the child has
    // been started.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char **environment = quillfern_codegen_host_child_environment();
    if (environment == nullptr) return false;
    int error = 0;
    const pid_t child = psx_child_spawn(argv.data(), environment, PSX_CHILD_OUTPUT_INHERIT, PSX_CHILD_STDIN_INHERIT,
                                        &error);
    quillfern_codegen_host_free_environment(environment);
    int status = 0;
    return child > 0 && psx_child_wait(child, &status, &error) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A multi-disc game's set goes into game.toml through the code generator's project script; the
// boot disc alone still generates when that fails.
void record_disc_set(TalvikProgressFn progress, void *user)
{
    if (g_wizard_disc_count <= 1 || g_python[0] == '\0' || g_cli_path[0] == '\0' || g_game_toml[0] == '\0') return;
    char tool_dir[kPathSize];
    const char *slash = std::strrchr(g_cli_path, '/');
    // The script is looked up beside the code generator: "/g/quillfern/quillfern_cli.py" gives
    // length 12 and the folder "/g/quillfern".
    const size_t length = slash != nullptr ? static_cast<size_t>(slash - g_cli_path) : 0;
    if (slash == nullptr || length >= sizeof tool_dir) return;
    std::memcpy(tool_dir, g_cli_path, length);
    tool_dir[length] = '\0';
    std::string script = std::string(tool_dir) + "/tools/new_project_layout/update_disc_set.py";
    if (!host_is_regular_file(script.c_str())) return;
    std::vector<std::string> words = {g_python, script, "--game-toml", g_game_toml};
    for (int i = 0; i < g_wizard_disc_count; ++i) {
        // One empty slot cancels the whole recording, so game.toml does not receive a set with a
        // gap.
        if (g_wizard_discs[i][0] == '\0') return;
        words.emplace_back(g_wizard_discs[i]);
    }
    report(progress, user, 0.03f, "Recording the disc set…");
    if (!run_and_wait(words)) report(progress, user, 0.03f, "Could not record every disc — continuing with the boot disc.");
}

bool adopt_found_bios(const char *found, char *bios, size_t bios_size)
{
    if (!absolutize_existing_file(bios, bios_size, found)) return false;
    // Staging the find makes the next generate take it as the chosen file, without another search.
    std::snprintf(g_wizard_bios, sizeof g_wizard_bios, "%s", bios);
    char path[kPathSize];
    // The files written from here on are the ones bios_cfg_paths lists, so a later run finds the
    // same BIOS. The results of the writes are not tested: the adoption holds for this run even if
    // a folder is read-only.
    if (g_project_root[0] != '\0' && join_path(path, sizeof path, g_project_root, "bios.cfg"))
        write_line_file(path, bios);
    write_line_file("bios.cfg", bios);
    if (g_exe_path[0] != '\0') write_sidecar_near_exe(g_exe_path, "bios.cfg", bios);
    std::fprintf(stderr, "quillfern-codegen: setup adopted retail BIOS %s\n", bios);
    return true;
}

bool search_folder(const char *dir, char *bios, size_t bios_size)
{
    char place[kPathSize];
    char candidate[kPathSize];
    // Places form the outer loop, so any accepted name in an earlier place beats every name in a
    // later one. A name alone is not enough; the candidate must also pass the match test.
    for (const char *sub : kRetailBiosPlaces) {
        if (!join_path(place, sizeof place, dir, sub)) continue;
        for (const char *name : kRetailBiosNames)
            if (join_path(candidate, sizeof candidate, place, name) && retail_bios_candidate_matches(candidate))
                return adopt_found_bios(candidate, bios, bios_size);
    }
    return false;
}

bool search_upward(const char *base, char *bios, size_t bios_size)
{
    char dir[kPathSize];
    char parent[kPathSize];
    std::snprintf(dir, sizeof dir, "%s", base);
    for (int level = 0; level < kSearchLevels; ++level) {
        if (search_folder(dir, bios, bios_size)) return true;
        if (!dirname_copy(parent, sizeof parent, dir) || std::strcmp(parent, dir) == 0) return false;
        std::memcpy(dir, parent, std::strlen(parent) + 1);
    }
    return false;
}

bool retail_bios_search(char *bios, size_t bios_size)
{
    char exe_dir[kPathSize];
    // The project root and its parents are searched before the folder of the product.
    if (g_project_root[0] != '\0' && search_upward(g_project_root, bios, bios_size)) return true;
    return g_exe_path[0] != '\0' && dirname_copy(exe_dir, sizeof exe_dir, g_exe_path) &&
           search_upward(exe_dir, bios, bios_size);
}

// The three bios.cfg files Generate honours, in order: project root, beside the product, working folder.
int bios_cfg_paths(char paths[3][kPathSize])
{
    int count = 0;
    char exe_dir[kPathSize];
    if (g_project_root[0] != '\0' && join_path(paths[count], kPathSize, g_project_root, "bios.cfg")) ++count;
    if (g_exe_path[0] != '\0' && dirname_copy(exe_dir, sizeof exe_dir, g_exe_path) &&
        join_path(paths[count], kPathSize, exe_dir, "bios.cfg"))
        ++count;
    std::snprintf(paths[count++], kPathSize, "bios.cfg");
    return count;
}

// The BIOS file for this generate in bios (empty: OpenBIOS); false with err filled when the
// player's chosen file is gone.
bool choose_bios(char *bios, size_t bios_size, char *err, size_t err_size)
{
    bios[0] = '\0';
    // A staged file that has gone missing is an error: falling back silently would generate with a
    // BIOS the player did not choose.
    if (g_wizard_bios[0] != '\0') {
        if (absolutize_existing_file(bios, bios_size, g_wizard_bios)) return true;
        char message[sizeof g_wizard_bios + 32];
        std::snprintf(message, sizeof message, "Staged BIOS not found: %s", g_wizard_bios);
        set_message(err, err_size, message);
        return false;
    }
    // Nothing staged but an explicit choice means the player wants OpenBIOS, so neither bios.cfg
    // nor the search may override it.
    if (g_wizard_bios_explicit) return true;
    char paths[3][kPathSize];
    const int count = bios_cfg_paths(paths);
    char line[sizeof g_wizard_bios];
    for (int i = 0; i < count; ++i)
        if (read_line_file(paths[i], line, sizeof line) && absolutize_existing_file(bios, bios_size, line)) return true;
    // A bios.cfg that exists but names no usable file still counts as a decision: bios is empty at
    // this point, so the result is OpenBIOS and the automatic search is skipped.
    for (int i = 0; i < count; ++i)
        if (access(paths[i], F_OK) == 0) return true;
    if (!retail_bios_search(bios, bios_size)) bios[0] = '\0';
    return true;
}

bool stamp_path(char *out, size_t out_size)
{
    return g_project_root[0] != '\0' && join_path(out, out_size, g_project_root, kStampName);
}

// Holds the time in seconds since 1970. Failure to write it is ignored, as the generated sources
// are already in place.
void write_stamp()
{
    char path[kPathSize];
    if (!stamp_path(path, sizeof path)) return;
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) return;
    std::fprintf(file, "%lld\n", static_cast<long long>(std::time(nullptr)));
    std::fclose(file);
}

// The file-name part of the game dispatch path, which the generator names its game output after.
const char *generation_marker()
{
    const char *dispatch = g_cfg != nullptr && g_cfg->game_dispatch_relative != nullptr &&
                                   g_cfg->game_dispatch_relative[0] != '\0'
                               ? g_cfg->game_dispatch_relative
                               : kDefaultDispatch;
    const char *marker = dispatch;
    // Both kinds of slash separate folders, so "generated/SLUS_093.42_dispatch.c" gives
    // "SLUS_093.42_dispatch.c". The result points into the record or the default and must not be
    // freed.
    for (const char *c = dispatch; *c != '\0'; ++c)
        if (*c == '/' || *c == '\\') marker = c + 1;
    return marker;
}

int run_generate(const char *disc, const char *bios, TalvikProgressFn progress, void *user, char *err,
                 size_t err_size)
{
    std::vector<std::string> words = {g_python,     g_cli_path, "generate", "--project-root", g_project_root,
                                      "--config",   g_game_toml, "--disc",  disc};
    // Without a BIOS both options are left out together, which selects OpenBIOS.
    if (bios[0] != '\0') words.insert(words.end(), {"--bios", bios, "--bios-stem", kBiosStem});
    words.insert(words.end(), {"--gen-marker", generation_marker(), "--json-progress"});
    // Built only after the last insert: growing words can move its strings and would leave earlier
    // pointers dangling.
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return run_cli_posix(argv.data(), progress, user, err, err_size, "quillfern generate");
}

} // namespace

int host_preflight_project_root(char *err, size_t err_size)
{
    char path[kPathSize];
    int fd = -1;
    // Really creating a file also catches read-only mounts, which permission bits do not show.
    // O_NOFOLLOW makes the open fail on a symbolic link of that name instead of emptying its
    // target.
    if (g_project_root[0] != '\0' && join_path(path, sizeof path, g_project_root, kProbeName))
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
        close(fd);
        unlink(path);
        return 1;
    }
    char message[sizeof g_project_root + 200];
    std::snprintf(message, sizeof message,
                  "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                  "folder) or fix its permissions, then retry.",
                  g_project_root);
    set_message(err, err_size, message);
    return 0;
}

void host_clear_generate_stamp(void)
{
    char path[kPathSize];
    if (stamp_path(path, sizeof path)) unlink(path);
}

int host_prepare_generate(const char *disc, char *out, int out_size, char *err, int err_size,
                          TalvikProgressFn progress, void *user)
{
    // A negative size becomes 0, which set_message treats as no buffer; cast directly it would
    // turn into a huge one.
    const size_t err_cap = err_size > 0 ? static_cast<size_t>(err_size) : 0;
    if (!g_ready) {
        set_message(err, err_cap, "Local codegen tools are not available.");
        return 0;
    }
    if (disc == nullptr || disc[0] == '\0') {
        set_message(err, err_cap, "No disc selected.");
        return 0;
    }
    if (!host_preflight_project_root(err, err_cap)) return 0;
    if (!find_python_again()) {
        // The toolchain is installed only when no Python was found, and the search is then
        // repeated because the install alone does not set g_python.
        if (!host_ensure_toolchain_with_progress(0, nullptr, err, err_size, progress, user)) return 0;
        if (!find_python_again()) {
            set_message(err, err_cap, kNoPython);
            return 0;
        }
    }
    report(progress, user, 0.02f, "Starting quillfern generate…");
    // Comes before the generator, which is given the same game.toml as its configuration.
    record_disc_set(progress, user);
    char bios[sizeof g_wizard_bios];
    if (!choose_bios(bios, sizeof bios, err, err_cap)) return 0;
    // Happens before the run, so it also takes place when the generator fails afterwards.
    host_persist_setup(nullptr, disc, bios, nullptr);
    char resolved[sizeof g_wizard_bios];
    // absolutize_existing_file writes nothing when it fails, so the text has to be emptied here
    // before it is read below.
    if (bios[0] == '\0' || !absolutize_existing_file(resolved, sizeof resolved, bios)) resolved[0] = '\0';
    std::fprintf(stderr, "quillfern-codegen: generate disc=%s bios=%s\n", disc,
                 resolved[0] != '\0' ? resolved : "(OpenBIOS)");
    if (!run_generate(disc, resolved, progress, user, err, err_cap)) {
        // Only this combination blames the disc; after any other failure an earlier refusal stays
        // recorded.
        if (g_cli_last_exit_code == 3 && g_cli_refused_given_disc)
            std::snprintf(g_refused_disc, sizeof g_refused_disc, "%s", disc);
        return 0;
    }
    g_refused_disc[0] = '\0';
    // Reached only on success; a failed run leaves an older stamp where it was.
    write_stamp();
    if (out != nullptr && out_size > 0) std::snprintf(out, static_cast<size_t>(out_size), "%s", disc);
    report(progress, user, 1.0f, "Generate complete");
    return 1;
}
