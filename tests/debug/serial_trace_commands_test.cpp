// The serial-port and memory-card listings over loopback: the byte and interrupt traces, card
// transactions and hand-offs, card data-buffer writes and read summary, interrupt-mask writes and
// the event-table ring's counters, each ring filled through its own recorder.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "input/card_data_writes.h"
#include "input/card_read_summary.h"
#include "input/sio.h"
#include "input/sio_card.h"
#include "input/sio_internal.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

// Each test fills the recorders by direct calls in this process, then asks the server for them
// through a loopback connection. The recorders are globals shared by the tests, so a test first
// resets the ring it measures, or asks for just the newest records when it can't.
class SerialTraceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = debug_test::free_port();
        // The capture keeps the server's startup output out of the test log; the captured text is
        // thrown away.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // The serial rings must exist before a test records a byte or an interrupt.
        sio::rings_allocate();
        sio_card_init();
        sio_card_diagnostics_reset();
    }
    void TearDown() override
    {
        sio_card_diagnostics_reset();
        // Tests write these globals directly, and they outlive the fixture. Without this a later
        // test would start with a selected port, a card state or slot 1 left over.
        sio::sio_ctrl = 0;
        sio::mc.state = 0;
        sio::mc_slot = 0;
        debug_server_shutdown();
    }

    // The line feed ends the request. Tests use raw where the exact reply bytes matter, line feeds
    // included, and ask where only the values do; ask also fails the test by exception when the
    // reply isn't valid JSON.
    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask(const std::string &request) { return json::parse(raw(request)); }

    int port_ = 0;
};

// Splits at line feeds and drops whatever follows the last one. A reply ending in a line feed
// therefore yields no empty last element: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The transmitted byte is the low 8 bits of the index, so it repeats after 256 records. The
// constants 1 and 2 return in the listing as dev_pre and mc_pre.
void record_bytes(u32 count)
{
    for (u32 i = 0; i < count; ++i) sio::record_byte({static_cast<u8>(i), 1, 2, false});
}

TEST_F(SerialTraceCommands, SioTraceListsTheNewestBytesOldestFirst)
{
    // Setting the sequence to 0 makes totals and sequence numbers exact, whatever earlier tests
    // recorded.
    sio::set_trace_seq(0);
    EXPECT_EQ(raw(R"({"id":1,"cmd":"sio_trace"})"), "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n");

    // The ctrl value of an entry comes from this global, not from the argument of record_byte, so
    // it is set before recording.
    sio::sio_ctrl = 0x1003;
    record_bytes(10);
    const std::string text = raw(R"({"id":2,"cmd":"sio_trace","count":100})");
    const json reply = json::parse(text);
    EXPECT_EQ(reply["total"], 10);
    EXPECT_EQ(reply["count"], 10);
    ASSERT_EQ(reply["entries"].size(), 10u);
    // Sequence numbers start at 1 while the bytes start at 0, so entry 5 has seq 6 and tx 0x05.
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(reply["entries"][i]["seq"], i + 1);
    const json &e = reply["entries"][5];
    EXPECT_EQ(e["tx"], "0x05");
    EXPECT_EQ(e["mc_pre"], 2);
    EXPECT_EQ(e["dev_pre"], 1);
    EXPECT_EQ(e["ctrl"], "0x1003");
    EXPECT_EQ(e["abort"], 0);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 1u + 10u + 9u + 1u) << "head, entries, commas between them, close";
    EXPECT_EQ(lines[2], ",");
    EXPECT_EQ(lines.back(), "]}");

    const json two = ask(R"({"id":3,"cmd":"sio_trace","count":2})");
    ASSERT_EQ(two["entries"].size(), 2u);
    EXPECT_EQ(two["entries"][0]["seq"], 9);
    EXPECT_EQ(ask(R"({"id":4,"cmd":"sio_trace","count":-5})")["count"], 1) << "counts clamp to 1";
}

// The reply cap cuts a full ring's listing; the cut reply still closes and parses.
TEST_F(SerialTraceCommands, FullByteTraceStaysValidJsonPastTheReplyCap)
{
    sio::set_trace_seq(0);
    // Exactly one ring's worth from sequence 0, so nothing is overwritten and the oldest entry has
    // seq 1. That is what lets the last listed seq be compared with the number of listed entries.
    record_bytes(SIO_TRACE_ENTRIES);
    const std::string text = raw(R"({"id":5,"cmd":"sio_trace","count":2000000})");
    const json reply = json::parse(text);
    // The requested 2000000 is cut to the ring size. The head gives this planned count, so after a
    // cut it is larger than the number of entries that follow.
    EXPECT_EQ(reply["count"], SIO_TRACE_ENTRIES);
    const size_t listed = reply["entries"].size();
    EXPECT_GT(listed, 100'000u);
    EXPECT_LT(listed, SIO_TRACE_ENTRIES) << "the 64 MiB cap stops the list";
    EXPECT_EQ(reply["entries"][listed - 1]["seq"], listed) << "the listed entries are whole and in order";
}

TEST_F(SerialTraceCommands, SioIrqDumpFiltersBySource)
{
    sio::set_irq_seq(0);
    const u8 sources[] = {2, 1, 1, 7};
    for (u8 source : sources) {
        // record_irq is passed only the interrupt status; the source and the byte number are read
        // from pending_irq, so both must be set before the call.
        sio::pending_irq.sio_irq_pending_source = source;
        sio::pending_irq.sio_irq_pending_byte_seq = 40u + source;
        sio::record_irq(0x80);
    }
    // The window is chosen first and the filter applied inside it. The newest three records have
    // sources 1, 1 and 7, so a filter on 2 finds nothing although record 1 would match.
    json reply = ask(R"({"id":6,"cmd":"sio_irq_dump","count":3,"src":2})");
    EXPECT_EQ(reply["shown"], 3);
    EXPECT_EQ(reply["src_filter"], 2);
    EXPECT_EQ(reply["emitted"], 0) << "the pad interrupt is older than the window";
    EXPECT_TRUE(reply["entries"].empty());
    reply = ask(R"({"id":7,"cmd":"sio_irq_dump","count":9})");
    EXPECT_EQ(reply["shown"], 4);
    EXPECT_EQ(reply["emitted"], 4);
    const char *names[] = {"pad", "card", "card", "unknown"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(reply["entries"][i]["src"], names[i]);
    EXPECT_EQ(reply["entries"][0]["byte_seq"], 42);
    EXPECT_EQ(reply["entries"][0]["i_stat_before"], "0x00000080");
    reply = ask(R"({"id":8,"cmd":"sio_irq_dump","count":9,"src":1})");
    // With the whole ring in the window, the filter on 1 keeps records 2 and 3.
    EXPECT_EQ(reply["emitted"], 2);
    EXPECT_EQ(reply["entries"][0]["seq"], 2);
}

TEST_F(SerialTraceCommands, CardTxnDumpSendsTheOpenTransactionByItsSlot)
{
    // The transaction takes its slot from this global, so it is set before the opening call.
    sio::mc_slot = 1;
    sio_card_txn_open();
    // The slot filter acts on the entries only: the head still says a transaction is open while
    // slot 0 lists nothing.
    json reply = ask(R"({"id":9,"cmd":"card_txn_dump","slot":0})");
    EXPECT_EQ(reply["open"], true);
    EXPECT_EQ(reply["count"], 0);
    EXPECT_EQ(reply["emitted"], 0);
    reply = ask(R"({"id":10,"cmd":"card_txn_dump"})");
    EXPECT_EQ(reply["emitted"], 1);
    ASSERT_EQ(reply["entries"].size(), 1u);
    EXPECT_EQ(reply["entries"][0]["live"], true);
    EXPECT_EQ(reply["entries"][0]["end_reason"], "open");
    EXPECT_EQ(reply["entries"][0]["slot"], 1);
    EXPECT_EQ(reply["entries"][0]["tx"], json::array());

    // This state reappears as terminal_state once the transaction closes.
    sio::mc.state = 2;
    sio_card_txn_note_byte(0x81, 0xFF, 0);
    sio_card_txn_note_byte(0x52, 0x08, 1);
    sio_card_txn_close(SIO_CARD_TXN_READDRESSED);
    reply = ask(R"({"id":11,"cmd":"card_txn_dump","slot":1})");
    // Closing turns the live entry into a stored one: it is listed once, no longer live, and now
    // carries an end reason and its bytes.
    EXPECT_EQ(reply["total_closed"], 1);
    EXPECT_EQ(reply["open"], false);
    ASSERT_EQ(reply["entries"].size(), 1u);
    const json &t = reply["entries"][0];
    EXPECT_EQ(t["live"], false);
    EXPECT_EQ(t["end_reason"], "abort_reselect");
    EXPECT_EQ(t["bytes"], 2);
    EXPECT_EQ(t["tx"], json::array({"0x81", "0x52"}));
    EXPECT_EQ(t["rx"], json::array({"0xFF", "0x08"}));
    EXPECT_EQ(t["terminal_state"], 2);
}

TEST_F(SerialTraceCommands, CardHandoffKeepsTheLast256Events)
{
    // The select bit and the card address byte come first and leave the recorder armed. That
    // transmit is event 0, and the 299 acknowledgements make 300 in total.
    sio::sio_ctrl = sio::kCtrlSelect;
    sio_card_handoff_note_tx(sio::kCardAddress);
    for (u32 i = 1; i < 300; ++i) {
        // An acknowledgement event takes its byte from this global, so the byte shows which event
        // is which, modulo 256.
        sio::sio_tx_data = static_cast<u8>(i);
        sio_card_handoff_note_ack_irq();
    }
    json reply = ask(R"({"id":12,"cmd":"card_handoff","count":500})");
    EXPECT_EQ(reply["armed"], 1);
    EXPECT_EQ(reply["total"], 300);
    EXPECT_EQ(reply["count"], 256);
    ASSERT_EQ(reply["entries"].size(), 256u);
    // 300 - 256 = 44 = 0x2C. The last event is 299 = 0x12B, stored as 0x2B.
    EXPECT_EQ(reply["entries"][0]["byte"], "0x2C") << "event 44 is the oldest held";
    EXPECT_EQ(reply["entries"][0]["kind"], "card_ack");
    EXPECT_EQ(reply["entries"][255]["byte"], "0x2B");
    // Unlike sio_trace, this command accepts a count of 0 and answers with an empty list.
    EXPECT_EQ(raw(R"({"id":13,"cmd":"card_handoff","count":0})"),
              "{\"id\":13,\"ok\":true,\"armed\":1,\"total\":300,\"count\":0,\"entries\":[\n]}\n");
    sio_card_diagnostics_reset();
    sio::sio_ctrl = sio::kCtrlSelect;
    sio_card_handoff_note_tx(sio::kCardAddress);
    reply = ask(R"({"id":14,"cmd":"card_handoff"})");
    ASSERT_EQ(reply["entries"].size(), 1u);
    EXPECT_EQ(reply["entries"][0]["kind"], "tx");
    EXPECT_EQ(reply["entries"][0]["byte"], "0x81");
}

TEST_F(SerialTraceCommands, CardDataWritesAndTheirReset)
{
    // This recorder has its own reset, which the fixture doesn't call; the same holds for the read
    // summary in the next test.
    card_data_writes_reset();
    json reply = ask(R"({"id":15,"cmd":"card_data_writes","count":0})");
    EXPECT_EQ(reply["avail"], 0);
    EXPECT_TRUE(reply["entries"].empty());
    // Arming announces the byte expected next, with its state, index and slot. The following check
    // supplies the address, value and width of a store and returns 1 on a match; the entry joins
    // both halves. Here each store gets its own arming.
    card_data_writes_arm(0x5A, 7, 3, 1);
    ASSERT_EQ(card_data_writes_check(0x00012340u, 0x5A, 1), 1);
    card_data_writes_arm(0x11, 8, 4, 1);
    ASSERT_EQ(card_data_writes_check(0x00012341u, 0x11, 1), 1);
    // With records held, a count of 0 becomes 1 and returns the newest, while avail still gives
    // both.
    reply = ask(R"({"id":16,"cmd":"card_data_writes","count":0})");
    EXPECT_EQ(reply["total_seq"], 2);
    EXPECT_EQ(reply["avail"], 2);
    EXPECT_EQ(reply["count"], 1);
    ASSERT_EQ(reply["entries"].size(), 1u);
    const json &e = reply["entries"][0];
    EXPECT_EQ(e["addr"], "0x00012341");
    EXPECT_EQ(e["value"], "0x00000011");
    EXPECT_EQ(e["mc_state"], 8);
    EXPECT_EQ(e["mc_idx"], 4);
    EXPECT_EQ(e["slot"], 1);
    EXPECT_EQ(e["width"], 1);
    EXPECT_EQ(raw(R"({"id":17,"cmd":"card_data_writes_reset"})"), "{\"id\":17,\"ok\":true}\n");
    EXPECT_EQ(ask(R"({"id":18,"cmd":"card_data_writes"})")["avail"], 0);
}

TEST_F(SerialTraceCommands, CardReadSummaryAndItsReset)
{
    card_read_summary_reset();
    u8 data[128];
    // Only the first 16 bytes, 0xA0 to 0xAF, appear in data_peek; the later wrap past 0xFF doesn't
    // show.
    for (u32 i = 0; i < sizeof data; ++i) data[i] = static_cast<u8>(0xA0 + i);
    card_read_summary_record(1, 0x52, 0x3F, 0xC4, 0, data);
    card_read_summary_record(0, 0x52, 0x40, 0x00, 0, nullptr);
    json reply = ask(R"({"id":19,"cmd":"card_read_summary"})");
    EXPECT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["cap"], 32);
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["data_peek"], "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(reply["entries"][0]["sector"], 63);
    EXPECT_EQ(reply["entries"][0]["checksum"], "0xC4");
    // A record without data shows 16 zero bytes, so its peek has the usual 32 digits.
    EXPECT_EQ(reply["entries"][1]["data_peek"], std::string(32, '0'));
    EXPECT_EQ(raw(R"({"id":20,"cmd":"card_read_summary_reset"})"), "{\"id\":20,\"ok\":true}\n");
    EXPECT_EQ(raw(R"({"id":21,"cmd":"card_read_summary"})"), "{\"id\":21,\"ok\":true,\"count\":0,\"cap\":32,\"entries\":[]}\n");
}

TEST_F(SerialTraceCommands, ImaskTraceFiltersTheWritesThatClearedBit7)
{
    // Bit 7 is 0x80. The writes leave it clear, set it (0x001 to 0x081), then clear it (0x081 to
    // 0x005), so the second record has b7s and the third b7c.
    psx_write_word(0x1F801074, 0x001);
    psx_write_word(0x1F801074, 0x081);
    psx_write_word(0x1F801074, 0x005);
    // The trace isn't reset first, so the count of 3 is what confines the reply to these writes.
    json reply = ask(R"({"id":22,"cmd":"imask_trace","count":3})");
    EXPECT_EQ(reply["count"], 3);
    ASSERT_EQ(reply["entries"].size(), 3u);
    EXPECT_EQ(reply["entries"][1]["old"], "0x001");
    EXPECT_EQ(reply["entries"][1]["new"], "0x081");
    EXPECT_EQ(reply["entries"][1]["b7s"], 1);
    EXPECT_EQ(reply["entries"][1]["w"], 32);
    // Compared with the live counter, not with 1, as earlier writes may have added to it.
    EXPECT_EQ(reply["bit7_sets"], memory_get_imask_bit7_set_count());
    reply = ask(R"({"id":23,"cmd":"imask_trace","count":2,"only_b7c":1})");
    EXPECT_EQ(reply["count"], 2) << "the head counts the records examined";
    ASSERT_EQ(reply["entries"].size(), 1u);
    EXPECT_EQ(reply["entries"][0]["new"], "0x005");
    EXPECT_EQ(reply["entries"][0]["b7c"], 1);
}

TEST_F(SerialTraceCommands, FixedAnswers)
{
    // The counters are set by hand because this command reports only them, not the snapshots. They
    // are zeroed again below, since they outlive the test.
    g_debug_rings.evcb_ring_seq = 7;
    g_debug_rings.evcb_ring_entry_count = 4;
    g_debug_rings.evcb_ring_exit_count = 3;
    EXPECT_EQ(raw(R"({"id":24,"cmd":"evcb_walk_stats"})"),
              "{\"id\":24,\"ok\":true,\"total\":7,\"entry_count\":4,\"exit_count\":3,\"unwound_count\":0,"
              "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n");
    g_debug_rings.evcb_ring_seq = g_debug_rings.evcb_ring_entry_count = g_debug_rings.evcb_ring_exit_count = 0;
    // The text is compared exactly: this empty list has a line feed inside its brackets, the one
    // of chain_trace has none.
    EXPECT_EQ(raw(R"({"id":25,"cmd":"sio_pc_trace","count":9,"addr_lo":"0x80010000"})"),
              "{\"id\":25,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n");
    EXPECT_EQ(raw(R"({"id":26,"cmd":"chain_trace","count":9})"),
              "{\"id\":26,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
}

} // namespace
