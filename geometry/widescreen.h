/* The widescreen machinery beside the GPU device: what it learns from the GTE. Plain C. */
#ifndef PSX_WIDESCREEN_H
#define PSX_WIDESCREEN_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The widescreen layer's debug figures, as the host's present ring records them. Frame numbers
 * count host frames. */
typedef struct GpuWsDebug {
    s32 nw_offset;         /* native-wide offset of the presented surface, in columns */
    u8 game_mode;          /* the layer's game mode */
    u8 native_43;          /* this scene presents native 4:3 */
    u8 backdrop_armed;     /* backdrop tracking is armed */
    u8 reserved;
    u64 last_tag_stamp;    /* frame of the last tag stamp */
    u64 backdrop_stamp;    /* frame of the latest backdrop stamp */
    u32 gte_prev_verts;    /* GTE vertices of the previous frame */
    u32 ovh_prev;          /* the previous frame's overhead counter */
} GpuWsDebug;

void gpu_ws_get_debug(GpuWsDebug *out);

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
/* Tag the primitive of the GP0 packet at a guest address: HUD role, HUD anchor, projected HUD
 * anchor, world primitive, screen-mask quad, radial screen-mask quad, feedback rectangle. */
void gpu_ws_tag_hud_primitive(u32 packet, u32 role);
void gpu_ws_tag_hud_prim(u32 packet, u32 anchor);
void gpu_ws_tag_hud_prim_projected(u32 packet, u32 anchor);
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

void gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, int count);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);

/* Cull-site lists; each answers the number of sites it stored (the last list's for several). */
int gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_count, const u32 *slti, int slti_count,
                                   const u32 *range, int range_count);
int gpu_ws_set_slti_lower_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_bias_lower_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_negsub_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_vxrange_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_depth_cull_sites(const u32 *pcs, int count);
int gpu_ws_set_plane_nx_sites(const u32 *pcs, int count);
int gpu_ws_set_xclip_load_sites(const u32 *pcs, int count);
int gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_count, const u32 *bgez, int bgez_count, const u32 *keep,
                                 int keep_count);
/* A width of 0 counts as 320. */
int gpu_ws_set_clip_edge_x_load_sites(const u32 *pcs, int count, int width);
int gpu_ws_set_cull_keep_sites(const u32 *pcs, const u32 *words, const u32 *keep, int count);
/* Four folds (address, expected word, vertex register) per record; kind 3 triangle, 4 quad. */
int gpu_ws_set_sxy_cull_sites(const u32 *kinds, const u32 *fold_pcs, const u32 *fold_words, const u32 *vertex_regs,
                              const u32 *test_pcs, const u32 *test_words, int count);
int gpu_ws_set_packed_x_sites(const u32 *pcs, const u32 *words, int count);
void gpu_ws_set_masked_reject_sites(const u32 *pcs, const u32 *words, const u32 *masks, int count);
int gpu_ws_set_cull_scale_sites(const u32 *pcs, const u32 *words, const u32 *operands, const u32 *half_extents,
                                int count);
void gpu_ws_set_angle_sites(const u32 *pcs, const u32 *words, int count);
int gpu_ws_set_aspect_cone(const u32 *pcs, const u32 *words, const u32 *cosine_thresholds, const u32 *object_regs,
                           const u32 *x_regs, const u32 *z_regs, const u32 *y_regs, const u32 *queue_guards, int count,
                           u32 forward_addr, const u32 forward_offsets[3], int object_type_offset,
                           int hysteresis_pixels, int queue_reserve, const u32 queue_count_addrs[3],
                           const u32 queue_capacities[3], const u32 queue_type_masks[3]);
void gte_ws_configure_dome_sites(const u32 *pcs, int count);
void gpu_ws_set_auto_hooks(int cull_on, int backdrop_on);
int gpu_ws_set_cull_screen_x_sites(const u32 *pcs, int count);
/* A null list or a count of 0 or less keeps that list as it is. */
void gpu_ws_set_cull_imms(const u32 *widths, int width_count, const u32 *heights, int height_count);
void psx_ws_set_backdrop_sites(const u32 *pcs, int count);

PSX_EXTERN_C_END

#endif
