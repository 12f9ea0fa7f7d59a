// The hidden OpenGL window the GL benchmarks draw with (Mesa's llvmpipe on the X display; run
// them under xvfb-run), a guard that sends standard output nowhere while the renderer's log lines
// would drown the report, and the renderer started on that window over a VRAM of the bench's own.
#pragma once

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gpu_gl_renderer.h"

namespace gl_bench {

// Null without a display.
inline SDL_Window *bench_window()
{
    static SDL_Window *window = nullptr;
    static bool tried = false;
    if (tried) return window;
    tried = true;
    if (!std::getenv("DISPLAY")) return nullptr;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    window = SDL_CreateWindow("quillfern GL bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    return window;
}

class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        null_ = open("/dev/null", O_WRONLY);
        dup2(null_, STDOUT_FILENO);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(null_);
    }

private:
    int saved_ = -1;
    int null_ = -1;
};

// A VRAM of varied words, the same in every bench, so texture reads are not all one colour.
inline void fill_patterned(std::vector<u16> &vram)
{
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<u16>(i * 2654435761u >> 17);
}

struct SessionOptions {
    int scale = 1;
    int window_w = 0, window_h = 0; // 0: the window keeps its size
    bool patterned_vram = false;    // else every word is `fill`
    u16 fill = 0;
    bool whole_draw_area = false;
    bool neutral_modulation = false; // textured colour 128, 128, 128
    bool no_swap_wait = false;
    bool no_hires_window = false;
};

// The renderer on the bench window, shut down when the session ends; `ok` false without a display
// or when the renderer does not start.
class Session {
public:
    explicit Session(const SessionOptions &o) : vram(1024 * 512, o.fill), no_hires_window_(o.no_hires_window)
    {
        SDL_Window *window = bench_window();
        if (!window) return;
        if (o.window_w > 0) SDL_SetWindowSize(window, o.window_w, o.window_h);
        if (o.patterned_vram) fill_patterned(vram);
        const QuietStdout quiet;
        if (no_hires_window_) setenv("PSX_GL_HIRES_WINDOW", "0", 1);
        s_req_scale = o.scale;
        if (o.no_swap_wait) gl_renderer_set_swap_interval(0);
        if (!gl_renderer_init_context(window)) return;
        GL_BACKEND.init(vram.data());
        if (o.whole_draw_area) GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        if (o.neutral_modulation) GL_BACKEND.set_color_modulation(128, 128, 128, 0);
        gl_renderer_flush_cpu_uploads();
        ok = true;
    }
    ~Session()
    {
        if (ok) gl_renderer_shutdown();
        if (no_hires_window_) unsetenv("PSX_GL_HIRES_WINDOW");
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    std::vector<u16> vram;
    bool ok = false;

private:
    bool no_hires_window_;
};

// Starting the whole OpenGL pipeline at `scale` and releasing it, once an iteration: what the
// player waits for at start.
inline void run_init_context(benchmark::State &state, int scale)
{
    SDL_Window *window = bench_window();
    if (!window) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    const QuietStdout quiet;
    for (auto _ : state) {
        s_req_scale = scale;
        if (!gl_renderer_init_context(window)) {
            state.SkipWithError("the pipeline did not start");
            break;
        }
        gl_renderer_shutdown();
    }
    s_req_scale = 1;
}

// The busy textured frame over 320 x 240: 2,000 gouraud triangles, then 500 textured 16 x 16
// rectangles cycling through opaque and three blend modes, flushed.
inline void busy_textured_frame()
{
    constexpr u16 kPage15 = 8 | 2 << 7; // x 512, 15-bit
    for (int i = 0; i < 2000; ++i) {
        const int x = (i * 37) % 300;
        const int y = (i * 53) % 220;
        GL_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 20, y + 3, 0x03E0, x + 5, y + 19, 0x7C00);
    }
    const int modes[4] = {-1, 0, 1, 3};
    for (int i = 0; i < 500; ++i) {
        const int mode = modes[i % 4];
        GL_BACKEND.set_semi_transparency(mode >= 0, mode >= 0 ? mode : 0);
        GL_BACKEND.draw_textured_rect((i * 29) % 300, (i * 41) % 220, 16, 16, (i * 7) % 240, 0, 0, 480, kPage15);
    }
    flush_pending_batches();
}

} // namespace gl_bench
