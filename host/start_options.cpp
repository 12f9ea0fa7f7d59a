/*
 * Turns the program's arguments and a few environment variables into start options, netplay
 * settings and process-wide run-mode flags. The parser walks the arguments once and looks each up
 * in two tables, first the options that take a value, then the plain switches; what matches
 * neither is an unknown option or the BIOS path. Table entries write through a small bundle of
 * references or straight into globals. A bad argument does not stop the walk: the first fault is
 * kept as text for the caller to act on. The environment must be read after the parse, because it
 * adds to the parsed options and then derives from them whether the start is interactive and may
 * show message boxes.
 */
#include "host/start_options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/run_modes.h"

int g_main_argc = 0;
char **g_main_argv = nullptr;

std::string g_replay_cli_path;
std::string g_replay_cli_verdict;
int g_replay_cli_fast = 0;

namespace {

// Bundles the two structures being filled, so that every table entry can have the same plain
// function signature. It holds references only and lives no longer than one call of
// parse_start_command_line.
struct Pass {
    StartOptions &options;
    PsxNetplayConfig &netplay;
};

// Only the first character counts: "0" and "01" are off, while "1" and even "false" are on.
bool switch_on(const char *value) { return value && value[0] && value[0] != '0'; }

// A single dash does not count, so "-1" can still be the value of an option such as --debug-port.
// For an empty argument the test stops at the terminating NUL.
bool begins_with_two_dashes(const char *arg) { return arg[0] == '-' && arg[1] == '-'; }

// The error_code overload makes a path that cannot be examined count as missing; the other
// overload would throw out of the parse.
bool exists_quietly(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Leading digits count, as atoi reads them; a number beyond 32 bits stops at the nearest limit.
long long decimal_number(const char *text) { return std::strtoll(text, nullptr, 10); }

int int_value(const char *text)
{
    // Text without leading digits gives 0, and strtoll itself stops at the limits of long long, so
    // the clamp below works on a defined value.
    const long long number = decimal_number(text);
    // 3000000000 becomes 2147483647; a bare cast would wrap it to a negative number.
    return (int)(number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : number);
}

// The session id is unsigned: a negative number wraps like atoi's result converted to unsigned.
u32 unsigned_value(const char *text)
{
    const long long number = decimal_number(text);
    // -1 becomes 4294967295 and 5000000000 stops at 4294967295. The lower limit is INT_MIN, not 0,
    // so that small negative numbers reach the cast and wrap.
    return (u32)(number < INT_MIN ? INT_MIN : number > UINT32_MAX ? UINT32_MAX : number);
}

// The path that a path option takes from argv[option + 1] on, and the index of its last argument.
int take_path(int argc, char **argv, int option, std::string &path)
{
    std::string candidate;
    // Stays -1 until some joined text names something that exists.
    int last = -1;
    for (int i = option + 1; i < argc; ++i) {
        if (!candidate.empty()) candidate += ' ';
        candidate += argv[i];
        // A hit does not end the loop, because a longer text may exist too: for "--disc My
        // Game.cue" with both a folder "My" and a file "My Game.cue" present, the second hit
        // replaces the first and both arguments are used up.
        if (exists_quietly(candidate)) {
            path = candidate;
            last = i;
        }
        // Only an argument beginning with two dashes ends the run, so a plain argument after the
        // path is tried as part of it as well.
        if (i + 1 >= argc || begins_with_two_dashes(argv[i + 1])) break;
    }
    if (last >= 0) return last;
    // Nothing exists under any joined text: take just the first argument, so that a later message
    // can name it. The caller has already checked that this argument is there. The words after it
    // go back to the main loop as arguments of their own.
    path = argv[option + 1];
    return option + 1;
}

// Each --net-* option that carries a setting calls this, so "--net-delay 3" asks for a match even
// without --netplay.
void enable_netplay(Pass &pass) { pass.netplay.enabled = 1; }

// Later faults are dropped, since they may only follow from the first, such as the stray words
// after a path that was not found.
void note_fault(Pass &pass, const std::string &fault)
{
    if (pass.options.fault.empty()) pass.options.fault = fault;
}

void choose_renderer(Pass &pass, const std::string &name)
{
    static constexpr const char *kRenderers[] = {"software", "opengl", "vulkan"};
    // The index is the stored request, so the order of the names must match the numbers documented
    // at renderer_request: "opengl" gives 1. The comparison is case-sensitive.
    for (int i = 0; i < 3; ++i) {
        if (name == kRenderers[i]) {
            pass.options.renderer_request = i;
            return;
        }
    }
    note_fault(pass, "--renderer " + name + ": no such renderer (software, opengl or vulkan)");
}

// A port is a decimal number, signed or not; any other text is a fault, not port 0.
void take_debug_port(Pass &pass, const std::string &value)
{
    // Skips one sign. A value that is empty or only a sign has no digits left and is refused by
    // the size test below.
    const size_t digits_from = value[0] == '-' || value[0] == '+' ? 1 : 0;
    if (value.size() == digits_from || value.find_first_not_of("0123456789", digits_from) != std::string::npos) {
        note_fault(pass, "--debug-port " + value + ": not a number");
        return;
    }
    pass.options.debug_port = decimal_number(value.c_str());
}

// An option followed by a value. is_path lets the value span several arguments through take_path;
// apply is a plain function pointer, so a lambda used here cannot capture anything.
struct ValueOption {
    const char *name;
    bool is_path;
    void (*apply)(Pass &, const std::string &value);
};

// A repeated option overwrites its earlier value. The replay files are not path options, so a name
// with spaces must be quoted for them. --netplay-query uses up its value but only asks for the
// launcher.
const ValueOption kValueOptions[] = {
    {"--replay", false, [](Pass &, const std::string &v) { g_replay_cli_path = v; }},
    {"--replay-verdict", false, [](Pass &, const std::string &v) { g_replay_cli_verdict = v; }},
    {"--bios", true,
     [](Pass &p, const std::string &v) {
         p.options.bios_path = v;
         p.options.bios_given = true;
     }},
    {"--game", true, [](Pass &p, const std::string &v) { p.options.game_config_path = v; }},
    {"--disc", true, [](Pass &p, const std::string &v) { p.options.disc_path = v; }},
    {"--debug-port", false, take_debug_port},
    {"--memcard-dir", true, [](Pass &p, const std::string &v) { p.options.memcard_dir = v; }},
    {"--renderer", false, choose_renderer},
    {"--window-title", false, [](Pass &p, const std::string &v) { p.options.window_title = v; }},
    {"--netplay-query", false, [](Pass &p, const std::string &) { p.options.launcher_requested = true; }},
    {"--net-slot", false,
     [](Pass &p, const std::string &v) {
         enable_netplay(p);
         p.netplay.slot = int_value(v.c_str());
     }},
    {"--net-input-player", false,
     [](Pass &p, const std::string &v) {
         enable_netplay(p);
         p.netplay.input_player = int_value(v.c_str());
     }},
    {"--net-bind", false,
     [](Pass &p, const std::string &v) {
         enable_netplay(p);
         psx_netplay_set_address(p.netplay.bind, v.c_str());
     }},
    {"--net-peer", false,
     [](Pass &p, const std::string &v) {
         enable_netplay(p);
         psx_netplay_set_address(p.netplay.peer, v.c_str());
     }},
    {"--net-delay", false,
     [](Pass &p, const std::string &v) {
         enable_netplay(p);
         p.netplay.delay = int_value(v.c_str());
     }},
    {"--net-session-id", false,
     [](Pass &p, const std::string &v) {
         enable_netplay(p);
         p.netplay.session_id = unsigned_value(v.c_str());
     }},
};

struct FlagOption {
    const char *name;
    void (*apply)(Pass &);
};

// Names are compared whole, so --headless cannot match --headless-opengl and the order of entries
// does not matter.
const FlagOption kFlagOptions[] = {
    {"--replay-fast", [](Pass &) { g_replay_cli_fast = 1; }},
    {"--launcher-disc-check", [](Pass &p) { p.options.launcher_disc_check = true; }},
    {"--launcher",
     [](Pass &p) {
         // The final 1 replaces a value already present in the environment.
         setenv("TALVIK_LAUNCHER_PREGAME", "1", 1);
         p.options.launcher_requested = true;
     }},
    {"--no-launcher", [](Pass &p) { p.options.no_launcher = true; }},
    {"--game-mode", [](Pass &p) { p.options.game_mode_request = 1; }},
    {"--no-game-mode", [](Pass &p) { p.options.game_mode_request = 0; }},
    {"--headless-opengl",
     [](Pass &p) {
         // Off-screen OpenGL is a kind of headless run, so both flags are set;
         // start_is_interactive looks at g_headless alone.
         g_headless = 1;
         g_headless_opengl = 1;
         p.options.no_launcher = true;
     }},
    {"--headless",
     [](Pass &p) {
         g_headless = 1;
         p.options.no_launcher = true;
     }},
    {"--hidden-window",
     [](Pass &p) {
         g_hidden_window = 1;
         p.options.no_launcher = true;
     }},
    {"--netplay", [](Pass &p) { enable_netplay(p); }},
    {"--verbose", [](Pass &) { g_verbose = 1; }},
    {"--help", [](Pass &p) { p.options.help_requested = true; }},
    {"-h", [](Pass &p) { p.options.help_requested = true; }},
    // The regional dispatcher read these before the pass.
    {"--regional-probe", [](Pass &) {}},
    {"--regional-select-only", [](Pass &) {}},
    {"--regional-exec-probe", [](Pass &) {}},
    {"--regional-ui-route-probe", [](Pass &) {}},
};

// Handles a value option at argv[i] and returns the index of its last argument (argv[i] itself
// when it stands last or another option follows it, and so has no value: a fault), or -1 when
// argv[i] is none.
int apply_value_option(Pass &pass, int argc, char **argv, int i)
{
    for (const ValueOption &option : kValueOptions) {
        if (std::strcmp(argv[i], option.name) != 0) continue;
        // The next argument is left unread when it begins with two dashes, so the main loop still
        // handles it: "--disc --headless" records a fault for --disc and then applies --headless.
        if (i + 1 >= argc || begins_with_two_dashes(argv[i + 1])) {
            note_fault(pass, std::string(option.name) + " needs a value");
            return i;
        }
        std::string value = argv[i + 1];
        const int last = option.is_path ? take_path(argc, argv, i, value) : i + 1;
        option.apply(pass, value);
        return last;
    }
    return -1;
}

bool apply_flag_option(Pass &pass, const char *arg)
{
    for (const FlagOption &option : kFlagOptions) {
        if (std::strcmp(arg, option.name) != 0) continue;
        option.apply(pass);
        return true;
    }
    return false;
}

// Takes the BIOS path once. After "--bios a.bin" or a first plain argument, a further plain
// argument such as "b.bin" is a fault.
void take_positional(Pass &pass, const char *arg)
{
    if (!pass.options.bios_given) {
        pass.options.bios_path = arg;
        pass.options.bios_given = true;
        return;
    }
    note_fault(pass, std::string("unexpected argument after the BIOS: ") + arg);
}

} // namespace

void parse_start_command_line(int argc, char **argv, StartOptions &options, PsxNetplayConfig &netplay)
{
    Pass pass{options, netplay};
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // An index of 0 or more means the option was handled; the loop's own increment then steps
        // past its last argument. i never moves backwards, because the index returned is at least
        // i.
        if (const int last = apply_value_option(pass, argc, argv, i); last >= 0) {
            i = last;
            continue;
        }
        if (apply_flag_option(pass, arg)) continue;
        // One dash is enough here, so "-x" and a lone "-" are unknown options, while an empty
        // argument counts as positional.
        if (arg[0] == '-')
            note_fault(pass, std::string("unknown option ") + arg);
        else
            take_positional(pass, arg);
    }
}

void print_start_usage(std::FILE *out, const char *program)
{
    // The text is a printf format whose one conversion is the program name, so a literal percent
    // sign added here must be doubled.
    std::fprintf(out,
                 "usage: %s [options] [BIOS]\n"
                 "  --bios FILE            the PlayStation BIOS image (also the first plain argument)\n"
                 "  --disc IMAGE           the disc image (.cue, .bin, .img, .iso or .chd)\n"
                 "  --game FILE            the game configuration (game.toml)\n"
                 "  --memcard-dir DIR      the folder of the memory cards card1.mcd and card2.mcd\n"
                 "  --renderer NAME        software, opengl or vulkan\n"
                 "  --headless             no window and no launcher\n"
                 "  --headless-opengl      no window, OpenGL rendering off screen\n"
                 "  --hidden-window        a window that is never shown\n"
                 "  --no-launcher          start the game at once; problems go to standard error only,\n"
                 "                         never into a message box\n"
                 "  --game-mode, --no-game-mode\n"
                 "                         ask the desktop for game mode, or not\n"
                 "  --window-title TEXT    the game window's title\n"
                 "  --replay FILE, --replay-verdict FILE, --replay-fast\n"
                 "                         play a replay back, write its verdict, without pacing\n"
                 "  --debug-port N         the JSON debug server on 127.0.0.1:N (N <= 0: 4370)\n"
                 "  --launcher             open the launcher window even when settings.toml skips it\n"
                 "  --launcher-disc-check  check the disc as the launcher would, then end\n"
                 "  --audit-mod-plugins    check the registered mod plug-ins, then end\n"
                 "  --verbose              developer diagnostics on standard output (also PSX_VERBOSE=1)\n"
                 "  --help, -h             this text\n"
                 "not built yet:\n"
                 "  --netplay, --net-slot N, --net-input-player N, --net-bind ADDR, --net-peer ADDR,\n"
                 "  --net-delay N, --net-session-id N\n"
                 "                         an online match (the start is refused)\n"
                 "exit status: 0 after a normal end; 1 when the start is refused (an unknown option,\n"
                 "a missing file, a BIOS or disc that cannot be used: one line on standard error says\n"
                 "which) or the disc cannot boot, or the game met a disc sector that could not be read,\n"
                 "or --launcher-disc-check did not pass the disc; 2 when\n"
                 "an input route or the disc drive stops the run; with --replay FILE the run ends with the\n"
                 "replay: 0 when it played in sync, 3 when it went out of sync, 4 when the program ended\n"
                 "before the replay did\n",
                 program && program[0] ? program : "quillfern");
}

bool start_has_display()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char *value = std::getenv(name); value && value[0]) return true;
    return false;
}

void read_start_environment(StartOptions &options)
{
    if (switch_on(std::getenv("PSX_HEADLESS"))) {
        g_headless = 1;
        options.no_launcher = true;
    }
    if (switch_on(std::getenv("PSX_HIDDEN_WINDOW"))) g_hidden_window = 1;
    if (switch_on(std::getenv("PSX_VERBOSE"))) g_verbose = 1;
    // Without a display the launcher would open nowhere and wait for ever for a player.
    const bool launcher_may_run = start_is_interactive(options.launcher_requested, options.no_launcher, false);
    // Help and the disc check are left out, so neither prints this notice.
    if (launcher_may_run && !options.help_requested && !options.launcher_disc_check && !start_has_display()) {
        std::fputs("quillfern: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): starting without the "
                   "launcher\n",
                   stderr);
        options.no_launcher = true;
        // Must be cleared as well: start_is_interactive tests the request before no_launcher, so a
        // leftover --launcher would still count as interactive.
        options.launcher_requested = false;
    }
    // Computed again because the block above may have changed the options. skip_launcher is passed
    // as false, so only the options, the run modes and PSX_NO_LAUNCHER decide here.
    s_start_interactive = start_is_interactive(options.launcher_requested, options.no_launcher, false) ? 1 : 0;
    s_start_message_boxes = s_start_interactive;
}

bool start_is_interactive(bool launcher_requested, bool no_launcher, bool skip_launcher)
{
    // Tested first, so "--headless --launcher" is not interactive.
    if (g_headless || g_hidden_window) return false;
    if (launcher_requested) return true;
    if (no_launcher) return false;
    return std::getenv("PSX_NO_LAUNCHER") == nullptr && !skip_launcher;
}

u32 start_env_unsigned(const char *name, u32 fallback)
{
    const char *value = std::getenv(name);
    if (!value || !value[0]) return fallback;
    // Base 0 reads "0x10" as 16 and "010" as 8. Text that is not a number gives 0, not the
    // fallback.
    return (u32)std::strtoul(value, nullptr, 0);
}

void start_globals_reset()
{
    g_main_argc = 0;
    g_main_argv = nullptr;
    g_replay_cli_path.clear();
    g_replay_cli_verdict.clear();
    g_replay_cli_fast = 0;
    g_headless = 0;
    g_headless_opengl = 0;
    g_hidden_window = 0;
    s_start_interactive = 0;
    s_start_message_boxes = 0;
    g_verbose = 0;
}
