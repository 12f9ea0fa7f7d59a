// DMA controller and its diagnostics, driven through recording fakes of RAM and the devices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clock_test_reset.h"
#include "dma_test_driving.h"
#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "core/text_source_guard.h"

namespace {

constexpr u32 kRamBytes = 0x200000;
// Each channel owns four bits, the top one being its enable: channel 2 has the nibble 0xB, so its
// enable is bit 11.
constexpr u32 kDpcrAll = 0x0FEDCBA9;  // every channel enabled
// The tests build DICR values from these bits: 15 forces the interrupt, 16 + n enables channel n,
// 23 is the master enable, 24 + n is the flag of channel n, and 31 is the summary. So 0x00900000
// is master plus channel 4.
constexpr u32 kDicr = 0x1F8010F4;
constexpr u32 kDpcr = 0x1F8010F0;

using namespace dma_test;

struct Devices {
    // Starts zero-filled, so a test that reads 0 from an address it never wrote knows the transfer
    // has not reached it.
    std::vector<u8> ram = std::vector<u8>(kRamBytes);
    std::vector<u32> gp0;
    std::vector<u32> spu_words;
    // Counts up with each word read, so the value found in RAM tells which word landed there and
    // would expose a lost or repeated one.
    u32 mdec_out_next = 0x5000;
    int mdec_out_ready = 1;
    std::vector<u32> cd_words;
    // Index of the next unread entry of cd_words. Appending to the vector later makes a stalled
    // transfer ready again.
    size_t cd_next = 0;
    s32 cd_lba = 123;
    int gpu_space = 1;
    u32 gpu_event = 0xFFFFFFFF;
    std::vector<std::pair<u32, u32>> captures_before;
    std::vector<std::pair<u32, u32>> captures_on;
};

// The ports are plain function pointers with no context argument, so the fakes find the current
// test's Devices through this global. It is null outside a test.
Devices *g_dev;

u32 ram_read(u32 address)
{
    u32 v;
    // The mask drops the segment bits and the low two bits, so 0x80004006 reads offset 0x4004. The
    // highest offset it can give is 0x1FFFFC, whose four bytes end exactly at kRamBytes.
    std::memcpy(&v, &g_dev->ram[address & 0x1FFFFC], 4);
    return v;
}
void ram_write(u32 address, u32 value) { std::memcpy(&g_dev->ram[address & 0x1FFFFC], &value, 4); }
u8 *ram_ptr() { return g_dev->ram.data(); }
u32 gpu_read() { return 0x6000; }
void gpu_gp0(u32 word) { g_dev->gp0.push_back(word); }
void gpu_source(u32) {}
int gpu_space() { return g_dev->gpu_space; }
u32 gpu_event() { return g_dev->gpu_event; }
int mdec_in_ready() { return 1; }
void mdec_in_word(u32) {}
u32 mdec_in_words(const u32 *, u32 count) { return count; }
int mdec_out_ready() { return g_dev->mdec_out_ready; }
u32 mdec_out_word() { return g_dev->mdec_out_next++; }
void spu_write(u32 word) { g_dev->spu_words.push_back(word); }
u32 spu_read() { return 0x7000; }
int cd_ready() { return g_dev->cd_next < g_dev->cd_words.size(); }
// Has no bounds check: the caller must have seen cd_ready return nonzero first.
u32 cd_read() { return g_dev->cd_words[g_dev->cd_next++]; }
u32 cd_sector_words() { return 512; }
s32 cd_lba() { return g_dev->cd_lba; }
void capture_before(u32 address, u32 length) { g_dev->captures_before.push_back({address, length}); }
void capture_on(u32 address, u32 length, const u8 *) { g_dev->captures_on.push_back({address, length}); }

// Filled by position, so the order must match the members of DmaPorts. Several fakes share a
// signature, for example gpu_space and mdec_in_ready, and swapping two of those would still
// compile.
const DmaPorts kFakePorts = {ram_read,     ram_write,     ram_ptr,        gpu_read,       gpu_gp0,
                             gpu_source,   gpu_space,     gpu_event,      mdec_in_ready,  mdec_in_word,
                             mdec_in_words, mdec_out_ready, mdec_out_word, spu_write,      spu_read,
                             cd_ready,     cd_read,       cd_sector_words, cd_lba,        capture_before,
                             capture_on};

class DmaController : public ::testing::Test {
protected:
    Devices dev;

    void SetUp() override
    {
        // Set before the ports are installed, because most of the fakes dereference it without a
        // check.
        g_dev = &dev;
        reset_guest_clock_for_test();
        dma_set_ports(&kFakePorts);
        dma_init();
        psx_devices_mmio_sync();
        // Written after dma_init so that the reset cannot undo it; without the enables a kick
        // would only leave the channel busy.
        dma_write(kDpcr, kDpcrAll);
    }
    void TearDown() override
    {
        // Cleared here as well, so that a test that turned it on does not change the completion
        // timing of the next one.
        g_psx_render_pass_active = 0;
        dma_init();
        dma_set_ports(nullptr);
        reset_guest_clock_for_test();
        // Comes last, once the ports no longer lead to fakes that would dereference it.
        g_dev = nullptr;
    }
};

TEST_F(DmaController, OrderingTableClearBuildsABackwardChain)
{
    // Three words are written downwards from 0x100: each points at the word 4 below it, and the
    // last, at 0xF8, holds the end marker 0xFFFFFF. MADR still reads 0x100 afterwards.
    start(6, 0x100, 3, 0x11000002);
    EXPECT_EQ(ram_read(0x100), 0xFCu);
    EXPECT_EQ(ram_read(0xFC), 0xF8u);
    EXPECT_EQ(ram_read(0xF8), 0xFFFFFFu);
    EXPECT_EQ(dma_read(madr(6)), 0x100u);
    EXPECT_FALSE(busy(6));
}

TEST_F(DmaController, KickNeedsTheDpcrEnableAndADpcrWriteStartsNothing)
{
    dma_write(kDpcr, 0);
    start(6, 0x100, 3, 0x11000002);
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(ram_read(0x100), 0u);
    dma_write(kDpcr, kDpcrAll);
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(ram_read(0x100), 0u);
    // The enable alone does not wake the waiting channel; a fresh CHCR write with bit 24 set does.
    dma_write(chcr(6), 0x11000002);
    EXPECT_EQ(ram_read(0x100), 0xFCu);
}

TEST_F(DmaController, ChcrActsOnlyWhenTheWriteCoversBitTwentyFour)
{
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 2);
    // The low half is stored without a start. The later write covers only the top byte, yet the
    // transfer runs with the mode bits stored here.
    dma_write_masked(chcr(6), 0x11000002, 0x0000FFFF);
    EXPECT_EQ(ram_read(0x100), 0u);
    dma_write_masked(chcr(6), 0x11000002, 0xFF000000);
    EXPECT_EQ(ram_read(0x100), 0xFCu);
}

TEST_F(DmaController, SpuTransferCompletesFortyEightCyclesPerWordAfterTheKick)
{
    dma_write(kDicr, 0x00900000);
    for (u32 i = 0; i < 100; i++)
        ram_write(0x1000 + 4 * i, i);
    // The words reach the SPU during the kick and MADR moves on at once; only completion is
    // delayed, by 100 * 48 = 4800 cycles. That is why the channel is still busy at 4799 and raises
    // its flag and I_STAT bit 3 one cycle later.
    start(4, 0x1000, 100, 0x01000201);
    EXPECT_EQ(dev.spu_words.size(), 100u);
    EXPECT_EQ(dev.spu_words[99], 99u);
    EXPECT_EQ(dma_read(madr(4)), 0x1000u + 400u);
    pass(4799);
    EXPECT_TRUE(busy(4));
    EXPECT_EQ(i_stat & 8u, 0u);
    pass(1);
    EXPECT_FALSE(busy(4));
    EXPECT_NE(dma_get_dicr() & (1u << 28), 0u);
    EXPECT_NE(dma_get_dicr() & 0x80000000u, 0u);
    EXPECT_NE(i_stat & 8u, 0u);
}

TEST_F(DmaController, SpuTransferInsideARenderPassCompletesAtOnce)
{
    g_psx_render_pass_active = 1;
    start(4, 0x1000, 100, 0x01000201);
    EXPECT_FALSE(busy(4));
}

TEST_F(DmaController, MdecOutMovesInBurstsOnceCreditCoversThem)
{
    start(1, 0x2000, 100, 0x01000200);
    // A burst is 32 words at 14 cycles each, so 448 cycles must build up before anything moves. At
    // 447 RAM is untouched; one more cycle writes all 32 words together.
    dma_advance(447);
    EXPECT_EQ(ram_read(0x2000), 0u);
    dma_advance(1);
    EXPECT_EQ(ram_read(0x2000), 0x5000u);
    EXPECT_EQ(ram_read(0x2000 + 31 * 4), 0x5000u + 31);
    EXPECT_EQ(ram_read(0x2000 + 32 * 4), 0u);
    EXPECT_EQ(dma_read(madr(1)), 0x2000u + 32 * 4);
    // The remaining 68 words go as 32, 32 and a short burst of 4, which needs credit only for its
    // own size.
    dma_advance(68 * 14);
    EXPECT_FALSE(busy(1));
    EXPECT_EQ(ram_read(0x2000 + 99 * 4), 0x5000u + 99);
}

TEST_F(DmaController, MdecWrongDirectionEndsAtOnce)
{
    start(1, 0x2000, 100, 0x01000201);
    dma_advance(1);
    EXPECT_FALSE(busy(1));
}

TEST_F(DmaController, DicrWriteOneAcknowledgesAndForceBitRaises)
{
    dma_write(kDicr, 0x00A00000);
    start(5, 0x100, 1, 0x01000000);
    EXPECT_NE(dma_get_dicr() & (1u << 29), 0u);
    EXPECT_NE(i_stat & 8u, 0u);
    // Writing zeros clears the I_STAT bits, so the check after the acknowledge shows that no new
    // interrupt was raised.
    interrupts_write_istat(0, 0xFFFFFFFF);
    // Writing 1 to flag bit 29 clears it, and the summary bit 31 falls with it, since no other
    // flag is set.
    dma_write(kDicr, 0x00A00000 | (1u << 29));
    EXPECT_EQ(dma_get_dicr() & (1u << 29), 0u);
    EXPECT_EQ(dma_get_dicr() & 0x80000000u, 0u);
    EXPECT_EQ(i_stat & 8u, 0u);
    // Bit 15 raises the summary bit and the interrupt with no channel flag set.
    dma_write(kDicr, 0x00A08000);
    EXPECT_NE(dma_get_dicr() & 0x80000000u, 0u);
    EXPECT_NE(i_stat & 8u, 0u);
}

TEST_F(DmaController, CompletionWithoutMasterEnableSetsNoFlag)
{
    // Channel 5 is enabled but master bit 23 is off, so the transfer ends without latching a flag.
    dma_write(kDicr, 0x00200000);
    start(5, 0x100, 1, 0x01000000);
    EXPECT_FALSE(busy(5));
    EXPECT_EQ(dma_get_dicr() & 0x7F000000u, 0u);
}

TEST_F(DmaController, BlockSizeZeroMeansSixtyFiveThousandWords)
{
    // A size of 0 counts as 0x10000 words, which moves MADR by 0x40000 bytes. In the second start
    // the block count is 0 and counts as one block of 4 words, hence 0x10.
    start(5, 0x0, 0, 0x01000000);
    EXPECT_EQ(dma_read(madr(5)), 0x40000u);
    start(5, 0x0, 0x00000004, 0x01000200);
    EXPECT_EQ(dma_read(madr(5)), 0x10u);
}

TEST_F(DmaController, InsaneTransferLengthHaltsTheGuest)
{
    // 0x81 blocks of 0x1000 words make 0x81000 words, more than the 0x80000 that fit in RAM. The
    // exit happens in the death test's child process, so the other tests still run.
    EXPECT_EXIT(start(4, 0x1000, 0x00810000 | 0x1000, 0x01000201), ::testing::ExitedWithCode(1),
                "DMA ch4 insane transfer length 0x81000 words \\(MADR=0x00001000 BCR=0x00811000 "
                "CHCR=0x01000201\\)");
}

TEST_F(DmaController, GpuToRamModeOneTakesNoSubstitutions)
{
    // Two blocks of two words land in RAM during the kick, and the channel stays busy until the
    // four cycles have passed.
    start(2, 0x3000, 0x00020002, 0x01000200);
    EXPECT_EQ(ram_read(0x3000), 0x6000u);
    EXPECT_EQ(ram_read(0x300C), 0x6000u);
    EXPECT_EQ(dma_read(madr(2)), 0x3010u);
    EXPECT_TRUE(busy(2));
    pass(4);
    EXPECT_FALSE(busy(2));
    // Here a block count of 0 really means no words: the channel ends at once, and MADR only loses
    // its segment bits.
    start(2, 0x80004004, 0x00000002, 0x01000200);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dma_read(madr(2)), 0x4004u);
}

TEST_F(DmaController, GpuBlockTransferFeedsGp0AsTimePasses)
{
    for (u32 i = 0; i < 8; i++)
        ram_write(0x5000 + 4 * i, 0xE1000000 + i);
    // Nothing is sent by the kick itself, unlike the SPU channel; the words go out as the clock
    // advances. The zero block count counts as one block of eight in this direction.
    start(2, 0x5000, 8, 0x01000201);
    EXPECT_TRUE(dev.gp0.empty());
    pass(16);
    EXPECT_EQ(dev.gp0.size(), 8u);
    EXPECT_EQ(dev.gp0[7], 0xE1000007u);
    EXPECT_FALSE(busy(2));
}

TEST_F(DmaController, LinkedListKickHoldsTheCpuUntilTheWalkEnds)
{
    // A header holds the word count in its top byte and the next address below: two words here,
    // then the node at 0x200, which is empty and ends the list.
    ram_write(0x100, 0x02000200);
    ram_write(0x104, 0xAA);
    ram_write(0x108, 0xBB);
    ram_write(0x200, 0x00FFFFFF);
    const u64 before = psx_get_cycle_count();
    start(2, 0x100, 0, 0x01000401);
    EXPECT_EQ(dev.gp0, (std::vector<u32>{0xAA, 0xBB}));
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
    // The walk costs one cycle per word, headers included: two headers and two data words make 4,
    // and the clock moves by that much inside the kick.
    EXPECT_EQ(psx_get_cycle_count() - before, 4u);
    DmaHoldStats stats{};
    const DmaHoldEntry *ring = nullptr;
    dma_debug_get_gpu_hold(&stats, &ring);
    ASSERT_GE(stats.count, 1u);
    // count keeps growing while the ring wraps, so the newest entry is at (count - 1) masked; this
    // needs DMA_HOLD_ENTRIES to be a power of two.
    const DmaHoldEntry &last = ring[(stats.count - 1) & (DMA_HOLD_ENTRIES - 1)];
    EXPECT_EQ(last.words, 4u);
    EXPECT_EQ(last.held_cycles, 4u);
    EXPECT_EQ(last.still_active, 0);
    DmaGpuOtStats ot{};
    ASSERT_EQ(dma_debug_get_gpu_ot_stats(&ot), &ot);
    EXPECT_EQ(ot.nodes_last, 2u);
    EXPECT_EQ(ot.words_last, 4u);
    EXPECT_EQ(dma_debug_get_gpu_ot_stats(nullptr), nullptr);
}

TEST_F(DmaController, StoppingAWalkThatCannotDrainPausesItAndTheSameNodeResumes)
{
    ram_write(0x100, 0x02FFFFFF);
    ram_write(0x104, 0xAA);
    ram_write(0x108, 0xBB);
    dev.gpu_space = 0;
    start(2, 0x100, 0, 0x01000401);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    // Clearing bit 24 while the GPU has no room pauses the walk instead of dropping it: CHCR reads
    // idle, the walk stays active, and MADR still names the unfinished node.
    dma_write(chcr(2), 0x00000401);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dma_read(madr(2)), 0x100u);
    dev.gpu_space = 1;
    dma_write(chcr(2), 0x01000401);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(dev.gp0, (std::vector<u32>{0xAA, 0xBB}));
}

TEST_F(DmaController, StartingAnotherListCancelsAPausedWalk)
{
    ram_write(0x100, 0x02FFFFFF);
    ram_write(0x300, 0x01FFFFFF);
    ram_write(0x304, 0xCC);
    dev.gpu_space = 0;
    start(2, 0x100, 0, 0x01000401);
    dma_write(chcr(2), 0x00000401);
    ASSERT_TRUE(dma_gpu_linked_list_active());
    DmaGpuOtStats before{};
    dma_debug_get_gpu_ot_stats(&before);
    dev.gpu_space = 1;
    // The new list address differs from the paused node, so the old walk is cancelled and counted,
    // and only the word of the new list reaches GP0.
    start(2, 0x300, 0, 0x01000401);
    DmaGpuOtStats after{};
    dma_debug_get_gpu_ot_stats(&after);
    EXPECT_EQ(after.cancels, before.cancels + 1);
    EXPECT_EQ(dev.gp0, std::vector<u32>{0xCC});
    EXPECT_FALSE(dma_gpu_linked_list_active());
}

TEST_F(DmaController, NoCpuHoldDuringLockstepReplay)
{
    ram_write(0x100, 0x00FFFFFF);
    DmaHoldStats before{};
    dma_debug_get_gpu_hold(&before, nullptr);
    // With this flag set the kick returns while the walk is still active, and no hold is recorded,
    // although the GPU has room.
    g_ls_replay_active = 1;
    start(2, 0x100, 0, 0x01000401);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    DmaHoldStats after{};
    dma_debug_get_gpu_hold(&after, nullptr);
    EXPECT_EQ(after.count, before.count);
    dma_write(chcr(2), 0x00000401);
    g_ls_replay_active = 0;
}

TEST_F(DmaController, RenderPassWalksTheWholeListAtOnce)
{
    ram_write(0x100, 0x01000200);
    ram_write(0x104, 0xAB);
    ram_write(0x200, 0x00FFFFFF);
    PsxCycleFreezeState saved{};
    // The frozen clock cannot pace the walk, so the kick has to finish the whole list before it
    // returns.
    ASSERT_EQ(psx_cycle_freeze_begin(&saved, 0, nullptr), 1);
    start(2, 0x100, 0, 0x01000401);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(dev.gp0, std::vector<u32>{0xAB});
    psx_cycle_freeze_end(&saved);
}

TEST_F(DmaController, CancelRecordsTheChcrPollsOfTheWalk)
{
    ram_write(0x100, 0x02FFFFFF);
    dev.gpu_space = 0;
    start(2, 0x100, 0, 0x01000401);
    for (int i = 0; i < 5; i++)
        dma_read(chcr(2));
    DmaGpuOtStats before{};
    dma_debug_get_gpu_ot_stats(&before);
    // Drops the enable of channel 2. The stop that follows then cancels the walk, where with the
    // enable still set it would have paused it.
    dma_write(kDpcr, kDpcrAll & ~(1u << 11));
    dma_write(chcr(2), 0x00000401);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    DmaGpuOtStats after{};
    dma_debug_get_gpu_ot_stats(&after);
    EXPECT_EQ(after.cancels, before.cancels + 1);
    // The ring has eight slots, and the count taken before the cancel gives the slot it fills.
    EXPECT_EQ(after.cancel_ring[before.cancel_count & 7].polls, 5u);
    EXPECT_EQ(after.reads_in_walk, before.reads_in_walk);
}

// A CHCR write whose byte lanes leave out bit 24 only stores the value: a busy channel is neither
// started again nor stopped by it.
TEST_F(DmaController, ChcrWriteWithoutBit24DoesNotStartABusyChannel)
{
    dma_write(kDpcr, 0);
    start(6, 0x100, 3, 0x11000002); // waits for its DPCR enable
    dma_write(kDpcr, kDpcrAll);
    dma_write_masked(chcr(6), 0x11000002, 0x000000FF);
    dma_write_masked(chcr(6), 0x11000002, 0x00FFFF00);
    EXPECT_TRUE(busy(6));
    EXPECT_EQ(ram_read(0x100), 0u) << "not started by writes that leave bit 24 out";
    dma_write_masked(chcr(6), 0x11000002, 0xFF000000);
    EXPECT_EQ(ram_read(0x100), 0xFCu) << "started by the write that covers bit 24";
    EXPECT_FALSE(busy(6));

    // A block transfer to the GPU that waits for queue space keeps its place.
    dev.gpu_space = 0;
    for (u32 i = 0; i < 4; i++)
        ram_write(0x2000 + 4 * i, 0xA0 + i);
    start(2, 0x2000, 0x00010004, 0x01000201);
    // Neither mask covers bit 24, so the stored mode bits change while the pending transfer keeps
    // its remaining count and direction.
    dma_write_masked(chcr(2), 0x00000201, 0x0000FFFF);
    dma_write_masked(chcr(2), 0x00000000, 0x00FF0000);
    EXPECT_TRUE(busy(2));
    dev.gpu_space = 1;
    pass(100);
    EXPECT_EQ(dev.gp0, (std::vector<u32>{0xA0, 0xA1, 0xA2, 0xA3})) << "each word once";
    EXPECT_FALSE(busy(2));
}

// CD-ROM data marks each word it writes as code to interpret, as the word lands: a transfer that
// has moved some of its words has marked exactly the pages those words reached.
TEST_F(DmaController, CdromTransferMarksEachWordAsItLands)
{
    // The fixture does not reset the dirty marks, so this test clears them before it starts and
    // again when it ends.
    dirty_ram_reset_for_boot();
    const u32 start_address = 0x3FC0; // 16 words before a page boundary
    for (u32 i = 0; i < 16; i++)
        dev.cd_words.push_back(0x1000 + i);
    const u32 gen_before = g_dirty_ram_code_gen;
    start(3, start_address, 64, 0x01000000);
    dma_advance(1000);
    EXPECT_TRUE(busy(3)) << "waits for the rest of the data";
    EXPECT_EQ(g_dirty_ram_code_gen - gen_before, 16u) << "one mark per word";
    EXPECT_TRUE(dirty_ram_is_dirty(0x80003FFC));
    EXPECT_FALSE(dirty_ram_is_dirty(0x80004000)) << "no word has reached the next page yet";
    for (u32 i = 16; i < 64; i++)
        dev.cd_words.push_back(0x1000 + i);
    dma_advance(1000);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(g_dirty_ram_code_gen - gen_before, 64u);
    EXPECT_TRUE(dirty_ram_is_dirty(0x800040BC));
    EXPECT_FALSE(dirty_ram_is_dirty(0x80005000));
    dirty_ram_reset_for_boot();
}

TEST_F(DmaController, CdromTransferKeepsFirstAndLastWordsAndLogsTheLoad)
{
    for (u32 i = 0; i < 40; i++)
        dev.cd_words.push_back(i);
    // The load log is not assumed to start empty, so the test remembers the total and uses it as
    // the index of the new entry.
    const u32 log_before = cd_dma_log_get_total();
    start(3, 0x3000, 40, 0x01000000);
    EXPECT_TRUE(dma_cdrom_transfer_active());
    dma_advance(40);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(ram_read(0x3000 + 39 * 4), 39u);
    EXPECT_EQ(dma_read(madr(3)), 0x3000u + 160);
    const CdDmaHistoryEntry *ring = nullptr;
    const u64 count = dma_debug_get_cdrom_history(&ring);
    ASSERT_EQ(count, 1u);
    const CdDmaHistoryEntry &e = ring[0];
    EXPECT_EQ(e.moved_words, 40u);
    EXPECT_EQ(e.requested_words, 40u);
    EXPECT_EQ(e.completed, 1);
    for (u32 i = 0; i < 16; i++) {
        EXPECT_EQ(e.first_words[i], i);
        // The entry keeps the first 16 and last 16 words; of 40 words the tail is 24 to 39, stored
        // oldest first.
        EXPECT_EQ(e.last_words[i], 24 + i);
    }
    ASSERT_EQ(cd_dma_log_get_total(), log_before + 1);
    s32 lba = 0;
    u32 dest = 0, size = 0;
    cd_dma_log_get_entry(log_before, &lba, &dest, &size);
    EXPECT_EQ(lba, 123);
    EXPECT_EQ(dest, 0x3000u);
    EXPECT_EQ(size, 160u);
    EXPECT_EQ(dev.captures_before, (std::vector<std::pair<u32, u32>>{{0x3000, 160}}));
    EXPECT_EQ(dev.captures_on, (std::vector<std::pair<u32, u32>>{{0x3000, 160}}));
}

TEST_F(DmaController, CdromFromRamStopsWithoutCompletion)
{
    dma_write(kDicr, 0x00880000);
    // CHCR bit 0 asks for RAM to device, which this channel does not carry out: it goes idle
    // without setting flag 27, though DICR enables it.
    start(3, 0x3000, 4, 0x01000001);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(dma_get_dicr() & (1u << 27), 0u);
}

TEST_F(DmaController, HostCdWriteIntoTheTopWindowIsNotReported)
{
    const u32 log_before = cd_dma_log_get_total();
    const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The bytes do reach RAM and the call succeeds, but no capture or log entry is made. The same
    // write at 0x10000 produces one of each.
    EXPECT_EQ(dma_host_cdrom_write(0x1C0000, data, 8, 55), 1);
    EXPECT_EQ(ram_read(0x1C0004), 0x08070605u);
    EXPECT_TRUE(dev.captures_before.empty());
    EXPECT_TRUE(dev.captures_on.empty());
    EXPECT_EQ(cd_dma_log_get_total(), log_before);
    EXPECT_EQ(dma_host_cdrom_write(0x10000, data, 8, 55), 1);
    EXPECT_EQ(dev.captures_before.size(), 1u);
    EXPECT_EQ(dev.captures_on.size(), 1u);
    EXPECT_EQ(cd_dma_log_get_total(), log_before + 1);
    EXPECT_EQ(g_dma_exec_depth, 0u);
}

TEST_F(DmaController, HostCdWriteRefusals)
{
    const u8 data[8] = {};
    // In turn: an address that is not word aligned, a size that is not a multiple of four, no data
    // for a nonzero size, and a range ending at 0x200004, past RAM. A null pointer is accepted
    // when the size is zero.
    EXPECT_EQ(dma_host_cdrom_write(0x1002, data, 8, -1), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x1000, data, 6, -1), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x1000, nullptr, 8, -1), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x1FFFFC, data, 8, -1), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x1000, nullptr, 0, -1), 1);
}

TEST_F(DmaController, TraceKeepsTheLastSixteenThousandStarts)
{
    // A start in this direction ends at once and adds just one trace entry. The 16385th, with seq
    // 16384, wraps round to slot 0.
    for (u32 i = 0; i < 16385; i++)
        start(3, 0x3000, 1, 0x01000001);
    const DmaTraceEntry *ring = nullptr;
    EXPECT_EQ(dma_debug_get_trace(&ring), 16385u);
    EXPECT_EQ(ring[0].seq, 16384u);
    EXPECT_EQ(ring[0].kind, (u32)DMA_TRACE_START);
    EXPECT_EQ(ring[0].ch, 3u);
    EXPECT_EQ(ring[0].words, 1u);
}

TEST_F(DmaController, StateSectionIsTwoHundredSeventyOneBytes)
{
    EXPECT_EQ(dma_snapshot_bytes(), 271u);
    start(4, 0x1000, 10, 0x01000201);
    std::vector<u8> section(dma_snapshot_bytes());
    dma_snapshot_write(section.data());
    // Low byte of DPCR, 0x0FEDCBA9, stored little-endian.
    EXPECT_EQ(section[84], 0xA9);
    dma_init();
    EXPECT_FALSE(busy(4));
    EXPECT_EQ(dma_snapshot_validate(section.data(), 270), 0);
    ASSERT_EQ(dma_snapshot_read(section.data(), 271), 1);
    EXPECT_TRUE(busy(4));
    EXPECT_EQ(dma_get_dpcr(), kDpcrAll);
    // The pending completion is part of the section: the restored channel still needs its 10 * 48
    // cycles.
    pass(480);
    EXPECT_FALSE(busy(4));
    // The length is right this time, so the refusal comes from checking the contents.
    section[164 + 1] = 4;
    EXPECT_EQ(dma_snapshot_validate(section.data(), 271), 0);
}

TEST_F(DmaController, NextEventQueriesFollowPendingWork)
{
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    start(4, 0x1000, 10, 0x01000201);
    EXPECT_EQ(dma_cycles_to_internal_event(), 480u);
    // The argument is a mask of I_STAT bits; 8 selects the DMA interrupt, and 0xFFFFFFFF means
    // that nothing is due.
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
    EXPECT_EQ(dma_cycles_to_irq(8), 480u);
    // Unlike dma_cycles_to_irq, this query takes DICR into account, so it reports nothing until
    // the master and channel 4 enables are set.
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 0xFFFFFFFFu);
    dma_write(kDicr, 0x00900000);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 480u);
}

TEST_F(DmaController, DebugStateAndOpenBus)
{
    start(4, 0x1000, 10, 0x01000201);
    DmaDebugState state{};
    dma_debug_get_state(&state);
    EXPECT_EQ(state.dpcr, kDpcrAll);
    EXPECT_EQ(state.ch[4].active, 1u);
    // The words have already gone to the SPU, but the count stays at 10 until the channel
    // completes.
    EXPECT_EQ(state.ch[4].remaining_words, 10u);
    EXPECT_EQ(state.ch[4].cycles_accum, 480u);
    dma_debug_get_state(nullptr);
    const u64 reads = g_io_openbus_reads;
    EXPECT_EQ(dma_read(0x1F8010F8), 0u);
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    EXPECT_EQ(dma_read(madr(0) + 0xC), 0u);
    EXPECT_EQ(dma_channels_busy_mask(), 1u << 4);
}

} // namespace
