// Preloading the hash-keyed pack over PNG files each test writes: the byte limit, what counts as
// failed, and how the preloaded (pinned) images meet the decode cache's own items.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hd_texture_decode_support.h"
#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"
#include "texture_image_fixtures.h"

using namespace hd_decode_test;
using texpacks_test::pattern;
using texpacks_test::png;
using texpacks_test::Pixels;

namespace {

constexpr std::uint64_t kNoLimit = ~0ull;

struct Image {
    std::uint32_t texture, palette;
    int width, height;
    std::uint64_t bytes() const { return std::uint64_t(width) * std::uint64_t(height) * 4; }
    Pixels pixels() const { return pattern(width, height, texture ^ palette); }
    std::string file_name() const
    {
        char name[32];
        std::snprintf(name, sizeof name, "%x-%x.png", texture, palette);
        return name;
    }
};

// Three images of 256, 1,024 and 4,096 decoded bytes.
const Image kSmall{0x10, 1, 8, 8};
const Image kMedium{0x20, 2, 16, 16};
const Image kLarge{0x30, 3, 32, 32};

void add(const PackDir &dir, const Image &image) { dir.add(image.texture, image.palette, png(image.width, image.height, image.pixels())); }

PackDir three_images()
{
    PackDir dir;
    for (const Image &image : {kSmall, kMedium, kLarge}) add(dir, image);
    return dir;
}

struct Outcome {
    int answer = 0;
    TexturePreloadStats stats{};
};

Outcome preload(HdTexturePack *pack, std::uint64_t limit, std::uint32_t workers = 4)
{
    Outcome outcome;
    std::memset(&outcome.stats, 0xAB, sizeof outcome.stats);
    outcome.answer = hd_texture_pack_preload(pack, limit, workers, &outcome.stats);
    return outcome;
}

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

bool is_pinned(HdTexturePack *pack, const Image &image)
{
    const std::lock_guard<std::mutex> lock(pack->mutex);
    const auto found = pack->items.find(hd_pack::make_key(image.texture, image.palette));
    return found != pack->items.end() && found->second.pinned && found->second.state == hd_pack::kDecodeReady;
}

int item_state(HdTexturePack *pack, const Image &image)
{
    const std::lock_guard<std::mutex> lock(pack->mutex);
    const auto found = pack->items.find(hd_pack::make_key(image.texture, image.palette));
    return found == pack->items.end() ? -1 : found->second.state;
}

// The borrowed pixels of the image, or an empty list when it cannot be borrowed.
Pixels borrowed(HdTexturePack *pack, const Image &image)
{
    HdTexturePixels pixels{};
    if (hd_texture_pack_acquire_decoded(pack, image.texture, image.palette, &pixels) != 1) return {};
    Pixels copy(pixels.pixels, pixels.pixels + std::uint64_t(pixels.stride) * pixels.height);
    hd_texture_pixels_release(&pixels);
    return copy;
}

} // namespace

TEST(HdTexturePreload, TheRecordIsZeroedFirstAndANullPackAnswersMinusOne)
{
    const Outcome outcome = preload(nullptr, kNoLimit);
    EXPECT_EQ(outcome.answer, -1);
    expect_stats(outcome.stats, 0, 0, 0, 0, 0);
    EXPECT_EQ(hd_texture_pack_preload(nullptr, kNoLimit, 4, nullptr), -1);

    PackDir dir = three_images();
    Pack pack(dir);
    EXPECT_EQ(hd_texture_pack_preload(pack.pack, kNoLimit, 4, nullptr), 1);
}

// The limits: below the smallest image, two images' worth (the largest can never fit), all three.
TEST(HdTexturePreload, TheByteLimitBoundsTheDecodedBytes)
{
    struct Case {
        std::uint64_t limit;
        int answer, loaded, over_cap;
        std::uint64_t bytes;
    };
    for (const Case c : {Case{255, 0, 0, 3, 0}, Case{1280, 0, 2, 1, 1280}, Case{5376, 1, 3, 0, 5376}}) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        PackDir dir = three_images();
        Pack pack(dir);
        const Outcome outcome = preload(pack.pack, c.limit);
        EXPECT_EQ(outcome.answer, c.answer);
        expect_stats(outcome.stats, 3, c.loaded, c.over_cap, 0, c.bytes);
        EXPECT_EQ(item_count(pack.pack), static_cast<std::size_t>(c.loaded));
        EXPECT_EQ(bytes_used(pack.pack), 0u); // pinned images stay outside the budget's count
    }
}

TEST(HdTexturePreload, ACompletePreloadPinsEveryImageAndASecondOneReadsNothing)
{
    PackDir dir = three_images();
    Pack pack(dir);
    const Outcome first = preload(pack.pack, kNoLimit);
    EXPECT_EQ(first.answer, 1);
    expect_stats(first.stats, 3, 3, 0, 0, 5376);
    for (const Image &image : {kSmall, kMedium, kLarge}) {
        EXPECT_TRUE(is_pinned(pack.pack, image));
        EXPECT_EQ(borrowed(pack.pack, image), image.pixels());
    }

    const ReadCounter reads;
    const Outcome second = preload(pack.pack, kNoLimit);
    EXPECT_EQ(second.answer, 1);
    expect_stats(second.stats, 3, 3, 0, 0, 5376);
    EXPECT_EQ(reads.total_reads(), 0u);
}

TEST(HdTexturePreload, ALimitBelowThePinnedBytesAnswersMinusOne)
{
    PackDir dir = three_images();
    Pack pack(dir);
    ASSERT_EQ(preload(pack.pack, 1280).stats.loaded, 2);
    const Outcome outcome = preload(pack.pack, 1279);
    EXPECT_EQ(outcome.answer, -1);
    expect_stats(outcome.stats, 3, 2, 0, 1, 1280);
    EXPECT_EQ(item_count(pack.pack), 2u);
    // The limit that just holds what is pinned preloads nothing more and is no error.
    const Outcome exact = preload(pack.pack, 1280);
    EXPECT_EQ(exact.answer, 0);
    expect_stats(exact.stats, 3, 2, 1, 0, 1280);
}

// Each broken file fails alone, leaves no item, and a lazy request for it is taken and then fails.
TEST(HdTexturePreload, AnUnreadableOrUndecodableImageFailsAndCanStillBeRequested)
{
    struct Broken {
        const char *what;
        std::string bytes;
    };
    const Pixels pixels = pattern(16, 16, 7);
    const Broken broken[] = {
        {"empty file", ""},
        {"not an image", "this is not a PNG file at all"},
        {"header only", texpacks_test::png_header_only(16, 16)},
        {"short data", texpacks_test::png_with_short_data(16, 16, pixels)},
    };
    for (const Broken &b : broken) {
        SCOPED_TRACE(b.what);
        PackDir dir;
        add(dir, kSmall);
        dir.add(0x99, 9, b.bytes);
        Pack pack(dir);
        const Outcome outcome = preload(pack.pack, kNoLimit);
        EXPECT_EQ(outcome.answer, 0);
        expect_stats(outcome.stats, 2, 1, 0, 1, kSmall.bytes());
        EXPECT_FALSE(has_item(pack.pack, 0x99, 9));
        EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 0x99, 9), 0);
        EXPECT_EQ(settled_request(pack.pack, 0x99, 9), -1);
    }
}

// The decode budget B allows B / 4 pixels (integer division): 403 bytes allow 100 pixels.
TEST(HdTexturePreload, AnImageOverTheDecodeBudgetIsRefused)
{
    PackDir dir;
    const Image fits{0x40, 1, 10, 10};
    const Image over{0x41, 1, 101, 1};
    add(dir, fits);
    add(dir, over);
    Pack pack(dir);
    hd_texture_pack_set_decode_budget(pack.pack, 403);
    const Outcome outcome = preload(pack.pack, kNoLimit);
    EXPECT_EQ(outcome.answer, 0);
    expect_stats(outcome.stats, 2, 1, 0, 1, 400);
    EXPECT_TRUE(is_pinned(pack.pack, fits));
    EXPECT_FALSE(has_item(pack.pack, over.texture, over.palette));
}

// A decode that fails after its size was reserved gives the bytes back: eight broken images of
// the same size as the one good image share a limit that holds one image, with one worker.
TEST(HdTexturePreload, AFailedDecodeGivesItsReservationBack)
{
    PackDir dir;
    const Pixels pixels = pattern(16, 16, 3);
    for (std::uint32_t i = 0; i < 8; ++i) dir.add(0x50 + i, 1, texpacks_test::png_with_short_data(16, 16, pixels));
    add(dir, kMedium);
    Pack pack(dir);
    const Outcome outcome = preload(pack.pack, kMedium.bytes(), 1);
    EXPECT_EQ(outcome.stats.loaded, 1);
    EXPECT_EQ(outcome.stats.over_cap + outcome.stats.failed, 8);
    EXPECT_TRUE(is_pinned(pack.pack, kMedium));
}

// The decode worker holds four keys: one ready, one failed (its file since repaired), one it is
// decoding and one it has queued. The preload replaces the first two and leaves the others to the
// worker.
TEST(HdTexturePreload, InstallingReplacesReadyAndFailedItemsAndLeavesTheWorkersOwn)
{
    const Image ready{0x60, 1, 8, 8};
    const Image repaired{0x61, 1, 8, 16};
    const Image decoding{0x62, 1, 16, 8};
    const Image queued{0x63, 1, 4, 4};
    const Image fresh{0x64, 1, 2, 2};
    PackDir dir;
    for (const Image &image : {ready, decoding, queued, fresh}) add(dir, image);
    dir.add(repaired.texture, repaired.palette, "broken");
    Pack pack(dir);
    ASSERT_EQ(settled_request(pack.pack, ready.texture, ready.palette), 1);
    ASSERT_EQ(settled_request(pack.pack, repaired.texture, repaired.palette), -1);
    ASSERT_EQ(bytes_used(pack.pack), ready.bytes());
    add(dir, repaired);

    ReadGate gate;
    gate.hold_only_on(pack.pack->worker.get_id());
    gate.hold(decoding.file_name());
    ASSERT_EQ(hd_texture_pack_request_decode(pack.pack, decoding.texture, decoding.palette), 0);
    ASSERT_TRUE(gate.wait_entered(decoding.file_name()));
    ASSERT_EQ(hd_texture_pack_request_decode(pack.pack, queued.texture, queued.palette), 0);

    const Outcome outcome = preload(pack.pack, kNoLimit);
    EXPECT_EQ(outcome.answer, 0);
    expect_stats(outcome.stats, 5, 3, 0, 2, ready.bytes() + repaired.bytes() + fresh.bytes());
    EXPECT_EQ(bytes_used(pack.pack), 0u) << "the replaced ready image's bytes stayed counted";
    for (const Image &image : {ready, repaired, fresh}) EXPECT_TRUE(is_pinned(pack.pack, image));
    EXPECT_EQ(borrowed(pack.pack, repaired), repaired.pixels());
    EXPECT_EQ(item_state(pack.pack, decoding), hd_pack::kDecodeDecoding);
    EXPECT_EQ(item_state(pack.pack, queued), hd_pack::kDecodeQueued);

    gate.open(decoding.file_name());
    EXPECT_EQ(settled_request(pack.pack, decoding.texture, decoding.palette), 1);
    EXPECT_EQ(settled_request(pack.pack, queued.texture, queued.palette), 1);
    EXPECT_FALSE(is_pinned(pack.pack, decoding));
    EXPECT_FALSE(is_pinned(pack.pack, queued));
    EXPECT_EQ(bytes_used(pack.pack), decoding.bytes() + queued.bytes());

    // Now ready and unpinned, they are the next preload's to pin.
    const Outcome again = preload(pack.pack, kNoLimit);
    EXPECT_EQ(again.answer, 1);
    EXPECT_EQ(again.stats.loaded, 5);
    EXPECT_EQ(bytes_used(pack.pack), 0u);
}

TEST(HdTexturePreload, PinnedImagesSurviveADecodeBudgetOfZero)
{
    PackDir dir;
    add(dir, kSmall);
    add(dir, kMedium);
    const Image lazy{0x70, 1, 32, 32};
    add(dir, lazy);
    Pack pack(dir);
    ASSERT_EQ(settled_request(pack.pack, lazy.texture, lazy.palette), 1);
    ASSERT_EQ(preload(pack.pack, kSmall.bytes() + kMedium.bytes()).stats.loaded, 2);
    ASSERT_FALSE(is_pinned(pack.pack, lazy)); // over the limit alone: still the worker's

    hd_texture_pack_set_decode_budget(pack.pack, 0);
    EXPECT_FALSE(has_item(pack.pack, lazy.texture, lazy.palette));
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, lazy.texture, lazy.palette), -1);
    for (const Image &image : {kSmall, kMedium}) {
        EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, image.texture, image.palette), 1);
        EXPECT_EQ(borrowed(pack.pack, image), image.pixels());
    }
}

// Two files give key ab-1: that entry is neither preloaded nor counted.
TEST(HdTexturePreload, BytesSumThePinnedImagesAndAmbiguousEntriesCountNowhere)
{
    PackDir dir;
    add(dir, kSmall);
    add(dir, kLarge);
    const Pixels pixels = pattern(8, 8, 5);
    std::ofstream(dir.root / "ab-1.png", std::ios::binary) << png(8, 8, pixels);
    std::ofstream(dir.root / "00ab-01.png", std::ios::binary) << png(8, 8, pixels);
    Pack pack(dir);
    const Outcome first = preload(pack.pack, kSmall.bytes());
    EXPECT_EQ(first.answer, 0);
    expect_stats(first.stats, 2, 1, 1, 0, kSmall.bytes());
    const Outcome second = preload(pack.pack, kNoLimit);
    EXPECT_EQ(second.answer, 1);
    expect_stats(second.stats, 2, 2, 0, 0, kSmall.bytes() + kLarge.bytes());
    EXPECT_FALSE(has_item(pack.pack, 0xab, 1));
}
