// Reference drawing and the texture-cache model, called directly and through the stand-in
// reference service and the GPU's dispatch sink.
#include <cstring>
#include <vector>

#include "gpu/gpu_sw_internal.h"
#include "source_test_util.h"

namespace {

u16 *vram(void)
{
    return gpu_get_vram();
}

u16 px(int x, int y)
{
    return vram()[(y & 511) * 1024 + (x & 1023)];
}

void set_px(int x, int y, u16 v)
{
    vram()[(y & 511) * 1024 + (x & 1023)] = v;
}

// The GPU at power-on (model off), software renderer at scale 1, clip window all of VRAM, no
// blending or masking, an empty texture cache.
class SourceDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source_power_on(false, 0);
        gr_set_draw_area(0, 0, 1023, 511);
        gr_set_semi_transparency(0, 0);
        gr_set_mask_bits(0, 0);
        sw_source_texture_control(0, 0);
    }
    void TearDown() override
    {
        g_wide_cur = nullptr;
        source_power_off();
    }

    static u32 triangle(const s32 (&xs)[3], const s32 (&ys)[3], const u32 (&colours)[3],
                        int gouraud = 0, const SourceTexture *texture = nullptr, int dither = 0)
    {
        u32 cost = 1234;
        EXPECT_EQ(sw_draw_source_triangle(xs, ys, colours, gouraud, dither, 0, 0, texture, &cost), 1);
        return cost;
    }

    static u32 block(std::vector<u32> words, u32 draw_mode = 0, s32 interlace = 0, s32 field = 0)
    {
        const s32 x = (s32)(words[1] << 21) >> 21, y = (s32)(words[1] << 5) >> 21;
        const SourceBlock b{words.data(), draw_mode, 0, x, y, interlace, 0, 0, 1023, 511, field};
        u32 cost = 1234;
        EXPECT_EQ(sw_draw_source_block(&b, &cost), 1);
        return cost;
    }

    static std::vector<u8> cache_image(void)
    {
        std::vector<u8> image(sw_source_texture_snapshot_bytes());
        sw_source_texture_snapshot_write(image.data());
        return image;
    }
};

// ---- triangles ----

TEST_F(SourceDrawTest, FlatTriangleShowsTheReferenceVertexColourEverywhere)
{
    const struct {
        s32 xs[3], ys[3];
        int reference;
    } cases[] = {
        {{10, 0, 20}, {0, 10, 10}, 1}, // leftmost
        {{0, 0, 10}, {0, 10, 5}, 1},   // 1 over 0
        {{0, 10, 0}, {0, 5, 10}, 0},   // 0 over 2
        {{10, 0, 0}, {5, 0, 10}, 2},   // 2 over 1
    };
    const u32 colours[3] = {0x0000F8, 0x00F800, 0xF80000};
    const u16 expected[3] = {0x001F, 0x03E0, 0x7C00};
    for (const auto &c : cases) {
        std::memset(vram(), 0, 1024 * 512 * 2);
        triangle(c.xs, c.ys, colours);
        int drawn = 0;
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 22; x++)
                if (px(x, y)) {
                    EXPECT_EQ(px(x, y), expected[c.reference]) << x << "," << y;
                    drawn++;
                }
        EXPECT_GT(drawn, 20);
    }
}

TEST_F(SourceDrawTest, RowsFromTopToOneAboveTheBottomAreDrawn)
{
    triangle({0, 10, 0}, {0, 0, 10}, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF});
    // Row y spans columns 0 .. 9 - y; row 10 is never drawn.
    for (int y = 0; y <= 10; y++) {
        EXPECT_EQ(px(0, y), y < 10 ? 0x7FFF : 0) << y;
        EXPECT_EQ(px(9 - y, y), y < 10 ? 0x7FFF : 0) << y;
        EXPECT_EQ(px(10 - y, y), 0) << y;
    }
    std::memset(vram(), 0, 1024 * 512 * 2);
    EXPECT_EQ(triangle({0, 10, 5}, {5, 5, 5}, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}), 0u);
    for (int x = 0; x < 12; x++) EXPECT_EQ(px(x, 5), 0) << x;
}

TEST_F(SourceDrawTest, RowsOfTheSkippedFieldAreNotDrawn)
{
    const s32 xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10};
    const u32 colours[3] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    u32 cost = 0;
    ASSERT_EQ(sw_draw_source_triangle(xs, ys, colours, 0, 0, 1, 1, nullptr, &cost), 1);
    EXPECT_EQ(px(0, 0), 0x7FFF);
    EXPECT_EQ(px(0, 1), 0);
    EXPECT_EQ(px(0, 2), 0x7FFF);
}

TEST_F(SourceDrawTest, GouraudDitherUsesTheOffsetTableWhileFlatDoesNot)
{
    // Colour 13 on every channel: a dithered pixel is (13 + offset) >> 3, so the offsets of -4
    // and +3 land on either side of 8 and pin the table cell by cell.
    const u32 c = 0x0D0D0D;
    triangle({0, 40, 0}, {0, 0, 40}, {c, c, c}, 1, nullptr, 1);
    const s8 table[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const u16 v = (u16)((13 + table[y][x]) >> 3);
            EXPECT_EQ(px(x, y), (u16)(v | v << 5 | v << 10)) << x << "," << y;
        }
    std::memset(vram(), 0, 1024 * 512 * 2);
    triangle({0, 40, 0}, {0, 0, 40}, {c, c, c}, 0, nullptr, 1);
    EXPECT_EQ(px(0, 0), 0x0421);
    EXPECT_EQ(px(2, 1), 0x0421);
}

// ---- rectangles ----

TEST_F(SourceDrawTest, RectangleFlipsCountTexelsDownFromBaseOrOne)
{
    for (int u = 0; u < 16; u++) set_px(512 + u, 0, (u16)(0x100 + u));
    for (int v = 0; v < 4; v++) set_px(512, 4 + v, (u16)(0x200 + v));
    const u32 page = 8 | 2 << 7; // 15-bit texels at x 512
    // Raw textured 4 x 1 at u 4.
    block({0x65000000u, 0x00000000u, 0x00000004u, 0x00010004u}, page);
    EXPECT_EQ(px(0, 0), 0x104);
    EXPECT_EQ(px(3, 0), 0x107);
    block({0x65000000u, 0x00000000u, 0x00000004u, 0x00010004u}, page | 0x1000);
    EXPECT_EQ(px(0, 0), 0x105);
    EXPECT_EQ(px(1, 0), 0x104);
    EXPECT_EQ(px(3, 0), 0x102);
    // y-flip counts v down from v_base itself.
    block({0x65000000u, 0x00100000u, 0x00000700u, 0x00040001u}, page | 0x2000);
    EXPECT_EQ(px(0, 16), 0x203);
    EXPECT_EQ(px(0, 19), 0x200);
}

TEST_F(SourceDrawTest, RectanglesAreNeverDitheredAndClipToTheBlockArea)
{
    // 60h flat 3 x 2 of colour 13 with dither on in the draw mode: plain 13 >> 3 everywhere.
    block({0x600D0D0Du, 0x00000000u, 0x00020003u}, 0x200);
    for (int x = 0; x < 3; x++) EXPECT_EQ(px(x, 1), 0x0421) << x;
    EXPECT_EQ(px(3, 0), 0);
    std::vector<u32> words = {0x60FFFFFFu, 0x00000000u, 0x00040004u};
    const SourceBlock b{words.data(), 0, 0, 0, 0, 0, 1, 1, 2, 2, 0};
    u32 cost;
    ASSERT_EQ(sw_draw_source_block(&b, &cost), 1);
    EXPECT_EQ(px(1, 1), 0x7FFF);
    EXPECT_EQ(px(3, 3), 0);
    EXPECT_EQ(px(0, 3), 0);
}

// ---- lines ----

TEST_F(SourceDrawTest, LineStepsRoundExactHalvesDownInXAndUpInY)
{
    block({0x40FFFFFFu, 0x00000000u, 0x00040002u});
    const int steep[5][2] = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}};
    for (const auto &p : steep) EXPECT_EQ(px(p[0], p[1]), 0x7FFF) << p[0] << "," << p[1];
    EXPECT_EQ(px(1, 1), 0);
    EXPECT_EQ(px(2, 3), 0);
    std::memset(vram(), 0, 1024 * 512 * 2);
    block({0x40FFFFFFu, 0x00000000u, 0x00020004u});
    const int flat[5][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
    for (const auto &p : flat) EXPECT_EQ(px(p[0], p[1]), 0x7FFF) << p[0] << "," << p[1];
    EXPECT_EQ(px(1, 0), 0);
    EXPECT_EQ(px(3, 1), 0);
}

TEST_F(SourceDrawTest, LineGoingLeftIsDrawnFromItsOtherEnd)
{
    // (4,0) -> (0,2) is drawn from (0,2) upward: y steps 0, 1, 1, 2, 2 from there.
    block({0x40FFFFFFu, 0x00000004u, 0x00020000u});
    const int pixels[5][2] = {{0, 2}, {1, 1}, {2, 1}, {3, 0}, {4, 0}};
    for (const auto &p : pixels) EXPECT_EQ(px(p[0], p[1]), 0x7FFF) << p[0] << "," << p[1];
    EXPECT_EQ(px(4, 1), 0);
    // Gouraud (10,0) red -> (0,0) blue: the start at (0,0) has colour 1.
    std::memset(vram(), 0, 1024 * 512 * 2);
    block({0x500000F8u, 0x0000000Au, 0x00F80000u, 0x00000000u});
    EXPECT_EQ(px(0, 0), 0x7C00);
    EXPECT_EQ(px(10, 0), 0x001F);
}

// ---- fills and copies ----

TEST_F(SourceDrawTest, FillAlignsToSixteenColumns)
{
    block({0x02FFFFFFu, 0x00000011u, 0x00010001u});
    EXPECT_EQ(px(15, 0), 0);
    EXPECT_EQ(px(16, 0), 0x7FFF);
    EXPECT_EQ(px(31, 0), 0x7FFF);
    EXPECT_EQ(px(32, 0), 0);
    block({0x02FFFFFFu, 0x00050000u, 0x00000010u});
    EXPECT_EQ(px(0, 5), 0);
}

TEST_F(SourceDrawTest, OverlappingCopyMovesChunksOf128ReadBeforeWritten)
{
    for (int x = 0; x < 400; x++) set_px(x, 0, (u16)(x + 1));
    block({0x80000000u, 0x00000000u, 0x00000001u, 0x0001012Cu});
    auto old = [](int x) { return (u16)(x + 1); };
    EXPECT_EQ(px(1, 0), old(0));
    EXPECT_EQ(px(128, 0), old(127));
    EXPECT_EQ(px(129, 0), old(127)); // the second chunk read what the first wrote
    EXPECT_EQ(px(130, 0), old(129));
    EXPECT_EQ(px(256, 0), old(255));
    EXPECT_EQ(px(257, 0), old(255));
    EXPECT_EQ(px(258, 0), old(257));
    EXPECT_EQ(px(300, 0), old(299));
    EXPECT_EQ(px(301, 0), old(301));
}

TEST_F(SourceDrawTest, CopyKeepsMaskedPixelsAndSetsTheMaskBit)
{
    set_px(0, 0, 0x1234);
    set_px(1, 0, 0x0042);
    set_px(10, 0, 0x8001);
    gr_set_mask_bits(1, 1);
    block({0x80000000u, 0x00000000u, 0x0000000Au, 0x00010002u});
    EXPECT_EQ(px(10, 0), 0x8001);
    EXPECT_EQ(px(11, 0), 0x8042);
}

// ---- refusals ----

TEST_F(SourceDrawTest, EveryDrawIsRefusedWithAShadowAWideSurfaceOrPreciseVertices)
{
    const s32 xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10};
    const u32 colours[3] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    std::vector<u32> fill = {0x02FFFFFFu, 0x00000000u, 0x00010010u};
    const SourceBlock b{fill.data(), 0, 0, 0, 0, 0, 0, 0, 1023, 511, 0};
    auto check_refused = [&](const char *why) {
        u32 cost = 7;
        EXPECT_EQ(sw_draw_source_triangle(xs, ys, colours, 0, 0, 0, 0, nullptr, &cost), 0) << why;
        EXPECT_EQ(cost, 0u) << why;
        cost = 7;
        EXPECT_EQ(sw_draw_source_block(&b, &cost), 0) << why;
        EXPECT_EQ(cost, 0u) << why;
        EXPECT_EQ(px(0, 0), 0) << why;
    };
    gr_set_scale(2);
    check_refused("hi-res shadow");
    gr_set_scale(1);
    u16 surface[4];
    g_wide_cur = surface;
    check_refused("wide surface");
    g_wide_cur = nullptr;
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    check_refused("precise vertices");
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(1, 1.0f, 2.0f, 3.0f);
    check_refused("perspective weights");
    gr_set_perspective_triangle(0, 1.0f, 1.0f, 1.0f);
}

// ---- texture cache ----

// A 4-bit 1 x 1 textured rectangle at the origin, palette at (0, 480) unless given.
u32 tiny_rect(SourceDrawTest *, u32 clut = 480u << 6, u32 depth = 0)
{
    std::vector<u32> words = {0x65000000u, 0x00000000u, clut << 16, 0x00010001u};
    const SourceBlock b{words.data(), 8 | depth << 7, 0, 0, 0, 0, 0, 0, 1023, 511, 0};
    u32 cost = 0;
    EXPECT_EQ(sw_draw_source_block(&b, &cost), 1);
    return cost;
}

TEST_F(SourceDrawTest, PaletteLoadsOnceForTheSameClutAndDepth)
{
    set_px(512, 0, 0x0001); // texel index 1
    set_px(1, 480, 0x1111);
    EXPECT_EQ(tiny_rect(this), 16u + 4u);
    EXPECT_EQ(px(0, 0), 0x1111);
    EXPECT_EQ(tiny_rect(this), 0u);
    // Another size reloads: 256 entries (the texel's line is the same one).
    EXPECT_EQ(tiny_rect(this, 480u << 6, 1), 256u);
    // Another CLUT reloads.
    EXPECT_EQ(tiny_rect(this, 481u << 6, 1), 256u);
}

TEST_F(SourceDrawTest, UploadOverThePaletteKeepsItUntilTheCacheIsCleared)
{
    set_px(512, 0, 0x0001);
    set_px(1, 480, 0x1111);
    tiny_rect(this);
    set_px(1, 480, 0x2222);
    sw_source_texture_control(2, 0);
    EXPECT_EQ(tiny_rect(this), 4u); // the line again, not the palette
    EXPECT_EQ(px(0, 0), 0x1111);
    sw_source_texture_control(1, 0);
    EXPECT_EQ(tiny_rect(this), 16u + 4u);
    EXPECT_EQ(px(0, 0), 0x2222);
}

int valid_lines(const std::vector<u8> &image)
{
    int n = 0;
    for (int i = 0; i < 256; i++) n += image[(size_t)i * 16 + 12];
    return n;
}

TEST_F(SourceDrawTest, DepthChangesKeepLinesOnlyBetweenEightAndFifteenBits)
{
    const struct {
        u32 to;
        int lines_kept;
    } cases[] = {{0x080 | 8, 1}, {0x000 | 8, 0}};
    for (const auto &c : cases) {
        sw_source_texture_control(0, 0);
        sw_source_texture_control(5, 0x100 | 8);
        EXPECT_EQ(tiny_rect(this, 0, 2), 4u);
        ASSERT_EQ(valid_lines(cache_image()), 1);
        sw_source_texture_control(5, c.to);
        EXPECT_EQ(valid_lines(cache_image()), c.lines_kept) << c.to;
    }
    // From 4-bit to 8-bit invalidates as well; another page always does.
    sw_source_texture_control(0, 0);
    sw_source_texture_control(5, 8);
    tiny_rect(this);
    sw_source_texture_control(5, 0x80 | 8);
    EXPECT_EQ(valid_lines(cache_image()), 0);
}

TEST_F(SourceDrawTest, SecondTriangleOfAQuadNeverLoadsThePalette)
{
    SourceTexture texture{};
    texture.texpage = 8;
    texture.clut = 480 << 6;
    texture.load_palette = 0;
    EXPECT_EQ(triangle({0, 4, 0}, {0, 0, 4}, {0, 0, 0}, 0, &texture), 4u);
    texture.load_palette = 1;
    EXPECT_EQ(triangle({0, 4, 0}, {0, 0, 4}, {0, 0, 0}, 0, &texture), 16u);
}

TEST_F(SourceDrawTest, TexelsOfOneGroupCostOneLineLoad)
{
    // 15-bit 4 x 2 rectangle: row 0 is one group, row 1 another.
    std::vector<u32> words = {0x65000000u, 0x00000000u, 0x00000000u, 0x00020004u};
    const SourceBlock b{words.data(), 8 | 2 << 7, 0, 0, 0, 0, 0, 0, 1023, 511, 0};
    u32 cost = 0;
    ASSERT_EQ(sw_draw_source_block(&b, &cost), 1);
    EXPECT_EQ(cost, 8u);
    ASSERT_EQ(sw_draw_source_block(&b, &cost), 1);
    EXPECT_EQ(cost, 0u);
}

TEST_F(SourceDrawTest, CacheImageRoundTripsAndBadImagesChangeNothing)
{
    set_px(512, 0, 0x0001);
    tiny_rect(this);
    const std::vector<u8> image = cache_image();
    ASSERT_EQ(image.size(), 4624u);
    sw_source_texture_control(0, 0);
    ASSERT_EQ(sw_source_texture_snapshot_read(image.data(), 4624, 1), 1);
    EXPECT_EQ(cache_image(), image);

    auto patch32 = [](std::vector<u8> v, size_t at, u32 value) {
        for (int k = 0; k < 4; k++) v[at + k] = (u8)(value >> (8 * k));
        return v;
    };
    std::vector<u8> longer = image;
    longer.push_back(0);
    const std::vector<std::vector<u8>> bad = {
        patch32(image, 12, 2),             // a line valid 2
        patch32(image, 0, 0x80000),        // a tag past VRAM
        patch32(image, 4612, 32),          // palette size 32
        patch32(image, 4620, 0x20),        // control page bit 5
        patch32(image, 4608, 0x10000),     // palette key
        patch32(image, 4616, 2),           // palette valid 2
    };
    for (size_t i = 0; i < bad.size(); i++) {
        EXPECT_EQ(sw_source_texture_snapshot_read(bad[i].data(), 4624, 1), 0) << i;
        EXPECT_EQ(cache_image(), image) << i;
    }
    EXPECT_EQ(sw_source_texture_snapshot_read(image.data(), 4623, 1), 0);
    EXPECT_EQ(sw_source_texture_snapshot_read(longer.data(), 4625, 1), 0);
    // Validation alone installs nothing.
    const std::vector<u8> other = patch32(image, 4620, 0x19F);
    EXPECT_EQ(sw_source_texture_snapshot_read(other.data(), 4624, 0), 1);
    EXPECT_EQ(cache_image(), image);
}

// ---- the dispatch sink through the reference-timing service ----

TEST_F(SourceServiceTest, QuadIsDrawnAsTwoTrianglesAndLoadsThePaletteOnce)
{
    for (int v = 0; v < 4; v++) set_px(512, v, 0x1111); // texel index 1 everywhere
    set_px(1, 480, 0x2222);
    const u64 draws = gp0_draw_count;
    // Raw textured 4-bit quad (0,0)-(4,4), CLUT (0,480), page 8.
    gp0({0x2D000000u, 0x00000000u, 0x78000000u, 0x00000004u, 0x00080003u, 0x00040000u, 0x00000300u,
         0x00040004u, 0x00000303u});
    EXPECT_EQ(gp0_draw_count, draws + 1);
    EXPECT_EQ(px(0, 0), 0x2222);
    EXPECT_EQ(px(3, 3), 0x2222);
    EXPECT_EQ(px(4, 0), 0);
    EXPECT_EQ(texpage_x, 8u);
    // 16 palette entries once; v reaches 0..2 and u 0..3 share a group: three lines, all loaded
    // by the first triangle.
    EXPECT_EQ(total_cost(), 16 + 3 * 4);
    EXPECT_EQ(last_cost(), 0);
}

TEST_F(SourceServiceTest, UploadsRunAsDataWordsAndInvalidateTheLines)
{
    set_px(512, 0, 0x0001);
    gp0({0xE1000008u});                           // 4-bit page at x 512
    gp0({0x6D000000u, 0x00000000u, 0x78000000u}); // raw textured 1 x 1 sprite
    ASSERT_EQ(last_cost(), 16 + 4);
    gp0({0xA0000000u, 0x00000010u, 0x00010002u, 0xBEEF1234u});
    EXPECT_EQ(px(16, 0), 0x1234);
    EXPECT_EQ(px(17, 0), 0xBEEF);
    EXPECT_EQ(gp0_state, 0);
    gp0({0x6D000000u, 0x00000000u, 0x78000000u});
    EXPECT_EQ(last_cost(), 4); // the line again; the palette stayed
}

TEST_F(SourceServiceTest, PolylineSegmentsArriveAsLines)
{
    gp0({0x48FFFFFFu, 0x00000000u, 0x00000004u, 0x00040004u, 0x55555555u});
    EXPECT_EQ(px(2, 0), 0x7FFF);
    EXPECT_EQ(px(4, 2), 0x7FFF);
    EXPECT_EQ(gp0_state, 0);
}

TEST_F(SourceServiceTest, FillsAndCopiesFollowTheServiceState)
{
    gp0({0xE5000000u | (5u << 11) | 3u}); // offsets do not move fills
    gp0({0x02FFFFFFu, 0x00000000u, 0x00010010u});
    EXPECT_EQ(px(0, 0), 0x7FFF);
    gp0({0x80000000u, 0x00000000u, 0x00200000u, 0x00010001u});
    EXPECT_EQ(px(0, 32), 0x7FFF);
    // A flat sprite takes the service's offset.
    gp0({0x6800001Fu, 0x00000000u});
    EXPECT_EQ(px(3, 5), 0x0003);
}

// The service times the commands: a fill that overdraws the budget holds the next one in the
// queue, undrawn, until guest time has paid the debt off.
TEST_F(SourceServiceTest, ACommandWaitsInTheQueueUntilTheBudgetIsPaid)
{
    for (u32 w : {0x02FFFFFFu, 0x00000000u, 0x00400040u}) gpu_write_gp0(w); // 48 + 64 x 17 ticks
    EXPECT_EQ(px(63, 63), 0x7FFF);
    for (u32 w : {0x02FFFFFFu, 0x00640000u, 0x00010010u}) gpu_write_gp0(w);
    EXPECT_EQ(px(0, 100), 0);
    EXPECT_EQ(source_gpu_service_queue_empty(), 0);
    gpu_script::let_reference_queue_drain();
    EXPECT_EQ(px(0, 100), 0x7FFF);
    EXPECT_EQ(source_gpu_service_queue_empty(), 1);
}

// Words the service does not take stop the run with its own message.
TEST_F(SourceServiceTest, AnUnsupportedWordStopsTheRun)
{
    EXPECT_EXIT(gpu_write_gp0(0xE0000000u), ::testing::ExitedWithCode(2),
                "rejected incoming GP0=E0000000 error=1");
}

} // namespace
