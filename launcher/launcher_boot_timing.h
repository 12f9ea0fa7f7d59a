/* Boot-timing marks: how long each stage of start-up took, on standard error, when asked for by
 * the environment. Plain C. */
#ifndef PSX_LAUNCHER_BOOT_TIMING_H
#define PSX_LAUNCHER_BOOT_TIMING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* When PSX_LAUNCHER_BOOT_TIMING (or, when that is unset or empty, DAZ_BOOT_TIMING) is set and does
 * not begin with "0", writes "[boot-timing] +<ms since the previous mark> ms  total <ms since the
 * first mark> ms  <label>" to standard error and flushes it; otherwise does nothing. A null or
 * empty label is written as "?". The environment is read at the first mark only. Thread-safe. */
void launcher_boot_timing_mark(const char *label);

/* Forgets the decision and the clock of earlier marks, so that the next mark starts afresh. */
void launcher_boot_timing_reset(void);

PSX_EXTERN_C_END

#endif
