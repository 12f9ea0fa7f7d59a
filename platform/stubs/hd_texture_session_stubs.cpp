// Stand-in for what the HD-texture session uses of parts not built yet: the DuckStation-style
// pack's preload (nothing to preload).
#include "texpacks/duckstation_texture_pack.h"

int duck_texture_pack_preload(DuckTexturePack *, u64, u32, TexturePreloadStats *stats)
{
    if (stats) *stats = TexturePreloadStats{};
    return 1;
}

