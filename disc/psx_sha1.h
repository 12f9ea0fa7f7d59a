/* SHA-1 (FIPS 180-4) over a whole buffer, beside SHA-256: the launcher matches cartridge dumps
 * and patch files by the SHA-1 texts their publishers list, and CHD headers carry SHA-1 digests.
 * No heap memory, no state kept. Plain C. */
#ifndef PSX_SHA1_H
#define PSX_SHA1_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#include <stddef.h>

/* data is not read when length is 0. */
void psx_sha1_compute(const void *data, size_t length, u8 out[20]);

PSX_EXTERN_C_END

#endif
