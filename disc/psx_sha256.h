/* SHA-256 (FIPS 180-4). Re-entrant: all state lives in the caller's context. Plain C. */
#ifndef PSX_SHA256_H
#define PSX_SHA256_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#include <stddef.h>

typedef struct PsxSha256Context {
    u32 hash[8];
    u64 total;
    u8 block[64];
    u64 buffered;
} PsxSha256Context;

void psx_sha256_init(PsxSha256Context *ctx);
void psx_sha256_update(PsxSha256Context *ctx, const void *data, u64 length);
/* Spends the context: initialise it again before reuse. */
void psx_sha256_final(PsxSha256Context *ctx, u8 out[32]);
void psx_sha256_compute(const void *data, size_t length, u8 out[32]);

/* The same, always on the portable compression function; the accelerated one is checked
   against it. */
void psx_sha256_compute_portable(const void *data, size_t length, u8 out[32]);

PSX_EXTERN_C_END

#endif
