// The FIFO timing model of the reference-timing path: credit, pacing, readiness, the cost model
// and its fatal stops.
#include "gpu/gpu_debug.h"
#include "source_test_util.h"

using ::testing::ExitedWithCode;

namespace {

// ---- power-on ----

TEST_F(SourceFifoTest, ValidProfileLeavesAnEmptyQueueClockedNow)
{
    // The fixture powers the GPU on at cycle 1000 with the profile set, so the queue's clock
    // starts there with no credit and no debt.
    EXPECT_EQ(source_gpu_queue_enabled, 1);
    EXPECT_EQ(source_gpu_config, 3);
    EXPECT_EQ(gpu_queue.count, 0u);
    EXPECT_EQ(gpu_queue.budget, 0);
    EXPECT_EQ(gpu_queue.last_cycle, 1000u);
}

// Plain TEST rather than TEST_F: the fixture would switch the model on, so this case does its own
// power-on and power-off.
TEST(SourceFifoOff, WithoutTheProfileWordsRunAtOnceAndNothingIsDue)
{
    source_power_on(false, 0);
    EXPECT_EQ(source_gpu_queue_enabled, 0);
    gpu_write_gp0(0xE1000005u);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u);
    // All ones means that no amount of elapsed time will produce an event; the open-read test
    // expects the same value.
    EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
    EXPECT_EQ(gpu_queue_has_space(), 1);
    source_power_off();
}

// ---- credit ----

TEST_F(SourceFifoTest, CreditIsTwoTicksPerCycleCappedAt256)
{
    // 100 idle cycles give 200 ticks, and 100 + 200 is cut to 256. A budget already above the cap,
    // such as 300, is neither raised nor cut. The INT32_MIN rows need the sum taken in more than
    // 32 bits: 2 * 2^30 ticks cancel the debt exactly.
    const struct {
        s32 budget;
        u64 idle;
        s32 expected;
    } cases[] = {
        {100, 100, 256},
        {100, 50, 200},
        {-300, 10, -280},
        {300, 5, 300},
        {0, 1ull << 40, 256},
        // A debt is paid back before anything is saved up, even over a span longer than the cap.
        {-1000, 300, -400},
        {-1000, 627, 254},
        {-1000, 628, 256},
        {INT32_MIN, 1ull << 30, 0},
        {INT32_MIN, 1ull << 40, 256},
    };
    for (const auto &c : cases) {
        gpu_queue.budget = c.budget;
        // Each case sets its own start cycle, because the service credits only the cycles since
        // last_cycle.
        gpu_queue.last_cycle = 5000;
        source_set_cycle(5000 + c.idle);
        gpu_queue_service();
        EXPECT_EQ(gpu_queue.budget, c.expected) << c.budget << " + " << c.idle;
        // The clock catches up fully even when the cap discards ticks, so idle time cannot be
        // credited later.
        EXPECT_EQ(gpu_queue.last_cycle, 5000 + c.idle);
    }
}

TEST_F(SourceFifoTest, WordWaitsWhileWorkIsOwed)
{
    gpu_queue.budget = -10;
    gpu_write_gp0(0xE1000007u);
    EXPECT_EQ(gpu_queue.count, 1u);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 0u);
    // A debt of 10 ticks at 2 per cycle takes 5 cycles.
    EXPECT_EQ(gpu_queue_cycles_to_event(), 5u);
    // Five cycles pay the debt back; the word runs and costs its 2 ticks.
    source_set_cycle(1005);
    gpu_queue_service();
    EXPECT_EQ(gpu_queue.count, 0u);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 7u);
    EXPECT_EQ(gpu_queue.budget, -2);
    // The queue is empty by now, yet the 2 ticks still owed count as an event, one cycle away.
    EXPECT_EQ(gpu_queue_cycles_to_event(), 1u);
}

// Even a word that costs nothing must clear the deadline. Zero is not above any cycle count, so
// the old deadline of 123456 cannot delay the next service.
TEST_F(SourceFifoTest, EnqueueClearsTheBusServiceDeadline)
{
    psx_next_service_cycle = 123456;
    gpu_write_gp0(0x00000000u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
}

TEST_F(SourceFifoTest, GpuResetAndCommandBufferResetRestartTheClock)
{
    // GP1 00h resets the GPU and 01h only the command buffer. Both must drop the debt and give no
    // credit for the 6000 cycles that passed: the budget is 0, not 256.
    for (u32 gp1 : {0x00000000u, 0x01000000u}) {
        gpu_queue.budget = -50;
        gpu_write_gp0(0xE1000001u);
        source_set_cycle(7000);
        gpu_write_gp1(gp1);
        EXPECT_EQ(gpu_queue.count, 0u) << gp1;
        EXPECT_EQ(gpu_queue.budget, 0) << gp1;
        EXPECT_EQ(gpu_queue.last_cycle, 7000u) << gp1;
        source_set_cycle(1000);
        // The queue's clock has to go back together with the guest clock, since a cycle below
        // last_cycle is a fatal stop.
        gpu_queue.last_cycle = 1000;
    }
}

// ---- cost model ----

s32 charge_of(std::initializer_list<u32> words)
{
    // The guest clock stands still during the call, so the budget moves only by what the words
    // cost. A word sent after one that costs ticks would stay queued behind the debt, so each list
    // may charge only at its last word.
    gpu_queue.budget = 0;
    for (u32 w : words) gpu_write_gp0(w);
    return -gpu_queue.budget;
}

TEST_F(SourceFifoTest, SimpleCommandsCost)
{
    full_draw_area();
    EXPECT_EQ(charge_of({0xE1000000u}), 2);
    EXPECT_EQ(charge_of({0x00000000u}), 0);
    EXPECT_EQ(charge_of({0xE3000000u}), 0);
    EXPECT_EQ(charge_of({0xE407FFFFu}), 0);
    EXPECT_EQ(charge_of({0xE5000000u}), 0);
    EXPECT_EQ(charge_of({0xE6000000u}), 2);
    EXPECT_EQ(charge_of({0x01000000u}), 2);
    // A0h costs its 2 ticks when the third word opens the transfer; the data words are free.
    EXPECT_EQ(charge_of({0xA0000000u, 0x00000000u}), 0);
    EXPECT_EQ(charge_of({0x00020002u}), 2);
    // State 2 lasts while image data is expected. The 2 x 2 block is four 16-bit pixels, so two
    // data words bring the state back to 0.
    EXPECT_EQ(gp0_state, 2);
    EXPECT_EQ(charge_of({0x7FFF7FFFu, 0x7FFF7FFFu}), 0);
    EXPECT_EQ(gp0_state, 0);
}

TEST_F(SourceFifoTest, FlatTriangleRowCostsOneTickPerPixelAndHalfMoreBlended)
{
    full_draw_area();
    // (0,0) (10,0) (0,1): one row of 10 pixels.
    EXPECT_EQ(charge_of({0x20FFFFFFu, 0x00000000u, 0x0000000Au, 0x00010000u}), 84 + 10);
    EXPECT_EQ(charge_of({0x22FFFFFFu, 0x00000000u, 0x0000000Au, 0x00010000u}), 84 + 15);
    // Mask checking counts like blending.
    gpu_queue.budget = 0;
    // This word bypasses charge_of, so the debt of the previous triangle has to be cleared first
    // or the mask setting would wait in the queue.
    gp0({0xE6000002u});
    EXPECT_EQ(charge_of({0x20FFFFFFu, 0x00000000u, 0x0000000Au, 0x00010000u}), 84 + 15);
}

TEST_F(SourceFifoTest, TriangleRowsOutsideTheAreaCostTwoEach)
{
    // Area rows 5..511: rows 0..4 of the triangle are outside.
    gp0({0xE3001400u, 0xE407FFFFu});
    // (0,0) (10,0) (0,10): rows 5..9 hold 5, 4, 3, 2, 1 pixels.
    EXPECT_EQ(charge_of({0x20FFFFFFu, 0x00000000u, 0x0000000Au, 0x000A0000u}), 84 + 5 * 2 + 15);
}

TEST_F(SourceFifoTest, PolylineSegmentsCostByTheirLongerSide)
{
    full_draw_area();
    EXPECT_EQ(charge_of({0x48FFFFFFu, 0x00000000u}), 0);
    // The segment (0,0)-(3,4) has a longer side of 4, at 2 ticks a step on top of the base 16.
    EXPECT_EQ(charge_of({0x00040003u}), 16 + 8);
    EXPECT_EQ(charge_of({0x00040403u}), 16); // 1,024 columns from the previous vertex
    EXPECT_EQ(charge_of({0x55555555u}), 0);
    EXPECT_EQ(gp0_state, 0);
    // Shaded: colour words are free, the vertex after a colour draws.
    EXPECT_EQ(charge_of({0x58FFFFFFu, 0x00000000u, 0x000000FFu}), 0);
    EXPECT_EQ(charge_of({0x00000005u}), 16 + 10);
}

TEST_F(SourceFifoTest, LinesFillsCopiesAndRectangles)
{
    full_draw_area();
    EXPECT_EQ(charge_of({0x40FFFFFFu, 0x00000000u, 0x00040003u}), 2 * 4 + 18);
    // The end point is 1,024 columns away, so only the base cost remains.
    EXPECT_EQ(charge_of({0x40FFFFFFu, 0x00000000u, 0x00000400u}), 18);
    // A width and height of 0 stand for the full 1024 x 512.
    EXPECT_EQ(charge_of({0x80000000u, 0x00000000u, 0x00000000u, 0x00000000u}), 2 * 1024 * 512 + 2);
    EXPECT_EQ(charge_of({0x80000000u, 0x00000000u, 0x00000000u, 0x00020003u}), 2 * 3 * 2 + 2);
    // Fill 17 wide, 3 high: per row 2 * 2 + 9.
    EXPECT_EQ(charge_of({0x02000000u, 0x00000000u, 0x00030011u}), 13 * 3 + 48);
    // A height of 0 leaves no rows to pay for, only the base 48.
    EXPECT_EQ(charge_of({0x02000000u, 0x00000000u, 0x00000011u}), 48);
    // 8 x 8 sprite: 8 * 8 + 18; blended adds (7 >> 1) - (0 >> 1) + 1 = 4 per row.
    EXPECT_EQ(charge_of({0x70FFFFFFu, 0x00000000u}), 64 + 18);
    EXPECT_EQ(charge_of({0x72FFFFFFu, 0x00000000u}), 8 * 12 + 18);
    // Entirely outside the area.
    EXPECT_EQ(charge_of({0x70FFFFFFu, 0x000007F8u}), 18);
}

TEST_F(SourceFifoTest, InterlaceSkippingCountsOnlyDrawnRows)
{
    full_draw_area();
    gpu_write_gp1(0x08000024u); // 480 lines, interlaced; field 0 is skipped
    ASSERT_EQ(interlace_field, 0u);
    EXPECT_EQ(charge_of({0x02000000u, 0x00000000u, 0x00020010u}), 11 + 48);
    // Starting one row lower still leaves one drawn row out of two, at 2 * 1 + 9 = 11 ticks for 16
    // pixels.
    EXPECT_EQ(charge_of({0x02000000u, 0x00010000u, 0x00020010u}), 11 + 48);
    // Drawing to the displayed area turns skipping off.
    gpu_queue.budget = 0;
    gp0({0xE1000400u});
    EXPECT_EQ(charge_of({0x02000000u, 0x00000000u, 0x00020010u}), 2 * 11 + 48);
}

TEST_F(SourceFifoTest, QuadHoldsTheWalkUntilItsFirstTriangleIsPaid)
{
    full_draw_area();
    gpu_queue.budget = 0;
    // (0,0) (8,0) (0,14) (0,2): first triangle 84 + 66, second 46 + 54.
    gp0({0x28FFFFFFu, 0x00000000u, 0x00000008u, 0x000E0000u, 0x00020000u});
    // Both triangles are charged at once, 150 + 100, and the floor of -100 marks the point where
    // only the second is still owed.
    EXPECT_EQ(gpu_queue.budget, -250);
    EXPECT_EQ(gpu_queue_quad_second, 100);
    EXPECT_EQ(gpu_walk_quad_pending, 1);
    EXPECT_EQ(gpu_walk_quad_floor, -100);
    // 74 cycles bring the budget to -250 + 148 = -102, just short of the floor; the 75th reaches
    // -100. No service call is made in between, so the readiness query has to account for the
    // elapsed time itself.
    source_set_cycle(1000 + 74);
    EXPECT_EQ(gpu_dma_walk_ready(), 0);
    source_set_cycle(1000 + 75);
    EXPECT_EQ(gpu_dma_walk_ready(), 1);
    EXPECT_EQ(gpu_walk_quad_pending, 0);
}

TEST_F(SourceFifoTest, WalkWaitsForQueuedWordsAndOpenCommands)
{
    full_draw_area();
    EXPECT_EQ(gpu_dma_walk_ready(), 1);
    gp0({0x20FFFFFFu});
    EXPECT_EQ(gpu_dma_walk_ready(), 0); // gathering arguments
    gp0({0x00000000u, 0x0000000Au, 0x00010000u});
    // A debt of one tick is enough to keep the next word in the queue.
    gpu_queue.budget = -1;
    gp0({0xE1000000u});
    EXPECT_EQ(gpu_dma_walk_ready(), 0); // a word is queued
}

TEST_F(SourceFifoTest, OpenReadStopsTheQueue)
{
    full_draw_area();
    gp0({0xC0000000u, 0x00000000u, 0x00010002u});
    ASSERT_EQ(vram_read_active, 1);
    gp0({0xE1000003u});
    EXPECT_EQ(gpu_queue.count, 1u);
    // Only reading the data out can unblock the queue, not time, so no event is due.
    EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
    // The block is 2 x 1 pixels, a single word, so one read closes the transfer.
    gpu_read_gpuread();
    source_set_cycle(1001);
    gpu_queue_service();
    EXPECT_EQ(gpu_queue.count, 0u);
}

TEST_F(SourceFifoTest, QueuedWordsRunWithTheirOwnSourceAddress)
{
    full_draw_area();
    gpu_queue.budget = -1;
    gpu_set_gp0_source(0x80010000u);
    gpu_write_gp0(0xE1000000u);
    // The address changes while the first word is still queued. That word must run with the
    // address it was queued under, and the newer one must survive for the next word.
    gpu_set_gp0_source(0x80020000u);
    source_set_cycle(1001);
    gpu_queue_service();
    EXPECT_EQ(gp0_cmd_source_addr, (s32)0x80010000u);
    EXPECT_EQ(gp0_next_source_addr, (s32)0x80020000u);
}

// ---- fatal stops ----

using SourceFifoDeathTest = SourceFifoTest;

TEST_F(SourceFifoDeathTest, ClockMovingBackwardsHalts)
{
    // The block runs in a child process, so its clock change and exit do not reach this one. 999
    // is one cycle before the power-on cycle.
    EXPECT_EXIT(
        {
            source_set_cycle(999);
            gpu_queue_service();
        },
        ExitedWithCode(1), "GPU queue clock moved backwards");
}

TEST_F(SourceFifoDeathTest, SeventeenthWordHalts)
{
    // With the clock still, the large debt holds back even free words; sixteen fit and the next
    // one halts.
    EXPECT_EXIT(
        {
            gpu_queue.budget = -100000;
            for (int i = 0; i < 17; i++) gpu_write_gp0(0x00000000u);
        },
        ExitedWithCode(1), "source GPU FIFO overflow");
}

TEST_F(SourceFifoDeathTest, ReferenceDrawingAtScaleTwoHalts)
{
    // The scale is raised only after the service is on, and the halt is expected once the
    // triangle's four words are in.
    EXPECT_EXIT(
        {
            source_service_on(1000);
            gr_set_scale(2);
            gpu_write_gp0(0x20FFFFFFu);
            gpu_write_gp0(0u);
            gpu_write_gp0(0x0000000Au);
            gpu_write_gp0(0x00010000u);
        },
        ExitedWithCode(1),
        "Source GPU triangle requires native software rendering without geometry enhancement");
}

TEST_F(SourceFifoDeathTest, ReferenceBlockWithAnotherRendererHalts)
{
    // The three words make a 16 x 1 fill, which shows that the renderer check covers blocks as
    // well as triangles.
    EXPECT_EXIT(
        {
            source_service_on(1000);
            gr_set_backend(GR_OPENGL);
            gpu_write_gp0(0x02000000u);
            gpu_write_gp0(0u);
            gpu_write_gp0(0x00010010u);
        },
        ExitedWithCode(1), "Source GPU block requires native software rendering without enhancement");
}

} // namespace
