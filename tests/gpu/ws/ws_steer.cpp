#include "ws_steer.h"

#include <algorithm>

#include "geometry/precision_lookup.h"
#include "gpu/gpu_widescreen.h"
#include "platform/standin_calls.h"

WsSteer g_steer;

// Assigning a fresh object brings back the defaults of the header (frame 100, width 320) and
// empties the maps and lists in one go, so a new field is reset too without a change here.
void steer_reset() { g_steer = WsSteer{}; }

// Whole strings are compared, so an entry that carries an argument, such as "select_bank 5", is
// counted only when it is asked for in full.
int steer_count(const std::string &name)
{
    return (int)std::count(g_steer.calls.begin(), g_steer.calls.end(), name);
}

namespace {
void note(const char *name) { g_steer.calls.emplace_back(name); }
} // namespace

extern "C" {
// The GPU's frame counter is a C++ function: its wrap goes by the mangled name.
u32 __wrap__Z16gpu_frame_numberv(void) { return g_steer.frame; }
int __wrap_ws_disp_w(void) { return g_steer.disp_w; }
int __wrap_ws_nw_offset(void) { return g_steer.nw_offset; }
int __wrap_ws_nw_configured_offset(void) { return g_steer.nw_configured_offset; }
int __wrap_gpu_ws_present_native_43(void) { return g_steer.native_43; }
int __wrap_ws_native_wide_active(void) { return g_steer.native_wide_active; }
// The wide surface's sync is recorded, not carried out: the steps' own calls to the renderer are
// what these tests read.
void __wrap_ws_nw_sync_target(void) { standin_record("ws_nw_sync_target", ""); }
// The caller's x is left as it was when no target is steered, so a caller must test the result
// before it reads x.
int __wrap_ws_display_viewport_draw_target(s32 *x)
{
    if (g_steer.display_target) *x = g_steer.display_target_x;
    return g_steer.display_target;
}
int __wrap_ws_local_viewport_draw_target(s32 *x)
{
    if (g_steer.local_target) *x = g_steer.local_target_x;
    return g_steer.local_target;
}
// The left edge and width are written even when the answer is 0; the two unnamed outputs are not
// written at all.
int __wrap_ws_local_viewport_layout(s32 *x0, s32 *, u32 *total, u32 *)
{
    if (x0) *x0 = g_steer.layout_left;
    if (total) *total = (u32)g_steer.layout_width;
    return g_steer.layout;
}
int __wrap_gpu_ws_netplay_local_viewport_base_x(void) { return g_steer.base_x; }
int __wrap_ws_view_configured(void) { return g_steer.view_configured; }
int __wrap_ws_view_enabled(void) { return g_steer.view_enabled; }
void __wrap_ws_view_current(WsView *out) { *out = g_steer.view_current; }
void __wrap_ws_view_packet(WsView *out) { *out = g_steer.view_packet; }
// The delta is also the answer: 0 means that there is no explicit delta, so "present but zero"
// cannot be steered.
int __wrap_ws_nw_explicit_hud_delta(s32 *delta)
{
    note("ws_nw_explicit_hud_delta");
    *delta = g_steer.explicit_hud_delta;
    return g_steer.explicit_hud_delta != 0;
}
int __wrap_ws_local_viewport_divider(s32, s32, s32, s32, u16, int)
{
    note("ws_local_viewport_divider");
    return g_steer.divider;
}
int __wrap_ws_auto_ui_transform_part(s32 *, s32 *)
{
    note("ws_auto_ui_transform_part");
    return 0;
}
int __wrap_ws_auto_ui_transform_quad(s32 *, s32 *)
{
    note("ws_auto_ui_transform_quad");
    return 0;
}
int __wrap_ws_screen_transform_quad(s32 *, s32 *)
{
    note("ws_screen_transform_quad");
    return 0;
}
int __wrap_ws_nw_radial_mask_transform(s32 *, s32 *)
{
    note("ws_nw_radial_mask_transform");
    return g_steer.radial;
}
int __wrap_ws_nw_backdrop_stretch_quad(s32 *, s32 *)
{
    note("ws_nw_backdrop_stretch_quad");
    return 0;
}
// The vertex count goes into the noted name, which lets a test tell lines, triangles and quads
// apart. The xs are moved in place, and the result says whether they moved.
int __wrap_ws_nw_hud_shift_vertices(s32 *xs, s32 *, int count)
{
    note(count == 2 ? "hud_shift_2" : count == 3 ? "hud_shift_3" : "hud_shift_4");
    for (int n = 0; n < count; n++) xs[n] += g_steer.hud_shift;
    return g_steer.hud_shift != 0;
}
// The rectangle stays as it is. The value of ws_shared_ui_copy is sampled during the call, because
// the dispatcher has put it back to -1 by the time a test can look.
void __wrap_ws_expand_fullscreen_rect(s32 *, s32, s32 *, s32)
{
    note("ws_expand_fullscreen_rect");
    g_steer.shared_copies.push_back(ws_shared_ui_copy);
}
int __wrap_ws_auto_ui_transform_rect(s32 *, s32 *, s32 *, s32 *)
{
    note("ws_auto_ui_transform_rect");
    return 0;
}
int __wrap_ws_sprt_fixed_transform(s32 *, s32 *, int, s32 *)
{
    note("ws_sprt_fixed_transform");
    return g_steer.sprt_width;
}
// Leaves no note, unlike the vertex version above, though both answer from the same hud_shift.
int __wrap_ws_nw_hud_shift(s32, s32) { return g_steer.hud_shift; }
int __wrap_ws_tagged_anchor(s32 *anchor)
{
    *anchor = g_steer.anchor;
    return g_steer.anchor_on;
}
const WsScreenTag *__wrap_ws_screen_tag(void) { return g_steer.screen_tag_on ? &g_steer.screen_tag : nullptr; }
int __wrap_native_wide_projective_draw(void)
{
    note("native_wide_projective_draw");
    return g_steer.projective;
}
u32 __wrap_ws_bg2d_host_packet(void) { return g_steer.bg2d_packet; }
int __wrap_psx_ws_prim_is_tagged(void) { return g_steer.tagged; }
// The item is static so that the pointer stays valid after the return.
const WsUiItem *__wrap_ws_auto_ui_item(void)
{
    static const WsUiItem item{};
    return g_steer.auto_ui_item ? &item : nullptr;
}
void __wrap_ws_repeat_textured_rect_reveal(s32, s32, s32, s32, int, int, int, int)
{
    note("ws_repeat_textured_rect_reveal");
}
void __wrap_ws_bdx_evaluate(void) { note("ws_bdx_evaluate"); }
// An address that the test did not set reads as 0. Using find instead of the index operator keeps
// a read from adding entries to the map.
u32 __wrap_ws_peek_word(u32 address)
{
    const auto it = g_steer.memory.find(address);
    return it == g_steer.memory.end() ? 0 : it->second;
}
// Bank 0 is accepted whatever bank_accept says, so a test can refuse a real bank while the return
// to bank 0 still succeeds.
int __wrap_gl_renderer_select_texture_bank_live_clut(u16 bank)
{
    g_steer.calls.push_back("select_bank " + std::to_string(bank));
    return bank == 0 || g_steer.bank_accept;
}
int __wrap_gl_renderer_pgxp_render_wanted(void) { return g_steer.depth_wanted; }

int __wrap_gte_geometry_correction_enabled(void) { return g_steer.geometry; }
// An unknown address falls back to the whole-pixel position in 16.16 form with depth 0 and result
// 0: x = 3 gives 196608. A known one returns the result that the test stored, which need not be 1.
int __wrap_pgxp_get_precise_vertex(u32 address, u32, s32 x, s32 y, s32 *x16, s32 *y16, u16 *z)
{
    note("pgxp_get_precise_vertex");
    const auto it = g_steer.precise.find(address);
    if (it == g_steer.precise.end()) {
        *x16 = x * 65536;
        *y16 = y * 65536;
        *z = 0;
        return 0;
    }
    *x16 = it->second.x16;
    *y16 = it->second.y16;
    *z = it->second.depth;
    return it->second.result;
}
float __wrap_pgxp_get_unclamped_depth(u32 address, u32)
{
    const auto it = g_steer.unclamped.find(address);
    return it == g_steer.unclamped.end() ? 0.0f : it->second;
}
// Unlike the precise vertex lookup, a miss writes nothing, and each output pointer may be null.
int __wrap_gte_precision_load_word(u32 address, u32, s32 *x16, s32 *y16, u16 *z)
{
    note("gte_precision_load_word");
    const auto it = g_steer.stored.find(address);
    if (it == g_steer.stored.end()) return 0;
    if (x16) *x16 = it->second.x16;
    if (y16) *y16 = it->second.y16;
    if (z) *z = it->second.depth;
    return 1;
}
void __wrap_pgxp_note_triangle(int precise) { g_steer.calls.push_back("pgxp_note_triangle " + std::to_string(precise)); }
}
