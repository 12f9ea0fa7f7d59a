/* What the pad sampling, the event pump and the hotkeys ask of the replays, input routes, save
 * states, rewind, the rollback self-check, netplay, the in-game menus and the host shell, under
 * those subsystems' own names. Emulation thread. Plain C. */
#ifndef PSX_HOST_INPUT_NEEDS_H
#define PSX_HOST_INPUT_NEEDS_H

#include <SDL2/SDL.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Replays and input routes ---- */
/* The replay's player-1 word and sticks on port 1, a neutral pad on port 2. */
void apply_replay_p1_to_sio(void);
/* 1 when the route's DualShock release handled the word (sticks and Analog button included). */
int input_route_session_release_dualshock(u16 word);
int input_route_session_owns_ports(void);
/* 1 with a word for port 2 when a two-digital-pad release has one. */
int input_route_session_release_port2(u16 *word);

/* ---- Save states and rewind ---- */
void savestate_menu_toggle(u32 keycode);
extern int g_rewind_enabled;

/* ---- Rollback self-check and netplay ---- */
/* 1 with a word while the self-check mashes input. */
int psx_selfcheck_mash_override(u16 *word);
void psx_selfcheck_note_pad(int port, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, int type);
/* Asks the netplay session to end softly. */
void netplay_soft_exit(const char *reason);

/* ---- In-game menus, host UI and OSD ---- */
int psx_runtime_menu_open(void);
void host_osd_set_status(const char *text);
int host_volume_adjust(int delta);

/* ---- Host shell ---- */
/* The orderly session shutdown; the event pump then ends the process with status 0. */
void shutdown_runtime(void);
/* SDL buttons of player 1 claimed by direct pad shortcuts: player 1's mapping ignores them. */
extern u32 g_p1_claimed_buttons;

PSX_EXTERN_C_END

#endif
