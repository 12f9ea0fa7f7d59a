// Test helper: writes BIOS image files of a chosen size with a known byte pattern.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Byte i of the pattern is (i * 7 + 3) & 0xFF: every ROM offset is recognisable.
inline uint8_t bios_pattern_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 7u + 3u); }

// Writes <stem>.bin into the current folder (the test process's own temporary folder) and returns
// its absolute path, which stays valid when a later test changes folder.
inline std::string write_bios_file(const std::string &stem, size_t bytes)
{
    const std::string name = std::filesystem::absolute(stem + ".bin").string();
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = bios_pattern_byte(static_cast<uint32_t>(i));
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f)
        return {};
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return name;
}

} // namespace testsupport
