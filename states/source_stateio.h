/* Digests that tie a resumed tool-assisted run to its files. Plain C. */
#ifndef PSX_SOURCE_STATEIO_H
#define PSX_SOURCE_STATEIO_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* SHA-256 of the file as 64 lower-case hex digits into out (65 bytes). 0, and an empty out, for a
 * null or empty path or a read failure. */
int source_stateio_file_sha256(const char *path, char out[65]);

/* SHA-256 of the input-route file named by PSX_INPUT_ROUTE_FILE, the same way; 0 when the
 * variable is unset or empty or the file cannot be read. */
int source_stateio_route_sha256(char out[65]);

/* The digest of a disc asset (an image, or a cue sheet with its track files) and its kind; 1 when
 * it was computed. */
int input_route_session_asset_digest(const char *path, s32 *kind, u8 digest[32]);

PSX_EXTERN_C_END

#endif
