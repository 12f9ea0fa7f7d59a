// The BIOS call, console, thread and context-restore dumps over loopback: each ring seeded by its
// recorder, its test-only seeding call or written directly.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/bios_hle.h"
#include "core/memory.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/freeze_sections.h"
#include "debug/sreg_trace.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

// Each test fills one ring with entries whose fields follow from their index, then asks the server
// for windows of it and compares the sequence numbers that come back. The rings are shared by the
// whole process and sequence numbers count from the last reset, so SetUp must empty them before a
// test seeds anything. Two of them are plain arrays with a separate counter, which the tests write
// themselves. The expected lists show which limit each command applies first, its window or its
// filters.
class ThreadTraceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // The resets follow the server start, so anything recorded while it starts would not shift
        // the sequence numbers the tests expect.
        psx_hle_ring_reset();
        debug_recorders_reset();
        psx_guest_tty_reset();
        sreg_trace_clear();
        // These counters are the totals for the arrays that two tests fill by hand. TearDown
        // leaves them alone, so this is what keeps one test's total out of the next.
        g_debug_thread_trace_seq = 0;
        g_debug_restore_trace_seq = 0;
    }
    void TearDown() override
    {
        psx_hle_ring_reset();
        psx_guest_tty_reset();
        sreg_trace_clear();
        debug_server_shutdown();
    }

    // Parsing throws on malformed JSON, which fails the test.
    json ask(const std::string &request) { return json::parse(debug_test::ask_polling(port_, request + "\n")); }

    int port_ = 0;
};

// Reduces a reply to its sequence numbers in the order listed, so one comparison checks both
// selection and direction.
std::vector<unsigned long long> seqs(const json &entries)
{
    std::vector<unsigned long long> out;
    for (const json &e : entries) out.push_back(e["seq"].get<unsigned long long>());
    return out;
}

// Half open: hi is left out, and lo >= hi gives an empty list.
std::vector<unsigned long long> range(unsigned long long lo, unsigned long long hi)
{
    std::vector<unsigned long long> out;
    for (unsigned long long s = lo; s < hi; ++s) out.push_back(s);
    return out;
}

// 20,000 calls: function seq % 64 (so 0x3F every 64th), route seq % 3.
void seed_hle_calls()
{
    // After the reset in SetUp, the entry seeded at step i has seq i.
    for (u32 i = 0; i < 20000; ++i) {
        PsxHleRingEntry e{};
        e.vector = 0xB0;
        e.function = i % 64;
        e.outcome = static_cast<u8>(i % 3);
        e.repeat = 1;
        psx_hle_ring_seed(&e);
    }
}

TEST_F(ThreadTraceCommands, HleDumpWindows)
{
    seed_hle_calls();
    // An explicit since overrides tail. The ring holds 16,384 entries, so start moves up from 0 to
    // 20,000 - 16,384 = 3,616.
    const json since = ask(R"({"id":1,"cmd":"hle_dump","tail":5,"since":0})");
    EXPECT_EQ(since["total"], 20000);
    EXPECT_EQ(since["start"], 3616);
    EXPECT_EQ(seqs(since["entries"]), range(3616, 20000));
    EXPECT_EQ(since["truncated"], 0);

    const json tail = ask(R"({"id":2,"cmd":"hle_dump","tail":5})");
    EXPECT_EQ(tail["start"], 19995);
    EXPECT_EQ(seqs(tail["entries"]), range(19995, 20000));
    EXPECT_EQ(tail["entries"][0]["vec"], "0xB0");

    // The tail picks the window first and fn filters inside it: of 19,800 to 19,999 only 19,839,
    // 19,903 and 19,967 leave 63 when divided by 64.
    const json fn = ask(R"({"id":3,"cmd":"hle_dump","tail":200,"fn":63})");
    EXPECT_EQ(seqs(fn["entries"]), (std::vector<unsigned long long>{19839, 19903, 19967}));
    for (const json &e : fn["entries"]) EXPECT_EQ(e["fn"], "0x3F");

    // The same order again: the window is 19,994 to 19,999, and two of its six entries have seq %
    // 3 == 2, so fewer than tail come back.
    const json route = ask(R"({"id":4,"cmd":"hle_dump","tail":6,"route":2})");
    EXPECT_EQ(seqs(route["entries"]), (std::vector<unsigned long long>{19994, 19997}));

    // A since beyond the total is echoed as start and gives no entries.
    const json none = ask(R"({"id":5,"cmd":"hle_dump","tail":5,"since":30000})");
    EXPECT_EQ(none["start"], 30000);
    EXPECT_TRUE(none["entries"].empty());

    // With neither tail nor since, the reply is a status summary.
    const json status = ask(R"({"id":6,"cmd":"hle_dump"})");
    EXPECT_EQ(status["total"], 20000);
    EXPECT_TRUE(status.contains("backend"));
    EXPECT_TRUE(status.contains("boot_turbo_active"));
}

TEST_F(ThreadTraceCommands, BioscallDumpFilters)
{
    // Four calls but three distinct ones: the second and third differ only in the last argument
    // and share one counter.
    psx_bioscall_record(0xA0, 0x3F, 0x80051234, 1, 2, 3, 4, 0x80010000);
    psx_bioscall_record(0xB0, 0x3F, 0x80051240, 1, 2, 3, 4, 0x80010004);
    psx_bioscall_record(0xB0, 0x3F, 0x80051240, 1, 2, 3, 4, 0x80010008);
    psx_bioscall_record(0xB0, 0x17, 0x80051280, 1, 2, 3, 4, 0x8001000C);
    // Index 63 is 0x3F. It occurs in two tables, called once in 0xA0 and twice in 0xB0, hence two
    // rows whose counts add up to 3.
    const json index = ask(R"({"id":7,"cmd":"bioscall_dump","index":63})");
    EXPECT_EQ(index["total"], 4);
    EXPECT_EQ(index["unique"], 3);
    ASSERT_EQ(index["counts"].size(), 2u);
    unsigned long long sum = 0;
    for (const json &c : index["counts"]) {
        EXPECT_EQ(c["index"], 63);
        sum += c["count"].get<unsigned long long>();
    }
    EXPECT_EQ(sum, 3u);

    const json both = ask(R"({"id":8,"cmd":"bioscall_dump","index":63,"table":"0xB0"})");
    EXPECT_EQ(both["counts"], json::parse(R"([{"table":"0x000000B0","index":63,"count":2}])"));

    // The tail is cut to the four calls recorded, before the index filter drops the last one.
    const json tail = ask(R"({"id":9,"cmd":"bioscall_dump","tail":100,"index":63})");
    EXPECT_EQ(tail["tail"], 4);
    EXPECT_EQ(seqs(tail["entries"]), (std::vector<unsigned long long>{0, 1, 2}));
    EXPECT_EQ(tail["entries"][1]["func"], "0x80051240");
}

TEST_F(ThreadTraceCommands, GuestTtyDumpShowsTheNewestBytes)
{
    // 70,000 bytes overfill the 65,536 kept. Odd steps write 'B', so the last three, 69,997 to
    // 69,999, are B, A, B, or 424142 in hex.
    for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar(i % 2 ? 'B' : 'A');
    const json all = ask(R"({"id":10,"cmd":"guest_tty_dump","tail":100000})");
    EXPECT_EQ(all["total"], 70000);
    EXPECT_EQ(all["tail"], 65536);
    EXPECT_EQ(all["hex"].get<std::string>().size(), 2u * 65536);
    EXPECT_EQ(ask(R"({"id":11,"cmd":"guest_tty_dump","tail":3})")["hex"], "424142");
    // An explicit 0 means no bytes; it does not fall back to a default.
    const json none = ask(R"({"id":12,"cmd":"guest_tty_dump","tail":0})");
    EXPECT_EQ(none["tail"], 0);
    EXPECT_EQ(none["hex"], "");
}

TEST_F(ThreadTraceCommands, SregTraceDumpWindows)
{
    // Odd entries get tcb 0x80020000, and both frame and the low part of func equal the index, so
    // each filter's result can be read off it.
    for (u32 i = 0; i < 30; ++i) {
        SregTraceEntry e{};
        e.frame = i;
        e.tcb = i % 2 ? 0x80020000u : 0x80030000u;
        e.func = 0x80040000u + i;
        sreg_trace_seed(&e);
    }
    // Without a lower bound or filter, count takes the newest entries but lists them oldest first;
    // newest turns the list round. With seq_lo 25, count 2 takes the first matches instead, 25 and
    // 26. The frame bound is decimal and inclusive ("10" gives 0 to 10), while tcb is hex even
    // without a prefix. The func bound 0x8004001C is entry 28.
    const struct {
        const char *request;
        std::vector<unsigned long long> entries;
    } cases[] = {
        {R"({"id":1,"cmd":"sreg_trace_dump","frame_hi":"10"})", range(0, 11)},
        {R"({"id":1,"cmd":"sreg_trace_dump","count":3})", range(27, 30)},
        {R"({"id":1,"cmd":"sreg_trace_dump","count":2,"newest":1})", {29, 28}},
        {R"({"id":1,"cmd":"sreg_trace_dump","tcb":"80020000","frame_hi":"6"})", {1, 3, 5}},
        {R"({"id":1,"cmd":"sreg_trace_dump","func_lo":"0x8004001C"})", {28, 29}},
        {R"({"id":1,"cmd":"sreg_trace_dump","seq_lo":"25","count":2})", {25, 26}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const json reply = ask(c.request);
        EXPECT_EQ(reply["total"], 30);
        EXPECT_EQ(reply["oldest_seq"], 0);
        EXPECT_EQ(seqs(reply["entries"]), c.entries);
        EXPECT_EQ(reply["emitted"], c.entries.size());
    }
}

TEST_F(ThreadTraceCommands, ThreadContextRingWithANegativeCountIsEmpty)
{
    // A negative count is accepted with ok true and is not an error.
    const json reply = ask(R"({"id":13,"cmd":"thread_ctx_ring","count":-5})");
    EXPECT_TRUE(reply["ok"]);
    EXPECT_TRUE(reply["entries"].empty());
}

TEST_F(ThreadTraceCommands, ThreadTraceWindows)
{
    for (u64 s = 0; s < 10; ++s) {
        // Entries are stored at the index equal to their seq, and the counter is set to 10 only
        // after all ten are in place.
        PsxThreadTraceEntry &t = g_debug_thread_trace[s];
        t = {};
        t.seq = s;
        t.kind = s % 2 ? 2 : 1;
        t.current_tcb = s < 5 ? 0xA000E1ECu : 0xA000E26Cu;
        t.target_tcb = s < 5 ? 0xA000E26Cu : 0xA000E2ECu;
        t.frame = static_cast<u32>(s);
    }
    g_debug_thread_trace_seq = 10;
    // With kind 2, filtering comes before count, and the oldest three matches are kept: 1, 3, 5.
    // The tcb filter looks at both sides of a switch: 0xA000E2EC is a target in 5 to 9 and nowhere
    // a current_tcb. Filters given together must all hold.
    const struct {
        const char *request;
        std::vector<unsigned long long> entries;
    } cases[] = {
        {R"({"id":1,"cmd":"thread_trace","count":3})", range(7, 10)},
        {R"({"id":1,"cmd":"thread_trace","count":3,"kind":"2"})", {1, 3, 5}},
        {R"({"id":1,"cmd":"thread_trace","tcb":"0xA000E2EC"})", range(5, 10)},
        {R"({"id":1,"cmd":"thread_trace","target_tcb":"0xA000E26C","tcb":"0xA000E1EC","frame_hi":"2"})", {0, 1, 2}},
        {R"({"id":1,"cmd":"thread_trace","seq_lo":"8"})", {8, 9}},
        {R"({"id":1,"cmd":"thread_trace","count":2,"newest":1,"current_tcb":"0xA000E1EC"})", {4, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const json reply = ask(c.request);
        EXPECT_EQ(reply["total"], 10);
        EXPECT_EQ(reply["oldest_seq"], 0);
        EXPECT_EQ(seqs(reply["entries"]), c.entries);
    }
}

TEST_F(ThreadTraceCommands, RestoreTraceAndItsByteWindow)
{
    for (u64 s = 0; s < 20; ++s) {
        PsxRestoreTraceEntry &r = g_debug_restore_trace[s];
        r = {};
        r.seq = s;
        r.kind = 3;
        r.byte_seq = static_cast<u32>(s);
        r.v1 = 0x11;
    }
    g_debug_restore_trace_seq = 20;
    // The window runs from byte_seq - before to byte_seq + after, both ends included. 3 - 8 stops
    // at 0 and does not wrap, and negative widths count as 0, leaving just entry 10. Without
    // after, the default is wide enough to reach entry 19.
    const struct {
        const char *request;
        std::vector<unsigned long long> entries;
    } cases[] = {
        {R"({"id":1,"cmd":"restore_trace_window","byte_seq":3,"before":8})", range(0, 20)},
        {R"({"id":1,"cmd":"restore_trace_window","byte_seq":3,"before":8,"after":2})", range(0, 6)},
        {R"({"id":1,"cmd":"restore_trace_window","byte_seq":10,"before":-4,"after":-1})", {10}},
        {R"({"id":1,"cmd":"restore_trace_window","byte_seq":12,"before":2,"after":1})", {10, 11, 12, 13}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(seqs(ask(c.request)["entries"]), c.entries);
    }
    // byte_seq has no default, so leaving it out is an error.
    EXPECT_EQ(ask(R"({"id":14,"cmd":"restore_trace_window"})"),
              json::parse(R"({"id":14,"ok":false,"error":"missing byte_seq"})"));
    const json tail = ask(R"({"id":15,"cmd":"restore_trace","count":2})");
    EXPECT_EQ(seqs(tail["entries"]), range(18, 20));
    EXPECT_EQ(tail["entries"][0]["name"], "restore_resume");
    EXPECT_EQ(tail["entries"][0]["v1"], "0x00000011");
    EXPECT_TRUE(ask(R"({"id":16,"cmd":"restore_trace","count":0})")["entries"].empty());
}

} // namespace
