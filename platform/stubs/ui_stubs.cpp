// Stand-ins for the in-game menus until they are built: the pause probe is kept for the pause
// stack that will ask it.
#include "ui/psx_host_pause.h"

static PsxHostPauseRefuseProbe s_pause_refuse_probe = nullptr;

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { s_pause_refuse_probe = probe; }

// Until the menus can change it, the master volume stays at full.
#include "ui/host_volume.h"

int host_volume_get(void) { return 100; }

// Recorded so that tests see what the launcher handed back; the volume read stays at full.
#include "platform/standin_calls.h"

void host_volume_set(int percent) { standin_record("host_volume_set", std::to_string(percent)); }
