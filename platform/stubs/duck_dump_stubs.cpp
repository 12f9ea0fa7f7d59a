// The DuckStation-style pack does not record draws for dumping yet: nothing dumped.
#include "texpacks/duckstation_texture_pack.h"

int duck_texture_pack_dump_draw(DuckTexturePack *, const HdTextureDrawQuery *, int, char *, size_t) { return 0; }
