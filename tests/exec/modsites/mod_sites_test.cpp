// The draw-distance clamp table and the immediate-operand sites: caps with their messages,
// dropped records, lookup by physical address and expected word, and the selector rules of a
// session (activation only, nothing but 0 online).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/draw_distance.h"
#include "exec/mod_immediate.h"

namespace {

constexpr u32 kAddiuV0Five = 0x24020005u; // addiu v0, zero, 5
constexpr u32 kOriT0Five = 0x34080005u;   // ori t0, zero, 5

// Sites, selectors and the clamp request are shared by the whole process, so they are cleared
// before a test and again after it.
class ModSites : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        psx_mod_set_draw_distance_clamp(0);
        psx_mod_immediate_set_sites(nullptr, 0);
        psx_mod_immediate_reset();
    }
    // Sets selectors as a plug-in does while it activates.
    static int choose(u32 index, u32 value)
    {
        psx_mod_immediate_begin_activation();
        const int stored = psx_mod_set_immediate_selector(index, value);
        psx_mod_immediate_end_activation();
        return stored;
    }
};

ZIDOviImmediateSite site(u32 address, u32 expected, u32 selector, std::vector<u16> values)
{
    // The count is the full length of the list, while the loop copies at most 15 values, so a
    // longer list yields a record whose count is out of range.
    ZIDOviImmediateSite s{address, expected, selector, static_cast<u32>(values.size()), {}};
    for (size_t i = 0; i < values.size() && i < 15; ++i)
        s.values[i] = values[i];
    return s;
}

TEST_F(ModSites, ThreeHundredClampSitesKeepTheFirst256WithTheMessage)
{
    // Listed from the highest address down, so the first 256 listed are the highest ones.
    std::vector<PSXDrawDistanceClampSite> sites;
    for (u32 i = 0; i < 300; ++i)
        sites.push_back({0x80010000u + 4 * (299 - i), 0x1000u + i, 2, 500});
    ::testing::internal::CaptureStderr();
    // The answer is the number of sites kept. The cut has to come before any sorting by address,
    // or the 256 lowest addresses would stay and 0x800104AC would be lost.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quillfern: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
    // Listed first (i = 0) at 0x800104AC; the 256th (i = 255) at 0x800100B0; the 257th is gone.
    EXPECT_NE(psx_draw_distance_clamp_find(0x800104ACu, 0x1000u), nullptr);
    EXPECT_NE(psx_draw_distance_clamp_find(0x800100B0u, 0x10FFu), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x800100ACu, 0x1100u), nullptr);
}

TEST_F(ModSites, ClampLookupIsByPhysicalAddressAndOnlyTheFirstSiteOfAnAddressCounts)
{
    // The first two sites share the physical address 0x00020000. The first one hides the second,
    // so the word 0x2222 finds nothing there even though it is listed.
    const PSXDrawDistanceClampSite sites[] = {
        {0xA0020000u, 0x1111u, 4, 100}, {0x80020000u, 0x2222u, 5, 200}, {0x80010000u, 0x3333u, 6, 300}};
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites, 3), 3);
    struct Case {
        u32 address, word;
        int found_max; // -1: no site
    };
    for (const Case &c : {Case{0x00010000u, 0x3333u, 300}, Case{0x80020000u, 0x1111u, 100},
                          Case{0x80020000u, 0x2222u, -1}, Case{0x80010000u, 0x1111u, -1},
                          Case{0x80010004u, 0x3333u, -1}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.word);
        const PSXDrawDistanceClampSite *found = psx_draw_distance_clamp_find(c.address, c.word);
        if (c.found_max < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->max, static_cast<u32>(c.found_max));
            // Addresses are stored in physical form, whichever segment the site was listed with.
            EXPECT_EQ(found->address, c.address & 0x1FFFFFFFu);
        }
    }
}

TEST_F(ModSites, ClampIsLiveOnlyWhenRequestedAndSitesExist)
{
    // The answer tells whether sites exist, not whether the clamp is on: 0 here with the request
    // stored, and 1 further down when it is switched off with one site installed.
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);

    const PSXDrawDistanceClampSite one{0x80010000u, 1, 2, 3};
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(&one, 1), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1) << "installing sites updates the live flag";
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    // A negative count is taken as an empty list and removes the site installed before.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(&one, -1), 0);
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 0);
}

TEST_F(ModSites, ImmediateRecordsOutsideTheirRangesAreDroppedAndNotCounted)
{
    // Selectors 0 and 63 are the two ends of the valid range, and both records are kept.
    std::vector<ZIDOviImmediateSite> sites = {site(0x80010000u, kAddiuV0Five, 0, {7}),
                                              site(0x80010004u, kAddiuV0Five, 63, {7})};
    ZIDOviImmediateSite no_values = site(0x80010008u, kAddiuV0Five, 1, {});
    ZIDOviImmediateSite sixteen_values = site(0x8001000Cu, kAddiuV0Five, 1, {1});
    // Set by hand, since a record has room for 15 alternatives and 16 is the first count beyond
    // that.
    sixteen_values.value_count = 16;
    ZIDOviImmediateSite selector_64 = site(0x80010010u, kAddiuV0Five, 64, {7});
    sites.insert(sites.end(), {no_values, sixteen_values, selector_64});
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), static_cast<int>(sites.size())), 2);
    EXPECT_EQ(psx_mod_immediate_site_count(), 2);
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), -3), 0);
}

TEST_F(ModSites, MoreThan4096ImmediatesLookOnlyAtTheFirst4096)
{
    std::vector<ZIDOviImmediateSite> sites(4100, site(0x80010000u, kAddiuV0Five, 0, {7}));
    for (u32 i = 0; i < sites.size(); ++i)
        sites[i].address += 4 * i;
    sites[0].value_count = 0; // dropped: 4,095 of the first 4,096 remain
    ::testing::internal::CaptureStderr();
    // The list is cut to 4096 before records are dropped. Were it the other way round, record 4096
    // would fill the gap and the answer would be 4096.
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), 4100), 4095);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quillfern: [[mod_immediate.sites]] lists 4100 sites; keeping the first 4096\n");
}

TEST_F(ModSites, PatchReplacesTheLowHalfWithTheChosenAlternative)
{
    const ZIDOviImmediateSite sites[] = {
        site(0x80010000u, kAddiuV0Five, 5, {7, 9}),
        // Same address, other expected word: chosen only for that word.
        site(0xA0010000u, kOriT0Five, 6, {0xBEEF}),
        site(0x80010010u, kAddiuV0Five, 5, {7}),
    };
    // All three are kept: for immediates a shared physical address is no conflict, because the
    // expected word tells the sites apart.
    ASSERT_EQ(psx_mod_immediate_set_sites(sites, 3), 3);
    EXPECT_EQ(g_psx_mod_immediate_live, 0) << "no selector set yet";
    EXPECT_EQ(psx_mod_immediate_patch(0x80010000u, kAddiuV0Five), kAddiuV0Five);

    // Selector 6 keeps this value through the whole loop below, which changes selector 5 alone.
    // That is why the ORI word is patched even in a case where selector 5 is 0.
    ASSERT_EQ(choose(6, 1), 1);
    EXPECT_EQ(g_psx_mod_immediate_live, 1);
    struct Case {
        const char *what;
        u32 selector5;
        u32 address, word, patched;
    };
    // Selectors count from 1: with the alternatives 7 and 9, selector 1 gives 0x24020007 and 2
    // gives 0x24020009. A selector beyond a site's count leaves the word unchanged.
    for (const Case &c : {
             Case{"value 1 of two", 1, 0x80010000u, kAddiuV0Five, 0x24020007u},
             Case{"value 2 of two", 2, 0x00010000u, kAddiuV0Five, 0x24020009u},
             Case{"value 3 of two leaves the word", 3, 0x80010000u, kAddiuV0Five, kAddiuV0Five},
             Case{"value 2 of one leaves the word", 2, 0x80010010u, kAddiuV0Five, kAddiuV0Five},
             Case{"selector 0 leaves the word", 0, 0x80010000u, kAddiuV0Five, kAddiuV0Five},
             Case{"the other word at the address uses its own site", 0, 0x80010000u, kOriT0Five, 0x3408BEEFu},
             Case{"a word no site expects", 1, 0x80010000u, 0x24030005u, 0x24030005u},
             Case{"an address without sites", 1, 0x80010004u, kAddiuV0Five, kAddiuV0Five},
         }) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(choose(5, c.selector5));
        EXPECT_EQ(psx_mod_immediate_patch(c.address, c.word), c.patched);
    }
    // Only the immediate changes: opcode and registers of a word with every high bit set stay.
    const ZIDOviImmediateSite wide = site(0x80010020u, 0xFFFF1234u, 7, {0x0001});
    // The new list replaces the earlier three sites.
    ASSERT_EQ(psx_mod_immediate_set_sites(&wide, 1), 1);
    ASSERT_TRUE(choose(7, 1));
    EXPECT_EQ(psx_mod_immediate_patch(0x80010020u, 0xFFFF1234u), 0xFFFF0001u);
}

TEST_F(ModSites, SelectorsChangeOnlyDuringActivationAndOnlyToZeroOnline)
{
    const ZIDOviImmediateSite one = site(0x80010000u, kAddiuV0Five, 5, {7, 9});
    ASSERT_EQ(psx_mod_immediate_set_sites(&one, 1), 1);

    // Outside activation both calls do nothing, online or not.
    for (int online : {0, 1}) {
        psx_mod_immediate_begin_session(online);
        EXPECT_EQ(psx_mod_set_immediate_selector(5, 0), 0);
        EXPECT_EQ(psx_mod_set_immediate_selector(5, 2), 0);
        EXPECT_EQ(psx_mod_immediate_selector(5), 0u);
        EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    }

    psx_mod_immediate_begin_session(1);
    // Choosing 0 online is allowed and keeps the session valid.
    EXPECT_EQ(choose(5, 0), 1);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    // Any other value online is refused: the selector stays 0 and the session is marked invalid
    // until a new one begins or a reset.
    EXPECT_EQ(choose(5, 2), 0);
    EXPECT_EQ(psx_mod_immediate_selector(5), 0u);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    // A new session is valid again; offline the choice stands.
    psx_mod_immediate_begin_session(0);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    EXPECT_EQ(choose(5, 2), 1);
    EXPECT_EQ(psx_mod_immediate_select(5), 2u);
    EXPECT_EQ(g_psx_mod_immediate_live, 1);
}

TEST_F(ModSites, SelectorBoundsAndResets)
{
    const ZIDOviImmediateSite one = site(0x80010000u, kAddiuV0Five, 63, {7});
    psx_mod_immediate_begin_session(0);
    EXPECT_EQ(choose(63, 1), 0) << "stored, but no site exists yet";
    // The choice is remembered while no site exists, so installing one later makes the patching
    // live without choosing again.
    EXPECT_EQ(psx_mod_immediate_selector(63), 1u);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    ASSERT_EQ(psx_mod_immediate_set_sites(&one, 1), 1);
    EXPECT_EQ(g_psx_mod_immediate_live, 1) << "installing sites updates the live flag";

    // 64 is one past the last selector and 16 one past the highest value; neither is stored.
    EXPECT_EQ(choose(64, 1), 0);
    EXPECT_EQ(choose(0, 16), 0);
    EXPECT_EQ(psx_mod_immediate_selector(0), 0u);
    // Reading a selector out of range answers 0, which means no replacement.
    EXPECT_EQ(psx_mod_immediate_select(64), 0u);
    EXPECT_EQ(psx_mod_immediate_select(0xFFFFFFFFu), 0u);

    psx_mod_immediate_begin_session(1);
    EXPECT_EQ(psx_mod_immediate_selector(63), 0u) << "a session starts with every selector clear";
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    // Refused because the session is online, which also makes it invalid. The reset that follows
    // has to undo both, and the last check shows it by storing the same value.
    EXPECT_EQ(choose(63, 1), 0);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    psx_mod_immediate_reset();
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    EXPECT_EQ(choose(63, 1), 1) << "the reset leaves the online flag clear";
}

} // namespace
