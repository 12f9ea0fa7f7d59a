/* Keeps two programs of one game that share a folder (and so their memory cards) from running at
 * the same time. Plain C. */
#ifndef PSX_PROGRAM_SET_LOCK_H
#define PSX_PROGRAM_SET_LOCK_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Takes an exclusive lock on "<folder>/.program-set.lock" (created empty when missing, never
 * written or removed) and holds it until the process ends. Returns 1 when this process holds it
 * (also on every later call), 0 when another process does, -1 on an error (a null or empty folder,
 * a folder name longer than 1,180 characters, a file that cannot be opened or locked). */
int psx_program_set_lock_acquire(const char *folder);

PSX_EXTERN_C_END

#endif
