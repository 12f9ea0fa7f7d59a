// Opening and closing the read stream of ReadN and ReadS: the Setloc target becomes the drive
// position, the first sector is scheduled after the seek and the status shows seeking or
// reading. The sectors themselves arrive through the read-stream step of `cdrom_advance`.
#include <cstring>

#include "core/event_ring.h"
#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

s32 reading = 0;
u8 read_cmd = 0;
u8 read_has_sector = 0;
s32 read_delay = 0;
u64 s_cd_timing_next_due = 0;

namespace {

constexpr u8 kModeDoubleSpeed = 0x80;
constexpr u8 kModeXaAdpcm = 0x40;
constexpr u8 kModeXaFilter = 0x08;
// The error code of a data read on a disc without a data track.
constexpr u8 kErrAudioDisc = 0x40;

// XA audio and filtered streams always run at the drive's real pace.
bool real_time_stream() { return xa_stream_active || (mode_reg & (kModeXaAdpcm | kModeXaFilter)); }

void clear_pending_dataready()
{
    pending_dataready = 0;
    pending_dataready_stat = 0;
    pending_present_due = 0;
}

void empty_sector_buffers()
{
    std::memset(&s_data_fifo, 0, sizeof s_data_fifo);
    for (SectorSlot &slot : s_sector_ring)
        slot.size = slot.read_pos = 0;
    s_ring_read = s_ring_write = 0;
    s_source_sector_unloaded = 0;
}

u32 first_sector_cycles()
{
    const u32 first = (mode_reg & kModeDoubleSpeed) ? kSingleSpeedSector : 2 * kSingleSpeedSector;
    return real_time_stream() ? first : accelerated_delay(first);
}

} // namespace

void start_read_stream(u8 cmd)
{
    const u32 seek = implicit_read_seek_cycles();
    last_sector_have_raw = kNoSectorHeader;
    read_has_sector = 0;
    empty_sector_buffers();
    request_reg &= 0x7F;
    stop_cd_audio();
    stat_reg &= 0x7F;
    clear_pending_dataready();
    if (mode_reg & kModeXaAdpcm)
        reset_xa_stream();
    if (setloc_pending) {
        read_min = seek_min;
        read_sec = seek_sec;
        read_sect = seek_sect;
    }
    read_cmd = cmd;
    setloc_pending = 0;
    const u64 delay = (u64)first_sector_cycles() + seek;
    read_delay = delay > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)delay;
    s_cd_timing_next_due = psx_cycle_count + (u64)read_delay;
    s_source_seek_paused = 0;
    reading = 1;
    stat_reg = (u8)((stat_reg & 0x1F) | (seek > 0 ? 0x42 : 0x22));
    event_ring_record_aux(EVR_ENQ, 18, (u32)read_delay);
}

void stop_read_stream()
{
    reading = 0;
    read_has_sector = 0;
    read_cmd = 0;
    read_delay = 0;
    s_cd_timing_next_due = 0;
    clear_pending_dataready();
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

} // namespace cdrom
