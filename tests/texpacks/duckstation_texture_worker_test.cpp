/*
 * Exercises a texture pack's background decoding through its request, acquire, budget and dump
 * calls, then looks into the worker's own records to see which slots were kept. A gate shared with
 * the reading side lets a test hold one file mid-read, so that queues, budgets or destruction can
 * be arranged while the worker is stuck. The order is to hold a path, request it, wait until it is
 * held, arrange the rest, then release. Requests answer 1 for ready, 0 for not yet and -1 for
 * failed or refused, and entry numbers start at 1.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// Has to match the worker's own slot limit: the eviction test fills exactly this many slots and
// expects one more request to push one out.
constexpr unsigned kSlots = 512;

// Copies the list while holding the gate's mutex, so the caller can compare it after the lock is
// gone.
std::vector<std::string> reads()
{
    const std::lock_guard<std::mutex> lock(s_gate.mutex);
    return s_gate.reads;
}

DuckTexturePackInfo info_of(DuckTexturePack *pack)
{
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    return info;
}

// Every byte gets the same value, alpha included. Widening w first keeps the product out of 32-bit
// arithmetic; a 2 x 2 image holds 16 bytes and a 1 x 3 image 12, the sums the dump tests count on.
std::shared_ptr<duck_pack::Image> image_of(std::uint32_t w, std::uint32_t h, std::uint8_t value)
{
    auto image = std::make_shared<duck_pack::Image>();
    image->width = w;
    image->height = h;
    image->pixels.assign(std::size_t{w} * h * 4, value);
    return image;
}

class DuckWorkerTest : public DuckPackTest {
protected:
    // Looks the entry up without requesting it, so the check itself neither creates a slot nor
    // changes which one was used last.
    bool has_slot(std::uint64_t entry)
    {
        bool found = false;
        locked([&](duck_pack::Worker &worker) { found = worker.decodes.count(entry) != 0; });
        return found;
    }
};

TEST_F(DuckWorkerTest, RequestsOutsideTheTableOrForAmbiguousEntriesAreImpossible)
{
    const std::string first = add(1, texpacks_test::solid_png(2, 2));
    add(2, texpacks_test::solid_png(2, 2));
    add(2, texpacks_test::solid_png(2, 2), ".webp");
    const std::string last = add(3, texpacks_test::solid_png(4, 2));
    load();
    // Four files give three entries, because the .png and .webp of hash 2 fall together into one
    // ambiguous entry.
    ASSERT_EQ(pack_->entries.size(), 3u);
    const std::uint64_t ambiguous = number((replacements_ / (replacement_name(2) + ".png")).string());
    // Numbers are one above the index into entries, hence the subtraction.
    ASSERT_TRUE(pack_->entries[ambiguous - 1].ambiguous);

    EXPECT_EQ(duck_texture_pack_request_decode(nullptr, 1), -1);
    // 0 and 4 lie just outside the valid range of 1 to 3.
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, 0), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, 4), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, ambiguous), -1);
    EXPECT_FALSE(has_slot(ambiguous));
    // Makes sure that 3 really is the last entry, so the next request proves the upper bound is
    // inclusive.
    ASSERT_EQ(number(last), 3u);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, 3), 0);
    EXPECT_EQ(settle(3), 1);
    EXPECT_EQ(settle(number(first)), 1);
}

TEST_F(DuckWorkerTest, BudgetZeroRefusesNewRequestsButKeepsReadySlots)
{
    const std::string image = add(1, texpacks_test::solid_png(2, 2));
    const std::string other = add(2, texpacks_test::solid_png(2, 2));
    // The budget comes from the pack's config here, so it must be written before load().
    write_file(dir_ / "pack" / "config.yaml", "MaxReplacementCacheVRAMUsage: 0\n");
    load();
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(image)), -1);
    EXPECT_FALSE(has_slot(number(image)));

    // The refusal left no slot, so the entry can still succeed once there is a budget. A stored
    // failure would go on answering -1.
    duck_texture_pack_set_decode_budget(pack_, 1 << 20);
    EXPECT_EQ(settle(number(image)), 1);
    // As a pack configured with 0 would have it; lowering through the setter would evict the slot.
    locked([](duck_pack::Worker &worker) { worker.budget = 0; });
    // A ready slot answers 1 even with a budget of 0, while an entry without a slot is refused and
    // gets none.
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(image)), 1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(other)), -1);
    EXPECT_FALSE(has_slot(number(other)));
}

TEST_F(DuckWorkerTest, AtMostThirtyTwoEntriesWait)
{
    std::vector<std::string> paths;
    // 34 entries are one for the worker to be stuck on, 32 to fill the queue and one too many.
    for (unsigned hash = 1; hash <= 34; ++hash) paths.push_back(add(hash, texpacks_test::solid_png(1, 1)));
    load();
    hold(paths[0]);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(paths[0])), 0);
    // Without this wait the first entry might still sit in the queue and take one of the 32
    // places.
    ASSERT_TRUE(wait_held());
    for (std::size_t i = 1; i <= 32; ++i) EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(paths[i])), 0);
    // With the queue full the answer is still 0, not -1, but no slot is made: the request is
    // forgotten and the caller has to ask again.
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(paths[33])), 0);
    EXPECT_FALSE(has_slot(number(paths[33])));
    locked([](duck_pack::Worker &worker) {
        EXPECT_EQ(worker.decode_queue.size(), 32u);
        // 32 waiting entries plus the one being read.
        EXPECT_EQ(worker.decodes.size(), 33u);
    });
    release();
    EXPECT_EQ(settle(number(paths[32])), 1);
    // The overflowing entry was not remembered, so this succeeds because settle() requests it
    // anew.
    EXPECT_EQ(settle(number(paths[33])), 1);
}

// Empty files fail at once, which fills the cache with failed slots quickly.
TEST_F(DuckWorkerTest, A513thSlotEvictsTheLeastRecentlyUsedFinishedSlot)
{
    std::vector<std::string> paths;
    for (unsigned hash = 1; hash <= kSlots + 1; ++hash) paths.push_back(add(hash, ""));
    load();
    std::vector<std::uint64_t> numbers;
    for (const std::string &path : paths) numbers.push_back(number(path));
    for (unsigned i = 0; i < kSlots; ++i) ASSERT_EQ(settle(numbers[i]), -1);
    const std::uint64_t oldest = numbers[7];
    // Asking again for every slot but number 7 makes that one the least recently used, although
    // slots 0 to 6 were filled before it. Evicting by age of creation would take slot 0 and fail
    // the test. A request answered with -1 thus counts as a use too.
    for (unsigned i = 0; i < kSlots; ++i) {
        if (numbers[i] == oldest) continue;
        EXPECT_EQ(duck_texture_pack_request_decode(pack_, numbers[i]), -1);
    }

    EXPECT_EQ(duck_texture_pack_request_decode(pack_, numbers[kSlots]), 0);
    EXPECT_FALSE(has_slot(oldest));
    EXPECT_TRUE(has_slot(numbers[kSlots]));
    // Dropping a failed slot frees no pixels and is not counted as an eviction.
    EXPECT_EQ(info_of(pack_).decode_evictions, 0u);
    EXPECT_EQ(settle(numbers[kSlots]), -1);
    // The evicted failure is tried afresh once asked for again.
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, oldest), 0);
    EXPECT_EQ(settle(oldest), -1);

    // Slots that are all still being worked on cannot make room.
    locked([](duck_pack::Worker &worker) {
        for (auto &slot : worker.decodes) slot.second.state = 1;
    });
    // 0 is no valid entry number, so it can stand for "none found". With 513 entries and 512 slots
    // exactly one is absent.
    std::uint64_t absent = 0;
    for (std::uint64_t n : numbers)
        if (!has_slot(n)) absent = n;
    ASSERT_NE(absent, 0u);
    // As with a full queue, the answer is 0 and nothing is recorded, so the cache stays at its
    // limit.
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, absent), 0);
    EXPECT_FALSE(has_slot(absent));
    locked([](duck_pack::Worker &worker) { EXPECT_EQ(worker.decodes.size(), kSlots); });
}

TEST_F(DuckWorkerTest, AcquireAnswersBySlotState)
{
    const Pixels rgba = texpacks_test::pattern(3, 2, 5);
    const std::string ready = add(1, texpacks_test::png(3, 2, rgba));
    const std::string broken = add(2, "not an image");
    const std::string held = add(3, texpacks_test::solid_png(1, 1));
    const std::string queued = add(4, texpacks_test::solid_png(1, 1));
    const std::string absent = add(5, texpacks_test::solid_png(1, 1));
    load();

    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack_, number(ready), nullptr), -1);
    DuckTexturePixels pixels;
    // Filling the struct with junk first proves that the failing call itself clears the pointers.
    std::memset(&pixels, 0x5a, sizeof pixels);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(nullptr, 1, &pixels), -1);
    EXPECT_EQ(pixels.pixels, nullptr);
    EXPECT_EQ(pixels.holder, nullptr);
    // An entry nobody asked for reads as not yet, the same answer as one that is waiting or being
    // read.
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack_, number(absent), &pixels), 0);

    EXPECT_EQ(settle(number(ready)), 1);
    EXPECT_EQ(settle(number(broken)), -1);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack_, number(broken), &pixels), -1);
    // With the worker stuck on this file, the entry requested after it has to stay queued, which
    // gives both unfinished states at once.
    hold(held);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(held)), 0);
    ASSERT_TRUE(wait_held());
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(queued)), 0);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack_, number(held), &pixels), 0);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack_, number(queued), &pixels), 0);
    release();

    std::uint64_t before = 0;
    locked([&](duck_pack::Worker &worker) { before = worker.decodes.at(number(ready)).last_use; });
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack_, number(ready), &pixels), 1);
    // Acquiring counts as a use, which protects the slot from being the next one evicted.
    locked([&](duck_pack::Worker &worker) { EXPECT_GT(worker.decodes.at(number(ready)).last_use, before); });
    EXPECT_EQ(pixels.width, 3u);
    EXPECT_EQ(pixels.height, 2u);
    // The stride is in bytes: 3 pixels of 4 bytes each.
    EXPECT_EQ(pixels.stride, 12u);
    ASSERT_NE(pixels.holder, nullptr);
    ASSERT_NE(pixels.pixels, nullptr);
    EXPECT_EQ(Pixels(pixels.pixels, pixels.pixels + rgba.size()), rgba);

    duck_texture_pixels_release(&pixels);
    EXPECT_EQ(pixels.pixels, nullptr);
    EXPECT_EQ(pixels.holder, nullptr);
    EXPECT_EQ(pixels.width, 0u);
    EXPECT_EQ(pixels.stride, 0u);
    // Releasing a null pointer has to be accepted.
    duck_texture_pixels_release(nullptr);
}

// The worker reads every file into one buffer it keeps: each decode sees its own file's bytes and
// no more, whatever a larger file before it left there.
TEST_F(DuckWorkerTest, EachFileIsDecodedFromItsOwnBytesAlone)
{
    const Pixels large_rgba = texpacks_test::pattern(64, 64, 3);
    const Pixels small_rgba = texpacks_test::pattern(3, 2, 8);
    const std::string large_png = texpacks_test::png(64, 64, large_rgba);
    struct Case {
        const char *what;
        std::string bytes;
        int answer;
        std::uint32_t width;
        const Pixels *rgba;
    };
    // The order is the point of the table. The half file follows the whole one, so stale bytes
    // behind it would complete the image and let it decode; the empty file follows a valid small
    // image for the same reason.
    const Case cases[] = {
        {"a large image", large_png, 1, 64, &large_rgba},
        {"the large one cut in half", large_png.substr(0, large_png.size() / 2), -1, 0, nullptr},
        {"a small image", texpacks_test::png(3, 2, small_rgba), 1, 3, &small_rgba},
        {"an empty file", "", -1, 0, nullptr},
        {"the large image again", large_png, 1, 64, &large_rgba},
    };
    std::vector<std::string> paths;
    for (unsigned i = 0; i < std::size(cases); ++i) paths.push_back(add(i + 1, cases[i].bytes));
    load();
    for (unsigned i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::uint64_t entry = number(paths[i]);
        // Each entry is finished before the next is requested, so the files pass through the
        // shared buffer in table order.
        ASSERT_EQ(settle(entry), cases[i].answer);
        // A null rgba marks the cases that must fail and have no pixels to acquire.
        if (!cases[i].rgba) continue;
        DuckTexturePixels pixels;
        ASSERT_EQ(duck_texture_pack_acquire_decoded(pack_, entry, &pixels), 1);
        EXPECT_EQ(pixels.width, cases[i].width);
        EXPECT_EQ(Pixels(pixels.pixels, pixels.pixels + cases[i].rgba->size()), *cases[i].rgba);
        duck_texture_pixels_release(&pixels);
    }
}

TEST_F(DuckWorkerTest, BorrowedPixelsOutliveEvictionAndThePack)
{
    const Pixels rgba = texpacks_test::pattern(4, 4, 9);
    const std::string lossless = add(1, texpacks_test::lossless_webp(4, 4, rgba), ".webp");
    const std::string photo = add(2, texpacks_test::jpeg(8, 4, rgba), ".jpg");
    load();
    ASSERT_EQ(settle(number(lossless)), 1);
    ASSERT_EQ(settle(number(photo)), 1);
    DuckTexturePixels webp;
    DuckTexturePixels jpeg;
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack_, number(lossless), &webp), 1);
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack_, number(photo), &jpeg), 1);
    EXPECT_EQ(jpeg.width, 8u);
    EXPECT_EQ(jpeg.stride, 32u);

    // A budget of 0 evicts both finished slots, yet the holders taken above keep the pixels alive.
    duck_texture_pack_set_decode_budget(pack_, 0);
    EXPECT_FALSE(has_slot(number(lossless)));
    EXPECT_EQ(Pixels(webp.pixels, webp.pixels + rgba.size()), rgba);
    duck_texture_pack_destroy(pack_);
    // The pack is gone, so the fixture must not be left with a pointer to it.
    pack_ = nullptr;
    EXPECT_EQ(Pixels(webp.pixels, webp.pixels + rgba.size()), rgba);
    // JPEG is lossy, so the colours are not compared. It has no alpha either, so each fourth byte,
    // starting at index 3, must be 255.
    for (std::size_t i = 3; i < std::size_t{jpeg.stride} * jpeg.height; i += 4) EXPECT_EQ(jpeg.pixels[i], 255);
    duck_texture_pixels_release(&webp);
    duck_texture_pixels_release(&jpeg);
}

TEST_F(DuckWorkerTest, DecodesRespectTheBudgetLeastRecentlyUsedFirst)
{
    // 16 x 16 RGBA is 1024 bytes.
    const std::string a = add(1, texpacks_test::solid_png(16, 16));
    const std::string b = add(2, texpacks_test::solid_png(16, 16));
    const std::string c = add(3, texpacks_test::solid_png(16, 16));
    const std::string big = add(4, texpacks_test::solid_png(32, 32));
    load();
    duck_texture_pack_set_decode_budget(pack_, 2048);
    // 32 x 32 RGBA is 4096 bytes, more than the whole budget of 2048, so the image fails outright
    // and is not counted as decoded.
    EXPECT_EQ(settle(number(big)), -1);
    EXPECT_EQ(info_of(pack_).decoded_images, 0u);

    EXPECT_EQ(settle(number(a)), 1);
    EXPECT_EQ(settle(number(b)), 1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(a)), 1); // b is now the least recent
    DuckTexturePackInfo info = info_of(pack_);
    EXPECT_EQ(info.decoded_images, 2u);
    // Two images of 1024 bytes fill the budget exactly without an eviction: the limit is
    // inclusive.
    EXPECT_EQ(info.decoded_bytes, 2048u);
    EXPECT_EQ(info.decode_evictions, 0u);

    EXPECT_EQ(settle(number(c)), 1);
    EXPECT_FALSE(has_slot(number(b)));
    EXPECT_TRUE(has_slot(number(a)));
    info = info_of(pack_);
    // decoded_images counts every success so far, not what is held now: a, b and c make 3, while
    // the bytes cover just a and c.
    EXPECT_EQ(info.decoded_images, 3u);
    EXPECT_EQ(info.decoded_bytes, 2048u);
    EXPECT_EQ(info.decode_evictions, 1u);

    // The failure stays until the slot goes, even when the image would fit now.
    duck_texture_pack_set_decode_budget(pack_, 1 << 20);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(big)), -1);
}

TEST_F(DuckWorkerTest, AnImageThatStillDoesNotFitFails)
{
    const std::string small = add(1, texpacks_test::solid_png(16, 16));
    const std::string held = add(2, texpacks_test::solid_png(32, 32));
    load();
    EXPECT_EQ(settle(number(small)), 1);
    hold(held);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(held)), 0);
    ASSERT_TRUE(wait_held());
    // Decoded under the budget read when it was taken, then stored under the lowered one.
    duck_texture_pack_set_decode_budget(pack_, 2048);
    release();
    EXPECT_EQ(settle(number(held)), -1);
    // The small image's 1024 bytes fit the lowered budget, so it survives the setter. Storing the
    // held image then evicts it to make room, but 4096 bytes still exceed 2048 and the image
    // fails. The cache ends empty, with one eviction and one decoded image.
    const DuckTexturePackInfo info = info_of(pack_);
    EXPECT_EQ(info.decode_evictions, 1u);
    EXPECT_EQ(info.decoded_bytes, 0u);
    EXPECT_EQ(info.decoded_images, 1u);
}

TEST_F(DuckWorkerTest, LoweringTheBudgetEvictsUntilTheCacheFits)
{
    std::vector<std::string> paths;
    for (unsigned hash = 1; hash <= 4; ++hash) paths.push_back(add(hash, texpacks_test::solid_png(16, 16)));
    const std::string held = add(9, texpacks_test::solid_png(16, 16));
    load();
    for (const std::string &path : paths) ASSERT_EQ(settle(number(path)), 1);
    // Preload's pin: the slot leaves the budget's count.
    locked([&](duck_pack::Worker &worker) {
        worker.decodes.at(number(paths[0])).pinned = true;
        // The flag, the count and the byte total have to change together. 1024 is the size of one
        // 16 x 16 image, which leaves 3072 bytes counted.
        ++worker.pinned_count;
        worker.decoded_bytes -= 1024;
    });
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(paths[3])), 1);
    hold(held);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(held)), 0);
    ASSERT_TRUE(wait_held());

    // From 3072 bytes, dropping paths[1] gives 2048 and dropping paths[2] gives 1024, which fits
    // 1500, so eviction stops there. paths[0] is older than both but pinned, and the held entry is
    // still being decoded.
    duck_texture_pack_set_decode_budget(pack_, 1500);
    EXPECT_TRUE(has_slot(number(paths[0])));
    EXPECT_FALSE(has_slot(number(paths[1])));
    EXPECT_FALSE(has_slot(number(paths[2])));
    EXPECT_TRUE(has_slot(number(paths[3])));
    EXPECT_TRUE(has_slot(number(held)));
    DuckTexturePackInfo info = info_of(pack_);
    EXPECT_EQ(info.decoded_bytes, 1024u);
    EXPECT_EQ(info.decode_evictions, 2u);

    // Even a budget of 0 spares the pinned slot and the unfinished one; paths[3] is the third
    // eviction.
    duck_texture_pack_set_decode_budget(pack_, 0);
    EXPECT_TRUE(has_slot(number(paths[0])));
    EXPECT_TRUE(has_slot(number(held)));
    EXPECT_FALSE(has_slot(number(paths[3])));
    info = info_of(pack_);
    EXPECT_EQ(info.decoded_bytes, 0u);
    EXPECT_EQ(info.decode_evictions, 3u);
    duck_texture_pack_set_decode_budget(nullptr, 0);
}

TEST_F(DuckWorkerTest, DumpsGoBeforeDecodes)
{
    const std::string held = add(1, texpacks_test::solid_png(1, 1));
    const std::string waiting = add(2, texpacks_test::solid_png(1, 1));
    load();
    const fs::path first = dir_ / "dumps" / "first.png";
    const fs::path second = dir_ / "dumps" / "second.png";
    fs::create_directories(dir_ / "dumps");
    {
        const std::lock_guard<std::mutex> lock(s_gate.mutex);
        // For the watched paths the gate notes at each read whether they exist yet, which is
        // checked below.
        s_gate.watched = {first, second};
    }
    hold(held);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(held)), 0);
    ASSERT_TRUE(wait_held());
    // The decode is queued ahead of both dumps, so a worker that simply kept the order of arrival
    // would read this file first.
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(waiting)), 0);
    ASSERT_TRUE(duck_pack::queue_dump(pack_->worker, {first.string(), image_of(2, 2, 7)}));
    ASSERT_TRUE(duck_pack::queue_dump(pack_->worker, {second.string(), image_of(1, 3, 9)}));
    locked([](duck_pack::Worker &worker) { EXPECT_EQ(worker.pending_dump_bytes, 16u + 12u); });
    release();
    EXPECT_EQ(settle(number(waiting)), 1);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    {
        const std::lock_guard<std::mutex> lock(s_gate.mutex);
        ASSERT_EQ(s_gate.reads.size(), 2u);
        EXPECT_EQ(s_gate.reads[1], waiting);
        // The files being there at the end would not show the order. This does: both dumps were
        // already on disk when the second image was read.
        EXPECT_TRUE(s_gate.watched_present[1]);
    }
    EXPECT_EQ(duck_pack::wait_for_dumps(pack_->worker), "");
    locked([](duck_pack::Worker &worker) {
        EXPECT_EQ(worker.pending_dump_bytes, 0u);
        EXPECT_FALSE(worker.dump_busy);
    });
}

TEST_F(DuckWorkerTest, DestructionAbandonsDecodesNotStarted)
{
    const std::string held = add(1, texpacks_test::solid_png(1, 1));
    const std::string waiting = add(2, texpacks_test::solid_png(1, 1));
    load();
    hold(held);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(held)), 0);
    ASSERT_TRUE(wait_held());
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(waiting)), 0);

    DuckTexturePack *pack = pack_;
    // Destruction has to wait for the held read, so it runs on its own thread while this one keeps
    // the gate.
    std::thread destroyer([pack] { duck_texture_pack_destroy(pack); });
    // The gate may open only after the stop flag is set; otherwise the worker could finish the
    // held file and start on the waiting one. The pack can still be looked at here because
    // destruction cannot end while the read is held.
    const bool stopping = eventually([&] {
        const std::lock_guard<std::mutex> lock(pack->worker.mutex);
        return pack->worker.stop;
    });
    release();
    destroyer.join();
    pack_ = nullptr;
    // Checked only after the join: a fatal assertion returns from the test, and leaving with a
    // joinable std::thread would terminate the program.
    ASSERT_TRUE(stopping);
    // The waiting entry's file was not read at all.
    EXPECT_EQ(reads(), std::vector<std::string>{held});
}

// Destruction first flushes: it waits for the queued dumps, which wait behind the held decode.
TEST_F(DuckWorkerTest, DestructionWritesQueuedDumps)
{
    const std::string held = add(1, texpacks_test::solid_png(1, 1));
    load();
    hold(held);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, number(held)), 0);
    ASSERT_TRUE(wait_held());
    std::vector<fs::path> targets;
    for (const char *name : {"a.png", "b.png", "c.png"}) {
        targets.push_back(dir_ / "dumps" / name);
        ASSERT_TRUE(duck_pack::queue_dump(pack_->worker, {targets.back().string(), image_of(2, 2, 1)}));
    }

    DuckTexturePack *pack = pack_;
    std::thread destroyer([pack] { duck_texture_pack_destroy(pack); });
    // Unlike the test before, this does not wait for the stop flag: the dumps must be written
    // whichever of the two threads gets ahead.
    release();
    destroyer.join();
    pack_ = nullptr;
    for (const fs::path &target : targets) EXPECT_TRUE(fs::is_regular_file(target)) << target;
}

TEST_F(DuckWorkerTest, TheLastDumpFailureIsKeptUntilReset)
{
    const std::string image = add(1, texpacks_test::solid_png(1, 1));
    load();
    // The target's folder lies inside another folder that does not exist.
    const std::string no_folder = (dir_ / "missing" / "deeper" / "x.png").string();
    ASSERT_TRUE(duck_pack::queue_dump(pack_->worker, {no_folder, image_of(1, 1, 1)}));
    const std::string first = duck_pack::wait_for_dumps(pack_->worker);
    // A prefix test, since the reason that follows the fixed words depends on the system; the next
    // check makes sure that there is one.
    EXPECT_EQ(first.rfind("cannot create texture dump directory: ", 0), 0u) << first;
    EXPECT_GT(first.size(), std::strlen("cannot create texture dump directory: "));

    ASSERT_TRUE(duck_pack::queue_dump(pack_->worker, {(dir_ / "dumps" / "fine.png").string(), image_of(1, 1, 1)}));
    // A dump that succeeds does not clear the earlier failure.
    EXPECT_EQ(duck_pack::wait_for_dumps(pack_->worker), first);

    // A path ending in ".." names no file to write, so a different step fails and its message
    // replaces the first.
    const std::string no_name = (dir_ / "dumps" / "..").string();
    ASSERT_TRUE(duck_pack::queue_dump(pack_->worker, {no_name, image_of(1, 1, 1)}));
    EXPECT_EQ(duck_pack::wait_for_dumps(pack_->worker), "cannot create temporary texture dump PNG");
    const std::string message = info_of(pack_).message;
    // The failure is put behind a "; " separator even when no other text comes before it.
    EXPECT_EQ(message, "; cannot create temporary texture dump PNG");
    // Decoding on the same thread does not touch it.
    EXPECT_EQ(settle(number(image)), 1);
    EXPECT_EQ(duck_pack::wait_for_dumps(pack_->worker), "cannot create temporary texture dump PNG");

    // The reset clears the stored failure, and with it the text shown in the pack's info.
    duck_texture_pack_reset_dump(pack_);
    EXPECT_EQ(duck_pack::wait_for_dumps(pack_->worker), "");
    EXPECT_STREQ(info_of(pack_).message, "");
}

} // namespace
