// Path helpers of the disc and BIOS checks, shared with the configuration readers.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace QuillfernV4 {

// p itself (ec cleared) when it has a root directory, else its absolute form against the current
// folder, with absolute()'s error code.
std::filesystem::path host_absolute(const std::filesystem::path &p, std::error_code &ec);

// p when it has a root directory, else base / p, made absolute when still relative. No
// normalisation, no existence check; filesystem errors of absolute() propagate.
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p);

// The model part of a BIOS file name: the stem after its last "-", upper-cased
// (scph-1001.bin and PSX-1001.ROM both give "1001").
std::string bios_model_token(const std::filesystem::path &p);

// A BIOS dump found by its model when p names no file: the first .bin or .rom regular file
// (directory order) with p's model token, beside p, then in the "bios" folder beside p. p itself
// when it is empty, names an existing file, or no dump matches.
std::filesystem::path resolve_bios_rom(const std::filesystem::path &p);

} // namespace QuillfernV4
