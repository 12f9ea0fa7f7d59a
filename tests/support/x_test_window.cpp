#include "tests/support/x_test_window.h"

#include <csignal>
#include <cstdlib>

namespace x_test_window {

SDL_Window *open(const char *title, Uint32 flags, const char *api, std::string *why)
{
    if (!std::getenv("DISPLAY")) {
        *why = std::string("no X display: the ") + api + " tests need one (run them under xvfb-run)";
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Xvfb resets when its last client leaves, and a connection made meanwhile is closed under us:
    // the write then fails (and the start is tried again) instead of killing the process. A busy
    // server also refuses a connection now and then: a bounded number of tries.
    std::signal(SIGPIPE, SIG_IGN);
    bool up = false;
    for (int attempt = 0; attempt < 50 && !up; ++attempt) {
        up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!up) SDL_Delay(20);
    }
    if (!up) {
        *why = std::string("the X display refused SDL: ") + SDL_GetError();
        return nullptr;
    }
    // The renderer's mask-bit passes draw through an 8-bit stencil.
    if (flags & SDL_WINDOW_OPENGL) SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_Window *w = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64,
                                     flags | SDL_WINDOW_HIDDEN);
    if (!w) {
        *why = std::string("no ") + api + " window on this display: " + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    return w;
}

} // namespace x_test_window
