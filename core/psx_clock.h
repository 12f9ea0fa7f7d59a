/* The monotonic clock in milliseconds, for durations, deadlines and timing reports: the one
 * reading every module that measures time on its own uses (test clocks are installed above it). */
#ifndef PSX_CLOCK_H
#define PSX_CLOCK_H

#include <time.h>

#include "core/psx_types.h"

static inline u64 psx_monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000u + (u64)ts.tv_nsec;
}

/* The raw monotonic clock (no frequency slewing), what SDL's performance counter reads on Linux. */
static inline u64 psx_monotonic_raw_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (u64)ts.tv_sec * 1000000000u + (u64)ts.tv_nsec;
}

/* Whole milliseconds. */
static inline u64 psx_monotonic_ms(void) { return psx_monotonic_ns() / 1000000u; }

/* Milliseconds with their fraction, for timings reported to the tenth or finer. */
static inline double psx_monotonic_ms_exact(void) { return (double)psx_monotonic_ns() / 1e6; }

#endif
