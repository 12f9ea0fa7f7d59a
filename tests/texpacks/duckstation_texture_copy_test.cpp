// VRAM-to-VRAM copies of DuckStation-style packs: each test builds VRAM, makes the copy itself
// between the begin and end calls, and checks uploads, hashes, revision and dumps. One case runs
// the copy through the HD-texture session. The binary's allocator can be told to fail one
// allocation of a chosen size.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"
#include "texpacks/duckstation_texture_tracking.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_session.h"
#include "tests/support/counted_new.h"
#include "tests/texpacks/duck_tracking_test_support.h"

using duck_pack::PendingCopy;
using duck_pack::Rect;
using duck_pack::Source;
using namespace duck_tracking_test;

namespace {

// Planted as the worker's error by set_worker_error, then looked for word for word in dump_error,
// in error_ and in the session's diagnostic, so a failure from some other cause does not pass for
// this one.
const char kWorkerFailure[] = "cannot write texture dump PNG";

// A C16 texture page at (64, 0): where the dumping tests put their upload.
constexpr u16 kC16PageAt64 = 1 | 2 << 7;

// Joins source_rect, upload_rect and splits, as in "(0, 0, 64, 64) (0, 0, 64, 63) 1", so a whole
// pending copy is compared as one string. The two rectangles differ once an upload has been cut.
std::string described(const PendingCopy &copy)
{
    return text(copy.source_rect) + " " + text(copy.upload_rect) + " " + std::to_string(copy.splits);
}

std::vector<std::string> pending(const DuckTexturePack &pack)
{
    std::vector<std::string> out;
    for (const PendingCopy &copy : pack.pending_copies) out.push_back(described(copy));
    return out;
}

// Imitates a failed dump write without touching the disk. The error is shared with the worker, so
// it is set under the worker's mutex.
void set_worker_error(DuckTexturePack &pack, const std::string &error)
{
    const std::lock_guard<std::mutex> lock(pack.worker.mutex);
    pack.worker.error = error;
}

// A remembered match of a P4 page far from every rectangle the tests write or copy.
duck_pack::MatchCache far_cache()
{
    // Serves as a probe: the entry survives an invalidation that only drops matches near the
    // destination, and disappears when a successful end clears all of them.
    duck_pack::MatchCache cache;
    cache.mode = DUCK_TEXTURE_P4;
    cache.page_x = 960;
    cache.page_y = 256;
    cache.clut_x = 960;
    cache.clut_y = 511;
    return cache;
}

// The shift binds tighter than the mask, so this takes five bits at shift. Adding 15 before
// dividing by 31 rounds to the nearest value: 1 gives 270 / 31 = 8, 16 gives 4095 / 31 = 132, and
// 31 gives 255.
std::uint8_t channel(u16 colour, int shift) { return static_cast<std::uint8_t>(((colour >> shift & 31) * 255 + 15) / 31); }

// Holds one VRAM image that the helpers pass to the pack. The pack never changes it: a test calls
// begin, alters the words with copy_words, then calls end, so checks can tell what the pack read
// before the copy from what it read after.
class DuckCopy : public ::testing::Test {
public:
    void SetUp() override
    {
        dir_ = fresh_dir();
        vram_ = patterned_vram();
    }
    void TearDown() override
    {
        // Disarms an allocation failure that was never met, for instance because an ASSERT left
        // the test early. Otherwise it could strike in a later test of the same binary.
        counted_new::fail_next_of(0);
        fs::remove_all(dir_);
    }

    // The counter gives each pack its own folder, so a test looping over several configurations
    // never finds dumps of an earlier pack. It also moves root(), which names the folder of the
    // pack opened last.
    PackPtr pack_with(const std::string &config) { return open_pack(dir_ / ("pack" + std::to_string(++packs_)), config); }
    fs::path root() const { return dir_ / ("pack" + std::to_string(packs_)); }
    int track(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h)
    {
        return duck_texture_pack_track_upload(pack, x, y, w, h, vram_.data(), vram_.size());
    }
    int begin(DuckTexturePack *pack, u32 sx, u32 sy, u32 dx, u32 dy, u32 w, u32 h)
    {
        return duck_texture_pack_begin_copy(pack, sx, sy, dx, dy, w, h, vram_.data(), vram_.size());
    }
    int end(DuckTexturePack *pack) { return duck_texture_pack_end_copy(pack, vram_.data(), vram_.size()); }
    // VRAM lines are 1024 words apart. There is no range check, so x and y must lie inside VRAM.
    u16 &at(u32 x, u32 y) { return vram_[std::size_t{y} * 1024 + x]; }
    // What the GPU does between the two calls.
    void copy_words(u32 sx, u32 sy, u32 dx, u32 dy, u32 w, u32 h)
    {
        // Reading from a snapshot keeps the result right even if source and destination overlap.
        // Nothing wraps here, so both rectangles must lie inside VRAM.
        const std::vector<u16> before = vram_;
        for (u32 row = 0; row < h; ++row)
            for (u32 column = 0; column < w; ++column)
                at(dx + column, dy + row) = before[std::size_t{sy + row} * 1024 + sx + column];
    }
    // Hashes the words as they are now, independently of what the pack has tracked, which makes it
    // the reference for the hash of a captured source.
    u64 vram_hash(u32 x, u32 y, u32 w, u32 h) const
    {
        return duck_texture_hash_rect(vram_.data(), vram_.size(), x, y, w, h);
    }
    // A C16 draw of the whole 16 x 16 texture at (64, 0), recorded for dumping.
    int draw_c16_at_64(DuckTexturePack *pack)
    {
        // The empty braces zero the fields not set below, so the page line and the lower texel
        // bounds start at 0. The upper bounds are inclusive: 0 to 15 is 16 texels.
        HdTextureDrawQuery query{};
        query.page_x = 64;
        query.mode = DUCK_TEXTURE_C16;
        query.u_max = 15;
        query.v_max = 15;
        query.vram = vram_.data();
        query.vram_words = vram_.size();
        // Cleared first so that a failed assertion never prints the message of an earlier call.
        error_[0] = '\0';
        return duck_texture_pack_dump_draw(pack, &query, 0, error_, sizeof error_);
    }
    std::vector<fs::path> dumps() const
    {
        std::vector<fs::path> out;
        // Iterating over a missing folder would throw, and a pack that wrote no dump may have no
        // such folder, so that case gives an empty list.
        if (!fs::exists(root() / "dumps")) return out;
        for (const auto &item : fs::directory_iterator(root() / "dumps")) out.push_back(item.path());
        return out;
    }

    fs::path dir_;
    std::vector<u16> vram_;
    int packs_ = 0;
    char error_[256] = {};
};

// --- refusals ---

TEST_F(DuckCopy, WithoutVramOrPackNothingHappens)
{
    PackPtr pack = pack_with("ConvertCopiesToWrites: true\n");
    ASSERT_EQ(track(pack.get(), 0, 0, 64, 64), 1);
    // This entry and the flag below are set by hand to look like a copy in progress. A begin with
    // usable VRAM clears both, so finding them intact shows that the refusal came before any
    // change of state.
    pack->pending_copies.push_back(PendingCopy{Rect{1, 2, 3, 4}, Rect{1, 2, 3, 4}, 5});
    pack->copy_active = true;
    const u64 revision = duck_texture_pack_revision(pack.get());
    struct Case {
        const char *what;
        DuckTexturePack *pack;
        const u16 *vram;
        u64 words;
    };
    const Case cases[] = {
        {"null VRAM", pack.get(), nullptr, kVramWords},
        {"short VRAM", pack.get(), vram_.data(), kVramWords - 1},
        {"null pack", nullptr, vram_.data(), kVramWords},
    };
    // The cases share one pack, so its state has to outlast all three refusals. The destination
    // (10, 10) lies inside the tracked upload, so an invalidation made before the arguments were
    // checked would show up in the upload list.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(duck_texture_pack_begin_copy(c.pack, 512, 0, 10, 10, 4, 4, c.vram, c.words), 0);
        EXPECT_TRUE(pack->copy_active);
        EXPECT_EQ(pending(*pack), std::vector<std::string>{"(1, 2, 3, 4) (1, 2, 3, 4) 5"});
        EXPECT_EQ(upload_rects(*pack), std::vector<std::string>{"(0, 0, 64, 64)"});
        EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);
    }
    EXPECT_EQ(duck_texture_pack_end_copy(nullptr, vram_.data(), vram_.size()), 0);
}

TEST_F(DuckCopy, ACopyOfNoSizeOrPastTheVramEdgesInvalidatesTheDestinationAndNeedsNoEnd)
{
    struct Case {
        const char *what;
        u32 sx, sy, dx, dy, w, h;
        int answer;
        std::vector<std::string> left;
    };
    // Uploads at (0, 0), the destination (200, 100), the source (600, 300) and beside (1016, 200).
    const std::vector<std::string> all = {"(0, 0, 8, 8)", "(200, 100, 16, 16)", "(600, 300, 16, 16)",
                                          "(1016, 200, 8, 8)"};
    // Left when the rectangle at (200, 100) is invalidated. With an empty configuration an upload
    // is dropped whole rather than cut, so a partial overlap is enough to remove it.
    const std::vector<std::string> but_destination = {"(0, 0, 8, 8)", "(600, 300, 16, 16)", "(1016, 200, 8, 8)"};
    // Left when a destination runs over an edge and continues on the opposite side. From column
    // 1020 a width of 8 covers 1020 to 1023 and then 0 to 3, which hits the upload at (0, 0). The
    // one at (1016, 200) stays because its lines are not touched.
    const std::vector<std::string> but_wrapped = {"(200, 100, 16, 16)", "(600, 300, 16, 16)", "(1016, 200, 8, 8)"};
    // The answer and the invalidation are separate: a zero size leaves every upload, while a
    // rectangle past an edge still costs the destination its upload although the answer is 0. At
    // 1017 + 8 = 1025 one wrapped column already suffices to drop the upload at (0, 0). The 16-bit
    // cut comes before the size check, so a width of 0x10000 counts as 0.
    const Case cases[] = {
        {"zero width", 600, 300, 200, 100, 0, 4, 0, all},
        {"zero height", 600, 300, 200, 100, 4, 0, 0, all},
        {"zero width once cut to 16 bits", 600, 300, 200, 100, 0x10000, 4, 0, all},
        {"source past column 1023", 1020, 300, 200, 100, 8, 8, 0, but_destination},
        {"source past line 511", 600, 508, 200, 100, 8, 8, 0, but_destination},
        {"destination past column 1023", 600, 300, 1020, 0, 8, 8, 0, but_wrapped},
        {"destination past line 511", 600, 300, 0, 508, 8, 8, 0, but_wrapped},
        // Right at the edges: ending at column 1024 or line 512 is inside VRAM, one more is not.
        {"source ending at column 1025", 1017, 300, 200, 100, 8, 8, 0, but_destination},
        {"source ending at column 1024", 1016, 300, 200, 100, 8, 8, 1, but_destination},
        {"source ending at line 513", 600, 505, 200, 100, 8, 8, 0, but_destination},
        {"source ending at line 512", 600, 504, 200, 100, 8, 8, 1, but_destination},
        {"destination ending at column 1025", 600, 300, 1017, 0, 8, 8, 0, but_wrapped},
        {"destination ending at column 1024", 600, 300, 1016, 0, 8, 8, 1, all},
        {"destination ending at line 513", 600, 300, 0, 505, 8, 8, 0, but_wrapped},
        {"destination ending at line 512", 600, 300, 0, 504, 8, 8, 1, all},
        {"every argument cut to 16 bits", 0x10000 + 600, 0x10000 + 300, 0x10000 + 200, 0x10000 + 100, 0x10000 + 8,
         0x10000 + 8, 1, but_destination},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PackPtr pack = pack_with("");
        for (const auto &[x, y, size] : {std::tuple{0u, 0u, 8u}, std::tuple{200u, 100u, 16u},
                                          std::tuple{600u, 300u, 16u}, std::tuple{1016u, 200u, 8u}})
            ASSERT_EQ(track(pack.get(), x, y, size, size), 1);
        // Leftovers of an earlier copy. The begin has to clear them even when it answers 0, or the
        // end below would complete a copy that was never begun.
        pack->pending_copies.push_back(PendingCopy{});
        pack->copy_active = true;
        ASSERT_EQ(begin(pack.get(), c.sx, c.sy, c.dx, c.dy, c.w, c.h), c.answer);
        EXPECT_EQ(upload_rects(*pack), c.left) << "the source position never moves tracking";
        EXPECT_TRUE(pack->pending_copies.empty());
        EXPECT_EQ(pack->copy_active, c.answer == 1);
        const u64 revision = duck_texture_pack_revision(pack.get());
        // The end answers 1 only after a begin that answered 1, and the revision then rises by
        // one. After a refused begin neither moves, so calling the end anyway does no harm.
        EXPECT_EQ(end(pack.get()), c.answer);
        EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + c.answer);
        EXPECT_EQ(upload_rects(*pack), c.left);
        expect_consistent(*pack);
    }
}

// --- copies without conversion ---

TEST_F(DuckCopy, WithoutConversionTheDestinationIsCutOutAndTheEndRaisesTheRevision)
{
    // The expected bands come from taking (10, 10, 4, 4) out of 64 x 64: full-width bands above
    // and below, then the pieces left and right of the hole. Their areas are 640 + 3200 + 40 + 200
    // = 4080, which is 4096 less the 16 copied words.
    struct Case {
        const char *config;
        std::vector<std::string> uploads;
        std::size_t sources;
    };
    const Case cases[] = {
        {"MaxVRAMWriteSplits: 1\n",
         {"(0, 0, 64, 10)", "(0, 14, 64, 50)", "(0, 10, 10, 4)", "(14, 10, 50, 4)", "(500, 0, 8, 8)"},
         2},
        {"", {"(500, 0, 8, 8)"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        PackPtr pack = pack_with(c.config);
        ASSERT_EQ(track(pack.get(), 0, 0, 64, 64), 1);
        ASSERT_EQ(track(pack.get(), 500, 0, 8, 8), 1);
        pack->match_caches.push_back(far_cache());
        const u64 revision = duck_texture_pack_revision(pack.get());

        ASSERT_EQ(begin(pack.get(), 512, 0, 10, 10, 4, 4), 1);
        EXPECT_TRUE(pack->copy_active);
        EXPECT_TRUE(pack->pending_copies.empty());
        EXPECT_EQ(upload_rects(*pack), c.uploads);
        // Skips the last upload, the one at (500, 0), which was not cut. Under the empty
        // configuration it is the only one left, so the loop checks nothing there.
        for (std::size_t i = 0; i + 1 < pack->uploads.size(); ++i) EXPECT_EQ(pack->uploads[i].splits, 1u);
        // The four bands share one source, so cutting adds no source: one for the bands and one
        // for the upload at (500, 0).
        EXPECT_EQ(pack->sources.size(), c.sources);
        // Begin and end raise the revision by one each, since tracking changes at the begin and
        // the words of VRAM only change afterwards.
        EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);
        EXPECT_EQ(pack->match_caches.size(), 1u) << "untouched by the destination";

        copy_words(512, 0, 10, 10, 4, 4);
        EXPECT_EQ(end(pack.get()), 1);
        EXPECT_FALSE(pack->copy_active);
        // Unlike the begin, which spared this distant match, a successful end drops the remembered
        // matches wherever they are.
        EXPECT_TRUE(pack->match_caches.empty());
        EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 2);
        EXPECT_EQ(upload_rects(*pack), c.uploads);
        expect_consistent(*pack);
        EXPECT_EQ(end(pack.get()), 0) << "one end per begin";
        EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 2);
    }
}

// --- copies converted into writes ---

TEST_F(DuckCopy, AnUploadHoldingTheWholeDestinationIsCapturedAgainOverItsWholeSource)
{
    PackPtr pack = pack_with("ConvertCopiesToWrites: true\nMaxVRAMWriteSplits: 2\n");
    ASSERT_EQ(track(pack.get(), 0, 0, 64, 64), 1);
    ASSERT_EQ(track(pack.get(), 500, 0, 8, 8), 1);
    // A word of the last line is written: the upload keeps its source in three bands.
    duck_texture_pack_invalidate(pack.get(), 10, 63, 1, 1);
    // The invalidation only changes tracking, so the word itself is written here. It lies outside
    // the copy's destination, and can therefore only reach the new hash if the capture covers the
    // whole 64 x 64 source and not just the remaining band.
    at(10, 63) = 0xBEEF;
    ASSERT_EQ(upload_rects(*pack),
              (std::vector<std::string>{"(0, 0, 64, 63)", "(0, 63, 10, 1)", "(11, 63, 53, 1)", "(500, 0, 8, 8)"}));
    // A weak pointer does not keep the source alive, so expired() tells whether the remaining
    // bands still do.
    const std::weak_ptr<Source> old = pack->uploads[0].source;
    const u64 old_hash = old.lock()->hash;
    pack->match_caches.push_back(far_cache());

    ASSERT_EQ(begin(pack.get(), 512, 0, 20, 20, 8, 8), 1);
    EXPECT_TRUE(pack->copy_active);
    // The destination (20, 20, 8, 8) lies entirely in the band (0, 0, 64, 63), so that band leaves
    // the uploads and waits as a pending copy. It remembers the full source rectangle, the smaller
    // visible part and the split count, which is what the end needs to put it back.
    EXPECT_EQ(pending(*pack), std::vector<std::string>{"(0, 0, 64, 64) (0, 0, 64, 63) 1"});
    EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(0, 63, 10, 1)", "(11, 63, 53, 1)", "(500, 0, 8, 8)"}));
    ASSERT_FALSE(old.expired()) << "the other bands still hold the old source";
    const u64 revision = duck_texture_pack_revision(pack.get());

    copy_words(512, 0, 20, 20, 8, 8);
    ASSERT_EQ(end(pack.get()), 1);
    EXPECT_FALSE(pack->copy_active);
    EXPECT_TRUE(pack->pending_copies.empty());
    // The recaptured band is appended, so it now comes last instead of first. Code that indexes
    // the uploads must not rely on their order across a copy.
    ASSERT_EQ(upload_rects(*pack), (std::vector<std::string>{"(0, 63, 10, 1)", "(11, 63, 53, 1)", "(500, 0, 8, 8)",
                                                              "(0, 0, 64, 63)"}));
    // A reference into the vector, valid only while no upload is added or removed.
    const duck_pack::Upload &again = pack->uploads.back();
    EXPECT_EQ(again.splits, 1u) << "the splits stay with the upload";
    EXPECT_EQ(text(again.source->rect), "(0, 0, 64, 64)");
    EXPECT_EQ(again.source->kind, DUCK_TEXTURE_TEXUPLOAD);
    EXPECT_EQ(again.source->hash, vram_hash(0, 0, 64, 64)) << "the VRAM after the copy, the written word included";
    EXPECT_NE(again.source->hash, old_hash);
    // The bands of the last line were not part of the copy and keep the old source with its old
    // hash, so two sources now cover the same rectangle with different content.
    EXPECT_EQ(pack->uploads[0].source.get(), old.lock().get());
    EXPECT_TRUE(pack->match_caches.empty());
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);
    expect_consistent(*pack);
}

TEST_F(DuckCopy, AnUploadOverlappingTheDestinationInPartIsCutAsWithoutConversion)
{
    for (const bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "converted" : "not converted");
        PackPtr pack = pack_with(std::string("MaxVRAMWriteSplits: 1\nDumpC16Textures: true\nConvertCopiesToWrites: ") +
                                 (convert ? "true" : "false") + "\n");
        ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
        ASSERT_EQ(draw_c16_at_64(pack.get()), 1) << error_;
        ASSERT_EQ(begin(pack.get(), 512, 0, 74, 10, 8, 8), 1);
        EXPECT_TRUE(pack->pending_copies.empty());
        EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(64, 0, 16, 10)", "(64, 10, 10, 6)"}));
        // A converted copy finalizes every source it overwrites, also one that keeps bands.
        EXPECT_EQ(pack->dumps_queued, convert ? 1u : 0u);
        // Without conversion the two bands keep the source along with its recorded draw, so the
        // dump is still owed. With conversion the record has been used up by the queued dump.
        EXPECT_EQ(pack->usage_records, convert ? 0u : 1u);
        copy_words(512, 0, 74, 10, 8, 8);
        EXPECT_EQ(end(pack.get()), 1);
        EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(64, 0, 16, 10)", "(64, 10, 10, 6)"}));
        EXPECT_EQ(pack->sources.size(), 1u);
    }
}

TEST_F(DuckCopy, TheBeginWritesTheOwedDumpsOfTheContentBeforeTheCopy)
{
    PackPtr pack = pack_with("ConvertCopiesToWrites: true\nDumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    ASSERT_EQ(draw_c16_at_64(pack.get()), 1) << error_;
    const u64 hash_before = vram_hash(64, 0, 16, 16);
    // A plain copy of the texture's words, taken because copy_words overwrites part of them before
    // the dump is compared.
    std::vector<u16> before;
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x) before.push_back(at(64 + x, y));

    ASSERT_EQ(begin(pack.get(), 512, 0, 68, 4, 4, 4), 1);
    EXPECT_EQ(pack->dumps_queued, 1u) << "queued before the copy changes VRAM";
    EXPECT_EQ(pack->usage_records, 0u);
    copy_words(512, 0, 68, 4, 4, 4);
    // Guards the checks below: if the copied words happened to equal the old ones, a dump made too
    // late would look the same as one made in time.
    ASSERT_NE(vram_hash(64, 0, 16, 16), hash_before);
    ASSERT_EQ(end(pack.get()), 1);
    // The dump is only queued until now. The flush must come before the folder is listed, or the
    // file might not be there yet.
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), error_, sizeof error_), 1) << error_;
    EXPECT_EQ(pack->dumps_queued, 1u) << "the captured-again source has no records";

    const std::vector<fs::path> files = dumps();
    ASSERT_EQ(files.size(), 1u);
    DuckTextureKey key{};
    ASSERT_EQ(duck_texture_parse_name(files[0].filename().c_str(), &key), 1) << files[0];
    // The file name carries the hash of the old content, and the pixel loop then shows that the
    // image matches it. Both are needed, since a correct name alone would not exclude pixels read
    // after the copy.
    EXPECT_EQ(key.texture_hash, hash_before);
    const Decoded image = decode(files[0]);
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const u16 word = before[static_cast<std::size_t>(y) * 16 + x];
            const std::uint8_t *pixel = image.at(x, y);
            ASSERT_EQ(pixel[0], channel(word, 0)) << x << ", " << y;
            ASSERT_EQ(pixel[1], channel(word, 5)) << x << ", " << y;
            ASSERT_EQ(pixel[2], channel(word, 10)) << x << ", " << y;
        }
    }
}

// --- failures ---

TEST_F(DuckCopy, AFailedFinalizationAtTheBeginAnswersZeroAndLeavesTheDestinationAlone)
{
    PackPtr pack = pack_with("ConvertCopiesToWrites: true\nDumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    ASSERT_EQ(draw_c16_at_64(pack.get()), 1) << error_;
    // Set after the draw, because a draw made with the error in place fails itself and would leave
    // no record to finalize.
    set_worker_error(*pack, kWorkerFailure);
    const u64 revision = duck_texture_pack_revision(pack.get());

    EXPECT_EQ(begin(pack.get(), 512, 0, 68, 4, 4, 4), 0);
    // A failed begin leaves the upload tracked although its words are about to change. Whoever
    // calls it must then invalidate the destination, as the session does in the last test.
    ASSERT_EQ(upload_rects(*pack), std::vector<std::string>{"(64, 0, 16, 16)"}) << "the caller invalidates it";
    EXPECT_EQ(pack->uploads[0].source->records.size(), 1u) << "kept for a later finalization";
    EXPECT_FALSE(pack->copy_active);
    EXPECT_TRUE(pack->pending_copies.empty());
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);
    EXPECT_EQ(pack->dump_error, kWorkerFailure);
    EXPECT_EQ(end(pack.get()), 0);
    // The error persists: later draws answer -1 and hand the same text to their caller.
    EXPECT_EQ(draw_c16_at_64(pack.get()), -1);
    EXPECT_STREQ(error_, kWorkerFailure);
}

TEST_F(DuckCopy, EndWithoutABegunCopyOrWithoutVramAnswersZero)
{
    PackPtr pack = pack_with("ConvertCopiesToWrites: true\n");
    ASSERT_EQ(track(pack.get(), 0, 0, 64, 64), 1);
    pack->match_caches.push_back(far_cache());
    const u64 revision = duck_texture_pack_revision(pack.get());
    EXPECT_EQ(end(pack.get()), 0);
    EXPECT_EQ(upload_rects(*pack), std::vector<std::string>{"(0, 0, 64, 64)"});
    EXPECT_EQ(pack->match_caches.size(), 1u);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);

    // The destination lies inside the only upload, so the begin takes it out of tracking and the
    // end has something to capture.
    ASSERT_EQ(begin(pack.get(), 512, 0, 10, 10, 4, 4), 1);
    const u64 begun = duck_texture_pack_revision(pack.get());
    // Refusing unusable VRAM does not use up the begun copy. The pending entry stays, and the
    // later end with full VRAM puts the upload back with the new hash.
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), nullptr, vram_.size()), 0);
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), vram_.data(), vram_.size() - 1), 0);
    EXPECT_TRUE(pack->copy_active) << "still waiting for the end";
    EXPECT_EQ(pack->pending_copies.size(), 1u);
    EXPECT_EQ(pack->match_caches.size(), 1u);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), begun);
    copy_words(512, 0, 10, 10, 4, 4);
    EXPECT_EQ(end(pack.get()), 1);
    ASSERT_EQ(upload_rects(*pack), std::vector<std::string>{"(0, 0, 64, 64)"});
    EXPECT_EQ(pack->uploads[0].source->hash, vram_hash(0, 0, 64, 64));
}

TEST_F(DuckCopy, ACaptureFailureAtTheEndKeepsEarlierCapturesAndChangesNothingElse)
{
    PackPtr pack = pack_with("ConvertCopiesToWrites: true\nDumpC16Textures: true\n");
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
    ASSERT_EQ(draw_c16_at_64(pack.get()), 1) << error_;
    ASSERT_EQ(track(pack.get(), 200, 100, 32, 32), 1);
    // Tracking never makes uploads that overlap; a second one by hand gives the copy a second
    // upload to capture again.
    std::shared_ptr<Source> wider = duck_pack::capture_source(*pack, Rect{196, 96, 40, 40}, vram_.data(), 0);
    ASSERT_TRUE(wider);
    pack->uploads.push_back(duck_pack::Upload{wider, Rect{196, 96, 40, 40}, 3});
    // Drops the test's own reference. Held on to, it would keep the source alive after the begin
    // has removed its upload, and the count of sources below would not fall to one.
    wider.reset();
    // Room for the first capture beside the dumped upload, not for both.
    pack->hash_cache_bytes = 2 * (16 * 16 + 32 * 32 + 40 * 40) - 1;
    pack->match_caches.push_back(far_cache());

    ASSERT_EQ(begin(pack.get(), 512, 0, 210, 110, 8, 8), 1);
    ASSERT_EQ(pending(*pack), (std::vector<std::string>{"(200, 100, 32, 32) (200, 100, 32, 32) 0",
                                                         "(196, 96, 40, 40) (196, 96, 40, 40) 3"}));
    ASSERT_EQ(pack->sources.size(), 1u) << "the replaced sources are retired";
    const u64 revision = duck_texture_pack_revision(pack.get());
    // The eviction that would make room for the second capture cannot write the first upload's dump.
    set_worker_error(*pack, kWorkerFailure);

    copy_words(512, 0, 210, 110, 8, 8);
    // At two bytes a word, the dumped upload and the first capture take 2 * (256 + 1024) = 2560
    // bytes. The second needs 3200 more, 5760 in all, one byte over the limit of 5759. Making room
    // means evicting the source that owes a dump, which the worker error prevents.
    EXPECT_EQ(end(pack.get()), 0);
    EXPECT_FALSE(pack->copy_active);
    EXPECT_TRUE(pack->pending_copies.empty());
    ASSERT_EQ(upload_rects(*pack), (std::vector<std::string>{"(64, 0, 16, 16)", "(200, 100, 32, 32)"}));
    EXPECT_EQ(pack->uploads[1].source->hash, vram_hash(200, 100, 32, 32));
    EXPECT_EQ(pack->uploads[0].source->records.size(), 1u);
    // On this path the end neither clears the remembered matches nor raises the revision, even
    // though one upload has already been put back.
    EXPECT_EQ(pack->match_caches.size(), 1u);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);
    EXPECT_EQ(pack->dump_error, kWorkerFailure);
    expect_consistent(*pack);
}

TEST_F(DuckCopy, AnAllocationFailureInBeginOrEndEmptiesThePendingCopies)
{
    PackPtr pack = pack_with("ConvertCopiesToWrites: true\n");
    // The odd size makes the pixel buffer 2 * 37 * 23 = 1702 bytes, a size other allocations are
    // unlikely to ask for, so the failure armed later hits the capture.
    ASSERT_EQ(track(pack.get(), 200, 100, 37, 23), 1);
    std::shared_ptr<Source> wider = duck_pack::capture_source(*pack, Rect{196, 96, 45, 30}, vram_.data(), 0);
    ASSERT_TRUE(wider);
    pack->uploads.push_back(duck_pack::Upload{wider, Rect{196, 96, 45, 30}, 0});
    wider.reset();

    // The second pending copy needs room for two.
    counted_new::fail_next_of(2 * sizeof(PendingCopy));
    EXPECT_EQ(begin(pack.get(), 512, 0, 210, 110, 8, 8), 0);
    // Shows that the armed allocation was really requested. Without it, an answer of 0 for another
    // reason would pass as well.
    EXPECT_EQ(counted_new::pending_failure(), 0u) << "the failure was met";
    EXPECT_TRUE(pack->pending_copies.empty());
    EXPECT_FALSE(pack->copy_active);
    // The failure came while the pending list was being built, and both uploads are still tracked:
    // they leave tracking only once the list is complete.
    EXPECT_EQ(upload_rects(*pack), (std::vector<std::string>{"(200, 100, 37, 23)", "(196, 96, 45, 30)"}));

    // With one upload left the pending list needs a single entry, so this begin succeeds and the
    // failure can be aimed at the end instead.
    pack->uploads.pop_back();
    ASSERT_EQ(begin(pack.get(), 512, 0, 210, 110, 8, 8), 1);
    ASSERT_EQ(pack->pending_copies.size(), 1u);
    const u64 revision = duck_texture_pack_revision(pack.get());
    // The pixels of the capture again.
    counted_new::fail_next_of(2 * 37 * 23);
    EXPECT_EQ(end(pack.get()), 0);
    EXPECT_EQ(counted_new::pending_failure(), 0u) << "the failure was met";
    EXPECT_TRUE(pack->pending_copies.empty());
    EXPECT_FALSE(pack->copy_active);
    // The begin had already taken the upload out, and the failed capture could not put it back.
    // The area ends up untracked rather than tracked with an outdated hash.
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);
}

// --- the end of a begun copy without its end call ---

TEST_F(DuckCopy, TheNextBeginAResetOrATrackingCopyEndsABegunCopy)
{
    struct Case {
        const char *what;
        void (*act)(DuckCopy &test, DuckTexturePack *pack);
    };
    // The new begin has zero width, so it closes the old copy without opening one. A begin of
    // normal size would set copy_active again and hide whether the old copy had ended.
    const Case cases[] = {
        {"next begin", [](DuckCopy &test, DuckTexturePack *pack) { test.begin(pack, 512, 0, 10, 10, 0, 4); }},
        {"reset", [](DuckCopy &, DuckTexturePack *pack) { duck_texture_pack_reset_tracking(pack); }},
        {"tracking copy",
         [](DuckCopy &test, DuckTexturePack *pack) {
             // The other pack is empty, so copying its tracking must leave no uploads. An ASSERT
             // in here only leaves the lambda, and the checks after the call still run.
             PackPtr other = test.pack_with("");
             ASSERT_EQ(duck_texture_pack_copy_tracking(pack, other.get()), 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PackPtr pack = pack_with("ConvertCopiesToWrites: true\n");
        ASSERT_EQ(track(pack.get(), 0, 0, 64, 64), 1);
        ASSERT_EQ(begin(pack.get(), 512, 0, 10, 10, 4, 4), 1);
        ASSERT_EQ(pack->pending_copies.size(), 1u);
        c.act(*this, pack.get());
        EXPECT_FALSE(pack->copy_active);
        EXPECT_TRUE(pack->pending_copies.empty());
        // Read after the action, which may itself raise the revision. Only the end that follows
        // has to leave it alone.
        const u64 revision = duck_texture_pack_revision(pack.get());
        EXPECT_EQ(end(pack.get()), 0);
        // The begin removed the upload and the action discarded its pending capture, so the late
        // end must not bring it back.
        EXPECT_TRUE(pack->uploads.empty());
        EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);
    }
}

// --- through the session ---

TEST_F(DuckCopy, TheSessionInvalidatesWhatThePackCouldNotPrepareAndTheNextDumpFails)
{
    const fs::path folder = dir_ / "session";
    fs::create_directories(folder / "replacements");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the configuration is read.
    std::ofstream(folder / "config.yaml") << "ConvertCopiesToWrites: true\nDumpC16Textures: true\n";
    gpu_hd_textures_set_vram(vram_.data());
    char error[256] = {};
    ASSERT_EQ(gpu_hd_textures_configure(folder.c_str(), 1, 1, error, sizeof error), 1) << error;
    DuckTexturePack *pack = hd_session()->duck_pack;
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    ASSERT_EQ(upload_rects(*pack), std::vector<std::string>{"(64, 0, 16, 16)"});
    const GpuHdTexelRect whole = {0, 0, 15, 15};
    // The page word is 1 | 2 << 7 = 257, and the rectangle has inclusive corners, so the draw
    // covers the uploaded 16 x 16 texels exactly and leaves a dump owed.
    gpu_hd_textures_observe_draw(kC16PageAt64, 0, 0, &whole, 0, 0);
    ASSERT_EQ(pack->usage_records, 1u);
    set_worker_error(*pack, kWorkerFailure);

    // The session's begin returns nothing, so it has to deal with the pack's refusal itself: it
    // invalidates the destination and leaves copy_pending unset, and no end is needed.
    gpu_hd_textures_begin_copy(512, 0, 68, 4, 4, 4);
    EXPECT_TRUE(pack->uploads.empty()) << "the session invalidated the destination";
    EXPECT_FALSE(hd_session()->copy_pending);
    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    // The failure at the begin is not reported yet. It surfaces with the next observed draw, which
    // turns dumping off and puts the worker's text into the diagnostic.
    EXPECT_EQ(diag.dump, 1);
    gpu_hd_textures_observe_draw(kC16PageAt64, 0, 0, &whole, 0, 0);
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.dump, 0);
    EXPECT_NE(std::string(diag.diagnostic).find(kWorkerFailure), std::string::npos) << diag.diagnostic;
    // The session outlives the test, while vram_ goes away with the fixture. Shutting down and
    // then clearing the pointer keeps later tests from reaching freed memory, and pack must not be
    // used from here on.
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
}

} // namespace
