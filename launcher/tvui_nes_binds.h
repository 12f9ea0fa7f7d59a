/* The launcher's NES bindings and the NES port's keybinds.ini: the keys of players 0..3 (eight
 * each), the light gun's two switches and the twelve camera keys. Keys are SDL scancodes (0:
 * unbound), written as SDL's key names. The store loads itself on first use (defaults, then the
 * file); every change is written at once through the INI key/value writer, so the port's own
 * "[gamepad%d]" sections and every other line stay. A file that exists but cannot be read is never
 * replaced. Out-of-range arguments are ignored; getters answer 0. Launcher UI thread only. Plain C. */
#ifndef TVUI_NES_BINDS_H
#define TVUI_NES_BINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TVUI_NES_PLAYERS 4
#define TVUI_NES_KEYS 8
#define TVUI_NES_CAMERA_KEYS 12

/* Defaults, then the file, which gains the camera keys it lacks; a missing file is created with
 * the defaults and the port's own gamepad sections. */
void tvui_nes_binds_init(const char *path);
int tvui_nes_binds_get(const char *path, int player, int key);
void tvui_nes_binds_set(const char *path, int player, int key, int code);
/* Players 0 and 1 back to their defaults, 2 and 3 unbound. */
void tvui_nes_binds_reset(const char *path, int player);

/* The light gun's mouse aiming and crosshair switches (0 or 1; outputs may be null). */
void tvui_nes_zapper_get(const char *path, int *mouse, int *crosshair);
/* Sets both (nonzero is 1) without loading the store first. */
void tvui_nes_zapper_set(const char *path, int mouse, int crosshair);

int tvui_nes_camera_bind_get(const char *path, int index);
void tvui_nes_camera_bind_set(const char *path, int index, int code);
void tvui_nes_camera_bind_reset(const char *path);

/* The scancode of a key name as the NES port reads it (SDL's names, then the common aliases). */
int nes_kb_name_to_scancode(const char *name);

PSX_EXTERN_C_END

#endif
