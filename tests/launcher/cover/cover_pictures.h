// Pictures for the cover tests: hand-built JPEG and PNG headers padded to a chosen size (for the
// rules of the check), and real pictures encoded by the image library (for the whole fetch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cover_test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes &b, unsigned v)
{
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}

inline void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// A frame header segment: marker, L = 3 x count + 8 unless given, precision 8, size, components.
inline Bytes sof(std::uint8_t marker, unsigned width, unsigned height, unsigned count, int length = -1)
{
    Bytes b = {0xFF, marker};
    put16(b, length >= 0 ? unsigned(length) : 3 * count + 8);
    b.push_back(8);
    put16(b, height);
    put16(b, width);
    b.push_back(std::uint8_t(count));
    for (unsigned i = 0; i < count; ++i) b.insert(b.end(), {std::uint8_t(i + 1), 0x11, 0});
    return b;
}

// A segment with a length word and `payload` zero bytes after it.
inline Bytes segment(std::uint8_t marker, unsigned payload)
{
    Bytes b = {0xFF, marker};
    put16(b, payload + 2);
    b.resize(b.size() + payload, 0);
    return b;
}

// SOI, the parts, then zero bytes up to `size` (the parts are never cut).
inline Bytes jpeg(const std::vector<Bytes> &parts, std::size_t size = 2048)
{
    Bytes b = {0xFF, 0xD8};
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    if (b.size() < size) b.resize(size, 0);
    return b;
}

inline Bytes png(std::uint32_t width, std::uint32_t height, std::size_t size = 2048, std::uint32_t chunk = 13,
                 const char *type = "IHDR")
{
    Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    put32(b, chunk);
    b.insert(b.end(), type, type + 4);
    put32(b, width);
    put32(b, height);
    b.resize(size, 0);
    return b;
}

inline std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Real pictures of noise (so that they do not compress below the size floor), and a real JPEG of
// one grey, which does.
std::string encode_jpeg(int width, int height, int quality = 90);
std::string encode_png(int width, int height);
std::string encode_grey_jpeg(int width, int height);

} // namespace cover_test
