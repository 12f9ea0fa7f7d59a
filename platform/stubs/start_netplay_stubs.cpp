// Stand-in for the netplay match start until it is built.
#include "host/startup_phases.h"

int startup_start_netplay(HostStartup &) { return kStartGoesOn; }
