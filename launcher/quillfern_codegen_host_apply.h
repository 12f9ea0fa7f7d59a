/* The setup host's hook-up to the launcher: fills the game description with the host's generate,
 * rebuild, FMV-optimise and build-tool callbacks and texts, sets the flags that open the setup
 * wizard, wraps the game's disc check so that a disc the code generator refused shows as refused,
 * hands over a multi-disc game's roster from game.toml, and writes the note that breaks a generate
 * loop. Plain C. */
#ifndef PSX_QUILLFERN_CODEGEN_HOST_APPLY_H
#define PSX_QUILLFERN_CODEGEN_HOST_APPLY_H

#include "core/psx_types.h"
#include "launcher/quillfern_codegen_host_config.h"
#include "launcher/quillfern_codegen_host_sidecars.h"
#include "launcher/talvik_launcher.h"

PSX_EXTERN_C_BEGIN

/* The disc roster read from game.toml: entries backed by g_disc_paths; g_num_discs is 0 unless the
 * game has two or more discs. */
extern TalvikLauncherCDisc g_disc_roster[QUILLFERN_WIZARD_DISCS];
extern char g_disc_paths[QUILLFERN_WIZARD_DISCS][QUILLFERN_WIZARD_DISC_SIZE];
extern int g_num_discs;
/* The game's own disc check, which host_disc_verify calls first. */
extern TalvikDiscVerifyFn g_inner_disc_verify;
/* The last loop-breaker note. */
extern char g_loop_breaker_note[1024];

/* Installs the host into game (answers 0); nothing happens when either pointer is null or config
 * lacks the CMake target or the executable base name. */
int quillfern_codegen_host_apply(TalvikLauncherCGameInfo *game, const CodegenHostConfig *config);

/* The game's disc check, with a disc the code generator refused reported as refused; answers the
 * game's check's result (0 without one). */
int host_disc_verify(const char *path, TalvikLauncherCDiscVerify *out);

/* The note for a generate that ran within six hours yet left sources missing, or null. */
const char *host_loop_breaker_note(void);

/* Reads game.toml's [game] discs array into the roster. */
void load_game_toml_disc_roster(void);

PSX_EXTERN_C_END

#endif
