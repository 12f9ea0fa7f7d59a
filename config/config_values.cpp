/*
 * Converts configuration texts to numbers and modes, and mode numbers back to text. Failure is
 * reported in three ways: the aspect parser returns false, an unknown pad mode yields the caller's
 * default, and bad hexadecimal text throws. The mode parsers lower-case their input first, so
 * spelling is case-insensitive.
 */
#include "config/config_values.h"

#include <stdexcept>

#include <fmt/format.h>

namespace QuillfernV4 {

namespace {

constexpr s32 kAspectPartMax = 99;

// Whole-text std::stoi: leading blanks and a sign allowed, nothing may follow the number.
bool parse_whole_int(const std::string &text, s32 &value)
{
    // stoi() throws invalid_argument or out_of_range, both logic_error, so empty, non-numeric and
    // overflowing text all give false.
    try {
        size_t used = 0;
        int parsed = std::stoi(text, &used, 10);
        if (used != text.size()) return false;
        value = parsed;
        return true;
    } catch (const std::logic_error &) {
        return false;
    }
}

} // namespace

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool parse_aspect_ratio(const std::string &text, s32 &width, s32 &height)
{
    const size_t colon = text.find(':');
    // A second colon is caught later: in "4:3:2" the right part "3:2" is not wholly a number.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    s32 w = 0;
    s32 h = 0;
    if (!parse_whole_int(text.substr(0, colon), w) || !parse_whole_int(text.substr(colon + 1), h)) {
        return false;
    }
    // Checked before the ratio so that its products stay small and positive. 16:9 passes with 48
    // >= 36 and 144 <= 288; 5:4 fails with 15 < 16.
    if (w < 1 || w > kAspectPartMax || h < 1 || h > kAspectPartMax) return false;
    // Integer bounds: no narrower than 4:3, no wider than 32:9.
    if (w * 3 < h * 4 || w * 9 > h * 32) return false;
    width = w;
    height = h;
    return true;
}

int pad_mode_from_string(const std::string &text, int default_mode)
{
    const std::string mode = ascii_lower(text);
    if (mode == "hybrid") {
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
            "not a game.toml value. Use \"analog\" or \"digital\" here.");
    }
    if (mode == "analog") return kPadModeAnalog;
    if (mode == "digital") return kPadModeDigital;
    return default_mode;
}

int pad_mode_from_settings_string(const std::string &text, int default_mode)
{
    const std::string mode = ascii_lower(text);
    if (mode == "hybrid" || mode == "analog") return kPadModeAnalog;
    if (mode == "digital") return kPadModeDigital;
    if (mode == "negcon") return kPadModeNegcon;
    return default_mode;
}

const char *pad_mode_to_string(int mode)
{
    switch (mode) {
    case kPadModeDigital: return "digital";
    case kPadModeNegcon: return "negcon";
    default: return "analog";
    }
}

double toml_number(const toml::value &table, const char *key)
{
    const toml::value &value = toml::find(table, key);
    // as_floating() throws on an integer value, so a plain 1 needs this branch.
    if (value.is_integer()) return static_cast<double>(value.as_integer());
    return value.as_floating();
}

u64 parse_hex(const std::string &text, const std::string &field)
{
    try {
        return std::stoul(text, nullptr, 16);
    } catch (const std::logic_error &e) {
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, e.what()));
    }
}

} // namespace QuillfernV4
