#include "texpacks/gpu_fmv_hd_search.h"

namespace fmv_hd {

namespace {

// Full search: later offsets are tried only while the best is above kGoodEnough, and not at all when
// the first offset's best is above kHopeless (the picture is not this movie at any offset).
constexpr std::uint32_t kGoodEnough = 4;
constexpr std::uint32_t kHopeless = 27;

// The compared area in picture pixels.
struct Area {
    std::int64_t x0;
    std::int64_t y0;
    std::int64_t cw;
    std::int64_t ch;
};

bool compared_area(const Picture &picture, const IndexHeader &h, std::int32_t dy, Area &area)
{
    const std::int64_t content_w = picture.content_width;
    const std::int64_t height = picture.height;
    const std::int64_t rw = h.ref_w ? std::int64_t(h.ref_w) : content_w;
    const std::int64_t rh = h.ref_h ? std::int64_t(h.ref_h) : height;
    area.cw = std::int64_t(h.region_w) * content_w / rw;
    area.ch = height * std::int64_t(h.region_h) / rh;
    if (area.cw < 1 || area.cw > content_w) area.cw = content_w;
    if (area.ch < 1 || area.ch > height) area.ch = height;
    area.x0 = h.region_x == -1 ? (content_w - area.cw) / 2 : std::int64_t(h.region_x) * content_w / rw;
    if (area.x0 + area.cw > content_w) area.x0 = content_w - area.cw;
    const std::int64_t yo = h.region_y == -1 ? (rh - std::int64_t(h.region_h)) / 2 : std::int64_t(h.region_y);
    area.y0 = (yo + dy) * height / rh;
    return area.y0 >= 0 && area.y0 + area.ch <= height;
}

std::uint32_t luma(std::uint32_t pixel)
{
    const std::uint32_t r = (pixel >> 16) & 0xFF;
    const std::uint32_t g = (pixel >> 8) & 0xFF;
    const std::uint32_t b = pixel & 0xFF;
    return (77 * r + 150 * g + 29 * b) >> 8;
}

// One row of cells: the luma sums of rows ys..ye, then their means.
void signature_row(const Picture &picture, const std::int64_t *col_edge, std::uint32_t grid_w, std::int64_t ys,
                   std::int64_t ye, std::uint8_t *out)
{
    std::uint64_t sums[kMaxGridSide] = {};
    for (std::int64_t y = ys; y < ye; ++y) {
        const std::uint32_t *row = picture.pixels + y * picture.width;
        for (std::uint32_t c = 0; c < grid_w; ++c) {
            std::uint32_t sum = 0;
            for (std::int64_t x = col_edge[c]; x < col_edge[c + 1]; ++x) sum += luma(row[x]);
            sums[c] += sum;
        }
    }
    for (std::uint32_t c = 0; c < grid_w; ++c) {
        const std::uint64_t count = std::uint64_t(ye - ys) * std::uint64_t(col_edge[c + 1] - col_edge[c]);
        out[c] = count ? static_cast<std::uint8_t>(sums[c] / count) : 0;
    }
}

// Version 3: frame f is the one playing when the delivered sector lies in its stretch of the stream.
bool frame_takes_part(const Movie &movie, std::int32_t f, std::int32_t delivered_lba)
{
    if (movie.version != 3) return true;
    const std::size_t next = std::size_t(f) + 1;
    return movie.sectors[f] <= delivered_lba && (next == movie.sectors.size() || movie.sectors[next] > delivered_lba);
}

bool movie_comparable(const Movie &movie, const SearchScope &scope)
{
    const IndexHeader &h = movie.header;
    if (h.grid_w * h.grid_h > kMaxCells) return false;
    return movie.version != 3 || (scope.stream_lba >= h.lba_first && scope.stream_lba <= h.lba_last);
}

void compare_frames(const Movie &movie, const SearchScope &scope, const std::uint8_t *signature, std::int32_t dy,
                    MovieBest &best)
{
    const std::uint32_t cells = movie.header.grid_w * movie.header.grid_h;
    for (std::int32_t f = scope.first; f <= scope.last; ++f) {
        if (!frame_takes_part(movie, f, scope.delivered_lba)) continue;
        const std::uint32_t d = signature_distance(signature, movie.signatures.data() + std::size_t(f) * cells, cells);
        if (d < best.distance) best = MovieBest{d, f, dy};
    }
}

} // namespace

bool picture_signature(const Picture &picture, const IndexHeader &header, std::int32_t dy, std::uint8_t *out)
{
    Area area{};
    if (!compared_area(picture, header, dy, area)) return false;
    std::int64_t col_edge[kMaxGridSide + 1];
    for (std::uint32_t c = 0; c <= header.grid_w; ++c) col_edge[c] = area.x0 + std::int64_t(c) * area.cw / header.grid_w;
    for (std::uint32_t r = 0; r < header.grid_h; ++r) {
        const std::int64_t ys = area.y0 + std::int64_t(r) * area.ch / header.grid_h;
        const std::int64_t ye = area.y0 + std::int64_t(r + 1) * area.ch / header.grid_h;
        signature_row(picture, col_edge, header.grid_w, ys, ye, out + std::size_t(r) * header.grid_w);
    }
    return true;
}

std::uint32_t signature_distance(const std::uint8_t *a, const std::uint8_t *b, std::uint32_t cells)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < cells; ++i) sum += static_cast<std::uint32_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return cells ? sum / cells : 0;
}

// An offset whose area leaves the picture gives no distance; the first offset's hopelessness is
// judged only on a distance it gave, so a learned dy that no longer fits a picture of another height
// does not shut the movie out of the other offsets.
MovieBest search_movie(const Picture &picture, const Movie &movie, const SearchScope &scope)
{
    MovieBest best;
    if (!movie_comparable(movie, scope)) return best;
    std::uint8_t signature[kMaxCells];
    for (int i = 0; i < scope.offsets; ++i) {
        const std::int32_t dy = movie.dy + k_dys[i];
        if (!picture_signature(picture, movie.header, dy, signature)) continue;
        compare_frames(movie, scope, signature, dy, best);
        if (best.distance <= kGoodEnough || (i == 0 && best.distance > kHopeless)) break;
    }
    return best;
}

} // namespace fmv_hd
