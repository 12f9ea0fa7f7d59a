/* The one set of widescreen settings every widening step shares, and the figures derived from it
 * on demand: side offset, widths, cull half width, margins, the gameplay gate and the draw-area
 * extension. Owned by the emulation thread; nothing here is saved in save states. Plain C. */
#ifndef PSX_WS_CONFIG_H
#define PSX_WS_CONFIG_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum { WS_GAMEPLAY_STATE_MAX_VALUES = 16, WS_GUARD_PIXELS_MAX = 256 };

/* The settings (ws_mode is declared in gpu/gpu_widescreen.h). */
extern int ws_cfg_num, ws_cfg_den, ws_xnum, ws_xden;
extern u32 ws_anchor_addr;
extern int ws_hud_sprt;
extern int ws_margin_override, ws_cull_guard_pixels, ws_activation_guard_pixels, ws_precise_nclip_cfg;
extern u32 ws_gameplay_state_addr;
extern u32 ws_gameplay_state_values[WS_GAMEPLAY_STATE_MAX_VALUES];
extern int ws_gameplay_state_value_count;
extern int ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg;
extern int ws_local_view_only, ws_local_view_scope;

typedef int (*WsScenePredicate)(void);

/* Mode 0 off, 1 squeeze, 2 native wide; num or den of 0 or below mean 4:3. Ends by telling the
 * renderer the wide view of the new state. Sites, guards, override and predicates are kept. */
void gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode);
/* Negative means automatic. */
void gpu_ws_set_margin_override(int pixels);
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn);
void psx_mod_set_world_scene_predicate(WsScenePredicate fn);
/* Also forgets the scene hold and every recent 3D frame. */
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int open);
int psx_ws_auto_cull_on(void);

/* Back to the start-up defaults (tests and a fresh session). */
void gpu_ws_config_reset(void);

/* Side-effect-free guest read for host-side widescreen decisions: RAM (mirrored), scratchpad,
 * BIOS ROM and the mod arenas; I/O ports and unmapped addresses read 0. */
u32 ws_peek_word(u32 address);

/* ---- Derived figures, worked out afresh on every call ---- */
/* Mode 2 with an aspect wider than 4:3. */
int ws_native_wide_condition(void);
/* The display width used for widening (320 when the display reports 0). */
int ws_disp_w(void);
int gpu_ws_display_width(void);
/* Side offset the configuration gives, whatever the frame; offset of this frame (0 for a
 * native-4:3 one); twice that; the width of the presented wide picture. */
int ws_nw_configured_offset(void);
int ws_nw_offset(void);
int ws_nw_extra(void);
int ws_nw_present_width(void);
/* Local-view-only set and no local-view pass open: nothing widens. */
int ws_local_view_gate(void);
/* This frame is shown at native 4:3 (the native-wide decision; 0 with widescreen off). */
int ws_native_43_frame(void);
/* What the scene predicates answer now (0 without one), and the retained-scene predicate. */
int ws_native_scene_now(void);
int ws_world_scene_now(void);
WsScenePredicate ws_retained_scene_predicate(void);
/* Half width of the picture the game culls against, in display pixels. */
int ws_cull_half_width(void);
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);
int psx_ws_x_margin_320(void);
/* Display pixels at the cull half width converted to the 320-pixel basis, as the margin is. */
int ws_pixels_320(int pixels);
/* Configured (address and values) and the guest word equals one of the values. */
int ws_gameplay_gate_configured(void);
int ws_gameplay_gate_passes(void);
int gpu_ws_precise_nclip_enabled(void);

/* ---- Draw-area extension for the GP0 path ---- */
/* The display's x origin when the draw area overlaps the displayed rectangle. */
int ws_display_viewport_draw_target(s32 *x);
void draw_area_host_x_bounds(int *left, int *right);
int draw_area_out_bbox(s32 x0, s32 x1, s32 x2, s32 y0, s32 y1, s32 y2);

PSX_EXTERN_C_END

#endif
