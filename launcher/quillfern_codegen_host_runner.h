/* The setup host's runner of the code generator: starts the tool as a child process, turns its
 * JSON-lines progress into launcher progress reports, keeps the last meaningful line and the last
 * error line, and turns the exit status into one message. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_RUNNER_H
#define PSX_QUILLFERN_CODEGEN_HOST_RUNNER_H

#include <stddef.h>
#include <stdio.h>

#include "core/psx_types.h"
#include "launcher/talvik_launcher.h"

PSX_EXTERN_C_BEGIN

/* -1 from the start of a run until the child's status is known; then its exit code (1 when it did
 * not exit normally). */
extern long long g_cli_last_exit_code;
/* 1 when the last run printed an error event that flagged the given disc as refused. */
extern int g_cli_refused_given_disc;
/* The last toolchain bin folder a "result" event announced that exists; empty until then. */
extern char g_cli_toolchain_bin[1400];

/* Runs argv (argv[0] the interpreter: a path, or a bare name looked up on PATH) and returns 1
 * when it exited with 0; else 0 with a message in err (at most err_size - 1 bytes; untouched
 * when err_size is 0). progress may be null. label names the operation in messages. */
int run_cli_posix(char *const argv[], TalvikProgressFn progress, void *user, char *err, size_t err_size,
                  const char *label);

/* Reads a child's merged output to its end as run_cli_posix does (progress reports, the announced
 * toolchain, g_cli_refused_given_disc) and leaves in text the line a failure message quotes: the
 * last error line, else the last line, else "". */
void quillfern_codegen_host_read_cli_output(FILE *stream, TalvikProgressFn progress, void *user, char *text,
                                           size_t text_size);

/* Copies the string value of key from one compact JSON line: 1 when it is non-empty. */
int json_get_string(const char *line, const char *key, char *out, size_t out_size);

/* Removes a UTF-8 sequence cut short at the end of text. */
void psx_text_drop_cut_character(char *text);

/* The QUILLFERN_TOOLCHAIN_DIR the host hands to its children (the parent of the announced
 * toolchain bin folder), or "" while none was announced. */
const char *quillfern_codegen_host_toolchain_dir(void);

/* Forgets the announced toolchain (bin folder and the children's QUILLFERN_TOOLCHAIN_DIR). */
void quillfern_codegen_host_clear_cli_toolchain(void);

/* The environment for a child: ours, with QUILLFERN_TOOLCHAIN_DIR replaced by the kept value
 * when there is one. Null-terminated; free it with quillfern_codegen_host_free_environment. */
char **quillfern_codegen_host_child_environment(void);
void quillfern_codegen_host_free_environment(char **environment);

PSX_EXTERN_C_END

#endif
