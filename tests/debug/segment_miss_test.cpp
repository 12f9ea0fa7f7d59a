// Segment misses and the publish-site ring.
#include <set>

#include <gtest/gtest.h>

#include "debug/segment_miss.h"

namespace {

// has_function receives nothing but an address, so the set it looks in has to live at namespace
// scope. SetUp empties it, since it would otherwise carry one test's functions into the next.
std::set<u32> g_functions;

int has_function(u32 address) { return g_functions.count(address) ? 1 : 0; }

// The miss ring and its unique table keep their contents between calls. The tests assert exact
// totals and read record 0, so they hold only from a reset state; the second reset leaves nothing
// behind for other tests in the same program.
class SegmentMiss : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_segment_miss_reset();
        g_functions.clear();
    }
    void TearDown() override { psx_segment_miss_reset(); }
};

TEST_F(SegmentMiss, TheHomeIsTheFirstAliasWithCode)
{
    // 0xA0010000, 0x80010000 and 0x00010000 differ only in their top three bits. With code at
    // 0x80010000 alone, that address is the home; once 0x00010000 has code too it wins, so the low
    // alias is tried first.
    g_functions = {0x80010000u};
    EXPECT_EQ(psx_segment_miss_note(0xA0010000u, has_function, 1, 2, 3), 0x80010000u);
    g_functions.insert(0x00010000u);
    EXPECT_EQ(psx_segment_miss_note(0xA0010000u, has_function, 1, 2, 3), 0x00010000u);
    // Both misses name the same address, so the total rises twice and the unique count once, even
    // though the homes differ.
    EXPECT_EQ(psx_segment_miss_total(), 2u);
    EXPECT_EQ(psx_segment_miss_unique(), 1u);
    // The first record keeps the home found when it was made; adding a function later doesn't
    // rewrite it.
    const PsxSegmentMiss first = psx_segment_miss_get(0);
    EXPECT_EQ(first.seq, 0u);
    EXPECT_EQ(first.address, 0xA0010000u);
    EXPECT_EQ(first.home, 0x80010000u);
    EXPECT_EQ(first.context1, 1u);
    EXPECT_EQ(first.context2, 2u);
    EXPECT_EQ(first.value, 3u);
    EXPECT_EQ(first.kind, 0u);
}

TEST_F(SegmentMiss, NothingIsRecordedWhenTheAddressHasCodeOrThereIsNoTest)
{
    g_functions = {0x80010000u};
    // A return of 0 doesn't tell whether a miss was recorded: it comes back for an address with
    // code, for a null test and for a miss without a home. Only the total separates them, staying
    // at 0 here and going to 1 below.
    EXPECT_EQ(psx_segment_miss_note(0x80010000u, has_function, 0, 0, 0), 0u);
    EXPECT_EQ(psx_segment_miss_note(0xA0010000u, nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(psx_segment_miss_total(), 0u);
    // No alias with code: still a miss, with home 0.
    EXPECT_EQ(psx_segment_miss_note(0xA0020000u, has_function, 0, 0, 0), 0u);
    EXPECT_EQ(psx_segment_miss_total(), 1u);
    EXPECT_EQ(psx_segment_miss_home(0x80010000u, has_function), 0u) << "the address itself is no alias";
    EXPECT_EQ(psx_segment_miss_home(0x00010000u, has_function), 0x80010000u);
}

TEST_F(SegmentMiss, AddressZeroGoesIntoTheRingButIsNeverCounted)
{
    psx_segment_miss_record(0, 0x80000000u, 0, 0, 0);
    EXPECT_EQ(psx_segment_miss_total(), 1u);
    EXPECT_EQ(psx_segment_miss_unique(), 0u);
    EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, nullptr, nullptr, 8), 0);
}

TEST_F(SegmentMiss, TheSummaryOrdersByCountThenAddress)
{
    // The recording order is deliberately unlike the expected one. The single-count address comes
    // first and 0x2000 precedes 0x1000, so the result 0x1000, 0x2000, 0xA0003000 needs both the
    // descending count and the ascending address as tie-break.
    psx_segment_miss_record_kind(PSX_SEGMENT_MISS_BIOS, 0xA0003000u, 0xBFC03000u, 0, 0, 0);
    psx_segment_miss_record(0x00002000u, 0x80002000u, 0, 0, 0);
    psx_segment_miss_record(0x00001000u, 0x80001000u, 0, 0, 0);
    psx_segment_miss_record(0x00002000u, 0x80002000u, 0, 0, 0);
    psx_segment_miss_record(0x00001000u, 0x80001000u, 0, 0, 0);
    u32 addresses[4] = {}, homes[4] = {}, kinds[4] = {};
    u64 counts[4] = {};
    ASSERT_EQ(psx_segment_miss_summary(addresses, homes, counts, kinds, 4), 3);
    EXPECT_EQ(addresses[0], 0x00001000u);
    EXPECT_EQ(addresses[1], 0x00002000u);
    EXPECT_EQ(addresses[2], 0xA0003000u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[2], 1u);
    EXPECT_EQ(homes[1], 0x80002000u);
    EXPECT_EQ(kinds[2], 1u);
    EXPECT_STREQ(psx_segment_miss_kind_name(kinds[2]), "bios");
    EXPECT_STREQ(psx_segment_miss_kind_name(0), "game");
    // A kind outside the known values is named like kind 0.
    EXPECT_STREQ(psx_segment_miss_kind_name(7), "game");
    // With room for one row the call returns the rows written, 1, not the three addresses known.
    // Null output arrays are skipped.
    EXPECT_EQ(psx_segment_miss_summary(addresses, nullptr, nullptr, nullptr, 1), 1);
    EXPECT_EQ(addresses[0], 0x00001000u);
}

TEST_F(SegmentMiss, TheUniqueTableStopsCountingWhenFull)
{
    // The addresses start at 4 because address 0 would not be counted. The last five find the
    // table full and raise only the total.
    for (u32 i = 1; i <= PSX_SEGMENT_MISS_UNIQUE_ENTRIES + 5; ++i) psx_segment_miss_record(i * 4, 0, 0, 0, 0);
    EXPECT_EQ(psx_segment_miss_unique(), PSX_SEGMENT_MISS_UNIQUE_ENTRIES);
    EXPECT_EQ(psx_segment_miss_total(), PSX_SEGMENT_MISS_UNIQUE_ENTRIES + 5u);
    // An address already in the full table still counts: 4 reaches 2 while the others stay at 1,
    // which puts it at the head of the summary.
    psx_segment_miss_record(4, 0, 0, 0, 0);
    u64 counts[1] = {};
    u32 addresses[1] = {};
    ASSERT_EQ(psx_segment_miss_summary(addresses, nullptr, counts, nullptr, 1), 1);
    EXPECT_EQ(addresses[0], 4u);
    EXPECT_EQ(counts[0], 2u);
}

TEST(PublishRing, KeepsTheLast1024PublishesWithTheirDispatchability)
{
    // The publish ring isn't reset here, so positions are taken relative to the sequence number at
    // the start.
    const u64 base = psx_publish_seq();
    EXPECT_EQ(psx_publish_note(7, 0x80012345u, 11), 1);
    EXPECT_EQ(psx_publish_note(1, 0, 12), 0);
    EXPECT_EQ(psx_publish_note(2, 0x80000048u, 13), 0) << "the exception sentinel";
    const PsxPublishEntry *e = psx_publish_get(base);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->seq, base);
    EXPECT_EQ(e->site, 7u);
    EXPECT_EQ(e->pc, 0x80012345u);
    EXPECT_EQ(e->value, 11u);
    EXPECT_EQ(e->dispatchable, 1u);
    EXPECT_EQ(psx_publish_get(base + 1)->dispatchable, 0u);
    // Three publishes took base to base + 2; base + 3 is the next number and has no entry yet.
    EXPECT_EQ(psx_publish_get(base + 3), nullptr);

    const PsxPublishEntry *last = psx_publish_last_for(0x00012345u);
    ASSERT_NE(last, nullptr) << "matched in the low 29 bits";
    EXPECT_EQ(last->seq, base);
    psx_publish_note(5, 0xA0012345u, 14);
    EXPECT_EQ(psx_publish_last_for(0x80012345u)->value, 14u) << "the newest";
    EXPECT_EQ(psx_publish_last_for(0x80054321u), nullptr);

    // These addresses run from 0x80100000 to 0x80101000 and never match 0x12345 in the low bits.
    // Being one more than the ring holds, they push out the earlier entries and also their own
    // first one, so total - 1024 is the oldest left.
    for (u32 i = 0; i < 1025; ++i) psx_publish_note(9, 0x80100000u + 4 * i, i);
    const u64 total = psx_publish_seq();
    EXPECT_EQ(psx_publish_get(total - 1025), nullptr);
    ASSERT_NE(psx_publish_get(total - 1024), nullptr);
    EXPECT_EQ(psx_publish_get(total - 1024)->seq, total - 1024);
    EXPECT_EQ(psx_publish_last_for(0x80012345u), nullptr) << "pushed out of the ring";
}

TEST(PublishRing, SiteNames)
{
    // Numbers at both ends are checked: 0 and 11 have no name, while 10 still does.
    EXPECT_STREQ(psx_publish_site_name(0), "unknown");
    EXPECT_STREQ(psx_publish_site_name(3), "epc_delay_slot");
    EXPECT_STREQ(psx_publish_site_name(7), "rfe");
    EXPECT_STREQ(psx_publish_site_name(10), "interp_exit");
    EXPECT_STREQ(psx_publish_site_name(11), "unknown");
}

} // namespace
