// A bounded text writer for the diagnostic JSON reports: an append either fits whole or leaves
// the text as it was, so a report cut at its margin is still well formed up to that point.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "core/psx_types.h"

struct DiagText {
    char *buf;
    int size;
    int used;

    DiagText(char *b, int s) : buf(b), size(b != nullptr && s > 0 ? s : 0), used(0)
    {
        if (size > 0)
            buf[0] = '\0';
    }

    int left() const { return size - used; }

    __attribute__((format(printf, 2, 3))) bool add(const char *fmt, ...)
    {
        if (left() <= 0)
            return false;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(buf + used, static_cast<size_t>(left()), fmt, args);
        va_end(args);
        if (n < 0 || n >= left()) {
            buf[used] = '\0';
            return false;
        }
        used += n;
        return true;
    }
};
