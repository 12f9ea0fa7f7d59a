/*
 * Averages a new picture with the kept one once the kept one has repeated: a guest that draws A,
 * A, B, B is seen as A, A, the mean of A and B, then B. One shared state holds the last picture
 * unblended, with its hash and size, and each active call compares the incoming pixels with it. A
 * first picture, a new size, a change without a repeat before it and a scene cut are stored and
 * shown as they came.
 */
#include "host/smooth_60fps.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr u64 kHashSeed = 0x14650FB0739D0383ull;
constexpr u64 kHashPrime = 0x100000001B3ull;
constexpr u32 kSampleTarget = 4096;
// A sample has changed a lot when its channels moved by more than this in sum.
constexpr u32 kCutPixelDelta = 320;
constexpr u64 kCutMeanDelta = 360;

struct Smooth60State {
    std::vector<u32> picture;
    u64 hash = 0;
    u32 width = 0;
    u32 height = 0;
    bool valid = false;
    bool repeat = false; // the last picture repeated the one before
};

Smooth60State g_smooth_60_state;
bool s_smoothing_logged = false; // once per process

// Keeps the work near 4096 samples for large pictures: 640x480 has 307200 pixels, so one in 75 is
// read. Below 8192 pixels the stride is 1.
u32 sample_stride(u64 n) { return n / kSampleTarget > 1 ? static_cast<u32>(n / kSampleTarget) : 1; }

u64 picture_hash(const u32 *px, u64 n)
{
    u64 hash = kHashSeed;
    for (u64 i = 0; i < n; i += sample_stride(n)) hash = (hash ^ px[i]) * kHashPrime;
    return (n ^ hash) * kHashPrime;
}

u32 channel_delta(u32 a, u32 b, int shift)
{
    const int ca = static_cast<int>((a >> shift) & 0xFF);
    const int cb = static_cast<int>((b >> shift) & 0xFF);
    return static_cast<u32>(ca > cb ? ca - cb : cb - ca);
}

// Most samples moved far and the mean change is large: a new scene, not motion.
bool is_scene_cut(const u32 *now, const u32 *before, u64 n)
{
    u64 samples = 0;
    u64 changed = 0;
    u64 total = 0;
    for (u64 i = 0; i < n; i += sample_stride(n)) {
        const u32 d = channel_delta(now[i], before[i], 16) + channel_delta(now[i], before[i], 8) +
                      channel_delta(now[i], before[i], 0);
        ++samples;
        if (d > kCutPixelDelta) ++changed;
        total += d;
    }
    // More than three quarters of the samples must have changed, at least 3073 of 4096, and the
    // mean sum must exceed 360 out of a possible 765.
    return 4 * changed > 3 * samples && total > kCutMeanDelta * samples;
}

void store(Smooth60State &s, const u32 *px, u64 n, u64 hash)
{
    s.picture.assign(px, px + n);
    s.hash = hash;
}

// Shows the average of the kept and the new picture; the new one is kept.
void blend_with_kept(Smooth60State &s, u32 *px, u64 n)
{
    for (u64 i = 0; i < n; ++i) {
        const u32 now = px[i];
        // Halving each channel before the addition keeps the sum within 8 bits: 0xFF and 0xFF give
        // 0xFE. The mask drops the bit shifted in from the channel above.
        px[i] = 0xFF000000u | (((s.picture[i] >> 1) & 0x7F7F7Fu) + ((now >> 1) & 0x7F7F7Fu));
        // The unblended picture is kept so that the next call can recognise the guest's repeat of
        // it.
        s.picture[i] = now;
    }
}

} // namespace

extern "C" {

int g_smooth_60fps = 0;

int psx_smooth_60fps_set(int on)
{
    g_smooth_60fps = on ? 1 : 0;
    return g_smooth_60fps;
}

void smooth_60_reset(void)
{
    Smooth60State &s = g_smooth_60_state;
    s.picture.clear();
    s.hash = 0;
    s.width = 0;
    s.height = 0;
    s.valid = false;
    s.repeat = false;
}

void smooth_60_reset_logged(void) { s_smoothing_logged = false; }

void smooth_60_present(u32 *pixels, int width, int height, int apply)
{
    Smooth60State &s = g_smooth_60_state;
    if (!apply || !pixels || !g_smooth_60fps || width <= 0 || height <= 0) {
        if (s.valid) smooth_60_reset();
        return;
    }
    const u64 n = static_cast<u64>(width) * static_cast<u64>(height);
    const u64 hash = picture_hash(pixels, n);
    if (!s.valid || s.width != static_cast<u32>(width) || s.height != static_cast<u32>(height)) {
        store(s, pixels, n, hash);
        s.width = static_cast<u32>(width);
        s.height = static_cast<u32>(height);
        s.valid = true;
        return;
    }
    // The hash skips pixels, so a match is confirmed on the whole picture. The size test above
    // ensures that both buffers hold n pixels.
    if (hash == s.hash && std::memcmp(pixels, s.picture.data(), n * sizeof(u32)) == 0) {
        s.repeat = true;
        return;
    }
    if (!s.repeat) {
        store(s, pixels, n, hash);
        return;
    }
    s.repeat = false;
    if (is_scene_cut(pixels, s.picture.data(), n)) {
        store(s, pixels, n, hash);
        return;
    }
    s.hash = hash;
    if (!s_smoothing_logged) {
        s_smoothing_logged = true;
        std::printf("quillfern: 60 FPS smoothing active (guest timing preserved)\n");
    }
    blend_with_kept(s, pixels, n);
}

} // extern "C"
