/* The game's codegen configuration record, which parameterises the whole setup host. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_CONFIG_H
#define PSX_QUILLFERN_CODEGEN_HOST_CONFIG_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Fourteen texts in this order. A null or empty slot takes its default, except the help texts,
 * which take theirs only when null; the CMake target and the executable base name have no default:
 * without them the setup host stays inactive. */
typedef struct CodegenHostConfig {
    const char *display_name;           /* "Game" */
    const char *project_root_env;       /* "QUILLFERN_PROJECT_ROOT" */
    const char *build_dir_env;          /* "QUILLFERN_BUILD_DIR" */
    const char *force_setup_env;        /* "QUILLFERN_FORCE_SETUP" */
    const char *cli_relative_path;      /* "quillfern/quillfern_cli.py" */
    const char *root_marker;            /* "game.toml" */
    const char *game_toml_name;         /* "game.toml" */
    const char *game_dispatch_relative; /* "generated/SLUS_093.42_dispatch.c" */
    const char *build_dir_name;         /* "build" first, "build-release" when none exists */
    const char *cmake_target;
    const char *exe_basename;
    const char *help_build_dir;
    const char *help_rebuild_helper; /* carried only; the setup host never reads it */
    const char *help_no_build_dir;
} CodegenHostConfig;

PSX_EXTERN_C_END

#endif
