/* Fatal halts and crash reports. Plain C. */
#ifndef PSX_CRASH_TRACE_H
#define PSX_CRASH_TRACE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Installs the crash handler (SIGSEGV, SIGABRT), the soft-exit handler (SIGINT, SIGTERM, SIGUSR1)
 * and the exit handler. */
int psx_crash_trace_install_handlers(void);

/* Stops the guest on a fatal error; never returns. */
__attribute__((noreturn)) void psx_fatal_halt(const char *reason);

void psx_crash_trace_dump(const char *reason, const void *unused);
u64 crash_trace_dispatch_seq_get(void);

/* Remembers why the process is about to end ("start_refused", ...), for the crash and last-run
 * reports. The text is kept by pointer, so it must live for the whole process (callers pass
 * literals); null is ignored. */
void psx_crash_trace_set_exit_origin(const char *origin);

/* Records the settings.toml format read, the current format and whether legacy boot keys were
 * ignored, for the reports. */
void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored);

/* The exit origin recorded last, or null when none was. */
const char *psx_crash_trace_exit_origin(void);
u32 crash_trace_dispatch_ring_get(u32 index);

PSX_EXTERN_C_END

#endif
