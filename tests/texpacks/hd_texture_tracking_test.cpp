/*
 * Checks the bookkeeping of texture uploads into a 1024 x 512 VRAM that wraps at its edges, and
 * the binary block that saves and restores it. An upload is split into fragments, later writes cut
 * pieces out of them, and an upload with no fragments left is dropped. Helpers turn fragments and
 * rectangles into tuples that the tests compare exactly, including their order. BlockBuilder
 * encodes blocks without the library's writer, so the reader is tested on input that writer would
 * refuse. Tests that need a pack create their own, so they share no state and can run in any
 * order.
 */
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"

using hd_pack::Fragment;
using hd_pack::Rect;
using hd_pack::Upload;

namespace {

// Destruction goes through the library's own function, and holding the pack in a unique_ptr frees
// it even when a failed ASSERT leaves the test early.
struct PackDeleter {
    void operator()(HdTexturePack *pack) const { hd_texture_pack_destroy(pack); }
};
using PackPtr = std::unique_ptr<HdTexturePack, PackDeleter>;

// Tracking needs no pack folder: a bare record behaves as a loaded pack without entries.
PackPtr empty_pack() { return PackPtr(new HdTexturePack()); }

// Because 7 is odd, the values do not repeat within the first 65,536 words. A fragment whose
// source offset is wrong therefore shows a different value and not an accidental match.
std::vector<std::uint16_t> counting_words(std::size_t count)
{
    std::vector<std::uint16_t> words(count);
    for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::uint16_t>(i * 7 + 1);
    return words;
}

// Supplies exactly w * h words, so a false result comes from the pack or the size and not from a
// short buffer. The null last argument means the caller does not want the hash.
bool track(HdTexturePack *pack, int x, int y, int w, int h)
{
    const std::vector<std::uint16_t> words = counting_words(std::size_t(w) * h);
    return hd_texture_pack_track_upload(pack, u16(x), u16(y), u16(w), u16(h), words.data(), words.size(), nullptr) == 1;
}

using FragmentTuple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

// Tuples already have operator== and readable gtest output, so whole lists can be compared at
// once, order included.
std::vector<FragmentTuple> tuples(const std::vector<Fragment> &fragments)
{
    std::vector<FragmentTuple> out;
    for (const Fragment &f : fragments) out.emplace_back(f.x, f.y, f.w, f.h, f.src_x, f.src_y);
    return out;
}

// The span points into the initializer list's own array, which lives until the calling expression
// ends, so it must not be kept beyond this call.
std::vector<std::uint64_t> collect(const HdTexturePack &pack, std::initializer_list<Rect> rects)
{
    return hd_pack::upload_index_collect(pack, std::span<const Rect>(rects.begin(), rects.size()));
}

std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> tuple_of(const Rect &r)
{
    return {r.x, r.y, r.w, r.h};
}

// Returns an empty vector when the save is refused. That cannot be mistaken for a success, since
// even a block without uploads has a 24-byte header.
std::vector<std::uint8_t> saved(const HdTexturePack *pack)
{
    std::uint8_t *state = nullptr;
    std::size_t length = 0;
    if (!hd_texture_pack_tracking_state_save(pack, &state, &length)) return {};
    std::vector<std::uint8_t> block(state, state + length);
    // The buffer belongs to the caller after a successful save and is released with free, so the
    // bytes are copied into the vector first.
    std::free(state);
    return block;
}

// Writes "HDT1" blocks byte by byte, as the format lays them out, independently of the writer.
class BlockBuilder {
public:
    // The header takes 4 + 4 + 8 + 4 + 4 = 24 bytes. The upload count is written as given and not
    // compared with the later upload() calls. The defaults for version and reserved are the values
    // the reader accepts; rejection tests pass others.
    BlockBuilder(std::uint64_t next_serial, std::uint32_t uploads, std::uint32_t version = 1, std::uint32_t reserved = 0)
    {
        bytes_ = {'H', 'D', 'T', '1'};
        put(version, 4);
        put(next_serial, 8);
        put(uploads, 4);
        put(reserved, 4);
    }
    // Appends a 20-byte record and then 12 bytes per fragment, so an upload with one fragment
    // takes 32 bytes. Nothing is validated, which lets tests encode zero sizes, repeated serials
    // or overlaps. Returning the builder allows chained calls.
    BlockBuilder &upload(std::uint64_t serial, std::uint32_t hash, std::uint32_t w, std::uint32_t h,
                         const std::vector<FragmentTuple> &fragments)
    {
        put(serial, 8);
        put(hash, 4);
        put(w, 2);
        put(h, 2);
        put(fragments.size(), 4);
        for (const auto &[x, y, fw, fh, sx, sy] : fragments)
            for (const std::uint32_t field : {x, y, fw, fh, sx, sy}) put(field, 2);
        return *this;
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    // Emits the low byte first and drops whatever does not fit in size bytes: 0x0102 with size 2
    // becomes 02 01.
    void put(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

int check(const std::vector<std::uint8_t> &block) { return hd_texture_pack_tracking_state_check(block.data(), block.size()); }

int load(HdTexturePack *pack, const std::vector<std::uint8_t> &block)
{
    return hd_texture_pack_tracking_state_load(pack, block.data(), block.size());
}

} // namespace

// The single word 0x61 must be hashed as the bytes 61 00; hashing the high byte first would give
// another CRC. No words, or a null pointer with any count, give 0.
TEST(HdTextureCrc, WordsAsLittleEndianBytes)
{
    const std::uint16_t one = 0x61;
    EXPECT_EQ(hd_texture_crc32_words_le(&one, 1), 0x3D3F4819u);
    EXPECT_EQ(hd_texture_crc32_words_le(&one, 0), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 5), 0u);

    // Longer than one internal chunk: the same as zlib over the bytes laid out low byte first.
    std::mt19937 random(7);
    // An odd count leaves a partial last chunk for any chunk length that is an even number of
    // words, so the tail is covered as well.
    std::vector<std::uint16_t> words(3001);
    for (std::uint16_t &word : words) word = static_cast<std::uint16_t>(random());
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    EXPECT_EQ(hd_texture_crc32_words_le(words.data(), words.size()), crc32(0, bytes.data(), uInt(bytes.size())));
}

// From x = 1000 only 24 of 64 columns fit before 1024, and from y = 500 only 12 of 64 rows fit
// before 512. The other 40 columns and 52 rows continue at 0, with source offsets 24 and 12. The
// order is fixed: across the right edge first, then across the bottom.
TEST(HdTextureTracking, AnUploadAcrossTheEdgesSplitsIntoFourPiecesInOrder)
{
    const PackPtr pack = empty_pack();
    ASSERT_TRUE(track(pack.get(), 1000, 500, 64, 64));
    ASSERT_EQ(pack->uploads.size(), 1u);
    const Upload &upload = pack->uploads[0];
    EXPECT_EQ(tuples(upload.fragments), (std::vector<FragmentTuple>{{1000, 500, 24, 12, 0, 0},
                                                                    {0, 500, 40, 12, 24, 0},
                                                                    {1000, 0, 24, 52, 0, 12},
                                                                    {0, 0, 40, 52, 24, 12}}));
    // Bounds are one rectangle around all fragments, so pieces in opposite corners stretch it over
    // the whole of VRAM although the upload covers only 64 x 64 texels.
    EXPECT_EQ(tuple_of(upload.bounds), std::make_tuple(0u, 0u, 1024u, 512u));
    EXPECT_EQ(tuple_of(pack->tracked_area), std::make_tuple(0u, 0u, 1024u, 512u));
    // Coordinates past the edge are taken modulo VRAM.
    EXPECT_EQ(tuples(hd_pack::physical_rects(1024 + 1000, 512 + 500, 64, 64)), tuples(upload.fragments));
    EXPECT_TRUE(hd_pack::physical_rects(0, 0, 0, 4).empty());
    EXPECT_TRUE(hd_pack::physical_rects(0, 0, 4, 513).empty());
}

// Keeps a plain VRAM array beside the pack and applies the same writes to both. Each remaining
// fragment must then find in that array the very words its source offset names.
TEST(HdTextureTracking, AHoleLeavesFourPiecesThatStillPointAtTheirTexels)
{
    const PackPtr pack = empty_pack();
    std::vector<std::uint16_t> vram(1024 * 512, 0);
    const std::vector<std::uint16_t> words = counting_words(64 * 64);
    for (int row = 0; row < 64; ++row)
        for (int col = 0; col < 64; ++col) vram[(100 + row) * 1024 + 200 + col] = words[row * 64 + col];
    ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), 200, 100, 64, 64, words.data(), words.size(), nullptr), 1);

    // 0xFFFF cannot be mistaken for upload data here, because the largest of the 4,096 counting
    // words is 4095 * 7 + 1 = 28,666. A fragment still covering the hole would fail the comparison
    // below.
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) vram[(124 + row) * 1024 + 224 + col] = 0xFFFF;
    hd_texture_pack_invalidate(pack.get(), 224, 124, 16, 16);

    ASSERT_EQ(pack->uploads.size(), 1u);
    const std::vector<Fragment> &fragments = pack->uploads[0].fragments;
    // The hole spans x 224..239 and y 124..139. The bands above and below keep the full width of
    // 64, and the left and right pieces are only as high as the hole. The right piece starts 40
    // columns and 24 rows into the upload, hence its source offset of 40, 24.
    EXPECT_EQ(tuples(fragments), (std::vector<FragmentTuple>{{200, 100, 64, 24, 0, 0},
                                                             {200, 140, 64, 24, 0, 40},
                                                             {200, 124, 24, 16, 0, 24},
                                                             {240, 124, 24, 16, 40, 24}}));
    std::uint64_t area = 0;
    for (const Fragment &f : fragments) {
        area += std::uint64_t(f.w) * f.h;
        for (std::uint32_t row = 0; row < f.h; ++row)
            for (std::uint32_t col = 0; col < f.w; ++col)
                ASSERT_EQ(vram[(f.y + row) * 1024 + f.x + col], words[(f.src_y + row) * 64 + f.src_x + col])
                    << "fragment at " << f.x << "," << f.y;
    }
    // The texel comparison alone would also pass if a piece were lost, so the area must add up to
    // 4096 - 256 = 3840.
    EXPECT_EQ(area, 64u * 64 - 16 * 16);
    // The remaining pieces still touch all four sides of the upload, so its bounds do not shrink.
    EXPECT_EQ(tuple_of(pack->uploads[0].bounds), std::make_tuple(200u, 100u, 64u, 64u));
}

TEST(HdTextureTracking, SubtractionKeepsOnlyNonEmptyPiecesInFixedOrder)
{
    // Covers x 10..39 and y 20..59, with its first texel at 5, 6 in the upload. Pieces come out in
    // the order above, below, left, right, and their source offsets move by as much as their
    // positions: the lower piece of the bar cut starts 20 rows down, so its source row is 6 + 20 =
    // 26.
    const Fragment f{10, 20, 30, 40, 5, 6};
    EXPECT_EQ(tuples(hd_pack::subtract_fragment(f, Rect{40, 20, 5, 5})), tuples({f})); // touches the right edge only
    EXPECT_TRUE(hd_pack::subtract_fragment(f, Rect{0, 0, 100, 100}).empty());
    // A cut through the bottom-right corner: the band above and the piece on the left remain.
    EXPECT_EQ(tuples(hd_pack::subtract_fragment(f, Rect{30, 50, 50, 50})),
              (std::vector<FragmentTuple>{{10, 20, 30, 30, 5, 6}, {10, 50, 20, 10, 5, 36}}));
    // A bar across the middle: above and below only.
    EXPECT_EQ(tuples(hd_pack::subtract_fragment(f, Rect{0, 30, 100, 10})),
              (std::vector<FragmentTuple>{{10, 20, 30, 10, 5, 6}, {10, 40, 30, 20, 5, 26}}));
}

TEST(HdTextureTracking, BoundsReplaceAnEmptyRectangleInsteadOfWideningIt)
{
    EXPECT_EQ(tuple_of(hd_pack::fragment_bounds({})), std::make_tuple(0u, 0u, 0u, 0u));
    // Widening the zero rectangle would take in (0, 0).
    EXPECT_EQ(tuple_of(hd_pack::fragment_bounds({Fragment{100, 50, 10, 10, 0, 0}})), std::make_tuple(100u, 50u, 10u, 10u));
    // The right edge is 110 and the bottom edge 85, so from 20, 50 the size is 90 x 35. Neither
    // fragment reaches all four sides by itself.
    EXPECT_EQ(tuple_of(hd_pack::fragment_bounds({Fragment{100, 50, 10, 10, 0, 0}, Fragment{20, 80, 5, 5, 0, 0}})),
              std::make_tuple(20u, 50u, 90u, 35u));
}

// Cells are 32 x 32 texels, 32 to a row, numbered row * 32 + column. The first upload spans
// columns and rows 1..2 and gets 33, 34, 65 and 66. The second is 33 texels wide, so its last
// column alone reaches into cell 1.
TEST(HdTextureTracking, TheIndexRegistersCellsRowMajorAndCollectsSortedSerials)
{
    const PackPtr pack = empty_pack();
    ASSERT_TRUE(track(pack.get(), 40, 40, 40, 40)); // columns 1..2, rows 1..2
    ASSERT_TRUE(track(pack.get(), 0, 0, 33, 1));    // columns 0..1, row 0
    EXPECT_EQ(pack->uploads[0].cells, (std::vector<std::uint16_t>{33, 34, 65, 66}));
    EXPECT_EQ(pack->uploads[1].cells, (std::vector<std::uint16_t>{0, 1}));
    // The first rectangle touches all four cells of upload 1, yet serial 1 is reported once.
    // Serials come back ascending whatever the order of the rectangles.
    EXPECT_EQ(collect(*pack, {Rect{60, 0, 10, 70}, Rect{0, 0, 1, 1}}),
              (std::vector<std::uint64_t>{1, 2}));
    // An empty rectangle collects nothing, even with its corner inside a tracked upload.
    EXPECT_TRUE(collect(*pack, {Rect{40, 40, 0, 10}}).empty());
    EXPECT_EQ(collect(*pack, {Rect{1023, 511, 1, 1}, Rect{32, 0, 1, 1}}),
              (std::vector<std::uint64_t>{2}));
}

// The second upload covers the first completely, so serial 1 disappears from the list and from
// serial_map. A reset empties the tracking but keeps next_serial at 3, so serials given out before
// the reset are not reused by later uploads.
TEST(HdTextureTracking, ReuploadingReplacesTheOlderUploadAndSerialsKeepGrowing)
{
    const PackPtr pack = empty_pack();
    ASSERT_TRUE(track(pack.get(), 64, 64, 32, 32));
    ASSERT_TRUE(track(pack.get(), 64, 64, 32, 32));
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 1u);
    EXPECT_EQ(pack->uploads[0].serial, 2u);
    EXPECT_EQ(pack->next_serial, 3u);
    EXPECT_EQ(pack->serial_map.count(1), 0u);

    hd_texture_pack_reset_tracking(pack.get());
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u);
    EXPECT_EQ(tuple_of(pack->tracked_area), std::make_tuple(0u, 0u, 0u, 0u));
    EXPECT_TRUE(pack->serial_map.empty());
    ASSERT_TRUE(track(pack.get(), 0, 0, 8, 8));
    EXPECT_EQ(pack->uploads[0].serial, 3u);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(nullptr), 0u);
}

TEST(HdTextureTracking, UploadSizesAndWordCounts)
{
    struct Case {
        const char *name;
        int w, h;
        bool null_words;
        // Subtracted from w * h to form the word count passed in; 1 with an 8 x 8 upload announces
        // 63 words where 64 are needed.
        std::size_t missing_words;
        int result;
    };
    const Case cases[] = {
        {"whole VRAM", 1024, 512, false, 0, 1},  {"zero wide", 0, 8, false, 0, 0},
        {"zero high", 8, 0, false, 0, 0},       {"513 high", 8, 513, false, 0, 0},
        {"1025 wide", 1025, 1, false, 0, 0},    {"null words", 8, 8, true, 0, 0},
        {"one word short", 8, 8, false, 1, 0},
    };
    // Large enough for the biggest size in the table, so a wrongly accepted case would still read
    // inside the buffer.
    const std::vector<std::uint16_t> words = counting_words(1025 * 513);
    for (const Case &c : cases) {
        const PackPtr pack = empty_pack();
        // Starts non-zero so that the check for 0 proves a rejected upload writes the output and
        // does not merely leave it alone.
        std::uint32_t hash = 0xDEADBEEF;
        const std::uint64_t available = std::uint64_t(c.w) * c.h - c.missing_words;
        EXPECT_EQ(hd_texture_pack_track_upload(pack.get(), 0, 0, u16(c.w), u16(c.h), c.null_words ? nullptr : words.data(),
                                               available, &hash),
                  c.result)
            << c.name;
        EXPECT_EQ(hash, c.result ? hd_texture_crc32_words_le(words.data(), available) : 0u) << c.name;
        EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), std::uint64_t(c.result)) << c.name;
    }
    std::uint32_t hash = 1;
    EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 1, 1, words.data(), 1, &hash), 0);
    EXPECT_EQ(hash, 0u);
}

// The tracked area encloses the bounds of all uploads. It may stay larger than needed while
// uploads merely lose pieces, and is worked out again when one is dropped.
TEST(HdTextureTracking, WritesOutsideTheTrackedAreaChangeNothingAndTheAreaShrinksOnlyOnDrops)
{
    const PackPtr pack = empty_pack();
    ASSERT_TRUE(track(pack.get(), 0, 0, 16, 16));
    ASSERT_TRUE(track(pack.get(), 100, 100, 16, 16));
    const auto before = tuples(pack->uploads[0].fragments);
    hd_texture_pack_invalidate(pack.get(), 500, 300, 8, 8);
    EXPECT_EQ(tuples(pack->uploads[0].fragments), before);
    EXPECT_EQ(pack->uploads.size(), 2u);
    EXPECT_EQ(tuple_of(pack->tracked_area), std::make_tuple(0u, 0u, 116u, 116u));

    // Half of the second upload goes: its bounds shrink, the tracked area keeps its extent.
    hd_texture_pack_invalidate(pack.get(), 108, 100, 8, 16);
    EXPECT_EQ(tuple_of(pack->uploads[1].bounds), std::make_tuple(100u, 100u, 8u, 16u));
    EXPECT_EQ(tuple_of(pack->tracked_area), std::make_tuple(0u, 0u, 116u, 116u));

    // Removes what was left of the second upload, so the area contracts from 116 x 116 to the 16 x
    // 16 of the first.
    hd_texture_pack_invalidate(pack.get(), 100, 100, 8, 16);
    EXPECT_EQ(pack->uploads.size(), 1u);
    EXPECT_EQ(tuple_of(pack->tracked_area), std::make_tuple(0u, 0u, 16u, 16u));

    // A write that wraps reaches the upload at the origin from the far corner.
    hd_texture_pack_invalidate(pack.get(), 1020, 510, 8, 4);
    // The 8 x 4 write covers x 1020..1027 and y 510..513, so 4 columns and 2 rows land at the
    // origin. The 14 rows below survive, as does a strip of 12 x 2 to the right of the cut.
    EXPECT_EQ(tuples(pack->uploads[0].fragments),
              (std::vector<FragmentTuple>{{0, 2, 16, 14, 0, 2}, {4, 0, 12, 2, 4, 0}}));
    hd_texture_pack_invalidate(pack.get(), 0, 0, 0, 16); // zero wide: nothing
    hd_texture_pack_invalidate(nullptr, 0, 0, 16, 16);
    EXPECT_EQ(pack->uploads[0].fragments.size(), 2u);
}

// Objects are listed newest first and separated by commas. Only complete objects are written, and
// the return value counts those that fit.
TEST(HdTextureTracking, DebugListingOfTheUploadsUnderAPoint)
{
    const PackPtr pack = empty_pack();
    // in_pack reports whether the upload's hash is in texture_hashes. Loading a tracking block
    // leaves this set in place, so it can be filled beforehand.
    pack->texture_hashes.insert(0x0000ABCD);
    const std::vector<std::uint8_t> block = BlockBuilder(3, 2)
                                                .upload(1, 0x0000ABCD, 64, 64, {{0, 0, 64, 64, 0, 0}})
                                                .upload(2, 0x1234, 16, 16, {{4, 4, 8, 8, 2, 3}})
                                                .bytes();
    ASSERT_EQ(load(pack.get(), block), 1);
    const std::string first = R"({"serial":1,"hash":"0000abcd","w":64,"h":64,"rect":[0,0,64,64],"src":[0,0],"in_pack":1})";
    const std::string newer = R"({"serial":2,"hash":"00001234","w":16,"h":16,"rect":[4,4,8,8],"src":[2,3],"in_pack":0})";
    char text[512];
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 30, 30, text, sizeof text), 1);
    EXPECT_EQ(std::string(text), first);
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 5, text, sizeof text), 2);
    EXPECT_EQ(std::string(text), newer + "," + first);

    // Room for the first object and its terminator but not for the second.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 5, text, newer.size() + 1 + first.size()), 1);
    EXPECT_EQ(std::string(text), newer);
    // Two objects, one comma and the terminator need exactly the two sizes plus 2, so this is the
    // smallest buffer that holds both.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 5, text, newer.size() + 2 + first.size()), 2);
    // Without a byte for the terminator even the first object does not fit, and the result is an
    // empty string, not a truncated object.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 5, text, newer.size()), 0);
    EXPECT_STREQ(text, "");

    std::strcpy(text, "old");
    // The first upload covers x 0..63, so x = 64 is the first column outside it. A miss must also
    // clear the old text.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 64, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 5, nullptr, 100), 0);
    std::strcpy(text, "old");
    // With a capacity of 0 there is no room even for a terminator, so the buffer must stay
    // untouched.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 5, text, 0), 0);
    EXPECT_STREQ(text, "old");
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(nullptr, 5, 5, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

// Covers an upload split by the edges, one with a hole and one that was replaced, so the kept
// serials are 1, 2 and 4 with a gap between them. The restored pack must match at once and also
// after further writes.
TEST(HdTextureTrackingState, SavedTrackingLoadsIntoAFreshPackAndBehavesAlike)
{
    const PackPtr pack = empty_pack();
    ASSERT_TRUE(track(pack.get(), 1000, 500, 64, 64));
    ASSERT_TRUE(track(pack.get(), 200, 100, 64, 64));
    ASSERT_TRUE(track(pack.get(), 300, 300, 16, 16));
    ASSERT_TRUE(track(pack.get(), 300, 300, 16, 16));
    hd_texture_pack_invalidate(pack.get(), 224, 124, 16, 16);
    const std::vector<std::uint8_t> block = saved(pack.get());
    // Three uploads remain: four fragments from the edge split, four around the hole and one from
    // the re-upload. That makes 24 + 60 + 108 = 192 bytes.
    ASSERT_EQ(block.size(), 24u + 20 * 3 + 12 * (4 + 4 + 1));

    const PackPtr copy = empty_pack();
    ASSERT_TRUE(track(copy.get(), 0, 0, 8, 8)); // replaced by the load
    ASSERT_EQ(load(copy.get(), block), 1);
    // The block holds serials, hashes, sizes and fragments but not bounds, cells or the tracked
    // area, so comparing those shows that loading rebuilt them. The captures are references, so
    // the second call sees the packs as changed in between.
    const auto same = [&] {
        EXPECT_EQ(copy->next_serial, pack->next_serial);
        ASSERT_EQ(copy->uploads.size(), pack->uploads.size());
        for (std::size_t i = 0; i < pack->uploads.size(); ++i) {
            EXPECT_EQ(copy->uploads[i].serial, pack->uploads[i].serial);
            EXPECT_EQ(copy->uploads[i].hash, pack->uploads[i].hash);
            EXPECT_EQ(copy->uploads[i].width, pack->uploads[i].width);
            EXPECT_EQ(copy->uploads[i].height, pack->uploads[i].height);
            EXPECT_EQ(tuples(copy->uploads[i].fragments), tuples(pack->uploads[i].fragments));
            EXPECT_EQ(tuple_of(copy->uploads[i].bounds), tuple_of(pack->uploads[i].bounds));
            EXPECT_EQ(copy->uploads[i].cells, pack->uploads[i].cells);
        }
        EXPECT_EQ(tuple_of(copy->tracked_area), tuple_of(pack->tracked_area));
    };
    same();
    EXPECT_EQ(saved(copy.get()), block);

    // The first write wraps from x = 1010 to columns 0..25 and trims the split upload; the second
    // removes the 16 x 16 one entirely. Both packs must react identically, which needs a working
    // cell index and tracked area in the loaded copy.
    for (HdTexturePack *each : {pack.get(), copy.get()}) {
        hd_texture_pack_invalidate(each, 1010, 0, 40, 20);
        hd_texture_pack_invalidate(each, 300, 300, 16, 16);
    }
    same();
    EXPECT_EQ(pack->uploads.size(), 2u);
}

// A null pack saves as the same header an untouched pack would need: next serial 1 and no uploads.
// Loading it takes the serial from the block, so next_serial goes from 3 back to 1, unlike after a
// reset.
TEST(HdTextureTrackingState, AHeaderOnlyBlockIsValidAndEmptiesTheTracking)
{
    const std::vector<std::uint8_t> header = BlockBuilder(1, 0).bytes();
    EXPECT_EQ(saved(nullptr), header);
    EXPECT_EQ(check(header), 1);
    const PackPtr pack = empty_pack();
    ASSERT_TRUE(track(pack.get(), 0, 0, 8, 8));
    ASSERT_TRUE(track(pack.get(), 0, 0, 8, 8));
    EXPECT_EQ(load(pack.get(), header), 1);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u);
    EXPECT_EQ(pack->next_serial, 1u);
    EXPECT_TRUE(pack->serial_map.empty());
    EXPECT_EQ(tuple_of(pack->tracked_area), std::make_tuple(0u, 0u, 0u, 0u));
    EXPECT_EQ(load(nullptr, header), 1);
}

namespace {

// Builds a valid block of 1 x 1 uploads with serials 1..count, each on its own texel: index 1024
// goes to 0, 1. Only the count can then be a reason for rejection.
std::vector<std::uint8_t> many_uploads(std::uint32_t count)
{
    BlockBuilder builder(count + 1, count);
    for (std::uint32_t i = 0; i < count; ++i) builder.upload(i + 1, i, 1, 1, {{i % 1024, i / 1024, 1, 1, 0, 0}});
    return builder.bytes();
}

// One upload of 1024 x 512 cut into 1 x 2 pieces: 262,144 fragments that do not overlap.
BlockBuilder &all_of_vram_in_pieces(BlockBuilder &builder, std::uint64_t serial)
{
    // The fragments take 262,144 * 12 = 3,145,728 bytes, well below 8 MiB, so the fragment limit
    // is reached long before the size limit. Source offsets equal the positions because the upload
    // covers the whole of VRAM.
    std::vector<FragmentTuple> pieces;
    for (std::uint32_t y = 0; y < 512; y += 2)
        for (std::uint32_t x = 0; x < 1024; ++x) pieces.emplace_back(x, y, 1, 2, x, y);
    return builder.upload(serial, 0, 1024, 512, pieces);
}

} // namespace

TEST(HdTextureTrackingState, InvalidBlocksAreRejectedWhole)
{
    // The first upload is always valid; callers vary the next serial and the second upload, which
    // is 32 x 32.
    const auto two = [](std::uint64_t next, std::uint64_t second_serial, std::vector<FragmentTuple> second) {
        return BlockBuilder(next, 2)
            .upload(1, 0xAA, 16, 16, {{0, 0, 16, 16, 0, 0}})
            .upload(second_serial, 0xBB, 32, 32, second)
            .bytes();
    };
    // Two 16 x 32 halves side by side fill the second upload. The case with overlapping fragments
    // moves the right half from x = 116 to 115, so both claim column 115.
    const std::vector<std::uint8_t> valid = two(3, 2, {{100, 100, 16, 32, 0, 0}, {116, 100, 16, 32, 16, 0}});
    ASSERT_EQ(check(valid), 1);

    std::vector<std::uint8_t> trailing = valid;
    trailing.push_back(0);
    std::vector<std::uint8_t> cut = valid;
    cut.pop_back();
    std::vector<std::uint8_t> magic = valid;
    magic[3] = '2';
    std::vector<std::uint8_t> above_8_mib = valid;
    above_8_mib.resize((8u << 20) + 1);
    BlockBuilder too_many_fragments(3, 2);
    all_of_vram_in_pieces(too_many_fragments, 1).upload(2, 0, 1, 1, {{0, 0, 1, 1, 0, 0}});

    struct Case {
        const char *name;
        std::vector<std::uint8_t> block;
    };
    // Many cases miss a limit by just one. A source offset of 17 with a width of 16 ends at 33 in
    // an upload 32 wide, and a next serial of 2 is not above serial 2.
    const Case cases[] = {
        {"one trailing byte", trailing},
        {"one byte short", cut},
        {"repeated serial", two(3, 1, {{100, 100, 16, 16, 0, 0}})},
        {"serial equal to the next serial", two(2, 2, {{100, 100, 16, 16, 0, 0}})},
        {"overlapping fragments in one upload", two(3, 2, {{100, 100, 16, 32, 0, 0}, {115, 100, 16, 32, 16, 0}})},
        {"8,193 uploads", many_uploads(8193)},
        {"262,145 fragments", too_many_fragments.bytes()},
        {"version 2", BlockBuilder(1, 0, 2).bytes()},
        {"reserved not 0", BlockBuilder(1, 0, 1, 1).bytes()},
        {"source offset past the upload", two(3, 2, {{100, 100, 16, 16, 17, 0}})},
        {"source area past the upload", two(3, 2, {{100, 100, 16, 16, 0, 17}})},
        {"fragment past VRAM", two(3, 2, {{1020, 100, 8, 8, 0, 0}})},
        {"fragment 0 wide", two(3, 2, {{100, 100, 0, 8, 0, 0}})},
        {"upload 1025 wide", BlockBuilder(2, 1).upload(1, 0, 1025, 1, {{0, 0, 1, 1, 0, 0}}).bytes()},
        {"upload 0 high", BlockBuilder(2, 1).upload(1, 0, 1, 0, {{0, 0, 1, 1, 0, 0}}).bytes()},
        {"no fragments", two(3, 2, {})},
        {"serial 0", BlockBuilder(2, 1).upload(0, 0, 1, 1, {{0, 0, 1, 1, 0, 0}}).bytes()},
        {"next serial 0", BlockBuilder(0, 0).bytes()},
        {"size 23", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 23)},
        {"size above 8 MiB", above_8_mib},
        {"wrong magic", magic},
    };
    const PackPtr pack = empty_pack();
    ASSERT_TRUE(track(pack.get(), 500, 200, 20, 20));
    // Rejection must leave the pack exactly as it was, with no upload from the valid start of a
    // block applied. The tracked area is compared separately because the block does not contain
    // it.
    const std::vector<std::uint8_t> before = saved(pack.get());
    for (const Case &c : cases) {
        EXPECT_EQ(check(c.block), 0) << c.name;
        EXPECT_EQ(load(pack.get(), c.block), 0) << c.name;
        EXPECT_EQ(saved(pack.get()), before) << c.name;
        EXPECT_EQ(tuple_of(pack->tracked_area), std::make_tuple(500u, 200u, 20u, 20u)) << c.name;
    }
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(pack.get(), nullptr, 24), 0);
}

// Counterpart to the rejections at 8,193 uploads and 262,145 fragments: one fewer of each must
// pass, which pins both limits exactly.
TEST(HdTextureTrackingState, TheLimitsThemselvesAreValid)
{
    EXPECT_EQ(check(many_uploads(8192)), 1);
    BlockBuilder most_fragments(2, 1);
    const PackPtr pack = empty_pack();
    EXPECT_EQ(load(pack.get(), all_of_vram_in_pieces(most_fragments, 1).bytes()), 1);
    EXPECT_EQ(pack->uploads[0].fragments.size(), 262144u);
    EXPECT_EQ(tuple_of(pack->tracked_area), std::make_tuple(0u, 0u, 1024u, 512u));
}

TEST(HdTextureTrackingState, SavingRefusesWhatItsReaderWouldReject)
{
    // A non-null marker that is never dereferenced, paired with a non-zero length, makes it
    // visible that a refused save resets both outputs.
    std::uint8_t *state = reinterpret_cast<std::uint8_t *>(1);
    std::size_t length = 5;
    const PackPtr pack = empty_pack();
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack.get(), nullptr, &length), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack.get(), &state, nullptr), 0);

    // Restores the markers before each attempt, since the previous refusal has already cleared
    // them.
    const auto refused = [&](const char *name) {
        state = reinterpret_cast<std::uint8_t *>(1);
        length = 5;
        EXPECT_EQ(hd_texture_pack_tracking_state_save(pack.get(), &state, &length), 0) << name;
        EXPECT_EQ(state, nullptr) << name;
        EXPECT_EQ(length, 0u) << name;
    };
    ASSERT_EQ(load(pack.get(), many_uploads(8192)), 1);
    EXPECT_EQ(saved(pack.get()).size(), 24u + 8192 * 32);
    // Tracking state is edited directly here to reach states the loader would not accept. The copy
    // gets its own serial and next_serial moves above it, so the count is the only rule broken.
    Upload extra = pack->uploads.back();
    extra.serial = 8193;
    pack->uploads.push_back(extra);
    pack->next_serial = 8194;
    refused("8,193 uploads");

    // 700,000 fragments would make a block above 8 MiB (and pass the fragment total as well).
    hd_texture_pack_reset_tracking(pack.get());
    Upload huge;
    huge.serial = 1;
    huge.width = 1024;
    huge.height = 512;
    // At 12 bytes each the fragments alone take 8,400,000 bytes, above the 8,388,608 of 8 MiB.
    huge.fragments.assign(700000, Fragment{0, 0, 1, 1, 0, 0});
    pack->uploads.push_back(huge);
    refused("above 8 MiB");
    // The two fragments left are identical and both claim the texel at 0, 0, so size and count are
    // now fine and the overlap is what remains.
    pack->uploads[0].fragments.resize(2);
    refused("overlapping fragments");
    // Moving the second fragment one texel to the right, source included, makes the state valid.
    // The successful save shows that the next refusal is due to the serial alone.
    pack->uploads[0].fragments[1] = Fragment{1, 0, 1, 1, 1, 0};
    EXPECT_FALSE(saved(pack.get()).empty());
    pack->next_serial = 1;
    refused("serial not below the next serial");
}
