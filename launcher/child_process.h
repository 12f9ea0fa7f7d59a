/* Starting helper programs from the launcher and the setup host: a PATH walk and a spawn with an
 * argument vector and an explicit environment. No shell is involved anywhere, and nothing here
 * changes the process environment (the launcher's other threads read it). Plain C. */
#ifndef PSX_LAUNCHER_CHILD_PROCESS_H
#define PSX_LAUNCHER_CHILD_PROCESS_H

#include <stddef.h>
#include <sys/types.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Looks up a bare program name in the folders of PATH (as this process sees it): the first
 * regular file there that we may execute. Copies its path to out and returns 1; returns 0 when
 * there is none, the name is empty or holds a "/", or the path does not fit. */
int psx_child_find_on_path(const char *name, char *out, size_t out_size);

/* How psx_child_find_in_list reads an empty entry of the folder list. */
enum { PSX_CHILD_EMPTY_ENTRY_IS_CWD = 0, PSX_CHILD_EMPTY_ENTRY_SKIPPED = 1 };

/* The same search in a ':'-separated folder list of the caller's (psx_child_find_on_path searches
 * PATH with empty entries read as the working folder). */
int psx_child_find_in_list(const char *folders, const char *name, int empty_entry, char *out, size_t out_size);

/* The same walk over the absolute folders of PATH only: empty entries and entries that do not
 * begin with "/" are skipped, as is a folder whose joined path would not fit in out. */
int psx_child_find_on_absolute_path(const char *name, char *out, size_t out_size);

/* Where the child's standard input comes from. */
enum { PSX_CHILD_STDIN_INHERIT = 0, PSX_CHILD_STDIN_NULL = 1 };

/* Starts argv[0] (a path, or a bare name looked up with psx_child_find_on_path) with argv and
 * envp (null-terminated; envp null means our own environment). With output_fd >= 0 the child's
 * standard output and standard error both go to it; otherwise they are inherited. Descriptors
 * above 2 are closed in the child. Returns the child's process id, or -1 with *error set to the
 * errno value that explains the failure. */
pid_t psx_child_spawn(char *const argv[], char *const envp[], int output_fd, int stdin_mode, int *error);

/* Where a standard output of psx_child_spawn_program goes when it is not a descriptor (>= 0). */
enum { PSX_CHILD_OUTPUT_INHERIT = -1, PSX_CHILD_OUTPUT_NULL = -2 };

/* Starts the program at `program` (a path with a "/"; no search is made) with argv, whose first
 * element is only the name the child sees, and envp (null means our own environment). Standard
 * output and standard error go to their own descriptors, /dev/null or stay inherited. Descriptors
 * above 2 are closed in the child. Returns the child's process id, or -1 with *error set. */
pid_t psx_child_spawn_program(const char *program, char *const argv[], char *const envp[], int stdin_mode,
                              int stdout_fd, int stderr_fd, int *error);

/* Waits for the child and returns its wait status in *status: 1, or 0 with *error set. */
int psx_child_wait(pid_t child, int *status, int *error);

PSX_EXTERN_C_END

#endif
