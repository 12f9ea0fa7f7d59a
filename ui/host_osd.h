/* The on-screen display: a transient message, a status line, two diagnostics lines, a volume bar
 * shown for a moment after the volume changes, and a REC mark while a replay records. Each element
 * is composed into a small ARGB8888 image of its own (static buffers, nothing allocated) that the
 * presenters composite over the game picture; the present protocol tells them when an overlay needs
 * a present although the picture did not change. Times are SDL ticks in milliseconds, compared
 * by their signed 32-bit difference so that they survive the wrap. Nothing is locked: everything
 * runs on the emulation thread. Plain C. */
#ifndef PSX_HOST_OSD_H
#define PSX_HOST_OSD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct SDL_Renderer SDL_Renderer;

#define HOST_OSD_DEFAULT_MS 2000
#define HOST_OSD_TEXT_MAX 255
#define HOST_OSD_IMAGE_MAX_W 616
#define HOST_OSD_IMAGE_MAX_H 64
#define HOST_OSD_VOLUME_W 32
#define HOST_OSD_VOLUME_H 240
#define HOST_OSD_REC_W 72
#define HOST_OSD_REC_H 16

/* ---- Setters ---- */

/* Shows a message (cut to 255 characters) for that many milliseconds, 2000 when 0 or less; it
 * replaces the previous one. Null or empty text is ignored. */
void host_osd_push(const char *text, int duration_ms);
/* The persistent status line (the FPS readout); null or empty clears it. */
void host_osd_set_status(const char *text);
/* Two diagnostics lines (null counts as empty), each cut to 37 characters. */
void host_osd_set_diagnostics(const char *line1, const char *line2);
/* Shows the volume bar at percent (clamped to 0-100) for that many milliseconds (0 or less: 2000);
 * the master volume itself is host_volume_ (ui/host_volume.h). */
void host_osd_show_volume(int percent, int duration_ms);
/* Shows (non-zero) or hides the REC mark. */
void host_osd_set_rec(int visible);

/* ---- Overlay images: 1 with the module's own pixels (valid until the next call of the same
 * getter), 0 with a null image and sizes 0; any out pointer may be null ---- */

/* The message, else the status line, with the diagnostics: at most 616 x 64. */
int host_osd_image(const u32 **pixels, int *width, int *height);
/* The 32 x 240 volume bar. */
int host_osd_volume_image(const u32 **pixels, int *width, int *height);
/* The 72 x 16 REC mark. */
int host_osd_rec_image(const u32 **pixels, int *width, int *height);

/* ---- Present protocol ---- */

/* 1 when a present is needed for the overlays although the game picture did not change (an
 * element shown, or one just gone that must be removed from the screen). Notices expiries. */
int host_osd_needs_present(void);
/* After a present with the overlays: non-zero while an element is shown; with none shown the
 * pending clearing present is done. */
int host_osd_present_done(void);

/* ---- SDL 2D-renderer fallback ---- */

/* Draws every overlay over what the caller rendered, before its SDL_RenderPresent: the rewind panel
 * and the menu picture first, then the text, volume bar and REC mark on top of them. Null does
 * nothing. */
void host_osd_draw_sdl(SDL_Renderer *renderer);
/* Forgets the textures kept for the renderer last drawn with, without touching them: call it before
 * destroying that renderer (a later renderer may be given the same address). */
void host_osd_forget_sdl_renderer(void);

/* ---- Tests ---- */

/* Called with every message the display takes (as stored, after the cut) and its duration as
 * given; null removes it. */
typedef void (*HostOsdPushHook)(const char *text, int duration_ms);
void host_osd_set_push_hook(HostOsdPushHook hook);
/* Everything back to its start: nothing shown, volume 100, images to compose, textures forgotten. */
void host_osd_reset_for_tests(void);

/* ---- What this module asks its neighbours ---- */
/* 1 while the save-state panel or the runtime settings page is open. */
int psx_savestate_menu_needs_present(void);

PSX_EXTERN_C_END

#endif
