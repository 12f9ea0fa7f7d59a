// Recording stand-ins for the widescreen layer's configuration entry points, until the widescreen
// layer is built: each keeps nothing, answers "nothing kept" (0) and records its call with its
// arguments, so that tests can see what start-up handed over and in which order.
#include "geometry/widescreen.h"
#include "platform/standin_calls.h"

namespace {

std::string num(long long value) { return std::to_string(value); }

void record_sites(const char *name, const u32 *pcs, int count) { standin_record(name, standin_words(pcs, count)); }

} // namespace

void gpu_ws_set_local_viewport_width_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_local_viewport_width_sites", pcs, count);
}
void gpu_ws_set_local_viewport_native_wide(int on) { standin_record("gpu_ws_set_local_viewport_native_wide", num(on)); }
void gpu_ws_set_local_viewport_state_gate(u32 address, const u32 *values, int count)
{
    standin_record("gpu_ws_set_local_viewport_state_gate", standin_join({standin_hex(address), standin_words(values, count)}));
}

void gpu_ws_set_auto_ui_squash(int on) { standin_record("gpu_ws_set_auto_ui_squash", num(on)); }
void gpu_ws_set_auto_ui_in_place(int on) { standin_record("gpu_ws_set_auto_ui_in_place", num(on)); }
void gpu_ws_set_auto_ui_proportional(int on) { standin_record("gpu_ws_set_auto_ui_proportional", num(on)); }
void gpu_ws_set_full_2d(int on) { standin_record("gpu_ws_set_full_2d", num(on)); }
void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_stride, u32 packet_cap)
{
    standin_record("gpu_ws_bg2d_configure",
                   standin_join({standin_hex(layer_base), standin_hex(ring_base), standin_hex(map_size_addr),
                                 standin_hex(layer_stride_addr), num(ring_cols), num(layer_count), num(layer_stride),
                                 num(packet_cap)}));
}
void gpu_ws_set_gte_game_mode(int on) { standin_record("gpu_ws_set_gte_game_mode", num(on)); }

void gpu_ws_set_nw_hud_corners(int on) { standin_record("gpu_ws_set_nw_hud_corners", num(on)); }
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi)
{
    standin_record("gpu_ws_set_nw_left_hud_packet_range", standin_join({standin_hex(lo), standin_hex(hi)}));
}
void gpu_ws_set_nw_backdrop(int on) { standin_record("gpu_ws_set_nw_backdrop", num(on)); }
void gpu_ws_set_nw_flat_backdrop(int on) { standin_record("gpu_ws_set_nw_flat_backdrop", num(on)); }
void gpu_ws_set_nw_phase_backdrop(int on) { standin_record("gpu_ws_set_nw_phase_backdrop", num(on)); }
void gpu_ws_set_nw_textured_edges(int on, int percent)
{
    standin_record("gpu_ws_set_nw_textured_edges", standin_join({num(on), num(percent)}));
}

void gpu_ws_set_signed_x_bound_sites(const u32 *pcs, const u32 *words, int count)
{
    standin_record("gpu_ws_set_signed_x_bound_sites", standin_join({standin_words(pcs, count), standin_words(words, count)}));
}
void gpu_ws_set_clear_reveal(int on) { standin_record("gpu_ws_set_clear_reveal", num(on)); }

int gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_count, const u32 *slti, int slti_count, const u32 *range,
                                   int range_count)
{
    standin_record("gpu_ws_set_explicit_cull_sites",
                   standin_join({standin_words(bias, bias_count), standin_words(slti, slti_count),
                                 standin_words(range, range_count)}));
    return 0;
}
int gpu_ws_set_slti_lower_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_slti_lower_cull_sites", pcs, count);
    return 0;
}
int gpu_ws_set_bias_lower_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_bias_lower_cull_sites", pcs, count);
    return 0;
}
int gpu_ws_set_negsub_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_negsub_cull_sites", pcs, count);
    return 0;
}
int gpu_ws_set_vxrange_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_vxrange_cull_sites", pcs, count);
    return 0;
}
int gpu_ws_set_depth_cull_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_depth_cull_sites", pcs, count);
    return 0;
}
int gpu_ws_set_plane_nx_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_plane_nx_sites", pcs, count);
    return 0;
}
int gpu_ws_set_xclip_load_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_xclip_load_sites", pcs, count);
    return 0;
}
int gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_count, const u32 *bgez, int bgez_count, const u32 *keep,
                                 int keep_count)
{
    standin_record("gpu_ws_set_branch_cull_sites",
                   standin_join({standin_words(bltz, bltz_count), standin_words(bgez, bgez_count),
                                 standin_words(keep, keep_count)}));
    return 0;
}
int gpu_ws_set_clip_edge_x_load_sites(const u32 *pcs, int count, int width)
{
    standin_record("gpu_ws_set_clip_edge_x_load_sites", standin_join({standin_words(pcs, count), num(width)}));
    return 0;
}
int gpu_ws_set_cull_keep_sites(const u32 *pcs, const u32 *words, const u32 *keep, int count)
{
    standin_record("gpu_ws_set_cull_keep_sites", standin_join({standin_words(pcs, count), standin_words(words, count),
                                                               standin_words(keep, count)}));
    return 0;
}
int gpu_ws_set_sxy_cull_sites(const u32 *kinds, const u32 *fold_pcs, const u32 *fold_words, const u32 *vertex_regs,
                              const u32 *test_pcs, const u32 *test_words, int count)
{
    standin_record("gpu_ws_set_sxy_cull_sites",
                   standin_join({standin_words(kinds, count), standin_words(fold_pcs, count * 4),
                                 standin_words(fold_words, count * 4), standin_words(vertex_regs, count * 4),
                                 standin_words(test_pcs, count), standin_words(test_words, count)}));
    return 0;
}
int gpu_ws_set_packed_x_sites(const u32 *pcs, const u32 *words, int count)
{
    standin_record("gpu_ws_set_packed_x_sites", standin_join({standin_words(pcs, count), standin_words(words, count)}));
    return 0;
}
void gpu_ws_set_masked_reject_sites(const u32 *pcs, const u32 *words, const u32 *masks, int count)
{
    standin_record("gpu_ws_set_masked_reject_sites", standin_join({standin_words(pcs, count),
                                                                   standin_words(words, count),
                                                                   standin_words(masks, count)}));
}
int gpu_ws_set_cull_scale_sites(const u32 *pcs, const u32 *words, const u32 *operands, const u32 *half_extents,
                                int count)
{
    standin_record("gpu_ws_set_cull_scale_sites",
                   standin_join({standin_words(pcs, count), standin_words(words, count), standin_words(operands, count),
                                 standin_words(half_extents, count)}));
    return 0;
}
void gpu_ws_set_angle_sites(const u32 *pcs, const u32 *words, int count)
{
    standin_record("gpu_ws_set_angle_sites", standin_join({standin_words(pcs, count), standin_words(words, count)}));
}
int gpu_ws_set_aspect_cone(const u32 *pcs, const u32 *words, const u32 *cosine_thresholds, const u32 *object_regs,
                           const u32 *x_regs, const u32 *z_regs, const u32 *y_regs, const u32 *queue_guards, int count,
                           u32 forward_addr, const u32 forward_offsets[3], int object_type_offset,
                           int hysteresis_pixels, int queue_reserve, const u32 queue_count_addrs[3],
                           const u32 queue_capacities[3], const u32 queue_type_masks[3])
{
    standin_record("gpu_ws_set_aspect_cone",
                   standin_join({standin_words(pcs, count), standin_words(words, count),
                                 standin_words(cosine_thresholds, count), standin_words(object_regs, count),
                                 standin_words(x_regs, count), standin_words(z_regs, count),
                                 standin_words(y_regs, count), standin_words(queue_guards, count),
                                 standin_hex(forward_addr), standin_words(forward_offsets, 3), num(object_type_offset),
                                 num(hysteresis_pixels), num(queue_reserve), standin_words(queue_count_addrs, 3),
                                 standin_words(queue_capacities, 3), standin_words(queue_type_masks, 3)}));
    return 0;
}
int gpu_ws_set_cull_screen_x_sites(const u32 *pcs, int count)
{
    record_sites("gpu_ws_set_cull_screen_x_sites", pcs, count);
    return 0;
}
void gpu_ws_set_cull_imms(const u32 *widths, int width_count, const u32 *heights, int height_count)
{
    standin_record("gpu_ws_set_cull_imms",
                   standin_join({standin_words(widths, width_count), standin_words(heights, height_count)}));
}
void psx_ws_set_backdrop_sites(const u32 *pcs, int count) { record_sites("psx_ws_set_backdrop_sites", pcs, count); }
