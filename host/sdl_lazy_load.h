/* SDL2 loaded by the first SDL call instead of at start-up (in the programs that link the lazy
 * entries: the game and the runner). */
#ifndef PSX_SDL_LAZY_LOAD_H
#define PSX_SDL_LAZY_LOAD_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 once an SDL call has loaded the library and bound every entry, else 0. */
int psx_sdl_library_loaded(void);

#ifdef __cplusplus
}
#endif

#endif
