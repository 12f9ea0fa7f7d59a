// The range-list parsers of the trace switches.
#include "debug/trace_ranges.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the text of the trace switches into address bounds. Each parser walks a cursor through the
// text with helpers that skip blanks or read one number, and the number readers move the cursor
// only on success. The two list parsers mask both bounds to the low 29 bits before comparing them,
// while the filter parser keeps all 32. No state lasts between calls, but a list refused partway
// leaves its earlier ranges in the output array.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;

const char *skip_blanks(const char *p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Reads one guest address at *p (decimal, "0x" hexadecimal or leading-"0" octal); false when no
// number starts there or it does not fit in 32 bits. A sign is no number.
bool read_address(const char **p, u32 *out)
{
    // strtoull would itself skip blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (!std::isdigit(static_cast<unsigned char>(**p))) return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left from
    // earlier would refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(*p, &end, 0);
    if (errno == ERANGE || value > 0xFFFFFFFFull) return false;
    *p = end;
    *out = static_cast<u32>(value);
    return true;
}

// Blanks and tabs only: the boot range and filter switches are one-line texts.
const char *skip_spaces(const char *at)
{
    while (*at == ' ' || *at == '\t') ++at;
    return at;
}

// A hexadecimal number ("0x" optional) at *at: false when no digit follows.
bool read_hex(const char **at, u32 *out)
{
    const char *p = *at;
    // The prefix is skipped only when a hex digit follows. A bare "0x" therefore reads as 0 with
    // the cursor left on the "x", which the range parser then refuses for want of a "-".
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(p, &end, 16);
    if (errno == ERANGE || value > 0xFFFFFFFFull) return false;
    *out = static_cast<u32>(value);
    *at = end;
    return true;
}

// Stores the refusal's reason (numbered by range) and answers -1.
int refuse(char *error, int error_size, const char *format, int number)
{
    if (error && error_size > 0) std::snprintf(error, static_cast<size_t>(error_size), format, number);
    return -1;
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
        lo &= kPhysicalMask;
        hi &= kPhysicalMask;
        // The order is tested after masking: 0x80000000,0xA0000000 becomes 0,0 and is refused.
        if (lo >= hi) return -1;
        // Tested only once a further range has parsed, so a list that exactly fills the array
        // succeeds, and a malformed extra range answers -1, not -2.
        if (count == capacity) return -2;
        out[count++] = {lo, hi};
        p = skip_blanks(p);
        if (!*p) return count;
        if (*p != ';') return -1;
        // Another range must follow the separator, so a trailing ";" is a syntax error.
        ++p;
    }
}

int debug_parse_wtrace_boot_ranges(const char *text, PsxTraceRange *out, char *error, int error_size)
{
    const char *at = text ? text : "";
    int count = 0;
    for (;;) {
        at = skip_spaces(at);
        if (count == PSX_BOOT_RANGES_MAX) return refuse(error, error_size, "more than %d ranges", PSX_BOOT_RANGES_MAX);
        u32 lo = 0, hi = 0;
        bool ok = read_hex(&at, &lo);
        if (ok) at = skip_spaces(at);
        ok = ok && *at == '-';
        if (ok) at = skip_spaces(at + 1);
        ok = ok && read_hex(&at, &hi);
        if (!ok) return refuse(error, error_size, "range %d: expected hex lo-hi", count + 1);
        lo &= kPhysicalMask;
        hi &= kPhysicalMask;
        if (lo >= hi) return refuse(error, error_size, "range %d: hi must exceed lo (physical)", count + 1);
        out[count++] = {lo, hi};
        at = skip_spaces(at);
        if (*at == '\0') return count;
        if (*at != ',') return refuse(error, error_size, "range %d: expected hex lo-hi", count + 1);
        ++at;
    }
}

int debug_parse_fn_filter(const char *text, u32 *lo, u32 *hi)
{
    const char *at = skip_spaces(text ? text : "");
    u32 low = 0, high = 0;
    if (!read_address(&at, &low)) return 0;
    at = skip_spaces(at);
    // strchr also finds the terminating zero, so the end of the text has to be ruled out first.
    if (!*at || !std::strchr(",-:;", *at)) return 0;
    at = skip_spaces(at + 1);
    // The outputs are written only after every test has passed, so a refused filter leaves the
    // caller's bounds as they were.
    if (!read_address(&at, &high) || *skip_spaces(at) != '\0' || low >= high) return 0;
    *lo = low;
    *hi = high;
    return 1;
}
