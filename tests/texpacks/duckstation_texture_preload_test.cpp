/*
 * Checks that a preload decodes a pack's images into pinned slots of the decode worker within a
 * byte cap, and that its record accounts for the entries. A test adds image files, loads the pack,
 * runs the preload, then compares the returned code and record with the worker's slots and the
 * pack's info. The code is 1 when everything is loaded, 0 when something is left out and -1 when
 * the preload is refused. Several tests drive the on-demand decoder as well, because both paths
 * share the slot table and the decode budget. Entry numbers are looked up only after the pack is
 * loaded.
 */
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/texpacks/duck_pack_test_support.h"
#include "tests/texpacks/texture_image_fixtures.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"
#include "texpacks/duckstation_texture_worker.h"

namespace fs = std::filesystem;
using texpacks_test::Pixels;

namespace {

using namespace duck_pack_test;

// The shift stays within 32 bits: 512 * 1,048,576 = 536,870,912. That is far above what the images
// of one test add up to, so a preload with this cap is expected to report over_cap 0.
constexpr std::uint64_t kBigCap = 512u << 20;
constexpr std::uint64_t kMiB = 1u << 20;

// Fills the record with a value no test expects, so a field the preload forgets to write shows up
// as 77.
TexturePreloadStats garbage_stats()
{
    TexturePreloadStats stats;
    stats.total = stats.loaded = stats.over_cap = stats.failed = stats.worker_errors = 77;
    stats.bytes = 77;
    return stats;
}

class DuckPreloadTest : public DuckPackTest {
protected:
    // Refills the record before each call, so numbers left from an earlier preload in the same
    // test cannot satisfy the next check.
    int preload(std::uint64_t cap, std::uint32_t workers, TexturePreloadStats &stats)
    {
        stats = garbage_stats();
        return duck_texture_pack_preload(pack_, cap, workers, &stats);
    }

    // The slot's state, pinned flag and image, or state -1 when there is no slot.
    struct SlotView {
        int state = -1;
        bool pinned = false;
        std::shared_ptr<duck_pack::Image> image;
    };
    SlotView slot(const std::string &path)
    {
        SlotView view;
        const std::uint64_t entry = number(path);
        locked([&](duck_pack::Worker &worker) {
            // A lookup with find leaves the table alone; operator[] would insert an empty slot and
            // change the slot counts the tests check.
            const auto found = worker.decodes.find(entry);
            if (found == worker.decodes.end()) return;
            view.state = found->second.state;
            view.pinned = found->second.pinned;
            // The copied shared_ptr keeps the image alive after the slot drops it. Tests that
            // compare image pointers rely on this, since a freed address could be reused by a
            // newer image.
            view.image = found->second.image;
        });
        return view;
    }

    std::uint64_t pinned_count()
    {
        std::uint64_t count = 0;
        locked([&](duck_pack::Worker &worker) { count = worker.pinned_count; });
        return count;
    }

    DuckTexturePackInfo info()
    {
        DuckTexturePackInfo result;
        duck_texture_pack_get_info(pack_, &result);
        return result;
    }

    // Returns a copy of the decoded bytes, or an empty vector when the image is not ready. The
    // copy is made before the release, because the pixel pointer belongs to the acquired record.
    // Sizes are stride * height, so a 24 x 16 image with unpadded rows gives 96 * 16 = 1536 bytes.
    Pixels acquired(const std::string &path)
    {
        DuckTexturePixels pixels;
        if (duck_texture_pack_acquire_decoded(pack_, number(path), &pixels) != 1) return {};
        Pixels copy(pixels.pixels, pixels.pixels + std::size_t{pixels.stride} * pixels.height);
        duck_texture_pixels_release(&pixels);
        return copy;
    }
};

// In each call, loaded, over_cap and failed add up to total, as every counted entry ends in
// exactly one of them. Worker errors are expected to be 0 throughout.
void expect_stats(const TexturePreloadStats &stats, int total, int loaded, int over_cap, int failed,
                  std::uint64_t bytes)
{
    EXPECT_EQ(stats.total, total);
    EXPECT_EQ(stats.loaded, loaded);
    EXPECT_EQ(stats.over_cap, over_cap);
    EXPECT_EQ(stats.failed, failed);
    EXPECT_EQ(stats.worker_errors, 0);
    EXPECT_EQ(stats.bytes, bytes);
}

TEST(DuckPreloadNull, ANullPackFailsWithAZeroedRecord)
{
    TexturePreloadStats stats = garbage_stats();
    EXPECT_EQ(duck_texture_pack_preload(nullptr, kBigCap, 4, &stats), -1);
    expect_stats(stats, 0, 0, 0, 0, 0);
    EXPECT_EQ(duck_texture_pack_preload(nullptr, kBigCap, 4, nullptr), -1);
}

// Having nothing to load counts as success, even with a cap of 0 and without a record to fill.
TEST_F(DuckPreloadTest, APackWithoutEntriesIsFullyLoaded)
{
    load();
    TexturePreloadStats stats;
    EXPECT_EQ(preload(kBigCap, 4, stats), 1);
    expect_stats(stats, 0, 0, 0, 0, 0);
    EXPECT_EQ(duck_texture_pack_preload(pack_, 0, 1, nullptr), 1);
}

TEST_F(DuckPreloadTest, PngJpegAndWebpImagesArePinnedAndAmbiguousEntriesSkipped)
{
    const Pixels png_pixels = texpacks_test::pattern(16, 8, 1);
    const Pixels webp_pixels = texpacks_test::pattern(8, 32, 2);
    const std::string png = add(1, texpacks_test::png(16, 8, png_pixels));
    const std::string jpeg = add(2, texpacks_test::jpeg(24, 16, texpacks_test::pattern(24, 16, 3)), ".jpg");
    const std::string webp = add(3, texpacks_test::lossless_webp(8, 32, webp_pixels), ".webp");
    const std::string ambiguous = add(4, texpacks_test::solid_png(4, 4));
    add(4, texpacks_test::solid_png(4, 4), ".webp");
    load();
    // Entry numbers start at 1, hence the - 1 for the index. Two files with hash 4 and different
    // extensions make this entry ambiguous, and the preload leaves it out of total: five files
    // give a total of 3.
    ASSERT_TRUE(pack_->entries[number(ambiguous) - 1].ambiguous);

    TexturePreloadStats stats;
    EXPECT_EQ(preload(kBigCap, 4, stats), 1);
    // 16 x 8, 24 x 16 and 8 x 32 pixels of 4 bytes.
    expect_stats(stats, 3, 3, 0, 0, 512 + 1536 + 1024);
    for (const std::string &path : {png, jpeg, webp}) {
        EXPECT_EQ(slot(path).state, 2) << path;
        EXPECT_TRUE(slot(path).pinned) << path;
    }
    EXPECT_EQ(slot(ambiguous).state, -1);
    EXPECT_EQ(acquired(png), png_pixels);
    EXPECT_EQ(acquired(webp), webp_pixels);
    EXPECT_EQ(acquired(jpeg).size(), 1536u);
    EXPECT_EQ(pinned_count(), 3u);
    EXPECT_EQ(info().decoded_images, 3u);
    // Pinned images are counted as decoded images, but their bytes are kept out of decoded_bytes.
    EXPECT_EQ(info().decoded_bytes, 0u);
}

// Each image takes 16 * 16 * 4 = 1024 bytes, so the first preload pins one. A later cap of 1023 is
// already exceeded by that image: the call returns -1, keeps the pinned image and counts the other
// as failed, not as over the cap.
TEST_F(DuckPreloadTest, ACapBelowThePinnedBytesLoadsNothing)
{
    const std::string first = add(1, texpacks_test::solid_png(16, 16));
    const std::string second = add(2, texpacks_test::solid_png(16, 16));
    load();
    TexturePreloadStats stats;
    ASSERT_EQ(preload(1024, 1, stats), 0);
    expect_stats(stats, 2, 1, 1, 0, 1024);
    const std::string pinned = slot(first).pinned ? first : second;
    const std::string other = pinned == first ? second : first;

    EXPECT_EQ(preload(1023, 4, stats), -1);
    expect_stats(stats, 2, 1, 0, 1, 1024);
    EXPECT_EQ(slot(other).state, -1);
    EXPECT_EQ(pinned_count(), 1u);
    EXPECT_EQ(info().decoded_images, 1u);
}

TEST_F(DuckPreloadTest, ADecodeBudgetOfZeroFailsEveryProbe)
{
    const std::string big = add(1, texpacks_test::solid_png(16, 16));
    const std::string second = add(2, texpacks_test::solid_png(8, 8));
    const std::string third = add(3, texpacks_test::solid_png(8, 8));
    load();
    TexturePreloadStats stats;
    // 256 bytes fit one of the small images, whichever reserves first.
    ASSERT_EQ(preload(256, 4, stats), 0);
    expect_stats(stats, 3, 1, 2, 0, 256);
    const std::string unpinned = slot(second).pinned ? third : second;

    // The budget limits new decodes only. The image pinned earlier still counts as loaded with its
    // 256 bytes, while the other two now fail although the cap has ample room.
    duck_texture_pack_set_decode_budget(pack_, 0);
    EXPECT_EQ(preload(kBigCap, 4, stats), 0);
    expect_stats(stats, 3, 1, 0, 2, 256);
    EXPECT_EQ(slot(big).state, -1);
    EXPECT_EQ(slot(unpinned).state, -1);
    EXPECT_EQ(pinned_count(), 1u);
    EXPECT_EQ(info().decoded_images, 1u);
}

// Each image takes 4096 * 2560 * 4 bytes = 40 MiB. Four workers may reach both at once, so the cap
// has to hold across threads: 80 MiB would exceed 64, and exactly one image may be pinned.
TEST_F(DuckPreloadTest, OfTwoFortyMebibyteImagesOnlyOneFitsInSixtyFour)
{
    const std::string first = add(1, texpacks_test::solid_png(4096, 2560));
    const std::string second = add(2, texpacks_test::solid_png(4096, 2560));
    load();
    TexturePreloadStats stats;
    EXPECT_EQ(preload(64 * kMiB, 4, stats), 0);
    expect_stats(stats, 2, 1, 1, 0, 40 * kMiB);
    EXPECT_NE(slot(first).pinned, slot(second).pinned);
    EXPECT_EQ(pinned_count(), 1u);
}

TEST_F(DuckPreloadTest, ASecondPreloadLoadsOnlyWhatIsNotPinned)
{
    const std::string big = add(1, texpacks_test::solid_png(32, 32));
    const std::string small = add(2, texpacks_test::solid_png(8, 8));
    const std::string other = add(3, texpacks_test::solid_png(4, 4));
    load();
    TexturePreloadStats stats;
    // 64 bytes fit the 4 x 4 image only.
    ASSERT_EQ(preload(64, 4, stats), 0);
    expect_stats(stats, 3, 1, 2, 0, 64);
    ASSERT_TRUE(slot(other).pinned);
    // Holding the image keeps its address from being reused, so the pointer comparison after the
    // second preload proves that the slot was not decoded again.
    const std::shared_ptr<duck_pack::Image> first_image = slot(other).image;

    EXPECT_EQ(preload(kBigCap, 4, stats), 1);
    expect_stats(stats, 3, 3, 0, 0, 4096 + 256 + 64);
    EXPECT_EQ(slot(other).image, first_image);
    EXPECT_TRUE(slot(big).pinned);
    EXPECT_TRUE(slot(small).pinned);
    EXPECT_EQ(pinned_count(), 3u);
    EXPECT_EQ(info().decoded_images, 3u);
}

TEST_F(DuckPreloadTest, AFailedDecodeGivesItsReservationBack)
{
    const Pixels pixels = texpacks_test::pattern(16, 16, 5);
    const std::string broken = add(1, texpacks_test::png_with_short_data(16, 16, pixels));
    const std::string good = add(2, texpacks_test::png(16, 16, pixels));
    load();
    // The order matters: were the good file taken first, it would fill the cap and the broken one
    // would never show whether its 1024 bytes are returned. If they were not, the good image would
    // be counted as over the cap.
    ASSERT_LT(number(broken), number(good));
    TexturePreloadStats stats;
    // One worker takes the broken file first; the cap holds one image only.
    EXPECT_EQ(preload(1024, 1, stats), 0);
    expect_stats(stats, 2, 1, 0, 1, 1024);
    EXPECT_TRUE(slot(good).pinned);
}

TEST_F(DuckPreloadTest, TheCommitLeavesWorkerSlotsInFlightAndReplacesFinishedOnes)
{
    const std::string decoding = add(1, texpacks_test::solid_png(8, 8));
    const std::string queued = add(2, texpacks_test::solid_png(4, 4));
    const std::string ready = add(3, texpacks_test::solid_png(16, 16));
    const std::string failed = add(4, texpacks_test::solid_png(8, 4));
    const std::string fresh = add(5, texpacks_test::solid_png(4, 8));
    load();

    // A budget of 1 byte makes the 128-byte image fail and leaves a finished, failed slot. The
    // budget is then raised so that the next image succeeds and leaves a ready slot.
    duck_texture_pack_set_decode_budget(pack_, 1);
    ASSERT_EQ(settle(number(failed)), -1);
    duck_texture_pack_set_decode_budget(pack_, kMiB);
    ASSERT_EQ(settle(number(ready)), 1);
    const std::shared_ptr<duck_pack::Image> worker_image = slot(ready).image;
    ASSERT_EQ(info().decoded_bytes, 1024u);
    ASSERT_EQ(info().decoded_images, 1u);
    // The worker is held inside this decode, so its slot stays in state 1 and the next request
    // stays queued in state 0 while the preload runs.
    hold(decoding);
    ASSERT_EQ(duck_texture_pack_request_decode(pack_, number(decoding)), 0);
    ASSERT_TRUE(wait_held());
    ASSERT_EQ(duck_texture_pack_request_decode(pack_, number(queued)), 0);

    TexturePreloadStats stats;
    EXPECT_EQ(preload(kBigCap, 4, stats), 0);
    // The three committed images are 16 x 16, 8 x 4 and 4 x 8 pixels. The two slots still owned by
    // the worker count as failed.
    expect_stats(stats, 5, 3, 0, 2, 1024 + 128 + 128);
    EXPECT_EQ(slot(decoding).state, 1);
    EXPECT_FALSE(slot(decoding).pinned);
    EXPECT_EQ(slot(queued).state, 0);
    EXPECT_FALSE(slot(queued).pinned);
    for (const std::string &path : {ready, failed, fresh}) {
        EXPECT_EQ(slot(path).state, 2) << path;
        EXPECT_TRUE(slot(path).pinned) << path;
    }
    EXPECT_NE(slot(ready).image, worker_image);
    EXPECT_EQ(info().decoded_bytes, 0u);
    EXPECT_EQ(pinned_count(), 3u);
    // The figure counts decodes, not slots: one by the worker for the ready image and three by the
    // preload make 4. The two released decodes bring it to 6, though the pack has five entries.
    EXPECT_EQ(info().decoded_images, 4u);

    release();
    EXPECT_EQ(settle(number(decoding)), 1);
    EXPECT_EQ(settle(number(queued)), 1);
    EXPECT_FALSE(slot(decoding).pinned);
    EXPECT_FALSE(slot(queued).pinned);
    EXPECT_EQ(info().decoded_bytes, 256u + 64u);
    EXPECT_EQ(info().decoded_images, 6u);
}

TEST_F(DuckPreloadTest, PinnedSlotsOutliveTheBudgetAndTheSlotLimit)
{
    const std::string pinned = add(1, texpacks_test::solid_png(32, 32));
    const std::string small = add(2, texpacks_test::solid_png(4, 4));
    std::vector<std::string> broken;
    for (unsigned hash = 100; hash < 100 + 513; ++hash) broken.push_back(add(hash, "not an image"));
    load();
    ASSERT_LT(number(pinned), number(small));
    TexturePreloadStats stats;
    // One worker takes the large image first, and then the cap is full.
    ASSERT_EQ(preload(4096, 1, stats), 0);
    expect_stats(stats, 515, 1, 1, 513, 4096);
    ASSERT_TRUE(slot(pinned).pinned);

    // The budget is now far below the 4096 pinned bytes, and the pinned image can still be
    // acquired.
    duck_texture_pack_set_decode_budget(pack_, 1);
    EXPECT_EQ(acquired(pinned).size(), 4096u);
    // A budget of one small image holds it beside the pinned image.
    duck_texture_pack_set_decode_budget(pack_, 64);
    EXPECT_EQ(settle(number(small)), 1);
    EXPECT_EQ(info().decoded_bytes, 64u);

    // These 513 failures and the small image make 514 unpinned results, more than the 512 unpinned
    // slots that are kept. The pinned slot is not counted in that limit and is not evicted by it.
    for (const std::string &path : broken) ASSERT_EQ(settle(number(path)), -1) << path;
    locked([](duck_pack::Worker &worker) { EXPECT_EQ(worker.decodes.size() - worker.pinned_count, 512u); });
    EXPECT_TRUE(slot(pinned).pinned);
    EXPECT_EQ(acquired(pinned).size(), 4096u);
}

TEST_F(DuckPreloadTest, FilesThatCannotBeLoadedFailAndDecodeOnDemandLater)
{
    const Pixels pixels = texpacks_test::pattern(8, 8, 7);
    const std::string good = add(1, texpacks_test::png(8, 8, pixels));
    const std::string empty = add(2, "");
    const std::string huge = add(3, texpacks_test::png(8, 8, pixels));
    // Growing the file leaves the PNG data at its start intact, so it is the size of 64 MiB and
    // one byte that makes it fail.
    fs::resize_file(huge, 64 * kMiB + 1);
    const std::string missing = add(4, texpacks_test::png(8, 8, pixels));
    const std::string unprobed = add(5, "not an image at all");
    const std::string undecoded = add(6, texpacks_test::png_with_short_data(8, 8, pixels));
    load();
    // Removed only after loading, so the pack still has an entry for the file and the failure
    // happens when it is read.
    fs::remove(missing);

    TexturePreloadStats stats;
    EXPECT_EQ(preload(kBigCap, 4, stats), 0);
    expect_stats(stats, 6, 1, 0, 5, 256);
    for (const std::string &path : {empty, huge, missing, unprobed, undecoded}) {
        EXPECT_EQ(slot(path).state, -1) << path;
        // A failed preload leaves no slot behind. The request therefore starts a new attempt and
        // returns 0 for pending, instead of reporting a remembered failure.
        EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(path)), 0) << path;
        EXPECT_EQ(settle(number(path)), -1) << path;
    }
    EXPECT_EQ(acquired(good), pixels);
}

} // namespace
