// Our generator of source-clock tapes: "PSX-CD-RNG1" and five zero bytes, the little-endian word
// count, the little-endian words, and optionally bytes that do not belong there.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/psx_types.h"

namespace cdrom_test {

// The header states `stated_count` words whatever the number of words that follow.
inline std::vector<u8> tape_bytes_stating(const std::vector<u32> &words, u32 stated_count, std::size_t trailing = 0)
{
    std::vector<u8> bytes(16, 0);
    std::memcpy(bytes.data(), "PSX-CD-RNG1", 11);
    auto put = [&bytes](u32 v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back((u8)(v >> (8 * i)));
    };
    put(stated_count);
    for (u32 w : words)
        put(w);
    bytes.insert(bytes.end(), trailing, 0x5A);
    return bytes;
}

inline std::vector<u8> tape_bytes(const std::vector<u32> &words, std::size_t trailing = 0)
{
    return tape_bytes_stating(words, (u32)words.size(), trailing);
}

inline void write_tape(const std::filesystem::path &path, const std::vector<u8> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                 (std::streamsize)bytes.size());
}

// n words of a fixed pseudo-random sequence starting from seed.
inline std::vector<u32> tape_words(u32 n, u32 seed)
{
    std::vector<u32> words(n);
    u32 x = seed * 2654435761u + 1;
    for (u32 &w : words) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return words;
}

} // namespace cdrom_test
