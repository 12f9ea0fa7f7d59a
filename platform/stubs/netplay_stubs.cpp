// The netplay transport is not part of this system; without it no session ever runs.
#include "netplay/psx_netplay.h"

int psx_netplay_active(void) { return 0; }
