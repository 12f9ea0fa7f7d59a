// Stand-ins for what the host frame needs of subsystems that are not built yet: no
// dynamic-resolution readout.
#include "host/host_frame_services.h"

int dynres_current_level(void) { return 0; }
double dynres_load_estimate(void) { return 0.0; }
