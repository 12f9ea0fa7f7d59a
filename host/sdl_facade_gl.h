/* The OpenGL half of the SDL2 facade (see sdl_facade.h): context creation, binding, the swap
 * interval and entry-point lookup, in SDL3's shape where SDL2 differs.
 *
 * - SDL3 answers true/false where SDL2 answers 0/-1: these answer 1 on success and 0 on failure.
 * - SDL3's SDL_GL_DestroyContext is SDL2's SDL_GL_DeleteContext.
 *
 * Plain C. */
#ifndef PSX_SDL_FACADE_GL_H
#define PSX_SDL_FACADE_GL_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* SDL_GL_SetAttribute: for the next context (and, on X11, the next window). 1 on success. */
int psx_sdl_gl_set_attribute(SDL_GLattr attr, int value);

/* SDL_GL_CreateContext: a new context on the window, current on the calling thread; null on
 * failure, with SDL_GetError saying why. */
SDL_GLContext psx_sdl_gl_create_context(SDL_Window *window);

/* SDL_GL_MakeCurrent: binds the context to the window on the calling thread (null, null releases
 * it). 1 on success. */
int psx_sdl_gl_make_current(SDL_Window *window, SDL_GLContext context);

/* SDL_GL_DestroyContext. Nothing for null. */
void psx_sdl_gl_destroy_context(SDL_GLContext context);

/* SDL_GL_SetSwapInterval: 0 immediate, 1 vsync, -1 adaptive. 1 when the driver took it. */
int psx_sdl_gl_set_swap_interval(int interval);

/* SDL_GL_GetSwapInterval into *interval: 1 when there is a current context to ask. */
int psx_sdl_gl_get_swap_interval(int *interval);
/* SDL_GL_GetAttribute of the current context into *value: 1 on success. */
int psx_sdl_gl_get_attribute(SDL_GLattr attr, int *value);

/* SDL_GL_SwapWindow: shows the back buffer of the window's context. */
void psx_sdl_gl_swap_window(SDL_Window *window);
/* SDL_GL_GetProcAddress: the entry point of the current driver, null when it has none. */
void *psx_sdl_gl_get_proc_address(const char *name);

PSX_EXTERN_C_END

#endif
