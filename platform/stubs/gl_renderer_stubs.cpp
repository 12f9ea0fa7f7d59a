// Stand-ins for the parts of the OpenGL renderer that are not built yet: no high-resolution window
// tiles are ever pending, and dynamic resolution has no step resources, so the scale stays where
// set-up put it.
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"

void hiw_flush_queue(void) {}
int dyn_resources(void) { return 0; }
