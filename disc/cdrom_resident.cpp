// Resident reads and the post-load boost. A mod that holds a file's sectors in host memory may
// finish a plain double-speed ReadN at once (its copy function places the data in guest RAM as a
// DMA would) or hand the drive its next sector at once; either only acts while the drive idles
// between sectors and the bytes are the disc's, and leaves the drive exactly as the read itself
// would. After a save state is loaded, the drive's long waits are cut for 180 VBlanks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

namespace {

constexpr u8 kModeDoubleSpeed = 0x80;
constexpr u8 kModeDoubleWhole = 0xA0;
constexpr u8 kRequestData = 0x80;
constexpr u32 kLbaLimit = 0x7FFFFF01u;
constexpr u32 kCountLimit = 0x7FFFFF00u;
// Data, not audio, video, form 2 or real-time.
constexpr u8 kSubmodeMask = 0x6E;
constexpr u8 kSubmodeData = 0x08;
// What a guest that takes 2,060 bytes per whole sector (header, subheader, data) leaves read.
constexpr s32 kWholeSectorTaken = 2060;

constexpr int kBoostVblanks = 180;
constexpr u32 kBoostDelayCap = 4'096;

int s_savestate_cd_boost_vblanks = 0;

u8 to_bcd(s32 v) { return (u8)(((v / 10) % 10) << 4 | (v % 10)); }

bool plain_double_speed_read()
{
    return reading && read_cmd == 0x06 && (mode_reg == kModeDoubleSpeed || mode_reg == kModeDoubleWhole) &&
           !xa_stream_active && !cdda_playing;
}

// No interrupt, response, parameter, second response or command is in flight.
bool controller_idle()
{
    return irq_flag == 0 && !pending_dataready && pending_present_due == 0 && !setloc_pending && !pending.active &&
           !queued_cmd.valid && param_count == 0 && response_read >= response_count;
}

// The raw sector at lba into raw, when it is a plain Form 1 data sector whose user bytes are these.
bool disc_sector_matches(u32 lba, const u8 *user, u8 raw[kRawSectorBytes])
{
    if (!iso_read_raw_sector(s_iso_handle, lba, raw, kRawSectorBytes))
        return false;
    return raw[15] == 2 && std::memcmp(raw + 16, raw + 20, 4) == 0 && (raw[18] & kSubmodeMask) == kSubmodeData &&
           std::memcmp(raw + 24, user, kUserBytes) == 0;
}

bool header_at(const u8 raw[kRawSectorBytes], u32 lba)
{
    const s32 f = (s32)lba + 150;
    return raw[12] == to_bcd(f / 4500) && raw[13] == to_bcd((f / 75) % 60) && raw[14] == to_bcd(f % 75);
}

bool complete_read_allowed(u32 start, u32 count, const u8 *last_user, int (*copy)(void *))
{
    if (!last_user || !copy || count == 0 || !cdrom_has_disc())
        return false;
    const u32 sectors = iso_sector_count(s_iso_handle);
    if (start >= sectors || start >= kLbaLimit || count > kCountLimit - start || count > sectors - start)
        return false;
    return plain_double_speed_read() && s_setloc_lba == (s32)start && read_position_lba() == (s32)start &&
           controller_idle() && !dma_cdrom_transfer_active() && !slot_has_unread(s_data_fifo);
}

// The ring, the data FIFO and the last-sector copy as the read's last sector leaves them.
void store_last_sector(const u8 raw[kRawSectorBytes], u32 last_lba, u32 count)
{
    const bool whole = mode_reg == kModeDoubleWhole;
    s_ring_write = s_ring_read = (s32)(count % 8);
    SectorSlot &slot = s_sector_ring[s_ring_write];
    slot.size = slot.read_pos = whole ? kWholeSectorBytes : kUserBytes;
    std::memcpy(slot.data, whole ? raw + 12 : raw + 24, (std::size_t)slot.size);
    std::memset(slot.data + slot.size, 0, (std::size_t)(kWholeSectorBytes - slot.size));
    s_data_fifo = slot;
    s_data_fifo.read_pos = whole ? kWholeSectorTaken : kUserBytes;
    request_reg |= kRequestData;
    std::memcpy(last_sector_buffer, slot.data, sizeof last_sector_buffer);
    last_sector_size = slot.size;
    last_sector_lba = (s32)last_lba;
    last_sector_frame = (u32)s_frame_count;
    last_sector_mode = mode_reg;
    last_sector_have_raw = 1;
    last_sector_raw_mode = 2;
    last_sector_xa_file = raw[16];
    last_sector_xa_channel = raw[17];
    last_sector_xa_submode = raw[18];
    last_sector_xa_coding = raw[19];
}

bool feed_allowed(u32 lba, const u8 *user)
{
    if (!user || !cdrom_has_disc() || lba >= kLbaLimit || lba >= iso_sector_count(s_iso_handle))
        return false;
    if (!plain_double_speed_read() || xa_data_end_pending || cdda_data_end_pending || setloc_pending)
        return false;
    if ((s32)lba != read_position_lba() || !controller_idle() || dma_cdrom_transfer_active())
        return false;
    // A whole-sector guest leaves 280 bytes of each sector unread.
    const bool left_by_whole_sector = mode_reg == kModeDoubleWhole && s_data_fifo.size == kWholeSectorBytes &&
                                      s_data_fifo.read_pos == kWholeSectorTaken &&
                                      last_sector_mode == kModeDoubleWhole && last_sector_have_raw != 0 &&
                                      last_sector_lba >= 0 && (u32)last_sector_lba + 1 == lba;
    return !slot_has_unread(s_data_fifo) || left_by_whole_sector;
}

u32 next_sector_cycles()
{
    const bool real_time = xa_stream_active || (mode_reg & (0x40 | 0x08));
    if (real_time)
        return sector_period_cycles();
    return warm_route_active() ? warm_route_sector_cycles() : accelerated_delay(sector_period_cycles());
}

bool post_load_probe_on()
{
    const char *v = std::getenv("PSX_POST_LOAD_PROBE");
    return v && v[0] == '1';
}

// Cuts the drive's waits to kBoostDelayCap; with `probe` the cuts of the command and the read
// are logged.
void cap_waits(bool probe)
{
    const u64 now = psx_cycle_count;
    const u64 cap = now + kBoostDelayCap;
    if (pending.active && pending.due > cap) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", pending.cmd,
                         (int)cycles_until(pending.due), (int)kBoostDelayCap);
        pending.due = cap;
    }
    if (reading && !xa_stream_active && read_delay > (s32)kBoostDelayCap) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay, (int)kBoostDelayCap);
        read_delay = (s32)kBoostDelayCap;
        s_cd_timing_next_due = cap;
    }
    if (cdrom_irq_present_due > cap)
        cdrom_irq_present_due = cap;
}

} // namespace

void reset_savestate_boost() { s_savestate_cd_boost_vblanks = 0; }

} // namespace cdrom

using namespace cdrom;

extern "C" {

int cdrom_resident_complete_read(u32 start_lba, u32 count, const u8 *last_sector_user_data,
                                 int (*copy)(void *context), void *context)
{
    if (!complete_read_allowed(start_lba, count, last_sector_user_data, copy))
        return 0;
    const u32 last = start_lba + count - 1;
    u8 raw[kRawSectorBytes];
    if (!disc_sector_matches(last, last_sector_user_data, raw) || !copy(context))
        return 0;
    stop_read_stream();
    stat_reg &= 0x1F;
    empty_sector_buffers();
    store_last_sector(raw, last, count);
    s_source_seek_paused = 0;
    read_has_sector = 1;
    setloc_pending = 0;
    set_read_position((s32)(start_lba + count));
    const CdromSectorInfo info{2, raw[16], raw[17], raw[18], raw[19], 1, 0, 0};
    const SectorSlot &slot = s_sector_ring[s_ring_write];
    record_sector_history((s32)last, slot.size, mode_reg, 1, slot.data, info);
    trace_cdrom('H', start_lba, count, 0);
    return 1;
}

int cdrom_resident_feed_sector(u32 lba, const u8 *user_data)
{
    if (!feed_allowed(lba, user_data))
        return 0;
    u8 raw[kRawSectorBytes];
    if (!disc_sector_matches(lba, user_data, raw) || !header_at(raw, lba))
        return 0;
    const u64 seq = timing_append((s32)lba);
    if (deliver_read_sector_with_raw(raw, seq))
        timing_add_flags(seq, CDROM_TIMING_DATA);
    s_accel_block_accum = 0;
    read_delay = (s32)next_sector_cycles();
    s_cd_timing_next_due = psx_cycle_count + (u64)read_delay;
    trace_cdrom('H', lba, 1, 0);
    return 1;
}

void cdrom_accelerate_after_savestate(void)
{
    const bool probe = post_load_probe_on();
    s_savestate_cd_boost_vblanks = kBoostVblanks;
    cap_waits(probe);
    if (probe)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks,
                     (int)kBoostDelayCap);
}

void cdrom_savestate_boost_vblank(void)
{
    if (s_savestate_cd_boost_vblanks <= 0)
        return;
    cap_waits(false);
    --s_savestate_cd_boost_vblanks;
}

int cdrom_savestate_cd_wait_active(void)
{
    if (s_savestate_cd_boost_vblanks < 1)
        return 0;
    const bool command_waits = pending.active && pending.due > psx_cycle_count;
    return command_waits || (reading && !xa_stream_active) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

} // extern "C"
