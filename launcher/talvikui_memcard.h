/* The launcher's "new memory card": a freshly formatted 131,072-byte PS1 card written to a file
 * that must not exist yet. Plain C. */
#ifndef TALVIKUI_MEMCARD_H
#define TALVIKUI_MEMCARD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 0 when a new formatted card was written to path; -1 for a null or empty path, a path that
 * exists (it is never overwritten), or a failed allocation, write, flush or close (the partial
 * file this call created is then removed). The file's permission bits are 0666 less the umask. */
int talvikui_memcard_format_file(const char *path);

PSX_EXTERN_C_END

#endif
