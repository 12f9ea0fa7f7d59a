/* The host hotkeys' key bindings: 19 actions read from config.ini's [KeyMap] section (written by
 * the launcher, which knows the first 18; a player adds ReinsertDisc by hand), each with up to four keys and a modifier group set, their defaults, matching
 * against key events and the held keyboard, and their on-screen labels. Emulation thread. Plain C. */
#ifndef PSX_HOST_KEYMAP_H
#define PSX_HOST_KEYMAP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef enum HostKeymapAction {
    HOST_KEYMAP_FULLSCREEN = 0,
    HOST_KEYMAP_TURBO,
    HOST_KEYMAP_VOLUME_UP,
    HOST_KEYMAP_VOLUME_DOWN,
    HOST_KEYMAP_DISPLAY_PERF,
    HOST_KEYMAP_REWIND,
    HOST_KEYMAP_SAVE_STATE_MENU,
    HOST_KEYMAP_SCANLINES,
    HOST_KEYMAP_TURBO_TOGGLE,
    HOST_KEYMAP_CAPTURE_MARK,
    HOST_KEYMAP_OPEN_LAUNCHER,
    HOST_KEYMAP_MOUSE_CAPTURE,
    HOST_KEYMAP_REPLAY_RECORD,
    HOST_KEYMAP_RUNTIME_MENU,
    HOST_KEYMAP_SWAP_CONTROLLER_PORTS,
    HOST_KEYMAP_ANALOG_MODE,
    HOST_KEYMAP_QUICK_SAVE,
    HOST_KEYMAP_QUICK_LOAD,
    HOST_KEYMAP_REINSERT_DISC, /* "ReinsertDisc": open the drive's lid and close it on the same disc */
    HOST_KEYMAP_ACTION_COUNT
} HostKeymapAction;

#define HOST_KEYMAP_MAX_BINDINGS 4

/* Modifier groups: either Ctrl, either Alt, either Shift. */
#define HOST_KEYMAP_MOD_CTRL 0x00C0u
#define HOST_KEYMAP_MOD_ALT 0x0300u
#define HOST_KEYMAP_MOD_SHIFT 0x0003u

typedef struct HostKeyBinding {
    u32 keycode;
    u32 scancode; /* 0 when SDL names none */
    u32 modifiers;
} HostKeyBinding;

typedef struct HostKeymapEntry {
    HostKeyBinding bindings[HOST_KEYMAP_MAX_BINDINGS];
    u32 count;
    u8 emptied; /* the file named the action but gave it no usable key */
} HostKeymapEntry;

/* config.ini beside the executable when that is a regular file, else "config.ini" in the current
 * folder when that is one, else none; host_keymap_load runs in every case. */
void load_host_keymap(const char *exe_path);
/* Clears every action, reads the file when there is one, then gives each action that has no
 * binding and was not emptied its defaults. */
void host_keymap_load(const char *path);

/* 1 when a binding of the action has the event's keycode, or (for a scancode above 0) its
 * scancode, with the same modifier groups. */
int host_keymap_match_event(int action, u32 keycode, u32 scancode, u32 modifiers);
/* The same with keycodes only. */
int host_keymap_match(int action, u32 keycode, u32 modifiers);
/* 1 when a binding's scancode (1..511) is held in the keyboard state with the same modifier
 * groups as the given modifiers. */
int host_keymap_down(int action, const u8 *keys, u32 modifiers);
/* The first binding's label ("Ctrl+EQUAL", "F7", ...) into buffer; returns the buffer ("" for no
 * buffer or size 0). */
const char *host_keymap_label(int action, char *buffer, u32 size);

/* The action's name in [KeyMap] ("Fullscreen", ...; null beyond the last action). */
const char *host_keymap_action_name(int action);

/* The action's current bindings (null beyond the last action). */
const HostKeymapEntry *host_keymap_entry(int action);

PSX_EXTERN_C_END

#endif
