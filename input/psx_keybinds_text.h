// How one line of keybinds.ini reads, for both of the file's readers: the game session's
// (psx_keybinds_file.cpp) and the launcher's keyboard binding store, so that a file means the same
// to each of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keybinds {

// Longer lines are cut here before they are read.
constexpr std::size_t kMaxLineChars = 255;

struct IniLine {
    enum class Kind { kSkip, kSection, kValue };
    Kind kind = Kind::kSkip;
    // A section's name (up to its "]") or a value line's key, trimmed and lower-cased.
    std::string name;
    // The value's codes: the text before the first "," and the text after it.
    int primary = 0;
    int alternate = 0;
};

// Blank lines, "#" and ";" comments and lines without "=" are skipped.
IniLine read_ini_line(std::string_view raw);
// 0..4 for the section names "player1" to "player5", -1 for any other.
int player_of_section(std::string_view name);
// The pad input (0..23, in psx_keybinds.h's order) a key names; -1 for any other key.
int input_of_key(std::string_view key);
// The default primary code of a pad input (psx_keybinds.h's order); 0 beyond 23.
int default_code(int input);

// Calls line(text) for each line of a file's text, without its line feed; a final line feed ends
// the last line rather than starting an empty one.
template <class Fn>
void for_each_line(std::string_view text, Fn line)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        line(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace keybinds
