// Compositions: one RGBA8 image built from the native texture of a draw with every decoded
// DuckStation-style part painted over it, cached by the session under everything that decides its
// content. Nothing outside texpacks/ (and its tests) includes this.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "core/psx_types.h"
#include "texpacks/gpu_hd_textures_session.h"

// Shared between the session's cache and the images that still show it.
struct Composition {
    std::vector<u64> key_words;
    std::vector<u8> pixels; // width x height x 4
    u32 width = 0, height = 0;
    u64 image_key = 0; // bit 63 set: never a DuckStation-style entry number
    u64 last_use = 0;  // the session's composition clock at the last hit or build
    u64 part_mask = 0; // bit i: part i of the match list was painted
};

inline constexpr size_t kCompositionCacheEntries = 256;
inline constexpr u64 kCompositionCacheBytes = 64ull << 20;
inline constexpr u32 kCompositionMaxSide = 8192;
inline constexpr u32 kCompositionMaxParts = 64;
// The draw's five words and ten words per part.
inline constexpr size_t kCompositionMaxKeyWords = 5 + 10 * kCompositionMaxParts;

// The cached composition with exactly this part mask and these key words, or null. A hit counts in
// composition_hits and stamps the composition with the next clock value.
std::shared_ptr<Composition> find_composition(Session &session, const u64 *key_words, size_t count, u64 mask);
