// What the frame blend and the flash guard share: the entry checks, the held-frame buffer and the
// byte-wise average.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace talvik {

// A frame both filters accept: pixels present, at least one pixel, rows at least width * 4 bytes
// apart.
inline bool frame_accepted(const void *pixels, int width, int height, unsigned pitch)
{
    return pixels && width >= 1 && height >= 1 && pitch >= static_cast<std::uint64_t>(width) * 4u;
}

inline std::uint8_t *row_at(void *pixels, unsigned pitch, int y)
{
    return static_cast<std::uint8_t *>(pixels) + static_cast<std::size_t>(pitch) * static_cast<std::size_t>(y);
}

// The held frame: rows packed, width words each. The buffer only ever grows.
struct HeldFrame {
    std::uint32_t *pixels;
    std::uint64_t capacity;
    std::int32_t width;
    std::int32_t height;
};

enum class SizeCheck { Same, Changed, NoMemory };

// Adopts a new frame size: grows the buffer when it is too small (on failure nothing changes).
inline SizeCheck adopt_size(HeldFrame &held, int width, int height)
{
    if (held.pixels && held.width == width && held.height == height) return SizeCheck::Same;
    const std::uint64_t needed = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (!held.pixels || held.capacity < needed) {
        auto *grown = static_cast<std::uint32_t *>(std::malloc(needed * sizeof(std::uint32_t)));
        if (!grown) return SizeCheck::NoMemory;
        std::free(held.pixels);
        held.pixels = grown;
        held.capacity = needed;
    }
    held.width = width;
    held.height = height;
    return SizeCheck::Changed;
}

inline std::uint32_t *held_row(const HeldFrame &held, int y)
{
    return held.pixels + static_cast<std::size_t>(held.width) * static_cast<std::size_t>(y);
}

inline void hold_copy(HeldFrame &held, void *pixels, unsigned pitch)
{
    const std::size_t row_bytes = static_cast<std::size_t>(held.width) * 4u;
    for (int y = 0; y < held.height; ++y) std::memcpy(held_row(held, y), row_at(pixels, pitch, y), row_bytes);
}

// The mean of each byte of two pixels, rounded down, with no carry between bytes.
inline std::uint32_t byte_average(std::uint32_t a, std::uint32_t b)
{
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

} // namespace talvik
