// The video defaults of game.toml's [video] table, copied into the session's video state and kept
// as the game's own values.
#include "host/game_config_start.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"

using QuillfernV4::RuntimeConfig;

namespace {

// Fills the sizes and scaling limits. Where a g_title_ value is set beside a g_video_ one, the
// first remains as the game's default while the second is the session's value.
void apply_resolution(const RuntimeConfig &rc)
{
    g_video_depth24_trailing_margin = rc.depth24_trailing_margin;
    // Carried beside the margin so that readers can tell a configured value from a default one,
    // even when the numbers are equal.
    g_video_depth24_trailing_margin_set = rc.has_depth24_trailing_margin;
    g_video_scale = g_title_scale = rc.supersampling;
    g_video_internal_res = rc.internal_resolution;
    g_title_resolution.code = rc.internal_resolution;
    g_video_fmv_crop = rc.fmv_crop_to_picture;
    g_video_ref_lines = rc.resolution_reference_lines;
    g_video_match_max_lines = rc.match_display_max_lines;
    g_video_ss_disable_at_lines = rc.supersample_disable_at_lines;
    // "auto" asks for dynamic resolution whatever dynamic_resolution says.
    g_video_dynres = g_title_resolution.dynamic = rc.internal_resolution == -2 || rc.dynamic_resolution;
    g_video_dynres_min = rc.dynamic_resolution_min;
    // Zero or a negative width leaves the current window width alone.
    if (rc.window_width > 0) g_video_win_w = rc.window_width;
    g_video_ss_milli = g_title_ss_milli = rc.supersample_milli;
}

// Copies the picture settings without range checks or has_ tests, so each one overwrites the
// session value even when game.toml does not mention it.
void apply_picture(const RuntimeConfig &rc)
{
    g_video_aa = rc.antialiasing;
    g_video_post_aa = rc.antialiasing_mode;
    g_video_bloom = rc.bloom;
    g_video_post_shader = rc.post_shader.string();
    g_video_texfilter = rc.texture_filtering;
    g_video_fmv_filter = rc.fmv_filter;
    g_video_fmv_chroma = rc.fmv_chroma_smoothing;
    g_video_texture_lod = rc.texture_lod;
    g_video_aniso = rc.anisotropic_filtering;
    g_video_accurate_blending = rc.accurate_blending;
    g_video_dithering = rc.dithering;
    g_video_scanline_strength = static_cast<float>(rc.scanline_strength);
    g_video_renderer = rc.renderer;
    g_video_screen = rc.crt_filter;
    g_video_scanlines = rc.scanlines;
    // The aspect ratio is kept as two integers, so 16:9 is held exactly.
    g_video_aspect_num = rc.aspect_w;
    g_video_aspect_den = rc.aspect_h;
}

// The tolerance and the position fallback each travel with a _set flag, which must be copied along
// with the value; the other geometry values have none.
void apply_geometry(const RuntimeConfig &rc)
{
    g_video_geometry_correction = rc.geometry_correction;
    g_video_perspective_texturing = rc.perspective_texturing;
    g_video_pgxp_cpu_mode = rc.pgxp_cpu_mode;
    g_video_pgxp_tolerance = static_cast<float>(rc.pgxp_tolerance);
    g_video_pgxp_tolerance_set = rc.has_pgxp_tolerance;
    g_video_pgxp_position_fallback = rc.pgxp_position_fallback;
    g_video_pgxp_position_fallback_set = rc.has_pgxp_position_fallback;
    g_video_pgxp_preserve_projection = rc.pgxp_preserve_projection;
    g_video_pgxp_mod_only = rc.pgxp_mod_only;
    g_video_pgxp_depth_buffer = rc.pgxp_depth_buffer;
    g_video_pgxp_depth_threshold = static_cast<float>(rc.pgxp_depth_threshold);
    g_video_pgxp_color_correction = rc.pgxp_color_correction;
    g_video_pgxp_seam = rc.pgxp_seam;
}

} // namespace

// The three groups write separate globals, so their order among themselves does not matter.
void apply_game_video_defaults(const RuntimeConfig &runtime)
{
    apply_resolution(runtime);
    apply_picture(runtime);
    apply_geometry(runtime);
}
