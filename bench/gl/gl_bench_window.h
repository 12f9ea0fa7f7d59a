// The hidden OpenGL window the GL benchmarks draw with (Mesa's llvmpipe on the X display; run
// them under xvfb-run), and a guard that sends standard output nowhere while the renderer's log
// lines would drown the report.
#pragma once

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

} // namespace gl_bench
