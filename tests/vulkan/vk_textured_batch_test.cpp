// The textured batch and the textured primitives without a device: the texture-coordinate limits
// as integer rules, the page attribute, the vertices a primitive appends, the batch key and its
// splits, the pack that a sampled dirty page or palette asks for and the pack region a primitive
// adds. The ring is a host array; with no work command pool a flush records nothing but counts.
#include <vector>

#include <gtest/gtest.h>

#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"
#include "vulkan/vk_textured.h"

using namespace vkr;

namespace {

// Mirrors the vertex layout the renderer writes into its ring, so that a test can read a field by
// name. The order of the fields matters as much as their number, and the assertion below checks
// only the total size. Page, palette and limits are repeated on each vertex, which is what lets
// primitives with different pages share a batch.
struct TexVertex {
    float x, y, u, v, r, g, b, one, page_x, page_y, clut_x, clut_y, depth, raw, u_min, v_min, u_max, v_max, q;
};
static_assert(sizeof(TexVertex) == kTexVertexBytes, "nineteen floats per textured vertex");

// The end coordinate is exclusive in the direction of travel. For 200 to 300 the last texel is
// 299; 200 lies in block 0 and 299 in block 1, so the whole range 0 to 255 is allowed. For 256 to
// 300 both ends lie in block 1, and 256 to 299 becomes 0 to 43.
TEST(VkUvLimits, RectanglesExcludeTheFarTexelEitherWayRoundAndWrapAcrossBlocks)
{
    struct {
        int u0, u1, lo, hi;
    } const table[] = {
        {0, 16, 0, 15},     // 16 texels: 0 to 15, never 16
        {31, 0, 1, 31},     // mirrored: 31 down to 1
        {200, 300, 0, 255}, // crosses into the next 256 block
        {256, 300, 0, 43},  // one block, taken modulo 256
        {5, 5, 5, 5},       // nothing to exclude
        {6, 5, 6, 6},       // one texel mirrored
    };
    for (const auto &t : table) {
        // The same pair is passed for U and V, so each row checks both axes.
        const UvLimits l = rect_uv_limits(t.u0, t.u0, t.u1, t.u1);
        EXPECT_EQ(l.u_min, t.lo) << t.u0 << "->" << t.u1;
        EXPECT_EQ(l.u_max, t.hi) << t.u0 << "->" << t.u1;
        EXPECT_EQ(l.v_min, t.lo);
        EXPECT_EQ(l.v_max, t.hi);
    }
}

// The sign of a gradient is judged relative to the triangle's area, so both windings agree. A
// growing U drops its far texel: 0 to 10 becomes 0 to 9. A falling U is moved up by one first: 10,
// 0, 10 becomes 11, 1, 11, and without the far end 11 the limits are 1 and 10. When U changes
// along both axes, or the area is zero, the plain extremes stay.
TEST(VkUvLimits, TrianglesStepByTheGradientSignOfEachAxis)
{
    struct Case {
        const char *name;
        int xs[3], ys[3], us[3];
        int lo, hi;
        int shifted_u0;
    } const table[] = {
        {"u grows with x", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, 0, 9, 0},
        {"u falls with x: all U + 1", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, 1, 10, 11},
        {"other winding, same answer", {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, 0, 9, 0},
        {"u grows with y", {0, 10, 0}, {0, 0, 10}, {0, 0, 10}, 0, 9, 0},
        {"both axes: no sign", {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, 0, 10, 0},
        {"no area: nothing adjusted", {0, 5, 10}, {0, 5, 10}, {10, 0, 10}, 0, 10, 10},
        {"across blocks", {0, 10, 0}, {0, 0, 10}, {250, 270, 250}, 0, 255, 250},
    };
    for (const Case &c : table) {
        // The function moves the coordinates in place, so it gets copies and the table row stays
        // available for comparison.
        int us[3] = {c.us[0], c.us[1], c.us[2]}, vs[3] = {0, 0, 0};
        const UvLimits l = triangle_uv_limits(c.xs, c.ys, us, vs, 0);
        EXPECT_EQ(l.u_min, c.lo) << c.name;
        EXPECT_EQ(l.u_max, c.hi) << c.name;
        EXPECT_EQ(us[0], c.shifted_u0) << c.name;
        // A shift common to all three vertices leaves the texel step across the triangle
        // unchanged.
        EXPECT_EQ(us[1] - us[0], c.us[1] - c.us[0]) << c.name << ": all three move together";
    }
}

TEST(VkUvLimits, GradientSignsAreSixtyFourBitAndPerspectiveOnlyTakesTheBlockRule)
{
    // (U1 - U0)(y2 - y0) = 4096 * 2^20 does not fit 32 bits; its sign still decides.
    const int xs[3] = {0, 1 << 20, 0}, ys[3] = {0, 0, 1 << 20};
    // The product here is -4096 * 2^20 = -2^32, whose low 32 bits are all zero. Cut to 32 bits it
    // would look like no gradient at all, and U would stay 4096 instead of moving to 4097.
    int us[3] = {4096, 0, 4096}, vs[3] = {0, 0, 0};
    const UvLimits l = triangle_uv_limits(xs, ys, us, vs, 0);
    EXPECT_EQ(l.u_min, 0) << "0 and 4096 lie in different blocks";
    EXPECT_EQ(us[0], 4097) << "a negative gradient moves all three U";
    int pu[3] = {10, 0, 10}, pv[3] = {3, 3, 9};
    const int px[3] = {0, 10, 0}, py[3] = {0, 0, 10};
    // The last argument marks perspective. U falls along x here, so without it the three U would
    // move to 11, 1, 11; with it the limits are the untouched extremes of each axis.
    const UvLimits p = triangle_uv_limits(px, py, pu, pv, 1);
    EXPECT_EQ(p.u_min, 0);
    EXPECT_EQ(p.u_max, 10);
    EXPECT_EQ(p.v_min, 3);
    EXPECT_EQ(p.v_max, 9);
    EXPECT_EQ(pu[0], 10) << "perspective leaves the coordinates";
}

// The low four bits count columns of 64 pixels and bit 4 selects the lower half: 0x01F is 15 * 64
// = 960 and y 256. Bits 7 and 8 hold the depth, where the value 3 is taken as 2: 0x193 gives 3 *
// 64 = 192, y 256 and depth 2. Bits 5 and 6 play no part in the result, as 0x060 shows.
TEST(VkUvLimits, PageAttributeGivesOriginAndDepth)
{
    struct {
        u16 attr;
        int x, y, depth;
    } const table[] = {{0x000, 0, 0, 0}, {0x01F, 960, 256, 0}, {0x085, 320, 0, 1}, {0x10A, 640, 0, 2},
                       {0x193, 192, 256, 2}, {0x060, 0, 0, 0}};
    for (const auto &t : table) {
        const TexPage p = decode_page(t.attr);
        EXPECT_EQ(p.x, t.x) << std::hex << t.attr;
        EXPECT_EQ(p.y, t.y) << std::hex << t.attr;
        EXPECT_EQ(p.depth, t.depth) << std::hex << t.attr;
    }
}

// Puts the renderer's global batch state into a known condition before each case, because it would
// otherwise carry over from the case before. Both vertex rings point into vectors the fixture
// owns.
class VkTexBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ring_.assign(kTexVertices, TexVertex{});
        geo_.assign(kGeoVertices * 6, 0.0f);
        s_tmap = ring_.data();
        s_vmap = geo_.data();
        // Claims a ready renderer although the Vulkan handles below are null. Primitives are then
        // appended and flushes counted, while no GPU command is recorded.
        s_ready = 1;
        s_scale = 1;
        s_vbase = s_vcount = s_tbase = s_tcount = 0;
        s_work_pool = VK_NULL_HANDLE;
        s_work_cb = VK_NULL_HANDLE;
        s_queue = VK_NULL_HANDLE;
        s_up_nrects = 0;
        s_perf_cur = VkPerfRecord{};
        s_pack_dirty = PackRect{};
        s_geo_semi = s_tb_semi = -2;
        vkb_set_semi_transparency(0, 0);
        vkb_set_mask_bits(0, 0);
        vkb_set_texture_filter(0);
        vkb_set_texture_window(0);
        vkb_set_color_modulation(128, 128, 128, 0);
        s_da_x1 = s_da_y1 = 0;
        // The corners of the drawing area are inclusive, hence the minus one.
        s_da_x2 = kVramW - 1;
        s_da_y2 = kVramH - 1;
        // Precise positions and perspective values wait for the next triangle, so leftovers from
        // an earlier case must go.
        clear_triangle_extras();
    }
    void TearDown() override
    {
        s_vbase = s_vcount = s_tbase = s_tcount = 0;
        // The vectors die with the fixture. Null pointers and a cleared ready flag keep later
        // tests of this binary from writing into freed memory.
        s_vmap = s_tmap = nullptr;
        s_ready = 0;
    }
    // Counts from the start of the batch being collected. After a flush s_tbase may have moved, so
    // a reference taken earlier no longer belongs to the current batch.
    const TexVertex &pending(u32 i) const { return ring_[s_tbase + i]; }

private:
    std::vector<TexVertex> ring_;
    std::vector<float> geo_;
};

TEST_F(VkTexBatch, ATriangleCarriesItsPagePaletteColourLimitsAndPerspective)
{
    vkb_set_perspective_triangle(1, 2.0f, 4.0f, 0.5f);
    // Each vertex is given as x, y, u, v and colour, with red in the low byte, so 0x800000 is blue
    // 128/255. Page attribute 0x089 means x = 9 * 64 = 576 and depth 1. The final 1 asks for the
    // raw texture colour.
    vkb_draw_shaded_textured_triangle(10, 320, 0, 0, 0x0000FF, 40, 320, 30, 0, 0x00FF00, 10, 350, 0, 30, 0x800000, 32,
                                      480, 0x089, 1);
    ASSERT_EQ(s_tcount, 3u);
    const TexVertex &a = pending(0), &c = pending(2);
    EXPECT_FLOAT_EQ(a.x, 10.0f);
    EXPECT_FLOAT_EQ(c.y, 350.0f);
    EXPECT_FLOAT_EQ(a.r, 1.0f);
    EXPECT_FLOAT_EQ(pending(1).g, 1.0f);
    EXPECT_FLOAT_EQ(c.b, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(a.one, 1.0f);
    EXPECT_FLOAT_EQ(a.page_x, 576.0f);
    EXPECT_FLOAT_EQ(a.page_y, 0.0f);
    EXPECT_FLOAT_EQ(a.clut_x, 32.0f);
    EXPECT_FLOAT_EQ(a.clut_y, 480.0f);
    EXPECT_FLOAT_EQ(a.depth, 1.0f);
    EXPECT_FLOAT_EQ(a.raw, 1.0f);
    EXPECT_FLOAT_EQ(a.u_max, 30.0f) << "with perspective the limits are the plain extremes";
    EXPECT_FLOAT_EQ(a.q, 2.0f);
    EXPECT_FLOAT_EQ(c.q, 0.5f);
    // Perspective values serve one triangle and are then used up; the second triangle below shows
    // it with q = 0.
    EXPECT_EQ(s_pq_valid, 0);
    EXPECT_EQ(s_gpu_dirty, 1);

    // The plain form takes the modulation colour and flag, and no perspective.
    vkb_set_color_modulation(255, 64, 0, 0);
    vkb_draw_textured_triangle(0, 300, 0, 0, 8, 300, 8, 0, 0, 308, 0, 8, 0, 0, 0x100);
    // Index 3 is the first vertex of the second triangle, which has joined the batch of the first.
    const TexVertex &m = pending(3);
    EXPECT_FLOAT_EQ(m.r, 1.0f);
    EXPECT_FLOAT_EQ(m.g, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(m.raw, 0.0f);
    EXPECT_FLOAT_EQ(m.q, 0.0f);
    // U runs from 0 to 8 without perspective, so the far texel is excluded again, unlike the 30
    // above.
    EXPECT_FLOAT_EQ(m.u_max, 7.0f);
}

TEST_F(VkTexBatch, RectanglesAreTwoTrianglesAndMirroredAxesMoveByOneTexel)
{
    vkb_draw_textured_rect(100, 350, 16, 16, 0, 0, 0, 0, 0x100);
    ASSERT_EQ(s_tcount, 6u);
    // Each row is x, y, u, v. There is no index list, so the shared corners (116, 350) and (100,
    // 366) are written twice. The vertices carry the exclusive end 16, while the limits stop at
    // 15.
    const float want[6][4] = {{100, 350, 0, 0},  {116, 350, 16, 0}, {100, 366, 0, 16},
                              {116, 350, 16, 0}, {100, 366, 0, 16}, {116, 366, 16, 16}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(pending(i).x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(pending(i).y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(pending(i).u, want[i][2]) << i;
        EXPECT_FLOAT_EQ(pending(i).v, want[i][3]) << i;
        EXPECT_FLOAT_EQ(pending(i).u_max, 15.0f) << i;
    }
    // U runs from 31 down to 0, so both ends move up by one, to 32 and 1, while the limits stay at
    // the texels really covered, 1 to 31. V runs forward from 0 to 8 and is left alone.
    vkb_draw_textured_rect_scaled(0, 300, 32, 8, 31, 0, 0, 8, 0, 0, 0x100);
    EXPECT_FLOAT_EQ(pending(6).u, 32.0f);
    EXPECT_FLOAT_EQ(pending(7).u, 1.0f);
    EXPECT_FLOAT_EQ(pending(6).u_min, 1.0f);
    EXPECT_FLOAT_EQ(pending(6).u_max, 31.0f);
    EXPECT_FLOAT_EQ(pending(6).v, 0.0f) << "an axis that is not mirrored stays";
    const u32 before = s_tcount;
    // One call has zero width and the next zero height; either is enough to drop the rectangle.
    vkb_draw_textured_rect(0, 0, 0, 5, 0, 0, 0, 0, 0x100);
    vkb_draw_textured_rect_scaled(0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 0x100);
    EXPECT_EQ(s_tcount, before) << "an empty rectangle draws nothing";
}

TEST_F(VkTexBatch, OpaquePrimitivesOfOneKeyShareABatchAndAnythingSemiTransparentStartsItsOwn)
{
    vkb_draw_textured_rect(0, 300, 8, 8, 0, 0, 0, 0, 0x100);
    // This triangle uses another page than the rectangle, yet six and three vertices end up in one
    // batch of nine.
    vkb_draw_textured_triangle(20, 300, 0, 0, 28, 300, 8, 0, 20, 308, 0, 8, 0, 0, 0x105);
    EXPECT_EQ(s_tcount, 9u) << "pages and palettes ride on the vertices";
    EXPECT_EQ(s_perf_cur.tex, 0u);
    // The changes build on one another: "mask check", for instance, keeps the mask setting of the
    // row before. The empty change in the second row shows that two semi-transparent primitives
    // never share a batch, even with identical state.
    struct {
        const char *what;
        void (*change)();
    } const changes[] = {
        {"semi-transparent", [] { vkb_set_semi_transparency(1, 0); }},
        {"semi-transparent again", [] {}},
        {"opaque after semi", [] { vkb_set_semi_transparency(0, 0); }},
        {"mask set", [] { vkb_set_mask_bits(1, 0); }},
        {"mask check", [] { vkb_set_mask_bits(1, 1); }},
        {"filter", [] { vkb_set_texture_filter(1); }},
        {"window mask y", [] { vkb_set_texture_window(1u << 5); }},
        {"window offset y", [] { vkb_set_texture_window(1u << 5 | 1u << 15); }},
    };
    u32 tex = 0;
    for (const auto &c : changes) {
        c.change();
        vkb_draw_textured_triangle(0, 320, 0, 0, 8, 320, 8, 0, 0, 328, 0, 8, 0, 0, 0x100);
        // What is counted is the batch ended by this triangle, not the triangle's own. The first
        // change therefore flushes the nine vertices collected above.
        EXPECT_EQ(s_perf_cur.tex, ++tex) << c.what;
    }
    // The batch keeps the state it was started with: the filter from the sixth change and, in
    // s_tb_twin[3], the window's y offset from the last one, where bit 15 stands for 1.
    EXPECT_EQ(s_tb_filter, 1);
    EXPECT_EQ(s_tb_twin[3], 1);
}

// Each kind collects in its own ring. Flushing one before the other starts keeps the drawing
// order, since later primitives must land on top of earlier ones.
TEST_F(VkTexBatch, TexturedAndGeometryPrimitivesEndEachOthersBatch)
{
    vkb_draw_flat_triangle(0, 300, 10, 300, 0, 310, 0x001F);
    vkb_draw_textured_triangle(0, 300, 0, 0, 8, 300, 8, 0, 0, 308, 0, 8, 0, 0, 0x100);
    EXPECT_EQ(s_perf_cur.geo, 1u);
    EXPECT_EQ(s_vcount, 0u);
    vkb_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x001F);
    EXPECT_EQ(s_perf_cur.tex, 1u);
    EXPECT_EQ(s_tcount, 0u);
}

TEST_F(VkTexBatch, ADirtyPageOrPaletteIsPackedFirstAndTheDrawingJoinsThePackRegion)
{
    // The dirty rectangle is a valid flag followed by inclusive corners x0, y0, x1, y1. Attribute
    // 0x001 puts the page at x 64. A 4-bit page is 64 columns wide, 64 to 127, and an 8-bit page
    // 128 columns, 64 to 191. A palette at 800 covers 800 to 815 with 16 entries; with 256 entries
    // it reaches the right edge of VRAM, so column 1000 is inside.
    struct {
        const char *what;
        PackRect dirty;
        u16 attr;
        int clut_x, clut_y;
        u32 packs;
    } const table[] = {
        {"page under the dirty rectangle", {1, 70, 10, 70, 10}, 0x001, 0, 500, 1},
        {"4-bit page ends at column 127", {1, 128, 10, 130, 10}, 0x001, 0, 500, 0},
        {"8-bit page reaches column 191", {1, 191, 10, 191, 10}, 0x081, 0, 500, 1},
        {"palette row, 4-bit: 16 entries", {1, 815, 500, 815, 500}, 0x001, 800, 500, 1},
        {"palette row, 4-bit: not the 17th", {1, 816, 500, 816, 500}, 0x001, 800, 500, 0},
        {"palette row, 8-bit: 256 entries", {1, 1000, 500, 1000, 500}, 0x081, 800, 500, 1},
        {"15-bit: no palette", {1, 800, 500, 800, 500}, 0x101, 800, 500, 0},
        {"lower page half", {1, 64, 256, 64, 256}, 0x011, 0, 0, 1},
    };
    for (const auto &t : table) {
        // Set by hand for each row, because the triangle drawn in the row before has added its own
        // box to the region.
        s_pack_dirty = t.dirty;
        s_perf_cur = VkPerfRecord{};
        vkb_draw_textured_triangle(300, 300, 0, 0, 308, 300, 8, 0, 300, 308, 0, 8, static_cast<u16>(t.clut_x),
                                   static_cast<u16>(t.clut_y), t.attr);
        EXPECT_EQ(s_perf_cur.pack, t.packs) << t.what;
    }
    // The triangle's own box joins, cut to the drawing area; precise positions reach one further.
    s_pack_dirty = PackRect{};
    vkb_set_draw_area(0, 0, 304, 511);
    vkb_draw_textured_triangle(300, 300, 0, 0, 308, 300, 8, 0, 300, 308, 0, 8, 0, 0, 0x100);
    EXPECT_EQ(s_pack_dirty.valid, 1);
    EXPECT_EQ(s_pack_dirty.x0, 300);
    // The triangle reaches x 308, but the drawing area ends at 304. Its lower edge, 308, is inside
    // the area and stays.
    EXPECT_EQ(s_pack_dirty.x1, 304);
    EXPECT_EQ(s_pack_dirty.y1, 308);
    s_pack_dirty = PackRect{};
    vkb_set_draw_area(0, 0, 1023, 511);
    // Precise positions are 16.16 fixed point. They may lie a fraction beyond the whole-pixel
    // corner, so the box ends at 411 for a corner at 410.
    vkb_set_precise_triangle(1, 400 << 16, 400 << 16, 410 << 16, 400 << 16, 400 << 16, 410 << 16);
    vkb_draw_textured_triangle(400, 400, 0, 0, 410, 400, 8, 0, 400, 410, 0, 8, 0, 0, 0x100);
    EXPECT_EQ(s_pack_dirty.x1, 411);
    EXPECT_EQ(s_pack_dirty.y1, 411);
    EXPECT_EQ(s_pc_valid, 0);
    // Outside the drawing area: nothing joins.
    s_pack_dirty = PackRect{};
    vkb_set_draw_area(0, 0, 100, 100);
    vkb_draw_textured_rect(500, 500, 4, 4, 0, 0, 0, 0, 0x100);
    EXPECT_EQ(s_pack_dirty.valid, 0);
}

TEST_F(VkTexBatch, NotReadyAppendsNothingButStillForgetsTheExtras)
{
    s_ready = 0;
    // The extras belong to the next triangle even if that triangle is dropped. If they survived,
    // the first one drawn once the renderer is ready would get the wrong positions.
    vkb_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    vkb_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    vkb_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, 0x100);
    EXPECT_EQ(s_pc_valid, 0);
    EXPECT_EQ(s_pq_valid, 0);
    // Set again because the call above has used it up; the shaded form has to clear it as well.
    vkb_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    vkb_draw_shaded_textured_triangle(0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 8, 0, 8, 0, 0, 0, 0x100, 0);
    EXPECT_EQ(s_pc_valid, 0);
    vkb_draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, 0x100);
    EXPECT_EQ(s_tcount, 0u);
}

TEST_F(VkTexBatch, NearTheRingEndTheBatchIsDrawnAndTheGpuSyncs)
{
    // Leaves room for four vertices. The first triangle takes three; the second needs three more
    // and finds one. The batch is drawn, and the GPU must finish with the ring before its start
    // can be written again.
    s_tbase = kTexVertices - 4;
    vkb_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, 0x100);
    EXPECT_EQ(s_tcount, 3u);
    s_perf_cur = VkPerfRecord{};
    vkb_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, 0x100);
    EXPECT_EQ(s_perf_cur.tex, 1u);
    EXPECT_EQ(s_perf_cur.sync, 1u);
}

} // namespace
