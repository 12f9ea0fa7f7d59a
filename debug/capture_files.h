/* Files that debug commands write at a client's request: always inside the captures folder, never
 * through a symbolic link. Plain C. */
#ifndef PSX_DEBUG_CAPTURE_FILES_H
#define PSX_DEBUG_CAPTURE_FILES_H

#include <stddef.h>
#include <stdio.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The requested file's full path inside the captures folder (out), the captures folder made (a
 * missing folder below it is not: the write then fails); 0 when the path is empty, absolute or
 * climbs out. */
int debug_capture_file_path(const char *requested, char *out, size_t size);
/* The requested folder's full path inside the captures folder, made with its parents; 0 as above. */
int debug_capture_folder(const char *requested, char *out, size_t size);
/* Creates or truncates the file for writing, refusing a symbolic link; null on failure. */
FILE *debug_capture_open(const char *path, const char *mode);

PSX_EXTERN_C_END

#endif
