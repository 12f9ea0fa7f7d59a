/* The setup host's non-interactive switches: "--setup-selfcheck" prints one JSON object saying
 * whether the project, the generated sources, the diagnostic build and the portable toolchain are
 * in order; "--collect-diagnostics" hands over to the code generator's "diagnostics" sub-command.
 * Both answer the process's exit code; neither opens a window. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_SELFCHECK_H
#define PSX_QUILLFERN_CODEGEN_HOST_SELFCHECK_H

#include "core/psx_types.h"
#include "launcher/quillfern_codegen_host_config.h"

PSX_EXTERN_C_BEGIN

/* Prints the report (or a one-line failure report) to standard output: 0 when the sources are
 * complete, 2 when they are missing, 1 without a usable record or project root. */
int quillfern_codegen_host_run_selfcheck(const CodegenHostConfig *config, int argc, char **argv);

/* Runs the code generator's "diagnostics" for the project: 0 when it succeeded, else 1 with the
 * reason on standard error. */
int quillfern_codegen_host_collect_diagnostics(const CodegenHostConfig *config);

/* 1 when a CMake answers and the portable toolchain is new enough, complete and compiles and links
 * a probe program. */
int quillfern_codegen_host_portable_toolchain_ready(void);

PSX_EXTERN_C_END

#endif
