// Small helpers shared by disc identification, the disc-set roster and the launch checks.
#ifndef PSX_DISC_CHECKS_INTERNAL_H
#define PSX_DISC_CHECKS_INTERNAL_H

#include "core/psx_types.h"

#include <cstring>
#include <string>

namespace QuillfernV4::disc_checks {

// ISO 9660 leaves sectors 0 to 15 to the system, so the first volume descriptor is in sector 16.
constexpr u32 kVolumeDescriptorLba = 16;
constexpr std::size_t kUserDataBytes = 2048;
constexpr std::size_t kRawSectorBytes = 2352;

// An ISO 9660 primary volume descriptor: type 1, "CD001", version 1.
inline bool is_primary_volume_descriptor(const u8 *sector)
{
    // Reads seven bytes, and sector must point at the user data, not at the sync and header bytes
    // of a raw sector.
    return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1;
}

inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Changes a to z alone and ignores the locale; other bytes pass through.
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

inline std::string ascii_upper(std::string text)
{
    for (char &c : text)
        c = ascii_upper(c);
    return text;
}

// Writes the high half of each byte first: 0x3F becomes "3f". Zero bytes give an empty string.
inline std::string hex_lower(const u8 *bytes, std::size_t n)
{
    std::string out(n * 2, '0');
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

} // namespace QuillfernV4::disc_checks

#endif
