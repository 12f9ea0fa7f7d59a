// The MDEC as the guest drives it: the status word, command reception, the control port, output
// reads, the DMA word interface and the activity queries.
#include <cstring>

#include "mdec_harness.h"

namespace {

using namespace mdec_test;
using mdec::record;

// A 24-bit decode of one DC-only macroblock: 768 bytes of output.
std::vector<u32> one_macroblock_24()
{
    return decode_words(mdec::kDepth24, {rle(0), kEob, rle(0), kEob, rle(0), kEob, rle(0), kEob, rle(0), kEob,
                                         rle(0), kEob});
}

// Reads n 32-bit words through the data port and drops them. Callers keep n within the pending
// output, since a read from empty output counts as an underflow.
void read_words(u32 n)
{
    for (u32 i = 0; i < n; i++)
        mdec_read(kDataPort);
}

using MdecStatus = MdecTest;

TEST_F(MdecStatus, IdleAfterInitAndAfterAControlReset)
{
    // Bits 16 to 18 hold 4, bits 25 and 26 hold the depth 3 for 15-bit output, the top bit says
    // that there is no output, and a low half of 0xFFFF means that no parameters are awaited.
    EXPECT_EQ(status(), 0x8604FFFFu);
    // Announces three parameter words and sends none, so the device is left collecting with a
    // changed output format.
    port_write({decode_command(mdec::kDepth4, 3, true, true)});
    EXPECT_NE(status(), 0x8604FFFFu);
    mdec_write(kStatusPort, 0x80000000u);
    EXPECT_EQ(status(), 0x8604FFFFu);
    // Reading the status also stores the answer in the record.
    EXPECT_EQ(record.last_status, 0x8604FFFFu);
}

TEST_F(MdecStatus, WhileCollectingTheLowBitsCountTheWordsStillToComeMinusOne)
{
    // Bit 30 enables the input request; without it the request bit would not appear in the status
    // below.
    mdec_write(kStatusPort, 1u << 30);
    port_write({decode_command(mdec::kDepth8, 5)});
    // Five words are still to come, so the low half reads 4. The 1 at bit 25 is the 8-bit depth.
    EXPECT_EQ(status(), kNoOutput | kBusy | kDataInRequest | 1u << 25 | 4u << 16 | 4u);
    port_write({0xFE00FE00u, 0xFE00FE00u});
    EXPECT_EQ(status() & 0xFFFF, 2u);
    port_write({0xFE00FE00u});
    EXPECT_EQ(status() & 0xFFFF, 1u);
    port_write({0xFE00FE00u});
    EXPECT_EQ(status() & 0xFFFF, 0u) << "one word to come";
    port_write({0xFE00FE00u});
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu) << "the command ran";

    // One table of 64 bytes is 16 words, hence 15.
    port_write({quant_command(false)});
    EXPECT_EQ(status() & 0xFFFF, 15u);
    port_write({scale_command()});
    EXPECT_EQ(status() & 0xFFFF, 14u) << "a command word is only a parameter here";
}

TEST_F(MdecStatus, PendingOutputSetsInputFullAndBusyOnlyAbove128Bytes)
{
    port_write(one_macroblock_24());
    // Reads 142 words and leaves 200 bytes, which is above the limit of 128.
    read_words((768 - 200) / 4);
    EXPECT_EQ(status() & (kNoOutput | kInputFull | kBusy | kDataInRequest | kDataOutRequest), kInputFull | kBusy);
    // Leaves 100 bytes: the busy bit clears, while input-full stays set as long as output is
    // pending.
    read_words(100 / 4);
    EXPECT_EQ(status() & (kNoOutput | kInputFull | kBusy | kDataInRequest | kDataOutRequest), kInputFull);

    // Enables both requests. With output pending only the output request shows; the input request
    // appears once the last 100 bytes are read.
    mdec_write(kStatusPort, 0x60000000u);
    EXPECT_EQ(status() & (kNoOutput | kInputFull | kBusy | kDataInRequest | kDataOutRequest),
              kInputFull | kDataOutRequest);
    read_words(100 / 4);
    EXPECT_EQ(status() & (kNoOutput | kInputFull | kBusy | kDataInRequest | kDataOutRequest),
              kNoOutput | kDataInRequest);
}

TEST_F(MdecStatus, ReportsTheLatchedOutputFormat)
{
    // Command 7 takes no parameters, so this word does nothing but set the format. Depth, signed
    // flag and bit 15 sit at bits 27, 26 and 25 of the command and two places lower in the status.
    port_write({7u << 29 | 2u << 27 | 1u << 26 | 1u << 25});
    EXPECT_EQ(status() & 0x07FF0000u, 2u << 25 | 1u << 24 | 1u << 23 | 4u << 16);
}

using MdecReception = MdecTest;

TEST_F(MdecReception, AWordThatCompletesACommandWithItsLowHalfLosesItsHighHalf)
{
    const s16 *m = dct_matrix();
    std::vector<u32> words = scale_words(m);
    words.pop_back(); // M[62] and M[63] still to come
    port_write(words);
    // Arrange for one halfword to be missing, as a restored state can leave it.
    record.input[62] = static_cast<u16>(m[62]);
    // 63 of the 64 halfwords are in, so the next word's low half completes the table.
    record.input_count = 63;
    // A marker just past the 64 halfwords of the command, to reveal whether the high half gets
    // stored.
    record.input[64] = 0x1234;
    mdec_write(kDataPort, 0xABCD0000u | static_cast<u16>(-800));
    EXPECT_EQ(record.busy, 0);
    // -800 >> 3 = -100, in the last entry, which the transposition leaves in its place.
    EXPECT_EQ(record.scale_table[7 * 8 + 7], static_cast<s16>(-800 >> 3));
    EXPECT_EQ(record.input[64], 0x1234) << "the high half is dropped, not stored";
    mdec_write(kDataPort, quant_command(false));
    EXPECT_EQ(status() & 0xFFFF, 15u) << "the next word is a command";
}

TEST_F(MdecReception, TheBlockPathTakesOnlyTheWordsACommandStillNeeds)
{
    // The command expects 4 words, or 8 halfwords. Setting the count to 5 leaves three to come.
    port_write({decode_command(mdec::kDepth8, 4), 0xFE00FE00u});
    // Arrange for one and a half words to be missing, as a restored state can leave it.
    record.input_count = 5;
    record.input[8] = 0x1234;
    const u32 words[4] = {0xAAAABBBBu, 0xFE00CCCCu, quant_command(false), 0};
    // Only two words are needed; the second completes the command with its low half.
    EXPECT_EQ(mdec_dma_write_words(words, 4), 2u);
    EXPECT_EQ(record.decode_input_end, 8u);
    // The low half of each word is stored before its high half.
    EXPECT_EQ(record.input[5], 0xBBBB);
    EXPECT_EQ(record.input[6], 0xAAAA);
    EXPECT_EQ(record.input[7], 0xCCCC);
    EXPECT_EQ(record.input[8], 0x1234) << "the high half is dropped, not stored";
    EXPECT_EQ(record.busy, 0);
    EXPECT_EQ(mdec_dma_write_words(words + 2, 1), 0u) << "the decode's output waits to be read";
    // The data port accepts the word that the block path just refused, even though output is still
    // pending.
    mdec_write(kDataPort, words[2]);
    EXPECT_EQ(status() & 0xFFFF, 15u) << "the word after the command is a new command";
}

TEST_F(MdecReception, ADecodeOfZeroWordsTakesNoneAndTheNextWordIsACommand)
{
    port_write({decode_command(mdec::kDepth24, 0)});
    EXPECT_EQ(record.busy, 0);
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
    // A decode without input is not counted.
    EXPECT_EQ(mdec_get_decode_count(), 0u);
    u8 luma[64];
    for (u32 i = 0; i < 64; i++)
        luma[i] = static_cast<u8>(i * 3 + 1);
    port_write(quant_words(luma, nullptr));
    EXPECT_EQ(std::memcmp(record.luma_table, luma, 64), 0);
}

TEST_F(MdecReception, CommandsZeroAndFourToSevenDoNothingButLatchTheFormat)
{
    for (u32 command : {0u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(command);
        // The low 16 bits would be a parameter count for a command that takes parameters; busy
        // staying 0 shows that they are ignored here. Bit 26 is the signed flag checked below.
        port_write({command << 29 | 0xFFFFu | 1u << 26});
        EXPECT_EQ(record.busy, 0);
        EXPECT_EQ(record.output_signed, 1);
        EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
        // The entries are still 1, the value they have when each test starts, so no upload took
        // place.
        for (u32 i = 0; i < 64; i++)
            ASSERT_EQ(record.luma_table[i], 1);
    }
    EXPECT_EQ(mdec_get_decode_count(), 0u);
}

TEST_F(MdecReception, QuantisationWithoutChromaCopiesTheNewLumaTable)
{
    u8 luma[64], chroma[64], second[64];
    for (u32 i = 0; i < 64; i++) {
        luma[i] = static_cast<u8>(i);
        // The two tables differ at each index, so loading one in place of the other would be
        // noticed.
        chroma[i] = static_cast<u8>(200 - i);
        second[i] = static_cast<u8>(i * 7);
    }
    port_write(quant_words(luma, chroma));
    EXPECT_EQ(std::memcmp(record.luma_table, luma, 64), 0);
    EXPECT_EQ(std::memcmp(record.chroma_table, chroma, 64), 0);
    // The chroma table from the first upload must not survive; both tables now hold the second
    // one.
    port_write(quant_words(second, nullptr));
    EXPECT_EQ(std::memcmp(record.luma_table, second, 64), 0);
    EXPECT_EQ(std::memcmp(record.chroma_table, second, 64), 0);
}

TEST_F(MdecReception, TheScaleTableIsStoredTransposedAndShiftedRightByThree)
{
    s16 m[64];
    // The signs alternate so that the shift is tested on negative values, and the largest
    // magnitude, 63 * 517 + 3 = 32574, still fits in 16 bits.
    for (int i = 0; i < 64; i++)
        m[i] = static_cast<s16>((i % 2 ? -1 : 1) * (i * 517 + 3));
    port_write(scale_words(m));
    for (int f = 0; f < 8; f++)
        for (int p = 0; p < 8; p++)
            EXPECT_EQ(record.scale_table[p * 8 + f], m[f * 8 + p] >> 3) << f << "," << p;
    EXPECT_EQ(record.scale_table[3 * 8], -195) << "M[3] = -1554: the shift rounds down";
}

TEST_F(MdecReception, TablesSurviveAControlReset)
{
    u8 luma[64], chroma[64];
    for (u32 i = 0; i < 64; i++) {
        luma[i] = static_cast<u8>(i + 2);
        chroma[i] = static_cast<u8>(i + 9);
    }
    port_write(quant_words(luma, chroma));
    port_write(scale_words(dct_matrix()));
    // One colour macroblock in which some blocks have AC values, so the output depends on more
    // than the DC entries of the tables.
    const std::vector<u16> stream{rle(20), rle(5, 1), kEob, rle(-7), kEob, rle(60), rle(-9, 2), kEob,
                                  rle(1),  kEob,      rle(0), kEob,   rle(3), kEob};
    port_write(decode_words(mdec::kDepth24, stream));
    const std::vector<u8> before = port_read_all();
    mdec_write(kStatusPort, 0x80000000u);
    EXPECT_EQ(std::memcmp(record.luma_table, luma, 64), 0);
    EXPECT_EQ(std::memcmp(record.chroma_table, chroma, 64), 0);
    // No table is sent again. Equal output also shows that the scale table was kept, which is not
    // compared directly.
    port_write(decode_words(mdec::kDepth24, stream));
    EXPECT_EQ(port_read_all(), before);
}

TEST_F(MdecReception, AControlResetClearsTheRecordButKeepsBuffersAndTables)
{
    mdec_write(kStatusPort, 0x60000000u);
    port_write(one_macroblock_24());
    read_words(3);
    // Leaves a decode waiting for its nine words, so that the reset has a command and a busy state
    // to clear.
    mdec_write(kDataPort, decode_command(mdec::kDepth24, 9));
    mdec_debug_dma_in_end(nullptr, 17);
    u16 *const input = record.input;
    u8 *const output = record.output;
    const u32 input_capacity = record.input_capacity, output_capacity = record.output_capacity;
    // The reset bit and the output enable come in one write. The enable bits must be applied after
    // the reset, since the output request ends up on and the input request, enabled earlier, ends
    // up off.
    mdec_write(kStatusPort, 0x80000000u | 1u << 29);
    EXPECT_EQ(record.command, 0u);
    EXPECT_EQ(record.busy, 0);
    EXPECT_EQ(record.output_size, 0u);
    EXPECT_EQ(record.output_pos, 0u);
    EXPECT_EQ(record.dma_in_words, 0u);
    EXPECT_EQ(record.dma_out_words, 0u);
    EXPECT_EQ(record.decode_macroblocks, 0u);
    // Zero until the status is next read.
    EXPECT_EQ(record.last_status, 0u);
    EXPECT_EQ(record.output_depth, mdec::kDepth15);
    EXPECT_EQ(record.current_block, 4);
    EXPECT_EQ(record.enable_dma_out, 1);
    EXPECT_EQ(record.enable_dma_in, 0);
    EXPECT_EQ(record.input, input);
    EXPECT_EQ(record.output, output);
    EXPECT_EQ(record.input_capacity, input_capacity);
    EXPECT_EQ(record.output_capacity, output_capacity);
}

using MdecOutput = MdecTest;

TEST_F(MdecOutput, ThreePendingBytesComeInTheLowBitsAndDrainTheOutput)
{
    port_write(decode_words(mdec::kDepth4, {rle(40), kEob})); // 32 bytes
    ASSERT_EQ(record.output_size, 32u);
    record.output[29] = 0x11;
    record.output[30] = 0x22;
    record.output[31] = 0x33;
    // Moves the read position so that only the three marked bytes are left.
    record.output_pos = 29;
    EXPECT_EQ(mdec_read(kDataPort), 0x00332211u);
    // Draining the output sets both size and position back to 0.
    EXPECT_EQ(record.output_size, 0u);
    EXPECT_EQ(record.output_pos, 0u);
    EXPECT_TRUE(status() & kNoOutput);
}

TEST_F(MdecOutput, TheBlockReadStoresTheShortLastWordToo)
{
    port_write(decode_words(mdec::kDepth4, {rle(40), kEob}));
    record.output[30] = 0xAA;
    record.output[31] = 0xBB;
    // 32 - 22 = 10 bytes.
    record.output_pos = 22; // two whole words and two bytes pending
    u32 out[4] = {9, 9, 9, 9};
    // Asks for four words and gets three. The short one is filled up with zeros, and the fourth
    // slot keeps its marker 9.
    EXPECT_EQ(mdec_dma_read_words(out, 4), 3u);
    EXPECT_EQ(out[2], 0x0000BBAAu);
    EXPECT_EQ(out[3], 9u);
    EXPECT_EQ(record.dma_out_words, 3u);
    EXPECT_FALSE(mdec_dma_read_ready());
}

TEST_F(MdecOutput, AnEmptyReadAnswersZeroAndCountsAnUnderflow)
{
    EXPECT_EQ(mdec_read(kDataPort), 0u);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    EXPECT_EQ(record.dma_read_underflows, 2u);
    EXPECT_EQ(record.dma_out_words, 2u);
    u32 out[4];
    // The block read, unlike the two single reads above, moves nothing on empty output and leaves
    // both counters alone.
    EXPECT_EQ(mdec_dma_read_words(out, 4), 0u);
    EXPECT_EQ(record.dma_read_underflows, 2u);
    EXPECT_EQ(record.dma_out_words, 2u);
}

TEST_F(MdecOutput, ADecodeResetsTheOutputCounters)
{
    // An underflow, so that both counters are nonzero before the decode clears them.
    mdec_read(kDataPort);
    port_write(one_macroblock_24());
    EXPECT_EQ(record.dma_read_underflows, 0u);
    EXPECT_EQ(record.dma_out_words, 0u);
    EXPECT_EQ(port_read_all().size(), 768u);
    // 768 / 4 words; reads through the port count here as well as DMA reads.
    EXPECT_EQ(record.dma_out_words, 192u);
}

TEST_F(MdecOutput, ANewDecodeDiscardsUnreadOutput)
{
    port_write(one_macroblock_24());
    read_words(10);
    port_write(decode_words(mdec::kDepth8, {rle(8), kEob}));
    EXPECT_EQ(port_read_all().size(), 64u);
}

using MdecDma = MdecTest;

TEST_F(MdecDma, BlockInputStopsAfterADecodesLastWordUntilTheOutputIsRead)
{
    std::vector<u32> words = one_macroblock_24();
    const u32 decode_length = static_cast<u32>(words.size());
    u8 luma[64];
    std::memset(luma, 5, sizeof luma);
    const std::vector<u32> tables = quant_words(luma, nullptr);
    words.insert(words.end(), tables.begin(), tables.end());

    // The table upload follows directly in the same buffer, yet the call takes only the words up
    // to the end of the decode.
    EXPECT_EQ(mdec_dma_write_words(words.data(), static_cast<u32>(words.size())), decode_length);
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_write_words(words.data() + decode_length, 5), 0u);
    EXPECT_EQ(mdec_dma_read_ready(), 1);

    u32 out[192];
    EXPECT_EQ(mdec_dma_read_words(out, 100), 100u);
    // Reading part of the output is not enough; 92 words are still pending.
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_read_words(out, 192), 92u);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    // The caller resumes at the first word that was not taken, and the upload now goes in whole.
    EXPECT_EQ(mdec_dma_write_words(words.data() + decode_length, static_cast<u32>(tables.size())), tables.size());
    EXPECT_EQ(record.luma_table[63], 5);
}

TEST_F(MdecDma, WriteReadinessFollowsTheCollectingState)
{
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    mdec_dma_write_word(decode_command(mdec::kDepth15, 2));
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    // Set by hand, because the last parameter normally runs its command at once and this state
    // would not be seen.
    record.input_count = record.expected_halfwords; // all parameters in, not yet run
    EXPECT_EQ(mdec_dma_write_ready(), 0);
}

TEST_F(MdecDma, TheInputEndNotificationCountsWords)
{
    mdec_debug_dma_in_start(0x1000);
    mdec_debug_dma_in_end(nullptr, 40);
    mdec_debug_dma_in_end(nullptr, 2);
    mdec_debug_dma_out_start(0x2000);
    mdec_debug_dma_out_end();
    EXPECT_EQ(record.dma_in_words, 42u);
    EXPECT_EQ(mdec_source_active(), 0);
}

TEST_F(MdecDma, BuffersGrowByDoublingAndStayAcrossCommandsAndResets)
{
    port_write(one_macroblock_24());
    // The 768 bytes and 12 halfwords fit the smallest sizes, 4096 bytes and 256 halfwords.
    EXPECT_EQ(record.output_capacity, 4096u);
    EXPECT_EQ(record.input_capacity, 256u);
    std::vector<u16> six_macroblocks;
    for (int i = 0; i < 36; i++) {
        six_macroblocks.push_back(rle(i));
        six_macroblocks.push_back(kEob);
    }
    for (int i = 0; i < 40; i++)
        six_macroblocks.push_back(kEob); // 112 halfwords in all
    port_write(decode_words(mdec::kDepth24, six_macroblocks));
    EXPECT_EQ(record.output_size, 6u * 768);
    // 6 * 768 = 4608 bytes exceed 4096, so the buffer doubles once.
    EXPECT_EQ(record.output_capacity, 8192u);
    std::vector<u16> long_stream(600, kEob);
    port_write(decode_words(mdec::kDepth24, long_stream));
    // 600 halfwords need two doublings, from 256 to 512 to 1024.
    EXPECT_EQ(record.input_capacity, 1024u);

    const u8 *output = record.output;
    const u16 *input = record.input;
    // Neither the reset nor the smaller decodes after it may move or shrink the buffers.
    mdec_write(kStatusPort, 0x80000000u);
    port_write(decode_words(mdec::kDepth24, six_macroblocks));
    port_write(one_macroblock_24());
    EXPECT_EQ(record.output, output);
    EXPECT_EQ(record.input, input);
    EXPECT_EQ(record.output_capacity, 8192u);
}

using MdecActivity = MdecTest;

TEST_F(MdecActivity, RecentlyActiveWithinTheWindowAfterAColourDecode)
{
    psx_cycle_count = 1'000'000;
    EXPECT_EQ(mdec_recently_active(0), 0);
    EXPECT_EQ(mdec_recently_active(30), 0);
    // All bits set is the answer when there is no colour decode to measure from.
    EXPECT_EQ(mdec_color_age_cycles(), ~u64{0});
    port_write(one_macroblock_24());
    // The window for argument n is n * 338688 + 169344 cycles, and its last cycle still counts as
    // active: an age of 169344 passes for n = 0, and one cycle more does not.
    psx_cycle_count += 169'344;
    EXPECT_EQ(mdec_recently_active(0), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 169'344u);
    psx_cycle_count += 1;
    EXPECT_EQ(mdec_recently_active(0), 0);
    EXPECT_EQ(mdec_recently_active(1), 1);
    psx_cycle_count = 1'000'000 + 2 * 338'688 + 169'344;
    EXPECT_EQ(mdec_recently_active(2), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(mdec_recently_active(2), 0);
    // The clock is now behind the stamp of 1'000'000. This must read as no decode at all and not
    // as a huge or negative age.
    psx_cycle_count = 999'999; // re-based into the past
    EXPECT_EQ(mdec_recently_active(2), 0);
    EXPECT_EQ(mdec_color_age_cycles(), ~u64{0});
}

TEST_F(MdecActivity, OnlyColourDecodesStampTheCycleEvenWhenTheyStopEarly)
{
    psx_cycle_count = 5000;
    port_write(decode_words(mdec::kDepth8, {rle(1), kEob}));
    // The monochrome decode adds to the decode count but leaves no stamp.
    EXPECT_EQ(mdec_color_age_cycles(), ~u64{0});
    EXPECT_EQ(mdec_get_decode_count(), 1u);
    port_write(decode_words(mdec::kDepth15, {rle(1), kEob})); // a Cr block and nothing more
    EXPECT_EQ(record.decode_stop_reason, 3u);
    EXPECT_EQ(record.decode_macroblocks, 0u);
    // Stamped although no macroblock was finished; the clock has not moved since, so the age is 0.
    EXPECT_EQ(mdec_color_age_cycles(), 0u);
    EXPECT_EQ(mdec_recently_active(0), 1);
    EXPECT_EQ(mdec_get_decode_count(), 2u);
}

TEST(MdecStart, AnUnknownSourceModelEndsTheProcessWithStatus2)
{
    // This style runs the statement in a newly started copy of the test program, so the changed
    // environment and the exit do not touch the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_MDEC_SOURCE_MODEL", "bogus", 1);
            mdec_init();
        },
        ::testing::ExitedWithCode(2), "^\\[mdec-source\\] unknown model\n$");
}

TEST(MdecStart, AnEmptySourceModelChoosesTheDefaultModel)
{
    setenv("PSX_MDEC_SOURCE_MODEL", "", 1);
    mdec_init();
    // This test runs in the test process itself, so the variable is removed again before a later
    // start can see it.
    unsetenv("PSX_MDEC_SOURCE_MODEL");
    EXPECT_EQ(mdec_source_active(), 0);
    EXPECT_EQ(mdec_read(kStatusPort), 0x8604FFFFu);
}

} // namespace

// A start leaves the comparison of the fast paths with the reference arithmetic to the first
// decode, which runs it before its first sample; in a fresh process, as it runs once per process.
TEST(MdecStart, TheFastPathsAreComparedAtTheFirstDecodeNotAtTheStart)
{
    // The threadsafe style gives the statement a fresh process, where no earlier test has already
    // triggered the once-only comparison.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child folds three observations into its exit code: not checked after the start, still
    // not checked once the command words are built, and checked after they are written. Status 0
    // needs all three.
    EXPECT_EXIT(
        {
            unsetenv("PSX_MDEC_SOURCE_MODEL");
            mdec_init();
            const int at_start = mdec::fast_paths_checked();
            const std::vector<u32> decode = one_macroblock_24();
            const int before_decode = mdec::fast_paths_checked();
            port_write(decode);
            std::_Exit(at_start == 0 && before_decode == 0 && mdec::fast_paths_checked() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
