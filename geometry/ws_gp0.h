/* What the widescreen machinery answers the GP0 command path: views, wide targets, split-screen
 * layout, classifications of the current command and the vertex and rectangle transforms. Each
 * transform changes its arguments in place and answers whether it applied. Plain C. */
#ifndef PSX_WS_GP0_H
#define PSX_WS_GP0_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A view: the extra columns given to the left and to the right, the shift of the picture (a host
 * packet's x), and the extra columns neither side takes. Shift and spares are what
 * gr_wide_set_view receives. */
typedef struct WsView {
    s32 left;
    s32 right;
    s32 shift;
    s32 pad_left;
    s32 pad_right;
} WsView;

/* A squeeze-mode screen tag: anchor x, repeat period (0 none) and tile width (0 none). */
typedef struct WsScreenTag {
    s32 anchor;
    s32 period;
    s32 tile_width;
} WsScreenTag;

int ws_native_wide_active(void);
/* A manual view, or all four camera addresses, is configured. */
int ws_view_configured(void);
/* The frame's view: the sampled one while it is this frame's or the last one's, else centred. */
void ws_view_current(WsView *out);
/* The view of the packet being drawn: a host packet's own, its layer's, or the frame's. */
void ws_view_packet(WsView *out);
/* Views apply to this frame: configured, native wide and a display no wider than 384. */
int ws_view_enabled(void);

int ws_local_viewport_draw_target(s32 *x);
/* Split views drawn native-wide are on, both halves were seen lately and the state gate holds. */
int ws_local_native_split(void);
/* The backdrop coverage of recent frames vetoes a wide frame. */
int ws_bdx_veto_in_force(void);
/* The local half's VRAM x, its width, the total width with the extra columns and one side's
 * extra columns; 1 when the layout is valid (the outputs are written whenever the display allows a
 * layout). Null outputs are skipped. */
int ws_local_viewport_layout(s32 *x0, s32 *half, u32 *total, u32 *side);
/* Whether a flat black rectangle (exclusive right and bottom) is the divider between the halves. */
int ws_local_viewport_divider(s32 x_min, s32 y_min, s32 x_max, s32 y_max, u16 colour, int semi);
int gpu_ws_netplay_local_viewport_base_x(void);

int ws_auto_ui_transform_part(s32 xs[3], s32 ys[3]);
int ws_auto_ui_transform_quad(s32 xs[4], s32 ys[4]);
int ws_screen_transform_quad(s32 xs[4], s32 ys[4]);
int ws_nw_radial_mask_transform(s32 xs[4], s32 ys[4]);
int ws_nw_backdrop_stretch_quad(s32 xs[4], s32 ys[4]);
int ws_nw_hud_shift_vertices(s32 *xs, s32 *ys, int count);

void ws_expand_fullscreen_rect(s32 *x, s32 y, s32 *w, s32 h);
int ws_auto_ui_transform_rect(s32 *x, s32 *y, s32 *w, s32 *h);
/* The new width; 0 keeps the size. */
int ws_sprt_fixed_transform(s32 *x, s32 *y, int size, s32 *h);
/* The distance to add to x. */
int ws_nw_hud_shift(s32 x, s32 w);
int ws_tagged_anchor(s32 *anchor);
const WsScreenTag *ws_screen_tag(void);
int ws_nw_explicit_hud_delta(s32 *delta);

int native_wide_projective_draw(void);
u32 ws_bg2d_host_packet(void);
int psx_ws_prim_is_tagged(void);
/* The current command's UI prepass item, or null (geometry/ws_ui_group.h). */
const struct WsUiItem *ws_auto_ui_item(void);
void ws_repeat_textured_rect_reveal(s32 x, s32 y, s32 w, s32 h, int u, int v, int clut_x, int clut_y);
void ws_bdx_evaluate(void);

PSX_EXTERN_C_END

#endif
