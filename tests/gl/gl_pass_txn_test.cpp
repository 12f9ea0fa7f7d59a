// The GL side of a render pass on Mesa's llvmpipe under Xvfb: availability of each kind, the forced
// refusal, the render thread and the HD-native public copy at each entry, the rectangle,
// second-begin, backup-target, CPU-backup and generation refusals, the GL errors noted around a
// target's creation, targets kept by size and copies past the scissor, the byte-exact restore after
// a discarded pass (with outside writes journaled, overlapping ones undone newest first), the
// journal's last slot and its refusals, backup reuse, a committed local view, the wide backup's
// return, the capture rectangle and the verification. The link wraps the netplay permission and the 24-bit display question.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_interp.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_pass_txn.h"
#include "gl/gl_present.h"
#include "gl/gl_rth.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_test_hooks.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"

namespace {

// The answers of the two wrapped questions. They are plain globals so that a table of cases can
// switch them, and SetUp clears them.
int s_netplay_permits = 0;
int s_depth24 = 0;

} // namespace

extern "C" {
int __wrap_render_pass_netplay_enabled(void) { return s_netplay_permits; }
int __wrap_gpu_display_is_depth24(void) { return s_depth24; }
}

namespace {

using gl_test::read_raw;
using gl_test::read_rgba;
using gl_test::read_stencil;

constexpr int kW = 1024;
constexpr int kH = 512;

// Blending as a pass generation needs it: on, following guest flips at 60 Hz, with history.
void blending_ready()
{
    s_interp_on = 1;
    s_interp_suspended = 0;
    s_interp_source = 1;
    s_interp_source_hz = 60.0;
    s_interp_valid = 1;
    s_interp_source_path = 0;
}

// Undoes blending_ready and also clears the capture size that tests set beside it, so the next
// test starts without a blending source.
void blending_off()
{
    s_interp_on = s_interp_suspended = s_interp_source = s_interp_valid = 0;
    s_interp_source_hz = 0.0;
    s_interp_source_path = -1;
    s_interp_w = s_interp_h = 0;
}

int blit_count = 0;
// The real entry point, kept while a replacement is installed. Null means that nothing is
// replaced, which is how TearDown knows whether to put it back. The other saved pointers below
// work the same way.
PFNGLBLITFRAMEBUFFERPROC s_real_blit = nullptr;
void APIENTRY counting_blit(GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield m,
                            GLenum filter)
{
    ++blit_count;
    s_real_blit(a, b, c, d, e, f, g, h, m, filter);
}

PFNGLCHECKFRAMEBUFFERSTATUSPROC s_real_status = nullptr;
// While installed, each framebuffer checked looks incomplete although it was built correctly, so
// the refusal path of a target's creation runs.
GLenum APIENTRY unsupported_status(GLenum) { return GL_FRAMEBUFFER_UNSUPPORTED; }

// glTexImage2D answering with a driver error, as an allocation the driver refuses does.
PFNGLTEXIMAGE2DPROC s_real_tex_image = nullptr;
// The texture is really allocated and an error is raised afterwards, so the framebuffer would
// still be complete. The caller can fail only by looking at the GL error.
void APIENTRY erring_tex_image(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                               GLenum format, GLenum type, const void *pixels)
{
    s_real_tex_image(target, level, internal, w, h, border, format, type, pixels);
    g_gl.Enable(0xFFFF); // GL_INVALID_ENUM
}

PFNGLGENTEXTURESPROC s_real_gen_textures = nullptr;
// Name 0 is not a texture object of its own, so handing it out stands for a failure to create one.
void APIENTRY no_texture_names(GLsizei n, GLuint *names)
{
    for (GLsizei i = 0; i < n; ++i) names[i] = 0;
}

// Everything a discarded pass must leave as it found it.
struct Snapshot {
    // Hi-res colour and stencil cover VRAM at the current scale; the raw surface and the CPU copy
    // have one word per VRAM pixel.
    std::vector<u32> colour;
    std::vector<u8> stencil;
    std::vector<u16> raw, cpu;
    GlRect cpu_dirty, pack_dirty;
    std::vector<u64> tiles;
    // A copy of the used part of the pending upload list, because a pass can add to the list
    // itself.
    std::vector<GlUpRect> uploads;
    s32 gpu_dirty, stencil_valid, forced, last_path, last_x, last_y, last_w, last_h;
};

// Base of the transaction tests. The code under test keeps its state in globals, so SetUp and
// TearDown put back by hand what a test may have changed, including a pass that was left open on
// purpose.
class GlPassTxn : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (IsSkipped()) return;
        cpu_.assign(static_cast<size_t>(kW) * kH, 0);
        // 0 is a decided value. Tests that want the environment variable read set -1 instead, and
        // the same goes for the verification flag.
        s_pass_force_refuse = 0;
        s_pass_verify = 0;
        s_netplay_permits = 0;
        s_depth24 = 0;
    }
    void TearDown() override
    {
        // The real GL functions come back first, because closing an open pass below uses GL and
        // must not run into a failing replacement.
        if (s_real_blit) g_gl.BlitFramebuffer = s_real_blit;
        if (s_real_status) g_gl.CheckFramebufferStatus = s_real_status;
        if (s_real_gen_textures) g_gl.GenTextures = s_real_gen_textures;
        if (s_real_tex_image) g_gl.TexImage2D = s_real_tex_image;
        s_real_tex_image = nullptr;
        s_real_blit = nullptr;
        s_real_status = nullptr;
        s_real_gen_textures = nullptr;
        // Some tests end with their pass open. It is closed here while the context still exists,
        // before the base TearDown.
        if (s_pass_active) transaction_restore_ex(0);
        s_pass_journal.count = 0;
        blending_off();
        for (GlPassGeneration &g : s_pgen) g = GlPassGeneration{};
        s_pgen_current = s_pgen_write = -1;
        s_present_crop_dx = s_present_crop_dy = s_present_crop_w = s_present_crop_h = 0;
        // These modes change which kinds of pass are available, so one left on would make begins
        // in a later test fail.
        s_hiw = 0;
        g_gl_wide_w = 0;
        s_wide_fast = 0;
        s_hd_native_authority = 0;
        gl_renderer_set_cpu_auth_dual(0);
        GlTest::TearDown();
        s_pass_force_refuse = 0;
        s_pass_verify = 0;
        // A backup marked valid could be reused by a begin that asks for it, and the next test
        // must not be given this one's contents.
        s_pb_valid = 0;
        s_vram = nullptr;
        unsetenv("PSX_RENDER_PASS_REFUSE");
        unsetenv("PSX_RENDER_PASS_VERIFY");
    }

    // Starts the renderer at a scale and fills the three copies of VRAM with one known pattern.
    // Authority and scale are set before init. The draw area covers the whole of VRAM, so drawing
    // in the tests is not clipped.
    void start(int scale, bool dual = false)
    {
        gl_renderer_set_cpu_auth_dual(dual ? 1 : 0);
        s_req_scale = scale;
        ASSERT_EQ(gl_test::init().result, 1);
        GL_BACKEND.init(cpu_.data());
        GL_BACKEND.set_draw_area(0, 0, kW - 1, kH - 1);
        GL_BACKEND.set_mask_bits(0, 0);
        // A pattern with the mask bit set on some words, so that the stencil is not uniform.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                cpu(x, y) = static_cast<u16>((x * 7 + y * 13) & 0x7FFF) | ((x + y) % 5 == 0 ? 0x8000 : 0);
        // The corners are inclusive, hence the minus ones. The upload carries the pattern to the
        // GL side, and the stencils are rebuilt after it because they mirror the mask bits of the
        // uploaded words.
        up_add(0, 0, kW - 1, kH - 1);
        flush_cpu_upload();
        rebuild_mask_stencils();
    }

    // Words lie row by row, 1024 to a line. Writing through this reference goes past the backend,
    // as software drawing does.
    u16 &cpu(int x, int y) { return cpu_[static_cast<size_t>(y) * kW + x]; }

    Snapshot snapshot()
    {
        // Batched drawing is not yet on the surfaces, so it is flushed first. Otherwise two
        // snapshots of the same state could differ.
        flush_pending_batches();
        const int s = s_hr_scale;
        Snapshot n;
        n.colour = read_rgba(s_hr_fbo, 0, 0, kW * s, kH * s);
        n.stencil = read_stencil(s_hr_fbo, 0, 0, kW * s, kH * s);
        n.raw = read_raw(0, 0, kW, kH);
        n.cpu = cpu_;
        n.cpu_dirty = s_cpu_dirty;
        n.pack_dirty = s_pack_dirty;
        n.tiles.assign(s_present_dirty, s_present_dirty + GL_PRESENT_DIRTY_ROWS);
        n.uploads.assign(s_up_rects, s_up_rects + s_up_nrects);
        n.gpu_dirty = s_gpu_dirty;
        n.stencil_valid = s_stencil_valid;
        n.forced = s_force_present_remaining;
        n.last_path = s_last_present_path;
        n.last_x = s_last_dx;
        n.last_y = s_last_dy;
        n.last_w = s_last_dw;
        n.last_h = s_last_dh;
        return n;
    }

    // Bookkeeping values no pass would produce by itself.
    static void odd_bookkeeping()
    {
        // The numbers are unusual and differ from field to field, so a restore that resets a field
        // to its default or mixes up two of them is noticed.
        s_cpu_dirty = GlRect{3, 4, 50, 60, 1};
        s_pack_dirty = GlRect{7, 8, 90, 70, 1};
        for (int r = 0; r < GL_PRESENT_DIRTY_ROWS; ++r) s_present_dirty[r] = 0x0123456789ABCDEFull * (r + 1);
        s_force_present_remaining = 3;
        s_last_present_path = 1;
        s_last_dx = 16;
        s_last_dy = 8;
        s_last_dw = 320;
        s_last_dh = 240;
    }

    static void expect_same(const Snapshot &a, const Snapshot &b)
    {
        // The big copies are compared as a plain true or false, because an equality check would
        // print whole surfaces when it fails.
        EXPECT_TRUE(a.colour == b.colour) << "hi-res colour";
        EXPECT_TRUE(a.stencil == b.stencil) << "hi-res stencil";
        EXPECT_TRUE(a.raw == b.raw) << "raw surface";
        EXPECT_TRUE(a.cpu == b.cpu) << "CPU VRAM";
        EXPECT_EQ(std::memcmp(&a.cpu_dirty, &b.cpu_dirty, sizeof a.cpu_dirty), 0);
        EXPECT_EQ(std::memcmp(&a.pack_dirty, &b.pack_dirty, sizeof a.pack_dirty), 0);
        EXPECT_EQ(a.tiles, b.tiles);
        // Stops here if the counts differ, since the loop below indexes both lists by the first
        // one's size.
        ASSERT_EQ(a.uploads.size(), b.uploads.size());
        for (size_t i = 0; i < a.uploads.size(); ++i)
            EXPECT_EQ(std::memcmp(&a.uploads[i], &b.uploads[i], sizeof(GlUpRect)), 0);
        EXPECT_EQ(a.gpu_dirty, b.gpu_dirty);
        EXPECT_EQ(a.stencil_valid, b.stencil_valid);
        EXPECT_EQ(a.forced, b.forced);
        EXPECT_EQ(a.last_path, b.last_path);
        EXPECT_EQ(a.last_x, b.last_x);
        EXPECT_EQ(a.last_y, b.last_y);
        EXPECT_EQ(a.last_w, b.last_w);
        EXPECT_EQ(a.last_h, b.last_h);
    }

    // The reason of the latest begin, with a null reason turned into an empty string so that a
    // begin that succeeded compares equal to \"\".
    static std::string last_reason()
    {
        GlPassBeginDiag d{};
        gl_renderer_pass_begin_diag(&d);
        return d.reason ? d.reason : "";
    }

    std::vector<u16> cpu_;
};

// ---- Availability ----

struct AvailabilityCase {
    // One way to change a ready renderer and the answer expected from each kind of pass. 0 means
    // available; the other numbers are codes for the refusal.
    const char *name;
    std::function<void()> arrange;
    int pass, stereo, local_view, local_pair;
};

// Each row departs from a ready renderer. The ready row already has 2 for local views, which need
// dual authority, so they become available in the two dual rows while stereo is refused there.
// Blending matters to the pass column alone, and missing history has its own code, 6.
TEST_F(GlPassTxn, EachKindAnswersItsAvailabilityCode)
{
    start(1);
    const void *ctx = s_ctx;
    const std::vector<AvailabilityCase> cases = {
        {"ready", [] {}, 0, 0, 2, 0},
        {"no context", [] { s_ctx = nullptr; }, 1, 1, 1, 1},
        {"rasterisation off", [] { s_raster_ok = 0; }, 1, 1, 1, 1},
        {"blending off", [] { s_interp_on = 0; }, 1, 0, 2, 0},
        {"blending suspended", [] { s_interp_suspended = 1; }, 1, 0, 2, 0},
        {"source every present", [] { s_interp_source = 0; }, 1, 0, 2, 0},
        {"no source rate", [] { s_interp_source_hz = 0.0; }, 1, 0, 2, 0},
        {"no history", [] { s_interp_valid = 0; }, 6, 0, 2, 0},
        {"dual, netplay forbids", [] { s_cpu_auth_dual = 1; }, 2, 2, 0, 0},
        {"dual, netplay permits",
         [] {
             s_cpu_auth_dual = 1;
             s_netplay_permits = 1;
         },
         0, 2, 0, 0},
        {"HD-native", [] { s_hd_native_authority = 1; }, 0, 2, 2, 2},
        {"high-resolution window", [] { s_hiw = 1; }, 2, 2, 2, 2},
        {"wide surface", [] { g_gl_wide_w = 427; }, 0, 2, 2, 0},
        {"24-bit display", [] { s_depth24 = 1; }, 0, 1, 1, 1},
        {"forced refusal", [] { s_pass_force_refuse = 1; }, 2, 2, 2, 2},
    };
    for (const AvailabilityCase &c : cases) {
        // The state is made ready again before each row, because arrange changes globals and would
        // otherwise carry over to the next row.
        blending_ready();
        s_ctx = const_cast<void *>(ctx);
        s_raster_ok = 1;
        s_cpu_auth_dual = s_hd_native_authority = s_hiw = g_gl_wide_w = 0;
        s_netplay_permits = s_depth24 = 0;
        s_pass_force_refuse = 0;
        c.arrange();
        EXPECT_EQ(gl_renderer_pass_unavailable(), c.pass) << c.name;
        EXPECT_EQ(gl_renderer_pass_ready(), c.pass == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(gl_renderer_stereo_unavailable(), c.stereo) << c.name;
        EXPECT_EQ(gl_renderer_local_view_unavailable(), c.local_view) << c.name;
        EXPECT_EQ(gl_renderer_local_pair_unavailable(), c.local_pair) << c.name;
    }
    // The saved context and the modes go back so that teardown finds the renderer as it was
    // started.
    s_ctx = const_cast<void *>(ctx);
    s_raster_ok = 1;
    s_cpu_auth_dual = s_hd_native_authority = s_hiw = g_gl_wide_w = 0;
}

// An empty value, \"0\" and \"00\" leave passes on, while \"1\" and \"yes\" refuse them, so the
// value is not simply read as a number. Two queries are made under one capture, which shows that
// the message is printed once and not per query.
TEST_F(GlPassTxn, ForcedRefusalFollowsTheEnvironmentAndSaysSoOnce)
{
    start(1);
    struct Case {
        const char *value;
        int forced;
    };
    const std::string message = "quillfern: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n";
    for (const Case c : {Case{"0", 0}, Case{"", 0}, Case{"00", 0}, Case{"1", 1}, Case{"yes", 1}}) {
        setenv("PSX_RENDER_PASS_REFUSE", c.value, 1);
        // -1 means undecided, so the next query reads the variable again. Without it the first
        // case's answer would stand for the rest.
        s_pass_force_refuse = -1;
        testing::internal::CaptureStderr();
        const int first = gl_renderer_local_pair_unavailable();
        const int second = gl_renderer_stereo_unavailable();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(first, c.forced ? 2 : 0) << '"' << c.value << '"';
        EXPECT_EQ(second, c.forced ? 2 : 0) << '"' << c.value << '"';
        EXPECT_EQ(gl_test::count_of(err, message), c.forced) << '"' << c.value << '"';
    }
    // The variable still says \"yes\" from the last case, so an answer of 0 can come only from the
    // setter.
    gl_renderer_pass_force_refuse(0);
    EXPECT_EQ(gl_renderer_local_pair_unavailable(), 0) << "the setter overrides the environment";
}

// A public call and the name under which it is expected to take the render thread.
struct Entry {
    const char *name;
    std::function<void()> call;
};

// Every public entry that takes the render thread, under the name it takes it with.
std::vector<Entry> entries_taking_the_render_thread(GlPassBeginDiag *diag)
{
    // The order matters little for what is checked: a begin may be refused because an earlier one
    // is open, yet it still has to take the thread first. The diag pointer is captured as it is,
    // so the caller's variable must outlive the list.
    return {
        {"pass_unavailable", [] { gl_renderer_pass_unavailable(); }},
        {"stereo_unavailable", [] { gl_renderer_stereo_unavailable(); }},
        {"local_pair_unavailable", [] { gl_renderer_local_pair_unavailable(); }},
        {"pass_begin", [] { gl_renderer_pass_begin(0, 0, 8, 8, 1, 1, 0); }},
        {"local_view_begin", [] { gl_renderer_local_view_begin(0, 0, 8, 8); }},
        {"stereo_begin", [] { gl_renderer_stereo_begin(0, 0, 8, 8, 0); }},
        {"local_pair_begin", [] { gl_renderer_local_pair_begin(0, 0, 8, 8, 0); }},
        {"pass_end", [] { gl_renderer_pass_end(0, 0); }},
        {"local_view_end", [] { gl_renderer_local_view_end(0); }},
        {"pass_begin_diag", [diag] { gl_renderer_pass_begin_diag(diag); }},
        {"pass_force_refuse", [] { gl_renderer_pass_force_refuse(0); }},
        {"pass_leaks", [] { gl_renderer_pass_leaks(); }},
        {"pass_verify_vram", [] { gl_renderer_pass_verify_vram(); }},
        {"pass_journaled", [] { gl_renderer_pass_journaled(); }},
        {"pass_backups_reused", [] { gl_renderer_pass_backups_reused(); }},
    };
}

// The renderer with its render thread running, which the entries must take before touching GL.
void start_render_thread()
{
    // A failed assertion leaves this helper only, so callers check HasFatalFailure before they go
    // on.
    ASSERT_EQ(gl_test::init().result, 1);
    ASSERT_TRUE(gl_test::start_render_thread());
}

// Calls the entries one at a time and compares the latest acquisition with the expected name. The
// local view query is the exception: it neither holds the thread afterwards nor adds an event.
TEST_F(GlPassTxn, EachEntryTakesTheRenderThreadUnderItsOwnName)
{
    start_render_thread();
    if (HasFatalFailure()) return;
    GlPassBeginDiag diag{};
    RtAcquireEvent events[64];
    for (const Entry &e : entries_taking_the_render_thread(&diag)) {
        e.call();
        ASSERT_GE(rt_acquire_events(events, 1), 1);
        EXPECT_STREQ(events[0].name, e.name);
        // Given back after each call, so that the next entry has to take the thread itself and
        // leave an event under its own name.
        rt_release();
    }
    const int before = rt_acquire_events(events, 64);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);
    EXPECT_EQ(rt_held(), 0) << "local views are asked without the render thread";
    EXPECT_EQ(rt_acquire_events(events, 64), before);
    // A begin from the list may still be open, and it is closed while the render thread is there
    // to be stopped afterwards.
    if (s_pass_active) transaction_restore_ex(0);
    gl_renderer_render_thread_stop();
}

// The public copy is made stale and the private one current before each entry. The entry must then
// copy the private words over and point s_vram at the public copy before it works. The local view
// query must do neither.
TEST_F(GlPassTxn, UnderHdNativeAuthorityEachEntryWorksOnACurrentPublicVram)
{
    start_render_thread();
    if (HasFatalFailure()) return;
    s_hd_native_authority = 1;
    u16 *pub = s_rth_vram_pub, *priv = s_rth_vram_priv;
    ASSERT_NE(pub, priv);
    GlPassBeginDiag diag{};
    // Raised before each entry, from 0x4001 on, so a word left in the public copy by an earlier
    // entry cannot pass for a fresh one.
    u16 word = 0x4000;
    for (const Entry &e : entries_taking_the_render_thread(&diag)) {
        // As after a frame boundary: the render thread's private copy is the truth and is used.
        ++word;
        priv[12345] = word;
        pub[12345] = 0;
        s_vram = priv;
        e.call();
        EXPECT_EQ(rt_held(), 1) << e.name;
        EXPECT_EQ(pub[12345], word) << e.name << ": the private copy reached the public one";
        EXPECT_EQ(s_vram, pub) << e.name << ": the entry works on the public copy";
        rt_release();
    }
    priv[12345] = 0x7001;
    pub[12345] = 0;
    s_vram = priv;
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);
    EXPECT_EQ(pub[12345], 0) << "local views are asked without copying";
    EXPECT_EQ(s_vram, priv);
    if (s_pass_active) transaction_restore_ex(0);
    // Authority goes back to normal before the thread is stopped, so the shutdown runs in the mode
    // in which the thread was started.
    s_hd_native_authority = 0;
    gl_renderer_render_thread_stop();
}

// ---- Begin refusals ----

TEST_F(GlPassTxn, TheRectangleMustLieInVram)
{
    start(1);
    struct Case {
        int x, y, w, h, open;
    };
    // A rectangle may end exactly at the edge: 1000 + 24 = 1024 and 500 + 12 = 512 opens, and one
    // pixel more either way is refused. Negative origins and empty sizes are refused as well.
    for (const Case c : {Case{0, 0, 1024, 512, 1}, Case{1, 0, 1024, 512, 0}, Case{0, 1, 1024, 512, 0},
                         Case{1000, 500, 24, 12, 1}, Case{1000, 500, 25, 12, 0}, Case{1000, 500, 24, 13, 0},
                         Case{-1, 0, 10, 10, 0}, Case{0, -1, 10, 10, 0}, Case{0, 0, 0, 10, 0}, Case{0, 0, 10, 0, 0}}) {
        // A local pair is used here and in many tests below because it needs neither blending nor
        // dual authority, so it opens on a freshly started renderer.
        EXPECT_EQ(gl_renderer_local_pair_begin(c.x, c.y, c.w, c.h, 0), c.open) << c.x << "," << c.y << " " << c.w
                                                                               << "x" << c.h;
        EXPECT_EQ(s_pass_active, c.open);
        if (!c.open) {
            EXPECT_EQ(last_reason(), "rect_range");
        }
        // Called after refused begins too: with no pass open, an end leaves the state closed.
        gl_renderer_pass_end(0, 0);
        EXPECT_EQ(s_pass_active, 0);
    }
}

// The refused begin must not touch the stored rectangle, because the open pass needs it for its
// restore and for telling inside writes from outside ones. TearDown closes the pass.
TEST_F(GlPassTxn, ASecondBeginIsRefusedAndTheFirstPassStaysOpen)
{
    start(1);
    ASSERT_EQ(gl_renderer_local_pair_begin(100, 50, 64, 32, 0), 1);
    EXPECT_EQ(gl_renderer_local_pair_begin(200, 60, 16, 16, 0), 0);
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_active");
    EXPECT_EQ(d.active, 1);
    EXPECT_EQ(s_pass_active, 1);
    EXPECT_EQ(s_pass_x, 100);
    EXPECT_EQ(s_pass_y, 50);
    EXPECT_EQ(s_pass_w, 64);
    EXPECT_EQ(s_pass_h, 32);
}

TEST_F(GlPassTxn, AnUnavailableKindIsRefusedWithItsStatus)
{
    start(1);
    // start(1) leaves dual authority off, so the kind answers 2 and the begin passes that code on
    // as its status.
    EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 16, 16), 0) << "local views need CPU-authority dual";
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_status");
    EXPECT_EQ(d.status, 2);
    EXPECT_EQ(s_pass_active, 0);
}

// ---- The restore ----

TEST_F(GlPassTxn, ADiscardedPassLeavesEverythingByteForByte)
{
    // At scale 2 a VRAM pixel covers 2 x 2 hi-res pixels, so a restore that mixed up the two units
    // would show.
    start(2);
    odd_bookkeeping();
    const Snapshot before = snapshot();
    const u64 journaled = gl_renderer_pass_journaled();
    const u32 leaks = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_local_pair_begin(100, 100, 200, 150, 0), 1);
    // Setting the mask bit makes the drawing change the stencil as well as the colour, so the
    // restore of both is put to the test.
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.draw_flat_triangle(110, 110, 280, 120, 150, 240, 0x001F);
    GL_BACKEND.fill_rect(120, 200, 48, 32, 0x7C00);
    cpu(130, 130) = 0x1234; // the software side drawing inside
    // This fill and the single word after it lie outside 100,100 200x150. The backup of the
    // rectangle does not hold them, so each needs a journal entry of its own.
    GL_BACKEND.fill_rect(500, 400, 40, 30, 0x03E0);
    GL_BACKEND.vram_write(700, 20, 0x4321);
    GL_BACKEND.set_mask_bits(0, 0);
    // The batches go first, since packing can pass on only what has reached the hi-res surface.
    flush_pending_batches();
    pack_flush(); // the raw surface takes the pass's drawing too
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 2) << "both outside writes journaled";
    EXPECT_EQ(cpu(700, 20), 0x4321) << "the journaled poke was performed";
    // Shows that the pass really changed colour, stencil and raw surface. Without this the
    // comparison at the end would also hold for a pass that did nothing.
    const Snapshot during = snapshot();
    EXPECT_FALSE(during.colour == before.colour) << "the pass drew";
    EXPECT_FALSE(during.stencil == before.stencil) << "the pass set mask bits";
    EXPECT_FALSE(during.raw == before.raw) << "the pass reached the raw surface";
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(s_pass_active, 0);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    expect_same(before, snapshot());
}

// The fills share the square from 220 to 239, and the second entry's copy holds the first fill's
// colour there. Undone oldest first, that colour would be put back last and stay. Newest first,
// the first entry's copy has the last word and holds the picture from before the pass.
TEST_F(GlPassTxn, OverlappingOutsideWritesAreUndoneNewestFirst)
{
    start(2);
    const Snapshot before = snapshot();
    const u64 journaled = gl_renderer_pass_journaled();
    ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 64, 64, 0), 1);
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.fill_rect(200, 200, 40, 40, 0x001F);
    GL_BACKEND.fill_rect(220, 220, 40, 40, 0x03E0); // its copy holds the first fill's colours
    GL_BACKEND.vram_write(230, 230, 0x7C00); // inside an area already kept: no new entry
    GL_BACKEND.set_mask_bits(0, 0);
    flush_pending_batches();
    pack_flush();
    ASSERT_EQ(gl_renderer_pass_journaled(), journaled + 2);
    gl_renderer_pass_end(0, 0);
    expect_same(before, snapshot());
}

TEST_F(GlPassTxn, TheLastJournalSlotWidensToAllVramAndLaterWritesPass)
{
    start(1);
    const Snapshot before = snapshot();
    const u64 journaled = gl_renderer_pass_journaled();
    const u32 leaks = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 64, 64, 0), 1);
    // The fills stand on a grid of 16 to a row, 32 pixels apart and 8 wide, all outside the pass.
    // None lies in an area already kept, so each takes a slot of its own and one slot is left.
    for (int i = 0; i < 63; ++i) GL_BACKEND.fill_rect(100 + (i % 16) * 32, 100 + (i / 16) * 32, 8, 8, 0x7FFF);
    EXPECT_EQ(s_pass_journal.count, 63);
    // The write that takes the last slot is kept as the whole of VRAM instead of its own 20 x 20
    // pixels. Whatever is written afterwards lies inside that entry and needs no further slot, so
    // the journal cannot run out on this path.
    GL_BACKEND.fill_rect(900, 450, 20, 20, 0x001F);
    ASSERT_EQ(s_pass_journal.count, 64);
    EXPECT_EQ(s_pass_journal.x[63], 0);
    EXPECT_EQ(s_pass_journal.y[63], 0);
    EXPECT_EQ(s_pass_journal.w[63], 1024);
    EXPECT_EQ(s_pass_journal.h[63], 512);
    GL_BACKEND.fill_rect(300, 300, 10, 10, 0x03E0);
    GL_BACKEND.vram_write(1000, 10, 0x5555);
    EXPECT_EQ(s_pass_journal.count, 64);
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 64);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    gl_renderer_pass_end(0, 0);
    expect_same(before, snapshot());
}

// A write that cannot be undone must not happen, so it is dropped and counted. The journal is
// filled directly with single pixels here, which bypasses the widening of its last slot.
TEST_F(GlPassTxn, AWriteThatCannotBeJournaledIsSkippedCountedAndPrintedEightTimes)
{
    start(1);
    ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 64, 64, 0), 1);
    // A full journal that does not cover the write: the normal path widens the last slot instead.
    for (int i = 0; i < RENDER_PASS_JOURNAL_SLOTS; ++i)
        ASSERT_EQ(render_pass_journal_add(&s_pass_journal, cpu_.data(), kW, 100 + i, 100, 1, 1), i);
    // Read before the fills, to show afterwards that the area did not change.
    const std::vector<u16> untouched = gl_test::peek_words(600, 300, 4);
    s_pass_leaks = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) GL_BACKEND.fill_rect(600, 300, 4, 2, 0x7C1F);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gl_renderer_pass_leaks(), 10u);
    // The counter records the ten refusals although messages stop after eight, so a long run of
    // refusals does not flood the output.
    EXPECT_EQ(gl_test::count_of(err, "quillfern: render pass refused fill 600,300 4x2 outside 0,0 64x64\n"), 8);
    EXPECT_EQ(gl_test::count_of(err, "quillfern: render pass refused"), 8);
    flush_pending_batches();
    EXPECT_EQ(gl_test::peek_words(600, 300, 4), untouched) << "the refused fill was skipped";
}

// The status function is replaced after the begin, so the backup is made normally and the
// journal's own target fails. The fill has an unusual size because targets are kept by size, and
// one that fitted would be reused without a check.
TEST_F(GlPassTxn, AFailedJournalTargetRefusesTheWrite)
{
    start(1);
    ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 64, 64, 0), 1);
    const u32 leaks = gl_renderer_pass_leaks();
    s_real_status = g_gl.CheckFramebufferStatus;
    g_gl.CheckFramebufferStatus = unsupported_status;
    testing::internal::CaptureStdout();
    GL_BACKEND.fill_rect(333, 222, 7, 5, 0x7C1F);
    testing::internal::GetCapturedStdout();
    g_gl.CheckFramebufferStatus = s_real_status;
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks + 1);
    // No entry is left behind: the restore would otherwise copy back from a target that holds
    // nothing. The zero size keeps the failed target from being taken for a reusable one.
    EXPECT_EQ(s_pass_journal.count, 0);
    EXPECT_EQ(s_pass_journal_gl[0].hr_w, 0u);
    EXPECT_EQ(s_pass_journal_gl[0].hr_h, 0u);
}

TEST_F(GlPassTxn, AFailedBackupTargetRefusesTheBeginWithItsName)
{
    start(1);
    pass_txn_forget_objects(); // no target left from an earlier pass to reuse
    s_real_status = g_gl.CheckFramebufferStatus;
    g_gl.CheckFramebufferStatus = unsupported_status;
    // The failure is expected, so what the code prints about it is kept out of the test's output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_local_pair_begin(10, 10, 32, 32, 0), 0);
    testing::internal::GetCapturedStdout();
    g_gl.CheckFramebufferStatus = s_real_status;
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "backup_hr");
    EXPECT_STREQ(d.resource, "backup_hr");
    // The diagnostics keep the status the driver gave, not just the fact that the target failed.
    EXPECT_EQ(d.fbo_status, static_cast<s32>(GL_FRAMEBUFFER_UNSUPPORTED));
    EXPECT_EQ(s_pb_hr.w, 0u);
    EXPECT_EQ(s_pb_hr.h, 0u);
    EXPECT_EQ(s_pass_active, 0);
    EXPECT_EQ(s_pb_valid, 0);
}

// A target forgotten with its GL objects deleted, so that the next backup must make it again.
void drop_target(GlPassTarget *t)
{
    if (t->fbo) g_gl.DeleteFramebuffers(1, &t->fbo);
    if (t->tex) g_gl.DeleteTextures(1, &t->tex);
    if (t->rb) g_gl.DeleteRenderbuffers(1, &t->rb);
    *t = GlPassTarget{};
}

// A backup target made after the hi-res one, with the name under which its failure is reported and
// the size it should have once it is made again.
struct LaterTargetCase {
    const char *name;
    GlPassTarget *target;
    u32 w, h; // at scale 2
};

// Makes one later target fail at a time. The begin must name it, leave the pass closed and mark
// the backup invalid, yet keep the hi-res target, which is still usable. The next begin asks for
// reuse and must copy again, because the contents are no longer vouched for.
TEST_F(GlPassTxn, ALaterBackupTargetThatFailsRefusesWithItsNameAndKeepsWhatWasDone)
{
    start(2);
    // 426 is the 320 pixels of the normal picture with a margin of 53 on each side.
    GL_BACKEND.wide_configure(426, 53);
    GL_BACKEND.wide_set_target(320);
    ASSERT_GE(wide_slot_of_base(320), 0);
    // The raw target is sized in VRAM pixels, 160 x 120, while the wide one is as wide as the wide
    // surface and both its sides are scaled by 2.
    for (const LaterTargetCase &c : {LaterTargetCase{"backup_raw", &s_pb_raw, 160, 120},
                                     LaterTargetCase{"backup_wide", &s_pb_wide, 426 * 2, 120 * 2}}) {
        ASSERT_EQ(gl_renderer_local_pair_begin(320, 100, 160, 120, 0), 1) << c.name;
        gl_renderer_pass_end(0, 0);
        ASSERT_EQ(s_pb_valid, 1);
        const GLuint hr_fbo = s_pb_hr.fbo;
        // Dropping just this target makes it the one that has to be created; the others still fit
        // by size and are not checked again.
        drop_target(c.target);
        s_real_status = g_gl.CheckFramebufferStatus;
        g_gl.CheckFramebufferStatus = unsupported_status;
        testing::internal::CaptureStdout();
        EXPECT_EQ(gl_renderer_local_pair_begin(320, 100, 160, 120, 0), 0) << c.name;
        testing::internal::GetCapturedStdout();
        g_gl.CheckFramebufferStatus = s_real_status;
        // Cleared after the function is put back, so that TearDown does not take it for a
        // replacement still in place.
        s_real_status = nullptr;
        GlPassBeginDiag d{};
        gl_renderer_pass_begin_diag(&d);
        EXPECT_STREQ(d.reason, c.name);
        EXPECT_STREQ(d.resource, c.name);
        EXPECT_EQ(d.fbo_status, static_cast<s32>(GL_FRAMEBUFFER_UNSUPPORTED)) << c.name;
        EXPECT_EQ(c.target->w, 0u) << c.name;
        EXPECT_EQ(c.target->h, 0u) << c.name;
        EXPECT_EQ(s_pb_hr.fbo, hr_fbo) << c.name << ": the hi-res target made before stays";
        EXPECT_EQ(s_pass_active, 0) << c.name;
        EXPECT_EQ(s_pb_valid, 0) << c.name << ": the backup was marked invalid";
        const u64 reused = gl_renderer_pass_backups_reused();
        ASSERT_EQ(gl_renderer_local_pair_begin(320, 100, 160, 120, 1), 1) << c.name;
        EXPECT_EQ(gl_renderer_pass_backups_reused(), reused) << c.name << ": the backup is taken again";
        EXPECT_EQ(c.target->w, c.w) << c.name;
        EXPECT_EQ(c.target->h, c.h) << c.name;
        gl_renderer_pass_end(0, 0);
    }
}

// An error already pending is taken up and noted before the creation, so that it is not blamed on
// the new target and the begin still succeeds. An error raised by the creation itself is noted
// apart from it and refuses the begin, even if the framebuffer is complete.
TEST_F(GlPassTxn, ATargetCreationNotesTheErrorPendingBeforeItAndTheOneItRaises)
{
    start(1);
    ASSERT_EQ(gl_renderer_local_pair_begin(10, 20, 64, 48, 0), 1);
    gl_renderer_pass_end(0, 0);
    // Only the raw target is made again (the last creation); the hi-res one is reused by size.
    drop_target(&s_pb_raw);
    g_gl.Enable(0xFFFF); // an error left by earlier work
    ASSERT_EQ(gl_renderer_local_pair_begin(10, 20, 64, 48, 0), 1);
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_EQ(d.gl_error_before, static_cast<s32>(GL_INVALID_ENUM));
    EXPECT_EQ(d.gl_error, static_cast<s32>(GL_NO_ERROR));
    EXPECT_EQ(d.fbo_status, static_cast<s32>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_STREQ(d.resource, "backup_raw");
    gl_renderer_pass_end(0, 0);

    drop_target(&s_pb_raw);
    // From here on the creation raises the error itself. This is the reverse of the first half,
    // where the error came from earlier work.
    s_real_tex_image = g_gl.TexImage2D;
    g_gl.TexImage2D = erring_tex_image;
    EXPECT_EQ(gl_renderer_local_pair_begin(10, 20, 64, 48, 0), 0);
    g_gl.TexImage2D = s_real_tex_image;
    s_real_tex_image = nullptr;
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "backup_raw");
    EXPECT_EQ(d.gl_error_before, static_cast<s32>(GL_NO_ERROR));
    EXPECT_EQ(d.gl_error, static_cast<s32>(GL_INVALID_ENUM));
    EXPECT_EQ(s_pb_raw.w, 0u) << "a failed target has no size";
    EXPECT_EQ(s_pb_raw.h, 0u);
    EXPECT_EQ(s_pass_active, 0);
}

// The CPU copy is made after the GL targets, so the resource still names the last target while the
// reason names the CPU backup. By then the earlier backup has been overwritten, so it must be
// invalid and a begin that asks for reuse has to copy again.
TEST_F(GlPassTxn, ACpuBackupThatCannotBeAllocatedRefusesTheBegin)
{
    start(1);
    ASSERT_EQ(gl_renderer_local_pair_begin(10, 20, 64, 48, 0), 1);
    gl_renderer_pass_end(0, 0);
    ASSERT_EQ(s_pb_valid, 1);
    const u64 reused = gl_renderer_pass_backups_reused();
    gl_test_fail_pass_cpu_backup(1);
    EXPECT_EQ(gl_renderer_local_pair_begin(10, 20, 64, 48, 0), 0);
    gl_test_fail_pass_cpu_backup(0);
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "backup_cpu");
    EXPECT_STREQ(d.resource, "backup_raw") << "the last target made";
    EXPECT_EQ(s_pass_active, 0);
    EXPECT_EQ(s_pb_valid, 0);
    ASSERT_EQ(gl_renderer_local_pair_begin(10, 20, 64, 48, 1), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused) << "the backup is taken again";
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(s_pb_valid, 1);
}

TEST_F(GlPassTxn, AGenerationThatCannotReserveRefusesTheBeginAfterItsFlush)
{
    start(1);
    // Slots keep their textures between generations, and a slot that still had some would not need
    // the creation that is about to fail.
    pass_gen_forget_textures(); // every slot must make its textures again
    blending_ready();
    // At scale 1 the blending capture has the size of the pass rectangle, 200 x 150. With another
    // size the begin would be refused earlier, for a different reason.
    s_interp_w = 200;
    s_interp_h = 150;
    GL_BACKEND.draw_flat_triangle(400, 300, 460, 300, 400, 360, 0x001F); // outside, still batched
    s_real_gen_textures = g_gl.GenTextures;
    g_gl.GenTextures = no_texture_names;
    EXPECT_EQ(gl_renderer_pass_begin(100, 100, 200, 150, 1, 1, 0), 0);
    g_gl.GenTextures = s_real_gen_textures;
    s_real_gen_textures = nullptr;
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "generation_reserve");
    EXPECT_STREQ(d.resource, "generation_texture");
    EXPECT_EQ(d.open_gen, 1);
    // The slot that was picked is still reported after the refusal, so the diagnostics show which
    // one could not be prepared.
    EXPECT_EQ(d.generation, s_pgen_write) << "the chosen slot is kept";
    EXPECT_GE(s_pgen_write, 0);
    EXPECT_EQ(s_pass_active, 0);
    // The point 410,310 is inside the triangle, which was still batched before the begin. Seeing
    // its red shows that the flush comes before the reservation. The 5-bit value 31 appears as 31
    // x 8 = 0xF8.
    EXPECT_EQ(read_rgba(s_hr_fbo, 410, 310, 1, 1)[0] & 0xFFFFFFu, 0x0000F8u) << "the batch before was flushed";
    ASSERT_EQ(gl_renderer_pass_begin(100, 100, 200, 150, 1, 1, 0), 1) << last_reason();
    gl_renderer_pass_end(0, 0);
}

// Reuse needs three things: a valid backup, the same rectangle and the caller's last argument. The
// blits are counted to see whether a copy was made, since the picture would look the same either
// way.
TEST_F(GlPassTxn, AnUnchangedStateReusesTheBackupOnlyWhenAskedTo)
{
    start(2);
    ASSERT_EQ(gl_renderer_local_pair_begin(40, 30, 320, 240, 0), 1);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(s_pb_valid, 1);
    s_real_blit = g_gl.BlitFramebuffer;
    g_gl.BlitFramebuffer = counting_blit;
    const u64 reused = gl_renderer_pass_backups_reused();
    blit_count = 0;
    // A present changes its bookkeeping but not VRAM, so the pixels of the backup remain good. The
    // bookkeeping must still be saved afresh, or the restore would bring back the values from
    // before the present.
    s_last_present_path = 3; // a present between the passes
    s_present_dirty[5] = 0;
    const Snapshot presented = snapshot();
    ASSERT_EQ(gl_renderer_local_pair_begin(40, 30, 320, 240, 1), 1);
    EXPECT_EQ(blit_count, 0) << "nothing copied";
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
    gl_renderer_pass_end(0, 0);
    // Compared with the state after the present and not with the one at the first begin.
    expect_same(presented, snapshot());
    blit_count = 0;
    ASSERT_EQ(gl_renderer_local_pair_begin(40, 30, 320, 240, 0), 1);
    EXPECT_GT(blit_count, 0) << "copied again";
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
    gl_renderer_pass_end(0, 0);
    blit_count = 0;
    // One line more than the backup holds, so it is not reused even though reuse is asked for.
    ASSERT_EQ(gl_renderer_local_pair_begin(40, 30, 320, 241, 1), 1);
    EXPECT_GT(blit_count, 0) << "another rectangle";
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
}

// Committing keeps the hi-res colours of the view. Stencil, raw surface and CPU copy go back to
// what they were, so the pass changes what is seen and not what the guest can read.
TEST_F(GlPassTxn, ACommittedLocalViewKeepsItsColoursOnly)
{
    start(2, true);
    // Cleared first, so that the marks found at the end are the ones made for the committed
    // rectangle.
    for (u64 &row : s_present_dirty) row = 0;
    const Snapshot before = snapshot();
    const u64 commits = s_local_commits;
    ASSERT_EQ(gl_renderer_local_view_begin(32, 16, 64, 48), 1);
    EXPECT_EQ(s_pass_local, 1);
    GL_BACKEND.set_mask_bits(1, 0);
    // The fill covers the whole view with the mask bit set, so it changes the stencil too and the
    // check that the stencil came back has something to find.
    GL_BACKEND.fill_rect(32, 16, 64, 48, 0x001F);
    GL_BACKEND.set_mask_bits(0, 0);
    flush_pending_batches();
    pack_flush();
    cpu(40, 20) = 0x7777;
    EXPECT_EQ(gl_renderer_local_view_end(1), 1);
    EXPECT_EQ(s_local_commits, commits + 1);
    const Snapshot after = snapshot();
    const int s = s_hr_scale;
    // At scale 2 the VRAM pixel 40,20 is at column 80 of row 40, in rows of 2,048 pixels.
    const u32 red = after.colour[static_cast<size_t>(20 * s) * kW * s + 40 * s];
    EXPECT_EQ(red & 0xFFFFFFu, 0x0000F8u) << "the committed colours stay";
    EXPECT_TRUE(after.stencil == before.stencil);
    EXPECT_TRUE(after.raw == before.raw);
    EXPECT_TRUE(after.cpu == before.cpu);
    // Tiles 2..5 of rows 1..3 (columns 32..95, lines 16..63).
    for (int r = 0; r < GL_PRESENT_DIRTY_ROWS; ++r)
        EXPECT_EQ(s_present_dirty[r], r >= 1 && r <= 3 ? 0x3Cull : 0ull) << "tile row " << r;
    // The commit closed the pass, so a second end has nothing to commit and answers 0.
    EXPECT_EQ(gl_renderer_local_view_end(1), 0) << "no pass open";
}

// ---- Pass generations' capture ----

struct CaptureCase {
    // A present crop, the size that blending captured and the result of a begin on the rectangle
    // 100,100 200x150: either the source rectangle or the reason for a refusal.
    const char *name;
    int dx, dy, cw, ch;     // present crop
    int interp_w, interp_h; // the blending capture size
    int open;
    const char *reason;
    int rect[4];
};

TEST_F(GlPassTxn, TheCaptureRectangleFollowsThePresentCrop)
{
    start(2);
    // The crop is relative to the pass rectangle, so 8,4 becomes 108,104. A crop at 136,118 ends
    // at 300,250, exactly the rectangle's corner, and one pixel further is refused. Without a crop
    // the whole rectangle is taken. The blending size is in hi-res pixels, so 64 x 32 must match
    // 128 x 64, and 126 does not.
    const std::vector<CaptureCase> cases = {
        {"crop inside", 8, 4, 64, 32, 128, 64, 1, "", {108, 104, 64, 32}},
        {"crop reaching the edge", 136, 118, 64, 32, 128, 64, 1, "", {236, 218, 64, 32}},
        {"crop one pixel out", 137, 118, 64, 32, 128, 64, 0, "present_crop", {0, 0, 0, 0}},
        {"no crop", 0, 0, 0, 0, 400, 300, 1, "", {100, 100, 200, 150}},
        {"another capture size", 8, 4, 64, 32, 126, 64, 0, "capture_size", {0, 0, 0, 0}},
    };
    for (const CaptureCase &c : cases) {
        // Slots are cleared for each case, so that a generation left by an earlier one does not
        // decide what this begin finds.
        for (GlPassGeneration &g : s_pgen) g = GlPassGeneration{};
        s_pgen_current = s_pgen_write = -1;
        blending_ready();
        s_interp_w = c.interp_w;
        s_interp_h = c.interp_h;
        s_present_crop_dx = c.dx;
        s_present_crop_dy = c.dy;
        s_present_crop_w = c.cw;
        s_present_crop_h = c.ch;
        EXPECT_EQ(gl_renderer_pass_begin(100, 100, 200, 150, 1, 1, 0), c.open) << c.name;
        EXPECT_EQ(last_reason(), c.reason) << c.name;
        if (c.open) {
            const GlPassGeneration &g = s_pgen[s_pgen_write];
            EXPECT_EQ(g.src_x, c.rect[0]) << c.name;
            EXPECT_EQ(g.src_y, c.rect[1]) << c.name;
            EXPECT_EQ(g.src_w, c.rect[2]) << c.name;
            EXPECT_EQ(g.src_h, c.rect[3]) << c.name;
            EXPECT_EQ(g.count, 1u);
            // The second argument asks for the picture to be added to the generation, here at
            // anchor 0x8000. Ending with 0, 0, as other tests do, discards it.
            gl_renderer_pass_end(0x8000, 1);
            EXPECT_EQ(g.count, 2u) << c.name << ": the image was added";
        }
        EXPECT_EQ(s_pass_active, 0);
    }
}

// With the wide surface as blending source, the capture is the wide surface belonging to the
// pass's base, 426 pixels across and not the rectangle's 320. The present crop is ignored. A pass
// drawn there must also leave the wide surface as it was.
TEST_F(GlPassTxn, AWideSourceCapturesTheWideSurfaceAtThePassBaseAndRestoresIt)
{
    start(2);
    GL_BACKEND.wide_configure(426, 53);
    GL_BACKEND.wide_set_target(320);
    const int slot = wide_slot_of_base(320);
    ASSERT_GE(slot, 0);
    GL_BACKEND.fill_rect(320, 0, 320, 512, 0x1234);
    // Wide drawing goes through a queue of its own, so both queues are emptied before the wide
    // surface is read.
    flush_pending_batches();
    hiw_flush_queue();
    const int s = s_hr_scale;
    const std::vector<u32> wide_before = read_rgba(s_wide_fbo[slot], 0, 0, 426 * s, kH * s);
    blending_ready();
    // Path 1 is the wide surface and path 0 the normal picture.
    s_interp_source_path = 1;
    s_interp_w = 426 * s;
    s_interp_h = 150 * s;
    s_present_crop_dx = 8; // the wide surface wins over the crop
    s_present_crop_dy = 4;
    s_present_crop_w = 64;
    s_present_crop_h = 32;
    ASSERT_EQ(gl_renderer_pass_begin(320, 100, 320, 150, 1, 1, 0), 1) << last_reason();
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_EQ(d.wide, 1);
    EXPECT_EQ(d.requested_w, 426 * s);
    EXPECT_EQ(d.requested_h, 150 * s);
    const GlPassGeneration &g = s_pgen[s_pgen_write];
    EXPECT_EQ(g.source_path, 1);
    EXPECT_EQ(g.src_x, 320);
    EXPECT_EQ(g.src_y, 100);
    EXPECT_EQ(g.src_w, 426);
    EXPECT_EQ(g.src_h, 150);
    GL_BACKEND.fill_rect(330, 110, 100, 100, 0x7C00);
    GL_BACKEND.draw_flat_triangle(320, 100, 639, 100, 320, 249, 0x03E0);
    flush_pending_batches();
    hiw_flush_queue();
    EXPECT_FALSE(read_rgba(s_wide_fbo[slot], 0, 0, 426 * s, kH * s) == wide_before) << "the pass drew wide";
    gl_renderer_pass_end(0x8000, 1);
    EXPECT_EQ(g.count, 2u);
    EXPECT_TRUE(read_rgba(s_wide_fbo[slot], 0, 0, 426 * s, kH * s) == wide_before) << "the wide surface restored";

    // Base 0 has no wide surface although the source path still says wide, so the begin falls back
    // to the crop and the capture size must now fit 64 x 32.
    s_interp_w = 64 * s;
    s_interp_h = 32 * s;
    ASSERT_EQ(gl_renderer_pass_begin(0, 100, 320, 150, 1, 1, 0), 1) << "no wide surface at base 0: the crop";
    gl_renderer_pass_begin_diag(&d);
    EXPECT_EQ(d.wide, 0);
    EXPECT_EQ(s_pgen[s_pgen_write].src_x, 8);
    EXPECT_EQ(s_pgen[s_pgen_write].src_w, 64);
    gl_renderer_pass_end(0, 0);
}

// A way to end a pass drawn on the wide surface, and whether colour and stencil are put back and
// the rows marked as changed.
struct WideRestoreCase {
    const char *name;
    bool commit_local_view; // else a discarded local pair
    bool base_moved;        // the wide framebuffer left the pass's base during the pass
    bool colour_back, stencil_back, rows_marked;
};

// A discarded pass puts back colour and stencil. A committed local view keeps the colour but still
// puts back the stencil. If the framebuffer now serves another base, nothing is put back, because
// the old picture would overwrite that of the new base.
TEST_F(GlPassTxn, TheWideBackupReturnsOnlyToTheSameFramebufferAndMarksItsRows)
{
    start(2, true);
    GL_BACKEND.wide_configure(426, 53);
    GL_BACKEND.wide_set_target(320);
    const int slot = wide_slot_of_base(320);
    ASSERT_GE(slot, 0);
    const int s = s_hr_scale;
    const GLuint wide = s_wide_fbo[slot];
    auto colour = [&] { return read_rgba(wide, 0, 0, 426 * s, kH * s); };
    auto stencil = [&] { return read_stencil(wide, 0, 0, 426 * s, kH * s); };
    const std::vector<WideRestoreCase> cases = {
        {"discarded", false, false, true, true, true},
        {"committed local view", true, false, false, true, true},
        {"base moved", false, true, false, false, false},
    };
    u16 paint = 0x7C00;
    for (const WideRestoreCase &c : cases) {
        // The colours run 0x43E0, 0x421F, 0x4210. The second and third cases leave their drawing
        // on the wide surface, so repeating a colour could make the check that the pass drew
        // something fail.
        paint = static_cast<u16>(paint >> 5 | 0x4000); // each case draws colours no earlier case left
        flush_pending_batches();
        hiw_flush_queue();
        const std::vector<u32> colour_before = colour();
        const std::vector<u8> stencil_before = stencil();
        const int open = c.commit_local_view ? gl_renderer_local_view_begin(320, 100, 320, 150)
                                             : gl_renderer_local_pair_begin(320, 100, 320, 150, 0);
        ASSERT_EQ(open, 1) << c.name << ": " << last_reason();
        GL_BACKEND.set_mask_bits(1, 0);
        GL_BACKEND.fill_rect(330, 110, 100, 100, paint);
        GL_BACKEND.draw_flat_triangle(320, 100, 639, 100, 320, 249, paint ^ 0x3FF);
        GL_BACKEND.set_mask_bits(0, 0);
        flush_pending_batches();
        hiw_flush_queue();
        const std::vector<u32> colour_during = colour();
        const std::vector<u8> stencil_during = stencil();
        // Guards against an empty success: if the pass had changed nothing, the states before and
        // during it would be equal and the checks at the end could not tell a restore from none.
        ASSERT_FALSE(colour_during == colour_before) << c.name << ": the pass drew wide";
        ASSERT_FALSE(stencil_during == stencil_before) << c.name << ": the pass set wide mask bits";
        if (c.base_moved) s_wide_base[slot] = 700;
        // Cleared just before the end, so the rows found afterwards were marked by the restore and
        // not by the drawing.
        s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] = 0;
        if (c.commit_local_view)
            EXPECT_EQ(gl_renderer_local_view_end(1), 1);
        else
            gl_renderer_pass_end(0, 0);
        // The slot gets its base back before the checks, so that the next case finds its wide
        // surface again.
        s_wide_base[slot] = 320;
        EXPECT_TRUE(colour() == (c.colour_back ? colour_before : colour_during)) << c.name << ": colour";
        EXPECT_TRUE(stencil() == (c.stencil_back ? stencil_before : stencil_during)) << c.name << ": stencil";
        EXPECT_EQ(s_dyn_wide_y0[slot], c.rows_marked ? 100 : 0) << c.name;
        // The marked range runs from 100 up to but not including 100 + 150 = 250.
        EXPECT_EQ(s_dyn_wide_y1[slot], c.rows_marked ? 250 : 0) << c.name;
    }
}

// Colour on the hi-res surface alone (the wide surface does not see it), in hi-res pixels.
void paint_hires_only(int x, int y, int w, int h, float r, float g, float b)
{
    // The current draw framebuffer is remembered and bound again at the end, so that the renderer
    // goes on with the target it had.
    GLint fb = 0;
    g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_hr_fbo);
    // A clear fills the whole framebuffer unless a scissor limits it; here the scissor is what
    // gives the rectangle its shape.
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(x, y, w, h);
    g_gl.ClearColor(r, g, b, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Disable(GL_SCISSOR_TEST);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(fb));
}

// A target is reused when its size is the same and made again when it differs, which the
// allocation count shows. The copy has to work whatever scissor is set, since it runs between
// other drawing.
TEST_F(GlPassTxn, TargetsAreKeptBySizeAndCopiesIgnoreTheScissor)
{
    start(1);
    GlPassTarget t{};
    const s32 allocs = s_pass_allocs;
    ASSERT_EQ(pass_make_color_fbo(&t, 32, 16, 0, 1, nullptr), 1);
    const GLuint fbo = t.fbo;
    EXPECT_EQ(s_pass_allocs, allocs + 1);
    ASSERT_EQ(pass_make_color_fbo(&t, 32, 16, 0, 1, nullptr), 1);
    EXPECT_EQ(t.fbo, fbo) << "the same size is reused";
    EXPECT_EQ(s_pass_allocs, allocs + 1);
    paint_hires_only(8, 8, 32, 16, 0.0f, 1.0f, 0.0f);
    g_gl.Enable(GL_SCISSOR_TEST);
    // GL clips a blit to the scissor of the target framebuffer. If pass_blit did not deal with
    // that, a single pixel would arrive.
    g_gl.Scissor(0, 0, 1, 1);
    pass_blit(s_hr_fbo, 8, 8, 32, 16, t.fbo, 0, 0, GL_COLOR_BUFFER_BIT);
    g_gl.Disable(GL_SCISSOR_TEST);
    const std::vector<u32> copied = read_rgba(t.fbo, 0, 0, 32, 16);
    EXPECT_TRUE(std::all_of(copied.begin(), copied.end(), [](u32 p) { return p == 0xFF00FF00u; }))
        << "the whole area copied";
    ASSERT_EQ(pass_make_color_fbo(&t, 33, 16, 0, 1, nullptr), 1);
    EXPECT_EQ(s_pass_allocs, allocs + 2) << "another size is made again";
    EXPECT_EQ(t.w, 33u);
    // The target is local to this test, so its objects are deleted here and not by the fixture.
    g_gl.DeleteFramebuffers(1, &t.fbo);
    g_gl.DeleteTextures(1, &t.tex);
    g_gl.DeleteRenderbuffers(1, &t.rb);
}

// In the fast mode the middle of the wide surface can be behind the hi-res picture, so a capture
// first copies it over, with the margins left alone. The hi-res surface is painted on its own to
// create such a difference.
TEST_F(GlPassTxn, TheFastWideModeTakesTheCentreBandFromTheHiresPictureBeforeACapture)
{
    start(1);
    GL_BACKEND.wide_configure(426, 53);
    GL_BACKEND.wide_set_target(320);
    GL_BACKEND.wide_disable_target();
    const int slot = wide_slot_of_base(320);
    ASSERT_GE(slot, 0);
    flush_pending_batches();
    hiw_flush_queue();
    paint_hires_only(320, 100, 320, 150, 0.0f, 0.0f, 1.0f);
    const u32 blue = 0xFFFF0000u;
    s_gl_view_enabled = 0;
    // The slow mode comes first: it must leave the centre as it is, which could not be seen any
    // more once the fast mode has copied the blue there.
    for (const int fast : {0, 1}) {
        s_wide_fast = fast;
        s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] = 0;
        const GlPassCapture capture = {320, 100, 426, 150, 1};
        pass_wide_refresh_centre(&capture);
        // The centre begins after the left margin of 53 pixels, so 53 + 10 is inside it and 10 is
        // in the margin.
        const u32 centre = read_rgba(s_wide_fbo[slot], 53 + 10, 110, 1, 1)[0];
        const u32 margin = read_rgba(s_wide_fbo[slot], 10, 110, 1, 1)[0];
        EXPECT_EQ(centre == blue, fast == 1) << "fast " << fast;
        EXPECT_NE(margin, blue) << "the margins stay";
        EXPECT_EQ(s_dyn_wide_y0[slot], fast ? 100 : 0);
        EXPECT_EQ(s_dyn_wide_y1[slot], fast ? 250 : 0);
    }
    s_wide_fast = 0;
}

// The fifth argument says whether the begin opens a generation or adds to the open one. Adding
// needs an open generation captured from the same rectangle: before any was opened, or with the
// rectangle moved down by one line, the begin is refused.
TEST_F(GlPassTxn, APassWithoutOpeningNeedsItsOpenGeneration)
{
    start(1);
    blending_ready();
    s_interp_w = 200;
    s_interp_h = 150;
    EXPECT_EQ(gl_renderer_pass_begin(100, 100, 200, 150, 0, 1, 0), 0);
    EXPECT_EQ(last_reason(), "generation_state");
    ASSERT_EQ(gl_renderer_pass_begin(100, 100, 200, 150, 1, 1, 0), 1);
    gl_renderer_pass_end(0x4000, 1);
    EXPECT_EQ(gl_renderer_pass_begin(100, 100, 200, 150, 0, 1, 1), 1) << "the same rectangle adds to it";
    gl_renderer_pass_end(0xC000, 1);
    // The image taken at the opening and one from each of the two passes that were kept.
    EXPECT_EQ(s_pgen[s_pgen_write].count, 3u);
    EXPECT_EQ(gl_renderer_pass_begin(100, 101, 200, 150, 0, 1, 1), 0);
    EXPECT_EQ(last_reason(), "generation_state");
}

// ---- Verification ----

TEST_F(GlPassTxn, VerificationProvesAnExactRestoreAndCatchesALeak)
{
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    // SetUp set the flag to 0. With -1 the renderer reads the variable set above, so this comes
    // before the start.
    s_pass_verify = -1;
    start(2);
    ASSERT_EQ(gl_renderer_local_pair_begin(64, 64, 128, 96, 0), 1);
    GL_BACKEND.fill_rect(70, 70, 50, 50, 0x7C00);
    GL_BACKEND.draw_flat_triangle(64, 64, 190, 64, 64, 150, 0x03E0);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    ASSERT_EQ(gl_renderer_local_pair_begin(64, 64, 128, 96, 1), 1);
    // The word lies outside the rectangle and is changed without the backend, so neither the
    // backup nor the journal knows of it. It survives the restore, and the verification has to
    // notice that single bit.
    cpu(500, 500) ^= 1; // a write that went around the pass
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 0);
}

// The hash takes VRAM as 1024 x 512 / 4 = 131,072 words of 64 bits. For each it combines the word
// by exclusive or and then multiplies, so both expected values can be worked out here
// independently.
TEST_F(GlPassTxn, TheVramHashFollowsItsDefinition)
{
    std::vector<u16> vram(static_cast<size_t>(kW) * kH, 0);
    // All zero words: each step multiplies only.
    u64 want = 0x14650FB0739D0383ull;
    for (int i = 0; i < 131072; ++i) want *= 0x100000001B3ull;
    EXPECT_EQ(pass_vram_hash(vram.data()), want);
    vram[0] = 1; // the low pixel of the first little-endian word
    u64 want1 = (0x14650FB0739D0383ull ^ 1ull) * 0x100000001B3ull;
    // Starts at 1 because the first word, the one that is not zero, is already accounted for
    // above.
    for (int i = 1; i < 131072; ++i) want1 *= 0x100000001B3ull;
    EXPECT_EQ(pass_vram_hash(vram.data()), want1);
}

} // namespace
