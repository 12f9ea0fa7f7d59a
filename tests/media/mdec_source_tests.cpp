// The MDEC's reference timing model: profiles, the cycle credit, block output per depth, the
// status word, the RAM offsets through which DMA rebuilds macroblocks, control resets and the
// cases that stop the process.
#include <cstring>

#include "core/dma.h"
#include "core/dma_source.h"
#include "core/psx_le.h"
#include "mdec_encoder.h"
#include "mdec_harness.h"
#include "media/mdec_snapshot.h"

// Every advance of the model is recorded while `on` (the link wraps mdec_source_advance), so that
// a test sees the slices the DMA controller's service hands it.
namespace {
// Drives the reference timing model through its ports, its DMA entry points and direct writes to
// its global record, then compares counters and words with figures worked out by hand. mdec_init
// picks the model from an environment variable, so the fixture sets the variable before each init
// and its teardown puts the default model back. Words go in by port or DMA, wait for positive
// credit, become pixels a block at a time and leave through a 32-word output FIFO with a RAM
// offset each. The tests move time with mdec_source_advance, directly or through the DMA service,
// and the wrapper can log those calls.
struct AdvanceLog {
    bool on = false;
    std::vector<u32> steps;
};
AdvanceLog g_advances;
} // namespace

// With the linker's wrap option, calls to the plain name land in the __wrap_ function, and the
// __real_ name reaches the actual model. Both need C linkage so that the symbol names match
// exactly.
extern "C" void __real_mdec_source_advance(u32 cycles);
extern "C" void __wrap_mdec_source_advance(u32 cycles)
{
    if (g_advances.on)
        g_advances.steps.push_back(cycles);
    __real_mdec_source_advance(cycles);
}

namespace {

using namespace mdec_test;
using mdec::source_mdec;

// Bits 29 and 30 of the control word. A reset written together with them keeps these bits as the
// stored control value, while bit 31 is not stored.
constexpr u32 kControlDma = 0x60000000u;

class MdecSource : public ::testing::Test {
protected:
    // This profile charges 474 cycles for a block, the figure behind the credit sums in the tests
    // that don't call start again.
    void SetUp() override { start("octoshock-2.3"); }
    void TearDown() override
    {
        // The variable must go before mdec_init, which reads it; in the other order the reference
        // model would stay on for whichever test runs next.
        unsetenv("PSX_MDEC_SOURCE_MODEL");
        psx_cycle_count = 0;
        mdec_init();
    }
    // Can be called again in mid-test to change profile or to begin from a fresh model, since the
    // init discards the earlier state.
    static void start(const char *profile)
    {
        setenv("PSX_MDEC_SOURCE_MODEL", profile, 1);
        psx_cycle_count = 0;
        mdec_init();
    }
};

// One DC-only block: its DC halfword and the end-of-block code, in one word.
u32 dc_block(s32 dc) { return rle(dc) | u32{kEob} << 16; }

// Port writes with a cycle after each, so that every command word is interpreted at once.
void port_feed(const std::vector<u32> &words)
{
    for (u32 w : words) {
        // A command written by port at credit 0 leaves the credit at 0, and the one cycle that
        // follows makes it positive, so the word is interpreted before the next arrives. After a
        // lone command on a fresh model the credit is therefore 1, the starting value of several
        // sums below.
        mdec_write(kDataPort, w);
        mdec_source_advance(1);
    }
}

// A driver like the DMA controller's reference service: it advances the model in steps of 128
// cycles, delivers parameter words while the input request stands, and moves 32-word output
// blocks while the output request stands, placing each word at its index plus the RAM offset.
std::vector<u32> dma_decode(const std::vector<u32> &decode, u32 output_words)
{
    // The control word goes first so that the DMA requests polled below are enabled. The command
    // itself goes in by port, which is why the DMA feed starts at index 1.
    mdec_write(kStatusPort, kControlDma);
    mdec_write(kDataPort, decode[0]);
    // The fill value marks words that no read has placed, so a hole in the rebuilt picture fails
    // the caller's comparison. The 64 spare words keep a slightly long offset inside the vector
    // until the resize cuts them off.
    std::vector<u32> ram(output_words + 64, 0xDEADBEEFu);
    size_t next = 1;
    u32 cursor = 0;
    // The step limit turns a model that never delivers into a failed cursor check instead of an
    // endless loop.
    for (u32 step = 0; step < 1000000 && cursor < output_words; step++) {
        mdec_source_advance(128);
        // The request is checked again before each word, because a word just written may have
        // filled the input side.
        while (next < decode.size() && mdec_dma_write_ready())
            mdec_dma_write_word(decode[next++]);
        // The request stands for a whole block, so 32 words are read without asking again. The
        // cursor thus moves in steps of 32, and output_words has to be a multiple of 32 for the
        // final check to hold.
        while (mdec_dma_read_ready())
            for (u32 i = 0; i < 32; i++, cursor++) {
                s32 offset = 0;
                const u32 word = mdec_source_dma_read(&offset);
                // Offsets can be negative, so the sum is signed and wide: a bad one shows up as
                // below zero rather than as a huge unsigned index.
                const s64 at = static_cast<s64>(cursor) + offset;
                EXPECT_TRUE(at >= 0 && at < static_cast<s64>(ram.size())) << "word " << cursor;
                // EXPECT_TRUE reports a bad position but does not stop, so this second check is
                // what prevents the write outside the vector.
                if (at >= 0 && at < static_cast<s64>(ram.size()))
                    ram[static_cast<size_t>(at)] = word;
            }
    }
    EXPECT_EQ(cursor, output_words);
    ram.resize(output_words);
    return ram;
}

std::vector<u32> as_words(const std::vector<u8> &bytes)
{
    // Whole words only: one to three bytes left at the end would be dropped.
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

TEST(MdecSourceProfiles, NamesAreComparedWholeAndGiveTheirBlockCost)
{
    // A cost of 0 is the answer for a name that isn't a profile. The refused names cover a
    // trailing space, a capital letter, a shortened name and a lengthened one, so neither a prefix
    // match nor a case-blind match would pass.
    struct Case {
        const char *name;
        u32 cycles;
    } cases[] = {{"octoshock-2.3", 474},   {"nymashock-1.29.0", 512}, {"nymashock-1.32.1", 512},
                 {"octoshock-2.4.2", 512}, {"octoshock-2.6.2", 512},  {"octoshock-2.3 ", 0},
                 {"Octoshock-2.3", 0},     {"octoshock-2", 0},        {"octoshock-2.3.0", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(mdec::source_profile_block_cycles(c.name), c.cycles) << c.name;
}

TEST_F(MdecSource, InitSwitchesTheModelOnWithZeroedTables)
{
    EXPECT_EQ(mdec_source_active(), 1);
    EXPECT_EQ(source_mdec.block_cycles, 474u);
    for (u32 i = 0; i < 64; i++) {
        EXPECT_EQ(mdec::record.luma_table[i], 0) << i;
        EXPECT_EQ(mdec::record.chroma_table[i], 0) << i;
        EXPECT_EQ(mdec::record.scale_table[i], 0) << i;
    }
    EXPECT_EQ(mdec::record.output_depth, mdec::kDepth15);
    EXPECT_EQ(mdec::record.current_block, 4);
    start("nymashock-1.32.1");
    EXPECT_EQ(source_mdec.block_cycles, 512u);
}

// ---- Credit ----

TEST_F(MdecSource, AYBlockCompletedAtFullCreditHoldsItsOutputUntilItsCostIsPaid)
{
    // Three parameter words, one for each block. The credit stands at 1 after this, and the next
    // 128 cycles bring it to 129, cut to the cap of 128.
    port_feed({decode_command(mdec::kDepth24, 3)});
    mdec_source_advance(128);
    ASSERT_EQ(source_mdec.credit, 128);
    mdec_dma_write_word(dc_block(0)); // Cr
    // A block may start on any positive credit and then goes into debt for its full cost: 128 −
    // 474 = −346. Paying 474 back returns the credit to exactly 128 for the next block.
    EXPECT_EQ(source_mdec.credit, 128 - 474);
    mdec_source_advance(474);
    mdec_dma_write_word(dc_block(0)); // Cb
    mdec_source_advance(474);
    ASSERT_EQ(source_mdec.credit, 128);
    mdec_dma_write_word(dc_block(64)); // Y1
    EXPECT_EQ(source_mdec.credit, -346);
    EXPECT_EQ(source_mdec.out_count, 0u);
    mdec_source_advance(346);
    EXPECT_EQ(source_mdec.out_count, 0u) << "credit 0 is not enough";
    mdec_source_advance(1);
    EXPECT_EQ(source_mdec.out_count, 32u) << "the FIFO takes 32 of the 48 words";
    u32 read = 0;
    s32 offset;
    // No cycles pass in this loop, so the 16 words left in the pixel buffer must move up as reads
    // make room. The limit of 100 ends the loop if the count never falls to zero.
    while (source_mdec.out_count != 0 && read < 100) {
        mdec_source_dma_read(&offset);
        read++;
    }
    EXPECT_EQ(read, 48u);
}

TEST_F(MdecSource, ACommandWordByPortRaisesTheCreditToOneAndByDmaDoesNot)
{
    mdec_write(kStatusPort, 0x80000000u);
    mdec_write(kDataPort, quant_command(false));
    // Raised to 1, then charged 1 for the command word, which leaves 0. Interpretation needs a
    // credit above 0, hence the single cycle below.
    EXPECT_EQ(source_mdec.credit, 0);
    mdec_source_advance(0);
    EXPECT_EQ(status() & 0xFFFF, 0u) << "not interpreted yet";
    mdec_source_advance(1);
    // The low half of the status is the number of words still due, less one: a 64-byte table is 16
    // words, so 15. With both tables it is 32 words and reads 31.
    EXPECT_EQ(status() & 0xFFFF, 15u);

    // The first upload is still waiting for its 16 words; without this reset the next command
    // would be taken as table data.
    mdec_write(kStatusPort, 0x80000000u);
    mdec_dma_write_word(quant_command(true));
    // Without the raise, the charge takes the credit from 0 to −1, so the first cycle only reaches
    // 0 and the second is needed to interpret the word.
    EXPECT_EQ(source_mdec.credit, -1);
    mdec_source_advance(1);
    EXPECT_EQ(status() & 0xFFFF, 0u);
    mdec_source_advance(1);
    EXPECT_EQ(status() & 0xFFFF, 31u);
}

TEST_F(MdecSource, CreditIsCappedAt128AndTableWordsCostNothing)
{
    mdec_source_advance(1000);
    EXPECT_EQ(source_mdec.credit, 128);
    u8 luma[64];
    std::memset(luma, 7, sizeof luma);
    const std::vector<u32> words = quant_words(luma, luma);
    for (u32 w : words)
        mdec_dma_write_word(w);
    EXPECT_EQ(source_mdec.credit, 127) << "one cycle for the command word only";
    // Phase 0 means the command has ended and the next word will be read as a new one. The last
    // byte of the second table shows that the whole upload went in without any further cycles.
    EXPECT_EQ(source_mdec.phase, 0u);
    EXPECT_EQ(mdec::record.chroma_table[63], 7);
}

// ---- Blocks ----

TEST_F(MdecSource, WordsPerBlockFollowTheDepthAndChromaBlocksEmitNone)
{
    struct Case {
        mdec::Depth depth;
        u32 words;
    } cases[] = {{mdec::kDepth4, 8}, {mdec::kDepth8, 16}, {mdec::kDepth15, 32}, {mdec::kDepth24, 48}};
    // A block has 64 pixels, so its size in words is 64 × bits / 32: 8, 16, 32 and 48 for 4, 8, 16
    // and 24 bits per pixel. Colour needs three blocks before the first output, monochrome only
    // one.
    for (const Case &c : cases) {
        const bool colour = c.depth == mdec::kDepth15 || c.depth == mdec::kDepth24;
        mdec_write(kStatusPort, 0x80000000u);
        port_feed({decode_command(c.depth, colour ? 3 : 1)});
        u32 emitted = 0;
        // Four slices give 512 cycles against a cost of 474, so each block leaves the credit
        // positive: it goes from 1 to 39, then 77, then 115. Draining after every block lets the
        // 48 words of a 24-bit block pass through the 32-word FIFO.
        auto feed_block = [&] {
            mdec_dma_write_word(dc_block(0));
            mdec_source_advance(128);
            mdec_source_advance(128);
            mdec_source_advance(128);
            mdec_source_advance(128);
            s32 offset;
            while (source_mdec.out_count != 0) {
                mdec_source_dma_read(&offset);
                emitted++;
            }
        };
        if (colour) {
            feed_block();
            feed_block();
            EXPECT_EQ(emitted, 0u) << "Cr and Cb, depth " << int(c.depth);
        }
        feed_block();
        EXPECT_EQ(emitted, c.words) << "depth " << int(c.depth);
        EXPECT_EQ(source_mdec.phase, 0u);
    }
}

TEST_F(MdecSource, ADecodeWithCountZeroTakes65536Words)
{
    port_feed({decode_command(mdec::kDepth8, 0)});
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
    // End-of-block codes outside a block are padding and cost no credit, so the credit of 1 lasts
    // for the whole run and no cycles are needed between words.
    for (u32 i = 0; i < 65535; i++)
        mdec_dma_write_word(0xFE00FE00u);
    EXPECT_EQ(source_mdec.in_command, 1u);
    // One word is still due, and the field holds that number less one, so it reads 0 while the
    // command is still running.
    EXPECT_EQ(status() & 0xFFFF, 0u);
    mdec_dma_write_word(0xFE00FE00u);
    EXPECT_EQ(source_mdec.in_command, 0u);
    EXPECT_EQ(source_mdec.phase, 0u);
}

TEST_F(MdecSource, EndOfBlockCodesArePaddingBetweenBlocksAndEndABlockInside)
{
    port_feed({decode_command(mdec::kDepth8, 3)});
    mdec_dma_write_word(0xFE00FE00u);
    EXPECT_EQ(source_mdec.block_count, 0u);
    EXPECT_EQ(source_mdec.run_tracker, 0u);
    // The tracker holds the next free position and block_count the halfwords taken. The DC leaves
    // the tracker at 1, the run of 2 puts the second value at 3, and the tracker moves on to 4.
    mdec_dma_write_word(rle(5) | u32{rle(3, 2)} << 16);
    EXPECT_EQ(source_mdec.block_count, 2u);
    EXPECT_EQ(source_mdec.run_tracker, 4u) << "DC at 0, then a run of 2 to position 3";
    mdec_dma_write_word(kEob | u32{kEob} << 16);
    EXPECT_EQ(source_mdec.block_count, 0u) << "the first code ended the block, the second is padding";
    // Only one block is charged, so neither the padding word at the start nor the padding code at
    // the end costs anything.
    EXPECT_EQ(source_mdec.credit, 1 - 474);
}

TEST_F(MdecSource, ARunPastPosition63CompletesTheBlock)
{
    port_feed({decode_command(mdec::kDepth8, 2)});
    // The DC takes position 0, and a run of 62 from position 1 lands on 63, the last place, so no
    // end-of-block code is needed.
    mdec_dma_write_word(rle(5) | u32{rle(1, 62)} << 16);
    EXPECT_EQ(source_mdec.block_count, 0u) << "position 63 completes it";
    EXPECT_EQ(source_mdec.credit, 1 - 474);
    for (u32 j = 0; j < 4; j++)
        mdec_source_advance(128);
    // −473 + 4 × 128 = 39. The credit has to be positive again here, or the second block would
    // wait in the input FIFO instead of completing at once.
    EXPECT_EQ(source_mdec.credit, 39);
    mdec_dma_write_word(rle(5) | u32{rle(1, 63)} << 16);
    EXPECT_EQ(source_mdec.block_count, 0u) << "position 64 completes it too";
    EXPECT_EQ(source_mdec.credit, 39 - 474);
}

TEST_F(MdecSource, StatusAfterTheLastWordsAreEmittedIntoAFullFifo)
{
    mdec_write(kStatusPort, kControlDma);
    port_feed({decode_command(mdec::kDepth15, 3)});
    // A 15-bit luma block is exactly 32 words, so it fills the output FIFO and leaves nothing
    // behind in the pixel buffer.
    for (u32 i = 0; i < 3; i++) {
        mdec_dma_write_word(dc_block(0));
        for (u32 j = 0; j < 4; j++)
            mdec_source_advance(128);
    }
    ASSERT_EQ(source_mdec.out_count, 32u);
    // Bit 27 (output request) and bits 25-26 (command bits 27-28 = 15-bit); no command runs.
    EXPECT_EQ(status(), 0x0E00FFFFu);
}

// ---- RAM offsets ----

TEST_F(MdecSource, RamOffsetsOfA24BitMacroblock)
{
    port_feed({decode_command(mdec::kDepth24, 3)});
    for (u32 i = 0; i < 3; i++) {
        mdec_dma_write_word(dc_block(0));
        for (u32 j = 0; j < 4; j++)
            mdec_source_advance(128);
    }
    std::vector<s32> offsets;
    s32 offset;
    while (source_mdec.out_count != 0) {
        mdec_source_dma_read(&offset);
        offsets.push_back(offset);
    }
    ASSERT_EQ(offsets.size(), 48u);
    const std::vector<s32> first12(offsets.begin(), offsets.begin() + 12);
    // A block row is 6 words but a macroblock row is 12, so row r, read at 6r, belongs at 12r and
    // its offset is 6r: 6 for row 1, 42 for row 7.
    EXPECT_EQ(first12, (std::vector<s32>{0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 6}));
    EXPECT_EQ(offsets[47], 42) << "row 7";
    // Row 8 is the first row of the block on the right. Its first word is number 48 in reading
    // order but belongs at word 6, so the offset is 6 − 48 = −42. Setting the row by hand avoids
    // decoding a second block.
    source_mdec.ram_row = 8;
    source_mdec.out_count = 1;
    mdec_source_dma_read(&offset);
    EXPECT_EQ(offset, -42);
}

TEST_F(MdecSource, MonochromeOffsetsAreZeroAndTheRowCountdownWrapsIn8Bits)
{
    port_feed({decode_command(mdec::kDepth8, 1)});
    mdec_dma_write_word(dc_block(0));
    for (u32 j = 0; j < 4; j++)
        mdec_source_advance(128);
    // The odd starting value shows that the read stores an offset even when that offset is 0.
    s32 offset = 99;
    mdec_source_dma_read(&offset);
    EXPECT_EQ(offset, 0);
    // The countdown is lowered before it is tested, so 0 becomes 255 rather than reaching zero,
    // and the row does not move.
    EXPECT_EQ(source_mdec.ram_countdown, 255u);
    EXPECT_EQ(source_mdec.ram_row, 0u);
}

TEST_F(MdecSource, ADcOnlyMacroblockPlacedByDmaIsFlatGrey)
{
    u8 luma[64];
    std::memset(luma, 9, sizeof luma);
    // Only entry 0 scales the DC, so the 9s must not show in the result. A DC of 64 × 1 gives 64 /
    // 8 = 8 for each pixel, and 8 + 128 = 136, which is 0x88 in every byte.
    luma[0] = 1;
    port_feed(quant_words(luma, nullptr));
    port_feed(scale_words(dct_matrix()));
    const std::vector<u32> ram = dma_decode(
        {decode_command(mdec::kDepth24, 6), dc_block(0), dc_block(0), dc_block(64), dc_block(64), dc_block(64),
         dc_block(64)},
        192);
    EXPECT_EQ(ram, std::vector<u32>(192, 0x88888888u));
    EXPECT_EQ(mdec_get_decode_count(), 1u) << "one colour macroblock";
    EXPECT_EQ(mdec_color_age_cycles(), 0u);
}

// The same picture through the default model and, by the DMA driver, through the reference
// model: the RAM offsets rebuild the default model's macroblocks exactly.
TEST_F(MdecSource, MacroblocksPlacedByDmaEqualTheDefaultModelsOutput)
{
    const mdec_encoder::Picture picture = mdec_encoder::synthetic_picture(32, 32);
    const std::vector<u16> stream = mdec_encoder::encode(picture, 2);
    const mdec_encoder::Tables &t = mdec_encoder::tables();
    for (mdec::Depth depth : {mdec::kDepth24, mdec::kDepth15}) {
        // The loop's previous pass left the reference model selected, so the variable is cleared
        // before the default model decodes the same stream.
        unsetenv("PSX_MDEC_SOURCE_MODEL");
        mdec_init();
        port_write(quant_words(t.luma, t.chroma));
        port_write(scale_words(t.scale));
        port_write(decode_words(depth, stream));
        const std::vector<u32> expected = as_words(port_read_all());
        // A 32 × 32 picture has four macroblocks of 256 pixels: 768 bytes or 192 words each at 24
        // bits, 512 bytes or 128 words at 15 bits.
        ASSERT_EQ(expected.size(), (depth == mdec::kDepth24 ? 192u : 128u) * 4);

        start("octoshock-2.6.2");
        port_feed(quant_words(t.luma, t.chroma));
        port_feed(scale_words(t.scale));
        EXPECT_EQ(dma_decode(decode_words(depth, stream), static_cast<u32>(expected.size())), expected)
            << "depth " << int(depth);
    }
}

// ---- Reset and tables ----

TEST_F(MdecSource, AControlResetKeepsFifoContentsPixelsAndRamOffsetBytes)
{
    port_feed({decode_command(mdec::kDepth24, 4)});
    for (u32 i = 0; i < 3; i++) {
        mdec_dma_write_word(dc_block(i == 2 ? 64 : 0));
        for (u32 j = 0; j < 4; j++)
            mdec_source_advance(128);
    }
    s32 offset;
    // Six reads finish row 0, and the seventh starts row 1 with 5 words to go. These are the row
    // and countdown values expected after the reset.
    for (u32 i = 0; i < 7; i++)
        mdec_source_dma_read(&offset);
    mdec_dma_write_word(0x12345678u);
    // A copy taken before the reset, while `after` is a reference to the live record, so the
    // comparisons see what the reset left in place.
    const mdec::SourceRecord before = source_mdec;
    mdec_write(kStatusPort, 0x80000000u | kControlDma);
    const mdec::SourceRecord &after = source_mdec;
    EXPECT_EQ(std::memcmp(after.in_fifo, before.in_fifo, sizeof before.in_fifo), 0);
    EXPECT_EQ(std::memcmp(after.out_fifo, before.out_fifo, sizeof before.out_fifo), 0);
    EXPECT_EQ(std::memcmp(after.pixel_buffer, before.pixel_buffer, sizeof before.pixel_buffer), 0);
    EXPECT_EQ(after.pixel_read, before.pixel_read);
    EXPECT_EQ(after.ram_row, 1u);
    EXPECT_EQ(after.ram_countdown, 5u);
    EXPECT_EQ(after.ram_stride, 6u);
    EXPECT_EQ(after.control, kControlDma);
    // The counts and read indexes go to zero although the FIFO words stay, so the old words are
    // still stored but can no longer be read out.
    EXPECT_EQ(after.in_count + after.out_count + after.in_read + after.out_read, 0u);
    EXPECT_EQ(after.phase + after.in_command + after.slot + after.pixel_count + after.block_count, 0u);
    EXPECT_EQ(after.credit, 0);
    EXPECT_EQ(after.in_counter, 0u);
    EXPECT_EQ(after.block_cycles, 474u);
}

TEST_F(MdecSource, TableWordsWrapTheirIndexes)
{
    // The two tables form one run of 128 bytes, taken from the low byte up. Bytes 126 and 127 end
    // the chroma table, and 128 and 129 wrap to the start of luma. In phase 3 the index counts
    // halfwords and wraps at 64.
    mdec::source_table_word(nullptr, 2, 126, 0x44332211u);
    EXPECT_EQ(mdec::record.chroma_table[62], 0x11);
    EXPECT_EQ(mdec::record.chroma_table[63], 0x22);
    EXPECT_EQ(mdec::record.luma_table[0], 0x33);
    EXPECT_EQ(mdec::record.luma_table[1], 0x44);
    mdec::source_table_word(nullptr, 3, 63, 0xBBBBAAAAu);
    EXPECT_EQ(static_cast<u16>(mdec::record.scale_table[63]), 0xAAAAu);
    EXPECT_EQ(static_cast<u16>(mdec::record.scale_table[0]), 0xBBBBu);
    // Phase 4 belongs to neither upload, so the word must leave both tables as they were.
    mdec::source_table_word(nullptr, 4, 0, 0xFFFFFFFFu);
    EXPECT_EQ(mdec::record.luma_table[2], 0);
    EXPECT_EQ(mdec::record.scale_table[1], 0);
}

// ---- The DMA controller's service ----

class MdecSourceService : public MdecSource {
protected:
    void TearDown() override
    {
        // Clears the log and its switch even when a failed assertion left the test early, so
        // recording can't run on into the next test.
        g_advances = AdvanceLog{};
        MdecSource::TearDown();
        dma_init();
    }
    static std::vector<u8> section()
    {
        std::vector<u8> bytes(mdec_snapshot_bytes());
        mdec_snapshot_write(bytes.data());
        return bytes;
    }
    static u64 service_mdec_clock()
    {
        u8 wire[DSM_WIRE_BYTES];
        dma_src_wire_write(wire);
        // The service's clock is a little-endian 64-bit value at byte 288 of the serialized DMA
        // state; a change to that layout has to be followed here.
        return psx_le64_get(wire + 288);
    }
};

// A 24-bit macroblock whose six words wait in the input FIFO behind their taken command.
void queue_macroblock()
{
    mdec_write(kDataPort, decode_command(mdec::kDepth24, 6));
    for (s32 dc : {0, 0, 64, 64, 64, 64})
        mdec_write(kDataPort, dc_block(dc));
}

// More than 4,096 slices of 128 cycles plus the million cycles one advance may carry.
TEST_F(MdecSourceService, ALongLagReachesTheModelInSlicesOfAtMost128Cycles)
{
    // A service that cut off 4,096 slices and passed on the rest in one piece would hand over
    // 2,000,000 − 524,288 = 1,475,712 cycles, above the limit that stops the process.
    constexpr u64 kLag = 2000000; // 15,625 slices of 128
    queue_macroblock();
    for (u64 i = 0; i < kLag / 128; i++)
        mdec_source_advance(128);
    // With nobody reading, the model comes to rest after Y1: 32 words in the FIFO, 16 behind them
    // and the credit at its cap. Further cycles then change nothing, which lets the service end
    // early and still match.
    const std::vector<u8> stepped = section();
    EXPECT_EQ(source_mdec.out_count, 32u) << "Y1's 48 words wait for room in the output FIFO";
    EXPECT_EQ(source_mdec.pixel_read, 32u);

    start("octoshock-2.3");
    dma_init();
    queue_macroblock();
    g_advances.on = true;
    dma_source_mdec_service_at_exact(kLag);
    g_advances.on = false;

    EXPECT_EQ(service_mdec_clock(), kLag);
    EXPECT_EQ(section(), stepped) << "the same state as stepping 128 cycles at a time";
    ASSERT_GE(g_advances.steps.size(), 4096u);
    EXPECT_LE(g_advances.steps.size(), 4097u) << "a settled model needs no more slices";
    for (size_t i = 0; i < g_advances.steps.size(); i++)
        ASSERT_EQ(g_advances.steps[i], 128u) << "slice " << i;
}

// Near the current cycle the slices add up to the lag exactly, the last one short.
TEST_F(MdecSourceService, AShortLagIsSlicedExactly)
{
    dma_init();
    g_advances.on = true;
    dma_source_mdec_service_at_exact(300);
    EXPECT_EQ(g_advances.steps, (std::vector<u32>{128, 128, 44}));
    EXPECT_EQ(service_mdec_clock(), 300u);
}

// ---- Stops ----

TEST_F(MdecSource, AnAdvanceAboveAMillionCyclesStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit itself is accepted, and the surplus is lost to the credit cap. One cycle more ends
    // the process with exit code 2.
    mdec_source_advance(1000000);
    EXPECT_EQ(source_mdec.credit, 128);
    EXPECT_EXIT(mdec_source_advance(1000001), ::testing::ExitedWithCode(2),
                "^\\[mdec-source\\] unqualified operation or decode\n$");
}

TEST_F(MdecSource, EveryRunningEntryPointRefusesAnUnqualifiedModel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Lambdas without captures convert to plain function pointers, so each entry can run in the
    // child process using globals alone.
    const std::vector<void (*)()> entries = {
        [] { mdec_write(kDataPort, 0); }, [] { mdec_dma_write_word(0); },
        [] {
            u32 w = 0;
            mdec_dma_write_words(&w, 1);
        },
        [] { mdec_source_advance(1); }, [] { mdec_dma_read_word(); },
    };
    for (auto entry : entries)
        EXPECT_EXIT(
            {
                source_mdec.unqualified = 1;
                source_mdec.out_count = 1;
                entry();
            },
            ::testing::ExitedWithCode(2), "unqualified");
}

TEST_F(MdecSource, ABlockOfMoreThan64HalfwordsStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    port_feed({decode_command(mdec::kDepth8, 2)});
    // Every halfword moves the position by at least one, so ordinary input reaches position 63 by
    // the 64th and completes the block. The count is therefore set by hand, with a low position so
    // that completion doesn't come first.
    source_mdec.block_count = 64;
    source_mdec.run_tracker = 1;
    EXPECT_EXIT(mdec_dma_write_word(rle(1) | u32{rle(1)} << 16), ::testing::ExitedWithCode(2), "unqualified");
}

TEST(MdecSourceOff, ADmaOutputReadWithTheModelOffStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Not a fixture test, so it selects the default model itself. The advance is five times the
    // limit that would stop a running reference model.
    unsetenv("PSX_MDEC_SOURCE_MODEL");
    mdec_init();
    mdec_source_advance(5000000); // does nothing while the model is off
    s32 offset;
    EXPECT_DEATH(mdec_source_dma_read(&offset), "reference model is off");
}

} // namespace
