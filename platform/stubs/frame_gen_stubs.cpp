// Stand-ins for frame generation's own services until they are built: the generator does nothing.
#include "passes/frame_gen.h"

void fg_generate_timed(double) {}
void fg_surfaces_ensure(int) {}
