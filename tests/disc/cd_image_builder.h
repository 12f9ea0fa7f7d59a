// Builds CD sectors and disc images for the disc tests: Mode 1 and Mode 2 sectors with correct
// sync, header, EDC and P/Q parity, and CD audio as a stereo sine wave.
#pragma once

#include "core/psx_types.h"
#include "disc/chd/chd.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace disc_test {

using Sector = std::vector<u8>; // 2352 bytes

inline u32 cd_edc(const u8 *p, std::size_t n)
{
    u32 crc = 0;
    while (n--) {
        crc ^= *p++;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0u);
    }
    return crc;
}

inline u8 to_bcd(u32 v) { return (u8)((v / 10) * 16 + v % 10); }

inline void put_le32(u8 *p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (u8)(v >> (8 * i));
}

inline void write_header(u8 *s, u32 lba, u8 mode)
{
    static const u8 sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(s, sync, 12);
    const u32 a = lba + 150;
    s[12] = to_bcd(a / 4500);
    s[13] = to_bcd((a / 75) % 60);
    s[14] = to_bcd(a % 75);
    s[15] = mode;
}

// Mode 1: user data at 16, EDC over 0..2063, eight zero bytes, then P and Q parity.
inline Sector mode1_sector(u32 lba, const u8 *user2048)
{
    Sector s(2352, 0);
    write_header(s.data(), lba, 1);
    std::memcpy(&s[16], user2048, 2048);
    put_le32(&s[2064], cd_edc(s.data(), 2064));
    chd_cd_rebuild_ecc(s.data());
    return s;
}

// Mode 2 Form 1: subheader twice at 16, user data at 24, EDC over 16..2071, P and Q parity
// computed with a zero header.
inline Sector mode2_form1_sector(u32 lba, const u8 *user2048, u8 submode = 0x08)
{
    Sector s(2352, 0);
    write_header(s.data(), lba, 2);
    const u8 sub[4] = {0, 0, submode, 0};
    std::memcpy(&s[16], sub, 4);
    std::memcpy(&s[20], sub, 4);
    std::memcpy(&s[24], user2048, 2048);
    put_le32(&s[2072], cd_edc(&s[16], 2056));
    chd_cd_rebuild_ecc(s.data());
    return s;
}

// Mode 2 Form 2: 2324 bytes of user data at 24, EDC over 16..2347, no parity. The subheader
// (file, channel, submode, coding) defaults to file 1's audio.
inline Sector mode2_form2_sector(u32 lba, const u8 *user2324, const u8 *subheader = nullptr)
{
    Sector s(2352, 0);
    write_header(s.data(), lba, 2);
    static const u8 kAudioSubheader[4] = {1, 0, 0x20 | 0x04, 0};
    const u8 *sub = subheader ? subheader : kAudioSubheader;
    std::memcpy(&s[16], sub, 4);
    std::memcpy(&s[20], sub, 4);
    std::memcpy(&s[24], user2324, 2324);
    put_le32(&s[2348], cd_edc(&s[16], 2332));
    return s;
}

// 588 stereo 16-bit little-endian samples of a sine wave, continuing across sectors.
inline Sector audio_sector(u32 index)
{
    Sector s(2352);
    for (u32 i = 0; i < 588; ++i) {
        const double t = (double)(index * 588 + i) / 44100.0;
        const s16 left = (s16)(12000 * std::sin(2 * M_PI * 440 * t));
        const s16 right = (s16)(9000 * std::sin(2 * M_PI * 660 * t));
        s[i * 4 + 0] = (u8)left;
        s[i * 4 + 1] = (u8)((u16)left >> 8);
        s[i * 4 + 2] = (u8)right;
        s[i * 4 + 3] = (u8)((u16)right >> 8);
    }
    return s;
}

// Deterministic filler bytes for user data.
inline std::vector<u8> pattern(std::size_t n, u32 seed)
{
    std::vector<u8> v(n);
    u32 x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (u8)x;
    }
    return v;
}

inline void append(std::vector<u8> &image, const Sector &s) { image.insert(image.end(), s.begin(), s.end()); }

} // namespace disc_test
