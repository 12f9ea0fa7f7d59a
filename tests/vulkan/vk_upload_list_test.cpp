// The upload list's merge rules and wrap-around pieces, and the performance ring's JSON, without a
// device (the renderer is not ready, so nothing is flushed).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_core.h"

using namespace vkr;

namespace {

// A rectangle with inclusive corners, as the upload list stores it, so a single pixel has equal
// corners.
struct Box {
    int x1, y1, x2, y2;
    bool operator==(const Box &o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};

// Copies the used part of the list in its order and checks the marker of each entry on the way.
// EXPECT is needed here: an ASSERT returns without a value and cannot be used in a function that
// returns a vector.
std::vector<Box> list()
{
    std::vector<Box> out;
    for (int i = 0; i < s_up_nrects; ++i) {
        EXPECT_EQ(s_up_rects[i].marker, 1);
        out.push_back({s_up_rects[i].x1, s_up_rects[i].y1, s_up_rects[i].x2, s_up_rects[i].y2});
    }
    return out;
}

class VkUploadList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the renderer not ready, a full list cannot be flushed and has to be reduced in
        // place.
        s_ready = 0;
        up_clear();
    }
    void TearDown() override { up_clear(); }
};

TEST_F(VkUploadList, PixelsOfARowGrowOneEntryAndTheNextRowStartsAnother)
{
    for (int x = 10; x < 20; ++x) up_add(x, 5, x, 5);
    // The first pixel of row 6 covers column 10 only, which does not match 10 to 19, so it starts
    // a new entry. That entry later grows to the same columns, but entries already in the list are
    // not merged with each other.
    for (int x = 10; x < 20; ++x) up_add(x, 6, x, 6);
    EXPECT_EQ(list(), (std::vector<Box>{{10, 5, 19, 5}, {10, 6, 19, 6}}));
}

TEST_F(VkUploadList, TransfersOfTheSameColumnsOnAdjacentRowsMerge)
{
    up_add_transfer(100, 40, 32, 4);
    up_add_transfer(100, 44, 32, 4);
    // Rows 30 to 39 join from above, after 40 to 43 and 44 to 47 have merged downwards.
    up_add_transfer(100, 30, 32, 10);
    EXPECT_EQ(list(), (std::vector<Box>{{100, 30, 131, 47}}));
}

TEST_F(VkUploadList, ContainedRectanglesAreIgnoredAndContainingOnesReplace)
{
    up_add(10, 10, 20, 20);
    up_add(12, 12, 14, 14);
    EXPECT_EQ(list(), (std::vector<Box>{{10, 10, 20, 20}}));
    up_add(0, 0, 30, 30);
    EXPECT_EQ(list(), (std::vector<Box>{{0, 0, 30, 30}}));
    // Cut to VRAM first, so coordinates beyond its edges never enter the list.
    up_add(-5, -5, 2000, 2000);
    EXPECT_EQ(list(), (std::vector<Box>{{0, 0, 1023, 511}}));
}

// From x 1000, 24 columns fit up to 1023 and the other 76 go to 0 to 75. A start beyond VRAM is
// taken modulo its size, so 2053 is column 5. At the corner both axes split, and the bottom pieces
// come before the top ones. Sizes above VRAM are cut to it, and a zero size adds nothing.
TEST_F(VkUploadList, TransfersWrapAtTheEdgesInUpToFourPieces)
{
    struct Case {
        int x, y, w, h;
        std::vector<Box> want;
    } const cases[] = {
        {1000, 0, 100, 1, {{1000, 0, 1023, 0}, {0, 0, 75, 0}}},
        {1008, 20, 32, 8, {{1008, 20, 1023, 27}, {0, 20, 15, 27}}},
        {1020, 510, 8, 4, {{1020, 510, 1023, 511}, {0, 510, 3, 511}, {1020, 0, 1023, 1}, {0, 0, 3, 1}}},
        {2048 + 5, 512 + 6, 2, 2, {{5, 6, 6, 7}}},
        {0, 0, 5000, 5000, {{0, 0, 1023, 511}}},
        {8, 0, 0, 4, {}},
        {8, 0, 4, 0, {}},
    };
    for (const Case &c : cases) {
        up_clear();
        up_add_transfer(c.x, c.y, c.w, c.h);
        EXPECT_EQ(list(), c.want) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST_F(VkUploadList, ASixtyFifthRectangleWhileNotReadyCollapsesToTheBoundingBox)
{
    // Neighbours are two columns and one row apart, so none of them merge. The last one ends at x
    // 63 * 4 + 101 = 353, which becomes the right edge of the bounding box.
    for (int i = 0; i < 64; ++i) up_add(i * 4 + 100, i * 2, i * 4 + 101, i * 2);
    ASSERT_EQ(s_up_nrects, 64);
    up_add(3, 400, 3, 400);
    EXPECT_EQ(list(), (std::vector<Box>{{3, 0, 353, 400}}));
}

void close_records(int n)
{
    for (int i = 0; i < n; ++i) {
        // Stamps each record with its number in this run, so the text can show which record it
        // came from.
        s_perf_cur.pack = static_cast<u32>(i);
        perf_close_record();
    }
}

// Advances by one character, so overlapping matches would count too; the pattern used here cannot
// overlap itself.
int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(VkPerfRing, TheNewestRecordsOldestFirstWithinTheBuffer)
{
    s_perf_head = 0;
    s_present_idx = 0;
    s_perf_cur = VkPerfRecord{};
    static char buf[49152];
    EXPECT_EQ(vk_perf_json(buf, sizeof buf, 60), 2);
    EXPECT_STREQ(buf, "[]");
    close_records(10);
    int len = vk_perf_json(buf, sizeof buf, 60);
    std::string text(buf);
    EXPECT_EQ(static_cast<int>(text.size()), len);
    EXPECT_EQ(count(text, "{\"f\":"), 10);
    EXPECT_EQ(text.rfind("[{\"f\":0,\"qpc\":", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find(",{\"f\":9,"), std::string::npos);
    EXPECT_NE(text.find("\"wait_us\":0,\"acquire_us\":0,\"present_us\":0,\"alloc\":0,\"alloc_kb\":0,\"oneshot\":0,"
                        "\"submit\":0,\"sync\":0,\"pack\":9,\"blit\":0,\"upload\":0,\"copy\":0,\"geo\":0,\"tex\":0,"
                        "\"wide\":0,\"wclr\":0}]"),
              std::string::npos);
    EXPECT_EQ(vk_perf_json(buf, sizeof buf, 0), 2);
    close_records(290);
    static char big[1 << 17];
    text = std::string(big, static_cast<size_t>(vk_perf_json(big, sizeof big, 300)));
    // 300 records have been closed but the ring holds 256, so the oldest one left is 300 - 256 =
    // 44.
    EXPECT_EQ(count(text, "{\"f\":"), 256);
    EXPECT_EQ(text.rfind("[{\"f\":44,", 0), 0u);
    EXPECT_NE(text.find(",{\"f\":299,"), std::string::npos);
    EXPECT_EQ(text.back(), ']');
    char small[300];
    // Five records are asked for, 295 to 299, but the buffer has room for one. The oldest of the
    // five is kept, and the array is still closed properly.
    len = vk_perf_json(small, sizeof small, 5);
    text = std::string(small, static_cast<size_t>(len));
    EXPECT_EQ(count(text, "{\"f\":"), 1);
    EXPECT_EQ(text.rfind("[{\"f\":295,", 0), 0u);
    EXPECT_EQ(text.back(), ']');
    EXPECT_LE(len, 300);
}

} // namespace
