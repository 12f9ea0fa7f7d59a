/* CRC-32 with the reflected polynomial 0xEDB88320. Plain C. */
#ifndef PSX_CRC32_H
#define PSX_CRC32_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#include <stddef.h>

/* Continues a running value with no pre- or post-inversion. */
u32 crc32_update(u32 crc, const void *data, size_t length);
/* The standard one-shot CRC-32 (initial value and final XOR 0xFFFFFFFF). */
u32 crc32_compute(const void *data, size_t length);
/* crc32_update on the table-driven path only, whatever the CPU offers; the reference the
   accelerated path is checked against. */
u32 crc32_update_portable(u32 crc, const void *data, size_t length);

PSX_EXTERN_C_END

#endif
