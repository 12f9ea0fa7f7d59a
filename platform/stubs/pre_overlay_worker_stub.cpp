// Stand-in for the body of the pre-overlay worker until the overlay tier is built: nothing to
// prepare.
#include "host/startup_phases.h"

void pre_overlay_worker(HostStartup &) {}
