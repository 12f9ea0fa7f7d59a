// Any bytes as a native text catalog, as UTF-8 and as a translated message: never a crash, a
// failed load leaves the catalog empty, decoded text encodes back to the same bytes, and a laid-out
// message ends with its end mark within the code limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/native_text.h"

namespace {

using namespace QuillfernV4;

// Picks the shortest form for the value: 0xE9 becomes 0xC3 0xA9. It does not reject surrogates or
// values above 0x10FFFF, so callers must filter them first.
void append_utf8(std::string &out, u32 code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

void check_catalog(const std::string &text)
{
    for (const char *language : {"", "fr"}) {
        // A fresh catalog for each language, so an entry found after a failed load can only come
        // from that load.
        NativeTextCatalog catalog;
        std::string error;
        const bool loaded = catalog.load(text, language, error);
        // Success and an error text exclude each other: a silent failure aborts, and so does a
        // success that reports an error.
        if (loaded != error.empty()) std::abort();
        if (!loaded && catalog.find("m001") != nullptr) std::abort();
    }
}

void check_decoder(const std::string &text)
{
    std::vector<u32> code_points;
    std::string error;
    if (!native_text_utf8(text, code_points, error)) {
        if (!code_points.empty() || error.empty()) std::abort();
        return;
    }
    std::string again;
    for (u32 code_point : code_points) {
        // Checked before encoding, because append_utf8 would turn a surrogate into three bytes
        // without complaint and the comparison below could then pass.
        if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) std::abort();
        append_utf8(again, code_point);
    }
    // Also catches overlong input: if 0xC1 0x81 were accepted as 0x41, it would encode back to one
    // byte and differ.
    if (again != text) std::abort();
}

void check_encoder(const std::string &text)
{
    NativeGlyphMap glyphs;
    // The blank is left out of the map because the layout gives it its own code.
    for (u32 c = 0x21; c < 0x7F; ++c) glyphs[c] = static_cast<u16>(c);
    glyphs[0xE9] = 0xE9;
    NativeTextLayout layout;
    // Sizes come from the input length, so a failing input reproduces, and the added 1 keeps them
    // above zero: 45 bytes give width 6 and 1 line.
    layout.line_width = 1 + static_cast<u32>(text.size() % 40);
    layout.lines_per_page = 1 + static_cast<u32>(text.size() % 5);
    layout.space_code = 0x20;
    // The three marks are separate bits above the largest glyph code, 0xE9, so they can be tested
    // apart from the glyph.
    layout.line_break_bits = 0x1000;
    layout.page_break_bits = 0x2000;
    layout.end_bits = 0x4000;
    std::vector<u16> codes;
    std::string error;
    if (native_text_encode(text, glyphs, layout, codes, error)) {
        // The mask 0x6000 demands both the page break and the end bit on the last code. The
        // emptiness test must come first, since back() needs an element.
        if (codes.empty() || codes.size() > 32768 || (codes.back() & 0x6000) != 0x6000 || !error.empty())
            std::abort();
    } else if (!codes.empty() || error.empty()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Built from pointer and length, so zero bytes inside the input reach the checks.
    const std::string text(reinterpret_cast<const char *>(data), size);
    check_catalog(text);
    check_decoder(text);
    check_encoder(text);
    return 0;
}
