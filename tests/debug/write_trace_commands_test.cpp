// The memory-write dumps, the boot-write summary, the armed-range list, watch removal and word
// reads over loopback; the write rings are written directly (no runtime code records into them).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/watchpoints.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

// The tests place entries straight into the rings that debug_server_init provides, then ask for
// them over the connection. The armed ranges are saved and put back because RangesAndTheirDeletion
// overwrites them, and the watchpoints are reset on both sides of each test.
class WriteTraceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // Seeding writes through these pointers, so a test body must not run if the rings are
        // absent; a fatal failure in SetUp skips it.
        ASSERT_NE(g_debug_rings.wtrace, nullptr);
        ASSERT_NE(g_debug_rings.wtrace_boot, nullptr);
        saved_ranges_ = g_debug_rings.wtrace_range_count;
        std::memcpy(ranges_, g_debug_rings.wtrace_ranges, sizeof ranges_);
        clear();
        debug_watchpoints_reset();
    }
    void TearDown() override
    {
        clear();
        std::memcpy(g_debug_rings.wtrace_ranges, ranges_, sizeof ranges_);
        g_debug_rings.wtrace_range_count = saved_ranges_;
        debug_watchpoints_reset();
        debug_server_shutdown();
    }
    // Resets the counters and heads but leaves the entries in place. The dumps take their bounds
    // from the counters, so old entries are not reported.
    static void clear()
    {
        g_debug_rings.wtrace_seq = g_debug_rings.wtrace_head = 0;
        g_debug_rings.wtrace_boot_count = g_debug_rings.wtrace_boot_total = 0;
        g_debug_rings.wtrace_all_seq = g_debug_rings.wtrace_all_head = 0;
        g_debug_rings.wtrace_trans_seq = 0;
    }

    // Comparing parsed objects ignores spacing and key order, so these tests pin values and not
    // layout. A reply that is not valid JSON throws and fails the test.
    json ask(const std::string &request) { return json::parse(debug_test::ask_polling(port_, request + "\n")); }

    int port_ = 0;
    int saved_ranges_ = 0;
    PsxTraceRange ranges_[PSX_WTRACE_RANGE_SLOTS]{};
};

// Reduces a dump to its sequence numbers in reply order, which shows both what was selected and in
// which direction.
std::vector<unsigned long long> seqs(const json &entries)
{
    std::vector<unsigned long long> out;
    for (const json &e : entries) out.push_back(e["seq"].get<unsigned long long>());
    return out;
}

// Writes 0..total-1 through the ring's head; pc is 0 for every tenth write, else 0x80010000 + seq.
void seed_writes(u64 total)
{
    for (u64 seq = 0; seq < total; ++seq) {
        // Later writes overwrite earlier ones as in the real ring, so after 300000 writes the
        // slots hold the newest 262144.
        PsxWtraceEntry &e = g_debug_rings.wtrace[seq % PSX_WTRACE_ENTRIES];
        e = {};
        e.seq = seq;
        // Addresses cycle through sixteen words, 0x1000 to 0x103C, so a given address comes back
        // every 16 writes.
        e.addr = 0x1000u + static_cast<u32>(seq % 16) * 4;
        e.pc = seq % 10 ? 0x80010000u + static_cast<u32>(seq) : 0;
        e.frame = static_cast<u32>(seq);
        e.dma_ch = -1;
    }
    g_debug_rings.wtrace_seq = total;
    g_debug_rings.wtrace_head = total % PSX_WTRACE_ENTRIES;
}

TEST_F(WriteTraceCommands, WtraceDumpWindows)
{
    EXPECT_EQ(ask(R"({"id":1,"cmd":"wtrace_dump"})"),
              json::parse(R"({"id":1,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})"));
    // 300000 writes less the 262144 kept make 37856 the oldest sequence number still available.
    seed_writes(300000);
    // The default order is oldest first; newest reverses it. The pc bound 0x800193E9 belongs to
    // write 37865, where the list stops, and 37860 is missing because its pc is 0. The address
    // bounds are reduced to physical ones, and the upper one is exclusive: 0x1004 up to 0x1008
    // matches one word in sixteen. The frame bounds include both ends.
    const struct {
        const char *request;
        std::vector<unsigned long long> entries;
    } cases[] = {
        {R"({"id":1,"cmd":"wtrace_dump","count":2})", {37856, 37857}},
        {R"({"id":1,"cmd":"wtrace_dump","count":2,"newest":1})", {299999, 299998}},
        {R"({"id":1,"cmd":"wtrace_dump","pc_hi":"0x800193E9"})", {37856, 37857, 37858, 37859, 37861, 37862, 37863, 37864}},
        {R"({"id":1,"cmd":"wtrace_dump","count":3,"addr_lo":"0x80001004","addr_hi":"0x1008"})", {37857, 37873, 37889}},
        {R"({"id":1,"cmd":"wtrace_dump","frame_lo":299997,"frame_hi":299998})", {299997, 299998}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const json reply = ask(c.request);
        EXPECT_EQ(reply["total"], 300000);
        EXPECT_EQ(reply["available"], 262144);
        EXPECT_EQ(seqs(reply["entries"]), c.entries);
        EXPECT_EQ(reply["emitted"], c.entries.size());
    }
    EXPECT_EQ(ask(R"({"id":2,"cmd":"wtrace_dump","pc_hi":"0x800193E9","count":1})")["pc_hi"], "0x800193E9");
    EXPECT_EQ(ask(R"({"id":3,"cmd":"wtrace_dump","count":1})")["entries"][0]["dma_ch"], -1);
}

void seed_boot(const std::vector<std::pair<u32, u32>> &writes)
{
    u64 seq = 0;
    for (const auto &[addr, value] : writes) {
        PsxWtraceBootEntry &e = g_debug_rings.wtrace_boot[seq];
        e = {};
        // The number is advanced here, so the pc below uses the next one: entry 0 gets 0x80020001.
        e.seq = seq++;
        e.addr = addr;
        e.new_value = value;
        e.pc = 0x80020000u + static_cast<u32>(seq);
        e.w = 4;
    }
    g_debug_rings.wtrace_boot_count = seq;
    // The total is set five above the stored count, as if five more writes had come after the
    // buffer was full. With 11 entries the summary reports total 16 and stored 11.
    g_debug_rings.wtrace_boot_total = seq + 5;
}

TEST_F(WriteTraceCommands, BootSummaryCountsTransitionsAndOverflow)
{
    EXPECT_EQ(ask(R"({"id":4,"cmd":"wtrace_boot_summary"})"),
              json::parse(R"({"id":4,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})"));
    std::vector<std::pair<u32, u32>> writes;
    // Ten writes alternate 0 and 1 at one address, then a single 0xFF goes to another.
    for (u32 i = 0; i < 10; ++i) writes.emplace_back(0x2000u, i % 2);
    writes.emplace_back(0x3000u, 0xFFu);
    seed_boot(writes);

    // With room for one address the second is not listed; overflow reports this, and distinct
    // stays at 1.
    const json one = ask(R"({"id":5,"cmd":"wtrace_boot_summary","max_addrs":1})");
    EXPECT_EQ(one["distinct"], 1);
    EXPECT_EQ(one["overflow"], true);
    const json &s = one["entries"][0];
    EXPECT_EQ(s["writes"], 10);
    // The first write counts as a transition too, so ten alternating values make 10. The list of
    // values keeps only the first eight, so the count may exceed its length.
    EXPECT_EQ(s["transition_count"], 10);
    EXPECT_EQ(s["transitions"], json::parse(R"(["0x00000000","0x00000001","0x00000000","0x00000001",
                                               "0x00000000","0x00000001","0x00000000","0x00000001"])"));
    // The odd-numbered writes store 1, which makes five nonzero writes, the first with sequence
    // number 1.
    EXPECT_EQ(s["nonzero_writes"], 5);
    EXPECT_EQ(s["first_nonzero_seq"], 1);
    EXPECT_EQ(s["or_new"], "0x00000001");
    EXPECT_EQ(s["last_seq"], 9);

    const json both = ask(R"({"id":6,"cmd":"wtrace_boot_summary"})");
    EXPECT_EQ(both["total"], 16);
    EXPECT_EQ(both["stored"], 11);
    EXPECT_EQ(both["distinct"], 2);
    EXPECT_EQ(both["overflow"], false);
    // The one write to 0x3000 stored 0xFF, which sets has_ff but not has_ffff.
    EXPECT_EQ(both["entries"][1]["has_ff"], true);
    EXPECT_EQ(both["entries"][1]["has_ffff"], false);

    const json first = ask(R"({"id":7,"cmd":"wtrace_boot_summary","addr_lo":"0x2000","addr_hi":"0x2001"})");
    EXPECT_EQ(first["entries"][0]["first_seq"], 0);

    const json dump = ask(R"({"id":9,"cmd":"wtrace_boot_dump","count":2,"newest":1})");
    EXPECT_EQ(seqs(dump["entries"]), (std::vector<unsigned long long>{10, 9}));
}

TEST_F(WriteTraceCommands, AllAndTransitionDumps)
{
    for (u64 seq = 0; seq < 5; ++seq) {
        // Entry n sits at 0x4000 + n and is two bytes wide, so neighbouring writes overlap.
        g_debug_rings.wtrace_all[seq] = {seq, 0x4000u + static_cast<u32>(seq), 7, 0, 0, 0, 2};
        PsxWtraceTransEntry &t = g_debug_rings.wtrace_trans[seq];
        t = {};
        t.seq = seq;
        t.addr = 0x5000u + static_cast<u32>(seq);
    }
    g_debug_rings.wtrace_all_seq = g_debug_rings.wtrace_all_head = 5;
    g_debug_rings.wtrace_trans_seq = 5;
    // Selection goes by the start address with an exclusive upper bound. Entry 0 at 0x4000 also
    // covers 0x4001 but is left out, and so is entry 3 at 0x4003.
    EXPECT_EQ(seqs(ask(R"({"id":10,"cmd":"wtrace_all_dump","addr_lo":"0x4001","addr_hi":"0x4003"})")["entries"]),
              (std::vector<unsigned long long>{1, 2}));
    EXPECT_EQ(seqs(ask(R"({"id":11,"cmd":"wtrace_trans_dump","seq_lo":"3"})")["entries"]),
              (std::vector<unsigned long long>{3, 4}));
    // With newest the walk goes back from entry 4 and the count of 3 ends it; seq_lo does not hold
    // back entry 2.
    EXPECT_EQ(seqs(ask(R"({"id":12,"cmd":"wtrace_trans_dump","seq_lo":"3","newest":1,"count":3})")["entries"]),
              (std::vector<unsigned long long>{4, 3, 2}));
}

TEST_F(WriteTraceCommands, RangesAndTheirDeletion)
{
    g_debug_rings.wtrace_range_count = 3;
    for (u32 i = 0; i < 3; ++i) g_debug_rings.wtrace_ranges[i] = {0x100u * i, 0x100u * i + 0x10};
    // Valid slots run from 0 to count - 1, so with three ranges slot 3 is the first refused. A
    // request with no slot gets the same error.
    EXPECT_EQ(ask(R"({"id":13,"cmd":"wtrace_del","slot":3})"), json::parse(R"({"id":13,"ok":false,"error":"invalid slot"})"));
    EXPECT_EQ(ask(R"({"id":14,"cmd":"wtrace_disarm"})"), json::parse(R"({"id":14,"ok":false,"error":"invalid slot"})"));
    EXPECT_EQ(ask(R"({"id":15,"cmd":"wtrace_del","slot":1})"), json::parse(R"({"id":15,"ok":true})"));
    // Deleting slot 1 moves the range at 0x200 down into its place. Slot numbers are therefore not
    // stable: a client has to list the ranges again after a deletion.
    EXPECT_EQ(ask(R"({"id":16,"cmd":"wtrace_ranges"})"),
              json::parse(R"({"id":16,"ok":true,"count":2,"ranges":[{"slot":0,"lo":"0x00000000","hi":"0x00000010"},
                                                                    {"slot":1,"lo":"0x00000200","hi":"0x00000210"}]})"));
}

TEST_F(WriteTraceCommands, UnwatchClearsTheFirstMatchingSlot)
{
    // Adding the same address twice takes two slots, so one unwatch leaves the second watch
    // active.
    ASSERT_EQ(debug_watchpoint_add(0x80001234u, 0), 0);
    ASSERT_EQ(debug_watchpoint_add(0x80001234u, 0), 1);
    EXPECT_EQ(ask(R"({"id":17,"cmd":"unwatch","addr":"0x80001234"})"), json::parse(R"({"id":17,"ok":true})"));
    EXPECT_FALSE(debug_watchpoints()[0].active);
    EXPECT_TRUE(debug_watchpoints()[1].active);
    EXPECT_EQ(ask(R"({"id":18,"cmd":"unwatch","addr":"0x80009999"})"),
              json::parse(R"({"id":18,"ok":false,"error":"watchpoint not found"})"));
    EXPECT_EQ(ask(R"({"id":19,"cmd":"unwatch"})"), json::parse(R"({"id":19,"ok":false,"error":"missing addr"})"));
}

TEST_F(WriteTraceCommands, MemWordsReadsThroughTheBus)
{
    psx_write_word(0x80001000u, 0xCAFEF00Du);
    psx_write_word(0x80001004u, 0x12345678u);
    // The address is read as hexadecimal with or without the 0x prefix and echoed with it. A count
    // of 0 still reads one word.
    EXPECT_EQ(ask(R"({"id":20,"cmd":"mem_words","addr":"80001000","count":0})"),
              json::parse(R"({"id":20,"ok":true,"addr":"0x80001000","words":["0xCAFEF00D"]})"));
    EXPECT_EQ(ask(R"({"id":21,"cmd":"mem_words","addr":"0x80001000","count":2})")["words"],
              json::parse(R"(["0xCAFEF00D","0x12345678"])"));
    EXPECT_EQ(ask(R"({"id":22,"cmd":"mem_words"})"), json::parse(R"({"id":22,"ok":false,"error":"missing addr"})"));
}

} // namespace
