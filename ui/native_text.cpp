/*
 * Turns translated text into the game's glyph codes and draws the extra glyphs it needs. Loading a
 * catalog parses the JSON, checks its header, then collects entries in a local map that replaces
 * the old contents only when all of them pass. The strict UTF-8 decoder serves both that check and
 * the encoder, which walks the decoded code points and writes codes straight into the caller's
 * vector. Glyph composition is separate: it edits a copy of one cell and writes the atlas last.
 * Failures go through one helper that stores the reason and returns false.
 */
#include "ui/native_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

namespace QuillfernV4 {

namespace {

// The catalog's JSON through one narrow door: parsing that never throws, and the few type checks
// the catalog rules need, so the rules below read as plain statements about the file.
namespace catalog_json {

using Value = nlohmann::json;

// Deeper nesting than a catalog ever has (it needs three levels) would only cost memory: the
// parser builds every level before the catalog rules could refuse it.
constexpr u32 kMaxNesting = 200;

// A single scan that counts open brackets outside strings. It does not check that brackets match,
// which is left to the parser; it only bounds the depth, so 200 open levels pass and the 201st is
// refused.
bool nesting_within_limit(const std::string &text)
{
    u32 depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and a bracket after
            // it is not counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Incremented before the comparison, so the level being opened is included.
            if (++depth > kMaxNesting) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool parse(const std::string &text, Value &root, std::string &error)
{
    if (!nesting_within_limit(text)) {
        error = "exceeded maximum nesting depth";
        return false;
    }
    // The library reports malformed text by throwing; the exception's own message becomes the
    // error text and nothing derived from std::exception leaves this function.
    try {
        root = Value::parse(text);
        return true;
    } catch (const std::exception &failure) {
        error = failure.what();
        return false;
    }
}

// Null unless `value` is an object holding `key`.
const Value *member(const Value *value, const char *key)
{
    // Accepting null lets lookups be chained without checks in between: a missing key gives null
    // here, and the typed readers below pass that null on.
    if (value == nullptr || !value->is_object()) return nullptr;
    const auto found = value->find(key);
    return found == value->end() ? nullptr : &*found;
}

// Points into the parsed document, so the result is usable only while that document lives
// unchanged.
const std::string *string_of(const Value *value)
{
    return value != nullptr && value->is_string() ? value->get_ptr<const Value::string_t *>() : nullptr;
}

const Value::array_t *array_of(const Value *value)
{
    return value != nullptr && value->is_array() ? value->get_ptr<const Value::array_t *>() : nullptr;
}

// Compares by value, so both 1 and 1.0 match a wanted 1.0, while the string "1" and the literal
// true do not count as numbers.
bool number_equals(const Value *value, double wanted)
{
    return value != nullptr && value->is_number() && value->get<double>() == wanted;
}

} // namespace catalog_json

constexpr std::size_t kMaxCatalogBytes = 8u * 1024u * 1024u;
// Counted in bytes of UTF-8, not in characters.
constexpr std::size_t kMaxIdBytes = 160;

// Returns false so that a caller can set the reason and leave in one return statement.
bool fail(std::string &error, std::string reason)
{
    error = std::move(reason);
    return false;
}

// Checks the form alone: exactly 64 characters, each 0-9 or a-f. Upper-case digits are refused.
bool is_sha256_text(const std::string &text)
{
    const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return text.size() == 64 && std::all_of(text.begin(), text.end(), lower_hex);
}

// Once this returns true, "entries" is known to be an array, and load dereferences it without
// another check. An empty `language` accepts whichever language the file names, as long as it
// names one.
bool catalog_header_valid(const catalog_json::Value &root, const std::string &language)
{
    const std::string *file_language = catalog_json::string_of(catalog_json::member(&root, "language"));
    return root.is_object() && catalog_json::number_equals(catalog_json::member(&root, "schema"), 1.0) &&
           file_language != nullptr && !file_language->empty() && (language.empty() || *file_language == language) &&
           catalog_json::array_of(catalog_json::member(&root, "entries")) != nullptr;
}

// Checks one entry against those already read and moves it into `entries` when it passes.
bool read_entry(const catalog_json::Value &entry, std::map<std::string, NativeTextEntry> &entries, std::string &error)
{
    const std::string *id = catalog_json::string_of(catalog_json::member(&entry, "id"));
    const std::string *original = catalog_json::string_of(catalog_json::member(&entry, "original"));
    const std::string *translation = catalog_json::string_of(catalog_json::member(&entry, "translation"));
    // Copied up front so that each message below can name the entry; it is empty when the ID is
    // missing or not a string.
    const std::string id_text = id != nullptr ? *id : std::string();
    // The null test on `id` must come first, since the later terms dereference it. `original` must
    // hold text, while `translation` need only be a string and may be empty.
    if (id == nullptr || id->empty() || id->size() > kMaxIdBytes || original == nullptr || original->empty() ||
        translation == nullptr || entries.count(*id) != 0)
        return fail(error, "Invalid or duplicate translation ID: " + id_text);

    const std::string *sha256 = catalog_json::string_of(catalog_json::member(&entry, "source_sha256"));
    if (sha256 == nullptr || !is_sha256_text(*sha256)) return fail(error, "Missing source SHA-256: " + id_text);

    // Scratch space: the two texts are decoded only to prove them well formed, and the code points
    // are thrown away.
    std::vector<u32> code_points;
    std::string decode_error;
    if (!native_text_utf8(*original, code_points, decode_error) ||
        !native_text_utf8(*translation, code_points, decode_error))
        return fail(error, id_text + ": " + decode_error);

    entries.emplace(id_text, NativeTextEntry{id_text, *original, *translation, *sha256});
    return true;
}

} // namespace

bool NativeTextCatalog::load(const std::string &json, const std::string &language, std::string &error)
{
    // Cleared before the first check, so each failing return below leaves an empty catalog rather
    // than the previous one.
    m_entries.clear();
    error.clear();
    // Tested before parsing, so an oversized text costs no parse. Exactly 8 MiB is still accepted.
    if (json.size() > kMaxCatalogBytes) return fail(error, "Translation catalog exceeds 8 MiB");

    catalog_json::Value root;
    if (!catalog_json::parse(json, root, error)) return false;
    if (!catalog_header_valid(root, language))
        return fail(error, "Expected native-text schema 1 and the selected language");

    // Filled apart from m_entries, so a bad entry halfway through does not leave the earlier ones
    // behind. It also serves as the record of IDs seen, for the duplicate check.
    std::map<std::string, NativeTextEntry> entries;
    for (const catalog_json::Value &entry : *catalog_json::array_of(catalog_json::member(&root, "entries")))
        if (!read_entry(entry, entries, error)) return false;
    m_entries = std::move(entries);
    return true;
}

// The pointer refers to the stored entry and stops being valid at the next load or when the
// catalog is destroyed.
const NativeTextEntry *NativeTextCatalog::find(const std::string &id) const
{
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : &found->second;
}

// --- Strict UTF-8 ---------------------------------------------------------------------------------

namespace {

// The sequence length a start byte announces, 0 for a byte that starts none (including 00, which
// the game's text cannot hold).
std::size_t utf8_sequence_length(u8 lead)
{
    // The gaps are deliberate limits of the encoding: 80-BF are continuation bytes, C0 and C1
    // could only begin overlong forms, and F5 upward would pass U+10FFFF.
    if (lead >= 0x01 && lead <= 0x7F) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool is_unicode_scalar(u32 code_point, std::size_t length)
{
    // Indexed by sequence length, with the first two places as filler. The bytes E0 81 81 decode
    // to 0x41 with length 3, below 0x800, so this overlong spelling is refused.
    static constexpr std::array<u32, 5> kShortestForm = {0, 0, 0x80, 0x800, 0x10000};
    return code_point >= kShortestForm[length] && code_point <= 0x10FFFF &&
           (code_point < 0xD800 || code_point > 0xDFFF);
}

// Drops the code points decoded so far, so a caller never sees the valid beginning of a bad text.
bool utf8_fail(std::vector<u32> &code_points, std::string &error, const char *reason)
{
    code_points.clear();
    return fail(error, reason);
}

} // namespace

bool native_text_utf8(const std::string &text, std::vector<u32> &code_points, std::string &error)
{
    code_points.clear();
    error.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const u8 lead = static_cast<u8>(text[at]);
        const std::size_t length = utf8_sequence_length(lead);
        if (length == 0) return utf8_fail(code_points, error, "Invalid UTF-8 text");
        // The shift leaves just the payload bits of the start byte: mask 1F for two bytes, 0F for
        // three, 07 for four. For C3 A9, C3 gives 3, and the loop then makes (3 << 6) | 29 hex =
        // U+00E9.
        u32 code_point = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            // Must precede the read of the next byte, as the announced length may run past the end
            // of the text.
            if (at + k >= text.size()) return utf8_fail(code_points, error, "Truncated UTF-8 text");
            const u8 next = static_cast<u8>(text[at + k]);
            if ((next & 0xC0) != 0x80) return utf8_fail(code_points, error, "Invalid UTF-8 continuation");
            code_point = (code_point << 6) | (next & 0x3Fu);
        }
        if (!is_unicode_scalar(code_point, length)) return utf8_fail(code_points, error, "Invalid Unicode scalar");
        code_points.push_back(code_point);
        at += length;
    }
    return true;
}

// --- Encoding ---------------------------------------------------------------------------------------

namespace {

constexpr u32 kMaxLineWidth = 1024;
constexpr u32 kMaxLinesPerPage = 128;
constexpr std::size_t kMaxMessageCodes = 32768;
constexpr u32 kLineFeed = 0x0A;
constexpr u32 kFormFeed = 0x0C;
constexpr u32 kSpace = 0x20;

bool ends_word(u32 code_point)
{
    return code_point == kSpace || code_point == kLineFeed || code_point == kFormFeed;
}

// The glyphs of the word that starts at `start`.
std::size_t word_length(const std::vector<u32> &code_points, std::size_t start)
{
    // Gives 0 when `start` is the end of the text or already holds a space or break, as happens
    // with a trailing space or two spaces in a row.
    std::size_t end = start;
    while (end < code_points.size() && !ends_word(code_points[end])) ++end;
    return end - start;
}

// Places one message into lines and pages, one code point at a time. Breaks have no codes of their
// own: they are bits set on the code already written last, so a break needs at least one code on
// the current line. m_column above 0 guarantees that. The object keeps references to its arguments
// and does not reset its position, so it serves one message and expects `codes` to be empty at the
// start.
class MessageEncoder {
public:
    MessageEncoder(const NativeGlyphMap &glyphs, const NativeTextLayout &layout, std::vector<u16> &codes,
                   std::string &error)
        : m_glyphs(glyphs), m_layout(layout), m_codes(codes), m_error(error)
    {
    }

    bool encode(const std::vector<u32> &code_points)
    {
        // A space is given the length of the word after it, because the choice between a space and
        // a line wrap must be made before that word is written.
        for (std::size_t i = 0; i < code_points.size(); ++i) {
            const u32 code_point = code_points[i];
            const bool ok = code_point == kLineFeed   ? explicit_break(false)
                            : code_point == kFormFeed ? explicit_break(true)
                            : code_point == kSpace    ? space(word_length(code_points, i + 1))
                                                      : glyph(code_point);
            if (!ok) return false;
        }
        // A message that stops right after a break has no code on its last line to carry the end
        // mark, so it is refused.
        if (m_codes.empty() || m_column == 0) return fail(m_error, "Translation ends with an empty line/page");
        m_codes.back() |= m_layout.end_bits | m_layout.page_break_bits;
        return true;
    }

private:
    // Marks the last code as the end of its line, or of its page when the page is full or `page`.
    void end_line(bool page)
    {
        if (page || m_line + 1 == m_layout.lines_per_page) {
            m_codes.back() |= m_layout.page_break_bits;
            m_line = 0;
        } else {
            m_codes.back() |= m_layout.line_break_bits;
            ++m_line;
        }
        m_column = 0;
    }

    bool explicit_break(bool page)
    {
        // Two line feeds in a row end up here with m_column at 0, so a blank line is an error and
        // not an empty row.
        if (m_codes.empty() || m_column == 0) return fail(m_error, "Empty translated line/page");
        end_line(page);
        return true;
    }

    bool space(std::size_t next_word)
    {
        // Such a word would not fit even on a fresh line, so wrapping could not help.
        if (next_word > m_layout.line_width) return fail(m_error, "A translated word exceeds the native line width");
        // Spaces at the start of a line are dropped, so extra spaces after a wrap do not indent
        // the next line.
        if (m_column == 0) return true;
        // Room is needed for the space and the whole next word. With width 10 and column 4, a
        // 5-letter word fits (4 + 1 + 5 = 10); a 6-letter word makes 11, so the line ends and no
        // space code is written.
        if (m_column + 1 + next_word <= m_layout.line_width) return emit(m_layout.space_code);
        end_line(false);
        return true;
    }

    bool glyph(u32 code_point)
    {
        // Catches a too long word that no space came before, at the start of the message or after
        // an explicit break; other words were measured in space().
        if (m_column >= m_layout.line_width) return fail(m_error, "A translated word exceeds the native line width");
        const auto found = m_glyphs.find(code_point);
        if (found == m_glyphs.end()) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
            return fail(m_error, std::string("Unsupported native glyph ") + name);
        }
        return emit(found->second);
    }

    // The one place where codes are added, so the size limit and the column count hold for glyphs
    // and spaces alike.
    bool emit(u16 code)
    {
        if (m_codes.size() >= kMaxMessageCodes) return fail(m_error, "Translated message exceeds native buffer limit");
        m_codes.push_back(static_cast<u16>(code | m_layout.code_bits_a | m_layout.code_bits_b));
        ++m_column;
        return true;
    }

    const NativeGlyphMap &m_glyphs;
    const NativeTextLayout &m_layout;
    std::vector<u16> &m_codes;
    std::string &m_error;
    std::size_t m_column = 0; // glyphs on the current line
    u32 m_line = 0;           // lines done on the current page
};

} // namespace

bool native_text_encode(const std::string &text, const NativeGlyphMap &glyphs, const NativeTextLayout &layout,
                        std::vector<u16> &codes, std::string &error)
{
    codes.clear();
    error.clear();
    // Zero must be refused: with no width nothing could be placed, and with no lines per page the
    // page-full test in end_line would never be true.
    if (layout.line_width == 0 || layout.line_width > kMaxLineWidth || layout.lines_per_page == 0 ||
        layout.lines_per_page > kMaxLinesPerPage)
        return fail(error, "Invalid native text layout");
    std::vector<u32> code_points;
    if (!native_text_utf8(text, code_points, error)) return false;
    // Without any code there would be nothing to carry the end bits.
    if (code_points.empty()) return fail(error, "Empty translated message");
    if (MessageEncoder(glyphs, layout, codes, error).encode(code_points)) return true;
    // The encoder writes directly into the caller's vector, so a failure midway leaves codes that
    // have to be removed.
    codes.clear();
    return false;
}

// --- Glyph composition -------------------------------------------------------------------------------

namespace {

constexpr u32 kMaxCellSize = 64;
constexpr u32 kAccentCellWidth = 8;
constexpr u32 kAccentCellHeight = 12;
constexpr u32 kAccentRows = 3; // two rows of accent and one empty row above the letter

// The other atlas helpers divide and index without checks and rely on this. The tests for zero
// come before the remainders that would divide by it. An even width makes each pixel row start on
// a whole byte, and the size is computed in 64 bits so that large dimensions cannot wrap: 256 x
// 128 pixels need 16384 bytes.
bool atlas_valid(const NativeFontAtlas &atlas)
{
    return atlas.width != 0 && atlas.height != 0 && atlas.cell_width != 0 && atlas.cell_height != 0 &&
           atlas.width % 2 == 0 && atlas.width % atlas.cell_width == 0 && atlas.height % atlas.cell_height == 0 &&
           atlas.cell_width <= kMaxCellSize && atlas.cell_height <= kMaxCellSize &&
           atlas.pixels.size() == u64{atlas.width} * atlas.height / 2;
}

u64 glyph_count(const NativeFontAtlas &atlas)
{
    return u64{atlas.width / atlas.cell_width} * (atlas.height / atlas.cell_height);
}

// Pixel index of the top-left pixel of glyph g's cell.
u64 cell_origin(const NativeFontAtlas &atlas, u16 glyph)
{
    // With a width of 128 and cells of 8 x 12 there are 16 columns, so glyph 18 is at column 2,
    // row 1: x 16, y 12, index 12 * 128 + 16 = 1552.
    const u32 columns = atlas.width / atlas.cell_width;
    const u64 x = u64{glyph % columns} * atlas.cell_width;
    const u64 y = u64{glyph / columns} * atlas.cell_height;
    return y * atlas.width + x;
}

u8 atlas_pixel(const NativeFontAtlas &atlas, u64 index)
{
    const u8 pair = atlas.pixels[index / 2];
    return index % 2 == 0 ? pair & 0x0F : pair >> 4;
}

// Replaces one nibble and keeps its neighbour. `value` must be at most 15, or an even pixel would
// spill into the odd one beside it.
void set_atlas_pixel(NativeFontAtlas &atlas, u64 index, u8 value)
{
    u8 &pair = atlas.pixels[index / 2];
    pair = index % 2 == 0 ? static_cast<u8>((pair & 0xF0) | value) : static_cast<u8>((pair & 0x0F) | (value << 4));
}

// One glyph cell, worked on apart from the atlas until every check has passed.
class WorkCell {
public:
    WorkCell(u32 width, u32 height) : m_width(width), m_height(height) {}

    u32 width() const { return m_width; }
    u32 height() const { return m_height; }
    // Rows are always kMaxCellSize apart, whatever the cell's width. Nothing is checked here;
    // callers stay inside width and height, which atlas_valid limits to 64.
    u8 &at(u32 x, u32 y) { return m_pixels[y * kMaxCellSize + x]; }
    u8 at(u32 x, u32 y) const { return m_pixels[y * kMaxCellSize + x]; }

    bool row_has_ink(u32 y) const
    {
        for (u32 x = 0; x < m_width; ++x)
            if (at(x, y) != 0) return true;
        return false;
    }

    void clear_rows(u32 first, u32 count)
    {
        for (u32 y = first; y < first + count && y < m_height; ++y)
            for (u32 x = 0; x < m_width; ++x) at(x, y) = 0;
    }

    // Moves every row down by `rows`; the caller has made sure no ink falls off the bottom.
    void shift_down(u32 rows)
    {
        // Goes from the bottom up, so that a row is read before it is overwritten. For height 12
        // and a shift of 2, row 11 takes row 9 and the last step gives row 2 row 0; rows 0 and 1
        // are then cleared.
        for (u32 y = m_height; y-- > rows;)
            for (u32 x = 0; x < m_width; ++x) at(x, y) = at(x, y - rows);
        clear_rows(0, rows);
    }

    void rotate_half_turn()
    {
        // Needs a second cell, since turning in place would overwrite pixels that are still to be
        // read.
        WorkCell turned(m_width, m_height);
        for (u32 y = 0; y < m_height; ++y)
            for (u32 x = 0; x < m_width; ++x) turned.at(m_width - 1 - x, m_height - 1 - y) = at(x, y);
        *this = turned;
    }

private:
    u32 m_width;
    u32 m_height;
    std::array<u8, kMaxCellSize * kMaxCellSize> m_pixels{};
};

// Both rows are inclusive, counted from the top of the cell.
struct InkRows {
    u32 top;
    u32 bottom;
};

// Returns false for a blank cell and leaves `rows` as it was.
bool find_ink_rows(const WorkCell &cell, InkRows &rows)
{
    bool found = false;
    for (u32 y = 0; y < cell.height(); ++y) {
        if (!cell.row_has_ink(y)) continue;
        if (!found) rows.top = y;
        rows.bottom = y;
        found = true;
    }
    return found;
}

// The palette index drawn most often, the lowest on a tie.
u8 most_frequent_index(const std::array<u32, 16> &counts)
{
    // Starts at 1 because index 0 is empty background, which would often win. The strict
    // comparison keeps the lower index when counts are equal.
    u8 best = 1;
    for (u8 index = 2; index < 16; ++index)
        if (counts[index] > counts[best]) best = index;
    return best;
}

struct MarkPixel {
    int dx;  // from the middle column
    u32 row; // 0 for the upper accent row, 1 for the lower
};

// Offsets run from -2 to 3 around the middle column. In the narrowest allowed cell, 8 wide, the
// middle is 4 and the columns are 2 to 7, so no mark leaves the cell; a wider offset would need a
// larger kAccentCellWidth.
std::vector<MarkPixel> accent_pixels(NativeGlyphMark mark)
{
    switch (mark) {
    case NativeGlyphMark::acute: return {{0, 0}, {1, 0}, {-1, 1}, {0, 1}};
    case NativeGlyphMark::grave: return {{-2, 0}, {-1, 0}, {-1, 1}, {0, 1}};
    case NativeGlyphMark::circumflex: return {{0, 0}, {1, 0}, {-1, 1}, {2, 1}};
    case NativeGlyphMark::tilde: return {{-1, 0}, {0, 0}, {3, 0}, {-2, 1}, {1, 1}, {2, 1}};
    default: return {{-2, 0}, {-1, 0}, {2, 0}, {3, 0}};
    }
}

bool draw_accent(WorkCell &cell, NativeGlyphMark mark, u8 colour, InkRows ink, std::string &error)
{
    if (cell.width() < kAccentCellWidth || cell.height() < kAccentCellHeight)
        return fail(error, "Native cell too small for an accent");
    // A letter too close to the top is moved down just far enough. With ink in rows 1 to 9 of a
    // 12-row cell the shift is 2 and the bottom lands on row 11; ink down to row 10 would need row
    // 12 and is refused.
    if (ink.top < kAccentRows) {
        const u32 shift = kAccentRows - ink.top;
        if (ink.bottom + shift >= cell.height()) return fail(error, "No native-font headroom for accent");
        cell.shift_down(shift);
        // Keeps the local copy in step with the moved letter; upper_row below would wrap around if
        // it were still less than kAccentRows.
        ink.top = kAccentRows;
    }
    const u32 middle = cell.width() / 2;
    const u32 upper_row = ink.top - kAccentRows;
    for (const MarkPixel &pixel : accent_pixels(mark))
        cell.at(static_cast<u32>(static_cast<int>(middle) + pixel.dx), upper_row + pixel.row) = colour;
    return true;
}

// Hangs a three-row hook under the lowest ink. The letter is not moved up to make room: in a
// 16-row cell, ink ending at row 12 just fits and row 13 is refused.
bool draw_cedilla(WorkCell &cell, u8 colour, const InkRows &ink, std::string &error)
{
    if (cell.width() < kAccentCellWidth || cell.height() < kAccentCellHeight || ink.bottom + 3 >= cell.height())
        return fail(error, "No native-font room for cedilla");
    const u32 middle = cell.width() / 2;
    cell.at(middle, ink.bottom + 1) = colour;
    cell.at(middle + 1, ink.bottom + 2) = colour;
    cell.at(middle, ink.bottom + 3) = colour;
    cell.at(middle - 1, ink.bottom + 3) = colour;
    return true;
}

bool draw_mark(WorkCell &cell, NativeGlyphMark mark, u8 colour, const InkRows &ink, std::string &error)
{
    switch (mark) {
    // The turn is about the centre of the whole cell, not of the ink, so ink in rows 1 to 8 of a
    // 12-row cell ends up in rows 3 to 10. It needs no spare room and cannot fail.
    case NativeGlyphMark::inverted: cell.rotate_half_turn(); return true;
    case NativeGlyphMark::cedilla: return draw_cedilla(cell, colour, ink, error);
    default: return draw_accent(cell, mark, colour, ink, error);
    }
}

} // namespace

bool native_font_compose(NativeFontAtlas &atlas, u16 source_glyph, u16 destination_glyph, NativeGlyphMark mark,
                         std::string &error, u32 cleared_top_rows)
{
    error.clear();
    if (!atlas_valid(atlas)) return fail(error, "Invalid native font atlas");
    // Source and destination must differ, and at least one row must remain after the clearing.
    // This also keeps the cell offsets below inside the pixel data.
    if (source_glyph >= glyph_count(atlas) || destination_glyph >= glyph_count(atlas) ||
        source_glyph == destination_glyph || cleared_top_rows >= atlas.cell_height)
        return fail(error, "Glyph cell outside native atlas");

    const u64 source = cell_origin(atlas, source_glyph);
    const u64 destination = cell_origin(atlas, destination_glyph);
    WorkCell cell(atlas.cell_width, atlas.cell_height);
    std::array<u32, 16> counts{};
    for (u32 y = 0; y < cell.height(); ++y) {
        for (u32 x = 0; x < cell.width(); ++x) {
            const u64 offset = u64{y} * atlas.width + x;
            // Any ink in the destination stops the work, so a finished glyph is not drawn over and
            // a second call for the same destination fails.
            if (atlas_pixel(atlas, destination + offset) != 0) return fail(error, "Destination glyph cell is occupied");
            cell.at(x, y) = atlas_pixel(atlas, source + offset);
            // Counted over the full source cell, before the top rows are cleared, so those rows
            // still have a say in the colour of the mark.
            ++counts[cell.at(x, y)];
        }
    }

    // Has to come before the ink is measured: with an old mark above the letter removed, the new
    // one is placed against the letter itself.
    cell.clear_rows(0, cleared_top_rows);
    InkRows ink{};
    if (!find_ink_rows(cell, ink)) return fail(error, "Source font glyph is blank");
    if (!draw_mark(cell, mark, most_frequent_index(counts), ink, error)) return false;

    // The first write to the atlas, reached after the last check that can fail.
    for (u32 y = 0; y < cell.height(); ++y)
        for (u32 x = 0; x < cell.width(); ++x)
            set_atlas_pixel(atlas, destination + u64{y} * atlas.width + x, cell.at(x, y));
    return true;
}

} // namespace QuillfernV4
