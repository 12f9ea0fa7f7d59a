/*
 * Exercises two filters that rewrite 32-bit frames in place: one averages a frame with an earlier
 * one it holds, the other limits how far the picture may move from one frame to the next. Tests
 * build frames with known pixels, pass them as a raw pointer and pitch, then compare the result
 * with copies taken beforehand or with values worked out by hand. The history lives inside the
 * filter object, which each test creates for itself, so the order of calls within a test decides
 * what a result means. A return of 1 says the frame was blended or limited, 0 that it was passed
 * on or refused.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/talvik_flash_guard.h"
#include "host/talvik_frame_blend.h"

namespace {

constexpr std::uint8_t kPad = 0xA5;

// A 32-bit frame in CPU memory with an optional gap after each row (filled with kPad).
struct Frame {
    int width;
    int height;
    // Bytes from the start of one row to the next. It has to stay declared before bytes, because
    // members are initialised in declaration order and the size of bytes is computed from it.
    unsigned pitch;
    std::vector<std::uint8_t> bytes;

    Frame(int w, int h, unsigned pad_bytes = 0)
        : width(w), height(h), pitch(static_cast<unsigned>(w) * 4 + pad_bytes), bytes(pitch * h, kPad)
    {
        // The buffer starts out as kPad throughout; this clears the pixels and leaves the row gaps
        // alone, which is what padding_intact() later relies on.
        fill(0);
    }
    std::uint32_t get(int x, int y) const
    {
        std::uint32_t p;
        // Copying through memcpy avoids reading a byte buffer through a pointer of another type.
        // Coordinates are not checked, so callers stay within width and height.
        std::memcpy(&p, bytes.data() + y * pitch + x * 4, 4);
        return p;
    }
    void set(int x, int y, std::uint32_t p) { std::memcpy(bytes.data() + y * pitch + x * 4, &p, 4); }
    void fill(std::uint32_t p)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) set(x, y, p);
    }
    // Picks a byte by its place in memory; k = 0 is the low byte of the pixel value on a
    // little-endian host.
    std::uint8_t byte(int x, int y, int k) const { return bytes[y * pitch + x * 4 + k]; }
    void *data() { return bytes.data(); }
    bool padding_intact() const
    {
        // Looks at the bytes from width * 4 up to the pitch in each row. A frame made without a
        // gap has none of them and gives true.
        for (int y = 0; y < height; ++y)
            for (unsigned i = static_cast<unsigned>(width) * 4; i < pitch; ++i)
                if (bytes[y * pitch + i] != kPad) return false;
        return true;
    }
};

// The byte-wise mean rounded down, worked out one byte at a time.
std::uint32_t mean_bytes(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t x = (a >> (8 * k)) & 0xFF;
        const std::uint32_t y = (b >> (8 * k)) & 0xFF;
        // The sum is formed in a 32-bit value, so 0xFF + 0x80 = 383 keeps its ninth bit and halves
        // to 191 (0xBF) before it is shifted back into its own byte.
        out |= ((x + y) / 2) << (8 * k);
    }
    return out;
}

// Distinct pixels everywhere, with large bytes so that sums would carry between bytes.
Frame patterned(int w, int h, unsigned pad, std::uint32_t seed)
{
    Frame f(w, h, pad);
    std::uint32_t v = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            v = v * 1664525u + 1013904223u;
            // The multiplication binds tighter than the OR: where x + y is odd, the top bit of
            // each byte is set. The OR goes into the stored pixel, not into v, so the sequence
            // itself is unaffected.
            f.set(x, y, v | 0x80808080u * ((x + y) & 1));
        }
    return f;
}

// ---- frame blend -----------------------------------------------------------------------------

struct BlendDeleter {
    void operator()(TalvikFrameBlend *b) const { talvik_frame_blend_destroy(b); }
};
using BlendPtr = std::unique_ptr<TalvikFrameBlend, BlendDeleter>;

// Per byte, from the top, the first blend gives (1 + 0) / 2 = 0, (255 + 1) / 2 = 128, 0 and (255 +
// 128) / 2 = 191. The second byte from the top would carry into alpha if the pixels were added as
// plain 32-bit numbers.
TEST(FrameBlend, ByteMeanWithoutCarryAlphaIncluded)
{
    BlendPtr blend(talvik_frame_blend_create());
    Frame a(1, 1);
    Frame b(1, 1);
    a.set(0, 0, 0x01FF00FFu);
    b.set(0, 0, 0x00010080u);
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), a.data(), 1, 1, a.pitch), 0);
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), b.data(), 1, 1, b.pitch), 1);
    EXPECT_EQ(b.get(0, 0), 0x008000BFu);

    Frame white(1, 1);
    white.set(0, 0, 0xFFFFFFFFu);
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), white.data(), 1, 1, white.pitch), 1);
    // Had the previous output 0x008000BF been held instead, this would read 0x7FBF7FDF.
    EXPECT_EQ(white.get(0, 0), 0x7F807FBFu) << "against the held input 0x00010080, not the output";
}

TEST(FrameBlend, FramesABCGiveAThenAvgBAThenAvgCB)
{
    // Width 7 covers whole groups of four pixels and a tail; the row gap must be honoured.
    const int w = 7;
    const int h = 3;
    Frame a = patterned(w, h, 12, 1);
    Frame b = patterned(w, h, 12, 2);
    Frame c = patterned(w, h, 12, 3);
    // The filter overwrites its input, so the expected means have to come from copies made before
    // the first call.
    const Frame a0 = a, b0 = b, c0 = c;
    BlendPtr blend(talvik_frame_blend_create());

    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), a.data(), w, h, a.pitch), 0);
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), b.data(), w, h, b.pitch), 1);
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), c.data(), w, h, c.pitch), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(a.get(x, y), a0.get(x, y));
            EXPECT_EQ(b.get(x, y), mean_bytes(b0.get(x, y), a0.get(x, y))) << x << "," << y;
            EXPECT_EQ(c.get(x, y), mean_bytes(c0.get(x, y), b0.get(x, y))) << x << "," << y;
        }
    EXPECT_TRUE(a.padding_intact() && b.padding_intact() && c.padding_intact());
}

// The holding call blends but does not store its frame: y is expected to be averaged with held0
// although x went through in between. An ordinary apply would have left x as the partner.
TEST(FrameBlend, HoldingBlendsEveryCallWithTheSameHeldFrame)
{
    BlendPtr blend(talvik_frame_blend_create());
    Frame held = patterned(5, 2, 0, 7);
    Frame x = patterned(5, 2, 0, 8);
    Frame y = patterned(5, 2, 0, 9);
    const Frame held0 = held, x0 = x, y0 = y;

    // A copy goes in, so x is still unblended when its own turn comes below.
    Frame none = x;
    EXPECT_EQ(talvik_frame_blend_apply_holding(blend.get(), none.data(), 5, 2, none.pitch), 0)
        << "nothing held yet";
    EXPECT_EQ(none.bytes, x0.bytes);

    ASSERT_EQ(talvik_frame_blend_apply(blend.get(), held.data(), 5, 2, held.pitch), 0);
    EXPECT_EQ(talvik_frame_blend_apply_holding(blend.get(), x.data(), 5, 2, x.pitch), 1);
    EXPECT_EQ(talvik_frame_blend_apply_holding(blend.get(), y.data(), 5, 2, y.pitch), 1);
    // Ten pixels of a 5 by 2 frame, with i % 5 as the column and i / 5 as the row.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(x.get(i % 5, i / 5), mean_bytes(held0.get(i % 5, i / 5), x0.get(i % 5, i / 5)));
        EXPECT_EQ(y.get(i % 5, i / 5), mean_bytes(held0.get(i % 5, i / 5), y0.get(i % 5, i / 5)));
    }
}

TEST(FrameBlend, FirstFrameAfterResetOrSizeChangePassesUnchanged)
{
    BlendPtr blend(talvik_frame_blend_create());
    Frame a = patterned(4, 4, 0, 1);
    Frame b = patterned(4, 4, 0, 2);
    ASSERT_EQ(talvik_frame_blend_apply(blend.get(), a.data(), 4, 4, a.pitch), 0);
    // Without the reset, b would meet the held a of the same size and the next call would return
    // 1.
    talvik_frame_blend_reset(blend.get());
    const Frame b0 = b;
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), b.data(), 4, 4, b.pitch), 0);
    EXPECT_EQ(b.bytes, b0.bytes);

    Frame wide = patterned(8, 4, 0, 3);
    const Frame wide0 = wide;
    EXPECT_EQ(talvik_frame_blend_apply_holding(blend.get(), wide.data(), 8, 4, wide.pitch), 0);
    EXPECT_EQ(wide.bytes, wide0.bytes) << "a new size is never blended";
    // The repeat shows that the holding call before it did not store the wide frame; otherwise
    // this one would find a partner of its own size and return 1.
    EXPECT_EQ(talvik_frame_blend_apply_holding(blend.get(), wide.data(), 8, 4, wide.pitch), 0)
        << "nothing of the new size held yet";
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), wide.data(), 8, 4, wide.pitch), 0)
        << "the first frame of a new size reports that it was not blended";
    EXPECT_EQ(wide.bytes, wide0.bytes);

    // The apply above stored the 8 by 4 frame, so the 4 by 4 size no longer matches even though it
    // was in use earlier.
    Frame small = patterned(4, 4, 0, 4);
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), small.data(), 4, 4, small.pitch), 0)
        << "shrinking back is a size change too";
}

TEST(FrameBlend, RefusedFramesChangeNothing)
{
    BlendPtr blend(talvik_frame_blend_create());
    Frame a = patterned(4, 2, 0, 1);
    Frame b = patterned(4, 2, 0, 2);
    const Frame a0 = a, b0 = b;
    ASSERT_EQ(talvik_frame_blend_apply(blend.get(), a.data(), 4, 2, a.pitch), 0);

    // A row of four pixels takes 16 bytes, so 15 is the largest pitch that has to be refused.
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), b.data(), 4, 2, 15), 0) << "pitch below width * 4";
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), b.data(), 0, 2, b.pitch), 0);
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), b.data(), 4, -1, b.pitch), 0);
    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), nullptr, 4, 2, b.pitch), 0);
    EXPECT_EQ(talvik_frame_blend_apply_holding(blend.get(), b.data(), 4, 2, 15), 0);
    EXPECT_EQ(talvik_frame_blend_apply(nullptr, b.data(), 4, 2, b.pitch), 0);
    EXPECT_EQ(b.bytes, b0.bytes);

    EXPECT_EQ(talvik_frame_blend_apply(blend.get(), b.data(), 4, 2, b.pitch), 1) << "a is still held";
    // The return value alone would not show which frame was held. Had a refused call stored b, it
    // would be averaged with itself and come back as b0.
    EXPECT_EQ(b.get(3, 1), mean_bytes(b0.get(3, 1), a0.get(3, 1)));

    // The deleter cannot cover these cases, because unique_ptr does not call it for a null
    // pointer.
    talvik_frame_blend_reset(nullptr);
    talvik_frame_blend_destroy(nullptr);
}

// ---- flash guard -----------------------------------------------------------------------------

struct GuardDeleter {
    void operator()(TalvikFlashGuard *g) const { talvik_flash_guard_destroy(g); }
};
using GuardPtr = std::unique_ptr<TalvikFlashGuard, GuardDeleter>;

// Puts v into the three low bytes and alpha into the top one: grey(100, 0x10) is 0x10646464.
// Values above 255 would spill into the neighbouring channel.
std::uint32_t grey(std::uint32_t v, std::uint32_t alpha = 0xFF) { return alpha << 24 | v << 16 | v << 8 | v; }

// Applies a flat frame of one colour; returns the guard's result and the frame as handed out.
struct Shown {
    int changed;
    std::uint32_t pixel;
};

// Builds a fresh frame per call, so whatever links one call to the next is the guard's own state.
// Pixel (0, 0) can stand for the whole frame because the loop reports a failure when another pixel
// differs from it. In a flat frame the measured mean of a channel is simply the distance between
// the two colours.
Shown show_flat(TalvikFlashGuard *g, std::uint32_t colour, int w = 8, int h = 4)
{
    Frame f(w, h);
    f.fill(colour);
    const int changed = talvik_flash_guard_apply(g, f.data(), w, h, f.pitch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (f.get(x, y) != f.get(0, 0)) ADD_FAILURE() << "a flat frame stays flat";
    return {changed, f.get(0, 0)};
}

TalvikFlashGuardStats stats_of(const TalvikFlashGuard *g)
{
    TalvikFlashGuardStats s;
    // Filled with a nonzero pattern first, so a field the call leaves unwritten shows up as
    // 0xEEEEEEEE-like garbage instead of passing for zero.
    std::memset(&s, 0xEE, sizeof s);
    talvik_flash_guard_get_stats(g, &s);
    return s;
}

TEST(FlashGuard, LimitIsClampedAndZeroTurnsItOff)
{
    GuardPtr g(talvik_flash_guard_create());
    EXPECT_EQ(talvik_flash_guard_get_limit(g.get()), 12);
    talvik_flash_guard_set_limit(g.get(), -5);
    EXPECT_EQ(talvik_flash_guard_get_limit(g.get()), 0);
    talvik_flash_guard_set_limit(g.get(), 300);
    EXPECT_EQ(talvik_flash_guard_get_limit(g.get()), 255);
    EXPECT_EQ(talvik_flash_guard_get_limit(nullptr), 0);

    // With the limit at 0, even a jump from 0 to 255 is handed out untouched and enters no
    // counter.
    talvik_flash_guard_set_limit(g.get(), 0);
    EXPECT_EQ(show_flat(g.get(), grey(0)).changed, 0);
    const Shown jump = show_flat(g.get(), grey(255));
    EXPECT_EQ(jump.changed, 0);
    EXPECT_EQ(jump.pixel, grey(255));
    EXPECT_EQ(stats_of(g.get()).frames_seen, 0u) << "an off guard counts nothing";
}

// Means 40 apart under limit 12: factor 12 * 256 / 40 = 76, each channel moves by
// floor(40 * 76 / 256) = 11 toward the new colour; darker, floor(-40 * 76 / 256) = -12.
TEST(FlashGuard, FlatColourStepIsLimitedPartWay)
{
    GuardPtr up(talvik_flash_guard_create());
    EXPECT_EQ(show_flat(up.get(), grey(100, 0x10)).changed, 0);
    const Shown brighter = show_flat(up.get(), grey(140, 0x20));
    EXPECT_EQ(brighter.changed, 1);
    EXPECT_EQ(brighter.pixel, grey(111, 0x20)) << "alpha is the new frame's";
    EXPECT_EQ(stats_of(up.get()).frames_limited, 1u);
    EXPECT_EQ(stats_of(up.get()).peak_change, 40u);

    GuardPtr down(talvik_flash_guard_create());
    show_flat(down.get(), grey(140));
    EXPECT_EQ(show_flat(down.get(), grey(100)).pixel, grey(128)) << "the shift floors toward minus infinity";

    GuardPtr mixed(talvik_flash_guard_create());
    show_flat(mixed.get(), 0xFF648CC8u); // bytes 200, 140, 100
    // Bytes 170, 100, 120: -30, -40, +20, factor 76 from the largest: -9, -12, +5.
    EXPECT_EQ(show_flat(mixed.get(), 0xFF7864AAu).pixel, 0xFF6980BFu)
        << "each byte moves by its own difference times the factor of the largest";
}

TEST(FlashGuard, AtMostTwoFramesInARowOutsideACooldown)
{
    GuardPtr g(talvik_flash_guard_create());
    show_flat(g.get(), grey(100));
    // Factor 30 on a distance of 100, then 34 on 89.
    EXPECT_EQ(show_flat(g.get(), grey(200)).pixel, grey(111));
    EXPECT_EQ(show_flat(g.get(), grey(200)).pixel, grey(122));
    // After two limited frames the third goes out as it came, a jump from 122 to 200.
    const Shown third = show_flat(g.get(), grey(200));
    EXPECT_EQ(third.changed, 0);
    EXPECT_EQ(third.pixel, grey(200));
    EXPECT_EQ(show_flat(g.get(), grey(200)).changed, 0);
    EXPECT_EQ(stats_of(g.get()).frames_limited, 2u);
    EXPECT_EQ(stats_of(g.get()).flashes, 0u);
}

TEST(FlashGuard, ReversalsCountOneFlashAndKeepLimiting)
{
    GuardPtr g(talvik_flash_guard_create());
    show_flat(g.get(), grey(200)); // bright
    show_flat(g.get(), grey(50));  // dark
    EXPECT_EQ(stats_of(g.get()).flashes, 0u);
    // The limited dark frame went out as 188, so the way back to 200 is just 12. The flash is
    // counted all the same, which shows that reversals are judged on the incoming frames and not
    // on the smoothed output.
    show_flat(g.get(), grey(200)); // bright again: a reversal
    TalvikFlashGuardStats s = stats_of(g.get());
    EXPECT_EQ(s.flashes, 1u);
    EXPECT_EQ(s.cooldown_active, 1u);
    EXPECT_EQ(s.peak_change, 150u);

    show_flat(g.get(), grey(50));
    show_flat(g.get(), grey(200));
    // The output is back at 200, so the distance is 150, the factor 12 * 256 / 150 = 20, and
    // floor(-150 * 20 / 256) = -12 gives 188.
    EXPECT_EQ(show_flat(g.get(), grey(50)).pixel, grey(188));
    EXPECT_EQ(stats_of(g.get()).flashes, 1u) << "reversals during the cooldown add nothing";

    // During the cooldown limiting goes on past two frames in a row while the output lags:
    // 188 -> 176 -> 164 -> 152 -> 140 -> 128.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(show_flat(g.get(), grey(50)).pixel, grey(176 - 12 * i)) << i;
}

TEST(FlashGuard, ChangesSummingToZeroSetNoDirection)
{
    GuardPtr g(talvik_flash_guard_create());
    show_flat(g.get(), 0xFF646464u); // 100, 100, 100
    show_flat(g.get(), 0xFF3C3C3Cu); // 60, 60, 60: darker
    show_flat(g.get(), 0xFF3C1464u); // +40, -40, 0: large, but no direction, so no reversal
    show_flat(g.get(), 0xFF3C3C3Cu); // -40, +40, 0
    const TalvikFlashGuardStats s = stats_of(g.get());
    EXPECT_EQ(s.flashes, 0u);
    EXPECT_EQ(s.cooldown_active, 0u);
    // The peak compares each input with the input before it. Frame two went out as 88, so
    // measuring frame three against the output would give 68 for the byte that is now 20.
    EXPECT_EQ(s.peak_change, 40u);
}

// Only every second row from row 0 and every fourth pixel from pixel 0 are measured: for width 9
// that is pixels 0, 4 and 8 of rows 0 and 2, six samples.
TEST(FlashGuard, MeasuresTheSparseGrid)
{
    GuardPtr g(talvik_flash_guard_create());
    Frame f(9, 4);
    ASSERT_EQ(talvik_flash_guard_apply(g.get(), f.data(), 9, 4, f.pitch), 0);

    Frame off_grid(9, 4);
    off_grid.fill(0xFFFFFFFFu);
    for (int y : {0, 2})
        for (int x : {0, 4, 8}) off_grid.set(x, y, 0);
    // Though most of the picture turns white, the six sampled pixels stay 0, so the frame passes
    // and becomes the base for the next step.
    EXPECT_EQ(talvik_flash_guard_apply(g.get(), off_grid.data(), 9, 4, off_grid.pitch), 0);
    EXPECT_EQ(stats_of(g.get()).peak_change, 0u) << "pixels off the grid are not measured";

    Frame on_grid = off_grid;
    // Values below 256 change byte 0 alone, so that channel has the largest mean: (31 + 60 + 90) /
    // 6 = 30, above the limit of 12.
    on_grid.set(0, 0, 31);
    on_grid.set(4, 0, 60);
    on_grid.set(8, 0, 90);
    EXPECT_EQ(talvik_flash_guard_apply(g.get(), on_grid.data(), 9, 4, on_grid.pitch), 1);
    EXPECT_EQ(stats_of(g.get()).peak_change, 30u) << "181 / 6 samples, truncated";
    // Byte 0 of pixel 8 moves from 0 by floor(90 * f / 256) with f = 12 * 256 / 30 = 102.
    EXPECT_EQ(on_grid.byte(8, 0, 0), 35);
    EXPECT_EQ(on_grid.get(1, 1), 0xFFFFFFFFu) << "an unchanged pixel stays";
}

// The same grid on frames wide enough for whole groups of sixteen pixels, a tail, and rows of
// more than 2,048 pixels (many samples per row): only the grid counts, and every sample counts.
TEST(FlashGuard, MeasuresTheSparseGridOfWideFrames)
{
    // In groups of sixteen, 37 leaves a tail of 5, 64 leaves none and 2100 leaves 4. The widest
    // has 525 samples per row, whose differences of 205 add up to 107,625, more than 16 bits can
    // hold.
    for (const int width : {37, 64, 2100}) {
        const int height = 5;
        auto frame = [&](std::uint32_t grid, std::uint32_t other) {
            Frame f(width, height, 8);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) f.set(x, y, (y % 2 == 0 && x % 4 == 0) ? grid : other);
            return f;
        };
        GuardPtr g(talvik_flash_guard_create());
        Frame first = frame(0x00326496u, 0); // bytes 150, 100, 50
        Frame others_change = frame(0x00326496u, 0xFFFFFFFFu);
        Frame grid_changes = frame(0x00FFFFFFu, 0xFFFFFFFFu);
        EXPECT_EQ(talvik_flash_guard_apply(g.get(), first.data(), width, height, first.pitch), 0);
        EXPECT_EQ(talvik_flash_guard_apply(g.get(), others_change.data(), width, height, others_change.pitch), 0);
        EXPECT_EQ(stats_of(g.get()).peak_change, 0u) << width;
        EXPECT_EQ(talvik_flash_guard_apply(g.get(), grid_changes.data(), width, height, grid_changes.pitch), 1);
        // The channel means are 105, 155 and 205, and the largest is reported. Counting pixels off
        // the grid, which do not change in this step, would pull it down.
        EXPECT_EQ(stats_of(g.get()).peak_change, 205u) << width << ": 255 - 50 on byte 2";
        EXPECT_TRUE(grid_changes.padding_intact());
    }
}

TEST(FlashGuard, FirstFrameAfterResetOrSizeChangePasses)
{
    GuardPtr g(talvik_flash_guard_create());
    show_flat(g.get(), grey(0));
    EXPECT_EQ(show_flat(g.get(), grey(255)).changed, 1);
    talvik_flash_guard_reset(g.get());
    EXPECT_EQ(show_flat(g.get(), grey(0)).pixel, grey(0));
    EXPECT_EQ(show_flat(g.get(), grey(255), 16, 4).pixel, grey(255)) << "new size";
    EXPECT_EQ(show_flat(g.get(), grey(0), 16, 4).changed, 1);

    const TalvikFlashGuardStats s = stats_of(g.get());
    // Five frames were shown, two of them limited: the second, and the last one at the new size.
    // The reset and the size change drop the history but neither the counters nor the limit.
    EXPECT_EQ(s.frames_seen, 5u) << "counters survive resets";
    EXPECT_EQ(s.frames_limited, 2u);
    EXPECT_EQ(talvik_flash_guard_get_limit(g.get()), 12);
}

TEST(FlashGuard, PitchIsCheckedAndHonoured)
{
    GuardPtr g(talvik_flash_guard_create());
    Frame a(6, 3, 20);
    a.fill(grey(100));
    Frame b(6, 3, 20);
    b.fill(grey(140, 0x33));
    // A row takes 24 bytes, so 23 is just too small. The refused frame is neither counted nor kept
    // as history, and the next call is still a first frame.
    EXPECT_EQ(talvik_flash_guard_apply(g.get(), a.data(), 6, 3, 23), 0) << "pitch below width * 4";
    EXPECT_EQ(stats_of(g.get()).frames_seen, 0u);
    EXPECT_EQ(talvik_flash_guard_apply(g.get(), a.data(), 6, 3, a.pitch), 0);
    EXPECT_EQ(talvik_flash_guard_apply(g.get(), b.data(), 6, 3, b.pitch), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(b.get(x, y), grey(111, 0x33));
    EXPECT_TRUE(a.padding_intact() && b.padding_intact());
}

TEST(FlashGuard, NullGuardAndNullStats)
{
    // Expects zeros over the 0xEE filling, so the call has to write the struct even without a
    // guard.
    TalvikFlashGuardStats s = stats_of(nullptr);
    EXPECT_EQ(s.frames_seen, 0u);
    EXPECT_EQ(s.frames_limited, 0u);
    EXPECT_EQ(s.flashes, 0u);
    EXPECT_EQ(s.peak_change, 0u);
    EXPECT_EQ(s.cooldown_active, 0u);
    GuardPtr g(talvik_flash_guard_create());
    talvik_flash_guard_get_stats(g.get(), nullptr);
    Frame f(2, 2);
    EXPECT_EQ(talvik_flash_guard_apply(nullptr, f.data(), 2, 2, f.pitch), 0);
    talvik_flash_guard_set_limit(nullptr, 5);
    talvik_flash_guard_reset(nullptr);
    talvik_flash_guard_destroy(nullptr);
}

} // namespace
