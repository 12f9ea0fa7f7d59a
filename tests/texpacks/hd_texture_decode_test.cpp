/*
 * Runs the decode cache of a texture pack against real PNG files. A request puts a key in a queue,
 * one worker thread reads and decodes the file, and an acquire then lends out the pixels until
 * they are released. The tests write a folder of images, load a pack from it and poll until a key
 * settles, or hold the worker inside a file read when a state in between has to be seen. Requests
 * answer 1 for ready, 0 for pending and -1 for refused or failed. The cache belongs to both the
 * worker and the callers, so direct looks into it take the pack's mutex.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hd_texture_decode_support.h"
#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"
#include "texture_image_fixtures.h"

using namespace hd_decode_test;
using texpacks_test::Pixels;
using texpacks_test::pattern;
using texpacks_test::png;

namespace {

// One decoded 16 x 16 image at four bytes a pixel is 1,024 bytes. Budgets below are multiples of
// this, so they read as a number of images.
constexpr std::uint64_t kSmallBytes = 16 * 16 * 4;

bool record_is_zero(const HdTexturePixels &pixels)
{
    // The whole record is compared, so a pointer, size or holder left behind by a call shows up.
    const HdTexturePixels zero{};
    return std::memcmp(&pixels, &zero, sizeof pixels) == 0;
}

// A pack of small images keyed (1, n) for n = 1..count, each its own pattern.
PackDir small_images(unsigned count)
{
    PackDir dir;
    // The palette number is also the pattern's seed, so pixels delivered for the wrong key differ
    // from the expected ones.
    for (unsigned n = 1; n <= count; ++n) dir.add(1, n, png(16, 16, pattern(16, 16, n)));
    return dir;
}

std::string name_of(std::uint32_t texture, std::uint32_t palette)
{
    // Hexadecimal without leading zeros: (1, 10) gives "1-a.png". The gate and the broken-file
    // test find files by this name, so it has to agree with the name PackDir::add writes.
    char name[32];
    std::snprintf(name, sizeof name, "%x-%x.png", texture, palette);
    return name;
}

// Installs a ready pinned item directly, as preloading does.
void install_pinned(HdTexturePack *pack, std::uint32_t texture, std::uint32_t palette, int side)
{
    auto image = std::make_shared<hd_pack::DecodedImage>();
    const Pixels pixels = pattern(side, side, 77);
    image->pixels.assign(pixels.data(), pixels.data() + pixels.size());
    image->width = side;
    image->height = side;
    hd_pack::DecodeItem item;
    item.state = hd_pack::kDecodeReady;
    item.image = image;
    // An 8 x 8 image gives 256 bytes here; the budget test expects them to stay out of the pack's
    // count of used bytes.
    item.bytes = image->pixels.size();
    item.pinned = true;
    // The image is complete before the lock is taken; only the change to the shared map needs the
    // mutex. An item already stored under the key is replaced.
    const std::lock_guard<std::mutex> lock(pack->mutex);
    pack->items[hd_pack::make_key(texture, palette)] = item;
}

} // namespace

// ---- Requests and borrows ----

TEST(HdTextureDecode, NullsAnswerTheirFixedAnswers)
{
    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 1), -1);
    HdTexturePixels pixels;
    // The junk bytes make the zero check meaningful: the failing call itself has to clear the
    // record.
    std::memset(&pixels, 0xAB, sizeof pixels);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 1, 1, &pixels), -1);
    EXPECT_TRUE(record_is_zero(pixels));
    // These two calls have no answer to compare; the test passes them by coming back.
    hd_texture_pixels_release(nullptr);
    hd_texture_pack_set_decode_budget(nullptr, 0);

    const PackDir dir = small_images(1);
    Pack pack(dir);
    // The key is a valid one, so the refusal comes from the missing record alone, and it must
    // leave no item behind.
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 1, 1, nullptr), -1);
    EXPECT_EQ(item_count(pack.pack), 0u);
}

TEST(HdTextureDecode, UnknownAndAmbiguousKeysAreRefusedWithoutAnItem)
{
    PackDir dir;
    dir.add(1, 1, png(16, 16, pattern(16, 16, 1)));
    const std::string image = png(16, 16, pattern(16, 16, 2));
    // Both names spell the key (0xAB, 1), since letter case and leading zeros do not count. Two
    // files for one key make it ambiguous.
    std::ofstream(dir.root / "ab-0001.png", std::ios::binary) << image;
    std::ofstream(dir.root / "00AB-1.png", std::ios::binary) << image;
    Pack pack(dir);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 2, 2), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 0xAB, 1), -1);
    EXPECT_EQ(item_count(pack.pack), 0u);
    // The worker starts with the first accepted request, so refused keys must not have started it.
    EXPECT_FALSE(pack.pack->worker_started);
    HdTexturePixels pixels{};
    // Acquire answers 0 here where request answers -1: it reports that no image is ready, not that
    // the key is refused.
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 0xAB, 1, &pixels), 0);
}

TEST(HdTextureDecode, FirstRequestQueuesThenTheImageIsBorrowed)
{
    const PackDir dir = small_images(1);
    Pack pack(dir);
    // Declared after the pack, the gate is destroyed first. If an assertion ends the test early,
    // the held read is opened before the pack's destruction has to wait for the worker.
    ReadGate gate;
    gate.hold(name_of(1, 1));
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 1), 0);
    EXPECT_TRUE(pack.pack->worker_started);
    // From here on the worker is known to be inside the read, so the next answers describe an item
    // being decoded and not one still queued.
    ASSERT_TRUE(gate.wait_entered(name_of(1, 1)));
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 1), 0); // decoding
    HdTexturePixels pixels;
    std::memset(&pixels, 0xCD, sizeof pixels);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 1, 1, &pixels), 0);
    EXPECT_TRUE(record_is_zero(pixels));
    gate.open(name_of(1, 1));

    ASSERT_EQ(settled_request(pack.pack, 1, 1), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 1, 1, &pixels), 1);
    EXPECT_EQ(pixels.width, 16u);
    EXPECT_EQ(pixels.height, 16u);
    // 16 pixels of 4 bytes make a row of 64 bytes.
    EXPECT_EQ(pixels.stride, 64u);
    EXPECT_NE(pixels.holder, nullptr);
    const Pixels want = pattern(16, 16, 1);
    ASSERT_NE(pixels.pixels, nullptr);
    EXPECT_EQ(std::memcmp(pixels.pixels, want.data(), want.size()), 0);
    EXPECT_EQ(bytes_used(pack.pack), kSmallBytes);
    hd_texture_pixels_release(&pixels);
    // Release clears the record, which is what makes the second release below harmless.
    EXPECT_TRUE(record_is_zero(pixels));
    hd_texture_pixels_release(&pixels); // released twice: nothing more happens
}

TEST(HdTextureDecode, EveryUseTouchesTheItemWithANewClockValue)
{
    const PackDir dir = small_images(1);
    Pack pack(dir);
    ASSERT_EQ(settled_request(pack.pack, 1, 1), 1);
    auto last_use = [&] {
        // The worker uses the same map, so the item is read under the mutex.
        const std::lock_guard<std::mutex> lock(pack.pack->mutex);
        return pack.pack->items.at(hd_pack::make_key(1, 1)).last_use;
    };
    // Polling takes a varying number of calls, so the later values are compared with this one and
    // not with fixed numbers.
    const std::uint64_t first = last_use();
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 1), 1);
    EXPECT_EQ(last_use(), first + 1);
    HdTexturePixels pixels{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 1, 1, &pixels), 1);
    EXPECT_EQ(last_use(), first + 2);
    // The clock equals the newest stamp: one step for the request and one for the acquire.
    EXPECT_EQ(pack.pack->use_clock, first + 2);
    hd_texture_pixels_release(&pixels);
}

// ---- The queue ----

TEST(HdTextureDecode, AtMostThirtyTwoKeysWaitForTheWorker)
{
    const PackDir dir = small_images(35);
    Pack pack(dir);
    ReadGate gate;
    // Holding key 1 keeps the worker busy while the queue fills. Holding key 2 stops it again
    // right after it has taken one more key, so exactly one place becomes free.
    gate.hold(name_of(1, 1));
    gate.hold(name_of(1, 2));
    ASSERT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 1), 0);
    ASSERT_TRUE(gate.wait_entered(name_of(1, 1)));
    // Keys 2 to 33 are 32 keys and fill the queue; key 1 is already with the worker and takes no
    // place in it.
    for (std::uint32_t n = 2; n <= 33; ++n) EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, n), 0) << n;
    EXPECT_EQ(queued_count(pack.pack), 32u);
    // A full queue also answers 0 but keeps no item, so a caller has to ask again later for the
    // key to be decoded.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 34), 0);
    EXPECT_FALSE(has_item(pack.pack, 1, 34));
    // One item being decoded and 32 waiting.
    EXPECT_EQ(item_count(pack.pack), 33u);

    gate.open(name_of(1, 1));
    // The worker takes the key that has waited longest, so key 2 follows key 1.
    ASSERT_TRUE(gate.wait_entered(name_of(1, 2)));
    EXPECT_EQ(queued_count(pack.pack), 31u);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 34), 0);
    EXPECT_TRUE(has_item(pack.pack, 1, 34));
    EXPECT_EQ(queued_count(pack.pack), 32u);
    gate.open(name_of(1, 2));
    for (std::uint32_t n = 1; n <= 34; ++n) EXPECT_EQ(settled_request(pack.pack, 1, n), 1) << n;
}

// ---- Eviction and the budget ----

TEST(HdTextureDecode, TheLeastRecentlyUsedImageLeavesOnlyWhenAnImageDoesNotFit)
{
    const PackDir dir = small_images(4);
    Pack pack(dir);
    // Room for two images, 2,048 bytes, so the third has to push one out.
    hd_texture_pack_set_decode_budget(pack.pack, 2 * kSmallBytes);
    ASSERT_EQ(settled_request(pack.pack, 1, 1), 1);
    ASSERT_EQ(settled_request(pack.pack, 1, 2), 1);
    EXPECT_EQ(bytes_used(pack.pack), 2 * kSmallBytes);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 1), 1); // 2 is now the older
    ASSERT_EQ(settled_request(pack.pack, 1, 3), 1);
    EXPECT_TRUE(has_item(pack.pack, 1, 1));
    EXPECT_FALSE(has_item(pack.pack, 1, 2));
    EXPECT_EQ(bytes_used(pack.pack), 2 * kSmallBytes);

    HdTexturePixels pixels{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 1, 3, &pixels), 1); // 1 is now the older
    hd_texture_pixels_release(&pixels);
    // Images 1 and 3 fill the budget, and the acquire above made 3 the newer, so 1 makes room for
    // 4.
    ASSERT_EQ(settled_request(pack.pack, 1, 4), 1);
    EXPECT_FALSE(has_item(pack.pack, 1, 1));
    EXPECT_TRUE(has_item(pack.pack, 1, 3));

    hd_texture_pack_set_decode_budget(pack.pack, 3 * kSmallBytes);
    // Image 1 was evicted, not failed, so it can be decoded again; 3 and 4 stay beside it.
    ASSERT_EQ(settled_request(pack.pack, 1, 1), 1); // fits: nothing leaves
    EXPECT_EQ(item_count(pack.pack), 3u);
    EXPECT_EQ(bytes_used(pack.pack), 3 * kSmallBytes);
}

TEST(HdTextureDecode, BudgetZeroEmptiesTheCacheButKeepsPinnedImages)
{
    const PackDir dir = small_images(3);
    Pack pack(dir);
    ASSERT_EQ(settled_request(pack.pack, 1, 1), 1);
    ASSERT_EQ(settled_request(pack.pack, 1, 2), 1);
    install_pinned(pack.pack, 1, 3, 8);
    EXPECT_EQ(bytes_used(pack.pack), 2 * kSmallBytes); // pinned bytes are not counted
    hd_texture_pack_set_decode_budget(pack.pack, 0);
    EXPECT_EQ(bytes_used(pack.pack), 0u);
    EXPECT_EQ(item_count(pack.pack), 1u);
    // With no budget a known key is refused at once, and no item is made for it.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 1), -1);
    EXPECT_EQ(item_count(pack.pack), 1u);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 3), 1);
    HdTexturePixels pixels{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 1, 3, &pixels), 1);
    EXPECT_EQ(pixels.width, 8u);
    const Pixels want = pattern(8, 8, 77);
    EXPECT_EQ(std::memcmp(pixels.pixels, want.data(), want.size()), 0);
    hd_texture_pixels_release(&pixels);
}

TEST(HdTextureDecode, BorrowedPixelsOutliveEvictionAndThePack)
{
    const PackDir dir = small_images(2);
    Pack pack(dir);
    ASSERT_EQ(settled_request(pack.pack, 1, 1), 1);
    ASSERT_EQ(settled_request(pack.pack, 1, 2), 1);
    HdTexturePixels first{};
    HdTexturePixels second{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 1, 1, &first), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 1, 2, &second), 1);
    // Both images leave the cache while they are borrowed; each record's holder keeps its pixels
    // alive.
    hd_texture_pack_set_decode_budget(pack.pack, 0);
    EXPECT_EQ(item_count(pack.pack), 0u);
    const Pixels want_first = pattern(16, 16, 1);
    EXPECT_EQ(std::memcmp(first.pixels, want_first.data(), want_first.size()), 0);
    hd_texture_pixels_release(&first);

    // take() hands over ownership, so the Pack object does not destroy the same pack a second
    // time.
    hd_texture_pack_destroy(pack.take());
    const Pixels want_second = pattern(16, 16, 2);
    EXPECT_EQ(std::memcmp(second.pixels, want_second.data(), want_second.size()), 0);
    // A borrow can be released after its pack is gone, because the record carries all that the
    // release needs.
    hd_texture_pixels_release(&second);
}

// ---- Files that do not give an image ----

struct BrokenFile {
    const char *name;
    // Turns the valid file at the path into the broken one.
    std::function<void(const fs::path &)> make;
};

TEST(HdTextureDecode, FilesWithoutAnImageFailForTheLifeOfThePack)
{
    const std::string valid = png(16, 16, pattern(16, 16, 9));
    const std::vector<BrokenFile> cases = {
        {"missing", [](const fs::path &path) { fs::remove(path); }},
        {"empty", [](const fs::path &path) { std::ofstream(path, std::ios::trunc); }},
        {"not an image", [](const fs::path &path) { std::ofstream(path, std::ios::trunc) << "no image here"; }},
        {"cut short", [&](const fs::path &path) { std::ofstream(path, std::ios::trunc) << valid.substr(0, 60); }},
        {"above 64 MiB",
         [&](const fs::path &path) {
             std::ofstream(path, std::ios::trunc) << valid;
             // One byte above 64 MiB. The file still begins with a valid image, so its size is the
             // reason it fails.
             fs::resize_file(path, (64u << 20) + 1);
         }},
        {"a folder",
         [](const fs::path &path) {
             fs::remove(path);
             fs::create_directory(path);
         }}};
    PackDir dir;
    // The files are valid while the pack is loaded, so every key is known; they are broken
    // afterwards, before the first request reads them.
    for (std::uint32_t palette = 1; palette <= cases.size(); ++palette) dir.add(2, palette, valid);
    dir.add(3, 1, valid);
    Pack pack(dir);
    std::uint32_t palette = 1;
    for (const BrokenFile &broken : cases) broken.make(dir.root / name_of(2, palette++));
    for (palette = 1; palette <= cases.size(); ++palette) {
        const char *name = cases[palette - 1].name;
        EXPECT_EQ(settled_request(pack.pack, 2, palette), -1) << name;
        HdTexturePixels pixels{};
        EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 2, palette, &pixels), -1) << name;
    }
    // A good file later, a new budget: the failed ones are not tried again.
    for (palette = 1; palette <= cases.size(); ++palette) dir.add(2, palette, valid);
    hd_texture_pack_set_decode_budget(pack.pack, 0);
    hd_texture_pack_set_decode_budget(pack.pack, 1u << 20);
    // A good key still decodes, so the failures before it have not stopped the worker.
    ASSERT_EQ(settled_request(pack.pack, 3, 1), 1);
    for (palette = 1; palette <= cases.size(); ++palette)
        EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 2, palette), -1) << cases[palette - 1].name;
    // The one good image is all that is counted; failed items use no bytes.
    EXPECT_EQ(bytes_used(pack.pack), kSmallBytes);
}

TEST(HdTextureDecode, AnImageLargerThanTheBudgetFails)
{
    PackDir dir;
    dir.add(4, 1, png(16, 16, pattern(16, 16, 4)));
    dir.add(4, 2, png(16, 16, pattern(16, 16, 5)));
    Pack pack(dir);
    // 1,023 bytes for an image of 1,024: evicting other images could not make it fit, so the key
    // fails.
    hd_texture_pack_set_decode_budget(pack.pack, kSmallBytes - 1);
    EXPECT_EQ(settled_request(pack.pack, 4, 1), -1);
    hd_texture_pack_set_decode_budget(pack.pack, kSmallBytes);
    EXPECT_EQ(settled_request(pack.pack, 4, 1), -1); // stays failed
    // This key is first requested under the larger budget. An image exactly as large as the budget
    // fits.
    EXPECT_EQ(settled_request(pack.pack, 4, 2), 1);
}

// ---- The worker's life ----

TEST(HdTextureDecode, DestroyingThePackEndsAWaitingWorker)
{
    const PackDir dir = small_images(1);
    Pack pack(dir);
    // Settling the only request first leaves the worker started and with nothing to do.
    ASSERT_EQ(settled_request(pack.pack, 1, 1), 1);
    hd_texture_pack_destroy(pack.take()); // the worker waits on an empty queue
}

TEST(HdTextureDecode, DestroyingThePackLetsTheDecodeInHandFinish)
{
    const PackDir dir = small_images(3);
    Pack pack(dir);
    ReadGate gate;
    gate.hold(name_of(1, 1));
    ASSERT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 1), 0);
    // The second key is still queued when the pack is destroyed; the test does not ask what
    // becomes of it.
    ASSERT_EQ(hd_texture_pack_request_decode(pack.pack, 1, 2), 0);
    ASSERT_TRUE(gate.wait_entered(name_of(1, 1)));
    HdTexturePack *taken = pack.take();
    std::atomic<bool> destroyed{false};
    // Destruction waits for the held read, and this thread has to open the gate, so the call needs
    // a thread of its own.
    std::thread destroyer([&] {
        hd_texture_pack_destroy(taken);
        destroyed = true;
    });
    // The gate may open before or after the destroyer enters its call; the test must pass in both
    // orders.
    gate.open(name_of(1, 1));
    destroyer.join();
    EXPECT_TRUE(destroyed);
}

TEST(HdTextureDecode, ThreadsRequestBorrowAndReleaseTogether)
{
    constexpr unsigned kImages = 8;
    const PackDir dir = small_images(kImages);
    Pack pack(dir);
    // Room for three of the eight images keeps eviction going while other threads borrow.
    hd_texture_pack_set_decode_budget(pack.pack, 3 * kSmallBytes);
    std::vector<std::thread> threads;
    std::atomic<unsigned> mismatches{0};
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned round = 0; round < 300; ++round) {
                // Thread 1 asks for 2, 5, 8, 3 and so on. As 3 and 8 share no factor, each thread
                // goes through all eight images.
                const std::uint32_t palette = 1 + (round * 3 + t) % kImages;
                hd_texture_pack_request_decode(pack.pack, 1, palette);
                HdTexturePixels pixels{};
                if (hd_texture_pack_acquire_decoded(pack.pack, 1, palette, &pixels) == 1) {
                    const Pixels want = pattern(16, 16, palette);
                    if (std::memcmp(pixels.pixels, want.data(), want.size()) != 0) ++mismatches;
                    // Even threads set room for two images and odd ones for three, so the budget
                    // also shrinks while this image is borrowed.
                    if (round % 7 == 0) hd_texture_pack_set_decode_budget(pack.pack, (2 + t % 2) * kSmallBytes);
                }
                // Called without a borrow too: the record is then all zero, and releasing that
                // does nothing.
                hd_texture_pixels_release(&pixels);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0u);
    // Either budget may have been set last, so the larger one is the bound that holds.
    EXPECT_LE(bytes_used(pack.pack), 3 * kSmallBytes);
}
