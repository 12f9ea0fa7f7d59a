// The aspect cone and the angle sites: the cone geometry and the angle widening against values
// worked out by hand, the decision's paths and counters, the visibility memory, the setter's
// defaults and the site forms.
//
// The camera of most cases looks along z: forward (0, 4096, 0), threshold 724 (cos 45 degrees:
// tan = 1.000214). An object at depth 4096 is inside up to a lateral offset of 4096.87 at margin 0,
// 4941.93 at margin 33, 5453.96 at 53 and 6478.33 at 93.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "geometry/ws_aspect_cone.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "platform/standin_calls.h"
#include "tests/support/guest_ram.h"

namespace {

constexpr u32 kSite = 0x80030000u;
constexpr u32 kSlt = 0x0085102Au; // SLT v0, a0, a1
constexpr u32 kForward = 0x80070000u;
constexpr u32 kObject = 0x80071000u;
constexpr u32 kQueues = 0x80072000u; // three u16 fill counts
// Byte offset from an object's address to the word that holds its type.
constexpr int kTypeOffset = 4;

TEST(WsAspectConeMath, AnObjectAheadIsInsideAndOneBehindIsOutsideAtAnyMargin)
{
    // The arguments run x, z, y for the offset and again for the forward vector, then threshold
    // and margin. This object is therefore 1000 straight ahead, and the one below is 1000 behind.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 724, 0), 1);
    for (int margin : {0, 53, 1000}) EXPECT_EQ(psx_ws_aspect_cone_contains(0, -1000, 0, 0, 4096, 0, 724, margin), 0);
}

TEST(WsAspectConeMath, TheConeWidensHorizontallyByTheMargin)
{
    struct Case {
        int x, z, y, fx, fz, fy, threshold, margin, inside;
    };
    // The lateral limit grows by (160 + margin) / 160, where 160 is half the screen width. At
    // depth 4096 and margin 53 it is 4096.87 * 213 / 160 = 5453.96, so 5453 is inside and 5454 is
    // not. The pair of rows pins the ratio to within one unit.
    const Case cases[] = {
        {4096, 4096, 0, 0, 4096, 0, 724, 0, 1},  // just inside: 4096 <= 4096.87
        {4097, 4096, 0, 0, 4096, 0, 724, 0, 0},
        {-4096, 4096, 0, 0, 4096, 0, 724, 0, 1}, // both sides
        {5000, 4096, 0, 0, 4096, 0, 724, 0, 0},
        {5000, 4096, 0, 0, 4096, 0, 724, 53, 1},
        {5453, 4096, 0, 0, 4096, 0, 724, 53, 1},
        {5454, 4096, 0, 0, 4096, 0, 724, 53, 0},
        // Looking along x: the lateral offset is z.
        {4096, 4096, 0, 4096, 0, 0, 724, 0, 1},
        {4096, 5000, 0, 4096, 0, 0, 724, 0, 0},
        {4096, 5000, 0, 4096, 0, 0, 724, 53, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_ws_aspect_cone_contains(c.x, c.z, c.y, c.fx, c.fz, c.fy, c.threshold, c.margin), c.inside)
            << c.x << " " << c.z << " forward " << c.fx << "," << c.fz << " margin " << c.margin;
}

TEST(WsAspectConeMath, ImpossibleConesAndVerticalOffsetsAreOutside)
{
    // The threshold is a cosine scaled by 1024. Neither 0, a right angle, nor 1024, no opening at
    // all, forms a cone, while the values next to them, 1 and 1023, do.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 0, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 1024, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 1, 0), 1) << "a threshold of 1 is a cone";
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 1023, 0), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 724, -1), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 0, 1000, 0, 0, 4096, 724, 0), 0) << "no horizontal part";
    // Looking along z, the vertical offset is -y: 1000 <= 1000.21, 1001 is not, at any margin.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 1000, 0, 4096, 0, 724, 0), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 1001, 0, 4096, 0, 724, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 1001, 0, 4096, 0, 724, 1000), 0);
}

TEST(WsAspectConeMath, AnglesWidenByTheirTangentWithinAQuarterTurn)
{
    struct Case {
        u32 angle;
        int margin;
        u32 widened;
    };
    // 4096 units are a full turn, so 1024 is a quarter. The tangent is scaled by (160 + margin) /
    // 160: 512 is 45 degrees with tangent 1, which becomes 213 / 160 at margin 53. A widened angle
    // is capped at 1023, but margin 0 returns even 2000 unchanged. The angle is unsigned, so
    // 0xFFFFFFFF counts as past a quarter turn.
    const Case cases[] = {
        {512, 53, 604},  // atan(213/160) = 603.67
        {0, 53, 0},      {1024, 53, 1023}, {512, 0, 512},  {2000, 0, 2000}, {1023, 53, 1023},
        {0xFFFFFFFFu, 53, 1023},
        {1, 53, 1},      // 1.33
        {100, 53, 132},  // 132.4
        {512, 10, 532},  // atan(170/160) = 531.6
        {50, 10, 53},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.margin), c.widened) << c.angle << " at " << c.margin;
}

// ---- The decision ----

class WsAspectCone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The GPU is set up first, because the display width written next decides the cull half
        // width that the margins are measured against.
        gpu_init();
        gpu_write_gp1(0x08000001u);                           // 320 pixels wide
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12)); // 320 dots: the cull half width is 160
        gpu_ws_config_reset();
        standin_calls_reset();
        s_frame_count = 1000;
        set_forward(0, 4096, 0);
        testsupport::set_guest_ram_word(kObject + kTypeOffset, 3); // type 3
        set_queue_counts(0, 0, 0);
        configure({});
        // Set after the configuration reset above, so that the reset cannot drop it. The cone then
        // reaches 213 / 160 of its plain width.
        gpu_ws_set_margin_override(53);
    }
    void TearDown() override
    {
        // The settings, the site list and the frame count outlive a test, so they are put back for
        // whatever runs next in the process.
        gpu_ws_config_reset();
        configure_nothing();
        s_frame_count = 0;
    }

    // The defaults switch off the queue check and the hysteresis, so that a test names only the
    // part it is about. Some tests fill this by position, so the order of the fields matters.
    struct Setup {
        u32 queue_guard = 0;
        int hysteresis = 0;
        int reserve = 0;
        std::vector<u32> capacities = {0, 0, 0};
        std::vector<u32> masks = {0, 0, 0};
    };
    static void configure(const Setup &s)
    {
        const u32 pcs[1] = {kSite}, words[1] = {kSlt}, thresholds[1] = {724}, guard[1] = {s.queue_guard};
        // Register numbers a0 to a3, holding object, x, z and y. The interpreter form reads them;
        // decide() passes the values directly.
        const u32 object[1] = {4}, x[1] = {5}, z[1] = {6}, y[1] = {7};
        const u32 counts[3] = {kQueues, kQueues + 2, kQueues + 4};
        // Each call also clears the counters, the visibility memory and the high-water marks.
        // Calling configure() again within a test is therefore a fresh start.
        EXPECT_EQ(gpu_ws_set_aspect_cone(pcs, words, thresholds, object, x, z, y, guard, 1, kForward, nullptr,
                                         kTypeOffset, s.hysteresis, s.reserve, counts, s.capacities.data(),
                                         s.masks.data()),
                  0);
    }
    static void configure_nothing()
    {
        // Zero sites remove the one that configure() set.
        gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0,
                               0, 0, nullptr, nullptr, nullptr);
    }
    static void set_forward(s16 x, s16 z, s16 y)
    {
        // X is the low half of the word and Z the high half, with Y in the next word. The casts to
        // u16 keep a negative X from spreading its sign bits over Z: -1 is stored as 0xFFFF.
        testsupport::set_guest_ram_word(kForward, static_cast<u16>(x) | static_cast<u32>(static_cast<u16>(z)) << 16);
        testsupport::set_guest_ram_word(kForward + 4, static_cast<u16>(y));
    }
    static void set_queue_counts(u16 a, u16 b, u16 c)
    {
        testsupport::set_guest_ram_word(kQueues, a | static_cast<u32>(b) << 16);
        testsupport::set_guest_ram_word(kQueues + 4, c);
    }
    // The decision for an object at lateral offset x, depth 4096, that the game rejects (result 1)
    // or keeps (result 0).
    static int decide(int x, int result = 1, u32 object = kObject)
    {
        // Passes x as the lateral offset, because the usual camera looks along z. The result
        // follows the game's SLT, where 1 rejects the object and 0 keeps it.
        return psx_ws_aspect_cone_result(kSite, result, object, x, 4096, 0);
    }
    static WsAspectConeCounters global()
    {
        WsAspectConeStats stats{};
        ws_aspect_cone_stats(&stats);
        return stats.counters;
    }
    static WsAspectConeCounters at_site()
    {
        // The counters of the one configured site. Most tests expect them to match the global
        // ones, because no other site is set.
        GpuWsAspectConeSiteDebug debug{};
        EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, &debug), 1);
        return debug.counters;
    }
};

bool same(const WsAspectConeCounters &a, const WsAspectConeCounters &b)
{
    // The expected lists in the tests follow this order: calls, identity, vanilla, visible, guard,
    // hysteresis, outside, queue. Each decision takes exactly one path, so the last seven add up
    // to the first: {4, 0, 1, 1, 1, 0, 1, 0} is four calls on four paths.
    return a.calls == b.calls && a.identity_43 == b.identity_43 && a.vanilla_keep == b.vanilla_keep &&
           a.visible_keep == b.visible_keep && a.guard_keep == b.guard_keep && a.hysteresis_keep == b.hysteresis_keep &&
           a.outside_reject == b.outside_reject && a.queue_reject == b.queue_reject;
}

TEST_F(WsAspectCone, AtFourThreeASiteGivesTheGamesResultAndCountsIdentity)
{
    gpu_ws_configure(4, 3, 0, 0, 1);
    // A negative override hands the margin back to the configured aspect, which gives 0 at 4:3.
    gpu_ws_set_margin_override(-1);
    ASSERT_EQ(psx_ws_x_margin_320(), 0);
    EXPECT_EQ(decide(5000, 1), 1);
    EXPECT_EQ(decide(0, 0), 0);
    // Straight ahead and well inside the cone, yet the game's rejection stands, because at margin
    // 0 the cone is not consulted.
    EXPECT_EQ(decide(0, 1), 1);
    const WsAspectConeCounters expected{3, 3, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(same(global(), expected));
    EXPECT_TRUE(same(at_site(), expected));
    // A PC that is no site: the game's result, nothing counted.
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite + 4, 1, kObject, 0, 4096, 0), 1);
    EXPECT_EQ(psx_ws_aspect_cone_result(kSite + 4, 0, kObject, 9999, 4096, 0), 0);
    EXPECT_TRUE(same(global(), expected));
}

TEST_F(WsAspectCone, EachPathCountsGloballyAndForTheSite)
{
    gpu_ws_set_cull_guard_pixels(20); // the override leaves the margin 53; the guard band is 33..53
    // An object the game keeps stays kept, however far to the side it lies. The cone can only turn
    // a rejection into a keep.
    EXPECT_EQ(decide(9999, 0), 0) << "the game keeps it";
    EXPECT_EQ(decide(4900), 0) << "inside the guard-free cone";
    EXPECT_EQ(decide(5000), 0) << "in the guard band";
    EXPECT_EQ(decide(6000), 1) << "outside";
    const WsAspectConeCounters expected{4, 0, 1, 1, 1, 0, 1, 0};
    EXPECT_TRUE(same(global(), expected));
    EXPECT_TRUE(same(at_site(), expected));
}

TEST_F(WsAspectCone, AVisibleObjectSurvivesInTheHysteresisBandOnly)
{
    configure({.hysteresis = 40}); // margin 53 + 40: up to 6478.33
    // The order of these calls is the test. The first marks the object visible, and each keep in
    // the band leaves it visible. The rejection at 6500 clears that, so 5500, which was kept
    // before, is now refused.
    EXPECT_EQ(decide(0, 0), 0);
    EXPECT_EQ(decide(5500), 0) << "just outside, visible before";
    EXPECT_EQ(decide(6400), 0) << "still in the band";
    EXPECT_EQ(decide(6500), 1) << "out of the band";
    EXPECT_EQ(decide(5500), 1) << "no longer visible: no hysteresis";
    const WsAspectConeCounters expected{5, 0, 1, 0, 0, 2, 2, 0};
    EXPECT_TRUE(same(global(), expected));
    // Never visible: no band.
    configure({.hysteresis = 40});
    EXPECT_EQ(decide(5500), 1);
}

TEST_F(WsAspectCone, WhenTheMarginDropsToZeroTheVisibilityMemoryIsForgotten)
{
    configure({.hysteresis = 40});
    EXPECT_EQ(decide(0, 0), 0);
    EXPECT_EQ(decide(5500), 0) << "kept by hysteresis";
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(decide(5500), 1) << "4:3: the game's result";
    // The same margin as before, so the hysteresis band is back in place and only the lost memory
    // can explain the rejection.
    gpu_ws_set_margin_override(53);
    EXPECT_EQ(decide(5500), 1) << "forgotten";
    // While the margin stays positive the memory stays.
    EXPECT_EQ(decide(0, 0), 0);
    EXPECT_EQ(decide(5500), 0);
}

TEST_F(WsAspectCone, TheQueueCheckGuardsObjectsKeptOnlyByTheBands)
{
    gpu_ws_set_cull_guard_pixels(20);
    // Type 3 goes to queue 1: capacity 40, 4 slots reserved.
    configure({.queue_guard = 1, .reserve = 4, .capacities = {40, 40, 40}, .masks = {1u << 5, 1u << 3, 1u << 3}});
    // The queue counts as full once its count reaches capacity minus reserve, here 40 - 4 = 36. A
    // count of 36 is refused and 35 still passes.
    set_queue_counts(0, 36, 0);
    EXPECT_EQ(decide(5000), 1) << "36 of 40 with 4 reserved";
    set_queue_counts(0, 35, 0);
    EXPECT_EQ(decide(5000), 0);
    EXPECT_EQ(decide(4900), 0) << "inside the guard-free cone: no queue check";
    set_queue_counts(0, 40, 0);
    // Even a queue at its full capacity does not matter to an object inside the guard-free cone.
    EXPECT_EQ(decide(4900), 0);
    const WsAspectConeCounters expected{4, 0, 0, 2, 1, 0, 0, 1};
    EXPECT_TRUE(same(global(), expected));
    EXPECT_TRUE(same(at_site(), expected));
}

TEST_F(WsAspectCone, AKeepAfterTheQueueCheckCountsThePathItCameBy)
{
    configure({.queue_guard = 1, .hysteresis = 40, .reserve = 0, .capacities = {10, 0, 0}, .masks = {1u << 3, 0, 0}});
    EXPECT_EQ(decide(0, 0), 0);
    // Type 3 belongs to queue 0 here, with capacity 10 and no reserve, so a count of 9 leaves one
    // slot.
    set_queue_counts(9, 0, 0);
    EXPECT_EQ(decide(5500), 0) << "the hysteresis band, room in the queue";
    EXPECT_EQ(global().hysteresis_keep, 1u);
    EXPECT_EQ(at_site().hysteresis_keep, 1u);
    set_queue_counts(10, 0, 0);
    EXPECT_EQ(decide(5500), 1) << "the queue is full";
    EXPECT_EQ(global().queue_reject, 1u);
    // The queue's refusal also cleared the object's visibility. This call therefore fails at the
    // cone, before the queue is asked, and counts as outside.
    EXPECT_EQ(decide(5500), 1) << "rejected, so no longer visible";
    EXPECT_EQ(global().outside_reject, 1u);
}

TEST_F(WsAspectCone, TheFirstQueueWhoseMaskHoldsTheTypeDecides)
{
    gpu_ws_set_cull_guard_pixels(20);
    struct Case {
        const char *what;
        u32 type;
        u32 object;
        Setup setup;
        std::vector<u16> counts;
        // Serves as the expected result and also as the expected count: each case makes one
        // decision, which ends as a queue reject or as a guard keep.
        int rejected;
    };
    const u32 t3 = 1u << 3;
    // An object at address 0 is refused even with an empty queue. A type above 31 has no bit in a
    // 32-bit mask, so it belongs to no queue and is kept. A queue of capacity 0 does not limit
    // anything. With a reserve of 50 and a capacity of 40 there is never a free slot; the
    // difference must not wrap to a large limit.
    const std::vector<Case> cases = {
        {"queue 1 full, queue 2 with room", 3, kObject, {1, 0, 0, {40, 40, 40}, {0, t3, t3}}, {0, 40, 0}, 1},
        {"queue 0 with room, queue 1 full", 3, kObject, {1, 0, 0, {40, 40, 40}, {t3, t3, 0}}, {0, 40, 0}, 0},
        {"object address 0", 3, 0, {1, 0, 0, {40, 40, 40}, {t3, 0, 0}}, {0, 0, 0}, 1},
        {"a type above 31", 40, kObject, {1, 0, 0, {40, 40, 40}, {~0u, ~0u, ~0u}}, {40, 40, 40}, 0},
        {"a type in no mask", 3, kObject, {1, 0, 0, {40, 40, 40}, {1, 2, 4}}, {40, 40, 40}, 0},
        {"a queue of capacity 0", 3, kObject, {1, 0, 0, {0, 40, 40}, {t3, t3, t3}}, {40, 40, 40}, 0},
        {"the reserve is the capacity", 3, kObject, {1, 0, 40, {40, 40, 40}, {t3, 0, 0}}, {0, 0, 0}, 1},
        {"the reserve above the capacity", 3, kObject, {1, 0, 50, {40, 40, 40}, {t3, 0, 0}}, {0, 0, 0}, 1},
        {"queue guard 0: no check", 3, kObject, {0, 0, 0, {40, 40, 40}, {t3, 0, 0}}, {40, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the counters as well, so the checks below can compare absolute values.
        configure(c.setup);
        testsupport::set_guest_ram_word(kObject + kTypeOffset, c.type);
        set_queue_counts(c.counts[0], c.counts[1], c.counts[2]);
        EXPECT_EQ(decide(5000, 1, c.object), c.rejected);
        EXPECT_EQ(global().queue_reject, static_cast<u64>(c.rejected));
        EXPECT_EQ(global().guard_keep, static_cast<u64>(1 - c.rejected));
    }
    // A queue with no count address keeps every object.
    const u32 pcs[1] = {kSite}, words[1] = {kSlt}, thresholds[1] = {724}, regs[1] = {0};
    const u32 capacities[3] = {40, 40, 40}, masks[3] = {1u << 3, 0, 0}, counts[3] = {0, 0, 0};
    // The null flags mean queue guard 1, so the check is active and the missing count address
    // alone lets the object through. The register list is a placeholder, because decide() does not
    // read registers.
    gpu_ws_set_aspect_cone(pcs, words, thresholds, regs, regs, regs, regs, nullptr, 1, kForward, nullptr,
                           kTypeOffset, 0, 0, counts, capacities, masks);
    testsupport::set_guest_ram_word(kObject + kTypeOffset, 3);
    EXPECT_EQ(decide(5000), 0);
}

TEST_F(WsAspectCone, QueueHighWaterMarksRiseToTheCountsRead)
{
    configure({});
    set_queue_counts(5, 7, 3);
    // The counts are sampled even when the game itself keeps the object.
    decide(0, 0);
    WsAspectConeStats stats{};
    ws_aspect_cone_stats(&stats);
    EXPECT_EQ(stats.queue_highwater[0], 5u);
    EXPECT_EQ(stats.queue_highwater[1], 7u);
    EXPECT_EQ(stats.queue_highwater[2], 3u);
    // The first count falls and the other two rise, which shows that each mark follows its own
    // queue and only goes up.
    set_queue_counts(2, 9, 0xFFFF);
    decide(0, 0);
    ws_aspect_cone_stats(&stats);
    EXPECT_EQ(stats.queue_highwater[0], 5u);
    EXPECT_EQ(stats.queue_highwater[1], 9u);
    EXPECT_EQ(stats.queue_highwater[2], 0xFFFFu);
    // Not read at 4:3.
    gpu_ws_set_margin_override(0);
    set_queue_counts(100, 100, 100);
    decide(0, 0);
    ws_aspect_cone_stats(&stats);
    EXPECT_EQ(stats.queue_highwater[0], 5u);
}

// The guest words the cone reads are peeked: an address on an I/O port (here the GPU's status
// port, which reads nonzero on the bus) gives 0 and touches no device.
TEST_F(WsAspectCone, ForwardAndQueueWordsOnAPortReadAsZero)
{
    constexpr u32 kGpuStatus = 0x1F801814u;
    // If the port read as 0 on the bus too, the test could not tell a peek from a real access.
    ASSERT_NE(gpu_read_gpustat(), 0u);
    const u32 pcs[1] = {kSite}, words[1] = {kSlt}, thresholds[1] = {724}, regs[1] = {0};
    const u32 counts[3] = {kGpuStatus, kGpuStatus + 2, 0};
    gpu_ws_set_aspect_cone(pcs, words, thresholds, regs, regs, regs, regs, nullptr, 1, kGpuStatus, nullptr,
                           kTypeOffset, 0, 0, counts, nullptr, nullptr);
    // Straight ahead, this object would be inside with any usable forward vector. A vector of
    // zeros has no direction, so the game's rejection stands.
    EXPECT_EQ(decide(0), 1) << "no forward vector: outside";
    WsAspectConeStats stats{};
    ws_aspect_cone_stats(&stats);
    EXPECT_EQ(stats.queue_highwater[0], 0u);
    EXPECT_EQ(stats.queue_highwater[1], 0u);
}

// ---- Visibility memory ----

// The home slot of an object at the site, as the memory places it.
u32 home_slot(u32 object)
{
    // Repeats the hash of the visibility memory and must change together with it; otherwise the
    // objects below no longer share a slot. The low two address bits are dropped, and the site is
    // reduced to its physical address, so that mirrors of it hash alike.
    return (((object >> 2) * 0x9E3779B1u) ^ ((kSite & 0x1FFFFFFFu) >> 2) * 0x85EBCA77u) % 512;
}

// n objects whose pairs with the site share one home slot.
std::vector<u32> objects_on_one_slot(int n)
{
    std::vector<u32> objects;
    // The search starts at kObject, which is its own first match. The multiplier is odd and the
    // slot count is a power of two, so the matches lie 512 words, or 0x800 bytes, apart.
    const u32 home = home_slot(kObject);
    for (u32 object = kObject; static_cast<int>(objects.size()) < n; object += 4)
        if (home_slot(object) == home) objects.push_back(object);
    return objects;
}

TEST_F(WsAspectCone, AnEntryTestedMoreThan120FramesAgoIsTakenOver)
{
    configure({.hysteresis = 40});
    EXPECT_EQ(decide(0, 0), 0);
    s_frame_count += 120;
    EXPECT_EQ(decide(5500), 0) << "120 frames: remembered";
    // The call before this one renewed the entry, so the age counts from that test and not from
    // the first. 121 frames since then is one too many.
    s_frame_count += 121;
    EXPECT_EQ(decide(5500), 1) << "121 frames: forgotten";
}

TEST_F(WsAspectCone, A9thPairOnAFullProbeRunTakesOverTheOldestWithoutItsVisibility)
{
    configure({.hysteresis = 40});
    const std::vector<u32> objects = objects_on_one_slot(9);
    // Eight visible pairs tested at the same frame: the first among equals is the oldest.
    for (int i = 0; i < 8; i++) EXPECT_EQ(decide(0, 0, objects[i]), 0);
    s_frame_count++;
    // Eight slots are searched from the home slot, and all of them are taken, so the newcomer
    // replaces one. It must not inherit the visibility of the pair it replaces.
    EXPECT_EQ(decide(5500, 1, objects[8]), 1) << "the 9th starts not visible";
    EXPECT_EQ(decide(5500, 1, objects[1]), 0) << "the 2nd is still remembered";
    // Must come last. This pair is gone and needs a slot itself, so testing it before the 2nd
    // would push the 2nd out.
    EXPECT_EQ(decide(5500, 1, objects[0]), 1) << "the 1st was taken over";

    // Tested at different frames: the one tested longest ago goes.
    configure({.hysteresis = 40});
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(decide(0, 0, objects[i]), 0);
        s_frame_count++;
    }
    EXPECT_EQ(decide(0, 0, objects[0]), 0) << "the 1st tested again: the 2nd is now the oldest";
    s_frame_count++;
    // The 9th pair replaces the 2nd, whose test now lies furthest back because the 1st was renewed
    // just before.
    EXPECT_EQ(decide(0, 0, objects[8]), 0);
    EXPECT_EQ(decide(5500, 1, objects[0]), 0);
    EXPECT_EQ(decide(5500, 1, objects[1]), 1);
}

// ---- Setter ----

TEST_F(WsAspectCone, TheSetterFillsMissingListsWithDefaultsAndStartsAfresh)
{
    // Null thresholds: 0, no cone at all; the game's rejections stand.
    const u32 pcs[1] = {kSite}, words[1] = {kSlt}, regs[1] = {0x125}; // low byte 0x25, register 5
    gpu_ws_set_aspect_cone(pcs, words, nullptr, regs, regs, regs, regs, nullptr, 1, kForward, nullptr, kTypeOffset, 0,
                           0, nullptr, nullptr, nullptr);
    // Straight ahead, so a real threshold would keep it.
    EXPECT_EQ(decide(0), 1);
    EXPECT_EQ(global().outside_reject, 1u);

    // Null flags: queue guard 1, so a guard-band object meets the queue check (object address 0).
    gpu_ws_set_cull_guard_pixels(20);
    const u32 thresholds[1] = {724};
    EXPECT_EQ(gpu_ws_set_aspect_cone(pcs, words, thresholds, regs, regs, regs, regs, nullptr, 1, kForward, nullptr,
                                     kTypeOffset, 0, 0, nullptr, nullptr, nullptr),
              0);
    EXPECT_TRUE(same(global(), WsAspectConeCounters{})) << "counters cleared";
    // With queue guard 0 this object would be kept, as 5000 lies within the margin. The rejection
    // shows that the check ran and that a null list means 1.
    EXPECT_EQ(decide(5000, 1, 0), 1);
    EXPECT_EQ(global().queue_reject, 1u);

    // Null forward offsets: X, Z, Y at 0, 2 and 4. Given offsets move them.
    set_forward(4096, 0, 0); // looking along x
    EXPECT_EQ(decide(0), 1) << "z = 4096 lies to the side";
    const u32 offsets[3] = {2, 0, 4};
    gpu_ws_set_aspect_cone(pcs, words, thresholds, regs, regs, regs, regs, nullptr, 1, kForward, offsets, kTypeOffset,
                           0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(decide(0), 0) << "read with X at 2 and Z at 0: looking along z";

    // Registers from the low byte of each entry, ANDed with 31: all four read register 5 here.
    // x = z = y = 5000 at depth 5000: vertical and lateral offsets of 5000 lie within 5001.07.
    CPUState cpu{};
    cpu.gpr[5] = 5000;
    u32 out = 7;
    // The object address is 5000 as well, but no queue check follows, because the offsets lie
    // inside the guard-free cone.
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, kSlt, 1, &out), 1);
    EXPECT_EQ(out, 0u);
    cpu.gpr[5] = 0x00010000u; // offsets from the low halves only: the object at the camera, outside
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, kSlt, 1, &out), 1);
    EXPECT_EQ(out, 1u);
}

TEST_F(WsAspectCone, TheSetterClearsTheMemoryAndTheHighWaterMarks)
{
    configure({.hysteresis = 40});
    set_queue_counts(5, 0, 0);
    EXPECT_EQ(decide(0, 0), 0);
    EXPECT_EQ(decide(5500), 0) << "remembered within one setting";
    configure({.hysteresis = 40});
    WsAspectConeStats stats{};
    // Read before the next decision, which would sample the count of 5 again and raise the mark.
    ws_aspect_cone_stats(&stats);
    EXPECT_EQ(stats.queue_highwater[0], 0u);
    // Both settings have the same hysteresis, so the band still exists and only the memory is
    // missing.
    EXPECT_EQ(decide(5500), 1) << "the memory was cleared";
}

// ---- Site forms ----

TEST_F(WsAspectCone, TheInterpreterFormReadsItsRegistersAndMatchesTheWordWhenGiven)
{
    CPUState cpu{};
    cpu.gpr[4] = kObject;
    cpu.gpr[5] = 0xABCD0000u | 5000u; // only the low half counts: x 5000
    cpu.gpr[6] = 4096;
    cpu.gpr[7] = 0xFFFF0000u; // y 0
    u32 out = 7;
    // The address is the uncached mirror of the site. Sites are matched without the segment bits,
    // so a game running from either mirror is recognised.
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite | 0x20000000u, kSlt, 1, &out), 1);
    EXPECT_EQ(out, 0u) << "5000 is inside at 53";
    cpu.gpr[5] = 6000;
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, 0, 1, &out), 1) << "word 0: the PC alone";
    EXPECT_EQ(out, 1u);
    // Marks the output, so that the check below shows that an unmatched site leaves it alone.
    out = 7;
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, kSlt + 1, 1, &out), 0) << "another word";
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite + 4, 0, 1, &out), 0) << "another PC";
    EXPECT_EQ(out, 7u);
    // The site is recognised and the answer is 1, but with nowhere to put a result no decision is
    // made or counted. The count of 2 comes from the two matched calls above.
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, kSlt, 1, nullptr), 1);
    EXPECT_EQ(global().calls, 2u) << "a null output decides nothing";
    cpu.gpr[5] = 0xFFFF0000u | static_cast<u16>(-5000);
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, kSite, kSlt, 1, &out), 1);
    EXPECT_EQ(out, 0u) << "x -5000: signed";
}

TEST_F(WsAspectCone, TheSiteDebugRecordHoldsTheAddressAndTheEightCountersInOrder)
{
    gpu_ws_set_cull_guard_pixels(20);
    configure({.hysteresis = 40});
    // The paths get different counts where possible (one vanilla, two visible, three guard), so
    // that swapped fields would be noticed.
    decide(0, 0);    // vanilla keep
    decide(4900);    // visible keep
    decide(4900);
    // The object is already visible, but 5000 still lies within the margin of 53. It therefore
    // counts for the guard band and not for the hysteresis band beyond it.
    decide(5000);    // guard keep
    decide(5000);
    decide(5000);
    decide(9000);    // outside: 7 calls
    gpu_ws_set_margin_override(0);
    decide(0);       // identity
    GpuWsAspectConeSiteDebug debug{};
    // Asked through the uncached mirror, the record still reports the address in its 0x80000000
    // form.
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0xA0030000u, &debug), 1);
    EXPECT_EQ(debug.address, 0x80030000u);
    const u64 expected[8] = {8, 1, 1, 2, 3, 0, 1, 0};
    const u64 got[8] = {debug.counters.calls,      debug.counters.identity_43,     debug.counters.vanilla_keep,
                        debug.counters.visible_keep, debug.counters.guard_keep,      debug.counters.hysteresis_keep,
                        debug.counters.outside_reject, debug.counters.queue_reject};
    for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], expected[i]) << i;
    // The layout: the address, then the eight counters in order.
    static_assert(offsetof(GpuWsAspectConeSiteDebug, counters) == 8);
    static_assert(offsetof(WsAspectConeCounters, queue_reject) == 7 * sizeof(u64));
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite + 4, &debug), 0);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, nullptr), 0);
}

// ---- Angles ----

TEST_F(WsAspectCone, AngleSitesKeep256AndTheirStatisticsStartAfresh)
{
    std::vector<u32> pcs, words;
    // 300 sites are offered and 256 are kept, so index 255 is the last to match and 256 the first
    // to miss. Each word is different, so a wrong pairing of PC and word can be told apart.
    for (u32 i = 0; i < 300; i++) {
        pcs.push_back(0x80040000u + 4 * i);
        words.push_back(0x24020000u | (i + 1)); // ADDIU v0, zero, i + 1
    }
    gpu_ws_set_angle_sites(pcs.data(), words.data(), 300);
    u32 out = 0;
    EXPECT_EQ(psx_ws_angle_site(pcs[255] | 0x20000000u, words[255], &out), 1);
    EXPECT_EQ(psx_ws_angle_site(pcs[256], words[256], &out), 0);
    EXPECT_EQ(psx_ws_angle_site(pcs[0], words[1], &out), 0) << "another word";
    WsAngleStats stats{};
    ws_angle_stats(&stats);
    // Only the matched call counts; the two misses leave no trace.
    EXPECT_EQ(stats.calls, 1u);
    gpu_ws_set_angle_sites(pcs.data(), words.data(), 2);
    ws_angle_stats(&stats);
    EXPECT_EQ(stats.calls, 0u);
    EXPECT_EQ(stats.max_widened, 0u);
    EXPECT_EQ(psx_ws_angle_site(pcs[1], words[1], nullptr), 1);
    ws_angle_stats(&stats);
    EXPECT_EQ(stats.calls, 0u) << "a null output counts nothing";
}

TEST_F(WsAspectCone, AnglesWidenAtAPositiveMarginAndKeepTheLargestSeen)
{
    const u32 pcs[2] = {0x80040000u, 0x80040004u};
    const u32 words[2] = {0x24020200u, 0x2402FE00u}; // ADDIU v0, zero, 512 and -512
    gpu_ws_set_angle_sites(pcs, words, 2);
    u32 out = 0;
    EXPECT_EQ(psx_ws_angle_site(pcs[0], words[0], &out), 1);
    EXPECT_EQ(out, 604u);
    // Called without a site, the widening still counts, which makes three calls in all further
    // down.
    EXPECT_EQ(psx_ws_angle_widen(100), 132u);
    EXPECT_EQ(psx_ws_angle_site(pcs[1], words[1], &out), 1);
    EXPECT_EQ(out, 1023u) << "the immediate is signed: -512 is past a quarter turn";
    WsAngleStats stats{};
    ws_angle_stats(&stats);
    EXPECT_EQ(stats.calls, 3u);
    EXPECT_EQ(stats.identity_43, 0u);
    // The largest angle is found by unsigned comparison, so -512, seen as 0xFFFFFE00, beats 512.
    EXPECT_EQ(stats.max_vanilla, 0xFFFFFE00u);
    EXPECT_EQ(stats.max_widened, 1023u);

    // At margin 0 the angles come back unchanged and count as calls and as identities.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_angle_site(pcs[0], words[0], &out), 1);
    EXPECT_EQ(out, 512u);
    EXPECT_EQ(psx_ws_angle_widen(900), 900u);
    ws_angle_stats(&stats);
    EXPECT_EQ(stats.calls, 5u);
    EXPECT_EQ(stats.identity_43, 2u);
    EXPECT_EQ(stats.max_vanilla, 0xFFFFFE00u) << "4:3 angles do not count";
}

} // namespace
