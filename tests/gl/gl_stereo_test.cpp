// Stereo eyes and local pairs on Mesa's llvmpipe under Xvfb: eye capture and its refusals, the
// staging and publication rules, the read-back (sizes, layout, the GL state it leaves alone), the
// PNG dumps and capture records, the presentation modes, the shared local-pair picture and the
// render-thread names of every entry. The link wraps the netplay permission and the 24-bit display
// question as the pass transaction's tests do.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_pass_txn.h"
#include "gl/gl_rth.h"
#include "gl/gl_stereo.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/present_shot.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"

extern "C" {
// Drives stereo capture on a live GL context from an opened eye pass to a published pair, and
// checks pixels, counters and GL state on the way. A test calls start to fill VRAM, then eye draws
// a rectangle and ends the pass into the staging pair; once both eyes are staged at one size,
// publishing makes that pair current and the other slot becomes the staging pair. Read-backs take
// the staging pair, and dumps are written during publication. The renderer keeps all this in
// statics, so the fixture has to undo it after each test.
int __wrap_render_pass_netplay_enabled(void) { return 0; }
// The linker's wrap option sends calls to the __wrap_ name, which has to be unmangled, hence the C
// linkage.
int __wrap_gpu_display_is_depth24(void) { return 0; }
}

namespace {

constexpr int kW = 1024;
constexpr int kH = 512;
// Five bits a channel with red lowest. A full channel of 31 is read back as 31 * 8 = 0xF8, and red
// again sits in the lowest byte.
constexpr u16 kRed = 0x001F, kBlue = 0x7C00, kGreen = 0x03E0;
// Colours as read back, without alpha (it carries the mask bit).
constexpr u32 kRedRgb = 0x0000F8u, kBlueRgb = 0xF80000u, kGreenRgb = 0x00F800u;
constexpr u32 rgb(u32 rgba) { return rgba & 0xFFFFFFu; }

// File statics, because the bind hook is a plain function pointer and cannot reach the fixture.
// Zero means not created; window() makes them and TearDown deletes them.
GLuint s_window_fbo = 0, s_window_tex = 0;
// Binds of 0 that come through the hook land on the test framebuffer; other names pass through.
// While s_window_fbo is 0 the real window is bound.
void redirect(GLenum target, GLuint framebuffer) { g_gl.BindFramebufferRaw(target, framebuffer ? framebuffer : s_window_fbo); }

class GlStereo : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        // The backend is given this buffer's address in start, so the vector must not be resized
        // afterwards.
        cpu_.assign(static_cast<size_t>(kW) * kH, 0);
    }
    void TearDown() override
    {
        // A failed ASSERT between begin and end leaves the pass open; it is closed here while the
        // context still exists.
        if (s_pass_active) transaction_restore_ex(0);
        // The hook goes before the framebuffer it points to, or a later bind of 0 would use a
        // deleted name.
        gl_set_fb_bind(nullptr);
        // A skipped test or a failed init has no context, and GL calls need one.
        if (s_ctx && s_window_fbo) g_gl.DeleteFramebuffers(1, &s_window_fbo);
        if (s_ctx && s_window_tex) g_gl.DeleteTextures(1, &s_window_tex);
        s_window_fbo = s_window_tex = 0;
        // Armed dumps, pairs and mode are renderer statics and would carry over into the next
        // test.
        gl_renderer_stereo_dump_arm(nullptr, 0);
        gl_renderer_stereo_reset();
        GlTest::TearDown();
        s_pb_valid = 0;
        // cpu_ dies with the fixture, so no pointer to VRAM is left set for the next test.
        s_vram = nullptr;
    }

    // The ASSERT inside returns from this helper alone; the calling test goes on and fails at its
    // own checks.
    void start(int scale)
    {
        // This is a request, set before init; s_hr_scale tells what was granted.
        s_req_scale = scale;
        ASSERT_EQ(gl_test::init().result, 1);
        GL_BACKEND.init(cpu_.data());
        // Corners are inclusive, so this opens the whole VRAM to drawing.
        GL_BACKEND.set_draw_area(0, 0, kW - 1, kH - 1);
        GL_BACKEND.set_mask_bits(0, 0);
        // The largest value is 1023 * 7 + 511 * 13 = 13804, so bit 15, the mask bit, stays clear.
        // Neighbouring pixels differ, which lets a rectangle that was not put back show up in a
        // comparison.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) cpu_[static_cast<size_t>(y) * kW + x] = static_cast<u16>((x * 7 + y * 13) & 0x7FFF);
        // Queues the whole pattern and sends it to the GL surface, so that tests start from known
        // pixels there and not just in cpu_.
        up_add(0, 0, kW - 1, kH - 1);
        flush_cpu_upload();
    }

    // Framebuffer 0 becomes a test framebuffer of w x h (the window's size).
    void window(int w, int h)
    {
        SDL_SetWindowSize(gl_test::window(), w, h);
        int pw = 0, ph = 0;
        // On a scaled display the pixel size can differ from the size asked for. The box
        // arithmetic needs window and texture to agree, so a mismatch ends the set-up.
        SDL_GetWindowSizeInPixels(gl_test::window(), &pw, &ph);
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        g_gl.GenTextures(1, &s_window_tex);
        g_gl.BindTexture(GL_TEXTURE_2D, s_window_tex);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(make_fbo(&s_window_fbo, s_window_tex, 0), 1);
        // Installed last, once s_window_fbo names a finished framebuffer.
        gl_set_fb_bind(redirect);
    }

    // One eye pass over the rectangle filled with a colour, then its end.
    static int eye(int which, int x, int y, int w, int h, u16 colour, int ok = 1)
    {
        // -1 marks a pass that never opened, distinct from the 0 of a refused end.
        if (gl_renderer_stereo_begin(x, y, w, h, 0) != 1) return -1;
        GL_BACKEND.fill_rect(x, y, w, h, colour);
        // The fill may still be queued; it has to be in the surface before the end captures it.
        flush_pending_batches();
        return gl_renderer_stereo_end(which, ok);
    }

    static int stage_pair(int w, int h, u16 left = kRed, u16 right = kBlue)
    {
        // Clears the mask left in this slot by an earlier pair. The && then skips the right eye if
        // the left one failed.
        gl_renderer_stereo_stage_reset();
        return eye(0, 16, 8, w, h, left) == 1 && eye(1, 16, 8, w, h, right) == 1 ? 1 : 0;
    }

    static GlStereoDiag diag()
    {
        GlStereoDiag d{};
        gl_renderer_stereo_diag(&d);
        return d;
    }

    // The slot that is not current: current 0 gives 1, current 1 gives 0. The reference follows
    // the slot, not the pair, so after a publication it has to be fetched again.
    static const StereoPair &staging_pair() { return s_stereo_pair[(s_stereo_current & 1) ^ 1]; }

    std::vector<u16> cpu_;
};

// ---- Eye ends ----

TEST_F(GlStereo, AnEyeEndAnswersByItsOkEyeAndSizeAndAlwaysClosesThePass)
{
    start(1);
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0) << "no pass open";
    // The mask has bit 0 for the left eye and bit 1 for the right. A pass ended with ok 0 answers
    // 1 yet stages nothing, so the answer alone does not prove an eye was captured.
    struct Case {
        const char *name;
        int eye, ok, answer;
        u32 mask;
    } cases[] = {
        {"a failed pass is not counted again", 0, 0, 1, 0},
        {"eye 2", 2, 1, 0, 0},
        {"negative eye", -1, 1, 0, 0},
        {"left", 0, 1, 1, 1},
        {"right", 1, 1, 1, 2},
    };
    for (const Case &c : cases) {
        // Without this the bit of an earlier case would still be in the mask.
        gl_renderer_stereo_stage_reset();
        EXPECT_EQ(eye(c.eye, 32, 32, 64, 48, kRed, c.ok), c.answer) << c.name;
        // Refused eyes must close the pass too, since the next case opens a new one.
        EXPECT_EQ(s_pass_active, 0) << c.name;
        EXPECT_EQ(staging_pair().staged, c.mask) << c.name;
    }
}

TEST_F(GlStereo, AStagedEyeHoldsThePassRectangleAtTheScaleAndVramIsPutBack)
{
    start(2);
    // The whole surface, not just the rectangle, so that a restore that spills over its edges is
    // also caught.
    const std::vector<u32> before = gl_test::read_rgba(s_hr_fbo, 0, 0, kW * 2, kH * 2);
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(gl_renderer_stereo_begin(100, 60, 40, 30, 0), 1);
    // A triangle leaves part of the rectangle uncovered, so the eye must hold the old picture
    // there as well as the new drawing.
    GL_BACKEND.draw_flat_triangle(100, 60, 139, 60, 100, 89, kGreen);
    flush_pending_batches();
    // Read before the end, which puts the old picture back. At scale 2 the rectangle 100, 60, 40 x
    // 30 becomes 200, 120, 80 x 60.
    const std::vector<u32> drawn = gl_test::read_rgba(s_hr_fbo, 200, 120, 80, 60);
    ASSERT_EQ(gl_renderer_stereo_end(0, 1), 1);
    const StereoEye &e = staging_pair().eye[0];
    ASSERT_EQ(e.w, 80);
    ASSERT_EQ(e.h, 60);
    EXPECT_TRUE(gl_test::read_rgba(e.fbo, 0, 0, 80, 60) == drawn);
    // Position and native size are kept in VRAM units; e.w and e.h above are scaled ones.
    EXPECT_EQ(staging_pair().src_x, 100);
    EXPECT_EQ(staging_pair().src_y, 60);
    EXPECT_EQ(staging_pair().native_w, 40);
    EXPECT_EQ(staging_pair().native_h, 30);
    EXPECT_TRUE(gl_test::read_rgba(s_hr_fbo, 0, 0, kW * 2, kH * 2) == before) << "the picture was restored";
}

TEST_F(GlStereo, AnEyeAboveAQuarterGigabyteIsRefused)
{
    start(6);
    // Scale 6 needs a surface 1024 * 6 = 6144 texels wide, and a smaller limit or budget lowers
    // it.
    if (s_hr_scale != 6) GTEST_SKIP() << "scale 6 is not available here";
    // 1024 x 512 at scale 6 is 301,989,888 bytes at 16 a pixel; 1024 x 455 is 268,369,920.
    gl_renderer_stereo_stage_reset();
    EXPECT_EQ(eye(0, 0, 0, kW, kH, kRed), 0);
    EXPECT_EQ(s_pass_active, 0);
    // A quarter gigabyte is 268,435,456 bytes. 455 is the tallest height that fits: 456 lines
    // would need 268,959,744.
    EXPECT_EQ(eye(1, 0, 0, kW, 455, kRed), 1);
    // The refused left eye left no bit, so the mask holds the right eye's 2 alone.
    EXPECT_EQ(staging_pair().staged, 2u);
}

// ---- Staging and publication ----

TEST_F(GlStereo, OnlyACompletePairOfOneSizeIsPublished)
{
    start(1);
    // Three values for each eye, left first, so offsets[3] becomes view_offset[1][0].
    const s32 offsets[6] = {-3, 0, 1, 3, 0, 1};
    ASSERT_EQ(stage_pair(32, 24), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(7, 1000, offsets), 1);
    GlStereoDiag d = diag();
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.pair_id, 7u);
    EXPECT_EQ(d.guest_cycle, 1000u);
    EXPECT_EQ(d.width, 32u);
    EXPECT_EQ(d.height, 24u);
    EXPECT_EQ(s_stereo_pair[s_stereo_current].view_offset[1][0], 3);

    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(eye(0, 16, 8, 32, 24, kRed), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(8, 2000, offsets), 0) << "left eye only";
    EXPECT_EQ(diag().pair_id, 7u) << "the previous pair stays current";

    // The refused publication kept the left eye, so adding the right one makes the mask 1 | 2 = 3.
    // Now it is the widths, 32 against 16, that block the pair.
    ASSERT_EQ(eye(1, 16, 8, 16, 24, kBlue), 1);
    EXPECT_EQ(diag().staged_mask, 3u);
    EXPECT_EQ(gl_renderer_stereo_publish(8, 2000, offsets), 0) << "eyes of different sizes";
    EXPECT_EQ(diag().pair_id, 7u);
}

TEST_F(GlStereo, ThePublishedPairsOldMaskStaysUntilTheNextStageReset)
{
    start(1);
    // Two eyes of 32 x 24 at four bytes a pixel, 6144 bytes.
    std::vector<u8> out(32u * 24u * 2u * 4u);
    ASSERT_EQ(stage_pair(32, 24), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(1, 0, nullptr), 1);
    ASSERT_EQ(stage_pair(32, 24), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(2, 0, nullptr), 1);
    // The second publication turned the first pair's slot back into the staging pair with its mask
    // untouched. The read-back therefore accepts old eyes, and a caller must reset the stage
    // before drawing new ones.
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(32, 24, out.data()), 1) << "the new staging pair kept mask 3";
    gl_renderer_stereo_stage_reset();
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(32, 24, out.data()), 0);
    ASSERT_EQ(eye(0, 16, 8, 32, 24, kRed), 1);
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(32, 24, out.data()), 0) << "one eye staged";
    ASSERT_EQ(eye(1, 16, 8, 32, 24, kBlue), 1);
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(32, 24, out.data()), 1);
}

// ---- Read-back ----

TEST_F(GlStereo, TheReadBackTakesSizesUpTo1024By512)
{
    start(1);
    ASSERT_EQ(stage_pair(32, 24), 1);
    // The largest accepted size stacks two eyes to 1024 x 1024 pixels, four bytes each, and this
    // buffer holds more than that.
    std::vector<u8> out(1025u * 1024u * 4u);
    // The staged eyes are 32 x 24, yet 1024 x 512 and 1 x 1 are answered: the size asked for need
    // not match the staged one.
    struct Case {
        int w, h;
        void *out;
        int answer;
    } cases[] = {
        {1024, 512, out.data(), 1}, {1, 1, out.data(), 1},    {1025, 512, out.data(), 0},
        {1024, 513, out.data(), 0}, {32, 0, out.data(), 0},   {0, 24, out.data(), 0},
        {32, 24, nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(c.w, c.h, c.out), c.answer) << c.w << " x " << c.h;
}

TEST_F(GlStereo, TheReadBackStacksLeftUnderRightInGlRowOrder)
{
    start(1);
    gl_renderer_stereo_stage_reset();
    // Each eye's first VRAM row is green, the rest the eye's colour.
    for (int which = 0; which < 2; ++which) {
        ASSERT_EQ(gl_renderer_stereo_begin(16, 8, 32, 24, 0), 1);
        GL_BACKEND.fill_rect(16, 8, 32, 24, which ? kBlue : kRed);
        // The green row marks which way up the eye is; a flipped read-back would show it in row 23
        // and not row 0.
        GL_BACKEND.fill_rect(16, 8, 32, 1, kGreen);
        flush_pending_batches();
        ASSERT_EQ(gl_renderer_stereo_end(which, 1), 1);
    }
    // Width 32 and two eyes of 24 rows: the left one starts at index 0, the right one at 24 * 32 =
    // 768.
    std::vector<u32> out(32u * 48u);
    ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(32, 24, out.data()), 1);
    EXPECT_EQ(rgb(out[0]), kGreenRgb) << "row 0 is the eye's first GL row";
    EXPECT_EQ(rgb(out[5u * 32u + 4u]), kRedRgb) << "left eye in rows 0 .. 23";
    EXPECT_EQ(rgb(out[23u * 32u + 31u]), kRedRgb);
    EXPECT_EQ(rgb(out[24u * 32u]), kGreenRgb) << "right eye from row 24";
    EXPECT_EQ(rgb(out[47u * 32u + 31u]), kBlueRgb);
}

TEST_F(GlStereo, TheReadBackLeavesTheStateItTouchesAsItFoundIt)
{
    start(1);
    ASSERT_EQ(stage_pair(32, 24), 1);
    // The state set below differs from GL's defaults, so a read-back that reset to defaults
    // instead of restoring would fail.
    GLuint fbo = 0, tex = 0, buffer = 0;
    g_gl.GenTextures(1, &tex);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    ASSERT_EQ(make_fbo(&fbo, tex, 0), 1);
    g_gl.GenBuffers(1, &buffer);
    // With a pack buffer bound, glReadPixels takes its pointer as an offset into that buffer, so
    // the read-back has to unbind it to reach out.
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Enable(GL_FRAMEBUFFER_SRGB);
    // Read and draw get different framebuffers, because restoring both from one saved name would
    // go unnoticed otherwise.
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_hr_fbo);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    // Rows 7 pixels apart would overlap for a picture 32 wide, and the skips would shift its
    // start, so the pixel checks show that these were neutralised for the read.
    g_gl.PixelStorei(GL_PACK_ROW_LENGTH, 7);
    g_gl.PixelStorei(GL_PACK_SKIP_ROWS, 3);
    g_gl.PixelStorei(GL_PACK_SKIP_PIXELS, 5);

    std::vector<u32> out(32u * 48u);
    ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(32, 24, out.data()), 1);
    EXPECT_EQ(rgb(out[0]), kRedRgb) << "read with no pack buffer, row length or skips";
    EXPECT_EQ(rgb(out[47u * 32u + 31u]), kBlueRgb);

    auto integer = [](GLenum what) {
        // -1 matches none of the expected values, so a query that writes nothing fails.
        GLint v = -1;
        g_gl.GetIntegerv(what, &v);
        return v;
    };
    EXPECT_TRUE(g_gl.IsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(g_gl.IsEnabled(GL_FRAMEBUFFER_SRGB));
    EXPECT_EQ(integer(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(fbo));
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(s_hr_fbo));
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(tex));
    EXPECT_EQ(integer(GL_PIXEL_PACK_BUFFER_BINDING), static_cast<GLint>(buffer));
    EXPECT_EQ(integer(GL_PACK_ALIGNMENT), 2);
    EXPECT_EQ(integer(GL_PACK_ROW_LENGTH), 7);
    EXPECT_EQ(integer(GL_PACK_SKIP_ROWS), 3);
    EXPECT_EQ(integer(GL_PACK_SKIP_PIXELS), 5);

    // Back to GL's defaults, with bindings released, before the objects are deleted and the
    // fixture tears down.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_FRAMEBUFFER_SRGB);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    g_gl.PixelStorei(GL_PACK_SKIP_ROWS, 0);
    g_gl.PixelStorei(GL_PACK_SKIP_PIXELS, 0);
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    g_gl.DeleteBuffers(1, &buffer);
    g_gl.DeleteFramebuffers(1, &fbo);
    g_gl.DeleteTextures(1, &tex);
}

// ---- Dumps and capture records ----

class GlStereoDump : public GlStereo {
protected:
    void SetUp() override
    {
        GlStereo::SetUp();
        if (IsSkipped()) return;
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/qf_stereo_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        // Dump folders are named relative to this root, so pictures land in the temporary folder.
        present_shot_set_captures_dir(root_.c_str());
        ASSERT_EQ(mkdir((root_ + "/pairs").c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // The captures folder outlives the test, so it is pointed elsewhere before the temporary
        // one is deleted.
        present_shot_set_captures_dir("captures");
        // root_ stays empty if SetUp was skipped or stopped early, and then there is nothing to
        // delete.
        if (!root_.empty()) std::filesystem::remove_all(root_);
        GlStereo::TearDown();
    }
    // The iterator throws if the folder is missing, so SetUp creates it even for tests that expect
    // no files.
    size_t file_count()
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(root_ + "/pairs")) ++n;
        return n;
    }
    std::string root_;
};

TEST_F(GlStereoDump, ThreeDecodablePicturesAreWrittenPerDumpedPair)
{
    start(1);
    ASSERT_EQ(stage_pair(32, 24), 1);
    // Armed for one pair; the files are written by the publication that follows, not by this call.
    gl_renderer_stereo_dump_arm("pairs", 1);
    const s32 offsets[6] = {-4, 1, 2, 4, 1, 2};
    ASSERT_EQ(gl_renderer_stereo_publish(42, 9000, offsets), 1);
    // left_r is the red of the first pixel and right_r that of the last. In the side-by-side
    // picture, 2 * 32 = 64 wide, these belong to different eyes: red on the left gives 0xF8, blue
    // on the right gives 0.
    struct Expected {
        const char *name;
        int w;
        u8 left_r, right_r;
    } files[] = {{"p000042_left.png", 32, 0xF8, 0xF8}, {"p000042_right.png", 32, 0, 0}, {"p000042_sbs.png", 64, 0xF8, 0}};
    for (const Expected &f : files) {
        int w = 0, h = 0, n = 0;
        // The final 3 forces three bytes a pixel, which the index below relies on: the last pixel
        // of the 64 x 24 picture starts at (23 * 64 + 63) * 3 = 4605.
        unsigned char *px = stbi_load((root_ + "/pairs/" + f.name).c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << f.name;
        EXPECT_EQ(w, f.w) << f.name;
        EXPECT_EQ(h, 24) << f.name;
        EXPECT_EQ(px[0], f.left_r) << f.name << ": first pixel";
        EXPECT_EQ(px[(static_cast<size_t>(h - 1) * w + (w - 1)) * 3], f.right_r) << f.name << ": last pixel";
        stbi_image_free(px);
    }
    EXPECT_EQ(file_count(), 3u);
    GlStereoCaptureRecord records[4];
    ASSERT_EQ(gl_renderer_stereo_capture_records(records, 4), 1u);
    EXPECT_EQ(records[0].pair_id, 42u);
    EXPECT_EQ(records[0].guest_cycle, 9000u);
    EXPECT_EQ(records[0].width, 32u);
    EXPECT_EQ(records[0].height, 24u);
    EXPECT_EQ(records[0].view_offset[1][0], 4);
    EXPECT_EQ(records[0].view_offset[1][2], 2);
    EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 4), 0u);
}

TEST_F(GlStereoDump, ArmingTakesAtMostAHundredDumpsAndRecords)
{
    start(1);
    // Both pairs staged once: each later publication finds the staging pair's old mask.
    ASSERT_EQ(stage_pair(8, 8), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(0, 0, nullptr), 1);
    ASSERT_EQ(stage_pair(8, 8), 1);
    gl_renderer_stereo_dump_arm("pairs", 250);
    // No eye is drawn here: both slots have mask 3, and each publication swaps them.
    for (u64 id = 1; id <= 101; ++id) ASSERT_EQ(gl_renderer_stereo_publish(id, id, nullptr), 1);
    EXPECT_EQ(file_count(), 300u) << "a hundred pairs of three files";
    // Publication 101 still succeeds; running out of dumps stops the files, not the pair.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/pairs/p000101_sbs.png"));
    std::vector<GlStereoCaptureRecord> records(200);
    ASSERT_EQ(gl_renderer_stereo_capture_records(records.data(), 200), 100u);
    // Pair 0 was published before arming and has no record, so index 99 holds id 100.
    EXPECT_EQ(records[99].pair_id, 100u);
}

TEST_F(GlStereoDump, AnEmptyOrOutsideFolderDisarms)
{
    start(1);
    ASSERT_EQ(stage_pair(8, 8), 1);
    // Refused are an empty name, an absolute path, and ".." at the start or further in, even
    // though one of these names the existing folder.
    for (const std::string &dir : {std::string(), root_ + "/pairs", std::string("../pairs"), std::string("pairs/../../x")}) {
        // Armed with a good folder first, so that the second call must cancel it and not merely
        // fail to arm.
        gl_renderer_stereo_dump_arm("pairs", 5);
        gl_renderer_stereo_dump_arm(dir.c_str(), 5);
        ASSERT_EQ(gl_renderer_stereo_publish(3, 0, nullptr), 1);
        EXPECT_EQ(file_count(), 0u) << "'" << dir << "'";
        // The next round publishes from the other slot, which needs both eyes too.
        ASSERT_EQ(stage_pair(8, 8), 1);
    }
}

// ---- Presentation ----

TEST_F(GlStereo, PresentationModesAndTheLocalPairSwitch)
{
    start(1);
    // Mode 2 is what the diagnosis reports for local pairs; it is reached through their own
    // switch, not here.
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
    EXPECT_EQ(diag().mode, 0u) << "refused modes are ignored";
    EXPECT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    EXPECT_EQ(diag().mode, 1u);
    ASSERT_EQ(stage_pair(8, 8), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(1, 0, nullptr), 1);
    // Puts eyes in the second slot as well, so that the later check sees both masks cleared.
    ASSERT_EQ(stage_pair(8, 8), 1);
    EXPECT_EQ(gl_renderer_stereo_set_presentation(0), 1);
    EXPECT_EQ(diag().valid, 1u) << "stereo on and off keeps the pair";

    // 5 stands for a nonzero switch value, which counts as on.
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(5), 1);
    GlStereoDiag d = diag();
    EXPECT_EQ(d.mode, 2u);
    EXPECT_EQ(d.valid, 0u) << "switching local pairs on forgets the pair";
    EXPECT_EQ(s_stereo_pair[0].staged | s_stereo_pair[1].staged, 0u);

    ASSERT_EQ(stage_pair(8, 8), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(2, 0, nullptr), 1);
    // Already on since the 5, so 1 is no change and the pair survives; a comparison of raw values
    // would have dropped it.
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
    EXPECT_EQ(diag().valid, 1u) << "the same state again changes nothing";
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(0), 1);
    EXPECT_EQ(diag().mode, 0u);
    EXPECT_EQ(diag().valid, 0u) << "switching local pairs off forgets the pair";
}

TEST_F(GlStereo, ResetForgetsPairsModeAndPresents)
{
    start(1);
    ASSERT_EQ(stage_pair(8, 8), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(1, 0, nullptr), 1);
    gl_renderer_local_pair_set_presentation(1);
    // Set by hand, since this test presents nothing and the counter would otherwise be 0 before
    // the reset too.
    s_stereo_presents = 5;
    gl_renderer_stereo_reset();
    const GlStereoDiag d = diag();
    EXPECT_EQ(d.valid, 0u);
    EXPECT_EQ(d.mode, 0u);
    EXPECT_EQ(d.presents, 0u);
    EXPECT_EQ(s_stereo_pair[0].staged | s_stereo_pair[1].staged, 0u);
}

TEST_F(GlStereo, TheLocalPairBoxIsEightByThreeCentred)
{
    struct Case {
        int win_w, win_h;
        // 8:3 is two 4:3 pictures side by side. 1280 x 720 is limited by width: 1280 * 3 / 8 =
        // 480, with (720 - 480) / 2 = 120 above and below. 1280 x 400 is limited by height: 400 *
        // 8 / 3 rounds down to 1066, and (1280 - 1066) / 2 = 107.
        s32 x, y, w, h;
    } cases[] = {{1280, 720, 0, 120, 1280, 480}, {1280, 400, 107, 0, 1066, 400}, {800, 300, 0, 0, 800, 300}};
    for (const Case &c : cases) {
        s32 x = -1, y = -1, w = -1, h = -1;
        stereo_local_pair_box(c.win_w, c.win_h, &x, &y, &w, &h);
        EXPECT_EQ(std::vector<s32>({x, y, w, h}), std::vector<s32>({c.x, c.y, c.w, c.h})) << c.win_w << "x" << c.win_h;
    }
}

TEST_F(GlStereo, TheSharedPictureFillsBothHalvesOfTheBox)
{
    start(1);
    window(1280, 720);
    // The picture in (100, 50) 400 x 300 of the window: green on its left, red on its right.
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    g_gl.ClearColor(0, 0, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    // With the scissor on, a clear paints just its rectangle, which draws the two halves without a
    // shader.
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(100, 50, 200, 300);
    g_gl.ClearColor(0, 1, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Scissor(300, 50, 200, 300);
    g_gl.ClearColor(1, 0, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Disable(GL_SCISSOR_TEST);

    // The four values go in as the picture's region and come back as the box it was drawn to, or
    // unchanged if nothing was done.
    s32 x = 100, y = 50, w = 400, h = 300;
    local_pair_present_shared(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<s32>({x, y, w, h}), std::vector<s32>({100, 50, 400, 300})) << "not in local-pair mode";

    gl_renderer_local_pair_set_presentation(1);
    // 1000 + 400 = 1400 runs past the window's 1280.
    s32 bad[4] = {1000, 50, 400, 300};
    local_pair_present_shared(&bad[0], &bad[1], &bad[2], &bad[3]);
    EXPECT_EQ(bad[0], 1000) << "a region outside the window is left alone";

    local_pair_present_shared(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<s32>({x, y, w, h}), std::vector<s32>({0, 120, 1280, 480}));
    // Read from the test framebuffer, which the hook puts in the place of framebuffer 0.
    const std::vector<u32> px = gl_test::read_rgba(s_window_fbo, 0, 0, 1280, 720);
    auto at = [&px](int px_x, int px_y) { return px[static_cast<size_t>(px_y) * 1280 + px_x]; };
    // Each half of the box is 640 wide, so the picture's colours change every 320 pixels; the
    // samples sit in the middle of the four strips.
    const std::vector<u32> across = {rgb(at(160, 360)), rgb(at(480, 360)), rgb(at(800, 360)), rgb(at(1120, 360))};
    EXPECT_EQ(across, std::vector<u32>({0x00FF00u, 0x0000FFu, 0x00FF00u, 0x0000FFu})) << "the picture in each half";
    // The box covers rows 120 to 599, so 60 and 660 lie on either side and must be black.
    EXPECT_EQ(rgb(at(640, 60)), 0u) << "outside the box";
    EXPECT_EQ(rgb(at(640, 660)), 0u);
}

// ---- The render thread ----

TEST_F(GlStereo, EachEntryTakesTheRenderThreadUnderItsOwnName)
{
    // Plain init and not start: the names are under test, so no VRAM picture or staged eye is
    // needed.
    ASSERT_EQ(gl_test::init().result, 1);
    ASSERT_TRUE(gl_test::start_render_thread());
    GlStereoDiag d{};
    GlStereoCaptureRecord record{};
    u32 pixels[4];
    struct Entry {
        const char *name;
        std::function<void()> call;
    };
    const std::vector<Entry> entries = {
        {"stereo_stage_reset", [] { gl_renderer_stereo_stage_reset(); }},
        {"capture_readback_pair", [&pixels] { gl_renderer_stereo_stage_readback_pair(1, 1, pixels); }},
        {"stereo_reset", [] { gl_renderer_stereo_reset(); }},
        {"stereo_set_presentation", [] { gl_renderer_stereo_set_presentation(0); }},
        {"local_pair_set_presentation", [] { gl_renderer_local_pair_set_presentation(0); }},
        {"stereo_end", [] { gl_renderer_stereo_end(0, 1); }},
        {"stereo_diag", [&d] { gl_renderer_stereo_diag(&d); }},
        {"stereo_dump_arm", [] { gl_renderer_stereo_dump_arm(nullptr, 0); }},
        {"stereo_capture_records", [&record] { gl_renderer_stereo_capture_records(&record, 1); }},
        {"stereo_publish", [] { gl_renderer_stereo_publish(0, 0, nullptr); }},
    };
    RtAcquireEvent events[8];
    for (const Entry &e : entries) {
        e.call();
        // Asks for a single event, expected to be the acquisition the call just made.
        ASSERT_GE(rt_acquire_events(events, 1), 1);
        EXPECT_STREQ(events[0].name, e.name);
        // Given back after each call so that the next entry has to acquire the thread itself,
        // under its own name.
        rt_release();
    }
    // The thread is stopped and the software backend selected before TearDown, so neither reaches
    // the next test.
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_SOFTWARE);
}

} // namespace
