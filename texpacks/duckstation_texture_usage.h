// Finalizing the tracked sources of a DuckStation-style pack: what happens to a source before it is
// forgotten. C++, for the pack's own modules and tests.
#pragma once

#include "texpacks/duckstation_texture_pack_record.h"

namespace duck_pack {

// Readies the source to be forgotten or checkpointed: true when done (always for a source that
// another pack owns). Without keep its usage records are dropped.
bool finalize_source(DuckTexturePack &pack, Source &source, bool keep);
// Finalizes and drops, oldest first, every queued source that no upload or page source refers to;
// one that fails stays queued and leaves a failure in dump_error.
void retire_unused(DuckTexturePack &pack);

} // namespace duck_pack
