// Instruction-cache model: miss costs, fills, isolated-cache invalidation, snapshots, shadows.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "clock_test_reset.h"
#include "core/psx_icache.h"

namespace {

// Matches the 0x1FFFFF mask that the tests use to turn a fetch address into a RAM offset.
constexpr u32 kRamBytes = 2 * 1024 * 1024;

// Runs the cache over a private RAM buffer. The cache arrays and switches are globals, so SetUp
// resets them and TearDown clears them again.
class InstructionCache : public ::testing::Test {
protected:
    CPUState cpu{};
    std::vector<u8> ram = std::vector<u8>(kRamBytes);

    void SetUp() override
    {
        reset_guest_clock_for_test();
        psx_devices_mmio_sync();
        for (u32 i = 0; i < kRamBytes; i += 4) {
            // Each word carries its own offset, so cached data shows where it was copied from:
            // offset 0x40008 holds 0x10040008.
            const u32 word = 0x10000000u | i;
            std::memcpy(&ram[i], &word, 4);
        }
        psx_icache_attach_ram(ram.data(), kRamBytes);
        psx_icache_reset();
        g_psx_icache_active = 1;
    }
    void TearDown() override
    {
        // Drops a recording that a test left open before the cache is reset.
        psx_icache_shadow_abort();
        // Detached here because the buffer belongs to the fixture and is freed with it.
        psx_icache_attach_ram(nullptr, 0);
        psx_icache_reset();
        reset_guest_clock_for_test();
    }

    // Returns the cycles one fetch added to the clock. The fetch also changes the cache, so asking
    // twice gives different answers: 7 for a miss at the start of a line, then 0.
    u64 fetch_cost(u32 pc)
    {
        const u64 before = psx_get_cycle_count();
        psx_icache_fetch(&cpu, pc);
        return psx_get_cycle_count() - before;
    }
    // Bits 2 to 11 of the address pick one of 1024 entries, so addresses 4 KB apart share one. A
    // valid entry holds the full word address.
    static u32 tag(u32 address) { return g_psx_icache_tv[(address >> 2) & 0x3FF]; }
};

TEST_F(InstructionCache, ResetLeavesEveryTagInvalid)
{
    for (u32 i = 0; i < PSX_ICACHE_WORDS; i++)
        ASSERT_EQ(g_psx_icache_tv[i], 1u);
    EXPECT_EQ(fetch_cost(0x80000000), 7u);
}

TEST_F(InstructionCache, MissAtFirstWordFillsTheLine)
{
    // The miss costs fit 3 cycles plus one for each word from the missed one to the end of the
    // line: 7 here, 6 from the second word, 4 from the last.
    EXPECT_EQ(fetch_cost(0x80010000), 7u);
    for (u32 j = 0; j < 4; j++) {
        const u32 address = 0x80010000 + 4 * j;
        EXPECT_EQ(tag(address), address);
        EXPECT_EQ(g_psx_icache_held[(address >> 2) & 0x3FF], 1u);
        EXPECT_EQ(g_psx_icache_data[(address >> 2) & 0x3FF], 0x10000000u | (address & 0x1FFFFF));
        EXPECT_EQ(fetch_cost(address), 0u);
    }
}

TEST_F(InstructionCache, MissAtLastWordLeavesEarlierWordsInvalid)
{
    EXPECT_EQ(fetch_cost(0x8001000C), 4u);
    // Words in front of the missed one get their address with bit 1 set, which no aligned fetch
    // matches; fetching the first word therefore misses again and refills the line.
    EXPECT_EQ(tag(0x80010000), 0x80010002u);
    EXPECT_EQ(tag(0x80010008), 0x8001000Au);
    EXPECT_EQ(fetch_cost(0x80010000), 7u);
}

TEST_F(InstructionCache, MissChargesUnscaledAndEndsLoadOverlap)
{
    // A guest cycle scale of 4 must not shrink the 6 cycles of this miss. The miss also empties
    // the absorb slot that load_absorb_which points at and sets the pointer back to 0.
    psx_guest_cycle_scale_set(4);
    cpu.load_absorb[3] = 5;
    cpu.load_absorb_which = 3;
    EXPECT_EQ(fetch_cost(0x80010004), 6u);
    EXPECT_EQ(cpu.load_absorb[3], 0u);
    EXPECT_EQ(cpu.load_absorb_which, 0u);
}

TEST_F(InstructionCache, UncachedBiosAlwaysCostsFourAndNeverFills)
{
    EXPECT_EQ(fetch_cost(0xBFC00000), 4u);
    EXPECT_EQ(fetch_cost(0xBFC00000), 4u);
    EXPECT_EQ(tag(0xBFC00000), 1u);
}

TEST_F(InstructionCache, BiosThroughKseg0FillsTagsButHoldsNoData)
{
    EXPECT_EQ(fetch_cost(0x9FC00000), 7u);
    EXPECT_EQ(tag(0x9FC00000), 0x9FC00000u);
    // The tag is valid and the next fetch costs nothing, but there is no copy of the word because
    // this address lies outside the attached RAM.
    EXPECT_EQ(g_psx_icache_held[(0x9FC00000 >> 2) & 0x3FF], 0u);
    EXPECT_EQ(fetch_cost(0x9FC00000), 0u);
}

// Both addresses reach the same RAM and the same entry, but the tags compare the full address.
// They evict each other, so the third fetch misses as well.
TEST_F(InstructionCache, SegmentAliasesAreDifferentTags)
{
    fetch_cost(0x80010000);
    EXPECT_EQ(fetch_cost(0x00010000), 7u);
    EXPECT_EQ(fetch_cost(0x80010000), 7u);
}

TEST_F(InstructionCache, ModelOffNeverCostsOrChanges)
{
    g_psx_icache_active = 0;
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    EXPECT_EQ(tag(0x80010000), 1u);
    psx_icache_isc_store(0x804, 0x80010000, 0xF);
    EXPECT_EQ(tag(0x80010000), 1u);
}

struct IscCase {
    u32 cache_control;
    u32 address;
    u32 value;
    // Expected state of the line's four words; ignored when the control value leaves the cache
    // untouched.
    bool valid[4];
};

void PrintTo(const IscCase &c, std::ostream *os)
{
    *os << std::hex << "control_" << c.cache_control << "_at_" << c.address << "_value_" << c.value;
}

class IsolatedStore : public InstructionCache, public ::testing::WithParamInterface<IscCase> {};

TEST_P(IsolatedStore, SetsTagsOfTheLine)
{
    const IscCase &c = GetParam();
    // Fills the line first, so that a tag which survives or is cleared can be told from one that
    // was invalid before.
    fetch_cost(0x80020000);
    psx_icache_isc_store(c.cache_control, c.address, c.value);
    // The store acts only when bit 0x800 and at least one of the low three bits are set.
    const bool untouched = !(c.cache_control & 0x800) || !(c.cache_control & 7);
    for (u32 j = 0; j < 4; j++) {
        const u32 word = 0x80020000 + 4 * j;
        if (untouched) {
            EXPECT_EQ(tag(word), word) << j;
            continue;
        }
        // An invalid word is tagged with its address plus 2. The held flag goes in both cases,
        // since a valid tag no longer vouches for the copied word.
        EXPECT_EQ(tag(word), c.valid[j] ? word : word + 2) << j;
        EXPECT_EQ(g_psx_icache_held[(word >> 2) & 0x3FF], 0u) << j;
    }
}

// With 0x804, bit j of the value decides word j: 0x5 is binary 0101, so words 0 and 2 stay valid.
// An unaligned address or control 0x801 leaves none valid.
INSTANTIATE_TEST_SUITE_P(
    CacheControl, IsolatedStore,
    ::testing::Values(IscCase{0x804, 0x80020000, 0x5, {true, false, true, false}},
                      IscCase{0x804, 0x80020001, 0x5, {false, false, false, false}},
                      IscCase{0x801, 0x80020000, 0xF, {false, false, false, false}},
                      IscCase{0x800, 0x80020000, 0xF, {true, true, true, true}},
                      IscCase{0x004, 0x80020000, 0xF, {true, true, true, true}}));

TEST_F(InstructionCache, CompiledIsolatedStoreWritesPlainTwo)
{
    fetch_cost(0x80030010);
    psx_icache_isolated_store(0x80030010, 0x804);
    // This path writes a bare 2, unlike psx_icache_isc_store, which keeps the address in the
    // invalid tag.
    for (u32 j = 0; j < 4; j++)
        EXPECT_EQ(tag(0x80030010 + 4 * j), 2u);
    fetch_cost(0x80030010);
    psx_icache_isolated_store(0x80030010, 0x800);
    EXPECT_EQ(tag(0x80030010), 0x80030010u);
}

TEST_F(InstructionCache, LockstepReplaySkipsTheModelOutsideShadowReplay)
{
    g_ls_replay_active = 1;
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    EXPECT_EQ(tag(0x80010000), 1u);
    // A global switch, put back by hand so that later code runs with the model on.
    g_ls_replay_active = 0;
}

TEST_F(InstructionCache, FullSnapshotRoundTrips)
{
    fetch_cost(0x80040000);
    std::vector<u8> image(psx_icache_snapshot_bytes());
    ASSERT_EQ(image.size(), PSX_ICACHE_SNAPSHOT_BYTES);
    psx_icache_snapshot_write(image.data());
    // Emptied in between, so the checks below can pass only if the image brought the line back.
    psx_icache_reset();
    ASSERT_EQ(psx_icache_snapshot_read(image.data(), (u32)image.size()), 1);
    EXPECT_EQ(tag(0x80040004), 0x80040004u);
    EXPECT_EQ(g_psx_icache_held[(0x80040004 >> 2) & 0x3FF], 1u);
}

TEST_F(InstructionCache, TagsOnlySnapshotRebuildsDataFromRam)
{
    fetch_cost(0x80040000);
    // Lands in entries 4 to 7, clear of the RAM line in entries 0 to 3, so both survive into the
    // snapshot.
    fetch_cost(0x9FC00010);
    std::vector<u8> image(PSX_ICACHE_SNAPSHOT_BYTES);
    psx_icache_snapshot_write(image.data());
    psx_icache_reset();
    // The same image is passed with the shorter length, which makes the reader take the tags alone
    // and fetch the words from RAM again. The BIOS line has no RAM behind it and stays without
    // data.
    ASSERT_EQ(psx_icache_snapshot_read(image.data(), PSX_ICACHE_SNAPSHOT_TAGS_BYTES), 1);
    const u32 e = (0x80040008 >> 2) & 0x3FF;
    EXPECT_EQ(g_psx_icache_held[e], 1u);
    EXPECT_EQ(g_psx_icache_data[e], 0x10040008u);
    EXPECT_EQ(g_psx_icache_held[(0x9FC00010 >> 2) & 0x3FF], 0u);
}

TEST_F(InstructionCache, SnapshotsThatAreRefused)
{
    std::vector<u8> image(PSX_ICACHE_SNAPSHOT_BYTES);
    psx_icache_snapshot_write(image.data());
    EXPECT_EQ(psx_icache_snapshot_validate(nullptr, PSX_ICACHE_SNAPSHOT_BYTES), 0);
    EXPECT_EQ(psx_icache_snapshot_validate(image.data(), 9215), 0);
    EXPECT_EQ(psx_icache_snapshot_validate(image.data(), 4097), 0);
    // One byte with the value 2 is enough to refuse an image of the correct length.
    image[8192 + 17] = 2;
    EXPECT_EQ(psx_icache_snapshot_validate(image.data(), PSX_ICACHE_SNAPSHOT_BYTES), 0);
    fetch_cost(0x80010000);
    // Taken after a fetch, so the live tags differ from the image and even a partial restore would
    // show.
    std::vector<u32> before(g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_WORDS);
    EXPECT_EQ(psx_icache_snapshot_read(image.data(), PSX_ICACHE_SNAPSHOT_BYTES), 0);
    EXPECT_EQ(std::vector<u32>(g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_WORDS), before);
}

TEST_F(InstructionCache, RederiveWithoutRamClearsHeldFlags)
{
    fetch_cost(0x80010000);
    psx_icache_attach_ram(nullptr, 0);
    psx_icache_rederive_data();
    EXPECT_EQ(g_psx_icache_held[(0x80010000 >> 2) & 0x3FF], 0u);
}

TEST_F(InstructionCache, ShadowReplaySwapsTheCacheInAndOut)
{
    // Replay needs a recording to go back to; without one it is refused and the cache stays as it
    // was.
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
    EXPECT_EQ(tag(0x80010000), 1u);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch_cost(0x80010000);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    // Replay starts from the cache as it was when recording began, so the line fetched since then
    // is missing.
    EXPECT_EQ(tag(0x80010000), 1u);
    g_ls_replay_active = 1;
    // Unlike in the lockstep test above, the model runs here although g_ls_replay_active is set,
    // because a shadow replay is open.
    psx_icache_fetch(&cpu, 0x80050040);
    EXPECT_EQ(tag(0x80050040), 0x80050040u);
    g_ls_replay_active = 0;
    psx_icache_shadow_replay_end();
    // Ending the replay restores the recorded run's cache and drops what the replay itself
    // fetched.
    EXPECT_EQ(tag(0x80010000), 0x80010000u);
    EXPECT_EQ(tag(0x80050040), 1u);
}

TEST_F(InstructionCache, StepBoundaryHookSeesFlushedCycle)
{
    // Static because the hook is a plain function pointer, and a lambda converts to one only if it
    // captures nothing.
    static u64 s_cycle_seen;
    static u32 s_pc_seen;
    s_cycle_seen = 0;
    // These 5 cycles wait in the batch. The hook must see them already added to the clock, but not
    // yet the 7 cycles of the miss that follows.
    psx_cyc_charge(5);
    g_psx_cpu_step_boundary_callback = [](CPUState *, u32 pc, u64 cycle) {
        s_pc_seen = pc;
        s_cycle_seen = cycle;
    };
    EXPECT_EQ(psx_cpu_step_boundary_enabled(0), 1);
    psx_icache_fetch(&cpu, 0x80010000);
    EXPECT_EQ(s_pc_seen, 0x80010000u);
    EXPECT_EQ(s_cycle_seen, 5u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    g_ls_replay_active = 1;
    EXPECT_EQ(psx_cpu_step_boundary_enabled(0), 0);
    EXPECT_EQ(psx_cpu_step_boundary_enabled(1), 1);
    g_ls_replay_active = 0;
    g_psx_cpu_step_boundary_callback = nullptr;
}

} // namespace
