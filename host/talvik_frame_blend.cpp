/*
 * Mixes each frame half and half with a held earlier one, writing the result into the caller's
 * buffer. Both apply calls check the frame, let the held buffer adopt its size and run the same
 * row loop; they differ in whether the unblended input then replaces the held pixels. The holding
 * variant never stores a frame itself, so it blends nothing until the plain one has stored one of
 * that size.
 */
#include "host/talvik_frame_blend.h"

#include <emmintrin.h>

#include "host/talvik_frames_internal.h"

using talvik::HeldFrame;
using talvik::SizeCheck;

struct TalvikFrameBlend {
    HeldFrame held;
    std::int32_t has_previous;
};

namespace {

// byte_average on four pixels at once.
inline __m128i byte_average4(__m128i a, __m128i b)
{
    // The shift drops each byte's low bit into the top of the byte below, and the mask clears it
    // there. Bytes 5 and 8: and 0, xor 13, halved 6, sum 6.
    const __m128i half_diff = _mm_and_si128(_mm_srli_epi32(_mm_xor_si128(a, b), 1), _mm_set1_epi32(0x7F7F7F7F));
    return _mm_add_epi32(_mm_and_si128(a, b), half_diff);
}

// row := avg(row, held); held := the row as it was, unless keep_held.
void blend_row(std::uint8_t *row, std::uint32_t *held, int width, bool keep_held)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i *cur_p = reinterpret_cast<__m128i *>(row + x * 4);
        __m128i *held_p = reinterpret_cast<__m128i *>(held + x);
        const __m128i cur = _mm_loadu_si128(cur_p);
        const __m128i old = _mm_loadu_si128(held_p);
        _mm_storeu_si128(cur_p, byte_average4(cur, old));
        // Stores the input loaded before the row was overwritten, so blends do not accumulate from
        // frame to frame.
        if (!keep_held) _mm_storeu_si128(held_p, cur);
    }
    for (; x < width; ++x) {
        std::uint32_t cur;
        // Copied through memcpy because neither the pixel pointer nor the pitch is checked for
        // 4-byte alignment.
        std::memcpy(&cur, row + x * 4, 4);
        const std::uint32_t out = talvik::byte_average(cur, held[x]);
        std::memcpy(row + x * 4, &out, 4);
        if (!keep_held) held[x] = cur;
    }
}

void blend_frame(TalvikFrameBlend *blend, void *pixels, unsigned pitch, bool keep_held)
{
    for (int y = 0; y < blend->held.height; ++y)
        blend_row(talvik::row_at(pixels, pitch, y), talvik::held_row(blend->held, y), blend->held.width, keep_held);
}

} // namespace

extern "C" {

TalvikFrameBlend *talvik_frame_blend_create(void)
{
    // Zeroed memory means null buffers and no previous frame, so the first accepted frame
    // allocates.
    return static_cast<TalvikFrameBlend *>(std::calloc(1, sizeof(TalvikFrameBlend)));
}

void talvik_frame_blend_destroy(TalvikFrameBlend *blend)
{
    if (!blend) return;
    talvik::free_buffers(blend->held);
    std::free(blend);
}

void talvik_frame_blend_reset(TalvikFrameBlend *blend)
{
    if (blend) blend->has_previous = 0;
}

int talvik_frame_blend_apply(TalvikFrameBlend *blend, void *pixels, int width, int height, unsigned pitch)
{
    if (!blend || !talvik::frame_accepted(pixels, width, height, pitch)) return 0;
    const SizeCheck size = talvik::adopt_size(blend->held, width, height, false);
    if (size == SizeCheck::NoMemory) return 0;
    // After a size change the buffer holds stale or uninitialised pixels, which must not be
    // blended.
    if (size == SizeCheck::Changed) blend->has_previous = 0;

    const int blended = blend->has_previous;
    if (blended)
        blend_frame(blend, pixels, pitch, false);
    else
        talvik::hold_copy(blend->held, pixels, pitch);
    blend->has_previous = 1;
    return blended;
}

int talvik_frame_blend_apply_holding(TalvikFrameBlend *blend, void *pixels, int width, int height, unsigned pitch)
{
    if (!blend || !talvik::frame_accepted(pixels, width, height, pitch)) return 0;
    const SizeCheck size = talvik::adopt_size(blend->held, width, height, false);
    if (size == SizeCheck::NoMemory) return 0;
    if (size == SizeCheck::Changed) {
        blend->has_previous = 0;
        return 0;
    }
    if (!blend->has_previous) return 0;
    blend_frame(blend, pixels, pitch, true);
    return 1;
}

} // extern "C"
