// The cull-site lists: the address store (masking, cap, order, duplicates), the records with their
// expected words, the SXY fold records, the screen immediates, the automatic screen-cull
// detection and the NCLIP lists of mod plug-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "geometry/ws_config.h"
#include "geometry/ws_cull_eval.h"
#include "geometry/ws_cull_sites.h"
#include "platform/standin_calls.h"
#include "tests/exec/interp_runner.h"

namespace {

using namespace mips;

// Register numbers 11 and 12. With t0 as 8 they follow on, so registers 8 to 11 in the SXY tests
// are t0 to t3 and t4 is free to hold the fold result.
constexpr u32 t3 = 11, t4 = 12;
// r_type takes the two source registers before the destination, while these helpers keep the
// assembler order rd, rs, rt. 0x23 and 0x24 are the function codes that tell SUBU and AND apart.
constexpr u32 subu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x23); }
constexpr u32 and_(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x24); }

class WsCullSites : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        gpu_ws_cull_sites_reset();
        gpu_ws_config_reset();
        standin_calls_reset();
    }
};

// ---- Address lists ----

struct ListCase {
    // One address list behind a common face. The setter is a std::function because some lists
    // share a setter and need a lambda to pick their argument pair; the query is a plain pointer
    // because the signatures already agree.
    const char *name;
    std::function<void(const u32 *, int)> set;
    int (*query)(u32);
};

// Where one setter fills three lists, the lambda gives its siblings a null list with count 0, so a
// case puts its sites in a single list. The isolation test relies on that when it queries the
// others.
std::vector<ListCase> all_lists()
{
    return {
        {"screen_x", gpu_ws_set_cull_screen_x_sites, psx_ws_is_cull_screen_x_site},
        {"bias", [](const u32 *p, int n) { gpu_ws_set_explicit_cull_sites(p, n, nullptr, 0, nullptr, 0); },
         psx_ws_is_cull_bias_site},
        {"slti", [](const u32 *p, int n) { gpu_ws_set_explicit_cull_sites(nullptr, 0, p, n, nullptr, 0); },
         psx_ws_is_cull_slti_site},
        {"range", [](const u32 *p, int n) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, p, n); },
         psx_ws_is_cull_range_site},
        {"bias_lower", gpu_ws_set_bias_lower_cull_sites, psx_ws_is_cull_bias_lower_site},
        {"slti_lower", gpu_ws_set_slti_lower_cull_sites, psx_ws_is_cull_slti_lower_site},
        {"negsub", gpu_ws_set_negsub_cull_sites, psx_ws_is_cull_negsub_site},
        {"vxrange", gpu_ws_set_vxrange_cull_sites, psx_ws_is_cull_vxrange_site},
        {"depth", gpu_ws_set_depth_cull_sites, psx_ws_is_cull_depth_site},
        {"plane_nx", gpu_ws_set_plane_nx_sites, psx_ws_is_cull_plane_nx_site},
        {"xclip_load", gpu_ws_set_xclip_load_sites, psx_ws_is_cull_xclip_load_site},
        {"bltz", [](const u32 *p, int n) { gpu_ws_set_branch_cull_sites(p, n, nullptr, 0, nullptr, 0); },
         psx_ws_is_cull_bltz_site},
        {"bgez", [](const u32 *p, int n) { gpu_ws_set_branch_cull_sites(nullptr, 0, p, n, nullptr, 0); },
         psx_ws_is_cull_bgez_site},
        {"branch_keep", [](const u32 *p, int n) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, p, n); },
         psx_ws_is_cull_branch_keep_site},
        {"clip_edge", [](const u32 *p, int n) { gpu_ws_set_clip_edge_x_load_sites(p, n, 0); },
         psx_ws_is_cull_clip_edge_x_load_site},
    };
}

// Takes each list in turn as the only filled one and then asks all the others for the same
// address, so a setter wired to the wrong list or a query reading a neighbour's list shows up
// under the list's name.
TEST_F(WsCullSites, EachListStoresTheSegmentFormsOfOneAddressAsOneSiteAndOnlyItsQueryFindsIt)
{
    // Both reduce to the physical address 0x00012340 once the top three bits are masked off, so
    // they name one instruction.
    const u32 pcs[2] = {0x80012340u, 0x00012340u}; // KSEG0 and KUSEG
    const std::vector<ListCase> lists = all_lists();
    for (size_t i = 0; i < lists.size(); i++) {
        SCOPED_TRACE(lists[i].name);
        // Without this the list filled in the previous round would still hold the address, and the
        // inner loop would find it there.
        gpu_ws_cull_sites_reset();
        lists[i].set(pcs, 2);
        EXPECT_EQ(lists[i].query(0xA0012340u), 1) << "the KSEG1 form";
        EXPECT_EQ(lists[i].query(0x80012340u), 1);
        EXPECT_EQ(lists[i].query(0x80012344u), 0);
        // A filter hit may only be a first hint. The address 0x8001A340 lands in the slot of the
        // stored one, so the answer 0 needs a comparison of the full address as well.
        EXPECT_EQ(lists[i].query(0x80012340u + 0x8000u), 0) << "same filter slot, other address";
        for (size_t j = 0; j < lists.size(); j++) {
            if (j == i) continue;
            EXPECT_EQ(lists[j].query(0x80012340u), 0) << lists[j].name;
        }
    }
    // The named lists keep one site, the bias-lower list both.
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(pcs, 2), 1);
    // The three lists get the same two addresses, and the duplicate is dropped after masking: two
    // given, one kept.
    EXPECT_EQ(gpu_ws_set_branch_cull_sites(pcs, 2, pcs, 2, pcs, 2), 1);
    EXPECT_EQ(gpu_ws_set_explicit_cull_sites(pcs, 2, pcs, 2, pcs, 2), 1);
    // The same pair counts as two here, since this list masks the addresses but does not merge
    // equal ones.
    EXPECT_EQ(gpu_ws_set_bias_lower_cull_sites(pcs, 2), 2);
}

// The cap is applied to the order in which sites are given, before sorting. If the list were
// sorted first and cut afterwards, the 256 smallest addresses would survive and the checks on both
// sides of the cut would fail.
TEST_F(WsCullSites, ANamedListPastTheCapWarnsAndKeepsTheFirst256Given)
{
    // Given in descending order: the first 256 given are the largest, not the smallest.
    constexpr u32 kBase = 0x80010000u;
    std::vector<u32> pcs;
    // Entry i is kBase + 4 * (299 - i): the first given is kBase + 1196 and the last, i = 299, is
    // kBase itself.
    for (u32 i = 0; i < 300; i++) pcs.push_back(kBase + 4 * (299 - i));
    testing::internal::CaptureStderr();
    // The setter returns the count of the branch-keep list, which is null here. The 0 therefore
    // says nothing of the BLTZ list, whose 256 entries are checked by the queries below.
    EXPECT_EQ(gpu_ws_set_branch_cull_sites(pcs.data(), 300, nullptr, 0, nullptr, 0), 0) << "the last list's count";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[widescreen] bltz_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla "
              "in interpreted code\n");
    EXPECT_EQ(psx_ws_is_cull_bltz_site(kBase + 4 * 299), 1);
    // The 256th given is i = 255, so its offset is 4 * (299 - 255) = 4 * 44. The next, i = 256,
    // has offset 4 * 43 and is cut.
    EXPECT_EQ(psx_ws_is_cull_bltz_site(kBase + 4 * 44), 1) << "the 256th given";
    EXPECT_EQ(psx_ws_is_cull_bltz_site(kBase + 4 * 43), 0) << "the 257th given";
    EXPECT_EQ(psx_ws_is_cull_bltz_site(kBase), 0);
    // Every kept site, sorted: a binary search finds each one.
    int found = 0;
    // The queries answer 0 or 1, so the sum counts the hits. Offsets 4 * 44 to 4 * 299 are 256
    // addresses, which leaves no room for a kept site that the search misses.
    for (u32 i = 0; i < 300; i++) found += psx_ws_is_cull_bltz_site(kBase + 4 * i);
    EXPECT_EQ(found, 256);

    testing::internal::CaptureStderr();
    // This setter has a single list, so its return value is the capped count, unlike the branch
    // setter above.
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(pcs.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
              "vanilla in interpreted code\n");
}

TEST_F(WsCullSites, TheBiasLowerListIsSortedKeepsDuplicatesAndNeverWarns)
{
    // Given from high to low with 0x80030008 twice. The return value 4 shows the duplicate kept,
    // and the queries find the sites despite the order given.
    const u32 descending[4] = {0x80030010u, 0x80030008u, 0x80030008u, 0x80030000u};
    EXPECT_EQ(gpu_ws_set_bias_lower_cull_sites(descending, 4), 4);
    for (u32 pc : {0x80030000u, 0x80030008u, 0x80030010u}) EXPECT_EQ(psx_ws_is_cull_bias_lower_site(pc), 1) << pc;
    // This address lies between two stored ones, so the search has to end on an exact match and
    // not on the nearest entry.
    EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0x80030004u), 0);

    // Duplicates take up slots: 300 copies of one address fill the list to its cap of 256, and the
    // cut is made without a line on stderr.
    std::vector<u32> many(300, 0x80040000u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_bias_lower_cull_sites(many.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0x80030000u), 0) << "replaced whole";
}

TEST_F(WsCullSites, ANullListOrANegativeCountEmptiesAList)
{
    const u32 pcs[1] = {0x80020000u};
    const std::vector<ListCase> lists = all_lists();
    for (const ListCase &list : lists) {
        SCOPED_TRACE(list.name);
        // The list is filled and proved to be filled first; otherwise a 0 after the null list
        // could come from a list that was empty all along.
        list.set(pcs, 1);
        ASSERT_EQ(list.query(pcs[0]), 1);
        // A count of 5 with a null pointer must count as no sites, not as five entries to read.
        list.set(nullptr, 5);
        EXPECT_EQ(list.query(pcs[0]), 0);
        // Filled again because the null list has just emptied it; the negative count needs
        // something to remove.
        list.set(pcs, 1);
        list.set(pcs, -1);
        EXPECT_EQ(list.query(pcs[0]), 0);
    }
}

TEST_F(WsCullSites, TheClipEdgeWidthIsTheGivenOneOr320)
{
    const u32 pcs[1] = {0x80020000u};
    // 320 holds before a width has been given at all, as the fixture has just reset the lists.
    EXPECT_EQ(psx_ws_clip_edge_width(), 320u);
    EXPECT_EQ(gpu_ws_set_clip_edge_x_load_sites(pcs, 1, 256), 1);
    EXPECT_EQ(psx_ws_clip_edge_width(), 256u);
    // A width of 0 brings back 320. Coming after 256, the call also shows that 0 does not mean
    // keeping the earlier width.
    gpu_ws_set_clip_edge_x_load_sites(pcs, 1, 0);
    EXPECT_EQ(psx_ws_clip_edge_width(), 320u);
}

// ---- Screen immediates and detection ----

TEST_F(WsCullSites, ScreenImmediatesAreReplacedOnlyByANonEmptyListAndHoldEightAtMost)
{
    const u32 heights[10] = {200, 201, 202, 203, 204, 205, 206, 207, 208, 209};
    // The two lists are handled apart. The null width list leaves 320 and 321 in place even with a
    // count of 3, while the ten heights replace the default heights and are cut to the first
    // eight, 200 to 207.
    gpu_ws_set_cull_imms(nullptr, 3, heights, 10);
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(322), 0);
    // Heights are tested here through the function detection. One word compares with 320, a width
    // at this point, so the result depends on whether h is a stored height.
    const auto has_height = [](u32 h) {
        const u32 words[2] = {slti(t0, t1, 320), slti(t0, t1, static_cast<s32>(h))};
        return psx_ws_func_has_screen_cull(words, 2);
    };
    EXPECT_EQ(has_height(207), 1) << "the 8th";
    EXPECT_EQ(has_height(208), 0) << "the 9th is dropped";
    EXPECT_EQ(has_height(224), 0) << "the defaults were replaced";

    const u32 widths[1] = {256};
    // A valid pointer with count 0 changes nothing, so this call cannot empty an immediate list,
    // in contrast to the address lists, which a null list empties.
    gpu_ws_set_cull_imms(widths, 0, nullptr, 0);
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1) << "count 0 keeps the list";
    gpu_ws_set_cull_imms(widths, 1, nullptr, 0);
    EXPECT_EQ(psx_ws_is_cull_w_imm(256), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
    // The helper always uses 320 as its width. Once 256 has replaced the widths, the pair lacks a
    // width compare and fails even for a height such as 200.
    EXPECT_EQ(has_height(200), 0) << "the width list changed";
}

// Detection needs one SLTI or SLTIU against a width and another against a height within the given
// words. An immediate of the right size in another instruction does not count.
TEST_F(WsCullSites, AScreenCullFunctionComparesAgainstBothAWidthAndAHeight)
{
    struct Case {
        const char *what;
        std::vector<u32> words;
        int expected;
    };
    // The rows vary one thing at a time: signed or unsigned compare, the order of the compares, a
    // missing half, and the right number in an ADDIU or ORI. In the last row data() may be null,
    // so the count of 0 has to stop the scan.
    const std::vector<Case> cases = {
        {"SLTI 320 and SLTIU 224", {slti(t0, t1, 320), nop(), sltiu(t2, t1, 224)}, 1},
        {"SLTIU 321 and SLTI 241", {sltiu(t0, t1, 321), slti(t2, t1, 241)}, 1},
        {"a width only", {slti(t0, t1, 320), slti(t2, t1, 321)}, 0},
        {"a height only", {slti(t0, t1, 224)}, 0},
        {"ADDIU 224 is no compare", {slti(t0, t1, 320), addiu(t2, t1, 224)}, 0},
        {"ORI 320 is no compare", {ori(t0, t1, 320), slti(t2, t1, 224)}, 0},
        {"nothing", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(psx_ws_func_has_screen_cull(c.words.data(), static_cast<u32>(c.words.size())), c.expected);
    }
}

// The pattern is a centre a0 with a half width a1. The sum is the right edge, off screen to the
// left when negative; the difference is the left edge, compared with the screen width. With a0 =
// -10 and a1 = 20 the sum is 10, so the object still shows.
TEST_F(WsCullSites, AutomaticBltzDetectionFindsTheLeftEdgeTestOfASumAndDifference)
{
    // ADDU t0, a0, a1; BLTZ t0; ...; SUBU t1, a0, a1; SLTI t2, t1, 320
    const auto window = [](int subu_after, u32 compare) {
        std::vector<u32> words = {addu(t0, a0, a1), bltz(t0, 8)};
        // Starting at 1 makes subu_after the distance from the BLTZ: 1 puts in no NOP, 4 puts in
        // three.
        for (int i = 1; i < subu_after; i++) words.push_back(nop());
        words.push_back(subu(t1, a0, a1));
        words.push_back(compare);
        words.push_back(nop());
        return words;
    };
    struct Case {
        const char *what;
        std::vector<u32> words;
        int expected;
    };
    // The limit on the distance lies between the second and third rows: a SUBU at index 5 is
    // found, one at index 6 is not.
    std::vector<Case> cases = {
        {"SUBU right after", window(1, slti(t2, t1, 320)), 1},
        {"SUBU four words after", window(4, slti(t2, t1, 320)), 1},
        {"SUBU five words after", window(5, slti(t2, t1, 320)), 0},
        {"SLTIU 321", window(2, sltiu(t2, t1, 321)), 1},
        {"a compare against 200", window(2, slti(t2, t1, 200)), 0},
    };
    // The compare two words after the SUBU.
    std::vector<u32> second = window(1, nop());
    // The SUBU is at index 2, so index 4 is two words on, the furthest place where the compare
    // still counts.
    second[4] = slti(t2, t1, 320);
    cases.push_back({"the compare two words on", second, 1});
    std::vector<u32> third = window(1, nop());
    // This lands at index 5, three words after the SUBU, just out of reach.
    third.push_back(slti(t2, t1, 320));
    third[4] = nop();
    cases.push_back({"the compare three words on", third, 0});
    // The SUBU must take the ADDU's operands in order, and the ADDU must write the BLTZ's register.
    std::vector<u32> swapped = window(1, slti(t2, t1, 320));
    // Index 2 is the SUBU. With its operands exchanged it computes a1 - a0, which is not the other
    // edge of the same object.
    swapped[2] = subu(t1, a1, a0);
    cases.push_back({"SUBU a1, a0", swapped, 0});
    std::vector<u32> other_rd = window(1, slti(t2, t1, 320));
    // The BLTZ still tests t0, but the sum now goes to t3, so the branch no longer tests that sum.
    other_rd[0] = addu(t3, a0, a1);
    cases.push_back({"ADDU writes another register", other_rd, 0});
    std::vector<u32> add_not_addu = window(1, slti(t2, t1, 320));
    // ADD differs from ADDU only in its function code, so the detector has to compare that field
    // exactly.
    add_not_addu[0] = add(t0, a0, a1);
    cases.push_back({"ADD is no ADDU", add_not_addu, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is the index of the BLTZ within the words, not an address.
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), static_cast<u32>(c.words.size()), 1), c.expected);
    }
}

TEST_F(WsCullSites, AutomaticBltzDetectionWithinTheWindowOnly)
{
    // A BLTZ directly before a width compare is found on its own.
    const u32 direct[3] = {nop(), bltz(t0, 4), slti(t1, t0, 321)};
    EXPECT_EQ(psx_ws_cull_bltz_at(direct, 3, 1), 1);
    EXPECT_EQ(psx_ws_cull_bltz_at(direct, 2, 1), 0) << "the compare lies past the window";
    // Index 3 equals the count and is the first one outside. The array ends there too, so the
    // bounds check has to come before the word is read.
    EXPECT_EQ(psx_ws_cull_bltz_at(direct, 3, 3), 0) << "an index past the window";
    EXPECT_EQ(psx_ws_cull_bltz_at(direct, 3, 0), 0) << "no BLTZ there";
    // BGEZ shares its primary opcode with BLTZ and differs in the rt field, 1 in place of 0, so a
    // match on the opcode alone would accept it.
    const u32 bgez_word[2] = {bgez(t0, 4), slti(t1, t0, 320)};
    EXPECT_EQ(psx_ws_cull_bltz_at(bgez_word, 2, 0), 0) << "BGEZ is not BLTZ";
    // The SUBU's compare must lie in the window too.
    const u32 cut[4] = {addu(t0, a0, a1), bltz(t0, 8), nop(), subu(t1, a0, a1)};
    EXPECT_EQ(psx_ws_cull_bltz_at(cut, 4, 1), 0);
}

// ---- Records ----

TEST_F(WsCullSites, RecordsMatchTheirAddressAndExactWordAndTheFirstMatchWins)
{
    // The first two entries are one instruction in two segment forms with the same word. Record
    // lists keep both, and the different masks show which one a lookup returns.
    const u32 pcs[3] = {0x80050000u, 0x00050000u, 0x80050004u};
    const u32 words[3] = {0x1111u, 0x1111u, 0x2222u};
    const u32 masks[3] = {0x10u, 0x20u, 0x40u};
    gpu_ws_set_masked_reject_sites(pcs, words, masks, 3);
    const WsSiteRecord *r = ws_masked_reject_record(0xA0050000u, 0x1111u);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->value, 0x10u) << "the first of two records for one site";
    // A record counts only while the instruction is the one it was written for; a right address
    // with another word gives no record.
    EXPECT_EQ(ws_masked_reject_record(0x80050000u, 0x1112u), nullptr);
    EXPECT_EQ(ws_masked_reject_record(0x80050004u, 0x1111u), nullptr);
    ASSERT_NE(ws_masked_reject_record(0x80050004u, 0x2222u), nullptr);

    // Keep results and operand flags are stored as 0 or 1; half extents are signed.
    const u32 flags[3] = {7, 0, 0x80000000u};
    const u32 extents[3] = {160, 0xFFFFFF60u, 0};
    // Starting at index 1 puts the KUSEG entry with flag 0 in front. With the full list below, the
    // entry with flag 7 comes first for the same site and the answer turns to 1.
    EXPECT_EQ(gpu_ws_set_cull_keep_sites(pcs + 1, words + 1, flags + 1, 2), 2);
    EXPECT_EQ(ws_cull_keep_record(0x80050000u, 0x1111u)->value, 0u) << "the KUSEG entry is the first here";
    EXPECT_EQ(gpu_ws_set_cull_keep_sites(pcs, words, flags, 3), 3);
    EXPECT_EQ(ws_cull_keep_record(0x80050000u, 0x1111u)->value, 1u);
    EXPECT_EQ(gpu_ws_set_cull_scale_sites(pcs, words, flags, extents, 3), 3);
    EXPECT_EQ(ws_cull_scale_record(0x80050004u, 0x2222u)->value, 1u);
    EXPECT_EQ(ws_cull_scale_record(0x80050000u, 0x1111u)->half_extent, 160);
    EXPECT_EQ(gpu_ws_set_packed_x_sites(pcs + 2, words + 2, 1), 1);
    EXPECT_NE(ws_packed_x_record(0x80050004u, 0x2222u), nullptr);
    EXPECT_EQ(ws_packed_x_record(0x80050000u, 0x1111u), nullptr);
}

// Records beyond the capacity are dropped and the return value is the number kept. The packed,
// keep and scale lists are probed first, then the signed bounds, which have a smaller limit of 64
// pairs.
TEST_F(WsCullSites, RecordListsAreCutToTheirCapacityAndANullListKeepsNone)
{
    std::vector<u32> pcs, words;
    for (u32 i = 0; i < 300; i++) {
        pcs.push_back(0x80060000u + 4 * i);
        words.push_back(0x24080000u + i);
    }
    EXPECT_EQ(gpu_ws_set_packed_x_sites(pcs.data(), words.data(), 300), 256);
    EXPECT_NE(ws_packed_x_record(pcs[255], words[255]), nullptr);
    EXPECT_EQ(ws_packed_x_record(pcs[256], words[256]), nullptr);
    EXPECT_EQ(gpu_ws_set_packed_x_sites(pcs.data(), words.data(), -3), 0);
    // Addresses without expected words cannot be matched, so the list stays empty. The flags are
    // optional by contrast, as the scale list below shows: a record without them stores 0.
    EXPECT_EQ(gpu_ws_set_cull_keep_sites(pcs.data(), nullptr, nullptr, 4), 0);
    EXPECT_EQ(gpu_ws_set_cull_scale_sites(pcs.data(), words.data(), nullptr, nullptr, 1), 1) << "no flags: rs, 0";
    EXPECT_EQ(ws_cull_scale_record(pcs[0], words[0])->value, 0u);

    gpu_ws_set_signed_x_bound_sites(pcs.data(), words.data(), 70);
    // Setting bit 29 turns the KSEG0 address 0x800600FC into its KSEG1 form, so this checks the
    // 64th pair and the masking at once.
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(pcs[63] | 0x20000000u, words[63]), 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(pcs[64], words[64]), 0) << "64 pairs at most";
    // Address and word are both stored, but in different pairs, so looking them up separately
    // would wrongly find a site.
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(pcs[0], words[1]), 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, words.data(), 3);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(pcs[0], words[0]), 0);
}

using WsCullSitesDeathTest = WsCullSites;

// A masked reject list with a bad count ends the process instead of being cut like the other
// record lists.
TEST_F(WsCullSitesDeathTest, AMaskedRejectListOfAnImpossibleLengthEndsTheProcess)
{
    // The threadsafe style starts the test binary anew for the child process, which does not then
    // depend on threads alive at a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<u32> pcs(257, 0x80010000u), words(257), masks(257);
    // The exit happens in a child process, so this test goes on and can still store a list of the
    // allowed length below.
    EXPECT_EXIT(gpu_ws_set_masked_reject_sites(pcs.data(), words.data(), masks.data(), 257),
                testing::ExitedWithCode(EXIT_FAILURE), "^quillfern: invalid masked reject site count 257\n$");
    EXPECT_EXIT(gpu_ws_set_masked_reject_sites(pcs.data(), words.data(), masks.data(), -1),
                testing::ExitedWithCode(EXIT_FAILURE), "^quillfern: invalid masked reject site count -1\n$");
    // The boundary itself: the first 256 of the same entries are accepted. Their words are
    // zero-initialised, which is why the lookup asks for word 0.
    gpu_ws_set_masked_reject_sites(pcs.data(), words.data(), masks.data(), 256);
    EXPECT_NE(ws_masked_reject_record(0x80010000u, 0), nullptr) << "256 is allowed";
}

// ---- SXY records ----

std::map<u32, u32> g_code; // the guest words a record check reads, by physical address
// Code reader handed to psx_ws_sxy_cull_vertex_reg. It does not mask, so it must be called with a
// physical address. Where nothing is stored it returns 0, which matches no fold word in these
// tables.
u32 read_code(u32 address)
{
    const auto it = g_code.find(address);
    return it == g_code.end() ? 0 : it->second;
}

// One record of each given kind, its folds at base, base + 4, ... (registers 8, 9, 10, 11) and its
// consumer at base + 0x20; the code stands in g_code.
struct SxyTable {
    // Parallel arrays: kinds and the two test arrays have one entry per record, the fold arrays
    // four, so the folds of record i start at 4 * i.
    std::vector<u32> kinds, fold_pcs, fold_words, regs, test_pcs, test_words;
    void add(u32 kind, u32 base)
    {
        kinds.push_back(kind);
        // Four folds are written for a triangle as well, because the stride of the fold arrays is
        // fixed; its fourth entry is only padding.
        for (u32 f = 0; f < 4; f++) {
            fold_pcs.push_back(base + 4 * f);
            fold_words.push_back(and_(t4, t4, 8 + f));
            // 0x108 & 0x1F is 8. The extra bit shows that the setter reduces the value to a
            // register number.
            regs.push_back(0x100 + 8 + f); // only the low five bits count
            g_code[(base + 4 * f) & 0x1FFFFFFFu] = and_(t4, t4, 8 + f);
        }
        test_pcs.push_back(base + 0x20);
        // The consumer branches on the sign of t4, which after the AND folds is set only if bit 31
        // was set in t4 and in every folded register.
        test_words.push_back(bltz(t4, 4));
        g_code[(base + 0x20) & 0x1FFFFFFFu] = bltz(t4, 4);
    }
    int set() const
    {
        return gpu_ws_set_sxy_cull_sites(kinds.data(), fold_pcs.data(), fold_words.data(), regs.data(),
                                         test_pcs.data(), test_words.data(), static_cast<int>(kinds.size()));
    }
};

TEST_F(WsCullSites, SxyRecordsNameTheVertexRegisterOfTheFoldWhileTheirCodeStands)
{
    // g_code is a global that the fixture does not reset, so words from an earlier test would
    // still stand.
    g_code.clear();
    SxyTable table;
    // The unusable kind comes first on purpose: the kept records must read their folds at their
    // input positions, entries 4 to 7 and 8 to 11, and not at their places in the stored table.
    table.add(5, 0x80070000u); // skipped
    table.add(3, 0x80071000u);
    table.add(4, 0x80072000u);
    EXPECT_EQ(table.set(), 2);
    EXPECT_EQ(g_psx_ws_sxy_cull_n, 2);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80070000u, and_(t4, t4, 8), read_code), 0u) << "kind 5";
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0xA0071004u, and_(t4, t4, 9), read_code), 9u);
    // The address is the fold of register 9 but the word is the fold of register 10, so the word
    // asked for must agree with the record too.
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80071004u, and_(t4, t4, 10), read_code), 0u) << "another word";
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80072008u, and_(t4, t4, 10), read_code), 10u);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x8007100Cu, and_(t4, t4, 11), read_code), 0u) << "a triangle has 3 folds";

    // A triangle's fourth fold is not checked; a quad's is.
    g_code[0x0007100Cu] = 0;
    g_code[0x0007200Cu] = 0;
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80071000u, and_(t4, t4, 8), read_code), 8u);
    // The fold asked about is intact; the changed fourth one is enough to void the whole quad.
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80072000u, and_(t4, t4, 8), read_code), 0u);
    g_code[0x0007200Cu] = and_(t4, t4, 11);

    // The consumer no longer holds its word: no fold of that record counts.
    g_code[0x00071020u] = nop();
    for (u32 f = 0; f < 3; f++)
        EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80071000u + 4 * f, and_(t4, t4, 8 + f), read_code), 0u) << f;
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80072004u, and_(t4, t4, 9), read_code), 9u) << "the quad stands";

    // Another fold changed.
    g_code[0x00072008u] = nop();
    // Fold 1 still holds its word, but a record stands or falls as a whole, and fold 2 has
    // changed.
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80072004u, and_(t4, t4, 9), read_code), 0u);
}

TEST_F(WsCullSites, SxyRecordsBeyond64AreNotLookedAt)
{
    g_code.clear();
    SxyTable table;
    // These 64 records are of a kind that is not stored, yet they use up the limit: it counts the
    // records given, not those kept. The valid triangle in place 65 is therefore never reached.
    for (u32 i = 0; i < 64; i++) table.add(2, 0x80080000u + 0x100 * i);
    table.add(3, 0x80090000u);
    EXPECT_EQ(table.set(), 0);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80090000u, and_(t4, t4, 8), read_code), 0u);
    EXPECT_EQ(gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3), 0);
}

// ---- NCLIP lists ----

TEST_F(WsCullSites, AMalformedNclipListIsRefusedWholeAndTheStoredOneStays)
{
    const u32 pcs[2] = {0x80010000u, 0x80010004u};
    // The zero list takes only a BLEZ that tests a real register. With rs 0 the comparison 0 <= 0
    // holds every time, so the branch could not depend on a result.
    const u32 good_zero[2] = {blez(t0, 4), blez(a0, 8)};
    EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(pcs, good_zero, 2), 1);
    EXPECT_EQ(ws_nclip_zero_site(0xA0010004u, blez(a0, 8)), 1);

    struct Case {
        const char *what;
        std::vector<u32> pcs, words;
        int count;
        const char *line;
    };
    // In the first row entry 0 is valid and entry 1 is not, so a setter that stored entries while
    // checking would leave 0x80020000 behind. The two rows with bad counts pass no arrays, which
    // means the count has to be judged before the pointers.
    const std::vector<Case> cases = {
        {"BLEZ with rs 0", {0x80020000u, 0x80020004u}, {blez(t0, 4), blez(0, 4)}, 2,
         "[widescreen] nclip_zero_sites: entry 1 at 0x80020004: word 0x18000004 is not a BLEZ with rt 0 and rs "
         "other than 0; list refused\n"},
        {"BLEZ with rt set", {0x80020000u}, {blez(t0, 4) | (1u << 16)}, 1,
         "[widescreen] nclip_zero_sites: entry 0 at 0x80020000: word 0x19010004 is not a BLEZ with rt 0 and rs "
         "other than 0; list refused\n"},
        {"BGTZ", {0x80020000u}, {bgtz(t0, 4)}, 1,
         "[widescreen] nclip_zero_sites: entry 0 at 0x80020000: word 0x1D000004 is not a BLEZ with rt 0 and rs "
         "other than 0; list refused\n"},
        {"a misaligned address", {0x80020002u}, {blez(t0, 4)}, 1,
         "[widescreen] nclip_zero_sites: entry 0 address 0x80020002 is not a multiple of 4; list refused\n"},
        {"257 entries", {}, {}, 257, "[widescreen] nclip_zero_sites: 257 sites given, the list holds 0 to 256; list refused\n"},
        {"a negative count", {}, {}, -1, "[widescreen] nclip_zero_sites: -1 sites given, the list holds 0 to 256; list refused\n"},
        {"no words", {0x80020000u}, {}, 1,
         "[widescreen] nclip_zero_sites: 1 sites given without their instruction words; list refused\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(c.pcs.empty() ? nullptr : c.pcs.data(),
                                                           c.words.empty() ? nullptr : c.words.data(), c.count),
                  0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(ws_nclip_zero_site(0x80010004u, blez(a0, 8)), 1) << "the stored list stays";
        EXPECT_EQ(ws_nclip_zero_site(0x80020000u, blez(t0, 4)), 0);
    }
    // Null pointers are accepted when the count is 0, and the call replaces the stored list with
    // an empty one. A refusal, in contrast, leaves it alone.
    EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 0), 1) << "an empty list is a list";
    EXPECT_EQ(ws_nclip_zero_site(0x80010004u, blez(a0, 8)), 0);
}

TEST_F(WsCullSites, NclipSitesTakeTheFourSignBranchesOnly)
{
    const u32 pc[1] = {0x80010000u};
    // BLEZ with rs 0 is accepted by this list, though the zero list refuses it. Each accepted word
    // replaces the one before, so this last word is what remains stored after the loop.
    for (u32 word : {bltz(t0, 4), bgez(t0, 4), blez(t0, 4), bgtz(t0, 4), blez(0, 4)}) {
        EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(pc, &word, 1), 1) << std::hex << word;
        EXPECT_EQ(ws_nclip_site(pc[0], word, nullptr), 1);
    }
    // BLTZAL and BGEZAL share the opcode of BLTZ and BGEZ and differ in rt, and the last word is a
    // BLEZ with rt 2, so the check has to cover rt as well as the opcode.
    for (u32 word : {bltzal(t0, 4), bgezal(t0, 4), beq(t0, t1, 4), bne(t0, 0, 4), blez(t0, 4) | (2u << 16)}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(pc, &word, 1), 0) << std::hex << word;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a BLTZ, BGEZ, BLEZ or BGTZ; list refused"),
                  std::string::npos);
    }
    EXPECT_EQ(ws_nclip_site(pc[0], blez(0, 4), nullptr), 1) << "the last stored list stays";
}

TEST_F(WsCullSites, StoringNclipSitesClearsThePreviousSignFlagsAndTheRescueCount)
{
    const u32 pcs[2] = {0x80010000u, 0x80010008u};
    const u32 words[2] = {blez(t0, 4), bgtz(t1, 4)};
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(pcs, words, 2), 1);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0xA0010008u, bgtz(t1, 4)), 1);
    // -1 is neither flag value, so a query that fails to write the output is noticed.
    int previous = -1;
    ASSERT_EQ(ws_nclip_site(0x80010008u, words[1], &previous), 1);
    EXPECT_EQ(previous, 1);
    ASSERT_EQ(ws_nclip_site(0x80010000u, words[0], &previous), 1);
    EXPECT_EQ(previous, 0);

    // A rescue to count: a BLEZ whose exact sign is positive is not taken.
    gpu_ws_set_margin_override(40);
    ws_precise_nclip_cfg = 1;
    standin_answer_set("gte_nclip_native_wide_sign", "1");
    EXPECT_EQ(psx_ws_nclip_branch(0x80010000u, words[0], 0, 1), 0u);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);

    // The very same list is stored again, so the cleared count and flag come from the act of
    // storing and not from a change of sites.
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(pcs, words, 2), 1);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    ASSERT_EQ(ws_nclip_site(0x80010008u, words[1], &previous), 1);
    EXPECT_EQ(previous, 0);

    // A refused list changes neither.
    psx_ws_nclip_branch(0x80010000u, words[0], 0, 1);
    // The branch call just above has raised the count to 1 again; a refusal that cleared it would
    // show as 0.
    const u32 bad = beq(t0, t1, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(pcs, &bad, 1), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
}

TEST_F(WsCullSites, APreviousSignRequestForASiteNotStoredIsIgnoredWithALine)
{
    const u32 pcs[1] = {0x80010000u};
    const u32 words[1] = {blez(t0, 4)};
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(pcs, words, 1), 1);
    testing::internal::CaptureStderr();
    // The address is stored but the word tests t1 instead of t0, so the request names no stored
    // site and must not set the flag on the one at that address.
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80010000u, blez(t1, 4)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[widescreen] nclip_previous_site: 0x80010000 with word 0x19200004 is no stored NCLIP site; request "
              "ignored\n");
    int previous = -1;
    ASSERT_EQ(ws_nclip_site(0x80010000u, words[0], &previous), 1);
    EXPECT_EQ(previous, 0);
}

} // namespace
