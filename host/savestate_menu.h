/* The host's side of the save-state and replay panel: opening and closing it, what its keys and
 * player 1's pad do, and the modal loop that holds the guest while it is open. The model and its
 * image are states/psx_savestate_menu.h. Emulation thread. Plain C. */
#ifndef PSX_HOST_SAVESTATE_MENU_H
#define PSX_HOST_SAVESTATE_MENU_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* savestate_menu_open (states/savestate.h) and savestate_menu_toggle (input/host_input_needs.h)
 * are declared where their callers find them. */

/* Cross, Enter, L or S: load or play the selected slot, or with alternate save or export. */
void savestate_menu_submit(int alternate);
/* Closes the panel ("Save states closed"). */
void savestate_menu_close(void);
/* Pushes open, slot, list and the unavailable text to the model. */
void savestate_menu_sync_overlay(void);
/* Exports the selected replay and says how it went in the notice. */
void savestate_menu_export_replay(void);
/* The modal loop while the panel is open. */
void savestate_menu_host_pause_loop(void);

/* The selected slot (0..11) and the list (1 replays). */
int savestate_menu_slot(void);
int savestate_menu_replays(void);

/* Tests: closed, slot 0, save states, nothing pending. */
void savestate_menu_reset_for_tests(void);

PSX_EXTERN_C_END

#endif
