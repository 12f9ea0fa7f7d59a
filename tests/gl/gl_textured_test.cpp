// The OpenGL table's textured primitives on Mesa's llvmpipe under Xvfb: the UV limits and corner
// coordinates, the batch policies, what a textured primitive appends to the textured batch (the
// 27-float vertex), the break test and its reasons, the texel fetch of the textured program (CLUTs,
// transparency, texture windows and limits), the passes of each batch class (blending, STP texels,
// the mask stencil), packing before sampling and the HD image hand-back. The link wraps the HD
// acquire and release calls (counted).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_batch_policy.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_render_state.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_textured.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/gl/gl_test_window.h"
#include "texpacks/gpu_hd_textures.h"

namespace {
// Checks the textured path in two ways: the pure limit and policy functions against tables of
// worked numbers, and the backend by drawing. The drawing tests start a context, put words into
// cpu_ and issue primitives. They then look either at the vertices and break counters that wait in
// globals, or at the pixels read back through peek(). Looking at s_tb has to happen before
// something flushes the batch. Calls are counted in two places, by linker wrappers for the HD
// images and by swapped function pointers for GL.
int s_acquired = 0;
int s_released = 0;
} // namespace

extern "C" {
// With the linker's wrap option, calls to the plain name arrive at the __wrap_ function and the
// __real_ name reaches the original. The signatures must stay equal to the real ones, since C
// linkage does not check them.
int __real_gpu_hd_textures_acquire_gl_draw(u16, u16, u16, const GpuHdTexelRect *, u32, int, GpuHdTextureImage *);
int __wrap_gpu_hd_textures_acquire_gl_draw(u16 tpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *limits,
                                           u32 window, int semi, GpuHdTextureImage *out)
{
    ++s_acquired;
    // Passes the call on, so that counting does not change what is drawn.
    return __real_gpu_hd_textures_acquire_gl_draw(tpage, clut_x, clut_y, limits, window, semi, out);
}
void __real_gpu_hd_textures_release_image(GpuHdTextureImage *image);
void __wrap_gpu_hd_textures_release_image(GpuHdTextureImage *image)
{
    // Counts calls, whether or not the image passed in holds anything.
    ++s_released;
    __real_gpu_hd_textures_release_image(image);
}
}

namespace {

constexpr int kW = 1024;
constexpr int kH = 512;

// ---- UV limits (pure) ----

struct LimitRow {
    const char *what;
    // Corner positions and texture coordinates, one entry per vertex.
    int xs[3], ys[3], us[3], vs[3];
    int perspective;
    // Lowest u, lowest v, highest u, highest v, with both ends included.
    int limits[4];
    // The function rewrites the coordinates in place, so the table holds what they must be
    // afterwards too.
    int us_after[3], vs_after[3];
};

TEST(TexturedLimits, TrianglesStopShortWhereTheCoordinateGrowsAndShiftWhereItFalls)
{
    // A falling u of 10, 0, 10 becomes 11, 1, 11 with limits 1 to 10. Above 256 the limits are
    // brought into the page: 300 to 309 becomes 44 to 53. A range that crosses 256, such as 250 to
    // 259, opens up to the full 0 to 255. With perspective or without area nothing is adjusted.
    const LimitRow rows[] = {
        // u follows x upward, v follows y upward: max - 1 on both, coordinates unchanged.
        {"growing", {0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, 0, {0, 0, 9, 9}, {0, 10, 0}, {0, 0, 10}},
        // u falls along x: min + 1 and all three u up by one.
        {"falling u", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 10}, 0, {1, 0, 10, 9}, {11, 1, 11}, {0, 0, 10}},
        // The other winding gives the same answer (the sign follows the area).
        {"falling u, other winding", {0, 0, 10}, {0, 10, 0}, {10, 10, 0}, {0, 10, 0}, 0, {1, 0, 10, 9}, {11, 11, 1},
         {0, 10, 0}},
        // u follows both x and y: no gradient sign, no adjustment.
        {"diagonal", {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 0, 10}, 0, {0, 0, 10, 9}, {0, 10, 10}, {0, 0, 10}},
        {"two 256 ranges", {0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {0, 0, 10}, 0, {0, 0, 255, 9}, {250, 260, 250},
         {0, 0, 10}},
        {"one range above 256", {0, 10, 0}, {0, 0, 10}, {300, 310, 300}, {0, 0, 10}, 0, {44, 0, 53, 9},
         {300, 310, 300}, {0, 0, 10}},
        {"perspective", {0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 10}, 1, {0, 0, 10, 10}, {10, 0, 10}, {0, 0, 10}},
        {"zero area", {0, 5, 10}, {0, 5, 10}, {10, 5, 0}, {0, 5, 10}, 0, {0, 0, 10, 10}, {10, 5, 0}, {0, 5, 10}},
    };
    for (const LimitRow &row : rows) {
        // Fresh copies, because the call may shift them and the table rows are const.
        int us[3] = {row.us[0], row.us[1], row.us[2]};
        int vs[3] = {row.vs[0], row.vs[1], row.vs[2]};
        int limits[4] = {};
        tex_tri_uv_limits(row.xs, row.ys, us, vs, row.perspective, limits);
        EXPECT_EQ(std::vector<int>(limits, limits + 4), std::vector<int>(row.limits, row.limits + 4)) << row.what;
        EXPECT_EQ(std::vector<int>(us, us + 3), std::vector<int>(row.us_after, row.us_after + 3)) << row.what;
        EXPECT_EQ(std::vector<int>(vs, vs + 3), std::vector<int>(row.vs_after, row.vs_after + 3)) << row.what;
    }
}

TEST(TexturedLimits, RectanglesMirroredRunFromOneAboveTheStart)
{
    struct Row {
        const char *what;
        int us, vs, ue, ve;
        // The corners are left u, right u, top v, bottom v.
        int limits[4], corners[4];
    };
    // From 100 down to 50 the rectangle shows texels 100 to 51, so both u corners rise by one to
    // 101 and 51. Equal start and end leave the single texel 7, with nothing taken off.
    const Row rows[] = {
        {"mirrored u 100 to 50", 100, 0, 50, 16, {51, 0, 100, 15}, {101, 51, 0, 16}},
        {"plain 50 to 100", 50, 0, 100, 16, {50, 0, 99, 15}, {50, 100, 0, 16}},
        {"mirrored v", 0, 40, 8, 20, {0, 21, 7, 40}, {0, 8, 41, 21}},
        {"one texel", 7, 7, 7, 7, {7, 7, 7, 7}, {7, 7, 7, 7}},
        {"across 256", 200, 0, 300, 1, {0, 0, 255, 0}, {200, 300, 0, 1}},
    };
    for (const Row &row : rows) {
        int limits[4] = {};
        int corners[4] = {};
        tex_rect_uv_limits(row.us, row.vs, row.ue, row.ve, limits, corners);
        EXPECT_EQ(std::vector<int>(limits, limits + 4), std::vector<int>(row.limits, row.limits + 4)) << row.what;
        EXPECT_EQ(std::vector<int>(corners, corners + 4), std::vector<int>(row.corners, row.corners + 4)) << row.what;
    }
}

// ---- Batch policies (pure) ----

TEST(BatchPolicy, HleMixesEverythingButSubtractionWhileMaskCheckingIsOff)
{
    struct Row {
        // semi is -1 for opaque, otherwise the blend mode 0 to 3; check is mask checking.
        int semi, check, batchable;
        // Class -1 is opaque, 0 to 3 a single blend mode, 4 the mixed class. Split says that the
        // primitive must be drawn by itself.
        int lle_class, lle_split, hle_class, hle_split;
    };
    // Without mask checking both policies put modes 0, 1 and 3 into class 4, but the LLE one still
    // splits them unless they are batchable, and keeps opaque apart. With mask checking the two
    // agree: the class is the mode itself.
    const Row rows[] = {
        {-1, 0, 0, -1, 0, 4, 0}, {0, 0, 0, 4, 1, 4, 0}, {1, 0, 0, 4, 1, 4, 0}, {3, 0, 0, 4, 1, 4, 0},
        {2, 0, 0, 2, 1, 2, 1},   {2, 0, 1, 2, 0, 2, 0}, {0, 0, 1, 4, 0, 4, 0}, {-1, 1, 0, -1, 0, -1, 0},
        {0, 1, 0, 0, 1, 0, 1},   {3, 1, 0, 3, 1, 3, 1}, {1, 1, 1, 1, 0, 1, 0},
    };
    for (const Row &row : rows) {
        const u64 lle = gl_batch_policy_lle(row.semi, row.check, row.batchable);
        const u64 hle = gl_batch_policy_hle(row.semi, row.check, row.batchable);
        EXPECT_EQ(gl_batch_class_of(lle), row.lle_class) << row.semi << " " << row.check << " " << row.batchable;
        EXPECT_EQ(gl_batch_split_of(lle), row.lle_split) << row.semi << " " << row.check << " " << row.batchable;
        EXPECT_EQ(gl_batch_class_of(hle), row.hle_class) << row.semi << " " << row.check << " " << row.batchable;
        EXPECT_EQ(gl_batch_split_of(hle), row.hle_split) << row.semi << " " << row.check << " " << row.batchable;
        // The general entry point must give the HLE answer, in line with the policy name checked
        // below.
        EXPECT_EQ(gl_batch_classify(row.semi, row.check, row.batchable), hle);
    }
    // Class -1 fills the low 32 bits and must not spread its sign into the split flag above them.
    EXPECT_EQ(gl_batch_policy_lle(-1, 0, 0), 0xFFFFFFFFull) << "class in the low half, split in the high half";
    EXPECT_EQ(gl_batch_policy_lle(2, 0, 0), (1ull << 32) | 2u);
    EXPECT_STREQ(gl_batch_policy_name(), "HLE");
}

// ---- On the GL side ----

struct Counted {
    // The real entry points, kept so that the counters can pass calls on and stop_counting() can
    // restore them.
    PFNGLDRAWARRAYSPROC draw = nullptr;
    PFNGLBUFFERDATAPROC upload = nullptr;
    // The vertex count of each draw call in order, so a test can check passes and batch sizes
    // together.
    std::vector<GLsizei> draw_counts;
    int uploads = 0;
};
// A global, because GL entry points are plain function pointers with no room for a context.
Counted s_counted;

void APIENTRY counted_draw(GLenum mode, GLint first, GLsizei count)
{
    s_counted.draw_counts.push_back(count);
    s_counted.draw(mode, first, count);
}
void APIENTRY counted_upload(GLenum target, GLsizeiptr size, const void *data, GLenum usage)
{
    ++s_counted.uploads;
    s_counted.upload(target, size, data, usage);
}

// Needs a started renderer, whose entry points it saves. It must not run twice without
// stop_counting() between: the second call would save the counter as its own target and a draw
// would call itself without end.
void count_gl()
{
    s_counted = Counted{};
    s_counted.draw = g_gl.DrawArrays;
    s_counted.upload = g_gl.BufferData;
    g_gl.DrawArrays = counted_draw;
    g_gl.BufferData = counted_upload;
}

void stop_counting()
{
    // The null checks allow the call when counting never began, as in TearDown() after a test that
    // did not count.
    if (s_counted.draw) g_gl.DrawArrays = s_counted.draw;
    if (s_counted.upload) g_gl.BufferData = s_counted.upload;
    s_counted = Counted{};
}

// Float f of textured-batch vertex i.
float tb(int i, int f) { return s_tb[static_cast<size_t>(i) * GL_TEX_VERTEX_FLOATS + f]; }

// Float offsets within one vertex. kLimits begins four values; kTwin carries the whole window word
// as a number, which a float holds exactly because its 20 bits fit in the 24-bit mantissa.
enum { kU = 2, kV = 3, kTpageX = 8, kTpageY = 9, kDepth = 12, kRaw = 13, kLimits = 14, kSemi = 18, kQ = 19,
       kTwin = 20, kFilter = 26 };

constexpr u16 kPage15 = 8 | 2 << 7; // x 512, 15-bit
constexpr u16 kPage4 = 1;           // x 64, 4-bit

class GlTextured : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // The base class may have skipped the test, and that returns from its own SetUp() only.
        if (IsSkipped()) return;
        cpu_.assign(kW * kH, 0);
        s_acquired = s_released = 0;
        // The break counters are globals that add up over the whole process, so tests that expect
        // exact counts need them at 0.
        std::fill(std::begin(s_batch_reason), std::end(s_batch_reason), 0);
        s_batch_total = 0;
    }
    void TearDown() override
    {
        // The real GL entry points go back first, before the base class tears down.
        stop_counting();
        // Vertices still waiting are dropped rather than carried into the next test.
        s_fb_n = 0;
        s_tb_n = 0;
        GlTest::TearDown();
        // From here on the settings go back to their defaults, after the base class is done with
        // the renderer.
        s_dither_mode = 1;
        s_dither_bit = 0;
        s_mask_set = s_mask_check = 0;
        s_semi_en = 0;
        s_pc_valid = s_pq_valid = 0;
        s_tex_filter = 0;
        s_tex_lod = 0;
        s_twin_batching = 0;
        s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
        s_mod_r = s_mod_g = s_mod_b = 128;
        s_mod_raw = 0;
        s_vram = nullptr;
        s_stencil_valid = 1;
    }

    void start(int scale) { ASSERT_TRUE(gl_test::start_textured_drawing(cpu_.data(), kW, kH, scale, 0)); }

    // CPU words that reach the GL side with the next upload flush.
    void put(int x, int y, const std::vector<u16> &words) { gl_test::put_words(cpu_.data(), kW, x, y, words); }

    // Tests call this straight after a draw call and expect to see its result, without a flush of
    // their own.
    std::vector<u16> peek(int x, int y, int w) { return gl_test::peek_words(x, y, w); }

    // An 8 x 8 right triangle whose u and v equal its x and y, with -1 for opaque. The texture
    // page is mostly left at zero, as the tests using it look at vertices and counters.
    void triangle(int semi_mode = -1)
    {
        GL_BACKEND.set_semi_transparency(semi_mode >= 0, semi_mode < 0 ? 0 : semi_mode);
        GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, kPage15);
    }

    std::vector<u16> cpu_;
};

TEST_F(GlTextured, OpaqueMode0AndMode3FormOneMixedBatch)
{
    start(1);
    triangle(-1);
    triangle(0);
    triangle(3);
    EXPECT_EQ(s_tb_n, 9);
    EXPECT_EQ(s_tb_semi, GL_BATCH_CLASS_MIXED);
    // The vertex stores the mode plus one, which leaves 0 free for opaque and lets one batch hold
    // several modes.
    EXPECT_FLOAT_EQ(tb(0, kSemi), 0.0f) << "opaque";
    EXPECT_FLOAT_EQ(tb(3, kSemi), 1.0f) << "mode 0 + 1";
    EXPECT_FLOAT_EQ(tb(6, kSemi), 4.0f) << "mode 3 + 1";
    for (const u64 r : s_batch_reason) EXPECT_EQ(r, 0u);
    // Counting begins after the three triangles, so the list holds just the draws of the flush.
    count_gl();
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{9})) << "the mixed class draws in one pass";
}

TEST_F(GlTextured, ASplitPrimitiveIsFlushedAloneWithReasonZero)
{
    start(1);
    count_gl();
    // This triangle waits in the mixed class and is pushed out by the mode 2 triangle that
    // follows.
    triangle(0);
    triangle(2);
    EXPECT_EQ(s_batch_reason[GL_BREAK_RESOURCES], 1u) << "the split flag is tested first";
    EXPECT_EQ(s_batch_reason[GL_BREAK_CLASS], 0u);
    EXPECT_EQ(s_tb_n, 0) << "flushed right after its three vertices";
    // One break to clear the waiting mode 0 triangle, one to send the split primitive off.
    EXPECT_EQ(s_batch_total, 2u);
    // Mode 2 draws its STP-0 texels and then its STP-1 texels: two passes of 3 vertices.
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{3, 3, 3}));
    triangle(0);
    EXPECT_EQ(s_tb_n, 3) << "the next one starts a batch of its own";
}

TEST_F(GlTextured, TheSamplingModeBreaksOnlyWhileMaskCheckingIsOn)
{
    start(1);
    // With mask checking on, the mode change between the two triangles must end the run, leaving 3
    // vertices waiting.
    GL_BACKEND.set_mask_bits(0, 1);
    GL_BACKEND.set_texture_filter(1);
    triangle();
    GL_BACKEND.set_texture_filter(3);
    triangle();
    EXPECT_EQ(s_batch_reason[GL_BREAK_FILTER], 1u);
    EXPECT_EQ(s_tb_n, 3);
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.set_texture_filter(1);
    triangle();
    GL_BACKEND.set_texture_filter(3);
    triangle();
    EXPECT_EQ(s_batch_reason[GL_BREAK_FILTER], 1u);
    EXPECT_EQ(s_tb_n, 6) << "the sampling mode travels per vertex";
    // Vertices 0 and 3 start the two new triangles, each with the mode that was set when it was
    // drawn.
    EXPECT_FLOAT_EQ(tb(0, kFilter), 1.0f);
    EXPECT_FLOAT_EQ(tb(3, kFilter), 3.0f);
}

TEST_F(GlTextured, ATextureWindowBreaksUnlessWindowBatchingAppliesWithoutMaskChecking)
{
    start(1);
    struct Row {
        int batching, check, breaks;
    };
    for (const Row row : {Row{0, 0, 1}, Row{1, 0, 0}, Row{1, 1, 1}, Row{0, 1, 1}}) {
        // Clears what the row before left waiting; the counters are zeroed after it so that this
        // flush is not counted.
        gl_renderer_flush_cpu_uploads();
        std::fill(std::begin(s_batch_reason), std::end(s_batch_reason), 0);
        // Any nonzero argument switches batching on and reads back as 1.
        EXPECT_EQ(gl_renderer_set_texture_window_batching(row.batching ? 5 : 0), row.batching);
        EXPECT_EQ(gl_renderer_get_texture_window_batching(), row.batching);
        GL_BACKEND.set_mask_bits(0, row.check);
        GL_BACKEND.set_texture_window(0);
        triangle();
        // Four 5-bit fields: mask x 1, mask y 2, offset x 3, offset y 4.
        GL_BACKEND.set_texture_window(1 | 2 << 5 | 3 << 10 | 4 << 15);
        triangle();
        EXPECT_EQ(s_batch_reason[GL_BREAK_WINDOW], static_cast<u64>(row.breaks))
            << "batching " << row.batching << " check " << row.check;
        // A break leaves the second triangle alone with 3 vertices; otherwise both wait together.
        EXPECT_EQ(s_tb_n, row.breaks ? 3 : 6);
        EXPECT_FLOAT_EQ(tb(s_tb_n - 1, kTwin), static_cast<float>(1 | 2 << 5 | 3 << 10 | 4 << 15))
            << "the window travels per vertex";
    }
}

TEST_F(GlTextured, TheRunBreaksWhenFullAndTheDiagnosticsCountIt)
{
    start(1);
    count_gl();
    // 2,730 triangles are 8,190 vertices, and no draw may have happened up to there.
    for (int i = 0; i < 2730; ++i) triangle();
    EXPECT_TRUE(s_counted.draw_counts.empty());
    EXPECT_EQ(s_tb_n, 8190);
    triangle();
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{8190})) << "the 2,731st triangle flushes first";
    EXPECT_EQ(s_tb_n, 3);
    GL_BACKEND.set_semi_transparency(1, 0);
    // The blend mode stays within the mixed class, so what ends the run here is the change of the
    // mask-set bit.
    GL_BACKEND.set_mask_bits(1, 0);
    triangle(0);
    std::array<u64, 9> diag{};
    gl_renderer_batch_diag(diag.data());
    // Two breaks in total, the full run and the mask bit, each under a reason of its own.
    EXPECT_EQ(diag, (std::array<u64, 9>{2, 0, 0, 1, 0, 0, 0, 1, 0})) << "total, then the eight reasons";
}

TEST_F(GlTextured, TheVertexCarriesThePrimitivesValues)
{
    start(1);
    s_dither_bit = 1;
    GL_BACKEND.set_texture_window(1 | 2 << 5 | 3 << 10 | 4 << 15);
    GL_BACKEND.set_semi_transparency(1, 3);
    // Page 5 times 64 is x 320, bit 4 adds y 256, and the depth field 3 reaches the vertex as 2.
    const u16 tpage = 5 | 1 << 4 | 3 << 7; // x 320, y 256, depth 3 read as 15-bit
    // The colours have red in the low byte, so the three corners are pure red, green and blue.
    GL_BACKEND.draw_shaded_textured_triangle(0, 0, 0, 0, 0x0000FF, 8, 0, 8, 0, 0x00FF00, 0, 8, 0, 8, 0xFF0000, 32, 490,
                                             tpage, 0);
    ASSERT_EQ(s_tb_n, 3);
    EXPECT_FLOAT_EQ(tb(0, kTpageX), 320.0f);
    EXPECT_FLOAT_EQ(tb(0, kTpageY), 256.0f);
    EXPECT_FLOAT_EQ(tb(0, kDepth), 2.0f);
    EXPECT_FLOAT_EQ(tb(0, 10), 32.0f);
    EXPECT_FLOAT_EQ(tb(0, 11), 490.0f);
    EXPECT_FLOAT_EQ(tb(0, 4), 1.0f) << "red of the first vertex";
    EXPECT_FLOAT_EQ(tb(1, 5), 1.0f) << "green of the second";
    EXPECT_FLOAT_EQ(tb(2, 6), 1.0f) << "blue of the third";
    EXPECT_FLOAT_EQ(tb(0, 7), 1.0f);
    EXPECT_FLOAT_EQ(tb(0, kSemi), 4.0f + 8.0f) << "mode 3 + 1, dithered";
    EXPECT_FLOAT_EQ(tb(0, kQ), 0.0f) << "affine";
    EXPECT_FLOAT_EQ(tb(0, kTwin), static_cast<float>(1 | 2 << 5 | 3 << 10 | 4 << 15));
    EXPECT_FLOAT_EQ(tb(0, kRaw), 0.0f);
    GL_BACKEND.draw_shaded_textured_triangle(0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 8, 0, 8, 0, 32, 490, tpage, 1);
    // Vertex 3 is the first of the raw triangle; the earlier one is still waiting at 0 to 2.
    EXPECT_FLOAT_EQ(tb(3, kRaw), 1.0f);
    EXPECT_FLOAT_EQ(tb(3, kSemi), 4.0f) << "a raw triangle never dithers";
    GL_BACKEND.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 480, kPage15);
    EXPECT_FLOAT_EQ(tb(6, kSemi), 4.0f) << "a rectangle never dithers";
    // Offset 2 within the limits is the highest u, and the end coordinate 4 is left out.
    EXPECT_FLOAT_EQ(tb(6, kLimits + 2), 3.0f) << "u 0 to 4 is limited to 0..3";
    GL_BACKEND.set_perspective_triangle(1, 0.5f, 0.25f, 2.0f);
    GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, kPage15);
    // Second to last vertex of the batch, hence the second weight given; an affine primitive has 0
    // in this place.
    EXPECT_FLOAT_EQ(tb(s_tb_n - 2, kQ), 0.25f);
}

TEST_F(GlTextured, TheStableFilterNeedsPreciseOrPerspectiveData)
{
    start(1);
    GL_BACKEND.set_texture_filter(2);
    triangle();
    EXPECT_FLOAT_EQ(tb(0, kFilter), 0.0f) << "without precise or perspective data: nearest";
    // Positions with 16 fraction bits, x and y in turn: 8 << 16 is 8.0, which matches the corners
    // that triangle() draws.
    GL_BACKEND.set_precise_triangle(1, 0, 0, 8 << 16, 0, 0, 8 << 16);
    triangle();
    EXPECT_FLOAT_EQ(tb(3, kFilter), 2.0f);
    // Set directly, since the setter would flush and the vertex numbers checked here run on
    // through the test.
    s_tex_lod = 1;
    GL_BACKEND.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    triangle();
    EXPECT_FLOAT_EQ(tb(6, kFilter), 18.0f) << "level-of-detail sampling adds 16";
    GL_BACKEND.set_precise_triangle(1, 0, 0, 8 << 16, 0, 0, 8 << 16);
    GL_BACKEND.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 480, kPage15);
    // Vertex 9 follows three triangles. Neither the stable mode nor the 16 for level of detail is
    // present.
    EXPECT_FLOAT_EQ(tb(9, kFilter), 0.0f) << "rectangles do not use a triangle's precise data";
    GL_BACKEND.set_texture_filter(1);
    GL_BACKEND.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 480, kPage15);
    EXPECT_FLOAT_EQ(tb(15, kFilter), 1.0f);
}

TEST_F(GlTextured, TexturedAndUntexturedVerticesNeverWaitTogether)
{
    start(1);
    count_gl();
    GL_BACKEND.draw_flat_rect(0, 0, 4, 4, 0x7FFF);
    triangle();
    // Two kinds of batch waiting at once would lose the order in which the primitives were drawn,
    // so one must go out first.
    EXPECT_EQ(s_fb_n, 0) << "the flat batch is drawn before the textured primitive joins";
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{6}));
    GL_BACKEND.draw_flat_rect(0, 0, 4, 4, 0x7FFF);
    EXPECT_EQ(s_tb_n, 0) << "and the other way round";
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{6, 3}));
    triangle();
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_tb_n, 0) << "anything that flushes the pending batches draws the textured one too";
}

TEST_F(GlTextured, ABusySceneIsTwoUploadsAndTwoDraws)
{
    start(1);
    count_gl();
    for (int i = 0; i < 2000; ++i) {
        // Scatters the positions in a repeatable way; the primitives overlap, yet may share a
        // batch as long as their order is kept.
        const int x = (i * 37) % 300;
        const int y = (i * 53) % 220;
        GL_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
    }
    // Mode 2 is left out because it cannot join the mixed class.
    const int modes[4] = {-1, 0, 1, 3};
    for (int i = 0; i < 500; ++i) {
        // Opaque passes 0 as its mode, as -1 is a marker of this test alone.
        GL_BACKEND.set_semi_transparency(modes[i % 4] >= 0, std::max(modes[i % 4], 0));
        GL_BACKEND.draw_textured_rect((i * 29) % 300, (i * 41) % 220, 16, 16, 0, 0, 0, 480, kPage15);
    }
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_counted.uploads, 2);
    // 2,000 triangles of 3 vertices, then 500 rectangles of 6. The kinds do not alternate, so one
    // change between them is enough.
    EXPECT_EQ(s_counted.draw_counts, (std::vector<GLsizei>{6000, 3000}));
}

TEST_F(GlTextured, EveryTexturedPrimitiveHandsTheHdImageBack)
{
    start(1);
    triangle();
    GL_BACKEND.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 480, kPage15);
    // One for the triangle and two for the rectangle, which is drawn as two triangles.
    EXPECT_EQ(s_released, 3) << "once per triangle, also when nothing was acquired";
    EXPECT_EQ(s_acquired, 0) << "only HD-native authority asks for replacements";
    gl_renderer_set_hd_texture_mode(1);
    triangle();
    EXPECT_EQ(s_acquired, 1);
    EXPECT_EQ(s_released, 4);
    // Put back by hand, since this fixture's TearDown() does not touch it.
    gl_renderer_set_hd_texture_mode(0);
}

// A 15-bit texture whose texel names its own coordinate: 0x4000 | u | v << 8 (v below 16).
std::vector<u16> coordinate_row(int v)
{
    std::vector<u16> words(256);
    // The 0x4000 keeps texel (0, 0) from being the transparent word 0. With v below 16 the STP bit
    // stays clear.
    for (int u = 0; u < 256; ++u) words[static_cast<size_t>(u)] = static_cast<u16>(0x4000 | u | v << 8);
    return words;
}

// Where a triangle maps texels 1:1 onto the screen, every pixel GL draws samples the texel the
// affine map names at the pixel: u = u0 + (x - x0) growing, u0 - (x - x0) falling (the falling
// axis is shifted up by one so that sampling at the floor does not land one texel short), and the
// limits keep the last texel of a growing axis out.
TEST_F(GlTextured, OneToOneTrianglesSampleTheTexelTheAffineMapNames)
{
    start(2);
    for (int v = 0; v < 16; ++v) put(512, v, coordinate_row(v));
    gl_renderer_flush_cpu_uploads();
    // Raw texels, so that the coordinates packed in them arrive on the surface unchanged.
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    struct Tri {
        const char *what;
        int xs[3], ys[3];
        int u0, su, v0, sv; // texel at (x, y): u0 + su (x - xs[0]), v0 + sv (y - ys[0])
    };
    const Tri tris[] = {
        {"u and v growing", {10, 50, 12}, {2, 4, 15}, 100, 1, 0, 1},
        {"u falling", {70, 110, 72}, {2, 4, 15}, 140, -1, 0, 1},
        {"v falling", {130, 170, 132}, {2, 4, 15}, 20, 1, 15, -1},
        {"both falling", {190, 230, 192}, {2, 4, 15}, 200, -1, 15, -1},
    };
    for (const Tri &t : tris) {
        int us[3], vs[3];
        for (int i = 0; i < 3; ++i) {
            // The coordinate steps by exactly one texel per pixel from the first corner, up or
            // down by the sign.
            us[i] = t.u0 + t.su * (t.xs[i] - t.xs[0]);
            vs[i] = t.v0 + t.sv * (t.ys[i] - t.ys[0]);
        }
        GL_BACKEND.draw_textured_triangle(t.xs[0], t.ys[0], us[0], vs[0], t.xs[1], t.ys[1], us[1], vs[1], t.xs[2],
                                          t.ys[2], us[2], vs[2], 0, 0, kPage15);
        int drawn = 0;
        for (int y = 0; y < 20; ++y) {
            // Starts four pixels left of the first corner and spans 50, which takes in the
            // 40-pixel triangle with room on both sides.
            const std::vector<u16> row = peek(t.xs[0] - 4, y, 50);
            for (int i = 0; i < 50; ++i) {
                // Pixels outside the triangle still hold 0, and no texel of this texture is 0.
                if (!row[static_cast<size_t>(i)]) continue;
                ++drawn;
                const int x = t.xs[0] - 4 + i;
                const u16 texel = row[static_cast<size_t>(i)];
                EXPECT_EQ(texel & 255, t.u0 + t.su * (x - t.xs[0])) << t.what << " at " << x << ", " << y;
                EXPECT_EQ((texel >> 8) & 15, t.v0 + t.sv * (y - t.ys[0])) << t.what << " at " << x << ", " << y;
            }
        }
        // Guards against passing with nothing drawn; the triangles cover about 258 pixels each.
        EXPECT_GT(drawn, 200) << t.what;
    }
}

TEST_F(GlTextured, TexelZeroIsNeverDrawnAndBlackWithStpIs)
{
    start(2);
    put(512, 0, {0x0000, 0x8000, 0x001F, 0x7FFF});
    // A background that differs from all four texels, so the undrawn first pixel can be told from
    // a black one.
    put(0, 100, {0x2108, 0x2108, 0x2108, 0x2108});
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    GL_BACKEND.draw_textured_rect(0, 100, 4, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(peek(0, 100, 4), (std::vector<u16>{0x2108, 0x8000, 0x001F, 0x7FFF}));
}

TEST_F(GlTextured, PaletteTexelsComeFromTheirNibbleOrByte)
{
    start(1);
    // The lowest nibble comes first: 0x4321 gives indices 1, 2, 3, 4 for u 4 to 7.
    put(64, 0, {0x1111, 0x4321});      // 4-bit page at x 64: u 4..7 read the second word
    put(128, 0, {0x0000, 0x0000, 0x0507}); // 8-bit page at x 128: u 4 and 5 read the third word
    std::vector<u16> clut(256);
    // Each palette entry carries its own index, so the pixel shows which one was looked up.
    for (int i = 0; i < 256; ++i) clut[static_cast<size_t>(i)] = static_cast<u16>(0x0400 | i);
    put(0, 480, clut);
    GL_BACKEND.draw_textured_rect(0, 100, 4, 1, 4, 0, 0, 480, kPage4);
    EXPECT_EQ(peek(0, 100, 4), (std::vector<u16>{0x0401, 0x0402, 0x0403, 0x0404}))
        << "u 5 takes bits 4-7 of the word at page x + 1";
    GL_BACKEND.draw_textured_rect(0, 101, 2, 1, 4, 0, 0, 480, 2 | 1 << 7);
    // The low byte of 0x0507 belongs to u 4 and the high byte to u 5.
    EXPECT_EQ(peek(0, 101, 2), (std::vector<u16>{0x0407, 0x0405}));
}

TEST_F(GlTextured, WindowMasksSetAsideTheLimits)
{
    start(1);
    put(512, 0, coordinate_row(0));
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    // Narrower than the u range 0 to 3 that the pixels ask for, so it shows whether the limits
    // were applied.
    const int limits[4] = {1, 0, 2, 0};
    const float colours[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    struct Row {
        u32 window;
        std::vector<u16> expected;
    };
    // In the last row the window clears bit 3 of u and puts the offset in: (u & ~8) | 8 turns 0 to
    // 3 into 8 to 11.
    const Row rows[] = {
        {0, {0x4001, 0x4001, 0x4002, 0x4002}},           // clamped to u 1..2
        {1, {0x4000, 0x4001, 0x4002, 0x4003}},           // an 8-texel window in u: no limits
        {1 << 5, {0x4000, 0x4001, 0x4002, 0x4003}},      // a window in v alone sets them aside too
        {1 | 1 << 10, {0x4008, 0x4009, 0x400A, 0x400B}}, // offset 8 replaces bit 3
    };
    int y = 100;
    for (const Row &row : rows) {
        GL_BACKEND.set_texture_window(row.window);
        // Set by hand because the test calls the triangle function directly to pass limits of its
        // own; cleared again before the read-back.
        s_prim_rect = 1;
        const int xa[3] = {0, 4, 0}, ya[3] = {y, y, y + 1}, ua[3] = {0, 4, 0}, va[3] = {0, 0, 1};
        const int xb[3] = {4, 0, 4}, yb[3] = {y, y + 1, y + 1}, ub[3] = {4, 0, 4}, vb[3] = {0, 1, 1};
        gpu_textured_triangle(xa, ya, ua, va, colours, kPage15, 0, 0, 1, -1, limits);
        gpu_textured_triangle(xb, yb, ub, vb, colours, kPage15, 0, 0, 1, -1, limits);
        s_prim_rect = 0;
        EXPECT_EQ(peek(0, y, 4), row.expected) << "window 0x" << std::hex << row.window;
        // Each window draws on a fresh line, away from the results of the previous rows.
        ++y;
    }
}

// The PS1's blend of one 5-bit channel.
int blend_channel(int mode, int b, int f)
{
    // b is the pixel already there and f the new one, 0 to 31 each. For b 10 and f 27 the four
    // modes give 18, 31, 0 and 16.
    switch (mode) {
    case 0: return (b + f) >> 1;
    case 1: return std::min(b + f, 31);
    case 2: return std::max(b - f, 0);
    default: return std::min(b + (f >> 2), 31);
    }
}

u16 blend_word(int mode, u16 b, u16 f)
{
    int out = 0;
    // Works on the three channels separately and leaves bit 15 clear; the caller adds the STP bit
    // where it expects one.
    for (const int shift : {0, 5, 10}) out |= blend_channel(mode, (b >> shift) & 31, (f >> shift) & 31) << shift;
    return static_cast<u16>(out);
}

TEST_F(GlTextured, OnlyStpTexelsBlendInEveryModeAndClass)
{
    // The channels are chosen so that sums pass 31 and differences fall below 0 in places. Bit 15
    // is clear, so mask checking lets the pixels be drawn over.
    const u16 background = static_cast<u16>(10 | 20 << 5 | 29 << 10);
    const u16 plain = static_cast<u16>(7 | 30 << 5 | 12 << 10);
    const u16 stp = static_cast<u16>(0x8000 | 27 | 6 << 5 | 31 << 10);
    // Without mask checking modes 0, 1 and 3 go through the mixed class; with it each mode has a
    // class of its own. The result has to be the same.
    for (const int check : {0, 1}) {
        for (const int scale : {1, 4}) {
            start(scale);
            put(512, 0, {plain, stp});
            put(0, 100, std::vector<u16>(8, background));
            put(0, 101, std::vector<u16>(8, background));
            gl_renderer_flush_cpu_uploads();
            GL_BACKEND.set_mask_bits(0, check);
            for (int mode = 0; mode < 4; ++mode) {
                GL_BACKEND.set_semi_transparency(1, mode);
                // Each mode gets its own pair of pixels, the plain texel on the left and the STP
                // texel on the right.
                GL_BACKEND.draw_textured_rect(2 * mode, 100, 2, 1, 0, 0, 0, 0, kPage15);
            }
            // An opaque primitive draws its STP texels opaque too (in the mixed class with the others).
            GL_BACKEND.set_semi_transparency(0, 0);
            GL_BACKEND.draw_textured_rect(0, 101, 2, 1, 0, 0, 0, 0, kPage15);
            const std::vector<u16> row = peek(0, 100, 8);
            for (int mode = 0; mode < 4; ++mode) {
                EXPECT_EQ(row[static_cast<size_t>(2 * mode)], plain)
                    << "mode " << mode << " check " << check << " scale " << scale;
                EXPECT_EQ(row[static_cast<size_t>(2 * mode + 1)], 0x8000 | blend_word(mode, background, stp))
                    << "mode " << mode << " check " << check << " scale " << scale;
            }
            EXPECT_EQ(peek(0, 101, 2), (std::vector<u16>{plain, stp})) << "check " << check;
            // Ends the renderer so that the next round can start at another scale, with cpu_
            // emptied to match.
            gl_renderer_shutdown();
            cpu_.assign(kW * kH, 0);
        }
    }
}

TEST_F(GlTextured, MaskBitsAreSetAndChecked)
{
    start(2);
    // Bit 15 is clear, so the texel is not blended in the second half, and a set bit in the result
    // comes from mask-set.
    const u16 texel = 0x0C63;
    put(512, 0, {texel, texel, texel, texel});
    // Every second pixel already carries the mask bit.
    put(0, 100, {0x0001, 0x8001, 0x0001, 0x8001});
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.set_mask_bits(0, 1);
    GL_BACKEND.draw_textured_rect(0, 100, 4, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(peek(0, 100, 4), (std::vector<u16>{texel, 0x8001, texel, 0x8001})) << "masked pixels are kept";
    GL_BACKEND.set_mask_bits(1, 1);
    put(0, 101, {0x0001, 0x8001, 0x0001, 0x8001});
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.set_semi_transparency(1, 1);
    GL_BACKEND.draw_textured_rect(0, 101, 4, 1, 0, 0, 0, 0, kPage15);
    GL_BACKEND.draw_textured_rect(0, 101, 4, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(peek(0, 101, 4), (std::vector<u16>{0x8000 | texel, 0x8001, 0x8000 | texel, 0x8001}))
        << "the first draw sets the bit, which keeps the second one out";
}

TEST_F(GlTextured, AnOpaqueDrawWithoutMaskSetLeavesTheStencilToBeRebuilt)
{
    start(1);
    // The left texel has STP and the right one has not, which tells the two pixels apart at the
    // end.
    put(512, 0, {0x8C63, 0x0C63});
    gl_renderer_flush_cpu_uploads();
    // Starts from a valid stencil so that a change can be traced to the draw that follows.
    s_stencil_valid = 1;
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.draw_textured_rect(0, 100, 2, 1, 0, 0, 0, 0, kPage15);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_stencil_valid, 1) << "with mask-set the stencil follows";
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.draw_textured_rect(0, 102, 2, 1, 0, 0, 0, 0, kPage15);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_stencil_valid, 0) << "the STP texel set a mask bit the stencil did not get";
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(s_stencil_valid, 1) << "mask checking rebuilds it first";
    // A second texture row with one colour in both texels; drawn over the earlier pixels, it shows
    // which of them the stencil protects.
    put(512, 1, {0x001F, 0x001F});
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.draw_textured_rect(0, 102, 2, 1, 0, 1, 0, 0, kPage15);
    EXPECT_EQ(peek(0, 102, 2), (std::vector<u16>{0x8C63, 0x001F})) << "the STP pixel is masked";
}

TEST_F(GlTextured, WhatAPrimitiveSamplesIsPackedFirst)
{
    start(2);
    // Fills the texture area by drawing, so its newest content is on the hi-res surface and has to
    // be packed before it can be sampled.
    GL_BACKEND.draw_flat_rect(256, 0, 4, 1, 0x03E0);
    const u16 page = 4 | 2 << 7; // x 256, 15-bit
    GL_BACKEND.draw_textured_rect(0, 100, 4, 1, 0, 0, 0, 0, page);
    // The source area was packed during the draw call; what remains is the area the rectangle
    // itself covers.
    EXPECT_EQ(s_pack_dirty.valid, 1) << "only the rectangle's own area waits";
    EXPECT_EQ(peek(0, 100, 4), (std::vector<u16>{0x03E0, 0x03E0, 0x03E0, 0x03E0}));
}

// Packs the coherence ring recorded since seq.
int packs_since(u64 seq)
{
    int packs = 0;
    // The ring is indexed modulo its size, so the count holds as long as fewer entries than that
    // were recorded since seq.
    for (u64 i = seq; i < s_coh_seq; ++i) packs += s_coh_ring[i % GL_COH_RING_ENTRIES].kind == GL_COH_PACK;
    return packs;
}

TEST_F(GlTextured, ABankSamplesItsOwnTextureAndPacksOnlyALiveClut)
{
    start(1);
    struct Row {
        const char *what;
        bool bank, live;
        int packs;
    };
    // The last number is how many packs the textured draw may cause.
    const Row rows[] = {{"no bank: the page and the CLUT", false, false, 1},
                        {"a bank without live CLUT: nothing", true, false, 0},
                        {"a bank with live CLUT: the CLUT", true, true, 1}};
    for (const Row &row : rows) {
        gl_renderer_flush_cpu_uploads();
        GL_BACKEND.draw_flat_rect(0, 480, 16, 1, 0x001F); // the CLUT row, newer on the hi-res surface
        // Taken after the flat rectangle, so that packs are counted from the textured draw on.
        const u64 seq = s_coh_seq;
        // Any existing texture serves as a bank here, because the test looks at the selection and
        // the packs and not at the pixels.
        s_selected_bank_tex = row.bank ? s_raw_tex : 0;
        s_selected_bank_live_clut = row.live ? 1 : 0;
        GL_BACKEND.set_texture_filter(1);
        GL_BACKEND.draw_textured_rect(900, 100, 4, 1, 0, 0, 0, 480, kPage4);
        EXPECT_EQ(packs_since(seq), row.packs) << row.what;
        EXPECT_FLOAT_EQ(tb(0, kFilter), row.bank ? 0.0f : 1.0f) << row.what << ": banks sample nearest";
        EXPECT_EQ(s_tb_bank_tex, row.bank ? s_raw_tex : 0u) << row.what;
        // The selection is undone before the second rectangle, so that the two differ in their
        // bank where the row has one.
        texture_bank_clear_selection();
        GL_BACKEND.set_texture_filter(0);
        pack_flush(); // nothing waits to be packed: the next primitive meets the pending batch
        // Remembered because the earlier rows and draws have already added to this counter.
        const u64 breaks = s_batch_reason[GL_BREAK_RESOURCES];
        GL_BACKEND.draw_textured_rect(900, 101, 4, 1, 0, 0, 0, 480, kPage4);
        // A batch samples one bank texture, so going back to no bank ends the run; without a bank
        // the two rectangles stay together.
        EXPECT_EQ(s_batch_reason[GL_BREAK_RESOURCES], breaks + (row.bank ? 1 : 0)) << row.what;
    }
}

} // namespace
