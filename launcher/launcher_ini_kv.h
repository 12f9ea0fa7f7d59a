/* Changing one setting of an INI file that other programs read and players edit by hand: every
 * other line (comments, blank lines, unknown sections and keys) keeps its place and its bytes,
 * except that CR LF line ends become LF. Launcher UI thread only. Plain C. */
#ifndef LAUNCHER_INI_KV_H
#define LAUNCHER_INI_KV_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The largest file these functions read; a larger one counts as unreadable. */
#define LAUNCHER_INI_MAX_BYTES (1u << 20)

/* The whole file in a new buffer of its size plus one byte, NUL-terminated, which the caller
 * frees with free(); *out_count (when given) gets the number of bytes. A file that cannot be read
 * (missing, not a regular file, larger than LAUNCHER_INI_MAX_BYTES) gives null and a count of 0. */
char *read_whole(const char *path, size_t *out_count);

/* Sets key = value ("%s = %s", a null value as empty) in the first section named `section`
 * (letter case ignored): the first active line of the key is replaced, else its first
 * commented-out ("#") line, else the line goes after the section's last non-blank line; a missing
 * section is appended. A missing file is created; a file that exists but cannot be read is left
 * alone rather than replaced. The new text replaces the file whole (atomically; a symbolic link
 * stays a link). Failures are silent. */
void launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value);

PSX_EXTERN_C_END

#endif
