/* Overlay capture: snapshots of guest RAM with the evidence of which words the interpreter ran and
 * which were dispatch targets, written as capture files for the background compiler. Plain C. */
#ifndef PSX_OVERLAY_CAPTURE_H
#define PSX_OVERLAY_CAPTURE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Reported by the DMA controller and host CD writes (emulation thread) ---- */

/* Before the first word of a CD-ROM transfer into RAM moves. */
void overlay_capture_before_dma(u32 address, u32 length);
/* After the transfer completed; bytes points at the loaded bytes in RAM. */
void overlay_capture_on_dma(u32 address, u32 length, const u8 *bytes);

/* ---- Switches and triggers ---- */

void overlay_capture_set_enabled(int on);
void overlay_autocapture_set_enabled(int on);
/* Once per presented frame. */
void overlay_autocapture_tick(void);
/* A capture now, on the calling thread (shutdown, debug command); the evidence stays. */
void overlay_capture_write_json(void);
/* Joins an automatic write in flight; a job kept for retry stays for overlay_capture_wait_pending. */
void overlay_autocapture_shutdown(void);

/* ---- Queries ---- */

/* Load records (at most 4,096). */
u32 overlay_capture_count(void);
/* CRC-32 of [address, address + size) rebuilt from the load records (zeros elsewhere). */
u32 overlay_capture_get_region_crc(u32 address, u32 size);
void overlay_autocapture_get_status(u32 *out_enabled, u32 *out_triggers, u64 *out_last_dispatch_delta);
u64 overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(u32 *out_backoff_factor, u32 *out_futile_count);
/* Name of the last gate of the automatic capture, and of any gate number. */
const char *overlay_autocapture_gate_name(void);
const char *overlay_autocapture_gate_name_of(int gate);
/* Milliseconds since the last sample; 0 before the first or when the clock went back. */
u64 overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(s32 *out_capture_active, s32 *out_writer_state, s32 *out_job_present,
                                   s32 *out_job_retry_count, s32 *out_provider_pending,
                                   s32 *out_provider_attempts);

/* ---- Capture files ---- */

/* Marks in out (word_count words, one bit per page) the pages of [start, end) that hold executed
 * words of exec_bitmap; with widen, one more page on each side where RAM has one. */
void capture_executed_pages(u32 *out, u32 word_count, const u32 *exec_bitmap, u32 start, u32 end, int widen);
/* Writes the capture file of the marked pages to path (flushed and fsync'ed); 1 on success. */
int write_json_snapshot(const char *path, const u32 *page_list, u32 page_words, const u32 *dispatch_bitmap,
                        const u32 *segment_planes, const u32 *exec_bitmap, const u8 *ram);

/* ---- For tests ---- */

/* Back to the state at process start: records freed, switches off, writers joined, counters and
 * the automatic-capture state cleared, the store forgotten, the real clock back. */
void overlay_capture_reset(void);
/* Replaces the millisecond clock (null: the monotonic clock of the process). */
void overlay_autocapture_set_clock(u64 (*now_ms)(void));

PSX_EXTERN_C_END

#endif
