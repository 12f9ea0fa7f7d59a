// The generated BIOS code is not linked on this machine: the one backend the build carries is our
// interpreter-only one, which takes a player-selected image of its size and CRC-32. Built without
// it (PSX_INTERP_BIOS_BACKEND=0) the registry is empty and the program is the first-run setup host.
#include "exec/psx_bios_backend.h"
#include "platform/interp_bios.h"

#ifndef PSX_INTERP_BIOS_BACKEND
#define PSX_INTERP_BIOS_BACKEND 1
#endif

#if PSX_INTERP_BIOS_BACKEND
const PsxBiosBackend *const psx_bios_builtin_registry[] = {&psx_interp_bios};
const u32 psx_bios_builtin_registry_count = 1;
#else
const PsxBiosBackend *const psx_bios_builtin_registry[] = {nullptr};
const u32 psx_bios_builtin_registry_count = 0;
#endif
