/* The game's side of the setup host: the calls through which start-up reaches it. Plain C. */
#ifndef PSX_CODEGEN_SETUP_H
#define PSX_CODEGEN_SETUP_H

#include "core/psx_types.h"
#include "launcher/quillfern_codegen_host_config.h"

PSX_EXTERN_C_BEGIN

/* The game's configuration record for the setup host. */
extern const CodegenHostConfig kCodegenConfig;

/* In the setup host, when the product has been built, replaces the process with it and does not
 * return; otherwise returns. */
void psx_game_codegen_forward_if_built(int argc, char **argv);

/* Adds the generate-and-rebuild callbacks to the game description in the setup host; elsewhere
 * leaves it unchanged. */
struct TalvikLauncherCGameInfo;
void psx_game_codegen_setup_apply(struct TalvikLauncherCGameInfo *game);

/* Starts the rebuilt program in place of this process (does not return); ends the process with exit
 * code 1 when there is no program to start or the start fails. */
void psx_game_codegen_relaunch_or_exit(const char *disc_path);

PSX_EXTERN_C_END

#endif
