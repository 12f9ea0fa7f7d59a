// The post-processing passes on Mesa's llvmpipe under Xvfb: the settings, the stage order and the
// reuse of passes on generated frames, the fragment text a pass is compiled from, pass formats and
// history, the primitive mask drawn into stencil bit 1 and the bloom it limits, the projection and
// depth inputs, and FXAA. Framebuffer 0 is redirected to a test framebuffer the size of the window
// so that the window can be filled and read back; the link wraps the window swap.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/gte_extensions.h"
#include "geometry/gte_projection.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_render_state.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/post_presets.h"
#include "gl/postfx.h"
#include "tests/gl/gl_test_window.h"

extern "C" {
// GNU ld's --wrap option sends calls to psx_sdl_gl_swap_window here under this name, and C linkage
// keeps the symbol unmangled so that it matches. With an empty body a present ends without
// touching the real window's buffers.
void __wrap_psx_sdl_gl_swap_window(SDL_Window *) {}
}

namespace {

// The size of VRAM in 16-bit words. At scale 1 the hi-res surface has the same size, so the tests
// use one set of coordinates for drawing, for scissors and for reading stencil.
constexpr int kW = 1024;
constexpr int kH = 512;

// Made by start() and deleted in TearDown. They sit at file scope because redirect() is handed
// over as a plain function pointer and cannot reach a fixture's members.
GLuint s_window_fbo = 0, s_window_tex = 0;
int s_win_w = 0, s_win_h = 0;

// Only framebuffer 0 is replaced; a bind of any other framebuffer goes through unchanged. It is
// installed after s_window_fbo exists, otherwise a bind of 0 would still reach the real window.
void redirect(GLenum target, GLuint framebuffer) { g_gl.BindFramebufferRaw(target, framebuffer ? framebuffer : s_window_fbo); }

// Pixels read back hold red in the lowest byte, and the cast drops what lies above it: 0xFF4080C0
// gives red 0xC0, green 0x80 and blue 0x40. Alpha is the top byte, p >> 24.
u8 red(u32 rgba) { return static_cast<u8>(rgba); }
u8 green(u32 rgba) { return static_cast<u8>(rgba >> 8); }
u8 blue(u32 rgba) { return static_cast<u8>(rgba >> 16); }

// Which built-in or test shader a program was linked from, by a word only its text holds.
std::map<GLuint, std::string> s_shader_text;
// Holds only programs whose fragment text label_of() recognised; the others are absent, which is
// how logged_use() tells them apart.
std::map<GLuint, std::string> s_program_label;
// The labels in the order the programs were bound, repeats included, so a blur bound six times
// appears six times.
std::vector<std::string> s_used;
// The entry points that were in g_gl before logging began. Null means logging is not installed,
// and stop_logging() relies on that.
PFNGLSHADERSOURCEPROC s_real_shader_source = nullptr;
PFNGLATTACHSHADERPROC s_real_attach = nullptr;
PFNGLUSEPROGRAMPROC s_real_use = nullptr;

// The first match wins, so a user shader that mentioned u_strength would count as the composite.
// The user marker is a comment that user_preset() puts in front of the shader text. An empty
// result means the text is of no interest and logged_attach() drops it.
std::string label_of(const std::string &text)
{
    if (text.find("u_thr") != std::string::npos) return "bright";
    if (text.find("u_dir") != std::string::npos) return "blur";
    if (text.find("u_strength") != std::string::npos) return "composite";
    if (text.find("u_quality") != std::string::npos) return "fxaa";
    if (text.find("// user") != std::string::npos) return "user";
    return "";
}

// The text is gathered here because the later attach call passes only shader names. As
// glShaderSource defines it, a null lengths array or a negative length means that the string ends
// at its terminator; otherwise exactly that many characters count.
void APIENTRY logged_shader_source(GLuint shader, GLsizei count, const GLchar *const *strings, const GLint *lengths)
{
    std::string text;
    for (GLsizei i = 0; i < count; ++i) text += lengths && lengths[i] >= 0 ? std::string(strings[i], lengths[i]) : strings[i];
    s_shader_text[shader] = text;
    s_real_shader_source(shader, count, strings, lengths);
}
// A vertex shader yields an empty label and is skipped, so it cannot wipe out the label its
// fragment shader gave the program, whichever of the two is attached first.
void APIENTRY logged_attach(GLuint program, GLuint shader)
{
    const std::string label = label_of(s_shader_text[shader]);
    if (!label.empty()) s_program_label[program] = label;
    s_real_attach(program, shader);
}
// Unlabelled programs and a bind of 0 pass through unrecorded. A program attached before
// log_programs() ran has no label either, so logging must start before the passes under test are
// built.
void APIENTRY logged_use(GLuint program)
{
    auto it = s_program_label.find(program);
    if (it != s_program_label.end()) s_used.push_back(it->second);
    s_real_use(program);
}

// Must not be called again before stop_logging(): the saved pointers would then be the logging
// functions themselves, and each would call itself without end. Clearing the maps matters because
// GL reuses the names of deleted shaders and programs.
void log_programs()
{
    s_shader_text.clear();
    s_program_label.clear();
    s_used.clear();
    s_real_shader_source = g_gl.ShaderSource;
    s_real_attach = g_gl.AttachShader;
    s_real_use = g_gl.UseProgram;
    g_gl.ShaderSource = logged_shader_source;
    g_gl.AttachShader = logged_attach;
    g_gl.UseProgram = logged_use;
}

// TearDown calls this for every test, including those that never logged; the null checks make it
// do nothing then, and also on a second call.
void stop_logging()
{
    if (s_real_shader_source) g_gl.ShaderSource = s_real_shader_source;
    if (s_real_attach) g_gl.AttachShader = s_real_attach;
    if (s_real_use) g_gl.UseProgram = s_real_use;
    s_real_shader_source = nullptr;
    s_real_attach = nullptr;
    s_real_use = nullptr;
}

// Sets a variable for the length of a block, so a failed expectation inside cannot leak it into
// later tests. The end removes the variable instead of restoring an earlier value.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name_); }

private:
    // Only the pointer is kept, so the name has to outlive the object; the tests pass string
    // literals.
    const char *name_;
};

// Puts the effect settings, which outlive a test, back to a known state. The variable is removed
// before the bloom is set, because while PSX_BLOOM holds a value it overrides the argument and 0
// would not be stored. In the debug call -1 lies outside the accepted strengths and changes
// nothing, 0.55 sets the threshold, and null asks for no report.
void reset_effects()
{
    pfx_presets_reset();
    gl_renderer_set_post_aa(0);
    unsetenv("PSX_BLOOM");
    gl_renderer_set_bloom(0.0f);
    gl_renderer_bloom_debug(-1.0f, 0.55f, nullptr);
    gte_postfx_projection_enable(0);
}

// Shared ground for the tests that need a context. SetUp leaves every effect off and makes a
// temporary directory for presets; each test then calls start() with the window size it wants
// before it draws or presents anything.
class GlPostfx : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // as well. TearDown still runs after a skip, which is why it tests s_ctx and dir_ before
        // using them.
        if (IsSkipped()) return;
        reset_effects();
        // A writable array and not a literal pointer, because mkdtemp replaces the six X
        // characters in place; dir_ is copied from it afterwards.
        char pattern[] = "/tmp/gl_postfx_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        vram_.assign(kW * kH, 0);
    }
    void TearDown() override
    {
        // The order matters: the hooks and the redirection go first, then the GL objects are
        // deleted while the context still exists, and only then does the base class tear down. The
        // settings are reset last, without needing the context.
        stop_logging();
        gl_set_fb_bind(nullptr);
        if (s_ctx && s_window_fbo) g_gl.DeleteFramebuffers(1, &s_window_fbo);
        if (s_ctx && s_window_tex) g_gl.DeleteTextures(1, &s_window_tex);
        s_window_fbo = s_window_tex = 0;
        GlTest::TearDown();
        reset_effects();
        // rmdir removes only an empty directory, so the files go first. A file written twice is
        // listed twice; its second unlink fails and the result is ignored.
        for (const std::string &file : files_) unlink(file.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }

    // The renderer at scale 1 drawing into vram_, on a window of w x h whose framebuffer 0 is the
    // test's.
    void start(int w, int h)
    {
        SDL_SetWindowSize(gl_test::window(), w, h);
        ASSERT_TRUE(gl_test::start_drawing(vram_.data(), kW, kH, 1));
        int pw = 0, ph = 0;
        // The tests address single pixels, so the drawable must have exactly the requested size;
        // on a display with scaling the pixel size could differ from the window size.
        SDL_GetWindowSizeInPixels(gl_test::window(), &pw, &ph);
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        g_gl.GenTextures(1, &s_window_tex);
        g_gl.BindTexture(GL_TEXTURE_2D, s_window_tex);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(make_fbo(&s_window_fbo, s_window_tex, 0), 1);
        s_win_w = w;
        s_win_h = h;
        // From here on framebuffer 0 means the test's texture. The fill that follows goes through
        // this redirection and is needed because a texture created from a null pointer has
        // undefined contents.
        gl_set_fb_bind(redirect);
        fill(0, 0, w, h, 0, 0, 0);
    }

    // A window rectangle (GL rows, bottom first) set to one colour (0..1).
    void fill(int x, int y, int w, int h, float r, float g, float b)
    {
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        // glClear ignores the viewport but obeys the scissor, so the scissor is what confines the
        // colour to the rectangle. It is switched off again so that later drawing is not cut to
        // it.
        g_gl.Enable(GL_SCISSOR_TEST);
        g_gl.Scissor(x, y, w, h);
        g_gl.ClearColor(r, g, b, 1.0f);
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        g_gl.Disable(GL_SCISSOR_TEST);
    }

    // Window pixels, GL rows (bottom first).
    std::vector<u32> window(int x, int y, int w, int h) { return gl_test::read_rgba(s_window_fbo, x, y, w, h); }
    u32 at(int x, int y) { return window(x, y, 1, 1).at(0); }

    std::string write(const std::string &name, const std::string &text)
    {
        // The stream is a temporary, so it is flushed and closed at the end of its statement and
        // the file is complete before the path is handed to anyone.
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }

    // A one-pass user preset running the body (marked as the user's for the program log).
    void user_preset(const std::string &passes, const std::string &shader)
    {
        // The shader is written before the preset that names it is set. Both land in dir_, so the
        // preset can use the bare name user.glsl.
        write("user.glsl", "// user\n" + shader);
        gl_renderer_set_post_shader(write("user.pfx", "pfx 1\n" + passes).c_str());
    }

    // start() passes the address of its data to the renderer, so it gets its full size in SetUp
    // and must not be resized afterwards.
    std::vector<u16> vram_;
    std::string dir_;
    std::vector<std::string> files_;
};

// ---- Settings (no context needed) ----

TEST(PostfxSettings, BloomIsClampedAndTheEnvironmentWins)
{
    reset_effects();
    struct Row {
        float in, stored;
    };
    // 5.0 is cut to the upper limit 2.0 and -1.0 to 0. NaN has its own row because every ordered
    // comparison with it is false, so a clamp made only of comparisons could let it through.
    const Row rows[] = {{5.0f, 2.0f}, {-1.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {0.5f, 0.5f}, {2.0f, 2.0f}};
    for (const Row &row : rows) {
        gl_renderer_set_bloom(row.in);
        EXPECT_EQ(gl_renderer_get_bloom(), row.stored) << row.in;
    }
    {
        // The arguments cover off, a valid strength and one below the range; each time the stored
        // value stays 0.3, so the variable overrides even a request for no bloom.
        ScopedEnv env("PSX_BLOOM", "0.3");
        for (const float in : {0.0f, 1.7f, -4.0f}) {
            gl_renderer_set_bloom(in);
            EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 0.3f) << in;
        }
    }
    {
        ScopedEnv empty("PSX_BLOOM", "");
        gl_renderer_set_bloom(1.25f);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 1.25f) << "an empty variable is no setting";
    }
    EXPECT_EQ(s_bcls_on, 1) << "bloom wants the primitive mask";
    gl_renderer_set_bloom(0.0f);
    EXPECT_EQ(s_bcls_on, 0);
    reset_effects();
}

TEST(PostfxSettings, PostAaAcceptsZeroToTwoAndIsNeverTimed)
{
    // The last pass of the loop leaves mode 0, so 2 is set again before the invalid 3. The 0 read
    // afterwards is then a real reset and not a leftover, and the call still returns 1 for the
    // refused mode.
    reset_effects();
    for (const u32 mode : {1u, 2u, 0u}) {
        EXPECT_EQ(gl_renderer_set_post_aa(mode), 1);
        EXPECT_EQ(gl_renderer_post_aa(), static_cast<int>(mode));
    }
    gl_renderer_set_post_aa(2);
    EXPECT_EQ(gl_renderer_set_post_aa(3), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0) << "3 is no mode";
    EXPECT_EQ(gl_renderer_post_aa_gpu_us(), 0u);
    GlBloomDebug debug{};
    // One call both sets and reports: the structure is filled after the new values are applied.
    // Later tests use this with -1 and 0, both outside the accepted ranges, to read the counters
    // without changing a setting.
    gl_renderer_bloom_debug(1.5f, 0.7f, &debug);
    EXPECT_FLOAT_EQ(debug.strength, 1.5f);
    EXPECT_FLOAT_EQ(debug.threshold, 0.7f);
    EXPECT_EQ(debug.cpu_samples + debug.gpu_samples, 0u);
    gl_renderer_bloom_debug(3.0f, -1.0f, &debug);
    EXPECT_FLOAT_EQ(debug.strength, 1.5f) << "outside 0..2 leaves the strength";
    EXPECT_FLOAT_EQ(debug.threshold, 0.7f) << "0 or below leaves the threshold";
    reset_effects();
}

// ---- The runner ----

// Boxes are x0, y0, x1, y1 with exclusive ends; one with no width or no height is empty.
TEST(MarkBoxUnion, EmptyBoxesAddNothingAndOthersGrowTheUnion)
{
    struct Case {
        const char *what;
        std::array<int, 4> into, add, want;
    };
    // For the overlapping pair each start takes the smaller value and each end the larger: {2, 3,
    // 5, 7} with {4, 1, 9, 6} gives {2, 1, 9, 7}. The box without width shows why emptiness is
    // tested first: plain minimum and maximum would stretch the result to {-9, -9, 5, 40}.
    const Case cases[] = {
        {"empty into takes the box", {0, 0, 0, 0}, {2, 3, 5, 7}, {2, 3, 5, 7}},
        {"into without height takes the box", {1, 9, 4, 9}, {2, 3, 5, 7}, {2, 3, 5, 7}},
        {"empty box adds nothing", {2, 3, 5, 7}, {0, 0, 0, 0}, {2, 3, 5, 7}},
        {"box without width adds nothing", {2, 3, 5, 7}, {-9, -9, -9, 40}, {2, 3, 5, 7}},
        {"overlapping boxes", {2, 3, 5, 7}, {4, 1, 9, 6}, {2, 1, 9, 7}},
        {"disjoint boxes span both", {0, 0, 1, 1}, {10, 20, 11, 21}, {0, 0, 11, 21}},
        {"a box inside changes nothing", {0, 0, 10, 10}, {2, 2, 3, 3}, {0, 0, 10, 10}},
    };
    for (const Case &c : cases) {
        // The union is written into its first argument, so each case works on a copy of its
        // constant row.
        std::array<int, 4> into = c.into;
        mark_box_union(into.data(), c.add.data());
        EXPECT_EQ(into, c.want) << c.what;
    }
}

TEST_F(GlPostfx, EightByEightIsProcessedSevenIsNot)
{
    start(64, 128);
    user_preset("pass p\n  shader user.glsl\n", "void main() { o = vec4(1.0, 0.0, 0.0, 1.0); }\n");
    postfx_present(1, 1, 4, 4, 7, 100);
    EXPECT_EQ(red(at(5, 5)), 0) << "7 x 100 is not processed";
    postfx_present(1, 1, 4, 4, 100, 7);
    EXPECT_EQ(red(at(5, 5)), 0) << "100 x 7 is not processed";
    // The size limit applies to what is left after clipping: starting at -4 with width 11, only
    // columns 0 to 6 lie in the window, and 7 is below the minimum of 8.
    postfx_present(1, 1, -4, 4, 11, 100);
    EXPECT_EQ(red(at(0, 5)), 0) << "clipped at the left edge to 7 wide";
    postfx_present(1, 1, 20, 20, 8, 8);
    // Reads one pixel more on each side than the 8 x 8 viewport at 20, 20. Indices 1 to 8 are
    // therefore inside, and the ring at 0 and 9 proves that nothing is drawn past the edges.
    const std::vector<u32> done = window(19, 19, 10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 1 && x <= 8 && y >= 1 && y <= 8;
            EXPECT_EQ(red(done[y * 10 + x]), inside ? 255 : 0) << x << "," << y;
        }
}

TEST_F(GlPostfx, ATooSmallViewportForgetsTheMaskSource)
{
    start(320, 240);
    user_preset("pass p\n  shader user.glsl\n  input u_m mask\n",
                "void main() { o = vec4(0.0, 1.0, 0.0, 1.0); }\n");
    ASSERT_EQ(s_bcls_on, 1) << "a preset reading the mask wants it";
    postfx_note_source(s_hr_fbo, s_hr_tex, 0, 0, 320, 240, kW, kH);
    // This present is too small to be processed, yet it uses up the source noted just before. The
    // full-size present after it thus has neither a source to build a mask from nor an older mask
    // to fall back on.
    postfx_present(1, 1, 0, 0, 7, 100);
    postfx_present(1, 1, 0, 0, 320, 240);
    EXPECT_EQ(green(at(10, 10)), 0) << "no source and no earlier mask: the stage is skipped";
    postfx_note_source(s_hr_fbo, s_hr_tex, 0, 0, 320, 240, kW, kH);
    postfx_present(1, 1, 0, 0, 320, 240);
    EXPECT_EQ(green(at(10, 10)), 255) << "with a noted source the mask is built";
    postfx_present(0, 0, 0, 0, 320, 240);
    EXPECT_EQ(green(at(10, 10)), 255) << "a generated frame keeps the last mask";
}

TEST_F(GlPostfx, StagesRunBloomThenUserThenFxaaAndGeneratedFramesReuse)
{
    start(320, 240);
    user_preset("pass p\n  shader user.glsl\n  input u_src source\n",
                "void main() { o = texture(u_src, v_uv); }\n");
    gl_renderer_set_bloom(0.5f);
    gl_renderer_set_post_aa(2);
    // An additive triangle: marked, so bloom has something to light.
    GL_BACKEND.set_semi_transparency(1, 1);
    // The colour 0x2108 is 8 of 31 in each channel, a dark grey. The batch has to be flushed
    // before the present so that the picture and its stencil mark are in the surface by then.
    GL_BACKEND.draw_flat_triangle(100, 60, 180, 60, 100, 140, 0x2108);
    flush_pending_batches();
    // The counters are the process's: each is compared with its value before.
    const u64 aa_start = gl_renderer_post_aa_passes();
    GlBloomDebug start{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, &start);
    // Started before the first present, so the effect programs are built through the hooks and get
    // their labels.
    log_programs();
    s_force_present_remaining = 1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    // One bright pass and six blurs make the seven reduced-size passes, followed by the composite,
    // the user pass and FXAA. Those seven are what the generated frame below counts as reused,
    // while its composite still counts as a run.
    const std::vector<std::string> real = {"bright", "blur", "blur", "blur", "blur", "blur", "blur",
                                           "composite", "user", "fxaa"};
    EXPECT_EQ(s_used, real);
    EXPECT_EQ(gl_renderer_post_aa_passes() - aa_start, 1u);
    GlBloomDebug before{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, &before);
    EXPECT_EQ(before.runs - start.runs, 1u);
    EXPECT_EQ(before.reused, start.reused) << "a real frame reuses nothing";

    s_used.clear();
    postfx_present(0, 0, 0, 0, 320, 240);
    const std::vector<std::string> generated = {"composite", "user"};
    EXPECT_EQ(s_used, generated) << "no FXAA; the quarter-size bloom passes are reused";
    GlBloomDebug after{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, &after);
    EXPECT_EQ(after.reused - before.reused, 7u);
    EXPECT_EQ(after.runs - before.runs, 1u);
    EXPECT_EQ(gl_renderer_post_aa_passes() - aa_start, 1u);
}

TEST_F(GlPostfx, AShaderDeclaringItsUniformGetsNoSecondDeclaration)
{
    start(64, 64);
    user_preset("pass p\n  shader user.glsl\n  uniform k 0.5\n",
                "uniform float k;\nvoid main() { o = vec4(k, 0.0, 0.0, 1.0); }\n");
    // 0.5 x 255 is 127.5 and 0.25 x 255 is 63.75, so the tolerance of 1 covers the rounding to
    // eight bits. A second declaration of k would not compile, and the failure flag is checked for
    // that.
    postfx_present(1, 1, 0, 0, 64, 64);
    EXPECT_NEAR(red(at(30, 30)), 128, 1);
    EXPECT_EQ(pfx_stage_failed(PFX_STAGE_USER), 0);
    psx_host_set_post_uniform("k", 0.25f, 0, 0, 0);
    postfx_present(1, 1, 0, 0, 64, 64);
    EXPECT_NEAR(red(at(30, 30)), 64, 1) << "a live uniform of the same name wins";
}

TEST_F(GlPostfx, APassIsCompiledFromTheHeaderItsSamplersAndUndeclaredUniforms)
{
    start(64, 64);
    log_programs();
    // One uniform for each count of values, one to four, and two inputs. Only v3 is declared by
    // the shader itself, so it alone must be missing from the declarations put in front of the
    // text.
    user_preset("pass p\n  shader user.glsl\n  input u_src source\n  input u_m mask\n  uniform k 1\n"
                "  uniform v2 1 2\n  uniform v3 1 2 3\n  uniform v4 1 2 3 4\n",
                "uniform vec3 v3;\nvoid main() { o = texture(u_src, v_uv) * k + vec4(v2, v3.x, v4.w); }\n");
    // The preset reads the mask, and without a noted source the stage would be skipped and nothing
    // compiled.
    postfx_note_source(s_hr_fbo, s_hr_tex, 0, 0, 64, 64, kW, kH);
    postfx_present(1, 1, 0, 0, 64, 64);
    std::string fragment;
    for (const auto &[shader, text] : s_shader_text)
        if (text.find("// user") != std::string::npos) fragment = text;
    // The order is fixed: version and common header, samplers in the order of the input lines,
    // undeclared uniforms typed by their number of values, then the user's text unchanged. The
    // whole string is compared, so a change in the spacing of the header fails here too.
    EXPECT_EQ(fragment, "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; "
                        "uniform ivec2 u_org;\nuniform float u_time; uniform vec4 u_proj;\n"
                        "uniform sampler2D u_src;\nuniform sampler2D u_m;\n"
                        "uniform float k;\nuniform vec2 v2;\nuniform vec4 v4;\n"
                        "// user\nuniform vec3 v3;\nvoid main() { o = texture(u_src, v_uv) * k + vec4(v2, v3.x, v4.w); }\n");
}

TEST_F(GlPostfx, TheRunnerLeavesEnablesAndViewportAsItFoundThem)
{
    start(64, 64);
    user_preset("pass p\n  shader user.glsl\n", "void main() { o = vec4(1.0); }\n");
    // Both states are tried, because a runner that merely switched everything off at its end would
    // pass the second round but not the first. The odd viewport serves the same purpose: it
    // matches no pass or window size.
    for (const bool on : {true, false}) {
        for (const GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST})
            on ? g_gl.Enable(cap) : g_gl.Disable(cap);
        g_gl.Viewport(3, 5, 17, 19);
        postfx_present(1, 1, 0, 0, 64, 64);
        for (const GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST})
            EXPECT_EQ(g_gl.IsEnabled(cap), on ? GL_TRUE : GL_FALSE) << cap;
        GLint viewport[4] = {0, 0, 0, 0};
        g_gl.GetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{3, 5, 17, 19}));
    }
    // The expectations above do not stop the test on failure, so the capabilities are switched off
    // explicitly here and not left to the runner.
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_STENCIL_TEST);
}

TEST_F(GlPostfx, AShaderDeclaringItsSamplerFailsAndStaysOff)
{
    start(64, 64);
    // Unlike a uniform, a sampler named by an input line is declared in front of the text without
    // looking whether the shader has it, so this one is declared twice and the compile fails.
    user_preset("pass broken\n  shader user.glsl\n  input u_src source\n",
                "uniform sampler2D u_src;\nvoid main() { o = vec4(1.0); }\n");
    // The capture surrounds the present and not the setting of the preset, because the passes are
    // compiled on the first present that needs them.
    testing::internal::CaptureStdout();
    postfx_present(1, 1, 0, 0, 64, 64);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quillfern: post effect '" + dir_ + "/user.pfx' pass 'broken' did not compile; effect off\n"),
              std::string::npos)
        << out;
    char debug[512];
    ASSERT_GT(gl_renderer_post_shader_debug(debug, sizeof debug), 0);
    EXPECT_NE(std::string(debug).find("\"status\":\"pass 'broken' did not compile\""), std::string::npos) << debug;
    EXPECT_EQ(pfx_stage_failed(PFX_STAGE_USER), 1);
    EXPECT_EQ(red(at(30, 30)), 0) << "the picture is left as it was";
    const u64 builds = gl_renderer_post_builds();
    postfx_present(1, 1, 0, 0, 64, 64);
    EXPECT_EQ(gl_renderer_post_builds(), builds) << "not tried again until freed";
}

TEST_F(GlPostfx, NearestHalfFloatPassesKeepValuesAboveOne)
{
    start(64, 64);
    // Columns alternate 0 and 3.0 at half size; the last pass reads them back a quarter as bright.
    user_preset("pass a\n  shader a.glsl\n  scale 0.5\n  format rgba16f\n  filter nearest\n"
                "pass b\n  shader user.glsl\n  input u_a a\n",
                "void main() { o = vec4(texture(u_a, v_uv).r / 4.0, 0.0, 0.0, 1.0); }\n");
    // user_preset() has already set the preset while a.glsl did not exist. The preset is therefore
    // dropped and set again once the file is written.
    write("a.glsl", "void main() { o = vec4(mod(floor(gl_FragCoord.x), 2.0) * 3.0, 0.0, 0.0, 1.0); }\n");
    gl_renderer_set_post_shader(nullptr);
    gl_renderer_set_post_shader((dir_ + "/user.pfx").c_str());
    postfx_present(1, 1, 0, 0, 64, 64);
    const std::vector<u32> row = window(0, 20, 64, 1);
    int bright = 0;
    for (int x = 0; x < 64; ++x) {
        // The odd columns hold 3.0, and 3.0 / 4 x 255 is 191. A format that cut values at 1.0
        // would show about 64, and linear filtering would mix neighbours into values such as 143,
        // so either mistake fails this check.
        const int r = red(row[x]);
        EXPECT_TRUE(r == 0 || std::abs(r - 191) <= 1) << "x " << x << " red " << r;
        bright += r > 0;
    }
    EXPECT_EQ(bright, 32) << "every other half-size column, two window pixels each";
}

TEST_F(GlPostfx, HistoryStartsAtZeroAndFollowsRealFramesOnly)
{
    start(64, 64);
    user_preset("pass p\n  shader user.glsl\n  input u_h history\n",
                "void main() { o = vec4(texture(u_h, v_uv).r + 0.25, 0.0, 0.0, 1.0); }\n");
    const struct {
        int real;
        int red;
    } frames[] = {{1, 64}, {1, 128}, {0, 191}, {0, 191}, {1, 191}, {1, 255}};
    for (const auto &frame : frames) {
        postfx_present(1, frame.real, 8, 8, 48, 48);
        EXPECT_NEAR(red(at(30, 30)), frame.red, 1) << "real " << frame.real;
    }
}

TEST_F(GlPostfx, ProjectionTermsFollowTheCaptureAndTheirLimits)
{
    start(160, 120);
    user_preset("pass p\n  shader user.glsl\n",
                "void main() { o = vec4(u_proj.x, u_proj.y, u_proj.z, u_proj.w / 4.0); }\n");
    auto check = [&](double x, double y, double z, const char *what) {
        postfx_present(1, 1, 0, 0, 160, 120);
        const u32 p = at(50, 50);
        EXPECT_NEAR(red(p), x * 255, 1) << what;
        EXPECT_NEAR(green(p), y * 255, 1) << what;
        EXPECT_NEAR(blue(p), z * 255, 1) << what;
        // The shader divides the aspect by 4 to fit it into the alpha channel: 160 / 120 / 4 is
        // 0.333, stored as 85.
        EXPECT_NEAR(p >> 24, 160.0 / 120.0 / 4.0 * 255, 1) << what;
    };
    gte_postfx_projection_enable(0);
    check(0.9375, 0.5, 0.5, "capture off: H 256, OFX 160, OFY 120");
    gte_postfx_projection_enable(1);
    // OFX and OFY are passed as 16.16 fixed point. The expected terms are 240 / 480 = 0.5, (220 -
    // 160) / 320 + 0.5 = 0.6875 and (120 - 60) / 240 + 0.5 = 0.75.
    Quillfern::GTE::gte_postfx_projection_capture(480, 220 << 16, 60 << 16);
    check(0.5, 60.0 / (240.0 * 4.0 / 3.0) + 0.5, 0.75, "captured");
    // An H of 0 would divide by zero, so the defaults are used: H 256 gives 240 / 256 = 0.9375.
    // OFY 0 would give 1.0 in the third term if it were taken, and 0.5 shows that it is not.
    Quillfern::GTE::gte_postfx_projection_capture(0, 160 << 16, 0);
    check(0.9375, 0.5, 0.5, "H below 1 and OFY 0");
}

TEST_F(GlPostfx, DepthMapsToScreenDepthWithFarAnd2dAtZero)
{
    start(64, 64);
    user_preset("pass p\n  shader user.glsl\n  input u_d depth\n",
                "void main() { o = vec4(texture(u_d, v_uv).r / 2048.0, 0.0, 0.0, 1.0); }\n");
    // Selecting a preset with a depth input is enough to switch this flag on, before any present.
    ASSERT_EQ(s_pfx_depth_on, 1);
    // Four columns of depth 0.75, 0.875, 0.5 and 1.0 written into the hi-res surface.
    const GLuint program = build_program_ex(gl_present_vertex_source(),
                                            "#version 330\nuniform float u_d;\nout vec4 o;\n"
                                            "void main() { gl_FragDepth = u_d; o = vec4(0.0); }\n",
                                            0);
    ASSERT_NE(program, 0u);
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.UseProgram(program);
    g_gl.Enable(GL_DEPTH_TEST);
    // GL writes depth only while the depth test is enabled, so the test cannot simply be off.
    // GL_ALWAYS lets every value through whatever the surface already holds, and GL_LESS, the GL
    // default, is put back below.
    g_gl.DepthFunc(GL_ALWAYS);
    g_gl.DepthMask(GL_TRUE);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Viewport(0, 0, kW, kH);
    g_gl.BindVertexArray(s_present_vao);
    const float depths[4] = {0.75f, 0.875f, 0.5f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        // Each draw is a single triangle over the whole viewport; the scissor cuts it to one
        // column 16 pixels wide, so the four depths stand side by side.
        g_gl.Scissor(i * 16, 0, 16, 64);
        g_gl.Uniform1f(g_gl.GetUniformLocation(program, "u_d"), depths[i]);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    }
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.DepthFunc(GL_LESS);
    g_gl.BindVertexArray(0);
    g_gl.UseProgram(0);
    g_gl.DeleteProgram(program);
    postfx_note_source(s_hr_fbo, s_hr_tex, 0, 0, 64, 64, kW, kH);
    postfx_present(1, 1, 0, 0, 64, 64);
    // Depth 0.75 maps to 768 and 0.875 to 1792, which the shader scales by 2048 to reds of about
    // 96 and 223. Depths 0.5 and 1.0 both come out as 0. The samples are taken in the middle of
    // each column, away from its borders.
    const double expected[4] = {768.0 / 2048.0, 1792.0 / 2048.0, 0.0, 0.0};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(red(at(i * 16 + 8, 32)), expected[i] * 255, 2) << depths[i];
}

// ---- FXAA ----

class GlFxaa : public GlPostfx {
protected:
    // Runs FXAA of the mode over a 64 x 64 viewport and returns it.
    std::vector<u32> run(int mode)
    {
        gl_renderer_set_post_aa(static_cast<u32>(mode));
        postfx_present(1, 1, 0, 0, 64, 64);
        return window(0, 0, 64, 64);
    }
};

TEST_F(GlFxaa, FlatAndLowContrastPicturesAreLeftAlone)
{
    start(64, 64);
    for (const int mode : {1, 2}) {
        fill(0, 0, 64, 64, 0.5f, 0.5f, 0.5f);
        for (const u32 p : run(mode)) ASSERT_EQ(p & 0xFFFFFFu, 0x808080u) << "mode " << mode;
        // A stair of luma 0.08 under max 0.88: below 0.125 x max (and above both thresholds).
        fill(0, 0, 64, 64, 0.8f, 0.8f, 0.8f);
        // The columns end at rows 20 to 27, so there are both long horizontal edges and one-pixel
        // steps for FXAA to find. The contrast 0.08 stays under 0.125 x 0.88 = 0.11.
        for (int x = 0; x < 64; x += 8) fill(x, 0, 8, 20 + x / 8, 0.88f, 0.88f, 0.88f);
        const std::vector<u32> before = window(0, 0, 64, 64);
        EXPECT_EQ(run(mode), before) << "mode " << mode;
    }
}

TEST_F(GlFxaa, OnlyHighQualityTakesEdgesBetweenItsThresholdAndFxaas)
{
    start(64, 64);
    // A step of luma 0.05 under max 0.25: below 0.0625, above 0.0417 and 0.125 x max.
    for (const int mode : {1, 2}) {
        fill(0, 0, 64, 64, 0.2f, 0.2f, 0.2f);
        for (int x = 0; x < 64; x += 8) fill(x, 0, 8, 20 + x / 8, 0.25f, 0.25f, 0.25f);
        const std::vector<u32> before = window(0, 0, 64, 64);
        const std::vector<u32> after = run(mode);
        // The contrast of 0.05 is below the 0.0625 that mode 1 asks for, so the picture must come
        // back bit for bit. Mode 2 starts at 0.0417 and has to change something.
        if (mode == 1)
            EXPECT_EQ(after, before);
        else
            EXPECT_NE(after, before);
    }
}

TEST_F(GlFxaa, AOnePixelStairIsSoftened)
{
    start(64, 64);
    for (const int mode : {1, 2}) {
        fill(0, 0, 64, 64, 0, 0, 0);
        // A shallow stair: white below a line rising one pixel every 8 columns.
        for (int x = 0; x < 64; x += 8) fill(x, 0, 8, 20 + x / 8, 1, 1, 1);
        const std::vector<u32> out = run(mode);
        int between = 0;
        // Values from 11 to 244 count as blended, which leaves out black, white and slight
        // rounding. Eight columns of rising height make seven steps, hence the minimum of 7.
        for (const u32 p : out) between += red(p) > 10 && red(p) < 245;
        EXPECT_GE(between, 7) << "mode " << mode << ": edge pixels blend, at least one per step";
        EXPECT_EQ(red(out[2 * 64 + 30]), 255) << "far from the edge stays white";
        EXPECT_EQ(red(out[60 * 64 + 30]), 0) << "far from the edge stays black";
    }
}

// ---- The primitive mask and bloom ----

class GlBloomMask : public GlPostfx {
protected:
    // A 15-bit texture page at x 512: words with STP (bright grey) in columns 0..63 and without
    // it (the same grey) in columns 64..127.
    void texture_page()
    {
        std::vector<u16> words(128 * 64);
        // 0x5AD6 is 22 of 31 in each channel, and bit 15 is STP. Both halves have the same colour,
        // so a difference in the mask can come only from that bit.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) words[y * 128 + x] = static_cast<u16>(0x5AD6 | (x < 64 ? 0x8000 : 0));
        GL_BACKEND.vram_transfer_in(512, 0, 128, 64, words.data());
    }
    static constexpr u16 kPage = static_cast<u16>(8 | (2 << 7)); // x 512, 15-bit

    void scene()
    {
        texture_page();
        // On the PS1 a modulation of 128 leaves a texel's brightness as it is, so the sprites keep
        // the grey of the page.
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        // Additive STP texels: marked.
        GL_BACKEND.set_semi_transparency(1, 1);
        // Bit 5 of the page word selects additive blending among the semi-transparency modes. The
        // opaque sprite below passes kPage without it.
        GL_BACKEND.draw_textured_rect(10, 10, 40, 40, 0, 0, 0, 0, kPage | (1 << 5));
        flush_pending_batches();
        // An opaque 2D shape over its right half: cleared there.
        GL_BACKEND.set_semi_transparency(0, 0);
        // The two triangles together cover x 30 to 49 and y 10 to 49, the right half of the
        // sprite. They are drawn after the sprite was flushed, because the clearing of its marks
        // depends on this order.
        GL_BACKEND.draw_flat_triangle(30, 10, 50, 10, 30, 50, 0x5AD6);
        GL_BACKEND.draw_flat_triangle(50, 10, 50, 50, 30, 50, 0x5AD6);
        flush_pending_batches();
        // An opaque 2D sprite of texels without STP: never marked.
        GL_BACKEND.draw_textured_rect(60, 10, 40, 40, 64, 0, 0, 0, kPage);
        flush_pending_batches();
        // A 3D triangle: precise and depth data, marked.
        s_pc_valid = 1;
        const float xs[3] = {120, 180, 120}, ys[3] = {10, 10, 70};
        for (int i = 0; i < 3; ++i) {
            s_pc_x[i] = xs[i];
            s_pc_y[i] = ys[i];
        }
        // The precise positions and the depths are set before the draw they describe. They alone
        // separate this opaque triangle, which is marked, from the opaque ones above, which clear
        // marks.
        GL_BACKEND.set_depth_triangle(1, 2000, 2000, 2000);
        GL_BACKEND.draw_flat_triangle(120, 10, 180, 10, 120, 70, 0x5AD6);
        flush_pending_batches();
    }

    // Returns 2 or 0 and not a truth value, since the mark is bit 1 of the stencil. Coordinates
    // are those of VRAM, which match the surface only at scale 1.
    int mark(int x, int y) { return gl_test::read_stencil(s_hr_fbo, x, y, 1, 1).at(0) & 2; }
};

TEST_F(GlBloomMask, MarksFollowTheClassesAndBloomLightsOnlyThem)
{
    start(320, 240);
    gl_renderer_set_bloom(1.0f);
    ASSERT_EQ(s_bcls_on, 1);
    scene();
    EXPECT_EQ(mark(15, 20), 2) << "additive STP texels";
    EXPECT_EQ(mark(40, 20), 0) << "cleared under the opaque shape";
    EXPECT_EQ(mark(70, 20), 0) << "the sprite";
    EXPECT_EQ(mark(130, 20), 2) << "the 3D triangle";
    EXPECT_EQ(mark(200, 20), 0) << "nothing drawn";

    // The same picture with bloom off, then on.
    gl_renderer_set_bloom(0.0f);
    s_force_present_remaining = 1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    // Switching bloom off does not erase the marks already in the stencil, so the same drawing
    // serves for both pictures and needs no second scene.
    const std::vector<u32> plain = window(0, 0, 320, 240);
    gl_renderer_set_bloom(1.0f);
    s_force_present_remaining = 1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const std::vector<u32> glowing = window(0, 0, 320, 240);
    int brighter = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // Window rows run from the bottom and VRAM rows from the top, so window row 0 shows
            // VRAM row 239.
            const int vram_y = 239 - y;
            // The left part of the sprite that is still marked, and the bounding box of the 3D
            // triangle. About half of that box lies outside the triangle; those pixels stay equal,
            // which the check for not darker accepts.
            const bool marked = (x >= 10 && x < 30 && vram_y >= 10 && vram_y < 50) || (x >= 120 && x < 180 && vram_y >= 10 && vram_y < 70);
            const u32 a = plain[y * 320 + x] & 0xFFFFFF, b = glowing[y * 320 + x] & 0xFFFFFF;
            if (!marked) {
                ASSERT_EQ(a, b) << x << "," << vram_y;
            } else {
                EXPECT_GE(red(b), red(a)) << x << "," << vram_y;
                brighter += red(b) > red(a);
            }
        }
    EXPECT_GT(brighter, 400) << "the marked areas glow";
}

TEST_F(GlBloomMask, AFrameWithoutMarksIsLeftAsItWasAndLaterMarksGlowAgain)
{
    start(320, 240);
    // Rows 256 up: a white 2D shape over where the marks lie above, drawn without bloom (unmarked).
    GL_BACKEND.set_semi_transparency(0, 0);
    // The shape covers x 0 to 199 and 100 rows from row 256, so when that area is presented it
    // lies on the same window pixels as the scene's marks. It is white, so a mask left from the
    // other picture would show up as glow.
    GL_BACKEND.draw_flat_triangle(0, 256, 200, 256, 0, 356, 0x7FFF);
    GL_BACKEND.draw_flat_triangle(200, 256, 200, 356, 0, 356, 0x7FFF);
    flush_pending_batches();
    gl_renderer_set_bloom(1.0f);
    scene();
    // Returns the window after a real present with the given bloom strength. The strength is set
    // on each call, so the calls can be made in any order without inheriting the one before.
    const auto present = [this](int vram_y, float bloom) {
        gl_renderer_set_bloom(bloom);
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, vram_y, 320, 240, 0, 1);
        return window(0, 0, 320, 240);
    };
    const std::vector<u32> marked_plain = present(0, 0.0f);
    const std::vector<u32> glowing = present(0, 1.0f);
    ASSERT_NE(glowing, marked_plain) << "the marked areas glow";

    // A picture without marks: bloom changes nothing, on the real frame and on a generated one,
    // though the mask built before it was full of marks.
    const std::vector<u32> unmarked_plain = present(256, 0.0f);
    EXPECT_EQ(present(256, 1.0f), unmarked_plain);
    postfx_present(0, 0, 0, 0, 320, 240);
    EXPECT_EQ(window(0, 0, 320, 240), unmarked_plain) << "a generated frame after it";

    // The marked picture again: the same glow as before.
    EXPECT_EQ(present(0, 1.0f), glowing);
}

TEST_F(GlBloomMask, AMaskRebuiltFromASourceWithoutMarksIsAllZero)
{
    start(320, 240);
    gl_renderer_set_bloom(1.0f);
    scene();
    // Bloom was on only so that the scene would be marked. With it off, the preset alone asks for
    // the mask, and no glow is mixed into the green that is counted.
    gl_renderer_set_bloom(0.0f);
    // The user preset shows the mask in green.
    user_preset("pass p\n  shader user.glsl\n  input u_m mask\n",
                "void main() { o = vec4(0.0, texelFetch(u_m, ivec2(gl_FragCoord.xy) - u_org, 0).r, 0.0, 1.0); }\n");
    const auto green_pixels = [this](int vram_y) {
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, vram_y, 320, 240, 0, 1);
        int count = 0;
        for (const u32 p : window(0, 0, 320, 240)) count += green(p) == 255;
        return count;
    };
    // The marked picture has to come first: it fills the mask, and only then does the zero of the
    // next line prove that a rebuild clears old marks.
    EXPECT_GT(green_pixels(0), 400) << "the marks";
    EXPECT_EQ(green_pixels(256), 0) << "rows without marks: no mark left from the picture before";
}

// The built-in bloom drawn only where it can change pixels gives exactly what drawing every pass
// whole gives, for marks in the middle, along each edge, in the corners and apart, on a window the
// passes divide evenly and on one they do not (and that letterboxes the picture). Before each
// limited present a whole-marked white picture fills every pass with glow, so a limit that misses
// a texel the composite depends on shows that glow.
class GlBloomLimit : public GlBloomMask, public ::testing::WithParamInterface<std::array<int, 2>> {
protected:
    // Stencil bit 1 over the rectangles (VRAM x, y, w, h) only, on the presented area and below it;
    // each clear is noted as the renderer's own stencil clears are.
    static void set_marks(const std::vector<std::array<int, 4>> &rects)
    {
        // A stencil mask of 2 keeps these clears to the mark bit and leaves the other bits as they
        // are. The first clear runs without a scissor to empty the whole surface; the following
        // ones set the bit inside each rectangle. Each is noted at once, while its scissor and
        // clear value are still in force.
        gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
        g_gl.StencilMask(2);
        g_gl.ClearStencil(0);
        g_gl.Clear(GL_STENCIL_BUFFER_BIT);
        mark_box_note_clear();
        g_gl.ClearStencil(2);
        g_gl.Enable(GL_SCISSOR_TEST);
        for (const auto &r : rects) {
            g_gl.Scissor(r[0], r[1], r[2], r[3]);
            g_gl.Clear(GL_STENCIL_BUFFER_BIT);
            mark_box_note_clear();
        }
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.ClearStencil(0);
        g_gl.StencilMask(0xFF);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
    }

    // Rows 0..239: bright stripes of three colours over grey; rows 256..495: white.
    void pictures()
    {
        std::vector<u16> words(320 * 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                // The stripes are magenta, yellow, cyan and dark grey. Steps of 7 columns and 5
                // rows keep their borders from lining up with the pixels of the reduced passes, so
                // a pass shifted by one texel would change the result.
                const int band = (x / 7 + y / 5) % 4;
                words[y * 320 + x] = band == 0 ? 0x7C1F : band == 1 ? 0x03FF : band == 2 ? 0x7FE0 : 0x2108;
            }
        GL_BACKEND.vram_transfer_in(0, 0, 320, 240, words.data());
        std::fill(words.begin(), words.end(), static_cast<u16>(0x7FFF));
        GL_BACKEND.vram_transfer_in(0, 256, 320, 240, words.data());
    }

    // The real present of rows 0..239 and a generated frame after it, with or without the limit.
    std::vector<u32> present_and_generate(bool limited)
    {
        s_pfx_limit_on = limited ? 1 : 0;
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        std::vector<u32> out = window(0, 0, s_win_w, s_win_h);
        // The generated frame is drawn on what the real one left in the window, so two runs can be
        // compared only if both began with the same window; the callers fill it with black first.
        postfx_present(0, 0, 0, 0, s_win_w, s_win_h);
        const std::vector<u32> generated = window(0, 0, s_win_w, s_win_h);
        // The real frame comes first and the generated one behind it, so one comparison of the
        // vectors covers both.
        out.insert(out.end(), generated.begin(), generated.end());
        s_pfx_limit_on = 1;
        return out;
    }

    // Leaves every bloom pass full of glow up to its edges, which is why the limit is off for this
    // present. It overwrites all marks in columns 0 to 319, so the caller has to set its own again
    // afterwards.
    void poison()
    {
        set_marks({{0, 0, 320, 512}});
        s_pfx_limit_on = 0;
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, 256, 320, 240, 0, 1);
        s_pfx_limit_on = 1;
    }

    // The same glow in every pass, marking only rows 256 .. 495 (the marks above are left alone).
    void poison_below()
    {
        gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
        g_gl.StencilMask(2);
        g_gl.ClearStencil(2);
        g_gl.Enable(GL_SCISSOR_TEST);
        // For tests whose marks were drawn through the renderer and cannot be replaced by
        // set_marks(). The rectangle is multiplied by the scale because a scissor counts surface
        // pixels and not VRAM words.
        g_gl.Scissor(0, 256 * s_hr_scale, 320 * s_hr_scale, 240 * s_hr_scale);
        g_gl.Clear(GL_STENCIL_BUFFER_BIT);
        mark_box_note_clear();
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.ClearStencil(0);
        g_gl.StencilMask(0xFF);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        s_pfx_limit_on = 0;
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, 256, 320, 240, 0, 1);
        s_pfx_limit_on = 1;
    }
};

TEST_P(GlBloomLimit, LimitedBloomGivesTheSamePixelsAsBloomDrawnWhole)
{
    struct Case {
        const char *what;
        std::vector<std::array<int, 4>> marks;
    };
    const Case cases[] = {
        {"middle", {{120, 90, 80, 60}}},
        {"one pixel", {{161, 119, 1, 1}}},
        {"left edge", {{0, 100, 6, 40}}},
        {"right edge", {{314, 30, 6, 40}}},
        {"top edge", {{100, 0, 50, 3}}},
        {"bottom edge", {{40, 236, 60, 4}}},
        {"top left corner", {{0, 0, 9, 9}}},
        {"bottom right corner", {{311, 231, 9, 9}}},
        {"two corners apart", {{0, 236, 4, 4}, {316, 0, 4, 4}}},
        {"sixteen scattered", {{4, 4, 8, 8},     {104, 4, 8, 8},     {204, 4, 8, 8},     {304, 4, 8, 8},
                               {4, 78, 8, 8},    {104, 78, 8, 8},    {204, 78, 8, 8},    {304, 78, 8, 8},
                               {4, 152, 8, 8},   {104, 152, 8, 8},   {204, 152, 8, 8},   {304, 152, 8, 8},
                               {4, 226, 8, 8},   {104, 226, 8, 8},   {204, 226, 8, 8},   {304, 226, 8, 8}}},
        // Apart, but their glows overlap; side by side, so that their boxes of the picture (a pixel
        // wider each way) overlap too: the composite must not add the overlap twice.
        {"close pair", {{100, 100, 6, 6}, {112, 104, 6, 6}}},
        {"side by side", {{100, 100, 40, 40}, {140, 100, 40, 40}}},
        {"more than the record keeps", [] {
             std::vector<std::array<int, 4>> marks;
             // The remainders keep each 3 x 3 mark inside the picture, ending at x 312 and y 232
             // at most. For i = 6 the mark is at 318 % 310 = 8 and 222 % 230 = 222.
             for (int i = 0; i < 20; ++i) marks.push_back({(i * 53) % 310, (i * 37) % 230, 3, 3});
             return marks;
         }()},
        {"everything", {{0, 0, 320, 240}}},
    };
    start(GetParam()[0], GetParam()[1]);
    pictures();
    gl_renderer_set_bloom(1.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Black before each of the two runs, so that the bars around a letterboxed picture and the
        // start of the generated frame are the same in both.
        fill(0, 0, s_win_w, s_win_h, 0, 0, 0);
        set_marks(c.marks);
        const std::vector<u32> whole = present_and_generate(false);
        poison();
        set_marks(c.marks);
        fill(0, 0, s_win_w, s_win_h, 0, 0, 0);
        const std::vector<u32> limited = present_and_generate(true);
        int differing = 0;
        // Differences are counted instead of comparing the vectors directly, so a failure prints
        // one number and not 153600 pixels, the two 320 x 240 frames.
        for (size_t i = 0; i < whole.size(); ++i) differing += whole[i] != limited[i];
        EXPECT_EQ(differing, 0);
    }
}

// Passes divide 320 x 240 evenly; 301 x 203 they do not, and it letterboxes the picture.
INSTANTIATE_TEST_SUITE_P(Windows, GlBloomLimit,
                         ::testing::Values(std::array<int, 2>{320, 240}, std::array<int, 2>{301, 203}));

// The renderer's record of where marks can be, for each kind of mark source drawn through the
// renderer itself: every marked pixel lies in the record (a drawn source's record no more than
// three pixels past its marks: a pixel of margin, the PS1's open right and bottom edges, the
// half-pixel shift), and bloom read and drawn only within it gives exactly the pixels of
// bloom read and drawn whole, on the real frame and the generated one after it.
TEST_P(GlBloomLimit, TheRecordedMarksBoxFollowsEachMarkSource)
{
    struct Case {
        const char *what;
        std::function<void()> draw;
        bool tight; // the record hugs the marks
    };
    // Switches back to opaque after its flush, so that state does not carry over into the next
    // draw or case.
    const auto additive = [](int x0, int y0, int x1, int y1, int x2, int y2) {
        GL_BACKEND.set_semi_transparency(1, 1);
        GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, 0x2108);
        flush_pending_batches();
        GL_BACKEND.set_semi_transparency(0, 0);
    };
    const Case cases[] = {
        {"no marks", [] {}, true},
        {"marked primitive", [&] { additive(100, 60, 180, 60, 100, 140); }, true},
        {"marked primitive at the corner", [&] { additive(300, 200, 320, 200, 320, 240); }, true},
        {"additive textured sprite",
         [&] {
             texture_page();
             GL_BACKEND.set_color_modulation(128, 128, 128, 1);
             GL_BACKEND.set_semi_transparency(1, 1);
             GL_BACKEND.draw_textured_rect(37, 151, 40, 30, 0, 0, 0, 0, kPage | (1 << 5));
             flush_pending_batches();
             GL_BACKEND.set_semi_transparency(0, 0);
         },
         true},
        {"partial clear",
         [&] {
             // The fill removes the marks of the first 96 columns only. The record may still cover
             // them, so this case asks just that no mark lies outside it; a fill over the whole
             // triangle must empty the record.
             additive(20, 20, 300, 20, 20, 220);
             GL_BACKEND.fill_rect(0, 0, 96, 240, 0x2108);
         },
         false},
        {"whole clear",
         [&] {
             additive(20, 20, 300, 20, 20, 220);
             GL_BACKEND.fill_rect(0, 0, 320, 240, 0x2108);
         },
         true},
        {"outside the presented area", [&] { additive(40, 300, 200, 300, 40, 400); }, true},
        // One batch of three triangles apart: each keeps a box of its own.
        {"scattered primitives in one batch",
         [&] {
             GL_BACKEND.set_semi_transparency(1, 1);
             GL_BACKEND.draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x2108);
             GL_BACKEND.draw_flat_triangle(280, 20, 300, 20, 280, 40, 0x2108);
             GL_BACKEND.draw_flat_triangle(150, 200, 170, 200, 150, 220, 0x2108);
             flush_pending_batches();
             GL_BACKEND.set_semi_transparency(0, 0);
         },
         true},
    };
    start(GetParam()[0], GetParam()[1]);
    // The limits are inclusive and open all of VRAM, so the triangle at rows 300 to 399 is really
    // drawn and not clipped away.
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    gl_renderer_set_bloom(1.0f);
    const int s = s_hr_scale;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Wipes the picture and the marks of the case before, so the record each case is compared
        // with comes from its own drawing.
        GL_BACKEND.fill_rect(0, 0, 1024, 512, 0);
        pictures();
        c.draw();
        flush_pending_batches();
        const std::vector<u8> stencil = gl_test::read_stencil(s_hr_fbo, 0, 0, 1024 * s, 512 * s);
        // Starts as an inverted box: any marked pixel lowers the first two values and raises the
        // last two. An end that is still -1 afterwards means that nothing was marked. The ends are
        // stored as x + 1 and y + 1 to be exclusive like the recorded boxes.
        int marked[4] = {1 << 30, 1 << 30, -1, -1};
        for (int y = 0; y < 512 * s; ++y)
            for (int x = 0; x < 1024 * s; ++x) {
                if (!(stencil[static_cast<size_t>(y) * 1024 * s + x] & 2)) continue;
                marked[0] = std::min(marked[0], x);
                marked[1] = std::min(marked[1], y);
                marked[2] = std::max(marked[2], x + 1);
                marked[3] = std::max(marked[3], y + 1);
            }
        // Every marked pixel lies in one of the recorded boxes.
        int boxes[MARK_BOX_MAX_BOXES][4];
        // The list gives the separate boxes and mark_box_of() below a single box around them. The
        // list is checked pixel by pixel, because the single box could cover a mark that none of
        // the separate ones holds.
        const int listed = mark_box_list(s_hr_rb, boxes);
        int outside = 0;
        for (int y = 0; y < 512 * s; ++y)
            for (int x = 0; x < 1024 * s; ++x) {
                if (!(stencil[static_cast<size_t>(y) * 1024 * s + x] & 2)) continue;
                bool in = false;
                for (int i = 0; i < listed && !in; ++i)
                    in = x >= boxes[i][0] && x < boxes[i][2] && y >= boxes[i][1] && y < boxes[i][3];
                outside += !in;
            }
        EXPECT_EQ(outside, 0);
        // A record that merged the three into one large box would still cover every mark, so the
        // number of boxes is checked as well.
        if (std::string(c.what) == "scattered primitives in one batch") {
            EXPECT_EQ(listed, 3);
        }
        int box[4] = {0, 0, 0, 0};
        const int possible = mark_box_of(s_hr_rb, box);
        if (marked[2] < 0) {
            if (c.tight) {
                EXPECT_EQ(possible, 0) << "nothing marked, nothing recorded";
            }
        } else {
            ASSERT_EQ(possible, 1);
            EXPECT_LE(box[0], marked[0]);
            EXPECT_LE(box[1], marked[1]);
            EXPECT_GE(box[2], marked[2]);
            EXPECT_GE(box[3], marked[3]);
            if (c.tight) {
                EXPECT_GE(box[0], marked[0] - 3);
                EXPECT_GE(box[1], marked[1] - 3);
                EXPECT_LE(box[2], marked[2] + 3);
                EXPECT_LE(box[3], marked[3] + 3);
            }
        }
        fill(0, 0, s_win_w, s_win_h, 0, 0, 0);
        const std::vector<u32> whole = present_and_generate(false);
        // The marks of the case were drawn through the renderer and have to survive, so the passes
        // are filled from the lower rows only. The presented rows and the stencil over them are
        // unchanged.
        poison_below();
        fill(0, 0, s_win_w, s_win_h, 0, 0, 0);
        const std::vector<u32> limited = present_and_generate(true);
        int differing = 0;
        for (size_t i = 0; i < whole.size(); ++i) differing += whole[i] != limited[i];
        EXPECT_EQ(differing, 0);
    }
}

// The wide present's mask: its 4:3 centre comes from the hi-res surface's marks, the margins from
// the wide surface's. Marks drawn in the centre and across the left margin glow exactly as with the
// mask read and bloom drawn whole.
TEST_F(GlBloomLimit, TheWideCentreAndMarginsFollowTheirRecords)
{
    // TEST_F runs this once without a parameter, so it sets its own window size and must not call
    // GetParam().
    start(400, 240);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    // A width of 400 with a margin of 40 leaves 400 - 2 x 40 = 320 columns for the 4:3 centre, and
    // the window has the same width.
    GL_BACKEND.wide_configure(400, 40);
    GL_BACKEND.wide_set_target(0);
    gl_renderer_set_wide_fast(1);
    gl_renderer_set_bloom(1.0f);
    const auto additive = [](int x0, int y0, int x1, int y1, int x2, int y2) {
        GL_BACKEND.set_semi_transparency(1, 1);
        GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, 0x2108);
        flush_pending_batches();
        GL_BACKEND.set_semi_transparency(0, 0);
    };
    const auto present = [this](int limited) {
        s_pfx_limit_on = limited;
        fill(0, 0, s_win_w, s_win_h, 0, 0, 0);
        s_force_present_remaining = 1;
        EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
        std::vector<u32> out = window(0, 0, s_win_w, s_win_h);
        postfx_present(0, 0, 0, 0, s_win_w, s_win_h);
        const std::vector<u32> generated = window(0, 0, s_win_w, s_win_h);
        out.insert(out.end(), generated.begin(), generated.end());
        s_pfx_limit_on = 1;
        return out;
    };
    // Both surfaces get the same grey, so the picture has no seam where the centre meets the
    // margins and any change later is glow.
    GL_BACKEND.wide_clear(0, 0, 240, 0x2108);
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x2108);
    gl_renderer_set_bloom(0.0f);
    const std::vector<u32> plain = present(1);
    gl_renderer_set_bloom(1.0f);
    const std::vector<u32> unmarked = present(1);
    EXPECT_EQ(unmarked, plain) << "nothing marked: bloom adds nothing";
    additive(100, 60, 180, 60, 100, 140);
    // Runs from x -30 to 60, so its marks lie partly in the left margin and partly in the centre,
    // and the glow has to cross the border between the two records.
    additive(-30, 150, 60, 150, -30, 230);
    const std::vector<u32> whole = present(0);
    const std::vector<u32> limited = present(1);
    // Confirms that the last present went the wide way; otherwise the equal pictures would say
    // nothing about the margins.
    EXPECT_EQ(s_last_present_path, GL_PRES_WIDE);
    int lit = 0, differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        lit += whole[i] != plain[i];
        differing += whole[i] != limited[i];
    }
    EXPECT_GT(lit, 1000) << "the marks glow";
    EXPECT_EQ(differing, 0);
    // The wide settings are not part of what the fixture resets, so they are undone here or the
    // next test would start with them.
    gl_renderer_set_wide_fast(0);
    GL_BACKEND.wide_configure(0, 0);
    g_gl_wide_cur = 0;
}

// A generated frame right after a real present that rebuilt the mask without drawing bloom (bloom
// off, a preset reading the mask) does not take the bloom passes drawn for the older mask: they are
// drawn again for the current one, and give the pixels of the mask read and bloom drawn whole.
TEST_F(GlBloomLimit, AGeneratedFrameAfterAMaskRebuiltWithoutBloomDrawsThePassesAgain)
{
    start(320, 240);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    const auto additive = [](int x0, int y0, int x1, int y1, int x2, int y2) {
        GL_BACKEND.set_semi_transparency(1, 1);
        GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, 0x2108);
        flush_pending_batches();
        GL_BACKEND.set_semi_transparency(0, 0);
    };
    const auto real = [] {
        s_force_present_remaining = 1;
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    };
    const auto generated_after_rebuild = [&](int limited, u64 *reused) {
        s_pfx_limit_on = limited;
        // The lambda runs twice, so the preset of the first run is removed; each run must begin
        // with bloom alone.
        gl_renderer_set_post_shader("");
        GL_BACKEND.fill_rect(0, 0, 1024, 512, 0);
        pictures();
        gl_renderer_set_bloom(1.0f);
        additive(20, 20, 100, 20, 20, 100);
        // This real frame fills the bloom passes from the mask of the upper left triangle. They
        // are the stale passes that the generated frame must not take.
        real();
        gl_renderer_set_bloom(0.0f);
        // Passes the picture through; reading the mask keeps it built.
        user_preset("pass p\n  shader user.glsl\n  input u_s source\n  input u_m mask\n",
                    "void main() { o = texture(u_s, v_uv) + 0.0 * texelFetch(u_m, ivec2(0), 0); }\n");
        // Removes the first triangle and its marks. The new one is still marked although bloom is
        // off, because the preset's mask input keeps marking switched on, and the real present
        // after it rebuilds the mask.
        GL_BACKEND.fill_rect(0, 0, 320, 240, 0x2108);
        additive(200, 120, 300, 120, 200, 220);
        real();
        gl_renderer_set_bloom(1.0f);
        fill(0, 0, s_win_w, s_win_h, 0, 0, 0);
        GlBloomDebug before{}, after{};
        // The counters are read directly around the generated frame, so the reuse measured is that
        // of this frame alone.
        gl_renderer_bloom_debug(-1.0f, 0.0f, &before);
        postfx_present(0, 0, 0, 0, s_win_w, s_win_h);
        gl_renderer_bloom_debug(-1.0f, 0.0f, &after);
        *reused = after.reused - before.reused;
        s_pfx_limit_on = 1;
        return window(0, 0, s_win_w, s_win_h);
    };
    u64 reused_whole = 0, reused_limited = 0;
    const std::vector<u32> whole = generated_after_rebuild(0, &reused_whole);
    const std::vector<u32> limited = generated_after_rebuild(1, &reused_limited);
    EXPECT_EQ(reused_limited, 0u) << "the kept passes belong to the older mask";
    int differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) differing += whole[i] != limited[i];
    EXPECT_EQ(differing, 0);
}

TEST_F(GlBloomMask, NoMarksWithoutBloomOrWhileFrameGenerationDraws)
{
    start(320, 240);
    // First with bloom at 0 and no preset, when nothing asks for marks. The second scene has bloom
    // on, so there only s_fg_drawing can keep the marks away.
    scene();
    EXPECT_EQ(mark(15, 20), 0);
    EXPECT_EQ(mark(130, 20), 0);
    gl_renderer_set_bloom(1.0f);
    s_fg_drawing = 1;
    scene();
    // A global that the fixture does not reset, so it is put back directly after the drawing it
    // applies to.
    s_fg_drawing = 0;
    EXPECT_EQ(mark(15, 20), 0);
    EXPECT_EQ(mark(130, 20), 0);
}

} // namespace
