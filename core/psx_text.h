/* Text into a fixed buffer: the one copy every module uses for its C-string fields, and the one
 * bounded appender that builds a reply piece by piece. */
#ifndef PSX_TEXT_H
#define PSX_TEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Copies text (null reads as empty) into out, cut to size and always terminated; nothing is
 * written when out is null or size is 0. Answers whether the whole text fitted. */
static inline int psx_copy_text(char *out, size_t size, const char *text)
{
    if (!text) text = "";
    if (!out || size == 0) return 0;
    const size_t length = strlen(text);
    const size_t kept = length < size ? length : size - 1;
    memcpy(out, text, kept);
    out[kept] = '\0';
    return length < size;
}

/* Appends formatted text at *position only when all of it fits below limit, and moves *position
 * past it; a piece that does not fit is dropped whole (the buffer ends at *position again) and
 * the answer is 0. */
static inline int psx_append_whole(char *buffer, size_t limit, size_t *position, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
static inline int psx_append_whole(char *buffer, size_t limit, size_t *position, const char *format, ...)
{
    if (*position >= limit) return 0;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer + *position, limit - *position, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= limit - *position) {
        buffer[*position] = '\0';
        return 0;
    }
    *position += (size_t)n;
    return 1;
}

#endif
