/* Fatal halts and crash reports. Plain C. */
#ifndef PSX_CRASH_TRACE_H
#define PSX_CRASH_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Stops the guest on a fatal error; never returns. */
__attribute__((noreturn)) void psx_fatal_halt(const char *reason);

PSX_EXTERN_C_END

#endif
