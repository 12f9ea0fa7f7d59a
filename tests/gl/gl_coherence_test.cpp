// VRAM coherence between the CPU copy and the GL surfaces, on Mesa's llvmpipe under Xvfb: the upload
// queue and its merges, the upload itself (conversion, raw words, mask stencil), packing, read-back,
// the authority modes, restaging and the 24-bit band. The link wraps what lies outside: netplay,
// the render thread's "am I it", the GPU's display state, and the batch and window-queue flushes
// (counted, so that their order can be seen).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_texture_banks.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "tests/gl/gl_test_window.h"

namespace {

// What the wrapped functions answer and what they record. A test sets only the fields it needs,
// because both fixtures assign a fresh Outside before and after each test. The events keep call
// order across the two flushes, which a counter for each could not show.
struct Outside {
    bool netplay = false;
    bool render_thread = false;
    bool depth24 = false;
    GpuDisplayInfo display{};
    int span_resets = 0;
    std::vector<std::string> events;
};
Outside s_outside;

// GL calls seen while a test counts them.
struct Seen {
    // The real entry points, saved while the counting versions stand in g_gl. A null pointer means
    // that nothing was swapped, and stop_counting relies on that.
    PFNGLREADPIXELSPROC read_pixels = nullptr;
    PFNGLTEXSUBIMAGE2DPROC tex_sub_image = nullptr;
    PFNGLDRAWARRAYSPROC draw_arrays = nullptr;
    std::vector<long> read_words; // w * h of each read
    int uploads = 0;
    int draws = 0;
};
Seen s_seen;

} // namespace

extern "C" {
int __wrap_psx_netplay_active(void) { return s_outside.netplay ? 1 : 0; }
int __wrap_rt_on_render_thread(void) { return s_outside.render_thread ? 1 : 0; }
int __wrap_gpu_display_is_depth24(void) { return s_outside.depth24 ? 1 : 0; }
void __wrap_gpu_get_display_info(GpuDisplayInfo *info) { *info = s_outside.display; }
void __wrap_gpu_depth24_upload_span_reset(void) { ++s_outside.span_resets; }
// The linker's wrap option sends calls of a function to its __wrap_ name and keeps the original
// reachable as __real_.
void __real_flush_pending_batches(void);
void __wrap_flush_pending_batches(void)
{
    // Recorded before the real flush runs, so that anything the flush sets off is listed after it.
    s_outside.events.push_back("batches");
    __real_flush_pending_batches();
}
// Records the call and does nothing else; unlike the batch flush there is no real function behind
// it.
void __wrap_hiw_flush_queue(void) { s_outside.events.push_back("window"); }
}

namespace {

using gl_test::read_raw;
using gl_test::read_rgba;
using gl_test::read_stencil;

constexpr int kW = 1024;
constexpr int kH = 512;

void APIENTRY counting_read_pixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void *out)
{
    s_seen.read_words.push_back(static_cast<long>(w) * h);
    s_seen.read_pixels(x, y, w, h, format, type, out);
}

void APIENTRY counting_tex_sub_image(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,
                                     GLenum format, GLenum type, const void *pixels)
{
    ++s_seen.uploads;
    s_seen.tex_sub_image(target, level, x, y, w, h, format, type, pixels);
}

void APIENTRY counting_draw_arrays(GLenum mode, GLint first, GLsizei count)
{
    ++s_seen.draws;
    s_seen.draw_arrays(mode, first, count);
}

// Starts from zero and swaps three entries of the GL function table. It must run once between two
// calls of stop_counting: a second run would save the counting functions as the real ones, and
// they would then call themselves without end. Calling it after start() keeps the first upload out
// of the counts.
void count_gl_calls()
{
    s_seen = Seen{};
    s_seen.read_pixels = g_gl.ReadPixels;
    s_seen.tex_sub_image = g_gl.TexSubImage2D;
    s_seen.draw_arrays = g_gl.DrawArrays;
    g_gl.ReadPixels = counting_read_pixels;
    g_gl.TexSubImage2D = counting_tex_sub_image;
    g_gl.DrawArrays = counting_draw_arrays;
}

// Puts back only what was saved, so TearDown can call it whether or not the test ever counted.
void stop_counting()
{
    if (s_seen.read_pixels) g_gl.ReadPixels = s_seen.read_pixels;
    if (s_seen.tex_sub_image) g_gl.TexSubImage2D = s_seen.tex_sub_image;
    if (s_seen.draw_arrays) g_gl.DrawArrays = s_seen.draw_arrays;
    s_seen = Seen{};
}

GLint gl_integer(GLenum what)
{
    // Starts at -1, so a query that writes nothing cannot pass for the 0 that the state checks
    // expect.
    GLint value = -1;
    g_gl.GetIntegerv(what, &value);
    return value;
}

// Red sits in the low byte, so on a little-endian machine the bytes in memory run R, G, B, A, as
// read_rgba delivers them. For example rgba(8, 8, 8, 0) is 0x00080808.
u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

// Clears the queue, the dirty rectangles and the mode flags. The ring, its sequence number and the
// presentation marks keep their values, which is why tests compare s_coh_seq and
// s_probe_dirty_marks with a value taken just before the step they check.
void reset_coherence_state()
{
    s_up_nrects = 0;
    s_pack_dirty = s_cpu_dirty = s_stencil_stale = s_d24_skip_fb = GlRect{};
    s_gpu_dirty = s_hd_native_authority = s_hd_authority_pending = s_rth_a0_open = s_depth24_skip_up = 0;
    s_fg_drawing = s_fg_broken = 0;
    gl_renderer_set_cpu_auth_dual(0);
}

struct Queued {
    int x0, y0, x1, y1;
};

std::vector<Queued> queue()
{
    std::vector<Queued> q;
    for (int i = 0; i < s_up_nrects; ++i) {
        const GlUpRect &r = s_up_rects[i];
        q.push_back({r.x0, r.y0, r.x1, r.y1});
    }
    return q;
}

// Compares the four corners, which are inclusive: x1 and y1 belong to the rectangle.
MATCHER_P4(IsRect, x0, y0, x1, y1, "")
{
    return arg.x0 == x0 && arg.y0 == y0 && arg.x1 == x1 && arg.y1 == y1;
}

// ---- The queue alone (no GL needed) ----

class UploadQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_coherence_state();
        s_outside = Outside{};
        // With s_raster_ok at 0 the queue takes its path without a pipeline, so these tests make
        // no GL calls.
        s_raster_ok = 0;
    }
    void TearDown() override
    {
        reset_coherence_state();
        s_outside = Outside{};
    }
};

TEST_F(UploadQueue, MergesTouchingSpansAndContainedRectangles)
{
    struct Row {
        const char *what;
        std::vector<Queued> adds;
        std::vector<Queued> want;
    };
    // Corners are inclusive, so 0..9 and 10..19 touch and become 0..19, while 0..9 and 11..19
    // leave column 10 uncovered and stay apart. In the row with three adds, 10..19 touches both
    // records; the first becomes 0..19, and it is not joined to 20..29 afterwards although the two
    // now touch.
    const Row rows[] = {
        {"same rows, touching on the right", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}}},
        {"same rows, a gap of one column", {{0, 0, 9, 9}, {11, 0, 19, 9}}, {{0, 0, 9, 9}, {11, 0, 19, 9}}},
        {"held by the record", {{0, 0, 9, 9}, {2, 2, 5, 5}}, {{0, 0, 9, 9}}},
        {"holding the record", {{2, 2, 5, 5}, {0, 0, 9, 9}}, {{0, 0, 9, 9}}},
        {"same columns, overlapping rows", {{4, 0, 7, 9}, {4, 5, 7, 20}}, {{4, 0, 7, 20}}},
        {"same columns, touching below", {{4, 0, 7, 9}, {4, 10, 7, 12}}, {{4, 0, 7, 12}}},
        {"same columns, a gap of one row", {{4, 0, 7, 9}, {4, 11, 7, 12}}, {{4, 0, 7, 9}, {4, 11, 7, 12}}},
        {"the first record that matches takes it", {{0, 0, 9, 9}, {20, 0, 29, 9}, {10, 0, 19, 9}},
         {{0, 0, 19, 9}, {20, 0, 29, 9}}},
        {"clamped to VRAM", {{1000, 500, 2000, 600}}, {{1000, 500, 1023, 511}}},
        {"empty after clamping", {{1024, 0, 1030, 5}, {5, 6, 4, 6}}, {}},
    };
    for (const Row &row : rows) {
        // Setting the count to 0 is enough to empty the queue, since only the first s_up_nrects
        // records are read.
        s_up_nrects = 0;
        for (const Queued &a : row.adds) up_add(a.x0, a.y0, a.x1, a.y1);
        const std::vector<Queued> got = queue();
        // Has to stop the test on a mismatch, because the loop below indexes row.want by the size
        // of got.
        ASSERT_EQ(got.size(), row.want.size()) << row.what;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_THAT(got[i], IsRect(row.want[i].x0, row.want[i].y0, row.want[i].x1, row.want[i].y1)) << row.what;
    }
}

TEST_F(UploadQueue, AppendedRecordsCarryTheirFlag)
{
    // Columns 10..99 lie between the two, so they cannot merge and the second one is really
    // appended.
    up_add(0, 0, 9, 9);
    up_add(100, 0, 109, 9);
    ASSERT_EQ(s_up_nrects, 2);
    EXPECT_EQ(s_up_rects[0].flag, 1);
    EXPECT_EQ(s_up_rects[1].flag, 1);
}

TEST_F(UploadQueue, WithoutAPipelineAFullQueueCollapsesIntoItsBoundingBox)
{
    // Neighbours are ten columns apart and start on different rows, so none of them merge and the
    // seventeenth finds sixteen records. The last one (i = 16) covers 320..329 by 16..21, which
    // gives the far corner (329, 21) of the bounding box.
    for (int i = 0; i < 17; ++i) up_add(i * 20, i, i * 20 + 9, i + 5);
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_THAT(queue()[0], IsRect(0, 0, 329, 21));
    EXPECT_TRUE(s_outside.events.empty()) << "nothing is flushed without a pipeline";
}

TEST_F(UploadQueue, TransfersWrapAtTheRightAndBottomEdges)
{
    // From column 1000, 24 of the 64 columns fit before the edge and 40 wrap to 0..39. From row
    // 500, 12 rows fit and 52 wrap to 0..51. Each combination is one piece, and no two of them
    // touch.
    up_add_transfer(1000, 500, 64, 64);
    const std::vector<Queued> q = queue();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_THAT(q[0], IsRect(1000, 500, 1023, 511));
    EXPECT_THAT(q[1], IsRect(0, 500, 39, 511));
    EXPECT_THAT(q[2], IsRect(1000, 0, 1023, 51));
    EXPECT_THAT(q[3], IsRect(0, 0, 39, 51));

    s_up_nrects = 0;
    // 3072 - 24 = 3048 is 1000 modulo 1024, and 519 is 7 modulo 512, so the 4 x 3 transfer covers
    // 1000..1003 by 7..9.
    up_add_transfer(2024 + 1024, 512 + 7, 4, 3); // coordinates wrap into VRAM first
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_THAT(queue()[0], IsRect(1000, 7, 1003, 9));
    s_up_nrects = 0;
    // A width or height of zero or less queues nothing.
    up_add_transfer(0, 0, 0, 5);
    up_add_transfer(0, 0, 5, -1);
    EXPECT_EQ(s_up_nrects, 0);
    // Never more than the whole of VRAM, starting at (10, 10): the left piece joins the first
    // (same rows, touching), the corner joins the top piece; the two bands stay apart.
    up_add_transfer(10, 10, 5000, 5000);
    // Once joined, the bands share columns 0..1023 and rows 9 and 10 touch, yet they stay two
    // records. Only a newly added piece is compared with the queue, and the top piece 10..1023 had
    // other columns than the first record when it arrived.
    const std::vector<Queued> whole = queue();
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_THAT(whole[0], IsRect(0, 10, 1023, 511));
    EXPECT_THAT(whole[1], IsRect(0, 0, 1023, 9));
}

// A 15-bit word holds red in its low five bits, then green, then blue, with the mask bit on top. A
// full channel gives 31 << 3 = 0xF8 and not 0xFF, and a channel of 1 gives 8.
TEST(UploadConversion, FiveBitChannelsShiftUpByThreeAndTheMaskBitIsAlpha)
{
    struct Row {
        u16 word;
        u32 texel; // bytes R, G, B, A from the low end
    };
    const Row rows[] = {{0x8000, 0xFF000000u}, {0x7FFF, 0x00F8F8F8u}, {0x001F, 0x000000F8u},
                        {0x03E0, 0x0000F800u}, {0x7C00, 0x00F80000u}, {0x0421, 0x00080808u},
                        {0xFFFF, 0xFFF8F8F8u}, {0x0000, 0x00000000u}, {0x8421, 0xFF080808u}};
    // Two rows of 19 words, 24 apart: whole groups of eight and a tail of three in each.
    std::vector<u16> words(24 + 19);
    // The second row starts four entries further into the table, so reading it with the wrong
    // stride gives other texels. The input rows are 24 words apart, while the output is packed at
    // 19.
    for (int i = 0; i < 19; ++i) {
        words[i] = rows[i % 9].word;
        words[24 + i] = rows[(i + 4) % 9].word;
    }
    // The filler equals none of the expected texels. Zeros would hide a texel that was never
    // written, because the word 0x0000 converts to 0.
    std::vector<u32> texels(38, 0xDEADBEEFu);
    up_convert_words(words.data(), 24, 19, 2, texels.data());
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(texels[i], rows[i % 9].texel) << "row 0 word " << i;
        EXPECT_EQ(texels[19 + i], rows[(i + 4) % 9].texel) << "row 1 word " << i;
    }
}

// The presentation marks are a grid of 16 x 16 pixel tiles, 64 columns by 32 rows, with one 64-bit
// word for each row. From (-10, -10) to (20, 20) clamps to 0..20 both ways and touches tiles 0 and
// 1 on each axis, so four tiles. A rectangle with x1 below x0 marks none.
TEST(CoherenceRing, GpuWritesMarkPresentTilesOthersDoNot)
{
    struct Row {
        int kind, x0, y0, x1, y1;
        int tiles; // tiles marked
    };
    const Row rows[] = {
        {GL_COH_UPLOAD_RECT, 0, 0, 100, 100, 0}, {GL_COH_COPY_SOURCE, 0, 0, 100, 100, 0},
        {GL_COH_PACK, 0, 0, 100, 100, 0},        {GL_COH_READBACK, 0, 0, 100, 100, 0},
        {GL_COH_CPU_UPLOAD, 0, 0, 100, 100, 0},  {GL_COH_FILL, 0, 0, 15, 15, 1},
        {GL_COH_COPY_DEST, 16, 16, 47, 16, 2},   {GL_COH_PRIMITIVE, -10, -10, 20, 20, 4},
        {GL_COH_PRIMITIVE, 30, 0, 20, 0, 0},     {GL_COH_FILL, 1000, 500, 1099, 519, 2},
        {GL_COH_FILL, 0, 0, 1023, 511, 64 * 32},
    };
    for (const Row &row : rows) {
        std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0ull);
        const u64 marks = s_probe_dirty_marks;
        const u64 seq = s_coh_seq;
        // Above 32 bits on purpose: the record keeps only the low half of the frame number, which
        // is 7.
        s_frame_count = 0x100000007ull;
        coh_record(row.kind, row.x0, row.y0, row.x1, row.y1);
        int tiles = 0;
        for (const u64 r : s_present_dirty) tiles += __builtin_popcountll(r);
        EXPECT_EQ(tiles, row.tiles) << "kind " << row.kind << " at " << row.x0 << "," << row.y0;
        // The counter goes up once for each call that marks something, whatever the number of
        // tiles.
        EXPECT_EQ(s_probe_dirty_marks - marks, row.tiles > 0 ? 1u : 0u) << "kind " << row.kind;
        ASSERT_EQ(s_coh_seq, seq + 1);
        // A record goes into the slot given by the sequence number before the call, modulo the
        // ring size.
        const GlCohRecord &r = s_coh_ring[seq % GL_COH_RING_ENTRIES];
        EXPECT_EQ(r.frame, 7u);
        EXPECT_EQ(r.kind, row.kind);
        // The record keeps the corners as they were passed, such as -10 or 1099; only the tile
        // marks are clamped.
        EXPECT_EQ(r.x0, row.x0);
        EXPECT_EQ(r.y1, row.y1);
    }
    s_frame_count = 0;
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0ull);
    coh_record(GL_COH_FILL, 1000, 500, 1099, 519);
    // 1000 / 16 gives column 62, the clamped 1023 / 16 gives 63, and rows 500..511 all fall in
    // tile row 31. Bit n of a row stands for column n.
    EXPECT_EQ(s_present_dirty[31], 1ull << 62 | 1ull << 63) << "columns 62-63 of row 31, clamped at the corner";
}

TEST(CoherenceRing, TheRingKeepsTheLast65536Records)
{
    const u64 start = s_coh_seq;
    // Three records more than the ring holds, so the earliest slots get overwritten. The last i is
    // GL_COH_RING_ENTRIES + 2, and with 65536 entries its low ten bits are 2. The mask keeps x0
    // small enough for the 16-bit field it is compared with.
    for (u32 i = 0; i < GL_COH_RING_ENTRIES + 3; ++i) coh_record(GL_COH_PACK, static_cast<int>(i & 0x3FF), 0, 0, 0);
    EXPECT_EQ(s_coh_seq, start + GL_COH_RING_ENTRIES + 3);
    const u64 last = s_coh_seq - 1;
    EXPECT_EQ(s_coh_ring[last % GL_COH_RING_ENTRIES].x0, static_cast<s16>((GL_COH_RING_ENTRIES + 2) & 0x3FF));
}

// ---- With the GL pipeline ----

class GlCoherence : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        s_outside = Outside{};
        reset_coherence_state();
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        cpu_.assign(kW * kH, 0);
        s_vram = cpu_.data();
    }
    void TearDown() override
    {
        // The real GL functions go back before the base class tears down, so its calls are not
        // counted. s_vram is cleared only after that, because a shutdown can still read GL results
        // back into the CPU copy.
        stop_counting();
        GlTest::TearDown();
        reset_coherence_state();
        s_vram = nullptr;
        s_outside = Outside{};
        texture_bank_clear_selection();
    }

    // The pipeline at a scale, with the first upload (the whole CPU copy) done.
    void start(int scale)
    {
        // The requested scale has to be set before init, which creates the surfaces at that size;
        // the check on s_hr_scale makes sure that it was accepted.
        s_req_scale = scale;
        s_vram = cpu_.data();
        ASSERT_EQ(gl_test::init().result, 1);
        ASSERT_EQ(s_hr_scale, scale);
        // Sends the first whole upload now and then drops its events, so that a test sees only the
        // flushes it causes. After this the surfaces hold whatever cpu_ held, which is zeros in a
        // fresh test.
        gl_renderer_flush_cpu_uploads();
        s_outside.events.clear();
    }

    u16 &cpu(int x, int y) { return cpu_[static_cast<size_t>(y) * kW + x]; }

    // A linear congruential generator modulo 2^32, so a given seed yields the same words on every
    // run. The upper 16 bits are taken because the low bits of such a generator repeat after short
    // periods.
    void random_cpu(u32 seed)
    {
        for (u16 &w : cpu_) {
            seed = seed * 1664525u + 1013904223u;
            w = static_cast<u16>(seed >> 16);
        }
    }

    // The S x S block of native pixel (x, y) on the hi-res surface.
    static std::vector<u32> block(int x, int y)
    {
        const int s = s_hr_scale;
        return read_rgba(s_hr_fbo, x * s, y * s, s, s);
    }
    static std::vector<u8> block_stencil(int x, int y)
    {
        const int s = s_hr_scale;
        return read_stencil(s_hr_fbo, x * s, y * s, s, s);
    }

    // Paints the hi-res surface over a native rectangle, as a GL draw would.
    static void paint_hires(int x0, int y0, int x1, int y1, u32 colour)
    {
        const int s = s_hr_scale;
        gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
        g_gl.Enable(GL_SCISSOR_TEST);
        // The corners are inclusive native pixels, hence the + 1 before scaling: pixel 10 alone at
        // scale 2 covers hi-res columns 20 and 21.
        g_gl.Scissor(x0 * s, y0 * s, (x1 - x0 + 1) * s, (y1 - y0 + 1) * s);
        g_gl.ClearColor((colour & 255) / 255.0f, ((colour >> 8) & 255) / 255.0f, ((colour >> 16) & 255) / 255.0f,
                        (colour >> 24) / 255.0f);
        // The stencil becomes 1 whatever the alpha of the colour. A clear obeys the stencil mask,
        // so the mask is opened first. No dirty rectangle is touched here; a test that wants the
        // paint noticed calls gl_wrote or grows the rectangle itself.
        g_gl.ClearStencil(1);
        g_gl.StencilMask(0xFF);
        g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        g_gl.Disable(GL_SCISSOR_TEST);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
    }

    // A GL draw in GL authority: what it marks.
    static void gl_wrote(int x0, int y0, int x1, int y1)
    {
        // Two copies fall behind a draw separately. s_pack_dirty is what the raw surface lacks and
        // pack_flush clears it; s_cpu_dirty, with s_gpu_dirty, is what the CPU copy lacks and
        // ensure_cpu clears it.
        gl_rect_grow(&s_pack_dirty, x0, y0, x1, y1);
        gl_rect_grow(&s_cpu_dirty, x0, y0, x1, y1);
        s_gpu_dirty = 1;
    }

    // Storage behind s_vram, 1024 x 512 words. It must keep its size and place while the pipeline
    // runs, because s_vram is a bare pointer into it.
    std::vector<u16> cpu_;
};

TEST_F(GlCoherence, TheSeventeenthDisjointRectangleUploadsTheFirstSixteen)
{
    start(1);
    // Filled after start(), so the surfaces still hold zeros and each word that turns up in them
    // must have come from a queued rectangle.
    random_cpu(7);
    for (int i = 0; i < 16; ++i) up_add(i * 20, 0, i * 20 + 9, 9);
    ASSERT_EQ(s_up_nrects, 16);
    const u64 seq = s_coh_seq;
    // The seventeenth rectangle finds the queue full: the sixteen go up and it stays behind alone.
    // Its words at 400..409 therefore still read 0 on the raw surface below.
    up_add(400, 0, 409, 9);
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_THAT(queue()[0], IsRect(400, 0, 409, 9));
    EXPECT_EQ(s_coh_seq - seq, 16u) << "one upload record per rectangle";
    const std::vector<u16> raw = read_raw(0, 0, 420, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 420; ++x) {
            const bool uploaded = x < 320 && x % 20 < 10;
            const u16 want = uploaded ? cpu(x, y) : 0;
            ASSERT_EQ(raw[y * 420 + x], want) << x << "," << y << (uploaded ? " uploaded" : " stays as it was");
        }
}

TEST_F(GlCoherence, UploadsConvertEachWordIntoAScaledBlockWithItsMaskStencil)
{
    for (const int scale : {1, 2, 4}) {
        start(scale);
        cpu(100, 50) = 0x8000;
        cpu(101, 50) = 0x7FFF;
        cpu(102, 50) = 0x7C1F | 0x8000; // red 31, green 0, blue 31, mask
        cpu(103, 50) = 0x0421;          // 1, 1, 1: no low bits filled in
        up_add(100, 50, 103, 50);
        flush_cpu_upload();
        const u32 want[] = {rgba(0, 0, 0, 255), rgba(248, 248, 248, 0), rgba(248, 0, 248, 255), rgba(8, 8, 8, 0)};
        const u8 stencil[] = {1, 0, 1, 0};
        for (int i = 0; i < 4; ++i) {
            const std::vector<u32> b = block(100 + i, 50);
            const std::vector<u8> st = block_stencil(100 + i, 50);
            // Counting equal texels checks the whole block at once: at scale 4, all 16 texels of a
            // word must have the colour.
            EXPECT_EQ(std::count(b.begin(), b.end(), want[i]), scale * scale) << "scale " << scale << " word " << i;
            EXPECT_EQ(std::count(st.begin(), st.end(), stencil[i]), scale * scale)
                << "scale " << scale << " word " << i;
        }
        const std::vector<u16> raw = read_raw(100, 50, 4, 1);
        EXPECT_EQ(raw, (std::vector<u16>{0x8000, 0x7FFF, 0xFC1F, 0x0421})) << "scale " << scale;
        EXPECT_EQ(block(104, 50)[0], 0u) << "nothing outside the rectangle";
        gl_renderer_shutdown();
        // Done after the shutdown, which can still write to the CPU copy, so that the next scale
        // starts from zeros and the check outside the rectangle holds again.
        cpu_.assign(kW * kH, 0);
    }
}

TEST_F(GlCoherence, FlushingUploadsFlushesTheBatchesAndTheWindowQueueFirst)
{
    start(1);
    up_add(0, 0, 3, 3);
    up_add(10, 0, 13, 3);
    count_gl_calls();
    flush_cpu_upload();
    EXPECT_EQ(s_outside.events, (std::vector<std::string>{"batches", "window"}));
    EXPECT_EQ(s_up_nrects, 0);
    // Two rectangles that do not merge, with two texture uploads and two draws each, give 4 and 4.
    EXPECT_EQ(s_seen.uploads, 4) << "each rectangle: converted texels and raw words";
    EXPECT_EQ(s_seen.draws, 4) << "each rectangle: a pass without the mask bit and one with it";
    for (const GLenum state : {GL_BLEND, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CURRENT_PROGRAM, GL_VERTEX_ARRAY_BINDING,
                               GL_DRAW_FRAMEBUFFER_BINDING})
        EXPECT_EQ(gl_integer(state), 0) << "left as found: 0x" << std::hex << state;

    s_outside.events.clear();
    up_add(0, 0, 3, 3);
    gl_renderer_flush_cpu_uploads();
    // The public entry point flushes the batches itself and then calls the upload, which flushes
    // them again before the window queue. With an empty queue only the first of these flushes
    // remains.
    EXPECT_EQ(s_outside.events, (std::vector<std::string>{"batches", "batches", "window"}));
    s_outside.events.clear();
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_outside.events, (std::vector<std::string>{"batches"})) << "an empty queue uploads nothing";
}

TEST_F(GlCoherence, UploadDiagnosticsCountFlushesRectanglesAndPixels)
{
    start(1);
    u64 before[6];
    // The counters already include the first upload made by start(), so only differences are
    // compared.
    gl_renderer_runtime_diag(before);
    up_add(0, 0, 9, 4);
    up_add(20, 0, 21, 1);
    flush_cpu_upload();
    u64 after[6];
    gl_renderer_runtime_diag(after);
    EXPECT_EQ(after[0] - before[0], 1u);
    EXPECT_EQ(after[1] - before[1], 2u);
    // 10 x 5 plus 2 x 2 pixels. The corners are inclusive, so 0..9 by 0..4 is 50.
    EXPECT_EQ(after[2] - before[2], 54u);
}

TEST_F(GlCoherence, PackingRebuildsNativeWordsFromTheHiresSurface)
{
    start(2);
    // Packing drops the low three bits of each channel: 248 >> 3 is 31, so the first pixel gives
    // 0xFFFF with its mask bit, while 7 >> 3 is 0 and leaves only 0x8000 of the second.
    paint_hires(10, 10, 10, 10, rgba(248, 248, 248, 255));
    paint_hires(11, 10, 11, 10, rgba(7, 7, 7, 255));
    gl_rect_grow(&s_pack_dirty, 10, 10, 11, 10);
    const u64 seq = s_coh_seq;
    pack_flush();
    EXPECT_EQ(read_raw(10, 10, 2, 1), (std::vector<u16>{0xFFFF, 0x8000}));
    EXPECT_EQ(s_pack_dirty.valid, 0);
    ASSERT_EQ(s_coh_seq, seq + 1);
    EXPECT_EQ(s_coh_ring[seq % GL_COH_RING_ENTRIES].kind, GL_COH_PACK);
    EXPECT_EQ(read_raw(12, 10, 1, 1)[0], 0) << "the scissor keeps the pack to the rectangle";
}

// The round trip is exact because the upload shifts each five-bit channel up by three, the pack
// shifts it down again, and the mask bit travels in alpha.
TEST_F(GlCoherence, RandomWordsSurviveUploadAndPackAtEveryScale)
{
    for (const int scale : {1, 2, 4}) {
        start(scale);
        random_cpu(static_cast<u32>(scale) * 977u);
        up_add(0, 0, kW - 1, kH - 1);
        flush_cpu_upload();
        // Wipe the raw surface so that only the pack can bring the words back.
        std::vector<u16> zeros(kW * kH, 0);
        g_gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
        // Two-byte alignment suits rows of 16-bit words; 4 is GL's default and is put back so that
        // later uploads find it.
        g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, zeros.data());
        g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        gl_rect_grow(&s_pack_dirty, 0, 0, kW - 1, kH - 1);
        pack_flush();
        const std::vector<u16> raw = read_raw(0, 0, kW, kH);
        long differ = 0;
        // Counts the differences instead of comparing the vectors, so a failure prints one number
        // and not half a million words.
        for (size_t i = 0; i < raw.size(); ++i) differ += raw[i] != cpu_[i];
        EXPECT_EQ(differ, 0) << "scale " << scale;
        gl_renderer_shutdown();
    }
}

// The depth decides what a draw samples: 0 is a page 64 words wide with a CLUT of 16 words, 1 a
// page of 128 with a CLUT of 256, 2 a page of 256 and no CLUT. A page is 256 rows high and a CLUT
// is one row. The dirty rectangle starts at column 768, so several rows end exactly at 767 to
// catch an error of one.
TEST_F(GlCoherence, DrawsPackOnlyWhenTheirPageOrClutIsDirty)
{
    start(1);
    struct Row {
        const char *what;
        int page_x, page_y, depth, clut_x, clut_y;
        bool packs;
    };
    const Row rows[] = {
        {"15-bit page 512..767 ends before the rectangle", 512, 0, 2, 768, 100, false},
        {"4-bit page 512..575 with its CLUT at 768 inside", 512, 0, 0, 768, 100, true},
        {"4-bit CLUT 752..767 ends before it", 512, 0, 0, 752, 100, false},
        {"4-bit page 704..767 ends before it", 704, 0, 0, 0, 500, false},
        {"15-bit page 576..831 reaches it", 576, 0, 2, 0, 0, true},
        {"4-bit CLUT on a row outside", 512, 0, 0, 768, 300, false},
        {"8-bit page 704..831", 704, 0, 1, 0, 500, true},
        {"8-bit page 640..767", 640, 0, 1, 0, 500, false},
        {"8-bit CLUT 520..775 reaches it", 0, 0, 1, 520, 200, true},
        {"15-bit page at 768 but on rows 256..511", 768, 256, 2, 0, 0, false},
        {"no page: only the CLUT counts", -1, 0, 0, 790, 150, true},
        {"no page and a 15-bit draw: nothing", -1, 0, 2, 790, 150, false},
    };
    for (const Row &row : rows) {
        // Set again for each row, because a pack clears it.
        s_pack_dirty = GlRect{768, 100, 800, 200, 1};
        s_outside.events.clear();
        flush_pack_if_sampling(row.page_x, row.page_y, row.depth, row.clut_x, row.clut_y);
        EXPECT_EQ(s_pack_dirty.valid == 0, row.packs) << row.what;
        EXPECT_EQ(!s_outside.events.empty(), row.packs) << row.what << ": the batches are flushed first";
    }
    s_pack_dirty = GlRect{768, 100, 800, 200, 1};
    s_fg_drawing = 1;
    flush_pack_if_sampling(512, 0, 0, 768, 100);
    EXPECT_EQ(s_pack_dirty.valid, 1) << "no pack while frame generation draws";
}

TEST_F(GlCoherence, ReadBackReadsTheCpuDirtyRectangleOrElseAllOfVram)
{
    start(2);
    // 8 >> 3 is 1 for red, 16 >> 3 is 2 for green and 24 >> 3 is 3 for blue, so the word is 1 | 2
    // << 5 | 3 << 10 = 0x0C41. The CPU copy is still zero, so this word in it shows exactly what
    // was read back.
    paint_hires(0, 0, kW - 1, kH - 1, rgba(8, 16, 24, 0)); // word 0x0C41 everywhere on the GL side
    s_pack_dirty = GlRect{0, 0, kW - 1, kH - 1, 1};
    pack_flush();

    count_gl_calls();
    // Columns 10..25 and rows 20..35 are 16 each, so a single read of 256 words is expected.
    s_cpu_dirty = GlRect{10, 20, 25, 35, 1};
    s_gpu_dirty = 1;
    const u64 seq = s_coh_seq;
    ensure_cpu();
    EXPECT_EQ(s_seen.read_words, (std::vector<long>{256})) << "16 x 16 words, not the whole of VRAM";
    EXPECT_EQ(cpu(10, 20), 0x0C41);
    EXPECT_EQ(cpu(25, 35), 0x0C41);
    EXPECT_EQ(cpu(26, 35), 0) << "outside the rectangle the CPU copy stays";
    EXPECT_EQ(cpu(9, 20), 0);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_cpu_dirty.valid, 0);
    ASSERT_EQ(s_coh_seq, seq + 1);
    EXPECT_EQ(s_coh_ring[seq % GL_COH_RING_ENTRIES].kind, GL_COH_READBACK);
    EXPECT_EQ(s_coh_ring[seq % GL_COH_RING_ENTRIES].x1, 25);

    s_seen.read_words.clear();
    // The flag is set with no valid rectangle: something is stale but not where, so all 524288
    // words have to be read.
    s_gpu_dirty = 1;
    ensure_cpu();
    EXPECT_EQ(s_seen.read_words, (std::vector<long>{kW * kH}));
    EXPECT_EQ(cpu(1023, 511), 0x0C41);

    s_seen.read_words.clear();
    ensure_cpu();
    EXPECT_TRUE(s_seen.read_words.empty()) << "nothing stale, nothing read";
}

// Word (5, 5) exists only in the CPU copy and its queue, and pixel (6, 5) only on the hi-res
// surface, while the dirty rectangle covers both. Without the upload first, the read would
// overwrite 0x1234 with the old 0; without the pack, (6, 5) would come back as 0 instead of
// 0x001F.
TEST_F(GlCoherence, ReadBackUploadsAndPacksFirst)
{
    start(1);
    cpu(5, 5) = 0x1234;
    up_add(5, 5, 5, 5);
    paint_hires(6, 5, 6, 5, rgba(248, 0, 0, 0));
    gl_wrote(5, 5, 6, 5);
    ensure_cpu();
    EXPECT_EQ(s_outside.events.front(), "batches");
    EXPECT_EQ(s_up_nrects, 0);
    EXPECT_EQ(s_pack_dirty.valid, 0);
    EXPECT_EQ(cpu(5, 5), 0x1234) << "the queued word went up before anything came back";
    EXPECT_EQ(cpu(6, 5), 0x001F);
}

TEST_F(GlCoherence, ReadBackOnlyForgetsWhenTheCpuCopyIsTheTruth)
{
    start(1);
    paint_hires(0, 0, 3, 3, rgba(248, 248, 248, 255));
    struct Row {
        const char *what;
        void (*arrange)();
    };
    // The flags are set directly. gl_renderer_set_cpu_auth_dual(1) forgets the stale state by
    // itself, so going through it would leave ensure_cpu nothing to show. The lambdas capture
    // nothing, as their conversion to plain function pointers requires.
    const Row rows[] = {
        {"CPU-authority dual", [] { s_cpu_auth_dual = 1; }},
        {"HD-native", [] { s_hd_native_authority = 1; }},
        {"24-bit skip", [] { s_depth24_skip_up = 1; }},
        {"netplay", [] { s_outside.netplay = true; }},
    };
    count_gl_calls();
    for (const Row &row : rows) {
        gl_wrote(0, 0, 3, 3);
        row.arrange();
        ensure_cpu();
        EXPECT_TRUE(s_seen.read_words.empty()) << row.what;
        EXPECT_EQ(s_gpu_dirty, 0) << row.what;
        EXPECT_EQ(s_cpu_dirty.valid, 0) << row.what;
        // The hi-res surface is white here, so a 0 shows that nothing was copied although the
        // marks were cleared.
        EXPECT_EQ(cpu(0, 0), 0) << row.what;
        s_cpu_auth_dual = s_hd_native_authority = s_depth24_skip_up = 0;
        s_outside.netplay = false;
    }
    // The render thread differs from the modes above: the marks have to survive its call, so that
    // the later call outside that thread still fetches the pixels.
    gl_wrote(0, 0, 3, 3);
    s_outside.render_thread = true;
    ensure_cpu();
    EXPECT_TRUE(s_seen.read_words.empty());
    EXPECT_EQ(s_gpu_dirty, 1) << "the render thread leaves everything as it is";
    EXPECT_EQ(s_cpu_dirty.valid, 1);
    s_outside.render_thread = false;
    gl_renderer_sync_cpu();
    EXPECT_EQ(cpu(3, 3), 0xFFFF);
}

TEST_F(GlCoherence, ShutdownBringsTheCpuCopyUpToDateOnceMore)
{
    start(1);
    // Green 31 << 5 and blue 31 << 10 with the mask bit give 0x7C00 | 0x03E0 | 0x8000 = 0xFFE0.
    paint_hires(7, 7, 8, 7, rgba(0, 248, 248, 255));
    gl_wrote(7, 7, 8, 7);
    gl_renderer_shutdown();
    EXPECT_EQ(cpu(7, 7), 0xFFE0);
    EXPECT_EQ(cpu(8, 7), 0xFFE0);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_raw_pbo, 0u);
}

TEST_F(GlCoherence, TurningCpuAuthorityOnForgetsWhatGlMadeStale)
{
    start(1);
    gl_wrote(0, 0, 3, 3);
    EXPECT_EQ(gl_renderer_set_cpu_auth_dual(1), 1);
    // With the CPU copy as the truth there is nothing to bring back from GL, so both read-back
    // marks go.
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_cpu_dirty.valid, 0);
    EXPECT_EQ(s_pack_dirty.valid, 1) << "the raw surface still needs its pack";
    EXPECT_EQ(gl_renderer_set_cpu_auth_dual(0), 0);
}

TEST_F(GlCoherence, HdNativeWaitsForAnOpenTransfer)
{
    start(1);
    // While a transfer is open the switch is only noted as pending, and neither the authority nor
    // s_fg_broken changes. The second call, with the transfer closed, completes it.
    s_rth_a0_open = 1;
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_authority_pending, 1);
    EXPECT_EQ(s_hd_native_authority, 0);
    EXPECT_EQ(s_fg_broken, 0);
    s_rth_a0_open = 0;
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_authority_pending, 0);
    EXPECT_EQ(s_hd_native_authority, 1);
}

TEST_F(GlCoherence, HdNativeOnReadsBackFirstAndDropsTheSelectedBank)
{
    start(1);
    paint_hires(0, 0, 0, 0, rgba(0, 248, 0, 0));
    gl_wrote(0, 0, 0, 0);
    s_selected_bank_tex = 5;
    s_selected_bank_live_clut = 1;
    gl_renderer_set_hd_texture_mode(1);
    // The order matters: once s_hd_native_authority is set, ensure_cpu only forgets what is stale.
    // Reading back after the switch would lose the green pixel, 31 << 5 = 0x03E0.
    EXPECT_EQ(cpu(0, 0), 0x03E0) << "what GL drew reached the CPU copy before it became the truth";
    EXPECT_EQ(s_hd_native_authority, 1);
    EXPECT_EQ(s_fg_broken, 1);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    EXPECT_EQ(s_selected_bank_live_clut, 0);

    // Packing under HD-native feeds the raw surface the CPU words.
    cpu(40, 40) = 0x2468;
    s_pack_dirty = GlRect{40, 40, 41, 41, 1};
    pack_flush();
    EXPECT_EQ(read_raw(40, 40, 1, 1)[0], 0x2468);
}

TEST_F(GlCoherence, HdNativeOffRestagesFirst)
{
    start(2);
    gl_renderer_set_hd_texture_mode(1);
    // Turning the mode on has set this flag; it is cleared to see that turning the mode off sets
    // it again.
    s_fg_broken = 0;
    // The new words are not queued, so finding cpu(0, 0) on the raw surface shows that the whole
    // copy was uploaded again.
    random_cpu(99);
    paint_hires(0, 0, 31, 31, rgba(255, 255, 255, 255)); // the GL side drifted from the CPU copy
    gl_wrote(0, 0, 31, 31);
    s_selected_bank_tex = 5;
    const u64 seq = s_coh_seq;
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(s_hd_native_authority, 0);
    EXPECT_EQ(s_fg_broken, 1);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_cpu_dirty.valid, 0);
    EXPECT_EQ(s_selected_bank_tex, 5u) << "only turning it on drops the bank";
    ASSERT_GT(s_coh_seq, seq);
    const GlCohRecord &r = s_coh_ring[seq % GL_COH_RING_ENTRIES];
    EXPECT_EQ(r.kind, GL_COH_UPLOAD_RECT);
    EXPECT_EQ(r.x1, 1023);
    EXPECT_EQ(r.y1, 511);
    EXPECT_EQ(read_raw(0, 0, 1, 1)[0], cpu(0, 0));
    s_selected_bank_tex = 0;
}

TEST_F(GlCoherence, HdNativeWithoutAPipelineSwitchesAtOnce)
{
    s_raster_ok = 0;
    // An open transfer delays the switch only when a pipeline runs. Without one, the mode changes
    // at once and the stale mark is dropped with no read-back.
    s_rth_a0_open = 1;
    s_gpu_dirty = 1;
    s_selected_bank_tex = 3;
    gl_renderer_set_hd_texture_mode(2);
    EXPECT_EQ(s_hd_native_authority, 1);
    EXPECT_EQ(s_hd_authority_pending, 0);
    EXPECT_EQ(s_fg_broken, 1);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(s_hd_native_authority, 0);
}

TEST_F(GlCoherence, RestagingMakesBothSurfacesEqualTheCpuCopy)
{
    start(2);
    random_cpu(31337);
    up_add(500, 300, 510, 310); // a queued upload the restage replaces
    paint_hires(0, 0, kW - 1, kH - 1, rgba(1, 2, 3, 255));
    const u64 seq = s_coh_seq;
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(s_up_nrects, 0);
    // Exactly one record: the queued rectangle is not uploaded on its own but covered by the
    // whole-VRAM upload.
    ASSERT_EQ(s_coh_seq, seq + 1);
    EXPECT_EQ(s_coh_ring[seq % GL_COH_RING_ENTRIES].kind, GL_COH_UPLOAD_RECT);
    EXPECT_EQ(read_raw(0, 0, kW, kH), cpu_);
    for (const auto &p : {std::pair{0, 0}, std::pair{777, 333}, std::pair{1023, 511}}) {
        const u16 v = cpu(p.first, p.second);
        const u32 want = rgba((v & 31) << 3, ((v >> 5) & 31) << 3, ((v >> 10) & 31) << 3, v & 0x8000 ? 255 : 0);
        const std::vector<u32> b = block(p.first, p.second);
        // At scale 2 a native pixel is a 2 x 2 block, so all four texels must carry the converted
        // word. The three points are the first pixel, one inside and the last.
        EXPECT_EQ(std::count(b.begin(), b.end(), want), 4) << p.first << "," << p.second;
    }
    EXPECT_EQ(s_depth24_skip_up, 0);
}

TEST_F(GlCoherence, RestagingUnderA24BitDisplayKeepsItsBandAway)
{
    start(1);
    s_outside.depth24 = true;
    s_outside.display = GpuDisplayInfo{};
    s_outside.display.display_x = 0;
    s_outside.display.display_y = 16;
    s_outside.display.width = 320;
    s_outside.display.height = 240;
    // Before s_gpu_dirty is set, since turning dual mode on would clear it.
    gl_renderer_set_cpu_auth_dual(1);
    s_gpu_dirty = 1;
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(s_depth24_skip_up, 1);
    EXPECT_EQ(s_d24_skip_fb.valid, 1);
    // 320 pixels of three bytes are 960 bytes, or 480 words, so the band ends at column 479. Rows
    // 16 + 240 - 1 give 255.
    EXPECT_EQ(s_d24_skip_fb.x1, 479);
    EXPECT_EQ(s_d24_skip_fb.y0, 16);
    EXPECT_EQ(s_d24_skip_fb.y1, 255);
    EXPECT_EQ(s_gpu_dirty, 0) << "dual mode leaves nothing stale";

    s_outside.render_thread = true; // on the render thread the band is not marked
    // Emptied by hand, so that a band marked by the second restage could not go unnoticed.
    s_d24_skip_fb = GlRect{};
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(s_depth24_skip_up, 0);
    EXPECT_EQ(s_d24_skip_fb.valid, 0);
}

// Sets the 24-bit state in both places where it can be asked for, the display query and the info
// structure, so that they agree.
void show_24bit(int x, int y, int width, int height)
{
    s_outside.depth24 = true;
    s_outside.display = GpuDisplayInfo{};
    s_outside.display.display_x = x;
    s_outside.display.display_y = y;
    s_outside.display.width = width;
    s_outside.display.height = height;
    s_outside.display.depth24 = 1;
}

TEST_F(UploadQueue, TheBandIsTheDisplayedPictureInVramWords)
{
    struct Row {
        int x, y, width, height;
        GlRect band;
    };
    // A width turns into words as three bytes a pixel, rounded up: 5 pixels are 15 bytes or 8
    // words, 321 are 963 bytes or 482 words. Four pixels need only 6 words, but the band is 8
    // wide. The origin wraps (1040 becomes 16, 514 becomes 2), the far edges clamp to 1023 and
    // 511, and a height of 0 still gives one row.
    const Row rows[] = {
        {0, 0, 320, 240, {0, 0, 479, 239, 1}},       {0, 0, 4, 240, {0, 0, 7, 239, 1}},
        {0, 0, 5, 1, {0, 0, 7, 0, 1}},               {0, 0, 6, 1, {0, 0, 8, 0, 1}},
        {0, 0, 321, 1, {0, 0, 481, 0, 1}},
        {800, 300, 320, 480, {800, 300, 1023, 511, 1}}, {1024 + 16, 512 + 2, 640, 0, {16, 2, 975, 2, 1}},
    };
    for (const Row &row : rows) {
        show_24bit(row.x, row.y, row.width, row.height);
        s_d24_skip_fb = GlRect{};
        depth24_mark_scanout_band();
        EXPECT_EQ(s_d24_skip_fb.x0, row.band.x0) << row.width;
        EXPECT_EQ(s_d24_skip_fb.y0, row.band.y0) << row.width;
        EXPECT_EQ(s_d24_skip_fb.x1, row.band.x1) << row.width;
        EXPECT_EQ(s_d24_skip_fb.y1, row.band.y1) << row.width;
    }
    // The new band 100..107 does not replace 0..7: the result is the box around both, 0..107.
    s_d24_skip_fb = GlRect{0, 0, 7, 7, 1};
    show_24bit(100, 100, 4, 4);
    depth24_mark_scanout_band();
    EXPECT_EQ(s_d24_skip_fb.x1, 107) << "the band grows";
    EXPECT_EQ(s_d24_skip_fb.x0, 0);
}

TEST_F(GlCoherence, EnteringA24BitDisplayReadsBackAndDropsTheQueue)
{
    start(1);
    paint_hires(0, 0, 0, 0, rgba(0, 0, 248, 0));
    gl_wrote(0, 0, 0, 0);
    s_d24_skip_fb = GlRect{1, 1, 2, 2, 1};
    show_24bit(0, 0, 320, 240);
    depth24_upload_policy();
    // Blue 31 << 10 is 0x7C00. The read-back has to come before s_depth24_skip_up is set, because
    // ensure_cpu only forgets once it is.
    EXPECT_EQ(cpu(0, 0), 0x7C00) << "the CPU copy, now the truth, came up to date first";
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_d24_skip_fb.valid, 0);
    EXPECT_EQ(s_depth24_skip_up, 1);
    up_add(10, 10, 20, 20);
    depth24_upload_policy();
    EXPECT_EQ(s_up_nrects, 1) << "while it lasts nothing more happens";
    EXPECT_EQ(s_outside.span_resets, 0);

    // With nothing stale, the queued words are dropped, not uploaded.
    s_depth24_skip_up = 0;
    cpu(10, 10) = 0x1234;
    depth24_upload_policy();
    EXPECT_EQ(s_up_nrects, 0);
    EXPECT_EQ(read_raw(10, 10, 1, 1)[0], 0);
}

TEST_F(GlCoherence, LeavingA24BitDisplayBlackensItsBandOnTheGlSide)
{
    for (const bool dual : {false, true}) {
        start(2);
        gl_renderer_set_cpu_auth_dual(dual ? 1 : 0);
        paint_hires(0, 0, 63, 63, rgba(248, 248, 248, 255));
        random_cpu(5);
        up_add(0, 0, 63, 63);
        flush_cpu_upload();
        // Painted white again after the upload, so the hi-res surface holds white and the raw one
        // the random words. The two are then distinct, and the black band can be checked on each
        // separately.
        paint_hires(0, 0, 63, 63, rgba(248, 248, 248, 255));
        s_depth24_skip_up = 1;
        s_d24_skip_fb = GlRect{8, 4, 39, 19, 1};
        // Lies outside the 64 x 64 area compared below, so uploading it cannot disturb the check.
        up_add(100, 100, 101, 101);
        std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0ull);
        s_last_present_path = 0;
        s_outside.depth24 = false;
        depth24_upload_policy();

        EXPECT_EQ(s_depth24_skip_up, 0);
        EXPECT_EQ(s_d24_skip_fb.valid, 0);
        EXPECT_EQ(s_outside.span_resets, 1);
        EXPECT_EQ(s_force_present_remaining, 8);
        EXPECT_EQ(s_last_present_path, -1);
        EXPECT_EQ(s_present_dirty[5], ~0ull) << "presentation starts over";
        EXPECT_EQ(s_up_nrects, 0) << "the queue went up after the band";
        const std::vector<u32> hires = read_rgba(s_hr_fbo, 0, 0, 128, 128);
        const std::vector<u8> stencil = read_stencil(s_hr_fbo, 0, 0, 128, 128);
        const std::vector<u16> raw = read_raw(0, 0, 64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool band = x >= 8 && x <= 39 && y >= 4 && y <= 19;
                // Takes the top left texel of each 2 x 2 block; the read is 128 texels wide for 64
                // native pixels.
                const size_t h = static_cast<size_t>(y * 2) * 128 + x * 2;
                ASSERT_EQ(hires[h], band ? 0u : rgba(248, 248, 248, 255)) << x << "," << y << " dual " << dual;
                ASSERT_EQ(stencil[h], band ? 0 : 1) << x << "," << y;
                ASSERT_EQ(raw[y * 64 + x], band ? 0 : cpu(x, y)) << x << "," << y;
            }
        EXPECT_EQ(s_pack_dirty.valid, 1);
        EXPECT_EQ(s_pack_dirty.x0, 8);
        EXPECT_EQ(s_pack_dirty.y1, 19);
        // Blackening changes only the GL side. Without dual mode the CPU copy is then behind and
        // the band is marked for read-back; in dual mode the CPU copy stays the truth and only the
        // pack is left.
        EXPECT_EQ(s_gpu_dirty, dual ? 0 : 1);
        EXPECT_EQ(s_cpu_dirty.valid, dual ? 0 : 1);
        if (!dual) {
            EXPECT_EQ(s_cpu_dirty.x1, 39);
        }
        // The shutdown comes before the reset, since it still looks at the dirty state. The span
        // counter is not part of that reset and is cleared by hand for the second pass.
        gl_renderer_shutdown();
        reset_coherence_state();
        s_outside.span_resets = 0;
    }
}

TEST_F(GlCoherence, LeavingWithoutABandOnlyFlushesTheQueue)
{
    start(1);
    // The skip flag is set but no band is valid, so there is nothing to blacken and s_gpu_dirty
    // stays 0.
    s_depth24_skip_up = 1;
    up_add(0, 0, 1, 1);
    const u64 marks = s_probe_dirty_marks;
    depth24_upload_policy();
    EXPECT_EQ(s_up_nrects, 0);
    EXPECT_EQ(s_probe_dirty_marks - marks, 1u) << "only the upload's mark";
    EXPECT_EQ(s_outside.span_resets, 1);
    EXPECT_EQ(s_gpu_dirty, 0);
    s_outside.span_resets = 0;
    depth24_upload_policy();
    EXPECT_EQ(s_outside.span_resets, 0) << "not 24-bit and no skip: nothing";
}

TEST_F(GlCoherence, MovieFramesIntoTheBandStayInTheCpuCopy)
{
    start(1);
    show_24bit(0, 0, 320, 240); // band 480 x 240 words
    depth24_upload_policy();
    // Marked after the policy call, because entering the 24-bit mode empties the band.
    depth24_mark_scanout_band();
    struct Row {
        const char *what;
        int x, y, w, h;
        bool queued;
    };
    // The band holds 480 x 240 = 115200 words, half of which is 57600. 300 x 200 is 60000 and
    // stays in the CPU copy; 359 x 160 is 57440 and is queued. 256 x 256 is over half as well, yet
    // it is queued because neither side exceeds 256. The transfers at column 480 and row 240 start
    // just past the band's last column and row.
    const Row rows[] = {
        {"a frame of the band's size", 0, 0, 480, 240, false},
        {"a frame a little shorter", 0, 0, 360, 232, false},
        {"a frame a little taller", 0, 0, 360, 256, false},
        {"too short and too narrow for a frame, but half the band's area", 0, 0, 300, 200, false},
        {"too narrow and too small", 0, 0, 359, 160, true},
        {"wide but beside the band", 480, 0, 300, 240, true},
        {"wide but below the band", 0, 240, 480, 240, true},
        {"no side above 256", 0, 0, 256, 256, true},
    };
    for (const Row &row : rows) {
        s_up_nrects = 0;
        const u64 seq = s_coh_seq;
        up_queue_vram_transfer(row.x, row.y, row.w, row.h);
        EXPECT_EQ(s_up_nrects > 0, row.queued) << row.what;
        // The transfer is recorded whether or not it is queued, with inclusive corners.
        ASSERT_EQ(s_coh_seq, seq + 1) << row.what;
        const GlCohRecord &r = s_coh_ring[seq % GL_COH_RING_ENTRIES];
        EXPECT_EQ(r.kind, GL_COH_CPU_UPLOAD) << row.what;
        EXPECT_EQ(r.x1, row.x + row.w - 1) << row.what;
        EXPECT_EQ(r.y1, row.y + row.h - 1) << row.what;
    }

    s_up_nrects = 0;
    // A band over all of VRAM would hold back any frame. The transfer of the whole VRAM is queued
    // even so, and the band shrinks back to the 480 columns of the current display.
    s_d24_skip_fb = GlRect{0, 0, 1023, 511, 1};
    up_queue_vram_transfer(0, 0, 1024, 512);
    ASSERT_EQ(s_up_nrects, 1) << "the whole of VRAM goes up anyway";
    EXPECT_THAT(queue()[0], IsRect(0, 0, 1023, 511));
    EXPECT_EQ(s_d24_skip_fb.x1, 479) << "the band was forgotten and marked again";

    // The band itself stays valid here, so the result depends on the flag alone.
    s_depth24_skip_up = 0;
    s_up_nrects = 0;
    up_queue_vram_transfer(0, 0, 480, 240);
    EXPECT_EQ(s_up_nrects, 1) << "without the skip flag every transfer is queued";
}

} // namespace
