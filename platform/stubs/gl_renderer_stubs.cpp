// Stand-ins for the parts of the OpenGL renderer that are not built yet: dynamic resolution has no
// step resources, so the scale stays where set-up put it, and no replacement image becomes an HD
// draw texture.
#include "gl/gl_core.h"
#include "gl/gl_texture_banks.h"

int dyn_resources(void) { return 0; }
GLuint hd_draw_cache_texture(struct GpuHdTextureImage *) { return 0; }
