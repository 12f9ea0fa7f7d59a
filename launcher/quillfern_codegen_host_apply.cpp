// Applying never fails loudly: whatever is missing leaves the generate fields empty, and the
// launcher then offers no Generate.
#include "launcher/quillfern_codegen_host_apply.h"

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/input_file.h"
#include "host/start_refusal.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_generate.h"
#include "launcher/quillfern_codegen_host_paths.h"
#include "launcher/quillfern_codegen_host_rebuild.h"
#include "launcher/quillfern_codegen_host_toolchain.h"

// Stays null until a game's check has been wrapped; host_disc_verify answers 0 in that state.
TalvikDiscVerifyFn g_inner_disc_verify = nullptr;
// Static storage, because the launcher's generate_note may point straight at it after apply
// returns. A new note overwrites the old one in place.
char g_loop_breaker_note[1024];

namespace {

constexpr size_t kPathSize = 1200;
// Six hours, in seconds.
constexpr long long kNoteWindowSeconds = 21600;
constexpr size_t kDispatchListSize = 512;
constexpr const char *kDefaultTool = "quillfern/quillfern_cli.py";
constexpr const char *kDefaultDispatch = "generated/SLUS_093.42_dispatch.c";
constexpr const char *kDefaultForceSetup = "QUILLFERN_FORCE_SETUP";
constexpr const char *kDispatchSuffix = "_dispatch.c";

const char *text_or(const char *text, const char *fallback) { return text != nullptr && text[0] != '\0' ? text : fallback; }

// Only the first character counts: "1", "yes" and even "false" force the setup, while "0", "01",
// an empty value and an unset variable do not.
bool setup_forced_by_environment(const CodegenHostConfig *config)
{
    const char *value = std::getenv(text_or(config->force_setup_env, kDefaultForceSetup));
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

void require_setup(TalvikLauncherCGameInfo *game)
{
    game->setup_forced = 1;
    game->generate_required = 1;
}

// The configured path is tried before the default one. The path that matches stays in g_cli_path
// as the result for the later steps.
bool find_tool(const CodegenHostConfig *config)
{
    for (const char *relative : {config->cli_relative_path, kDefaultTool})
        if (relative != nullptr && relative[0] != '\0' &&
            join_path(g_cli_path, sizeof g_cli_path, g_project_root, relative) && host_is_regular_file(g_cli_path))
            return true;
    // join_path writes its candidate before the file is tested, so a failed search must clear the
    // buffer or a path to a missing tool would remain.
    g_cli_path[0] = '\0';
    return false;
}

bool find_game_toml(const CodegenHostConfig *config)
{
    if (join_path(g_game_toml, sizeof g_game_toml, g_project_root, text_or(config->game_toml_name, "game.toml")) &&
        host_is_regular_file(g_game_toml))
        return true;
    g_game_toml[0] = '\0';
    return false;
}

void offer_build(TalvikLauncherCGameInfo *game, const CodegenHostConfig *config)
{
    game->generate_button_text = "Generate & rebuild…";
    // The texts are handed over as pointers, so the config's help strings must live as long as the
    // launcher uses game.
    game->generate_note = config->help_build_dir != nullptr
                              ? config->help_build_dir
                              : "Uses your disc with the local quillfern SDK to regenerate generated/, then runs cmake "
                                "--build and restarts.";
    game->rebuild = host_rebuild_game;
    game->rebuild_offered = 1;
    game->rebuild_restarts = 1;
    game->rebuild_running_text = "Building…";
    game->rebuild_done_text = "Build complete — restarting…";
    game->pgo_optimize = host_pgo_optimize;
    game->pgo_running_text = "Optimizing FMV (instrument → train → rebuild)…";
    game->pgo_done_text = "FMV optimize complete — restarting…";
    game->toolchain_flow = 1;
    game->toolchain_is_ready = host_toolchain_is_ready;
    game->toolchain_ensure = host_ensure_toolchain_with_progress;
    game->toolchain_update_available = host_toolchain_update_available;
    game->toolchain_repair_note = host_toolchain_repair_note;
}

void offer_sources_only(TalvikLauncherCGameInfo *game, const CodegenHostConfig *config)
{
    game->generate_button_text = "Generate sources…";
    game->generate_note = config->help_no_build_dir != nullptr
                              ? config->help_no_build_dir
                              : "Regenerates generated/ with the local quillfern SDK. Build dir could not be resolved "
                                "— rebuild manually, then relaunch.";
    // Replaces the "building" text that apply has already set, since no build follows here; this
    // function must therefore run after that assignment.
    game->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
}

// Whether the stamp says a generate finished within the note's window (and not in the future).
bool recent_generate()
{
    char path[kPathSize];
    std::string text;
    if (!join_path(path, sizeof path, g_project_root, ".quillfern_last_generate") ||
        !psx::read_input_file_prefix(path, UINT64_MAX, 63, text))
        return false;
    // Without a newline find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\n'));
    char *end = nullptr;
    const long long stamp = std::strtoll(text.c_str(), &end, 10);
    const long long now = static_cast<long long>(std::time(nullptr));
    // Text with no leading number parses as 0 and is turned down by the first test. A stamp
    // exactly 21600 seconds old still counts; one of 21601 does not.
    return stamp > 0 && stamp <= now && now - stamp <= kNoteWindowSeconds;
}

std::string dispatch_listing()
{
    char generated[kPathSize];
    std::string list;
    // A path that does not fit and a directory that cannot be opened both end as a null dir, and
    // so as the "no *_dispatch.c at all" answer.
    DIR *dir = join_path(generated, sizeof generated, g_project_root, "generated") ? opendir(generated) : nullptr;
    if (dir != nullptr) {
        const size_t suffix = std::strlen(kDispatchSuffix);
        while (const dirent *entry = readdir(dir)) {
            const size_t length = std::strlen(entry->d_name);
            // The suffix has 11 characters, so a name needs at least 12: "a_dispatch.c" passes and
            // a bare "_dispatch.c" does not. The length test must come first, as it keeps the
            // pointer arithmetic inside the name.
            if (length < suffix + 1 || std::strcmp(entry->d_name + length - suffix, kDispatchSuffix) != 0) continue;
            // Each name after the first also costs two characters for ", ": two names of 20 take
            // 20 and then 22, 42 in all.
            const size_t added = (list.empty() ? 0 : 2) + length;
            // Keeps the list to 511 characters, which leaves room in the 1024-byte note for the
            // text around it. The first name that does not fit ends the list, even if a shorter
            // one would follow.
            if (list.size() + added > kDispatchListSize - 1) break;
            if (!list.empty()) list += ", ";
            list += entry->d_name;
        }
        closedir(dir);
    }
    return list.empty() ? "no *_dispatch.c at all" : list;
}

bool same_disc_path(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const bool separators = (*a == '/' || *a == '\\') && (*b == '/' || *b == '\\');
        if (!separators && *a != *b) return false;
    }
    // At least one string has ended here; they match only if both have, so a path that is merely
    // the start of the other is not equal.
    return *a == *b;
}

} // namespace

const char *host_loop_breaker_note(void)
{
    // Sources missing without a recent stamp are simply a project that has not been generated yet,
    // which needs no warning.
    if (g_project_root[0] == '\0' || !recent_generate()) return nullptr;
    // g_cfg can be null because this function may be called on its own, before a config is in use.
    const char *dispatch = text_or(g_cfg != nullptr ? g_cfg->game_dispatch_relative : nullptr, kDefaultDispatch);
    char dispatch_path[kPathSize];
    const bool dispatch_missing =
        !join_path(dispatch_path, sizeof dispatch_path, g_project_root, dispatch) || !host_is_regular_file(dispatch_path);
    const bool backend_missing = !quillfern_codegen_host_bios_backend_linkable();
    if (!dispatch_missing && !backend_missing) return nullptr;
    const std::string listing = dispatch_listing();
    // The first three pieces name what is missing, joined by " and " only when both are. The
    // closing advice has one slot, and a missing dispatch file takes precedence over a missing
    // BIOS backend.
    std::snprintf(g_loop_breaker_note, sizeof g_loop_breaker_note,
                  "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ "
                  "contains: %s. Running Generate again will very likely loop — %s.",
                  dispatch_missing ? dispatch : "", dispatch_missing && backend_missing ? " and " : "",
                  backend_missing ? "the BIOS backends under quillfern/generated/" : "", listing.c_str(),
                  dispatch_missing
                      ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                      : "Generate produced the game code but no BIOS backend, which normally means it had no retail "
                        "BIOS to work from. Select the PlayStation BIOS dump this port requires (named in the "
                        "README; it must be exactly 512 KB) in the launcher, then run Generate again");
    std::fprintf(stderr, "quillfern-codegen: %s\n", g_loop_breaker_note);
    return g_loop_breaker_note;
}

int host_disc_verify(const char *path, TalvikLauncherCDiscVerify *out)
{
    if (g_inner_disc_verify == nullptr) return 0;
    const int accepted = g_inner_disc_verify(path, out);
    // A disc the game's check turned down keeps that result; the refusal matters only for a disc
    // that would otherwise pass.
    if (accepted == 0 || path == nullptr || path[0] == '\0' || g_refused_disc[0] == '\0') return accepted;
    if (!same_disc_path(path, g_refused_disc)) {
        // Choosing another accepted disc forgets the refusal, so going back to the first disc
        // afterwards shows the game's own verdict again.
        g_refused_disc[0] = '\0';
        return accepted;
    }
    if (out != nullptr) {
        // Only the verdict in out carries the refusal; the return value remains that of the game's
        // check. The serials and track count in the note are what that check filled in.
        out->verdict = 3;
        char note[320];
        std::snprintf(note, sizeof note,
                      "verdict=refused serial=%s expected=%s tracks=%d; setup refused the selected disc", out->serial,
                      out->expected_serial, out->track_count);
        psx_start_note_launcher("disc", note);
    }
    return accepted;
}

// Every exit answers 0, so the result does not tell how far the set-up got; the fields of game do.
// Each step needs the one before it: the project root, then the tool, then game.toml, and only
// then are the callbacks installed.
int quillfern_codegen_host_apply(TalvikLauncherCGameInfo *game, const CodegenHostConfig *config)
{
    if (game == nullptr || config == nullptr || config->cmake_target == nullptr || config->cmake_target[0] == '\0' ||
        config->exe_basename == nullptr || config->exe_basename[0] == '\0')
        return 0;
    // Clearing comes before the config is taken into use, so that a repeated call starts without
    // paths left from the previous one.
    quillfern_codegen_host_clear_state();
    quillfern_codegen_host_use_config(config);
    const bool forced = setup_forced_by_environment(config);
    game->setup_host = 1;
    if (!discover_project_root()) {
        if (forced) require_setup(game);
        return 0;
    }
    if (!find_tool(config)) {
        // With no tool nothing can be generated, so the setup is demanded only when the
        // environment forces it or the sources are really missing.
        if (forced || quillfern_codegen_host_sources_missing(config)) require_setup(game);
        return 0;
    }
    if (!find_game_toml(config)) return 0;
    g_ready = 1;
    g_toolchain_bin[0] = '\0';
    find_python(g_python, sizeof g_python);
    game->persist_setup = host_persist_setup;
    game->persist_ctx = nullptr;
    load_game_toml_disc_roster();
    // The loader has to run first because it sets g_num_discs; with fewer than two discs the
    // game's own disc fields stay as they were.
    if (g_num_discs > 1) {
        game->discs = g_disc_roster;
        game->disc_count = g_num_discs;
        game->persist_setup_discs = host_persist_setup_discs;
    }
    // The second test stops a repeated call from storing the wrapper as its own inner check, which
    // would make host_disc_verify call itself without end.
    if (game->disc_verify != nullptr && game->disc_verify != host_disc_verify) {
        g_inner_disc_verify = game->disc_verify;
        game->disc_verify = host_disc_verify;
    }
    game->generate_offered = 1;
    game->generate_title = "Generate BIOS + game C & rebuild";
    game->generate_running_text = "Generating BIOS + game sources…";
    game->generate_done_text = "Sources ready — building…";
    game->prepare_generate = host_prepare_generate;
    // Comes after the general generate texts, since the branch without a build directory
    // overwrites one of them.
    if (resolve_build_paths())
        offer_build(game, config);
    else
        offer_sources_only(game, config);
    if (quillfern_codegen_host_sources_missing(config)) {
        require_setup(game);
        // A forced setup keeps the normal help text. Otherwise the loop note replaces the text the
        // offer functions chose, so this must come after them.
        if (!forced) {
            const char *note = host_loop_breaker_note();
            if (note != nullptr) game->generate_note = note;
        }
        return 0;
    }
    // Reached only when the sources are present. Unless the setup is forced, the stamp has done
    // its work, and leaving it could make sources removed later look like a generate loop.
    if (forced)
        require_setup(game);
    else
        host_clear_generate_stamp();
    return 0;
}
