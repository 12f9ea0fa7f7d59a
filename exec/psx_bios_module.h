/* BIOS modules: a backend compiled on this machine from the player's own retail BIOS image, kept
 * in a cache beside the program. Plain C. */
#ifndef PSX_BIOS_MODULE_H
#define PSX_BIOS_MODULE_H

#include "exec/psx_bios_backend.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* Non-zero when a backend can be compiled from a player's image here: a backend with a built-in
   image is registered and the toolchain probe passes for the program folder (0 for null or ""). */
int psx_bios_module_supported(const char *exe_dir);
/* The model name ("SCPH-1001", ...) of a known retail dump of 524,288 bytes, else null. */
const char *psx_bios_module_known_id(u32 crc32, u64 size);
/* Non-zero when the file is a known retail image whose compiled module is already cached. */
int psx_bios_module_is_cached(const char *path, const char *exe_dir);
/* A ready backend for the image (from the cache, or built once when allowed, then registered),
   or null with a sentence in reason. Blocks while the builder runs. */
const PsxBiosBackend *psx_bios_module_acquire(const char *path, const char *exe_dir, int allow_build,
                                              char *reason, size_t reason_size);

PSX_EXTERN_C_END

#endif
