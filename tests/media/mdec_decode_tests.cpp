// The MDEC's block arithmetic: coefficient decoding, the inverse DCT with its wrap and clamps,
// colour conversion and the output formats, checked against hand-worked values, against golden
// output of an independent model (tests/media/mdec_reference.py), against a double-precision
// evaluation of the inverse DCT, and by a test-side encoder's round trip.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mdec_encoder.h"
#include "mdec_golden.h"
#include "mdec_harness.h"

namespace {

using namespace mdec_test;
using mdec::record;

// Decodes one block from *position, a halfword index that the decoder moves past what it consumed.
// A return of 1 means that a block began. The check is an EXPECT because ASSERT macros only
// compile in functions returning void.
mdec::Coefficients coefficients_of(const std::vector<u16> &stream, const u8 table[64], u32 *position)
{
    mdec::Coefficients c{};
    EXPECT_EQ(mdec::decode_coefficients(stream.data(), static_cast<u32>(stream.size()), position, table, &c), 1);
    return c;
}

// A quantisation table with one value for the DC entry and another for the 63 AC entries, so a
// case can set the two factors apart.
struct TableFill {
    u8 t[64];
    explicit TableFill(u8 dc, u8 ac)
    {
        std::memset(t, ac, sizeof t);
        // Must follow the memset, which writes the AC value into entry 0 as well.
        t[0] = dc;
    }
};

// ---- Coefficient decoding ----

struct CoefficientCase {
    const char *name;
    std::vector<u16> stream;
    u8 dc_table, ac_table;
    u32 index; // in the transposed block
    s16 expect;
    // Halfwords consumed from the start of the stream. The end code counts only if the decoder
    // read it.
    u32 end_position;
};

TEST(MdecCoefficients, DequantisesClampsAndPlacesEachValue)
{
    // In the first halfword of a block the second argument of rle is the qscale; in later ones it
    // is the run of zeros skipped before the value. So {rle(0, 1), rle(5, 1), kEob} has DC 0 at
    // qscale 1, then puts 5 at k = 0 + 1 + 1 = 2. With table entry 8 that gives (5 * 1 * 8 >> 3) *
    // 16 - 8 = 72.
    const CoefficientCase cases[] = {
        {"DC 1, table[0] 2: 1*2*16-8", {rle(1), kEob}, 2, 1, 0, 24, 2},
        {"DC 1, table[0] 0: 1*32", {rle(1), kEob}, 0, 1, 0, 32, 2},
        {"DC -1, table[0] 2: -32+8", {rle(-1), kEob}, 2, 1, 0, -24, 2},
        {"qscale does not apply to the DC", {rle(3, 63), kEob}, 2, 1, 0, 88, 2},
        {"AC -512 at q 1: (-512>>3)*16+8", {rle(0, 1), rle(-512), kEob}, 1, 1, 8, -1016, 3},
        {"AC -1 at q 1: (-1>>3)*16+8 rounds down first", {rle(0, 1), rle(-1), kEob}, 1, 1, 8, -8, 3},
        {"AC 1 at q 1: 0*16-8", {rle(0, 1), rle(1), kEob}, 1, 1, 8, -8, 3},
        {"AC with table entry 0: v*32", {rle(0, 5), rle(-7), kEob}, 1, 0, 8, -224, 3},
        {"AC with qscale 0: v*32", {rle(0, 0), rle(9), kEob}, 1, 200, 8, 288, 3},
        {"DC clamps at 16383", {rle(511), kEob}, 255, 1, 0, 16383, 2},
        {"DC clamps at -16384", {rle(-512), kEob}, 255, 1, 0, -16384, 2},
        {"AC clamps at 16383", {rle(0, 63), rle(511), kEob}, 1, 255, 8, 16383, 3},
        {"AC clamps at -16384", {rle(0, 63), rle(-512), kEob}, 1, 255, 8, -16384, 3},
        {"zigzag 2 is row 1 column 0: transposed index 1", {rle(0, 1), rle(5, 1), kEob}, 1, 8, 1, 5 * 16 - 8, 3},
        {"a run of 62 reaches k 63 and ends the block, the end code stays", {rle(0, 1), rle(4, 62), kEob}, 1, 8,
         63, 4 * 16 - 8, 2},
        {"a run past 63 ends the block and is consumed", {rle(0, 1), rle(2, 40), rle(3, 30), rle(7)}, 1, 8,
         mdec::zigzag_to_linear[41], 2 * 16 - 8, 3},
        {"padding before the block is skipped", {kEob, kEob, rle(1), kEob}, 2, 1, 0, 24, 4},
    };
    for (const CoefficientCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TableFill table(c.dc_table, c.ac_table);
        u32 position = 0;
        const mdec::Coefficients got = coefficients_of(c.stream, table.t, &position);
        EXPECT_EQ(got.c[c.index], c.expect);
        EXPECT_EQ(position, c.end_position);
        // Every other AC entry must stay zero. Index 0 is left out because the AC cases also carry
        // a DC, whose value is only tied to the mask below.
        for (u32 i = 0; i < 64; i++)
            if (i != c.index && i != 0) {
                ASSERT_EQ(got.c[i], 0) << "index " << i;
            }
        // Bit i of the mask is set exactly when c[i] is nonzero. An AC case with its value at
        // index 8 expects 0x100, plus bit 0 if the DC came out nonzero; for a DC case both terms
        // name bit 0.
        EXPECT_EQ(got.nonzero, (c.expect ? u64{1} << c.index : 0) | (got.c[0] ? 1u : 0u));
    }
}

// A return of 0 means that no block began, and it must come back both when the input holds nothing
// but end codes and when it has no halfwords at all. The contents of c are not looked at in either
// case.
TEST(MdecCoefficients, NoBlockBeginsInPaddingOrAnEmptyInput)
{
    const TableFill table(1, 1);
    const std::vector<u16> padding{kEob, kEob, kEob};
    mdec::Coefficients c;
    u32 position = 0;
    EXPECT_EQ(mdec::decode_coefficients(padding.data(), 3, &position, table.t, &c), 0);
    // The padding is consumed even though no block follows it, so a caller sees the position at
    // the end of the input.
    EXPECT_EQ(position, 3u);
    position = 0;
    EXPECT_EQ(mdec::decode_coefficients(padding.data(), 0, &position, table.t, &c), 0);
}

// Checks the table against the row-major order. For k = 1 the console index is 1, row 0 and column
// 1, which transposes to 1 * 8 + 0 = 8; for k = 3 it is 16, row 2 and column 0, which becomes 2.
TEST(MdecCoefficients, TheZigzagOrderIsTheConsoleOrderTransposed)
{
    const u8 console[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (u32 k = 0; k < 64; k++)
        EXPECT_EQ(mdec::zigzag_to_linear[k], (console[k] % 8) * 8 + console[k] / 8) << k;
}

// ---- Inverse DCT ----

// A stored scale table whose column 0 is `value` (both passes of a DC-only block read only it).
void dc_scale(s16 scale[64], s16 value)
{
    std::memset(scale, 0, 64 * sizeof(s16));
    // The stored table is indexed by position * 8 + frequency, so the entries at i * 8 are those
    // of frequency 0, the only ones a DC coefficient is multiplied by.
    for (u32 i = 0; i < 8; i++)
        scale[i * 8] = value;
}

// Runs one block through both versions. The scalar one takes the stored scale table and the bare
// coefficients; the fast one needs a table built by idct_prepare and also gets the nonzero mask,
// so a caller that fills c by hand must set the mask to match.
void both_idcts(const s16 scale[64], const mdec::Coefficients &in, s16 scalar[64], s16 fast[64])
{
    mdec::IdctTable table;
    mdec::idct_prepare(&table, scale);
    mdec::idct_block_scalar(scale, in.c, scalar);
    mdec::idct_block_sse2(&table, &in, fast);
}

TEST(MdecIdct, TheSecondPassWrapsNineBitsThenClamps)
{
    // With column 0 at 4096 each pass divides by 8: the sample before wrapping is DC / 64; with
    // 8192, DC / 16.
    const struct {
        s16 column, dc;
        // The sample before the wrap, used only to label a failing case.
        s32 s;
        // The sample after wrapping to -256..255 and then clamping to -128..127. 200 survives the
        // wrap and clamps to 127; 300 becomes 300 - 512 = -212 and clamps to -128; 600 becomes 600
        // - 512 = 88 and needs no clamp.
        s16 sample;
    } cases[] = {
        {4096, 12800, 200, 127}, {4096, 19200, 300, -128}, {8192, 9600, 600, 88},
        {4096, -19200, -300, 127}, {4096, 8128, 127, 127}, {4096, -8192, -128, -128}, {4096, 64, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        s16 scale[64];
        dc_scale(scale, c.column);
        mdec::Coefficients in{};
        in.c[0] = c.dc;
        // Bit 0 alone marks the block as DC only, which lets the fast version take its shortcut.
        in.nonzero = 1;
        s16 scalar[64], fast[64];
        both_idcts(scale, in, scalar, fast);
        for (u32 i = 0; i < 64; i++) {
            ASSERT_EQ(scalar[i], c.sample) << i;
            ASSERT_EQ(fast[i], c.sample) << i;
        }
        // The same block taken through the full passes (a zero AC entry flagged as present).
        in.nonzero |= u64{1} << 9;
        both_idcts(scale, in, scalar, fast);
        // The flagged entry holds 0 and adds nothing to the sums, so the flat block must come out
        // as before; its last sample stands for the rest.
        EXPECT_EQ(fast[63], c.sample);
    }
}

// Column 0 of M' is -4096 and row 0 is 1 elsewhere; column 0 of the coefficients is -32768. The
// first pass gives T[0][0] = R(8 * 2^27) = 32768, kept as its low 16 bits: -32768; T[0][y] = -1
// for y > 0. Row 0 of the samples is then R(-32768 * -4096) = 4096, wrapped to 0, followed by
// R(-32768) = -1 (it would be +1 had the first pass kept 32768); every other sample rounds to 0.
TEST(MdecIdct, TheFirstPassKeepsTheLow16BitsOfItsSums)
{
    s16 scale[64] = {};
    for (u32 f = 0; f < 8; f++)
        scale[0 * 8 + f] = -4096; // stored entry p * 8 + f: p = 0 is column 0
    // Frequency 0 at positions 1 to 7. Position 0 already holds -4096 for all eight frequencies.
    for (u32 p = 1; p < 8; p++)
        scale[p * 8 + 0] = 1;
    mdec::Coefficients in{};
    for (u32 v = 0; v < 8; v++)
        in.c[0 * 8 + v] = -32768; // transposed: u * 8 + v, u = 0
    // One bit for each of the indices 0 to 7 filled above.
    in.nonzero = 0xFF;
    s16 scalar[64], fast[64];
    both_idcts(scale, in, scalar, fast);
    s16 expect[64] = {};
    for (u32 x = 1; x < 8; x++)
        expect[x] = -1;
    EXPECT_EQ(std::memcmp(scalar, expect, sizeof expect), 0);
    EXPECT_EQ(std::memcmp(fast, expect, sizeof expect), 0);
}

// The fast inverse DCT's shortcuts (zero rows, zero row pairs, DC only) against the plain sums.
TEST(MdecIdct, TheFastPathEqualsTheScalarSumsOnSparseBlocks)
{
    // A fixed start value makes the sequence the same on each run, so the block number in a
    // failure message is enough to reproduce it.
    u32 x = 0x13579BDFu;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    s16 scale[64];
    for (s16 &s : scale)
        s = static_cast<s16>(static_cast<s32>(next() >> 16) % 4096);
    // The prepared table depends only on the scale, so one serves all 4000 blocks.
    mdec::IdctTable table;
    mdec::idct_prepare(&table, scale);
    for (u32 n = 0; n < 4000; n++) {
        mdec::Coefficients in{};
        // A random 8-bit mask of the rows of the transposed block that may hold values. Clear bits
        // leave whole rows zero, which is what the shortcuts look for; a mask of 0 leaves the
        // block empty.
        const u32 rows = next() >> 24;
        // From 1 to 8, giving 3 to 24 draws below. Draws that land in a masked row are dropped and
        // some hit the same index twice, so a block usually has fewer values than draws.
        const u32 cells = 1 + (next() >> 29);
        for (u32 i = 0; i < cells * 3; i++) {
            const u32 index = (next() >> 26) & 63;
            if (!(rows & (1u << (index / 8))))
                continue;
            // The shift leaves 0..32767, so the value lies in -16384..16383, the range to which
            // the coefficient decoder clamps.
            in.c[index] = static_cast<s16>(static_cast<s32>(next() >> 17) - 16384);
        }
        // The mask is built from the finished block and not during the draws, because a drawn
        // value can be 0 and can replace an earlier nonzero one at the same index.
        for (u32 i = 0; i < 64; i++)
            if (in.c[i])
                in.nonzero |= u64{1} << i;
        s16 scalar[64], fast[64];
        mdec::idct_block_scalar(scale, in.c, scalar);
        mdec::idct_block_sse2(&table, &in, fast);
        ASSERT_EQ(std::memcmp(scalar, fast, sizeof fast), 0) << "block " << n;
    }
}

// Runs the comparison with five seed pairs, among them all zeros and all ones, and expects the
// passing answer 1 for each. A failing pair is printed in hexadecimal, as it is written here.
TEST(MdecIdct, TheStartUpSelfCheckPassesForItsSeedsAndOthers)
{
    const std::pair<u32, u32> seeds[] = {
        {0xC0FFEEu, 0xBADC0DEEu}, {0u, 0u}, {1u, 2u}, {0xFFFFFFFFu, 0x80000000u}, {0x12345678u, 0x9ABCDEF0u}};
    for (const auto &[idct_seed, row_seed] : seeds)
        EXPECT_EQ(mdec::self_check(idct_seed, row_seed), 1) << std::hex << idct_seed << " " << row_seed;
}

// ---- Colour conversion and output formats ----

struct PixelCase {
    const char *name;
    // Signed samples centred on 0, each in -128..127.
    s32 y, cb, cr;
    // A signed pixel leaves out the offset of 128, so black and white become -128 and 127; bit15
    // sets the top bit of a 15-bit pixel.
    int is_signed, bit15;
    u32 depth;
    // Three bytes in the order R, G, B for 24-bit output, or the two bytes of a 15-bit pixel with
    // the low byte first.
    std::vector<u8> expect;
};

TEST(MdecColour, PixelsOfEveryFormat)
{
    // White in signed 15-bit form shows the rounding and its limit: (127 + 4) >> 3 = 16 exceeds
    // the largest signed field, 15, so each field is 15, giving 0x3DEF, and with bit 15 0xBDEF.
    // Unsigned, (255 + 4) >> 3 = 32 is limited to 31.
    const PixelCase cases[] = {
        {"Y 0, Cr 127: R 178 clamps to 127", 0, 0, 127, 0, 0, mdec::kDepth24, {255, 0x80 - 91, 128}},
        {"Y 127, Cr 127: R 305 wraps to -207, clamps to -128", 127, 0, 127, 0, 0, mdec::kDepth24, {0, 255 - 91, 255}},
        {"grey stays grey", -50, 0, 0, 0, 0, mdec::kDepth24, {78, 78, 78}},
        {"signed 24-bit bytes are the values", -50, 0, 0, 1, 0, mdec::kDepth24, {0xCE, 0xCE, 0xCE}},
        {"15-bit white: each field 31, not 32", 127, 0, 0, 0, 0, mdec::kDepth15, {0xFF, 0x7F}},
        {"15-bit white, signed, bit 15", 127, 0, 0, 1, 1, mdec::kDepth15, {0xEF, 0xBD}},
        {"15-bit black", -128, 0, 0, 0, 0, mdec::kDepth15, {0x00, 0x00}},
        {"15-bit Y 8: 0x4631", 8, 0, 0, 0, 0, mdec::kDepth15, {0x31, 0x46}},
        // G = ((1496 & ~31) + (183 & ~7) + 128) >> 8 = (1472 + 176 + 128) >> 8 = 6; uncleared it
        // would be 1807 >> 8 = 7. R = (-359 + 128) >> 8 = -1; B = (-7718 + 128) >> 8 = -30.
        {"green from products with their low bits cleared", 0, -17, -1, 0, 0, mdec::kDepth24, {127, 134, 98}},
    };
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.name);
        u8 got[3] = {};
        mdec::emit_rgb_pixel(got, c.depth, c.y, c.cb, c.cr, c.is_signed, c.bit15);
        EXPECT_EQ(std::vector<u8>(got, got + c.expect.size()), c.expect);
        // The same pixel through the row converters (eight equal pixels).
        const s16 y[8] = {s16(c.y), s16(c.y), s16(c.y), s16(c.y), s16(c.y), s16(c.y), s16(c.y), s16(c.y)};
        // Four chroma samples serve eight pixels, one for each pair of neighbours.
        const s16 cb[4] = {s16(c.cb), s16(c.cb), s16(c.cb), s16(c.cb)};
        const s16 cr[4] = {s16(c.cr), s16(c.cr), s16(c.cr), s16(c.cr)};
        // Room for eight 24-bit pixels; the 15-bit converter fills only 16 of the bytes.
        u8 row[24];
        if (c.depth == mdec::kDepth24)
            mdec::mdec_encode_row24_sse2(row, y, cb, cr, c.is_signed);
        else
            mdec::mdec_encode_row15_sse2(row, y, cb, cr, c.is_signed, c.bit15);
        // Looks at the last of the eight pixels, at 7 * 3 = 21 for 24-bit output or 7 * 2 = 14 for
        // 15-bit.
        EXPECT_EQ(std::vector<u8>(row + c.expect.size() * 7, row + c.expect.size() * 8), c.expect);
    }
}

TEST(MdecColour, EveryChannelWrapsNineBitsBeforeItsClamp)
{
    // B = 127 + ((454 * 127 + 128) >> 8) = 352 wraps to -160 -> -128; G with Cb = Cr = -128:
    // 127 + ((11264 + 23424 + 128) >> 8) = 263 wraps to -249 -> -128.
    u8 got[3];
    mdec::emit_rgb_pixel(got, mdec::kDepth24, 127, 127, 0, 0, 0);
    EXPECT_EQ(got[2], 0);
    mdec::emit_rgb_pixel(got, mdec::kDepth24, 127, -128, -128, 0, 0);
    EXPECT_EQ(got[1], 0);
    // B = -128 + ((-58112 + 128) >> 8) = -355 wraps to 157 -> 127: full blue, not none.
    mdec::emit_rgb_pixel(got, mdec::kDepth24, -128, -128, 0, 0, 0);
    EXPECT_EQ(got[2], 255);
}

// Every Y, Cb and Cr through the 8-pixel row converters against the per-pixel formulas.
TEST(MdecColour, TheRowConvertersEqualThePixelFormulasForEveryInput)
{
    for (s32 cb = -128; cb < 128; cb++)
        for (s32 cr = -128; cr < 128; cr++)
            for (s32 y0 = -128; y0 < 128; y0 += 8) {
                // Eight consecutive values of Y per call, so 32 calls cover -128..127 for each
                // chroma pair, and the loops together check all 2^24 inputs.
                s16 y[8];
                for (s32 i = 0; i < 8; i++)
                    y[i] = static_cast<s16>(y0 + i);
                const s16 cbs[4] = {s16(cb), s16(cb), s16(cb), s16(cb)}, crs[4] = {s16(cr), s16(cr), s16(cr), s16(cr)};
                // The flags are taken from bits of the chroma values so that they vary without
                // more loops. With cr = 0, cb = 0, 1, 2 and 3 give the pairs (0, 0), (1, 0), (0,
                // 1) and (1, 1) of is_signed and bit15.
                const int is_signed = (cb + cr) & 1, bit15 = (cb >> 1) & 1;
                u8 fast24[24], fast15[16], ref24[24], ref15[16];
                mdec::mdec_encode_row24_sse2(fast24, y, cbs, crs, is_signed);
                mdec::mdec_encode_row15_sse2(fast15, y, cbs, crs, is_signed, bit15);
                for (u32 p = 0; p < 8; p++) {
                    mdec::emit_rgb_pixel(ref24 + p * 3, mdec::kDepth24, y[p], cb, cr, is_signed, 0);
                    mdec::emit_rgb_pixel(ref15 + p * 2, mdec::kDepth15, y[p], cb, cr, is_signed, bit15);
                }
                // ASSERT stops at the first mismatch; an EXPECT could print millions of lines
                // here.
                ASSERT_EQ(std::memcmp(fast24, ref24, 24), 0) << y0 << " " << cb << " " << cr;
                ASSERT_EQ(std::memcmp(fast15, ref15, 16), 0) << y0 << " " << cb << " " << cr;
            }
}

TEST(MdecColour, MonochromeSamples)
{
    // (127 + 128 + 8) >> 4 = 16, which is limited to 15, the largest nibble.
    EXPECT_EQ(mdec::mono4_sample(127, 0), 15);
    EXPECT_EQ(mdec::mono4_sample(-128, 0), 0);
    // The signed nibble for -128 is -8, whose four-bit pattern is 8.
    EXPECT_EQ(mdec::mono4_sample(-128, 1), 8);
    EXPECT_EQ(mdec::mono4_sample(119, 0), 15) << "255 >> 4";
    EXPECT_EQ(mdec::mono4_sample(0, 0), 8);
    EXPECT_EQ(mdec::mono4_sample(0, 1), 0);
    EXPECT_EQ(mdec::mono8_sample(-128, 0), 0);
    EXPECT_EQ(mdec::mono8_sample(-1, 1), 0xFF);
    EXPECT_EQ(mdec::mono8_sample(127, 0), 255);
}

// ---- Whole decode commands ----

using MdecDecode = MdecTest;

// Loads a luma table whose DC entry is 1, the factor in the sum 64 * 1 * 16 - 8, and sends no
// chroma table, so the device uses the luma table for Cr and Cb too. The AC entries play no part
// while the streams hold only DCs.
void load_dc_only_tables()
{
    u8 luma[64];
    std::memset(luma, 9, sizeof luma);
    luma[0] = 1;
    port_write(quant_words(luma, nullptr));
    port_write(scale_words(dct_matrix())); // row 0 is 0x5A82 throughout
}

// Cr and Cb with DC 0, each Y block with DC 64.
std::vector<u16> dc_only_macroblock()
{
    // The blocks come in the order Cr, Cb, then the four Y blocks. Each takes two halfwords, which
    // lets a test cut the stream after n blocks at halfword 2 * n.
    return {rle(0), kEob, rle(0), kEob, rle(64), kEob, rle(64), kEob, rle(64), kEob, rle(64), kEob};
}

// DC 64 * 16 - 8 = 1016; T = R(1016 * 2896) = 90; Y = R(90 * 2896) = 8 everywhere: unsigned
// 136 = 0x88, 15-bit (136 + 4) >> 3 = 17 in each field = 0x4631.
TEST_F(MdecDecode, ADcOnlyMacroblockIsFlatGrey)
{
    // The expected values rest on this entry: 0x5A82 is 23170, and the table keeps 23170 >> 3 =
    // 2896.
    ASSERT_EQ(dct_matrix()[0], 0x5A82);
    load_dc_only_tables();
    port_write(decode_words(mdec::kDepth24, dc_only_macroblock()));
    // 16 * 16 pixels of three bytes.
    EXPECT_EQ(port_read_all(), std::vector<u8>(768, 0x88));
    std::vector<u8> pixels15;
    for (int i = 0; i < 256; i++)
        pixels15.insert(pixels15.end(), {0x31, 0x46});
    EXPECT_EQ(dma_round(decode_words(mdec::kDepth15, dc_only_macroblock())), pixels15);
    // Reason 1 for a colour decode means that the input was used up exactly at the end of a
    // macroblock.
    EXPECT_EQ(record.decode_stop_reason, 1u);
    EXPECT_EQ(record.decode_blocks, 6u);
}

// For a colour decode that stops between or inside macroblocks with input it could not turn into a
// whole one, the reason is 2 plus the number of blocks already begun in the unfinished macroblock:
// 2 if Cr does not begin, 3 for Cb, and so on to 7 for the last Y block.
TEST_F(MdecDecode, StopReasonsNameTheBlockThatDidNotBegin)
{
    load_dc_only_tables();
    const std::vector<u16> whole = dc_only_macroblock();
    port_write(decode_words(mdec::kDepth24, whole));
    EXPECT_EQ(record.decode_stop_reason, 1u);
    EXPECT_EQ(record.decode_input_pos, 12u);
    EXPECT_EQ(record.decode_input_end, 12u);
    const std::vector<u8> one = port_read_all();

    std::vector<u16> padded = whole;
    padded.insert(padded.end(), {kEob, kEob, kEob, kEob});
    port_write(decode_words(mdec::kDepth24, padded));
    EXPECT_EQ(record.decode_stop_reason, 2u) << "trailing padding: no Cr block begins";
    // The four end codes were skipped in the search for a Cr block, so the position is 12 + 4.
    EXPECT_EQ(record.decode_input_pos, 16u);
    EXPECT_EQ(port_read_all(), one);

    for (u32 blocks = 1; blocks <= 5; blocks++) {
        SCOPED_TRACE(blocks);
        std::vector<u16> cut = whole;
        // A whole macroblock followed by the first blocks of a second. With blocks = 1 only Cr is
        // there, so Cb fails to begin: reason 3, and 6 + 1 = 7 blocks counted.
        cut.insert(cut.end(), whole.begin(), whole.begin() + 2 * blocks);
        port_write(decode_words(mdec::kDepth15, cut));
        EXPECT_EQ(record.decode_stop_reason, 2u + blocks);
        EXPECT_EQ(record.decode_macroblocks, 1u);
        EXPECT_EQ(record.decode_blocks, 6u + blocks);
        EXPECT_EQ(port_read_all().size(), 512u) << "the incomplete macroblock is dropped";
    }
}

TEST_F(MdecDecode, ABlockIsCountedAtItsFirstCoefficient)
{
    load_dc_only_tables();
    // Cr whole, then Cb cut off after its DC: two blocks begun, Y1 never begins.
    port_write(decode_words(mdec::kDepth24, {rle(0), kEob, rle(5), rle(3, 2)}));
    // Cb counts although no end code closed it, because reading its DC is what begins a block.
    EXPECT_EQ(record.decode_blocks, 2u);
    EXPECT_EQ(record.decode_stop_reason, 4u);
    EXPECT_EQ(record.decode_macroblocks, 0u);
}

TEST_F(MdecDecode, MonochromeDecodesAlwaysEndWithReasonOne)
{
    load_dc_only_tables();
    port_write(decode_words(mdec::kDepth8, {rle(64), kEob, kEob, kEob}));
    // The two spare end codes would give a colour decode reason 2; a monochrome decode has no
    // macroblock to leave unfinished and reports 1.
    EXPECT_EQ(record.decode_stop_reason, 1u);
    // In the monochrome formats this counter counts single 8x8 blocks.
    EXPECT_EQ(record.decode_macroblocks, 1u);
    EXPECT_EQ(port_read_all(), std::vector<u8>(64, 0x88));
    port_write(decode_words(mdec::kDepth4, {rle(64), kEob}));
    EXPECT_EQ(port_read_all(), std::vector<u8>(32, 0x99)) << "(8 + 136) >> 4 = 9 in each nibble";
}

// ---- Golden output of the independent model ----

std::vector<u32> golden_words(const unsigned *words, size_t count) { return std::vector<u32>(words, words + count); }

void load_golden_tables()
{
    // The golden arrays hold parameters only, so each upload is built with its command word in
    // front. The flag asks for a luma and a chroma table.
    std::vector<u32> tables{quant_command(true)};
    tables.insert(tables.end(), std::begin(mdec_golden_tables), std::end(mdec_golden_tables));
    std::vector<u32> scale{scale_command()};
    scale.insert(scale.end(), std::begin(mdec_golden_scale), std::end(mdec_golden_scale));
    port_write(tables);
    port_write(scale);
}

std::vector<u32> golden_command(u32 command, const unsigned *words, size_t count)
{
    // The parameter count goes into the low bits of the command word. Callers must pass a command
    // built with a count of 0, since the OR cannot replace bits already set.
    std::vector<u32> out{command | static_cast<u32>(count)};
    const std::vector<u32> params = golden_words(words, count);
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

TEST_F(MdecDecode, ColourOutputMatchesTheIndependentModel)
{
    load_golden_tables();
    const size_t n = std::size(mdec_golden_colour_stream);
    const std::vector<u32> rgb24 =
        golden_command(decode_command(mdec::kDepth24, 0), mdec_golden_colour_stream, n);
    port_write(rgb24);
    // The search for another Cr block ran into the end of the input after the last whole
    // macroblock.
    EXPECT_EQ(record.decode_stop_reason, 2u);
    EXPECT_EQ(record.decode_macroblocks, u32{MDEC_GOLDEN_COLOUR_MACROBLOCKS});
    EXPECT_EQ(port_read_all(), std::vector<u8>(std::begin(mdec_golden_rgb24), std::end(mdec_golden_rgb24)));
    // The same command through the DMA interface must give the same bytes as through the port.
    EXPECT_EQ(dma_round(rgb24), std::vector<u8>(std::begin(mdec_golden_rgb24), std::end(mdec_golden_rgb24)));

    const std::vector<u32> rgb15 =
        golden_command(decode_command(mdec::kDepth15, 0, true, true), mdec_golden_colour_stream, n);
    const std::vector<u8> expect15(std::begin(mdec_golden_rgb15_signed_bit15), std::end(mdec_golden_rgb15_signed_bit15));
    port_write(rgb15);
    EXPECT_EQ(port_read_all(), expect15);
    EXPECT_EQ(dma_round(rgb15, 7), expect15);
}

TEST_F(MdecDecode, MonochromeOutputMatchesTheIndependentModel)
{
    load_golden_tables();
    const size_t n = std::size(mdec_golden_mono_stream);
    port_write(golden_command(decode_command(mdec::kDepth8, 0), mdec_golden_mono_stream, n));
    EXPECT_EQ(record.decode_macroblocks, u32{MDEC_GOLDEN_MONO_BLOCKS});
    EXPECT_EQ(port_read_all(), std::vector<u8>(std::begin(mdec_golden_mono8), std::end(mdec_golden_mono8)));
    EXPECT_EQ(dma_round(golden_command(decode_command(mdec::kDepth4, 0, true), mdec_golden_mono_stream, n)),
              std::vector<u8>(std::begin(mdec_golden_mono4_signed), std::end(mdec_golden_mono4_signed)));
}

// ---- Independent evidence: the inverse DCT in double precision ----

// Samples of a block holding one coefficient F[row][col], from the untransposed formula with the
// sums taken in double precision (exact for these magnitudes).
std::vector<u8> double_precision_block(const s16 m[64], u32 row, u32 col, s32 coefficient)
{
    // Division by 2^15 rounded to nearest, with halves going up, as the integer code does by
    // adding 16384 before its shift.
    auto round15 = [](double s) { return std::floor((s + 16384.0) / 32768.0); };
    double mp[8][8];
    // Rounding down matches the right shift by three that the device applies on upload, for
    // negative entries too: -1554 / 8 = -194.25 becomes -195. The table keeps its uploaded order
    // here, frequency first.
    for (int f = 0; f < 8; f++)
        for (int p = 0; p < 8; p++)
            mp[f][p] = std::floor(m[f * 8 + p] / 8.0);
    double t[8][8]; // t[u][y]
    for (int u = 0; u < 8; u++)
        for (int y = 0; y < 8; y++) {
            // With a single coefficient only the column that holds it has a nonzero first-pass
            // sum.
            const double sum = u == static_cast<int>(col) ? coefficient * mp[row][y] : 0.0;
            const double r = round15(sum);
            // Reduces the value to signed 16 bits, as the first pass does: 32768 becomes 32768 -
            // 65536 = -32768.
            t[u][y] = r - 65536.0 * std::floor((r + 32768.0) / 65536.0);
        }
    std::vector<u8> out;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double s = 0;
            for (int u = 0; u < 8; u++)
                s += t[u][y] * mp[u][x];
            // The nine-bit wrap must come before the clamp on the next line: 300 has to become
            // -212 and then -128, where clamping first would give 127.
            double wrapped = round15(s) - 512.0 * std::floor((round15(s) + 256.0) / 512.0);
            wrapped = std::fmin(127.0, std::fmax(-128.0, wrapped));
            out.push_back(static_cast<u8>(static_cast<int>(wrapped) + 128));
        }
    return out;
}

TEST_F(MdecDecode, SingleCoefficientBlocksMatchADoublePrecisionEvaluation)
{
    u8 luma[64];
    std::memset(luma, 8, sizeof luma);
    port_write(quant_words(luma, nullptr));
    port_write(scale_words(dct_matrix()));
    // The row-major order is kept here because the reference formula needs the true row and column
    // of each k, not the transposed index the decoder uses.
    const u8 console[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (u32 k = 0; k < 64; k++)
        for (s32 v : {1, -3, 40, -77, 200, 511, -512}) {
            // DC: v * 8 * 16 -+ 8; AC at qscale 8: ((v * 64) >> 3) * 16 -+ 8; both 128 v -+ 8.
            const s32 coefficient = std::clamp(128 * v + (v > 0 ? -8 : 8), -16384, 16383);
            std::vector<u16> stream;
            // For an AC position the DC halfword is 0 and carries the qscale of 8, and a run of k
            // - 1 zeros leads from k = 0 to the target. At k = 63 the value itself ends the block
            // and the end code stays behind as padding, which begins no second block.
            if (k == 0)
                stream = {rle(v, 1), kEob};
            else
                stream = {rle(0, 8), rle(v, k - 1), kEob};
            port_write(decode_words(mdec::kDepth8, stream));
            ASSERT_EQ(port_read_all(), double_precision_block(dct_matrix(), console[k] / 8, console[k] % 8, coefficient))
                << "k " << k << " v " << v;
        }
}

// ---- Independent evidence: a whole frame through the test-side encoder ----

class MdecRoundTrip : public MdecTest {
protected:
    static constexpr u32 kWidth = 320, kHeight = 240;
    void SetUp() override
    {
        MdecTest::SetUp();
        // The decoder must be loaded with the tables the encoder quantised with, or the
        // coefficients would come back at the wrong size.
        const mdec_encoder::Tables &t = mdec_encoder::tables();
        port_write(quant_words(t.luma, t.chroma));
        port_write(scale_words(t.scale));
    }
};

TEST_F(MdecRoundTrip, ASyntheticFrameSurvivesThePortsAndDma)
{
    const mdec_encoder::Picture source = mdec_encoder::synthetic_picture(kWidth, kHeight);
    const std::vector<u16> stream = mdec_encoder::encode(source, 2);
    const std::vector<u32> command24 = decode_words(mdec::kDepth24, stream);

    port_write(command24);
    // 320 / 16 = 20 by 240 / 16 = 15 macroblocks, with six blocks in each.
    EXPECT_EQ(record.decode_macroblocks, 300u);
    EXPECT_EQ(record.decode_blocks, 1800u);
    EXPECT_EQ(record.decode_stop_reason, 1u);
    const std::vector<u8> through_ports = port_read_all();
    // ASSERT, because assemble24 below relies on having the bytes of a full frame.
    ASSERT_EQ(through_ports.size(), size_t{kWidth} * kHeight * 3);
    const std::vector<u8> through_dma = dma_round(command24);
    EXPECT_EQ(through_dma, through_ports);

    const mdec_encoder::Picture decoded = mdec_encoder::assemble24(through_ports, kWidth, kHeight);
    const double psnr = mdec_encoder::psnr(source, decoded);
    EXPECT_GT(psnr, 30.0);
    RecordProperty("psnr_db", std::to_string(psnr));

    const std::vector<u8> bytes15 = dma_round(decode_words(mdec::kDepth15, stream, false, true));
    const std::vector<u16> pixels15 = mdec_encoder::assemble15(bytes15, kWidth, kHeight);
    ASSERT_EQ(bytes15.size(), size_t{kWidth} * kHeight * 2);
    // An 8-bit channel rounded to five bits: 136 gives 140 >> 3 = 17, and 255 gives 32, limited to
    // 31.
    auto five = [](u8 u) { return std::min(31u, (u + 4u) >> 3); };
    for (size_t i = 0; i < pixels15.size(); i++) {
        // The reference is the decoded 24-bit frame and not the source picture, so coding losses
        // cancel out and the pixels must match exactly.
        const u8 *p = &decoded.rgb[i * 3];
        // Red takes the lowest five bits, green the next five and blue bits 10 to 14; 0x8000 is
        // the bit 15 requested in the command.
        const u32 expect = five(p[0]) | five(p[1]) << 5 | five(p[2]) << 10 | 0x8000;
        ASSERT_EQ(pixels15[i], expect) << "pixel " << i;
    }
}

TEST_F(MdecRoundTrip, ACoarserQuantiserStillDecodesTheFrameRecognisably)
{
    const mdec_encoder::Picture source = mdec_encoder::synthetic_picture(kWidth, kHeight);
    const std::vector<u16> fine = mdec_encoder::encode(source, 2);
    const std::vector<u16> coarse = mdec_encoder::encode(source, 12);
    // Coarser steps turn more coefficients into zeros, which take no halfwords in the stream.
    EXPECT_LT(coarse.size(), fine.size());
    port_write(decode_words(mdec::kDepth24, coarse));
    const double psnr = mdec_encoder::psnr(source, mdec_encoder::assemble24(port_read_all(), kWidth, kHeight));
    // A lower bar than the 30 dB of the fine setting, as the larger rounding errors cost quality.
    EXPECT_GT(psnr, 22.0);
    RecordProperty("psnr_db", std::to_string(psnr));
}

} // namespace
