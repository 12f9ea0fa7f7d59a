// The reference-timing GPU service's clock: cold start, the NTSC raster, frame requests, the
// service steps and the scheduler's queries.
#include <cstdlib>

#include "tests/states/source_gpu_fixture.h"

namespace sgt {
namespace {

using ::testing::ExitedWithCode;

// Only its address matters: it stands for some other owner of the step callback, which the cold
// start must refuse to replace.
void another_boundary(CPUState *, u32, u64) {}

TEST_F(SourceGpuService, ColdStartValues)
{
    EXPECT_EQ(g_cold_service.get64(kServiceCycle), 0u);
    EXPECT_EQ(g_cold_service.get64(kGpuDue), 128u);
    EXPECT_EQ(g_cold_service.get64(kDmaDue), 128u);
    EXPECT_EQ(g_cold_service.sget(kBudget), 0);
    EXPECT_EQ(g_cold_service.get(kInterlaceAllowed), 1u);
    EXPECT_EQ(g_cold_service.get(kQueued), 0u);
    for (int draw = 0; draw < 2; ++draw) {
        const Raster r = live_raster(draw);
        EXPECT_EQ(r.remaining(), 3212u);
        EXPECT_EQ(r.lines(), 263u);
        EXPECT_EQ(r.get(kStart), 16u);
        EXPECT_EQ(r.get(kEnd), 256u);
        EXPECT_EQ(r.blank(), 1u);
        EXPECT_EQ(r.scanline(), 0u);
        EXPECT_EQ(r.cycle(), 0u);
    }
    EXPECT_EQ(g_psx_cpu_step_boundary_callback, &cpu_boundary);
    EXPECT_EQ(source_gpu_runtime_active(), 1);
}

// Both steps fall due at 128. The DMA event records the GPU's due time as it finds it, so 256
// there proves that the GPU step had already run; the other order would log 128.
TEST_F(SourceGpuService, GpuStepRunsBeforeTheDmaStepOnTheSameCycle)
{
    advance_to(127);
    EXPECT_TRUE(g_log.events.empty());
    advance_to(128);
    // The DMA step saw gpu_due already moved on by the GPU step.
    ASSERT_EQ(g_log.events.size(), 1u);
    EXPECT_EQ(g_log.events[0], "dma 128 gpu_due 256");
    EXPECT_EQ(live_service().get64(kDmaDue), 256u);
}

// The first case fails because the fixture has already started the service. The next two switch it
// off and then break one condition each, the cycle or the callback's owner. The last meets all
// conditions and must start, which shows that the refusals come from the broken condition.
TEST_F(SourceGpuService, ColdStartIsRefusedTwiceAfterCycleZeroOrWithAnotherOwner)
{
    EXPECT_EXIT(source_gpu_runtime_init(), ExitedWithCode(2),
                "\\[source-gpu-service\\] cold initialization/CPU owner required at 0");
    EXPECT_EXIT(
        {
            g_source_gpu_runtime_on = 0;
            g_psx_cpu_step_boundary_callback = nullptr;
            set_cycle(5);
            source_gpu_runtime_init();
        },
        ExitedWithCode(2), "cold initialization/CPU owner required at 5");
    EXPECT_EXIT(
        {
            g_source_gpu_runtime_on = 0;
            g_psx_cpu_step_boundary_callback = another_boundary;
            source_gpu_runtime_init();
        },
        ExitedWithCode(2), "cold initialization/CPU owner required at 0");
    EXPECT_EXIT(
        {
            g_source_gpu_runtime_on = 0;
            g_psx_cpu_step_boundary_callback = nullptr;
            source_gpu_runtime_init();
            std::_Exit(source_gpu_runtime_active() && g_psx_cpu_step_boundary_callback == cpu_boundary
                           ? 0
                           : 1);
        },
        ExitedWithCode(0), "");
}

// Where the raster must be after `clocks` GPU clocks from a cold start: line 0 has 3212 visible
// clocks, line k after it 3213 - (k & 1), and every line a 200-clock horizontal blank.
struct Expected {
    // Phase 0 is the visible part of a line and phase 1 its horizontal blank. The remaining value
    // counts GPU clocks to the end of the current phase, not of the line.
    u32 scanline, line_phase, remaining;
};

Expected expected_at(u64 clocks)
{
    u64 pos = 0;
    for (u32 line = 0;; ++line) {
        const u64 visible = line == 0 ? 3212 : 3213 - (line & 1);
        if (clocks < pos + visible) return {line, 0, (u32)(pos + visible - clocks)};
        pos += visible;
        if (clocks < pos + 200) return {line, 1, (u32)(pos + 200 - clocks)};
        pos += 200;
    }
}

TEST_F(SourceGpuService, RasterLinesAlternateAndPhaseEndsAreExact)
{
    constexpr u64 kCycles = 11000; // a little over five lines
    std::vector<u64> phase_end(kCycles + 1);
    std::vector<u32> key(kCycles + 1);
    for (u64 n = 0; n <= kCycles; ++n) {
        advance_to(n);
        const Raster r = live_raster();
        // One CPU cycle is 103896 / 65536 GPU clocks, about 1.585. The whole part moves the raster
        // and the remainder must be kept: two cycles make 207792, which is 3 clocks with 11184
        // carried. Dropping the remainder would let the raster drift.
        const Expected want = expected_at(n * 103896 / 65536);
        ASSERT_EQ(r.scanline(), want.scanline) << "cycle " << n;
        ASSERT_EQ(r.line_phase(), want.line_phase) << "cycle " << n;
        ASSERT_EQ(r.remaining(), want.remaining) << "cycle " << n;
        ASSERT_EQ(r.fraction(), (u32)((n * 103896) % 65536)) << "cycle " << n;
        phase_end[n] = source_gpu_runtime_cycles_to_slice_deadline();
        // Numbers the phases in order, two to a line, so one comparison shows a change of line or
        // phase.
        key[n] = r.scanline() * 2 + r.line_phase();
    }
    // The slice deadline of a quiet machine is the end of the line phase: the first cycle at
    // which the raster shows another phase.
    for (u64 n = 0; n + phase_end[n] <= kCycles; ++n) {
        // The deadline has to be exact on both sides: one cycle earlier the raster is still in the
        // same phase, and at the deadline it is in another.
        ASSERT_EQ(key[n + phase_end[n] - 1], key[n]) << "cycle " << n;
        ASSERT_NE(key[n + phase_end[n]], key[n]) << "cycle " << n;
    }
    EXPECT_EQ(phase_end[0], 2027u); // ceil(3212 * 65536 / 103896)
}

// Returns the line count of each field entered after a wrap. A wrap shows as the scanline going
// down, and the count read then belongs to the new field. A step of 1000 cycles is about 1585 GPU
// clocks, less than half a line, so no wrap can be stepped over.
std::vector<u32> field_lengths(u32 mode, int fields)
{
    reset_service();
    source_gpu_runtime_gp1(0x08000000u | mode);
    std::vector<u32> lines;
    u32 last = 0;
    for (u64 cycle = 1000; (int)lines.size() < fields; cycle += 1000) {
        advance_to(cycle);
        const Raster r = live_raster();
        if (r.scanline() < last) lines.push_back(r.lines());
        last = r.scanline();
    }
    return lines;
}

TEST_F(SourceGpuService, InterlacedFieldsAlternateProgressiveOnesDoNot)
{
    // The cold field of 263 lines is not in the list, as recording starts at the first wrap. That
    // is why the interlaced list begins with 262.
    EXPECT_EQ(field_lengths(0x20, 4), (std::vector<u32>{262, 263, 262, 263}));
    EXPECT_EQ(field_lengths(0x00, 3), (std::vector<u32>{263, 263, 263}));
}

// A raster one GPU clock before line `line - 1` ends, so that one cycle moves it onto `line`.
Raster before_line(u32 line, u32 start, u32 end, u32 blank, u32 mode = 0)
{
    // The line must be at least 1, since line - 1 would wrap around for 0. One clock is left in
    // the horizontal blank, and a single CPU cycle is worth more than one clock, so advancing to
    // cycle 1 always crosses into the new line.
    Raster r = g_cold_raster;
    r.set_cycle(0);
    r.set(kScanline, line - 1);
    r.set(kLinePhase, 1);
    r.set(kRemaining, 1);
    r.set(kStart, start);
    r.set(kEnd, end);
    r.set(kBlank, blank);
    r.set(kMode, mode);
    return r;
}

TEST_F(SourceGpuService, VerticalBlankRules)
{
    // Display range closed at line 100: the blank begins and is counted at the line's cycle.
    ASSERT_TRUE(install(before_line(100, 16, 100, 0), g_cold_raster));
    advance_to(1);
    Raster r = live_raster();
    EXPECT_EQ(r.blank(), 1u);
    EXPECT_EQ(r.vblank_count(), 1u);
    EXPECT_EQ(r.vblank_cycle(), 1u);

    // start = end: the line opens the display again, no blank, nothing counted.
    Raster same = before_line(16, 16, 16, 0);
    // A planted old value. Opening the display restarts the offset and the line just begun moves
    // it on, so it reads 1 and not 38.
    same.set(kYOffset, 37);
    ASSERT_TRUE(install(same, g_cold_raster));
    advance_to(1);
    r = live_raster();
    EXPECT_EQ(r.blank(), 0u);
    EXPECT_EQ(r.vblank_count(), 0u);
    EXPECT_EQ(r.y_offset(), 1u);
}

TEST_F(SourceGpuService, ReadoutLinesIn480iAndOtherwise)
{
    struct Case {
        u32 mode;
        s32 readout_field;
        u32 want[3];
    };
    // Only the two mode bits 0x20 and 0x04 together give the field-dependent readout. With field 1
    // the lines are 10 + 1 + 0 = 11, then 13 and 15. With either bit alone the field is ignored
    // and the lines follow one another from 10.
    const Case cases[] = {
        {0x24, 1, {11, 13, 15}}, // 480i: y_start + field + 2 * y_offset
        {0x24, 0, {10, 12, 14}},
        {0x20, 1, {10, 11, 12}}, // interlaced 240 lines: y_start + y_offset
        {0x04, 1, {10, 11, 12}},
    };
    for (const Case &c : cases) {
        reset_service();
        Raster start = before_line(16, 16, 256, 1, c.mode);
        start.set(kYStart, 10);
        start.set(kReadoutField, (u32)c.readout_field);
        ASSERT_TRUE(install(start, g_cold_raster));
        // From here the time moves one cycle at a time until the scanline changes, so each readout
        // line is read at the first cycle of its scanline.
        u64 cycle = 1;
        advance_to(cycle);
        for (u32 k = 0; k < 3; ++k) {
            const Raster r = live_raster();
            EXPECT_EQ(r.scanline(), 16 + k);
            EXPECT_EQ(r.readout_y(), c.want[k]) << "mode " << c.mode << " line " << k;
            while (live_raster().scanline() == 16 + k) advance_to(++cycle);
        }
    }
}

struct RequestCase {
    const char *name;
    // The line is the one being entered, end is where the display range closes, and blank is the
    // state before the step. With blank 0 and end equal to the line, the step itself begins the
    // blank.
    u32 line, end, blank, line0_seen;
    bool requested;
};

TEST_F(SourceGpuService, FrameRequestRules)
{
    const RequestCase cases[] = {
        {"blank begins at 240", 240, 240, 0, 1, true},
        {"blank begins before 232", 220, 220, 0, 1, false},
        {"line 256 after an early blank", 256, 200, 1, 1, true},
        {"line 256 without a line 0", 256, 200, 1, 0, false},
        {"last line of the field", 262, 256, 1, 1, true},
        {"an ordinary line", 100, 256, 0, 1, false},
    };
    for (const RequestCase &c : cases) {
        reset_service();
        ASSERT_TRUE(install(before_line(c.line, 16, c.end, c.blank), g_cold_raster));
        Service s = g_cold_service;
        s.set(kLine0Seen, c.line0_seen);
        ASSERT_TRUE(install(s));
        advance_to(1);
        const Service after = live_service();
        EXPECT_EQ(after.get(kRequestPending), c.requested ? 1u : 0u) << c.name;
        if (c.requested) {
            EXPECT_EQ(after.get64(kFrameRequest), 1u) << c.name;
        }
        // A pending request makes the next event immediate, so the scheduler goes to a boundary at
        // once. Without one the next service step at 128 is 127 cycles away from cycle 1.
        EXPECT_EQ(source_gpu_runtime_cycles_to_event(), c.requested ? 0u : 127u) << c.name;
        EXPECT_EQ(source_gpu_runtime_frame_return_due(), c.requested ? 1 : 0) << c.name;
    }
}

TEST_F(SourceGpuService, LineZeroIsSeenAndRequestsNothing)
{
    Raster r = before_line(1, 16, 256, 1);
    r.set(kScanline, 262);
    ASSERT_TRUE(install(r, g_cold_raster));
    advance_to(1);
    EXPECT_EQ(live_raster().scanline(), 0u);
    EXPECT_EQ(live_service().get(kLine0Seen), 1u);
    EXPECT_EQ(live_service().get(kRequestPending), 0u);
}

TEST_F(SourceGpuService, AfterAReturnTheNextRequestWaitsForTheWrap)
{
    ASSERT_TRUE(install(before_line(240, 16, 240, 0), g_cold_raster));
    Service s = g_cold_service;
    s.set(kLine0Seen, 1);
    ASSERT_TRUE(install(s));
    advance_to(1);
    ASSERT_EQ(source_gpu_runtime_frame_return_due(), 1);
    source_gpu_runtime_frame_return();
    Service after = live_service();
    EXPECT_EQ(after.get(kRequestPending), 0u);
    EXPECT_EQ(after.get(kLine0Seen), 0u);
    EXPECT_EQ(after.get(kFrameReturns), 1u);
    SourceGpuClock returned{};
    source_gpu_runtime_copy_return(&returned, nullptr);
    EXPECT_EQ(psx_le32_get(returned.bytes + PSX_RASTER_RECORD_BYTES + 40), 1u); // frame_returns

    // Lines 256 and 262 pass without a request; after line 0 the blank at 240 raises the next.
    bool wrapped = false;
    u32 last = live_raster().scanline();
    for (u64 cycle = 500; cycle < 800000; cycle += 500) {
        advance_to(cycle);
        const Raster r = live_raster();
        if (r.scanline() < last) wrapped = true;
        last = r.scanline();
        if (source_gpu_runtime_frame_return_due()) {
            EXPECT_TRUE(wrapped);
            EXPECT_EQ(r.scanline(), 240u);
            return;
        }
    }
    ADD_FAILURE() << "no second frame request";
}

// One GPU step covers 128 cycles and adds 256, so -10 becomes 246 and 250 stops at the cap of 256.
// A budget already above the cap is left as it is: 257 stays 257 and is not cut down.
TEST_F(SourceGpuService, BudgetGrowsTwoPerCycleUpToItsCap)
{
    struct Case {
        s32 before, after;
    };
    const Case cases[] = {{0, 256}, {-10, 246}, {-300, -44}, {250, 256}, {256, 256}, {257, 257}, {1000, 1000}};
    for (const Case &c : cases) {
        reset_service();
        Service s = g_cold_service;
        s.set(kBudget, (u32)c.before);
        ASSERT_TRUE(install(s));
        advance_to(128);
        EXPECT_EQ(live_service().sget(kBudget), c.after) << "from " << c.before;
    }
}

TEST_F(SourceGpuService, CyclesToEvent)
{
    Service s = g_cold_service;
    s.set64(kGpuDue, 100);
    s.set64(kDmaDue, 120);
    ASSERT_TRUE(install(s));
    set_cycle(30);
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 70u);
    set_cycle(100);
    // At its due cycle a step that has not yet run reports 1, not 0. Zero is kept for a pending
    // frame request, as the next lines show.
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 1u);
    set_cycle(30);
    s.set(kRequestPending, 1);
    ASSERT_TRUE(install(s));
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0u);
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0u);
    g_source_gpu_runtime_on = 0;
    // With the service off there is nothing to wait for, and the largest 32-bit value keeps it
    // from shortening any slice when a minimum is taken.
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0xFFFFFFFFu);
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0xFFFFFFFFu);
    EXPECT_EQ(source_gpu_runtime_ready(), -2);
    g_source_gpu_runtime_on = 1;
}

TEST_F(SourceGpuService, SliceDeadlineWithAndWithoutDmaActivity)
{
    // Quiet: the end of the service raster's line phase (2027 cycles from cold).
    set_cycle(7);
    // The service itself stays at cycle 0 and the query subtracts the CPU's lead, so 2027 - 7 =
    // 2020. With a watched interrupt enabled the step at 128 is nearer, giving 128 - 7 = 121. Bit
    // 2 is not watched and leaves the longer deadline.
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 2020u);
    // A watched interrupt enabled: the next service step bounds it too.
    for (u32 bit : {1u, 9u, 10u}) {
        i_mask = 1u << bit;
        EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 121u) << "bit " << bit;
    }
    i_mask = 1u << 2;
    EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 2020u);
}

// Each way into the service has to notice a clock behind 500 by itself, since any of them can be
// the first call after time has moved. The child processes keep the reversed clock to themselves,
// so the cases do not affect one another.
TEST_F(SourceGpuService, ReversedTimeStops)
{
    advance_to(500);
    EXPECT_EXIT(advance_to(499), ExitedWithCode(2), "\\[source-gpu-service\\] reversed device time at 499");
    EXPECT_EXIT(
        {
            set_cycle(499);
            source_gpu_runtime_gp1(0x01000000u);
        },
        ExitedWithCode(2), "reversed device time at 499");
    EXPECT_EXIT(
        {
            set_cycle(499);
            source_gpu_runtime_dma_write();
        },
        ExitedWithCode(2), "invalid DMA write time at 499");
}

} // namespace
} // namespace sgt
