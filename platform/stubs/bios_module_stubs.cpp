// Stand-ins for BIOS modules until they are built: nothing can be compiled on this machine, no
// retail image is known and nothing is cached.
#include "exec/psx_bios_module.h"

#include <cstdio>

int psx_bios_module_supported(const char *) { return 0; }
const char *psx_bios_module_known_id(u32, u64) { return nullptr; }
int psx_bios_module_is_cached(const char *, const char *) { return 0; }

const PsxBiosBackend *psx_bios_module_acquire(const char *, const char *, int, char *reason, size_t reason_size)
{
    if (reason && reason_size)
        std::snprintf(reason, reason_size, "%s", "no bundled backend (setup host)");
    return nullptr;
}
