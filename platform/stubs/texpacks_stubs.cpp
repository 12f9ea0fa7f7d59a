// The DuckStation-style pack's dump writing is not built yet: no dump is ever owed, so a flush has
// nothing to wait for.
#include "texpacks/duckstation_texture_pack.h"

int duck_texture_pack_flush_dumps(DuckTexturePack *, char *, size_t) { return 1; }
