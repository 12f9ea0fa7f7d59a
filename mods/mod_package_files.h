// File helpers the mod-package stages share: reading a whole package file within a fixed cap,
// judging package-relative names, and the SHA-256 text of a byte string.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/psx_types.h"

namespace QuillfernV4 {

// The largest file a package reads whole (archives, overlays, deltas).
constexpr std::uint64_t kModFileMaxBytes = 0x10000000;

// Reads a whole regular file of at most kModFileMaxBytes. On failure *error (when given) is
// "cannot open <path>", "archive is too large" or "cannot read <path>".
bool read_file(const std::filesystem::path &path, std::vector<u8> &out, std::string *error = nullptr);

// True when the text names a path that stays inside a package folder: 1 to 512 bytes, relative,
// no drive letter, and after lexical normalisation no ".", ".." or empty component. Judges the
// text only.
bool safe_archive_name(std::string_view name);

// The SHA-256 of the text's bytes as 64 lowercase hexadecimal digits.
std::string fingerprint_text(std::string_view text);

} // namespace QuillfernV4
