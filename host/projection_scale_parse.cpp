/*
 * Reads the number with from_chars, which ignores the locale and skips no leading white space, and
 * leaves *value untouched on failure.
 */
#include "host/projection_scale_parse.h"

#include <cctype>
#include <charconv>
#include <cstring>

int psx_projection_scale_parse(const char *text, double *value)
{
    if (!text) return 0;
    const char *const last = text + std::strlen(text);
    double parsed = 0.0;
    // chars_format::general takes plain decimal notation only: no hexadecimal, inf or nan.
    const auto [end, ec] = std::from_chars(text, last, parsed, std::chars_format::general);
    if (ec != std::errc()) return 0;
    for (const char *rest = end; rest != last; ++rest)
        if (!std::isspace(static_cast<unsigned char>(*rest))) return 0;
    // A comparison with NaN is false, so the negated test refuses it too.
    if (!(parsed > 0.0 && parsed <= 8.0)) return 0;
    if (value) *value = parsed;
    return 1;
}
