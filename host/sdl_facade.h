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
 * - audio streams: the audio output opens a device with a callback or a queue instead;
 * - joystick instance ids: SDL2 counts them from 0, so "no device" is -1 in our code (SDL3 starts
 *   at 1 and uses 0); SDL2's controller device-added event carries a device index, which
 *   psx_sdl_joystick_id_for_index turns into the id;
 * - gamepad triggers: SDL2 reports them as 0..32767 only, so a trigger never reads negative.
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

/* SDL_GetRenderLogicalPresentation(renderer, &w, &h, &mode): the logical size set above, 0 x 0 when
 * none is set. */
void psx_sdl_render_logical_size(SDL_Renderer *renderer, int *w, int *h);

/* SDL_GetCurrentRenderOutputSize: the output's size in pixels; 0 x 0 when unknown. */
void psx_sdl_render_output_size(SDL_Renderer *renderer, int *w, int *h);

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

/* SDL_GetGamepadStringForButton: the name of SDL3's button number (see above), such as "a",
 * "dpup" or "misc3"; null for a number out of range. */
const char *psx_sdl_gamepad_string_for_button(int button);

/* 1 once SDL2 is in the process. Until then no SDL subsystem can have been started, so a display
 * query fails as SDL's own would ("video subsystem has not been initialized") and a clock reading
 * or a shutdown need not bring the library in: a headless run never loads it. */
int psx_sdl_in_process(void);

/* SDL_GetTicks: milliseconds since SDL started, 64 bits wide (SDL2's SDL_GetTicks64); before the
 * library is loaded (a headless run never loads it), milliseconds of the monotonic clock since the
 * process first read it. */
u64 psx_sdl_get_ticks(void);

/* ---- Keyboard and mouse ---- */

/* SDL_GetKeyboardState: SDL's array of held keys by scancode (SDL_NUM_SCANCODES = 512 entries,
 * non-zero while held); SDL3 hands out bools, we read bytes either way. */
const u8 *psx_sdl_get_keyboard_state(int *numkeys);

/* SDL_GetMouseState without the position: the held mouse buttons, bit n - 1 for button n
 * (SDL_BUTTON_LMASK ... SDL_BUTTON_X2MASK). */
u32 psx_sdl_get_mouse_button_state(void);

/* SDL_GetMouseState: the held buttons as above, and the cursor position in the focused window. */
u32 psx_sdl_get_mouse_state(float *x, float *y);

/* SDL_GetRelativeMouseState: the held buttons, and the motion since the last call (whole counts
 * with SDL2). */
u32 psx_sdl_get_relative_mouse_state(float *dx, float *dy);

/* SDL_SetWindowRelativeMouseMode: SDL2 has one relative mode for the whole program
 * (SDL_SetRelativeMouseMode), so the window only has to exist. 1 on success. */
int psx_sdl_set_window_relative_mouse_mode(SDL_Window *window, int enabled);

/* SDL_GetWindowFlags & SDL_WINDOW_INPUT_FOCUS: 1 while the window has keyboard focus. */
int psx_sdl_window_has_input_focus(SDL_Window *window);

/* ---- Joysticks and gamepads by instance id (SDL3's shape) ---- */

/* SDL_GetJoysticks: the ids of the attached joysticks in SDL's order, *count of them; free the
 * array with SDL_free. Null (count 0) when the joystick subsystem is not running. */
SDL_JoystickID *psx_sdl_get_joysticks(int *count);

/* The i-th id of SDL's current joystick list; -1 when i is out of range. */
SDL_JoystickID psx_sdl_joystick_id_for_index(int i);

/* SDL_IsGamepad: 1 when SDL has a gamepad mapping for the joystick. */
int psx_sdl_is_gamepad(SDL_JoystickID id);

/* SDL_OpenGamepad: opens (or, when it is open already, references again) the joystick as a gamepad;
 * null on failure, with SDL_GetError saying why. Each open wants one psx_sdl_close_gamepad. */
SDL_GameController *psx_sdl_open_gamepad(SDL_JoystickID id);

/* SDL_CloseGamepad; null is ignored. */
void psx_sdl_close_gamepad(SDL_GameController *gamepad);

/* SDL_GetGamepadNameForID: the gamepad's name, null when unknown. */
const char *psx_sdl_get_gamepad_name_for_id(SDL_JoystickID id);

/* SDL_GetGamepadName: the open gamepad's name, null when unknown. */
const char *psx_sdl_get_gamepad_name(SDL_GameController *gamepad);

/* SDL_GetJoystickGUIDForID + SDL_GUIDToString: 32 lower-case hex digits into out (size >= 33);
 * empty when the id is unknown. */
void psx_sdl_get_joystick_guid_string_for_id(SDL_JoystickID id, char *out, int size);

/* SDL_GetGamepadID: the open gamepad's instance id, -1 when unknown. */
SDL_JoystickID psx_sdl_get_gamepad_id(SDL_GameController *gamepad);

/* SDL_GamepadConnected: 1 while the open gamepad is still attached. */
int psx_sdl_gamepad_connected(SDL_GameController *gamepad);

/* SDL_GetGamepadButton with SDL3's button number (0-25): 1 while held; 0 for buttons SDL2 lacks
 * (21-25) and for numbers out of range. */
int psx_sdl_get_gamepad_button(SDL_GameController *gamepad, int button);

/* SDL_GetGamepadAxis: axes 0 left X, 1 left Y, 2 right X, 3 right Y, 4 left trigger, 5 right
 * trigger (the same numbers in SDL2 and SDL3); 0 for other numbers or a null gamepad. */
s16 psx_sdl_get_gamepad_axis(SDL_GameController *gamepad, int axis);

/* SDL_GamepadHasAxis: 1 when the gamepad's mapping has axis 0-5. */
int psx_sdl_gamepad_has_axis(SDL_GameController *gamepad, int axis);

/* SDL_GetGamepadAxisFromString: 0-5 for "leftx" ... "righttrigger" (any letter case, SDL also
 * takes a leading "+" or "-"), -1 for null or an unknown name. */
int psx_sdl_gamepad_axis_from_string(const char *name);

/* SDL_GetGamepadStringForAxis: "leftx" ... "righttrigger" for axes 0-5; null for other numbers. */
const char *psx_sdl_gamepad_string_for_axis(int axis);

/* SDL_RumbleGamepad: 1 on success, 0 when the gamepad refuses (SDL_GetError says why). */
int psx_sdl_rumble_gamepad(SDL_GameController *gamepad, u16 low_frequency, u16 high_frequency, u32 duration_ms);

/* ---- What the launcher window asks of SDL (SDL3's shape) ---- */

/* SDL_GetVersion: the linked SDL's version as one number, major * 1000000 + minor * 1000 + patch. */
int psx_sdl_get_version(void);

/* SDL_GetWindowDisplayScale: SDL2 has none; the drawable's width over the window's, 0 when the
 * window has no width. */
float psx_sdl_get_window_display_scale(SDL_Window *window);

/* SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window)), or of the primary display for a
 * null window: 1 on success. */
int psx_sdl_get_usable_bounds_for_window(SDL_Window *window, SDL_Rect *rect);

/* SDL_GetGamepadMapping: the mapping text (free it with SDL_free), null when there is none. */
char *psx_sdl_get_gamepad_mapping(SDL_GameController *gamepad);

/* SDL_GamepadHasSensor / SDL_SetGamepadSensorEnabled / SDL_GetGamepadSensorData for the gyroscope:
 * 1 when it has one, when switching succeeded, when the three values (radians per second) were
 * read. */
int psx_sdl_gamepad_has_gyro(SDL_GameController *gamepad);
int psx_sdl_set_gamepad_gyro_enabled(SDL_GameController *gamepad, int on);
int psx_sdl_get_gamepad_gyro(SDL_GameController *gamepad, float values[3]);

PSX_EXTERN_C_END

#endif
