/* The launcher's Game Boy (and Game Boy Color) bindings in the port's runtime_prefs.ini: a primary
 * (slot 0) and an alternate (slot 1) key, SDL scancodes below 512 (0 unbound), for each of the eight
 * actions up, down, left, right, a, b, start, select, in "keyboard.<action>.<slot>=key:<code>"
 * lines among the port's other lines. A key is bound to at most one action and slot. The store
 * loads itself on first use; every change is written at once, other lines staying; a file that
 * exists but cannot be read is never replaced. A null path means no file. Out-of-range arguments
 * are ignored; getters answer 0. Launcher UI thread only. Plain C. */
#ifndef TVUI_GB_BINDS_H
#define TVUI_GB_BINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TVUI_GB_ACTIONS 8
#define TVUI_GB_SLOTS 2

/* Defaults, then the file, then every key left on one action and slot only. */
void tvui_gb_binds_init(const char *path);
int tvui_gb_binds_get_slot(const char *path, int action, int slot);
int tvui_gb_binds_get(const char *path, int action);
/* Refused for a code of 512 or more; a key bound elsewhere moves here. */
void tvui_gb_binds_set_slot(const char *path, int action, int slot, int code);
void tvui_gb_binds_set(const char *path, int action, int code);
void tvui_gb_binds_reset(const char *path);

PSX_EXTERN_C_END

#endif
