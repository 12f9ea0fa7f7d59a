/* What the host enhancements, the internal resolution, dynamic resolution and the live video
 * settings call in subsystems whose own modules do not exist yet: precise geometry's session
 * set-up, the OpenGL and Vulkan renderers' switches and statistics, frame interpolation, netplay's
 * split view and the in-game menu's comparison of video settings. Each declaration moves to its owner's header when that module lands; until then
 * platform/stubs records the call and answers "not active / nothing due / 0". Plain C. */
#ifndef PSX_ENHANCEMENT_SERVICES_H
#define PSX_ENHANCEMENT_SERVICES_H

#include "core/psx_types.h"
#include "mods/host_enhancements.h"
#include "mods/mod_internal_resolution.h"

PSX_EXTERN_C_BEGIN

/* ---- OpenGL and Vulkan renderer switches ---- */

/* The PGXP switches answer whether the renderer now wants per-vertex depth. */
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_set_pgxp_seam(int mode);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_set_interpolation_blend(int blend);
/* 1 when the renderer can re-create its targets at another scale now. */
int gl_renderer_internal_scale_live_capable(void);
/* The scale applied, 0 when it cannot change now. */
int gl_renderer_set_internal_scale_live(int scale);
/* The allocated scale while the renderer's dynamic resolution is on, else 0. */
int gl_renderer_dynamic_resolution_ceiling(void);
void vk_renderer_set_display_aspect(int num, int den);

/* ---- What dynamic resolution reads of the OpenGL renderer, its render thread and frame
 * generation ---- */

/* The renderer's dynamic-resolution record, copied under its statistics lock: steps deferred
 * while a render pass was active and steps refused; the last step's scales, its total time, the
 * drain, the snapshot-to-reseed, the rectangles-back and the widescreen-and-scratch times (ms) and
 * the rectangles it kept at full resolution; surface reallocations. */
typedef struct GlDynresStats {
    s32 current_scale;
    s32 allocated_scale; /* 0 when dynamic resolution is off */
    s32 pending_step;
    u64 steps, deferred_steps, refused_steps;
    s32 last_from, last_to;
    double last_ms, prep_ms, seed_ms, rects_ms, wide_ms;
    s32 rects_kept;
    u64 hr_reallocs, wide_reallocs;
} GlDynresStats;

void gl_renderer_dynres_stats(GlDynresStats *out);
/* Switches the internal scale (clamped to 1..allocated) now; 1 when made or queued. */
int gl_renderer_step_internal_scale_now(int scale);
/* Running ticks while dynamic resolution is on: interpolation idle wait, render-pass cost,
 * interpolated presents beyond the swap, swaps; then the counts of interpolated presents and
 * swaps. */
#define GL_HOST_LEDGER_WORDS 6
void gl_renderer_host_ledger(u64 out[GL_HOST_LEDGER_WORDS]);
int gl_renderer_render_thread_active(void);
void gl_renderer_render_thread_measure(int on);
/* Cumulative: frames measured, render ns, CPU ns, GPU ns, GPU-timed frames, frames dropped. */
#define GL_RT_COST_WORDS 6
void gl_renderer_render_thread_costs(u64 out[GL_RT_COST_WORDS]);
/* Cumulative generated frames, generated frames whose cost was measured, and their ns. */
void gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *nanoseconds);
/* Suspends generated frames: kind 0 after a down step, kind 1 while over budget. */
void gl_renderer_frame_gen_hold(int kind, double seconds);
/* 1 while the background overlay compiler works. */
int autocompile_busy(void);

/* ---- Netplay's split view ---- */

void gpu_ws_set_netplay_local_viewport(int on, int port);
int gpu_last_frame_vertical_split_screen(void);
/* (this peer's port: netplay/psx_netplay.h) */

PSX_EXTERN_C_END

#endif
