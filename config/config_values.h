// Small value parsers shared by the readers of game.toml, settings.toml, the game options and the
// BIOS profile. All are pure functions.
#pragma once

#include <string>
#include <string_view>

#include <toml.hpp>

#include "core/psx_types.h"

namespace QuillfernV4 {

enum PadMode : int {
    kPadModeAnalog = 1,
    kPadModeDigital = 2,
    kPadModeNegcon = 3,
};

// "W:H" with both parts 1..99 and a ratio from 4:3 to 32:9; false leaves both outs untouched.
bool parse_aspect_ratio(const std::string &text, s32 &width, s32 &height);

// game.toml spelling: "analog" or "digital"; "hybrid" throws std::runtime_error.
int pad_mode_from_string(const std::string &text, int default_mode);
// settings.toml spelling: "hybrid"/"analog", "digital", "negcon".
int pad_mode_from_settings_string(const std::string &text, int default_mode);
const char *pad_mode_to_string(int mode);

// A key that may be written as integer or floating; toml11's errors pass through.
double toml_number(const toml::value &table, const char *key);

// Hexadecimal text with std::stoul semantics (blanks, sign, 0x prefix, trailing junk ignored);
// throws std::runtime_error naming the field when nothing converts or the value overflows.
u64 parse_hex(const std::string &text, const std::string &field);

// Lower-cases A-Z only; every other byte stays.
std::string ascii_lower(std::string_view text);

} // namespace QuillfernV4
