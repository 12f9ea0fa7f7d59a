// Primitive assembly: what the GPU hands its renderer for polygons, lines and rectangles, and the
// debug records kept on the way.
#include <algorithm>
#include <array>

#include "gpu/gpu_debug.h"
#include "host/host_frame.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu_test_util.h"

namespace {

// Packs a vertex word with y in the upper half. Masking to 11 bits lets tests pass negative
// coordinates: -600 becomes 0x5A8, which the GPU sign-extends back to -600.
u32 vtx(int x, int y)
{
    return ((u32)(y & 0x7FF) << 16) | (u32)(x & 0x7FF);
}

// Texture word: u, v and the upper half (CLUT in t0, page in t1).
u32 tex(int u, int v, u32 upper = 0)
{
    // Neither u nor v is masked, so callers must keep both within 0-255, or they would spill into
    // the neighbouring field.
    return upper << 16 | (u32)v << 8 | (u32)u;
}

// Fixture for tests that look at the calls the renderer receives. It opens the draw area to all of
// VRAM, so that a primitive is dropped only for the reason under test.
class Primitives : public GpuTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the draw area is then sent through the GP0
        // port.
        GpuTest::SetUp();
        // Draw area: all of VRAM.
        gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u});
        // Without this, the calls caused by the set-up would be counted as the test's own, and
        // index 0 of a recorded list could be the wrong call.
        clear_recorded_calls();
    }

    // The names of the drawing calls made, in order.
    static std::vector<std::string> draws()
    {
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of the name, so state calls such as
        // set_mask_bits are left out.
        for (const RecordedCall &c : recorded_calls())
            if (c.name.rfind("draw_", 0) == 0) out.push_back(c.name);
        return out;
    }
};

// ---- size test and culling ----

TEST_F(Primitives, TriangleWiderThan1023IsNotDrawn)
{
    // From -600 to 600 is 1200 pixels wide and refused, while from -500 to 500 is 1000 and passes
    // with its negative coordinates intact.
    gp0({0x20FFFFFFu, vtx(-600, 0), vtx(600, 0), vtx(0, 10)});
    EXPECT_TRUE(draws().empty());
    gp0({0x20FFFFFFu, vtx(-500, 0), vtx(500, 0), vtx(0, 10)});
    ASSERT_EQ(recorded("draw_flat_triangle").size(), 1u);
    EXPECT_EQ(recorded("draw_flat_triangle")[0].args,
              (std::vector<long long>{-500, 0, 500, 0, 0, 10, 0x7FFF}));
}

TEST_F(Primitives, TallerThan511IsNotDrawn)
{
    // The height from -300 to 300 is 600, over the limit of 511, though the width is only 10.
    gp0({0x20FFFFFFu, vtx(0, -300), vtx(10, 300), vtx(0, 0)});
    EXPECT_TRUE(draws().empty());
}

TEST_F(Primitives, QuadDrawsOnlyItsTriangleThatFits)
{
    // v0 far left: (v0, v1, v2) is 1100 wide, (v2, v1, v3) is not.
    gp0({0x28000010u, vtx(-1000, 0), vtx(100, 0), vtx(0, 10), vtx(100, 10)});
    // The surviving triangle is handed over in the order v2, v1, v3, and the colour 0x10 shrinks
    // to 2 at five bits per channel.
    const auto tris = recorded("draw_flat_triangle");
    ASSERT_EQ(tris.size(), 1u);
    EXPECT_EQ(tris[0].args, (std::vector<long long>{0, 10, 100, 0, 100, 10, 2}));
}

TEST_F(Primitives, QuadTrianglesComeInOrder)
{
    // The second triangle starts with v2, not v1, and this order is pinned along with the order of
    // the two triangles.
    gp0({0x28000000u, vtx(0, 0), vtx(10, 0), vtx(0, 10), vtx(10, 10)});
    const auto tris = recorded("draw_flat_triangle");
    ASSERT_EQ(tris.size(), 2u);
    EXPECT_EQ(tris[0].args, (std::vector<long long>{0, 0, 10, 0, 0, 10, 0}));
    EXPECT_EQ(tris[1].args, (std::vector<long long>{0, 10, 10, 0, 10, 10, 0}));
}

TEST_F(Primitives, RejectedTexturedTriangleStillSetsTheTexturePage)
{
    const u32 page = 0x1FF; // x 15, y 1, semi 3, depth 3
    // The page sits in the upper half of the second texture word. The triangle is 1200 wide and
    // never drawn, but the page must still reach GPUSTAT, because later rectangles take their page
    // from the GPU's state.
    gp0({0x24808080u, vtx(-600, 0), tex(0, 0), vtx(600, 0), tex(0, 0, page), vtx(0, 1),
         tex(0, 0)});
    EXPECT_TRUE(draws().empty());
    EXPECT_EQ(gpu_read_gpustat() & 0x1FFu, page);
}

TEST_F(Primitives, CullingUsesTheOffsetDrawArea)
{
    // The draw area now starts at (100, 100), and the offset adds 50 to x. The first triangle
    // reaches x 49 + 50 = 99 and misses the area by one pixel, and the second reaches 100 and
    // touches it.
    gp0({0xE3000000u | (100u << 10) | 100u, 0xE5000000u | 50u});
    gp0({0x20000000u, vtx(0, 100), vtx(49, 100), vtx(0, 110)});
    EXPECT_TRUE(draws().empty());
    gp0({0x20000000u, vtx(0, 100), vtx(50, 100), vtx(0, 110)});
    ASSERT_EQ(recorded("draw_flat_triangle").size(), 1u);
    EXPECT_EQ(recorded("draw_flat_triangle")[0].args[0], 50);
}

// ---- colours ----

TEST_F(Primitives, ShadedPolygonsPassFifteenBitColours)
{
    // Both ends of the opcode group are tried, since the two low bits (semi-transparency and raw
    // texture) must not change the colours passed. Each vertex is an x, y, colour triple, so the
    // colours are arguments 2, 5 and 8.
    for (u32 op : {0x30u, 0x33u}) {
        clear_recorded_calls();
        gp0({op << 24 | 0x0000F8u, vtx(0, 0), 0x00F800u, vtx(8, 0), 0xF80000u, vtx(0, 8)});
        const auto tris = recorded("draw_gouraud_triangle");
        ASSERT_EQ(tris.size(), 1u) << op;
        EXPECT_EQ(tris[0].args[2], 0x001F);
        EXPECT_EQ(tris[0].args[5], 0x03E0);
        EXPECT_EQ(tris[0].args[8], 0x7C00);
    }
    for (u32 op : {0x38u, 0x3Bu}) {
        clear_recorded_calls();
        gp0({op << 24 | 0x0000F8u, vtx(0, 0), 0x00F800u, vtx(8, 0), 0xF80000u, vtx(0, 8),
             0xF8F8F8u, vtx(8, 8)});
        const auto tris = recorded("draw_gouraud_triangle");
        ASSERT_EQ(tris.size(), 2u) << op;
        // Argument 8 of the second triangle is the colour of the quad's fourth vertex.
        EXPECT_EQ(tris[1].args[8], 0x7FFF);
    }
}

TEST_F(Primitives, ShadedTexturedPolygonsPassTwentyFourBitColours)
{
    for (u32 op : {0x34u, 0x37u}) {
        clear_recorded_calls();
        gp0({op << 24 | 0x123456u, vtx(0, 0), tex(1, 2, 0x0041), 0x654321u, vtx(8, 0),
             tex(3, 4, 0x0085), 0xABCDEFu, vtx(0, 8), tex(5, 6)});
        const auto tris = recorded("draw_shaded_textured_triangle");
        ASSERT_EQ(tris.size(), 1u) << op;
        // Each vertex gives x, y, u, v and its 24-bit colour. The CLUT word 0x0041 follows as x 16
        // (low six bits, 1, times 16) and y 1 (the bits above), then the page 0x85 and a
        // raw-texture flag taken from opcode bit 0.
        const std::vector<long long> expected{0, 0, 1, 2, 0x123456, 8, 0, 3, 4, 0x654321,
                                              0, 8, 5, 6, 0xABCDEF, 16, 1, 0x85, (op & 1) ? 1 : 0};
        EXPECT_EQ(tris[0].args, expected) << op;
    }
    for (u32 op : {0x3Cu, 0x3Fu}) {
        clear_recorded_calls();
        gp0({op << 24 | 0x111111u, vtx(0, 0), tex(0, 0), 0x222222u, vtx(8, 0), tex(8, 0),
             0x333333u, vtx(0, 8), tex(0, 8), 0x444444u, vtx(8, 8), tex(8, 8)});
        const auto tris = recorded("draw_shaded_textured_triangle");
        ASSERT_EQ(tris.size(), 2u) << op;
        // Argument 14 is the colour of the triangle's third vertex, here the quad's fourth.
        EXPECT_EQ(tris[1].args[14], 0x444444);
    }
}

TEST_F(Primitives, TexturedTriangleSetsModulationAndItsOwnSemiMode)
{
    gp0({0x26102030u, vtx(0, 0), tex(0, 0), vtx(8, 0), tex(8, 0, 0x40), vtx(0, 8), tex(0, 8)});
    // The command word holds red in its lowest byte, so 0x102030 is passed as 0x30, 0x20, 0x10.
    // The last argument is 0 because opcode bit 0, raw texture, is clear.
    EXPECT_EQ(recorded("set_color_modulation")[0].args, (std::vector<long long>{0x30, 0x20, 0x10, 0}));
    // Page 0x40: semi-transparency mode 2 from the page, enabled by bit 25.
    EXPECT_EQ(recorded("set_semi_transparency")[0].args, (std::vector<long long>{1, 2}));
    EXPECT_EQ(recorded("draw_textured_triangle").size(), 1u);
}

// ---- sprites and rectangles ----

TEST_F(Primitives, SpriteQuadWithReversedUIsAScaledRectangle)
{
    // The texture runs from u 64 at the left edge to u 32 at the right, so it is mirrored. The
    // quad must still become one rectangle, with the left edge's u of 64 kept as its start. CLUT
    // word 0x0001 means x 16, y 0.
    gp0({0x2C808080u, vtx(0, 0), tex(64, 0, 0x0001), vtx(32, 0), tex(32, 0, 0x0005), vtx(0, 16),
         tex(64, 16), vtx(32, 16), tex(32, 16)});
    ASSERT_EQ(draws(), (std::vector<std::string>{"draw_textured_rect_scaled"}));
    EXPECT_EQ(recorded("draw_textured_rect_scaled")[0].args,
              (std::vector<long long>{0, 0, 32, 16, 64, 0, 32, 16, 16, 0, 5}));
}

TEST_F(Primitives, SpriteQuadMappedOneToOneIsATexturedRectangle)
{
    // 32 x 16 texels land on 32 x 16 pixels in the same direction, so the plain rectangle call is
    // enough and no scaled one may appear.
    gp0({0x2C808080u, vtx(10, 20), tex(0, 0), vtx(42, 20), tex(32, 0, 0x0002), vtx(10, 36),
         tex(0, 16), vtx(42, 36), tex(32, 16)});
    ASSERT_EQ(draws(), (std::vector<std::string>{"draw_textured_rect"}));
    EXPECT_EQ(recorded("draw_textured_rect")[0].args,
              (std::vector<long long>{10, 20, 32, 16, 0, 0, 0, 0, 2}));
}

TEST_F(Primitives, SemiTransparentAxisAlignedQuadIsOneRectangle)
{
    // The size is the distance between corners, 15 - 5 = 10, so the right and bottom edges are not
    // part of the rectangle.
    gp0({0x2A0000F8u, vtx(5, 5), vtx(15, 5), vtx(5, 15), vtx(15, 15)});
    ASSERT_EQ(draws(), (std::vector<std::string>{"draw_flat_rect"}));
    EXPECT_EQ(recorded("draw_flat_rect")[0].args, (std::vector<long long>{5, 5, 10, 10, 0x1F}));
    clear_recorded_calls();
    // The same corners without the semi-transparency bit stay two triangles.
    gp0({0x280000F8u, vtx(5, 5), vtx(15, 5), vtx(5, 15), vtx(15, 15)});
    EXPECT_EQ(draws().size(), 2u);
}

TEST_F(Primitives, VariableRectangleSizesAreLimited)
{
    // The size word asks for 1280 x 512. It is clamped and not masked, as keeping the low bits
    // would give 256 x 0 and draw nothing.
    gp0({0x60000000u, vtx(0, 0), 0x02000500u});
    ASSERT_EQ(recorded("draw_flat_rect").size(), 1u);
    EXPECT_EQ(recorded("draw_flat_rect")[0].args, (std::vector<long long>{0, 0, 1023, 511, 0}));
}

TEST_F(Primitives, TexturedRectangleOfWidthZeroDrawsNothing)
{
    // Zero is a real width here, unlike in transfers and copies, where it stands for the maximum.
    gp0({0x64808080u, vtx(0, 0), tex(0, 0), (16u << 16) | 0u});
    EXPECT_TRUE(draws().empty());
}

TEST_F(Primitives, FixedRectanglesTakeThePageFromTheGpu)
{
    // Textured rectangles carry no page of their own, so the 0x0A5 set here must turn up as the
    // last argument of each one.
    gp0({0xE1000000u | 0x0A5u});
    struct {
        u32 op;
        int size;
    } cases[] = {{0x6C, 1}, {0x74, 8}, {0x7C, 16}};
    for (const auto &c : cases) {
        clear_recorded_calls();
        // The CLUT word 0x0043 gives x 3 * 16 = 48 and y 1. The size comes from the opcode alone,
        // so there is no size word.
        gp0({c.op << 24 | 0x808080u, vtx(3, 4), tex(7, 9, 0x0043)});
        const auto rects = recorded("draw_textured_rect");
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].args, (std::vector<long long>{3, 4, c.size, c.size, 7, 9, 48, 1, 0x0A5}));
    }
    for (u32 op : {0x68u, 0x70u, 0x78u}) {
        clear_recorded_calls();
        // The flat forms take two words. A wrong length would leave the engine waiting and record
        // no rectangle.
        gp0({op << 24, vtx(1, 1)});
        EXPECT_EQ(recorded("draw_flat_rect").size(), 1u);
    }
}

TEST_F(Primitives, RectangleCullingExcludesTheRightEdge)
{
    // Only the left edge of the draw area moves, to 100. A rectangle at x 90 with width 10 covers
    // 90-99 and is dropped, and with width 11 its last column is 100, so it is drawn.
    gp0({0xE3000000u | 100u});
    gp0({0x60000000u, vtx(90, 0), (1u << 16) | 10u});
    EXPECT_TRUE(draws().empty());
    gp0({0x60000000u, vtx(90, 0), (1u << 16) | 11u});
    EXPECT_EQ(draws().size(), 1u);
}

// ---- lines ----

TEST_F(Primitives, LinesPassFifteenBitColoursAndSemiTransparency)
{
    gp0({0x420000F8u, vtx(0, 0), vtx(5, 5)});
    EXPECT_EQ(recorded("set_semi_transparency")[0].args[0], 1);
    EXPECT_EQ(recorded("draw_line")[0].args, (std::vector<long long>{0, 0, 5, 5, 0x1F}));
    gp0({0x500000F8u, vtx(0, 0), 0xF80000u, vtx(5, 5)});
    EXPECT_EQ(recorded("draw_shaded_line")[0].args,
              (std::vector<long long>{0, 0, 0x1F, 5, 5, 0x7C00}));
    // This line spans 1024, one more than the limit, so the count stays at the one line drawn at
    // the start.
    gp0({0x40000000u, vtx(0, 0), vtx(1024, 0)});
    EXPECT_EQ(recorded("draw_line").size(), 1u);
}

// ---- precise and perspective set-up ----

TEST_F(Primitives, EveryTriangleIsPrecededByClearedPreciseAndPerspectiveData)
{
    // The test compares differences, because these counters may already hold counts from earlier
    // drawing.
    u64 before[5];
    gpu_texture_correction_stats(before);
    // v is 9 at the third corner and 10 at the fourth, so the texture mapping is not a plain
    // rectangle and the quad is expected as two triangles.
    gp0({0x2C808080u, vtx(0, 0), tex(0, 0), vtx(10, 0), tex(10, 0), vtx(0, 10), tex(0, 9),
         vtx(10, 10), tex(10, 10)});
    std::vector<std::string> sequence;
    for (const RecordedCall &c : recorded_calls())
        if (c.name == "set_perspective_triangle" || c.name == "set_precise_triangle" ||
            c.name == "draw_textured_triangle")
            sequence.push_back(c.name);
    // The perspective data is set before the precise data and again after it, right before the
    // draw. The whole run must repeat for the second triangle, so that nothing set for the first
    // one carries over.
    const std::vector<std::string> one = {"set_perspective_triangle", "set_precise_triangle",
                                          "set_perspective_triangle", "draw_textured_triangle"};
    std::vector<std::string> expected = one;
    expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(sequence, expected);
    for (const RecordedCall &c : recorded("set_precise_triangle"))
        EXPECT_EQ(c.args, (std::vector<long long>(7, 0)));
    u64 after[5];
    gpu_texture_correction_stats(after);
    // Two triangles were drawn, so the entries at 0 and 2 each rise by 2, while the one at 1 must
    // not move.
    EXPECT_EQ(after[0] - before[0], 2u);
    EXPECT_EQ(after[2] - before[2], 2u);
    EXPECT_EQ(after[1], before[1]);
}

// ---- debug records ----

TEST_F(Primitives, ReadHistoryKeepsTheLast256)
{
    const u64 total_before = gpu_get_c0_total();
    // The loop number is the x position of the read, so each record shows when it was made. The
    // pixels are never fetched, and a new read command is still accepted.
    for (int i = 0; i < 300; i++) gp0({0xC0000000u, (u32)i, (1u << 16) | 1u});
    EXPECT_EQ(gpu_get_c0_count(), 256u);
    EXPECT_EQ(gpu_get_c0_total(), total_before + 300u);
    int x, y, w, h, func, sp, s1, fw0, fw1, reads;
    // Index 0 is the oldest record kept: 300 reads less the 256 kept leaves x 44, and index 255 is
    // the newest, x 299. The total goes on counting past the size of the ring.
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads), 1);
    EXPECT_EQ(x, 44); // ring entry 44: the 45th read
    ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads), 1);
    EXPECT_EQ(x, 299);
    EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads), 0);
}

TEST_F(Primitives, ReadHistoryCountsDeliveredWords)
{
    gpu_get_vram()[0] = 0x1111;
    // Four pixels make two words, which matches the two GPUREAD calls below and the read count of
    // 2.
    gp0({0xC0000000u, 0u, (1u << 16) | 4u});
    gpu_read_gpuread();
    gpu_read_gpuread();
    int x, y, w, h, func, sp, s1, fw0, fw1, reads;
    const int newest = (int)gpu_get_c0_count() - 1;
    ASSERT_EQ(gpu_get_c0_history(newest, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads), 1);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(fw0, 0x1111);
    EXPECT_EQ(w, 4);
}

// Records carry the host's frame count (its low 32 bits), not the GPU's own VBlank count.
TEST_F(Primitives, ReadHistoryStampsTheHostFrameCount)
{
    // The host's counter is shared by the whole process, so it is put back at the end.
    const u64 saved = s_frame_count;
    // The value needs 33 bits, so the record shows whether just the low 32, 0x23456789, are kept.
    s_frame_count = 0x123456789ull;
    gp0({0xC0000000u, 0u, (1u << 16) | 1u});
    const int newest = (int)gpu_get_c0_count() - 1;
    EXPECT_EQ(gpu_get_c0_frame(newest), 0x23456789u);
    s_frame_count = saved;
}

TEST_F(Primitives, UploadHistoryStopsAt128)
{
    // Earlier tests may have left records, so the loop only tops the history up to 128. Each x
    // equals the record's index, which makes the last one recognisable.
    for (int i = gpu_get_a0_count(); i < 128; i++)
        gp0({0xA0000000u, (u32)i, (1u << 16) | 2u, 0x00020001u});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    // This upload comes after the history is full. Unlike the ring of reads, the history keeps its
    // first 128 records, so index 127 must still show x 127 and not 500.
    gp0({0xA0000000u, 500u, (1u << 16) | 2u, 0x00040003u});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    int x, y, w, h, fw0, fw1, words;
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &fw0, &fw1, &words), 1);
    EXPECT_EQ(x, 127);
    EXPECT_EQ(fw0, 0x00020001);
    EXPECT_EQ(words, 1);
    EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &fw0, &fw1, &words), 0);
}

TEST_F(Primitives, VramPeekOutsideVramIsZero)
{
    gpu_get_vram()[0] = 0x4321;
    // As a flat index, (1024, 0) would be the first pixel of row 1, so a check on the array size
    // alone would not catch it.
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0u);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0u);
    EXPECT_EQ(gpu_vram_peek(0, 0), 0x4321u);
}

TEST_F(Primitives, ShadedQuadCaptureWhileArmed)
{
    gpu_arm_shaded_quad_capture();
    // With an offset of 3, the second vertex at x 8 is captured at 11, so the capture holds screen
    // positions.
    gp0({0xE5000000u | 3u});
    gp0({0x38010203u, vtx(0, 0), 0x040506u, vtx(8, 0), 0x070809u, vtx(0, 8), 0x0A0B0Cu,
         vtx(8, 8)});
    const GpuShadedQuadCapture *cap = nullptr;
    ASSERT_EQ(gpu_get_shaded_quad_capture(&cap), 1);
    EXPECT_EQ(cap[0].x[1], 11);
    // The colour keeps its full 24 bits, without the opcode byte.
    EXPECT_EQ(cap[0].color[0], 0x010203u);
    gp0({0x38010203u, vtx(0, 0), 0x040506u, vtx(8, 0), 0x070809u, vtx(0, 8), 0x0A0B0Cu,
         vtx(8, 8)});
    EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 1);
}

TEST(OrderingTableHints, OnlyAlignedAddressesInTheWindow)
{
    // These tests use no fixture, and the hints outlast a single test, so they are cleared by hand
    // first.
    psx_kw_ot_hints_reset();
    psx_kw_note_sibling_ot_hint(0x800F1000u);
    // The second address lies outside the window and the third is not a multiple of four, so
    // neither may replace 0x800F1000.
    psx_kw_note_sibling_ot_hint(0x800F8000u);
    psx_kw_note_sibling_ot_hint(0x800F0002u);
    EXPECT_EQ(psx_kw_sibling_ot_hint(), 0x800F1000u);
    psx_kw_note_wood_batch_ot(0x800F0100u);
    EXPECT_EQ(psx_kw_wood_batch_ot(), 0x800F0100u);
    // The tag is four characters packed with the first one in the lowest byte.
    psx_kw_note_wood_batch_ot_tagged(0x800F0200u, 'G' | 'L' << 8 | 'O' << 16 | (u32)'W' << 24);
    psx_kw_note_wood_batch_ot_tagged(0x800F0300u, 'C' | 'O' << 8 | 'D' << 16 | (u32)'E' << 24);
    // Once the address tagged CODE is held, an untagged note no longer replaces it, so 0x800F0300
    // stays.
    psx_kw_note_wood_batch_ot(0x800F0400u);
    EXPECT_EQ(psx_kw_wood_batch_ot(), 0x800F0300u);
}

TEST(AxisAlignedQuad, NeedsFourDistinctCornersOfTheBox)
{
    // The label is printed when a case fails. In the failing cases the points miss at least one
    // corner of their bounding box, as in "a corner twice", where (9, 5) is absent, or the box has
    // no area.
    struct Case {
        const char *what;
        s32 xs[4], ys[4];
        int expect;
    } cases[] = {
        {"strip order", {0, 9, 0, 9}, {0, 0, 5, 5}, 1},
        {"cyclic order", {0, 9, 9, 0}, {0, 0, 5, 5}, 1},
        {"reversed cyclic order", {0, 0, 9, 9}, {5, 0, 0, 5}, 1},
        {"a corner twice", {0, 9, 0, 0}, {0, 0, 5, 0}, 0},
        {"a vertex off the corners", {0, 9, 0, 4}, {0, 0, 5, 5}, 0},
        {"a rhombus", {4, 9, 4, 0}, {0, 3, 6, 3}, 0},
        {"zero width", {3, 3, 3, 3}, {0, 0, 5, 5}, 0},
        {"zero height", {0, 9, 0, 9}, {2, 2, 2, 2}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ws_axis_aligned_quad(c.xs, c.ys), c.expect) << c.what;
}


// ---- drawn into VRAM ----

class PrimitivesInVram : public GpuSoftwareTest {
protected:
    // The software fixture is used here because the test reads back drawn pixels and not recorded
    // calls.
    void SetUp() override
    {
        GpuSoftwareTest::SetUp();
        gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u});
    }
};

// A semi-transparent 28h quad whose corners form a rectangle is one rectangle whatever order the
// corners come in: as two triangles, a quad given in cyclic order would overlap itself and blend
// the overlap twice.
TEST_F(PrimitivesInVram, SemiTransparentRectangleQuadBlendsEachPixelOnceInAnyCornerOrder)
{
    const std::array<std::array<int, 2>, 4> corners = {{{4, 4}, {12, 4}, {12, 10}, {4, 10}}};
    constexpr u16 kBackground = 0x001F;          // red 31
    // Blending blue 31 over red 31 once gives (31 + 0) / 2 = 15 in both channels. A second blend
    // would give red 7 and blue 23, so an overlap shows up at once.
    constexpr u16 kBlendedOnce = 15 << 10 | 15;  // (B + F) / 2 per channel with blue 31 on top
    // next_permutation goes through all 24 orders only if it starts from the sorted one.
    std::array<int, 4> order = {0, 1, 2, 3};
    do {
        // The background is painted again for each order, since the blend reads what is already in
        // VRAM and would otherwise build on the last result.
        gp0({0x020000F8u, 0, (16u << 16) | 32u});
        std::vector<u32> quad = {0x2AF80000u};
        for (int i : order)
            quad.push_back(vtx(corners[i][0], corners[i][1]));
        for (u32 w : quad)
            gpu_write_gp0(w);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // The right and bottom edges are excluded, so the rectangle covers 8 x 6 pixels,
                // and the rest of the 32 x 16 area must keep the background.
                const bool inside = x >= 4 && x < 12 && y >= 4 && y < 10;
                ASSERT_EQ(vram_at(x, y), inside ? kBlendedOnce : kBackground)
                    << "corner order " << order[0] << order[1] << order[2] << order[3] << " at " << x << ","
                    << y;
            }
    } while (std::next_permutation(order.begin(), order.end()));
}

} // namespace
