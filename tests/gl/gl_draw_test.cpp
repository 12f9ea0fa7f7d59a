// The OpenGL table's untextured primitives on Mesa's llvmpipe under Xvfb: what each slot appends
// to the flat batch (positions, colours, the mask and dither code), the batch's key and capacity,
// the flush and its sites, dirty marking, lines as quads or GL lines, dithering at both
// resolutions, the PS1 blend of mode 2 and the colour setters. The link wraps the software
// renderer's flat rectangle (counted, still drawn).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_geometry.h"
#include "gl/gl_render_state.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/gl/gl_test_window.h"

namespace {
// Counts rectangles that reach the software renderer, which tells dual mode from GL authority even
// when both give the same picture.
int s_sw_rects = 0;
}

extern "C" {
void __real_sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
// The linker's wrap option sends calls of sw_draw_flat_rect here and makes the __real_ name reach
// the original. C linkage is needed because both names must match the symbol exactly, without C++
// mangling.
void __wrap_sw_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    ++s_sw_rects;
    __real_sw_draw_flat_rect(x, y, w, h, colour);
}
}

namespace {

using gl_test::read_rgba;

constexpr int kW = 1024;
constexpr int kH = 512;

// Holds the entry points that were replaced together with what the replacements recorded, so one
// assignment resets both.
struct Counted {
    PFNGLDRAWARRAYSPROC draw = nullptr;
    PFNGLBUFFERDATAPROC upload = nullptr;
    PFNGLSCISSORPROC scissor = nullptr;
    std::vector<GLenum> draw_modes;
    std::vector<GLsizei> draw_counts;
    int uploads = 0;
    std::array<int, 4> last_scissor{};
};
// At file level because the GL table takes plain function pointers, which cannot carry an object.
Counted s_counted;

// Must have the exact signature and calling convention of the entry it replaces. It records first
// and then forwards, so the drawing is unchanged while it is counted.
void APIENTRY counted_draw(GLenum mode, GLint first, GLsizei count)
{
    s_counted.draw_modes.push_back(mode);
    s_counted.draw_counts.push_back(count);
    s_counted.draw(mode, first, count);
}
void APIENTRY counted_upload(GLenum target, GLsizeiptr size, const void *data, GLenum usage)
{
    ++s_counted.uploads;
    s_counted.upload(target, size, data, usage);
}
// Keeps the latest rectangle and not a list, so a test has to look at it before another flush
// replaces it.
void APIENTRY counted_scissor(GLint x, GLint y, GLsizei w, GLsizei h)
{
    s_counted.last_scissor = {x, y, w, h};
    s_counted.scissor(x, y, w, h);
}

// Call it after start, when the table is loaded, and not twice without stop_counting between: the
// second call would save the counting functions as the originals, and they would then call
// themselves.
void count_gl()
{
    s_counted = Counted{};
    s_counted.draw = g_gl.DrawArrays;
    s_counted.upload = g_gl.BufferData;
    s_counted.scissor = g_gl.Scissor;
    g_gl.DrawArrays = counted_draw;
    g_gl.BufferData = counted_upload;
    g_gl.Scissor = counted_scissor;
}

// The null checks let TearDown call this when nothing was replaced or it has already run. It
// clears the records too, so a test reads its counts first.
void stop_counting()
{
    if (s_counted.draw) g_gl.DrawArrays = s_counted.draw;
    if (s_counted.upload) g_gl.BufferData = s_counted.upload;
    if (s_counted.scissor) g_gl.Scissor = s_counted.scissor;
    s_counted = Counted{};
}

GLint gl_integer(GLenum what)
{
    // Starts at -1 so that a failed query is not taken for the 0 several checks expect.
    GLint value = -1;
    g_gl.GetIntegerv(what, &value);
    return value;
}

// The code word of flat-batch vertex i.
float code_of(int i) { return s_fb[static_cast<size_t>(i) * GL_FLAT_FLOATS + 5]; }

// Fixture for tests that draw. The renderer's settings and its batch are globals that outlive a
// test, so TearDown puts them back by hand.
class GlDraw : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp returns from that function only, so this one has to check for
        // it before going on.
        if (IsSkipped()) return;
        cpu_.assign(kW * kH, 0);
        s_sw_rects = 0;
    }
    void TearDown() override
    {
        // The order matters: the original entry points go back first and the pending vertices are
        // dropped before the base class takes the renderer down.
        stop_counting();
        s_fb_n = 0;
        GlTest::TearDown();
        s_dither_mode = 1;
        s_accurate_blend = 1;
        s_dither_bit = 0;
        s_mask_set = s_mask_check = 0;
        s_semi_en = 0;
        s_pc_valid = 0;
        // cpu_ is destroyed with the fixture, so the global must not keep pointing into it.
        s_vram = nullptr;
    }

    void start(int scale, bool dual = false)
    {
        // The authority is chosen before the pipeline is made and given on each start, so a test
        // that starts twice does not inherit the earlier mode.
        gl_renderer_set_cpu_auth_dual(dual ? 1 : 0);
        ASSERT_TRUE(gl_test::start_drawing(cpu_.data(), kW, kH, scale));
    }

    // Stands in as the console's VRAM, one 16-bit word per pixel in rows of kW. Drawing uses this
    // memory directly, so it must stay in place while the renderer runs.
    std::vector<u16> cpu_;
};

TEST(LineQuads, AQuadIsHalfAPixelLongerAtBothEndsAndOnePixelWide)
{
    struct Row {
        const char *what;
        float x0, y0, x1, y1;
        float quad[6][2];
    };
    // The sloped row, worked through: the pixel centres (0.5, 0.5) and (10.5, 5.5) are extended by
    // half a pixel in x at slope 0.5 to (0, 0.25) and (11, 5.75). Half a pixel up and down then
    // gives -0.25 and 0.75 on the left, 5.25 and 6.25 on the right.
    const Row rows[] = {
        {"across", 0, 0, 10, 0, {{0, 0}, {11, 0}, {0, 1}, {11, 0}, {0, 1}, {11, 1}}},
        {"down", 0, 0, 0, 10, {{0, 0}, {0, 11}, {1, 0}, {0, 11}, {1, 0}, {1, 11}}},
        {"backwards", 10, 0, 0, 0, {{11, 0}, {0, 0}, {11, 1}, {0, 0}, {11, 1}, {0, 1}}},
        {"x-major slope", 0, 0, 10, 5, {{0, -0.25f}, {11, 5.25f}, {0, 0.75f}, {11, 5.25f}, {0, 0.75f}, {11, 6.25f}}},
        {"a point", 3, 4, 3, 4, {{3, 4}, {4, 4}, {3, 5}, {4, 4}, {3, 5}, {4, 5}}},
    };
    for (const Row &row : rows) {
        float quad[6][2];
        line_to_quad(row.x0, row.y0, row.x1, row.y1, quad);
        // Compares the vertices in order. Entries 3 and 4 repeat 1 and 2, the edge the two
        // triangles share.
        for (int i = 0; i < 6; ++i) {
            EXPECT_FLOAT_EQ(quad[i][0], row.quad[i][0]) << row.what << " vertex " << i;
            EXPECT_FLOAT_EQ(quad[i][1], row.quad[i][1]) << row.what << " vertex " << i;
        }
    }
}

TEST_F(GlDraw, OnlyGouraudPrimitivesCarryTheDitherMark)
{
    // Scale 2 keeps lines in the flat batch as quads. At scale 1 they are drawn at once, and there
    // would be no vertex left to look at.
    start(2);
    // The mark needs both the host's dithering mode and the guest's dither bit; the end of the
    // test turns them off one at a time.
    s_dither_mode = 1;
    s_dither_bit = 1;
    struct Row {
        const char *what;
        // A lambda that captures nothing converts to this plain function pointer.
        void (*draw)();
        float code;
    };
    // 262144 is 2 to the 18th, a single bit of the code word. The word is stored as a float, which
    // holds whole numbers exactly up to 2 to the 24th, so no bit is lost.
    const Row rows[] = {
        {"flat triangle", [] { GL_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF); }, 0.0f},
        {"gouraud triangle", [] { GL_BACKEND.draw_gouraud_triangle(0, 0, 1, 10, 0, 2, 0, 10, 3); }, 262144.0f},
        {"plain line", [] { GL_BACKEND.draw_line(0, 0, 10, 3, 0x7FFF); }, 0.0f},
        {"shaded line", [] { GL_BACKEND.draw_shaded_line(0, 0, 1, 10, 3, 2); }, 262144.0f},
        {"flat rectangle", [] { GL_BACKEND.draw_flat_rect(0, 0, 4, 4, 0x7FFF); }, 0.0f},
    };
    for (const Row &row : rows) {
        // Drops the pending vertices without drawing them, so vertex 0 belongs to the primitive
        // drawn next.
        s_fb_n = 0;
        row.draw();
        ASSERT_GT(s_fb_n, 0) << row.what;
        EXPECT_FLOAT_EQ(code_of(0), row.code) << row.what;
    }
    s_fb_n = 0;
    s_mask_set = 1;
    GL_BACKEND.draw_gouraud_triangle(0, 0, 1, 10, 0, 2, 0, 10, 3);
    EXPECT_FLOAT_EQ(code_of(2), 262145.0f) << "the mask bit rides in the lowest bit";
    s_fb_n = 0;
    s_dither_bit = 0;
    // The mask bit is still set from the step before, so the code falls from 262145 to 1 and not
    // to 0.
    GL_BACKEND.draw_gouraud_triangle(0, 0, 1, 10, 0, 2, 0, 10, 3);
    EXPECT_FLOAT_EQ(code_of(0), 1.0f) << "without the guest's dither bit no mark";
    s_fb_n = 0;
    s_dither_bit = 1;
    s_dither_mode = 0;
    GL_BACKEND.draw_gouraud_triangle(0, 0, 1, 10, 0, 2, 0, 10, 3);
    EXPECT_FLOAT_EQ(code_of(0), 1.0f) << "with dithering off no mark";
}

TEST_F(GlDraw, VerticesCarryTheFifteenBitColourAndPrecisePositionsOnce)
{
    start(1);
    // The coordinates are 16.16 fixed point: 0x8000 / 65536 = 0.5 and 10 << 16 is 10.
    GL_BACKEND.set_precise_triangle(1, 0x8000, 0x4000, 10 << 16, 0, 0, 3 << 16); // 0.5, 0.25; 10, 0; 0, 3
    // The integer position of the first vertex is (0, 0), so reading 0.5 and 0.25 below proves
    // that the precise one was used.
    GL_BACKEND.draw_gouraud_triangle(0, 0, 0x001F, 10, 0, 0x03E0, 0, 3, 0x7C00);
    ASSERT_EQ(s_fb_n, 3);
    EXPECT_FLOAT_EQ(s_fb[0], 0.5f);
    EXPECT_FLOAT_EQ(s_fb[1], 0.25f);
    // A five-bit channel becomes its value times 8: 31 * 8 = 248. A vertex is x, y, red, green,
    // blue, code, so float 2 is red and float 4 is blue.
    EXPECT_FLOAT_EQ(s_fb[2], 248.0f / 255.0f);
    EXPECT_FLOAT_EQ(s_fb[3], 0.0f);
    EXPECT_FLOAT_EQ(s_fb[GL_FLAT_FLOATS + 3], 248.0f / 255.0f);
    EXPECT_FLOAT_EQ(s_fb[2 * GL_FLAT_FLOATS + 4], 248.0f / 255.0f);
    EXPECT_EQ(s_pc_valid, 0) << "used up by the triangle";
    GL_BACKEND.draw_flat_triangle(1, 1, 11, 1, 1, 11, 0x4210);
    ASSERT_EQ(s_fb_n, 6);
    EXPECT_FLOAT_EQ(s_fb[3 * GL_FLAT_FLOATS], 1.0f) << "the next triangle is not precise";
    // 0x4210 has 16 in each channel, and 16 * 8 = 128.
    EXPECT_FLOAT_EQ(s_fb[3 * GL_FLAT_FLOATS + 2], 128.0f / 255.0f);
    GL_BACKEND.set_precise_triangle(1, 0x8000, 0x4000, 10 << 16, 0, 0, 3 << 16);
    GL_BACKEND.draw_line(0, 0, 5, 5, 0x7FFF);
    EXPECT_EQ(s_pc_valid, 1) << "lines do not use it up";
}

TEST_F(GlDraw, MarkingClipsToTheDrawAreaAndRecordsTheClippedCorners)
{
    // Above scale 1, because the stencil check below would not hold at 1.
    start(2);
    // Both corners belong to the area.
    GL_BACKEND.set_draw_area(10, 20, 100, 200);
    const u64 seq = s_coh_seq;
    const u64 prims = s_scene_prims;
    // The corners span 0 to 120 and 10 to 40. Precise data makes that 121 and 41, and the area
    // then cuts it to 10..100 and 20..41.
    const int xs[3] = {0, 50, 120};
    const int ys[3] = {30, 10, 40};
    mark_prim_dirty(xs, ys, 3, 1);
    EXPECT_EQ(s_scene_prims, prims + 1);
    ASSERT_EQ(s_coh_seq, seq + 1);
    // The ring is indexed by the sequence number before it was raised, modulo the number of
    // entries, so the newest record is at s_coh_seq - 1.
    const GlCohRecord &r = s_coh_ring[seq % GL_COH_RING_ENTRIES];
    EXPECT_EQ(r.kind, GL_COH_PRIMITIVE);
    EXPECT_EQ(r.x0, 10);
    EXPECT_EQ(r.y0, 20);
    EXPECT_EQ(r.x1, 100) << "121 clipped to the area";
    EXPECT_EQ(r.y1, 41) << "precise data widens the maxima by 1";
    EXPECT_EQ(s_pack_dirty.x1, 100);
    EXPECT_EQ(s_stencil_stale.valid, 1) << "above scale 1";
    EXPECT_EQ(s_cpu_dirty.y1, 41);
    EXPECT_EQ(s_gpu_dirty, 1);
    // Well inside the area, so no clipping hides the widening: the maximum x of 40 is recorded as
    // 41.
    const int inner_x[3] = {20, 30, 40};
    const int inner_y[3] = {30, 35, 50};
    mark_prim_dirty(inner_x, inner_y, 3, 1);
    EXPECT_EQ(s_coh_ring[(s_coh_seq - 1) % GL_COH_RING_ENTRIES].x1, 41);
    mark_prim_dirty(inner_x, inner_y, 3, 0);
    EXPECT_EQ(s_coh_ring[(s_coh_seq - 1) % GL_COH_RING_ENTRIES].x1, 40) << "without precise data no widening";

    // An area reaching past 1024 x 512 separates the two limits: the record is clipped to the area
    // alone, the rectangles to VRAM as well.
    GL_BACKEND.set_draw_area(1000, 500, 2000, 2000);
    const int far_x[2] = {1010, 1100};
    const int far_y[2] = {505, 600};
    mark_prim_dirty(far_x, far_y, 2, 0);
    const GlCohRecord &f = s_coh_ring[(s_coh_seq - 1) % GL_COH_RING_ENTRIES];
    EXPECT_EQ(f.x1, 1100) << "the record keeps the corner beyond VRAM";
    EXPECT_EQ(s_pack_dirty.x1, 1023) << "the rectangles stop at VRAM's edge";
    EXPECT_EQ(s_pack_dirty.y1, 511);

    // Emptied by hand because marking merges into what is there, and the earlier marks would hide
    // whether the next one added anything.
    s_cpu_dirty = GlRect{};
    s_gpu_dirty = 0;
    gl_renderer_set_cpu_auth_dual(1);
    mark_prim_dirty(far_x, far_y, 2, 0);
    EXPECT_EQ(s_cpu_dirty.valid, 0) << "the CPU copy is the truth in dual mode";
    EXPECT_EQ(s_gpu_dirty, 0);
}

// The pack rectangle is marked all the same, so the drawing was noticed; only the stencil part
// depends on the scale.
TEST_F(GlDraw, AtScaleOneNothingStalesTheStencil)
{
    start(1);
    GL_BACKEND.draw_flat_rect(0, 0, 8, 8, 0x7FFF);
    EXPECT_EQ(s_stencil_stale.valid, 0);
    EXPECT_EQ(s_pack_dirty.valid, 1);
}

TEST_F(GlDraw, TheBatchBreaksOnItsKeyAndFlushesWithTheDrawAreaScissor)
{
    start(2);
    // From 10 to 109 and from 20 to 69 inclusive is 100 x 50 native pixels. At scale 2 the scissor
    // becomes 200 x 100 with its corner at (20, 40).
    GL_BACKEND.set_draw_area(10, 20, 109, 69);
    GL_BACKEND.draw_flat_rect(10, 20, 5, 5, 0x001F);
    GL_BACKEND.draw_flat_triangle(10, 20, 20, 20, 10, 30, 0x03E0);
    // A rectangle is six vertices and a triangle three, and different colours do not split the
    // batch.
    EXPECT_EQ(s_fb_n, 9) << "same key: one batch";
    count_gl();
    // The blend is GL state for a whole draw call, so primitives with different modes cannot share
    // one.
    GL_BACKEND.set_semi_transparency(1, 2);
    GL_BACKEND.draw_flat_rect(30, 30, 5, 5, 0x001F);
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{9})) << "a new semi mode ends the batch";
    EXPECT_EQ(s_counted.last_scissor, (std::array<int, 4>{20, 40, 200, 100})) << "the draw area times 2";
    EXPECT_EQ(s_fb_n, 6);
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.draw_flat_rect(40, 30, 5, 5, 0x001F);
    EXPECT_EQ(s_counted.draw_counts.size(), 2u) << "a new mask-set flag ends it";
    stop_counting();
    // The flushes bound and enabled all of these. Code that runs between batches counts on finding
    // them at 0.
    for (const GLenum state : {GL_BLEND, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CURRENT_PROGRAM, GL_VERTEX_ARRAY_BINDING,
                               GL_DRAW_FRAMEBUFFER_BINDING})
        EXPECT_EQ(gl_integer(state), 0) << "left as found: 0x" << std::hex << state;
    EXPECT_EQ(gl_integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD) << "mode 2's reverse subtract is undone";
}

// All triangles share one key and 2000 * 3 = 6000 vertices stay below the capacity, so neither
// reason to flush early applies.
TEST_F(GlDraw, ABusySceneIsOneUploadAndOneDraw)
{
    start(1);
    count_gl();
    for (int i = 0; i < 2000; ++i) {
        const int x = (i * 37) % 300;
        const int y = (i * 53) % 220;
        GL_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
    }
    // Besides sending uploads, this call draws the pending batch, which is how the test ends it.
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_counted.uploads, 1);
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{6000}));
}

TEST_F(GlDraw, AFullBatchFlushesBeforeTheNextPrimitive)
{
    start(2);
    count_gl();
    // The capacity is 8,190 vertices, and 2730 * 3 fills it exactly.
    for (int i = 0; i < 2730; ++i) GL_BACKEND.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    EXPECT_TRUE(s_counted.draw_counts.empty()) << "8,190 vertices fit";
    EXPECT_EQ(s_fb_n, 8190);
    GL_BACKEND.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{8190})) << "more than 8,187 pending: flushed first";
    EXPECT_EQ(s_fb_n, 3);
    // Draws the three left over, so that the part below starts with an empty batch and its own
    // count.
    FLUSH_FLAT_BATCH();

    s_counted.draw_counts.clear();
    // At scale 2 a line is a quad of six vertices, and 1365 * 6 is again exactly 8,190.
    for (int i = 0; i < 1365; ++i) GL_BACKEND.draw_line(0, 0, 9, 2, 0x7FFF);
    EXPECT_TRUE(s_counted.draw_counts.empty()) << "1,365 line quads fill 8,190 vertices";
    GL_BACKEND.draw_line(0, 0, 9, 2, 0x7FFF);
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{8190})) << "more than 8,184 pending: flushed first";
    EXPECT_EQ(s_fb_n, 6);
    FLUSH_FLAT_BATCH();

    // A triangle first leaves 8,187 pending after 1,364 quads: the next quad would not fit.
    s_counted.draw_counts.clear();
    // 3 + 1364 * 6 = 8187, and six more would make 8,193. The room check therefore has to use the
    // size of the primitive to come and not just ask whether the batch is full.
    GL_BACKEND.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    for (int i = 0; i < 1364; ++i) GL_BACKEND.draw_line(0, 0, 9, 2, 0x7FFF);
    EXPECT_EQ(s_fb_n, 8187);
    GL_BACKEND.draw_line(0, 0, 9, 2, 0x7FFF);
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{8187}));
    EXPECT_EQ(s_fb_n, 6);
}

TEST_F(GlDraw, LinesAreGlLinesAtScaleOneAndQuadsAbove)
{
    start(1);
    count_gl();
    // Something must be pending so that the order can be seen: the line may not overtake a
    // rectangle drawn before it.
    GL_BACKEND.draw_flat_rect(0, 0, 2, 2, 0x7FFF);
    GL_BACKEND.draw_line(10, 10, 20, 14, 0x001F);
    EXPECT_EQ(s_counted.draw_modes, (std::vector<GLenum>{GL_TRIANGLES, GL_LINES}))
        << "the pending rectangles first, then the line at once";
    EXPECT_EQ(s_fb_n, 0);
    // The native copy is made when someone reads, not when something is drawn, so it still holds
    // its cleared words.
    EXPECT_EQ(gl_test::read_raw(0, 0, 1, 1)[0], 0) << "(not packed yet)";
    stop_counting();
    u16 word = 0;
    // Peeking packs the drawn area first, which is why it sees the line where the direct read
    // above did not.
    ASSERT_EQ(gl_renderer_fbo_peek(10, 10, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x001F);
    // A new scale needs new surfaces, so the renderer goes down before it is started again.
    gl_renderer_shutdown();

    start(2);
    GL_BACKEND.draw_line(10, 10, 20, 14, 0x001F);
    EXPECT_EQ(s_fb_n, 6) << "a quad in the batch";
    EXPECT_EQ(s_fb_mode, GL_TRIANGLES);
}

TEST_F(GlDraw, AnEmptyRectangleIsNothingOnTheGlSide)
{
    start(1, true);
    // An unchanged sequence number shows that no dirty record was written for the two rectangles.
    const u64 seq = s_coh_seq;
    GL_BACKEND.draw_flat_rect(5, 5, 0, 8, 0x7FFF);
    GL_BACKEND.draw_flat_rect(5, 5, 8, -1, 0x7FFF);
    EXPECT_EQ(s_fb_n, 0);
    EXPECT_EQ(s_coh_seq, seq);
    EXPECT_EQ(s_sw_rects, 2) << "the software renderer still gets it in dual mode";
    GL_BACKEND.draw_flat_rect(5, 5, 2, 2, 0x7FFF);
    EXPECT_EQ(s_sw_rects, 3);
    EXPECT_EQ(cpu_[5 * kW + 5], 0x7FFF);
    gl_renderer_shutdown();
    cpu_.assign(kW * kH, 0);
    // The same rectangle without dual mode. The software count stays where it was and the CPU copy
    // stays empty, so the pixels exist on the GL surface alone until they are read back.
    start(1);
    GL_BACKEND.draw_flat_rect(5, 5, 2, 2, 0x7FFF);
    EXPECT_EQ(s_sw_rects, 3) << "in GL authority GL alone draws";
    EXPECT_EQ(cpu_[5 * kW + 5], 0);
}

TEST_F(GlDraw, TheBlendStateOfEachMode)
{
    start(1);
    struct Row {
        int accurate, mode;
        GLint equation, source, destination;
        float constant; // the blend colour, where the mode uses one
    };
    // Accurate blending uses 128/255 and 64/255, which match byte colours, and the other setting
    // uses 0.5 and 0.25. Mode 7 behaves like 3, so only the two lowest bits count.
    const Row rows[] = {
        {1, 0, GL_FUNC_ADD, GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, 128.0f / 255.0f},
        {1, 1, GL_FUNC_ADD, GL_ONE, GL_ONE, -1.0f},
        {1, 2, GL_FUNC_REVERSE_SUBTRACT, GL_ONE, GL_ONE, -1.0f},
        {1, 3, GL_FUNC_ADD, GL_CONSTANT_ALPHA, GL_ONE, 64.0f / 255.0f},
        {0, 0, GL_FUNC_ADD, GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, 0.5f},
        {0, 7, GL_FUNC_ADD, GL_CONSTANT_ALPHA, GL_ONE, 0.25f},
    };
    auto get_float = reinterpret_cast<PFNGLGETFLOATVPROC>(SDL_GL_GetProcAddress("glGetFloatv"));
    for (const Row &row : rows) {
        s_accurate_blend = row.accurate;
        apply_psx_blend(row.mode);
        EXPECT_EQ(gl_integer(GL_BLEND), 1);
        EXPECT_EQ(gl_integer(GL_BLEND_EQUATION_RGB), row.equation) << row.mode;
        // Alpha keeps plain addition even when colour subtracts. Together with the factors ONE and
        // ZERO below, the new mask bit is written as it is and not blended.
        EXPECT_EQ(gl_integer(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD) << row.mode;
        EXPECT_EQ(gl_integer(GL_BLEND_SRC_RGB), row.source) << row.mode;
        EXPECT_EQ(gl_integer(GL_BLEND_DST_RGB), row.destination) << row.mode;
        EXPECT_EQ(gl_integer(GL_BLEND_SRC_ALPHA), GL_ONE) << "the incoming mask bit replaces the old one";
        EXPECT_EQ(gl_integer(GL_BLEND_DST_ALPHA), GL_ZERO);
        // Modes 1 and 2 do not use the blend colour, so whatever it holds is left unchecked.
        if (row.constant < 0.0f) continue;
        float colour[4] = {};
        get_float(GL_BLEND_COLOR, colour);
        // Index 3 is alpha, the one component the constant-alpha factors read.
        EXPECT_FLOAT_EQ(colour[3], row.constant) << "accurate " << row.accurate << " mode " << row.mode;
    }
    // apply_psx_blend leaves blending on, which the flush normally undoes; this test called it
    // directly.
    g_gl.Disable(GL_BLEND);
}

TEST_F(GlDraw, SubtractingABrighterColourGivesZero)
{
    start(1);
    // The backdrop is red 10, green 20, blue 5, written to the CPU copy and not drawn.
    for (int x = 0; x < 4; ++x) cpu_[static_cast<size_t>(x)] = static_cast<u16>(10 | 20 << 5 | 5 << 10);
    // Queues columns 0 to 3 for upload. Without it GL would not learn of the words written above
    // and would subtract from black.
    up_add(0, 0, 3, 0);
    GL_BACKEND.set_semi_transparency(1, 2);
    GL_BACKEND.draw_flat_rect(0, 0, 4, 1, static_cast<u16>(15 | 3 << 5 | 31 << 10));
    u16 words[4] = {};
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 4, 1, words), 1);
    EXPECT_EQ(words[0], static_cast<u16>(0 | 17 << 5 | 0 << 10)) << "red 10 - 15 and blue 5 - 31 stop at 0";
}

// A flat-coloured gouraud rectangle of k = 16 (byte 128) dithers to 15 where the offset is
// negative and stays 16 where it is positive; hi-res row 5 (native row 1, and row 1 of the table
// in both modes: +2, -2, +3, -1) shows the period.
std::vector<int> dithered_row(int mode)
{
    // The mode is set before drawing because it applies to a whole draw call and not to single
    // vertices.
    gl_renderer_set_dithering(mode);
    GL_BACKEND.set_dither(1);
    const u16 grey = static_cast<u16>(16 | 16 << 5 | 16 << 10);
    // Two triangles of one colour make a 64 x 8 rectangle. They stand in for a flat one because
    // only shaded primitives carry the dither mark.
    GL_BACKEND.draw_gouraud_triangle(0, 0, grey, 64, 0, grey, 0, 8, grey);
    GL_BACKEND.draw_gouraud_triangle(64, 0, grey, 0, 8, grey, 64, 8, grey);
    // The surface is read directly below, and vertices still waiting in the batch would not be on
    // it yet.
    FLUSH_FLAT_BATCH();
    const std::vector<u32> row = read_rgba(s_hr_fbo, 0, 5, 64, 1); // hi-res row 5: native row 1
    std::vector<int> red;
    // Back to five bits: bytes 120 to 127 give 15 and 128 to 135 give 16.
    for (const u32 p : row) red.push_back(static_cast<int>(p & 0xFF) / 8);
    return red;
}

TEST_F(GlDraw, DitherRepeatsEveryFourNativeOrEveryFourHiresPixels)
{
    start(4);
    // The offsets +2, -2, +3, -1 applied to byte 128: a negative one drops it below 128 and so to
    // 15, a positive one leaves it at 16.
    const int row1[4] = {16, 15, 16, 15};
    const std::vector<int> native = dithered_row(1);
    // At scale 4, hi-res x 4 to 7 is native column 1, so all four pixels give 15. In mode 2 below,
    // x 4 is already the start of the next period and gives 16.
    for (int x = 0; x < 64; ++x) EXPECT_EQ(native[x], row1[(x / 4) % 4]) << "mode 1, hi-res x " << x;
    const std::vector<int> hires = dithered_row(2);
    for (int x = 0; x < 64; ++x) EXPECT_EQ(hires[x], row1[x % 4]) << "mode 2, hi-res x " << x;
}

// At scale 1 the dithered words themselves, every row of the 4 x 4 table: the vertex colour of
// grey k = 16 is byte 128, so each negative offset takes it to 15 and the others keep 16, and the
// requantised value packs to the same word in either colour basis. Both dithering modes agree at
// scale 1, where a native pixel is a surface pixel.
TEST_F(GlDraw, DitheredWordsAtScaleOneFollowTheTableRowByRow)
{
    // The PS1's offsets, row by row.
    const int offsets[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    // One start serves all four combinations, because each pass redraws the whole 16 x 8 rectangle
    // without blending and replaces the previous result.
    start(1);
    for (const int accurate : {1, 0})
        for (const int mode : {1, 2}) {
            // A failure inside the loops would not show which combination was running; the trace
            // adds it to the message.
            SCOPED_TRACE(testing::Message() << "accurate " << accurate << ", mode " << mode);
            gl_renderer_set_accurate_blending(accurate);
            gl_renderer_set_dithering(mode);
            GL_BACKEND.set_dither(1);
            const u16 grey = static_cast<u16>(16 | 16 << 5 | 16 << 10);
            GL_BACKEND.draw_gouraud_triangle(0, 0, grey, 16, 0, grey, 0, 8, grey);
            GL_BACKEND.draw_gouraud_triangle(16, 0, grey, 0, 8, grey, 16, 8, grey);
            FLUSH_FLAT_BATCH();
            for (int y = 0; y < 8; ++y) {
                const std::vector<u16> row = gl_test::peek_words(0, y, 16);
                for (int x = 0; x < 16; ++x) {
                    const int offset = offsets[y % 4][x % 4];
                    // 128 - 1 = 127 and 127 / 8 is 15, while 128 + 3 = 131 and 131 / 8 is 16. The
                    // sign of the offset alone therefore decides the result.
                    const int k = offset < 0 ? 15 : 16;
                    EXPECT_EQ(row[static_cast<size_t>(x)], static_cast<u16>(k | k << 5 | k << 10))
                        << "(" << x << ", " << y << ") offset " << offset;
                }
            }
        }
}

TEST_F(GlDraw, DitheringSetterNormalisesAndOnlyActsOnAChange)
{
    // Runs before start on purpose: with no programs to update, the setter must store the value
    // without touching GL.
    gl_renderer_set_dithering(3);
    EXPECT_EQ(gl_renderer_dithering(), 0) << "without a context it only stores, 3 becomes 0";
    gl_renderer_set_dithering(2);
    EXPECT_EQ(gl_renderer_dithering(), 2);
    start(1);
    GLint dither = -1;
    auto uniform = reinterpret_cast<PFNGLGETUNIFORMIVPROC>(SDL_GL_GetProcAddress("glGetUniformiv"));
    uniform(s_geo_prog, g_gl.GetUniformLocation(s_geo_prog, "u_dither"), &dither);
    EXPECT_EQ(dither, 2) << "set-up hands the stored mode to the programs";
    // Leaves a primitive pending, so a flush made by the setter shows as a counted draw.
    GL_BACKEND.draw_flat_rect(0, 0, 2, 2, 0x7FFF);
    count_gl();
    gl_renderer_set_dithering(2);
    EXPECT_TRUE(s_counted.draw_counts.empty()) << "the same value does nothing";
    // The pending vertices were queued under the old mode, and a uniform applies to a whole draw.
    // They have to be drawn before the uniform changes or they would get the new mode.
    gl_renderer_set_dithering(1);
    EXPECT_EQ(s_counted.draw_counts.size(), 1u) << "a change flushes the batch first";
    uniform(s_geo_prog, g_gl.GetUniformLocation(s_geo_prog, "u_dither"), &dither);
    EXPECT_EQ(dither, 1);
}

TEST_F(GlDraw, AccurateBlendingSetterStoresAndReachesThePrograms)
{
    // Any non-zero value is stored as 1, unlike the dithering setter, which turns an unknown mode
    // into 0.
    gl_renderer_set_accurate_blending(5);
    EXPECT_EQ(gl_renderer_accurate_blending(), 1);
    gl_renderer_set_accurate_blending(0);
    EXPECT_EQ(gl_renderer_accurate_blending(), 0);
    start(1);
    GLint accurate = -1;
    auto uniform = reinterpret_cast<PFNGLGETUNIFORMIVPROC>(SDL_GL_GetProcAddress("glGetUniformiv"));
    uniform(s_geo_prog, g_gl.GetUniformLocation(s_geo_prog, "u_accurate"), &accurate);
    EXPECT_EQ(accurate, 0);
    GL_BACKEND.draw_flat_rect(0, 0, 2, 2, 0x7FFF);
    count_gl();
    // A change has to draw the pending rectangle first, as with dithering, since it was queued
    // under the old setting.
    gl_renderer_set_accurate_blending(1);
    EXPECT_EQ(s_counted.draw_counts.size(), 1u);
    uniform(s_geo_prog, g_gl.GetUniformLocation(s_geo_prog, "u_accurate"), &accurate);
    EXPECT_EQ(accurate, 1);
}

// Needs no context or fixture: these setters only store. What they store is global, so the test
// puts the values back as it goes.
TEST(GlRenderState, SettersNormaliseWhatTheyStore)
{
    struct FilterRow {
        int mode, stored, software_filters;
    };
    // Modes outside the known range become 0, not the nearest valid one. The software renderer
    // gets just on or off.
    for (const FilterRow row : {FilterRow{3, 3, 1}, FilterRow{0, 0, 0}, FilterRow{4, 0, 0}, FilterRow{-1, 0, 0}}) {
        GL_BACKEND.set_texture_filter(row.mode);
        EXPECT_EQ(GL_BACKEND.texture_filter(), row.stored) << row.mode;
        EXPECT_EQ(sw_texture_filter(), row.software_filters) << row.mode;
    }
    // One zero among the three is enough to reject the whole triangle, since a perspective divide
    // needs all of them. A negative depth below does the same.
    GL_BACKEND.set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(s_pq_valid, 0) << "a q of 0 is no perspective";
    GL_BACKEND.set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
    EXPECT_EQ(s_pq_valid, 1);
    GL_BACKEND.set_depth_triangle(1, 100.0f, -1.0f, 50.0f);
    EXPECT_EQ(s_pz_valid, 0);
    GL_BACKEND.set_depth_triangle(1, 100.0f, 1.0f, 50.0f);
    EXPECT_EQ(s_pz_valid, 1);
    // All three kinds of per-triangle data end together, so none can leak into the next triangle.
    render_state_consume_triangle();
    EXPECT_EQ(s_pq_valid + s_pz_valid + s_pc_valid, 0);
    GL_BACKEND.set_semi_transparency(1, 6);
    // The two lowest bits count: 6 & 3 is 2.
    EXPECT_EQ(s_semi_mode, 2);
    GL_BACKEND.set_semi_transparency(0, 0);
    // Twenty set bits fill four five-bit fields with 31 each, 124 in total. The next value puts 1
    // to 4 in the fields, and the 4 in the top one turns out to be the y offset.
    GL_BACKEND.set_texture_window(0xFFFFF);
    EXPECT_EQ(s_tw_mask_x + s_tw_mask_y + s_tw_off_x + s_tw_off_y, 4 * 31);
    GL_BACKEND.set_texture_window(1 | 2 << 5 | 3 << 10 | 4 << 15);
    EXPECT_EQ(s_tw_off_y, 4);
    GL_BACKEND.set_dither(7);
    EXPECT_EQ(s_dither_bit, 1);
    GL_BACKEND.set_dither(0);
    GL_BACKEND.set_texture_filter(0);
    GL_BACKEND.set_texture_window(0);
}

TEST(BatchSites, ProbingStartsAtTheIdAndAFullHalfLosesCounts)
{
    // An id of 0 marks a free slot, so this empties the table of counts left by earlier tests.
    std::fill(std::begin(s_batch_sites), std::end(s_batch_sites), GlBatchSite{});
    // The first argument picks the half: 1 is the flat one, slots 128 to 255, and 0 the textured
    // one, slots 0 to 127. The search starts at id & 127 within that half.
    batch_site_count(1, 5);
    batch_site_count(1, 133); // 133 & 127 = 5: the next slot
    // The same id finds its slot again and raises the count to 2 instead of taking another.
    batch_site_count(1, 5);
    batch_site_count(0, 7);
    EXPECT_EQ(s_batch_sites[128 + 5].id, 5);
    EXPECT_EQ(s_batch_sites[128 + 5].count, 2u);
    EXPECT_EQ(s_batch_sites[128 + 6].id, 133);
    EXPECT_EQ(s_batch_sites[7].id, 7) << "the textured half";

    s32 ids[4] = {};
    u64 counts[4] = {};
    EXPECT_EQ(gl_renderer_batch_sites(1, ids, counts, 0), 0);
    EXPECT_EQ(gl_renderer_batch_sites(1, ids, counts, -1), 0);
    // Results come in slot order, not by count, so id 5 in slot 133 comes before id 133 in slot
    // 134.
    ASSERT_EQ(gl_renderer_batch_sites(1, ids, counts, 4), 2);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(ids[1], 133);

    batch_site_count(0, 127);
    batch_site_count(0, 255); // 255 & 127 = 127, taken: the probe wraps to slot 0
    EXPECT_EQ(s_batch_sites[127].id, 127);
    EXPECT_EQ(s_batch_sites[0].id, 255);
    EXPECT_EQ(s_batch_sites[128].id, 0) << "the flat half is not touched";

    // 200 new ids meet 126 free slots, as two are in use. Once the half is full, counts for
    // further ids are dropped, and the search has to end instead of going round for ever.
    for (int id = 1000; id < 1200; ++id) batch_site_count(1, id);
    int used = 0;
    for (int i = 128; i < 256; ++i) used += s_batch_sites[i].id != 0;
    EXPECT_EQ(used, 128);
    EXPECT_EQ(gl_renderer_batch_sites(1, ids, counts, 3), 3) << "at most the first three used slots";
    // The ids 1000 to 1023 start at slots 104 to 127, so 1024 is the first to land on slot 0 and
    // finds it free.
    EXPECT_EQ(ids[0], 1024 + 0) << "slot 0 went to 1024 (1024 & 127 = 0)";
    std::fill(std::begin(s_batch_sites), std::end(s_batch_sites), GlBatchSite{});
}

TEST_F(GlDraw, FlushesAreCountedAtTheirSites)
{
    std::fill(std::begin(s_batch_sites), std::end(s_batch_sites), GlBatchSite{});
    start(1);
    GL_BACKEND.draw_flat_rect(0, 0, 2, 2, 0x7FFF);
    // Both flushes are made from the same place inside this function, so they share one id
    // although the test calls it on two lines.
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.draw_flat_rect(0, 0, 2, 2, 0x7FFF);
    gl_renderer_flush_cpu_uploads();
    s32 ids[4] = {};
    u64 counts[4] = {};
    ASSERT_EQ(gl_renderer_batch_sites(1, ids, counts, 4), 1) << "one call site";
    EXPECT_GT(ids[0], 0);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(gl_renderer_batch_sites(0, ids, counts, 4), 0) << "no textured flushes";
}

} // namespace
