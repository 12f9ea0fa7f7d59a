/*
 * Accepts a file as the retail BIOS only if its size and CRC-32 both match, taking the expected
 * checksum from the first known image and refusing everything when that is zero.
 */
#include "launcher/retail_bios_candidates.h"

#include <string>

#include "config/input_file.h"
#include "disc/crc32.h"
#include "exec/psx_bios_module.h"

u32 retail_bios_scph1001_crc32() { return psx_known_bios_images()[0].crc32; }

bool retail_bios_candidate_matches(const char *path)
{
    const u32 expected = retail_bios_scph1001_crc32();
    std::string bytes;
    if (expected == 0 || path == nullptr || !psx::read_input_file(path, kRetailBiosBytes, bytes)) return false;
    return bytes.size() == kRetailBiosBytes && crc32_compute(bytes.data(), bytes.size()) == expected;
}
