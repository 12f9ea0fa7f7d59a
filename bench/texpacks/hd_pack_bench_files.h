// A hash-keyed pack folder of PNGs for the pack benchmarks, written once and removed at exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct HdBenchPackFiles {
    std::filesystem::path root;
    std::vector<std::string> bytes;
};

// A 1024 x 512 VRAM image whose words all differ from their neighbours, so a hash over the wrong
// words would show.
std::vector<std::uint16_t> hd_bench_patterned_vram();
// One PNG of side x side with texture-like pixels, different for every seed.
std::string hd_bench_png_file(int side, std::uint32_t seed);
// `images` PNGs of side x side with texture-like pixels, different in every image, named
// "<texture>-<n>.png" for n from 1, in a fresh folder under /tmp whose name starts with the prefix.
HdBenchPackFiles hd_bench_write_pack(const char *prefix, int side, std::uint32_t images, std::uint32_t texture);
