// Stand-in for what save states ask of the netplay side until it exists: this machine never hosts a
// session.
#include "states/savestate.h"

int psx_netplay_is_host(void) { return 0; }
