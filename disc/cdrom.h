/* The CD-ROM controller: its four register ports, the scheduler's service entry points, the
 * reset with its timing-model switches, the drive's speed settings and its diagnostic rings.
 * Everything runs on the emulation thread. Plain C. */
#ifndef PSX_CDROM_H
#define PSX_CDROM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Guest ports 0x1F801800-0x1F801803 ---- */

/* Any other address reads 0; the low byte of the result is the register. */
u32 cdrom_read(u32 address);
/* The low byte of value is written; other addresses are ignored. */
void cdrom_write(u32 address, u32 value, u32 width);

/* ---- Scheduler ---- */

/* Brings the controller up to the current guest cycle; cycles elapsed since the previous call. */
void cdrom_advance(u32 cycles);
/* cdrom_advance with one millisecond of guest time (33,868 cycles). */
void cdrom_tick(void);
/* Cycles until the controller next needs service: 0 now, 0xFFFFFFFF nothing due or bit 2 of the
 * guest's I_MASK clear. */
u32 cdrom_cycles_to_irq(u32 irq_mask);
/* Installs the answer to "is the guest inside its exception handler" (null: never). */
void cdrom_set_exception_probe(int (*probe)(void));

/* ---- Reset and disc ---- */

/* Resets the controller and reads the PSX_CD_ timing-model switches, stopping the program with
 * exit status 2 and a "[CDROM] " line on bad ones. With a path the mounted image is replaced by
 * it (no disc when it does not open); without one the mounted image stays. */
void cdrom_init(const char *disc_path);
/* 1 when an image is mounted and the lid is closed. */
int cdrom_has_disc(void);

/* ---- Lid, disc changes and the disc roster ----
 * A disc change stops reading, CD audio and the XA stream, opens the lid for two seconds (the
 * guest sees an error interrupt [0x11, 0x08]) and lets it close by itself. */

struct iso_handle;

/* Opens the lid for two seconds with the same disc. */
void debug_force_cd_reinsert(void);
/* Mounts another image with a two-second lid cycle: 1, or 0 (nothing changed) for an empty path,
 * a netplay session or an image that does not open. */
int cdrom_replace_disc(const char *path);

/* Up to eight image paths shorter than 1,024 characters; others are skipped and take no slot.
 * selected (1-based) counts only when it names a stored path. */
void cdrom_disc_roster_set(const char *const *paths, int count, int selected);
int cdrom_disc_roster_count(void);
/* The selected roster disc, 0 for none. */
int cdrom_disc_selected(void);
/* The path of roster disc i (1-based); null outside 1..count. */
const char *cdrom_disc_roster_path(int i);
/* Swaps to roster disc i with a two-second lid cycle: 1, 0 when i names no disc (nothing
 * changes) or its image does not open (the drive is then left without a disc, selection 0). */
int cdrom_disc_select(int i);

/* Sectors and tracks of the mounted image, 0 without one. */
int cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);

/* The drive as input routes see it around a disc event. */
typedef struct CdromRouteObservation {
    u8 lid_open;
    s32 disc_present; /* an image under a closed lid */
    s32 sector_count;
    s32 track_count;
} CdromRouteObservation;

void cdrom_route_observe(CdromRouteObservation *out);
struct iso_handle *cdrom_route_media_handle(void);
/* Route tray events; each answers 1, or 0 when refused (netplay, or the lid already in that
 * state; a close also needs an image, a disc select an open lid and an image that opens). */
int cdrom_route_tray_open(void);
int cdrom_route_tray_close(void);
int cdrom_route_disc_select(const char *path);
/* Event type 2 tray open, 3 tray close, 4 disc select (with a path). On failure the reason is
 * written into error (cut to error_size) and 0 is returned. */
int cdrom_route_apply_event(int type, const char *path, char *error, int error_size);

/* A save state's image mounted tentatively, without touching the lid or the drive: begin
 * answers 1, or 0 for an empty path, a netplay session, a mount already open or an image that
 * does not open; end keeps it (keep != 0) or brings the previous image back. */
int cdrom_restore_mount_begin(const char *path);
void cdrom_restore_mount_end(int keep);

/* ---- Speed settings and small getters ---- */

/* Disc-speed divisor: 1 real speed, n faster, 0 instant mode. */
int cdrom_get_speed(void);
void cdrom_set_speed(int divisor);
/* The divisor installed once the game proper starts (kept across resets). */
int cdrom_get_game_speed(void);
void cdrom_set_game_speed(int divisor);
/* Switches the drive to the game's disc-speed divisor (once, at the game-start mark). */
void cdrom_notify_game_started(void);
/* LBA of the last Setloc target (-1 when none); the stream start is the same target. */
s32 cdrom_get_setloc_lba(void);
s32 cdrom_get_stream_start_lba(void);
/* LBA of the last sector the drive delivered (-1 when none). */
s32 cdrom_get_delivered_lba(void);
/* Counts Setloc targets, seeks and read streams. */
u64 cdrom_get_stream_generation(void);
u32 cdrom_xa_stream_active(void);
/* 1 while an XA stream plays, or while reading in XA, whole-sector or filter mode. */
int cdrom_fmv_stream_pending(void);
/* After a state restore: the next sector time and the lid timers against the restored clock. */
void cdrom_resync_deadlines_after_restore(void);

/* ---- Read stream ---- */

/* Sectors per 60 Hz frame in instant mode (disc-speed divisor 0), kept within 1..4,096. */
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate(void);

/* ---- Warm routes ----
 * Loading sequences of the game's configuration: a Setloc to arm_lba arms a route, a Setloc to
 * its first listed LBA makes it active, and plain data reads then run at its sectors per frame
 * (1..4,096) for as long as the guest seeks along it. */

/* Ignored for a count outside 1..64, no list, a negative arm LBA or a seventeenth route. */
void cdrom_register_warm_route(s32 arm_lba, const s32 *lbas, s32 count, s32 sectors_per_frame);
/* Switching off also drops an armed or active route. */
void cdrom_warm_route_set_enabled(int enabled);
/* The route statistics as JSON members without braces or blanks, cut to the size. */
void cdrom_warm_route_stats_json(char *buffer, int size);

/* ---- Resident reads ----
 * A mod holding a file's sectors in host memory finishes a plain double-speed ReadN (Setmode 0x80
 * or 0xA0) between its sectors. Each answers 1, or 0 with nothing changed when the drive is not in
 * that state or the bytes differ from the disc. */

/* copy(context) places all count x 2,048 bytes in guest RAM and answers nonzero when it did; the
 * drive is then left as after the last sector, without an interrupt. */
int cdrom_resident_complete_read(u32 start_lba, u32 count, const u8 *last_sector_user_data,
                                 int (*copy)(void *context), void *context);
/* Delivers the sector at the read position now, with its data ready. */
int cdrom_resident_feed_sector(u32 lba, const u8 *user_data);

/* ---- After a save state is loaded ----
 * For 180 VBlanks the drive's long waits (second response, next sector, interrupt presentation)
 * are cut to 4,096 cycles, so that a restored game does not stall on a timer saved far ahead. */

void cdrom_accelerate_after_savestate(void);
/* Once per VBlank. */
void cdrom_savestate_boost_vblank(void);
/* 1 while the boost runs and the drive waits on a second response or a data read. */
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);

/* ---- Save-state section ----
 * Section 11 of the whole-machine state. Older layouts are read as well; a section written under
 * other reference timing models than the running ones is refused. */

/* The size of the section this configuration writes. */
u32 cdrom_snapshot_bytes(void);
/* Writes cdrom_snapshot_bytes() bytes; null writes nothing. */
void cdrom_snapshot_write(u8 *out);
/* 1 when the section can be read; changes nothing. */
int cdrom_snapshot_validate(const u8 *data, u32 size);
/* 1 when restored; 0 with nothing changed. */
int cdrom_snapshot_read(const u8 *data, u32 size);

/* ---- Data FIFO by DMA channel 3 ---- */

/* 1 when DMA channel 3 may take a word now. While a CD-ROM transfer runs, an empty data FIFO
 * first takes the sector waiting in the ring's read slot. */
int cdrom_dma_ready(void);
/* Next four data-FIFO bytes, little-endian; 0 with nothing taken when fewer than four remain or
 * the host did not request data. */
u32 cdrom_dma_read(void);
/* As cdrom_dma_read, but a last word of one to three bytes comes zero-padded. */
u32 cdrom_dma_read_padded(void);
/* Words of the sector in the data FIFO rounded up; with an empty FIFO a whole sector's words
 * in the current mode (585 whole-sector, 512 user data). */
u32 cdrom_dma_sector_word_count(void);

/* ---- Loading state ---- */

/* A run of data sectors read with no more than 30 frames between them. */
typedef struct CdromReadBurst {
    u32 first_frame;
    u32 last_frame;
    s64 start_ms; /* host monotonic clock */
    s64 end_ms;
    s32 sectors;
    s32 sectors_per_frame; /* the warm route's rate, else the instant rate */
    s32 speed_divisor;     /* 0 while a warm route paces the read */
} CdromReadBurst;

#define CDROM_BURSTS 128u

/* Copies up to n bursts, newest first; answers how many. */
int cdrom_get_bursts(CdromReadBurst *out, int n);
/* Bursts ever started. */
u32 cdrom_get_burst_total(void);
/* 1 while reading, or within 30 frames of the last data sector; 0 while an XA stream plays. */
int cdrom_load_in_progress(void);
/* 1 while a plain data read runs: no XA mode, no XA stream, no CD audio. */
int cdrom_data_load_read_now(void);
int cdrom_xa_mode_enabled(void);
/* 1 while reading without an XA stream. */
int cdrom_data_read_active(void);

/* ---- Diagnostics ---- */

#define CDROM_TRACE_ENTRIES 65536u
#define CDROM_COMMAND_HISTORY_ENTRIES 8192u

/* One port access or controller event. kind is a letter: 'R' port read (after it), 'W' port
 * write (before it), 'Q' command queued, 'C' command executed, 'X' second response cancelled,
 * 'I' interrupt type set, 'F' interrupt raised, 'f' raise found masked, 'N' reset, and the
 * read-stream, lid and audio kinds. */
typedef struct CdromTraceEntry {
    u64 seq;
    u64 cycle;
    u32 ra;
    u32 addr;
    u32 val;
    u32 func;
    u32 pc;
    u32 frame;
    u32 i_stat;
    u8 kind;
    u8 w;
    u8 index;
    u8 stat;
    u8 irq_enable;
    u8 irq_flag;
    u8 param;
    u8 resp_read;
    u8 resp_count;
    u8 sector_avail;
    u8 request;
    u8 mode;
    u8 pending_cmd;
    u8 pending;
    u8 reading;
    u8 read_cmd;
    s32 sector_pos;
    s32 sector_size;
    s32 pending_delay;
    s32 read_delay;
} CdromTraceEntry;

/* What a Play under the reference CD-DA model computed for its seek. */
typedef struct CdromCddaPlayDebug {
    u64 cycle;
    u64 computed_due_cycle;
    u64 head_due_cycle;
    s32 origin_lba;
    s32 target_lba;
    s32 head_lba;
    s32 head_target_lba;
    s32 lower_bound_cycles;
    u32 jitter_cycles;
    u32 delay_cycles;
    u32 random_cursor_before;
    u32 random_cursor_after;
    u32 random_calls_before;
    u32 random_calls_after;
    u8 valid;
    u8 new_seek;
    u8 requested_track;
    u8 motor;
    u8 paused;
    u8 mode;
    u8 was_playing;
    u8 was_seeking;
    u8 setloc_pending;
    u8 head_valid;
} CdromCddaPlayDebug;

/* One command as queued ('Q') or executed ('C'), with the drive state around it. */
typedef struct CdromCommandHistoryEntry {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 func;
    u32 pc;
    u32 i_stat;
    u8 kind;
    u8 cmd;
    u8 param_count;
    u8 params[16];
    u8 stat;
    u8 request;
    u8 irq_enable;
    u8 irq_flag;
    u8 mode;
    u8 seek_msf[3];
    u8 read_msf[3];
    u8 read_cmd;
    u8 reading;
    u8 pending_cmd;
    u8 pending;
    u8 queued_cmd;
    u8 queued;
    u8 source_clock;
    u32 source_clock_position;
    u32 source_clock_calls;
    CdromCddaPlayDebug cdda_play;
    u8 response_count;
    u8 response[16];
} CdromCommandHistoryEntry;

/* The controller's registers and counters at one moment. */
typedef struct CdromDebugState {
    u64 trace_seq;
    u8 index;
    u8 stat;
    u8 request;
    u8 irq_enable;
    u8 irq_flag;
    u8 mode;
    u8 seek_min;
    u8 seek_sec;
    u8 seek_sect;
    u8 pending_cmd;
    u8 queued_cmd;
    u8 queued_valid;
    s32 queued_param_count;
    s32 has_disc;
    s32 param_count;
    s32 response_read;
    s32 response_count;
    s32 sector_read_pos;
    s32 sector_available;
    s32 sector_size;
    s32 reading;
    s32 read_msf[3];
    u8 read_cmd;
    u8 filter_file;
    u8 filter_channel;
    u8 muted;
    s32 read_delay;
    s32 irq_present_delay;
    s32 pending_active;
    s32 pending_delay;
    s32 pending_phase;
    s32 disc_speed_divisor;
    u32 i_stat;
    s32 last_sector_lba;
    s32 last_sector_size;
    u32 last_sector_frame;
    u8 last_sector_mode;
    u8 last_sector_have_raw;
    u64 read_hold_cycles;
    u64 read_hold_events;
    u64 int1_pended;
    u64 int1_lost;
    u64 ring_starved;
    u64 ring_dropped;
    u64 accel_consumer_waits;
    u64 accel_consumer_wait_cycles;
    u8 int1_pending_now;
} CdromDebugState;

/* One read sector: its raw mode byte (0 without a raw sector), the XA subheader of a mode 2
 * sector, and what became of it. */
typedef struct CdromSectorInfo {
    u8 mode;
    u8 file;
    u8 channel;
    u8 submode;
    u8 coding;
    u8 delivered;   /* went to the sector ring as data */
    u8 xa_consumed; /* the XA decoder took it */
    u8 held_back;   /* not delivered as data */
} CdromSectorInfo;

#define CDROM_SECTOR_HISTORY_ENTRIES 8192u

/* Every read sector, with the first 128 bytes of what it delivered. */
typedef struct CdromSectorHistoryEntry {
    u64 seq;
    s32 lba;
    s32 size;
    u32 frame;
    u8 mode;     /* Setmode at the read */
    u8 have_raw; /* 0/1 */
    CdromSectorInfo info;
    u16 copied; /* min(size, 128) */
    u8 head[128];
} CdromSectorHistoryEntry;

/* The data FIFO now and the last sector read. */
typedef struct CdromLastSectorInfo {
    s32 fifo_has_data;
    s32 fifo_read_pos;
    s32 fifo_size;
    s32 lba;
    s32 size;
    u32 frame;
    u8 mode;
    u8 have_raw; /* 1 raw, 0 cooked, 255 no sector since the stream opened */
} CdromLastSectorInfo;

#define CDROM_TIMING_ENTRIES 4096u

/* One sector that the read stream's timer delivered. */
typedef struct CdromTimingEntry {
    u64 seq;
    u64 due;     /* the cycle it was scheduled for */
    u64 buffer;  /* the cycle it was delivered */
    u64 irq_arm; /* its data-ready interrupt was set (0 until then) */
    u64 intc;    /* that interrupt was raised (0 until then) */
    u32 frame;
    s32 lba;
    u8 flags; /* CDROM_TIMING_ */
} CdromTimingEntry;

#define CDROM_TIMING_DATA 0x01u
#define CDROM_TIMING_DMA 0x02u
#define CDROM_TIMING_PENDED 0x04u
#define CDROM_TIMING_LOST 0x08u
#define CDROM_TIMING_IRQ_ARMED 0x10u
#define CDROM_TIMING_INTC_SEEN 0x20u

/* The trace ring (entry seq & 0xFFFF) and its sequence count. */
u64 cdrom_debug_get_trace(const CdromTraceEntry **ring);
/* The readers of the trace ring. The ring records only while one of them asks for it: a guest
 * polling the drive's status would otherwise pay for a record at every port access. */
#define CDROM_TRACE_FOR_DEBUGGER 1u /* the debug server, from its start */
#define CDROM_TRACE_FOR_CAPTURE 2u  /* an input-route or device-history capture */
/* Adds (on) or withdraws (off) one reader's request. */
void cdrom_trace_ask(u32 reader, int on);
/* 1 while some reader asks for the ring, so that port accesses and drive events are recorded. */
int cdrom_trace_recording(void);
void cdrom_debug_clear_trace(void);
/* The command history (entry seq & 0x1FFF) and its sequence count. */
u64 cdrom_debug_get_command_history(const CdromCommandHistoryEntry **ring);
void cdrom_debug_clear_command_history(void);
/* The sector history (entry seq & 0x1FFF) and its sequence count. */
u64 cdrom_debug_get_sector_history(const CdromSectorHistoryEntry **ring);
void cdrom_debug_clear_sector_history(void);
/* Fills info (when given) and copies min(size, last size - offset) bytes of the last sector
 * from offset into dest; answers the bytes copied (0 without dest or past the sector). */
u32 cdrom_debug_copy_last_sector(u32 offset, u32 size, u8 *dest, CdromLastSectorInfo *info);
/* Fills the snapshot; null is ignored. */
void cdrom_debug_snapshot(CdromDebugState *out);

/* Timing records ever appended, and one of them: 1 copied, 0 when it left the ring. */
u64 cdrom_timing_total(void);
int cdrom_timing_record(u64 seq, CdromTimingEntry *out);
/* Starts a new statistics window. */
void cdrom_timing_reset(void);
/* The window's statistics as JSON members without braces, cut to the size; answers the
 * characters written (with no buffer: 1 for a size of 0 or less, else 0). */
int cdrom_timing_stats_json(char *buffer, int size);
/* Streams started, streams closed before their first sector, the longest run of those. */
void cdrom_silent_read_stats(u32 *stream_starts, u32 *silent_reads, u32 *longest_silent_run);
/* Data-ready interrupts set for delivered sectors. */
u64 cdrom_get_dataready_fires(void);

/* Replacements of a pending interrupt code by a new one: how many, and the old code, the new code
 * and the frame of the first and of the newest. The drive does not count them yet, so they stay 0. */
extern u32 g_cd_overwrite_count;
extern u32 g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame;
extern u32 g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame;

PSX_EXTERN_C_END

#endif
