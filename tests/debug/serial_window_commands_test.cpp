// The serial-port and kernel trace windows over loopback: the interrupt, byte and CTRL-register
// windows, the saved-register search, and the event-table snapshots, each ring filled through its
// own recorder or test-only seeding call.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/sio_ctrl_reg_trace.h"
#include "debug/sreg_trace.h"
#include "input/sio.h"
#include "input/sio_internal.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

// The tests seed the global trace rings from inside the process and read them back through a
// loopback server. Most checks concern which records a window selects, so the seeded records carry
// values that identify them in the reply.
class SerialWindowCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        sio::rings_allocate();
    }
    void TearDown() override
    {
        // The snapshot test lends the server a CPUState from its own stack. The pointer is dropped
        // here, before the server is used again, and the missing-pointer error can then be tested
        // whatever ran before.
        debug_server_set_cpu(nullptr);
        debug_server_shutdown();
    }

    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask(const std::string &request) { return json::parse(raw(request)); }
    // The text is pasted between quotes without escaping, so it must hold no quote or backslash.
    json error(int id, const char *text)
    {
        return json::parse("{\"id\":" + std::to_string(id) + R"(,"ok":false,"error":")" + text + "\"}");
    }

    int port_ = 0;
};

// Interrupts armed by bytes 10, 20, ..., 100; the odd ones came from the pad.
void record_irqs()
{
    sio::set_irq_seq(0);
    // Steps of 10 leave gaps between the byte numbers, so a window can begin or end between two
    // records as well as on one.
    for (u32 i = 1; i <= 10; ++i) {
        sio::pending_irq.sio_irq_pending_byte_seq = 10 * i;
        sio::pending_irq.sio_irq_pending_source = i % 2 ? 2 : 1;
        sio::record_irq(0);
    }
}

// Gathers one field from the entries in reply order, so one comparison checks both selection and
// order. The key must be present in the entries, because operator[] on a const json can't add a
// missing one.
json byte_seqs(const json &reply, const char *key = "byte_seq")
{
    json out = json::array();
    for (const json &e : reply["entries"]) out.push_back(e[key]);
    return out;
}

TEST_F(SerialWindowCommands, SioIrqWindowBounds)
{
    record_irqs();
    struct Case {
        const char *fields;
        json byte_seqs;
    };
    // A window runs from byte_seq - before to byte_seq + after, both ends included. Thus 50 with
    // before 10 and after 0 covers 40 to 50, and a negative after counts as 0. The row without
    // bounds shows defaults that reach 60 but neither 40 nor 70. The src filter keeps the odd
    // records, and a window beyond the data is an empty list, not an error.
    const Case cases[] = {
        {R"("byte_seq":50,"before":100,"after":0)", {10, 20, 30, 40, 50}},
        {R"("byte_seq":50,"before":10,"after":-1)", {40, 50}},
        {R"("byte_seq":50)", {50, 60}},
        {R"("byte_seq":45,"before":-3,"after":20)", {50, 60}},
        {R"("byte_seq":50,"before":100,"after":0,"src":2)", {10, 30, 50}},
        {R"("byte_seq":500)", json::array()},
    };
    for (const Case &c : cases) {
        const json reply = ask(std::string(R"({"id":1,"cmd":"sio_irq_window",)") + c.fields + "}");
        EXPECT_EQ(byte_seqs(reply), c.byte_seqs) << c.fields;
        EXPECT_EQ(reply["emitted"], c.byte_seqs.size()) << c.fields;
        // These describe the whole ring and don't shrink with the window or filter.
        EXPECT_EQ(reply["total"], 10);
        EXPECT_EQ(reply["available"], 10);
    }
    const std::string text = raw(R"({"id":2,"cmd":"sio_irq_window","byte_seq":20,"before":10,"after":0})");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << "the end piece carries a line feed of its own";
    EXPECT_NE(text.find("\n,\n"), std::string::npos) << "entries are separated by comma lines";
    EXPECT_EQ(ask(R"({"id":3,"cmd":"sio_irq_window"})"), error(3, "missing byte_seq"));
    // A negative byte_seq gets the same answer as an absent one.
    EXPECT_EQ(ask(R"({"id":4,"cmd":"sio_irq_window","byte_seq":-2})"), error(4, "missing byte_seq"));
}

TEST_F(SerialWindowCommands, SioTraceWindowCutsToTheHeldRecords)
{
    sio::set_trace_seq(0);
    // An empty ring reports oldest as 0 and still echoes the requested seq.
    EXPECT_EQ(raw(R"({"id":5,"cmd":"sio_trace_window","seq":3})"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"seq\":3,\"entries\":[\n],\"emitted\":0}\n\n");
    for (u32 i = 0; i < 30; ++i) sio::record_byte({static_cast<u8>(i), 0, 0, false});
    // The window is 10 - 2 to 10 + 1. Sequence numbers start at 1 and bytes at 0, so seq 8 holds
    // 0x07.
    json reply = ask(R"({"id":6,"cmd":"sio_trace_window","seq":10,"before":2,"after":1})");
    EXPECT_EQ(byte_seqs(reply, "seq"), json::array({8, 9, 10, 11}));
    EXPECT_EQ(reply["entries"][0]["tx"], "0x07");
    reply = ask(R"({"id":7,"cmd":"sio_trace_window","seq":28,"before":0,"after":100})");
    EXPECT_EQ(byte_seqs(reply, "seq"), json::array({28, 29, 30})) << "cut at the newest record";
    EXPECT_EQ(ask(R"({"id":8,"cmd":"sio_trace_window"})"), error(8, "missing seq"));

    // A wrapped ring: the oldest record held is total - capacity + 1.
    for (u32 i = 0; i < SIO_TRACE_ENTRIES; ++i) sio::record_byte({0x5A, 0, 0, false});
    const u32 total = SIO_TRACE_ENTRIES + 30;
    // The window asks for 16 to 36, but the 30 earlier records were overwritten and 31 is the
    // oldest held. That leaves 31 to 36, six entries.
    reply = ask(R"({"id":9,"cmd":"sio_trace_window","seq":20,"before":4,"after":16})");
    EXPECT_EQ(reply["total"], total);
    EXPECT_EQ(reply["oldest"], 31);
    EXPECT_EQ(reply["emitted"], 6) << "a seq older than the ring starts at the oldest held";
    EXPECT_EQ(reply["entries"][0]["seq"], 31);
}

// The value is built from the byte number, so byte 7 shows as 0x00001007 and a reply can be traced
// to its record.
SioCtrlRegTraceEntry ctrl_write(u32 byte_seq)
{
    SioCtrlRegTraceEntry e{};
    e.byte_seq = byte_seq;
    e.value = 0x1000u + byte_seq;
    e.store_pc = 0x80030000u;
    e.width = 2;
    return e;
}

TEST_F(SerialWindowCommands, SioCtrlRegWindowAndTrace)
{
    sio_ctrl_reg_trace_clear();
    EXPECT_EQ(raw(R"({"id":10,"cmd":"sio_ctrl_reg_trace","count":0})"),
              "{\"id\":10,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n");
    for (u32 b : {5u, 7u, 9u, 11u}) {
        const SioCtrlRegTraceEntry e = ctrl_write(b);
        sio_ctrl_reg_trace_seed(&e);
    }
    // No record has byte 8. The range 7 to 11 is matched by value, so the centre of a window
    // needn't exist.
    json reply = ask(R"({"id":11,"cmd":"sio_ctrl_reg_window","byte_seq":8,"before":1,"after":3})");
    EXPECT_EQ(byte_seqs(reply), json::array({7, 9, 11}));
    EXPECT_EQ(reply["entries"][0]["value"], "0x00001007");
    // This ring numbers its records from 0, unlike the byte trace: byte 7 was seeded second and
    // has seq 1.
    EXPECT_EQ(reply["entries"][0]["seq"], 1);
    EXPECT_EQ(reply["entries"][0]["width"], 2);
    const std::string text = raw(R"({"id":12,"cmd":"sio_ctrl_reg_trace","count":2})");
    reply = json::parse(text);
    EXPECT_EQ(reply["total"], 4);
    EXPECT_EQ(byte_seqs(reply), json::array({9, 11}));
    EXPECT_NE(text.find("\n,{\"seq\":3"), std::string::npos) << "the comma opens the entry's own line";
    EXPECT_EQ(ask(R"({"id":13,"cmd":"sio_ctrl_reg_window"})"), error(13, "missing byte_seq"));
}

// The list stays empty, but the command still demands byte_seq and repeats it in the head.
TEST_F(SerialWindowCommands, SioPcWindowIsAlwaysEmpty)
{
    EXPECT_EQ(raw(R"({"id":14,"cmd":"sio_pc_window","byte_seq":12})"),
              "{\"id\":14,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":12,\"entries\":[\n],\"emitted\":0}\n\n");
    EXPECT_EQ(ask(R"({"id":15,"cmd":"sio_pc_window"})"), error(15, "missing byte_seq"));
}

// Ten records: tcb 0x100 on even seqs and 0x200 on odd ones; seqs 3 and 6 yield with s0 = s1 = 0,
// seq 1 yields with only s0 cleared.
void seed_sreg_records()
{
    sreg_trace_clear();
    for (u32 k = 0; k < 10; ++k) {
        SregTraceEntry e{};
        e.tcb = k % 2 ? 0x200u : 0x100u;
        e.frame = 100 + k;
        // This function address is what marks a record as a yield for the search. Record 1 has it
        // with only s0 cleared, so a search that checked just one register would stop there and
        // not at 3.
        e.func = (k == 1 || k == 3 || k == 6) ? 0x800171D4u : 0x80010000u;
        e.s[0] = (k == 1 || k == 3 || k == 6) ? 0 : 1;
        e.s[1] = (k == 3 || k == 6) ? 0 : 1;
        // Carries the index, so the entry returned for seq 3 must read 0xC0000003.
        e.stk40 = 0xC0000000u + k;
        sreg_trace_seed(&e);
    }
}

json seqs(const json &reply) { return byte_seqs(reply, "seq"); }

TEST_F(SerialWindowCommands, SregTraceFindMatchesAndWindows)
{
    sreg_trace_clear();
    EXPECT_EQ(raw(R"({"id":16,"cmd":"sreg_trace_find"})"),
              "{\"id\":16,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
    seed_sreg_records();
    struct Case {
        const char *fields;
        int match; // -1: none
        json seqs;
    };
    // By default the search wants a yield with s0 and s1 both 0 and takes the oldest, 3; newest
    // takes 6. With zero and yield_only off, any record matches. The window counts sequence
    // numbers and is cut at the ring's ends. The tcb filter also applies inside it: around 6 it
    // spans 3 to 9 and keeps 4, 6 and 8. Frame 104 is seq 4, so the next match is 6; 0x66 is frame
    // 102, before the first match.
    const Case cases[] = {
        {R"("window":1)", 3, {2, 3, 4}},
        {R"("window":1,"newest":1)", 6, {5, 6, 7}},
        {R"("zero":0,"yield_only":0,"window":2)", 0, {0, 1, 2}},
        {R"("zero":0,"yield_only":0,"newest":1,"window":2)", 9, {7, 8, 9}},
        {R"("window":0)", 3, {3}},
        {R"("tcb":"0x100","window":3)", 6, {4, 6, 8}},
        {R"("frame_lo":"104","window":0)", 6, {6}},
        {R"("frame_hi":"0x66")", -1, json::array()},
        {R"("window":500,"zero":0,"yield_only":0)", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case &c : cases) {
        const json reply = ask(std::string(R"({"id":17,"cmd":"sreg_trace_find",)") + c.fields + "}");
        EXPECT_EQ(reply["total"], 10) << c.fields;
        EXPECT_EQ(reply["oldest_seq"], 0) << c.fields;
        EXPECT_EQ(reply["found"], c.match >= 0) << c.fields;
        if (c.match >= 0) {
            EXPECT_EQ(reply["match_seq"], c.match) << c.fields;
            EXPECT_EQ(reply["match_frame"], 100 + c.match) << c.fields;
        }
        EXPECT_EQ(seqs(reply), c.seqs) << c.fields;
    }
    const json reply = ask(R"({"id":18,"cmd":"sreg_trace_find","window":0})");
    EXPECT_EQ(reply["entries"][0]["stk40"], "0xC0000003");
    EXPECT_EQ(reply["entries"][0]["func"], "0x800171D4");
}

// The block count must stay within the fixed blocks array, as it isn't checked. The first word of
// a block is listed as its class, and numbering it shows which block an entry came from.
PsxEvcbSnapshot snapshot(u64 seq, u32 tag, u32 blocks)
{
    PsxEvcbSnapshot s{};
    s.seq = seq;
    s.tag = tag;
    s.entry_count = blocks;
    for (u32 i = 0; i < blocks; ++i) s.blocks[i][0] = 0xF0000000u + i;
    return s;
}

TEST_F(SerialWindowCommands, EvcbWalkDumpListsTheNewestSnapshots)
{
    PsxDebugRings &r = g_debug_rings;
    ASSERT_NE(r.evcb_ring, nullptr);
    // The counters are shared with other tests, so they are zeroed to make the head's numbers
    // exact.
    r.evcb_ring_seq = r.evcb_ring_entry_count = r.evcb_ring_exit_count = 0;
    EXPECT_EQ(raw(R"({"id":19,"cmd":"evcb_walk_dump"})"),
              "{\"id\":19,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n]}\n\n");
    // The slots are written directly, so the counters must be set to agree with them. Tags 0, 1, 0
    // mean two entry snapshots and one exit, with 1, 2 and 3 blocks.
    for (u32 k = 0; k < 3; ++k) r.evcb_ring[k] = snapshot(k, k % 2, k + 1);
    r.evcb_ring_seq = 3;
    r.evcb_ring_entry_count = 2;
    r.evcb_ring_exit_count = 1;
    const json reply = ask(R"({"id":20,"cmd":"evcb_walk_dump","count":2})");
    EXPECT_EQ(reply["shown"], 2);
    // Of three snapshots the newest two are listed, older first: seq 1 is the exit, seq 2 the
    // entry with three blocks.
    ASSERT_EQ(reply["snapshots"].size(), 2u);
    EXPECT_EQ(reply["snapshots"][0]["seq"], 1);
    EXPECT_EQ(reply["snapshots"][0]["tag"], "exit");
    EXPECT_EQ(reply["snapshots"][1]["tag"], "entry");
    ASSERT_EQ(reply["snapshots"][1]["entries"].size(), 3u);
    EXPECT_EQ(reply["snapshots"][1]["entries"][2]["class"], "0xF0000002");
    EXPECT_EQ(reply["snapshots"][1]["entries"][2]["i"], 2);
    EXPECT_EQ(ask(R"({"id":21,"cmd":"evcb_walk_dump","count":0})")["shown"], 1) << "count clamps to 1";
    r.evcb_ring_seq = r.evcb_ring_entry_count = r.evcb_ring_exit_count = 0;
}

// Stores the word with its low byte first, the byte order in which the server reads it back. The
// offset isn't checked, so offset + 3 must lie inside the RAM array.
void put_word(u32 offset, u32 value)
{
    for (u32 i = 0; i < 4; ++i) g_psx_ram[offset + i] = static_cast<u8>(value >> (8 * i));
}

TEST_F(SerialWindowCommands, EvcbSnapshotReadsTheEventTable)
{
    EXPECT_EQ(ask(R"({"id":22,"cmd":"evcb_snapshot"})"), error(22, "no cpu ptr"));
    CPUState cpu{};
    cpu.gpr[4] = 0x11u;
    cpu.gpr[5] = 0x22u;
    cpu.gpr[2] = 0x33u;
    debug_server_set_cpu(&cpu);
    // Guest word 0x120 holds the table address and 0x124 its size in bytes. Address 0x80010000
    // corresponds to RAM offset 0x10000, where the table entries are placed.
    put_word(0x120, 0x80010000u);
    put_word(0x124, 2000);
    // Entries are 28 bytes long, so this is the second word, the status, of entry 31. It is the
    // last one listed: 2000 bytes would hold 71 entries, but a snapshot stops at 32.
    put_word(0x10000 + 28 * 31 + 4, 0x0000F000u);
    put_word(0x7514, 77);
    g_psx_ram[0x755A] = 0x9C;
    const json reply = ask(R"({"id":23,"cmd":"evcb_snapshot"})");
    const json &s = reply["snapshot"];
    // This snapshot is built on request, and its seq is the largest u64, not a ring position.
    EXPECT_EQ(s["seq"], 18446744073709551615ULL);
    EXPECT_EQ(s["tag"], "entry");
    EXPECT_EQ(s["evcb_base"], "0x80010000");
    EXPECT_EQ(s["evcb_total_bytes"], 2000);
    EXPECT_EQ(s["entry_count"], 32);
    ASSERT_EQ(s["entries"].size(), 32u);
    EXPECT_EQ(s["entries"][31]["status"], "0x0000F000");
    // By the MIPS register convention a0 is register 4 and v0 is register 2.
    EXPECT_EQ(s["a0"], "0x00000011");
    EXPECT_EQ(s["v0"], "0x00000033");
    EXPECT_EQ(s["counter_7514"], 77);
    EXPECT_EQ(s["flag_755A"], "0x0000009C");
    // One byte short of a single entry: the division rounds down, so a partial entry isn't listed.
    put_word(0x124, 27);
    EXPECT_EQ(ask(R"({"id":24,"cmd":"evcb_snapshot"})")["snapshot"]["entry_count"], 0);
    // The RAM array is global, so the words and the flag byte are put back to 0 for later tests.
    for (u32 offset : {0x120u, 0x124u, 0x10000u + 28 * 31 + 4, 0x7514u}) put_word(offset, 0);
    g_psx_ram[0x755A] = 0;
}

} // namespace
