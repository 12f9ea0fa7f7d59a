// Stand-ins for what the host frame needs of subsystems that are not built yet: no post-load probe,
// and no dynamic-resolution readout.
#include "host/host_frame_services.h"

void post_load_probe_on_vblank(int, int) {}

int dynres_current_level(void) { return 0; }
double dynres_load_estimate(void) { return 0.0; }
