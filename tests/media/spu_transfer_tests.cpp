// Sound RAM through the transfer FIFO and the DMA port, the end of sound RAM, and the SPU
// interrupt that transfers reach.
#include <array>
#include <cstring>

#include "core/interrupts.h"
#include "spu_harness.h"

namespace {

using namespace spu_test;

// Bits 15, 14 and 6. The off cases below each drop one of them: 0xC000 clears bit 6 and 0x4040
// clears bit 15.
constexpr u32 kIrqEnabled = 0xC040; // SPU on, unmuted, interrupt enable

// Near the end of sound RAM the peek copies fewer than four bytes. The others keep the 0 they were
// initialised with, so ram_at(0x7FFFE) ends in two zeros.
std::array<u8, 4> ram_at(u32 address)
{
    std::array<u8, 4> bytes{};
    spu_ram_peek(address, bytes.data(), 4);
    return bytes;
}

// Moves the transfer address to 0x7FFF8, the last unit it can be set to, then on by FIFO writes.
void transfer_to(u32 address)
{
    // The register counts units of eight bytes: 0xFFFF x 8 = 0x7FFF8.
    write(0x1A6, 0xFFFF);
    // Each write stores a zero halfword and moves the address on by 2, so reaching 0x7FFFE takes
    // three writes and clears 0x7FFF8-0x7FFFD. The target must be even and no lower than 0x7FFF8.
    for (u32 a = 0x7FFF8; a < address; a += 2)
        write(0x1A8, 0);
}

using SpuTransfer = SpuTest;

TEST_F(SpuTransfer, FifoWritesStoreLowByteFirstAndWrapAtTheEndOfSoundRam)
{
    transfer_to(0x7FFFE);
    write(0x1A8, 0xBBAA);
    EXPECT_EQ(spu::spu_ram[0x7FFFE], 0xAA);
    EXPECT_EQ(spu::spu_ram[0x7FFFF], 0xBB);
    EXPECT_EQ(spu::transfer_addr, 0u);
    write(0x1A8, 0x2211);
    EXPECT_EQ(ram_at(0), (std::array<u8, 4>{0x11, 0x22, 0, 0}));
}

TEST_F(SpuTransfer, TheTransferAddressRegisterCountsEightByteUnits)
{
    write(0x1A6, 0x0201);
    write(0x1A8, 0x4321);
    EXPECT_EQ(ram_at(0x1008), (std::array<u8, 4>{0x21, 0x43, 0, 0}));
    EXPECT_EQ(read(0x1A6), 0x0201);
}

struct DmaEdgeCase {
    u32 address;
    bool stored;
    // The address plus 4, wrapped at 0x80000, after a write and after a read alike: 0x7FFFE + 4 =
    // 0x80002 gives 2.
    u32 next;
    std::array<u8, 8> last_bytes; // 0x7FFF8-0x7FFFF afterwards, over 0x11-0x18 before
};

class SpuDmaEdge : public SpuTest, public ::testing::WithParamInterface<DmaEdgeCase> {};

// A word that would pass the end of sound RAM is dropped (and reads as 0); the address still moves
// on by 4 and wraps.
TEST_P(SpuDmaEdge, AWordPastTheEndIsNotStoredAndTheAddressWraps)
{
    const DmaEdgeCase c = GetParam();
    transfer_to(c.address);
    // This has to follow transfer_to, whose FIFO writes zero some of these bytes. Storing straight
    // into the array leaves the transfer address where it is.
    for (u32 i = 0; i < 8; i++)
        spu::spu_ram[0x7FFF8 + i] = (u8)(0x11 + i);
    for (u32 i = 0; i < 4; i++)
        spu::spu_ram[i] = (u8)(0x21 + i);
    spu_dma_write(0xDDCCBBAA);
    EXPECT_EQ(spu::transfer_addr, c.next);
    std::array<u8, 8> last{};
    std::memcpy(last.data(), spu::spu_ram + 0x7FFF8, 8);
    EXPECT_EQ(last, c.last_bytes);
    EXPECT_EQ(ram_at(0), (std::array<u8, 4>{0x21, 0x22, 0x23, 0x24})) << "nothing wraps into the start";
    const std::array<u8, 4> stored{0xAA, 0xBB, 0xCC, 0xDD};
    // For 0x7FFFE the peek yields 0x17, 0x18, 0, 0, which differs from the word, as the dropped
    // case expects.
    EXPECT_EQ(ram_at(c.address) == stored, c.stored);

    // Going back clears only bytes below c.address, so the word written above is still there to be
    // read.
    transfer_to(c.address);
    EXPECT_EQ(spu_dma_read(), c.stored ? 0xDDCCBBAAu : 0u);
    EXPECT_EQ(spu::transfer_addr, c.next);
}

// The word at 0x7FFFC ends exactly on the last byte, 0x7FFFF, and still fits; from 0x7FFFE two of
// its bytes would lie outside.
INSTANTIATE_TEST_SUITE_P(EndOfRam, SpuDmaEdge,
                         ::testing::Values(
                             DmaEdgeCase{0x7FFF8, true, 0x7FFFC, {0xAA, 0xBB, 0xCC, 0xDD, 0x15, 0x16, 0x17, 0x18}},
                             DmaEdgeCase{0x7FFFC, true, 0, {0x11, 0x12, 0x13, 0x14, 0xAA, 0xBB, 0xCC, 0xDD}},
                             DmaEdgeCase{0x7FFFE, false, 2, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}}),
                         [](const auto &info) { return hex_name("At", info.param.address); });

TEST_F(SpuTransfer, DmaWordsRoundTripLittleEndian)
{
    write(0x1A6, 0x0200);
    spu_dma_write(0x04030201);
    spu_dma_write(0x08070605);
    EXPECT_EQ(ram_at(0x1000), (std::array<u8, 4>{1, 2, 3, 4}));
    // Reads and writes share one address, which the two words have moved to 0x1008, so it is set
    // back first.
    write(0x1A6, 0x0200);
    EXPECT_EQ(spu_dma_read(), 0x04030201u);
    EXPECT_EQ(spu_dma_read(), 0x08070605u);
    EXPECT_EQ(spu::transfer_addr, 0x1008u);
    EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(SpuTransfer, PeekStopsAtTheEndOfSoundRam)
{
    spu::spu_ram[0x7FFFF] = 0x5A;
    std::array<u8, 16> out{};
    EXPECT_EQ(spu_ram_peek(0x7FFFC, out.data(), 16), 4u);
    EXPECT_EQ(out[3], 0x5A);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(spu_ram_peek(0x7FFFF, out.data(), 16), 1u);
    EXPECT_EQ(spu_ram_peek(0x80000, out.data(), 16), 0u);
    // Address plus length overflows 32 bits here (0xFFFFFFFF + 16 = 0xF), so a bounds check on the
    // plain sum would accept it.
    EXPECT_EQ(spu_ram_peek(0xFFFFFFFF, out.data(), 16), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 16), 0u);
    EXPECT_EQ(spu_ram_peek(0x100, out.data(), 16), 16u);
    EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
    EXPECT_EQ(spu_get_ram(), spu_get_ram_ptr());
}

// ---- The interrupt ----

using SpuInterrupt = SpuTest;

// The interrupt address 0x200 (byte 0x1000); transfers start at 0xFF8, just before it.
void arm_interrupt_before_unit()
{
    // The enable is written last because, once it is on, writing either address or the control
    // register checks the transfer address at once.
    write(0x1A4, 0x200);
    write(0x1A6, 0x1FF);
    write(0x1AA, kIrqEnabled);
}

TEST_F(SpuInterrupt, TheFirstTransferIntoTheUnitRaisesLineNineOnce)
{
    arm_interrupt_before_unit();
    // These leave the address at 0x1000 without an interrupt: advancing onto the unit does not
    // count, only a transfer that touches it.
    for (int i = 0; i < 4; i++)
        write(0x1A8, 0x1111);
    EXPECT_TRUE(raises().empty()) << "0xFF8-0xFFF is the unit before";
    write(0x1A8, 0x2222); // 0x1000
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].line, 9);
    EXPECT_EQ(raises()[0].detail, 0x1000);
    EXPECT_TRUE(i_stat & 0x200u);
    EXPECT_TRUE(read(0x1AE) & 0x40u);
    // This halfword goes to 0x1002 and the DMA word to 0x1004-0x1007, both inside the unit, so
    // only the flag already set holds back a second interrupt.
    write(0x1A8, 0x3333);
    spu_dma_write(0);
    EXPECT_EQ(raises().size(), 1u) << "raised once until the guest clears the flag";

    SpuEventEntry events[4];
    ASSERT_EQ(spu_event_get(events, 4), 1u);
    EXPECT_EQ(events[0].kind, SPU_EVENT_IRQ);
    EXPECT_EQ(events[0].voice, SPU_EVENT_NO_VOICE);
    EXPECT_EQ(events[0].value, 0x1000u);
    EXPECT_EQ(events[0].pitch, 0);
    EXPECT_EQ(events[0].left_volume, 0);
}

TEST_F(SpuInterrupt, OnlySpucntWithBitSixClearClearsTheFlag)
{
    arm_interrupt_before_unit();
    write(0x1A6, 0x200); // the transfer address itself reaches the unit
    ASSERT_EQ(raises().size(), 1u);
    // Moves the address out of the unit, to 0x1800. Otherwise the enabling write after the clear
    // would raise by itself, before the address write meant to do so.
    write(0x1A6, 0x300);
    write(0x1AA, kIrqEnabled);
    EXPECT_TRUE(read(0x1AE) & 0x40u) << "a write with bit 6 set clears nothing";
    write(0x1AA, 0xC000);
    EXPECT_FALSE(read(0x1AE) & 0x40u);
    write(0x1AA, kIrqEnabled);
    write(0x1A6, 0x200);
    EXPECT_EQ(raises().size(), 2u) << "the cleared flag lets the next match raise again";
}

TEST_F(SpuInterrupt, ReEnablingWithTheTransferAddressInTheUnitRaisesAtOnce)
{
    arm_interrupt_before_unit();
    // With bit 6 clear, the next write can put the address in the unit unnoticed, leaving the
    // match for the enabling write to find.
    write(0x1AA, 0xC000);
    write(0x1A6, 0x200);
    EXPECT_TRUE(raises().empty()) << "interrupts are off";
    write(0x1AA, kIrqEnabled);
    EXPECT_EQ(raises().size(), 1u);
}

TEST_F(SpuInterrupt, WritingTheTransferAddressRaisesBeforeAnyDataMoves)
{
    write(0x1A4, 0x200);
    write(0x1AA, kIrqEnabled);
    ASSERT_TRUE(raises().empty());
    write(0x1A6, 0x200);
    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].detail, 0x1000);
    EXPECT_EQ(ram_at(0x1000), (std::array<u8, 4>{0, 0, 0, 0}));
    EXPECT_EQ(spu::transfer_addr, 0x1000u);
}

TEST_F(SpuInterrupt, WritingTheInterruptAddressChecksTheTransferAddress)
{
    // The transfer address is in place first, so the interrupt address is what moves onto it.
    write(0x1A6, 0x200);
    write(0x1AA, kIrqEnabled);
    write(0x1A4, 0x200);
    EXPECT_EQ(raises().size(), 1u);
}

// A DMA word covers four bytes: from 0xFFE it reaches into the unit at 0x1000.
TEST_F(SpuInterrupt, ADmaWordIsCheckedOverAllItsBytes)
{
    arm_interrupt_before_unit();
    // Three halfwords take the address from 0xFF8 to 0xFFE.
    for (int i = 0; i < 3; i++)
        write(0x1A8, 0);
    ASSERT_TRUE(raises().empty());
    spu_dma_write(0x12345678); // 0xFFE-0x1001
    ASSERT_EQ(raises().size(), 1u);
    // The detail is the interrupt address in bytes, not the start of the word, 0xFFE.
    EXPECT_EQ(raises()[0].detail, 0x1000);
}

struct DisabledCase {
    const char *name;
    u16 spucnt;
};

class SpuInterruptDisabled : public SpuTest, public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(SpuInterruptDisabled, NoCheckRunsUnlessBothEnableBitsAreSet)
{
    write(0x1A4, 0x200);
    write(0x1AA, GetParam().spucnt);
    // Tries each route that raises when enabled: the address write, a FIFO halfword at 0x1000 and
    // a DMA word at 0x1002-0x1005.
    write(0x1A6, 0x200);
    write(0x1A8, 0);
    spu_dma_write(0);
    EXPECT_TRUE(raises().empty());
    EXPECT_FALSE(read(0x1AE) & 0x40u);
}

INSTANTIATE_TEST_SUITE_P(Spucnt, SpuInterruptDisabled,
                         ::testing::Values(DisabledCase{"SpuOff", 0x4040}, DisabledCase{"InterruptOff", 0xC000}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
