// Event ring: appends, wrap-around, stream, file and text dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clock_test_reset.h"

namespace {

// Records events with the guest machine's state and checks what comes back by sequence number and
// through the stream, file and text dumps. Sequence numbers keep counting after the ring has
// wrapped, so the oldest records become unreadable while the total goes on growing. The tests look
// up their first record as number 0, so the reset before each one has to leave the ring empty. The
// stream helper collects a dump through a temporary file so that it can be compared as text.
class EventRing : public ::testing::Test {
protected:
    void SetUp() override { reset_guest_clock_for_test(); }
    void TearDown() override { reset_guest_clock_for_test(); }

    static std::string stream_dump(long *written)
    {
        FILE *f = std::tmpfile();
        *written = event_ring_dump_stream(f);
        // The file position is at the end after the dump, so without the rewind the loop below
        // would read nothing.
        std::rewind(f);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
        return text;
    }
};

TEST_F(EventRing, RecordCarriesTheMachineState)
{
    psx_cycle_count = 777;
    i_stat = 0x21;
    i_mask = 0x3;
    event_ring_record_aux(EVR_DMA_KICK, 3, 0xABCD);
    EventRingRecord r{};
    ASSERT_TRUE(event_ring_get(0, &r));
    EXPECT_EQ(r.seq, 0u);
    EXPECT_EQ(r.cycle, 777u);
    EXPECT_EQ(r.istat, 0x21u);
    EXPECT_EQ(r.imask, 0x3u);
    EXPECT_EQ(r.aux, 0xABCDu);
    EXPECT_EQ(r.kind, EVR_DMA_KICK);
    EXPECT_EQ(r.detail, 3);
    EXPECT_EQ(r.mode, EVR_MODE_STATIC);
    event_ring_record(EVR_MODE, 300);
    ASSERT_TRUE(event_ring_get(1, &r));
    EXPECT_EQ(r.aux, 0u);
    // The detail field keeps 8 bits, so 300 is stored as 44.
    EXPECT_EQ(r.detail, 300 & 0xFF);
    EXPECT_FALSE(event_ring_get(2, &r));
}

TEST_F(EventRing, DumpAfterWrapStartsAtTheOldestHeldRecord)
{
    // The ring holds 65536 records, so after 70000 the first 4464 are gone: number 4463 is refused
    // and 4464 is the oldest left.
    for (int i = 0; i < 70000; i++)
        event_ring_record(EVR_ENQ, 1);
    EXPECT_EQ(event_ring_total(), 70000u);
    EventRingRecord r{};
    EXPECT_FALSE(event_ring_get(4463, &r));
    EXPECT_TRUE(event_ring_get(4464, &r));
    long written = 0;
    const std::string text = stream_dump(&written);
    EXPECT_EQ(written, 65536);
    EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u);
    EXPECT_NE(text.find("{\"seq\":69999,"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "]\n");
}

TEST_F(EventRing, EmptyDumps)
{
    long written = -5;
    EXPECT_EQ(stream_dump(&written), "[]\n");
    EXPECT_EQ(written, 0);
    char text[1024];
    // Even with a limit of 0 the text dump is a complete object, unlike the stream dump, which is
    // a bare array.
    const size_t len = event_ring_dump_json(text, sizeof text, 0);
    EXPECT_EQ(std::string(text, len), "{\"total\":0,\"events\":[]}");
}

TEST_F(EventRing, RecordFormatAndUnknownKindName)
{
    i_stat = 0x1;
    // Kind 11 has no name of its own and prints as NONE. The detail is written in decimal and aux
    // in hexadecimal, so 16 and 0x10 look different in the output.
    event_ring_record_aux(11, 16, 0x10);
    long written = 0;
    EXPECT_EQ(stream_dump(&written),
              "[{\"seq\":0,\"cycle\":0,\"kind\":\"NONE\",\"mode\":\"STATIC\",\"pc\":\"0x00000000\","
              "\"func\":\"0x00000000\",\"ovl\":\"0x00000000\",\"istat\":\"0x00000001\","
              "\"imask\":\"0x00000000\",\"detail\":16,\"aux\":\"0x00000010\"}]\n");
}

TEST_F(EventRing, RecordsAreSeparatedByCommaNewline)
{
    event_ring_record(EVR_IRQ_DELIVER, 0);
    event_ring_record(EVR_DEQ, 0);
    long written = 0;
    const std::string text = stream_dump(&written);
    EXPECT_EQ(written, 2);
    EXPECT_NE(text.find("\"kind\":\"IRQ_DELIVER\""), std::string::npos);
    EXPECT_NE(text.find("},\n{\"seq\":1,"), std::string::npos);
    EXPECT_NE(text.find("\"kind\":\"DEQ\""), std::string::npos);
}

TEST_F(EventRing, TextDumpTakesTheLastRecordsAndStopsBeforeTheEnd)
{
    for (int i = 0; i < 300; i++)
        event_ring_record(EVR_ENQ, 1);
    std::vector<char> big(1 << 20);
    // A limit of 2 keeps the newest records, 298 and 299, while the total still counts all 300.
    std::string text(big.data(), event_ring_dump_json(big.data(), big.size(), 2));
    EXPECT_EQ(text.rfind("{\"total\":300,\"events\":[{\"seq\":298,", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    // A negative limit falls back to 256 records, so the dump begins at 300 - 256 = 44.
    text.assign(big.data(), event_ring_dump_json(big.data(), big.size(), -1));
    EXPECT_EQ(text.rfind("{\"total\":300,\"events\":[{\"seq\":44,", 0), 0u);
    char small[1000];
    // The buffer is too small for 300 records. The dump leaves out what does not fit but still
    // closes the array and the object, so the text remains well formed.
    const size_t len = event_ring_dump_json(small, sizeof small, 300);
    EXPECT_LT(len, sizeof small);
    EXPECT_EQ(std::string(small, len).substr(len - 2), "]}");
}

TEST_F(EventRing, FileDumpAndFailures)
{
    event_ring_record(EVR_ENQ, 1);
    // A null path writes to event_ring.json in the working directory. The answer is the number of
    // records written, and -1 means that the file could not be opened.
    EXPECT_EQ(event_ring_dump_file(nullptr), 1);
    FILE *f = std::fopen("event_ring.json", "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(event_ring_dump_file("no_such_dir/ring.json"), -1);
    EXPECT_EQ(event_ring_dump_stream(nullptr), -1);
}

TEST_F(EventRing, ClearForgetsEverything)
{
    event_ring_record(EVR_ENQ, 1);
    event_ring_clear();
    // Clearing resets the total as well, so this differs from a wrapped ring, where old records
    // are lost but the count remains.
    EXPECT_EQ(event_ring_total(), 0u);
    EventRingRecord r{};
    EXPECT_FALSE(event_ring_get(0, &r));
}

} // namespace
