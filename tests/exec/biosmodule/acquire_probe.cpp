// A process of its own for the BIOS module tests: acquires the module of an image without
// building (so only a cached module can satisfy it) and activates it.
// Usage: bios_module_acquire_probe <image> <program folder> <CRC-32 of the image, hexadecimal>
#include <cstdio>
#include <cstdlib>

#include "exec/psx_bios_module.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <image> <program folder> <crc32>\n", argv[0]);
        return 2;
    }
    static const u8 kBuiltIn[4] = {1, 2, 3, 4};
    static const PsxBiosImageInfo kImage = {0, 0, 0, 0, 0, 4, 0x0000BEEFu, 0, "", "built-in", kBuiltIn};
    static const PsxBiosBackend kBundled = {&kImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    const PsxBiosBackend *table[] = {&kBundled};
    psx_bios_registry_reseed(table, 1);
    const u32 crcs[PSX_BIOS_MODULE_KNOWN_COUNT] = {static_cast<u32>(std::strtoul(argv[3], nullptr, 16)), 0, 0, 0};
    psx_bios_module_set_known_crcs(crcs);

    char message[256];
    const PsxBiosBackend *backend = psx_bios_module_acquire(argv[1], argv[2], 0, message, sizeof message);
    if (!backend || !psx_bios_activate(backend)) {
        std::printf("probe: %s\n", backend ? "not activated" : message);
        return 1;
    }
    std::printf("probe: %s active\n", psx_bios_active()->image->image_id);
    return 0;
}
