/*
 * Opens one shared window on first request and builds, drives and reads back the renderer's GL
 * state around each test. Control runs from SetUp, which skips without a window, through a start
 * function that makes the context and prepares the backend, to readers that copy framebuffer
 * contents into vectors. The window outlives the tests, while TearDown shuts the renderer down
 * after each one. Settings travel through the renderer's globals, so they must be in place before
 * init.
 */
#include "tests/gl/gl_test_window.h"

#include <algorithm>
#include <cstdlib>

#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_rth.h"
#include "gl/gl_test_hooks.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/support/x_test_window.h"

namespace gl_test {

namespace {

SDL_Window *s_window = nullptr;
// Tells "not tried yet" from "tried and failed": a null s_window alone would make every test
// attempt the opening again.
bool s_tried = false;
std::string s_skip;

void close_window()
{
    // The renderer goes first, while the window its context was made on still exists.
    gl_renderer_shutdown();
    if (s_window) SDL_DestroyWindow(s_window);
    s_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

SDL_Window *open_window()
{
    // Mesa's software rasteriser: the same results on every machine the suite runs on.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    SDL_Window *w = x_test_window::open("quillfern GL tests", SDL_WINDOW_OPENGL, "OpenGL", &s_skip);
    // Registered only on success, so a run without a window has nothing to tear down at exit.
    if (w) std::atexit(close_window);
    return w;
}

} // namespace

SDL_Window *window()
{
    if (!s_tried) {
        s_tried = true;
        s_window = open_window();
    }
    return s_window;
}

const std::string &skip_reason() { return s_skip; }

Started init()
{
    testing::internal::CaptureStdout();
    Started s;
    s.result = gl_renderer_init_context(window());
    std::fflush(stdout);
    s.out = testing::internal::GetCapturedStdout();
    return s;
}

namespace {

bool start_backend(u16 *vram, int w, int h, int scale)
{
    s_req_scale = scale;
    if (init().result != 1) return false;
    GL_BACKEND.init(vram);
    // Corners are inclusive: a 1024 x 512 VRAM gives 0,0 to 1023,511.
    GL_BACKEND.set_draw_area(0, 0, w - 1, h - 1);
    GL_BACKEND.set_semi_transparency(0, 0);
    return true;
}

} // namespace

bool start_drawing(u16 *vram, int w, int h, int scale)
{
    if (!start_backend(vram, w, h, scale)) return false;
    gl_renderer_flush_cpu_uploads();
    return true;
}

bool start_textured_drawing(u16 *vram, int w, int h, int scale, int raw_modulation)
{
    if (!start_backend(vram, w, h, scale)) return false;
    GL_BACKEND.set_color_modulation(128, 128, 128, raw_modulation);
    gl_renderer_flush_cpu_uploads();
    return true;
}

bool start_render_thread()
{
    gr_set_backend(GR_OPENGL);
    gpu_init();
    testing::internal::CaptureStdout();
    const int on = gl_renderer_render_thread_start(2);
    testing::internal::GetCapturedStdout();
    return on == 1;
}

void put_words(u16 *vram, int w, int x, int y, const std::vector<u16> &words)
{
    std::copy(words.begin(), words.end(), vram + static_cast<long>(y) * w + x);
    // The marked rectangle is inclusive too: three words at x = 10 mark columns 10 to 12.
    up_add(x, y, x + static_cast<int>(words.size()) - 1, y);
}

std::vector<u16> peek_words(int x, int y, int w)
{
    std::vector<u16> words(static_cast<size_t>(w));
    // A failed peek marks the test as failed but does not stop it; the vector is still returned.
    EXPECT_EQ(gl_renderer_fbo_peek(x, y, w, 1, words.data()), 1);
    return words;
}

std::vector<u32> read_rgba(unsigned fbo, int x, int y, int w, int h)
{
    std::vector<u32> pixels(static_cast<size_t>(w) * h);
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    return pixels;
}

std::vector<u8> read_stencil(unsigned fbo, int x, int y, int w, int h)
{
    std::vector<u8> values(static_cast<size_t>(w) * h);
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    // Rows must be packed tightly: at alignment 4, a row 3 bytes wide would take 4 and overrun the
    // vector. The value 4 is put back afterwards.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(x, y, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, values.data());
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    return values;
}

std::vector<u16> read_raw(int x, int y, int w, int h)
{
    std::vector<u16> words(static_cast<size_t>(w) * h);
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // Two-byte alignment keeps odd widths unpadded: 3 words stay 6 bytes instead of growing to 8.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g_gl.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words.data());
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    return words;
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    // Matches don't overlap, so "aa" counts twice in "aaaa"; `what` must not be empty, as the
    // search advances by its length.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

} // namespace gl_test

void GlTest::SetUp()
{
    // The skip leaves SetUp at once, yet googletest still runs TearDown.
    if (!gl_test::window()) GTEST_SKIP() << gl_test::skip_reason();
    s_req_scale = 1;
    s_swap_interval = 1;
    s_dyn_on = 0;
    gl_renderer_set_cpu_auth_dual(0);
}

void GlTest::TearDown()
{
    gl_renderer_shutdown();
    gl_renderer_set_cpu_auth_dual(0);
    // These hooks are process-wide, so one left set would carry into the next test.
    gl_test_fail_program(nullptr);
    gl_test_fail_hires_from(0);
    gl_test_fail_pass_cpu_backup(0);
    gl_api_test_refuse(nullptr);
    s_req_scale = 1;
    s_swap_interval = 1;
    for (const char *name : {"PSX_GL_MAX_DIM", "PSX_GL_VRAM_BUDGET_MB", "PSX_GL_HIRES_WINDOW"}) unsetenv(name);
}
