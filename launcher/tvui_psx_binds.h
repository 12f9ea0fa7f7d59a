/* The launcher's store of the PS1 keyboard bindings: five players, 24 pad inputs each, a primary
 * and an alternate key per input, kept in memory and in keybinds.ini, the file the game session
 * reads when it starts (input/psx_keybinds.h). Every change is written to the file before the call
 * returns. Also the PS1 entry points of the pad binding store (launcher/tvui_pad_binds.h) over the
 * PS1 pad layout. Launcher UI thread only. Plain C.
 *
 * Codes: 0 unbound, 1..512 SDL scancodes, 513..517 the mouse buttons Mouse1..Mouse5. Players are
 * 0..4 and inputs 0..23 in the launcher's order: up, down, left, right, triangle, circle, cross,
 * square, l1, l2, r1, r2, l3, r3, start, select, ls_up, ls_down, ls_left, ls_right, rs_up, rs_down,
 * rs_left, rs_right. Every call takes the path of keybinds.ini and first initialises the store from
 * it when that has not happened yet. */
#ifndef TVUI_PSX_BINDS_H
#define TVUI_PSX_BINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TVUI_PSX_BINDS_PLAYERS 5
#define TVUI_PSX_BINDS_INPUTS 24

/* The input's key in keybinds.ini ("up" ... "rs_right") and its default primary; "?" and 0 beyond
 * 23. */
const char *psx_kb_key_name(int input);
int psx_kb_default(int input);

/* Defaults first, then the file over them; a missing file is created with the defaults, and so is
 * one whose player lines name none of the face buttons, l1, r1 or stick directions. A player whose
 * 24 primaries read as unbound gets the default primaries. */
void tvui_psx_binds_init(const char *path);
/* The primary code; 0 out of range. */
int tvui_psx_binds_get(const char *path, int player, int input);
/* Slot 1: the alternate code; any other slot: the primary; 0 out of range. */
int tvui_psx_binds_get_slot(const char *path, int player, int input, int slot);
void tvui_psx_binds_set(const char *path, int player, int input, int code);
/* Sets the alternate (slot 1) or the primary (any other slot); a non-zero code the other slot of
 * the same input holds leaves that slot. Then writes the file. Out of range: nothing. */
void tvui_psx_binds_set_slot(const char *path, int player, int input, int slot, int code);
void tvui_psx_binds_save(const char *path);
/* Copies the player's section of another keybinds.ini (or, without one, its player 1 section)
 * into the player and writes the file; returns 1 when applied, 0 when nothing changed. */
int tvui_psx_binds_load_profile(const char *path, int player, const char *profile_path);
/* The player's default primaries, no alternates; the file is written. */
void tvui_psx_binds_reset(const char *path, int player);

/* The pad binding store of the PS1 layout; arguments and results are the store's. */
void tvui_psx_pad_binds_init(const char *path);
void tvui_psx_pad_binds_label(const char *path, const char *guid, int button, char *out, int out_size);
void tvui_psx_pad_binds_set(const char *path, const char *guid, int button, int kind, int id, int sign);
void tvui_psx_pad_binds_reset(const char *path, const char *guid);
void tvui_psx_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone);
void tvui_psx_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                     int deadzone);
void tvui_psx_pad_binds_rename(const char *path, const char *guid, const char *name);
void tvui_psx_pad_binds_delete(const char *path, const char *guid);
int tvui_psx_pad_binds_known_count(const char *path);
int tvui_psx_pad_binds_known_at(const char *path, int index, char *guid_out, int guid_size, char *name_out,
                                int name_size);
void tvui_psx_pad_binds_name(const char *path, const char *guid, char *out, int out_size);
int tvui_psx_pad_binds_name_is_custom(const char *path, const char *guid);
int tvui_psx_pad_binds_deadzone(const char *path, const char *guid);

PSX_EXTERN_C_END

#endif
