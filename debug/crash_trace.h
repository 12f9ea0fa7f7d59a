/* Fatal halts, the exit path's origin and the last-run report (psx_last_run_report.json in the
 * folder psx_crash_trace_set_report_folder names, else the current directory). The report is built in static buffers without allocation, stdio or locale,
 * so the fatal-signal handler builds and writes it too. Plain C. */
#ifndef PSX_CRASH_TRACE_H
#define PSX_CRASH_TRACE_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_LAST_RUN_REPORT_FILE "psx_last_run_report.json"
#define PSX_CRASH_REPORT_CAPACITY 8388608u
#define PSX_RECENT_FN_RING 64u

/* Installs, in this order, the fatal-signal handler for SIGSEGV, the soft-exit handler for SIGINT,
 * SIGTERM and SIGUSR1, the fatal-signal handler for SIGABRT (both on an alternate signal stack),
 * then the exit-time handler with atexit, whose result it answers. */
int psx_crash_trace_install_handlers(void);

/* Stops the guest on a fatal error; never returns. The first call writes the last-run report and
 * the freeze dump; then the process ends with status 1, or, while the debug server listens, keeps
 * serving its requests on this thread until one ends the process. */
__attribute__((noreturn)) void psx_fatal_halt(const char *reason);

/* The folder the report is written in from now on (the game program's own); null or a path that
 * does not fit keeps the current directory. */
void psx_crash_trace_set_report_folder(const char *folder);

/* Builds the last-run report with this reason and writes it over the file: the whole report, as
 * after an abnormal stop. The report of an ordinary end (the exit-time handler's, reason "atexit")
 * leaves out the interpreter's detail: its "interp_detail" is {}. */
void psx_crash_trace_dump(const char *reason, const void *unused);
/* Builds the report into buf (capacity bytes, the report's own buffer is 8 MiB) and answers its
 * length. Members that do not fit are left out whole; the text is still one JSON object. */
size_t psx_crash_trace_build_report(char *buf, size_t capacity, const char *reason);

/* Remembers why the process is about to end ("start_refused", ...), for the last-run report. The
 * text is kept by pointer, so it must live for the whole process (callers pass literals); null is
 * ignored. */
void psx_crash_trace_set_exit_origin(const char *origin);
/* The exit origin recorded last, or null when none was (the report then says "unknown"). */
const char *psx_crash_trace_exit_origin(void);

/* Records the settings.toml format read, the current format and whether legacy boot keys were
 * ignored, for the report. */
void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored);

/* After a soft-exit signal (SIGINT, SIGTERM, SIGUSR1) the emulation thread leaves through exit(0)
 * at its next poll point: this is that check. */
void psx_crash_trace_soft_exit_poll(void);
/* The signal of a pending soft exit; 0 when none is pending. */
int psx_crash_trace_soft_exit_signal(void);

/* Copies up to length bytes of guest memory at a guest address (RAM or the scratchpad) into dest;
 * answers the bytes copied (0 for an unmapped address). */
u32 crash_peek_guest(u32 address, u8 *dest, u32 length);

/* The reason of the first fatal stop or fatal signal; null until then. */
extern const char *g_psx_fatal_reason;

/* Dispatch-tracking words that compiled game code may fill (nothing here writes them). */
extern u32 g_psx_recursion_func;
extern u32 g_psx_recent_fn[PSX_RECENT_FN_RING];
extern u32 g_psx_recent_fn_i;

u64 crash_trace_dispatch_seq_get(void);
u32 crash_trace_dispatch_ring_get(u32 index);

PSX_EXTERN_C_END

#endif
