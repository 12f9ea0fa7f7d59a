// Upload tracking of DuckStation-style packs: snapshots, coalescing, invalidation, reset and the
// hand-over to a reloaded pack, over packs made in temporary folders and VRAM images the tests fill.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"
#include "texpacks/duckstation_texture_tracking.h"
#include "tests/texpacks/duck_tracking_test_support.h"

using duck_pack::Rect;
using duck_pack::Source;
using namespace duck_tracking_test;

namespace {

// Gives each test an empty folder and its own VRAM image, which tests may overwrite. Rectangles
// are in 16-bit words on a plane of 1024 columns and 512 lines, so a snapshot takes 2 * w * h
// bytes.
class DuckTracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fresh_dir();
        vram_ = patterned_vram();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The counter gives each pack its own root folder. Packs opened on the same root can share
    // dump history, which would tie together packs that a test means to keep apart.
    PackPtr pack_with(const std::string &config) { return open_pack(dir_ / ("pack" + std::to_string(++packs_)), config); }
    int track(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h)
    {
        return duck_texture_pack_track_upload(pack, x, y, w, h, vram_.data(), vram_.size());
    }

    fs::path dir_;
    std::vector<u16> vram_;
    int packs_ = 0;
};

// --- capture budget ---

TEST_F(DuckTracking, AByteLimitOfZeroFailsEveryCaptureAndTheWriteStaysInvalidated)
{
    PackPtr pack = pack_with("MaxHashCacheVRAMUsageMB: 0\n");
    ASSERT_EQ(pack->hash_cache_bytes, 0u);
    EXPECT_EQ(track(pack.get(), 0, 0, 1, 1), 0);
    EXPECT_EQ(pack->dump_error, "upload snapshot exceeds bounded authoring budget");
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->sources.empty());

    // An upload tracked while there was room goes when the same area is written again.
    pack->hash_cache_bytes = 1 << 20;
    pack->dump_error.clear();
    // The snapshot takes 8 * 8 * 2 = 128 bytes, well within the budget of 1 MiB just set. Setting
    // the budget back to 0 afterwards does not remove it; only the overlapping write does.
    ASSERT_EQ(track(pack.get(), 0, 0, 8, 8), 1);
    pack->hash_cache_bytes = 0;
    // The revision has to rise although the second write is refused, because dropping the old
    // upload changes what is tracked.
    const u64 revision = duck_texture_pack_revision(pack.get());
    EXPECT_EQ(track(pack.get(), 2, 2, 2, 2), 0);
    EXPECT_EQ(pack->dump_error, "upload snapshot exceeds bounded authoring budget");
    EXPECT_TRUE(pack->uploads.empty()) << "the stale upload must not survive a write that is not tracked";
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);
    expect_consistent(*pack);
}

// A full write takes 1024 * 512 * 2 = 1,048,576 bytes, exactly the budget, so the limit is
// inclusive. One byte less refuses it, while 511 lines need 1,046,528 bytes and fit.
TEST_F(DuckTracking, AWholeVramWriteNeedsOneMebibyte)
{
    PackPtr pack = pack_with("MaxHashCacheVRAMUsageMB: 1\n");
    ASSERT_EQ(pack->hash_cache_bytes, 1u << 20);
    ASSERT_EQ(track(pack.get(), 0, 0, 1024, 512), 1);
    EXPECT_EQ(pack->snapshot_bytes, 1u << 20);
    EXPECT_TRUE(pack->dump_error.empty());

    PackPtr short_of_it = pack_with("");
    short_of_it->hash_cache_bytes = (1u << 20) - 1;
    EXPECT_EQ(track(short_of_it.get(), 0, 0, 1024, 512), 0);
    EXPECT_EQ(short_of_it->dump_error, "upload snapshot exceeds bounded authoring budget");
    EXPECT_EQ(track(short_of_it.get(), 0, 0, 1024, 511), 1) << "one line less fits";
    expect_consistent(*short_of_it);
}

TEST_F(DuckTracking, TheSourceAfterTheCountCapEvictsTheOldest)
{
    PackPtr pack = pack_with("");
    for (u32 i = 0; i < 8192; ++i) ASSERT_EQ(track(pack.get(), i % 1024, i / 1024, 1, 1), 1) << i;
    ASSERT_EQ(pack->sources.size(), 8192u);
    ASSERT_EQ(pack->uploads.size(), 8192u);
    // A weak pointer watches the source without keeping it alive; a shared one would make the
    // expiry check below fail.
    const std::weak_ptr<Source> oldest = pack->sources.front();
    const Source *second = pack->sources[1].get();

    ASSERT_EQ(track(pack.get(), 0, 100, 1, 1), 1);
    EXPECT_EQ(pack->sources.size(), 8192u);
    EXPECT_EQ(pack->uploads.size(), 8192u);
    EXPECT_EQ(pack->sources.front().get(), second);
    EXPECT_TRUE(oldest.expired()) << "nothing refers to the evicted source any more";
    EXPECT_EQ(text(pack->uploads.front().rect), "(1, 0, 1, 1)");
    EXPECT_EQ(pack->snapshot_bytes, 2u * 8192);
    expect_consistent(*pack);
}

// Sources and uploads have separate caps of 8192. The first half captures sources without any
// uploads, and the second hangs 8192 uploads on a single source, so only one cap is reached at a
// time.
TEST_F(DuckTracking, EachCountCapEvictsOnItsOwn)
{
    PackPtr sources = pack_with("");
    for (u32 i = 0; i < 8192; ++i) ASSERT_TRUE(duck_pack::capture_source(*sources, Rect{i % 1024, i / 1024, 1, 1}, vram_.data(), 1));
    const Source *second = sources->sources[1].get();
    ASSERT_TRUE(duck_pack::capture_source(*sources, Rect{0, 100, 1, 1}, vram_.data(), 1));
    EXPECT_EQ(sources->sources.size(), 8192u);
    EXPECT_EQ(sources->sources.front().get(), second);

    // One source under 8,192 uploads: the next capture takes all of them with it.
    PackPtr uploads = pack_with("");
    std::shared_ptr<Source> many = duck_pack::capture_source(*uploads, Rect{0, 0, 1024, 8}, vram_.data(), 0);
    ASSERT_TRUE(many);
    for (u32 i = 0; i < 8192; ++i) uploads->uploads.push_back(duck_pack::Upload{many, Rect{i % 1024, i / 1024, 1, 1}, 1});
    // Drops the local reference, leaving the source to the pack's own lists as in normal use.
    many.reset();
    // The upload cap is relieved by evicting the oldest source. Here that is the one source behind
    // all 8192 uploads, so a single new write leaves just its own upload and source.
    ASSERT_EQ(track(uploads.get(), 0, 100, 1, 1), 1);
    EXPECT_EQ(upload_rects(*uploads), std::vector<std::string>{"(0, 100, 1, 1)"});
    EXPECT_EQ(uploads->sources.size(), 1u);
    expect_consistent(*uploads);
}

// Punching a hole into the 64 x 64 upload replaces it with four bands. With 8188 fillers, 8188 + 4
// = 8192 still fits the upload cap. With 8189 the result would be 8193, so the bands are left out,
// the upload is dropped whole and its source is retired, leaving only the filler's source.
TEST_F(DuckTracking, NoBandsPastEightThousandOneHundredEightyEightKeptUploads)
{
    for (const u32 fillers : {8188u, 8189u}) {
        SCOPED_TRACE(fillers);
        PackPtr pack = pack_with("MaxVRAMWriteSplits: 1\n");
        std::shared_ptr<Source> filler = duck_pack::capture_source(*pack, Rect{0, 100, 1024, 9}, vram_.data(), 0);
        ASSERT_TRUE(filler);
        for (u32 i = 0; i < fillers; ++i)
            pack->uploads.push_back(duck_pack::Upload{filler, Rect{i % 1024, 100 + i / 1024, 1, 1}, 0});
        std::shared_ptr<Source> split = duck_pack::capture_source(*pack, Rect{0, 0, 64, 64}, vram_.data(), 0);
        ASSERT_TRUE(split);
        pack->uploads.push_back(duck_pack::Upload{split, Rect{0, 0, 64, 64}, 0});
        duck_texture_pack_invalidate(pack.get(), 10, 10, 1, 1);
        EXPECT_EQ(pack->uploads.size(), fillers == 8188u ? 8192u : 8189u);
        EXPECT_EQ(pack->sources.size(), fillers == 8188u ? 2u : 1u);
    }
}

TEST_F(DuckTracking, EvictionTakesEveryUploadOfTheOldestSourceThoughItStillDescribesVram)
{
    PackPtr pack = pack_with("MaxVRAMWriteSplits: 1\n");
    pack->hash_cache_bytes = 2 * 2 * 64; // two sources of 64 words
    ASSERT_EQ(track(pack.get(), 0, 0, 64, 1), 1);
    duck_texture_pack_invalidate(pack.get(), 10, 0, 1, 1);
    ASSERT_EQ(upload_rects(*pack), (std::vector<std::string>{"(0, 0, 10, 1)", "(11, 0, 53, 1)"}));
    ASSERT_EQ(track(pack.get(), 0, 10, 64, 1), 1);
    ASSERT_EQ(pack->sources.size(), 2u);

    ASSERT_EQ(track(pack.get(), 0, 20, 64, 1), 1);
    EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(0, 10, 64, 1)", "(0, 20, 64, 1)"}));
    EXPECT_EQ(pack->sources.size(), 2u);
    EXPECT_EQ(pack->snapshot_bytes, 256u);
    EXPECT_TRUE(pack->dump_error.empty()) << "eviction is not a failure";
    expect_consistent(*pack);
}

// --- arguments that cannot be tracked ---

TEST_F(DuckTracking, AWriteThatCannotBeTrackedStillInvalidatesItsRectangle)
{
    // Each case starts from the same three uploads and makes one write. A refused write must still
    // drop the uploads under it, since their snapshots may no longer match VRAM.
    struct Case {
        const char *what;
        u32 x, y, w, h;
        bool null_vram;
        std::uint64_t words;
        std::vector<std::string> left; // of uploads at (0, 0, 8, 1), (1000, 0, 8, 1), (0, 500, 8, 1)
    };
    const std::vector<std::string> all = {"(0, 0, 8, 1)", "(1000, 0, 8, 1)", "(0, 500, 8, 1)"};
    const Case cases[] = {
        {"null VRAM", 2, 0, 2, 1, true, kVramWords, {"(1000, 0, 8, 1)", "(0, 500, 8, 1)"}},
        {"short VRAM", 2, 0, 2, 1, false, kVramWords - 1, {"(1000, 0, 8, 1)", "(0, 500, 8, 1)"}},
        {"zero width", 2, 0, 0, 1, false, kVramWords, all},
        {"zero height", 2, 0, 2, 0, false, kVramWords, all},
        {"past column 1023", 1000, 0, 48, 1, false, kVramWords, {"(0, 500, 8, 1)"}},
        {"past line 511", 0, 500, 1, 20, false, kVramWords, {"(1000, 0, 8, 1)"}},
        {"cut to 16 bits", 0x10000 + 2, 0x10000, 2, 1, false, kVramWords, {"(1000, 0, 8, 1)", "(0, 500, 8, 1)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PackPtr pack = pack_with("");
        for (const auto &[x, y] : {std::pair{0, 0}, std::pair{1000, 0}, std::pair{0, 500}})
            ASSERT_EQ(track(pack.get(), x, y, 8, 1), 1);
        const u64 revision = duck_texture_pack_revision(pack.get());
        const int tracked = duck_texture_pack_track_upload(pack.get(), c.x, c.y, c.w, c.h,
                                                           c.null_vram ? nullptr : vram_.data(), c.words);
        if (std::string(c.what) == "cut to 16 bits") {
            EXPECT_EQ(tracked, 1);
            EXPECT_EQ(text(pack->uploads.back().rect), "(2, 0, 2, 1)");
            // Takes out the upload just added, so that the list can be compared with the surviving
            // ones. Its source stays in the pack, which is why one more source is expected below.
            pack->uploads.pop_back();
        } else {
            EXPECT_EQ(tracked, 0);
        }
        EXPECT_EQ(upload_rects(*pack), c.left);
        // The revision rises once when uploads were dropped and stays put otherwise. In the
        // tracked case it also rises by just 1, so adding the upload does not count on its own.
        EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + (c.left == all ? 0 : 1));
        EXPECT_EQ(pack->sources.size(), c.left.size() + (tracked ? 1 : 0));
    }
    EXPECT_EQ(duck_texture_pack_track_upload(nullptr, 0, 0, 1, 1, vram_.data(), vram_.size()), 0);
}

// --- coalescing ---

struct Write {
    u32 x, y, w, h;
};

// A write joins the latest upload when it continues it directly below with the same column and
// width, or directly beside it with the same line and height. The height limit governs the first
// way and the width limit the second, and without a limit set nothing is joined.
TEST_F(DuckTracking, CoalescingFollowsTheLimitsOfTheNewPieceOnly)
{
    struct Case {
        const char *what;
        std::string config;
        std::vector<Write> writes;
        std::vector<std::string> uploads;
    };
    // The limit is compared with the new piece, not with the result. With a height limit of 1,
    // five one-line writes grow into a single upload of 64 x 5, while a two-line piece stays
    // separate.
    const Case cases[] = {
        {"default limits", "", {{0, 0, 64, 1}, {0, 1, 64, 1}}, {"(0, 0, 64, 1)", "(0, 1, 64, 1)"}},
        {"height limit 1", "MaxVRAMWriteCoalesceHeight: 1\n", {{0, 0, 64, 1}, {0, 1, 64, 1}}, {"(0, 0, 64, 2)"}},
        {"a piece taller than the limit", "MaxVRAMWriteCoalesceHeight: 1\n", {{0, 0, 64, 1}, {0, 1, 64, 2}},
         {"(0, 0, 64, 1)", "(0, 1, 64, 2)"}},
        {"width limit 1", "MaxVRAMWriteCoalesceWidth: 1\n", {{0, 0, 1, 8}, {1, 0, 1, 8}}, {"(0, 0, 2, 8)"}},
        {"height limit does not join sideways", "MaxVRAMWriteCoalesceHeight: 1\n", {{0, 0, 1, 8}, {1, 0, 1, 8}},
         {"(0, 0, 1, 8)", "(1, 0, 1, 8)"}},
        {"another column", "MaxVRAMWriteCoalesceHeight: 1\n", {{0, 0, 64, 1}, {1, 1, 64, 1}},
         {"(0, 0, 64, 1)", "(1, 1, 64, 1)"}},
        {"a run keeps growing one source", "MaxVRAMWriteCoalesceHeight: 1\n",
         {{0, 0, 64, 1}, {0, 1, 64, 1}, {0, 2, 64, 1}, {0, 3, 64, 1}, {0, 4, 64, 1}},
         {"(0, 0, 64, 5)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PackPtr pack = pack_with(c.config);
        for (const Write &w : c.writes) ASSERT_EQ(track(pack.get(), w.x, w.y, w.w, w.h), 1);
        EXPECT_EQ(upload_rects(*pack), c.uploads);
        EXPECT_EQ(pack->sources.size(), c.uploads.size());
        // A joined upload must look as if it had been captured in one go: its source has the full
        // rectangle and the hash of that whole area. VRAM does not change between the writes, so
        // it can be hashed afterwards for comparison.
        for (const duck_pack::Upload &upload : pack->uploads) {
            EXPECT_TRUE(same_rect(upload.rect, upload.source->rect));
            EXPECT_EQ(upload.source->hash, duck_texture_hash_rect(vram_.data(), vram_.size(), upload.rect.x,
                                                                  upload.rect.y, upload.rect.w, upload.rect.h));
        }
        expect_consistent(*pack);
    }
}

TEST_F(DuckTracking, ASplitOrUsedUploadIsNeverCoalesced)
{
    PackPtr split = pack_with("MaxVRAMWriteCoalesceHeight: 1\nMaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(track(split.get(), 0, 0, 64, 2), 1);
    duck_texture_pack_invalidate(split.get(), 10, 1, 1, 1);
    ASSERT_EQ(split->uploads.back().splits, 1u);
    ASSERT_EQ(text(split->uploads.back().rect), "(11, 1, 53, 1)");
    ASSERT_EQ(track(split.get(), 0, 2, 64, 1), 1) << "continues the captured rectangle (0, 0, 64, 2)";
    EXPECT_EQ(split->uploads.size(), 4u);
    EXPECT_EQ(text(split->uploads.back().rect), "(0, 2, 64, 1)");
    EXPECT_EQ(split->sources.size(), 2u);

    PackPtr used = pack_with("MaxVRAMWriteCoalesceHeight: 1\n");
    ASSERT_EQ(track(used.get(), 0, 0, 64, 1), 1);
    // Marks the source as used by hand. The next write would otherwise meet every condition for
    // joining, so the mark alone keeps the two uploads apart.
    used->uploads.back().source->used = 1;
    ASSERT_EQ(track(used.get(), 0, 1, 64, 1), 1);
    EXPECT_EQ(upload_rects(*used), (std::vector<std::string>{"(0, 0, 64, 1)", "(0, 1, 64, 1)"}));
}

TEST_F(DuckTracking, CoalescingRetiresTheReplacedSourceAndClearsTheMatchCaches)
{
    PackPtr pack = pack_with("MaxVRAMWriteCoalesceHeight: 1\n");
    ASSERT_EQ(track(pack.get(), 0, 0, 64, 1), 1);
    const std::weak_ptr<Source> first = pack->sources.front();
    pack->match_caches.push_back(duck_pack::MatchCache{});
    // The cached page starts at column 512 and the write covers columns 0 to 63, so an overlap
    // with the page is not what empties the caches.
    pack->match_caches.back().page_x = 512; // far from the write
    ASSERT_EQ(track(pack.get(), 0, 1, 64, 1), 1);
    ASSERT_EQ(pack->sources.size(), 1u);
    EXPECT_TRUE(first.expired());
    // Only the joined snapshot of 64 x 2 words is counted, 256 bytes. The 128 bytes of the
    // replaced source have been given back.
    EXPECT_EQ(pack->snapshot_bytes, 2u * 64 * 2);
    EXPECT_TRUE(pack->match_caches.empty());
}

// --- snapshot hashes ---

TEST_F(DuckTracking, ASnapshotHashIsTheVramHashAtCaptureTime)
{
    PackPtr pack = pack_with("");
    ASSERT_EQ(track(pack.get(), 100, 50, 40, 30), 1);
    const Source &source = *pack->sources.front();
    // Parts are relative to the source's own corner, so {5, 7, 10, 3} stands for VRAM (105, 57).
    // The list takes in the whole area, an inner piece, the last word, the bottom line and a
    // single column.
    const Rect parts[] = {{0, 0, 40, 30}, {5, 7, 10, 3}, {39, 29, 1, 1}, {0, 29, 40, 1}, {12, 0, 1, 30}};
    std::vector<u64> at_capture;
    for (const Rect &r : parts)
        at_capture.push_back(duck_texture_hash_rect(vram_.data(), vram_.size(), 100 + r.x, 50 + r.y, r.w, r.h));
    // Overwriting VRAM proves that the hashes come from the words copied at capture. The expected
    // values therefore had to be computed before this step.
    std::fill(vram_.begin(), vram_.end(), 0x1234);
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        SCOPED_TRACE(text(parts[i]));
        EXPECT_EQ(duck_pack::snapshot_hash(source, parts[i]), at_capture[i]);
    }
    EXPECT_EQ(source.hash, at_capture[0]);
    EXPECT_NE(duck_pack::snapshot_hash(source, parts[1]), duck_pack::snapshot_hash(source, Rect{6, 7, 10, 3}));
}

// --- invalidation ---

TEST_F(DuckTracking, InvalidationWrapsAtTheVramEdges)
{
    PackPtr pack = pack_with("");
    // The first four words are the ones that a 2 x 2 write at (1023, 511) reaches by wrapping, one
    // in each corner of VRAM. The other four lie right next to them and must survive.
    const Write words[] = {{1023, 511, 1, 1}, {0, 511, 1, 1}, {1023, 0, 1, 1}, {0, 0, 1, 1},
                           {1022, 511, 1, 1}, {1, 0, 1, 1},   {1023, 510, 1, 1}, {0, 1, 1, 1}};
    for (const Write &w : words) ASSERT_EQ(track(pack.get(), w.x, w.y, w.w, w.h), 1);
    const u64 revision = duck_texture_pack_revision(pack.get());
    duck_texture_pack_invalidate(pack.get(), 1023, 511, 2, 2);
    EXPECT_EQ(upload_rects(*pack),
              (std::vector<std::string>{"(1022, 511, 1, 1)", "(1, 0, 1, 1)", "(1023, 510, 1, 1)", "(0, 1, 1, 1)"}));
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1) << "once per invalidation, not per piece";
    EXPECT_EQ(pack->sources.size(), 4u) << "the sources of the four words are retired";
    expect_consistent(*pack);

    // Positions beyond VRAM wrap too.
    duck_texture_pack_invalidate(pack.get(), 1024 + 1, 512, 1, 1);
    EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(1022, 511, 1, 1)", "(1023, 510, 1, 1)", "(0, 1, 1, 1)"}));
}

TEST_F(DuckTracking, InvalidationOfNothingOrOfTooMuch)
{
    PackPtr pack = pack_with("");
    ASSERT_EQ(track(pack.get(), 100, 100, 16, 16), 1);
    u64 revision = duck_texture_pack_revision(pack.get());

    duck_texture_pack_invalidate(pack.get(), 100, 100, 0, 16);
    duck_texture_pack_invalidate(pack.get(), 100, 100, 16, 0);
    // A width of 0x10000 becomes 0 when cut to 16 bits and is treated as an empty write, not as
    // one wider than VRAM.
    duck_texture_pack_invalidate(pack.get(), 100, 100, 0x10000, 16);
    EXPECT_EQ(pack->uploads.size(), 1u) << "a size of 0 (also once cut to 16 bits) does nothing";
    duck_texture_pack_invalidate(pack.get(), 116, 100, 16, 16);
    duck_texture_pack_invalidate(pack.get(), 100, 84, 16, 16);
    EXPECT_EQ(pack->uploads.size(), 1u) << "next to the upload is outside it";
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);

    duck_texture_pack_invalidate(pack.get(), 0, 0, 2000, 1);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->sources.empty());
    EXPECT_EQ(pack->snapshot_bytes, 0u);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);

    ASSERT_EQ(track(pack.get(), 100, 100, 16, 16), 1);
    revision = duck_texture_pack_revision(pack.get());
    duck_texture_pack_invalidate(pack.get(), 700, 0, 1, 513);
    EXPECT_TRUE(pack->uploads.empty()) << "taller than VRAM resets too";
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);
    duck_texture_pack_invalidate(nullptr, 0, 0, 1, 1);
}

TEST_F(DuckTracking, PartialOverwritesLeaveBandsUpToTheSplitLimit)
{
    PackPtr pack = pack_with("MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(track(pack.get(), 0, 0, 64, 64), 1);
    const Source *source = pack->sources.front().get();
    duck_texture_pack_invalidate(pack.get(), 10, 10, 1, 1);
    EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(0, 0, 64, 10)", "(0, 11, 64, 53)", "(0, 10, 10, 1)",
                                                              "(11, 10, 53, 1)"}));
    // The split count is carried by each band, one higher than that of the upload it came from.
    // The bands keep pointing at the original source, so splitting copies no pixels.
    for (const duck_pack::Upload &upload : pack->uploads) {
        EXPECT_EQ(upload.splits, 1u);
        EXPECT_EQ(upload.source.get(), source);
    }
    EXPECT_EQ(pack->sources.size(), 1u);

    // The word lies in the top band, which has already been split once. At a limit of 1 it cannot
    // be split again, so all ten of its lines are given up while the other bands stay.
    duck_texture_pack_invalidate(pack.get(), 30, 5, 1, 1);
    EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(0, 11, 64, 53)", "(0, 10, 10, 1)", "(11, 10, 53, 1)"}))
        << "a band at the split limit is dropped whole";
    duck_texture_pack_invalidate(pack.get(), 0, 0, 64, 64);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->sources.empty()) << "a source that loses its last upload is retired";
    EXPECT_EQ(pack->snapshot_bytes, 0u);

    PackPtr whole = pack_with("");
    ASSERT_EQ(track(whole.get(), 0, 0, 64, 64), 1);
    ASSERT_EQ(track(whole.get(), 100, 0, 8, 8), 1);
    duck_texture_pack_invalidate(whole.get(), 63, 63, 1, 1);
    EXPECT_EQ(upload_rects(*whole), std::vector<std::string>{"(100, 0, 8, 8)"}) << "with 0 splits any overlap drops it";
    EXPECT_EQ(whole->snapshot_bytes, 2u * 8 * 8);
    expect_consistent(*whole);
}

// Being covered is not a split: nothing of the upload would be left, so even a high limit keeps no
// piece of it. Empty bands are not stored either, which is why later steps leave one band and then
// three.
TEST_F(DuckTracking, AnOverlapCoveringTheUploadDropsItAtAnySplitLimit)
{
    PackPtr pack = pack_with("MaxVRAMWriteSplits: 100\n");
    ASSERT_EQ(track(pack.get(), 8, 8, 8, 8), 1);
    duck_texture_pack_invalidate(pack.get(), 0, 0, 32, 32);
    EXPECT_TRUE(pack->uploads.empty());
    ASSERT_EQ(track(pack.get(), 8, 8, 8, 8), 1);
    duck_texture_pack_invalidate(pack.get(), 8, 0, 8, 10);
    EXPECT_EQ(upload_rects(*pack), std::vector<std::string>{"(8, 10, 8, 6)"}) << "only the bottom band is left";
    duck_texture_pack_invalidate(pack.get(), 0, 12, 9, 1);
    EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(8, 10, 8, 2)", "(8, 13, 8, 3)", "(9, 12, 7, 1)"}));
    for (const duck_pack::Upload &upload : pack->uploads) EXPECT_EQ(upload.splits, 2u);
}

TEST_F(DuckTracking, InvalidationDropsThePageSourcesHashesAndCachesItTouches)
{
    PackPtr pack = pack_with("");
    // A P4 page source at (64, 0) whose record's palette lies at (0, 480); a P8 match cache on the page at
    // (128, 256) with its palette at (512, 500); a rectangle hash at (300, 300).
    duck_pack::UsageRecord record;
    record.mode = DUCK_TEXTURE_P4;
    record.clut_x = 0;
    record.clut_y = 480;
    record.palette_count = 16;
    duck_pack::MatchCache cache;
    cache.mode = DUCK_TEXTURE_P8;
    cache.page_x = 128;
    cache.page_y = 256;
    cache.clut_x = 512;
    cache.clut_y = 500;
    duck_pack::RectHash hash;
    hash.rect = Rect{300, 300, 4, 4};
    // Restores the starting state before each case. The page source is captured again only after
    // it was dropped, as a second one would upset the expected counts, while the caches and hashes
    // are simply replaced.
    const auto refill = [&] {
        if (pack->page_sources.empty()) {
            std::shared_ptr<Source> page = duck_pack::capture_source(*pack, Rect{64, 0, 64, 256}, vram_.data(), 1);
            ASSERT_TRUE(page);
            page->records.push_back(record);
            pack->page_sources.push_back(duck_pack::PageSource{page, DUCK_TEXTURE_P4, 0, 480});
        }
        pack->match_caches.assign(1, cache);
        pack->rect_hashes.assign(1, hash);
    };
    struct Case {
        const char *what;
        Write write;
        std::size_t pages, caches, hashes;
    };
    // Writes probe the last word inside each area and the first word outside it. The P4 page is 64
    // words wide and ends at (127, 255); the P8 page is 128 words wide and ends at (255, 511). The
    // 16-word palette ends at column 15, and the 256-word palette starting at 512 ends at 767.
    const Case cases[] = {
        {"the page source's area", {127, 255, 1, 1}, 0, 1, 1},
        {"the record's palette row", {15, 480, 1, 1}, 0, 1, 1},
        {"past the record's palette", {16, 480, 1, 1}, 1, 1, 1},
        {"the cached page", {255, 511, 1, 1}, 1, 0, 1},
        {"past the cached P8 page", {256, 256, 1, 1}, 1, 1, 1},
        {"the cached palette's last word", {767, 500, 1, 1}, 1, 0, 1},
        {"past the cached palette", {768, 500, 1, 1}, 1, 1, 1},
        {"the hashed rectangle", {303, 303, 1, 1}, 1, 1, 0},
        {"nothing", {900, 10, 4, 4}, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        refill();
        const u64 revision = duck_texture_pack_revision(pack.get());
        duck_texture_pack_invalidate(pack.get(), c.write.x, c.write.y, c.write.w, c.write.h);
        EXPECT_EQ(pack->page_sources.size(), c.pages);
        EXPECT_EQ(pack->match_caches.size(), c.caches);
        EXPECT_EQ(pack->rect_hashes.size(), c.hashes);
        // Before the write each list holds one element, so a sum below 3 means that something was
        // dropped. The revision must then rise by 1, and must not change for a write that touches
        // nothing.
        const bool touched = c.pages + c.caches + c.hashes < 3;
        EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + (touched ? 1 : 0));
        EXPECT_EQ(pack->sources.size(), c.pages) << "a page source's source goes with it";
    }
}

// --- reset ---

TEST_F(DuckTracking, ResetAfterASuccessfulFlushEmptiesEverything)
{
    PackPtr pack = pack_with("");
    ASSERT_EQ(track(pack.get(), 0, 0, 16, 16), 1);
    std::shared_ptr<Source> page = duck_pack::capture_source(*pack, Rect{64, 0, 64, 256}, vram_.data(), 1);
    ASSERT_TRUE(page);
    // The lists and flags are filled by hand so that each one has something to lose in the reset.
    pack->page_sources.push_back(duck_pack::PageSource{page, DUCK_TEXTURE_C16, 0, 0});
    page->records.resize(3);
    // The pack keeps a total of the records held by its sources. Since the three records were
    // added directly, the total has to be set to match.
    pack->usage_records = 3;
    pack->pending_copies.push_back(duck_pack::PendingCopy{});
    pack->copy_active = true;
    pack->rect_hashes.push_back(duck_pack::RectHash{});
    pack->match_caches.push_back(duck_pack::MatchCache{});
    const u64 revision = duck_texture_pack_revision(pack.get());

    // The reset flushes pending dumps first, and with no worker error that succeeds, so the
    // sources can go as well. The test's own reference to the page source does not keep it in the
    // pack's list.
    duck_texture_pack_reset_tracking(pack.get());
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->page_sources.empty());
    EXPECT_TRUE(pack->pending_copies.empty());
    EXPECT_FALSE(pack->copy_active);
    EXPECT_TRUE(pack->sources.empty());
    EXPECT_TRUE(pack->rect_hashes.empty());
    EXPECT_TRUE(pack->match_caches.empty());
    EXPECT_EQ(pack->snapshot_bytes, 0u);
    EXPECT_EQ(pack->usage_records, 0u);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);
    duck_texture_pack_reset_tracking(nullptr);
}

// Sources hold the data from which dumps are made, so a reset that cannot flush keeps them and
// drops only the uploads. Once the dump error is cleared, the next reset removes the sources too.
TEST_F(DuckTracking, ResetAfterAFailedFlushKeepsTheSources)
{
    PackPtr pack = pack_with("");
    ASSERT_EQ(track(pack.get(), 0, 0, 16, 16), 1);
    ASSERT_EQ(track(pack.get(), 32, 0, 16, 16), 1);
    {
        // The error is shared with the worker, so it is set under the worker's mutex.
        const std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.error = "cannot write texture dump PNG";
    }
    char error[64] = {};
    // The given size is 8 although the array has 64 bytes. The message must fit in seven
    // characters and a terminator, which leaves "cannot " with its trailing space.
    EXPECT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, 8), -1);
    EXPECT_STREQ(error, "cannot ") << "cut to the buffer, terminator included";
    const u64 revision = duck_texture_pack_revision(pack.get());

    duck_texture_pack_reset_tracking(pack.get());
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_EQ(pack->sources.size(), 2u);
    // Two sources of 16 x 16 words at 2 bytes each are still counted, 1024 bytes in all.
    EXPECT_EQ(pack->snapshot_bytes, 2u * 2 * 16 * 16);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);

    // Clears the stored error, without which each further flush would report the same failure
    // again.
    duck_texture_pack_reset_dump(pack.get());
    EXPECT_EQ(duck_texture_pack_flush_dumps(pack.get(), error, sizeof error), 1);
    duck_texture_pack_reset_tracking(pack.get());
    EXPECT_TRUE(pack->sources.empty());
    EXPECT_EQ(pack->snapshot_bytes, 0u);
    EXPECT_EQ(duck_texture_pack_flush_dumps(nullptr, error, sizeof error), -1);
}

// --- carrying tracking to a reloaded pack ---

class DuckTrackingCopy : public DuckTracking {
protected:
    // Two uploads of one split source, another upload, and a page source with two records.
    PackPtr tracked_pack(const fs::path &root)
    {
        PackPtr pack = open_pack(root, "MaxVRAMWriteSplits: 1\n");
        // The checks here are EXPECT because the function returns a value, and gtest's ASSERT
        // macros can only be used in functions returning void.
        EXPECT_EQ(track(pack.get(), 0, 0, 64, 1), 1);
        // Leaves (0, 0, 10, 1) and (11, 0, 53, 1), two uploads on one source. A copy that cloned
        // per upload instead of per source would show up as an extra source.
        duck_texture_pack_invalidate(pack.get(), 10, 0, 1, 1);
        EXPECT_EQ(track(pack.get(), 0, 40, 8, 8), 1);
        std::shared_ptr<Source> page = duck_pack::capture_source(*pack, Rect{64, 0, 64, 256}, vram_.data(), 1);
        EXPECT_TRUE(page);
        page->records.resize(2);
        page->used = 1;
        // Kept equal to the number of records added to the page source, as the copy is expected to
        // carry the total of 2 over.
        pack->usage_records = 2;
        pack->page_sources.push_back(duck_pack::PageSource{page, DUCK_TEXTURE_P8, 0, 500});
        // The first upload's source is queued after the page: clones follow references, not the queue.
        std::swap(pack->sources.front(), pack->sources.back());
        return pack;
    }
};

TEST_F(DuckTrackingCopy, ClonesFollowTheReferencesAndBelongToTheDestination)
{
    PackPtr from = tracked_pack(dir_ / "pack");
    PackPtr to = open_pack(dir_ / "pack");
    // Gives the destination tracking of its own, to show that the copy replaces it: the upload at
    // (500, 500) is not among the three expected afterwards.
    ASSERT_EQ(track(to.get(), 500, 500, 4, 4), 1);
    const u64 revision = duck_texture_pack_revision(to.get());

    ASSERT_EQ(duck_texture_pack_copy_tracking(to.get(), from.get()), 1);
    ASSERT_EQ(to->uploads.size(), 3u);
    ASSERT_EQ(to->page_sources.size(), 1u);
    ASSERT_EQ(to->sources.size(), 3u);
    const Source *first = to->uploads[0].source.get();
    EXPECT_EQ(to->uploads[1].source.get(), first) << "one clone per distinct source";
    // Clones are queued in the order in which they are first referred to, uploads before page
    // sources. The swapped queue of the original pack has no influence on this.
    EXPECT_EQ(to->sources[0].get(), first);
    EXPECT_EQ(to->sources[1].get(), to->uploads[2].source.get());
    EXPECT_EQ(to->sources[2].get(), to->page_sources[0].source.get());
    for (std::size_t i = 0; i < from->uploads.size(); ++i) {
        const duck_pack::Upload &a = from->uploads[i];
        const duck_pack::Upload &b = to->uploads[i];
        EXPECT_TRUE(same_rect(a.rect, b.rect));
        EXPECT_EQ(a.splits, b.splits);
        // The clones must be separate objects, so that the old pack can go away or change its
        // sources without affecting the new one.
        EXPECT_NE(a.source.get(), b.source.get());
    }
    const Source &original = *from->page_sources[0].source;
    const Source &clone = *to->page_sources[0].source;
    EXPECT_TRUE(same_rect(clone.rect, original.rect));
    EXPECT_EQ(clone.hash, original.hash);
    EXPECT_EQ(clone.pixels, original.pixels);
    EXPECT_EQ(clone.records.size(), 2u);
    EXPECT_EQ(clone.kind, 1u);
    EXPECT_EQ(clone.used, 1u);
    EXPECT_EQ(clone.dirty, 0u) << "same root: nothing to dump again";
    EXPECT_EQ(to->page_sources[0].clut_y, 500u);
    // Each clone names the destination as its owner, and the originals must keep naming theirs,
    // since copying leaves the source pack as it was.
    for (const auto &source : to->sources) EXPECT_EQ(source->owner, to.get());
    for (const auto &source : from->sources) EXPECT_EQ(source->owner, from.get());
    EXPECT_EQ(to->snapshot_bytes, from->snapshot_bytes);
    EXPECT_EQ(to->usage_records, 2u);
    EXPECT_EQ(to->dump_history, from->dump_history) << "equal roots share the dump history";
    EXPECT_EQ(duck_texture_pack_revision(to.get()), revision + 1);
    expect_consistent(*to);
}

// With different roots, what the first pack dumped is not in the second pack's folder. The
// destination keeps its own history, and cloned sources that have records are marked dirty so that
// they are written there; sources without records stay unmarked.
TEST_F(DuckTrackingCopy, AnotherRootKeepsItsHistoryAndDumpsRecordsAgain)
{
    PackPtr from = tracked_pack(dir_ / "a");
    PackPtr to = open_pack(dir_ / "b");
    const auto history = to->dump_history;
    ASSERT_EQ(duck_texture_pack_copy_tracking(to.get(), from.get()), 1);
    EXPECT_EQ(to->dump_history, history);
    EXPECT_NE(to->dump_history, from->dump_history);
    EXPECT_EQ(to->page_sources[0].source->dirty, 1u);
    EXPECT_EQ(to->uploads[0].source->dirty, 0u) << "no records, nothing to dump";
}

TEST_F(DuckTrackingCopy, RefusalsLeaveTheDestinationUnchanged)
{
    PackPtr from = tracked_pack(dir_ / "pack");
    PackPtr to = open_pack(dir_ / "pack");
    ASSERT_EQ(track(to.get(), 500, 500, 4, 4), 1);
    // The snapshots to copy take 2 * (64 + 64 + 64 * 256) = 33,024 bytes. One byte less must
    // refuse the whole copy, with no partial result, and leave the destination its own 32 bytes.
    to->hash_cache_bytes = from->snapshot_bytes - 1;
    const u64 revision = duck_texture_pack_revision(to.get());
    const auto history = to->dump_history;
    EXPECT_EQ(duck_texture_pack_copy_tracking(to.get(), from.get()), 0);
    EXPECT_EQ(upload_rects(*to), std::vector<std::string>{"(500, 500, 4, 4)"});
    EXPECT_EQ(to->sources.size(), 1u);
    EXPECT_EQ(to->snapshot_bytes, 32u);
    EXPECT_EQ(to->dump_history, history);
    EXPECT_EQ(duck_texture_pack_revision(to.get()), revision);

    // The budget now fits exactly, so the worker error set next is the only remaining reason for a
    // refusal. The destination must flush its own dumps before its tracking is replaced.
    to->hash_cache_bytes = from->snapshot_bytes;
    {
        const std::lock_guard<std::mutex> lock(to->worker.mutex);
        to->worker.error = "cannot publish texture dump PNG";
    }
    EXPECT_EQ(duck_texture_pack_copy_tracking(to.get(), from.get()), 0) << "the destination's dumps could not be flushed";
    EXPECT_EQ(upload_rects(*to), std::vector<std::string>{"(500, 500, 4, 4)"});

    // Copying a pack onto itself counts as success and changes nothing, so the revision stays the
    // same. With a null pack on either side the copy returns 0.
    const u64 from_revision = duck_texture_pack_revision(from.get());
    EXPECT_EQ(duck_texture_pack_copy_tracking(from.get(), from.get()), 1);
    EXPECT_EQ(duck_texture_pack_revision(from.get()), from_revision) << "the same pack answers at once";
    EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, from.get()), 0);
    EXPECT_EQ(duck_texture_pack_copy_tracking(to.get(), nullptr), 0);
}

} // namespace
