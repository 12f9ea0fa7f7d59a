/* The host hotkeys as the launcher shows and edits them: 27 actions, each bound to a list of up to
 * four key combinations ("Ctrl+F", "F11", ...), kept as texts in the launcher model and as lines
 * of config.ini's [KeyMap] section, which the game session reads when it starts. Every change is
 * written to the file before the call returns. Launcher UI thread only. Plain C. */
#ifndef LAUNCHER_HOTKEYS_H
#define LAUNCHER_HOTKEYS_H

#include "core/psx_types.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

PSX_EXTERN_C_BEGIN

#define LAUNCHER_HOTKEY_SLOTS 4
#define LAUNCHER_HOTKEY_TOKEN_CAP 64

/* Modifier groups (SDL's key-modifier bits): either Ctrl, either Alt, either Shift. */
#define LAUNCHER_HOTKEY_MOD_CTRL 0x00C0u
#define LAUNCHER_HOTKEY_MOD_ALT 0x0300u
#define LAUNCHER_HOTKEY_MOD_SHIFT 0x0003u

/* Each action's key in [KeyMap] and its default list ("" when unbound), in action order. */
extern const char *const kHotkeyKey[LM_HOTKEYS];
extern const char *const kHotkeyDef[LM_HOTKEYS];

/* The action's list becomes this one combination (key 0: none). */
void launcher_binds_set_hotkey(LauncherModel *model, int action, u32 key, u32 mods);
/* Replaces combination slot (0..3) of the action's list, appends it when slot equals the number of
 * combinations, removes it when key is 0; ignored for a slot beyond that. */
void launcher_binds_set_hotkey_slot(LauncherModel *model, int action, int slot, u32 key, u32 mods);
/* The action's combinations as texts (at most four, each cut to 63 characters); returns how many. */
int launcher_binds_hotkey_slots(const LauncherModel *model, int action,
                                char out[LAUNCHER_HOTKEY_SLOTS][LAUNCHER_HOTKEY_TOKEN_CAP]);
/* 1 when both texts are combinations of the same known key and modifier groups. */
int launcher_binds_hotkeys_equal(const char *a, const char *b);
/* Writes the default list of every action whose bit (1 << action) is set, then reloads all texts. */
void launcher_binds_reset_hotkeys(LauncherModel *model, u32 mask);
/* Fills the model's 27 texts from the defaults and then from config.ini ("(unbound)" for none). */
void reload_hotkey_display(LauncherModel *model);

PSX_EXTERN_C_END

#endif
