// Step 10 of start-up: find game.toml, load it and copy its values into the runtime state, in a
// fixed order. The record is gone at the end of the step; later phases read the runtime state and
// what HostStartup keeps.
#include "host/game_config_start.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "config/codegen_hash.h"
#include "config/project_paths.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "core/text_source_guard.h"
#include "core/vsync_query_hle.h"
#include "debug/crash_trace.h"
#include "disc/disc_identity.h"
#include "disc/disc_roster.h"
#include "disc/tas_disc_relocation.h"
#include "exec/precise_slice.h"
#include "geometry/projection_scale_config.h"
#include "geometry/widescreen.h"
#include "gl/gpu_gl_renderer.h"
#include "host/cadence_settings.h"
#include "host/frame_pacing.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/program_paths.h"
#include "host/regional.h"
#include "host/sdl_facade.h"
#include "host/shell_text.h"
#include "host/start_refusal.h"
#include "host/startup_phases.h"
#include "input/sio.h"
#include "mods/mod_api.h"
#include "mods/mod_runtime_host.h"
#include "netplay/mod_netplay.h"
#include "states/source_stateio.h"
#include "ui/text_xlate.h"

namespace fs = std::filesystem;
using QuillfernV4::GameConfig;
using QuillfernV4::RuntimeConfig;

namespace {

// Keeps bits 0 to 28 of an address, so the cached and uncached views of one RAM word compare
// equal: 0x80018000 and 0xA0018000 both become 0x18000.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
// An override counts only when one of bits 16 to 28 is set, meaning a physical address of at least
// 0x10000. 0x8000 and a bare 0x80000000 both fail the test and are ignored.
constexpr u32 kOverlayFloorBits = 0x1FFF0000u;
// The comparisons with this limit are strict: an address of exactly 0x10000 does not pass them.
constexpr u32 kLowestTextAddress = 0x10000u;

// The error_code overload turns a missing file or an unreadable directory into false. The throwing
// overload would let an exception leave the search for game.toml, which runs outside the try block
// of the step.
bool is_regular_file_quietly(const fs::path &p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// argv[0]'s file name, without ".exe".
std::string program_name(const char *argv0)
{
    fs::path name = fs::path(argv0 ? argv0 : "").filename();
    // Only this exact extension goes, so "quest.exe" gives "quest" while "quest.v2" stays whole
    // and leads to "quest.v2.game.toml". A null argv[0] gives an empty name, which makes the
    // caller skip the lookup beside the program.
    if (name.extension() == ".exe") name.replace_extension();
    return name.string();
}

// A switch that counts as given even when empty.
bool env_set(const char *name) { return std::getenv(name) != nullptr; }

// Looks at the first character alone: "1" and "10" are true, while "0", "true", an empty value and
// an unset variable are false. Paired with env_set, a variable that is present but empty therefore
// switches a feature off instead of falling back to game.toml.
bool env_begins_with_1(const char *name)
{
    const char *value = std::getenv(name);
    return value && value[0] == '1';
}

// Reports the failure twice, on stderr and as the stored refusal with its own title and text, and
// marks the exit origin before returning 1, the step's exit code for a configuration that cannot
// be used.
int refuse_unreadable_config(const fs::path &path, const std::string &why)
{
    std::fprintf(stderr, "quillfern: failed to load --game %s: %s\n", path.c_str(), why.c_str());
    const std::string message =
        "This program could not read its configuration file and cannot start.\n\n" + path.string() + "\n\n" + why;
    psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
    psx_crash_trace_set_exit_origin("start_refused");
    return 1;
}

// Adds to what the list already holds, keeping its order and dropping duplicates: {a, b} with {b,
// c} becomes {a, b, c}. The linear search is run for each entry, which suits short lists.
void append_missing(std::vector<std::string> &list, const std::vector<std::string> &more)
{
    for (const std::string &entry : more)
        if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

// Splits the record's identity between the start values that later phases read and the
// process-wide disc expectations. The required digests and fingerprints are merged into their
// lists, so entries put there earlier survive.
void keep_identity_and_disc_expectations(HostStartup &start, const GameConfig &cfg)
{
    GameStartValues &game = start.game;
    const RuntimeConfig &rc = cfg.runtime;
    game.title = cfg.name;
    game.serial = cfg.id;
    game.region = cfg.region;
    game.players = cfg.players;
    // The offline pad count is held to 1 or 2 whatever the title supports, so a four-player game
    // gives 2 and a value of 0 gives 1. game.players keeps the unclamped number.
    g_offline_pad_count = std::clamp(cfg.players, 1, 2);
    if (rc.has_multitap) game.multitap = rc.multitap;

    game.has_expected_crc = cfg.has_disc_crc;
    game.expected_crc = cfg.disc_crc;
    game.expected_serial = cfg.id;
    append_missing(QuillfernV4::required_disc_sha256(), cfg.required_disc_sha256);
    append_missing(QuillfernV4::required_disc_fps(), cfg.required_disc_fps);
    game.audio_buffer_ms = rc.buffer_ms;
    g_netplay_disc_expect.require_cue = cfg.netplay_require_cue;
    g_netplay_disc_expect.required_tracks = cfg.netplay_required_tracks;
    g_netplay_disc_expect.has_required_leadout_lba = cfg.netplay_has_required_leadout_lba;
    g_netplay_disc_expect.required_leadout_lba = static_cast<u32>(cfg.netplay_required_leadout_lba);
    g_netplay_disc_expect.required_disc_fp = cfg.netplay_required_disc_fp;
}

// Maps the aspect text to the integer code stored in the netplay state. Text that matches none of
// the four names, the empty string included, gives 0 and is not reported.
int local_viewport_aspect_code(const std::string &aspect)
{
    if (aspect == "16:9") return 1;
    if (aspect == "21:9") return 2;
    if (aspect == "adaptive") return 3;
    if (aspect == "fixed") return 4;
    return 0;
}

// Both viewport flags have to be stored before the native-wide call, because that call is computed
// from the globals and not from the record.
void apply_netplay_view_and_content(const GameConfig &cfg)
{
    g_netplay_local_viewport = cfg.netplay_local_viewport == "vertical_split";
    g_netplay_local_viewport_aspect = local_viewport_aspect_code(cfg.netplay_local_viewport_aspect);
    gpu_ws_set_local_viewport_width_sites(cfg.netplay_local_viewport_width_sites.data(),
                                          static_cast<int>(cfg.netplay_local_viewport_width_sites.size()));
    g_netplay_local_viewport_projection = cfg.netplay_local_viewport_renderer == "projection";
    // Native wide is on only for a vertical split drawn by something other than the projection
    // renderer. Without the split it is off, whatever the renderer text says.
    gpu_ws_set_local_viewport_native_wide(!g_netplay_local_viewport_projection && g_netplay_local_viewport);
    gpu_ws_set_local_viewport_state_gate(cfg.netplay_local_viewport_state_addr,
                                         cfg.netplay_local_viewport_state_values.data(),
                                         static_cast<int>(cfg.netplay_local_viewport_state_values.size()));

    // The configuration can turn negotiation on by itself. When it does not, a mod's netplay
    // profile that lists at least one content item does, so a false in game.toml is not a veto.
    bool negotiate = cfg.netplay_content_negotiation;
    if (!negotiate) {
        const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
        negotiate = profile && profile->content_count > 0;
    }
    // The same result goes to the host's global and to the mod runtime; the two must not disagree.
    g_netplay_content_negotiation = negotiate;
    QuillfernV4::mod_runtime_set_netplay_content_negotiation(negotiate);
}

// Rebuilds the per-disc maps from the record and sets the first disc as the default. This has to
// come before relocation and program selection, which both work on the roster stored at the end.
void apply_disc_roster(HostStartup &start, const GameConfig &cfg)
{
    // Emptied first, so that discs of an earlier configuration cannot answer a lookup for this
    // one.
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    for (size_t i = 0; i < cfg.discs.size(); ++i) {
        // The key is the upper-cased stem, so "discs/Game (Disc 1).cue" is stored under "GAME
        // (DISC 1)". Two discs with the same stem share one entry, and the later one with a value
        // wins.
        const std::string stem = uppercase_ascii(cfg.discs[i].stem().string());
        // The serial and fingerprint lists run parallel to the discs but may be shorter, hence the
        // index test. An empty string marks a disc without a value and gets no entry, which keeps
        // "unknown" apart from a real serial.
        if (i < cfg.disc_serials.size() && !cfg.disc_serials[i].empty()) g_disc_serials[stem] = cfg.disc_serials[i];
        if (i < cfg.netplay_required_disc_fps.size() && !cfg.netplay_required_disc_fps[i].empty())
            g_disc_netplay_fps[stem] = cfg.netplay_required_disc_fps[i];
    }
    if (!cfg.discs.empty()) start.default_disc_path = cfg.discs.front();
    g_disc_metadata_roster = cfg.discs;
}


// The disc the run was given: "--disc", else the regional dispatcher's selection.
fs::path given_disc(const HostStartup &start)
{
    if (start.options.disc_path) return *start.options.disc_path;
    return QuillfernV4::regional::selected_disc;
}

// A resumed tool-assisted run whose discs moved: true when no relocation was asked for, or when
// the relocation file proves every disc; the roster then follows it.
bool relocate_tas_discs(const HostStartup &start, const fs::path &config_path)
{
    // The presence of this variable alone asks for relocation. If it is set but empty, the run is
    // rejected below and not treated as an ordinary start.
    const char *file = std::getenv("PSX_TAS_RESUME_DISC_RELOCATION");
    if (!file) return true;
    const char *state = std::getenv("PSX_TAS_RESUME_STATE");
    const char *compatible = std::getenv("PSX_TAS_RESUME_COMPATIBLE_BUILD");
    const fs::path disc = given_disc(start);
    // Room for 64 hexadecimal digits and the terminator of a SHA-256 digest.
    char state_digest[65] = {};
    char route_digest[65] = {};
    std::vector<fs::path> relocated;
    // The order of this chain matters: the cheap environment checks come first, then both digests
    // are filled, and only then does the loader receive them together with the old roster. The
    // first failure stops the chain, so the loader never sees an empty digest buffer.
    const bool accepted = file[0] && state && state[0] && compatible && std::strcmp(compatible, "1") == 0 &&
                          !disc.empty() && source_stateio_file_sha256(config_path.c_str(), state_digest) &&
                          source_stateio_route_sha256(route_digest) &&
                          psx_tas_disc_relocation::load(file, state_digest, route_digest, g_disc_metadata_roster,
                                                        disc, tas_disc_asset_digest_hex, relocated);
    if (!accepted) {
        std::fputs("tas-stateio: disc resource relocation rejected\n", stderr);
        return false;
    }
    // The loader writes into a separate list, and the roster is replaced only after acceptance. A
    // rejected relocation leaves the roster as the configuration gave it.
    g_disc_metadata_roster = relocated;
    return true;
}

// Picks the discs this program boots out of the whole set. It runs after relocation so that the
// subset, and the default disc taken from it, carry the relocated paths.
void apply_program_discs(HostStartup &start, const GameConfig &cfg)
{
    // These copies stay in roster order and keep their empty entries, unlike the maps keyed by
    // file stem, so an index into the roster can be used on them where they are long enough.
    g_route_disc_serials = cfg.disc_serials;
    g_route_disc_netplay_fps = cfg.netplay_required_disc_fps;
    g_program_discs = cfg.program_discs;
    start.game.program_roster = QuillfernV4::disc_roster_program_subset(g_disc_metadata_roster, g_program_discs);
    if (!g_program_discs.empty()) {
        std::printf("quillfern: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
                    g_disc_metadata_roster.size(), start.game.program_roster.size(), g_program_discs.front());
    }
    // Overrides the default set from the full roster. In a four-disc set whose program owns the
    // third and fourth discs, the default moves from the first disc to the third. An empty subset
    // leaves the earlier choice standing.
    if (!start.game.program_roster.empty()) start.default_disc_path = start.game.program_roster.front();
}

// The has_ tests keep the default already in GameStartValues when game.toml does not name a key.
// Values without such a test are copied as they are, since the record then holds its own default.
void keep_folders_title_and_language(GameStartValues &game, const GameConfig &cfg)
{
    const RuntimeConfig &rc = cfg.runtime;
    if (rc.has_memcard_dir) game.memcard_dir = rc.memcard_dir;
    if (rc.has_window_title) game.window_title = rc.window_title;
    text_xlate_init(cfg.project_root.c_str(), rc.language.c_str());
    game.languages = rc.languages;
    game.language = rc.language;
    if (rc.has_disc_speed) game.disc_speed = rc.disc_speed;
    // An absent key is stored as 0 explicitly, so whatever the record's field holds in that case
    // is not passed on.
    game.instant_max_per_frame = rc.has_instant_max_per_frame ? rc.instant_max_per_frame : 0;
    game.warm_cd_routes = rc.warm_cd_routes;
}

// The two deprecated keys change no state here; they only cause the message, which names whichever
// were present and joins them with a slash when both were.
void report_load_acceleration(const RuntimeConfig &rc)
{
    if (rc.has_turbo_loads || rc.has_offer_turbo_loads) {
        const bool both = rc.has_turbo_loads && rc.has_offer_turbo_loads;
        std::printf("quillfern: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off "
                    "unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from "
                    "game.toml.\n",
                    rc.has_turbo_loads ? "turbo_loads" : "", both ? " / " : "",
                    rc.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    }
    if (rc.turbo_audio_sink) {
        // Sets the configured value and the live value together. With the key off neither is
        // touched, so this step can switch the sink on but not off.
        g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
        std::puts("quillfern: turbo_audio_sink enabled (opt-in)");
    }
}

// Each switch is decided by its environment variable when that is present, else by the record. The
// writer, the store tracker and the site list are handed over even when skipping is off.
void apply_idle_skip(const RuntimeConfig &rc)
{
    g_idle_skip_enabled = env_set("PSX_IDLE_SKIP") ? env_begins_with_1("PSX_IDLE_SKIP") : rc.idle_skip;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    g_idle_skip_ext =
        env_set("PSX_IDLE_SKIP_EXT") ? env_begins_with_1("PSX_IDLE_SKIP_EXT") : rc.idle_skip_store_counters;
    psx_idle_skip_set_store_counter_sites(rc.idle_skip_store_counter_sites.data(),
                                          static_cast<int>(rc.idle_skip_store_counter_sites.size()));
    // A negative result means the build selects no wait family. The sites of the configuration are
    // then the ones counted in the log, and the suffix can name the environment as the source.
    const int family_sites = psx_build_idle_wait_configure();
    const char *suffix = family_sites >= 0             ? " (build-selected wait family)"
                         : env_set("PSX_IDLE_SKIP")    ? " (environment override)"
                                                       : "";
    std::printf("quillfern: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled", suffix);
    // The store-counter loops are reported only when both switches are on. Enabling the extension
    // with no sites listed is accepted, and the log line says that nothing is skipped.
    if (g_idle_skip_enabled && g_idle_skip_ext) {
        const size_t sites =
            family_sites >= 0 ? static_cast<size_t>(family_sites) : rc.idle_skip_store_counter_sites.size();
        std::printf("quillfern: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    env_set("PSX_IDLE_SKIP_EXT") ? " (environment override)" : "", sites,
                    sites == 0 ? " -- none listed, so nothing is skipped" : "");
    }
}

// Without a game.toml the environment still decides: an override applies over the defaults, and
// with none set nothing changes and nothing is printed.
void apply_idle_skip_environment_only()
{
    if (env_set("PSX_IDLE_SKIP") || env_set("PSX_IDLE_SKIP_EXT"))
        apply_idle_skip(RuntimeConfig{});
}

void apply_event_horizon_sites(const GameConfig &cfg)
{
    // The slice settings come from the environment alone and are read before the sites are
    // registered. The two lists go to different setters and must not be merged.
    psx_precise_slice_init_from_env();
    for (const u32 pc : cfg.vsync_query_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(pc);
    for (const u32 pc : cfg.vsync_query_event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(pc);
}

void apply_renderer_switches(const RuntimeConfig &rc)
{
    g_low_latency_input = rc.low_latency_input;
    g_player_texture_window_batching = rc.texture_window_batching;
    // The renderer holds its own copy of this switch, so storing the global alone would not reach
    // it.
    gl_renderer_set_texture_window_batching(g_player_texture_window_batching);
    g_render_thread = rc.render_thread;
    g_offer_render_pipeline = rc.offer_render_pipeline;
    g_launcher_quick_controls = rc.quick_controls;
    g_frame_generation = rc.frame_generation;
    g_offer_frame_interpolation = rc.offer_frame_interpolation;
    g_frame_generation_method = rc.frame_generation_method;
}

void apply_presentation_and_fmv_skip(const RuntimeConfig &rc)
{
    g_present_thread = rc.present_thread;
    g_video_vsync = rc.vsync;
    g_frame_interpolation = rc.frame_interpolation;
    g_frame_interpolation_fps = rc.frame_interpolation_fps;
    g_fmv_skip_total_table = rc.fmv_skip_total_table;
    g_fmv_skip_movie_id = rc.fmv_skip_movie_id;
    // A zero means the key was not given, and the total already in force is kept. The neighbouring
    // values are overwritten unconditionally.
    if (rc.fmv_skip_end_total != 0) g_fmv_skip_end_total = rc.fmv_skip_end_total;
    g_fmv_skip_no_xa = rc.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = rc.fmv_skip_no_xa_hold;
}

// Stores the title's own look apart from the g_video_ values, though several come from the same
// keys, and sets the controller and movie defaults that a player setting may later replace.
void apply_look_and_controller_feel(const RuntimeConfig &rc)
{
    g_title_look.screen_kind = rc.crt_filter;
    g_title_look.scanlines = rc.scanlines;
    // Turns a fraction into a whole percentage. Adding 0.5 before the truncating cast rounds to
    // the nearest: 0.126 becomes 12.6, then 13.1, and is stored as 13. Without it the result would
    // be 12.
    g_title_look.scanline_strength_pct = static_cast<s32>(rc.scanline_strength * 100.0 + 0.5);
    g_title_look.smooth = rc.antialiasing;
    g_title_look.texture_filter = rc.texture_filtering;
    g_title_look.fmv_filter = rc.fmv_filter;
    g_title_look.spu_hq = rc.spu_hq;
    g_audio_spu_hq = rc.spu_hq;
    g_jogcon_ffb_invert = rc.experimental_jogcon_force_feedback_invert;
    g_auto_skip_fmv = rc.auto_skip_fmv;
    g_jogcon_ffb = rc.experimental_jogcon_force_feedback;
    if (g_jogcon_ffb) {
        std::puts("quillfern: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
                  "setting overrides)");
    }
}

// Copies pad defaults into the start values, and passes those that are not kept there straight to
// the controller and serial code.
void keep_player_defaults(GameStartValues &game, const RuntimeConfig &rc)
{
    // One flag covers both ports, so the two modes are taken together or not at all.
    if (rc.has_pad_config) {
        game.p1_mode = rc.p1_mode;
        game.p2_mode = rc.p2_mode;
    }
    if (rc.has_p1_device) game.p1_device = rc.p1_device;
    if (rc.has_p2_device) game.p2_device = rc.p2_device;
    game.lock_mode = rc.lock_mode;
    game.lock_device = rc.lock_device;
    // A single configured dead zone serves both players.
    if (rc.has_deadzone) game.p1_deadzone = game.p2_deadzone = rc.deadzone;
    if (rc.has_anti_deadzone) controller_anti_deadzone = rc.anti_deadzone;
    if (rc.has_multitap_port) sio_set_multitap_port(rc.multitap_port == 2);
    if (rc.has_multitap_analog) {
        game.multitap_analog = rc.multitap_analog;
        sio_set_multitap_analog(rc.multitap_analog);
    } else {
        // With no key the start value is analog, and the serial code is not called, so it keeps
        // its current setting.
        game.multitap_analog = true;
    }
    sio_set_legacy_cfg(rc.legacy_pad_config);
}

void keep_bios_and_install_values(GameStartValues &game, const GameConfig &cfg)
{
    const RuntimeConfig &rc = cfg.runtime;
    // This switch has a rule of its own: any non-empty value that does not begin with "0" turns it
    // on, so "yes" counts here although it would not for the variables tested with
    // env_begins_with_1.
    if (const char *force = std::getenv("PSX_GL_FORCE_CPU_PRESENT"); force && force[0] && force[0] != '0')
        g_gl_fbo_present = 0;
    QuillfernV4::set_user_settings_install_root(cfg.project_root);
    game.fast_boot = rc.fast_boot;
    game.bios_hle = rc.bios_hle;
    game.bios_hle_keep_intro = rc.bios_hle_keep_intro;
    QuillfernV4::mod_runtime_set_hide_hidden_features(rc.hide_hidden_mod_features);
    s_openbios_allowed = rc.openbios;
    game.exe_path = cfg.exe_path;
    game.entry_pc = cfg.entry_pc;
    game.load_address = cfg.load_address;
    psx_hle_scheduler_set_default(rc.hle_scheduler);
}

// Passes the current globals in as the starting point, because overlay_region_for returns them
// unchanged wherever neither the game nor an override supplies a usable address.
void apply_overlay_region(const GameConfig &cfg)
{
    const OverlayRegion region = overlay_region_for(cfg.load_address, cfg.text_size, cfg.runtime,
                                                    std::getenv("PSX_OVERLAY_REGION_FLOOR"),
                                                    {g_overlay_region_floor, g_text_image_lo});
    g_overlay_region_floor = region.floor;
    g_text_image_lo = region.text_lo;
    std::printf("quillfern: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

void keep_overlay_tier(GameStartValues &game, const GameConfig &cfg)
{
    const RuntimeConfig &rc = cfg.runtime;
    game.overlay_cache = rc.overlay_cache;
    // With the cache off, the remaining overlay fields keep their defaults and the configuration
    // hash is not computed.
    if (!rc.overlay_cache) return;
    game.overlay_native_block = rc.overlay_native_block;
    game.codegen_hash = QuillfernV4::overlay_codegen_config_hash(cfg);
    if (rc.has_overlay_autocompile_cmd) game.overlay_autocompile_cmd = rc.overlay_autocompile_cmd;
    if (rc.has_overlay_autocompile_cmd_tcc) game.overlay_autocompile_cmd_tcc = rc.overlay_autocompile_cmd_tcc;
    game.overlay_capture_history = rc.overlay_capture_history;
    game.overlay_capture_dir = rc.overlay_capture_persist_dir;
    game.overlay_backend = rc.overlay_backend;
}

// Every value of a loaded record, in order. kStartGoesOn, or 2 for a rejected TAS relocation.
int apply_game_config(HostStartup &start, const GameConfig &cfg)
{
    const RuntimeConfig &rc = cfg.runtime;
    start.game.loaded = true;
    start.game.config_path = cfg.config_path;
    start.game.install_root = cfg.project_root;
    start.game.offer_vulkan = cfg.offer_vulkan || rc.offer_vulkan;
    keep_identity_and_disc_expectations(start, cfg);
    apply_netplay_view_and_content(cfg);
    apply_disc_roster(start, cfg);
    if (!relocate_tas_discs(start, g_active_config_path)) return 2;
    apply_program_discs(start, cfg);
    keep_folders_title_and_language(start.game, cfg);
    report_load_acceleration(rc);
    apply_idle_skip(rc);
    apply_event_horizon_sites(cfg);
    apply_game_video_defaults(rc);
    // Takes the path and not the record, so g_active_config_path must already be set when this
    // function is called.
    g_fov_scale = psx_projection_scale_load_config(g_active_config_path.c_str());
    apply_renderer_switches(rc);
    apply_game_guest_cycle_scale(rc);
    apply_presentation_and_fmv_skip(rc);
    apply_game_widescreen_tables(cfg);
    apply_look_and_controller_feel(rc);
    apply_game_hotkey_defaults(rc);
    keep_player_defaults(start.game, rc);
    keep_bios_and_install_values(start.game, cfg);
    apply_overlay_region(cfg);
    keep_overlay_tier(start.game, cfg);
    std::printf("quillfern: loaded game config %s (%s, %s)\n", g_active_config_path.c_str(), cfg.name.c_str(),
                cfg.id.c_str());
    return kStartGoesOn;
}

} // namespace

GameConfigChoice locate_game_config(const char *argv0, const std::optional<std::string> &game_option)
{
    if (game_option) {
        const fs::path given(*game_option);
        // A rooted path is used without checking that it exists. The loader then fails on it and
        // the refusal names the path the user typed.
        if (given.has_root_directory()) return {given};
        const fs::path found = resolve_existing_runtime_path(game_option->c_str(), argv0);
        // Returning the unresolved path, not an empty one, keeps a mistyped name an error. An
        // empty path would mean "no configuration" and the program would start without one.
        return {found.empty() ? given : found};
    }
    if (!QuillfernV4::regional::profiles.empty()) {
        const fs::path backend = QuillfernV4::regional::self.parent_path() / "game.toml";
        // With a regional catalog the search ends here. Falling through to the files beside the
        // program could load the configuration of a different game.
        if (!is_regular_file_quietly(backend)) return {{}, true};
        return {backend};
    }
    if (const std::string name = program_name(argv0); !name.empty()) {
        // For a program called "quest.exe" this is "quest.game.toml", and it is preferred to a
        // plain "game.toml", so several programs can share a directory.
        const fs::path beside = exe_dir_from_argv(argv0) / (name + ".game.toml");
        if (is_regular_file_quietly(beside)) return {beside};
    }
    return {resolve_existing_runtime_path("game.toml", argv0)};
}

// Works in layers, each replacing the last: the values in force, the game's own text range, the
// configured floor, then the environment. For a load address of 0x80018000 and a size of 0x70000,
// the floor becomes 0x88000 and the text start 0x18000; a configured floor of 0x800A0000 then
// raises the floor to 0xA0000.
OverlayRegion overlay_region_for(u32 load_address, u32 text_size, const RuntimeConfig &runtime, const char *env_floor,
                                 OverlayRegion current)
{
    OverlayRegion region = current;
    const u32 end = (load_address + text_size) & kPhysicalMask;
    if (end > kLowestTextAddress) region.floor = end;
    const u32 lo = load_address & kPhysicalMask;
    // Compared with the floor just derived and before any override, so an override moves the floor
    // without changing the text start. A game loaded at 0x80010000 has a lo of exactly 0x10000 and
    // keeps the current text start.
    if (lo > kLowestTextAddress && lo < region.floor) region.text_lo = lo;
    if (runtime.has_overlay_region_floor && (runtime.overlay_region_floor & kOverlayFloorBits))
        region.floor = runtime.overlay_region_floor & kPhysicalMask;
    if (env_floor && env_floor[0]) {
        // Base 0 accepts both "0xA0000" and decimal "655360". Text that is not a number parses as
        // 0, fails the mask test and leaves the floor alone.
        const u32 value = static_cast<u32>(std::strtoul(env_floor, nullptr, 0));
        if (value & kOverlayFloorBits) region.floor = value & kPhysicalMask;
    }
    return region;
}

// Clearing comes first and the direct shortcut second, so a title can drop the select shortcuts
// and still bind one action to a single button.
void apply_game_hotkey_defaults(const RuntimeConfig &runtime)
{
    g_title_select_shortcuts = runtime.select_shortcuts;
    if (!g_title_select_shortcuts)
        g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward = 0;
    if (runtime.direct_shortcut.empty()) return;

    static constexpr const char *kShortcuts[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    // Paired by index with kShortcuts. The loop bound of 4 and the stored g_title_direct_shortcut
    // depend on both arrays having the same order and length.
    int *const pads[] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                         &g_hotkey_pad_fast_forward_toggle};
    // An unknown button name comes back outside the valid range. The range test then fails for all
    // four names, so the loop ends without a match and the message below is printed with no
    // binding changed.
    const int button = psx_sdl_gamepad_button_from_string(runtime.direct_shortcut_button.c_str());
    for (int i = 0; i < 4; ++i) {
        if (runtime.direct_shortcut != kShortcuts[i] || button < 0 || button >= PSX_GAMEPAD_BUTTON_COUNT) continue;
        // The binding is written as 1000 plus a bit mask of the button: button 4 gives 1000 + 16 =
        // 1016. The range check above must precede this shift, because a negative shift count is
        // undefined.
        g_title_direct_shortcut = i;
        g_title_direct_button = button;
        *pads[i] = 1000 + (1 << button);
        return;
    }
    std::fprintf(stderr, "quillfern: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                 runtime.direct_shortcut.c_str(), runtime.direct_shortcut_button.c_str());
}

void apply_game_guest_cycle_scale(const RuntimeConfig &runtime)
{
    psx_guest_cycle_scale_set_gated(runtime.guest_cycle_scale_gated);
    g_psx_gcs_batch = env_set("PSX_GCS_BATCH") ? env_begins_with_1("PSX_GCS_BATCH") : runtime.guest_cycle_scale_batch;
    // Gates add up, so the old ones are cleared before this configuration's are added. The reader
    // is installed before the first gate is registered.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    int ram_gates = 0;
    for (const RuntimeConfig::GuestCycleScaleGatePred &pred : runtime.guest_cycle_scale_gate)
        ram_gates += psx_guest_cycle_scale_ram_gate_add(pred.addr, pred.size, pred.mask, pred.value);
    // The configured scale is set first and the environment may replace it. "100" is limited to
    // 64, while "0", a negative number or plain text leaves the configured scale in place.
    psx_guest_cycle_scale_set(static_cast<u32>(runtime.guest_cycle_scale));
    if (const char *text = std::getenv("PSX_GUEST_CYCLE_SCALE"); text && text[0]) {
        const long scale = std::strtol(text, nullptr, 10);
        if (scale > 0) psx_guest_cycle_scale_set(static_cast<u32>(std::min(scale, 64L)));
    }
    // Reads back the scale in force instead of reusing the configured number, so the log also
    // reflects the environment override.
    const u32 scale = psx_guest_cycle_scale_config();
    if (scale != 1) {
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, ram_gates > 0 ? ", RAM gate" : "", runtime.guest_cycle_scale_gated ? ", mod gate" : "",
                     scale);
    }
}

bool startup_overlay_tier_enabled(const HostStartup &start) { return start.game.overlay_cache; }

int startup_load_game_config(HostStartup &start)
{
    // An empty argument vector is passed on as null, which program_name accepts.
    const char *argv0 = start.argc > 0 ? start.argv[0] : nullptr;
    const GameConfigChoice choice = locate_game_config(argv0, start.options.game_config_path);
    if (choice.regional_missing) {
        std::fputs("Missing regional backend game.toml\n", stderr);
        return 1;
    }
    // An empty path is a normal start without a configuration, not a failure.
    if (choice.path.empty()) {
        apply_idle_skip_environment_only();
        return kStartGoesOn;
    }
    // Set before loading because apply_game_config reads this global for the relocation digest,
    // the projection scale and the final log line.
    g_active_config_path = choice.path.string();

    GameConfig cfg;
    try {
        cfg = QuillfernV4::load_game_config(choice.path);
    } catch (const std::exception &e) {
        // The record is built completely before any of it is applied, so a file that fails to load
        // has changed none of the values that apply_game_config writes.
        return refuse_unreadable_config(choice.path, e.what());
    } catch (...) {
        return refuse_unreadable_config(choice.path, "unknown error");
    }
    return apply_game_config(start, cfg);
}

std::string tas_disc_asset_digest_hex(const fs::path &disc)
{
    s32 kind = 0;
    u8 digest[32] = {};
    // Only a whole-image digest (kind 1) identifies a relocated disc; anything else proves nothing.
    if (!input_route_session_asset_digest(disc.c_str(), &kind, digest) || kind != 1) return {};
    std::string hex;
    // Two digits and the terminator. The zero-padded format keeps each byte at two characters, so
    // 0x0A becomes "0a" and 32 bytes give 64 digits.
    char byte[3];
    for (const u8 b : digest) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}
