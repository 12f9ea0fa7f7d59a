// The range-list parser of the trace switches.
#include "debug/trace_ranges.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

const char *skip_blanks(const char *p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Reads one guest address at *p (decimal, "0x" hexadecimal or leading-"0" octal); false when no
// number starts there or it does not fit in 32 bits. A sign is no number.
bool read_address(const char **p, u32 *out)
{
    if (!std::isdigit(static_cast<unsigned char>(**p))) return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(*p, &end, 0);
    if (errno == ERANGE || value > 0xFFFFFFFFull) return false;
    *p = end;
    *out = static_cast<u32>(value);
    return true;
}

} // namespace

int psx_debug_parse_trace_ranges(const char *text, PsxTraceRange *out, int capacity)
{
    if (!text || !out || capacity < 0) return -1;
    const char *p = skip_blanks(text);
    if (!*p) return 0;
    int count = 0;
    for (;;) {
        u32 lo = 0, hi = 0;
        p = skip_blanks(p);
        if (!read_address(&p, &lo)) return -1;
        p = skip_blanks(p);
        if (*p != ',') return -1;
        p = skip_blanks(p + 1);
        if (!read_address(&p, &hi)) return -1;
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (lo >= hi) return -1;
        if (count == capacity) return -2;
        out[count++] = {lo, hi};
        p = skip_blanks(p);
        if (!*p) return count;
        if (*p != ';') return -1;
        ++p;
    }
}
