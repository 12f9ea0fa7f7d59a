// GPU linked-list walker, driven with a recording fake of memory and the GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "core/dma_gpu_ll.h"

namespace {

// Checks the order, cycle cost and counters of a walk through a chain of nodes, each a header word
// followed by payload words. A test fills the memory map, starts a walker and advances it, and the
// callbacks append what they are told to vectors that the test then compares. The header's top
// byte gives the number of payload words and its low 24 bits link to the next node, with 0xFFFFFF
// ending the list. The walker holds the position between calls, so it must be started before it is
// advanced.
struct FakeList {
    std::map<u32, u32> memory;
    std::vector<u32> reads;
    std::vector<u32> emitted;
    std::vector<std::pair<u32, u32>> begins;
    std::vector<u32> headers;
    std::vector<int> completions;
    int begin_answer = 1;
};

u32 fake_read(void *ctx, u32 address)
{
    auto *f = static_cast<FakeList *>(ctx);
    f->reads.push_back(address);
    // An address the test did not fill reads as 0, because operator[] inserts a zero entry. A zero
    // header is an empty node that links to address 0, not an end marker.
    return f->memory[address];
}
void fake_header(void *ctx, u32, u32 header) { static_cast<FakeList *>(ctx)->headers.push_back(header); }
int fake_begin(void *ctx, u32 address, u32 words)
{
    auto *f = static_cast<FakeList *>(ctx);
    f->begins.push_back({address, words});
    return f->begin_answer;
}
void fake_emit(void *ctx, u32, u32 word) { static_cast<FakeList *>(ctx)->emitted.push_back(word); }
void fake_complete(void *ctx, int aborted) { static_cast<FakeList *>(ctx)->completions.push_back(aborted); }

// The callbacks find their list through the pointer handed to each advance call, so one table can
// serve two lists at once.
const DmaGpuLlOps kOps = {nullptr, fake_read, fake_header, fake_begin, fake_emit, fake_complete};

class GpuListWalker : public ::testing::Test {
protected:
    FakeList list;
    DmaGpuLlWalker walker{};

    // Walks one cycle at a time and answers the cycles the walk took.
    u32 cycles_to_finish()
    {
        u32 cycles = 0;
        // The cap turns a walk that never ends, such as a chain linked back to itself, into a
        // failed cycle count instead of a hang.
        while (walker.active && cycles < 100000) {
            dma_gpu_ll_advance(&walker, 1, &kOps, &list);
            cycles++;
        }
        return cycles;
    }
};

TEST_F(GpuListWalker, StartSetsUpTheFirstHeader)
{
    dma_gpu_ll_start(&walker, 0x1000, 0x40000);
    EXPECT_EQ(walker.active, 1);
    EXPECT_EQ(walker.stage, DMA_GPU_LL_HEADER);
    EXPECT_EQ(walker.node_address, 0x1000u);
    EXPECT_EQ(walker.limit, 0x40000u);
    // The rank starts at -1 so that the first empty node brings it to 0. Cancelling puts it at 0
    // and leaves no event due, shown as 0xFFFFFFFF.
    EXPECT_EQ(walker.rank, -1);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&walker), 1u);
    dma_gpu_ll_cancel(&walker);
    EXPECT_EQ(walker.active, 0);
    EXPECT_EQ(walker.rank, 0);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&walker), 0xFFFFFFFFu);
}

TEST_F(GpuListWalker, EndMarkerNodeTakesOneCycle)
{
    list.memory[0x1000] = 0x00FFFFFF;
    dma_gpu_ll_start(&walker, 0x1000, 0x40000);
    EXPECT_EQ(cycles_to_finish(), 1u);
    EXPECT_EQ(walker.nodes, 1u);
    // The word count includes the header, so an empty node still counts 1.
    EXPECT_EQ(walker.words, 1u);
    EXPECT_EQ(walker.rank, 0);
    ASSERT_EQ(list.begins.size(), 1u);
    // The begin callback is asked about empty nodes too, with a word count of 0.
    EXPECT_EQ(list.begins[0].second, 0u);
    EXPECT_EQ(list.completions, std::vector<int>{0});
}

TEST_F(GpuListWalker, ThreeWordNodeTakesFourCycles)
{
    list.memory[0x2000] = 0x03FFFFFF;
    list.memory[0x2004] = 0xAAAA0001;
    list.memory[0x2008] = 0xAAAA0002;
    list.memory[0x200C] = 0xAAAA0003;
    dma_gpu_ll_start(&walker, 0x2000, 0x40000);
    // Header 0x03FFFFFF means three words, so the node costs 1 + 3 = 4 cycles. Stopping after 3
    // shows that the walk stays active until the last word has gone out.
    dma_gpu_ll_advance(&walker, 3, &kOps, &list);
    EXPECT_EQ(walker.active, 1);
    dma_gpu_ll_advance(&walker, 1, &kOps, &list);
    EXPECT_EQ(walker.active, 0);
    EXPECT_EQ(walker.nodes, 1u);
    EXPECT_EQ(walker.words, 4u);
    EXPECT_EQ(list.emitted, (std::vector<u32>{0xAAAA0001, 0xAAAA0002, 0xAAAA0003}));
    EXPECT_EQ(list.completions, std::vector<int>{0});
}

TEST_F(GpuListWalker, DeclinedNodeSpendsCyclesWithoutReadingWords)
{
    list.memory[0x3000] = 0x02FFFFFF;
    // A 0 from the begin callback declines the payload, yet the node still takes 1 + 2 = 3 cycles
    // and counts three words, so timing does not depend on the answer.
    list.begin_answer = 0;
    dma_gpu_ll_start(&walker, 0x3000, 0x40000);
    EXPECT_EQ(cycles_to_finish(), 3u);
    EXPECT_TRUE(list.emitted.empty());
    EXPECT_EQ(list.reads, std::vector<u32>{0x3000});
    EXPECT_EQ(walker.words, 3u);
}

TEST_F(GpuListWalker, RankCountsEmptyNodes)
{
    list.memory[0x100] = 0x00000104;
    // This node carries one word, at 0x108, and also links to 0x108, so that location is read
    // first as payload and then as the end header. The cost is 1 + 2 + 1 = 4 cycles. The rank goes
    // from -1 to 0 at 0x100, stays there for this node and reaches 1 at 0x108.
    list.memory[0x104] = 0x01000108;
    list.memory[0x108] = 0x00FFFFFF;
    list.memory[0x10C] = 0x00FFFFFF;
    dma_gpu_ll_start(&walker, 0x100, 0x40000);
    EXPECT_EQ(cycles_to_finish(), 4u);
    EXPECT_EQ(walker.rank, 1);
    EXPECT_EQ(walker.nodes, 3u);
    EXPECT_EQ(list.headers, (std::vector<u32>{0x00000104, 0x01000108, 0x00FFFFFF}));
}

TEST_F(GpuListWalker, OneCycleStepsMatchASingleCall)
{
    const u32 chain[][2] = {{0x400, 0x02000410}, {0x404, 1}, {0x408, 2}, {0x410, 0x00000420},
                            {0x420, 0x01FFFFFF}, {0x424, 3}};
    for (const auto &w : chain)
        list.memory[w[0]] = w[1];
    // The copy is taken before either walk, so each walker records into its own list.
    FakeList other = list;
    DmaGpuLlWalker stepped{};
    dma_gpu_ll_start(&walker, 0x400, 0x40000);
    dma_gpu_ll_start(&stepped, 0x400, 0x40000);
    dma_gpu_ll_advance(&walker, 1000, &kOps, &list);
    while (stepped.active)
        dma_gpu_ll_advance(&stepped, 1, &kOps, &other);
    // Comparing the raw bytes covers the whole walker state, including fields that no other check
    // here names. The three nodes cost 3 + 1 + 2 = 6, so most of the 1000 cycles in the single
    // call go unused.
    EXPECT_EQ(std::memcmp(&walker, &stepped, sizeof walker), 0);
    EXPECT_EQ(list.emitted, other.emitted);
    EXPECT_EQ(walker.words, 6u);
}

TEST_F(GpuListWalker, InvalidStageAbortsTheWalk)
{
    dma_gpu_ll_start(&walker, 0x100, 0x40000);
    walker.stage = 7;
    dma_gpu_ll_advance(&walker, 1, &kOps, &list);
    EXPECT_EQ(walker.active, 0);
    EXPECT_EQ(walker.aborted, 1);
    EXPECT_EQ(list.completions, std::vector<int>{1});
}

TEST_F(GpuListWalker, NothingHappensWithoutCyclesOrReader)
{
    // One cycle with a working reader would finish this list, so a walker that is still active
    // with no nodes counted shows that none of the three calls made progress.
    list.memory[0x100] = 0x00FFFFFF;
    dma_gpu_ll_start(&walker, 0x100, 0x40000);
    dma_gpu_ll_advance(&walker, 0, &kOps, &list);
    const DmaGpuLlOps no_reader = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    dma_gpu_ll_advance(&walker, 5, &no_reader, &list);
    dma_gpu_ll_advance(&walker, 5, nullptr, &list);
    EXPECT_EQ(walker.active, 1);
    EXPECT_EQ(walker.nodes, 0u);
}

} // namespace
