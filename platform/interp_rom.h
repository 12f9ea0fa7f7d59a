/* The ROM image of the interpreter-only BIOS backend: 512 KiB of our own, written at build time
 * as "bios/interp-only.rom" for the player to select. It holds no BIOS code: its first
 * instruction returns and the backend serves the reset vector natively (platform/interp_bios.cpp)
 * by copying the disc loader the ROM carries (platform/interp_loader/) into RAM; the rest is a
 * text that says so, then zeros. The backend's image record declares its size and CRC-32, which a
 * test checks against the bytes. */
#ifndef PSX_INTERP_ROM_H
#define PSX_INTERP_ROM_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_INTERP_ROM_BYTES 524288u
#define PSX_INTERP_ROM_CRC32 0x5709D8E9u
/* Where the disc loader lies in the ROM. */
#define PSX_INTERP_ROM_LOADER_OFFSET 0x1000u

/* Fills the PSX_INTERP_ROM_BYTES bytes at out. */
void interp_rom_image(u8 *out);
/* The disc loader's length in bytes. */
u32 interp_rom_loader_bytes(void);

PSX_EXTERN_C_END

#endif
