// The widescreen steps of the GP0 command path. The machinery that decides what a primitive is
// (world, HUD, background, mask) and how a wide picture is made lives with the geometry
// enhancements; the command path asks it at fixed points and keeps some per-frame bookkeeping of
// its own here. With widescreen off and no view configured every step leaves the command as it is.
#include "gpu/gpu_widescreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/mod_arena.h"
#include "core/zero_fill.h"
#include "geometry/widescreen.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "gpu/gpu.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_snapshot.h"

// Adapts GP0 drawing commands to a widened picture, working from the command words in gp0_cmd_buf,
// their source address and the draw area. gpu_ws_command_steps has to run before the primitive is
// drawn, because it clears stale margins and sets the view for this packet; it also updates the
// per-frame statistics. The transform and rectangle steps then edit decoded coordinates in place,
// and a return of 1 means the command is finished and must not be drawn again. What a packet
// stands for is looked up by source address in the tables defined here, where hashed tags also
// have to match the command's content.
WsPacketTag ws_tags[WS_PACKET_TAG_SLOTS];
WsHashedTag ws_hud_anchor_tags[WS_HUD_ANCHOR_TAG_SLOTS], ws_background_tags[WS_BACKGROUND_TAG_SLOTS],
    ws_reveal_clear_tags[WS_REVEAL_CLEAR_SLOTS], ws_screen_mask_tags[WS_SCREEN_MASK_SLOTS];
WsRadialMaskTag ws_radial_screen_mask_tags[WS_RADIAL_MASK_TAG_SLOTS];
WsRectTag ws_repeat_rect_tags[WS_REPEAT_RECT_TAG_SLOTS], ws_feedback_rect_tags[WS_FEEDBACK_RECT_SLOTS];
WsPrimitiveRole ws_primitive_roles[WS_PRIMITIVE_ROLE_SLOTS];
WsUiItem ws_ui_prepass[WS_UI_PREPASS_ITEMS];
WsUiNode ws_ui_prepass_nodes[WS_UI_PREPASS_NODES];
u32 ws_ui_prepass_count, ws_ui_prepass_node_count, ws_ui_prepass_gen;
u16 ws_ui_prepass_rank = WS_UI_RANK_NONE;
s32 ws_auto_ui_dense, ws_shared_ui_copy = -1, ws_background_tag_frame, ws_background_tags_used,
    ws_last_tag_stamp = -WS_STAMP_LONG_AGO, s_bg_phase_frame, s_bg_phase_over;
s32 ws_gte_frame = -1, ws_scene_latch[WS_LATCH_FIELDS], s_ws_scene_hold[WS_HOLD_FIELDS] = {0, 1, 0, 0}, ws_gte_count,
    ws_gte_prev_verts;
s32 ws_last_gte_stamp = -WS_STAMP_LONG_AGO, ws_last_3d_stamp = -WS_STAMP_LONG_AGO,
    ws_last_world3d_stamp = -WS_STAMP_LONG_AGO, ws_sust_world3d_stamp = -WS_STAMP_LONG_AGO;
// The last stamp holds the latest frame that reached the overhang threshold; the sustained one
// moves only when the frame before it did so too.
s32 ws_ovh_frame = -1, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp = -WS_STAMP_LONG_AGO,
    ws_sust_ovh_stamp = -WS_STAMP_LONG_AGO;
s32 ws_world_scale[2] = {-WS_STAMP_LONG_AGO, -WS_STAMP_LONG_AGO};
WsBdx ws_bdx;
s32 s_ws_fmv_frame_cache = -1, s_ws_fmv_cached;

u32 g_bg2d_host_base, g_bg2d_host_size, g_bg2d_host_generation;
int ws_local_viewport_cfg;
u32 ws_local_viewport_state_addr;
u32 ws_local_viewport_state_values[16];
int ws_local_viewport_state_value_count;
u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
int ws_nw_backdrop;
static_assert(sizeof(WsCensusRecord) == 24, "census entries are 24 bytes");
// The census is on from the start, but its buffer is allocated only when the first primitive is
// recorded.
int ws_census_on = 1;
WsCensusRecord *ws_census;
u64 ws_census_seq;

SplitTrace split_trace_this, split_trace_last;
u16 split_recent_display_w, split_recent_display_h;
// 255 lies above kSharedUiMaxAge, so neither half of a split screen counts as recently seen at
// start.
u8 split_recent_left_age = 255, split_recent_right_age = 255;

namespace {

// While this is set, the public steps return at once with their neutral answer: coordinates stay
// as they are, and the bounds are the plain draw area.
bool s_bypassed;
void *census_calloc(size_t count, size_t size) { return std::calloc(count, size); }
WsCensusAlloc s_census_alloc = census_calloc;
// Frame (+1) and host-layer generation in which the margins of each draw-area top were cleared.
u32 clear_frame[512], clear_generation[512];

constexpr int kOverhangSlack = 24;
constexpr int kSharedUiMaxAge = 8;
constexpr u32 kRamLimit = 0x00800000u;
constexpr u32 kScratchHalf0 = 0x1F800176u, kScratchHalf1 = 0x1F800186u;

// Every reader skips a tag that is not in use before it looks at anything else, so a whole zero
// tag is a free one: the pages go back instead of a store into each tag (most were never touched).
template <class Tag, int N> void free_tags(Tag (&table)[N])
{
    // The notice goes out before the fill, while the table still holds its old tags.
    gpu_ws_tables_will_change(table, sizeof table);
    psx_zero_fill(table, sizeof table);
}

u32 frame_now() { return gpu_frame_number(); }

bool source_known() { return gp0_cmd_source_addr != -1; }
// Drops the segment bits, so that 0x80012344 and 0xA0012344 both compare as 0x00012344.
u32 source_bits() { return (u32)gp0_cmd_source_addr & 0x1FFFFFFFu; }
bool source_in_ram() { return source_known() && source_bits() < kRamLimit; }
// Roles are keyed by the word before the command, screen masks by the command word itself.
u32 role_key() { return psx_gpu_packet_key((u32)gp0_cmd_source_addr - 4); }

bool native_wide_frame() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

int display_height()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height > 0 ? info.height : 240;
}

bool held_frame_buffer(u32 x)
{
    // ws_fb_n is bounded by 4 here as well, so a larger count cannot lead past the buffers this
    // loop means to read.
    for (int i = 0; i < ws_fb_n && i < 4; i++)
        if (ws_fb_base[i] == x) return true;
    return false;
}

// The wide target of the current drawing: the local viewport's, the display viewport's, or a draw
// area that starts at a held frame buffer.
bool wide_target(s32 *x)
{
    if (ws_local_viewport_draw_target(x)) return true;
    if (ws_display_viewport_draw_target(x)) return true;
    if (!held_frame_buffer(draw_area_left)) return false;
    *x = (s32)draw_area_left;
    return true;
}

// The wide picture's width: the local viewport's during a split-screen layout.
int wide_width()
{
    u32 total = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &total, nullptr) && total > 0) return (int)total;
    return ws_disp_w();
}

u64 current_command_hash() { return gpu_ws_command_hash(gp0_cmd_buf, gp0_words_needed); }

// A primitive whose role has wide coordinates is drawn in the wide picture's own coordinates.
bool role_wide()
{
    const WsPrimitiveRole *role = gpu_ws_find_role(role_key());
    return role && role->wide;
}

// The subtraction is unsigned. At frame 100, tags of frames 98 to 100 are live and 97 is too old;
// a tag from frame 101, left over when the frame number goes back, wraps to a huge age and is
// refused too.
bool live(u32 frame, u32 now) { return now - frame <= 2; }

// The first probe whose tag is live for the current command, by key, word count and hash.
template <class Tag> const Tag *find_guarded(const Tag *table, int size, u32 key)
{
    // Probing starts at key >> 2 and wraps with size - 1, so the table size must be a power of
    // two. A free or unsuitable slot is skipped and does not end the search, which lets tags
    // vanish without breaking a probe chain. The hash is computed at most once, and only after a
    // slot has passed the cheap tests.
    const u32 now = frame_now();
    const u32 words = (u32)gp0_words_needed;
    bool hashed = false;
    u64 hash = 0;
    for (int i = 0; i < WS_TAG_PROBES; i++) {
        const Tag &tag = table[((key >> 2) + (u32)i) & (u32)(size - 1)];
        if (!tag.used || tag.key != key || !live(tag.frame, now) || tag.words != words) continue;
        if (!hashed) {
            hash = current_command_hash();
            hashed = true;
        }
        if (tag.hash == hash) return &tag;
    }
    return nullptr;
}

// x moved towards the anchor by the squeeze ratio, rounded half away from the anchor.
s32 squeeze(s32 x, s32 anchor)
{
    // With a ratio of 3/4 and anchor 160, x = 165 gives (15 + 2) / 4 = 4 and so 164, and x = 155
    // gives -17 / 4 = -4 and so 156. The sign of half has to follow d, because division truncates
    // towards zero; otherwise the two sides would round differently.
    const s32 d = (x - anchor) * ws_xnum, half = ws_xden / 2;
    return anchor + (d + (d < 0 ? -half : half)) / ws_xden;
}

// At 3/4 a width of 10 becomes (2 + 30) / 4 = 8. The floor of 1 keeps a very thin rectangle from
// vanishing.
s32 squeeze_width(s32 w) { return std::max<s32>(1, (ws_xden / 2 + ws_xnum * w) / ws_xden); }

bool squeeze_ratio() { return ws_xnum != ws_xden; }

// A host packet: its command sits 4 bytes into a 32-byte slot of the host area and the slot's last
// word holds a marker.
bool host_packet(u32 *marker)
{
    if (g_bg2d_host_size == 0 || !source_known()) return false;
    const u32 base = g_bg2d_host_base & 0x1FFFFFFFu, address = source_bits();
    // Both tests guard the unsigned subtractions below against wrapping. With the area at 0x1000,
    // a command at 0x1024 has offset 0x20, which makes it slot 1, and its marker is read at
    // 0x103C, the last word of that slot.
    if (address < base + 4 || g_bg2d_host_size < 32) return false;
    const u32 offset = address - base - 4;
    if (offset % 32 != 0 || offset > g_bg2d_host_size - 32) return false;
    const u32 word = ws_peek_word((u32)gp0_cmd_source_addr + 24);
    // The top bit is not part of the marker's identity; host_tile reads it as the mirror flag.
    const u32 value = word & 0x7FFFFFFFu;
    if (value != WS_BG2D_MARKER && value != WS_BG2D_MARKER_BANKED) return false;
    if (marker) *marker = word;
    return true;
}

// ---- before dispatch ----

bool margins_stale(const WsView &view, u32 frame)
{
    // The top indexes both tables, so the caller must have checked that it is below 512. When a
    // host area exists, its generation alone decides; otherwise the margins go stale once per
    // frame, and only if the view has padding.
    const u32 top = draw_area_top;
    if (g_bg2d_host_size > 0) return clear_generation[top] != g_bg2d_host_generation;
    if (view.pad_left == 0 && view.pad_right == 0) return false;
    return clear_frame[top] != frame + 1;
}

void clear_margins_once(const WsView &view, u8 op, u32 frame)
{
    if (op < 0x20 || op > 0x7F) return;
    const bool host_wide = g_bg2d_host_size > 0 && ws_mode == 2 && ws_native_wide_active() && ws_disp_w() <= 384;
    if (!ws_view_enabled() && !host_wide) return;
    // The range test has to stay ahead of margins_stale, which indexes by draw_area_top.
    if (draw_area_top >= 512 || !margins_stale(view, frame) || !held_frame_buffer(draw_area_left)) return;
    // Storing frame + 1 lets zero mean that nothing was cleared yet, even at frame 0. Draw areas
    // with different tops, such as 0 and 256, are recorded apart, so each gets its own clear.
    clear_frame[draw_area_top] = frame + 1;
    clear_generation[draw_area_top] = g_bg2d_host_generation;
    // The bottom row is inclusive: an area from 0 to 239 clears 240 rows.
    gr_wide_clear_margins((int)draw_area_left, (int)draw_area_top, (int)(draw_area_bottom - draw_area_top + 1), 0, 3);
}

bool left_hud_packet()
{
    if (!native_wide_frame() || !source_known()) return false;
    const u32 address = source_bits();
    // The range is half open, so with both limits at zero it is empty and no packet matches.
    return address >= ws_nw_left_hud_packet_lo && address < ws_nw_left_hud_packet_hi;
}

// Sets the renderer's view for this one packet. A left-HUD packet or one with an explicit HUD
// delta loses the view's shift and padding, but a role with wide coordinates takes precedence and
// keeps them.
void set_packet_view()
{
    WsView view{};
    ws_view_packet(&view);
    s32 delta = 0;
    const bool keep = source_known() && role_wide();
    if (!keep && (left_hud_packet() || ws_nw_explicit_hud_delta(&delta)))
        view.shift = view.pad_left = view.pad_right = 0;
    gr_wide_set_view(ws_view_enabled(), view.shift, view.pad_left, view.pad_right);
}

void view_steps(u8 op, u32 frame)
{
    // A host area needs the view steps even when no view is configured.
    if (!ws_view_configured() && g_bg2d_host_size == 0) return;
    WsView current{};
    ws_view_current(&current);
    clear_margins_once(current, op, frame);
    set_packet_view();
}

// The polygon's vertices as decoded (up to four), for the census and the overhang count.
int polygon_vertex_xs(u8 op, s32 xs[4], s32 ys[4])
{
    const int count = (op & 0x08) ? 4 : 3;
    // Texturing and shading each add one word per vertex. A 2Ch quad has stride 2 and its vertices
    // in words 1, 3, 5 and 7; a 3Ch quad has stride 3 and uses words 1, 4, 7 and 10.
    const int stride = 1 + ((op & 0x04) ? 1 : 0) + ((op & 0x10) ? 1 : 0);
    for (int n = 0; n < count; n++) parse_vertex(gp0_cmd_buf[n * stride + 1], &xs[n], &ys[n]);
    return count;
}

bool tagged_in_widescreen() { return ws_mode != 0 && source_known() && psx_ws_prim_is_tagged(); }

// Reads the aligned word and picks a half: an address with bit 1 set takes the upper 16 bits, as
// for 0x1F800176 out of the word at 0x1F800174.
u16 scratch_half(u32 address) { return (u16)(ws_peek_word(address & ~3u) >> ((address & 2) * 8)); }

void census_record(u8 op, u32 frame)
{
    if (!ws_census_on || op < 0x20 || op > 0x7F) return;
    if (!ws_census) {
        ws_census = static_cast<WsCensusRecord *>(s_census_alloc(WS_CENSUS_RECORDS, sizeof(WsCensusRecord)));
        if (!ws_census) {
            // A failed allocation switches the census off, so it is not tried again for each
            // following primitive.
            ws_census_on = 0;
            return;
        }
    }
    // Lines and rectangles: the first vertex only.
    s32 xs[4], ys[4];
    int count = 1;
    if (op < 0x40) count = polygon_vertex_xs(op, xs, ys);
    else parse_vertex(gp0_cmd_buf[1], &xs[0], &ys[0]);
    // The records form a ring, and the mask requires WS_CENSUS_RECORDS to be a power of two.
    // ws_census_seq keeps counting past the size, so the newest record is at ws_census_seq - 1
    // under the same mask.
    WsCensusRecord &r = ws_census[ws_census_seq & (WS_CENSUS_RECORDS - 1)];
    r.frame = frame;
    r.src_addr = (u32)gp0_cmd_source_addr;
    r.cam_x = (s16)scratch_half(kScratchHalf0);
    r.cam_y = (s16)scratch_half(kScratchHalf1);
    r.x = (s16)xs[0];
    r.y = (s16)ys[0];
    r.xmin = (s16)*std::min_element(xs, xs + count);
    r.xmax = (s16)*std::max_element(xs, xs + count);
    r.base_x = (s16)draw_area_left;
    r.opcode = op;
    r.tagged = tagged_in_widescreen() ? 1 : 0;
    ws_census_seq++;
}

void stamp_overhang(s32 frame)
{
    // Works once per frame. If frames 10 and 11 are both stamped, the sustained stamp becomes 11;
    // if 10 was not, stamping 11 leaves it alone.
    if (ws_last_ovh_stamp == frame) return;
    const bool previous_stamped = ws_last_ovh_stamp == frame - 1;
    ws_last_ovh_stamp = frame;
    if (previous_stamped) ws_sust_ovh_stamp = frame;
}

void count_overhang(u8 op, u32 frame)
{
    if (ws_mode == 0 || op < 0x20 || op > 0x3F || tagged_in_widescreen()) return;
    s32 xs[4], ys[4];
    const int count = polygon_vertex_xs(op, xs, ys);
    const s32 w = ws_disp_w();
    bool over = false;
    // The slack is exclusive: with a width of 320, x = -24 and x = 344 still count as inside, -25
    // and 345 as outside. One such vertex is enough, and the polygon counts once.
    for (int n = 0; n < count; n++) over = over || xs[n] < -kOverhangSlack || xs[n] > w + kOverhangSlack;
    if (!over) return;
    const s32 f = (s32)frame;
    if (ws_ovh_frame != f) {
        // The old count is carried over only from the directly preceding frame; after a gap the
        // previous count is 0.
        ws_ovh_prev = ws_ovh_frame == f - 1 ? ws_ovh_count : 0;
        ws_ovh_frame = f;
        ws_ovh_count = 1;
        return;
    }
    // The first overhanging polygon set the count to 1 above, so the fourth one of a frame stamps
    // it. Later ones reach stamp_overhang too, which ignores them.
    if (++ws_ovh_count >= 4) stamp_overhang(f);
}

// A new frame's record; the results of earlier evaluations stay.
void restart_backdrop_grid(u32 frame)
{
    // Lays a grid of columns 8 pixels wide and at most 32 bands over the display plus its offset
    // on both sides. The result is saved around the memset because later evaluations build on a
    // fresh grid while readers still want the last outcome.
    const s32 w = ws_disp_w(), h = display_height(), o = ws_nw_configured_offset();
    const WsBdxResult result = ws_bdx.result;
    std::memset(&ws_bdx, 0, sizeof ws_bdx);
    ws_bdx.result = result;
    ws_bdx.frame = (s32)frame;
    ws_bdx.display_w = w;
    ws_bdx.display_h = h;
    ws_bdx.offset = o;
    // If the widened width does not fit into the columns, the grid is centred on the display and
    // the outermost pixels fall outside it. Otherwise it starts at the left margin: width 320 and
    // offset 53 give origin -53 and (426 + 7) / 8 = 54 columns.
    if (w + 2 * o > WS_BDX_COLUMNS * 8) {
        ws_bdx.origin_x = (w - WS_BDX_COLUMNS * 8) / 2;
        ws_bdx.columns = WS_BDX_COLUMNS;
    } else {
        ws_bdx.origin_x = -o;
        ws_bdx.columns = (w + 2 * o + 7) / 8;
    }
    // Rounding the band height up keeps the band count within the 32 bits of a column mask. Height
    // 240 gives bands of 8 lines and 30 of them; height 480 gives bands of 15 and 32 of them.
    ws_bdx.group_h = h > 0 ? (h + 31) / 32 : 1;
    ws_bdx.groups = h > 0 ? std::min((h + ws_bdx.group_h - 1) / ws_bdx.group_h, 32) : 1;
    // Reversed extremes stand for an empty extent, so the first rectangle replaces both.
    ws_bdx.min_x = 0x7FFFFFFF;
    ws_bdx.max_x = (s32)0x80000000u;
    ws_bdx.active = ws_bdx.pending = 1;
}

// Rounds towards minus infinity for positive b: -1 / 8 gives -1, where plain division would give 0
// and pull rectangles left of or above the grid into its first cell.
s32 floor_div(s32 a, s32 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A band counts when the rectangle covers its line ceil(g / 2) (from the band's top); a column when
// the rectangle covers its fifth pixel.
void record_backdrop_rect(u8 op)
{
    s32 x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    s32 w = 1, h = 1;
    // Bits 3 and 4 of the opcode select the size: variable, 1, 8 or 16. The variable size is in
    // word 3 because word 2 holds texture data, which is right only for textured rectangles;
    // backdrop_extents lets no others through.
    switch ((op >> 3) & 3) {
    case 1: break;
    case 2: w = h = 8; break;
    case 3: w = h = 16; break;
    default:
        w = (s32)(gp0_cmd_buf[3] & 0x3FF);
        h = (s32)((gp0_cmd_buf[3] >> 16) & 0x1FF);
        break;
    }
    if (w <= 0 || h <= 0) return;
    ws_bdx.rects++;
    ws_bdx.min_x = std::min(ws_bdx.min_x, x);
    ws_bdx.max_x = std::max(ws_bdx.max_x, x + w);
    // With g = 8, centre is 3. A rectangle at y = 5 with height 16 gives b0 = 8 / 8 = 1 and b1 =
    // 24 / 8 = 3, so it covers bands 1 and 2. b1 is exclusive, and the clamps cut off whatever
    // lies outside the grid.
    const s32 g = ws_bdx.group_h, centre = (g + 1) / 2 - 1;
    const s32 b0 = std::max(0, floor_div(y + centre, g)), b1 = std::min(ws_bdx.groups, floor_div(y + h + centre, g));
    u32 bits = 0;
    for (s32 b = b0; b < b1 && b < 32; b++) bits |= 1u << b;
    // With origin -53, a rectangle at x = 0 and 16 wide gives 56 / 8 = 7 and 72 / 8 = 9, so
    // columns 7 and 8 receive the bands.
    const s32 c0 = std::max(0, floor_div(x - ws_bdx.origin_x + 3, 8));
    const s32 c1 = std::min(ws_bdx.columns, floor_div(x + w - ws_bdx.origin_x + 3, 8));
    for (s32 c = c0; c < c1; c++) ws_bdx.masks[c] |= bits;
}

// Gathers the textured rectangles that come before a frame's first polygon or line. That primitive
// triggers the evaluation and closes the grid; rectangles after it are ignored until the next
// frame.
void backdrop_extents(u8 op, u32 frame)
{
    if (ws_mode != 2 || ws_nw_configured_offset() <= 0) return;
    if (!ws_bdx.active || ws_bdx.frame != (s32)frame) {
        // A frame number that went back makes the record meaningless, so its results are dropped
        // too. The memset also clears pending, which keeps the next line from evaluating it.
        if (ws_bdx.frame > (s32)frame) std::memset(&ws_bdx, 0, sizeof ws_bdx);
        // The earlier grid had no closing polygon or line and is evaluated now, before
        // restart_backdrop_grid erases it.
        if (ws_bdx.pending) ws_bdx_evaluate();
        restart_backdrop_grid(frame);
    }
    if (op >= 0x20 && op < 0x60) {
        if (ws_bdx.pending) ws_bdx_evaluate();
        ws_bdx.pending = 0;
        return;
    }
    const bool textured_rect = op >= 0x60 && op <= 0x7F && (op & 0x04);
    if (!textured_rect || !ws_bdx.pending) return;
    // Tagged, backdrop and host packets are already identified and must not count as evidence for
    // an unknown backdrop.
    if (tagged_in_widescreen() || psx_ws_prim_in_backdrop() || host_packet(nullptr)) return;
    record_backdrop_rect(op);
}

// ---- polygons ----

bool axis_aligned_rect_quad(const s32 *xs, const s32 *ys)
{
    // Expects the vertices in the order top left, top right, bottom left, bottom right; mirrored
    // or empty quads fail the strict comparisons.
    return xs[0] == xs[2] && xs[1] == xs[3] && xs[0] < xs[1] && ys[0] == ys[1] && ys[2] == ys[3] && ys[0] < ys[2];
}

// A full-screen 28h quad is drawn as one flat rectangle over the widened screen.
bool fullscreen_quad(const s32 *xs, const s32 *ys)
{
    if (!axis_aligned_rect_quad(xs, ys)) return false;
    // The quad must reach every edge. On a 320x240 display, 0 to 320 by 0 to 240 passes, while a
    // right edge of 319 does not.
    if (xs[0] > 0 || xs[1] < ws_disp_w() || ys[0] > 0 || ys[2] < display_height()) return false;
    s32 x = xs[0], w = xs[1] - xs[0];
    const s32 y = ys[0], h = ys[2] - ys[0];
    ws_expand_fullscreen_rect(&x, y, &w, h);
    const u32 cmd = gp0_cmd_buf[0];
    gr_set_semi_transparency((cmd >> 25) & 1, (int)semi_transparency);
    gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, gpu_color15(cmd));
    return true;
}

void draw_mask_piece(s32 x0, s32 x1, s32 y0, s32 y1)
{
    if (x1 <= x0 || y1 <= y0) return;
    gr_draw_flat_rect(x0 + draw_offset_x, y0 + draw_offset_y, x1 - x0, y1 - y0, gpu_color15(gp0_cmd_buf[0]));
}

// A mask quad that must also cover the wide margins gets its continuation drawn into them.
void screen_mask_margins(const s32 *xs, const s32 *ys)
{
    if (!native_wide_frame() || !source_known()) return;
    if (!gpu_ws_find_tag(ws_screen_mask_tags, WS_SCREEN_MASK_SLOTS, psx_gpu_packet_key((u32)gp0_cmd_source_addr)))
        return;
    s32 target = 0;
    const s32 o = ws_nw_offset();
    if (!wide_target(&target) || o <= 0 || !ws_axis_aligned_quad(xs, ys)) return;
    const s32 w = wide_width(), h = display_height();
    const s32 left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
    const s32 top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
    // Two shapes are continued. A full-width bar touching only the top or only the bottom grows on
    // both sides: with width 320 and offset 53, a bar from 0 to 320 adds -53 to 0 and 320 to 373.
    // A full-height quad grows on one side, with the left tested first. The pieces stop where the
    // quad starts, so a semi-transparent mask is not blended twice over the same pixels.
    const bool touches_top = top <= 0, touches_bottom = bottom >= h;
    gr_set_semi_transparency((gp0_cmd_buf[0] >> 25) & 1, (int)semi_transparency);
    if (left <= 0 && right >= w && touches_top != touches_bottom) {
        if (left > -o) draw_mask_piece(-o, left, top, bottom);
        if (right < w + o) draw_mask_piece(right, w + o, top, bottom);
    } else if (touches_top && touches_bottom) {
        if (left <= 0 && left > -o) draw_mask_piece(-o, left, top, bottom);
        else if (right >= w && right < w + o) draw_mask_piece(right, w + o, top, bottom);
    }
}

int transform_mono_quad(s32 *xs, s32 *ys)
{
    const bool radial = ws_nw_radial_mask_transform(xs, ys);
    // Runs before the UI and screen transforms below, which could move the edges that decide
    // whether the mask touches the screen border.
    screen_mask_margins(xs, ys);
    if (!radial) ws_auto_ui_transform_quad(xs, ys);
    ws_screen_transform_quad(xs, ys);
    if (xs[0] == xs[2] && fullscreen_quad(xs, ys)) return 1;
    // A radial mask already has its final shape; stretching or shifting it again would move it off
    // its place.
    if (!radial) {
        ws_nw_backdrop_stretch_quad(xs, ys);
        ws_nw_hud_shift_vertices(xs, ys, 4);
    }
    return 0;
}

void transform_textured_quad(s32 *xs, s32 *ys)
{
    s32 anchor = 0;
    if (ws_tagged_anchor(&anchor))
        for (int n = 0; n < 4; n++) xs[n] = squeeze(xs[n], anchor);
    ws_auto_ui_transform_quad(xs, ys);
    s32 delta = 0;
    // An explicit HUD delta rules out the stretch, so such a quad is only shifted below.
    if (native_wide_frame() && ws_nw_backdrop && !ws_nw_explicit_hud_delta(&delta))
        ws_nw_backdrop_stretch_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, ys, 4);
}

void transform_shaded_quad(s32 *xs, s32 *ys)
{
    // A transformed radial mask skips the remaining steps, as in transform_mono_quad.
    if (ws_nw_radial_mask_transform(xs, ys)) return;
    ws_screen_transform_quad(xs, ys);
    ws_auto_ui_transform_quad(xs, ys);
    ws_nw_backdrop_stretch_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, ys, 4);
}

void transform_shaded_textured_quad(s32 *xs, s32 *ys)
{
    ws_screen_transform_quad(xs, ys);
    ws_auto_ui_transform_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, ys, 4);
}

// ---- rectangles ----

bool divider(s32 x_min, s32 y_min, s32 x_max, s32 y_max, u16 colour, int semi)
{
    if (!ws_local_viewport_divider(x_min, y_min, x_max, y_max, colour, semi)) return false;
    // The divider goes to the ordinary picture only, and opaque whatever the command asked for.
    // This leaves the wide target disabled, so both callers follow their draw with
    // ws_nw_sync_target.
    gr_wide_disable_target();
    gr_set_semi_transparency(0, (int)semi_transparency);
    return true;
}

// The draw area's bottom is inclusive: with rows 0 to 239, a rectangle at y = 239 is visible, and
// one at y = -8 with height 8 is not.
bool rows_visible(s32 y, s32 h) { return y + h > (s32)draw_area_top && y <= (s32)draw_area_bottom; }

// Uses the widened bounds, so that a copy lying only in a margin still counts as visible.
bool columns_visible(s32 x, s32 w)
{
    s32 left = 0, right = 0;
    gpu_ws_draw_x_bounds(&left, &right);
    return x + w > left && x <= right;
}

void squeeze_rect(WsRect *r, s32 anchor)
{
    r->x = squeeze(r->x, anchor);
    r->w = squeeze_width(r->w);
}

void flat_rect_steps(WsRect *r)
{
    // Comes before the ratio test, so full-screen rectangles go through the expansion even when no
    // squeeze applies.
    ws_expand_fullscreen_rect(&r->x, r->y, &r->w, r->h);
    if (!squeeze_ratio() || !ws_native_wide_active() || r->w <= 0) return;
    // A screen tag names the anchor outright and therefore goes ahead of the automatic UI
    // placement.
    if (const WsScreenTag *tag = ws_screen_tag()) squeeze_rect(r, tag->anchor);
    else ws_auto_ui_transform_rect(&r->x, &r->y, &r->w, &r->h);
}

// The target buffer of a reveal-clear: the local viewport's, else the display's or a held one.
bool reveal_clear_buffer(s32 *x)
{
    if (ws_local_viewport_cfg) return ws_local_viewport_draw_target(x);
    return wide_target(x);
}

void reveal_clear(const WsRect *r)
{
    if (!native_wide_frame() || r->h <= 0 || !source_in_ram() || (source_bits() & 3)) return;
    if (!gpu_ws_find_tag(ws_reveal_clear_tags, WS_REVEAL_CLEAR_SLOTS, source_bits())) return;
    s32 buffer = 0;
    if (!reveal_clear_buffer(&buffer)) return;
    // Cuts the rows to the draw area, whose bottom is inclusive. With rows 0 to 239, a rectangle
    // from -10 to 10 clears rows 0 to 9.
    const s32 first = std::max((s32)draw_area_top, r->y + draw_offset_y);
    const s32 end = std::min(r->y + draw_offset_y + r->h, (s32)draw_area_bottom + 1);
    if (end > first) gr_wide_clear_margins(buffer, first, end - first, 0, 3);
}

void set_rect_state(u32 cmd)
{
    gr_set_color_modulation((int)(cmd & 0xFF), (int)((cmd >> 8) & 0xFF), (int)((cmd >> 16) & 0xFF), (cmd >> 24) & 1);
    gr_set_semi_transparency((cmd >> 25) & 1, (int)semi_transparency);
}

// A repeating screen tag draws the rectangle as a row of squeezed copies across the wide view;
// false when there would be too many copies, and the rectangle is drawn once.
bool draw_repeated(WsRect *r, const WsScreenTag &tag)
{
    s32 x = r->x, w = r->w;
    int u = r->u;
    // A tile width means that the rectangle shows only part of a repeating tile. Stepping back by
    // u puts the start at texture column 0, so each copy covers the full tile.
    if (tag.tile_width > 0) {
        x -= u;
        u = 0;
        w = tag.tile_width;
    }
    const s32 a = tag.anchor, p = tag.period, num = ws_xnum, den = ws_xden;
    const s32 b = gpu_ws_netplay_local_viewport_base_x(), wide = ws_disp_w();
    // Maps the view's edges back through the squeeze. With ratio 3/4, anchor 160, base 0 and width
    // 320, the unsqueezed range runs from -53 to 373.
    const s32 left_edge = a + den * (b - a) / num, right_edge = a + den * (b + wide - a) / num;
    // The caller has made sure that the period is positive. One copy more is tried at each end
    // because division truncates towards zero: for x = 0 and period 64, k runs from -1 to 6, and
    // the test in the loop drops the copy at 384.
    const s32 k0 = (left_edge - x) / p - 1, k1 = (right_edge - x) / p;
    if (k1 + 1 - k0 > 128) return false;
    set_rect_state(r->cmd);
    for (s32 k = k0; k <= k1 + 1; k++) {
        const s32 xk = x + k * p;
        if (xk + w <= left_edge || xk >= right_edge) continue;
        // The width comes from two squeezed edges and not from squeeze_width. Neighbouring copies
        // then share the same rounded edge and leave no gap: at 3/4 around 160, the copy from 0 to
        // 64 covers 40 to 88, and the next one starts at 88.
        const s32 left = squeeze(xk, a), width = squeeze(xk + w, a) - left;
        if (width <= 0) continue;
        const s32 dx = left + draw_offset_x, dy = r->y + draw_offset_y;
        if (!columns_visible(dx, width) || !rows_visible(dy, r->h)) continue;
        gr_draw_textured_rect_scaled(dx, dy, width, r->h, u, r->v, u + w, r->v + r->h, r->clut_x, r->clut_y, r->page);
    }
    return true;
}

void hud_sprite_squeeze(WsRect *r)
{
    s32 edge = 0;
    u32 total = 0;
    s32 t = 0;
    if (ws_local_viewport_layout(&edge, nullptr, &total, nullptr) && total > 0) {
        t = (s32)total;
    } else {
        edge = 0;
        t = ws_disp_w();
    }
    // This is six times the distance of the sprite's centre from the edge, which allows comparing
    // with thirds of the width in whole numbers. For width 320 and a 16-pixel sprite, x = 300
    // gives 1848 > 1280 and the right anchor, x = 150 gives 948 >= 640 and the middle, and x = 8
    // gives 96 and the left edge.
    const s32 reach = 6 * (r->x - edge) + 3 * r->w;
    s32 anchor = edge;
    if (reach > 4 * t) anchor += t;
    else if (reach >= 2 * t) anchor += t / 2;
    squeeze_rect(r, anchor);
}

// 64h-67h; true when the copies of a repeating tag finished the command.
bool textured_rect_steps(WsRect *r)
{
    // Comes first because the early returns below would skip it.
    reveal_clear(r);
    const WsScreenTag *tag = ws_mode == 1 ? ws_screen_tag() : nullptr;
    if (tag && tag->period > 0 && r->h > 0 && draw_repeated(r, *tag)) return true;
    if (!squeeze_ratio() || (ws_mode != 0 && gpu_ws_present_native_43()) || r->w <= 0) return false;
    s32 anchor = 0;
    // The order is one of precedence: a tagged anchor, then the automatic UI placement, and the
    // guess from the sprite's position only if neither applied and ws_hud_sprt is on.
    if (ws_tagged_anchor(&anchor)) squeeze_rect(r, anchor);
    else if (!ws_auto_ui_transform_rect(&r->x, &r->y, &r->w, &r->h) && ws_hud_sprt) hud_sprite_squeeze(r);
    return false;
}

// A 16x16 host tile: placed as it is; a banked tile only through the OpenGL renderer's bank, a
// mirrored one drawn from its right texel column leftwards.
bool host_tile(WsRect *r)
{
    u32 marker = 0;
    if (!ws_bg2d_host_packet() || !host_packet(&marker)) return false;
    const u32 packet = (u32)gp0_cmd_source_addr - 4;
    const u16 bank = (marker & 0x7FFFFFFFu) == WS_BG2D_MARKER_BANKED ? (u16)(ws_peek_word(packet + 16) >> 16) : 0;
    // A banked tile whose bank cannot be selected is reported as done without being drawn; its
    // ordinary texture page would show the wrong texels.
    if (bank != 0 && (gr_backend() != GR_OPENGL || !hook_gl_renderer_select_texture_bank_live_clut(bank))) return true;
    const s32 x = r->x + draw_offset_x, y = r->y + draw_offset_y;
    set_rect_state(r->cmd);
    if (marker & 0x80000000u)
        gr_draw_textured_rect_scaled(x, y, 16, 16, r->u + 15, r->v, r->u - 1, r->v + 16, r->clut_x, r->clut_y, r->page);
    else
        gr_draw_textured_rect(x, y, 16, 16, r->u, r->v, r->clut_x, r->clut_y, r->page);
    // Puts the bank back to 0, so that the next textured draw does not read from this tile's bank.
    if (bank != 0) hook_gl_renderer_select_texture_bank_live_clut(0);
    return true;
}

void fixed_sprite_steps(WsRect *r)
{
    s32 h = r->h;
    // The height may change even if the returned width is 0 or equal to the nominal size; in those
    // cases r->w keeps its value.
    const int width = ws_sprt_fixed_transform(&r->x, &r->y, r->size_w, &h);
    r->h = h;
    if (width > 0 && width != r->size_w) r->w = width;
}

// The feedback rectangle copies the parts of a rectangle that reach into the margins from the
// held buffer's wide surface its texels come from.
void feedback_rect(const WsRect *r)
{
    s32 target = 0;
    const s32 o = ws_nw_offset(), w = wide_width();
    if (!native_wide_frame() || !wide_target(&target) || o <= 0 || !source_in_ram()) return;
    // The draw area must span exactly one picture, such as columns 0 to 319 for width 320; a
    // partial area has edges that are not the margins' edges.
    if ((s32)draw_area_left + w != (s32)draw_area_right + 1) return;
    const WsRectTag *tag = gpu_ws_find_rect_tag(ws_feedback_rect_tags, WS_FEEDBACK_RECT_SLOTS, source_bits());
    // Only direct-colour texture pages qualify: there one texel is one VRAM pixel, so u plus 64
    // per page is a VRAM column that can be compared with the frame buffers.
    if (!tag || tag->value == 0 || texpage_colors != 2) return;
    const s32 texel_x = r->u + 64 * (s32)texpage_x;
    s32 base = -1;
    for (int i = 0; i < ws_fb_n && i < 4; i++)
        if (texel_x >= (s32)ws_fb_base[i] && texel_x < (s32)ws_fb_base[i] + w) base = (s32)ws_fb_base[i];
    if (base < 0) return;
    const s32 dx = r->x + draw_offset_x, dy = r->y + draw_offset_y, sy = r->v + 256 * (s32)texpage_y;
    // Only the overhanging parts are copied. With the area at 0 and width 320, a rectangle from
    // -20 to 340 gives the pieces -20 to 0 and 320 to 340, the second one reading 340 texels
    // further right.
    const s32 left_end = std::min(dx + r->w, (s32)draw_area_left), right_start = std::max(dx, (s32)draw_area_left + w);
    const u32 cmd = r->cmd;
    const int semi = (cmd >> 25) & 1 ? (int)semi_transparency : -1;
    const int red = cmd & 0xFF, green = (cmd >> 8) & 0xFF, blue = (cmd >> 16) & 0xFF, raw = (cmd >> 24) & 1;
    if (dx < left_end)
        gr_wide_feedback_rect(base, texel_x, sy, dx, dy, left_end - dx, r->h, red, green, blue, raw, semi);
    if (right_start < dx + r->w)
        gr_wide_feedback_rect(base, texel_x + (right_start - dx), sy, right_start, dy, dx + r->w - right_start, r->h,
                              red, green, blue, raw, semi);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void gpu_ws_reset_scene_state(void)
{
    // Stamps far enough back that nothing counts as recent.
    const s32 long_ago = (s32)gpu_frame_number() - WS_STAMP_LONG_AGO;
    ws_ovh_frame = ws_gte_frame = -1;
    std::memset(&ws_bdx, 0, sizeof ws_bdx);
    ws_world_scale[0] = ws_world_scale[1] = long_ago;
    ws_last_gte_stamp = ws_last_3d_stamp = ws_last_tag_stamp = long_ago;
    ws_sust_world3d_stamp = ws_last_world3d_stamp = long_ago;
    ws_sust_ovh_stamp = ws_last_ovh_stamp = long_ago;
    ws_ovh_prev = ws_ovh_count = ws_gte_prev_verts = ws_gte_count = 0;
    s_ws_scene_hold[0] = 0;
    s_ws_scene_hold[1] = 1;
    s_ws_scene_hold[2] = s_ws_scene_hold[3] = 0;
    std::memset(ws_scene_latch, 0, sizeof ws_scene_latch);
    // Packet tags and roles age out on their own; the guarded tables are emptied.
    free_tags(ws_hud_anchor_tags);
    free_tags(ws_background_tags);
    free_tags(ws_reveal_clear_tags);
    free_tags(ws_screen_mask_tags);
    free_tags(ws_radial_screen_mask_tags);
    free_tags(ws_repeat_rect_tags);
    free_tags(ws_feedback_rect_tags);
    ws_background_tags_used = 0;
    // No frame has had its movie check yet.
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
}

void gpu_ws_reset_frame_state(void)
{
    // Goes further than the scene reset. With clear_frame at zero no entry equals frame + 1, so
    // margins tracked by frame are cleared again at the next primitive.
    gpu_ws_reset_scene_state();
    split_trace_this = SplitTrace{};
    split_trace_last = SplitTrace{};
    split_recent_left_age = 255;
    split_recent_right_age = 255;
    std::memset(clear_frame, 0, sizeof clear_frame);
    std::memset(clear_generation, 0, sizeof clear_generation);
    ws_shared_ui_copy = -1;
}

void gpu_ws_set_steps_bypassed(int on) { s_bypassed = on != 0; }

void ws_census_set_alloc(WsCensusAlloc alloc) { s_census_alloc = alloc ? alloc : census_calloc; }

// An FNV-1a style hash over the bytes of each word, lowest first by shifting, so the result does
// not depend on the host's byte order. The count is mixed in last. Stored tag hashes are compared
// with this value, so whoever fills the tags must use the same calculation.
u64 gpu_ws_command_hash(const u32 *words, int count)
{
    constexpr u64 kPrime = 0x100000001B3ull;
    u64 h = 0x14650FB0739D0383ull;
    for (int i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * kPrime;
    return (h ^ (u64)(u32)count) * kPrime;
}

const WsHashedTag *gpu_ws_find_tag(const WsHashedTag *table, int size, u32 key)
{
    return find_guarded(table, size, key);
}

const WsRectTag *gpu_ws_find_rect_tag(const WsRectTag *table, int size, u32 key)
{
    return find_guarded(table, size, key);
}

const WsRadialMaskTag *gpu_ws_find_radial_tag(const WsRadialMaskTag *table, int size, u32 key)
{
    return find_guarded(table, size, key);
}

const WsPrimitiveRole *gpu_ws_find_role(u32 key)
{
    // Role slots have no flag for being in use, and an empty one holds key 0; without this test,
    // key 0 would match it during the first frames.
    if (key == 0) return nullptr;
    const u32 now = frame_now();
    for (int i = 0; i < WS_ROLE_PROBES; i++) {
        const WsPrimitiveRole &role = ws_primitive_roles[((key >> 2) + (u32)i) & (WS_PRIMITIVE_ROLE_SLOTS - 1)];
        if (role.key == key && live(role.frame, now)) return &role;
    }
    return nullptr;
}

// One frame number is read for all the steps, so that their records of this command agree.
void gpu_ws_command_steps(u8 op)
{
    if (s_bypassed) return;
    const u32 frame = frame_now();
    ws_bg_phase_note(op);
    view_steps(op, frame);
    census_record(op, frame);
    count_overhang(op, frame);
    backdrop_extents(op, frame);
}

int gpu_ws_shared_ui_twice(u8 op)
{
    if (s_bypassed || !ws_local_viewport_cfg || ws_mode == 2) return 0;
    const bool quad = (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F);
    if (!quad && !(op >= 0x60 && op <= 0x7F)) return 0;
    // Both halves of the split must have been seen within the last 8 age steps; a single active
    // half does not call for a second copy.
    if (split_recent_left_age >= kSharedUiMaxAge || split_recent_right_age >= kSharedUiMaxAge) return 0;
    if (!ws_local_viewport_gate_passes()) return 0;
    if (tagged_in_widescreen() || !ws_auto_ui_item() || !source_known()) return 0;
    const u32 key = psx_gpu_packet_key((u32)gp0_cmd_source_addr);
    // The clamp keeps the search inside the array should the counter exceed its size.
    const u32 count = std::min<u32>(ws_ui_prepass_count, WS_UI_PREPASS_ITEMS);
    for (u32 i = 0; i < count; i++)
        if (ws_ui_prepass[i].src == key && ws_ui_prepass[i].split_centre) return 1;
    return 0;
}

void gpu_ws_after_fill(int x, int y, int, int h, u16 colour)
{
    if (s_bypassed || ws_mode != 2 || !ws_native_wide_active()) return;
    s32 target = 0;
    const bool local = ws_local_viewport_draw_target(&target) && target == x;
    // A fill that starts at a held buffer or at the current local target also clears the matching
    // wide surface, which would otherwise keep the previous picture in its margins.
    if (held_frame_buffer((u32)x) || local) gr_wide_clear(x, y, h, colour);
}

int gpu_ws_wide_vertex_x(void)
{
    if (s_bypassed) return 0;
    // Host packets count as wide whatever the mode; other packets need a wide frame and a role
    // that says so.
    if (host_packet(nullptr)) return 1;
    return native_wide_frame() && source_known() && role_wide();
}

void gpu_ws_draw_x_bounds(s32 *left, s32 *right)
{
    *left = (s32)draw_area_left;
    *right = (s32)draw_area_right;
    if (s_bypassed || !native_wide_frame()) return;
    s32 target = 0;
    const s32 o = ws_nw_offset();
    if (o <= 0 || !wide_target(&target)) return;
    WsView view{};
    ws_view_packet(&view);
    // The bounds grow by the offset plus the shift on the side it moves content in from. For an
    // area 0 to 319, width 320 and offset 53, a shift of 10 gives -63 to 372 and a shift of -10
    // gives -53 to 382. The min and max below keep the result from being narrower than the draw
    // area.
    const s32 shift = view.shift, w = wide_width(), l = (s32)draw_area_left;
    *left = std::min(l, l - o - std::max(shift, 0));
    *right = std::max((s32)draw_area_right, l + w + o - std::min(shift, 0) - 1);
}

int gpu_ws_projective_draw(void) { return !s_bypassed && ws_mode == 2 && native_wide_projective_draw(); }

int gpu_ws_transform_polygon(u8 op, s32 *xs, s32 *ys, int count)
{
    if (s_bypassed || ws_mode == 0) return 0;
    if (count == 3) {
        ws_auto_ui_transform_part(xs, ys);
        ws_nw_hud_shift_vertices(xs, ys, 3);
        return 0;
    }
    // The mask drops the semi-transparency and raw-texture bits, so 2Ch to 2Fh share a case. Only
    // the flat quad can return 1, after fullscreen_quad has drawn it.
    switch (op & 0xFC) {
    case 0x28: return transform_mono_quad(xs, ys);
    case 0x2C: transform_textured_quad(xs, ys); break;
    case 0x38: transform_shaded_quad(xs, ys); break;
    case 0x3C: transform_shaded_textured_quad(xs, ys); break;
    default: break;
    }
    return 0;
}

void gpu_ws_transform_line(s32 xs[2], s32 ys[2])
{
    if (!s_bypassed && ws_mode != 0) ws_nw_hud_shift_vertices(xs, ys, 2);
}

int gpu_ws_divider_line(const s32 xs[2], const s32 ys[2], u16 colour, int semi)
{
    if (s_bypassed || xs[0] != xs[1]) return 0;
    // A vertical line covers one column and its last row: its right and bottom ends, exclusive as a
    // rectangle's, lie one beyond.
    if (!divider(xs[0], std::min(ys[0], ys[1]), xs[0] + 1, std::max(ys[0], ys[1]) + 1, colour, semi)) return 0;
    gr_draw_line(xs[0] + draw_offset_x, ys[0] + draw_offset_y, xs[1] + draw_offset_x, ys[1] + draw_offset_y, colour);
    ws_nw_sync_target();
    return 1;
}

int gpu_ws_divider_rect(s32 x, s32 y, s32 w, s32 h, u16 colour, int semi)
{
    if (s_bypassed || !divider(x, y, x + w, y + h, colour, semi)) return 0;
    gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, colour);
    ws_nw_sync_target();
    return 1;
}

int gpu_ws_rect_steps(WsRect *r)
{
    if (s_bypassed) return 0;
    const u8 op = r->opcode;
    // Stands before the mode test, so that host tiles are drawn even with widescreen off.
    if (op >= 0x7C && g_bg2d_host_size > 0 && host_tile(r)) return 1;
    if (ws_mode == 0) return 0;
    if (op < 0x64) flat_rect_steps(r);
    else if (op < 0x68 && textured_rect_steps(r)) return 1;
    else if (op >= 0x68) fixed_sprite_steps(r);
    // Applies to each kind of rectangle and uses the position and width that the steps above left
    // behind.
    if (ws_mode == 2) r->x += ws_nw_hud_shift(r->x, r->w);
    return 0;
}

void gpu_ws_after_textured_rect(const WsRect *r)
{
    if (s_bypassed || ws_mode == 0) return;
    ws_repeat_textured_rect_reveal(r->x, r->y, r->w, r->h, r->u, r->v, r->clut_x, r->clut_y);
    // Reached in mode 1 as well; feedback_rect itself turns away anything but a native wide frame.
    feedback_rect(r);
}
