// Text outputs of the netplay and lobby entry points: a null buffer or a size of 0 is never written,
// and a text longer than the buffer is cut to size - 1 characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

inline void netplay_text_out(char *buf, size_t size, const char *text)
{
    if (!buf || size == 0) return;
    const size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buf, text, length);
    buf[length] = '\0';
}
