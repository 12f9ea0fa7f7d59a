// The known retail BIOS dumps, apart from the module loader: netplay's BIOS agreement and the
// launcher name dumps from this table without pulling in the loader (and its test doubles).
#include "exec/psx_bios_module.h"

namespace {

// The build's configuration: 0 where a CRC was not configured, so that no image matches it.
#ifndef PSX_BIOS_CRC_SCPH1001
#define PSX_BIOS_CRC_SCPH1001 0
#endif
#ifndef PSX_BIOS_CRC_SCPH5500
#define PSX_BIOS_CRC_SCPH5500 0
#endif
#ifndef PSX_BIOS_CRC_SCPH5501
#define PSX_BIOS_CRC_SCPH5501 0
#endif
#ifndef PSX_BIOS_CRC_SCPH5552
#define PSX_BIOS_CRC_SCPH5552 0
#endif
const u32 kConfiguredCrcs[PSX_BIOS_MODULE_KNOWN_COUNT] = {PSX_BIOS_CRC_SCPH1001, PSX_BIOS_CRC_SCPH5500,
                                                         PSX_BIOS_CRC_SCPH5501, PSX_BIOS_CRC_SCPH5552};

// The one table of known dumps, shared with netplay's BIOS agreement and the launcher.
PsxKnownBiosImage s_known_images[PSX_BIOS_MODULE_KNOWN_COUNT] = {
    {"SCPH1001", "SCPH-1001", PSX_BIOS_CRC_SCPH1001, PSX_BIOS_MODULE_IMAGE_BYTES},
    {"SCPH5500", "SCPH-5500", PSX_BIOS_CRC_SCPH5500, PSX_BIOS_MODULE_IMAGE_BYTES},
    {"SCPH5501", "SCPH-5501", PSX_BIOS_CRC_SCPH5501, PSX_BIOS_MODULE_IMAGE_BYTES},
    {"SCPH5552", "SCPH-5552", PSX_BIOS_CRC_SCPH5552, PSX_BIOS_MODULE_IMAGE_BYTES}};

} // namespace

const PsxKnownBiosImage *psx_known_bios_images(void) { return s_known_images; }

void psx_bios_module_set_known_crcs(const u32 *crcs)
{
    for (int i = 0; i < PSX_BIOS_MODULE_KNOWN_COUNT; ++i)
        s_known_images[i].crc32 = crcs ? crcs[i] : kConfiguredCrcs[i];
}
