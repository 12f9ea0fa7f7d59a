/* Guest address-range lists of the trace switches: "lo,hi;lo,hi". Plain C. */
#ifndef PSX_TRACE_RANGES_H
#define PSX_TRACE_RANGES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxTraceRange {
    u32 lo, hi; /* physical (low 29 bits), lo < hi */
} PsxTraceRange;

/* Ranges separated by ";", each two numbers with C base prefixes separated by ",", blanks
 * allowed around them. Returns the count (0 for an empty list), -1 for a syntax error or bad
 * arguments, -2 when the list holds more ranges than capacity. */
int psx_debug_parse_trace_ranges(const char *text, PsxTraceRange *out, int capacity);

PSX_EXTERN_C_END

#endif
