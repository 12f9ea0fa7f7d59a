/* What the widescreen hooks of interpreted code use of the widescreen machinery: site tests (each
 * takes the guest PC as executed), substitutes and the automatic-detection helpers. The margin,
 * activation margin and automatic-cull switch are in geometry/ws_config.h; the substitutes that
 * compiled code also reaches through the callback table in exec/overlay_slot_owners.h. Plain C. */
#ifndef PSX_WS_INTERP_SERVICES_H
#define PSX_WS_INTERP_SERVICES_H

#include "core/cpu_state.h"
#include "exec/overlay_slot_owners.h"
#include "geometry/ws_config.h"

PSX_EXTERN_C_BEGIN

/* Site membership of the PC (masked to 0x1FFFFFFF) in the list of that name. */
int psx_ws_is_cull_bltz_site(u32 pc);
int psx_ws_is_cull_bgez_site(u32 pc);
int psx_ws_is_cull_screen_x_site(u32 pc);
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_bias_lower_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
int psx_ws_is_cull_branch_keep_site(u32 pc);
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc);
int psx_ws_is_local_viewport_width_site(u32 pc);
int psx_ws_is_backdrop_site(u32 pc);
int psx_ws_is_signed_x_bound_site(u32 pc, u32 word);
int psx_ws_is_cull_w_imm(u32 immediate);

/* Sites that write their answer to *out and return 1 when they match. */
int psx_ws_angle_site(u32 pc, u32 word, u32 *out);
int psx_ws_aspect_cone_site(CPUState *cpu, u32 pc, u32 word, u32 result, u32 *out);
int psx_ws_cull_keep_site(u32 pc, u32 word, u32 result, u32 *out);
int psx_ws_cull_packed_x_site(u32 pc, u32 word, u32 a, u32 b, u32 *out);
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 a, u32 b, u32 *out);
/* The taken flag to use at a masked-reject site (taken unchanged elsewhere). */
u32 psx_ws_masked_reject_site(u32 pc, u32 word, u32 value, u32 taken);

/* Substitutes. */
int psx_ws_cull_bltz(u32 value);
int psx_ws_cull_bltz_hi(u32 value);
int psx_ws_cull_bgez(u32 value);
int psx_ws_cull_slti(u32 value, u32 immediate);
int psx_ws_cull_slti_lower(u32 value, u32 immediate);
int psx_ws_cull_sltiu(u32 value, u32 immediate);
int psx_ws_cull_sltu_band(u32 value, u32 bound);
int psx_ws_cull_vxrange(u32 value, u32 bound);
u32 psx_ws_cull_lui_hi(u32 immediate);
u32 psx_ws_cull_sxy_and(u32 a, u32 b, u32 reg);
u32 psx_ws_clip_edge_width(void);
u32 psx_ws_clip_edge_x(u32 x, u32 width);
u32 psx_ws_local_viewport_width(u32 width);

/* Automatic detection over a window of instruction words. */
int psx_ws_func_has_screen_cull(const u32 *words, u32 count);
int psx_ws_cull_bltz_at(const u32 *words, u32 count, u32 index);

/* SXY cull records: how many are configured, and the vertex register one names for (pc, word). */
extern int g_psx_ws_sxy_cull_n;
u32 psx_ws_sxy_cull_vertex_reg(u32 pc, u32 word, u32 (*read_word)(u32 address));

/* Backdrop bounds: whether automatic backdrop hooks apply this frame, and the debug ring. */
int psx_ws_backdrop_preload(void);
void psx_ws_backdrop_ring_note(int pc, int kind, int span, int old_value, int new_value, int r23_low, int camera_half,
                               int r16_byte, int r20, int r16);

PSX_EXTERN_C_END

#endif
