/* The process-wide settings that start-up writes from game.toml and settings.toml and that the
 * session, the renderers and the input code read. Emulation thread only. Plain C. */
#ifndef PSX_HOST_SETTINGS_H
#define PSX_HOST_SETTINGS_H

#include "core/idle_skip.h"
#include "core/psx_types.h"
#include "host/video_settings.h"

PSX_EXTERN_C_BEGIN

/* ---- Video ---- */
extern int g_video_depth24_trailing_margin, g_video_depth24_trailing_margin_set;
extern int g_video_internal_res;  /* resolution code */
extern int g_video_fmv_crop;
extern int g_video_dynres, g_video_dynres_min;
extern int g_video_post_aa;
extern float g_video_bloom;
extern int g_video_texfilter, g_video_fmv_filter;
extern int g_video_geometry_correction, g_video_perspective_texturing;
/* The player's settings chose the two switches above, which then outrank the PGXP mod's request. */
extern int g_player_geometry_set, g_player_texture_set;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_pgxp_tolerance_set;
extern int g_video_pgxp_position_fallback, g_video_pgxp_position_fallback_set;
extern int g_video_pgxp_preserve_projection, g_video_pgxp_mod_only, g_video_pgxp_depth_buffer;
extern float g_video_pgxp_depth_threshold;
extern int g_video_pgxp_color_correction, g_video_pgxp_seam;
extern int g_video_fmv_chroma, g_video_texture_lod, g_video_aniso, g_video_accurate_blending, g_video_dithering;
extern int g_video_screen; /* 0 raw, 1 crt, 2 composite, 3 trinitron */
extern double g_fov_scale;
extern int g_render_thread, g_present_thread, g_frame_generation, g_frame_generation_method;
/* Frames the render thread may run ahead (initially 2) and the present thread's slots (initially 3). */
extern int g_render_thread_frames, g_present_thread_slots;
extern int g_player_texture_window_batching;
extern int g_offer_render_pipeline, g_offer_frame_interpolation, g_launcher_quick_controls;

/* The game's own video values, kept to restore them later. */
typedef struct PsxTitleResolution {
    s32 code;
    s32 dynamic;
} PsxTitleResolution;
typedef struct PsxTitleLook {
    s32 screen_kind;
    s32 scanlines;
    s32 scanline_strength_pct;
    s32 smooth;
    s32 texture_filter;
    s32 fmv_filter;
    s32 spu_hq;
} PsxTitleLook;
extern PsxTitleResolution g_title_resolution;
extern int g_title_scale, g_title_ss_milli;
extern PsxTitleLook g_title_look;

/* ---- FMV skipping, load acceleration, idle skip ---- */
extern int g_auto_skip_fmv;
extern int g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_end_total, g_fmv_skip_no_xa,
    g_fmv_skip_no_xa_hold;
extern int g_turbo_loads_enabled;
extern int g_turbo_audio_sink_enabled, g_turbo_audio_sink_config_enabled;
/* The idle-skip switches g_idle_skip_enabled and g_idle_skip_ext are the machine's (core/idle_skip.h). */

/* ---- Widescreen values read by the renderers ---- */
extern u32 g_ws_anchor_addr;
extern int g_ws_hud_sprt, g_ws_auto_ui_proportional_cfg, g_ws_native_wide;

/* ---- Netplay split view and content ---- */
extern int g_netplay_local_viewport;        /* 1 vertical split */
extern int g_netplay_local_viewport_aspect; /* 0 none, 1 16:9, 2 21:9, 3 adaptive, 4 fixed */
extern int g_netplay_local_viewport_projection;
extern int g_netplay_content_negotiation;

/* ---- Controllers, hotkeys and audio ---- */
extern int g_offline_pad_count; /* 1 or 2 */
extern int g_force_digital_pads, g_controller_mode_locked;
/* Hotkey pad codes: 0 none; 1..26 and 100..111 single inputs; above 1000, 1000 plus a mask of
 * SDL gamepad button numbers. */
extern int g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
extern int g_title_select_shortcuts, g_player_title_select_allowed;
extern int g_title_direct_shortcut; /* -1 none; 0 rewind, 1 save-state menu, 2 fast forward, 3 toggle */
extern int g_title_direct_button;   /* SDL gamepad button number, -1 none */
extern double g_fast_forward_preference;
extern int g_fast_forward_toggle_mode;
extern double g_mouse_sensitivity;
extern int g_mouse_sensitivity_set, g_mouse_capture_wanted, g_mouse_capture_set;
extern int g_jogcon_ffb, g_jogcon_ffb_invert;
extern int controller_anti_deadzone;
extern int g_audio_spu_hq;

/* ---- BIOS ---- */
extern int s_openbios_allowed; /* the OpenBIOS image may be used */

/* Puts every value above back to its initial value (tests). */
void host_settings_reset(void);

PSX_EXTERN_C_END

#endif
