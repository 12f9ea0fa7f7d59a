// Shared by the memory-card tests: a private card folder that is removed afterwards, a fresh card
// built by hand from the card format, the byte sequences of the card's commands, and file
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace card_test {

namespace fs = std::filesystem;

constexpr u32 kImage = 131072;
constexpr u32 kSector = 128;

// A folder of the test's own, removed with everything in it: below the current folder, or below
// another one and open for every user to enter and read (the current folder may be out of reach
// of the user "nobody").
class ScratchDir {
public:
    ScratchDir() : ScratchDir(fs::current_path(), false) {}
    ScratchDir(const fs::path &under, bool open_to_all)
    {
        std::string tmpl = (under / "cards.XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
        if (open_to_all)
            fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const fs::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// An unused card as the guest expects it, worked out from the format by hand: the checksum byte
// 127 of the header is 0x4D ^ 0x43 = 0x0E, of a free directory frame 0xA0 ^ 0xFF ^ 0xFF = 0xA0
// and of a broken-sector entry six 0xFF bytes = 0x00.
inline std::vector<u8> fresh_card_by_hand()
{
    std::vector<u8> card(kImage, 0xFF);
    std::fill(card.begin(), card.begin() + 64 * kSector, 0);
    card[0] = 0x4D;
    card[1] = 0x43;
    card[127] = 0x0E;
    for (u32 s = 1; s <= 15; ++s) {
        u8 *f = &card[s * kSector];
        f[0] = 0xA0;
        f[8] = f[9] = 0xFF;
        f[127] = 0xA0;
    }
    for (u32 s = 16; s <= 35; ++s) {
        u8 *f = &card[s * kSector];
        f[0] = f[1] = f[2] = f[3] = 0xFF;
        f[8] = f[9] = 0xFF;
        f[127] = 0x00;
    }
    std::copy(card.begin(), card.begin() + kSector, card.begin() + 63 * kSector);
    return card;
}

inline std::vector<u8> pattern(u8 seed)
{
    std::vector<u8> data(kSector);
    for (u32 i = 0; i < kSector; ++i)
        data[i] = (u8)(i * 37 + seed);
    return data;
}

inline u8 checksum(u16 sector, const std::vector<u8> &data)
{
    u8 x = (u8)(sector >> 8) ^ (u8)sector;
    for (u8 b : data)
        x ^= b;
    return x;
}

// 81 52 00 00 MSB LSB and zeros to the end code: 140 bytes.
inline std::vector<u8> read_command(u16 sector)
{
    std::vector<u8> bytes = {0x81, 0x52, 0x00, 0x00, (u8)(sector >> 8), (u8)sector};
    bytes.resize(140, 0x00);
    return bytes;
}

// 81 57 00 00 MSB LSB, the data, the checksum and three idle bytes: 138 bytes.
inline std::vector<u8> write_command(u16 sector, const std::vector<u8> &data, u8 sum)
{
    std::vector<u8> bytes(138, 0x00);
    bytes[0] = 0x81;
    bytes[1] = 0x57;
    bytes[4] = (u8)(sector >> 8);
    bytes[5] = (u8)sector;
    std::copy(data.begin(), data.begin() + kSector, bytes.begin() + 6);
    bytes[6 + kSector] = sum;
    return bytes;
}

inline std::vector<u8> file_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path &path, const std::vector<u8> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

inline std::vector<u8> sector_of(const std::vector<u8> &image, u32 sector)
{
    return std::vector<u8>(image.begin() + sector * kSector, image.begin() + (sector + 1) * kSector);
}

} // namespace card_test
