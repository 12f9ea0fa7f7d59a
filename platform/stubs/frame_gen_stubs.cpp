// Stand-ins for frame generation's own services until they are built: the generator does nothing,
// and the method is re-rendering.
#include "passes/frame_gen.h"

void fg_generate_timed(double) {}
void fg_surfaces_ensure(int) {}

int gl_renderer_frame_generation_method(void) { return 0; }
