/* The capture store: capture files committed atomically as the latest capture, every distinct
 * capture kept beside it, an optional durable history, and the two background writers. Plain C. */
#ifndef PSX_OVERLAY_CAPTURE_STORE_H
#define PSX_OVERLAY_CAPTURE_STORE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define OVERLAY_CAPTURE_PATH_MAX 768u
#define OVERLAY_PRESERVE_QUEUE_CAP 64u

typedef struct CaptureSnapshot CaptureSnapshot;

/* ---- Configuration ---- */

/* 0 (and a message) for a path of 768 bytes or more; null or empty means "overlay_captures.json".
 * Starts the preserve writer. */
int overlay_capture_set_path(const char *path);
/* "<directory>/overlay_captures.json" ("." when null), cut at 767 characters. */
void overlay_capture_init(const char *directory);
void overlay_capture_set_out_dir(const char *directory);
const char *overlay_capture_path(void);
void overlay_capture_configure_history(int enable, const char *persist_dir, const char *game_id);

/* ---- Commits ---- */

/* Writes the capture to a temporary file and commits it: the signature, or 0 on failure. */
u64 write_and_commit_snapshot(u32 page_words, const u32 *page_list, const u32 *dispatch_bitmap,
                              const u32 *segment_planes, const u32 *exec_bitmap, const u8 *ram,
                              const char *reason, u64 sequence);
u64 capture_commit_temp(const char *temp_path, const char *reason, u64 sequence);
/* FNV-1a 64 of a file from the store's own offset basis; 0 when it cannot be read. */
u64 capture_file_sig(const char *path);
/* The failing step of the last commit ("" when none). */
const char *overlay_capture_commit_failure(void);

/* ---- Preserve queue and writers ---- */

int preserve_writer_start(void);
/* 1: the queue owns the snapshot; 0: it is still the caller's. */
int preserve_snapshot_enqueue_owned(CaptureSnapshot *snapshot);
/* Snapshots waiting in the queue (not counting one being written). */
u32 preserve_queue_length(void);
/* Counts kept by the emulation thread's synchronous commits at the cap and lost preserves. */
void preserve_note_commit_at_cap(int ok);
void preserve_note_loss(void);
/* At shutdown: hands a kept automatic job to the queue, drains and stops the preserve writer,
 * prints the summary. */
void overlay_capture_wait_pending(void);
/* The queue's figures as one JSON line; its length, or -1 (null buffer, size <= 0, too small). */
int overlay_capture_queue_report_json(char *buffer, int size);

/* ---- For tests ---- */

/* Holds the preserve writer before it takes the next snapshot (nonzero) or lets it go on. */
void preserve_writer_hold(int on);
/* Stops the writer without draining, frees the queue, forgets the path, history and counters. */
void overlay_capture_store_reset(void);

PSX_EXTERN_C_END

#endif
