// The name and palette helpers of DuckStation-style packs, for the pack's own modules and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/gpu_hd_textures.h"

namespace duck_pack {

// The canonical name of a valid key; "" for an invalid one.
std::string stem(const DuckTextureKey &key);
// Whether the name's extension (from its last '.') is .png, .jpg, .jpeg or .webp in any case.
bool image_extension(std::string_view name);

struct PaletteHash {
    std::uint64_t hash = 0;
    bool defined = false;
};

// The hash of the palette a draw uses with the palette range minimum..maximum of a candidate name:
// a full range hashes the palette's whole line-bounded length, a reduced one its first
// maximum - minimum + 1 entries (as dumping names them). 15-bit draws have the defined hash 0.
PaletteHash palette_hash(const HdTextureDrawQuery &query, std::uint8_t minimum, std::uint8_t maximum);

} // namespace duck_pack
