// Stand-ins for what the HD-texture session uses of parts not built yet: the packs' preloads
// (nothing to preload).
#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/hd_texture_pack.h"

int hd_texture_pack_preload(HdTexturePack *, u64, u32, TexturePreloadStats *stats)
{
    if (stats) *stats = TexturePreloadStats{};
    return 1;
}

int duck_texture_pack_preload(DuckTexturePack *, u64, u32, TexturePreloadStats *stats)
{
    if (stats) *stats = TexturePreloadStats{};
    return 1;
}

