/* The video settings the player changes while the game runs (in-game menu, debug server), the look
 * that enhancement mods request, the widescreen projection kept in step with the display aspect,
 * and the video setters that mods, game code and tools call. Emulation thread (the debug server's
 * handlers run there too). Plain C. */
#ifndef PSX_LIVE_VIDEO_H
#define PSX_LIVE_VIDEO_H

#include "core/psx_types.h"
#include "host/enhancement_services.h"
#include "host/host_settings.h"

PSX_EXTERN_C_BEGIN

/* The live video settings record exchanged with the in-game menu host. */
typedef struct PsxHostVideoSettings {
    s32 fullscreen;          /* 0 windowed, 1 desktop fullscreen, 2 exclusive */
    s32 frame_generation;    /* 0/1 */
    s32 renderer;            /* 0 software, 1 OpenGL, 2 Vulkan */
    s32 internal_resolution; /* the resolution setting, -2 for dynamic resolution */
    s32 scale;               /* the software output scale (the boot value once recorded) */
    s32 render_thread;       /* 0/1 */
    s32 present_thread;      /* 0/1 */
    s32 supersampling_milli; /* supersampling in thousandths */
} PsxHostVideoSettings;

/* Restart bits of psx_video_apply_live. */
enum {
    PSX_VIDEO_RESTART_RENDERER = 1,
    PSX_VIDEO_RESTART_SCALE = 2,
    PSX_VIDEO_RESTART_THREADS = 4,
    PSX_VIDEO_NETPLAY_REFUSED = 8
};

/* Fills out (nothing for null). The first call of the session records the boot settings and the
 * applied internal resolution and supersampling. */
void psx_video_current(PsxHostVideoSettings *out);
/* Applies what can change live (fullscreen, internal resolution and supersampling, frame
 * generation), saves the changed keys to settings.toml offline, and answers the restart bits (8:
 * netplay refused a change other than fullscreen); 0 for null. */
int psx_video_apply_live(const PsxHostVideoSettings *next);
/* The session's boot settings (recorded now from the live ones when no call recorded them yet);
 * nothing for null. */
void psx_video_boot(PsxHostVideoSettings *out);

/* The game's look with the look and filter requests of the enhancement mods over it. */
PsxTitleLook psx_look_with_requests(const PsxHostEnhRequests *requests);

/* The enhancement registry's live applier: the game's look with the mods' look requests over it. */
void host_look_apply_live(void);

/* ---- Widescreen projection ---- */

/* Current projection mode (-1 = must be rebuilt, 0 plain 4:3, 1 projected widescreen, 2 native
 * wide) and the aspect last configured. */
extern int g_ws_projection_mode;
extern int g_ws_projection_num, g_ws_projection_den;
/* Adaptive aspect: follow the window's shape up to an optional maximum (0:0 = none). */
extern int g_ws_adaptive_view;
extern int g_ws_adaptive_max_num, g_ws_adaptive_max_den;

/* Called every host frame after the game starts, and by the setters. */
void refresh_widescreen_projection(void);

/* ---- Setters: 1 accepted, 0 rejected (the rejection printed to standard error) ---- */

int psx_mod_set_widescreen_hud_size(int size);
/* Both 1..99 and at least as wide as 4:3. */
int psx_mod_set_fixed_display_aspect(int num, int den);
/* 0:0 (fit to window) or a maximum as the fixed setter accepts. */
int psx_mod_set_adaptive_display_aspect(int max_num, int max_den);
/* A fixed aspect is applied at once. */
int psx_debug_display_aspect(int num, int den, int adaptive);
/* 0 (uncapped) or 60..1000. */
int psx_mod_set_native_vblank_rate(unsigned fps);
int psx_mod_set_frame_interpolation(unsigned fps);
/* 0 linear crossfade, 1 motion-adaptive clarity, 2 hold. */
int psx_mod_set_frame_interpolation_blend(unsigned blend);
/* 0 every guest VBlank, 1 guest frame flips. */
int psx_mod_set_frame_interpolation_source(unsigned source);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);

/* Netplay's split-screen viewport at session start. */
void apply_netplay_local_viewport_aspect(int on);

/* Forgets the boot settings and puts the projection and adaptive view back as at process start
 * (tests and a fresh session). */
void live_video_reset(void);

PSX_EXTERN_C_END

#endif
