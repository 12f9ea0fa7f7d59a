// "index.bin" and "liste.txt": any bytes give a movie within the rules, or a refusal, never a crash;
// a list gives only names that stay inside the FMV HD folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "texpacks/gpu_fmv_hd_index.h"

namespace {

void check_movie(const fmv_hd::Movie &movie, std::uint64_t budget_used)
{
    const fmv_hd::IndexHeader &h = movie.header;
    const std::uint64_t cells = std::uint64_t(h.grid_w) * h.grid_h;
    if (movie.signatures.size() != h.frame_count * cells) std::abort();
    if (movie.version == 3 && movie.sectors.size() != h.frame_count) std::abort();
    if (fmv_hd::index_bytes(movie) + budget_used > fmv_hd::kIndexBudgetBytes) std::abort();
    if (std::uint64_t(h.frame_count) * h.hd_per_frame > fmv_hd::kMaxHdFrames || h.frame_count == 0) std::abort();
    for (std::size_t f = 1; f < movie.sectors.size(); ++f)
        if (movie.sectors[f] <= movie.sectors[f - 1]) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The first byte picks the legacy switch and how much of the budget is taken already.
    const std::uint8_t control = size ? data[0] : 0;
    const bool legacy = control & 1;
    const std::uint64_t budget_used = (control >> 1) * (fmv_hd::kIndexBudgetBytes / 128);
    const std::uint8_t *bytes = size ? data + 1 : data;
    const std::size_t length = size ? size - 1 : 0;
    fmv_hd::Movie movie;
    if (fmv_hd::parse_index(bytes, length, legacy, budget_used, movie)) check_movie(movie, budget_used);
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const std::string &name : fmv_hd::list_movie_names(text)) {
        if (name.empty() || name == "." || name == ".." || name.front() == '#' ||
            name.find_first_of(std::string_view("/\\:\0\r\n", 6)) != std::string::npos)
            std::abort();
    }
    return 0;
}
