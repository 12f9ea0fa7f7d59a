// Stand-ins for the parts of the OpenGL renderer that are not built yet: dynamic resolution has no
// step resources, so the scale stays where set-up put it.
#include "gl/gl_core.h"

int dyn_resources(void) { return 0; }
