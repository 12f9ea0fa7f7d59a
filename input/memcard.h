/* The two memory-card slots and the image files behind them: a raw 128 KiB image per card,
 * optionally followed by extension bytes that an installed codec owns. Missing cards are created
 * freshly formatted; every written sector is published back to the file at once through a
 * temporary file, fsync and rename (through a symbolic link to the file it names). Emulation
 * thread only, apart from memcard_flush_all at exit. Plain C. */
#ifndef PSX_MEMCARD_H
#define PSX_MEMCARD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define MEMCARD_SLOTS 2
#define MEMCARD_SECTOR_BYTES 128u
#define MEMCARD_SECTORS 1024u
#define MEMCARD_IMAGE_BYTES 131072u
#define MEMCARD_EXTENSION_MAX 131072u
/* The bound path's field, terminator included: longer paths are refused, never cut. */
#define MEMCARD_PATH_CHARS 512u
#define MEMCARD_DIRECTORY_FRAMES 15

/* Last flush results. */
#define MEMCARD_FLUSH_OK 0
#define MEMCARD_FLUSH_FAILED (-1)
#define MEMCARD_FLUSH_REFUSED (-2)

/* One slot's binding for memcard_init_slots: an uninserted slot stays absent and unbound; a
 * non-empty path overrides "cardN.mcd" in the card directory. */
typedef struct MemcardSlotSpec {
    const char *path;
    int inserted;
} MemcardSlotSpec;

/* The extension codec a mod installs. load: told about a loaded or created card and its
 * extension bytes (null, 0 when there are none); a negative answer refuses them. save: writes the
 * extension to publish after the image into out (capacity bytes) and answers its length; more
 * than the capacity, taken as unsigned, refuses the flush. */
typedef int (*MemcardExtensionLoadFn)(int slot, const u8 *image, const u8 *extension, u32 length);
typedef int (*MemcardExtensionSaveFn)(int slot, const u8 *image, u8 *out, u32 capacity);

/* What the launcher shows of a card file. */
typedef struct MemcardSummary {
    s32 exists;      /* the file could be opened */
    s32 formatted;   /* 131,072 bytes were read and they begin "MC" */
    s32 used_blocks;
    s32 total_blocks; /* always 15 */
    u8 used[MEMCARD_DIRECTORY_FRAMES]; /* directory frame k+1: byte 0 & 0xF0 == 0x50 */
    s64 mtime;       /* seconds */
    s64 size;
} MemcardSummary;

/* Binds and loads both slots: "card1.mcd" and "card2.mcd" in dir (created with its parents), or
 * the specs' paths. A missing file is created as a fresh card; a file that exists but does not
 * load leaves its slot absent and untouched: one shorter than a card, or longer while no
 * extension codec is installed to own the bytes after the image. Nothing while replay cards are
 * installed. */
void memcard_init_slots(const char *dir, const MemcardSlotSpec specs[MEMCARD_SLOTS]);
void memcard_init(const char *dir);

/* Both callbacks install the codec (cards already present must be reloaded before they may be
 * written again); anything else removes it. */
void memcard_set_extension_codec(MemcardExtensionLoadFn load, MemcardExtensionSaveFn save);
int memcard_extension_codec_active(void);

int memcard_is_present(int slot);
/* Why the last binding left a bound slot without its card ("not a regular file", "cannot be
 * created: Permission denied", ...); empty when the card is present or the slot was not bound.
 * Its path is memcard_debug_info's. "" for another slot. */
const char *memcard_slot_refusal(int slot);
/* 0, or -1 for another slot, an absent card or a sector beyond 1,023. */
int memcard_read_sector(int slot, u32 sector, u8 out[MEMCARD_SECTOR_BYTES]);
/* Copies the sector into the image and marks the card dirty; the same refusals. */
int memcard_write_sector(int slot, u32 sector, const u8 data[MEMCARD_SECTOR_BYTES]);
/* Publishes a dirty, bound card (not while replay cards are installed). */
void memcard_flush(int slot);
void memcard_flush_all(void);
/* The end of a run: publishes as memcard_flush_all does, and each card that still cannot be
   written back says so on standard error, which card and why, even when an earlier failure was
   told. Answers the number of cards left unsaved, for the run's exit status. */
int memcard_flush_at_exit(void);
/* 0 ok, -1 the write failed, -2 refused (extension trouble); -1 for another slot. */
int memcard_last_flush_result(int slot);

/* Fills a whole image as a freshly formatted card: the "MC" header, fifteen free directory
 * frames, an empty broken-sector list, the header's copy in the write-test frame, and 0xFF in every
 * data block. */
void memcard_format_image(u8 image[MEMCARD_IMAGE_BYTES]);
/* Writes a freshly formatted card to path (no temporary file). 0 or -1. */
int memcard_format_file(const char *path);
/* -1 only for a null out; the record says as much as the file allows. */
int memcard_summary_path(const char *path, MemcardSummary *out);

/* Null outputs are skipped; path receives up to MEMCARD_PATH_CHARS bytes. -1 for another slot. */
int memcard_debug_info(int slot, char *path, u8 first_bytes[2], int *present, int *dirty);
/* Bytes copied, cut at the end of the image. */
u32 memcard_debug_read_buffer(int slot, u32 offset, u32 length, u8 *out);
int memcard_export_raw(int slot, u8 out[MEMCARD_IMAGE_BYTES]);
/* Replaces the image, drops the extension and publishes; the flush result, or -1 for another
 * slot, null data or an unbound slot. */
int memcard_import_raw(int slot, const u8 data[MEMCARD_IMAGE_BYTES]);

/* Replay cards: two images back to back (2 x 131,072 bytes); bit n of present inserts slot n.
 * They are never written; ending the replay brings the user's cards back. */
int memcard_replay_supported(void);
int memcard_replay_begin(const u8 *images, u32 present_bits);
void memcard_replay_end(void);

/* Moves present or bound cards to dir and publishes them there: 0, or -1 when refused or when a
 * card could not be written. */
int memcard_rebind_dir(const char *dir);
/* Binds each non-empty path (see memcard_rebind_path). */
int memcard_rebind_paths(const char *path0, const char *path1);
/* An empty path unbinds the slot (absent, clean); otherwise the path is stored and its directory
 * created. -1 during replay, for another slot or an over-long path (the slot is left as it was). */
int memcard_rebind_path(int slot, const char *path);
/* Reloads every bound slot from its file. */
int memcard_reload_bound(void);

/* Both cards freed and unbound, codec and replay forgotten, temporary-file numbering restarted:
 * the module's start state (tests). */
void memcard_reset(void);

PSX_EXTERN_C_END

#endif
