// OpenGL presentation on Mesa's llvmpipe under Xvfb: the skip of unchanged VRAM pictures and what
// breaks it, the window picture against the mapping of the present program, fitting, area
// resolving, scanlines, CPU pictures and movie frames, the blank present, and the present ring with
// its probes. Framebuffer 0 is redirected to a test framebuffer the size of the window, so the
// "window" can be read back; the link wraps the window swap (counted, the picture captured as it
// is swapped), the movie-frame lookup (answering a frame a test sets) and the overlay and cadence
// questions of the skip rule.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"
#include "texpacks/gpu_fmv_hd.h"

namespace {

struct Wrapped {
    int swaps = 0;
    bool capture = false;
    std::vector<u32> picture; // the window at the last swap, rows top first
    int overlay = 0, vsync_cadence = 0, blend_cadence = 0;
    bool movie = false;
    int stereo = 0, mirror = 0;
    FmvHdFrame frame{};
    int lookups = 0;
    int fmv_shutdowns = 0;
    int blend_takes = 0;         // the blending capture's answer
    std::vector<int> blend_args; // x, y, w, h, wide flag, display x of its last offer
};
Wrapped s_wrapped;

GLuint s_window_fbo = 0, s_window_tex = 0;
int s_win_w = 0, s_win_h = 0;

void redirect(GLenum target, GLuint framebuffer) { g_gl.BindFramebufferRaw(target, framebuffer ? framebuffer : s_window_fbo); }

std::vector<u32> read_window()
{
    std::vector<u32> rows = gl_test::read_rgba(s_window_fbo, 0, 0, s_win_w, s_win_h);
    std::vector<u32> top_first(rows.size());
    for (int y = 0; y < s_win_h; ++y)
        std::copy_n(rows.begin() + static_cast<long>(y) * s_win_w, s_win_w,
                    top_first.begin() + static_cast<long>(s_win_h - 1 - y) * s_win_w);
    return top_first;
}

} // namespace

extern "C" {
void __wrap_psx_sdl_gl_swap_window(SDL_Window *)
{
    ++s_wrapped.swaps;
    if (s_wrapped.capture) s_wrapped.picture = read_window();
}
int __wrap_gpu_fmv_hd_lookup(const u32 *, int, int, int, FmvHdFrame *out, FmvTimeline)
{
    ++s_wrapped.lookups;
    if (!s_wrapped.movie) return 0;
    *out = s_wrapped.frame;
    return 1;
}
void __wrap_gpu_fmv_hd_shutdown(void) { ++s_wrapped.fmv_shutdowns; }
int __wrap_ov_needs_present(void) { return s_wrapped.overlay; }
int __wrap_psx_present_vsync_owns_cadence(void) { return s_wrapped.vsync_cadence; }
int __wrap_gl_renderer_interpolation_owns_cadence(void) { return s_wrapped.blend_cadence; }
int __wrap_render_pass_stereo_pair_fresh(u64, u64, u32) { return s_wrapped.stereo; }
int __wrap_gl_renderer_stereo_unavailable(void) { return !s_wrapped.stereo; }
int __wrap_gl_renderer_local_pair_unavailable(void) { return !s_wrapped.stereo; }
int __wrap_xr_mirror_active(void) { return s_wrapped.mirror; }
int __wrap_interp_capture(u32, int x, int y, int w, int h, int, int, int wide, int display_x, int, int)
{
    s_wrapped.blend_args = {x, y, w, h, wide, display_x};
    return s_wrapped.blend_takes;
}
}

namespace {

constexpr int kW = 1024;
constexpr int kH = 512;

// What the GL calls of one present did, counted through the entry table.
struct Calls {
    PFNGLUNIFORM1IPROC uniform1i = nullptr;
    PFNGLTEXPARAMETERIPROC tex_parameter = nullptr;
    PFNGLTEXIMAGE2DPROC tex_image = nullptr;
    PFNGLTEXSUBIMAGE2DPROC tex_sub_image = nullptr;
    std::vector<int> sharp;       // values given to u_sharp
    std::vector<GLint> min_filter; // GL_TEXTURE_MIN_FILTER values
    int images = 0, sub_images = 0;
};
Calls s_calls;

void APIENTRY counted_uniform1i(GLint location, GLint value)
{
    if (location >= 0 && location == s_present_uSharp) s_calls.sharp.push_back(value);
    s_calls.uniform1i(location, value);
}
void APIENTRY counted_tex_parameter(GLenum target, GLenum name, GLint value)
{
    if (name == GL_TEXTURE_MIN_FILTER) s_calls.min_filter.push_back(value);
    s_calls.tex_parameter(target, name, value);
}
void APIENTRY counted_tex_image(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                                GLenum format, GLenum type, const void *pixels)
{
    ++s_calls.images;
    s_calls.tex_image(target, level, internal, w, h, border, format, type, pixels);
}
void APIENTRY counted_tex_sub_image(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                                    GLenum type, const void *pixels)
{
    ++s_calls.sub_images;
    s_calls.tex_sub_image(target, level, x, y, w, h, format, type, pixels);
}

void count_calls()
{
    s_calls = Calls{};
    s_calls.uniform1i = g_gl.Uniform1i;
    s_calls.tex_parameter = g_gl.TexParameteri;
    s_calls.tex_image = g_gl.TexImage2D;
    s_calls.tex_sub_image = g_gl.TexSubImage2D;
    g_gl.Uniform1i = counted_uniform1i;
    g_gl.TexParameteri = counted_tex_parameter;
    g_gl.TexImage2D = counted_tex_image;
    g_gl.TexSubImage2D = counted_tex_sub_image;
}

void stop_counting()
{
    if (s_calls.uniform1i) g_gl.Uniform1i = s_calls.uniform1i;
    if (s_calls.tex_parameter) g_gl.TexParameteri = s_calls.tex_parameter;
    if (s_calls.tex_image) g_gl.TexImage2D = s_calls.tex_image;
    if (s_calls.tex_sub_image) g_gl.TexSubImage2D = s_calls.tex_sub_image;
    s_calls = Calls{};
}

void reset_presentation()
{
    s_force_present_remaining = 0;
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
    s_aspect_num = 4;
    s_aspect_den = 3;
    s_present_gamma = 1.0f;
    s_scanline_on = 0;
    s_scanline_strength = 0.5f;
    s_fmv_filter_cfg = 0;
    s_fmv_chroma = 0;
    s_present_d24 = 0;
    s_fmv_chroma_frames = 0;
    s_interp_on = 0;
}

u8 red(u32 rgba) { return static_cast<u8>(rgba); }
u8 green(u32 rgba) { return static_cast<u8>(rgba >> 8); }
u8 blue(u32 rgba) { return static_cast<u8>(rgba >> 16); }

// A VRAM word of 5-bit channels.
u16 word(int r, int g, int b) { return static_cast<u16>((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

class GlPresent : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (IsSkipped()) return;
        s_wrapped = Wrapped{};
        reset_presentation();
        cpu_.assign(kW * kH, 0);
    }
    void TearDown() override
    {
        stop_counting();
        gl_set_fb_bind(nullptr);
        if (s_ctx && s_window_fbo) g_gl.DeleteFramebuffers(1, &s_window_fbo);
        if (s_ctx && s_window_tex) g_gl.DeleteTextures(1, &s_window_tex);
        s_window_fbo = s_window_tex = 0;
        GlTest::TearDown();
        reset_presentation();
        s_vram = nullptr;
        s_wrapped = Wrapped{};
    }

    // The renderer at the scale, on a window of w x h whose framebuffer 0 is the test's.
    void start(int scale, int w, int h)
    {
        s_req_scale = scale;
        SDL_SetWindowSize(gl_test::window(), w, h);
        const gl_test::Started started = gl_test::init();
        ASSERT_EQ(started.result, 1) << started.out;
        GL_BACKEND.init(cpu_.data());
        gl_renderer_flush_cpu_uploads();
        resize(w, h);
        s_last_present_path = -1;
        s_force_present_remaining = 0;
    }

    void resize(int w, int h)
    {
        SDL_SetWindowSize(gl_test::window(), w, h);
        int pw = 0, ph = 0;
        SDL_GetWindowSizeInPixels(gl_test::window(), &pw, &ph);
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        gl_set_fb_bind(nullptr);
        if (s_window_fbo) g_gl.DeleteFramebuffers(1, &s_window_fbo);
        if (s_window_tex) g_gl.DeleteTextures(1, &s_window_tex);
        g_gl.GenTextures(1, &s_window_tex);
        g_gl.BindTexture(GL_TEXTURE_2D, s_window_tex);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(make_fbo(&s_window_fbo, s_window_tex, 0), 1);
        s_win_w = w;
        s_win_h = h;
        gl_set_fb_bind(redirect);
    }

    // Words into the CPU copy, queued for the GL side as a CPU write is.
    void cpu_write(int x, int y, int w, int h, u16 value)
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) cpu_[static_cast<size_t>(j) * kW + i] = value;
        up_add(x, y, x + w - 1, y + h - 1);
    }

    GlPresentRecord last_record()
    {
        GlPresentRecord r{};
        EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
        return r;
    }

    std::vector<u16> cpu_;
};

// ---- The skip rule ----

TEST_F(GlPresent, AnUnchangedPictureIsSkippedUntilInvalidatedThenEightAreDrawn)
{
    start(1, 640, 480);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(s_wrapped.swaps, 1);
    const u64 records = gl_renderer_pres_total();
    s_wrapped.capture = true;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_wrapped.swaps, 1) << "skipped: no draw, no swap, the window keeps its picture";
    EXPECT_EQ(gl_renderer_pres_total(), records) << "no present record";
    u64 skipped = 0, swapped = 0;
    gl_renderer_present_probe_take(&skipped, &swapped, nullptr, nullptr);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(swapped, 1u);

    gl_renderer_invalidate_present();
    u32 forced = 0;
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
    EXPECT_EQ(forced, 8u);
    for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_wrapped.swaps, 1 + 8) << "the next 8 are drawn, the ninth skipped";
    gl_renderer_present_probe_take(&skipped, &swapped, nullptr, &forced);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(swapped, 8u);
    EXPECT_EQ(forced, 0u);
}

TEST_F(GlPresent, ACpuWriteInsideThePictureMakesTheNextPresentDrawOneElsewhereDoesNot)
{
    start(1, 640, 480);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    cpu_write(600, 300, 1, 1, 0x7FFF);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_wrapped.swaps, 1) << "a write outside the displayed rectangle";
    cpu_write(100, 100, 1, 1, 0x7FFF);
    EXPECT_EQ(gl_renderer_present_rect_dirty(96, 96, 16, 16), 0) << "queued, not uploaded yet";
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_wrapped.swaps, 2) << "one tile inside the rectangle changed";
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0) << "the present cleared what it showed";
    EXPECT_EQ(gl_renderer_present_rect_dirty(592, 288, 16, 16), 1) << "the other write stays marked";
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_wrapped.swaps, 2);
}

TEST_F(GlPresent, OverlaysCadencesAnotherRectangleAndOtherPathsAreNeverSkipped)
{
    start(1, 640, 480);
    struct Case {
        const char *what;
        void (*arm)();
        void (*disarm)();
    };
    const Case cases[] = {
        {"an overlay needs presenting", [] { s_wrapped.overlay = 1; }, [] { s_wrapped.overlay = 0; }},
        {"the vsync pacer owns the cadence", [] { s_wrapped.vsync_cadence = 1; }, [] { s_wrapped.vsync_cadence = 0; }},
        {"frame blending owns the cadence",
         [] {
             s_interp_on = 1;
             s_wrapped.blend_cadence = 1;
         },
         [] {
             s_interp_on = 0;
             s_wrapped.blend_cadence = 0;
         }},
        {"another rectangle", [] { gl_renderer_present_vram(0, 0, 256, 240, 0, 1); }, [] {}},
        {"a blank present came between", [] { gl_renderer_present_blank(); }, [] {}},
    };
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    for (const Case &c : cases) {
        c.arm();
        const int before = s_wrapped.swaps;
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        EXPECT_EQ(s_wrapped.swaps, before + 1) << c.what;
        c.disarm();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        EXPECT_EQ(s_wrapped.swaps, before + 1) << c.what << ", then unchanged again";
    }
}

// ---- The window picture ----

TEST_F(GlPresent, TheWindowPictureFollowsTheMappingWithTheHalfTexelInsetAndAccurateColour)
{
    start(1, 640, 480);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) cpu_[static_cast<size_t>(y) * kW + x] = word(x, y, (x >> 5) + (y >> 5) * 10);
    up_add(0, 0, 319, 239);
    s_wrapped.capture = true;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(s_wrapped.picture.size(), 640u * 480u);
    int first_column = 0, last_column = 0;
    for (int t = 0; t < 480; ++t) {
        // u runs from x + 0.5 at the left edge to x + w - 0.5 at the right edge, v likewise.
        const int ty = static_cast<int>(std::floor(0.5 + 239.0 * (t + 0.5) / 480.0));
        for (int p = 0; p < 640; ++p) {
            const int tx = static_cast<int>(std::floor(0.5 + 319.0 * (p + 0.5) / 640.0));
            const u16 w = cpu_[static_cast<size_t>(ty) * kW + tx];
            const u32 got = s_wrapped.picture[static_cast<size_t>(t) * 640 + p];
            ASSERT_EQ(red(got), 8 * (w & 31)) << "window " << p << "," << t;
            ASSERT_EQ(green(got), 8 * ((w >> 5) & 31)) << "window " << p << "," << t;
            ASSERT_EQ(blue(got), 8 * ((w >> 10) & 31)) << "window " << p << "," << t;
            if (t == 0 && tx == 0) ++first_column;
            if (t == 0 && tx == 319) ++last_column;
        }
    }
    EXPECT_EQ(first_column, 1);
    EXPECT_EQ(last_column, 1);
}

TEST_F(GlPresent, AVramPresentRecordsItsRectanglesAppendsCoherenceKind8AndClearsItsTiles)
{
    start(1, 800, 480);
    present_dirty_mark_all();
    gl_renderer_present_vram(16, 32, 320, 240, 0, 0);
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, GL_PRES_VRAM);
    EXPECT_EQ(std::vector<int>({r.src_x, r.src_y, r.src_w, r.src_h}), std::vector<int>({16, 32, 320, 240}));
    // 4:3 in 800 x 480: 640 wide, centred.
    EXPECT_EQ(std::vector<int>({r.vp_x, r.vp_y, r.vp_w, r.vp_h}), std::vector<int>({80, 0, 640, 480}));
    const GlCohRecord c = s_coh_ring[(s_coh_seq - 1) % GL_COH_RING_ENTRIES];
    EXPECT_EQ(c.kind, GL_COH_PRESENT);
    EXPECT_EQ(std::vector<int>({c.x0, c.y0, c.x1, c.y1}), std::vector<int>({16, 32, 335, 271}));
    EXPECT_EQ(present_dirty_any(16, 32, 320, 240), 0);
    EXPECT_EQ(present_dirty_any(336, 32, 16, 16), 1) << "tiles beside the picture stay marked";
}

TEST_F(GlPresent, TheProbeFillsPixelsAndTheErrorOnlyWhenAskedFor)
{
    const char *probe = std::getenv("PSX_GL_PRESENT_PROBE");
    const bool on = probe && probe[0] == '1';
    start(1, 640, 480);
    cpu_write(0, 0, 320, 240, word(31, 0, 16));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.gl_error, 0);
    if (on) {
        EXPECT_EQ(std::vector<int>({r.centre_rgb[0], r.centre_rgb[1], r.centre_rgb[2]}),
                  std::vector<int>({248, 0, 128}));
        EXPECT_EQ(r.surface_valid, 1);
        EXPECT_EQ(std::vector<int>({r.surface_rgb[0], r.surface_rgb[1], r.surface_rgb[2]}),
                  std::vector<int>({248, 0, 128}));
    } else {
        EXPECT_EQ(std::vector<int>({r.centre_rgb[0], r.centre_rgb[1], r.centre_rgb[2], r.surface_valid}),
                  std::vector<int>({0, 0, 0, 0}));
    }
}

// ---- Area resolving and scanlines ----

TEST_F(GlPresent, AFourTimesPictureResolvesByAreaOnlyWhenMinifiedBeyond125)
{
    setenv("PSX_GL_HIRES_WINDOW", "0", 1); // the whole of VRAM at 4x
    start(4, 1024, 768);
    ASSERT_EQ(s_out_scale, 4);
    struct Case {
        int win_w, win_h;
        int sharp;
        GLint filter;
    };
    const Case cases[] = {{1024, 768, 0, GL_NEAREST}, {1000, 750, 3, GL_LINEAR}};
    for (const Case &c : cases) {
        resize(c.win_w, c.win_h);
        gl_renderer_invalidate_present();
        count_calls();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        ASSERT_FALSE(s_calls.sharp.empty());
        EXPECT_EQ(s_calls.sharp.back(), c.sharp) << c.win_w;
        ASSERT_FALSE(s_calls.min_filter.empty());
        EXPECT_EQ(s_calls.min_filter.back(), c.filter) << c.win_w;
        stop_counting();
    }
}

TEST_F(GlPresent, ScanlinesLeaveOneLinePerSourceLineAloneAndDarkenAtTwoOrMore)
{
    start(1, 320, 240);
    cpu_write(0, 0, 320, 240, word(24, 24, 24));
    struct Case {
        int win_w, win_h;
        bool darkened;
    };
    for (const Case &c : {Case{320, 240, false}, Case{1280, 960, true}}) {
        resize(c.win_w, c.win_h);
        s_wrapped.capture = true;
        gl_renderer_set_scanlines(0, 1.0f);
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        const std::vector<u32> plain = s_wrapped.picture;
        gl_renderer_set_scanlines(1, 1.0f);
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        const std::vector<u32> lined = s_wrapped.picture;
        if (!c.darkened) {
            EXPECT_EQ(lined, plain) << "gate 0: unchanged";
            continue;
        }
        // One column top to bottom: the beam dims the line edges by up to the full strength.
        int darkest = 255, brightest = 0;
        for (int t = 40; t < 920; ++t) {
            const int g = green(lined[static_cast<size_t>(t) * c.win_w + 640]);
            darkest = std::min(darkest, g);
            brightest = std::max(brightest, g);
        }
        EXPECT_EQ(green(plain[640]), 192);
        EXPECT_LT(darkest, 192 / 2) << "full strength at four output lines per source line";
        EXPECT_GT(brightest, 192 * 85 / 100);
    }
}

// ---- The stereo pair ----

GLuint solid_texture(int w, int h, u32 rgba)
{
    std::vector<u32> pixels(static_cast<size_t>(w) * h, rgba);
    GLuint tex = 0;
    g_gl.GenTextures(1, &tex);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

class GlPresentStereo : public GlPresent {
protected:
    void TearDown() override
    {
        if (s_ctx)
            for (StereoEye &eye : s_stereo_pair[0].eye) g_gl.DeleteTextures(1, &eye.tex);
        s_stereo_pair[0] = StereoPair{};
        s_stereo_valid = s_stereo_mode = s_stereo_current = 0;
        GlPresent::TearDown();
    }
    void pair(int mode)
    {
        s_stereo_pair[0] = StereoPair{};
        s_stereo_pair[0].eye[0] = StereoEye{solid_texture(320, 240, 0xFF0000FFu), 320, 240, 0};
        s_stereo_pair[0].eye[1] = StereoEye{solid_texture(320, 240, 0xFFFF0000u), 320, 240, 0};
        s_stereo_pair[0].native_w = 320;
        s_stereo_pair[0].native_h = 240;
        s_stereo_current = 0;
        s_stereo_valid = 1;
        s_stereo_mode = mode;
        s_wrapped.stereo = 1;
    }
};

TEST_F(GlPresentStereo, AFreshMatchingPairIsShownInsteadOfTheVramPicture)
{
    start(1, 800, 300);
    pair(2);
    s_wrapped.capture = true;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, GL_PRES_STEREO);
    // The local pair at 8:3 in 800 x 300: the whole window, left eye in the left half.
    EXPECT_EQ(std::vector<int>({r.vp_x, r.vp_y, r.vp_w, r.vp_h}), std::vector<int>({0, 0, 800, 300}));
    EXPECT_EQ(s_wrapped.picture[150u * 800 + 200], 0xFF0000FFu) << "left eye";
    EXPECT_EQ(s_wrapped.picture[150u * 800 + 600], 0xFFFF0000u) << "right eye";

    s_wrapped.stereo = 0;
    const int swaps = s_wrapped.swaps;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_wrapped.swaps, swaps + 1) << "after a stereo present the VRAM picture is drawn";
    EXPECT_EQ(last_record().kind, GL_PRES_VRAM);

    s_wrapped.stereo = 1;
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    EXPECT_EQ(last_record().kind, GL_PRES_VRAM) << "a pair of another size is not shown";
    gl_renderer_invalidate_present();
    EXPECT_EQ(s_stereo_valid, 0);
}

TEST_F(GlPresentStereo, TheVrMirrorShowsOneEyeUnlessAskedForBoth)
{
    start(1, 800, 300);
    pair(1);
    s_wrapped.mirror = 1;
    s_wrapped.capture = true;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const GlPresentRecord r = last_record();
    ASSERT_EQ(r.kind, GL_PRES_STEREO);
    const int mode = present_vr_mirror_mode(std::getenv("PSX_VR_DESKTOP_MIRROR"));
    if (mode == 1 || mode == 3) {
        // One eye at its own 4:3 in 800 x 300: 400 x 300, centred.
        EXPECT_EQ(std::vector<int>({r.vp_x, r.vp_w}), std::vector<int>({200, 400}));
        EXPECT_EQ(s_wrapped.picture[150u * 800 + 400], mode == 1 ? 0xFF0000FFu : 0xFFFF0000u);
    } else {
        EXPECT_EQ(std::vector<int>({r.vp_x, r.vp_w}), std::vector<int>({0, 800}));
    }
}

// ---- CPU pictures, movie frames, blank ----

TEST_F(GlPresent, ACpuPictureShowsItsArgbWordsAndAShortOneIsPartOfA240LineFrame)
{
    start(1, 1280, 960);
    std::vector<u32> pixels(320 * 120, 0xFF204060u);
    s_wrapped.capture = true;
    gl_renderer_present(pixels.data(), 320, 120, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, GL_PRES_CPU_IMAGE);
    EXPECT_EQ(std::vector<int>({r.src_x, r.src_y, r.src_w, r.src_h}), std::vector<int>({0, 0, 320, 120}));
    EXPECT_EQ(std::vector<int>({r.vp_x, r.vp_y, r.vp_w, r.vp_h}), std::vector<int>({0, 240, 1280, 480}));
    const u32 centre = s_wrapped.picture[480u * 1280 + 640];
    EXPECT_EQ(std::vector<int>({red(centre), green(centre), blue(centre)}), std::vector<int>({0x20, 0x40, 0x60}));
    EXPECT_EQ(s_wrapped.picture[100u * 1280 + 640] & 0xFFFFFFu, 0u) << "the margins are black";

    gl_renderer_present(pixels.data(), 320, 120, 0, 1, 160, 0, 0, 0, 0, 0, 0, 0);
    const GlPresentRecord cropped = last_record();
    EXPECT_EQ(std::vector<int>({cropped.vp_x, cropped.vp_w}), std::vector<int>({0, 640})) << "half the columns";
}

TEST_F(GlPresent, ChromaSmoothingCountsOnlyTwentyFourBitPicturesAndTheFilterFollowsTheSetting)
{
    start(1, 640, 480);
    std::vector<u32> pixels(320 * 240, 0xFF808080u);
    gl_renderer_set_fmv_chroma_smoothing(1);
    gl_renderer_note_present_depth24(0);
    gl_renderer_present(pixels.data(), 320, 240, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(gl_renderer_fmv_chroma_frames(), 0u);
    gl_renderer_note_present_depth24(1);
    gl_renderer_present(pixels.data(), 320, 240, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(gl_renderer_fmv_chroma_frames(), 1u);

    struct Case {
        u32 setting;
        int smooth;
        int sharp;
        GLint filter;
    };
    const Case cases[] = {{0, 1, 0, GL_NEAREST}, {1, 1, 0, GL_LINEAR},  {2, 1, 1, GL_LINEAR},
                          {3, 1, 2, GL_LINEAR},  {3, 0, 0, GL_NEAREST}, {7, 1, 2, GL_LINEAR}};
    for (const Case &c : cases) {
        gl_renderer_set_fmv_filter(c.setting);
        count_calls();
        gl_renderer_present(pixels.data(), 320, 240, c.smooth, 1, 0, 0, 0, 0, 0, 0, 0, 0);
        ASSERT_FALSE(s_calls.sharp.empty());
        EXPECT_EQ(s_calls.sharp.back(), c.sharp) << c.setting << " smooth " << c.smooth;
        ASSERT_FALSE(s_calls.min_filter.empty());
        EXPECT_EQ(s_calls.min_filter.back(), c.filter) << c.setting << " smooth " << c.smooth;
        EXPECT_EQ(s_calls.images, 0) << "same size: no re-allocation";
        stop_counting();
    }
}

TEST_F(GlPresent, AMovieFrameIsUploadedOnANewSerialOnlyAndFittedByItsOwnAspect)
{
    start(1, 1280, 960);
    std::vector<u8> rgba(640 * 272 * 4, 0xFF);
    s_wrapped.movie = true;
    s_wrapped.frame = FmvHdFrame{rgba.data(), 640, 272, 7};
    std::vector<u32> pixels(320 * 240, 0xFF000000u);
    gl_renderer_note_present_depth24(1);
    gl_renderer_present_blank(); // the window's held copy is allocated at this size before counting
    count_calls();
    for (const u64 serial : {7u, 7u, 8u}) {
        s_wrapped.frame.serial = serial;
        gl_renderer_present(pixels.data(), 320, 240, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    EXPECT_EQ(s_calls.images, 1) << "allocated with the first frame";
    EXPECT_EQ(s_calls.sub_images, 1) << "the same serial is not uploaded again";
    stop_counting();
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, GL_PRES_CPU_IMAGE);
    EXPECT_EQ(std::vector<int>({r.src_x, r.src_y, r.src_w, r.src_h}), std::vector<int>({0, 0, 640, 272}));
    // 640:272 in 1280 x 960: 1280 x 544, centred vertically.
    EXPECT_EQ(std::vector<int>({r.vp_x, r.vp_y, r.vp_w, r.vp_h}), std::vector<int>({0, 208, 1280, 544}));

    gl_renderer_note_present_depth24(0);
    const int lookups = s_wrapped.lookups;
    gl_renderer_present(pixels.data(), 320, 240, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(s_wrapped.lookups, lookups) << "15-bit pictures are never replaced";
    EXPECT_EQ(last_record().src_w, 320);
}

TEST_F(GlPresent, ShuttingTheRendererDownStopsTheMovieFrameDecoders)
{
    start(1, 640, 480);
    EXPECT_EQ(s_wrapped.fmv_shutdowns, 0);
    gl_renderer_shutdown();
    EXPECT_EQ(s_wrapped.fmv_shutdowns, 1);
}

TEST_F(GlPresent, TheBlankPresentBlackensTheWholeWindow)
{
    start(1, 640, 480);
    cpu_write(0, 0, 320, 240, 0x7FFF);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    s_wrapped.capture = true;
    gl_renderer_present_blank();
    EXPECT_TRUE(std::all_of(s_wrapped.picture.begin(), s_wrapped.picture.end(),
                            [](u32 p) { return p == 0xFF000000u; }));
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, GL_PRES_BLANK);
    EXPECT_EQ(std::vector<int>({r.src_x, r.src_y, r.src_w, r.src_h, r.vp_x, r.vp_y, r.vp_w, r.vp_h}),
              std::vector<int>({0, 0, 0, 0, 0, 0, 640, 480}));
    const int swaps = s_wrapped.swaps;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_wrapped.swaps, swaps + 1) << "the picture comes back after a blank";
}

TEST_F(GlPresent, WithoutAContextNothingIsDrawnAndTheWideEntryAnswers0)
{
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_blank();
    std::vector<u32> pixels(16, 0);
    gl_renderer_present(pixels.data(), 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
    EXPECT_EQ(s_wrapped.swaps, 0);
    start(1, 640, 480);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no wide surface has that base";
    EXPECT_EQ(s_wrapped.swaps, 0);
}

TEST_F(GlPresent, AWideSurfaceIsPresentedWithItsMarginsAndSkippedWhenItsRowsDidNotChange)
{
    start(1, 800, 480);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.wide_configure(400, 40);
    GL_BACKEND.wide_clear(0, 0, 240, 0x801F);          // red
    GL_BACKEND.wide_clear_margins(0, 0, 240, 0x83E0, 1); // a green left margin
    s_wrapped.capture = true;
    EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, 240, 0), 0) << "no surface at that base";
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(s_wrapped.swaps, 1);
    EXPECT_EQ(s_last_present_path, GL_PRES_WIDE);
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, GL_PRES_WIDE);
    EXPECT_EQ(r.src_w, 400);
    EXPECT_EQ(r.src_h, 240);
    const std::vector<u32> &window = s_wrapped.picture;
    ASSERT_EQ(window.size(), static_cast<size_t>(800) * 480);
    const u32 centre = window[static_cast<size_t>(240) * 800 + 400];
    EXPECT_GT(red(centre), 200);
    EXPECT_EQ(green(centre), 0);
    // The first lit pixel of the middle row belongs to the left margin.
    const size_t middle = static_cast<size_t>(240) * 800;
    const auto lit = std::find_if(window.begin() + static_cast<long>(middle),
                                  window.begin() + static_cast<long>(middle + 800), [](u32 p) { return (p & 0xFFFFFF) != 0; });
    ASSERT_NE(lit, window.begin() + static_cast<long>(middle + 800));
    EXPECT_GT(green(*lit), 200);
    EXPECT_EQ(red(*lit), 0);

    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(s_wrapped.swaps, 1) << "unchanged rows: skipped";
    cpu_write(900, 100, 4, 4, word(31, 31, 31)); // any column of a shown row counts
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(s_wrapped.swaps, 2);
}

TEST_F(GlPresent, FrameBlendingMayTakeAWideSurfaceWholeFromItsFirstColumn)
{
    start(1, 800, 480);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.wide_configure(400, 40);
    GL_BACKEND.wide_clear(320, 0, 240, 0x801F);
    s_interp_on = 1;
    s_wrapped.blend_takes = 1;
    EXPECT_EQ(gl_renderer_present_wide_fbo(320, 8, 224, 0), 1);
    EXPECT_EQ(s_wrapped.swaps, 0) << "the blending presenter shows it";
    EXPECT_EQ(s_wrapped.blend_args, (std::vector<int>{0, 8, 400, 224, 1, 320}));
    EXPECT_EQ(s_last_present_path, GL_PRES_WIDE);
    s_wrapped.blend_takes = 0;
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_wide_fbo(320, 8, 224, 0), 1);
    EXPECT_EQ(s_wrapped.swaps, 1) << "not taken: drawn here";
    s_interp_on = 0;
}

// ---- Settings, fitting and the ring (no context needed) ----

class PresentRules : public ::testing::Test {
protected:
    void TearDown() override
    {
        reset_presentation();
        s_last_present_path = -1;
        s_pres_seq = 0;
        s_raster_ok = 0;
        std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0ull);
    }
};

TEST_F(PresentRules, GammaIsClampedSnappedAndAChangeRedrawsTheWholePicture)
{
    struct Case {
        float asked, stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{0.997f, 1.0f}, {10.0f, 3.0f}, {0.2f, 0.5f},    {std::nanf(""), 1.0f},
                          {inf, 1.0f},    {-inf, 1.0f},  {2.2f, 2.2f},    {1.006f, 1.006f}};
    for (const Case &c : cases) {
        s_present_gamma = 1.7f;
        gl_renderer_set_post_gamma(c.asked);
        EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), c.stored) << c.asked;
    }
    s_present_gamma = 1.0f;
    s_last_present_path = GL_PRES_VRAM;
    s_force_present_remaining = 0;
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0ull);
    gl_renderer_set_post_gamma(1.002f);
    EXPECT_EQ(s_force_present_remaining, 0) << "the current value again forces nothing";
    EXPECT_EQ(s_last_present_path, GL_PRES_VRAM);
    EXPECT_EQ(s_present_dirty[5], 0u);
    gl_renderer_set_post_gamma(2.0f);
    EXPECT_EQ(s_force_present_remaining, 2);
    EXPECT_EQ(s_last_present_path, -1);
    EXPECT_TRUE(std::all_of(std::begin(s_present_dirty), std::end(s_present_dirty), [](u64 r) { return r == ~0ull; }));
}

TEST_F(PresentRules, SettingsAreClampedOrIgnoredOutOfRange)
{
    gl_renderer_set_display_aspect(0, 5);
    EXPECT_EQ(std::vector<int>({s_aspect_num, s_aspect_den}), std::vector<int>({4, 3}));
    gl_renderer_set_display_aspect(16, 9);
    EXPECT_EQ(std::vector<int>({s_aspect_num, s_aspect_den}), std::vector<int>({16, 9}));
    gl_renderer_set_display_aspect(16, -1);
    EXPECT_EQ(std::vector<int>({s_aspect_num, s_aspect_den}), std::vector<int>({4, 3}));
    float strength = 0;
    gl_renderer_set_scanlines(5, 1.5f);
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 1.0f);
    gl_renderer_set_scanlines(0, -0.5f);
    EXPECT_EQ(gl_renderer_get_scanlines(nullptr), 0);
    gl_renderer_get_scanlines(&strength);
    EXPECT_FLOAT_EQ(strength, 0.0f);
    gl_renderer_set_fmv_filter(2);
    gl_renderer_set_fmv_filter(4);
    EXPECT_EQ(s_fmv_filter_cfg, 2) << "values above 3 are ignored";
    EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(9), 1);
    EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), 1);
}

TEST(PresentFit, AspectFortyThreeShortPicturesAndCrops)
{
    auto v = [](GlViewport p) { return std::vector<int>({p.x, p.y, p.w, p.h}); };
    EXPECT_EQ(v(present_fit_aspect(1920, 1440, 16, 9)), std::vector<int>({0, 180, 1920, 1080}));
    EXPECT_EQ(v(present_fit_aspect(1920, 1080, 4, 3)), std::vector<int>({240, 0, 1440, 1080}));
    EXPECT_EQ(v(present_fit_aspect(1000, 1000, 0, 5)), v(present_fit_43(1000, 1000))) << "0:5 is 4:3";
    EXPECT_EQ(v(present_fit_43(1001, 700)), std::vector<int>({34, 0, 933, 700})) << "truncating";
    const GlViewport full = present_fit_43(1280, 960);
    EXPECT_EQ(v(full), std::vector<int>({0, 0, 1280, 960}));
    EXPECT_EQ(v(present_fit_short_picture(full, 120)), std::vector<int>({0, 240, 1280, 480}));
    EXPECT_EQ(v(present_fit_short_picture(full, 192)), v(full)) << "192 lines and up are whole frames";
    EXPECT_EQ(v(present_fit_short_picture(GlViewport{0, 0, 100, 100}, 2)), std::vector<int>({0, 49, 100, 1}))
        << "a product of at most 239 gives one line";
    float right = 0;
    EXPECT_EQ(v(present_fit_crop(GlViewport{64, 0, 1000, 750}, 320, 160, &right)), std::vector<int>({64, 0, 500, 750}));
    EXPECT_FLOAT_EQ(right, 0.5f);
    EXPECT_EQ(v(present_fit_crop(GlViewport{64, 0, 1000, 750}, 320, 320, &right)), std::vector<int>({64, 0, 1000, 750}));
    EXPECT_FLOAT_EQ(right, 1.0f);
    EXPECT_EQ(v(present_fit_frame(1280, 960, 640, 272)), std::vector<int>({0, 208, 1280, 544}));
    EXPECT_EQ(v(present_fit_frame(1000, 300, 640, 480)), std::vector<int>({300, 0, 400, 300}));
}

TEST(PresentFit, AreaModeAndTheVrMirror)
{
    EXPECT_EQ(present_area_mode(4, 320, 240, 1024, 768), 0) << "ratio 1.25";
    EXPECT_EQ(present_area_mode(4, 320, 240, 1000, 750), 1) << "ratio 1.28";
    EXPECT_EQ(present_area_mode(4, 320, 240, 1280, 700), 1) << "the height ratio alone";
    EXPECT_EQ(present_area_mode(1, 320, 240, 100, 100), 0) << "never at scale 1";
    EXPECT_EQ(present_area_mode(4, 0, 240, 100, 100), 0);
    const std::pair<const char *, int> mirrors[] = {{nullptr, 1}, {"", 1},    {"x", 1},    {"0", 0},     {"sbs", 2},
                                                    {"both", 2},  {"2", 2},   {"r", 3},    {"right", 3}, {"3", 3}};
    for (const auto &[text, mode] : mirrors) EXPECT_EQ(present_vr_mirror_mode(text), mode) << (text ? text : "unset");
}

TEST_F(PresentRules, TheRingKeepsTheLast4096AndTheDirtyQueryClips)
{
    s_pres_seq = 5000;
    GlPresentRecord r{};
    EXPECT_EQ(gl_renderer_pres_get(5000, &r), 0) << "not yet written";
    EXPECT_EQ(gl_renderer_pres_get(5000 - 4096, &r), 1);
    EXPECT_EQ(gl_renderer_pres_get(5000 - 4097, &r), 0) << "overwritten";
    EXPECT_EQ(gl_renderer_pres_total(), 5000u);

    s_raster_ok = 1;
    present_dirty_mark_all();
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 16), 0) << "zero width";
    EXPECT_EQ(gl_renderer_present_rect_dirty(1024, 0, 64, 16), 0) << "wholly right of column 1023";
    EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 500, 200, 200), 1) << "clipped, not refused";
    s_raster_ok = 0;
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 0) << "surfaces not ready";
}

} // namespace
