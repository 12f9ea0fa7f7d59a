// Stand-in for the setup host until the launcher is built: this program is never a setup host
// with a built product to forward to.
#include "launcher/codegen_setup.h"

void psx_game_codegen_forward_if_built(int, char **) {}
