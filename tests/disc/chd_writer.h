// A small CHD v5 writer for tests: cdzs hunks (zstd, which chdman cannot write), a compressed
// map with CODEC0 and PARENT entries, and CD track metadata.
#pragma once

#include "cd_image_builder.h"
#include "disc/chd/chd.h"

#include <zstd.h>

#include <string>
#include <vector>

namespace disc_test {

class BitWriter {
public:
    void put(u64 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_.back() |= (u8)(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    const std::vector<u8> &bytes() const { return bytes_; }

private:
    std::vector<u8> bytes_;
    u64 used_ = 0;
};

inline void put_be(std::vector<u8> &out, std::size_t at, u64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + i] = (u8)(value >> (8 * (bytes - 1 - i)));
}

inline void push_be(std::vector<u8> &out, u64 value, int bytes)
{
    out.resize(out.size() + bytes);
    put_be(out, out.size() - bytes, value, bytes);
}

inline u16 crc16_continue(u16 crc, const u8 *p, std::size_t n)
{
    while (n--) {
        crc ^= (u16)(*p++ << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? (u16)((crc << 1) ^ 0x1021) : (u16)(crc << 1);
    }
    return crc;
}

// Compresses one hunk of CD frames the cdzs way: sectors whose sync and parity are intact are
// stored with them zeroed and flagged in the ECC bitmap.
inline std::vector<u8> encode_cdzs_hunk(const u8 *hunk, u32 frames)
{
    std::vector<u8> bitmap((frames + 7) / 8, 0), sectors, subcode;
    for (u32 f = 0; f < frames; ++f) {
        const u8 *frame = hunk + (std::size_t)f * CD_FRAME_SIZE;
        std::vector<u8> sector(frame, frame + CD_SECTOR_SIZE);
        std::vector<u8> stripped = sector;
        std::memset(stripped.data(), 0, 12);
        std::memset(&stripped[0x81C], 0, 0x930 - 0x81C);
        std::vector<u8> rebuilt = stripped;
        chd_cd_rebuild_ecc(rebuilt.data());
        if (rebuilt == sector) {
            bitmap[f / 8] |= (u8)(1u << (f % 8));
            sector = stripped;
        }
        sectors.insert(sectors.end(), sector.begin(), sector.end());
        subcode.insert(subcode.end(), frame + CD_SECTOR_SIZE, frame + CD_FRAME_SIZE);
    }
    auto compress = [](const std::vector<u8> &in) {
        std::vector<u8> out(ZSTD_compressBound(in.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
        return out;
    };
    const auto base = compress(sectors), sub = compress(subcode);
    std::vector<u8> out = bitmap;
    push_be(out, base.size(), frames * CD_FRAME_SIZE < 65536 ? 2 : 3);
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
}

struct HandChd {
    u32 frames_per_hunk = 4;
    std::vector<u8> logical;            // whole hunks of 2448-byte frames
    std::vector<std::string> tracks;    // CHT2 texts
    std::vector<u32> parent_units;      // per hunk: 0xFFFFFFFF = stored, else a PARENT unit
};

inline std::vector<u8> write_hand_chd(const HandChd &image)
{
    const u32 hunk_bytes = image.frames_per_hunk * CD_FRAME_SIZE;
    const u32 hunks = (u32)(image.logical.size() / hunk_bytes);
    std::vector<u8> file(124, 0);

    // Metadata chain.
    const u64 meta_offset = file.size();
    for (std::size_t i = 0; i < image.tracks.size(); ++i) {
        const std::string &text = image.tracks[i];
        const std::size_t at = file.size();
        file.resize(at + 16);
        put_be(file, at, CDROM_TRACK_METADATA2_TAG, 4);
        file[at + 4] = 1;
        put_be(file, at + 5, text.size() + 1, 3);
        file.insert(file.end(), text.begin(), text.end());
        file.push_back(0);
        put_be(file, at + 8, i + 1 < image.tracks.size() ? file.size() : 0, 8);
    }

    // Hunk data, back to back, then the map.
    const u64 first_offset = file.size();
    BitWriter bits;
    // Huffman lengths: symbol 0 (CODEC0) and symbol 6 (PARENT), one bit each.
    for (u32 nibble : {1u, 1u, 0u, 0u, 0u, 0u, 0u, 1u, 1u, 1u, 0u, 6u})
        bits.put(nibble, 4);
    for (u32 h = 0; h < hunks; ++h)
        bits.put(image.parent_units[h] != 0xFFFFFFFFu, 1);
    u16 map_crc = 0xFFFF;
    u64 cur = first_offset;
    for (u32 h = 0; h < hunks; ++h) {
        u8 type = 0;
        u64 length = 0, offset = cur;
        u16 crc = 0;
        if (image.parent_units[h] != 0xFFFFFFFFu) {
            type = 6;
            offset = image.parent_units[h];
            bits.put(offset, 16);
        } else {
            const u8 *hunk = &image.logical[(std::size_t)h * hunk_bytes];
            const auto packed = encode_cdzs_hunk(hunk, image.frames_per_hunk);
            file.insert(file.end(), packed.begin(), packed.end());
            length = packed.size();
            crc = chd_crc16(hunk, hunk_bytes);
            bits.put(length, 24);
            bits.put(crc, 16);
            cur += length;
        }
        std::vector<u8> expanded(12);
        expanded[0] = type;
        put_be(expanded, 1, length, 3);
        put_be(expanded, 4, offset, 6);
        put_be(expanded, 10, crc, 2);
        map_crc = crc16_continue(map_crc, expanded.data(), expanded.size());
    }
    const u64 map_offset = file.size();
    push_be(file, bits.bytes().size(), 4);
    push_be(file, first_offset, 6);
    push_be(file, map_crc, 2);
    file.push_back(24); // length bits
    file.push_back(8);  // self bits
    file.push_back(16); // parent bits
    file.push_back(0);
    file.insert(file.end(), bits.bytes().begin(), bits.bytes().end());

    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, 5, 4);
    put_be(file, 16, CHD_MAKE_TAG('c', 'd', 'z', 's'), 4);
    put_be(file, 32, image.logical.size(), 8);
    put_be(file, 40, map_offset, 8);
    put_be(file, 48, image.tracks.empty() ? 0 : meta_offset, 8);
    put_be(file, 56, hunk_bytes, 4);
    put_be(file, 60, CD_FRAME_SIZE, 4);
    return file;
}

} // namespace disc_test
