/*
 * Moves an SDL window between windowed, desktop fullscreen and exclusive fullscreen.
 * psx_window_fullscreen_set works on a copy of the state, fills in the windowed geometry if the
 * window is leaving windowed mode, runs one of the three enter functions and stores the copy only
 * on success. Each enter function first drops fullscreen, sets the display mode, restores the
 * window and waits for it to settle before going further.
 */
#include "host/window_fullscreen.h"

#include <cmath>
#include <cstdlib>

#include "host/sdl_facade.h"
#include "host/sdl_facade_video.h"

extern "C" {
// Values in field order, matching what psx_window_fullscreen_reset produces.
PsxWindowFullscreen s_window_fullscreen = {0, 0, 0, 0, 0, 0, 1, 1, 1};
}

namespace {

constexpr double kRefreshTolerance = 0.002;

void save_windowed_state(SDL_Window *window, PsxWindowFullscreen *state)
{
    const Uint32 flags = SDL_GetWindowFlags(window);
    state->was_maximized = (flags & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
    state->bordered = (flags & SDL_WINDOW_BORDERLESS) ? 0 : 1;
    state->resizable = (flags & SDL_WINDOW_RESIZABLE) ? 1 : 0;
    // The flags are read first because restoring clears the maximised state. The sync lets the
    // restore finish, so the position and size read next are the normal ones, not the maximised
    // ones.
    if (state->was_maximized) {
        SDL_RestoreWindow(window);
        psx_sdl_sync_window(window);
    }
    SDL_GetWindowPosition(window, &state->x, &state->y);
    SDL_GetWindowSize(window, &state->w, &state->h);
    state->cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? 1 : 0;
}

void restore_windowed_geometry(SDL_Window *window, const PsxWindowFullscreen *state)
{
    SDL_SetWindowBordered(window, state->bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window, state->resizable ? SDL_TRUE : SDL_FALSE);
    // A state that never saved a size holds zeros; the window then keeps its current size.
    if (state->w > 0 && state->h > 0) SDL_SetWindowSize(window, state->w, state->h);
    SDL_SetWindowPosition(window, state->x, state->y);
}

// PSX_EXCLUSIVE_REFRESH_HZ as a whole number 30..1000, else 0.
int requested_exclusive_refresh()
{
    const char *text = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ");
    if (!text || !text[0]) return 0;
    char *end = nullptr;
    const long hz = std::strtol(text, &end, 10);
    // Trailing text such as "144Hz" gives 0. A number too large for long comes back from strtol as
    // its limit and fails the range test.
    return *end == '\0' && hz >= 30 && hz <= 1000 ? static_cast<int>(hz) : 0;
}

bool exclusive_mode(SDL_Window *window, SDL_DisplayMode *chosen)
{
    const int display = psx_sdl_window_display(window);
    SDL_DisplayMode desktop;
    if (!psx_sdl_display_desktop_mode(display, &desktop)) return false;
    // The mode closest to the desktop's is the required result; the requested refresh below can
    // only replace it, and a failed lookup there keeps it.
    if (!psx_sdl_closest_fullscreen_mode(display, desktop.w, desktop.h, desktop.refresh_rate, chosen)) return false;
    const int hz = requested_exclusive_refresh();
    SDL_DisplayMode at_hz;
    if (hz && psx_sdl_closest_fullscreen_mode(display, desktop.w, desktop.h, hz, &at_hz))
        *chosen = psx_exclusive_mode_pick(chosen, &at_hz, hz);
    return true;
}

int enter_desktop(SDL_Window *window)
{
    SDL_Rect bounds;
    const int display = psx_sdl_window_display(window);
    // The bounds query serves as a check that the display answers before the window is touched.
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
    if (!psx_sdl_set_window_fullscreen(window, 0) || !psx_sdl_set_window_fullscreen_mode(window, nullptr)) return -1;
    SDL_RestoreWindow(window);
    psx_sdl_sync_window(window);
    return psx_sdl_set_window_fullscreen(window, 1) ? 0 : -1;
}

int enter_exclusive(SDL_Window *window, const PsxWindowFullscreen *state)
{
    SDL_DisplayMode mode;
    if (!exclusive_mode(window, &mode)) return -1;
    if (!psx_sdl_set_window_fullscreen(window, 0) || !psx_sdl_set_window_fullscreen_mode(window, &mode)) return -1;
    SDL_RestoreWindow(window);
    psx_sdl_sync_window(window);
    // Puts the saved windowed frame, size and position back before fullscreen is switched on.
    restore_windowed_geometry(window, state);
    return psx_sdl_set_window_fullscreen(window, 1) ? 0 : -1;
}

int enter_windowed(SDL_Window *window, const PsxWindowFullscreen *state)
{
    if (!psx_sdl_set_window_fullscreen(window, 0) || !psx_sdl_set_window_fullscreen_mode(window, nullptr)) return -1;
    SDL_RestoreWindow(window);
    psx_sdl_sync_window(window);
    restore_windowed_geometry(window, state);
    // Maximising comes last, so that the saved size and position are already set as the window's
    // normal geometry.
    if (state->was_maximized) SDL_MaximizeWindow(window);
    return 0;
}

} // namespace

extern "C" {

SDL_DisplayMode psx_exclusive_mode_pick(const SDL_DisplayMode *closest, const SDL_DisplayMode *at_refresh, int hz)
{
    if (!at_refresh || hz <= 0) return *closest;
    const bool same_size = at_refresh->w == closest->w && at_refresh->h == closest->h;
    // At 60 Hz the margin is 0.12, so 59.94 is accepted and 59.5 is not.
    const bool near_rate = std::fabs(at_refresh->refresh_rate - hz) <= kRefreshTolerance * hz;
    return same_size && near_rate ? *at_refresh : *closest;
}

void psx_window_fullscreen_reset(PsxWindowFullscreen *state)
{
    *state = PsxWindowFullscreen{};
    state->bordered = 1;
    state->resizable = 1;
    state->cursor_visible = 1;
}

int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode)
{
    if (!window || !state || mode < 0 || mode > 2) return -1;
    if (mode == state->mode) return 0;
    PsxWindowFullscreen next = *state;
    // Saved only when coming from windowed mode: a switch between the two fullscreen modes must
    // keep the earlier geometry, not record the fullscreen one.
    if (state->mode == PSX_WINDOWED) save_windowed_state(window, &next);
    int rc = -1;
    if (mode == PSX_FULLSCREEN_DESKTOP)
        rc = enter_desktop(window);
    else if (mode == PSX_FULLSCREEN_EXCLUSIVE)
        rc = enter_exclusive(window, &next);
    else
        rc = enter_windowed(window, &next);
    // Returning here leaves the caller's state as it was, including the geometry just saved into
    // the copy.
    if (rc != 0) return -1;
    next.mode = mode;
    *state = next;
    // Both fullscreen modes hide the cursor; windowed mode brings back the visibility saved on
    // leaving it.
    if (mode == PSX_WINDOWED)
        SDL_ShowCursor(next.cursor_visible ? SDL_ENABLE : SDL_DISABLE);
    else
        SDL_ShowCursor(SDL_DISABLE);
    return 0;
}

} // extern "C"
