// What the DuckStation-style tracking, copy, match and usage tests share: packs made in temporary
// folders, a VRAM image whose words all differ from their neighbours, dumped images read back with
// stb_image, and the tracking invariants.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"

namespace duck_tracking_test {

namespace fs = std::filesystem;

constexpr std::uint64_t kVramWords = 1024 * 512;

inline fs::path fresh_dir()
{
    char pattern[] = "ducktracking.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::absolute(pattern);
}

// Every word differs from its neighbours, so a hash over the wrong words shows.
inline std::vector<u16> patterned_vram()
{
    std::vector<u16> vram(kVramWords);
    for (std::size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<u16>(i * 2654435761u >> 7);
    return vram;
}

struct PackCloser {
    void operator()(DuckTexturePack *pack) const { duck_texture_pack_destroy(pack); }
};
using PackPtr = std::unique_ptr<DuckTexturePack, PackCloser>;

struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t *at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

inline Decoded decode(const fs::path &path)
{
    Decoded out;
    int channels = 0;
    stbi_uc *pixels = stbi_load(path.c_str(), &out.width, &out.height, &channels, 4);
    EXPECT_NE(pixels, nullptr) << path << ": " << stbi_failure_reason();
    if (!pixels) return out;
    out.rgba.assign(pixels, pixels + static_cast<std::size_t>(out.width) * out.height * 4);
    stbi_image_free(pixels);
    return out;
}

inline PackPtr open_pack(const fs::path &root, const std::string &config = "")
{
    fs::create_directories(root / "replacements");
    if (!config.empty()) std::ofstream(root / "config.yaml") << config;
    DuckTexturePack *pack = nullptr;
    char error[256] = {};
    EXPECT_EQ(duck_texture_pack_create(root.c_str(), &pack, error, sizeof error), 1) << error;
    return PackPtr(pack);
}

inline bool same_rect(const duck_pack::Rect &a, const duck_pack::Rect &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

inline std::string text(const duck_pack::Rect &r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
           std::to_string(r.h) + ")";
}

inline std::vector<std::string> upload_rects(const DuckTexturePack &pack)
{
    std::vector<std::string> out;
    for (const duck_pack::Upload &upload : pack.uploads) out.push_back(text(upload.rect));
    return out;
}

// The tracking invariants: what uploads and page sources refer to is queued, the byte count is the
// sum over the queue, and the caps hold.
inline void expect_consistent(const DuckTexturePack &pack)
{
    std::set<const duck_pack::Source *> queued;
    std::uint64_t bytes = 0;
    for (const auto &source : pack.sources) {
        queued.insert(source.get());
        bytes += 2 * source->pixels.size();
    }
    EXPECT_EQ(pack.snapshot_bytes, bytes);
    for (const duck_pack::Upload &upload : pack.uploads) EXPECT_TRUE(queued.count(upload.source.get()));
    for (const duck_pack::PageSource &page : pack.page_sources) EXPECT_TRUE(queued.count(page.source.get()));
    EXPECT_LE(pack.uploads.size(), 8192u);
    EXPECT_LE(pack.sources.size(), 8192u);
}

} // namespace duck_tracking_test
