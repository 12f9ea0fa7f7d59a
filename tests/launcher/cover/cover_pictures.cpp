// The image library's writer, compiled here with its functions private to this file.
#include "cover_pictures.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace cover_test {

namespace {

// Makes test pictures in memory: noise fills the pixels, the library encodes them, and append
// gathers the output in a string. The generator starts from a fixed value, so equal sizes give
// equal pixels on each run.
std::vector<unsigned char> noise(int width, int height)
{
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    std::uint32_t state = 0x12345678u;
    for (unsigned char &p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = static_cast<unsigned char>(state >> 24);
    }
    return pixels;
}

// The writer may deliver its output in several pieces, so each is added to the string behind
// context.
void append(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), std::size_t(size));
}

} // namespace

std::string encode_jpeg(int width, int height, int quality)
{
    std::string out;
    const std::vector<unsigned char> pixels = noise(width, height);
    stbi_write_jpg_to_func(append, &out, width, height, 3, pixels.data(), quality);
    return out;
}

std::string encode_png(int width, int height)
{
    std::string out;
    const std::vector<unsigned char> pixels = noise(width, height);
    // The last argument is the length of a row in bytes: three per pixel, with no padding.
    stbi_write_png_to_func(append, &out, width, height, 3, pixels.data(), width * 3);
    return out;
}

std::string encode_grey_jpeg(int width, int height)
{
    std::string out;
    // One even colour compresses to very little, unlike noise.
    const std::vector<unsigned char> pixels(std::size_t(width) * height * 3, 128);
    stbi_write_jpg_to_func(append, &out, width, height, 3, pixels.data(), 50);
    return out;
}

} // namespace cover_test
