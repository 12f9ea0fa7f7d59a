// Sector rebuilding for CD codecs: the encoder drops the sync and the P/Q parity of sectors
// whose parity was correct, so they are regenerated here; the raw sector checks compare a
// sector's stored parity with the same rebuild. Also the CRC-16 of hunks and maps.
//
// Both run over every byte a CD image holds, so both work on words: the CRC eight bytes per step
// (slice-by-8 tables), the parity on eight vectors at once in the bytes of a 64-bit word.
#include "disc/chd/chd.h"

#include "disc/chd/chd_codecs.h"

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

// Slice-by-8 tables of CRC-16/CCITT (polynomial 0x1021, not reflected): table k advances the
// CRC of a byte through k more zero bytes.
using Crc16Tables = std::array<std::array<u16, 256>, 8>;
constexpr Crc16Tables make_crc16_tables()
{
    Crc16Tables t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
        t[0][i] = (u16)c;
    }
    for (int k = 1; k < 8; ++k)
        for (u32 i = 0; i < 256; ++i)
            t[k][i] = (u16)((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}
constexpr Crc16Tables k_crc16 = make_crc16_tables();

constexpr u8 k_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr int kParityBase = 12; // parity covers the sector from the header on
constexpr int kParityBytes = 2236;
constexpr int kPOffset = 0x81C;
constexpr int kQOffset = 0x8C8;
constexpr int kPVectors = 86, kPLength = 24;
constexpr int kQVectors = 52, kQLength = 43;

// Vectors are processed eight to a 64-bit word, one per byte.
constexpr int kPWords = (kPVectors + 7) / 8; // 11
constexpr int kQWords = (kQVectors + 7) / 8; // 7

// Byte k of Q vector d sits at (start(d) + 88k) mod 2236 of the parity area; rows are k.
using QIndex = std::array<std::array<u16, kQWords * 8>, kQLength>;
constexpr QIndex make_q_index()
{
    QIndex t{};
    for (int k = 0; k < kQLength; ++k)
        for (int d = 0; d < kQWords * 8; ++d) {
            // Lanes past the last vector read a harmless byte and are never stored.
            const int v = d < kQVectors ? d : 0;
            const int start = (v / 2) * kPVectors + (v % 2);
            t[k][d] = (u16)((start + 88 * k) % kParityBytes);
        }
    return t;
}
constexpr QIndex k_q_index = make_q_index();

// mul2 on each byte of a word.
inline u64 mul2_lanes(u64 x)
{
    const u64 high = x & 0x8080808080808080ull;
    return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ ((high >> 7) * 0x1D);
}

inline u64 load64(const u8 *p)
{
    u64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The two parity bytes of each vector from its accumulated a and b, written vectors apart.
template <int Words>
void store_parity(const u64 (&a)[Words], const u64 (&b)[Words], int vectors, u8 *out)
{
    u8 a_bytes[Words * 8], b_bytes[Words * 8];
    std::memcpy(a_bytes, a, sizeof a_bytes);
    std::memcpy(b_bytes, b, sizeof b_bytes);
    for (int v = 0; v < vectors; ++v) {
        const u8 p0 = k_div3[k_mul2[a_bytes[v]] ^ b_bytes[v]];
        out[v] = p0;
        out[vectors + v] = (u8)(p0 ^ b_bytes[v]);
    }
}

// P: vector c is column c of 24 rows of 86 bytes, so a row of the sector is a row of lanes.
// Rows are read 88 bytes wide; the two extra lanes stay inside the sector and are not stored.
void compute_p(u8 *sector)
{
    const u8 *d = sector + kParityBase;
    u64 a[kPWords] = {}, b[kPWords] = {};
    for (int k = 0; k < kPLength; ++k)
        for (int w = 0; w < kPWords; ++w) {
            const u64 v = load64(d + kPVectors * k + 8 * w);
            a[w] = mul2_lanes(a[w] ^ v);
            b[w] ^= v;
        }
    store_parity(a, b, kPVectors, sector + kPOffset);
}

// Q: vector d runs diagonally, so each row of lanes is gathered through the index table first.
void compute_q(u8 *sector)
{
    const u8 *d = sector + kParityBase;
    u64 a[kQWords] = {}, b[kQWords] = {};
    for (int k = 0; k < kQLength; ++k) {
        u8 row[kQWords * 8];
        for (int v = 0; v < kQWords * 8; ++v)
            row[v] = d[k_q_index[k][v]];
        for (int w = 0; w < kQWords; ++w) {
            const u64 v = load64(row + 8 * w);
            a[w] = mul2_lanes(a[w] ^ v);
            b[w] ^= v;
        }
    }
    store_parity(a, b, kQVectors, sector + kQOffset);
}

} // namespace

namespace chd_detail {

u16 crc16_continue(u16 crc, const u8 *p, std::size_t n)
{
    for (; n >= 8; n -= 8, p += 8)
        crc = (u16)(k_crc16[7][p[0] ^ (crc >> 8)] ^ k_crc16[6][p[1] ^ (crc & 0xFF)] ^ k_crc16[5][p[2]] ^
                    k_crc16[4][p[3]] ^ k_crc16[3][p[4]] ^ k_crc16[2][p[5]] ^ k_crc16[1][p[6]] ^
                    k_crc16[0][p[7]]);
    while (n--)
        crc = (u16)((crc << 8) ^ k_crc16[0][(crc >> 8) ^ *p++]);
    return crc;
}

} // namespace chd_detail

u16 chd_crc16(const void *data, u32 length)
{
    return chd_detail::crc16_continue(0xFFFF, static_cast<const u8 *>(data), length);
}

int chd_cd_parity_matches(const u8 sector[CD_SECTOR_SIZE])
{
    u8 rebuilt[CD_SECTOR_SIZE];
    std::memcpy(rebuilt, sector, sizeof rebuilt);
    if (sector[15] == 2)
        std::memset(rebuilt + 12, 0, 4);
    compute_p(rebuilt);
    compute_q(rebuilt);
    return std::memcmp(rebuilt + kPOffset, sector + kPOffset, CD_SECTOR_SIZE - kPOffset) == 0;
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
    compute_p(sector); // Q covers the new P bytes
    compute_q(sector);
    if (mode2)
        std::memcpy(sector + 12, header, 4);
}
