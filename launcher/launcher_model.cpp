// The launcher model: filling it from the game's description and the player's settings, handing the
// settings back, the views with the lobby hook, restoring the game's defaults, and the player seats.
#include "launcher/launcher_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/tvui_psx_binds.h"

namespace {

// Highest view number launcher_model_set_view accepts. It is larger than the last index of
// kViewNames, so launcher_view_name answers "?" for views 8 and 9.
constexpr int kMaxView = 9;
// Starting input delay, and also the replacement when a resumed room reports a delay below 2.
constexpr int kDefaultInputDelay = 6;
constexpr int kDefaultPrediction = 10;
// Size of the two version buffers check_build_tools hands to the update callback, which is told
// this size along with each buffer.
constexpr int kVersionText = 64;

constexpr const char *kViewNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                      "Mods",      "Assist Tools", "Credits", "Lobby"};

// Titles that do not use the analog stick: their pads default to D-Pad.
constexpr const char *kDigitalOnlyTitles[] = {"Lantern Circuit"};

// Rewind depth, rewind interval, window size and interpolation rate are picked from fixed steps. A
// stored value that is not in its list is replaced by a fixed default, not by the nearest entry: a
// depth of 120 becomes 50, not 100.
constexpr int kRewindDepths[] = {50, 100, 150, 200};
constexpr int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
constexpr int kWindowSizes[] = {960, 1280, 1600, 1920};
// The 0 has to stay in the list, because it is also what normalise_video falls back to for an
// unlisted rate.
constexpr int kInterpRates[] = {0, 90, 120, 144, 165, 240};

// One row of the lookup from a game's system name to a profile. Several rows may point at the same
// profile.
struct NamedProfile {
    const char *name;
    const LauncherSystemProfile *profile;
};

// The inputs of the families whose binding stores keep them in an order of their own; the SNES
// and the generic store use the launcher's generic names.
const LauncherPadButton kN64Buttons[] = {
    {"A", 0},          {"B", 1},           {"Z", 2},           {"Start", 3},        {"D-Pad Up", 4},
    {"D-Pad Down", 5}, {"D-Pad Left", 6},  {"D-Pad Right", 7}, {"L", 8},            {"R", 9},
    {"C-Up", 10},      {"C-Down", 11},     {"C-Left", 12},     {"C-Right", 13},     {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17}};
// Each entry pairs a label with its index. The number of entries has to agree with the button
// count in the profile that uses the table, here 12 in kProfileGenesis.
const LauncherPadButton kGenesisButtons[] = {{"Up", 0},    {"Down", 1},  {"Left", 2}, {"Right", 3},
                                             {"A", 4},     {"B", 5},     {"C", 6},    {"Start", 7},
                                             {"X", 8},     {"Y", 9},     {"Z", 10},   {"Mode", 11}};
const LauncherPadButton kEightButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                           {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
const LauncherPadButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                         {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};

// Profiles are filled by position, so a field added to or moved in LauncherSystemProfile shifts
// the meaning of each initialiser here. The third value is the player limit and the fourth the
// button count. A null button table means the generic names apply.
const LauncherSystemProfile kProfileSnes = {"snes", "Super Nintendo", 2, 12, 1, nullptr, 0, 0, false, true,
                                            false, 0, 0, nullptr, nullptr, true, 0, 0, nullptr};
const LauncherSystemProfile kProfileN64 = {"n64", "Nintendo 64", 4, 18, 1, nullptr, 0, 0, true, true,
                                           false, 0, 0, nullptr, kN64Buttons, true, 0, 0, nullptr};
const LauncherSystemProfile kProfileGenesis = {"genesis", "Sega Genesis", 4, 12, 1, nullptr, 0, 0, false, true,
                                               false, 0, 0, nullptr, kGenesisButtons, true, 0, 0, nullptr};
const LauncherSystemProfile kProfileGba = {"gba", "Game Boy Advance", 1, 10, 1, nullptr, 0, 0, false, true,
                                           false, 0, 0, nullptr, kGbaButtons, false, 0, 0, nullptr};
const LauncherSystemProfile kProfileNes = {"nes", "Nintendo Entertainment System", 4, 8, 1, nullptr, 0, 0, false,
                                           true, false, 0, 0, nullptr, kEightButtons, false, 0, 0, nullptr};
const LauncherSystemProfile kProfileGbc = {"gbc", "Game Boy Color", 1, 8, 1, nullptr, 0, 0, false, true,
                                           false, 0, 0, nullptr, kEightButtons, false, 0, 0, nullptr};
const LauncherSystemProfile kProfileGb = {"gb", "Game Boy", 1, 8, 1, nullptr, 0, 0, false, true,
                                          false, 0, 0, nullptr, kEightButtons, false, 0, 0, nullptr};
const LauncherSystemProfile kProfileNds = {"nds", "Nintendo DS", 1, 12, 1, nullptr, 0, 0, false, true,
                                           false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
const LauncherSystemProfile kProfileSms = {"sms", "Master System", 2, 6, 1, nullptr, 0, 0, false, true,
                                           false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
const LauncherSystemProfile kProfileVb = {"vb", "Virtual Boy", 4, 14, 1, nullptr, 0, 0, false, true,
                                          false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
// The two generic profiles differ only in their player limit, 8 against 2. choose_profile takes
// the larger one for a game that offers supersampling.
const LauncherSystemProfile kProfileGeneric8 = {"generic", "Generic", 8, 12, 1, nullptr, 0, 0, false, true,
                                                false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};
const LauncherSystemProfile kProfileGeneric2 = {"generic", "Generic", 2, 12, 1, nullptr, 0, 0, false, true,
                                                false, 0, 0, nullptr, nullptr, false, 0, 0, nullptr};

// Searched from the top by choose_profile, and the first matching row wins. Add an alias for a
// system as a further row with the same profile pointer.
const NamedProfile kNamedProfiles[] = {
    {"PLAYSTATION", &kSystemProfilePsx},
    {"SUPER NINTENDO", &kProfileSnes},
    {"NINTENDO 64", &kProfileN64},
    {"SEGA GENESIS", &kProfileGenesis},
    {"GENESIS", &kProfileGenesis},
    {"GAME BOY ADVANCE", &kProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kProfileNes},
    {"NINTENDO", &kProfileNes},
    {"FAMICOM", &kProfileNes},
    {"FAMICOM DISK SYSTEM", &kProfileNes},
    {"GAME BOY COLOR", &kProfileGbc},
    {"GAME BOY", &kProfileGb},
    {"NINTENDO DS", &kProfileNds},
    {"MASTER SYSTEM", &kProfileSms},
    {"VIRTUAL BOY", &kProfileVb},
};

// N is deduced from the argument, so the list must be a real array. A pointer to its first element
// would not compile.
template <size_t N> bool one_of(int value, const int (&allowed)[N])
{
    return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

// Treats a null pointer and an empty string alike, so callers can test optional text from the game
// in one step.
bool nonempty(const char *text) { return text && text[0]; }

// Brings an index into 0 to count - 1: index 7 in a list of 3 gives 2, and -1 gives 0. An empty
// list gives 0 without calling std::clamp, whose upper bound would then be below its lower bound.
int clamp_to_list(int index, int count) { return count > 0 ? std::clamp(index, 0, count - 1) : 0; }

// Guards the per-seat arrays. The limit is the array size TALVIK_LAUNCHER_MAX_PLAYERS, not the
// game's own max_players, so a seat the game does not use still passes.
bool seat_valid(int player) { return player >= 0 && player < TALVIK_LAUNCHER_MAX_PLAYERS; }

// ---- init: the game's description ----

void copy_game_profile(LauncherModel *m, const TalvikLauncherCGameInfo &g)
{
    // Strings and callbacks are taken over as pointers, not duplicated, so what the game's
    // description points to must outlive the model. Title and region label are given a non-null
    // text here; the other strings may stay null.
    LauncherGameProfile &p = m->game;
    p.title = nonempty(g.title) ? g.title : "Unknown Game";
    p.region_label = g.region_label ? g.region_label : "";
    p.system_name = g.system_name;
    p.rom_cfg_name = g.rom_cfg_name;
    p.widescreen_offered = g.widescreen_offered != 0;
    p.msu1_offered = g.msu1_offered != 0;
    p.msu1_patch_label = g.msu1_patch_label;
    p.msu1_patch_path = g.msu1_patch_path;
    // There is no separate flag for this offer: a non-null path is the offer, even if the path is
    // empty.
    p.sram_offered = g.sram_path != nullptr;
    p.sram_path = g.sram_path;
    p.solar_offered = g.solar_offered != 0;
    p.in_game = g.in_game != 0;
    p.open_launcher_hotkey_offered = g.open_launcher_hotkey_offered != 0;
    p.integer_scale_offered = g.integer_scale_offered != 0;
    p.hdpack_offered = g.hdpack_offered != 0;
    p.password_text_path = g.password_text_path;
    p.password_label = g.password_label;
    p.password_save_path = g.password_save_path;
    p.password_save_label = g.password_save_label;
    // Zero or a negative size means the game gave none, and 2048 is used instead.
    p.password_save_size = g.password_save_size > 0 ? g.password_save_size : 2048;
    p.password_save_offset = g.password_save_offset;
    p.zapper_offered = g.zapper_offered != 0;
    p.disc_verify = g.disc_verify;
    p.memcard_inspect = g.memcard_inspect;
    p.bios_verify = g.bios_verify;
    p.bios_verify_with_rom = g.bios_verify_with_rom;
    p.bios_verify_ctx = g.bios_verify_ctx;
    p.persist_via_callbacks = g.persist_via_callbacks != 0;
    p.persist_setup = g.persist_setup;
    p.persist_setup_discs = g.persist_setup_discs;
    p.persist_ctx = g.persist_ctx;
    p.pgo_optimize = g.pgo_optimize;
    p.pgo_running_text = g.pgo_running_text;
    p.pgo_done_text = g.pgo_done_text;
    p.fmv_timing = g.fmv_timing;
    p.fmv_timing_running_text = g.fmv_timing_running_text;
    p.fmv_timing_done_text = g.fmv_timing_done_text;
}

// The setup jobs exist only in the setup host, and the build-tools step only with its flow.
void copy_setup_jobs(LauncherModel *m, const TalvikLauncherCGameInfo &g)
{
    // Leaving early relies on the memset in launcher_model_init: outside the setup host each job
    // callback stays null and each offer stays false. That includes toolchain_flow, which makes
    // check_build_tools report the tools as done.
    if (!g.setup_host) return;
    LauncherGameProfile &p = m->game;
    p.prepare_disc = g.prepare_disc;
    p.prepare_generate = g.prepare_generate;
    p.bios_prepare = g.bios_prepare;
    p.bios_prepare_title = g.bios_prepare_title;
    p.bios_prepare_note = g.bios_prepare_note;
    p.bios_prepare_button = g.bios_prepare_button;
    p.bios_prepare_running_text = g.bios_prepare_running_text;
    p.bios_prepare_done_text = g.bios_prepare_done_text;
    p.rebuild = g.rebuild;
    p.generate_button_text = g.generate_button_text;
    p.generate_note = g.generate_note;
    p.generate_title = g.generate_title;
    p.generate_running_text = g.generate_running_text;
    p.generate_done_text = g.generate_done_text;
    p.rebuild_running_text = g.rebuild_running_text;
    p.rebuild_done_text = g.rebuild_done_text;
    p.generate_offered = g.generate_offered != 0;
    p.rebuild_offered = g.rebuild_offered != 0;
    p.rebuild_restarts = g.rebuild_restarts != 0;
    p.generate_required = g.generate_required != 0;
    p.toolchain_flow = g.toolchain_flow != 0;
    // Without the flow the three toolchain callbacks stay null, even if the game supplied them.
    if (!p.toolchain_flow) return;
    p.toolchain_is_ready = g.toolchain_is_ready;
    p.toolchain_ensure = g.toolchain_ensure;
    p.toolchain_update_available = g.toolchain_update_available;
}

// Up to and including the last separator; empty without one or when it lies at 511 or later.
void set_user_dir(LauncherModel *m, const char *config_ini_path)
{
    // Cleared first, so each early return below leaves an empty directory instead of a partial
    // one.
    m->game.user_dir[0] = '\0';
    if (!config_ini_path) return;
    // Both slash kinds count, whichever comes last. For "saves/config.ini" last is 5, so six
    // bytes, "saves/", are copied and the terminator goes to index 6.
    long last = -1;
    for (long i = 0; config_ini_path[i]; ++i)
        if (config_ini_path[i] == '/' || config_ini_path[i] == '\\') last = i;
    // Needs room for last + 1 characters and the terminator. A path that is too long is dropped
    // whole, since a shortened one would name a different directory.
    if (last < 0 || last >= static_cast<long>(sizeof m->game.user_dir) - 1) return;
    std::memcpy(m->game.user_dir, config_ini_path, static_cast<size_t>(last) + 1);
    m->game.user_dir[last + 1] = '\0';
}

// Lists are borrowed pointers with separate counts. The renderer and resolution counts are copied
// unchecked, so normalise_renderer and normalise_video test pointer and count together before
// reading an entry.
void copy_option_lists(LauncherModel *m, const TalvikLauncherCGameInfo &g)
{
    LauncherOptionLists &o = m->options;
    o.audio_devices = g.audio_devices;
    o.audio_device_count = g.audio_device_count;
    o.renderer_labels = g.renderer_labels;
    o.renderer_count = g.renderer_count;
    o.renderer_ids = g.renderer_ids;
    o.renderer_note = g.renderer_note;
    o.resolution_labels = g.resolution_labels;
    o.resolution_values = g.resolution_values;
    o.resolution_count = g.resolution_count;
    o.resolution_note = g.resolution_note;
    o.render_pipeline_offered = g.render_pipeline_offered != 0;
    o.linear_filter_hidden = g.linear_filter_hidden != 0;
    o.bindings_card_hidden = g.bindings_card_hidden != 0;
    o.mouse_offered = g.mouse_offered != 0;
    o.gyro_offered = g.gyro_offered != 0;
    o.scaling_filter_offered = g.scaling_filter_offered != 0;
    o.affine_filter_offered = g.affine_filter_offered != 0;
    o.frame_blend_offered = g.frame_blend_offered != 0;
    o.run_ahead_offered = g.run_ahead_offered != 0;
    o.record_replay_offered = g.record_replay_offered != 0;
    o.shader_offered = g.shader_offered != 0;
    // Both the flag and the callback table are needed. The table itself is stored below even when
    // netplay is not offered, so code that must respect the offer has to test netplay_available
    // and not just the pointer.
    o.netplay_available = g.netplay_offered != 0 && g.netplay != nullptr;
    o.netplay_view_hook = g.netplay_view_hook;
    o.netplay_regions = g.netplay_regions;
    // Held to 0 to 16, and forced to 0 without netplay. With a count of 0, normalise_settings sets
    // the stored region back to 0.
    o.netplay_region_count = o.netplay_available ? std::clamp(g.netplay_region_count, 0, 16) : 0;
    o.netplay_view_names = g.netplay_view_names;
    o.netplay_view_count =
        o.netplay_available && g.netplay_view_names ? std::clamp(g.netplay_view_count, 0, 16) : 0;
    o.setup_host = g.setup_host != 0;
    o.netplay = g.netplay;
    o.mod_provider = g.mod_provider;
}

// Covers the ROM patch offer and the display options. The order matters in two places:
// assist_count must be settled before assist_pad_button is checked against it, and ff_speed_min
// before ff_speed_max.
void copy_patch_and_display(LauncherModel *m, const TalvikLauncherCGameInfo &g)
{
    LauncherRomPatch &r = m->patch;
    r.rom_patch_offered = g.rom_patch_offered != 0;
    r.rom_patch_note = g.rom_patch_note;
    r.rom_patch_cache_dir = g.rom_patch_cache_dir;
    r.rom_patch_expected_sha1 = g.rom_patch_expected_sha1;

    LauncherDisplayOptions &d = m->display;
    d.view_mode_labels = g.view_mode_labels;
    d.view_mode_count = g.view_mode_count;
    d.view_mode_experimental = g.view_mode_experimental != 0;
    d.view_mode_row_label = g.view_mode_row_label;
    d.view_mode_tooltip = g.view_mode_tooltip;
    d.adaptive_view_offered = g.adaptive_view_offered != 0;
    d.display_layout_labels = g.display_layout_labels;
    d.display_layout_count = g.display_layout_count;
    d.assist_tools_offered = g.assist_tools_offered != 0;
    d.assist_tools_note = g.assist_tools_note;
    d.virtual_stylus_offered = g.virtual_stylus_offered != 0;
    d.bindings_reset_offered = g.bindings_reset_offered != 0;
    d.assist_labels = g.assist_labels;
    d.assist_count = std::clamp(g.assist_count, 0, TALVIK_LAUNCHER_SHORTCUTS);
    // The game counts its buttons from 1 and the model from 0, with -1 for none. With an
    // assist_count of 4, a given 3 becomes 2, while 0 and 5 both become -1.
    d.assist_pad_button = g.assist_pad_button >= 1 && g.assist_pad_button <= d.assist_count ? g.assist_pad_button - 1 : -1;
    d.credits_text = g.credits_text;
    // A minimum below 1 becomes 2, and the maximum is then raised to at least the minimum. A game
    // that gives 0 for both ends up with the range 2 to 2, which keeps the later std::clamp on
    // ff_speed valid.
    d.ff_speed_min = g.ff_speed_min < 1 ? 2 : g.ff_speed_min;
    d.ff_speed_max = std::max(g.ff_speed_max, d.ff_speed_min);
    d.ff_speed_scale = g.ff_speed_scale >= 1 && g.ff_speed_scale <= 1000 ? g.ff_speed_scale : 1;
}

// Keeps pattern pointer and count consistent: either both are usable or the pointer is null and
// the count 0. The label is passed on in both cases, so it can be present without any patterns.
void copy_pick_list(const char *const *patterns, int count, const char *label, const char *const *&out_patterns,
                    s32 &out_count, const char *&out_label)
{
    const bool present = patterns && count >= 1;
    out_patterns = present ? patterns : nullptr;
    out_count = present ? count : 0;
    out_label = label;
}

// Most optional lists are stored only when pointer and count agree, so later steps can test the
// pointer alone. Fields that are skipped here keep the zero from the memset in
// launcher_model_init.
void copy_media(LauncherModel *m, const TalvikLauncherCGameInfo &g)
{
    LauncherMediaRequirements &r = m->media;
    // Zero means the game did not say and gives 2, while a negative number is clamped to 1. This
    // is not the final limit, as init_profile lowers it further to what the system profile
    // supports.
    r.max_players = g.max_players == 0 ? 2 : std::clamp(g.max_players, 1, TALVIK_LAUNCHER_MAX_PLAYERS);
    r.rom_crc32 = g.rom_crc32;
    r.rom_crc32_known = g.rom_crc32_known;
    r.rom_sha256_list = g.rom_sha256_list;
    r.rom_sha256_count = g.rom_sha256_count;
    r.rom_sha1_list = g.rom_sha1_list;
    r.rom_sha1_count = g.rom_sha1_count;
    // An empty list is turned into a null pointer with count 0.
    const bool fingerprints = g.rom_fingerprints && g.rom_fingerprint_count >= 1;
    r.rom_fingerprints = fingerprints ? g.rom_fingerprints : nullptr;
    r.rom_fingerprint_count = fingerprints ? g.rom_fingerprint_count : 0;
    r.rom_wrong_note = g.rom_wrong_note;
    r.rom_identify = g.rom_identify;
    r.rom_identify_ctx = g.rom_identify_ctx;
    r.pad_modes_offered = g.pad_modes_offered != 0;
    r.analog_offered = g.analog_offered != 0;
    r.default_pad_mode = std::clamp(g.default_pad_mode, 0, 2);
    r.controller_panel_hidden = g.controller_panel_hidden != 0;
    r.aspect_flags = g.aspect_flags;
    r.window_size_offered = g.window_size_offered != 0;
    r.renderer_choice_offered = g.renderer_choice_offered != 0;
    r.supersampling_offered = g.supersampling_offered != 0;
    r.aa_offered = g.aa_offered != 0;
    r.texture_filter_offered = g.texture_filter_offered != 0;
    // Labels and values are parallel arrays sharing one count, so they are taken together or not
    // at all. normalise_video takes a non-null texture_filter_values to mean there is at least one
    // entry and reads element 0.
    if (g.texture_filter_labels && g.texture_filter_values && g.texture_filter_count >= 1) {
        r.texture_filter_labels = g.texture_filter_labels;
        r.texture_filter_values = g.texture_filter_values;
        r.texture_filter_count = g.texture_filter_count;
    }
    r.fmv_filter_offered = g.fmv_filter_offered != 0;
    r.screen_kind_offered = g.screen_kind_offered != 0;
    r.scanlines_offered = g.scanlines_offered != 0;
    copy_pick_list(g.image_pick_patterns, g.image_pick_count, g.image_pick_label, r.image_pick_patterns,
                   r.image_pick_count, r.image_pick_label);
    r.frame_interp_offered = g.frame_interp_offered != 0;
    r.spu_hq_offered = g.spu_hq_offered != 0;
    r.rewind_offered = g.rewind_offered != 0;
    r.vsync_offered = g.vsync_offered != 0;
    r.skip_fmv_offered = g.skip_fmv_offered != 0;
    r.bios_applies = g.bios_applies != 0;
    r.bios_expected_label = g.bios_expected_label;
    copy_pick_list(g.bios_pick_patterns, g.bios_pick_count, g.bios_pick_label, r.bios_pick_patterns, r.bios_pick_count,
                   r.bios_pick_label);
    r.deadzone_offered = g.deadzone_offered != 0;
    r.identity_offered = g.identity_offered != 0;
    r.identity_note = g.identity_note;
    r.media_noun = g.media_noun ? g.media_noun : "ROM";
    r.languages = g.languages;
    r.language_count = g.language_count;
}

// The leading roster entries with a default path, at most the roster's count and 8.
void copy_roster(LauncherModel *m, const TalvikLauncherCGameInfo &g)
{
    LauncherDiscRoster &r = m->roster;
    // The first entry decides whether there is a roster at all. Without it disc_count stays 0, and
    // normalise_settings then sets disc_selected to -1.
    if (!g.discs || g.disc_count < 1 || !nonempty(g.discs[0].default_path)) return;
    // Counting stops at the first entry without a default path. If entries 0, 1 and 3 have paths
    // but entry 2 has none, the roster holds two discs and entry 3 is not reached.
    int count = 0;
    while (count < g.disc_count && count < TALVIK_LAUNCHER_MAX_DISCS && nonempty(g.discs[count].default_path)) ++count;
    r.discs = g.discs;
    r.disc_count = count;
}

// Entry point for the copying steps. They write only into the model and do not look at the
// player's settings, so it can run before those are stored.
void copy_game_info(LauncherModel *m, const TalvikLauncherCGameInfo *g)
{
    // Without a description only the fields whose neutral value is not zero need setting. The pad
    // button must be -1, because 0 would name the first assist entry.
    if (!g) {
        m->game.title = "Unknown Game";
        m->game.region_label = "";
        m->media.max_players = 2;
        m->media.media_noun = "ROM";
        m->display.assist_pad_button = -1;
        return;
    }
    copy_game_profile(m, *g);
    copy_setup_jobs(m, *g);
    set_user_dir(m, g->config_ini_path);
    m->paks.pak_port_count = std::clamp(g->pak_port_count, 0, TALVIK_LAUNCHER_PAK_PORTS);
    m->paks.pak_inspect = g->pak_inspect;
    copy_option_lists(m, *g);
    copy_patch_and_display(m, *g);
    copy_media(m, *g);
    copy_roster(m, *g);
}

// ---- init: the settings ----

void normalise_settings(LauncherModel *m)
{
    // Needs the option counts, the roster and the speed range from copy_game_info, so it must run
    // after that. It edits the settings in place, and launcher_model_commit later hands back the
    // corrected values.
    TalvikLauncherCSettings &s = m->settings;
    if (s.netplay_region < 0 || s.netplay_region >= m->options.netplay_region_count) s.netplay_region = 0;
    if (s.netplay_view < 0 || s.netplay_view >= m->options.netplay_view_count) s.netplay_view = 0;
    // selected_disc counts from 1 and disc_selected from 0. With two discs, a stored 3 gives index
    // 1 and a stored 0 gives index 0; an empty roster gives -1.
    m->roster.disc_selected =
        m->roster.disc_count > 0 ? std::clamp(s.selected_disc - 1, 0, m->roster.disc_count - 1) : -1;
    if (!one_of(s.rewind_depth, kRewindDepths)) s.rewind_depth = 50;
    if (!one_of(s.rewind_interval, kRewindIntervals)) s.rewind_interval = 15;
    // The enabled flag may stay set only while the game offers patches and a path is stored.
    // Otherwise both are cleared together, so no enabled patch is left without a file.
    if (!m->patch.rom_patch_offered || !s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    // The work path and checksum do not carry over from the stored settings; each start begins
    // with both empty.
    s.rom_patch_work[0] = '\0';
    s.rom_patch_sha1[0] = '\0';
    s.ff_toggle_mode = s.ff_toggle_mode != 0;
    // A speed below 1 means unset and takes the minimum, while any other speed is clamped. With a
    // range of 2 to 8, 0 gives 2 and 12 gives 8.
    s.ff_speed = s.ff_speed < 1 ? m->display.ff_speed_min
                                : std::clamp(s.ff_speed, m->display.ff_speed_min, m->display.ff_speed_max);
}

// Decides where the shortcut defaults come from. If the game supplies both tables they become the
// defaults and fill the gaps in the player's settings; otherwise the settings as they arrived
// serve as the defaults.
void init_shortcuts(LauncherModel *m, const TalvikLauncherCGameInfo *g)
{
    LauncherDisplayOptions &d = m->display;
    TalvikLauncherCSettings &s = m->settings;
    if (g && g->assist_key_defaults && g->assist_pad_defaults) {
        // The size is that of the model's array, so the game's tables must hold that many entries
        // even if assist_count is smaller.
        std::memcpy(d.assist_key_defaults, g->assist_key_defaults, sizeof d.assist_key_defaults);
        std::memcpy(d.assist_pad_defaults, g->assist_pad_defaults, sizeof d.assist_pad_defaults);
        for (int i = 0; i < d.assist_count; ++i) {
            // Zero marks a shortcut that was not set. A shortcut the player left at 0 therefore
            // gets the game's default again at each start.
            if (s.shortcut_keys[i] == 0) s.shortcut_keys[i] = d.assist_key_defaults[i];
            if (s.shortcut_pads[i] == 0) s.shortcut_pads[i] = d.assist_pad_defaults[i];
        }
        return;
    }
    std::memcpy(d.assist_key_defaults, s.shortcut_keys, sizeof d.assist_key_defaults);
    std::memcpy(d.assist_pad_defaults, s.shortcut_pads, sizeof d.assist_pad_defaults);
}

// Settings for filters and blending that the game does not offer are left untouched here, whereas
// record_replay is forced to 0 without its offer.
void normalise_filters(LauncherModel *m)
{
    TalvikLauncherCSettings &s = m->settings;
    const LauncherOptionLists &o = m->options;
    if (o.scaling_filter_offered) {
        s.linear_filtering = s.linear_filtering != 0;
        // Linear filtering and sharp scaling exclude each other, and linear wins when both are
        // stored as on. linear_filtering must already be reduced to 0 or 1 above.
        s.sharp_fractional = s.linear_filtering ? 0 : s.sharp_fractional != 0;
    }
    if (o.frame_blend_offered) s.frame_blend = s.frame_blend != 0;
    if (o.run_ahead_offered) s.run_ahead = std::clamp(s.run_ahead, 0, 4);
    s.record_replay = o.record_replay_offered && s.record_replay != 0;
}

// ---- init: netplay ----

void init_player_name(LauncherModel *m)
{
    TalvikLauncherCSettings &s = m->settings;
    const TalvikLauncherCNetplayCallbacks *np = m->options.netplay;
    // The netplay callback is asked only when no name is stored. The result goes into the
    // settings, so launcher_model_commit hands it back with the rest.
    if (!s.netplay_name[0] && np && np->default_player_name) lm_copy(s.netplay_name, np->default_player_name(np->context));
    lm_copy(m->np.np_name, s.netplay_name);
    if (np && np->server_label) {
        const char *server = np->server_label(np->context);
        // An empty or null label leaves np_lobby_url as it was, which at init is empty.
        if (nonempty(server)) lm_copy(m->np.np_lobby_url, server);
    }
    // With the name "Player" the room is titled "Player's Lobby". Without a name the title stays
    // empty instead of starting with a bare "'s".
    if (m->np.np_name[0])
        std::snprintf(m->np.np_room_title, sizeof m->np.np_room_title, "%s's Lobby", m->np.np_name);
}

// These are only starting values. init_room_size and resume_lobby may replace the rollback flag
// and the input delay with what the callbacks report, so this has to run before both.
void init_netplay_defaults(LauncherModel *m)
{
    LauncherNetplayState &n = m->np;
    // The value -1 stands for no selection, since 0 is a valid list index.
    n.np_selected_lobby = -1;
    lm_copy(n.np_port, "7777");
    lm_copy(n.np_host_address, "Detecting...");
    lm_copy(n.np_direct_address, "127.0.0.1");
    lm_copy(n.np_direct_port, "7777");
    n.np_input_delay = kDefaultInputDelay;
    n.np_input_prediction = kDefaultPrediction;
    n.np_rollback = true;
    m->mods.mod_selected_feature = 0;
    m->mods.mods_show_packages = false;
}

// Announces the room size to the netplay side and takes its answer about rollback.
void init_room_size(LauncherModel *m)
{
    const TalvikLauncherCNetplayCallbacks *np = m->options.netplay;
    m->np.np_room_max_players = launcher_model_netplay_room_max_players(m, false);
    if (np && np->set_max_players) {
        const int rollback = np->set_max_players(np->context, m->np.np_room_max_players);
        // A negative answer leaves the rollback flag as it was; 0 turns it off and any positive
        // number turns it on.
        if (rollback >= 0) m->np.np_rollback = rollback != 0;
    }
}

// ---- init: the system profile ----

const LauncherSystemProfile *choose_profile(const TalvikLauncherCGameInfo *g)
{
    const char *name = g ? g->system_name : nullptr;
    // A name that matches no row is not an error. The search then falls through to the guesses
    // below, just as if no name had been given.
    if (nonempty(name))
        for (const NamedProfile &row : kNamedProfiles)
            if (lps_streq_ci(name, row.name)) return row.profile;
    // Any one of these four offers is enough to choose the PlayStation profile when the name did
    // not settle it.
    if (g && (g->pad_modes_offered || g->window_size_offered || g->renderer_choice_offered || g->bios_applies))
        return &kSystemProfilePsx;
    // The last resort, also reached with no description at all, which gives the two-player generic
    // profile. The result is therefore never null.
    return g && g->supersampling_offered ? &kProfileGeneric8 : &kProfileGeneric2;
}

// Must come before init_pad_modes, normalise_video, normalise_input and init_labels, which all
// read media.system.
void init_profile(LauncherModel *m, const TalvikLauncherCGameInfo *g)
{
    TalvikLauncherCSettings &s = m->settings;
    s.adaptive_view = m->display.adaptive_view_offered && s.adaptive_view != 0;
    // Only a negative value turns a card off. A stored 0 counts as on, so settings that are all
    // zero start with the cards enabled.
    for (s32 &enabled : s.memcard_enabled) enabled = enabled >= 0 ? 1 : 0;
    m->media.system = choose_profile(g);
    // Profiles are compared by address, so this holds only for the one shared kSystemProfilePsx
    // object and not for a copy of it.
    m->options.start_from_offered = m->media.system == &kSystemProfilePsx;
    // The smaller of the game's and the system's limit applies, but at least 1. A game that gives
    // no number has 2 from copy_media, and on a one-player handheld that becomes 1.
    m->media.max_players = std::max(1, std::min(m->media.max_players, m->media.system->max_players));
    m->start.start_count = 0;
    m->start.start_selected = -1;
}

// ---- init (with the seats below): pad modes ----

void check_pad_mode(LauncherModel *m, int player)
{
    TalvikLauncherCSettings &s = m->settings;
    // A reference into the settings, so each assignment below changes the stored value directly.
    s32 &mode = s.pad_mode[player];
    if (!m->media.analog_offered) {
        mode = m->media.default_pad_mode;
        return;
    }
    const bool digital_title = lm_on_digital_list(m->game.title);
    const LauncherSystemProfile *profile = m->media.system;
    if (lm_profile_lists_pad_modes(m)) {
        // Reading entry 0 is fine here because lm_profile_lists_pad_modes has just confirmed a
        // non-empty list.
        if (!lm_profile_pad_mode(m, mode)) mode = profile->pad_modes[0].mode;
        return;
    }
    // A stored 0 means no choice yet and gives D-Pad for a title on the digital list and analog
    // for others. The NeGcon is kept only on the PlayStation profile.
    if (mode == 0) mode = digital_title ? TALVIK_PAD_DPAD : TALVIK_PAD_ANALOG;
    else if (mode == TALVIK_PAD_NEGCON && !lm_is_psx_profile(m)) mode = TALVIK_PAD_ANALOG;
    // A keyboard has no stick, so its seat is moved to D-Pad even from a stored analog choice. On
    // a digital title the stored mode is kept, and a NeGcon choice survives as well.
    if (!digital_title && s.input_source[player] == TALVIK_SOURCE_KEYBOARD && mode != TALVIK_PAD_NEGCON)
        mode = TALVIK_PAD_DPAD;
}

// Runs over all seats, not just the first max_players, so the stored mode of an unused seat is
// settled too.
void init_pad_modes(LauncherModel *m)
{
    for (int player = 0; player < TALVIK_LAUNCHER_MAX_PLAYERS; ++player) {
        if (m->media.pad_modes_offered) check_pad_mode(m, player);
        else m->settings.pad_mode[player] = m->media.default_pad_mode;
    }
}

// Looks up what is in each pak port. A port's result counts only while pak_info_valid is true;
// ports without a ROM path, or whose inspection fails, keep an empty record.
void init_paks(LauncherModel *m)
{
    LauncherPakState &p = m->paks;
    // Bounded by the array size as well as by the game's port count.
    for (int port = 0; port < TALVIK_LAUNCHER_PAK_PORTS && port < p.pak_port_count; ++port) {
        p.pak_info[port] = TalvikLauncherCPakInfo{};
        p.pak_info_valid[port] = false;
        const char *rom = m->settings.pak_rom_paths[port];
        if (!p.pak_inspect || !rom[0]) continue;
        // An empty save path is passed as null, so the callback can tell that there is no save
        // file.
        const char *save = m->settings.pak_save_paths[port][0] ? m->settings.pak_save_paths[port] : nullptr;
        // The callback fills a local record, copied over only on success. A failed inspection thus
        // cannot leave half-filled data in the model.
        TalvikLauncherCPakInfo info{};
        if (p.pak_inspect(rom, save, &info, 0)) {
            p.pak_info[port] = info;
            p.pak_info_valid[port] = true;
        }
    }
}

// ---- init: display settings ----

bool aspect_allowed(int aspect, int flags) { return aspect == 0 || ((aspect == 1 || aspect == 2) && (flags & (1 << aspect))); }

// Returns the first position of the value, or -1 when it is missing. A count of zero or less also
// gives -1 without reading the array.
int index_of(const s32 *values, int count, int value)
{
    for (int i = 0; i < count; ++i)
        if (values[i] == value) return i;
    return -1;
}

// Works by one of three schemes, in order of preference: stable ids, then a list of labels, then a
// plain switch of 0 or 1. In the first the stored id decides and the stored index is ignored.
void normalise_renderer(LauncherModel *m)
{
    TalvikLauncherCSettings &s = m->settings;
    const LauncherOptionLists &o = m->options;
    if (o.renderer_ids && o.renderer_count > 0) {
        int found = -1;
        // An empty stored id ends the loop at once, which leaves found at -1 and selects entry 0.
        for (int i = 0; s.renderer_id[0] && i < o.renderer_count && found < 0; ++i)
            if (o.renderer_ids[i] && std::strcmp(o.renderer_ids[i], s.renderer_id) == 0) found = i;
        s.renderer = found >= 0 ? found : 0;
        // Written back so that index and id agree, also when an unknown id was replaced by entry
        // 0.
        lm_copy(s.renderer_id, o.renderer_ids[s.renderer]);
        return;
    }
    if (o.renderer_labels && o.renderer_count > 0) {
        // An index within the list is kept as it is. Only an invalid one triggers the search for
        // the first label containing "OpenGL", and entry 0 is used if there is none.
        if (s.renderer >= 0 && s.renderer < o.renderer_count) return;
        s.renderer = 0;
        for (int i = 0; i < o.renderer_count; ++i)
            if (o.renderer_labels[i] && std::strstr(o.renderer_labels[i], "OpenGL")) {
                s.renderer = i;
                break;
            }
        return;
    }
    s.renderer = s.renderer != 0;
}

// Depends on init_profile for media.system and on copy_game_info for the lists. Some settings are
// clamped to the nearest valid value, while others go back to a fixed default when out of range.
void normalise_video(LauncherModel *m)
{
    TalvikLauncherCSettings &s = m->settings;
    const LauncherMediaRequirements &r = m->media;
    const LauncherDisplayOptions &d = m->display;
    // When the game supplies view modes, the aspect setting serves as an index into that list and
    // aspect_flags is not consulted.
    if (d.view_mode_labels && d.view_mode_count > 0) s.aspect = clamp_to_list(s.aspect, d.view_mode_count);
    else if (!aspect_allowed(s.aspect, r.aspect_flags)) s.aspect = 0;
    s.display_layout = d.display_layout_labels ? clamp_to_list(s.display_layout, d.display_layout_count) : 0;
    if (r.window_size_offered && !one_of(s.window_size, kWindowSizes)) s.window_size = 960;
    if (r.supersampling_offered) s.supersampling = std::clamp(s.supersampling, 1, 4);
    const LauncherOptionLists &o = m->options;
    // An unlisted resolution is replaced by the first one offered. Both arrays and a positive
    // count are required before element 0 is read.
    if (r.supersampling_offered && o.resolution_labels && o.resolution_values && o.resolution_count > 0 &&
        index_of(o.resolution_values, o.resolution_count, s.internal_resolution) < 0)
        s.internal_resolution = o.resolution_values[0];
    // A profile without a number of screen kinds counts as having 4, so the setting is then held
    // to 0 to 3.
    const int kinds = r.system && r.system->screen_kind_count > 0 ? r.system->screen_kind_count : 4;
    s.screen_kind = std::clamp(s.screen_kind, 0, kinds - 1);
    if (r.texture_filter_values) {
        if (index_of(r.texture_filter_values, r.texture_filter_count, s.texture_filter) < 0)
            s.texture_filter = r.texture_filter_values[0];
    } else {
        s.texture_filter = std::clamp(s.texture_filter, 0, 1);
    }
    // This resets instead of clamping: a stored 0 becomes 4, the same as a stored 9. vsync below
    // works the same way, with 1 as its default.
    if (s.fmv_filter < 1 || s.fmv_filter > 4) s.fmv_filter = 4;
    if (r.renderer_choice_offered) normalise_renderer(m);
    if (!one_of(s.interp_fps, kInterpRates)) s.interp_fps = 0;
    if (s.vsync < 1 || s.vsync > 4) s.vsync = 1;
    s.language = r.languages ? clamp_to_list(s.language, r.language_count) : 0;
}

// Dead zones count in steps of five percent, at most half the stick.
int normalised_deadzone(int percent)
{
    // Rounds down for both signs, as plain integer division would round negative numbers towards
    // zero. 13 gives 10; 63 gives 60 and is clamped to 50; -3 gives -5 and is clamped to 0.
    const int stepped = percent >= 0 ? percent / 5 * 5 : -((-percent + 4) / 5 * 5);
    return std::clamp(stepped, 0, 50);
}

// Each block runs only if the game offers the feature or the profile has it, so settings for
// absent devices pass through unchanged.
void normalise_input(LauncherModel *m)
{
    TalvikLauncherCSettings &s = m->settings;
    if (m->media.deadzone_offered)
        for (int player = 0; player < 2; ++player) s.deadzone[player] = normalised_deadzone(s.deadzone[player]);
    if (m->options.mouse_offered) {
        // A sensitivity of zero or less means the mouse was never set up, and the whole group is
        // then filled, including player 1's input source. As the sensitivity becomes positive,
        // later starts with the saved settings only clamp it and keep the player's other choices.
        if (s.mouse_sensitivity <= 0.0f) {
            s.input_source[0] = TALVIK_SOURCE_KEYBOARD;
            s.mouse_port = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_buttons[0] = 0;
            s.mouse_buttons[1] = 2;
            s.mouse_buttons[2] = -1;
        } else {
            s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    if (m->options.gyro_offered)
        s.gyro_sensitivity = s.gyro_sensitivity <= 0.0f ? 1.0f : std::clamp(s.gyro_sensitivity, 0.25f, 4.0f);
    if (m->media.system && m->media.system->has_ws_cells)
        s.ws_cells = s.ws_cells == 0 ? 8 : std::clamp(s.ws_cells, 1, 16);
}

// ---- init: the initial image ----

void select_initial_image(LauncherModel *m, const TalvikLauncherCGameInfo *g, const char *initial_path)
{
    const char *given = initial_path ? initial_path : "";
    // Read only in a branch whose lookup reported success, which is why it needs no initial value.
    char remembered[1024];
    if (g && g->disc_locked) launcher_model_set_rom(m, given);
    else if (lm_file_opens(given)) launcher_model_set_rom(m, given);
    else if (lm_try_cached_rom_name(lm_rom_cfg_name(m), remembered)) launcher_model_set_rom(m, remembered);
    else if (lm_try_cached_rom_name("rom.cfg", remembered)) launcher_model_set_rom(m, remembered);
    else if (lm_try_cached_rom_name("disc.cfg", remembered)) launcher_model_set_rom(m, remembered);
    else launcher_model_set_rom(m, given);
    if (!g) return;
    m->verdict.disc_locked = g->disc_locked != 0;
    m->verdict.disc_artwork = g->disc_artwork;
    m->verdict.quick_controls = g->quick_controls != 0;
}

// ---- init: the cards, the view, the lobby, the setup wizard and the build tools ----

void inspect_cards(LauncherModel *m)
{
    for (int card = 0; card < 2; ++card) lm_inspect_card(m, card);
}

// Runs after the image and cards are set but before the BIOS check, the lobby, the wizard and the
// build tools. Those later steps write the same fields, and running this after them would wipe
// their results.
void reset_view_and_prompts(LauncherModel *m)
{
    m->views.view = LM_VIEW_DASHBOARD;
    m->views.exit_request = 0;
    m->views.config_player = 0;
    m->prompts.setup_open = false;
    m->prompts.toolchain_done = 1;
    m->prompts.toolchain_auto_download = true;
    // The BIOS state is replaced as a whole, and this one flag has to be carried across. The rest
    // is filled again by launcher_model_refresh_bios_status.
    const bool bundled = m->bios.bundled_bios_offered;
    m->bios = LauncherBiosState{};
    m->bios.bundled_bios_offered = bundled;
    m->job.job_progress = -1.0f;
    m->job.job_title[0] = m->job.job_status[0] = m->job.job_error[0] = '\0';
}

// Brings the launcher back to the lobby when the game asks for it at start. The room details are
// read only if the callbacks confirm that the player is still in a room.
void resume_lobby(LauncherModel *m, const TalvikLauncherCGameInfo *g)
{
    LauncherNetplayState &n = m->np;
    n.np_lan_room = false;
    n.np_lan_address[0] = '\0';
    const TalvikLauncherCNetplayCallbacks *np = m->options.netplay;
    if (!g || !g->lobby_at_start || !m->options.netplay_available || !np) return;
    // Going through launcher_model_set_view instead of writing the view directly makes the lobby
    // hook run.
    launcher_model_set_view(m, LM_VIEW_LOBBY_LIST);
    n.np_list_requested = true;
    if (!np->in_room || !np->in_room(np->context)) return;
    // The room counts as a LAN room only when the game passes an address for it.
    if (nonempty(g->lan_room_address)) {
        lm_copy(n.np_lan_address, g->lan_room_address);
        n.np_lan_room = true;
    }
    if (np->rollback_enabled) n.np_rollback = np->rollback_enabled(np->context) != 0;
    if (np->input_delay) {
        const int delay = np->input_delay(np->context);
        // A reported delay below 2 is not taken over: 1 becomes 6, while 3 stays 3.
        n.np_input_delay = delay < 2 ? kDefaultInputDelay : delay;
    }
}

void open_setup_wizard(LauncherModel *m, const TalvikLauncherCGameInfo *g)
{
    if (!m->options.setup_host) return;
    // A missing BIOS holds the player up only if the game uses one and it cannot be made usable by
    // the prepare step. This reads what launcher_model_refresh_bios_status left, so that must have
    // run.
    const bool bios_blocks = m->media.bios_applies && !m->bios.bios_usable && !m->bios.bios_needs_prepare;
    // Any one reason opens the wizard. The size text is compared only once an image is loaded;
    // "--" then counts as no usable image.
    m->prompts.setup_open = !m->rom.rom_loaded || std::strcmp(m->rom.rom_size_text, "--") == 0 || bios_blocks ||
                            (g && g->setup_forced);
}

// Reads setup_open for its final result, so it has to follow open_setup_wizard.
void check_build_tools(LauncherModel *m, const TalvikLauncherCGameInfo *g)
{
    LauncherPrompts &p = m->prompts;
    if (!m->game.toolchain_flow) {
        p.toolchain_done = 1;
        p.toolchain_checked = true;
        return;
    }
    // A missing callback counts as not ready.
    const bool ready = m->game.toolchain_is_ready && m->game.toolchain_is_ready();
    p.toolchain_version[0] = p.toolchain_latest[0] = '\0';
    p.toolchain_update = false;
    if (ready) {
        p.toolchain_checked = true;
        if (m->game.toolchain_update_available) {
            // Both buffers start zeroed, so the copies below see an empty string if the callback
            // writes nothing.
            char installed[kVersionText] = {}, latest[kVersionText] = {};
            p.toolchain_update = m->game.toolchain_update_available(installed, sizeof installed, latest, sizeof latest) != 0;
            lm_copy(p.toolchain_version, installed);
            lm_copy(p.toolchain_latest, latest);
        }
    } else {
        p.toolchain_checked = false;
        p.toolchain_update_skipped = false;
        // The repair note is shown through the job status line. reset_view_and_prompts clears that
        // line, which is another reason for this step to come later.
        const char *note = g && g->toolchain_repair_note ? g->toolchain_repair_note() : nullptr;
        if (nonempty(note)) lm_copy(m->job.job_status, note);
    }
    // With the wizard closed the tools step never holds anything up. With it open, the step is
    // done only if the tools are ready and no update is waiting.
    p.toolchain_done = p.setup_open ? (ready && !p.toolchain_update) : 1;
}

// Until the binding files are read, player 1's keys read as the PS1 game's own defaults (the table
// the game writes a fresh keybinds.ini from); the other consoles' stores fill theirs when loaded.
void init_labels(LauncherModel *m)
{
    // Limited to the label array size, because a profile's button count comes from its table and
    // not from the array.
    const int buttons = m->media.system ? std::min(m->media.system->button_count, TALVIK_LAUNCHER_BUTTONS) : 12;
    const bool psx = lb_console_is(m, "psx");
    LauncherBindingLabels &l = m->labels;
    for (int i = 0; i < buttons; ++i) {
        // Only row 0, player 1, is filled here. Other consoles pass key 0 until their store is
        // loaded.
        lb_key_label(psx ? psx_kb_default(i) : 0, l.key_labels[0][i], sizeof l.key_labels[0][i]);
        lm_copy(l.alt_key_labels[0][i], "(unbound)");
        lm_copy(l.pad_labels[0][i], "(unbound)");
        lm_copy(l.camera_labels[i], "(unbound)");
    }
    for (auto &label : m->hotkey_labels) label[0] = '\0';
}

} // namespace

// Makes the file-local step available to other launcher code. Unlike normalise_video, it does not
// check renderer_choice_offered first.
void lm_apply_renderer(LauncherModel *m) { normalise_renderer(m); }

bool lm_on_digital_list(const char *title)
{
    for (const char *listed : kDigitalOnlyTitles)
        if (lps_streq_ci(title, listed)) return true;
    return false;
}

// All three conditions must hold before pad_modes[0] may be read. check_pad_mode relies on that.
bool lm_profile_lists_pad_modes(const LauncherModel *m)
{
    return m->media.system && m->media.system->pad_modes && m->media.system->pad_mode_count > 0;
}

// Returns a pointer into the profile's own table, not a copy. Null means either that the mode is
// not listed or that the profile has no list at all.
const LauncherPadModeEntry *lm_profile_pad_mode(const LauncherModel *m, int mode)
{
    if (!lm_profile_lists_pad_modes(m)) return nullptr;
    const LauncherSystemProfile &profile = *m->media.system;
    for (int i = 0; i < profile.pad_mode_count; ++i)
        if (profile.pad_modes[i].mode == mode) return &profile.pad_modes[i];
    return nullptr;
}

extern "C" {

// The index in each entry equals its position, 0 to 23: sixteen buttons followed by eight stick
// directions. The profile below repeats the count as 24, so the two have to change together.
const LauncherPadButton kPsxPadButtons[LM_PSX_PAD_BUTTONS] = {
    {"Up", 0},           {"Down", 1},           {"Left", 2},           {"Right", 3},
    {"Triangle", 4},     {"Circle", 5},         {"Cross", 6},          {"Square", 7},
    {"L1", 8},           {"L2", 9},             {"R1", 10},            {"R2", 11},
    {"L3", 12},          {"R3", 13},            {"Start", 14},         {"Select", 15},
    {"L-Stick Up", 16},  {"L-Stick Down", 17},  {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21},  {"R-Stick Left", 22},  {"R-Stick Right", 23},
};

const LauncherSystemProfile kSystemProfilePsx = {"psx", "PlayStation", 8, 24, 2, nullptr, 0, 4, false, false,
                                                 true, 2, 2, nullptr, kPsxPadButtons, true, 0, 0, nullptr};

// Builds the whole model in one pass. The order is part of the contract: the game's description
// first, then the player's settings checked against it, then the profile, the image, and last the
// views and prompts that depend on all of these.
void launcher_model_init(LauncherModel *m, const TalvikLauncherCSettings *settings, const TalvikLauncherCGameInfo *g,
                         const char *initial_path)
{
    if (!m) return;
    // Clears without releasing anything, so the model must consist of plain data. Many steps below
    // leave fields alone and count on this zero.
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    m->bios.bundled_bios_offered = true;
    copy_game_info(m, g);
    // Without settings the zeroed block goes through the same checks, which turn the zeros into
    // usable defaults.
    if (settings) m->settings = *settings;
    normalise_settings(m);
    init_shortcuts(m, g);
    normalise_filters(m);
    // A launch request contained in the incoming settings is dropped, so an earlier one is not
    // repeated.
    m->settings.netplay_launch = TalvikLauncherCNetplayLaunch{};
    init_player_name(m);
    init_netplay_defaults(m);
    if (g && g->default_settings) {
        // Kept as the game gave them, without the checks applied to the settings.
        // launcher_model_restore_defaults corrects a few of the values when it uses them.
        m->defaults = *g->default_settings;
        m->views.defaults_available = true;
    }
    init_profile(m, g);
    init_room_size(m);
    init_pad_modes(m);
    init_paks(m);
    normalise_video(m);
    normalise_input(m);
    select_initial_image(m, g, initial_path);
    launcher_model_password_reload(m);
    inspect_cards(m);
    reset_view_and_prompts(m);
    launcher_model_refresh_bios_status(m);
    resume_lobby(m, g);
    open_setup_wizard(m, g);
    check_build_tools(m, g);
    init_labels(m);
}

// Hands back the settings as corrected and edited. The output may be null, and the cartridge image
// is still recorded in that case.
void launcher_model_commit(LauncherModel *m, TalvikLauncherCSettings *out)
{
    if (!m) return;
    if (out) *out = m->settings;
    lm_persist_cart_rom(m);
}

void launcher_model_set_view(LauncherModel *m, int view)
{
    if (!m || view < 0 || view > kMaxView) return;
    LauncherOptionLists &o = m->options;
    // These four views belong to the lobby as far as the hook is concerned. Moving between them
    // does not call it again.
    const bool lobby_view = view == LM_VIEW_LOBBY_LIST || view == LM_VIEW_LOBBY_ROOM || view == LM_VIEW_NETPLAY_MODE ||
                            view == LM_VIEW_SIGN_IN;
    if (lobby_view && o.netplay_available && !o.netplay_hook_called) {
        // The flag is set before the call, so a hook that changes the view itself does not start a
        // second call. It is also set when no hook exists.
        o.netplay_hook_called = true;
        if (o.netplay_view_hook) o.netplay_view_hook(1);
    }
    // Only the dashboard ends the lobby phase. Going from the lobby to the settings view keeps the
    // hook active until the player returns to the dashboard.
    if (view == LM_VIEW_DASHBOARD && o.netplay_hook_called) {
        o.netplay_hook_called = false;
        if (o.netplay_view_hook) o.netplay_view_hook(0);
    }
    // Needs the old view, so it must come before the assignment below.
    if (m->views.view == LM_VIEW_LOBBY_LIST && view != LM_VIEW_LOBBY_LIST) m->np.np_list_requested = false;
    m->views.view = view;
}

// Gives "?" for any number without a name, so the result is never null.
const char *launcher_view_name(int view)
{
    return view >= 0 && view < static_cast<int>(std::size(kViewNames)) ? kViewNames[view] : "?";
}

// Sets the view directly, so neither the lobby hook nor np_list_requested is affected. A player
// number out of range is moved to the nearest seat.
void launcher_model_open_config(LauncherModel *m, int player)
{
    if (!m) return;
    m->views.view = LM_VIEW_CONTROLLER;
    m->views.config_player = std::clamp(player, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1);
}

bool launcher_model_can_restore_defaults(const LauncherModel *m) { return m && m->views.defaults_available; }

// Only raises the prompt. The settings change in launcher_model_restore_defaults, and
// launcher_model_cancel_restore_defaults lowers the prompt without touching them.
void launcher_model_request_restore_defaults(LauncherModel *m)
{
    if (m && m->views.defaults_available) m->restore_defaults_prompt = true;
}

void launcher_model_restore_defaults(LauncherModel *m)
{
    if (!m || !m->views.defaults_available) return;
    TalvikLauncherCSettings &s = m->settings;
    // Saved before the assignment below overwrites the whole block: the record and replay choice
    // is the one setting that survives a restore.
    const s32 record_replay = s.record_replay;
    s = m->defaults;
    s.record_replay = record_replay;
    // The defaults were stored unchecked, so the rewind and run-ahead values are brought into
    // their valid sets again here.
    if (!one_of(s.rewind_depth, kRewindDepths)) s.rewind_depth = 50;
    if (!one_of(s.rewind_interval, kRewindIntervals)) s.rewind_interval = 15;
    s.run_ahead = std::clamp(s.run_ahead, 0, 4);
    m->restore_defaults_prompt = false;
}

void launcher_model_cancel_restore_defaults(LauncherModel *m)
{
    if (m) m->restore_defaults_prompt = false;
}

// The returned pointer leads into the model and is valid only as long as the model is.
const char *launcher_model_user_dir(const LauncherModel *m) { return m ? m->game.user_dir : ""; }

const char *launcher_model_disc_label(LauncherModel *m, int disc)
{
    if (!m || disc < 0 || disc >= m->roster.disc_count || !m->roster.discs) return "";
    const TalvikLauncherCDisc &entry = m->roster.discs[disc];
    if (nonempty(entry.label)) return entry.label;
    // Each disc has its own buffer inside the model, so the labels of two discs can be held at the
    // same time. That is why the model is not const here.
    std::snprintf(m->roster.disc_label_buf[disc], sizeof m->roster.disc_label_buf[disc], "Disc %d",
                  launcher_model_disc_number(m, disc));
    return m->roster.disc_label_buf[disc];
}

// Assigns an input device to a seat, keeping the seat state for this run and the stored settings
// in step.
void launcher_model_set_source(LauncherModel *m, int player, int kind, int device_index, const char *device_name,
                               const char *device_guid)
{
    if (!m || !seat_valid(player)) return;
    kind = std::clamp(kind, 0, static_cast<int>(TALVIK_SOURCE_GUNCON));
    // Mouse and GunCon exist only on the PlayStation profile; elsewhere the seat ends up with no
    // source.
    if ((kind == TALVIK_SOURCE_MOUSE || kind == TALVIK_SOURCE_GUNCON) && !lm_is_psx_profile(m)) kind = TALVIK_SOURCE_NONE;
    TalvikLauncherCSettings &s = m->settings;
    s.input_source[player] = kind;
    if (kind == TALVIK_SOURCE_GAMEPAD) {
        m->seats.seat_pad_id[player] = device_index;
        // The stored slot counts from 1, so that 0 can mean no pad: device 0 is saved as slot 1.
        s.pad_slot[player] = device_index + 1;
        lm_copy(m->seats.seat_pad_name[player], device_name ? device_name : "Gamepad");
        lm_copy(s.pad_guid[player], device_guid);
    } else {
        m->seats.seat_pad_id[player] = 0;
        s.pad_slot[player] = 0;
        m->seats.seat_pad_name[player][0] = '\0';
        s.pad_guid[player][0] = '\0';
    }
    // The pad mode is adjusted last, as the choice reads the input source stored above.
    if (m->media.pad_modes_offered && m->media.analog_offered) apply_default_pad_mode_for_source(m, player);
}

// Picks a pad mode to suit a newly assigned source. It leaves the mode alone when the profile
// lists its own modes or the seat uses a NeGcon.
void apply_default_pad_mode_for_source(LauncherModel *m, int player)
{
    if (!m || !seat_valid(player) || lm_profile_lists_pad_modes(m)) return;
    s32 &mode = m->settings.pad_mode[player];
    if (mode == TALVIK_PAD_NEGCON) return;
    if (lm_is_psx_profile(m) && lm_on_digital_list(m->game.title)) {
        // On a digital title both analog and D-Pad are respected as the player's choice, and any
        // other mode becomes D-Pad.
        if (mode != TALVIK_PAD_ANALOG && mode != TALVIK_PAD_DPAD) mode = TALVIK_PAD_DPAD;
        return;
    }
    // A gamepad switches the seat to analog even if D-Pad was stored, and a keyboard does the
    // reverse. Other sources keep the mode they find.
    const int source = m->settings.input_source[player];
    if (source == TALVIK_SOURCE_KEYBOARD) mode = TALVIK_PAD_DPAD;
    else if (source == TALVIK_SOURCE_GAMEPAD) mode = TALVIK_PAD_ANALOG;
}

// Exchanges the first two seats. The pad modes move along with their devices as they are and are
// not chosen again from the source.
void swap_seats_0_1(LauncherModel *m)
{
    if (!m) return;
    TalvikLauncherCSettings &s = m->settings;
    std::swap(s.input_source[0], s.input_source[1]);
    std::swap(s.deadzone[0], s.deadzone[1]);
    std::swap(s.pad_mode[0], s.pad_mode[1]);
    std::swap(s.pad_guid[0], s.pad_guid[1]);
    std::swap(m->seats.seat_pad_id[0], m->seats.seat_pad_id[1]);
    std::swap(m->seats.seat_pad_name[0], m->seats.seat_pad_name[1]);
}

} // extern "C"
