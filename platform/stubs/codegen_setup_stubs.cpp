// Stand-in for the setup host until the launcher is built: this program is never a setup host
// with a built product to forward to.
#include "launcher/codegen_setup.h"
#include "launcher/talvik_launcher.h"
#include "platform/standin_calls.h"

void psx_game_codegen_forward_if_built(int, char **) {}

// Nothing is ever rebuilt here, so there is nothing to relaunch: the call is recorded and returns,
// which the caller treats as a failed relaunch.
void psx_game_codegen_relaunch_or_exit(const char *disc_path)
{
    standin_record("psx_game_codegen_relaunch_or_exit", disc_path ? disc_path : "null");
}

// This program is never the setup host: the description gets no generate-and-rebuild callbacks.
void psx_game_codegen_setup_apply(TalvikLauncherCGameInfo *) { standin_record("psx_game_codegen_setup_apply", ""); }
