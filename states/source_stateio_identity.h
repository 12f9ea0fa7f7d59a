/* Identities recorded beside a state saved for a later resume: the executable, the input route and
 * the configuration (the PSX_ environment) it ran under, as lower-case SHA-256 hex texts, and the
 * content binding that stands for a file path by what the file holds. Plain C.
 *
 * Every function returns 1 on success and 0 on failure; on failure an output text is left empty
 * (when the output pointer itself was given). Nothing here prints. Emulation thread only. */
#ifndef PSX_SOURCE_STATEIO_IDENTITY_H
#define PSX_SOURCE_STATEIO_IDENTITY_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* 64 hex characters and the terminating zero. */
#define SOURCE_STATEIO_HEX_SIZE 65

/* The file's SHA-256. Anything but a regular file does not open. */
int source_stateio_file_sha256(const char *path, char out[SOURCE_STATEIO_HEX_SIZE]);
/* The running executable's SHA-256 (through "/proc/self/exe"); cached after the first success. */
int source_stateio_exe_sha256(char out[SOURCE_STATEIO_HEX_SIZE]);
/* The SHA-256 of the file PSX_INPUT_ROUTE_FILE names; cached after the first success. */
int source_stateio_route_sha256(char out[SOURCE_STATEIO_HEX_SIZE]);

/* "content:<sha256 hex>:<size>" of the file. With out missing or out_size 0 nothing is written.
 * The last path bound keeps its text for the life of the process, whatever the file holds later. */
int source_stateio_content_binding(const char *path, char *out, size_t out_size);

/* The configuration digest of the current environment. Fails only when out is missing. */
int source_stateio_config_digest_hex(char out[SOURCE_STATEIO_HEX_SIZE]);
/* The digest under the earlier rule that hashed the clock tape's path instead of its content
 * (PSX_TAS_RESUME_LEGACY_CLOCK_PATH / _SHA256 vouch for the tape now named). */
int source_stateio_config_digest_legacy_hex(char out[SOURCE_STATEIO_HEX_SIZE]);
/* The digest under the earlier rule that had no SPU key-off model entry, with or without the
 * legacy clock path; computable only when the resume asks for it (PSX_TAS_RESUME_SPU_KEYOFF_FROM). */
int source_stateio_config_digest_spu_keyoff_legacy_hex(char out[SOURCE_STATEIO_HEX_SIZE], int with_legacy_clock);

/* 1 when the recorded digest text equals one this environment produces; *variant (when given)
 * says which: 0 current, 1 legacy clock path, 2 SPU key-off, 3 SPU key-off with the legacy clock
 * path. 0 with *variant 0 otherwise. */
int source_stateio_config_digest_accepts(const char *recorded, int *variant);

PSX_EXTERN_C_END

#endif
