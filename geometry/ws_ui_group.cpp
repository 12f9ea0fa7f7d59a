// The UI prepass over the GPU's linked list, the grouping of its items and the checks that keep
// it honest while the list runs. Games draw their HUD last: the prepass ranks the list's nodes by
// the empty ordering-table entries passed, keeps the 2D elements of the highest rank that draws and
// the panels behind them, and anchors each group of neighbouring elements at the side of the screen
// it belongs to, so that the squeeze can keep the HUD at 4:3 proportions about those anchors.
#include "geometry/ws_ui_group.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_native_wide.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"

// Reads the GPU's linked list once before it executes, turns its small 2D commands into items,
// keeps the ones that belong to the HUD and gives each an anchor. gpu_ws_prepass_linked_list fills
// the tables, and finish filters and groups them at the end marker. While the list then executes,
// the validate hooks compare its nodes with the recorded ones, and ws_auto_ui_item matches the
// current command to an item. One mismatch empties the tables until the next prepass.
// ws_ui_prepass_gen is raised whenever they change, which makes the sorted node index out of date.
u32 ws_ui_reject[WS_UI_REJECT_COUNTERS];
// Unlike ws_ui_reject, which each prepass zeroes, these counts run on until ws_ui_group_reset.
u32 ws_ui_stale_why[WS_UI_STALE_REASONS];
u32 ws_ui_stale_addr;
WsUiDropped ws_ui_rankdrop[WS_UI_RANKDROP_MAX];
u32 ws_ui_rankdrop_count;
// Node indices sorted by packet key, built on demand by ws_ui_prepass_find_node. They hold only
// while both the generation and the count below match the node table.
u16 ws_ui_prepass_order[WS_UI_PREPASS_NODES];
u32 ws_ui_prepass_order_gen, ws_ui_prepass_order_count;
int ws_auto_ui_squash, ws_auto_ui_in_place;
u64 ws_auto_ui_candidate_count, ws_auto_ui_transform_count;

namespace {

// Serves twice: as the mask of the 24-bit link in a node header and as the link value that ends
// the list.
constexpr u32 kListEnd = 0xFFFFFFu;
// A list that never reaches its end marker is given up after this many nodes.
constexpr u32 kNodeBudget = 262145;
// The longest fixed-size draw command, a gouraud textured quad, takes 12 words: three for each of
// four vertices.
constexpr int kMaxCommandWords = 12;
// The payload count is the header's top byte, so a buffer of this size holds the payload of any
// node.
constexpr u32 kMaxPayloadWords = 255;
constexpr u32 kStyleMultiplier = 0x9E3779B1u;
constexpr s32 kBandHeight = 24;
constexpr s32 kDefaultDisplayHeight = 240;
// A small element this close above or below a kept one is a panel behind it.
constexpr s32 kPanelGap = 5;
constexpr s32 kJoinVerticalGap = 4;
constexpr u32 kFamilyPolygon = 1, kFamilyRectangle = 2;
constexpr u16 kRankNone = WS_UI_RANK_NONE;

// What the walk notes while it reads the list.
struct Walk {
    // Stays -1 until the first empty node, which makes it 0. Commands before that node never
    // become items.
    s32 rank = -1;
    // The highest rank at which a polygon, line or rectangle command was met, even one that was
    // refused as an item.
    s32 drawing_rank = -1;
    // Drawing area edges, both inclusive, kept up to date from the 0xE3 and 0xE4 commands in the
    // list.
    s32 area_left = 0, area_right = 0;
    s32 disp_w = 0;      // W: the width the widening uses
    s32 disp_h = 0;      // the display height as the GPU reports it (0 when unknown)
    s32 view_left = 0;   // V: the local view's left edge
};

struct Box {
    s32 x = 0, y = 0, w = 0, h = 0;
    bool non_rect = false;
};

// Runs parallel to ws_ui_prepass while finish chooses items. Once compact_kept has moved the
// items, the indices no longer correspond.
u8 s_kept[WS_UI_PREPASS_ITEMS];
WsUiGroupItem s_group[WS_UI_PREPASS_ITEMS];
// Indexed by group root, not by item: the vertical extent of the whole group.
s32 s_top[WS_UI_PREPASS_ITEMS], s_bottom[WS_UI_PREPASS_ITEMS];

// Every address is resolved to RAM or the used GPU-DMA arena, so a stray link never reads a port.
u32 list_word(u32 address) { return ws_peek_word(psx_mod_gpu_dma_resolve_address(address)); }

// Resolves each word's address separately, so a payload that runs over the end of a memory region
// is still read through valid addresses.
void read_payload(u32 node, u32 n, u32 *payload)
{
    for (u32 i = 0; i < n; i++) payload[i] = list_word(node + 4 + 4 * i);
}

// n must not exceed kMaxPayloadWords, the size of the stack buffer; the validating caller clamps
// its count first.
u64 payload_hash(u32 node, u32 n)
{
    u32 payload[kMaxPayloadWords];
    read_payload(node, n, payload);
    return gpu_ws_command_hash(payload, static_cast<int>(n));
}

s32 height_or_default(s32 h) { return h > 0 ? h : kDefaultDisplayHeight; }

// Equal ws_xnum and ws_xden leave nothing to squeeze. Mode 0 needs no further test; other modes
// also require that neither the native scene nor the native 4:3 presentation is in force.
bool squash_applies()
{
    if (!ws_auto_ui_squash || ws_xnum == ws_xden) return false;
    return ws_mode == 0 || (!ws_native_scene_now() && !gpu_ws_present_native_43());
}

s32 local_view_left()
{
    s32 x0 = 0;
    return ws_local_viewport_layout(&x0, nullptr, nullptr, nullptr) ? x0 : 0;
}

// Does not raise the generation itself; invalidate, the setter and the reset do that beside the
// call.
void empty_prepass()
{
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = kRankNone;
    ws_auto_ui_dense = 0;
}

// Drops the whole prepass, not just the node or command at fault, because groups and anchors were
// worked out from the list as a whole. With no items left the validate hooks return early, so one
// prepass is counted as stale at most once.
void invalidate(int reason, u32 key)
{
    ws_ui_prepass_gen++;
    ws_ui_stale_why[reason]++;
    ws_ui_reject[WS_UI_REJECT_STALE]++;
    ws_ui_stale_addr = key;
    empty_prepass();
}

// ---- Item geometry ----

bool is_rectangle(u8 op) { return op >= 0x60 && op <= 0x7F; }
bool is_polygon(u8 op) { return op >= 0x20 && op <= 0x3F; }
bool is_textured(u8 op) { return (op & 0x04) != 0; }
bool is_gouraud(u8 op) { return (op & 0x10) != 0; }
bool is_quad(u8 op) { return (op & 0x08) != 0; }

// Zero when the size is empty.
bool rectangle_box(const u32 *words, Box *box)
{
    parse_vertex(words[1], &box->x, &box->y);
    static constexpr s32 kFixed[4] = {0, 1, 8, 16};
    // Bits 27-28 select the size: 0 is variable, then 1x1, 8x8 and 16x16. Opcode 0x74 gives 2,
    // hence 8x8.
    const u32 size_bits = (words[0] >> 27) & 3;
    if (size_bits != 0) {
        box->w = box->h = kFixed[size_bits];
    } else if (is_textured(static_cast<u8>(words[0] >> 24))) {
        // The size wraps at 10 and 9 bits, so a textured width of 1,024 becomes 0 and the
        // rectangle is refused as degenerate.
        box->w = static_cast<s32>(words[3] & 0x3FF);
        box->h = static_cast<s32>((words[3] >> 16) & 0x1FF);
    } else {
        const u32 size = words[2];
        // Untextured sizes are clamped instead of wrapped. A size word of 0x02000010 has width 16
        // and height 512, which becomes 511.
        box->w = (size & 0xFC00) ? 1023 : static_cast<s32>(size & 0xFFFF);
        box->h = size > 0x1FFFFFF ? 511 : static_cast<s32>(size >> 16);
    }
    return box->w != 0 && box->h != 0;
}

void bounding_box(const s32 *xs, const s32 *ys, int n, Box *box)
{
    const s32 x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
    const s32 y0 = *std::min_element(ys, ys + n), y1 = *std::max_element(ys, ys + n);
    box->x = x0;
    box->y = y0;
    box->w = x1 - x0;
    box->h = y1 - y0;
}

// Vertex words lie one colour word apart when gouraud and one texture word apart when textured.
void polygon_box(const u32 *words, u8 op, Box *box)
{
    // A gouraud textured quad has a stride of 3, which puts its vertices in words 1, 4, 7 and 10;
    // a flat untextured one has them in words 1 to 4.
    const int stride = 1 + (is_textured(op) ? 1 : 0) + (is_gouraud(op) ? 1 : 0);
    const int n = is_quad(op) ? 4 : 3;
    s32 xs[4] = {}, ys[4] = {};
    for (int i = 0; i < n; i++) parse_vertex(words[1 + i * stride], &xs[i], &ys[i]);
    bounding_box(xs, ys, n, box);
    // Triangles and skewed quads are still stored as items, but they can be kept only through
    // add_enclosed_parts. The counter below notes the quads and refuses nothing.
    box->non_rect = n == 3 || !ws_axis_aligned_quad(xs, ys);
    if (n == 4 && box->non_rect) ws_ui_reject[WS_UI_REJECT_NOT_AXIS]++;
}

// Refuses what looks like a backdrop: a box reaching within 1/64 of the width of both view edges,
// or one over half as wide and a quarter as high as the display. At 320x240 that means x up to 5
// with a right edge from 315, or more than 160 by 60. The box still has raw coordinates here,
// hence the view's left edge in the test.
bool too_big(const Box &b, const Walk &k)
{
    const s32 w = k.disp_w, h = height_or_default(k.disp_h), v = k.view_left;
    if (b.x <= v + w / 64 && b.x + b.w >= v + w - w / 64) return true;
    return b.w > w / 2 && b.h > h / 4;
}

// Bands are 24 pixels high and numbered by the box's centre, modulo 32. A box at y 200 with height
// 16 has its centre at 208 and lies in band 8. Centres above the screen fall into band 0.
u32 band_of(s32 y, s32 h)
{
    const s32 centre = y + h / 2;
    return centre >= 0 ? static_cast<u32>((centre / kBandHeight) & 0x1F) : 0;
}

// Two items with equal keys count as the same style in joins. The key mixes the palette, the
// texture page for textured polygons, the vertical band and the primitive family, so glyphs of one
// text line tend to share it. Zero is never returned.
u32 style_key(const u32 *words, u8 op, const Box &b)
{
    const bool rect = is_rectangle(op), textured_polygon = !rect && is_textured(op);
    u32 s = 0;
    if (rect || textured_polygon) s = (words[2] >> 16) * kStyleMultiplier;
    // The texture page travels in the upper half of the second vertex's texture word: word 4 when
    // flat, word 5 when gouraud, as a second colour word comes before it.
    if (textured_polygon) s ^= ((words[is_gouraud(op) ? 5 : 4] >> 16) & 0x1FF) << 11;
    if (b.y + b.h / 2 >= 0) s ^= band_of(b.y, b.h) << 3;
    const u32 key = s ^ (rect ? kFamilyRectangle : kFamilyPolygon);
    return key != 0 ? key : 1;
}

// The caller must have checked that the table has room. x becomes relative to the view while y
// stays as drawn. Until grouping runs, the item is its own root.
void store_item(const u32 *words, int count, u32 address, const Box &b, const Walk &k)
{
    const u8 op = static_cast<u8>(words[0] >> 24);
    const u32 index = ws_ui_prepass_count++;
    WsUiItem &item = ws_ui_prepass[index];
    item = WsUiItem{};
    item.key = style_key(words, op, b);
    item.x = b.x - k.view_left;
    item.w = b.w;
    item.y = b.y;
    item.h = b.h;
    item.root = index;
    item.src = psx_gpu_packet_key(address);
    item.rank = static_cast<u16>(k.rank);
    item.y2 = b.y;
    item.h2 = b.h;
    item.op = op;
    // The area edges are inclusive, hence the 1: an area from 0 to 319 is 320 wide.
    // shared_by_both_views uses this to tell elements drawn over the full width from those
    // confined to one player's half.
    item.full_area = k.area_right - k.area_left + 1 >= k.disp_w ? 1 : 0;
    item.non_rect = b.non_rect ? 1 : 0;
    item.words = static_cast<u32>(count);
    // The word count and hash let ws_auto_ui_item detect that the game rewrote the command after
    // the prepass.
    item.hash = gpu_ws_command_hash(words, count);
}

void make_item(const u32 *words, int count, u32 address, const Walk &k)
{
    // A full table drops further items but not the walk, so ranks are still counted to the end of
    // the list.
    if (ws_ui_prepass_count >= WS_UI_PREPASS_ITEMS) {
        ws_ui_reject[WS_UI_REJECT_CAP]++;
        return;
    }
    const u8 op = static_cast<u8>(words[0] >> 24);
    Box box;
    if (is_rectangle(op)) {
        if (!rectangle_box(words, &box)) {
            ws_ui_reject[WS_UI_REJECT_DEGENERATE]++;
            return;
        }
    } else if (is_polygon(op)) {
        polygon_box(words, op, &box);
    } else {
        ws_ui_reject[WS_UI_REJECT_OPCODE]++;
        return;
    }
    if (too_big(box, k)) {
        ws_ui_reject[WS_UI_REJECT_TOO_BIG]++;
        return;
    }
    store_item(words, count, address, box, k);
}

// ---- Walking the list ----

void walk_commands(u32 node, const u32 *payload, u32 n, Walk &k)
{
    u32 offset = 0;
    while (offset < n) {
        const u8 op = static_cast<u8>(payload[offset] >> 24);
        const int count = gp0_command_word_count(op);
        // The rest of the node is skipped when a command has no usable length or runs past the
        // payload, and at CPU-to-VRAM copies (0xA0-0xBF), whose image data would otherwise be read
        // as commands.
        if (count < 1 || offset + static_cast<u32>(count) > n || (op >= 0xA0 && op <= 0xBF)) return;
        // Done before make_item can refuse the command, so a large primitive at a later rank still
        // moves the drawing rank past earlier elements.
        if (op >= 0x20 && op <= 0x7F && k.rank >= 0) k.drawing_rank = std::max(k.drawing_rank, k.rank);
        // Zero-filled because style_key reads word 2 of every rectangle, and an untextured
        // fixed-size one has just two words.
        u32 words[kMaxCommandWords] = {};
        const int read = std::min(count, kMaxCommandWords);
        std::copy(payload + offset, payload + offset + read, words);
        // The address is that of the command word itself, not of the node, since one node can hold
        // several commands and ws_auto_ui_item looks items up by command address.
        if (k.rank >= 0) make_item(words, read, node + 4 + 4 * offset, k);
        if (op == 0xE3) k.area_left = static_cast<s32>(payload[offset] & 0x3FF);
        if (op == 0xE4) k.area_right = static_cast<s32>(payload[offset] & 0x3FF);
        offset += static_cast<u32>(count);
    }
}

// The caller checks for room first. Empty nodes are recorded too, because the validate hooks treat
// a node they cannot find as a changed list.
void record_node(u32 node, u32 header, const u32 *payload, u32 n)
{
    ws_ui_prepass_gen++;
    WsUiNode &record = ws_ui_prepass_nodes[ws_ui_prepass_node_count++];
    record.key = psx_gpu_packet_key(node);
    record.header = header;
    record.words = n;
    record.hash = gpu_ws_command_hash(payload, static_cast<int>(n));
}

// The ranks are meaningless without the end of the list, so nothing read so far is used.
void abandon()
{
    ws_ui_prepass_gen++;
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
}

// ---- Finishing at the end marker ----

bool boxes_overlap_x(s32 ax, s32 aw, s32 bx, s32 bw) { return ax < bx + bw && bx < ax + aw; }
// Strict on both sides, as in the x test: boxes 0-10 and 10-20 touch but do not overlap.
bool boxes_overlap_y(s32 ay, s32 ah, s32 by, s32 bh) { return ay < by + bh && by < ay + ah; }

// Zero when the spans overlap or touch. Spans 0-10 and 14-20 give 14 - 10 = 4.
s32 gap_between(s32 a0, s32 a1, s32 b0, s32 b1) { return std::max(0, std::max(a0, b0) - std::min(a1, b1)); }

// Shared edges count as enclosed, so a panel exactly the size of its content passes.
bool encloses(const WsUiItem &outer, const WsUiItem &inner)
{
    return outer.x <= inner.x && outer.x + outer.w >= inner.x + inner.w && outer.y2 <= inner.y2 &&
           outer.y2 + outer.h2 >= inner.y2 + inner.h2;
}

// Untextured quads, flat or gouraud, and untextured variable-size rectangles: the primitives that
// draw plain boxes.
bool is_panel_op(u8 op)
{
    return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
}

// An untextured box that encloses the kept item counts at any size that too_big let through.
// Anything else must be no more than a quarter of the display each way, share columns with the
// kept item and lie less than 5 pixels above or below it.
bool backs(const WsUiItem &item, const WsUiItem &kept, s32 quarter_w, s32 quarter_h)
{
    if (is_panel_op(item.op) && encloses(item, kept)) return true;
    if (item.w > quarter_w || item.h2 > quarter_h) return false;
    if (!boxes_overlap_x(item.x, item.w, kept.x, kept.w)) return false;
    return gap_between(item.y2, item.y2 + item.h2, kept.y2, kept.y2 + kept.h2) < kPanelGap;
}

bool backs_any_kept(const WsUiItem &item, u32 n, s32 quarter_w, s32 quarter_h)
{
    for (u32 j = 0; j < n; j++)
        if (s_kept[j] && backs(item, ws_ui_prepass[j], quarter_w, quarter_h)) return true;
    return false;
}

void add_backing_panels(s32 r2, const Walk &k)
{
    const u32 n = ws_ui_prepass_count;
    const s32 quarter_w = k.disp_w / 4, quarter_h = k.disp_h > 0 ? k.disp_h / 4 : kDefaultDisplayHeight / 4;
    // Repeats until a pass adds nothing, because a panel just added can itself have another panel
    // behind it. Each further pass needs a newly kept item, so the loop ends.
    for (bool added = true; added;) {
        added = false;
        for (u32 i = 0; i < n; i++) {
            const WsUiItem &item = ws_ui_prepass[i];
            if (s_kept[i] || item.non_rect || item.rank != r2) continue;
            if (!backs_any_kept(item, n, quarter_w, quarter_h)) continue;
            s_kept[i] = 1;
            ws_ui_reject[WS_UI_REJECT_BACKING_PANELS]++;
            added = true;
        }
    }
}

// Keeps a triangle or skewed quad of the drawing rank when it lies inside the joint bounding box
// of the kept rectangles it overlaps. With kept boxes at x 10-50 and 50-90, a part at 40-60 fits
// in neither but does fit in 10-90; the same must hold vertically.
void add_enclosed_parts(s32 r)
{
    const u32 n = ws_ui_prepass_count;
    for (u32 i = 0; i < n; i++) {
        const WsUiItem &part = ws_ui_prepass[i];
        if (!part.non_rect || part.rank != r) continue;
        bool any = false;
        s32 left = 0, right = 0, top = 0, bottom = 0;
        for (u32 j = 0; j < n; j++) {
            const WsUiItem &kept = ws_ui_prepass[j];
            // Parts kept by this loop do not count as enclosing boxes, so the result does not
            // depend on item order.
            if (!s_kept[j] || kept.non_rect) continue;
            if (!boxes_overlap_x(part.x, part.w, kept.x, kept.w) || !boxes_overlap_y(part.y2, part.h2, kept.y2, kept.h2))
                continue;
            left = any ? std::min(left, kept.x) : kept.x;
            right = any ? std::max(right, kept.x + kept.w) : kept.x + kept.w;
            top = any ? std::min(top, kept.y2) : kept.y2;
            bottom = any ? std::max(bottom, kept.y2 + kept.h2) : kept.y2 + kept.h2;
            any = true;
        }
        if (any && left <= part.x && right >= part.x + part.w && top <= part.y2 && bottom >= part.y2 + part.h2) {
            s_kept[i] = 1;
            ws_ui_reject[WS_UI_REJECT_ENCLOSED_PARTS]++;
        }
    }
}

void note_dropped(const WsUiItem &item)
{
    if (ws_ui_rankdrop_count >= WS_UI_RANKDROP_MAX) return;
    ws_ui_rankdrop[ws_ui_rankdrop_count++] = WsUiDropped{item.x, item.y, item.w, item.h, item.rank, item.op};
}

// Moves the kept items down in place, which works because the write index never passes the read
// index. Their order is preserved, and joins depends on it for its test of consecutive items.
// Roots are renumbered to the new indices.
void compact_kept()
{
    const u32 before = ws_ui_prepass_count;
    u32 kept = 0;
    for (u32 i = 0; i < before; i++) {
        if (!s_kept[i]) {
            note_dropped(ws_ui_prepass[i]);
            continue;
        }
        ws_ui_prepass[kept] = ws_ui_prepass[i];
        ws_ui_prepass[kept].root = kept;
        kept++;
    }
    ws_ui_prepass_count = kept;
    ws_ui_reject[WS_UI_REJECT_RANK] = before - kept;
}

// Takes the count left after filtering. A dense screen is more likely a full 2D page than a HUD,
// and ws_ui_group_assign then anchors each item at the centre instead of pulling the page apart.
s32 dense_flag(u32 n)
{
    if (n < WS_UI_DENSE_ITEMS || ws_gte_game_mode_option()) return 0;
    return ws_local_native_split() ? 0 : 1;
}

void group_items(const Walk &k)
{
    const u32 n = ws_ui_prepass_count;
    for (u32 i = 0; i < n; i++) {
        const WsUiItem &item = ws_ui_prepass[i];
        s_group[i] = WsUiGroupItem{static_cast<s32>(item.key), item.x, item.w, item.y, item.h, 0, static_cast<s32>(i)};
    }
    ws_ui_group_assign(s_group, static_cast<int>(n), k.disp_w, ws_auto_ui_dense, ws_auto_ui_in_place);
    // Grouping works in view coordinates from 0 to the display width, so the view's base is added
    // to the anchors afterwards.
    const s32 base = gpu_ws_netplay_local_viewport_base_x();
    for (u32 i = 0; i < n; i++) {
        ws_ui_prepass[i].anchor = base + s_group[i].anchor;
        ws_ui_prepass[i].root = static_cast<u32>(s_group[i].root);
    }
}

// Each group hangs from its top when it sits in the upper half of the display, else its bottom.
void vertical_anchors(const Walk &k)
{
    // Needs the roots set by group_items. The first loop gives every slot an empty extent, the
    // second widens the root's slot by each member.
    const u32 n = ws_ui_prepass_count;
    for (u32 i = 0; i < n; i++) {
        s_top[i] = INT32_MAX;
        s_bottom[i] = INT32_MIN;
    }
    for (u32 i = 0; i < n; i++) {
        const WsUiItem &item = ws_ui_prepass[i];
        s_top[item.root] = std::min(s_top[item.root], item.y);
        s_bottom[item.root] = std::max(s_bottom[item.root], item.y + item.h);
    }
    // With a height of 240, a group at 10-30 has its middle at 20 and hangs from 10, while one at
    // 200-230 has its middle at 215 and hangs from 230.
    const s32 half_h = height_or_default(k.disp_h) / 2;
    for (u32 i = 0; i < n; i++) {
        WsUiItem &item = ws_ui_prepass[i];
        const s32 top = s_top[item.root], bottom = s_bottom[item.root];
        item.v_anchor = (top + bottom) / 2 < half_h ? top : bottom;
    }
}

// Both the left and the right view must have been seen recently, so one player's view alone does
// not count as a split screen.
bool split_views_live()
{
    if (!ws_local_viewport_cfg || ws_mode == 2) return false;
    if (split_recent_left_age > WS_SPLIT_MAX_AGE || split_recent_right_age > WS_SPLIT_MAX_AGE) return false;
    return ws_local_viewport_gate_passes() != 0;
}

// A single member drawn in a narrower area disqualifies the group. Otherwise it must straddle the
// middle and be at most half as wide and a quarter as high as the display: at 320x240, a group at
// x 100-220 and 40 high passes.
bool shared_by_both_views(u32 root, const Walk &k)
{
    s32 left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
    for (u32 i = 0; i < ws_ui_prepass_count; i++) {
        const WsUiItem &item = ws_ui_prepass[i];
        if (item.root != root) continue;
        if (!item.full_area) return false;
        left = std::min(left, item.x);
        right = std::max(right, item.x + item.w);
        top = std::min(top, item.y);
        bottom = std::max(bottom, item.y + item.h);
    }
    const s32 half_w = k.disp_w / 2, quarter_h = height_or_default(k.disp_h) / 4;
    return left < half_w && right > half_w && right - left <= half_w && bottom - top <= quarter_h;
}

// A HUD element across the middle of a split screen belongs to both players: it is drawn into each
// half, centred there.
void split_centres(const Walk &k)
{
    if (!split_views_live()) return;
    const s32 centre = gpu_ws_netplay_local_viewport_base_x() + k.disp_w / 2;
    for (u32 i = 0; i < ws_ui_prepass_count; i++) {
        WsUiItem &item = ws_ui_prepass[i];
        // The test depends on the root alone, so members of a group get the same answer and stay
        // together.
        if (!shared_by_both_views(item.root, k)) continue;
        item.split_centre = 1;
        item.anchor = centre;
    }
}

// Returns -1 when no rectangular item lies below r; finish then skips the search for panels.
s32 highest_rectangular_rank_below(s32 r)
{
    s32 r2 = -1;
    for (u32 i = 0; i < ws_ui_prepass_count; i++) {
        const WsUiItem &item = ws_ui_prepass[i];
        if (!item.non_rect && item.rank < r) r2 = std::max(r2, static_cast<s32>(item.rank));
    }
    return r2;
}

// The order matters. Panels and enclosed parts are chosen through s_kept, so both come before
// compaction. The dense flag needs the final count and grouping needs the flag. Vertical anchors
// need the roots, and split_centres comes last because it overwrites horizontal anchors.
void finish(const Walk &k)
{
    if (ws_ui_prepass_count == 0) return;
    if (k.drawing_rank < 0) {
        ws_ui_reject[WS_UI_REJECT_RANK] = ws_ui_prepass_count;
        ws_ui_prepass_count = 0;
        return;
    }
    const s32 r = k.drawing_rank;
    ws_ui_prepass_rank = static_cast<u16>(r);
    const s32 r2 = highest_rectangular_rank_below(r);
    for (u32 i = 0; i < ws_ui_prepass_count; i++) {
        const WsUiItem &item = ws_ui_prepass[i];
        s_kept[i] = item.rank == r && !item.non_rect ? 1 : 0;
    }
    if (r2 >= 0) add_backing_panels(r2, k);
    add_enclosed_parts(r);
    compact_kept();
    ws_auto_ui_dense = dense_flag(ws_ui_prepass_count);
    if (ws_ui_prepass_count == 0) return;
    group_items(k);
    vertical_anchors(k);
    split_centres(k);
}

void walk_list(u32 start, Walk &k)
{
    u32 node = psx_mod_gpu_dma_resolve_address(start);
    u32 payload[kMaxPayloadWords];
    for (u32 visited = 0; visited < kNodeBudget; visited++) {
        const u32 header = list_word(node);
        // A list with more nodes than the table holds is abandoned as a whole. Later nodes could
        // neither be ranked nor validated.
        if (ws_ui_prepass_node_count >= WS_UI_PREPASS_NODES) {
            ws_ui_reject[WS_UI_REJECT_CAP]++;
            break;
        }
        const u32 n = header >> 24;
        read_payload(node, n, payload);
        record_node(node, header, payload, n);
        // An empty node is an ordering-table entry, so it starts the next rank; a node with a
        // payload belongs to the rank reached so far.
        if (n == 0)
            k.rank++;
        else
            walk_commands(node, payload, n, k);
        // Tested after the payload is handled, as the last node may draw too.
        if ((header & kListEnd) == kListEnd) {
            finish(k);
            return;
        }
        node = psx_mod_gpu_dma_resolve_address(header & kListEnd);
    }
    abandon();
}

// ---- Grouping ----

s32 find_root(s32 *parent, s32 i)
{
    while (parent[i] != i) {
        // Points the node at its grandparent while climbing, which keeps later searches short.
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Items join when they share columns and are at most 4 pixels apart vertically or have the same
// style, when they have the same style and a small horizontal gap, or when they follow each other
// in the list and both gaps are small. The last rule links unlike pieces, such as an icon and the
// number beside it.
bool joins(const WsUiGroupItem &a, const WsUiGroupItem &b, bool consecutive)
{
    const s32 h_gap = gap_between(a.x, a.x + a.w, b.x, b.x + b.w);
    const s32 v_gap = gap_between(a.y, a.y + a.h, b.y, b.y + b.h);
    const bool same_style = a.key == b.key;
    if (boxes_overlap_x(a.x, a.w, b.x, b.w) && (v_gap <= kJoinVerticalGap || same_style)) return true;
    if (same_style && h_gap <= WS_UI_JOIN_GAP) return true;
    return consecutive && h_gap <= WS_UI_JOIN_GAP && v_gap <= kJoinVerticalGap;
}

// Chooses by the third of the display that holds the span's centre, without division: s is six
// times the centre. At width 320 the limits are 640 and 1,280, so 10-60 gives 210 and anchor 0,
// 140-180 gives 960 and anchor 160, and 250-310 gives 1,680 and anchor 320. With in_place the
// anchor is the span's own centre.
s32 anchor_of_span(s32 left, s32 right, s32 display_w, int in_place)
{
    if (in_place) return left + (right - left) / 2;
    const s64 s = 3 * (static_cast<s64>(left) + right);
    if (s < 2 * static_cast<s64>(display_w)) return 0;
    if (s > 4 * static_cast<s64>(display_w)) return display_w;
    return display_w / 2;
}

void anchor_alone(WsUiGroupItem *items, int n, s32 display_w, int in_place)
{
    for (int i = 0; i < n; i++) {
        items[i].root = i;
        items[i].anchor = anchor_of_span(items[i].x, items[i].x + items[i].w, display_w, in_place);
    }
}

// ---- JSON ----

struct JsonOut {
    char *buffer;
    int size;
    int length;
    int room() const { return size - length; }
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (room() <= 1) return;
        va_list args;
        va_start(args, format);
        const int wrote = std::vsnprintf(buffer + length, static_cast<size_t>(room()), format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, not what fitted. With room for 10 and 15 wanted,
        // length grows by 9 and stays on the terminator.
        if (wrote > 0) length += std::min(wrote, room() - 1);
    }
};

int json_rank() { return ws_ui_prepass_rank == kRankNone ? -1 : static_cast<int>(ws_ui_prepass_rank); }

void json_head(JsonOut &out)
{
    // The same conditions as squash_applies without the switch, which is reported beside it, so a
    // reader can tell a disabled squeeze from one that does not apply.
    const int active = ws_xnum != ws_xden && (ws_mode == 0 || (!ws_native_scene_now() && !gpu_ws_present_native_43()));
    const u32 *r = ws_ui_reject;
    const u32 *why = ws_ui_stale_why;
    out.add("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
            "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
            "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
            "\"enclosed_parts\":%u,\"n\":%u,",
            active ? 1 : 0, ws_auto_ui_squash, static_cast<int>(ws_auto_ui_dense), json_rank(), local_view_left(),
            ws_disp_w(), static_cast<int>(WS_UI_JOIN_GAP), r[WS_UI_REJECT_OPCODE], r[WS_UI_REJECT_NOT_AXIS],
            r[WS_UI_REJECT_DEGENERATE], r[WS_UI_REJECT_TOO_BIG], r[WS_UI_REJECT_CAP], r[WS_UI_REJECT_RANK],
            r[WS_UI_REJECT_STALE], why[1], why[2], why[3], why[4], why[5], ws_ui_stale_addr,
            r[WS_UI_REJECT_BACKING_PANELS], r[WS_UI_REJECT_ENCLOSED_PARTS], ws_ui_prepass_count);
}

void json_dropped(JsonOut &out)
{
    // More than the longest record takes, so the loop stops before a record could be cut in half.
    constexpr int kRecordRoom = 120;
    out.add("\"rank_dropped\":[");
    const u32 n = std::min<u32>(ws_ui_rankdrop_count, WS_UI_RANKDROP_MAX);
    for (u32 i = 0; i < n && out.room() > kRecordRoom; i++) {
        const WsUiDropped &d = ws_ui_rankdrop[i];
        out.add("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", d.op,
                static_cast<unsigned>(d.rank), d.x, d.w, d.y, d.h);
    }
}

void json_items(JsonOut &out)
{
    constexpr int kRecordRoom = 220;
    // Closes the array that json_dropped left open before starting its own.
    out.add("],\"items\":[");
    const u32 n = std::min<u32>(ws_ui_prepass_count, WS_UI_PREPASS_ITEMS);
    for (u32 i = 0; i < n && out.room() > kRecordRoom; i++) {
        const WsUiItem &item = ws_ui_prepass[i];
        const u32 family = item.op < 0x60 ? kFamilyPolygon : kFamilyRectangle;
        out.add("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
                "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                i ? "," : "", i, item.op, item.key, item.root, item.x, item.w, item.y2, item.h2,
                band_of(item.y2, item.h2), family, item.anchor, item.src);
    }
    out.add("]");
}

} // namespace

// ---- The walker's hooks ----

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = kRankNone; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = kRankNone; }
void gpu_ws_restore_linked_list_rank(s32 rank) { gp0_ot_rank = static_cast<u16>(rank); }

void gpu_ws_prepass_linked_list(u32 start_address)
{
    // The old results are cleared before the test below, so a list that needs no squeeze leaves no
    // items from the one before it.
    ws_ui_prepass_gen++;
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_ui_rankdrop_count = 0;
    ws_ui_prepass_rank = kRankNone;
    ws_auto_ui_dense = 0;
    std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    if (!squash_applies()) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    Walk k;
    // The list may draw before it sets a drawing area, so the walk starts from the area now in
    // force.
    k.area_left = static_cast<s32>(draw_area_left);
    k.area_right = static_cast<s32>(draw_area_right);
    k.disp_w = ws_disp_w();
    k.disp_h = info.height;
    k.view_left = local_view_left();
    walk_list(start_address, k);
}

// Catches a changed link or payload count. The address is resolved as in walk_list, because the
// keys match only when both were made from resolved addresses.
void gpu_ws_validate_linked_list_header(u32 node_address, u32 header)
{
    if (ws_ui_prepass_count == 0) return;
    const u32 key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(node_address));
    const WsUiNode *node = ws_ui_prepass_find_node(key);
    if (!node)
        invalidate(WS_UI_STALE_MISSING, key);
    else if (node->header != header)
        invalidate(WS_UI_STALE_HEADER, key);
}

// Compares the count before the hash, which tells a resized payload from a rewritten one in the
// statistics.
void gpu_ws_validate_linked_list_node(u32 node_address, u32 word_count)
{
    if (ws_ui_prepass_count == 0) return;
    const u32 address = psx_mod_gpu_dma_resolve_address(node_address);
    const u32 key = psx_gpu_packet_key(address);
    const WsUiNode *node = ws_ui_prepass_find_node(key);
    if (!node)
        invalidate(WS_UI_STALE_MISSING, key);
    else if (node->words != word_count)
        invalidate(WS_UI_STALE_COUNT, key);
    else if (payload_hash(address, std::min(word_count, kMaxPayloadWords)) != node->hash)
        invalidate(WS_UI_STALE_PAYLOAD, key);
}

const WsUiNode *ws_ui_prepass_find_node(u32 key)
{
    const u32 n = std::min<u32>(ws_ui_prepass_node_count, WS_UI_PREPASS_NODES);
    // Sorting waits for the first lookup after a change, so the many generation steps of a walk
    // cost nothing.
    if (ws_ui_prepass_order_gen != ws_ui_prepass_gen || ws_ui_prepass_order_count != n) {
        for (u32 i = 0; i < n; i++) ws_ui_prepass_order[i] = static_cast<u16>(i);
        std::sort(ws_ui_prepass_order, ws_ui_prepass_order + n, [](u16 a, u16 b) {
            const u32 ka = ws_ui_prepass_nodes[a].key, kb = ws_ui_prepass_nodes[b].key;
            // Equal keys are ordered by index, so the lower bound below finds the node that was
            // recorded first.
            return ka != kb ? ka < kb : a < b;
        });
        ws_ui_prepass_order_gen = ws_ui_prepass_gen;
        ws_ui_prepass_order_count = n;
    }
    const u16 *begin = ws_ui_prepass_order, *end = ws_ui_prepass_order + n;
    const u16 *at = std::lower_bound(begin, end, key,
                                     [](u16 index, u32 wanted) { return ws_ui_prepass_nodes[index].key < wanted; });
    return at != end && ws_ui_prepass_nodes[*at].key == key ? &ws_ui_prepass_nodes[*at] : nullptr;
}

// ---- The command path's lookup ----

int ws_axis_aligned_quad(const s32 xs[4], const s32 ys[4])
{
    const s32 min_x = std::min({xs[0], xs[1], xs[2], xs[3]}), max_x = std::max({xs[0], xs[1], xs[2], xs[3]});
    const s32 min_y = std::min({ys[0], ys[1], ys[2], ys[3]}), max_y = std::max({ys[0], ys[1], ys[2], ys[3]});
    if (min_x == max_x || min_y == max_y)
        return 0;
    // One bit for each corner of the bounding box, whatever the vertex order. The points (0,0),
    // (10,0), (0,10) and (10,10) set bits 0 to 3; a quad that uses a corner twice leaves a bit
    // clear and fails.
    unsigned corners_seen = 0;
    for (int i = 0; i < 4; ++i) {
        if ((xs[i] != min_x && xs[i] != max_x) || (ys[i] != min_y && ys[i] != max_y))
            return 0;
        corners_seen |= 1u << ((xs[i] == max_x ? 1 : 0) | (ys[i] == max_y ? 2 : 0));
    }
    return corners_seen == 0xFu ? 1 : 0;
}

// The returned item lies in the prepass table, so it must be used before the next prepass or
// invalidation replaces it.
const WsUiItem *ws_auto_ui_item(void)
{
    if (!squash_applies() || gp0_cmd_source_addr == -1) return nullptr;
    const u32 key = psx_gpu_packet_key(static_cast<u32>(gp0_cmd_source_addr));
    const u32 n = std::min<u32>(ws_ui_prepass_count, WS_UI_PREPASS_ITEMS);
    for (u32 i = 0; i < n; i++) {
        const WsUiItem &item = ws_ui_prepass[i];
        if (item.src != key) continue;
        const int words = gp0_words_needed;
        // The word count is checked before hashing, so the hash never reads past the longest
        // command an item can hold.
        const bool same = words >= 1 && words <= kMaxCommandWords && item.words == static_cast<u32>(words) &&
                          item.hash == gpu_ws_command_hash(gp0_cmd_buf, words);
        if (!same) {
            invalidate(WS_UI_STALE_COMMAND, key);
            return nullptr;
        }
        ws_auto_ui_candidate_count++;
        return &item;
    }
    return nullptr;
}

// Existing items are dropped even when the value does not change, so a new setting takes effect
// with the next prepass.
void gpu_ws_set_auto_ui_squash(int on)
{
    ws_auto_ui_squash = on ? 1 : 0;
    ws_ui_prepass_gen++;
    empty_prepass();
    ws_auto_ui_candidate_count = 0;
    ws_auto_ui_transform_count = 0;
}

// ---- Grouping ----

void ws_ui_group_assign(WsUiGroupItem *items, int n, s32 display_w, int dense, int in_place)
{
    if (!items || n <= 0 || display_w <= 0) return;
    if (dense) {
        for (int i = 0; i < n; i++) {
            items[i].root = i;
            items[i].anchor = display_w / 2;
        }
        return;
    }
    // Parents, then each root's left and right edges.
    s32 *work = static_cast<s32 *>(std::malloc(3 * static_cast<size_t>(n) * sizeof(s32)));
    // Without memory each item becomes its own group: anchors are less coherent, but every item
    // still gets a root and an anchor.
    if (!work) {
        anchor_alone(items, n, display_w, in_place);
        return;
    }
    s32 *parent = work, *left = work + n, *right = work + 2 * n;
    for (int i = 0; i < n; i++) {
        parent[i] = i;
        left[i] = INT32_MAX;
        right[i] = INT32_MIN;
    }
    // Joining is transitive: if A joins B and B joins C, the three share a root even when A and C
    // are far apart. Testing all pairs makes the cost quadratic in n.
    for (int i = 0; i < n; i++)
        for (int k = i + 1; k < n; k++) {
            if (!joins(items[i], items[k], k == i + 1)) continue;
            const s32 ri = find_root(parent, i), rk = find_root(parent, k);
            if (ri != rk) parent[rk] = ri;
        }
    for (int i = 0; i < n; i++) {
        const s32 r = find_root(parent, i);
        items[i].root = r;
        left[r] = std::min(left[r], items[i].x);
        right[r] = std::max(right[r], items[i].x + items[i].w);
    }
    // Needs a pass of its own, since a root's edges are complete only after all members have been
    // seen.
    for (int i = 0; i < n; i++) {
        const s32 r = items[i].root;
        items[i].anchor = anchor_of_span(left[r], right[r], display_w, in_place);
    }
    std::free(work);
}

// The same rule as anchor_of_span with right = x + w, as 3 * (2x + w) = 6x + 3w. At width 320, x
// 250 and w 60 give 1,680, above 1,280, hence 320.
s32 ws_ui_anchor_for_bounds(s32 x, s32 w, s32 display_w)
{
    const s64 s = 6 * static_cast<s64>(x) + 3 * static_cast<s64>(w);
    if (s < 2 * static_cast<s64>(display_w)) return 0;
    if (s > 4 * static_cast<s64>(display_w)) return display_w;
    return display_w / 2;
}

// Writes object members without the enclosing braces, which the caller must supply. The result
// counts the terminator; it is 0 when there is no buffer to write to.
int psx_ws_ui_groups_json(char *buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    JsonOut out{buffer, size, 0};
    json_head(out);
    json_dropped(out);
    json_items(out);
    return out.length + 1;
}

void ws_ui_group_reset(void)
{
    ws_auto_ui_squash = 0;
    ws_auto_ui_in_place = 0;
    ws_ui_prepass_gen++;
    empty_prepass();
    ws_ui_rankdrop_count = 0;
    std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    std::memset(ws_ui_stale_why, 0, sizeof ws_ui_stale_why);
    ws_ui_stale_addr = 0;
    ws_auto_ui_candidate_count = 0;
    ws_auto_ui_transform_count = 0;
}
