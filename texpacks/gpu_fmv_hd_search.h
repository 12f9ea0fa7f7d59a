// Recognising a presented movie picture: its coarse brightness signature for one prepared movie and
// the search of that movie's stored frame signatures. Pure functions over the picture and the
// index, C++, for the FMV HD lookup, its tests and benchmark.
#pragma once

#include <cstdint>

#include "texpacks/gpu_fmv_hd_index.h"

namespace fmv_hd {

// Movies with more signature cells are never compared.
inline constexpr std::uint32_t kMaxCells = 4096;
// "No distance": nothing was compared.
inline constexpr std::uint32_t kNoDistance = UINT32_MAX;
// The vertical offsets a full search tries, added in turn to the movie's learned dy.
inline constexpr std::int32_t k_dys[] = {0, -8, 8, -16, 16, -4, 4};
inline constexpr int kSearchOffsets = sizeof k_dys / sizeof k_dys[0];

// The presented picture: width x height words, row stride = width, red in bits 16-23, green 8-15,
// blue 0-7; content_width is already within 1..width.
struct Picture {
    const std::uint32_t *pixels;
    int width;
    int height;
    int content_width;
};

// Which frames of a movie a search compares: source frames first..last (within the movie), the
// offsets tried (1: the learned dy only, up to kSearchOffsets) and the CD stream position.
struct SearchScope {
    std::int32_t first;
    std::int32_t last;
    int offsets;
    std::int32_t stream_lba;
    std::int32_t delivered_lba;
};

struct MovieBest {
    std::uint32_t distance = kNoDistance;
    std::int32_t frame = -1;
    std::int32_t dy = 0; // the offset that gave the distance
};

// The grid_w x grid_h cell means of the movie's compared area at vertical offset dy (reference
// pixels); false when the area at that offset leaves the picture.
bool picture_signature(const Picture &picture, const IndexHeader &header, std::int32_t dy, std::uint8_t *out);

// The mean absolute difference of two signatures of `cells` cells (integer division).
std::uint32_t signature_distance(const std::uint8_t *a, const std::uint8_t *b, std::uint32_t cells);

// The movie's smallest distance over the scope (the earliest frame, then the earliest offset, on a
// tie); no distance when the movie cannot be compared.
MovieBest search_movie(const Picture &picture, const Movie &movie, const SearchScope &scope);

} // namespace fmv_hd
