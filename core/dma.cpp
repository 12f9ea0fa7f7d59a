// DMA diagnostics: the trace of starts, completions and DICR writes, the CD-ROM transfer history
// with first and last words, the CD load log, CPU holds of GPU linked-list walks and the
// ordering-table statistics. Fixed rings on the emulation thread; nothing in the guest reads them.
#include <cstring>

#include "core/debug_words.h"
#include "core/dma_media_jobs.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/zero_fill.h"
#include "disc/cdrom.h"

// These records have a fixed size, so adding or resizing a field stops the build here until the
// number is changed too.
static_assert(sizeof(DmaGpuOtStats) == 288, "ordering-table statistics record layout");
static_assert(sizeof(DmaHoldEntry) == 48, "hold entry layout");

extern "C" {
DmaGpuOtStats g_dma_gpu_ot_stats;
u32 g_dma_gpu_ot_polls_this_walk = 0;
u64 g_dma_gpu_ot_start_cycle = 0;
}

namespace {

struct CdLogEntry {
    s32 lba;
    u32 dest;
    u32 size;
};

// Rings addressed by a running sequence number masked with the entry count minus one, so those
// counts must be powers of two. With 8 entries, sequence 9 would land in slot 1 and replace
// sequence 1.
DmaTraceEntry s_trace[DMA_TRACE_ENTRIES];
u64 s_trace_seq = 0;
CdDmaHistoryEntry s_cd_history[DMA_CD_HISTORY_ENTRIES];
u64 s_cd_history_seq = 0;
// The CD transfer in progress is built here and copied into the history ring only when it is
// closed.
CdDmaHistoryEntry s_cd_open_entry;
int s_cd_history_active = 0;
CdLogEntry s_cd_log[DMA_CD_LOG_ENTRIES];
u16 s_cd_log_head = 0;
u32 s_cd_log_total = 0;
DmaHoldEntry s_hold_ring[DMA_HOLD_ENTRIES];
DmaHoldStats s_hold_stats;

// The data FIFO's sector size, or the last sector's while the FIFO is empty.
s32 snapshot_sector_size(const CdromDebugState &s)
{
    return s.sector_size >= 1 ? s.sector_size : s.last_sector_size;
}

// The mode the last sector was read in, or the drive's mode before any sector.
u8 snapshot_mode(const CdromDebugState &s) { return s.last_sector_mode != 0 ? s.last_sector_mode : s.mode; }

} // namespace

extern "C" {

u32 dma_diag_frame(void) { return (u32)s_frame_count; }

void dma_diag_trace(const DmaTraceArgs *args)
{
    const u64 seq = s_trace_seq++;
    DmaTraceEntry &e = s_trace[seq & (DMA_TRACE_ENTRIES - 1)];
    e.seq = seq;
    e.cycle = psx_get_cycle_count();
    e.frame = dma_diag_frame();
    e.kind = args->kind;
    e.ch = args->ch;
    e.words = args->words;
    e.addr = args->addr;
    e.val = args->val;
    e.mask = args->mask;
    e.madr = args->madr;
    e.bcr = args->bcr;
    e.chcr = args->chcr;
    e.dpcr = args->dpcr;
    e.dicr_before = args->dicr_before;
    e.dicr_after = args->dicr_after;
    e.i_stat_before = args->i_stat_before;
    e.i_stat_after = args->i_stat_after;
    // These are the words guest code last published, so an event that arrives later names whatever
    // guest code ran most recently, not necessarily the code that started the transfer.
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
}

void dma_debug_clear_trace(void)
{
    psx_zero_fill(s_trace, sizeof s_trace);
    s_trace_seq = 0;
}

// Also drops a transfer still in progress: its remaining words and its close are ignored until the
// next open.
void dma_debug_clear_cdrom_history(void)
{
    psx_zero_fill(s_cd_history, sizeof s_cd_history);
    std::memset(&s_cd_open_entry, 0, sizeof s_cd_open_entry);
    s_cd_history_active = 0;
    s_cd_history_seq = 0;
}

// Clears the trace and the CD history only; the CD load log, the hold ring with its totals and the
// ordering-table statistics keep their contents.
void dma_diag_reset(void)
{
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
}

void dma_diag_cd_open(u32 start_addr, u32 words, u32 bcr, u32 chcr, u32 dpcr, u32 dicr)
{
    CdDmaHistoryEntry &e = s_cd_open_entry;
    std::memset(&e, 0, sizeof e);
    // The sequence number is taken at open, so the history count already includes this transfer
    // while its slot still holds older data. Opening again before a close overwrites the
    // unfinished entry, and its number never reaches the ring.
    e.seq = s_cd_history_seq++;
    e.frame_start = dma_diag_frame();
    e.start_addr = e.final_addr = start_addr;
    e.requested_words = words;
    e.bcr = bcr;
    e.chcr = chcr;
    e.dpcr = dpcr;
    e.dicr_start = dicr;
    e.i_stat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    CdromDebugState s{};
    cdrom_debug_snapshot(&s);
    e.lba = s.last_sector_lba;
    e.sector_size = snapshot_sector_size(s);
    e.sector_read_pos_start = s.sector_read_pos;
    e.mode = snapshot_mode(s);
    e.sector_available_start = s.sector_available ? 1 : 0;
    s_cd_history_active = 1;
}

// Keeps both ends of a transfer of any length. With room for 4 words, a transfer of words 1 to 6
// would leave 1-4 in first_words and 3-6 in last_words; a shorter one appears whole in both.
void dma_diag_cd_word(u32 word)
{
    if (!s_cd_history_active)
        return;
    CdDmaHistoryEntry &e = s_cd_open_entry;
    if (e.first_word_count < DMA_CD_CAPTURE_WORDS)
        e.first_words[e.first_word_count++] = word;
    if (e.last_word_count < DMA_CD_CAPTURE_WORDS) {
        e.last_words[e.last_word_count++] = word;
    } else {
        // Shifting out the oldest word keeps last_words in transfer order, so a reader needs no
        // start index.
        std::memmove(e.last_words, e.last_words + 1, (DMA_CD_CAPTURE_WORDS - 1) * sizeof(u32));
        e.last_words[DMA_CD_CAPTURE_WORDS - 1] = word;
    }
    e.moved_words++;
}

int dma_diag_cd_is_open(void) { return s_cd_history_active; }

void dma_diag_cd_close(u32 final_addr, int completed, u32 dicr)
{
    if (!s_cd_history_active)
        return;
    CdDmaHistoryEntry &e = s_cd_open_entry;
    CdromDebugState s{};
    cdrom_debug_snapshot(&s);
    e.final_addr = final_addr & g_psx_ram_mask;
    e.frame_end = dma_diag_frame();
    e.dicr_end = dicr;
    e.completed = completed ? 1 : 0;
    e.i_stat_end = i_stat;
    e.sector_read_pos_end = s.sector_read_pos;
    e.sector_available_end = s.sector_available ? 1 : 0;
    s_cd_history[e.seq & (DMA_CD_HISTORY_ENTRIES - 1)] = e;
    s_cd_history_active = 0;
}

void dma_diag_cd_log_append(s32 lba, u32 dest, u32 size)
{
    // The head is used unmasked and wraps only by its 16-bit type, from 65535 to 0, so it matches
    // the masked lookup in cd_dma_log_get_entry only while the ring has 65536 entries.
    s_cd_log[s_cd_log_head] = CdLogEntry{lba, dest, size};
    s_cd_log_head++;
    s_cd_log_total++;
}

void dma_diag_hold_record(u64 start_cycle, u32 held_cycles, u32 words, u32 steps, u32 host_us,
                          u32 kick_pc, u32 madr, int still_active)
{
    // The running count doubles as the sequence number, so it must be read before it is raised
    // below.
    const u64 seq = s_hold_stats.count;
    DmaHoldEntry &e = s_hold_ring[seq & (DMA_HOLD_ENTRIES - 1)];
    e.seq = seq;
    e.cycle = start_cycle;
    e.held_cycles = held_cycles;
    e.words = words;
    e.steps = steps;
    e.host_us = host_us;
    e.frame = dma_diag_frame();
    e.kick_pc = kick_pc;
    e.madr = madr;
    // Sampled when the hold is recorded, not when it began; it decides whether the hold also
    // counts in the exception totals.
    e.in_exc = psx_get_in_exception() ? 1 : 0;
    e.still_active = still_active ? 1 : 0;
    s_hold_stats.count++;
    s_hold_stats.held_cycles += held_cycles;
    s_hold_stats.host_us += host_us;
    s_hold_stats.words += words;
    s_hold_stats.steps += steps;
    if (e.in_exc) {
        s_hold_stats.exc_count++;
        s_hold_stats.exc_held_cycles += held_cycles;
        s_hold_stats.exc_host_us += host_us;
    }
}

// Answers the number of entries ever recorded, not the number held; the newest is at that number
// minus one, masked. The ring is handed out in place, so later events change it under the reader.
u64 dma_debug_get_trace(const DmaTraceEntry **ring)
{
    if (ring)
        *ring = s_trace;
    return s_trace_seq;
}

u64 dma_debug_get_cdrom_history(const CdDmaHistoryEntry **ring)
{
    if (ring)
        *ring = s_cd_history;
    return s_cd_history_seq;
}

u32 cd_dma_log_get_total(void) { return s_cd_log_total; }

void cd_dma_log_get_entry(u32 index, s32 *lba, u32 *dest, u32 *size)
{
    // An index counts from the first load ever logged. With 8 entries and a total of 10, indices 2
    // to 9 would be held, while 1 is refused because 10 - 1 exceeds 8.
    const bool held = index < s_cd_log_total && s_cd_log_total - index <= DMA_CD_LOG_ENTRIES;
    if (!held) {
        // Only lba signals a missing entry; dest and size stay as the caller left them.
        if (lba)
            *lba = -1;
        return;
    }
    const CdLogEntry &e = s_cd_log[index & (DMA_CD_LOG_ENTRIES - 1)];
    if (lba)
        *lba = e.lba;
    if (dest)
        *dest = e.dest;
    if (size)
        *size = e.size;
}

// The totals are copied out, but the ring is the live one; stats->count gives the sequence number
// the next hold will take.
void dma_debug_get_gpu_hold(DmaHoldStats *stats, const DmaHoldEntry **ring)
{
    if (stats)
        *stats = s_hold_stats;
    if (ring)
        *ring = s_hold_ring;
}

} // extern "C"
