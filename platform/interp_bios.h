/* An interpreter-only BIOS backend of our own, a stand-in for the generated BIOS code, which does
 * not exist on this machine (nor does generated game code). It has no compiled functions at all:
 * every guest target is interpreted through the dispatch fallback, the BIOS call vectors (0xA0,
 * 0xB0, 0xC0 with the function number in t1) are served by a small table of console output calls
 * and Exec (A0h 43h), and the reset vector runs the disc loader its ROM carries. It is no BIOS of
 * anyone else; its numbers, texts and loader are its own. */
#ifndef PSX_INTERP_BIOS_H
#define PSX_INTERP_BIOS_H

#include "exec/psx_bios_backend.h"

PSX_EXTERN_C_BEGIN

#define PSX_INTERP_BIOS_ID "quillfern-interp-bios"

/* The record itself, so that the build's registry table can name it in a constant initialiser
 * (the registry is seeded before dynamic initialisers run). */
extern const PsxBiosBackend psx_interp_bios;

const PsxBiosBackend *psx_interp_bios_backend(void);

/* The disc the reset vector boots: the image mounted in the drive (empty: none) and the game's own
 * executable name (empty: SYSTEM.CNF names the boot file). Set by the session before the guest
 * runs. At 0xBFC00000 the backend copies the ROM's disc loader into RAM and runs it: the loader
 * reads the boot file through the CD-ROM ports, loads it as a PS-X EXE and starts it through Exec
 * from its outermost run (the program runs at the top level of dispatch, as one resumed from a
 * saved state does), or says why on the TTY and ends the run; a program that returns from its
 * entry ends it too. Without a disc the backend says so on standard error and the run ends at
 * once, as a failed boot. */
void interp_bios_set_boot_disc(const char *image_path, const char *exe_name);

/* 1 when the last boot failed: the drive was empty, or the disc loader could not boot the disc
 * (it said why on the TTY); 0 when it started the program, which then returned from its entry,
 * or when no boot ran. */
int interp_bios_boot_failed(void);

/* Where the build writes the ROM of this backend, for the words that tell a player which BIOS to
 * give. */
const char *interp_bios_rom_path(void);

PSX_EXTERN_C_END

#endif
