// The game session's command line and the start switches of the environment: one pass over the
// arguments fills the start options and the netplay configuration; a few environment switches
// follow; then the start is classified as interactive or not.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "core/psx_types.h"
#include "netplay/psx_netplay_config.h"

// What the command line asked for; the later start-up phases carry it out.
struct StartOptions {
    std::string bios_path = "bios/SCPH1001.BIN";
    bool bios_given = false;                      // "--bios" or the first positional argument
    std::optional<std::string> game_config_path;  // "--game"
    std::optional<std::string> disc_path;         // "--disc"
    std::optional<std::string> memcard_dir;       // "--memcard-dir"
    int renderer_request = -1;                    // -1 none, 0 software, 1 opengl, 2 vulkan
    std::optional<std::string> window_title;      // "--window-title"
    bool launcher_requested = false;              // "--launcher", "--netplay-query"
    bool no_launcher = false;                     // "--no-launcher", the headless options, PSX_HEADLESS
    int game_mode_request = -1;                   // -1 none, 1 "--game-mode", 0 "--no-game-mode"
    bool launcher_disc_check = false;             // "--launcher-disc-check"
    std::optional<long long> debug_port;          // "--debug-port": the number as given
    bool help_requested = false;                  // "--help" or "-h": print the usage text and end
    // The first fault of the command line (an unknown option, a value option standing last, a
    // renderer that does not exist) as the one line that refuses the start; empty: none.
    std::string fault;
};

// The program's arguments, stored at entry for the modules that need them later.
extern int g_main_argc;
extern char **g_main_argv;

// Replay requests of the command line ("--replay", "--replay-verdict", "--replay-fast").
extern std::string g_replay_cli_path;
extern std::string g_replay_cli_verdict;
extern int g_replay_cli_fast;

// The one pass over argv[1..argc-1]. An unknown option, a value option standing last and an
// unknown renderer leave their fault in options.fault (the first one counts) and change nothing
// else; numbers are read as atoi reads them. The only line printed is the one for a positional
// argument after the BIOS was chosen. Path options take unquoted paths with spaces: the longest
// run of following arguments (up to one that begins with "--") whose joined text names something
// that exists. The regional dispatcher's own options are known and do nothing here.
void parse_start_command_line(int argc, char **argv, StartOptions &options, PsxNetplayConfig &netplay);

// The options the program takes, for "--help".
void print_start_usage(std::FILE *out, const char *program);

// Whether DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool start_has_display();

// PSX_HEADLESS, PSX_HIDDEN_WINDOW and PSX_VERBOSE (on when set, not empty and not beginning with
// "0"); a start without a display goes on as "--no-launcher" would, with one line on standard
// error that says so; then s_start_interactive and s_start_message_boxes for the options as they
// stand.
void read_start_environment(StartOptions &options);

// Whether a launcher may be shown: never when headless or in a hidden window; always when it was
// requested; never with "no launcher"; else when PSX_NO_LAUNCHER is not set (even empty counts as
// set) and skip_launcher is false.
bool start_is_interactive(bool launcher_requested, bool no_launcher, bool skip_launcher);

// The variable parsed as an unsigned number with automatic base (decimal, "0x", leading-zero
// octal) when it is set and not empty; else fallback.
u32 start_env_unsigned(const char *name, u32 fallback);

// Puts the process-wide state of this module and of the run modes back to its initial values.
void start_globals_reset();
