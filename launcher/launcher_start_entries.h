// START FROM's files: the save states and replays in the saves folder that a game session may begin
// from, read header-only into the launcher model, and the hand-over of the player's choice to the
// game session through PSX_LOAD_SLOT and PSX_REPLAY_FILE.
//
// The saves folder belongs to the player and replays are traded between players, so every file is
// opened without blocking, refused unless it is a regular file within a size cap, and only its
// header is read: 36 bytes of a save state, 12 of a thumbnail file, and of a replay its 28-byte
// header with the heads of its records. Main thread only.
#pragma once

#include "core/psx_types.h"
#include "launcher/launcher_model.h"

enum {
    START_SCAN_MAX_ENTRIES = 48,
    START_SCAN_KEEP_PER_KIND = 24,
    START_LABEL_MAX = 95,
    START_THUMB_MAX_SIDE = 512,
};

// What the scan saw besides its entries; the model keeps the four words as its start_extra.
typedef struct LauncherStartScanInfo {
    s32 codegen_known;   // this build's identity was read, so the entries' build values mean something
    s32 other_count;     // save states of another program or of the other BIOS folder, not listed
    s32 states_dropped;  // save states beyond the 24 newest
    s32 replays_dropped; // replays beyond the 24 newest
} LauncherStartScanInfo;

// The hand-over's two variables: an empty value means the variable is not to be set.
typedef struct PsxStartFromVars {
    const char *slot_name; // "PSX_LOAD_SLOT"
    char slot_value[512];
    const char *replay_name; // "PSX_REPLAY_FILE"
    char replay_value[512];
} PsxStartFromVars;

extern "C" {

// Lists the save states and replays under saves_dir, newest first (save states, then replays), into
// out (at most max_count) and answers how many were written. The build identity is read from
// overlay_codegen_hash.h in program_dir, else in program_dir/overlay_toolchain/include where the
// build stages it. info may be null; it is filled whenever given.
int psx_start_scan(const char *saves_dir, const char *program_dir, LauncherStartEntry *out, int max_count,
                   LauncherStartScanInfo *info);

// This build's identity from the code generator's overlay_codegen_hash.h in folder: 1 with *out set,
// else 0.
int psx_start_codegen_hash(const char *folder, u32 *out);

// Scans (saves_dir, else program_dir/saves) and installs the entries in the model, clearing its
// selection; nothing when the model does not offer START FROM.
void psx_start_from_load(LauncherModel *model, const char *program_dir, const char *saves_dir);

// The folder the game session keeps its save states and replays in (its memory-card folder), for
// the launcher window's scan; null or empty: none, and the window scans the program folder's
// "saves". The session writes its slots under that folder, so a scan of any other lists none of them.
void psx_start_from_set_session_saves(const char *folder);
const char *psx_start_from_session_saves(void);

// Sets the two variables from the model's choice, or with clear set removes those this module set.
// A variable that this module never set is left as the process found it.
void psx_start_from_apply(const LauncherModel *model, int clear);

// The values psx_start_from_apply would set, without touching the environment.
void psx_start_from_vars(const LauncherModel *model, int clear, PsxStartFromVars *out);

} // extern "C"
