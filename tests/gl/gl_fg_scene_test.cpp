// Reprojection's copy of the displayed picture on a live GL surface: the hi-res surface's rows of
// the displayed buffer into the alternate of two copies, clipped to VRAM, with the copy made anew
// when its size changes; nothing without rasterisation.
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_hiw.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/rt_records.h"
#include "tests/gl/gl_test_window.h"

namespace {

using gl_test::read_rgba;

// The fixture has the same name as the renderer's scene struct and hides it in this class and its
// tests, which is why the struct is written with a leading :: here.
class GlFgScene : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (IsSkipped()) return;
        vram_.assign(1024 * 512, 0);
        // The copy goes to the scene that is not current, so from 0 the first copy in each test
        // lands in scenes[1] and the second in scenes[0].
        s_fg.scene_cur = 0;
    }
    // The copies are deleted before the base class takes the context down. After a skipped SetUp
    // there may be no context, hence the test of s_ctx.
    void TearDown() override
    {
        for (::GlFgScene &s : s_fg.scenes) {
            if (s.fbo && s_ctx) glDeleteScene(s);
            s = ::GlFgScene{0, 0, 0, 0, 0, -1};
        }
        s_fg.lists[2] = FgList{};
        GlTest::TearDown();
    }
    static void glDeleteScene(::GlFgScene &s)
    {
        g_gl.DeleteFramebuffers(1, &s.fbo);
        g_gl.DeleteTextures(1, &s.tex);
    }
    // The displayed list: a buffer at (x, y) of w x h without widescreen.
    static void list_at(int x, int y, int w, int h)
    {
        // List 2 is the one the tests pass to gl_fg_copy_scene.
        FgList &l = s_fg.lists[2];
        l = FgList{};
        l.x = x, l.y = y, l.w = w, l.h = h;
    }
    std::vector<u16> vram_;
};

TEST_F(GlFgScene, TheDisplayedRowsOfTheHiresSurfaceGoToTheAlternateCopy)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 2));
    GL_BACKEND.fill_rect(64, 16, 32, 8, 0x001F);
    // Overlaps the first block and reaches below it, so a shifted or flipped copy would not match.
    GL_BACKEND.fill_rect(80, 20, 8, 8, 0x7C00);
    list_at(64, 16, 64, 32);
    gl_fg_copy_scene(2);
    const ::GlFgScene &s = s_fg.scenes[1];
    EXPECT_EQ(s_fg.scene_cur, 1);
    EXPECT_EQ(s.w, 128);
    EXPECT_EQ(s.h, 64);
    EXPECT_EQ(s.scale, 2);
    EXPECT_EQ(s.list, 2);
    ASSERT_NE(s.fbo, 0u);
    // At scale 2 the buffer at (64, 16) of 64 x 32 is the rectangle at (128, 32) of 128 x 64 on
    // the hi-res surface.
    EXPECT_EQ(read_rgba(s.fbo, 0, 0, 128, 64), read_rgba(s_hr_fbo, 128, 32, 128, 64));
    // The next copy goes to the other one; the first stays as it was.
    gl_fg_copy_scene(2);
    EXPECT_EQ(s_fg.scene_cur, 0);
    EXPECT_EQ(s_fg.scenes[0].list, 2);
    EXPECT_EQ(read_rgba(s_fg.scenes[0].fbo, 0, 0, 128, 64), read_rgba(s.fbo, 0, 0, 128, 64));
}

TEST_F(GlFgScene, RowsAreClippedToVramAndANewSizeMakesANewCopy)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
    // Rows 500 to 739 run past the 512 rows of VRAM, which leaves 12.
    list_at(0, 500, 320, 240);
    gl_fg_copy_scene(2);
    EXPECT_EQ(s_fg.scenes[1].h, 12);
    EXPECT_EQ(s_fg.scenes[1].w, 320);
    // Starting 8 rows above VRAM leaves rows 0 to 7 of the 16.
    list_at(0, -8, 320, 16);
    gl_fg_copy_scene(2);
    EXPECT_EQ(s_fg.scenes[0].h, 8);
    // The third copy returns to scenes[1], which still holds 320 x 12, so its size has to change.
    list_at(0, 0, 256, 16);
    gl_fg_copy_scene(2);
    EXPECT_EQ(s_fg.scenes[1].w, 256);
    EXPECT_EQ(s_fg.scenes[1].h, 16);
    EXPECT_NE(s_fg.scenes[1].fbo, 0u);
}

TEST_F(GlFgScene, NothingIsCopiedWithoutRasterisation)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
    s_raster_ok = 0;
    list_at(0, 0, 320, 240);
    gl_fg_copy_scene(2);
    s_raster_ok = 1;
    // The current index has not moved, so no empty copy is offered as the newest picture.
    EXPECT_EQ(s_fg.scene_cur, 0);
    EXPECT_EQ(s_fg.scenes[1].fbo, 0u);
}

TEST_F(GlFgScene, AWideFrameIsCopiedFromItsSurfaceWithTheCentreFromHiresInFastMode)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
    // 428 is the 320 of the normal picture plus a margin of 54 on each side.
    GL_BACKEND.wide_configure(428, 54);
    GL_BACKEND.wide_clear(0, 0, 240, 0x801F);
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x7C00);
    // Queued drawing has to reach both surfaces before they are copied and compared.
    flush_pending_batches();
    hiw_flush_queue();
    const int slot = wide_slot_of_base(0);
    ASSERT_GE(slot, 0);
    list_at(0, 0, 320, 240);
    s_fg.lists[2].wide_width = 428;
    s_fg.lists[2].wide_offset = 54;
    s_wide_fast = 0;
    gl_fg_copy_scene(2);
    const ::GlFgScene &first = s_fg.scenes[1];
    ASSERT_EQ(first.w, 428);
    EXPECT_EQ(read_rgba(first.fbo, 0, 0, 428, 240), read_rgba(s_wide_fbo[slot], 0, 0, 428, 240));
    // Fast mode: the margins from the wide surface, the 4:3 centre from the hi-res surface.
    s_wide_fast = 1;
    gl_fg_copy_scene(2);
    const ::GlFgScene &fast = s_fg.scenes[0];
    EXPECT_EQ(read_rgba(fast.fbo, 0, 0, 54, 240), read_rgba(s_wide_fbo[slot], 0, 0, 54, 240));
    // Columns 54 to 373 of the copy are columns 0 to 319 of the hi-res surface.
    EXPECT_EQ(read_rgba(fast.fbo, 54, 0, 320, 240), read_rgba(s_hr_fbo, 0, 0, 320, 240));
    // With high-resolution window tiles the fast copy is abandoned and nothing is published.
    s_hiw = 1;
    // This copy would have gone to scenes[1]; the index staying at 0 keeps the last finished one
    // current.
    gl_fg_copy_scene(2);
    s_hiw = 0;
    s_wide_fast = 0;
    EXPECT_EQ(s_fg.scene_cur, 0);
    GL_BACKEND.wide_configure(0, 0);
}

TEST_F(GlFgScene, FinishedGenerationQueriesFeedTheCostFiguresAtTheNextPresent)
{
    ASSERT_TRUE(gl_test::start_drawing(vram_.data(), 1024, 512, 1));
    GLuint query = 0;
    g_gl.GenQueries(1, &query);
    g_gl.BeginQuery(GL_TIME_ELAPSED, query);
    GL_BACKEND.fill_rect(0, 0, 64, 64, 0x001F);
    g_gl.EndQuery(GL_TIME_ELAPSED);
    // Waits until the timer's result is ready, so that the present below can collect it at once.
    g_gl.Finish();
    s_fg.queries[0] = query;
    s_fg.query_cpu_ns[0] = 5'000'000'000ull; // far above any GPU time of that fill
    // Head one past tail means one query is waiting; collecting it brings the tail up to 1.
    s_fg.query_head = 1;
    s_fg.query_tail = 0;
    for (int i : {1, 2}) {
        FgList &l = s_fg.lists[i];
        l = FgList{};
        l.valid = 1, l.w = 320, l.h = 240, l.scale = 1;
    }
    s_fg.older = 1, s_fg.newer = 2, s_fg.cur = 3;
    // The last flip showed row 240 and the present below shows row 0, as with two buffers one
    // above the other.
    s_fg.have_last_flip = 1, s_fg.last_flip_y = 240;
    u32 present[RTH_PH_WORDS] = {};
    present[RTH_PH_ARGS + 2] = 320;
    present[RTH_PH_ARGS + 3] = 240;
    EXPECT_EQ(gl_fg_present(RTH_OP_PRESENT_VRAM, present, sizeof present, 0), 0);
    EXPECT_EQ(s_fg.query_tail, 1);
    EXPECT_EQ(s_fg.gen_measured.load(), 1u);
    // The cost is the larger of the two times: 5,000,000,000 ns on the CPU, or 5000 ms, against a
    // much shorter GPU time.
    EXPECT_EQ(s_fg.gen_cost_ns.load(), 5'000'000'000ull);
    EXPECT_DOUBLE_EQ(s_fg.gen_cpu_ms, 5000.0);
    EXPECT_LT(s_fg.gen_gpu_ms, 5000.0);
    g_gl.DeleteQueries(1, &query);
    // These globals outlive the test, and the fixture's TearDown resets only list 2 and the scene
    // copies.
    s_fg.query_head = s_fg.query_tail = 0;
    s_fg.gen_measured = s_fg.gen_cost_ns = 0;
    s_fg.lists[1] = FgList{};
    s_fg.older = s_fg.newer = -1, s_fg.cur = 0;
    s_fg.have_last_flip = 0;
    s_fg.buffer_count = 0;
    s_fg.vblanks = 0;
}

} // namespace
