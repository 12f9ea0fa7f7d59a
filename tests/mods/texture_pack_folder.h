// A DuckStation-style pack folder the texture-pack install check accepts: one replacement of 1 x 1
// texels, stored as a 1 x 1 PNG.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace mods_test {

inline void write_valid_texture_pack(const std::filesystem::path &folder)
{
    static const char kPng[] =
        "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
        "\x00\x00\x00\x1F\x15\xC4\x89\x00\x00\x00\x0D\x49\x44\x41\x54\x78\x9C\x63\x10\x50\x30\xF8\x0F\x00\x02\x04"
        "\x01\x60\x8D\xBC\xBB\x71\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82";
    const std::filesystem::path replacements = folder / "replacements";
    std::filesystem::create_directories(replacements);
    std::ofstream(replacements / "texupload-C16-00000000000000A1-1x1-0-0-1x1.png", std::ios::binary)
        .write(kPng, sizeof kPng - 1);
}

} // namespace mods_test
