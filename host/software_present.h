/* Presentation through SDL's 2D renderer, when neither OpenGL nor Vulkan presents: the staged
 * ARGB picture is uploaded to a streaming texture and drawn letterboxed into a logical area of
 * 480 lines (times the video scale) whose width follows the display aspect. Also the display pixel
 * height, the scanline setters, the OpenGL context attributes and the debug window resize.
 * Emulation thread. Plain C. */
#ifndef PSX_SOFTWARE_PRESENT_H
#define PSX_SOFTWARE_PRESENT_H

#include <stddef.h>

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern SDL_Renderer *sdl_renderer;
extern SDL_Texture *sdl_texture; /* streaming ARGB8888; only grows */
extern int sdl_texture_width, sdl_texture_height;
extern u32 *sdl_pixel_buf; /* staging buffer of ARGB pixels; only grows */
extern size_t sdl_pixel_buf_capacity;
extern int g_logical_w; /* logical presentation width */
/* The last software frame presented, held for the pause loops: the texture area it came from and
 * where it went in the logical area; valid once a frame was presented. */
extern SDL_Rect sdl_held_src, sdl_held_dst;
extern int sdl_held_frame_valid;

/* The scale of the software path: 1 when netplay fixed it, else g_video_scale (at least 1). */
int software_present_scale(void);
/* aspect num x scale x 480 / den, 640 when that is not positive. */
int software_logical_width(int aspect_num, int aspect_den, int scale);

/* Where one picture goes in the logical area. */
typedef struct PsxPresentDest {
    int x, y, w, h;
} PsxPresentDest;
/* For a logical width, scale k, pillarbox flag and picture height (1..239 shrinks a pillarboxed
 * picture to its lines, centred). */
PsxPresentDest software_present_dest(int logical_w, int scale, int pillarbox, int picture_height);

/* 0 when renderer, texture and pixel buffer exist (creating what is missing), -1 without a window
 * or on failure. */
int ensure_sw_sdl_present(void);
/* 0 when the texture is at least width x height (grown, never shrunk), -1 on failure. */
int ensure_sdl_present_texture(int width, int height);
/* 1 when the staging buffer holds at least pixels (grown), 0 on failure (the old one kept). */
int ensure_sdl_pixel_buf_capacity(size_t pixels);
/* Sets the renderer's letterboxed logical area for the display aspect and scale k. */
int software_present_set_logical(int scale);

/* Draws one staged picture (w x h ARGB pixels, pitch w) and the on-screen display over it, and
 * presents it: picture height and the pillarbox and 24-bit flags as the host frame decided. A
 * failed creation drops the frame. */
void software_present_frame(const u32 *pixels, int w, int h, int picture_height, int pillarbox, int depth24);

/* Counts a present that blocked longer than 250 ms; from the third on, the driver's vsync is
 * switched off (g_present_vsync_disabled) when the renderer lets it. */
void software_present_note_duration_us(u64 us);

/* Takes a pending present shot, composes the telemetry, presents, records the result. */
void software_present_with_telemetry(SDL_Renderer *renderer);
/* Writes a pending present shot from the renderer's output. */
void software_present_capture(SDL_Renderer *renderer);

/* Core profile 3.3, double buffering, 8 stencil bits: asked for before an OpenGL window opens. */
void configure_core_gl_context_attributes(void);
/* The pixel height of the window's display (the primary display without a window); 0 unknown. */
int psx_sdl_display_pixel_height(SDL_Window *window);

void psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float *strength);

/* With a window and both sizes 64..16,384, resizes it: 1; else 0. */
int psx_debug_window_size(int width, int height);

/* Destroys the renderer, texture and buffer (tests and shutdown). */
void software_present_close(void);

PSX_EXTERN_C_END

#endif
