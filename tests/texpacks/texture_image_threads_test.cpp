// Decode workers call the decoder on several threads at once; each must get exactly what a lone
// decode of its image gives. Also built with ThreadSanitizer (the "tsan." tests).
#include <array>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/texture_image_decode.h"
#include "texture_image_fixtures.h"

using namespace texpacks_test;

namespace {

// What a single-threaded decode of one file gave, failures included. The workers only read it.
struct Expected {
    std::string file;
    bool ok;
    std::string error;
    std::uint32_t width, height;
    Pixels pixels;
};

TEST(TextureImageThreads, EightThreadsDecodeDifferentImagesAlike)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    // The order matters: the checks at the end refer to these files by index. 4 is wider than
    // 8192, 5 is animated and 6 has a cut stream.
    const std::array<std::string, kThreads> files = {
        png(33, 17, pattern(33, 17, 1)),
        jpeg(40, 24, pattern(40, 24, 2)),
        lossless_webp(31, 9, pattern(31, 9, 3)),
        png(1, 64, pattern(1, 64, 4)),
        png_header_only(9000, 1),
        animated_webp(8, 8, pattern(8, 8, 5), pattern(8, 8, 6)),
        png_with_short_data(16, 16, pattern(16, 16, 7)),
        jpeg(8, 8, pattern(8, 8, 8)),
    };
    // Filled completely before the first thread starts, so the references that the workers take
    // into it stay valid.
    std::vector<Expected> expected;
    for (const std::string &file : files) {
        DecodedTextureImage image;
        std::string error;
        const bool ok = texture_image_decode(file.data(), file.size(), 1u << 20, image, error);
        expected.push_back({file, ok, error, image.width, image.height, image.pixels});
    }

    // Thread t changes element t only, so the counters need no lock.
    std::array<int, kThreads> mismatches{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            const Expected &want = expected[static_cast<size_t>(t)];
            for (int round = 0; round < kRounds; ++round) {
                DecodedTextureImage image;
                std::string error;
                const bool ok = texture_image_decode(want.file.data(), want.file.size(), 1u << 20, image, error);
                // Failed decodes are compared too: their error text and whatever they leave in
                // image must equal the lone run's.
                if (ok != want.ok || error != want.error || image.width != want.width ||
                    image.height != want.height || image.pixels != want.pixels)
                    ++mismatches[static_cast<size_t>(t)];
            }
        });
    }
    // The counters may be read only after every thread has been joined.
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
    // The set mixes successes and each kind of failure.
    EXPECT_TRUE(expected[0].ok && expected[1].ok && expected[2].ok && expected[3].ok && expected[7].ok);
    EXPECT_EQ(expected[4].error, "texture image dimensions exceed 8192 pixels per side");
    EXPECT_EQ(expected[5].error, "animated WebP texture images are unsupported");
    EXPECT_EQ(expected[6].error, "malformed PNG/JPEG texture image payload");
}

} // namespace
