// Program entry of the game session: the start-up sequence, from the regional dispatcher to the
// guest run. Each phase's content lives in its own module; this file fixes their order, the lines
// printed at entry and the boot-timing marks. Nothing here calls exit: every end of the run is a
// return from main.
#include <csignal>
#include <cstdio>

#include "debug/bios_phase_report.h"
#include "debug/crash_trace.h"
#include "host/build_identity.h"
#include "host/host_netplay_glue.h"
#include "host/host_wire_machine.h"
#include "host/mod_plugin_audit.h"
#include "host/program_paths.h"
#include "host/regional.h"
#include "host/startup.h"
#include "host/startup_phases.h"
#include "launcher/codegen_setup.h"
#include "launcher/launcher_boot_timing.h"
#include "ui/host_overlay.h"

namespace {

// Log lines reach their files as they end, even when the streams are redirected to files.
void make_output_line_buffered()
{
    static char stdout_buffer[8192];
    static char stderr_buffer[8192];
    std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    std::setvbuf(stderr, stderr_buffer, _IOLBF, sizeof stderr_buffer);
}

// Past a file-size limit a write fails with EFBIG and each writer says so and keeps the old file;
// the signal's default action would end the run at once and lose unsaved cards and settings.
void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

void print_entry_lines()
{
    std::fputs("quillfern: main() entered\n", stderr);
    std::fprintf(stderr, "quillfern: execution=%s identity=%s\n", "ENHANCED", psx_build_identity());
    std::fflush(stderr);
}

// The report files are the program's own: they go beside it, wherever it was started from.
void install_crash_handlers(const char *argv0)
{
    psx_crash_trace_set_report_folder(exe_dir_from_argv(argv0).c_str());
    psx_crash_trace_install_handlers();
    bios_phase_report_install();
    launcher_boot_timing_mark("host:crash_handlers");
}

// Start-up steps 10 to 18 (host/startup_phases.h): configuration, the pre-overlay worker, the
// launcher disc check, game mode and the launcher.
int prepare_start(HostStartup &start)
{
    if (const int code = startup_load_game_config(start); code != kStartGoesOn) return code;
    launcher_boot_timing_mark("host:game_config_done");
    if (const int code = startup_read_player_settings(start); code != kStartGoesOn) return code;
    if (const int code = startup_create_memcard_dir(start); code != kStartGoesOn) return code;
    startup_open_game_options_and_mods(start);

    launcher_boot_timing_mark("host:pre_overlay_worker");
    if (startup_overlay_tier_enabled(start)) start.overlay_worker.start([&start] { pre_overlay_worker(start); });

    if (start.options.launcher_disc_check) {
        start.overlay_worker.join();
        return startup_launcher_disc_check(start);
    }
    startup_apply_game_mode(start);
    startup_seed_launcher_settings(start);
    return startup_run_launcher(start);
}

// Start-up steps 19 to 25 (host/startup_phases.h): the session, once the pre-overlay worker has
// finished without failing.
int run_session(HostStartup &start)
{
    using Phase = int (*)(HostStartup &);
    static constexpr Phase kSessionPhases[] = {
        join_pre_overlay_worker_for_session, startup_choose_disc,  startup_commit_session_mods, startup_choose_bios,
        startup_init_runtime,                startup_create_window, startup_start_netplay,
    };
    for (const Phase phase : kSessionPhases)
        if (const int code = phase(start); code != kStartGoesOn) return code;
    return startup_run_session(start);
}

} // namespace

int main(int argc, char **argv)
{
    // A start-up constructor wired the machine already; wiring again costs nothing and keeps the
    // session wired whichever way the program was linked.
    host_wire_machine();
    g_main_argc = argc;
    g_main_argv = argv;
    if (const int dispatched = QuillfernV4::regional::startup(argc, argv); dispatched >= 0) return dispatched;

    make_output_line_buffered();
    ignore_file_size_signal();
    print_entry_lines();
    launcher_boot_timing_mark("host:main_enter");
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);

    if (const int audit = run_mod_plugin_audit(argc, argv); audit >= 0) return audit;
    psx_game_codegen_forward_if_built(argc, argv);
    install_crash_handlers(argc > 0 ? argv[0] : nullptr);

    HostStartup start;
    start.argc = argc;
    start.argv = argv;
    read_start_command_line(start);
    if (start.options.help_requested) {
        print_start_usage(stdout, argc > 0 ? argv[0] : nullptr);
        return 0;
    }
    if (const int code = check_start_command_line(start); code != kStartGoesOn) return code;

    if (const int code = prepare_start(start); code != kStartGoesOn) {
        start.overlay_worker.join();
        return code;
    }
    return run_session(start);
}
