// Upload tracking of a DuckStation-style pack: snapshots of the VRAM writes it tracks and the
// rectangles that still hold them. C++, for the pack's own modules and tests. No lock: the session
// makes every call on one pack from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "texpacks/duckstation_texture_pack_record.h"

namespace duck_pack {

inline constexpr std::size_t kMaxUploads = 8192;
inline constexpr std::size_t kMaxSources = 8192;

// Copies the rectangle (inside VRAM, which the caller checks) out of the whole-VRAM array into a new
// source at the back of the queue, evicting the oldest sources until it fits the byte limit and the
// counts. Null when it cannot fit: a rectangle larger than the whole limit leaves the budget text in
// dump_error; a failed eviction leaves the failing source first in the queue.
std::shared_ptr<Source> capture_source(DuckTexturePack &pack, const Rect &rect, const std::uint16_t *vram,
                                       std::uint8_t kind);
// XXH3-64 of a rectangle of the snapshot (relative to the source, inside it), as
// duck_texture_hash_rect over the same words of VRAM when they were captured.
std::uint64_t snapshot_hash(const Source &source, const Rect &rect);
// Forgets every remembered match; done whenever the set of uploads changes.
void clear_match_caches(DuckTexturePack &pack);

} // namespace duck_pack
