// The game's side of the setup host: its configuration record and the three calls through which
// the program's start-up reaches the host.
#include "launcher/codegen_setup.h"

#include "launcher/quillfern_codegen_host_apply.h"
#include "launcher/quillfern_codegen_host_startup.h"

// The fields are filled by position, so the order must follow CodegenHostConfig; two swapped
// strings would still compile. The repeated "game.toml" fills two separate fields. Each of the
// last three texts is one string made of adjacent literals, and a comma inside one would shift
// everything after it.
extern "C" const CodegenHostConfig kCodegenConfig = {
    "Cobalt Rails",
    "COBALT_RAILS_TALVIK_PROJECT_ROOT",
    "COBALT_RAILS_TALVIK_BUILD_DIR",
    "COBALT_RAILS_TALVIK_FORCE_SETUP",
    "quillfern/quillfern_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS_090.17_dispatch.c",
    "build-release",
    "psx-runtime",
    "Cobalt_Rails_Davorailed",
    "Uses your legal disc with the local quillfern SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local quillfern SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local quillfern SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

// The host gets the record's address, which stays valid for the whole run.
void psx_game_codegen_forward_if_built(int argc, char **argv)
{
    quillfern_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_setup_apply(TalvikLauncherCGameInfo *game) { quillfern_codegen_host_apply(game, &kCodegenConfig); }

// Unlike the other two calls, this one passes no configuration record, just the disc path.
void psx_game_codegen_relaunch_or_exit(const char *disc_path) { quillfern_codegen_host_relaunch_or_exit(disc_path); }
