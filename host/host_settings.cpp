/*
 * Holds the storage of the process-wide settings and gives them their initial values. The
 * variables are plain globals with no locking, and host_settings_reset assigns them through three
 * groups: video, runtime and controls. A static object calls that same reset before main, so
 * start-up and tests begin from identical values. A new setting therefore needs an assignment in
 * one of the groups; without it, a later reset would leave the last value in place.
 */
#include "host/host_settings.h"

int g_video_depth24_trailing_margin, g_video_depth24_trailing_margin_set;
int g_video_internal_res;
int g_video_fmv_crop;
int g_video_dynres, g_video_dynres_min;
int g_video_post_aa;
float g_video_bloom;
int g_video_texfilter, g_video_fmv_filter;
int g_video_geometry_correction, g_video_perspective_texturing;
int g_player_geometry_set, g_player_texture_set;
int g_video_pgxp_cpu_mode;
float g_video_pgxp_tolerance;
int g_video_pgxp_tolerance_set;
int g_video_pgxp_position_fallback, g_video_pgxp_position_fallback_set;
int g_video_pgxp_preserve_projection, g_video_pgxp_mod_only, g_video_pgxp_depth_buffer;
float g_video_pgxp_depth_threshold;
int g_video_pgxp_color_correction, g_video_pgxp_seam;
int g_video_fmv_chroma, g_video_texture_lod, g_video_aniso, g_video_accurate_blending, g_video_dithering;
int g_video_screen;
double g_fov_scale;
int g_render_thread, g_present_thread, g_frame_generation, g_frame_generation_method;
// These two carry constant initialisers, so they are non-zero even before the static object below
// has run; reset_video repeats the same numbers, and the two places must agree.
int g_render_thread_frames = 2, g_present_thread_slots = 3;
int g_player_texture_window_batching;
int g_offer_render_pipeline, g_offer_frame_interpolation, g_launcher_quick_controls;
PsxTitleResolution g_title_resolution;
int g_title_scale, g_title_ss_milli;
PsxTitleLook g_title_look;

int g_auto_skip_fmv;
int g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_end_total, g_fmv_skip_no_xa, g_fmv_skip_no_xa_hold;
int g_turbo_loads_enabled;
int g_turbo_audio_sink_enabled, g_turbo_audio_sink_config_enabled;

u32 g_ws_anchor_addr;
int g_ws_hud_sprt, g_ws_auto_ui_proportional_cfg, g_ws_native_wide;

int g_netplay_local_viewport;
int g_netplay_local_viewport_aspect;
int g_netplay_local_viewport_projection;
int g_netplay_content_negotiation;

int g_offline_pad_count;
int g_force_digital_pads, g_controller_mode_locked;
int g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward, g_hotkey_pad_fast_forward_toggle;
int g_title_select_shortcuts, g_player_title_select_allowed;
int g_title_direct_shortcut;
int g_title_direct_button;
double g_fast_forward_preference;
int g_fast_forward_toggle_mode;
double g_mouse_sensitivity;
int g_mouse_sensitivity_set, g_mouse_capture_wanted, g_mouse_capture_set;
int g_jogcon_ffb, g_jogcon_ffb_invert;
int controller_anti_deadzone;
int g_audio_spu_hq;

int s_openbios_allowed;

namespace {

void reset_video()
{
    // Also runs during static initialisation through s_initial_values, so what it calls must not
    // depend on another file's dynamically initialised objects.
    psx_video_settings_reset();
    g_video_depth24_trailing_margin = 8;
    g_video_depth24_trailing_margin_set = 0;
    g_video_internal_res = 0;
    g_video_fmv_crop = 1;
    g_video_dynres = 0;
    g_video_dynres_min = 720;
    g_video_post_aa = 0;
    g_video_bloom = 0.0f;
    g_video_texfilter = g_video_fmv_filter = 0;
    g_video_geometry_correction = g_video_perspective_texturing = 0;
    g_player_geometry_set = g_player_texture_set = 0;
    g_video_pgxp_cpu_mode = 0;
    g_video_pgxp_tolerance = 0.5f;
    // The value and its companion flag are reset together; a flag left at 1 would make the default
    // look like a chosen value.
    g_video_pgxp_tolerance_set = 0;
    g_video_pgxp_position_fallback = 1;
    g_video_pgxp_position_fallback_set = 0;
    g_video_pgxp_preserve_projection = g_video_pgxp_mod_only = g_video_pgxp_depth_buffer = 0;
    g_video_pgxp_depth_threshold = 4096.0f;
    g_video_pgxp_color_correction = g_video_pgxp_seam = 0;
    g_video_fmv_chroma = g_video_texture_lod = 0;
    g_video_aniso = 1;
    g_video_accurate_blending = 1;
    g_video_dithering = 1;
    g_video_screen = 0;
    g_fov_scale = 1.0;
    g_render_thread = g_present_thread = g_frame_generation = g_frame_generation_method = 0;
    g_render_thread_frames = 2;
    g_present_thread_slots = 3;
    g_player_texture_window_batching = 0;
    g_offer_render_pipeline = 1;
    g_offer_frame_interpolation = 1;
    g_launcher_quick_controls = 0;
    g_title_resolution = PsxTitleResolution{0, 0};
    g_title_scale = 1;
    // In thousandths: 1000 is a factor of 1, no supersampling.
    g_title_ss_milli = 1000;
    // Filled by position: raw screen, scanlines off at 50 percent strength, smoothing on, both
    // filters 0 and spu_hq 0. Reordering the struct's fields would silently move these values.
    g_title_look = PsxTitleLook{0, 0, 50, 1, 0, 0, 0};
}

void reset_runtime()
{
    g_auto_skip_fmv = 0;
    g_fmv_skip_total_table = g_fmv_skip_movie_id = g_fmv_skip_end_total = g_fmv_skip_no_xa = 0;
    g_fmv_skip_no_xa_hold = 4;
    g_turbo_loads_enabled = 0;
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled = 0;
    // The only two assigned here by name that are not defined above; they belong to the machine
    // but return to their start along with the rest.
    g_idle_skip_enabled = g_idle_skip_ext = 0;
    g_ws_anchor_addr = 0;
    g_ws_hud_sprt = g_ws_auto_ui_proportional_cfg = g_ws_native_wide = 0;
    g_netplay_local_viewport = g_netplay_local_viewport_aspect = 0;
    g_netplay_local_viewport_projection = g_netplay_content_negotiation = 0;
    s_openbios_allowed = 1;
}

void reset_controls()
{
    g_offline_pad_count = 1;
    g_force_digital_pads = g_controller_mode_locked = 0;
    // The pad codes are 1000 plus a button mask. 1272 leaves 272 = 256 + 16, bits 8 and 4: right
    // stick with Back. 2040 leaves 1040, bits 10 and 4: right shoulder with Back. 1528 leaves 528,
    // bits 9 and 4: left shoulder with Back.
    g_hotkey_pad_rewind = 1272;
    g_hotkey_pad_save_state_menu = 2040;
    g_hotkey_pad_fast_forward = 1528;
    g_hotkey_pad_fast_forward_toggle = 0;
    g_title_select_shortcuts = 1;
    g_player_title_select_allowed = 1;
    // None has to be -1 here, since 0 already means rewind, and for the button below 0 is a valid
    // number.
    g_title_direct_shortcut = -1;
    g_title_direct_button = -1;
    g_fast_forward_preference = 4.0;
    g_fast_forward_toggle_mode = 0;
    g_mouse_sensitivity = 1.0;
    g_mouse_sensitivity_set = 0;
    g_mouse_capture_wanted = 1;
    g_mouse_capture_set = 0;
    g_jogcon_ffb = g_jogcon_ffb_invert = 0;
    controller_anti_deadzone = 0;
    g_audio_spu_hq = 0;
}

// The initial values, in place before main runs.
const struct InitialValues {
    // The order of static initialisers across files is not fixed: one that runs earlier elsewhere
    // would still read the zeros, or the 2 and 3 given above.
    InitialValues() { host_settings_reset(); }
} s_initial_values;

} // namespace

void host_settings_reset(void)
{
    reset_video();
    reset_runtime();
    reset_controls();
}
