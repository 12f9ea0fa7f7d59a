// Backdrops of native-wide frames. Games draw their 2D backdrop as a few large textured primitives
// at the start of a frame; the revealed sides of a wide frame must show it too, so the backdrop is
// recognised, stretched, loaded wider, and checked for whether it really covers the sides (a frame
// whose backdrop does not is better shown at 4:3, which the native-wide decision asks here).
#include "geometry/ws_backdrop.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_render_state.h"
#include "geometry/ws_tags.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_widescreen.h"

// Decides which GP0 primitives belong to a 2D backdrop and how far that backdrop must reach in a
// wide frame. Per primitive, tags, a debug selection, roles and the frame's backdrop phase are
// consulted in a fixed order; the phase closes at the first shaded polygon. Separate helpers
// stretch full-width quads and widen the guest's scroll bounds, logging to a ring. Coverage works
// on the shared ws_bdx grid: the evaluation compares the revealed sides with the 4:3 centre, and
// repeated shortfalls raise a veto that a later query reads. Frame stamps give these states their
// lifetime.
int ws_nw_flat_backdrop, ws_nw_phase_backdrop, g_ws_bd_margin;
int g_ws_bd_from_interp = 0;
u32 ws_backdrop_sites[WS_BACKDROP_SITES];
int ws_backdrop_site_n;
WsBackdropEvent s_bd_ring[WS_BACKDROP_RING];
u32 s_bd_ring_seq;
WsBackdropSelection ws_bd_selection;
WsBackdropSources ws_bd_sources;

namespace {

constexpr u32 kAddressBits = 0x1FFFFFFFu;
constexpr s64 kMaxAdaptiveWidening = 0x3FFF, kMaxBound = 0x7FFF;
constexpr u32 kLiveFrames = 2;
constexpr u32 kVetoFrames = 6;
// A full-width backdrop quad: its edges within this many pixels of the view's edges, and at least
// kStretchMinHeight lines high.
constexpr s32 kStretchSlack = 24, kStretchMinHeight = 64;
// The JSON records stop this many bytes before the buffer's end.
constexpr int kJsonTail = 200;
constexpr int kGoodPercent = 90;

u32 frame_now() { return gpu_frame_number(); }

bool native_wide() { return ws_native_wide_active() != 0; }

bool source_known() { return gp0_cmd_source_addr != -1; }
u32 source_bits() { return static_cast<u32>(gp0_cmd_source_addr) & kAddressBits; }
u8 command_byte() { return static_cast<u8>(gp0_cmd_buf[0] >> 24); }

// a / b rounded to nearest, halves away from zero (b positive).
s64 round_div(s64 a, s64 b)
{
    // Integer division truncates toward zero, so the half takes the sign of a: -5 / 2 becomes (-5
    // - 1) / 2 = -3, mirroring 5 / 2 = 3.
    const s64 half = b / 2;
    return (a + (a < 0 ? -half : half)) / b;
}

// Rounds toward minus infinity, unlike the plain operator: -5 / 8 gives -1 here, not 0. The column
// arithmetic needs this left of the grid's origin.
s32 floor_div(s32 a, s32 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// x scaled by num/den about c.
s32 scale_about(s32 x, s32 c, s64 num, s64 den) { return static_cast<s32>(c + round_div(num * (x - c), den)); }

void append_event(const WsBackdropEvent &e)
{
    // The sequence number counts every event and its remainder picks the slot, so a full ring
    // overwrites its oldest record.
    s_bd_ring[s_bd_ring_seq % WS_BACKDROP_RING] = e;
    s_bd_ring_seq++;
}

s32 widened(s32 value, bool upper, s32 speed)
{
    const s32 margin = g_ws_bd_margin;
    if (margin == WS_BD_MARGIN_ADAPTIVE) {
        const s64 m = psx_ws_x_margin(), w = ws_disp_w();
        s64 e = 0;
        // The bound moves by speed * margin / width, rounded up. Speed 300, margin 53 and width
        // 320 give 50, so an upper bound of 1000 becomes 1050 and a lower one 950.
        if (speed > 0 && m > 0 && w > 0) e = std::min(kMaxAdaptiveWidening, (speed * m + w - 1) / w);
        return static_cast<s32>(std::clamp<s64>(upper ? s64{value} + e : s64{value} - e, 0, kMaxBound));
    }
    // Any other negative margin opens the bound completely.
    if (margin < 0) return upper ? static_cast<s32>(kMaxBound) : 0;
    // Unsigned arithmetic lets a fixed margin wrap instead of overflowing; this path does not
    // clamp.
    const u32 v = static_cast<u32>(value), m = static_cast<u32>(margin);
    return static_cast<s32>(upper ? v + m : v - m);
}

// ---- membership ----

bool textured_polygon(u8 op) { return op >= 0x20 && op <= 0x3F && (op & 0x04); }
// Of the rectangles, only the variable-size textured opcodes count; fixed-size ones such as 0x74
// do not.
bool textured(u8 op) { return textured_polygon(op) || (op >= 0x64 && op <= 0x67); }
bool tagged() { return ws_mode != 0 && source_known() && psx_ws_prim_is_tagged(); }

// A live background tag of the command (native-wide, a tag in the last frames, a small command in
// the first 2 MiB).
bool background_tag_hit()
{
    if (!ws_background_tags_used || !native_wide() || !source_known()) return false;
    // A tag from frame 100 matches up to frame 102. The difference is unsigned, so a stamp ahead
    // of the current frame looks very old and fails.
    if (frame_now() - static_cast<u32>(ws_background_tag_frame) > kLiveFrames) return false;
    if (gp0_words_needed < 1 || gp0_words_needed > WS_TAG_MAX_WORDS) return false;
    if ((source_bits() & 0x1FE00003u) != 0) return false;
    return ws_background_tag_matches(source_bits()) != 0;
}

void note_source()
{
    if (!source_known()) return;
    const u32 address = source_bits(), now = frame_now();
    WsBackdropSources &s = ws_bd_sources;
    // The first source of a frame restarts the range; later ones can only extend it.
    if (!s.seen || s.frame != now) {
        s = WsBackdropSources{now, address, address, 1};
        return;
    }
    s.lo = std::min(s.lo, address);
    s.hi = std::max(s.hi, address);
}

bool role_wide()
{
    if (!source_known()) return false;
    // Roles are keyed by the packet's address, which is one word before its first command word.
    const WsPrimitiveRole *role = gpu_ws_find_role(psx_gpu_packet_key(static_cast<u32>(gp0_cmd_source_addr) - 4));
    return role && role->wide;
}

bool selected_by_debug(u8 op)
{
    const WsBackdropSelection &s = ws_bd_selection;
    switch (s.mode) {
    // Both ends are included, but lo must be below hi, so an empty or single-address range selects
    // nothing.
    case 1: return source_known() && s.lo < s.hi && source_bits() >= s.lo && source_bits() <= s.hi;
    case 2: return textured(op) && (gp0_cmd_buf[2] >> 16) == s.clut;
    case 3: return textured(op) && ((gp0_cmd_buf[4] >> 16) & 0x1FF) == (s.tpage & 0x1FF);
    case 4: return tagged();
    case 5: return textured(op) && !tagged();
    case 6: return textured(op);
    case 7: return true;
    case 8: return !textured(op);
    default: return false;
    }
}

int debug_selection(u8 op)
{
    if (!selected_by_debug(op)) return 0;
    ws_bd_selection.selected++;
    if (tagged()) ws_bd_selection.tagged++;
    return 1;
}

// The backdrop phase of this frame is still open (it reopens with every new frame).
bool phase_open()
{
    const s32 now = static_cast<s32>(frame_now());
    // The phase is reset lazily by the first query or note of a frame, so no separate frame-start
    // call is needed.
    if (s_bg_phase_frame != now) {
        s_bg_phase_frame = now;
        s_bg_phase_over = 0;
    }
    return !s_bg_phase_over;
}

// ---- the quad stretch ----

bool near_an_edge(s32 v, s32 lo, s32 hi) { return v - lo <= kStretchSlack || hi - v <= kStretchSlack; }

bool full_width_backdrop(const s32 *xs, const s32 *ys, s32 view_left, s32 w)
{
    const s32 x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const s32 y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    // For a view at 0 and 320 wide, the quad must start at 24 or less, end at 296 or more and be
    // at least 64 lines high.
    if (x0 > view_left + kStretchSlack || x1 < view_left + w - kStretchSlack || y1 - y0 < kStretchMinHeight)
        return false;
    // Every corner must also lie near the quad's own bounding box, which turns away rotated or
    // strongly slanted shapes.
    for (int n = 0; n < 4; n++)
        if (!near_an_edge(xs[n], x0, x1) || !near_an_edge(ys[n], y0, y1)) return false;
    return true;
}

// ---- coverage ----

u32 band_mask(s32 bands) { return bands >= 32 ? 0xFFFFFFFFu : (1u << bands) - 1u; }

// The bands covered in at least 90 % of the canonical columns [c0, c1).
u32 good_bands(s32 c0, s32 c1, s32 bands)
{
    u32 good = 0;
    // A column's mask is a u32, so bands past the 32nd cannot be judged.
    for (s32 b = 0; b < bands && b < 32; b++) {
        s32 count = 0;
        for (s32 c = c0; c < c1; c++) count += (ws_bdx.masks[c] >> b) & 1u;
        // Comparing products avoids rounding: over 40 columns a band needs 36 of them.
        if (count * 100 >= kGoodPercent * (c1 - c0)) good |= 1u << b;
    }
    return good;
}

// Good-band bits set over the columns [from, to) and how many there could be.
void side_bits(s32 from, s32 to, u32 good, s64 *set, s64 *possible)
{
    *set = *possible = 0;
    for (s32 c = from; c < to; c++) {
        *set += std::popcount(ws_bdx.masks[c] & good);
        *possible += std::popcount(good);
    }
}

// Nothing to cover counts as fully covered, so a grid without side columns reports 100.
s32 percent(s64 part, s64 whole) { return whole == 0 ? 100 : static_cast<s32>(part * 100 / whole); }

// The rectangles, as far as the grid can show them, stop short of the wide frame's edges.
bool extent_short()
{
    const WsBdx &r = ws_bdx;
    const s64 grid_right = s64{r.origin_x} + s64{r.columns} * 8;
    // Clipped to the grid, since a rectangle reaching past it has no recorded columns there to
    // prove coverage.
    const s64 left = std::max<s64>(r.min_x, r.origin_x), right = std::min<s64>(r.max_x, grid_right);
    // With offset 53 and width 320 the wide frame spans -53 to 373; the rectangles must reach
    // both.
    return left > -s64{r.offset} || right < s64{r.offset} + r.display_w;
}

void judge_sides(s32 c0, s32 c1)
{
    WsBdx &r = ws_bdx;
    // The centre chooses which bands matter. A band the backdrop leaves open at 4:3 is not
    // demanded at the sides either.
    const u32 good = good_bands(c0, c1, r.groups);
    s64 left_set = 0, left_possible = 0, right_set = 0, right_possible = 0;
    side_bits(0, c0, good, &left_set, &left_possible);
    side_bits(c1, r.columns, good, &right_set, &right_possible);
    r.result.left_pct = percent(left_set, left_possible);
    r.result.right_pct = percent(right_set, right_possible);
    // Uses the raw counts, so a single missing bit makes a side short, whatever the truncated
    // percentages say.
    const bool sides_missing = left_set < left_possible || right_set < right_possible;
    r.result.is_short = sides_missing || extent_short() ? 1 : 0;
}

void note_short()
{
    WsBdxResult &res = ws_bdx.result;
    const u32 now = frame_now();
    res.short_frames++;
    // Must run before last_short is overwritten below. One short frame is tolerated; a second
    // within 6 frames raises the veto, so 100 and 106 do, 100 and 107 do not.
    if (res.prev_short && now - static_cast<u32>(res.last_short) <= kVetoFrames) {
        res.veto = 1;
        res.veto_frame = static_cast<s32>(now);
    }
    res.prev_short = 1;
    res.last_short = static_cast<s32>(now);
}

} // namespace

// ---- options and sites ----

void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on ? 1 : 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }
void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? WS_BD_MARGIN_ADAPTIVE : 0; }

void psx_ws_set_backdrop_sites(const u32 *pcs, int count)
{
    // Cleared first, so a null list or a count of 0 removes all sites.
    ws_backdrop_site_n = 0;
    if (!pcs || count <= 0) return;
    const int n = std::min(count, static_cast<int>(WS_BACKDROP_SITES));
    for (int i = 0; i < n; i++) ws_backdrop_sites[i] = pcs[i] & kAddressBits;
    ws_backdrop_site_n = n;
}

int psx_ws_is_backdrop_site(u32 pc)
{
    const u32 address = pc & kAddressBits;
    for (int i = 0; i < ws_backdrop_site_n; i++)
        if (ws_backdrop_sites[i] == address) return 1;
    return 0;
}

// ---- guest-facing ----

u32 psx_ws_backdrop_x(s32 x)
{
    const s32 w = ws_disp_w();
    if (native_wide()) {
        // The view grows about its centre. With base 0, width 320 and offset 53, x = 0 maps to -53
        // and x = 320 to 373.
        const s32 c = gpu_ws_netplay_local_viewport_base_x() + w / 2;
        return static_cast<u32>(scale_about(x, c, s64{w} + 2 * s64{ws_nw_offset()}, w));
    }
    const bool native_presentation = ws_native_scene_now() || gpu_ws_present_native_43();
    // A frame shown at native 4:3, or a ratio of one, needs no correction; scaling it would
    // distort the backdrop.
    if (ws_xnum == ws_xden || (ws_mode != 0 && native_presentation)) return static_cast<u32>(x);
    const s32 c = gpu_ws_netplay_local_viewport_base_x() + w / 2;
    return static_cast<u32>(scale_about(x, c, ws_xnum, ws_xden));
}

int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on_cfg && native_wide() ? 1 : 0; }

u32 psx_ws_backdrop_value(u32 value, int upper, int speed, int, int)
{
    const bool from_interp = g_ws_bd_from_interp != 0;
    // The marker applies to one call and is consumed even when preloading is off, so it cannot
    // leak into a later call. A marked call is widened but not logged here.
    g_ws_bd_from_interp = 0;
    if (!psx_ws_backdrop_preload()) return value;
    const s32 magnitude = speed < 0 ? -speed : speed;
    const s32 result = widened(static_cast<s32>(value), upper != 0, magnitude);
    if (!from_interp) {
        WsBackdropEvent e{};
        e.f = frame_now();
        e.o = static_cast<s32>(value);
        e.fin = result;
        e.k = upper ? 2 : 1;
        e.wc = magnitude;
        append_event(e);
    }
    return static_cast<u32>(result);
}

void psx_ws_backdrop_ring_note(int pc, int kind, int speed, int old_value, int new_value, int ext, int cam, int cnt,
                               int base, int dl)
{
    WsBackdropEvent e{};
    e.f = frame_now();
    e.pc = static_cast<u32>(pc);
    e.k = kind;
    e.wc = speed;
    e.o = old_value;
    e.fin = new_value;
    e.ext = ext;
    e.cam = cam;
    e.cnt = cnt;
    e.base = static_cast<u32>(base);
    e.dl = static_cast<u32>(dl);
    append_event(e);
}

int psx_ws_backdrop_ring_json(char *buf, int size)
{
    if (!buf || size <= 0) return 0;
    const u32 n = std::min<u32>(s_bd_ring_seq, WS_BACKDROP_RING);
    int len = std::snprintf(buf, static_cast<size_t>(size), "\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq,
                            static_cast<int>(n));
    // snprintf reports the length it wanted, not what it wrote, so the result is limited to keep
    // later offsets inside the buffer.
    len = std::min(len, size - 1);
    // Runs from oldest to newest, so a small buffer loses the newest records while n still reports
    // the ring's fill. Stopping early leaves room for the closing bracket. Testing with != also
    // copes with a wrapped sequence number.
    for (u32 i = s_bd_ring_seq - n; i != s_bd_ring_seq && size - len > kJsonTail; i++) {
        const WsBackdropEvent &e = s_bd_ring[i % WS_BACKDROP_RING];
        const int wrote = std::snprintf(
            buf + len, static_cast<size_t>(size - len),
            "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
            "\"base\":\"%08x\",\"dl\":\"%08x\"}",
            i == s_bd_ring_seq - n ? "" : ",", e.f, e.pc, e.k, e.wc, static_cast<int>(static_cast<s16>(e.o)),
            static_cast<int>(static_cast<s16>(e.fin)), e.ext, e.cam, e.cnt, e.base, e.dl);
        len = std::min(len + wrote, size - 1);
    }
    if (size - len > 1) {
        buf[len++] = ']';
        buf[len] = '\0';
    }
    // The returned length includes the terminating zero.
    return len + 1;
}

// ---- GPU- and renderer-facing ----

int psx_ws_prim_in_backdrop(void)
{
    // Explicit background tags win over everything else, and such commands are left out of the
    // source range recorded next.
    if (background_tag_hit()) return 1;
    note_source();
    const u8 op = command_byte();
    if (ws_bd_selection.mode != 0) return debug_selection(op);
    // A role marked wide rules the primitive out even while the phase is open.
    if (role_wide()) return 0;
    if (ws_nw_textured_edges && textured_polygon(op)) return 2;
    if (!phase_open()) return 0;
    if (ws_nw_phase_backdrop) return 1;
    return tagged() ? 1 : 0;
}

void ws_bg_phase_note(u8 opcode)
{
    // Called for its side effect: it moves the phase to the current frame, so the stamp copied
    // below is up to date.
    phase_open();
    // These are the shaded polygons, taken as the start of the 3D scene. Later primitives of the
    // frame are no longer backdrop by phase.
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = s_bg_phase_frame;
    }
}

int ws_nw_backdrop_stretch_quad(s32 xs[4], s32 ys[4])
{
    if (!ws_nw_backdrop || !native_wide()) return 0;
    // A primitive with an explicit HUD anchor is placed by that anchor, so a full-width HUD panel
    // is not stretched.
    if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
    const s32 o = ws_nw_configured_offset(), w = ws_disp_w();
    if (o <= 0 || w <= 0) return 0;
    const s32 view_left = gpu_ws_netplay_local_viewport_base_x();
    if (!full_width_backdrop(xs, ys, view_left, w)) return 0;
    const s32 c = view_left + w / 2;
    // Only x changes; a quad from 0 to 320 with offset 53 becomes -53 to 373.
    for (int n = 0; n < 4; n++) xs[n] = scale_about(xs[n], c, s64{w} + 2 * s64{o}, w);
    return 1;
}

int gpu_ws_background_stretch_active(void)
{
    if (!ws_background_tags_used || !native_wide()) return 0;
    // Signed, so a stamp ahead of the current frame gives a negative age and is refused.
    const s32 age = static_cast<s32>(frame_now() - static_cast<u32>(ws_background_tag_frame));
    return age >= 0 && age <= static_cast<s32>(kLiveFrames) ? 1 : 0;
}

int gpu_ws_background_requires_full_composite(void)
{
    if (!ws_native_wide_condition()) return 0;
    return ws_background_tags_used || ws_nw_phase_backdrop || ws_nw_flat_backdrop ? 1 : 0;
}

void ws_bdx_evaluate(void)
{
    WsBdx &r = ws_bdx;
    // Leaves the previous result standing when the frame has nothing to judge.
    if (!r.active || r.rects < 1 || r.offset < 1 || r.display_w < 1 || r.display_h < 1) return;
    // Selects the 8-pixel columns whose midpoints lie inside the 4:3 picture. With origin -56 and
    // width 320, c0 is 7 and c1 is 47, which makes 40 columns.
    const s32 c0 = std::max(0, floor_div(3 - r.origin_x, 8));
    const s32 c1 = std::min(r.columns, floor_div(r.display_w + 3 - r.origin_x, 8));
    const u32 bands = band_mask(r.groups);
    WsBdxResult &res = r.result;
    res.evaluations++;
    res.eval_frame = r.frame;
    res.rects = r.rects;
    res.min_x = r.min_x;
    res.max_x = r.max_x;
    res.reveal = r.offset;
    s64 covered = 0, area = 0;
    res.canon_pct = 0;
    if (c0 < c1) {
        for (s32 c = c0; c < c1; c++) covered += std::popcount(r.masks[c] & bands);
        area = s64{c1 - c0} * r.groups;
        res.canon_pct = static_cast<s32>(covered * 100 / area);
    }
    // Only a backdrop that fills the centre is held to the sides. The test uses the counts because
    // canon_pct is already truncated.
    if (c0 < c1 && covered * 100 >= kGoodPercent * area) {
        res.is_full = 1;
        judge_sides(c0, c1);
        if (res.is_short) note_short();
        return;
    }
    // Clears the verdict of this frame but not the short-frame history or a veto already raised.
    res.is_full = res.is_short = res.left_pct = res.right_pct = 0;
}

int ws_bdx_veto_in_force(void)
{
    const WsBdxResult &res = ws_bdx.result;
    // The veto holds for 6 frames after it was raised, and only while the frame that raised it is
    // still the latest short one.
    return res.veto && res.veto_frame == res.last_short &&
                   frame_now() - static_cast<u32>(res.veto_frame) <= kVetoFrames
               ? 1
               : 0;
}

void ws_backdrop_reset(void)
{
    // Returns options, sites, ring and debug state to their defaults; the coverage results in
    // ws_bdx are not touched here.
    ws_nw_backdrop = ws_nw_flat_backdrop = ws_nw_phase_backdrop = g_ws_bd_margin = 0;
    std::memset(ws_backdrop_sites, 0, sizeof ws_backdrop_sites);
    ws_backdrop_site_n = 0;
    std::memset(s_bd_ring, 0, sizeof s_bd_ring);
    s_bd_ring_seq = 0;
    ws_bd_selection = WsBackdropSelection{};
    ws_bd_sources = WsBackdropSources{};
}
