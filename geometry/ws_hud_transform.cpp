// Automatic UI transforms and the native-wide HUD shift. Every rounding here is to the nearest
// integer with halves away from zero, done in integer arithmetic with truncating division, so that
// the same guest frame lands on the same pixels on every machine of a netplay session.
#include "geometry/ws_hud_transform.h"

#include <algorithm>
#include <cmath>

#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_tags.h"
#include "geometry/ws_ui_group.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_widescreen.h"

// A HUD element takes its fixed point from an explicit anchor, a packet tag, the prepass group or,
// last, the third of the view it lies in. The squeeze-mode functions rewrite the caller's
// coordinates about that point and return non-zero, or return 0 with the coordinates untouched.
// The native-wide functions work out a single x offset for the whole element, partly from the
// source address of the current GP0 command.
int ws_auto_ui_proportional, ws_nw_hud_corners, ws_nw_hud_tag_rects;
int ws_clear_reveal;

namespace {

// Dropping the segment bits makes mirrors of one address compare equal: 0x80010000 becomes
// 0x00010000.
constexpr u32 kAddressBits = 0x1FFFFFFFu;
constexpr s32 kDefaultHeight = 240, kDefaultWidth = 320;
constexpr u8 kRoleLeft = 255;

int flag(int on) { return on ? 1 : 0; }
s32 sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// ---- The frame the transforms measure against ----

bool presented_natively() { return ws_native_scene_now() || gpu_ws_present_native_43(); }

// r differs from 1 and, with widescreen on, the frame is neither a native scene nor native 4:3.
bool squeeze_applies()
{
    // Refusing terms below 1 also keeps the divisor in scale_about positive for callers that pass
    // this test.
    if (ws_xnum == ws_xden || ws_xnum < 1 || ws_xden < 1) return false;
    return ws_mode == 0 || !presented_natively();
}

bool native_wide_outside_native() { return ws_mode == 2 && !presented_natively(); }

GpuDisplayInfo display()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info;
}

s32 view_height()
{
    const s32 h = display().height;
    return h > 0 ? h : kDefaultHeight;
}

s32 local_view_left()
{
    s32 x0 = 0;
    // The layout call can fill x0 and still return 0 when the widened width is too small, so the
    // result decides whether x0 counts.
    return ws_local_viewport_layout(&x0, nullptr, nullptr, nullptr) ? x0 : 0;
}

s32 local_view_width()
{
    const s32 total = gpu_ws_netplay_local_viewport_width();
    if (total > 0) return total;
    const s32 w = display().width;
    return w > 0 ? w : kDefaultWidth;
}

// ---- Squeezing ----

// v scaled about a by ws_xnum / ws_xden.
s32 scale_about(s32 v, s32 a)
{
    const s64 d = static_cast<s64>(ws_xnum) * (static_cast<s64>(v) - a);
    const s64 half = ws_xden / 2;
    // The half takes the sign of the distance, so both sides of the anchor round alike. At 3/4
    // about 160, x = 10 gives (-450 - 2) / 4 = -113, hence 47, and x = 310 gives the mirror image,
    // 273.
    return static_cast<s32>(a + (d + (v < a ? -half : half)) / ws_xden);
}

// The width is rounded on its own, not as a difference of edges, so equal sprites stay equally
// wide wherever they stand. The floor of 1 keeps thin ones visible: at 3/8 a width of 1 would
// round to 0.
s32 scaled_width(s32 w)
{
    const s64 scaled = (static_cast<s64>(ws_xnum) * w + ws_xden / 2) / ws_xden;
    return static_cast<s32>(std::max<s64>(1, scaled));
}

void scale_all(s32 *xs, int n, s32 a)
{
    for (int i = 0; i < n; i++) xs[i] = scale_about(xs[i], a);
}

void shift_all(s32 *xs, int n, s32 dx)
{
    for (int i = 0; i < n; i++) xs[i] += dx;
}

// The thirds rule from base: c = 6x + 3w - 6·base against 2W and 4W; -1, 0 or +1.
int third_of(s32 x, s32 w, s32 base, s32 width)
{
    // c is six times the distance from base to the element's centre, which avoids fractions. With
    // base 0 and width 320 the limits are 640 and 1280: x = 90, w = 32 gives 636, the left third,
    // while x = 91 gives 642, the middle. A centre exactly on a limit counts as middle.
    const s64 c = 6 * static_cast<s64>(x) + 3 * static_cast<s64>(w) - 6 * static_cast<s64>(base);
    if (c < 2 * static_cast<s64>(width)) return -1;
    if (c > 4 * static_cast<s64>(width)) return 1;
    return 0;
}

s32 anchor_at_side(s32 base, int side, s32 width)
{
    if (side < 0) return base;
    return side == 0 ? base + width / 2 : base + width;
}

// ---- Explicit HUD anchor in squeeze mode ----

bool explicit_anchor(s32 base, s32 *anchor, bool *projected)
{
    if (!squeeze_applies()) return false;
    int side = 0, proj = 0;
    if (!ws_explicit_hud_anchor_ex(&side, &proj)) return false;
    *anchor = anchor_at_side(base, side, ws_disp_w());
    *projected = proj != 0;
    return true;
}

bool explicit_rect(s32 *x, s32 *w)
{
    s32 anchor = 0;
    bool projected = false;
    if (!explicit_anchor(gpu_ws_netplay_local_viewport_base_x(), &anchor, &projected)) return false;
    // A projected element is only moved and keeps its width; any other is squeezed about the
    // anchor.
    if (projected) {
        *x += ws_projected_hud_shift(anchor);
    } else {
        *x = scale_about(*x, anchor);
        *w = scaled_width(*w);
    }
    return true;
}

bool explicit_vertices(s32 *xs, int n)
{
    s32 anchor = 0;
    bool projected = false;
    if (!explicit_anchor(local_view_left(), &anchor, &projected)) return false;
    if (projected) shift_all(xs, n, ws_projected_hud_shift(anchor));
    else scale_all(xs, n, anchor);
    return true;
}

// ---- Automatic transforms through the prepass ----

// Commands another transform handles: explicit anchors in native wide, packet tags.
bool handled_elsewhere()
{
    // In native wide, ws_nw_hud_shift and its companions move explicitly anchored commands, so a
    // squeeze here would move them twice.
    if (native_wide_outside_native() && ws_explicit_hud_anchor_ex(nullptr, nullptr)) return true;
    return ws_mode != 0 && psx_ws_prim_is_tagged();
}

// A box that spans the view, or is wider than half of it and taller than a quarter, is scenery.
bool scenery_box(s32 left, s32 top, s32 right, s32 bottom)
{
    const s32 w = ws_disp_w(), h = view_height(), v = local_view_left();
    if (left <= v && right >= v + w && top <= 0 && bottom >= h) return true;
    // Both sizes must exceed their limits. In a 320 by 240 view a 200 by 70 panel is scenery, but
    // a 300 by 20 status bar is still UI.
    return right - left > w / 2 && bottom - top > h / 4;
}

// s = sqrt(q) with q = 4/3 · r, when proportional size applies and q < 1.
bool proportional_factor(double *s)
{
    if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden < 1) return false;
    // At r = 3/4 q is 1, so the plain squeeze is used. At r = 9/16 q is 0.75 and s about 0.866: x
    // then scales by about 0.487 and y by 0.866, which keeps their ratio at r.
    const double q = (4.0 / 3.0 * ws_xnum) / ws_xden;
    if (!(q < 1.0)) return false;
    *s = std::sqrt(q);
    return true;
}

s32 proportional_x(s32 x, s32 anchor, double s)
{
    return anchor + static_cast<s32>(std::lround(static_cast<double>(x - anchor) * ws_xnum / ws_xden * s));
}

s32 proportional_y(s32 y, s32 anchor, double s)
{
    return anchor + static_cast<s32>(std::lround(static_cast<double>(y - anchor) * s));
}

// A shared UI element drawn into each half of a split view moves to that half's centre.
s32 shared_copy_shift(s32 width)
{
    if (ws_shared_ui_copy < 0) return 0;
    // For a width of 320 the copy marked 1 moves by 240 - 160 = 80 and the other by -80.
    const s32 centre = ws_shared_ui_copy == 1 ? 3 * width / 4 : width / 4;
    return centre - width / 2;
}

// Explicit anchors return before reaching this, so the counter covers just the transforms that
// came from a prepass item.
int applied()
{
    ws_auto_ui_transform_count++;
    return 1;
}

int transform_vertices(s32 *xs, s32 *ys, int n, bool axis_quad)
{
    if (explicit_vertices(xs, n)) return 1;
    if (handled_elsewhere()) return 0;
    // Only an axis-aligned quad is judged by its bounding box; triangles and rotated quads go
    // straight to the prepass item.
    if (axis_quad) {
        const auto [left, right] = std::minmax_element(xs, xs + n);
        const auto [top, bottom] = std::minmax_element(ys, ys + n);
        if (scenery_box(*left, *top, *right, *bottom)) return 0;
    }
    const WsUiItem *item = ws_auto_ui_item();
    if (!item) return 0;
    double s = 1.0;
    if (proportional_factor(&s)) {
        // Each vertex is placed relative to the anchors of its group, so the pieces of one element
        // stay together while both axes shrink.
        for (int i = 0; i < n; i++) {
            xs[i] = proportional_x(xs[i], item->anchor, s);
            ys[i] = proportional_y(ys[i], item->v_anchor, s);
        }
    } else {
        scale_all(xs, n, item->anchor);
    }
    shift_all(xs, n, shared_copy_shift(axis_quad ? ws_disp_w() : local_view_width()));
    return applied();
}

// ---- Native-wide HUD shift ----

const WsPrimitiveRole *command_role()
{
    // -1 means that the command has no known guest address, and so no role can be looked up.
    if (gp0_cmd_source_addr == -1) return nullptr;
    // The key is taken from the word 4 bytes before the command, where a linked-list packet has
    // its header.
    return gpu_ws_find_role(psx_gpu_packet_key(static_cast<u32>(gp0_cmd_source_addr) - 4));
}

bool in_left_hud_range()
{
    if (gp0_cmd_source_addr == -1) return false;
    const u32 address = static_cast<u32>(gp0_cmd_source_addr) & kAddressBits;
    // The range is half-open, so equal bounds, as after a reset, match nothing.
    return address >= ws_nw_left_hud_packet_lo && address < ws_nw_left_hud_packet_hi;
}

// The explicit HUD anchor's side in native-wide mode.
bool nw_explicit_side(int *side)
{
    return native_wide_outside_native() && ws_explicit_hud_anchor_ex(side, nullptr);
}

// Only the sign of side matters: an offset of 40 with side -3 gives -40, and a centred side gives
// 0.
s32 side_offset(s32 offset, int side) { return offset < 1 ? 0 : offset * sign(side); }

} // namespace

// ---- Switches ----

void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = flag(on); }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = flag(on); }
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = flag(on); }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = flag(on); }
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = flag(on); }

void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi)
{
    // The bounds are masked like the addresses that in_left_hud_range compares with them; an
    // unmasked 0x80000000 bound would never match.
    ws_nw_left_hud_packet_lo = lo & kAddressBits;
    ws_nw_left_hud_packet_hi = hi & kAddressBits;
}

void ws_hud_switches_reset(void)
{
    ws_auto_ui_proportional = ws_nw_hud_corners = ws_nw_hud_tag_rects = ws_clear_reveal = 0;
    ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
}

// ---- Squeeze-mode transforms ----

s32 ws_projected_hud_shift(s32 anchor_x)
{
    const GpuDisplayInfo info = display();
    s32 centre = info.width > 0 ? info.width / 2 : kDefaultWidth / 2;
    s32 x0 = 0;
    // In a valid local layout the view is one half of the display, so its centre lies a quarter of
    // the display width from x0.
    if (ws_local_viewport_layout(&x0, nullptr, nullptr, nullptr)) centre = x0 + info.width / 4;
    // The result is 0 for an anchor at the centre. At 3/4 with a width of 320, anchor 320 gives 80
    // - 40 = 40: a point at 320 already squeezed about 160 sits at 280, and the shift takes it
    // back to 320.
    return (anchor_x - scale_about(anchor_x, 0)) - (centre - scale_about(centre, 0));
}

int ws_auto_ui_transform_rect(s32 *x, s32 *y, s32 *w, s32 *h)
{
    if (explicit_rect(x, w)) return 1;
    if (handled_elsewhere() || scenery_box(*x, *y, *x + *w, *y + *h)) return 0;
    const WsUiItem *item = ws_auto_ui_item();
    if (!item) return 0;
    double s = 1.0;
    const bool proportional = proportional_factor(&s);
    if (proportional) {
        // Both edges are transformed and the size is their difference, so rectangles that touched
        // still touch. At r = 9/16 about anchor 0, x = 100, w = 20 becomes 49 to 58, and a
        // neighbour starting at 120 starts at 58.
        const s32 left = proportional_x(*x, item->anchor, s), right = proportional_x(*x + *w, item->anchor, s);
        const s32 top = proportional_y(*y, item->v_anchor, s), bottom = proportional_y(*y + *h, item->v_anchor, s);
        *x = left;
        *w = std::max(1, right - left);
        *y = top;
        *h = std::max(1, bottom - top);
    } else {
        *x = scale_about(*x, item->anchor);
        *w = scaled_width(*w);
    }
    *x += shared_copy_shift(proportional ? local_view_width() : ws_disp_w());
    return applied();
}

int ws_auto_ui_transform_part(s32 xs[3], s32 ys[3]) { return transform_vertices(xs, ys, 3, false); }

int ws_auto_ui_transform_quad(s32 xs[4], s32 ys[4])
{
    return transform_vertices(xs, ys, 4, ws_axis_aligned_quad(xs, ys) != 0);
}

// Returns the new width, or 0 when the sprite is to be drawn as it was. A packet tag comes first,
// then the automatic transform, then the thirds rule if ws_hud_sprt is on.
int ws_sprt_fixed_transform(s32 *x, s32 *y, int size, s32 *h)
{
    if (!squeeze_applies()) return 0;
    s32 anchor = 0;
    if (ws_tagged_anchor(&anchor)) {
        *x = scale_about(*x, anchor);
        return scaled_width(size);
    }
    // y and h may be null; local copies stand in for them, and any vertical result is then
    // dropped.
    s32 width = size, y_kept = y ? *y : 0, h_kept = h ? *h : 0;
    if (ws_auto_ui_transform_rect(x, y ? y : &y_kept, &width, h ? h : &h_kept)) return std::max(1, width);
    if (!ws_hud_sprt) return 0;
    const s32 base = gpu_ws_netplay_local_viewport_base_x(), view = ws_disp_w();
    *x = scale_about(*x, anchor_at_side(base, third_of(*x, size, base, view), view));
    // At 3/4 in a 320-wide view, a 16-wide sprite at x = 296 falls in the right third and is
    // squeezed about 320: it moves to 302 and becomes 12 wide, so its gap to the edge goes from 8
    // to 6.
    return scaled_width(size);
}

int ws_screen_transform_quad(s32 xs[4], s32 *)
{
    const WsPacketTag *tag = ws_screen_packet_tag();
    if (!tag) return 0;
    const s32 source_left = tag->stretch_source_left, source_right = tag->stretch_source_right;
    // An empty source range asks for a plain squeeze about the tag's value, and leaving here keeps
    // span above zero for the division below.
    if (source_left >= source_right) {
        scale_all(xs, 4, tag->value);
        return 1;
    }
    const s64 left = scale_about(source_left, tag->stretch_anchor_left);
    const s64 right = scale_about(source_right, tag->stretch_anchor_right);
    const s64 span = static_cast<s64>(source_right) - source_left, half = span / 2;
    for (int i = 0; i < 4; i++) {
        const s64 product = (right - left) * (static_cast<s64>(xs[i]) - source_left);
        // Maps the source range linearly onto left to right; vertices outside it are extrapolated.
        // At 3/4 with source 100 to 200 and anchors 0 and 320, the range becomes 75 to 230, and x
        // = 150 gives 75 + (7750 + 50) / 100 = 153.
        xs[i] = static_cast<s32>(left + (product + (product < 0 ? -half : half)) / span);
    }
    return 1;
}

// ---- Native-wide HUD shift ----

int ws_nw_hud_shift(s32 x, s32 w)
{
    if (!native_wide_outside_native()) return 0;
    const WsPrimitiveRole *role = command_role();
    if (g_bg2d_host_size > 0 && role && role->wide) return 0;
    const s32 offset = ws_nw_configured_offset();
    if (offset < 1) return 0;
    if (role && role->hud_side != 0) {
        WsView view{};
        ws_view_current(&view);
        // The current view's shift is taken off the outward offset: with offset 53 and a view
        // shift of 10, a left element gets -63 and a right one 43.
        return offset * (role->hud_side == kRoleLeft ? -1 : 1) - view.shift;
    }
    int side = 0;
    // An explicit anchor settles the matter even when its side is the centre and the shift is 0;
    // the thirds rule below is then not asked.
    if (ws_explicit_hud_anchor_ex(&side, nullptr)) return side_offset(ws_nw_offset(), side);
    if (!in_left_hud_range() && !ws_nw_hud_corners) return 0;
    // With ws_anchor_addr set, tagged packets keep their place unless the tag-rects switch lets
    // the corner rule have them.
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    return offset * third_of(x, w, gpu_ws_netplay_local_viewport_base_x(), ws_disp_w());
}

int ws_nw_explicit_hud_delta(s32 *delta)
{
    if (delta) *delta = 0;
    int side = 0;
    if (!nw_explicit_side(&side)) return 0;
    if (delta) *delta = side_offset(ws_nw_configured_offset(), side);
    // The result says that an explicit anchor is in force, so it is 1 even for a centred element
    // whose delta is 0.
    return 1;
}

int ws_nw_hud_shift_vertices(s32 *xs, s32 *, int count)
{
    if (count < 1) return 0;
    int side = 0;
    if (nw_explicit_side(&side)) {
        const s32 dx = side_offset(ws_nw_offset(), side);
        shift_all(xs, count, dx);
        return dx != 0;
    }
    if (ws_anchor_addr != 0) return 0;
    // The thirds rule sees the bounding box, and the one shift goes to every vertex, so the shape
    // does not change.
    const auto [low, high] = std::minmax_element(xs, xs + count);
    const s32 dx = ws_nw_hud_shift(*low, *high - *low);
    shift_all(xs, count, dx);
    return dx != 0;
}
