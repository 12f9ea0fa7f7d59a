// Frame-generation source notes: what RTPS/RTPT note for each screen position (hash, site,
// camera-space position, scaled H), how notes of one frame at one position combine, and when a
// lookup answers. Hashes are checked against a plain byte-by-byte FNV-1a written here, which the
// first test pins to a value worked out by hand.
#include <cstring>
#include <initializer_list>

#include "geometry/gte_extensions.h"
#include "geometry/gte_state.h"
#include "geometry/widescreen.h"
#include "gte_precision_support.h"

using namespace gte_precision_test;
using namespace gte_test;

namespace {

constexpr u32 kSite = 0x00012340u;
constexpr u32 kRa = 0x80012340u;

// FNV-1a 32 over the site and VX, VY, VZ, each a little-endian u32 (the halves zero-extended).
u32 reference_hash(u32 site, s16 vx, s16 vy, s16 vz) {
    u32 hash = 0x811C9DC5u;
    for (const u32 word : {site, u32{static_cast<u16>(vx)}, u32{static_cast<u16>(vy)}, u32{static_cast<u16>(vz)}})
        for (int i = 0; i < 4; ++i) hash = (hash ^ ((word >> (8 * i)) & 0xFFu)) * 0x01000193u;
    return hash;
}

struct Notes : PrecisionTest {
    void SetUp() override {
        PrecisionTest::SetUp();
        gte_fg_source_set(1);
    }
};

// A scene whose V0 = (vx, vy, vz) is its own camera-space position plus (0, 0, depth).
CPUState scene_at(s16 vx, s16 vy, s16 vz, u32 depth = kDepth) {
    CPUState cpu = scene(vx, vy);
    gte_write_data(&cpu, D_VZ0, static_cast<u16>(vz));
    gte_write_ctrl(&cpu, C_TRZ, depth);
    return cpu;
}

// One RTPS at the given V0; answers its SXY2.
u32 note(s16 vx, s16 vy, s16 vz, u32 depth = kDepth) {
    CPUState cpu = scene_at(vx, vy, vz, depth);
    rtps(cpu, kRa);
    return sxy2(cpu);
}

int lookup(u32 word, GteFgSourceCandidate out[2]) {
    std::memset(out, 0, 2 * sizeof(GteFgSourceCandidate));
    return gte_fg_source_lookup(word, out);
}

TEST_F(Notes, TheHashIsFnv1aOverSiteAndTheZeroExtendedVertex) {
    EXPECT_EQ(reference_hash(kSite, 1, 2, -1), 0x821B0004u);
    const u32 word = note(1, 2, -1);
    GteFgSourceCandidate out[2];
    ASSERT_EQ(lookup(word, out), 1);
    EXPECT_EQ(static_cast<u32>(out[0].hash), 0x821B0004u);
    EXPECT_EQ(static_cast<u32>(out[0].identity), kSite);
}

TEST_F(Notes, AHashOf0Becomes1) {
    // Found by search: this site and vertex hash to 0.
    const s16 vy = static_cast<s16>(44875), vz = static_cast<s16>(0xA104);
    ASSERT_EQ(reference_hash(kSite, 0, vy, vz), 0u);
    const u32 word = note(0, vy, vz, 0x7000);
    GteFgSourceCandidate out[2];
    ASSERT_EQ(lookup(word, out), 1);
    EXPECT_EQ(out[0].hash, 1);
}

TEST_F(Notes, ARecordHoldsTheCameraSpacePositionSiteAndScaledH) {
    // RT = diag(1, 0.5, 2), TR = (10, -20, 1000), V = (100, 200, 300):
    // x = 10 + 100 = 110, y = -20 + 100 = 80, z = 1000 + 600 = 1600.
    CPUState cpu{};
    ctrl(cpu, {{C_RT11RT12, 0x1000}, {C_RT13RT21, 0}, {C_RT22RT23, 0x800}, {C_RT31RT32, 0}, {C_RT33, 0x2000},
               {C_TRX, 10}, {C_TRY, static_cast<u32>(-20)}, {C_TRZ, 1000}, {C_H, 200}});
    data(cpu, {{D_VXY0, xy(100, 200)}, {D_VZ0, 300}});
    // Neither the field-of-view scale's H nor the render pose or the widescreen squeeze changes
    // the camera-space position.
    gte_set_fov_scale(3, 2);
    gte_set_display_aspect(16, 9);
    GteRenderPose pose{};
    pose.enabled = 1;
    pose.rotation[0][0] = pose.rotation[2][2] = 0xE00;
    pose.rotation[1][1] = 0x1000;
    pose.rotation[0][2] = 0x200;
    pose.rotation[2][0] = -0x200;
    gte_render_pose_set(&pose);
    rtps(cpu, 0xA0012344u);
    GteFgSourceCandidate out[2];
    ASSERT_EQ(lookup(sxy2(cpu), out), 1);
    EXPECT_EQ(static_cast<u32>(out[0].hash), reference_hash(0x00012344u, 100, 200, 300));
    EXPECT_EQ(out[0].identity, 0x00012344);
    EXPECT_EQ(out[0].x, 110);
    EXPECT_EQ(out[0].y, 80);
    EXPECT_EQ(out[0].z, 1600);
    EXPECT_EQ(out[0].distance, 300) << "H 200 scaled by 3/2";
}

TEST_F(Notes, RtptNotesEachVertexAtItsOwnScreenPosition) {
    CPUState cpu = scene(0, 0);
    data(cpu, {{D_VXY0, xy(10, 20)}, {D_VXY1, xy(-30, 40)}, {D_VXY2, xy(50, -60)}, {D_VZ1, 0}, {D_VZ2, 0}});
    cpu.gpr[31] = kRa;
    gte_execute(&cpu, command(Quillfern::GTE::GTE_OP_RTPT, true));
    const s16 vertices[3][2] = {{10, 20}, {-30, 40}, {50, -60}};
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        const u32 word = gte_read_data(&cpu, D_SXY0 + v);
        ASSERT_EQ(word, word_of(vertices[v][0], vertices[v][1]));
        GteFgSourceCandidate out[2];
        ASSERT_EQ(lookup(word, out), 1);
        EXPECT_EQ(static_cast<u32>(out[0].hash), reference_hash(kSite, vertices[v][0], vertices[v][1], 0));
        EXPECT_EQ(out[0].x, vertices[v][0]);
        EXPECT_EQ(out[0].y, vertices[v][1]);
        EXPECT_EQ(out[0].z, static_cast<s32>(kDepth));
    }
}

TEST_F(Notes, ANoteCountsForFourFramesAfterItsOwn) {
    struct Case {
        u64 frame;
        int found;
    };
    const Case cases[] = {{100, 1}, {101, 1}, {104, 1}, {105, 0}, {300, 0}};
    s_frame_count = 100;
    const u32 word = note(5, 5, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        s_frame_count = c.frame;
        GteFgSourceCandidate out[2];
        EXPECT_EQ(lookup(word, out), c.found);
    }
}

TEST_F(Notes, CloseNotesKeepTheSmallerHash) {
    // Both project to (0, 0): camera z 256 and 258 are close.
    const u32 hash_a = reference_hash(kSite, 0, 0, 0), hash_b = reference_hash(kSite, 0, 0, 2);
    ASSERT_NE(hash_a, hash_b);
    const s32 z_of_smaller = hash_a < hash_b ? 256 : 258;
    for (const bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "a first" : "b first");
        reset_everything();
        gte_fg_source_set(1);
        const u32 word = note(0, 0, a_first ? 0 : 2);
        note(0, 0, a_first ? 2 : 0);
        GteFgSourceCandidate out[2];
        ASSERT_EQ(lookup(word, out), 1);
        EXPECT_EQ(static_cast<u32>(out[0].hash), std::min(hash_a, hash_b));
        EXPECT_EQ(out[0].z, z_of_smaller);
    }
}

TEST_F(Notes, AThirdDistinctNoteAtOnePositionIsAConflict) {
    // Three notes at (0, 0); the first two are 3 apart in z. The third is either 3 from the
    // second and 6 from the first (a conflict), or 1 from the second (it merges into the
    // secondary, which keeps the smaller hash).
    struct Case {
        s16 third_z;
        int found;
    };
    for (const Case c : {Case{6, 0}, Case{4, 2}}) {
        SCOPED_TRACE(c.third_z);
        reset_everything();
        gte_fg_source_set(1);
        GteFgSourceCandidate out[2];
        const u32 word = note(0, 0, 0);
        ASSERT_EQ(lookup(word, out), 1);
        note(0, 0, 3);
        ASSERT_EQ(lookup(word, out), 2);
        EXPECT_EQ(out[0].z, 256) << "the primary comes first";
        EXPECT_EQ(out[1].z, 259);
        note(0, 0, c.third_z);
        ASSERT_EQ(lookup(word, out), c.found);
        if (c.found == 2) {
            const u32 second = reference_hash(kSite, 0, 0, 3), third = reference_hash(kSite, 0, 0, c.third_z);
            EXPECT_EQ(static_cast<u32>(out[1].hash), std::min(second, third));
        }
    }
}

TEST_F(Notes, TheNextFrameStartsThePositionAfresh) {
    s_frame_count = 10;
    const u32 word = note(0, 0, 0);
    note(0, 0, 3);
    note(0, 0, 6);
    GteFgSourceCandidate out[2];
    ASSERT_EQ(lookup(word, out), 0);
    s_frame_count = 11;
    note(0, 0, 6);
    ASSERT_EQ(lookup(word, out), 1);
    EXPECT_EQ(out[0].z, 262);
}

TEST_F(Notes, TheSequenceSkips0) {
    gte_fg_source_test_set_sequence(0xFFFFFFFFu);
    const u32 word = note(2, 3, 0);
    EXPECT_EQ(gte_fg_source_test_sequence(), 1u);
    GteFgSourceCandidate out[2];
    EXPECT_EQ(lookup(word, out), 1);
}

TEST_F(Notes, ARecordOverwrittenInTheRingIsNoLongerAnsweredNorMergedWith) {
    const u32 first = note(1, 1, 0);
    const u32 sequence = gte_fg_source_test_sequence();
    // The next note takes the same ring slot (the ring holds 0x20000 records): the same vertex,
    // moved on screen by OFX.
    gte_fg_source_test_set_sequence(sequence + 0x1FFFF);
    CPUState moved = scene(1, 1, 5 * 0x10000);
    rtps(moved, kRa);
    const u32 later = sxy2(moved);
    ASSERT_NE(later, first);
    GteFgSourceCandidate out[2];
    EXPECT_EQ(lookup(first, out), 0);
    EXPECT_EQ(lookup(later, out), 1);
    // The slot now holds a record close to this one, but it is not the primary's any more: the
    // new note becomes the secondary.
    note(1, 1, 0);
    EXPECT_EQ(lookup(first, out), 1);
}

TEST_F(Notes, PositionsOutsideTheScreenRangeAreNeitherNotedNorAnswered) {
    CPUState cpu = scene(0, 0);
    Quillfern::GTE::GTEState state;
    Quillfern::GTE::gte_unpack(&cpu, &state);
    for (const u32 word : {word_of(1024, 0), word_of(-1025, 0), word_of(0, 1024), word_of(0, -1025)}) {
        SCOPED_TRACE(word);
        const u32 sequence = gte_fg_source_test_sequence();
        Quillfern::GTE::gte_fg_source_note(&state, &word, kSite, 1);
        EXPECT_EQ(gte_fg_source_test_sequence(), sequence);
        GteFgSourceCandidate out[2];
        EXPECT_EQ(lookup(word, out), 0);
    }
    const u32 edge = word_of(-1024, 1023);
    Quillfern::GTE::gte_fg_source_note(&state, &edge, kSite, 1);
    GteFgSourceCandidate out[2];
    EXPECT_EQ(lookup(edge, out), 1) << "the edges are in range";
}

TEST_F(Notes, SwitchingOffFreesBothTablesAndFailedAllocationsLeaveSourcesOff) {
    const u32 word = note(4, 4, 0);
    gte_fg_source_set(0);
    EXPECT_EQ(gte_fg_source_enabled(), 0);
    GteFgSourceCandidate out[2];
    EXPECT_EQ(lookup(word, out), 0);
    note(4, 4, 0);
    gte_fg_source_set(1);
    EXPECT_EQ(gte_fg_source_enabled(), 1);
    EXPECT_EQ(lookup(word, out), 0) << "fresh tables after switching on again";

    for (const u32 failing : {GTE_PRECISION_TEST_ALLOC_FG_INDEX, GTE_PRECISION_TEST_ALLOC_FG_RING}) {
        SCOPED_TRACE(failing);
        gte_fg_source_set(0);
        gte_precision_test_fail_allocations(failing);
        gte_fg_source_set(1);
        EXPECT_EQ(gte_fg_source_enabled(), 0);
        note(4, 4, 0);
        EXPECT_EQ(lookup(word, out), 0);
        gte_precision_test_fail_allocations(0);
    }
}

}  // namespace
