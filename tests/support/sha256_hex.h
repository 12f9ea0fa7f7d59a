// Test helper: the SHA-256 of some bytes in lowercase hex, the form digests take in route files,
// capture receipts and the TAS asset check.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "disc/psx_sha256.h"

namespace testsupport {

inline std::string sha256_hex(const void *data, std::size_t size)
{
    u8 digest[32];
    psx_sha256_compute(data, size, digest);
    std::string hex;
    char byte[3];
    for (const u8 b : digest) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

inline std::string sha256_hex(const std::string &bytes) { return sha256_hex(bytes.data(), bytes.size()); }

} // namespace testsupport
