// The widescreen steps of the GP0 command path, with the widescreen machinery's answers set by
// each test (ws_steer.h).
#include <algorithm>

#include "core/mod_arena.h"
#include "ws_fixture.h"

namespace {

// Source address of the packets in these tests. Masked with 0x1FFFFFFF it becomes 0x00010000, the
// form in which the tags are keyed.
constexpr u32 kSource = 0x80010000u;

using WsCommandHash = WsFixture;

// Worked out by hand from the rule (FNV-1a style over each word's bytes, lowest first, then the
// word count) with an independent script.
TEST_F(WsCommandHash, GoldenValues)
{
    const u32 triangle[4] = {0x20FF0000u, 0x00100010u, 0x00200030u, 0x00400010u};
    EXPECT_EQ(gpu_ws_command_hash(triangle, 4), 0xE3DFBB37121096C0ull);
    const u32 fill[3] = {0x02000000u, 0, 0};
    EXPECT_EQ(gpu_ws_command_hash(fill, 3), 0x8C3052DAF49EEF0Eull);
    // With a count of 0 the null pointer must not be read; the zero count is still mixed in.
    EXPECT_EQ(gpu_ws_command_hash(nullptr, 0), 0x44BD2BD473CCF799ull); // the starting value times the prime
    const u32 flat_quad_word = 0x28000000u;
    EXPECT_EQ(gpu_ws_command_hash(&flat_quad_word, 1), 0x74ED24C4C60D165Eull);
}

// One lookup with a single thing changed from the matching case, so a failing row names the rule
// that broke.
struct TagCase {
    const char *what;
    int slot;       // probe slot the tag sits in
    s32 age;        // frames since it was seen
    int extra_word; // the tag was made for a longer command
    u32 key_delta;
    bool counts;
};

// Runs the lookup once for each TagCase in the table below.
class WsTagLookup : public WsFixture, public ::testing::WithParamInterface<TagCase> {};

TEST_P(WsTagLookup, CountsOnlyWithinThreeFramesWithEqualCountAndHash)
{
    const TagCase c = GetParam();
    std::vector<u32> words = {0x20FF0000u, 0x00100010u, 0x00200030u, 0x00400010u};
    std::copy(words.begin(), words.end(), gp0_cmd_buf);
    gp0_words_needed = 4;
    std::vector<u32> tagged = words;
    // The tag is then made for five words while the command has four, with the same key and a
    // fresh frame.
    if (c.extra_word) tagged.push_back(0);
    const u32 key = 0x00012344u;
    // The table is emptied first, so the tag of this case is the one entry that the lookup can
    // find.
    std::memset(ws_reveal_clear_tags, 0, sizeof ws_reveal_clear_tags);
    // The stamp is the current frame less the age: at frame 100 an age of 2 gives 98, and an age
    // of -1 gives 101, a frame that has not come yet.
    add_tag(ws_reveal_clear_tags, WS_REVEAL_CLEAR_SLOTS, key + c.key_delta, tagged, c.slot, (s32)g_steer.frame - c.age);
    const WsHashedTag *found = gpu_ws_find_tag(ws_reveal_clear_tags, WS_REVEAL_CLEAR_SLOTS, key);
    EXPECT_EQ(found != nullptr, c.counts);
}

// Together the rows fix the limits: ages 0 to 2 count and 3 does not, and slot 7 is still probed
// while slot 8 is not, which makes eight probes.
INSTANTIATE_TEST_SUITE_P(Cases, WsTagLookup,
                         ::testing::Values(TagCase{"this frame", 0, 0, 0, 0, true},
                                           TagCase{"two frames ago", 0, 2, 0, 0, true},
                                           TagCase{"three frames ago", 0, 3, 0, 0, false},
                                           TagCase{"a later frame", 0, -1, 0, 0, false},
                                           TagCase{"other word count", 0, 0, 1, 0, false},
                                           TagCase{"other key", 0, 0, 0, 4, false},
                                           TagCase{"last probe", 7, 0, 0, 0, true},
                                           TagCase{"beyond the probes", 8, 0, 0, 0, false}));

// The last word differs by one (0x00400011 against 0x00400010) while key and word count agree, so
// it is the hash that turns the tag down.
TEST_F(WsFixture, TagWithAnotherCommandsHashDoesNotCount)
{
    const u32 words[4] = {0x20FF0000u, 0x00100010u, 0x00200030u, 0x00400010u};
    std::copy(words, words + 4, gp0_cmd_buf);
    gp0_words_needed = 4;
    add_tag(ws_reveal_clear_tags, WS_REVEAL_CLEAR_SLOTS, 0x100, {0x20FF0000u, 0x00100010u, 0x00200030u, 0x00400011u});
    EXPECT_EQ(gpu_ws_find_tag(ws_reveal_clear_tags, WS_REVEAL_CLEAR_SLOTS, 0x100), nullptr);
}

// ---- W1 ----

struct HostCase {
    const char *what;
    u32 offset; // source address - host base
    u32 marker;
    s32 x;
};

// Runs the vertex decoding once for each HostCase; the rows with -1024 are those where the packet
// is not recognised and the ordinary 11-bit decoding stays.
class WsHostPacket : public WsFixture, public ::testing::WithParamInterface<HostCase> {};

// The word's low half is 0x0C00. Read as signed 16 bits it is 3072; read as an 11-bit field it is
// 0x400, whose top bit is the sign, hence -1024. The y field 0x432 is 1074, and 1074 - 2048 = -974
// in both cases.
TEST_P(WsHostPacket, XIsTheSigned16BitLowHalfYStaysEleven)
{
    const HostCase c = GetParam();
    g_bg2d_host_base = 0x80100000u;
    // 0x100 bytes hold eight slots of 32 bytes. The source address of a command is its slot + 4,
    // so the accepted offsets run 4, 36 and so on up to 228, which is 0x100 - 28.
    g_bg2d_host_size = 0x100;
    const u32 source = g_bg2d_host_base + c.offset;
    // Source + 24 is slot + 28, the word where the marker is looked for.
    g_steer.memory[source + 24] = c.marker;
    gp0_cmd_source_addr = (s32)source;
    s32 x = 0, y = 0;
    parse_vertex(0x04320C00u, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, -974); // the 11-bit field 0x432
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WsHostPacket,
    ::testing::Values(HostCase{"first slot", 4, WS_BG2D_MARKER, 3072},
                      HostCase{"second slot, second marker", 36, WS_BG2D_MARKER_BANKED, 3072},
                      HostCase{"bit 31 ignored", 36, WS_BG2D_MARKER | 0x80000000u, 3072},
                      HostCase{"last slot", 0x100 - 28, WS_BG2D_MARKER, 3072},
                      HostCase{"past the area", 0x100 + 4, WS_BG2D_MARKER, -1024},
                      HostCase{"not at a slot + 4", 8, WS_BG2D_MARKER, -1024},
                      HostCase{"no marker", 4, 0x12345678u, -1024}));

// The same word is decoded three times while only the state changes. The full 16-bit x needs mode
// 2, a wide role for the source address and a frame that is not presented as native 4:3; take one
// away and x is back to -1024.
TEST_F(WsFixture, WideXRoleDecodesTheLowHalfInANativeWideFrame)
{
    const std::vector<u32> words = {0x20FF0000u, 0x04320C00u, 0x00200030u, 0x00400010u};
    // parse_vertex is called directly here, so the command buffer, the word count and the source
    // address have to be filled in by hand.
    std::copy(words.begin(), words.end(), gp0_cmd_buf);
    gp0_words_needed = 4;
    gp0_cmd_source_addr = (s32)kSource;
    add_wide_role(kSource);
    s32 x = 0, y = 0;
    parse_vertex(words[1], &x, &y);
    EXPECT_EQ(x, -1024); // widescreen off
    ws_mode = 2;
    parse_vertex(words[1], &x, &y);
    EXPECT_EQ(x, 3072);
    g_steer.native_43 = 1;
    parse_vertex(words[1], &x, &y);
    EXPECT_EQ(x, -1024);
}

// ---- W2 ----

TEST_F(WsFixture, DrawAreaBoundsWidenByTheOffsetAndTheViewShift)
{
    set_draw_area(0, 0, 319, 239);
    ws_fb_base[0] = 0;
    ws_fb_n = 1;
    g_steer.nw_offset = 40;
    s32 left = 0, right = 0;
    gpu_ws_draw_x_bounds(&left, &right);
    EXPECT_EQ(left, 0); // widescreen off
    EXPECT_EQ(right, 319);
    ws_mode = 2;
    g_steer.view_packet.shift = 10;
    gpu_ws_draw_x_bounds(&left, &right);
    EXPECT_EQ(left, -50);  // 0 - 40 - 10
    EXPECT_EQ(right, 359); // 0 + 320 + 40 - 0 - 1
    // A negative shift widens the right side alone: 359 + 6 = 365, while the left stays at 0 - 40
    // = -40.
    g_steer.view_packet.shift = -6;
    gpu_ws_draw_x_bounds(&left, &right);
    EXPECT_EQ(left, -40);
    EXPECT_EQ(right, 365);
    ws_fb_base[0] = 64; // no wide target
    gpu_ws_draw_x_bounds(&left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 319);
}

// The rectangle covers x -30 to -21, wholly left of the draw area. With the plain bound 0 it is
// culled; once base 0 is held the left bound is -40 and the same command is drawn.
TEST_F(WsFixture, APrimitiveInTheMarginIsKeptOnlyWithAWideTarget)
{
    set_draw_area(0, 0, 319, 239);
    ws_mode = 2;
    g_steer.nw_offset = 40;
    const std::initializer_list<u32> margin_rect = {0x60FF0000u, xy(-30, 10), xy(10, 10)};
    gp0(margin_rect);
    EXPECT_TRUE(recorded("draw_flat_rect").empty());
    ws_fb_base[0] = 0;
    ws_fb_n = 1;
    gp0(margin_rect);
    EXPECT_EQ(recorded("draw_flat_rect").size(), 1u);
}

// ---- W3 ----

TEST_F(WsFixture, ATexturedPolygonDrawnProjectivelyEndsTheCommand)
{
    ws_mode = 2;
    g_steer.projective = 1;
    gp0({0x24808080u, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10), 0});
    EXPECT_TRUE(recorded("draw_textured_triangle").empty());
    gp0({0x20FF0000u, xy(0, 0), xy(10, 0), xy(0, 10)});
    EXPECT_EQ(steer_count("native_wide_projective_draw"), 1); // only the textured one asked
    EXPECT_EQ(recorded("draw_flat_triangle").size(), 1u);
}

// ---- W4 ----

struct OrderCase {
    u8 opcode;
    int radial;
    std::vector<std::string> calls;
};

class WsTransformOrder : public WsFixture, public ::testing::WithParamInterface<OrderCase> {};

// Sends one command of the given opcode and compares the services noted on the way. The order
// matters because each transform may change the vertices that the next one gets.
TEST_P(WsTransformOrder, TransformsRunInTheirOrderPerOpcode)
{
    const OrderCase c = GetParam();
    ws_mode = 2;
    ws_nw_backdrop = 1;
    g_steer.radial = c.radial;
    const int words = gp0_command_word_count(c.opcode);
    // A negative word count stands for a command of open length: it gets four words here and the
    // terminator 0x55555555 below.
    std::vector<u32> command(words > 0 ? (size_t)words : 4, 0);
    command[0] = (u32)c.opcode << 24;
    // The points are (17, 21), (24, 24), (31, 29) and so on. With y growing by squares no three of
    // them lie on a line and no quad is an upright rectangle, so the polygons do not take the
    // rectangle path.
    for (size_t i = 1; i < command.size(); i++) command[i] = xy(10 + (int)i * 7, 20 + (int)(i * i));
    if (words < 0) command.push_back(0x55555555u);
    for (u32 w : command) gpu_write_gp0(w);
    std::vector<std::string> transforms;
    // The divider and projective questions are asked too but transform nothing here. All other
    // notes are kept, so an unexpected service call also fails the case.
    for (const std::string &name : g_steer.calls)
        if (name != "ws_local_viewport_divider" && name != "native_wide_projective_draw") transforms.push_back(name);
    EXPECT_EQ(transforms, c.calls);
}

const std::string kPart = "ws_auto_ui_transform_part", kQuad = "ws_auto_ui_transform_quad",
                  kScreen = "ws_screen_transform_quad", kRadial = "ws_nw_radial_mask_transform",
                  kBackdrop = "ws_nw_backdrop_stretch_quad", kHud2 = "hud_shift_2", kHud3 = "hud_shift_3",
                  kHud4 = "hud_shift_4", kDelta = "ws_nw_explicit_hud_delta";

// Opcodes 0x28 and 0x38 ask the screen and automatic UI transforms in opposite order. A radial
// mask that claims the quad ends the chain, except that 0x28 still asks the screen transform. 0x3C
// does not ask the backdrop, while 0x2C does.
INSTANTIATE_TEST_SUITE_P(
    Cases, WsTransformOrder,
    ::testing::Values(OrderCase{0x20, 0, {kPart, kHud3}}, OrderCase{0x24, 0, {kPart, kHud3}},
                      OrderCase{0x30, 0, {kPart, kHud3}}, OrderCase{0x34, 0, {kPart, kHud3}},
                      OrderCase{0x28, 0, {kRadial, kQuad, kScreen, kBackdrop, kHud4}},
                      OrderCase{0x28, 1, {kRadial, kScreen}},
                      OrderCase{0x2C, 0, {kQuad, kDelta, kBackdrop, kHud4}},
                      OrderCase{0x38, 0, {kRadial, kScreen, kQuad, kBackdrop, kHud4}},
                      OrderCase{0x38, 1, {kRadial}}, OrderCase{0x3C, 0, {kScreen, kQuad, kHud4}},
                      OrderCase{0x40, 0, {kHud2}}, OrderCase{0x50, 0, {kHud2}}));

TEST_F(WsFixture, TaggedAnchorSqueezesATexturedQuadRoundingAwayFromTheAnchor)
{
    ws_mode = 1;
    ws_xnum = 3;
    ws_xden = 4;
    g_steer.anchor_on = 1;
    g_steer.anchor = 100;
    // Sheared so that it is drawn as triangles: x 20 -> 100 + (-240 - 2) / 4 = 40, 180 -> 160.
    gp0({0x2C808080u, xy(20, 0), 0, xy(180, 0), 0, xy(20, 50), 0, xy(180, 60), 0});
    const auto tris = recorded("draw_textured_triangle");
    ASSERT_EQ(tris.size(), 2u);
    EXPECT_EQ(tris[0].args[0], 40);
    // The right side mirrors the left: 180 is 80 from the anchor, 80 * 3 = 240, (240 + 2) / 4 =
    // 60, so x is 160. Half the divisor is added with the sign of the distance, because division
    // truncates towards zero.
    EXPECT_EQ(tris[0].args[4], 160);
}

// Four corners that span the whole 320 by 240 screen take the rectangle path, so the expansion for
// full-screen rectangles is asked. The draw offset is added to the position only, and colour
// 0x0000FF becomes 0x1F in 15 bits. Bit 1 of opcode 0x2A asks for blending, which must survive the
// change of shape.
TEST_F(WsFixture, AFullScreenMonochromeQuadBecomesOneFlatRectangle)
{
    ws_mode = 1;
    set_draw_offset(2, 3);
    gp0({0x2A0000FFu, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
    const auto rects = recorded("draw_flat_rect");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].args, (std::vector<long long>{2, 3, 320, 240, 0x1F}));
    EXPECT_TRUE(recorded("draw_flat_triangle").empty());
    EXPECT_EQ(steer_count("ws_expand_fullscreen_rect"), 1);
    EXPECT_EQ(recorded("set_semi_transparency").back().args[0], 1);
}

// ---- W5 ----

TEST_F(WsFixture, ADividerLineIsDrawnIntoVramWithoutTheWideTargetOrBlending)
{
    g_steer.divider = 1;
    set_draw_offset(3, 4);
    gp0({0xE1000040u}); // semi-transparency mode 2
    // Drops what the mode command recorded, so that the list below holds the line alone.
    clear_recorded_calls();
    gp0({0x42FFFFFFu, xy(160, 0), xy(160, 239)});
    std::vector<std::string> names;
    for (const RecordedCall &c : recorded_calls()) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"wide_disable_target", "set_semi_transparency", "draw_line"}));
    // Blending is switched off but mode 2 is still passed on.
    EXPECT_EQ(recorded("set_semi_transparency")[0].args, (std::vector<long long>{0, 2}));
    // The draw offset (3, 4) moves x 160 to 163 and y 239 to 243.
    EXPECT_EQ(recorded("draw_line")[0].args, (std::vector<long long>{163, 4, 163, 243, 0x7FFF}));
    EXPECT_EQ(standin_calls_named("ws_nw_sync_target").size(), 1u); // the target restored
}

// A rectangle of 4 by 240 and a quad from 158 to 162 describe the same area, so both must end in
// the same call at 158 + 3 = 161. Each command turns the wide target off and restores it by
// itself, hence two of each.
TEST_F(WsFixture, ADividerRectangleIsDrawnIntoVramAndTheTargetRestored)
{
    g_steer.divider = 1;
    set_draw_offset(3, 4);
    // Starts the count of syncs at zero for the two commands below.
    standin_calls_reset();
    clear_recorded_calls();
    gp0({0x62FFFFFFu, xy(158, 0), xy(4, 240)});
    gp0({0x2AFFFFFFu, xy(158, 0), xy(162, 0), xy(158, 240), xy(162, 240)});
    const auto rects = recorded("draw_flat_rect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].args, (std::vector<long long>{161, 4, 4, 240, 0x7FFF}));
    EXPECT_EQ(rects[1].args, (std::vector<long long>{161, 4, 4, 240, 0x7FFF}));
    EXPECT_EQ(recorded("wide_disable_target").size(), 2u);
    EXPECT_EQ(standin_calls_named("ws_nw_sync_target").size(), 2u);
    EXPECT_TRUE(recorded("draw_flat_triangle").empty());
}

// ---- W6 ----

TEST_F(WsFixture, ASqueezedFlatRectangleIsNeverNarrowerThanOnePixel)
{
    ws_mode = 1;
    ws_xnum = 1;
    ws_xden = 4;
    g_steer.native_wide_active = 1;
    g_steer.screen_tag_on = 1;
    g_steer.screen_tag.anchor = 160;
    gp0({0x60FF0000u, xy(200, 10), xy(1, 5)}); // (2 + 1) / 4 = 0 -> 1
    const auto rects = recorded("draw_flat_rect");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].args, (std::vector<long long>{170, 10, 1, 5, 0x7C00})); // 160 + (40 + 2) / 4
}

// Draws one tagged textured rectangle at x 0 and lets the tests vary the width of the picture it
// is repeated across.
class WsRepeat : public WsFixture {
protected:
    void draw_with_wide_width(int width)
    {
        ws_mode = 1;
        g_steer.disp_w = width;
        g_steer.screen_tag_on = 1;
        g_steer.screen_tag = WsScreenTag{0, 2, 0};
        gp0({0x64808080u, xy(0, 10), 0, xy(4, 4)});
    }
};

// Copies lie 2 pixels apart, as the last index is half the width. Copy 126 would start at 252,
// just outside the picture, and is skipped; copies -1 to 125 are drawn, which makes 127.
TEST_F(WsRepeat, AtMost128CopiesAreDrawn)
{
    draw_with_wide_width(252); // k0 = -1, k1 = 126: 128 copies, of which 127 reach into [0, 252)
    EXPECT_EQ(recorded("draw_textured_rect_scaled").size(), 127u);
    EXPECT_TRUE(recorded("draw_textured_rect").empty());
}

// From -1 to 127 there are 129 copies, one over the limit. The repeat is then given up as a whole,
// not cut short, and the rectangle is drawn once at its own place.
TEST_F(WsRepeat, With129CopiesTheRectangleIsDrawnOnce)
{
    draw_with_wide_width(254); // k1 = 127: 129
    EXPECT_TRUE(recorded("draw_textured_rect_scaled").empty());
    ASSERT_EQ(recorded("draw_textured_rect").size(), 1u);
    EXPECT_EQ(recorded("draw_textured_rect")[0].args[0], 0);
}

// Sends a 16 by 16 sprite from a slot inside the host area, so that the marker in the slot decides
// how it is drawn.
class WsHostTile : public WsFixture {
protected:
    void SetUp() override
    {
        WsFixture::SetUp();
        g_bg2d_host_base = 0x80100000u;
        g_bg2d_host_size = 0x100;
        g_steer.bg2d_packet = kPacket;
        set_draw_offset(2, 3);
        clear_recorded_calls();
    }
    void draw(u32 marker)
    {
        g_steer.memory[kPacket + 28] = marker;
        // The command starts at slot + 4, where the lookup expects it. The last word holds v 7, u
        // 20 and the palette number 0x1C0, which is column 0 of row 7.
        gp0_from(kPacket + 4, {0x7D808080u, xy(40, 50), 0x01C00000u | 7u << 8 | 20u});
    }
    static constexpr u32 kPacket = 0x80100040u;
};

// Bit 31 of the marker mirrors the tile. Position (40, 50) plus the offset (2, 3) gives (42, 53);
// u runs down from 20 + 15 = 35 to 20 - 1 = 19, the end being exclusive, and v runs up from 7 to
// 23.
TEST_F(WsHostTile, AMirroredTileIsDrawnFromUPlus15ToUMinus1)
{
    draw(WS_BG2D_MARKER | 0x80000000u);
    const auto scaled = recorded("draw_textured_rect_scaled");
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_EQ(scaled[0].args, (std::vector<long long>{42, 53, 16, 16, 35, 7, 19, 23, 0, 7, 0}));
    EXPECT_EQ(steer_count("ws_sprt_fixed_transform"), 0);
}

TEST_F(WsHostTile, APlainTileIsPlacedAtItsPosition)
{
    draw(WS_BG2D_MARKER);
    const auto plain = recorded("draw_textured_rect");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].args[0], 42);
    EXPECT_EQ(plain[0].args[1], 53);
}

// The bank number is the high half of the word at slot + 16, here 5. A refused bank must leave the
// tile undrawn, since its texels would come from the wrong place.
TEST_F(WsHostTile, ABankedTileIsDrawnOnlyWhenTheBankIsAcceptedAndIsDeselectedAfter)
{
    g_steer.memory[kPacket + 16] = 5u << 16;
    draw(WS_BG2D_MARKER_BANKED);
    EXPECT_TRUE(recorded("draw_textured_rect").empty());
    g_steer.bank_accept = 1;
    // Forgets the refused attempt, so that the list of banks covers the second draw alone.
    g_steer.calls.clear();
    draw(WS_BG2D_MARKER_BANKED);
    EXPECT_EQ(recorded("draw_textured_rect").size(), 1u);
    std::vector<std::string> banks;
    for (const std::string &c : g_steer.calls)
        if (c.rfind("select_bank", 0) == 0) banks.push_back(c);
    // Bank 0 has to be selected again after the tile, or later primitives would still read from
    // bank 5.
    EXPECT_EQ(banks, (std::vector<std::string>{"select_bank 5", "select_bank 0"}));
}

// ---- W7 ----

class WsNativeWide : public WsFixture {
protected:
    void SetUp() override
    {
        WsFixture::SetUp();
        ws_mode = 2;
        ws_fb_base[0] = 0;
        ws_fb_n = 1;
        g_steer.nw_offset = 40;
        set_draw_area(0, 10, 319, 200);
        clear_recorded_calls();
    }
};

// The rectangle covers rows 5 to 24 once the offset is added, and the draw area starts at row 10,
// so 25 - 10 = 15 rows are cleared. Sending the same words without a source address clears
// nothing, as tags are found by address. The reveal service is asked both times, with or without a
// tag.
TEST_F(WsNativeWide, ARevealClearTagClearsTheMarginsOverTheRectanglesRows)
{
    set_draw_offset(0, 5);
    const std::vector<u32> rect = {0x64808080u, xy(0, 0), 0, xy(16, 20)};
    add_tag(ws_reveal_clear_tags, WS_REVEAL_CLEAR_SLOTS, kSource & 0x1FFFFFFFu, rect);
    gp0_from(kSource, rect);
    const auto clears = recorded("wide_clear_margins");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].args, (std::vector<long long>{0, 10, 15, 0, 3})); // rows max(10, 5) .. min(25, 201)
    for (u32 w : rect) gpu_write_gp0(w); // no source address: no tag
    EXPECT_EQ(recorded("wide_clear_margins").size(), 1u);
    EXPECT_EQ(steer_count("ws_repeat_textured_rect_reveal"), 2);
}

// The rectangle covers x -8 to 7. Its first 8 pixels lie in the left margin and are copied with
// texture position (4, 6), all 10 rows and the colour 0x80 of each channel. The right margin
// begins at 320, out of reach.
TEST_F(WsNativeWide, AFeedbackTagCopiesTheMarginPartsFromTheHeldBuffersSurface)
{
    set_draw_area(0, 0, 319, 239);
    gp0({0xE1000100u}); // 15-bit page at x 0
    const std::vector<u32> rect = {0x64808080u, xy(-8, 20), 0x00000000u | 6u << 8 | 4u, xy(16, 10)};
    add_tag(ws_feedback_rect_tags, WS_FEEDBACK_RECT_SLOTS, kSource & 0x1FFFFFFFu, rect).value = 1;
    clear_recorded_calls();
    gp0_from(kSource, rect);
    const auto copies = recorded("wide_feedback_rect");
    ASSERT_EQ(copies.size(), 1u); // only the left part reaches into a margin
    EXPECT_EQ(copies[0].args, (std::vector<long long>{0, 4, 6, -8, 20, 8, 10, 128, 128, 128, 0, -1}));
}

// ---- W8 ----

class WsViewSteps : public WsFixture {
protected:
    void SetUp() override
    {
        WsFixture::SetUp();
        g_steer.view_configured = 1;
        g_steer.view_enabled = 1;
        g_steer.view_current.pad_left = 40;
        g_steer.view_packet = WsView{1, 0, 7, 40, 0};
        ws_fb_base[0] = 0;
        ws_fb_n = 1;
        set_draw_area(0, 0, 319, 239);
        clear_recorded_calls();
    }
    static void triangle() { gp0({0x20FF0000u, xy(0, 0), xy(10, 0), xy(0, 10)}); }
};

// The clearing is remembered by frame and by the top of the draw area. Going back to top 0 after
// drawing at top 256 must not clear again, as that would wipe what was already drawn in those
// margins.
TEST_F(WsViewSteps, MarginsAreClearedAtMostOncePerFramePerDrawAreaTop)
{
    triangle();
    triangle();
    ASSERT_EQ(recorded("wide_clear_margins").size(), 1u);
    EXPECT_EQ(recorded("wide_clear_margins")[0].args, (std::vector<long long>{0, 0, 240, 0, 3}));
    set_draw_area(0, 256, 319, 495);
    triangle();
    EXPECT_EQ(recorded("wide_clear_margins").size(), 2u);
    set_draw_area(0, 0, 319, 239);
    triangle();
    EXPECT_EQ(recorded("wide_clear_margins").size(), 2u);
    // A new frame forgets the remembered tops, so the same draw area is cleared once more.
    g_steer.frame++;
    triangle();
    EXPECT_EQ(recorded("wide_clear_margins").size(), 3u);
    // Every command hands the view packet on.
    EXPECT_EQ(recorded("wide_set_view").back().args, (std::vector<long long>{1, 7, 40, 0}));
}

// Zero padding in the current view leaves no margin to clear, but the view is still handed on.
TEST_F(WsViewSteps, WithoutPaddingTheMarginsAreNotCleared)
{
    g_steer.view_current.pad_left = 0;
    triangle();
    EXPECT_TRUE(recorded("wide_clear_margins").empty());
    EXPECT_EQ(recorded("wide_set_view").size(), 1u);
}

// A packet whose address lies in the left HUD range gets shift and padding 0 while the view stays
// enabled, which keeps the HUD in place. A wide role for the same address overrides this, and the
// shift 7 and padding 40 come back.
TEST_F(WsViewSteps, TheLeftHudGetsAZeroViewUnlessItsRoleIsWide)
{
    ws_mode = 2;
    ws_nw_left_hud_packet_lo = kSource & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = ws_nw_left_hud_packet_lo + 0x100;
    const std::vector<u32> tri = {0x20FF0000u, xy(0, 0), xy(10, 0), xy(0, 10)};
    gp0_from(kSource, tri);
    EXPECT_EQ(recorded("wide_set_view").back().args, (std::vector<long long>{1, 0, 0, 0}));
    add_wide_role(kSource);
    gp0_from(kSource, tri);
    EXPECT_EQ(recorded("wide_set_view").back().args, (std::vector<long long>{1, 7, 40, 0}));
}

// The ring does not exist until the first primitive arrives, so readers must expect a null pointer
// before that.
TEST_F(WsFixture, TheCensusRingIsAllocatedOnFirstUseAndRecordsEachPrimitive)
{
    ws_census_on = 1;
    gp0({0xE1000000u});
    EXPECT_EQ(ws_census, nullptr); // not a primitive
    // The camera position is the high half of each word. 0xABCD is read as signed and gives
    // -21555.
    g_steer.memory[0x1F800174u] = 0xABCD0000u;
    g_steer.memory[0x1F800184u] = 0x12340000u;
    set_draw_area(64, 0, 319, 239);
    // x and y of the record come from the first vertex, while the extent runs over all four: the
    // smallest x is -7 and the largest 30. The base is the left edge of the draw area, 64.
    gp0_from(kSource, {0x28FF0000u, xy(5, 6), xy(-7, 6), xy(5, 9), xy(30, 9)});
    ASSERT_NE(ws_census, nullptr);
    ASSERT_EQ(ws_census_seq, 1u);
    const WsCensusRecord &r = ws_census[0];
    EXPECT_EQ(r.frame, g_steer.frame);
    EXPECT_EQ(r.src_addr, kSource);
    EXPECT_EQ(r.cam_x, static_cast<s16>(0xABCD));
    EXPECT_EQ(r.cam_y, 0x1234);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    EXPECT_EQ(r.xmin, -7);
    EXPECT_EQ(r.xmax, 30);
    EXPECT_EQ(r.base_x, 64);
    EXPECT_EQ(r.opcode, 0x28);
    EXPECT_EQ(r.tagged, 0);
}

// The slack is 24 pixels on each side, so -24 and 344 still count as inside and 345 is the first x
// beyond it.
TEST_F(WsFixture, FourOverhangingPolygonsStampTheFrameAndTwoFramesInARowSustainIt)
{
    ws_mode = 1;
    const auto overhanging = [] { gp0({0x20FF0000u, xy(345, 0), xy(300, 0), xy(300, 10)}); };
    gp0({0x20FF0000u, xy(344, 0), xy(-24, 0), xy(300, 10)}); // inside the slack
    EXPECT_EQ(ws_ovh_frame, -1);
    // The fourth overhanging polygon of a frame sets the stamp. One such frame is not enough for
    // the sustained stamp.
    for (int i = 0; i < 4; i++) overhanging();
    EXPECT_EQ(ws_ovh_count, 4);
    EXPECT_EQ(ws_last_ovh_stamp, (s32)g_steer.frame);
    EXPECT_NE(ws_sust_ovh_stamp, (s32)g_steer.frame);
    g_steer.frame++;
    overhanging();
    // The first overhanging polygon of a new frame moves the old count to ws_ovh_prev and starts
    // again at 1. Once this frame reaches four as well, with four before it, the sustained stamp
    // is set.
    EXPECT_EQ(ws_ovh_prev, 4);
    EXPECT_EQ(ws_ovh_count, 1);
    for (int i = 0; i < 3; i++) overhanging();
    EXPECT_EQ(ws_sust_ovh_stamp, (s32)g_steer.frame);
}

// Textured rectangles are gathered into a coarse grid of 8-pixel columns and 32 row groups. The
// first polygon of the frame closes the gathering and has it evaluated once.
TEST_F(WsFixture, BackdropExtentsRecordTexturedRectanglesUntilTheFirstPolygon)
{
    ws_mode = 2;
    g_steer.nw_configured_offset = 40;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int height = info.height > 0 ? info.height : 240, group = (height + 31) / 32;
    // A row group counts when the rectangle covers its line ceil(g / 2), counted from the group's
    // top; a column when the rectangle covers the column's fifth pixel.
    gp0({0x64808080u, xy(-40, 0), 0, xy(16, group + (group + 1) / 2 + 1)});
    EXPECT_EQ(ws_bdx.origin_x, -40);
    EXPECT_EQ(ws_bdx.columns, 50); // (320 + 80) / 8
    EXPECT_EQ(ws_bdx.rects, 1);
    EXPECT_EQ(ws_bdx.min_x, -40);
    EXPECT_EQ(ws_bdx.max_x, -24); // x + w
    EXPECT_EQ(ws_bdx.masks[0], 3u); // row groups 0 and 1
    EXPECT_EQ(ws_bdx.masks[1], 3u); // pixel 12 of the grid
    EXPECT_EQ(ws_bdx.masks[2], 0u); // (-24 + 40 + 3) / 8 = 2: not included
    gp0({0x20FF0000u, xy(0, 0), xy(10, 0), xy(0, 10)});
    EXPECT_EQ(steer_count("ws_bdx_evaluate"), 1);
    EXPECT_EQ(ws_bdx.pending, 0);
    gp0({0x64808080u, xy(100, 0), 0, xy(16, 16)});
    EXPECT_EQ(ws_bdx.rects, 1); // the backdrop phase is over
    // A new frame opens the gathering again with a fresh count, so the 1 below is the new
    // rectangle and not the old one. No polygon has followed yet, hence still one evaluation.
    g_steer.frame++;
    gp0({0x64808080u, xy(100, 0), 0, xy(16, 16)});
    EXPECT_EQ(ws_bdx.frame, (s32)g_steer.frame);
    EXPECT_EQ(ws_bdx.rects, 1);
    EXPECT_EQ(steer_count("ws_bdx_evaluate"), 1);
}

// ---- W9 ----

class WsSharedUi : public WsFixture {
protected:
    void SetUp() override
    {
        WsFixture::SetUp();
        ws_mode = 1;
        ws_local_viewport_cfg = 1;
        split_recent_left_age = split_recent_right_age = 0;
        g_steer.auto_ui_item = 1;
        ws_ui_prepass[0] = WsUiItem{};
        ws_ui_prepass[0].src = psx_gpu_packet_key(kSource);
        ws_ui_prepass[0].split_centre = 1;
        ws_ui_prepass_count = 1;
    }
    static void rect() { gp0_from(kSource, {0x60FF0000u, xy(10, 10), xy(20, 20)}); }
};

// The full-screen expansion runs once per dispatch and samples the copy number, which is how the
// two passes show up as 0 and 1. It must return to -1, or the next command would be taken for a
// copy.
TEST_F(WsSharedUi, ASharedItemIsDispatchedTwiceWithCopyZeroThenOneAndBackToMinusOne)
{
    rect();
    EXPECT_EQ(g_steer.shared_copies, (std::vector<int>{0, 1}));
    EXPECT_EQ(ws_shared_ui_copy, -1);
    EXPECT_EQ(recorded("draw_flat_rect").size(), 2u);
}

// Each try breaks one condition and puts the earlier ones back, so each -1 in the list has a
// single cause.
TEST_F(WsSharedUi, AnythingElseIsDispatchedOnce)
{
    ws_ui_prepass[0].split_centre = 0;
    rect();
    ws_ui_prepass[0].split_centre = 1;
    split_recent_right_age = 8; // one half not drawn lately
    rect();
    split_recent_right_age = 0;
    // The gate compares the word at this address with the listed values. Only 7 is listed, so 8
    // keeps the item from being shared and 7 lets it through.
    ws_local_viewport_state_addr = 0x80001000u;
    ws_local_viewport_state_values[0] = 7;
    ws_local_viewport_state_value_count = 1;
    g_steer.memory[0x80001000u] = 8; // the gate does not hold
    rect();
    EXPECT_EQ(g_steer.shared_copies, (std::vector<int>{-1, -1, -1}));
    g_steer.memory[0x80001000u] = 7;
    g_steer.shared_copies.clear();
    rect();
    EXPECT_EQ(g_steer.shared_copies, (std::vector<int>{0, 1}));
}

// ---- W10 ----

TEST_F(WsFixture, AFillAtAHeldFrameBufferAlsoClearsItsWideSurfaceRows)
{
    ws_mode = 2;
    g_steer.native_wide_active = 1;
    ws_fb_base[0] = 64;
    ws_fb_n = 1;
    gp0({0x020000FFu, xy(64, 10), xy(16, 20)});
    gp0({0x020000FFu, xy(128, 10), xy(16, 20)});
    const auto clears = recorded("wide_clear");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].args, (std::vector<long long>{64, 10, 20, 0x1F}));
    // A local viewport target at x 128 makes the fill that was passed over before count as well.
    g_steer.local_target = 1;
    g_steer.local_target_x = 128;
    gp0({0x020000FFu, xy(128, 10), xy(16, 20)});
    EXPECT_EQ(recorded("wide_clear").size(), 2u);
}

// ---- W11 ----

TEST_F(WsNativeWide, AScreenMaskQuadIsContinuedIntoBothMargins)
{
    set_draw_area(0, 0, 319, 239);
    set_draw_offset(2, 3);
    const std::vector<u32> quad = {0x280000FFu, xy(0, 0), xy(320, 0), xy(0, 40), xy(320, 40)};
    add_tag(ws_screen_mask_tags, WS_SCREEN_MASK_SLOTS, psx_gpu_packet_key(kSource), quad);
    clear_recorded_calls();
    gp0_from(kSource, quad);
    const auto rects = recorded("draw_flat_rect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].args, (std::vector<long long>{-38, 3, 40, 40, 0x1F}));
    EXPECT_EQ(rects[1].args, (std::vector<long long>{322, 3, 40, 40, 0x1F}));
    EXPECT_EQ(recorded("draw_flat_triangle").size(), 2u); // then the quad itself
}

// The quad ends at x 100, short of the right edge, so only the left margin is continued: 40 pixels
// from -40 up to 0.
TEST_F(WsNativeWide, AFullHeightMaskAtTheLeftEdgeContinuesIntoTheLeftMargin)
{
    set_draw_area(0, 0, 319, 239);
    const std::vector<u32> quad = {0x280000FFu, xy(0, 0), xy(100, 0), xy(0, 240), xy(100, 240)};
    add_tag(ws_screen_mask_tags, WS_SCREEN_MASK_SLOTS, psx_gpu_packet_key(kSource), quad);
    clear_recorded_calls();
    gp0_from(kSource, quad);
    const auto rects = recorded("draw_flat_rect");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].args, (std::vector<long long>{-40, 0, 40, 240, 0x1F}));
}

// The tag has the same address and word count but was made for colour 0xFE instead of 0xFF. Memory
// for packets is reused, so the address alone must not be enough.
TEST_F(WsNativeWide, AMaskTagMadeForAnotherQuadAddsNothing)
{
    set_draw_area(0, 0, 319, 239);
    const std::vector<u32> quad = {0x280000FFu, xy(0, 0), xy(320, 0), xy(0, 40), xy(320, 40)};
    add_tag(ws_screen_mask_tags, WS_SCREEN_MASK_SLOTS, psx_gpu_packet_key(kSource),
            {0x280000FEu, xy(0, 0), xy(320, 0), xy(0, 40), xy(320, 40)});
    clear_recorded_calls();
    gp0_from(kSource, quad);
    EXPECT_TRUE(recorded("draw_flat_rect").empty());
}

} // namespace
