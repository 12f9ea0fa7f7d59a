// The generated BIOS code is not linked on this machine: the one backend the build carries is our
// interpreter-only one, which takes a player-selected image of its size and CRC-32.
#include "exec/psx_bios_backend.h"
#include "platform/interp_bios.h"

const PsxBiosBackend *const psx_bios_builtin_registry[] = {&psx_interp_bios};
const u32 psx_bios_builtin_registry_count = 1;
