// Stand-ins for what the HD-texture session uses of parts not built yet: the DuckStation-style
// pack's preload (nothing to preload) and the renderer's replacement-texture cache (recorded, so
// tests see when the session clears it).
#include "gl/gpu_gl_renderer.h"
#include "platform/standin_calls.h"
#include "texpacks/duckstation_texture_pack.h"

int duck_texture_pack_preload(DuckTexturePack *, u64, u32, TexturePreloadStats *stats)
{
    if (stats) *stats = TexturePreloadStats{};
    return 1;
}

void gl_renderer_clear_hd_texture_cache(void) { standin_record("gl_renderer_clear_hd_texture_cache", ""); }
