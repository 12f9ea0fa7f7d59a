// The checks a raw CD data sector carries in itself: the EDC, a CRC-32 over the sector's data, and
// in Mode 1 and Mode 2 Form 1 the P and Q parity (the ECC) over the data and the EDC. A drive
// answers a read error for a sector that fails them; the image reader does the same for raw
// track files, whose sectors come with both.
#ifndef PSX_CD_SECTOR_CHECK_H
#define PSX_CD_SECTOR_CHECK_H

#include "core/psx_types.h"

#include <cstddef>

enum class CdSectorCheck : u8 {
    Holds,    // the checks hold, or the sector carries none (no sync, Mode 0, audio)
    EdcFails, // the EDC does not match the bytes it covers
    EccFails, // the EDC matches, the P or Q parity does not
};

// The EDC of n bytes: CRC-32 with the reflected polynomial 0xD8018001, initial value 0 and no
// final inversion, as stored little-endian after the bytes it covers.
u32 cd_sector_edc(const u8 *data, std::size_t n);

// Checks the 2352 bytes of a raw sector. A Mode 2 Form 2 sector whose stored EDC is 0 has none.
CdSectorCheck cd_sector_check(const u8 *sector);

#endif
