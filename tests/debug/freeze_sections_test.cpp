// The freeze dump's ring sections: which entries each prints, in what order, in exactly which
// format. Expected entries are built with printf from the documented entry formats.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/dma.h"
#include "debug/debug_runtime.h"
#include "debug/debug_startup.h"
#include "debug/dump_writer.h"
#include "debug/freeze_sections.h"
#include "exec/dirty_ram_dispatch.h"

namespace {

// The DMA trace the wrapped dma_debug_get_trace hands out.
DmaTraceEntry g_dma_ring[DMA_TRACE_ENTRIES];
// Number of entries logged so far, not the number held. Once it passes DMA_TRACE_ENTRIES the
// oldest slots have been reused.
u64 g_dma_total = 0;

} // namespace

// Linked with the --wrap option, calls to dma_debug_get_trace arrive here, so a case can set the
// ring and the total freely. The function needs C linkage and must stay outside the unnamed
// namespace, or the linker would not find the name.
extern "C" u64 __wrap_dma_debug_get_trace(const DmaTraceEntry **ring)
{
    *ring = g_dma_ring;
    return g_dma_total;
}

namespace {

std::string format(const char *fmt, ...)
{
    // vsnprintf cuts longer text at 2047 characters. An expected entry beyond that would fail its
    // comparison, so the buffer must grow if the entry formats do.
    char buf[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Runs a section writer into a memory file through a small buffer, so that flushing mid-entry
// is exercised too, and returns what it wrote.
std::string capture(void (*writer)(DumpWriter *, u32), u32 limit)
{
    // The memory file has a real descriptor for DumpWriter to write to and disappears when it is
    // closed.
    const int fd = memfd_create("section", 0);
    EXPECT_GE(fd, 0);
    char buf[61];
    DumpWriter w;
    dump_writer_init(&w, fd, buf, sizeof buf);
    writer(&w, limit);
    // Up to a buffer's worth of text is still waiting in the writer, so the flush has to come
    // before the size is taken.
    EXPECT_EQ(dump_writer_flush(&w), 0);
    // Seeking to the end returns the file size; pread then reads from offset 0 whatever the file
    // position is.
    std::string out(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    close(fd);
    return out;
}

// Gives each case empty rings. It saves the global ring table, clears its pointers and counters,
// and afterwards frees what the case attached and puts the table back. A case may attach buffers
// made by ring() and nothing else, because TearDown passes them to free.
class FreezeSections : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = g_debug_rings;
        // The saved pointers are cleared and not freed. A ring the case leaves out stays null,
        // which free accepts.
        g_debug_rings.frame_history = nullptr;
        g_debug_rings.history_count = 0;
        g_debug_rings.wtrace = nullptr;
        g_debug_rings.wtrace_seq = g_debug_rings.wtrace_head = 0;
        g_debug_rings.wtrace_all = nullptr;
        g_debug_rings.wtrace_all_seq = g_debug_rings.wtrace_all_head = 0;
        g_debug_rings.fn_entry = nullptr;
        g_debug_rings.fn_entry_seq = 0;
        // For these traces the counters alone are reset. Old entries may remain in the slots, so a
        // case must fill each slot that its counter covers.
        g_debug_thread_trace_seq = g_debug_restore_trace_seq = 0;
        g_dirty_ram_block_log = {};
        g_dirty_ram_block_log_seq = 0;
        std::memset(g_dma_ring, 0, sizeof g_dma_ring);
        g_dma_total = 0;
    }
    void TearDown() override
    {
        // The case's buffers are freed before the table is restored, since restoring overwrites
        // the last pointers to them.
        std::free(g_debug_rings.frame_history);
        std::free(g_debug_rings.wtrace);
        std::free(g_debug_rings.wtrace_all);
        std::free(g_debug_rings.fn_entry);
        g_debug_rings = saved_;
    }
    // calloc zeroes the slots, so a slot that no case filled carries sequence 0 and cannot pass
    // for a later entry.
    template <typename T> static T *ring(u64 entries) { return static_cast<T *>(std::calloc(entries, sizeof(T))); }

    PsxDebugRings saved_;
};

// Builds the expected text of one entry. sep is empty for the first entry and a comma for those
// that follow, so joining the results gives the array body. Hex values are upper case and padded
// to eight digits.
std::string wtrace_entry(const char *sep, const PsxWtraceEntry &e)
{
    return format("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                  "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                  "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                  sep, static_cast<unsigned long long>(e.seq), e.addr, e.old, e.new_value, e.ra, e.func, e.pc,
                  e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.w);
}

TEST_F(FreezeSections, WriteRingPrintsTheNewestEntriesBeforeItWraps)
{
    g_debug_rings.wtrace = ring<PsxWtraceEntry>(PSX_WTRACE_ENTRIES);
    for (u32 s = 0; s < 10; ++s) {
        PsxWtraceEntry &e = g_debug_rings.wtrace[s];
        e = {};
        e.seq = s;
        e.addr = 0x80010000u + s * 4;
        e.old = 0xdeadbeefu;
        e.new_value = s;
        e.ra = 0x8001abcdu;
        e.func = 0x80020000u;
        e.pc = 0x80020010u;
        e.cpu_pc = 0xbfc00000u;
        e.sp = 0x801ffff0u;
        e.v0 = 1, e.v1 = 2, e.a0 = 3, e.a1 = 4, e.a2 = 5, e.a3 = 6, e.t0 = 7, e.t1 = 8;
        e.frame = 100 + s;
        e.w = 4;
    }
    // The head is the slot to be written next. Before the ring wraps it equals the sequence
    // counter, here 10.
    g_debug_rings.wtrace_seq = g_debug_rings.wtrace_head = 10;
    std::string expect = "[";
    // With a limit of 4 the window is sequences 6 to 9, printed from oldest to newest.
    for (u32 s = 6; s < 10; ++s)
        expect += wtrace_entry(s == 6 ? "" : ",", g_debug_rings.wtrace[s]);
    expect += "]";
    EXPECT_EQ(capture(debug_server_freeze_dump_wtrace_json, 4), expect);
    EXPECT_EQ(capture(debug_server_freeze_dump_wtrace_json, 0), "[]");
    // A limit above the ten entries present must start at sequence 0 and not reach back into slots
    // that were never written.
    EXPECT_EQ(capture(debug_server_freeze_dump_wtrace_json, 100).find("[{\"seq\":0,"), 0u);
}

TEST_F(FreezeSections, AllWritesRingAfterWrapEndsAtTheHead)
{
    g_debug_rings.wtrace_all = ring<PsxWtraceAllEntry>(PSX_WTRACE_ALL_ENTRIES);
    const u64 total = PSX_WTRACE_ALL_ENTRIES + 5;
    // Five entries past a full ring put the head at slot 5, so the newest three sit in slots 2, 3
    // and 4. The rest of the ring stays zero because a limit of 3 must not look at it.
    for (u64 s = total - 3; s < total; ++s) {
        PsxWtraceAllEntry &e = g_debug_rings.wtrace_all[s % PSX_WTRACE_ALL_ENTRIES];
        e = {s, 0x1f801070u, 0xABCu, 0x80030000u, 0x80030100u, 7, 2};
    }
    g_debug_rings.wtrace_all_seq = total;
    g_debug_rings.wtrace_all_head = total % PSX_WTRACE_ALL_ENTRIES;
    EXPECT_EQ(capture(debug_server_freeze_dump_wtrace_all_json, 0), "[]");
    std::string expect = "[";
    // The expected sequences keep counting past the ring size; the slot number does not appear in
    // the output.
    for (u64 s = total - 3; s < total; ++s)
        expect += format("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                         "\"frame\":%u,\"w\":%u}",
                         s == total - 3 ? "" : ",", static_cast<unsigned long long>(s), 0x1f801070u, 0xABCu,
                         0x80030000u, 0x80030100u, 7u, 2u);
    expect += "]";
    EXPECT_EQ(capture(debug_server_freeze_dump_wtrace_all_json, 3), expect);
}

TEST_F(FreezeSections, AbsentRingsPrintEmptyArrays)
{
    // The counters claim 50 entries while the ring pointers are null, so a writer that trusts its
    // counter alone would read through null.
    g_debug_rings.wtrace_all_seq = g_debug_rings.wtrace_seq = g_debug_rings.fn_entry_seq = 50;
    g_debug_rings.history_count = 50;
    const std::pair<void (*)(DumpWriter *, u32), const char *> table[] = {
        {debug_server_freeze_dump_wtrace_all_json, "wtrace_all"},
        {debug_server_freeze_dump_wtrace_json, "wtrace"},
        {debug_server_freeze_dump_frame_history_json, "frame_history"},
        {debug_server_freeze_dump_fn_entry_json, "fn_entry"},
        {debug_server_freeze_dump_sio_pc_json, "sio_pc"},
        {debug_server_freeze_dump_thread_trace_json, "thread (empty)"},
        {debug_server_freeze_dump_restore_trace_json, "restore (empty)"},
        {debug_server_freeze_dump_dirty_block_json, "dirty_block (empty)"},
    };
    for (const auto &[writer, name] : table) {
        EXPECT_EQ(capture(writer, 65536), "[]") << name;
        // With a null DumpWriter the section writers must return without touching it.
        writer(nullptr, 65536);
    }
    // The DMA section is kept out of the table because it prints an object even when it is empty,
    // not "[]".
    debug_server_freeze_dump_dma_trace_json(nullptr, 128);
}

TEST_F(FreezeSections, FrameHistorySkipsOverwrittenSlots)
{
    g_debug_rings.frame_history = ring<PsxFrameHistoryRecord>(PSX_FRAME_HISTORY_ENTRIES);
    // The ring exists here but history_count is still 0, so nothing may be printed yet.
    EXPECT_EQ(capture(debug_server_freeze_dump_frame_history_json, 3600), "[]");
    // Finds the slot of a frame number by its remainder and views the raw storage as the record
    // type that the section prints.
    auto slot = [](u64 f) {
        return reinterpret_cast<PsxFrameRecord *>(&g_debug_rings.frame_history[f % PSX_FRAME_HISTORY_ENTRIES]);
    };
    for (u64 f = 36000; f < 36003; ++f) {
        PsxFrameRecord *r = slot(f);
        r->frame = static_cast<u32>(f);
        // A negative value shows that verify is printed as a signed number.
        r->verify = -1;
        r->sr = 0x40000401u;
        r->cause = 0x400u;
        r->epc = 0x80050000u;
        r->i_stat = 1, r->i_mask = 0xD;
        r->pad = 0xFFBF, r->sio_stat = 0x87, r->sio_ctrl = 0x1003;
        r->dispatch_count = 321;
        // Five thousand million does not fit in 32 bits, so a counter narrowed on its way to the
        // text would show.
        r->total_dispatches = 5000000000ull;
        r->display_x = 0, r->display_y = 256, r->display_w = 320, r->display_h = 240, r->display_off = 0;
        std::strcpy(r->last_function, "main_loop");
    }
    // Frame 36,001 was overwritten in its slot by a later frame number.
    slot(36001)->frame = 72001;
    // The count is one past the newest frame, so a limit of 3 covers frames 36000 to 36002.
    g_debug_rings.history_count = 36003;
    auto frame = [](const char *sep, const PsxFrameRecord &r) {
        return format("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                      "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                      "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                      "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                      sep, r.frame, r.verify, r.sr, r.cause, r.epc, r.i_stat, r.i_mask, r.pad, r.sio_stat,
                      r.sio_ctrl, r.dispatch_count, static_cast<unsigned long long>(r.total_dispatches),
                      r.display_x, r.display_y, r.display_w, r.display_h, r.display_off, r.last_function);
    };
    // The overwritten slot still uses up its place in the window: two entries come out, and frame
    // 35999 is not fetched to make up the number.
    EXPECT_EQ(capture(debug_server_freeze_dump_frame_history_json, 3),
              "[" + frame("", *slot(36000)) + frame(",", *slot(36002)) + "]");
    EXPECT_EQ(capture(debug_server_freeze_dump_frame_history_json, 1), "[" + frame("", *slot(36002)) + "]");
    EXPECT_EQ(capture(debug_server_freeze_dump_frame_history_json, 0), "[]");
}

TEST_F(FreezeSections, FunctionEntriesChecksSequencesInTheWindow)
{
    g_debug_rings.fn_entry = ring<PsxFnEntryRecord>(PSX_FN_RING_ENTRIES);
    for (u64 s = 0; s < 5; ++s) {
        PsxFnEntryRecord &e = g_debug_rings.fn_entry[s];
        e = {};
        e.seq = s;
        e.func = 0x80040000u + static_cast<u32>(s);
        e.ra = 0x80041000u, e.a0 = 1, e.a1 = 2, e.a2 = 3, e.a3 = 4, e.t1 = 5, e.frame = 9;
    }
    // Slot 3 now claims sequence 99, as if another entry had taken it over.
    g_debug_rings.fn_entry[3].seq = 99;
    g_debug_rings.fn_entry_seq = 5;
    auto entry = [](const char *sep, const PsxFnEntryRecord &e) {
        return format("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                      sep, static_cast<unsigned long long>(e.seq), e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.frame);
    };
    const PsxFnEntryRecord *r = g_debug_rings.fn_entry;
    // The window is sequences 2 to 4. Slot 3 does not hold its own sequence and is skipped, which
    // leaves 2 and 4 with one comma between them.
    EXPECT_EQ(capture(debug_server_freeze_dump_fn_entry_json, 3), "[" + entry("", r[2]) + entry(",", r[4]) + "]");
    EXPECT_EQ(capture(debug_server_freeze_dump_fn_entry_json, 0), "[]");
}

TEST_F(FreezeSections, ThreadAndRestoreTracesNameTheirKinds)
{
    for (u64 s = 0; s < 3; ++s) {
        PsxThreadTraceEntry &t = g_debug_thread_trace[s];
        t = {};
        t.seq = s;
        // Kind 25 has no name, so the last entry tests the fallback text next to the named kind 8.
        t.kind = s == 2 ? 25 : 8;
        t.current_tcb = 0xa000e1ecu, t.target_pc = 0x80012345u, t.frame = 77, t.in_exc = 1;
        PsxRestoreTraceEntry &r = g_debug_restore_trace[s];
        r = {};
        r.seq = s;
        r.kind = static_cast<u32>(s + 2) * 2 - 1; // 3, 5, 7
        r.jmp = 1, r.target = 0x80010000u, r.byte_seq = 42, r.frame = 78;
    }
    g_debug_thread_trace_seq = g_debug_restore_trace_seq = 3;
    // Fields the loop left at zero are passed as 0u in the order of the format. An extra field in
    // the entry needs both a format item and an argument here.
    auto thread = [](const char *sep, u64 seq, u32 kind, const char *name) {
        return format("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\","
                      "\"target_tcb\":\"0x%08X\","
                      "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"target_pc\":\"0x%08X\","
                      "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
                      "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                      sep, static_cast<unsigned long long>(seq), kind, name, 0xa000e1ecu, 0u, 0u, 0u, 0x80012345u,
                      0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 77u, 1u);
    };
    // A limit of 2 drops sequence 0 and keeps 1 and 2, one with a known kind and one without.
    EXPECT_EQ(capture(debug_server_freeze_dump_thread_trace_json, 2),
              "[" + thread("", 1, 8, "switch_to") + thread(",", 2, 25, "unknown") + "]");
    EXPECT_EQ(capture(debug_server_freeze_dump_thread_trace_json, 0), "[]");
    const std::string restores = capture(debug_server_freeze_dump_restore_trace_json, 65536);
    std::string expect = "[";
    // These belong to kinds 3, 5 and 7: only the first has a name.
    const char *names[] = {"restore_resume", "unknown", "unknown"};
    for (u32 s = 0; s < 3; ++s)
        expect += format("%s{\"seq\":%u,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\","
                         "\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                         "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                         "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                         "\"in_exc\":%u}",
                         s ? "," : "", s, (s + 2) * 2 - 1, names[s], 1u, 0x80010000u, 0u, 0u, 0u, 42u, 0u, 0u, 0u, 0u,
                         0u, 0u, 78u, 0u);
    EXPECT_EQ(restores, expect + "]");
    // Kinds 1, 2 and 4 do not occur in the entries above, so their names are asked for directly.
    EXPECT_STREQ(restore_trace_kind_name(1), "restore_escape");
    EXPECT_STREQ(restore_trace_kind_name(2), "rfe_escape");
    EXPECT_STREQ(restore_trace_kind_name(4), "rfe_resume");
}

TEST_F(FreezeSections, DirtyBlockHoldsTheLastLoggedBlockOnly)
{
    // Nothing has been logged while the counter is 0, even though the zeroed record carries
    // sequence 0.
    EXPECT_EQ(capture(debug_server_freeze_dump_dirty_block_json, 262144), "[]");
    // The log keeps a single record. It is valid when its sequence is one below the counter, here
    // 4 against 5.
    g_dirty_ram_block_log = {4, 0x80100000u, 0x80100abcu, 1, 2, 3, 4, 5, 6, 7, 0x801fff00u, 12};
    g_dirty_ram_block_log_seq = 5;
    const std::string one = "[{\"seq\":4,\"target\":\"0x80100000\",\"ra\":\"0x80100ABC\",\"a0\":\"0x00000001\","
                            "\"a1\":\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"t0\":\"0x00000005\","
                            "\"t1\":\"0x00000006\",\"sp\":\"0x801FFF00\",\"frame\":12}]";
    EXPECT_EQ(capture(debug_server_freeze_dump_dirty_block_json, 262144), one);
    EXPECT_EQ(capture(debug_server_freeze_dump_dirty_block_json, 0), "[]");
    // The newest block would now be sequence 5, but the record still holds 4, so the section has
    // to print an empty array rather than an outdated block.
    g_dirty_ram_block_log_seq = 6;
    EXPECT_EQ(capture(debug_server_freeze_dump_dirty_block_json, 262144), "[]") << "record is not the newest";
}

TEST_F(FreezeSections, DmaTracePrintsTheNewestWindowPastTheOldest)
{
    g_dma_total = 20000;
    // Fills the whole ring with the sequences still held. The mask finds the same slot as a
    // remainder would because the ring size is a power of two.
    for (u64 s = g_dma_total - DMA_TRACE_ENTRIES; s < g_dma_total; ++s) {
        DmaTraceEntry &e = g_dma_ring[s & (DMA_TRACE_ENTRIES - 1)];
        e = {};
        e.seq = s;
        // Even sequences are completions and odd ones starts, so the first and last entries of the
        // window show different kind names.
        e.kind = s % 2 ? 'S' : 'C';
        e.ch = 2;
    }
    // The window is 20000 - 128 = 19872 up to 19999. The oldest sequence still held is 20000 -
    // 16384 = 3616, and it is reported although the printed entries start much later.
    const std::string out = capture(debug_server_freeze_dump_dma_trace_json, 128);
    ASSERT_EQ(out.rfind("{\"total\":20000,\"oldest\":3616,\"entries\":[{\"seq\":19872,\"frame\":0,"
                        "\"kind\":\"complete\","
                        "\"ch\":2,\"words\":0,\"addr\":\"0x00000000\",",
                        0),
              0u)
        << out.substr(0, 200);
    const std::string last = ",{\"seq\":19999,\"frame\":0,\"kind\":\"start\",\"ch\":2,\"words\":0,"
                             "\"addr\":\"0x00000000\",\"val\":\"0x00000000\",\"mask\":\"0x00000000\","
                             "\"madr\":\"0x00000000\",\"bcr\":\"0x00000000\","
                             "\"chcr\":\"0x00000000\",\"dpcr\":\"0x00000000\",\"dicr_before\":\"0x00000000\","
                             "\"dicr_after\":\"0x00000000\",\"i_stat_before\":\"0x00000000\","
                             "\"i_stat_after\":\"0x00000000\",\"func\":\"0x00000000\",\"pc\":\"0x00000000\"}"
                             "],\"emitted\":128}";
    // The end of the output is compared exactly, so this also proves that nothing follows the
    // emitted count.
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    EXPECT_EQ(out.find("\"seq\":19871,"), std::string::npos);
    // A slot not holding its sequence is skipped and not counted; 'W' is a register write.
    g_dma_ring[19999 & (DMA_TRACE_ENTRIES - 1)].seq = 3;
    g_dma_ring[19998 & (DMA_TRACE_ENTRIES - 1)].kind = 'W';
    const std::string two = capture(debug_server_freeze_dump_dma_trace_json, 2);
    EXPECT_NE(two.find("{\"seq\":19998,\"frame\":0,\"kind\":\"write\","), std::string::npos);
    EXPECT_NE(two.find("],\"emitted\":1}"), std::string::npos);
    // With nothing logged, oldest must be 0 and not the result of subtracting the ring size from
    // zero.
    g_dma_total = 0;
    EXPECT_EQ(capture(debug_server_freeze_dump_dma_trace_json, 128),
              "{\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}");
}

TEST(DumpWriter, FormatsNumbersAndKeepsErrors)
{
    const int fd = memfd_create("writer", 0);
    ASSERT_GE(fd, 0);
    // Three bytes are fewer than most of the numbers below need, so their digits have to survive
    // being split across several writes.
    char buf[3];
    DumpWriter w;
    dump_writer_init(&w, fd, buf, sizeof buf);
    dump_writer_dec(&w, 0);
    dump_writer_text(&w, " ");
    // The largest u64 has 20 digits, the longest decimal the writer can be given.
    dump_writer_dec(&w, 18446744073709551615ull);
    dump_writer_text(&w, " ");
    // Written as a subtraction because 9223372036854775808 does not fit in a long long. Its
    // magnitude does not fit either, so the writer cannot get it by plain negation.
    dump_writer_signed(&w, -9223372036854775807ll - 1);
    dump_writer_text(&w, " ");
    // Eight digits pad 0xabcdef with leading zeros and print it in upper case.
    dump_writer_hex(&w, 0xabcdefu, 8);
    dump_writer_text(&w, " ");
    // When the value has more digits than asked for, the low ones are kept: 0x12345 in four digits
    // is 2345.
    dump_writer_hex(&w, 0x12345u, 4);
    ASSERT_EQ(dump_writer_flush(&w), 0);
    std::string out(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    ASSERT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    close(fd);
    EXPECT_EQ(out, "0 18446744073709551615 -9223372036854775808 00ABCDEF 2345");

    DumpWriter bad;
    // Writes to descriptor -1 fail. The text has four bytes and the buffer three, so a write is
    // needed before the final flush, and that flush still has to report the failure.
    dump_writer_init(&bad, -1, buf, sizeof buf);
    dump_writer_text(&bad, "lost");
    EXPECT_EQ(dump_writer_flush(&bad), -1);
}

} // namespace
