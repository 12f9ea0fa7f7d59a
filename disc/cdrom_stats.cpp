// CD-ROM timing diagnostics: one record per sector that the read stream's timer delivered (when
// it was due, when it arrived, when its data ready was set and raised), the delays scheduled per
// kind of drive action, the statistics of a window of records as JSON, and the count of read
// streams that closed before their first sector. Fixed arrays; nothing is allocated.
#include <cstdio>

#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"

namespace cdrom {

// Measures how closely sector delivery keeps to its schedule. The read stream appends a numbered
// record at each timed sector, then adds flags and cycle stamps to it by that number as data ready
// is held, lost, armed and exposed. Records live in a ring, so a number whose slot has been reused
// is refused on lookup. The statistics call scans the records since the last reset that the ring
// still holds and prints their sums beside the probe counters. Resetting moves the start of the
// window and leaves the ring and its numbering alone.
CdromTimingEntry s_cd_timing[CDROM_TIMING_ENTRIES];
u64 s_cd_timing_total = 0;
u64 s_cd_timing_pending_seq = kNoTimingRecord;
// The record whose data ready was armed last; the interrupt exposure is credited to it.
u64 s_cd_timing_irq_seq = kNoTimingRecord;
u64 s_cd_timing_reset_seq = 0;
u64 s_cd_timing_reset_cycle = 0;
u32 s_cd_timing_stream_starts = 0;
// The record total when the current stream opened, or -1 while no stream is open.
s64 s_cd_stream_open_seq = -1;
u32 s_cd_silent_reads = 0;
u32 s_cd_silent_run = 0;
u32 s_cd_silent_run_max = 0;
ProbeCounter s_cd_probe_stop, s_cd_probe_motor, s_cd_probe_seek, s_cd_probe_pause, s_cd_probe_read_start;

namespace {

// Inclusive upper limits of the first four lateness bins; anything above 5,000 cycles falls into
// the fifth.
constexpr u64 kLateBinLimits[4] = {0, 64, 1'024, 5'000};

// What a window of data records says about the read stream's schedule.
struct WindowStats {
    u64 data_sectors = 0;
    u64 exact = 0, early = 0, late = 0;
    u64 late_sum = 0, late_max = 0;
    u64 late_bins[5] = {};
    u64 armed = 0, arm_sum = 0, arm_max = 0;
    u64 exposed = 0, exposure_sum = 0, exposure_max = 0, exposure_over_sector = 0;
    u64 pended = 0, lost = 0, dma_refills = 0;
    // first_due starts at the largest value so that the first record counted always lowers it.
    u64 first_due = ~0ull, last_buffer = 0;
};

u64 average(u64 sum, u64 count) { return count ? sum / count : 0; }

void note_max(u64 &max, u64 value)
{
    if (value > max)
        max = value;
}

void count_schedule(WindowStats &w, const CdromTimingEntry &e)
{
    // This test must come before the unsigned subtraction, which would wrap for an early sector.
    // Early sectors enter neither the bins nor the lateness sums.
    if (e.buffer < e.due) {
        ++w.early;
        return;
    }
    const u64 late = e.buffer - e.due;
    if (late == 0)
        ++w.exact;
    else
        ++w.late;
    w.late_sum += late;
    note_max(w.late_max, late);
    int bin = 4;
    // Walks down from the open-ended bin while the lateness fits the limit below. A lateness of
    // 100 passes 5,000 and 1,024 but not 64, so it lands in bin 2; an exact sector reaches bin 0.
    while (bin > 0 && late <= kLateBinLimits[bin - 1])
        --bin;
    ++w.late_bins[bin];
}

void count_record(WindowStats &w, const CdromTimingEntry &e)
{
    ++w.data_sectors;
    count_schedule(w, e);
    if (e.flags & CDROM_TIMING_IRQ_ARMED) {
        ++w.armed;
        // For a sector whose data ready was held back, this delay includes the whole wait for the
        // acknowledge.
        w.arm_sum += e.irq_arm - e.buffer;
        note_max(w.arm_max, e.irq_arm - e.buffer);
    }
    if (e.flags & CDROM_TIMING_INTC_SEEN) {
        const u64 exposure = e.intc - e.buffer;
        ++w.exposed;
        w.exposure_sum += exposure;
        note_max(w.exposure_max, exposure);
        if (exposure > kSingleSpeedSector)
            ++w.exposure_over_sector;
    }
    w.dma_refills += (e.flags & CDROM_TIMING_DMA) ? 1 : 0;
    w.pended += (e.flags & CDROM_TIMING_PENDED) ? 1 : 0;
    // The lost flag is put on the older waiting record when a newer sector takes its place, so
    // such a record is counted as pended too.
    w.lost += (e.flags & CDROM_TIMING_LOST) ? 1 : 0;
    if (e.due < w.first_due)
        w.first_due = e.due;
    note_max(w.last_buffer, e.buffer);
}

WindowStats scan_window()
{
    WindowStats w;
    const u64 total = s_cd_timing_total;
    const u64 oldest_kept = total > CDROM_TIMING_ENTRIES ? total - CDROM_TIMING_ENTRIES : 0;
    // Starts at the later of the reset point and the oldest record still in the ring; older
    // numbers would only find reused slots.
    for (u64 seq = s_cd_timing_reset_seq > oldest_kept ? s_cd_timing_reset_seq : oldest_kept; seq < total; ++seq) {
        const CdromTimingEntry *e = timing_record(seq);
        if (e && (e->flags & CDROM_TIMING_DATA))
            count_record(w, *e);
    }
    return w;
}

// Matches the %llu format on platforms where u64 is a different 64-bit type.
unsigned long long ull(u64 v) { return (unsigned long long)v; }

} // namespace

u64 timing_append(s32 lba)
{
    const u64 now = psx_cycle_count;
    const u64 seq = s_cd_timing_total++;
    // The mask picks the slot only if the ring size is a power of two.
    CdromTimingEntry &e = s_cd_timing[seq & (CDROM_TIMING_ENTRIES - 1)];
    e = CdromTimingEntry{};
    e.seq = seq;
    // A zero due time means nothing was scheduled; using the present cycle makes such a record
    // count as exact.
    e.due = s_cd_timing_next_due ? s_cd_timing_next_due : now;
    e.buffer = now;
    e.frame = (u32)s_frame_count;
    e.lba = lba;
    return seq;
}

CdromTimingEntry *timing_record(u64 seq)
{
    // The order matters: once seq is known to be below the total, the subtraction cannot wrap. The
    // oldest number accepted is the total minus the ring size.
    if (seq == kNoTimingRecord || seq >= s_cd_timing_total || s_cd_timing_total - seq > CDROM_TIMING_ENTRIES)
        return nullptr;
    CdromTimingEntry &e = s_cd_timing[seq & (CDROM_TIMING_ENTRIES - 1)];
    return e.seq == seq ? &e : nullptr;
}

void timing_add_flags(u64 seq, u8 flags)
{
    if (CdromTimingEntry *e = timing_record(seq))
        e->flags |= flags;
}

void timing_note_irq_armed(u64 seq)
{
    CdromTimingEntry *e = timing_record(seq);
    // Without a usable record, as when a sector is delivered with kNoTimingRecord, the exposure
    // target stays at the earlier one.
    if (!e)
        return;
    e->flags |= CDROM_TIMING_IRQ_ARMED;
    e->irq_arm = psx_cycle_count;
    s_cd_timing_irq_seq = seq;
}

void timing_note_intc_exposed()
{
    CdromTimingEntry *e = timing_record(s_cd_timing_irq_seq);
    // Only the first exposure is stamped, so repeated calls for one interrupt cannot stretch its
    // delay.
    if (!e || (e->flags & CDROM_TIMING_INTC_SEEN))
        return;
    e->flags |= CDROM_TIMING_INTC_SEEN;
    e->intc = psx_cycle_count;
}

// Called both when a stream stops and when a new one opens over it; reopen says whether another
// stream starts now.
void note_stream_closed(bool reopen)
{
    if (s_cd_stream_open_seq != -1) {
        // An unchanged total means no sector was timed since the opening. Opened at 40 and closed
        // at 40 is silent; closed at 41 is not, and ends the run.
        if ((u64)s_cd_stream_open_seq == s_cd_timing_total) {
            ++s_cd_silent_reads;
            if (++s_cd_silent_run > s_cd_silent_run_max)
                s_cd_silent_run_max = s_cd_silent_run;
        } else {
            s_cd_silent_run = 0;
        }
    }
    s_cd_stream_open_seq = reopen ? (s64)s_cd_timing_total : -1;
}

} // namespace cdrom

using namespace cdrom;

extern "C" {

u64 cdrom_timing_total(void) { return s_cd_timing_total; }

int cdrom_timing_record(u64 seq, CdromTimingEntry *out)
{
    const CdromTimingEntry *e = timing_record(seq);
    if (!e || !out)
        return 0;
    *out = *e;
    return 1;
}

void cdrom_timing_reset(void)
{
    s_cd_timing_stream_starts = 0;
    s_cd_probe_stop = s_cd_probe_motor = s_cd_probe_seek = s_cd_probe_pause = s_cd_probe_read_start = ProbeCounter{};
    // The total keeps counting, so record numbers held elsewhere stay valid across a reset. The
    // silent-read counters are not cleared here.
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_reset_cycle = psx_cycle_count;
}

// Writes the members without enclosing braces, so the caller supplies the object around them. The
// result is the number of characters stored, without the terminator.
int cdrom_timing_stats_json(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return size <= 0 ? 1 : 0;
    const WindowStats w = scan_window();
    const u64 records = s_cd_timing_total - s_cd_timing_reset_seq;
    // Guards the unsigned span: if every sector came early, the last arrival can precede the first
    // due time and the difference would wrap.
    const bool span = w.data_sectors && w.last_buffer >= w.first_due;
    const ProbeCounter *probes[] = {&s_cd_probe_read_start, &s_cd_probe_pause, &s_cd_probe_seek, &s_cd_probe_motor,
                                    &s_cd_probe_stop};
    u64 latency_upper = 0;
    for (const ProbeCounter *p : probes)
        latency_upper += p->cycles;
    const int n = std::snprintf(
        buffer, (std::size_t)size,
        "\"stream_starts\":%u,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        s_cd_timing_stream_starts, ull(records), ull(records > CDROM_TIMING_ENTRIES ? records - CDROM_TIMING_ENTRIES : 0),
        ull(w.data_sectors), ull(w.exact), ull(w.early), ull(w.late), ull(average(w.late_sum, w.late)),
        ull(w.late_max), ull(w.late_bins[0]), ull(w.late_bins[1]), ull(w.late_bins[2]), ull(w.late_bins[3]),
        ull(w.late_bins[4]), ull(w.armed), ull(average(w.arm_sum, w.armed)), ull(w.arm_max), ull(w.exposed),
        ull(average(w.exposure_sum, w.exposed)), ull(w.exposure_max), ull(w.exposure_over_sector), ull(w.pended),
        ull(w.lost), ull(w.dma_refills), ull(span ? w.last_buffer - w.first_due : 0),
        ull(psx_cycle_count - s_cd_timing_reset_cycle), ull(s_cd_probe_read_start.count),
        ull(s_cd_probe_read_start.cycles), ull(s_cd_probe_pause.count), ull(s_cd_probe_pause.cycles),
        ull(s_cd_probe_seek.count), ull(s_cd_probe_seek.cycles), ull(s_cd_probe_motor.count),
        ull(s_cd_probe_motor.cycles), ull(s_cd_probe_stop.count), ull(s_cd_probe_stop.cycles), ull(latency_upper));
    if (n < 0)
        return 0;
    // snprintf returns the length it wanted, not what fitted: with a size of 100 and 900
    // characters wanted, 99 were stored.
    return n < size ? n : size - 1;
}

// Each pointer may be null to skip that value. These totals run on across cdrom_timing_reset,
// unlike the stream starts in the JSON.
void cdrom_silent_read_stats(u32 *stream_starts, u32 *silent_reads, u32 *longest_silent_run)
{
    if (stream_starts)
        *stream_starts = s_cd_stream_starts;
    if (silent_reads)
        *silent_reads = s_cd_silent_reads;
    if (longest_silent_run)
        *longest_silent_run = s_cd_silent_run_max;
}

u64 cdrom_get_dataready_fires(void) { return s_dataready_fires; }

u32 g_cd_overwrite_count = 0;
u32 g_cd_overwrite_first_prev = 0, g_cd_overwrite_first_new = 0, g_cd_overwrite_first_frame = 0;
u32 g_cd_overwrite_last_prev = 0, g_cd_overwrite_last_new = 0, g_cd_overwrite_last_frame = 0;

} // extern "C"
