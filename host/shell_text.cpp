/*
 * Trims, upper-cases and compares short strings. Characters reach the C library as unsigned char,
 * because a negative value would be undefined there.
 */
#include "host/shell_text.h"

#include <cctype>

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char fold_ascii_upper(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string trim_copy(const std::string &s)
{
    size_t first = 0;
    while (first < s.size() && is_space(s[first])) ++first;
    size_t last = s.size();
    while (last > first && is_space(s[last - 1])) --last;
    return s.substr(first, last - first);
}

std::string uppercase_ascii(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool lps_streq_ci(const char *text)
{
    if (!text) return false;
    static const char kSystem[] = "psx";
    size_t i = 0;
    for (; kSystem[i]; ++i) {
        // A shorter text such as "ps" fails here on its terminator, so nothing past its end is
        // read.
        if (fold_ascii_upper(text[i]) != kSystem[i]) return false;
    }
    return text[i] == '\0';
}
