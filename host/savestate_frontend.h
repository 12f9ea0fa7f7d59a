/* The host's side of save states and rewind: the slot hotkeys, the on-screen outcome of every
 * request, the input guard that keeps the key or button that chose a load from reaching the game,
 * the host work redone after every load, and the modal loop that holds the guest while the rewind
 * panel is open. Every entry point runs on the emulation thread and takes no lock. Plain C. */
#ifndef PSX_SAVESTATE_FRONTEND_H
#define PSX_SAVESTATE_FRONTEND_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The save-state callbacks psx_frontend_on_savestate_notify, _refused and _loaded are declared in
 * states/savestate.h; savestate_input_guard_active and the two guard deadlines there too. */

/* Save (save 1) or load (save 0) of a slot through the hotkeys or the panel: 1 when requested. */
int savestate_submit_slot(int slot, int save);

/* Host work after a rollback snapshot load (the netplay self-check calls it). */
void psx_frontend_on_rb_snap_loaded(void);

/* The mod runtime's blocks: save states (the slot requests are then refused) and rewind (answers
 * whether the panel was open). */
void psx_mod_set_savestate_blocked(int flag);
int psx_mod_set_rewind_blocked(int flag);

/* Starts the input guard: guarded input stays hidden from the game for at least 90 ms and, while
 * it is held, for at most 700 ms from now. */
void savestate_input_guard_start(void);

/* The modal loop while the rewind panel is open: the guest stays held until the panel closes. */
void rewind_host_pause_loop(void);

/* Reads the rewind panel's navigation (arrows, Enter/Space, Escape/Backspace, player 1's pad and
 * left stick) and hands it to the panel with the time now_ms. */
void rewind_poll_nav(u32 now_ms);

/* The held frame with the OSD on the SDL renderer path: opaque black, the held software frame, the
 * OSD layer, capture and telemetry, present. Nothing without an SDL renderer. */
void rewind_pause_present(void);

/* Keeps the display alive in a pause loop: the held frame (OpenGL, with frame interpolation
 * suspended), a blank frame (Vulkan, or OpenGL with nothing held) or rewind_pause_present. */
void host_pause_present_held(void);

/* Stops the rumble and force feedback of both players (pause loops). */
void host_pause_stop_rumble(void);

/* The movie timeline's epoch: advanced by every load so that a movie frame matched before the load
 * is never taken for one after it. */
extern u32 s_fmv_timeline_epoch;

/* Tests: forgets the probe's arming and its variable (read again at the next load). */
void savestate_frontend_reset_for_tests(void);

PSX_EXTERN_C_END

#endif
