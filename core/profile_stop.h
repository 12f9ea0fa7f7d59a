/* The one way a run stops when it leaves what a reference timing profile supports (status 4) or
 * names an invalid DMA model (status 2): the line goes to standard error, the stream is flushed,
 * the host shell's shutdown runs (memory-card flush, capture wait), then the process ends with the
 * status. Plain C. */
#ifndef PSX_PROFILE_STOP_H
#define PSX_PROFILE_STOP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_PROFILE_STOP_MODEL 2
#define PSX_PROFILE_STOP_UNSUPPORTED 4

/* Called with the status before the process ends; it may end the process itself. Null removes it. */
typedef void (*PsxProfileShutdownFn)(int status);
void psx_profile_set_shutdown(PsxProfileShutdownFn shutdown);

/* Prints the formatted line as given (the caller ends it with a newline) and ends the process. */
__attribute__((noreturn, format(printf, 2, 3))) void psx_profile_stop(int status, const char *format, ...);

/* The same end without a line: a run that finished what it was asked to do. */
__attribute__((noreturn)) void psx_profile_exit(int status);

PSX_EXTERN_C_END

#endif
