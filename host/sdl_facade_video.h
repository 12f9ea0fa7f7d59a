/* The display and window-mode half of the SDL2 facade (see sdl_facade.h): the calls of the game
 * window, the present cadence and fullscreen switching, in SDL3's shape where SDL2 differs.
 *
 * - Displays are SDL2 indexes (0 is the primary display); -1 means none.
 * - Refresh rates are whole hertz with SDL2 (a 59.94 Hz panel reads as 59 or 60).
 * - SDL3 keeps a window's fullscreen mode apart from entering fullscreen (null = desktop
 *   fullscreen); SDL2 has a flag per call, so the mode chosen last is remembered with the window.
 *
 * Plain C. */
#ifndef PSX_SDL_FACADE_VIDEO_H
#define PSX_SDL_FACADE_VIDEO_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* SDL_GetDisplayForWindow: the window's display index, -1 when none. */
int psx_sdl_window_display(SDL_Window *window);

/* SDL_GetDisplayUsableBounds: 1 and the usable width and height, 0 when unknown. */
int psx_sdl_display_usable_size(int display, int *w, int *h);

/* SDL_GetCurrentDisplayMode / SDL_GetDesktopDisplayMode: 1 and the mode, 0 when unknown. The
 * current mode is unknown without a call while SDL2 is not in the process (no video yet). */
int psx_sdl_display_current_mode(int display, SDL_DisplayMode *mode);
int psx_sdl_display_desktop_mode(int display, SDL_DisplayMode *mode);

/* The highest refresh among the display's fullscreen modes of w x h, 0 when none. */
int psx_sdl_display_max_refresh_at(int display, int w, int h);

/* SDL_GetClosestFullscreenDisplayMode: 1 and the closest mode to w x h at refresh hz. */
int psx_sdl_closest_fullscreen_mode(int display, int w, int h, int refresh_hz, SDL_DisplayMode *mode);

/* SDL_SetWindowFullscreenMode: the mode that entering fullscreen uses; null = desktop
 * fullscreen. 1 on success. */
int psx_sdl_set_window_fullscreen_mode(SDL_Window *window, const SDL_DisplayMode *mode);

/* SDL_SetWindowFullscreen: enters (in the mode set above) or leaves fullscreen. 1 on success. */
int psx_sdl_set_window_fullscreen(SDL_Window *window, int on);

/* SDL_GetWindowSize / SDL_GetWindowSizeInPixels: the window's size in points and in pixels; 0 x 0
 * without a window. */
void psx_sdl_window_size(SDL_Window *window, int *w, int *h);
void psx_sdl_window_size_in_pixels(SDL_Window *window, int *w, int *h);

PSX_EXTERN_C_END

#endif
