/* The pad binding store (launcher/tvui_pad_binds.h) bound to the SNES and N64 layouts, for the
 * launcher's SNES and N64 console families, and the SNES family's translation helpers. Each
 * function forwards to the tvui_pad_binds_ operation of the same suffix. Plain C. */
#ifndef TVUI_CONSOLE_PAD_BINDS_H
#define TVUI_CONSOLE_PAD_BINDS_H

#include "launcher/tvui_pad_binds.h"

PSX_EXTERN_C_BEGIN

void tvui_snes_pad_binds_init(const char *path);
void tvui_snes_pad_binds_label(const char *path, const char *guid, int button, char *out, int out_size);
void tvui_snes_pad_binds_set(const char *path, const char *guid, int button, int kind, int id, int sign);
void tvui_snes_pad_binds_reset(const char *path, const char *guid);
void tvui_snes_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone);
void tvui_snes_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                      int deadzone);
void tvui_snes_pad_binds_rename(const char *path, const char *guid, const char *name);
void tvui_snes_pad_binds_delete(const char *path, const char *guid);
int tvui_snes_pad_binds_known_count(const char *path);
int tvui_snes_pad_binds_known_at(const char *path, int n, char *guid_out, int guid_size, char *name_out,
                                 int name_size);
void tvui_snes_pad_binds_name(const char *path, const char *guid, char *out, int out_size);
int tvui_snes_pad_binds_name_is_custom(const char *path, const char *guid);
int tvui_snes_pad_binds_deadzone(const char *path, const char *guid);
/* The source name an older binding token ("dpadup", "lb", "r2", ... any letter case) stands for;
 * null for unknown, empty or null tokens and ones longer than 23 characters. */
const char *tvui_snes_pad_binds_legacy_token(const char *token);
/* The SNES layout button of a button of the launcher's SNES list (Up, Down, Left, Right, A, B, X,
 * Y, L, R, Start, Select); -1 outside 0..11. */
int tvui_snes_pad_binds_index_from_ui(int ui_index);

void tvui_n64_pad_binds_init(const char *path);
void tvui_n64_pad_binds_source(const char *path, const char *guid, int button, char *out, int out_size);
void tvui_n64_pad_binds_set(const char *path, const char *guid, int button, int kind, int id, int sign);
void tvui_n64_pad_binds_reset(const char *path, const char *guid);
void tvui_n64_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone);
void tvui_n64_pad_binds_save_profile(const char *path, const char *guid, const char *name, int name_custom,
                                     int deadzone);
void tvui_n64_pad_binds_rename(const char *path, const char *guid, const char *name);
void tvui_n64_pad_binds_delete(const char *path, const char *guid);
int tvui_n64_pad_binds_known_count(const char *path);
int tvui_n64_pad_binds_known_at(const char *path, int n, char *guid_out, int guid_size, char *name_out,
                                int name_size);
void tvui_n64_pad_binds_name(const char *path, const char *guid, char *out, int out_size);
int tvui_n64_pad_binds_name_is_custom(const char *path, const char *guid);
int tvui_n64_pad_binds_deadzone(const char *path, const char *guid);
/* The "input.ini" beside the keybinds file. */
void tvui_n64_pad_binds_path(const char *keybinds_path, char *out, int out_size);

PSX_EXTERN_C_END

#endif
