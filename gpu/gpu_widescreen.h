/* The widescreen machinery's state beside the GPU and the points of the GP0 command path at which
 * its steps run. With widescreen off (ws_mode 0) every step leaves the command unchanged. Plain C. */
#ifndef PSX_GPU_WIDESCREEN_H
#define PSX_GPU_WIDESCREEN_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 0 off, 1 squeeze, 2 native wide; set by the widescreen configuration. */
extern int ws_mode;
/* Clear the wide margins of held buffers when the display is turned off. */
extern int ws_clear_reveal;

/* VRAM x of the recently displayed buffers, oldest first (GP1 05h keeps the list). */
extern u32 ws_fb_base[4];
extern int ws_fb_n;

/* Vertical split-screen trace of one frame. */
typedef struct SplitTrace {
    u8 left_drawn;
    u8 right_drawn;
    u16 display_w;
    u16 display_h;
} SplitTrace;
extern SplitTrace split_trace_this, split_trace_last;
extern u16 split_recent_display_w, split_recent_display_h;
/* Frames since each half was last drawn; 255 = not since the dimensions changed. */
extern u8 split_recent_left_age, split_recent_right_age;

/* The widescreen machinery's per-frame presentation and scene state kept beside the GPU, which
 * the render-pass checkpoint saves and a state load resets. The tables are declared here with
 * their slots; the machinery that fills them arrives with native-wide rendering. */
typedef struct WsTag {
    u32 key;
    s32 stamp;
    s32 a, b;
    u8 in_use;
    u8 reserved[3];
} WsTag;
typedef struct WsUiPrepassItem {
    u32 key;
    u32 shared;
} WsUiPrepassItem;
enum { WS_TAG_SLOTS = 64, WS_PRIMITIVE_ROLE_SLOTS = 1024, WS_UI_PREPASS_SLOTS = 512, WS_BDX_CELLS = 256 };
extern WsTag ws_tags[WS_TAG_SLOTS], ws_hud_anchor_tags[WS_TAG_SLOTS], ws_background_tags[WS_TAG_SLOTS],
    ws_reveal_clear_tags[WS_TAG_SLOTS], ws_screen_mask_tags[WS_TAG_SLOTS],
    ws_radial_screen_mask_tags[WS_TAG_SLOTS], ws_repeat_rect_tags[WS_TAG_SLOTS],
    ws_feedback_rect_tags[WS_TAG_SLOTS];
extern u8 ws_primitive_roles[WS_PRIMITIVE_ROLE_SLOTS];
extern WsUiPrepassItem ws_ui_prepass[WS_UI_PREPASS_SLOTS], ws_ui_prepass_nodes[WS_UI_PREPASS_SLOTS];
extern u32 ws_ui_prepass_count, ws_ui_prepass_node_count, ws_ui_prepass_rank;
extern s32 ws_auto_ui_dense, ws_shared_ui_copy, ws_background_tag_frame, ws_background_tags_used,
    ws_last_tag_stamp, s_bg_phase_frame, s_bg_phase_over;
/* Scene state: frames and stamps of the last 3D, GTE and overhead scenes, the scene latch. */
extern s32 ws_gte_frame, ws_scene_latch, s_ws_scene_hold[4], ws_gte_count, ws_gte_prev_verts;
extern s32 ws_last_gte_stamp, ws_last_3d_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern s32 ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
extern s32 ws_world_scale[2];
extern u8 ws_bdx[WS_BDX_CELLS];
extern s32 s_ws_fmv_frame_cache, s_ws_fmv_cached;
/* Restarts the scene state and frees every tag (GPU reset and state load). */
void gpu_ws_reset_scene_state(void);

/* Services of the widescreen machinery that the command path calls. */
void split_trace_note_draw_area(void);
void ws_nw_sync_target(void);
/* 1 when the four vertices are the corners of an axis-aligned rectangle. */
int ws_axis_aligned_quad(const s32 xs[4], const s32 ys[4]);

/* Step points inside the GPU. */
void gpu_ws_reset_frame_state(void);
void gpu_ws_command_steps(u8 opcode);
void gpu_ws_after_fill(int x, int y, int w, int h, u16 colour);
/* Vertex and rectangle transforms of the widescreen modes, before the draw offset. */
void gpu_ws_transform_vertices(s32 *xs, s32 *ys, int count);
void gpu_ws_transform_rect(s32 *x, s32 *y, int *w, int *h);

PSX_EXTERN_C_END

#endif
