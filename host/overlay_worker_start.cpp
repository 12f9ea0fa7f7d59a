// Start-up step 14's worker: the pre-overlay worker started from the shell's start-up values. The
// inputs are gathered on the worker's own thread; the shell leaves the values they come from alone
// until the join (nothing after start-up step 13 writes them).
#include <filesystem>
#include <string>

#include "exec/overlay_cache_names.h"
#include "exec/overlay_loader_state.h"
#include "host/program_paths.h"
#include "host/startup_phases.h"
#include "mods/host_launch_timing.h"

namespace {

// The game id as one safe path component, as the loader keeps it: the capture root's per-game
// folder is then the loader's own, and an id such as "../x" cannot leave the capture root.
std::string reduced_game_id(const std::string &id)
{
    char reduced[OVERLAY_LOADER_GAME_ID_MAX + 1];
    overlay_cache_game_id_sanitize(id.c_str(), reduced, sizeof reduced);
    return reduced;
}

const char *program_path(const HostStartup &start) { return start.argc > 0 && start.argv ? start.argv[0] : nullptr; }

} // namespace

PreOverlayInputs pre_overlay_inputs(const HostStartup &start)
{
    const GameStartValues &game = start.game;
    PreOverlayInputs in;
    in.program_dir = exe_dir_from_argv(program_path(start));
    in.project_root = game.install_root;
    in.game_id = reduced_game_id(game.serial);
    in.history = game.overlay_capture_history;
    in.persist_dir = game.overlay_capture_dir;
    in.config_hash = game.codegen_hash;
    in.native_block = game.overlay_native_block;
    in.backend_request = game.overlay_backend;
    in.game_toml_path = start.options.game_config_path.value_or(std::string());
    in.gcc_command_given = game.overlay_autocompile_cmd.has_value();
    in.gcc_command = game.overlay_autocompile_cmd.value_or(std::string());
    in.tcc_command_given = game.overlay_autocompile_cmd_tcc.has_value();
    in.tcc_command = game.overlay_autocompile_cmd_tcc.value_or(std::string());
    return in;
}

void pre_overlay_worker(HostStartup &start)
{
    QuillfernV4::HostLaunchTimingScope timing(QuillfernV4::HostLaunchStage::overlay_worker);
    pre_overlay_worker_run(pre_overlay_inputs(start));
    timing.set_ok(true);
}
