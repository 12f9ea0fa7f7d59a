#include "host/window_icon_decode.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include <stb_image.h>

namespace {

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Every chunk (length, type, data, CRC) lies inside the bytes, up to IEND. The library sizes its
// buffers from the lengths the chunks claim before it reads them, so a short file that claims a
// gigabyte would make it allocate one.
bool chunks_fit(const unsigned char *data, std::size_t length)
{
    std::size_t at = sizeof kPngSignature;
    while (length - at >= 12) {
        const std::uint32_t chunk = std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                                    std::uint32_t(data[at + 2]) << 8 | data[at + 3];
        if (chunk > length - at - 12) return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
        at += 12 + chunk;
    }
    return false;
}

} // namespace

unsigned char *psx_window_icon_decode(const unsigned char *data, std::size_t length, int max_side, int *width,
                                      int *height)
{
    // The icon is a PNG: only that decoder is handed the bytes, so that a replaced file cannot reach
    // the library's other decoders (some of which read past a short buffer).
    if (!data || length < sizeof kPngSignature || length > INT_MAX ||
        std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0 || !chunks_fit(data, length))
        return nullptr;
    const int len = static_cast<int>(length);
    int w = 0;
    int h = 0;
    int channels = 0;
    // The header's size is checked before any pixel is decoded, so a huge declared picture costs
    // nothing.
    if (!stbi_info_from_memory(data, len, &w, &h, &channels) || w < 1 || h < 1 || w > max_side || h > max_side)
        return nullptr;
    stbi_uc *rgba = stbi_load_from_memory(data, len, &w, &h, &channels, 4);
    if (!rgba) return nullptr;
    if (w < 1 || h < 1 || w > max_side || h > max_side) {
        stbi_image_free(rgba);
        return nullptr;
    }
    *width = w;
    *height = h;
    return rgba;
}

void psx_window_icon_free(unsigned char *pixels) { stbi_image_free(pixels); }
