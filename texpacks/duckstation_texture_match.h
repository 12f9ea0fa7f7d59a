// Draw matching of DuckStation-style packs: the replacement parts that cover a textured draw. C++,
// for the pack's own modules and tests. No lock: the session makes every call on one pack from one
// thread at a time.
#pragma once

#include <cstdint>

#include "texpacks/duckstation_texture_pack_record.h"
#include "texpacks/gpu_hd_textures.h"

namespace duck_pack {

// The work one draw may cost before matching gives up with a failure. Tests lower them to reach
// the failures without huge packs.
struct MatchLimits {
    std::uint32_t candidates = 4096;       // entries looked at
    std::uint32_t rectangles = 4096;       // texture-page rectangles under the draw
    std::uint64_t hashed_bytes = 4u << 20; // VRAM hashed afresh
    std::uint32_t parts = 256;             // parts collected
};
inline constexpr MatchLimits kMatchLimits{};
// More parts than this are refused, as no composition takes them.
inline constexpr std::uint32_t kMaxDrawParts = 64;
inline constexpr std::size_t kMaxMatchCaches = 256;

// The limits for the calls made afterwards; kMatchLimits puts the real ones back.
void set_match_limits_for_tests(const MatchLimits &limits);

// The VRAM words a draw samples: false for a query that cannot describe a draw.
bool query_rect(const HdTextureDrawQuery &query, Rect &rect);

} // namespace duck_pack
