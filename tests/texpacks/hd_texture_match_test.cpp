/*
 * Checks how a pack finds the replacement image for a draw. Uploads into VRAM are tracked by the
 * hash of their words, and a draw matches when its sampled area lies within a tracked upload whose
 * hash, together with the draw's palette, names a file of the pack. File names contain the hashes,
 * so a test first uploads without a pack to learn the hash, then creates the pack, then repeats
 * the upload so that it is tracked. A match answers 1, no match 0, an ambiguous one 2 and an
 * invalid query -1.
 */
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"

namespace fs = std::filesystem;

namespace {

// 524,288 words in rows of 1,024; a query that gives even one word fewer is refused.
constexpr std::size_t kVramWords = 1024 * 512;

// Lets a unique_ptr end the pack through the library's own destroy call, also when an assertion
// leaves a test early.
struct PackDeleter {
    void operator()(HdTexturePack *pack) const { hd_texture_pack_destroy(pack); }
};
using PackPtr = std::unique_ptr<HdTexturePack, PackDeleter>;

std::string key_name(std::uint32_t texture_hash, std::uint32_t palette_hash)
{
    // Eight digits for each hash, so (1, 0) gives "00000001-00000000.png"; the any-palette key has
    // the word "index" in place of the second hash.
    char name[32];
    if (palette_hash == HD_TEXTURE_ANY_PALETTE)
        std::snprintf(name, sizeof name, "%08x-index.png", texture_hash);
    else
        std::snprintf(name, sizeof name, "%08x-%08x.png", texture_hash, palette_hash);
    return name;
}

// A pack folder of empty key-named files (their contents are never read while matching).
PackPtr pack_of(const std::vector<std::string> &names)
{
    // mkdtemp writes the chosen name into this array, so it cannot be a string constant. The
    // folder is made in the current directory.
    char pattern[] = "match.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    const fs::path root = fs::absolute(pattern);
    // The files have to exist before the pack is created, since it learns its keys from their
    // names.
    for (const std::string &name : names) std::ofstream(root / name) << "";
    HdTexturePack *pack = nullptr;
    char error[256];
    if (!hd_texture_pack_create(root.c_str(), &pack, error, sizeof error)) {
        ADD_FAILURE() << error;
        // The failure is only recorded by the line above; without the abort the helper would go on
        // and return a null pack.
        std::abort();
    }
    return PackPtr(pack);
}

// The CPU VRAM the draws read; uploads write into it and are tracked by the pack.
class Vram {
public:
    Vram() : words_(kVramWords, 0) {}

    // Writes a w x h upload of words made from seed at (x, y) and tracks it; its texture hash.
    std::uint32_t upload(HdTexturePack *pack, int x, int y, int w, int h, std::uint16_t seed) const
    {
        std::vector<std::uint16_t> data(std::size_t(w) * h);
        // Words rise by 3 and wrap at 16 bits: seed 100 gives 100, 103, 106. The same seed and
        // size give the same hash again, which the repeated uploads rely on.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint16_t>(seed + i * 3);
        return upload_words(pack, x, y, w, h, data);
    }
    std::uint32_t upload_words(HdTexturePack *pack, int x, int y, int w, int h, const std::vector<std::uint16_t> &data) const
    {
        // Rows and columns wrap at the edges of VRAM: 64 columns from 1000 fill 1000 to 1023 and
        // then 0 to 39.
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) words_[((y + row) % 512) * 1024 + (x + col) % 1024] = data[row * w + col];
        // Without a pack nothing is tracked, but the hash is the one a pack would report for these
        // words.
        if (!pack) return hd_texture_crc32_words_le(data.data(), data.size());
        std::uint32_t hash = 0;
        EXPECT_EQ(hd_texture_pack_track_upload(pack, u16(x), u16(y), u16(w), u16(h), data.data(), data.size(), &hash), 1);
        return hash;
    }
    void write(HdTexturePack *pack, int x, int y, std::uint16_t value) const
    {
        // Unlike an upload this does not wrap, so x must stay below 1024 and y below 512.
        words_[y * 1024 + x] = value;
        // The pack does not see the store above; it has to be told which rectangle changed.
        hd_texture_pack_invalidate(pack, u16(x), u16(y), 1, 1);
    }
    void palette(int x, int y, int entries, std::uint16_t seed) const
    {
        // The pack is not told of these words, so palettes belong in rows that no tracked upload
        // covers. Columns wrap, the row does not.
        for (int i = 0; i < entries; ++i) words_[y * 1024 + (x + i) % 1024] = static_cast<std::uint16_t>(seed * 31 + i);
    }
    const std::uint16_t *data() const { return words_.data(); }

private:
    // Mutable so that a const Vram can still be written to. The vector keeps its size, so the
    // pointer held by a query stays valid and sees later writes.
    mutable std::vector<std::uint16_t> words_;
};

// Modes 0, 1 and 2 are 4-bit, 8-bit and 15-bit. A minimum above its maximum means a range that
// wraps past 255. The query points into the Vram object, which has to outlive it.
HdTextureDrawQuery query(const Vram &vram, int page_x, int page_y, int mode, int u_min, int u_max, int v_min, int v_max,
                         int clut_x = 0, int clut_y = 480)
{
    HdTextureDrawQuery q{};
    q.page_x = u16(page_x);
    q.page_y = u16(page_y);
    q.mode = u8(mode);
    q.u_min = u8(u_min);
    q.u_max = u8(u_max);
    q.v_min = u8(v_min);
    q.v_max = u8(v_max);
    q.clut_x = u16(clut_x);
    q.clut_y = u16(clut_y);
    q.vram = vram.data();
    q.vram_words = kVramWords;
    return q;
}

int match(const HdTexturePack *pack, const HdTextureDrawQuery &q, HdTextureMatch *answer = nullptr)
{
    // The answer may be null when a test needs no more than the return code.
    return hd_texture_pack_match(pack, &q, answer);
}

bool all_zero(const HdTextureMatch &answer)
{
    const HdTextureMatch zero{};
    return std::memcmp(&answer, &zero, sizeof answer) == 0;
}

std::uint32_t zlib_crc_of_words(const std::vector<std::uint16_t> &words)
{
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : words) {
        // Low byte first, whatever the machine's own order: 0x1234 adds 0x34 and then 0x12. zlib
        // then serves as an independent reference for the pack's hashes.
        bytes.push_back(static_cast<std::uint8_t>(word));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return crc32(0, bytes.data(), uInt(bytes.size()));
}

} // namespace

static_assert(sizeof(HdTextureMatch) == 40, "the answer is 40 bytes");

TEST(HdTextureMatchQuery, InvalidQueriesAnswerMinusOneWithTheAnswerZeroed)
{
    const PackPtr pack = pack_of({key_name(1, 0)});
    const Vram vram;
    // Each case below changes one thing in this query, so the refusal can be put down to that
    // change.
    const HdTextureDrawQuery good = query(vram, 0, 0, 2, 0, 15, 0, 15);
    struct Case {
        const char *name;
        const HdTexturePack *pack;
        bool null_query;
        int mode;
        bool null_vram;
        std::uint64_t words;
    };
    const Case cases[] = {
        {"null pack", nullptr, false, 2, false, kVramWords},   {"null query", pack.get(), true, 2, false, kVramWords},
        {"mode 3", pack.get(), false, 3, false, kVramWords},   {"null VRAM", pack.get(), false, 2, true, kVramWords},
        {"524,287 words", pack.get(), false, 2, false, kVramWords - 1},
    };
    for (const Case &c : cases) {
        HdTextureDrawQuery q = good;
        q.mode = u8(c.mode);
        q.vram = c.null_vram ? nullptr : vram.data();
        q.vram_words = c.words;
        HdTextureMatch answer;
        // Filled with junk, so a refused call has to clear the answer itself.
        std::memset(&answer, 0xAB, sizeof answer);
        EXPECT_EQ(hd_texture_pack_match(c.pack, c.null_query ? nullptr : &q, &answer), -1) << c.name;
        EXPECT_TRUE(all_zero(answer)) << c.name;
    }
    // The unchanged query is valid and merely finds nothing, which shows that -1 came from the
    // changes.
    EXPECT_EQ(match(pack.get(), good), 0);
    HdTextureMatch answer;
    std::memset(&answer, 0xAB, sizeof answer);
    // The mode sits in bits 7 and 8 of the attribute, and 3 is not a valid mode.
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), 3 << 7, 0, 0, 0, 15, 0, 15, vram.data(), kVramWords, &answer), -1);
    EXPECT_TRUE(all_zero(answer));
}

TEST(HdTextureMatchQuery, TheDrawCallReadsPageAndModeFromTheAttribute)
{
    const Vram vram;
    // 8-bit texture on page 3 of the lower half: columns 192.., rows 256..
    std::vector<std::uint16_t> words(32 * 16);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = std::uint16_t(i + 9);
    // 32 words hold 64 texels at two per word, so the draws below use U from 0 to 63.
    const std::uint32_t hash = vram.upload_words(nullptr, 192, 256, 32, 16, words);
    vram.palette(0, 480, 256, 2);
    const std::uint32_t palette = hd_texture_hash_clut(vram.data(), kVramWords, 0, 480, 1);
    const PackPtr pack = pack_of({key_name(hash, palette)});
    vram.upload_words(pack.get(), 192, 256, 32, 16, words);

    // Page column 3 x 64 = 192, bit 4 for row 256, and mode 1 in bits 7 and 8.
    const u16 texpage = 3 | 0x10 | (1 << 7);
    HdTextureMatch answer;
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), texpage, 0, 480, 0, 63, 0, 15, vram.data(), kVramWords, &answer), 1);
    EXPECT_EQ(answer.texture_hash, hash);
    EXPECT_EQ(answer.palette_hash, palette);
    // Without bit 4 the page is at row 0, where nothing was uploaded; 4-bit mode reads another palette.
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), 3 | (1 << 7), 0, 480, 0, 63, 0, 15, vram.data(), kVramWords, &answer), 0);
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), 3 | 0x10, 0, 480, 0, 63, 0, 15, vram.data(), kVramWords, &answer), 0);
}

TEST(HdTextureMatchPalette, EntriesRowAndWrappingColumns)
{
    const Vram vram;
    // Eight entries lie in columns 1016 to 1023 and the other 248 go on from column 0 of the same
    // row.
    vram.palette(1016, 3, 256, 5);
    std::vector<std::uint16_t> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(vram.data()[3 * 1024 + (1016 + i) % 1024]);
    EXPECT_EQ(expected[8], vram.data()[3 * 1024 + 0]); // 1016..1023, then 0..7
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords, 1016, 3, 0), zlib_crc_of_words(expected));
    // Row 515 is taken as row 3, so the hash is the same.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords, 1016, 512 + 3, 0), zlib_crc_of_words(expected));
    // The 8-bit palette begins with the 16 entries already collected; the other 240 are added to
    // them.
    for (int i = 16; i < 256; ++i) expected.push_back(vram.data()[3 * 1024 + (1016 + i) % 1024]);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords, 1016, 3, 1), zlib_crc_of_words(expected));

    // Mode 2 has no palette and 3 is not a mode; both give 0, as do a null pointer and a VRAM that
    // is too short.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords, 1016, 3, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords, 1016, 3, 3), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, kVramWords, 1016, 3, 0), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kVramWords - 1, 1016, 3, 0), 0u);
}

TEST(HdTextureMatchAreas, AFourBitDrawSamplesAQuarterOfItsColumns)
{
    const Vram vram;
    vram.palette(0, 480, 16, 1);
    const std::uint32_t palette = hd_texture_hash_clut(vram.data(), kVramWords, 0, 480, 0);
    const std::uint32_t here = vram.upload(nullptr, 128, 0, 16, 64, 100);
    const std::uint32_t beside = vram.upload(nullptr, 144, 0, 16, 64, 200);
    // Four texels to a word: U 0 to 63 reads the 16 columns 128 to 143.
    const HdTextureDrawQuery draw = query(vram, 128, 0, 0, 0, 63, 0, 63);
    {
        const PackPtr pack = pack_of({key_name(here, palette)});
        vram.upload(pack.get(), 128, 0, 16, 64, 100);
        EXPECT_EQ(match(pack.get(), draw), 1);
    }
    {
        const PackPtr pack = pack_of({key_name(beside, palette)});
        vram.upload(pack.get(), 144, 0, 16, 64, 200);
        // The only tracked upload begins at column 144, just beyond the last column this draw
        // reads.
        EXPECT_EQ(match(pack.get(), draw), 0);
        // U 64 to 127 reads columns 144 to 159, exactly the upload.
        EXPECT_EQ(match(pack.get(), query(vram, 128, 0, 0, 64, 127, 0, 63)), 1);
        // One texel further left reaches column 143, outside the upload.
        EXPECT_EQ(match(pack.get(), query(vram, 128, 0, 0, 63, 127, 0, 63)), 0);
    }
}

TEST(HdTextureMatchAreas, AWrappingURangeMustBeCoveredOnBothSides)
{
    const Vram vram;
    const std::uint32_t whole = vram.upload(nullptr, 256, 0, 256, 8, 1);
    // Covers U 200 to 255 of the page in rows 100 to 107, but nothing at its left end.
    const std::uint32_t right_only = vram.upload(nullptr, 256 + 200, 100, 56, 8, 2);
    const PackPtr pack = pack_of({key_name(whole, 0), key_name(right_only, 0)});
    vram.upload(pack.get(), 256, 0, 256, 8, 1);
    vram.upload(pack.get(), 256 + 200, 100, 56, 8, 2);
    HdTextureMatch answer;
    // U runs from 200 to 255 and then from 0 to 10. The upload is as wide as the page, so both
    // parts are covered.
    EXPECT_EQ(match(pack.get(), query(vram, 256, 0, 2, 200, 10, 0, 7), &answer), 1);
    EXPECT_EQ(answer.texture_hash, whole);
    // The origin follows the start of the range, U 200, and not the lowest column read.
    EXPECT_EQ(answer.origin_u, 200);
    EXPECT_EQ(match(pack.get(), query(vram, 256, 100, 2, 200, 255, 0, 7)), 1);
    // The part from 0 to 10 lies outside the narrow upload, so covering the other part is not
    // enough.
    EXPECT_EQ(match(pack.get(), query(vram, 256, 100, 2, 200, 10, 0, 7)), 0);
    // V wraps as well: rows 250..255 and 0..3 of the page at row 0 and the upload's rows 0..7.
    EXPECT_EQ(match(pack.get(), query(vram, 256, 0, 2, 0, 10, 250, 3)), 0);
}

TEST(HdTextureMatchAreas, AWordOverwrittenUnderTheDrawEndsTheMatch)
{
    const Vram vram;
    const std::uint32_t hash = vram.upload(nullptr, 64, 64, 64, 64, 7);
    const PackPtr pack = pack_of({key_name(hash, 0)});
    vram.upload(pack.get(), 64, 64, 64, 64, 7);
    const HdTextureDrawQuery draw = query(vram, 64, 64, 2, 0, 31, 0, 31);
    ASSERT_EQ(match(pack.get(), draw), 1);
    vram.write(pack.get(), 100, 70, 0); // outside the sampled 32 x 32 corner
    EXPECT_EQ(match(pack.get(), draw), 1);
    // This is texel (16, 26) of the draw, inside the sampled corner. One changed word is enough to
    // lose the match.
    vram.write(pack.get(), 80, 90, 0);
    EXPECT_EQ(match(pack.get(), draw), 0);
}

TEST(HdTextureMatchEntries, TheExactPaletteComesBeforeAnyPalette)
{
    const Vram vram;
    vram.palette(0, 480, 256, 1);
    const std::uint32_t first = hd_texture_hash_clut(vram.data(), kVramWords, 0, 480, 1);
    vram.palette(0, 481, 256, 2);
    const std::uint32_t second = hd_texture_hash_clut(vram.data(), kVramWords, 0, 481, 1);
    // This palette's hash is not put into any file name, so a draw that uses it can find the
    // any-palette entry alone.
    vram.palette(0, 482, 256, 3);
    const std::uint32_t hash = vram.upload(nullptr, 512, 0, 32, 32, 11);

    // Each draw reads the same texels and differs in its palette row. 64 texels at two per word
    // need the upload's full 32 columns.
    const auto draw_with = [&](int clut_y) { return query(vram, 512, 0, 1, 0, 63, 0, 31, 0, clut_y); };
    {
        const PackPtr pack = pack_of({key_name(hash, first), key_name(hash, second), key_name(hash, HD_TEXTURE_ANY_PALETTE)});
        vram.upload(pack.get(), 512, 0, 32, 32, 11);
        HdTextureMatch answer;
        // The palette changes from draw to draw: each finds its own entry, an unknown one the fallback.
        for (const auto &[clut_y, expected] : {std::pair{480, first}, {481, second}, {482, HD_TEXTURE_ANY_PALETTE}, {480, first}}) {
            ASSERT_EQ(match(pack.get(), draw_with(clut_y), &answer), 1) << clut_y;
            EXPECT_EQ(answer.palette_hash, expected) << clut_y;
            EXPECT_EQ(answer.texture_hash, hash);
            EXPECT_EQ(fs::path(answer.image_path).filename(), key_name(hash, expected));
        }
        // Neither the exact nor the any-palette entry helps where the upload does not cover the draw.
        EXPECT_EQ(match(pack.get(), query(vram, 512, 0, 1, 0, 127, 0, 31, 0, 480)), 0);
    }
    {
        const PackPtr pack = pack_of({key_name(hash, HD_TEXTURE_ANY_PALETTE)});
        vram.upload(pack.get(), 512, 0, 32, 32, 11);
        EXPECT_EQ(match(pack.get(), draw_with(480)), 1);
        // A 15-bit draw of the same words never takes an any-palette entry.
        EXPECT_EQ(match(pack.get(), query(vram, 512, 0, 2, 0, 31, 0, 31)), 0);
    }
}

TEST(HdTextureMatchEntries, FifteenBitDrawsTakeOnlyPaletteZero)
{
    const Vram vram;
    const std::uint32_t hash = vram.upload(nullptr, 0, 256, 64, 64, 3);
    const HdTextureDrawQuery draw = query(vram, 0, 256, 2, 0, 63, 0, 63);
    {
        const PackPtr pack = pack_of({key_name(hash, 0)});
        vram.upload(pack.get(), 0, 256, 64, 64, 3);
        HdTextureMatch answer;
        ASSERT_EQ(match(pack.get(), draw, &answer), 1);
        // A 15-bit texel is a colour itself, so there is no palette to hash and the entry's
        // palette part is 0.
        EXPECT_EQ(answer.palette_hash, 0u);
    }
    {
        // The upload covers the draw, but neither a palette hash of 1 nor the any-palette entry
        // serves a 15-bit draw.
        const PackPtr pack = pack_of({key_name(hash, 1), key_name(hash, HD_TEXTURE_ANY_PALETTE)});
        vram.upload(pack.get(), 0, 256, 64, 64, 3);
        EXPECT_EQ(match(pack.get(), draw), 0);
    }
}

TEST(HdTextureMatchEntries, AmbiguityAnswersTwo)
{
    const Vram vram;
    const std::uint32_t hash = vram.upload(nullptr, 0, 0, 32, 32, 5);
    {
        // Two files for one key: the entry is ambiguous.
                char other[32];
        // The same key as the padded name, written without leading zeros and with a palette of one
        // digit.
        std::snprintf(other, sizeof other, "%x-0.png", hash);
        const PackPtr pack = pack_of({key_name(hash, 0), other});
        vram.upload(pack.get(), 0, 0, 32, 32, 5);
        HdTextureMatch answer;
        EXPECT_EQ(match(pack.get(), query(vram, 0, 0, 2, 0, 7, 0, 7), &answer), 2);
        // An ambiguous match gives no details: neither file is picked.
        EXPECT_TRUE(all_zero(answer));
    }
    {
        // Two restored uploads over the same words, both covering the draw.
        const PackPtr pack = pack_of({key_name(0xAA, 0), key_name(0xBB, 0)});
        // A saved tracking state of 24 bytes, followed by 32 bytes for each upload: 88 in all.
        std::vector<std::uint8_t> block = {'H', 'D', 'T', '1', 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
        for (const std::uint8_t serial : {1, 2}) {
            // The two records differ in serial and hash alone, so both uploads claim the same
            // words and each hash has its own file in the pack.
            const std::uint8_t hash_byte = serial == 1 ? 0xAA : 0xBB;
            const std::vector<std::uint8_t> upload = {serial, 0, 0, 0, 0, 0, 0, 0, hash_byte, 0, 0, 0, 16, 0, 16, 0, 1, 0, 0, 0,
                                                      0,      0, 0, 0, 16, 0, 16, 0, 0,  0, 0, 0};
            block.insert(block.end(), upload.begin(), upload.end());
        }
        ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), block.data(), block.size()), 1);
        HdTextureMatch answer;
        EXPECT_EQ(match(pack.get(), query(vram, 0, 0, 2, 0, 7, 0, 7), &answer), 2);
        EXPECT_TRUE(all_zero(answer));
        // A write beside the draw cuts both alike: both still cover it.
        hd_texture_pack_invalidate(pack.get(), 0, 0, 1, 1);
        // The draw starts at (2, 2), away from the changed word, so both uploads still cover it
        // and the answer stays ambiguous.
        EXPECT_EQ(match(pack.get(), query(vram, 0, 0, 2, 2, 7, 2, 7)), 2);
    }
}

TEST(HdTextureMatchAnswer, HashesPathLabelUploadAndOrigin)
{
    const Vram vram;
    const std::uint32_t hash = vram.upload(nullptr, 100, 20, 64, 64, 9);
    char pattern[] = "label.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = fs::absolute(pattern);
    std::ofstream(root / key_name(hash, 0)) << "";
    char ini[64];
    std::snprintf(ini, sizeof ini, "%08x-00000000=Sky\n", hash);
    std::ofstream(root / "Hashes.ini") << ini;
    fs::create_directory(root / "g-texture-replacements");
    // The image moves into a subfolder while the label file stays at the root; the pack has to
    // find both.
    fs::rename(root / key_name(hash, 0), root / "g-texture-replacements" / key_name(hash, 0));
    HdTexturePack *raw = nullptr;
    // The error buffer may be null when its size is 0.
    ASSERT_EQ(hd_texture_pack_create(root.c_str(), &raw, nullptr, 0), 1);
    const PackPtr pack(raw);
    vram.upload(pack.get(), 100, 20, 64, 64, 9);

    HdTextureMatch answer;
    // U 40 to 60 on the page at column 64 reads columns 104 to 124. The upload begins at column
    // 100 and row 20, so the origin is (104 - 100, 30 - 20) = (4, 10).
    ASSERT_EQ(match(pack.get(), query(vram, 64, 0, 2, 40, 60, 30, 40), &answer), 1);
    EXPECT_EQ(answer.texture_hash, hash);
    EXPECT_EQ(answer.palette_hash, 0u);
    EXPECT_EQ(fs::path(answer.image_path), root / "g-texture-replacements" / key_name(hash, 0));
    EXPECT_STREQ(answer.label, "Sky");
    // The first upload this pack has tracked; the one made without a pack has no part in the
    // count.
    EXPECT_EQ(answer.upload_serial, 1u);
    EXPECT_EQ(answer.upload_width, 64);
    EXPECT_EQ(answer.upload_height, 64);
    EXPECT_EQ(answer.origin_u, 4);
    EXPECT_EQ(answer.origin_v, 10);

    // A hole in the middle: the draw lies in the piece to the right of it, whose source offset
    // gives the origin.
    hd_texture_pack_invalidate(pack.get(), 120, 40, 8, 8);
    // Columns 134 to 144 lie to the right of the hole, which takes columns 120 to 127.
    ASSERT_EQ(match(pack.get(), query(vram, 64, 0, 2, 70, 80, 42, 45), &answer), 1);
    // The origin counts from the corner of the whole upload, not of the remaining piece: 34 across
    // and 22 down.
    EXPECT_EQ(answer.origin_u, 64 + 70 - 100);
    EXPECT_EQ(answer.origin_v, 42 - 20);
    // Cutting an upload leaves its pieces with the serial they came from.
    EXPECT_EQ(answer.upload_serial, 1u);

    // Across the right edge of VRAM the second piece starts at column 0 with source column 24.
    const std::uint32_t wrapped = vram.upload(nullptr, 1000, 300, 64, 16, 4);
    const PackPtr wrapping = pack_of({key_name(wrapped, 0)});
    vram.upload(wrapping.get(), 1000, 300, 64, 16, 4);
    // Columns 0 to 39 hold source columns 24 to 63, so U 5 is source column 29. The upload's row
    // 300 is V 44 of the page at row 256, so V 50 is source row 6.
    ASSERT_EQ(match(wrapping.get(), query(vram, 0, 256, 2, 5, 30, 50, 53), &answer), 1);
    EXPECT_EQ(answer.origin_u, 24 + 5);
    EXPECT_EQ(answer.origin_v, 50 - 44);
}
