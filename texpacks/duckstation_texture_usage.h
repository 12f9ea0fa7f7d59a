// Finalizing the tracked sources of a DuckStation-style pack: what happens to a source before it is
// forgotten. C++, for the pack's own modules and tests.
#pragma once

#include "texpacks/duckstation_texture_pack_record.h"
#include "texpacks/gpu_hd_textures.h"

namespace duck_pack {

// Records that the draw sampled r (VRAM words and lines, inside the source) of the source: true when
// one of the source's usage records was added or grown. False also when the draw's palette cannot be
// recorded or the record budget is spent (then with dump_error set).
bool record_usage(DuckTexturePack &pack, Source &source, const Rect &r, const HdTextureDrawQuery &query, bool semi);

// Queues the dumps of the source's usage records not dumped before: true when done (always for a
// source that another pack owns). Without keep its usage records are dropped. On false the source
// stays dirty with its records, and dump_error holds the failure.
bool finalize_source(DuckTexturePack &pack, Source &source, bool keep);
// Finalizes and drops, oldest first, every queued source that no upload or page source refers to;
// one that fails stays queued and leaves a failure in dump_error.
void retire_unused(DuckTexturePack &pack);

} // namespace duck_pack
