/* Keyboard bindings: five player rows of 24 pad inputs bound to keys and mouse buttons, stored in
 * keybinds.ini beside the executable, and the pad words, stick bytes and light-gun actions the
 * keyboard gives. Emulation thread (and the launcher's thread before a game starts); no locks.
 *
 * Controls are integer codes: 1..511 SDL scancodes (held while the keyboard state array has a
 * non-zero entry there), 513..517 the mouse buttons Mouse1..Mouse5 (SDL buttons 1-5: left,
 * middle, right, X1, X2), 0 unbound. Players are numbered 1..5. Plain C. */
#ifndef PSX_KEYBINDS_H
#define PSX_KEYBINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_KEYBINDS_PLAYERS 5
#define PSX_KEYBINDS_BUTTONS 24
#define PSX_KEYBINDS_GUNCON_ACTIONS 5
#define PSX_KEYBINDS_MOUSE1 513
#define PSX_KEYBINDS_MOUSE5 517

/* One player's codes, indexed like the 24 pad inputs: up, down, left, right, cross, circle,
 * square, triangle, l1, r1, l2, r2, l3, r3, start, select, ls_up, ls_down, ls_left, ls_right,
 * rs_up, rs_down, rs_left, rs_right. */
typedef int PsxKeybindRow[PSX_KEYBINDS_BUTTONS];

/* Derives the file path from the executable path and loads the file over the current tables, or
 * writes it from them when it does not exist. Prints "[Keybinds] Loaded %s" or "[Keybinds] Wrote
 * %s". A derived path longer than 1,023 characters is refused: nothing is read or written. */
void psx_keybinds_init(const char *exe_path);
/* Writes the file (to "keybinds.ini" in the current folder when no path was derived yet; nothing
 * after a refused path). */
void psx_keybinds_save(void);

/* The five primary rows. */
const PsxKeybindRow *psx_keybinds_get(void);
int psx_keybinds_button_count(void);
/* The input's key in the file ("up" ... "rs_right") and its label; "?" beyond 23. */
const char *psx_keybinds_button_name(int index);
const char *psx_keybinds_button_label(int index);

/* Primary code; 0 for a bad player or index. */
int psx_keybinds_get_button(int player, int index);
/* Stores a primary; a non-zero code first leaves the player's other primaries and all of the
 * player's alternates. Bad player or index: nothing. */
void psx_keybinds_set_button(int player, int index, int code);
/* Alternate code; 0 for a bad index; a player outside 1..5 reads player 1's row. */
int psx_keybinds_get_button_alt(int player, int index);
/* Stores an alternate; a non-zero code first leaves all of the player's primaries and the
 * player's other alternates. Bad player or index: nothing. */
void psx_keybinds_set_button_alt(int player, int index, int code);
/* Default primaries, no alternates. */
void psx_keybinds_reset_player(int player);

/* A session row replaces both of the player's rows until the sessions are cleared; 0 for a bad
 * player or a null row. */
int psx_keybinds_set_session_player(int player, const int codes[PSX_KEYBINDS_BUTTONS]);
void psx_keybinds_clear_session_players(void);

/* A suppressed control does not count as held until it has been seen released. Player 1..5, code
 * 1..517; control_suppressed answers 0 outside them. */
void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);

/* The active-low pad word in the low 16 bits, every other bit set; -1 for a bad player or a null
 * state. keys is SDL's keyboard state (512 entries). */
s32 psx_keybinds_pad_word(const u8 *keys, int player);
/* Overrides out (LX, LY, RX, RY) from the stick-direction inputs: 0 for left/up, 255 for
 * right/down (which win when both are held); untouched otherwise. */
void psx_keybinds_sticks(const u8 *keys, int player, u8 out[4]);
/* 1 when up, down, left or right is held. */
int psx_keybinds_dpad_active(const u8 *keys, int player);
/* The keyboard state with player 1's suppressed keys cleared (all zero for a null state), for the
 * host hotkeys. */
void psx_keybinds_host_keys(const u8 *keys, u8 out[512]);

/* Light-gun actions: 0 trigger, 1 a, 2 b, 3 no_light, 4 offscreen_shot. */
int psx_keybinds_guncon_held(const u8 *keys, int action);
/* The action's primary (alternate flag 0) or alternate code; 0 for a bad action. */
int psx_keybinds_guncon_get(int action, int alternate);
/* "trigger" ... "offscreen_shot"; "?" beyond 4. */
const char *psx_keybinds_guncon_name(int action);

/* The file's name for a code ("None", "Mouse1".."Mouse5" or SDL's scancode name) and the code of
 * a name (SDL's scancode names, then the aliases; unknown names give 0). */
const char *psx_keybinds_control_name(int code);
int psx_keybinds_control_from_name(const char *name);

/* Back to the state at start: default rows, no alternates, sessions or suppressions, default
 * light-gun actions, no derived path. */
void psx_keybinds_reset(void);

PSX_EXTERN_C_END

#endif
