// Local viewports and split views. The split is never told to us: it is read off the draw areas the
// game sets (one per half), and kept alive by ages rather than by the last frame alone, since games
// that draw the halves in alternate frames would otherwise flicker between split and whole.
#include "geometry/ws_local_view.h"

#include <algorithm>
#include <cstring>

#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_widescreen.h"

namespace {

// The slot is 1 for the right half and 0 for the left. Together with the split trace and the ages
// of the two halves it feeds compute_layout, from which the draw target, the divider test and the
// width and base queries take their figures afresh on each call.
int ws_local_viewport_slot = 0;
int ws_local_viewport_native = 0;
// Holds PCs already masked to 0x1FFFFFFF; only the first ws_local_width_count entries count.
u32 ws_local_width_sites[WS_LOCAL_WIDTH_SITES_MAX];
int ws_local_width_count = 0;

constexpr s32 kVramWidth = 1024, kVramHeight = 512;
constexpr s32 kSplitMinWidth = 256, kSplitMinHeight = 128, kWideSlackWidth = 288, kNarrowSlack = 8;

// x0 is the VRAM column where the shown half starts, half its original width, side the columns
// added at each edge, and total is half + 2 * side.
struct Layout {
    s32 x0, half, total, side;
    bool valid;
};

GpuDisplayInfo display()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info;
}

// Cross-multiplied to stay in integers, and strict: 16:9 gives 36 < 48, while 4:3 gives 12 < 12
// and does not count as wider.
bool wider_than_4_3() { return 4 * ws_cfg_den < 3 * ws_cfg_num; }

bool halves_recent()
{
    return split_recent_left_age <= WS_SPLIT_MAX_AGE && split_recent_right_age <= WS_SPLIT_MAX_AGE;
}

bool split_display(const GpuDisplayInfo &d)
{
    if (d.disabled || d.depth24) return false;
    // An odd width has no exact middle to split at.
    if (d.width < kSplitMinWidth || (d.width & 1) || d.height < kSplitMinHeight) return false;
    return d.display_x + d.width <= kVramWidth && d.display_y + d.height <= kVramHeight;
}

bool draw_area_empty() { return draw_area_left >= draw_area_right || draw_area_top >= draw_area_bottom; }

void note_halves(const GpuDisplayInfo &d)
{
    // The slack s is a 32nd of the width, or 8 below 288 columns. For a 320-wide display at column
    // 0, s is 10 and m is 160: a left half starts by 10 and ends in 149 to 169, a right half
    // starts in 150 to 170 and ends at 309 or later. A full-width area from 0 to 319 matches
    // neither.
    const s32 w = d.width, s = w >= kWideSlackWidth ? w >> 5 : kNarrowSlack;
    const s32 m = d.display_x + w / 2;
    const s32 left = static_cast<s32>(draw_area_left), right = static_cast<s32>(draw_area_right);
    if (left <= d.display_x + s && right >= m - s - 1 && right <= m + s - 1) split_trace_this.left_drawn = 1;
    if (left >= m - s && left <= m + s && right >= d.display_x + w - s - 1) split_trace_this.right_drawn = 1;
}

// The layout is worked out whenever the display allows it, so that a caller can see the figures
// even where the widened width is too small to count.
bool compute_layout(Layout *out)
{
    if (!ws_local_split_holds()) return false;
    const GpuDisplayInfo d = display();
    if (d.disabled || d.depth24 || d.width < 2 || (d.width & 1) || d.height == 0) return false;
    const s32 w = d.width, half = w / 2;
    // The width scaled by the configured aspect over 4:3, rounded to nearest. At 16:9 a 320-wide
    // display gives 427, so extra is 267, side 133 and total 160 + 266 = 426.
    const s32 full = (3 * ws_cfg_num * w + 2 * ws_cfg_den) / (4 * ws_cfg_den);
    const s32 extra = full > half ? full - half : 0;
    out->half = half;
    out->x0 = d.display_x + (ws_local_viewport_slot == 1 ? half : 0);
    out->side = extra / 2;
    // Built from side rather than extra, so an odd leftover column is dropped and both edges grow
    // equally.
    out->total = half + 2 * out->side;
    // An extra of 1 would leave side at 0, which is no widening at all.
    out->valid = extra > 1;
    return true;
}

bool layout(Layout *out)
{
    *out = Layout{};
    return compute_layout(out) && out->valid;
}

} // namespace

// ---- Split detection ----

void split_trace_note_draw_area(void)
{
    const GpuDisplayInfo d = display();
    if (!split_display(d) || draw_area_empty()) return;
    SplitTrace &t = split_trace_this;
    // A stored size of 0 by 0 means that none was noted yet, and so is no change.
    const bool size_changed = (t.display_w != 0 || t.display_h != 0) &&
                              (t.display_w != static_cast<u16>(d.width) || t.display_h != static_cast<u16>(d.height));
    // Halves seen at the old size must not pair up with halves of the new one.
    if (size_changed) t.left_drawn = t.right_drawn = 0;
    t.display_w = static_cast<u16>(d.width);
    t.display_h = static_cast<u16>(d.height);
    note_halves(d);
}

int ws_local_viewport_gate_passes(void)
{
    if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count <= 0) return 1;
    const u32 word = ws_peek_word(ws_local_viewport_state_addr);
    // The count is capped before the search so that it cannot run past the array.
    const int count = std::min(ws_local_viewport_state_value_count, static_cast<int>(WS_LOCAL_STATE_VALUES_MAX));
    return std::find(ws_local_viewport_state_values, ws_local_viewport_state_values + count, word) !=
           ws_local_viewport_state_values + count;
}

// The guest word is read only once both halves are known to be recent.
int gpu_last_frame_vertical_split_screen(void) { return halves_recent() && ws_local_viewport_gate_passes(); }

void gpu_vertical_split_debug(int *split, int *left_age, int *right_age)
{
    if (split) *split = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

int ws_local_split_holds(void)
{
    // The display itself is not looked at here; compute_layout adds those checks.
    return ws_local_viewport_cfg && ws_mode == 2 && wider_than_4_3() && gpu_last_frame_vertical_split_screen();
}

int ws_local_native_split(void)
{
    // Unlike ws_local_split_holds, this asks neither for native-wide mode nor for a wide aspect.
    return ws_local_viewport_native && ws_local_viewport_cfg && gpu_last_frame_vertical_split_screen();
}

// ---- Layout and widths ----

int ws_local_viewport_layout(s32 *x0, s32 *half, u32 *total, u32 *side)
{
    Layout l{};
    // From here the outputs are filled even if the layout is not valid, so callers must test the
    // result before using them.
    if (!compute_layout(&l)) return 0;
    if (x0) *x0 = l.x0;
    if (half) *half = l.half;
    if (total) *total = static_cast<u32>(l.total);
    if (side) *side = static_cast<u32>(l.side);
    return l.valid ? 1 : 0;
}

int ws_local_layout_valid(void)
{
    Layout l{};
    return layout(&l) ? 1 : 0;
}

int gpu_ws_netplay_local_viewport_width(void)
{
    Layout l{};
    return layout(&l) ? l.total : 0;
}

int gpu_ws_netplay_local_viewport_base_x(void)
{
    Layout l{};
    // 0 is also a real left edge, that of the left half of a display at column 0, so it cannot by
    // itself show that there is no layout.
    return layout(&l) ? l.x0 : 0;
}

int ws_local_viewport_draw_target(s32 *x)
{
    Layout l{};
    if (!layout(&l)) return 0;
    const s32 left = static_cast<s32>(draw_area_left), right = static_cast<s32>(draw_area_right);
    // The right edge of the draw area is inclusive. For a half of 160 columns at x0 = 160, an area
    // ending at 159 or starting at 320 misses it; one shared column is enough.
    if (right < l.x0 || left >= l.x0 + l.half || draw_area_top > draw_area_bottom) return 0;
    if (x) *x = l.x0;
    return 1;
}

// The black bar between the halves must stay where the game put it: widened, it would smear over
// the local half's extra columns.
int ws_local_viewport_divider(s32 x0, s32 y0, s32 x1, s32 y1, u16 colour, int semi)
{
    // Only opaque black can be the bar, and these cheap tests come before the layout is worked
    // out.
    if (colour != 0 || semi || ws_mode != 2 || ws_native_scene_now() || ws_native_43_frame()) return 0;
    Layout l{};
    if (!layout(&l)) return 0;
    const GpuDisplayInfo d = display();
    const s32 m = d.display_x + d.width / 2;
    // The x coordinates are compared after the draw offset, with one column of play on each side:
    // for a middle at 160, a bar from 159 to 161 passes and one from 158 to 162 does not.
    return x0 + draw_offset_x >= m - 1 && x1 + draw_offset_x <= m + 1 && x0 < x1 && y0 <= 0 && y1 >= d.height;
}

// ---- Width sites ----

int psx_ws_is_local_viewport_width_site(u32 pc)
{
    const u32 masked = pc & 0x1FFFFFFFu;
    for (int i = 0; i < ws_local_width_count; i++)
        if (ws_local_width_sites[i] == masked) return 1;
    return 0;
}

// In squeeze mode the half width the game reads is enlarged so that the squeeze brings each
// player's view back to exactly half the screen.
u32 psx_ws_local_viewport_width(u32 width)
{
    const s32 v = static_cast<s32>(width);
    if (ws_mode != 1 || !ws_local_viewport_cfg || !gpu_last_frame_vertical_split_screen() || v <= 0) return width;
    // A value other than exactly half the display width is not the half-view width and goes back
    // unchanged.
    if (2 * static_cast<s64>(v) != display().width || ws_xnum <= 0) return width;
    // Rounded up so that the squeezed view never falls short of the half: at 3/4, 160 becomes 214,
    // which squeezes to 160.5, whereas 213 would give only 159.75.
    const s64 scaled = (static_cast<s64>(v) * ws_xden + ws_xnum - 1) / ws_xnum;
    return static_cast<u32>(scaled);
}

// ---- Configuration ----

void gpu_ws_set_netplay_local_viewport(int on, int slot)
{
    ws_local_viewport_cfg = on ? 1 : 0;
    ws_local_viewport_slot = slot == 1 ? 1 : 0;
    // Must follow both assignments, because the target is chosen from the layout that they
    // determine.
    ws_nw_sync_target();
}

void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = on ? 1 : 0; }

void gpu_ws_set_local_viewport_state_gate(u32 address, const u32 *values, int count)
{
    // Null or empty values remove the gate, after which ws_local_viewport_gate_passes answers 1.
    if (!values || count <= 0) {
        ws_local_viewport_state_addr = 0;
        ws_local_viewport_state_value_count = 0;
        return;
    }
    // Values beyond the first 16 are dropped.
    const int kept = std::min(count, static_cast<int>(WS_LOCAL_STATE_VALUES_MAX));
    std::memcpy(ws_local_viewport_state_values, values, static_cast<size_t>(kept) * sizeof(u32));
    ws_local_viewport_state_addr = address;
    ws_local_viewport_state_value_count = kept;
}

void gpu_ws_set_local_viewport_width_sites(const u32 *pcs, int count)
{
    // A null list or a negative count empties the list, and sites beyond the limit are ignored.
    const int kept = pcs ? std::clamp(count, 0, static_cast<int>(WS_LOCAL_WIDTH_SITES_MAX)) : 0;
    for (int i = 0; i < kept; i++) ws_local_width_sites[i] = pcs[i] & 0x1FFFFFFFu;
    ws_local_width_count = kept;
}

void ws_local_view_reset(void)
{
    ws_local_viewport_cfg = 0;
    ws_local_viewport_slot = ws_local_viewport_native = 0;
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    std::memset(ws_local_viewport_state_values, 0, sizeof ws_local_viewport_state_values);
    // The stored sites can stay, since a count of 0 hides them from the lookup.
    ws_local_width_count = 0;
}
