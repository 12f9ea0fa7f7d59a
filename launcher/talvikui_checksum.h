/* The launcher services' one-shot checksums over a whole buffer: CRC-32 (ISO-HDLC, as zlib's),
 * SHA-256 and SHA-1 (FIPS 180-4), and the hexadecimal text of a SHA-1 digest. The checksums are the
 * runtime's own (disc/crc32.h, disc/psx_sha256.h, disc/psx_sha1.h). No heap memory, no state kept.
 * Plain C. */
#ifndef TALVIKUI_CHECKSUM_H
#define TALVIKUI_CHECKSUM_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 0 for an empty buffer (data is then not read). */
u32 talvikui_crc32_compute(const u8 *data, size_t length);
void talvikui_sha256_compute(const u8 *data, size_t length, u8 out[32]);
void talvikui_sha1_compute(const u8 *data, size_t length, u8 out[20]);
/* 40 lower-case hexadecimal digits, high half of each byte first, and a terminating zero. */
void talvikui_sha1_hex(const u8 digest[20], char out[41]);

PSX_EXTERN_C_END

#endif
