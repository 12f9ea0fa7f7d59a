// FMV HD folders written by the tests: "index.bin" files from chosen header values and signatures,
// numbered frame images of one colour each, "liste.txt", and pictures of uniform grey (every
// signature cell then equals the grey) or of grey stripes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fmv_test {

struct IndexLayout {
    std::string magic = "FMVHD003";
    std::uint32_t frame_count = 0;
    std::uint32_t grid_w = 4;
    std::uint32_t grid_h = 4;
    std::uint32_t hd_per_frame = 1;
    std::uint32_t rate_num = 0;
    std::uint32_t rate_den = 0;
    // The whole picture by default.
    std::uint32_t region_w = 0;
    std::uint32_t region_h = 0;
    std::uint32_t ref_w = 0;
    std::uint32_t ref_h = 0;
    std::int32_t region_x = 0;
    std::int32_t region_y = 0;
    std::int32_t lba_first = 0;
    std::int32_t lba_last = 1000000;
    std::vector<std::uint8_t> signatures; // frame_count x grid_w x grid_h
    std::vector<std::int32_t> sectors;    // version 3; empty: frame f starts at sector 10 x f
};

// A version 3 index whose frame f has every cell equal to greys[f].
IndexLayout uniform_index(const std::vector<std::uint8_t> &greys);

// The file's bytes: the header (64 bytes for "FMVHD003", else 56), the signatures and, for
// "FMVHD003", the sector table.
std::string index_file(const IndexLayout &layout);

void write_file(const std::filesystem::path &path, const std::string &bytes);

// <movie>/frames/NNNNNN.png (or .jpg): w x h of one colour (red, green, blue).
void write_frame(const std::filesystem::path &movie, int frame, std::uint32_t rgb, bool jpeg = false, int w = 16,
                 int h = 8);
// The colour the tests give high-resolution frame n of movie m.
std::uint32_t frame_colour(int movie, int frame);

// A picture of one grey (every signature cell equals it) and its pixel.
std::vector<std::uint32_t> grey_picture(int w, int h, std::uint8_t grey);
std::uint32_t grey_pixel(std::uint8_t grey);

} // namespace fmv_test
