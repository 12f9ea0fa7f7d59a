// Making the OpenGL context and the whole pipeline at internal scale 4 (a 4096 x 2048 hi-res
// surface with its depth-stencil buffer, cleared), then releasing it: what the player waits for at
// start. Needs an X display (run under xvfb-run; Mesa's llvmpipe).
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "gl/gl_core.h"
#include "gl/gpu_gl_renderer.h"

namespace {

SDL_Window *bench_window()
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

void BM_GlInitContextScale4(benchmark::State &state)
{
    SDL_Window *window = bench_window();
    if (!window) {
        state.SkipWithError("no X display with OpenGL (run under xvfb-run)");
        return;
    }
    // The set-up's log lines would drown the report: standard output goes nowhere meanwhile.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    for (auto _ : state) {
        s_req_scale = 4;
        if (!gl_renderer_init_context(window)) {
            state.SkipWithError("the pipeline did not start");
            break;
        }
        gl_renderer_shutdown();
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null_fd);
}
BENCHMARK(BM_GlInitContextScale4)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
