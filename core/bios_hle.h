/* High-level emulation of BIOS calls. Plain C. */
#ifndef PSX_BIOS_HLE_H
#define PSX_BIOS_HLE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void psx_bios_hle_configure(int call_hle, int boot_skip);

PSX_EXTERN_C_END

#endif
