/* The launcher's gamepad ids. SDL2 numbers joystick instances from 0, while the launcher's model
 * keeps 0 for "no pad" (a seat's pad id, the player whose pad is captured); every id the launcher
 * sees (the pad list, the pad queries, pad events) is therefore SDL's id + 1. Plain C. */
#ifndef LAUNCHER_PAD_IDS_H
#define LAUNCHER_PAD_IDS_H

/* The launcher's id of an SDL joystick instance; 0 (no pad) for a negative SDL id. */
static inline int launcher_pad_id_from_sdl(int sdl_id) { return sdl_id < 0 ? 0 : sdl_id + 1; }

/* The SDL joystick instance of a launcher pad id; -1 (no joystick) for 0 or less. */
static inline int launcher_pad_id_to_sdl(int pad_id) { return pad_id <= 0 ? -1 : pad_id - 1; }

#endif
