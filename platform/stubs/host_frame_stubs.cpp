// Stand-ins for what the host frame needs of subsystems that are not built yet: no post-load probe,
// no dynamic-resolution readout and no frame generation.
#include "host/host_frame_services.h"

void post_load_probe_on_vblank(int, int) {}

int dynres_current_level(void) { return 0; }
double dynres_load_estimate(void) { return 0.0; }

void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
