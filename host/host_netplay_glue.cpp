#include "host/host_netplay_glue.h"

#include "netplay/psx_netplay.h"

extern "C" int host_pause_refuse_netplay(const char *) { return psx_netplay_active() ? 1 : 0; }
