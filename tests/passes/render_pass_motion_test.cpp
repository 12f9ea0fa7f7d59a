// Motion tracking over a test guest memory: the link routes the mod runtime's halfword and word
// accesses here, so tracking reads and applying writes what each test put down.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mods/mod_api.h"
#include "passes/render_pass_motion.h"
#include "passes/render_pass_motion_internal.h"

namespace {

std::array<u8, 0x10000> g_ram;
std::vector<u32> g_writes; // addresses written, in order

u32 ram_index(u32 address) { return address & 0xFFFFu; }

} // namespace

extern "C" {
u16 __wrap_psx_mod_read_half(u32 address)
{
    return static_cast<u16>(g_ram[ram_index(address)] | g_ram[ram_index(address + 1)] << 8);
}
u32 __wrap_psx_mod_read_word(u32 address)
{
    return __wrap_psx_mod_read_half(address) | static_cast<u32>(__wrap_psx_mod_read_half(address + 2)) << 16;
}
void __wrap_psx_mod_write_half(u32 address, u32 value)
{
    g_writes.push_back(address);
    g_ram[ram_index(address)] = static_cast<u8>(value);
    g_ram[ram_index(address + 1)] = static_cast<u8>(value >> 8);
}
void __wrap_psx_mod_write_word(u32 address, u32 value)
{
    g_writes.push_back(address);
    for (u32 k = 0; k < 4; ++k) g_ram[ram_index(address + k)] = static_cast<u8>(value >> (8 * k));
}
}

namespace {

constexpr double kPi = 3.14159265358979323846;

void put_half(u32 address, s32 v) { __wrap_psx_mod_write_half(address, static_cast<u32>(v)); }
void put_word(u32 address, s32 v) { __wrap_psx_mod_write_word(address, static_cast<u32>(v)); }
s32 half_at(u32 address) { return static_cast<s16>(__wrap_psx_mod_read_half(address)); }
s32 word_at(u32 address) { return static_cast<s32>(__wrap_psx_mod_read_word(address)); }

MotionMatrix matrix(std::array<s16, 9> m, std::array<s32, 3> t = {0, 0, 0})
{
    MotionMatrix out{};
    for (int i = 0; i < 9; ++i) out.m[i] = m[i];
    for (int i = 0; i < 3; ++i) out.t[i] = t[i];
    return out;
}

const MotionMatrix kIdentity = matrix({4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
const MotionMatrix kQuarterZ = matrix({0, -4096, 0, 4096, 0, 0, 0, 0, 4096});
const MotionMatrix kMirrored = matrix({4096, 0, 0, 0, 4096, 0, 0, 0, -4096});

void put_matrix(u32 address, const MotionMatrix &m) { psx_motion_write_matrix(address, &m, 1); }

void put_vector(u32 address, s32 x, s32 y, s32 z)
{
    put_word(address, x);
    put_word(address + 4, y);
    put_word(address + 8, z);
}

struct MotionTest : ::testing::Test {
    MotionSet *set = psx_motion_set_create(16);
    void SetUp() override
    {
        g_ram.fill(0);
        g_writes.clear();
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override { psx_motion_set_destroy(set); }
    // Two captures: what before() puts down is tracked in frame 10, what after() puts down in frame
    // 10 + delta; then prepared.
    template <typename Before, typename After>
    u32 two_frames(u32 delta, const double *thresholds, MotionPrepareStats *stats, Before before, After after)
    {
        psx_motion_begin(set, 10);
        before();
        psx_motion_begin(set, 10 + delta);
        after();
        return psx_motion_prepare(set, thresholds, stats);
    }
};

TEST(MotionIdentity, IsFnv1aOverTheLittleEndianWords)
{
    EXPECT_EQ(psx_motion_identity(1, 2, 3), 0x794671b5u);
    EXPECT_NE(psx_motion_identity(1, 2, 3), psx_motion_identity(3, 2, 1));
}

TEST(MotionSet, CreateRefusesZeroCapacity)
{
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    psx_motion_set_destroy(nullptr);
}

TEST_F(MotionTest, TrackingOneValueTwiceKeepsTheSecond)
{
    psx_motion_begin(set, 1);
    put_vector(0x100, 1, 2, 3);
    ASSERT_EQ(psx_motion_track(set, 3, 0x100, 9), 1);
    put_vector(0x100, 4, 5, 6);
    ASSERT_EQ(psx_motion_track(set, 3, 0x100, 9), 1);
    s32 out[3] = {};
    // Before sorting the newest is found first; after, the collapse kept the last.
    EXPECT_EQ(psx_motion_blend_at(set, 3, 0x100, out, 0.5), 0u);
    EXPECT_EQ(out[0], 4);
    MotionPrepareStats stats{};
    psx_motion_prepare(set, nullptr, &stats);
    EXPECT_EQ(stats.entries, 1u);
    EXPECT_EQ(psx_motion_blend_at(set, 3, 0x100, out, 0.5), 0u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[2], 6);
}

TEST_F(MotionTest, TrackRefusesBadTypesAndAFullCapture)
{
    EXPECT_EQ(psx_motion_track(set, 3, 0x100, 1), 0); // no capture begun
    psx_motion_begin(set, 1);
    EXPECT_EQ(psx_motion_track(set, 0, 0x100, 1), 0);
    EXPECT_EQ(psx_motion_track(set, 8, 0x100, 1), 0);
    EXPECT_EQ(psx_motion_track(nullptr, 3, 0x100, 1), 0);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(psx_motion_track(set, 6, 0x100 + 4 * i, 1), 1);
    EXPECT_EQ(psx_motion_track(set, 6, 0x200, 1), 0);
}

TEST(MotionBlendMatrix, IdentityToAQuarterTurnAtHalfIsAnEighthTurn)
{
    MotionMatrix out{};
    ASSERT_EQ(psx_motion_blend_matrix(&kIdentity, &kQuarterZ, &out, 0.5, kPi), 1);
    const std::array<s16, 9> eighth = {2896, -2896, 0, 2896, 2896, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out.m[i], eighth[i]) << i;
}

TEST(MotionBlendMatrix, MirroredMatricesBlendWithTheThirdRowNegatedBack)
{
    MotionMatrix a = kIdentity, b = kQuarterZ, out{};
    for (int k = 6; k < 9; ++k) {
        a.m[k] = static_cast<s16>(-a.m[k]);
        b.m[k] = static_cast<s16>(-b.m[k]);
    }
    a.t[0] = 100;
    b.t[0] = 201; // 150.5 rounds away from zero
    ASSERT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.5, kPi), 1);
    const std::array<s16, 9> eighth = {2896, -2896, 0, 2896, 2896, 0, 0, 0, -4096};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out.m[i], eighth[i]) << i;
    EXPECT_EQ(out.t[0], 151);
    // One mirrored and one proper cannot be the same object turning.
    EXPECT_EQ(psx_motion_blend_matrix(&kMirrored, &kIdentity, &out, 0.5, 2 * kPi), 0);
    EXPECT_EQ(std::memcmp(&out, &kIdentity, sizeof out), 0);
}

TEST(MotionBlendMatrix, NonOrthonormalInputsBlendEntryByEntryOnlyWhenClose)
{
    const MotionMatrix a = matrix({100, 0, 0, 0, 100, 0, 0, 0, 100}, {-5, 0, 0});
    const MotionMatrix near = matrix({4196, -4096, 0, 0, 100, 0, 0, 0, 100}, {-6, 0, 0});
    MotionMatrix out{};
    ASSERT_EQ(psx_motion_blend_matrix(&a, &near, &out, 0.5, kPi), 1);
    EXPECT_EQ(out.m[0], 2148);
    EXPECT_EQ(out.m[1], -2048);
    EXPECT_EQ(out.m[4], 100);
    EXPECT_EQ(out.t[0], -6); // -5.5 rounds away from zero
    const MotionMatrix far = matrix({4197, 0, 0, 0, 100, 0, 0, 0, 100}, {7, 8, 9});
    EXPECT_EQ(psx_motion_blend_matrix(&a, &far, &out, 0.5, kPi), 0);
    EXPECT_EQ(std::memcmp(&out, &far, sizeof out), 0);
}

// The blend at a phase as plainly written: one entry at a time, std::round rounding halves away
// from zero. The plan (what does not depend on the phase) is the module's own.
MotionMatrix plain_blend(const MotionRotationPlan &plan, const MotionMatrix &a, const MotionMatrix &b, double t)
{
    MotionMatrix out{};
    if (plan.entrywise) {
        for (int i = 0; i < 9; ++i) out.m[i] = static_cast<s16>(static_cast<s32>(std::round(a.m[i] + (static_cast<double>(b.m[i]) - a.m[i]) * t)));
    } else {
        double wa = 1.0 - t, wb = t;
        if (!plan.linear) {
            wa = std::sin((1.0 - t) * plan.theta) / plan.sin_theta;
            wb = std::sin(t * plan.theta) / plan.sin_theta;
        }
        double q[4];
        for (int k = 0; k < 4; ++k) q[k] = wa * plan.qa[k] + wb * plan.qb[k];
        const double w = q[0], x = q[1], y = q[2], z = q[3];
        const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                             2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                             2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
        for (int i = 0; i < 9; ++i) {
            const s32 rounded = static_cast<s32>(std::round(std::clamp(m[i] * 4096.0, -32768.0, 32767.0)));
            out.m[i] = static_cast<s16>(plan.mirrored && i >= 6 ? -rounded : rounded);
        }
    }
    for (int i = 0; i < 3; ++i)
        out.t[i] = static_cast<s32>(std::round(a.t[i] + (static_cast<double>(b.t[i]) - a.t[i]) * t));
    return out;
}

// A rotation in 4.12 about a random axis, each entry nudged by up to `nudge`.
MotionMatrix random_rotation(std::mt19937_64 &rng, double angle, int nudge)
{
    std::normal_distribution<double> gauss;
    double axis[3] = {gauss(rng), gauss(rng), gauss(rng)};
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double s = std::sin(angle / 2) / length;
    const double w = std::cos(angle / 2), x = axis[0] * s, y = axis[1] * s, z = axis[2] * s;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::uniform_int_distribution<int> jitter(-nudge, nudge);
    MotionMatrix out{};
    for (int i = 0; i < 9; ++i) out.m[i] = static_cast<s16>(std::lround(m[i] * 4096) + jitter(rng));
    return out;
}

TEST(MotionBlendMatrix, EveryBlendIsThePlainOneToTheBit)
{
    std::mt19937_64 rng(0x279);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<s32> any_word(INT32_MIN, INT32_MAX), small(-300, 300), any_half(-32768, 32767),
        step(-4096, 4096);
    int spherical = 0, entrywise = 0, mirrored = 0;
    for (int n = 0; n < 20000; ++n) {
        MotionMatrix a{}, b{};
        const int kind = n % 4;
        if (kind == 3) { // not orthonormal: entries blend one by one when close
            for (int i = 0; i < 9; ++i) {
                a.m[i] = static_cast<s16>(any_half(rng));
                b.m[i] = static_cast<s16>(std::clamp(a.m[i] + step(rng), -32768, 32767));
            }
        } else {
            const double turn = unit(rng) * 2 * kPi;
            a = random_rotation(rng, turn, kind == 0 ? 0 : 40);
            b = random_rotation(rng, turn + (unit(rng) - 0.5) * 3.0, kind == 0 ? 0 : 40);
            if (kind == 2)
                for (int k = 6; k < 9; ++k) {
                    a.m[k] = static_cast<s16>(-a.m[k]);
                    b.m[k] = static_cast<s16>(-b.m[k]);
                }
        }
        for (int i = 0; i < 3; ++i) {
            a.t[i] = n % 2 ? any_word(rng) : small(rng);
            b.t[i] = n % 2 ? any_word(rng) : small(rng);
        }
        MotionRotationPlan plan;
        const bool blends = motion_plan_matrix_blend(a, b, kPi, &plan);
        for (const double t : {0.0, 1.0, 0.5, std::floor(unit(rng) * 65536) / 65536.0, unit(rng)}) {
            MotionMatrix out{};
            ASSERT_EQ(psx_motion_blend_matrix(&a, &b, &out, t, kPi), blends ? 1 : 0);
            const MotionMatrix expected = blends ? plain_blend(plan, a, b, t) : b;
            ASSERT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << "pair " << n << " at " << t;
        }
        if (blends) {
            spherical += !plan.entrywise;
            entrywise += plan.entrywise;
            mirrored += plan.mirrored;
        }
    }
    // Every way of blending was met often.
    EXPECT_GT(spherical, 5000);
    EXPECT_GT(entrywise, 1000);
    EXPECT_GT(mirrored, 1000);
}

// Plans that no pair of guest matrices gives, for the conversion's edges: q = (w, 0, 0, 1/128)
// puts entries on exact halves, q = (0, 3, 0, 0) far outside the 16-bit range.
TEST(MotionBlendMatrix, HalvesRoundAwayFromZeroAndEntriesClampBeforeTheThirdRowTurns)
{
    const MotionMatrix a = matrix({0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3}), b = matrix({0, 0, 0, 0, 0, 0, 0, 0, 0}, {4, 5, 6});
    struct Case {
        double q[4];
        bool mirrored;
        std::array<s16, 9> expected;
    };
    const Case cases[] = {
        {{0.5078125, 0, 0, 1.0 / 128}, false, {4096, -33, 0, 33, 4096, 0, 0, 0, 4096}}, // 4,095.5 and -/+32.5
        {{0.5078125, 0, 0, 1.0 / 128}, true, {4096, -33, 0, 33, 4096, 0, 0, 0, -4096}},
        {{0, 3, 0, 0}, false, {4096, 0, 0, 0, -32768, 0, 0, 0, -32768}},  // -69,632 clamped
        {{0, 3, 0, 0}, true, {4096, 0, 0, 0, -32768, 0, 0, 0, -32768}},   // 32,768 wraps as a halfword
        {{0, 0, 0.0078125, 0}, false, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}}, // 4,095.5 again
    };
    for (const Case &c : cases) {
        MotionRotationPlan plan{};
        plan.linear = true;
        plan.mirrored = c.mirrored;
        std::copy(c.q, c.q + 4, plan.qa);
        std::copy(c.q, c.q + 4, plan.qb);
        MotionMatrix out{};
        motion_apply_matrix_blend(plan, a, b, 0.0, &out);
        const MotionMatrix plain = plain_blend(plan, a, b, 0.0);
        EXPECT_EQ(std::memcmp(&out, &plain, sizeof out), 0);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out.m[i], c.expected[i]) << i;
    }
}

TEST_F(MotionTest, MatrixEntriesBlendThroughApply)
{
    const u32 at = 0x400;
    two_frames(
        1, nullptr, nullptr,
        [&] {
            put_matrix(at, matrix({4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {0, 10, -10}));
            psx_motion_track(set, 1, at, 5);
        },
        [&] {
            put_matrix(at, matrix({0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, {20, 10, -11}));
            psx_motion_track(set, 1, at, 5);
        });
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(half_at(at), 2896);
    EXPECT_EQ(half_at(at + 2), -2896);
    EXPECT_EQ(half_at(at + 16), 4096);
    EXPECT_EQ(word_at(at + 20), 10);
    EXPECT_EQ(word_at(at + 28), -11); // -10.5 away from zero
}

TEST_F(MotionTest, VectorsPairWithinTheDistanceForTheFrameDelta)
{
    const double thresholds[2] = {10.0, 0.0};
    MotionPrepareStats stats{};
    // Five frames at 10 per frame: 49 is within, 51 beyond.
    const u32 pairs = two_frames(
        5, thresholds, &stats,
        [&] {
            put_vector(0x100, 0, 0, 0);
            put_vector(0x200, 0, 0, 0);
            psx_motion_track(set, 3, 0x100, 1);
            psx_motion_track(set, 3, 0x200, 2);
        },
        [&] {
            put_vector(0x100, 0, 49, 0);
            put_vector(0x200, 0, 0, 51);
            psx_motion_track(set, 3, 0x100, 1);
            psx_motion_track(set, 3, 0x200, 2);
        });
    EXPECT_EQ(pairs, 1u);
    EXPECT_EQ(stats.entries, 2u);
    EXPECT_EQ(stats.pairs, 1u);
    EXPECT_EQ(stats.rejected, 1u);
    EXPECT_EQ(stats.unmatched, 0u);
    EXPECT_EQ(stats.frame_delta, 5u);
    s32 out[3] = {};
    EXPECT_EQ(psx_motion_blend_at(set, 3, 0x100, out, 0.5), 1u);
    EXPECT_EQ(out[1], 25); // 24.5 away from zero
    EXPECT_EQ(psx_motion_blend_at(set, 3, 0x200, out, 0.5), 0u);
    EXPECT_EQ(out[2], 51);
    EXPECT_EQ(psx_motion_blend_at(set, 3, 0x300, out, 0.5), 0xFFFFFFFFu);
    EXPECT_EQ(psx_motion_blend_at(set, 4, 0x100, out, 0.5), 0xFFFFFFFFu);
}

TEST_F(MotionTest, FrameDeltasOutsideOneToEightPairNothing)
{
    for (const u32 delta : {0u, 9u}) {
        SCOPED_TRACE(delta);
        psx_motion_invalidate(set);
        MotionPrepareStats stats{};
        const u32 pairs = two_frames(
            delta, nullptr, &stats, [&] { psx_motion_track(set, 3, 0x100, 1); },
            [&] {
                psx_motion_track(set, 3, 0x100, 1);
                psx_motion_track(set, 6, 0x200, 1);
            });
        EXPECT_EQ(pairs, 0u);
        EXPECT_EQ(stats.entries, 2u);
        EXPECT_EQ(stats.unmatched, 2u);
        EXPECT_EQ(stats.pairs, 0u);
        EXPECT_EQ(stats.frame_delta, 0u);
    }
}

TEST_F(MotionTest, DifferentKeysDoNotPair)
{
    MotionPrepareStats stats{};
    two_frames(
        1, nullptr, &stats, [&] { psx_motion_track(set, 6, 0x100, 1); }, [&] { psx_motion_track(set, 6, 0x100, 2); });
    EXPECT_EQ(stats.unmatched, 1u);
    EXPECT_EQ(stats.pairs, 0u);
}

TEST_F(MotionTest, AnglesBlendTheShortWayAndAreWrittenMasked)
{
    two_frames(
        1, nullptr, nullptr,
        [&] {
            put_half(0x100, 4000);
            psx_motion_track(set, 5, 0x100, 1);
        },
        [&] {
            put_half(0x100, 100);
            psx_motion_track(set, 5, 0x100, 1);
        });
    s32 out[3] = {};
    ASSERT_EQ(psx_motion_blend_at(set, 5, 0x100, out, 0.5), 1u);
    EXPECT_EQ(out[0], 4098);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(half_at(0x100), 2);
}

TEST_F(MotionTest, AMirroredRotationDoesNotPairWithAProperOne)
{
    MotionPrepareStats stats{};
    two_frames(
        1, nullptr, &stats,
        [&] {
            put_matrix(0x100, kMirrored);
            psx_motion_track(set, 7, 0x100, 1);
        },
        [&] {
            put_matrix(0x100, kIdentity);
            psx_motion_track(set, 7, 0x100, 1);
        });
    EXPECT_EQ(stats.rejected, 1u);
    EXPECT_EQ(stats.pairs, 0u);
}

TEST_F(MotionTest, ApplyWritesOnlyWhatTheTypeOwns)
{
    const u32 at = 0x800;
    two_frames(
        1, nullptr, nullptr,
        [&] {
            put_matrix(at, matrix({4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {0, 0, 0}));
            psx_motion_track(set, 2, at, 1);
        },
        [&] {
            put_matrix(at, matrix({0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, {100, 200, 300}));
            psx_motion_track(set, 2, at, 1);
        });
    g_writes.clear();
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(g_writes, (std::vector<u32>{at + 20, at + 24, at + 28}));
    EXPECT_EQ(half_at(at), 0); // the current rotation stays
    EXPECT_EQ(word_at(at + 20), 50);
    EXPECT_EQ(word_at(at + 28), 150);
    MotionMatrix out{};
    ASSERT_EQ(psx_motion_blend_at(set, 2, at, &out, 0.5), 1u);
    EXPECT_EQ(out.m[1], -4096);
    EXPECT_EQ(out.t[1], 100);
}

} // namespace
