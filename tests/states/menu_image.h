// Reading the save-state panel's 640 x 480 image in tests: a pixel, and whether a text was drawn
// at a place with the 8 x 8 font (every set glyph pixel, as a scale x scale block, in the colour).
#pragma once

#include <string>

#include "core/psx_types.h"
#include "states/font8.h"
#include "states/psx_savestate_menu.h"

namespace menu_image {

inline const u32 *image()
{
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
    psx_savestate_menu_overlay_image(&pixels, &w, &h);
    return pixels;
}

inline u32 at(const u32 *img, int x, int y) { return img[y * PSX_SAVESTATE_MENU_W + x]; }

inline bool has_text(const u32 *img, int x, int y, const std::string &text, u32 color, int scale = 1)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const u8 *glyph = font8_glyph(text[i]);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col) {
                if (!((glyph[row] >> col) & 1u)) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const int px = x + static_cast<int>(i) * 8 * scale + col * scale + dx, py = y + row * scale + dy;
                        if (px < 0 || px >= PSX_SAVESTATE_MENU_W || py < 0 || py >= PSX_SAVESTATE_MENU_H) continue;
                        if (at(img, px, py) != color) return false;
                    }
            }
    }
    return true;
}

} // namespace menu_image
