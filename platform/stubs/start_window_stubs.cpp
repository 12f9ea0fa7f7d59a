// Stand-in for the renderer choice and the game window until they are built.
#include "host/startup_phases.h"

int startup_create_window(HostStartup &) { return kStartGoesOn; }
