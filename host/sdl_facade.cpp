/*
 * Gives the rest of the program SDL3-shaped calls carried out by SDL2, turning SDL2's "0 means
 * success" results into 1 for success and 0 for failure. Joysticks that are not open are named by
 * instance id, which device_index_of turns into SDL2's list position on each call; open gamepads
 * go by their handle. Buttons and axes keep one numbering, so they pass to SDL2 by a cast after a
 * range check. The only state kept here is the clock's origin and the flag that SDL has been seen
 * in the process; all else lives in SDL.
 */
#include "host/sdl_facade.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>

#include "core/psx_clock.h"

namespace {

// The name the programs load SDL2 by, at their first SDL call.
constexpr const char *kSdlLibrary = "libSDL2-2.0.so.0";

// Milliseconds of the monotonic clock since the process first read it here.
u64 process_ms()
{
    // Set once, by the first caller, and before the second reading below, so the difference cannot
    // go negative on a monotonic clock. The division truncates: 16,700,000 ns after the origin
    // reads as 16 ms.
    static const u64 origin = psx_monotonic_ns();
    return (psx_monotonic_ns() - origin) / 1000000u;
}

// The button functions cast our numbers straight to SDL2's enum, so a mismatch has to stop the
// build. MISC2 equal to SDL_CONTROLLER_BUTTON_MAX makes 21 the first number SDL2 lacks, which the
// range checks below depend on.
static_assert(int{PSX_GAMEPAD_BUTTON_SOUTH} == int{SDL_CONTROLLER_BUTTON_A});
static_assert(int{PSX_GAMEPAD_BUTTON_MISC1} == int{SDL_CONTROLLER_BUTTON_MISC1});
static_assert(int{PSX_GAMEPAD_BUTTON_RIGHT_PADDLE1} == int{SDL_CONTROLLER_BUTTON_PADDLE1});
static_assert(int{PSX_GAMEPAD_BUTTON_LEFT_PADDLE1} == int{SDL_CONTROLLER_BUTTON_PADDLE2});
static_assert(int{PSX_GAMEPAD_BUTTON_RIGHT_PADDLE2} == int{SDL_CONTROLLER_BUTTON_PADDLE3});
static_assert(int{PSX_GAMEPAD_BUTTON_LEFT_PADDLE2} == int{SDL_CONTROLLER_BUTTON_PADDLE4});
static_assert(int{PSX_GAMEPAD_BUTTON_TOUCHPAD} == int{SDL_CONTROLLER_BUTTON_TOUCHPAD});
static_assert(int{PSX_GAMEPAD_BUTTON_MISC2} == int{SDL_CONTROLLER_BUTTON_MAX});
static_assert(int{SDL_CONTROLLER_AXIS_LEFTX} == 0 && int{SDL_CONTROLLER_AXIS_TRIGGERRIGHT} == 5);

// SDL3's names of the buttons SDL2 does not have.
constexpr const char *kButtonsBeyondSdl2[] = {"misc2", "misc3", "misc4", "misc5", "misc6"};

// Answers -2 for an unknown name because -1 already has a meaning to SDL_CreateRenderer: take the
// first driver that fits.
int render_driver_index(const char *name)
{
    const int count = SDL_GetNumRenderDrivers();
    for (int i = 0; i < count; ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcmp(info.name, name) == 0) return i;
    }
    return -2;
}

// The surface's own format is requested, so SDL converts while reading. The surface must be at
// least as large as rect; the result is SDL's, 0 on success.
int read_pixels_into(SDL_Renderer *renderer, const SDL_Rect *rect, SDL_Surface *surface)
{
    return SDL_RenderReadPixels(renderer, rect, surface->format->format, surface->pixels, surface->pitch);
}

// SDL2 reads relative to the viewport, which a logical size shrinks to the letterboxed area; the
// whole output is read with the logical size lifted for the moment of the read.
SDL_Surface *read_whole_output(SDL_Renderer *renderer)
{
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w < 1 || h < 1) return nullptr;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return nullptr;

    int logical_w = 0;
    int logical_h = 0;
    SDL_RenderGetLogicalSize(renderer, &logical_w, &logical_h);
    // A logical width of 0 means none is set, and then the renderer's state is left alone.
    if (logical_w > 0) SDL_RenderSetLogicalSize(renderer, 0, 0);
    const SDL_Rect whole{0, 0, w, h};
    const int rc = read_pixels_into(renderer, &whole, surface);
    // Restored before the result is looked at, so a failed read also leaves the logical size as it
    // was.
    if (logical_w > 0) SDL_RenderSetLogicalSize(renderer, logical_w, logical_h);
    if (rc != 0) {
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

// SDL2 addresses joysticks that are not open by their place in the device list.
int device_index_of(SDL_JoystickID id)
{
    // Negative ids mean "no device" and would otherwise match the -1 that SDL gives for a position
    // it cannot resolve. The position found holds only until the device list changes, so callers
    // look it up afresh and do not store it.
    if (id < 0 || !SDL_WasInit(SDL_INIT_JOYSTICK)) return -1;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    }
    return -1;
}

} // namespace

extern "C" {

// Once there, the library stays: a true answer is kept.
int psx_sdl_in_process(void)
{
    // Relaxed order is enough: the flag publishes no other data, and threads that race here merely
    // repeat the same query.
    static std::atomic<bool> s_seen{false};
    if (s_seen.load(std::memory_order_relaxed)) return 1;
    // RTLD_NOLOAD only asks whether the library is present and never brings it in. A successful
    // query still takes a reference, which the dlclose below gives back.
    void *handle = dlopen(kSdlLibrary, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return 0;
    dlclose(handle);
    s_seen.store(true, std::memory_order_relaxed);
    return 1;
}

SDL_Window *psx_sdl_create_window(const char *title, int w, int h, Uint32 flags)
{
    return SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
}

SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, const char *driver_name)
{
    // -1 leaves the choice to SDL when no name is given.
    int index = -1;
    if (driver_name) {
        index = render_driver_index(driver_name);
        if (index < 0) {
            // The name search sets no SDL error itself, so the reason is recorded here for
            // SDL_GetError.
            SDL_SetError("render driver '%s' is not available", driver_name);
            return nullptr;
        }
    }
    return SDL_CreateRenderer(window, index, 0);
}

int psx_sdl_set_render_vsync(SDL_Renderer *renderer, int vsync)
{
    // Any non-zero value becomes 1, plain vsync; other intervals are not passed on.
    return SDL_RenderSetVSync(renderer, vsync ? 1 : 0) == 0;
}

int psx_sdl_set_render_logical_presentation_letterbox(SDL_Renderer *renderer, int w, int h)
{
    return SDL_RenderSetLogicalSize(renderer, w, h) == 0;
}

void psx_sdl_render_logical_size(SDL_Renderer *renderer, int *w, int *h)
{
    *w = *h = 0;
    SDL_RenderGetLogicalSize(renderer, w, h);
}

void psx_sdl_render_output_size(SDL_Renderer *renderer, int *w, int *h)
{
    *w = *h = 0;
    // Cleared again on failure, so the caller never sees a half-filled size. Both pointers must be
    // valid.
    if (SDL_GetRendererOutputSize(renderer, w, h) != 0) *w = *h = 0;
}

SDL_Surface *psx_sdl_render_read_pixels(SDL_Renderer *renderer, const SDL_Rect *rect)
{
    if (!renderer) return nullptr;
    if (!rect) return read_whole_output(renderer);
    // An empty rect is refused before a surface is allocated. A failed allocation falls through to
    // the return below as null.
    if (rect->w < 1 || rect->h < 1) return nullptr;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, rect->w, rect->h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface && read_pixels_into(renderer, rect, surface) != 0) {
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

SDL_Surface *psx_sdl_create_surface_from(int w, int h, Uint32 format, void *pixels, int pitch)
{
    // SDL2 wants the depth as well, so it is derived from the format: ARGB8888 gives 32.
    return SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, SDL_BITSPERPIXEL(format), pitch, format);
}

void psx_sdl_destroy_surface(SDL_Surface *surface)
{
    SDL_FreeSurface(surface);
}

void psx_sdl_update_gamepads(void)
{
    SDL_GameControllerUpdate();
}

void psx_sdl_sync_window(SDL_Window *)
{
    SDL_PumpEvents();
}

float psx_sdl_display_pixel_density(int)
{
    return 1.0f;
}

float psx_sdl_display_refresh_rate(int display_index)
{
    SDL_DisplayMode mode;
    // SDL2 reports 0 for an unspecified rate, which is answered like a failed query.
    if (SDL_GetCurrentDisplayMode(display_index, &mode) != 0 || mode.refresh_rate <= 0) return 0.0f;
    return static_cast<float>(mode.refresh_rate);
}

// SDL2's names are tried first, then the extra table, whose order must follow the enum: "misc4" is
// entry 2, giving 21 + 2 = 23. psx_sdl_gamepad_string_for_button does the reverse, 23 - 21 = 2.
int psx_sdl_gamepad_button_from_string(const char *name)
{
    if (!name) return -1;
    const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name);
    if (button != SDL_CONTROLLER_BUTTON_INVALID) return button;
    for (int i = 0; i < static_cast<int>(SDL_arraysize(kButtonsBeyondSdl2)); ++i) {
        if (strcasecmp(name, kButtonsBeyondSdl2[i]) == 0) return PSX_GAMEPAD_BUTTON_MISC2 + i;
    }
    return -1;
}

const char *psx_sdl_gamepad_string_for_button(int button)
{
    if (button >= PSX_GAMEPAD_BUTTON_MISC2 && button < PSX_GAMEPAD_BUTTON_COUNT)
        return kButtonsBeyondSdl2[button - PSX_GAMEPAD_BUTTON_MISC2];
    // The extra buttons are handled above, so only 0 to 20 may reach the cast.
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return nullptr;
    return SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
}

// A run without a window never loads SDL for its clock: until the library is in the process the
// ticks are the process's own monotonic milliseconds, which start near zero as SDL's do.
u64 psx_sdl_get_ticks(void)
{
    // The two clocks have separate origins, so subtract only readings taken from the same one.
    return psx_sdl_in_process() ? SDL_GetTicks64() : process_ms();
}

const u8 *psx_sdl_get_keyboard_state(int *numkeys)
{
    return SDL_GetKeyboardState(numkeys);
}

u32 psx_sdl_get_mouse_button_state(void)
{
    return SDL_GetMouseState(nullptr, nullptr);
}

// SDL2 writes whole numbers, so they land in locals first; either output may be null.
u32 psx_sdl_get_mouse_state(float *x, float *y)
{
    int ix = 0;
    int iy = 0;
    const u32 buttons = SDL_GetMouseState(&ix, &iy);
    if (x)
        *x = (float)ix;
    if (y)
        *y = (float)iy;
    return buttons;
}

// Reading clears the motion SDL has gathered. If two callers read in turn with no motion between,
// the first gets, say, 12 and the second 0, so one reader should share the result.
u32 psx_sdl_get_relative_mouse_state(float *dx, float *dy)
{
    int ix = 0;
    int iy = 0;
    const u32 buttons = SDL_GetRelativeMouseState(&ix, &iy);
    if (dx)
        *dx = (float)ix;
    if (dy)
        *dy = (float)iy;
    return buttons;
}

int psx_sdl_set_window_relative_mouse_mode(SDL_Window *window, int enabled)
{
    if (!window)
        return 0;
    return SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

int psx_sdl_window_has_input_focus(SDL_Window *window)
{
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

SDL_JoystickID *psx_sdl_get_joysticks(int *count)
{
    // Zeroed before any early return, so a null result always comes with a count of 0.
    if (count) *count = 0;
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return nullptr;
    const int n = SDL_NumJoysticks();
    if (n < 1) return nullptr;
    // SDL_malloc pairs with the SDL_free that callers use.
    auto *ids = static_cast<SDL_JoystickID *>(SDL_malloc(sizeof(SDL_JoystickID) * static_cast<size_t>(n)));
    if (!ids) return nullptr;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        // Positions without a valid id are skipped and the rest close up: three devices with the
        // middle one unresolved give a count of 2. The array can therefore be non-null with a
        // count of 0, and still has to be freed.
        if (id >= 0) ids[kept++] = id;
    }
    if (count) *count = kept;
    return ids;
}

SDL_JoystickID psx_sdl_joystick_id_for_index(int i)
{
    // The position is checked against the list as it is now, so a stale event index past the end
    // gives -1.
    if (i < 0 || !SDL_WasInit(SDL_INIT_JOYSTICK) || i >= SDL_NumJoysticks()) return -1;
    return SDL_JoystickGetDeviceInstanceID(i);
}

int psx_sdl_is_gamepad(SDL_JoystickID id)
{
    const int index = device_index_of(id);
    return index >= 0 && SDL_IsGameController(index) ? 1 : 0;
}

SDL_GameController *psx_sdl_open_gamepad(SDL_JoystickID id)
{
    const int index = device_index_of(id);
    if (index < 0) {
        // device_index_of leaves no SDL error, so one is set here to explain the null.
        SDL_SetError("no joystick with instance id %d", static_cast<int>(id));
        return nullptr;
    }
    return SDL_GameControllerOpen(index);
}

void psx_sdl_close_gamepad(SDL_GameController *gamepad)
{
    if (gamepad) SDL_GameControllerClose(gamepad);
}

const char *psx_sdl_get_gamepad_name_for_id(SDL_JoystickID id)
{
    const int index = device_index_of(id);
    return index >= 0 ? SDL_GameControllerNameForIndex(index) : nullptr;
}

const char *psx_sdl_get_gamepad_name(SDL_GameController *gamepad)
{
    return gamepad ? SDL_GameControllerName(gamepad) : nullptr;
}

void psx_sdl_get_joystick_guid_string_for_id(SDL_JoystickID id, char *out, int size)
{
    if (!out || size < 1) return;
    out[0] = '\0';
    const int index = device_index_of(id);
    // 33 is 32 hex digits and the terminator. A smaller buffer gets the empty string set above,
    // not a cut-off GUID.
    if (index < 0 || size < 33) return;
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), out, size);
}

SDL_JoystickID psx_sdl_get_gamepad_id(SDL_GameController *gamepad)
{
    SDL_Joystick *joystick = gamepad ? SDL_GameControllerGetJoystick(gamepad) : nullptr;
    return joystick ? SDL_JoystickInstanceID(joystick) : -1;
}

int psx_sdl_gamepad_connected(SDL_GameController *gamepad)
{
    return gamepad && SDL_GameControllerGetAttached(gamepad) ? 1 : 0;
}

int psx_sdl_get_gamepad_button(SDL_GameController *gamepad, int button)
{
    // Buttons 21 to 25 stop here too, since SDL_CONTROLLER_BUTTON_MAX is 21, and read as not held.
    if (!gamepad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return 0;
    return SDL_GameControllerGetButton(gamepad, static_cast<SDL_GameControllerButton>(button)) ? 1 : 0;
}

s16 psx_sdl_get_gamepad_axis(SDL_GameController *gamepad, int axis)
{
    // 0 is also a stick's centre and a trigger's rest, so a missing pad or axis looks idle.
    if (!gamepad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gamepad, static_cast<SDL_GameControllerAxis>(axis));
}

int psx_sdl_gamepad_has_axis(SDL_GameController *gamepad, int axis)
{
    if (!gamepad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX)
        return 0;
    return SDL_GameControllerHasAxis(gamepad, (SDL_GameControllerAxis)axis) == SDL_TRUE;
}

int psx_sdl_gamepad_axis_from_string(const char *name)
{
    if (!name) return -1;
    const SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(name);
    return axis == SDL_CONTROLLER_AXIS_INVALID ? -1 : static_cast<int>(axis);
}

const char *psx_sdl_gamepad_string_for_axis(int axis)
{
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return nullptr;
    return SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
}

int psx_sdl_rumble_gamepad(SDL_GameController *gamepad, u16 low_frequency, u16 high_frequency, u32 duration_ms)
{
    if (!gamepad) return 0;
    // A new rumble replaces the one running, and zero strengths stop it.
    return SDL_GameControllerRumble(gamepad, low_frequency, high_frequency, duration_ms) == 0 ? 1 : 0;
}

int psx_sdl_get_version(void)
{
    SDL_version version{};
    SDL_GetVersion(&version);
    // Each part has three decimal digits of room, so versions compare as plain integers: 2.26.0
    // gives 2026000.
    return version.major * 1000000 + version.minor * 1000 + version.patch;
}

float psx_sdl_get_window_display_scale(SDL_Window *window)
{
    int w = 0;
    int pixel_w = 0;
    SDL_GetWindowSize(window, &w, nullptr);
    SDL_GL_GetDrawableSize(window, &pixel_w, nullptr);
    // A 1280 wide window with a 2560 pixel drawable gives 2.0. The width starts at 0, so a size
    // that was not filled in gives 0 and no division.
    return w > 0 ? static_cast<float>(pixel_w) / static_cast<float>(w) : 0.0f;
}

int psx_sdl_get_usable_bounds_for_window(SDL_Window *window, SDL_Rect *rect)
{
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    // A negative display index means the lookup for the window failed, and the bounds are not
    // queried.
    return display >= 0 && SDL_GetDisplayUsableBounds(display, rect) == 0 ? 1 : 0;
}

char *psx_sdl_get_gamepad_mapping(SDL_GameController *gamepad)
{
    return gamepad ? SDL_GameControllerMapping(gamepad) : nullptr;
}

int psx_sdl_gamepad_has_gyro(SDL_GameController *gamepad)
{
    return gamepad && SDL_GameControllerHasSensor(gamepad, SDL_SENSOR_GYRO) ? 1 : 0;
}

// SDL delivers gyro data only while the sensor is enabled, so call this before
// psx_sdl_get_gamepad_gyro.
int psx_sdl_set_gamepad_gyro_enabled(SDL_GameController *gamepad, int on)
{
    if (!gamepad) return 0;
    return SDL_GameControllerSetSensorEnabled(gamepad, SDL_SENSOR_GYRO, on ? SDL_TRUE : SDL_FALSE) == 0 ? 1 : 0;
}

int psx_sdl_get_gamepad_gyro(SDL_GameController *gamepad, float values[3])
{
    return gamepad && SDL_GameControllerGetSensorData(gamepad, SDL_SENSOR_GYRO, values, 3) == 0 ? 1 : 0;
}

} // extern "C"
