// The freeze dump's ring sections at the limits a dump uses, every ring full: the bulk of a dump
// file's size and time (the header and tail are a few kilobytes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "debug/debug_runtime.h"
#include "debug/debug_startup.h"
#include "debug/dump_writer.h"
#include "debug/freeze_sections.h"

namespace {

char s_buffer[65536];

// Fills every ring read by a dump so that each section prints its whole limit.
void fill_rings(PsxDebugRings *r)
{
    // The old pointers are overwritten without being freed, so the caller must have saved them and
    // must free these arrays itself.
    r->wtrace_all = static_cast<PsxWtraceAllEntry *>(std::calloc(PSX_WTRACE_ALL_ENTRIES, sizeof(PsxWtraceAllEntry)));
    r->wtrace = static_cast<PsxWtraceEntry *>(std::calloc(PSX_WTRACE_ENTRIES, sizeof(PsxWtraceEntry)));
    r->fn_entry = static_cast<PsxFnEntryRecord *>(std::calloc(PSX_FN_RING_ENTRIES, sizeof(PsxFnEntryRecord)));
    r->frame_history =
        static_cast<PsxFrameHistoryRecord *>(std::calloc(PSX_FRAME_HISTORY_ENTRIES, sizeof(PsxFrameHistoryRecord)));
    // Each slot's index equals its sequence number, and the frame number advances every 1000
    // records.
    for (u64 s = 0; s < PSX_WTRACE_ALL_ENTRIES; ++s)
        r->wtrace_all[s] = {s, 0x80010000u + static_cast<u32>(s) * 4, static_cast<u32>(s), 0x80020000u, 0x80030000u,
                            static_cast<u32>(s / 1000), 4};
    // A sequence equal to the entry count describes a ring that has filled exactly once, with
    // record 0 still in slot 0.
    r->wtrace_all_seq = PSX_WTRACE_ALL_ENTRIES;
    for (u64 s = 0; s < PSX_WTRACE_ENTRIES; ++s) {
        r->wtrace[s].seq = s;
        r->wtrace[s].addr = 0x80010000u + static_cast<u32>(s) * 4;
    }
    r->wtrace_seq = PSX_WTRACE_ENTRIES;
    for (u64 s = 0; s < PSX_FN_RING_ENTRIES; ++s) {
        r->fn_entry[s].seq = s;
        // Entries cycle through 512 function addresses 16 bytes apart: s = 513 gives 0x80040010
        // again, as s = 1 did.
        r->fn_entry[s].func = 0x80040000u + static_cast<u32>(s % 512) * 16;
    }
    r->fn_entry_seq = PSX_FN_RING_ENTRIES;
    // The cast writes the frame number through the frame record at the start of each history slot.
    for (u64 f = 0; f < PSX_FRAME_HISTORY_ENTRIES; ++f)
        reinterpret_cast<PsxFrameRecord *>(&r->frame_history[f])->frame = static_cast<u32>(f);
    r->history_count = PSX_FRAME_HISTORY_ENTRIES;
    for (u64 s = 0; s < PSX_THREAD_TRACE_ENTRIES; ++s) {
        g_debug_thread_trace[s].seq = s;
        g_debug_restore_trace[s].seq = s;
    }
    g_debug_thread_trace_seq = PSX_THREAD_TRACE_ENTRIES;
    g_debug_restore_trace_seq = PSX_RESTORE_TRACE_ENTRIES;
}

void BM_FreezeDumpSectionsFull(benchmark::State &state)
{
    // This copies the pointers and counters, not the ring contents, which is enough because the
    // fill allocates new arrays.
    const PsxDebugRings saved = g_debug_rings;
    fill_rings(&g_debug_rings);
    // A memory file keeps disk speed out of the measured time.
    const int fd = memfd_create("freeze_dump_bench", 0);
    size_t bytes = 0;
    for (auto _ : state) {
        // Truncating does not move the file offset, so the seek is needed too; together they make
        // each pass write the same file from byte 0.
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
            state.SkipWithError("memory file");
        DumpWriter w;
        dump_writer_init(&w, fd, s_buffer, sizeof s_buffer);
        debug_server_freeze_dump_wtrace_all_json(&w, 262144);
        debug_server_freeze_dump_wtrace_json(&w, 65536);
        debug_server_freeze_dump_frame_history_json(&w, 3600);
        debug_server_freeze_dump_sio_pc_json(&w, 65536);
        debug_server_freeze_dump_thread_trace_json(&w, 65536);
        debug_server_freeze_dump_restore_trace_json(&w, 65536);
        debug_server_freeze_dump_fn_entry_json(&w, 65536);
        debug_server_freeze_dump_dirty_block_json(&w, 262144);
        // The flush pushes out what is still buffered, so it has to come before the offset is read
        // as the dump's size.
        if (dump_writer_flush(&w) != 0)
            state.SkipWithError("write");
        bytes = static_cast<size_t>(lseek(fd, 0, SEEK_CUR));
    }
    state.counters["file_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    close(fd);
    // The bench's arrays are freed before the restore, which overwrites the only pointers to them.
    std::free(g_debug_rings.wtrace_all);
    std::free(g_debug_rings.wtrace);
    std::free(g_debug_rings.fn_entry);
    std::free(g_debug_rings.frame_history);
    g_debug_rings = saved;
    // These two counters live outside g_debug_rings, so restoring the saved copy does not reset
    // them.
    g_debug_thread_trace_seq = g_debug_restore_trace_seq = 0;
}
BENCHMARK(BM_FreezeDumpSectionsFull)->Unit(benchmark::kMillisecond);

} // namespace
