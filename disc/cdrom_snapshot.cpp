// The CD-ROM drive's section of a save state: a main part that every configuration writes (grown
// over five layouts, the older ones still read) with its deadlines relative to the guest clock,
// and a source part with the reference timing models' state in absolute cycles, present only when
// such a model runs. A section is decoded and checked whole before anything is stored, so that a
// refused one leaves the drive as it was; the same bytes feed rewind and the netplay digests.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/psx_cycles.h"
#include "core/state_check.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

namespace {

// Version 0 is the three register bytes, two sectors of 2,340 bytes and 252 bytes of other fixed
// fields, with no tagged block: 3 + 4,680 + 252 = 4,935. A change to any field's width or count
// has to be carried into these constants.
constexpr u32 kMainBytesV0 = 4'935;
// The tagged blocks add 18,835 bytes to version 0: CDF2 takes 20 + 8 * 2,348 = 18,804 with its
// eight ring slots, CDF3 and CDF4 take 5 each, CDF5 takes 12 and CDF6 takes 9. The shortfalls
// below are the blocks still absent: 9 for version 4, which lacks CDF6, and 31 for version 1,
// which has CDF2 alone.
constexpr u32 kMainBytesV5 = 23'770;
// The main part's size of each layout version, by how much it falls short of version 5.
constexpr u32 kMainBytes[6] = {kMainBytesV0, kMainBytesV5 - 31, kMainBytesV5 - 26, kMainBytesV5 - 21, kMainBytesV5 - 9,
                               kMainBytesV5};
// Tag, flags, seek-paused byte, read start LBA, five 8-byte deadlines, two lid bytes and the lid
// interrupt word make 59. The two lid bytes written after the head block bring it to 61.
constexpr u32 kSourceBaseBytes = 61;
constexpr u32 kSourceClockBytes = 76;
// Eleven small fields take 44 bytes, which leaves 4,704 for the sector buffers. Those are written
// with sizeof, so resizing that array changes this number as well.
constexpr u32 kSourceCddaBytes = 4'748;
constexpr u32 kSourceHeadBytes = 32;
// 4,096 FIFO bytes, a 2,340-byte sector and three 4-byte positions.
constexpr u32 kSourceFifoBytes = 6'448;

// Masks into source_snapshot_flags(), where a bit's number is the switch's place in the array
// there: the source clock is entry 5, hence 1 << 5. Only switches that change the layout or a
// check are named here.
constexpr u32 kFlagExplicitSeek = 1u << 3;
constexpr u32 kFlagClock = 1u << 5;
constexpr u32 kFlagDrive = 1u << 6;
constexpr u32 kFlagCdda = 1u << 7;
constexpr u32 kFlagFifo = 1u << 10;
constexpr u32 kFlagTray = 1u << 14;

// A held-back data ready is presented at most this long after the acknowledge, plus one for
// "already due" (2,000 cycles under the source clock).
constexpr u32 kMaxDataReadyValue = 501;
constexpr u32 kMaxSourceDataReadyValue = 2'001;
// LBA -150 is MSF 00:00:00, two seconds of 75 frames before LBA 0. The upper bound is 100 * 60 *
// 75 frames.
constexpr s32 kMinLba = -150;
constexpr s32 kMaxLba = 450'000;
// Twice the console's CPU clock of 33,868,800 cycles a second.
constexpr u64 kLidReopenCycles = 67'737'600; // two seconds
// Given to the pending and the decoding volumes by sections older than version 4, which carry
// neither.
constexpr u8 kDefaultVolume[4] = {0x80, 0x00, 0x00, 0x80};

// ---- Cursors ----

// Writes into [at, end), or with no output only counts.
struct WriteCursor {
    // Null selects counting: no bound is checked then, and only count moves.
    u8 *at;
    u8 *end;
    u32 count;
};

struct ReadCursor {
    const u8 *at;
    const u8 *end;
};

// The other writers all end here, so the bound check and the count stand in one place. A run of
// bytes that does not fit is refused whole and the cursor stays where it was. A null src writes n
// zero bytes.
bool pst_w_bytes(WriteCursor &w, const void *src, u32 n)
{
    if (w.at) {
        if ((std::size_t)(w.end - w.at) < n)
            return false;
        if (src)
            std::memcpy(w.at, src, n);
        else
            std::memset(w.at, 0, n);
        w.at += n;
    }
    w.count += n;
    return true;
}

// Split by shifts, so the bytes are little-endian whatever the host: 0x12345678 goes out as 78 56
// 34 12. Rewind and netplay compare these bytes, so they must not depend on the machine.
bool pst_w_u32(WriteCursor &w, u32 v)
{
    const u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
    return pst_w_bytes(w, b, 4);
}

bool pst_w_u8(WriteCursor &w, u8 v) { return pst_w_bytes(w, &v, 1); }
bool pst_w_i32(WriteCursor &w, s32 v) { return pst_w_u32(w, (u32)v); }
// Low word first, the order in which pst_r_u64 puts the halves together.
bool pst_w_u64(WriteCursor &w, u64 v) { return pst_w_u32(w, (u32)v) && pst_w_u32(w, (u32)(v >> 32)); }

// A read past the end is refused without moving the cursor. A null dst steps over the bytes, so a
// field that is not needed can still keep its place in the layout.
bool pst_r_bytes(ReadCursor &r, void *dst, u32 n)
{
    if ((std::size_t)(r.end - r.at) < n)
        return false;
    if (dst)
        std::memcpy(dst, r.at, n);
    r.at += n;
    return true;
}

bool pst_r_u32(ReadCursor &r, u32 *dst)
{
    u8 b[4];
    if (!pst_r_bytes(r, b, 4))
        return false;
    if (dst)
        *dst = (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24;
    return true;
}

// Both halves are read before anything is stored, so a value cut short leaves dst untouched.
bool pst_r_u64(ReadCursor &r, u64 *dst)
{
    u32 lo = 0, hi = 0;
    if (!pst_r_u32(r, &lo) || !pst_r_u32(r, &hi))
        return false;
    if (dst)
        *dst = (u64)hi << 32 | lo;
    return true;
}

bool pst_r_u8(ReadCursor &r, u8 *dst) { return pst_r_bytes(r, dst, 1); }
// The signed and unsigned forms of one type may alias, so the bits go straight into the s32 and
// negative values come back as they were written.
bool pst_r_i32(ReadCursor &r, s32 *dst) { return pst_r_u32(r, reinterpret_cast<u32 *>(dst)); }

// The four bytes are consumed even when they differ, so a failed tag cannot be tried again as
// another one.
bool pst_r_tag(ReadCursor &r, const char tag[4])
{
    u8 b[4];
    return pst_r_bytes(r, b, 4) && std::memcmp(b, tag, 4) == 0;
}

// ---- The section's contents, decoded ----

struct MainPart {
    // The first three are the register bytes that emit_section writes ahead of cdrom_snap_emit. On
    // reading they belong to the main part, and the sizes in kMainBytes include them.
    u8 index, stat, request, irq_enable, irq_flag;
    // irq_present is a distance in cycles from the moment of saving, with 0 read as no deadline.
    u32 latched, generation, latched_generation, irq_present;
    u8 params[16];
    s32 param_count;
    u8 response[16];
    s32 response_read, response_count;
    SectorSlot fifo;
    u8 last_buffer[kWholeSectorBytes];
    s32 last_lba, last_size;
    u8 subq[12];
    u32 subq_available, last_frame;
    u8 last_mode, last_have_raw, last_raw_mode, last_file, last_channel, last_submode, last_coding;
    u8 seek_min, seek_sec, seek_sect;
    s32 setloc_lba, setloc_far, reading, read_min, read_sec, read_sect;
    u8 mode, read_cmd;
    s32 read_delay;
    u8 filter_file, filter_channel, muted;
    s32 cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_data_end, xa_data_end;
    u64 cdda_sectors;
    s32 hist_l[2], hist_r[2];
    u8 xa_file, xa_channel, xa_coding;
    s32 xa_active, divisor, game_divisor, instant_rate;
    u8 pending_cmd;
    // pending_remaining is also a distance from the save, and it counts only while pending_active
    // is 1.
    s32 pending_active, pending_remaining, pending_phase;
    QueuedCommand queued;
    u8 dataready, dataready_stat;
    // CDF2..CDF6
    s32 ring_read, ring_write, dataready_slot;
    // Cycles until the presentation plus one, or 0 when nothing is held back.
    u32 dataready_present;
    SectorSlot ring[8];
    u8 setloc_pending, has_sector;
    u8 pending_vol[4], decode_vol[4];
    // The flags of the configuration that wrote the section, kept in the main part too because a
    // section can have flags without having a source part.
    u32 flags;
    u8 paused;
};

struct SourcePart {
    u32 flags;
    u8 paused;
    s32 read_start_lba;
    // Points on the guest clock, not distances. They replace the deadlines worked out from the
    // main part once that has been applied.
    u64 dataready_due, pending_due, irq_due, next_sector_due;
    u64 lid_due;
    u8 lid_open, lid_latch;
    u32 lid_irq_pending;
    // with the source clock
    u64 command_due, ready_due, reset_due;
    u8 tape_identity[32];
    u32 tape_words, tape_position, clock_calls;
    s32 command_phase, args_remaining;
    // with the reference CD-DA model
    SourceCdda cdda;
    // with a drive model
    s32 head_valid, head_lba, head_target;
    u64 head_due;
    s32 hold_logical, reset_phase, subq_lba;
    // These two are in every source part, with or without a drive model. They stand between the
    // head block and the FIFO block.
    u8 lid_notice_pending, lid_response;
    // with the reference FIFO
    u8 fifo[4096];
    s32 fifo_rd, fifo_end;
    u8 sector[2340];
    s32 sector_unloaded;
};

struct Section {
    MainPart main;
    SourcePart source;
    // Index into kMainBytes, or -1 when the size fits no layout this configuration reads. The
    // buffer is reused, so fields of blocks newer than this version still hold an earlier decode's
    // values; checking and applying must go by the version before touching them.
    int version;
    bool has_source;
};

// The decode buffer: emulation thread only, and too large for its stack.
Section s_decoded;

bool in_range(s64 v, s64 lo, s64 hi) { return v >= lo && v <= hi; }

// Explicit seek alone brings no source part. Any other bit brings the 61-byte base, even one that
// has no block of its own; the source clock with the drive model gives 61 + 76 + 32 = 169. The sum
// has to equal what source_snapshot_emit writes and parse_source consumes, because it sets both
// the buffer's size and the point where parsing must end.
u32 source_part_bytes(u32 flags)
{
    if ((flags & ~kFlagExplicitSeek) == 0)
        return 0;
    u32 n = kSourceBaseBytes;
    if (flags & kFlagClock)
        n += kSourceClockBytes;
    if (flags & kFlagCdda)
        n += kSourceCddaBytes;
    if (flags & kFlagDrive)
        n += kSourceHeadBytes;
    if (flags & kFlagFifo)
        n += kSourceFifoBytes;
    return n;
}

// ---- Writing ----

u32 relative_due(u64 due) { return due ? cycles_until(due) : 0; }

bool emit_slot(WriteCursor &w, const SectorSlot &slot)
{
    return pst_w_bytes(w, slot.data, kWholeSectorBytes) && pst_w_i32(w, slot.read_pos) && pst_w_i32(w, slot.size);
}

bool emit_registers_and_fifos(WriteCursor &w)
{
    bool ok = pst_w_u8(w, irq_enable) && pst_w_u8(w, irq_flag) && pst_w_u32(w, cdrom_intc_request_latched) &&
              pst_w_u32(w, cdrom_irq_generation) && pst_w_u32(w, cdrom_intc_latched_generation) &&
              pst_w_u32(w, relative_due(cdrom_irq_present_due));
    ok = ok && pst_w_bytes(w, param_fifo, 16) && pst_w_i32(w, param_count) && pst_w_bytes(w, response_fifo, 16) &&
         pst_w_i32(w, response_read) && pst_w_i32(w, response_count);
    // The data FIFO has one word more than a ring slot, between position and size, which tells
    // whether unread bytes remain. That is why it does not go through emit_slot.
    return ok && pst_w_bytes(w, s_data_fifo.data, kWholeSectorBytes) && pst_w_i32(w, s_data_fifo.read_pos) &&
           pst_w_u32(w, slot_has_unread(s_data_fifo) ? 1 : 0) && pst_w_i32(w, s_data_fifo.size);
}

// The word after the Q availability goes out as 0 instead of last_sector_frame. check_last_sector
// accepts no other value, so loading a state sets that frame counter to 0.
bool emit_last_sector(WriteCursor &w)
{
    return pst_w_bytes(w, last_sector_buffer, kWholeSectorBytes) && pst_w_i32(w, last_sector_lba) &&
           pst_w_i32(w, last_sector_size) && pst_w_bytes(w, last_valid_subq, 12) &&
           pst_w_u32(w, (u32)last_valid_subq_available) && pst_w_u32(w, 0) && pst_w_u8(w, last_sector_mode) &&
           pst_w_u8(w, last_sector_have_raw) && pst_w_u8(w, last_sector_raw_mode) && pst_w_u8(w, last_sector_xa_file) &&
           pst_w_u8(w, last_sector_xa_channel) && pst_w_u8(w, last_sector_xa_submode) &&
           pst_w_u8(w, last_sector_xa_coding);
}

bool emit_position_and_audio(WriteCursor &w)
{
    bool ok = pst_w_u8(w, seek_min) && pst_w_u8(w, seek_sec) && pst_w_u8(w, seek_sect) && pst_w_i32(w, s_setloc_lba) &&
              pst_w_i32(w, setloc_seek_far) && pst_w_i32(w, reading) && pst_w_i32(w, read_min) &&
              pst_w_i32(w, read_sec) && pst_w_i32(w, read_sect) && pst_w_u8(w, mode_reg) && pst_w_u8(w, read_cmd) &&
              pst_w_i32(w, read_delay) && pst_w_u8(w, filter_file) && pst_w_u8(w, filter_channel) &&
              pst_w_u8(w, cd_muted);
    ok = ok && pst_w_i32(w, cdda_playing) && pst_w_i32(w, cdda_track) && pst_w_i32(w, cdda_lba) &&
         pst_w_i32(w, cdda_delay) && pst_w_i32(w, cdda_data_end_pending) && pst_w_i32(w, xa_data_end_pending) &&
         pst_w_u64(w, cdda_sectors_played);
    return ok && pst_w_i32(w, xa_hist_l[0]) && pst_w_i32(w, xa_hist_l[1]) && pst_w_i32(w, xa_hist_r[0]) &&
           pst_w_i32(w, xa_hist_r[1]) && pst_w_u8(w, xa_stream_file) && pst_w_u8(w, xa_stream_channel) &&
           pst_w_u8(w, xa_stream_coding) && pst_w_i32(w, xa_stream_active);
}

bool emit_commands(WriteCursor &w)
{
    // When no second response is active its due cycle is not looked at, so a leftover value cannot
    // reach the saved bytes.
    const u32 remaining = pending.active ? cycles_until(pending.due) : 0;
    return pst_w_i32(w, g_disc_speed_divisor) && pst_w_i32(w, g_game_divisor) && pst_w_i32(w, g_instant_max_per_frame) &&
           pst_w_u8(w, pending.cmd) && pst_w_i32(w, pending.active) && pst_w_u32(w, remaining) &&
           pst_w_i32(w, pending.phase) && pst_w_u8(w, queued_cmd.cmd) && pst_w_bytes(w, queued_cmd.params, 16) &&
           pst_w_i32(w, queued_cmd.count) && pst_w_i32(w, queued_cmd.valid) && pst_w_u8(w, pending_dataready) &&
           pst_w_u8(w, pending_dataready_stat);
}

// The blocks are cumulative: version n holds those of versions 1 to n, each under its own tag. A
// new block therefore goes at the end, with the next version number and its own entry in
// kMainBytes.
bool emit_blocks(WriteCursor &w, int version)
{
    if (version < 1)
        return true;
    // The added one keeps "due now" apart from 0, which says that nothing is held back.
    // apply_blocks takes it off again.
    const u32 present = pending_present_due ? cycles_until(pending_present_due) + 1 : 0;
    bool ok = pst_w_bytes(w, "CDF2", 4) && pst_w_i32(w, s_ring_read) && pst_w_i32(w, s_ring_write) &&
              pst_w_i32(w, pending_dataready_slot) && pst_w_u32(w, present);
    for (const SectorSlot &slot : s_sector_ring)
        ok = ok && emit_slot(w, slot);
    if (ok && version >= 2)
        ok = pst_w_bytes(w, "CDF3", 4) && pst_w_u8(w, setloc_pending ? 1 : 0);
    if (ok && version >= 3)
        ok = pst_w_bytes(w, "CDF4", 4) && pst_w_u8(w, read_has_sector ? 1 : 0);
    if (ok && version >= 4)
        ok = pst_w_bytes(w, "CDF5", 4) && pst_w_bytes(w, cd_pending_vol, 4) && pst_w_bytes(w, cd_decode_vol, 4);
    if (ok && version >= 5)
        ok = pst_w_bytes(w, "CDF6", 4) && pst_w_u32(w, source_snapshot_flags()) && pst_w_u8(w, s_source_seek_paused);
    return ok;
}

// The main part after the three register bytes.
bool cdrom_snap_emit(WriteCursor &w, int version)
{
    // The order of these calls is the layout, and parse_main goes through the same groups in the
    // same order. A field added to an emitter has to be added to its parser at the same place, or
    // everything after it is read shifted.
    return emit_registers_and_fifos(w) && emit_last_sector(w) && emit_position_and_audio(w) && emit_commands(w) &&
           emit_blocks(w, version);
}

bool emit_source_clock(WriteCursor &w)
{
    const SourceTape &tape = s_source_clock_tape;
    // The tape's words stay out of the state. Its identity, word count and position are enough to
    // find the place again in the same tape.
    return pst_w_u64(w, s_source_command_due) && pst_w_u64(w, s_source_ready_due) && pst_w_u64(w, s_source_reset_due) &&
           pst_w_bytes(w, tape.identity, 32) && pst_w_u32(w, tape.count) && pst_w_u32(w, tape.position) &&
           pst_w_u32(w, s_source_clock_calls) && pst_w_i32(w, s_source_command_phase) &&
           pst_w_i32(w, s_source_args_remaining);
}

bool emit_source_cdda(WriteCursor &w)
{
    // The enabled switch is left out: it is configuration, and it already stands in the flags as
    // bit 7.
    const SourceCdda &c = source_cdda;
    return pst_w_i32(w, c.reseek) && pst_w_i32(w, c.subq_valid) && pst_w_i32(w, c.start_track) &&
           pst_w_i32(w, c.sector_count) && pst_w_i32(w, c.warmup) && pst_w_i32(w, c.buffer_index) &&
           pst_w_i32(w, c.report_mark) && pst_w_bytes(w, c.buffers, sizeof c.buffers) &&
           pst_w_bytes(w, c.pending_response, 8) && pst_w_i32(w, c.pending_irq) && pst_w_i32(w, c.pending_length);
}

bool emit_source_head(WriteCursor &w)
{
    return pst_w_i32(w, source_drive_head_valid) && pst_w_i32(w, source_drive_head_lba) &&
           pst_w_i32(w, source_drive_head_target) && pst_w_u64(w, source_drive_head_due) &&
           pst_w_i32(w, source_drive_hold_logical) && pst_w_i32(w, source_reset_phase) &&
           pst_w_i32(w, source_drive_subq_lba);
}

bool emit_source_fifo(WriteCursor &w)
{
    return pst_w_bytes(w, s_source_fifo, sizeof s_source_fifo) && pst_w_i32(w, s_source_fifo_rd) &&
           pst_w_i32(w, s_source_fifo_end) && pst_w_bytes(w, s_source_sector, sizeof s_source_sector) &&
           pst_w_i32(w, s_source_sector_unloaded);
}

// Writes nothing and still succeeds when the configuration needs no source part. Otherwise the
// order is base fields, clock, CD-DA, head, the two lid bytes, FIFO. The flags go right after the
// tag because a reader needs them to know which blocks follow.
bool source_snapshot_emit(WriteCursor &w)
{
    const u32 flags = source_snapshot_flags();
    if (source_part_bytes(flags) == 0)
        return true;
    bool ok = pst_w_bytes(w, "SCD2", 4) && pst_w_u32(w, flags) && pst_w_u8(w, s_source_seek_paused) &&
              pst_w_i32(w, s_source_read_start_lba) && pst_w_u64(w, pending_present_due) &&
              pst_w_u64(w, pending.due) && pst_w_u64(w, cdrom_irq_present_due) && pst_w_u64(w, s_cd_timing_next_due) &&
              pst_w_u64(w, s_lid.due) && pst_w_u8(w, s_lid.open) && pst_w_u8(w, s_lid.latch) &&
              pst_w_u32(w, (u32)s_lid_irq_pending);
    if (ok && (flags & kFlagClock))
        ok = emit_source_clock(w);
    if (ok && (flags & kFlagCdda))
        ok = emit_source_cdda(w);
    if (ok && (flags & kFlagDrive))
        ok = emit_source_head(w);
    ok = ok && pst_w_u8(w, s_source_lid_notice_pending) && pst_w_u8(w, s_source_lid_response);
    if (ok && (flags & kFlagFifo))
        ok = emit_source_fifo(w);
    return ok;
}

// Sections are always written as version 5; the older layouts are only read. The main part comes
// first at a fixed size, so decode_section finds the source part at kMainBytesV5.
bool emit_section(WriteCursor &w)
{
    return pst_w_u8(w, index_reg) && pst_w_u8(w, stat_reg) && pst_w_u8(w, request_reg) && cdrom_snap_emit(w, 5) &&
           source_snapshot_emit(w);
}

// ---- Decoding ----

bool parse_slot(ReadCursor &r, SectorSlot &slot)
{
    return pst_r_bytes(r, slot.data, kWholeSectorBytes) && pst_r_i32(r, &slot.read_pos) && pst_r_i32(r, &slot.size);
}

bool parse_registers_and_fifos(ReadCursor &r, MainPart &m)
{
    bool ok = pst_r_u8(r, &m.index) && pst_r_u8(r, &m.stat) && pst_r_u8(r, &m.request) && pst_r_u8(r, &m.irq_enable) &&
              pst_r_u8(r, &m.irq_flag) && pst_r_u32(r, &m.latched) && pst_r_u32(r, &m.generation) &&
              pst_r_u32(r, &m.latched_generation) && pst_r_u32(r, &m.irq_present);
    ok = ok && pst_r_bytes(r, m.params, 16) && pst_r_i32(r, &m.param_count) && pst_r_bytes(r, m.response, 16) &&
         pst_r_i32(r, &m.response_read) && pst_r_i32(r, &m.response_count);
    // The null destination drops the unread word. slot_has_unread works it out again from the slot
    // itself.
    return ok && pst_r_bytes(r, m.fifo.data, kWholeSectorBytes) && pst_r_i32(r, &m.fifo.read_pos) &&
           pst_r_u32(r, nullptr) && pst_r_i32(r, &m.fifo.size);
}

bool parse_last_sector(ReadCursor &r, MainPart &m)
{
    return pst_r_bytes(r, m.last_buffer, kWholeSectorBytes) && pst_r_i32(r, &m.last_lba) &&
           pst_r_i32(r, &m.last_size) && pst_r_bytes(r, m.subq, 12) && pst_r_u32(r, &m.subq_available) &&
           pst_r_u32(r, &m.last_frame) && pst_r_u8(r, &m.last_mode) && pst_r_u8(r, &m.last_have_raw) &&
           pst_r_u8(r, &m.last_raw_mode) && pst_r_u8(r, &m.last_file) && pst_r_u8(r, &m.last_channel) &&
           pst_r_u8(r, &m.last_submode) && pst_r_u8(r, &m.last_coding);
}

bool parse_position_and_audio(ReadCursor &r, MainPart &m)
{
    bool ok = pst_r_u8(r, &m.seek_min) && pst_r_u8(r, &m.seek_sec) && pst_r_u8(r, &m.seek_sect) &&
              pst_r_i32(r, &m.setloc_lba) && pst_r_i32(r, &m.setloc_far) && pst_r_i32(r, &m.reading) &&
              pst_r_i32(r, &m.read_min) && pst_r_i32(r, &m.read_sec) && pst_r_i32(r, &m.read_sect) &&
              pst_r_u8(r, &m.mode) && pst_r_u8(r, &m.read_cmd) && pst_r_i32(r, &m.read_delay) &&
              pst_r_u8(r, &m.filter_file) && pst_r_u8(r, &m.filter_channel) && pst_r_u8(r, &m.muted);
    ok = ok && pst_r_i32(r, &m.cdda_playing) && pst_r_i32(r, &m.cdda_track) && pst_r_i32(r, &m.cdda_lba) &&
         pst_r_i32(r, &m.cdda_delay) && pst_r_i32(r, &m.cdda_data_end) && pst_r_i32(r, &m.xa_data_end) &&
         pst_r_u64(r, &m.cdda_sectors);
    return ok && pst_r_i32(r, &m.hist_l[0]) && pst_r_i32(r, &m.hist_l[1]) && pst_r_i32(r, &m.hist_r[0]) &&
           pst_r_i32(r, &m.hist_r[1]) && pst_r_u8(r, &m.xa_file) && pst_r_u8(r, &m.xa_channel) &&
           pst_r_u8(r, &m.xa_coding) && pst_r_i32(r, &m.xa_active);
}

bool parse_commands(ReadCursor &r, MainPart &m)
{
    // The remaining cycles were written unsigned and are read signed. A distance above
    // 2,147,483,647 comes out negative, and check_commands then refuses it.
    return pst_r_i32(r, &m.divisor) && pst_r_i32(r, &m.game_divisor) && pst_r_i32(r, &m.instant_rate) &&
           pst_r_u8(r, &m.pending_cmd) && pst_r_i32(r, &m.pending_active) && pst_r_i32(r, &m.pending_remaining) &&
           pst_r_i32(r, &m.pending_phase) && pst_r_u8(r, &m.queued.cmd) && pst_r_bytes(r, m.queued.params, 16) &&
           pst_r_i32(r, &m.queued.count) && pst_r_i32(r, &m.queued.valid) && pst_r_u8(r, &m.dataready) &&
           pst_r_u8(r, &m.dataready_stat);
}

// A tagged block's tag; a missing one is told.
bool parse_tag(ReadCursor &r, const char tag[4])
{
    // Running out of bytes counts as a missing tag too and gives the same message.
    if (pst_r_tag(r, tag))
        return true;
    psx_state_refuse("CD-ROM", "block %.4s is missing", tag);
    return false;
}

bool parse_ring(ReadCursor &r, MainPart &m)
{
    if (!parse_tag(r, "CDF2") || !pst_r_i32(r, &m.ring_read) || !pst_r_i32(r, &m.ring_write) ||
        !pst_r_i32(r, &m.dataready_slot) || !pst_r_u32(r, &m.dataready_present))
        return false;
    for (SectorSlot &slot : m.ring)
        if (!parse_slot(r, slot))
            return false;
    return true;
}

// The tagged blocks of versions 1..5.
bool parse_blocks(ReadCursor &r, MainPart &m, int version)
{
    if (version >= 1 && !parse_ring(r, m))
        return false;
    if (version >= 2 && !(parse_tag(r, "CDF3") && pst_r_u8(r, &m.setloc_pending)))
        return false;
    if (version >= 3 && !(parse_tag(r, "CDF4") && pst_r_u8(r, &m.has_sector)))
        return false;
    if (version >= 4 && !(parse_tag(r, "CDF5") && pst_r_bytes(r, m.pending_vol, 4) && pst_r_bytes(r, m.decode_vol, 4)))
        return false;
    return version < 5 || (parse_tag(r, "CDF6") && pst_r_u32(r, &m.flags) && pst_r_u8(r, &m.paused));
}

// The size given here is the main part's own, without any source part. The bytes must be used up
// exactly, so a size constant that has drifted from the parsers makes the load fail instead of
// shifting fields. For version 0 parse_blocks reads nothing.
bool parse_main(const u8 *bytes, u32 size, int version, MainPart &m)
{
    ReadCursor r{bytes, bytes + size};
    return parse_registers_and_fifos(r, m) && parse_last_sector(r, m) && parse_position_and_audio(r, m) &&
           parse_commands(r, m) && parse_blocks(r, m, version) && r.at == r.end;
}

bool parse_source_clock(ReadCursor &r, SourcePart &s)
{
    return pst_r_u64(r, &s.command_due) && pst_r_u64(r, &s.ready_due) && pst_r_u64(r, &s.reset_due) &&
           pst_r_bytes(r, s.tape_identity, 32) && pst_r_u32(r, &s.tape_words) && pst_r_u32(r, &s.tape_position) &&
           pst_r_u32(r, &s.clock_calls) && pst_r_i32(r, &s.command_phase) && pst_r_i32(r, &s.args_remaining);
}

bool parse_source_cdda(ReadCursor &r, SourcePart &s)
{
    SourceCdda &c = s.cdda;
    return pst_r_i32(r, &c.reseek) && pst_r_i32(r, &c.subq_valid) && pst_r_i32(r, &c.start_track) &&
           pst_r_i32(r, &c.sector_count) && pst_r_i32(r, &c.warmup) && pst_r_i32(r, &c.buffer_index) &&
           pst_r_i32(r, &c.report_mark) && pst_r_bytes(r, c.buffers, sizeof c.buffers) &&
           pst_r_bytes(r, c.pending_response, 8) && pst_r_i32(r, &c.pending_irq) && pst_r_i32(r, &c.pending_length);
}

bool parse_source_head(ReadCursor &r, SourcePart &s)
{
    return pst_r_i32(r, &s.head_valid) && pst_r_i32(r, &s.head_lba) && pst_r_i32(r, &s.head_target) &&
           pst_r_u64(r, &s.head_due) && pst_r_i32(r, &s.hold_logical) && pst_r_i32(r, &s.reset_phase) &&
           pst_r_i32(r, &s.subq_lba);
}

bool parse_source_fifo(ReadCursor &r, SourcePart &s)
{
    return pst_r_bytes(r, s.fifo, sizeof s.fifo) && pst_r_i32(r, &s.fifo_rd) && pst_r_i32(r, &s.fifo_end) &&
           pst_r_bytes(r, s.sector, sizeof s.sector) && pst_r_i32(r, &s.sector_unloaded);
}

bool parse_source(const u8 *bytes, u32 size, SourcePart &s)
{
    ReadCursor r{bytes, bytes + size};
    if (!parse_tag(r, "SCD2") || !pst_r_u32(r, &s.flags))
        return false;
    // The flags decide the part's layout: other models than this configuration's cannot be read.
    if (s.flags != source_snapshot_flags()) {
        psx_state_refuse("CD-ROM", "source model flags 0x%X differ from this configuration's 0x%X", s.flags,
                         source_snapshot_flags());
        return false;
    }
    if (!(pst_r_u8(r, &s.paused) && pst_r_i32(r, &s.read_start_lba) && pst_r_u64(r, &s.dataready_due) &&
          pst_r_u64(r, &s.pending_due) && pst_r_u64(r, &s.irq_due) && pst_r_u64(r, &s.next_sector_due) &&
          pst_r_u64(r, &s.lid_due) && pst_r_u8(r, &s.lid_open) && pst_r_u8(r, &s.lid_latch) &&
          pst_r_u32(r, &s.lid_irq_pending)))
        return false;
    if ((s.flags & kFlagClock) && !parse_source_clock(r, s))
        return false;
    if ((s.flags & kFlagCdda) && !parse_source_cdda(r, s))
        return false;
    if ((s.flags & kFlagDrive) && !parse_source_head(r, s))
        return false;
    if (!pst_r_u8(r, &s.lid_notice_pending) || !pst_r_u8(r, &s.lid_response))
        return false;
    if ((s.flags & kFlagFifo) && !parse_source_fifo(r, s))
        return false;
    // As with the main part, nothing may be left over: the blocks chosen by the flags must fill
    // the size that source_part_bytes worked out from those same flags.
    return r.at == r.end;
}

// ---- Checking ----

// Every field against what the drive can produce. Positions are those of a disc of at most 100
// minutes, so that no position the check lets through overflows the arithmetic that derives LBAs,
// distances and BCD from it; counts index fixed arrays; flags are 0 or 1.
using psx_state::FieldCheck;

// Each nibble is taken as a digit, so 0xFF gives 15 * 10 + 15 = 165.
constexpr s32 kMaxBcdValue = 165; // a byte read as BCD, 0xFF included

void check_lba(FieldCheck &c, const char *field, s64 lba) { c.range(field, lba, kMinLba, kMaxLba); }

void check_slot(FieldCheck &c, const SectorSlot &slot)
{
    c.range("size", slot.size, 0, kWholeSectorBytes);
    // A position equal to the size is a slot read to its end. Checking goes on after a field has
    // failed, so a negative size is replaced by 0 here to keep the upper bound from falling below
    // the lower one.
    c.range("read position", slot.read_pos, 0, slot.size < 0 ? 0 : slot.size);
}

void check_registers_and_fifos(FieldCheck &c, const MainPart &m)
{
    c.range("index register", m.index, 0, 3);
    c.bits("interrupt enable", m.irq_enable, 0x1F);
    c.range("interrupt flags", m.irq_flag, 0, 7);
    c.flag("interrupt latch", m.latched);
    c.at_most("interrupt presentation", m.irq_present, 0x7FFFFFFF);
    c.range("parameter count", m.param_count, 0, 16);
    c.range("response count", m.response_count, 0, 16);
    c.range("response read position", m.response_read, 0, m.response_count < 0 ? 0 : m.response_count);
    c.item("data FIFO");
    check_slot(c, m.fifo);
    c.no_item();
}

void check_last_sector(FieldCheck &c, const MainPart &m)
{
    check_lba(c, "last-sector LBA", m.last_lba);
    c.range("last-sector size", m.last_size, 0, kWholeSectorBytes);
    c.flag("Q frame available", m.subq_available);
    c.rule(m.last_frame == 0, "last-sector frame", "%u is not 0", m.last_frame);
    c.rule(m.last_have_raw <= 1 || m.last_have_raw == kHeaderAfterSeek || m.last_have_raw == kNoSectorHeader,
           "last-sector raw flag", "%u is none of 0, 1, %u, %u", m.last_have_raw, kHeaderAfterSeek, kNoSectorHeader);
}

void check_position_and_audio(FieldCheck &c, const MainPart &m)
{
    c.range("Setloc minute", m.seek_min, 0, 99);
    c.range("Setloc second", m.seek_sec, 0, 59);
    c.range("Setloc frame", m.seek_sect, 0, 74);
    check_lba(c, "Setloc LBA", m.setloc_lba);
    c.flag("far-seek flag", m.setloc_far);
    c.flag("reading", m.reading);
    c.range("read minute", m.read_min, 0, 100);
    c.range("read second", m.read_sec, 0, 59);
    c.range("read frame", m.read_sect, 0, 74);
    // The three parts can each be in range while the whole is not. 00:00:00 gives -150 and
    // 100:02:00 gives 6,002 * 75 - 150 = 450,000, both just allowed, while 100:02:01 is refused.
    // The sum is done in 64 bits because a minute that failed its own check still gets here and
    // could overflow 32.
    check_lba(c, "read position", ((s64)m.read_min * 60 + m.read_sec) * 75 + m.read_sect - 150);
    // 06h is ReadN and 1Bh is ReadS.
    c.rule(m.read_cmd == 0 || m.read_cmd == 0x06 || m.read_cmd == 0x1B, "read command", "0x%02X is not a read",
           m.read_cmd);
    c.flag("muted", m.muted);
    c.flag("CD-DA playing", m.cdda_playing);
    c.range("CD-DA track", m.cdda_track, 0, kMaxBcdValue);
    check_lba(c, "CD-DA LBA", m.cdda_lba);
    c.flag("CD-DA DataEnd pending", m.cdda_data_end);
    c.flag("XA DataEnd pending", m.xa_data_end);
    // The ADPCM filter works from the two previous samples of each channel. They are 16-bit values
    // although each is stored in 32 bits.
    for (s32 h : {m.hist_l[0], m.hist_l[1], m.hist_r[0], m.hist_r[1]})
        c.range("XA history", h, -32768, 32767);
    c.flag("XA stream active", m.xa_active);
}

void check_commands(FieldCheck &c, const MainPart &m)
{
    c.range("disc-speed divisor", m.divisor, 0, INT32_MAX);
    c.range("divisor after game start", m.game_divisor, 0, INT32_MAX);
    c.range("instant sectors per frame", m.instant_rate, 1, 4096);
    c.flag("second response active", m.pending_active);
    c.range("second response cycles", m.pending_remaining, 0, INT32_MAX);
    c.flag("second response phase", m.pending_phase);
    c.range("queued parameter count", m.queued.count, 0, 16);
    c.flag("queued command valid", m.queued.valid);
    c.flag("DataReady pending", m.dataready);
}

// source_paused is the source part's seek-paused byte, or -1 when there is no source part to
// compare with.
void check_blocks(FieldCheck &c, const MainPart &m, int version, int source_paused)
{
    if (version >= 1) {
        // The limit goes by the running configuration. A value of 501 stands for a wait of 500
        // cycles, and 2,001 for one of 2,000 under the source clock.
        const u32 max_present = s_source_clock ? kMaxSourceDataReadyValue : kMaxDataReadyValue;
        c.range("ring read index", m.ring_read, 0, 7);
        c.range("ring write index", m.ring_write, 0, 7);
        c.range("DataReady slot", m.dataready_slot, 0, 7);
        c.at_most("DataReady presentation", m.dataready_present, max_present);
        for (u32 i = 0; i < 8; ++i) {
            c.item("ring slot", (int)i);
            check_slot(c, m.ring[i]);
        }
        c.no_item();
    }
    if (version >= 2)
        c.flag("Setloc pending", m.setloc_pending);
    if (version >= 3)
        c.flag("sector held", m.has_sector);
    if (version >= 5) {
        // This matters most for explicit seek alone. Such a section has no source part with flags
        // of its own and is as long as a plain version 5 one, so this word is all that tells the
        // two configurations apart.
        c.rule(m.flags == source_snapshot_flags(), "model flags", "0x%X differ from this configuration's 0x%X",
               m.flags, source_snapshot_flags());
        c.flag("seek paused", m.paused);
        c.rule(source_paused < 0 || m.paused == source_paused, "seek paused", "differs from the source part's");
    }
}

void check_main(FieldCheck &c, const MainPart &m, int version, int source_paused)
{
    check_registers_and_fifos(c, m);
    check_last_sector(c, m);
    check_position_and_audio(c, m);
    check_commands(c, m);
    check_blocks(c, m, version, source_paused);
}

void check_source_clock(FieldCheck &c, const SourcePart &s)
{
    // The loaded tape may hold more words than the one in use at the save, but not fewer. The
    // position is held to the saved count, and the identity is asked for with that count too.
    c.at_most("tape word count", s.tape_words, s_source_clock_tape.count);
    c.at_most("tape position", s.tape_position, s.tape_words);
    c.range("command phase", s.command_phase, -1, 1);
    c.range("arguments remaining", s.args_remaining, 0, 16);
    c.rule(cd_tape_identity_matches(&s_source_clock_tape, s.tape_identity, s.tape_words, s.tape_position),
           "tape identity", "does not match the loaded tape");
    c.rule(s.tape_position >= s.clock_calls, "tape position", "%u is below the clock calls %u", s.tape_position,
           s.clock_calls);
}

void check_source_cdda(FieldCheck &c, const SourceCdda &d)
{
    c.flag("CD-DA reseek", d.reseek);
    c.flag("CD-DA Q valid", d.subq_valid);
    c.range("CD-DA start track", d.start_track, -1, 255);
    c.range("CD-DA warm-up", d.warmup, 0, 2);
    c.flag("CD-DA buffer index", d.buffer_index);
    c.rule(in_range(d.report_mark, 0, 15) || d.report_mark == 255, "CD-DA report mark", "%d is neither 0..15 nor 255",
           d.report_mark);
    c.range("CD-DA pending interrupt", d.pending_irq, 0, 5);
    c.range("CD-DA pending length", d.pending_length, 0, 8);
}

void check_source_head(FieldCheck &c, const SourcePart &s)
{
    c.flag("head valid", s.head_valid);
    check_lba(c, "head LBA", s.head_lba);
    // The head and Q positions may lie in the 150 frames before LBA 0, but the target may not.
    c.range("head target", s.head_target, 0, kMaxLba);
    c.flag("hold", s.hold_logical);
    c.range("reset phase", s.reset_phase, 0, 3);
    check_lba(c, "Q LBA", s.subq_lba);
    c.rule(!s.head_valid || s.head_due != 0, "head due cycle", "is 0 for a valid head");
}

// A model's block is checked only when its flag is set. Without the flag its fields were not read
// and may hold values from an earlier decode in the shared buffer.
void check_source(FieldCheck &c, const SourcePart &s)
{
    c.item("source");
    c.flag("seek paused", s.paused);
    check_lba(c, "read start LBA", s.read_start_lba);
    c.flag("lid open", s.lid_open);
    c.flag("lid latch", s.lid_latch);
    c.at_most("lid interrupt pending", s.lid_irq_pending, 1);
    if (s.flags & kFlagClock)
        check_source_clock(c, s);
    if (s.flags & kFlagCdda)
        check_source_cdda(c, s.cdda);
    if (s.flags & kFlagDrive)
        check_source_head(c, s);
    c.flag("lid notice pending", s.lid_notice_pending);
    c.rule(!s.lid_notice_pending || (s.flags & kFlagTray), "lid notice pending", "is set without the tray model");
    if (s.flags & kFlagFifo) {
        c.range("FIFO read index", s.fifo_rd, 0, (s32)sizeof s.fifo);
        // The order kept is read index <= end <= 4,096. Equal values mean an empty FIFO, and 4,096
        // itself is allowed as the position just behind the last byte.
        c.range("FIFO end", s.fifo_end, s.fifo_rd < 0 ? 0 : s.fifo_rd, (s32)sizeof s.fifo);
        c.range("sector bytes unloaded", s.sector_unloaded, 0, kWholeSectorBytes);
    }
    c.no_item();
}

// The layouts carry no version number, so the size has to give it: 4,935 is version 0, 23,739
// version 1 and 23,761 version 4. Only exact matches count, so two layouts must never share a
// size.
int version_of_size(u32 size)
{
    for (int v = 0; v <= 5; ++v)
        if (kMainBytes[v] == size)
            return v;
    return -1;
}

// The whole section decoded into `out` and checked; false (with the refusal told) when it cannot be
// read.
bool decode_section(const u8 *bytes, u32 size, Section &out)
{
    // Null is refused without a message. From here on `out` is filled step by step, so after a
    // false return it may be a mix of old and new fields and must not be applied.
    if (!bytes)
        return false;
    const u32 flags = source_snapshot_flags();
    const u32 source_bytes = source_part_bytes(flags);
    out.has_source = source_bytes > 0;
    // Sections before version 5 do not name the models they were made under, so they are read only
    // when no switch is on. With any switch on the size must be that of version 5 plus the source
    // part: 23,770 + 61 + 76 = 23,907 for the source clock alone.
    if (source_bytes > 0)
        out.version = size == kMainBytesV5 + source_bytes ? 5 : -1;
    else
        out.version = flags != 0 ? (size == kMainBytesV5 ? 5 : -1) : version_of_size(size);
    // The size is settled before any byte is read, because the offset of the source part and the
    // ends of both cursors rest on it.
    if (out.version < 0) {
        psx_state_refuse("CD-ROM", "section of %u bytes is not one this configuration reads", size);
        return false;
    }
    FieldCheck c("CD-ROM");
    // A part that does not parse has told why (a block tag, or the source part's models).
    if (out.has_source) {
        // The source part is parsed ahead of the main part because check_main compares its
        // seek-paused byte with the one in CDF6.
        if (!parse_source(bytes + kMainBytesV5, source_bytes, out.source))
            return false;
        check_source(c, out.source);
    }
    // The register bytes come first; the emitted main part follows them.
    if (!parse_main(bytes, kMainBytes[out.version], out.version, out.main))
        return false;
    check_main(c, out.main, out.version, out.has_source ? out.source.paused : -1);
    // One collector serves both parts, so a field that failed in the source part refuses the
    // section here as well.
    return c.ok();
}

// ---- Applying ----

void apply_registers_and_fifos(const MainPart &m)
{
    index_reg = m.index;
    stat_reg = m.stat;
    request_reg = m.request;
    irq_enable = m.irq_enable;
    irq_flag = m.irq_flag;
    cdrom_intc_request_latched = m.latched;
    cdrom_irq_generation = m.generation;
    cdrom_intc_latched_generation = m.latched_generation;
    std::memcpy(param_fifo, m.params, 16);
    param_count = m.param_count;
    std::memcpy(response_fifo, m.response, 16);
    response_read = m.response_read;
    response_count = m.response_count;
    s_data_fifo = m.fifo;
    // The oldest layout had no ring: the FIFO's sector is all it kept.
    std::memset(s_sector_ring, 0, sizeof s_sector_ring);
    // A version 0 section goes on from slot 0 with both ring indexes at 0. From version 1 on
    // apply_blocks replaces all of this with the saved ring, so it has to run after this method.
    s_sector_ring[0] = s_data_fifo;
    s_ring_read = s_ring_write = 0;
    pending_dataready_slot = 0;
    pending_present_due = 0;
}

void apply_last_sector(const MainPart &m)
{
    std::memcpy(last_sector_buffer, m.last_buffer, kWholeSectorBytes);
    last_sector_lba = m.last_lba;
    last_sector_size = m.last_size;
    std::memcpy(last_valid_subq, m.subq, 12);
    last_valid_subq_available = (s32)m.subq_available;
    last_sector_frame = m.last_frame;
    last_sector_mode = m.last_mode;
    last_sector_have_raw = m.last_have_raw;
    last_sector_raw_mode = m.last_raw_mode;
    last_sector_xa_file = m.last_file;
    last_sector_xa_channel = m.last_channel;
    last_sector_xa_submode = m.last_submode;
    last_sector_xa_coding = m.last_coding;
}

void apply_position_and_audio(const MainPart &m)
{
    seek_min = m.seek_min;
    seek_sec = m.seek_sec;
    seek_sect = m.seek_sect;
    s_setloc_lba = m.setloc_lba;
    setloc_seek_far = m.setloc_far;
    // The value for sections before version 2, which do not hold it. apply_blocks sets the saved
    // one for the others.
    setloc_pending = 0;
    reading = m.reading;
    read_min = m.read_min;
    read_sec = m.read_sec;
    read_sect = m.read_sect;
    mode_reg = m.mode;
    read_cmd = m.read_cmd;
    read_delay = m.read_delay;
    filter_file = m.filter_file;
    filter_channel = m.filter_channel;
    cd_muted = m.muted;
    cdda_playing = m.cdda_playing;
    cdda_track = m.cdda_track;
    cdda_lba = m.cdda_lba;
    cdda_delay = m.cdda_delay;
    cdda_data_end_pending = m.cdda_data_end;
    xa_data_end_pending = m.xa_data_end;
    cdda_sectors_played = m.cdda_sectors;
    std::memcpy(xa_hist_l, m.hist_l, sizeof xa_hist_l);
    std::memcpy(xa_hist_r, m.hist_r, sizeof xa_hist_r);
    xa_stream_file = m.xa_file;
    xa_stream_channel = m.xa_channel;
    xa_stream_coding = m.xa_coding;
    xa_stream_active = m.xa_active;
}

void apply_commands(const MainPart &m)
{
    g_disc_speed_divisor = m.divisor;
    g_game_divisor = m.game_divisor;
    g_instant_max_per_frame = m.instant_rate;
    pending.cmd = m.pending_cmd;
    // pending.due is left to apply_deadlines, which needs this flag in place to decide whether
    // there is a deadline at all.
    pending.active = m.pending_active;
    pending.phase = m.pending_phase;
    queued_cmd = m.queued;
    pending_dataready = m.dataready;
    pending_dataready_stat = m.dataready_stat;
}

void apply_blocks(const MainPart &m, int version)
{
    if (version >= 1) {
        s_ring_read = m.ring_read;
        s_ring_write = m.ring_write;
        pending_dataready_slot = m.dataready_slot;
        std::memcpy(s_sector_ring, m.ring, sizeof s_sector_ring);
        // Takes off the one added on saving: 1 is due now, 501 is due in 500 cycles, and 0 means
        // nothing is held back.
        pending_present_due = m.dataready_present > 0 ? psx_cycle_count + m.dataready_present - 1 : 0;
    }
    if (version >= 2)
        setloc_pending = m.setloc_pending;
    if (version >= 3)
        read_has_sector = m.has_sector;
    if (version >= 4) {
        std::memcpy(cd_pending_vol, m.pending_vol, 4);
        std::memcpy(cd_decode_vol, m.decode_vol, 4);
    } else {
        std::memcpy(cd_pending_vol, kDefaultVolume, 4);
        std::memcpy(cd_decode_vol, kDefaultVolume, 4);
    }
    // Older sections lack this byte, so it is derived: with the motor on and no read running the
    // drive counts as paused. The derivation looks at reading and stat_reg, which must already
    // hold the loaded values.
    if (version >= 5)
        s_source_seek_paused = m.paused;
    else
        s_source_seek_paused = !reading && (stat_reg & kStatMotor) ? 1 : 0;
}

void apply_deadlines(const MainPart &m)
{
    // The saved distances are added to the clock as it stands now, so the guest clock has to be
    // restored before the drive's section is read.
    const u64 now = psx_cycle_count;
    cdrom_irq_present_due = m.irq_present > 0 ? now + m.irq_present : 0;
    // With the clock at 1,000,000 and 300 cycles left this gives 1,000,300. An active response
    // with 0 left is due at once, and an inactive one gets 0.
    pending.due = pending.active ? now + (u64)(m.pending_remaining > 0 ? m.pending_remaining : 0) : 0;
    if (!reading)
        s_cd_timing_next_due = 0;
    else if (read_delay > 0)
        s_cd_timing_next_due = now + (u64)read_delay;
}

// Runs after the main part and overrides the deadlines derived from it with the exact cycles of
// the save. They are right only against a guest clock that has been set back to its saved value.
void apply_source(const SourcePart &s)
{
    s_source_seek_paused = s.paused;
    s_source_read_start_lba = s.read_start_lba;
    pending_present_due = s.dataready_due;
    pending.due = s.pending_due;
    cdrom_irq_present_due = s.irq_due;
    s_cd_timing_next_due = s.next_sector_due;
    s_lid.due = s.lid_due;
    s_lid.open = s.lid_open;
    s_lid.latch = s.lid_latch;
    s_lid_irq_pending = (s32)s.lid_irq_pending;
    if (s.flags & kFlagClock) {
        s_source_command_due = s.command_due;
        s_source_ready_due = s.ready_due;
        s_source_reset_due = s.reset_due;
        // Only the place in the tape moves. The loaded words stay, and check_source_clock has
        // already matched them with the saved identity.
        s_source_clock_tape.position = s.tape_position;
        s_source_clock_calls = s.clock_calls;
        s_source_command_phase = s.command_phase;
        s_source_args_remaining = s.args_remaining;
    }
    if (s.flags & kFlagCdda) {
        // The decoded copy never receives the enabled switch, as the stream does not hold it. The
        // live value is kept across the assignment, which would otherwise overwrite this
        // configuration's setting.
        const s32 enabled = source_cdda.enabled;
        source_cdda = s.cdda;
        source_cdda.enabled = enabled;
    }
    if (s.flags & kFlagDrive) {
        source_drive_head_valid = s.head_valid;
        source_drive_head_lba = s.head_lba;
        source_drive_head_target = s.head_target;
        source_drive_head_due = s.head_due;
        source_drive_hold_logical = s.hold_logical;
        source_reset_phase = s.reset_phase;
        source_drive_subq_lba = s.subq_lba;
    }
    s_source_lid_notice_pending = s.lid_notice_pending;
    s_source_lid_response = s.lid_response;
    if (s.flags & kFlagFifo) {
        std::memcpy(s_source_fifo, s.fifo, sizeof s_source_fifo);
        s_source_fifo_rd = s.fifo_rd;
        s_source_fifo_end = s.fifo_end;
        std::memcpy(s_source_sector, s.sector, sizeof s_source_sector);
        s_source_sector_unloaded = s.sector_unloaded;
    }
}

// Without a source part the lid's timers were not saved: a lid saved open opens again for two
// seconds, and a shell-open bit not yet reported keeps its latch.
void reopen_lid_from_status()
{
    // Without a disc handle or the shell-open bit, the cleared lid state set by apply_section
    // stands.
    if (!s_iso_handle || !(stat_reg & kStatShellOpen))
        return;
    s_lid.latch = 1;
    // Shell-open together with the error bit is taken as a lid still open and starts the timer.
    // Shell-open alone restores only the latch.
    if (stat_reg & kStatError) {
        s_lid.open = 1;
        s_lid.due = psx_cycle_count + kLidReopenCycles;
    }
}

// The order matters. Each group first sets what older layouts lack, then apply_blocks overwrites
// that as far as the version reaches, using registers already loaded. The deadlines need reading,
// read_delay and pending.active in place. The source part comes last because it replaces several
// of the values set before it.
void apply_section(const Section &d)
{
    const MainPart &m = d.main;
    // Sections before version 3 do not tell whether a sector is held, and for them this 0 stays.
    read_has_sector = 0;
    apply_registers_and_fifos(m);
    apply_last_sector(m);
    apply_position_and_audio(m);
    apply_commands(m);
    apply_blocks(m, d.version);
    // The main part has no lid fields, so the running session's lid state would survive the load
    // if it were not cleared here. A source part, or reopen_lid_from_status without one, then
    // fills it in again.
    s_source_lid_notice_pending = 0;
    s_lid = LidState{};
    s_lid_irq_pending = 0;
    s_source_lid_response = 0;
    apply_deadlines(m);
    if (d.has_source)
        apply_source(d.source);
    else
        reopen_lid_from_status();
}

} // namespace

// A switch's place in this array is its bit number in saved states and in the kFlag masks. A new
// switch goes at the end and the loop bound grows with it; inserting one in the middle would
// change the meaning of flags already saved. Any nonzero switch counts as set, so its exact value
// is not kept.
u32 source_snapshot_flags()
{
    const int switches[15] = {s_source_firmware_model,   s_source_cold_status_model, s_source_toc_seek_model,
                              s_source_explicit_seek_model, s_source_read_pipeline,   s_source_clock,
                              s_nymashock_drive,         source_cdda.enabled,        s_cd_reset_seek_draw_first,
                              s_source_xa_eof_model,     s_source_fifo_model,        s_cd_262_lid_status,
                              s_cd_242_lid_model,        s_cd_27_lid_model,          s_cd_210_lid_model};
    u32 flags = 0;
    for (int bit = 0; bit < 15; ++bit)
        if (switches[bit])
            flags |= 1u << bit;
    return flags;
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

// The size follows the switches as they are now, so it must be asked for again after one changes.
// It is 23,770 with none set and 35,135 when every block is present.
u32 cdrom_snapshot_bytes(void) { return kMainBytesV5 + source_part_bytes(source_snapshot_flags()); }

// The buffer must hold cdrom_snapshot_bytes() bytes under the same switches, since the cursor's
// end is taken from that number and not from the caller. A null buffer writes nothing.
void cdrom_snapshot_write(u8 *out)
{
    if (!out)
        return;
    WriteCursor w{out, out + cdrom_snapshot_bytes(), 0};
    emit_section(w);
}

// Leaves the drive alone but overwrites the shared decode buffer, so it is bound to the emulation
// thread like cdrom_snapshot_read.
int cdrom_snapshot_validate(const u8 *data, u32 size) { return decode_section(data, size, s_decoded) ? 1 : 0; }

int cdrom_snapshot_read(const u8 *data, u32 size)
{
    // Decodes and checks for itself, so a caller need not validate first. On 0 no drive state has
    // been touched.
    if (!decode_section(data, size, s_decoded))
        return 0;
    apply_section(s_decoded);
    return 1;
}

} // extern "C"
