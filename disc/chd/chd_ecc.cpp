// Sector rebuilding for CD codecs: the encoder drops the sync and the P/Q parity of sectors
// whose parity was correct, so they are regenerated here. Also the CRC-16 of hunks and maps.
#include "disc/chd/chd.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<u8, 256> make_mul2()
{
    std::array<u8, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = (u8)(((i << 1) ^ ((i & 0x80) ? 0x11D : 0)) & 0xFF);
    return t;
}
constexpr auto k_mul2 = make_mul2();

// Inverse of x -> x ^ mul2(x) in GF(2^8).
constexpr std::array<u8, 256> make_div3()
{
    std::array<u8, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i ^ k_mul2[i]] = (u8)i;
    return t;
}
constexpr auto k_div3 = make_div3();

constexpr std::array<u16, 256> make_crc16()
{
    std::array<u16, 256> t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
        t[i] = (u16)c;
    }
    return t;
}
constexpr auto k_crc16 = make_crc16();

constexpr u8 k_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr int kParityBase = 12;   // parity covers the sector from the header on
constexpr int kParityBytes = 2236;
constexpr int kPOffset = 0x81C;
constexpr int kQOffset = 0x8C8;

// Two parity bytes of one vector of the sector, read at base + index(k).
template <typename IndexFn>
void parity_pair(const u8 *sector, int count, IndexFn index, u8 &p0, u8 &p1)
{
    u8 a = 0, b = 0;
    for (int k = 0; k < count; ++k) {
        const u8 v = sector[kParityBase + index(k)];
        a = k_mul2[a ^ v];
        b ^= v;
    }
    p0 = k_div3[k_mul2[a] ^ b];
    p1 = p0 ^ b;
}

} // namespace

u16 chd_crc16(const void *data, u32 length)
{
    const u8 *p = static_cast<const u8 *>(data);
    u16 crc = 0xFFFF;
    while (length--)
        crc = (u16)((crc << 8) ^ k_crc16[(crc >> 8) ^ *p++]);
    return crc;
}

void chd_cd_rebuild_ecc(u8 sector[CD_SECTOR_SIZE])
{
    std::memcpy(sector, k_sync, sizeof k_sync);
    // Mode 2 Form 1 parity does not cover the header: it is computed as if it were zero.
    const bool mode2 = sector[15] == 2;
    u8 header[4];
    std::memcpy(header, sector + 12, 4);
    if (mode2)
        std::memset(sector + 12, 0, 4);

    for (int c = 0; c < 86; ++c)
        parity_pair(sector, 24, [c](int k) { return c + 86 * k; }, sector[kPOffset + c],
                    sector[kPOffset + 86 + c]);
    for (int d = 0; d < 52; ++d) {
        const int start = (d / 2) * 86 + (d % 2);
        parity_pair(sector, 43, [start](int k) { return (start + 88 * k) % kParityBytes; },
                    sector[kQOffset + d], sector[kQOffset + 52 + d]);
    }

    if (mode2)
        std::memcpy(sector + 12, header, 4);
}
