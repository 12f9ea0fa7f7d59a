/*
 * Passes window and display queries to SDL2 and turns its results into 1 or 0, sizes or an index.
 * The two fullscreen setters share a marker in the window's data: choosing a mode sets or clears
 * it, and entering fullscreen reads it to pick the flag. A mode therefore has to be chosen before
 * fullscreen is entered.
 */
#include "host/sdl_facade_video.h"

#include "host/sdl_facade.h"

namespace {

// The window data key under which the exclusive mode chosen last is kept (absent = desktop).
constexpr const char *kExclusiveKey = "psx.exclusive_fullscreen";

} // namespace

extern "C" {

int psx_sdl_window_display(SDL_Window *window)
{
    if (!window) return -1;
    const int display = SDL_GetWindowDisplayIndex(window);
    return display < 0 ? -1 : display;
}

void psx_sdl_window_size(SDL_Window *window, int *w, int *h)
{
    *w = *h = 0;
    if (window) SDL_GetWindowSize(window, w, h);
}

void psx_sdl_window_size_in_pixels(SDL_Window *window, int *w, int *h)
{
    *w = *h = 0;
    if (window) SDL_GetWindowSizeInPixels(window, w, h);
}

int psx_sdl_display_usable_size(int display, int *w, int *h)
{
    SDL_Rect bounds;
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &bounds) != 0) return 0;
    *w = bounds.w;
    *h = bounds.h;
    return 1;
}

int psx_sdl_display_current_mode(int display, SDL_DisplayMode *mode)
{
    // The in-process test must stay left of the SDL call, which would otherwise load the library
    // itself.
    return display >= 0 && psx_sdl_in_process() && SDL_GetCurrentDisplayMode(display, mode) == 0 ? 1 : 0;
}

int psx_sdl_display_desktop_mode(int display, SDL_DisplayMode *mode)
{
    return display >= 0 && SDL_GetDesktopDisplayMode(display, mode) == 0 ? 1 : 0;
}

int psx_sdl_display_max_refresh_at(int display, int w, int h)
{
    int best = 0;
    // A failed count is negative, so the loop is skipped and the result stays 0.
    const int count = display < 0 ? 0 : SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        // With 1920x1080 listed at 60 and 144, best ends at 144; other sizes are passed over.
        if (SDL_GetDisplayMode(display, i, &mode) == 0 && mode.w == w && mode.h == h && mode.refresh_rate > best)
            best = mode.refresh_rate;
    }
    return best;
}

int psx_sdl_closest_fullscreen_mode(int display, int w, int h, int refresh_hz, SDL_DisplayMode *mode)
{
    if (display < 0) return 0;
    SDL_DisplayMode want{};
    want.w = w;
    want.h = h;
    want.refresh_rate = refresh_hz;
    return SDL_GetClosestDisplayMode(display, &want, mode) ? 1 : 0;
}

int psx_sdl_set_window_fullscreen_mode(SDL_Window *window, const SDL_DisplayMode *mode)
{
    if (!window) return 0;
    if (!mode) {
        SDL_SetWindowData(window, kExclusiveKey, nullptr);
        return 1;
    }
    if (SDL_SetWindowDisplayMode(window, mode) != 0) return 0;
    // Set only once SDL has taken the mode, so a refused mode leaves the earlier choice standing.
    // Only null or non-null matters; the window pointer is just a handy non-null value.
    SDL_SetWindowData(window, kExclusiveKey, window);
    return 1;
}

int psx_sdl_set_window_fullscreen(SDL_Window *window, int on)
{
    if (!window) return 0;
    Uint32 flags = 0;
    if (on) flags = SDL_GetWindowData(window, kExclusiveKey) ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    return SDL_SetWindowFullscreen(window, flags) == 0 ? 1 : 0;
}

} // extern "C"
