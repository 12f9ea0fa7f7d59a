// What the launcher window's tests share: standard error caught while a call runs, and small
// picture files made on the spot.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace launcher_window_test {

namespace fs = std::filesystem;

// What fn wrote to standard error (descriptor 2), read back from a file of this process.
inline std::string stderr_of(const std::function<void()> &fn)
{
    const std::string path = "stderr-" + std::to_string(getpid()) + ".txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(file, 2);
    close(file);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(path);
    return text.str();
}

inline void put_be32(std::string &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline void put_chunk(std::string &png, const char *type, const std::string &data)
{
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put_be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
}

// An RGBA PNG of width x height whose every pixel is rgba; with header_only the image data is left
// out (a file whose header alone must refuse it).
inline std::string solid_png(int width, int height, const unsigned char rgba[4], bool header_only = false)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x06\x00\x00\x00", 5);
    put_chunk(png, "IHDR", header);
    if (!header_only) {
        std::string row(1 + static_cast<size_t>(width) * 4, '\0');
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) row[1 + static_cast<size_t>(x) * 4 + c] = static_cast<char>(rgba[c]);
        std::string raw;
        raw.reserve(row.size() * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) raw += row;
        uLongf packed_size = compressBound(raw.size());
        std::string packed(packed_size, '\0');
        compress2(reinterpret_cast<Bytef *>(packed.data()), &packed_size, reinterpret_cast<const Bytef *>(raw.data()),
                  raw.size(), 1);
        packed.resize(packed_size);
        put_chunk(png, "IDAT", packed);
    }
    put_chunk(png, "IEND", "");
    return png;
}

inline void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace launcher_window_test
