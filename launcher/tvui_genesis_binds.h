/* The launcher's Genesis bindings in the Genesis port's settings.ini: for players 0..3, a key (SDL
 * scancode, 0 unbound) and a pad binding of each of the twelve buttons, in the sections
 * "[input.p1]" .. "[input.p4]". A pad binding is a kind (0 none, 1 SDL gamepad button, 2 SDL
 * gamepad axis), a code and, for an axis, a sign (-1 or +1; 0 otherwise). The store loads itself on
 * first use (defaults, then the file); every change rewrites the player's section at once, every
 * other section and line staying; a file that exists but cannot be read is never replaced.
 * Out-of-range arguments are ignored; getters answer 0. Launcher UI thread only. Plain C. */
#ifndef TVUI_GENESIS_BINDS_H
#define TVUI_GENESIS_BINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TVUI_GENESIS_PLAYERS 4
#define TVUI_GENESIS_BUTTONS 12

void tvui_genesis_binds_init(const char *path);
int tvui_genesis_binds_get_key(const char *path, int player, int button);
/* Outputs may be null; all zero out of range. */
void tvui_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *code, int *sign);
void tvui_genesis_binds_set_key(const char *path, int player, int button, int code);
/* The sign is kept (as -1 or +1 by the argument's sign) only for an axis. */
void tvui_genesis_binds_set_pad(const char *path, int player, int button, int kind, int code, int sign);
/* Keys back to the player's defaults (none for players 2 and 3), the pad back to the pad defaults. */
void tvui_genesis_binds_reset(const char *path, int player);

PSX_EXTERN_C_END

#endif
