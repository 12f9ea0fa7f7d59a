/*
 * Wraps SDL2's OpenGL calls so that success reads as 1 and failure as 0, with null arguments
 * caught before SDL sees them in several places. SDL applies framebuffer attributes when a window
 * is created, so set those first, then create the window and its context.
 */
#include "host/sdl_facade_gl.h"

extern "C" {

int psx_sdl_gl_set_attribute(SDL_GLattr attr, int value) { return SDL_GL_SetAttribute(attr, value) == 0 ? 1 : 0; }

SDL_GLContext psx_sdl_gl_create_context(SDL_Window *window)
{
    if (!window) {
        SDL_SetError("no window for the OpenGL context");
        return nullptr;
    }
    return SDL_GL_CreateContext(window);
}

int psx_sdl_gl_make_current(SDL_Window *window, SDL_GLContext context)
{
    return SDL_GL_MakeCurrent(window, context) == 0 ? 1 : 0;
}

void psx_sdl_gl_destroy_context(SDL_GLContext context)
{
    if (context) SDL_GL_DeleteContext(context);
}

int psx_sdl_gl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0 ? 1 : 0; }

int psx_sdl_gl_get_swap_interval(int *interval)
{
    // SDL2 answers 0 without a current context, which would look like vsync being off, so that
    // case fails here instead.
    if (!interval || !SDL_GL_GetCurrentContext()) return 0;
    *interval = SDL_GL_GetSwapInterval();
    return 1;
}

int psx_sdl_gl_get_attribute(SDL_GLattr attr, int *value)
{
    return value && SDL_GL_GetAttribute(attr, value) == 0 ? 1 : 0;
}

void psx_sdl_gl_swap_window(SDL_Window *window)
{
    if (window) SDL_GL_SwapWindow(window);
}

void *psx_sdl_gl_get_proc_address(const char *name) { return name ? SDL_GL_GetProcAddress(name) : nullptr; }

} // extern "C"
