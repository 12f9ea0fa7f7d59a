/* The launcher's generic keyboard bindings (the SNES, the GBA and every console without a store of
 * its own) in keybinds.ini: the keys of players 1 and 2 (SDL scancodes, 0 unbound) for sixteen
 * buttons, 0 a, 1 b, 2 x, 3 y, 4 l, 5 r, 6 start, 7 select, 8 up, 9 down, 10 left, 11 right, 12 l2,
 * 13 r2, 14 l3, 15 r3. Only init reads the file (the table holds the defaults until then), and
 * only save writes it, whole; a file that exists but cannot be read is never replaced. A player
 * other than 2 counts as player 1. Launcher UI thread only. Plain C. */
#ifndef TALVIKUI_KEYBINDS_H
#define TALVIKUI_KEYBINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TALVIKUI_KEYBINDS_PLAYERS 2
#define TALVIKUI_KEYBINDS_BUTTONS 16

/* The file is "keybinds.ini" in the folder of path (null: the working folder); it is read, or
 * written with the current keys when there is none. */
void talvikui_keybinds_init(const char *path);
/* The 2 x 16 table. */
const s32 (*talvikui_keybinds_get(void))[TALVIKUI_KEYBINDS_BUTTONS];
int talvikui_keybinds_button_count(void);
/* "?" outside 0..15. */
const char *talvikui_keybinds_button_name(int index);
/* 0 outside 0..15. */
int talvikui_keybinds_get_button(int player, int index);
/* Not written until save. */
void talvikui_keybinds_set_button(int player, int index, int code);
void talvikui_keybinds_reset_player(int player);
void talvikui_keybinds_save(void);
/* The player's held buttons from a keyboard state indexed by scancode (nonzero: held; 512
 * entries), in the SNES pad's bit order shifted down by four: bit 0 r, 1 l, 2 x, 3 a, 4 right,
 * 5 left, 6 down, 7 up, 8 start, 9 select, 10 y, 11 b. 0 for a null array. */
u16 talvikui_keybinds_read_player(const u8 keys[], int player);

PSX_EXTERN_C_END

#endif
