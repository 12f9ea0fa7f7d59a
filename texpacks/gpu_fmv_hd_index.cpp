/*
 * Turns the movie list and the binary index files into Movie records held in memory. load_movies
 * takes the names in list order, reads each index and passes it to parse_index, which checks the
 * header, sizes and sector table before it reports success. A refused movie is skipped without
 * using up a slot or any of the shared byte budget. List order sets each movie's position in the
 * result, which the search uses to settle ties.
 */
#include "texpacks/gpu_fmv_hd_index.h"

#include <cstring>
#include <new>

#include "config/input_file.h"
#include "core/psx_le.h"

namespace fmv_hd {

namespace {

// Exactly eight bytes with no terminator, so sizeof is the length to compare.
const char kMagicV3[8] = {'F', 'M', 'V', 'H', 'D', '0', '0', '3'};
const char kMagicV2[8] = {'F', 'M', 'V', 'H', 'D', '0', '0', '2'};

// 0 when the magic is neither version (or version 2 without the legacy switch).
int index_version(const std::uint8_t *bytes, bool legacy)
{
    if (std::memcmp(bytes, kMagicV3, sizeof kMagicV3) == 0) return 3;
    if (legacy && std::memcmp(bytes, kMagicV2, sizeof kMagicV2) == 0) return 2;
    return 0;
}

// Keeps the bit pattern: four FF bytes become -1, which the region fields use for centred.
std::int32_t signed_at(const std::uint8_t *bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(psx_le32_get(bytes + offset));
}

// Reads up to byte 56, or 64 for version 3, without checks; parse_body has already compared the
// size. Version 2 leaves both sector fields at 0.
IndexHeader read_header(const std::uint8_t *bytes, int version)
{
    IndexHeader h;
    h.frame_count = psx_le32_get(bytes + 8);
    h.grid_w = psx_le32_get(bytes + 12);
    h.grid_h = psx_le32_get(bytes + 16);
    h.hd_per_frame = psx_le32_get(bytes + 20);
    h.rate_num = psx_le32_get(bytes + 24);
    h.rate_den = psx_le32_get(bytes + 28);
    h.region_w = psx_le32_get(bytes + 32);
    h.region_h = psx_le32_get(bytes + 36);
    h.ref_w = psx_le32_get(bytes + 40);
    h.ref_h = psx_le32_get(bytes + 44);
    h.region_x = signed_at(bytes, 48);
    h.region_y = signed_at(bytes, 52);
    if (version == 3) {
        h.lba_first = signed_at(bytes, 56);
        h.lba_last = signed_at(bytes, 60);
    }
    return h;
}

// Widening to 64 bits keeps a large unsigned field large: 4294967295 is refused, not taken for -1.
bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

bool header_valid(const IndexHeader &h, int version)
{
    // The product is formed in 64 bits. As hd_per_frame is at least 1, its limit also bounds
    // frame_count, so frame numbers fit a signed 32-bit integer.
    const bool frames = h.frame_count >= 1 && in_range(h.hd_per_frame, 1, kMaxHdPerFrame) &&
                        std::uint64_t(h.frame_count) * h.hd_per_frame <= kMaxHdFrames;
    const bool grid = in_range(h.grid_w, 1, kMaxGridSide) && in_range(h.grid_h, 1, kMaxGridSide);
    // Zero passes for the region and reference sizes; only the grid sides must be at least 1.
    const bool area = h.region_w <= kMaxRegionSide && h.region_h <= kMaxRegionSide && h.ref_w <= kMaxRegionSide &&
                      h.ref_h <= kMaxRegionSide && in_range(h.region_x, -1, kMaxRegionSide) &&
                      in_range(h.region_y, -1, kMaxRegionSide);
    const bool sectors = version != 3 || (h.lba_first >= 0 && h.lba_first <= h.lba_last);
    return frames && grid && area && sectors;
}

// The sector table: each entry at most kMaxSector and above the one before.
bool read_sectors(const std::uint8_t *bytes, std::uint32_t count, std::vector<std::int32_t> &out)
{
    // The caller has already checked that the table lies inside the file, so count cannot force an
    // oversized allocation. On false, out is left partly filled and parse_index clears it.
    out.resize(count);
    for (std::uint32_t f = 0; f < count; ++f) {
        out[f] = signed_at(bytes, std::size_t(f) * 4);
        if (out[f] > kMaxSector || (f > 0 && out[f] <= out[f - 1])) return false;
    }
    return true;
}

bool parse_body(const std::uint8_t *bytes, std::size_t size, bool legacy, std::uint64_t budget_used, Movie &out)
{
    // Also makes the eight magic bytes readable for index_version.
    if (size < kHeaderBytesV2) return false;
    const int version = index_version(bytes, legacy);
    const std::size_t header_bytes = version == 3 ? kHeaderBytesV3 : kHeaderBytesV2;
    if (version == 0 || size < header_bytes) return false;
    const IndexHeader h = read_header(bytes, version);
    if (!header_valid(h, version)) return false;
    // Cannot overflow with the header limits. 1000 frames of 16 x 12 need 192000 signature bytes,
    // plus 4000 for a version 3 table.
    const std::uint64_t signature_bytes = std::uint64_t(h.frame_count) * h.grid_w * h.grid_h;
    const std::uint64_t table_bytes = version == 3 ? std::uint64_t(h.frame_count) * 4 : 0;
    const std::uint64_t needed = signature_bytes + table_bytes;
    // Written as subtractions so no sum can wrap; needed is compared with the whole budget first,
    // which keeps the last subtraction from going below zero. Extra bytes at the end of the file
    // are accepted.
    if (needed > size - header_bytes || needed > kIndexBudgetBytes || budget_used > kIndexBudgetBytes - needed)
        return false;
    const std::uint8_t *signatures = bytes + header_bytes;
    // The sector table follows the last signature.
    if (version == 3 && !read_sectors(signatures + signature_bytes, h.frame_count, out.sectors)) return false;
    out.signatures.assign(signatures, signatures + signature_bytes);
    out.header = h;
    out.version = version;
    out.dy = 0;
    return true;
}

// A NUL byte would cut the name short when the path reaches the kernel, naming another folder.
bool skipped_line(std::string_view line)
{
    // The explicit length 4 keeps the NUL in the set; without it the view would end before that
    // character.
    constexpr std::string_view kRefused("/\\:\0", 4);
    return line.empty() || line.front() == '#' || line.find_first_of(kRefused) != std::string_view::npos ||
           line == "." || line == "..";
}

bool load_movie(const std::string &folder, bool legacy, std::uint64_t budget_used, Movie &out)
{
    std::string bytes;
    if (!psx::read_input_file(folder + "/index.bin", kMaxFileBytes, bytes)) return false;
    if (!parse_index(bytes.data(), bytes.size(), legacy, budget_used, out)) return false;
    // Set after parsing, because parse_index resets the whole record.
    out.folder = folder;
    return true;
}

} // namespace

// Equals the size parse_body checks against the budget, so the running total in load_movies stays
// within it.
std::uint64_t index_bytes(const Movie &movie) { return movie.signatures.size() + movie.sectors.size() * 4; }

// Running out of memory while copying the tables counts as a refusal, so one large index does not
// end the loading of the others.
bool parse_index(const void *data, std::size_t size, bool legacy, std::uint64_t budget_used, Movie &out)
{
    out = Movie{};
    bool parsed = false;
    try {
        parsed = data && parse_body(static_cast<const std::uint8_t *>(data), size, legacy, budget_used, out);
    } catch (const std::bad_alloc &) {
        parsed = false;
    }
    if (!parsed) out = Movie{};
    return parsed;
}

std::vector<std::string> list_movie_names(std::string_view text)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    // The end position itself is allowed and gives one empty line, which is skipped. "a\r\nb"
    // splits into "a", an empty line and "b", so both line ending styles work; spaces are kept as
    // part of a name.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (!skipped_line(line)) names.emplace_back(line);
        at = end + 1;
    }
    return names;
}

std::vector<Movie> load_movies(const std::string &root, bool legacy)
{
    std::vector<Movie> movies;
    std::string list;
    if (!psx::read_input_file(root + "/liste.txt", kMaxFileBytes, list)) return movies;
    std::uint64_t budget_used = 0;
    for (const std::string &name : list_movie_names(list)) {
        // Counts loaded movies, not listed names, so broken entries do not take up the limit.
        if (movies.size() == kMaxMovies) break;
        const std::string folder = root + "/" + name;
        if (folder.size() >= kMaxPathBytes) continue;
        Movie movie;
        // With two 30 MiB indexes loaded, a third of that size is refused, but a later one of 3
        // MiB still fits.
        if (!load_movie(folder, legacy, budget_used, movie)) continue;
        budget_used += index_bytes(movie);
        movies.push_back(std::move(movie));
    }
    return movies;
}

} // namespace fmv_hd
