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

// ---- Registers, FIFOs and interrupts ----

struct QueuedCommand {
    u8 cmd;
    u8 params[16];
    s32 count;
    s32 valid;
};

struct SectorSlot {
    u8 data[2340];
    s32 size;
    s32 read_pos;
};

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

// The last sector the drive delivered.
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

extern s32 g_disc_speed_divisor;
extern s32 g_game_divisor;
extern s32 g_instant_max_per_frame;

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

extern CdromTraceEntry cdrom_trace[CDROM_TRACE_ENTRIES];
extern u64 cdrom_trace_seq;
extern CdromCommandHistoryEntry command_history[CDROM_COMMAND_HISTORY_ENTRIES];
extern u64 command_history_seq;
extern CdromCddaPlayDebug s_source_cdda_play_debug;

CdromTraceEntry *trace_cdrom(u8 kind, u32 addr, u32 val, u8 w);
void record_command_history(u8 kind, u8 cmd, const u8 *params, int count);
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
void process_cdda_stream(u32 elapsed);
void present_held_dataready();
void read_stream_step(u32 elapsed);
void start_read_stream(u8 cmd);
int reject_audio_disc_data_read();
int read_continues_current_stream();
void warm_route_offer_target(s32 lba);
int warm_route_active();

} // namespace cdrom
