// Step points of the widescreen machinery inside the GP0 command path. The steps themselves
// (views, margins, tagging, census, backdrop bookkeeping) arrive with native-wide rendering; with
// widescreen off they leave every command as it is, which is all these points do today.
#include "gpu/gpu_widescreen.h"

#include <cstring>

#include "gpu/gpu_internal.h"

WsTag ws_tags[WS_TAG_SLOTS], ws_hud_anchor_tags[WS_TAG_SLOTS], ws_background_tags[WS_TAG_SLOTS],
    ws_reveal_clear_tags[WS_TAG_SLOTS], ws_screen_mask_tags[WS_TAG_SLOTS],
    ws_radial_screen_mask_tags[WS_TAG_SLOTS], ws_repeat_rect_tags[WS_TAG_SLOTS],
    ws_feedback_rect_tags[WS_TAG_SLOTS];
u8 ws_primitive_roles[WS_PRIMITIVE_ROLE_SLOTS];
WsUiPrepassItem ws_ui_prepass[WS_UI_PREPASS_SLOTS], ws_ui_prepass_nodes[WS_UI_PREPASS_SLOTS];
u32 ws_ui_prepass_count, ws_ui_prepass_node_count, ws_ui_prepass_rank;
s32 ws_auto_ui_dense, ws_shared_ui_copy, ws_background_tag_frame, ws_background_tags_used,
    ws_last_tag_stamp, s_bg_phase_frame, s_bg_phase_over;
s32 ws_gte_frame = -1, ws_scene_latch, s_ws_scene_hold[4] = {0, 1, 0, 0}, ws_gte_count,
    ws_gte_prev_verts;
s32 ws_last_gte_stamp, ws_last_3d_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
s32 ws_ovh_frame = -1, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
s32 ws_world_scale[2];
u8 ws_bdx[WS_BDX_CELLS];
s32 s_ws_fmv_frame_cache, s_ws_fmv_cached;

SplitTrace split_trace_this, split_trace_last;
u16 split_recent_display_w, split_recent_display_h;
u8 split_recent_left_age = 255, split_recent_right_age = 255;

namespace {

void free_tags(WsTag *table)
{
    for (int i = 0; i < WS_TAG_SLOTS; i++) table[i].in_use = 0;
}

} // namespace

void gpu_ws_reset_scene_state(void)
{
    // Stamps far enough back that nothing counts as recent.
    const s32 long_ago = (s32)gpu_frame_number() - 1000;
    ws_ovh_frame = ws_gte_frame = -1;
    std::memset(ws_bdx, 0, sizeof ws_bdx);
    ws_world_scale[0] = ws_world_scale[1] = long_ago;
    ws_last_gte_stamp = ws_last_3d_stamp = ws_last_tag_stamp = long_ago;
    ws_sust_world3d_stamp = ws_last_world3d_stamp = long_ago;
    ws_sust_ovh_stamp = ws_last_ovh_stamp = long_ago;
    ws_ovh_prev = ws_ovh_count = ws_gte_prev_verts = ws_gte_count = 0;
    s_ws_scene_hold[0] = 0;
    s_ws_scene_hold[1] = 1;
    s_ws_scene_hold[2] = s_ws_scene_hold[3] = 0;
    ws_scene_latch = 0;
    free_tags(ws_hud_anchor_tags);
    free_tags(ws_background_tags);
    free_tags(ws_reveal_clear_tags);
    free_tags(ws_screen_mask_tags);
    free_tags(ws_radial_screen_mask_tags);
    free_tags(ws_repeat_rect_tags);
    free_tags(ws_feedback_rect_tags);
    ws_background_tags_used = 0;
}

void gpu_ws_reset_frame_state(void)
{
    gpu_ws_reset_scene_state();
    split_trace_this = SplitTrace{};
    split_trace_last = SplitTrace{};
    split_recent_left_age = 255;
    split_recent_right_age = 255;
}

void gpu_ws_command_steps(u8) {}

void gpu_ws_after_fill(int, int, int, int, u16) {}

void gpu_ws_transform_vertices(s32 *, s32 *, int) {}

void gpu_ws_transform_rect(s32 *, s32 *, int *, int *) {}
