/* The setup host's build tools: the portable toolchain's search and the system tools' checks, with
 * the callbacks through which the launcher's setup jobs ask for them. Nothing here installs
 * anything. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_TOOLCHAIN_H
#define PSX_QUILLFERN_CODEGEN_HOST_TOOLCHAIN_H

#include <stddef.h>

#include "core/psx_types.h"
#include "launcher/talvik_launcher.h"

PSX_EXTERN_C_BEGIN

enum { QUILLFERN_TOOLCHAIN_PATH_SIZE = 1400, QUILLFERN_TOOLCHAIN_MAX_BASES = 6 };

/* 1 with g_toolchain_bin set to the first folder found holding a regular file "cmake". */
int resolve_toolchain_bin(void);

/* The candidate toolchain bases from the data-home variables, equal texts removed (the first
 * kept), in search order: their count. */
int quillfern_codegen_host_toolchain_bases(char bases[][QUILLFERN_TOOLCHAIN_PATH_SIZE], int max_bases);

/* 1 when a Python, ninja, a C compiler and a C++ compiler are on PATH and answer "--version". */
int host_system_toolchain_ready(void);

/* The launcher's callbacks. */
int host_toolchain_is_ready(void);
int host_ensure_toolchain_with_progress(int mode, const char *archive, char *err, int err_size,
                                        TalvikProgressFn progress, void *user);
const char *host_toolchain_repair_note(void);
int host_toolchain_update_available(char *installed, int installed_size, char *latest, int latest_size);

PSX_EXTERN_C_END

#endif
