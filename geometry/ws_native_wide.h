/* Native-wide presentation: whether the current frame is drawn wide or shown at native 4:3, the
 * evidence the decision weighs (GTE vertex counts, overhang, tags, movies), the wide surface's size
 * and drawing target, and a short-lived map of the screen positions the GTE produced. The scene
 * state itself lives beside the GPU (gpu/gpu_widescreen.h), where the render-pass checkpoint saves
 * it. Owned by the emulation thread. Plain C.
 *
 * Also part of this module's surface, declared where their callers look for them:
 * psx_ws_note_gte_project, gpu_ws_note_gte_sxy, gpu_ws_present_native_43,
 * gpu_ws_set_gte_sxy_tracking, gpu_ws_gte_sxy_recent, gpu_ws_set_full_2d,
 * gpu_ws_set_gte_game_mode, gpu_ws_set_nw_textured_edges (geometry/widescreen.h),
 * ws_native_43_frame (geometry/ws_config.h), ws_native_wide_active (geometry/ws_gp0.h) and
 * ws_nw_sync_target (gpu/gpu_widescreen.h). */
#ifndef PSX_WS_NATIVE_WIDE_H
#define PSX_WS_NATIVE_WIDE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* GTE vertices per frame that count as a full 3D load, a 3D world, and GTE activity. */
enum { WS_GTE_WORLD_SCALE_VERTS = 512, WS_GTE_WORLD3D_VERTS = 48, WS_GTE_ACTIVE_VERTS = 3 };
/* The GTE screen-position map: 1024 x positions by 512 y positions. */
enum { WS_GTE_SXY_ENTRIES = 512 * 1024 };

/* Native-wide switches: textured polygons of native-wide frames mirrored into the side columns
 * at g_ws_tex_edge_pct percent (0 or below uses the backdrop stretch). */
extern int ws_nw_textured_edges, g_ws_tex_edge_pct;

/* 1 when the frame counts as game rather than front end. */
int ws_game_mode(void);
/* The GTE game-mode option (gpu_ws_set_gte_game_mode) is on. */
int ws_gte_game_mode_option(void);

/* Back to no full 2D, no GTE game mode, no tracking, no textured edges and an empty position map;
 * PSX_WS_FORCE_2D is read again on next use (tests and a fresh session). */
void ws_native_wide_switches_reset(void);

PSX_EXTERN_C_END

#endif
