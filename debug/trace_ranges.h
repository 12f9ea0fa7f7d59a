/* Guest address-range lists of the trace switches: "lo,hi;lo,hi", the boot write-ring ranges and
 * the function-trace filter. Plain C. */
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

#define PSX_BOOT_RANGES_MAX 8

/* Parses the boot write-ring ranges ("lo-hi" in hex, "0x" optional, up to 8, comma separated, blanks
 * and tabs around each number) into physical ranges. Returns the number of ranges, or -1 with the
 * reason (at most 95 characters; error may be null) in error. */
int debug_parse_wtrace_boot_ranges(const char *text, PsxTraceRange *out, char *error, int error_size);
/* "lo" separator "hi" (one of , - : ; with blanks around; C base prefixes): 1 with the bounds when
 * lo < hi, 0 otherwise. */
int debug_parse_fn_filter(const char *text, u32 *lo, u32 *hi);

PSX_EXTERN_C_END

#endif
