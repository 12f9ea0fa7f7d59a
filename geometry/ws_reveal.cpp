// Reveal and mask transforms of native-wide frames: the side areas a wide frame shows beyond the
// game's 4:3 picture must not keep stale pixels, so radial wipes are scaled out from the screen
// centre, repeating textured rectangles are copied into the side areas, and rectangles covering
// the whole display are widened. The entry points are declared in geometry/ws_gp0.h and
// geometry/widescreen.h; the GP0 path calls them while it executes the current command.
#include <cmath>
#include <cstdint>

#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"

namespace {

constexpr s32 kDefaultDisplayHeight = 240;
constexpr u32 kRamLimit = 0x00800000u;
// Bounds within which a repeat rectangle's figures keep the copy arithmetic small and exact.
constexpr s64 kMaxRectX = 8192, kMaxRectWidth = 256, kMaxTextureU = 256;
constexpr s64 kMaxDrawWidth = 1024, kMaxDrawLeft = 1023, kMaxOffset = 2048;
constexpr s64 kMaxCopies = 128;
constexpr int kMaxPieces = 128;
constexpr double kMinRatio = 1.0, kMaxRatio = 64.0;

bool source_known() { return gp0_cmd_source_addr != -1; }
u32 source_key() { return psx_gpu_packet_key(static_cast<u32>(gp0_cmd_source_addr)); }

GpuDisplayInfo display()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info;
}

s32 display_height_or_default(const GpuDisplayInfo &d)
{
    return d.height == 0 ? kDefaultDisplayHeight : static_cast<s32>(d.height);
}

bool wider_than_4_3() { return 3 * static_cast<s64>(ws_cfg_num) > 4 * static_cast<s64>(ws_cfg_den); }

// A display a split view can be laid out on: shown, 15-bit, of even width above 1 and some height.
bool split_capable(const GpuDisplayInfo &d)
{
    return !d.disabled && !d.depth24 && d.width > 1 && (d.width & 1) == 0 && d.height > 0;
}

// ---- Radial masks ----

s32 scaled_about(s32 value, double centre, double ratio)
{
    return static_cast<s32>(std::lround(centre + (static_cast<double>(value) - centre) * ratio));
}

void scale_quad(s32 *xs, s32 *ys, double ratio)
{
    const s32 w = ws_disp_w();
    const GpuDisplayInfo d = display();
    const s32 h = display_height_or_default(d);
    if (w <= 0 || h < 0 || !std::isfinite(ratio) || ratio < kMinRatio || ratio > kMaxRatio) return;
    const double cx = w / 2.0, cy = h / 2.0;
    for (int n = 0; n < 4; n++) {
        xs[n] = scaled_about(xs[n], cx, ratio);
        ys[n] = scaled_about(ys[n], cy, ratio);
    }
}

// ---- Repeat rectangles ----

// Exact floor and ceiling of a / b for b > 0, negative a included.
s64 floor_div(s64 a, s64 b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); }
s64 ceil_div(s64 a, s64 b) { return a / b + (a % b != 0 && a > 0 ? 1 : 0); }

bool held_frame_buffer_origin(u32 left)
{
    for (int i = 0; i < ws_fb_n && i < 4; i++)
        if (ws_fb_base[i] == left) return true;
    return false;
}

// The side offset of the drawing target: the frame's offset for the displayed picture or a local
// half, 0 for off-screen targets whose sides nobody sees.
s64 reveal_offset()
{
    if (!ws_native_wide_active()) return 0;
    s32 x = 0;
    if (ws_local_viewport_draw_target(&x) || ws_display_viewport_draw_target(&x) ||
        held_frame_buffer_origin(draw_area_left))
        return ws_nw_offset();
    return 0;
}

bool command_in_ram()
{
    const u32 physical = static_cast<u32>(gp0_cmd_source_addr) & 0x1FFFFFFFu;
    return physical < kRamLimit && (physical & 3) == 0;
}

struct Piece {
    s64 x, w, u;
};

struct RevealRect {
    s64 x, w, u, period, left, width, offset;
};

// The part of a copy at copy_x inside [lo, hi), appended when non-empty.
void clip_copy(const RevealRect &r, s64 copy_x, s64 lo, s64 hi, Piece *out, int *count)
{
    const s64 start = copy_x > lo ? copy_x : lo;
    const s64 end = copy_x + r.w < hi ? copy_x + r.w : hi;
    if (end <= start) return;
    if (out) out[*count] = Piece{start, end - start, r.u + (start - copy_x)};
    (*count)++;
}

// Walks the copies over both reveal areas; counts the pieces, and stores them when out is given.
int collect_pieces(const RevealRect &r, s64 first, s64 last, Piece *out)
{
    int count = 0;
    for (s64 k = first; k <= last; k++) {
        const s64 copy_x = r.x + k * r.period;
        clip_copy(r, copy_x, r.left - r.offset, r.left, out, &count);
        clip_copy(r, copy_x, r.left + r.width, r.left + r.width + r.offset, out, &count);
    }
    return count;
}

bool rect_in_bounds(const RevealRect &r)
{
    return r.x >= -kMaxRectX && r.x <= kMaxRectX && r.w >= 1 && r.w <= kMaxRectWidth && r.u + r.w <= kMaxTextureU &&
           r.width >= 1 && r.width <= kMaxDrawWidth && r.left <= kMaxDrawLeft && r.offset <= kMaxOffset &&
           r.period >= 1;
}

u32 current_texture_page_word()
{
    return texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7;
}

void draw_pieces(const Piece *pieces, int count, s32 y, s32 h, int v, int clut_x, int clut_y)
{
    if (h < 1) return;
    s32 left = 0, right = 0;
    gpu_ws_draw_x_bounds(&left, &right);
    if (y + h <= static_cast<s32>(draw_area_top) || y > static_cast<s32>(draw_area_bottom)) return;
    gr_set_semi_transparency((gp0_cmd_buf[0] >> 25) & 1, static_cast<int>(semi_transparency));
    const u32 page = current_texture_page_word();
    for (int i = 0; i < count; i++) {
        const Piece &p = pieces[i];
        if (p.w <= 0 || p.x + p.w <= left || p.x > right) continue;
        gr_draw_textured_rect(static_cast<int>(p.x), y, static_cast<int>(p.w), h, static_cast<int>(p.u), v,
                              static_cast<u32>(clut_x), static_cast<u32>(clut_y), page);
    }
}

const WsRectTag *repeat_tag()
{
    if (!source_known() || !command_in_ram()) return nullptr;
    const WsRectTag *tag = gpu_ws_find_rect_tag(ws_repeat_rect_tags, WS_REPEAT_RECT_TAG_SLOTS, source_key());
    return tag && tag->value > 0 ? tag : nullptr;
}

// ---- Full-screen rectangles ----

s32 view_left_edge() { return gpu_ws_netplay_local_viewport_base_x(); }

} // namespace

int ws_nw_radial_mask_transform(s32 xs[4], s32 ys[4])
{
    if (!ws_native_wide_active() || psx_ws_x_margin() <= 0 || !source_known()) return 0;
    const WsRadialMaskTag *tag =
        gpu_ws_find_radial_tag(ws_radial_screen_mask_tags, WS_RADIAL_MASK_TAG_SLOTS, source_key());
    if (!tag) return 0;
    scale_quad(xs, ys, static_cast<double>(tag->ratio));
    return 1;
}

void ws_repeat_textured_rect_reveal(s32 x, s32 y, s32 w, s32 h, int u, int v, int clut_x, int clut_y)
{
    const s64 offset = reveal_offset();
    const s64 width = ws_disp_w();
    const s64 area = static_cast<s64>(draw_area_right) - static_cast<s64>(draw_area_left) + 1;
    if (offset <= 0 || area != width) return;
    const WsRectTag *tag = repeat_tag();
    if (!tag) return;
    // The rectangle is placed in VRAM as the GP0 path draws it, so that it meets the drawing area.
    const RevealRect r{static_cast<s64>(x) + draw_offset_x, w, u, tag->value, draw_area_left, width, offset};
    if (!rect_in_bounds(r)) return;
    const s64 first = ceil_div(r.left - r.offset - r.x - r.w + 1, r.period);
    const s64 last = floor_div(r.left + r.width + r.offset - r.x - 1, r.period);
    if (last - first + 1 > kMaxCopies) return;
    const int count = collect_pieces(r, first, last, nullptr);
    if (count > kMaxPieces) return;
    Piece pieces[kMaxPieces];
    collect_pieces(r, first, last, pieces);
    draw_pieces(pieces, count, y + draw_offset_y, h, v, clut_x, clut_y);
}

void ws_expand_fullscreen_rect(s32 *x, s32 y, s32 *w, s32 h)
{
    if (!ws_native_wide_active()) return;
    const s64 left = view_left_edge();
    const s64 right = static_cast<s64>(*x) + *w, bottom = static_cast<s64>(y) + h;
    const s64 height = display_height_or_default(display());
    if (*x > left || right < left + ws_disp_w() || y > 0 || bottom < height) return;
    const s32 offset = ws_nw_offset();
    *x -= offset;
    *w += 2 * offset;
}

int gpu_ws_configured_x_reveal(void)
{
    if (ws_mode != 2 || !wider_than_4_3()) return 0;
    const s64 num = ws_cfg_num, den = ws_cfg_den;
    const GpuDisplayInfo d = display();
    if (ws_local_viewport_cfg && gpu_last_frame_vertical_split_screen() && split_capable(d)) {
        const s64 w = d.width, half = w / 2;
        const s64 e = (2 * den + 3 * num * w) / (4 * den);
        const s64 extra = (e > half ? e : half) - half;
        if (extra > 1) return static_cast<int>(extra / 2);
    }
    return static_cast<int>(((3 * num - 4 * den) * ws_disp_w() + 4 * den) / (8 * den));
}
