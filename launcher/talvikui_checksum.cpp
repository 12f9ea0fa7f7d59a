// The launcher's checksums, on the runtime's own CRC-32, SHA-256 and SHA-1.
#include "launcher/talvikui_checksum.h"

#include "disc/crc32.h"
#include "disc/psx_sha1.h"
#include "disc/psx_sha256.h"

extern "C" {

u32 talvikui_crc32_compute(const u8 *data, size_t length) { return length ? crc32_compute(data, length) : 0; }

void talvikui_sha256_compute(const u8 *data, size_t length, u8 out[32]) { psx_sha256_compute(data, length, out); }

void talvikui_sha1_compute(const u8 *data, size_t length, u8 out[20]) { psx_sha1_compute(data, length, out); }

void talvikui_sha1_hex(const u8 digest[20], char out[41])
{
    static const char kDigits[] = "0123456789abcdef";
    // Byte i fills positions 2i and 2i+1: 0xA5 becomes 'a' from its high four bits, then '5'.
    // Twenty bytes fill 0 to 39, leaving position 40 for the terminator, so out needs 41 bytes.
    for (int i = 0; i < 20; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    out[40] = '\0';
}

} // extern "C"
