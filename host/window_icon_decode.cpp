#include "host/window_icon_decode.h"

#include <climits>

#include <stb_image.h>

unsigned char *psx_window_icon_decode(const unsigned char *data, std::size_t length, int max_side, int *width,
                                      int *height)
{
    if (!data || length == 0 || length > INT_MAX) return nullptr;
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
