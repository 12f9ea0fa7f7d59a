/* A buffered writer over a raw file descriptor for crash-time reports: it neither allocates nor
 * uses stdio, so a fatal-signal handler may write with it. Numbers are formatted here. Write errors
 * are remembered, not reported per call. Plain C. */
#ifndef PSX_DUMP_WRITER_H
#define PSX_DUMP_WRITER_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct DumpWriter {
    int fd;
    char *buf;
    size_t capacity;
    size_t used;
    int failed;
} DumpWriter;

/* buf (capacity bytes, at least 1) is owned by the caller and outlives the writer. */
void dump_writer_init(DumpWriter *w, int fd, char *buf, size_t capacity);
void dump_writer_bytes(DumpWriter *w, const char *data, size_t length);
void dump_writer_text(DumpWriter *w, const char *text);
void dump_writer_dec(DumpWriter *w, u64 value);
void dump_writer_signed(DumpWriter *w, s64 value);
/* Upper-case hex, zero-padded to digits (1..16), without a prefix. */
void dump_writer_hex(DumpWriter *w, u64 value, int digits);
/* Sends what is buffered; 0 when every write so far succeeded, else -1. */
int dump_writer_flush(DumpWriter *w);

PSX_EXTERN_C_END

#endif
