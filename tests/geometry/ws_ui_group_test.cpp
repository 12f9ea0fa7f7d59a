// The UI prepass over linked lists in guest RAM: ranks, items and their geometry, style keys,
// rejects and caps, backing panels and enclosed parts, the dense flag, split-view centres, the
// grouping and anchor rules, the checks while the list runs (direct and through the real DMA
// walker), the command lookup, the squash switch and the JSON report. The GPU, the DMA controller
// and guest memory are the real ones; the frame counter and the renderer's wide surface are
// wrapped (ws_view_support.cpp), and malloc can be made to fail once (below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_ui_group.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "tests/core/clock_test_reset.h"
#include "tests/core/dma_test_driving.h"
#include "tests/geometry/ws_view_support.h"
#include "tests/geometry/gp0_command_support.h"

namespace {

using gp0_test::executing;

// One-shot switch read by __wrap_malloc, which disarms it as it fails a call. A test that arms it
// must make sure it is spent or cleared, because the test framework's own allocations go through
// the same wrapper.
bool g_fail_next_malloc = false;

} // namespace

extern "C" {
// The pair follows the linker's symbol-wrapping convention: with malloc wrapped, calls to malloc
// land in __wrap_malloc, and __real_malloc names the allocator behind it.
void *__real_malloc(size_t size);
// A test arms one failure; every other allocation goes through.
void *__wrap_malloc(size_t size)
{
    // The flag goes down before the null is returned, so the allocation right after the failed one
    // succeeds again.
    if (g_fail_next_malloc) {
        g_fail_next_malloc = false;
        return nullptr;
    }
    return __real_malloc(size);
}
}

namespace {

// Lists start here unless a test gives another base. Two GuestList objects in one test therefore
// share their bytes, and the one written last is the one in RAM.
constexpr u32 kListBase = 0x00100000u;
// Has to equal the width the fixture programs into the GPU; the first test checks that, since the
// expected anchors and limits below are worked out from 320.
constexpr s32 kW = 320;
constexpr u32 kMultiplier = 0x9E3779B1u;

// Packs y into the high half and x into the low half. The masks keep a negative value as 16-bit
// two's complement without spilling into the other half: xy(200, -30) is 0xFFE200C8. Rectangle
// sizes use the same packing, with height in the place of y.
u32 xy(int x, int y) { return static_cast<u32>(y & 0xFFFF) << 16 | static_cast<u32>(x & 0xFFFF); }

using Command = std::vector<u32>;

// Three words: opcode with colour, position, size. The colour is ORed into the opcode word, so it
// must stay within 24 bits or it would change the command.
Command flat_rect(int x, int y, int w, int h, u32 colour = 0x202020u)
{
    return {0x60000000u | colour, xy(x, y), xy(w, h)};
}
// Four words. The clut value sits in the high half of the third word, which is the half the style
// key mixes in, so two rectangles with different clut values get different keys.
Command textured_rect(int x, int y, int w, int h, u16 clut = 0x7FC0)
{
    return {0x64808080u, xy(x, y), static_cast<u32>(clut) << 16, xy(w, h)};
}
Command tile8(int x, int y) { return {0x70202020u, xy(x, y)}; }
// Corners go top left, top right, bottom left, bottom right, so the quad is axis-aligned by
// construction. Tests that need a skewed quad or another corner order spell out the words instead.
Command flat_quad(int x, int y, int w, int h)
{
    return {0x28202020u, xy(x, y), xy(x + w, y), xy(x, y + h), xy(x + w, y + h)};
}
Command flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2)
{
    return {0x20202020u, xy(x0, y0), xy(x1, y1), xy(x2, y2)};
}

// The mask folds any address onto the 2 MB of RAM, so KSEG addresses and mirrors reach the same
// bytes as the plain physical address.
void poke(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, sizeof value); }
u32 peek(u32 address)
{
    u32 value = 0;
    std::memcpy(&value, memory_get_ram_ptr() + (address & 0x1FFFFFu), sizeof value);
    return value;
}

// A linked list laid out node after node in guest RAM from a base address.
class GuestList {
public:
    // Building and writing are separate steps: node() and empty() only collect words, and nothing
    // reaches guest RAM until write() runs.
    explicit GuestList(u32 base = kListBase) : base_(base) {}
    // A node with no payload words. The prepass steps its rank at such nodes, so the tests place
    // one wherever a new rank should begin.
    GuestList &empty() { return node({}); }
    GuestList &node(std::initializer_list<Command> commands) { return node(std::vector<Command>(commands)); }
    // Command boundaries are not visible in the payload, so each command's start is noted, in
    // words, before its words are appended; command_address() later turns that into an address.
    // Empty nodes count in the node index too.
    GuestList &node(const std::vector<Command> &commands)
    {
        Node n;
        for (const Command &c : commands) {
            n.offsets.push_back(static_cast<u32>(n.payload.size()));
            n.payload.insert(n.payload.end(), c.begin(), c.end());
        }
        nodes_.push_back(n);
        return *this;
    }
    // Writes every node; the last one ends the list, or links back to node loop_to.
    u32 write(int loop_to = -1)
    {
        // Addresses are settled in a first pass because each header holds the address of the node
        // after it. A node takes one header word plus its payload: with an empty node at 0x100000,
        // a three-word node follows at 0x100004 and the next one at 0x100014.
        u32 at = base_;
        for (Node &n : nodes_) {
            n.address = at;
            at += 4 + 4 * static_cast<u32>(n.payload.size());
        }
        for (std::size_t i = 0; i < nodes_.size(); i++) {
            const Node &n = nodes_[i];
            // 0xFFFFFF is the end marker. It stays in place for the last node unless loop_to names
            // a node to link back to.
            u32 next = 0xFFFFFFu;
            if (i + 1 < nodes_.size()) next = nodes_[i + 1].address;
            else if (loop_to >= 0) next = nodes_[static_cast<std::size_t>(loop_to)].address;
            // The word count fills the top byte and the next address the low 24 bits, so a node
            // can hold at most 255 payload words. Tests with many commands split them over several
            // nodes for that reason.
            poke(n.address, static_cast<u32>(n.payload.size()) << 24 | next);
            for (std::size_t w = 0; w < n.payload.size(); w++) poke(n.address + 4 + 4 * static_cast<u32>(w), n.payload[w]);
        }
        return base_;
    }
    // Reads 0 until write() has placed the nodes. The at() call throws on an index outside the
    // list rather than reading past it.
    u32 node_address(std::size_t node) const { return nodes_.at(node).address; }
    // Skips the header word, then the words of the commands before it. For a node at 0x100004
    // holding two three-word rectangles, the commands lie at 0x100008 and 0x100014.
    u32 command_address(std::size_t node, std::size_t command) const
    {
        return nodes_.at(node).address + 4 + 4 * nodes_.at(node).offsets.at(command);
    }

private:
    struct Node {
        std::vector<u32> payload;
        std::vector<u32> offsets;
        u32 address = 0;
    };
    u32 base_;
    std::vector<Node> nodes_;
};

// Runs the two hooks in the order the list needs them: first the reset of the GPU's ordering-table
// rank, then the walk. The list must already be in guest RAM, since only its start address is
// passed.
void prepass(u32 start)
{
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(start);
}

// Guest addresses of the surviving items in stored order. Comparing them with command_address()
// checks in one step which commands were kept and in what order.
std::vector<u32> item_sources()
{
    std::vector<u32> out;
    for (u32 i = 0; i < ws_ui_prepass_count; i++) out.push_back(ws_ui_prepass[i].src);
    return out;
}

// The GPU executes a command read from guest memory at `source`.
u32 style(u32 high_half, int band, u32 family) { return (high_half * kMultiplier) ^ static_cast<u32>(band << 3) ^ family; }

class WsUiPrepass : public wsview::Fixture {
protected:
    void SetUp() override
    {
        wsview::Fixture::SetUp();
        // Clears all 2 MB, so a list left by an earlier test cannot be walked or matched by
        // accident.
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        psx_mod_memory_reset_session();
        // A draw area of 320 by 240 is as wide as the display, so items count as drawn full-area
        // until a list changes it with its own E3 or E4 words.
        wsview::draw_area(0, 0, 319, 239);
        gpu_write_gp1(0x07000000u | 16u | (16u + 240u) << 10); // 240 lines
        gpu_ws_configure(16, 9, 0, 0, 1);                     // squeeze 3/4
        gpu_ws_set_full_2d(1); // every frame stays a wide game frame, whatever the evidence
        gpu_ws_set_auto_ui_squash(1);
        // These counters build up across prepasses and are not reset by a new one, so they are
        // cleared here for tests that expect an exact 1.
        std::memset(ws_ui_stale_why, 0, sizeof ws_ui_stale_why);
        // -1 marks the current command as not read from guest memory, so the command lookup finds
        // nothing until a test says otherwise.
        gp0_cmd_source_addr = -1;
    }
    void TearDown() override
    {
        // The configuration and the command source are global, so both are put back before the
        // base fixture takes down its own state.
        gpu_ws_config_reset();
        gp0_cmd_source_addr = -1;
        wsview::Fixture::TearDown();
    }
};

TEST_F(WsUiPrepass, TheFixtureShowsA320By240Squeeze)
{
    // The limits used below follow from these values: W/64 is 5, W/2 is 160, H/4 is 60 and the
    // thirds lie near 107 and 213. If this test fails, failures elsewhere may only be a
    // consequence.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(info.width, kW);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(ws_disp_w(), kW);
    // Fitting 4:3 content into 16:9 scales widths by (4/3) / (16/9) = 3/4.
    EXPECT_EQ(ws_xnum, 3);
    EXPECT_EQ(ws_xden, 4);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

// ---- Ranks ----

TEST_F(WsUiPrepass, OnlyTheLastRankedSlotThatDrawsYieldsItems)
{
    GuestList list;
    list.node({flat_rect(10, 10, 8, 8)}) // before the first empty node: no rank
        .empty()                          // rank 0
        .node({flat_rect(100, 100, 30, 30), flat_triangle(120, 120, 140, 120, 130, 140)})
        .empty() // rank 1
        .node({flat_rect(10, 200, 40, 10), flat_rect(270, 200, 40, 10)})
        .empty(); // rank 2: nothing drawn there
    prepass(list.write());
    // Node indexes include the empty nodes, so the drawing node of rank 1 is number 4. The empty
    // node after it opens rank 2, which holds nothing and so does not take over as the UI rank.
    EXPECT_EQ(item_sources(), (std::vector<u32>{list.command_address(4, 0), list.command_address(4, 1)}));
    EXPECT_EQ(ws_ui_prepass_rank, 1);
    EXPECT_EQ(ws_ui_prepass[0].rank, 1);
    // Two and not three: the rectangle ahead of the first empty node has no rank, so it is neither
    // an item nor a rank reject.
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_RANK], 2u);
    ASSERT_EQ(ws_ui_rankdrop_count, 2u);
    EXPECT_EQ(ws_ui_rankdrop[0].op, 0x60);
    EXPECT_EQ(ws_ui_rankdrop[0].x, 100);
    EXPECT_EQ(ws_ui_rankdrop[0].rank, 0);
    // Triangles are listed among the dropped commands as well, although they could not have been a
    // UI rectangle.
    EXPECT_EQ(ws_ui_rankdrop[1].op, 0x20);
    EXPECT_EQ(ws_ui_prepass_node_count, 6u);
}

TEST_F(WsUiPrepass, CommandsBeforeTheFirstEmptyNodeNeverBecomeItems)
{
    GuestList list;
    list.node({flat_rect(10, 10, 8, 8), flat_rect(50, 10, 8, 8)});
    prepass(list.write());
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_rankdrop_count, 0u);
    EXPECT_EQ(ws_ui_prepass_rank, WS_UI_RANK_NONE) << "no item, so no UI rank is stored";
    EXPECT_EQ(ws_ui_prepass_node_count, 1u);
}

TEST_F(WsUiPrepass, TheRankHooksKeepTheGpusOrderingTableRank)
{
    // Starting from 5 makes the reset to 0xFFFF visible; a hook that did nothing would leave the
    // 5.
    gp0_ot_rank = 5;
    gpu_ws_begin_linked_list();
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
    gpu_ws_restore_linked_list_rank(7);
    EXPECT_EQ(gp0_ot_rank, 7);
    gpu_ws_end_linked_list();
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
    gpu_ws_restore_linked_list_rank(-1);
    EXPECT_EQ(gp0_ot_rank, 0xFFFF) << "-1 and 0xFFFF are the same bits";
    // Saved first because the GPU's rank and the UI rank are separate variables; restoring one
    // during a walk must leave the other alone.
    const u16 rank_before = ws_ui_prepass_rank;
    gpu_ws_restore_linked_list_rank(3);
    EXPECT_EQ(ws_ui_prepass_rank, rank_before) << "the UI rank is the prepass's own";
}

TEST_F(WsUiPrepass, NothingIsWalkedUnlessTheSquashApplies)
{
    GuestList list;
    list.empty().node({flat_rect(10, 200, 40, 10)});
    const u32 start = list.write();
    prepass(start);
    ASSERT_EQ(ws_ui_prepass_count, 1u);
    // Each way of turning the squash off is tried alone and undone before the next: the switch, a
    // shape that squeezes nothing, and a scene that reports itself as native.
    gpu_ws_set_auto_ui_squash(0);
    prepass(start);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_configure(4, 3, 0, 0, 1); // a 4:3 "squeeze" squeezes nothing
    prepass(start);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_native_scene_predicate([] { return 1; });
    prepass(start);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    gpu_ws_set_native_scene_predicate(nullptr);
    // Finding the item again proves that the zero counts above came from the switches and not from
    // a list that had become unreadable.
    prepass(start);
    EXPECT_EQ(ws_ui_prepass_count, 1u);
}

// ---- Item geometry ----

struct SizeCase {
    // Printed when a case fails, since the loops would otherwise not show which entry was running.
    const char *what;
    Command command;
    s32 w, h;
};

TEST_F(WsUiPrepass, RectangleSizesComeFromTheSizeBitsOrTheSizeWord)
{
    // Textured sizes are masked and flat ones are limited. 0xFFFFFC21 masks to 0x021 by 0x1FF. For
    // the flat rectangle, a width field of 0xFC0A becomes 1023 where masking would give 10, and a
    // height of 0x200 becomes 511 where masking would give 0. Starting at x 100 keeps even the
    // widest case clear of the too-big rule for elements that span the view.
    const std::vector<SizeCase> cases = {
        {"1x1 flat", {0x68202020u, xy(100, 50)}, 1, 1},
        {"8x8 flat", {0x70202020u, xy(100, 50)}, 8, 8},
        {"16x16 textured", {0x7C808080u, xy(100, 50), 0}, 16, 16},
        {"textured variable: 10 and 9 bits", {0x64808080u, xy(100, 50), 0, 0xFFFFFC21u}, 0x021, 0x1FF},
        {"flat variable", {0x60202020u, xy(100, 50), xy(37, 21)}, 37, 21},
        {"flat variable, width bits 10-15 set", {0x60202020u, xy(100, 50), 0x0010FC0Au}, 1023, 16},
        {"flat variable, word above 0x1FFFFFF", {0x60202020u, xy(100, 50), 0x0200000Au}, 10, 511},
    };
    for (const SizeCase &c : cases) {
        GuestList list;
        list.empty().node({c.command});
        prepass(list.write());
        ASSERT_EQ(ws_ui_prepass_count, 1u) << c.what;
        EXPECT_EQ(ws_ui_prepass[0].x, 100) << c.what;
        EXPECT_EQ(ws_ui_prepass[0].y, 50) << c.what;
        EXPECT_EQ(ws_ui_prepass[0].w, c.w) << c.what;
        EXPECT_EQ(ws_ui_prepass[0].h, c.h) << c.what;
        // The recorded length has to match the command exactly, because the lookup later compares
        // it with the word count of the command being executed.
        EXPECT_EQ(ws_ui_prepass[0].words, c.command.size()) << c.what;
    }
}

TEST_F(WsUiPrepass, AnEmptyRectangleIsDegenerate)
{
    GuestList list;
    // One rectangle without width, one without height, and the smallest one that still counts.
    list.empty().node({flat_rect(100, 50, 0, 10), flat_rect(100, 50, 10, 0), flat_rect(100, 50, 1, 1)});
    prepass(list.write());
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_DEGENERATE], 2u);
    EXPECT_EQ(ws_ui_prepass_count, 1u);
}

TEST_F(WsUiPrepass, PolygonVertexWordsFollowTheirColourAndTextureWords)
{
    // Every word that is not a vertex would widen the box to (1000, 400) if it were read as one.
    const u32 decoy = xy(1000, 400);
    const std::vector<SizeCase> cases = {
        {"flat quad 1,2,3,4", {0x28202020u, xy(100, 60), xy(130, 60), xy(100, 80), xy(130, 80)}, 30, 20},
        {"textured quad 1,3,5,7",
         {0x2C808080u, xy(100, 60), decoy, xy(130, 60), decoy, xy(100, 80), decoy, xy(130, 80), decoy},
         30,
         20},
        {"gouraud quad 1,3,5,7",
         {0x38202020u, xy(100, 60), decoy, xy(130, 60), decoy, xy(100, 80), decoy, xy(130, 80)},
         30,
         20},
        {"textured gouraud quad 1,4,7,10",
         {0x3C808080u, xy(100, 60), decoy, decoy, xy(130, 60), decoy, decoy, xy(100, 80), decoy, decoy, xy(130, 80),
          decoy},
         30,
         20},
        {"textured gouraud triangle 1,4,7",
         {0x34808080u, xy(100, 60), decoy, decoy, xy(130, 60), decoy, decoy, xy(100, 80), decoy},
         30,
         20},
    };
    for (const SizeCase &c : cases) {
        GuestList list;
        list.empty().node({c.command});
        prepass(list.write());
        // A lone triangle is no rectangle, and no kept rectangle encloses it, so it ends up among
        // the dropped commands while the quads become items. The sum accepts either place, and the
        // box is then read from whichever one holds it.
        ASSERT_EQ(ws_ui_prepass_count + ws_ui_rankdrop_count, 1u) << c.what;
        const bool kept = ws_ui_prepass_count == 1;
        const s32 w = kept ? ws_ui_prepass[0].w : ws_ui_rankdrop[0].w;
        const s32 h = kept ? ws_ui_prepass[0].h : ws_ui_rankdrop[0].h;
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(h, c.h) << c.what;
    }
}

TEST_F(WsUiPrepass, QuadsThatAreNotAxisAlignedAreKeptAsPartsAndTrianglesAlwaysAre)
{
    // The rank's only rectangle encloses both: they are added as enclosed parts.
    GuestList list;
    // The first quad's last corner is one pixel out, at 131 instead of 130, which is enough to
    // make it not axis-aligned. The second has true corners, listed column by column.
    list.empty().node({flat_rect(90, 90, 80, 40), {0x28202020u, xy(100, 100), xy(130, 100), xy(100, 120), xy(131, 120)},
                       {0x28202020u, xy(100, 100), xy(100, 120), xy(130, 100), xy(130, 120)},
                       flat_triangle(100, 100, 120, 100, 100, 120)});
    prepass(list.write());
    ASSERT_EQ(ws_ui_prepass_count, 4u);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_NOT_AXIS], 1u) << "only the skewed quad; triangles are not counted";
    EXPECT_EQ(ws_ui_prepass[1].non_rect, 1);
    EXPECT_EQ(ws_ui_prepass[2].non_rect, 0) << "the corners in another order still make a rectangle";
    EXPECT_EQ(ws_ui_prepass[3].non_rect, 1);
    // The reordered quad is kept in its own right, so only the skewed quad and the triangle come
    // in as enclosed parts.
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_ENCLOSED_PARTS], 2u);
}

TEST_F(WsUiPrepass, LinesAndOtherCommandsAreCountedAsOpcodes)
{
    GuestList list;
    // The three other commands are 3, 1 and 1 words long. The rectangle behind them is found only
    // if each is stepped over by its true length.
    list.empty().node({{0x40202020u, xy(0, 0), xy(10, 10)}, {0xE1000000u}, {0x00000000u}, flat_rect(10, 200, 8, 8)});
    prepass(list.write());
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_OPCODE], 3u);
    EXPECT_EQ(ws_ui_prepass_count, 1u);
}

TEST_F(WsUiPrepass, ElementsSpanningTheViewOrBothWideAndTallAreTooBig)
{
    // Two separate rules. An element spans the view when it starts at or before 5 and ends at or
    // after 315, so missing either edge by one pixel saves it. Otherwise it must exceed both 160
    // in width and 60 in height; being over just one of these limits is allowed.
    struct Case {
        const char *what;
        Command command;
        bool too_big;
    };
    const std::vector<Case> cases = {
        {"full display width", flat_rect(0, 0, 320, 20), true},
        {"from W/64 to W - W/64", flat_rect(5, 0, 310, 8), true},
        {"starting past W/64", flat_rect(6, 0, 309, 8), false},
        {"ending before W - W/64", flat_rect(5, 0, 309, 8), false},
        {"wider than W/2 and taller than H/4", flat_rect(50, 50, 161, 61), true},
        {"exactly W/2 wide", flat_rect(50, 50, 160, 61), false},
        {"exactly H/4 tall", flat_rect(50, 50, 161, 60), false},
    };
    for (const Case &c : cases) {
        GuestList list;
        list.empty().node({c.command});
        prepass(list.write());
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_TOO_BIG], c.too_big ? 1u : 0u) << c.what;
        EXPECT_EQ(ws_ui_prepass_count, c.too_big ? 0u : 1u) << c.what;
    }
}

TEST_F(WsUiPrepass, TheStyleKeyMixesTheThirdWordTheTexturePageTheBandAndTheFamily)
{
    GuestList list;
    // The texture coordinates in the low halves are filled with 0xFFFF, so a key that mixed in
    // more than the high half would come out wrong.
    list.empty().node({textured_rect(100, 200, 40, 10, 0x7FC0), // centre 205: band 8
                       {0x2C808080u, xy(100, 60), 0x1234FFFFu, xy(130, 60), 0x0215FFFFu, xy(100, 80), 0, xy(130, 80),
                        0},                                       // centre 70: band 2
                       {0x3C808080u, xy(200, 60), 0x4321FFFFu, 0, xy(230, 60), 0x03FFFFFFu, 0, xy(200, 80), 0, 0,
                        xy(230, 80), 0},                          // gouraud: page in word 5
                       flat_quad(200, -30, 20, 20),               // centre -20: no band
                       flat_rect(250, 20, 8, 8)});                // flat: the size word's high half
    prepass(list.write());
    ASSERT_EQ(ws_ui_prepass_count, 5u);
    EXPECT_EQ(ws_ui_prepass[0].key, style(0x7FC0, 8, 2));
    // The texture page comes from the high half of word 4, of which nine bits count: 0x0215 &
    // 0x1FF is 0x015. It is shifted by 11 before the XOR.
    EXPECT_EQ(ws_ui_prepass[1].key, style(0x1234, 2, 1) ^ (0x015u << 11));
    EXPECT_EQ(ws_ui_prepass[2].key, style(0x4321, 2, 1) ^ (0x1FFu << 11));
    // The third word of an untextured polygon is a vertex. Mixing it in would make the style
    // depend on where the element stands, so it is left out.
    EXPECT_EQ(ws_ui_prepass[3].key, 1u) << "an untextured polygon above the screen keeps only its family";
    EXPECT_EQ(ws_ui_prepass[4].key, style(8, 1, 2));
}

TEST_F(WsUiPrepass, ItemsRecordTheirCommandTheDrawAreaAndTheGuardHash)
{
    GuestList list;
    const Command rect = flat_rect(10, 200, 40, 10);
    // The first rectangle precedes the draw-area words and so uses the area set by the fixture.
    // The prepass must follow E3 and E4 as it walks, because each item records the area in force
    // at its own command. The words here leave the vertical bits at 0, and full_area is still 1 at
    // the end, so only the width counts.
    list.empty().node({rect, {0xE4000000u | 159u}, flat_rect(60, 200, 10, 10), {0xE3000000u | 160u},
                       {0xE4000000u | 479u}, flat_rect(90, 200, 10, 10)});
    prepass(list.write());
    ASSERT_EQ(ws_ui_prepass_count, 3u);
    const WsUiItem &item = ws_ui_prepass[0];
    EXPECT_EQ(item.src, list.command_address(1, 0));
    EXPECT_EQ(item.op, 0x60);
    EXPECT_EQ(item.y2, 200);
    EXPECT_EQ(item.h2, 10);
    EXPECT_EQ(item.words, 3u);
    // Hashed over the command's raw words. The lookup compares this with the words the GPU
    // actually executes, to notice a list that changed after the prepass.
    EXPECT_EQ(item.hash, gpu_ws_command_hash(rect.data(), 3));
    EXPECT_EQ(item.full_area, 1);
    EXPECT_EQ(ws_ui_prepass[1].full_area, 0) << "E4 narrowed the draw area to 0-159";
    EXPECT_EQ(ws_ui_prepass[2].full_area, 1) << "160-479 is as wide as the display again";
}

// ---- Backing panels and enclosed parts ----

TEST_F(WsUiPrepass, SmallIconsJustAboveOrBelowAKeptElementAreBackingPanels)
{
    GuestList list;
    list.empty()
        .node({tile8(0, 0),                  // lower rank: not R2
               flat_rect(120, 50, 2, 2)})    // rank 0, far away
        .empty()
        .node({flat_rect(121, 116, 2, 2),    // touches only the icon below, found in a second pass
               flat_rect(120, 112, 2, 2),    // 2 below the kept element
               flat_rect(125, 115, 2, 2),    // 5 below: too far
               flat_rect(150, 105, 2, 2),    // beside it, no horizontal overlap
               flat_triangle(120, 90, 122, 90, 120, 92)}) // not a rectangle
        .empty()
        .node({flat_rect(100, 100, 40, 10)}); // the HUD, rank 2
    prepass(list.write());
    // The second icon was found last but comes first, so added panels are stored in list order,
    // not in the order of discovery.
    EXPECT_EQ(item_sources(),
              (std::vector<u32>{list.command_address(3, 0), list.command_address(3, 1), list.command_address(5, 0)}));
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_BACKING_PANELS], 2u);
    // The five left over are the tile and the far icon of rank 0, plus the icon that is too far
    // down, the one beside the HUD and the triangle.
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_RANK], 5u);
}

TEST_F(WsUiPrepass, APanelCommandEnclosingAKeptBoxIsAddedWhateverItsSize)
{
    GuestList list;
    // The kept box is 100-140 by 100-110. A panel has to contain it on all four sides: the last
    // rectangle starts at 101 and fails by one pixel. The textured rectangle has a fitting box but
    // the wrong kind of command.
    list.empty()
        .node({flat_rect(60, 40, 100, 100),         // panel command around the HUD element
               textured_rect(60, 40, 100, 100),     // the same box, but not a panel command
               flat_quad(90, 95, 60, 30),           // a flat quad is a panel
               {0x38202020u, xy(95, 98), 0, xy(145, 98), 0, xy(95, 112), 0, xy(145, 112)}, // gouraud quad
               flat_rect(101, 40, 100, 100)})       // a panel that misses the left edge
        .empty()
        .node({flat_rect(100, 100, 40, 10)});
    prepass(list.write());
    EXPECT_EQ(item_sources(), (std::vector<u32>{list.command_address(1, 0), list.command_address(1, 2),
                                                list.command_address(1, 3), list.command_address(3, 0)}));
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_BACKING_PANELS], 3u);
}

TEST_F(WsUiPrepass, PartsOfTheUiRankEnclosedByTheKeptRectanglesTheyTouchAreAdded)
{
    GuestList list;
    // The two rectangles cover 100-180 together. The first triangle, 120-160, fits in neither
    // alone but fits in their union; the second reaches 200 and sticks out by 20.
    list.empty().node({flat_rect(100, 100, 40, 20), flat_rect(140, 100, 40, 20),
                       flat_triangle(120, 105, 160, 105, 120, 115),   // across both: their union holds it
                       flat_triangle(170, 105, 200, 105, 170, 115),   // reaches past the right one
                       flat_triangle(10, 10, 20, 10, 10, 20)});       // touches nothing
    prepass(list.write());
    EXPECT_EQ(item_sources(), (std::vector<u32>{list.command_address(1, 0), list.command_address(1, 1),
                                                list.command_address(1, 2)}));
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_ENCLOSED_PARTS], 1u);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_RANK], 2u);
}

// ---- Grouping and anchors ----

std::vector<WsUiGroupItem> grouped(std::vector<WsUiGroupItem> items, s32 w = kW, int dense = 0, int in_place = 0)
{
    // Items come in by value, so callers can pass literals and get an assigned copy back. Each
    // literal reads key, left, width, top, height, followed by the two results the call fills in.
    ws_ui_group_assign(items.data(), static_cast<int>(items.size()), w, dense, in_place);
    return items;
}

std::vector<s32> roots(const std::vector<WsUiGroupItem> &items)
{
    // Each root is the index of the item that stands for the group, so two items are in one group
    // exactly when their roots are equal.
    std::vector<s32> out;
    for (const WsUiGroupItem &i : items) out.push_back(i.root);
    return out;
}

TEST(WsUiGroupAssign, ItemsOfOneStyleJoinAcrossTheJoinGapWhateverTheirHeight)
{
    // Items 0 and 2 lie 200 lines apart and still join, so for equal keys only the horizontal gap
    // matters. Item 3 is measured from 40, the right end of item 2, to 65.
    const auto g = grouped({{5, 0, 10, 0, 10, 0, 0}, {9, 200, 10, 100, 10, 0, 0}, {5, 30, 10, 200, 10, 0, 0},
                            {5, 65, 10, 200, 10, 0, 0}});
    EXPECT_EQ(roots(g), (std::vector<s32>{0, 1, 0, 3})) << "20 apart joins; 25 apart does not";
    // The second group ends at 10 and resumes at 34, exactly the join gap; the item of another
    // style between them in the list does not break the join.
    const auto edge = grouped({{5, 0, 10, 0, 10, 0, 0}, {7, 300, 1, 0, 1, 0, 0}, {5, 34, 10, 200, 10, 0, 0}});
    EXPECT_EQ(roots(edge), (std::vector<s32>{0, 1, 0})) << "a gap of exactly 24 joins";
}

TEST(WsUiGroupAssign, ItemsOfDifferentStylesJoinOnlyWhenConsecutiveAndLevelOrWhenTheyOverlap)
{
    // 20 apart horizontally, within 4 vertically: consecutive ones join.
    EXPECT_EQ(roots(grouped({{1, 0, 10, 0, 10, 0, 0}, {2, 30, 10, 14, 10, 0, 0}})), (std::vector<s32>{0, 0}));
    EXPECT_EQ(roots(grouped({{1, 0, 10, 0, 10, 0, 0}, {2, 30, 10, 15, 10, 0, 0}})), (std::vector<s32>{0, 1}))
        << "5 apart vertically";
    EXPECT_EQ(roots(grouped({{1, 0, 10, 0, 10, 0, 0}, {3, 200, 10, 100, 10, 0, 0}, {2, 30, 10, 14, 10, 0, 0}})),
              (std::vector<s32>{0, 1, 2}))
        << "not drawn one after the other";
    // Overlapping horizontally: within 4 vertically joins whatever the order and the keys.
    EXPECT_EQ(roots(grouped({{1, 0, 50, 0, 10, 0, 0}, {3, 200, 10, 100, 10, 0, 0}, {2, 20, 10, 14, 10, 0, 0}})),
              (std::vector<s32>{0, 1, 0}));
    EXPECT_EQ(roots(grouped({{1, 0, 50, 0, 10, 0, 0}, {3, 200, 10, 100, 10, 0, 0}, {2, 20, 10, 15, 10, 0, 0}})),
              (std::vector<s32>{0, 1, 2}));
    // The first and third boxes are 140 lines apart, far beyond the vertical limit for different
    // styles, so the shared key alone lets them join.
    EXPECT_EQ(roots(grouped({{1, 0, 50, 0, 10, 0, 0}, {3, 200, 10, 100, 10, 0, 0}, {1, 20, 10, 150, 10, 0, 0}})),
              (std::vector<s32>{0, 1, 0}))
        << "overlapping boxes of one style join at any height";
}

TEST(WsUiGroupAssign, AUnionPointsTheSecondRootAtTheFirst)
{
    // 3 joins 0 by style (root 0), then 1 and 3 overlap level: 3's root, 0, is pointed at 1.
    const auto g = grouped({{1, 0, 10, 0, 10, 0, 0}, {2, 100, 10, 0, 10, 0, 0}, {9, 250, 10, 200, 10, 0, 0},
                            {1, 20, 85, 10, 10, 0, 0}});
    // Item 3 already belonged to root 0 when it met item 1, so linking that root to 1 moves item 0
    // along with it. A root is therefore not necessarily the lowest index of its group, and no
    // code should rely on that.
    EXPECT_EQ(roots(g), (std::vector<s32>{1, 1, 2, 1}));
}

struct AnchorCase {
    // The edges are given as left and right for easy reading; the tests turn them into the left
    // and width that the functions take.
    s32 left, right, anchor;
};

TEST(WsUiGroupAssign, AGroupAnchorsAtTheEdgeOrCentreOfTheThirdItsCentreLiesIn)
{
    const s32 w = 300; // thirds at 100 and 200
    // The pairs sit half a pixel apart. 90-109 has its centre at 99.5, still in the left third,
    // while 90-110 reaches 100 and belongs to the middle. 190-211 has its centre at 200.5: halving
    // 401 as an integer would give 200 and wrongly keep it in the middle, so the comparison must
    // not lose the half.
    const std::vector<AnchorCase> cases = {
        {90, 109, 0}, {90, 110, 150}, {190, 210, 150}, {190, 211, 300}, {0, 10, 0}, {280, 300, 300}};
    for (const AnchorCase &c : cases) {
        const auto g = grouped({{1, c.left, c.right - c.left, 0, 10, 0, 0}}, w);
        EXPECT_EQ(g[0].anchor, c.anchor) << c.left << "-" << c.right;
        // The single-box function must agree with the grouping for a group of one, or an element
        // would be placed differently depending on which of the two was asked.
        EXPECT_EQ(ws_ui_anchor_for_bounds(c.left, c.right - c.left, w), c.anchor) << c.left << "-" << c.right;
    }
    // A group is anchored by its whole span: the right item alone would anchor at the right edge.
    const auto g = grouped({{1, 91, 10, 0, 10, 0, 0}, {1, 115, 180, 0, 10, 0, 0}}, w);
    // Together the boxes span 91-295 with the centre at 193, the middle third. The right box alone
    // has its centre at 205 and would go to the right edge, which would pull the group apart.
    EXPECT_EQ(g[1].anchor, 150);
    EXPECT_EQ(ws_ui_anchor_for_bounds(115, 180, w), 300);
}

TEST(WsUiGroupAssign, InPlaceGroupsAnchorAtTheirOwnCentre)
{
    // The first two join into 10-41, whose centre 25.5 is cut to 25. The third is centred on 260.
    // Neither is moved to an edge or the middle of the screen.
    const auto g = grouped({{1, 10, 10, 0, 10, 0, 0}, {1, 30, 11, 0, 10, 0, 0}, {2, 250, 20, 200, 10, 0, 0}}, kW, 0, 1);
    EXPECT_EQ(g[0].anchor, 25);
    EXPECT_EQ(g[1].anchor, 25);
    EXPECT_EQ(g[2].anchor, 260);
}

TEST(WsUiGroupAssign, DenseItemsAreGroupsOfTheirOwnAtTheCentre)
{
    // The boxes overlap and share a style, so they would normally join. Both flags are set, and
    // the screen centre of 160 shows that dense takes precedence over in-place.
    const auto g = grouped({{1, 0, 10, 0, 10, 0, 0}, {1, 5, 10, 0, 10, 0, 0}}, kW, 1, 1);
    EXPECT_EQ(roots(g), (std::vector<s32>{0, 1}));
    EXPECT_EQ(g[0].anchor, 160);
    EXPECT_EQ(g[1].anchor, 160);
}

TEST(WsUiGroupAssign, WithoutItsWorkingArrayEveryItemIsItsOwnGroup)
{
    std::vector<WsUiGroupItem> items = {{1, 0, 10, 0, 10, 0, 0}, {1, 5, 10, 0, 10, 0, 0}, {2, 100, 20, 0, 10, 0, 0}};
    // Armed only after the vector has its memory, so the next allocation is the one inside the
    // grouping.
    g_fail_next_malloc = true;
    ws_ui_group_assign(items.data(), 3, kW, 0, 0);
    // A flag still up would mean the call allocated nothing and the fallback was not exercised at
    // all.
    ASSERT_FALSE(g_fail_next_malloc) << "the grouping allocates its working array";
    // Items 0 and 1 overlap in one style; separate roots show that the fallback does no joining.
    EXPECT_EQ(roots(items), (std::vector<s32>{0, 1, 2}));
    EXPECT_EQ(items[0].anchor, 0);
    EXPECT_EQ(items[2].anchor, 160) << "the thirds rule from its own box";
    g_fail_next_malloc = true;
    ws_ui_group_assign(items.data(), 3, kW, 0, 1);
    // Clears the flag in case the call did not use it up, so the assertion below and later tests
    // do not meet the failure.
    g_fail_next_malloc = false;
    // The box 100-120 is centred on 110, so the in-place rule holds without the working array too.
    EXPECT_EQ(items[2].anchor, 110);
}

TEST(WsUiGroupAssign, NothingHappensWithoutItemsOrWidth)
{
    // 77 is a value no rule would give for this box, so it shows that the results were left
    // untouched.
    std::vector<WsUiGroupItem> items = {{1, 0, 10, 0, 10, 77, 77}};
    ws_ui_group_assign(items.data(), 1, 0, 0, 0);
    ws_ui_group_assign(items.data(), 0, kW, 0, 0);
    ws_ui_group_assign(nullptr, 1, kW, 0, 0);
    EXPECT_EQ(items[0].anchor, 77);
    EXPECT_EQ(items[0].root, 77);
}

TEST_F(WsUiPrepass, ItemsTakeTheirGroupsAnchorsAndRoots)
{
    GuestList list;
    // The first and third join into 10-72, centred on 41 in the left third. The second is centred
    // on 290 in the right third and the fourth on 160 in the middle.
    list.empty().node({flat_rect(10, 200, 40, 10), flat_rect(270, 16, 40, 10), flat_rect(52, 203, 20, 10),
                       flat_rect(150, 115, 20, 10)});
    prepass(list.write());
    ASSERT_EQ(ws_ui_prepass_count, 4u);
    const WsUiItem *items = ws_ui_prepass;
    EXPECT_EQ(items[0].root, 0u);
    EXPECT_EQ(items[2].root, 0u) << "same style and band, 2 apart";
    EXPECT_EQ(items[0].anchor, 0);
    EXPECT_EQ(items[1].anchor, kW);
    EXPECT_EQ(items[3].anchor, kW / 2);
    // Vertical anchors: the group's top when its middle is above H/2 = 120, else its bottom.
    EXPECT_EQ(items[0].v_anchor, 213) << "group 200-213";
    EXPECT_EQ(items[2].v_anchor, 213);
    EXPECT_EQ(items[1].v_anchor, 16);
    EXPECT_EQ(items[3].v_anchor, 125) << "a middle of exactly 120 is not above it";
}

// ---- Dense flag ----

void put_tiles(GuestList &list, int count)
{
    // Sixteen tiles to a row, 18 apart, leave gaps of 10, well within the join gap, so a row can
    // form one group. At two words a tile, one node holds at most 127 of them.
    std::vector<Command> tiles;
    for (int i = 0; i < count; i++) tiles.push_back(tile8(8 + (i % 16) * 18, 8 + (i / 16) * 30));
    list.empty().node(tiles);
}

TEST_F(WsUiPrepass, ThirtyTwoItemsMakeTheHudDenseAndCentreEveryItem)
{
    GuestList few;
    // One item short of the limit: the normal grouping still applies, which the shared root below
    // confirms.
    put_tiles(few, 31);
    prepass(few.write());
    ASSERT_EQ(ws_ui_prepass_count, 31u);
    EXPECT_EQ(ws_auto_ui_dense, 0);
    EXPECT_EQ(ws_ui_prepass[1].root, 0u) << "a row of one style is one group";

    GuestList many;
    put_tiles(many, 32);
    const u32 start = many.write();
    prepass(start);
    ASSERT_EQ(ws_ui_prepass_count, 32u);
    EXPECT_EQ(ws_auto_ui_dense, 1);
    for (u32 i = 0; i < 32; i++) {
        EXPECT_EQ(ws_ui_prepass[i].anchor, kW / 2) << i;
        EXPECT_EQ(ws_ui_prepass[i].root, i) << i;
    }

    gpu_ws_set_gte_game_mode(1);
    prepass(start);
    EXPECT_EQ(ws_auto_ui_dense, 0) << "the GTE game-mode option";
    // Switched back off so that the next check depends on the split alone.
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_local_viewport_native_wide(1);
    gpu_ws_set_netplay_local_viewport(1, 0);
    // Age 0 on both sides means that both halves were drawn just now, which the local native split
    // needs; the assertion confirms it before the prepass relies on it.
    split_recent_left_age = split_recent_right_age = 0;
    ASSERT_EQ(ws_local_native_split(), 1);
    prepass(start);
    EXPECT_EQ(ws_auto_ui_dense, 0) << "a local native split";
}

// ---- Caps ----

TEST_F(WsUiPrepass, TheNodeCapAbandonsTheListAndTheLastAllowedNodeStillCounts)
{
    GuestList fits;
    // Together with the drawing node this makes exactly 8192 nodes, the most a list may have.
    for (int i = 0; i < WS_UI_PREPASS_NODES - 1; i++) fits.empty();
    fits.node({flat_rect(10, 200, 40, 10)});
    prepass(fits.write());
    EXPECT_EQ(ws_ui_prepass_node_count, 8192u);
    EXPECT_EQ(ws_ui_prepass_count, 1u);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_CAP], 0u);

    GuestList over;
    for (int i = 0; i < WS_UI_PREPASS_NODES; i++) over.empty();
    over.node({flat_rect(10, 200, 40, 10)});
    // Taken before the walk because the generation also moves for every node recorded, not just
    // once per prepass.
    const u32 gen = ws_ui_prepass_gen;
    prepass(over.write());
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_CAP], 1u);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_gen, gen + 1 + 8192 + 1) << "start, every recorded node, the abandon";
}

TEST_F(WsUiPrepass, ALoopingListIsAbandonedAtTheNodeCap)
{
    GuestList list;
    const u32 gen_before = ws_ui_prepass_gen;
    // write(2) links the last node back to node 2, so the end marker is never met and the node cap
    // is all that stops the walk.
    list.empty().node({flat_rect(10, 200, 40, 10)}).empty().empty();
    prepass(list.write(2)); // the HUD node is read once, then the two empty nodes for ever
    EXPECT_EQ(ws_ui_prepass_gen, gen_before + 1 + 8192 + 1);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_CAP], 1u);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    // The HUD rectangle was read before the loop began, yet it is dropped too: going over the node
    // cap discards the whole result, not just the remainder.
    EXPECT_EQ(ws_ui_prepass_count, 0u);
}

TEST_F(WsUiPrepass, TheTwoThousandFortyNinthItemCountsCap)
{
    GuestList list;
    list.empty();
    std::vector<Command> tiles;
    for (int i = 0; i < WS_UI_PREPASS_ITEMS + 1; i++) {
        // Keeps the tiles small and on the screen, so no other reject rule interferes with the
        // count.
        tiles.push_back(tile8(8 + (i % 30) * 10, 8 + (i / 30) % 20 * 10));
        // 120 tiles fill 240 words, within the 255 a node header can express. The 2049 tiles
        // become 17 full nodes and a last one of 9, all in the same rank since no empty node lies
        // between them.
        if (tiles.size() == 120) {
            list.node(tiles);
            tiles.clear();
        }
    }
    list.node(tiles);
    prepass(list.write());
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_CAP], 1u);
    // Unlike the node cap, a full item table keeps what it has gathered and only turns away the
    // surplus.
    EXPECT_EQ(ws_ui_prepass_count, 2048u);
}

TEST_F(WsUiPrepass, ATransferToVramEndsTheNodesWalkButNotTheList)
{
    GuestList list;
    // The word after the transfer header stands for pixel data that happens to look like a
    // rectangle command. Reading on would turn pixels into items, so the walk leaves the node
    // there. A polyline has no fixed length, so the walk cannot step over it either.
    list.empty()
        .node({flat_rect(10, 200, 8, 8), {0xA0000000u, xy(0, 0), xy(2, 1)}, {0x60202020u}, flat_rect(30, 200, 8, 8)})
        .node({flat_rect(50, 200, 8, 8), {0x48202020u, xy(0, 0), xy(5, 5)}, flat_rect(70, 200, 8, 8)})
        .node({flat_rect(90, 200, 8, 8), {0x60202020u, xy(100, 200)}}) // the last command runs past the node
        .node({flat_rect(110, 200, 8, 8)});
    prepass(list.write());
    EXPECT_EQ(item_sources(), (std::vector<u32>{list.command_address(1, 0), list.command_address(2, 0),
                                                list.command_address(3, 0), list.command_address(4, 0)}))
        << "a transfer, a polyline and a command longer than its node each end the node";
}

// ---- Checks while the list runs ----

class WsUiValidation : public WsUiPrepass {
protected:
    void SetUp() override
    {
        WsUiPrepass::SetUp();
        // Nodes 0, 1 and 2 are the empty node, the left rectangle and the right one. Both
        // rectangles share rank 0, so both are items and each node can be tampered with
        // separately.
        list.empty().node({flat_rect(10, 200, 40, 10)}).node({flat_rect(270, 200, 40, 10)});
        prepass(list.write());
        ASSERT_EQ(ws_ui_prepass_count, 2u);
    }
    // Usable once per test, since it expects the counters to stand at exactly 1. Any single
    // mismatch empties the whole prepass, not only the item concerned.
    void expect_emptied(int reason, u32 node)
    {
        EXPECT_EQ(ws_ui_stale_why[reason], 1u) << reason;
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_STALE], 1u);
        EXPECT_EQ(ws_ui_stale_addr, node);
        EXPECT_EQ(ws_ui_prepass_count, 0u);
        EXPECT_EQ(ws_ui_prepass_node_count, 0u);
        EXPECT_EQ(ws_ui_prepass_rank, WS_UI_RANK_NONE);
    }
    GuestList list;
};

TEST_F(WsUiValidation, AnUnchangedListPassesEveryCheck)
{
    for (int i = 0; i < 3; i++) {
        const u32 node = list.node_address(static_cast<std::size_t>(i));
        // The header hook gets the entire header word, the node hook only the word count. The loop
        // includes the empty node, since nodes without items are recorded and checked as well.
        gpu_ws_validate_linked_list_header(node, peek(node));
        gpu_ws_validate_linked_list_node(node, peek(node) >> 24);
    }
    EXPECT_EQ(ws_ui_prepass_count, 2u);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_STALE], 0u);
    // KSEG addresses resolve to the same nodes.
    gpu_ws_validate_linked_list_header(0x80000000u | list.node_address(1), peek(list.node_address(1)));
    EXPECT_EQ(ws_ui_prepass_count, 2u);
}

TEST_F(WsUiValidation, AChangedHeaderIsReasonThree)
{
    const u32 node = list.node_address(1);
    // Only the word handed to the hook differs, by one bit of the next address; RAM is unchanged.
    // The hook thus compares what the walker read with what the prepass recorded.
    gpu_ws_validate_linked_list_header(node, peek(node) ^ 1);
    expect_emptied(WS_UI_STALE_HEADER, node);
}

TEST_F(WsUiValidation, ANodeThePrepassNeverSawIsReasonTwo)
{
    gpu_ws_validate_linked_list_header(0x00150000u, 0x00FFFFFFu);
    expect_emptied(WS_UI_STALE_MISSING, 0x00150000u);
}

TEST_F(WsUiValidation, AMissingNodeAtTheNodeHookIsReasonTwoToo)
{
    gpu_ws_validate_linked_list_node(0x00150000u, 0);
    expect_emptied(WS_UI_STALE_MISSING, 0x00150000u);
}

TEST_F(WsUiValidation, AChangedCountAtTheNodeHookIsReasonFour)
{
    const u32 node = list.node_address(2);
    // The node really has 3 payload words. The count is compared before the payload, so this is
    // reported as a count change.
    gpu_ws_validate_linked_list_node(node, 4);
    expect_emptied(WS_UI_STALE_COUNT, node);
}

TEST_F(WsUiValidation, AChangedPayloadIsReasonFive)
{
    const u32 node = list.node_address(2);
    // Offset 8 skips the header and the opcode word and lands on the position, moving the
    // rectangle from 270 to 271. The count still matches, so only the payload comparison can catch
    // it.
    poke(node + 8, xy(271, 200));
    gpu_ws_validate_linked_list_node(node, 3);
    expect_emptied(WS_UI_STALE_PAYLOAD, node);
}

TEST_F(WsUiValidation, StaleCountersAreCumulativeAndChecksStopOnceEmpty)
{
    const u32 node = list.node_address(1);
    gpu_ws_validate_linked_list_header(node, 0);
    // The first call emptied the prepass, so this one has nothing to compare with and must not
    // count again.
    gpu_ws_validate_linked_list_header(node, 0);
    EXPECT_EQ(ws_ui_stale_why[WS_UI_STALE_HEADER], 1u) << "nothing is checked while the prepass is empty";
    prepass(list.write());
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_STALE], 0u) << "the reject counters start again";
    gpu_ws_validate_linked_list_header(node, 0);
    EXPECT_EQ(ws_ui_stale_why[WS_UI_STALE_HEADER], 2u);
}

TEST_F(WsUiValidation, NodesAreResortedOnlyWhenTheGenerationOrTheCountMoves)
{
    // The first lookup builds the sorted index table, which holds positions in the node array and
    // not the nodes themselves.
    ASSERT_NE(ws_ui_prepass_find_node(list.node_address(2)), nullptr);
    EXPECT_EQ(ws_ui_prepass_order_gen, ws_ui_prepass_gen);
    EXPECT_EQ(ws_ui_prepass_order_count, 3u);
    EXPECT_EQ((std::vector<u16>{ws_ui_prepass_order[0], ws_ui_prepass_order[1], ws_ui_prepass_order[2]}),
              (std::vector<u16>{0, 1, 2}));
    // A marked order survives lookups while nothing moved...
    std::swap(ws_ui_prepass_order[0], ws_ui_prepass_order[2]);
    // The result is ignored, since the table was shuffled on purpose. Only whether the lookup
    // rebuilt it matters.
    ws_ui_prepass_find_node(list.node_address(0));
    EXPECT_EQ(ws_ui_prepass_order[0], 2);
    // ...and is rebuilt, by unsigned key with ties by index, when the generation moves.
    ws_ui_prepass_nodes[0].key = 0x80000000u;
    ws_ui_prepass_nodes[1].key = ws_ui_prepass_nodes[2].key;
    // Changing keys by hand goes unnoticed by the lookup; moving the generation is what tells it
    // that the table is out of date.
    ws_ui_prepass_gen++;
    const WsUiNode *found = ws_ui_prepass_find_node(ws_ui_prepass_nodes[2].key);
    // As a signed number 0x80000000 would sort first. Node 0 coming last proves the unsigned
    // order, and nodes 1 and 2, now with equal keys, stay in index order.
    EXPECT_EQ((std::vector<u16>{ws_ui_prepass_order[0], ws_ui_prepass_order[1], ws_ui_prepass_order[2]}),
              (std::vector<u16>{1, 2, 0}));
    EXPECT_EQ(found, &ws_ui_prepass_nodes[1]) << "the lowest index of equal keys";
    EXPECT_EQ(ws_ui_prepass_find_node(0x80000000u), &ws_ui_prepass_nodes[0]);
    // The key lies between the recorded ones, so the search ends between two entries and must
    // report nothing rather than a neighbour.
    EXPECT_EQ(ws_ui_prepass_find_node(0x7FFFFFFCu), nullptr);
}

// The real DMA controller walks the list into the real GPU; the word `trigger` reaching the GPU
// writes `value` at `address` first, so that the change lands after the prepass and before the
// walker reaches the changed node.
struct DmaChange {
    // The write happens at most once per run. Tests assert done afterwards, because a trigger that
    // never arrived would make an unchanged list look like a passed check.
    u32 trigger = 0, address = 0, value = 0;
    bool done = false;
};
DmaChange g_change;
// Passed to the controller by address, so it lives in static storage and outlasts each test body.
DmaPorts g_ports;
void (*g_gpu_write)(u32) = nullptr;

void gpu_write_then_change(u32 word)
{
    // The GPU takes the word first and RAM changes after it, so the command carrying the trigger
    // runs as it was written.
    g_gpu_write(word);
    if (!g_change.done && word == g_change.trigger) {
        poke(g_change.address, g_change.value);
        g_change.done = true;
    }
}

class WsUiThroughTheWalker : public WsUiPrepass {
protected:
    void SetUp() override
    {
        WsUiPrepass::SetUp();
        reset_guest_clock_for_test();
        dma_set_ports(nullptr);
        g_ports = *dma_ports();
        // Taken from the ports as they stand after the reset above. Had a previous test's wrapper
        // still been installed, the saved function would be the wrapper itself and it would call
        // itself without end.
        g_gpu_write = g_ports.gpu_write_gp0;
        g_ports.gpu_write_gp0 = gpu_write_then_change;
        dma_set_ports(&g_ports);
        dma_init();
        psx_devices_mmio_sync();
        // The DMA control register holds four bits per channel, the top one being the enable.
        // Channel 2, the GPU's, gets 0xB, so it is enabled.
        dma_write(0x1F8010F0u, 0x0FEDCBA9u);
        g_change = DmaChange{};
        // The unusual colour makes the first command word 0x60ABCDEF, which occurs nowhere else in
        // the list and so works as the trigger.
        list.empty().node({flat_rect(10, 200, 40, 10, 0xABCDEF)}).node({flat_rect(270, 200, 40, 10)});
        list.write();
    }
    void TearDown() override
    {
        // The controller is reset while the wrapper is still in place, then the ports go back to
        // the defaults, so the next test starts with neither a pending transfer nor the hook.
        dma_init();
        dma_set_ports(nullptr);
        reset_guest_clock_for_test();
        WsUiPrepass::TearDown();
    }
    void run_list()
    {
        // The control value selects transfer from RAM (bit 0), linked-list mode (0x400) and start
        // (bit 24). The block count is 0 because a linked list gets its lengths from its headers.
        dma_test::start(2, list.node_address(0), 0, 0x01000401u);
        // The walk has to be over before a test looks at the results; a list still running would
        // leave the checks half done.
        ASSERT_FALSE(dma_gpu_linked_list_active());
    }
    void change_after_first_hud_rect(u32 address, u32 value) { g_change = DmaChange{0x60ABCDEFu, address, value}; }
    GuestList list;
};

TEST_F(WsUiThroughTheWalker, AnUnchangedListKeepsItsItemsAndTheGpuRanksTheNodesAsThePrepassDid)
{
    // The test never calls prepass(), so the items found below come from the walk calling the
    // hooks itself.
    run_list();
    EXPECT_EQ(ws_ui_prepass_count, 2u);
    EXPECT_EQ(ws_ui_prepass_rank, 0);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_STALE], 0u);
    EXPECT_EQ(gp0_ot_rank, 0xFFFF) << "the end of the walk";
}

TEST_F(WsUiThroughTheWalker, APayloadWrittenBeforeItsNodeRunsIsReasonFive)
{
    // Adding 4 to the command's address skips the opcode word, so the position word changes while
    // node 2 has not yet been reached.
    change_after_first_hud_rect(list.command_address(2, 0) + 4, xy(271, 200));
    run_list();
    ASSERT_TRUE(g_change.done);
    EXPECT_EQ(ws_ui_stale_why[WS_UI_STALE_PAYLOAD], 1u);
    EXPECT_EQ(ws_ui_stale_addr, list.node_address(2));
    EXPECT_EQ(ws_ui_prepass_count, 0u);
}

TEST_F(WsUiThroughTheWalker, AHeaderOrCountWrittenBeforeItsNodeRunsIsReasonThree)
{
    const u32 node = list.node_address(2);
    // The count is the top byte of the header, so adding 0x01000000 raises it from 3 to 4 and
    // leaves the link alone. Since the header hook sees the whole word, it catches the change
    // before the count is checked on its own.
    change_after_first_hud_rect(node, peek(node) + 0x01000000u); // one more payload word
    run_list();
    ASSERT_TRUE(g_change.done);
    EXPECT_EQ(ws_ui_stale_why[WS_UI_STALE_HEADER], 1u);
    EXPECT_EQ(ws_ui_stale_why[WS_UI_STALE_COUNT], 0u) << "the header is checked first";
    EXPECT_EQ(ws_ui_stale_addr, node);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
}

// ---- The command lookup ----

TEST_F(WsUiPrepass, TheCurrentCommandFindsItsItemOnlyWhileItsWordsAreUnchanged)
{
    GuestList list;
    const Command hud = flat_rect(10, 200, 40, 10);
    list.empty().node({hud, flat_rect(60, 200, 40, 10)});
    prepass(list.write());
    // The KSEG0 form of the address must lead to the same item, since the prepass stores keys
    // without the segment bits.
    executing(0x80000000u | list.command_address(1, 0), hud);
    EXPECT_EQ(ws_auto_ui_item(), &ws_ui_prepass[0]);
    EXPECT_EQ(ws_auto_ui_candidate_count, 1u);
    executing(list.command_address(1, 0) + 0x200000u, hud); // a RAM mirror has the same key
    EXPECT_EQ(ws_auto_ui_item(), &ws_ui_prepass[0]);
    // The node's address is that of its header, 4 bytes before the command. It misses without
    // emptying the prepass, as the unchanged item count below shows.
    executing(list.node_address(1), hud);
    EXPECT_EQ(ws_auto_ui_item(), nullptr) << "no item at that address";
    gp0_cmd_source_addr = -1;
    EXPECT_EQ(ws_auto_ui_item(), nullptr) << "not from guest memory";
    EXPECT_EQ(ws_ui_prepass_count, 2u);

    // RAM still holds the old command; what differs is the words being executed. The guard hash is
    // compared with those words.
    executing(list.command_address(1, 0), flat_rect(11, 200, 40, 10));
    EXPECT_EQ(ws_auto_ui_item(), nullptr);
    EXPECT_EQ(ws_ui_stale_why[WS_UI_STALE_COMMAND], 1u);
    EXPECT_EQ(ws_ui_stale_addr, list.command_address(1, 0));
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    executing(list.command_address(1, 1), flat_rect(60, 200, 40, 10));
    EXPECT_EQ(ws_auto_ui_item(), nullptr) << "no command of the list finds an item any more";
    // Only the two lookups that returned an item were counted; the misses and the mismatch were
    // not.
    EXPECT_EQ(ws_auto_ui_candidate_count, 2u);
}

TEST_F(WsUiPrepass, AWordCountThatDiffersAlsoInvalidates)
{
    GuestList list;
    const Command hud = flat_rect(10, 200, 40, 10);
    list.empty().node({hud});
    prepass(list.write());
    // The same command cut to two words: the recorded length of 3 no longer matches, which is
    // enough to empty the prepass.
    executing(list.command_address(1, 0), {hud[0], hud[1]});
    EXPECT_EQ(ws_auto_ui_item(), nullptr);
    EXPECT_EQ(ws_ui_stale_why[WS_UI_STALE_COMMAND], 1u);
}

TEST_F(WsUiPrepass, TheLookupNeedsTheSquashToApply)
{
    GuestList list;
    const Command hud = flat_rect(10, 200, 40, 10);
    list.empty().node({hud});
    prepass(list.write());
    executing(list.command_address(1, 0), hud);
    gpu_ws_set_native_scene_predicate([] { return 1; });
    EXPECT_EQ(ws_auto_ui_item(), nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    // The item is back without a new prepass, so a native scene only blocks the lookup and does
    // not discard what was gathered.
    EXPECT_NE(ws_auto_ui_item(), nullptr);
}

TEST_F(WsUiPrepass, SettingTheSquashEmptiesThePrepassAndZeroesBothCounters)
{
    GuestList list;
    const Command hud = flat_rect(10, 200, 40, 10);
    list.empty().node({hud});
    prepass(list.write());
    executing(list.command_address(1, 0), hud);
    ASSERT_NE(ws_auto_ui_item(), nullptr);
    // Values the setter must clear, given by hand because nothing in this test would raise them.
    ws_auto_ui_transform_count = 5;
    ws_auto_ui_dense = 1;
    const u32 gen = ws_ui_prepass_gen;
    // The switch is already 1. Setting the same value still empties everything, so callers can use
    // it as a reset.
    gpu_ws_set_auto_ui_squash(1);
    EXPECT_EQ(ws_auto_ui_squash, 1);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    EXPECT_EQ(ws_ui_prepass_rank, WS_UI_RANK_NONE);
    EXPECT_EQ(ws_auto_ui_dense, 0);
    EXPECT_EQ(ws_ui_prepass_gen, gen + 1);
    EXPECT_EQ(ws_auto_ui_candidate_count, 0u);
    EXPECT_EQ(ws_auto_ui_transform_count, 0u);
    // Any nonzero value is stored as 1.
    gpu_ws_set_auto_ui_squash(7);
    EXPECT_EQ(ws_auto_ui_squash, 1);
    gpu_ws_set_auto_ui_squash(0);
    EXPECT_EQ(ws_auto_ui_squash, 0);
}

// ---- Split views ----

class WsUiSplit : public WsUiPrepass {
protected:
    void SetUp() override
    {
        WsUiPrepass::SetUp();
        gpu_ws_set_netplay_local_viewport(1, 0);
        // 8 is the oldest age at which a half still counts as live; a later test shows that 9 does
        // not.
        split_recent_left_age = 8;
        split_recent_right_age = 0;
    }
    // A score box across the middle of the screen, and a HUD element on the left.
    void run(const Command &middle)
    {
        // A fresh list at the same base address, so a test can call run() repeatedly and the new
        // list replaces the old one in RAM.
        list = GuestList();
        list.empty().node({middle, flat_rect(10, 200, 40, 10)});
        prepass(list.write());
        ASSERT_EQ(ws_ui_prepass_count, 2u);
    }
    GuestList list;
};

TEST_F(WsUiSplit, AFullAreaGroupAcrossTheMiddleIsCentredInBothViews)
{
    // Covers 150-170, so the middle at 160 lies strictly inside it.
    const Command score = flat_rect(150, 20, 20, 10);
    run(score);
    EXPECT_EQ(ws_ui_prepass[0].split_centre, 1);
    EXPECT_EQ(ws_ui_prepass[0].anchor, kW / 2);
    EXPECT_EQ(ws_ui_prepass[1].split_centre, 0);
    EXPECT_EQ(ws_ui_prepass[1].anchor, 0);
    // The GP0 path then draws it twice.
    split_recent_left_age = 0;
    executing(list.command_address(1, 0), score);
    EXPECT_EQ(gpu_ws_shared_ui_twice(0x60), 1);
    executing(list.command_address(1, 1), flat_rect(10, 200, 40, 10));
    EXPECT_EQ(gpu_ws_shared_ui_twice(0x60), 0);
}

TEST_F(WsUiSplit, TheGroupMustCrossTheMiddleAndStaySmall)
{
    struct Case {
        const char *what;
        Command command;
        u8 centred;
    };
    // The box must start before 160 and end after it; touching the middle is not enough. The two
    // oversized cases break only one limit each, so the too-big rule still keeps them as items and
    // what fails is the centring alone.
    const std::vector<Case> cases = {
        {"ends at the middle", flat_rect(140, 20, 20, 10), 0},
        {"starts at the middle", flat_rect(160, 20, 20, 10), 0},
        {"W/2 wide", flat_rect(80, 20, 160, 10), 1},
        {"wider than W/2", flat_rect(80, 20, 161, 10), 0},
        {"H/4 tall", flat_rect(150, 20, 20, 60), 1},
        {"taller than H/4", flat_rect(150, 20, 20, 61), 0},
    };
    for (const Case &c : cases) {
        run(c.command);
        EXPECT_EQ(ws_ui_prepass[0].split_centre, c.centred) << c.what;
    }
}

TEST_F(WsUiSplit, SplitCentresNeedLiveSplitViewsAndEveryMemberDrawnFullArea)
{
    const Command score = flat_rect(150, 20, 20, 10);
    split_recent_left_age = 9;
    run(score);
    EXPECT_EQ(ws_ui_prepass[0].split_centre, 0) << "a half not drawn for 9 frames";
    split_recent_left_age = 0;
    const u32 gate_value = 3;
    // Takes a guest address, a list of accepted values and its length. With 4 at that address the
    // gate is shut, and with 3 it opens.
    gpu_ws_set_local_viewport_state_gate(0x80002000u, &gate_value, 1);
    wsview::poke_word(0x80002000u, 4);
    run(score);
    EXPECT_EQ(ws_ui_prepass[0].split_centre, 0) << "the state gate does not hold";
    wsview::poke_word(0x80002000u, 3);
    run(score);
    EXPECT_EQ(ws_ui_prepass[0].split_centre, 1);

    list = GuestList();
    // The first E4 word narrows the area to 0-200 just for the score box and the second restores
    // it for the HUD element, so the lost centring comes from the score box's own draw area.
    list.empty().node({{0xE4000000u | 200u}, score, {0xE4000000u | 319u}, flat_rect(10, 200, 40, 10)});
    prepass(list.write());
    EXPECT_EQ(ws_ui_prepass[0].split_centre, 0) << "drawn into a narrower area";

    gpu_ws_set_netplay_local_viewport(0, 0);
    run(score);
    EXPECT_EQ(ws_ui_prepass[0].split_centre, 0) << "no local viewport configured";
}

// ---- JSON ----

TEST_F(WsUiPrepass, TheJsonReportWritesTheStateItsDroppedItemsAndItsItems)
{
    GuestList list;
    list.empty()
        .node({flat_rect(100, 100, 30, 30, 0x112233)})
        .empty()
        .node({flat_rect(10, 200, 40, 10), {0x74808080u, xy(280, 16), 0x7FC00000u}});
    // Where the printed addresses come from: the nodes start at 0x100000, 0x100004, 0x100014 and
    // 0x100018. The first item follows the last header at 0x10001C, and the second lies three
    // words later at 0x100028.
    prepass(list.write());
    char text[4096];
    const int n = psx_ws_ui_groups_json(text, sizeof text);
    const std::string expected =
        "\"active\":1,\"squash\":1,\"dense\":0,\"rank\":1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
        "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,\"rank\":1,\"stale\":0},"
        "\"stale_why\":[0,0,0,0,0],\"stale_addr\":\"0x00000000\",\"backing_panels\":0,\"enclosed_parts\":0,\"n\":2,"
        "\"rank_dropped\":[{\"op\":\"60\",\"rank\":0,\"x\":100,\"w\":30,\"y\":100,\"h\":30}],"
        "\"items\":[{\"i\":0,\"op\":\"60\",\"key\":\"2e2ac0a8\",\"root\":0,\"x\":10,\"w\":40,\"y\":200,\"h\":10,"
        "\"band\":8,\"family\":2,\"anchor\":0,\"src\":\"0010001c\"},"
        "{\"i\":1,\"op\":\"74\",\"key\":\"2efa13c2\",\"root\":1,\"x\":280,\"w\":8,\"y\":16,\"h\":8,\"band\":0,"
        "\"family\":2,\"anchor\":320,\"src\":\"00100028\"}]";
    EXPECT_EQ(std::string(text), expected);
    // The returned length counts the terminating zero.
    EXPECT_EQ(n, static_cast<int>(expected.size()) + 1);
}

TEST_F(WsUiPrepass, TheJsonReportPrintsNoRankAsMinusOneAndTheStaleKeyInCapitals)
{
    GuestList list;
    list.empty().node({flat_rect(10, 200, 40, 10)});
    prepass(list.write());
    // No node was recorded at this address, so the second stale reason goes up and the prepass is
    // emptied. The hex digits in the address make the letter case of the output visible.
    gpu_ws_validate_linked_list_header(0x001ABCD0u, 0);
    char text[4096];
    psx_ws_ui_groups_json(text, sizeof text);
    const std::string s = text;
    EXPECT_NE(s.find("\"rank\":-1,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"stale\":1},\"stale_why\":[0,1,0,0,0],\"stale_addr\":\"0x001ABCD0\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"n\":0,\"rank_dropped\":[],\"items\":[]"), std::string::npos) << s;
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(0, 0, 0, 0, 0);
    psx_ws_ui_groups_json(text, sizeof text);
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // report begins.
    EXPECT_EQ(std::string(text).rfind("\"active\":0,\"squash\":0,", 0), 0u) << text;
}

TEST_F(WsUiPrepass, TheJsonReportStopsAddingRecordsNearTheEndOfItsBuffer)
{
    GuestList list;
    list.empty().node({flat_rect(100, 100, 30, 30)}).empty().node({flat_rect(10, 200, 40, 10)});
    prepass(list.write());
    char full[4096];
    psx_ws_ui_groups_json(full, sizeof full);
    const std::string whole = full;
    // The head is everything up to and including the opening bracket; 16 is the length of that key
    // with its quotes, colon and bracket.
    const std::string head = whole.substr(0, whole.find("\"rank_dropped\":[") + 16);
    const std::string dropped = "{\"op\":\"60\",\"rank\":0,\"x\":100,\"w\":30,\"y\":100,\"h\":30}";
    ASSERT_NE(whole.find(head + dropped + "],\"items\":[{"), std::string::npos);

    // A dropped record is written only when more than 120 bytes are left, far more than it needs,
    // which keeps room for the closing text. With exactly 120 the report leaves it out but still
    // ends properly.
    std::vector<char> text(head.size() + 120);
    int n = psx_ws_ui_groups_json(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(text.data()), head + "],\"items\":[]") << "120 bytes left: no dropped record";
    EXPECT_EQ(n, static_cast<int>(std::strlen(text.data())) + 1);

    // Filling the buffer with x means that a missing terminator would show up as stray characters
    // instead of passing unnoticed over zeros.
    text.assign(head.size() + 121, 'x');
    n = psx_ws_ui_groups_json(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(text.data()), head + dropped + "],\"items\":[]");
    EXPECT_EQ(n, static_cast<int>(std::strlen(text.data())) + 1);

    const std::string before_items = head + dropped + "],\"items\":[";
    // The same scheme with a larger reserve: an item needs more than 220 bytes left. One byte
    // more, below, gives the full report.
    text.assign(before_items.size() + 220, 'x');
    psx_ws_ui_groups_json(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(text.data()), before_items + "]") << "220 bytes left: no item";
    text.assign(before_items.size() + 221, 'x');
    psx_ws_ui_groups_json(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(text.data()), whole);

    char tiny[8];
    n = psx_ws_ui_groups_json(tiny, sizeof tiny);
    // Seven characters and the terminator fill the eight bytes, so even a buffer too small for the
    // first key yields a terminated string, and the returned length stays within the buffer.
    EXPECT_EQ(std::string(tiny), "\"active");
    EXPECT_EQ(n, 8);
    EXPECT_EQ(psx_ws_ui_groups_json(nullptr, 100), 0);
}

} // namespace
