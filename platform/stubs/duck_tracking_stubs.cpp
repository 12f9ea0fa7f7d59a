// VRAM-to-VRAM copies are not carried by DuckStation-style tracking yet, so the session invalidates
// every copy's destination itself.
#include "texpacks/duckstation_texture_pack.h"

int duck_texture_pack_begin_copy(DuckTexturePack *, u32, u32, u32, u32, u32, u32, const u16 *, u64) { return 0; }
int duck_texture_pack_end_copy(DuckTexturePack *, const u16 *, u64) { return 0; }
