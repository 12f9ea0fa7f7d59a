/* The game window's fullscreen switching: windowed, desktop fullscreen or exclusive fullscreen,
 * with the windowed geometry saved when leaving windowed mode and restored on return. Emulation
 * thread. Plain C. */
#ifndef PSX_WINDOW_FULLSCREEN_H
#define PSX_WINDOW_FULLSCREEN_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum { PSX_WINDOWED = 0, PSX_FULLSCREEN_DESKTOP = 1, PSX_FULLSCREEN_EXCLUSIVE = 2 };

typedef struct PsxWindowFullscreen {
    s32 mode; /* 0 windowed, 1 desktop fullscreen, 2 exclusive fullscreen */
    s32 x, y; /* position saved when leaving windowed mode */
    s32 w, h; /* size saved when leaving windowed mode */
    u8 was_maximized;
    u8 bordered;
    u8 resizable;
    u8 cursor_visible;
} PsxWindowFullscreen;

extern PsxWindowFullscreen s_window_fullscreen;

/* Windowed, with the saved state of a new window: not maximised, bordered, resizable, cursor
 * visible. */
void psx_window_fullscreen_reset(PsxWindowFullscreen *state);

/* The exclusive mode: the closest mode to the desktop's, or the closest mode at the refresh hz
 * asked for (PSX_EXCLUSIVE_REFRESH_HZ) when it has the same size and a refresh within 0.2% of hz. */
SDL_DisplayMode psx_exclusive_mode_pick(const SDL_DisplayMode *closest, const SDL_DisplayMode *at_refresh, int hz);

/* Switches window to mode: 0 when done (also when already in it), -1 for a mode above 2, no
 * window, or a failing SDL call (the mode then unchanged). */
int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode);

PSX_EXTERN_C_END

#endif
