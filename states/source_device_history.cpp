// The CD, SPU and DMA history of a reference run, read from the devices' trace rings since the
// last call. The rings overwrite their oldest entries, so a reader that fell behind, or an entry
// that is not the one expected, means the history has a hole: the run stops.
#include <cstdio>
#include <initializer_list>

#include "core/dma.h"
#include "disc/cdrom.h"
#include "media/spu.h"
#include "states/source_capture.h"
#include "states/source_capture_internal.h"

namespace source_capture {
namespace {

constexpr u32 kCdStatusRegister = 0x1F801800;
// Four index values times four register offsets, the two fields packed into the key below.
constexpr u32 kCdKeys = 16;

// Static storage zeroes this, so the first call expects both rings to start at sequence 0. Each
// next field holds the first sequence number not yet read.
struct DeviceHistory {
    FILE *cd, *spu, *dma;
    u64 dma_next, cd_next;
    // Tells a register never read from one whose last value was 0, so a first read of 0 is still
    // printed.
    bool cd_seen[kCdKeys];
    u32 cd_last[kCdKeys];
};
DeviceHistory s_history;

void open_history_files()
{
    s_history.cd = create("cd-history.tsv");
    s_history.spu = create("spu-boundary.tsv");
    s_history.dma = create("dma-history.tsv");
    std::fputs("return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\tpending_delay\n",
               s_history.cd);
    std::fputs("return\tctrl\tcapture_pos\tirq_flag\n", s_history.spu);
    std::fputs("return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\tdicr_after"
               "\ti_stat_before\ti_stat_after\tfunc\tstore_pc\n",
               s_history.dma);
    // Puts the headers out before any ring check can stop the run.
    for (FILE *f : {s_history.cd, s_history.spu, s_history.dma})
        flush(f);
}

void write_dma_history(u32 frame)
{
    const DmaTraceEntry *ring = nullptr;
    const u64 end = dma_debug_get_trace(&ring);
    // Testing for a counter that went backwards first keeps the unsigned subtraction from
    // wrapping. A backlog of exactly DMA_TRACE_ENTRIES still passes, as the oldest unread entry
    // has not been overwritten.
    if (end < s_history.dma_next || end - s_history.dma_next > DMA_TRACE_ENTRIES)
        fatal("DMA trace ring overflowed");
    for (u64 seq = s_history.dma_next; seq < end; ++seq) {
        // Masking picks the right slot only while the ring size is a power of two.
        const DmaTraceEntry &e = ring[seq & (DMA_TRACE_ENTRIES - 1)];
        if (e.seq != seq)
            fatal("DMA trace sequence broken");
        std::fprintf(s_history.dma, "%u\t%llu\t%llu\t%c\t%u\t%u", frame, (unsigned long long)e.seq,
                     (unsigned long long)e.cycle, (char)e.kind, e.ch, e.words);
        // The order must follow the header from addr onwards; the entry's pc goes last, under
        // store_pc.
        const u32 words[13] = {e.addr, e.val,          e.mask,        e.madr,          e.bcr,          e.chcr, e.dpcr,
                               e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func, e.pc};
        for (u32 w : words)
            std::fprintf(s_history.dma, "\t%08X", w);
        std::fputc('\n', s_history.dma);
    }
    s_history.dma_next = end;
    flush(s_history.dma);
}

// Status-register writes are the drive's own handshake, and a register read again with the value
// already shown tells nothing new: both are left out.
bool cd_entry_printed(const CdromTraceEntry &e)
{
    if (e.kind == 'W' && e.addr == kCdStatusRegister)
        return false;
    if (e.kind != 'R')
        return true;
    // The key joins the index and the low two address bits: index 1 with address 0x1F801803 gives
    // (1 << 2) | 3 = 7. The same address under another index is remembered separately.
    const u32 key = ((e.index & 3u) << 2) | (e.addr & 3u);
    // Writes don't clear the remembered value, so a read after a write is still dropped if it
    // returns what was last printed for that key.
    if (s_history.cd_seen[key] && s_history.cd_last[key] == e.val)
        return false;
    s_history.cd_seen[key] = true;
    s_history.cd_last[key] = e.val;
    return true;
}

void write_cd_history(u32 frame)
{
    const CdromTraceEntry *ring = nullptr;
    const u64 end = cdrom_debug_get_trace(&ring);
    if (end < s_history.cd_next || end - s_history.cd_next > CDROM_TRACE_ENTRIES) {
        // Leaves a marker row with both counters in the history itself, flushed before the run
        // stops.
        std::fprintf(s_history.cd, "RING_OVERFLOW last=%llu end=%llu\n", (unsigned long long)s_history.cd_next,
                     (unsigned long long)end);
        flush(s_history.cd);
        fatal("CD trace ring overflowed");
    }
    for (u64 seq = s_history.cd_next; seq < end; ++seq) {
        const CdromTraceEntry &e = ring[seq & (CDROM_TRACE_ENTRIES - 1)];
        if (e.seq != seq)
            fatal("CD trace sequence broken");
        // Filtering comes after the sequence check, so gaps in the printed seq column are normal
        // and don't mean lost entries.
        if (!cd_entry_printed(e))
            continue;
        std::fprintf(s_history.cd, "%u\t%llu\t%llu\t%c\t%08X\t%08X\t%08X\t%08X\t%u\t%u\t%u\t%u\t%d\n", frame,
                     (unsigned long long)e.seq, (unsigned long long)e.cycle, (char)e.kind, e.addr, e.val, e.pc, e.i_stat,
                     e.index, e.irq_enable, e.irq_flag, e.pending_cmd, e.pending_delay);
    }
    s_history.cd_next = end;
    flush(s_history.cd);
}

void write_spu_row(u32 frame)
{
    // Unlike the two ring histories, this is a snapshot: one row per call, with nothing carried
    // over.
    SpuGlobalState spu{};
    spu_get_global_state(&spu);
    std::fprintf(s_history.spu, "%u\t%04X\t%u\t%u\n", frame, spu.spucnt, spu.capture_pos, spu.irq_flag);
    flush(s_history.spu);
}

} // namespace
} // namespace source_capture

extern "C" void source_device_history_probe(u32 frame)
{
    using namespace source_capture;
    if (!device_history_enabled())
        return;
    // The cd handle stands for all three files, which are opened together on the first enabled
    // call.
    if (!s_history.cd)
        open_history_files();
    write_dma_history(frame);
    write_cd_history(frame);
    write_spu_row(frame);
}
