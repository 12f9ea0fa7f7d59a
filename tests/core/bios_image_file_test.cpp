// The BIOS image reader leaves blocks of zeros unstored: whatever the buffer held before, it must
// read back as the file, and the word sum must be the sum of the whole file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/bios_image_file.h"

namespace {

// Each test builds the expected ROM bytes in memory, writes them to a file and loads that file
// into a buffer prefilled with 0xA5. The loaded bytes, the reported length and, in the
// parameterized test, the word sum are then checked against the in-memory image. The layouts place
// non-zero data in the first, last or scattered blocks, or in a single byte, and a separate test
// covers a file that ends early.
constexpr size_t kRom = 512 * 1024;
constexpr size_t kBlock = 4096;

struct Layout {
    const char *name;
    // Blocks of the image that hold bytes other than zero; the rest are zero.
    std::vector<size_t> filled_blocks;
    // One non-zero byte at this offset as well (kRom: none).
    size_t lone_byte;
};

// gtest finds this by argument-dependent lookup, so a failing parameter prints as its name.
void PrintTo(const Layout &layout, std::ostream *out) { *out << layout.name; }

std::vector<u8> image_of(const Layout &layout)
{
    std::vector<u8> image(kRom, 0);
    for (size_t block : layout.filled_blocks)
        for (size_t i = 0; i < kBlock; ++i)
            image[block * kBlock + i] = static_cast<u8>((block * kBlock + i) * 13 + 1);
    // kRom is one past the last offset, so it can stand for "none".
    if (layout.lone_byte < kRom)
        image[layout.lone_byte] = 0x80;
    return image;
}

u32 word_sum_of(const std::vector<u8> &image)
{
    u32 sum = 0;
    // Words are little-endian and the sum wraps at 32 bits. The size must be a multiple of 4,
    // because i + 3 is read unchecked.
    for (size_t i = 0; i < image.size(); i += 4)
        sum += u32(image[i]) | u32(image[i + 1]) << 8 | u32(image[i + 2]) << 16 | u32(image[i + 3]) << 24;
    return sum;
}

std::string write_image(const std::vector<u8> &image, const char *stem)
{
    const std::string path = std::filesystem::absolute(std::string(stem) + ".rom").string();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0)
        return {};
    return path;
}

class BiosImageZeroBlocks : public ::testing::TestWithParam<Layout> {};

TEST_P(BiosImageZeroBlocks, TheBufferReadsAsTheFileWhateverItHeldBefore)
{
    const std::vector<u8> image = image_of(GetParam());
    const std::string path = write_image(image, GetParam().name);
    ASSERT_FALSE(path.empty());
    std::vector<u8> rom(kRom, 0xA5); // an earlier image's bytes
    size_t got = 0;
    // A non-zero start exposes a sum that is left unset or added onto.
    u32 sum = 0x12345678;
    char why[64];
    ASSERT_EQ(psx_bios_file_load(path.c_str(), rom.data(), kRom, UINT64_MAX, &got, &sum, why, sizeof why),
              PSX_BIOS_FILE_LOADED)
        << why;
    EXPECT_EQ(got, kRom);
    EXPECT_TRUE(rom == image);
    EXPECT_EQ(sum, word_sum_of(image));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BiosImageZeroBlocks,
                         ::testing::Values(Layout{"all_zero", {}, kRom}, Layout{"first_block", {0}, kRom},
                                           Layout{"last_block", {kRom / kBlock - 1}, kRom},
                                           Layout{"scattered", {1, 2, 17, 64, 100}, kRom},
                                           Layout{"one_byte_in_a_zero_block", {3}, 5 * kBlock + 4095},
                                           Layout{"one_byte_at_the_start", {}, 0}),
                         [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

TEST(BiosImageFile, AShortFileLeavesZerosPastItsEnd)
{
    // 3 * 4096 + 10 = 12298 bytes, so the file ends 10 bytes into its fourth block.
    std::vector<u8> image(3 * kBlock + 10, 0x11);
    const std::string path = write_image(image, "short_image");
    ASSERT_FALSE(path.empty());
    std::vector<u8> rom(kRom, 0xA5);
    size_t got = 0;
    char why[64];
    EXPECT_EQ(psx_bios_file_load(path.c_str(), rom.data(), kRom, UINT64_MAX, &got, nullptr, why, sizeof why),
              PSX_BIOS_FILE_SHORT);
    EXPECT_EQ(got, image.size());
    // Padding the expected image to ROM size makes the comparison cover the tail, where 0xA5 must
    // be gone.
    image.resize(kRom, 0);
    EXPECT_TRUE(rom == image);
}

} // namespace
