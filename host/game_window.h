/* The renderer choice and the game window: the backend the session asks for, the window's size
 * and creation, the OpenGL scale measured from the window's display, and the presentation objects
 * of whichever backend starts (the SDL software presenter when OpenGL or Vulkan does not).
 * Emulation thread. Plain C. */
#ifndef PSX_GAME_WINDOW_H
#define PSX_GAME_WINDOW_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern SDL_Window *sdl_window;           /* the game window (null when headless) */
extern SDL_Window *s_headless_gl_window; /* the hidden window of a headless OpenGL run */

/* ---- Backend request ---- */

typedef struct PsxBackendRequest {
    int backend;        /* 0 software, 1 OpenGL, 2 Vulkan */
    int dual_raster;    /* netplay with OpenGL: software at 1x, OpenGL presents */
    int native_scale;   /* netplay simulates at native scale */
    int exit_code;      /* -1 the start goes on; 1 refused */
    const char *lines[2]; /* what to print, in order (null = none); lines[0] to standard error when
                           * exit_code is 1, else both to standard output */
} PsxBackendRequest;

/* The backend for the configured renderer (0..2) and run: headless, headless with an OpenGL
 * context of its own, netplay and whether the title's netplay profile allows the renderer. */
PsxBackendRequest psx_backend_request(int renderer, int headless, int headless_opengl, int netplay,
                                      int netplay_renderer_allowed);

/* ---- Window ---- */

/* The window's size for the primary display's usable area (unknown when either side is below 1),
 * the requested width (0 = automatic) and the display aspect num:den. */
typedef struct PsxWindowSize {
    int w;
    int h;
} PsxWindowSize;
PsxWindowSize psx_game_window_size(int usable_w, int usable_h, int requested_w, int aspect_num, int aspect_den);

/* The OpenGL scale measured from the window's display. */
typedef struct PsxGlScaleInput {
    int resolution;          /* effective internal-resolution code (-1 match display, -2 automatic,
                              * 1 native, >1 lines, -101..-132 fixed 1x..32x) */
    int display_lines;       /* pixel height of the window's display */
    int ref_lines;           /* reference lines (240 when not positive) */
    int max_lines;           /* line cap, 0 = none */
    int ss_milli;            /* supersampling in thousandths */
    int ss_disable_at_lines; /* display height from which supersampling is off, 0 = never */
} PsxGlScaleInput;
typedef struct PsxGlScale {
    int scale;            /* 1..32 */
    int lines;            /* the measured display height after the line cap (P) */
    int supersample_milli;/* the supersampling used, 1000 = none */
} PsxGlScale;
PsxGlScale psx_gl_scale_for_display(const PsxGlScaleInput *input);

/* Opens the game window for the requested backend (0..2): title, size from the primary display,
 * fullscreen from g_fullscreen; then probes its panel. On failure prints "SDL_CreateWindow failed:
 * %s", refuses "video_init" and returns 1; else -1 (the start goes on). argv0 finds the window
 * icon. */
int game_window_open(const char *title, const char *argv0, int backend);

/* Starts the requested backend (0..2) on the open window; OpenGL or Vulkan that fails to start
 * falls back to the SDL software presenter, whose own failures refuse "video_init" (returns 1);
 * -1 when the start goes on. */
int game_window_start_presentation(int backend);

/* The session's post-processing (anti-aliasing, bloom, post shader) handed to the OpenGL renderer
 * before its context starts. */
void game_window_hand_post_processing(void);

/* How the software path creates its SDL renderer: psx_sdl_create_renderer unless a test put its
 * own in place (null puts the facade back). */
typedef SDL_Renderer *(*PsxRendererFactory)(SDL_Window *window, const char *driver_name);
void game_window_set_renderer_factory(PsxRendererFactory factory);

/* Closes whatever game_window_open and game_window_start_presentation made (tests and shutdown). */
void game_window_close(void);

PSX_EXTERN_C_END

#endif
