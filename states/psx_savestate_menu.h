/* The save-state and replay panel's model and its software rasteriser: a 640 x 480 ARGB image of
 * twelve save-state or replay slots, three at a time, with thumbnails, names and dates, a hint bar
 * and a bottom line (notice, unavailable text or key line), redrawn only when something changed;
 * the same image carries the small runtime-settings page of the controller route. The host's
 * presentation draws the image over the frame while psx_savestate_menu_needs_present is true.
 * Emulation thread. Plain C. */
#ifndef PSX_SAVESTATE_MENU_MODEL_H
#define PSX_SAVESTATE_MENU_MODEL_H

#include "core/psx_types.h"
#include "ui/talvik_runtime_ui.h"

PSX_EXTERN_C_BEGIN

#define PSX_SAVESTATE_MENU_W 640
#define PSX_SAVESTATE_MENU_H 480
#define PSX_SAVESTATE_MENU_SLOTS 12
#define PSX_SAVESTATE_MENU_TEXT 96 /* notice and unavailable texts keep up to 95 characters */

/* Slot clamped to 0..11; dirty only when the panel is open or the slot changes. */
void psx_savestate_menu_set_state(int open, int slot);
/* 1 lists replays, 0 save states. */
void psx_savestate_menu_set_replays(int flag);
/* Dirty only when the first 95 characters differ; null clears. */
void psx_savestate_menu_set_notice(const char *text);
void psx_savestate_menu_set_unavailable(const char *text);
/* The slot files changed: the next image rereads them. (Declared in states/savestate.h too.) */
void psx_savestate_menu_note_slots_changed(void);
/* The runtime-settings page: shown, controller 1 drives console port 2, the route can change. */
void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available);
void psx_savestate_menu_set_runtime_ui(TalvikRuntimeUi *ui);
void psx_savestate_menu_note_runtime_changed(void);
/* The panel or the runtime page is shown. */
int psx_savestate_menu_needs_present(void);
/* Each pointer may be null; unavailable is 1 when the unavailable text is not empty. */
void psx_savestate_menu_get_state(int *open, int *slot, int *unavailable);
/* 1 with the image (640 x 480, rows top first) while the panel or the runtime page is shown; the
 * image is redrawn first when dirty (the runtime menu model renders into it on every call). */
int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height);

/* The name as the panel shows it: the middle dot as "-", other non-ASCII characters as "?", at
 * most 36 characters and ".." when longer. */
void psx_savestate_menu_display_name(const char *name, char *out, int size);

/* Tests: everything back to the start (closed, states, dirty, no texts, no runtime page). */
void psx_savestate_menu_reset_for_tests(void);

PSX_EXTERN_C_END

#endif
