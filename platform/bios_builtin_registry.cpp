// The generated BIOS code is not linked on this machine, so the build carries no built-in BIOS
// backend. A zero-length array is not C++, hence the one null entry behind a count of 0.
#include "exec/psx_bios_backend.h"

const PsxBiosBackend *const psx_bios_builtin_registry[] = {nullptr};
const u32 psx_bios_builtin_registry_count = 0;
