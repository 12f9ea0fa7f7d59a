/* Reading a BIOS image file that the player names. The path may be a FIFO, a device, a folder or a
 * sparse file of gigabytes: it is opened through the outside-input opener (no blocking, regular
 * files only, size checked before a byte is read). */
#ifndef PSX_BIOS_IMAGE_FILE_H
#define PSX_BIOS_IMAGE_FILE_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

#define PSX_BIOS_FILE_LOADED 0
#define PSX_BIOS_FILE_REFUSED (-1) /* not opened: why holds the opener's reason */
#define PSX_BIOS_FILE_SHORT (-2)   /* opened, but fewer than rom_bytes could be read: *got says how many */

/* Reads the first rom_bytes of the file into rom (rom is cleared first: past the end of a short
 * file it holds zeros). A file larger than max_file_bytes is refused before it is read; a longer
 * file within that cap gives its first rom_bytes. why (why_size bytes, always terminated) says what
 * went wrong; *got receives the bytes read and *word_sum (either may be null) the sum of the
 * little-endian 32-bit words read. */
int psx_bios_file_load(const char *path, u8 *rom, size_t rom_bytes, u64 max_file_bytes, size_t *got, u32 *word_sum,
                       char *why, size_t why_size);

PSX_EXTERN_C_END

#endif
