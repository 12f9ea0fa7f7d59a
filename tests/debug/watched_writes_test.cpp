// The watched-write report: the coverage line, the recorded frame's accesses (served here through
// wraps of the frame record's readers, since only RAM reads reach that record at run time) and the
// retained writes that overlap a watch.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"

namespace {

// The frame number the wrapped reader returns; -1 stands for no recorded frame.
s64 g_rec_frame = -1;
std::vector<PsxRecRecord> g_records;

} // namespace

// These four functions take effect only if the test is linked with the linker's wrap option for
// each name, which sends calls to debug_rec_frame and the others here. C linkage keeps the names
// exactly as the linker looks for them.
extern "C" s64 __wrap_debug_rec_frame(void) { return g_rec_frame; }
extern "C" u32 __wrap_debug_rec_count(void) { return static_cast<u32>(g_records.size()); }
// A fixed value, found again as "overflow":3 in the expected output.
extern "C" u32 __wrap_debug_rec_overflow(void) { return 3; }
extern "C" const PsxRecRecord *__wrap_debug_rec_get(u32 index)
{
    return index < g_records.size() ? &g_records[index] : nullptr;
}

namespace {

// The fixture gives each test an empty frame record and freshly started rings. Tests fill
// g_records or the write ring by hand, and dump returns the report as text so that it can be
// compared byte for byte.
class WatchedWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rec_frame = -1;
        g_records.clear();
        ::testing::internal::CaptureStdout();
        debug_startup_rings();
        ::testing::internal::GetCapturedStdout();
    }

    static std::string dump(const u32 *addresses, u32 count, long *result = nullptr)
    {
        char *text = nullptr;
        size_t size = 0;
        FILE *file = open_memstream(&text, &size);
        const long r = debug_server_dump_watched_writes(file, addresses, count);
        // The memory stream makes text and size valid only after a flush or close, so the file is
        // closed before they are read. The buffer then belongs to the caller and is freed once
        // copied.
        std::fclose(file);
        std::string out(text, size);
        std::free(text);
        if (result) *result = r;
        return out;
    }

    static void add_write(u32 addr, u32 value, u8 width)
    {
        PsxDebugRings &r = g_debug_rings;
        const u64 slot = r.wtrace_all_head % PSX_WTRACE_ALL_ENTRIES;
        // The pc is built from the address, so each expected line can be traced back to its write:
        // address 0xFFD gives 0x80010FFD, printed as 2147553277.
        r.wtrace_all[slot] = {r.wtrace_all_seq, addr, value, 0x80010000u + addr, 0x80020000u, 7, width};
        ++r.wtrace_all_seq;
        // The head wraps at the ring size while the sequence number keeps growing; their relation
        // tells a reader whether old entries have been overwritten.
        r.wtrace_all_head = (slot + 1) % PSX_WTRACE_ALL_ENTRIES;
    }
};

TEST_F(WatchedWrites, MoreThanThirtyTwoAddressesWriteNothing)
{
    // One address over the limit. The call returns 1 without writing even the coverage line, while
    // 32 addresses are accepted and return 0. A null file also returns 0.
    std::vector<u32> addresses(33, 0x1000);
    long result = 0;
    EXPECT_EQ(dump(addresses.data(), 33, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dump(addresses.data(), 32, &result).rfind("{\"kind\":\"coverage\"", 0), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(debug_server_dump_watched_writes(nullptr, addresses.data(), 1), 0);
}

TEST_F(WatchedWrites, RetainedWritesOverlappingTheTwoWatchedBytes)
{
    const u32 a = 0x1000;
    // The watch covers 0x1000 and 0x1001. Four bytes from 0xFFD reach 0x1000, and the byte at
    // 0x1001 is the second one watched, so these two are reported. The bytes at 0x1002 and 0xFFE
    // lie just outside on either side. Coverage still counts all four writes.
    add_write(a - 3, 0x11223344u, 4);
    add_write(a + 1, 0x55, 1);
    add_write(a + 2, 0x66, 1);
    add_write(a - 2, 0x77, 1);
    EXPECT_EQ(dump(&a, 1),
              "{\"kind\":\"coverage\",\"total_writes\":4,\"retained_writes\":4}\n"
              "{\"seq\":0,\"addr\":4093,\"new\":287454020,\"pc\":2147553277,\"ra\":2147614720,\"frame\":7,\"width\":4}\n"
              "{\"seq\":1,\"addr\":4097,\"new\":85,\"pc\":2147553281,\"ra\":2147614720,\"frame\":7,\"width\":1}\n");
}

TEST_F(WatchedWrites, RecordedFrameAccessesAndTheSerialDataRegisterTwice)
{
    const u32 watched[] = {0x2000, 0x3000};
    g_rec_frame = 12;
    // The first field selects the kind of line: 2 is a device write, 3 a device read, 4 a RAM read
    // and 0 a RAM write. Device accesses are reported although neither address is watched, and the
    // write to 0x1F801040 gives both a serial line and a general one. The last record, at 0x3004,
    // misses the watch on 0x3000 and gives no line, yet it is included in the count of 5.
    g_records = {{2, 0x1F801040u, 0x42, 0x80011110u, 0x80022220u, 900},
                 {3, 0x1F801044u, 0x7, 0x80011114u, 0x80022224u, 901},
                 {4, 0x2000, 9, 0, 0, 902},
                 {0, 0x3000, 10, 0x80011118u, 0x80022228u, 903},
                 {0, 0x3004, 11, 0, 0, 904}};
    EXPECT_EQ(dump(watched, 2),
              "{\"kind\":\"coverage\",\"total_writes\":0,\"retained_writes\":0}\n"
              "{\"kind\":\"recorded_frame_coverage\",\"frame\":12,\"count\":5,\"overflow\":3}\n"
              "{\"kind\":\"recorded_sio_write\",\"i\":0,\"frame\":12,\"cycle\":900,\"new\":66,\"pc\":2147553552,\"ra\":2147623456}\n"
              "{\"kind\":\"recorded_mmio_write\",\"i\":0,\"frame\":12,\"cycle\":900,\"addr\":528486464,\"new\":66,\"pc\":2147553552,\"ra\":2147623456}\n"
              "{\"kind\":\"recorded_mmio_read\",\"i\":1,\"frame\":12,\"cycle\":901,\"addr\":528486468,\"new\":7,\"pc\":2147553556,\"ra\":2147623460}\n"
              "{\"kind\":\"recorded_read\",\"i\":2,\"frame\":12,\"cycle\":902,\"addr\":8192,\"new\":9,\"pc\":0,\"ra\":0}\n"
              "{\"kind\":\"recorded_write\",\"i\":3,\"frame\":12,\"cycle\":903,\"addr\":12288,\"new\":10,\"pc\":2147553560,\"ra\":2147623464}\n");
}

TEST_F(WatchedWrites, NoRecordedFrameNoRecordedLines)
{
    const u32 a = 0x2000;
    // The record matches the watched address, so it is the frame number of -1 that keeps it out of
    // the report.
    g_records = {{4, 0x2000, 9, 0, 0, 902}};
    EXPECT_EQ(dump(&a, 1), "{\"kind\":\"coverage\",\"total_writes\":0,\"retained_writes\":0}\n");
}

TEST_F(WatchedWrites, AWrappedRingIsReadOldestFirst)
{
    PsxDebugRings &r = g_debug_rings;
    const u32 a = 0x4000;
    // One write more than the ring holds: write 4194304 has replaced write 0 in slot 0, and the
    // head at 1 points to the oldest entry left. Reading has to start there, which gives 1 before
    // 4194304; starting at slot 0 would reverse them.
    r.wtrace_all_seq = PSX_WTRACE_ALL_ENTRIES + 1;
    r.wtrace_all_head = 1;
    r.wtrace_all[0] = {PSX_WTRACE_ALL_ENTRIES, a, 2, 0, 0, 0, 2};
    r.wtrace_all[1] = {1, a, 1, 0, 0, 0, 2};
    EXPECT_EQ(dump(&a, 1),
              "{\"kind\":\"coverage\",\"total_writes\":4194305,\"retained_writes\":4194304}\n"
              "{\"seq\":1,\"addr\":16384,\"new\":1,\"pc\":0,\"ra\":0,\"frame\":0,\"width\":2}\n"
              "{\"seq\":4194304,\"addr\":16384,\"new\":2,\"pc\":0,\"ra\":0,\"frame\":0,\"width\":2}\n");
}

} // namespace
