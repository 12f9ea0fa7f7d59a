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

/* ---- Data FIFO by DMA channel 3 ---- */

/* Nonzero while the data FIFO has bytes for a DMA read and the host requested data. */
int cdrom_dma_ready(void);
/* Next four FIFO bytes, little-endian, missing bytes 0. */
u32 cdrom_dma_read(void);
/* Words in the data FIFO rounded up, or a whole sector's words when it is empty. */
u32 cdrom_dma_sector_word_count(void);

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

/* The trace ring (entry seq & 0xFFFF) and its sequence count. */
u64 cdrom_debug_get_trace(const CdromTraceEntry **ring);
void cdrom_debug_clear_trace(void);
/* The command history (entry seq & 0x1FFF) and its sequence count. */
u64 cdrom_debug_get_command_history(const CdromCommandHistoryEntry **ring);
void cdrom_debug_clear_command_history(void);
/* Fills the snapshot; null is ignored. */
void cdrom_debug_snapshot(CdromDebugState *out);

PSX_EXTERN_C_END

#endif
