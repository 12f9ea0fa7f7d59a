// Text helpers of the hand-read ini files: the input module's keybinds.ini and input.ini, and the
// launcher's binding files and config.ini.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ini_text {

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

inline std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline bool equals_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

inline bool starts_nocase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equals_nocase(s.substr(0, prefix.size()), prefix);
}

// Text (not terminated) into a fixed buffer, cut to fit and always terminated; nothing is written
// when out is null or out_size is 0.
inline void copy_cut(char *out, std::size_t out_size, std::string_view text)
{
    if (!out || out_size < 1) return;
    const std::size_t n = text.size() < out_size - 1 ? text.size() : out_size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace ini_text
