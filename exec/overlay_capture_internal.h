// What overlay capture and its store share: the snapshot in flight and its helpers.
#pragma once

#include "core/psx_types.h"

// One capture in flight, with copies of RAM and of the evidence bitmaps taken on the emulation
// thread, so that a writer thread reads nothing live.
struct CaptureSnapshot {
    u8 *ram;          // g_psx_ram_size bytes
    u32 *dispatch;    // dispatch-PC bitmap
    u32 *segments;    // three segment planes, one after the other
    u32 *exec;        // executed-PC bitmap
    u32 *pages;       // executed-page list
    u32 page_words;
    u64 commit_result; // signature of the commit; 0 = not committed
    u64 sequence;
    u64 retry_frame;
    u32 retry_count;
};

// A snapshot of live RAM and evidence with the executed pages of [start, end) (widened), with
// the next sequence; null when memory is short.
CaptureSnapshot *capture_snapshot_create(u32 start, u32 end, int widen);
void capture_snapshot_free(CaptureSnapshot *snapshot);
// write_and_commit_snapshot of the snapshot's copies.
u64 capture_snapshot_commit(const CaptureSnapshot *snapshot, const char *reason);
// The next value of the process-wide snapshot counter (the first is 1).
u64 capture_next_sequence(void);
// At shutdown: the automatic job kept for retry (its writer joined), now the caller's; or null.
CaptureSnapshot *autocapture_take_kept_job(void);
