// Mod arenas: allocation rules, address resolution, the state section and the render-pass journal.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/psx_cycles.h"

namespace {

// Checks the two bump arenas through their allocators, the guest bus and the state section. Each
// test starts with both arenas empty, allocates, and then looks at the result through guest loads,
// address resolution, the snapshot or the hash. What counts as mapped, saved or hashed follows
// from the used size, so an earlier allocation changes the result of nearly every later call. A
// reset is refused while a render pass is active, which ties the arenas to that global flag.
class ModArena : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(psx_mod_memory_reset_session(), 1); }
    void TearDown() override
    {
        // The flag goes first: with a pass still active the reset below would be refused and the
        // next test would find used arenas.
        g_psx_render_pass_active = 0;
        psx_mod_memory_reset_session();
    }
};

TEST_F(ModArena, BumpAllocationWithAlignment)
{
    EXPECT_EQ(psx_mod_memory_alloc(10, 0), 0x9F000000u);
    // The first block ends at 10, and alignment 8 moves the next start up to 16 (0x10). With its 4
    // bytes the used size is 20; the section is that plus a 16-byte header.
    EXPECT_EQ(psx_mod_memory_alloc(4, 8), 0x9F000010u);
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 16u + 20u) << "used counter is 20";
}

TEST_F(ModArena, RefusedAllocations)
{
    struct Case {
        u32 length, alignment;
    };
    // A zero length is refused, and so are the alignments 3 and 6, which are no powers of two, and
    // 8192, which is above the largest accepted one, 4096.
    for (Case c : {Case{0, 4}, Case{4, 3}, Case{4, 8192}, Case{4, 6}})
        EXPECT_EQ(psx_mod_memory_alloc(c.length, c.alignment), 0u) << c.length << "/" << c.alignment;
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u) << "failures change nothing";
    // Starting at the arena's base shows that none of the refused calls moved the used end.
    EXPECT_EQ(psx_mod_memory_alloc(4, 4096), 0x9F000000u);
}

TEST_F(ModArena, CapacityIsExact)
{
    EXPECT_EQ(psx_mod_memory_alloc(PSX_MOD_ARENA_BYTES, 0), 0x9F000000u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0u);
    // The arenas have separate capacities, so a full mod arena does not stop this allocation.
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(PSX_GPU_DMA_ARENA_BYTES, 0), 0x80800000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 0), 0u);
}

TEST_F(ModArena, AllocationsAreZeroFilled)
{
    u32 a = psx_mod_memory_alloc(8, 0);
    psx_write_word(a, 0xFFFFFFFF);
    // The reset rewinds the arena, so the second allocation covers the bytes just filled with ones
    // and has to clear them.
    psx_mod_memory_reset_session();
    u32 b = psx_mod_memory_alloc(8, 0);
    EXPECT_EQ(psx_read_word(b), 0u);
}

TEST_F(ModArena, GpuDmaResolveAndContains)
{
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80800000), 0u) << "mirrored into 2 MiB RAM";
    psx_mod_gpu_dma_memory_alloc(16, 0);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80800000), 0x00800000u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x8080000C), 0x0080000Cu);
    // 0x80800010 is the first address after the 16 used bytes, so it wraps into RAM: 0x00800010 &
    // 0x1FFFFF is 0x10.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80800010), 0x00000010u);
    // The key drops the segment and the two lowest address bits.
    EXPECT_EQ(psx_gpu_packet_key(0xA0800003), 0x00800000u);
    // 8 + 8 ends exactly at the used size of 16 and is inside; 9 bytes reach past it, and an empty
    // range is never contained.
    EXPECT_TRUE(psx_mod_gpu_dma_memory_contains(0x80800008, 8));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80800008, 9));
    EXPECT_FALSE(psx_mod_gpu_dma_memory_contains(0x80800008, 0));
}

TEST_F(ModArena, SnapshotRoundTripAndLayoutChecks)
{
    // The cookie is 0 with nothing allocated and otherwise depends on the used size, here 16.
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    u32 a = psx_mod_memory_alloc(16, 0);
    psx_write_word(a + 4, 0x11223344);
    std::vector<u8> section(psx_mod_memory_snapshot_bytes());
    psx_mod_memory_snapshot_write(section.data());
    EXPECT_EQ(section[0], 1);
    EXPECT_EQ(section[6], 0x80) << "GPU-DMA capacity 0x00800000";
    EXPECT_EQ(psx_mod_memory_layout_cookie(), (16u * 16777619u) ^ 0x4D4F4402u);

    psx_write_word(a + 4, 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(section.data(), static_cast<u32>(section.size())), 1);
    EXPECT_EQ(psx_read_word(a + 4), 0x11223344u);

    // The section itself is unchanged, but 32 bytes are now in use instead of 16, so its layout no
    // longer fits and both calls refuse it. The same allocations have to be made before a restore.
    psx_mod_memory_reset_session();
    psx_mod_memory_alloc(32, 0);
    EXPECT_FALSE(psx_mod_memory_snapshot_validate(section.data(), static_cast<u32>(section.size())));
    EXPECT_EQ(psx_mod_memory_snapshot_read(section.data(), static_cast<u32>(section.size())), 0);
}

TEST_F(ModArena, RenderPassJournalsEachPageOnceAndRollsBack)
{
    u32 a = psx_mod_memory_alloc(8192, 0);
    psx_write_word(a, 0xAAAA0001);
    u64 before = g_rp_mod_journal_pages;
    g_psx_render_pass_active = 1;
    psx_write_word(a, 0xBBBB0002);
    // Both stores fall in the same page, which was saved at the first one, so the counter goes up
    // by one only.
    psx_write_word(a + 8, 0xBBBB0003);
    EXPECT_EQ(g_rp_mod_journal_pages, before + 1);
    EXPECT_EQ(psx_read_word(a), 0xBBBB0002u);
    EXPECT_EQ(psx_mod_memory_reset_session(), 0) << "no reset during a pass";
    u64 hash_during = render_pass_mod_arenas_hash();
    // The rollback puts the saved page back while the pass is still marked active; the flag is
    // cleared after it.
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(a), 0xAAAA0001u);
    EXPECT_EQ(psx_read_word(a + 8), 0u);
    EXPECT_NE(render_pass_mod_arenas_hash(), hash_during);
}

TEST_F(ModArena, HashUsesItsOwnBasis)
{
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull) << "empty arenas hash to the basis";
    psx_mod_memory_alloc(1, 0);
    // One used byte of value 0 goes into the hash: the XOR with 0 changes nothing, and the
    // multiplication by the FNV prime remains, wrapping in 64 bits.
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull * 0x100000001B3ull);
}

} // namespace
