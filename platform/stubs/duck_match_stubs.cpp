// The DuckStation-style pack does not match draws to replacement parts, nor record draws for
// dumping, yet: no parts, nothing dumped.
#include "texpacks/duckstation_texture_pack.h"

int duck_texture_pack_match_parts(DuckTexturePack *, const HdTextureDrawQuery *, int, DuckTextureMatch *, u32,
                                  u32 *count)
{
    if (count) *count = 0;
    return 0;
}

int duck_texture_pack_dump_draw(DuckTexturePack *, const HdTextureDrawQuery *, int, char *, size_t) { return 0; }
