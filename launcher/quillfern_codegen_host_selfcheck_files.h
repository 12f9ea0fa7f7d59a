/* What the setup host's self-check reads from files: the portable toolchain's installed version
 * (norvane-toolchain.json), whether game.toml configures the overlay cache, and the version rule
 * the installed version must pass. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_SELFCHECK_FILES_H
#define PSX_QUILLFERN_CODEGEN_HOST_SELFCHECK_FILES_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 1 when the installed version is at least the minimum (dotted decimal numbers, an optional
 * leading "v" or "V"). */
int quillfern_codegen_host_version_at_least(const char *installed, const char *minimum);

/* 1 when the last overlay_cache line of the project's game.toml says true. */
int quillfern_codegen_host_overlay_cache_configured(void);

/* 1 with the "version" text of folder's norvane-toolchain.json (read up to 4,095 bytes; at most 63
 * characters kept) in out; 0 when the file, the key or the value is missing. */
int quillfern_codegen_host_installed_toolchain_version(const char *folder, char *out, size_t out_size);

PSX_EXTERN_C_END

#endif
