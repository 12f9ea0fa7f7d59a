// The widescreen settings and the figures every widening step derives from them. The figures are
// recomputed on each call rather than cached: they are a few integer operations, and the GPU
// state they read (display mode, ranges, draw area) changes under them at any command.
#include "geometry/ws_config.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "geometry/ws_hud_transform.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_ui_group.h"
#include "geometry/ws_view_anchor.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_widescreen.h"

// Keeps the widescreen settings and works out from them how far the picture and the game's culling
// reach past the 4:3 screen. Setters store values, and the functions further down read them back:
// a display or cull width comes first, the aspect turns it into a side offset or a margin, and the
// guards, the 320-pixel conversion and the exact-NCLIP switch build on that margin. The scene
// predicates are callbacks asked on demand. The draw-area functions at the end use the side offset
// to enlarge the clip range for drawing that lands in a shown picture.
int ws_mode = 0;
int ws_cfg_num = 4, ws_cfg_den = 3, ws_xnum = 1, ws_xden = 1;
u32 ws_anchor_addr = 0;
int ws_hud_sprt = 0;
// An override of 0 is a real setting that forces no margin, so the unset state has to be negative.
int ws_margin_override = -1, ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0, ws_precise_nclip_cfg = 0;
u32 ws_gameplay_state_addr = 0;
u32 ws_gameplay_state_values[WS_GAMEPLAY_STATE_MAX_VALUES];
int ws_gameplay_state_value_count = 0;
int ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;
int ws_local_view_only = 0, ws_local_view_scope = 0;

namespace {

WsScenePredicate s_ws_native_scene_predicate = nullptr;
WsScenePredicate s_ws_world_scene_predicate = nullptr;
WsScenePredicate s_ws_retained_scene_predicate = nullptr;

constexpr int kDefaultHalfWidth = 160;
constexpr int kDefaultDisplayWidth = 320;

// Both guard setters pass through here, so a stored guard lies between 0 and WS_GUARD_PIXELS_MAX
// and can enlarge a margin but not shrink it.
int clamp_guard(int pixels) { return std::clamp(pixels, 0, static_cast<int>(WS_GUARD_PIXELS_MAX)); }

// Half width from the horizontal display range (GP1 06h) and the resolution bits (GP1 08h).
// In a local split the game culls against its own half of the display.
bool local_split_half_width(int *half_width)
{
    // The layout gives the width of one half of the split, so it is halved again for the half
    // width: 160 pixels give 80. A width under 64 is not used and the default of 160 stands in.
    s32 half = 0;
    if (!ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return false;
    *half_width = half >= 64 ? half / 2 : kDefaultHalfWidth;
    return true;
}

int half_width_from_range()
{
    // The range counts video clocks, so dividing it by the clocks per pixel of the mode gives
    // pixels: 608 to 3168 in the 320 mode is 2560 / 8 = 320, half 160. The widths are the fallback
    // when the range is empty or reversed.
    static constexpr int kWidths[4] = {256, 320, 512, 640};
    static constexpr int kDivisors[4] = {10, 8, 5, 4};
    u32 x1 = 0, x2 = 0;
    s32 hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, nullptr, nullptr, &hres1, &hres2);
    int width = 0, divisor = 0;
    if (hres2) {
        // The 368-pixel mode has no entry in the table, so half of it is returned directly when
        // there is no range to measure.
        if (x2 <= x1) return 184;
        divisor = 7;
    } else {
        width = kWidths[hres1 & 3];
        divisor = kDivisors[hres1 & 3];
    }
    if (x2 > x1) {
        // Adding 2 and clearing the low two bits rounds to a multiple of 4: 318 gives 320 and 317
        // gives 316. The subtraction is unsigned, so it needs the x2 > x1 test before it.
        width = static_cast<int>(((x2 - x1) / static_cast<u32>(divisor) + 2) & ~3u);
        if (width == 0) return kDefaultHalfWidth;
        width = std::min(width, 640);
    }
    return width >= 64 ? width / 2 : kDefaultHalfWidth;
}

// Accepts the live display or split first, then a draw area whose left edge equals one of the
// recorded framebuffer bases, which can match a buffer that is not on display at the moment.
bool draw_area_targets_display()
{
    s32 x = 0;
    if (ws_local_viewport_draw_target(&x) || ws_display_viewport_draw_target(&x)) return true;
    for (int i = 0; i < ws_fb_n && i < 4; i++)
        if (ws_fb_base[i] == draw_area_left) return true;
    return false;
}

} // namespace

void gpu_ws_config_reset(void)
{
    ws_mode = 0;
    ws_cfg_num = 4;
    ws_cfg_den = 3;
    ws_xnum = ws_xden = 1;
    ws_anchor_addr = 0;
    ws_hud_sprt = 0;
    ws_margin_override = -1;
    ws_cull_guard_pixels = ws_activation_guard_pixels = ws_precise_nclip_cfg = 0;
    ws_gameplay_state_addr = 0;
    std::memset(ws_gameplay_state_values, 0, sizeof ws_gameplay_state_values);
    ws_gameplay_state_value_count = 0;
    ws_auto_cull_on_cfg = ws_auto_backdrop_on_cfg = 0;
    ws_local_view_only = ws_local_view_scope = 0;
    s_ws_native_scene_predicate = s_ws_world_scene_predicate = s_ws_retained_scene_predicate = nullptr;
    ws_native_wide_switches_reset();
    ws_local_view_reset();
    ws_view_anchor_reset();
    ws_ui_group_reset();
    ws_hud_switches_reset();
}

// Squeeze mode keeps the x scale in lowest terms: 16:9 gives 4 * 9 = 36 over 3 * 16 = 48, stored
// as 3/4. Other modes leave 1/1, which psx_ws_x_margin reads as no squeeze. The fallbacks to 4 and
// 3 come first, so the gcd has positive operands and is at least 1.
void gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode)
{
    ws_mode = mode;
    ws_cfg_num = num > 0 ? num : 4;
    ws_cfg_den = den > 0 ? den : 3;
    ws_xnum = ws_xden = 1;
    if (mode == 1) {
        const int xnum = 4 * ws_cfg_den, xden = 3 * ws_cfg_num;
        const int g = std::gcd(xnum, xden);
        ws_xnum = xnum / g;
        ws_xden = xden / g;
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    // Has to stay last, so that the sync does not see a mix of old and new settings.
    ws_nw_sync_target();
}

void gpu_ws_set_margin_override(int pixels) { ws_margin_override = pixels; }
void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) { ws_activation_guard_pixels = clamp_guard(pixels); }

void gpu_ws_set_precise_nclip(int on)
{
    ws_precise_nclip_cfg = on ? 1 : 0;
    // Called after the flag is stored, so the new choice is already in place when PGXP works out
    // its enable state again.
    gpu_pgxp_rederive_enable();
}

void gpu_ws_set_gameplay_state_gate(u32 address, const u32 *values, int count)
{
    ws_gameplay_state_addr = address;
    // Values past the cap are dropped without a message and a negative count becomes 0. A null
    // list also leaves the count at 0, which makes the gate unconfigured whatever the address.
    const int kept = std::clamp(count, 0, static_cast<int>(WS_GAMEPLAY_STATE_MAX_VALUES));
    if (kept > 0 && values) std::memcpy(ws_gameplay_state_values, values, static_cast<size_t>(kept) * sizeof(u32));
    ws_gameplay_state_value_count = values ? kept : 0;
}

void gpu_ws_set_native_scene_predicate(WsScenePredicate fn) { s_ws_native_scene_predicate = fn; }
void psx_mod_set_world_scene_predicate(WsScenePredicate fn) { s_ws_world_scene_predicate = fn; }

void psx_mod_set_retained_scene_predicate(WsScenePredicate fn)
{
    s_ws_retained_scene_predicate = fn;
    s_ws_scene_hold[0] = 0;
    s_ws_scene_hold[1] = 1;
    s_ws_scene_hold[2] = s_ws_scene_hold[3] = 0;
    // No frame with a full 3D load is remembered after a predicate change.
    const s32 long_ago = static_cast<s32>(gpu_frame_number()) - 1000;
    ws_world_scale[0] = ws_world_scale[1] = long_ago;
}

void gpu_ws_set_auto_hooks(int cull_on, int backdrop_on)
{
    ws_auto_cull_on_cfg = cull_on ? 1 : 0;
    ws_auto_backdrop_on_cfg = backdrop_on ? 1 : 0;
}
int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg; }

void gpu_ws_set_local_view_only(int on) { ws_local_view_only = on; }
void gpu_ws_set_local_view_scope(int open) { ws_local_view_scope = open; }

// Guest memory is asked first, and the mod arenas only when that fails. The arena path takes
// aligned addresses below 0xC0000000 and strips the segment bits, so the mirrors of an address
// reach the same arena word.
u32 ws_peek_word(u32 address)
{
    u32 word = 0;
    if (psx_peek_word(address, &word)) return word;
    if ((address & 3) || address >= 0xC0000000u) return 0;
    if (const u8 *arena = mod_arena_resolve(address & 0x1FFFFFFFu, 4)) std::memcpy(&word, arena, sizeof word);
    return word;
}

// ---- Derived figures ----

int ws_native_wide_condition(void) { return ws_mode == 2 && 4 * ws_cfg_den < 3 * ws_cfg_num; }

int ws_disp_w(void)
{
    s32 half = 0;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width > 0 ? info.width : kDefaultDisplayWidth;
}
int gpu_ws_display_width(void) { return ws_disp_w(); }

// Half the extra width at the configured aspect, where adding 4 * den, half the divisor, rounds to
// nearest. For 16:9 at 320 pixels, (48 - 36) * 320 + 36 = 3876, and dividing by 72 gives 53. A
// local split supplies its own side value instead.
int ws_nw_configured_offset(void)
{
    if (!ws_native_wide_condition()) return 0;
    u32 side = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &side)) return static_cast<int>(side);
    const int num = ws_cfg_num, den = ws_cfg_den;
    return ((3 * num - 4 * den) * ws_disp_w() + 4 * den) / (8 * den);
}

int ws_native_scene_now(void) { return s_ws_native_scene_predicate && s_ws_native_scene_predicate() ? 1 : 0; }
int ws_world_scene_now(void) { return s_ws_world_scene_predicate && s_ws_world_scene_predicate() ? 1 : 0; }
WsScenePredicate ws_retained_scene_predicate(void) { return s_ws_retained_scene_predicate; }

int ws_nw_offset(void) { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }
int ws_nw_extra(void) { return 2 * ws_nw_offset(); }
// Outside a split this is the picture plus both sides, 320 + 2 * 53 = 426 for 16:9.
int ws_nw_present_width(void)
{
    u32 total = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &total, nullptr)) return static_cast<int>(total);
    return ws_disp_w() + 2 * ws_nw_offset();
}

int ws_local_view_gate(void) { return ws_local_view_only && !ws_local_view_scope; }

int ws_cull_half_width(void)
{
    int half = 0;
    return local_split_half_width(&half) ? half : half_width_from_range();
}

// The order of the tests is the precedence. The local-view gate beats everything, then comes the
// override, returned as it is in any mode and without the cull guard. Native wide uses the
// configured offset, not the one of the current frame, so its margin does not drop to 0 on a
// native 4:3 frame.
int psx_ws_x_margin(void)
{
    if (ws_local_view_gate()) return 0;
    if (ws_margin_override >= 0) return ws_margin_override;
    if (ws_native_wide_condition()) return (ws_view_doubling() ? 2 : 1) * ws_nw_configured_offset() + ws_cull_guard_pixels;
    if (ws_xnum == ws_xden || ws_mode != 1) return 0;
    if (ws_native_43_frame()) return 0;
    // For 16:9 the scale is 3/4, so ((4 - 3) * 160 + 1) / 3 = 53 extra pixels on each side. An
    // aspect narrower than 4:3 makes the difference negative, so callers must cope with a margin
    // below 0.
    return ((ws_xden - ws_xnum) * ws_cull_half_width() + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

// The activation guard extends a positive margin but does not create one: without widening the
// answer is 0, however large the guard.
int psx_ws_activation_margin(void)
{
    if (ws_local_view_gate()) return 0;
    if (ws_margin_override >= 0) return ws_margin_override > 0 ? ws_margin_override + ws_activation_guard_pixels : 0;
    const int margin = psx_ws_x_margin();
    return margin > 0 ? margin + ws_activation_guard_pixels : 0;
}

// Scales by 160 over the half width, rounded: 85 pixels at half width 256 give (13600 + 128) / 256
// = 53. The divisor cannot be 0, because ws_cull_half_width answers at least 32.
int ws_pixels_320(int pixels)
{
    const int half = ws_cull_half_width();
    if (half == kDefaultHalfWidth) return pixels;
    return (pixels * kDefaultHalfWidth + half / 2) / half;
}

int psx_ws_x_margin_320(void) { return ws_pixels_320(psx_ws_x_margin()); }

int ws_gameplay_gate_configured(void) { return ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0; }

// An unconfigured gate answers 0, the same as a failed one, so a caller that must tell them apart
// asks ws_gameplay_gate_configured first.
int ws_gameplay_gate_passes(void)
{
    if (!ws_gameplay_gate_configured()) return 0;
    const u32 word = ws_peek_word(ws_gameplay_state_addr);
    for (int i = 0; i < ws_gameplay_state_value_count; i++)
        if (ws_gameplay_state_values[i] == word) return 1;
    return 0;
}

int gpu_ws_precise_nclip_enabled(void) { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0; }

// ---- Draw-area extension ----

int ws_display_viewport_draw_target(s32 *x)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 0 || info.height <= 0) return 0;
    const s32 left = static_cast<s32>(draw_area_left), right = static_cast<s32>(draw_area_right);
    const s32 top = static_cast<s32>(draw_area_top), bottom = static_cast<s32>(draw_area_bottom);
    // The draw area's right and bottom edges are inclusive, while display_x + width is one past
    // the last pixel, hence >= on one side and < on the other.
    const bool overlaps_x = right >= info.display_x && left < info.display_x + info.width;
    const bool overlaps_y = bottom >= info.display_y && top < info.display_y + info.height;
    if (!overlaps_x || !overlaps_y) return 0;
    if (x) *x = info.display_x;
    return 1;
}

void draw_area_host_x_bounds(int *left, int *right)
{
    const int plain_left = static_cast<int>(draw_area_left), plain_right = static_cast<int>(draw_area_right);
    int l = plain_left, r = plain_right;
    const int offset = ws_nw_offset();
    if (ws_mode == 2 && !ws_native_43_frame() && offset >= 1 && draw_area_targets_display()) {
        WsView view{};
        ws_view_packet(&view);
        const int shift = view.shift, w = ws_disp_w();
        // A positive view shift adds room on the left and a negative one on the right. With left
        // 0, width 320, offset 53 and no shift the range is -53 to 372, both inclusive. The min
        // and max against the plain edges mean the range is not narrowed.
        l = std::min(plain_left, plain_left - offset - std::max(shift, 0));
        r = std::max(plain_right, plain_left + w + offset - std::min(shift, 0) - 1);
    }
    if (left) *left = l;
    if (right) *right = r;
}

// Tests the triangle's bounding box against the widened x range and the plain y range. The edges
// are inclusive, so a corner exactly on one keeps the triangle.
int draw_area_out_bbox(s32 x0, s32 x1, s32 x2, s32 y0, s32 y1, s32 y2)
{
    int left = 0, right = 0;
    draw_area_host_x_bounds(&left, &right);
    const s32 min_x = std::min({x0, x1, x2}), max_x = std::max({x0, x1, x2});
    const s32 min_y = std::min({y0, y1, y2}), max_y = std::max({y0, y1, y2});
    return max_x < left || min_x > right || max_y < static_cast<s32>(draw_area_top) ||
           min_y > static_cast<s32>(draw_area_bottom);
}
