/*
 * Wraps three stdio calls so that each reports success as nonzero; an empty write succeeds without
 * calling fwrite.
 */
#include "states/replay_file_io.h"

#include <cstdio>

int replay_file_write(FILE *file, const void *data, size_t bytes)
{
    return bytes == 0 || std::fwrite(data, 1, bytes, file) == bytes;
}

int replay_file_flush(FILE *file) { return std::fflush(file) == 0 && !std::ferror(file); }

int replay_file_close(FILE *file) { return std::fclose(file) == 0; }
