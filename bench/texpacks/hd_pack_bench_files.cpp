/*
 * Writes temporary pack folders of generated PNGs and removes them when the process exits
 * normally. Each folder is registered for removal before its images are written, and the list of
 * folders is shared under a mutex. The encoded bytes go both to disk and back to the caller, so a
 * benchmark can decode exactly what the pack reads.
 */
#include "bench/texpacks/hd_pack_bench_files.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <stb_image_write.h>

namespace {

std::mutex s_roots_mutex;
std::vector<std::filesystem::path> s_roots;

void remove_roots()
{
    const std::lock_guard<std::mutex> lock(s_roots_mutex);
    for (const std::filesystem::path &root : s_roots) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}

void remove_at_exit(const std::filesystem::path &root)
{
    const std::lock_guard<std::mutex> lock(s_roots_mutex);
    // The handler is registered with the first root only, so one run at exit clears the whole
    // list.
    if (s_roots.empty()) std::atexit(remove_roots);
    s_roots.push_back(root);
}

void append_to_string(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

} // namespace

// A horizontal ramp over half the byte range with a little noise, so the PNG filters and deflate
// see what they would in a texture.
std::string hd_bench_png_file(int side, std::uint32_t seed)
{
    const size_t columns = static_cast<size_t>(side);
    std::vector<std::uint8_t> pixels(columns * columns * 4);
    std::uint32_t noise = seed * 2654435761u + 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        // With side 256 the ramp reaches 127 at column 255, and the top three noise bits add 0 to
        // 7, so the sum stays within a byte.
        pixels[i] = static_cast<std::uint8_t>((i / 4 % columns) * 128 / columns + (noise >> 29));
    }
    std::string out;
    if (!stbi_write_png_to_func(append_to_string, &out, side, side, 4, pixels.data(), side * 4)) std::abort();
    return out;
}

std::vector<std::uint16_t> hd_bench_patterned_vram()
{
    std::vector<std::uint16_t> vram(std::size_t(1024) * 512);
    for (std::size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
    return vram;
}

HdBenchPackFiles hd_bench_write_pack(const char *prefix, int side, std::uint32_t images, std::uint32_t texture)
{
    HdBenchPackFiles out;
    std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    out.root = pattern;
    remove_at_exit(out.root);
    for (std::uint32_t n = 1; n <= images; ++n) {
        out.bytes.push_back(hd_bench_png_file(side, n));
        char name[32];
        // Both numbers are hexadecimal: texture 0x1234 and n = 10 give "1234-a.png".
        std::snprintf(name, sizeof name, "%x-%x.png", texture, n);
        std::ofstream(out.root / name, std::ios::binary) << out.bytes.back();
    }
    return out;
}
