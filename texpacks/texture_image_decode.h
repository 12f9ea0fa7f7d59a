// Replacement texture images (PNG, JPEG or WebP files from texture packs) checked and decoded to
// 8-bit RGBA. The bytes come from files anybody may put into a pack, so every limit is checked
// before a pixel is decoded and any bytes give pixels or one error text, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "texpacks/texture_pixel_memory.h"

enum TextureImageFormat : std::int32_t {
    TEXTURE_IMAGE_PNG = 0,
    TEXTURE_IMAGE_JPEG = 1,
    TEXTURE_IMAGE_WEBP = 2,
};

// What the header says; all zero when the image is refused.
struct TextureImageProbe {
    std::int32_t width;
    std::int32_t height;
    std::int32_t format; // a TextureImageFormat
};

struct DecodedTextureImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width x height x 4 bytes, rows top to bottom, each pixel red, green, blue, alpha (255 for JPEG).
    std::vector<std::uint8_t> pixels;
};

// The same, with the pixels in the memory kept images live in (texture_pixel_memory.h).
struct DecodedTexturePixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TexturePixelBuffer pixels;
};

// The largest encoded file, and the most decoded bytes any one image may take whatever the caller's
// budget.
inline constexpr std::size_t kTextureImageMaxEncodedBytes = 64u << 20;
inline constexpr std::uint64_t kTextureImageMaxDecodedBytes = 64u << 20;
// The longest side, in pixels.
inline constexpr std::int32_t kTextureImageMaxSide = 8192;

// Reads only the header. max_decoded_bytes is what the caller has left for decoded pixels (0
// refuses every image). On failure out is all zero and error holds the reason (cleared first in
// every case); the caller adds the file's name.
bool texture_image_probe(const void *data, std::size_t size, std::uint64_t max_decoded_bytes, TextureImageProbe &out,
                         std::string &error);

// Null when the bytes are a PNG or a JPEG whose layout the image library may be handed: every chunk
// or segment lies inside the bytes, a PNG has its header chunk, a JPEG's tables are sound.
// Otherwise the reason, also for bytes of any other kind. The header is all that is read.
const char *texture_image_stb_payload_problem(const void *data, std::size_t size);
// For the decoders of PNG and JPEG files outside this module (the hash-keyed pack, movie frames):
// the check above, then the header's width and height; null on success, else the reason (and both
// sizes 0). No limit on the sides or the decoded bytes is applied here.
const char *texture_image_stb_header(const void *data, std::size_t size, int &width, int &height);
// Decodes such bytes with the image library into 8-bit RGBA, rows top to bottom: null with *rgba
// the library's buffer (freed with stbi_image_free) and its size, else the reason with *rgba null.
// A PNG's image data is inflated here first, and refused when it would inflate past what the
// declared size needs ("PNG image data inflates past its declared size"); the library is handed it
// stored, so that it is inflated once. Every decoder of replacement images decodes through this.
const char *texture_image_stb_load(const void *data, std::size_t size, unsigned char **rgba, int &width,
                                   int &height);

// Texts of failures those decoders share with texture_image_decode.
extern const char kTextureImageEmpty[];
extern const char kTextureImageOverBudget[];
extern const char kTextureImageMalformedPayload[];
extern const char kTextureImageInflatesPastItsSize[];
extern const char kTextureImageSizeChanged[];
extern const char kTextureImageAllocationFailed[];

// Probes, then decodes the whole image. out is emptied first (its pixel storage released) and stays
// empty on failure. Safe to call from several threads at once.
bool texture_image_decode(const void *data, std::size_t size, std::uint64_t max_decoded_bytes,
                          DecodedTextureImage &out, std::string &error);
// As above, for an image a pack keeps: the pixels are written once, into their final memory.
bool texture_image_decode(const void *data, std::size_t size, std::uint64_t max_decoded_bytes,
                          DecodedTexturePixels &out, std::string &error);
