/* The freeze dump: one JSON file with the machine's progress counters, the debug server's trace
 * rings, the guest CPU, the scratchpad and a few windows of guest memory, written once per process
 * when the guest stops on a fatal error (or a fatal signal). Plain C. */
#ifndef PSX_FREEZE_DUMP_H
#define PSX_FREEZE_DUMP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Names the backend in later dumps (at most 31 characters kept); null or empty keeps the old. */
void freeze_heartbeat_start(const char *backend);
/* 1 while a host pause loop holds emulation on purpose, 0 when it runs again. */
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused(void);
/* Writes "psx_freeze_dump_<backend>_<seconds>_<n>.json" in the current directory, the first time
 * only; safe in a signal handler (no allocation, no stdio). The reason is not written. */
void freeze_heartbeat_fatal_dump(const char *reason);

PSX_EXTERN_C_END

#endif
