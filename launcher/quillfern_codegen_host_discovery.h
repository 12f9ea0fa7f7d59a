/* The setup host's path state and the searches that fill it: the project root, the build folder
 * and product, the diagnostic product, a Python interpreter, and whether the generated sources are
 * in place. Every search is a plain file-system test; none creates a file. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_DISCOVERY_H
#define PSX_QUILLFERN_CODEGEN_HOST_DISCOVERY_H

#include <stddef.h>

#include "core/psx_types.h"
#include "launcher/quillfern_codegen_host_config.h"

PSX_EXTERN_C_BEGIN

/* The process-wide path state; an empty text means "not known". */
extern const CodegenHostConfig *g_cfg;
extern char g_project_root[1024];
extern char g_cli_path[1100];
extern char g_game_toml[1100];
extern char g_build_dir[1100];
extern char g_exe_path[1100];
extern char g_exe_basename[256];
extern char g_cmake_target[256];
extern char g_display[128];
extern char g_python[512]; /* a path or a bare command name */
extern char g_cmake[512];  /* a path or a bare command name */
extern char g_toolchain_bin[1400];
extern int g_ready;
extern char g_tc_repair_note[320]; /* cleared by every readiness check, set by nothing */

/* Empties every item of the path state and forgets the active record. */
void quillfern_codegen_host_clear_state(void);

/* Makes config the active record and copies its display name ("Game" when it has none, at most 127
 * bytes), CMake target and executable base name (at most 255 bytes each). */
void quillfern_codegen_host_use_config(const CodegenHostConfig *config);

/* 1 with a regular file's path in out (at most out_size - 1 bytes): path itself, else (when
 * relative) under the project root, else under the folder of g_exe_path; resolved to its absolute
 * path when that fits, else as found. */
int absolutize_existing_file(char *out, size_t out_size, const char *path);

/* 1 when name (a bare program name) is an executable file in a PATH folder; out receives the bare
 * name. */
int find_on_path(const char *name, char *out, size_t out_size);

/* 1 when program (a path, or a bare name looked up on PATH) run with the single argument
 * "--version", its output discarded, exits with 0. No shell is involved. */
int posix_command_runs(const char *program);

/* 1 when dir holds the root marker and the code generator (the record's path, else the default). */
int looks_like_project_root(const char *dir);

/* 1 with g_project_root set: the record's project-root variable, then the working folder, then the
 * program's own folder, each with an upward walk and the release-layout search. */
int discover_project_root(void);

/* 1 with g_build_dir and g_exe_path set; 0 when the product path does not fit. */
int resolve_build_paths(void);

/* 1 with the diagnostic product's path in out (1,300 bytes); 0 without a project root. */
int resolve_diagnostic_exe_path(char *out, size_t out_size);

/* 1 with the Python interpreter in out: NORVANE_PYTHON or PYTHON naming a regular file, else the
 * bare names "python3" or "python" when found on PATH. */
int find_python(char *out, size_t out_size);

/* 1 when the generated sources of config's game are missing (config becomes the active record). */
int quillfern_codegen_host_sources_missing(const CodegenHostConfig *config);

/* 1 when the BIOS backend's generated sources under root/"quillfern/generated" can be linked. */
int quillfern_codegen_host_bios_backend_linkable(void);

/* The first line of the regular file at path, its trailing characters from trim removed: 1 when it
 * is non-empty and at most max_length bytes (a longer line is refused, not cut). */
int quillfern_codegen_host_read_first_line(const char *path, size_t max_length, const char *trim, char *out,
                                           size_t out_size);

PSX_EXTERN_C_END

#endif
