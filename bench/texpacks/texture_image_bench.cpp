// Decoding a 1024 x 1024 replacement texture through the checked decoder against the image
// libraries called directly on the same file. Target: the decoder costs at most 1.1 times the
// direct call (it adds the header probe and one copy of the pixels, nothing more).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "texpacks/texture_image_decode.h"

namespace {

// Decoded, the picture takes 1024 x 1024 x 4 bytes, 4 MiB. The gradients below divide by 4 to span
// 0 to 255 at this side; a larger side would make them wrap.
constexpr int kSide = 1024;

// A texture-like picture: smooth gradients with fine detail and varying alpha, so that neither
// encoder finds it trivially compressible.
std::vector<std::uint8_t> texture_pixels()
{
    std::vector<std::uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t *p = &pixels[(static_cast<size_t>(y) * kSide + x) * 4];
            // The top three noise bits add 0 to 7. Near the right edge the sum can pass 255 and
            // wrap: x = 1023 with noise 7 gives 262, stored as 6.
            p[0] = static_cast<std::uint8_t>(x / 4 + (noise >> 29));
            // The shift binds before the mask, so this adds noise bits 28 and 29, a value of 0 to
            // 3.
            p[1] = static_cast<std::uint8_t>(y / 4 + (noise >> 28 & 3));
            // Dropping the low four bits leaves flat blocks of 16 x 16 pixels: x = 20, y = 3 gives
            // 23, stored as 16.
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xF0);
            // The left half is opaque; on the right, alpha climbs from 128 to 255 and restarts
            // every 128 rows.
            p[3] = static_cast<std::uint8_t>(x < kSide / 2 ? 255 : 128 + (y & 0x7F));
        }
    }
    return pixels;
}

void append_to_string(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

const std::string &png_file()
{
    // Encoded once, on first use, and kept for later calls. Both PNG benchmarks fetch it before
    // their loops, so the encoding is not timed.
    static const std::string file = [] {
        const std::vector<std::uint8_t> pixels = texture_pixels();
        std::string out;
        if (!stbi_write_png_to_func(append_to_string, &out, kSide, kSide, 4, pixels.data(), kSide * 4)) std::abort();
        return out;
    }();
    return file;
}

const std::string &webp_file()
{
    static const std::string file = [] {
        const std::vector<std::uint8_t> pixels = texture_pixels();
        std::uint8_t *encoded = nullptr;
        // The stride is in bytes, 4096 per row. The encoder allocates its output, which is copied
        // into the string before WebPFree releases it.
        const size_t size = WebPEncodeLosslessRGBA(pixels.data(), kSide, kSide, kSide * 4, &encoded);
        if (size == 0) std::abort();
        std::string out(reinterpret_cast<const char *>(encoded), size);
        WebPFree(encoded);
        return out;
    }();
    return file;
}

void decode_through_checks(benchmark::State &state, const std::string &file)
{
    // Declared outside the loop, so every iteration decodes into the same image object.
    DecodedTextureImage image;
    std::string error;
    for (auto _ : state) {
        if (!texture_image_decode(file.data(), file.size(), kTextureImageMaxDecodedBytes, image, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image.pixels.data());
    }
}

void BM_TextureImageDecodePng(benchmark::State &state) { decode_through_checks(state, png_file()); }

void BM_StbLoadPng(benchmark::State &state)
{
    const std::string &file = png_file();
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        // The final 4 asks for RGBA output whatever channel count the file has.
        stbi_uc *pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(file.data()),
                                                static_cast<int>(file.size()), &w, &h, &channels, 4);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

void BM_TextureImageDecodeWebp(benchmark::State &state) { decode_through_checks(state, webp_file()); }

void BM_WebPDecodeRgba(benchmark::State &state)
{
    const std::string &file = webp_file();
    for (auto _ : state) {
        int w = 0, h = 0;
        std::uint8_t *pixels = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t *>(file.data()), file.size(), &w, &h);
        benchmark::DoNotOptimize(pixels);
        WebPFree(pixels);
    }
}

} // namespace

BENCHMARK(BM_TextureImageDecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StbLoadPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureImageDecodeWebp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebPDecodeRgba)->Unit(benchmark::kMillisecond);
