// The function-call and dispatch trace dumps over loopback: each ring seeded through its recorder
// or written directly (the function entry, exit and call-focus rings have no runtime writer).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/fntrace_ring.h"
#include "debug/segment_miss.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

// Each case fills a trace ring with records whose fields follow from their sequence number, then
// checks which sequence numbers a dump command returns for a given window, filter or count. SetUp
// starts the server first, since the cases need the rings to be allocated by then, and afterwards
// sets every sequence counter the cases rely on back to zero. seqs and range reduce the comparison
// to lists of numbers. TearDown clears the function trace and its armed targets, which are state
// of the process.
class CallTraceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(g_debug_rings.fn_entry, nullptr);
        ASSERT_NE(g_debug_rings.call_focus, nullptr);
        // These rings are written by hand in the cases, so their counters are set by hand too; the
        // others have a reset of their own.
        g_debug_rings.fn_entry_seq = 0;
        g_debug_rings.fn_exit_seq = 0;
        g_debug_rings.call_focus_seq = 0;
        fntrace_rings_reset();
        fntrace_arm_clear();
        psx_segment_miss_reset();
        debug_recorders_reset();
    }
    void TearDown() override
    {
        fntrace_rings_reset();
        fntrace_arm_clear();
        debug_server_shutdown();
    }

    json ask(const std::string &request) { return json::parse(debug_test::ask_polling(port_, request + "\n")); }

    int port_ = 0;
};

// Keeps the order of the reply, so a newest-first dump compares with a descending list.
std::vector<unsigned long long> seqs(const json &entries)
{
    std::vector<unsigned long long> out;
    for (const json &e : entries) out.push_back(e["seq"].get<unsigned long long>());
    return out;
}

// Half-open: hi is left out, and lo equal to or above hi gives an empty list.
std::vector<unsigned long long> range(unsigned long long lo, unsigned long long hi)
{
    std::vector<unsigned long long> out;
    for (unsigned long long s = lo; s < hi; ++s) out.push_back(s);
    return out;
}

// Entries of sequence 0..total-1 (only the ring's last 262,144 are held), func = 0x80010000 + 4 * seq.
void seed_fn_entries(u64 total)
{
    // Older records would be overwritten anyway. For a total of 300,000 the first one written is
    // 37,856, in slot 37,856.
    const u64 first = total > PSX_FN_RING_ENTRIES ? total - PSX_FN_RING_ENTRIES : 0;
    for (u64 seq = first; seq < total; ++seq) {
        PsxFnEntryRecord &e = g_debug_rings.fn_entry[seq % PSX_FN_RING_ENTRIES];
        e = {};
        // The stored sequence must match the one the slot stands for, or the dump passes the
        // record over.
        e.seq = seq;
        e.exit_seq = seq + 1000;
        e.func = 0x80010000u + 4u * static_cast<u32>(seq);
        e.frame = static_cast<u32>(seq / 10);
    }
    g_debug_rings.fn_entry_seq = total;
}

TEST_F(CallTraceCommands, FnEntryTailWindows)
{
    seed_fn_entries(1000);
    // The count is held between 1 and 256 and defaults to 64. From 1,000 records that gives a
    // start at 999, 744 or 936.
    const struct {
        const char *request;
        unsigned long long lo, hi;
    } cases[] = {
        {R"({"id":1,"cmd":"fn_entry_tail","count":0})", 999, 1000},
        {R"({"id":1,"cmd":"fn_entry_tail","count":1000})", 744, 1000},
        {R"({"id":1,"cmd":"fn_entry_tail"})", 936, 1000},
        {R"({"id":1,"cmd":"fn_entry_tail","count":3})", 997, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const json reply = ask(c.request);
        EXPECT_EQ(reply["total"], 1000);
        EXPECT_EQ(seqs(reply["entries"]), range(c.lo, c.hi));
        EXPECT_EQ(reply["emitted"], c.hi - c.lo);
    }
    const json one = ask(R"({"id":2,"cmd":"fn_entry_tail","count":1})");
    // The newest record is 999: 0x80010000 + 4 * 999 = 0x80010F9C, in frame 999 / 10 = 99.
    EXPECT_EQ(one["entries"][0]["func"], "0x80010F9C");
    EXPECT_EQ(one["entries"][0]["frame"], 99);
    // The tail leaves depth out, while fn_entry_dump reports it.
    EXPECT_FALSE(one["entries"][0].contains("depth"));

    // A slot whose stored sequence differs is skipped.
    g_debug_rings.fn_entry[998].seq = 5;
    // The skipped slot is not made up for: a count of 3 looks at 997 to 999 and returns two
    // entries.
    EXPECT_EQ(seqs(ask(R"({"id":3,"cmd":"fn_entry_tail","count":3})")["entries"]),
              (std::vector<unsigned long long>{997, 999}));
}

TEST_F(CallTraceCommands, FnEntryDumpWindows)
{
    seed_fn_entries(300000);
    // 37,856, the oldest sequence a ring of 262,144 still holds after 300,000 records.
    const unsigned long long oldest = 300000 - 262144;
    // A start before the oldest record is raised to it and an end past the total is lowered. A
    // count stops the output but not the reported window, and an inverted window comes back as
    // asked, with no entries. Numbers may be decimal or 0x hex, and addresses may drop the 0x. The
    // address filter leaves its end out: 0x80134F58 is record 299,990, and 0x80134F60 would be
    // 299,992.
    const struct {
        const char *request;
        unsigned long long seq_lo, seq_hi;
        std::vector<unsigned long long> entries;
    } cases[] = {
        {R"({"id":1,"cmd":"fn_entry_dump","seq_lo":"0","seq_hi":"37858"})", oldest, 37858, {37856, 37857}},
        {R"({"id":1,"cmd":"fn_entry_dump","seq_lo":"299998","seq_hi":"400000"})", 299998, 300000, {299998, 299999}},
        {R"({"id":1,"cmd":"fn_entry_dump","seq_lo":"0x100","count":2})", oldest, 300000, {37856, 37857}},
        {R"({"id":1,"cmd":"fn_entry_dump","seq_lo":"299990","addr_lo":"0x80134F58","addr_hi":"80134F60"})", 299990,
         300000, {299990, 299991}},
        {R"({"id":1,"cmd":"fn_entry_dump","seq_lo":"299995","seq_hi":"299990"})", 299995, 299990, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const json reply = ask(c.request);
        EXPECT_EQ(reply["total"], 300000);
        EXPECT_EQ(reply["oldest"], oldest);
        EXPECT_EQ(reply["seq_lo"], c.seq_lo);
        EXPECT_EQ(reply["seq_hi"], c.seq_hi);
        EXPECT_EQ(seqs(reply["entries"]), c.entries);
        EXPECT_EQ(reply["emitted"], c.entries.size());
    }
    const json last = ask(R"({"id":2,"cmd":"fn_entry_dump","seq_lo":"299999"})");
    EXPECT_EQ(last["entries"][0]["exit_seq"], 300999);
    EXPECT_EQ(last["entries"][0]["depth"], 0);
}

TEST_F(CallTraceCommands, FnExitDumpFiltersHalfOpen)
{
    // Functions lie 0x10 apart, so the filter from 0x80020010 up to but not including 0x80020030
    // keeps records 1 and 2. The last four values are v0, v1, depth and frame.
    for (u64 seq = 0; seq < 4; ++seq)
        g_debug_rings.fn_exit[seq] = {seq, seq + 7, 0x80020000u + static_cast<u32>(seq) * 0x10, 1, 2, 3, 4};
    g_debug_rings.fn_exit_seq = 4;
    const json reply = ask(R"({"id":4,"cmd":"fn_exit_dump","addr_lo":"80020010","addr_hi":"0x80020030"})");
    EXPECT_EQ(seqs(reply["entries"]), (std::vector<unsigned long long>{1, 2}));
    EXPECT_EQ(reply["entries"][0],
              json::parse(R"({"seq":1,"entry_seq":8,"func":"0x80020010","v0":"0x00000001","v1":"0x00000002","depth":3,"frame":4})"));
}

TEST_F(CallTraceCommands, FntraceDumpWindows)
{
    // Ten records past a full ring, so the oldest one available is 10. Writing just the last 20 is
    // enough and crosses the wrap: they fill the ring's final ten slots and then slots 0 to 9.
    const u64 total = PSX_FNTRACE_RING_ENTRIES + 10;
    for (u64 seq = total - 20; seq < total; ++seq) {
        PsxFntraceEntry &e = g_fntrace_ring[seq % PSX_FNTRACE_RING_ENTRIES];
        e = {};
        // No sequence is stored here; the dump works it out from the position. Odd sequences get
        // 0x80030000, which the target filter below relies on.
        e.target = seq % 2 ? 0x80030000u : 0x80040000u;
    }
    g_fntrace_seq = total;
    // Arms one target for the armed count in the reply; the dumps below still return records of
    // both targets.
    fntrace_arm(static_cast<s32>(0x80030000u));
    // With a sequence bound the dump runs upwards from seq_lo, and a seq_hi of 0 means up to the
    // total. Without a bound it runs from the newest record down and reports both bounds as 0. A
    // start past the total is lowered to it and gives no entries. The total is even, so the newest
    // record with target 0x80030000 is total - 1 and the next is total - 3.
    const struct {
        const char *request;
        unsigned long long seq_lo, seq_hi;
        std::vector<unsigned long long> entries;
    } cases[] = {
        {R"({"id":1,"cmd":"fntrace_dump","seq_hi":"0x400002","count":5})", 10, 0x400002, {10, 11, 12, 13, 14}},
        {R"({"id":1,"cmd":"fntrace_dump","seq_hi":"0","seq_lo":"4194312"})", total - 2, total, {total - 2, total - 1}},
        {R"({"id":1,"cmd":"fntrace_dump","count":3})", 0, 0, {total - 1, total - 2, total - 3}},
        {R"({"id":1,"cmd":"fntrace_dump","count":2,"target_lo":"80030000","target_hi":"80030001"})", 0, 0,
         {total - 1, total - 3}},
        {R"({"id":1,"cmd":"fntrace_dump","seq_lo":"9999999999"})", total, total, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const json reply = ask(c.request);
        EXPECT_EQ(reply["total"], total);
        EXPECT_EQ(reply["available"], PSX_FNTRACE_RING_ENTRIES);
        EXPECT_EQ(reply["seq_lo"], c.seq_lo);
        EXPECT_EQ(reply["seq_hi"], c.seq_hi);
        EXPECT_EQ(reply["armed"], 1);
        EXPECT_EQ(seqs(reply["entries"]), c.entries);
        EXPECT_EQ(reply["emitted"], c.entries.size());
    }
}

TEST_F(CallTraceCommands, FntraceArmedListsTargetsInOrder)
{
    // The higher address is armed first, which shows that the list follows the order of arming,
    // not the address.
    fntrace_arm(static_cast<s32>(0x80050000u));
    fntrace_arm(static_cast<s32>(0x80010000u));
    EXPECT_EQ(ask(R"({"id":5,"cmd":"fntrace_armed"})"),
              json::parse(R"({"id":5,"ok":true,"count":2,"targets":["0x80050000","0x80010000"]})"));
}

TEST_F(CallTraceCommands, DispatchAndStackDomainTails)
{
    // The cycle is three times the sequence. A count of 1,000 is cut to 128, so the window starts
    // at 200 - 128 = 72, with cycle 216; a count of 0 is raised to 1.
    for (u64 seq = 0; seq < 200; ++seq) g_disp_tail[seq % PSX_DISP_TAIL_ENTRIES] = {seq * 3, static_cast<u32>(seq), 0, 0};
    g_disp_tail_seq = 200;
    const json disp = ask(R"({"id":6,"cmd":"disp_ring","count":1000})");
    EXPECT_EQ(disp["total"], 200);
    EXPECT_EQ(seqs(disp["entries"]), range(72, 200));
    EXPECT_EQ(disp["entries"][0]["cycle"], 216);
    EXPECT_EQ(seqs(ask(R"({"id":6,"cmd":"disp_ring","count":0})")["entries"]), range(199, 200));

    // Three records with a count of 2 leave out sequence 0.
    for (u64 seq = 0; seq < 3; ++seq) g_spdom_ring[seq] = {seq, 10 + seq, 0x801F0000u, 0x800F0000u, 0, 0, 0, 0};
    g_spdom_seq = 3;
    const json sp = ask(R"({"id":7,"cmd":"sp_ring","count":2})");
    EXPECT_EQ(seqs(sp["entries"]), range(1, 3));
    EXPECT_EQ(sp["entries"][0]["prev_sp"], "0x801F0000");
}

TEST_F(CallTraceCommands, CallFocusDumpWindows)
{
    // Word 0 is reported as func, word 3 as the frame and word 27 as obj30_0. Odd sequences get
    // 0x80060000 and even ones 0x80070000.
    for (u64 seq = 0; seq < 6; ++seq) {
        PsxCallFocusRecord &e = g_debug_rings.call_focus[seq];
        e = {};
        e.seq = seq;
        e.words[0] = seq % 2 ? 0x80060000u : 0x80070000u;
        e.words[3] = static_cast<u32>(seq);
        e.words[27] = 0xAB;
    }
    g_debug_rings.call_focus_seq = 6;
    // An exact func still narrows a range that would admit all six records. func_lo works without
    // an upper bound, frame_hi is left out of its range, newest turns the order round, and a
    // seq_hi past the end stops at the last record.
    const struct {
        const char *request;
        std::vector<unsigned long long> entries;
    } cases[] = {
        {R"({"id":1,"cmd":"call_focus_dump","func":"80060000","func_lo":"0","func_hi":"0x80070001"})", {1, 3, 5}},
        {R"({"id":1,"cmd":"call_focus_dump","func_lo":"0x80070000"})", {0, 2, 4}},
        {R"({"id":1,"cmd":"call_focus_dump","frame_lo":"2","frame_hi":"4"})", {2, 3}},
        {R"({"id":1,"cmd":"call_focus_dump","newest":1,"count":2})", {5, 4}},
        {R"({"id":1,"cmd":"call_focus_dump","seq_lo":"4","seq_hi":"99"})", {4, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const json reply = ask(c.request);
        EXPECT_EQ(reply["total"], 6);
        EXPECT_EQ(reply["available"], 6);
        EXPECT_EQ(reply["oldest"], 0);
        EXPECT_EQ(seqs(reply["entries"]), c.entries);
    }
    // Without newest the dump starts at the oldest record, sequence 0, whose func is the even one.
    const json one = ask(R"({"id":8,"cmd":"call_focus_dump","count":1})")["entries"][0];
    EXPECT_EQ(one["func"], "0x80070000");
    EXPECT_EQ(one["obj30_0"], 0xAB);
    EXPECT_EQ(one["objea"], 0);

    // The ring is hidden for a single request and put back before the check, so a failure there
    // cannot leave later cases without it.
    PsxCallFocusRecord *ring = g_debug_rings.call_focus;
    g_debug_rings.call_focus = nullptr;
    const json absent = ask(R"({"id":9,"cmd":"call_focus_dump"})");
    g_debug_rings.call_focus = ring;
    EXPECT_EQ(absent, json::parse(R"({"id":9,"ok":false,"error":"call_focus not initialized"})"));
}

TEST_F(CallTraceCommands, SegmentMissesSummaryAndTail)
{
    // An empty ring answers with tail 0, the number of entries returned, not the 10 asked for.
    EXPECT_EQ(ask(R"({"id":10,"cmd":"segment_misses","tail":10})"),
              json::parse(R"({"id":10,"ok":true,"total":0,"unique":0,"tail":0,"entries":[]})"));
    // The BIOS miss comes first but the summary lists it second: rows with more hits lead. The two
    // equal misses share one row, and the recorder without a kind argument files them as game.
    psx_segment_miss_record_kind(PSX_SEGMENT_MISS_BIOS, 0xBFC00100u, 0x9FC00100u, 0x1, 0x2, 0x3);
    psx_segment_miss_record(0x00010000u, 0x80010000u, 0x4, 0x5, 0x6);
    psx_segment_miss_record(0x00010000u, 0x80010000u, 0x7, 0x8, 0x9);
    const json summary = ask(R"({"id":11,"cmd":"segment_misses"})");
    EXPECT_EQ(summary["total"], 3);
    EXPECT_EQ(summary["unique"], 2);
    EXPECT_EQ(summary["summary"], json::parse(R"([{"pc":"0x00010000","home":"0x80010000","count":2,"kind":"game"},
                                                 {"pc":"0xBFC00100","home":"0x9FC00100","count":1,"kind":"bios"}])"));
    // The tail lists single records, oldest first, so the repeated miss appears twice, as
    // sequences 1 and 2.
    const json tail = ask(R"({"id":12,"cmd":"segment_misses","tail":2})");
    EXPECT_EQ(tail["tail"], 2);
    EXPECT_EQ(tail["entries"][0], json::parse(R"({"seq":1,"pc":"0x00010000","home":"0x80010000","ra":"0x00000004",
                                                 "sp":"0x00000005","frame":6,"kind":"game"})"));
    EXPECT_EQ(seqs(tail["entries"]), range(1, 3));
}

// The summary rebuilds the unique table from the records the ring still holds: a target that
// dropped out of the ring's window is gone from the next summary, what came since is added.
TEST_F(CallTraceCommands, UnknownDispatchSummaryRebuildsFromTheRingWindow)
{
    psx_unknown_dispatch_record(0x80090000u, 0x00090000u, 0, 0, 0);
    // The ring size is 65,536, so with the record before it the total becomes 65,537.
    for (u32 i = 0; i < PSX_UNKNOWN_RING_ENTRIES; ++i) psx_unknown_dispatch_record(0x800A0000u, 0x000A0000u, 0, 0, 0);
    const json first = ask(R"({"id":13,"cmd":"unknown_dispatch_log"})");
    EXPECT_EQ(first, json::parse(R"({"id":13,"ok":true,"total":65537,"unique":2,"summary":[
        {"phys":"0x000A0000","count":65536},{"phys":"0x00090000","count":1}]})"));

    // The total goes on counting a target that has left the table: 1 + 65,536 + 1 = 65,538, while
    // the two rows add up to 65,537.
    psx_unknown_dispatch_record(0x800B0000u, 0x000B0000u, 0, 0, 0);
    const json second = ask(R"({"id":14,"cmd":"unknown_dispatch_log"})");
    EXPECT_EQ(second, json::parse(R"({"id":14,"ok":true,"total":65538,"unique":2,"summary":[
        {"phys":"0x000A0000","count":65536},{"phys":"0x000B0000","count":1}]})"));

    const json tail = ask(R"({"id":15,"cmd":"unknown_dispatch_log","tail":2})");
    EXPECT_EQ(tail["tail"], 2);
    EXPECT_EQ(seqs(tail["entries"]), range(65536, 65538));
    EXPECT_EQ(tail["entries"][1]["addr"], "0x800B0000");
}

TEST_F(CallTraceCommands, FixedAndEventRingReplies)
{
    // The expected text contains a closing parenthesis followed by a quote, which would end a
    // plain raw string early; hence the j delimiter.
    EXPECT_EQ(ask(R"({"id":16,"cmd":"overlay_static_entries"})"),
              json::parse(R"j({"id":16,"ok":false,"error":"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)"})j"));
    // A request for 0 events is still answered with ok and an events member.
    const json ring = ask(R"({"id":17,"cmd":"event_ring_tail","n":0})");
    EXPECT_TRUE(ring["ok"]);
    EXPECT_TRUE(ring["ring"].contains("events"));
}

} // namespace
