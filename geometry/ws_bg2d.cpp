// Background layers. Layer records, scratchpad pointers, map bytes and tile words are read with
// ws_peek_word, never through the bus: the pointers are the game's, and a wrong one must read 0
// rather than pop a device FIFO from host code. The ring itself is written with the host store, so
// that a tile landing on a page of compiled or interpreted code invalidates it as a guest store
// would.
#include "geometry/ws_bg2d.h"

#include <algorithm>

#include "core/memory.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_view_anchor.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"

namespace {

// Built-in guest layout: the globals below start from these values and ws_bg2d_reset puts them
// back, so a change here must suit both a fresh start and a reset.
constexpr u32 kLayerBase = 0x800971F8u, kRingBase = 0x800A21B8u, kMapSizeAddr = 0x800CD338u;
constexpr u32 kLayerStrideAddr = 0x8008EC10u, kRingCols = 64, kLayerCount = 3, kLayerStructStride = 84;
constexpr u32 kPacketCap = 1000;
constexpr int kNativeCols = 21;
constexpr u32 kMapPointer = 0x1F800004u, kTilePointer = 0x1F800008u;

// Byte offsets inside a layer record. The scrolls are signed halves; the bounds and flags are
// single bytes, the bounds counted in 256-pixel blocks.
constexpr u32 kScrollX = 10, kScrollY = 14, kLeftBound = 77, kRightBound = 78, kFlags = 82;
constexpr u8 kIndependent = 0x80;
// The sizes depend on each other: a block is 16 by 16 tiles of 2 bytes, hence 32 bytes a tile row
// and 512 a block. A ring column is 32 rows of 2 bytes, hence 64 bytes.
constexpr s32 kBlockPixels = 256, kTilePixels = 16, kTilesPerBlock = 16;
constexpr u32 kBlockBytes = 512, kTileRowBytes = 32, kRingRows = 32, kRingBytesPerCol = 64;
constexpr int kMaxDisplayWidth = 384, kMaxViewLayers = WS_VIEW_LAYERS;
// A layer count far beyond any game's guards the refill against a table that asks for billions.
constexpr u32 kMaxLayers = 256;
constexpr u32 kHostRecordBytes = 32, kCommandSlot = 4, kMarkerWord = 28;
constexpr u32 kMarker = 0x514B3454u, kMarkerBanked = 0x514B3455u;
constexpr int kStageRows = 512, kBothSides = 3;
constexpr u32 kVesk6ColumnMask = 0x3F, kVesk6PacketCap = 1000;

} // namespace

u32 g_bg2d_layer_base = kLayerBase, g_bg2d_ring_base = kRingBase, g_bg2d_map_size_addr = kMapSizeAddr;
u32 g_bg2d_layer_stride_addr = kLayerStrideAddr, g_bg2d_ring_cols = kRingCols, g_bg2d_layer_count = kLayerCount;
u32 g_bg2d_layer_struct_stride = kLayerStructStride, g_bg2d_packet_cap = kPacketCap;
int g_bg2d_parent_links = 1, g_bg2d_native_cols = kNativeCols, g_vesk6_freshfix = 1;
u64 g_vesk6_refill_cols = 0;
s64 g_vesk6_refill_frame = -1;
int ws_view_layer = -1;
u32 ws_view_independent_mask = 0;

namespace {

// Frame of the latest margin clear, -1 before the first, so that psx_ws_vesk6_bg_stage_init works
// at most once per frame.
s64 s_stage_frame = -1;

// Drops the segment bits, so that cached, uncached and physical forms of one address compare
// equal: 0x800971F8 becomes 0x000971F8.
u32 phys(u32 address) { return address & 0x1FFFFFFFu; }

s64 frame_now() { return static_cast<s64>(gpu_frame_number()); }

// Guest memory is little-endian and is peeked by aligned word, so the low two address bits choose
// the byte: an address ending in 1 takes bits 8 to 15.
u8 peek_byte(u32 address) { return static_cast<u8>(ws_peek_word(address & ~3u) >> ((address & 3u) * 8)); }

// Bit 1 of the address chooses the half and bit 0 is ignored, so an odd address reads the half
// that contains it.
u16 peek_half(u32 address) { return static_cast<u16>(ws_peek_word(address & ~3u) >> ((address & 2u) * 8)); }

s32 peek_i16(u32 address) { return static_cast<s16>(peek_half(address)); }

bool host_arena() { return g_bg2d_host_size > 0; }

// Native wide outside native scenes and the native 4:3 presentation, on a narrow display.
bool wide_streaming_frame() { return ws_native_wide_active() && ws_disp_w() <= kMaxDisplayWidth; }

// The conditions under which the entry points adjust what the game asked.
bool streaming() { return wide_streaming_frame() && !host_arena(); }

// The positive remainder, for pixel and column positions left of 0.
s32 wrap(s32 value, s32 period) { return ((value % period) + period) % period; }

// ---- Layers in guest memory ----

struct Layer {
    u32 record;
    s32 scroll_x, scroll_y;
    s32 left_bound, right_bound; // block columns, the right one inclusive
    u8 flags;
};

// Reads the record as the game left it, with no range checks: the bounds may be reversed or the
// scroll outside them, which own_view and classify have to handle.
Layer read_layer(u32 index)
{
    Layer l{};
    l.record = g_bg2d_layer_base + index * g_bg2d_layer_struct_stride;
    l.scroll_x = peek_i16(l.record + kScrollX);
    l.scroll_y = peek_i16(l.record + kScrollY);
    l.left_bound = peek_byte(l.record + kLeftBound);
    l.right_bound = peek_byte(l.record + kRightBound);
    l.flags = peek_byte(l.record + kFlags);
    return l;
}

// The layer's scroll with its parent's added when parent links are followed.
Layer read_linked_layer(u32 index)
{
    Layer l = read_layer(index);
    // Without the independent bit the flags byte is itself the parent's layer index, and a value
    // at or above the layer count means no parent. The parent is read with read_layer, so only one
    // level is followed and a cycle of links cannot recurse.
    if (g_bg2d_parent_links && !(l.flags & kIndependent) && l.flags < g_bg2d_layer_count) {
        const Layer parent = read_layer(l.flags);
        l.scroll_x += parent.scroll_x;
        l.scroll_y += parent.scroll_y;
    }
    return l;
}

// ---- Layer views ----

WsView default_view()
{
    // Starts from an equal reveal on both sides in native-wide mode, or none outside it, and then
    // lets the current view replace it when views are enabled.
    WsView v{};
    if (ws_native_wide_active()) v.left = v.right = ws_nw_configured_offset();
    if (ws_view_enabled()) ws_view_current(&v);
    return v;
}

// Both the caller's mask and the layer's own flag must agree. The range test comes first because
// the index is used as a shift count and to address a record.
bool independent(int layer)
{
    if (layer < 0 || layer >= kMaxViewLayers || !(ws_view_independent_mask & (1u << layer))) return false;
    return ws_view_enabled() && (read_layer(static_cast<u32>(layer)).flags & kIndependent);
}

// A layer narrower than the wide frame, drawn from host packets: centred in the frame.
WsView centred_layer(const Layer &l, s32 lb, s32 rb, s32 w, s32 d, s32 o)
{
    // Example with w 320, o 53 and so d 426, for a layer 256 pixels wide at scroll 0: spare is
    // 170, both pads are 85, left and right are 0 and shift is 85 - 53 = 32. An odd spare pixel
    // goes to the right pad.
    const s32 s = l.scroll_x, spare = d - (rb - lb), half = spare >> 1;
    WsView v{};
    v.left = s > lb ? s - lb : 0;
    v.right = s + w < rb ? rb - s - w : 0;
    v.shift = half + (s - lb) - o;
    v.pad_left = half;
    v.pad_right = spare - half;
    return v;
}

// Divides the reveal unevenly when a layer is near one of its ends, so that neither side shows
// pixels beyond it. Falls back to the shared view when the 4:3 screen itself already lies outside
// the layer.
WsView own_view(int layer, const WsView &fallback)
{
    const Layer l = read_layer(static_cast<u32>(layer));
    // The right bound is inclusive, so the end pixel is one block further: bounds 0 to 3 give 0 to
    // 1024.
    const s32 s = l.scroll_x, lb = l.left_bound * kBlockPixels, rb = (l.right_bound + 1) * kBlockPixels;
    const s32 w = ws_disp_w(), o = ws_native_wide_active() ? ws_nw_configured_offset() : 0, d = w + 2 * o;
    if (s < lb || rb - lb < d) {
        // Only a host arena can use the pads of a centred layer; with the game's own ring a layer
        // that is too narrow keeps the fallback.
        const bool centre = host_arena() && l.left_bound <= l.right_bound && rb - lb < d;
        return centre ? centred_layer(l, lb, rb, w, d, o) : fallback;
    }
    if (s + w > rb) return fallback;
    WsView v = fallback;
    // The min stops at the left end, the max at the right end; rb - lb >= d, tested above, keeps
    // the two limits from crossing. With pixels 0 to 1024, w 320, o 53 and fallback shift 0,
    // scroll 20 gives left 20 and right 86, while scroll 700 gives left 102 and right 4, ending
    // exactly at 1024.
    v.left = std::max(std::min(s - lb, fallback.shift + o), d - (rb - s));
    v.shift = v.left - o;
    v.right = 2 * o - v.left;
    return v;
}

// ---- Streaming arithmetic ----

WsView current_view()
{
    WsView v{};
    ws_bg2d_layer_view(ws_view_layer, &v);
    return v;
}

// Rounds a partly revealed tile up to a whole column: 53 pixels need 4. Zero or negative reveals
// add none.
s32 left_cols(s32 l) { return l > 0 ? (l + 15) >> 4 : 0; }

// Rounds up like left_cols but does not clamp: a reveal of -31 or less gives a negative count,
// which takes columns away.
s32 right_cols(s32 r) { return (r + 15) / 16; }

bool side_columns_streamed()
{
    if (!streaming()) return false;
    const WsView v = current_view();
    return left_cols(v.left) + right_cols(v.right) > 0;
}

// Moves x by whole tiles so that its position within a tile is kept: a reveal of 53 moves it 64
// pixels, the same 4 columns that left_cols counts.
s32 stream_left(s32 x)
{
    if (!streaming()) return x;
    const s32 l = current_view().left;
    return l > 0 ? x - ((l + 15) & ~15) : x;
}

s32 stream_right(s32 x) { return streaming() ? x + right_cols(current_view().right) * 16 : x; }

// ---- Refill and ring check (vesk6 family) ----

struct MapSource {
    // A failed peek reads 0, so a zero width or pointer marks the source unusable, and callers
    // must ask usable() before tile_word.
    u32 width, map, tiles, layer_offset;
    bool usable() const { return width && map && tiles; }
};

MapSource read_map_source()
{
    return MapSource{peek_byte(g_bg2d_map_size_addr), ws_peek_word(kMapPointer), ws_peek_word(kTilePointer),
                     peek_half(g_bg2d_layer_stride_addr)};
}

// The ring rows a layer's columns cover: 18 from y0 = scroll y - 16, or 17 from the top when y0
// lies above the map.
struct Rows {
    int count;
    u32 ring_row, block_row, tile_row;
};

// Example: scroll y 300 gives y0 284, so ring row 17, block row 1 and tile row 1. The ring row
// repeats every 512 pixels while the block row keeps counting down the map.
Rows rows_for(s32 scroll_y)
{
    const s32 y0 = scroll_y - kTilePixels;
    if (y0 < 0) return Rows{17, 0, 0, 0};
    const u32 row = static_cast<u32>((y0 & 0x1FF) / kTilePixels);
    return Rows{18, row, static_cast<u32>(y0 >> 8), row % kTilesPerBlock};
}

// The layers' rings lie one after another; with 64 columns each takes 4096 bytes.
u32 ring_of(u32 index) { return g_bg2d_ring_base + index * g_bg2d_ring_cols * kRingBytesPerCol; }

u32 ring_entry(u32 ring, u32 row, u32 column) { return ring + row * g_bg2d_ring_cols * 2 + column * 2; }

enum class Column { Draw, Outside, Blank };

// Where a column at pixel x of a layer comes from: its block column (wrapped within the layer), or
// why it has none.
Column classify(const Layer &l, s32 x, s32 *block_column)
{
    if (x < 0) return Column::Blank;
    if (x < l.left_bound * kBlockPixels) return Column::Outside;
    s32 bc = x >> 8;
    if (bc > l.right_bound) {
        if (l.scroll_x >= (l.right_bound + 1) * kBlockPixels) return Column::Outside;
        bc -= l.right_bound - l.left_bound + 1;
    }
    *block_column = bc;
    return Column::Draw;
}

// Two lookups: the map byte at the block position names a block, and the block holds the tile
// words. Block 3, tile row 2, tile column 5 lies 1536 + 64 + 10 = 1610 bytes into the tiles.
u16 tile_word(const MapSource &src, u32 index, u32 block_row, s32 block_column, u32 tile_row, u32 tile_column)
{
    const u32 block =
        peek_byte(src.map + src.width * block_row + index * src.layer_offset + static_cast<u32>(block_column));
    return peek_half(src.tiles + block * kBlockBytes + tile_row * kTileRowBytes + tile_column * 2);
}

// Visits each row of a column: ring row, block row and tile row, a new block row after tile row 15.
template <typename Visit> void each_row(const Rows &rows, Visit visit)
{
    // The ring is two blocks high, so its wrap falls together with a block change: from ring row
    // 20 and tile row 4, the twelfth step reaches ring row 0 and tile row 0 of the next block row.
    u32 block_row = rows.block_row, tile_row = rows.tile_row;
    for (int r = 0; r < rows.count; r++) {
        visit((rows.ring_row + static_cast<u32>(r)) % kRingRows, block_row, tile_row);
        if (++tile_row == static_cast<u32>(kTilesPerBlock)) {
            tile_row = 0;
            block_row++;
        }
    }
}

// Maps a layer pixel to its ring column, repeating every ring width: with 64 columns the period is
// 1024 pixels, so x 1040 lands in column 1.
u32 ring_column_of(s32 x) { return static_cast<u32>(wrap(x, kTilePixels * static_cast<s32>(g_bg2d_ring_cols)) / kTilePixels); }

// Writes one ring column, j tiles from the scroll position; j is negative for the left reveal.
// Blank columns are zeroed so that old tiles do not show, while columns outside the layer keep
// what the ring holds.
void refill_column(const MapSource &src, u32 index, const Layer &l, const Rows &rows, s32 j)
{
    const s32 x = l.scroll_x + kTilePixels * j;
    const u32 ring = ring_of(index);
    s32 bc = 0;
    switch (classify(l, x, &bc)) {
    case Column::Blank: {
        const u32 column = static_cast<u32>(wrap(l.scroll_x / kTilePixels + j, static_cast<s32>(g_bg2d_ring_cols)));
        each_row(rows, [&](u32 ring_row, u32, u32) { psx_host_write_half(ring_entry(ring, ring_row, column), 0); });
        return;
    }
    case Column::Outside: g_vesk6_refill_cols++; return;
    case Column::Draw: break;
    }
    if (!src.usable()) return;
    // Taking the tile column from the ring column relies on the ring width being a multiple of 16,
    // so that both wrap at block edges.
    const u32 column = ring_column_of(x), tile_column = column % kTilesPerBlock;
    each_row(rows, [&](u32 ring_row, u32 block_row, u32 tile_row) {
        psx_host_write_half(ring_entry(ring, ring_row, column), tile_word(src, index, block_row, bc, tile_row, tile_column));
    });
    g_vesk6_refill_cols++;
}

u32 layer_limit() { return std::min(g_bg2d_layer_count, kMaxLayers); }

// A ring of 0 columns would make wrap and ring_column_of divide by zero, so refill and validation
// both ask this first.
bool layout_usable() { return g_bg2d_ring_cols > 0; }

void refill()
{
    // Cleared before the layout test, so that a refill that cannot run reports 0 rather than the
    // previous count.
    g_vesk6_refill_cols = 0;
    if (!layout_usable()) return;
    const MapSource src = read_map_source();
    for (u32 i = 0; i < layer_limit(); i++) {
        const Layer l = read_linked_layer(i);
        WsView v{};
        ws_bg2d_layer_view(static_cast<int>(i), &v);
        const Rows rows = rows_for(l.scroll_y);
        // The range covers the game's own columns as well as the revealed ones: 53 pixels on each
        // side and 21 native columns give j from -4 to 24, 29 columns, the count psx_ws_bg2d_cols
        // answers for the same view.
        const s32 j0 = -((v.left + 15) / 16), j1 = right_cols(v.right) + g_bg2d_native_cols;
        for (s32 j = j0; j < j1; j++) refill_column(src, i, l, rows, j);
    }
}

bool refill_due() { return !host_arena() && g_vesk6_freshfix && wide_streaming_frame() && ws_nw_offset() > 0; }

// Run from the column queries; whichever comes first in a frame does the work. The frame is stored
// before anything else, and the view is sampled before the refill because the refill's extent
// depends on it. Manual views are left as they were set.
void once_per_frame()
{
    const s64 frame = frame_now();
    if (g_vesk6_refill_frame == frame) return;
    g_vesk6_refill_frame = frame;
    if (!ws_view_manual_on() && ws_view_enabled()) ws_view_sample();
    if (refill_due()) refill();
}

// Whether the ring holds the map's tiles over the layer's own columns: entries compared, mismatches.
void validate_layer(const MapSource &src, u32 index, u32 *compared, u32 *bad)
{
    const Layer l = read_linked_layer(index);
    const Rows rows = rows_for(l.scroll_y);
    const u32 ring = ring_of(index);
    // Only the native columns are compared, since these are the ones the game streams itself;
    // blank and outside columns have no map tile to compare with.
    for (s32 j = 0; j < g_bg2d_native_cols; j++) {
        const s32 x = l.scroll_x + kTilePixels * j;
        s32 bc = 0;
        if (classify(l, x, &bc) != Column::Draw || !src.usable()) continue;
        const u32 column = ring_column_of(x), tile_column = column % kTilesPerBlock;
        each_row(rows, [&](u32 ring_row, u32 block_row, u32 tile_row) {
            (*compared)++;
            if (peek_half(ring_entry(ring, ring_row, column)) != tile_word(src, index, block_row, bc, tile_row, tile_column))
                (*bad)++;
        });
    }
}

// The upper limit also protects ws_view_layers, which is indexed with the layer number right after
// this test.
bool view_layer_open(int layer) { return wide_streaming_frame() && layer >= 0 && layer < kMaxViewLayers; }

// The frame's host-packet record holding the command now being drawn: 4 bytes into a 32-byte
// record of the arena, the whole record inside the arena, a marker in its last word.
u32 host_record(u32 command)
{
    const u32 base = phys(g_bg2d_host_base);
    // These tests must precede the unsigned subtractions below: a smaller command or size would
    // wrap to a huge number and pass the range check.
    if (g_bg2d_host_size < kHostRecordBytes || command < base + kCommandSlot) return 0;
    // Example: with base 0x1000, command 0x1024 gives offset 0x20, so the record starts at 0x1020
    // and its marker is read at 0x103C.
    const u32 offset = command - base - kCommandSlot;
    if (offset % kHostRecordBytes != 0 || offset > g_bg2d_host_size - kHostRecordBytes) return 0;
    const u32 packet = command - kCommandSlot;
    // The top bit is masked off, so a marker matches whether or not that bit is set.
    const u32 marker = ws_peek_word(packet + kMarkerWord) & 0x7FFFFFFFu;
    return marker == kMarker || marker == kMarkerBanked ? packet : 0;
}

} // namespace

// ---- Configuration ----

void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_stride, u32 packet_cap)
{
    // Values are stored unchecked; layout_usable and layer_limit guard against a zero ring width
    // and an excessive layer count when they are used.
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_stride;
    g_bg2d_packet_cap = packet_cap;
}

void gpu_ws_bg2d_set_host_arena(u32 address, u32 size)
{
    // The base is kept in physical form because host_record compares it with physical command
    // addresses. The size alone decides whether the arena is on.
    g_bg2d_host_base = phys(address);
    g_bg2d_host_size = size >= kHostRecordBytes && (address % kHostRecordBytes) == 0 ? size : 0;
}

int gpu_ws_bg2d_set_parent_links(int on)
{
    g_bg2d_parent_links = on ? 1 : 0;
    return g_bg2d_parent_links;
}

void gpu_ws_vesk6_set_freshfix(int on) { g_vesk6_freshfix = on ? 1 : 0; }
int gpu_ws_vesk6_freshfix_get(void) { return g_vesk6_freshfix; }
u64 gpu_ws_vesk6_refill_cols(void) { return g_vesk6_refill_cols; }

u32 gpu_ws_vesk6_validate(u32 *mismatches)
{
    u32 compared = 0, bad = 0;
    if (layout_usable()) {
        const MapSource src = read_map_source();
        for (u32 i = 0; i < layer_limit(); i++) validate_layer(src, i, &compared, &bad);
    }
    if (mismatches) *mismatches = bad;
    return compared;
}

u32 ws_bg2d_host_packet(void)
{
    // -1 means the command has no source address; it is tested before phys, which would turn it
    // into an ordinary-looking address.
    if (gp0_cmd_source_addr == -1) return 0;
    return host_record(phys(static_cast<u32>(gp0_cmd_source_addr)));
}

// ---- Layer views ----

void ws_bg2d_layer_view(int layer, WsView *out)
{
    const WsView fallback = default_view();
    *out = independent(layer) ? own_view(layer, fallback) : fallback;
}

int gpu_ws_bg2d_begin_view_layer(int layer, u32 address, u32 independent_mask)
{
    // Layer 0 marks a new round of layers, so the generation advances even when the call is
    // refused further down.
    if (host_arena() && layer == 0) g_bg2d_host_generation++;
    if (!ws_view_configured()) return 0;
    if (host_arena() && layer == 0 && !ws_view_manual_on()) ws_view_sample();
    if (!view_layer_open(layer)) return 0;
    ws_view_layer = layer;
    // The mask stays in force after the layer is closed, so later view queries and refills by
    // layer index still use it.
    ws_view_independent_mask = independent_mask;
    WsViewLayer &record = ws_view_layers[layer];
    // The range starts empty; the closing call moves its end.
    record.start = record.end = static_cast<s32>(phys(address));
    record.frame = static_cast<s32>(frame_now());
    return 1;
}

int gpu_ws_bg2d_end_view_layer(int layer, u32 address)
{
    if (!view_layer_open(layer)) return 0;
    WsViewLayer &record = ws_view_layers[layer];
    record.end = static_cast<s32>(phys(address));
    // The view is taken at closing time, from the scroll the record holds then. Clearing the open
    // layer afterwards returns the streaming functions to the default view.
    ws_bg2d_layer_view(layer, &record.view);
    ws_view_layer = -1;
    return 1;
}

int gpu_ws_bg2d_get_view(int layer, WsView *out)
{
    // On refusal *out is left untouched, so callers must test the result before reading it.
    if (!wide_streaming_frame()) return 0;
    ws_bg2d_layer_view(layer, out);
    return ws_disp_w();
}

// ---- Entry points of the generated game code ----

s32 psx_ws_bg2d_stream_right(s32 x) { return stream_right(x); }
s32 psx_ws_vesk6_bg_stream_right(s32 x) { return stream_right(x); }
// The start position and the left streaming limit share one shift, so both move by the same whole
// number of tiles.
s32 psx_ws_bg2d_stream_left(s32 x) { return stream_left(x); }
s32 psx_ws_bg2d_startx(s32 x) { return stream_left(x); }
s32 psx_ws_vesk6_bg_stream_left(s32 x) { return stream_left(x); }
s32 psx_ws_vesk6_bg_startx(s32 x) { return stream_left(x); }

s32 psx_ws_bg2d_cols(s32 n)
{
    // Noted before the once-per-frame step, because the refill derives its range from this count,
    // and noted even when nothing is streamed.
    g_bg2d_native_cols = n;
    once_per_frame();
    if (!streaming()) return n;
    const WsView v = current_view();
    return n + left_cols(v.left) + right_cols(v.right);
}

s32 psx_ws_vesk6_bg_cols(s32 n) { return psx_ws_bg2d_cols(n); }

s32 psx_ws_bg2d_startcol(s32 column, u32 mask)
{
    once_per_frame();
    if (!streaming()) return column;
    // Stepping left of column 0 wraps through the mask: column 2 less 4 is -2, which mask 0x3F
    // turns into 62. The mask must therefore be a power-of-two ring width less one.
    return static_cast<s32>(static_cast<u32>(column - left_cols(current_view().left)) & mask);
}

s32 psx_ws_vesk6_bg_startcol(s32 column) { return psx_ws_bg2d_startcol(column, kVesk6ColumnMask); }

int psx_ws_bg2d_undercap(s32 count, s32 cap)
{
    // The configured cap replaces the game's only while extra columns are really streamed;
    // otherwise the game's own limit decides.
    return side_columns_streamed() ? count < static_cast<s32>(g_bg2d_packet_cap) : count < cap;
}

int psx_ws_vesk6_bg_undercap(s32 count) { return psx_ws_bg2d_undercap(count, kVesk6PacketCap); }

void psx_ws_vesk6_bg_refill_all(void)
{
    // Skips the once-per-frame guard and does not sample the view, so each call refills again with
    // the view as last sampled.
    if (refill_due()) refill();
}

void psx_ws_vesk6_bg_stage_init(void)
{
    if (!ws_clear_reveal || ws_mode != 2 || host_arena()) return;
    const s64 frame = frame_now();
    if (s_stage_frame == frame) return;
    s_stage_frame = frame;
    for (int i = 0; i < ws_fb_n && i < 4; i++) {
        // Skips a base already handled earlier in the list, so that two entries for the same
        // buffer clear its margins once.
        if (std::find(ws_fb_base, ws_fb_base + i, ws_fb_base[i]) != ws_fb_base + i) continue;
        gr_wide_clear_margins(static_cast<int>(ws_fb_base[i]), 0, kStageRows, 0, kBothSides);
    }
}

// A stub the game's tables still name: the buffer stays where the game put it.
u32 psx_ws_vesk6_bg_bufbase(u32 address) { return address; }

void ws_bg2d_reset(void)
{
    gpu_ws_bg2d_configure(kLayerBase, kRingBase, kMapSizeAddr, kLayerStrideAddr, kRingCols, kLayerCount,
                          kLayerStructStride, kPacketCap);
    g_bg2d_parent_links = 1;
    g_bg2d_native_cols = kNativeCols;
    g_vesk6_freshfix = 1;
    g_vesk6_refill_cols = 0;
    // -1 matches no frame number, so the next column query runs the once-per-frame step even if
    // the frame has not advanced; the stage guard below works the same way.
    g_vesk6_refill_frame = -1;
    s_stage_frame = -1;
    ws_view_layer = -1;
    ws_view_independent_mask = 0;
    g_bg2d_host_base = g_bg2d_host_size = 0;
}
