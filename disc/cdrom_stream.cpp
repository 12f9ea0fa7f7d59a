// The read stream of ReadN and ReadS: opening it at the Setloc target after the seek, one sector
// per sector period into the eight-slot ring, the data FIFO following the newest sector, and
// DataReady (INT1) for each sector, held back while another interrupt waits for its acknowledge.
// The pace is the drive's own unless the disc-speed divisor, the instant rate or a warm route
// makes it faster; XA and filtered reads always run at the real pace.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/event_ring.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

s32 reading = 0;
u8 read_cmd = 0;
u8 read_has_sector = 0;
s32 read_delay = 0;
u64 s_cd_timing_next_due = 0;
s32 s_accel_block_accum = 0;
u32 s_cd_stream_starts = 0;
int s_rb_cd_bisect = -1;
u8 last_sector_buffer[kWholeSectorBytes];

namespace {

constexpr u8 kModeDoubleSpeed = 0x80;
constexpr u8 kModeXaAdpcm = 0x40;
constexpr u8 kModeWholeSector = 0x20;
constexpr u8 kModeXaFilter = 0x08;
constexpr u8 kModeAutoPause = 0x02;
constexpr u8 kRequestData = 0x80;
constexpr u8 kSubmodeEndOfFile = 0x80;
constexpr u8 kSubmodeRealTime = 0x40;
constexpr u8 kSubmodeAudio = 0x04;
// The error code of a data read on a disc without a data track.
constexpr u32 kFirstSectorSingleSpeed = 2 * kSingleSpeedSector;

// The sector being read; fixed buffers so that nothing is allocated per sector.
u8 s_raw[kRawSectorBytes];
u8 s_user[kUserBytes];

// XA audio and filtered streams always run at the drive's real pace.
bool real_time_stream() { return xa_stream_active || (mode_reg & (kModeXaAdpcm | kModeXaFilter)); }

// The accelerated sector time of a stream that is not real-time, for a real time of `cycles`.
u32 accelerated_sector_cycles(u32 cycles)
{
    return warm_route_active() ? warm_route_sector_cycles() : accelerated_delay(cycles);
}

u32 first_sector_cycles()
{
    const u32 first = (mode_reg & kModeDoubleSpeed) ? kSingleSpeedSector : kFirstSectorSingleSpeed;
    return real_time_stream() ? first : accelerated_sector_cycles(first);
}

// The read-start pipeline of the reference drive takes three sector periods to the first sector.
u32 pipeline_first_sector_cycles()
{
    const u32 first = 3 * sector_period_cycles();
    return real_time_stream() ? first : accelerated_sector_cycles(first);
}

bool reference_read_start()
{
    return s_source_clock || s_source_read_pipeline || s_source_explicit_seek_model || s_source_toc_seek_model;
}

void clear_pending_dataready()
{
    pending_dataready = 0;
    pending_dataready_stat = 0;
    pending_present_due = 0;
    s_cd_timing_pending_seq = kNoTimingRecord;
}

bool bisect_line_on()
{
    if (s_rb_cd_bisect < 0) {
        const char *v = std::getenv("PSX_RB_CD_BISECT");
        s_rb_cd_bisect = v && *v && *v != '0' ? 1 : 0;
    }
    return s_rb_cd_bisect != 0;
}

void log_read_arm(u8 cmd)
{
    if (!bisect_line_on())
        return;
    std::fprintf(stderr,
                 "quillfern: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)psx_cycle_count, interrupts_get_cycles_since_vblank(), read_delay, mode_reg,
                 g_disc_speed_divisor, cmd, read_position_lba(), read_min, read_sec, read_sect, irq_flag,
                 (int)cycles_until(cdrom_irq_present_due));
    std::fflush(stderr);
}

s32 cap_delay(u64 cycles) { return cycles > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)cycles; }

void advance_read_position()
{
    if (++read_sect < 75)
        return;
    read_sect = 0;
    if (++read_sec < 60)
        return;
    read_sec = 0;
    ++read_min;
}

u8 to_bcd(s32 v)
{
    const u32 u = v < 0 ? 0u : (u32)v;
    return (u8)(((u / 10) % 10) << 4 | (u % 10));
}

enum class Fetched { Raw, User, Unreadable };

// The sector's bytes into s_raw, or without a raw sector its user data into s_user: zeros for a
// sector that is not on the disc, nothing for one the image should hold but cannot give.
Fetched fetch_sector(s32 lba, const u8 *raw)
{
    if (raw) {
        std::memcpy(s_raw, raw, sizeof s_raw);
        return Fetched::Raw;
    }
    if (s_iso_handle && iso_read_raw_sector(s_iso_handle, (u32)lba, s_raw, (int)sizeof s_raw))
        return Fetched::Raw;
    if (s_iso_handle && iso_read_sector(s_iso_handle, (u32)lba, s_user, (int)sizeof s_user))
        return Fetched::User;
    std::memset(s_user, 0, sizeof s_user);
    return lba >= 0 && iso_sector_unreadable(s_iso_handle, (u32)lba) ? Fetched::Unreadable : Fetched::User;
}

CdromSectorInfo describe_sector(bool have_raw)
{
    CdromSectorInfo info{};
    info.mode = have_raw ? s_raw[15] : 0;
    if (info.mode == 2) {
        info.file = s_raw[16];
        info.channel = s_raw[17];
        info.submode = s_raw[18];
        info.coding = s_raw[19];
    }
    return info;
}

bool has_bits(u8 value, u8 bits) { return (value & bits) == bits; }

// Real-time XA audio that the filter keeps away from the data FIFO.
bool filtered_out(const CdromSectorInfo &info)
{
    return (mode_reg & kModeXaFilter) && info.mode == 2 && has_bits(info.submode, kSubmodeAudio | kSubmodeRealTime);
}

void note_xa_end_of_file(const CdromSectorInfo &info)
{
    if (s_nymashock_drive || s_source_xa_eof_model || !has_bits(info.submode, kSubmodeEndOfFile | kSubmodeAudio))
        return;
    if ((mode_reg & kModeXaFilter) && (info.file != filter_file || info.channel != filter_channel))
        return;
    xa_data_end_pending = 1;
    if (mode_reg & kModeAutoPause)
        stop_read_stream();
}

// Fills the slot by the size rule: user data, the whole raw sector after its sync, or a header
// and subheader made up for an image without raw sectors.
void fill_slot(SectorSlot &slot, bool have_raw, const u8 *user, s32 minute, s32 second, s32 frame)
{
    if (!(mode_reg & kModeWholeSector)) {
        std::memcpy(slot.data, user, kUserBytes);
        slot.size = kUserBytes;
    } else if (have_raw) {
        std::memcpy(slot.data, s_raw + 12, kWholeSectorBytes);
        slot.size = kWholeSectorBytes;
    } else {
        const u8 header[12] = {to_bcd(minute), to_bcd(second), to_bcd(frame), 2};
        std::memcpy(slot.data, header, sizeof header);
        std::memcpy(slot.data + sizeof header, user, kUserBytes);
        slot.size = kSynthesisedSectorBytes;
    }
    std::memset(slot.data + slot.size, 0, (std::size_t)(kWholeSectorBytes - slot.size));
    slot.read_pos = 0;
}

const u8 *store_data_sector(bool have_raw, const u8 *user, s32 minute, s32 second, s32 frame)
{
    s_ring_write = (s_ring_write + 1) & 7;
    SectorSlot &slot = s_sector_ring[s_ring_write];
    if (slot_has_unread(slot))
        ++s_ring_dropped;
    fill_slot(slot, have_raw, user, minute, second, frame);
    if (s_source_fifo_model) {
        std::memcpy(s_source_sector, slot.data, (std::size_t)slot.size);
        s_source_sector_unloaded = slot.size;
    }
    std::memcpy(last_sector_buffer, slot.data, sizeof last_sector_buffer);
    last_sector_size = slot.size;
    count_burst_sector();
    return slot.data;
}

void keep_held_back_sector(const u8 *user)
{
    std::memcpy(last_sector_buffer, user, kUserBytes);
    std::memset(last_sector_buffer + kUserBytes, 0, sizeof last_sector_buffer - kUserBytes);
    last_sector_size = kUserBytes;
}

void describe_last_sector(s32 lba, bool have_raw, const CdromSectorInfo &info)
{
    last_sector_lba = lba;
    last_sector_mode = mode_reg;
    last_sector_frame = (u32)s_frame_count;
    last_sector_have_raw = have_raw ? 1 : 0;
    last_sector_raw_mode = info.mode;
    last_sector_xa_file = info.file;
    last_sector_xa_channel = info.channel;
    last_sector_xa_submode = info.submode;
    last_sector_xa_coding = info.coding;
}

// Data ready for the sector now in the response: set, marked in its timing record, raised.
void raise_dataready(u64 timing_seq)
{
    set_irq(1);
    timing_note_irq_armed(timing_seq);
    fire_cdrom_irq();
    ++s_dataready_fires;
}

// The guest has not taken the last sector: its data ready waits, or an interrupt is
// unacknowledged and no DMA drains the FIFO.
bool consumer_behind() { return pending_dataready || (irq_flag != 0 && !dma_cdrom_transfer_active()); }

bool warm_route_consumer_wait(u32 elapsed)
{
    if (!warm_route_active() || !consumer_behind())
        return false;
    ++s_warm_route_consumer_waits;
    s_warm_route_consumer_wait_cycles += elapsed;
    return true;
}

// An accelerated read waits for a guest that has not taken its sector, but at most one real
// sector period.
bool accelerated_consumer_wait(u32 elapsed)
{
    const bool accelerated = !xa_stream_active && !(mode_reg & (kModeXaAdpcm | kModeWholeSector | kModeXaFilter)) &&
                             g_disc_speed_divisor != 1;
    if (!accelerated || !consumer_behind() || (u32)s_accel_block_accum >= sector_period_cycles())
        return false;
    ++s_accel_consumer_waits;
    s_accel_consumer_wait_cycles += elapsed;
    const u64 accum = (u64)s_accel_block_accum + elapsed;
    s_accel_block_accum = accum > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)accum;
    return true;
}

void hold_back_dataready(u64 seq)
{
    timing_add_flags(seq, CDROM_TIMING_DATA | CDROM_TIMING_PENDED);
    if (pending_dataready) {
        ++s_int1_lost;
        trace_cdrom('P', 0, (u32)last_sector_lba, 0);
        timing_add_flags(s_cd_timing_pending_seq, CDROM_TIMING_LOST);
    }
    pending_dataready = 1;
    ++s_int1_pended;
    pending_dataready_stat = stat_reg;
    s_cd_timing_pending_seq = seq;
    pending_dataready_slot = s_ring_write;
    if (s_source_clock && irq_flag == 0)
        pending_present_due = s_source_ready_due;
}

// The sector that the timer brought: with its interrupt, into the FIFO under a running DMA, or
// stored with its interrupt held back.
void deliver_timed_sector()
{
    const u64 now = psx_cycle_count;
    const u64 seq = timing_append(read_position_lba());
    if (irq_flag == 0 && (!s_source_clock || now >= s_source_ready_due)) {
        if (slot_has_unread(s_data_fifo))
            trace_cdrom('O', 0, (u32)s_data_fifo.read_pos, 0);
        if (deliver_read_sector_with_raw(nullptr, seq))
            timing_add_flags(seq, CDROM_TIMING_DATA);
    } else if (irq_flag != 0 && !s_source_clock && dma_cdrom_transfer_active()) {
        if (deliver_read_sector_without_irq(kFollowIntoFifo))
            timing_add_flags(seq, CDROM_TIMING_DATA | CDROM_TIMING_DMA);
    } else if (deliver_read_sector_without_irq(0)) {
        hold_back_dataready(seq);
    }
}

void schedule_next_sector()
{
    s_accel_block_accum = 0;
    if (!reading)
        return; // an auto pause closed the stream at this sector
    const u32 period = real_time_stream() ? sector_period_cycles() : accelerated_sector_cycles(sector_period_cycles());
    const s64 next = (s64)read_delay + period;
    read_delay = next > 0 ? cap_delay((u64)next) : (s32)period;
    s_cd_timing_next_due = psx_cycle_count + (u64)read_delay;
}

} // namespace

void empty_sector_buffers()
{
    std::memset(&s_data_fifo, 0, sizeof s_data_fifo);
    for (SectorSlot &slot : s_sector_ring)
        slot.size = slot.read_pos = 0;
    s_ring_read = s_ring_write = 0;
    s_source_sector_unloaded = 0;
}

void load_sector_into_fifo(s32 slot_index)
{
    if (!(request_reg & kRequestData) || slot_has_unread(s_data_fifo))
        return;
    SectorSlot &slot = s_sector_ring[slot_index & 7];
    if (!slot_has_unread(slot))
        return;
    std::memcpy(s_data_fifo.data, slot.data, (std::size_t)slot.size);
    s_data_fifo.size = slot.size;
    s_data_fifo.read_pos = 0;
    slot.read_pos = slot.size;
}

void start_read_stream(u8 cmd)
{
    if (reference_read_start())
        source_start_read_stream(cmd);
    else
        open_read_stream(cmd);
}

namespace {

// Opens a stream at the pending Setloc target (else where the drive is); `reference` is the
// reference models' read start.
void open_stream(u8 cmd, bool reference)
{
    const s32 start = setloc_pending ? s_setloc_lba : read_position_lba();
    const u32 seek = implicit_read_seek_cycles();
    last_sector_have_raw = kNoSectorHeader;
    note_stream_closed(true);
    read_has_sector = 0;
    ++s_cd_stream_starts;
    request_reg &= (u8)~kRequestData;
    stop_cd_audio();
    stat_reg &= 0x7F;
    empty_sector_buffers();
    clear_pending_dataready();
    if (reference) {
        source_cdda.pending_irq = source_cdda.pending_length = 0;
        source_cdda.reseek = source_cdda.subq_valid = 0;
    }
    if (mode_reg & kModeXaAdpcm)
        reset_xa_stream();
    if (reference && s_source_clock) {
        s_source_read_start_lba = start;
        set_read_position(start);
    } else if (setloc_pending) {
        read_min = seek_min;
        read_sec = seek_sec;
        read_sect = seek_sect;
    }
    if (reference && s_nymashock_drive)
        source_drive_hold_logical = 1;
    read_cmd = cmd;
    setloc_pending = 0;
    const u32 first = reference && s_source_read_pipeline ? pipeline_first_sector_cycles() : first_sector_cycles();
    read_delay = cap_delay((u64)first + seek);
    count_probe(s_cd_probe_read_start, (u64)read_delay);
    ++s_cd_timing_stream_starts;
    s_cd_timing_next_due = psx_cycle_count + (u64)read_delay;
    s_source_seek_paused = 0;
    reading = 1;
    stat_reg = (u8)((stat_reg & 0x1F) | (seek > 0 ? 0x42 : 0x22));
    event_ring_record_aux(EVR_ENQ, 18, (u32)read_delay);
    log_read_arm(cmd);
}

} // namespace

void open_read_stream(u8 cmd) { open_stream(cmd, false); }

void source_start_read_stream(u8 cmd) { open_stream(cmd, true); }

void stop_read_stream()
{
    note_stream_closed(false);
    reading = 0;
    read_has_sector = 0;
    read_cmd = 0;
    read_delay = 0;
    s_cd_timing_next_due = 0;
    clear_pending_dataready();
}

void answer_unreadable_sector()
{
    stop_read_stream();
    stat_reg &= (u8)~(kStatReading | kStatSeeking);
    const u8 status = (u8)(stat_reg | kStatError | kStatSeekError);
    answer(5, &status, 1);
    fire_cdrom_irq();
}

int reject_audio_disc_data_read()
{
    const int count = iso_cdda_track_count(s_iso_handle);
    if (!s_iso_handle || count <= 0)
        return 0;
    for (int t = 1; t <= count; ++t)
        if (!iso_cdda_track_is_audio(s_iso_handle, t))
            return 0;
    const u8 r[2] = {(u8)(stat_reg | 0x01), kErrAudioDisc};
    answer(5, r, 2);
    return 1;
}

int read_continues_current_stream()
{
    if (!reading || (setloc_pending && s_setloc_lba != read_position_lba()))
        return 0;
    setloc_pending = 0;
    answer(3, &stat_reg, 1);
    return 1;
}

int read_sector_at_with_raw(s32 minute, s32 second, s32 frame, const u8 *raw)
{
    const s32 lba = (minute * 60 + second) * 75 + frame - 150;
    const Fetched fetched = fetch_sector(lba, raw);
    if (fetched == Fetched::Unreadable)
        return kSectorUnreadable;
    const bool have_raw = fetched == Fetched::Raw;
    const u8 *user = have_raw ? s_raw + 24 : s_user;
    CdromSectorInfo info = describe_sector(have_raw);
    const int xa = maybe_deliver_xa_audio(have_raw ? s_raw : nullptr, lba, info);
    info.delivered = !xa && !filtered_out(info);
    if (!info.delivered) {
        info.xa_consumed = xa ? 1 : 0;
        info.held_back = 1;
    }
    note_xa_end_of_file(info);
    const u8 *stored = user;
    if (info.delivered)
        stored = store_data_sector(have_raw, user, minute, second, frame);
    else
        keep_held_back_sector(user);
    if (reading)
        read_has_sector = 1;
    describe_last_sector(lba, have_raw, info);
    record_sector_history(lba, last_sector_size, mode_reg, have_raw ? 1 : 0, stored, info);
    trace_cdrom('S', 0, (u32)lba, 0);
    if (!info.delivered)
        trace_cdrom('s', 0, (u32)info.file << 24 | (u32)info.channel << 16 | (u32)info.submode << 8 | info.coding, 0);
    return info.delivered;
}

int deliver_read_sector_with_raw(const u8 *raw, u64 timing_seq)
{
    const int delivered = read_sector_at_with_raw(read_min, read_sec, read_sect, raw);
    if (delivered == kSectorUnreadable) {
        answer_unreadable_sector();
        return 1;
    }
    advance_read_position();
    if (xa_data_end_pending) {
        xa_data_end_pending = 0;
        answer(4, &stat_reg, 1);
        fire_cdrom_irq();
        return 1;
    }
    if (!delivered)
        return 0;
    set_response(&stat_reg, 1);
    s_ring_read = s_ring_write;
    load_sector_into_fifo(s_ring_read);
    raise_dataready(timing_seq);
    return 1;
}

int deliver_read_sector_without_irq(int flags)
{
    const int delivered = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
    // The drive cannot tell the guest while an interrupt waits: it tries the sector again.
    if (delivered == kSectorUnreadable)
        return 0;
    advance_read_position();
    if (delivered && (flags & kFollowIntoFifo)) {
        s_ring_read = s_ring_write;
        load_sector_into_fifo(s_ring_read);
    }
    return delivered;
}

bool deliver_pending_read_response()
{
    if (!reading)
        return false;
    const int delivered = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
    if (delivered == kSectorUnreadable) {
        answer_unreadable_sector();
        return true;
    }
    advance_read_position();
    if (!delivered)
        return false;
    set_response(&stat_reg, 1);
    s_ring_read = s_ring_write;
    load_sector_into_fifo(s_ring_read);
    raise_dataready(kNoTimingRecord);
    return true;
}

void read_stream_step(u32 elapsed)
{
    if (warm_route_consumer_wait(elapsed) || accelerated_consumer_wait(elapsed))
        return;
    const s64 left = (s64)read_delay - elapsed;
    read_delay = left < INT32_MIN ? INT32_MIN : (s32)left;
    if (read_delay > 0)
        return;
    s_source_seek_paused = 0;
    stat_reg = (u8)((stat_reg & 0x9F) | 0x20);
    deliver_timed_sector();
    schedule_next_sector();
}

void present_held_dataready()
{
    if (pending_present_due == 0 || psx_cycle_count < pending_present_due)
        return;
    pending_present_due = 0;
    if (!pending_dataready || irq_flag != 0)
        return;
    if (s_source_clock && psx_cycle_count < s_source_ready_due) {
        pending_present_due = s_source_ready_due;
        return;
    }
    pending_dataready = 0;
    set_response(&pending_dataready_stat, 1);
    const u64 seq = s_cd_timing_pending_seq;
    s_cd_timing_pending_seq = kNoTimingRecord;
    s_ring_read = pending_dataready_slot;
    load_sector_into_fifo(s_ring_read);
    raise_dataready(seq);
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

void cdrom_set_instant_rate(int sectors_per_frame)
{
    g_instant_max_per_frame = sectors_per_frame <= 0 ? 1 : (sectors_per_frame > 4096 ? 4096 : sectors_per_frame);
}

int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

} // extern "C"
