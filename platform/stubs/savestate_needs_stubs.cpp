// Stand-ins for what save states and rewind call until the netplay side exists: netplay allows
// save states.
#include "platform/standin_savestate_host.h"
#include "states/psx_rewind.h"
#include "states/savestate.h"

namespace {
StandinSavestateHost s_host;
}

StandinSavestateHost &standin_savestate_host() { return s_host; }
void standin_savestate_host_reset() { s_host = StandinSavestateHost{}; }

int psx_mod_netplay_savestates_supported(void) { return s_host.savestates_supported; }
int psx_netplay_is_host(void) { return 0; }
