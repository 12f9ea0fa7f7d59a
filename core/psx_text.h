/* Text into a fixed buffer: the one copy every module uses for its C-string fields. */
#ifndef PSX_TEXT_H
#define PSX_TEXT_H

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

#endif
