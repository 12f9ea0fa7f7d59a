// Stand-ins for what the disc reader's flat interface asks of the mod runtime and of the
// diagnostics until those are built: no mod plan committed, no span recorded.
#include "debug/host_span_ring.h"
#include "mods/mod_runtime.h"

u32 mod_runtime_disc_extent_start(void) { return 0; }
u32 mod_runtime_disc_sector_count(u32 sector_count) { return sector_count; }
int mod_runtime_read_disc_extent(u32, int, u8 *, int) { return 0; }
int mod_runtime_patch_disc_sector(u32, int, u8 *, int) { return 0; }
int mod_runtime_cdda_track_count(void) { return 0; }
u32 mod_runtime_cdda_track_start(int) { return 0; }
int mod_runtime_read_cdda_sector(u32, u8 *, int, u32 *) { return 0; }

u64 host_span_begin(void) { return 0; }
void host_span_end(int, u64, u32) {}
