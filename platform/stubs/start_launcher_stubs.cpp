// Stand-ins for the launcher hand-off until the launcher is built: the disc check has no verdict
// to give (not passed), and no launcher window runs, so the start goes on without it.
#include "host/startup_phases.h"

int startup_launcher_disc_check(HostStartup &) { return 1; }
void startup_seed_launcher_settings(HostStartup &) {}
int startup_run_launcher(HostStartup &) { return kStartGoesOn; }
