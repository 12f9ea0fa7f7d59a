#include "config/utf8.h"

namespace QuillfernV4 {

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence at text[i], 0 when there is none. The allowed range of the
// second byte is what rules out overlongs, surrogates and values above U+10FFFF.
std::size_t sequence_length(std::string_view text, std::size_t i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char second_lo = 0x80;
    unsigned char second_hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_lo = 0xA0; // overlong below U+0800
        if (lead == 0xED) second_hi = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_lo = 0x90; // overlong below U+10000
        if (lead == 0xF4) second_hi = 0x8F; // above U+10FFFF
    } else {
        return 0; // a continuation byte, an overlong 2-byte lead (C0, C1) or F5..FF
    }
    if (text.size() - i < length) return 0;
    const unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < second_lo || second > second_hi) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return 0;
    }
    return length;
}

} // namespace

std::size_t utf8_invalid_offset(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = sequence_length(text, i);
        if (length == 0) return i;
        i += length;
    }
    return std::string_view::npos;
}

} // namespace QuillfernV4
