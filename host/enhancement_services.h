/* What the host enhancements, the internal resolution and the live video settings call in
 * subsystems whose own modules do not exist yet: the enhancement registry of the built-in mods,
 * precise geometry's session set-up, the OpenGL and Vulkan renderers' switches, frame
 * interpolation, dynamic resolution, netplay's split view and the in-game menu's comparison of
 * video settings. Each declaration moves to its owner's header when that module lands; until then
 * platform/stubs records the call and answers "not active / nothing due / 0". Plain C. */
#ifndef PSX_ENHANCEMENT_SERVICES_H
#define PSX_ENHANCEMENT_SERVICES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Enhancement requests of the built-in mods ---- */

/* Fourteen words, in this order. -1 in a value means "keep the game's". */
typedef struct PsxHostEnhRequests {
    s32 crt_request;       /* a look request is present */
    s32 screen_kind;       /* 0 raw, 1 crt, 2 composite, 3 trinitron, -1 keep */
    s32 scanlines;         /* -1 keep, 0 off, else on */
    s32 scanline_strength_pct;
    s32 image_request;     /* a filter request is present */
    s32 smooth;            /* -1 keep, 0 off, else on */
    s32 texture_filter;    /* -1 keep */
    s32 fmv_filter;        /* -1 keep */
    s32 enhanced_audio;
    s32 rewind_request;
    s32 rewind_depth;
    s32 rewind_interval;
    s32 resolution_request;
    s32 internal_resolution; /* resolution code; 0 = the game's own */
} PsxHostEnhRequests;

typedef void (*PsxHostLookApplier)(void);
typedef int (*PsxHostResolutionApplier)(void);

void psx_host_enh_requests(PsxHostEnhRequests *out);
void psx_host_enh_set_live_applier(PsxHostLookApplier applier);
void psx_host_enh_set_resolution_applier(PsxHostResolutionApplier applier);
/* The resolution code the active mods ask for, 0 = none. */
int psx_mod_internal_resolution_request(void);
/* Logs which feature forced vsync off. */
void mod_runtime_note_vsync_forced_off(const char *feature);

/* ---- Precise geometry's session set-up ---- */

typedef struct PsxPgxpSessionSettings {
    s32 geometry_correction_set;    /* the player chose geometry correction */
    s32 perspective_texturing_set;  /* the player chose perspective texturing */
    s32 geometry_correction;
    s32 perspective_texturing;
    s32 cpu_mode;
    s32 position_fallback;
    float tolerance;
    s32 tolerance_set;
    s32 position_fallback_set;
    s32 preserve_projection;
    s32 mod_only;
    s32 netplay;
} PsxPgxpSessionSettings;

/* What the set-up decided: -1 in the first three keeps the configured value. */
typedef struct PsxPgxpSessionReport {
    s32 geometry_correction;
    s32 perspective_texturing;
    s32 cpu_mode;
    s32 culling;
    s32 mod_driven;
} PsxPgxpSessionReport;

enum {
    PSX_PGXP_GEOMETRY_ON = 1,
    PSX_PGXP_TEXTURE_ON = 2,
    PSX_PGXP_CULLING_ON = 4,
    PSX_PGXP_MOD_DRIVEN = 8
};

/* Answers the PSX_PGXP_ flags of the session. */
int psx_pgxp_session_arm(const PsxPgxpSessionSettings *settings, PsxPgxpSessionReport *report);

/* ---- OpenGL and Vulkan renderer switches ---- */

int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_pgxp_depth(int on);
void gl_renderer_set_fmv_chroma_smoothing(int on);
void gl_renderer_set_texture_lod(int on, int aniso);
void gl_renderer_set_accurate_blending(int on);
void gl_renderer_set_dithering(int mode);
void gl_renderer_set_pgxp_color_perspective(int on);
void gl_renderer_set_pgxp_seam(int mode);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_set_fmv_filter(int filter);
void gl_renderer_set_interpolation_blend(int blend);
/* 1 when the renderer can re-create its targets at another scale now. */
int gl_renderer_internal_scale_live_capable(void);
/* The scale applied, 0 when it cannot change now. */
int gl_renderer_set_internal_scale_live(int scale);
/* The allocated scale while the renderer's dynamic resolution is on, else 0. */
int gl_renderer_dynamic_resolution_ceiling(void);
void vk_renderer_set_display_aspect(int num, int den);

/* ---- Dynamic resolution ---- */

/* (Re)creates the controllers from the settings in force. */
void dynres_setup(void);
/* Whether dynamic resolution runs, and marking it so. */
int dynres_enabled(void);
void dynres_set_enabled(int on);

/* ---- Netplay's split view ---- */

void gpu_ws_set_netplay_local_viewport(int on, int port);
int gpu_last_frame_vertical_split_screen(void);
int psx_netplay_local_port(void);

/* ---- The in-game menu's comparison of video settings (PsxHostVideoSettings, live_video.h) ---- */

struct PsxHostVideoSettings;
/* Bits: 1 fullscreen, 64 frame generation, 128 internal resolution or supersampling. */
int psx_host_video_live_changes(const struct PsxHostVideoSettings *current, const struct PsxHostVideoSettings *next);
/* Bits: 1 renderer, 2 scale, 4 render or present thread. */
int psx_host_video_restart_bits_backend(const struct PsxHostVideoSettings *boot,
                                        const struct PsxHostVideoSettings *next, int flags);

PSX_EXTERN_C_END

#endif
