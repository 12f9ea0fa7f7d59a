// Draw matching of DuckStation-style packs: draws over tracked uploads and texture-page rectangles
// of VRAM images the tests fill, against packs of empty files whose names are formatted from keys.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/texpacks/duck_tracking_test_support.h"
#include "texpacks/duckstation_texture_match.h"
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"

namespace fs = std::filesystem;
using duck_pack::Rect;
using namespace duck_tracking_test;

namespace {

// The limit tests look for this text in the pack's info message, so it has to match the wording of
// the note.
const char kBudgetNote[] = "page candidate geometry/hash budget exceeded";

// A VRAM word has 16 bits, so it holds four 4-bit texels, two 8-bit ones or one 16-bit one. A mode
// that is neither P4 nor P8 counts as one texel.
unsigned texels_per_word(u8 mode) { return mode == DUCK_TEXTURE_P4 ? 4 : mode == DUCK_TEXTURE_P8 ? 2 : 1; }

// Restores the real search limits whatever a test set.
struct LimitsGuard {
    // Done in a destructor so that it also happens when a failed ASSERT leaves the test early;
    // otherwise lowered limits would carry over into later tests.
    ~LimitsGuard() { duck_pack::set_match_limits_for_tests(duck_pack::kMatchLimits); }
};

// Holds one VRAM image and one pack folder per test. The usual order is to format keys from the
// VRAM, add files for them, load the pack, track uploads and then match; a key formatted after a
// VRAM change hashes the new content.
class DuckMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fresh_dir();
        vram_ = patterned_vram();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path root() const { return dir_ / "pack"; }

    // An empty replacement file named after the key; extension picks between two spellings of one
    // name.
    void add_file(const DuckTextureKey &key, const std::string &extension = ".png")
    {
        char name[256];
        // In a helper, ASSERT leaves only the helper, so the test goes on without the file and
        // fails at its next check.
        ASSERT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
        fs::create_directories(root() / "replacements");
        std::ofstream(root() / "replacements" / (name + extension)).put('\0');
    }

    PackPtr load(const std::string &config = "")
    {
        // Made here as well, so a test that adds no file still loads a pack without entries.
        fs::create_directories(root() / "replacements");
        // The file is written only for a given config and stays on disk, so a later load without
        // one in the same test would read it again unless the test removes it.
        if (!config.empty()) std::ofstream(root() / "config.yaml") << config;
        DuckTexturePack *pack = nullptr;
        char error[256] = {};
        EXPECT_EQ(duck_texture_pack_create(root().c_str(), &pack, error, sizeof error), 1) << error;
        // From here the returned pointer owns the pack, and each round of a loop that loads its
        // own pack also frees it.
        return PackPtr(pack);
    }

    // Hashes what the VRAM holds at the moment of the call. Position and size are in words, not in
    // texels.
    u64 hash_words(u32 x, u32 y, u32 w, u32 h) const { return duck_texture_hash_rect(vram_.data(), vram_.size(), x, y, w, h); }

    // A texupload key for an upload of w x h words at x, y replacing the texels px, py, pw, ph of it.
    DuckTextureKey upload_key(u8 mode, u32 x, u32 y, u16 w, u16 h, u16 px, u16 py, u16 pw, u16 ph) const
    {
        DuckTextureKey key{};
        key.kind = DUCK_TEXTURE_TEXUPLOAD;
        key.mode = mode;
        // The upload's place goes only into the hash, not into the key, so the same content
        // uploaded elsewhere would give the same key. The palette fields stay zero; tests with a
        // palette fill them in afterwards.
        key.texture_hash = hash_words(x, y, w, h);
        key.width = w;
        key.height = h;
        key.x = px;
        key.y = py;
        key.w = pw;
        key.h = ph;
        return key;
    }

    // A texpage key for the page rectangle x, y, w, h (texels) of the page at page_x, page_y.
    DuckTextureKey page_key(u8 mode, u32 page_x, u32 page_y, u16 x, u16 y, u16 w, u16 h) const
    {
        const unsigned u = texels_per_word(mode);
        DuckTextureKey key{};
        key.kind = DUCK_TEXTURE_TEXPAGE;
        key.mode = mode;
        // Columns and widths come in texels and are divided down to words, so both should be
        // multiples of `u`. For P4 a rectangle 16 texels wide is 4 words.
        key.texture_hash = hash_words(page_x + x / u, page_y + y, w / u, h);
        // A page is 256 texels wide in each mode, which makes 64, 128 or 256 words for P4, P8 and
        // C16.
        key.width = static_cast<u16>(256 / u);
        key.height = 256;
        key.x = x;
        key.y = y;
        key.w = w;
        key.h = h;
        return key;
    }

    // The texel bounds are inclusive: 0 to 15 is a draw 16 texels wide, and 255 still fits a byte.
    HdTextureDrawQuery query(u8 mode, u16 page_x, u16 page_y, u8 u_min, u8 u_max, u8 v_min, u8 v_max) const
    {
        HdTextureDrawQuery q{};
        q.page_x = page_x;
        q.page_y = page_y;
        q.mode = mode;
        q.u_min = u_min;
        q.u_max = u_max;
        q.v_min = v_min;
        q.v_max = v_max;
        q.clut_x = 0;
        q.clut_y = 480;
        // Points into the fixture's buffer and copies nothing, so later changes to vram_ are seen
        // through queries already made.
        q.vram = vram_.data();
        q.vram_words = vram_.size();
        return q;
    }

    // Announces an upload with the content that vram_ has now; nothing is written to VRAM. It
    // answers 1 when the upload was taken.
    int track(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h)
    {
        return duck_texture_pack_track_upload(pack, x, y, w, h, vram_.data(), vram_.size());
    }

    struct Answer {
        int result = 0;
        std::vector<DuckTextureMatch> parts;
    };
    static Answer match(DuckTexturePack *pack, const HdTextureDrawQuery &q, int semi = 0)
    {
        Answer answer;
        std::vector<DuckTextureMatch> parts(64);
        // Starts at a wrong value so that a call that left the count alone would show up as 99
        // parts after the resize.
        u64 count = 99;
        // The array has room for 64 parts, so too little room is tested separately with a smaller
        // array.
        answer.result = duck_texture_pack_match_parts(pack, &q, semi, parts.data(), parts.size(), &count);
        parts.resize(count);
        answer.parts = parts;
        return answer;
    }

    fs::path dir_;
    std::vector<u16> vram_;
};

// Writes the whole image's place and size first, then the piece of it to draw, all in page texels,
// as in "12,1 24x3 part 12,2 9x2". A single string compare then checks eight numbers.
std::string part_text(const DuckTextureMatch &m)
{
    return std::to_string(m.origin_u) + "," + std::to_string(m.origin_v) + " " + std::to_string(m.width) + "x" +
           std::to_string(m.height) + " part " + std::to_string(m.part_u) + "," + std::to_string(m.part_v) + " " +
           std::to_string(m.part_w) + "x" + std::to_string(m.part_h);
}

std::uint64_t count_of(const std::string &text, const std::string &piece)
{
    std::uint64_t n = 0;
    // Moves on by one character after each find, so overlapping occurrences would count too.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// --- the draw rectangle and the argument checks ---

TEST(DuckMatchQuery, TheDrawRectangleIsTheSampledWordsOfThePage)
{
    std::vector<u16> vram(kVramWords);
    struct Case {
        const char *what;
        u8 mode;
        u16 page_x, page_y;
        u8 u_min, u_max, v_min, v_max;
        bool valid;
        Rect rect;
    };
    const Case cases[] = {
        {"P4 rounds both ends down to words", DUCK_TEXTURE_P4, 64, 256, 5, 18, 3, 10, true, {65, 259, 4, 8}},
        {"P8 two texels a word", DUCK_TEXTURE_P8, 128, 0, 3, 4, 0, 0, true, {129, 0, 2, 1}},
        {"C16 one texel a word", DUCK_TEXTURE_C16, 768, 256, 0, 255, 0, 255, true, {768, 256, 256, 256}},
        {"P4 page at the right edge", DUCK_TEXTURE_P4, 960, 0, 0, 255, 0, 0, true, {960, 0, 64, 1}},
        {"u_min above u_max", DUCK_TEXTURE_C16, 0, 0, 9, 8, 0, 0, false, {}},
        {"v_min above v_max", DUCK_TEXTURE_C16, 0, 0, 0, 0, 9, 8, false, {}},
        {"page_y 128", DUCK_TEXTURE_C16, 0, 128, 0, 0, 0, 0, false, {}},
        {"page_x not a multiple of 64", DUCK_TEXTURE_P4, 32, 0, 0, 0, 0, 0, false, {}},
        {"page_x past VRAM", DUCK_TEXTURE_P4, 1024, 0, 0, 0, 0, 0, false, {}},
        {"C16 page at 832 would end at 1088", DUCK_TEXTURE_C16, 832, 0, 0, 0, 0, 0, false, {}},
        {"P8 page at 960 would end at 1088", DUCK_TEXTURE_P8, 960, 0, 0, 0, 0, 0, false, {}},
        {"mode 3", 3, 0, 0, 0, 0, 0, 0, false, {}},
    };
    for (const Case &c : cases) {
        HdTextureDrawQuery q{};
        q.mode = c.mode;
        q.page_x = c.page_x;
        q.page_y = c.page_y;
        q.u_min = c.u_min;
        q.u_max = c.u_max;
        q.v_min = c.v_min;
        q.v_max = c.v_max;
        q.vram = vram.data();
        q.vram_words = vram.size();
        // Filled with values that no valid row expects as a whole, so a field that was not written
        // would be noticed.
        Rect rect{1, 2, 3, 4};
        EXPECT_EQ(duck_pack::query_rect(q, rect), c.valid) << c.what;
        // For an invalid query only the answer is checked, not what became of the rectangle.
        if (!c.valid) continue;
        EXPECT_EQ(rect.x, c.rect.x) << c.what;
        EXPECT_EQ(rect.y, c.rect.y) << c.what;
        EXPECT_EQ(rect.w, c.rect.w) << c.what;
        EXPECT_EQ(rect.h, c.rect.h) << c.what;
    }
    HdTextureDrawQuery q{};
    q.vram = vram.data();
    // One word short of the full VRAM. The length is put right again below so that the null
    // pointer alone decides the second check.
    q.vram_words = vram.size() - 1;
    Rect rect;
    EXPECT_FALSE(duck_pack::query_rect(q, rect)) << "VRAM shorter than 1024 x 512";
    q.vram_words = vram.size();
    q.vram = nullptr;
    EXPECT_FALSE(duck_pack::query_rect(q, rect)) << "no VRAM";
}

TEST_F(DuckMatch, InvalidQueriesAnswerNothingAndBadArgumentsFail)
{
    add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 16, 16, 0, 0, 16, 16));
    PackPtr pack = load();
    ASSERT_EQ(track(pack.get(), 0, 0, 16, 16), 1);
    const HdTextureDrawQuery good = query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15);
    // Shows that this pack does answer the draw, so the zeros below come from the one thing
    // changed in each copy and not from an empty pack.
    ASSERT_EQ(match(pack.get(), good).result, 1);

    HdTextureDrawQuery reversed = good;
    reversed.u_min = 15;
    reversed.u_max = 0;
    HdTextureDrawQuery half_page = good;
    half_page.page_y = 128;
    HdTextureDrawQuery past_edge = good;
    past_edge.page_x = 832;
    for (const HdTextureDrawQuery &q : {reversed, half_page, past_edge}) {
        const Answer answer = match(pack.get(), q);
        EXPECT_EQ(answer.result, 0);
        EXPECT_TRUE(answer.parts.empty());
    }
    EXPECT_EQ(pack->match_caches.size(), 1u) << "invalid queries are not cached";

    DuckTextureMatch parts[4];
    // Preset to a value other than 0, so the checks below prove that a failing call clears the
    // count itself.
    u64 count = 7;
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &good, 0, parts, 4, nullptr), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(nullptr, &good, 0, parts, 4, &count), -1);
    EXPECT_EQ(count, 0u);
    count = 7;
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), nullptr, 0, parts, 4, &count), -1);
    EXPECT_EQ(count, 0u);
    // Room for four parts is claimed but there is no array, which fails although the query is
    // good.
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &good, 0, nullptr, 4, &count), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &good, 0, nullptr, 0, &count), -1)
        << "one part and no room";
    EXPECT_EQ(count, 0u);
}

// --- the texupload pass ---

TEST_F(DuckMatch, AnUploadEntryMatchesOnlyWithTheCapturedSize)
{
    // The same hash named with the upload's size and with a smaller one.
    const DuckTextureKey right = upload_key(DUCK_TEXTURE_C16, 64, 0, 16, 16, 2, 3, 8, 4);
    // Both names carry the hash of the same 16 x 16 words; this one claims a height of 8, so the
    // hash alone would find it as well.
    DuckTextureKey wrong = right;
    wrong.height = 8;
    wrong.y = 0;
    add_file(right);
    add_file(wrong);
    PackPtr pack = load();
    ASSERT_EQ(pack->entries.size(), 2u);
    ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);

    const Answer answer = match(pack.get(), query(DUCK_TEXTURE_C16, 64, 0, 0, 255, 0, 255));
    ASSERT_EQ(answer.result, 1);
    ASSERT_EQ(answer.parts.size(), 1u);
    const DuckTextureMatch &part = answer.parts[0];
    EXPECT_EQ(part.key.height, 16u);
    // The upload starts at the page's own corner, so the key's 2,3 is also the place on the page.
    // The draw covers the whole page, so nothing is cut off.
    EXPECT_EQ(part_text(part), "2,3 8x4 part 2,3 8x4");
    // Entry numbers in an answer start at 1, hence the step back before indexing.
    EXPECT_EQ(part.path, pack->entries[part.entry - 1].image_path.c_str());
}

TEST_F(DuckMatch, UploadPartsAreClippedToTheDrawAndPlacedOnItsPage)
{
    // A P4 upload of 8 x 4 words (32 x 4 texels) at word 130 of the page at 128: page texels 8..39.
    DuckTextureKey key = upload_key(DUCK_TEXTURE_P4, 130, 256, 8, 4, 4, 1, 24, 3);
    key.palette_min = 0;
    key.palette_max = 15;
    key.palette_hash = duck_texture_hash_words_le(&vram_[480 * 1024], 16);
    add_file(key);
    PackPtr pack = load();
    ASSERT_EQ(track(pack.get(), 130, 256, 8, 4), 1);
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_P4, 128, 256, 10, 20, 2, 200);
    const Answer answer = match(pack.get(), q);
    ASSERT_EQ(answer.result, 1);
    ASSERT_EQ(answer.parts.size(), 1u);
    // origin 4 x (130 - 128) + 4 = 12, line 0 + 1; left max(10, 8, 12), right min(40, 21, 36), top
    // max(0, 2, 1), bottom min(4, 201, 4).
    EXPECT_EQ(part_text(answer.parts[0]), "12,1 24x3 part 12,2 9x2");
}

TEST_F(DuckMatch, AnEntryWhoseFootprintMissesTheDrawIsNotACandidatePart)
{
    // The entry replaces the right half of a 32-word C16 upload; the draw samples its left half.
    add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 32, 8, 16, 0, 16, 8));
    PackPtr pack = load();
    ASSERT_EQ(track(pack.get(), 0, 0, 32, 8), 1);
    LimitsGuard guard;
    // A default object has limits under which the searches in these tests succeed, so a test
    // changes just the one it is about.
    duck_pack::MatchLimits limits;
    limits.parts = 0; // any entry that got as far as the part count would fail the search
    duck_pack::set_match_limits_for_tests(limits);
    // The draw ends at column 15 and the entry starts at 16, so the entry is dropped before parts
    // are counted. One column more, in the next line, makes it a part and runs into the limit of
    // 0.
    EXPECT_EQ(match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 7)).result, 0);
    EXPECT_EQ(match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 16, 0, 7)).result, -1);
}

TEST_F(DuckMatch, ThePaletteMustHashTheSameOverTheKeysRange)
{
    const u16 clut_x = 16, clut_y = 480;
    const std::size_t clut = std::size_t{clut_y} * 1024 + clut_x;
    // A P8 upload whose entry was named with palette entries 0..9 of the draw's palette.
    DuckTextureKey key = upload_key(DUCK_TEXTURE_P8, 256, 0, 16, 16, 0, 0, 32, 16);
    key.palette_min = 0;
    key.palette_max = 9;
    // The key's range is inclusive, so 0 to 9 means ten words.
    key.palette_hash = duck_texture_hash_words_le(&vram_[clut], 10);
    add_file(key);
    PackPtr pack = load();
    ASSERT_EQ(track(pack.get(), 256, 0, 16, 16), 1);
    HdTextureDrawQuery q = query(DUCK_TEXTURE_P8, 256, 0, 0, 31, 0, 15);
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    EXPECT_EQ(match(pack.get(), q).result, 1);

    // A copy has another address, and answers are cached by the buffer's address. Changing vram_
    // itself would only bring back the first answer.
    std::vector<u16> changed = vram_;
    changed[clut + 10] ^= 1; // past the range
    q.vram = changed.data();
    EXPECT_EQ(match(pack.get(), q).result, 1);
    changed[clut + 9] ^= 1; // inside it
    // The address of `changed` already has a cached answer from the line above, so the second
    // change needs a fresh buffer to be seen.
    std::vector<u16> changed_inside = changed;
    q.vram = changed_inside.data();
    EXPECT_EQ(match(pack.get(), q).result, 0);
}

TEST_F(DuckMatch, ASplitUploadMatchesWithWhatRemainsOfIt)
{
    add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 32, 32, 0, 0, 32, 32));
    // The setting lets a tracked upload be cut into pieces when part of it is overwritten.
    PackPtr pack = load("MaxVRAMWriteSplits: 4\n");
    ASSERT_EQ(track(pack.get(), 0, 0, 32, 32), 1);
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 0, 0, 0, 31, 0, 31);
    Answer answer = match(pack.get(), q);
    ASSERT_EQ(answer.result, 1);
    EXPECT_EQ(part_text(answer.parts.at(0)), "0,0 32x32 part 0,0 32x32");

    // Overwriting the lower right quarter leaves the top band and the lower left.
    duck_texture_pack_invalidate(pack.get(), 16, 16, 16, 16);
    ASSERT_EQ(pack->uploads.size(), 2u);
    answer = match(pack.get(), q);
    ASSERT_EQ(answer.result, 1);
    std::vector<std::string> parts;
    for (const DuckTextureMatch &part : answer.parts) parts.push_back(part_text(part));
    // Both pieces keep the origin and size of the whole 32 x 32 image and differ only in the part,
    // so each still takes its texels from the right place in the replacement.
    EXPECT_EQ(parts, (std::vector<std::string>{"0,0 32x32 part 0,0 32x16", "0,0 32x32 part 0,16 16x16"}));
}

TEST_F(DuckMatch, MatchingMarksTheUploadUsedSoALaterWriteIsNotCoalescedIntoIt)
{
    add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 16, 16, 0, 0, 16, 16));
    for (const bool matched : {false, true}) {
        PackPtr pack = load("MaxVRAMWriteCoalesceHeight: 64\n");
        ASSERT_EQ(track(pack.get(), 0, 0, 16, 16), 1);
        // The match is the only difference between the two rounds.
        if (matched) {
            ASSERT_EQ(match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15)).result, 1);
        }
        EXPECT_EQ(pack->uploads.front().source->used, matched ? 1 : 0);
        // Same column and width, and starting on the line where the first upload ends. Together
        // they are 24 lines high, well within the 64 allowed, so only the used mark can keep them
        // apart.
        ASSERT_EQ(track(pack.get(), 0, 16, 16, 8), 1);
        EXPECT_EQ(pack->uploads.size(), matched ? 2u : 1u) << (matched ? "after a match" : "no match");
    }
}

// --- duplicates and order ---

TEST_F(DuckMatch, EntriesThatDifferOnlyInSemiTransparencyGiveThePartTheDrawAsksFor)
{
    DuckTextureKey opaque = upload_key(DUCK_TEXTURE_C16, 0, 0, 16, 16, 0, 0, 16, 16);
    DuckTextureKey semi = opaque;
    semi.semi_transparent = 1;
    add_file(opaque);
    add_file(semi);
    PackPtr pack = load();
    // Semi-transparency is part of the name, so the two files are separate entries and not one
    // ambiguous entry.
    ASSERT_EQ(pack->entries.size(), 2u);
    ASSERT_EQ(track(pack.get(), 0, 0, 16, 16), 1);
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15);
    // 5 shows that any value other than 0 asks for the semi-transparent entry.
    for (const int draw_semi : {0, 1, 5}) {
        const Answer answer = match(pack.get(), q, draw_semi);
        ASSERT_EQ(answer.result, 1);
        ASSERT_EQ(answer.parts.size(), 1u);
        EXPECT_EQ(answer.parts[0].key.semi_transparent, draw_semi ? 1 : 0) << "semi " << draw_semi;
        EXPECT_EQ(pack->entries[answer.parts[0].entry - 1].key.semi_transparent, draw_semi ? 1 : 0);
    }
}

TEST_F(DuckMatch, TexturePagePartsComeFirstLargestImageFirstThenByEntry)
{
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 16, 16));
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 32, 0, 128, 32));
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 64, 64, 64));
    // The largest image of all, yet expected last, because parts from texture pages go ahead of
    // those from uploads whatever their size.
    add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 256, 256, 0, 0, 256, 256));
    PackPtr pack = load();
    ASSERT_EQ(pack->entries.size(), 4u);
    ASSERT_EQ(track(pack.get(), 0, 0, 256, 256), 1);
    const Answer answer = match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 255, 0, 255));
    ASSERT_EQ(answer.result, 1);
    ASSERT_EQ(answer.parts.size(), 4u);
    std::vector<std::string> sizes;
    for (const DuckTextureMatch &part : answer.parts) sizes.push_back(std::to_string(part.width) + "x" + std::to_string(part.height));
    const bool wide_first = answer.parts[0].width == 128;
    // The order of entries in the pack does not have to be the order in which the files were made,
    // so the test looks up which of the two comes first.
    const auto wide = std::find_if(pack->entries.begin(), pack->entries.end(),
                                   [](const duck_pack::Entry &e) { return e.key.w == 128; });
    const auto square = std::find_if(pack->entries.begin(), pack->entries.end(),
                                     [](const duck_pack::Entry &e) { return e.key.w == 64; });
    EXPECT_EQ(wide_first, wide < square) << "equal sizes go by entry";
    // 128 x 32 and 64 x 64 are both 4096 texels, so entry order decides between them; 16 x 16
    // follows with 256.
    const std::vector<std::string> want = wide < square
                                              ? std::vector<std::string>{"128x32", "64x64", "16x16", "256x256"}
                                              : std::vector<std::string>{"64x64", "128x32", "16x16", "256x256"};
    EXPECT_EQ(sizes, want);
    EXPECT_EQ(answer.parts[3].key.kind, DUCK_TEXTURE_TEXUPLOAD);
}

TEST_F(DuckMatch, PartsOfOneEntryGoByLineThenColumn)
{
    // A 32 x 32 upload cut into four quarters by an overwrite of its centre column and line.
    add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 32, 32, 0, 0, 32, 32));
    PackPtr pack = load("MaxVRAMWriteSplits: 4\n");
    ASSERT_EQ(track(pack.get(), 0, 0, 32, 32), 1);
    duck_texture_pack_invalidate(pack.get(), 8, 8, 8, 8); // top, bottom, left and right bands
    const Answer answer = match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 31, 0, 31));
    ASSERT_EQ(answer.result, 1);
    std::vector<std::string> parts;
    for (const DuckTextureMatch &part : answer.parts) parts.push_back(part_text(part));
    EXPECT_EQ(parts, (std::vector<std::string>{"0,0 32x32 part 0,0 32x8", "0,0 32x32 part 0,8 8x8",
                                               "0,0 32x32 part 16,8 16x8", "0,0 32x32 part 0,16 32x16"}));
}

// --- results that fail or are ambiguous ---

TEST_F(DuckMatch, AnAmbiguousEntryAnswersTwo)
{
    const DuckTextureKey key = upload_key(DUCK_TEXTURE_C16, 0, 0, 16, 16, 0, 0, 16, 16);
    add_file(key, ".png");
    add_file(key, ".jpg");
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 8, 8));
    PackPtr pack = load();
    // Two files whose names differ only in the extension make one entry that counts as ambiguous.
    ASSERT_EQ(pack->ambiguous_count, 1u);
    ASSERT_EQ(track(pack.get(), 0, 0, 16, 16), 1);
    const Answer answer = match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 14));
    // One ambiguous part among the answers is enough for a 2, although the page rectangle's entry
    // is clear. Both parts are still handed out.
    EXPECT_EQ(answer.result, 2);
    EXPECT_EQ(answer.parts.size(), 2u);
    // The page entry covers only 8 x 8 of this draw, so the upload's entry is the one that covers
    // it whole, and its ambiguity comes through in the single answer as well.
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15);
    DuckTextureMatch out{};
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &q, &out), 2);
}

TEST_F(DuckMatch, MoreThanSixtyFourPartsFail)
{
    // Single-texel entries along one upload line: 64 of them answer, 65 fail.
    for (const u16 entries : {u16{64}, u16{65}}) {
        // Clears the files of the round before, so the second pack holds exactly its own 65
        // entries.
        fs::remove_all(root());
        for (u16 i = 0; i < entries; ++i) add_file(upload_key(DUCK_TEXTURE_C16, 0, 0, 128, 1, i, 0, 1, 1));
        PackPtr pack = load();
        ASSERT_EQ(track(pack.get(), 0, 0, 128, 1), 1);
        const Answer answer = match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 127, 0, 0));
        EXPECT_EQ(answer.result, entries == 64 ? 1 : -1);
        // A failed search gives no parts at all, not the first 64.
        EXPECT_EQ(answer.parts.size(), entries == 64 ? 64u : 0u);
    }
}

TEST_F(DuckMatch, ReachingASearchLimitFailsAndIsNotedOncePerPack)
{
    // Three page rectangles and three upload entries under the draw.
    for (u16 i = 0; i < 3; ++i) {
        add_file(page_key(DUCK_TEXTURE_C16, 0, 0, static_cast<u16>(16 * i), 0, 16, 16));
        // The upload starts at column 64, beside the page rectangles in columns 0 to 47, and the
        // draw over columns 0 to 255 takes in both groups.
        add_file(upload_key(DUCK_TEXTURE_C16, 64, 0, 64, 16, static_cast<u16>(16 * i), 0, 16, 16));
    }
    struct Case {
        const char *what;
        duck_pack::MatchLimits limits;
        int result;
    };
    // Starts from the default limits and changes a single one, so each case meets only the limit
    // in its name.
    auto with = [](auto change) {
        duck_pack::MatchLimits limits;
        change(limits);
        return limits;
    };
    // The cases come in pairs, one with just enough and one with one less, which fixes a limit as
    // the highest number still allowed. Three rectangles of 16 x 16 words are 3 x 2 x 256 = 1536
    // bytes, so 1536 passes and 1535 fails.
    const Case cases[] = {
        {"the real limits", duck_pack::kMatchLimits, 1},
        {"6 candidates", with([](auto &l) { l.candidates = 6; }), 1},
        {"5 candidates", with([](auto &l) { l.candidates = 5; }), -1},
        {"3 rectangles", with([](auto &l) { l.rectangles = 3; }), 1},
        {"2 rectangles", with([](auto &l) { l.rectangles = 2; }), -1},
        {"bytes of three rectangles", with([](auto &l) { l.hashed_bytes = 3 * 2 * 16 * 16; }), 1},
        {"a byte less", with([](auto &l) { l.hashed_bytes = 3 * 2 * 16 * 16 - 1; }), -1},
        {"6 parts", with([](auto &l) { l.parts = 6; }), 1},
        {"5 parts", with([](auto &l) { l.parts = 5; }), -1},
    };
    LimitsGuard guard;
    for (const Case &c : cases) {
        // A new pack for each case, because the note is kept per pack and hashes cached by an
        // earlier case would spare the work that is being limited.
        PackPtr pack = load();
        ASSERT_EQ(track(pack.get(), 64, 0, 64, 16), 1);
        duck_pack::set_match_limits_for_tests(c.limits);
        const Answer answer = match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 255, 0, 15));
        EXPECT_EQ(answer.result, c.result) << c.what;
        EXPECT_EQ(answer.parts.size(), c.result == 1 ? 6u : 0u) << c.what;
        if (c.result == 1) {
            EXPECT_FALSE(pack->page_budget_noted) << c.what;
            continue;
        }
        // The same draw over another VRAM buffer: nothing cached applies, the limit is met again.
        const std::vector<u16> copy = vram_;
        HdTextureDrawQuery again = query(DUCK_TEXTURE_C16, 0, 0, 0, 255, 0, 15);
        again.vram = copy.data();
        EXPECT_EQ(match(pack.get(), again).result, -1) << c.what;
        DuckTexturePackInfo info{};
        duck_texture_pack_get_info(pack.get(), &info);
        // Two searches failed by now, and the text still stands in the message just once.
        EXPECT_EQ(count_of(info.message, kBudgetNote), 1u) << c.what;
        EXPECT_EQ(info.notes, 1u) << c.what;
    }
}

TEST_F(DuckMatch, AfterAnUploadLimitOnlyTheFirstPageRectangleIsLookedAt)
{
    for (u16 i = 0; i < 3; ++i) add_file(page_key(DUCK_TEXTURE_C16, 0, 0, static_cast<u16>(16 * i), 0, 16, 16));
    add_file(upload_key(DUCK_TEXTURE_C16, 64, 0, 16, 16, 0, 0, 16, 16));
    // Two entries for one upload, so a limit of one candidate is passed within the upload pass.
    add_file(upload_key(DUCK_TEXTURE_C16, 64, 0, 16, 16, 0, 0, 8, 8));
    // The page rectangles no longer hold what their entries were named after, so only the
    // rectangle count can stop the pass early.
    for (u32 line = 0; line < 16; ++line) std::fill_n(&vram_[line * 1024], 48, u16{0});
    LimitsGuard guard;
    for (const bool limited : {false, true}) {
        PackPtr pack = load();
        ASSERT_EQ(track(pack.get(), 64, 0, 16, 16), 1);
        duck_pack::MatchLimits limits;
        // The rectangles' number is not limited here, so whatever stops the page pass early comes
        // from the upload pass before it.
        if (limited) limits.candidates = 1;
        duck_pack::set_match_limits_for_tests(limits);
        const Answer answer = match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 255, 0, 15));
        EXPECT_EQ(answer.result, limited ? -1 : 1);
        // Without the limit the two parts are those of the upload; the zeroed page rectangles
        // match nothing.
        EXPECT_EQ(answer.parts.size(), limited ? 0u : 2u);
        // Each page rectangle that is looked at leaves a cached hash, so this count tells how far
        // the pass went.
        EXPECT_EQ(pack->rect_hashes.size(), limited ? 1u : 3u);
    }
}

TEST_F(DuckMatch, TooLittleRoomWritesNothingAndTheAnswerStaysCached)
{
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 16, 16));
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 16, 0, 16, 16));
    PackPtr pack = load();
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 0, 0, 0, 31, 0, 15);
    DuckTextureMatch one{};
    // A mark that would be gone if the call wrote even the one part it has room for.
    one.part_w = 77;
    u64 count = 5;
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &q, 0, &one, 1, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(one.part_w, 77u) << "nothing written";
    ASSERT_EQ(pack->match_caches.size(), 1u);
    // The search itself succeeded with two parts and is stored as such; only handing them out
    // failed, so a caller can ask again with more room.
    EXPECT_EQ(pack->match_caches[0].result, 1);

    std::vector<u16> saved = vram_;
    std::fill(vram_.begin(), vram_.begin() + 64, u16{0}); // content change the cache does not see
    const Answer answer = match(pack.get(), q);
    EXPECT_EQ(answer.result, 1);
    EXPECT_EQ(answer.parts.size(), 2u);
    EXPECT_EQ(pack->match_caches.size(), 1u);
    vram_ = saved;
}

// --- the caches ---

TEST_F(DuckMatch, TheSameQueryIsAnsweredFromTheCacheFailuresAndNothingIncluded)
{
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 16, 16));
    PackPtr pack = load();
    const HdTextureDrawQuery hit = query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15);
    const HdTextureDrawQuery miss = query(DUCK_TEXTURE_C16, 0, 256, 0, 15, 0, 15);
    // One column narrower than the hit, which makes it another query with a cache entry of its own
    // over the same rectangle.
    const HdTextureDrawQuery failing = query(DUCK_TEXTURE_C16, 0, 0, 0, 14, 0, 15);
    LimitsGuard guard;
    {
        duck_pack::MatchLimits limits;
        // With no rectangle allowed, the first one the draw touches fails the search.
        limits.rectangles = 0;
        duck_pack::set_match_limits_for_tests(limits);
        EXPECT_EQ(match(pack.get(), failing).result, -1);
        // The limits are normal again before the other queries, so the -1 seen later for this
        // query can only come from the cache.
        duck_pack::set_match_limits_for_tests(duck_pack::kMatchLimits);
    }
    EXPECT_EQ(match(pack.get(), hit).result, 1);
    EXPECT_EQ(match(pack.get(), miss).result, 0);
    ASSERT_EQ(pack->match_caches.size(), 3u);

    // VRAM changed behind the pack's back: the page rectangle now sits under the miss and no longer
    // under the hit, yet every answer stays as cached.
    for (u32 line = 0; line < 16; ++line) {
        std::copy_n(&vram_[line * 1024], 16, &vram_[(256 + line) * 1024]);
        std::fill_n(&vram_[line * 1024], 16, u16{0});
    }
    EXPECT_EQ(match(pack.get(), failing).result, -1);
    EXPECT_EQ(match(pack.get(), hit).result, 1);
    EXPECT_EQ(match(pack.get(), miss).result, 0);
    EXPECT_EQ(pack->match_caches.size(), 3u);

    // A fresh question with fresh rectangle hashes sees the new content.
    pack->match_caches.clear();
    // Clearing the answers alone would not do: the search would run again but take the old hashes
    // of the rectangles.
    pack->rect_hashes.clear();
    EXPECT_EQ(match(pack.get(), hit).result, 0);
    EXPECT_EQ(match(pack.get(), miss).result, 1);
}

TEST_F(DuckMatch, SemiValueAndVramBufferSeparateCacheEntriesButVramWordsDoesNot)
{
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 16, 16));
    PackPtr pack = load();
    HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15);
    ASSERT_EQ(match(pack.get(), q, 0).result, 1);
    // The pack has only an opaque entry, which answers a semi-transparent draw too when there is
    // no closer one. The answer is still stored apart from the opaque draw's.
    ASSERT_EQ(match(pack.get(), q, 3).result, 1);
    EXPECT_EQ(pack->match_caches.size(), 2u);
    EXPECT_EQ(match(pack.get(), q, 1).result, 1);
    EXPECT_EQ(pack->match_caches.size(), 2u) << "semi is kept as 0 or 1";

    // Equal content at another address counts as another VRAM, since the pointer is compared and
    // not the words behind it.
    std::vector<u16> copy = vram_;
    q.vram = copy.data();
    ASSERT_EQ(match(pack.get(), q).result, 1);
    EXPECT_EQ(pack->match_caches.size(), 3u);
    q.vram_words = copy.size() + 10;
    ASSERT_EQ(match(pack.get(), q).result, 1);
    EXPECT_EQ(pack->match_caches.size(), 3u);
    // The stored entry keeps the length of the query that made it, which shows that no new one was
    // added for the longer length.
    EXPECT_EQ(pack->match_caches.back().vram_words, copy.size());
}

TEST_F(DuckMatch, TheCacheHoldsTwoHundredFiftySixAnswersAndDropsTheOldest)
{
    PackPtr pack = load();
    // The pack is empty, so each query answers 0, and such answers take up room as well. The first
    // 256 differ in u_max; the last has its 256 cut to 0 by the cast and differs by its page
    // instead.
    for (unsigned i = 0; i < 257; ++i) {
        const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 0, i < 256 ? 0 : 256, 0, static_cast<u8>(i), 0, 0);
        ASSERT_EQ(match(pack.get(), q).result, 0);
    }
    ASSERT_EQ(pack->match_caches.size(), 256u);
    // The oldest answer, with u_max 0 on the upper page, was dropped to make room for the 257th.
    EXPECT_EQ(pack->match_caches.front().u_max, 1u);
    EXPECT_EQ(pack->match_caches.back().page_y, 256u);
}

TEST_F(DuckMatch, WritingAUsedPaletteWordOrAPageRectangleDropsWhatWasCachedOfIt)
{
    DuckTextureKey key = page_key(DUCK_TEXTURE_P4, 512, 0, 0, 0, 16, 16);
    key.palette_min = 0;
    key.palette_max = 15;
    key.palette_hash = duck_texture_hash_words_le(&vram_[480 * 1024 + 32], 16);
    add_file(key);
    PackPtr pack = load();
    HdTextureDrawQuery q = query(DUCK_TEXTURE_P4, 512, 0, 0, 15, 0, 15);
    q.clut_x = 32;
    ASSERT_EQ(match(pack.get(), q).result, 1);
    ASSERT_EQ(pack->match_caches.size(), 1u);
    ASSERT_EQ(pack->rect_hashes.size(), 1u);
    // With no upload tracked, the calls below can act on the caches alone.
    ASSERT_TRUE(pack->uploads.empty());

    duck_texture_pack_invalidate(pack.get(), 48, 480, 1, 1); // the palette's next word: not used
    EXPECT_EQ(pack->match_caches.size(), 1u);
    duck_texture_pack_invalidate(pack.get(), 47, 480, 1, 1); // its last entry
    EXPECT_TRUE(pack->match_caches.empty());
    // The hash covers the rectangle's words and not the palette, so a palette write leaves it
    // valid.
    EXPECT_EQ(pack->rect_hashes.size(), 1u);

    duck_texture_pack_invalidate(pack.get(), 516, 15, 1, 1); // just right of the rectangle's 4 words
    EXPECT_EQ(pack->rect_hashes.size(), 1u);
    duck_texture_pack_invalidate(pack.get(), 515, 15, 1, 1);
    EXPECT_TRUE(pack->rect_hashes.empty());
}

TEST_F(DuckMatch, TheRectangleHashCacheFollowsItsEntryLimit)
{
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 16, 16));
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 16, 0, 16, 16));
    struct Case {
        const char *config;
        std::size_t kept;
    };
    for (const Case c : {Case{"MaxHashCacheEntries: 0\n", 0}, Case{"MaxHashCacheEntries: 1\n", 1},
                         Case{"MaxHashCacheEntries: 2\n", 2}}) {
        PackPtr pack = load(c.config);
        // Each of the two draws touches just one of the rectangles, so they add their hashes one
        // after the other in a known order.
        ASSERT_EQ(match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15)).result, 1);
        ASSERT_EQ(match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 16, 31, 0, 15)).result, 1);
        ASSERT_EQ(pack->rect_hashes.size(), c.kept) << c.config;
        if (c.kept == 1) {
            // With room for one, the hash at column 0 has to go when the one at column 16 arrives.
            EXPECT_EQ(pack->rect_hashes[0].rect.x, 16u) << "the oldest gave way";
        }
        fs::remove(root() / "config.yaml");
    }
}

TEST_F(DuckMatch, WithoutAHashCacheEveryLookupHashesAgain)
{
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 16, 16));
    for (const bool cached : {true, false}) {
        PackPtr pack = load(cached ? "" : "MaxHashCacheEntries: 0\n");
        // Fills the caches while the content still agrees with the file's name.
        ASSERT_EQ(match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15)).result, 1);
        vram_[3] ^= 1; // same buffer, new content, another query
        // The last line is left out of the draw so that the stored answer does not apply, while
        // the rectangle to be hashed stays the same. A kept hash still matches the old name; a new
        // one does not.
        EXPECT_EQ(match(pack.get(), query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 14)).result, cached ? 1 : 0)
            << (cached ? "kept hash" : "no hash cache");
        // The file name was formed from the original words, so the second round needs them back to
        // match at all.
        vram_[3] ^= 1;
        fs::remove(root() / "config.yaml");
    }
}

// --- the single-part answers ---

TEST_F(DuckMatch, MatchDrawAnswersTheOnePartCoveringTheWholeDraw)
{
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 32, 32));
    // Lies wholly inside the larger rectangle, so a draw within it has two parts that both cover
    // it.
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 16, 8));
    add_file(page_key(DUCK_TEXTURE_C16, 0, 0, 32, 0, 16, 16));
    PackPtr pack = load();
    struct Case {
        const char *what;
        HdTextureDrawQuery q;
        int result;
        u16 width;
    };
    const Case cases[] = {
        {"inside the large rectangle only", query(DUCK_TEXTURE_C16, 0, 0, 2, 30, 10, 31), 1, 32},
        {"inside both overlapping rectangles", query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 7), 2, 0},
        {"across two rectangles", query(DUCK_TEXTURE_C16, 0, 0, 20, 40, 0, 7), 0, 0},
        {"nothing there", query(DUCK_TEXTURE_C16, 0, 256, 0, 15, 0, 7), 0, 0},
        {"invalid", query(DUCK_TEXTURE_C16, 832, 0, 0, 15, 0, 7), 0, 0},
    };
    for (const Case &c : cases) {
        DuckTextureMatch out{};
        // Preset so that the check below can tell a cleared result from one left untouched.
        out.part_w = 9;
        EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &c.q, 1, &out), c.result) << c.what;
        EXPECT_EQ(out.width, c.width) << c.what;
        if (c.result != 1) {
            EXPECT_EQ(out.part_w, 0u) << c.what << ": out is zeroed";
        }
    }
    DuckTextureMatch out{};
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &cases[0].q, 0, nullptr), -1);
    // A missing pack, query or result is an error with -1, unlike an invalid draw, which is
    // answered with 0.
    EXPECT_EQ(duck_texture_pack_match_draw(nullptr, &cases[0].q, 0, &out), -1);
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), nullptr, 0, &out), -1);
}

TEST_F(DuckMatch, MatchIsMatchDrawForAnOpaqueDraw)
{
    DuckTextureKey opaque = page_key(DUCK_TEXTURE_C16, 0, 0, 0, 0, 16, 16);
    DuckTextureKey semi = opaque;
    semi.semi_transparent = 1;
    add_file(opaque);
    add_file(semi);
    PackPtr pack = load();
    const HdTextureDrawQuery q = query(DUCK_TEXTURE_C16, 0, 0, 0, 15, 0, 15);
    DuckTextureMatch out{};
    // This call takes no semi argument, and of the two entries that fit it returns the opaque one.
    ASSERT_EQ(duck_texture_pack_match(pack.get(), &q, &out), 1);
    EXPECT_EQ(out.key.semi_transparent, 0);
    ASSERT_EQ(duck_texture_pack_match_draw(pack.get(), &q, 1, &out), 1);
    EXPECT_EQ(out.key.semi_transparent, 1);
    // One answer for the opaque draw and one for the semi-transparent one, so the single-part
    // calls store theirs in the same cache as match_parts.
    EXPECT_EQ(pack->match_caches.size(), 2u);
}

} // namespace
