/*
 * Defines the process-wide video values and their defaults, with one function that folds the three
 * netplay flags into a single answer and one that restores the defaults. Other modules read and
 * write the variables directly, so nothing here validates a value or reacts to a change.
 */
#include "host/video_settings.h"

extern "C" {

int g_video_renderer = PSX_RENDERER_SOFTWARE;
int g_fullscreen = 0;
int g_video_win_w = 0;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
int g_video_hidpi_window = 0;
int g_video_scale = 1;
int g_video_requested_scale = 1;
int g_video_scale_applies = 1;
int g_video_ref_lines = 240;
int g_video_match_max_lines = 0;
int g_video_ss_disable_at_lines = 0;
int g_video_ss_milli = 1000;
int g_video_aa = 0;
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.0f;
int g_gl_active = 0;
int g_vk_active = 0;
int g_gl_fbo_present = 1;
int s_netplay_sim_native_scale = 0;
int s_netplay_gl_present = 0;
int s_netplay_sw_gpu_locked = 0;
int g_ws_engaged = 0;

int psx_netplay_fixed_scale(void)
{
    // The conditional binds looser than ||, so the whole chain is its condition.
    return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale ? 1 : 0;
}

// Repeats the initialisers above by hand: a new setting or changed default must be entered in both
// places.
void psx_video_settings_reset(void)
{
    g_video_renderer = PSX_RENDERER_SOFTWARE;
    g_fullscreen = 0;
    g_video_win_w = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_video_hidpi_window = 0;
    g_video_scale = 1;
    g_video_requested_scale = 1;
    g_video_scale_applies = 1;
    g_video_ref_lines = 240;
    g_video_match_max_lines = 0;
    g_video_ss_disable_at_lines = 0;
    g_video_ss_milli = 1000;
    g_video_aa = 0;
    g_video_scanlines = 0;
    g_video_scanline_strength = 0.0f;
    g_gl_active = 0;
    g_vk_active = 0;
    g_gl_fbo_present = 1;
    s_netplay_sim_native_scale = 0;
    s_netplay_gl_present = 0;
    s_netplay_sw_gpu_locked = 0;
    g_ws_engaged = 0;
}

} // extern "C"
