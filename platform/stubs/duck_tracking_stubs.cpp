// The DuckStation-style pack's upload tracking is not built yet: nothing is tracked, and no copy is
// carried, so the session invalidates every copy's destination itself.
#include "texpacks/duckstation_texture_pack.h"

void duck_texture_pack_invalidate(DuckTexturePack *, u32, u32, u32, u32) {}
int duck_texture_pack_track_upload(DuckTexturePack *, u32, u32, u32, u32, const u16 *, u64) { return 0; }
int duck_texture_pack_begin_copy(DuckTexturePack *, u32, u32, u32, u32, u32, u32, const u16 *, u64) { return 0; }
int duck_texture_pack_end_copy(DuckTexturePack *, const u16 *, u64) { return 0; }
