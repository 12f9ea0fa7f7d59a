/*
 * Turns an IndexLayout into index bytes, and colours into image files and in-memory pictures. A
 * test fills a layout, often through uniform_index, changes the values it cares about and passes
 * it to index_file; write_file then puts the bytes on disk, as it also does for the images of
 * write_frame. Nothing here checks a layout, so a test can write a header that contradicts its
 * signatures.
 */
#include "gpu_fmv_hd_fixtures.h"

#include <cstdlib>
#include <fstream>

#include "texture_image_fixtures.h"

namespace fmv_test {

namespace {

void put32(std::string &out, std::uint32_t v)
{
    // Lowest byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

IndexLayout uniform_index(const std::vector<std::uint8_t> &greys)
{
    IndexLayout layout;
    layout.frame_count = static_cast<std::uint32_t>(greys.size());
    for (const std::uint8_t grey : greys) layout.signatures.insert(layout.signatures.end(), layout.grid_w * layout.grid_h, grey);
    return layout;
}

std::string index_file(const IndexLayout &layout)
{
    std::string out = layout.magic.substr(0, 8);
    // A short magic is padded with spaces so that the numeric fields start at byte 8 whatever the
    // test chose.
    out.resize(8, ' ');
    for (const std::uint32_t v : {layout.frame_count, layout.grid_w, layout.grid_h, layout.hd_per_frame, layout.rate_num,
                                  layout.rate_den, layout.region_w, layout.region_h, layout.ref_w, layout.ref_h})
        put32(out, v);
    put32(out, static_cast<std::uint32_t>(layout.region_x));
    put32(out, static_cast<std::uint32_t>(layout.region_y));
    const bool v3 = layout.magic == "FMVHD003";
    if (v3) {
        put32(out, static_cast<std::uint32_t>(layout.lba_first));
        put32(out, static_cast<std::uint32_t>(layout.lba_last));
    }
    out.append(layout.signatures.begin(), layout.signatures.end());
    if (v3) {
        // f indexes sectors unchecked, so a table that is not empty needs at least frame_count
        // entries.
        for (std::uint32_t f = 0; f < layout.frame_count; ++f)
            put32(out, static_cast<std::uint32_t>(layout.sectors.empty() ? std::int32_t(10 * f) : layout.sectors[f]));
    }
    return out;
}

void write_file(const std::filesystem::path &path, const std::string &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file) std::abort();
}

void write_frame(const std::filesystem::path &movie, int frame, std::uint32_t rgb, bool jpeg, int w, int h)
{
    texpacks_test::Pixels rgba;
    for (int i = 0; i < w * h; ++i) {
        rgba.push_back(static_cast<std::uint8_t>(rgb >> 16));
        rgba.push_back(static_cast<std::uint8_t>(rgb >> 8));
        rgba.push_back(static_cast<std::uint8_t>(rgb));
        rgba.push_back(255);
    }
    char name[32];
    std::snprintf(name, sizeof name, "%06d.%s", frame, jpeg ? "jpg" : "png");
    write_file(movie / "frames" / name, jpeg ? texpacks_test::jpeg(w, h, rgba) : texpacks_test::png(w, h, rgba));
}

std::uint32_t frame_colour(int movie, int frame)
{
    // Movie 1, frame 2 gives red 100, green 16, blue 128. Green repeats after 32 frames. The fixed
    // blue keeps the colour from being 0, which the tests read as no frame.
    return std::uint32_t(40 + 60 * movie) << 16 | std::uint32_t(8 * frame % 256) << 8 | 0x80;
}

std::uint32_t grey_pixel(std::uint8_t grey) { return std::uint32_t(grey) * 0x010101u; }

std::vector<std::uint32_t> grey_picture(int w, int h, std::uint8_t grey)
{
    return std::vector<std::uint32_t>(std::size_t(w) * h, grey_pixel(grey));
}

} // namespace fmv_test
