// Projection capture and replay: frames of projection commands announced as the GTE announces them
// (through the hook a history installs), their pairing, and the matrices a replay loads; once end
// to end through the GTE itself. Render passes are the cycle model's flag, set by the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "core/psx_cycles.h"
#include "geometry/gte.h"
#include "geometry/gte_state.h"
#include "passes/render_pass_motion.h"
#include "passes/render_pass_projection.h"
#include "tests/geometry/gte_test_support.h"

// Drives projection histories through their hook and checks the matrices it leaves in the
// registers. Ending a capture pairs the new frame's records with those of the frame before, and a
// replay swaps a matrix it recognises for the blend of its pair. The fixture plays the GTE's part:
// it loads a matrix, calls the hook, reads the registers and restores them. The hook pointer and
// the render-pass flag are globals shared by the tests, so both are put back after each one.
// Captures have to begin outside a render pass and replays inside one.
bool operator==(const MotionMatrix &a, const MotionMatrix &b)
{
    // The two arrays are compared one by one, so padding bytes between or after them cannot make
    // equal matrices differ.
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

// GoogleTest finds this through the argument's type, so it stands outside the unnamed namespace;
// otherwise a failed comparison would print raw bytes.
void PrintTo(const MotionMatrix &m, std::ostream *os)
{
    *os << "{";
    for (const s16 v : m.m) *os << v << " ";
    *os << "| " << m.t[0] << " " << m.t[1] << " " << m.t[2] << "}";
}

namespace {

using namespace gte_test;
using namespace Quillfern::GTE;

const u32 kRtps = command(GTE_OP_RTPS, true);
const u32 kRtpt = command(GTE_OP_RTPT, true);
constexpr u32 kRa = 0x80012340u;

// The rotation is given row by row, at most nine values, since the index is not checked. Values
// left out stay zero.
MotionMatrix matrix(std::initializer_list<s16> rotation, s32 x, s32 y, s32 z)
{
    MotionMatrix out{};
    int i = 0;
    for (const s16 v : rotation) out.m[i++] = v;
    out.t[0] = x;
    out.t[1] = y;
    out.t[2] = z;
    return out;
}

// 4096 is 1.0 in 4.12, so this is the identity rotation, and the tests can tell such matrices
// apart by translation alone.
MotionMatrix at(s32 x, s32 y = 0, s32 z = 0) { return matrix({4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, x, y, z); }

// Rotations about z in 4.12: 60 and 68 degrees turn less than 1.2 radians, 70 degrees more.
MotionMatrix about_z(s16 c, s16 s, s32 z = 0) { return matrix({c, static_cast<s16>(-s), 0, s, c, 0, 0, 0, 4096}, 0, 0, z); }
const MotionMatrix kTurn60 = about_z(2048, 3547);
const MotionMatrix kTurn68 = about_z(1534, 3798);
const MotionMatrix kTurn70 = about_z(1401, 3849);

// The guest's own moves put the matrix into control registers 0-7.
void load(CPUState &cpu, const MotionMatrix &m)
{
    ctrl(cpu, {{C_RT11RT12, xy(m.m[0], m.m[1])}, {C_RT13RT21, xy(m.m[2], m.m[3])}, {C_RT22RT23, xy(m.m[4], m.m[5])},
               {C_RT31RT32, xy(m.m[6], m.m[7])}, {C_RT33, static_cast<u16>(m.m[8])},
               {C_TRX, static_cast<u32>(m.t[0])}, {C_TRY, static_cast<u32>(m.t[1])}, {C_TRZ, static_cast<u32>(m.t[2])}});
}

// The matrix in control registers 0-7, as the guest reads it back.
MotionMatrix loaded(CPUState &cpu)
{
    // Registers 0 to 3 hold two elements each, the lower half first, so register r gives elements
    // 2r and 2r + 1. RT33 has a register to itself.
    MotionMatrix m{};
    for (u32 r = 0; r < 4; ++r) {
        const u32 word = gte_read_ctrl(&cpu, r);
        m.m[2 * r] = static_cast<s16>(word);
        m.m[2 * r + 1] = static_cast<s16>(word >> 16);
    }
    m.m[8] = static_cast<s16>(gte_read_ctrl(&cpu, C_RT33));
    for (u32 i = 0; i < 3; ++i) m.t[i] = static_cast<s32>(gte_read_ctrl(&cpu, C_TRX + i));
    return m;
}

struct Issued {
    int answer;          // -1: no hook installed
    MotionMatrix matrix; // what the command would project with
    bool canonical;      // the registers were left as the GTE keeps them
};

// The fixture owns the histories made by create() and frees them in TearDown. Its cpu keeps the
// return address and vertices unchanged between frames, because records pair by them; a test that
// wants no pair changes one of them.
struct ProjectionTest : ::testing::Test {
    CPUState cpu{};
    std::vector<ProjectionHistory *> histories;

    void SetUp() override
    {
        g_psx_render_pass_active = 0;
        // Register 31 is the MIPS return address, which tells one calling place from another when
        // records are paired.
        cpu.gpr[31] = kRa;
        data(cpu, {{D_VXY0, xy(200, 100)}, {D_VZ0, 0x40}, {D_VXY1, xy(-30, 70)}, {D_VZ1, 0x90}, {D_VXY2, xy(5, 5)},
                   {D_VZ2, 0xA0}});
        ctrl(cpu, {{C_OFX, 160 << 16}, {C_OFY, 120 << 16}, {C_H, 300}});
    }
    void TearDown() override
    {
        // The reset comes before the histories are destroyed, so a test that stops in mid-capture
        // does not leave the hook in use while its history is freed. The last check confirms that
        // the hook is gone.
        psx_projection_reset_session();
        for (ProjectionHistory *h : histories) psx_projection_destroy(h);
        g_psx_render_pass_active = 0;
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }

    ProjectionHistory *create(u32 capacity = 16)
    {
        ProjectionHistory *h = psx_projection_create(capacity);
        EXPECT_NE(h, nullptr);
        histories.push_back(h);
        return h;
    }

    // One command with matrix m loaded, announced as the GTE announces it; what the hook loaded is
    // read, then the guest's registers are put back as the GTE does.
    Issued issue(const MotionMatrix &m, u32 word = kRtps)
    {
        load(cpu, m);
        Issued out{-1, m, true};
        // The answer is 0 when the registers were left alone and 1 when a blend was loaded; it
        // stays -1 if there is no hook to call.
        if (g_psx_projection_command) out.answer = g_psx_projection_command(&cpu, word, word == kRtpt);
        out.matrix = loaded(cpu);
        // Both reads have to come before the second load, which puts the guest's matrix back over
        // whatever the hook wrote.
        out.canonical = gte_registers_validate(cpu.gte_data, cpu.gte_ctrl) != 0;
        load(cpu, m);
        return out;
    }

    // One captured guest frame of these commands, paired with the one before.
    ProjectionStats frame(ProjectionHistory *h, const std::vector<MotionMatrix> &commands, u32 frames = 1,
                          u32 max_speed = 1000, u32 word = kRtps)
    {
        // Commands in a capture must answer 0, since capturing only records. The pairing is done
        // by the end call, so the counts are read after it.
        psx_projection_capture_begin(h);
        for (const MotionMatrix &m : commands) EXPECT_EQ(issue(m, word).answer, 0);
        psx_projection_capture_end(h, frames, max_speed);
        return stats(h);
    }

    ProjectionStats stats(const ProjectionHistory *h)
    {
        ProjectionStats s;
        // The fill pattern makes a field that the call leaves unwritten stand out, also for a null
        // history, where zeros are expected.
        std::memset(&s, 0x5A, sizeof s);
        psx_projection_stats(h, &s);
        return s;
    }

    void begin_pass(ProjectionHistory *h, u32 alpha_q16)
    {
        // The flag has to be set first, because a replay does not begin outside a render pass.
        // end_pass undoes the two steps in reverse order.
        g_psx_render_pass_active = 1;
        psx_projection_replay_begin(h, alpha_q16);
    }
    void end_pass(ProjectionHistory *h)
    {
        psx_projection_replay_end(h);
        g_psx_render_pass_active = 0;
    }
};

// In these tests captured is the sum of matched, unmatched and rejected. Changed counts the
// matched records that moved, and overflow counts commands beyond the capacity, which are not part
// of captured.
void expect_counts(const ProjectionStats &s, u32 captured, u32 matched, u32 changed, u32 unmatched, u32 rejected,
                   u32 overflow)
{
    EXPECT_EQ(s.captured, captured);
    EXPECT_EQ(s.matched, matched);
    EXPECT_EQ(s.changed, changed);
    EXPECT_EQ(s.unmatched, unmatched);
    EXPECT_EQ(s.rejected, rejected);
    EXPECT_EQ(s.overflow, overflow);
}

TEST_F(ProjectionTest, CapacityIsOneToTwoHundredSixtyTwoThousandOneHundredFortyFour)
{
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(262145), nullptr);
    // Made without create() because it is destroyed right here; the fixture would destroy it a
    // second time.
    ProjectionHistory *largest = psx_projection_create(262144);
    EXPECT_NE(largest, nullptr);
    psx_projection_destroy(largest);
    psx_projection_destroy(nullptr);

    const ProjectionStats none = stats(nullptr);
    expect_counts(none, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(none.replayed, 0u);
    psx_projection_stats(create(), nullptr);
}

TEST_F(ProjectionTest, ACaptureHoldsTheHookUntilItEnds)
{
    ProjectionHistory *h = create();
    psx_projection_capture_begin(h);
    EXPECT_NE(g_psx_projection_command, nullptr);
    EXPECT_EQ(issue(at(1)).answer, 0);
    EXPECT_EQ(psx_projection_command(&cpu, command(GTE_OP_NCLIP, true)), 0) << "not a projection: not recorded";
    psx_projection_capture_end(h, 1, 1000);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    expect_counts(stats(h), 1, 0, 0, 1, 0, 0);

    // With the flag set, beginning a capture does nothing and the hook stays empty.
    g_psx_render_pass_active = 1;
    psx_projection_capture_begin(h);
    EXPECT_EQ(g_psx_projection_command, nullptr) << "no capture begins inside a render pass";
}

TEST_F(ProjectionTest, OnlyTheLastHistoryBegunRecords)
{
    ProjectionHistory *first = create(), *second = create();
    psx_projection_capture_begin(first);
    psx_projection_capture_begin(second);
    issue(at(1));
    issue(at(2));
    // The second begin took the hook over, so both commands went to the second history and this
    // end has nothing to pair.
    psx_projection_capture_end(first, 1, 1000);
    EXPECT_NE(g_psx_projection_command, nullptr) << "ending a history that is not active leaves the hook";
    psx_projection_capture_end(second, 1, 1000);
    EXPECT_EQ(stats(first).captured, 0u);
    EXPECT_EQ(stats(second).captured, 2u);
}

TEST_F(ProjectionTest, PairingNeedsOneToEightFramesButEveryCleanCaptureIsReady)
{
    const struct {
        u32 frames;
        bool pairs;
    } cases[] = {{0, false}, {1, true}, {8, true}, {9, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        ProjectionHistory *h = create();
        expect_counts(frame(h, {at(0)}), 1, 0, 0, 1, 0, 0);
        if (c.pairs)
            expect_counts(frame(h, {at(10)}, c.frames), 1, 1, 1, 0, 0, 0);
        else
            expect_counts(frame(h, {at(10)}, c.frames), 1, 0, 0, 1, 0, 0);
        // The frame before this one is usable even where it was not paired itself, because it was
        // recorded without overflow; one frame apart, the two pair again.
        expect_counts(frame(h, {at(20)}), 1, 1, 1, 0, 0, 0);
    }
}

TEST_F(ProjectionTest, AFrameWithOverflowIsNeverReady)
{
    ProjectionHistory *h = create(2);
    frame(h, {at(0), at(100)});
    // The third command does not fit in two records. The frame is then not paired, and the frame
    // after it finds no usable predecessor either, so pairing resumes with the fourth frame.
    expect_counts(frame(h, {at(1), at(101), at(201)}), 2, 0, 0, 2, 0, 1);
    expect_counts(frame(h, {at(2), at(102)}), 2, 0, 0, 2, 0, 0);
    expect_counts(frame(h, {at(3), at(103)}), 2, 2, 2, 0, 0, 0);
}

// The limit is frames * max_speed, here 2 * 100 = 200, and 200 itself still passes. It holds for
// each axis alone: (200, 200, 200) passes although its length is about 346. A pair beyond the
// limit counts as rejected, not as unmatched.
TEST_F(ProjectionTest, TranslationsMayMoveFramesTimesMaxSpeed)
{
    const struct {
        s32 x, y, z;
        u32 frames;
        bool blendable;
    } cases[] = {
        {200, 0, 0, 2, true},   {201, 0, 0, 2, false},  {0, -200, 0, 2, true}, {0, 0, -201, 2, false},
        {200, 200, 200, 2, true}, {200, 0, 0, 1, false}, {0, 0, 0, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z << " over " << c.frames);
        ProjectionHistory *h = create();
        frame(h, {at(5000, 5000, 5000)});
        const ProjectionStats s = frame(h, {at(5000 + c.x, 5000 + c.y, 5000 + c.z)}, c.frames, 100);
        const bool moved = c.x || c.y || c.z;
        if (c.blendable)
            expect_counts(s, 1, 1, moved ? 1 : 0, 0, 0, 0);
        else
            expect_counts(s, 1, 0, 0, 0, 1, 0);
    }
}

TEST_F(ProjectionTest, RotationsBlendWithinOnePointTwoRadians)
{
    const struct {
        MotionMatrix turned;
        bool blendable;
    } cases[] = {{kTurn60, true}, {kTurn68, true}, {kTurn70, false}};
    for (const auto &c : cases) {
        ProjectionHistory *h = create();
        // Both frames keep the translation at zero, so the angle from the identity alone decides.
        frame(h, {at(0)});
        if (c.blendable)
            expect_counts(frame(h, {c.turned}), 1, 1, 1, 0, 0, 0);
        else
            expect_counts(frame(h, {c.turned}), 1, 0, 0, 0, 1, 0);
    }
}

TEST_F(ProjectionTest, AReplacedRotationIsPackedAsTheGteKeepsIt)
{
    // 150 and 160 degrees about x: RT33 is negative, and the blend at one half is 155 degrees.
    ProjectionHistory *h = create();
    frame(h, {matrix({4096, 0, 0, 0, -3547, -2048, 0, 2048, -3547}, 0, 0, 0)});
    frame(h, {matrix({4096, 0, 0, 0, -3849, -1401, 0, 1401, -3849}, 0, 0, 0)});
    begin_pass(h, 32768);
    const Issued issued = issue(matrix({4096, 0, 0, 0, -3849, -1401, 0, 1401, -3849}, 0, 0, 0));
    end_pass(h);
    EXPECT_EQ(issued.answer, 1);
    // cos 155 and sin 155 degrees times 4096 are -3712 and 1731. Averaging the elements would give
    // -3698 for the cosine, so the blend has to follow the rotation.
    EXPECT_EQ(issued.matrix, matrix({4096, 0, 0, 0, -3712, -1731, 0, 1731, -3712}, 0, 0, 0));
    EXPECT_TRUE(issued.canonical) << "RT33 alone in its register, sign-extended";
}

// An RTPS reads V0 alone, so a changed V1 does not matter to it, while an RTPT reads all three
// vertices. Masking the return address drops its segment bits, 0x80012340 to 0x00012340, and both
// name the same place.
TEST_F(ProjectionTest, CommandsPairByReturnAddressCommandAndVertices)
{
    const struct {
        const char *change;
        u32 ra;
        u32 word;
        u32 reg; // data register changed in the second frame (32: none)
        bool pairs;
    } cases[] = {
        {"nothing", kRa, kRtps, 32, true},
        {"the segment of the return address", kRa & 0x1FFFFFFFu, kRtps, 32, true},
        {"the return address", kRa + 8, kRtps, 32, false},
        {"the command's flags", kRa, command(GTE_OP_RTPS, false), 32, false},
        {"V0 of an RTPS", kRa, kRtps, D_VXY0, false},
        {"VZ0 of an RTPS", kRa, kRtps, D_VZ0, false},
        {"V1 of an RTPS", kRa, kRtps, D_VXY1, true},
        {"V1 of an RTPT", kRa, kRtpt, D_VXY1, false},
        {"VZ2 of an RTPT", kRa, kRtpt, D_VZ2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        ProjectionHistory *h = create();
        const CPUState guest = cpu;
        // For the flags case the first frame uses the plain RTPS, so the two frames differ in
        // those bits alone. Elsewhere both frames use the same word.
        const u32 first_word = c.word == command(GTE_OP_RTPS, false) ? kRtps : c.word;
        frame(h, {at(0)}, 1, 1000, first_word);
        cpu.gpr[31] = c.ra;
        if (c.reg < 32) gte_write_data(&cpu, c.reg, gte_read_data(&cpu, c.reg) + 1);
        const ProjectionStats s = frame(h, {at(10)}, 1, 1000, c.word);
        EXPECT_EQ(s.matched, c.pairs ? 1u : 0u);
        EXPECT_EQ(s.unmatched, c.pairs ? 0u : 1u);
        // Puts the return address and vertices back, so that each case starts from the same
        // registers.
        cpu = guest;
    }
}

TEST_F(ProjectionTest, EachRecordPairsWithTheNearestFreePreviousOneAndIsReplayedOnce)
{
    ProjectionHistory *h = create();
    // The same command twice a frame: the first record of the second frame is nearer the first
    // frame's 90 (distance 10) than its 0 and takes it; the second takes what is left.
    frame(h, {at(90), at(0)});
    expect_counts(frame(h, {at(100), at(100)}), 2, 2, 2, 0, 0, 0);

    begin_pass(h, 32768);
    // The three declarators are evaluated in order, so the calls reach the hook as first, second
    // and third.
    const Issued first = issue(at(100)), second = issue(at(100)), third = issue(at(100));
    EXPECT_EQ(first.answer, 1);
    EXPECT_EQ(first.matrix, at(95));
    EXPECT_TRUE(first.canonical);
    EXPECT_EQ(second.answer, 1);
    // The second record was left with the previous 0, so its blend at one half is 50, while the
    // first one's is (90 + 100) / 2 = 95.
    EXPECT_EQ(second.matrix, at(50));
    EXPECT_EQ(third.answer, 0) << "each record serves once a replay";
    EXPECT_EQ(third.matrix, at(100));
    EXPECT_EQ(stats(h).replayed, 2u);
    end_pass(h);

    begin_pass(h, 32768);
    EXPECT_EQ(issue(at(100)).matrix, at(95)) << "a new replay starts from the first record again";
    EXPECT_EQ(stats(h).replayed, 1u);
    end_pass(h);
}

TEST_F(ProjectionTest, OnATieTheFirstPreviousRecordWins)
{
    ProjectionHistory *h = create();
    frame(h, {at(90), at(110)});
    expect_counts(frame(h, {at(100)}), 1, 1, 1, 0, 0, 0);
    begin_pass(h, 32768);
    // 90 and 110 are both 10 away from 100. Pairing with 110 would give 105 here.
    EXPECT_EQ(issue(at(100)).matrix, at(95));
    end_pass(h);
}

TEST_F(ProjectionTest, AReplayTakesTheFirstUnusedRecordWithTheSameMatrix)
{
    ProjectionHistory *h = create();
    frame(h, {at(0), at(1000)});
    frame(h, {at(10), at(1010)});
    begin_pass(h, 32768);
    const Issued second = issue(at(1010));
    EXPECT_EQ(second.answer, 1);
    // The search passes over the record for 10 because its matrix differs, and blends 1000 with
    // 1010. A replay may therefore issue commands in another order than the capture.
    EXPECT_EQ(second.matrix, at(1005));
    EXPECT_EQ(issue(at(10)).matrix, at(5)) << "the skipped earlier record is still free";
    EXPECT_EQ(issue(at(20)).answer, 0) << "a matrix this frame never used is not replaced";
    end_pass(h);
}

TEST_F(ProjectionTest, StillAndRejectedRecordsAreNotReplaced)
{
    ProjectionHistory *h = create();
    frame(h, {at(0), at(7), at(0, 0, 0)});
    // The third record takes the remaining identity matrix, but 70 degrees is too far to blend, so
    // it is rejected. The two still records match without counting as changed, and the replay
    // leaves all three matrices as they are.
    expect_counts(frame(h, {at(0), at(7), kTurn70}), 3, 2, 0, 0, 1, 0);
    begin_pass(h, 32768);
    EXPECT_EQ(issue(at(0)).answer, 0);
    EXPECT_EQ(issue(at(7)).answer, 0);
    const Issued turned = issue(kTurn70);
    EXPECT_EQ(turned.answer, 0);
    EXPECT_EQ(turned.matrix, kTurn70);
    EXPECT_EQ(stats(h).replayed, 0u);
    end_pass(h);
}

TEST_F(ProjectionTest, CommandsOfOneModelShareItsBlendAndNoOthersDo)
{
    ProjectionHistory *h = create();
    // Each position projects vertices of its own, so that records pair by position. The first two
    // blend the same two matrices; the third the same current matrix from another previous one;
    // the fifth repeats the first pair after another model; the sixth moves somewhere else.
    const MotionMatrix a0 = about_z(4096, 0, 100), a1 = about_z(2048, 3547, 200);
    const MotionMatrix other_previous = about_z(4096, 0, 150), other_current = about_z(2048, 3547, 203);
    const std::vector<MotionMatrix> previous = {a0, a0, other_previous, at(1000), a0, a0};
    const std::vector<MotionMatrix> current = {a1, a1, a1, at(1100), a1, other_current};
    // The position goes into the x of V0, which gives each command a key of its own and ties it to
    // the same position in the other frame.
    const auto issue_at = [&](u32 position, const MotionMatrix &m) {
        data(cpu, {{D_VXY0, xy(static_cast<s32>(position), 100)}});
        return issue(m);
    };
    for (const auto *commands : {&previous, &current}) {
        psx_projection_capture_begin(h);
        for (u32 n = 0; n < commands->size(); ++n) EXPECT_EQ(issue_at(n, (*commands)[n]).answer, 0);
        psx_projection_capture_end(h, 1, 1000);
    }
    expect_counts(stats(h), 6, 6, 6, 0, 0, 0);
    for (const u32 alpha_q16 : {32768u, 16384u}) { // a new phase blends afresh
        SCOPED_TRACE(alpha_q16);
        std::vector<MotionMatrix> expected(current.size());
        for (u32 n = 0; n < current.size(); ++n)
            ASSERT_EQ(psx_motion_blend_matrix(&previous[n], &current[n], &expected[n], alpha_q16 / 65536.0, 1.2), 1);
        // These two checks make sure that a blend shared by mistake would show. Records 1 and 2
        // share the current matrix but start from depths 100 and 150; records 4 and 5 share the
        // previous one but end at 200 and 203.
        ASSERT_FALSE(expected[2] == expected[1]);
        ASSERT_FALSE(expected[5] == expected[4]);
        begin_pass(h, alpha_q16);
        for (u32 n = 0; n < current.size(); ++n) {
            const Issued issued = issue_at(n, current[n]);
            EXPECT_EQ(issued.answer, 1) << n;
            EXPECT_EQ(issued.matrix, expected[n]) << n;
            EXPECT_TRUE(issued.canonical) << n;
        }
        end_pass(h);
    }
}

// Halves round away from zero: at one half, -51.5 becomes -52, 1.5 becomes 2 and -2.5 becomes -3.
// Alpha 0 gives the previous matrix and still answers 1, and values above 65536 act like 65536,
// giving the current one.
TEST_F(ProjectionTest, ThePhaseIsAlphaOverSixtyFiveThousandFiveHundredThirtySixAtMostOne)
{
    const struct {
        u32 alpha_q16;
        MotionMatrix expected;
    } cases[] = {
        {0, at(-100, 0, 0)},        {16384, at(-76, 1, -1)}, {32768, at(-52, 2, -3)},
        {65536, at(-3, 3, -5)},     {70000, at(-3, 3, -5)},  {0xFFFFFFFFu, at(-3, 3, -5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alpha_q16);
        ProjectionHistory *h = create();
        frame(h, {at(-100, 0, 0)});
        frame(h, {at(-3, 3, -5)});
        begin_pass(h, c.alpha_q16);
        const Issued issued = issue(at(-3, 3, -5));
        EXPECT_EQ(issued.answer, 1);
        EXPECT_EQ(issued.matrix, c.expected);
        end_pass(h);
    }
}

TEST_F(ProjectionTest, AReplayBelongsInsideARenderPass)
{
    ProjectionHistory *h = create();
    frame(h, {at(0)});
    frame(h, {at(10)});
    psx_projection_replay_begin(h, 32768);
    EXPECT_EQ(g_psx_projection_command, nullptr) << "no replay begins outside a pass";

    begin_pass(h, 32768);
    ASSERT_NE(g_psx_projection_command, nullptr);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(issue(at(10)).answer, 0);
    EXPECT_EQ(g_psx_projection_command, nullptr) << "a command after the pass ended deactivates the history";
    g_psx_render_pass_active = 1;
    // The hook is gone, so the function is called directly. Setting the flag again does not revive
    // the replay, and the matrix in the registers stays as it was.
    EXPECT_EQ(psx_projection_command(&cpu, kRtps), 0);
    EXPECT_EQ(loaded(cpu), at(10));
    end_pass(h);

    psx_projection_capture_begin(h);
    // The flag is set after the capture began, since a capture cannot begin inside a pass. The
    // hook is still installed, so the answer is 0 and not -1.
    g_psx_render_pass_active = 1;
    EXPECT_EQ(issue(at(10)).answer, 0) << "a capturing history records nothing inside a pass";
    g_psx_render_pass_active = 0;
    psx_projection_capture_end(h, 1, 1000);
    EXPECT_EQ(stats(h).captured, 0u);
}

TEST_F(ProjectionTest, AReplayBeforeTheCaptureEndsReplacesNothing)
{
    ProjectionHistory *h = create();
    // Three frames are needed so that the middle one, 0 and 1000, has blendable pairs of its own
    // with -10 and 990. If those leftovers were still used, at(0) would come back as at(-5).
    frame(h, {at(-10), at(990)});
    frame(h, {at(0), at(1000)});
    frame(h, {at(10), at(1010)});
    begin_pass(h, 32768);
    end_pass(h);
    // The new frame's array still holds the blendable records of two frames ago.
    psx_projection_capture_begin(h);
    begin_pass(h, 32768);
    EXPECT_EQ(issue(at(0)).answer, 0);
    EXPECT_EQ(issue(at(10)).answer, 0) << "the last frame's records are the previous ones now";
    EXPECT_EQ(stats(h).replayed, 0u);
    end_pass(h);
}

TEST_F(ProjectionTest, EndToEndTheGteProjectsWithTheBlendAndKeepsTheGuestsRegisters)
{
    ProjectionHistory *h = create();
    // The depth moves by 1000, so the end call allows 2000. After the loop cpu still holds the
    // second matrix, which the replayed command then projects with.
    for (const MotionMatrix &m : {at(0, 0, 1000), about_z(2048, 3547, 2000)}) {
        psx_projection_capture_begin(h);
        load(cpu, m);
        gte_execute(&cpu, kRtps);
        psx_projection_capture_end(h, 1, 2000);
    }
    expect_counts(stats(h), 1, 1, 1, 0, 0, 0);

    // Thirty degrees about z and half the depth: the blend at one half.
    CPUState reference = cpu;
    load(reference, matrix({3547, -2048, 0, 2048, 3547, 0, 0, 0, 4096}, 0, 0, 1500));
    gte_execute(&reference, kRtps);
    CPUState unhooked = cpu;
    gte_execute(&unhooked, kRtps);
    // If the guest's matrix and the blend gave the same screen position, the comparison after the
    // replay would prove nothing.
    ASSERT_NE(unhooked.gte_data[D_SXY2], reference.gte_data[D_SXY2]);

    CPUState guest = cpu;
    begin_pass(h, 32768);
    gte_execute(&cpu, kRtps);
    end_pass(h);
    EXPECT_EQ(cpu.gte_data[D_SXY2], reference.gte_data[D_SXY2]);
    for (u32 reg = 0; reg < 8; ++reg) EXPECT_EQ(gte_read_ctrl(&cpu, reg), gte_read_ctrl(&guest, reg)) << reg;
    EXPECT_EQ(stats(h).replayed, 1u);
}

// One history has a finished pair of frames and the other is in mid-capture, so the reset is
// checked in both states. Afterwards a replay finds nothing, the next frame has no predecessor,
// and ending the interrupted capture adds no records.
TEST_F(ProjectionTest, ResettingTheSessionEmptiesEveryHistoryAndRemovesTheHook)
{
    ProjectionHistory *ready = create(), *capturing = create();
    frame(ready, {at(0)});
    frame(ready, {at(10)});
    frame(capturing, {at(0)});
    psx_projection_capture_begin(capturing);
    issue(at(5));
    psx_projection_reset_session();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    for (ProjectionHistory *h : {ready, capturing}) {
        const ProjectionStats s = stats(h);
        expect_counts(s, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(s.replayed, 0u);
    }
    begin_pass(ready, 32768);
    EXPECT_EQ(issue(at(10)).answer, 0) << "the replay has no records left";
    end_pass(ready);
    expect_counts(frame(ready, {at(20)}), 1, 0, 0, 1, 0, 0);
    psx_projection_capture_end(capturing, 1, 1000);
    EXPECT_EQ(stats(capturing).captured, 0u);
}

TEST_F(ProjectionTest, InvalidatingForgetsBothFrames)
{
    ProjectionHistory *h = create();
    frame(h, {at(0)});
    frame(h, {at(10)});
    psx_projection_invalidate(h);
    expect_counts(stats(h), 0, 0, 0, 0, 0, 0);
    begin_pass(h, 32768);
    EXPECT_EQ(issue(at(10)).answer, 0);
    end_pass(h);
    // With both frames gone the first new capture has nothing to pair with, and the second pairs
    // with it as in a fresh history.
    expect_counts(frame(h, {at(20)}), 1, 0, 0, 1, 0, 0);
    expect_counts(frame(h, {at(30)}), 1, 1, 1, 0, 0, 0);

    psx_projection_capture_begin(h);
    psx_projection_invalidate(h);
    EXPECT_EQ(g_psx_projection_command, nullptr) << "the active history lets the hook go";
    psx_projection_invalidate(nullptr);
}

} // namespace
