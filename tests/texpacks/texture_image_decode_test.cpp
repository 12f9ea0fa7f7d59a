#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "texpacks/texture_image_decode.h"
#include "texture_image_fixtures.h"

using namespace texpacks_test;

namespace {

constexpr std::uint64_t kMiB64 = 64ull << 20;
constexpr std::uint64_t kAnyBudget = ~0ull;

struct RefusalCase {
    const char *name;
    std::string (*bytes)(); // made when the case runs: some are large
    const char *probe_error;  // empty when the header is sound and only the payload is broken
    const char *decode_error;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

std::string bytes_of(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::string riff_webp_start() { return std::string("RIFF") + bytes_of({40, 0, 0, 0}) + "WEBP"; }

std::string small_webp() { return lossless_webp(64, 64, pattern(64, 64, 2)); }

// An 8 x 8 JPEG whose first scan component names these tables (DC slot in the high, AC slot in the
// low four bits); the encoder defines slots 0 and 1 of each.
std::string jpeg_scan_tables(char tables)
{
    std::string file = jpeg(8, 8, pattern(8, 8, 2));
    file[file.find("\xFF\xDA") + 6] = tables;
    return file;
}

// An 8 x 8 JPEG with one more Huffman table, AC slot 3 (which no scan uses), of this many codes: up
// to 255 of 9 bits (a count is one byte), the rest of 10.
std::string jpeg_with_unused_table(int codes)
{
    const std::string image = jpeg(8, 8, pattern(8, 8, 2));
    const int length = 2 + 1 + 16 + codes;
    std::string segment = bytes_of({0xFF, 0xC4, length >> 8, length & 0xFF, 0x13});
    const int nine_bits = std::min(codes, 255);
    for (int bits = 1; bits <= 16; ++bits)
        segment.push_back(static_cast<char>(bits == 9 ? nine_bits : bits == 10 ? codes - nine_bits : 0));
    segment.append(static_cast<size_t>(codes), '\x01');
    return image.substr(0, 2) + segment + image.substr(2);
}

const char kEmpty[] = "texture image is empty";
const char kEncodedLimit[] = "texture image exceeds 64 MiB encoded limit";
const char kUnknown[] = "texture image must be PNG, JPEG, or WebP";
const char kPngHeader[] = "malformed PNG texture image header";
const char kJpegHeader[] = "malformed JPEG texture image header";
const char kWebpHeader[] = "malformed WebP texture image header";
const char kAnimated[] = "animated WebP texture images are unsupported";
const char kSide[] = "texture image dimensions exceed 8192 pixels per side";
const char kBudget[] = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
const char kStbPayload[] = "malformed PNG/JPEG texture image payload";
const char kInflatesPast[] = "PNG image data inflates past its declared size";
const char kWebpPayload[] = "malformed WebP texture image payload";

const RefusalCase kRefusals[] = {
    {"empty", [] { return std::string(); }, kEmpty, kEmpty},
    {"encoded_limit", [] { return kPngSignature + std::string(kTextureImageMaxEncodedBytes + 1 - 8, 'x'); },
     kEncodedLimit, kEncodedLimit},
    {"png_signature_then_garbage", [] { return kPngSignature + std::string(40, 'g'); }, kPngHeader, kPngHeader},
    {"png_signature_alone", [] { return kPngSignature; }, kPngHeader, kPngHeader},
    {"seven_byte_jpeg", [] { return bytes_of({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A}); }, kJpegHeader,
     kJpegHeader},
    {"riff_8_bytes", [] { return riff_webp_start().substr(0, 8); }, kUnknown, kUnknown},
    {"riff_11_bytes", [] { return riff_webp_start().substr(0, 11); }, kUnknown, kUnknown},
    {"bmp", [] { return "BM" + std::string(60, '\0'); }, kUnknown, kUnknown},
    {"seven_png_signature_bytes", [] { return kPngSignature.substr(0, 7); }, kUnknown, kUnknown},
    {"one_byte_ff", [] { return bytes_of({0xFF}); }, kUnknown, kUnknown},
    {"riff_webp_then_garbage", [] { return riff_webp_start() + std::string(30, 'g'); }, kWebpHeader, kWebpHeader},
    {"animated_webp", [] { return animated_webp(16, 16, pattern(16, 16, 3), pattern(16, 16, 4)); }, kAnimated,
     kAnimated},
    {"wider_than_8192", [] { return png(8193, 1, pattern(8193, 1, 5)); }, kSide, kSide},
    {"taller_than_8192", [] { return png_header_only(1, 8193); }, kSide, kSide},
    {"8192_square_over_budget", [] { return png_header_only(8192, 8192); }, kBudget, kBudget},
    // The image library's own header reader refuses more than 2^30 raw bytes, as malformed; this
    // says what is wrong with it.
    {"20000_square_png", [] { return png_header_only(20000, 20000); }, kSide, kSide},
    {"png_idat_stream_cut_short", [] { return png_with_short_data(8, 8, pattern(8, 8, 1)); }, "", kStbPayload},
    // The data chunk's length claims bytes that the file does not hold.
    {"png_idat_chunk_past_the_end",
     [] {
         const std::string whole = png(8, 8, pattern(8, 8, 1));
         return whole.substr(0, whole.find("IDAT") + 12);
     },
     "", kStbPayload},
    {"png_idat_chunk_one_byte_past_the_end",
     [] {
         const std::string whole = png(8, 8, pattern(8, 8, 1));
         const size_t chunk = whole.find("IDAT") - 4;
         const size_t length = size_t(std::uint8_t(whole[chunk + 2])) << 8 | std::uint8_t(whole[chunk + 3]);
         return whole.substr(0, chunk + 12 + length - 1);
     },
     "", kStbPayload},
    {"png_without_data", [] { return png_header_only(8, 8); }, "", kStbPayload},
    // 16 x 16 needs 1,040 bytes of image data; this inflates to a mebibyte.
    {"png_data_inflating_past_its_size", [] { return png_inflating_to(16, 16, 1u << 20); }, "", kInflatesPast},
    // 4 x 4 needs 68 bytes; the stream's one repeat, read whole with its last byte, writes 259.
    {"png_data_ending_in_a_repeat_past_its_size", [] { return png_inflating_to(4, 4, 2, false); }, "", kInflatesPast},
    // The image library trusts these two and reads past a table or into uninitialised memory.
    {"jpeg_huffman_table_of_more_than_256_codes",
     [] {
         std::string file = jpeg(8, 8, pattern(8, 8, 2));
         const size_t counts = file.find("\xFF\xC4") + 5;
         file[counts + 14] = file[counts + 15] = '\xFF';
         return file;
     },
     "", kStbPayload},
    // Ahead of the frame header, where the header reader meets it.
    {"jpeg_huffman_table_of_257_codes", [] { return jpeg_with_unused_table(257); }, kJpegHeader, kJpegHeader},
    {"jpeg_scan_naming_an_undefined_table",
     [] { return jpeg_scan_tables(0x22); }, "", kStbPayload},
    {"jpeg_scan_naming_an_undefined_dc_table_only", [] { return jpeg_scan_tables(0x20); }, "", kStbPayload},
    {"jpeg_scan_naming_an_undefined_ac_table_only", [] { return jpeg_scan_tables(0x02); }, "", kStbPayload},
    {"webp_cut_short",
     [] {
         const std::string whole = small_webp();
         return whole.substr(0, whole.size() / 2);
     },
     "", kWebpPayload},
};

class TextureImageRefusal : public testing::TestWithParam<RefusalCase> {};

// Every way a file can be unusable has its one text, from the probe when the header shows it and
// from the decode in every case; a refused image leaves nothing behind.
TEST_P(TextureImageRefusal, GivesItsText)
{
    const RefusalCase &c = GetParam();
    const std::string bytes = c.bytes();
    TextureImageProbe probe{7, 7, 7};
    std::string error = "stale";
    const bool probed = texture_image_probe(bytes.data(), bytes.size(), kAnyBudget, probe, error);
    if (*c.probe_error) {
        EXPECT_FALSE(probed);
        EXPECT_EQ(error, c.probe_error);
        EXPECT_EQ(probe.width, 0);
        EXPECT_EQ(probe.height, 0);
        EXPECT_EQ(probe.format, 0);
    } else {
        EXPECT_TRUE(probed) << error;
        EXPECT_EQ(error, "");
    }

    DecodedTextureImage image;
    image.width = image.height = 3;
    image.pixels.assign(36, 1);
    error = "stale";
    EXPECT_FALSE(texture_image_decode(bytes.data(), bytes.size(), kAnyBudget, image, error));
    EXPECT_EQ(error, c.decode_error);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.pixels.capacity(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextureImageRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST(TextureImageProbe, NullDataIsEmptyWhateverTheSize)
{
    TextureImageProbe probe{1, 1, 1};
    std::string error;
    EXPECT_FALSE(texture_image_probe(nullptr, 100, kAnyBudget, probe, error));
    EXPECT_EQ(error, "texture image is empty");
    EXPECT_EQ(probe.width, 0);
    DecodedTextureImage image;
    EXPECT_FALSE(texture_image_decode(nullptr, 100, kAnyBudget, image, error));
    EXPECT_EQ(error, "texture image is empty");
}

TEST(TextureImageProbe, ReadsSizeAndFormatOfEachKind)
{
    const Pixels pixels = pattern(5, 3, 7);
    struct Kind {
        std::string bytes;
        TextureImageFormat format;
    };
    const Kind kinds[] = {{png(5, 3, pixels), TEXTURE_IMAGE_PNG},
                          {jpeg(5, 3, pixels), TEXTURE_IMAGE_JPEG},
                          {lossless_webp(5, 3, pixels), TEXTURE_IMAGE_WEBP}};
    for (const Kind &kind : kinds) {
        TextureImageProbe probe{};
        std::string error = "stale";
        ASSERT_TRUE(texture_image_probe(kind.bytes.data(), kind.bytes.size(), 60, probe, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(probe.width, 5);
        EXPECT_EQ(probe.height, 3);
        EXPECT_EQ(probe.format, kind.format);
        // 5 x 3 x 4 = 60 bytes: one byte less of budget refuses it.
        EXPECT_FALSE(texture_image_probe(kind.bytes.data(), kind.bytes.size(), 59, probe, error));
        EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    }
}

// 4096 x 4096 x 4 is exactly 64 MiB: within any budget of 64 MiB or more, over one of a byte less;
// a budget of 0 refuses even a single pixel.
TEST(TextureImageBudget, ExactlySixtyFourMiBFitsAndNothingFitsZero)
{
    const std::string big = solid_png(4096, 4096);
    TextureImageProbe probe{};
    std::string error;
    for (std::uint64_t budget : {kMiB64, kMiB64 + 1, kAnyBudget}) {
        EXPECT_TRUE(texture_image_probe(big.data(), big.size(), budget, probe, error)) << budget << ": " << error;
        EXPECT_EQ(probe.width, 4096);
    }
    EXPECT_FALSE(texture_image_probe(big.data(), big.size(), kMiB64 - 1, probe, error));
    EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");

    DecodedTextureImage image;
    ASSERT_TRUE(texture_image_decode(big.data(), big.size(), kMiB64, image, error)) << error;
    EXPECT_EQ(image.width, 4096u);
    EXPECT_EQ(image.height, 4096u);
    ASSERT_EQ(image.pixels.size(), kMiB64);
    EXPECT_EQ(image.pixels.back(), 0x43);

    const std::string one = png(1, 1, pattern(1, 1, 0));
    EXPECT_FALSE(texture_image_probe(one.data(), one.size(), 0, probe, error));
    EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    EXPECT_FALSE(texture_image_decode(one.data(), one.size(), 0, image, error));
    EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    EXPECT_TRUE(image.pixels.empty());
}

// The image library keeps the codes of one Huffman table in room for 256: a table of 256 codes is
// sound (the image decodes as without it), one of 257 is refused above.
TEST(TextureImageGuards, AJpegHuffmanTableOf256CodesIsAccepted)
{
    const std::string plain = jpeg(8, 8, pattern(8, 8, 2));
    const std::string with_table = jpeg_with_unused_table(256);
    EXPECT_EQ(texture_image_stb_payload_problem(with_table.data(), with_table.size()), nullptr);
    DecodedTextureImage expected;
    DecodedTextureImage image;
    std::string error;
    ASSERT_TRUE(texture_image_decode(plain.data(), plain.size(), kAnyBudget, expected, error)) << error;
    ASSERT_TRUE(texture_image_decode(with_table.data(), with_table.size(), kAnyBudget, image, error)) << error;
    EXPECT_EQ(image.pixels, expected.pixels);
    const std::string refused = jpeg_with_unused_table(257);
    EXPECT_STREQ(texture_image_stb_payload_problem(refused.data(), refused.size()), kStbPayload);
}

// A PNG's image data may inflate to exactly what its header needs (a filter byte per row of each
// pass, and each row's bits rounded up to bytes) and not one byte more. The sizes here are worked
// out by hand.
TEST(TextureImageGuards, ImageDataMayInflateToWhatTheHeaderNeedsAndNotOneByteMore)
{
    struct Case {
        const char *what;
        int w, h, depth, colour_type;
        bool interlaced;
        std::size_t needed;
        std::uint8_t alpha; // of the decoded pixels, all zero data
    };
    const Case cases[] = {
        // 16 rows of a filter byte and 16 x 4 bytes.
        {"16 x 16 RGBA", 16, 16, 8, 6, false, 16 * (1 + 64), 0},
        // 5 rows of a filter byte and 13 bits in 2 bytes.
        {"13 x 5 one-bit grey", 13, 5, 1, 0, false, 5 * (1 + 2), 255},
        // The seven passes of 13 x 7: 2x1, 2x1, 4x1, 3x2, 7x2, 6x4 and 13x3 pixels of 4 bytes,
        // 9 + 9 + 17 + 26 + 58 + 100 + 159 bytes.
        {"13 x 7 RGBA interlaced", 13, 7, 8, 6, true, 378, 0},
        // 16-bit grey, 2 bytes a pixel. The passes of 3 x 3: 1x1, none, none, 1x1, 2x1, 1x2, 3x1.
        {"3 x 3 16-bit grey interlaced", 3, 3, 16, 0, true, 3 + 3 + 5 + 2 * 3 + 7, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string exact = png_of_image_data(c.w, c.h, c.depth, c.colour_type, c.interlaced,
                                                    std::string(c.needed, '\0'));
        DecodedTextureImage image;
        std::string error;
        ASSERT_TRUE(texture_image_decode(exact.data(), exact.size(), kAnyBudget, image, error)) << error;
        ASSERT_EQ(image.pixels.size(), std::size_t(c.w) * c.h * 4);
        EXPECT_EQ(image.pixels[3], c.alpha);
        EXPECT_EQ(image.pixels[0], 0);

        const std::string more = png_of_image_data(c.w, c.h, c.depth, c.colour_type, c.interlaced,
                                                   std::string(c.needed + 1, '\0'));
        EXPECT_FALSE(texture_image_decode(more.data(), more.size(), kAnyBudget, image, error));
        EXPECT_EQ(error, kInflatesPast);
    }
}

// Lossless files come back byte for byte, rows top to bottom (the patterns differ on every row).
TEST(TextureImagePixels, PngWithAlphaAndLosslessWebpComeBackExactly)
{
    const Pixels pixels = pattern(7, 5, 8);
    for (const std::string &file : {png(7, 5, pixels), lossless_webp(7, 5, pixels)}) {
        DecodedTextureImage image;
        std::string error = "stale";
        ASSERT_TRUE(texture_image_decode(file.data(), file.size(), kAnyBudget, image, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(image.width, 7u);
        EXPECT_EQ(image.height, 5u);
        EXPECT_EQ(image.pixels, pixels);
    }
}

// The overload for kept images gives the same pixels, sizes and errors as the vector one for every
// kind, and its pixels (256 x 256 x 4 = 256 KiB: a huge-page chunk) read back whole.
TEST(TextureImagePixels, KeptImageOverloadMatchesTheVectorOne)
{
    const Pixels pixels = pattern(256, 256, 4);
    const std::string files[] = {png(256, 256, pixels), jpeg(256, 256, pixels), lossless_webp(256, 256, pixels),
                                 png_with_short_data(16, 16, pattern(16, 16, 5))};
    for (const std::string &file : files) {
        DecodedTextureImage expected;
        std::string expected_error;
        const bool decodes = texture_image_decode(file.data(), file.size(), kAnyBudget, expected, expected_error);
        DecodedTexturePixels kept;
        kept.pixels.assign(16, 0xEE);
        std::string error = "stale";
        EXPECT_EQ(texture_image_decode(file.data(), file.size(), kAnyBudget, kept, error), decodes);
        EXPECT_EQ(error, expected_error);
        EXPECT_EQ(kept.width, expected.width);
        EXPECT_EQ(kept.height, expected.height);
        EXPECT_EQ(Pixels(kept.pixels.begin(), kept.pixels.end()), expected.pixels);
    }
    DecodedTexturePixels refused;
    std::string error;
    const std::string one = png(1, 1, pattern(1, 1, 0));
    EXPECT_FALSE(texture_image_decode(one.data(), one.size(), 0, refused, error));
    EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    EXPECT_TRUE(refused.pixels.empty());
}

TEST(TextureImagePixels, PngAlphaIsKeptEvenWhereFullyTransparent)
{
    const Pixels pixels = {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 9, 8, 7, 1};
    const std::string file = png(2, 2, pixels);
    DecodedTextureImage image;
    std::string error;
    ASSERT_TRUE(texture_image_decode(file.data(), file.size(), kAnyBudget, image, error)) << error;
    EXPECT_EQ(image.pixels, pixels);
}

// A JPEG has no alpha: every pixel is opaque. Its top half is white and its bottom half black, so
// the rows' order shows.
TEST(TextureImagePixels, JpegIsOpaqueTopToBottom)
{
    constexpr int kSide = 16;
    Pixels pixels(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[(y * kSide + x) * 4 + c] = c == 3 ? 0 : (y < kSide / 2 ? 255 : 0);
    const std::string file = jpeg(kSide, kSide, pixels);
    DecodedTextureImage image;
    std::string error;
    ASSERT_TRUE(texture_image_decode(file.data(), file.size(), kAnyBudget, image, error)) << error;
    ASSERT_EQ(image.pixels.size(), pixels.size());
    for (size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255) << "pixel " << i / 4;
    EXPECT_GT(image.pixels[0], 200);
    EXPECT_LT(image.pixels[(kSide - 1) * kSide * 4], 50);
}

// The image library's flip switch is global; another part of the program setting it does not turn
// decoded textures upside down.
TEST(TextureImagePixels, RowsStayTopToBottomWhenTheLibraryWasAskedToFlip)
{
    const Pixels pixels = pattern(3, 4, 9);
    const std::string file = png(3, 4, pixels);
    stbi_set_flip_vertically_on_load(1);
    DecodedTextureImage image;
    std::string error;
    const bool ok = texture_image_decode(file.data(), file.size(), kAnyBudget, image, error);
    stbi_set_flip_vertically_on_load(0);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(image.pixels, pixels);
}

TEST(TextureImageDecode, ASuccessClearsTheErrorAndReplacesEarlierPixels)
{
    const std::string first = png(4, 4, pattern(4, 4, 10));
    const Pixels second_pixels = pattern(2, 1, 11);
    const std::string second = lossless_webp(2, 1, second_pixels);
    DecodedTextureImage image;
    std::string error = "stale";
    ASSERT_TRUE(texture_image_decode(first.data(), first.size(), kAnyBudget, image, error));
    error = "stale";
    ASSERT_TRUE(texture_image_decode(second.data(), second.size(), kAnyBudget, image, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(image.pixels, second_pixels);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PSX_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PSX_SANITIZED_BUILD 1
#endif
#endif

#ifndef PSX_SANITIZED_BUILD
// A lossless WebP of one pixel whose header claims w x h: the decoder allocates for the claim before
// it reads the pixels.
std::string lossless_webp_claiming(int w, int h)
{
    std::string file = lossless_webp(1, 1, pattern(1, 1, 12));
    constexpr std::size_t kSizeBits = 21; // after "RIFF", size, "WEBP", "VP8L", size, signature byte
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t(std::uint8_t(file[kSizeBits + i])) << (8 * i);
    bits = (bits & ~0x0FFFFFFFu) | std::uint32_t(w - 1) | std::uint32_t(h - 1) << 14;
    for (int i = 0; i < 4; ++i) file[kSizeBits + i] = static_cast<char>(bits >> (8 * i));
    return file;
}

// Decodes in a child whose address space leaves a few MiB free: the decode must say it ran out of
// memory (exit 3), not that the file is broken (exit 4) or crash. Each image needs a 64 MiB block,
// which the allocator maps afresh whatever earlier tests freed.
[[noreturn]] void decode_with_little_memory(const std::string &file)
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(5);
    std::fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (8u << 20);
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(5);
    DecodedTextureImage image;
    std::string error;
    error.reserve(64);
    const bool ok = texture_image_decode(file.data(), file.size(), kAnyBudget, image, error);
    std::_Exit(ok ? 0 : error == "texture image allocation failed" ? 3 : 4);
}
#endif

TEST(TextureImageDecodeDeathTest, ExhaustedMemoryIsReportedAsSuch)
{
#ifdef PSX_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string big_png = solid_png(4096, 4096);
    EXPECT_EXIT(decode_with_little_memory(big_png), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(decode_with_little_memory(lossless_webp_claiming(4096, 4096)), testing::ExitedWithCode(3), "");
#endif
}

} // namespace
