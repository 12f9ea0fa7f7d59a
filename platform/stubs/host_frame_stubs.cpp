// Stand-ins for what the host frame needs of subsystems that are not built yet: no latency ring, no post-load probe, no dynamic-resolution readout, no netplay frame, no modal
// loop to run, no frame generation and no netplay frame barrier.
#include "host/host_frame_services.h"

void latency_ring_frame_begin(void) {}
void latency_ring_mark(int) {}
void post_load_probe_on_vblank(int, int) {}

int dynres_current_level(void) { return 0; }
double dynres_load_estimate(void) { return 0.0; }

void psx_netplay_finish_frame(void) {}


void latency_ring_restamp_input(void) {}

void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_frame_gen_configure(double, double) {}

void psx_netplay_rb_flush_resume(void) {}
int psx_netplay_rb_holds_at_tip(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
void psx_netplay_catchup_consume_frame(void) {}
void psx_selfcheck_flush_load(void) {}
