// Translation of text that the game draws with its own font from 16-bit glyph codes: a strict
// catalog of translations read from JSON, a strict UTF-8 decoder, the layout of a translated
// message into glyph codes with line, page and end marks, and the composition of accented (or
// inverted) glyphs into empty cells of the game's 4-bit font atlas.
//
// Nothing here keeps state of its own: every function works only on its arguments, clears its
// outputs first and reports a failure as false with an English text in `error`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace QuillfernV4 {

struct NativeTextEntry {
    std::string id;
    std::string original;       // UTF-8
    std::string translation;    // UTF-8, may be empty
    std::string source_sha256;  // 64 lower-case hexadecimal digits
};

// Translations by message id, ids compared as bytes. A catalog that failed to load is empty.
class NativeTextCatalog {
public:
    // The catalog text is JSON of at most 8 MiB: an object with "schema" 1, a non-empty "language"
    // (equal to `language` unless that is empty) and "entries", an array of objects with "id",
    // "original", "translation" and "source_sha256". Replaces the contents; on failure the catalog
    // is left empty and `error` says why.
    bool load(const std::string &json, const std::string &language, std::string &error);

    // Null when the id is not in the catalog.
    const NativeTextEntry *find(const std::string &id) const;

private:
    std::map<std::string, NativeTextEntry> m_entries;
};

// How a message is laid out on the game's text window and which bits mark its breaks.
struct NativeTextLayout {
    u32 line_width = 0;      // glyphs per line, 1-1024
    u32 lines_per_page = 0;  // 1-128
    u16 space_code = 0;      // emitted for a space between words
    u16 line_break_bits = 0; // on the last code of a line that ends within a page
    u16 page_break_bits = 0; // on the last code of a page
    u16 end_bits = 0;        // with page_break_bits, on the last code of the message
    u16 code_bits_a = 0;     // both on every emitted code
    u16 code_bits_b = 0;
};

// Unicode code point to the game's glyph code.
using NativeGlyphMap = std::map<u32, u16>;

// The game's font: 4 bits per pixel, pixel p = y * width + x in byte p / 2 (low nibble for even p).
// Glyph g sits in the cell at column g mod (width / cell_width), row g div (width / cell_width).
// Pixel value 0 is empty, 1-15 are palette indices.
struct NativeFontAtlas {
    u32 width = 0;  // pixels, even
    u32 height = 0;
    u32 cell_width = 0;  // 1-64
    u32 cell_height = 0; // 1-64
    std::vector<u8> pixels;
};

// Any value outside the named ones draws a diaeresis.
enum class NativeGlyphMark : u32 {
    acute = 0,
    tilde = 1,
    diaeresis = 2,
    inverted = 3,
    grave = 4,
    circumflex = 5,
    cedilla = 6,
};

// Decodes UTF-8 that is well formed and holds no 00 byte, overlong form, surrogate or code point
// above U+10FFFF. On failure `code_points` is empty.
bool native_text_utf8(const std::string &text, std::vector<u32> &code_points, std::string &error);

// Lays a translated message out into glyph codes, wrapping at spaces; a line feed ends a line and a
// form feed a page. On failure `codes` is empty.
bool native_text_encode(const std::string &text, const NativeGlyphMap &glyphs, const NativeTextLayout &layout,
                        std::vector<u16> &codes, std::string &error);

// Draws the source glyph, its first `cleared_top_rows` rows removed, with `mark` into the empty
// destination cell. The atlas is changed only on success.
bool native_font_compose(NativeFontAtlas &atlas, u16 source_glyph, u16 destination_glyph, NativeGlyphMark mark,
                         std::string &error, u32 cleared_top_rows);

} // namespace QuillfernV4
