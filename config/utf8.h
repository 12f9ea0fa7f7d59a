// UTF-8 validity of text that we read from or write to configuration files.
#pragma once

#include <cstddef>
#include <string_view>

namespace QuillfernV4 {

// Offset of the first byte that does not begin a well-formed UTF-8 sequence, or
// std::string_view::npos when the whole text is well formed. Overlong forms, surrogates
// (U+D800..U+DFFF), code points above U+10FFFF and sequences cut short are refused.
std::size_t utf8_invalid_offset(std::string_view text);

inline bool is_valid_utf8(std::string_view text)
{
    return utf8_invalid_offset(text) == std::string_view::npos;
}

} // namespace QuillfernV4
