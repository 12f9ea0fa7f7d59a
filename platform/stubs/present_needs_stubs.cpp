// Stand-ins for what presentation uses of subsystems that are not built yet: OpenGL presentation
// never starts (so the SDL software presenter takes over).
#include "gl/gpu_gl_renderer.h"

int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void gl_renderer_set_interpolation(int, int, double, double, double) {}
