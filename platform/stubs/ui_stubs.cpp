// Stand-ins for the in-game menus until they are built: the pause probe is kept for the pause
// stack that will ask it.
#include "ui/psx_host_pause.h"

static PsxHostPauseRefuseProbe s_pause_refuse_probe = nullptr;

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { s_pause_refuse_probe = probe; }
