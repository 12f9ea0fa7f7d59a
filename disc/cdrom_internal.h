// State and steps shared by the CD-ROM controller's own files (ports and interrupts, commands,
// timing models, source-clock tape, diagnostics) and by its tests. Not for other modules: they
// use disc/cdrom.h.
#pragma once

#include <cstddef>

#include "disc/cdrom.h"
#include "disc/iso_reader_c.h"

namespace cdrom {

// ---- Guest time ----

constexpr u32 kNothingDue = 0xFFFFFFFFu;
constexpr u32 kSingleSpeedSector = 451'584;
constexpr u32 kDoubleSpeedSector = 225'792;
constexpr u32 kFrameCycles = 564'480; // one 60 Hz frame
constexpr u32 kMinimumDelay = 500;
// Interrupt types other than data ready reach the interrupt controller this much later.
constexpr u32 kIrqPresentDelay = 5'000;

// Cycles from now until due: 0 when reached, at most 0x7FFFFFFF.
u32 cycles_until(u64 due);

// ---- Status byte and error codes ----

constexpr u8 kStatError = 0x01;
constexpr u8 kStatMotor = 0x02;
constexpr u8 kStatSeekError = 0x04;
constexpr u8 kStatIdError = 0x08;
constexpr u8 kStatShellOpen = 0x10;
constexpr u8 kStatReading = 0x20;
constexpr u8 kStatSeeking = 0x40;
constexpr u8 kStatPlaying = 0x80;

// The second byte of an error response.
constexpr u8 kErrInvalidParameter = 0x10;
constexpr u8 kErrMotorOn = 0x20;
constexpr u8 kErrAudioDisc = 0x40;
constexpr u8 kErrNotReady = 0x80;

// ---- Registers, FIFOs and interrupts ----

struct QueuedCommand {
    u8 cmd;
    u8 params[16];
    s32 count;
    s32 valid;
};

constexpr s32 kRawSectorBytes = 2352;
constexpr s32 kUserBytes = 2048;
constexpr s32 kWholeSectorBytes = 2340;    // raw bytes 12..2351: header, subheader, the rest
constexpr s32 kSynthesisedSectorBytes = 2060; // header and subheader made up for a cooked image

struct SectorSlot {
    u8 data[kWholeSectorBytes];
    s32 size;
    s32 read_pos;
};

inline bool slot_has_unread(const SectorSlot &s) { return s.size > 0 && s.read_pos < s.size; }

extern u8 index_reg;
extern u8 stat_reg;
extern u8 request_reg;
extern u8 irq_enable;
extern u8 irq_flag;
extern u8 param_fifo[16];
extern s32 param_count;
extern u8 response_fifo[16];
extern s32 response_count;
extern s32 response_read;
extern u8 cd_pending_vol[4];
extern u8 cd_decode_vol[4];
extern u32 cdrom_irq_generation;
extern u32 cdrom_intc_request_latched;
extern u32 cdrom_intc_latched_generation;
extern u64 cdrom_irq_present_due;
extern QueuedCommand queued_cmd;
extern u8 pending_dataready;
extern u8 pending_dataready_stat;
extern s32 pending_dataready_slot;
extern u64 pending_present_due;
extern u64 s_int1_pended;
extern u64 s_int1_lost;
extern u64 s_dataready_fires;
extern int (*s_cd_exception_probe)(void);

// Data FIFO and sector ring (filled by the read stream).
extern SectorSlot s_sector_ring[8];
extern s32 s_ring_read;
extern s32 s_ring_write;
extern SectorSlot s_data_fifo;
extern u64 s_ring_starved;
extern u64 s_ring_dropped;
extern u64 s_accel_consumer_waits;
extern u64 s_accel_consumer_wait_cycles;

// The reference byte FIFO (PSX_CD_DMA_MODEL=octoshock-2.2.2).
extern u8 s_source_fifo[4096];
extern s32 s_source_fifo_rd;
extern s32 s_source_fifo_end;
extern u8 s_source_sector[2340];
extern s32 s_source_sector_unloaded;

// Sets an interrupt type: generation, flag, latch, presentation time, trace and event ring.
void set_irq(u8 type);
// The response FIFO becomes these bytes (at most 16), read from the start.
void set_response(const u8 *bytes, int count);
// set_response, then set_irq.
void answer(u8 type, const u8 *bytes, int count);
// Raise the current type on the interrupt controller when due; fire_ also traces a masked flag.
void present_cdrom_irq();
void fire_cdrom_irq();
void try_execute_queued_command();
// Empties and zeroes both FIFOs, the data FIFO, the sector ring and the reference FIFO, and
// resets the registers to their power-on values.
void reset_registers();

// ---- Commands and drive state ----

struct PendingResponse {
    u8 cmd;
    s32 active;
    s32 phase;
    u64 due;
};

extern PendingResponse pending;
extern u8 mode_reg;
extern u8 seek_min, seek_sec, seek_sect;
extern s32 s_setloc_lba;
extern s32 setloc_pending;
extern s32 setloc_seek_far;
extern u64 s_stream_generation;
extern u8 filter_file, filter_channel;
extern u8 cd_muted;
extern s32 read_min, read_sec, read_sect;
extern u8 s_source_seek_paused;

// Read stream.
extern s32 reading;
extern u8 read_cmd;
extern u8 read_has_sector;
extern s32 read_delay;
extern u64 s_cd_timing_next_due;
extern s32 s_accel_block_accum;
extern u32 s_cd_stream_starts;
// The switches PSX_RB_CD_BISECT and PSX_CD_DMA_TRACE: -1 until read.
extern int s_rb_cd_bisect;
extern int s_cd_dma_trace;

// The last sector the drive delivered.
extern u8 last_sector_buffer[kWholeSectorBytes];
extern s32 last_sector_lba;
extern s32 last_sector_size;
extern u32 last_sector_frame;
extern u8 last_sector_mode;
// 255: no sector header known; 254: just after a seek; else 1 raw, 0 cooked.
extern u8 last_sector_have_raw;
extern u8 last_sector_raw_mode;
extern u8 last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
constexpr u8 kNoSectorHeader = 255;
constexpr u8 kHeaderAfterSeek = 254;

// CD audio and XA streams.
extern s32 cdda_playing;
extern s32 cdda_track;
extern s32 cdda_lba;
extern s32 cdda_delay;
extern s32 cdda_data_end_pending;
extern s32 xa_data_end_pending;
extern s32 xa_stream_active;
extern u8 xa_stream_file, xa_stream_channel, xa_stream_coding;
extern s32 xa_hist_l[2];
extern s32 xa_hist_r[2];
extern u64 cdda_sectors_played;
// The newest valid Q subchannel frame of the reference CD-DA model.
extern u8 last_valid_subq[12];
extern s32 last_valid_subq_available;

// The lid; closed at reset.
struct LidState {
    u64 due;
    u8 open;
    u8 latch;
};
extern LidState s_lid;
extern s32 s_lid_irq_pending;
extern u8 s_source_lid_notice_pending;
extern u8 s_source_lid_response;
extern iso_handle *s_iso_handle;
// A save state's image mounted tentatively, and the image it displaced.
extern s32 restore_mount_open;
extern iso_handle *restore_mount_previous;
// The disc roster: image paths, how many, the selected one (1-based, 0 none).
constexpr int kRosterSlots = 8;
constexpr int kRosterPathBytes = 1024;
extern char s_disc_roster[kRosterSlots][kRosterPathBytes];
extern s32 s_disc_roster_count;
extern s32 s_disc_selected;

// GetlocP's answer for a drive at `position` (CD audio answers with its own position).
void getloc_p_at(s32 position);
// [stat_reg] with the interrupt type.
void answer_stat(u8 type);
// The second response of cmd after delay cycles (the only one pending).
void schedule_second_response(u8 cmd, u32 delay);
// A seek to target begins: the stream, CD audio and XA stop, the drive moves there, seeking.
void enter_seek(s32 target);
// Runs one command; the parameter FIFO holds its parameters.
void exec_command(u8 cmd);
// The reference model's variant of a command: 1 handled, 0 declined.
int source_exec_command(u8 cmd);
// Delivers the pending second response when due.
void process_pending();
// The drive's position as an LBA, and setting it (negative absolute times become 00:00:00).
s32 read_position_lba();
void set_read_position(s32 lba);
// The LBA that GetTD reports for a track byte (BCD; 0 or 0xAA is the lead-out).
s32 gettd_lba(u8 track_bcd);
// Stops the read stream, CD audio, and resets the XA stream with the SPU's CD-audio input.
void stop_read_stream();
void stop_cd_audio();
void reset_xa_stream();
// The XA decoder alone: histories 0, no stream (the SPU's input keeps what it has).
void reset_xa_decoder();
// The reference CD-DA model's play state: no re-seek, warm-up, buffered sector or report.
void clear_source_cdda_play();
// Drive state that a reset clears: commands, stream, audio, last sector, lid.
void reset_drive_state();
void close_disc();

// ---- Timing models and source clock ----

struct SourceTape {
    u32 *words;
    u32 count;
    u32 position;
    u8 identity[32];
};

// The reference CD-DA model's record (PSX_CD_CDDA_MODEL=octoshock-2.3).
struct SourceCdda {
    s32 enabled;
    s32 reseek;
    s32 subq_valid;
    s32 start_track;
    s32 sector_count;
    s32 warmup;
    s32 buffer_index;
    s32 report_mark;
    u8 buffers[2][2352];
    u8 pending_response[8];
    s32 pending_irq;
    s32 pending_length;
};

extern int s_source_firmware_model;
extern int s_source_xa_eof_model;
extern int s_source_cold_status_model;
extern int s_source_toc_seek_model;
extern int s_source_explicit_seek_model;
extern int s_source_read_pipeline;
extern int s_source_clock;
extern int s_nymashock_drive;
extern int s_cd_27_lid_model;
extern int s_cd_242_lid_model;
extern int s_cd_262_lid_status;
extern int s_cd_reset_seek_draw_first;
extern int s_source_fifo_model;
extern int s_cd_210_lid_model;
extern SourceCdda source_cdda;

extern SourceTape s_source_clock_tape;
extern u32 s_source_clock_calls;
extern u64 s_source_command_due;
extern u64 s_source_ready_due;
extern u64 s_source_reset_due;
extern s32 s_source_command_phase;
extern s32 s_source_args_remaining;
extern s32 source_reset_phase;
extern s32 s_source_read_start_lba;

// The head model of the drive models: the laser position, the position it circles around, the
// cycle of its next step (all ones: stopped), whether it holds just past the target, and the
// position before its last step.
extern s32 source_drive_head_valid;
extern s32 source_drive_head_lba;
extern s32 source_drive_head_target;
extern u64 source_drive_head_due;
extern s32 source_drive_hold_logical;
extern s32 source_drive_subq_lba;

extern s32 g_disc_speed_divisor;
extern s32 g_game_divisor;
extern s32 g_instant_max_per_frame;

// The reference-model switches packed one bit each (bit 0 firmware model .. bit 14 tray model), as
// the save-state section records them.
u32 source_snapshot_flags();

// Prints the message on standard error and ends the program with exit status 2.
[[noreturn]] void cd_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Tape file "PSX-CD-RNG1": 1 on success (the record's words replaced), 0 when it is refused.
constexpr u32 kTapeHeaderBytes = 20;
constexpr u32 kTapeMaxWords = 1'048'576;
int cd_tape_parse(SourceTape *tape, const u8 *bytes, std::size_t size);
int cd_tape_load(SourceTape *tape, const char *path);
void cd_tape_free(SourceTape *tape);
// Whether the tape's first k words, under a header carrying k, hash to identity.
bool cd_tape_identity_matches(const SourceTape *tape, const u8 identity[32], u32 k, u32 position);
// The next source-clock draw in 0..n; an exhausted tape ends the program.
u32 source_clock_random(u32 n);

// The head model: stepped up to now; stepped and stopped; set up by a completed SeekL (holding
// at target) or SeekP (not holding) whose second response was due at `due`.
void head_bring_to_now();
void head_stop_at_now();
void head_set_up_after_seek(u8 cmd, s32 target, u64 due);
// A SeekP whose second response is due sets the head up before a command cancels that response.
void head_take_due_seekp();

// Seek time between two LBAs for a drive in the given state (capped at 0x7FFFFFFF).
u32 cd_seek_cycles(s32 origin, s32 target, bool motor_on, bool paused, bool double_speed, bool drive_model);
// The same with the drive's own motor, paused, speed and model state.
u32 seek_time_cycles(s32 origin, s32 target);
// A delay in real cycles, shortened by the divisor or the instant rate (never below 500).
u32 accelerated_delay(u32 cycles);
u32 implicit_read_seek_cycles();
u32 source_pause_complete_delay_cycles();
u32 sector_period_cycles();

// ---- Diagnostics ----

constexpr u64 kNoTimingRecord = ~0ull;

extern CdromTraceEntry cdrom_trace[CDROM_TRACE_ENTRIES];
extern u64 cdrom_trace_seq;
extern CdromCommandHistoryEntry command_history[CDROM_COMMAND_HISTORY_ENTRIES];
extern u64 command_history_seq;
extern CdromCddaPlayDebug s_source_cdda_play_debug;

// The readers that ask for the trace ring now (CDROM_TRACE_FOR_*); none: nothing is recorded.
extern u32 trace_readers;
CdromTraceEntry *record_trace_entry(u8 kind, u32 addr, u32 val, u8 w);
// Appends an entry while some reader asks for the ring; null otherwise.
inline CdromTraceEntry *trace_cdrom(u8 kind, u32 addr, u32 val, u8 w)
{
    return trace_readers != 0 ? record_trace_entry(kind, addr, val, w) : nullptr;
}
void record_command_history(u8 kind, u8 cmd, const u8 *params, int count);
// CD timing ring and statistics.
extern CdromTimingEntry s_cd_timing[CDROM_TIMING_ENTRIES];
extern u64 s_cd_timing_total;
extern u64 s_cd_timing_pending_seq; // the held-back data ready's record
extern u64 s_cd_timing_irq_seq;     // the record whose data ready was set last
extern u64 s_cd_timing_reset_seq;
extern u64 s_cd_timing_reset_cycle;
extern u32 s_cd_timing_stream_starts;
extern s64 s_cd_stream_open_seq;
extern u32 s_cd_silent_reads, s_cd_silent_run, s_cd_silent_run_max;

// The delays scheduled per kind of drive action since the statistics window opened.
struct ProbeCounter {
    u64 count;
    u64 cycles;
};
extern ProbeCounter s_cd_probe_stop, s_cd_probe_motor, s_cd_probe_seek, s_cd_probe_pause, s_cd_probe_read_start;
inline void count_probe(ProbeCounter &probe, u64 cycles)
{
    ++probe.count;
    probe.cycles += cycles;
}

// Appends a record for a sector delivered now at lba; answers its sequence.
u64 timing_append(s32 lba);
// The record of seq while it is still in the ring, else null.
CdromTimingEntry *timing_record(u64 seq);
void timing_add_flags(u64 seq, u8 flags);
// The data-ready interrupt of seq's sector was set now.
void timing_note_irq_armed(u64 seq);
// The data-ready interrupt set last reached the interrupt controller now (once).
void timing_note_intc_exposed();
// Silent-read bookkeeping for the stream that ends here; `reopen` marks a new stream open.
void note_stream_closed(bool reopen);

// Sector history, bursts and the last-sector copy.
extern CdromSectorHistoryEntry sector_history[CDROM_SECTOR_HISTORY_ENTRIES];
extern u64 sector_history_seq;
extern CdromReadBurst s_bursts[CDROM_BURSTS];
extern u32 s_burst_count;
void record_sector_history(s32 lba, s32 size, u8 mode, u8 have_raw, const u8 *buffer, const CdromSectorInfo &info);
// Counts one data sector into the newest read burst, or a new one after a pause of 30 frames.
void count_burst_sector();

// Writes one netplay CD bisect line while that diagnostic is active.
void cd_bisect_cmd_log(const char *stage, u8 cmd, const u8 *params, int count);
// The bisect line itself; answers the characters written (cut to the size).
int cd_bisect_format(char *out, std::size_t size, const char *stage, u8 cmd, const u8 *params, int count);

// ---- Steps of the lid, read stream, CD audio, warm routes and reference reset ----

void process_lid_state();
void present_lid_open_irq_if_ready();
void process_source_lid_notice();
void finish_reference_reset();
void source_cdda_present();
// Play under the reference CD-DA model.
void play_reference();
// The nearest of the 16 sectors before lba with a valid Q frame becomes the last valid one.
void cdda_capture_subq_before(s32 lba);
void process_cdda_stream(u32 elapsed);
// The reference CD-DA model's step; process_cdda_stream hands over to it when the model is on.
void process_source_cdda_stream(u32 elapsed);
// The volume matrix on one CD-DA sector: 588 interleaved stereo frames, changed in place.
void cd_apply_decode_volume(s16 *frames);
void present_held_dataready();
void read_stream_step(u32 elapsed);
void start_read_stream(u8 cmd);
// The reference models' read start; start_read_stream hands over to it when one is on.
void source_start_read_stream(u8 cmd);
// The drive's own read start.
void open_read_stream(u8 cmd);
int reject_audio_disc_data_read();
int read_continues_current_stream();
// Reads the sector at the plain MSF (with the raw sector when given), offers it to the XA
// decoder, stores a data sector in the ring: 1 when it was delivered as data, 0 when not, and
// kSectorUnreadable, with nothing stored, for a sector the image should hold but cannot give.
constexpr int kSectorUnreadable = -1;
int read_sector_at_with_raw(s32 minute, s32 second, s32 frame, const u8 *raw);
// Reads the next sector and raises its interrupt (the read error for an unreadable sector): 1
// when one was raised.
int deliver_read_sector_with_raw(const u8 *raw, u64 timing_seq);
constexpr int kFollowIntoFifo = 1;
// Without an interrupt: an unreadable sector is left where it is, to be tried again.
int deliver_read_sector_without_irq(int flags);
// A restored read second response: the next sector with its data ready at once.
bool deliver_pending_read_response();
// A sector the image cannot give ends the stream as a failed seek does: INT5 with the status byte
// | 0x05, so that the game's own retry or error path runs.
void answer_unreadable_sector();
// Copies the ring slot into an empty data FIFO while the host requests data.
void load_sector_into_fifo(s32 slot);
// Empties the data FIFO, the ring and the reference sector buffer.
void empty_sector_buffers();
// The XA decoder: 1 when it decoded the sector to the SPU.
int maybe_deliver_xa_audio(const u8 *raw, s32 lba, const CdromSectorInfo &info);

// Warm routes: known loading sequences that pace plain data reads at their own rate.
struct CdromWarmRoute {
    s32 arm_lba;
    s32 lbas[64];
    s32 count;
    s32 sectors_per_frame;
};
constexpr int kWarmRoutes = 16;
extern CdromWarmRoute s_warm_routes[kWarmRoutes];
extern s32 s_warm_routes_count;
extern s32 s_warm_route_configured, s_warm_route_enabled;
extern s32 s_warm_route_armed, s_warm_route_armed_lba;
extern s32 s_warm_route_active, s_warm_route_active_index;
extern s32 s_warm_route_next, s_warm_route_last_lba;
extern u64 s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors;
extern u64 s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;
void warm_route_offer_target(s32 lba);
int warm_route_active();
// The active route's sectors per frame; 0 when its index is out of range.
s32 warm_route_rate();
// Cycles per sector under the active route (never below 500).
u32 warm_route_sector_cycles();
// Empties the route table and its statistics (cdrom_init).
void reset_warm_routes();
// No route armed or active: the disc they describe has gone.
void warm_route_disarm();
// No post-load boost running (cdrom_init).
void reset_savestate_boost();

} // namespace cdrom
