// Every sector the game reads from a raw track file passes through here, so the EDC works eight
// bytes a step (slice-by-8 tables) and the parity is left to the CHD reader's word-wide code.
#include "disc/cd_sector_check.h"

#include "disc/chd/chd.h"

#include <array>
#include <cstring>

namespace {

constexpr u32 kEdcPolynomial = 0xD8018001u;
constexpr u8 kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kModeByte = 15;
constexpr std::size_t kSubmodeByte = 18; // of the subheader's first copy
constexpr u8 kSubmodeForm2 = 0x20;
// Where each EDC sits and where the bytes it covers start.
constexpr std::size_t kMode1EdcAt = 2064;
constexpr std::size_t kForm1EdcAt = 2072;
constexpr std::size_t kForm2EdcAt = 2348;
constexpr std::size_t kSubheaderAt = 16;

// Table k advances the CRC of a byte through k more bytes.
using EdcTables = std::array<std::array<u32, 256>, 8>;
constexpr EdcTables make_edc_tables()
{
    EdcTables t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ kEdcPolynomial : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (u32 i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr EdcTables k_edc = make_edc_tables();

u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

bool edc_matches(const u8 *sector, std::size_t from, std::size_t edc_at)
{
    return cd_sector_edc(sector + from, edc_at - from) == le32(sector + edc_at);
}

CdSectorCheck with_parity(const u8 *sector)
{
    return chd_cd_parity_matches(sector) ? CdSectorCheck::Holds : CdSectorCheck::EccFails;
}

} // namespace

u32 cd_sector_edc(const u8 *p, std::size_t n)
{
    u32 crc = 0;
    for (; n >= 8; n -= 8, p += 8) {
        const u32 lo = crc ^ le32(p), hi = le32(p + 4);
        crc = k_edc[7][lo & 0xFF] ^ k_edc[6][(lo >> 8) & 0xFF] ^ k_edc[5][(lo >> 16) & 0xFF] ^ k_edc[4][lo >> 24] ^
              k_edc[3][hi & 0xFF] ^ k_edc[2][(hi >> 8) & 0xFF] ^ k_edc[1][(hi >> 16) & 0xFF] ^ k_edc[0][hi >> 24];
    }
    while (n--)
        crc = (crc >> 8) ^ k_edc[0][(crc ^ *p++) & 0xFF];
    return crc;
}

CdSectorCheck cd_sector_check(const u8 *sector)
{
    if (std::memcmp(sector, kSync, sizeof kSync) != 0)
        return CdSectorCheck::Holds;
    switch (sector[kModeByte]) {
    case 1:
        return edc_matches(sector, 0, kMode1EdcAt) ? with_parity(sector) : CdSectorCheck::EdcFails;
    case 2:
        if (sector[kSubmodeByte] & kSubmodeForm2)
            return le32(sector + kForm2EdcAt) == 0 || edc_matches(sector, kSubheaderAt, kForm2EdcAt)
                       ? CdSectorCheck::Holds
                       : CdSectorCheck::EdcFails;
        return edc_matches(sector, kSubheaderAt, kForm1EdcAt) ? with_parity(sector) : CdSectorCheck::EdcFails;
    default:
        return CdSectorCheck::Holds;
    }
}
