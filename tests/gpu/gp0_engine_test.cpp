// The GP0 command engine: command lengths, halts, transfers, fills, copies, environment commands,
// polylines and GPUREAD.
#include <cstdlib>

#include "gpu/gpu_debug.h"
#include "gpu/gpu_internal.h"
#include "gpu_test_util.h"

using ::testing::ExitedWithCode;

namespace {

// ---- halts ----

using GpuHaltDeathTest = GpuTest;

TEST_F(GpuHaltDeathTest, UnknownOpcodeHaltsWithItsWord)
{
    // EXPECT_EXIT runs the write in a child process, so the halt ends the child with status 1 and
    // not the test run. The pattern is a regular expression matched against the child's stderr,
    // hence the escaped parentheses.
    EXPECT_EXIT(gpu_write_gp0(0xF0000000u), ExitedWithCode(1),
                "GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)");
}

TEST_F(GpuHaltDeathTest, Opcode1FHaltsAsUnimplemented)
{
    // 1Fh has its own message, so the test would fail if the opcode fell through to the
    // unknown-command halt.
    EXPECT_EXIT(gpu_write_gp0(0x1F000000u), ExitedWithCode(1),
                "GPU GP0 unimplemented command 0x1F \\(word 0x1F000000\\)");
}

TEST_F(GpuHaltDeathTest, UnknownGp1CommandHalts)
{
    EXPECT_EXIT(gpu_write_gp1(0x09000000u), ExitedWithCode(1),
                "GPU GP1 unknown command 0x09 \\(word 0x09000000\\)");
}

TEST_F(GpuHaltDeathTest, Gp1Command20hAndAboveHalts)
{
    // The message prints the whole word as well, so the low bit of 0x20000001 must survive the
    // decoding of the command number.
    EXPECT_EXIT(gpu_write_gp1(0x20000001u), ExitedWithCode(1),
                "GPU GP1 unknown command 0x20 \\(word 0x20000001\\)");
}

TEST_F(GpuHaltDeathTest, BadReferenceTimingProfileHalts)
{
    // The variable is set inside the child's statement, so it dies with the child and cannot reach
    // the gpu_init of later tests.
    EXPECT_EXIT(
        {
            setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2", 1);
            gpu_init();
        },
        ExitedWithCode(1), "invalid source GPU configuration");
}

TEST_F(GpuHaltDeathTest, ValidProfileWithoutInputRouteHalts)
{
    // This profile name is a valid one, and the refusal comes from the missing route file.
    // Unsetting the variable first keeps a value inherited from the caller's environment from
    // changing the outcome.
    EXPECT_EXIT(
        {
            setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", 1);
            unsetenv("PSX_INPUT_ROUTE_FILE");
            gpu_init();
        },
        ExitedWithCode(1), "invalid source GPU configuration");
}

// ---- command table ----

TEST(Gp0CommandTable, LengthsByOpcode)
{
    // The counts include the command word: 2Ch is 1 command, 4 vertices and 4 texture words, so 9,
    // and 3Ch adds three more colours, so 12. Polylines give -1 because a terminator ends them,
    // unknown opcodes give 0, and A0h and C0h count only the header, not the pixel data. 1Fh has a
    // length of 1 although executing it halts.
    const struct {
        u8 op;
        int words;
    } cases[] = {{0x00, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x24, 7}, {0x28, 5},  {0x2C, 9},
                 {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4},
                 {0x5F, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x70, 2}, {0x74, 3},
                 {0x78, 2}, {0x7C, 3}, {0x80, 4}, {0xA0, 3}, {0xC0, 3}, {0xE1, 1}, {0xEF, 1},
                 {0xF0, 0}, {0xFE, 0}, {0xFF, 1}};
    for (const auto &c : cases) EXPECT_EQ(gp0_command_word_count(c.op), c.words) << (int)c.op;
}

// ---- CPU-to-VRAM ----

TEST_F(GpuTest, ThreeByOneUploadTakesTwoWordsAndIgnoresTrailingHalf)
{
    // Two pixels travel in each word, so 3 x 1 pixels need 2 words, and the upper half of the last
    // one (0x4444) is padding that must not land at x 13.
    gp0({0xA0000000u, (5u << 16) | 10u, (1u << 16) | 3u});
    EXPECT_EQ(gpu_dma_vram_upload_words(), 2u);
    gp0({0x22221111u});
    // State 2 is the engine waiting for upload data, and 0 means that the next word is read as a
    // command.
    EXPECT_EQ(gp0_state, 2);
    gp0({0x44443333u});
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(gpu_dma_vram_upload_words(), 0u);
    EXPECT_EQ(vram_at(10, 5), 0x1111);
    EXPECT_EQ(vram_at(11, 5), 0x2222);
    EXPECT_EQ(vram_at(12, 5), 0x3333);
    EXPECT_EQ(vram_at(13, 5), 0x0000);
    // The renderer hears of the finished upload once, with the full rectangle as x, y, width and
    // height.
    const auto commits = recorded("vram_transfer_in");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].args, (std::vector<long long>{10, 5, 3, 1}));
    // The next word is a new command again.
    gp0({0xE6000001u});
    EXPECT_EQ(recorded("set_mask_bits").size(), 1u);
}

TEST_F(GpuTest, UploadSizeZeroMeansWholeVram)
{
    gp0({0xA0000000u, 0u, 0u});
    // A zero size stands for the maximum, 1024 x 512 pixels, and two pixels per word make 262144
    // words.
    EXPECT_EQ(gpu_dma_vram_upload_words(), 262144u);
}

TEST_F(GpuTest, UploadWrapsAtTheRightEdge)
{
    gp0({0xA0000000u, (7u << 16) | 1020u, (1u << 16) | 8u});
    // Word i carries pixel values 2i + 1 (low half) and 2i + 2 (high half), so the eight pixels
    // are numbered 1 to 8 in transfer order.
    for (u32 i = 0; i < 4; i++) gp0({((2 * i + 2) << 16) | (2 * i + 1)});
    const int expected_x[8] = {1020, 1021, 1022, 1023, 0, 1, 2, 3};
    for (int i = 0; i < 8; i++) EXPECT_EQ(vram_at(expected_x[i], 7), i + 1) << i;
    EXPECT_EQ(vram_at(4, 7), 0);
}

TEST_F(GpuTest, UploadSkipsMaskedPixelsButAdvances)
{
    // The pixel at x 1 already has bit 15 set, and E6h bit 1 protects such pixels. The low half,
    // 0xAAAA, is written at x 0, while the high half, 0x7777, is used up on the protected pixel
    // and dropped.
    gpu_get_vram()[0 * 1024 + 1] = 0x8001;
    gp0({0xE6000002u, 0xA0000000u, 0u, (1u << 16) | 2u, 0x7777AAAAu});
    EXPECT_EQ(vram_at(0, 0), 0xAAAA);
    EXPECT_EQ(vram_at(1, 0), 0x8001);
}

TEST_F(GpuTest, UploadForcesMaskBitWhenSetMaskIsOn)
{
    // E6h bit 0 adds bit 15 to what is written, so 0x0001 is stored as 0x8001.
    gp0({0xE6000001u, 0xA0000000u, 0u, (1u << 16) | 2u, 0x00020001u});
    EXPECT_EQ(vram_at(0, 0), 0x8001);
    EXPECT_EQ(vram_at(1, 0), 0x8002);
}

TEST_F(GpuTest, UploadBracketOpensAndClosesTheRendererUpload)
{
    // The upload opens as soon as the header is complete, before data arrives, and the single data
    // word of this 2 x 1 transfer closes it.
    gp0({0xA0000000u, 0u, (1u << 16) | 2u});
    ASSERT_EQ(recorded("vram_upload_open").size(), 1u);
    EXPECT_EQ(recorded("vram_upload_open")[0].args[0], 1);
    gp0({0x00020001u});
    ASSERT_EQ(recorded("vram_upload_open").size(), 2u);
    EXPECT_EQ(recorded("vram_upload_open")[1].args[0], 0);
}

TEST_F(GpuTest, CommandBufferResetClosesAnOpenUpload)
{
    // A 2 x 2 upload needs two data words and gets one, so the GP1 reset arrives in mid-transfer.
    // The renderer must still be told to close, or it would keep waiting for pixels.
    gp0({0xA0000000u, 0u, (2u << 16) | 2u, 0x11111111u});
    gpu_write_gp1(0x01000000u);
    EXPECT_EQ(gp0_state, 0);
    EXPECT_EQ(gpu_dma_vram_upload_words(), 0u);
    EXPECT_EQ(recorded("vram_upload_open").back().args[0], 0);
}

// ---- fill and copy ----

TEST_F(GpuTest, FillRoundsXDownAndWidthUpToSixteen)
{
    // Fills work in blocks of 16 pixels across: x 5 goes down to 0 and width 1 up to 16, while y 3
    // and height 2 stay exact. The 24-bit white becomes 0x7FFF at five bits per channel.
    gp0({0x02FFFFFFu, (3u << 16) | 5u, (2u << 16) | 1u});
    const auto fills = recorded("fill_rect");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].args, (std::vector<long long>{0, 3, 16, 2, 0x7FFF}));
}

TEST_F(GpuTest, CopyDecodesSizesWithZeroAsMaximum)
{
    // The arguments are source, destination and size, each with x or width in the low half. A size
    // word of 0 means 1024 x 512.
    gp0({0x80000000u, (2u << 16) | 1u, (4u << 16) | 3u, 0u});
    const auto copies = recorded("copy_rect");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].args, (std::vector<long long>{1, 2, 3, 4, 1024, 512}));
}

// ---- environment ----

TEST_F(GpuTest, DrawOffsetIsSignExtendedFromElevenBits)
{
    // The 22 set bits form two 11-bit fields of 0x7FF, and each reads as -1 once sign-extended.
    gp0({0xE5000000u | 0x003FFFFFu});
    GpuDrawAreaInfo area;
    gpu_get_draw_area(&area);
    EXPECT_EQ(area.offset_x, -1);
    EXPECT_EQ(area.offset_y, -1);
    ASSERT_EQ(recorded("set_draw_offset").size(), 1u);
    EXPECT_EQ(recorded("set_draw_offset")[0].args, (std::vector<long long>{-1, -1}));
}

TEST_F(GpuTest, TexturePageNeverSetsTextureDisable)
{
    // Bit 11 asks for texture disable and must have no effect. The mask 0x87FF covers GPUSTAT bits
    // 0-10 and 15, so the comparison also proves that bit 15 stays clear.
    gp0({0xE1000000u | (1u << 11) | 0x1FFu});
    EXPECT_EQ(texture_disable, 0u);
    EXPECT_EQ(gpu_read_gpustat() & 0x87FFu, 0x1FFu);
}

TEST_F(GpuTest, DrawAreaKeepsTenBitsOfY)
{
    // 600 needs ten bits. With nine it would come back as 88.
    gp0({0xE3000000u | (600u << 10) | 7u});
    GpuDrawAreaInfo area;
    gpu_get_draw_area(&area);
    EXPECT_EQ(area.top, 600);
    EXPECT_EQ(area.left, 7);
    EXPECT_EQ(recorded("set_draw_area")[0].args, (std::vector<long long>{7, 600, 0, 0}));
}

TEST_F(GpuTest, MaskAndWindowReachTheRenderer)
{
    gp0({0xE6000003u, 0xE2012345u});
    // The first argument is the set-mask bit and the second the check-mask bit, and GPUSTAT shows
    // them as bits 11 and 12.
    EXPECT_EQ(recorded("set_mask_bits")[0].args, (std::vector<long long>{1, 1}));
    EXPECT_EQ(recorded("set_texture_window")[0].args, (std::vector<long long>{0x12345}));
    EXPECT_EQ(gpu_read_gpustat() & 0x1800u, 0x1800u);
}

// ---- polylines ----

TEST_F(GpuTest, MonochromePolylineTakesFirstTerminatorAsSecondVertex)
{
    // A line needs two vertices, so the first 0x50005000 is taken as a vertex, and only the one
    // after a complete segment ends the polyline.
    gp0({0x48000000u | 0x0000F8u, (10u << 16) | 20u, 0x50005000u, (30u << 16) | 40u,
         0x50005000u});
    EXPECT_EQ(gp0_state, 0);
    const auto lines = recorded("draw_line");
    ASSERT_EQ(lines.size(), 2u);
    // 0x50005000 decodes to (0, 0): bits 0-10 and 16-26 of 0x5000 are 0.
    EXPECT_EQ(lines[0].args, (std::vector<long long>{20, 10, 0, 0, 0x1F}));
    EXPECT_EQ(lines[1].args, (std::vector<long long>{0, 0, 40, 30, 0x1F}));
}

TEST_F(GpuTest, ShadedPolylineEndsOnlyInAColourPositionAfterASegment)
{
    // The first 0x50005000 stands where a colour is expected before any segment: a colour.
    gp0({0x58000000u | 0xF8u, 0u, 0x50005000u, 5u});
    // One segment is complete and the engine, in state 4, waits for a colour or the terminator.
    EXPECT_EQ(gp0_state, 4);
    gp0({0x50005000u});
    EXPECT_EQ(gp0_state, 0);
    const auto lines = recorded("draw_shaded_line");
    ASSERT_EQ(lines.size(), 1u);
    // 0x50005000 as a colour: green (bits 11-15) is 10, red and blue 0.
    EXPECT_EQ(lines[0].args, (std::vector<long long>{0, 0, 0x1F, 5, 0, 10 << 5}));
}

TEST_F(GpuTest, OversizedPolylineSegmentIsSkippedButMovesThePreviousVertex)
{
    // The vertices are at x -1000, 1000 and 1010. The first segment spans 2000 and is dropped, but
    // the second still starts at 1000. 0x55555555 also ends a polyline.
    gp0({0x48000000u, (u32)(-1000 & 0x7FF), 1000u, 1010u, 0x55555555u});
    const auto lines = recorded("draw_line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args, (std::vector<long long>{1000, 0, 1010, 0, 0}));
}

TEST_F(GpuTest, PolylineAppliesTheDrawOffset)
{
    gp0({0xE5000000u | (3u << 11) | 2u, 0x48000000u, 0u, 1u, 0x55555555u});
    EXPECT_EQ(recorded("draw_line")[0].args, (std::vector<long long>{2, 3, 3, 3, 0}));
}

// ---- GPUREAD ----

TEST_F(GpuTest, OneByOneReadReturnsRightNeighbourInHighHalf)
{
    // The rectangle holds one pixel, yet a word carries two, so the high half comes from x 5,
    // outside the rectangle. GPUSTAT bit 27 is set only while the word is waiting.
    gpu_get_vram()[9 * 1024 + 4] = 0x1234;
    gpu_get_vram()[9 * 1024 + 5] = 0x5678;
    gp0({0xC0000000u, (9u << 16) | 4u, (1u << 16) | 1u});
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 1u << 27);
    EXPECT_EQ(gpu_read_gpuread(), 0x56781234u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
}

TEST_F(GpuTest, ReadWithoutTransferReturnsTheLatchRepeatedly)
{
    // With no transfer open, GPUREAD returns the latch that GP1 10h filled, and reading does not
    // empty it.
    gpu_write_gp1(0x10000007u);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST_F(GpuTest, ReadWalksRowsOfTheRectangle)
{
    u16 *v = gpu_get_vram();
    v[0] = 1;
    v[1] = 2;
    v[1024] = 3;
    v[1025] = 4;
    gp0({0xC0000000u, 0u, (2u << 16) | 2u});
    EXPECT_EQ(gpu_read_gpuread(), 0x00020001u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00040003u);
    EXPECT_EQ(vram_read_active, 0);
}

// ---- counters, ranks and reset ----

TEST_F(GpuTest, StatisticsAndRankSurviveAReset)
{
    // 0xFFFF means outside a list, so the two nodes move the rank to 0 and then to 1.
    gp0_ot_rank = 0xFFFF;
    gp0({0x00000000u, 0xE1000000u, 0x02000000u, 0u, 0u});
    gpu_set_gp0_linked_list_node(0x80010000u, 0);
    gpu_set_gp0_linked_list_node(0x80010004u, 0);
    const u64 words = gpu_get_gp0_count();
    gpu_write_gp1(0x00000000u);
    u64 nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(gpu_get_gp0_count(), words);
    // Lower bounds are enough here, so the test does not depend on the counters starting at zero.
    EXPECT_GE(nop, 1u);
    EXPECT_GE(fill, 1u);
    EXPECT_GE(env, 1u);
    EXPECT_GE(gpu_get_opcode_count(0xE1), 1u);
    EXPECT_EQ(gp0_ot_rank, 1);
}

TEST_F(GpuTest, ResetDoesNotTellTheRendererTheDrawArea)
{
    gp0({0xE3000000u | (5u << 10) | 5u});
    // Dropping the calls made by the E3h command leaves only those of the reset itself.
    clear_recorded_calls();
    gpu_write_gp1(0x00000000u);
    EXPECT_TRUE(recorded("set_draw_area").empty());
    EXPECT_EQ(recorded("init").size(), 1u);
    GpuDrawAreaInfo area;
    gpu_get_draw_area(&area);
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.top, 0);
}

TEST_F(GpuTest, ResetKeepsVramButPowerOnClearsIt)
{
    gpu_get_vram()[100] = 0x1234;
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_get_vram()[100], 0x1234);
    gpu_init();
    EXPECT_EQ(gpu_get_vram()[100], 0);
}

TEST_F(GpuTest, LinkedListRankStartsFromNoList)
{
    gp0_ot_rank = 0xFFFF; // outside a list
    // A node with a second argument of 3 leaves the rank alone, and one with 0 advances it, from
    // 0xFFFF to 0.
    gpu_set_gp0_linked_list_node(0, 3);
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
    gpu_set_gp0_linked_list_node(0, 0);
    EXPECT_EQ(gp0_ot_rank, 0);
}

TEST_F(GpuTest, SourceAddressIsTakenAtTheCommandWord)
{
    gpu_set_gp0_source(0x80001000u);
    // 20h takes four words, so the next write is an argument, and the address set before it must
    // not replace that of the command.
    gpu_write_gp0(0x20000000u);
    gpu_set_gp0_source(0x80001004u);
    gpu_write_gp0(0u);
    EXPECT_EQ(gp0_cmd_source_addr, (s32)0x80001000u);
}

} // namespace
