/* The launcher's own window: SDL started for it, an OpenGL 3.3 core context, the window sized to
 * the display's usable area, the logical UI size and scale, the window icon; and the launcher's
 * table of open gamepads for navigating with a pad and capturing pad bindings. Main thread only.
 * Plain C. */
#ifndef LAUNCHER_PLATFORM_H
#define LAUNCHER_PLATFORM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

struct SDL_Window;

/* One launcher window, owned by the caller and zeroed by launcher_platform_open. */
typedef struct LauncherPlatform {
    struct SDL_Window *window;
    void *gl_context;
    s32 logical_width, logical_height; /* what the UI lays out against */
    s32 pixel_width, pixel_height;     /* the drawable */
    float ui_scale;
    float window_units_per_logical; /* mouse positions from SDL are divided by it */
    bool quit_requested;            /* set by the main loop's event pump */
} LauncherPlatform;

/* The default logical size of the launcher window. */
#define LAUNCHER_DEFAULT_WIDTH 1100
#define LAUNCHER_DEFAULT_HEIGHT 880

/* Opens the window with an OpenGL 3.3 core context at width x height logical units (fitted to the
 * display). False on failure, with the reason on standard error and no window or context left. */
bool launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height);
/* Re-reads sizes and scale; nothing for a null record or one without a window. */
void launcher_platform_refresh_metrics(LauncherPlatform *platform);
/* Makes the picture file the window icon; nothing when it cannot be decoded. */
void launcher_platform_set_icon(LauncherPlatform *platform, const char *path);
void launcher_platform_present(LauncherPlatform *platform);
/* Destroys context and window, then shuts SDL down unless the game keeps it running. */
void launcher_platform_close(LauncherPlatform *platform);
/* Whether closing (or failing to open) the window also shuts SDL down; on at start. */
void launcher_platform_set_quit_sdl(bool on);
bool launcher_platform_quit_sdl(void);

/* The size a window is created at (step one of placing it): the request fitted, keeping its shape,
 * into the usable area less 64 in each direction. A usable area that is not positive keeps the
 * request. */
void launcher_platform_fit_request(int width, int height, int usable_width, int usable_height, int *out_width,
                                   int *out_height);

/* Where the open window goes once its scale is known: target is the request in window units,
 * usable the area (x, y, w, h), borders top, left, bottom, right, r the window units per logical
 * unit. Fills the size and position; answers 1 when the window is then maximised. */
typedef struct LauncherPlacement {
    int width, height, x, y;
} LauncherPlacement;
int launcher_platform_place(int target_width, int target_height, const int usable[4], const int borders[4], float r,
                            LauncherPlacement *out);

/* The metrics from the window size, the drawable size, the display scale (0: unknown) and the value
 * of DAZ_FORCE_SCALE (null: unset). */
void launcher_platform_metrics_from(LauncherPlatform *platform, int width, int height, int pixel_width,
                                    int pixel_height, float display_scale, const char *force_scale);

/* The usable area forced by DAZ_FORCE_USABLE_BOUNDS ("%dx%d", both positive): 1 and the size, else 0. */
int launcher_platform_forced_usable(int *width, int *height);

/* One connected gamepad as the launcher lists it. */
typedef struct LauncherGamepadInfo {
    s32 id; /* the launcher's pad id: SDL's joystick instance id + 1 (launcher_pad_ids.h) */
    char name[64];
    char guid[40];
    s32 gyro_valid;
    float gyro_z; /* radians per second about the pad's z axis */
} LauncherGamepadInfo;

/* Lists the connected gamepads (at most capacity and 8), opening newly listed ones and closing
 * those no longer listed; answers the number written. */
int launcher_input_poll(LauncherGamepadInfo *pads, int capacity, bool want_gyro);
/* Bit n set while button n (SDL3's numbers 0-25) of the open pad with that launcher pad id is down. */
u32 launcher_input_gamepad_button_mask(int id);
/* True when no open pad has the id, or none of its buttons is down and its axes rest within 7999. */
bool launcher_input_gamepad_at_rest(int id);
/* Closes every open pad. */
void launcher_input_shutdown(void);

PSX_EXTERN_C_END

#endif
