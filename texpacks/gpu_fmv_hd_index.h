// The FMV HD folder: "liste.txt" names the prepared movies, each movie folder holds "index.bin"
// (the brightness signatures of every source frame, and for version 3 the CD sector at which each
// frame starts) and its numbered high-resolution frames. Every file here is outside input: opened
// without blocking, regular files only, at most 64 MiB, and no bytes crash the parser. C++, for the
// FMV HD modules, their tests and fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fmv_hd {

// The most any one file read here may hold, and the index bytes all movies may hold together.
inline constexpr std::uint64_t kMaxFileBytes = 64u << 20;
inline constexpr std::uint64_t kIndexBudgetBytes = 64u << 20;
inline constexpr std::size_t kMaxMovies = 16;
// The root and each movie folder path must be shorter than this.
inline constexpr std::size_t kMaxPathBytes = 1024;

inline constexpr std::size_t kHeaderBytesV2 = 56;
inline constexpr std::size_t kHeaderBytesV3 = 64;
inline constexpr std::uint32_t kMaxGridSide = 64;
inline constexpr std::uint32_t kMaxHdPerFrame = 1073741823;
inline constexpr std::uint64_t kMaxHdFrames = 2147483615;
inline constexpr std::uint32_t kMaxRegionSide = 8192;
inline constexpr std::int32_t kMaxSector = 1073741824;

struct IndexHeader {
    std::uint32_t frame_count = 0;  // source frames
    std::uint32_t grid_w = 0;       // signature columns
    std::uint32_t grid_h = 0;       // signature rows
    std::uint32_t hd_per_frame = 0; // high-resolution frames per source frame
    std::uint32_t rate_num = 0;     // source frames per second (numerator); 0: no sub-frame timing
    std::uint32_t rate_den = 0;     // 0 taken as 1
    std::uint32_t region_w = 0;     // compared area, reference pixels
    std::uint32_t region_h = 0;
    std::uint32_t ref_w = 0; // reference picture; 0: the presented content width
    std::uint32_t ref_h = 0; // 0: the presented height
    std::int32_t region_x = 0; // -1: centred
    std::int32_t region_y = 0; // -1: centred
    std::int32_t lba_first = 0; // version 3: the movie's stream sectors
    std::int32_t lba_last = 0;
};

struct Movie {
    std::string folder;
    IndexHeader header;
    int version = 0;                         // 2 or 3
    std::vector<std::uint8_t> signatures;    // frame_count x grid_w x grid_h, row after row
    std::vector<std::int32_t> sectors;       // version 3: the sector each source frame starts at
    std::int32_t dy = 0;                     // learned vertical offset, reference pixels
};

// The bytes of an index kept in memory (signatures and sector table), which count against the
// shared budget.
std::uint64_t index_bytes(const Movie &movie);

// Parses one "index.bin". legacy: version 2 is accepted (PSX_FMV_HD_LEGACY "1"); budget_used: the
// index bytes of the movies already loaded. On refusal false, with out left empty.
bool parse_index(const void *data, std::size_t size, bool legacy, std::uint64_t budget_used, Movie &out);

// The movie folder names "liste.txt" lists, in order, without the lines that are skipped (empty,
// "#" comments, names with "/", "\" or ":", "." and "..").
std::vector<std::string> list_movie_names(std::string_view text);

// Reads "liste.txt" and the index of every listed movie below root; movies that cannot be loaded
// are skipped, and at most kMaxMovies are kept.
std::vector<Movie> load_movies(const std::string &root, bool legacy);

} // namespace fmv_hd
