// The present ring: one record per present, the last 4,096 readable.
#include <gtest/gtest.h>

#include "host/host_frame.h"
#include "host/present_ring.h"

namespace {

// Record indexes and the total count from the last reset, so each case needs an empty ring to
// expect exact numbers.
class PresentRing : public ::testing::Test {
protected:
    void SetUp() override { present_ring_reset(); }
    void TearDown() override { present_ring_reset(); }
};

TEST_F(PresentRing, RecordLayout)
{
    static_assert(sizeof(PsxPresentRecord) == 28);
    EXPECT_EQ(offsetof(PsxPresentRecord, frames_since_ws_tag), 16u);
    EXPECT_EQ(offsetof(PsxPresentRecord, backdrop_recent), 24u);
}

TEST_F(PresentRing, CommitStoresTheCallersFigures)
{
    // One above 32 bits plus 5: the record keeps only the low half, so the frame reads back as 5.
    s_frame_count = 0x1'0000'0005ull;
    PsxPresentRecord *r = present_ring_commit(PSX_PRESENT_WIDE, 320, 240, 426);
    // The commit returns the stored slot itself, so a field filled in afterwards shows up in what
    // present_ring_get copies out.
    r->fallback = 1;
    PsxPresentRecord got{};
    ASSERT_EQ(present_ring_get(0, &got), 1);
    EXPECT_EQ(got.frame, 5u); // low 32 bits
    EXPECT_EQ(got.kind, PSX_PRESENT_WIDE);
    EXPECT_EQ(got.display_width, 320);
    EXPECT_EQ(got.picture_height, 240);
    EXPECT_EQ(got.presented_width, 426);
    EXPECT_EQ(got.fallback, 1);
    EXPECT_EQ(present_ring_total(), 1u);
    // The fixture resets the ring but not this counter.
    s_frame_count = 0;
}

TEST_F(PresentRing, KeepsTheLast4096)
{
    // Each width equals its record's index, which shows which record came back. After 4,107
    // commits, index 10 has been overwritten, 11 is the oldest readable and 4,106 the newest.
    for (u32 i = 0; i < 4097 + 10; ++i) present_ring_commit(PSX_PRESENT_PLAIN, static_cast<u16>(i), 240, 320);
    const u64 total = present_ring_total();
    ASSERT_EQ(total, 4107u);
    PsxPresentRecord r{};
    EXPECT_EQ(present_ring_get(total - 4097, &r), 0) << "4,097 behind is gone";
    ASSERT_EQ(present_ring_get(total - 4096, &r), 1);
    EXPECT_EQ(r.display_width, static_cast<u16>(total - 4096));
    ASSERT_EQ(present_ring_get(total - 1, &r), 1);
    EXPECT_EQ(r.display_width, static_cast<u16>(total - 1));
    EXPECT_EQ(present_ring_get(total, &r), 0) << "not written yet";
    EXPECT_EQ(present_ring_get(0, nullptr), 0);
}

} // namespace
