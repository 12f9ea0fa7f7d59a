// The drawing state and the geometry batch without a device: the setters, the vertices that the
// untextured primitives put into the ring, the batch key and its splits, the ring's end, the box
// that joins the pack region, and the stencil, blend and push constants a batch is drawn with.
// The ring is a host array; with no work command pool a flush records nothing but keeps every
// count. The link wraps the software rasteriser's perspective setter (recorded).
#include <vector>

#include <gtest/gtest.h>

#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

using namespace vkr;

namespace {

// What the last call passed on, and how many calls came; cleared before each row of the
// perspective test so that one call per setter can be proved.
struct PerspectiveCall {
    int calls = 0, valid = 0;
    float q[3]{};
} g_perspective;

} // namespace

// The linker sends calls to sw_set_perspective_triangle here. The real setter is not called from
// this one, so the rasteriser's own state stays untouched.
extern "C" void __wrap_sw_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    g_perspective.calls++;
    g_perspective.valid = valid;
    g_perspective.q[0] = q0;
    g_perspective.q[1] = q1;
    g_perspective.q[2] = q2;
}

namespace {

struct Vertex {
    float x, y, r, g, b, mask;
};
// The tests read the ring through this struct, so its size must equal the batch's stride: 6 floats
// of 4 bytes, 24 in all. With padding or another field, each vertex after the first would be read
// from the wrong place.
static_assert(sizeof(Vertex) == kGeoVertexBytes, "six floats per geometry vertex");

// The drawing state lives in globals of vkr, shared by the whole test binary. The fixture
// therefore puts the ones these tests depend on back to known values before each case, and
// detaches the host ring afterwards.
class VkBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ring_.assign(kGeoVertices, Vertex{});
        // The pointer goes into the vector's storage, so the vector needs its full size first and
        // must not be resized while a test runs.
        s_vmap = ring_.data();
        s_ready = 1;
        s_scale = 1;
        s_vbase = s_vcount = 0;
        s_work_pool = VK_NULL_HANDLE;
        s_work_cb = VK_NULL_HANDLE;
        s_queue = VK_NULL_HANDLE;
        s_up_nrects = 0;
        s_perf_cur = VkPerfRecord{};
        s_pack_dirty = PackRect{};
        s_geo_bbox = GeoBox{};
        // Neither the opaque key, -1, nor one of the blend modes 0 to 3, so the batch key starts
        // out matching no primitive.
        s_geo_semi = -2;
        s_gpu_dirty = 0;
        vkb_set_semi_transparency(0, 0);
        vkb_set_mask_bits(0, 0);
        // Written directly and not through vkb_set_draw_area, which flushes on a change. The edges
        // are inclusive, hence the last column and row.
        s_da_x1 = s_da_y1 = 0;
        s_da_x2 = kVramW - 1;
        s_da_y2 = kVramH - 1;
        clear_triangle_extras();
        g_perspective = PerspectiveCall{};
    }
    // The ring dies with the fixture, so the global pointer to it is dropped here. The ready flag
    // goes too, since it would freeze the scale for later tests, and the wide view's values are
    // cleared here because SetUp leaves them alone.
    void TearDown() override
    {
        s_vbase = s_vcount = 0;
        s_vmap = nullptr;
        s_ready = 0;
        s_wide_w = s_wide_offset = s_wide_cur_base = view_shift = 0;
    }
    // Indexes the ring from its start, whatever the current batch is.
    const Vertex &at(u32 i) const { return ring_[i]; }
    // Indexes from the first vertex not yet drawn. A flush that draws something moves s_vbase past
    // the batch, so the same index then means another vertex.
    const Vertex &pending(u32 i) const { return ring_[s_vbase + i]; }

private:
    std::vector<Vertex> ring_;
};

TEST_F(VkBatch, SettersStoreTheFieldsTheGpuHandsOver)
{
    // Four fields of five bits each: mask x in bits 0 to 4, mask y in 5 to 9, offset x in 10 to
    // 14, offset y in 15 to 19. The bits above are all set to show that they do not leak into
    // offset y.
    vkb_set_texture_window(3u | 7u << 5 | 11u << 10 | 29u << 15 | 0xFFF00000u);
    EXPECT_EQ(s_tw_mask_x, 3);
    EXPECT_EQ(s_tw_mask_y, 7);
    EXPECT_EQ(s_tw_off_x, 11);
    EXPECT_EQ(s_tw_off_y, 29);
    // Flags become 0 or 1 whatever non-zero value comes in, and mode 6 becomes 2, as its low two
    // bits give (110 to 10).
    vkb_set_semi_transparency(5, 6);
    EXPECT_EQ(s_semi_en, 1);
    EXPECT_EQ(s_semi_mode, 2);
    vkb_set_mask_bits(2, 0);
    EXPECT_EQ(s_mask_set, 1);
    EXPECT_EQ(s_mask_check, 0);
    // The factors are kept as given, 300 included; only the raw flag is reduced to 0 or 1.
    vkb_set_color_modulation(300, 0, 64, 9);
    EXPECT_EQ(s_mod_r, 300);
    EXPECT_EQ(s_mod_g, 0);
    EXPECT_EQ(s_mod_b, 64);
    EXPECT_EQ(s_mod_raw, 1);
    vkb_set_texture_filter(7);
    EXPECT_EQ(vkb_texture_filter(), 1);
    vkb_set_texture_filter(0);
    EXPECT_EQ(vkb_texture_filter(), 0);
}

TEST_F(VkBatch, PrecisePositionsAreSixteenSixteenAndPerspectiveReachesTheSoftwareRasteriser)
{
    // One pixel is 65536. So 3 * 65536 + 32768 is 3.5, 16384 is 0.25, and -(7 << 16) - 49152 is -7
    // - 0.75 = -7.75; the sign has to survive the conversion.
    vkb_set_precise_triangle(1, 3 * 65536 + 32768, -65536, 16384, 100 << 16, 0, -(7 << 16) - 49152);
    ASSERT_EQ(s_pc_valid, 1);
    EXPECT_FLOAT_EQ(s_pc_x[0], 3.5f);
    EXPECT_FLOAT_EQ(s_pc_y[0], -1.0f);
    EXPECT_FLOAT_EQ(s_pc_x[1], 0.25f);
    EXPECT_FLOAT_EQ(s_pc_y[1], 100.0f);
    EXPECT_FLOAT_EQ(s_pc_x[2], 0.0f);
    EXPECT_FLOAT_EQ(s_pc_y[2], -7.75f);
    vkb_set_precise_triangle(0, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(s_pc_valid, 0);

    // The batch keeps the factors only when the caller says they are valid and all three are above
    // zero: one zero or one negative value is enough to drop them. The software rasteriser still
    // gets the caller's own flag, so rows two and three expect 1 there and 0 in s_pq_valid.
    struct {
        int valid;
        float q0, q1, q2;
        int stored;
    } const table[] = {{1, 1.0f, 2.0f, 0.5f, 1}, {1, 1.0f, 0.0f, 0.5f, 0}, {1, -1.0f, 2.0f, 3.0f, 0},
                       {0, 1.0f, 2.0f, 3.0f, 0}};
    for (const auto &t : table) {
        g_perspective = PerspectiveCall{};
        vkb_set_perspective_triangle(t.valid, t.q0, t.q1, t.q2);
        EXPECT_EQ(s_pq_valid, t.stored) << t.q0 << " " << t.q1 << " " << t.q2;
        EXPECT_EQ(g_perspective.calls, 1);
        EXPECT_EQ(g_perspective.valid, t.valid);
        EXPECT_EQ(g_perspective.q[1], t.q1);
    }
}

TEST_F(VkBatch, DrawingAreaIsStoredAsGivenAndOnlyAChangeFlushes)
{
    // Three pending vertices make a flush visible: s_vcount falls to 0 and the batch count rises.
    vkb_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
    vkb_set_draw_area(0, 0, kVramW - 1, kVramH - 1);
    EXPECT_EQ(s_vcount, 3u) << "the same area again flushes nothing";
    EXPECT_EQ(s_perf_cur.geo, 0u);
    vkb_set_draw_offset(100, 100);
    EXPECT_EQ(s_vcount, 3u) << "the offset does nothing";
    // Edges beyond VRAM are kept unclamped, and the getter gives the same numbers back. The flush
    // closes the pending batch, so the triangle above does not share one with primitives of the
    // new area.
    vkb_set_draw_area(-5, 2, 2000, 600);
    EXPECT_EQ(s_vcount, 0u);
    EXPECT_EQ(s_perf_cur.geo, 1u);
    int l = 0, t = 0, r = 0, b = 0;
    vkb_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, -5);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(r, 2000);
    EXPECT_EQ(b, 600);
    // Each output is optional; a null pointer is skipped and the others are still filled.
    vkb_get_draw_area(nullptr, &t, nullptr, nullptr);
    EXPECT_EQ(t, 2);
}

TEST_F(VkBatch, EqualKeysShareABatchAndASemiTransparencyOrMaskChangeSplitsIt)
{
    vkb_draw_gouraud_triangle(0, 0, 0x001F, 10, 0, 0x03E0, 0, 10, 0x7C00);
    EXPECT_EQ(s_gpu_dirty, 1) << "pending vertices already make the CPU copy stale";
    vkb_draw_gouraud_triangle(20, 0, 0x001F, 30, 0, 0x03E0, 20, 10, 0x7C00);
    EXPECT_EQ(s_vcount, 6u);
    EXPECT_EQ(s_perf_cur.geo, 0u);
    // An opaque batch has the key -1, so it cannot be confused with blend mode 0.
    EXPECT_EQ(s_geo_semi, -1);
    // The six opaque vertices have to be drawn as one batch before a blended triangle is added,
    // which leaves only its own three pending.
    vkb_set_semi_transparency(1, 2);
    vkb_draw_gouraud_triangle(40, 0, 0x001F, 50, 0, 0x03E0, 40, 10, 0x7C00);
    EXPECT_EQ(s_perf_cur.geo, 1u);
    EXPECT_EQ(s_vcount, 3u);
    EXPECT_EQ(s_geo_semi, 2);
    // Blending stays on and only the mode changes, 2 to 3, which is enough to split. The line also
    // shows that other primitives go through the same key.
    vkb_set_semi_transparency(1, 3);
    vkb_draw_line(0, 20, 10, 20, 0x7FFF);
    EXPECT_EQ(s_perf_cur.geo, 2u);
    EXPECT_EQ(s_geo_semi, 3);
    // The mask bit is part of the key and is also written into each vertex, so both are checked.
    vkb_set_mask_bits(1, 0);
    vkb_draw_flat_rect(0, 30, 4, 4, 0x7FFF);
    EXPECT_EQ(s_perf_cur.geo, 3u);
    EXPECT_EQ(s_geo_mask, 1);
    EXPECT_FLOAT_EQ(pending(0).mask, 1.0f);
    // Only the check flag differs from the last rectangle, so this split is due to it alone.
    vkb_set_mask_bits(1, 1);
    vkb_draw_flat_rect(0, 40, 4, 4, 0x7FFF);
    EXPECT_EQ(s_perf_cur.geo, 4u);
    EXPECT_EQ(s_geo_check, 1);
    // Four key changes drew four batches; the last rectangle is still pending and makes the fifth.
    flush_geometry();
    EXPECT_EQ(s_perf_cur.geo, 5u);
    EXPECT_EQ(s_gpu_dirty, 1);
    flush_geometry();
    EXPECT_EQ(s_perf_cur.geo, 5u) << "an empty batch draws nothing";
}

TEST_F(VkBatch, TrianglesTakeTheirColoursThePrecisePositionsAndForgetBothExtras)
{
    // These stand for (1.5, 2), (5, 2) and (1.5, 9). The integer corners drawn below are (1, 2),
    // (5, 2) and (1, 9), so the x of the first and third vertex tells which set was used.
    vkb_set_precise_triangle(1, 65536 + 32768, 2 << 16, 5 << 16, 2 << 16, 65536 + 32768, 9 << 16);
    vkb_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    // Red sits in the low five bits, then green, then blue. 0x001F is red 31, stored as 31 * 8 =
    // 248, and 0x0421 has 1 in each channel, stored as 8. Bit 15 is added to the second colour to
    // show that it is ignored.
    vkb_draw_gouraud_triangle(1, 2, 0x001F, 5, 2, 0x03E0 | 0x8000, 1, 9, 0x0421);
    EXPECT_EQ(s_pc_valid, 0);
    EXPECT_EQ(s_pq_valid, 0);
    EXPECT_FLOAT_EQ(pending(0).x, 1.5f);
    EXPECT_FLOAT_EQ(pending(2).x, 1.5f);
    EXPECT_FLOAT_EQ(pending(2).y, 9.0f);
    // Channels k * 8 / 255, the bytes CPU uploads store.
    EXPECT_FLOAT_EQ(pending(0).r, 248.0f / 255.0f);
    EXPECT_FLOAT_EQ(pending(0).g, 0.0f);
    EXPECT_FLOAT_EQ(pending(1).g, 248.0f / 255.0f);
    EXPECT_FLOAT_EQ(pending(1).mask, 0.0f) << "bit 15 of a colour is not the mask flag";
    EXPECT_FLOAT_EQ(pending(2).r, 8.0f / 255.0f);
    EXPECT_FLOAT_EQ(pending(2).b, 8.0f / 255.0f);
    vkb_draw_flat_triangle(7, 8, 9, 8, 7, 12, 0x3C0F);
    // 0x3C0F has 15 in red and blue and 0 in green: 15 * 8 = 120. A flat triangle repeats its
    // colour at all three corners.
    for (int i = 3; i < 6; ++i) {
        EXPECT_FLOAT_EQ(pending(i).r, 120.0f / 255.0f);
        EXPECT_FLOAT_EQ(pending(i).g, 0.0f);
        EXPECT_FLOAT_EQ(pending(i).b, 120.0f / 255.0f);
    }
    EXPECT_FLOAT_EQ(pending(3).x, 7.0f) << "precise positions are for one triangle only";

    // Not ready: nothing is written, the extras still go.
    s_ready = 0;
    vkb_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    vkb_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    vkb_draw_flat_triangle(0, 0, 1, 0, 0, 1, 0);
    EXPECT_EQ(s_vcount, 6u);
    EXPECT_EQ(s_pc_valid, 0);
    EXPECT_EQ(s_pq_valid, 0);
}

TEST_F(VkBatch, LinesAreQuadsAcrossTheLineThatLeaveTheExtrasAlone)
{
    // All three positions are zero, so a line that took them by mistake would collapse onto the
    // origin.
    vkb_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    vkb_draw_shaded_line(0, 0, 0x001F, 10, 0, 0x7C00);
    ASSERT_EQ(s_vcount, 6u);
    // The line is widened by half a pixel to each side. Here dx = 10 and dy = 0, so the offset is
    // (0, 10) / 2 / 10 = (0, 0.5). The two triangles share the diagonal from (0, 0.5) to (10,
    // -0.5).
    const float want[6][2] = {{0, 0.5f}, {10, 0.5f}, {10, -0.5f}, {0, 0.5f}, {10, -0.5f}, {0, -0.5f}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(pending(i).x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(pending(i).y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(pending(i).r, want[i][0] == 0 ? 248.0f / 255.0f : 0.0f) << "colour of the nearer end, " << i;
        EXPECT_FLOAT_EQ(pending(i).b, want[i][0] == 0 ? 0.0f : 248.0f / 255.0f) << i;
    }
    EXPECT_EQ(s_pc_valid, 1) << "lines neither use nor clear the precise positions";
    EXPECT_EQ(s_geo_bbox.valid, 1);
    // The box is in whole pixels and rounds outwards: -0.5 goes down to -1 and 0.5 up to 1.
    EXPECT_EQ(s_geo_bbox.y1, -1);
    EXPECT_EQ(s_geo_bbox.y2, 1);

    // A vertical line: the offset is (-dy, dx) / 2 / length.
    vkb_draw_line(5, 10, 5, 14, 0x7FFF);
    // With dx = 0 and dy = 4 the offset is (-4, 0) / 2 / 4 = (-0.5, 0). Vertex 6 is the first of
    // this line, at 5 - 0.5; vertex 11 is its last, on the other side at 5 + 0.5.
    EXPECT_FLOAT_EQ(pending(6).x, 4.5f);
    EXPECT_FLOAT_EQ(pending(6).y, 10.0f);
    EXPECT_FLOAT_EQ(pending(11).x, 5.5f);

    // Ends that coincide cover the one pixel at (x0, y0).
    vkb_draw_line(20, 30, 20, 30, 0x7FFF);
    // A length of zero gives no direction to widen across and would be a division by zero, so this
    // case has its own square of one pixel.
    const float pixel[6][2] = {{20, 30}, {21, 30}, {21, 31}, {20, 30}, {21, 31}, {20, 31}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(pending(12 + i).x, pixel[i][0]) << i;
        EXPECT_FLOAT_EQ(pending(12 + i).y, pixel[i][1]) << i;
    }
}

TEST_F(VkBatch, FlatRectanglesAreTwoTrianglesOverTheirCorners)
{
    vkb_draw_flat_rect(10, 20, 16, 8, 0x7C00);
    ASSERT_EQ(s_vcount, 6u);
    // The far corner is position plus size, 10 + 16 = 26 and 20 + 8 = 28, without the half pixel
    // that lines add.
    const float want[6][2] = {{10, 20}, {26, 20}, {26, 28}, {10, 20}, {26, 28}, {10, 28}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(pending(i).x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(pending(i).y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(pending(i).b, 248.0f / 255.0f) << i;
    }
}

TEST_F(VkBatch, EachBatchBoxJoinsThePackRegionCutToTheDrawingArea)
{
    vkb_set_draw_area(0, 0, 30, 20);
    vkb_draw_flat_triangle(10, 10, 50, 10, 10, 40, 0x7FFF);
    // The box keeps the triangle's full extent; the drawing area cuts it only when the batch is
    // drawn.
    EXPECT_EQ(s_geo_bbox.x1, 10);
    EXPECT_EQ(s_geo_bbox.x2, 50);
    EXPECT_EQ(s_geo_bbox.y2, 40);
    EXPECT_EQ(s_pack_dirty.valid, 0) << "nothing joins before the batch is drawn";
    flush_geometry();
    EXPECT_EQ(s_geo_bbox.valid, 0);
    ASSERT_EQ(s_pack_dirty.valid, 1);
    // The cut takes the smaller far edge: 50 becomes 30 and 40 becomes 20, while the near corner
    // (10, 10) already lies inside.
    EXPECT_EQ(s_pack_dirty.x0, 10);
    EXPECT_EQ(s_pack_dirty.y0, 10);
    EXPECT_EQ(s_pack_dirty.x1, 30);
    EXPECT_EQ(s_pack_dirty.y1, 20);
    // Outside the area: nothing joins.
    vkb_draw_flat_rect(100, 100, 5, 5, 0x7FFF);
    // Cut to the area, a box from (100, 100) has nothing left, and must not stretch the region
    // towards it.
    flush_geometry();
    EXPECT_EQ(s_pack_dirty.x1, 30);
    // The next batch's first vertex starts a new box; the region grows by it.
    vkb_set_draw_area(0, 0, 1023, 511);
    // The second x is 201 + 1/65536, the smallest step above 201. A float still holds it exactly,
    // as 8 whole bits and 16 fraction bits fit its 24, so the box has to round up to 202. In the
    // same way 300.5 becomes 301.
    vkb_set_precise_triangle(1, 200 << 16, 3 << 16, (201 << 16) + 1, 3 << 16, 200 << 16, (300 << 16) + 32768);
    // The integer corners are all zero, so a box built from them would start at 0 and not at 200.
    vkb_draw_flat_triangle(0, 0, 0, 0, 0, 0, 0x7FFF);
    EXPECT_EQ(s_geo_bbox.x1, 200);
    EXPECT_EQ(s_geo_bbox.x2, 202) << "a fraction reaches the next whole pixel";
    EXPECT_EQ(s_geo_bbox.y2, 301);
    flush_geometry();
    // The union of (10, 10)-(30, 20) and (200, 3)-(202, 301): the smaller near edges and the
    // larger far ones.
    EXPECT_EQ(s_pack_dirty.x0, 10);
    EXPECT_EQ(s_pack_dirty.y0, 3);
    EXPECT_EQ(s_pack_dirty.x1, 202);
    EXPECT_EQ(s_pack_dirty.y1, 301);
}

TEST_F(VkBatch, NearTheRingEndThePendingBatchIsDrawnFirstThenTheGpuSyncs)
{
    // Sixteen vertices are left. Two rectangles and a triangle take 6 + 6 + 3 = 15, so the
    // triangle starts at the ring's end - 4 and one vertex stays free.
    s_vbase = kGeoVertices - 16;
    vkb_draw_flat_rect(0, 0, 2, 2, 0x7FFF);
    vkb_draw_flat_rect(4, 0, 2, 2, 0x7FFF);
    vkb_draw_flat_triangle(0, 4, 2, 4, 0, 6, 0x7FFF);
    EXPECT_EQ(s_vcount, 15u) << "the last whole triangle still fits";
    EXPECT_FLOAT_EQ(at(kGeoVertices - 4).y, 4.0f);
    EXPECT_FLOAT_EQ(at(kGeoVertices - 2).y, 6.0f);
    EXPECT_EQ(s_perf_cur.geo, 0u);
    // One vertex left: the pending batch is drawn, and as its end lies within three vertices of
    // the ring's end, the GPU sync runs (with no queue here it cannot rewind, so nothing is
    // written).
    vkb_draw_flat_triangle(0, 8, 2, 8, 0, 10, 0x7FFF);
    EXPECT_EQ(s_perf_cur.geo, 1u);
    EXPECT_EQ(s_perf_cur.sync, 1u);
    // The drawn batch moved the base on by its 15 vertices, from end - 16 to end - 1, and it stays
    // there without a rewind.
    EXPECT_EQ(s_vbase, kGeoVertices - 1);
    EXPECT_EQ(s_vcount, 0u);
    // An empty batch whose base lies within three vertices of the end: the sync alone.
    s_perf_cur = VkPerfRecord{};
    // Two vertices are left and none are pending, so there is no batch to draw before the sync.
    s_vbase = kGeoVertices - 2;
    vkb_draw_gouraud_triangle(0, 8, 0, 2, 8, 0, 0, 10, 0);
    EXPECT_EQ(s_perf_cur.geo, 0u);
    EXPECT_EQ(s_perf_cur.sync, 1u);
    // A line asks for six vertices, not three.
    s_perf_cur = VkPerfRecord{};
    // Five free vertices would do for a triangle but are one short for a line.
    s_vbase = kGeoVertices - 5;
    vkb_draw_line(0, 0, 5, 0, 0x7FFF);
    EXPECT_EQ(s_perf_cur.sync, 1u);
    s_perf_cur = VkPerfRecord{};
    // Exactly six are free, which is enough: the limit itself still fits and no sync runs.
    s_vbase = kGeoVertices - 6;
    vkb_draw_line(0, 0, 5, 0, 0x7FFF);
    EXPECT_EQ(s_perf_cur.sync, 0u);
    EXPECT_EQ(s_vcount, 6u);
}

TEST_F(VkBatch, StencilBlendAndPushConstantsFollowTheBatch)
{
    // With the check off the mode is 0 and the reference carries the mask bit to be set. With it
    // on the reference is 0, and the mask bit picks mode 2 over mode 1.
    struct {
        int set, check;
        StencilChoice want;
    } const table[] = {{0, 0, {0, 0}}, {1, 0, {0, 1}}, {0, 1, {1, 0}}, {1, 1, {2, 0}}};
    for (const auto &t : table) {
        const StencilChoice got = batch_stencil(t.set, t.check);
        EXPECT_EQ(got.mode, t.want.mode) << t.set << t.check;
        EXPECT_EQ(got.reference, t.want.reference) << t.set << t.check;
    }
    // The batch key moves up by one, so opaque, -1, lands on 0 and blend modes 0 to 3 on 1 to 4.
    EXPECT_EQ(batch_blend(-1), 0);
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(batch_blend(mode), mode + 1);

    // Half a scaled pixel less 1/64: 0.5 / scale - 0.015625. Scale 1 gives 0.484375, scale 2 gives
    // 0.25 - 0.015625 = 0.234375, and scale 4 gives 0.109375.
    const float biases[] = {0.484375f, 0.234375f, 0.5f / 3.0f - 0.015625f, 0.109375f};
    for (int scale = 1; scale <= 4; ++scale) {
        s_scale = scale;
        const GeoPush vram = geo_push(0);
        EXPECT_FLOAT_EQ(vram.bias, biases[scale - 1]) << scale;
        EXPECT_FLOAT_EQ(vram.shift, 0.0f);
        // Half of the 1024 native columns at every scale, since vertices stay in native
        // coordinates.
        EXPECT_FLOAT_EQ(vram.half_width, 512.0f);
    }
    s_scale = 1;
    s_wide_w = 400;
    s_wide_offset = 40;
    s_wide_cur_base = 320;
    view_shift = 8;
    const GeoPush wide = geo_push(1);
    EXPECT_FLOAT_EQ(wide.bias, 0.484375f);
    // View shift plus wide offset less the current base, 8 + 40 - 320 = -272. The half width is
    // that of the wide target, 400 / 2 = 200, and no longer 512.
    EXPECT_FLOAT_EQ(wide.shift, 8.0f + 40.0f - 320.0f);
    EXPECT_FLOAT_EQ(wide.half_width, 200.0f);
}

} // namespace
