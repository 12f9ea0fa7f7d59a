/* Replay files (".qfrnpl"): one player's DualShock input per frame in a "QFRNTI3" input-route
 * container, with the start (an anchor state blob, or power-on with the memory-card images), state
 * digests every 60 frames and an END checkpoint of main RAM, so that a later run can tell whether
 * it stayed in sync.
 *
 * The replay's own extension tags (beside the route's identity, marker and checkpoint tags):
 *   0x301 anchor blob, 0x302 settings text, 0x303 state digests, 0x80000304 thumbnail,
 *   0x80000305 display name, 0x306 power-on, 0x307 memory cards, 0x80000308 product text.
 *
 * Replay files are shared between players: the reader checks every field before it uses it and
 * never loads the large payloads (anchor, digests, thumbnail, cards); it reports their offsets
 * from the header's start so that a caller seeks to the one it needs. Plain C. */
#ifndef PSX_REPLAY_FILE_H
#define PSX_REPLAY_FILE_H

#include "core/psx_types.h"
#include "states/input_route_file.h"

#include <stddef.h>
#include <stdio.h>
#include <time.h>

PSX_EXTERN_C_BEGIN

#define REPLAY_TAG_ANCHOR 0x301u
#define REPLAY_TAG_SETTINGS 0x302u
#define REPLAY_TAG_DIGESTS 0x303u
#define REPLAY_TAG_THUMBNAIL 0x80000304u
#define REPLAY_TAG_NAME 0x80000305u
#define REPLAY_TAG_POWER_ON 0x306u
#define REPLAY_TAG_CARDS 0x307u
#define REPLAY_TAG_PRODUCT 0x80000308u

enum {
    REPLAY_MAX_FRAMES = 1000000,
    REPLAY_MAX_STEPS = 65536,        /* runs a replay may use, whatever the file declares */
    REPLAY_MAX_DIGESTS = 16668,      /* one per 60 frames of the frame limit */
    REPLAY_FRAME_WORD_BYTES = 6,     /* u16 button word, four stick bytes in file order */
    REPLAY_RAM_BYTES = 0x200000,     /* the 2 MiB of main RAM the END checkpoint describes */
    REPLAY_MAX_ANCHOR_BYTES = 0x800000,
    REPLAY_SETTINGS_MAX = 4096,
    REPLAY_PRODUCT_MAX = 1024,
    REPLAY_NAME_MAX = 96,
    REPLAY_THUMB_WIDTH = 128,
    REPLAY_THUMB_HEIGHT = 96,
    REPLAY_THUMB_MAX_PIXEL_BYTES = 262144,
    REPLAY_CARD_BYTES = 131072,
    REPLAY_PATH_MAX = 1024,
    REPLAY_END_MARKER_KIND = 3,
};

/* A state digest: frames recorded before it was taken (0, 60, 120, ...), then the host's four
 * part digests. */
typedef struct ReplayDigest {
    u32 frame;
    u32 core;
    u32 av;
    u32 aux;
    u32 ext;
} ReplayDigest;

/* What the reader reports of the replay tags; offsets count from the header's first byte. */
typedef struct ReplayFileInfo {
    u32 anchor_present;
    u64 anchor_offset;
    u32 anchor_length;
    u32 settings_length;
    char settings[REPLAY_SETTINGS_MAX + 1];
    u32 digest_count;
    u32 digests_length;
    u64 digests_offset; /* of the count field */
    u32 thumb_width;
    u32 thumb_height;
    u64 thumb_offset; /* of the first pixel */
    char name[REPLAY_NAME_MAX + 1];
    u32 power_on;
    u32 cards_present;
    u32 cards_mask;
    u64 cards_offset; /* of the first card image */
    char product[REPLAY_PRODUCT_MAX + 1];
} ReplayFileInfo;

/* The recording the replay session holds in memory. Buffers are malloc'd and released by
 * free_recording. */
typedef struct ReplayRecording {
    char path[REPLAY_PATH_MAX]; /* the file being recorded; empty when none */
    InputRouteMeta meta;        /* its identity part is the recording's ReplayIdentity */
    u8 *words; /* per frame: u16 button word (little-endian), four stick bytes pair-swapped as stored */
    u32 frames;
    u32 steps;
    u32 stop_requested;
    u32 last_frame;
    u64 last_cycle; /* guest cycle count at the latest boundary */
    u8 *last_ram;   /* REPLAY_RAM_BYTES copied at that boundary */
    ReplayDigest *digests;
    u32 digest_count;
    u32 *thumb; /* REPLAY_THUMB_WIDTH x REPLAY_THUMB_HEIGHT ARGB words */
    u32 have_thumb;
    u8 *anchor;
    u64 anchor_size;
    u32 power_on;
    u8 *cards; /* two card images, card 1 first */
    u32 cards_mask;
    char settings[REPLAY_SETTINGS_MAX + 1];
    char product[REPLAY_PRODUCT_MAX + 1];
    time_t started; /* wall-clock start, for the display name */
} ReplayRecording;

/* What a playback knows when it leaves its verdict. */
typedef struct ReplayPlayback {
    char verdict_path[REPLAY_PATH_MAX]; /* empty: no verdict */
    char play_path[REPLAY_PATH_MAX];
    u32 frames_played;
    u32 frames_total;
    u32 diverged;
    u32 div_frame;
    u32 div_parts; /* bit 0 core, 1 av, 2 aux, 3 ext */
    u32 digests_checked;
    u32 end_reached;
    u64 end_cycle;
    u64 end_recorded_cycle;
    u32 end_pages;
    char rec_pin[INPUT_ROUTE_TEXT_SIZE];
    char player_pin[INPUT_ROUTE_TEXT_SIZE];
    char rec_exe[65];
    char player_exe[65];
    char rec_platform[24];
    char player_platform[24];
    char rec_codegen[16];
    char player_codegen[16];
    u32 cross_platform;
    u32 play_power_on;
} ReplayPlayback;

/* The process's one recording and one playback. */
ReplayRecording *replay_recording(void);
ReplayPlayback *replay_playback(void);

/* Results a playback ends with; their verdict names are "incomplete", "in_sync", "diverged",
 * "stopped_by_input", "failed". */
enum {
    REPLAY_RESULT_INCOMPLETE = 0,
    REPLAY_RESULT_IN_SYNC = 1,
    REPLAY_RESULT_DIVERGED = 2,
    REPLAY_RESULT_STOPPED_BY_INPUT = 3,
    REPLAY_RESULT_FAILED = 4,
};

/* Reads a replay from the file's position (the header): the route container's rules with the
 * replay tags admitted, DualShock records folded into at most REPLAY_MAX_STEPS steps, then the
 * replay's own checks. NULL on success (meta and info filled), else the first fault's text. The
 * file is left open. `markers` and `checkpoints` have room for 256 entries each. */
const char *input_route_v3_read_impl_capacity(FILE *file, InputRouteMeta *meta, InputRouteDualShockStep *steps,
                                              InputRouteMarker *markers, InputRouteCheckpoint *checkpoints,
                                              ReplayFileInfo *info);

/* Reads replay slot 0..11 ("<folder>/<base>_slotNN.qfrnpl" from replay_host_slot_base): 1 when the
 * file reads cleanly, with info and the path filled; 0 otherwise. */
int read_slot_replay(int slot, ReplayFileInfo *info, char *path, size_t path_size);

/* Writes the recording to a new file at path (never replacing one) and reads it back. NULL on
 * success; otherwise the failure's text, and no file is left at path. */
const char *write_recording(const char *path);

/* Writes the partial copy of a running power-on recording beside its path: "x.qfrnpl" gives
 * "x.partial.qfrnpl". */
void write_partial(void);

/* Writes the playback's verdict JSON ("quillfern-replay-verdict/1") to its verdict path, replacing
 * any old one; nothing when the path is empty or cannot be written. reason may be NULL. */
void write_verdict(u32 result, const char *reason);

/* Writes one extension entry: tag, length, payload and zero padding to a multiple of 4. True when
 * every byte was written. */
int input_route_v3_put_entry(FILE *file, u32 tag, const void *payload, u32 length);

/* The names of the set part bits 0 to 3 ("core", "av", "aux", "ext") joined by ",", "none" for none. */
void replay_part_names(u32 parts, char *out, size_t size);

/* Copies the rest of the first line of text that starts with key + "=" and is longer than that
 * prefix into out, cut to size - 1 bytes; out is empty when no line matches. */
void line_value(const char *text, const char *key, char *out, size_t size);

/* Frees every buffer of the recording and clears its counts, flags and texts. */
void free_recording(void);

PSX_EXTERN_C_END

#endif
