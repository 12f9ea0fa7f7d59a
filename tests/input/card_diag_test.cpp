// The memory card's records for the debug server: transaction close kinds, the hand-off audit,
// the present hold, the read summary, the data-write watch, the arm audit and the counters.
#include <cstdlib>
#include <string>
#include <vector>

#include "card_support.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "input/card_read_summary.h"
#include "input/memcard.h"
#include "sio_harness.h"

namespace {

using namespace sio_test;
using namespace card_test;

// Sets up the port first and then a pair of cards in a scratch folder. The static helpers copy the
// raw rings into plain values, oldest entry first, so that tests can compare them whole.
class CardDiag : public SioHarness {
protected:
    void SetUp() override
    {
        SioHarness::SetUp();
        memcard_init(dir_.path().c_str());
    }

    static void use_card_model()
    {
        // The variable is set before sio_init, which starts the port again with the model chosen.
        setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
        sio_init();
    }

    // The newest closed transaction record, and how many have closed.
    static SioCardTxn last_txn(u32 *closed = nullptr)
    {
        const SioCardTxn *ring = nullptr;
        u32 index = 0;
        const u32 seq = sio_get_card_txns(&ring, &index, nullptr);
        if (closed)
            *closed = seq;
        // The index is the slot to be written next, so the newest record lies one before it.
        // Adding the ring size first keeps the unsigned sum from wrapping: index 0 gives the last
        // slot.
        return ring ? ring[(index + SIO_CARD_TXN_RING - 1) % SIO_CARD_TXN_RING] : SioCardTxn{};
    }

    static std::vector<SioCardHandoff> handoffs()
    {
        u32 index = 0, count = 0;
        const SioCardHandoff *ring = sio_get_card_handoff(&index, &count);
        std::vector<SioCardHandoff> out;
        // The count is a running total, not a fill level, and entry i lives in slot i modulo the
        // ring size. With three entries more than the ring holds, the walk starts at i = 3, the
        // oldest one not yet overwritten.
        for (u32 i = count > SIO_CARD_HANDOFF_RING ? count - SIO_CARD_HANDOFF_RING : 0; i < count; ++i)
            out.push_back(ring[i % SIO_CARD_HANDOFF_RING]);
        return out;
    }

    static std::vector<u8> kinds_of(const std::vector<SioCardHandoff> &entries)
    {
        std::vector<u8> out;
        for (const SioCardHandoff &e : entries)
            out.push_back(e.kind);
        return out;
    }

    ScratchDir dir_;
};

struct CloseCase {
    const char *what;
    bool card_model;
    std::vector<u8> bytes; // sent under one selection; a deselect follows
    u8 kind;
    // The card's state when the record closed: 0 after a return to idle, 23 for the model's stuck
    // state, otherwise the state in which the deselect found it, such as 10 among the data bytes
    // of a read.
    u8 state_close;
    u8 cmd;
    // 0xFFFF for a transfer that carries no sector number, such as identify.
    u16 sector;
};

class CardTxnClose : public CardDiag, public ::testing::WithParamInterface<CloseCase> {};

// The kind follows the state before the byte that brought the card back to idle (or to the
// model's stuck state); a deselect mid-way ends the record as "other end".
TEST_P(CardTxnClose, TheCloseKindFollowsTheStateBeforeTheLastByte)
{
    const CloseCase &c = GetParam();
    if (c.card_model)
        use_card_model();
    exchange(c.bytes);
    u32 closed = 0;
    const SioCardTxn t = last_txn(&closed);
    // Exactly one record, even where the command had already ended before the deselect: the
    // deselect must not close it a second time.
    EXPECT_EQ(closed, 1u) << c.what;
    EXPECT_EQ(t.close_kind, c.kind) << c.what;
    EXPECT_EQ(t.state_close, c.state_close) << c.what;
    EXPECT_EQ(t.cmd, c.cmd) << c.what;
    EXPECT_EQ(t.sector, c.sector) << c.what;
    EXPECT_EQ(t.byte_count, c.bytes.size()) << c.what;
    EXPECT_EQ(t.address_acks, 1u) << c.what;
    EXPECT_EQ(t.seq, 1u);
    EXPECT_EQ(t.sent[1], c.bytes[1]);
    EXPECT_EQ(t.answered[0], 0xFF);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr) << "nothing stays open";
}

// Used here to cut a command short, which turns the deselect that follows into one in
// mid-transfer. A length beyond the command would pad it with zeros.
std::vector<u8> resized(std::vector<u8> v, std::size_t n)
{
    v.resize(n, 0x00);
    return v;
}

// A full write of 138 bytes: 6 of header, 128 of data, the checksum and 3 of trailer. Cut to 136
// it still holds the checksum and one trailer byte, which leaves the card in state 17.
const std::vector<u8> kGoodWrite = write_command(100, pattern(1), checksum(100, pattern(1)));

INSTANTIATE_TEST_SUITE_P(
    Kinds, CardTxnClose,
    ::testing::Values(
        CloseCase{"read to its end code (state 12)", false, read_command(3), 1, 0, 0x52, 3},
        CloseCase{"write to its end code (state 18)", false, kGoodWrite, 1, 0, 0x57, 100},
        CloseCase{"identify to its last byte (state 22)", false, {0x81, 0x53, 0, 0, 0, 0, 0, 0}, 1, 0, 0x53, 0xFFFF},
        CloseCase{"unknown command (state 1)", false, {0x81, 0x58}, 5, 0, 0x58, 0xFFFF},
        CloseCase{"model read of sector 0x400 stops at state 9", true, resized(read_command(0x400), 10), 6, 23, 0x52,
                  0x400},
        CloseCase{"model read to its end code (state 12)", true, read_command(3), 1, 23, 0x52, 3},
        CloseCase{"deselect in the data phase", false, resized(read_command(3), 50), 6, 10, 0x52, 3},
        CloseCase{"deselect in a write's trailer", false, resized(kGoodWrite, 136), 6, 17, 0x57, 100}),
    [](const ::testing::TestParamInfo<CloseCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(CardDiag, APortResetClosesTheTransferAsKind3)
{
    ctrl(kSelectPort1);
    exchange_byte(0x81);
    exchange_byte(0x52);
    // The reset comes while the port is still selected, so it is the reset and not a deselect that
    // ends the transfer.
    ctrl(sio::kCtrlReset);
    EXPECT_EQ(last_txn().close_kind, SIO_CARD_TXN_PORT_RESET);
    EXPECT_EQ(sio_get_mc_abort_count(), 1u);
    // The state is the one at the moment of the reset: the address byte led to 1 and the command
    // to 2.
    EXPECT_EQ(sio_get_mc_abort_state(), 2u);
    EXPECT_EQ(sio_get_mc_abort_ctrl(), sio::kCtrlReset);
}

TEST_F(CardDiag, AnAbortedThreeByteReadArmsTheHandoffAudit)
{
    exchange({0x81, 0x52, 0x00});
    const SioCardTxn t = last_txn();
    EXPECT_EQ(t.close_kind, SIO_CARD_TXN_ENDED);
    EXPECT_EQ(t.byte_count, 3u);
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    const std::vector<SioCardHandoff> entries = handoffs();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, SIO_CARD_HANDOFF_READ_ABORT);
    // The entry carries the command of the abandoned read, not the 0x00 that was sent last.
    EXPECT_EQ(entries.back().byte, 0x52);
}

TEST_F(CardDiag, OnlyAThreeByteReadAbortWritesAReadAbortEntry)
{
    // One byte too few, one too many, and the right length with the write command: each differs
    // from the aborted read in a single respect.
    for (const std::vector<u8> &bytes : {std::vector<u8>{0x81, 0x52}, std::vector<u8>{0x81, 0x52, 0x00, 0x00},
                                         std::vector<u8>{0x81, 0x57, 0x00}}) {
        exchange(bytes);
        // The entries of earlier rounds are still in the ring, so each pass checks them again.
        for (const SioCardHandoff &e : handoffs())
            EXPECT_NE(e.kind, SIO_CARD_HANDOFF_READ_ABORT) << bytes.size() << " bytes, command " << int(bytes[1]);
    }
}

// The close alone arms the audit: no address byte written under selection went before it.
TEST_F(CardDiag, TheReadAbortArmsTheAuditByItself)
{
    ASSERT_EQ(sio_card_handoff_armed(), 0);
    // The record functions are driven directly, without the port, because an address byte sent
    // through it would arm the audit before the close could.
    sio_card_txn_open();
    const u8 sent[3] = {0x81, 0x52, 0x00};
    const s32 states[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        // The card's state is moved on before the note, while the state before the byte goes in as
        // an argument: 0 to 1, 1 to 2, then 2 to 3.
        sio::mc.state = states[i] + 1;
        sio_card_txn_note_byte(sent[i], 0xFF, states[i]);
    }
    EXPECT_EQ(sio_card_handoff_armed(), 0);
    sio_card_txn_close(SIO_CARD_TXN_ENDED);
    // No deselect runs in this test, so the shared card state is put back to idle by hand.
    sio::mc.state = 0;
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    EXPECT_EQ(kinds_of(handoffs()), std::vector<u8>{SIO_CARD_HANDOFF_READ_ABORT});
}

TEST_F(CardDiag, TheArmedAuditRecordsMaskChangesCommandsAndAckInterrupts)
{
    sio_card_handoff_on_imask(0, 0x80);
    EXPECT_TRUE(handoffs().empty()) << "nothing is recorded before the audit is armed";
    ctrl(kSelectPort1);
    exchange_byte(0x81);
    exchange_byte(0x52);
    // The deselect ends the transfer but leaves the audit armed, so the mask changes below are
    // still recorded.
    ctrl(0);
    EXPECT_EQ(sio_card_handoff_armed(), 1) << "an address byte written under selection arms it";
    sio_card_handoff_on_imask(0x001, 0x081);
    // Bit 7, the serial port's line, is set both before and after this change, so it must leave no
    // entry. The calls around it turn that bit on and off and leave one entry each.
    sio_card_handoff_on_imask(0x081, 0x085);
    sio_card_handoff_on_imask(0x085, 0x005);
    const std::vector<u8> expected = {SIO_CARD_HANDOFF_TX,  SIO_CARD_HANDOFF_ACK_IRQ,     SIO_CARD_HANDOFF_TX,
                                      SIO_CARD_HANDOFF_ACK_IRQ, SIO_CARD_HANDOFF_IMASK_SET, SIO_CARD_HANDOFF_IMASK_CLEARED};
    const std::vector<SioCardHandoff> entries = handoffs();
    EXPECT_EQ(kinds_of(entries), expected);
    ASSERT_EQ(entries.size(), expected.size());
    EXPECT_EQ(entries[0].byte, 0x81);
    EXPECT_EQ(entries[2].byte, 0x52);
    EXPECT_EQ(entries[0].ctrl, kSelectPort1);
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
}

// The limit is ten frames of 564,480 cycles, which is 33,868,800 cycles a second divided by 60.
// The hold has to last through cycle 5,644,799 and end on the next one.
TEST_F(CardDiag, ThePresentHoldLetsGoAfter5644800CyclesWithoutProgress)
{
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "no card transfer";
    ctrl(kSelectPort1);
    exchange_byte(0x81);
    exchange_byte(0x52);
    ASSERT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 5644799;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "ten frames without a byte";
    exchange_byte(0x00);
    EXPECT_EQ(sio_hold_present_for_card(), 1) << "a byte is progress";
    // The byte restarted the wait, so the whole limit has to pass again before the hold ends,
    // though the transfer is still open.
    psx_cycle_count += 5644800;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    ctrl(0);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

// The store does not wrap: it keeps the first 32 reads and drops later ones until it is reset. The
// first record comes from a real read through the port, the others from direct calls.
TEST_F(CardDiag, AReadLeavesASummaryAndThe33rdIsIgnoredUntilReset)
{
    exchange(read_command(0));
    CardReadSummary records[CARD_READ_SUMMARY_MAX];
    ASSERT_EQ(card_read_summary_get(records), 1u);
    EXPECT_EQ(records[0].seq, 1u);
    EXPECT_EQ(records[0].sector, 0);
    EXPECT_EQ(records[0].slot, 0);
    EXPECT_EQ(records[0].command, 0x52);
    // The checksum is the XOR of both sector number bytes and the 128 data bytes; for sector 0 of
    // a fresh card that comes to 0.
    EXPECT_EQ(records[0].checksum, 0x00);
    EXPECT_EQ(records[0].data_index, 128);
    EXPECT_EQ(records[0].data[0], 0x4D);
    EXPECT_EQ(records[0].data[1], 0x43);
    EXPECT_EQ(records[0].dest, 0u);

    // Sectors 1 to 31 add 31 records to the one above, which fills the store exactly.
    for (u16 s = 1; s < 32; ++s)
        card_read_summary_record(1, 0x52, s, 0x11, 128, nullptr);
    ASSERT_EQ(card_read_summary_get(nullptr), 32u);
    card_read_summary_record(1, 0x52, 999, 0x11, 128, nullptr);
    ASSERT_EQ(card_read_summary_get(records), 32u);
    EXPECT_EQ(records[31].sector, 31) << "the 33rd read was not recorded";
    // The destination is filled in after the read, on the newest record kept. The dropped 33rd
    // read has no record, so the address lands on sector 31.
    card_read_summary_set_dest(0x80012345);
    card_read_summary_get(records);
    EXPECT_EQ(records[31].dest, 0x80012345u);

    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(nullptr), 0u);
    card_read_summary_record(0, 0x52, 999, 0x11, 128, nullptr);
    ASSERT_EQ(card_read_summary_get(records), 1u);
    EXPECT_EQ(records[0].sector, 999);
    EXPECT_EQ(records[0].seq, 1u);
}

TEST_F(CardDiag, TheDataWriteWatchRecordsTheFirstMatchingStoreAndDisarms)
{
    EXPECT_EQ(card_data_writes_check(0x1000, 0x4D, 1), 0) << "not armed";
    ctrl(kSelectPort1);
    // Sends the read byte by byte until the card answers 0x4D, the first data byte of sector 0, so
    // the transfer stops with that byte as the latest answer.
    for (u8 b : read_command(0))
        if (exchange_byte(b).byte == 0x4D)
            break;
    ctrl(0);
    g_debug_current_func_addr = 0x80011230;
    EXPECT_EQ(card_data_writes_check(0x1000, 0x12, 1), 0) << "another byte leaves it armed";
    // A four-byte store matches although only its low byte is 0x4D, and the record keeps the full
    // value.
    EXPECT_EQ(card_data_writes_check(0x2004, 0xABCD004D, 4), 1);
    EXPECT_EQ(card_data_writes_check(0x2008, 0x4D, 1), 0) << "disarmed after the first record";
    // This global outlives the test, so it is cleared before the checks, where a failed ASSERT
    // would return early.
    g_debug_current_func_addr = 0;

    const CardDataWrite *ring = nullptr;
    u64 seq = 0;
    u32 head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &seq, &head), 1u);
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(head, 1u);
    EXPECT_EQ(ring[0].address, 0x2004u);
    EXPECT_EQ(ring[0].value, 0xABCD004Du);
    EXPECT_EQ(ring[0].width, 4);
    EXPECT_EQ(ring[0].armed_state, 10);
    EXPECT_EQ(ring[0].armed_index, 1) << "the data index after the byte was answered";
    EXPECT_EQ(ring[0].armed_slot, 0);
    EXPECT_EQ(ring[0].func, 0x80011230u);

    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_get(nullptr, &seq, nullptr), 0u);
    EXPECT_EQ(seq, 0u);
}

struct ArmCase {
    s32 device;
    u16 ctrl;
    u16 stat_after;
    int armed;
    int row;   // card 0, pad 1, none 2
    // -1 equals none of the fields, so for that case the three reason counters must all stay as
    // they were.
    int field; // the counter that grows
};

TEST_F(CardDiag, TheArmAuditCountsEachExchangeIntoOneCounter)
{
    // The statuses 0x0087 and 0x0007 differ in bit 7, the acknowledge, and the control words
    // 0x1003 and 0x0003 in bit 12, the interrupt enable. With the first clear the exchange counts
    // as NO_ACK, with the second clear as NO_IRQ_ENABLE.
    const ArmCase cases[] = {
        {sio::DEVICE_CARD, 0x1003, 0x0087, 1, 0, SIO_CARD_ARM_ARMED},
        {sio::DEVICE_CARD, 0x1003, 0x0007, 0, 0, SIO_CARD_ARM_NO_ACK},
        {sio::DEVICE_PAD, 0x0003, 0x0087, 0, 1, SIO_CARD_ARM_NO_IRQ_ENABLE},
        {sio::DEVICE_NONE, 0x1003, 0x0087, 0, 2, -1},
    };
    for (const ArmCase &c : cases) {
        // Each case is judged by its growth over a snapshot, so counts left by earlier cases do
        // not matter.
        u32 before[3][SIO_CARD_ARM_FIELDS];
        sio_get_card_arm_audit(before);
        sio_card_arm_audit_record(c.device, c.ctrl, 0x0005, c.stat_after, c.armed, 42);
        u32 after[3][SIO_CARD_ARM_FIELDS];
        sio_get_card_arm_audit(after);
        EXPECT_EQ(after[c.row][SIO_CARD_ARM_EXCHANGES], before[c.row][SIO_CARD_ARM_EXCHANGES] + 1);
        // The comparison adds 1 for the expected field and 0 for the others, so a count in a wrong
        // field fails too.
        for (int f : {SIO_CARD_ARM_ARMED, SIO_CARD_ARM_NO_ACK, SIO_CARD_ARM_NO_IRQ_ENABLE})
            EXPECT_EQ(after[c.row][f], before[c.row][f] + (f == c.field)) << "device " << c.device << " field " << f;
        // These fields hold the values of the latest exchange and are overwritten, not added up.
        EXPECT_EQ(after[c.row][SIO_CARD_ARM_CTRL], c.ctrl);
        EXPECT_EQ(after[c.row][SIO_CARD_ARM_STAT_BEFORE], 0x0005u);
        EXPECT_EQ(after[c.row][SIO_CARD_ARM_STAT_AFTER], c.stat_after);
    }
    EXPECT_EQ(sio_get_card_arm_countdown_after(), 42);
}

TEST_F(CardDiag, TheCountersFollowAReadAndAProbeOfAnEmptySlot)
{
    exchange(read_command(5));
    const MemcardSlotSpec none[MEMCARD_SLOTS] = {{nullptr, 0}, {nullptr, 0}};
    // Both slots are emptied in mid-test while the counters run on, so the checks below cover the
    // read and the probe together.
    memcard_init_slots(nullptr, none);
    exchange({0x81, 0x52});
    // Each address byte counts as a probe, whether or not a card answers it.
    EXPECT_EQ(sio_get_mc_probe_count(), 2u);
    EXPECT_EQ(sio_get_mc_ack_count(), 1u) << "the empty slot does not acknowledge";
    EXPECT_EQ(sio_get_mc_cmd_count(), 1u) << "the empty slot never saw a command";
    EXPECT_EQ(sio_get_mc_read_count(), 1u);
    EXPECT_EQ(sio_get_mc_read_done(), 1u);
    // The highest state reached, kept from the finished read; the probe of the empty slot does not
    // lower it.
    EXPECT_EQ(sio_get_mc_max_state(), 12u);
}

} // namespace
