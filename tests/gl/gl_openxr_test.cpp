// The OpenGL VR glue on Mesa's llvmpipe under Xvfb, without a runtime (the layer as built) and with
// the test runtime of openxr_fake_runtime.cpp in front of the layer: the refusals of the mod
// operations, the native-surface settings, the desktop mirror, the eye copy's blit and colour
// conversions, the mod surfaces' projection and the GL state both drawing routines put back, the
// pair submission at a VR frame's end, and the render-thread names.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/psx_cycles.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_openxr.h"
#include "gl/gl_present.h"
#include "gl/gl_rth.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"
#include "tests/gl/openxr_fake_runtime.h"

extern "C" {
// Replaces gpu_display_is_depth24 through the linker's --wrap option, so wrapped calls see a
// display that is not 24 bits deep. The C linkage is needed because the linker matches the plain,
// unmangled symbol name.
int __wrap_gpu_display_is_depth24(void) { return 0; }
}

namespace {

// Edge length of the square test targets. The pixel positions checked below are worked out for 64,
// so a new value means checking those positions again.
constexpr int kEye = 64;

struct Rgb {
    int r, g, b;
};
// Red is the lowest byte, as GL_RGBA bytes read into a little-endian u32 give it: 0xFF0000FF
// becomes r 255, g 0, b 0. Alpha is dropped.
Rgb rgb_of(u32 rgba) { return {static_cast<int>(rgba & 0xFF), static_cast<int>((rgba >> 8) & 0xFF),
                               static_cast<int>((rgba >> 16) & 0xFF)}; }

int blits = 0;
// Non-null only from the moment a test swaps in counting_blit; TearDown takes that as the sign
// that the table entry has to be put back.
PFNGLBLITFRAMEBUFFERPROC s_real_blit = nullptr;
void APIENTRY counting_blit(GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield m,
                            GLenum filter)
{
    ++blits;
    s_real_blit(a, b, c, d, e, f, g, h, m, filter);
}

class GlOpenxr : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so it has to be checked
        // here before going on.
        if (IsSkipped()) return;
        g_fake_xr = FakeOpenxr{};
        // With -2 the mirror setting counts as not read yet, so the next xr_mirror_active takes it
        // from the environment. Without the reset a value cached by an earlier test would be used.
        s_xr_mirror = -2;
        unsetenv("PSX_VR_DESKTOP_MIRROR");
    }
    void TearDown() override
    {
        if (s_real_blit) g_gl.BlitFramebuffer = s_real_blit;
        s_real_blit = nullptr;
        // Names can be deleted only while a context exists, so this comes before the base
        // TearDown. Without a context the lists are just emptied.
        if (s_ctx) {
            for (GLuint t : textures_) g_gl.DeleteTextures(1, &t);
            for (GLuint f : fbos_) g_gl.DeleteFramebuffers(1, &f);
        }
        textures_.clear();
        fbos_.clear();
        // The pairs hold plain copies of the texture and framebuffer names deleted above, so they
        // are cleared lest a later test use a stale name.
        for (StereoPair &p : s_stereo_pair) p = StereoPair{};
        s_stereo_valid = s_stereo_current = 0;
        s_native_surface_enabled = s_native_surface_pending = 0;
        g_vr_native = VrNativeSurfaceConfig{0.0, 1.0, 1.0};
        g_psx_render_pass_active = 0;
        s_present_gamma = 1.0f;
        g_fake_xr = FakeOpenxr{};
        s_xr_mirror = -2;
        unsetenv("PSX_VR_DESKTOP_MIRROR");
        GlTest::TearDown();
    }

    // Brings up the renderer and its context. Tests call it first, since target() and the direct
    // GL calls need a current context.
    void start() { ASSERT_EQ(gl_test::init().result, 1); }

    // A kEye x kEye texture with framebuffer: GL rows below half one colour, the rest another.
    StereoEye target(u32 low, u32 high)
    {
        std::vector<u32> px(static_cast<size_t>(kEye) * kEye);
        // The first row in memory is GL's bottom row, so `low` fills rows 0 to 31 and `high` rows
        // 32 to 63.
        for (int y = 0; y < kEye; ++y)
            for (int x = 0; x < kEye; ++x) px[static_cast<size_t>(y) * kEye + x] = y < kEye / 2 ? low : high;
        GLuint tex = 0, fbo = 0;
        g_gl.GenTextures(1, &tex);
        g_gl.BindTexture(GL_TEXTURE_2D, tex);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kEye, kEye, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        // GL's default minification filter expects mipmaps, and this texture has one level only,
        // so it would be incomplete when sampled. Nearest also keeps the two colours from mixing
        // at their border.
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(make_fbo(&fbo, tex, 0), 1);
        // The fixture owns both names and deletes them in TearDown; the StereoEye returned is only
        // a handle to them.
        textures_.push_back(tex);
        fbos_.push_back(fbo);
        return StereoEye{tex, kEye, kEye, fbo};
    }

    // The current pair: eye 0 and eye 1 as given, published with the identifier.
    void current_pair(const StereoEye &left, const StereoEye &right, u64 id)
    {
        s_stereo_current = 0;
        s_stereo_pair[0].eye[0] = left;
        s_stereo_pair[0].eye[1] = right;
        s_stereo_pair[0].pair_id = id;
        // An arbitrary marker that the submission test looks for in the fake's metadata, to show
        // that the cycle travels with its pair.
        s_stereo_pair[0].cycle = 777;
        s_stereo_valid = 1;
    }

    // The fake's swapchain image.
    StereoEye swapchain()
    {
        // The storage is plain RGBA8 whatever swapchain format a test announces to the fake, so
        // pixel() reads back the stored bytes without an sRGB decode.
        StereoEye image = target(0, 0);
        g_fake_xr.texture = image.tex;
        g_fake_xr.tex_w = g_fake_xr.tex_h = kEye;
        return image;
    }

    // y counts from the bottom, as in GL: row 0 is the lowest row of the target.
    static u32 pixel(const StereoEye &e, int x, int y) { return gl_test::read_rgba(e.fbo, x, y, 1, 1)[0]; }

    std::vector<GLuint> textures_, fbos_;
};

// ---- Without a runtime ----

TEST_F(GlOpenxr, WithoutARuntimeEveryVrOperationIsRefused)
{
    start();
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    // Switching off succeeds even here, unlike switching on.
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    // The first two rows are settings that are accepted once a runtime is present (the second one
    // means off), so their refusal here comes from the missing runtime and not from a range check.
    const double inputs[][3] = {{1.5, 1.2, 4096}, {0, 1, 1}, {0.2, 1.2, 4096}, {20, 10, 65536}, {NAN, 1, 1}};
    for (const auto &in : inputs) EXPECT_EQ(psx_mod_openxr_native_surface(in[0], in[1], in[2]), 0) << in[0];
    EXPECT_EQ(s_native_surface_enabled, 0);
    EXPECT_EQ(psx_mod_openxr_begin(64, 64, 1.0), 0) << "no session";
    // Taken after the 64 x 64 call, so only the three bad sizes that follow are measured: a height
    // of 513, a width of 0 and a width of 1025.
    const int asked = g_fake_xr.begins;
    EXPECT_EQ(psx_mod_openxr_begin(64, 513, 1.0), 0);
    EXPECT_EQ(psx_mod_openxr_begin(0, 64, 1.0), 0);
    EXPECT_EQ(psx_mod_openxr_begin(1025, 64, 1.0), 0);
    EXPECT_EQ(g_fake_xr.begins, asked) << "refused before the layer is asked";
    EXPECT_EQ(xr_mirror_active(), 0);
}

// ---- With the test runtime ----

TEST_F(GlOpenxr, OperationsAreRefusedDuringARenderPass)
{
    start();
    fake_openxr_start(GL_RGBA8, false);
    PsxOpenxrSurface surface{};
    PsxOpenxrInput input{};
    // Each operation runs twice with the same arguments, first with the pass flag set and then
    // with it clear. The second call has to succeed, which proves that the flag alone caused the
    // refusal.
    struct Op {
        const char *name;
        std::function<int()> call;
    } ops[] = {
        {"quad", [] { return psx_mod_openxr_quad(2.0, 1.0, 0.75); }},
        {"surface", [&surface] { return psx_mod_openxr_surface(&surface); }},
        {"input", [&input] { return psx_mod_openxr_input(&input); }},
        {"enable", [] { return psx_mod_openxr_enable(1); }},
        {"native surface", [] { return psx_mod_openxr_native_surface(1.5, 1.2, 4096); }},
    };
    for (const Op &op : ops) {
        g_psx_render_pass_active = 1;
        EXPECT_EQ(op.call(), 0) << op.name << " during a pass";
        g_psx_render_pass_active = 0;
        EXPECT_EQ(op.call(), 1) << op.name;
    }
    // The loop leaves the pass flag at 0, so these refusals come from the open frame. Even
    // switching off has to wait until the frame has ended.
    g_fake_xr.stats.frame_open = 1;
    EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "a VR frame is open";
    EXPECT_EQ(psx_mod_openxr_native_surface(1.5, 1.2, 4096), 0);
}

TEST_F(GlOpenxr, TheNativeSurfaceTakesOnlySettingsInRange)
{
    start();
    fake_openxr_start(GL_RGBA8, false);
    // The rows build on each other: a refused setting must leave the enabled state of the row
    // before. Distance 0 switches off and ignores width and units, so {0, 99, -5} is accepted, yet
    // a NaN is refused even with distance 0. The row with 0.25, 10 and 65536 is accepted, while
    // 0.2, 12 and 70000 are each refused in otherwise good rows.
    struct Case {
        double distance, width, units;
        int answer, enabled;
    } cases[] = {
        {1.5, 1.2, 4096, 1, 1},  {0.2, 1.2, 4096, 0, 1},   {1.5, 12, 4096, 0, 1},  {1.5, 1.2, 0.5, 0, 1},
        {20.5, 1, 1, 0, 1},      {1.5, 0, 4096, 0, 1},     {1.5, 1.2, 70000, 0, 1}, {INFINITY, 1, 1, 0, 1},
        {0, 99, -5, 1, 0},       {0.25, 10, 65536, 1, 1},  {0, NAN, 1, 0, 1},
    };
    for (const Case &c : cases) {
        // Set before each call so that an accepted setting can be seen to clear it.
        s_native_surface_pending = 1;
        EXPECT_EQ(psx_mod_openxr_native_surface(c.distance, c.width, c.units), c.answer)
            << c.distance << " " << c.width << " " << c.units;
        EXPECT_EQ(s_native_surface_enabled, c.enabled) << c.distance << " " << c.width << " " << c.units;
        if (c.answer) {
            EXPECT_EQ(s_native_surface_pending, 0);
        }
    }
    // These are the values of the last accepted row. The NaN row after it was refused and must not
    // have changed them.
    EXPECT_EQ(g_vr_native.distance, 0.25);
    EXPECT_EQ(g_vr_native.width, 10.0);
    EXPECT_EQ(g_vr_native.units, 65536.0);
}

TEST_F(GlOpenxr, TheMirrorIsActiveWhileASessionRunsUnlessSwitchedOff)
{
    start();
    fake_openxr_start(GL_RGBA8, false);
    struct Case {
        const char *text;
        int active;
    } cases[] = {{nullptr, 1}, {"0", 0}, {"r", 1}, {"left", 1}, {"sbs", 1}};
    for (const Case &c : cases) {
        if (c.text)
            setenv("PSX_VR_DESKTOP_MIRROR", c.text, 1);
        else
            unsetenv("PSX_VR_DESKTOP_MIRROR");
        // Forgets the cached setting; otherwise the first case would decide the answer for the
        // rest.
        s_xr_mirror = -2;
        EXPECT_EQ(xr_mirror_active(), c.active) << (c.text ? c.text : "unset");
    }
    // Left by the last case, "sbs".
    EXPECT_EQ(s_xr_mirror, 2);
    // The cached setting still switches the mirror on, so the 0 below is due to the stopped
    // session alone.
    g_fake_xr.stats.running = 0;
    EXPECT_EQ(xr_mirror_active(), 0) << "no running session";
}

TEST_F(GlOpenxr, TheEyeCopyBlitsOrConvertsByFormatAndGamma)
{
    start();
    // Saved before the entry is replaced, since counting_blit forwards to it and would otherwise
    // call a null pointer.
    s_real_blit = g_gl.BlitFramebuffer;
    g_gl.BlitFramebuffer = counting_blit;
    // GL rows 0 .. 31 grey 128, rows 32 .. 63 red: the copy puts the eye upside down.
    const StereoEye eye = target(0xFF808080u, 0xFF0000FFu);
    current_pair(eye, eye, 1);
    const StereoEye image = swapchain();
    // Grey 128 is 0.502. A blit keeps it; sRGB to linear gives ((0.502 + 0.055) / 1.055)^2.4 =
    // 0.216, or 55. Gamma 2 gives 0.502^(1/2) = 0.708, or 181, and converting that to linear gives
    // 0.460, or 117.
    struct Case {
        const char *name;
        GLenum format;
        float gamma;
        int blitted, grey;
    } cases[] = {
        {"sRGB swapchain, gamma 1: a blit", GL_SRGB8_ALPHA8, 1.0f, 1, 128},
        {"linear swapchain: converted to linear", GL_RGBA8, 1.0f, 0, 55},
        {"sRGB swapchain, gamma 2: gamma only", GL_SRGB8_ALPHA8, 2.0f, 0, 181},
        {"linear swapchain, gamma 2: gamma, then linear", GL_RGBA8, 2.0f, 0, 117},
    };
    for (const Case &c : cases) {
        fake_openxr_start(c.format, true);
        s_present_gamma = c.gamma;
        blits = 0;
        EXPECT_EQ(openxr_copy_eye(nullptr, image.tex, kEye, kEye), 1) << c.name;
        EXPECT_EQ(blits, c.blitted) << c.name;
        // Channel values 0 and 255 map to themselves under both curves, so the red half must match
        // exactly in each case, while the grey is allowed one step of rounding.
        const Rgb bottom = rgb_of(pixel(image, 10, 0)), top = rgb_of(pixel(image, 10, kEye - 1));
        EXPECT_EQ(bottom.r, 255) << c.name << ": the eye's top row is the image's bottom row";
        EXPECT_EQ(bottom.g, 0) << c.name;
        EXPECT_NEAR(top.g, c.grey, 1) << c.name;
    }
}

TEST_F(GlOpenxr, TheColourCopyPutsBackWhatItChanges)
{
    start();
    const StereoEye source = target(0xFF0000FFu, 0xFF0000FFu);
    const StereoEye image = target(0, 0);
    GLuint other = 0;
    g_gl.GenTextures(1, &other);
    textures_.push_back(other);
    // The binding goes on unit 0 and unit 3 is then made active, so the test can tell whether the
    // draw restores both the active unit and unit 0's texture.
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, other);
    g_gl.ActiveTexture(GL_TEXTURE3);
    g_gl.Viewport(3, 4, 5, 6);
    g_gl.ColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    g_gl.Enable(GL_DEPTH_TEST);
    g_gl.Enable(GL_CULL_FACE);
    g_gl.UseProgram(s_present_prog);
    // openxr_color_draw gets no target argument; it draws into the framebuffer bound here.
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, image.fbo);
    EXPECT_EQ(openxr_color_draw(source.tex, kEye, kEye, 1, 0, 1.0f), 1);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    EXPECT_EQ(rgb_of(pixel(image, 5, 5)).r, 255) << "drawn with every channel";
    // Starts at -1 so that a failed query, which leaves the variable untouched, does not look like
    // a valid answer. It suits single values only; the viewport and colour mask return four.
    auto integer = [](GLenum what) {
        GLint v = -1;
        g_gl.GetIntegerv(what, &v);
        return v;
    };
    GLint vp[4], mask[4];
    g_gl.GetIntegerv(GL_VIEWPORT, vp);
    g_gl.GetIntegerv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), std::vector<GLint>({3, 4, 5, 6}));
    EXPECT_EQ(std::vector<GLint>(mask, mask + 4), std::vector<GLint>({1, 0, 1, 0}));
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), static_cast<GLint>(s_present_prog));
    EXPECT_TRUE(g_gl.IsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(g_gl.IsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(g_gl.IsEnabled(GL_BLEND));
    // Unit 0 is selected only now, after the active unit was checked, because the texture binding
    // query reports on the active unit.
    g_gl.ActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(other));
    g_gl.BindTexture(GL_TEXTURE_2D, source.tex);
    // target() gave the source nearest filtering, and that has to survive being sampled by the
    // draw.
    GLint filter = 0;
    g_gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST) << "the source's filters";
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_CULL_FACE);
    g_gl.UseProgram(0);
}

TEST_F(GlOpenxr, TheNativeCopyTakesThePictureRectangleOfTheWindow)
{
    start();
    const StereoEye image = swapchain();
    struct Case {
        const char *name;
        GLenum format;
        int red;
    } cases[] = {{"sRGB swapchain: a blit", GL_SRGB8_ALPHA8, 128}, {"linear swapchain: converted", GL_RGBA8, 55}};
    for (const Case &c : cases) {
        fake_openxr_start(c.format, true);
        // The window: black, with the picture (red 128, green 255) in (8, 8) 32 x 24.
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        g_gl.ClearColor(0, 0, 0, 1);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        // A clear obeys the scissor box, so the second one paints only the picture and leaves a
        // black border around it.
        g_gl.Enable(GL_SCISSOR_TEST);
        g_gl.Scissor(8, 8, 32, 24);
        g_gl.ClearColor(128.0f / 255.0f, 1, 0, 1);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        // Switched off before the copy, since the scissor box would clip a blit's destination too.
        g_gl.Disable(GL_SCISSOR_TEST);
        // The same rectangle as the scissor box, as x, y, width and height from the window's lower
        // left corner.
        s_native_surface_rect[0] = s_native_surface_rect[1] = 8;
        s_native_surface_rect[2] = 32;
        s_native_surface_rect[3] = 24;
        EXPECT_EQ(openxr_copy_native(nullptr, image.tex, kEye, kEye), 1) << c.name;
        // Two points one pixel in from opposite corners, and the centre. All three must show the
        // picture, so the 32 x 24 rectangle has to fill the 64 x 64 image; a sample from the
        // border would read green 0.
        for (const auto &at : {std::pair{1, 1}, std::pair{kEye - 2, kEye - 2}, std::pair{kEye / 2, kEye / 2}}) {
            const Rgb p = rgb_of(pixel(image, at.first, at.second));
            EXPECT_NEAR(p.r, c.red, 1) << c.name << " at " << at.first << "," << at.second;
            EXPECT_EQ(p.g, 255) << c.name;
        }
    }
}

class GlOpenxrSurface : public GlOpenxr {
protected:
    // Puts a 1 m x 1 m surface on the view axis in slot 0. Negative z is ahead of the viewer, and
    // w = 1 makes the orientation the identity; a quaternion of zeros would be no rotation.
    void place(float z, u32 flags)
    {
        PsxOpenxrSurface &s = g_fake_xr.surface[0];
        s = PsxOpenxrSurface{};
        s.size = PSX_OPENXR_SURFACE_SIZE;
        s.width = s.height = 2;
        s.flags = flags;
        s.position_m[2] = z;
        s.orientation_xyzw[3] = 1.0f;
        s.width_m = s.height_m = 1.0f;
        s.pixels = pixels_;
        g_fake_xr.has_surface[0] = true;
    }
    // Two by two opaque green texels. A single colour keeps the result independent of filtering
    // and orientation. The surface only points at this array, so it is a fixture member that
    // outlives the draw.
    const u8 pixels_[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
};

TEST_F(GlOpenxrSurface, ASurfaceInFrontIsDrawnIntoTheEyeAndOneTooNearIsNot)
{
    start();
    fake_openxr_start(GL_RGBA8, true);
    // At 2 m the half width is 0.5 / 2 = 0.25 in clip space, which is pixels 24 to 40 of 64: x =
    // 26 and 32 are inside, x = 1 and 18 outside. At 3 cm it is 0.5 / 0.03 = 16.7, so the whole
    // eye is covered. At 1 cm the surface is left out altogether.
    struct Case {
        const char *name;
        float z;
        u32 flags;
        bool centre, corner, quarter;
    } cases[] = {
        // At 2 m a 1 m surface spans the middle quarter of a 90-degree view each way.
        {"2 m ahead", -2.0f, 0, true, false, false},
        {"2 m ahead, facing the viewer", -2.0f, PSX_OPENXR_SURFACE_FACE_VIEWER, true, false, false},
        {"3 cm ahead", -0.03f, 0, true, true, true},
        {"nearest corner 1 cm ahead", -0.01f, 0, false, false, false},
        {"behind", 2.0f, 0, false, false, false},
    };
    for (const Case &c : cases) {
        // A fresh black eye for each case, so that green from an earlier one cannot pass the
        // check.
        const StereoEye eye = target(0xFF000000u, 0xFF000000u);
        current_pair(eye, eye, 1);
        place(c.z, c.flags);
        // The result is 1 even where the surface is left out: too near or behind is not a failure.
        EXPECT_EQ(openxr_surface_draw(0), 1) << c.name;
        EXPECT_EQ(rgb_of(pixel(eye, kEye / 2, kEye / 2)).g, c.centre ? 255 : 0) << c.name << ": centre";
        EXPECT_EQ(rgb_of(pixel(eye, 1, 1)).g, c.corner ? 255 : 0) << c.name << ": corner";
        EXPECT_EQ(rgb_of(pixel(eye, kEye / 4 + 2, kEye / 2)).g, c.quarter ? 255 : 0) << c.name << ": a quarter across";
        EXPECT_EQ(rgb_of(pixel(eye, 3 * kEye / 8 + 2, kEye / 2)).g, c.centre ? 255 : 0) << c.name << ": inside the edge";
    }
}

TEST_F(GlOpenxrSurface, AnAsymmetricViewShiftsTheSurface)
{
    start();
    fake_openxr_start(GL_RGBA8, true);
    // tan(left) = -1, tan(right) = 0.5: a 1 m surface 2 m ahead spans clip x 0 .. 2/3.
    g_fake_xr.stats.eye[0].fov_lrud[1] = std::atan(0.5f);
    const StereoEye eye = target(0xFF000000u, 0xFF000000u);
    current_pair(eye, eye, 1);
    place(-2.0f, 0);
    ASSERT_EQ(openxr_surface_draw(0), 1);
    // Clip x 0 to 2/3 is pixels 32 to 53. A symmetric view would give 24 to 40, so pixel 51 would
    // be black and pixel 29 green; the four samples tell the two projections apart.
    EXPECT_EQ(rgb_of(pixel(eye, 34, kEye / 2)).g, 255);
    EXPECT_EQ(rgb_of(pixel(eye, 51, kEye / 2)).g, 255);
    EXPECT_EQ(rgb_of(pixel(eye, 29, kEye / 2)).g, 0);
    EXPECT_EQ(rgb_of(pixel(eye, 56, kEye / 2)).g, 0);
}

TEST_F(GlOpenxrSurface, SurfaceDrawingPutsBackWhatItChanges)
{
    start();
    fake_openxr_start(GL_RGBA8, true);
    const StereoEye eye = target(0xFF000000u, 0xFF000000u);
    current_pair(eye, eye, 1);
    place(-2.0f, 0);
    GLuint buffer = 0;
    g_gl.GenBuffers(1, &buffer);
    // While an unpack buffer is bound, GL reads a texture upload's pointer as an offset into that
    // buffer, so the surface's pixels arrive only if the draw unbinds it first.
    g_gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    // None of these four values is GL's default, so a reset to defaults instead of a true restore
    // would show. A row length of 7 would also misread the surface's rows of two texels.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    g_gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 3);
    g_gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 5);
    g_gl.Enable(GL_SCISSOR_TEST);
    // One pixel in the corner: if the draw kept this box, the centre pixel checked below would
    // stay black.
    g_gl.Scissor(0, 0, 1, 1);
    // Colour and alpha get different factors and equations, so putting back one value for both
    // would be noticed.
    g_gl.BlendFuncSeparate(GL_ONE, GL_ZERO, GL_ZERO, GL_ONE);
    g_gl.BlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
    g_gl.Viewport(1, 2, 3, 4);
    ASSERT_EQ(openxr_surface_draw(0), 1);
    EXPECT_EQ(rgb_of(pixel(eye, kEye / 2, kEye / 2)).g, 255) << "drawn with scissor and unpack state set aside";
    auto integer = [](GLenum what) {
        GLint v = -1;
        g_gl.GetIntegerv(what, &v);
        return v;
    };
    EXPECT_TRUE(g_gl.IsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(g_gl.IsEnabled(GL_BLEND));
    EXPECT_EQ(integer(GL_PIXEL_UNPACK_BUFFER_BINDING), static_cast<GLint>(buffer));
    EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 2);
    EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 7);
    EXPECT_EQ(integer(GL_UNPACK_SKIP_ROWS), 3);
    EXPECT_EQ(integer(GL_UNPACK_SKIP_PIXELS), 5);
    EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), GL_ONE);
    EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
    EXPECT_EQ(integer(GL_BLEND_EQUATION_ALPHA), GL_MAX);
    GLint vp[4];
    g_gl.GetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), std::vector<GLint>({1, 2, 3, 4}));
    // Returns the state to GL's defaults, and unbinds the buffer before deleting it.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    g_gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    g_gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    g_gl.DeleteBuffers(1, &buffer);
}

TEST_F(GlOpenxr, AFrameSubmitsOnlyAPairPublishedSinceItBegan)
{
    start();
    fake_openxr_start(GL_SRGB8_ALPHA8, false);
    const StereoEye eye = target(0xFF0000FFu, 0xFF0000FFu);
    current_pair(eye, eye, 5);
    const StereoEye image = swapchain();
    ASSERT_EQ(psx_mod_openxr_begin(kEye, kEye, 1.0), 1);
    // Pair 5 was already current when the frame began, so ending with a submit request still
    // submits nothing.
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
    EXPECT_EQ(g_fake_xr.last_submit, 0) << "the same pair again";
    ASSERT_EQ(psx_mod_openxr_begin(kEye, kEye, 1.0), 1);
    // Changing the identifier in place acts as publishing a new pair. This one is new, but the
    // frame ends without a submit request.
    s_stereo_pair[0].pair_id = 6;
    EXPECT_EQ(psx_mod_openxr_end(0), 0);
    EXPECT_EQ(g_fake_xr.last_submit, 0) << "not asked to submit";
    ASSERT_EQ(psx_mod_openxr_begin(kEye, kEye, 1.0), 1);
    // The frame began with pair 6 current and ends with 7, and a submit is requested: both
    // conditions hold, so the eye is copied and submitted.
    s_stereo_pair[0].pair_id = 7;
    EXPECT_EQ(psx_mod_openxr_end(1), 1);
    EXPECT_EQ(g_fake_xr.last_submit, 1);
    EXPECT_EQ(g_fake_xr.metadata_cycle, 777u);
    EXPECT_EQ(rgb_of(pixel(image, 3, 3)).r, 255) << "the eye reached the swapchain image";

    s_native_surface_enabled = 1;
    // The unchanged count shows that the refusal comes before the layer is asked.
    const int begins = g_fake_xr.begins;
    EXPECT_EQ(psx_mod_openxr_begin(kEye, kEye, 1.0), 0) << "the native surface is on";
    EXPECT_EQ(g_fake_xr.begins, begins);
}

TEST_F(GlOpenxr, EachEntryTakesTheRenderThreadUnderItsOwnName)
{
    start();
    ASSERT_TRUE(gl_test::start_render_thread());
    PsxOpenxrInput input{};
    PsxOpenxrHands hands{};
    struct Entry {
        const char *name;
        std::function<void()> call;
    };
    // The arguments need not be valid. A begin of size 0 x 0 is refused, yet its name must still
    // be recorded, so the thread is taken before the size is checked.
    const std::vector<Entry> entries = {
        {"openxr_enable", [] { psx_mod_openxr_enable(0); }},
        {"openxr_recenter", [] { psx_mod_openxr_recenter(); }},
        {"openxr_quad", [] { psx_mod_openxr_quad(1, 1, 1); }},
        {"openxr_surface", [] { psx_mod_openxr_surface(nullptr); }},
        {"openxr_native_surface", [] { psx_mod_openxr_native_surface(0, 0, 0); }},
        {"openxr_begin", [] { psx_mod_openxr_begin(0, 0, 1); }},
        {"openxr_view", [] { psx_mod_openxr_view(0); }},
        {"openxr_input", [&input] { psx_mod_openxr_input(&input); }},
        {"openxr_hands", [&hands] { psx_mod_openxr_hands(&hands); }},
        {"openxr_end", [] { psx_mod_openxr_end(0); }},
    };
    RtAcquireEvent events[8];
    for (const Entry &e : entries) {
        e.call();
        ASSERT_GE(rt_acquire_events(events, 1), 1);
        EXPECT_STREQ(events[0].name, e.name);
        // Gives the thread back, so that the next entry has to take it again under its own name.
        rt_release();
    }
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_SOFTWARE);
}

} // namespace
