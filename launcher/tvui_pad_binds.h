/* The pad binding store: the gamepad bindings of one console's pad layout, kept in memory and in
 * the text file input.ini, which the game session reads when it starts. A default mapping ("[mapping]")
 * and up to TVUI_PAD_MAX_PADS remembered pads ("[gamepads]", "[mapping.<guid>]"), each with its own
 * mapping, display name, a flag saying whether the player chose that name, and a stick deadzone in
 * percent. Every change is written to the file before the call returns (the file is replaced
 * whole; lines of other sections and comments stay); an input.ini that exists but cannot be read
 * is never rewritten. Getters answer 0, an empty text, "(unbound)" or the layout's default
 * deadzone when there is nothing to answer; failures are silent. Launcher UI thread only.
 * Plain C. */
#ifndef TVUI_PAD_BINDS_H
#define TVUI_PAD_BINDS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define TVUI_PAD_MAX_STORES 4
#define TVUI_PAD_MAX_PADS 16
#define TVUI_PAD_MAX_BUTTONS 24

/* One console's pad layout, read-only. */
typedef struct PadBindsSpec {
    const char *const *key_names;      /* each button's key in the file, lower case */
    const char *const *defaults;       /* each button's built-in source; an entry may be null */
    s32 button_count;                  /* the first min(count, 24) are used; negative: none */
    s32 dpad_count;                    /* D-pad directions, from dpad_first */
    s32 default_deadzone;              /* percent, for a newly remembered pad */
    s32 key_width;                     /* key padding when written; <= 0: longest key, at least 11 */
    const char *seed;                  /* the header of a new file */
    const char *const *legacy_markers; /* null-terminated; a file with no line starting with one is
                                          rewritten at load (null: never) */
    s32 dpad_first;                    /* index of the first D-pad button (negative counts as 0) */
} PadBindsSpec;

extern const PadBindsSpec kPsxPadSpec;
extern const PadBindsSpec kSnesPadSpec;
extern const PadBindsSpec kN64PadSpec;

/* Every operation takes the layout (never null) and the file (null: "input.ini"). The store rereads
 * the file when asked for another path, for a null path and on every init. */
void tvui_pad_binds_init(const PadBindsSpec *spec, const char *path);
/* Remembers a connected pad: a name other than null, "" and "Gamepad" is stored unless the player
 * chose one; a deadzone >= 0 is stored (at most 100). */
void tvui_pad_binds_remember(const PadBindsSpec *spec, const char *path, const char *guid, const char *name,
                             int deadzone);
/* Stores a non-empty name, the custom-name flag and the deadzone (negative: the layout default). */
void tvui_pad_binds_save_profile(const PadBindsSpec *spec, const char *path, const char *guid, const char *name,
                                 int name_custom, int deadzone);
/* The player's own name for a pad. */
void tvui_pad_binds_rename(const PadBindsSpec *spec, const char *path, const char *guid, const char *name);
void tvui_pad_binds_delete(const PadBindsSpec *spec, const char *path, const char *guid);
/* Binds a button of the pad's profile: kind 1 to SDL gamepad button id, kind 2 to SDL gamepad axis
 * id in the direction of sign; any other kind unbinds it. */
void tvui_pad_binds_set(const PadBindsSpec *spec, const char *path, const char *guid, int button, int kind, int id,
                        int sign);
/* Puts the pad's profile back to the layout defaults. */
void tvui_pad_binds_reset(const PadBindsSpec *spec, const char *path, const char *guid);
/* The source shown for a button: the pad's entry, else "[mapping]"'s, else the layout default,
 * else "(unbound)". */
void tvui_pad_binds_label(const PadBindsSpec *spec, const char *path, const char *guid, int button, char *out,
                          int out_size);
int tvui_pad_binds_known_count(const PadBindsSpec *spec, const char *path);
/* 1 when the n-th remembered pad (0-based) exists, with its GUID and display name (its name, or
 * "Controller …" and the GUID's last 8 characters). */
int tvui_pad_binds_known_at(const PadBindsSpec *spec, const char *path, int n, char *guid_out, int guid_size,
                            char *name_out, int name_size);
void tvui_pad_binds_name(const PadBindsSpec *spec, const char *path, const char *guid, char *out, int out_size);
int tvui_pad_binds_name_is_custom(const PadBindsSpec *spec, const char *path, const char *guid);
int tvui_pad_binds_deadzone(const PadBindsSpec *spec, const char *path, const char *guid);

/* file_name in the folder of base_path (everything up to its last "/"), or file_name alone. */
void tvui_pad_binds_sibling_path(const char *base_path, const char *file_name, char *out, int out_size);

PSX_EXTERN_C_END

#endif
