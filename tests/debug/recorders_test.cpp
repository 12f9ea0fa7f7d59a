// The recorders behind the machine's debug hooks: read watch, unknown dispatches, BIOS calls, the
// instruction histogram, and the fixed stack profile.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/psx_icache.h"
#include "debug/crash_trace.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"

namespace {

// Drives the debug recorders directly and reads back what they kept. The fixture resets the
// recorders and the globals that gate them before and after its tests, because this state belongs
// to the process and would carry over from one test to the next. A test sets the frame counter or
// a switch, calls a record function, then reads counters and slots through the getters. The
// unknown-dispatch ring overwrites its oldest records, while the read buffer, the unique tables
// and the histogram refuse what goes past their capacity. The tests at the end need no recorder
// state and do without the fixture.
class Recorders : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug_recorders_reset();
        s_frame_count = 0;
        g_input_instruction_histogram_active = 0;
        g_ls_replay_active = 0;
    }
    void TearDown() override
    {
        debug_recorders_reset();
        s_frame_count = 0;
        g_input_instruction_histogram_active = 0;
        g_ls_replay_active = 0;
    }
};

TEST_F(Recorders, ReadWatchRecordsTheHalfOpenWindowOnlyDuringTheArmedFrame)
{
    // The low bound belongs to the window and the high bound does not: of the reads at 0x100,
    // 0x200 and 0xFC below, the first alone is kept, which gives the count of 1.
    debug_read_watch_set(0x100, 0x200);
    EXPECT_EQ(g_ram_read_watch_active, 1);
    s_frame_count = 7;
    debug_rec_arm(7);
    debug_server_trace_ram_read_watch(0x100, 0xAABBCCDD);
    debug_server_trace_ram_read_watch(0x200, 1);
    debug_server_trace_ram_read_watch(0xFC, 2);
    ASSERT_EQ(debug_rec_count(), 1u);
    const PsxRecRecord *record = debug_rec_get(0);
    EXPECT_EQ(record->kind, PSX_REC_RAM_READ);
    EXPECT_EQ(record->address, 0x100u);
    EXPECT_EQ(record->value, 0xAABBCCDDu);
    EXPECT_EQ(record->pc, 0u);
    EXPECT_EQ(record->ra, 0u);
    s_frame_count = 8;
    debug_server_trace_ram_read_watch(0x1FC, 3);
    // Arming with -1 drops the record held so far and matches no frame, not even frame 0, so the
    // read at 0x1FC leaves the count at 0 although the address is inside the window.
    debug_rec_arm(-1);
    s_frame_count = 0;
    debug_server_trace_ram_read_watch(0x1FC, 4);
    EXPECT_EQ(debug_rec_count(), 0u) << "arming again starts from index 0";
    debug_read_watch_set(0x200, 0x200);
    EXPECT_EQ(g_ram_read_watch_active, 0) << "an empty window leaves the watch off";
}

TEST_F(Recorders, TheRecordAfterFourHundredThousandIsRefusedIntoTheOverflowCount)
{
    debug_read_watch_set(0, 0x10);
    // The fixture left the frame counter at 0, so arming frame 0 lets the reads below through
    // without moving the counter.
    debug_rec_arm(0);
    for (u32 i = 0; i < PSX_REC_BUF_RECORDS; ++i) debug_server_trace_ram_read_watch(4, i);
    EXPECT_EQ(debug_rec_count(), 400000u);
    EXPECT_EQ(debug_rec_overflow(), 0u);
    // The buffer does not wrap. The read after the last free record leaves the count at 400,000
    // and shows up as an overflow of 1.
    debug_server_trace_ram_read_watch(4, 0);
    EXPECT_EQ(debug_rec_count(), 400000u);
    EXPECT_EQ(debug_rec_overflow(), 1u);
}

TEST_F(Recorders, UnknownDispatchRingOverwritesWhileTheUniqueTableKeepsCounting)
{
    s_frame_count = 0x100000005ull;
    // Sequence numbers run from 0 to 65,538 over 65,536 slots, so the last three records land in
    // slots 0 to 2 (65,538 mod 65,536 = 2) and slot 3 still holds number 3. Passing the loop index
    // as a0 ties each record's content to its number.
    for (u32 i = 0; i < 65536 + 3; ++i) psx_unknown_dispatch_record(0x80001000, 0x1000, 0x80002000, i, 9);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 65539u);
    PsxUnknownDispatchEntry entry;
    crash_trace_unknown_get(&entry, 2);
    EXPECT_EQ(entry.seq, 65538u) << "slot 2 now holds the newest record";
    EXPECT_EQ(entry.a0, 65538u);
    EXPECT_EQ(entry.target, 0x80001000u);
    EXPECT_EQ(entry.physical, 0x1000u);
    EXPECT_EQ(entry.ra, 0x80002000u);
    EXPECT_EQ(entry.a1, 9u);
    EXPECT_EQ(entry.frame, 5u) << "the low 32 bits of the frame counter";
    crash_trace_unknown_get(&entry, 3);
    EXPECT_EQ(entry.seq, 3u);
    EXPECT_EQ(psx_unknown_unique_count(), 1u);
    // Physical 0x1000 starts at slot (0x1000 / 4) mod 1,024 = 0.
    EXPECT_EQ(psx_unknown_unique_slots()[0].physical, 0x1000u);
    EXPECT_EQ(psx_unknown_unique_slots()[0].count, 65539u);
    // Unknown dispatches have a sequence of their own; recording them must not move the ordinary
    // dispatch counter.
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
}

TEST_F(Recorders, TheThousandTwentyFifthDistinctAddressIsNotCounted)
{
    // The physical addresses 4, 8, ... 4,096 take the 1,024 slots, with 4,096 / 4 mod 1,024 = 0
    // filling the first. Address 4,100 would start at slot 1, finds no free slot anywhere and is
    // left out.
    for (u32 i = 1; i <= 1025; ++i) psx_unknown_dispatch_record(0x80000000 | (i * 4), i * 4, 0, 0, 0);
    EXPECT_EQ(psx_unknown_unique_count(), 1024u);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 1025u) << "the ring still records it";
    for (u32 slot = 0; slot < PSX_UNKNOWN_UNIQUE_SLOTS; ++slot)
        EXPECT_NE(psx_unknown_unique_slots()[slot].physical, 1025u * 4) << slot;
    // Address 4 starts at slot 1 and was the first to arrive, so it sits there and a repeat is
    // found even though nothing new can be added.
    psx_unknown_dispatch_record(0x80000004, 4, 0, 0, 0);
    EXPECT_EQ(psx_unknown_unique_slots()[1].count, 2u) << "a held address still counts in a full table";
}

TEST_F(Recorders, BiosCallsAreCountedPerTableAndIndexAtTheirHashedSlot)
{
    s_frame_count = 3;
    psx_bioscall_record(0xB0, 0x3F, 0x80051234, 1, 2, 3, 4, 0x80010000);
    psx_bioscall_record(0xB0, 0x3F, 0x80051234, 1, 2, 3, 4, 0x80010000);
    // The same index through another table must get a slot of its own, which makes two unique
    // calls out of three records.
    psx_bioscall_record(0xA0, 0x3F, 0x80059999, 0, 0, 0, 0, 0);
    EXPECT_EQ(psx_bioscall_seq(), 3u);
    EXPECT_EQ(psx_bioscall_unique_count(), 2u);
    // (0x3F x 0x9E3779B1) XOR (0xB0 / 4) = 0xEFA6F2A3, slot 0x2A3 = 675.
    const PsxBioscallUniqueSlot &slot = psx_bioscall_unique_slots()[675];
    EXPECT_EQ(slot.table, 0xB0u);
    EXPECT_EQ(slot.index, 0x3Fu);
    EXPECT_EQ(slot.count, 2u);
    PsxBioscallEntry entry;
    // Entry 1 is the second of the two equal calls. Its fields show that the ring keeps the
    // arguments, the return address and the frame, while the unique slot holds the table, the
    // index and a count.
    psx_bioscall_get(&entry, 1);
    EXPECT_EQ(entry.seq, 1u);
    EXPECT_EQ(entry.function, 0x80051234u);
    EXPECT_EQ(entry.a0, 1u);
    EXPECT_EQ(entry.a3, 4u);
    EXPECT_EQ(entry.ra, 0x80010000u);
    EXPECT_EQ(entry.frame, 3u);
}

TEST_F(Recorders, TheBiosCallTableCountsNothingOnceFull)
{
    // Indexes 0 to 2,048 are 2,049 distinct calls for 2,048 slots, so the last finds no place. The
    // repeat of index 5 then brings the sum of the counts to 2,048 + 1.
    for (u32 i = 0; i < PSX_BIOSCALL_UNIQUE_SLOTS + 1; ++i) psx_bioscall_record(0xA0, i, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(psx_bioscall_unique_count(), 2048u);
    psx_bioscall_record(0xA0, 5, 0, 0, 0, 0, 0, 0);
    u64 total = 0;
    for (u32 i = 0; i < PSX_BIOSCALL_UNIQUE_SLOTS; ++i) total += psx_bioscall_unique_slots()[i].count;
    EXPECT_EQ(total, 2049u) << "the 2,049th distinct call is not counted; a held one still is";
}

TEST_F(Recorders, HistogramCountsOnlyWhileActiveAndNotDuringALockstepReplay)
{
    // Neither of the first two calls may count: this one comes while the histogram is off, the
    // next one while it is on but a replay is running.
    input_instruction_histogram_record(0x80010004);
    g_input_instruction_histogram_active = 1;
    g_ls_replay_active = 1;
    input_instruction_histogram_record(0x80010004);
    u64 events = 0, dropped = 0;
    // The site counters are not wanted here, and null is accepted in their place.
    input_instruction_histogram_counters(&events, &dropped, nullptr, nullptr);
    EXPECT_EQ(events, 0u);
    g_ls_replay_active = 0;
    input_instruction_histogram_record(0x80010004);
    input_instruction_histogram_record(0x80010004);
    input_instruction_histogram_record(0x80010008);
    input_instruction_histogram_counters(&events, &dropped, nullptr, nullptr);
    EXPECT_EQ(events, 3u);
    // ((0x80010004 / 4) x 0x9E3779B1) low 14 bits = 14,769; 0x80010008 gives 13,154.
    const PsxInstructionRow &row = input_instruction_histogram_rows()[14769];
    EXPECT_EQ(row.address, 0x80010004u);
    EXPECT_EQ(row.count, 2u);
    EXPECT_EQ(row.first_seq, 0u);
    // Events are numbered from 0, so the third one, the first at 0x80010008, leaves 2 as that
    // row's first sequence.
    EXPECT_EQ(input_instruction_histogram_rows()[13154].first_seq, 2u);
}

TEST_F(Recorders, HistogramStopsAtAMillionEventsAndKeepsSiteRows)
{
    const u32 site = 0x80010008;
    input_instruction_histogram_set_sites(&site, 1);
    g_input_instruction_histogram_active = 1;
    // Odd indexes hit the site, giving 500,000 site events of which the first has sequence 1. The
    // site rows hold 8,192 and the other 491,808 are counted as dropped rows, apart from the
    // dropped events, which stay at 0 until the limit is passed.
    for (u32 i = 0; i < PSX_INSTRUCTION_MAX_EVENTS; ++i) input_instruction_histogram_record(i % 2 ? site : 0x80010004);
    u64 events = 0, dropped = 0;
    u32 site_rows = 0, site_dropped = 0;
    input_instruction_histogram_counters(&events, &dropped, &site_rows, &site_dropped);
    EXPECT_EQ(events, 1000000u);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(site_rows, 8192u);
    EXPECT_EQ(site_dropped, 500000u - 8192u);
    EXPECT_EQ(input_instruction_histogram_site_rows()[0].address, site);
    EXPECT_EQ(input_instruction_histogram_site_rows()[0].seq, 1u);
    // The limit is on events, not on addresses: an address that already has a row is refused too
    // once a million events are in.
    input_instruction_histogram_record(site);
    input_instruction_histogram_counters(&events, &dropped, &site_rows, &site_dropped);
    EXPECT_EQ(events, 1000000u);
    EXPECT_EQ(dropped, 1u);
}

TEST(CeProfile, WritesTheFixedEmptyProfile)
{
    // The text is 133 characters long, so 134 bytes hold it with its NUL. With 133 bytes the call
    // returns 0 and leaves the buffer untouched, which the 'x' fill makes visible.
    char text[134];
    EXPECT_EQ(ce_profile_json(text, sizeof text), 133);
    EXPECT_STREQ(text, "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                       "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ce_profile_json(text, 133), 0) << "a buffer one short is refused";
    EXPECT_EQ(text[0], 'x');
}

TEST(FmvQuiet, OnIsReportedAsOne)
{
    // With the variable starting with '0' the switch cannot be expected to turn on, so the test is
    // skipped instead of failing on the environment.
    if (const char *value = std::getenv("PSX_DEBUG_FMV_QUIET"); value && value[0] == '0')
        GTEST_SKIP() << "the switch is off in this environment";
    debug_server_set_fmv_quiet(5);
    EXPECT_EQ(debug_server_fmv_quiet(), 1);
    debug_server_set_fmv_quiet(0);
    EXPECT_EQ(debug_server_fmv_quiet(), 0);
}

TEST(CallEntry, TheLastFunctionEnteredIsPublished)
{
    debug_server_log_call_entry_fn(0x80012340);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80012340u);
}

} // namespace
