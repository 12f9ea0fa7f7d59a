/* SHA-256 of disc image files, with a persistent cache ("disc_digests.tsv") so that a whole image is
 * hashed at most once per file version: one line per hashed file (size, modification time, a quick
 * fingerprint of its first and last 64 KiB, the digest, the path), only ever appended; the last
 * matching line wins. Hashing reads 1 MiB at a time and polls a cancel flag between pieces, which
 * another thread may set. The cache path is set from the emulation thread while no hash runs.
 * Plain C. */
#ifndef PSX_DISC_DIGEST_CACHE_H
#define PSX_DISC_DIGEST_CACHE_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

#define DISC_DIGEST_CACHE_FILE_NAME "disc_digests.tsv"

/* The cache file; null or empty: no cache. */
void disc_digest_cache_set_path(const char *path);
/* Sets (non-zero) or clears the cancel flag that running hashes poll. */
void disc_digest_cache_cancel(int flag);
int disc_digest_cache_cancelled(void);

/* The file's SHA-256, read in 1 MiB pieces: 0 on open, read or close errors and when the cancel
 * flag is set before or during the read. */
int sha256_file(const char *path, u8 out[32]);
/* The same without the cache (a name the identity code uses beside the cached one). */
int disc_digest_full_sha256(const char *path, u8 out[32]);
/* The file's SHA-256 through the cache: a matching line answers at the cost of a stat and two
 * 64 KiB reads; otherwise the file is hashed and a line appended. A path holding a tab, CR or LF
 * could forge another file's line, so it bypasses the cache (hashed, nothing appended). */
int disc_digest_cache_sha256(const char *path, u8 out[32]);

/* The quick fingerprint: the first 8 bytes of SHA-256 over the first 64 KiB and, for a file above
 * 64 KiB, the last 64 KiB, as 16 lower-case hexadecimal digits (out has room for 17). 0 on a read
 * or seek error. */
int disc_digest_fingerprint(const char *path, u64 size, char out[17]);

/* What the hashing has done since the last reset (tests and benchmarks). */
typedef struct DiscDigestCacheCounters {
    u64 stats;              /* files stat'ed for a cache lookup */
    u64 fingerprint_reads;  /* 64 KiB reads of the quick fingerprint */
    u64 full_hashes;        /* whole files hashed (started) */
    u64 pieces;             /* 1 MiB pieces hashed */
    u64 lines_appended;
} DiscDigestCacheCounters;
void disc_digest_cache_counters(DiscDigestCacheCounters *out);
void disc_digest_cache_counters_reset(void);

/* Tests: called after every 1 MiB piece a hash reads, with the piece's number (0 first); null
 * removes it. */
typedef void (*DiscDigestPieceHook)(u64 piece);
void disc_digest_cache_set_piece_hook(DiscDigestPieceHook hook);

PSX_EXTERN_C_END

#endif
