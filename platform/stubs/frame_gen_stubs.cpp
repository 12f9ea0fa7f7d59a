// Stand-in for the generator until it is built: it draws and presents nothing.
#include "passes/frame_gen.h"

void fg_generate_timed(double) {}
