// The session's mods: commit what the player selected (or what a netplay match dictates) for the
// chosen disc, take back every host setting an earlier session's mods owned, bring the plug-ins
// up and apply what the committed mods ask of the host. Mods own host settings for one session
// only; the baseline kept on the first session is what the next one starts from.
#include "host/session_mods.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <string>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_cycles.h"
#include "exec/fntrace.h"
#include "exec/func_override.h"
#include "exec/mod_immediate.h"
#include "geometry/pgxp_session.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "gpu/gpu_render.h"
#include "host/cadence_settings.h"
#include "host/host_settings.h"
#include "host/present_cadence.h"
#include "host/program_paths.h"
#include "host/session_services.h"
#include "host/start_messages.h"
#include "host/startup_phases.h"
#include "host/turbo_loads_gate.h"
#include "host/video_settings.h"
#include "input/controller_policy.h"
#include "input/memcard.h"
#include "input/psx_keybinds.h"
#include "media/audio_sync.h"
#include "mods/host_enhancements.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_internal_resolution.h"
#include "mods/mod_runtime.h"
#include "netplay/mod_netplay.h"
#include "states/savestate.h"
#include "ui/host_overlay.h"
#include "ui/text_xlate.h"
#include "debug/starvation_ring.h"

// A session start runs three steps here, and a result other than kStartGoesOn from one of them
// ends the sequence. The mod set is committed first, for netplay through one of four runtime
// calls. Then the globals that mods may write go back to unset or baseline values, and the
// plug-ins are activated after that, so that their writes land on reset state and survive. Last,
// those globals are read and turned into host settings, with the command line applied on top. In
// the s32 globals named g_mod, -1 means that no mod asked for anything.
PsxModOwnedBaseline g_mod_owned_baseline = {};
s32 g_mod_load_wall_multiplier = -1;
s32 g_mod_load_release_frames = -1;
s32 g_mod_disc_speed_divisor = -1;
s32 g_mod_disc_instant_rate = -1;
s32 g_mod_texfilter = -1;
s32 g_turbo_load_wall_multiplier = 0;
double g_audio_buffer_target_ms = 0.0;
std::string g_bezel_path;

int mod_netplay_aspect_code(s32 num, s32 den)
{
    if (num <= 0 || den <= 0) return 0;
    // Cross-multiplying keeps the comparison exact, and the 64-bit products cannot overflow for
    // any s32 sides. 1920:1080 gives 17280 on both sides of the 16:9 test, so code 1. 2560:1080
    // gives 23040 against 22680 for 21:9 and 17280 for 16:9, so it falls through to 0: a near
    // match is not rounded to the closest code.
    const s64 wide = static_cast<s64>(num) * 9;
    if (wide == static_cast<s64>(den) * 21) return 2;
    if (wide == static_cast<s64>(den) * 16) return 1;
    return 0;
}

void session_mods_state_reset(void)
{
    // With valid back at 0, the next restore_baseline takes a fresh copy of the host's values
    // instead of writing old ones over them.
    g_mod_owned_baseline = {};
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    g_mod_texfilter = -1;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_audio_buffer_target_ms = 0.0;
    g_bezel_path.clear();
}

namespace {

using QuillfernV4::HostLaunchStage;
using QuillfernV4::HostLaunchTimingScope;

bool netplay_enabled(const HostStartup &start) { return start.netplay.enabled != 0; }

int refuse_netplay_mods(const std::string &error)
{
    // The flag changes the line on standard error and nothing else: the player reads the same
    // message whether applying or clearing the mods failed.
    const bool negotiation = g_netplay_content_negotiation != 0;
    std::fprintf(stderr, negotiation ? "quillfern: cannot apply netplay mods: %s\n"
                                     : "quillfern: cannot clear mods for netplay: %s\n",
                 error.c_str());
    return refuse_start("mods", "Mods could not be switched off",
                        "A netplay match runs without mods, and they could not be switched off, so the match cannot "
                        "start.\n\n" + error,
                        s_player_message_seq);
}

// A profile that refuses the match's aspect plays at 4:3; that is no reason to stop the match.
void offer_profile_aspect()
{
    // Valid match caps decide the aspect, so that the player's own window shape counts only when
    // the lobby supplied none.
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    const int code = caps->valid ? mod_netplay_aspect_code(caps->aspect_num, caps->aspect_den)
                                : mod_netplay_aspect_code(g_video_aspect_num, g_video_aspect_den);
    if (!psx_mod_netplay_set_aspect(code)) psx_mod_netplay_set_aspect(0);
}

bool commit_netplay(const HostStartup &start, std::string *error)
{
    namespace q = QuillfernV4;
    // With a netplay profile, the aspect is offered before the commit, and that path is taken
    // whatever the negotiation flag says. Without a profile, a match that does not negotiate
    // content commits the view variant. One that does negotiate is split by whether the lobby
    // delivered valid match caps: the lobby variant if so, the direct variant if not.
    const std::filesystem::path &disc = start.default_disc_path;
    if (psx_mod_netplay_profile()) {
        offer_profile_aspect();
        return q::mod_runtime_commit_netplay(disc, error);
    }
    if (!g_netplay_content_negotiation) return q::mod_runtime_commit_netplay_view(disc, error);
    return psx_lobby_match_caps()->valid ? q::mod_runtime_commit_for_netplay(disc, error)
                                        : q::mod_runtime_commit_for_direct_netplay(disc, error);
}

int commit_mods(const HostStartup &start)
{
    // The scope object lives until the function returns, so the timed stage covers each way out,
    // refusals included.
    HostLaunchTimingScope timing(HostLaunchStage::runtime_commit);
    std::string error;
    if (netplay_enabled(start)) return commit_netplay(start, &error) ? kStartGoesOn : refuse_netplay_mods(error);
    if (QuillfernV4::mod_runtime_commit(start.default_disc_path, &error, true)) return kStartGoesOn;
    std::fprintf(stderr, "quillfern: cannot launch with selected mods: %s\n", error.c_str());
    return refuse_start("mods", "Mods could not be applied", "The game cannot start with the selected mods.\n\n" + error,
                        s_player_message_seq);
}

void reset_mod_input()
{
    // Runs before the plug-ins are activated; a controller source, pad transform or audio sync set
    // up by the previous session would otherwise still be in force for this one.
    mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);
    psx_audio_sync_set_enabled(0);
    controller_policy_reset();
    mod_controller_source_reset();
    mod_pad_transform_reset();
    mod_input_session_reset();
}

void reset_mod_loads()
{
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    g_turbo_loads_enabled = 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    // The sink goes back to its configured value and not to a constant, because apply_mod_loads
    // overwrites the live flag when a mod accelerates loads.
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    psx_mod_internal_resolution_reset();
    memcard_set_extension_codec(nullptr, nullptr);
    psx_local_mouse_clear();
    psx_keybinds_clear_session_players();
}

// The first session keeps the player's values; every later one starts from them again. The frame
// periods come back only when a mod had fixed the native VBlank rate: otherwise they follow the
// video standard, which the session sets anew.
void restore_baseline()
{
    PsxModOwnedBaseline &base = g_mod_owned_baseline;
    // Read before the copy below sets valid to 1; the early return further down needs to know
    // whether this is the first session.
    const bool existed = base.valid != 0;
    if (!existed) {
        // The values are listed in the field order of PsxModOwnedBaseline, and the leading 1 is
        // valid. A field added to the struct has to be added at the same place here and in the
        // restoring branch.
        base = {1, g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps, g_auto_skip_fmv,
                g_guest_frame_period_ms, g_frame_period_ms};
    } else {
        g_video_vsync = base.vsync;
        g_frame_interpolation = base.frame_interpolation;
        g_frame_interpolation_fps = base.frame_interpolation_fps;
        g_auto_skip_fmv = base.auto_skip_fmv;
        if (g_mod_native_vblank_rate) {
            g_guest_frame_period_ms = base.guest_frame_period_ms;
            g_frame_period_ms = base.frame_period_ms;
        }
    }
    // Cleared only after the branch above has read it: while set, it is the sign that the previous
    // session's mods had fixed the rate and that the stored periods must come back.
    g_mod_native_vblank_rate = 0;
    g_mod_texfilter = -1;
    gr_set_texture_filter(g_video_texfilter);
    // On the first session no earlier mods can have left a RAM size request or a texture bank
    // resolver behind, so the last two resets are left out.
    if (!existed) return;
    psx_ram_reset_size_request();
    mod_texture_bank_resolver_clear();
}

void reset_mod_view()
{
    gpu_ws_session_reset();
    // Follows the session reset, so that the configured value is the one that stays.
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    psx_mod_immediate_reset();
    psx_mod_set_guest_cycle_scale_gate(0);
    host_bezel_clear();
    g_bezel_path.clear();
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    psx_pgxp_session_reset();
    psx_host_enh_reset();
    render_pass_reset_session();
}

int end_without_refusal()
{
    // For failures whose reason the caller has already printed on standard error: SDL goes down
    // and the start ends with 1, without the message that refuse_start would give the player.
    SDL_Quit();
    return 1;
}

// The game-start mark's hook as start-up left it (the BIOS phase report's line), run before the
// plan's writes so that each session keeps it.
void (*s_earlier_game_entry_hook)(void) = nullptr;

void session_game_entry(void)
{
    // The earlier hook may be null, as it is when nothing was installed before the first session.
    if (s_earlier_game_entry_hook) s_earlier_game_entry_hook();
    mod_runtime_on_game_entry();
}

int reset_mod_owned_state(const HostStartup &start)
{
    // The resets have to come before the plug-ins are activated. A reset moved below the
    // activation would wipe what a plug-in has just requested, and apply_mod_requests would then
    // find nothing to apply.
    reset_mod_input();
    reset_mod_loads();
    restore_baseline();
    reset_mod_view();
    // Comes after restore_baseline, whose assignments would otherwise overwrite any of the same
    // settings changed here.
    present_apply_start_environment();
    // The two resources are begun in order, and a failure of the first skips the second.
    if (!mod_texture_banks_begin_session(0) || !psx_mod_memory_begin_session(0)) {
        std::fprintf(stderr, "quillfern: cannot reset enhancement resources at session start\n");
        return end_without_refusal();
    }
    gpu_ws_set_local_view_only(netplay_enabled(start) && QuillfernV4::mod_runtime_netplay_view_active());
    psx_mod_immediate_begin_session(netplay_enabled(start));
    QuillfernV4::mod_runtime_activate_plugins();
    // The plan's main-executable writes wait for the game's executable to be in RAM, before any of
    // its code runs: the game-start mark is that moment.
    if (g_fntrace_game_entry_hook != session_game_entry) s_earlier_game_entry_hook = g_fntrace_game_entry_hook;
    g_fntrace_game_entry_hook = session_game_entry;
    // Activation reports through this string instead of a return value; an empty one means that
    // the plug-ins came up.
    if (const std::string error = QuillfernV4::mod_runtime_activation_error(); !error.empty()) {
        std::fprintf(stderr, "quillfern: %s\n", error.c_str());
        return end_without_refusal();
    }
    return kStartGoesOn;
}

bool establish_savestate_scope()
{
    std::string scope, error;
    if (QuillfernV4::mod_runtime_savestate_scope(&scope, &error)) {
        // A scope the save-state code turns down is treated like one that could not be made: the
        // error text is replaced, and both cases share the failure path below.
        if (savestate_set_content_scope(scope.c_str())) return true;
        error = "the mods' save-state scope \"" + scope + "\" is not a content digest";
    }
    // The placeholder takes the place of whatever scope an earlier session had set, so that its
    // scope does not stay in force after this failure.
    savestate_set_content_scope("invalid");
    std::fprintf(stderr, "quillfern: cannot establish save-state scope: %s\n", error.c_str());
    return false;
}

void fix_netplay_aspect(const HostStartup &start)
{
    const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
    // A profile without allowed aspects leaves the display to the player.
    if (!netplay_enabled(start) || !profile || profile->aspect_mask == 0) return;
    static constexpr s32 kAspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
    const int code = psx_mod_netplay_aspect();
    // The codes are those of mod_netplay_aspect_code: 0, 1 and 2 pick 4:3, 16:9 and 21:9. A code
    // outside 0 to 2 is shown as 4:3 instead of indexing past the table.
    const int index = code >= 0 && code < 3 ? code : 0;
    psx_mod_set_fixed_display_aspect(kAspects[index][0], kAspects[index][1]);
}

void apply_mod_loads()
{
    const s32 multiplier = g_mod_load_wall_multiplier;
    // A negative multiplier means no request, and the values from reset_mod_loads stay. Zero is a
    // request of its own, for uncapped loading, so the test must not become "<= 0".
    if (multiplier < 0) return;
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = multiplier;
    g_turbo_load_release_frames = g_mod_load_release_frames;
    // A multiplier of 2 or more turns the sink on. Both 1 and 0 turn it off, even where the
    // player's configuration had it on.
    g_turbo_audio_sink_enabled = multiplier >= 2;
    if (multiplier == 0)
        std::printf("quillfern: mod selected uncapped load acceleration (%d release frames)\n",
                    g_mod_load_release_frames);
    else
        std::printf("quillfern: mod selected %dx load acceleration (%d release frames)\n", multiplier,
                    g_mod_load_release_frames);
}

// The command line has the last word over what mods and settings chose.
void apply_command_line_overrides(HostStartup &start)
{
    if (start.options.renderer_request >= 0) g_video_renderer = start.options.renderer_request;
    if (start.options.window_title) start.game.window_title = *start.options.window_title;
    if (!start.options.memcard_dir) return;
    const char *argv0 = start.argc > 0 && start.argv ? start.argv[0] : nullptr;
    // A relative directory is anchored by the executable's path, which is null when the process
    // was given no arguments. Both card entries are cleared with it, so that no card chosen in the
    // settings outlives the directory from the command line.
    start.player.memcard_dir = anchor_on_exe_dir(argv0, *start.options.memcard_dir).lexically_normal();
    start.player.card1.clear();
    start.player.card2.clear();
}

int apply_mod_requests(HostStartup &start)
{
    // Computed here, after activation, so that a plug-in's use of audio sync can count;
    // start_audio_output later opens the device with this value.
    g_audio_buffer_target_ms = psx_audio_sync_target(start.player.audio_buffer_ms);
    func_override_install();
    if (!psx_mod_immediate_session_valid()) {
        std::fprintf(stderr, "quillfern: immediate-selector enhancements are offline-only\n");
        return end_without_refusal();
    }
    if (!establish_savestate_scope()) return end_without_refusal();
    // The codec was cleared in reset_mod_loads, so an active one at this point belongs to a mod of
    // this session.
    if (netplay_enabled(start) && memcard_extension_codec_active()) {
        std::fprintf(stderr, "quillfern: selected mod uses extended memory cards, which are unsupported in netplay\n");
        return end_without_refusal();
    }
    fix_netplay_aspect(start);
    apply_netplay_local_viewport_aspect(netplay_enabled(start));
    // A negative override leaves the player's own controller mode alone. The change is made in the
    // start values, so it lasts no longer than they do.
    if (g_mod_controller_mode_override[0] >= 0) start.player.p1_mode = g_mod_controller_mode_override[0];
    if (g_mod_controller_mode_override[1] >= 0) start.player.p2_mode = g_mod_controller_mode_override[1];
    apply_mod_loads();
    text_xlate_set_language(start.player.language.c_str());
    // Stays last: the memory card directory and window title given on the command line replace
    // what is in the start values by now.
    apply_command_line_overrides(start);
    return kStartGoesOn;
}

} // namespace

int startup_commit_session_mods(HostStartup &start)
{
    // The order is fixed: the commit decides which mods count, the reset clears the ground and
    // activates them, and the last step reads what they asked for. Each code that is not
    // kStartGoesOn goes to the caller unchanged.
    if (const int code = commit_mods(start); code != kStartGoesOn) return code;
    if (const int code = reset_mod_owned_state(start); code != kStartGoesOn) return code;
    return apply_mod_requests(start);
}
