// The precise and perspective set-up before each triangle and the native-wide rescue of the size
// test, with precise geometry's answers set by each test (ws_steer.h).
#include <array>
#include <cmath>

#include "core/mod_arena.h"
#include "gpu/gpu_sw_renderer.h"
#include "ws_fixture.h"

namespace {

// Checks what the GPU hands the renderer before a triangle is drawn: precise positions, depths and
// perspective weights, each with a leading flag that is 0 when the data is cleared. A test fills
// g_steer with answers keyed by guest address, sends a packet from kSource, then reads the
// recorded renderer calls. A vertex's lookup address is kSource plus four times its word index, so
// the answers must be in place before the packet is written. Later tests call the size test
// directly, and the last ones draw with the software renderer and read the texel back from VRAM.
constexpr u32 kSource = 0x80020000u;
// One whole pixel in 16.16 fixed point, the format of the positions, depths and weights compared
// below.
constexpr s32 kOne = 65536;

using Counters = std::array<u64, 5>; // calls, applied, switched off, no source, lookup failed

Counters texcorr()
{
    Counters c{};
    gpu_texture_correction_stats(c.data());
    return c;
}

// Comparing differences keeps an expectation independent of whatever the counters held before the
// packet.
Counters delta(const Counters &after, const Counters &before)
{
    Counters d{};
    for (size_t i = 0; i < d.size(); i++) d[i] = after[i] - before[i];
    return d;
}

class PreciseSetup : public WsFixture {
protected:
    // A 24h triangle; its vertex words are words 1, 3 and 5.
    static std::vector<u32> textured_triangle()
    {
        // Word 4 carries the texture page in its high half and u = 64 in its low byte. With a
        // texture word after each vertex, the vertices lie at kSource + 4, + 12 and + 20.
        return {0x24808080u, xy(0, 0), 0, xy(64, 0), 0x010A0000u | 64u, xy(0, 64), 0};
    }
};

TEST_F(PreciseSetup, WithNeitherCorrectionEveryTriangleGetsAClearedSetUpAndNoLookup)
{
    gp0({0x20FF0000u, xy(0, 0), xy(10, 0), xy(0, 10)});
    for (u32 w : textured_triangle()) gpu_write_gp0(w);
    // A quad is drawn as two triangles, so the three commands give 1 + 1 + 2 = 4 draws and need
    // four set-ups.
    gp0({0x2C808080u, xy(0, 0), 0, xy(30, 0), 0, xy(0, 20), 0, xy(40, 25), 0});
    const size_t triangles = recorded("draw_flat_triangle").size() + recorded("draw_textured_triangle").size();
    ASSERT_EQ(triangles, 4u);
    const auto precise = recorded("set_precise_triangle");
    ASSERT_EQ(precise.size(), 4u);
    for (const RecordedCall &c : precise) EXPECT_EQ(c.args, (std::vector<long long>(7, 0)));
    EXPECT_EQ(steer_count("pgxp_get_precise_vertex"), 0);
    EXPECT_EQ(steer_count("gte_precision_load_word"), 0);
    // Each draw follows its own set-up.
    std::string last_setup;
    for (const RecordedCall &c : recorded_calls()) {
        if (c.name == "set_precise_triangle") last_setup = c.name;
        if (c.name.rfind("draw_", 0) == 0) {
            EXPECT_EQ(last_setup, "set_precise_triangle") << c.name;
            // Clearing the name means one set-up cannot count for two draws, which matters for the
            // second half of the quad.
            last_setup.clear();
        }
    }
}

TEST_F(PreciseSetup, APreciseVertexFollowsTheDrawOffsetInFixedPoint)
{
    g_steer.geometry = 1;
    // Only the first vertex gets a precise answer. The other two fall back to their integer
    // coordinates, and the triangle is still flagged as precise.
    g_steer.precise[kSource + 4] = PreciseAnswer{1, (s32)(100.5 * kOne), (s32)(20.25 * kOne), 0};
    set_draw_offset(8, 4);
    clear_recorded_calls();
    gp0_from(kSource, {0x20FF0000u, xy(100, 20), xy(150, 20), xy(100, 60)});
    const auto precise = recorded("set_precise_triangle");
    ASSERT_EQ(precise.size(), 1u);
    // The offset (8, 4) is added to precise and integer vertices alike: 100.5 + 8 = 108.5 and
    // 20.25 + 4 = 24.25, while 150 + 8 = 158 comes from the packet word.
    EXPECT_EQ(precise[0].args, (std::vector<long long>{1, (long long)(108.5 * kOne), (long long)(24.25 * kOne),
                                                       158 * kOne, 24 * kOne, 108 * kOne, 64 * kOne}));
    EXPECT_EQ(steer_count("pgxp_get_precise_vertex"), 3);
    EXPECT_EQ(g_steer.calls.back(), "pgxp_note_triangle 1");
}

TEST_F(PreciseSetup, WithoutAPreciseVertexThePreciseDataIsCleared)
{
    // Precise geometry is on and the source is known, but no vertex has an answer, so the flag and
    // all six coordinates stay 0.
    g_steer.geometry = 1;
    gp0_from(kSource, {0x20FF0000u, xy(100, 20), xy(150, 20), xy(100, 60)});
    EXPECT_EQ(recorded("set_precise_triangle").back().args, (std::vector<long long>(7, 0)));
}

TEST_F(PreciseSetup, DepthsGoToARendererThatWantsThemWhenAllThreeAreKnown)
{
    g_steer.geometry = 1;
    g_steer.depth_wanted = 1;
    for (u32 n = 0; n < 3; n++)
        g_steer.precise[kSource + 4 + 4 * n] = PreciseAnswer{1, (s32)n * kOne, 0, (u16)(10 * (n + 1))};
    // 0xFFFF is the largest value a 16-bit depth can hold and is taken as clamped, so the third
    // depth comes from the unclamped table: 55.5 instead of 30.
    g_steer.precise[kSource + 12].depth = 0xFFFF;
    g_steer.unclamped[kSource + 12] = 55.5f;
    gp0_from(kSource, {0x20FF0000u, xy(0, 0), xy(1, 0), xy(2, 0)});
    const auto depth = recorded("set_depth_triangle");
    ASSERT_EQ(depth.size(), 2u); // cleared, then set
    EXPECT_EQ(depth[0].args[0], 0);
    EXPECT_EQ(depth[1].args, (std::vector<long long>{1, 10 * kOne, 20 * kOne, (long long)(55.5 * kOne)}));
    EXPECT_EQ(recorded("set_precise_triangle").back().args[0], 1);
}

struct TexcorrCase {
    const char *what;
    int enabled;
    bool source;
    std::vector<u16> depths;
    Counters counted;
    std::vector<long long> weights; // the last perspective call before the draw
};

class TextureCorrection : public PreciseSetup, public ::testing::WithParamInterface<TexcorrCase> {};

TEST_P(TextureCorrection, CountsInOrderAndSetsNormalisedWeights)
{
    const TexcorrCase c = GetParam();
    gpu_set_texture_correction(c.enabled);
    int n = 0;
    for (u16 d : c.depths) {
        // A textured packet has its vertices two words apart, so n = 0, 1, 2 gives + 4, + 12, +
        // 20. The index advances for a depth of 0 too, which keeps later depths on their own
        // vertices.
        const u32 address = kSource + 4u * (u32)(1 + 2 * n++);
        // A depth of 0 stores no answer at all, so that vertex's lookup fails.
        if (d) g_steer.stored[psx_gpu_packet_key(address)] = StoredAnswer{0, 0, d};
    }
    const Counters before = texcorr();
    if (c.source) gp0_from(kSource, textured_triangle());
    else for (u32 w : textured_triangle()) gpu_write_gp0(w);
    EXPECT_EQ(delta(texcorr(), before), c.counted);
    const auto perspective = recorded("set_perspective_triangle");
    ASSERT_FALSE(perspective.empty());
    // Weights are the smallest depth divided by each vertex's depth: 100, 200, 400 give 1, 0.5,
    // 0.25, or 65536, 32768, 16384. One missing depth clears all three.
    EXPECT_EQ(perspective.back().args, c.weights);
    EXPECT_EQ(recorded("draw_textured_triangle").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextureCorrection,
    ::testing::Values(
        TexcorrCase{"switched off", 0, true, {100, 200, 400}, {1, 0, 1, 0, 0}, {0, 0, 0, 0}},
        TexcorrCase{"no source", 1, false, {100, 200, 400}, {1, 0, 0, 1, 0}, {0, 0, 0, 0}},
        TexcorrCase{"applied", 1, true, {100, 200, 400}, {1, 1, 0, 0, 0}, {1, 65536, 32768, 16384}},
        TexcorrCase{"a depth of 0", 1, true, {100, 0, 400}, {1, 0, 0, 0, 1}, {0, 0, 0, 0}}));

TEST_F(PreciseSetup, AClampedDepthTakesTheUnclampedOne)
{
    gpu_set_texture_correction(1);
    // The first depth becomes 200 through the unclamped table. The smallest is then 100, so the
    // weights are 0.5, 1, 1.
    g_steer.stored[psx_gpu_packet_key(kSource + 4)] = StoredAnswer{0, 0, 0xFFFF};
    g_steer.unclamped[psx_gpu_packet_key(kSource + 4)] = 200.0f;
    g_steer.stored[psx_gpu_packet_key(kSource + 12)] = StoredAnswer{0, 0, 100};
    g_steer.stored[psx_gpu_packet_key(kSource + 20)] = StoredAnswer{0, 0, 100};
    gp0_from(kSource, textured_triangle());
    EXPECT_EQ(recorded("set_perspective_triangle").back().args, (std::vector<long long>{1, 32768, 65536, 65536}));
}

// ---- native-wide rescue ----

struct RescueCase {
    const char *what;
    // Runs after SetUp has made every condition hold, so a case states only what it breaks.
    void (*change)();
    bool kept;
};

class NativeWideRescue : public PreciseSetup, public ::testing::WithParamInterface<RescueCase> {
protected:
    void SetUp() override
    {
        // Must come first: the base set-up switches the correction off and resets g_steer, which
        // would undo the lines below.
        PreciseSetup::SetUp();
        gpu_set_native_wide_projection_correction(1);
        ws_mode = 2;
        g_steer.nw_offset = g_steer.nw_configured_offset = 40;
        // The stored x of -1100 lies beyond the packet's -1024 while y agrees with it, which marks
        // the vertex as clamped. A flat triangle has its vertices in consecutive words, hence + 4,
        // + 8, + 12.
        g_steer.stored[kSource + 4] = StoredAnswer{-1100 * kOne, 0, 1};
        g_steer.stored[kSource + 8] = StoredAnswer{500 * kOne, 0, 1};
        g_steer.stored[kSource + 12] = StoredAnswer{-1100 * kOne, 100 * kOne, 1};
    }
    // A triangle clamped at x = -1024 whose spread fails the size test.
    static int rejected()
    {
        // The x spread is 500 + 1024 = 1524, over the hardware limit of 1023.
        const u32 words[4] = {0x20FF0000u, xy(-1024, 0), xy(500, 0), xy(-1024, 100)};
        // The size test is called without going through GP0, so the command buffer and word count
        // it may consult are filled in by hand.
        std::copy(words, words + 4, gp0_cmd_buf);
        gp0_words_needed = 4;
        s32 xs[4], ys[4];
        for (int n = 0; n < 3; n++) parse_vertex(words[n + 1], &xs[n], &ys[n]);
        return gpu_triangle_rejected(xs, ys, 0, 2);
    }
};

TEST_P(NativeWideRescue, KeepsTheTriangleOnlyUnderAllConditions)
{
    // Set before the change, because the unknown source case overwrites it with -1.
    gp0_cmd_source_addr = (s32)kSource;
    GetParam().change();
    EXPECT_EQ(rejected(), GetParam().kept ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeWideRescue,
    ::testing::Values(
        RescueCase{"all hold", [] {}, true},
        RescueCase{"correction off", [] { gpu_set_native_wide_projection_correction(0); }, false},
        RescueCase{"squeeze mode", [] { ws_mode = 1; }, false},
        RescueCase{"native 4:3 frame", [] { g_steer.native_43 = 1; }, false},
        RescueCase{"no offset", [] { g_steer.nw_offset = g_steer.nw_configured_offset = 0; }, false},
        RescueCase{"software renderer", [] { gr_set_backend(GR_SOFTWARE); }, false},
        RescueCase{"unknown source", [] { gp0_cmd_source_addr = -1; }, false},
        RescueCase{"x not wider", [] { g_steer.stored[kSource + 4].x16 = -1000 * kOne; }, false},
        RescueCase{"y differs", [] { g_steer.stored[kSource + 12].y16 = 101 * kOne; }, false},
        RescueCase{"vertex unknown", [] { g_steer.stored.erase(kSource + 8); }, false},
        RescueCase{"no depth", [] { g_steer.stored[kSource + 8].depth = 0; }, false}));

TEST_F(NativeWideRescue, AClampedXTakesThePreciseOneInTheSetUpAndIsCounted)
{
    // Replaces the answers from SetUp to match this packet. The clamped spread is only 924, so the
    // triangle passes the size test by itself and the set-up is what gets tested.
    g_steer.stored[kSource + 8] = StoredAnswer{-100 * kOne, 0, 1};
    g_steer.stored[kSource + 12] = StoredAnswer{-1100 * kOne, 50 * kOne, 1};
    set_draw_offset(1023, 0);
    clear_recorded_calls();
    gp0_from(kSource, {0x20FF0000u, xy(-1024, 0), xy(-100, 0), xy(-1024, 50)});
    const auto precise = recorded("set_precise_triangle");
    ASSERT_EQ(precise.size(), 1u);
    // With the offset of 1023, -1100 becomes -77 where the clamped -1024 would give -1. The middle
    // vertex was not clamped: -100 + 1023 = 923.
    EXPECT_EQ(precise[0].args, (std::vector<long long>{1, -77 * kOne, 0, 923 * kOne, 0, -77 * kOne, 50 * kOne}));
    // Two vertices were replaced, the first and the third. Setting the correction again restarts
    // the count, even though it was already on.
    EXPECT_EQ(gpu_native_wide_projection_vertices(), 2u);
    gpu_set_native_wide_projection_correction(1);
    EXPECT_EQ(gpu_native_wide_projection_vertices(), 0u);
}

// ---- software renderer ----

class PerspectiveTexturing : public PreciseSetup {
protected:
    void SetUp() override
    {
        PreciseSetup::SetUp();
        gr_set_backend(GR_SOFTWARE);
        sw_renderer_set_scale(1);
        gpu_init();
        // gpu_init returns the GPU to power-on state, so the full-VRAM draw area and zero offset
        // are sent again.
        gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
        // A 15-bit texture at VRAM x 640 whose texel is its u + 1.
        gp0({0xA0000000u, xy(640, 0), xy(128, 64)});
        // Each word carries two pixels, the left one in the low half. Storing u + 1 keeps texel 0
        // out of the texture, since the GPU treats it as transparent.
        for (int i = 0; i < 128 * 64; i += 2) gpu_write_gp0((u32)(i % 128 + 2) << 16 | (u32)(i % 128 + 1));
    }
    // The u that the pixel at (32, 16) of a raw textured triangle took.
    static int u_at_32_16()
    {
        // The raw texture command leaves texels unshaded, so the pixel still encodes u. The last v
        // is 63 because the uploaded texture has rows 0 to 63.
        gp0_from(kSource, {0x25000000u, xy(0, 0), 0, xy(64, 0), 0x010A0000u | 64u, xy(0, 64), 63u << 8});
        // Bit 15 is masked off before undoing the + 1. A pixel left at 0 gives -1, outside both
        // expected ranges.
        return (int)(gpu_get_vram()[16 * 1024 + 32] & 0x7FFF) - 1;
    }
};

// Depths 100, 400, 100 give weights 1, 0.25, 1. At (32, 16) the barycentric weight of the second
// vertex is 1/2 and of the others 1/4: u = (0.5 * 0.25 * 64) / (0.25 + 0.125 + 0.25) = 12.8 with
// perspective (13.1 at the pixel centre), 32 affine.
TEST_F(PerspectiveTexturing, WeightsFromPreciseDepthsGiveThePerspectiveCorrectTexel)
{
    gpu_set_texture_correction(1);
    g_steer.stored[psx_gpu_packet_key(kSource + 4)] = StoredAnswer{0, 0, 100};
    g_steer.stored[psx_gpu_packet_key(kSource + 12)] = StoredAnswer{0, 0, 400};
    g_steer.stored[psx_gpu_packet_key(kSource + 20)] = StoredAnswer{0, 0, 100};
    const int u = u_at_32_16();
    // The range admits sampling at the pixel's corner or its centre, yet stays far from the affine
    // 32.
    EXPECT_GE(u, 12);
    EXPECT_LE(u, 14);
}

TEST_F(PerspectiveTexturing, ClearedWeightsGiveTheAffineTexel)
{
    // The fixture leaves texture correction off, so u runs linearly along the 64-pixel edge and
    // column 32 takes texel 32, give or take one for rounding.
    const int u = u_at_32_16();
    EXPECT_GE(u, 31);
    EXPECT_LE(u, 33);
}

} // namespace
