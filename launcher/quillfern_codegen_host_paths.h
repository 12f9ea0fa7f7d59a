/* The setup host's path helpers: every path of the host is joined and cut this way. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_PATHS_H
#define PSX_QUILLFERN_CODEGEN_HOST_PATHS_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* first, then "/" unless first is empty or ends in "/" or "\", then second: 1 when it fits (a
 * candidate that does not fit counts as absent; nothing is cut). */
int join_path(char *out, size_t out_size, const char *first, const char *second);

/* The text before the last run of separators ("/" or "\"; trailing ones ignored), or "." when
 * only separators or nothing come before it: 1 when it fits. */
int dirname_copy(char *out, size_t out_size, const char *path);

/* 1 when path names a regular file (host_is_regular_file) or a folder (host_is_directory), symbolic
 * links followed. */
int host_is_regular_file(const char *path);
int host_is_directory(const char *path);

/* 1 when both paths resolve, symbolic links followed, to the same absolute path. */
int host_paths_same_file(const char *a, const char *b);

PSX_EXTERN_C_END

#endif
