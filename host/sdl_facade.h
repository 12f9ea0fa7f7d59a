/* The one place where our code meets SDL2 (2.26) where its API differs from the SDL3 calls the
 * shell was designed around. Calls that are the same in both (SDL_SetWindowIcon, SDL_GetBasePath,
 * SDL_ShowSimpleMessageBox, SDL_RenderPresent, ...) are made directly; everything else goes
 * through here, with SDL3's shape. Gamepad buttons keep SDL3's numbers (0-25) everywhere in our
 * code and files.
 *
 * What SDL2 has no equivalent for:
 * - the hint "SDL_JOYSTICK_ENHANCED_REPORTS": we set it (PSX_SDL_HINT_JOYSTICK_ENHANCED_REPORTS);
 *   SDL2 ignores it;
 * - SDL_SyncWindow: psx_sdl_sync_window pumps events instead;
 * - per-display pixel density: psx_sdl_display_pixel_density answers 1;
 * - fractional refresh rates: SDL2 reports whole hertz (59.94 Hz panels read as 59 or 60);
 * - SDL3 gamepad buttons 21-25 (MISC2-MISC6): their names are known, the buttons are never held;
 * - audio streams: the audio output opens a device with a callback or a queue instead.
 *
 * Plain C. */
#ifndef PSX_SDL_FACADE_H
#define PSX_SDL_FACADE_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* SDL3's window flag for full pixel density. */
#define PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY SDL_WINDOW_ALLOW_HIGHDPI

/* SDL3's joystick hint, unknown to SDL2 (setting it has no effect there). */
#define PSX_SDL_HINT_JOYSTICK_ENHANCED_REPORTS "SDL_JOYSTICK_ENHANCED_REPORTS"

/* SDL3's gamepad buttons by number. 0-20 are SDL2's SDL_CONTROLLER_BUTTON_* values too (2.26's
 * PADDLE1-4 are the paddles P1, P3, P2, P4, which is SDL3's order). */
enum {
    PSX_GAMEPAD_BUTTON_SOUTH = 0,
    PSX_GAMEPAD_BUTTON_EAST,
    PSX_GAMEPAD_BUTTON_WEST,
    PSX_GAMEPAD_BUTTON_NORTH,
    PSX_GAMEPAD_BUTTON_BACK,
    PSX_GAMEPAD_BUTTON_GUIDE,
    PSX_GAMEPAD_BUTTON_START,
    PSX_GAMEPAD_BUTTON_LEFT_STICK,
    PSX_GAMEPAD_BUTTON_RIGHT_STICK,
    PSX_GAMEPAD_BUTTON_LEFT_SHOULDER,
    PSX_GAMEPAD_BUTTON_RIGHT_SHOULDER,
    PSX_GAMEPAD_BUTTON_DPAD_UP,
    PSX_GAMEPAD_BUTTON_DPAD_DOWN,
    PSX_GAMEPAD_BUTTON_DPAD_LEFT,
    PSX_GAMEPAD_BUTTON_DPAD_RIGHT,
    PSX_GAMEPAD_BUTTON_MISC1,
    PSX_GAMEPAD_BUTTON_RIGHT_PADDLE1,
    PSX_GAMEPAD_BUTTON_LEFT_PADDLE1,
    PSX_GAMEPAD_BUTTON_RIGHT_PADDLE2,
    PSX_GAMEPAD_BUTTON_LEFT_PADDLE2,
    PSX_GAMEPAD_BUTTON_TOUCHPAD,
    PSX_GAMEPAD_BUTTON_MISC2,
    PSX_GAMEPAD_BUTTON_MISC3,
    PSX_GAMEPAD_BUTTON_MISC4,
    PSX_GAMEPAD_BUTTON_MISC5,
    PSX_GAMEPAD_BUTTON_MISC6,
    PSX_GAMEPAD_BUTTON_COUNT
};

/* SDL_CreateWindow(title, w, h, flags): SDL2 also wants a position, left to the window manager. */
SDL_Window *psx_sdl_create_window(const char *title, int w, int h, Uint32 flags);

/* SDL_CreateRenderer(window, name): the render driver by name, or SDL's default for null; null on
 * failure (also for an unknown name), with SDL_GetError saying why. */
SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, const char *driver_name);

/* SDL_SetRenderVSync(renderer, vsync): 1 on success, 0 on failure. */
int psx_sdl_set_render_vsync(SDL_Renderer *renderer, int vsync);

/* SDL_SetRenderLogicalPresentation(renderer, w, h, LETTERBOX): a w x h logical area, scaled to fit
 * the output with bars. 1 on success. */
int psx_sdl_set_render_logical_presentation_letterbox(SDL_Renderer *renderer, int w, int h);

/* SDL_RenderReadPixels(renderer, rect): a new ARGB8888 surface with the pixels of rect (in output
 * pixels), or of the whole output for a null rect, whatever logical presentation is set (a custom
 * viewport is reset by it); null on failure. Free it with psx_sdl_destroy_surface. */
SDL_Surface *psx_sdl_render_read_pixels(SDL_Renderer *renderer, const SDL_Rect *rect);

/* SDL_CreateSurfaceFrom(w, h, format, pixels, pitch): a surface over the caller's pixels, which
 * must outlive it. */
SDL_Surface *psx_sdl_create_surface_from(int w, int h, Uint32 format, void *pixels, int pitch);

/* SDL_DestroySurface. */
void psx_sdl_destroy_surface(SDL_Surface *surface);

/* SDL_UpdateGamepads. */
void psx_sdl_update_gamepads(void);

/* SDL_SyncWindow: SDL2 applies window changes as events arrive, so this pumps them. */
void psx_sdl_sync_window(SDL_Window *window);

/* The pixel density of a display's current mode (SDL3's SDL_DisplayMode.pixel_density): always 1
 * with SDL2. */
float psx_sdl_display_pixel_density(int display_index);

/* The refresh rate of a display's current mode in hertz (whole numbers with SDL2); 0 when
 * unknown. */
float psx_sdl_display_refresh_rate(int display_index);

/* SDL_GetGamepadButtonFromString: SDL3's button number (see above) for a button name such as "a",
 * "dpup" or "misc3" (any letter case), -1 for null or an unknown name. */
int psx_sdl_gamepad_button_from_string(const char *name);

PSX_EXTERN_C_END

#endif
