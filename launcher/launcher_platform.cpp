/*
 * Opens the launcher's SDL window with its OpenGL context, keeps the window's pixel and logical
 * sizes, and tracks the connected gamepads. Opening measures the window before placing it, because
 * placement needs the measured ratio of window units to logical units, and then measures again.
 * Gamepads live in a slot table shared by the input functions: a poll opens new pads and closes
 * those it no longer lists, and the button and rest queries know only pads that a poll has opened.
 * Shut input down before closing the platform, since that may end SDL, which owns the pad handles.
 */
#include "launcher/launcher_platform.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/sdl_facade.h"
#include "host/sdl_facade_gl.h"
#include "host/sdl_facade_video.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_pad_ids.h"

namespace {

// SDL_Quit ends every SDL subsystem, whoever started it, so a caller that goes on using SDL must
// clear this before the close; a failed open obeys it too.
bool s_quit_sdl = true;

constexpr int kMaxPads = 8;
constexpr int kAxes = 6;
// Stick axes run from -32768 to 32767; a value of 7999 either way still counts as rest, 8000 does
// not.
constexpr int kAxisRest = 7999;

// A slot is free exactly when pad is null; its id means nothing then. gyro_enabled holds the last
// setting that succeeded.
struct PadSlot {
    SDL_JoystickID id;
    SDL_GameController *pad;
    bool gyro_enabled;
};
PadSlot s_pads[kMaxPads];

void shut_sdl_if_asked()
{
    if (s_quit_sdl) SDL_Quit();
}

// Scales one side by num/den, raises it to floor_at if the space allows that, then caps it at the
// space. With a floor of 820, a scaled 700 becomes 820 when 1000 is available, but stays 700 when
// only 700 is. The floor can therefore change the window's proportions. The product is taken in
// long long so that it cannot overflow an int.
int fit_side(int requested, long long num, long long den, int floor_at, int available)
{
    long long side = (long long)requested * num / den;
    if (side <= floor_at - 1 && available > floor_at - 1) side = floor_at;
    if (side > available) side = available;
    return side > 0 ? (int)side : requested;
}

// Centres size between the two borders but never starts before the leading one, so an oversized
// window keeps its top left edge on screen. Origin 0, borders 30 and 10, usable 1080 and size 600
// give 30 + 440 / 2 = 250.
int centred(int origin, int lead, int trail, int usable, int size)
{
    return SDL_max(origin + lead, origin + lead + (usable - lead - trail - size) / 2);
}

// Fills area as x, y, width, height. The window may be null, as it is when create_window asks
// before one exists. A forced size is placed at the origin, and an empty rectangle counts as
// failure.
bool usable_area(SDL_Window *window, int area[4])
{
    if (launcher_platform_forced_usable(&area[2], &area[3])) {
        area[0] = area[1] = 0;
        return true;
    }
    SDL_Rect rect{};
    if (!psx_sdl_get_usable_bounds_for_window(window, &rect) || rect.w <= 0 || rect.h <= 0) return false;
    area[0] = rect.x;
    area[1] = rect.y;
    area[2] = rect.w;
    area[3] = rect.h;
    return true;
}

void place_window(LauncherPlatform *platform, int width, int height)
{
    float r = platform->window_units_per_logical;
    if (r <= 0.0f) r = 1.0f;
    const int target_w = (int)std::floor((float)width * r);
    const int target_h = (int)std::floor((float)height * r);
    int area[4] = {0, 0, 0, 0};
    if (!usable_area(platform->window, area)) {
        // Without a known area the created size is already right at a ratio of 1; otherwise it is
        // scaled and SDL does the centring.
        if (r != 1.0f) {
            SDL_SetWindowSize(platform->window, target_w, target_h);
            SDL_SetWindowPosition(platform->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            launcher_platform_refresh_metrics(platform);
        }
        return;
    }
    int borders[4] = {0, 0, 0, 0};
    SDL_GetWindowBordersSize(platform->window, &borders[0], &borders[1], &borders[2], &borders[3]);
    LauncherPlacement placement{};
    const int maximise = launcher_platform_place(target_w, target_h, area, borders, r, &placement);
    SDL_SetWindowSize(platform->window, placement.width, placement.height);
    SDL_SetWindowPosition(platform->window, placement.x, placement.y);
    if (maximise) SDL_MaximizeWindow(platform->window);
    launcher_platform_refresh_metrics(platform);
}

void print_runtime_version()
{
    // The number packs three digits per part: 1002003 prints as 1.2.3.
    const int number = psx_sdl_get_version();
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", number / 1000000, (number / 1000) % 1000,
                 number % 1000, SDL_GetRevision());
}

SDL_Window *create_window(const char *title, int width, int height)
{
    // SDL reads these attributes when the window and context are created, so they must be set
    // first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (SDL_getenv("DAZ_SCRIPT") && SDL_getenv("DAZ_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;
    int w = width;
    int h = height;
    int area[4] = {0, 0, 0, 0};
    if (width > 0 && height > 0 && usable_area(nullptr, area))
        launcher_platform_fit_request(width, height, area[2], area[3], &w, &h);
    return psx_sdl_create_window(title ? title : "Launcher", w, h, flags);
}

PadSlot *slot_of(SDL_JoystickID id)
{
    // The pad test comes first because a free slot's zero id could otherwise match a real
    // joystick.
    for (PadSlot &slot : s_pads)
        if (slot.pad && slot.id == id) return &slot;
    return nullptr;
}

void set_gyro(PadSlot &slot, bool on)
{
    // The flag changes only on success, so a switch that failed is tried again at the next poll.
    if (psx_sdl_set_gamepad_gyro_enabled(slot.pad, on ? 1 : 0)) slot.gyro_enabled = on;
}

void read_gyro(PadSlot &slot, LauncherGamepadInfo &info)
{
    if (!slot.gyro_enabled && psx_sdl_gamepad_has_gyro(slot.pad)) set_gyro(slot, true);
    if (!slot.gyro_enabled) return;
    float values[3] = {0, 0, 0};
    if (psx_sdl_get_gamepad_gyro(slot.pad, values)) {
        info.gyro_valid = 1;
        info.gyro_z = values[2];
    }
}

void close_slot(PadSlot &slot)
{
    // The sensor is switched off while the handle is still open; the reset afterwards marks the
    // slot free.
    if (slot.pad && slot.gyro_enabled) set_gyro(slot, false);
    psx_sdl_close_gamepad(slot.pad);
    slot = PadSlot{};
}

void open_into_free_slot(SDL_JoystickID id, LauncherGamepadInfo &info, bool want_gyro)
{
    PadSlot *free_slot = nullptr;
    for (PadSlot &slot : s_pads)
        if (!slot.pad) {
            free_slot = &slot;
            break;
        }
    // The pad stays listed but unopened. This can happen when a new pad arrives while a departed
    // one still holds the last slot; the poll frees that slot afterwards, and the next poll opens
    // the newcomer.
    if (!free_slot) return;
    free_slot->id = id;
    free_slot->gyro_enabled = false;
    free_slot->pad = psx_sdl_open_gamepad(id);
    // The pad is still null, so the slot remains free and the opening is tried again at the next
    // poll.
    if (!free_slot->pad) return;
    char *mapping = psx_sdl_get_gamepad_mapping(free_slot->pad);
    std::fprintf(stderr, "[launcher] gamepad opened: id=%d name=\"%s\" guid=%s mapping=\"%s\"\n", info.id,
                 info.name, info.guid[0] ? info.guid : "unknown", mapping ? mapping : "");
    SDL_free(mapping);
    if (want_gyro) read_gyro(*free_slot, info);
}

void list_pad(SDL_JoystickID id, LauncherGamepadInfo &info, bool want_gyro)
{
    // The identity is filled in before the pad is opened, because the opening logs it from info.
    info.id = launcher_pad_id_from_sdl(id);
    const char *name = psx_sdl_get_gamepad_name_for_id(id);
    SDL_strlcpy(info.name, name && *name ? name : "Gamepad", sizeof info.name);
    char guid[64] = "";
    psx_sdl_get_joystick_guid_string_for_id(id, guid, (int)sizeof guid);
    SDL_strlcpy(info.guid, guid, sizeof info.guid);
    if (PadSlot *slot = slot_of(id)) {
        if (want_gyro)
            read_gyro(*slot, info);
        else if (slot->gyro_enabled)
            set_gyro(*slot, false);
        return;
    }
    open_into_free_slot(id, info, want_gyro);
}

} // namespace

void launcher_platform_fit_request(int width, int height, int usable_width, int usable_height, int *out_width,
                                   int *out_height)
{
    *out_width = width;
    *out_height = height;
    // Keeps 64 units free in each direction. A request for 1100 by 880 on 1280 by 800 has 1216 by
    // 736 available and becomes 920 by 736.
    const int avail_w = usable_width - 64;
    const int avail_h = usable_height - 64;
    if (width <= 0 || height <= 0 || usable_width <= 0 || usable_height <= 0) return;
    if (avail_w <= 0 || avail_h <= 0 || (width <= avail_w && height <= avail_h)) return;
    // s = min(avail_w / width, avail_h / height), kept as an exact fraction so that 736 / 880 of
    // 1100 is 920 and not a hair below.
    long long num = avail_w;
    long long den = width;
    // Compares the two ratios by cross-multiplying, so no rounding can pick the wrong side.
    if ((long long)avail_h * width < (long long)avail_w * height) {
        num = avail_h;
        den = height;
    }
    if (num <= 0 || num >= den) return;
    *out_width = fit_side(width, num, den, 820, avail_w);
    *out_height = fit_side(height, num, den, 600, avail_h);
}

// Works in window units and returns 1 when the target had to be cut and the window should be
// maximised. Borders come as top, left, bottom, right. With 1280 by 800 usable, a top border of 30
// and r of 1, the room is 1248 by 738, so 1100 by 880 becomes 1100 by 738 at y 46.
int launcher_platform_place(int target_width, int target_height, const int usable[4], const int borders[4], float r,
                            LauncherPlacement *out)
{
    const int top = borders[0], left = borders[1], bottom = borders[2], right = borders[3];
    const int margin = 2 * (int)std::floor(16.0f * r);
    const int room_w = usable[2] - left - right - margin;
    const int room_h = usable[3] - top - bottom - margin;
    // A room of zero or less counts as fitting, which keeps a negative size from reaching the
    // window.
    const bool fits = room_w <= 0 || room_h <= 0 || (target_width <= room_w && target_height <= room_h);
    out->width = fits ? target_width : SDL_min(target_width, room_w);
    out->height = fits ? target_height : SDL_min(target_height, room_h);
    out->x = centred(usable[0], left, right, usable[2], out->width);
    out->y = centred(usable[1], top, bottom, usable[3], out->height);
    return fits ? 0 : 1;
}

void launcher_platform_metrics_from(LauncherPlatform *platform, int width, int height, int pixel_width,
                                    int pixel_height, float display_scale, const char *force_scale)
{
    float scale = display_scale > 0.0f ? display_scale : 1.0f;
    if (force_scale && *force_scale) {
        const double forced = std::strtod(force_scale, nullptr);
        // Text that is no number reads as 0 and, like any value outside the range, leaves the
        // display's scale in force.
        if (forced > 1.0 && forced <= 4.0) scale = (float)forced;
    }
    platform->pixel_width = pixel_width;
    platform->pixel_height = pixel_height;
    platform->ui_scale = scale;
    platform->window_units_per_logical = 1.0f;
    platform->logical_width = width;
    platform->logical_height = height;
    // Equal window and pixel widths at a scale above 1 mean that window units are physical pixels,
    // so the logical size is divided out here: 1650 at 1.5 gives 1100. When they differ, window
    // units serve as logical units unchanged.
    if (width > 0 && scale > 1.0f && width == pixel_width) {
        platform->logical_width = (int)std::floor((float)width / scale);
        platform->logical_height = (int)std::floor((float)pixel_height / scale);
        // The ratio comes from the rounded width, so that logical width times ratio gives the
        // window's width back; a logical width of 0 keeps the ratio at 1.
        if (platform->logical_width > 0)
            platform->window_units_per_logical = (float)width / (float)platform->logical_width;
    }
}

int launcher_platform_forced_usable(int *width, int *height)
{
    const char *forced = SDL_getenv("DAZ_FORCE_USABLE_BOUNDS");
    int w = 0;
    int h = 0;
    // Needs the form "1280x800" with both numbers positive; otherwise the outputs are left
    // untouched.
    if (!forced || !*forced || std::sscanf(forced, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return 0;
    *width = w;
    *height = h;
    return 1;
}

bool launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height)
{
    if (!platform) return false;
    *platform = LauncherPlatform{};
    launcher_boot_timing_mark("tvui:platform_open:begin");
    // Both this call and the hint must precede SDL_Init, which checks the first and starts the
    // joystick drivers that read the second.
    SDL_SetMainReady();
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    print_runtime_version();
    platform->window = create_window(title, width, height);
    if (!platform->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        shut_sdl_if_asked();
        return false;
    }
    platform->gl_context = SDL_GL_CreateContext(platform->window);
    if (!platform->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(platform->window);
        // Cleared so that a later launcher_platform_close does not destroy the window twice.
        platform->window = nullptr;
        shut_sdl_if_asked();
        return false;
    }
    // The swap interval applies to the current context, so the context is made current first; 1
    // waits for the display's refresh.
    SDL_GL_MakeCurrent(platform->window, platform->gl_context);
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(platform);
    if (width > 0 && height > 0) place_window(platform, width, height);
    launcher_boot_timing_mark("tvui:platform_open:window+gl_ready");
    return true;
}

void launcher_platform_refresh_metrics(LauncherPlatform *platform)
{
    if (!platform || !platform->window) return;
    int w = 0;
    int h = 0;
    int pw = 0;
    int ph = 0;
    SDL_GetWindowSize(platform->window, &w, &h);
    psx_sdl_window_size_in_pixels(platform->window, &pw, &ph);
    launcher_platform_metrics_from(platform, w, h, pw, ph, psx_sdl_get_window_display_scale(platform->window),
                                   SDL_getenv("DAZ_FORCE_SCALE"));
}

void launcher_platform_set_icon(LauncherPlatform *platform, const char *path)
{
    if (!platform || !platform->window || !path || !*path) return;
    int w = 0;
    int h = 0;
    unsigned char *rgba = launcher_image_load_rgba(path, &w, &h);
    if (!rgba) return;
    SDL_Surface *surface = psx_sdl_create_surface_from(w, h, SDL_PIXELFORMAT_RGBA32, rgba, w * 4);
    if (surface) SDL_SetWindowIcon(platform->window, surface);
    // The surface is built over rgba, so it goes before the pixels are freed.
    psx_sdl_destroy_surface(surface);
    launcher_image_free(rgba);
}

void launcher_platform_present(LauncherPlatform *platform)
{
    if (platform && platform->window) SDL_GL_SwapWindow(platform->window);
}

void launcher_platform_close(LauncherPlatform *platform)
{
    if (!platform) return;
    // The context goes before the window it was created for, and both fields are cleared against a
    // second close.
    psx_sdl_gl_destroy_context(platform->gl_context);
    platform->gl_context = nullptr;
    if (platform->window) SDL_DestroyWindow(platform->window);
    platform->window = nullptr;
    shut_sdl_if_asked();
}

void launcher_platform_set_quit_sdl(bool on) { s_quit_sdl = on; }

bool launcher_platform_quit_sdl(void) { return s_quit_sdl; }

int launcher_input_poll(LauncherGamepadInfo *pads, int capacity, bool want_gyro)
{
    if (!pads || capacity < 1) return 0;
    const int n = SDL_min(capacity, kMaxPads);
    // Zeroing also clears gyro_valid, so an entry without a fresh reading reports none.
    std::memset(pads, 0, sizeof *pads * (size_t)n);
    int count = 0;
    SDL_JoystickID *ids = psx_sdl_get_joysticks(&count);
    int written = 0;
    for (int i = 0; i < count && written < n; ++i)
        if (psx_sdl_is_gamepad(ids[i])) list_pad(ids[i], pads[written++], want_gyro);
    SDL_free(ids);
    // Closes the pads not written above, including connected ones beyond capacity: a poll with a
    // capacity of 1 closes every pad but the one it lists.
    for (PadSlot &slot : s_pads) {
        if (!slot.pad) continue;
        bool listed = false;
        for (int i = 0; i < written; ++i) listed = listed || pads[i].id == launcher_pad_id_from_sdl(slot.id);
        if (!listed) close_slot(slot);
    }
    return written;
}

// Bit n stands for button n, so the button count must not exceed 32. A pad that no poll has opened
// gives 0.
u32 launcher_input_gamepad_button_mask(int id)
{
    const PadSlot *slot = slot_of(launcher_pad_id_to_sdl(id));
    if (!slot) return 0;
    u32 mask = 0;
    for (int button = 0; button < PSX_GAMEPAD_BUTTON_COUNT; ++button)
        if (psx_sdl_get_gamepad_button(slot->pad, button)) mask |= 1u << button;
    return mask;
}

bool launcher_input_gamepad_at_rest(int id)
{
    const PadSlot *slot = slot_of(launcher_pad_id_to_sdl(id));
    // An unknown pad counts as at rest, so waiting for rest also ends when the pad is unplugged.
    if (!slot) return true;
    if (launcher_input_gamepad_button_mask(id)) return false;
    for (int axis = 0; axis < kAxes; ++axis) {
        const int value = psx_sdl_get_gamepad_axis(slot->pad, axis);
        if (value < -kAxisRest || value > kAxisRest) return false;
    }
    return true;
}

void launcher_input_shutdown(void)
{
    for (PadSlot &slot : s_pads)
        if (slot.pad) close_slot(slot);
    std::memset(s_pads, 0, sizeof s_pads);
}
