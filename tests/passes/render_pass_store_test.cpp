// Where a render pass's stores go, which VRAM writes outside its rectangle it may make and how the
// journal puts them back, and when a stereo pair is still fresh.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "passes/present_passes.h"
#include "passes/render_pass.h"

namespace {

// One store as it reached the callback that Target puts into its desc. A dropped store leaves no
// entry, so the size of the list tells a passed store from a dropped one.
struct DeviceWrite {
    u32 address, value, width;
};
// File-wide, because record_device_write gets no pointer to a test's own data. The Target
// constructor empties it, so a second Target made in the same test also wipes what the first one
// recorded.
std::vector<DeviceWrite> s_device_writes;
void record_device_write(u32 address, u32 value, u32 width) { s_device_writes.push_back({address, value, width}); }

constexpr u32 kRamSize = 0x200000u;

// The memory a store can land in. The desc is told kRamSize and 1024 while both buffers are 8
// bytes longer, so a store that runs over the end changes a guard byte instead of foreign memory.
// The desc points into this object's own buffers, so a copied Target would still write to the
// original.
struct Target {
    std::vector<u8> ram = std::vector<u8>(kRamSize + 8, 0xEE); // 8 guard bytes past the RAM size
    std::array<u8, 1024 + 8> scratchpad{};                     // 8 guard bytes past the scratchpad
    RenderPassStoreDesc desc{};

    Target()
    {
        scratchpad.fill(0xEE);
        desc = {ram.data(), kRamSize, scratchpad.data(), 1024, 0, record_device_write};
        s_device_writes.clear();
    }
};

// In expected, -1 means the store passes to the device. 0 to 5 is the class under which it is
// dropped: 0 SPU, 1 CD-ROM, 2 root counters, 3 DMA registers a pass does not need, 4 GPU writes it
// may not make, 5 the rest.
struct ClassCase {
    u32 address, value, width;
    int expected;
};

TEST(RenderPassStoreClasses, DeviceStoresPassOrDropByTheirClass)
{
    const ClassCase cases[] = {
        {0x1F801C00u, 0, 2, 0},           {0x1F801FFEu, 0, 2, 0},           // SPU
        {0x1F801810u, 0x02000000u, 4, -1}, {0x1F801810u, 0x1234u, 2, 4},    // GP0 by width
        {0x1F801814u, 0x10000007u, 4, -1}, {0x1F801814u, 0x04000001u, 4, -1}, // GP1 commands it needs
        {0x1F801814u, 0x01000000u, 4, 4},  {0x1F801814u, 0x10000000u, 2, 4}, // GP1 reset, narrow GP1
        {0x1F801070u, 0, 4, -1},          {0x1F801074u, 0, 4, -1},          // I_STAT, I_MASK
        {0x1F8010A0u, 0, 4, -1},          {0x1F8010ACu, 0, 4, -1},          // DMA 2
        {0x1F8010E0u, 0, 4, -1},          {0x1F8010F0u, 0, 4, -1},          // DMA 6, DPCR
        {0x1F8010F4u, 0, 4, -1},          {0x1F8010F8u, 0, 4, 3},           // DICR, past it
        {0x1F801080u, 0, 4, 3},           {0x1F8010B0u, 0, 4, 3},           // other DMA
        {0x1F801800u, 0, 1, 1},           {0x1F801803u, 0, 1, 1},           // CD-ROM
        {0x1F801100u, 0, 2, 2},           {0x1F80112Cu, 0, 2, 2},           // root counters
        {0x1F801130u, 0, 2, 5},           {0x1F801040u, 0, 1, 5},           // else
        {0x1F801820u, 0, 4, 5},           {0x1F802000u, 0, 1, 5},
    };
    for (const ClassCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " value " << c.value << " width " << c.width);
        EXPECT_EQ(render_pass_mmio_class(c.address, c.value, c.width), c.expected);
        Target t;
        // The same register through KSEG1: 0x1F801810 becomes 0xBF801810. The callback must still
        // see 0x1F801810, so the segment bits have to be gone before the class is chosen and the
        // store handed on.
        EXPECT_EQ(render_pass_store_to(&t.desc, c.address | 0xA0000000u, c.value, c.width), c.expected);
        // An ASSERT, because the lines below index the first entry and would read past an empty
        // vector.
        ASSERT_EQ(s_device_writes.size(), c.expected == -1 ? 1u : 0u);
        if (c.expected == -1) {
            EXPECT_EQ(s_device_writes[0].address, c.address);
            EXPECT_EQ(s_device_writes[0].value, c.value);
            EXPECT_EQ(s_device_writes[0].width, c.width);
        }
    }
}

TEST(RenderPassStoreClasses, AddressesBeyondKseg1AndOutsideTheDevicesAreOther)
{
    Target t;
    // The first address after KSEG1. Cut down to its low 29 bits it would be 0, a valid RAM
    // address, so the segment has to be judged before any masking.
    EXPECT_EQ(render_pass_store_to(&t.desc, 0xC0000000u, 1, 4), 5);
    EXPECT_EQ(render_pass_store_to(&t.desc, 0xFFFE0130u, 1, 4), 5);
    EXPECT_EQ(render_pass_store_to(&t.desc, 0x1F804000u, 1, 4), 5); // past the I/O window
    EXPECT_EQ(render_pass_store_to(&t.desc, 0x1FC00000u, 1, 4), 5); // BIOS ROM
    EXPECT_TRUE(s_device_writes.empty());
}

TEST(RenderPassStoreClasses, AnIsolatedCacheStoreIsHandledWithoutTouchingMemory)
{
    Target t;
    t.desc.isolated = 1;
    EXPECT_EQ(render_pass_store_to(&t.desc, 0x80000010u, 0x11223344u, 4), -1);
    // Without isolation this SPU address would answer 0, so isolation is tested ahead of the
    // device class. The -1 says the store was dealt with, though nothing was written.
    EXPECT_EQ(render_pass_store_to(&t.desc, 0x1F801C00u, 1, 2), -1);
    EXPECT_EQ(t.ram[0x10], 0xEE);
    EXPECT_TRUE(s_device_writes.empty());
}

TEST(RenderPassStoreClasses, RamStoresAreLittleEndianAndMirrorsLandInRam)
{
    Target t;
    EXPECT_EQ(render_pass_store_to(&t.desc, 0x80000100u, 0x11223344u, 4), -1);
    EXPECT_EQ(t.ram[0x100], 0x44);
    EXPECT_EQ(t.ram[0x103], 0x11);
    // The third 2 MiB mirror of KSEG1: physical 0x400102 & (RAM size - 1) = 0x102.
    EXPECT_EQ(render_pass_store_to(&t.desc, 0xA0400102u, 0xBEEFu, 2), -1);
    EXPECT_EQ(t.ram[0x102], 0xEF);
    EXPECT_EQ(t.ram[0x103], 0xBE);
    // KUSEG, three times 2 MiB plus 1: 0x600001 & 0x1FFFFF = 1.
    EXPECT_EQ(render_pass_store_to(&t.desc, 0x00600001u, 0x5Au, 1), -1);
    EXPECT_EQ(t.ram[0x1], 0x5A);
}

TEST(RenderPassStoreClasses, StoresStopAtTheEndOfRamAndOfTheScratchpad)
{
    Target t;
    // Four bytes from 0x3FD would end at 0x400, one past the scratchpad. 0x11, 0x22 and 0x33 land,
    // 0x44 is cut off, and the store still counts as handled. At the last RAM byte below only 0x11
    // fits.
    EXPECT_EQ(render_pass_store_to(&t.desc, 0x1F8003FDu, 0x44332211u, 4), -1);
    EXPECT_EQ(t.scratchpad[0x3FD], 0x11);
    EXPECT_EQ(t.scratchpad[0x3FF], 0x33);
    EXPECT_EQ(t.scratchpad[0x400], 0xEE);
    EXPECT_EQ(render_pass_store_to(&t.desc, kRamSize - 1, 0x44332211u, 4), -1);
    EXPECT_EQ(t.ram[kRamSize - 1], 0x11);
    EXPECT_EQ(t.ram[kRamSize], 0xEE);
    EXPECT_EQ(t.ram[kRamSize + 2], 0xEE);
}

TEST(RenderPassStoreClasses, WithoutAScratchpadItsStoresAreOther)
{
    Target t;
    t.desc.scratchpad = nullptr;
    EXPECT_EQ(render_pass_store_to(&t.desc, 0x1F800000u, 1, 4), 5);
    EXPECT_TRUE(s_device_writes.empty());
}

struct Rect {
    int x, y, w, h;
};

constexpr int kVramW = 1024, kVramH = 512;
constexpr Rect kPass = {0, 0, 320, 240};

// Answers 0 when nothing needs a backup, 1 when the caller must journal the rectangle before the
// write, and 2 when the write is refused. The rectangle is both input and output: the policy clips
// it in place, or widens it to all of VRAM for the last slot.
int policy(const RenderPassVramJournal &j, Rect *r, int allow = 1)
{
    return render_pass_vram_policy(&j, kPass.x, kPass.y, kPass.w, kPass.h, kVramW, kVramH, allow, &r->x, &r->y, &r->w,
                                   &r->h);
}

struct PolicyCase {
    Rect in;
    int expected;
    Rect out;
};

TEST(RenderPassVramPolicy, WritesAreClippedToVramBeforeTheRectangleTest)
{
    RenderPassVramJournal j{};
    // Clipping moves the near edge and shortens the size by the same amount: x -8 with width 20
    // becomes x 0 with width 12. For x -50 and width 40 that leaves -10, which is no area, so
    // there is nothing to back up.
    const PolicyCase cases[] = {
        {{10, 10, 20, 20}, 0, {10, 10, 20, 20}},        // inside the pass
        {{-8, -8, 20, 20}, 0, {0, 0, 12, 12}},          // clipped, then inside
        {{300, 0, 40, 10}, 1, {300, 0, 40, 10}},        // crosses the pass edge
        {{1000, 500, 100, 100}, 1, {1000, 500, 24, 12}}, // clipped at VRAM's far corner
        {{-50, 0, 40, 10}, 0, {0, 0, -10, 10}},         // wholly left of VRAM
        {{0, 600, 10, 10}, 0, {0, 600, 10, -88}},       // wholly below VRAM
        {{400, 0, 0, 10}, 0, {400, 0, 0, 10}},          // empty
    };
    for (const PolicyCase &c : cases) {
        Rect r = c.in;
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << " " << c.in.w << "x" << c.in.h);
        EXPECT_EQ(policy(j, &r), c.expected);
        if (c.expected != 0 || c.in.w > 0) {
            EXPECT_EQ(r.x, c.out.x);
            EXPECT_EQ(r.y, c.out.y);
        }
        // Only answer 1 hands the size on to a backup, so only there is it compared.
        if (c.expected == 1) {
            EXPECT_EQ(r.w, c.out.w);
            EXPECT_EQ(r.h, c.out.h);
        }
    }
    Rect r = {400, 0, 10, 10};
    EXPECT_EQ(policy(j, &r, 0), 2);
}

TEST(RenderPassVramPolicy, TheLastSlotBacksUpAllOfVramAndAFullJournalRefuses)
{
    RenderPassVramJournal j{};
    std::vector<u16> vram(static_cast<size_t>(kVramW) * kVramH, 0x1111);
    // Fills the slots 0 to 62 with single pixels at x 400 to 462, y 300, outside the pass
    // rectangle. Each must be a new pixel, since one that is already journaled answers 0 and would
    // take no slot.
    for (int i = 0; i < RENDER_PASS_JOURNAL_SLOTS - 1; ++i) {
        Rect r = {400 + i, 300, 1, 1};
        ASSERT_EQ(policy(j, &r), 1);
        ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kVramW, r.x, r.y, r.w, r.h), i);
    }
    Rect inside_old = {400, 300, 1, 1};
    EXPECT_EQ(policy(j, &inside_old), 0);
    Rect r = {600, 20, 4, 4};
    ASSERT_EQ(policy(j, &r), 1);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, kVramW);
    EXPECT_EQ(r.h, kVramH);
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kVramW, r.x, r.y, r.w, r.h), 63);
    EXPECT_EQ(j.count, 64);
    Rect more = {700, 20, 4, 4};
    EXPECT_EQ(policy(j, &more), 0); // inside the whole-VRAM slot: already backed up
    // Shares its buffers with j, so only j is freed. With slot 63 shrunk to one pixel, (700, 20)
    // is no longer covered and no slot is left for it, hence the refusal.
    RenderPassVramJournal full = j;
    full.w[63] = 1;
    full.h[63] = 1;
    EXPECT_EQ(policy(full, &more), 2);
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kVramW, 0, 0, 1, 1), -1);
    render_pass_journal_free(&j);
    EXPECT_EQ(j.count, 0);
    EXPECT_EQ(j.copies[63], nullptr);
    EXPECT_EQ(j.capacities[0], 0u);
}

TEST(RenderPassVramJournal, RollbackRestoresNewestFirst)
{
    constexpr int kStride = 16;
    std::vector<u16> vram(kStride * 8);
    // Each pixel holds its own index, so a pixel put back in the wrong place shows up in the
    // comparison.
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<u16>(i);
    const std::vector<u16> before = vram;
    RenderPassVramJournal j{};
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kStride, 2, 1, 4, 3), 0);
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 6; ++x) vram[y * kStride + x] = 0xAAAA;
    // The second backup overlaps the first and holds the pass's own writes, so only a newest-first
    // rollback leaves the first backup's pixels in place.
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kStride, 4, 2, 4, 2), 1);
    for (int y = 2; y < 4; ++y)
        for (int x = 4; x < 8; ++x) vram[y * kStride + x] = 0xBBBB;
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kStride, 0, 0, 0, 2), -1);
    // Pixel (4, 2) has index 36. Slot 0 saved 36 and slot 1 saved 0xAAAA. Going back, slot 1
    // writes 0xAAAA and slot 0 then writes 36; the other order would end on 0xAAAA.
    render_pass_journal_rollback(&j, vram.data(), kStride);
    EXPECT_EQ(vram, before);
    EXPECT_EQ(j.count, 0);
    EXPECT_NE(j.copies[1], nullptr); // buffers are kept for the next pass
    render_pass_journal_free(&j);
}

TEST(RenderPassStereoPair, FreshForTwentyFourVblanksAndNotFromTheFuture)
{
    constexpr u32 kVblank = 564480;
    const u64 pair = 1000000;
    EXPECT_TRUE(render_pass_stereo_pair_fresh(pair, pair, kVblank));
    // The limit itself is still fresh: 24 * 564480 = 13547520, so a pair made at 1000000 lasts
    // through 14547520 and is stale one cycle later.
    EXPECT_TRUE(render_pass_stereo_pair_fresh(pair, pair + 24ull * kVblank, kVblank));
    EXPECT_FALSE(render_pass_stereo_pair_fresh(pair, pair + 24ull * kVblank + 1, kVblank));
    EXPECT_FALSE(render_pass_stereo_pair_fresh(pair, pair + 25ull * kVblank, kVblank));
    EXPECT_FALSE(render_pass_stereo_pair_fresh(pair, pair - 1, kVblank));
}

} // namespace
