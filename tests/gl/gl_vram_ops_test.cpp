// The OpenGL table's VRAM operations, slot by slot, on Mesa's llvmpipe under Xvfb: fills and their
// segments, copies under the mask settings, the mask stencil and its rebuild, the read-back family,
// the display read-out, the peek and the whole-VRAM comparison. The link wraps the render pass's
// refusal (a test can make it refuse) and the batch and window-queue flushes (counted; the batches
// are still drawn).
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
#include "gl/gl_present_dirty.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_sw_renderer.h"
#include "tests/gl/gl_test_window.h"

namespace {

// Shared between the link wraps below, which are plain C functions, and the tests. SetUp and
// TearDown both reset it, so a refusal left set by one test cannot reach the next.
struct Outside {
    const char *refuse = nullptr; // the operation the render pass refuses
    int batch_flushes = 0;
    int window_flushes = 0;
};
Outside s_outside;

} // namespace

extern "C" {
// The linker's --wrap option sends calls to pass_refuse_write here. The answer 1 means refused.
// The operation is compared by its text and the rectangle is ignored, so a null refuse lets
// everything through.
int __wrap_pass_refuse_write(const char *operation, int, int, int, int)
{
    return s_outside.refuse && std::string(operation) == s_outside.refuse ? 1 : 0;
}
// Under --wrap this name resolves to the wrapped function itself, which lets the wrap count a
// flush and still carry it out.
void __real_flush_pending_batches(void);
void __wrap_flush_pending_batches(void)
{
    ++s_outside.batch_flushes;
    __real_flush_pending_batches();
}
// Only counted: unlike the batch flush, nothing is forwarded to a real function.
void __wrap_hiw_flush_queue(void) { ++s_outside.window_flushes; }
}

namespace {

using gl_test::read_raw;
using gl_test::read_rgba;
using gl_test::read_stencil;

constexpr int kW = 1024;
constexpr int kH = 512;

// Red lands in the lowest byte and alpha in the highest. Nothing is masked, so each argument must
// be at most 255 or it spills into its neighbour.
u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

// Holds the real GL entry points while the recorders stand in for them, together with what the
// recorders saw. A null pointer means that entry point is not being recorded.
struct Recorded {
    PFNGLSCISSORPROC scissor = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit = nullptr;
    PFNGLCLEARPROC clear = nullptr;
    PFNGLDRAWARRAYSPROC draw = nullptr;
    int draws = 0;
    std::vector<std::array<int, 4>> scissors; // set while a clear follows
    std::vector<std::array<int, 4>> cleared;  // the scissor of each clear
    // The box of the latest Scissor call since recording began, all zero until there is one.
    // record_clear copies it, which ties each clear to the segment it was limited to.
    std::array<int, 4> last_scissor{};
    int blits = 0;
};
Recorded s_rec;

void APIENTRY record_scissor(GLint x, GLint y, GLsizei w, GLsizei h)
{
    s_rec.last_scissor = {x, y, w, h};
    s_rec.scissor(x, y, w, h);
}
// Takes the box from the last recorded Scissor call and does not ask GL whether the scissor test
// is enabled.
void APIENTRY record_clear(GLbitfield mask)
{
    s_rec.cleared.push_back(s_rec.last_scissor);
    s_rec.clear(mask);
}
void APIENTRY record_blit(GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield m,
                          GLenum filter)
{
    ++s_rec.blits;
    s_rec.blit(a, b, c, d, e, f, g, h, m, filter);
}

void APIENTRY record_draw(GLenum mode, GLint first, GLsizei count)
{
    ++s_rec.draws;
    s_rec.draw(mode, first, count);
}

// Saves the current entry points before replacing them, because each recorder forwards through
// s_rec. Call stop_recording before calling this again: otherwise the recorders would be saved as
// the real functions and would call themselves without end.
void record_gl()
{
    s_rec = Recorded{};
    s_rec.scissor = g_gl.Scissor;
    s_rec.blit = g_gl.BlitFramebuffer;
    s_rec.clear = g_gl.Clear;
    s_rec.draw = g_gl.DrawArrays;
    g_gl.DrawArrays = record_draw;
    g_gl.Scissor = record_scissor;
    g_gl.Clear = record_clear;
    g_gl.BlitFramebuffer = record_blit;
}

// Harmless when nothing is being recorded, since null pointers are skipped, so TearDown can call
// it after any test. It also empties the log, so expectations on s_rec must come before it.
void stop_recording()
{
    if (s_rec.scissor) g_gl.Scissor = s_rec.scissor;
    if (s_rec.clear) g_gl.Clear = s_rec.clear;
    if (s_rec.blit) g_gl.BlitFramebuffer = s_rec.blit;
    if (s_rec.draw) g_gl.DrawArrays = s_rec.draw;
    s_rec = Recorded{};
}

// Each test calls start to bring the renderer up, acts through GL_BACKEND, then compares the CPU
// copy with the GL surfaces. Many of the checks read the renderer's own s_ globals directly.
class GlVramOps : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp does not return from this function, so it has to be checked for
        // here.
        if (IsSkipped()) return;
        s_outside = Outside{};
        cpu_.assign(kW * kH, 0);
    }
    // The real entry points go back first, so the base teardown runs without the recorders. The
    // renderer's globals outlive the fixture and are put back by hand. s_vram is cleared because
    // cpu_, the memory given to the table's init, is freed with the fixture.
    void TearDown() override
    {
        stop_recording();
        GlTest::TearDown();
        s_mask_set = s_mask_check = 0;
        s_pass_active = s_fg_drawing = 0;
        s_stencil_valid = 1;
        s_stencil_stale = GlRect{};
        s_accurate_blend = 1;
        s_hd_native_authority = 0;
        sw_set_faithful_authority(0);
        s_vram = nullptr;
        s_outside = Outside{};
    }

    // The pipeline at a scale with the table bound to this test's CPU copy, everything uploaded.
    void start(int scale, bool dual = false)
    {
        gl_renderer_set_cpu_auth_dual(dual ? 1 : 0);
        s_req_scale = scale;
        // A failed ASSERT returns from start only; the calling test carries on.
        ASSERT_EQ(gl_test::init().result, 1);
        GL_BACKEND.init(cpu_.data());
        GL_BACKEND.set_draw_area(0, 0, kW - 1, kH - 1);
        GL_BACKEND.set_mask_bits(0, 0);
        gl_renderer_flush_cpu_uploads();
        // Zeroed last, so that flushes caused by the setup calls above do not count towards a
        // test's expectations.
        s_outside.batch_flushes = s_outside.window_flushes = 0;
    }

    // No wrapping here: x must be below 1024 and y below 512.
    u16 &cpu(int x, int y) { return cpu_[static_cast<size_t>(y) * kW + x]; }

    // Words put on both sides (the CPU copy and, uploaded, the GL surfaces).
    void put(int x, int y, int w, int h, const std::vector<u16> &words)
    {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) cpu(x + i, y + j) = words[static_cast<size_t>(j) * w + i];
        // The corners are inclusive, hence the - 1. Without the flush the words would sit only in
        // the CPU copy while the test goes on to look at the GL side.
        up_add(x, y, x + w - 1, y + h - 1);
        flush_cpu_upload();
    }

    // The GL side's words (packed from the hi-res surface).
    static std::vector<u16> gl_words(int x, int y, int w, int h)
    {
        // Starts as zeros, so a refused peek returns zeros along with the reported failure. EXPECT
        // is used because ASSERT cannot return from a function that yields a value.
        std::vector<u16> words(static_cast<size_t>(w) * h);
        EXPECT_EQ(gl_renderer_fbo_peek(x, y, w, h, words.data()), 1);
        return words;
    }

    // The table holds a raw pointer into this buffer, so it must not be resized while the renderer
    // is up. Writing to it directly changes the CPU side without telling GL.
    std::vector<u16> cpu_;
};

TEST_F(GlVramOps, AFillWrappingAtTheCornerClearsFourSegments)
{
    start(1);
    record_gl();
    const u64 seq = s_coh_seq;
    // 1000 + 100 = 1100 passes the right edge, so 24 columns stay at 1000 and 76 wrap to 0. 500 +
    // 20 = 520 passes the bottom, so 12 rows stay and 8 wrap. The comparison below also fixes the
    // order of the four clears.
    GL_BACKEND.fill_rect(1000, 500, 100, 20, 0x7C1F);
    const std::vector<std::array<int, 4>> want = {
        {1000, 500, 24, 12}, {0, 500, 76, 12}, {1000, 0, 24, 8}, {0, 0, 76, 8}};
    EXPECT_EQ(s_rec.cleared, want);
    ASSERT_EQ(s_coh_seq, seq + 1);
    // s_coh_seq counts records, so its value before the fill is the number of the fill's own
    // record, reduced to a ring slot.
    const GlCohRecord &r = s_coh_ring[seq % GL_COH_RING_ENTRIES];
    EXPECT_EQ(r.kind, GL_COH_FILL);
    EXPECT_EQ(r.x0, 1000);
    EXPECT_EQ(r.y0, 500);
    // One record covers all four segments with the unwrapped rectangle and inclusive ends: 1000 +
    // 100 - 1 = 1099.
    EXPECT_EQ(r.x1, 1099);
    EXPECT_EQ(r.y1, 519);
    stop_recording();
    // One point from each of the four segments. The two zero checks after the loop sit just past
    // the wrapped part, at column 76 and row 8.
    for (const auto &p : {std::array<int, 2>{1023, 511}, {75, 7}, {1000, 0}, {0, 511}})
        EXPECT_EQ(gl_words(p[0], p[1], 1, 1)[0], 0x7C1F) << p[0] << "," << p[1];
    EXPECT_EQ(gl_words(76, 0, 1, 1)[0], 0);
    EXPECT_EQ(gl_words(0, 8, 1, 1)[0], 0);
    EXPECT_EQ(s_gpu_dirty, 1) << "GL authority: the CPU copy is stale";
    EXPECT_EQ(cpu(1023, 511), 0);

    record_gl();
    GL_BACKEND.fill_rect(0, 0, 0, 10, 0x7FFF);
    GL_BACKEND.fill_rect(0, 0, 10, 0, 0x7FFF);
    EXPECT_TRUE(s_rec.cleared.empty()) << "an empty fill does nothing on the GL side";
}

TEST_F(GlVramOps, AWrappingFillMarksThePresentTilesOfEverySegment)
{
    start(1);
    // Drops the marks left by start, so that what remains afterwards comes from the fill alone.
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0ull);
    GL_BACKEND.fill_rect(1000, 500, 100, 20, 0x7C1F);
    // Columns 1000-1023 and 0-75, rows 500-511 and 0-7: tile columns 62-63 and 0-4, tile rows 31 and 0.
    const u64 columns = (3ull << 62) | 0x1Full;
    // A tile covers 16 x 16 words and a row's tiles are the bits of one u64: 1000 / 16 = 62 and 75
    // / 16 = 4 give bits 62-63 and 0-4. Checking every row also catches marks that should not be
    // there.
    for (int row = 0; row < GL_PRESENT_DIRTY_ROWS; ++row)
        EXPECT_EQ(s_present_dirty[row], row == 0 || row == 31 ? columns : 0ull) << "tile row " << row;
}

TEST_F(GlVramOps, FillColourFollowsTheColourBasisWithTheMaskBitClear)
{
    for (const int accurate : {1, 0}) {
        start(2);
        // Starts the pixel with bit 15 set, so the zero alpha and zero stencil expected below must
        // come from the fill.
        put(10, 10, 1, 1, {0x8000});
        s_accurate_blend = accurate;
        GL_BACKEND.fill_rect(10, 10, 1, 1, 0x4631); // k = 17 in every channel
        const u32 byte = accurate ? 17 * 8 : 140;  // 17 * 8 / 255, or 17 / 31 of 255 rounded
        // At scale 2 one VRAM word covers a 2 x 2 block of texels, so word (10, 10) begins at
        // texel (20, 20) and all four must match.
        const std::vector<u32> block = read_rgba(s_hr_fbo, 20, 20, 2, 2);
        EXPECT_EQ(std::count(block.begin(), block.end(), rgba(byte, byte, byte, 0)), 4) << "accurate " << accurate;
        const std::vector<u8> stencil = read_stencil(s_hr_fbo, 20, 20, 2, 2);
        EXPECT_EQ(std::count(stencil.begin(), stencil.end(), 0), 4);
        // Both bases must pack back to the same word: 136 and 140 each return to 17.
        EXPECT_EQ(gl_words(10, 10, 1, 1)[0], 0x4631);
        gl_renderer_shutdown();
    }
}

TEST_F(GlVramOps, WhoFillsDependsOnTheAuthority)
{
    // dual is handed to start, while pass and hd are set on the running renderer. software_fills
    // says whether the CPU copy must receive the fill as well.
    struct Row {
        const char *what;
        bool dual, pass, hd;
        bool software_fills;
    };
    const Row rows[] = {{"GL authority", false, false, false, false},
                        {"dual", true, false, false, true},
                        {"dual while a render pass draws", true, true, false, false},
                        {"HD-native", false, false, true, true}};
    for (const Row &row : rows) {
        start(1, row.dual);
        s_hd_native_authority = row.hd ? 1 : 0;
        s_pass_active = row.pass ? 1 : 0;
        GL_BACKEND.fill_rect(16, 16, 16, 4, 0x03E0);
        // Compares two truths, so a row fails both when the software fill is missing and when it
        // happens where it should not.
        EXPECT_EQ(cpu(16, 16) == 0x03E0, row.software_fills) << row.what;
        EXPECT_EQ(gl_words(31, 19, 1, 1)[0], 0x03E0) << row.what << ": GL fills in every mode";
        EXPECT_EQ(sw_faithful_authority(), 0) << row.what << ": faithful authority restored";
        s_pass_active = 0;
        s_hd_native_authority = 0;
        gl_renderer_shutdown();
        // Without this, a word filled by the software renderer in one row would still be there for
        // the next row to find.
        cpu_.assign(kW * kH, 0);
    }
}

TEST_F(GlVramOps, AWrappingCopyIsClippedOnTheGlSide)
{
    start(1);
    std::vector<u16> source(64 * 64);
    // The values run from 0x1000 to 0x1FFF, so each word is unique and names its source position,
    // and none has bit 15 set.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<u16>(0x1000 + i);
    put(960, 0, 64, 64, source);
    const u64 seq = s_coh_seq;
    record_gl();
    // Only 1024 - 1000 = 24 of the 64 columns lie before the right edge. The GL side copies those
    // and does not wrap the source, so the destination ends at column 23.
    GL_BACKEND.copy_rect(1000, 0, 0, 0, 64, 64);
    EXPECT_EQ(s_rec.blits, 1) << "one framebuffer blit into the scratch";
    EXPECT_EQ(s_rec.draws, 2) << "and two draws back";
    stop_recording();
    // The source is recorded before the destination, and both carry the clipped width.
    ASSERT_EQ(s_coh_seq, seq + 2);
    const GlCohRecord src = s_coh_ring[seq % GL_COH_RING_ENTRIES];
    const GlCohRecord dst = s_coh_ring[(seq + 1) % GL_COH_RING_ENTRIES];
    EXPECT_EQ(src.kind, GL_COH_COPY_SOURCE);
    EXPECT_EQ(src.x0, 1000);
    EXPECT_EQ(src.x1, 1023);
    EXPECT_EQ(dst.kind, GL_COH_COPY_DEST);
    EXPECT_EQ(dst.x1, 23);
    EXPECT_EQ(dst.y1, 63);
    EXPECT_EQ(s_cpu_dirty.x1, 23);
    // The block was put at x = 960, so column 1000 is its column 40.
    EXPECT_EQ(gl_words(0, 0, 1, 1)[0], source[40]) << "(1000, 0) came to (0, 0)";
    EXPECT_EQ(gl_words(23, 63, 1, 1)[0], source[63 * 64 + 63]);
    EXPECT_EQ(gl_words(24, 0, 1, 1)[0], 0) << "nothing beyond the 24 columns";
}

TEST_F(GlVramOps, CopiesHonourTheMaskSettingsOnBothPasses)
{
    for (const int scale : {1, 2}) {
        // Bit 0 of the counter is the set flag and bit 1 the check flag, which gives all four
        // combinations.
        for (int mask = 0; mask < 4; ++mask) {
            start(scale);
            const int set = mask & 1;
            const int check = mask >> 1;
            // Source: words without and with bit 15; destination: the same mix.
            const std::vector<u16> source = {0x001F, 0x801F, 0x03E0, 0x83E0};
            const std::vector<u16> dest = {0x7C00, 0x7C00, 0xFC00, 0xFC00};
            // Both rows go in while the mask settings are still off, as start leaves them.
            put(0, 0, 4, 1, source);
            put(0, 10, 4, 1, dest);
            GL_BACKEND.set_mask_bits(set, check);
            GL_BACKEND.copy_rect(0, 0, 0, 10, 4, 1);
            const std::vector<u16> got = gl_words(0, 10, 4, 1);
            for (int i = 0; i < 4; ++i) {
                // With check on, a destination word with bit 15 set survives: pixel 2 stays
                // 0xFC00. Other pixels take the source, plus bit 15 when set is on: pixel 0
                // becomes 0x801F.
                const bool kept = check && (dest[i] & 0x8000);
                const u16 want = kept ? dest[i] : static_cast<u16>(source[i] | (set ? 0x8000 : 0));
                EXPECT_EQ(got[i], want) << "scale " << scale << " mask " << mask << " pixel " << i;
                // Reads every texel of the word's block, so a stencil pass that covered only part
                // of it at scale 2 would show.
                const std::vector<u8> st = read_stencil(s_hr_fbo, i * scale, 10 * scale, scale, scale);
                const u8 bit = (want & 0x8000) ? 1 : 0;
                EXPECT_EQ(std::count(st.begin(), st.end(), bit), scale * scale)
                    << "stencil mirrors the mask bit: scale " << scale << " mask " << mask << " pixel " << i;
            }
            gl_renderer_shutdown();
        }
    }
}

TEST_F(GlVramOps, ACopyWhoseScratchCannotGrowLeavesTheGlSideAlone)
{
    start(1);
    put(0, 0, 2, 2, {1, 2, 3, 4});
    // A 32 x 32 copy needs more than the 16 x 16 recorded here, and the lowered limit on the next
    // line forbids growing to it.
    s_scratch_w = s_scratch_h = 16; // as if the scratch were small
    s_gl_max_dim = 16;
    const u64 seq = s_coh_seq;
    testing::internal::CaptureStdout();
    GL_BACKEND.copy_rect(0, 0, 100, 100, 32, 32);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quillfern: GL copy/stencil scratch 32x32 refused (GPU limit 16); kept at 16x16"),
              std::string::npos)
        << out;
    EXPECT_EQ(s_coh_seq, seq) << "no records";
    EXPECT_EQ(s_pack_dirty.valid, 0) << "no marks";
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(read_raw(100, 100, 1, 1)[0], 0);
}

TEST_F(GlVramOps, MaskBitsFlushOnlyWhenTheCheckChanges)
{
    start(1);
    GL_BACKEND.set_mask_bits(1, 0);
    // Changing only the set flag causes no flush. Across the four calls the check goes 0, 1, 1, 0,
    // which is two changes and so two flushes.
    EXPECT_EQ(s_outside.batch_flushes, 0);
    EXPECT_EQ(s_mask_set, 1);
    GL_BACKEND.set_mask_bits(1, 1);
    EXPECT_EQ(s_outside.batch_flushes, 1);
    EXPECT_EQ(s_mask_check, 1);
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(s_outside.batch_flushes, 1);
    GL_BACKEND.set_mask_bits(0, 0);
    EXPECT_EQ(s_outside.batch_flushes, 2);
    GL_BACKEND.set_draw_area(1, 2, 3, 4);
    GL_BACKEND.set_draw_offset(5, 6);
    EXPECT_EQ(s_outside.batch_flushes, 4) << "the draw area and offset always flush";
    EXPECT_EQ(s_area_x2, 3);
    EXPECT_EQ(s_off_y, 6);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GL_BACKEND.get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(y2, 4) << "the software renderer was told";
}

// Alpha written without the stencil (as a draw that stales it would), then mask checking on.
void scribble_alpha(int scale, int x0, int y0, int w, int h)
{
    // Coordinates are VRAM words, scaled to texels here. Clearing the colour buffer alone writes
    // alpha 1, the mask bit's counterpart, and leaves the stencil as it was, so the two disagree
    // afterwards.
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(x0 * scale, y0 * scale, w * scale, h * scale);
    g_gl.ClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

TEST_F(GlVramOps, TurningTheCheckOnRebuildsAnInvalidStencilFromAlpha)
{
    start(1);
    scribble_alpha(1, 100, 100, 50, 20);
    s_stencil_valid = 0;
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(s_stencil_valid, 1);
    // The window reaches past the scribbled area on all four sides, so a rebuild that marks too
    // much fails as well as one that marks too little.
    const std::vector<u8> st = read_stencil(s_hr_fbo, 90, 90, 80, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) {
            const bool masked = x + 90 >= 100 && x + 90 < 150 && y + 90 >= 100 && y + 90 < 120;
            ASSERT_EQ(st[static_cast<size_t>(y) * 80 + x], masked ? 1 : 0) << x + 90 << "," << y + 90;
        }
    // The rebuilt stencil keeps a checked copy off the masked pixels.
    put(0, 0, 1, 1, {0x001F});
    GL_BACKEND.copy_rect(0, 0, 120, 110, 1, 1);
    // The source word 0x001F has bit 15 clear, so a copy that got through would have cleared the
    // bit here.
    EXPECT_EQ(gl_words(120, 110, 1, 1)[0] & 0x8000, 0x8000);
}

TEST_F(GlVramOps, AtScaleFourOnlyTheStaleRectangleIsRebuiltInTiles)
{
    start(4);
    scribble_alpha(4, 0, 0, 600, 300);
    scribble_alpha(4, 700, 400, 10, 10); // outside the stale rectangle: left as it is
    s_stencil_valid = 0;
    // Inclusive corners in VRAM words, then the valid flag. 600 x 300 words at scale 4 make 2400 x
    // 1200 texels.
    s_stencil_stale = GlRect{0, 0, 599, 299, 1};
    record_gl();
    GL_BACKEND.set_mask_bits(0, 1);
    // 2400 texels need two tiles across and 1200 need one down. The reads below take the last
    // texel of the area, the first of the second tile, and the first one past the right edge.
    EXPECT_EQ(s_rec.blits, 2) << "2400 x 1200 texels in tiles of at most 2048 x 2048";
    stop_recording();
    EXPECT_EQ(s_stencil_stale.valid, 0);
    EXPECT_EQ(read_stencil(s_hr_fbo, 2399, 1199, 1, 1)[0], 1);
    EXPECT_EQ(read_stencil(s_hr_fbo, 2048, 0, 1, 1)[0], 1);
    EXPECT_EQ(read_stencil(s_hr_fbo, 2400, 0, 1, 1)[0], 0);
    EXPECT_EQ(read_stencil(s_hr_fbo, 2800, 1600, 1, 1)[0], 0) << "outside the stale rectangle";
}

TEST_F(GlVramOps, TheMaskStencilStateOfOneDraw)
{
    start(1);
    struct Row {
        int check, set;
        GLint func, ref, pass;
    };
    // With check on, only pixels whose stencil is 0 pass. The reference must then be 0, so
    // GL_REPLACE could write only 0; GL_INVERT turns the 0 into 1 to set the mask. With check off
    // every pixel passes and the reference, equal to set, is written.
    const Row rows[] = {{1, 1, GL_EQUAL, 0, GL_INVERT}, {1, 0, GL_EQUAL, 0, GL_KEEP},
                        {0, 1, GL_ALWAYS, 1, GL_REPLACE}, {0, 0, GL_ALWAYS, 0, GL_REPLACE}};
    for (const Row &row : rows) {
        // The check setting is read from the global, while set is passed as an argument.
        s_mask_check = row.check;
        mask_stencil_apply(row.set);
        GLint v = 0;
        g_gl.GetIntegerv(GL_STENCIL_FUNC, &v);
        EXPECT_EQ(v, row.func);
        g_gl.GetIntegerv(GL_STENCIL_REF, &v);
        EXPECT_EQ(v, row.ref);
        g_gl.GetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &v);
        EXPECT_EQ(v, row.pass);
        g_gl.GetIntegerv(GL_STENCIL_WRITEMASK, &v);
        // A write mask of 1 confines the changes to bit 0, which is why inverting 0 gives 1 and
        // not 255.
        EXPECT_EQ(v, 1);
    }
    g_gl.Disable(GL_STENCIL_TEST);
}

TEST_F(GlVramOps, ReadsAnswerFromTheReadBackCpuCopy)
{
    start(2);
    GL_BACKEND.fill_rect(32, 8, 16, 2, 0x5555 & 0x7FFF);
    // The fill left the CPU copy stale. The read has to bring it up to date first, which clears
    // s_gpu_dirty. The copy and the second fill below make it stale again for the next two
    // readers.
    EXPECT_EQ(GL_BACKEND.vram_read(40, 9), 0x5555);
    EXPECT_EQ(s_gpu_dirty, 0);
    GL_BACKEND.copy_rect(32, 8, 100, 50, 4, 1);
    u16 out[4] = {};
    GL_BACKEND.vram_transfer_out(100, 50, 4, 1, out);
    EXPECT_EQ(out[3], 0x5555);
    GL_BACKEND.fill_rect(0, 0, 16, 1, 0x001F);
    u32 pixels[16] = {};
    EXPECT_EQ(GL_BACKEND.render_display(pixels, 16, 0, 0, 16, 1), 16);
    // The mask drops the top byte. This read-out expands red 31 to 0xFF, where
    // gl_read_display_argb answers 0xF8.
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0xFF0000u) << "red, read back before the software read-out";
}

TEST_F(GlVramOps, WritesAndTransfersGoToBothSides)
{
    start(1);
    // Coordinates wrap at the VRAM size, so this lands on (5, 6).
    GL_BACKEND.vram_write(1024 + 5, 512 + 6, 0x1234);
    EXPECT_EQ(cpu(5, 6), 0x1234);
    const u16 block[4] = {0x8001, 0x0002, 0x0003, 0x8004};
    // Two columns from x = 1023 take in column 1023 and then column 0, so the last word of the
    // block lands on (0, 1).
    GL_BACKEND.vram_transfer_in(1023, 0, 2, 2, block);
    EXPECT_EQ(cpu(1023, 0), 0x8001);
    EXPECT_EQ(cpu(0, 1), 0x8004);
    // The words reach the GL surfaces with this flush. 0x8004 has bit 15 set, so its stencil value
    // becomes 1.
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(read_raw(5, 6, 1, 1)[0], 0x1234);
    EXPECT_EQ(read_raw(0, 1, 1, 1)[0], 0x8004);
    EXPECT_EQ(read_stencil(s_hr_fbo, 0, 1, 1, 1)[0], 1);
}

TEST_F(GlVramOps, ARefusedWriteChangesNeitherSide)
{
    start(1);
    put(0, 0, 1, 1, {0x0101});
    // The source for the copy row. Every operation below would put 0x7FFF at (0, 0), so a refusal
    // that leaked shows up there as a change from 0x0101.
    put(500, 500, 1, 1, {0x7FFF});
    struct Row {
        // Must match the name the renderer passes to pass_refuse_write, since the wrap compares
        // the text.
        const char *op;
        void (*act)();
    };
    const Row rows[] = {
        {"poke", [] { GL_BACKEND.vram_write(0, 0, 0x7FFF); }},
        {"upload", [] {
             static const u16 block[1] = {0x7FFF};
             GL_BACKEND.vram_transfer_in(0, 0, 1, 1, block);
         }},
        {"fill", [] { GL_BACKEND.fill_rect(0, 0, 16, 1, 0x7FFF); }},
        {"copy", [] { GL_BACKEND.copy_rect(500, 500, 0, 0, 1, 1); }},
    };
    for (const Row &row : rows) {
        const u64 seq = s_coh_seq;
        s_outside.refuse = row.op;
        row.act();
        s_outside.refuse = nullptr;
        EXPECT_EQ(s_coh_seq, seq) << row.op;
        // Pushing pending uploads and then reading back carries a stray change on either side
        // across to the other before both are checked.
        gl_renderer_flush_cpu_uploads();
        gl_renderer_sync_cpu();
        EXPECT_EQ(cpu(0, 0), 0x0101) << row.op;
        EXPECT_EQ(gl_words(0, 0, 1, 1)[0], 0x0101) << row.op;
    }
    s_outside.refuse = "copy"; // a pass that refuses copies lets a fill through
    rows[2].act();
    s_outside.refuse = nullptr;
    EXPECT_EQ(gl_words(0, 0, 1, 1)[0], 0x7FFF);
}

TEST_F(GlVramOps, DisplayReadOutRefusesBadPitchesAndAnswersOpaquePixels)
{
    start(1);
    put(0, 0, 4, 1, {0x001F, 0x03E0, 0x7C00, 0x0421});
    u32 out[64] = {};
    struct Row {
        int pitch;
        long capacity;
        int result;
    };
    // Pitch is in bytes and capacity in pixels. Four pixels need 16 bytes a row: 18 is not a
    // multiple of 4, 15 and 12 are too short, and a capacity of 3 cannot hold four pixels. A
    // refusal answers 0.
    const Row rows[] = {{16, 64, 4}, {18, 64, 0}, {15, 64, 0}, {12, 64, 0}, {16, 3, 0}};
    for (const Row &row : rows)
        EXPECT_EQ(gl_read_display_argb(0, 0, 4, 1, out, row.pitch, row.capacity, nullptr, nullptr), row.result)
            << "pitch " << row.pitch << " capacity " << row.capacity;
    int w = 0, h = 0;
    ASSERT_EQ(gl_read_display_argb(0, 0, 4, 1, out, 16, 64, &w, &h), 4);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(out[0], 0xFFF80000u) << "red 31 as 8 * 31, alpha 0xFF though the mask bit is clear";
    EXPECT_EQ(out[1], 0xFF00F800u);
    EXPECT_EQ(out[2], 0xFF0000F8u);
    // 0x0421 has 1 in every channel, and 1 * 8 = 8.
    EXPECT_EQ(out[3], 0xFF080808u);
    // 1021 + 4 = 1025: the read-out refuses a rectangle that leaves VRAM and does not wrap it.
    EXPECT_EQ(gl_read_display_argb(1021, 0, 4, 1, out, 16, 64, nullptr, nullptr), 0) << "past the right edge";
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 4, 1, out, 64, &w, &h), 4);
    EXPECT_EQ(gl_renderer_capture_display_hires(out, 16, 0, 0, 4, 1), 4);
    EXPECT_EQ(gl_renderer_capture_display_hires(out, 12, 0, 0, 4, 1), 0) << "pitch below 4 * w";
}

TEST_F(GlVramOps, DisplayReadOutAtTheOutputScaleWithARowPitch)
{
    start(2);
    put(10, 10, 2, 1, {0x001F, 0x8000});
    std::vector<u32> out(8 * 2, 0);
    // Two words by one at scale 2 make 4 x 2 pixels, hence the answer 8. The pitch of 32 bytes is
    // 8 pixels, so two rows need the full capacity of 16.
    ASSERT_EQ(gl_read_display_argb(10, 10, 2, 1, out.data(), 32, 16, nullptr, nullptr), 8);
    EXPECT_EQ(out[0], 0xFFF80000u);
    EXPECT_EQ(out[1], 0xFFF80000u);
    // 0x8000 is black with the mask bit set. It still comes out with alpha 0xFF, just as the red
    // word without the bit does.
    EXPECT_EQ(out[2], 0xFF000000u);
    EXPECT_EQ(out[8 + 3], 0xFF000000u) << "the second row starts a pitch further";
    EXPECT_EQ(out[4], 0u) << "the pitch's padding is left alone";
}

TEST_F(GlVramOps, PeekAnswersTheGlSideWithinVram)
{
    start(2);
    u16 words[4] = {};
    EXPECT_EQ(gl_renderer_fbo_peek(1020, 0, 5, 1, words), 0) << "x + w = 1025";
    EXPECT_EQ(gl_renderer_fbo_peek(0, 510, 1, 3, words), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 1, 1, words), 0);
    GL_BACKEND.fill_rect(1008, 100, 16, 1, 0x7C00);
    const u64 seq = s_coh_seq;
    ASSERT_EQ(gl_renderer_fbo_peek(1020, 100, 4, 1, words), 1);
    EXPECT_EQ(words[3], 0x7C00);
    EXPECT_EQ(cpu(1023, 100), 0) << "a peek does not read back";
    EXPECT_EQ(s_coh_ring[(s_coh_seq - 1) % GL_COH_RING_ENTRIES].kind, GL_COH_DEBUG_READ);
    // Asks only that the sequence moved on, not by how many records.
    EXPECT_GT(s_coh_seq, seq);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(1020, 100, 4, 1, words), 1);
}

TEST_F(GlVramOps, VramDiffCountsBoxesAndSamplesEvery977th)
{
    start(1);
    // Preset to a wrong value, so the 0 expected below proves that the call wrote it.
    u32 count = 99;
    s32 box[4] = {};
    s32 positions[8][2] = {};
    s16 values[8][2] = {};
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, positions, values), 1);
    EXPECT_EQ(count, 0u);
    // With no differences the box stays inverted: the minimum at the VRAM size and the maximum at
    // -1.
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[1], 512);
    EXPECT_EQ(box[2], -1);
    EXPECT_EQ(box[3], -1);
    // i + 1 is never 0, so each of the 2000 words differs from the zero on the GL side. They fill
    // row 0 and the first 976 words of row 1.
    for (int i = 0; i < 2000; ++i) cpu_[static_cast<size_t>(i)] = static_cast<u16>(i + 1); // behind GL's back
    // Differences 0, 977 and 1954 are sampled, three in all, and the answer is 4, against 1 when
    // nothing differed.
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, positions, values), 4);
    EXPECT_EQ(count, 2000u);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[1], 0);
    EXPECT_EQ(box[2], 1023);
    EXPECT_EQ(box[3], 1);
    EXPECT_EQ(positions[1][0], 977);
    EXPECT_EQ(positions[1][1], 0);
    // Difference 1954 lies in row 1 at column 1954 - 1024 = 930.
    EXPECT_EQ(positions[2][0], 1954 - 1024);
    EXPECT_EQ(positions[2][1], 1);
    // The GL word comes first and the CPU word second: 0 against 1954 + 1.
    EXPECT_EQ(values[2][0], 0);
    EXPECT_EQ(values[2][1], 1955);
    EXPECT_EQ(s_coh_ring[(s_coh_seq - 1) % GL_COH_RING_ENTRIES].kind, GL_COH_VRAM_DIFF);
}

TEST_F(GlVramOps, ScaleSlotsClampTheRequestAndAnswerTheOutputScale)
{
    start(2);
    // Requests are held to the range 1 to 32, so 40 becomes 32 and 0 becomes 1.
    GL_BACKEND.set_scale(40);
    EXPECT_EQ(s_req_scale, 32);
    GL_BACKEND.set_scale(0);
    EXPECT_EQ(s_req_scale, 1);
    EXPECT_EQ(GL_BACKEND.scale(), 2) << "the scale in use, not the request";
    EXPECT_EQ(sw_renderer_scale(), 1);
}

} // namespace
