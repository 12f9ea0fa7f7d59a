// The renderer layer's HD-texture hooks: which texels a textured draw reports and which VRAM
// areas it invalidates. The HD-texture session is wrapped at link time so that it is active.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "texpacks/gpu_hd_textures.h"

namespace {
struct Invalidation {
    int x, y, w, h;
};
// The wrapped hooks below append here, and the tests read the entries back in call order.
std::vector<GpuHdTexelRect> s_observed;
std::vector<Invalidation> s_invalidated;
} // namespace

extern "C" {
// The linker's wrap option sends calls to the unprefixed name here, so the layer sees an active
// session without one being opened.
int __wrap_gpu_hd_textures_active(void) { return 1; }
int __wrap_gpu_hd_textures_dump_enabled(void) { return 1; }
void __wrap_gpu_hd_textures_observe_draw(u16, u16, u16, const GpuHdTexelRect *rect, u32, int)
{
    // Copies the rectangle, so the checks don't depend on how long the caller's storage lives.
    s_observed.push_back(*rect);
}
void __wrap_gpu_hd_textures_invalidate(int x, int y, int w, int h)
{
    s_invalidated.push_back(Invalidation{x, y, w, h});
}
}

namespace {

class HdHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_set_backend(GR_SOFTWARE);
        gpu_init();
        gr_set_draw_area(0, 0, 1023, 511);
        // Both lists are emptied last, so that nothing the set-up calls reported is counted in a
        // test.
        s_observed.clear();
        s_invalidated.clear();
    }
};

TEST_F(HdHooks, RectangleCrossingA256BlockReportsTheWholeAxis)
{
    // Ten columns from u 250 would end at 259, past 255, so u is reported as 0 to 255. Four rows
    // from v 3 end at 6 and stay exact.
    gr_draw_textured_rect(0, 0, 10, 4, 250, 3, 0, 0, 0);
    ASSERT_EQ(s_observed.size(), 1u);
    EXPECT_EQ(s_observed[0].u_min, 0);
    EXPECT_EQ(s_observed[0].u_max, 255);
    EXPECT_EQ(s_observed[0].v_min, 3);
    EXPECT_EQ(s_observed[0].v_max, 6);
}

TEST_F(HdHooks, TriangleWithUGrowingAlongXReportsOneBelowTheLargestU)
{
    // The largest u, 32, belongs to the vertex at x 32, and the expected range stops at 31.
    gr_draw_textured_triangle(0, 0, 0, 0, 32, 0, 32, 0, 0, 16, 0, 0, 0, 0, 0);
    ASSERT_EQ(s_observed.size(), 1u);
    EXPECT_EQ(s_observed[0].u_min, 0);
    EXPECT_EQ(s_observed[0].u_max, 31);
}

TEST_F(HdHooks, PerspectiveTrianglesReportTheirRangeAsItIs)
{
    // The next draw has the same vertices as the test above, but with perspective on the reported
    // maximum stays 32.
    gr_set_perspective_triangle(1, 1.0f, 0.5f, 1.0f);
    gr_draw_textured_triangle(0, 0, 0, 0, 32, 0, 32, 0, 0, 16, 0, 0, 0, 0, 0);
    ASSERT_EQ(s_observed.size(), 1u);
    EXPECT_EQ(s_observed[0].u_max, 32);
}

TEST_F(HdHooks, DrawsInvalidateTheirBoxClampedToTheDrawArea)
{
    gr_set_draw_area(10, 10, 100, 100);
    // The box runs from 0 to 20 on both axes. Clamping its start to 10 leaves 10 to 20, which is
    // 11 columns and 11 rows because both ends count.
    gr_draw_flat_triangle(0, 0, 20, 0, 0, 20, 1);
    ASSERT_EQ(s_invalidated.size(), 1u);
    EXPECT_EQ(s_invalidated[0].x, 10);
    EXPECT_EQ(s_invalidated[0].w, 11);
    EXPECT_EQ(s_invalidated[0].h, 11);
}

TEST_F(HdHooks, NothingOutsideTheDrawAreaIsInvalidated)
{
    gr_set_draw_area(10, 10, 100, 100);
    gr_draw_line(200, 200, 300, 210, 1);
    EXPECT_TRUE(s_invalidated.empty());
}

TEST_F(HdHooks, EmptyRectangleIsDrawnButNotInvalidated)
{
    gr_draw_flat_rect(5, 5, 0, 3, 1);
    EXPECT_TRUE(s_invalidated.empty());
}

TEST_F(HdHooks, InterlacedFillInvalidatesTheWholeRequest)
{
    gpu_write_gp1(0x08000024u);
    // The interlaced mode skips alternate rows when drawing, yet one invalidation must cover rows
    // 10 to 13.
    gr_fill_rect(0, 10, 16, 4, 0);
    ASSERT_EQ(s_invalidated.size(), 1u);
    EXPECT_EQ(s_invalidated[0].y, 10);
    EXPECT_EQ(s_invalidated[0].h, 4);
}

} // namespace
