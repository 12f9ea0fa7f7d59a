// Stand-ins for what presentation uses of subsystems that are not built yet: OpenGL presentation
// never starts (so the SDL software presenter takes over) and the latency ring records nothing.
#include "debug/latency_ring.h"
#include "gl/gpu_gl_renderer.h"

int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void gl_renderer_set_interpolation(int, int, double, double, double) {}

void latency_ring_set_present_mode(int) {}
void latency_ring_set_backend(const char *) {}
