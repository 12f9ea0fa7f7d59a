/* Automatic UI transforms and the native-wide HUD shift: in squeeze mode a HUD element keeps its
 * 4:3 proportions by being squeezed about its own anchor (an explicit HUD anchor tag, a packet tag
 * or the UI group the prepass found) instead of the screen centre; in native-wide mode HUD
 * elements are shifted outwards by the side offset so that they sit at the edges of the wide frame.
 * Emulation thread only. Plain C.
 *
 * Also part of this module's surface, declared where their callers look for them:
 * ws_auto_ui_transform_rect, ws_auto_ui_transform_part, ws_auto_ui_transform_quad,
 * ws_sprt_fixed_transform, ws_screen_transform_quad, ws_nw_hud_shift, ws_nw_explicit_hud_delta and
 * ws_nw_hud_shift_vertices (geometry/ws_gp0.h); the start-up setters gpu_ws_set_auto_ui_in_place,
 * gpu_ws_set_auto_ui_proportional, gpu_ws_set_nw_hud_corners, gpu_ws_set_nw_left_hud_packet_range
 * and gpu_ws_set_clear_reveal (geometry/widescreen.h); ws_clear_reveal and the left-HUD packet
 * range lie beside the GPU (gpu/gpu_widescreen.h). */
#ifndef PSX_WS_HUD_TRANSFORM_H
#define PSX_WS_HUD_TRANSFORM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Settings, 0 or 1: proportional HUD size in squeeze mode; native-wide untagged HUD elements snap
 * to the nearer side; the native-wide corner rule also moves packets that carry a packet tag. */
extern int ws_auto_ui_proportional, ws_nw_hud_corners, ws_nw_hud_tag_rects;

/* The debug server's switch for the corner rule on tagged packets. */
void gpu_ws_set_nw_hud_tag_rects(int on);

/* The x shift of a projected HUD element anchored at anchor_x: how far the squeeze moves the
 * anchor, less how far it moves the centre of the view. */
s32 ws_projected_hud_shift(s32 anchor_x);

/* Back to every switch off and an empty left-HUD range (tests and a fresh session). */
void ws_hud_switches_reset(void);

PSX_EXTERN_C_END

#endif
