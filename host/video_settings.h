/* The session's video settings and presentation state: what the renderer choice, the game window,
 * the software presenter and the cadence read. The configuration steps of start-up (game.toml,
 * settings.toml, the host enhancements) and the live video settings write them. Process-wide,
 * emulation thread. Plain C. */
#ifndef PSX_VIDEO_SETTINGS_H
#define PSX_VIDEO_SETTINGS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Renderers by number: the values of g_video_renderer (and of gr_backend). */
enum { PSX_RENDERER_SOFTWARE = 0, PSX_RENDERER_OPENGL = 1, PSX_RENDERER_VULKAN = 2 };

extern int g_video_renderer;      /* requested renderer: 0 software, 1 OpenGL, 2 Vulkan */
extern int g_fullscreen;          /* fullscreen mode asked for: 0 windowed, 1 desktop, 2 exclusive */
extern int g_video_win_w;         /* requested window width, 0 = automatic */
extern int g_video_aspect_num;    /* display aspect, 4:3 by default */
extern int g_video_aspect_den;
extern int g_video_hidpi_window;  /* the window asked for full pixel density */

/* Output scale: g_video_scale is the integer scale of the software path (at least 1);
 * g_video_requested_scale the one asked for; g_video_scale_applies whether a scale may apply in
 * this session (not under a native-scale netplay simulation). */
extern int g_video_scale;
extern int g_video_requested_scale;
extern int g_video_scale_applies;

/* Internal-resolution measurement: reference lines (240 when not positive), the line cap (0 =
 * none), the display height from which supersampling is off (0 = never), and the supersampling on
 * the internal-resolution target in thousandths (1000 = none). */
extern int g_video_ref_lines;
extern int g_video_match_max_lines;
extern int g_video_ss_disable_at_lines;
extern int g_video_ss_milli;

extern int g_video_aa;                    /* linear filtering of the software picture */
extern int g_video_scanlines;             /* scanline effect of the OpenGL presenter */
extern float g_video_scanline_strength;   /* 0..1 */

/* Which backend presents: set when its start succeeded. */
extern int g_gl_active;
extern int g_vk_active;
/* OpenGL presents through a frame buffer (1) or from the CPU copy (0). */
extern int g_gl_fbo_present;

/* Netplay's hold on presentation: any of them forces scale 1 on the software path. */
extern int s_netplay_sim_native_scale; /* the netplay simulation renders at 1x */
extern int s_netplay_gl_present;       /* an OpenGL dual raster presents */
extern int s_netplay_sw_gpu_locked;    /* the netplay session locked the software GPU */

/* The game has started and the widescreen layer is engaged. */
extern int g_ws_engaged;

/* 1 when netplay fixed the presentation scale (any of the three flags above). */
int psx_netplay_fixed_scale(void);

/* Puts every value above back to its initial value. */
void psx_video_settings_reset(void);

PSX_EXTERN_C_END

#endif
