// The read stream's outward face: DMA channel 3 takes the data FIFO word by word; every data
// sector is counted into a read burst, which tells the VSync wait, overlay capture and the debug
// server that the game is loading; every read sector enters the sector history; and a few
// queries say what the drive is reading now. Fixed arrays; nothing is allocated.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/dma.h"
#include "core/frame_count.h"
#include "core/psx_clock.h"
#include "core/zero_fill.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

CdromSectorHistoryEntry sector_history[CDROM_SECTOR_HISTORY_ENTRIES];
u64 sector_history_seq = 0;
CdromReadBurst s_bursts[CDROM_BURSTS];
u32 s_burst_count = 0;
int s_cd_dma_trace = -1;

namespace {

constexpr u8 kRequestData = 0x80;
constexpr u8 kModeXaAdpcm = 0x40;
constexpr u8 kModeWholeSector = 0x20;
// Data sectors further apart than this many frames belong to different bursts.
constexpr u32 kBurstGapFrames = 30;
constexpr u32 kHistoryHeadBytes = sizeof(CdromSectorHistoryEntry{}.head);

// Reads the switch on first use, then records the word while it is on; answers the word.
__attribute__((noinline)) u32 trace_dma_word(u32 word)
{
    if (s_cd_dma_trace < 0) {
        const char *v = std::getenv("PSX_CD_DMA_TRACE");
        s_cd_dma_trace = v && *v && *v != '0' ? 1 : 0;
    }
    if (s_cd_dma_trace)
        trace_cdrom('D', 0, word, 4);
    return word;
}

// Every DMA word passes here: with the switch off it costs one test.
inline u32 traced(u32 word) { return s_cd_dma_trace != 0 ? trace_dma_word(word) : word; }

s32 fifo_unread() { return slot_has_unread(s_data_fifo) ? s_data_fifo.size - s_data_fifo.read_pos : 0; }

inline u32 le_word(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// The last one to three bytes of the data FIFO, little-endian, zero-padded.
u32 take_fifo_tail()
{
    const s32 n = fifo_unread() < 4 ? fifo_unread() : 4;
    u32 word = 0;
    for (s32 i = 0; i < n; ++i)
        word |= (u32)s_data_fifo.data[s_data_fifo.read_pos + i] << (8 * i);
    s_data_fifo.read_pos += n;
    return word;
}

// The reference byte FIFO: up to four bytes, 0 when it is empty.
u32 take_source_word()
{
    const s32 left = s_source_fifo_end - s_source_fifo_rd;
    if (left <= 0)
        return 0;
    const s32 n = left < 4 ? left : 4;
    u32 word = 0;
    for (s32 i = 0; i < n; ++i)
        word |= (u32)s_source_fifo[s_source_fifo_rd + i] << (8 * i);
    s_source_fifo_rd += n;
    return traced(word);
}

s64 host_ms() { return (s64)psx_monotonic_ms(); }

CdromReadBurst *newest_burst() { return s_burst_count ? &s_bursts[(s_burst_count - 1) % CDROM_BURSTS] : nullptr; }

bool within_burst_gap(const CdromReadBurst &b, u32 frame) { return (u32)(b.last_frame + kBurstGapFrames) >= frame; }

} // namespace

void record_sector_history(s32 lba, s32 size, u8 mode, u8 have_raw, const u8 *buffer, const CdromSectorInfo &info)
{
    const u64 seq = sector_history_seq++;
    CdromSectorHistoryEntry &e = sector_history[seq & (CDROM_SECTOR_HISTORY_ENTRIES - 1)];
    e.seq = seq;
    e.lba = lba;
    e.size = size;
    e.frame = (u32)s_frame_count;
    e.mode = mode;
    e.have_raw = have_raw ? 1 : 0;
    e.info = info;
    const u32 copied = size <= 0 ? 0u : ((u32)size < kHistoryHeadBytes ? (u32)size : kHistoryHeadBytes);
    e.copied = (u16)copied;
    if (copied && buffer)
        std::memcpy(e.head, buffer, copied);
    std::memset(e.head + copied, 0, kHistoryHeadBytes - copied);
}

void count_burst_sector()
{
    const s64 now_ms = host_ms();
    const u32 frame = (u32)s_frame_count;
    CdromReadBurst *b = newest_burst();
    if (!b || !within_burst_gap(*b, frame)) {
        b = &s_bursts[s_burst_count % CDROM_BURSTS];
        *b = CdromReadBurst{};
        b->first_frame = frame;
        b->start_ms = now_ms;
        ++s_burst_count;
    }
    ++b->sectors;
    b->last_frame = frame;
    b->end_ms = now_ms;
    if (warm_route_active()) {
        const s32 rate = warm_route_rate();
        b->sectors_per_frame = rate > 0 ? rate : g_instant_max_per_frame;
        b->speed_divisor = 0;
        ++s_warm_route_sectors;
    } else {
        b->sectors_per_frame = g_instant_max_per_frame;
        b->speed_divisor = g_disc_speed_divisor;
    }
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

u32 cdrom_dma_read(void)
{
    if (__builtin_expect(s_source_fifo_model != 0, 0))
        return take_source_word();
    // The read position never goes below 0, so four bytes left also means unread data.
    if (!(request_reg & kRequestData) || s_data_fifo.size - s_data_fifo.read_pos < 4)
        return 0;
    const u32 word = le_word(s_data_fifo.data + s_data_fifo.read_pos);
    s_data_fifo.read_pos += 4;
    return traced(word);
}

u32 cdrom_dma_read_padded(void)
{
    if (s_source_fifo_model)
        return take_source_word();
    if (!(request_reg & kRequestData) || fifo_unread() == 0)
        return 0;
    return traced(take_fifo_tail());
}

int cdrom_dma_ready(void)
{
    if (s_source_fifo_model)
        return s_source_fifo_rd < s_source_fifo_end ? 1 : 0;
    if (!(request_reg & kRequestData))
        return 0;
    if (dma_cdrom_transfer_active() && !slot_has_unread(s_data_fifo))
        load_sector_into_fifo(s_ring_read);
    if (fifo_unread() >= 4)
        return 1;
    if (!slot_has_unread(s_data_fifo) && s_ring_write != s_ring_read)
        ++s_ring_starved;
    return 0;
}

u32 cdrom_dma_sector_word_count(void)
{
    if (slot_has_unread(s_data_fifo))
        return (u32)(s_data_fifo.size + 3) / 4;
    return (mode_reg & kModeWholeSector) ? (u32)(kWholeSectorBytes / 4) : (u32)(kUserBytes / 4);
}

int cdrom_get_bursts(CdromReadBurst *out, int n)
{
    if (!out || n <= 0)
        return 0;
    const u32 kept = s_burst_count < CDROM_BURSTS ? s_burst_count : CDROM_BURSTS;
    const u32 count = (u32)n < kept ? (u32)n : kept;
    for (u32 i = 0; i < count; ++i)
        out[i] = s_bursts[(s_burst_count - 1 - i) % CDROM_BURSTS];
    return (int)count;
}

u32 cdrom_get_burst_total(void) { return s_burst_count; }

int cdrom_load_in_progress(void)
{
    if (xa_stream_active)
        return 0;
    if (reading)
        return 1;
    const CdromReadBurst *b = newest_burst();
    return b && within_burst_gap(*b, (u32)s_frame_count) ? 1 : 0;
}

int cdrom_data_load_read_now(void)
{
    return reading && !(mode_reg & kModeXaAdpcm) && !xa_stream_active && !cdda_playing ? 1 : 0;
}

int cdrom_xa_mode_enabled(void) { return (mode_reg & kModeXaAdpcm) ? 1 : 0; }

int cdrom_data_read_active(void) { return reading && !xa_stream_active ? 1 : 0; }

u64 cdrom_debug_get_sector_history(const CdromSectorHistoryEntry **ring)
{
    if (ring)
        *ring = sector_history;
    return sector_history_seq;
}

void cdrom_debug_clear_sector_history(void)
{
    psx_zero_fill(sector_history, sizeof sector_history);
    sector_history_seq = 0;
}

u32 cdrom_debug_copy_last_sector(u32 offset, u32 size, u8 *dest, CdromLastSectorInfo *info)
{
    if (info) {
        info->fifo_has_data = slot_has_unread(s_data_fifo) ? 1 : 0;
        info->fifo_read_pos = s_data_fifo.read_pos;
        info->fifo_size = s_data_fifo.size;
        info->lba = last_sector_lba;
        info->size = last_sector_size;
        info->frame = last_sector_frame;
        info->mode = last_sector_mode;
        info->have_raw = last_sector_have_raw;
    }
    if (!dest || last_sector_size <= 0 || offset >= (u32)last_sector_size)
        return 0;
    const u32 left = (u32)last_sector_size - offset;
    const u32 n = size < left ? size : left;
    std::memcpy(dest, last_sector_buffer + offset, n);
    return n;
}

} // extern "C"
