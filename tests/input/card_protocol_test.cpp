// The memory card as the guest reaches it through serial port 0: the read, write and identify
// commands byte by byte, with and without the reference card model, against card files in a
// folder of the test's own. Expected answers are written out from the protocol table.
#include <cstdlib>
#include <string>
#include <vector>

#include "card_support.h"
#include "core/interrupts.h"
#include "input/memcard.h"
#include "sio_harness.h"

namespace {

using namespace sio_test;
using namespace card_test;

constexpr u16 kSector100 = 100;
constexpr u16 kSelectSlot1 = kSelectPort1;
constexpr u16 kSelectSlot2 = kSelectPort2;

std::vector<u8> bytes_of(const std::vector<Answer> &answers)
{
    std::vector<u8> out;
    for (const Answer &a : answers)
        out.push_back(a.byte);
    return out;
}

std::vector<bool> acks_of(const std::vector<Answer> &answers)
{
    std::vector<bool> out;
    for (const Answer &a : answers)
        out.push_back(a.ack);
    return out;
}

// Every byte acknowledged but the last.
std::vector<bool> all_but_last(std::size_t n)
{
    // n must be at least 1, since back() needs an element.
    std::vector<bool> out(n, true);
    out.back() = false;
    return out;
}

// Joins the parts of an expected answer in order, such as 10 header bytes, 128 of data and 2 of
// ending for a read.
std::vector<u8> concat(std::initializer_list<std::vector<u8>> parts)
{
    std::vector<u8> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives each test two fresh cards backed by files in its own folder. Tests can compare three views
// of a card: the bytes answered on the port, the image in memory and the file on disk.
class CardProtocol : public SioHarness {
protected:
    void SetUp() override
    {
        SioHarness::SetUp();
        memcard_init(dir_.path().c_str());
    }

    static void use_card_model()
    {
        // Tests may call this midway: sio_init starts the port again, and what follows in the same
        // test runs under the model.
        setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
        sio_init();
    }

    static std::vector<u8> image(int slot)
    {
        std::vector<u8> out(kImage);
        // Slots count from 0 here and the image comes from memory, so a sector whose write to disk
        // failed still shows up.
        EXPECT_EQ(memcard_export_raw(slot, out.data()), 0);
        return out;
    }

    // The FLAG byte the slot answers to its next command (a read of sector 0, run to the end).
    static u8 flag_of(u16 select)
    {
        // The FLAG is the answer to the command byte, the second one sent. Reading does not change
        // it, so calling this twice must give the same value.
        return exchange(read_command(0), select)[1].byte;
    }

    std::string card_file(int slot) const { return dir_ / ("card" + std::to_string(slot + 1) + ".mcd"); }

    // Cycles after the write of `byte` at which interrupt line 7 came up (0: not within the limit).
    static u32 cycles_to_interrupt(u8 byte, u16 select, u32 limit = 3000)
    {
        ctrl(select);
        send(byte);
        // Stepping a single cycle at a time gives the exact cycle of the interrupt. The slot is
        // still selected on return, so the caller has to deselect it.
        for (u32 c = 1; c <= limit; ++c) {
            advance(1);
            if (irq7())
                return c;
        }
        return 0;
    }

    ScratchDir dir_;
};

TEST_F(CardProtocol, ReadingSector0OfAFreshCardAnswers140Bytes)
{
    const std::vector<Answer> answers = exchange(read_command(0));
    ASSERT_EQ(answers.size(), 140u);
    // The last two header bytes echo the sector number. After the data come the checksum and the
    // end code 0x47, 'G'.
    const std::vector<u8> expected = concat({{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00},
                                             sector_of(fresh_card_by_hand(), 0),
                                             {0x00, 0x47}});
    EXPECT_EQ(bytes_of(answers), expected);
    EXPECT_EQ(answers[10].byte, 0x4D);
    EXPECT_EQ(answers[11].byte, 0x43);
    EXPECT_EQ(acks_of(answers), all_but_last(140));
}

TEST_F(CardProtocol, AWriteTakes138BytesStoresTheSectorAndClearsTheFlag)
{
    const std::vector<u8> data = pattern(3);
    // 138 bytes: 6 of header, 128 of data, the checksum and 3 of trailer.
    const std::vector<Answer> answers = exchange(write_command(kSector100, data, checksum(kSector100, data)));
    ASSERT_EQ(answers.size(), 138u);
    // The sector's low byte, 100 or 0x64, is echoed one byte late, as the answer to the first data
    // byte. The other 127 data bytes are answered with 0.
    const std::vector<u8> expected = concat({{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x64},
                                             std::vector<u8>(127, 0x00),
                                             {0x00, 0x5C, 0x5D, 0x47}});
    EXPECT_EQ(bytes_of(answers), expected);
    EXPECT_EQ(acks_of(answers), all_but_last(138));

    EXPECT_EQ(sector_of(image(0), kSector100), data);
    std::vector<u8> on_disk = fresh_card_by_hand();
    std::copy(data.begin(), data.end(), on_disk.begin() + kSector100 * kSector);
    EXPECT_TRUE(file_bytes(card_file(0)) == on_disk) << "the sector is published at once";

    EXPECT_EQ(flag_of(kSelectSlot1), 0x00) << "after the deselect that ended the write";
    EXPECT_EQ(flag_of(kSelectSlot1), 0x00);
    EXPECT_EQ(flag_of(kSelectSlot2), 0x08) << "the other card was never written";
}

TEST_F(CardProtocol, AWrongChecksumEndsWithNAndLeavesTheImageUnchanged)
{
    const std::vector<u8> data = pattern(9);
    // Flipping one bit is enough to make the checksum wrong while the data itself stays good.
    const std::vector<Answer> answers = exchange(write_command(kSector100, data, checksum(kSector100, data) ^ 0x01));
    ASSERT_EQ(answers.size(), 138u);
    EXPECT_EQ(answers.back().byte, 0x4E);
    EXPECT_FALSE(answers.back().ack);
    EXPECT_TRUE(image(0) == fresh_card_by_hand());
    EXPECT_TRUE(file_bytes(card_file(0)) == fresh_card_by_hand());
    EXPECT_EQ(flag_of(kSelectSlot1), 0x00) << "any completed write clears the FLAG";
}

TEST_F(CardProtocol, Sector0x400ReadsAsFFWithTheEndCodeFF)
{
    // Sector 0x400 is 1024, one past the last: 1024 sectors of 128 bytes fill the whole
    // 131072-byte image.
    const std::vector<Answer> answers = exchange(read_command(0x400));
    ASSERT_EQ(answers.size(), 140u);
    const std::vector<u8> expected = concat({{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x04, 0x00},
                                             std::vector<u8>(128, 0xFF),
                                             {0x04, 0xFF}});
    EXPECT_EQ(bytes_of(answers), expected) << "checksum: 04 ^ 00 ^ 128 x FF = 04";
    EXPECT_EQ(acks_of(answers), all_but_last(140));
}

TEST_F(CardProtocol, WithTheCardModelSector0x400StopsAtItsAddressEcho)
{
    use_card_model();
    std::vector<u8> bytes = read_command(0x400);
    // Ten bytes bring the read to its address echo, and the four after that show that it stays
    // stuck there.
    bytes.resize(14);
    const std::vector<Answer> answers = exchange(bytes);
    const std::vector<u8> expected = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x04, 0x5C, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(bytes_of(answers), expected);
    const std::vector<bool> acks = {true, true, true, true, true, true, true, true, true,
                                    false, false, false, false, false};
    EXPECT_EQ(acks_of(answers), acks) << "state 9 answers without acknowledge, then nothing until deselect";
    EXPECT_EQ(flag_of(kSelectSlot1), 0x08) << "a deselect ends the stuck state";
}

TEST_F(CardProtocol, WritesToSector0x400NeverTouchTheCard)
{
    const std::vector<u8> data = pattern(1);
    EXPECT_EQ(exchange(write_command(0x400, data, checksum(0x400, data))).back().byte, 0xFF);
    // A wrong checksum gives 0xFF as well, not the 'N' it would earn on a valid sector, so the
    // sector number out of range decides the end code.
    EXPECT_EQ(exchange(write_command(0x400, data, checksum(0x400, data) ^ 1)).back().byte, 0xFF);
    EXPECT_TRUE(image(0) == fresh_card_by_hand());
}

TEST_F(CardProtocol, IdentifyAnswersItsSizeAndIsRefusedByTheCardModel)
{
    const std::vector<Answer> answers = exchange({0x81, 0x53, 0, 0, 0, 0, 0, 0});
    // The last four bytes are the size: 0x0400 sectors of 0x0080 bytes.
    EXPECT_EQ(bytes_of(answers), (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(acks_of(answers), all_but_last(8));

    use_card_model();
    const std::vector<Answer> refused = exchange({0x81, 0x53, 0, 0});
    // The model still answers the command byte with the FLAG but does not acknowledge it, whereas
    // a command unknown to the card is answered with 0xFF.
    EXPECT_EQ(bytes_of(refused), (std::vector<u8>{0xFF, 0x08, 0xFF, 0xFF}));
    EXPECT_EQ(acks_of(refused), (std::vector<bool>{true, false, false, false}));
}

TEST_F(CardProtocol, AnUnknownCommandIsRefused)
{
    const std::vector<Answer> answers = exchange({0x81, 0x58, 0x00});
    EXPECT_EQ(bytes_of(answers), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(acks_of(answers), (std::vector<bool>{true, false, false}));
    // The command is counted although it is refused, since the counter goes up once the card sees
    // the byte.
    EXPECT_EQ(sio_get_mc_cmd_count(), 1u);
}

TEST_F(CardProtocol, AnEmptySlotAnswersFFWithoutAcknowledgeOrInterrupt)
{
    const std::string path = dir_ / "card1.mcd";
    const MemcardSlotSpec specs[MEMCARD_SLOTS] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, specs);
    ctrl(kSelectSlot2);
    const Answer a = exchange_byte(0x81, kSelectSlot2);
    EXPECT_EQ(a, (Answer{0xFF, false}));
    // Far longer than the 1258 cycles after which a present card raises the interrupt, so a late
    // one would be caught.
    advance(5000);
    EXPECT_FALSE(irq7());
    EXPECT_EQ(stat() & sio::kStatAck, 0);
    ctrl(0);
    // Checked before slot 1 is tried, because that card's answer adds an acknowledge.
    EXPECT_EQ(sio_get_mc_ack_count(), 0u);
    EXPECT_EQ(exchange({0x81}, kSelectSlot1)[0], (Answer{0xFF, true})) << "slot 1 holds a card";
}

TEST_F(CardProtocol, TheAckInterruptFollowsTheAddressByteByTheCardsDelayAndPulse)
{
    EXPECT_EQ(cycles_to_interrupt(0x81, kSelectSlot1), 1088u + 170u);
    // The pending interrupt has to be cleared first, or the next measurement would find the line
    // up after its first cycle and return 1.
    acknowledge(kSelectSlot1);
    ctrl(0);
    use_card_model();
    EXPECT_EQ(cycles_to_interrupt(0x81, kSelectSlot1), 1088u + 256u) << "the card model's pulse";
    // 31 cycles after the interrupt the acknowledge bit is still set, and one more cycle clears
    // it.
    advance(31);
    EXPECT_NE(sio_peek_stat() & sio::kStatAck, 0);
    advance(1);
    EXPECT_EQ(sio_peek_stat() & sio::kStatAck, 0) << "a 32-cycle pulse";
}

TEST_F(CardProtocol, ADeselectMidWriteKeepsTheFlagAndDiscardsThePartialSector)
{
    const std::vector<u8> first = pattern(5);
    std::vector<u8> partial = write_command(kSector100, first, checksum(kSector100, first));
    // Cut to 60 bytes, the write stops after its 6 header bytes and 54 of the 128 data bytes.
    partial.resize(60);
    exchange(partial);
    EXPECT_TRUE(image(0) == fresh_card_by_hand());
    // The deselect returns the slot to idle but leaves the FLAG set, since only a write that runs
    // to its end clears it.
    EXPECT_EQ(sio::mc_slots[0].state, 0);
    EXPECT_EQ(sio::mc_slots[0].flag, 0x08);

    const std::vector<u8> second = pattern(77);
    const std::vector<Answer> answers = exchange(write_command(kSector100, second, checksum(kSector100, second)));
    EXPECT_EQ(answers[1].byte, 0x08) << "the FLAG survived the abandoned write";
    EXPECT_EQ(answers.back().byte, 0x47) << "the next write starts afresh";
    EXPECT_EQ(sector_of(image(0), kSector100), second);
}

// A publish that cannot happen (all temporary names taken) reaches the guest as 'N'; the image
// in memory keeps the sector and stays dirty for the next attempt.
TEST_F(CardProtocol, AFailedFlushTurnsTheWriteIntoNWithoutTheModel)
{
    // Takes all 32 names the flush could use for its temporary file. They contain the process id,
    // which matches because the card code runs in the test's own process.
    for (unsigned n = 1; n <= 32; ++n)
        write_file(card_file(0) + ".tmp." + std::to_string((unsigned long)::getpid()) + "." + std::to_string(n), {0});
    const std::vector<u8> data = pattern(8);
    // The checksum is right, so here the 'N' stands for the failed store alone.
    EXPECT_EQ(exchange(write_command(kSector100, data, checksum(kSector100, data))).back().byte, 0x4E);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_FAILED);
    EXPECT_EQ(sector_of(image(0), kSector100), data);
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    // The image and the file now differ: the new sector is in memory only, and the file keeps its
    // old content whole.
    EXPECT_TRUE(file_bytes(card_file(0)) == fresh_card_by_hand());
}

TEST_F(CardProtocol, TheCardModelDecidesTheEndCodeByTheChecksumAlone)
{
    use_card_model();
    for (unsigned n = 1; n <= 32; ++n)
        write_file(card_file(0) + ".tmp." + std::to_string((unsigned long)::getpid()) + "." + std::to_string(n), {0});
    const std::vector<u8> data = pattern(8);
    // The guest is told 'G' although the flush failed; without the model the same failure ends in
    // 'N'.
    EXPECT_EQ(exchange(write_command(kSector100, data, checksum(kSector100, data))).back().byte, 0x47);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_FAILED);
    EXPECT_EQ(sector_of(image(0), kSector100), data);
}

TEST_F(CardProtocol, TheCardModelEchoesTheDataAndStoresOnlyGoodSectorsAfterTheTrailer)
{
    use_card_model();
    const std::vector<u8> data = pattern(21);
    std::vector<u8> bytes = write_command(kSector100, data, checksum(kSector100, data));
    // One byte past the end code, to see what the card answers once the write is over.
    bytes.push_back(0x00);
    const std::vector<Answer> answers = exchange(bytes);
    std::vector<u8> expected = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x64};
    expected.insert(expected.end(), data.begin(), data.end() - 1); // each data byte answers the one before
    // The checksum byte is answered with the last data byte, which completes the echo; then come
    // the trailer, the end code and 0xFF for the extra byte.
    expected.insert(expected.end(), {data[127], 0x5C, 0x5D, 0x47, 0xFF});
    EXPECT_EQ(bytes_of(answers), expected);
    EXPECT_FALSE(answers[137].ack);
    EXPECT_FALSE(answers[138].ack) << "0xFF until deselect";
    EXPECT_EQ(sector_of(image(0), kSector100), data);
    EXPECT_EQ(flag_of(kSelectSlot1), 0x00);

    // A stop inside the trailer: the end code was decided, but nothing is stored before state 17.
    const std::vector<u8> other = pattern(99);
    std::vector<u8> cut = write_command(kSector100, other, checksum(kSector100, other));
    // 136 bytes reach the checksum and one trailer byte, two short of the end, so the sector must
    // still hold the earlier pattern.
    cut.resize(136);
    exchange(cut);
    EXPECT_EQ(sector_of(image(0), kSector100), data);
}

TEST_F(CardProtocol, WithTheCardModelABadChecksumKeepsTheFlag)
{
    use_card_model();
    const std::vector<u8> data = pattern(4);
    // The same refusal without the model clears the FLAG, so the two modes differ here in the FLAG
    // and not in the end code.
    EXPECT_EQ(exchange(write_command(kSector100, data, checksum(kSector100, data) ^ 0x80)).back().byte, 0x4E);
    EXPECT_TRUE(image(0) == fresh_card_by_hand());
    EXPECT_EQ(flag_of(kSelectSlot1), 0x08) << "only a good write clears the FLAG under the model";
}

TEST_F(CardProtocol, TheCardModelEchoesTheSectorMsbOfAReadAndStopsAfterTheEndCode)
{
    use_card_model();
    // The two bytes of 0x0123 differ, so each echo shows which half of the sector number it
    // repeats.
    std::vector<u8> bytes = read_command(0x0123);
    bytes.push_back(0x00);
    const std::vector<Answer> answers = exchange(bytes);
    ASSERT_EQ(answers.size(), 141u);
    // Without the model this answer is 0x00, even for a sector whose high byte is not zero.
    EXPECT_EQ(answers[5].byte, 0x01);
    EXPECT_EQ(answers[8].byte, 0x01);
    EXPECT_EQ(answers[9].byte, 0x23);
    EXPECT_EQ(answers[139], (Answer{0x47, false}));
    // The card is still selected but has stopped: it neither answers with data nor acknowledges.
    EXPECT_EQ(answers[140], (Answer{0xFF, false}));
}

TEST_F(CardProtocol, TheSecondSlotIsItsOwnCard)
{
    const std::vector<u8> data = pattern(50);
    // The same sector number exists on both cards, so a mix-up of slots would show in the first
    // card's image or file.
    EXPECT_EQ(exchange(write_command(7, data, checksum(7, data)), kSelectSlot2).back().byte, 0x47);
    EXPECT_EQ(sector_of(image(1), 7), data);
    EXPECT_TRUE(image(0) == fresh_card_by_hand());
    EXPECT_EQ(sector_of(file_bytes(card_file(1)), 7), data);
    const std::vector<u8> back = bytes_of(exchange(read_command(7), kSelectSlot2));
    // The data of a read starts after 10 header bytes and ends before index 138, where the
    // checksum follows.
    EXPECT_EQ(std::vector<u8>(back.begin() + 10, back.begin() + 138), data);
    EXPECT_EQ(back[138], checksum(7, data));
}

} // namespace
