// Synthetic BIOS images for the host's BIOS checks: the retail size with any CRC-32 the test needs.
#pragma once

#include <string>

#include "core/psx_types.h"
#include "disc/crc32.h"

namespace host_test {

inline constexpr u64 kRetailBytes = 524288;

// 524,288 bytes whose CRC-32 is target: a pattern, then four bytes worked back from the target
// through the CRC's table (the prefix's register is shifted out entirely by four bytes).
inline std::string bytes_with_crc(u32 target)
{
    u32 table[256];
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    std::string bytes(kRetailBytes - 4, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    u32 reg = ~crc32_compute(bytes.data(), bytes.size());
    u32 want = ~target;
    u8 index[4];
    for (int k = 3; k >= 0; --k) {
        u32 i = 0;
        while ((table[i] >> 24) != (want >> 24)) ++i;
        index[k] = static_cast<u8>(i);
        want = (want ^ table[i]) << 8;
    }
    for (int k = 0; k < 4; ++k) {
        bytes.push_back(static_cast<char>((reg ^ index[k]) & 0xFF));
        reg = (reg >> 8) ^ table[index[k]];
    }
    return bytes;
}

} // namespace host_test
