/* The stream calls of the replay writer, taken through functions of their own so that a test can
 * make any of them fail (the test binary wraps them at link time). Plain C. */
#ifndef PSX_REPLAY_FILE_IO_H
#define PSX_REPLAY_FILE_IO_H

#include "core/psx_types.h"

#include <stddef.h>
#include <stdio.h>

PSX_EXTERN_C_BEGIN

/* fwrite of `bytes` bytes: true when all were written. */
int replay_file_write(FILE *file, const void *data, size_t bytes);
/* fflush, then the stream's error flag: true when the stream holds no error. */
int replay_file_flush(FILE *file);
/* fclose: true on success. */
int replay_file_close(FILE *file);

PSX_EXTERN_C_END

#endif
