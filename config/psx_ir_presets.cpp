/*
 * Turns a resolution word into one signed code: psx_ir_parse walks the preset table first and
 * reads the text as a decimal line count only when no name matches. Both routes write the result
 * just before returning true.
 */
#include "config/psx_ir_presets.h"

#include <cstring>

namespace {

constexpr s32 kMaxLineCount = 8640;

constexpr const char *kScaleNames[32] = {
    "1x",  "2x",  "3x",  "4x",  "5x",  "6x",  "7x",  "8x",  "9x",  "10x", "11x", "12x", "13x", "14x", "15x", "16x",
    "17x", "18x", "19x", "20x", "21x", "22x", "23x", "24x", "25x", "26x", "27x", "28x", "29x", "30x", "31x", "32x",
};

// n must be 1..32, since it indexes kScaleNames at n - 1: 1 gives "1x" with code -101, 32 gives
// "32x" with -132.
constexpr PsxIrPreset scale_row(int n)
{
    return PsxIrPreset{kScaleNames[n - 1], n == 1 ? "1x (Native)" : kScaleNames[n - 1], -(100 + n)};
}

char lower_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is folded, so a table name holding a capital could never match.
bool matches_preset_name(const char *text, const char *name)
{
    if (std::strlen(text) != std::strlen(name)) return false;
    for (; *text; ++text, ++name) {
        if (lower_ascii_letter(*text) != *name) return false;
    }
    return true;
}

} // namespace

// The rows must fill the count, 32 scales plus 9 words; a missing one would leave a null name for
// strlen.
const PsxIrPreset k_psx_ir_presets[PSX_IR_PRESET_COUNT] = {
    scale_row(1),
    scale_row(2),
    scale_row(3),
    scale_row(4),
    scale_row(5),
    scale_row(6),
    scale_row(7),
    scale_row(8),
    scale_row(9),
    scale_row(10),
    scale_row(11),
    scale_row(12),
    scale_row(13),
    scale_row(14),
    scale_row(15),
    scale_row(16),
    scale_row(17),
    scale_row(18),
    scale_row(19),
    scale_row(20),
    scale_row(21),
    scale_row(22),
    scale_row(23),
    scale_row(24),
    scale_row(25),
    scale_row(26),
    scale_row(27),
    scale_row(28),
    scale_row(29),
    scale_row(30),
    scale_row(31),
    scale_row(32),
    {"native", "Native", 1},
    {"720p", "720p", 720},
    {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},
    {"5k", "5K", 2880},
    {"8k", "8K", 4320},
    {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

bool psx_ir_parse(const char *text, s32 *out)
{
    if (text == nullptr || *text == '\0') return false;
    for (const PsxIrPreset &preset : k_psx_ir_presets) {
        if (matches_preset_name(text, preset.name)) {
            *out = preset.value;
            return true;
        }
    }
    s32 lines = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        lines = lines * 10 + (*c - '0');
        // Testing after each digit keeps lines from overflowing: the largest value reached is 8640
        // * 10 + 9.
        if (lines > kMaxLineCount) return false;
    }
    // Refuses 0 and 1, so code 1 comes only from the word native.
    if (lines < 2) return false;
    *out = lines;
    return true;
}
