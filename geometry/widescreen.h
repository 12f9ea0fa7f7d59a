/* The widescreen machinery beside the GPU device: what it learns from the GTE. Plain C. */
#ifndef PSX_WIDESCREEN_H
#define PSX_WIDESCREEN_H

#include "core/psx_types.h"
#include "geometry/ws_aspect_cone.h"
#include "geometry/ws_cull_sites.h"

PSX_EXTERN_C_BEGIN

/* The GTE projected n vertices (1 for RTPS, 3 for RTPT); feeds the 3D-scene detection. */
void psx_ws_note_gte_project(u32 n);
/* The GTE projected a vertex to (sx, sy). */
void gpu_ws_note_gte_sxy(s32 sx, s32 sy);
/* 1 while the current frame is presented at native 4:3 (0 when widescreen is off). */
int gpu_ws_present_native_43(void);
/* Non-zero when the GP0 primitive being drawn was tagged as part of a 2D backdrop; the software
 * wide pass stretches such triangles and rectangles across the wide surface. */
int psx_ws_prim_in_backdrop(void);

/* ---- What mods ask of the widescreen machinery ---- */

/* The configured horizontal reveal of the wide view (0 unless the wide mode is active). */
int gpu_ws_configured_x_reveal(void);
void gpu_ws_set_manual_view_anchor(int manual, int anchor);
/* Tag the primitive of the GP0 packet at a guest address (geometry/ws_tags.h): HUD role, HUD
 * anchor, projected HUD anchor (side, as a signed value: < 0 left, 0 centre, > 0 right), world
 * primitive (wide coordinates when the flag is non-zero), screen-mask quad, radial screen-mask
 * quad (answers the ratio it was given), feedback rectangle. */
void gpu_ws_tag_hud_primitive(u32 packet, u32 side);
void gpu_ws_tag_hud_prim(u32 packet, u32 side);
void gpu_ws_tag_hud_prim_projected(u32 packet, u32 side);
void gpu_ws_tag_world_primitive(u32 packet, u32 flag);
void gpu_ws_tag_screen_mask_quad(u32 packet);
float gpu_ws_tag_radial_screen_mask_quad(u32 packet, float value);
void gpu_ws_tag_feedback_rect(u32 packet);
/* Tracking of GTE screen coordinates: the new state as 0 or 1; 1 when tracking is on and the GTE
 * produced (x, y) within the last 8 frames. */
int gpu_ws_set_gte_sxy_tracking(int on);
int gpu_ws_gte_sxy_recent(s32 x, s32 y);
void gpu_ws_set_adaptive_backdrop_preload(int on);

/* ---- Configuration from the game's tables (start-up, before the guest runs) ---- */

/* Split views of netplay: where the code asks for the local view's width, native-wide rendering
 * of split views, and the guest word (with up to 16 values) that must hold for split views. */
void gpu_ws_set_local_viewport_width_sites(const u32 *pcs, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(u32 address, const u32 *values, int count);

void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_full_2d(int on);
/* The guest layout of the 2D background layers. */
void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_stride, u32 packet_cap);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(u32 address, const u32 *values, int count);

/* Native-wide options. */
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int percent);

void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);

/* The cull-site lists and records are set through geometry/ws_cull_sites.h, the aspect cone and
 * the angle sites through geometry/ws_aspect_cone.h. */
void gte_ws_configure_dome_sites(const u32 *pcs, int count);
void gpu_ws_set_auto_hooks(int cull_on, int backdrop_on);
void psx_ws_set_backdrop_sites(const u32 *pcs, int count);

PSX_EXTERN_C_END

#endif
