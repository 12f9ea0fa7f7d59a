/* Rewind: a short in-memory history of the running game (a raw snapshot and a thumbnail every few
 * frames) and the panel that steps back to one of its points. Captures and loads happen in
 * psx_rewind_poll at the emulation boundary; the panel is a 640 x 176 ARGB image that the
 * presenters slide over the picture. Emulation thread only. Plain C. */
#ifndef PSX_REWIND_H
#define PSX_REWIND_H

#include "core/cpu_state.h"
#include "states/savestate.h"

PSX_EXTERN_C_BEGIN

#define PSX_REWIND_PANEL_W 640
#define PSX_REWIND_PANEL_H 176

void psx_rewind_set_enabled(int flag);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
int psx_rewind_configure(u32 bios_id, u32 entry_pc);
void psx_rewind_shutdown(void);
int psx_rewind_enabled(void);
int psx_rewind_snap_count(void);
int psx_rewind_title_blocked(void);
/* Blocking cancels a due capture and closes the panel; returns whether it was open. */
int psx_rewind_set_title_blocked(int flag);
/* Once per presented frame; returns the capture interval in force. */
u32 psx_rewind_note_frame(void);
int psx_rewind_toggle(void);
int psx_rewind_move(int delta);
int psx_rewind_accept(void);
int psx_rewind_cancel(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms);
void psx_rewind_present_tick(u32 now_ms);
float psx_rewind_slide(void);
int psx_rewind_needs_present(float *out_slide);
int psx_rewind_overlay_image(const u32 **out_pixels, int *out_width, int *out_height);

/* The effective settings (for the host's settings page and tests). */
u32 psx_rewind_interval(void);
u32 psx_rewind_fmv_interval(void);
u32 psx_rewind_depth(void);
/* The selected entry and the frame number of entry i (0 oldest). */
int psx_rewind_selection(void);
u32 psx_rewind_entry_frame(int index);
/* Tests: everything back to the start (settings unresolved, preferences unset). */
void psx_rewind_reset_for_tests(void);
/* Tests: the next configure fails its allocations. */
void psx_rewind_fail_next_alloc_for_tests(void);

PSX_EXTERN_C_END

#endif
