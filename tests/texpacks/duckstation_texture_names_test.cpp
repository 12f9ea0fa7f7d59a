/*
 * Checks how texture names turn into DuckTextureKey values and back, and how the hashes that go
 * into such names are computed from 16-bit VRAM words. The name tests start from valid names and
 * alter, drop or pad fields split at '-', so a failing row points at a single rule; formatting
 * must then give back one canonical spelling. The hash tests fill a seeded pseudo-random VRAM and
 * compare results with references assembled here word by word or line by line. Refusals are tested
 * as closely as successes: a return of 0, an empty string or an unset flag, with output left alone
 * where the tests look at it.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "texpacks/duckstation_texture_names.h"
#include "texpacks/duckstation_texture_pack.h"

namespace {

// Valid in P4 and, with the mode changed, in P8: the area is 64 words (256 texels in P4, 128 in P8)
// by 32 lines, the part 64 x 32 texels. The texture hash has lower-case digits.
const std::string kP4Name = "texupload-P4-0123456789abcdef-FEDCBA9876543210-64x32-0-0-64x32-P0-15";
// VRAM is 512 lines of 1024 words, so word (x, y) sits at y * 1024 + x, the indexing the rectangle
// and palette tests rely on.
constexpr std::size_t kVramWords = 1024 * 512;

// The name with field `index` (0-based, split at '-') replaced.
std::string with_field(const std::string &name, std::size_t index, const std::string &value)
{
    // Starts with one empty field to receive the characters before the first '-'. In kP4Name the
    // indices are 0 kind, 1 mode, 2 texture hash, 3 palette hash, 4 area, 5 x, 6 y, 7 part size, 8
    // 'P' and minimum, 9 maximum. C16 names lack fields 3, 8 and 9, so their later indices shift.
    std::vector<std::string> fields(1);
    for (char c : name) {
        if (c == '-')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    // at() throws on an index past the last field, so a mistaken index fails the test instead of
    // passing with an unchanged name.
    fields.at(index) = value;
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "-" : "") + fields[i];
    return out;
}

// Cuts at the last '-' once per field. Taking 3 fields from the ten of kP4Name leaves seven, the
// count a C16 name has. Asking for more fields than there are dashes makes erase throw.
std::string without_last_fields(const std::string &name, std::size_t count)
{
    std::string out = name;
    for (std::size_t i = 0; i < count; ++i) out.erase(out.rfind('-'));
    return out;
}

// A non-zero fill makes any field written by a refused parse visible; a zeroed key would hide a
// stray write of 0.
DuckTextureKey untouched_key()
{
    DuckTextureKey key;
    std::memset(&key, 0xA5, sizeof key);
    return key;
}

// Compares raw bytes, padding included if there is any, so both keys must start from the same
// fill, as they do in the tests below.
bool same_key(const DuckTextureKey &a, const DuckTextureKey &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The buffer has ample room for the names formatted here, so "<invalid>" points to a refused key
// and appears readably in the failure message.
std::string formatted(const DuckTextureKey &key)
{
    char buffer[256];
    return duck_texture_format_name(&key, buffer, sizeof buffer) ? buffer : "<invalid>";
}

// A name of exactly `length` characters: the base with zeros in front of its x field.
std::string padded_to(std::size_t length)
{
    // The base has 68 characters, so a length of 192 adds 124 zeros. A length below 68 would wrap
    // the unsigned subtraction.
    const std::string padding(length - kP4Name.size(), '0');
    return with_field(kP4Name, 5, padding + "0");
}

struct NameCase {
    std::string name;
    bool accepted;
};

TEST(DuckTextureNames, ParsingTable)
{
    // A C16 name has seven fields: with no palette there is neither a palette hash nor a P range.
    const std::string c16 = "texupload-C16-0123456789ABCDEF-64x32-0-0-64x32";
    // The 256 texel wide part fills 128 words in P8 but just 64 in P4, which is why the 64x256
    // rows below fail for P8 and pass for P4 once the maximum drops to 15.
    const std::string texpage_p8 = "texpage-P8-0123456789ABCDEF-FEDCBA9876543210-128x256-0-0-256x256-P0-255";
    // Rows that depend on the mode come in pairs: maximum 16 fails in P4 and passes in P8.
    // Horizontal values must fall on whole words, 4 texels in P4, so x = 4 passes and x = 2 does
    // not; a width of 260 would need 65 words of the area's 64.
    const NameCase cases[] = {
        {kP4Name, true},
        {kP4Name + ".PNG", true},
        {kP4Name + ".webp", true},
        {kP4Name + ".Jpeg", true},
        {kP4Name + ".bmp", false},
        {kP4Name + ".old.png", true}, // cut at the first '.'
        {"a.b.png", false},
        {with_field(kP4Name, 1, "ST"), false},
        {with_field(kP4Name, 1, "STP8"), true},
        {with_field(kP4Name, 1, "stP4"), false},
        {with_field(kP4Name, 1, "p4"), false},
        {with_field(kP4Name, 2, "0123456789abcde"), false},
        {with_field(kP4Name, 2, "0123456789abcdef0"), false},
        {with_field(kP4Name, 2, "0123456789abcdeg"), false},
        {with_field(kP4Name, 3, "FEDCBA987654321"), false},
        {with_field(kP4Name, 1, "C16"), false},           // C16 with ten fields
        {without_last_fields(with_field(kP4Name, 1, "P8"), 3), false}, // P8 with seven fields
        {c16, true},
        {with_field(kP4Name, 9, "16"), false},
        {with_field(with_field(kP4Name, 9, "16"), 1, "P8"), true},
        {with_field(kP4Name, 8, "p2"), false},
        {with_field(kP4Name, 8, "P"), false},
        {with_field(kP4Name, 8, ""), false},
        {with_field(kP4Name, 8, "P256"), false},
        {with_field(kP4Name, 8, "P16"), false}, // minimum above maximum
        {with_field(kP4Name, 5, "2"), false},   // x not a multiple of 4 texels
        {with_field(with_field(kP4Name, 5, "4"), 7, "4x32"), true},
        {with_field(kP4Name, 7, "2x32"), false},
        {with_field(kP4Name, 7, "256x32"), true},
        {with_field(kP4Name, 7, "260x32"), false}, // past the area's 256 texels
        {with_field(kP4Name, 6, "1"), false},      // y + h past the area's 32 lines
        {texpage_p8, true},
        {with_field(texpage_p8, 4, "64x256"), false},
        {with_field(with_field(texpage_p8, 4, "64x256"), 1, "P4"), false}, // P4's maximum is 15
        {with_field(with_field(with_field(texpage_p8, 4, "64x256"), 1, "P4"), 9, "15"), true},
        {with_field(texpage_p8, 4, "128x255"), false},
        {with_field(kP4Name, 4, "1025x32"), false},
        {with_field(kP4Name, 4, "64x513"), false},
        {with_field(kP4Name, 4, "0x32"), false},
        {with_field(kP4Name, 4, "64X32"), false},
        {with_field(kP4Name, 4, "64x32x1"), false},
        {with_field(kP4Name, 5, "+4"), false},
        {with_field(kP4Name, 5, " 4"), false},
        {with_field(kP4Name, 5, "4 "), false},
        {with_field(kP4Name, 5, "000004"), true},
        {with_field(kP4Name, 0, "texUpload"), false},
        {with_field(kP4Name, 0, "page"), false},
        {"texupload--C16-0123456789ABCDEF-64x32-0-0-64x32", false},
        {c16 + "-", false},
        {padded_to(192), true},
        {padded_to(193), false},
        {"dir/" + kP4Name, false},
        {kP4Name + "\\", false},
        {"", false},
    };
    for (const NameCase &c : cases) {
        DuckTextureKey key = untouched_key();
        EXPECT_EQ(duck_texture_parse_name(c.name.c_str(), &key), c.accepted ? 1 : 0) << c.name;
        // Refusal is all or nothing. A name whose maximum is 16 in P4 goes wrong in its last
        // field, yet the hashes and sizes before it must not reach the key.
        if (!c.accepted) {
            EXPECT_TRUE(same_key(key, untouched_key())) << "key written for " << c.name;
        }
    }
    DuckTextureKey key = untouched_key();
    EXPECT_EQ(duck_texture_parse_name(nullptr, &key), 0);
    EXPECT_EQ(duck_texture_parse_name(kP4Name.c_str(), nullptr), 0);
}

TEST(DuckTextureNames, FieldsOfAParsedName)
{
    DuckTextureKey key{};
    // The mode field carries two facts: STP8 must give mode P8 and set the semi-transparent flag.
    // A maximum of 15 is legal here too, as a reduced P8 range.
    ASSERT_EQ(duck_texture_parse_name(with_field(kP4Name, 1, "STP8").c_str(), &key), 1);
    EXPECT_EQ(key.texture_hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(key.palette_hash, 0xFEDCBA9876543210ull);
    // Width counts VRAM words while w below counts texels. Both are 64 here, but in P8 the area is
    // 128 texels wide and the part covers half of it.
    EXPECT_EQ(key.width, 64);
    EXPECT_EQ(key.height, 32);
    EXPECT_EQ(key.x, 0);
    EXPECT_EQ(key.y, 0);
    EXPECT_EQ(key.w, 64);
    EXPECT_EQ(key.h, 32);
    EXPECT_EQ(key.kind, DUCK_TEXTURE_TEXUPLOAD);
    EXPECT_EQ(key.mode, DUCK_TEXTURE_P8);
    EXPECT_EQ(key.semi_transparent, 1);
    EXPECT_EQ(key.palette_min, 0);
    EXPECT_EQ(key.palette_max, 15);

    DuckTextureKey with_extension{};
    ASSERT_EQ(duck_texture_parse_name((kP4Name + ".PNG").c_str(), &with_extension), 1);
    DuckTextureKey bare{};
    ASSERT_EQ(duck_texture_parse_name(kP4Name.c_str(), &bare), 1);
    EXPECT_TRUE(same_key(with_extension, bare));
    EXPECT_EQ(bare.semi_transparent, 0);

    DuckTextureKey c16{};
    // Offsets and sizes of 8, 16, 32 and 64 all differ, so swapped fields show up, which the zeros
    // and repeated sizes of kP4Name could not reveal.
    ASSERT_EQ(duck_texture_parse_name("texpage-C16-00000000000000FF-256x256-8-16-32x64.png", &c16), 1);
    EXPECT_EQ(c16.kind, DUCK_TEXTURE_TEXPAGE);
    EXPECT_EQ(c16.mode, DUCK_TEXTURE_C16);
    EXPECT_EQ(c16.texture_hash, 0xFFull);
    EXPECT_EQ(c16.palette_hash, 0u);
    EXPECT_EQ(c16.x, 8);
    EXPECT_EQ(c16.y, 16);
    EXPECT_EQ(c16.w, 32);
    EXPECT_EQ(c16.h, 64);
}

TEST(DuckTextureNames, CanonicalForm)
{
    const std::string canonical_p4 = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x32-0-0-64x32-P0-15";
    // The short hash value checks that formatting pads to 16 digits.
    const std::string canonical_c16 = "texpage-STC16-0000000000000ABC-256x256-8-16-32x64";
    // Canonical names must survive parsing and formatting unchanged, and duck_pack::stem must
    // agree with duck_texture_format_name.
    for (const std::string &canonical : {canonical_p4, canonical_c16}) {
        DuckTextureKey key{};
        ASSERT_EQ(duck_texture_parse_name(canonical.c_str(), &key), 1) << canonical;
        EXPECT_EQ(formatted(key), canonical);
        EXPECT_EQ(duck_pack::stem(key), canonical);
    }
    // Hex case, leading zeros and extension do not change the canonical name.
    for (const std::string &variant : {kP4Name, kP4Name + ".webp",
                                       with_field(with_field(kP4Name, 4, "064x0032"), 9, "0015") + ".PNG"}) {
        DuckTextureKey key{};
        ASSERT_EQ(duck_texture_parse_name(variant.c_str(), &key), 1) << variant;
        EXPECT_EQ(formatted(key), canonical_p4) << variant;
    }
}

TEST(DuckTextureNames, FormattingNeedsRoomForTheWholeName)
{
    const std::string canonical = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x32-0-0-64x32-P0-15";
    DuckTextureKey key{};
    ASSERT_EQ(duck_texture_parse_name(canonical.c_str(), &key), 1);
    // One extra byte for the terminating NUL makes this the smallest buffer that succeeds.
    std::vector<char> buffer(canonical.size() + 1, 'x');
    EXPECT_EQ(duck_texture_format_name(&key, buffer.data(), buffer.size()), 1);
    EXPECT_EQ(std::string(buffer.data()), canonical);
    // Refilled so that text left by the successful call cannot satisfy the next check.
    std::fill(buffer.begin(), buffer.end(), 'x');
    EXPECT_EQ(duck_texture_format_name(&key, buffer.data(), canonical.size()), 0);
    // With 68 bytes for 68 characters the call reports failure but still leaves a terminated
    // prefix of 67, so callers must test the result rather than the text.
    EXPECT_EQ(std::string(buffer.data()), canonical.substr(0, canonical.size() - 1));

    std::fill(buffer.begin(), buffer.end(), 'x');
    EXPECT_EQ(duck_texture_format_name(&key, buffer.data(), 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(duck_texture_format_name(&key, nullptr, 64), 0);
    EXPECT_EQ(duck_texture_format_name(nullptr, buffer.data(), buffer.size()), 0);
    DuckTextureKey invalid = key;
    // Formatting applies the range rules to keys built by hand as well, and refuses before
    // touching the buffer.
    invalid.palette_max = 16; // above P4's 15
    EXPECT_EQ(duck_texture_format_name(&invalid, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(duck_pack::stem(invalid), "");
    DuckTextureKey c16_with_palette{};
    ASSERT_EQ(duck_texture_parse_name("texupload-C16-0123456789ABCDEF-64x32-0-0-64x32", &c16_with_palette), 1);
    // A C16 name has no field for a palette hash, so a key holding one could not survive the round
    // trip and is refused.
    c16_with_palette.palette_hash = 1;
    EXPECT_EQ(duck_pack::stem(c16_with_palette), "");
}

TEST(DuckTextureNames, ImageExtensions)
{
    // The end of the name decides, so "a.b.Png" counts as an image and "a.png.bak" does not. A
    // bare ".png" fails for want of a name before the dot.
    for (const char *name : {"a.png", "a.PNG", "a.jpg", "a.JPEG", "a.webp", "a.b.Png"})
        EXPECT_TRUE(duck_pack::image_extension(name)) << name;
    for (const char *name : {"a.bmp", "png", "a.png.bak", "a", ".png", "a.pngx"})
        EXPECT_FALSE(duck_pack::image_extension(name)) << name;
}

// ---- Hashes ----

std::vector<std::uint16_t> random_words(std::size_t count, unsigned seed)
{
    // The standard fixes the mt19937 sequence for a given seed, so every run and platform sees the
    // same words.
    std::mt19937 random(seed);
    std::vector<std::uint16_t> words(count);
    for (std::uint16_t &word : words) word = static_cast<std::uint16_t>(random());
    return words;
}

// The one-shot XXH3-64 of the words as little-endian byte pairs.
std::uint64_t one_shot(const std::uint16_t *words, std::size_t count)
{
    // Splitting each word by shifts puts the low byte first whatever the host's byte order: 0x0201
    // becomes 1, 2.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(words[i]));
        bytes.push_back(static_cast<std::uint8_t>(words[i] >> 8));
    }
    return XXH3_64bits(bytes.data(), bytes.size());
}

TEST(DuckTextureHashes, WordsAsLittleEndianBytes)
{
    // XXH3-64 of nothing, with seed 0.
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull);
    const std::vector<std::uint16_t> some = random_words(3000, 1);
    EXPECT_EQ(duck_texture_hash_words_le(some.data(), 0), 0x2D06800538D394C2ull);
    // A null pointer with a non-zero count returns 0, distinct from the hash of no words above.
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    // 3000 words are fed in blocks of 1024 and give the one-shot hash.
    EXPECT_EQ(duck_texture_hash_words_le(some.data(), some.size()), one_shot(some.data(), some.size()));
    // Bytes written out by hand check the order without going through one_shot, so a shared
    // mistake cannot hide.
    const std::uint16_t pair[] = {0x0201, 0x0403};
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    EXPECT_EQ(duck_texture_hash_words_le(pair, 2), XXH3_64bits(bytes, sizeof bytes));

    // One word more than VRAM holds: the full VRAM is the largest count accepted, and the extra
    // word turns the result into 0.
    const std::vector<std::uint16_t> vram = random_words(kVramWords + 1, 2);
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), kVramWords), one_shot(vram.data(), kVramWords));
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), kVramWords + 1), 0u);
}

TEST(DuckTextureHashes, RectanglesAreTheirLinesEndToEnd)
{
    const std::vector<std::uint16_t> vram = random_words(kVramWords, 3);
    // Reference result: copies w words from each of h lines into one run and hashes that. It
    // checks no bounds, so the rectangle must lie inside VRAM.
    auto lines = [&](std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
        std::vector<std::uint16_t> words;
        for (std::size_t line = y; line < y + h; ++line)
            words.insert(words.end(), vram.begin() + std::ptrdiff_t(line * 1024 + x),
                         vram.begin() + std::ptrdiff_t(line * 1024 + x + w));
        return duck_texture_hash_words_le(words.data(), words.size());
    };
    // Touches both edges: 1000 + 24 = 1024 and 500 + 12 = 512. Moving x or y on by one, as further
    // below, must give 0 instead of wrapping round.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 500, 24, 12), lines(1000, 500, 24, 12));
    // Without this, two failures returning 0 would count as a match.
    EXPECT_NE(lines(1000, 500, 24, 12), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 1024, 512), lines(0, 0, 1024, 512));
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 3, 7, 1, 1), lines(3, 7, 1, 1));
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1001, 500, 24, 12), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 501, 1, 12), 0u);
    // A buffer one word short of full VRAM is refused even though the 8 x 8 rectangle itself would
    // fit.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), kVramWords - 1, 0, 0, 8, 8), 0u);
    EXPECT_EQ(duck_texture_hash_rect(nullptr, kVramWords, 0, 0, 8, 8), 0u);
    // Empty rectangles give 0, unlike an empty word run, which has a real hash.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 0, 8), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 8, 0), 0u);
    // Coordinates are 16-bit values.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0x10000 + 5, 0x10000 + 6, 0x10000 + 7, 8),
              lines(5, 6, 7, 8));
}

HdTextureDrawQuery query_at(const std::vector<std::uint16_t> &vram, std::uint8_t mode, std::uint16_t clut_x,
                            std::uint16_t clut_y)
{
    // Fields not set below stay zero. The query keeps a bare pointer into the vector, which must
    // outlive it. Modes 0, 1 and 2 stand for P4, P8 and direct 15-bit colour.
    HdTextureDrawQuery query{};
    query.mode = mode;
    query.clut_x = clut_x;
    query.clut_y = clut_y;
    query.vram = vram.data();
    query.vram_words = vram.size();
    return query;
}

TEST(DuckTextureHashes, PaletteRanges)
{
    const std::vector<std::uint16_t> vram = random_words(kVramWords, 4);
    const std::uint16_t *clut = vram.data() + 20 * 1024 + 32;
    // A reduced P8 range hashes the palette's first entries, as many as the range holds.
    const duck_pack::PaletteHash reduced = duck_pack::palette_hash(query_at(vram, 1, 32, 20), 16, 31);
    EXPECT_TRUE(reduced.defined);
    EXPECT_EQ(reduced.hash, duck_texture_hash_words_le(clut, 16));
    // Pins down that a range of 16 to 31 sets how many entries are hashed, not where hashing
    // starts.
    EXPECT_NE(reduced.hash, duck_texture_hash_words_le(clut + 16, 16));
    // Full ranges: 256 and 16 entries, cut at the end of the line.
    const duck_pack::PaletteHash full_p8 = duck_pack::palette_hash(query_at(vram, 1, 32, 20), 0, 255);
    EXPECT_TRUE(full_p8.defined);
    EXPECT_EQ(full_p8.hash, duck_texture_hash_words_le(clut, 256));
    const duck_pack::PaletteHash at_line_end = duck_pack::palette_hash(query_at(vram, 1, 1008, 20), 0, 255);
    EXPECT_TRUE(at_line_end.defined);
    // From column 1008 just 16 words remain on the line, so the 256 entries of a full range shrink
    // to 16 and do not run on into the next line.
    EXPECT_EQ(at_line_end.hash, duck_texture_hash_words_le(vram.data() + 20 * 1024 + 1008, 16));
    const duck_pack::PaletteHash full_p4 = duck_pack::palette_hash(query_at(vram, 0, 32, 20), 0, 15);
    EXPECT_TRUE(full_p4.defined);
    EXPECT_EQ(full_p4.hash, duck_texture_hash_words_le(clut, 16));
    const duck_pack::PaletteHash reduced_p4 = duck_pack::palette_hash(query_at(vram, 0, 32, 20), 2, 5);
    EXPECT_TRUE(reduced_p4.defined);
    // Entries 2 to 5 make 5 - 2 + 1 = 4, again counted from the start of the palette.
    EXPECT_EQ(reduced_p4.hash, duck_texture_hash_words_le(clut, 4));
    // 15-bit draws: defined, 0.
    const duck_pack::PaletteHash direct = duck_pack::palette_hash(query_at(vram, 2, 7, 600), 9, 3);
    EXPECT_TRUE(direct.defined);
    EXPECT_EQ(direct.hash, 0u);

    // A hash of 0 alone is ambiguous, since direct colour gives it too; the defined flag tells the
    // two apart.
    struct Undefined {
        const char *why;
        HdTextureDrawQuery query;
        std::uint8_t minimum, maximum;
    };
    // Each row breaks one rule. A reduced range is not cut like a full one: 0 to 16 from column
    // 1008 needs 17 words where 16 remain, so it is undefined.
    const Undefined undefined[] = {
        {"clut_x not a multiple of 16", query_at(vram, 1, 40, 20), 0, 255},
        {"clut_y 512", query_at(vram, 1, 32, 512), 0, 255},
        {"clut_x 1024", query_at(vram, 1, 1024, 20), 0, 255},
        {"reduced range past the line", query_at(vram, 1, 1008, 20), 0, 16},
        {"minimum above maximum", query_at(vram, 1, 32, 20), 9, 8},
        {"P4 maximum 16", query_at(vram, 0, 32, 20), 0, 16},
        {"mode 3", query_at(vram, 3, 32, 20), 0, 15},
        {"no VRAM", query_at({}, 1, 32, 20), 0, 255},
    };
    for (const Undefined &u : undefined) {
        const duck_pack::PaletteHash result = duck_pack::palette_hash(u.query, u.minimum, u.maximum);
        EXPECT_FALSE(result.defined) << u.why;
        EXPECT_EQ(result.hash, 0u) << u.why;
    }
    // Right at the line end a reduced range still fits.
    EXPECT_TRUE(duck_pack::palette_hash(query_at(vram, 1, 1008, 20), 0, 15).defined);
}

} // namespace
