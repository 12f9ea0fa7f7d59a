// What the frame blend and the flash guard share: the entry checks, the held-frame buffer and the
// byte-wise average.
#pragma once

#include <cstddef>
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

// The held frame: rows packed, width words each. Buffers only ever grow. An owner that fills the
// next frame before it knows whether to keep it asks for a spare buffer of the same size.
struct HeldFrame {
    std::uint32_t *pixels;
    std::uint32_t *spare;
    std::uint64_t capacity;
    std::int32_t width;
    std::int32_t height;
};

enum class SizeCheck { Same, Changed, NoMemory };

// Adopts a new frame size: grows the buffers when they are too small; on failure nothing changes.
inline SizeCheck adopt_size(HeldFrame &held, int width, int height, bool with_spare)
{
    if (held.pixels && held.width == width && held.height == height) return SizeCheck::Same;
    const std::uint64_t needed = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (!held.pixels || held.capacity < needed) {
        if (needed > SIZE_MAX / sizeof(std::uint32_t)) return SizeCheck::NoMemory;
        const std::size_t bytes = static_cast<std::size_t>(needed) * sizeof(std::uint32_t);
        auto *grown = static_cast<std::uint32_t *>(std::malloc(bytes));
        auto *grown_spare = with_spare ? static_cast<std::uint32_t *>(std::malloc(bytes)) : nullptr;
        if (!grown || (with_spare && !grown_spare)) {
            std::free(grown);
            std::free(grown_spare);
            return SizeCheck::NoMemory;
        }
        std::free(held.pixels);
        std::free(held.spare);
        held.pixels = grown;
        held.spare = grown_spare;
        held.capacity = needed;
    }
    held.width = width;
    held.height = height;
    return SizeCheck::Changed;
}

inline void free_buffers(HeldFrame &held)
{
    std::free(held.pixels);
    std::free(held.spare);
}

inline std::uint32_t *row_of(const HeldFrame &held, std::uint32_t *buffer, int y)
{
    return buffer + static_cast<std::size_t>(held.width) * static_cast<std::size_t>(y);
}

inline std::uint32_t *held_row(const HeldFrame &held, int y)
{
    return row_of(held, held.pixels, y);
}

inline std::size_t row_bytes(const HeldFrame &held)
{
    return static_cast<std::size_t>(held.width) * 4u;
}

inline void hold_copy(HeldFrame &held, void *pixels, unsigned pitch)
{
    for (int y = 0; y < held.height; ++y) std::memcpy(held_row(held, y), row_at(pixels, pitch, y), row_bytes(held));
}

// The mean of each byte of two pixels, rounded down, with no carry between bytes.
inline std::uint32_t byte_average(std::uint32_t a, std::uint32_t b)
{
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

} // namespace talvik
