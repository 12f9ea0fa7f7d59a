/*
 * Turns replacement file names into DuckTextureKey values and back, and computes the XXH3-64
 * hashes that such names carry. Parsing cuts a name at its dashes, fills a local key field by
 * field and then applies key_valid, the same test that guards printing, so a name that parses can
 * also be printed in canonical form. Palette and rectangle hashes both run through WordHasher,
 * with one hash state per call. Nothing here keeps mutable state between calls; bad input is
 * answered with 0, an empty string or an undefined PaletteHash.
 */
#include "texpacks/duckstation_texture_names.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <xxhash.h>

namespace duck_pack {
namespace {

constexpr std::size_t kMaxNameLength = 192;
constexpr std::size_t kVramWidth = 1024;
constexpr std::size_t kVramHeight = 512;
constexpr std::size_t kVramWords = kVramWidth * kVramHeight;

constexpr unsigned kTexelsPerWord[] = {4, 2, 1}; // P4, P8, C16

// Both tables are indexed by the DUCK_TEXTURE_ values and serve printing as well as parsing, so
// their order must follow those enums.
const char *const kKindText[] = {"texupload", "texpage"};
const char *const kModeText[] = {"P4", "P8", "C16"};

bool paletted(const DuckTextureKey &key) { return key.mode != DUCK_TEXTURE_C16; }

// Needs a mode of at most DUCK_TEXTURE_C16, as the mode indexes kTexelsPerWord; key_valid checks
// that first.
bool area_rules_hold(const DuckTextureKey &key)
{
    const unsigned per_word = kTexelsPerWord[key.mode];
    if (key.width < 1 || key.width > kVramWidth || key.height < 1 || key.height > kVramHeight) return false;
    if (key.w == 0 || key.h == 0) return false;
    // A paletted part must start and end on whole VRAM words: in P4 an x of 8 passes, while 6
    // fails as 6 % 4 is 2.
    if (paletted(key) && (key.x % per_word != 0 || key.w % per_word != 0)) return false;
    // The width counts words but x and w count texels. A P4 area 64 words wide holds 256 texels,
    // so x 192 with w 64 just fits and w 68 does not.
    if (unsigned(key.width) * per_word < unsigned(key.x) + key.w || unsigned(key.height) < unsigned(key.y) + key.h)
        return false;
    // A texture page is always 256 texels by 256 lines, which makes its width 64 words in P4, 128
    // in P8 and 256 in C16.
    if (key.kind == DUCK_TEXTURE_TEXPAGE &&
        (key.height != 256 || key.width != 256 / per_word || key.x + key.w > 256 || key.y + key.h > 256))
        return false;
    return true;
}

bool palette_rules_hold(const DuckTextureKey &key)
{
    // A C16 name has no palette fields, so nonzero values here would be lost in printing and two
    // different keys would share one name.
    if (!paletted(key)) return key.palette_hash == 0 && key.palette_min == 0 && key.palette_max == 0;
    return key.palette_min <= key.palette_max && (key.mode != DUCK_TEXTURE_P4 || key.palette_max <= 15);
}

bool key_valid(const DuckTextureKey &key)
{
    if (key.kind > DUCK_TEXTURE_TEXPAGE || key.mode > DUCK_TEXTURE_C16 || key.semi_transparent > 1) return false;
    return area_rules_hold(key) && palette_rules_hold(key);
}

// The canonical name into buffer, as the formatted print writes it: the length it needs.
int print_name(const DuckTextureKey &key, char *buffer, std::size_t size)
{
    // The ST marker is joined to the mode without a dash, so it does not change the number of
    // fields.
    const char *semi = key.semi_transparent ? "ST" : "";
    const auto texture = static_cast<unsigned long long>(key.texture_hash);
    if (!paletted(key))
        return std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kKindText[key.kind], semi,
                             kModeText[key.mode], texture, unsigned(key.width), unsigned(key.height),
                             unsigned(key.x), unsigned(key.y), unsigned(key.w), unsigned(key.h));
    return std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kKindText[key.kind], semi,
                         kModeText[key.mode], texture, static_cast<unsigned long long>(key.palette_hash),
                         unsigned(key.width), unsigned(key.height), unsigned(key.x), unsigned(key.y), unsigned(key.w),
                         unsigned(key.h), unsigned(key.palette_min), unsigned(key.palette_max));
}

// Empty fields are kept: "a--b" gives "a", "" and "b", and an empty text gives one empty field.
// The field count is therefore always the number of dashes plus one.
std::vector<std::string_view> split_fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t dash = text.find('-');
        fields.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) return fields;
        text.remove_prefix(dash + 1);
    }
}

// A decimal number that fills its whole field and lies within minimum..maximum.
std::optional<unsigned> number(std::string_view field, unsigned minimum, unsigned maximum)
{
    if (field.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        // Checking after each digit also prevents overflow: with a maximum of 65535, value is at
        // most 655359 before it is refused. Leading zeros pass, so "064" and "64" give the same
        // key.
        if (value > maximum) return std::nullopt;
    }
    if (value < minimum) return std::nullopt;
    return value;
}

// "WxH", each 1 to 65535.
bool dimensions(std::string_view field, std::uint16_t &width, std::uint16_t &height)
{
    const std::size_t x = field.find('x');
    if (x == std::string_view::npos) return false;
    const std::optional<unsigned> w = number(field.substr(0, x), 1, 65535);
    // Everything after the first 'x' must be digits, so "1x2x3" is refused here.
    const std::optional<unsigned> h = number(field.substr(x + 1), 1, 65535);
    if (!w || !h) return false;
    width = static_cast<std::uint16_t>(*w);
    height = static_cast<std::uint16_t>(*h);
    return true;
}

bool hash_field(std::string_view field, std::uint64_t &hash)
{
    // Exactly 16 digits are needed, leading zeros included, so the shifts below cannot push a
    // digit out of the 64 bits. Either case is read, though printing writes capitals.
    if (field.size() != 16) return false;
    std::uint64_t value = 0;
    for (char c : field) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) return false;
        value = value << 4 | unsigned(digit);
    }
    hash = value;
    return true;
}

bool kind_field(std::string_view field, DuckTextureKey &key)
{
    for (std::uint8_t kind = 0; kind < 2; ++kind) {
        if (field == kKindText[kind]) {
            key.kind = kind;
            return true;
        }
    }
    return false;
}

bool mode_field(std::string_view field, DuckTextureKey &key)
{
    // The size test leaves a bare "ST" alone, and only one marker is removed, so "STSTP4" matches
    // no mode.
    if (field.size() > 2 && field.substr(0, 2) == "ST") {
        key.semi_transparent = 1;
        field.remove_prefix(2);
    }
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
        if (field == kModeText[mode]) {
            key.mode = mode;
            return true;
        }
    }
    return false;
}

// Fields of the area size, x, y and sub-rectangle size, from fields[first].
bool area_fields(const std::vector<std::string_view> &fields, std::size_t first, DuckTextureKey &key)
{
    const std::optional<unsigned> x = number(fields[first + 1], 0, 65535);
    const std::optional<unsigned> y = number(fields[first + 2], 0, 65535);
    if (!x || !y || !dimensions(fields[first], key.width, key.height) || !dimensions(fields[first + 3], key.w, key.h))
        return false;
    key.x = static_cast<std::uint16_t>(*x);
    key.y = static_cast<std::uint16_t>(*y);
    return true;
}

// Checks only that each number fits a byte; the order of the two and the P4 limit of 15 are left
// to palette_rules_hold.
bool palette_fields(std::string_view minimum_field, std::string_view maximum_field, DuckTextureKey &key)
{
    if (minimum_field.empty() || minimum_field.front() != 'P') return false;
    const std::optional<unsigned> minimum = number(minimum_field.substr(1), 0, 255);
    const std::optional<unsigned> maximum = number(maximum_field, 0, 255);
    if (!minimum || !maximum) return false;
    key.palette_min = static_cast<std::uint8_t>(*minimum);
    key.palette_max = static_cast<std::uint8_t>(*maximum);
    return true;
}

bool parse_fields(const std::vector<std::string_view> &fields, DuckTextureKey &key)
{
    // The count must be settled before any field is indexed. C16 names have 7 fields: kind, mode,
    // hash, area, x, y and part; paletted names add the palette hash and the two range fields,
    // which makes 10.
    if (fields.size() != 7 && fields.size() != 10) return false;
    if (!kind_field(fields[0], key) || !mode_field(fields[1], key) || !hash_field(fields[2], key.texture_hash))
        return false;
    // Known only now, as mode_field has just set the mode that decides which layout applies.
    if (!paletted(key)) return fields.size() == 7 && area_fields(fields, 3, key);
    return fields.size() == 10 && hash_field(fields[3], key.palette_hash) && area_fields(fields, 4, key) &&
           palette_fields(fields[8], fields[9], key);
}

// The host is x86-64: VRAM words already lie in memory as the little-endian byte pairs hashed.
static_assert(std::endian::native == std::endian::little);

void update_words(XXH3_state_t &state, const std::uint16_t *words, std::size_t count)
{
    XXH3_64bits_update(&state, words, count * 2);
}

// A hash over several runs of words. Each hash has a state of its own, so concurrent callers share
// nothing; without memory for one the hash is 0, the answer for input that cannot be hashed.
class WordHasher {
public:
    WordHasher() : state_(XXH3_createState())
    {
        if (state_) XXH3_64bits_reset(state_);
    }
    ~WordHasher() { XXH3_freeState(state_); }
    WordHasher(const WordHasher &) = delete;
    WordHasher &operator=(const WordHasher &) = delete;

    void add(const std::uint16_t *words, std::size_t count)
    {
        if (state_) update_words(*state_, words, count);
    }
    std::uint64_t digest() const { return state_ ? XXH3_64bits_digest(state_) : 0; }

private:
    XXH3_state_t *state_;
};

} // namespace

std::string stem(const DuckTextureKey &key)
{
    if (!key_valid(key)) return "";
    // Large enough for any valid key: key_valid bounds the numbers, which keeps the longest name
    // under 100 characters.
    char buffer[kMaxNameLength];
    print_name(key, buffer, sizeof buffer);
    return buffer;
}

bool image_extension(std::string_view name)
{
    std::string extension = std::filesystem::path(name).extension().string();
    // tolower is undefined for negative values, which a plain char holds for bytes above 127,
    // hence the cast to unsigned char.
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".webp";
}

PaletteHash palette_hash(const HdTextureDrawQuery &query, std::uint8_t minimum, std::uint8_t maximum)
{
    // Defined with hash 0, which equals the palette_hash that palette_rules_hold demands of every
    // C16 key.
    if (query.mode == 2) return {0, true};
    if (query.mode > 2 || minimum > maximum) return {};
    const unsigned last_entry = query.mode == 1 ? 255 : 15;
    if (maximum > last_entry) return {};
    if (query.clut_x >= kVramWidth || query.clut_x % 16 != 0 || query.clut_y >= kVramHeight) return {};
    std::size_t count = 0;
    if (minimum == 0 && maximum == last_entry) {
        // A full palette stops at the end of its VRAM line instead of wrapping: a P8 palette at
        // clut_x 896 hashes 1024 - 896 = 128 entries, not 256.
        count = std::min<std::size_t>(last_entry + 1, kVramWidth - query.clut_x);
    } else {
        // A reduced range is refused rather than shortened when its highest index passes the line
        // end: clut_x 1008 with maximum 20 reaches 1028, beyond 1023.
        if (query.clut_x + maximum > kVramWidth - 1) return {};
        // The count starts at the palette's first entry, not at minimum: the range 3 to 10 hashes
        // entries 0 to 7.
        count = std::size_t(maximum) - minimum + 1;
    }
    const std::size_t first = std::size_t(query.clut_y) * kVramWidth + query.clut_x;
    if (!query.vram || query.vram_words < first + count) return {};
    return {duck_texture_hash_words_le(query.vram + first, count), true};
}

} // namespace duck_pack

int duck_texture_parse_name(const char *name, DuckTextureKey *key)
{
    if (!name || !key) return 0;
    // Reading one character past the limit is enough to tell a name that is too long, without
    // walking the whole string.
    std::string_view text(name, strnlen(name, duck_pack::kMaxNameLength + 1));
    if (text.size() > duck_pack::kMaxNameLength || text.find_first_of("/\\") != std::string_view::npos) return 0;
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        // The extension is taken from the last dot but the text is cut at the first, so
        // "NAME.old.png" parses as NAME and yields the same key as "NAME.png".
        if (!duck_pack::image_extension(text)) return 0;
        text = text.substr(0, dot);
    }
    DuckTextureKey parsed{};
    if (!duck_pack::parse_fields(duck_pack::split_fields(text), parsed) || !duck_pack::key_valid(parsed)) return 0;
    *key = parsed;
    return 1;
}

int duck_texture_format_name(const DuckTextureKey *key, char *buffer, size_t size)
{
    if (!buffer || size == 0 || !key || !duck_pack::key_valid(*key)) return 0;
    const int length = duck_pack::print_name(*key, buffer, size);
    // The print returns the length it needed, so a length equal to size means that the terminator
    // took the last character's place; the cut text stays in buffer.
    return length >= 0 && static_cast<size_t>(length) < size ? 1 : 0;
}

u64 duck_texture_hash_words_le(const u16 *words, size_t count)
{
    // The upper bound also keeps the byte count, twice the word count, from overflowing. A count
    // of 0 is valid even with null words and gives the hash of empty input.
    if (count > duck_pack::kVramWords || (!words && count != 0)) return 0;
    duck_pack::WordHasher hasher;
    hasher.add(words, count);
    return hasher.digest();
}

u64 duck_texture_hash_rect(const u16 *vram, size_t vram_words, u32 x, u32 y, u32 w, u32 h)
{
    // The casts drop the upper 16 bits before the range check, so an x of 65541 is treated as 5.
    const std::size_t left = static_cast<u16>(x);
    const std::size_t top = static_cast<u16>(y);
    const std::size_t width = static_cast<u16>(w);
    const std::size_t height = static_cast<u16>(h);
    // The rectangle does not wrap: x 1000 with w 32 ends at 1032, past 1024, and returns 0.
    if (!vram || vram_words < duck_pack::kVramWords || width == 0 || height == 0 ||
        left + width > duck_pack::kVramWidth || top + height > duck_pack::kVramHeight)
        return 0;
    duck_pack::WordHasher hasher;
    for (std::size_t line = top; line < top + height; ++line) hasher.add(vram + line * duck_pack::kVramWidth + left, width);
    return hasher.digest();
}
