// The HD draw cache's table without GL: a fake texture maker hands out names and records what the
// table asks of the GL side (flush, delete, note), in order. The budget variable's values, the hint
// slot, hits, misses and insertion, least-recently-used eviction under a 64 MiB budget, what is
// never cached, keys sharing a hint slot, residency queries that leave the clock alone, clearing,
// and a querying thread beside the inserting one (also built with ThreadSanitizer).
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_hd_cache.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

// Runs the HD draw cache against four recording callbacks instead of GL, so a test can compare the
// exact order of the cache's requests. Images travel from image() through insert() to
// hd_cache_texture, which calls back through kOps, and the callbacks append to g_log. The cache
// table, its clock and its budget outlive a single test, as do the globals here, so the HdCache
// fixture clears the table and rereads the budget before and after each test. The log and the name
// counter have no lock, so they belong to the inserting thread.
std::vector<std::string> g_log;
u32 g_next_tex = 1;
// While set, fake_make returns 0 before it logs or takes a name, so a refused make leaves no trace
// in g_log.
bool g_refuse_make = false;

// Names start at 1 because 0 means no texture. In a test that inserts keys 1, 2, 3 in order, name
// and key therefore coincide, which is why "drop 2" can stand for key 2.
u32 fake_make(const GpuHdTextureImage *image)
{
    if (g_refuse_make) return 0;
    g_log.push_back("make " + std::to_string(image->key));
    return g_next_tex++;
}
void fake_drop(u32 tex) { g_log.push_back("drop " + std::to_string(tex)); }
void fake_flush() { g_log.push_back("flush"); }
void fake_note(int evicted) { g_log.push_back(evicted ? "note evicted" : "note upload"); }

// The last value is max_dim, the longest side accepted: 4096 passes and 4097 is refused.
constexpr HdCacheOps kOps{fake_make, fake_drop, fake_flush, fake_note, 4096};

const u8 kPixel[4] = {1, 2, 3, 4};

// Builds an image the cache accepts by default: tightly packed rows of 4 bytes a pixel and a
// native extent that is not zero. The tests for refused images spoil one of these at a time.
GpuHdTextureImage image(u64 key, s32 w, s32 h, u64 generation = 0)
{
    GpuHdTextureImage img{};
    img.pixels = kPixel; // the fake maker never reads them
    img.width = w;
    img.height = h;
    img.stride = 4 * w;
    img.key = key;
    img.generation = generation;
    img.native_w = 64;
    img.native_h = 64;
    return img;
}

class HdCache : public ::testing::Test {
protected:
    // The clear takes no drop callback since the textures are mere numbers. The variable has to be
    // set before the reread, which is what brings it into force, and the name counter restarts so
    // that expected names are the same whatever ran before.
    void SetUp() override
    {
        hd_cache_clear(nullptr);
        setenv("PSX_HD_GL_CACHE_MIB", "64", 1);
        hd_cache_reread_budget();
        g_log.clear();
        g_next_tex = 1;
        g_refuse_make = false;
    }
    // The reread must follow unsetenv, or the 64 MiB budget would stay in force for later tests.
    void TearDown() override
    {
        hd_cache_clear(nullptr);
        unsetenv("PSX_HD_GL_CACHE_MIB");
        hd_cache_reread_budget();
    }
    // The default size is 2048 x 2048 x 4 bytes = 16 MiB, a quarter of the fixture's budget.
    u32 insert(u64 key, s32 w = 2048, s32 h = 2048, u64 generation = 0)
    {
        GpuHdTextureImage img = image(key, w, h, generation);
        return hd_cache_texture(&img, &kOps);
    }
};

constexpr u64 kMiB = 1024ull * 1024ull;

TEST(HdCacheBudget, TheVariableIsClampedAndWrongValuesGiveTheFloor)
{
    // Unset gives 2048 MiB, yet an empty string counts as a wrong value and gives the floor of 64.
    // Trailing letters spoil the whole number, so "12abc" is not 12. The long run of nines exceeds
    // 64 bits and must end at the ceiling of 16384, not wrap round to something small.
    struct Row {
        const char *value;
        u64 mib;
    } rows[] = {{nullptr, 2048}, {"10", 64}, {"x", 64}, {"99999", 16384}, {"64", 64}, {"16384", 16384},
                {"100", 100}, {"", 64}, {"-5", 64}, {"12abc", 64}, {"99999999999999999999999", 16384}};
    for (const Row &r : rows)
        EXPECT_EQ(hd_cache_budget_for(r.value), r.mib * kMiB) << (r.value ? r.value : "unset");
}

TEST(HdCacheHint, TheSlotIsTheTopThirteenBitsOfTheMixedKey)
{
    // Worked out by hand from the two constants: key 1 keeps 0xD6E8FEB86659FD93, whose top 13
    // bits are 0x1ADD.
    EXPECT_EQ(hd_cache_hint_slot(1, 0), 6877u);
    // The generation takes part in the mix: key 0 with generation 1 has a slot of its own.
    // Thirteen bits give slots 0 to 8191.
    EXPECT_EQ(hd_cache_hint_slot(0, 1), 2465u);
    EXPECT_EQ(hd_cache_hint_slot(0x123456789ABCDEF0ull, 7), 2458u);
}

TEST_F(HdCache, AHitReturnsTheSameTextureAndAdvancesTheClock)
{
    const u32 tex = insert(10, 16, 16);
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"make 10", "note upload"}));
    // 16 x 16 pixels of 4 bytes are 1,024 bytes.
    EXPECT_EQ(hd_cache_bytes(), 16u * 64u);
    const u64 clock = hd_cache_clock();
    EXPECT_EQ(insert(10, 16, 16), tex);
    EXPECT_EQ(hd_cache_clock(), clock + 1);
    EXPECT_EQ(hd_cache_entry(0).last_use, clock + 1);
    EXPECT_EQ(g_log.size(), 2u) << "a hit makes nothing";
    // The same key under generation 1 takes a second entry. The hint for generation 0 still reads
    // 1, that is entry 0, as 0 is kept for an empty slot.
    EXPECT_NE(insert(10, 16, 16, 1), tex) << "another generation is another image";
    EXPECT_EQ(hd_cache_hint(hd_cache_hint_slot(10, 0)), 1) << "hint values are index + 1";
}

TEST_F(HdCache, AtSixtyFourMiBTheFifthBigImageEvictsTheOldest)
{
    for (u64 key = 1; key <= 4; ++key) ASSERT_NE(insert(key), 0u) << key;
    EXPECT_EQ(hd_cache_bytes(), 64 * kMiB) << "four 16 MiB images fill the budget exactly";
    insert(1); // key 1 is now the newest; key 2 the oldest
    g_log.clear();
    const u32 tex = insert(5);
    ASSERT_NE(tex, 0u);
    // Texture 2 belongs to key 2, the least recently used once key 1 was hit again. The old
    // texture goes before the new one is made, so the total never passes the budget in between.
    EXPECT_EQ(g_log, (std::vector<std::string>{"flush", "drop 2", "note evicted", "make 5", "note upload"}))
        << "what may still draw with the texture is flushed before it goes";
    s32 w = 0, h = 0;
    EXPECT_EQ(hd_cache_lookup_size(2, 0, &w, &h), 0);
    // Key 2 was the second insertion and sat in entry 1.
    EXPECT_EQ(hd_cache_entry(1).key, 5u) << "the freed entry takes the new image";
    EXPECT_EQ(hd_cache_bytes(), 64 * kMiB);
}

TEST_F(HdCache, HalfBudgetImagesEvictOneAtATime)
{
    // A budget of 64 MiB with images of 32 MiB: the third insertion evicts exactly the oldest.
    ASSERT_NE(insert(1, 4096, 2048), 0u);
    // 4096 x 2048 x 4 bytes is 32 MiB, so two images fill the budget and dropping one makes just
    // enough room for the third.
    ASSERT_NE(insert(2, 4096, 2048), 0u);
    g_log.clear();
    ASSERT_NE(insert(3, 4096, 2048), 0u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"flush", "drop 1", "note evicted", "make 3", "note upload"}));
}

TEST_F(HdCache, ImagesThatCannotBeCachedAreNeverMade)
{
    struct Row {
        const char *what;
        GpuHdTextureImage img;
    };
    std::vector<Row> rows;
    GpuHdTextureImage img = image(1, 16, 16);
    img.stride = 4 * 16 + 4;
    rows.push_back({"stride not 4 x width", img});
    img = image(2, 16, 16);
    img.pixels = nullptr;
    rows.push_back({"no pixels", img});
    img = image(3, 0, 16);
    rows.push_back({"no width", img});
    img = image(4, 16, 16);
    img.native_h = 0;
    rows.push_back({"no native extent", img});
    rows.push_back({"a side beyond the GPU's", image(5, 4097, 16)});
    // One row of 8192 pixels is 32 KiB, so 2048 rows make exactly 64 MiB and the 2049th goes over.
    // The limit on sides is raised to 16384 for this row, leaving the budget as the one reason to
    // refuse.
    rows.push_back({"larger than the budget (sides the GPU takes)", image(6, 8192, 2049)});
    HdCacheOps ops = kOps;
    ops.max_dim = 16384;
    for (Row &r : rows) {
        // The 4097-pixel side needs the lower limit to be refused; the limit goes back up after
        // each row.
        if (r.img.key == 5) ops.max_dim = 4096;
        EXPECT_EQ(hd_cache_texture(&r.img, &ops), 0u) << r.what;
        EXPECT_EQ(hd_cache_texture(&r.img, &ops), 0u) << r.what << ", asked again";
        ops.max_dim = 16384;
    }
    // An empty log also shows that nothing was flushed or evicted to make room for an image that
    // was then refused.
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(hd_cache_bytes(), 0u);
}

TEST_F(HdCache, AFailedUploadLeavesTheEntryFree)
{
    g_refuse_make = true;
    EXPECT_EQ(insert(1, 16, 16), 0u);
    EXPECT_EQ(hd_cache_entry(0).tex, 0u);
    EXPECT_EQ(hd_cache_bytes(), 0u);
    g_refuse_make = false;
    EXPECT_NE(insert(1, 16, 16), 0u) << "the next draw tries again";
}

// Another key whose hint slot is key's (searched, as the mix spreads keys evenly).
u64 sharing_key(u64 key)
{
    // Both keys are looked up with generation 0, as the slot depends on it. With 8,192 slots the
    // search takes about that many tries.
    const u32 slot = hd_cache_hint_slot(key, 0);
    for (u64 k = key + 1;; ++k)
        if (hd_cache_hint_slot(k, 0) == slot) return k;
}

// The sizes 8 x 4 and 4 x 8 hold equally many bytes but tell the two entries apart, so a lookup
// that trusted the shared hint without comparing keys would report the wrong size.
TEST_F(HdCache, KeysSharingAHintSlotStayFindableAndTheScanTakesTheHint)
{
    const u64 a = 1000, b = sharing_key(a);
    const u32 slot = hd_cache_hint_slot(a, 0);
    const u32 tex_a = insert(a, 8, 4);
    const u32 tex_b = insert(b, 4, 8);
    EXPECT_EQ(hd_cache_hint(slot), 2) << "the newer insertion holds the hint";
    s32 w = 0, h = 0;
    ASSERT_EQ(hd_cache_lookup_size(a, 0, &w, &h), 1);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(hd_cache_hint(slot), 1) << "the scan's hit takes the hint";
    EXPECT_EQ(insert(b, 4, 8), tex_b);
    EXPECT_EQ(hd_cache_hint(slot), 2);
    EXPECT_EQ(insert(a, 8, 4), tex_a);
}

TEST_F(HdCache, QueriesLeaveTheClockAndTheEvictionOrderAlone)
{
    for (u64 key = 1; key <= 4; ++key) insert(key);
    const u64 clock = hd_cache_clock();
    s32 w = 0, h = 0;
    // If a query counted as a use, key 1 would become the newest here and the insertion below
    // would drop key 2 instead.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hd_cache_lookup_size(1, 0, &w, &h), 1);
    EXPECT_EQ(w, 2048);
    EXPECT_EQ(hd_cache_clock(), clock);
    EXPECT_EQ(hd_cache_lookup_size(9, 0, &w, &h), 0);
    g_log.clear();
    insert(5);
    // Index 0 of the log is the flush that comes before the drop.
    EXPECT_EQ(g_log[1], "drop 1") << "key 1 is still the oldest";
}

TEST_F(HdCache, ClearingDropsEveryTextureAndZeroesTheTable)
{
    const u32 a = insert(1, 16, 16);
    const u32 b = insert(2, 16, 16);
    g_log.clear();
    hd_cache_clear(fake_drop);
    // Textures are dropped in the order of their entries, which here is the order of insertion.
    EXPECT_EQ(g_log, (std::vector<std::string>{"drop " + std::to_string(a), "drop " + std::to_string(b)}));
    EXPECT_EQ(hd_cache_bytes(), 0u);
    for (int i = 0; i < HD_CACHE_ENTRIES; ++i) ASSERT_EQ(hd_cache_entry(i).tex, 0u) << i;
    for (u32 s = 0; s < HD_CACHE_HINTS; ++s) ASSERT_EQ(hd_cache_hint(s), 0) << s;
    EXPECT_EQ(hd_cache_lookup_size(1, 0, nullptr, nullptr), 0);
}

// A clear with nothing stored since the last one leaves the table untouched; whatever is stored
// after it is dropped by the next one, cycle after cycle.
TEST_F(HdCache, EachClearDropsWhatWasStoredSinceTheLastOne)
{
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        hd_cache_clear(fake_drop);
        EXPECT_TRUE(g_log.empty()) << "nothing stored, nothing dropped";
        const u32 tex = insert(10 + (u64)cycle, 16, 16);
        g_log.clear();
        hd_cache_clear(fake_drop);
        EXPECT_EQ(g_log, (std::vector<std::string>{"drop " + std::to_string(tex)}));
        EXPECT_EQ(hd_cache_bytes(), 0u);
        EXPECT_EQ(hd_cache_lookup_size(10 + (u64)cycle, 0, nullptr, nullptr), 0);
        for (int i = 0; i < HD_CACHE_ENTRIES; ++i) ASSERT_EQ(hd_cache_entry(i).tex, 0u) << i;
        for (u32 slot = 0; slot < HD_CACHE_HINTS; ++slot) ASSERT_EQ(hd_cache_hint(slot), 0) << slot;
        g_log.clear();
    }
}

// Twelve keys of 16 MiB go round in a budget that holds four, so each insertion misses and, from
// the fifth on, evicts while the other thread looks keys up. The asking thread touches just its
// own locals and the atomics, never g_log.
TEST_F(HdCache, AQueryingThreadRunsBesideInsertionAndEviction)
{
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread asker([&] {
        while (!done.load()) {
            s32 w = 0, h = 0;
            for (u64 key = 1; key <= 12; ++key) {
                if (!hd_cache_lookup_size(key, 0, &w, &h)) continue;
                // A hit must report the full width: an entry seen half written or half cleared
                // would show up here.
                EXPECT_EQ(w, 2048);
                seen.fetch_add(1);
            }
        }
    });
    for (int round = 0; round < 50; ++round)
        for (u64 key = 1; key <= 12; ++key) ASSERT_NE(insert(key), 0u);
    // The flag has to be set before the join, since the asking thread loops until it sees it.
    done.store(true);
    asker.join();
    EXPECT_LE(hd_cache_bytes(), 64 * kMiB);
}

} // namespace
