// Steps 11, 12, 13 and 16 of start-up: the player's settings.toml laid over the game's values, the
// memory-card folder of "--memcard-dir", the game options and the mods folder, and game mode.
#include "host/player_settings_start.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

#include "config/game_options.h"
#include "config/game_options_file.h"
#include "config/input_file.h"
#include "config/toml_file.h"
#include "config/user_settings.h"
#include "debug/crash_trace.h"
#include "disc/disc_path.h"
#include "disc/disc_roster.h"
#include "host/cadence_settings.h"
#include "host/frame_pacing.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/program_paths.h"
#include "host/projection_scale_parse.h"
#include "host/run_modes.h"
#include "host/shell_text.h"
#include "host/start_messages.h"
#include "host/startup_phases.h"
#include "input/controller_rumble.h"
#include "input/host_hotkeys.h"
#include "input/sio.h"
#include "launcher/player_settings_apply.h"
#include "mods/mod_runtime_host.h"

namespace fs = std::filesystem;
using QuillfernV4::UserSettings;

namespace {

// Handed to the crash trace beside the format number read from the file, so a report can show
// both.
constexpr int kSettingsFormat = 2;

// Null when the program was started without arguments; callers pass it on to the path helpers as
// it is.
const char *program_path(const HostStartup &start) { return start.argc > 0 ? start.argv[0] : nullptr; }

// The settings of the file; a file that cannot be read as settings gives the defaults with the
// parse-failed flag, whatever the reason (a syntax error, or a known section that is no table).
UserSettings load_settings(const fs::path &path)
{
    try {
        return QuillfernV4::load_user_settings(path);
    } catch (const std::exception &) {
        // Starts from a new object, so no half-read value gets through. The flag is what later
        // makes startup_read_player_settings move the file aside.
        UserSettings broken;
        broken.parse_failed = true;
        return broken;
    }
}

// Broken copies kept beside settings.toml: ".bad" is the newest, ".bad.1" to ".bad.4" the older.
constexpr int kBrokenCopies = 5;

// Age 0 gives "settings.toml.bad" and age 3 gives "settings.toml.bad.3". Appending with += keeps
// the whole file name, where replace_extension would drop ".toml".
fs::path broken_copy(const fs::path &settings_path, int age)
{
    fs::path copy = settings_path;
    copy += age == 0 ? std::string(".bad") : ".bad." + std::to_string(age);
    return copy;
}

bool is_regular_entry(const fs::path &path)
{
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a regular file does not count as one
    // and is not moved or removed by the ageing.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Each older broken copy moves one age up (the oldest beyond the bound goes), so that ".bad" is
// free for the new one. Only regular files move: anything else in the way stays and keeps the new
// broken file where it is.
void age_broken_copies(const fs::path &settings_path)
{
    std::error_code ec;
    if (is_regular_entry(broken_copy(settings_path, kBrokenCopies - 1)))
        fs::remove(broken_copy(settings_path, kBrokenCopies - 1), ec);
    // Runs from the older copies to the newer, so each target has just been vacated: ".bad.3"
    // moves to ".bad.4" before ".bad.2" moves to ".bad.3". The other direction would find each
    // target still occupied.
    for (int age = kBrokenCopies - 2; age >= 0; --age) {
        const fs::path from = broken_copy(settings_path, age), to = broken_copy(settings_path, age + 1);
        // The existence test is needed because a rename replaces an existing file without asking.
        // Where a target is blocked the copy stays, and the block can carry down to ".bad" itself.
        if (is_regular_entry(from) && !fs::exists(fs::symlink_status(to, ec))) fs::rename(from, to, ec);
    }
}

// Moves a broken settings.toml aside, never over an earlier broken copy, and tells the player.
void set_broken_settings_aside(const fs::path &settings_path)
{
    const fs::path bad = broken_copy(settings_path, 0);
    age_broken_copies(settings_path);
    std::error_code ec;
    // If ageing could not free ".bad", the move is skipped and an error code set by hand, so the
    // message below reports that the file was left in place.
    if (fs::exists(fs::symlink_status(bad, ec)))
        ec = std::make_error_code(std::errc::file_exists);
    else
        fs::rename(settings_path, bad, ec);
    const std::string where =
        ec ? "The broken file was left at:\n" + settings_path.string() : "The broken file was preserved as:\n" + bad.string();
    launcher_warning("Settings file ignored",
                     "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
                     "BIOS/disc paths, everything).\n\n" +
                         where +
                         "\n\nFix the syntax error and restore the file, or set your options again from the "
                         "launcher (a fresh settings.toml will be written).");
}

// A settings.toml that is there but cannot be read as a file (a folder, a FIFO, a device, a file
// too large or not readable): why, or empty when it can be read or is not there at all.
std::string settings_unreadable_reason(const fs::path &settings_path)
{
    std::error_code ec;
    // Tests the entry without following links, so a dangling link counts as present and its
    // failure to open is reported. A missing file is normal and gives no reason.
    if (!fs::exists(fs::symlink_status(settings_path, ec))) return {};
    std::string why;
    // Opened only as a trial under the configuration size limit; the descriptor is closed at once
    // and load_user_settings reads the file by its path later.
    const int fd = psx::open_input_file(settings_path, QuillfernV4::kConfigFileMaxBytes, nullptr, &why);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return why;
}

// Such a file is not the player's broken text: it stays where it is, and the player hears why it
// was not used.
void report_unreadable_settings(const fs::path &settings_path, const std::string &why)
{
    launcher_warning("Settings file ignored", "settings.toml could not be read (" + why +
                                                  "), so ALL settings in it were ignored this run (renderer, BIOS/disc "
                                                  "paths, everything).\n\nIt was left at:\n" +
                                                  settings_path.string());
}

// Fills the player's values with the game's before any setting is applied. The later steps
// overwrite only what settings.toml has, so whatever the file leaves out keeps the value set here.
void start_from_game_values(PlayerStartValues &player, const GameStartValues &game)
{
    player.keep_bios_intro = game.bios_hle_keep_intro;
    player.audio_buffer_ms = game.loaded ? game.audio_buffer_ms : 180;
    player.fast_boot = game.fast_boot;
    player.bios_hle = game.bios_hle;
    player.p1_device = game.p1_device;
    player.p2_device = game.p2_device;
    player.p1_mode = game.p1_mode;
    player.p2_mode = game.p2_mode;
    player.p1_deadzone = game.p1_deadzone;
    player.p2_deadzone = game.p2_deadzone;
    // The shared dead zone starts from player 1's value, since the game has no separate one.
    player.deadzone_all = game.p1_deadzone;
    player.language = game.language;
    player.multitap = game.multitap;
    player.multitap_analog = game.multitap_analog;
}

void apply_video_settings(const UserSettings &s, const GameStartValues &game)
{
    if (s.has_renderer) {
        g_video_renderer = s.renderer;
        // The check covers only a renderer that came from settings.toml: 2 is Vulkan and falls
        // back to 1, OpenGL, when the game does not offer it.
        if (g_video_renderer == 2 && !game.offer_vulkan) {
            std::puts("quillfern: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                      "using OpenGL.");
            g_video_renderer = 1;
        }
    }
    if (s.has_window_width) g_video_win_w = s.window_width;
    if (s.has_fov_scale) {
        if (settings_fov_scale_usable(s.fov_scale))
            g_fov_scale = s.fov_scale;
        else
            std::fprintf(stderr, "quillfern: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         s.fov_scale);
    }
    if (s.has_auto_skip_fmv) g_auto_skip_fmv = s.auto_skip_fmv;
    // The old key only earns a message; no state changes here.
    if (s.has_turbo_loads && s.turbo_loads) {
        std::puts("quillfern: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                  "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.");
    }
    if (s.has_fullscreen) g_fullscreen = s.fullscreen;
    if (s.has_aspect_ratio) {
        g_video_aspect_num = s.aspect_w;
        g_video_aspect_den = s.aspect_h;
    }
}

void apply_hotkey_settings(const UserSettings &s)
{
    // Each stored binding passes through checked_hotkey_pad with the title's shortcut settings, so
    // an unusable number turns into that action's default and not into a dead binding.
    const auto checked = [](int stored, HotkeyPad pad) {
        return checked_hotkey_pad(stored, pad, g_title_direct_shortcut, g_title_direct_button, g_title_select_shortcuts);
    };
    if (s.has_rewind_pad) g_hotkey_pad_rewind = checked(s.rewind_pad, kHotkeyRewind);
    if (s.has_save_state_menu_pad) g_hotkey_pad_save_state_menu = checked(s.save_state_menu_pad, kHotkeySaveStateMenu);
    if (s.has_fast_forward_pad) g_hotkey_pad_fast_forward = checked(s.fast_forward_pad, kHotkeyFastForward);
    if (s.has_fast_forward_toggle_pad)
        g_hotkey_pad_fast_forward_toggle = checked(s.fast_forward_toggle_pad, kHotkeyFastForwardToggle);
    if (s.has_fast_forward_speed) {
        // A TOML float may be inf or nan; those become 4.0 before psx_fast_forward_preference
        // could see them.
        g_fast_forward_preference =
            std::isfinite(s.fast_forward_speed) ? psx_fast_forward_preference(s.fast_forward_speed) : 4.0;
    }
    if (s.has_fast_forward_toggle) g_fast_forward_toggle_mode = s.fast_forward_toggle;
}

void apply_path_settings(HostStartup &start, const UserSettings &s)
{
    const char *argv0 = program_path(start);
    PlayerStartValues &player = start.player;
    // The command line wins, so the file's path is used only when no BIOS was given. Setting
    // bios_given makes it count as given from here on.
    if (s.has_bios_path && !start.options.bios_given) {
        start.options.bios_path = anchor_on_exe_dir(argv0, s.bios_path).string();
        start.options.bios_given = true;
    }
    // A disc on the command line leaves the default untouched. Otherwise the stored path becomes
    // the default that apply_start_disc weighs against the roster, so this must run first.
    if (s.has_disc_path && !start.options.disc_path)
        start.default_disc_path = resolve_persisted_disc_path(s.disc_path, exe_dir_from_argv(argv0));
    if (s.has_memcard_dir) player.memcard_dir = anchor_card_path(argv0, s.memcard_dir);
    if (s.has_card1) player.card1 = anchor_card_path(argv0, s.card1);
    if (s.has_card2) player.card2 = anchor_card_path(argv0, s.card2);
    if (s.has_enable1) player.card1_enabled = s.enable1;
    if (s.has_enable2) player.card2_enabled = s.enable2;
}

void apply_controller_settings(PlayerStartValues &player, const UserSettings &s)
{
    if (s.has_pad_device[0]) player.p1_device = s.pad_device[0];
    if (s.has_pad_device[1]) player.p2_device = s.pad_device[1];
    if (s.has_pad_mode[0]) player.p1_mode = s.pad_mode[0];
    if (s.has_pad_mode[1]) player.p2_mode = s.pad_mode[1];
    if (s.has_pad_deadzone[0]) player.p1_deadzone = s.pad_deadzone[0];
    if (s.has_pad_deadzone[1]) player.p2_deadzone = s.pad_deadzone[1];
    if (s.has_deadzone_all) player.deadzone_all = s.deadzone_all;
    if (s.has_language) player.language = s.language;
    if (s.has_multitap) player.multitap = s.multitap;
    if (s.has_jogcon_force_feedback) psx_jogcon_ffb_set_player_enabled(s.jogcon_force_feedback);
    if (s.has_multitap_analog) {
        // The controller port and the player's record both hold this switch and have to change
        // together; apply_mode_lock sets the same pair when it forces digital pads.
        sio_set_multitap_analog(s.multitap_analog);
        player.multitap_analog = s.multitap_analog;
    }
    if (s.has_mouse_sensitivity) {
        g_mouse_sensitivity = s.mouse_sensitivity;
        // The flag records that the player chose a value, which the number alone could not show.
        g_mouse_sensitivity_set = 1;
    }
    if (s.has_mouse_capture) {
        g_mouse_capture_wanted = s.mouse_capture;
        g_mouse_capture_set = 1;
    }
}

void apply_runtime_switches(const UserSettings &s)
{
    if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input;
    if (s.has_render_thread) g_render_thread = s.render_thread;
    if (s.has_present_thread) g_present_thread = s.present_thread;
    if (s.has_frame_generation) g_frame_generation = s.frame_generation;
    if (s.has_vsync) g_video_vsync = s.vsync;
    if (s.has_frame_interpolation) g_frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps) g_frame_interpolation_fps = s.frame_interpolation_fps;
}

void apply_start_disc(HostStartup &start, const UserSettings &s)
{
    // Without a stored selection 0 is passed, which tells choose_start_disc to work out the number
    // from the default disc.
    const StartDisc chosen = choose_start_disc(start.game.program_roster, s.has_disc_selected ? s.disc_selected : 0,
                                               start.options.disc_path.has_value(),
                                               {start.player.start_disc, start.default_disc_path});
    start.player.start_disc = chosen.number;
    start.default_disc_path = chosen.default_disc;
}

void report_settings_format(const UserSettings &s)
{
    if (s.legacy_boot_keys_ignored) {
        std::puts("quillfern: settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two "
                  "lines are ignored and the game's own values are used. To choose a value yourself, save the "
                  "settings once in the launcher and add the line again.");
    }
    // Noted whether or not the keys were ignored, so the crash trace has the format for every
    // start.
    psx_crash_trace_note_settings(s.settings_format, kSettingsFormat, s.legacy_boot_keys_ignored);
}

void apply_fov_scale_environment()
{
    const char *text = std::getenv("PSX_GTE_FOV_SCALE");
    if (!text) return;
    double scale = 0.0;
    // An unusable text leaves the scale as it was, which may be the one from settings.toml.
    if (psx_projection_scale_parse(text, &scale))
        g_fov_scale = scale;
    else
        std::fprintf(stderr, "quillfern: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", text);
}

// The game's mode lock wins over the player's pad modes; two locked digital pads force digital.
void apply_mode_lock(PlayerStartValues &player, const GameStartValues &game)
{
    g_force_digital_pads = 0;
    g_controller_mode_locked = game.lock_mode;
    // Without a lock the player's modes stand, and the force flag has already been cleared above.
    if (!g_controller_mode_locked) return;
    player.p1_mode = game.p1_mode;
    player.p2_mode = game.p2_mode;
    // Mode 2 is digital. Both ports must be locked to it: a lock of 2 and 1 restores the game's
    // modes but forces nothing and leaves the multitap setting alone.
    if (player.p1_mode == 2 && player.p2_mode == 2) {
        g_force_digital_pads = 1;
        sio_set_multitap_analog(0);
        player.multitap_analog = false;
    }
}

void drop_mod_owned_values()
{
    // Clears the switch wherever it was set, so this has to follow apply_video_settings, which may
    // just have turned it on.
    if (g_auto_skip_fmv) {
        std::puts("quillfern: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value");
        g_auto_skip_fmv = 0;
    }
    if (g_turbo_loads_enabled) {
        std::puts("quillfern: Turbo loads is mod-owned on PSX; ignoring the legacy value");
        g_turbo_loads_enabled = 0;
    }
}

void arm_game_options(const HostStartup &start)
{
    const std::vector<QuillfernV4::GameOption> options =
        QuillfernV4::load_game_options(start.game.config_path.parent_path() / "game_options.toml");
    if (options.empty()) return;
    std::vector<u32> addrs;
    std::vector<u8> sizes;
    std::vector<const char *> names;
    std::vector<s32> mins, maxes;
    // The five lists run in parallel: entry i of each describes option i. The name pointers refer
    // to strings inside options, so that vector must stay alive and unchanged while the call uses
    // them.
    for (const QuillfernV4::GameOption &option : options) {
        addrs.push_back(option.addr);
        sizes.push_back(static_cast<u8>(option.size));
        names.push_back(option.name.c_str());
        mins.push_back(option.has_range ? static_cast<s32>(std::clamp<s64>(option.min, INT_MIN, INT_MAX)) : INT_MIN);
        // The file's limits are 64-bit but the table's are 32-bit, so they are clamped before the
        // cast: a maximum of 3000000000 becomes 2147483647, where a plain cast would turn
        // negative. An option without a range gets the full 32-bit span.
        maxes.push_back(option.has_range ? static_cast<s32>(std::clamp<s64>(option.max, INT_MIN, INT_MAX)) : INT_MAX);
    }
    // Uses the final save folder, so startup_create_memcard_dir must have run before this.
    const fs::path file = start.player.memcard_dir / game_options_file_name(start.game.serial);
    const int count = static_cast<int>(options.size());
    game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxes.data(), count);
    std::printf("quillfern: game options persistence armed (%d field(s)) -> %s\n", count, file.c_str());
}

} // namespace

// Keeps a stored binding in one of the accepted ranges, 0 included, and replaces any other with a
// default. The title's direct shortcut is tried first, then the Select defaults; with neither the
// result is 0. For example 50 is in no range and is replaced, while 105 is kept.
int checked_hotkey_pad(int stored, HotkeyPad pad, int direct_shortcut, int direct_button, bool select_shortcuts)
{
    if (stored == 0 || (stored >= 1 && stored <= 26) || (stored >= 100 && stored <= 111) || stored > 1000)
        return stored;
    if (pad == kHotkeyFastForwardToggle) return 0;
    // A button is written as 1000 plus its bit, so button 3 gives 1000 + 8 = 1008. The bound of 31
    // keeps the shift inside a signed int.
    if (direct_shortcut == pad && direct_button >= 0 && direct_button < 31) return 1000 + (1 << direct_button);
    if (!select_shortcuts) return 0;
    static constexpr int kSelectDefaults[] = {1272, 2040, 1528};
    // Indexed by the action's own number, so the actions that reach this line must be numbered 0
    // to 2 in the order of the table. The toggle has returned before.
    return kSelectDefaults[pad];
}

bool settings_fov_scale_usable(double value) { return std::isfinite(value) && value > 0.0 && value <= 8.0; }

// Brings the disc number and the default path into agreement. A positive selection decides the
// number and may change the path; without one, the path decides the number if the roster holds it.
// An empty roster changes nothing.
StartDisc choose_start_disc(const std::vector<fs::path> &roster, s32 selected, bool disc_given, StartDisc current)
{
    StartDisc chosen = current;
    if (roster.empty()) return chosen;
    const s32 count = static_cast<s32>(roster.size());
    // Roster numbers start at 1. With three discs a stored 5 becomes 3, so a shorter roster cannot
    // lead to an index past the end below.
    if (selected > 0) chosen.number = std::clamp(selected, 1, count);
    // A disc from the command line keeps the default path as it is, and a roster of one leaves
    // nothing to choose. The number clamped above is still returned.
    if (disc_given || count < 2) return chosen;
    if (selected > 0) {
        const fs::path &entry = roster[static_cast<size_t>(chosen.number - 1)];
        // Compares names without folder, extension or case, so the player's own copy of the same
        // disc is kept: "/my/game2.cue" stays when the roster entry is "GAME2.chd". A different
        // name is replaced by the roster's entry.
        if (uppercase_ascii(chosen.default_disc.stem().string()) != uppercase_ascii(entry.stem().string()))
            chosen.default_disc = normalize_disc_path_for_launch(entry);
    } else if (const s32 index = roster_index_for_disc(roster, chosen.default_disc); index >= 0) {
        chosen.number = index + 1;
    }
    return chosen;
}

fs::path game_options_file_name(const std::string &serial)
{
    // Separators become underscores so the name cannot point into another folder: "A/B" gives
    // "A_B.options", and an empty serial gives "game.options".
    std::string name = serial.empty() ? "game" : serial;
    for (char &c : name)
        if (c == '/' || c == '\\') c = '_';
    return name + ".options";
}

// The order of the steps decides which source wins. The game's values come first, then
// settings.toml, then the environment's projection scale and the game's mode lock. Problems with
// the file lead to a message and the start goes on.
int startup_read_player_settings(HostStartup &start)
{
    const GameStartValues &game = start.game;
    PlayerStartValues &player = start.player;
    if (!game.title.empty()) g_file_picker_game_name = game.title;

    player.settings_path = exe_dir_from_argv(program_path(start)) / "settings.toml";
    g_lnch_settings_path = player.settings_path;
    const std::string unreadable = settings_unreadable_reason(player.settings_path);
    // A file that could not be opened is not parsed at all, so it takes the report path and is not
    // renamed as broken text.
    const UserSettings settings = unreadable.empty() ? load_settings(player.settings_path) : UserSettings{};

    g_player_title_select_allowed = g_title_select_shortcuts;
    start_from_game_values(player, game);
    apply_extra_player_settings(settings, player.keep_bios_intro, player.audio_buffer_ms);
    if (!unreadable.empty()) report_unreadable_settings(player.settings_path, unreadable);
    // The move comes after the file has been read, as it takes settings.toml away from its path.
    if (settings.parse_failed) set_broken_settings_aside(player.settings_path);
    player.skip_launcher = settings.has_skip_launcher && settings.skip_launcher;
    s_start_interactive =
        start_is_interactive(start.options.launcher_requested, start.options.no_launcher, player.skip_launcher);

    apply_video_settings(settings, game);
    if (settings.has_player_name && !settings.player_name.empty()) {
        player.player_name = settings.player_name;
        player.has_player_name = true;
    }
    if (settings.has_lobby_url && !settings.lobby_url.empty()) player.lobby_url = settings.lobby_url;
    if (settings.has_fast_boot) player.fast_boot = settings.fast_boot;
    if (settings.has_bios_hle) player.bios_hle = settings.bios_hle;
    apply_hotkey_settings(settings);
    apply_path_settings(start, settings);
    apply_controller_settings(player, settings);
    apply_runtime_switches(settings);
    apply_start_disc(start, settings);

    report_settings_format(settings);
    apply_fov_scale_environment();
    // Offline play has one or two pads: a game listing 4 players gives 2, and one listing 0 gives
    // 1.
    g_offline_pad_count = std::clamp(game.players, 1, 2);
    // Must follow apply_controller_settings, or the player's pad modes would overwrite the locked
    // ones.
    apply_mode_lock(player, game);
    drop_mod_owned_values();
    present_apply_start_environment();
    return kStartGoesOn;
}

// Settles the save folder. "--memcard-dir" comes first, then the folder from settings.toml, then
// the game's own, and last the program's folder. Only the command-line folder is created here, and
// only its failure stops the start.
int startup_create_memcard_dir(HostStartup &start)
{
    const char *argv0 = program_path(start);
    PlayerStartValues &player = start.player;
    if (!start.options.memcard_dir) {
        if (player.memcard_dir.empty())
            player.memcard_dir = !start.game.memcard_dir.empty() ? start.game.memcard_dir : exe_dir_from_argv(argv0);
        return kStartGoesOn;
    }
    const int seq = s_player_message_seq;
    const fs::path dir = anchor_on_exe_dir(argv0, *start.options.memcard_dir).lexically_normal();
    player.memcard_dir = dir;
    // Single card paths from settings.toml are dropped, so they cannot send saves outside the
    // folder named on the command line.
    player.card1.clear();
    player.card2.clear();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Checks the result as well, so a path that exists but is no folder is refused with a clear
    // reason.
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        const std::string why = ec.message();
        std::fprintf(stderr, "quillfern: cannot create --memcard-dir %s: %s\n", dir.c_str(), why.c_str());
        return refuse_start("memcard_dir", "Save folder could not be created",
                            "The folder for memory cards could not be created, so the game cannot start.\n\n" +
                                dir.string() + "\n\n" + why,
                            seq);
    }
    std::printf("quillfern: CLI writable-state directory = %s\n", dir.c_str());
    return kStartGoesOn;
}

void startup_open_game_options_and_mods(HostStartup &start)
{
    if (start.game.loaded) {
        try {
            // A bad options file costs only the saved options: the exception ends here and the
            // mods below are still opened.
            arm_game_options(start);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "quillfern: game_options.toml ignored: %s\n", e.what());
        }
    }
    std::string error;
    const fs::path mods = exe_dir_from_argv(program_path(start)) / "mods";
    // Runs even when no game configuration was loaded. A failure is printed and the start
    // continues without mods.
    if (!QuillfernV4::mod_runtime_initialize(mods, start.game.serial, start.game.entry_pc, start.game.exe_path,
                                             &error))
        std::fprintf(stderr, "quillfern: mods unavailable: %s\n", error.c_str());
}

void startup_apply_game_mode(HostStartup &start)
{
    const PsxGameModeEnv input{std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                                 std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"),
                                 start.options.game_mode_request};
    const char *reason = "";
    // Runs without a visible window leave before anything is changed, even when game mode is
    // detected.
    if (!psx_game_mode_detect(&input, &reason) || g_headless || g_hidden_window) return;
    std::error_code ec;
    // A disc from the command line counts without a look at the disk, while the default path must
    // exist. The error code keeps a failed lookup from throwing; it counts as no disc.
    const bool disc_set_up = start.options.disc_path.has_value() ||
                             (!start.default_disc_path.empty() && fs::exists(start.default_disc_path, ec));
    // An explicit request for the launcher outweighs a disc that is set up, but not an explicit
    // request for no launcher.
    if ((disc_set_up && !start.options.launcher_requested) || start.options.no_launcher) {
        start.options.no_launcher = true;
        g_fullscreen = 1;
        std::printf("quillfern: game mode (%s): fullscreen, %s\n", reason, "no launcher");
    } else {
        std::printf("quillfern: game mode (%s): fullscreen, %s\n", reason, "launcher first (no disc set up yet)");
    }
}
