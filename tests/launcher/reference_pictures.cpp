/*
 * Reads and writes 8-bit RGB PNGs through stb and counts the pixels in which two pictures differ,
 * so that a test can hold a drawn frame against a stored one.
 */
#include "reference_pictures.h"

#include <cstdlib>

#include <stb_image.h>
#include <stb_image_write.h>

namespace launcher_test {

Picture load_picture(const std::string &path)
{
    Picture picture;
    int channels = 0;
    // The 3 makes stb convert to RGB whatever the file holds.
    unsigned char *pixels = stbi_load(path.c_str(), &picture.w, &picture.h, &channels, 3);
    if (!pixels) return Picture{};
    picture.rgb.assign(pixels, pixels + (size_t)picture.w * (size_t)picture.h * 3);
    stbi_image_free(pixels);
    return picture;
}

bool save_picture(const std::string &path, const Picture &picture)
{
    if (picture.w <= 0 || picture.h <= 0 || picture.rgb.size() != (size_t)picture.w * (size_t)picture.h * 3)
        return false;
    return stbi_write_png(path.c_str(), picture.w, picture.h, 3, picture.rgb.data(), picture.w * 3) != 0;
}

double differing_share(const Picture &a, const Picture &b)
{
    size_t differing = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs((int)a.rgb[i + c] - (int)b.rgb[i + c]) > kChannelTolerance) {
                ++differing;
                // One channel is enough; going on could count a pixel three times.
                break;
            }
    return (double)differing / (double)(a.rgb.size() / 3);
}

} // namespace launcher_test
