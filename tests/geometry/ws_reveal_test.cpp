// Reveal and mask transforms of native-wide frames: radial wipes scaled from the screen centre,
// repeating textured rectangles copied into the side areas (checked through the recording
// renderer), full-screen rectangles widened, and the configured reveal width mods read. The frame
// counter is wrapped at link time (see the CMake file); tags are written by the real writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "../gpu/recording_backend.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_native_wide.h"
#include "geometry/ws_tags.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "mods/mod_api.h"
#include "tests/geometry/gp0_command_support.h"

namespace {

using namespace gp0_test;

u32 g_frame = 0;

} // namespace

extern "C" {
// The GPU's frame counter is a C++ function: its wrap goes by the mangled name.
u32 __wrap__Z16gpu_frame_numberv(void) { return g_frame; }
}

namespace {

// A packet starts with its link word and the command follows 4 bytes later. Tags are written for
// the packet address, while the running command is known by the address of its first word.
constexpr u32 kPacket = 0x80010000u;
constexpr u32 kCommand = kPacket + 4;
constexpr u32 kAnchorWord = 0x800F0000u;


// GP0(28h) is five words: colour with command, then top left, top right, bottom left and bottom
// right. It covers the whole 320 by 240 picture.
const std::vector<u32> kFlatQuad = {0x28000000u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)};

// Writes GP0 state commands without disturbing the command under test: its words, count and
// source address are what the tag lookups compare.
void state_commands(std::initializer_list<u32> words)
{
    const s32 source = gp0_cmd_source_addr, count = gp0_words_needed;
    // Taken before the writes, which put their own words into the same buffer.
    u32 saved[16];
    std::copy(gp0_cmd_buf, gp0_cmd_buf + 16, saved);
    for (u32 w : words) gpu_write_gp0(w);
    // If these stayed changed, the tag lookup would miss, and a case such as a narrower draw area
    // would be refused for the wrong reason.
    gp0_cmd_source_addr = source;
    gp0_words_needed = count;
    std::copy(saved, saved + 16, gp0_cmd_buf);
}

void draw_area(u32 left, u32 top, u32 right, u32 bottom)
{
    // Sent through state_commands because tests call it while a tagged command is set up as
    // running.
    state_commands({0xE3000000u | top << 10 | left, 0xE4000000u | bottom << 10 | right});
}

int g_native_scene = 0;
int native_scene() { return g_native_scene; }

class WsReveal : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_frame = 5000;
        start_recording_gpu();
        gpu_ws_set_full_2d(1); // a wide game layout: every frame is native wide unless a test says not
        g_native_scene = 0;
        clear_guest_memory();
        clear_tables();
        show_320x240_display();
        // The draw area matches the display exactly, as repeat rectangles require; 0 to 319 is 320
        // pixels with both ends included.
        draw_area(0, 0, 319, 239);
        gpu_write_gp0(0xE5000000u); // no draw offset
        gp0_cmd_source_addr = -1;
        gp0_words_needed = 0;
        // Comes last so that the setup's own commands are not counted as drawing.
        clear_recorded_calls();
    }
    void TearDown() override
    {
        gpu_ws_config_reset();
        gpu_ws_set_native_scene_predicate(nullptr);
        ws_local_viewport_cfg = 0;
        // An age of 255 is well past the 8 the split test still accepts, so no later test starts
        // with a live split.
        split_recent_left_age = split_recent_right_age = 255;
        ws_fb_n = 0;
        clear_tables();
        gp0_cmd_source_addr = -1;
    }

    static void clear_tables()
    {
        clear_table(ws_radial_screen_mask_tags);
        clear_table(ws_repeat_rect_tags);
    }
    static void native_wide(int num = 16, int den = 9) { gpu_ws_configure(num, den, kAnchorWord, 0, 2); }
    static GpuDisplayInfo display()
    {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        return d;
    }
};

// Pins the numbers the tests below are worked out from: with 320 pixels and an offset of 53 the
// side areas are [-53, 0) and [320, 373).
TEST_F(WsReveal, TheFixtureShowsA320By240DisplayWithASideOffsetOf53)
{
    native_wide();
    EXPECT_EQ(display().width, 320);
    EXPECT_EQ(display().height, 240);
    EXPECT_EQ(ws_nw_offset(), 53);
    EXPECT_GT(psx_ws_x_margin(), 0);
}

// ---- radial masks ----

class WsRadial : public WsReveal {
protected:
    // A radial mask quad tagged with a ratio and now being executed.
    static void tagged_quad(float ratio, const std::vector<u32> &quad = kFlatQuad)
    {
        native_wide();
        // The words must be in guest memory before the tag is written, because the tag is matched
        // against them later. Only then does the same command become the running one.
        put_packet(kPacket, quad);
        // The tag call answers with the ratio it stored. A failed ASSERT leaves only this helper,
        // not the test that called it.
        ASSERT_EQ(gpu_ws_tag_radial_screen_mask_quad(kPacket, ratio), ratio);
        executing(kCommand, quad);
    }
    static WsRadialMaskTag &stored_tag()
    {
        for (WsRadialMaskTag &tag : ws_radial_screen_mask_tags)
            if (tag.used) return tag;
        // A reference has to be returned in any case, so the failure is recorded and the first
        // entry stands in for the tag.
        ADD_FAILURE() << "no radial tag stored";
        return ws_radial_screen_mask_tags[0];
    }
};

// Each coordinate becomes centre + (value - centre) * ratio, with the centre at (160, 120): x 100
// gives 160 - 60 * 2 = 40 and y 130 gives 120 + 10 * 2 = 140. The centre itself does not move.
TEST_F(WsRadial, RatioTwoScalesFromTheScreenCentre)
{
    tagged_quad(2.0f);
    s32 xs[4] = {0, 160, 320, 100}, ys[4] = {0, 120, 240, 130};
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
    EXPECT_EQ(xs[0], -160);
    EXPECT_EQ(ys[0], -120);
    EXPECT_EQ(xs[1], 160);
    EXPECT_EQ(ys[1], 120);
    EXPECT_EQ(xs[2], 480);
    EXPECT_EQ(ys[2], 360);
    EXPECT_EQ(xs[3], 40);
    EXPECT_EQ(ys[3], 140);
}

TEST_F(WsRadial, AGouraudQuadIsScaledToo)
{
    // GP0(38h) puts a colour word before each further vertex, so the command has eight words where
    // the flat quad has five, and the tag has to match that count.
    const std::vector<u32> gouraud = {0x38000000u, xy(0, 0), 0x00FFFFFFu, xy(320, 0), 0, xy(0, 240), 0, xy(320, 240)};
    tagged_quad(2.0f, gouraud);
    s32 xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
    EXPECT_EQ(xs[1], 480);
    EXPECT_EQ(ys[2], 360);
}

TEST_F(WsRadial, ResultsRoundToNearestWithHalvesAwayFromZero)
{
    tagged_quad(1.5f);
    // 160 + (1 - 160) * 1.5 = -78.5; 160 + (3 - 160) * 1.5 = -75.5; 160 + 1.5 = 161.5;
    // 120 + (1 - 120) * 1.5 = -58.5.
    s32 xs[4] = {1, 3, 161, 160}, ys[4] = {1, 120, 120, 120};
    ASSERT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
    // Truncation would give -78 here, and so would floor(value + 0.5); only rounding halves away
    // from zero gives -79.
    EXPECT_EQ(xs[0], -79);
    EXPECT_EQ(xs[1], -76);
    EXPECT_EQ(xs[2], 162);
    EXPECT_EQ(xs[3], 160);
    EXPECT_EQ(ys[0], -59);
    EXPECT_EQ(ys[1], 120);
}

TEST_F(WsRadial, ALiveTagWithARatioOutsideOneToSixtyFourAnswersOneAndLeavesTheQuad)
{
    // NaN compares false with both bounds: a check written as "below 1 or above 64" would let it
    // through, so the ratio has to be tested for lying inside the range.
    const float ratios[] = {0.5f, 64.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
    for (float ratio : ratios) {
        SCOPED_TRACE(std::to_string(ratio));
        tagged_quad(2.0f);
        stored_tag().ratio = ratio; // a table entry a checkpoint or a later writer could leave
        s32 xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
        // The answer says that a live tag was found, not that anything moved; the checks below
        // show the coordinates untouched.
        EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
        EXPECT_EQ(xs[0], 0);
        EXPECT_EQ(xs[1], 320);
        EXPECT_EQ(ys[2], 240);
    }
}

// One pixel from the centre becomes 64: 160 + 64 = 224 and 120 - 64 = 56.
TEST_F(WsRadial, TheRatioBoundsThemselvesScale)
{
    tagged_quad(64.0f);
    s32 xs[4] = {161, 160, 160, 160}, ys[4] = {120, 120, 120, 119};
    ASSERT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
    EXPECT_EQ(xs[0], 224);
    EXPECT_EQ(ys[3], 56);
}

struct RadialMiss {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture and work on globals
    // only.
    void (*change)();
};

// Each entry breaks one condition of a quad that would otherwise be scaled. The age of three
// frames has its counterpart in the test below, where two frames still apply.
const RadialMiss kRadialMisses[] = {
    {"no tag", [] { clear_table(ws_radial_screen_mask_tags); }},
    {"three frames old", [] { g_frame += 3; }},
    {"another word count", [] { gp0_words_needed = 4; }},
    {"another command hash", [] { gp0_cmd_buf[1] = xy(1, 0); }},
    {"another source address", [] { gp0_cmd_source_addr = static_cast<s32>(kCommand + 0x100); }},
    {"no source address", [] { gp0_cmd_source_addr = -1; }},
    {"squeeze mode", [] { gpu_ws_configure(16, 9, kAnchorWord, 0, 1); }},
    {"a native 4:3 frame",
     [] {
         g_native_scene = 1;
         gpu_ws_set_native_scene_predicate(native_scene);
     }},
    {"a margin of 0", [] { gpu_ws_set_margin_override(0); }},
};

class WsRadialMiss : public WsRadial, public ::testing::WithParamInterface<RadialMiss> {};

TEST_P(WsRadialMiss, AnswersZeroAndChangesNothing)
{
    tagged_quad(2.0f);
    s32 xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    {
        // A separate set of arrays, because the transform writes in place and xs and ys must still
        // hold the original quad for the call after the change.
        s32 hit_x[4] = {0, 320, 0, 320}, hit_y[4] = {0, 0, 240, 240};
        ASSERT_EQ(ws_nw_radial_mask_transform(hit_x, hit_y), 1) << "the unchanged case must apply";
    }
    GetParam().change();
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 0);
    const s32 want_x[4] = {0, 320, 0, 320}, want_y[4] = {0, 0, 240, 240};
    for (int n = 0; n < 4; n++) {
        EXPECT_EQ(xs[n], want_x[n]);
        EXPECT_EQ(ys[n], want_y[n]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WsRadialMiss, ::testing::ValuesIn(kRadialMisses),
                         [](const ::testing::TestParamInfo<RadialMiss> &info) {
                             std::string name;
                             // Googletest accepts only letters, digits and underscores in these
                             // names, so the rest is dropped: "a native 4:3 frame" becomes
                             // "anative43frame". The cast is needed because isalnum is undefined
                             // for negative values.
                             for (const char *c = info.param.what; *c; c++)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(WsRadial, ATagTwoFramesOldStillApplies)
{
    tagged_quad(2.0f);
    g_frame += 2;
    s32 xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
    EXPECT_EQ(xs[0], -160);
}

// ---- repeat rectangles ----

struct Drawn {
    long long x, y, w, h, u, v;
};

std::vector<Drawn> drawn_pieces()
{
    std::vector<Drawn> out;
    // The first six recorded arguments are position, size and texture origin; the two after them
    // are checked separately where they matter.
    for (const RecordedCall &c : recorded("draw_textured_rect"))
        out.push_back({c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]});
    return out;
}

class WsRepeat : public WsReveal {
protected:
    // A 64 × 16 textured rectangle at (x, 20) with the given u, tagged to repeat every period.
    static void tagged_rect(s32 period, s32 x = 0, s32 w = 64, int u = 0)
    {
        native_wide();
        // GP0(64h) is a textured rectangle of free size: the third word holds v 7 above the 8 bits
        // of u, and the last word holds width and height.
        s_rect = {0x64808080u, xy(x, 20), static_cast<u32>(7u << 8 | static_cast<u32>(u)), xy(w, 16)};
        put_packet(kPacket, s_rect);
        gpu_ws_tag_repeat_rect(kPacket, period);
        executing(kCommand, s_rect);
        clear_recorded_calls();
    }
    static void reveal(s32 x, s32 w = 64, int u = 0, s32 h = 16)
    {
        // The geometry is passed in directly and not read from the running command. A test can
        // therefore give another x, width or u while the tag still matches the command.
        ws_repeat_textured_rect_reveal(x, 20, w, h, u, 7, 32, 480);
    }
    static std::vector<u32> s_rect;
};

std::vector<u32> WsRepeat::s_rect;

TEST_F(WsRepeat, APeriodOf64FillsBothRevealAreasWithShiftedTexture)
{
    tagged_rect(64);
    reveal(0);
    const std::vector<Drawn> pieces = drawn_pieces();
    // Copies at -64 and 320 meet [-53, 0) and [320, 373): pieces [-53, 0) (u 11) and [320, 373) (u 0).
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].x, -53);
    EXPECT_EQ(pieces[0].w, 53);
    EXPECT_EQ(pieces[0].u, 11);
    EXPECT_EQ(pieces[1].x, 320);
    EXPECT_EQ(pieces[1].w, 53);
    EXPECT_EQ(pieces[1].u, 0);
    for (const Drawn &d : pieces) {
        EXPECT_EQ(d.y, 20);
        EXPECT_EQ(d.h, 16);
        EXPECT_EQ(d.v, 7);
    }
    // The last two arguments of the reveal call, 32 and 480, have to reach the renderer unchanged.
    const std::vector<RecordedCall> calls = recorded("draw_textured_rect");
    EXPECT_EQ(calls[0].args[6], 32);
    EXPECT_EQ(calls[0].args[7], 480);
}

TEST_F(WsRepeat, CopiesAtNegativePositionsUseExactFloorAndCeiling)
{
    // x = -100, w = 30, u = 10, period 50: copies k = 1 to 9 (ceil(18 / 50), floor(472 / 50)).
    // The copy at -50 lies inside [-53, 0); the one at 300 leaves [320, 330) with u 30; the one at
    // 350 is clipped at 373.
    tagged_rect(50, -100, 30, 10);
    // Copy k starts at -100 + 50 * k: k = 1 gives -50, k = 8 gives 300 and k = 9 gives 350. Copies
    // 2 to 7 lie wholly inside the picture and leave no piece.
    reveal(-100, 30, 10);
    const std::vector<Drawn> pieces = drawn_pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].x, -50);
    EXPECT_EQ(pieces[0].w, 30);
    EXPECT_EQ(pieces[0].u, 10);
    EXPECT_EQ(pieces[1].x, 320);
    EXPECT_EQ(pieces[1].w, 10);
    EXPECT_EQ(pieces[1].u, 30);
    EXPECT_EQ(pieces[2].x, 350);
    EXPECT_EQ(pieces[2].w, 23);
    EXPECT_EQ(pieces[2].u, 10);
}

TEST_F(WsRepeat, FarCopyRangesUseExactFloorAndCeilingAtTheCopyLimit)
{
    // A 2:1 view (offset 80), 31-pixel copies every 4 pixels, from far left and far right: exactly
    // 128 copies (56 pieces) each. A truncating ceiling (x = -8,189: 7,898 / 4) or floor
    // (x = 8,002: -7,603 / 4) would count 129 and draw nothing.
    gpu_ws_configure(2, 1, kAnchorWord, 0, 2);
    ASSERT_EQ(ws_nw_offset(), 80);
    // Both positions lie within the accepted -8192 to 8192, so the number of copies is what
    // decides.
    for (const s32 x : {-8189, 8002}) {
        SCOPED_TRACE(x);
        s_rect = {0x64808080u, xy(x, 20), 7u << 8, xy(31, 16)};
        put_packet(kPacket, s_rect);
        gpu_ws_tag_repeat_rect(kPacket, 4);
        executing(kCommand, s_rect);
        clear_recorded_calls();
        reveal(x, 31);
        EXPECT_EQ(drawn_pieces().size(), 56u);
    }
}

TEST_F(WsRepeat, ACopyStraddlingTheRevealEdgeIsClippedAndItsUShifted)
{
    // Period 200 from x = 40, w = 100: copies k = 0 (ceil(-192 / 200)) and 1. The copy at 40 is
    // all inside the picture; the one at 240 leaves [320, 340), u shifted by 80.
    tagged_rect(200, 40, 100, 5);
    reveal(40, 100, 5);
    const std::vector<Drawn> pieces = drawn_pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].x, 320);
    EXPECT_EQ(pieces[0].w, 20);
    EXPECT_EQ(pieces[0].u, 85);
}

TEST_F(WsRepeat, MoreThan128CopiesDrawNothingExtra)
{
    // One-pixel copies every 4 pixels: k = -13 to 93, 107 copies, 13 + 14 pieces in the areas.
    tagged_rect(4, 0, 1);
    reveal(0, 1);
    EXPECT_EQ(drawn_pieces().size(), 27u);
    // Every 3 pixels: k = -17 to 124, 142 copies (35 pieces would do): nothing.
    clear_recorded_calls();
    tagged_rect(3, 0, 1);
    reveal(0, 1);
    EXPECT_TRUE(drawn_pieces().empty());
}

TEST_F(WsRepeat, MoreThan128PiecesDrawNothingExtra)
{
    // A 16-pixel display at 2:1 has an offset of 4; 64-pixel copies every pixel: k = -67 to 19,
    // 87 copies, of which those reaching over the whole picture leave a piece on each side.
    gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 112u) << 12));
    // The draw area has to shrink with the display, or the width check would refuse the rectangle
    // before any piece is counted.
    draw_area(0, 0, 15, 239);
    gpu_ws_configure(2, 1, kAnchorWord, 0, 2);
    ASSERT_EQ(ws_disp_w(), 16);
    ASSERT_EQ(ws_nw_offset(), 4);
    s_rect = {0x64808080u, xy(0, 20), 7u << 8, xy(64, 16)};
    put_packet(kPacket, s_rect);
    gpu_ws_tag_repeat_rect(kPacket, 1);
    executing(kCommand, s_rect);
    clear_recorded_calls();
    // Copies starting at -67 to -1 reach the left strip and those at -47 to 19 the right one: 67 +
    // 67 = 134 pieces. The 87 copies are under the limit, so the pieces need a limit of their own.
    reveal(0, 64);
    EXPECT_TRUE(drawn_pieces().empty()) << "134 pieces";
    // Copies every 2 pixels: 43 copies, 66 pieces: drawn.
    gpu_ws_tag_repeat_rect(kPacket, 2);
    reveal(0, 64);
    EXPECT_EQ(drawn_pieces().size(), 66u);
}

struct RepeatRefusal {
    const char *what;
    // These are handed to reveal and can differ from the tagged command, which stays the 64-pixel
    // rectangle at x 0.
    s32 x, w;
    int u;
    void (*change)();
};

// For the entries whose arguments alone cause the refusal; the test calls change without a null
// check.
void nothing() {}

// Values sit just past their bounds where there is one: 193 + 64 = 257 texels, and draw areas of
// 319 and 321 pixels against a display of 320.
const RepeatRefusal kRepeatRefusals[] = {
    {"x beyond 8192", 8193, 64, 0, nothing},
    {"x below -8192", -8193, 64, 0, nothing},
    {"zero width", 0, 0, 0, nothing},
    {"texture past 256", 0, 64, 193, nothing},
    {"draw area left beyond 1023",
     0,
     64,
     0,
     [] {
         // Past what GP0 E3h can set: only the bound stands between such an area and the copies.
         draw_area_left = 1024;
         // 1,343 keeps the area 320 pixels wide, and the lines below make 1,024 a held buffer, so
         // the width and target checks do not refuse it first.
         draw_area_right = 1343;
         ws_fb_base[0] = 1024;
         ws_fb_n = 1;
     }},
    {"offset beyond 2048", 0, 64, 0, [] { gpu_ws_configure(19, 1, kAnchorWord, 0, 2); }}, // 2,120: 71 copies
    {"draw area narrower than the display", 0, 64, 0, [] { draw_area(0, 0, 318, 239); }},
    {"draw area wider than the display", 0, 64, 0, [] { draw_area(0, 0, 320, 239); }},
    {"unknown source", 0, 64, 0, [] { gp0_cmd_source_addr = -1; }},
    {"unaligned source", 0, 64, 0, [] { gp0_cmd_source_addr = static_cast<s32>(kCommand + 2); }},
    {"source outside RAM", 0, 64, 0, [] { gp0_cmd_source_addr = static_cast<s32>(0x1F800000u); }},
    {"three frames old", 0, 64, 0, [] { g_frame += 3; }},
    {"another command hash", 0, 64, 0, [] { gp0_cmd_buf[2] ^= 1u; }},
    {"squeeze mode", 0, 64, 0, [] { gpu_ws_configure(16, 9, kAnchorWord, 0, 1); }},
    {"a native 4:3 frame",
     0,
     64,
     0,
     [] {
         g_native_scene = 1;
         gpu_ws_set_native_scene_predicate(native_scene);
     }},
    {"an off-screen target", 0, 64, 0, [] { draw_area(512, 256, 831, 495); }},
};

class WsRepeatRefusal : public WsRepeat, public ::testing::WithParamInterface<RepeatRefusal> {};

TEST_P(WsRepeatRefusal, DrawsNothing)
{
    const RepeatRefusal &c = GetParam();
    tagged_rect(64);
    // Shows that the tagged rectangle draws its two pieces before the change, so an empty result
    // afterwards comes from the case itself.
    reveal(0);
    ASSERT_EQ(drawn_pieces().size(), 2u) << "the unchanged case draws";
    clear_recorded_calls();
    c.change();
    reveal(c.x, c.w, c.u);
    EXPECT_TRUE(drawn_pieces().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WsRepeatRefusal, ::testing::ValuesIn(kRepeatRefusals),
                         [](const ::testing::TestParamInfo<RepeatRefusal> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c; c++)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(WsRepeat, TheBoundsThemselvesAreAccepted)
{
    tagged_rect(64);
    // Copies run in both directions from x: 129 periods back gives 8,192 - 129 * 64 = -64, which
    // reaches the left area.
    reveal(8192, 64, 0);
    EXPECT_FALSE(drawn_pieces().empty()) << "x = 8192";
    clear_recorded_calls();
    reveal(0, 64, 192);
    EXPECT_EQ(drawn_pieces().size(), 2u) << "u + w = 256";
}

TEST_F(WsRepeat, PiecesOutsideTheDrawRowsOrAZeroHeightDrawNothing)
{
    tagged_rect(64);
    draw_area(0, 100, 319, 239);
    ws_repeat_textured_rect_reveal(0, 20, 64, 16, 0, 7, 32, 480); // rows 20-35 above the area
    EXPECT_TRUE(drawn_pieces().empty());
    draw_area(0, 0, 319, 239);
    // The rows lie inside the draw area again, so only the zero height can stop the drawing.
    reveal(0, 64, 0, 0);
    EXPECT_TRUE(drawn_pieces().empty());
}

TEST_F(WsRepeat, TheDrawOffsetPlacesTheRectangleInVram)
{
    // Drawing into a buffer at x 320 with the offset there: the rectangle's own x 0 is VRAM 320.
    tagged_rect(64);
    draw_area(320, 0, 639, 239);
    state_commands({0xE5000000u | 320u});
    // The display still shows VRAM x 0, so the area at 320 is accepted only as a held buffer; the
    // off-screen case above is refused for lack of one.
    ws_fb_base[0] = 320;
    ws_fb_n = 1;
    // x is given without the draw offset. The pieces land at 320 - 53 = 267 and 320 + 320 = 640,
    // so the offset is added inside.
    reveal(0);
    const std::vector<Drawn> pieces = drawn_pieces();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].x, 267);
    EXPECT_EQ(pieces[1].x, 640);
}

// ---- full-screen rectangles ----

struct FullCase {
    const char *what;
    s32 x, y, w, h;
    s32 want_x, want_w;
};

// A covering rectangle moves left by 53 and grows by 106: 340 becomes 446 in the second case. It
// may exceed the display, but one missing row or column on any side leaves it as it was.
const FullCase kFullCases[] = {
    {"the display", 0, 0, 320, 240, -53, 426},
    {"beyond the display", -10, -5, 340, 250, -63, 446},
    {"one row short", 0, 0, 320, 239, 0, 320},
    {"one column short", 0, 0, 319, 240, 0, 319},
    {"starting at x 1", 1, 0, 320, 240, 1, 320},
    {"starting at y 1", 0, 1, 320, 240, 0, 320},
};

class WsFullScreen : public WsReveal, public ::testing::WithParamInterface<FullCase> {};

TEST_P(WsFullScreen, OnlyARectangleCoveringTheDisplayIsWidened)
{
    native_wide();
    const FullCase &c = GetParam();
    s32 x = c.x, w = c.w;
    // Only x and width go in by pointer, since widening never changes the rows; y and height just
    // tell whether the display is covered.
    ws_expand_fullscreen_rect(&x, c.y, &w, c.h);
    EXPECT_EQ(x, c.want_x);
    EXPECT_EQ(w, c.want_w);
}

INSTANTIATE_TEST_SUITE_P(Cases, WsFullScreen, ::testing::ValuesIn(kFullCases),
                         [](const ::testing::TestParamInfo<FullCase> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c; c++)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(WsReveal, AFullScreenRectangleIsLeftAloneOutsideNativeWideFrames)
{
    const auto unchanged = [] {
        s32 x = 0, w = 320;
        ws_expand_fullscreen_rect(&x, 0, &w, 240);
        return x == 0 && w == 320;
    };
    EXPECT_TRUE(unchanged()) << "widescreen off";
    gpu_ws_configure(16, 9, kAnchorWord, 0, 1);
    EXPECT_TRUE(unchanged()) << "squeeze";
    native_wide();
    g_native_scene = 1;
    gpu_ws_set_native_scene_predicate(native_scene);
    EXPECT_TRUE(unchanged()) << "native 4:3 frame";
    g_native_scene = 0;
    // The same rectangle is widened once the predicate answers 0, so the earlier results came from
    // the mode and the frame and not from its size.
    EXPECT_FALSE(unchanged()) << "native wide again";
}

// ---- configured reveal ----

TEST_F(WsReveal, TheConfiguredRevealIsTheSideExtensionRoundedToNearest)
{
    native_wide(16, 9);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 53);
    native_wide(4, 3);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 0);
    native_wide(21, 9); // (27 × 320 + 36) / 72 = 120.5: truncated to 120
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 120);
    gpu_ws_configure(16, 9, kAnchorWord, 0, 1);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 0) << "squeeze mode reveals nothing";
    EXPECT_EQ(psx_mod_widescreen_view_x_margin(), 0);
    native_wide(16, 9);
    EXPECT_EQ(psx_mod_widescreen_view_x_margin(), 53);
}

TEST_F(WsReveal, TheConfiguredRevealStaysConfiguredInNativeFrames)
{
    native_wide(16, 9);
    g_native_scene = 1;
    gpu_ws_set_native_scene_predicate(native_scene);
    // Unlike ws_nw_offset, which drops to 0 in a native 4:3 frame, the value mods read follows the
    // configuration and does not change from scene to scene.
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 53);
}

TEST_F(WsReveal, ALiveLocalSplitRevealsHalfItsExtraWidth)
{
    native_wide(16, 9);
    ws_local_viewport_cfg = 1;
    split_recent_left_age = 0;
    // 8 is the oldest age at which a half still counts as seen; the 9 below ends the split.
    split_recent_right_age = 8;
    // 320 pixels widened to 16:9 are about 427 and one half of the split is 160 wide, so (427 -
    // 160) / 2 = 133.5 is truncated to 133.
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 133); // (427 - 160) / 2
    EXPECT_EQ(psx_mod_widescreen_view_x_margin(), 133);
    split_recent_right_age = 9;
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 53) << "a half not seen lately ends the split";
    split_recent_right_age = 0;
    const u32 values[] = {3};
    // SetUp cleared guest memory, so the gated word is not 3 yet and the gate holds the split back
    // even though both ages are recent.
    gpu_ws_set_local_viewport_state_gate(0x80001000u, values, 1);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 53) << "the game's view state does not match";
    poke(0x80001000u, 3);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 133);
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
}

} // namespace
