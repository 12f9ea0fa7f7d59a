// The reference-timing GPU service's command intake: admission, FIFO capacity, the drawing costs,
// GP1, readiness and GPUSTAT bits 25-28.
#include <algorithm>
#include <cstdio>

#include "tests/states/source_gpu_fixture.h"

namespace sgt {
namespace {

using ::testing::ExitedWithCode;

// The E3 and E4 words hold x in the low ten bits and y from bit 10. The E4 edges are inclusive, so
// this pair spans x 0 to 1023 and y 0 to 511.
constexpr u32 kFullArea0 = 0xE3000000u;
constexpr u32 kFullArea1 = 0xE4000000u | 1023u | 511u << 10;

// Each coordinate is cut to 11 bits of two's complement, so negative input is allowed: x = -600 is
// stored as 1448 (2048 - 600) and gets its sign back on decoding.
u32 xy(s32 x, s32 y) { return ((u32)y & 0x7FF) << 16 | ((u32)x & 0x7FF); }

// The service with a budget large enough that no command waits, and the whole VRAM as the area.
void rich(s32 budget = 1000000)
{
    Service s = g_cold_service;
    s.set(kBudget, (u32)budget);
    ASSERT_TRUE(install(s));
    gp0({kFullArea0, kFullArea1});
    // The two area words are dispatched to the sink as well, so the log is cleared here to let a
    // test count just its own calls. This also zeroes extra_cost, which has to be set after
    // rich().
    g_log = Log{};
}

s32 budget() { return live_service().sget(kBudget); }

TEST_F(SourceGpuService, UnsupportedCommandBytesStop)
{
    for (u32 word : {0x1F000000u, 0xE0000000u, 0xE7000000u, 0xFF123456u, 0x81000000u, 0xA1000000u, 0xC1000000u}) {
        char pattern[160];
        std::snprintf(pattern, sizeof pattern,
                      "\\[source-gpu-service\\] rejected incoming GP0=%08X error=1\n"
                      "\\[source-gpu-service\\] unsupported GP0 word at 0",
                      word);
        // EXPECT_EXIT runs the call in a child process, so the service in this process stays
        // untouched and the loop needs no reset between words.
        EXPECT_EXIT(source_gpu_runtime_gp0(word), ExitedWithCode(2), pattern);
    }
}

// Words that start commands, each of them a whole command that waits behind the head.
void fill_behind_head(std::initializer_list<u32> head, u32 total)
{
    // total counts the head's own words too. The budget must already be in debt, since a command
    // that runs at once leaves the queue instead of filling it.
    gp0(head);
    while (live_service().get(kQueued) < total) source_gpu_runtime_gp0(0xE1000000u);
}

struct CapacityCase {
    const char *name;
    std::vector<u32> head;
    u32 extra; // words admitted beyond 16 with a negative budget
};

TEST_F(SourceGpuService, QueueCapacityWithANegativeBudgetDependsOnTheHead)
{
    // The allowance is not simply the head's length: a four-word polygon gains nothing, a one-word
    // draw mode gains one, and a three-word fill gains two.
    const CapacityCase cases[] = {
        {"polygon", {0x20000000u, xy(0, 0), xy(4, 0), xy(0, 4)}, 0},
        {"line", {0x40000000u, xy(0, 0), xy(4, 0)}, 0},
        {"textured rectangle", {0x6D000000u, xy(0, 0), 0}, 2},
        {"variable rectangle", {0x60000000u, xy(0, 0), 0x00040004u}, 2},
        {"fill", {0x02000000u, 0, 0x00040004u}, 2},
        {"8x8 rectangle", {0x70000000u, xy(0, 0)}, 1},
        {"draw mode", {0xE1000000u}, 1},
    };
    for (const CapacityCase &c : cases) {
        reset_service();
        Service s = g_cold_service;
        // The debt keeps the head from running, and since no cycles pass in this test, nothing
        // drains the queue while it fills.
        s.set(kBudget, (u32)-5);
        ASSERT_TRUE(install(s));
        for (u32 w : c.head) source_gpu_runtime_gp0(w);
        // For the fill, 3 head words and 15 draw modes make 18, and the 19th word must fail. For
        // the polygon the limit is 16, so 12 draw modes fit behind its 4 words.
        const u32 admitted = 16 + c.extra;
        while (live_service().get(kQueued) < admitted) source_gpu_runtime_gp0(0xE1000000u);
        EXPECT_EQ(live_service().get(kQueued), admitted) << c.name;
        EXPECT_EXIT(source_gpu_runtime_gp0(0xE1000000u), ExitedWithCode(2), "GP0=E1000000 error=2") << c.name;
    }
}

TEST_F(SourceGpuService, AnyWordBeyondAFullQueueOverflows)
{
    rich(0);
    // Starting from the live service keeps the area that rich() has just applied; g_cold_service
    // would throw it away.
    Service s = live_service();
    s.set(kBudget, (u32)-1);
    ASSERT_TRUE(install(s));
    fill_behind_head({0x20000000u, xy(0, 0), xy(4, 0), xy(0, 4)}, 16);
    // This word is a bare coordinate pair whose top byte is that of a no-op. Costing nothing does
    // not help it: a full queue refuses it with the same error as a command.
    EXPECT_EXIT(source_gpu_runtime_gp0(xy(1, 1)), ExitedWithCode(2), "error=2");
}

TEST_F(SourceGpuService, AreaWordsApplyAtOnceEvenInDebt)
{
    Service s = g_cold_service;
    s.set(kBudget, (u32)-50);
    ASSERT_TRUE(install(s));
    gp0({0xE3000000u | 12u | 34u << 10});
    const Service after = live_service();
    EXPECT_EQ(after.get(kClipX0), 12u);
    EXPECT_EQ(after.get(kClipY0), 34u);
    EXPECT_EQ(after.get(kQueued), 0u);
    EXPECT_EQ(after.sget(kBudget), -50);
    // The word skipped the queue and cost nothing, yet the sink still receives it, as kind 1.
    ASSERT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(g_log.calls[0].kind, 1u);
}

TEST_F(SourceGpuService, DrawModeWaitsForTheBudgetAndCostsTwo)
{
    Service s = g_cold_service;
    s.set(kBudget, (u32)-300);
    ASSERT_TRUE(install(s));
    // A waiting command is charged when it runs, not when it arrives, so the later sum has to
    // start from the untouched -300. The budget gains two per cycle here: 128 cycles give 256.
    gp0({0xE1000123u});
    EXPECT_EQ(live_service().get(kQueued), 1u);
    advance_to(128); // -300 + 256: still in debt
    EXPECT_EQ(live_service().get(kQueued), 1u);
    EXPECT_EQ(live_service().get(kTexpage), 0u);
    advance_to(256); // -44 + 256 = 212, then the command's 2
    const Service after = live_service();
    EXPECT_EQ(after.get(kQueued), 0u);
    EXPECT_EQ(after.get(kTexpage), 0x123u);
    EXPECT_EQ(after.sget(kBudget), 210);
}

TEST_F(SourceGpuService, TheSinksCostComesOffTheBudget)
{
    rich(100);
    // fake_sink returns extra_cost from each dispatch, and the service subtracts it on top of the
    // command's own 2, leaving 68.
    g_log.extra_cost = 30;
    gp0({0xE1000000u});
    EXPECT_EQ(budget(), 100 - 2 - 30);
}

// The gp1 words are sent before the GP0 words, for cases whose cost depends on the display mode.
struct CostCase {
    const char *name;
    std::vector<u32> gp1;
    std::vector<u32> words;
    s64 cost;
};

TEST_F(SourceGpuService, CommandCosts)
{
    // Bit 25 of the word makes a shape semi-transparent. A span of w then costs w plus half of w
    // rounded up, so widths 4, 3, 2, 1 cost 6, 5, 3, 2.
    const u32 semi = 0x02000000u;
    // A flat triangle is 84 plus its row widths. A quad's second half costs 46 plus its own rows,
    // here 0 + 1 + 2 + 3. Oversized or collinear shapes pay the base alone. In 480i lines of one
    // parity are free: fill rows 10 to 14 leave two to pay for, as do rectangle rows 20 to 23. A
    // copy size of 0 means the full 1024 or 512. A line costs 18 plus twice its longer extent, a
    // later poly-line segment 16 plus the same, so 5 then 7 pixels give 28 + 30.
    const CostCase cases[] = {
        {"collinear triangle", {}, {0x20000000u, xy(0, 0), xy(10, 10), xy(20, 20)}, 84},
        {"wide flat triangle", {}, {0x20000000u, xy(-600, 0), xy(500, 0), xy(0, 10)}, 84},
        {"tall flat triangle", {}, {0x20000000u, xy(0, -300), xy(0, 300), xy(10, 0)}, 84},
        {"wide gouraud textured", {}, {0x34000000u, xy(-600, 0), 0, 0, xy(500, 0), 0, 0, xy(0, 10), 0}, 534},
        {"wide gouraud", {}, {0x30000000u, xy(-600, 0), 0, xy(500, 0), 0, xy(0, 10)}, 372},
        {"wide textured", {}, {0x24000000u, xy(-600, 0), 0, xy(500, 0), 0, xy(0, 10), 0}, 264},
        {"flat triangle", {}, {0x20000000u, xy(0, 0), xy(4, 0), xy(0, 4)}, 84 + 4 + 3 + 2 + 1},
        {"semi-transparent triangle", {}, {0x20000000u | semi, xy(0, 0), xy(4, 0), xy(0, 4)}, 84 + 6 + 5 + 3 + 2},
        {"gouraud triangle", {}, {0x30000000u, xy(0, 0), 0, xy(4, 0), 0, xy(0, 4)}, 84 + 288 + 20},
        {"flat quad", {}, {0x28000000u, xy(0, 0), xy(4, 0), xy(0, 4), xy(4, 4)}, 84 + 10 + 46 + 6},
        {"fill", {}, {0x02000000u, xy(0, 10), 0x00050020u}, 48 + 5 * 13},
        {"empty fill", {}, {0x02000000u, xy(0, 10), 0x00000020u}, 48},
        {"fill in 480i", {0x08000024u}, {0x02000000u, xy(0, 10), 0x00050020u}, 48 + 2 * 13},
        {"copy", {}, {0x80000000u, 0, 0, 0x00020003u}, 2 + 2 * 6},
        {"copy of the whole VRAM", {}, {0x80000000u, 0, 0, 0}, 2 + 2 * 1024 * 512},
        {"line", {}, {0x40000000u, xy(0, 0), xy(10, 3)}, 38},
        {"long line", {}, {0x40000000u, xy(-600, 0), xy(500, 0)}, 18},
        {"poly-line", {}, {0x48000000u, xy(0, 0), xy(5, 0), xy(5, 7), 0x55555555u}, 28 + 30},
        {"rectangle", {}, {0x60000000u, xy(10, 20), 0x00040008u}, 18 + 8 * 4},
        {"semi-transparent rectangle", {}, {0x62000000u, xy(10, 20), 0x00040008u}, 18 + 12 * 4},
        {"rectangle in 480i", {0x08000024u}, {0x60000000u, xy(10, 20), 0x00040008u}, 18 + 8 * 2},
        {"16x16 rectangle", {}, {0x78000000u, xy(0, 0)}, 18 + 16 * 16},
        {"rectangle outside the area", {}, {0x60000000u, xy(-50, 20), 0x00040008u}, 18},
        {"upload", {}, {0xA0000000u, 0, 0x00010001u}, 2},
        {"draw mode", {}, {0xE1000000u}, 2},
        {"cache flush", {}, {0x01000000u}, 2},
        {"no-op", {}, {0x00000000u}, 0},
    };
    for (const CostCase &c : cases) {
        reset_service();
        rich();
        for (u32 w : c.gp1) source_gpu_runtime_gp1(w);
        for (u32 w : c.words) source_gpu_runtime_gp0(w);
        EXPECT_EQ(1000000 - (s64)budget(), c.cost) << c.name;
        // An empty queue shows that every word of the case was consumed, so the cost belongs to
        // the complete command.
        EXPECT_EQ(live_service().get(kQueued), 0u) << c.name;
    }
}

TEST_F(SourceGpuService, AreaClipsTriangleSpans)
{
    rich();
    gp0({0xE4000000u | 2u | 511u << 10}); // right edge at x = 2
    const s32 before = budget();
    gp0({0x20000000u, xy(0, 0), xy(4, 0), xy(0, 4)});
    // The right edge is inclusive, so columns 0 to 2 remain: the rows of 4, 3, 2, 1 become 3, 3,
    // 2, 1.
    EXPECT_EQ(before - budget(), 84 + 3 + 3 + 2 + 1);
}

// The triangle rule as written: every spanning edge's crossing by its own ceiling division.
s64 plain_triangle_cost(const s64 xs[3], const s64 ys[3], s64 cx0, s64 cy0, s64 cx1, s64 cy1, u32 op = 0x20)
{
    // Bit 0x10 is Gouraud and 0x04 textured. Either one doubles a span and takes precedence over
    // blending: a width of 3 costs 3 flat, 5 semi-transparent and 6 shaded.
    const bool shaded = (op & 0x10) || (op & 0x04), blended = op & 0x02;
    const s64 base = 84 + ((op & 0x10) ? ((op & 0x04) ? 450 : 288) : ((op & 0x04) ? 180 : 0));
    auto span = [&](s64 w) { return shaded ? 2 * w : blended ? w + ((w + 1) >> 1) : w; };
    // Keeps the low 11 bits and extends their sign, so 1023 stays as it is while 1024 becomes
    // -1024.
    auto sext = [](s64 v) { return (s64)((s32)((u32)v << 21) >> 21); };
    // C++ division truncates toward zero, which is already the ceiling for a negative quotient.
    // One is added just when the exact result is positive and has a remainder: 7/2 gives 4, -7/2
    // gives -3.
    auto ceil_div = [](s64 n, s64 d) {
        s64 q = n / d;
        if (n % d != 0 && ((n % d > 0) == (d > 0))) ++q;
        return q;
    };
    const s64 min_x = std::min({xs[0], xs[1], xs[2]}), max_x = std::max({xs[0], xs[1], xs[2]});
    const s64 min_y = std::min({ys[0], ys[1], ys[2]}), max_y = std::max({ys[0], ys[1], ys[2]});
    // A shape wider than 1023, taller than 511 or with no area never reaches the row walk. An x
    // range of -600 to 500 is 1100 wide and costs the base alone.
    if (max_x - min_x > 1023 || max_y - min_y > 511 ||
        (ys[1] - ys[0]) * (xs[2] - xs[0]) == (xs[1] - xs[0]) * (ys[2] - ys[0]))
        return base;
    // The walk starts at the leftmost vertex, and its direction decides which rows are charged or
    // end it, so ties must resolve exactly like this: 0 and 1 pick 1, 0 and 2 pick 0, 1 and 2 pick
    // 2, all three pick 0.
    const bool a = xs[0] == min_x, b = xs[1] == min_x, c = xs[2] == min_x;
    const int core = (a && b && c) ? 0 : (a && b) ? 1 : (a && c) ? 0 : (b && c) ? 2 : a ? 0 : b ? 1 : 2;
    const s64 yc = ys[core], mid = ys[0] + ys[1] + ys[2] - min_y - max_y;
    s64 sum = 0;
    // Charges one row and returns whether the walk may go on. A row beyond the far edge of the
    // area stops it. A row not yet at the near edge costs 2 and the walk continues, so going up
    // from y = 7 to an area starting at 10 costs 6.
    auto line = [&](s64 y, bool up) {
        const s64 sy = sext(y);
        // This test has to come before the near-edge one. With an inverted area such as cy0 = 20
        // and cy1 = 10, row 15 meets both conditions going up, and must stop the walk rather than
        // cost 2.
        if (up ? sy > cy1 : sy < cy0) return false;
        if (up ? sy < cy0 : sy > cy1) {
            sum += 2;
            return true;
        }
        // Callers pass rows from min_y up to but not including max_y. The half-open comparison
        // then finds exactly two edges and skips horizontal ones, so found has both entries and no
        // division is by zero. For (0,0), (4,0), (0,4), row 1 crosses at 3 and 0.
        std::vector<s64> found;
        for (int p = 0; p < 3; ++p) {
            const int q = (p + 1) % 3;
            if ((y >= ys[p]) != (y >= ys[q]))
                found.push_back(ceil_div(xs[p] * (ys[q] - ys[p]) + (y - ys[p]) * (xs[q] - xs[p]), ys[q] - ys[p]));
        }
        const s64 lo = std::min(found[0], found[1]), hi = std::max(found[0], found[1]);
        // Only the left end is wrapped to 11 bits; the right end moves by the same amount so that
        // the width survives. Ends 1030 and 1040 become -1018 and -1008.
        s64 x0 = sext(lo), x1 = hi + (x0 - lo);
        // cx1 is inclusive and x1 exclusive, hence the + 1. A span clipped to nothing adds no cost
        // but does not end the walk.
        x1 = std::min(x1, cx1 + 1);
        x0 = std::max(x0, cx0);
        if (x1 > x0) sum += span(x1 - x0);
        return true;
    };
    // The rows split at the starting vertex and at the middle one. Each of the four loops has its
    // own stop: when the first one going up ends early, the second still starts at upper and tests
    // its rows afresh. The same holds going down.
    const s64 upper = std::max(yc, mid), lower = std::min(yc, mid);
    for (s64 y = yc; y < upper && line(y, true); ++y) {}
    for (s64 y = upper; y < max_y && line(y, true); ++y) {}
    for (s64 y = yc - 1; y > lower - 1 && line(y, false); --y) {}
    for (s64 y = lower - 1; y > min_y - 1 && line(y, false); --y) {}
    return base + sum;
}

// A fixed sequence of numbers below n, the same on every run.
struct XorShift32 {
    // Must start nonzero: the shifts and XORs would keep a zero seed at zero for good.
    u32 seed;
    s32 operator()(s32 n)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return (s32)(seed % (u32)n);
    }
};

TEST_F(SourceGpuService, TriangleCostsMatchThePlainRuleOverRandomShapes)
{
    // Each draw moves the sequence on, so adding, removing or reordering a draw changes all the
    // cases after it.
    XorShift32 next{2463534242u};
    for (int i = 0; i < 3000; ++i) {
        reset_service();
        const s64 cx0 = next(200), cx1 = cx0 + next(800);
        s64 cy0 = next(200), cy1 = std::min<s64>(cy0 + next(400), 511);
        if (next(8) == 0) std::swap(cy0, cy1); // an area whose bottom is above its top
        // Must come before the case's own area words, because rich() opens the area to the whole
        // VRAM.
        rich();
        gp0({0xE3000000u | (u32)cx0 | (u32)cy0 << 10, 0xE4000000u | (u32)std::min<s64>(cx1, 1023) | (u32)cy1 << 10});
        // The ranges drawn below keep a shape at most 699 wide and 499 high, so the size limits
        // are not reached here; CommandCosts covers those.
        s64 xs[3], ys[3];
        for (int k = 0; k < 3; ++k) {
            // Small shapes, tied coordinates and points off the area all come up.
            xs[k] = next(4) == 0 ? 100 : next(700) - 100;
            ys[k] = next(4) == 0 ? 50 : next(500) - 100;
        }
        const s32 before = budget();
        gp0({0x20000000u, xy((s32)xs[0], (s32)ys[0]), xy((s32)xs[1], (s32)ys[1]), xy((s32)xs[2], (s32)ys[2])});
        ASSERT_EQ(before - budget(), plain_triangle_cost(xs, ys, cx0, cy0, std::min<s64>(cx1, 1023), cy1))
            << "case " << i;
    }
}

// Shapes that mostly fit the area, whose spans are summed without a walk, for each way a span is
// charged: flat opaque (its width), semi-transparent (one and a half times), Gouraud (twice).
TEST_F(SourceGpuService, TriangleCostsOfEachShadingMatchThePlainRuleOverRandomShapes)
{
    XorShift32 next{88172645u};
    for (const u32 op : {0x20u, 0x22u, 0x30u}) {
        for (int i = 0; i < 1500; ++i) {
            reset_service();
            // Two cases in three use the whole VRAM, the rest a random smaller area that may cut
            // the shape.
            const bool whole = next(3) != 0;
            const s64 cx0 = whole ? 0 : next(300), cy0 = whole ? 0 : next(200);
            const s64 cx1 = whole ? 1023 : std::min<s64>(cx0 + next(700), 1023);
            const s64 cy1 = whole ? 511 : std::min<s64>(cy0 + next(300), 511);
            rich();
            gp0({0xE3000000u | (u32)cx0 | (u32)cy0 << 10, 0xE4000000u | (u32)cx1 | (u32)cy1 << 10});
            s64 xs[3], ys[3];
            for (int k = 0; k < 3; ++k) {
                xs[k] = next(5) == 0 ? 40 : next(600);
                ys[k] = next(5) == 0 ? 30 : next(400);
            }
            std::vector<u32> words;
            for (int k = 0; k < 3; ++k) {
                // The command byte goes into the first word alone. A Gouraud shape has a colour
                // word before each vertex, making six words where a flat one has four.
                if (k == 0 || (op & 0x10)) words.push_back((k == 0 ? op << 24 : 0u) | 0x808080u);
                words.push_back(xy((s32)xs[k], (s32)ys[k]));
            }
            const s32 before = budget();
            for (u32 w : words) gp0({w});
            ASSERT_EQ(before - budget(), plain_triangle_cost(xs, ys, cx0, cy0, cx1, cy1, op))
                << "op " << std::hex << op << std::dec << " case " << i;
        }
    }
}

// Drawing offsets move the vertices after their 11-bit sign extension, so a shape can lie inside
// the area, partly outside it or wrap across the 11-bit range; every way a span is charged.
TEST_F(SourceGpuService, TriangleCostsUnderDrawingOffsetsMatchThePlainRule)
{
    XorShift32 next{521288629u};
    auto sext = [](s64 v) { return (s64)((s32)((u32)v << 21) >> 21); };
    for (const u32 op : {0x20u, 0x22u, 0x24u, 0x30u, 0x34u}) {
        for (int i = 0; i < 1500; ++i) {
            reset_service();
            const s64 cx0 = next(400), cy0 = next(300);
            const s64 cx1 = std::min<s64>(cx0 + next(700), 1023), cy1 = std::min<s64>(cy0 + next(400), 511);
            const s32 ox = next(2048) - 1024, oy = next(2048) - 1024;
            rich();
            // The offset word packs two 11-bit signed values with y from bit 11, unlike the area
            // words, where y starts at bit 10.
            gp0({0xE3000000u | (u32)cx0 | (u32)cy0 << 10, 0xE4000000u | (u32)cx1 | (u32)cy1 << 10,
                 0xE5000000u | ((u32)ox & 0x7FF) | ((u32)oy & 0x7FF) << 11});
            // Mostly aimed inside the area, sometimes a little off it.
            const s64 ax = cx0 + next((s32)(cx1 - cx0 + 1)), ay = cy0 + next((s32)(cy1 - cy0 + 1));
            const s32 spread = next(3) == 0 ? 200 : 40;
            s64 xs[3], ys[3];
            std::vector<u32> words;
            for (int k = 0; k < 3; ++k) {
                // The offset is subtracted so that adding it back lands near the aim point. xy()
                // cuts the result to 11 bits, though: aiming at 1000 with an offset of -1024
                // stores 2024, which reads back as -24 and ends at -1048.
                const u32 raw = xy((s32)(ax + next(spread) - spread / 2 - ox), (s32)(ay + next(spread) - spread / 2 - oy));
                // The expected position is decoded from the packed word, not taken from the aim
                // point, so that it includes this wrap.
                xs[k] = sext(raw & 0x7FF) + ox;
                ys[k] = sext(raw >> 16) + oy;
                if (k == 0 || (op & 0x10)) words.push_back((k == 0 ? op << 24 : 0u) | 0x808080u);
                words.push_back(raw);
                if (op & 0x04) words.push_back(0);
            }
            const s32 before = budget();
            for (u32 w : words) gp0({w});
            // A fatal assertion inside a helper returns from that helper alone, so the test has to
            // leave by itself.
            if (HasFatalFailure()) return;
            ASSERT_EQ(before - budget(), plain_triangle_cost(xs, ys, cx0, cy0, cx1, cy1, op))
                << "op " << std::hex << op << std::dec << " case " << i;
        }
    }
}

TEST_F(SourceGpuService, QuadHalvesDispatchAsKindsTwoAndThree)
{
    rich();
    // Three of the four vertices are enough for the first half to be drawn. The service then stays
    // in phase 2 and reports not ready until the last vertex arrives.
    gp0({0x28000000u, xy(0, 0), xy(4, 0), xy(0, 4)});
    ASSERT_EQ(g_log.calls.size(), 1u);
    EXPECT_EQ(g_log.calls[0].kind, 2u);
    EXPECT_EQ(g_log.calls[0].words.size(), 4u);
    EXPECT_EQ(live_service().get(kPhase), 2u);
    EXPECT_EQ(source_gpu_runtime_ready(), 0);
    gp0({xy(4, 4)});
    ASSERT_EQ(g_log.calls.size(), 2u);
    EXPECT_EQ(g_log.calls[1].kind, 3u);
    // The second half is dispatched with the whole command, the first three vertices included, not
    // just the new one.
    EXPECT_EQ(g_log.calls[1].words, (std::vector<u32>{0x28000000u, xy(0, 0), xy(4, 0), xy(0, 4), xy(4, 4)}));
    const Service after = live_service();
    EXPECT_EQ(after.get(kPhase), 0u);
    EXPECT_EQ(after.get(kQuadCount), 1u);
    // Both halves together count as one polygon.
    EXPECT_EQ(after.get(kPolygonCount), 1u);
}

TEST_F(SourceGpuService, TheFirstQuadIsReportedOnce)
{
    rich();
    testing::internal::CaptureStderr();
    gp0({0x28000000u, xy(0, 0), xy(4, 0), xy(0, 4), xy(4, 4)});
    gp0({0x28000000u, xy(0, 0), xy(4, 0), xy(0, 4), xy(4, 4)});
    const std::string err = testing::internal::GetCapturedStderr();
    // The budget shows that the report follows the first half's charge: 1000000 - 84 - 10. Phase 2
    // says that the second half is still owed.
    EXPECT_EQ(err, "[source-gpu-service] first quad at 0; budget=999906 phase=2 queued=0 clip=0,0..1023,511 "
                   "offset=0,0 mode=00 mask=0\n");
}

TEST_F(SourceGpuService, OnlyThePolyLineTerminatorLeavesTheQueue)
{
    rich();
    gp0({0x48000000u, xy(0, 0), xy(5, 0)});
    EXPECT_EQ(live_service().get(kPolylineActive), 1u);
    ASSERT_EQ(g_log.calls.size(), 1u);
    gp0({xy(5, 7)});
    ASSERT_EQ(g_log.calls.size(), 2u);
    // A later segment is dispatched as a complete line command, rebuilt from the original command
    // word and the previous end point.
    EXPECT_EQ(g_log.calls[1].words, (std::vector<u32>{0x48000000u, xy(5, 0), xy(5, 7)}));
    // With the budget in debt the terminator and the word behind it queue up.
    Service s = live_service();
    s.set(kBudget, (u32)-1);
    ASSERT_TRUE(install(s));
    gp0({0x55555555u, 0xE1000001u});
    EXPECT_EQ(live_service().get(kQueued), 2u);
    // The budget rises from -1 to 255, yet just the terminator goes: it closes the poly-line
    // without a dispatch, and the draw mode behind it moves to the front of the queue and stays
    // there.
    advance_to(128);
    Service after = live_service();
    EXPECT_EQ(after.get(kPolylineActive), 0u);
    EXPECT_EQ(after.get(kQueued), 1u);
    EXPECT_EQ(after.get(kQueue), 0xE1000001u);
    EXPECT_EQ(g_log.calls.size(), 2u);
}

TEST_F(SourceGpuService, GouraudPolyLineSegmentsCarryTheirColours)
{
    rich();
    // The terminator stands where the next colour word would be.
    gp0({0x58000011u, xy(0, 0), 0x00000022u, xy(3, 0), 0x00000033u, xy(3, 9), 0x55555555u});
    ASSERT_EQ(g_log.calls.size(), 2u);
    // The command byte is joined with the colour of the previous vertex, 0x22, so the segment
    // starts in the colour the last one ended with.
    EXPECT_EQ(g_log.calls[1].words, (std::vector<u32>{0x58000022u, xy(3, 0), 0x00000033u, xy(3, 9)}));
    EXPECT_EQ(1000000 - budget(), (18 + 6) + (16 + 18));
    EXPECT_EQ(live_service().get(kPolylineActive), 0u);
}

TEST_F(SourceGpuService, UploadDataWordsAreDispatchedOneByOne)
{
    rich();
    gp0({0xA0000000u, 0, 0x00010003u}); // 3 x 1 pixels: two words
    // Each word carries two 16-bit pixels, so an odd pixel count is rounded up.
    EXPECT_EQ(live_service().get(kTransferWords), 2u);
    EXPECT_EQ(live_service().get(kPhase), 4u);
    gp0({0x11112222u, 0x33334444u});
    ASSERT_EQ(g_log.calls.size(), 3u);
    EXPECT_EQ(g_log.calls[1].kind, 4u);
    EXPECT_EQ(g_log.calls[2].words, (std::vector<u32>{0x33334444u}));
    EXPECT_EQ(live_service().get(kPhase), 0u);
}

TEST_F(SourceGpuService, PolygonsAreRefusedOutsideTheAcceptedArea)
{
    rich();
    // A bottom edge of 600 lies below the last VRAM line, 511. The area word itself is accepted;
    // it is the polygon drawn afterwards that stops the program.
    gp0({0xE4000000u | 100u | 600u << 10});
    EXPECT_EXIT(gp0({0x20000000u, xy(0, 0), xy(4, 0), xy(0, 4)}), ExitedWithCode(2), "GP0=[0-9A-F]{8} error=1");
}

TEST_F(SourceGpuService, DownloadOfThreeByThree)
{
    rich();
    Service s = live_service();
    s.set(kDmaDirection, 3);
    ASSERT_TRUE(install(s));
    gp0({0xC0000000u, 0, 0x00030003u});
    // Nine pixels at two to a word round up to five words.
    EXPECT_EQ(live_service().get(kTransferWords), 5u);
    for (int read = 0; read < 5; ++read) {
        // Bit 27 is checked before each read, because it must hold while a word is still owed and
        // drop after the fifth.
        EXPECT_EQ(source_gpu_runtime_status_bits() & (1u << 27), 1u << 27) << "read " << read;
        source_gpu_runtime_read();
    }
    EXPECT_EQ(source_gpu_runtime_status_bits(), 1u << 25 | 1u << 26 | 1u << 28);
    EXPECT_EQ(live_service().get(kPhase), 0u);
    // A read past the end must leave the count at zero instead of wrapping below it.
    source_gpu_runtime_read(); // nothing left to read
    EXPECT_EQ(live_service().get(kTransferWords), 0u);
}

struct ReadyCase {
    const char *name;
    u32 phase, transfer, polyline, direction;
    s32 budget;
    std::vector<u32> queue;
    int ready;
    u32 bits;
};

TEST_F(SourceGpuService, ReadinessAndStatusBitsPerPhase)
{
    const u32 b25 = 1u << 25, b26 = 1u << 26, b27 = 1u << 27, b28 = 1u << 28;
    // Bit 28 agrees with ready in each row. Bit 26 needs phase 0, an empty queue and no debt; an
    // open poly-line clears ready but not bit 26. Bit 27 marks the download phase, and bit 25
    // appears with directions 2 and 3 but not 0. A fill head stays ready with two words and stops
    // being ready with three.
    const ReadyCase cases[] = {
        {"idle empty", 0, 0, 0, 0, 0, {}, 1, b26 | b28},
        {"idle empty in debt", 0, 0, 0, 2, -1, {}, 1, b25 | b28},
        {"idle empty poly-line open", 0, 0, 1, 0, 0, {}, 0, b26},
        {"fill head below its threshold", 0, 0, 0, 0, -1, {0x02000000u, 0}, 1, b28},
        {"fill head at its threshold", 0, 0, 0, 0, -1, {0x02000000u, 0, 0}, 0, 0},
        {"polygon head", 0, 0, 0, 0, -1, {0x20000000u}, 0, 0},
        {"textured rectangle head", 0, 0, 0, 0, -1, {0x64000000u, 0}, 1, b28},
        {"8x8 rectangle head", 0, 0, 0, 0, -1, {0x70000000u, 0}, 0, 0},
        {"quad half owed", 2, 0, 0, 3, 0, {}, 0, b25},
        {"upload empty", 4, 3, 0, 0, 0, {}, 1, b28},
        {"upload queued", 4, 3, 0, 0, -1, {0x1234u}, 0, 0},
        {"download empty", 8, 3, 0, 0, 0, {}, 1, b27 | b28},
        {"download queued", 8, 3, 0, 2, -1, {0xE1000000u}, 0, b25 | b27},
    };
    for (const ReadyCase &c : cases) {
        // Each state is written straight into a copy of the cold service, so a case needs no
        // commands to reach its phase and inherits nothing from the one before.
        Service s = g_cold_service;
        s.set(kPhase, c.phase);
        s.set(kTransferWords, c.transfer);
        s.set(kPolylineActive, c.polyline);
        s.set(kDmaDirection, c.direction);
        s.set(kBudget, (u32)c.budget);
        u32 n = 0;
        // Queue slots are four bytes apart, and n ends as the word count stored in kQueued.
        for (u32 w : c.queue) s.set(kQueue + 4 * n++, w);
        s.set(kQueued, n);
        ASSERT_TRUE(install(s)) << c.name;
        EXPECT_EQ(source_gpu_runtime_ready(), c.ready) << c.name;
        EXPECT_EQ(source_gpu_runtime_status_bits(), c.bits) << c.name;
    }
}

TEST_F(SourceGpuService, Gp1Resets)
{
    // A reset forgives a debt but keeps a credit: -40 becomes 0, while 100 stays 100. The queued
    // words are dropped without being charged.
    for (s32 before : {-40, 100}) {
        reset_service();
        Service s = g_cold_service;
        s.set(kBudget, (u32)before);
        s.queue({0xE1000000u, 0xE1000000u});
        ASSERT_TRUE(install(s));
        source_gpu_runtime_gp1(0x00000000u);
        const Service after = live_service();
        EXPECT_EQ(after.sget(kBudget), before < 0 ? 0 : before);
        EXPECT_EQ(after.get(kQueued), 0u);
    }
    source_gpu_runtime_gp1(0x07000000u | 40u | 200u << 10);
    source_gpu_runtime_gp1(0x05000000u | 77u << 10);
    source_gpu_runtime_gp1(0x08000024u);
    // Display settings must reach both rasters, not just one of them.
    for (int draw = 0; draw < 2; ++draw) {
        const Raster r = live_raster(draw);
        EXPECT_EQ(r.get(kStart), 40u);
        EXPECT_EQ(r.get(kEnd), 200u);
        EXPECT_EQ(r.get(kYStart), 77u);
        EXPECT_EQ(r.get(kMode), 0x24u);
    }
    // The parity is that of the sum, and 77 + 0 is odd.
    EXPECT_EQ(live_service().get(kSkipParity), 1u); // y_start 77 + field 0
    // A reset also puts the display range and mode back to their defaults, undoing the three
    // writes above.
    source_gpu_runtime_gp1(0x00000000u);
    const Raster r = live_raster(1);
    EXPECT_EQ(r.get(kStart), 16u);
    EXPECT_EQ(r.get(kEnd), 256u);
    EXPECT_EQ(r.get(kMode), 0u);
}

TEST_F(SourceGpuService, PalIsRefused)
{
    // Bit 3 of the display mode word selects PAL; the 480i word used elsewhere, 0x08000024, leaves
    // it clear.
    EXPECT_EXIT(source_gpu_runtime_gp1(0x08000008u), ExitedWithCode(2),
                "\\[source-gpu-service\\] unsupported GP1 control at 0");
}

} // namespace
} // namespace sgt
