// The brightness signature of a presented picture and the search of one movie's frames: the
// integer arithmetic of the compared area and its cells, the distance, the offsets tried, and the
// frames a version 3 movie lets take part.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "gpu_fmv_hd_fixtures.h"
#include "texpacks/gpu_fmv_hd_search.h"

using fmv_hd::IndexHeader;
using fmv_hd::Movie;
using fmv_hd::Picture;
using fmv_hd::SearchScope;

namespace {

IndexHeader whole_picture(std::uint32_t grid_w, std::uint32_t grid_h)
{
    IndexHeader h;
    h.frame_count = 1;
    h.grid_w = grid_w;
    h.grid_h = grid_h;
    h.hd_per_frame = 1;
    return h;
}

std::vector<std::uint8_t> signature_of(const Picture &p, const IndexHeader &h, std::int32_t dy = 0)
{
    std::vector<std::uint8_t> out(h.grid_w * h.grid_h, 0xEE);
    EXPECT_TRUE(fmv_hd::picture_signature(p, h, dy, out.data()));
    return out;
}

TEST(FmvHdSignature, LumaIsTheWeightedIntegerMeanOfEachCell)
{
    // (77 R + 150 G + 29 B) >> 8 per pixel: red 255 -> 76, green 255 -> 149, blue 255 -> 28.
    const struct {
        std::uint32_t pixel;
        std::uint8_t luma;
    } cases[] = {{0xFF0000, 76}, {0x00FF00, 149}, {0x0000FF, 28}, {0xFFFFFF, 255}, {0x010101, 1}, {0xFF000000, 0}};
    for (const auto &c : cases) {
        const std::vector<std::uint32_t> pixels(8 * 4, c.pixel);
        EXPECT_EQ(signature_of(Picture{pixels.data(), 8, 4, 8}, whole_picture(2, 2)),
                  std::vector<std::uint8_t>(4, c.luma))
            << std::hex << c.pixel;
    }
    // A cell of red and green pixels: (76 + 149) / 2 = 112 (the mean of the pixels' luma, truncated).
    const std::vector<std::uint32_t> mixed = {0xFF0000, 0x00FF00};
    EXPECT_EQ(signature_of(Picture{mixed.data(), 2, 1, 2}, whole_picture(1, 1)), std::vector<std::uint8_t>{112});
}

TEST(FmvHdSignature, TheComparedAreaAndCellBoundsFollowTheReference)
{
    // A 10 x 6 picture of which 8 columns are content; each pixel's grey is 10 x row + column.
    std::vector<std::uint32_t> pixels(10 * 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) pixels[y * 10 + x] = fmv_test::grey_pixel(static_cast<std::uint8_t>(10 * y + x));
    IndexHeader h = whole_picture(3, 2);
    h.region_w = 4; // cw = 4 x 8 / 8 = 4
    h.ref_w = 8;
    h.region_x = -1; // x0 = (8 - 4) / 2 = 2
    h.region_h = 3;  // ch = 6 x 3 / 6 = 3
    h.ref_h = 6;
    h.region_y = 1; // y0 = (1 + dy) x 6 / 6
    // Columns 2..3, 3..4, 4..6; rows 1..2 and 2..4 (floor(r x 3 / 2)).
    EXPECT_EQ(signature_of(Picture{pixels.data(), 10, 6, 8}, h), (std::vector<std::uint8_t>{12, 13, 14, 27, 28, 29}));
    EXPECT_EQ(signature_of(Picture{pixels.data(), 10, 6, 8}, h, 1), (std::vector<std::uint8_t>{22, 23, 24, 37, 38, 39}));
    // region_x 5 of 8: x0 = 5 x 8 / 8 = 5, moved left to 8 - 4 = 4 so that the area stays inside.
    h.region_x = 5;
    EXPECT_EQ(signature_of(Picture{pixels.data(), 10, 6, 8}, h), (std::vector<std::uint8_t>{14, 15, 16, 29, 30, 31}));
    // A centred row: yo = (6 - 3) / 2 = 1.
    h.region_y = -1;
    h.region_x = 0;
    EXPECT_EQ(signature_of(Picture{pixels.data(), 10, 6, 8}, h), (std::vector<std::uint8_t>{10, 11, 12, 25, 26, 27}));
}

TEST(FmvHdSignature, OutOfRangeAreasTakeTheWholeContent)
{
    std::vector<std::uint32_t> pixels(4 * 2);
    for (int i = 0; i < 8; ++i) pixels[i] = fmv_test::grey_pixel(static_cast<std::uint8_t>(i * 10));
    IndexHeader h = whole_picture(2, 1);
    h.region_w = 9; // cw 9 x 4 / 4 = 9 > content: all of it
    h.ref_w = 4;
    h.region_h = 0; // ch 0: the whole height
    EXPECT_EQ(signature_of(Picture{pixels.data(), 4, 2, 4}, h), (std::vector<std::uint8_t>{25, 45}));
}

TEST(FmvHdSignature, EmptyCellsAreZero)
{
    const std::vector<std::uint32_t> pixels(2 * 2, fmv_test::grey_pixel(200));
    // Four columns over two pixels: bounds 0, 0, 1, 1, 2: the first and third cells are empty.
    EXPECT_EQ(signature_of(Picture{pixels.data(), 2, 2, 2}, whole_picture(4, 1)),
              (std::vector<std::uint8_t>{0, 200, 0, 200}));
}

TEST(FmvHdSignature, AnOffsetThatLeavesThePictureIsSkipped)
{
    const std::vector<std::uint32_t> pixels(8 * 8, 0);
    IndexHeader h = whole_picture(1, 1);
    h.region_h = 4;
    h.region_y = 2;
    std::uint8_t out[1];
    EXPECT_TRUE(fmv_hd::picture_signature(Picture{pixels.data(), 8, 8, 8}, h, -2, out));
    EXPECT_FALSE(fmv_hd::picture_signature(Picture{pixels.data(), 8, 8, 8}, h, -3, out)) << "y0 -1";
    EXPECT_TRUE(fmv_hd::picture_signature(Picture{pixels.data(), 8, 8, 8}, h, 2, out));
    EXPECT_FALSE(fmv_hd::picture_signature(Picture{pixels.data(), 8, 8, 8}, h, 3, out)) << "y0 + ch = 9";
}

TEST(FmvHdSignature, TheDistanceIsTheSumOfDifferencesOverTheCellCount)
{
    const std::uint8_t a[3] = {10, 20, 255};
    const std::uint8_t b[3] = {11, 19, 0};
    EXPECT_EQ(fmv_hd::signature_distance(a, b, 3), (1u + 1 + 255) / 3);
    EXPECT_EQ(fmv_hd::signature_distance(a, b, 2), 1u);
    const std::uint8_t c[3] = {11, 20, 255};
    EXPECT_EQ(fmv_hd::signature_distance(a, c, 3), 0u) << "1 / 3 truncates";
}

// ---- One movie's search ----

Movie uniform_movie(const std::vector<std::uint8_t> &greys)
{
    Movie movie;
    movie.version = 2;
    movie.header = whole_picture(4, 4);
    movie.header.frame_count = static_cast<std::uint32_t>(greys.size());
    for (const std::uint8_t g : greys) movie.signatures.insert(movie.signatures.end(), 16, g);
    return movie;
}

SearchScope everything(const Movie &movie, int offsets = fmv_hd::kSearchOffsets)
{
    return SearchScope{0, static_cast<std::int32_t>(movie.header.frame_count - 1), offsets, 0, 0};
}

TEST(FmvHdSearchMovie, TheClosestFrameWinsAndTheEarliestOnATie)
{
    const std::vector<std::uint32_t> pixels = fmv_test::grey_picture(32, 16, 100);
    const Picture picture{pixels.data(), 32, 16, 32};
    const Movie movie = uniform_movie({10, 103, 97, 100, 100});
    fmv_hd::MovieBest best = fmv_hd::search_movie(picture, movie, everything(movie));
    EXPECT_EQ(best.frame, 3);
    EXPECT_EQ(best.distance, 0u);
    const Movie tie = uniform_movie({10, 103, 97, 200});
    best = fmv_hd::search_movie(picture, tie, everything(tie));
    EXPECT_EQ(best.frame, 1);
    EXPECT_EQ(best.distance, 3u);
    best = fmv_hd::search_movie(picture, tie, SearchScope{2, 3, 1, 0, 0});
    EXPECT_EQ(best.frame, 2) << "only frames 2..3 are compared";
}

// Version 3: a frame takes part only while the delivered sector lies in its stretch, and the movie
// only while the stream started inside its sectors.
TEST(FmvHdSearchMovie, Version3FramesTakePartByTheirSectors)
{
    const std::vector<std::uint32_t> pixels = fmv_test::grey_picture(32, 16, 100);
    const Picture picture{pixels.data(), 32, 16, 32};
    Movie movie = uniform_movie({100, 100, 100, 100});
    movie.version = 3;
    movie.sectors = {100, 110, 120, 130};
    movie.header.lba_first = 100;
    movie.header.lba_last = 200;
    const struct {
        std::int32_t stream_lba, delivered_lba, frame;
    } cases[] = {
        {100, 99, -1}, {100, 100, 0}, {150, 109, 0}, {150, 110, 1}, {150, 119, 1}, {200, 125, 2},
        {150, 130, 3}, {150, 5000, 3}, {99, 115, -1}, {201, 115, -1},
    };
    for (const auto &c : cases) {
        const fmv_hd::MovieBest best =
            fmv_hd::search_movie(picture, movie, SearchScope{0, 3, 7, c.stream_lba, c.delivered_lba});
        EXPECT_EQ(best.frame, c.frame) << c.stream_lba << " " << c.delivered_lba;
        EXPECT_EQ(best.distance, c.frame < 0 ? fmv_hd::kNoDistance : 0u);
    }
}

// Stripes of two greys, 20 rows each, aligned with the cells of a 320 x 240 reference whose compared
// area is rows 40..200 in 8 cell rows; `shift` moves the picture down.
std::vector<std::uint32_t> stripes(std::uint8_t dark, std::uint8_t light, int shift)
{
    std::vector<std::uint32_t> pixels(320 * 240);
    for (int y = 0; y < 240; ++y) {
        const std::uint8_t grey = ((y - shift + 400) / 20) % 2 ? light : dark;
        std::fill_n(pixels.begin() + y * 320, 320, fmv_test::grey_pixel(grey));
    }
    return pixels;
}

Movie stripe_movie(std::uint8_t dark, std::uint8_t light)
{
    Movie movie;
    movie.version = 2;
    movie.header = whole_picture(4, 8);
    movie.header.frame_count = 2;
    movie.header.region_w = 320;
    movie.header.region_h = 160;
    movie.header.ref_w = 320;
    movie.header.ref_h = 240;
    movie.header.region_y = 40;
    movie.signatures.assign(32, 0); // frame 0: black
    const std::vector<std::uint32_t> reference = stripes(dark, light, 0);
    std::vector<std::uint8_t> signature(32);
    EXPECT_TRUE(fmv_hd::picture_signature(Picture{reference.data(), 320, 240, 320}, movie.header, 0, signature.data()));
    movie.signatures.insert(movie.signatures.end(), signature.begin(), signature.end());
    return movie;
}

TEST(FmvHdSearchMovie, OffsetsAreTriedWhileTheBestIsAboveFourAndNotAfterAHopelessFirst)
{
    // Shifted by 8 rows, each cell mixes 8 rows of its neighbour's grey: the unshifted distance is
    // 8/20 of the greys' difference.
    const struct {
        std::uint8_t dark, light;
        std::uint32_t distance;
        std::int32_t dy;
    } table[] = {
        {100, 130, 0, 8},  // 12 at dy 0 (above 4, not above 27): +8 finds the exact match
        {100, 167, 0, 8},  // 26 at dy 0 (26.8: 26 in the dark cells, 27 in the light): still tried on
        {100, 110, 4, 0},  // 4 at dy 0: no other offset is tried
        {100, 175, 30, 0}, // 30 at dy 0: hopeless, no other offset is tried
    };
    for (const auto &c : table) {
        Movie movie = stripe_movie(c.dark, c.light);
        const std::vector<std::uint32_t> shifted = stripes(c.dark, c.light, 8);
        const fmv_hd::MovieBest best =
            fmv_hd::search_movie(Picture{shifted.data(), 320, 240, 320}, movie, everything(movie));
        EXPECT_EQ(best.distance, c.distance) << int(c.light);
        EXPECT_EQ(best.dy, c.dy) << int(c.light);
        EXPECT_EQ(best.frame, 1) << int(c.light);
        movie.dy = 8;
        EXPECT_EQ(fmv_hd::search_movie(Picture{shifted.data(), 320, 240, 320}, movie, everything(movie, 1)).distance, 0u)
            << "tracking compares at the learned dy only";
    }
}

TEST(FmvHdSearchMovie, OffsetsAreAddedToTheLearnedDyInTheirOrder)
{
    // The reference shifted by 16 matches at +16 from dy 0, or at -8 from a learned dy of 24.
    Movie movie = stripe_movie(100, 130);
    const std::vector<std::uint32_t> shifted = stripes(100, 130, 16);
    const Picture picture{shifted.data(), 320, 240, 320};
    EXPECT_EQ(fmv_hd::search_movie(picture, movie, everything(movie)).dy, 16);
    movie.dy = 24;
    const fmv_hd::MovieBest best = fmv_hd::search_movie(picture, movie, everything(movie));
    EXPECT_EQ(best.dy, 16);
    EXPECT_EQ(best.distance, 0u);
    EXPECT_EQ(fmv_hd::search_movie(picture, movie, everything(movie, 2)).dy, 16) << "dy + k_dys[1] = 24 - 8";
}

} // namespace
