#include "host/talvik_flash_guard.h"

#include <emmintrin.h>

#include "host/talvik_frames_internal.h"

using talvik::HeldFrame;
using talvik::SizeCheck;

struct TalvikFlashGuard {
    HeldFrame held; // the frame last handed out, after any limiting; the spare takes the input
    std::int32_t has_previous;
    std::int32_t limit;
    std::int32_t output_means[3];    // of the frame last handed out
    std::int32_t reference_means[3]; // of the previous input frame, before limiting
    std::int32_t consecutive_limited;
    std::int32_t last_direction; // of the last large change: +1 brighter, -1 darker, 0 none yet
    std::int32_t cooldown;       // frames left in which limiting is not capped
    std::uint64_t frames_seen;
    std::uint64_t frames_limited;
    std::uint64_t flashes;
    std::int32_t peak_change;
};

static_assert(sizeof(TalvikFlashGuardStats) == 32);

namespace {

constexpr int kDefaultLimit = 12;
constexpr int kCooldownFrames = 44;
// Outside a cooldown, a third frame in a row that still jumps too far passes unchanged.
constexpr int kMaxLimitedInARow = 2;

struct Means {
    std::int32_t channel[3];
};

// Sums bytes 0, 1 and 2 of every fourth pixel of one row, from pixel 0, and with kCopy also
// copies the row, while it is in registers anyway. Sixteen pixels at a time: the first pixel of
// each group of four gathered into one vector and widened into 16-bit lanes, which are flushed
// before they could overflow.
template <bool kCopy>
void sample_row(const std::uint8_t *row, std::uint8_t *copy_to, int width, std::uint64_t (&sum)[3])
{
    constexpr int kGroupsPerFlush = 128; // two samples of at most 255 per 16-bit lane per group
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    while (x + 16 <= width) {
        __m128i acc16 = zero;
        for (int groups = 0; groups < kGroupsPerFlush && x + 16 <= width; ++groups, x += 16) {
            const std::size_t offset = static_cast<std::size_t>(x) * 4;
            const auto *p = reinterpret_cast<const __m128i *>(row + offset);
            const __m128i a = _mm_loadu_si128(p);
            const __m128i b = _mm_loadu_si128(p + 1);
            const __m128i c = _mm_loadu_si128(p + 2);
            const __m128i d = _mm_loadu_si128(p + 3);
            if constexpr (kCopy) {
                auto *q = reinterpret_cast<__m128i *>(copy_to + offset);
                _mm_storeu_si128(q, a);
                _mm_storeu_si128(q + 1, b);
                _mm_storeu_si128(q + 2, c);
                _mm_storeu_si128(q + 3, d);
            }
            const __m128i samples = _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
            const __m128i widened = _mm_add_epi16(_mm_unpacklo_epi8(samples, zero), _mm_unpackhi_epi8(samples, zero));
            acc16 = _mm_add_epi16(acc16, widened);
        }
        // Lanes 0-3 hold bytes 0-3 of two samples, lanes 4-7 those of the other two.
        std::uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes),
                         _mm_add_epi32(_mm_unpacklo_epi16(acc16, zero), _mm_unpackhi_epi16(acc16, zero)));
        for (int k = 0; k < 3; ++k) sum[k] += lanes[k];
    }
    if constexpr (kCopy) {
        const std::size_t offset = static_cast<std::size_t>(x) * 4;
        std::memcpy(copy_to + offset, row + offset, static_cast<std::size_t>(width - x) * 4);
    }
    for (; x < width; x += 4) {
        const std::uint8_t *p = row + static_cast<std::size_t>(x) * 4;
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
    }
}

Means means_of(const std::uint64_t (&sum)[3], std::uint64_t samples)
{
    Means m;
    for (int k = 0; k < 3; ++k) m.channel[k] = static_cast<std::int32_t>(sum[k] / samples);
    return m;
}

std::uint64_t samples_per_row(int width)
{
    return static_cast<std::uint64_t>((width - 1) >> 2) + 1;
}

// The input's channel means over a sparse grid (every second row from row 0, every fourth pixel
// from pixel 0 in each, about one pixel in eight). Every row is copied into the spare buffer on
// the way, so that a frame that passes costs about one copy.
Means measure_and_stage(TalvikFlashGuard *g, void *pixels, unsigned pitch)
{
    const HeldFrame &held = g->held;
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t samples = 0;
    for (int y = 0; y < held.height; ++y) {
        const std::uint8_t *row = talvik::row_at(pixels, pitch, y);
        auto *staged = reinterpret_cast<std::uint8_t *>(talvik::row_of(held, held.spare, y));
        if (y % 2 == 0) {
            sample_row<true>(row, staged, held.width, sum);
            samples += samples_per_row(held.width);
        } else {
            std::memcpy(staged, row, talvik::row_bytes(held));
        }
    }
    return means_of(sum, samples);
}

// The output's means, on the same grid.
Means measure(void *pixels, int width, int height, unsigned pitch)
{
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t samples = 0;
    for (int y = 0; y < height; y += 2) {
        sample_row<false>(talvik::row_at(pixels, pitch, y), nullptr, width, sum);
        samples += samples_per_row(width);
    }
    return means_of(sum, samples);
}

// The staged input becomes the frame last handed out.
void keep_staged_input(TalvikFlashGuard *g)
{
    std::uint32_t *shown = g->held.pixels;
    g->held.pixels = g->held.spare;
    g->held.spare = shown;
}

int largest_distance(const std::int32_t (&a)[3], const std::int32_t (&b)[3])
{
    int largest = 0;
    for (int k = 0; k < 3; ++k) {
        const int d = a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
        if (d > largest) largest = d;
    }
    return largest;
}

void set_means(std::int32_t (&dst)[3], const Means &m)
{
    for (int k = 0; k < 3; ++k) dst[k] = m.channel[k];
}

// Tracks the direction of large input changes; a reversal outside a cooldown is a flash.
void note_direction(TalvikFlashGuard *g, const Means &in)
{
    int change = 0;
    int direction_sum = 0;
    for (int k = 0; k < 3; ++k) {
        const int d = in.channel[k] - g->reference_means[k];
        const int magnitude = d < 0 ? -d : d;
        direction_sum += d;
        if (magnitude > change) change = magnitude;
    }
    if (change > g->peak_change) g->peak_change = change;

    const int candidate = change < g->limit ? 0 : (direction_sum > 0) - (direction_sum < 0);
    if (candidate != 0 && g->last_direction == -candidate) {
        if (g->cooldown == 0) ++g->flashes;
        g->last_direction = candidate;
        g->cooldown = kCooldownFrames;
        return;
    }
    if (candidate != 0) g->last_direction = candidate;
    if (g->cooldown > 0) --g->cooldown;
}

// Moves each colour byte from the held frame a fraction f/256 of the way toward the input; the
// arithmetic shift floors, so the result stays between the two bytes. Alpha is the input's.
void limit_toward(TalvikFlashGuard *g, void *pixels, unsigned pitch, int f)
{
    for (int y = 0; y < g->held.height; ++y) {
        std::uint8_t *row = talvik::row_at(pixels, pitch, y);
        auto *held = reinterpret_cast<std::uint8_t *>(talvik::held_row(g->held, y));
        for (int x = 0; x < g->held.width; ++x) {
            std::uint8_t *cur = row + static_cast<std::size_t>(x) * 4;
            std::uint8_t *old = held + static_cast<std::size_t>(x) * 4;
            for (int k = 0; k < 3; ++k) {
                const int moved = old[k] + (((cur[k] - old[k]) * f) >> 8);
                cur[k] = static_cast<std::uint8_t>(moved);
                old[k] = static_cast<std::uint8_t>(moved);
            }
            old[3] = cur[3];
        }
    }
}

} // namespace

extern "C" {

TalvikFlashGuard *talvik_flash_guard_create(void)
{
    auto *g = static_cast<TalvikFlashGuard *>(std::calloc(1, sizeof(TalvikFlashGuard)));
    if (g) g->limit = kDefaultLimit;
    return g;
}

void talvik_flash_guard_destroy(TalvikFlashGuard *guard)
{
    if (!guard) return;
    talvik::free_buffers(guard->held);
    std::free(guard);
}

void talvik_flash_guard_set_limit(TalvikFlashGuard *guard, int limit)
{
    if (guard) guard->limit = limit < 0 ? 0 : (limit > 255 ? 255 : limit);
}

int talvik_flash_guard_get_limit(const TalvikFlashGuard *guard)
{
    return guard ? guard->limit : 0;
}

void talvik_flash_guard_reset(TalvikFlashGuard *guard)
{
    if (!guard) return;
    guard->has_previous = 0;
    guard->consecutive_limited = 0;
    guard->last_direction = 0;
    guard->cooldown = 0;
}

int talvik_flash_guard_apply(TalvikFlashGuard *g, void *pixels, int width, int height, unsigned pitch)
{
    if (!g || !talvik::frame_accepted(pixels, width, height, pitch) || g->limit == 0) return 0;
    const SizeCheck size = talvik::adopt_size(g->held, width, height, true);
    if (size == SizeCheck::NoMemory) return 0;
    if (size == SizeCheck::Changed) talvik_flash_guard_reset(g);
    ++g->frames_seen;

    const Means in = measure_and_stage(g, pixels, pitch);
    if (!g->has_previous) {
        set_means(g->reference_means, in);
        set_means(g->output_means, in);
        keep_staged_input(g);
        g->has_previous = 1;
        g->consecutive_limited = 0;
        return 0;
    }

    note_direction(g, in);
    set_means(g->reference_means, in);

    const int output_change = largest_distance(in.channel, g->output_means);
    const bool limited =
        output_change > g->limit && (g->consecutive_limited < kMaxLimitedInARow || g->cooldown > 0);
    if (!limited) {
        g->consecutive_limited = 0;
        keep_staged_input(g);
        set_means(g->output_means, in);
        return 0;
    }

    int f = g->limit * 256 / output_change;
    f = f < 1 ? 1 : (f > 255 ? 255 : f);
    limit_toward(g, pixels, pitch, f);
    ++g->consecutive_limited;
    ++g->frames_limited;
    set_means(g->output_means, measure(pixels, width, height, pitch));
    return 1;
}

void talvik_flash_guard_get_stats(const TalvikFlashGuard *guard, TalvikFlashGuardStats *stats)
{
    if (!stats) return;
    *stats = TalvikFlashGuardStats{};
    if (!guard) return;
    stats->frames_seen = guard->frames_seen;
    stats->frames_limited = guard->frames_limited;
    stats->flashes = guard->flashes;
    stats->peak_change = static_cast<std::uint32_t>(guard->peak_change);
    stats->cooldown_active = guard->cooldown > 0 ? 1u : 0u;
}

} // extern "C"
