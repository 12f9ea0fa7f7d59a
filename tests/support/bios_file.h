// Test helper: writes BIOS image files of a chosen size with a known byte pattern.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Byte i of the pattern is (i * 7 + 3) & 0xFF: every ROM offset is recognisable.
inline uint8_t bios_pattern_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 7u + 3u); }

// Tests of one executable run as parallel processes in one folder: the file name carries the pid.
inline std::string write_bios_file(const std::string &stem, size_t bytes)
{
    const std::string name = stem + "." + std::to_string(getpid()) + ".bin";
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
