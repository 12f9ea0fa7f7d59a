/* The launcher's N64 bindings and the N64 port's input.cfg: for the keyboard ("kb") and the pads
 * ("pad", shared by all gamepads), two bindings of each of the 18 inputs. A binding is a kind and a
 * value: 0 none (value -1), 1 key (SDL scancode), 2 gamepad button, 3 / 4 gamepad axis in the plus /
 * minus direction, 5 raw joystick button, 6 / 7 raw joystick axis plus / minus. The store loads
 * itself (defaults, then the file) on first use and writes the whole file after every change; a
 * file that exists but cannot be read is never rewritten. A null or empty path means "input.cfg".
 * Out-of-range arguments are ignored. Launcher UI thread only. Plain C. */
#ifndef TVUI_N64_BINDS_H
#define TVUI_N64_BINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TVUI_N64_DEVICES 2
#define TVUI_N64_INPUTS 18
#define TVUI_N64_SLOTS 2

/* Defaults, then the file. */
void tvui_n64_binds_init(const char *path);
/* The binding of device 0..1, input 0..17, slot 0..1 into the outputs (either may be null); kind 0
 * and value -1 out of range. */
void tvui_n64_binds_get(const char *path, int device, int input, int slot, s32 *kind, s32 *value);
void tvui_n64_binds_set(const char *path, int device, int input, int slot, int kind, int value);
/* Both slots of every input of the device back to the defaults. */
void tvui_n64_binds_reset_device(const char *path, int device);
/* The text shown for a binding (no store access); nothing is written to a null or empty buffer. */
void tvui_n64_binds_label(int kind, int code, char *out, int out_size);

PSX_EXTERN_C_END

#endif
