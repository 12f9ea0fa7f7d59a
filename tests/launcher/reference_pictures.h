// Test helper: pictures of the launcher's screens compared with reference PNGs kept in the
// repository, with one tolerance for every such comparison.
#pragma once

#include <string>
#include <vector>

namespace launcher_test {

// A picture matches when at most 0.5 % of its pixels differ by more than 24 in some channel: Mesa's
// llvmpipe draws the same frame every time, the margin covers updates of the font rasteriser.
constexpr int kChannelTolerance = 24;
constexpr double kDifferingShare = 0.005;

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb; // rows top first, three bytes a pixel
    const unsigned char *at(int x, int y) const { return rgb.data() + ((size_t)y * (size_t)w + (size_t)x) * 3; }
};

// The PNG at path as RGB; an empty picture when it cannot be read.
Picture load_picture(const std::string &path);
// Writes the picture as a PNG; whether it was written.
bool save_picture(const std::string &path, const Picture &picture);
// The share of pixels that differ by more than the tolerance in some channel; two pictures of the
// same size only.
double differing_share(const Picture &a, const Picture &b);

} // namespace launcher_test
