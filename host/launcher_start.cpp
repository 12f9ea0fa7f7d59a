// Steps 15 and 18 of start-up: the launcher's disc check mode, and the launcher window with what
// main does with its result. The settings block goes out filled from the player's effective values
// and comes back as the player's new settings, which are saved to settings.toml.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "config/controller_upsert.h"
#include "config/user_settings.h"
#include "debug/crash_trace.h"
#include "disc/disc_path.h"
#include "disc/launch_validation.h"
#include "exec/psx_bios_backend.h"
#include "exec/psx_bios_module.h"
#include "host/cadence_settings.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_handoff.h"
#include "host/player_settings_provider.h"
#include "host/player_settings_start.h"
#include "host/program_paths.h"
#include "host/projection_scale_parse.h"
#include "host/psx_window_icon.h"
#include "host/regional.h"
#include "host/replay_frame_host.h"
#include "host/retail_bios_search.h"
#include "host/startup_phases.h"
#include "host/video_settings.h"
#include "input/controller_policy.h"
#include "launcher/codegen_setup.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_start_entries.h"
#include "launcher/player_settings_apply.h"
#include "launcher/player_setting_values.h"
#include "launcher/talvik_launcher.h"
#include "mods/mod_launcher_provider.h"
#include "netplay/mod_netplay.h"
#include "netplay/psx_netplay_session.h"
#include "ui/host_volume.h"

namespace fs = std::filesystem;
using QuillfernV4::UserSettings;

namespace {

// The game session has two host players; the host shortcuts are rewind, the save-state menu,
// fast-forward and its toggle.
constexpr int kSessionPlayers = 2;
// This count sizes the shortcut arrays below. Their order (rewind, save-state menu, fast-forward,
// toggle) must be the same everywhere, because the index is cast straight to HotkeyPad.
constexpr int kHostShortcuts = 4;

// The disc-preparation tool runs on the player's files, so it is taken only from the program's own
// folder or the game's install root: a search of every folder above would let any ancestor (a
// shared temporary folder, say) plant a script that then runs.
fs::path prepare_disc_tool(const HostStartup &start)
{
    const fs::path rel = fs::path("tools") / "prepare_disc.py";
    // The program's own folder is tried first, so its copy wins when both folders hold the script.
    for (const fs::path &dir : {exe_dir_from_argv(argv0_of(start)), start.game.install_root}) {
        std::error_code ec;
        // An empty folder is skipped because joining it would give a relative path, which would be
        // looked up in the current directory. The error_code overload makes an unreadable folder
        // count as having no script instead of throwing.
        if (!dir.empty() && fs::is_regular_file(dir / rel, ec)) return dir / rel;
    }
    return {};
}

int language_index(const GameStartValues &game, const std::string &code)
{
    for (size_t i = 0; i < game.languages.size(); ++i)
        if (game.languages[i].code == code) return static_cast<int>(i);
    // An unknown code, or a game without languages, gives index 0. take_block_back checks the
    // range on the way back, so 0 does no harm with an empty list.
    return 0;
}

// The player's settings as the launcher shows them: the defaults, settings.toml's registered
// values, then every effective start-up value.
UserSettings launcher_user_settings(const HostStartup &start)
{
    const PlayerStartValues &player = start.player;
    UserSettings s;
    // The merge must come before the assignments below: they replace what it read with the values
    // in effect, and fields they do not touch keep the file's value.
    player_settings_merge(player.settings_path, s);
    // The has_ flags mark a value as present. They are set without asking the file, since an
    // effective value exists even where settings.toml is silent.
    s.has_renderer = s.has_window_width = s.has_fullscreen = s.has_aspect_ratio = s.has_vsync = true;
    s.renderer = g_video_renderer;
    s.window_width = g_video_win_w;
    s.fullscreen = g_fullscreen;
    s.aspect_w = g_video_aspect_num;
    s.aspect_h = g_video_aspect_den;
    s.vsync = g_video_vsync;
    s.has_render_thread = s.has_present_thread = s.has_frame_generation = true;
    s.render_thread = g_render_thread;
    s.present_thread = g_present_thread;
    s.frame_generation = g_frame_generation;
    s.has_frame_interpolation = s.has_frame_interpolation_fps = true;
    s.frame_interpolation = g_frame_interpolation;
    s.frame_interpolation_fps = g_frame_interpolation_fps;
    s.has_fast_boot = s.has_bios_hle = s.has_auto_skip_fmv = s.has_turbo_loads = true;
    s.fast_boot = player.fast_boot;
    s.bios_hle = player.bios_hle;
    s.auto_skip_fmv = g_auto_skip_fmv;
    s.turbo_loads = g_turbo_loads_enabled;
    s.has_fast_forward_speed = s.has_fast_forward_toggle = true;
    s.fast_forward_speed = g_fast_forward_preference;
    s.fast_forward_toggle = g_fast_forward_toggle_mode;
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    s.rewind_pad = g_hotkey_pad_rewind;
    s.save_state_menu_pad = g_hotkey_pad_save_state_menu;
    s.fast_forward_pad = g_hotkey_pad_fast_forward;
    s.fast_forward_toggle_pad = g_hotkey_pad_fast_forward_toggle;
    s.has_skip_launcher = true;
    s.skip_launcher = player.skip_launcher;
    s.has_player_name = player.has_player_name;
    s.player_name = player.player_name;
    // An empty lobby address counts as not set, and so does an empty disc path below.
    s.has_lobby_url = !player.lobby_url.empty();
    s.lobby_url = player.lobby_url;
    s.has_disc_path = !start.default_disc_path.empty();
    s.disc_path = start.default_disc_path;
    s.has_memcard_dir = s.has_card1 = s.has_card2 = s.has_enable1 = s.has_enable2 = true;
    s.memcard_dir = player.memcard_dir;
    s.card1 = player.card1;
    s.card2 = player.card2;
    s.enable1 = player.card1_enabled;
    s.enable2 = player.card2_enabled;
    s.has_multitap = s.has_multitap_analog = true;
    s.multitap = player.multitap;
    s.multitap_analog = player.multitap_analog;
    s.has_mouse_sensitivity = s.has_mouse_capture = true;
    s.mouse_sensitivity = g_mouse_sensitivity;
    s.mouse_capture = g_mouse_capture_wanted;
    s.has_language = true;
    s.language = player.language;
    // The separate player 1 and player 2 fields are gathered into arrays so that one loop can fill
    // the indexed pad settings.
    const std::string devices[2] = {player.p1_device, player.p2_device};
    const s32 modes[2] = {player.p1_mode, player.p2_mode};
    const s32 deadzones[2] = {player.p1_deadzone, player.p2_deadzone};
    for (int i = 0; i < 2; ++i) {
        s.has_pad_device[i] = s.has_pad_mode[i] = s.has_pad_deadzone[i] = true;
        s.pad_device[i] = devices[i];
        s.pad_mode[i] = modes[i];
        s.pad_deadzone[i] = deadzones[i];
    }
    return s;
}

// Gives the index into kRendererLabels. OpenGL (1) is the fallback for anything that may not be
// shown as chosen: Vulkan in a game that does not offer it, or software rendering that the
// player's own file did not ask for.
int block_renderer(const UserSettings &s, const HostStartup &start, bool file_chose_software)
{
    if (s.renderer == PSX_RENDERER_OPENGL) return 1;
    if (s.renderer == PSX_RENDERER_VULKAN && start.game.offer_vulkan) return 2;
    if (s.renderer == PSX_RENDERER_SOFTWARE && file_chose_software) return 0;
    return 1;
}

void fill_block(const HostStartup &start, const UserSettings &s, bool file_chose_software, TalvikLauncherCSettings &b)
{
    // The caller declares the block without an initialiser, so this assignment gives the fields
    // not filled here, bios_path among them, a defined starting value. Anything written to the
    // block earlier is lost.
    b = TalvikLauncherCSettings{};
    b.window_scale = launcher_window_scale(s.window_width);
    b.fullscreen = s.fullscreen;
    b.window_size = s.window_width;
    // Set for aspect code 1 alone; the aspect field below carries the full code, and that field is
    // the one read back.
    b.widescreen = launcher_aspect_code(s.aspect_w, s.aspect_h) == 1;
    b.enable_audio = 1;
    b.audio_freq = 44100;
    b.volume = host_volume_get();
    for (int i = 0; i < kSessionPlayers; ++i) {
        b.input_source[i] = QuillfernV4::launcher_source_from_device(s.pad_device[i], true, true);
        // The device text is copied only for a gamepad. For other sources pad_guid stays empty,
        // and take_block_back then falls back to the device already in the settings.
        if (b.input_source[i] == TALVIK_SOURCE_GAMEPAD) launcher_copy_text(b.pad_guid[i], sizeof b.pad_guid[i], s.pad_device[i]);
        b.deadzone[i] = launcher_deadzone_percent(s.pad_deadzone[i]);
        b.pad_mode[i] = s.pad_mode[i];
    }
    launcher_copy_text(b.netplay_name, sizeof b.netplay_name, s.player_name);
    b.aspect = launcher_aspect_code(s.aspect_w, s.aspect_h);
    b.renderer = block_renderer(s, start, file_chose_software);
    b.render_thread = s.render_thread;
    b.present_thread = s.present_thread;
    b.frame_generation = s.frame_generation;
    b.frame_interp = s.frame_interpolation;
    b.interp_fps = s.frame_interpolation_fps;
    b.vsync = launcher_vsync_code(s.vsync);
    // The order must match both HotkeyPad and the pointer array in take_block_back, or one
    // shortcut's button would come back as another's.
    const int stored[kHostShortcuts] = {s.rewind_pad, s.save_state_menu_pad, s.fast_forward_pad,
                                        s.fast_forward_toggle_pad};
    for (int pad = 0; pad < kHostShortcuts; ++pad)
        b.shortcut_pads[pad] = checked_hotkey_pad(stored[pad], static_cast<HotkeyPad>(pad), g_title_direct_shortcut,
                                                  g_title_direct_button, g_title_select_shortcuts);
    // The block counts speed in tenths, in step with kFastForwardScale: 25 stands for 2.5x.
    b.ff_speed = launcher_fast_forward_tenths(s.fast_forward_speed);
    b.ff_toggle_mode = s.fast_forward_toggle;
    b.skip_fmv = s.auto_skip_fmv;
    b.turbo_loads = s.turbo_loads;
    // The block carries a position in the game's language list, not the code; take_block_back
    // turns it back with the same list.
    b.language = language_index(start.game, s.language);
    launcher_copy_text(b.memcard_paths[0], sizeof b.memcard_paths[0], launcher_card_path(s.card1, s.memcard_dir, 1).string());
    launcher_copy_text(b.memcard_paths[1], sizeof b.memcard_paths[1], launcher_card_path(s.card2, s.memcard_dir, 2).string());
    // A disabled card is -1, not 0. The way back tests for values above zero, so both 0 and -1
    // read as disabled.
    b.memcard_enabled[0] = s.enable1 ? 1 : -1;
    b.memcard_enabled[1] = s.enable2 ? 1 : -1;
    b.selected_disc = start.player.start_disc;
    b.multitap = s.multitap;
    b.multitap_analog = s.multitap_analog;
    b.record_replay = g_launcher_record_replay;
    b.skip_launcher = s.skip_launcher;
}

// The texts and lists that the game description points into live here while the launcher runs.
struct GameDescription {
    // The disc entries point into these strings, so the list must be complete before the first
    // pointer is taken and must not change afterwards.
    std::vector<std::string> disc_texts;
    std::vector<TalvikLauncherCDisc> discs;
    // These point at the language codes inside start.game, so that list has to stay unchanged too
    // while the launcher runs.
    std::vector<const char *> languages;
    std::string keybinds, config_ini, artwork, icon, title;
    // Holds raw pointers into the members above and into start. Copying the whole struct would
    // leave the copy's pointers aimed at the first object, so it is filled in place and passed by
    // reference.
    TalvikLauncherCGameInfo info{};
};

// The position is the renderer code used in the block. Vulkan stands last so that a count of 2
// leaves it out without moving the others.
constexpr const char *kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
constexpr const char *kHotkeyLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
// The disc images the game reads, for the launcher's disc picker.
constexpr const char *kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.chd"};
// The built-in aspect modes besides 4:3 that the start-up launcher offers: 16:9 and 21:9.
constexpr int kStartupAspectFlags = 7;
// The fast-forward speed counts in tenths of 1.0x, from 1.0x to 5.0x.
constexpr int kFastForwardScale = 10;
constexpr int kFastForwardMin = 10;
constexpr int kFastForwardMax = 50;

// The host shortcuts' default bindings: no keys, and the pads' defaults for this title.
s32 s_shortcut_key_defaults[TALVIK_LAUNCHER_SHORTCUTS] = {};
// Kept in static storage because the game info stores just a pointer to it; launcher_describe_ps1
// refills it on each call.
s32 s_shortcut_pad_defaults[TALVIK_LAUNCHER_SHORTCUTS] = {};

} // namespace

// Fills the part of the description that needs no HostStartup. The pointers it stores lead to
// static data, so a caller does not have to keep anything alive for them.
void launcher_describe_ps1(TalvikLauncherCGameInfo &i)
{
    i.system_name = "PLAYSTATION";
    i.system_id = "psx";
    i.media_noun = "Disc";
    i.bios_applies = 1;
    // With the controller mode locked the launcher offers no choice, and pad_mode_back ignores the
    // block's mode as well.
    i.pad_modes_offered = !g_controller_mode_locked;
    // Forced digital pads also switch off the multitap's analog setting when the block is read
    // back.
    i.analog_offered = !g_force_digital_pads;
    i.deadzone_offered = 1;
    i.window_size_offered = 1;
    i.renderer_choice_offered = 1;
    i.frame_interp_offered = g_offer_frame_interpolation;
    i.render_pipeline_offered = g_offer_render_pipeline;
    i.quick_controls = g_launcher_quick_controls;
    i.assist_labels = kHotkeyLabels;
    // Must equal the number of labels and of filled pad defaults, since the launcher gets those
    // lists as bare pointers.
    i.assist_count = kHostShortcuts;
    for (int pad = 0; pad < kHostShortcuts; ++pad) // an invalid stored code gives the pad's default
        s_shortcut_pad_defaults[pad] = checked_hotkey_pad(-1, static_cast<HotkeyPad>(pad), g_title_direct_shortcut,
                                                          g_title_direct_button, g_title_select_shortcuts);
    i.assist_key_defaults = s_shortcut_key_defaults;
    i.assist_pad_defaults = s_shortcut_pad_defaults;
    // Shifted by one: shortcut 0 goes out as 1, and -1 goes out as 0.
    i.assist_pad_button = g_title_direct_shortcut + 1;
    i.ff_speed_min = kFastForwardMin;
    i.ff_speed_max = kFastForwardMax;
    i.ff_speed_scale = kFastForwardScale;
    i.linear_filter_hidden = 1;
    i.record_replay_offered = 1;
    i.image_pick_patterns = kDiscPatterns;
    i.image_pick_count = static_cast<s32>(std::size(kDiscPatterns));
    i.image_pick_label = "PlayStation disc images";
}

namespace {

void describe_game(const HostStartup &start, GameDescription &d)
{
    const GameStartValues &game = start.game;
    const fs::path exe_dir = exe_dir_from_argv(argv0_of(start));
    // The texts are all stored before the next loop takes their addresses. Doing both in one loop
    // would break the pointers, because a growing vector moves its strings. Disc numbers start at
    // 1, so the first roster entry is disc 1.
    for (const fs::path &disc : game.program_roster) d.disc_texts.push_back(normalize_disc_path_for_launch(disc).string());
    for (size_t n = 0; n < d.disc_texts.size(); ++n)
        d.discs.push_back(TalvikLauncherCDisc{static_cast<s32>(n + 1), nullptr, d.disc_texts[n].c_str()});
    // The loop variable is a reference on purpose: a copy would be destroyed after each pass and
    // leave its c_str() pointer dangling.
    for (const auto &language : game.languages) d.languages.push_back(language.code.c_str());
    d.title = game.title;
    // The path goes both to the global and to the description, whose own copy keeps the pointer
    // given to the launcher valid.
    d.keybinds = g_tvui_keybinds_path = (exe_dir / "keybinds.ini").string();
    d.config_ini = g_tvui_config_ini_path = (exe_dir / "config.ini").string();
    if (!QuillfernV4::regional::root.empty()) d.artwork = (QuillfernV4::regional::root / "artwork").string();
    const char *icon = psx_window_icon_path(argv0_of(start));
    // The icon lookup may give null, which a std::string must not be built from. The empty text is
    // turned back into a null pointer below.
    d.icon = icon ? icon : "";

    TalvikLauncherCGameInfo &i = d.info;
    // The general PS1 values go in first, and the lines below add what depends on this game and
    // this start.
    launcher_describe_ps1(i);
    // An empty roster is passed as a null list with count 0.
    i.discs = d.discs.empty() ? nullptr : d.discs.data();
    i.disc_count = static_cast<s32>(d.discs.size());
    i.title = d.title.empty() ? nullptr : d.title.c_str();
    i.keybinds_path = d.keybinds.c_str();
    i.config_ini_path = d.config_ini.c_str();
    i.max_players = game.players;
    i.default_pad_mode = game.p1_mode;
    i.aspect_flags = kStartupAspectFlags;
    i.renderer_labels = kRendererLabels;
    // Matches block_renderer, which gives code 2 only under the same offer_vulkan condition, so
    // the block cannot start on a label that is not listed.
    i.renderer_count = game.offer_vulkan ? 3 : 2;
    i.languages = d.languages.data();
    i.language_count = static_cast<s32>(d.languages.size());
    i.disc_locked = QuillfernV4::regional::disc_selection_locked;
    i.disc_artwork = d.artwork.empty() ? nullptr : d.artwork.c_str();
    i.window_icon_path = d.icon.empty() ? nullptr : d.icon.c_str();
    g_lnch_netplay_available = 0;
    i.netplay_offered = g_lnch_netplay_available;
    // A disc given on the command line or picked in the launcher is checked with or without a roster.
    i.disc_verify = qe_disc_verify;
    i.memcard_inspect = qe_memcard_inspect;
    i.bios_verify = qe_bios_verify;
    i.mod_provider = player_settings_wrap(QuillfernV4::mod_runtime_launcher_provider());
    const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
    // The lobby view is hooked in only when a netplay profile exists and names a non-empty loading
    // feature; otherwise the hook stays null.
    if (profile && profile->loading_feature && profile->loading_feature[0]) i.netplay_view_hook = qe_netplay_lobby_view;
    // The button texts are globals, so they are cleared first; without the tool they stay empty
    // and the prepare_disc callback stays unset.
    g_lnch_prepare_disc_button.clear();
    g_lnch_prepare_disc_help.clear();
    g_lnch_prepare_disc_tool = prepare_disc_tool(start);
    if (!g_lnch_prepare_disc_tool.empty()) {
        i.prepare_disc = qe_prepare_disc;
        g_lnch_prepare_disc_button = "Convert 2448-byte dump\u2026";
        g_lnch_prepare_disc_help = "Converts a disc dump with 2,448 bytes per sector (raw sectors with subchannel "
                                   "data) into MODE2/2352 .bin/.cue files that the game can use.";
    }
}

// The launcher's disc check: a readable, identified disc that passes and stays with this build.
bool disc_check_passes(const TalvikLauncherCDiscVerify &verify)
{
    return verify.verdict == 1 && verify.identified && !verify.regional_pick;
}

// A disc is ready when it exists and passes the check that --launcher-disc-check makes.
bool disc_is_ready(const fs::path &disc)
{
    std::error_code ec;
    // The error_code form of exists() reports trouble as false, so a path that cannot be examined
    // counts as no disc instead of ending start-up with an exception.
    if (disc.empty() || !fs::exists(disc, ec)) return false;
    TalvikLauncherCDiscVerify verify{};
    // Both parts must hold: the check itself has to return a positive result, and what it found
    // has to be acceptable.
    return qe_disc_verify(disc.c_str(), &verify) > 0 && disc_check_passes(verify);
}

// The remembered disc.cfg beside the program, resolved against its folder; empty without one.
fs::path remembered_disc(const HostStartup &start)
{
    const char *argv0 = argv0_of(start);
    const fs::path remembered = read_cached_path(argv0, "disc.cfg");
    return remembered.empty() ? remembered : resolve_persisted_disc_path(remembered, exe_dir_from_argv(argv0));
}

// Setup checks: clears a disc or BIOS that cannot be used and says whether setup is still needed.
// Without a usable default disc (and without --disc) the remembered disc.cfg stands in, as it does
// in the session's own disc choice: a product the setup host relaunched after a rebuild knows the
// chosen disc only from that file, and would otherwise open its setup wizard over a playable disc.
void run_setup_checks(const HostStartup &start, fs::path &initial_disc, TalvikLauncherCSettings &block,
                      TalvikLauncherCGameInfo &info)
{
    bool disc_ready = disc_is_ready(initial_disc);
    // A disc that fails is removed so that the launcher does not open with it preselected.
    if (!disc_ready) initial_disc.clear();
    // An explicit --disc blocks the fallback: when that image is unusable, the player sees no disc
    // rather than a different one put in its place.
    if (!disc_ready && !start.options.disc_path) {
        const fs::path remembered = remembered_disc(start);
        disc_ready = disc_is_ready(remembered);
        if (disc_ready) initial_disc = remembered;
    }
    TalvikLauncherCBiosVerify bios{};
    bool bios_ready = false;
    if (block.bios_path[0]) {
        bios_ready = qe_bios_verify(block.bios_path, &bios) > 0;
        // Ending the text at its first byte empties the path. take_block_back tests that same
        // byte, so a refused BIOS is not saved unless the player picks one in the launcher.
        if (!bios_ready) block.bios_path[0] = '\0';
    }
    if (!bios_ready) bios_ready = qe_bios_verify("", &bios) > 0;
    // Setup is skipped only when both are ready: a good disc with no usable BIOS still forces it.
    info.setup_forced = !(disc_ready && bios_ready);
}

void offer_bios_choice(const fs::path &exe_dir, TalvikLauncherCGameInfo &info)
{
    // This call comes first because it is handed the game info and the next line reads
    // prepare_generate from it.
    psx_game_codegen_setup_apply(&info);
    // Regeneration is possible when the info has a generate callback, or when no BIOS backend has
    // been seeded at all.
    g_lnch_can_regen = info.prepare_generate != nullptr || psx_bios_registry_seeded_count() == 0;
    // Preparing a single BIOS is the remaining route, so it is not offered where a BIOS can
    // already be selected or the build can be regenerated.
    if (psx_bios_has_selectable() || g_lnch_can_regen) return;
    if (!psx_bios_module_supported(exe_dir.string().c_str()) || info.prepare_generate) return;
    info.bios_prepare = qe_bios_prepare;
    info.bios_prepare_title = "Prepare this BIOS";
    info.bios_prepare_note = "This BIOS is not part of the build yet. Preparing it compiles a backend from your own "
                             "image on this machine, once (about a minute); no disc or rebuild is needed. Or use "
                             "OpenBIOS to play now.";
    info.bios_prepare_button = "Prepare BIOS";
    info.bios_prepare_running_text = "Compiling your BIOS for this build\u2026";
    info.bios_prepare_done_text = "BIOS ready \u2014 continue to the launcher.";
}

// A mod's override wins over a locked mode, and a locked mode wins over the launcher's choice. An
// override of 0 still counts, since only negative values mean none.
int pad_mode_back(int player, int block_mode, const GameStartValues &game)
{
    if (g_mod_controller_mode_override[player] >= 0) return g_mod_controller_mode_override[player];
    if (g_controller_mode_locked) return player == 0 ? game.p1_mode : game.p2_mode;
    return block_mode;
}

// The block's values back into the player's settings (results play and quit).
void take_block_back(HostStartup &start, const TalvikLauncherCSettings &b, bool play, UserSettings &s)
{
    const GameStartValues &game = start.game;
    const char *argv0 = argv0_of(start);
    s.has_player_name = true;
    s.player_name = b.netplay_name;
    // The disc number is stored only for play, with more than one disc to choose from and a real
    // pick. With a one-disc roster, or on quit, the earlier choice is left alone.
    if (play && game.program_roster.size() > 1 && b.selected_disc > 0) {
        s.has_disc_selected = true;
        s.disc_selected = b.selected_disc;
    }
    s.fullscreen = b.fullscreen;
    s.skip_launcher = b.skip_launcher != 0;
    s.has_aspect_ratio = launcher_aspect_from_code(b.aspect, s.aspect_w, s.aspect_h);
    // A code that names no aspect falls back to 4:3 and leaves has_aspect_ratio false, so the
    // width and height are valid without counting as a player's choice.
    if (!s.has_aspect_ratio) {
        s.aspect_w = 4;
        s.aspect_h = 3;
    }
    for (int i = 0; i < kSessionPlayers; ++i) {
        // The gamepad text from the block is preferred. When it is empty, the device held before
        // the launcher ran is passed on instead, so the conversion still has a current device to
        // work from.
        const std::string current = b.pad_guid[i][0] ? std::string(b.pad_guid[i]) : s.pad_device[i];
        s.pad_device[i] = QuillfernV4::launcher_device_from_source(b.input_source[i], current, true, true);
        s.pad_mode[i] = pad_mode_back(i, b.pad_mode[i], game);
        s.pad_deadzone[i] = launcher_deadzone_from_percent(b.deadzone[i]);
    }
    s.window_width = b.window_size;
    // Copied without translation, so the renderer codes in the block have to be the PSX_RENDERER_
    // values themselves.
    s.renderer = b.renderer;
    s.render_thread = b.render_thread != 0;
    s.present_thread = b.present_thread != 0;
    s.frame_generation = b.frame_generation != 0;
    launcher_vsync_from_code(b.vsync, s.vsync);
    s.frame_interpolation = b.frame_interp != 0;
    s.frame_interpolation_fps = b.interp_fps;
    // Same order as the stored array in fill_block; the pointers let the loop write each checked
    // code into its own field.
    int *pads[kHostShortcuts] = {&s.rewind_pad, &s.save_state_menu_pad, &s.fast_forward_pad,
                                 &s.fast_forward_toggle_pad};
    // The codes are checked again on the way back, because the launcher may have changed them
    // since fill_block checked them.
    for (int pad = 0; pad < kHostShortcuts; ++pad)
        *pads[pad] = checked_hotkey_pad(b.shortcut_pads[pad], static_cast<HotkeyPad>(pad), g_title_direct_shortcut,
                                        g_title_direct_button, g_title_select_shortcuts);
    s.fast_forward_speed = launcher_fast_forward_from_tenths(b.ff_speed);
    s.fast_forward_toggle = b.ff_toggle_mode != 0;
    s.auto_skip_fmv = b.skip_fmv != 0;
    s.turbo_loads = b.turbo_loads != 0;
    // Volume is not part of the settings struct, so it takes effect right here, on quit as well as
    // on play.
    host_volume_set(b.volume);
    // Cleared first, so that an earlier BIOS choice does not outlive a launcher run that ended
    // without one or a build where none can be selected.
    s.bios_path.clear();
    s.has_bios_path = false;
    if (player_bios_selectable(exe_dir_from_argv(argv0)) && b.bios_path[0]) {
        const fs::path resolved = resolve_bios_path(b.bios_path, argv0);
        std::error_code ec;
        // A file that is found is stored by its canonical path. One that is not found keeps the
        // text from the block, so the choice is still known by name.
        s.bios_path = !resolved.empty() && fs::exists(resolved, ec) ? launcher_canonical_path(resolved) : fs::path(b.bios_path);
        s.has_bios_path = true;
    }
    s.enable1 = b.memcard_enabled[0] > 0;
    s.enable2 = b.memcard_enabled[1] > 0;
    s.multitap = b.multitap != 0;
    // Any source for the second player makes it two offline pads; without one the count is 1.
    g_offline_pad_count = b.input_source[1] != TALVIK_SOURCE_NONE ? 2 : 1;
    s.multitap_analog = b.multitap_analog != 0 && !g_force_digital_pads;
    // The game's own file is updated at once, on quit too. With forced digital pads the line above
    // has already made the setting false, and writing that would overwrite the file's value for a
    // reason the player did not choose.
    if (game.loaded && !g_force_digital_pads)
        QuillfernV4::upsert_game_toml_controller_bool(game.config_path, "multitap_analog", s.multitap_analog);
    s.card1 = b.memcard_paths[0];
    s.card2 = b.memcard_paths[1];
    // An index outside the list, or any index with an empty list, leaves the language as it was.
    if (b.language >= 0 && static_cast<size_t>(b.language) < game.languages.size())
        s.language = game.languages[static_cast<size_t>(b.language)].code;
}

void take_netplay_launch(HostStartup &start, const TalvikLauncherCSettings &b)
{
    // Reset before the early return, so a launch without netplay does not keep the mark of an
    // earlier lobby start.
    g_netplay_from_lobby = 0;
    if (!b.netplay_launch.launch) return;
    const PsxLobbyJoinInfo *join = psx_lobby_join_info();
    // The join info may be null or marked invalid; both count as not joining.
    const int lobby_join = join && join->valid && join->join ? 1 : 0;
    launcher_take_netplay_launch(b.netplay_launch, start.game.players, lobby_join, start.netplay, start.netplay_match_players);
    // An active lobby handoff is not marked as coming from the lobby, so this flag is 1 only for a
    // netplay launch without one.
    g_netplay_from_lobby = psx_lobby_handoff_active() ? 0 : 1;
    std::printf("quillfern: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n",
                start.netplay.slot, start.netplay.slots, static_cast<unsigned>(start.netplay.seat_mask),
                start.netplay.bind, start.netplay.peer, start.netplay.session_id);
    std::fflush(stdout);
}

// The environment variable is applied last and so wins over the player's file. An unusable file
// value or a text that does not parse leaves the scale as it stood.
void apply_fov_scale(const UserSettings &s)
{
    if (s.has_fov_scale && settings_fov_scale_usable(s.fov_scale)) g_fov_scale = s.fov_scale;
    double scale = 0.0;
    if (const char *text = std::getenv("PSX_GTE_FOV_SCALE"); text && psx_projection_scale_parse(text, &scale))
        g_fov_scale = scale;
}

// Result play: the settings become the session's start values and are saved.
void apply_launcher_play(HostStartup &start, const TalvikLauncherCSettings &b, const std::string &chosen_disc,
                         UserSettings &s)
{
    const char *argv0 = argv0_of(start);
    PlayerStartValues &player = start.player;
    take_netplay_launch(start, b);
    // Merged before the globals are set, so the registered values that settings.toml holds by now
    // reach the session along with those taken from the block.
    player_settings_merge(player.settings_path, s);
    apply_extra_player_settings(s, player.keep_bios_intro, player.audio_buffer_ms);
    apply_fov_scale(s);
    // The block has no field for this or the two mouse values, so they come from the settings as
    // just merged.
    g_low_latency_input = s.low_latency_input;
    g_mouse_sensitivity = s.mouse_sensitivity;
    g_mouse_capture_wanted = s.mouse_capture;

    g_auto_skip_fmv = 0;
    g_turbo_loads_enabled = 0;
    g_video_renderer = s.renderer;
    g_render_thread = s.render_thread;
    g_present_thread = s.present_thread;
    g_frame_generation = s.frame_generation;
    g_video_vsync = s.vsync;
    player.fast_boot = s.fast_boot;
    player.bios_hle = s.bios_hle;
    g_fullscreen = s.fullscreen;
    g_frame_interpolation = s.frame_interpolation;
    g_frame_interpolation_fps = s.frame_interpolation_fps;
    g_video_aspect_num = s.aspect_w;
    g_video_aspect_den = s.aspect_h;
    g_hotkey_pad_rewind = s.rewind_pad;
    g_hotkey_pad_save_state_menu = s.save_state_menu_pad;
    g_hotkey_pad_fast_forward = s.fast_forward_pad;
    g_hotkey_pad_fast_forward_toggle = s.fast_forward_toggle_pad;
    g_fast_forward_preference = s.fast_forward_speed;
    g_fast_forward_toggle_mode = s.fast_forward_toggle;

    // A BIOS named on the command line that the launcher could not find stays the start's choice:
    // the start then refuses it by its name instead of saying that none was given.
    const bool launcher_chose_bios = s.has_bios_path && !s.bios_path.empty();
    // Skipped only when a BIOS was given on the command line and the launcher returned none.
    // Otherwise the launcher's choice counts, and with no choice the start falls back to
    // bios/openbios.bin while bios.cfg is handed an empty path.
    if (launcher_chose_bios || !start.options.bios_given) {
        start.options.bios_given = launcher_chose_bios;
        start.options.bios_path = launcher_chose_bios ? s.bios_path.string() : std::string("bios/openbios.bin");
        write_cached_path(argv0, "bios.cfg", launcher_chose_bios ? s.bios_path : fs::path());
    }
    // An empty result keeps the default disc and disc.cfg as they were. A chosen disc is
    // normalised once, and that same path goes to the session, the settings and the file that
    // remembered_disc reads.
    if (!chosen_disc.empty()) {
        start.default_disc_path = normalize_disc_path_for_launch(chosen_disc);
        s.has_disc_path = true;
        s.disc_path = start.default_disc_path;
        write_cached_path(argv0, "disc.cfg", start.default_disc_path);
    }
    // The start disc changes only if a number was set; take_block_back skips that for a one-disc
    // roster.
    if (s.has_disc_selected) player.start_disc = s.disc_selected;

    player.card1_enabled = s.enable1;
    player.card2_enabled = s.enable2;
    player.card1 = s.card1;
    player.card2 = s.card2;
    player.language = s.language;
    player.multitap = s.multitap;
    player.multitap_analog = s.multitap_analog;
    player.p1_device = s.pad_device[0];
    player.p2_device = s.pad_device[1];
    player.p1_mode = s.pad_mode[0];
    player.p2_mode = s.pad_mode[1];
    player.p1_deadzone = s.pad_deadzone[0];
    player.p2_deadzone = s.pad_deadzone[1];
    player.player_name = s.player_name;
    player.skip_launcher = s.skip_launcher;
    g_video_win_w = s.window_width;
    // Merged once more at the end because act_on_result saves these settings next; the registered
    // values in the file then go back as they stand rather than as older copies.
    player_settings_merge(player.settings_path, s);
}

void end_launcher_run(HostStartup &start)
{
    // The worker is joined before SDL shuts down, so it is no longer running when SDL goes away.
    start.overlay_worker.join();
    SDL_Quit();
}

// Returns kStartGoesOn when the session should start, or else the program's exit code. The
// settings passed in are the ones the block was filled from, so fields the block lacks keep their
// values.
int act_on_result(HostStartup &start, int result, const TalvikLauncherCSettings &block, const char *result_path,
                  const fs::path &initial_disc, UserSettings &settings)
{
    switch (result) {
    case TALVIK_LAUNCHER_PLAY:
        g_launcher_record_replay = block.record_replay > 0 ? 1 : 0;
        // The block must be taken back before apply_launcher_play, which copies from these
        // settings into the start values. Saving comes last because that call also adds the chosen
        // disc.
        take_block_back(start, block, true, settings);
        apply_launcher_play(start, block, result_path, settings);
        QuillfernV4::save_user_settings(start.player.settings_path, settings);
        return kStartGoesOn;
    case TALVIK_LAUNCHER_QUIT:
        // Quitting keeps the player's changes but passes false for play, so no disc number is
        // recorded and no start values are set.
        take_block_back(start, block, false, settings);
        player_settings_merge(start.player.settings_path, settings);
        QuillfernV4::save_user_settings(start.player.settings_path, settings);
        std::puts("quillfern: launcher closed; exiting.");
        psx_crash_trace_set_exit_origin("launcher_closed");
        end_launcher_run(start);
        return 0;
    case TALVIK_LAUNCHER_RELAUNCH:
        std::puts("quillfern: relaunch after generate/rebuild");
        psx_crash_trace_set_exit_origin("setup_relaunch");
        // The worker has to finish before the relaunch, since the call below may not return.
        start.overlay_worker.join();
        // The disc the launcher reports goes first, then the one it was opened with. The temporary
        // string behind c_str() lives until the call ends. Nothing from the block is saved on this
        // path.
        psx_game_codegen_relaunch_or_exit(result_path[0] ? result_path : initial_disc.string().c_str());
        SDL_Quit();
        return 1;
    // Ends with exit code 1 and leaves settings.toml as it was.
    case TALVIK_LAUNCHER_ABORT:
        end_launcher_run(start);
        return 1;
    // A result with no case of its own lets the session start with the values it had before the
    // launcher, and the block is ignored.
    default:
        return kStartGoesOn;
    }
}

// Asks the file itself, because the effective renderer alone does not tell whether software came
// from the player or from elsewhere. A file that cannot be read counts as not having chosen it.
bool settings_file_chose_software(const fs::path &path)
{
    try {
        const UserSettings file = QuillfernV4::load_user_settings(path);
        return file.has_renderer && file.renderer == PSX_RENDERER_SOFTWARE;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

// Runs without a window and gives its answer as one printed line and an exit code: 0 for a disc
// that passes, 1 for anything else.
int startup_launcher_disc_check(HostStartup &start)
{
    g_lnch_expected_serial = start.game.expected_serial;
    g_lnch_expected_crc = start.game.expected_crc;
    g_lnch_has_crc = start.game.has_expected_crc;
    // A null argv0 becomes an empty text.
    g_lnch_argv0 = argv0_of(start) ? argv0_of(start) : "";
    // A disc given with --disc is checked in place of the default one.
    const fs::path given = start.options.disc_path ? fs::path(*start.options.disc_path) : start.default_disc_path;
    const fs::path disc = normalize_disc_path_for_launch(given);
    TalvikLauncherCDiscVerify verify{};
    const int checked = qe_disc_verify(disc.c_str(), &verify);
    // The last byte is forced to zero because the serial is printed as a C string below.
    verify.serial[sizeof verify.serial - 1] = '\0';
    std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
                g_lnch_expected_serial.c_str(), verify.serial, verify.verdict, verify.identified, verify.regional_pick,
                g_lnch_has_crc, g_active_config_path.c_str());
    // Flushed before the results are judged, so the report line is out ahead of any message on
    // stderr.
    std::fflush(stdout);
    // A result of 0 gets its own message because no disc was given; a negative result fails in the
    // final return without one.
    if (checked == 0) {
        std::fprintf(stderr, "quillfern: --launcher-disc-check: no disc given (--disc IMAGE)\n");
        return 1;
    }
    return checked > 0 && disc_check_passes(verify) ? 0 : 1;
}

int startup_run_launcher(HostStartup &start)
{
    if (!launcher_wanted(start.options.launcher_requested, start.options.no_launcher, start.player.skip_launcher))
        return kStartGoesOn;
    launcher_boot_timing_mark("host:before_sdl_init");
    // Failing here is not fatal: the launcher is left out and the session starts with the settings
    // it already has.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "quillfern: launcher not shown: SDL could not start (%s)\n", SDL_GetError());
        return kStartGoesOn;
    }
    launcher_boot_timing_mark("host:after_sdl_init");
    // SDL was started just above and is shut down in act_on_result on the paths that end the
    // program, so the launcher is asked to leave it running.
    talvik_launcher_set_preserve_sdl(1);

    const char *argv0 = argv0_of(start);
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    g_lnch_expected_serial = start.game.expected_serial;
    g_lnch_expected_crc = start.game.expected_crc;
    g_lnch_has_crc = start.game.has_expected_crc;
    g_lnch_argv0 = argv0 ? argv0 : "";
    g_lnch_lobby_url = start.player.lobby_url;

    // Kept for the whole run: the block is filled from it now, and the same object later takes the
    // result.
    UserSettings settings = launcher_user_settings(start);
    TalvikLauncherCSettings block;
    fill_block(start, settings, settings_file_chose_software(start.player.settings_path), block);
    const std::string given_bios = start.options.bios_given ? start.options.bios_path : std::string();
    // Must follow fill_block, which resets the block, and come before run_setup_checks, which
    // tests this path and may empty it.
    launcher_copy_text(block.bios_path, sizeof block.bios_path, launcher_bios_path(given_bios, argv0).string());

    // Declared in this scope so that the texts behind the info's pointers outlive the launcher
    // window.
    GameDescription description;
    describe_game(start, description);
    // The disc named with --disc is the launcher's first choice, as it is the session's.
    fs::path initial_disc = start.options.disc_path ? normalize_disc_path_for_launch(*start.options.disc_path)
                                                    : start.default_disc_path;
    // May replace or clear the first disc and empty the block's BIOS path, so it has to run before
    // either is handed to the window.
    run_setup_checks(start, initial_disc, block, description.info);
    offer_bios_choice(exe_dir, description.info);

    // START FROM lists the slots where this session will look for them.
    psx_start_from_set_session_saves(start.player.memcard_dir.string().c_str());
    launcher_boot_timing_mark("host:setup_checks_done");
    // Starts zeroed, so a launcher that writes no path leaves an empty text, which is later read
    // as no disc chosen.
    char result_path[TALVIK_LAUNCHER_RESULT_PATH_CAP] = {};
    launcher_boot_timing_mark("host:before_run_window");
    const std::string title = launcher_window_title(start.game.title);
    const int result = talvik_launcher_run_window(title.c_str(), &block, &description.info, exe_dir.c_str(),
                                                  initial_disc.c_str(), result_path, sizeof result_path);
    launcher_boot_timing_mark("host:after_run_window");
    // Ends the text inside the buffer even if the launcher filled it to the last byte, since it is
    // read as a C string from here on.
    result_path[sizeof result_path - 1] = '\0';
    return act_on_result(start, result, block, result_path, initial_disc, settings);
}
