// Backdrops of native-wide frames: the backdrop x and the widened bounds of backdrop sites, the
// event ring and its JSON, membership of the current command, the stretch of full-width backdrop
// quads, the drawing phase, and the coverage evaluation over records that the GP0 command path
// fills while it executes rectangles. The frame counter is wrapped at link time (see the CMake
// file); tags are written by the real writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../gpu/recording_backend.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/widescreen.h"
#include "geometry/ws_backdrop.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_render_state.h"
#include "geometry/ws_tags.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "mods/mod_api.h"
#include "tests/geometry/gp0_command_support.h"

namespace {

using namespace gp0_test;

// The tests move this by hand. Functions under test that ask for the frame number get this value,
// so frame ages and frame changes are exact and no frame has to be rendered.
u32 g_frame = 0;

} // namespace

extern "C" {
// The GPU's frame counter is a C++ function: its wrap goes by the mangled name.
u32 __wrap__Z16gpu_frame_numberv(void) { return g_frame; }
}

namespace {

constexpr u32 kPacket = 0x80010000u;
// The command's first word lies one word past the packet's start. Tags are written with the packet
// address, while the GPU's source address is that of the command, so tests pass kPacket to the tag
// writers and kCommand to executing().
constexpr u32 kCommand = kPacket + 4;
// Lies 0x100 bytes above kPacket. The source range test relies on this order: its command address
// is the higher of the two.
constexpr u32 kOtherPacket = 0x80010100u;
constexpr u32 kAnchorWord = 0x800F0000u;

// A flat textured quad: palette 0x1234 in the third word, texture page 0x0123 in the fifth.
const std::vector<u32> kTexturedQuad = {0x2C808080u, xy(0, 0),   0x12340000u, xy(320, 0), 0x01230000u,
                                        xy(0, 240),  0x00000000u, xy(320, 240), 0x00000000u};
// Opcode 0x28 has neither the texture bit nor the Gouraud bit (0x10), so this quad counts as
// untextured and does not end the backdrop phase.
const std::vector<u32> kFlatQuad = {0x28000000u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)};
// A variable-size textured rectangle; the last word holds height and width, 0x00F0 = 240 and
// 0x0140 = 320.
const std::vector<u32> kTexturedRect = {0x64808080u, xy(0, 0), 0x56780000u, 0x00F00140u};

// Read through native_scene() once a test installs that function as the predicate. Until then,
// changing it has no effect, and SetUp sets it back to 0.
int g_native_scene = 0;
int native_scene() { return g_native_scene; }

class WsBackdrop : public ::testing::Test {
protected:
    // The frame number is set before the wide frame is started, so state stamped during that start
    // carries 5000. The recorded calls are cleared last, which drops those made by the setup
    // itself.
    void SetUp() override
    {
        g_frame = 5000;
        g_native_scene = 0;
        start_wide_320x240_frame(clear_tables);
        clear_recorded_calls();
    }
    // Everything put back here is global and outlives the fixture object. A switch, predicate or
    // tag left behind would change the answers of whichever test runs next.
    void TearDown() override
    {
        gpu_ws_config_reset();
        gpu_ws_set_native_scene_predicate(nullptr);
        ws_native_wide_switches_reset();
        ws_backdrop_reset();
        gpu_ws_reset_scene_state();
        clear_tables();
        gp0_cmd_source_addr = -1;
        g_ws_bd_from_interp = 0;
    }

    // Static, so that SetUp can hand it to start_wide_320x240_frame as a plain function. It
    // empties all four tag tables, since a leftover entry for kPacket would match in a later test
    // that reuses the address.
    static void clear_tables()
    {
        clear_table(ws_tags);
        clear_table(ws_background_tags);
        clear_table(ws_hud_anchor_tags);
        clear_table(ws_primitive_roles);
    }
    // The last argument picks the mode: 2 is native wide, 1 squeeze and 0 off. Passing 4:3 keeps
    // the mode but leaves no side offset, which some tests use to isolate the effect of the
    // offset.
    static void native_wide(int num = 16, int den = 9) { gpu_ws_configure(num, den, kAnchorWord, 0, 2); }
    // The packet in RAM and the GPU executing its command.
    static void running(u32 packet, const std::vector<u32> &command)
    {
        put_packet(packet, command);
        executing(packet + 4, command);
    }
};

TEST_F(WsBackdrop, TheFixtureShowsA320By240NativeWideDisplayWithASideOffsetOf53)
{
    // 240 lines at 16:9 give 426 whole pixels; the 106 beyond 320 are split into 53 on each side.
    // The numbers -53 and 373 in the later tests come from this.
    native_wide();
    EXPECT_EQ(ws_disp_w(), 320);
    EXPECT_EQ(ws_nw_offset(), 53);
    EXPECT_EQ(ws_native_wide_active(), 1);
}

// ---- the backdrop x ----

TEST_F(WsBackdrop, NativeWideMapsTheBackdropXOntoTheWideFrame)
{
    native_wide();
    // c = 160: 160 + (426 * (x - 160) +- 160) / 320.
    const struct {
        // For x = 0, 426 * -160 = -68160; the rounding term makes it -68320, and dividing by 320
        // truncates to -213, so 160 - 213 = -53. The rounding term takes the sign of the product,
        // which keeps both sides symmetric: 80 and 240 land 107 pixels either side of 160.
        s32 x, expected;
    } cases[] = {{0, -53}, {320, 373}, {160, 160}, {80, 53}, {240, 267}, {-32767, -43674}};
    for (const auto &c : cases) EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(c.x)), c.expected) << c.x;
}

TEST_F(WsBackdrop, SqueezeModeScalesTheBackdropXAboutTheViewCentre)
{
    gpu_ws_configure(16, 9, kAnchorWord, 0, 1); // 3/4 about 160
    EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(0)), 40);
    // x = 2 lies 158 left of the centre, and 158 * 3/4 = 118.5. Rounding away from zero gives 119,
    // hence 160 - 119 = 41; truncation would give 42.
    EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(2)), 41) << "-118.5 rounds away from zero";
    EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(320)), 280);
}

TEST_F(WsBackdrop, OtherwiseTheBackdropXIsUnchanged)
{
    gpu_ws_configure(16, 9, kAnchorWord, 0, 0);
    EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(-7)), -7) << "widescreen off";
    native_wide();
    gpu_ws_set_native_scene_predicate(native_scene);
    // Without the predicate, x = 0 would map to -53 here and to 40 in the squeeze case below. Both
    // staying 0 shows that a native scene overrides either mode, and that reconfiguring keeps the
    // predicate installed.
    g_native_scene = 1;
    EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(0)), 0) << "a native scene";
    gpu_ws_configure(16, 9, kAnchorWord, 0, 1);
    EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(0)), 0) << "squeeze in a native scene";
    gpu_ws_configure(4, 3, kAnchorWord, 0, 1);
    // The predicate goes back to 0 so that the 4:3 shape alone can explain the unchanged x.
    g_native_scene = 0;
    EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(0)), 0) << "no squeeze at 4:3";
}

// ---- widened bounds ----

class WsBackdropValue : public WsBackdrop {
protected:
    // The margin of 53 is the one the adaptive cases compute with, and the second hook argument
    // must be 1 or psx_ws_backdrop_value returns its input. Both have to follow the base SetUp and
    // the native-wide configuration.
    void SetUp() override
    {
        WsBackdrop::SetUp();
        native_wide();
        gpu_ws_set_margin_override(53);
        gpu_ws_set_auto_hooks(0, 1);
    }
    void TearDown() override
    {
        // -1 takes the override away again, before the base class resets the remaining
        // configuration.
        gpu_ws_set_margin_override(-1);
        WsBackdrop::TearDown();
    }
};

TEST_F(WsBackdropValue, EachMarginSettingWidensTheBoundsItsOwnWay)
{
    struct Case {
        int margin;
        u32 value;
        // A nonzero upper marks a right-hand bound, which grows; zero marks a lower bound, which
        // shrinks.
        int upper, speed;
        u32 expected;
    };
    // The adaptive results stay within 0 to 0x7FFF: 0x7F00 + 0x3FFF would pass the top and is held
    // at 0x7FFF. The negative margins -1 and -7 open the bound completely, to 0x7FFF or 0,
    // whatever the speed. A positive margin is added or subtracted as it is, so 3 - 5 wraps to
    // 0xFFFFFFFE.
    const Case cases[] = {
        {WS_BD_MARGIN_ADAPTIVE, 100, 1, 3, 101},        // e = ceil(3 * 53 / 320) = 1
        {WS_BD_MARGIN_ADAPTIVE, 0, 0, 3, 0},            // clamped at 0
        {WS_BD_MARGIN_ADAPTIVE, 100, 0, -3, 99},        // the speed's magnitude
        {WS_BD_MARGIN_ADAPTIVE, 100, 1, 0, 100},        // no speed, no widening
        {WS_BD_MARGIN_ADAPTIVE, 100, 1, 100000, 16483}, // e capped at 0x3FFF
        {WS_BD_MARGIN_ADAPTIVE, 0x7F00, 1, 100000, 0x7FFF},
        {-1, 5, 1, 3, 0x7FFF},
        {-1, 5, 0, 3, 0},
        {-7, 5, 1, 0, 0x7FFF},
        {5, 10, 1, 3, 15},
        {5, 3, 0, 3, 0xFFFFFFFEu}, // unclamped
        {0, 1234, 1, 3, 1234},
    };
    for (const Case &c : cases) {
        g_ws_bd_margin = c.margin;
        EXPECT_EQ(psx_ws_backdrop_value(c.value, c.upper, c.speed, 0, 0), c.expected)
            << "margin " << c.margin << " value " << c.value << " upper " << c.upper << " speed " << c.speed;
    }
}

TEST_F(WsBackdropValue, TheAdaptiveMarginFollowsTheConfiguredMargin)
{
    gpu_ws_set_adaptive_backdrop_preload(1);
    EXPECT_EQ(g_ws_bd_margin, WS_BD_MARGIN_ADAPTIVE);
    // With a margin of 320 the extension is 3 * 320 / 320 = 3, so 100 becomes 103. The margin is
    // read at the time of the call; the preload need not be set again after a change.
    gpu_ws_set_margin_override(320);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 3, 0, 0), 103u);
    // Switching the adaptive preload off leaves a margin of 0, which widens nothing, and does not
    // bring back an earlier margin.
    gpu_ws_set_adaptive_backdrop_preload(0);
    EXPECT_EQ(g_ws_bd_margin, 0);
}

TEST_F(WsBackdropValue, NothingIsWidenedWithoutHooksOrOutsideNativeWide)
{
    // A margin of -1 would turn the upper bound 5 into 0x7FFF, so an answer of 5 proves that the
    // call was refused.
    g_ws_bd_margin = -1;
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(psx_ws_backdrop_preload(), 0);
    EXPECT_EQ(psx_ws_backdrop_value(5, 1, 3, 0, 0), 5u);
    gpu_ws_set_auto_hooks(0, 1);
    EXPECT_EQ(psx_ws_backdrop_preload(), 1);
    gpu_ws_configure(16, 9, kAnchorWord, 0, 1);
    EXPECT_EQ(psx_ws_backdrop_preload(), 0);
    EXPECT_EQ(psx_ws_backdrop_value(5, 1, 3, 0, 0), 5u);
    // Refused calls leave no event either; the ring counts bounds that passed through the
    // widening.
    EXPECT_EQ(s_bd_ring_seq, 0u);
}

TEST_F(WsBackdropValue, EventsAreAppendedUnlessTheInterpreterMarkedTheCall)
{
    g_ws_bd_margin = 5;
    g_frame = 5007;
    // The speed is given as -3 and recorded as its magnitude 3. In k, 2 stands for an upper bound
    // and 1 for a lower one. The arguments 11 and 12 do not show up in the fields checked below.
    EXPECT_EQ(psx_ws_backdrop_value(40, 1, -3, 11, 12), 45u);
    ASSERT_EQ(s_bd_ring_seq, 1u);
    const WsBackdropEvent &e = s_bd_ring[0];
    EXPECT_EQ(e.f, 5007u);
    EXPECT_EQ(e.pc, 0u);
    EXPECT_EQ(e.o, 40);
    EXPECT_EQ(e.fin, 45);
    EXPECT_EQ(e.k, 2);
    EXPECT_EQ(e.wc, 3);
    EXPECT_EQ(e.ext + e.cam + e.cnt, 0);
    EXPECT_EQ(e.base | e.dl, 0u);
    EXPECT_EQ(psx_ws_backdrop_value(40, 0, 3, 0, 0), 35u);
    EXPECT_EQ(s_bd_ring[1].k, 1);

    // The mark is good for one call: the bound is still widened to 45, but no event is appended,
    // and the flag is back at 0 afterwards. If it stayed set, the next unmarked call would go
    // unrecorded.
    g_ws_bd_from_interp = 1;
    EXPECT_EQ(psx_ws_backdrop_value(40, 1, 3, 0, 0), 45u);
    EXPECT_EQ(s_bd_ring_seq, 2u) << "the interpreter records its own event";
    EXPECT_EQ(g_ws_bd_from_interp, 0);

    // The flag must be consumed even when nothing is widened. Otherwise a mark made while the
    // hooks are off would silence a later, unrelated call.
    gpu_ws_set_auto_hooks(0, 0);
    g_ws_bd_from_interp = 1;
    EXPECT_EQ(psx_ws_backdrop_value(40, 1, 3, 0, 0), 40u);
    EXPECT_EQ(g_ws_bd_from_interp, 0) << "cleared on every call";
}

// ---- sites ----

TEST_F(WsBackdrop, TwentySitesKeepTheFirstSixteenMaskedTo29Bits)
{
    std::vector<u32> pcs;
    // Sites are four bytes apart, one per instruction: entry 15 is 0x8001003C, stored as
    // 0x0001003C, and the seventeenth is 0x80010040.
    for (u32 i = 0; i < 20; i++) pcs.push_back(0x80010000u + 4 * i);
    psx_ws_set_backdrop_sites(pcs.data(), 20);
    ASSERT_EQ(ws_backdrop_site_n, 16);
    EXPECT_EQ(ws_backdrop_sites[0], 0x00010000u);
    EXPECT_EQ(ws_backdrop_sites[15], 0x0001003Cu);
    // 0xA001003C and 0x8001003C are two views of the same physical word; dropping the top three
    // bits makes them equal.
    EXPECT_EQ(psx_ws_is_backdrop_site(0xA001003Cu), 1) << "compared on 29 bits";
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80010040u), 0) << "the 17th was dropped";
    psx_ws_set_backdrop_sites(pcs.data(), 0);
    EXPECT_EQ(ws_backdrop_site_n, 0);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80010000u), 0);
    // A null list with a nonzero count is accepted and leaves the site list empty.
    psx_ws_set_backdrop_sites(nullptr, 3);
    EXPECT_EQ(ws_backdrop_site_n, 0);
}

// ---- the ring ----

TEST_F(WsBackdrop, TheRingShowsTheLast512EventsOldestFirst)
{
    // 600 events into 512 slots overwrite the first 88, so the oldest left is sequence 88 = 0x58
    // and the newest 599 = 0x257. The sequence doubles as the pc to make that visible. 0x18000 and
    // 0xFFFF check that both bounds are cut to 16 bits and printed signed, as -32768 and -1.
    for (int seq = 0; seq < 600; seq++) psx_ws_backdrop_ring_note(seq, 1, 2, 0x18000, 0xFFFF, 3, -4, 5, 0x80070000, 0x10);
    std::vector<char> buf(1 << 20);
    const int ret = psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
    const std::string text(buf.data());
    // The return value counts the terminating zero, hence one more than the text length.
    EXPECT_EQ(ret, static_cast<int>(text.size()) + 1);
    // The text begins with a key and has no enclosing braces, so a caller has to put it inside a
    // JSON object of its own.
    const std::string first = "\"seq\":600,\"n\":512,\"ents\":[{\"f\":5000,\"pc\":\"00000058\",\"k\":1,\"wc\":2,"
                              "\"o\":-32768,\"fin\":-1,\"ext\":3,\"cam\":-4,\"cnt\":5,\"base\":\"80070000\","
                              "\"dl\":\"00000010\"},{\"f\":5000,\"pc\":\"00000059\"";
    EXPECT_EQ(text.substr(0, first.size()), first) << "sequence 88 first";
    EXPECT_NE(text.find("\"pc\":\"00000257\""), std::string::npos) << "sequence 599 last";
    EXPECT_EQ(text.back(), ']');
}

TEST_F(WsBackdrop, RingRecordsStop200BytesBeforeTheBuffersEnd)
{
    // Each record takes over 100 characters, so 40 of them cannot fit in 1000 bytes and the output
    // has to be cut between two records.
    for (int seq = 0; seq < 40; seq++) psx_ws_backdrop_ring_note(seq, 1, 2, 3, 4, 5, 6, 7, 8, 9);
    constexpr int kSize = 1000;
    char buf[kSize];
    const int ret = psx_ws_backdrop_ring_json(buf, kSize);
    const std::string text(buf);
    ASSERT_EQ(ret, static_cast<int>(text.size()) + 1);
    ASSERT_EQ(text.back(), ']');
    const std::size_t last_record = text.rfind('{');
    const int before_last = static_cast<int>(last_record);
    // The closing bracket is the last character, so this is the offset where another record would
    // have started. Together the two checks pin the limit from both sides without depending on the
    // exact record length.
    const int after_last = static_cast<int>(text.size()) - 1;
    EXPECT_GT(kSize - before_last, 200) << "the last record began more than 200 bytes from the end";
    EXPECT_LE(kSize - after_last, 200) << "and no record followed once 200 bytes or fewer were left";
    // A null buffer yields 0, which differs from the smallest successful result because that
    // includes the terminating zero.
    EXPECT_EQ(psx_ws_backdrop_ring_json(nullptr, 10), 0);
}

// ---- the quad stretch ----

class WsBackdropStretch : public WsBackdrop {
protected:
    // The stretch also depends on the command being executed: its packet address is what a HUD
    // anchor tag is looked up by. A quad is therefore set running before the coordinates are
    // passed in.
    void SetUp() override
    {
        WsBackdrop::SetUp();
        native_wide();
        gpu_ws_set_nw_backdrop(1);
        running(kPacket, kTexturedQuad);
    }
};

TEST_F(WsBackdropStretch, AFullWidthQuadAtLeast64LinesHighIsStretched)
{
    // The x values are rewritten in place by the backdrop mapping, 0 to -53 and 320 to 373, while
    // the y values stay as they are. When the quad is refused, at 63 lines, the arrays come back
    // unchanged.
    s32 xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 64, 64};
    ASSERT_EQ(ws_nw_backdrop_stretch_quad(xs, ys), 1);
    EXPECT_EQ(xs[0], -53);
    EXPECT_EQ(xs[1], 373);
    EXPECT_EQ(ys[2], 64);
    s32 low_xs[4] = {0, 320, 0, 320}, low_ys[4] = {0, 0, 63, 63};
    EXPECT_EQ(ws_nw_backdrop_stretch_quad(low_xs, low_ys), 0);
    EXPECT_EQ(low_xs[0], 0);
}

TEST_F(WsBackdropStretch, EdgesWithin24PixelsOfTheViewQualifyAndAnInnerVertexDoesNot)
{
    struct Case {
        const char *name;
        s32 xs[4], ys[4];
        int stretched;
    };
    // The limit of 24 is inclusive: 24 and 320 - 24 = 296 pass, 25 and 295 fail. Apart from the
    // outer edges, each vertex has to lie near one side and near the top or bottom, so a point at
    // x = 160, or at y = 50 in a quad 100 lines high, rules the quad out.
    const Case cases[] = {
        {"edges 24 inside", {24, 296, 24, 296}, {0, 0, 100, 100}, 1},
        {"left edge 25 inside", {25, 320, 25, 320}, {0, 0, 100, 100}, 0},
        {"right edge 25 inside", {0, 295, 0, 295}, {0, 0, 100, 100}, 0},
        {"a vertex 24 from the left edge", {0, 320, 24, 320}, {0, 0, 100, 100}, 1},
        {"a vertex far from both sides", {0, 320, 160, 320}, {0, 0, 100, 100}, 0},
        {"a vertex far from top and bottom", {0, 320, 0, 320}, {0, 0, 50, 100}, 0},
    };
    for (const Case &c : cases) {
        s32 xs[4], ys[4];
        // Works on copies because a successful stretch overwrites its input.
        std::memcpy(xs, c.xs, sizeof xs);
        std::memcpy(ys, c.ys, sizeof ys);
        EXPECT_EQ(ws_nw_backdrop_stretch_quad(xs, ys), c.stretched) << c.name;
    }
}

TEST_F(WsBackdropStretch, NoStretchWithAHudAnchorTagWithoutOffsetOrWithoutTheOption)
{
    const s32 full_xs[4] = {0, 320, 0, 320}, full_ys[4] = {0, 0, 100, 100};
    s32 xs[4], ys[4];
    // Starts from the untouched coordinates on each call; a second stretch of already widened
    // values would test something else.
    const auto stretched = [&] {
        std::memcpy(xs, full_xs, sizeof xs);
        std::memcpy(ys, full_ys, sizeof ys);
        return ws_nw_backdrop_stretch_quad(xs, ys);
    };
    ASSERT_EQ(stretched(), 1);
    gpu_ws_tag_hud_prim(kPacket, 1);
    EXPECT_EQ(stretched(), 0) << "an explicit HUD anchor";
    clear_table(ws_hud_anchor_tags);
    // Shows that the stretch is back before the next condition is tried, so each refusal has a
    // single cause.
    ASSERT_EQ(stretched(), 1);
    native_wide(4, 3);
    EXPECT_EQ(stretched(), 0) << "no side offset";
    native_wide();
    gpu_ws_set_nw_backdrop(0);
    EXPECT_EQ(stretched(), 0) << "option off";
    gpu_ws_set_nw_backdrop(1);
    gpu_ws_set_native_scene_predicate(native_scene);
    g_native_scene = 1;
    EXPECT_EQ(stretched(), 0) << "a native scene";
}

// ---- membership ----

TEST_F(WsBackdrop, ALiveBackgroundTagMakesTheCommandBackdropAndCountsItsLookups)
{
    native_wide();
    put_packet(kPacket, kTexturedRect);
    // Tagging comes after the packet is in RAM, because the tag is tied to the packet's contents
    // and not just to its address: the altered command further down is rejected as a guard
    // mismatch.
    gpu_ws_tag_background_prim(kPacket);
    executing(kCommand, kTexturedRect);
    // The statistics run for the whole session: the counts are compared with those before.
    GpuWsTagStats before{}, stats{};
    gpu_ws_get_tag_stats(nullptr, &before);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gpu_ws_get_tag_stats(nullptr, &stats);
    EXPECT_EQ(stats.hit, before.hit + 1);
    EXPECT_EQ(stats.last_hit_frame, 5000u);

    std::vector<u32> changed = kTexturedRect;
    // Moving one vertex by a pixel is enough. Address and opcode still match, but the lookup
    // counts a mismatch and no hit, which protects a packet buffer that is reused for another
    // primitive.
    changed[1] = xy(1, 0);
    executing(kCommand, changed);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    gpu_ws_get_tag_stats(nullptr, &stats);
    EXPECT_EQ(stats.guard_mismatch, before.guard_mismatch + 1);

    // Three frames on, another packet keeps the background tags live; this one is stale.
    g_frame += 3;
    put_packet(kOtherPacket, kTexturedRect);
    gpu_ws_tag_background_prim(kOtherPacket);
    executing(kCommand, kTexturedRect);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    gpu_ws_get_tag_stats(nullptr, &stats);
    EXPECT_EQ(stats.stale, before.stale + 1);
    EXPECT_EQ(stats.hit, before.hit + 1);
}

TEST_F(WsBackdrop, AWideCoordinateRoleIsNoBackdrop)
{
    native_wide();
    gpu_ws_set_nw_phase_backdrop(1);
    running(kPacket, kFlatQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    // The phase rule accepted this quad a moment ago. The role tag takes precedence over it, since
    // a primitive already placed in wide coordinates must not be widened again.
    gpu_ws_tag_world_primitive(kPacket, 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
}

TEST_F(WsBackdrop, WithTexturedEdgesATexturedPolygonAnswersTwo)
{
    native_wide();
    // The answer 2 is distinct from the 1 of a real backdrop, so callers can tell the two apart.
    // It needs a polygon with a texture; no tag and no phase option is set here.
    ws_nw_textured_edges = 1;
    running(kPacket, kTexturedQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
    running(kPacket, kFlatQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    running(kPacket, kTexturedRect);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "rectangles are no polygons";
}

TEST_F(WsBackdrop, ThePhaseEndsAtTheFramesFirstGouraudPolygon)
{
    native_wide();
    running(kPacket, kFlatQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "untagged, without the phase option";
    // Set by hand before the sprite tag is written, so that the tag has an anchor address to work
    // with.
    ws_anchor_addr = kAnchorWord;
    psx_ws_sprite_tag(kPacket, nullptr);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "packet-tagged";

    gpu_ws_set_nw_phase_backdrop(1);
    // The packet tag is removed so that the phase option alone has to produce the next answer.
    clear_table(ws_tags);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "the phase option";
    ws_bg_phase_note(0x2C);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a flat textured quad does not end the phase";
    // Polygon opcodes run from 0x20 to 0x3F and bit 0x10 marks Gouraud shading: 0x2C lacks it,
    // 0x30 and 0x3F have it. The note stamps the current frame number, and the phase counts as
    // over while the stamp equals the current frame, so it needs no reset at a frame change.
    ws_bg_phase_note(0x30);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    EXPECT_EQ(ws_last_3d_stamp, 5000);
    psx_ws_sprite_tag(kPacket, nullptr);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "the phase is over even for tagged commands";
    g_frame++;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame reopens the phase";
    ws_bg_phase_note(0x3F);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    EXPECT_EQ(ws_last_3d_stamp, 5001);
}

TEST_F(WsBackdrop, TheGp0PathEndsThePhaseAtAGouraudPolygon)
{
    native_wide();
    gpu_ws_set_nw_phase_backdrop(1);
    running(kPacket, kFlatQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    // Opcode 0x38 is a Gouraud quad of eight words: colour and vertex alternate, with the first
    // colour inside the command word. Writing it through GP0 makes it the current command, so the
    // flat quad has to be set running again before the second query.
    for (u32 w : {0x38000000u, xy(0, 0), 0u, xy(10, 0), 0u, xy(0, 10), 0u, xy(10, 10)}) gpu_write_gp0(w);
    running(kPacket, kFlatQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
}

TEST_F(WsBackdrop, DebugSelectionModesReplaceTheRules)
{
    native_wide();
    // With the phase option on, both quads would count as backdrop under the normal rules. Zeros
    // in the table therefore show that a selection mode replaces those rules instead of adding to
    // them.
    gpu_ws_set_nw_phase_backdrop(1);
    ws_anchor_addr = kAnchorWord;
    put_packet(kPacket, kTexturedQuad);
    put_packet(kOtherPacket, kFlatQuad);
    psx_ws_sprite_tag(kOtherPacket, nullptr); // the flat quad is packet-tagged
    struct Case {
        int mode;
        int textured_quad, tagged_flat_quad;
    };
    // The textured quad matches the address range, palette and texture page but has no tag; the
    // flat quad is the reverse. Modes 4 and 8 pick the tagged quad alone, mode 7 both and mode 9
    // neither; the others pick the textured quad.
    const Case cases[] = {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 0, 1}, {5, 1, 0},
                          {6, 1, 0}, {7, 1, 1}, {8, 0, 1}, {9, 0, 0}};
    for (const Case &c : cases) {
        // A fresh structure zeroes the counters, so selected and tagged cover just the two queries
        // of this mode. A tagged command that the mode does not select adds nothing to tagged.
        ws_bd_selection = WsBackdropSelection{};
        ws_bd_selection.mode = c.mode;
        ws_bd_selection.lo = kCommand & 0x1FFFFFFFu;
        // The range is half open. Four bytes are enough to contain the address of the textured
        // quad's command, and the other packet lies outside.
        ws_bd_selection.hi = ws_bd_selection.lo + 4;
        ws_bd_selection.clut = 0x1234;
        ws_bd_selection.tpage = 0xE123; // compared on its low 9 bits
        executing(kCommand, kTexturedQuad);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.textured_quad) << "mode " << c.mode;
        executing(kOtherPacket + 4, kFlatQuad);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.tagged_flat_quad) << "mode " << c.mode;
        EXPECT_EQ(ws_bd_selection.selected, static_cast<u64>(c.textured_quad + c.tagged_flat_quad));
        EXPECT_EQ(ws_bd_selection.tagged, static_cast<u64>(c.tagged_flat_quad));
    }
    ws_bd_selection = WsBackdropSelection{};
    ws_bd_selection.mode = 1;
    ws_bd_selection.lo = ws_bd_selection.hi = kCommand & 0x1FFFFFFFu;
    executing(kCommand, kTexturedQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "an empty range selects nothing";
}

TEST_F(WsBackdrop, TheFramesSourceRangeIsNoted)
{
    native_wide();
    // The higher address comes first, so the second command must lower lo without disturbing hi.
    // Each membership query notes the address of the current command, masked to 29 bits.
    executing(kOtherPacket + 4, kFlatQuad);
    psx_ws_prim_in_backdrop();
    executing(kCommand, kFlatQuad);
    psx_ws_prim_in_backdrop();
    EXPECT_EQ(ws_bd_sources.lo, kCommand & 0x1FFFFFFFu);
    EXPECT_EQ(ws_bd_sources.hi, (kOtherPacket + 4) & 0x1FFFFFFFu);
    // The first query of a new frame starts the range afresh: hi falls to kCommand, where merging
    // with the old range would have kept the higher address.
    g_frame++;
    psx_ws_prim_in_backdrop();
    EXPECT_EQ(ws_bd_sources.frame, g_frame);
    EXPECT_EQ(ws_bd_sources.hi, kCommand & 0x1FFFFFFFu);
}

// ---- composite and stretch state ----

TEST_F(WsBackdrop, TheFullCompositeIsNeededForWideBackdropsOnly)
{
    struct Case {
        const char *name;
        int num, den, mode, flat, phase, tags;
        int expected;
    };
    // Any one of the three sources is enough, but only in native wide with a side offset. Each row
    // sets all the options again, so nothing carries over from the row before.
    const Case cases[] = {
        {"nothing", 16, 9, 2, 0, 0, 0, 0},     {"flat", 16, 9, 2, 1, 0, 0, 1},
        {"phase", 16, 9, 2, 0, 1, 0, 1},       {"tags", 16, 9, 2, 0, 0, 1, 1},
        {"flat at 4:3", 4, 3, 2, 1, 0, 0, 0},  {"flat in squeeze", 16, 9, 1, 1, 0, 0, 0},
        {"tags, widescreen off", 16, 9, 0, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        gpu_ws_configure(c.num, c.den, kAnchorWord, 0, c.mode);
        gpu_ws_set_nw_flat_backdrop(c.flat);
        gpu_ws_set_nw_phase_backdrop(c.phase);
        ws_background_tags_used = c.tags;
        EXPECT_EQ(gpu_ws_background_requires_full_composite(), c.expected) << c.name;
        // The getter reports the option as set, even at 4:3 or in squeeze mode where it has no
        // effect on the composite.
        EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), c.flat) << c.name;
    }
}

TEST_F(WsBackdrop, BackgroundStretchIsActiveForTwoFramesAfterTheLatestTag)
{
    native_wide();
    EXPECT_EQ(gpu_ws_background_stretch_active(), 0) << "no tags used";
    ws_background_tags_used = 1;
    ws_background_tag_frame = 5000;
    const struct {
        // Tagged at 5000, the stretch lasts through 5002. Frame 4999 checks a counter that stands
        // before the tag: that counts as inactive, not as a very recent tag.
        u32 frame;
        int active;
    } cases[] = {{4999, 0}, {5000, 1}, {5002, 1}, {5003, 0}};
    for (const auto &c : cases) {
        g_frame = c.frame;
        EXPECT_EQ(gpu_ws_background_stretch_active(), c.active) << c.frame;
    }
    g_frame = 5000;
    gpu_ws_configure(16, 9, kAnchorWord, 0, 1);
    EXPECT_EQ(gpu_ws_background_stretch_active(), 0) << "not native wide";
}

// ---- coverage ----

// Native wide 16:9 on 320 x 240: grid left -53, 54 columns, bands of 8 lines, 30 bands; the
// canonical columns are 7 to 46. A rectangle [x, x + w) covers the columns from (x + 56) / 8 up to
// (x + w + 56) / 8, rounded down; column a starts at x = 8a - 56.
class WsBackdropCoverage : public WsBackdrop {
protected:
    void SetUp() override
    {
        WsBackdrop::SetUp();
        native_wide();
    }
    static void rect(s32 x, s32 y, s32 w, s32 h)
    {
        // Words go through the real GP0 entry, so the record is filled by command execution. The
        // third word, palette and texture coordinates, does not matter here. Height sits in the
        // upper half of the last word and width in the lower.
        for (u32 word : {0x64808080u, xy(x, y), 0u, static_cast<u32>(h) << 16 | static_cast<u32>(w)}) gpu_write_gp0(word);
    }
    // The columns [a, b) over the bands [b0, b1).
    static void columns(s32 a, s32 b, s32 b0 = 0, s32 b1 = 30) { rect(8 * a - 56, 8 * b0, 8 * (b - a), 8 * (b1 - b0)); }
    // Ends the opening run of rectangles: the record is evaluated.
    static void polygon()
    {
        for (u32 word : {0x28000000u, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)}) gpu_write_gp0(word);
    }
    // Refers to the live state, so values read through it change with the next evaluation.
    static const WsBdxResult &result() { return ws_bdx.result; }
    // A frame at f whose rectangles cover everything but the right side.
    static void short_frame(u32 f)
    {
        g_frame = f;
        columns(0, 47);
        polygon();
    }
    static void covered_frame(u32 f)
    {
        g_frame = f;
        // The width is 429, not 426, because the last column counts only from its fifth pixel:
        // (376 + 56) / 8 = 54 includes column 53, while an edge at 373 gives 53 and leaves it
        // bare.
        rect(-53, 0, 429, 240);
        polygon();
    }
};

TEST_F(WsBackdropCoverage, RecordingCountsBandsByTheirMiddleLineAndColumnsByTheirFifthPixel)
{
    rect(-25, 4, 20, 9);
    ASSERT_EQ(ws_bdx.rects, 1);
    EXPECT_EQ(ws_bdx.origin_x, -53);
    EXPECT_EQ(ws_bdx.columns, 54);
    EXPECT_EQ(ws_bdx.group_h, 8);
    EXPECT_EQ(ws_bdx.groups, 30);
    EXPECT_EQ(ws_bdx.min_x, -25);
    EXPECT_EQ(ws_bdx.max_x, -5) << "the right edge x + w";
    // bands (4 + 3) / 8 = 0 up to (13 + 3) / 8 = 2; columns (-25 + 56) / 8 = 3 up to (-5 + 56) / 8 = 6
    EXPECT_EQ(ws_bdx.masks[2], 0u);
    // One mask per column, one bit per band: 3 means bands 0 and 1.
    EXPECT_EQ(ws_bdx.masks[3], 3u);
    EXPECT_EQ(ws_bdx.masks[5], 3u);
    EXPECT_EQ(ws_bdx.masks[6], 0u);
    rect(-80, -20, 8, 10); // wholly left of the grid and above the picture: counted, nothing set
    EXPECT_EQ(ws_bdx.rects, 2);
    EXPECT_EQ(ws_bdx.masks[0], 0u);
    EXPECT_EQ(ws_bdx.min_x, -80);
}

TEST_F(WsBackdropCoverage, EightyNinePercentIsNeitherFullNorShort)
{
    columns(0, 42);        // canonical columns 7-41: 35 x 30
    columns(42, 43, 0, 18); // and 18 bands of column 42: 1,068 of 1,200
    polygon();
    EXPECT_EQ(result().evaluations, 1u);
    EXPECT_EQ(result().canon_pct, 89);
    EXPECT_EQ(result().is_full, 0);
    // The right side is bare here, yet the frame is not short: shortness is judged only once the
    // canonical area counts as full, from 90 percent on.
    EXPECT_EQ(result().is_short, 0);
    EXPECT_EQ(result().eval_frame, 5000);
    EXPECT_EQ(result().rects, 2);
    EXPECT_EQ(result().reveal, 53);
}

TEST_F(WsBackdropCoverage, NinetyPercentIsFullAndAMissingSideIsShort)
{
    columns(0, 43); // canonical 7-42: 36 of 40 columns; the right side 47-53 is bare
    polygon();
    EXPECT_EQ(result().canon_pct, 90);
    EXPECT_EQ(result().is_full, 1);
    EXPECT_EQ(result().left_pct, 100);
    EXPECT_EQ(result().right_pct, 0);
    EXPECT_EQ(result().is_short, 1);
    EXPECT_EQ(result().short_frames, 1u);
}

TEST_F(WsBackdropCoverage, RectanglesThatStopShortOfTheWideFrameAreShort)
{
    struct Case {
        const char *name;
        s32 x, w;
        int is_short, left_pct, right_pct;
    };
    // The edges are checked to the pixel besides the column coverage: starting at -52 still fills
    // every column, but misses -53 and is short. In the last case the right edge is 375, past the
    // frame's 373, yet (375 + 56) / 8 = 53 leaves column 53 bare: 6 of the 7 right-hand columns,
    // 85 percent.
    const Case cases[] = {
        {"the whole wide frame", -53, 429, 0, 100, 100},
        {"one pixel short on the left", -52, 428, 1, 100, 100},
        {"the last column bare", -53, 428, 1, 100, 85},
    };
    for (const Case &c : cases) {
        // Each case needs a frame of its own, because polygon() has ended the opening run of the
        // current one.
        g_frame++;
        rect(c.x, 0, c.w, 240);
        polygon();
        EXPECT_EQ(result().is_full, 1) << c.name;
        EXPECT_EQ(result().is_short, c.is_short) << c.name;
        EXPECT_EQ(result().left_pct, c.left_pct) << c.name;
        EXPECT_EQ(result().right_pct, c.right_pct) << c.name;
    }
}

TEST_F(WsBackdropCoverage, ShortFramesSixApartSetTheVetoAndSevenApartDoNot)
{
    short_frame(5000);
    short_frame(5007);
    EXPECT_EQ(result().veto, 0);
    EXPECT_EQ(ws_bdx_veto_in_force(), 0);
    // A covered frame leaves the last short frame at 5007, so the short frame at 5013 is measured
    // against that and not against 5010.
    covered_frame(5010);
    EXPECT_EQ(result().is_short, 0);
    short_frame(5013);
    EXPECT_EQ(result().veto, 1) << "six frames after the last short one, with a covered frame between";
    EXPECT_EQ(result().veto_frame, 5013);
    EXPECT_EQ(result().last_short, 5013);
    EXPECT_EQ(result().short_frames, 3u);
    EXPECT_EQ(ws_bdx_veto_in_force(), 1);
    // The same distance of six limits how long the veto holds: set at 5013, it reaches through
    // 5019.
    g_frame = 5019;
    EXPECT_EQ(ws_bdx_veto_in_force(), 1) << "six frames back";
    g_frame = 5020;
    EXPECT_EQ(ws_bdx_veto_in_force(), 0) << "seven frames back";
}

TEST_F(WsBackdropCoverage, APendingRecordIsEvaluatedAtTheNextFrameAndABackwardFrameClearsEverything)
{
    // No polygon follows in this frame, so the record stays open. The next frame's first command
    // has to evaluate it under the old frame number before starting a new record; the new frame
    // has no rectangles and adds no evaluation.
    columns(0, 47);
    EXPECT_EQ(result().evaluations, 0u);
    g_frame = 5001;
    polygon();
    EXPECT_EQ(result().evaluations, 1u) << "the earlier frame's record first";
    EXPECT_EQ(result().eval_frame, 5000);
    EXPECT_EQ(result().is_short, 1);
    EXPECT_EQ(result().prev_short, 1);
    // A counter that runs backwards makes the stored frame distances meaningless, so the counts
    // and the earlier short result are dropped and the record continues from 4990.
    g_frame = 4990;
    polygon();
    EXPECT_EQ(result().evaluations, 0u);
    EXPECT_EQ(result().prev_short, 0);
    EXPECT_EQ(ws_bdx.frame, 4990);
}

TEST_F(WsBackdropCoverage, NothingIsEvaluatedWithoutRectanglesOrOutsideNativeWide)
{
    polygon();
    EXPECT_EQ(result().evaluations, 0u);
    g_frame++;
    // Still mode 2, but at 4:3 there is no side to reveal, so rectangles that were short at 16:9
    // are not evaluated at all.
    gpu_ws_configure(4, 3, kAnchorWord, 0, 2);
    columns(0, 47);
    polygon();
    EXPECT_EQ(result().evaluations, 0u);
}

} // namespace
