// The fixed scene of sw_scene_bench as GP0 words: 2,000 Gouraud triangles and 500 textured
// rectangles over a 320 x 240 picture, shared by the benchmarks that feed it to the GPU.
#pragma once

#include <vector>

#include "core/psx_types.h"

namespace bench_scene {

struct Lcg {
    u32 state = 12345;
    int next(int n)
    {
        state = state * 1664525u + 1013904223u;
        return (int)((state >> 8) % (u32)n);
    }
};

inline u32 vertex(int x, int y)
{
    return (u32)(x & 0x7FF) | (u32)(y & 0x7FF) << 16;
}

// The same generator and draw order as the software renderer's scene.
inline std::vector<u32> scene_words(void)
{
    std::vector<u32> w = {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE1000000u | 5u | 1u << 7};
    Lcg rng;
    for (int i = 0; i < 2000; i++) {
        const int cx = rng.next(320), cy = rng.next(240);
        u32 words[6];
        for (int k = 0; k < 3; k++) {
            const int x = cx + rng.next(48) - 24, y = cy + rng.next(48) - 24;
            const u32 c = (u32)rng.next(32) << 3 | (u32)rng.next(32) << 11 | (u32)rng.next(32) << 19;
            words[2 * k] = c;
            words[2 * k + 1] = vertex(x, y);
        }
        words[0] |= 0x30000000u;
        w.insert(w.end(), words, words + 6);
    }
    for (int i = 0; i < 500; i++) {
        const int rw = 8 + rng.next(32), rh = 8 + rng.next(32);
        const int x = rng.next(320 - rw), y = rng.next(240 - rh), u = rng.next(128), v = rng.next(128);
        w.push_back(0x65808080u);
        w.push_back(vertex(x, y));
        w.push_back((480u << 6) << 16 | (u32)v << 8 | (u32)u);
        w.push_back((u32)rh << 16 | (u32)rw);
    }
    return w;
}

} // namespace bench_scene
