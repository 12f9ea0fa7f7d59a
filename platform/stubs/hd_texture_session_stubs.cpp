// Stand-in for what the HD-texture session uses of a part not built yet: the renderer's
// replacement-texture cache (recorded, so tests see when the session clears it).
#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"

void gl_renderer_clear_hd_texture_cache(void) { standin_record("gl_renderer_clear_hd_texture_cache", ""); }
