/* The setup host's start-up: the support switches, the hand-over to a built product (normal or
 * diagnostic) by replacing this process, and the relaunch into a freshly rebuilt product. Runs on
 * the main thread before any other thread exists. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_STARTUP_H
#define PSX_QUILLFERN_CODEGEN_HOST_STARTUP_H

#include "core/psx_types.h"
#include "launcher/quillfern_codegen_host_config.h"

PSX_EXTERN_C_BEGIN

/* Returns only when the program should go on as the setup host; otherwise ends the process (the
 * self-check and diagnostics switches) or replaces it with the product. */
void quillfern_codegen_host_forward_if_built(const CodegenHostConfig *config, int argc, char **argv);

/* Replaces the process with the program the launcher asked to restart into, started with
 * "--launcher" in the project root; exits with 1 when there is none or it cannot be started. */
void quillfern_codegen_host_relaunch_or_exit(const char *disc_path);

/* 1 when diagnostic mode is asked for: "--diagnostic" among the arguments after the program name,
 * QUILLFERN_DIAGNOSTIC set, or diagnostic-mode.txt a regular file in the project root. */
int quillfern_codegen_host_diagnostic_requested(int argc, char **argv);

/* 1 when the variable is present, non-empty and does not begin with "0". */
int quillfern_codegen_host_flag_set(const char *name);

PSX_EXTERN_C_END

#endif
