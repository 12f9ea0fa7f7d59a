/* Process helpers of the menu host: quoting a command line for a platform whose processes take one
 * command-line string, and replacing the running program with a fresh start of itself. Plain C. */
#ifndef PSX_MENU_HOST_H
#define PSX_MENU_HOST_H

#include "core/psx_types.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

/* One argument quoted so that the Microsoft C run time splits it back out unchanged: written into
 * dst (at most cap - 1 characters and a NUL; nothing for a null dst or a cap of 0). Returns the
 * length of the whole quoted form, whether or not it fitted. A null argument counts as empty. */
size_t psx_win_cmdline_quote(const char *arg, char *dst, size_t cap);
/* Every argument quoted, separated by single blanks, in one string to free with free(); "" for
 * argc <= 0; null when memory runs out. */
char *psx_win_cmdline_join(int argc, char *const *argv);
/* Replaces the process with a fresh start of the running program ("/proc/self/exe", else argv[0])
 * with argv (null-terminated; argc is not used), its interval timers disarmed and its signal mask
 * empty, after flushing every output stream. Returns only when that failed (errno says why), or at
 * once for a null argv or argv[0]. Called through the host's single exit path, after the runtime
 * has shut down. */
void psx_relaunch_self(int argc, char *const *argv);

/* Tests: the link read for the running program's path (null: "/proc/self/exe"). */
void psx_relaunch_set_exe_link_for_tests(const char *link);

PSX_EXTERN_C_END

#endif
