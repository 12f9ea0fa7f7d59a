// The device diagnostic ring dumps over loopback: the GTE rings, the GP0 records of a frame, the
// GP1 and I/O register traces, the MDEC events, the GPU channel's DMA holds and the interrupt-entry
// contexts. Rings no device writes yet are seeded here: the trace rings directly, the MDEC events
// through a wrap of the device's copy (the binary links with --wrap for the two MDEC queries).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "core/interrupt_delivery.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "media/mdec_snapshot.h"
#include "tests/debug/debug_client.h"

namespace {

// Runs diagnostic commands against a debug server in the same process: a test fills or empties a
// ring, sends one JSON request line over a loopback port, and checks the reply. The trace rings
// are process globals that outlive the server, so tests that seed them put the counters back to
// zero afterwards. MDEC events come from this vector while the flag below it is set; otherwise the
// wrapped queries pass through to the device.
std::vector<MdecTraceEvent> s_fake_mdec;
bool s_fake_mdec_on = false;

} // namespace

extern "C" {
// With the linker's --wrap, calls to the plain name land in the __wrap_ function and the __real_
// name reaches the device's own. C linkage keeps the names unmangled, which that renaming depends
// on.
u64 __real_mdec_debug_get_event_total(void);
u32 __real_mdec_debug_copy_events(u64 from_seq, u64 to_seq, MdecTraceEvent *out, u32 max);

u64 __wrap_mdec_debug_get_event_total(void)
{
    return s_fake_mdec_on ? s_fake_mdec.size() : __real_mdec_debug_get_event_total();
}

u32 __wrap_mdec_debug_copy_events(u64 from_seq, u64 to_seq, MdecTraceEvent *out, u32 max)
{
    if (!s_fake_mdec_on) return __real_mdec_debug_copy_events(from_seq, to_seq, out, max);
    u32 copied = 0;
    // A sequence number is used directly as the index, so a test must push events with seq 0, 1, 2
    // and so on. The copy ends at the first of three bounds: the requested end (exclusive), the
    // events present, or the caller's capacity. A start at or past the last event copies nothing.
    for (u64 seq = from_seq; seq < to_seq && seq < s_fake_mdec.size() && copied < max; ++seq) out[copied++] = s_fake_mdec[seq];
    return copied;
}
}

namespace {

using nlohmann::json;

// Gives each test its own server on a free port, so replies cannot come from a server left by an
// earlier test.
class IoTraceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        // Whatever the server prints while starting is captured and dropped, which keeps it out of
        // the test output.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // Resetting the fake here rather than in the test also covers a failed ASSERT, which
        // returns from the test body early.
        s_fake_mdec_on = false;
        s_fake_mdec.clear();
        debug_server_shutdown();
    }

    // The newline ends the request. The reply comes back with its own newline, so exact
    // comparisons must include it.
    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    // Parsing throws on malformed JSON, so a truncated reply fails the test even before a field is
    // checked.
    json ask(const std::string &request) { return json::parse(raw(request)); }

    int port_ = 0;
};

// Records `writes` entries into a trace ring the way its writer would: slot seq mod size, the head
// the next slot.
void seed_trace(PsxMmioTraceEntry *ring, u64 *total, u64 *head, u32 size, u64 writes, u32 frame_every = 1)
{
    // Once writes exceeds size, later entries overwrite the oldest and the head slot holds the
    // oldest survivor. With 600,000 writes into 524,288 slots the head is 75,712, and that slot
    // holds seq 75,712. frame_every is a divisor and must not be zero.
    for (u64 seq = 0; seq < writes; ++seq) {
        PsxMmioTraceEntry &e = ring[seq % size];
        e = PsxMmioTraceEntry{};
        e.seq = seq;
        // Even sequence numbers get 0x1F801810 and odd ones 0x1F801814, which gives the address
        // filter two groups to tell apart.
        e.addr = 0x1F801810u + static_cast<u32>(seq % 2) * 4;
        e.val = static_cast<u32>(seq) ^ 0xA5000000u;
        e.frame = static_cast<u32>(seq / frame_every);
        e.w = 4;
    }
    *total = writes;
    *head = writes % size;
}

TEST_F(IoTraceCommands, GteDumpsAnswerEmptyListsAndShowANegativeOffsetAsZero)
{
    json reply = ask(R"({"id":1,"cmd":"gte_intpl_dump","offset":-5})");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["offset"], 0);
    EXPECT_EQ(reply["total"], 0);
    EXPECT_EQ(reply["emitted"], 0);
    EXPECT_TRUE(reply["entries"].empty());
    // A positive offset is echoed even though the ring is empty; only the negative one above
    // becomes 0.
    EXPECT_EQ(ask(R"({"id":2,"cmd":"gte_intpl_dump","offset":7})")["offset"], 7);
    reply = ask(R"({"id":3,"cmd":"gte_latch_dump","count":100000})");
    EXPECT_EQ(reply["latch_total"], 0);
    EXPECT_TRUE(reply["entries"].empty());
    reply = ask(R"({"id":4,"cmd":"gte_frame_stats"})");
    EXPECT_EQ(reply["emitted"], 0);
    EXPECT_TRUE(reply["frames"].empty());
    reply = ask(R"({"id":5,"cmd":"gte_ring_dump","count":-3})");
    EXPECT_EQ(reply["total"], 0);
    EXPECT_TRUE(reply["entries"].empty());
}

TEST_F(IoTraceCommands, GpuFrameDumpNeedsAFrameAndReportsTheWordLimit)
{
    EXPECT_EQ(raw(R"({"id":6,"cmd":"gpu_frame_dump"})"), "{\"id\":6,\"ok\":false,\"error\":\"missing frame\"}\n");
    // A negative frame counts as missing, while frame 0 below is a real frame that merely has no
    // records.
    EXPECT_EQ(ask(R"({"id":7,"cmd":"gpu_frame_dump","frame":-1})")["error"], "missing frame");
    const json reply = ask(R"({"id":8,"cmd":"gpu_frame_dump","frame":0})");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["frame"], 0);
    EXPECT_EQ(reply["count"], 0);
    EXPECT_EQ(reply["max_words"], 12);
    EXPECT_TRUE(reply["entries"].empty());
}

TEST_F(IoTraceCommands, Gp1DumpOfAWrappedRingStartsAtTheHead)
{
    PsxDebugRings &r = g_debug_rings;
    ASSERT_NE(r.gp1_trace, nullptr);
    seed_trace(r.gp1_trace, &r.gp1_trace_seq, &r.gp1_trace_head, PSX_GP1_TRACE_ENTRIES, 600'000);
    json reply = ask(R"({"id":9,"cmd":"gp1_dump"})");
    EXPECT_EQ(reply["total"], 600'000);
    EXPECT_EQ(reply["available"], 524'288);
    EXPECT_EQ(reply["emitted"], 4'096);
    ASSERT_EQ(reply["entries"].size(), 4'096u);
    // The oldest entry still held is 600,000 - 524,288 = 75,712, or 0x127C0. XORed with 0xA5000000
    // by the seeding, it gives the value 0xA50127C0 expected below.
    EXPECT_EQ(reply["entries"][0]["seq"], 600'000 - 524'288);
    EXPECT_EQ(reply["entries"][4'095]["seq"], 600'000 - 524'288 + 4'095);
    EXPECT_EQ(reply["entries"][0]["val"], "0xA50127C0");
    // Asking for the newest also reverses the order, so the list counts down from the last write.
    reply = ask(R"({"id":10,"cmd":"gp1_dump","newest":1,"count":2})");
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["seq"], 599'999);
    EXPECT_EQ(reply["entries"][1]["seq"], 599'998);
    // Seeding used one entry per frame, so frame equals seq. Both bounds are inclusive: 599,990 to
    // 599,994 is five entries.
    reply = ask(R"({"id":11,"cmd":"gp1_dump","frame_lo":599990,"frame_hi":599994,"count":100})");
    ASSERT_EQ(reply["entries"].size(), 5u);
    EXPECT_EQ(reply["entries"][0]["frame"], 599'990);
    r.gp1_trace_seq = r.gp1_trace_head = 0;
}

TEST_F(IoTraceCommands, ALargeDumpIsCutAtAWholeEntryWithinOneReply)
{
    PsxDebugRings &r = g_debug_rings;
    // Exactly as many writes as slots brings the head back to 0 with nothing overwritten, so entry
    // i of the dump must have seq i.
    seed_trace(r.gp1_trace, &r.gp1_trace_seq, &r.gp1_trace_head, PSX_GP1_TRACE_ENTRIES, PSX_GP1_TRACE_ENTRIES);
    const std::string text = raw(R"({"id":12,"cmd":"gp1_dump","count":524288})");
    // Cleared before the assertions, since a failing ASSERT would return and leave the ring full
    // for later tests.
    r.gp1_trace_seq = r.gp1_trace_head = 0;
    ASSERT_FALSE(text.empty());
    // The extra byte allows for the newline that ends the reply.
    EXPECT_LE(text.size(), debug_server_piece_limit() + 1);
    const json reply = json::parse(text);
    const size_t emitted = reply["emitted"].get<size_t>();
    EXPECT_GT(emitted, 0u);
    EXPECT_LT(emitted, 524'288u);
    ASSERT_EQ(reply["entries"].size(), emitted);
    // The cut must drop entries from the end only: the last one listed still has a seq equal to
    // its position.
    EXPECT_EQ(reply["entries"][emitted - 1]["seq"], emitted - 1);
}

TEST_F(IoTraceCommands, IoTracesFilterByAddressAndFrameWindow)
{
    PsxDebugRings &r = g_debug_rings;
    // Two entries per frame puts seq 20 to 23 in frames 10 and 11, hence the four entries expected
    // below.
    seed_trace(r.mmio_trace, &r.mmio_trace_seq, &r.mmio_trace_head, PSX_MMIO_TRACE_ENTRIES, 40, 2);
    seed_trace(r.mmio_rtrace, &r.mmio_rtrace_seq, &r.mmio_rtrace_head, PSX_MMIO_TRACE_ENTRIES, 6);
    // A window whose low bound is above its high bound matches nothing; the bounds are not
    // swapped.
    EXPECT_TRUE(ask(R"({"id":13,"cmd":"mmio_dump","frame_lo":10,"frame_hi":5})")["entries"].empty());
    json reply = ask(R"({"id":14,"cmd":"mmio_dump","frame_lo":10,"frame_hi":11})");
    EXPECT_EQ(reply["available"], 40);
    ASSERT_EQ(reply["entries"].size(), 4u);
    EXPECT_EQ(reply["entries"][0]["seq"], 20);
    EXPECT_EQ(reply["entries"][0]["w"], 4);
    // Of the six seeded reads, seq 1, 3 and 5 carry this address.
    reply = ask(R"({"id":15,"cmd":"rtrace_dump","addr":"0x1F801814"})");
    ASSERT_EQ(reply["entries"].size(), 3u);
    for (const json &e : reply["entries"]) EXPECT_EQ(e["addr"], "0x1F801814");
    EXPECT_EQ(reply["entries"][2]["seq"], 5);
    reply = ask(R"({"id":16,"cmd":"rtrace_dump","newest":1,"count":0})");
    ASSERT_EQ(reply["entries"].size(), 1u) << "count clamps to 1";
    EXPECT_EQ(reply["entries"][0]["seq"], 5);
    r.mmio_trace_seq = r.mmio_trace_head = r.mmio_rtrace_seq = r.mmio_rtrace_head = 0;
}

TEST_F(IoTraceCommands, AbsentRingsAnswerNotInitialized)
{
    PsxDebugRings &r = g_debug_rings;
    // The pointers are kept because nulling the globals would otherwise lose the rings. All three
    // replies are collected first, and the rings are back in place before anything is compared.
    PsxMmioTraceEntry *const rings[3] = {r.gp1_trace, r.mmio_rtrace, r.mmio_trace};
    r.gp1_trace = r.mmio_rtrace = r.mmio_trace = nullptr;
    const std::string gp1 = raw(R"({"id":17,"cmd":"gp1_dump"})");
    const std::string rtrace = raw(R"({"id":18,"cmd":"rtrace_dump"})");
    const std::string mmio = raw(R"({"id":19,"cmd":"mmio_dump"})");
    r.gp1_trace = rings[0];
    r.mmio_rtrace = rings[1];
    r.mmio_trace = rings[2];
    EXPECT_EQ(gp1, "{\"id\":17,\"ok\":false,\"error\":\"gp1 trace not initialized\"}\n");
    EXPECT_EQ(rtrace, "{\"id\":18,\"ok\":false,\"error\":\"rtrace not initialized\"}\n");
    EXPECT_EQ(mmio, "{\"id\":19,\"ok\":false,\"error\":\"mmio trace not initialized\"}\n");
}

TEST_F(IoTraceCommands, MdecTraceListsTheRecordedEventsInOrder)
{
    for (u32 i = 0; i < 100; ++i) {
        MdecTraceEvent e{};
        e.seq = i;
        // Kinds run from 0 to 12. Kind 12 has no name of its own and must be listed as unknown
        // instead of failing the dump.
        e.kind = i % 13;
        e.value = 0x100u + i;
        s_fake_mdec.push_back(e);
    }
    s_fake_mdec_on = true;
    json reply = ask(R"({"id":20,"cmd":"mdec_trace"})");
    EXPECT_EQ(reply["total"], 100);
    EXPECT_EQ(reply["oldest"], 0);
    EXPECT_EQ(reply["seq_lo"], 0);
    EXPECT_EQ(reply["seq_hi"], 100);
    EXPECT_EQ(reply["emitted"], 100);
    ASSERT_EQ(reply["entries"].size(), 100u);
    for (u32 i = 0; i < 100; ++i) EXPECT_EQ(reply["entries"][i]["seq"], i);
    EXPECT_EQ(reply["entries"][1]["kind"], "reset");
    EXPECT_EQ(reply["entries"][11]["kind"], "read_underflow");
    EXPECT_EQ(reply["entries"][12]["kind"], "unknown");
    EXPECT_EQ(reply["entries"][5]["value"], "0x00000105");
    // The low bound 0x10 is 16. The high bound lies past the end whether its digits are read as
    // decimal or hexadecimal, so it is cut to the total of 100. A count of 3 then keeps the first
    // events of the range, not the last.
    reply = ask(R"({"id":21,"cmd":"mdec_trace","seq_lo":"0x10","seq_hi":"500","count":3})");
    EXPECT_EQ(reply["seq_lo"], 16);
    EXPECT_EQ(reply["seq_hi"], 100);
    ASSERT_EQ(reply["entries"].size(), 3u);
    EXPECT_EQ(reply["entries"][0]["seq"], 16);
}

TEST_F(IoTraceCommands, DmaHoldRingKeepsTheNewestWithinTheFrameWindow)
{
    DmaHoldStats stats{};
    dma_debug_get_gpu_hold(&stats, nullptr);
    // The hold count may already be above zero, so the expected totals and sequence numbers are
    // relative to this starting value.
    const u64 base = stats.count;
    for (u32 i = 0; i < 5; ++i) dma_diag_hold_record(1000 + i, 10 + i, 64, 2, 3, 0x80010000u + i, 0x00100000u, i == 4);
    // Of the five holds, a count of 3 keeps base + 2 to base + 4, listed oldest first. The last is
    // i = 4, with cycle 1004 and the only one still active.
    json reply = ask(R"({"id":22,"cmd":"dma_hold_ring","count":3})");
    EXPECT_EQ(reply["total"], base + 5);
    ASSERT_EQ(reply["entries"].size(), 3u);
    EXPECT_EQ(reply["emitted"], 3);
    EXPECT_EQ(reply["entries"][0]["seq"], base + 2);
    EXPECT_EQ(reply["entries"][2]["cycle"], 1004);
    EXPECT_EQ(reply["entries"][2]["kick_pc"], "0x80010004");
    EXPECT_EQ(reply["entries"][2]["still_active"], 1);
    // The frame is read back from the reply, since the test does not pass one it could rely on. A
    // window starting one frame later must then be empty.
    const u32 frame = reply["entries"][0]["frame"].get<u32>();
    EXPECT_TRUE(ask(R"({"id":23,"cmd":"dma_hold_ring","frame_lo":)" + std::to_string(frame + 1) + "}")["entries"].empty());
}

TEST_F(IoTraceCommands, IrqContextRingWithCountZeroListsTheNewestOnly)
{
    const u64 saved = g_irqctx_seq;
    for (u64 seq = 0; seq < 3; ++seq) {
        PsxIrqContextRecord &e = g_irqctx_ring[seq];
        e = PsxIrqContextRecord{};
        e.seq = seq;
        e.frame = 70 + static_cast<u32>(seq);
        e.game_word = 0xD44u;
        // Stored as an unsigned all-ones word, but the reply must show it as -1.
        e.dma_exec_depth = static_cast<u32>(-1);
        e.handler_restarts = 2;
        // Larger than 32 bits can hold, so a reply that narrowed the cycle count would not match.
        e.exit_cycle = 9'000'000'000ull;
    }
    g_irqctx_seq = 3;
    const json one = ask(R"({"id":24,"cmd":"irqctx_ring","count":0})");
    const json window = ask(R"({"id":25,"cmd":"irqctx_ring","frame_lo":71,"frame_hi":71})");
    // Both replies are already in hand, so the shared sequence counter is restored before any
    // assertion can end the test.
    g_irqctx_seq = saved;
    EXPECT_EQ(one["total"], 3);
    ASSERT_EQ(one["entries"].size(), 1u);
    EXPECT_EQ(one["emitted"], 1);
    const json &e = one["entries"][0];
    EXPECT_EQ(e["seq"], 2);
    EXPECT_EQ(e["d44"], "0x00000D44");
    EXPECT_EQ(e["dma_depth"], -1);
    EXPECT_EQ(e["redirects"], 2);
    EXPECT_EQ(e["exit_cycle"], 9'000'000'000ull);
    ASSERT_EQ(window["entries"].size(), 1u);
    EXPECT_EQ(window["entries"][0]["frame"], 71);
}

} // namespace
