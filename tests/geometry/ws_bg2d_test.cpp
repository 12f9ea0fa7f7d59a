// Background layers: the streaming entry points and their gates, the host arena and its packets,
// layer views and view layers, the once-per-frame refill of the tile ring and its check, and the
// stage clear, over layer records, a block map and tile data laid out in guest RAM as the vesk6
// family keeps them. Native wide at 16:9 on a 320-pixel display gives the side offset O = 53, so
// the frame's default view reveals 53 pixels on each side.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/dirty_ram_interp.h"
#include "geometry/widescreen.h"
#include "geometry/ws_bg2d.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_view_anchor.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "tests/geometry/ws_view_support.h"

namespace {

// Log of margin clears, one string per call, appended by the wrapped function at the end of the
// file. The fixture empties it last in SetUp, so a test sees only the clears it causes itself.
std::vector<std::string> g_margin_clears;

constexpr u32 kLayerBase = 0x800971F8u, kRingBase = 0x800A21B8u, kMapSizeAddr = 0x800CD338u;
// A ring is 32 rows of 64 two-byte entries, which makes 4096 bytes per layer.
constexpr u32 kLayerStrideAddr = 0x8008EC10u, kRecord = 84, kRingBytes = 64 * 64;
constexpr u32 kMap = 0x80110000u, kTiles = 0x80120000u, kHostArena = 0x80130000u;
// Each layer's map takes 8 rows of 4 one-byte block numbers, hence the step of 32 bytes. The
// highest number block_of gives for these maps is 1 + 32 + 28 + 3 = 64, so 72 blocks of tile data
// cover them, and their 72 * 512 bytes end below kHostArena.
constexpr u32 kMapWidth = 4, kLayerMapOffset = 32, kBlocks = 72;

// The fields of a WsView in a form that gtest can compare with == and print, so that one
// expectation covers the whole view.
struct View {
    s32 left, right, shift, pad_left, pad_right;
    bool operator==(const View &) const = default;
};

// gtest finds this by argument-dependent lookup and uses it in failure messages; the values come
// in the order of the initialisers in the tests.
void PrintTo(const View &v, std::ostream *os)
{
    *os << "{" << v.left << ", " << v.right << ", " << v.shift << ", " << v.pad_left << ", " << v.pad_right << "}";
}

View as_view(const WsView &w) { return View{w.left, w.right, w.shift, w.pad_left, w.pad_right}; }

// Reads the aligned word that holds the address. The mask drops the segment bits and the two
// lowest bits, so 0x800971F8 becomes offset 0x0971F8 in the 2 MB of RAM.
u32 ram_word(u32 address)
{
    u32 word = 0;
    std::memcpy(&word, memory_get_ram_ptr() + (address & 0x1FFFFCu), sizeof word);
    return word;
}

// Writes go through whole words, so the other half has to be read and put back. Record 0's offset
// 10 is 0x80097202: bit 1 is set, the shift is 16, and the upper half of the word at 0x80097200
// changes.
void poke_half(u32 address, u16 value)
{
    const u32 shift = (address & 2u) * 8;
    wsview::poke_word(address & ~3u, (ram_word(address) & ~(0xFFFFu << shift)) | static_cast<u32>(value) << shift);
}

// Same read, modify and write for one byte. Record 0's offset 77 is 0x80097245, so the shift is 8
// and the other three bytes keep their values.
void poke_byte(u32 address, u8 value)
{
    const u32 shift = (address & 3u) * 8;
    wsview::poke_word(address & ~3u, (ram_word(address) & ~(0xFFu << shift)) | static_cast<u32>(value) << shift);
}

u16 ram_half(u32 address) { return static_cast<u16>(ram_word(address) >> ((address & 2u) * 8)); }

// The part of a layer record the tests vary. The bounds are block columns of 256 pixels and both
// are inclusive: 0 and 3 span pixels 0 to 1023. Bit 0x80 of the flags makes a layer independent;
// without it the layer adds its parent's scroll.
struct LayerSpec {
    s16 scroll_x, scroll_y;
    u8 left_bound, right_bound, flags;
};

// Writes only the five fields of LayerSpec; the rest of the 84-byte record stays as it was. Record
// 1 starts at 0x8009724C.
void put_layer(u32 index, const LayerSpec &l)
{
    const u32 record = kLayerBase + index * kRecord;
    poke_half(record + 10, static_cast<u16>(l.scroll_x));
    poke_half(record + 14, static_cast<u16>(l.scroll_y));
    poke_byte(record + 77, l.left_bound);
    poke_byte(record + 78, l.right_bound);
    poke_byte(record + 82, l.flags);
}

// The block numbers of the map and the words of the tiles tell where they came from.
u8 block_of(u32 layer, u32 block_row, u32 block_column) { return static_cast<u8>(1 + layer * 16 + block_row * 4 + block_column); }
// Since the map's blocks are numbered from 1, their tile words are never 0, and none reaches
// 0xFFFF. Both values can therefore mark ring entries that were blanked or left alone.
u16 tile_of(u32 block, u32 tile_row, u32 tile_column) { return static_cast<u16>(block << 8 | tile_row << 4 | tile_column); }

// Address of one ring entry. Layer 0, row 1, column 18 lies 128 + 36 bytes into the rings, at
// 0x800A225C.
u32 ring_entry(u32 layer, u32 row, u32 column) { return kRingBase + layer * kRingBytes + row * 64 * 2 + column * 2; }

class Bg2d : public wsview::Fixture {
protected:
    void SetUp() override
    {
        wsview::Fixture::SetUp();
        // The layer settings are globals. Resetting them here and again in TearDown keeps one
        // test's configuration out of the next, and gives the built-in layout test its defaults.
        ws_bg2d_reset();
        // The last argument picks the mode: 2 is native wide and 1 is the squeeze mode that the
        // gate tests switch to.
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        // Every expected number in the tests rests on this offset, so a wrong one stops the test
        // here instead of failing many lines further on.
        ASSERT_EQ(ws_nw_configured_offset(), 53);
        ASSERT_EQ(ws_native_wide_active(), 1);
        g_margin_clears.clear();
    }
    void TearDown() override
    {
        ws_bg2d_reset();
        gpu_ws_set_clear_reveal(0);
        wsview::Fixture::TearDown();
    }

    // Asks for a layer's view at the moment of the call. The return value is the display width, so
    // the helper suits only tests on the 320-pixel display with native wide on.
    static View layer_view(int layer)
    {
        WsView w{};
        EXPECT_EQ(gpu_ws_bg2d_get_view(layer, &w), 320);
        return as_view(w);
    }
};

// ---- Streaming entry points ----

TEST_F(Bg2d, RevealsWidenTheStreamingWindowByWholeTileColumns)
{
    // The manual anchor moves the reveal: left 53 + s, right 53 - s.
    struct Case {
        // A reveal is rounded up to whole 16-pixel columns on each side separately. 53 pixels take
        // 4 columns, 106 take 7 and 3 take 1, so anchor -50 with its 3 and 103 pixels adds 1 + 7
        // columns.
        int anchor;
        s32 startx, stream_right, cols;
    } cases[] = {
        {0, 1000 - 64, 1000 + 64, 21 + 4 + 4},  // 53 on each side: 4 columns and 64 pixels each
        {53, 1000 - 112, 1000, 21 + 7},         // 106 on the left only
        {-53, 1000, 1000 + 112, 21 + 7},        // 106 on the right only
        {-50, 1000 - 16, 1000 + 112, 21 + 1 + 7}, // 3 on the left still takes a whole column
    };
    // The general and the vesk6 entry points must agree for every anchor, and start and left edge
    // must be the same position. A new anchor counts at once, without a new frame.
    for (const Case &c : cases) {
        gpu_ws_set_manual_view_anchor(1, c.anchor);
        SCOPED_TRACE(c.anchor);
        EXPECT_EQ(psx_ws_bg2d_startx(1000), c.startx);
        EXPECT_EQ(psx_ws_bg2d_stream_left(1000), c.startx);
        EXPECT_EQ(psx_ws_vesk6_bg_startx(1000), c.startx);
        EXPECT_EQ(psx_ws_vesk6_bg_stream_left(1000), c.startx);
        EXPECT_EQ(psx_ws_bg2d_stream_right(1000), c.stream_right);
        EXPECT_EQ(psx_ws_vesk6_bg_stream_right(1000), c.stream_right);
        EXPECT_EQ(psx_ws_bg2d_cols(21), c.cols);
        EXPECT_EQ(psx_ws_vesk6_bg_cols(21), c.cols);
        // The column query also records the count it was given, before widening.
        EXPECT_EQ(g_bg2d_native_cols, 21);
    }
}

TEST_F(Bg2d, StartColumnStepsBackByTheLeftColumnsUnderTheMask)
{
    // The start column is a ring index, so stepping back from column 2 wraps to the ring's end.
    // The vesk6 form has the 64-column mask built in, while the general form takes it from the
    // caller.
    EXPECT_EQ(psx_ws_vesk6_bg_startcol(2), 62);      // (2 - 4) & 0x3F
    EXPECT_EQ(psx_ws_vesk6_bg_startcol(100), 32);    // (100 - 4) & 0x3F
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 0x1F), 30);    // (2 - 4) & 0x1F
    EXPECT_EQ(psx_ws_bg2d_startcol(100, 0xFF), 96);
}

TEST_F(Bg2d, PacketCapRisesOnlyWhileSideColumnsAreStreamed)
{
    // The last argument is the packet cap that applies while side columns are streamed; 2000
    // replaces the default of 1000.
    gpu_ws_bg2d_configure(kLayerBase, kRingBase, kMapSizeAddr, kLayerStrideAddr, 64, 3, kRecord, 2000);
    EXPECT_EQ(psx_ws_vesk6_bg_undercap(1500), 1);
    // The comparison is strict: a count equal to the cap is no longer under it.
    EXPECT_EQ(psx_ws_vesk6_bg_undercap(2000), 0);
    // The second argument is the game's own cap. 1500 is above 1200 but below the configured 2000,
    // so the answer shows which cap was used.
    EXPECT_EQ(psx_ws_bg2d_undercap(1500, 1200), 1);
    // Native wide at 4:3 reveals nothing: the game's own cap holds.
    gpu_ws_configure(4, 3, 0, 0, 2);
    // The mode stays on at 4:3. What brings back the game's cap is the missing side offset, not a
    // change of mode.
    ASSERT_EQ(ws_native_wide_active(), 1);
    EXPECT_EQ(psx_ws_vesk6_bg_undercap(999), 1);
    EXPECT_EQ(psx_ws_vesk6_bg_undercap(1500), 0);
    EXPECT_EQ(psx_ws_bg2d_undercap(1500, 1200), 0);
    EXPECT_EQ(psx_ws_bg2d_undercap(1100, 1200), 1);
}

TEST_F(Bg2d, EveryEntryPointKeepsItsInputOutsideNativeWideStreaming)
{
    // With a cap of 2000, a count of 1500 would pass if streaming were on. The zeros expected from
    // the undercap calls below thus show that the gate closed.
    gpu_ws_bg2d_configure(kLayerBase, kRingBase, kMapSizeAddr, kLayerStrideAddr, 64, 3, kRecord, 2000);
    // Each entry breaks one condition of streaming and leaves the others in force. An ASSERT
    // inside a lambda leaves only that lambda, so the checks after it still run.
    const std::vector<std::pair<const char *, std::function<void()>>> gates = {
        {"display 512 wide", [] { wsview::display_width(512); ASSERT_EQ(ws_disp_w(), 512); }},
        {"squeeze mode", [] { gpu_ws_configure(16, 9, 0, 0, 1); }},
        {"native scene", [] { gpu_ws_set_native_scene_predicate([] { return 1; }); }},
        {"host arena", [] { gpu_ws_bg2d_set_host_arena(kHostArena, 64); }},
    };
    for (const auto &[what, apply] : gates) {
        SCOPED_TRACE(what);
        apply();
        EXPECT_EQ(psx_ws_bg2d_startx(1000), 1000);
        EXPECT_EQ(psx_ws_bg2d_stream_left(1000), 1000);
        EXPECT_EQ(psx_ws_vesk6_bg_startx(1000), 1000);
        EXPECT_EQ(psx_ws_vesk6_bg_stream_left(1000), 1000);
        EXPECT_EQ(psx_ws_bg2d_stream_right(1000), 1000);
        EXPECT_EQ(psx_ws_vesk6_bg_stream_right(1000), 1000);
        EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
        EXPECT_EQ(psx_ws_vesk6_bg_cols(21), 21);
        // Outside streaming even the mask is not applied: 100 comes back although the ring's last
        // column is 63.
        EXPECT_EQ(psx_ws_bg2d_startcol(100, 0x3F), 100);
        EXPECT_EQ(psx_ws_vesk6_bg_startcol(100), 100);
        EXPECT_EQ(psx_ws_vesk6_bg_undercap(1500), 0);
        EXPECT_EQ(psx_ws_bg2d_undercap(1500, 1200), 0);
        EXPECT_EQ(psx_ws_vesk6_bg_bufbase(0x80123456u), 0x80123456u);
        // Back to the streaming frame for the next gate.
        wsview::display_width(320);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_native_scene_predicate(nullptr);
        gpu_ws_bg2d_set_host_arena(0, 0);
        // 1000 + 64 shows that streaming is on again, so the next gate is tested on its own and
        // not on top of this one.
        EXPECT_EQ(psx_ws_bg2d_stream_right(1000), 1064);
    }
}

TEST_F(Bg2d, SettersStoreWhatTheyAreGiven)
{
    // Each parameter gets a different value, so two swapped arguments would show up.
    gpu_ws_bg2d_configure(0x80010000u, 0x80020000u, 0x80030000u, 0x80040000u, 32, 5, 96, 777);
    EXPECT_EQ(g_bg2d_layer_base, 0x80010000u);
    EXPECT_EQ(g_bg2d_ring_base, 0x80020000u);
    EXPECT_EQ(g_bg2d_map_size_addr, 0x80030000u);
    EXPECT_EQ(g_bg2d_layer_stride_addr, 0x80040000u);
    EXPECT_EQ(g_bg2d_ring_cols, 32u);
    EXPECT_EQ(g_bg2d_layer_count, 5u);
    EXPECT_EQ(g_bg2d_layer_struct_stride, 96u);
    EXPECT_EQ(g_bg2d_packet_cap, 777u);
    // The switches are reduced to 0 or 1, and the setter returns the value it stored.
    EXPECT_EQ(gpu_ws_bg2d_set_parent_links(5), 1);
    EXPECT_EQ(gpu_ws_bg2d_set_parent_links(0), 0);
    EXPECT_EQ(g_bg2d_parent_links, 0);
    gpu_ws_vesk6_set_freshfix(0);
    EXPECT_EQ(gpu_ws_vesk6_freshfix_get(), 0);
    gpu_ws_vesk6_set_freshfix(9);
    EXPECT_EQ(gpu_ws_vesk6_freshfix_get(), 1);
}

TEST_F(Bg2d, BuiltInLayoutIsTheVesk6Family)
{
    // Plain numbers stand here on purpose of the check: the defaults are compared with the layout
    // itself, not with whatever a configure call last stored.
    EXPECT_EQ(g_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(g_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(g_bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(g_bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(g_bg2d_ring_cols, 64u);
    EXPECT_EQ(g_bg2d_layer_count, 3u);
    EXPECT_EQ(g_bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(g_bg2d_packet_cap, 1000u);
    EXPECT_EQ(g_bg2d_parent_links, 1);
    EXPECT_EQ(g_bg2d_native_cols, 21);
    EXPECT_EQ(g_vesk6_freshfix, 1);
    // -1 means that no view layer is open.
    EXPECT_EQ(ws_view_layer, -1);
}

// ---- Host arena ----

TEST_F(Bg2d, HostArenaNeedsThirtyTwoAlignedBytes)
{
    // The base is stored without its segment bits even when the arena is refused; a refused arena
    // is marked by size 0. The address must be a multiple of 32 and the size at least 32, so
    // 0x80130010 fails although it is 16-byte aligned.
    struct Case {
        u32 address, size, base, kept;
    } cases[] = {
        {0x80130000u, 64, 0x00130000u, 64},
        {0x80130000u, 32, 0x00130000u, 32},
        {0x80130000u, 31, 0x00130000u, 0},
        {0x80130010u, 64, 0x00130010u, 0},
        {0x80130004u, 4096, 0x00130004u, 0},
    };
    for (const Case &c : cases) {
        gpu_ws_bg2d_set_host_arena(c.address, c.size);
        EXPECT_EQ(g_bg2d_host_base, c.base) << std::hex << c.address;
        EXPECT_EQ(g_bg2d_host_size, c.kept) << std::hex << c.address << " " << std::dec << c.size;
    }
}

TEST_F(Bg2d, HostPacketIsACommandSlotOfAWholeMarkedRecord)
{
    // Command sources are physical addresses, so the expected packets are given without the
    // segment bits.
    const u32 base = kHostArena & 0x1FFFFFFFu;
    // Four records get a marker, but the arena set below holds three. Only the arena's size can
    // then reject the fourth.
    for (u32 k = 0; k < 4; k++) wsview::poke_word(kHostArena + 32 * k + 28, 0x514B3454u);
    // Without bit 31 this differs from the other records' marker in bit 0, so the record also
    // shows that a second marker value is accepted.
    wsview::poke_word(kHostArena + 32 + 28, 0xD14B3455u); // bit 31 does not count
    gpu_ws_bg2d_set_host_arena(kHostArena, 96);
    // A source must lie 4 bytes into a record, and the result is the address of that record's
    // start; 0 means the command is no host packet. Base + 36 is 32 + 4, so it belongs to the
    // second record.
    struct Case {
        const char *what;
        s32 source;
        u32 packet;
    } cases[] = {
        {"first record", static_cast<s32>(base + 4), base},
        {"second record, marker with bit 31", static_cast<s32>(base + 36), base + 32},
        {"last whole record", static_cast<s32>(base + 68), base + 64},
        {"record past the end", static_cast<s32>(base + 100), 0},
        {"not a command slot", static_cast<s32>(base + 8), 0},
        {"the record's first word", static_cast<s32>(base), 0},
        {"before the arena", static_cast<s32>(base - 28), 0},
        {"no source", -1, 0},
    };
    for (const Case &c : cases) {
        gp0_cmd_source_addr = c.source;
        EXPECT_EQ(ws_bg2d_host_packet(), c.packet) << c.what;
    }
    // A record reaching beyond an arena that is not a whole number of records.
    gpu_ws_bg2d_set_host_arena(kHostArena, 90);
    gp0_cmd_source_addr = static_cast<s32>(base + 68);
    EXPECT_EQ(ws_bg2d_host_packet(), 0u);
    gp0_cmd_source_addr = static_cast<s32>(base + 36);
    EXPECT_EQ(ws_bg2d_host_packet(), base + 32);
    // Another marker, or none.
    wsview::poke_word(kHostArena + 32 + 28, 0x32444742u);
    EXPECT_EQ(ws_bg2d_host_packet(), 0u);
    // The source address is a global; -1 puts it back to no source.
    gp0_cmd_source_addr = -1;
}

// ---- Layer views and view layers ----

TEST_F(Bg2d, IndependentLayerViewKeepsTheRevealInsideTheLayer)
{
    // Opening a view layer needs a configured view. An anchor of 0 provides one without moving the
    // frame's default reveal.
    gpu_ws_set_manual_view_anchor(1, 0);
    // Layer 0 spans block columns 0-3, pixels 0-1023; D = 320 + 2 * 53 = 426.
    struct Case {
        // The left reveal is at most the scroll, so nothing left of the layer shows, and at least
        // what keeps the right edge inside it. The right reveal is the rest of 106, and the shift
        // is left minus 53. Scroll 700 gives left 426 - 324 = 102, right 4 and shift 49.
        const char *what;
        s16 scroll;
        View view;
    } cases[] = {
        {"near the left end", 20, {20, 86, -33, 0, 0}},     // max(min(20, 53), 426 - 1004)
        {"in the middle", 300, {53, 53, 0, 0, 0}},
        {"near the right end", 700, {102, 4, 49, 0, 0}},    // max(min(700, 53), 426 - 324)
        {"4:3 view past the right end", 800, {53, 53, 0, 0, 0}}, // 800 + 320 > 1024: default
    };
    for (const Case &c : cases) {
        put_layer(0, {c.scroll, 0, 0, 3, 0x80});
        // The last argument is a mask with one bit per layer; 1 selects layer 0.
        ASSERT_EQ(gpu_ws_bg2d_begin_view_layer(0, 0x80140000u, 1), 1);
        EXPECT_EQ(layer_view(0), c.view) << c.what;
    }
}

TEST_F(Bg2d, OnlyMaskedLayersWithTheIndependentBitComputeTheirOwnView)
{
    gpu_ws_set_manual_view_anchor(1, 0);
    // Layer 1 has the same scroll and bounds as the left-end case above, so its own view is easy
    // to tell from the frame's.
    const View own{20, 86, -33, 0, 0}, frame{53, 53, 0, 0, 0};
    struct Case {
        // Layer 1 is bit 0x2 of the mask. 0xFD sets all the low eight bits except that one, and
        // flags of 0xFF do not make up for it.
        u32 mask;
        u8 flags;
        View view;
    } cases[] = {
        {0x2, 0x80, own},
        {0x2, 0x00, frame}, // a parent link, not an independent layer
        {0x1, 0x80, frame}, // another layer's bit
        {0xFD, 0xFF, frame},
    };
    for (const Case &c : cases) {
        put_layer(1, {20, 0, 0, 3, c.flags});
        // Opening succeeds in every case; mask and flags decide only which view the layer gets.
        ASSERT_EQ(gpu_ws_bg2d_begin_view_layer(1, 0x80140000u, c.mask), 1);
        EXPECT_EQ(layer_view(1), c.view) << std::hex << c.mask << " " << int(c.flags);
    }
    // Without the view machinery the frame's default view stands.
    gpu_ws_set_manual_view_anchor(0, 0);
    put_layer(1, {20, 0, 0, 3, 0x80});
    // Set by hand because the begin call is refused without a configured view. Mask and flags now
    // both allow an own view, so its absence comes from the missing view setup.
    ws_view_independent_mask = 0x2;
    EXPECT_EQ(layer_view(1), frame);
}

// The display's width is a multiple of 4, so the frame's spare width is even and both pads are equal
// (an odd spare pixel would go to the right pad).
TEST_F(Bg2d, NarrowLayerWithHostArenaIsCentredWithEqualPads)
{
    gpu_ws_set_manual_view_anchor(1, 0);
    gpu_ws_bg2d_set_host_arena(kHostArena, 64);
    // One block column (256 pixels) in a 426-pixel frame: 170 spare, 85 on each side.
    put_layer(0, {10, 0, 0, 0, 0x80});
    ASSERT_EQ(gpu_ws_bg2d_begin_view_layer(0, 0x80140000u, 1), 1);
    // The left reveal is the 10 pixels of layer left of the scroll. The layer ends at 256, before
    // 10 + 320, so nothing is left to reveal on the right. The shift is 85 + 10 - 53 = 42.
    EXPECT_EQ(layer_view(0), (View{10, 0, 85 + 10 - 53, 85, 85}));
    // Scrolled left of the layer (block column 1): nothing revealed on the left.
    put_layer(0, {100, 0, 1, 1, 0x80});
    // The layer covers pixels 256 to 511 and the display ends at 420, which leaves 92 to reveal on
    // the right. The shift is 85 - 156 - 53 = -124.
    EXPECT_EQ(layer_view(0), (View{0, 512 - 100 - 320, 85 + (100 - 256) - 53, 85, 85}));
    // Left of a layer wide enough for the frame: the default view.
    put_layer(0, {100, 0, 1, 3, 0x80});
    // Three block columns are 768 pixels, more than the 426 of the frame, so the layer is not
    // centred.
    EXPECT_EQ(layer_view(0), (View{53, 53, 0, 0, 0}));
    // Without a host arena the layer keeps the default view.
    put_layer(0, {10, 0, 0, 0, 0x80});
    gpu_ws_bg2d_set_host_arena(0, 0);
    EXPECT_EQ(layer_view(0), (View{53, 53, 0, 0, 0}));
}

TEST_F(Bg2d, ViewLayerGivesItsPacketsTheLayersView)
{
    gpu_ws_set_manual_view_anchor(1, 0);
    put_layer(2, {20, 0, 0, 3, 0x80});
    // The start address comes in through another segment, 0xA0150000, and is kept as a physical
    // address so that it can be compared with command sources.
    ASSERT_EQ(gpu_ws_bg2d_begin_view_layer(2, 0xA0150000u, 0x4), 1);
    EXPECT_EQ(ws_view_layer, 2);
    EXPECT_EQ(ws_view_independent_mask, 0x4u);
    EXPECT_EQ(ws_view_layers[2].start, 0x00150000);
    EXPECT_EQ(ws_view_layers[2].frame, static_cast<s32>(wsview::g_frame));
    // While the layer is open the streaming follows its view.
    EXPECT_EQ(psx_ws_bg2d_startx(1000), 1000 - 32);
    EXPECT_EQ(psx_ws_bg2d_stream_right(1000), 1000 + 96);
    ASSERT_EQ(gpu_ws_bg2d_end_view_layer(2, 0x80150100u), 1);
    EXPECT_EQ(ws_view_layer, -1);
    EXPECT_EQ(ws_view_layers[2].end, 0x00150100);
    EXPECT_EQ(as_view(ws_view_layers[2].view), (View{20, 86, -33, 0, 0}));

    WsView w{};
    // The packet range includes its start and excludes its end: 0x150010 gets the layer's view,
    // while 0x150100, the end address itself, falls back to the frame's default.
    gp0_cmd_source_addr = 0x00150010;
    ws_view_packet(&w);
    EXPECT_EQ(as_view(w), (View{20, 86, -33, 0, 0}));
    gp0_cmd_source_addr = 0x00150100;
    ws_view_packet(&w);
    EXPECT_EQ(as_view(w), (View{53, 53, 0, 0, 0}));
    gp0_cmd_source_addr = -1;
}

TEST_F(Bg2d, BeginNeedsAConfiguredViewAndANarrowNativeWideFrame)
{
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(0, 0x80150000u, 1), 0);
    EXPECT_EQ(ws_view_layer, -1);
    // Begin accepts the view once all four addresses are given. Passing 0 for the last one below
    // undoes the setup, and a manual anchor can then stand in for it.
    gpu_ws_set_view_anchor(0x80004000u, 0x80004002u, 0x80004004u, 0x80004006u);
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(0, 0x80150000u, 1), 1);
    gpu_ws_set_view_anchor(0x80004000u, 0x80004002u, 0x80004004u, 0);
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(0, 0x80150000u, 1), 0);
    gpu_ws_set_manual_view_anchor(1, 0);
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(0, 0x80150000u, 1), 1);
    // Index 8 is out of range for begin and end alike; both report it by returning 0.
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(8, 0x80150000u, 1), 0);
    EXPECT_EQ(gpu_ws_bg2d_end_view_layer(8, 0x80150000u), 0);
    // A 512-pixel display leaves the narrow frame that layer views need, so begin fails and the
    // view query returns 0 instead of the display width.
    wsview::display_width(512);
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(0, 0x80150000u, 1), 0);
    WsView w{};
    EXPECT_EQ(gpu_ws_bg2d_get_view(0, &w), 0);
}

TEST_F(Bg2d, LayerZeroCountsHostArenaFrames)
{
    gpu_ws_set_manual_view_anchor(1, 0);
    // The counter is compared with its value at the start, so the test does not depend on what it
    // was before.
    const u32 start = g_bg2d_host_generation;
    gpu_ws_bg2d_begin_view_layer(0, 0x80150000u, 0);
    EXPECT_EQ(g_bg2d_host_generation, start);
    gpu_ws_bg2d_set_host_arena(kHostArena, 64);
    gpu_ws_bg2d_begin_view_layer(0, 0x80150000u, 0);
    // Layer 1 adds nothing: only opening layer 0 counts as a new frame of the arena.
    gpu_ws_bg2d_begin_view_layer(1, 0x80150000u, 0);
    EXPECT_EQ(g_bg2d_host_generation, start + 1);
    // The frame number has not moved, yet the count goes up again. It follows the opening of layer
    // 0, not the frame counter.
    gpu_ws_bg2d_begin_view_layer(0, 0x80150000u, 0);
    EXPECT_EQ(g_bg2d_host_generation, start + 2);
}

// ---- Refill of the tile ring ----

class Bg2dRefill : public Bg2d {
protected:
    // Builds a whole guest scene: pointers, map size, maps, tile data and empty rings. Layer
    // records are left to each test.
    void SetUp() override
    {
        Bg2d::SetUp();
        // These two scratchpad words hold the pointers to the map and to the tile data. They are
        // saved because the tests overwrite them.
        saved_map_ = ws_peek_word(0x1F800004u);
        saved_tiles_ = ws_peek_word(0x1F800008u);
        psx_write_word(0x1F800004u, kMap);
        psx_write_word(0x1F800008u, kTiles);
        poke_byte(kMapSizeAddr, kMapWidth);
        // The byte distance between the maps of two layers, stored in guest RAM as a halfword.
        poke_half(kLayerStrideAddr, kLayerMapOffset);
        for (u32 layer = 0; layer < 3; layer++)
            for (u32 row = 0; row < 8; row++)
                for (u32 column = 0; column < kMapWidth; column++)
                    poke_byte(kMap + kMapWidth * row + layer * kLayerMapOffset + column, block_of(layer, row, column));
        // A block is 16 by 16 tiles of two bytes, so 512 bytes with 32 to a row. Each word holds
        // two tiles, the even column in the lower half.
        for (u32 block = 0; block < kBlocks; block++)
            for (u32 row = 0; row < 16; row++)
                for (u32 column = 0; column < 16; column += 2)
                    wsview::poke_word(kTiles + block * 512 + row * 32 + column * 2,
                                      tile_of(block, row, column) | static_cast<u32>(tile_of(block, row, column + 1)) << 16);
        // Empty rings let a test read 0 as never written.
        fill_rings(0);
    }
    // The scratchpad words go back before the base fixture is taken down.
    void TearDown() override
    {
        psx_write_word(0x1F800004u, saved_map_);
        psx_write_word(0x1F800008u, saved_tiles_);
        Bg2d::TearDown();
    }

    // Fills the rings of all three layers. The word covers two entries, so 0xFFFFFFFF makes each
    // entry 0xFFFF.
    static void fill_rings(u32 word)
    {
        for (u32 offset = 0; offset < 3 * kRingBytes; offset += 4) wsview::poke_word(kRingBase + offset, word);
    }

    // One layer only, as the cases of a single layer need.
    static void one_layer() { gpu_ws_bg2d_configure(kLayerBase, kRingBase, kMapSizeAddr, kLayerStrideAddr, 64, 1, kRecord, 1000); }

    u32 saved_map_ = 0, saved_tiles_ = 0;
};

TEST_F(Bg2dRefill, RefillLeavesTheRingMatchingTheMap)
{
    put_layer(0, {300, 40, 0, 3, 0x80});  // y0 = 24: 18 rows from ring row 1
    put_layer(1, {16, -40, 0, 3, 0x00});  // parent 0: scroll (316, 0), y0 = -16: 17 rows
    put_layer(2, {1000, 500, 1, 3, 0x80}); // y0 = 484: ring rows 30, 31, 0, ...; wraps right
    u32 bad = 0;
    // The check covers the 21 native columns of each layer and no side columns: 378 + 357 + 378 =
    // 1113 entries.
    const u32 per_frame = 21 * 18 + 21 * 17 + 21 * 18;
    // The rings are still zero here, so the check must find mismatches; otherwise the 0 expected
    // after the refill would prove nothing.
    EXPECT_EQ(gpu_ws_vesk6_validate(&bad), per_frame);
    EXPECT_GT(bad, 0u);

    // The column query is what sets off the refill. It covers 29 columns per layer, the 21 native
    // ones and 4 on each side.
    EXPECT_EQ(psx_ws_vesk6_bg_cols(21), 29);
    EXPECT_EQ(gpu_ws_vesk6_refill_cols(), 3u * 29);
    EXPECT_EQ(g_vesk6_refill_frame, static_cast<s64>(wsview::g_frame));
    EXPECT_EQ(gpu_ws_vesk6_validate(&bad), per_frame);
    EXPECT_EQ(bad, 0u);
    // The pointer for the mismatch count is optional.
    EXPECT_EQ(gpu_ws_vesk6_validate(nullptr), per_frame);

    // Layer 0, x = 300: ring column 18, tile column 2, block column 1; tile row 1 of block row 0,
    // and after tile row 15 the next block row.
    EXPECT_EQ(ram_half(ring_entry(0, 1, 18)), tile_of(block_of(0, 0, 1), 1, 2));
    EXPECT_EQ(ram_half(ring_entry(0, 15, 18)), tile_of(block_of(0, 0, 1), 15, 2));
    EXPECT_EQ(ram_half(ring_entry(0, 16, 18)), tile_of(block_of(0, 1, 1), 0, 2));
    EXPECT_EQ(ram_half(ring_entry(0, 19, 18)), 0u); // 18 rows: 1-18
    // The left reveal: x = 300 - 64 = 236, ring column 14 in block column 0.
    EXPECT_EQ(ram_half(ring_entry(0, 1, 14)), tile_of(block_of(0, 0, 0), 1, 14));
    // Layer 1 with its parent's scroll: x = 316, 17 rows from the top.
    EXPECT_EQ(ram_half(ring_entry(1, 0, 19)), tile_of(block_of(1, 0, 1), 0, 3));
    EXPECT_EQ(ram_half(ring_entry(1, 16, 19)), tile_of(block_of(1, 1, 1), 0, 3));
    EXPECT_EQ(ram_half(ring_entry(1, 17, 19)), 0u);
    // Layer 2, x = 1032: block column 4 lies beyond the right bound and wraps back to 1; tile row 14
    // of block row 1 at ring row 30, then ring row 0 holds block row 2.
    EXPECT_EQ(ram_half(ring_entry(2, 30, 0)), tile_of(block_of(2, 1, 1), 14, 0));
    EXPECT_EQ(ram_half(ring_entry(2, 0, 0)), tile_of(block_of(2, 2, 1), 0, 0));
}

TEST_F(Bg2dRefill, ColumnsLeftOfTheMapAreBlankedAndThoseOutsideTheLayerCounted)
{
    one_layer();
    // With all ones in the rings, a zero means a column was blanked and 0xFFFF that it was left
    // alone.
    fill_rings(0xFFFFFFFFu);
    // x < 0 for j = -4..-2: ring columns (20 / 16 + j) mod 64 = 61, 62, 63 are zeroed, not counted.
    put_layer(0, {20, 40, 0, 3, 0x80});
    psx_ws_vesk6_bg_refill_all();
    // Of the 29 columns, those at x = -44, -28 and -12 lie left of the map, which leaves 26
    // counted.
    EXPECT_EQ(gpu_ws_vesk6_refill_cols(), 26u);
    for (u32 column : {61u, 62u, 63u}) {
        EXPECT_EQ(ram_half(ring_entry(0, 1, column)), 0u) << column;
        EXPECT_EQ(ram_half(ring_entry(0, 18, column)), 0u) << column;
        EXPECT_EQ(ram_half(ring_entry(0, 0, column)), 0xFFFFu) << column; // row 0 is not among the 18
    }
    EXPECT_EQ(ram_half(ring_entry(0, 1, 0)), tile_of(block_of(0, 0, 0), 1, 0)); // x = 4

    // Left bound at block column 1 (x 256): x = 136..248 are counted but not written.
    fill_rings(0xFFFFFFFFu);
    // The columns start at 200 - 64 = 136, and eight of them lie left of pixel 256. They are
    // inside the map but outside the layer, so unlike the columns at negative x they are not
    // blanked.
    put_layer(0, {200, 40, 1, 3, 0x80});
    psx_ws_vesk6_bg_refill_all();
    EXPECT_EQ(gpu_ws_vesk6_refill_cols(), 29u);
    EXPECT_EQ(ram_half(ring_entry(0, 1, 8)), 0xFFFFu);  // x = 136
    EXPECT_EQ(ram_half(ring_entry(0, 1, 15)), 0xFFFFu); // x = 248
    EXPECT_EQ(ram_half(ring_entry(0, 1, 16)), tile_of(block_of(0, 0, 1), 1, 0)); // x = 264
}

TEST_F(Bg2dRefill, ColumnsBeyondTheRightBoundWrapUnlessTheScrollIsPastTheEnd)
{
    one_layer();
    fill_rings(0xFFFFFFFFu);
    // The layer spans block columns 1 to 3, so a column past the end comes back by 3 blocks.
    put_layer(0, {900, 40, 1, 3, 0x80});
    psx_ws_vesk6_bg_refill_all();
    EXPECT_EQ(gpu_ws_vesk6_refill_cols(), 29u);
    // x = 1044 (j = 9): block column 4 wraps back by 3 to block column 1.
    EXPECT_EQ(ram_half(ring_entry(0, 1, 1)), tile_of(block_of(0, 0, 1), 1, 1));

    fill_rings(0xFFFFFFFFu);
    // The scroll itself is now beyond the layer's end at 1024. Columns from there on are skipped
    // instead of wrapped, but they still count towards the 29.
    put_layer(0, {1030, 40, 1, 3, 0x80});
    psx_ws_vesk6_bg_refill_all();
    EXPECT_EQ(gpu_ws_vesk6_refill_cols(), 29u);
    EXPECT_EQ(ram_half(ring_entry(0, 1, 0)), 0xFFFFu);                           // x = 1030: skipped
    EXPECT_EQ(ram_half(ring_entry(0, 1, 60)), tile_of(block_of(0, 0, 3), 1, 12)); // x = 966: drawn
}

TEST_F(Bg2dRefill, MissingMapSkipsUncountedAndTheCountRestarts)
{
    one_layer();
    put_layer(0, {300, 40, 0, 3, 0x80});
    psx_ws_vesk6_bg_refill_all();
    // The second call shows that the count starts again with each refill: 29, not 58.
    psx_ws_vesk6_bg_refill_all();
    EXPECT_EQ(gpu_ws_vesk6_refill_cols(), 29u);
    struct Case {
        const char *what;
        std::function<void()> break_map;
    } cases[] = {
        {"map width 0", [] { poke_byte(kMapSizeAddr, 0); }},
        {"map pointer 0", [] { psx_write_word(0x1F800004u, 0); }},
        {"tile pointer 0", [] { psx_write_word(0x1F800008u, 0); }},
    };
    for (const Case &c : cases) {
        // Ones in the ring show that a refill without a map neither writes nor blanks anything.
        fill_rings(0xFFFFFFFFu);
        c.break_map();
        psx_ws_vesk6_bg_refill_all();
        EXPECT_EQ(gpu_ws_vesk6_refill_cols(), 0u) << c.what;
        EXPECT_EQ(ram_half(ring_entry(0, 1, 18)), 0xFFFFu) << c.what;
        // Map width and both pointers are put back after each case, so the next one lacks exactly
        // one of them.
        poke_byte(kMapSizeAddr, kMapWidth);
        psx_write_word(0x1F800004u, kMap);
        psx_write_word(0x1F800008u, kTiles);
    }
}

TEST_F(Bg2dRefill, RefillNeedsItsOptionAndNoHostArena)
{
    one_layer();
    put_layer(0, {300, 40, 0, 3, 0x80});
    gpu_ws_vesk6_set_freshfix(0);
    psx_ws_vesk6_bg_refill_all();
    // Entry 18 of row 1 is the first native column at scroll 300. Its zero shows that nothing was
    // written.
    EXPECT_EQ(ram_half(ring_entry(0, 1, 18)), 0u);
    gpu_ws_vesk6_set_freshfix(1);
    gpu_ws_bg2d_set_host_arena(kHostArena, 64);
    psx_ws_vesk6_bg_refill_all();
    EXPECT_EQ(ram_half(ring_entry(0, 1, 18)), 0u);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_configure(4, 3, 0, 0, 2); // no side offset
    psx_ws_vesk6_bg_refill_all();
    EXPECT_EQ(ram_half(ring_entry(0, 1, 18)), 0u);
    // With every condition met again, the same call fills the entry. The zeros above therefore
    // came from the gates and not from a faulty scene.
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_ws_vesk6_bg_refill_all();
    EXPECT_EQ(ram_half(ring_entry(0, 1, 18)), tile_of(block_of(0, 0, 1), 1, 2));
}

TEST_F(Bg2dRefill, TileWrittenIntoCodeClearsItsExecutionMarks)
{
    one_layer();
    put_layer(0, {300, 40, 0, 3, 0x80});
    // The bitmap has one bit per 4 KB page. The entry at 0xA225C is in page 0xA2 = 162, which is
    // bit 2 of word 5.
    const u32 page = (ring_entry(0, 1, 18) & 0x1FFFFFu) >> 12;
    u32 &bits = g_dirty_ram_exec_page_bitmap[page >> 5];
    const u32 saved = bits;
    // Marks the page as if code had run from it; the refill's write into the page must take the
    // mark away.
    bits |= 1u << (page & 31);
    psx_ws_vesk6_bg_refill_all();
    EXPECT_EQ(bits & (1u << (page & 31)), 0u);
    // The bitmap is shared by the whole process, so its old word is put back.
    bits = saved;
}

TEST_F(Bg2dRefill, OncePerFrameStepRunsAtTheFirstColumnQueryOfAFrame)
{
    one_layer();
    put_layer(0, {300, 40, 0, 3, 0x80});
    const u32 entry = ring_entry(0, 1, 18);
    const u16 tile = tile_of(block_of(0, 0, 1), 1, 2);
    const std::vector<std::pair<const char *, std::function<void()>>> queries = {
        {"bg2d cols", [] { psx_ws_bg2d_cols(21); }},
        {"vesk6 cols", [] { psx_ws_vesk6_bg_cols(21); }},
        {"bg2d startcol", [] { psx_ws_bg2d_startcol(3, 0x3F); }},
        {"vesk6 startcol", [] { psx_ws_vesk6_bg_startcol(3); }},
    };
    for (const auto &[what, query] : queries) {
        SCOPED_TRACE(what);
        // A new frame lets the step run once more, and the spoilt entry shows whether it did.
        wsview::g_frame++;
        poke_half(entry, 0xFFFF);
        query();
        EXPECT_EQ(ram_half(entry), tile);
        EXPECT_EQ(g_vesk6_refill_frame, static_cast<s64>(wsview::g_frame));
        poke_half(entry, 0xFFFF);
        // All the queries share one step per frame. Whichever came first, none of them may repair
        // the entry again before the frame number changes.
        for (const auto &[other, again] : queries) again();
        EXPECT_EQ(ram_half(entry), 0xFFFFu);
    }
    // Streaming and caps do not run it.
    wsview::g_frame++;
    psx_ws_bg2d_startx(0);
    psx_ws_bg2d_stream_right(0);
    psx_ws_vesk6_bg_undercap(0);
    EXPECT_EQ(ram_half(entry), 0xFFFFu);
}

TEST_F(Bg2dRefill, OncePerFrameStepSamplesTheView)
{
    // The camera near the level's left end gives the whole reveal to the right.
    wsview::poke_word(0x80004000u, 0u);                       // camera 0, min 0
    wsview::poke_word(0x80004004u, 2000u | 1u << 16);          // max 2000, active
    // This query uses up the step of the current frame before the anchor addresses are known.
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21 + 4 + 4);
    // Configured after this frame's step: not sampled until the next frame, so still centred.
    gpu_ws_set_view_anchor(0x80004000u, 0x80004002u, 0x80004004u, 0x80004006u);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21 + 4 + 4);
    wsview::g_frame++;
    // The camera stands at its minimum, so nothing is revealed on the left and all 106 pixels go
    // to the right, which takes 7 columns.
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21 + 0 + 7);
}

// ---- Stage initialisation ----

class Bg2dStage : public Bg2d {
protected:
    void SetUp() override
    {
        Bg2d::SetUp();
        // The table of buffer positions is global, so both it and its count are saved for
        // TearDown.
        std::memcpy(saved_fb_, ws_fb_base, sizeof saved_fb_);
        saved_n_ = ws_fb_n;
        // Positions 0 and 320 with 0 listed twice: three entries for two different buffers.
        ws_fb_base[0] = 0;
        ws_fb_base[1] = 320;
        ws_fb_base[2] = 0;
        ws_fb_n = 3;
        gpu_ws_set_clear_reveal(1);
    }
    void TearDown() override
    {
        std::memcpy(ws_fb_base, saved_fb_, sizeof saved_fb_);
        ws_fb_n = saved_n_;
        Bg2d::TearDown();
    }
    u32 saved_fb_[4] = {};
    int saved_n_ = 0;
};

TEST_F(Bg2dStage, ClearsBothMarginsOfEveryWideBufferOncePerFrame)
{
    // Each string holds buffer x, y, height, colour and flags. Two clears are expected from three
    // entries, as the repeated buffer must be cleared once.
    const std::vector<std::string> both = {"0 0 512 0 3", "320 0 512 0 3"};
    psx_ws_vesk6_bg_stage_init();
    EXPECT_EQ(g_margin_clears, both);
    // The log is not emptied before this call, so a second clear in the same frame would make it
    // longer and fail the comparison.
    psx_ws_vesk6_bg_stage_init();
    EXPECT_EQ(g_margin_clears, both);
    wsview::g_frame++;
    g_margin_clears.clear();
    psx_ws_vesk6_bg_stage_init();
    EXPECT_EQ(g_margin_clears, both);
}

TEST_F(Bg2dStage, NeedsClearRevealNativeWideAndNoHostArena)
{
    const std::vector<std::pair<const char *, std::function<void()>>> gates = {
        {"no clear reveal", [] { gpu_ws_set_clear_reveal(0); }},
        {"squeeze mode", [] { gpu_ws_configure(16, 9, 0, 0, 1); }},
        {"host arena", [] { gpu_ws_bg2d_set_host_arena(kHostArena, 64); }},
    };
    for (const auto &[what, apply] : gates) {
        apply();
        // Every gate gets a fresh frame; otherwise the limit of one clear per frame could hide a
        // gate that does not hold.
        wsview::g_frame++;
        psx_ws_vesk6_bg_stage_init();
        EXPECT_TRUE(g_margin_clears.empty()) << what;
        gpu_ws_set_clear_reveal(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_bg2d_set_host_arena(0, 0);
    }
    // The frame number has not moved since the last refused call. The clears still happen, so a
    // refusal must not use up the frame.
    psx_ws_vesk6_bg_stage_init();
    EXPECT_EQ(g_margin_clears.size(), 2u);
}

} // namespace

// The linker's wrap option sends calls of gr_wide_clear_margins here, so the clears are logged and
// not carried out. The function needs C linkage and a place outside the unnamed namespace for the
// linker to find it by this name.
extern "C" void __wrap_gr_wide_clear_margins(int buffer_x, int y, int h, u32 colour, int flags)
{
    g_margin_clears.push_back(std::to_string(buffer_x) + " " + std::to_string(y) + " " + std::to_string(h) + " " +
                              std::to_string(colour) + " " + std::to_string(flags));
}
