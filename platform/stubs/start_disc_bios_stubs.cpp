// Stand-ins for the session's disc, mods and BIOS choice until they are built.
#include "host/startup_phases.h"

int startup_choose_disc(HostStartup &) { return kStartGoesOn; }
int startup_commit_session_mods(HostStartup &) { return kStartGoesOn; }
int startup_choose_bios(HostStartup &) { return kStartGoesOn; }
