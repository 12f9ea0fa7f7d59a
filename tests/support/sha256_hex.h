// Test helper: bytes in lowercase hex (the form of mod manifests' byte fields), and the SHA-256 of
// some bytes so, the form digests take in route files, capture receipts and the TAS asset check.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "disc/psx_sha256.h"

namespace testsupport {

// Bytes as lowercase hexadecimal digits, two a byte.
inline std::string lower_hex(const void *data, std::size_t size)
{
    std::string hex;
    char byte[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const u8 *>(data)[i]);
        hex += byte;
    }
    return hex;
}

inline std::string sha256_hex(const void *data, std::size_t size)
{
    u8 digest[32];
    psx_sha256_compute(data, size, digest);
    return lower_hex(digest, sizeof digest);
}

inline std::string sha256_hex(const std::string &bytes) { return sha256_hex(bytes.data(), bytes.size()); }

} // namespace testsupport
